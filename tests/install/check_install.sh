#!/bin/sh
# Installs the build into a fresh prefix and checks what a user of the install gets: the
# files in their places, programs that find the installed library, man pages, and a CMake
# package that another project builds against.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
libdir=lib
[ -d "$prefix/lib64" ] && libdir=lib64
for f in bin/indkoersel bin/udkoersel bin/parkstatus include/drux_monitor.h \
         "$libdir/libdrux_monitor.so" share/man/man1/indkoersel.1 share/man/man1/udkoersel.1 \
         share/man/man1/parkstatus.1 "$libdir/cmake/drux_monitor/drux_monitorConfig.cmake"; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done

# The installed programs find the installed library, not the build's.
for program in indkoersel udkoersel; do
    found=$(ldd "$prefix/bin/$program" | awk '/libdrux_monitor/ { print $3 }')
    case "$found" in
    "$prefix/bin/../$libdir/"*) ;;
    *) fail "$program finds its library at '$found'" ;;
    esac
done

# Each man page is well-formed enough for man to render it.
for page in indkoersel udkoersel parkstatus; do
    if command -v man >/dev/null 2>&1; then
        man -l "$prefix/share/man/man1/$page.1" 2>&1 | grep -q "NAME" || fail "man page $page does not render"
    fi
done

# Nothing installed looks for libraries relative to the folder it is started from.
sh "$source/tests/build/check_runpaths.sh" "$prefix" >/dev/null || fail "a relative search path in the install"

"$prefix/bin/parkstatus" --help | grep -q -- "--once" || fail "installed parkstatus --help"

# Another project finds the package, builds and runs a car in and out.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
output=$("$work/consumer/consumer" </dev/null)
echo "$output" | grep -qx "Bil koert ind nu - der er nu 1 biler" || fail "consumer output: $output"
echo "$output" | grep -qx "Bil koert ud nu - der er nu 0 biler" || fail "consumer output: $output"
echo "install OK"
