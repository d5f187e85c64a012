#!/bin/sh
# Checks the protocol model (protocol.pml, beside this script) with Spin: every configuration
# below exhaustively for its safety properties and, under weak fairness, its liveness
# properties, each of which must hold; then every slip of the code (a MUT_ switch of the model),
# each of which must fail, with the failure it is there to show.
#   monitor/model/check.sh [--jobs N] [--memory MB] [WORK_DIR]
# Runs in WORK_DIR (emptied first; a temporary folder, removed at the end, without it), a
# folder per run with its pan.out and, for a slip, its trail. Prints per run its states
# stored, depth, time and memory. Exit status 1 when a run is not as it must be.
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
usage="usage: check.sh [--jobs N] [--memory MB] [WORK_DIR]"
while [ $# -gt 0 ]; do
    case "$1" in
    --jobs | --memory)
        case "${2:-}" in
        '' | *[!0-9]*) echo "$usage" >&2; exit 2 ;;
        esac
        if [ "$1" = --jobs ]; then jobs=$2; else budget=$2; fi
        shift 2
        ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) work=$1; shift ;;
    esac
done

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
# build's objects. README.md says why these are the ones.
runs() {
    cat <<'EOF'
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
EOF
}

# field FILE REGEX SED: the first line of pan's output matching REGEX, through SED
field() {
    grep -m1 -E "$2" "$1" | sed -E "$3" || true
}

# run_dir NAME SEARCH: a run's folder
run_dir() {
    case "$2" in
    safety) echo "$work/$1" ;;
    *) echo "$work/$1-${2#ltl:}" ;;
    esac
}

# One run: builds and runs pan in its own folder, and writes its verdict to result. A pan
# that a signal ended (the system's out-of-memory killer, most likely) leaves the verdict
# KILLED, for the run to be made again alone.
check_run() {
    name=$1 switches=$2 search=$3 hash=$4 expected=$5
    dir=$(run_dir "$name" "$search")
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$here/protocol.pml" "$dir/"
    label="$name ($search)"
    case "$search" in
    safety) live="" compile="-DSAFETY" search_flags="" ;;
    ltl:*) live="-DLIVE" compile="-DNFAIR=4" search_flags="-a -f -A -N ${search#ltl:}" ;;
    esac
    # The switches and flags are lists of words, split on purpose.
    # shellcheck disable=SC2086
    if ! (cd "$dir" && spin "-P$cc -std=gnu99 -E -x c" $live $switches -a protocol.pml >spin.out 2>&1 &&
        "$cc" -O2 -w -DCOLLAPSE -DMEMLIM=3072 $compile -o pan pan.c >cc.out 2>&1); then
        echo "FAIL $label: the model does not build; $dir/spin.out, cc.out say why" >"$dir/result"
        return
    fi
    pan_status=0
    # shellcheck disable=SC2086
    (cd "$dir" && ./pan -m200000 "-w$hash" $search_flags >pan.out 2>&1) || pan_status=$?
    out="$dir/pan.out"
    if [ "$pan_status" -gt 128 ]; then
        echo "KILLED $label: pan was ended by signal $((pan_status - 128)), out of memory or stopped" >"$dir/result"
        return
    fi
    figures="$(field "$out" 'states, stored' 's/^ *([0-9.e+]+) states, stored.*/\1/') states stored, depth $(
        field "$out" 'depth reached' 's/.*depth reached ([0-9]+).*/\1/'), $(
        field "$out" 'elapsed time' 's/.*elapsed time ([0-9.e+]+) seconds.*/\1/') s, $(
        field "$out" 'total actual memory usage' 's/^ *([0-9.]+).*/\1/') MB"
    errors=$(field "$out" 'errors: [0-9]+' 's/.*errors: ([0-9]+).*/\1/')
    # A step of a process that no run reaches is a step whose properties hold for nothing.
    unreached=$(sed -n '/^unreached in proctype Car/,/ states)$/p' "$out" | tail -1 | sed -E 's/^[^(]*\(([0-9]+) of.*/\1/')
    if [ "$expected" = pass ]; then
        if [ "$errors" != 0 ]; then
            echo "FAIL $label: must hold, but pan found: $(grep -m1 -E '^pan:1:' "$out" || echo "no result")" >"$dir/result"
        elif grep -q -E 'max search depth too small|Search not completed|reached -DMEMLIM' "$out"; then
            echo "FAIL $label: the search did not complete: $(grep -m1 -E 'too small|not completed|MEMLIM' "$out")" >"$dir/result"
        elif [ "$unreached" != 0 ]; then
            echo "FAIL $label: holds, but $unreached states of Car() are never reached (listed in $out)" >"$dir/result"
        else
            echo "ok   $label: $figures" >"$dir/result"
        fi
    elif grep -q -F "pan:1: $expected" "$out"; then
        echo "ok   $label: fails as it must, $(grep -m1 -E '^pan:1:' "$out" | sed 's/^pan:1: //'); $figures" >"$dir/result"
    else
        echo "FAIL $label: must fail with '$expected', but pan found: $(grep -m1 -E '^pan:1:|errors:' "$out")" >"$dir/result"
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
            cat "$(run_dir "$name" "$search")/result"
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

echo "model: $(runs | wc -l) runs of $here/protocol.pml in $work, $jobs at a time in $budget MB"
started=$(date +%s)
runs >"$work/.queue"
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
runs | while IFS=';' read -r name switches search hash memory expected; do
    result="$(run_dir "$name" "$search")/result"
    for _ in 1 2; do
        grep -q '^KILLED' "$result" || break
        waited=0
        while [ "$(available)" -lt "$memory" ] && [ "$waited" -lt "$patience" ]; do
            sleep 1
            waited=$((waited + 1))
        done
        echo "again, alone, with $(available) MB available: $(cat "$result")"
        check_run "$name" "$switches" "$search" "$hash" "$expected"
        cat "$result"
    done
    sed -i 's/^KILLED/FAIL  /' "$result"
done
failed=$(cat "$work"/*/result | grep -c '^FAIL' || true)
echo "model: $(runs | wc -l) runs in $(($(date +%s) - started)) s, $failed not as they must be"
[ "$failed" -eq 0 ]
