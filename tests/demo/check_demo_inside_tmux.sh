#!/bin/sh
# The demo started from inside tmux, as a user of tmux starts it: from a shell in a session of
# their own, with a client attached (a real one, in a terminal that another tmux server
# provides). The client goes to the demo's session, and Ctrl+C in a console there ends the demo
# and brings the client back to the user's session, still attached.
#   check_demo_inside_tmux.sh SOURCE_DIR BIN_DIR
set -eu
source=$1
bin=$2
command -v tmux >/dev/null 2>&1 || { echo "SKIP: no tmux (apt-get install tmux)"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-demo-inside.XXXXXX")
user_server="$work/user.socket"        # the user's tmux, where the demo runs
terminal_server="$work/terminal.socket" # the terminal the user's client is attached in
session="drux-demo-inside-$$"
unset TMUX
trap 'tmux -S "$user_server" kill-server 2>/dev/null || true
      tmux -S "$terminal_server" kill-server 2>/dev/null || true
      rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- the user's pane" >&2
    tmux -S "$user_server" capture-pane -p -t user >&2 || true
    exit 1
}
# Waits up to 20 s for the command's output to match the pattern (grep -E).
wait_until() {
    pattern=$1
    shift
    tries=0
    until "$@" 2>/dev/null | grep -Eq -- "$pattern"; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && fail "'$*' never showed '$pattern'"
        sleep 0.1
    done
}
clients() { tmux -S "$user_server" list-clients -F '#{client_session}'; }

tmux -S "$user_server" new-session -d -s user -x 200 -y 50 sh
tmux -S "$terminal_server" new-session -d -s terminal -x 200 -y 50 "tmux -S '$user_server' attach -t user"
wait_until '^user$' clients

tmux -S "$user_server" send-keys -t user \
    "'$source/scripts/demo' --start-all --session '$session' --bin '$bin'" Enter
wait_until "^$session\$" clients
wait_until '^Bil koert ind nu - der er nu [0-9]+ biler' tmux -S "$user_server" capture-pane -p -J -S - -t "$session:car-park.0"

tmux -S "$user_server" send-keys -t "$session:car-park.0" C-c
tries=0
while tmux -S "$user_server" has-session -t "=$session" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && fail "Ctrl+C did not end the demo"
    sleep 0.1
done
# Back where it came from, and still attached.
wait_until '^user$' clients
[ "$(clients | wc -l)" -eq 1 ] || fail "clients now: $(clients)"
wait_until "brings this client back" tmux -S "$user_server" capture-pane -p -J -S - -t user
echo "demo inside tmux OK"
