#!/bin/sh
# The benchmark as a command-line tool: --help answers at once on standard output; a mistyped
# option is refused with the usage on standard error and status 2, running nothing; and a run,
# whole or interrupted, leaves none of its own objects in /dev/shm.
#   check_bench_tool.sh BIN_DIR
set -eu
bin=$1
work=$(mktemp -d)
bench=""
cleanup() {
    if [ -n "$bench" ]; then kill "$bench" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
    exit 1
}
# The benchmark's own objects in /dev/shm: its floors' and the Boost peer's semaphore.
own_objects() {
    find /dev/shm -maxdepth 1 -name "*drux_bench.$(id -u).*" | sort
}
[ -z "$(own_objects)" ] || fail "objects of an earlier run are in /dev/shm: $(own_objects)"

for help in --help -h; do
    status=0
    "$bin/car_bench" "$help" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 0 ] || fail "car_bench $help ended with status $status"
    head -n 1 "$work/out" | grep -q '^usage: car_bench' || fail "car_bench $help printed no usage"
    [ ! -s "$work/err" ] || fail "car_bench $help wrote to standard error"
done

# Refused before anything runs: no figure, no worker, no object (not even the car park's).
for wrong in --bogus "--cost --quik" "--contended-at" "--contended-at x" "--start-up-installed --cost"; do
    before=$(ls /dev/shm)
    status=0
    # The words of the case are meant to split.
    # shellcheck disable=SC2086
    "$bin/car_bench" $wrong >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "car_bench $wrong ended with status $status, not 2"
    [ ! -s "$work/out" ] || fail "car_bench $wrong wrote to standard output"
    grep -q '^usage: car_bench' "$work/err" || fail "car_bench $wrong gave no usage on standard error"
    grep -q '^car_bench: ' "$work/err" || fail "car_bench $wrong did not say what is wrong"
    [ "$(ls /dev/shm)" = "$before" ] || fail "car_bench $wrong made objects in /dev/shm"
done

# A short run, marked as noisy, and nothing of its own left behind.
"$bin/car_bench" --quick --cost >"$work/quick" 2>"$work/quick-err" || fail "car_bench --quick --cost failed"
grep -q '^1\. One car in and out' "$work/quick" || fail "no figure 1 in the quick run"
grep -q 'QUICK' "$work/quick" || fail "the quick run does not say that its figures are noisy"
grep -q 'not judged' "$work/quick" || fail "the quick run judged a goal"
[ -z "$(own_objects)" ] || fail "the run left $(own_objects)"

# Interrupted in the middle of a figure, its workers driving: they end, and its objects go
# with it, the Boost peer's semaphore (made by the peer, a few seconds into the figure) too.
"$bin/car_bench" --never-waiting >"$work/interrupted" 2>&1 &
bench=$!
last=mutex
[ -x "$bin/bench_boost_peer" ] && last=boost
tries=0
until own_objects | grep -q "\.$last\$" && pgrep -f "$bin/bench_" >/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && fail "the never-waiting figure did not get to its $last floor"
    sleep 0.1
done
kill -INT "$bench"
status=0
wait "$bench" || status=$?
bench=""
[ "$status" -eq 130 ] || fail "the interrupted run ended with status $status, not by SIGINT (130)"
[ -z "$(own_objects)" ] || fail "the interrupted run left $(own_objects)"
tries=0
while pgrep -f "$bin/bench_" >/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 50 ] && fail "workers outlived the interrupted run: $(pgrep -af "$bin/bench_")"
    sleep 0.1
done
echo "car_bench: --help, refusals, a quick run and an interrupted one, nothing left behind"
