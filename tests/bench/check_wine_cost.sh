#!/bin/sh
# bench/wine_cost.sh beside a wineserver that already runs for its prefix (the suite's session):
# it measures, prints its figures and leaves that server running. In a prefix of its own with no
# server, it starts one and stops it again at its end.
#   check_wine_cost.sh SOURCE_DIR WINDOWS_BIN_DIR      (WINEPREFIX: the suite's, its server up)
set -eu
source_dir=$1
bin=$2
: "${WINEPREFIX:?WINEPREFIX must name the prefix of the suite}"
work=$(mktemp -d)
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.out "$work"/*.err; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
    exit 1
}
# The figures of one short run, on standard output: the floor's, and the build's against it.
# So short a run is all noise (a figure may even come out below 0): only their form is asked.
number='-\{0,1\}[0-9][0-9.]*'
expect_figures() {
    grep -q "^Windows floor: $number us per car under Wine" "$1" || fail "no figure of the floor in $1"
    grep -q "^$bin: $number us per car under Wine .*; against the floor $number ($number-$number)\$" "$1" ||
        fail "no figure of $bin against the floor in $1"
}

wineserver -k0 >/dev/null 2>&1 || fail "the wineserver of the suite does not run for $WINEPREFIX"
status=0
sh "$source_dir/bench/wine_cost.sh" --pairs 100 --rounds 1 "$bin" >"$work/running.out" 2>"$work/running.err" ||
    status=$?
[ "$status" -eq 0 ] || fail "with a server running it ended with status $status"
grep -q 'using the wineserver that already runs' "$work/running.out" || fail "it did not say that it used the running server"
expect_figures "$work/running.out"
wineserver -k0 >/dev/null 2>&1 || fail "it stopped the wineserver that was running before it"

export WINEPREFIX="$work/prefix"
status=0
sh "$source_dir/bench/wine_cost.sh" --pairs 100 --rounds 1 "$bin" >"$work/own.out" 2>"$work/own.err" || status=$?
[ "$status" -eq 0 ] || fail "in a prefix of its own it ended with status $status"
expect_figures "$work/own.out"
tries=0
while wineserver -k0 >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && fail "the wineserver it started for its own prefix still runs"
    sleep 0.1
done
echo "wine_cost.sh: figures beside the running wineserver, left running; its own server stopped"
