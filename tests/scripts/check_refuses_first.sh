#!/bin/sh
# scripts/test and scripts/demo refuse beside a live car park before they install or build
# anything, naming its processes: a car program started by hand (with the command that ends
# it), and the demo's consoles (with its tmux session and the commands that attach to it and
# end it). They run from a copy of scripts/ alone (with the header that names the car park's
# objects), which has nothing to build: a script that went on to build would fail, and leave a
# build folder behind.
#   check_refuses_first.sh SOURCE_DIR BIN_DIR
set -eu
source=$1
bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-refuses.XXXXXX")
# A tmux server of this test's own, whose panes start in this test's namespace.
export TMUX_TMPDIR="$work/tmux"
mkdir "$TMUX_TMPDIR"
unset TMUX
car=""
cleanup() {
    if [ -n "$car" ]; then kill "$car" 2>/dev/null || true; fi
    tmux kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/tree"
cp -R "$source/scripts" "$work/tree/"
# and the header whose constants name the car park's objects, which they read (car_park.sh).
mkdir -p "$work/tree/monitor/linux"
cp "$source/monitor/linux/shared_object.h" "$work/tree/monitor/linux/"
drux_source=$source
. "$source/scripts/lib/car_park.sh"

# Waits up to ten seconds until the car park has that many users.
await_users() {
    tries=0
    until [ "$(drux_car_park_users | wc -l)" -eq "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && fail "expected $1 car park users, found: $(drux_car_park_users)"
        sleep 0.1
    done
}
# expect_refusal SCRIPT LINE...: the script refuses with status 1, writing each line, and
# builds nothing.
expect_refusal() {
    script=$1
    shift
    status=0
    "$work/tree/scripts/$script" </dev/null >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || { cat "$work/out" >&2; fail "scripts/$script: status $status, not 1"; }
    for line in "$@"; do
        grep -qxF -- "$line" "$work/out" || { cat "$work/out" >&2; fail "scripts/$script: no line '$line'"; }
    done
    if grep -q "^Building" "$work/out" || [ -e "$work/tree/build" ]; then
        cat "$work/out" >&2
        fail "scripts/$script went on to build"
    fi
}

# A car program started by hand, waiting at the car park's start prompt (its input stays open).
mkfifo "$work/keys"
"$bin/indkoersel" <"$work/keys" >/dev/null 2>&1 &
car=$!
exec 3>"$work/keys"
await_users 1
row=$(printf '  %7s  %s' "$car" indkoersel)
expect_refusal test \
    "scripts/test (the tests need this user's car park to themselves): this user's car park is in use; end its processes first:" \
    "$row" "Ctrl+C in their terminals ends the others, or: kill $car"
expect_refusal demo \
    "scripts/demo (its consoles would join that car park): this user's car park is in use; end its processes first:" \
    "$row"
exec 3>&-
kill "$car"
wait "$car" 2>/dev/null || true
car=""
await_users 0

if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: no tmux, so the demo's case was left out (apt-get install tmux)"
    exit 0
fi
session="drux-demo-refuses-$$"
"$work/tree/scripts/demo" --detached --session "$session" --bin "$bin" >/dev/null
await_users 3  # its consoles: two entries and an exit
demo="The demo: attach with 'tmux attach -t $session', end it with 'tmux kill-session -t $session'."
# One row for each console.
set --
lines=$(drux_car_park_users)
while read -r pid program; do
    set -- "$@" "$(printf '  %7s  %-15s  (the demo, in tmux session '"'%s'"')' "$pid" "$program" "$session")"
done <<ROWS
$lines
ROWS
expect_refusal test "$@" "$demo"
# A second demo says so too, before it builds anything.
expect_refusal demo "$demo"
tmux kill-session -t "=$session"
await_users 0
echo "refusals OK"
