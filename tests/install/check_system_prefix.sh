#!/bin/sh
# An install as root into /usr/local, as the README says, and a C program built against it with
# pkg-config alone, started with nothing but the loader's defaults: it starts, because the
# install refreshed the loader's cache; and after the uninstall the cache no longer lists it. In a private mount namespace, with a /usr/local and an
# /etc of its own, so that nothing on the machine changes: the real /etc/ld.so.cache stays.
#   check_system_prefix.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    echo "SKIP: needs root, for a private mount namespace with a /usr/local and an /etc of its own"
    exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-system-prefix.XXXXXX")
# The install of each part writes a manifest of its own, not the user's install_manifest.txt.
components="runtime dev programs"
cleanup() {
    rm -rf "$work"
    for c in $components; do rm -f "$build/install_manifest_$c.txt" "$build/install_folders_$c.txt"; done
}
trap cleanup EXIT
cp -a /etc "$work/etc"

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private sh -eu -c '
    work=$1 build=$2 source=$3
    mount --bind "$work/etc" /etc
    mount -t tmpfs drux-usr-local /usr/local
    for component in $4; do
        cmake --install "$build" --prefix /usr/local --component "$component" >>"$work/install.log"
    done
    grep -q "Refreshing the loader.s cache" "$work/install.log" || { cat "$work/install.log"; exit 1; }
    # pkg-config searches /usr/local by itself; the loader, through its cache.
    cc -std=c99 "$source/tests/install/consumer_c/main.c" $(pkg-config --cflags --libs drux_monitor) -o "$work/consumer"
    env -u LD_LIBRARY_PATH "$work/consumer" </dev/null >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    grep -qx "Bil koert ud nu - der er nu 0 biler" "$work/out" || { cat "$work/out"; exit 1; }
    # Uninstalled, the cache forgets the library again.
    for component in $4; do
        (cd "$build" && cmake -DDRUX_INSTALL_COMPONENT="$component" -P "$3/cmake/uninstall.cmake") >>"$work/install.log"
    done
    if ldconfig -p | grep -q libdrux_monitor; then
        echo "after the uninstall the loader still lists: $(ldconfig -p | grep libdrux_monitor)"
        exit 1
    fi
' sh "$work" "$build" "$source" "$components" || { echo "FAIL: a program built against the install in /usr/local" >&2; exit 1; }
cmp -s /etc/ld.so.cache "$work/etc/ld.so.cache" && { echo "FAIL: the loader's cache was not refreshed" >&2; exit 1; }
echo "system prefix OK"
