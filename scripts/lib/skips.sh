# shellcheck shell=sh
# The skipped tests of a ctest run, counted by their reason and held against the list of the
# skips that are expected. Sourced by scripts/test.
#
#   drux_skip_summary JUNIT [EXPECTED]
#       prints how many tests were skipped, and a line per reason with its count, from the JUnit
#       file of a run (ctest --output-junit); returns 1 when a skipped test gave no reason. With
#       EXPECTED (tests/expected_skips.txt: lines "NAME: REASON", # comments), every skip that
#       it does not list by its name and that very reason is named, and returns 1 too.
#
# A GoogleTest skip writes "FILE:LINE: Skipped" and then its reason (GTEST_SKIP() << reason); a
# script test writes "SKIP: reason". Anything else that ctest did not run keeps ctest's own
# message (a fixture that failed, say).

drux_skip_summary() {
    [ -f "$1" ] || { echo "No test report in $1" >&2; return 1; }
    expected=${2:-/dev/null}
    [ $# -lt 2 ] || [ -f "$expected" ] || { echo "No list of expected skips in $expected" >&2; return 1; }
    awk -v expectedFile="$expected" '
        function unescape(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "'"'"'", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        BEGIN {
            while ((getline line < expectedFile) > 0) {
                if (line ~ /^[ \t]*(#|$)/) continue
                expected[line] = 1
            }
        }
        total == "" && match($0, /(^|[ \t])tests="[0-9]+"/) {
            total = substr($0, RSTART, RLENGTH)
            gsub(/[^0-9]/, "", total)
        }
        /<testcase / {
            skipped = ($0 ~ /status="notrun"/); reason = ""; message = ""; reasonNext = 0
            name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
            next
        }
        !skipped { next }
        reasonNext {
            reasonNext = 0
            if ($0 !~ /^\[  SKIPPED \]/ && reason == "") reason = $0
        }
        /<skipped message="/ {
            message = $0
            sub(/.*<skipped message="/, "", message)
            sub(/".*/, "", message)
        }
        /: Skipped$/ { reasonNext = 1 }
        /SKIP: / && reason == "" { reason = $0; sub(/.*SKIP: /, "", reason) }
        /<\/testcase>/ {
            if (reason == "" && message != "" && message != "SKIP_REGULAR_EXPRESSION_MATCHED") reason = message
            if (reason == "") { reason = "(no reason given)"; unexplained++ }
            entry = unescape(name) ": " unescape(reason)
            if (!(entry in expected)) unexpected[++unexpectedCount] = entry
            count[unescape(reason)]++
            skips++
            skipped = 0
        }
        END {
            if (skips == 0) { printf "Skipped: none of %d tests\n", total; exit 0 }
            printf "Skipped: %d of %d tests, by reason:\n", skips, total
            for (r in count) printf "%5d  %s\n", count[r], r | "LC_ALL=C sort -k1,1nr -k2"
            close("LC_ALL=C sort -k1,1nr -k2")
            if (unexpectedCount > 0 && expectedFile != "/dev/null") {
                printf "Skipped, and not listed so in %s (install what it names, or mend the test):\n", expectedFile
                for (i = 1; i <= unexpectedCount; i++) printf "    %s\n", unexpected[i]
            }
            exit unexplained > 0 || (unexpectedCount > 0 && expectedFile != "/dev/null")
        }
    ' "$1"
}
