#!/bin/sh
# What the built library shows to the world: exactly the operations of its public header, and
# on Windows the shared data section that holds the car park, with nothing to import but the
# system's own.
#   check_library.sh linux LIBRARY HEADER | windows DLL HEADER
set -eu
kind=$1
library=$2
header=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every declaration of the header that starts with DRUX_MONITOR_API, as the build reads them.
expected=$(sed -n 's/^DRUX_MONITOR_API [^(]*[ *]\([A-Za-z_][A-Za-z_0-9]*\)(.*/\1/p' "$header" | sort)
[ -n "$expected" ] || fail "no operation declared in $header"

case "$kind" in
linux)
    # Every defined dynamic symbol, whatever its type: a GNU-unique object ("u"), a weak one
    # or an absolute one is as visible to a program as a function is.
    exports=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
    [ "$exports" = "$expected" ] || fail "the library exports:
$exports"
    ;;
windows)
    dump=$(i686-w64-mingw32-objdump -p -h "$library")
    exports=$(printf "%s\n" "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ { print $NF }' | sort)
    [ "$exports" = "$expected" ] || fail "the DLL exports:
$exports"
    # The car park: .Shared, initialised data, readable, writable and shared by all processes.
    printf "%s\n" "$dump" | grep -A1 ' \.Shared ' | grep -q 'SHARED' || fail "no .Shared section with the SHARED flag"
    printf "%s\n" "$dump" | grep -A1 ' \.Shared ' | grep -q 'DATA' || fail ".Shared holds no initialised data"
    # Windows' own: the kernel, the C runtime, and the security calls that say whose car park it is.
    imports=$(printf "%s\n" "$dump" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
    [ "$imports" = "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ] || fail "the DLL needs more than the system's own: $imports"
    ;;
*) fail "usage: $0 linux LIBRARY HEADER | windows DLL HEADER" ;;
esac
echo "$kind library OK"
