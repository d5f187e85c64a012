# shellcheck shell=sh
# ctest's output, its start and result lines fitted into a width. Sourced by scripts/test.
#
#   drux_fit_ctest_lines WIDTH
#       copies standard input to standard output. A result line longer than WIDTH keeps its
#       name, status and time with fewer of the dots between them; a name too long for that is
#       broken after a '/' or a '.' of its own, the rest of it beneath its start, and the dots,
#       status and time after its last part. A start line too long is broken alike. Every other
#       line (a test's own output, GoogleTest's failures, the summary) is copied as it is.
#
# ctest pads every result line with dots to the longest name of the run, so that one long test
# name makes every line as long: "12/391 Test  #57: NAME ........   Passed    1.23 sec", and a
# table's case names its table, its test and its row. A name has no space in it, so the first
# " ." after the number is where the dots begin; and no name ends in '/' or '.', so a line that
# does goes on beneath.

drux_fit_ctest_lines() {
    awk -v width="$1" '
        function repeat(text, n,    s) {
            s = ""
            while (n-- > 0) s = s text
            return s
        }
        # fit(prefix, name, rest): prints prefix and name, broken after a "/" or "." where the
        # line would be longer than width, each further line indented under the name; then, if
        # rest is not empty, at least three dots and rest, on the last line if they fit there.
        function fit(prefix, name, rest,    line, indent, part, cut, i, tail) {
            indent = repeat(" ", length(prefix))
            line = prefix
            tail = (rest == "") ? 0 : 4 + length(rest)
            while (name != "") {
                # The next part: up to and with the next "/" or "."; the rest of the name, at its end.
                cut = 0
                for (i = 1; i < length(name); i++) {
                    if (substr(name, i, 1) == "/" || substr(name, i, 1) == ".") { cut = i; break }
                }
                part = (cut == 0) ? name : substr(name, 1, cut)
                name = substr(name, length(part) + 1)
                if (line != indent && line != prefix &&
                    length(line) + length(part) + (name == "" ? tail : 0) > width) {
                    print line
                    line = indent
                }
                line = line part
            }
            if (rest != "") {
                if (length(line) + tail > width && line != indent) {
                    print line
                    line = indent
                }
                line = line " " repeat(".", width - length(line) - 1 - length(rest) < 3 ? 3 : \
                    width - length(line) - 1 - length(rest)) rest
            }
            print line
            fflush()
        }
        length($0) > width && match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
            prefix = substr($0, 1, RLENGTH)
            tail = substr($0, RLENGTH + 1)
            if (match(tail, / \.+(   |\*\*\*)/)) {
                rest = substr(tail, RSTART + 1)
                sub(/^\.+/, "", rest)
                fit(prefix, substr(tail, 1, RSTART - 1), rest)
                next
            }
        }
        length($0) > width && match($0, /^ *Start +[0-9]+: [^ ]+$/) {
            match($0, /^ *Start +[0-9]+: /)
            fit(substr($0, 1, RLENGTH), substr($0, RLENGTH + 1), "")
            next
        }
        { print; fflush() }'
}
