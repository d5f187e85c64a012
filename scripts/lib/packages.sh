# shellcheck shell=sh
# The Debian packages that each kind of work needs, and installing those this machine lacks.
# Sourced by the scripts; asks for nothing when everything is there already.
#
#   drux_require GROUP...   install what the groups need; without it the command cannot go on
#                           (returns 1 after saying why and what to run as root)
#   drux_want GROUP...      the same for what a command can go on without (always returns 0)
#
# The groups:
#   build      the programs and the library
#   test       the test suite (GoogleTest; dpkg-dev, pkgconf and lintian for the package's tests;
#              spin for the protocol's model; gdb, to hold the board between two of its steps;
#              librsvg2-bin's rsvg-convert, to render the board's timeline)
#   terminal   the demo's panes, and the terminal tests of the suite (tmux)
#   windows    the 32-bit Windows build and Wine to run it (wine32 from the i386 architecture)
#   check      the linters that the test command runs (shellcheck, clang-tidy, clang-format)
#   bench      what the benchmark measures with where it can (Boost's named_mutex, a peer;
#              valgrind, for the instruction counts)
#
# DRUX_PACKAGES_MISSING, when set, names packages to take as missing whatever dpkg says: the
# tests drive the path of a missing package with it, without removing anything.

drux_packages_of() {
    case "$1" in
    build) echo "g++ cmake make" ;;
    test) echo "libgtest-dev dpkg-dev pkgconf lintian spin gdb librsvg2-bin" ;;
    terminal) echo "tmux" ;;
    windows) echo "g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386" ;;
    check) echo "shellcheck clang-tidy clang-format" ;;
    bench) echo "libboost-dev valgrind" ;;
    *) echo "drux_packages_of: no package group '$1'" >&2; return 1 ;;
    esac
}

drux_package_missing() {
    case " ${DRUX_PACKAGES_MISSING:-} " in
    *" $1 "*) return 0 ;;
    esac
    case "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" in
    *"install ok installed"*) return 1 ;;
    *) return 0 ;;
    esac
}

# Prints the missing packages of the groups, on one line.
drux_missing_packages() {
    missing=""
    for group in "$@"; do
        for package in $(drux_packages_of "$group"); do
            if drux_package_missing "$package"; then missing="$missing $package"; fi
        done
    done
    echo "${missing# }"
}

# The command that installs the packages, as root would type it.
drux_install_command() {
    command=""
    case " $* " in
    *":i386 "*) dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 ||
        command="dpkg --add-architecture i386 && " ;;
    esac
    echo "${command}apt-get update && apt-get install -y $*"
}

# The commands of each group, for a machine without dpkg, where no package can be asked for:
# the libraries (GoogleTest, Boost) are looked for when CMake configures the build.
drux_commands_of() {
    case "$1" in
    build) echo "c++ cmake make" ;;
    test) echo "spin pkg-config gdb" ;;
    terminal) echo "tmux" ;;
    windows) echo "i686-w64-mingw32-g++-posix wine" ;;
    check) echo "shellcheck clang-tidy clang-format" ;;
    bench) echo "valgrind" ;;
    *) drux_packages_of "$1" ;;
    esac
}

# Not a Debian or Ubuntu machine: returns 1, naming them, when commands of the groups are missing,
# and never claims that anything was installed.
drux_check_commands() {
    missing=""
    for group in "$@"; do
        for tool in $(drux_commands_of "$group"); do
            command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
        done
    done
    [ -z "$missing" ] && return 0
    echo "Missing:$missing (not a Debian or Ubuntu machine, so nothing was installed: install them" \
        "from its own packages; on Debian they are in: $(for group in "$@"; do drux_packages_of "$group"; done |
            tr '\n' ' ' | sed 's/ $//'))" >&2
    return 1
}

# Installs the missing packages of the groups. Returns 1, having said what is missing, why it
# cannot be installed and what to run as root, when they stay missing.
drux_install() {
    command -v dpkg-query >/dev/null 2>&1 || { drux_check_commands "$@"; return; }
    missing=$(drux_missing_packages "$@")
    [ -z "$missing" ] && return 0
    install=$(drux_install_command "$missing")
    echo "Missing: $missing" >&2
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        as_root="sudo"  # asks for the password at the terminal when it needs one
    else
        if command -v sudo >/dev/null 2>&1; then
            why="you are not root, and sudo needs a password that nobody is here to type"
        else
            why="you are not root, and this machine has no sudo"
        fi
        echo "Cannot install it: $why. As root, run:" >&2
        echo "    $install" >&2
        return 1
    fi
    echo "Installing: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    # The words of the command are split on purpose: it is the list of packages.
    # shellcheck disable=SC2086
    if ! {
        case "$install" in
        dpkg*) $as_root dpkg --add-architecture i386 ;;
        esac &&
            $as_root apt-get update -q >&2 && $as_root apt-get install -y -q $missing >&2
    }; then
        echo "Could not install: $missing (apt-get failed; its messages are above). As root, run:" >&2
        echo "    $install" >&2
        return 1
    fi
}

drux_require() {
    drux_install "$@"
}

drux_want() {
    if ! drux_install "$@"; then
        if command -v dpkg-query >/dev/null 2>&1; then
            echo "Going on without: $(drux_missing_packages "$@")" >&2
        else
            echo "Going on without them." >&2
        fi
    fi
    return 0
}
