#!/bin/sh
# The live board in a real terminal (tmux), as a terminal program: at the demo's pane width and
# at a wide one every line fits the width (nothing wraps), the process list shows the car
# process in its state, the board has a screen of its own with the bottom line saying how to
# quit, and the terminal's earlier contents come back when it ends. Then each way of leaving:
# q and Ctrl+C end it with status 0, Ctrl+\ by SIGQUIT, each with the terminal given back
# (alternate screen off, cursor shown); Ctrl+Z gives the terminal back until fg, which redraws
# it. j shows the journal's pane and hides it. With TERM=dumb or no TERM it writes plain pictures
# without a single control code.
#   check_board_terminal.sh BIN_DIR
set -eu
bin=$1
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux (apt-get install tmux)"; exit 0; }
session="drux-board-test-$$"
work=$(mktemp -d)
# shellcheck source=tests/lib/tmux_pane.sh
. "$(dirname "$0")/../lib/tmux_pane.sh"
driver=""
cleanup() {
    tmux kill-server 2>/dev/null || true
    exec 3>&- 2>/dev/null || true
    if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# Waits up to 20 s until a format of the pane (tmux's #{...}) has that value.
wait_until_pane() {
    tries=0
    until [ "$(tmux display-message -p -t "$session" "#{$1}")" = "$2" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && fail "the pane's $1 never became $2 ($3)"
        sleep 0.1
    done
}
# The terminal as the shell had it: the normal screen, with a cursor.
expect_terminal_given_back() {
    wait_until_pane alternate_on 0 "$1: the alternate screen stays on"
    wait_until_pane cursor_flag 1 "$1: the cursor stays hidden"
    wait_for "the terminal before the board"
}
start_pane() {  # WIDTH COMMAND: a new session running the command, after a line of its own
    tmux new-session -d -s "$session" -x "$1" -y 20 "printf 'the terminal before the board\n'; $2"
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
board_shows_the_car_park='\[###\.\.\.\.\.\.\.\].*biler 3 / pladser 10'
board="'$bin/parkstatus'; echo \"board ended: \$?\"; sleep 60"

for width in 39 100; do
    for key in C-c q; do
        start_pane "$width" "$board"
        wait_for "$board_shows_the_car_park"
        wait_for "^ *$driver +monitor_dr[a-z_]* +driving"
        shown=$(tmux capture-pane -p -t "$session")
        joined=$(tmux capture-pane -p -J -t "$session")
        [ "$shown" = "$joined" ] || fail "at $width columns a line wraps"
        printf '%s\n' "$shown" | grep -q "the terminal before the board" && fail "the board is not on a screen of its own"
        [ "$(printf '%s\n' "$shown" | tail -n 1)" = "q or Ctrl+C quits; j: the journal." ] ||
            fail "the bottom line does not say how to quit"
        wait_until_pane alternate_on 1 "at $width columns"
        wait_until_pane cursor_flag 0 "at $width columns"

        tmux send-keys -t "$session" "$key"
        wait_for "^board ended: 0$"
        expect_terminal_given_back "$key at $width columns"
        tmux capture-pane -p -t "$session" | grep -q "biler 3" && fail "the board is still on the screen after $key"
        tmux kill-session -t "=$session"
    done
done

# j shows the journal's pane, which the cars' lines come into as they drive, and hides it again;
# the board is the journal's reader only meanwhile.
journal_readers() { "$bin/parkstatus" --json | sed -n 's/.*"journalReaders":\([0-9-]*\).*/\1/p'; }
start_pane 100 "$board"
wait_for "$board_shows_the_car_park"
tmux send-keys -t "$session" j
wait_for "^Journal, its latest lines"
wait_for "^q or Ctrl\+C quits; j: no journal\.$"
[ "$(journal_readers)" = 1 ] || fail "the board with the journal's pane is no reader of the journal"
echo in >&3
wait_for "monitor_driver +Bil koert ind nu - der er nu 4 biler$"
echo out >&3
wait_for "monitor_driver +Bil koert ud nu - der er nu 3 biler$"
tmux send-keys -t "$session" j
wait_for "^q or Ctrl\+C quits; j: the journal\.$"
tmux capture-pane -p -t "$session" | grep -q "^Journal" && fail "the journal's pane stays after j"
[ "$(journal_readers)" = 0 ] || fail "the board without the journal's pane is still its reader"
tmux send-keys -t "$session" q
wait_for "^board ended: 0$"
tmux kill-session -t "=$session"

# Ctrl+\: the terminal given back, then the board ends by the signal (128 + SIGQUIT's 3).
start_pane 80 "$board"
wait_for "$board_shows_the_car_park"
tmux send-keys -t "$session" "C-\\"
wait_for "^board ended: 131$"
expect_terminal_given_back "Ctrl+\\"
tmux kill-session -t "=$session"

# The terminal closed under it (the pane killed, as the demo's end kills its panes): the board
# ends by SIGHUP (128 + 1), having given the terminal back, and leaves no process behind. The
# shell around it ignores the hang-up, to outlive the board and say how it ended.
start_pane 80 "trap '' HUP; '$bin/parkstatus'; echo \$? >'$work/hung-up'"
wait_for "$board_shows_the_car_park"
tmux kill-session -t "=$session"
tries=0
until [ -s "$work/hung-up" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 200 ] && fail "the board did not end when its terminal closed"
    sleep 0.1
done
[ "$(cat "$work/hung-up")" = 129 ] || fail "a closed terminal ended the board with status $(cat "$work/hung-up"), not by SIGHUP"

# Ctrl+Z in an interactive shell: the shell's prompt on the terminal as it was; fg redraws.
start_pane 80 "PS1='shell> ' exec bash --norc --noprofile -i"
wait_for '^shell>'
tmux send-keys -t "$session" "'$bin/parkstatus'" Enter
wait_for "$board_shows_the_car_park"
wait_until_pane alternate_on 1 "before Ctrl+Z"
tmux send-keys -t "$session" C-z
wait_for "Stopped"
expect_terminal_given_back "Ctrl+Z"
tmux send-keys -t "$session" fg Enter
wait_until_pane alternate_on 1 "after fg"
wait_until_pane cursor_flag 0 "after fg"
wait_for "$board_shows_the_car_park"
tmux send-keys -t "$session" q
expect_terminal_given_back "q after fg"
tmux send-keys -t "$session" 'echo "board ended: $?"' Enter
wait_for "^board ended: 0$"
tmux kill-session -t "=$session"

# A terminal that takes no control codes, or no TERM at all: plain pictures, nothing else.
for term in "env TERM=dumb" "env -u TERM"; do
    start_pane 80 "$term $board"
    tmux pipe-pane -t "$session" -o "cat >'$work/raw'"
    echo in >&3  # a change, drawn as the output is captured
    wait_for 'biler 4 / pladser 10'
    wait_for "^q or Ctrl\+C quits; j: the journal\.$"
    tmux send-keys -t "$session" q
    wait_for "^board ended: 0$"
    tmux pipe-pane -t "$session"
    [ "$(tmux display-message -p -t "$session" '#{alternate_on}')" = 0 ] || fail "$term: the board took a screen"
    grep -q 'biler 4' "$work/raw" || fail "$term: the captured output has no picture"
    if tr -d '\n' <"$work/raw" | grep -q "$(printf '\033')"; then
        fail "$term: the board wrote control codes: $(od -c "$work/raw" | head -n 5)"
    fi
    tmux kill-session -t "=$session"
    echo out >&3
done
echo "board OK"
