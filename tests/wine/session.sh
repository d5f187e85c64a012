#!/bin/sh
# Starts and stops the Wine session that the Windows run of the suite uses: a prefix of its own
# and a persistent wineserver, with Wine's own services already up. Started here, outside every
# test, so that no test's process group owns them and each program starts in well under a second.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix of the suite}"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them and fetching them needs a network.
export WINEDLLOVERRIDES="mscoree,mshtml="
log="$WINEPREFIX.log"

case "${1:-}" in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX (once, on the first Windows run; its log: $log)"
    fi
    mkdir -p "$WINEPREFIX"
    wineserver -k >/dev/null 2>&1 || true
    # Every descriptor goes to the log: a daemon that kept ctest's pipes would hold it up.
    wineserver -p >>"$log" 2>&1 </dev/null
    keeper="${2:?start needs the bin folder of the Windows build}/keep_session.exe"
    if [ ! -f "$keeper" ]; then
        echo "No Windows build in ${2}: $keeper is missing (cmake --build --preset windows)" >&2
        exit 1
    fi
    setsid wine "$keeper" >>"$log" 2>&1 </dev/null &
    wine wineboot -u >>"$log" 2>&1 </dev/null
    echo "Wine session ready in $WINEPREFIX"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    echo "Wine session ended"
    ;;
*)
    echo "usage: $0 start WINDOWS_BIN_DIR | stop" >&2
    exit 2
    ;;
esac
