# shellcheck shell=sh
# The skipped tests of a ctest run, counted by their reason. Sourced by scripts/test.
#
#   drux_skip_summary JUNIT   prints how many tests were skipped, and a line per reason with
#                             its count, from the JUnit file of a run (ctest --output-junit);
#                             returns 1 when a skipped test gave no reason
#
# A GoogleTest skip writes "FILE:LINE: Skipped" and then its reason (GTEST_SKIP() << reason); a
# script test writes "SKIP: reason". Anything else that ctest did not run keeps ctest's own
# message (a fixture that failed, say).

drux_skip_summary() {
    [ -f "$1" ] || { echo "No test report in $1" >&2; return 1; }
    awk '
        function unescape(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "'"'"'", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        total == "" && match($0, /(^|[ \t])tests="[0-9]+"/) {
            total = substr($0, RSTART, RLENGTH)
            gsub(/[^0-9]/, "", total)
        }
        /<testcase / { skipped = ($0 ~ /status="notrun"/); reason = ""; message = ""; reasonNext = 0; next }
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
            count[unescape(reason)]++
            skips++
            skipped = 0
        }
        END {
            if (skips == 0) { printf "Skipped: none of %d tests\n", total; exit 0 }
            printf "Skipped: %d of %d tests, by reason:\n", skips, total
            for (r in count) printf "%5d  %s\n", count[r], r | "LC_ALL=C sort -k1,1nr -k2"
            close("LC_ALL=C sort -k1,1nr -k2")
            exit unexplained > 0
        }
    ' "$1"
}
