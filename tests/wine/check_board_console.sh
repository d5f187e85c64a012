#!/bin/sh
# The live Windows board on a console, under Wine in a real terminal (tmux). Wine's console takes
# terminal sequences for text, so the board finds that it does not take them and draws plain
# pictures, one at every change, as into a pipe, and takes no screen of its own. At the demo's
# pane width and at a wide one every line fits the window (nothing wraps), the process list
# shows the car process in its state, the bottom line says how to quit, the strip has its block
# characters (a console is given characters, whatever its code page), a car that moves is a new
# picture, j shows the journal's pane with the car's lines, and q and Ctrl+C each end it with status 0 (under Wine a console's own end of a
# program at Ctrl+C exits with 0 too: this shows that Ctrl+C ends the board, not by which way).
#   check_board_console.sh WINDOWS_BIN_DIR     (WINEPREFIX names the Wine session of the suite)
set -eu
bin=$1
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux (apt-get install tmux)"; exit 0; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine session of the suite}"
session="drux-board-console-$$"
work=$(mktemp -d)
# shellcheck source=tests/lib/tmux_pane.sh
. "$(dirname "$0")/../lib/tmux_pane.sh"
driver=""
cleanup() {
    tmux kill-server 2>/dev/null || true
    exec 3>&- 2>/dev/null || true
    if [ -n "$driver" ]; then kill -9 "$driver" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# Waits up to 30 s until the driver has answered that many times "driver: <answer>".
wait_for_driver() {
    tries=0
    until [ "$(grep -c "^driver: $1" "$work/driver.log")" -ge "$2" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && fail "the driver did not answer '$1': $(cat "$work/driver.log")"
        sleep 0.1
    done
}

# A car park of one test driver, which lets three cars in and says its Windows process id.
mkfifo "$work/input"
wine "$bin/monitor_driver.exe" <"$work/input" >"$work/driver.log" 2>&1 &
driver=$!
exec 3>"$work/input"
echo x >&3
for _ in 1 2 3; do echo in >&3; done
wait_for_driver "done in" 3
echo pid >&3
wait_for_driver "pid " 1
id=$(sed -n 's/^driver: pid //p' "$work/driver.log" | tr -d '\r')
board="env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$bin/parkstatus.exe'; \
echo \"board ended: \$?\"; sleep 60"
cars=3
for width in 39 100; do
    for key in C-c q; do
        tmux new-session -d -s "$session" -x "$width" -y 20 "printf 'the terminal before the board\n'; $board"
        wait_for "biler $cars / pladser 10"
        wait_for "^ *$id +monitor_dr[a-z_]* +driving"
        wait_for "^q or Ctrl\+C quits; j: the journal\.$"
        [ "$(tmux display-message -p -t "$session" '#{alternate_on}')" = 0 ] || fail "the board took a screen"
        shown=$(tmux capture-pane -p -t "$session")
        joined=$(tmux capture-pane -p -J -t "$session")
        [ "$shown" = "$joined" ] || fail "at $width columns a line wraps"
        # Cars in: the strip's latest column is a block of their share of the ten spaces.
        printf '%s\n' "$shown" | grep -Eq "[▁▂▃▄▅▆▇█]\|$" || fail "the strip shows no block characters"

        # A car moves: a picture of its own.
        echo in >&3
        cars=$((cars + 1))
        wait_for "biler $cars / pladser 10"

        tmux send-keys -t "$session" "$key"
        wait_for "^board ended: 0$"
        tmux kill-session -t "=$session"
    done
done
# j: the journal's pane, which the car's lines come into as it drives.
tmux new-session -d -s "$session" -x 100 -y 20 "$board"
wait_for "biler $cars / pladser 10"
tmux send-keys -t "$session" j
wait_for "^Journal, its latest lines"
echo in >&3
cars=$((cars + 1))
wait_for "monitor_driver +Bil koert ind nu - der er nu $cars biler$"
tmux send-keys -t "$session" q
wait_for "^board ended: 0$"
tmux kill-session -t "=$session"
echo "board console OK"
