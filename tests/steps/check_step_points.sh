#!/bin/sh
# Every step of the table of named steps (monitor/core/protocol_steps.h) is a point in the
# library's code: DRUX_STEP(name), or the step named by value (Step::name), in the core or on a
# platform's side of the seam. (A point that the table lacks does not compile; the model's check
# holds the model to the same table.) A step that the table says is one platform's must be in
# that platform's folder or the core.
#
# And each store of a car operation or of the repair to the count or a flag (biler, fuld, tomt)
# is made through storeAtStep, which makes the store its own step: a bare store could be moved
# between two steps with nothing to show for it, out of reach of any schedule's kill.
#   check_step_points.sh SOURCE_DIR
set -eu
root=$1
table=$root/monitor/core/protocol_steps.h
cc=${CC:-cc}
status=0
steps=$(printf '#include "%s"\n#define X(identifier, name, about) @step identifier @about@\nDRUX_PROTOCOL_STEPS(X)\n' "$table" |
    "$cc" -E -P -x c - | grep -o '@step [A-Za-z0-9_]* @[^@]*@' | sed 's/^@step //')
[ -n "$steps" ] || { echo "FAIL: no steps read from $table"; exit 1; }
count=0
echo "$steps" | {
    while read -r identifier about; do
        count=$((count + 1))
        case "$about" in
        *"(Windows)"*) folders="$root/monitor/core $root/monitor/win32" ;;
        *"(Linux)"*) folders="$root/monitor/core $root/monitor/linux" ;;
        *) folders="$root/monitor/core $root/monitor/linux $root/monitor/win32" ;;
        esac
        # The folders are a list of words, split on purpose.
        # shellcheck disable=SC2086
        if ! grep -rqE "DRUX_STEP\\($identifier\\)|Step::$identifier\\b" $folders --include='*.cpp' --include='*.h'; then
            echo "FAIL: the step $identifier is in the table, but no point of the code in $(echo "$folders" | sed "s|$root/||g") names it"
            status=1
        fi
    done
    cars=$root/monitor/core/car_park.cpp
    bare=$(grep -nE 'atomic(Store|Exchange|FetchAdd|FetchSub)\((block|\*?monitorBlock)(\.|->)(biler|fuld|tomt)\b|(\.|->)(biler|fuld|tomt) *[-+]?= ' "$cars" || true)
    if [ -n "$bare" ]; then
        echo "FAIL: a store to the count or a flag in monitor/core/car_park.cpp that is not a step of its own (storeAtStep):"
        echo "$bare"
        status=1
    fi
    [ "$status" -eq 0 ] && echo "ok: each of the table's $count steps is a point in the code, and each car's store a step"
    exit "$status"
}
