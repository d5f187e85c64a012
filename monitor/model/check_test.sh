#!/bin/sh
# The model's check, checked: each case hands check.sh a model, a table of steps or a place to
# work that is wrong in one way, and check.sh must fail (exit status 1) and say what is wrong.
#   monitor/model/check_test.sh CASE
#     lost-kill         the store of the count after an entry's tomt = 0 written as a plain
#                       d_step: no kill beside it, so no step inCount in a build that must hold
#     table-lacks-step  a table without ownerCopyRest, a step of the model
#     journal-name-not-in-code  the journal model's announceJournalReader renamed, as if the
#                       code's function had been renamed and the model not
#     run-cannot-build  a model that spin cannot read (one cheap run of the table)
#     no-work-folder    a work folder that cannot be made (one cheap run of the table)
# Needs what check.sh needs; without spin or a C compiler it says "SKIP: ..." and exits 0.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: check_test.sh CASE" >&2; exit 2; }
if ! command -v spin >/dev/null 2>&1 || ! command -v "${CC:-cc}" >/dev/null 2>&1; then
    echo "SKIP: no spin or no C compiler: check.sh is not tested"
    exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/drux-check-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp "$here/protocol.pml" "$tmp/protocol.pml"
cp "$here/../core/protocol_steps.h" "$tmp/protocol_steps.h"
cp "$here/journal.pml" "$tmp/journal.pml"
work=$tmp/work

# changed FILE: fails unless the case's edit changed its copy of FILE.
changed() {
    if cmp -s "$1" "$tmp/$(basename "$1")"; then
        echo "FAIL $case_name: the edit found nothing to change in $(basename "$1")"
        exit 1
    fi
}

case_name=$1
case "$case_name" in
lost-kill)
    sed '/STEP(inLetExits, .*tomt = 0);$/{n;s/STEP(inCount, \(.*\));$/d_step { \1 };/;}' \
        "$here/protocol.pml" >"$tmp/protocol.pml"
    changed "$here/protocol.pml"
    expect='in the table, but a step with a kill beside it in no build that must hold: inCount '
    ;;
table-lacks-step)
    grep -v 'X(ownerCopyRest,' "$here/../core/protocol_steps.h" >"$tmp/protocol_steps.h"
    changed "$here/../core/protocol_steps.h"
    expect='in the model, but not in the table .*: ownerCopyRest '
    ;;
journal-name-not-in-code)
    sed 's/STEP(announceJournalReader,/STEP(announceReader,/' "$here/journal.pml" >"$tmp/journal.pml"
    changed "$here/journal.pml"
    expect='step names of the model that are no function of the code (.*): announceReader$'
    ;;
run-cannot-build)
    echo 'proctype Broken() { this is not a model }' >>"$tmp/protocol.pml"
    expect='FAIL mut-off-by-one (safety): the model does not build'
    ;;
no-work-folder)
    : >"$tmp/file"
    work=$tmp/file/work
    expect='.'
    ;;
*) echo "check_test.sh: no case $case_name" >&2; exit 2 ;;
esac

# One cheap run: the check of the steps, which comes first, is over the whole table all the same,
# and a case that slipped past check.sh costs a second, not the whole table.
status=0
sh "$here/check.sh" --jobs 1 --model "$tmp/protocol.pml" --steps "$tmp/protocol_steps.h" --journal "$tmp/journal.pml" \
    --only '^mut-off-by-one$' \
    "$work" >"$tmp/out" 2>&1 || status=$?
sed 's/^/    /' "$tmp/out"
if [ "$status" -ne 1 ]; then
    echo "FAIL $case_name: check.sh must exit with 1, but exited with $status"
    exit 1
fi
if ! grep -q -e "$expect" "$tmp/out"; then
    echo "FAIL $case_name: check.sh failed, but did not say: $expect"
    exit 1
fi
echo "ok   $case_name: check.sh fails, and says why"
