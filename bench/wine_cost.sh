#!/bin/sh
# The cost of one car in the Windows build under Wine: the test driver (monitor_driver.exe, the
# real DLL) drives PAIRS entries and exits, ten in and ten out at a time, its output to
# /dev/null; a run that drives none is taken off, so that Wine's own start-up drops out. Beside
# it the Windows floor (windows_floor.exe of the first bin folder: the same lines, one WriteFile
# each, a named mutex, nothing else) is run the same way. All of them in turn, ROUNDS times, in
# the Wine prefix WINEPREFIX (by default one of the benchmark's own beside the first bin folder)
# with a persistent wineserver: one that already runs for the prefix is used as it is and left
# running; one started here is stopped at the end. Prints, for every bin folder, the median
# microseconds per car with the rounds' quartiles, and its ratio to the floor's, round by round.
# With several bin folders (two builds to compare), their rounds take turns, so that all see the
# same machine.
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
floor="$1/windows_floor.exe"
[ -f "$floor" ] || { echo "wine_cost: no $floor (a Windows build of this tree has it)" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine_cost: no wine (apt-get install wine wine32:i386)" >&2; exit 1; }
export WINEPREFIX="${WINEPREFIX:-$(cd "$1/.." && pwd)/wine-bench-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
own_server=no
cleanup() {
    if [ "$own_server" = yes ]; then wineserver -k >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
# wineserver -k0 signals nothing and says whether a server runs for the prefix; -p refuses to
# start a second one (status 2), which is also what a server that started meanwhile looks like.
if wineserver -k0 >/dev/null 2>&1; then
    echo "wine_cost: using the wineserver that already runs for $WINEPREFIX, and leaving it running"
elif wineserver -p >/dev/null 2>&1 </dev/null; then
    own_server=yes
elif ! wineserver -k0 >/dev/null 2>&1; then
    echo "wine_cost: cannot start a wineserver for $WINEPREFIX" >&2
    exit 1
fi
wine wineboot -u >/dev/null 2>&1 </dev/null || { echo "wine_cost: wineboot failed in $WINEPREFIX" >&2; exit 1; }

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
# Microseconds of one run of a program.
run() {
    start=$(date +%s%N)
    wine "$1" <"$2" >/dev/null 2>&1 || { echo "wine_cost: $1 failed" >&2; exit 1; }
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
# Microseconds per car of a program, a run of none taken off.
per_car() {
    none=$(run "$1" "$work/none")
    all=$(run "$1" "$work/cars")
    echo "$none $all" | awk -v cars="$cars" '{ printf "%.3f\n", ($2 - $1) / cars }'
}
run "$floor" "$work/none" >/dev/null  # a first start loads more
for bin in "$@"; do run "$bin/monitor_driver.exe" "$work/none" >/dev/null; done
round=0
while [ "$round" -lt "$rounds" ]; do
    floor_cost=$(per_car "$floor")
    echo "$floor_cost" >>"$work/floor"
    n=0
    for bin in "$@"; do
        n=$((n + 1))
        cost=$(per_car "$bin/monitor_driver.exe")
        echo "$cost" >>"$work/per-car.$n"
        echo "$cost $floor_cost" | awk '{ printf "%.4f\n", $1 / $2 }' >>"$work/ratio.$n"
    done
    round=$((round + 1))
done
# The median and quartiles of a file of numbers, linear between the samples.
quartiles() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        for (i = 1; i <= 3; i++) {
            at = 1 + (NR - 1) * i / 4; lo = int(at); hi = (lo < NR) ? lo + 1 : lo
            q[i] = v[lo] + (v[hi] - v[lo]) * (at - lo)
        }
        printf "%s %s %s\n", q[2], q[1], q[3]
    }'
}
quartiles "$work/floor" | awk -v r="$rounds" \
    '{ printf "Windows floor: %.2f us per car under Wine (median of %d rounds; quartiles %.2f to %.2f)\n", $1, r, $2, $3 }'
n=0
for bin in "$@"; do
    n=$((n + 1))
    echo "$(quartiles "$work/per-car.$n") $(quartiles "$work/ratio.$n")" | awk -v bin="$bin" -v r="$rounds" \
        '{ printf "%s: %.2f us per car under Wine (median of %d rounds; quartiles %.2f to %.2f); against the floor %.3f (%.3f-%.3f)\n", bin, $1, r, $2, $3, $4, $5, $6 }'
done
