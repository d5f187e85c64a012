#!/bin/sh
# Builds the Debian packages as the package preset does (for /usr, no tests), and checks them
# as Debian and a user of them would: the library, its -dev files and the programs each in their
# own package, what each depends on, ldconfig by trigger, stripped files, what lintian finds (no
# error), that apt takes them, that they install into a fresh root and are removed from it
# again, and that a C++ project (CMake) and a C program (pkg-config) build against the installed
# files and move a car in and out.
#   check_package.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The library's major number, as the project gives it: its soname's, and the package's.
major=$(sed -n 's/^project(drux_car_park VERSION \([0-9]*\)\..*/\1/p' "$source/CMakeLists.txt")

cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DDRUX_DEBIAN_PACKAGE=ON -DDRUX_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
version=$(sed -n 's/^project(drux_car_park VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")-1
runtime=libdrux-monitor$major
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib="usr/lib/$multiarch"
deb() { echo "$work/build/${1}_${version}_$(dpkg --print-architecture).deb"; }
for package in "$runtime" libdrux-monitor-dev drux-car-park; do
    [ -f "$(deb "$package")" ] || fail "no package $package: $(ls "$work/build"/*.deb)"
done

# holds PACKAGE FILE...: each file is in that package, and in no other.
holds() {
    package=$1
    shift
    for file in "$@"; do
        for other in "$runtime" libdrux-monitor-dev drux-car-park; do
            if dpkg-deb -c "$(deb "$other")" | awk '{ print $6 }' | grep -qx "\./$file"; then
                [ "$other" = "$package" ] || fail "$file is in $other, not in $package"
            elif [ "$other" = "$package" ]; then
                fail "$package lacks $file"
            fi
        done
    done
}
# Debian's policy for a shared library: the runtime package, named for the soname, holds the
# library alone; the -dev package what a program is built with; the programs one of their own.
holds "$runtime" "$lib/libdrux_monitor.so.$major" "usr/share/doc/$runtime/copyright" \
    "usr/share/doc/$runtime/changelog.Debian.gz"
holds libdrux-monitor-dev usr/include/drux_monitor.h "$lib/libdrux_monitor.so" "$lib/pkgconfig/drux_monitor.pc" \
    "$lib/cmake/drux_monitor/drux_monitorConfig.cmake" usr/share/man/man3/drux_monitor.3.gz \
    usr/share/man/man3/DRUX_Monitor_BilKoererInd.3.gz usr/share/doc/libdrux-monitor-dev/copyright
holds drux-car-park usr/bin/indkoersel usr/bin/udkoersel usr/bin/parkstatus usr/share/man/man1/indkoersel.1.gz \
    usr/share/man/man1/udkoersel.1.gz usr/share/man/man1/parkstatus.1.gz usr/share/doc/drux-car-park/README.md \
    usr/share/doc/drux-car-park/copyright usr/share/doc/drux-car-park/changelog.Debian.gz
# Each depends on what it needs: the library on the C library, the others on the library of
# this very version.
dpkg-deb -f "$(deb "$runtime")" Depends | grep -q "libc6" || fail "$runtime Depends: $(dpkg-deb -f "$(deb "$runtime")" Depends)"
for package in libdrux-monitor-dev drux-car-park; do
    dpkg-deb -f "$(deb "$package")" Depends | grep -qF "$runtime (= $version)" ||
        fail "$package Depends: $(dpkg-deb -f "$(deb "$package")" Depends)"
done
# ldconfig by dpkg's trigger, not by maintainer scripts; the shlibs that programs built
# against the library depend by.
dpkg-deb --ctrl-tarfile "$(deb "$runtime")" | tar -xO ./triggers | grep -qx "activate-noawait ldconfig" ||
    fail "$runtime has no ldconfig trigger"
dpkg-deb --ctrl-tarfile "$(deb "$runtime")" | tar -t | grep -qE 'post(inst|rm)' && fail "$runtime has maintainer scripts"
dpkg-deb --ctrl-tarfile "$(deb "$runtime")" | tar -xO ./shlibs | grep -qx "libdrux_monitor $major $runtime (>= ${version%-*})" ||
    fail "$runtime's shlibs"
# Installed where the loader looks anyway, the programs carry no search path of their own, and
# programs and library are stripped.
dpkg-deb -x "$(deb drux-car-park)" "$work/extracted"
dpkg-deb -x "$(deb "$runtime")" "$work/extracted"
if readelf -d "$work/extracted/usr/bin/indkoersel" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the packaged programs carry an RPATH"
fi
for file in usr/bin/indkoersel usr/bin/parkstatus "$lib/libdrux_monitor.so.$major"; do
    readelf -S "$work/extracted/$file" | grep -q '\.symtab' && fail "$file is not stripped"
done
# What Debian's own checker finds: no error (the warnings left are the README's).
lintian --no-tag-display-limit "$(deb "$runtime")" "$(deb libdrux-monitor-dev)" "$(deb drux-car-park)" \
    >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then
    cat "$work/lintian.log" >&2
    fail "lintian finds errors"
fi
grep -q '^[EW]: ' "$work/lintian.log" && sed 's/^/lintian: /' "$work/lintian.log" | grep -E '^lintian: [EW]: '

# apt would install them here, with what they depend on (a simulation: nothing changes).
apt-get install -s "$(deb "$runtime")" "$(deb libdrux-monitor-dev)" "$(deb drux-car-park)" 2>&1 |
    grep -q "^Inst drux-car-park " || fail "apt-get install -s refuses the packages"

# Installed by dpkg into a fresh root (as root; otherwise unpacked), then built against.
root="$work/root"
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The fresh root has no libc of its own: dpkg is told that the host's will do, and its
    # ldconfig trigger is left for the root that has an ldconfig.
    dpkg --root="$root" --force-script-chrootless --force-depends --no-triggers \
        -i "$(deb "$runtime")" "$(deb libdrux-monitor-dev)" "$(deb drux-car-park)" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -i into a fresh root failed"; }
    for package in "$runtime" libdrux-monitor-dev drux-car-park; do
        dpkg --root="$root" -s "$package" | grep -qx "Status: install ok installed" || fail "$package not installed"
    done
else
    for package in "$runtime" libdrux-monitor-dev drux-car-park; do dpkg-deb -x "$(deb "$package")" "$root"; done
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
    # Removed, their files go; with no maintainer script nor conffile, nothing is left to purge.
    dpkg --root="$root" --force-script-chrootless --force-depends --no-triggers \
        -r drux-car-park libdrux-monitor-dev "$runtime" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
    left=$(find "$root" -path "$root/var" -prune -o -type f -print)
    [ -z "$left" ] || fail "dpkg -r left: $left"
    for package in "$runtime" libdrux-monitor-dev drux-car-park; do
        ! dpkg --root="$root" -s "$package" 2>/dev/null | grep -q "^Status: .* installed" ||
            fail "after dpkg -r: $(dpkg --root="$root" -s "$package" 2>&1 | grep Status)"
    done
fi
echo "package OK"
