#!/bin/sh
# The letter ø on a Windows console, under Wine in a real terminal (tmux): the console shows
# "Udkørsel", whatever its code page, while a pipe gets the byte 0xF8 (the suite's other cases).
#   check_console_letter.sh WINDOWS_BIN_DIR     (WINEPREFIX names the suite's Wine session)
set -eu
bin=$1
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux (apt-get install tmux)"; exit 0; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine session of the suite}"
session="drux-console-letter-$$"
work=$(mktemp -d)
# shellcheck source=tests/lib/tmux_pane.sh
. "$(dirname "$0")/../lib/tmux_pane.sh"
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# The terminal takes UTF-8, as most do; Wine's console writes what the program gave it in that.
tmux new-session -d -s "$session" -x 100 -y 20 \
    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$bin/udkoersel.exe'; sleep 60"
wait_for "^DRUX_Monitor klargjort - tast tegn og retur for start"
tmux send-keys -t "$session" x Enter
wait_for "^Udkørsel start$"
tmux send-keys -t "$session" k Enter
wait_for "^P-hus tomt udkørsel venter$"
echo "console letter OK"
