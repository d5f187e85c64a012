#!/bin/sh
# Builds the Debian package as the package preset does (for /usr, no tests), and checks it as a
# user of it would: what it holds, what it depends on, that apt takes it, that it installs into
# a fresh root and is removed from it again, and that a C++ project (CMake) and a C program
# (pkg-config) build against the installed files and move a car in and out.
#   check_package.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The library's major number, as the project gives it: its soname's, and the package's.
major=$(sed -n 's/^project(drux_car_park VERSION \([0-9]*\)\..*/\1/p' "$source/CMakeLists.txt")

cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DDRUX_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work/build"/drux-car-park_*.deb)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib="usr/lib/$multiarch"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in usr/bin/indkoersel usr/bin/udkoersel usr/bin/parkstatus usr/include/drux_monitor.h \
    "$lib/libdrux_monitor.so" "$lib/libdrux_monitor.so.$major" "$lib/pkgconfig/drux_monitor.pc" \
    "$lib/cmake/drux_monitor/drux_monitorConfig.cmake" usr/share/man/man1/indkoersel.1 \
    usr/share/man/man1/udkoersel.1 usr/share/man/man1/parkstatus.1 usr/share/man/man3/drux_monitor.3 \
    usr/share/man/man3/DRUX_Monitor_BilKoererInd.3 usr/share/doc/drux-car-park/README.md \
    usr/share/doc/drux-car-park/LICENSE usr/share/doc/drux-car-park/CHANGELOG.md; do
    echo "$contents" | grep -qx "\./$file" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q "libc6" || fail "Depends: '$depends'"
# Installed where the loader looks anyway, the programs carry no search path of their own.
dpkg-deb -x "$deb" "$work/extracted"
if readelf -d "$work/extracted/usr/bin/indkoersel" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the packaged programs carry an RPATH"
fi

# apt would install it here, with what it depends on (a simulation: nothing changes).
apt-get install -s "$deb" 2>&1 | grep -q "^Inst drux-car-park " || fail "apt-get install -s refuses the package"

# Installed by dpkg into a fresh root (as root; otherwise unpacked), then built against.
root="$work/root"
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The fresh root has no libc of its own: dpkg is told that the host's will do.
    dpkg --root="$root" --force-script-chrootless --force-depends -i "$deb" >/dev/null 2>&1 ||
        fail "dpkg -i into a fresh root failed"
    dpkg --root="$root" -s drux-car-park | grep -qx "Status: install ok installed" || fail "not installed"
else
    dpkg-deb -x "$deb" "$root"
fi

export LD_LIBRARY_PATH="$root/$lib"
expect_one_car() {
    output=$("$1" </dev/null)
    echo "$output" | grep -qx "Bil koert ind nu - der er nu 1 biler" || fail "$1: $output"
    echo "$output" | grep -qx "Bil koert ud nu - der er nu 0 biler" || fail "$1: $output"
}
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DDRUX_EXPECTED_MAJOR="$major" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
expect_one_car "$work/cmake-consumer/consumer"

flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" \
    pkg-config --cflags --libs drux_monitor) || fail "pkg-config does not know drux_monitor"
# The flags name a list of words: split on purpose.
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$source/tests/install/consumer_c/main.c" $flags -o "$work/c-consumer"
expect_one_car "$work/c-consumer"

if [ "$(id -u)" -eq 0 ]; then
    # Removed (apt remove), its files go, and dpkg keeps the package as "rc" for the sake of its
    # remove script (the ldconfig call that CPack adds for a library in /usr/lib), as the
    # README says; purged (apt purge), nothing of it is left.
    dpkg --root="$root" --force-script-chrootless -r drux-car-park >/dev/null 2>&1 || fail "dpkg -r failed"
    left=$(find "$root" -path "$root/var" -prune -o -type f -print)
    [ -z "$left" ] || fail "dpkg -r left: $left"
    dpkg --root="$root" -s drux-car-park 2>/dev/null | grep -qx "Status: deinstall ok config-files" ||
        fail "after dpkg -r: $(dpkg --root="$root" -s drux-car-park 2>&1 | grep Status)"
    dpkg --root="$root" --force-script-chrootless --purge drux-car-park >/dev/null 2>&1 || fail "dpkg --purge failed"
    ! dpkg --root="$root" -s drux-car-park >/dev/null 2>&1 || fail "after dpkg --purge the package is still known"
    left=$(find "$root/var/lib/dpkg/info" -name 'drux-car-park*')
    [ -z "$left" ] || fail "dpkg --purge left: $left"
fi
echo "package OK"
