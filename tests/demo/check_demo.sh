#!/bin/sh
# Starts the demo detached, works its panes as an operator would (the first console's key,
# then each console's own), and watches the cars move and the board follow them; q in the
# board's pane ends the board alone, the cars driving on; then Ctrl+C in the first console ends
# the session, and the car park goes with it. With --start-all the demo types the keys itself,
# and nobody else does, and Ctrl+C in the board's pane ends it all. A second demo meanwhile is
# refused, saying how to attach to the first.
#   check_demo.sh SOURCE_DIR BIN_DIR [--start-all]
set -eu
source=$1
bin=$2
start_all=${3:-}
session="drux-demo-test-$$"
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux (apt-get install tmux)"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-demo.XXXXXX")
# A tmux server of this test's own: a server that another test (or user) started would start
# the panes in its own mount namespace, and so in its car park.
export TMUX_TMPDIR="$work"
unset TMUX
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    for p in $(tmux list-panes -t "$session:car-park" -F '#{pane_index}' 2>/dev/null); do
        echo "--- pane $p" >&2
        tmux capture-pane -p -t "$session:car-park.$p" >&2 || true
    done
    exit 1
}
pane_text() { tmux capture-pane -p -J -S - -t "$session:car-park.$1"; }
# Waits up to 20 s for a pane to show a line matching the pattern (grep -E).
wait_for() {
    tries=0
    until pane_text "$1" | grep -Eq -- "$2"; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && fail "pane $1 never showed '$2'"
        sleep 0.1
    done
}
pane_titled() { tmux list-panes -t "$session:car-park" -F '#{pane_index} #{pane_title}' | awk -v t="$1" '$2 == t { print $1 }'; }

"$source/scripts/demo" --detached --session "$session" --bin "$bin" ${start_all:+"$start_all"} >"$work/out"
# It says how to attach to it, and how to end it.
grep -qxF "    tmux attach -t $session" "$work/out" || fail "--detached printed: $(cat "$work/out")"
grep -qF "tmux kill-session -t $session" "$work/out" || fail "--detached printed: $(cat "$work/out")"

# What to do where is on the first screen, and a click selects a pane.
[ "$(tmux show-options -v -t "$session" mouse)" = on ] || fail "mouse mode is off"
hint=$(tmux show-options -v -t "$session" status-left)
if [ -n "$start_all" ]; then
    echo "$hint" | grep -q "typed for you" || fail "status line: $hint"
else
    echo "$hint" | grep -q "type a character and Enter" || fail "status line: $hint"
fi

panes=$(tmux list-panes -t "$session:car-park" | wc -l)
[ "$panes" -eq 4 ] || fail "expected 4 panes, found $panes"
board=$(pane_titled parkstatus)
[ -n "$board" ] || fail "no board pane"
active=$(tmux display-message -p -t "$session" '#{pane_index}')
[ "$active" = 0 ] || fail "pane $active is in front, not the first console"

# The first console asks for the key that starts the car park; the board says it waits.
wait_for 0 "^DRUX_Monitor klargjort - tast tegn og retur for start"
wait_for "$board" "Waiting for the car park.s first start key"
wait_for "$board" "biler 0 / pladser 10"
[ -n "$start_all" ] || tmux send-keys -t "$session:car-park.0" x Enter
wait_for 0 "reason=DLL_PROCESS_ATTACH \(0\)"

# Every car console shows its own prompt; a key in each starts its cars.
for p in $(tmux list-panes -t "$session:car-park" -F '#{pane_index}'); do
    [ "$p" = "$board" ] && continue
    wait_for "$p" "^ - tast et tegn og retur"
    [ -n "$start_all" ] || tmux send-keys -t "$session:car-park.$p" k Enter
done
wait_for 0 "^Bil koert ind nu - der er nu [0-9]+ biler"
wait_for "$(pane_titled udkoersel)" "^Bil koert ud nu - der er nu [0-9]+ biler"
wait_for "$board" "Started: 3 of 3 car processes past their own start prompt"
wait_for "$board" "loads so far 3"

# A second demo, in a session of another name, says that this one runs and how to reach it.
status=0
"$source/scripts/demo" --detached --session "$session-2" --bin "$bin" >"$work/second" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a second demo: status $status: $(cat "$work/second")"
grep -qxF "The demo: attach with 'tmux attach -t $session', end it with 'tmux kill-session -t $session'." \
    "$work/second" || fail "a second demo said: $(cat "$work/second")"
! tmux has-session -t "=$session-2" 2>/dev/null || fail "a second demo opened its session"

# The one-shot board agrees with the cars: a count in range, as many loads as consoles.
once=$("$bin/parkstatus" --once)
echo "$once" | grep -Eq "biler ([0-9]|10) / pladser 10" || fail "parkstatus --once: $once"
echo "$once" | grep -q "loads so far 3" || fail "parkstatus --once: $once"

if [ -z "$start_all" ]; then
    # q in the board's pane ends the board alone: its pane closes, and the cars drive on.
    cars_in() { pane_text 0 | grep -c "^Bil koert ind nu"; }
    tmux send-keys -t "$session:car-park.$board" q
    tries=0
    while [ -n "$(pane_titled parkstatus)" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && fail "q in the board's pane did not close it"
        sleep 0.1
    done
    tmux has-session -t "=$session" 2>/dev/null || fail "q in the board's pane ended the demo"
    [ "$(tmux list-panes -t "$session:car-park" | wc -l)" -eq 3 ] || fail "q closed more than the board's pane"
    before=$(cars_in)
    tries=0
    until [ "$(cars_in)" -gt "$before" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && fail "no car drove in after the board ended"
        sleep 0.1
    done
    ending=0 where="the first console"
else
    ending=$board where="the board's pane"
fi

# Ctrl+C in a console, or in the board's pane, ends the whole demo, and with it the car park.
tmux send-keys -t "$session:car-park.$ending" C-c
tries=0
while tmux has-session -t "=$session" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && fail "Ctrl+C in $where did not end the session"
    sleep 0.1
done
tries=0
until "$bin/parkstatus" --once | grep -q "^No car park"; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && fail "car processes outlived the demo"
    sleep 0.1
done
echo "demo OK"
