#!/bin/sh
# The letter ø on a Windows console, under Wine in a real terminal (tmux): the console shows
# "Udkørsel", whatever its code page, while a pipe gets the byte 0xF8 (the suite's other cases).
#   check_console_letter.sh WINDOWS_BIN_DIR     (WINEPREFIX names the suite's Wine session)
set -eu
bin=$1
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux"; exit 0; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine session of the suite}"
session="drux-console-letter-$$"
# A tmux server of this test's own, so that nothing of another server's session (its
# environment, its mount namespace) reaches the pane.
work=$(mktemp -d)
export TMUX_TMPDIR="$work"
unset TMUX
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    tmux capture-pane -p -t "$session" >&2 2>/dev/null || true
    exit 1
}
# Waits up to 30 s until the pane shows a line matching the pattern (grep -E).
wait_for() {
    tries=0
    until tmux capture-pane -p -t "$session" | grep -Eq -- "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && fail "the pane never showed '$1'"
        sleep 0.1
    done
}

# The terminal takes UTF-8, as most do; Wine's console writes what the program gave it in that.
tmux new-session -d -s "$session" -x 100 -y 20 \
    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$bin/udkoersel.exe'; sleep 60"
wait_for "^DRUX_Monitor klargjort - tast tegn og retur for start"
tmux send-keys -t "$session" x Enter
wait_for "^Udkørsel start$"
tmux send-keys -t "$session" k Enter
wait_for "^P-hus tomt udkørsel venter$"
echo "console letter OK"
