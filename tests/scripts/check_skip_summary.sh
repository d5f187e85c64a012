#!/bin/sh
# The test script's count of skipped tests by reason, over what ctest really writes: a small
# project of GoogleTest cases and script tests that skip, pass and fail, run by ctest into a
# JUnit file, then summed up as scripts/test sums up the suite.
#   check_skip_summary.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/drux-skips.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips LANGUAGES CXX)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
add_executable(cases cases.cpp)
target_link_libraries(cases PRIVATE GTest::gtest_main)
gtest_discover_tests(cases)
add_test(NAME script.NoTool COMMAND sh -c "echo 'SKIP: no tmux'")
add_test(NAME script.Runs COMMAND sh -c "echo ok")
set_tests_properties(script.NoTool script.Runs PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: ")
CMAKE
cat >"$work/project/cases.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Cases, WindowsOnlyOne) { GTEST_SKIP() << "a Windows matter"; }
TEST(Cases, WindowsOnlyTwo) { GTEST_SKIP() << "a Windows matter"; }
TEST(Cases, NeedsRoot) { GTEST_SKIP() << "needs root & a user <nobody>, \"really\""; }
TEST(Cases, SaysNothing) { GTEST_SKIP(); }
TEST(Cases, Passes) { EXPECT_EQ(1, 1); }
TEST(Cases, Fails) { EXPECT_EQ(1, 2); }
CPP
cmake -S "$work/project" -B "$work/build" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "configure"; }
cmake --build "$work/build" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "build"; }
# One case fails on purpose: ctest's status is not what is checked here.
(cd "$work/build" && ctest --output-junit "$work/junit.xml" >"$work/log" 2>&1) || true

status=0
summary=$(. "$source/scripts/lib/skips.sh" && drux_skip_summary "$work/junit.xml") || status=$?
expected='Skipped: 5 of 8 tests, by reason:
    2  a Windows matter
    1  (no reason given)
    1  needs root & a user <nobody>, "really"
    1  no tmux'
[ "$summary" = "$expected" ] || fail "the summary:
$summary
expected:
$expected"
[ "$status" -eq 1 ] || fail "a skip without a reason gave status $status, not 1"

# Held against a list of the expected skips: one listed by its name and reason passes, one of
# another reason, and those not listed, are named, and fail the run.
cat >"$work/expected" <<'LIST'
# A comment, and a blank line, are no entries.

Cases.WindowsOnlyOne: a Windows matter
Cases.WindowsOnlyTwo: another matter
Cases.NeedsRoot: needs root & a user <nobody>, "really"
LIST
status=0
summary=$(. "$source/scripts/lib/skips.sh" && drux_skip_summary "$work/junit.xml" "$work/expected") || status=$?
[ "$status" -eq 1 ] || fail "skips not listed gave status $status, not 1"
unlisted=$(echo "$summary" | sed -n '/^Skipped, and not listed/,$p' | sed -n 's/^    //p' | LC_ALL=C sort)
expected_unlisted='Cases.SaysNothing: (no reason given)
Cases.WindowsOnlyTwo: a Windows matter
script.NoTool: no tmux'
[ "$unlisted" = "$expected_unlisted" ] || fail "the skips not listed:
$summary
expected, after the counts:
$expected_unlisted"
echo "$summary" | grep -qxF "Skipped, and not listed so in $work/expected (install what it names, or mend the test):" ||
    fail "no line to say what the skips below are: $summary"

# Every skip listed: status 0.
printf '%s\n' "Cases.WindowsOnlyOne: a Windows matter" "Cases.WindowsOnlyTwo: a Windows matter" \
    'Cases.NeedsRoot: needs root & a user <nobody>, "really"' "script.NoTool: no tmux" >"$work/all"
cat >"$work/project/cases.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Cases, WindowsOnlyOne) { GTEST_SKIP() << "a Windows matter"; }
TEST(Cases, WindowsOnlyTwo) { GTEST_SKIP() << "a Windows matter"; }
TEST(Cases, NeedsRoot) { GTEST_SKIP() << "needs root & a user <nobody>, \"really\""; }
TEST(Cases, Passes) { EXPECT_EQ(1, 1); }
CPP
cmake --build "$work/build" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "build"; }
(cd "$work/build" && ctest --output-junit "$work/junit.xml" >"$work/log" 2>&1) || { cat "$work/log" >&2; fail "ctest"; }
status=0
summary=$(. "$source/scripts/lib/skips.sh" && drux_skip_summary "$work/junit.xml" "$work/all") || status=$?
[ "$status" -eq 0 ] || fail "every skip listed, yet status $status: $summary"
echo "skip summary OK"
