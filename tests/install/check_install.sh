#!/bin/sh
# Installs the build into a prefix of its own and checks what a user of the install gets: the
# files in their places, programs that find the installed library, man pages, a CMake package
# and a pkg-config file that other projects build against, and an uninstall that takes it all
# away again, the folders the install made included, and says what it could not find.
#   check_install.sh BUILD_DIR SOURCE_DIR
#
# The install is of each of the project's three parts (runtime, dev, programs) in turn, each of
# which writes a manifest of its own (install_manifest_runtime.txt, ...): the user's
# install_manifest.txt, which the uninstall target reads, is never touched.
set -eu
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-install.XXXXXX")
components="runtime dev programs"
cleanup() {
    rm -rf "$work"
    for c in $components; do rm -f "$build/install_manifest_$c.txt" "$build/install_folders_$c.txt"; done
}
trap cleanup EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }
# The library's major number, as the project gives it: what a project that uses it asks for.
major=$(sed -n 's/^project(drux_car_park VERSION \([0-9]*\)\..*/\1/p' "$source/CMakeLists.txt")

# What the user's own install left in the build folder, to compare at the end.
users_install() {
    for file in install_manifest.txt install_folders.txt; do
        if [ -f "$build/$file" ]; then cksum <"$build/$file"; else echo "no $file"; fi
    done
}
before=$(users_install)
install() {
    for component in $components; do cmake --install "$build" --prefix "$1" --component "$component" >/dev/null; done
}
# The parts in the opposite order: the first one's install noted the folders that all made.
uninstall() {
    for component in programs dev runtime; do
        (cd "$build" && cmake -DDRUX_INSTALL_COMPONENT="$component" -P "$source/cmake/uninstall.cmake") || return 1
    done
}

# Folders that were there before the install, one of them with a file of another package.
mkdir -p "$prefix/bin" "$prefix/share/man/man1"
echo ".TH OTHER 1" >"$prefix/share/man/man1/other.1"
install "$prefix"
libdir=lib
[ -d "$prefix/lib64" ] && libdir=lib64
for f in bin/indkoersel bin/udkoersel bin/parkstatus include/drux_monitor.h \
         "$libdir/libdrux_monitor.so" share/man/man1/indkoersel.1 share/man/man1/udkoersel.1 \
         share/man/man1/parkstatus.1 share/man/man3/drux_monitor.3 share/man/man3/DRUX_Monitor_StopMonitor.3 \
         "$libdir/cmake/drux_monitor/drux_monitorConfig.cmake" "$libdir/pkgconfig/drux_monitor.pc" \
         share/doc/drux-car-park/README.md share/doc/drux-car-park/LICENSE share/doc/drux-car-park/CHANGELOG.md; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done

# The installed programs find the installed library, not the build's.
for program in indkoersel udkoersel; do
    # "name => path" for a library found by a search, "path" for one named by its path.
    found=$(ldd "$prefix/bin/$program" | awk '/libdrux_monitor/ { print ($2 == "=>") ? $3 : $1 }')
    case "$found" in
    "$prefix/bin/../$libdir/"*) ;;
    *) fail "$program finds its library at '$found'" ;;
    esac
done

# Each man page is well-formed enough for man to render it.
for page in man1/indkoersel.1 man1/udkoersel.1 man1/parkstatus.1 man3/drux_monitor.3; do
    if command -v man >/dev/null 2>&1; then
        man -l "$prefix/share/man/$page" 2>&1 | grep -q "NAME" || fail "man page $page does not render"
    fi
done
# Each page's footer carries the version that the programs report, and that version's date in
# the changelog.
version=$("$prefix/bin/indkoersel" --version | awk '{ print $NF }')
released=$(sed -n "s/^## $version (\(.*\))\$/\1/p" "$prefix/share/doc/drux-car-park/CHANGELOG.md")
[ -n "$released" ] || fail "CHANGELOG.md has no entry for version '$version'"
for page in man1/indkoersel.1 man1/udkoersel.1 man1/parkstatus.1 man3/drux_monitor.3; do
    heading=$(sed -n 1p "$prefix/share/man/$page")
    case "$heading" in
    ".TH "*" \"$released\" \"drux-car-park $version\" "*) ;;
    *) fail "man page $page: '$heading' (expected the date $released and the version $version)" ;;
    esac
done
# The section 3 page of each operation leads to the library's page.
for operation in DRUX_Monitor_BilKoererInd DRUX_Monitor_BilKoererUd DRUX_Monitor_StopMonitor; do
    grep -qx ".so man3/drux_monitor.3" "$prefix/share/man/man3/$operation.3" || fail "man3/$operation.3"
done

# Nothing installed looks for libraries relative to the folder it is started from.
sh "$source/tests/build/check_runpaths.sh" "$prefix" >/dev/null || fail "a relative search path in the install"

"$prefix/bin/parkstatus" --help | grep -q -- "--once" || fail "installed parkstatus --help"

# Another project finds the package, builds and runs a car in and out.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DDRUX_EXPECTED_MAJOR="$major" >/dev/null
cmake --build "$work/consumer" >/dev/null
output=$("$work/consumer/consumer" </dev/null)
echo "$output" | grep -qx "Bil koert ind nu - der er nu 1 biler" || fail "consumer output: $output"
echo "$output" | grep -qx "Bil koert ud nu - der er nu 0 biler" || fail "consumer output: $output"

# pkg-config knows the install's prefix, whatever prefix the install was given.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs drux_monitor | sed "s/ *$//")
[ "$flags" = "-I$prefix/include -L$prefix/$libdir -ldrux_monitor" ] || fail "pkg-config: '$flags'"

# A C program built with pkg-config, as the README says: compiled, linked and run (one car in
# and out), found at run time through LD_LIBRARY_PATH, or through the RPATH it was linked with.
expect_one_car() {
    output=$("$@" </dev/null 2>&1) || fail "$*: $output"
    echo "$output" | grep -qx "Bil koert ind nu - der er nu 1 biler" || fail "$*: $output"
    echo "$output" | grep -qx "Bil koert ud nu - der er nu 0 biler" || fail "$*: $output"
}
# The flags are a list of words: split on purpose.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$source/tests/install/consumer_c/main.c" $(pkg-config --cflags --libs drux_monitor) \
    -o "$work/c-consumer"
expect_one_car env LD_LIBRARY_PATH="$(pkg-config --variable=libdir drux_monitor)" "$work/c-consumer"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$source/tests/install/consumer_c/main.c" $(pkg-config --cflags --libs drux_monitor) \
    -Wl,-rpath,"$(pkg-config --variable=libdir drux_monitor)" -o "$work/c-consumer-rpath"
expect_one_car env -u LD_LIBRARY_PATH "$work/c-consumer-rpath"
# Its own lines and the library's traces, in the order of its calls (into a pipe, where stdio
# would hold its lines back if it had not asked for them line by line).
order=$("$work/c-consumer-rpath" </dev/null | grep -xE 'consumer: .*|(Start|Slut) paa bil koerer (ind|ud)|.*reason=PROCESS_DETACH')
expected="consumer: before the cars
Start paa bil koerer ind
Slut paa bil koerer ind
consumer: between the cars
Start paa bil koerer ud
Slut paa bil koerer ud
consumer: after the cars
DLL_Drux_Multiprocess DllMain called - reason=PROCESS_DETACH"
[ "$order" = "$expected" ] || fail "the C program's lines and the traces: $order"

# The uninstall removes every installed file and every folder the install made, and leaves the
# folders that were there before, with what another package put in them.
uninstall >/dev/null
left=$(find "$prefix" | sort)
[ "$left" = "$(printf '%s\n' "$prefix" "$prefix/bin" "$prefix/share" "$prefix/share/man" "$prefix/share/man/man1" \
    "$prefix/share/man/man1/other.1")" ] || fail "uninstall left: $left"
# Run again, it finds nothing to remove and says so.
again=$(uninstall 2>&1) || fail "a second uninstall: $again"
echo "$again" | grep -q "files that .*install_manifest_programs.txt lists were not there" ||
    fail "a second uninstall said: $again"
echo "$again" | grep -qx "  $prefix/bin/indkoersel" || fail "a second uninstall did not name the files: $again"

# Installed into a prefix that did not exist, the uninstall leaves nothing behind.
install "$work/fresh/opt/drux"
uninstall >/dev/null
[ ! -e "$work/fresh" ] || fail "uninstall left: $(find "$work/fresh")"

[ "$(users_install)" = "$before" ] || fail "the user's own install manifest changed"
echo "install OK"
