#!/bin/sh
# The live board in a real terminal (tmux), at the demo's pane width and at a wide one: every
# line fits the width (nothing wraps), the process list shows the car process in its state,
# the board has a screen of its own, and the terminal's earlier contents come back at Ctrl+C.
#   check_board_terminal.sh BIN_DIR
set -eu
bin=$1
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux"; exit 0; }
session="drux-board-test-$$"
work=$(mktemp -d)
driver=""
cleanup() {
    tmux kill-session -t "=$session" 2>/dev/null || true
    exec 3>&- 2>/dev/null || true
    if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    tmux capture-pane -p -t "$session" >&2 2>/dev/null || true
    exit 1
}
# Waits up to 20 s until the pane shows a line matching the pattern (grep -E).
wait_for() {
    tries=0
    until tmux capture-pane -p -t "$session" | grep -Eq -- "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && fail "the pane never showed '$1'"
        sleep 0.1
    done
}

# A car park of one test driver, which lets three cars in.
mkfifo "$work/input"
"$bin/monitor_driver" <"$work/input" >"$work/driver.log" 2>&1 &
driver=$!
exec 3>"$work/input"
echo x >&3
for _ in 1 2 3; do echo in >&3; done
tries=0
until [ "$(grep -c '^driver: done in' "$work/driver.log")" -eq 3 ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 200 ] && fail "the driver did not let its cars in: $(cat "$work/driver.log")"
    sleep 0.1
done

for width in 39 100; do
    tmux new-session -d -s "$session" -x "$width" -y 20 \
        "printf 'the terminal before the board\n'; '$bin/parkstatus'; sleep 60"
    wait_for "\[###\.\.\.\.\.\.\.\].*biler 3 / pladser 10"
    wait_for "^ *$driver +monitor_dr[a-z_]* +driving"
    shown=$(tmux capture-pane -p -t "$session")
    joined=$(tmux capture-pane -p -J -t "$session")
    [ "$shown" = "$joined" ] || fail "at $width columns a line wraps"
    printf '%s\n' "$shown" | grep -q "the terminal before the board" && fail "the board is not on a screen of its own"

    tmux send-keys -t "$session" C-c
    wait_for "the terminal before the board"
    tmux capture-pane -p -t "$session" | grep -q "biler 3" && fail "the board is still on the screen after Ctrl+C"
    tmux kill-session -t "=$session"
done
echo "board OK"
