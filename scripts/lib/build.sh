# shellcheck shell=sh
# Building from the scripts: one line to say what is being built and where its output goes,
# the output in that log, and the log's end on the terminal when the build fails. Sourced by
# the scripts.
#
#   drux_build LOG WHAT COMMAND...   runs COMMAND with its output appended to LOG

drux_build() {
    log=$1
    what=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    echo "Building $what (log: $log)..." >&2
    if "$@" >>"$log" 2>&1; then
        return 0
    fi
    echo "Building $what failed; the end of its log:" >&2
    tail -n 30 "$log" | sed 's/^/    /' >&2
    echo "The whole log: $log" >&2
    return 1
}
