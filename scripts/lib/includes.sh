# shellcheck shell=sh
# The tree's walls, as a table: which folders the files of each folder may include headers from.
# Sourced by scripts/lint.
#
#   drux_check_includes FILE...   says, on standard error, every include of a header of the tree
#                                 that the table does not allow, and returns 1 when there is one
#
# A row names a folder and the folders whose headers its files may include; a file of a
# subfolder goes by the row of the longest folder that holds it (simulators/win32 by
# simulators), and every file may include the headers of its own folder. A folder under an
# allowed one is allowed with it. An include names a header of the tree when a tracked header
# has that name (an include of "terminal.h" names parkstatus/terminal.h); it is allowed when one
# of the headers it may name lies in an allowed folder, and the build's include folders then
# make it that one (a library's PUBLIC include folders are the folders of its row here).
# Headers of the system and generated ones are no header of the tree.
drux_include_table='
monitor/include    monitor/include
monitor/console    monitor/include
monitor/core       monitor/include monitor/core
monitor/testing    monitor/include monitor/core monitor/testing
monitor/linux      monitor/include monitor/core monitor/testing monitor/linux
monitor/win32      monitor/include monitor/core monitor/testing monitor/win32
simulators         monitor/include simulators
parkstatus         monitor/include parkstatus
bench              monitor/include parkstatus simulators bench
tests              monitor parkstatus simulators tests
'
# Read so: the library's public headers include nothing but each other; the console's text
# stands on them alone; the core on them; the platforms on the core's seam (platform.h) and
# format (block_header.h, mutex_name.h) and on the tests' hooks, which they implement, and never
# on each other; and what lies outside the library (the programs, the board, the benchmark) on
# the public headers alone. Only the tests see everything.

drux_check_includes() {
    headers=$(printf '%s\n' "$@" | grep '\.h$')
    # One line per include of the tree's headers: "FILE NAME".
    for file in "$@"; do
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
            while read -r name; do printf '%s %s\n' "$file" "$name"; done
    done | awk -v table="$drux_include_table" -v headers="$headers" '
        BEGIN {
            rows = split(table, line, "\n")
            for (i = 1; i <= rows; ++i) {
                n = split(line[i], word, " ")
                if (n == 0) continue
                folders[++count] = word[1]
                allowed[word[1]] = line[i]
            }
            total = split(headers, header, "\n")
            for (i = 1; i <= total; ++i) {  # in the order given: sorted by path
                base = header[i]
                sub(/.*\//, "", base)
                named[base] = named[base] " " header[i]
            }
        }
        function folderOf(path) { sub(/\/[^\/]*$/, "", path); return path }
        function under(path, folder) { return path == folder || index(path, folder "/") == 1 }
        function rowOf(file,    i, best) {
            best = ""
            for (i = 1; i <= count; ++i) {
                if (under(file, folders[i]) && length(folders[i]) > length(best)) best = folders[i]
            }
            return best
        }
        {
            file = $1
            name = $2
            sub(/.*\//, "", name)
            if (!(name in named)) next  # not a header of the tree
            row = rowOf(file)
            n = split(named[name], candidate, " ")
            n2 = split(allowed[row], folder, " ")
            ok = 0
            for (i = 1; i <= n && !ok; ++i) {
                if (folderOf(candidate[i]) == folderOf(file)) ok = 1
                for (j = 2; j <= n2 && !ok; ++j) if (under(candidate[i], folder[j])) ok = 1
            }
            if (ok) next
            places = ""
            for (i = 1; i <= n; ++i) places = places (i > 1 ? ", " : "") folderOf(candidate[i])
            if (row == "") {
                printf "%s includes %s (%s): its folder has no row in the include table\n", file, $2, places
            } else {
                printf "%s includes %s (%s), which the files of %s may not include\n", file, $2, places, row
            }
            bad = 1
        }
        END { exit bad }
    ' >&2
}
