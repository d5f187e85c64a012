#!/bin/sh
# The cost of one car in the Windows build under Wine: the test driver (monitor_driver.exe, the
# real DLL) drives PAIRS entries and exits, ten in and ten out at a time, its output to
# /dev/null; a run that drives none is taken off, so that Wine's own start-up drops out. Both
# runs in turn, ROUNDS times, in a Wine prefix of the benchmark's own with a persistent
# wineserver; prints the median in microseconds per car, with the rounds' range. With several
# bin folders (two builds to compare), their rounds take turns, so that all see the same machine.
#   bench/wine_cost.sh [--pairs PAIRS] [--rounds ROUNDS] WINDOWS_BIN_DIR...
set -eu
usage="usage: bench/wine_cost.sh [--pairs PAIRS] [--rounds ROUNDS] WINDOWS_BIN_DIR..."
pairs=5000 rounds=15
while [ $# -gt 0 ]; do
    case "$1" in
    --pairs) pairs=${2:?$usage}; shift 2 ;;
    --rounds) rounds=${2:?$usage}; shift 2 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
for bin in "$@"; do
    [ -f "$bin/monitor_driver.exe" ] || { echo "wine_cost: no $bin/monitor_driver.exe" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "wine_cost: no wine (apt-get install wine wine32:i386)" >&2; exit 1; }
export WINEPREFIX="${WINEPREFIX:-$(cd "$1/.." && pwd)/wine-bench-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -u >/dev/null 2>&1 </dev/null

# The start key of the car park's first load, the batches of cars, and an orderly end.
commands() {
    echo x
    i=0
    while [ "$i" -lt "$1" ]; do
        printf 'drive in 10\ndrive out 10\n'
        i=$((i + 1))
    done
    echo "exit 0"
}
batches=$((pairs / 10))
cars=$((batches * 20))  # ten in and ten out a batch
commands 0 >"$work/none"
commands "$batches" >"$work/cars"
# Microseconds of one run of the driver of a bin folder.
run() {
    start=$(date +%s%N)
    wine "$1/monitor_driver.exe" <"$2" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
for bin in "$@"; do run "$bin" "$work/none" >/dev/null; done  # a first start loads more
round=0
while [ "$round" -lt "$rounds" ]; do
    n=0
    for bin in "$@"; do
        n=$((n + 1))
        none=$(run "$bin" "$work/none")
        all=$(run "$bin" "$work/cars")
        echo "$none $all" | awk -v cars="$cars" '{ printf "%.3f\n", ($2 - $1) / cars }' >>"$work/per-car.$n"
    done
    round=$((round + 1))
done
n=0
for bin in "$@"; do
    n=$((n + 1))
    sort -n "$work/per-car.$n" | awk -v bin="$bin" '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s: %.2f us per car under Wine (median of %d rounds; %.2f to %.2f)\n", bin, m, NR, v[1], v[NR]
    }'
done
