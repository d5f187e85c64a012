# Installs the Debian packages that a command needs and this machine lacks. Sourced by the
# scripts; asks for nothing when everything is there already.

# The packages of each kind of work.
DRUX_BUILD_PACKAGES="g++ cmake make libgtest-dev"
DRUX_DEMO_PACKAGES="tmux"
# The 32-bit Windows build and Wine to run it; wine32 comes from the i386 architecture.
DRUX_WINDOWS_PACKAGES="g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386"

drux_missing_packages() {
    missing=""
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
        esac
    done
    echo "$missing"
}

# Runs a command as root: directly when we are root, else through sudo when there is one.
drux_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        return 1
    fi
}

drux_ensure_packages() {
    command -v dpkg-query >/dev/null 2>&1 || {
        echo "Not a Debian or Ubuntu machine: install by hand the equivalents of: $*" >&2
        return 0
    }
    missing=$(drux_missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    case "$missing" in
    *":i386"*)
        dpkg --print-foreign-architectures | grep -qx i386 ||
            drux_as_root dpkg --add-architecture i386 || {
            echo "Cannot add the i386 architecture; as root run: dpkg --add-architecture i386" >&2
            return 1
        }
        ;;
    esac
    export DEBIAN_FRONTEND=noninteractive
    if ! { drux_as_root apt-get update -q && drux_as_root apt-get install -y -q $missing; }; then
        echo "Could not install:$missing" >&2
        echo "As root run: apt-get update && apt-get install -y$missing" >&2
        return 1
    fi
}
