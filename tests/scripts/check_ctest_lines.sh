#!/bin/sh
# ctest's lines through the test script's filter, over what ctest really prints: a small
# project of GoogleTest cases that pass, fail and skip, one of a name too long for its dots,
# and script tests that fail, time out and cannot start, one of a name longer than the width,
# run by ctest, its output filtered as scripts/test filters it. Every start and result line
# fits 100 columns with its whole name, status and time, and every other line is as ctest
# printed it.
#   check_ctest_lines.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-ctest-lines.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(lines LANGUAGES CXX)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
add_executable(cases cases.cpp)
target_link_libraries(cases PRIVATE GTest::gtest_main)
gtest_discover_tests(cases)
add_test(NAME script.Fails COMMAND sh -c "echo 'a line of its own output, which is longer than the width that the result lines fit into'; exit 3")
add_test(NAME script.TimesOut COMMAND sleep 30)
add_test(NAME script.CannotStart COMMAND /nonexistent/program)
add_test(NAME script.AFamily/OfTests.WhoseNameAloneIsLongerThanAHundredColumns/SoThatItIsBrokenAtItsSlashes/AndDots
  COMMAND true)
set_tests_properties(script.TimesOut PROPERTIES TIMEOUT 1)
CMAKE
cat >"$work/project/cases.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Cases, Passes) { EXPECT_EQ(1, 1); }
TEST(Cases, Fails) { EXPECT_EQ(1, 2) << "the message of a failed expectation"; }
TEST(Cases, Skips) { GTEST_SKIP() << "a Windows matter"; }
TEST(ACaseOfATableWhoseNameIsLongAndLonger, LeavesNoRoomForItsDotsInAHundredColumnsAtAll) {}
TEST(ACaseOfATableWhoseName, FitsWithAFewDotsBesideIt) {}
CPP
cmake -S "$work/project" -B "$work/build" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "configure"; }
cmake --build "$work/build" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "build"; }
# Tests fail on purpose: ctest's status is not what is checked here.
(cd "$work/build" && ctest -j4 --output-on-failure >"$work/raw" 2>&1) || true
(. "$source/scripts/lib/ctest_lines.sh" && drux_fit_ctest_lines 100 <"$work/raw" >"$work/fitted")

# The run must have had lines to fit, and failures with output of their own.
awk 'length($0) > 100 { n++ } END { exit n < 8 }' "$work/raw" || fail "ctest printed no long lines to fit:
$(cat "$work/raw")"
grep -q 'the message of a failed expectation' "$work/raw" || fail "no GoogleTest failure: $(cat "$work/raw")"

# Every start and result line fits, but the project's own test output (the script's long line).
long=$(grep -v -F 'a line of its own output' "$work/fitted" | awk 'length($0) > 100') || true
[ -z "$long" ] || fail "lines longer than 100 columns:
$long"

# A start or result line that ends in a name's '/' or '.', joined to the line beneath, and each
# result line's dots made one: the raw and the fitted output are then the same, line for line.
normal() {
    awk 'function ours(line) { return line ~ /^ *([0-9]+\/[0-9]+ Test +#|Start +)[0-9]+: / }
         held != "" { sub(/^ +/, ""); $0 = held $0; held = "" }
         ours($0) && /[\/.]$/ { held = $0; next }
         ours($0) && match($0, / \.+(   |\*\*\*)/) {
             $0 = substr($0, 1, RSTART - 1) " ..." substr($0, RSTART + RLENGTH - 3)
         }
         { print }
         END { if (held != "") print held }' "$1"
}
normal "$work/raw" >"$work/raw.normal"
normal "$work/fitted" >"$work/fitted.normal"
diff "$work/raw.normal" "$work/fitted.normal" >"$work/diff" || fail "the fitted output is not ctest's but for its dots:
$(cat "$work/diff")"

# A name too long for its dots, broken after its own '.', the rest of it, the dots, status and
# time beneath; a name longer than the width broken after a '/'; the others on one line each,
# with their dots.
grep -A1 -x ' *[0-9]*/[0-9]* Test *#[0-9]*: ACaseOfATableWhoseNameIsLongAndLonger\.' "$work/fitted" |
    grep -qx ' *LeavesNoRoomForItsDotsInAHundredColumnsAtAll \.\.\.*   Passed *[0-9.]* sec' ||
    fail "the name too long for its dots is not broken at its '.': $(cat "$work/fitted")"
grep -A1 -x ' *[0-9]*/[0-9]* Test *#[0-9]*: script\.AFamily/OfTests\.WhoseNameAloneIsLongerThanAHundredColumns/' \
    "$work/fitted" | grep -qx ' *SoThatItIsBrokenAtItsSlashes/AndDots \.\.\.*   Passed *[0-9.]* sec' ||
    fail "the name longer than the width is not broken at its '/': $(cat "$work/fitted")"
for name in Cases.Passes Cases.Fails Cases.Skips ACaseOfATableWhoseName.FitsWithAFewDotsBesideIt script.Fails \
    script.TimesOut script.CannotStart; do
    grep -q "Test *#[0-9]*: $name \.\.\.*\(   Passed\|\*\*\*\(Failed\|Skipped\|Timeout\|Not Run\)\) *[0-9.]* sec\$" \
        "$work/fitted" || fail "no result line of $name with its status and time: $(cat "$work/fitted")"
done
echo "ctest lines OK"
