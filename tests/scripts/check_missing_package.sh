#!/bin/sh
# A package reported missing, as a user who cannot install it: the scripts say what is missing,
# why it cannot be installed and the exact command for root, and go on where the package is
# optional. Nothing is removed from the machine: DRUX_PACKAGES_MISSING reports the package
# missing, and the user is nobody (when this runs as root) with a PATH of its own.
#   check_missing_package.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$source/scripts/lib/packages.sh" "$work/"
# The scripts alone, with nothing to build: a script that went on to build would fail.
mkdir "$work/tree"
cp -R "$source/scripts" "$work/tree/"
# and the header whose constants name the car park's objects, which they read (car_park.sh).
mkdir -p "$work/tree/monitor/linux"
cp "$source/monitor/linux/shared_object.h" "$work/tree/monitor/linux/"
chmod -R a+rX "$work/tree"
failures=0

# A PATH with just what the package functions use (and scripts/test before its first build),
# and sudo only where a case puts one.
mkdir "$work/bin" "$work/bin-sudo" "$work/bin-not-debian"
for tool in sh dpkg-query dpkg id grep tr sed dirname cat stat sort awk cut mkdir nproc; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
    ln -s "$(command -v "$tool")" "$work/bin-sudo/$tool"
    case "$tool" in
    dpkg*) ;;
    *) ln -s "$(command -v "$tool")" "$work/bin-not-debian/$tool" ;;
    esac
done
# Without dpkg, as on a machine that is not Debian's: the build tools there, tmux not.
for tool in cmake make c++; do ln -s "$(command -v "$tool")" "$work/bin-not-debian/$tool"; done
# A sudo that needs a password: without a terminal, "sudo -n" fails as the real one does.
printf '#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n' >"$work/bin-sudo/sudo"
chmod 755 "$work/bin-sudo/sudo"

as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

# check NAME PATH_DIR CALL EXPECTED_STATUS EXPECTED_LINES...
check() {
    name=$1 path=$2 call=$3 expected_status=$4
    shift 4
    status=0
    as_user env -i PATH="$work/$path" HOME=/ DRUX_PACKAGES_MISSING="${missing:-tmux libgtest-dev}" \
        sh -c ". '$work/packages.sh'; $call" </dev/null >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne "$expected_status" ]; then
        echo "FAIL $name: exit status $status, expected $expected_status" >&2
        sed 's/^/    /' "$work/out" >&2
        failures=$((failures + 1))
        return
    fi
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$work/out"; then
            echo "FAIL $name: no line '$line' in:" >&2
            sed 's/^/    /' "$work/out" >&2
            failures=$((failures + 1))
            return
        fi
    done
    echo "ok   $name"
}

check "optional package, no sudo: says why, goes on" bin 'drux_want terminal; echo "went on"' 0 \
    "Missing: tmux" \
    "Cannot install it: you are not root, and this machine has no sudo. As root, run:" \
    "    apt-get update && apt-get install -y tmux" \
    "Going on without: tmux" \
    "went on"
check "required package, no sudo: says why, stops" bin 'drux_require build test && echo "went on"' 1 \
    "Missing: libgtest-dev" \
    "Cannot install it: you are not root, and this machine has no sudo. As root, run:" \
    "    apt-get update && apt-get install -y libgtest-dev"
check "sudo that needs a password, no terminal: says why" bin-sudo 'drux_want terminal' 0 \
    "Missing: tmux" \
    "Cannot install it: you are not root, and sudo needs a password that nobody is here to type. As root, run:" \
    "    apt-get update && apt-get install -y tmux" \
    "Going on without: tmux"
check "nothing missing: says nothing" bin 'drux_require build; echo "went on"' 0 "went on"
if [ "$(wc -l <"$work/out")" -ne 1 ]; then
    echo "FAIL nothing missing: it printed more than its caller:" >&2
    sed 's/^/    /' "$work/out" >&2
    failures=$((failures + 1))
fi

# Not a Debian machine: nothing can be installed, and a missing command fails a requirement,
# named with the package that Debian has it in; what is there passes.
check "not Debian, a command missing: says which, stops" bin-not-debian 'drux_require build terminal && echo "went on"' 1 \
    "Missing: tmux (not a Debian or Ubuntu machine, so nothing was installed: install them from its own packages; on Debian they are in: g++ cmake make tmux)"
check "not Debian, optional command missing: goes on" bin-not-debian 'drux_want terminal; echo "went on"' 0 "went on"
check "not Debian, the commands there: says nothing" bin-not-debian 'drux_require build; echo "went on"' 0 "went on"

# The Windows build's packages missing: scripts/test says which, how to install them, and what
# runs without them, and stops before it builds anything.
# shellcheck source=scripts/lib/packages.sh
install_wine32=$(. "$source/scripts/lib/packages.sh" && drux_install_command wine32:i386)
missing="wine32:i386" check "Windows packages missing: says what runs without them" bin "'$work/tree/scripts/test'" 1 \
    "Missing: wine32:i386" \
    "Cannot install it: you are not root, and this machine has no sudo. As root, run:" \
    "    $install_wine32" \
    "scripts/test --linux runs everything else, without the Windows build."
if [ -e "$work/tree/build" ]; then
    echo "FAIL Windows packages missing: scripts/test went on to build" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "missing packages OK"
