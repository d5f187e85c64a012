#!/bin/sh
# What the scripts say before they do anything that takes a while, from a copy of scripts/
# alone (and the benchmark's usage, which scripts/bench answers with), which has nothing to
# build: help on standard output with status 0 and -h listed, a clear line on standard error
# with status 2 for what they do not take (before they install, build or start anything), and
# a build announced with the log it writes, whose end a failed build shows.
#   check_script_messages.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-messages.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -R "$source/scripts" "$work/tree/"
mkdir "$work/tree/bench"
cp "$source/bench/usage.txt" "$work/tree/bench/"
failures=0

# check COMMAND STATUS STREAM LINE: the script's exit status, and LINE among the lines of
# STREAM (out or err), the other stream staying empty.
check() {
    status=0
    sh -c "$1" </dev/null >"$work/out" 2>"$work/err" || status=$?
    other=err
    [ "$3" = err ] && other=out
    if [ "$status" -ne "$2" ] || ! grep -qxF -- "$4" "$work/$3" || [ -s "$work/$other" ]; then
        echo "FAIL $1: status $status (expected $2), expected on std$3: '$4'" >&2
        sed 's/^/    out: /' "$work/out" >&2
        sed 's/^/    err: /' "$work/err" >&2
        failures=$((failures + 1))
        return
    fi
    echo "ok   $1: $4"
}

cd "$work/tree"
check "scripts/run --help" 0 out "  scripts/run -h|--help     this text"
check "scripts/run -h" 0 out "  scripts/run -h|--help     this text"
check "scripts/run indkoersel extra" 2 err "usage: scripts/run [indkoersel|udkoersel] (see --help)"
check "scripts/run bogus" 2 err "usage: scripts/run [indkoersel|udkoersel] (see --help)"
check "scripts/test --help" 0 out "  scripts/test -h|--help  this text"
check "scripts/test -h" 0 out "  scripts/test -h|--help  this text"
check "scripts/test --windows" 2 err "usage: scripts/test [--linux] (see --help)"
check "scripts/demo --help" 0 out "  -h, --help       this text"
check "scripts/demo -h" 0 out "  -h, --help       this text"
for option in --entries --exits --session --bin; do
    check "scripts/demo $option" 2 err "scripts/demo: $option needs a value (see --help)"
done
check "scripts/demo --entries two" 2 err "scripts/demo: --entries and --exits take numbers"
check "scripts/demo --exits ''" 2 err "scripts/demo: --entries and --exits take numbers"
check "scripts/demo --entries 0" 2 err "scripts/demo: at least one entry console, and at most 12 consoles in all"
check "scripts/demo --entries 8 --exits 5" 2 err "scripts/demo: at least one entry console, and at most 12 consoles in all"
check "scripts/demo --session a:b" 2 err "scripts/demo: a --session name without ':' or '.'"
check "scripts/demo --verbose" 2 err "scripts/demo: unknown option '--verbose' (see --help)"
check "scripts/bench --help" 0 out "usage: scripts/bench [--quick] [FIGURE...]"
check "scripts/bench -h" 0 out "  --cost            1. one car in and out, uncontended, one pinned CPU"
check "scripts/bench --quick -h" 0 out "usage: scripts/bench [--quick] [FIGURE...]"
check "scripts/bench --bogus" 2 err "scripts/bench: unknown option '--bogus' (see --help)"
check "scripts/bench --cost --quik" 2 err "scripts/bench: unknown option '--quik' (see --help)"
check "scripts/bench --c.st" 2 err "scripts/bench: unknown option '--c.st' (see --help)"
check "scripts/bench now" 2 err "scripts/bench: unknown option 'now' (see --help)"
[ ! -e build ] || { echo "FAIL: a script built something where it should have refused" >&2; failures=$((failures + 1)); }

# A build, announced with its log; here it fails (there is nothing to build), and says where
# the whole log is.
log="$work/tree/build/logs/run-build.log"
check "scripts/run" 1 err "Building the programs (log: $log)..."
check "scripts/run" 1 err "Building the programs failed; the end of its log:"
check "scripts/run" 1 err "The whole log: $log"

[ "$failures" -eq 0 ] || exit 1
echo "script messages OK"
