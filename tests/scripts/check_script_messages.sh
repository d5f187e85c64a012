#!/bin/sh
# What the scripts say before they do anything that takes a while, from a copy of scripts/
# alone, which has nothing to build: a build is announced with the log it writes, and a build
# that fails shows the end of that log.
#   check_script_messages.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-messages.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -R "$source/scripts" "$work/tree/"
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
# A build, announced with its log; here it fails (there is nothing to build), and says where
# the whole log is.
log="$work/tree/build/logs/run-build.log"
check "scripts/run" 1 err "Building the programs (log: $log)..."
check "scripts/run" 1 err "Building the programs failed; the end of its log:"
check "scripts/run" 1 err "The whole log: $log"

[ "$failures" -eq 0 ] || exit 1
echo "script messages OK"
