# shellcheck shell=sh
# Who uses this user's car park, asked before anything is built. Sourced by the scripts.
#
#   drux_car_park_users       prints "PID PROGRAM" for every process that has the library
#                             loaded, whatever its program (a test driver counts too); status
#                             2 when the car park's names cannot be read
#   drux_refuse_if_in_use WHAT
#                             returns 1 when the car park is in use, having said so on standard
#                             error as WHAT, naming each process, and for the demo's its tmux
#                             session and the commands that attach to it and end it
#
# Every process that has the library loaded holds a read lock on the users byte of the car park's
# block, /dev/shm/drux_monitor.<uid>.2.block, for as long as it lives, however it ends. The
# object's name and that byte are constants of monitor/linux/shared_object.h, their one home,
# read from there (drux_object_fact): the scripts run before anything is built, from the source
# tree (drux_source, by default the current folder, where the scripts run). The kernel lists a
# descriptor's locks in /proc/<pid>/fdinfo/<fd>, by the device and inode of the file, so the
# users are found without any program of the build: the board and other observers open the
# block but take no lock. A process in another mount namespace has a /dev/shm of its own,
# another device: it is not counted. The demo marks its tmux windows with the commands that
# attach to it and end it.

# The value of one constant of monitor/linux/shared_object.h ("inline constexpr TYPE NAME =
# VALUE;"), without its quotes; nothing when there is no such line.
drux_object_fact() {
    sed -n "s/^inline constexpr [a-z_:]* $1 = \"*\([^\";]*\)\"*;.*/\1/p" \
        "${drux_source:-.}/monitor/linux/shared_object.h" 2>/dev/null
}

# The block's path and its users byte ("PATH BYTE"); status 2, having said why, when they cannot
# be read.
drux_block_facts() {
    folder=$(drux_object_fact sharedMemoryFolder)
    prefix=$(drux_object_fact objectNamePrefix)
    version=$(drux_object_fact versionedNames)
    kind=$(drux_object_fact blockObjectKind)
    byte=$(drux_object_fact usersByte)
    if [ -z "$folder" ] || [ -z "$prefix" ] || [ -z "$version" ] || [ -z "$kind" ] || [ -z "$byte" ]; then
        echo "scripts/lib/car_park.sh: cannot read the car park's object names from" \
            "${drux_source:-.}/monitor/linux/shared_object.h" >&2
        return 2
    fi
    echo "$folder/$prefix.$(id -u).$version.$kind $byte"
}

# The block's file (PATH) as the kernel's lock lines name it: major:minor (hex) and inode; status
# 1 when there is none.
drux_block_lock_id() {
    block=$1
    [ -e "$block" ] || return 1
    device=$(stat -L -c %d "$block") && inode=$(stat -L -c %i "$block") || return 1
    printf '%02x:%02x:%s\n' $(((device >> 8) & 0xfff)) $(((device & 0xff) | ((device >> 12) & 0xfff00))) "$inode"
}

drux_car_park_users() {
    facts=$(drux_block_facts) || return 2
    byte=${facts##* }
    id=$(drux_block_lock_id "${facts% *}") || return 0
    # Each line: "lock:	1: OFDLCK ADVISORY  READ -1 00:29:2 1 1"; the users byte, read mode: a user.
    grep -rlE "^lock:.* READ +-?[0-9]+ +$id +$byte +$byte\$" /proc/[0-9]*/fdinfo 2>/dev/null |
        sed -n 's|^/proc/\([0-9]*\)/fdinfo/.*|\1|p' | sort -un |
        while read -r pid; do
            program=$(cat "/proc/$pid/comm" 2>/dev/null) && echo "$pid $program"
        done
}

# The parent of a process, from /proc/<pid>/stat (after the program's name, which may hold blanks).
drux_parent_of() {
    sed 's/.*) [A-Za-z] \([0-9]*\) .*/\1/' "/proc/$1/stat" 2>/dev/null
}

# Prints the tmux pane (session, window id, and the demo's end and attach commands, when the
# window is the demo's) that the process runs in, or nothing.
drux_tmux_pane_of() {
    [ -n "$panes" ] || return 0
    pid=$1
    level=0
    while [ -n "$pid" ] && [ "$pid" -gt 1 ] && [ "$level" -lt 8 ]; do
        pane=$(echo "$panes" | awk -F : -v pid="$pid" '$1 == pid { print; exit }')
        if [ -n "$pane" ]; then
            echo "$pane"
            return 0
        fi
        pid=$(drux_parent_of "$pid")
        level=$((level + 1))
    done
}

drux_refuse_if_in_use() {
    if ! users=$(drux_car_park_users); then
        echo "$1: cannot tell whether this user's car park is in use" >&2
        return 1
    fi
    [ -z "$users" ] && return 0
    panes=""
    if command -v tmux >/dev/null 2>&1; then
        # One pane a line, its fields split by ':', which no session name holds (tmux makes a ':'
        # in one '_') and no other field does. Not by a tab: outside a UTF-8 locale tmux prints
        # every control character as '_'. -u: a session's name as it is, in any locale.
        panes=$(tmux -u list-panes -a -F '#{pane_pid}:#{session_name}:#{window_id}:#{@drux_demo_end}:#{@drux_demo_attach}' 2>/dev/null || true)
    fi
    echo "$1: this user's car park is in use; end its processes first:" >&2
    printf '  %7s  %s\n' PID PROGRAM >&2
    demo_lines=""
    others=""
    echo "$users" | {
        while read -r pid program; do
            pane=$(drux_tmux_pane_of "$pid")
            session=$(echo "$pane" | cut -d : -f 2)
            end=$(echo "$pane" | cut -d : -f 4)
            attach=$(echo "$pane" | cut -d : -f 5)
            where=""
            if [ -n "$end" ]; then
                where="  (the demo, in tmux session '$session')"
                case "$demo_lines" in
                *"$end"*) ;;
                *) demo_lines="$demo_lines
The demo: attach with '$attach', end it with '$end'." ;;
                esac
            else
                [ -n "$session" ] && where="  (in tmux session '$session')"
                others="$others $pid"
            fi
            if [ -n "$where" ]; then
                printf '  %7s  %-15s%s\n' "$pid" "$program" "$where"
            else
                printf '  %7s  %s\n' "$pid" "$program"
            fi
        done
        [ -n "$demo_lines" ] && echo "${demo_lines#?}"
        [ -n "$others" ] && echo "Ctrl+C in their terminals ends the others, or: kill$others"
    } >&2
    return 1
}
