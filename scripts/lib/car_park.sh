# shellcheck shell=sh
# Asks this user's car park whether it is in use, as the board sees it: whatever program has the
# library loaded counts, not only the car programs. Sourced by the scripts.
#
#   drux_refuse_if_in_use PARKSTATUS WHAT   returns 1, naming every process of the car park
#                                           (process id, program, state), when it is in use

drux_refuse_if_in_use() {
    board=$("$1" --once) || return 0  # exit status 1: no car park
    echo "$2: this user's car park is in use; end its programs first:" >&2
    echo "$board" | sed -n '/^ *PID /,$p' >&2
    return 1
}
