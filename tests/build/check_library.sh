#!/bin/sh
# What the built library shows to the world: exactly the operations of its public header, and
# on Windows the shared data section that holds the car park, with nothing to import but the
# system's own. That the car programs import it, so that the platform's loader loads it (and
# runs its load-time work) as it starts them, before any code of theirs. And that the board needs
# nothing of it: it reads a car park from outside, and a board that loaded the library would
# count as a car process and keep the car park alive.
#   check_library.sh linux LIBRARY HEADER | windows DLL HEADER | board|programs linux|windows PROGRAM...
set -eu
kind=$1
library=$2
header=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
# The libraries that a program's image names for the loader to load as it starts it (on Windows
# its import directory, not its delay-import one).
needs_of() {
    case "$library" in
    linux) readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' ;;
    windows) i686-w64-mingw32-objdump -p "$1" | sed -n '/^The Import Tables/,/^The Delay Import/p' |
        awk '/DLL Name:/ { print $3 }' ;;
    *) fail "usage: $0 $kind linux|windows PROGRAM..." ;;
    esac
}
if [ "$kind" = board ] || [ "$kind" = programs ]; then
    shift 2
    for program in "$@"; do
        needs=$(needs_of "$program")
        [ -n "$needs" ] || fail "no libraries read from $program"
        if printf '%s\n' "$needs" | grep -qi drux_monitor; then
            [ "$kind" = board ] && fail "the board loads the monitor library: $(printf '%s\n' "$needs" | tr '\n' ' ')"
        else
            [ "$kind" = programs ] && fail "$program does not import the monitor library: $(printf '%s\n' "$needs" | tr '\n' ' ')"
        fi
        echo "$library $kind OK: $program needs $(printf '%s\n' "$needs" | tr '\n' ' ')"
    done
    exit 0
fi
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
*) fail "usage: $0 linux LIBRARY HEADER | windows DLL HEADER | board linux|windows PROGRAM" ;;
esac
echo "$kind library OK"
