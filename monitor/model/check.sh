#!/bin/sh
# Checks the protocol model (protocol.pml, beside this script) and the journal's (journal.pml)
# with Spin. First, without a search, that the protocol model's steps are the table's
# (monitor/core/protocol_steps.h): a name in one and not the other fails, and so does a name at
# two sites of one build; and that every step name of the journal's model is a function of the
# code (monitor/, parkstatus/). Then every configuration below exhaustively for its safety
# properties and, under weak fairness, its liveness properties, each of which must hold and
# leave no step of a process unreached; then every slip of the code (a MUT_ or JRN_ switch of a
# model), each of which must fail, with the failure it is there to show.
#   monitor/model/check.sh [--jobs N] [--memory MB] [--model FILE] [--steps FILE] [--journal FILE]
#                          [--only REGEX] [--kills] [WORK_DIR]
# Runs in WORK_DIR (emptied first; a temporary folder, removed at the end, without it), a
# folder per run with its pan.out and, for a slip, its trail. Prints per run its states
# stored, depth, time and memory. --model and --steps check another protocol model or table,
# --journal another journal model (the runs named journal-*);
# --only runs only the runs whose name matches REGEX (grep -E), the check of the steps still
# over the whole table. --kills also counts the transitions that each run that must hold takes
# (pan -DPEG, spin -o3: a few per cent more states) and fails when no run takes the kill of a
# site: one that is offered only once the kills are used up is reached, but never tried. Exit
# status 1 unless every run ran and ended as it must.
# At most N runs at a time (the processors, at most 8), and only as many as fit in MB of memory
# (half of what the system has available at the start) by the memory each run needs, each
# when the system has that much available.
# Needs spin and a C compiler (CC, else cc); without either it says "SKIP: ..." and exits 0.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
# Half of the memory available now: the builds and tests that run beside the check need the rest.
budget=$(awk '/^MemAvailable:/ { print int($2 / 2048) }' /proc/meminfo 2>/dev/null || true)
[ -n "$budget" ] || budget=4096
work=""
model=$here/protocol.pml
steps=$here/../core/protocol_steps.h
journal=$here/journal.pml
# Where the journal model's step names must be functions: the code's sources.
code=$(cd "$here/../.." && pwd)
only=""
kills=""
usage="usage: check.sh [--jobs N] [--memory MB] [--model FILE] [--steps FILE] [--journal FILE] [--only REGEX] [--kills] [WORK_DIR]"
while [ $# -gt 0 ]; do
    case "$1" in
    --jobs | --memory | --model | --steps | --journal | --only)
        [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
        case "$1" in
        --jobs | --memory)
            case "$2" in
            '' | *[!0-9]*) echo "$usage" >&2; exit 2 ;;
            esac
            if [ "$1" = --jobs ]; then jobs=$2; else budget=$2; fi
            ;;
        --model) model=$2 ;;
        --steps) steps=$2 ;;
        --journal) journal=$2 ;;
        --only) only=$2 ;;
        esac
        shift 2
        ;;
    --kills) kills=1; shift ;;
    -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) work=$1; shift ;;
    esac
done
for file in "$model" "$steps" "$journal"; do
    [ -f "$file" ] || { echo "model: no such file: $file" >&2; exit 1; }
done
model=$(cd "$(dirname "$model")" && pwd)/$(basename "$model")
journal=$(cd "$(dirname "$journal")" && pwd)/$(basename "$journal")

cc=${CC:-cc}
if ! command -v spin >/dev/null 2>&1; then
    echo "SKIP: no spin: the model is not checked (apt-get install spin)"
    exit 0
fi
if ! command -v "$cc" >/dev/null 2>&1; then
    echo "SKIP: no C compiler ($cc): the model is not checked"
    exit 0
fi

# The runs, the biggest first (the jobs take them in this order, as the memory allows).
#   name; spin -D switches; search: safety, or ltl:FORMULA under weak fairness; pan's
#   hash table size (-w); the memory it needs in MB (what pan reported using, and a tenth
#   more); expected: pass, or the words of the failure that the slip must give
# The configurations: NP processes, the first ENTRIES of them driving cars in and the rest out,
# capacity CAP, CARS cars each, KILLS kills and UNLOADS unloads (each followed by a new load)
# in all, FORKS copies (fork without exec) made between two cars; WINDOWS for the Windows
# build's objects. The journal's runs (journal.pml) are the ones named journal-*: WRITERS car
# processes writing LINES entries each into a ring of 2, KILLS of them killed, and a follower;
# or READERS readers of `wanted`, each coming SESSIONS times, RESETS first loads, READER_KILLS
# kills, STAYS=1 a reader that comes once more and stays; FIRST=0 a new object's ring (zeros).
runs() {
    cat <<'EOF'
journal-ring-3w;-DWRITERS=3 -DLINES=1 -DKILLS=1;safety;23;340;pass
journal-ring-2w;-DWRITERS=2 -DLINES=2 -DKILLS=2;safety;22;190;pass
journal-ring-fresh-object;-DFIRST=0 -DWRITERS=2 -DLINES=2 -DKILLS=2;safety;22;210;pass
journal-wanted;-DREADERS=3 -DSESSIONS=2 -DRESETS=1 -DREADER_KILLS=2;safety;22;85;pass
journal-wanted-stays;-DREADERS=3 -DSESSIONS=1 -DRESETS=1 -DREADER_KILLS=2 -DSTAYS=1;safety;22;85;pass
journal-wanted-stays;-DREADERS=3 -DSESSIONS=1 -DRESETS=1 -DREADER_KILLS=2 -DSTAYS=1;ltl:readerServed;22;85;pass
linux-4p-unload;-DNP=4 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1 -DUNLOADS=1;safety;26;2600;pass
windows-4p;-DWINDOWS -DNP=4 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1;safety;26;1800;pass
windows-3p-cap2-unload;-DWINDOWS -DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;safety;26;950;pass
linux-4p-2kills;-DNP=4 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=2;safety;26;1500;pass
linux-3p-cap2-unload;-DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;safety;25;550;pass
windows-3p-cap2-unload;-DWINDOWS -DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;ltl:startGoesOn;25;1800;pass
windows-3p-cap2-unload;-DWINDOWS -DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;ltl:waiterMoves;25;1650;pass
linux-3p-cap2-unload;-DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;ltl:startGoesOn;25;1100;pass
linux-3p-cap2-unload;-DNP=3 -DENTRIES=1 -DCAP=2 -DCARS=2 -DKILLS=2 -DUNLOADS=1;ltl:waiterMoves;25;1000;pass
linux-3p-fork;-DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1 -DFORKS=1;safety;24;300;pass
linux-3p-fork;-DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1 -DFORKS=1;ltl:waiterMoves;24;550;pass
linux-3p-fork;-DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1 -DFORKS=1;ltl:startGoesOn;24;600;pass
windows-3p;-DWINDOWS -DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1;safety;22;100;pass
windows-3p;-DWINDOWS -DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1;ltl:waiterMoves;22;150;pass
windows-3p;-DWINDOWS -DNP=3 -DENTRIES=2 -DCAP=1 -DCARS=1 -DKILLS=1;ltl:startGoesOn;22;150;pass
mut-join-reinit;-DNP=3 -DMUT_JOIN_REINIT;safety;20;50;assertion violated (takenIn!=myLife)
mut-join-reinit-flags;-DNP=3 -DMUT_JOIN_REINIT -DONLY_FLAGS;safety;20;50;assertion violated ((inside!=255)||
mut-no-takeover;-DNP=3 -DMUT_NO_TAKEOVER;ltl:startGoesOn;20;50;acceptance cycle
mut-no-recheck;-DNP=3 -DMUT_NO_RECHECK -DONLY_INITIALISER;safety;20;50;assertion violated ((initLive==0)&&(initDone!=myLife))
mut-no-gate;-DNP=3 -DMUT_NO_GATE -DONLY_INITIALISER;safety;20;50;assertion violated (token==255)
mut-no-gate-lifetime;-DNP=3 -DMUT_NO_GATE -DONLY_LIFETIME;safety;20;50;assertion violated (nameCounter==1)
mut-stamp-on-init;-DNP=3 -DMUT_STAMP_ON_INIT -DONLY_LIFETIME;safety;20;50;assertion violated ((blockLife==myLife)&&(mStamp==myLife))
mut-off-by-one;-DNP=3 -DMUT_OFF_BY_ONE -DONLY_RANGE;safety;20;50;assertion violated (biler<=1)
mut-release-early;-DNP=3 -DMUT_RELEASE_EARLY -DONLY_COUNT;safety;20;50;assertion violated (biler==net)
mut-no-repair;-DNP=3 -DMUT_NO_REPAIR -DONLY_FLAGS;safety;20;50;assertion violated ((inside!=255)||
mut-flags-first;-DNP=3 -DMUT_FLAGS_FIRST -DONLY_STRAND;safety;20;50;assertion violated (( !(fuld)||(biler==1))
mut-flags-first-waiter;-DNP=3 -DMUT_FLAGS_FIRST;ltl:waiterMoves;20;50;acceptance cycle
mut-join-keeps-gate;-DNP=3 -DMUT_JOIN_KEEPS_GATE -DONLY_DEADLOCK;safety;20;50;invalid end state
mut-copy-shares;-DNP=2 -DENTRIES=1 -DCAP=1 -DCARS=1 -DKILLS=1 -DFORKS=1 -DMUT_COPY_SHARES -DONLY_GONE;safety;20;50;assertion violated (((users& ~(alive))& ~(copying))==0)
mut-keeps-old-news;-DNP=2 -DENTRIES=1 -DCAP=1 -DCARS=1 -DKILLS=1 -DUNLOADS=1 -DMUT_KEEPS_OLD_NEWS -DONLY_NEWS;safety;20;50;assertion violated ( !(ownerDied)||(deadIn==myLife))
mut-windows-abandoned-is-news;-DWINDOWS -DNP=2 -DENTRIES=1 -DCAP=1 -DCARS=1 -DKILLS=1 -DUNLOADS=1 -DMUT_ABANDONED_IS_NEWS -DONLY_NEWS;safety;20;50;assertion violated ( !(ownerDied)||(deadIn==myLife))
mut-windows-no-held-word;-DWINDOWS -DNP=3 -DMUT_NO_HELD_WORD -DONLY_FLAGS;safety;20;50;assertion violated ((inside!=255)||
mut-windows-open-token;-DWINDOWS -DNP=3 -DMUT_OPEN_TOKEN;ltl:startGoesOn;20;50;acceptance cycle
mut-stamp-before-init;-DNP=2 -DENTRIES=1 -DCAP=1 -DCARS=1 -DKILLS=1 -DMUT_STAMP_BEFORE_INIT -DONLY_MADE;safety;20;50;assertion violated mMade
mut-windows-publish-first;-DWINDOWS -DNP=2 -DENTRIES=1 -DCAP=1 -DCARS=1 -DKILLS=1 -DMUT_PUBLISH_FIRST -DONLY_OWNER;safety;20;50;assertion violated ( !(ownerPublished)||(ownerRecord!=1))
journal-publish-first;-DWRITERS=2 -DLINES=2 -DJRN_PUBLISH_FIRST -DONLY_NUMBERS;safety;20;50;assertion violated (overtaken[at]||
journal-publish-first-torn;-DWRITERS=2 -DLINES=2 -DJRN_PUBLISH_FIRST -DONLY_TORN;safety;20;50;assertion violated intruded[at]
journal-no-reclaim;-DWRITERS=2 -DLINES=2 -DJRN_NO_RECLAIM -DONLY_NUMBERS;safety;20;50;assertion violated (overtaken[at]||
journal-no-check;-DWRITERS=2 -DLINES=2 -DJRN_NO_CHECK -DONLY_WHOLE;safety;20;50;assertion violated ((((drawnBy[at]!=0)&&
journal-wait-for-slot;-DWRITERS=2 -DLINES=2 -DJRN_WAIT_FOR_SLOT -DONLY_NO_WAIT;safety;20;50;invalid end state
journal-jump-uncounted;-DWRITERS=2 -DLINES=2 -DJRN_JUMP_UNCOUNTED -DONLY_COUNTED;safety;20;50;assertion violated ((lostCount+takenCount)==(at-2))
journal-settle-once;-DREADERS=2 -DRESETS=1 -DREADER_KILLS=0 -DJRN_SETTLE_ONCE;safety;20;50;assertion violated ((((settling>0)||
journal-wanted-first;-DREADERS=2 -DRESETS=1 -DREADER_KILLS=0 -DJRN_WANTED_FIRST;safety;20;50;assertion violated ((((settling>0)||
journal-from-zero;-DFIRST=0 -DWRITERS=2 -DLINES=2 -DKILLS=0 -DJRN_FROM_ZERO -DONLY_TORN;safety;20;50;assertion violated intruded[at]
journal-no-keep;-DREADERS=2 -DRESETS=1 -DSTAYS=1 -DJRN_NO_KEEP;ltl:readerServed;20;50;acceptance cycle
EOF
}

# The builds of the protocol model that the runs check, one a line: pass or slip, then the
# switches; journal_builds the same of the journal's.
builds() {
    runs | awk -F';' '$1 !~ /^journal-/ { print ($6 == "pass" ? "pass" : "slip") ";" $2 }' | sort -u
}
journal_builds() {
    runs | awk -F';' '$1 ~ /^journal-/ { print ($6 == "pass" ? "pass" : "slip") ";" $2 }' | sort -u
}

# The table's step identifiers, one a line, from its X-macro list (the C preprocessor reads it).
table_steps() {
    printf '#include "%s"\n#define X(identifier, name, about) @step identifier@\nDRUX_PROTOCOL_STEPS(X)\n' "$steps" |
        "$cc" -E -P -x c - | grep -o '@step [A-Za-z0-9_]*@' | sed 's/^@step //; s/@$//'
}

# The kill sites of one build (its switches the arguments) of the model that a run checks
# (source; without one, the protocol's), one a line: "line name". A step counts only where its
# macro puts a kill beside it (KILL, STEP, WAIT): the model's own macros mark each one when
# STEP_NAMES is set.
kill_sites() {
    # The switches are a list of words, split on purpose.
    # shellcheck disable=SC2068
    preprocessed=$("$cc" -std=gnu99 -E -P -x c -DSTEP_NAMES $@ "${source:-$model}") || return 1
    echo "$preprocessed" | grep -o '@kill [A-Za-z0-9_]* [0-9]*@' |
        sed 's/^@kill \([A-Za-z0-9_]*\) \([0-9]*\)@$/\2 \1/' | sort -u
}

# The model's steps against the table: every name of the table is a step of a build that must
# hold, no build has a name that the table lacks, and no build that must hold has a name at two
# sites (a lost kill at one of them would go unseen).
check_steps() {
    bad=0
    table_steps | sort -u >"$work/steps.table"
    if [ ! -s "$work/steps.table" ]; then
        echo "FAIL steps: no step names read from $steps"
        return 1
    fi
    : >"$work/steps.pass"
    : >"$work/steps.all"
    while IFS=';' read -r kind switches; do
        # shellcheck disable=SC2086
        if ! sites=$(kill_sites $switches); then
            echo "FAIL steps: the model does not preprocess with $switches"
            bad=1
            continue
        fi
        echo "$sites" | awk 'NF' | cut -d' ' -f2 >>"$work/steps.all"
        if [ "$kind" = pass ]; then
            echo "$sites" | awk 'NF' | cut -d' ' -f2 >>"$work/steps.pass"
            # The library's unload is one point of the code, whether the process goes on (dlclose,
            # FreeLibrary) or ends in order: the model has it at both places.
            twice=$(echo "$sites" | awk 'NF && $2 != "unload" { n[$2]++ } END { for (s in n) if (n[s] > 1) print s }' |
                sort | tr '\n' ' ')
            if [ -n "$twice" ]; then
                echo "FAIL steps: with $switches, a name at two sites: $twice"
                bad=1
            fi
        fi
    done <<BUILDS
$(builds)
BUILDS
    sort -u -o "$work/steps.pass" "$work/steps.pass"
    sort -u -o "$work/steps.all" "$work/steps.all"
    missing=$(comm -23 "$work/steps.table" "$work/steps.pass" | tr '\n' ' ')
    extra=$(comm -13 "$work/steps.table" "$work/steps.all" | tr '\n' ' ')
    if [ -n "$missing" ]; then
        echo "FAIL steps: in the table, but a step with a kill beside it in no build that must hold: $missing"
        bad=1
    fi
    if [ -n "$extra" ]; then
        echo "FAIL steps: in the model, but not in the table ($steps): $extra"
        bad=1
    fi
    [ "$bad" -eq 0 ] && echo "ok   steps: the model's $(wc -l <"$work/steps.pass") named steps are the table's"
    return "$bad"
}

# The journal model's step names against the code: each is the name of one of the code's
# functions (it stands for a step that function takes), found as NAME( in a C++ source of
# monitor/ or parkstatus/; a name that the code lacks (renamed in one and not the other) fails.
check_journal_names() {
    : >"$work/journal.names"
    while IFS=';' read -r _ switches; do
        # The switches are a list of words, split on purpose.
        # shellcheck disable=SC2086
        if ! preprocessed=$("$cc" -std=gnu99 -E -P -x c -DSTEP_NAMES $switches "$journal"); then
            echo "FAIL journal: the model does not preprocess with $switches"
            return 1
        fi
        # its steps with a kill beside them (@kill), and the follower's, which has none (@read)
        echo "$preprocessed" | grep -o '@\(kill\|read\) [A-Za-z0-9_]* [0-9]*@' | cut -d' ' -f2 >>"$work/journal.names"
    done <<BUILDS
$(journal_builds)
BUILDS
    sort -u -o "$work/journal.names" "$work/journal.names"
    if [ ! -s "$work/journal.names" ]; then
        echo "FAIL journal: no step names read from $journal"
        return 1
    fi
    lacking=""
    while read -r name; do
        grep -r -q -E --include='*.h' --include='*.cpp' "(^|[^A-Za-z0-9_])$name\(" "$code/monitor" "$code/parkstatus" ||
            lacking="$lacking $name"
    done <"$work/journal.names"
    if [ -n "$lacking" ]; then
        echo "FAIL journal: step names of the model that are no function of the code ($code):$lacking"
        return 1
    fi
    echo "ok   journal: the model's $(wc -l <"$work/journal.names") step names are the code's functions"
}

# field FILE REGEX SED: the first line of pan's output matching REGEX, through SED
field() {
    grep -m1 -E "$2" "$1" | sed -E "$3" || true
}

# The kill transitions of the pan built in DIR, one a line: its number, its proctype, its line
# as spin counts it (which, inside an inline, can be a few lines off) and the line of its site
# (the model stores that in killedAt).
kill_transitions() {
    awk -v file="$(basename "$source")" '/\/\* PROC [A-Za-z]+ \*\// { proc = $3 }
         /^\tcase [0-9]+: \/\/ STATE [0-9]+ - / && index($7, file ":") == 1 {
             id = $2; sub(":", "", id); at = $7; sub(file ":", "", at) }
         /^\t\tkilledAt = [0-9]+;/ { line = $3; sub(";", "", line); print id, proc, at, line }' "$1/pan.m"
}

# The states of a car process (Car, and a copy of one: Copy; in the journal's model its writers,
# follower, readers and resets) that the search in DIR never reached, as "Car line 212
# (loadGate)", the step named where a kill is offered on that line; the build's switches after DIR.
unreached_steps() {
    dir=$1
    shift
    # shellcheck disable=SC2068
    kill_sites $@ >"$dir/kill.sites"
    kill_transitions "$dir" >"$dir/kill.transitions"
    awk -v file="$(basename "$source")" '/^unreached in proctype / { proc = $4; next }
         /states\)$/ { proc = "" }
         proc != "" && index($1, file ":") == 1 { at = $1; sub(file ":", "", at); sub(",", "", at); print proc, at }' \
        "$dir/pan.out" | grep -E "^($processes) " | sort -u -k1,1 -k2n | while read -r proc at; do
        line=$(awk -v p="$proc" -v a="$at" '$2 == p && $3 == a { print $4; exit }' "$dir/kill.transitions")
        name=$(awk -v l="$line" '$1 == l { print $2 }' "$dir/kill.sites")
        echo "$proc line ${line:-$at}${name:+ ($name)}"
    done | tr '\n' ',' | sed 's/,$//; s/,/, /g'
}

# One run: builds and runs pan in its own folder, and writes its verdict to result. Whatever
# keeps it from running is a verdict too: a run without an "ok" verdict is not as it must be.
check_run() {
    name=$1 switches=$2 search=$3 hash=$4 expected=$5
    dir=$(run_dir "$name" "$search")
    label="$name ($search)"
    # The model the run checks, and the processes of it whose every state a run that holds must reach.
    case "$name" in
    journal-*) source=$journal processes='Writer|Follower|Reader|Reset' ;;
    *) source=$model processes='Car|Copy' ;;
    esac
    file=$(basename "$source")
    rm -rf "$dir"
    if ! mkdir -p "$dir" || ! cp "$source" "$dir/$file"; then
        echo "FAIL $label: cannot set up its folder $dir" >"$dir/result" 2>/dev/null ||
            echo "FAIL $label: cannot set up its folder $dir"
        return
    fi
    case "$search" in
    safety) live="" compile="-DSAFETY" search_flags="" ;;
    ltl:*) live="-DLIVE" compile="-DNFAIR=4" search_flags="-a -f -A -N ${search#ltl:}" ;;
    esac
    # Counts of the transitions taken need the statements unmerged.
    if [ -n "$kills" ] && [ "$expected" = pass ]; then
        live="$live -o3" compile="$compile -DPEG"
    fi
    # The switches and flags are lists of words, split on purpose.
    # shellcheck disable=SC2086
    if ! (cd "$dir" && spin "-P$cc -std=gnu99 -E -x c" $live $switches -a "$file" >spin.out 2>&1 &&
        "$cc" -O2 -w -DCOLLAPSE -DMEMLIM=3072 $compile -o pan pan.c >cc.out 2>&1); then
        echo "FAIL $label: the model does not build; $dir/spin.out, cc.out say why" >"$dir/result"
        return
    fi
    pan_status=0
    # shellcheck disable=SC2086
    (cd "$dir" && ./pan -m200000 "-w$hash" $search_flags >pan.out 2>&1) || pan_status=$?
    out="$dir/pan.out"
    # A pan that a signal ended (the system's out-of-memory killer, most likely) leaves the
    # verdict KILLED, for the run to be made again alone.
    if [ "$pan_status" -gt 128 ]; then
        echo "KILLED $label: pan was ended by signal $((pan_status - 128)), out of memory or stopped" >"$dir/result"
        return
    fi
    figures="$(field "$out" 'states, stored' 's/^ *([0-9.e+]+) states, stored.*/\1/') states stored, depth $(
        field "$out" 'depth reached' 's/.*depth reached ([0-9]+).*/\1/'), $(
        field "$out" 'elapsed time' 's/.*elapsed time ([0-9.e+]+) seconds.*/\1/') s, $(
        field "$out" 'total actual memory usage' 's/^ *([0-9.]+).*/\1/') MB"
    errors=$(field "$out" 'errors: [0-9]+' 's/.*errors: ([0-9]+).*/\1/')
    if [ -z "$errors" ]; then
        echo "FAIL $label: pan ended without its report (killed, out of memory?): $(tail -n 1 "$out")" >"$dir/result"
    elif [ "$expected" = pass ]; then
        # A step of a process that no run reaches is a step whose properties hold for nothing.
        # shellcheck disable=SC2086
        unreached=$(unreached_steps "$dir" $switches)
        if [ "$errors" != 0 ]; then
            echo "FAIL $label: must hold, but pan found: $(grep -m1 -E '^pan:1:' "$out" || echo "no result")" >"$dir/result"
        elif grep -q -E 'max search depth too small|Search not completed|reached -DMEMLIM' "$out"; then
            echo "FAIL $label: the search did not complete: $(grep -m1 -E 'too small|not completed|MEMLIM' "$out")" >"$dir/result"
        elif ! grep -q -E "^unreached in proctype ($processes)\$" "$out"; then
            echo "FAIL $label: pan's report of unreached states is missing ($out)" >"$dir/result"
        elif [ -n "$unreached" ]; then
            echo "FAIL $label: holds, but states of a car process are never reached: $unreached (listed in $out)" >"$dir/result"
        else
            echo "ok   $label: $figures" >"$dir/result"
            [ -z "$kills" ] || kills_taken "$dir"
        fi
    elif grep -q -F "pan:1: $expected" "$out"; then
        echo "ok   $label: fails as it must, $(grep -m1 -E '^pan:1:' "$out" | sed 's/^pan:1: //'); $figures" >"$dir/result"
    else
        echo "FAIL $label: must fail with '$expected', but pan found: $(grep -m1 -E '^pan:1:|errors:' "$out")" >"$dir/result"
    fi
}

# The kill sites whose kill the search in DIR took, "line name" in DIR/kills.taken (and all the
# build's in DIR/kills.sites): pan's kill transitions that its report counts as taken.
kills_taken() {
    cp "$1/kill.sites" "$1/kills.sites"
    awk '/^Peg Counts/ { peg = 1; next } peg && $2 == "trans" { print $3 }' "$1/pan.out" >"$1/taken.transitions"
    awk 'NR == FNR { taken[$1] = 1; next } ($1 in taken) { print $4 }' "$1/taken.transitions" "$1/kill.transitions" |
        sort -u | awk 'NR == FNR { t[$1] = 1; next } ($1 in t)' - "$1/kill.sites" >"$1/kills.taken"
}

run_dir() {
    case "$2" in
    safety) echo "$work/runs/$1" ;;
    *) echo "$work/runs/$1-${2#ltl:}" ;;
    esac
}

# The runs chosen (--only), in the table's order.
chosen() {
    if [ -n "$only" ]; then
        runs | awk -F';' -v re="$only" '$1 ~ re'
    else
        runs
    fi
}

# The runs not yet taken, and the memory that the runs under way need, shared by the jobs
# under a lock (a folder: its mkdir is atomic).
lock() { until mkdir "$work/.lock" 2>/dev/null; do sleep 0.1; done; }
unlock() { rmdir "$work/.lock"; }
add_reserved() { echo $(($(cat "$work/.reserved") + $1)) >"$work/.reserved"; }

# available: the memory that the system has available now, in MB (others' work comes and goes).
available() {
    awk '/^MemAvailable:/ { m = int($2 / 1024) } END { print (m == "" ? 1000000 : m) }' /proc/meminfo 2>/dev/null ||
        echo 1000000
}

# The longest that a run waits for the system to have its memory available; then it runs anyway.
patience=600

# take WAITED: prints the first run not yet taken whose memory fits in the budget beside the
# runs under way (any run, when none is under way) and in what the system has available now
# (any, once this job has WAITED patience seconds), and reserves its memory. Status 1 when
# every run not yet taken must wait for memory, 2 when none is left.
take() {
    lock
    reserved=$(cat "$work/.reserved")
    [ "$reserved" -eq 0 ] && idle=1 || idle=0
    free=$(available)
    [ "$1" -ge "$patience" ] && free=1000000
    awk -F';' -v room=$((budget - reserved)) -v idle="$idle" -v free="$free" -v taken="$work/.taken" '
        !found && ($5 <= room || idle) && $5 <= free { print > taken; found = 1; next }
        { print }' "$work/.queue" >"$work/.queue.new"
    mv "$work/.queue.new" "$work/.queue"
    if [ -s "$work/.taken" ]; then
        cat "$work/.taken"
        add_reserved "$(cut -d';' -f5 "$work/.taken")"
        rm "$work/.taken"
        unlock
        return 0
    fi
    [ -s "$work/.queue" ] && left=1 || left=2
    unlock
    return "$left"
}

# A job: takes the runs one after another, as the memory allows, until none is left.
job() {
    waited=0
    while :; do
        if line=$(take "$waited"); then
            waited=0
            IFS=';' read -r name switches search hash memory expected <<RUN
$line
RUN
            check_run "$name" "$switches" "$search" "$hash" "$expected"
            lock
            add_reserved "-$memory"
            unlock
            cat "$(run_dir "$name" "$search")/result" 2>/dev/null || echo "FAIL $name ($search): no verdict"
        elif [ $? -eq 1 ]; then
            sleep 1
            waited=$((waited + 1))
        else
            return 0
        fi
    done
}

if [ -n "$work" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/drux-model.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/runs"

total=$(chosen | wc -l)
if [ "$total" -eq 0 ]; then
    echo "model: no run of the table is named like '$only'" >&2
    exit 1
fi
if ! check_steps; then
    echo "model: its steps are not the table's; no run started"
    exit 1
fi
if ! check_journal_names; then
    echo "model: the journal's steps are not the code's; no run started"
    exit 1
fi
echo "model: $total runs of $model and $journal in $work, $jobs at a time in $budget MB"
started=$(date +%s)
chosen >"$work/.queue"
echo 0 >"$work/.reserved"
i=0
while [ "$i" -lt "$jobs" ]; do
    job &
    i=$((i + 1))
done
wait
# A run that a signal ended, again, alone, once the system has its memory available (or after
# patience seconds), twice at most: its verdict then stands. On a machine whose memory others
# fill, the kernel's out-of-memory killer ends the biggest process, which is the biggest run.
chosen | while IFS=';' read -r name switches search hash memory expected; do
    result="$(run_dir "$name" "$search")/result"
    for _ in 1 2; do
        grep -q '^KILLED' "$result" 2>/dev/null || break
        waited=0
        while [ "$(available)" -lt "$memory" ] && [ "$waited" -lt "$patience" ]; do
            sleep 1
            waited=$((waited + 1))
        done
        echo "again, alone, with $(available) MB available: $(cat "$result")"
        check_run "$name" "$switches" "$search" "$hash" "$expected"
        cat "$result"
    done
    [ -f "$result" ] && sed -i 's/^KILLED/FAIL  /' "$result"
done
# Counted against the runs chosen: a run that wrote no verdict, or one that is not "ok", fails.
passed=0
for result in "$work"/runs/*/result; do
    [ -f "$result" ] && grep -q '^ok ' "$result" && passed=$((passed + 1))
done
echo "model: $total runs in $(($(date +%s) - started)) s, $passed as they must be, $((total - passed)) not"
status=0
[ "$passed" -eq "$total" ] || status=1
# Every site of the builds that must hold (a Windows site in a Windows build, and so on), by its
# line and name: taken in some run.
if [ -n "$kills" ]; then
    cat "$work"/runs/*/kills.sites 2>/dev/null | sort -u >"$work/kills.sites"
    cat "$work"/runs/*/kills.taken 2>/dev/null | sort -u >"$work/kills.taken"
    never=$(comm -23 "$work/kills.sites" "$work/kills.taken" | sed 's/^\([0-9]*\) \(.*\)$/line \1 (\2)/' | tr '\n' ' ')
    if [ -n "$never" ]; then
        echo "FAIL kills: of $(wc -l <"$work/kills.sites") kill sites, no run took $never"
        status=1
    else
        echo "ok   kills: each of the $(wc -l <"$work/kills.sites") kill sites taken in some run"
    fi
fi
exit "$status"
