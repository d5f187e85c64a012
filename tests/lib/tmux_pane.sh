# Sourced by the tests that drive a program in a real terminal (tmux), once they have set
# `session` (the name of the tmux session they start) and `work` (a folder of their own, which
# they remove at their end). It gives them:
#   - a tmux server of the test's own: a server that another test (or the user) started would
#     start the panes with its own environment and in its own mount namespace, and so in
#     another car park; it lasts until the test kills it (tmux kill-server, at its end);
#   - fail MESSAGE: says why, and what the pane shows, then ends the test with status 1;
#   - wait_for PATTERN: waits up to 30 s until the pane shows a line that matches (grep -E).
# shellcheck shell=sh
# Both are the sourcing script's:
# shellcheck disable=SC2154
: "${session:?the test names its tmux session first}" "${work:?the test makes its folder first}"

export TMUX_TMPDIR="$work"
unset TMUX
# The server stays when the test's session ends, until the test's end kills it: a session
# started while the server that the last session's end left is still exiting is refused with
# "server exited unexpectedly".
tmux start-server \; set-option -s exit-empty off

fail() {
    echo "FAIL: $*" >&2
    tmux capture-pane -p -t "$session" >&2 2>/dev/null || true
    exit 1
}

wait_for() {
    tries=0
    until tmux capture-pane -p -t "$session" | grep -Eq -- "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && fail "the pane never showed '$1'"
        sleep 0.1
    done
}
