#!/bin/sh
# The include table of scripts/lib/includes.sh, over a copy of the tree's C and C++ files: the
# tree as it is passes, and each arrow back that a file is planted with fails, naming the file,
# the header, the header's folder and the row that refuses it; an include that names no header
# of the tree (a generated one) is no finding.
#   check_include_graph.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-includes.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$source"
git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' | tar -cf - -T - | tar -xf - -C "$work"
. "$source/scripts/lib/includes.sh"
cd "$work"
failures=0

check() {
    status=0
    # shellcheck disable=SC2046
    drux_check_includes $(find . -name '*.cpp' -o -name '*.h' -o -name '*.c' | sed 's|^\./||' | sort) 2>"$work/err" ||
        status=$?
    if [ "$status" -ne "$1" ] || { [ -n "$2" ] && ! grep -qxF -- "$2" "$work/err"; } ||
        { [ -z "$2" ] && [ -s "$work/err" ]; }; then
        echo "FAIL ${3:-the tree as it is}: status $status (expected $1), expected '$2'" >&2
        sed 's/^/    /' "$work/err" >&2
        failures=$((failures + 1))
        return
    fi
    echo "ok   ${3:-the tree as it is}"
}

check 0 ""
# plant FILE HEADER LINE: FILE, which includes HEADER, is refused with LINE.
plant() {
    mkdir -p "$(dirname "$1")"
    printf '#include "%s"\n' "$2" >"$1"
    check 1 "$3" "$1 includes $2"
    rm "$1"
}
plant parkstatus/planted.cpp platform.h \
    "parkstatus/planted.cpp includes platform.h (monitor/core), which the files of parkstatus may not include"
plant simulators/win32/planted.cpp block_layout.h \
    "simulators/win32/planted.cpp includes block_layout.h (monitor/linux, monitor/win32), which the files of simulators may not include"
plant bench/planted.cpp shared_object.h \
    "bench/planted.cpp includes shared_object.h (monitor/linux, monitor/win32), which the files of bench may not include"
plant monitor/core/planted.cpp descriptor.h \
    "monitor/core/planted.cpp includes descriptor.h (monitor/linux), which the files of monitor/core may not include"
plant monitor/win32/planted.cpp descriptor.h \
    "monitor/win32/planted.cpp includes descriptor.h (monitor/linux), which the files of monitor/win32 may not include"
plant monitor/include/planted.h platform.h \
    "monitor/include/planted.h includes platform.h (monitor/core), which the files of monitor/include may not include"
printf '#include "drux_generated.h"\n' >parkstatus/generated.cpp
check 0 "" "an include of a header the tree does not hold"
rm parkstatus/generated.cpp

[ "$failures" -eq 0 ] || exit 1
echo "include table OK"
