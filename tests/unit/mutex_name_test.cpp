// Building the monitor mutex's name.
#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "mutex_name.h"

namespace drux {
namespace {

struct NameCase {
    const char* base;
    bool prefix;
    unsigned long pid;
    std::int32_t number;
    const char* expected;
    friend std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.expected; }
};

class MutexName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MutexName, IsBuiltInItsFixedFormat) {
    const NameCase c = GetParam();
    EXPECT_EQ(buildMutexName(c.base, c.prefix, c.pid, c.number), c.expected);
}

// The pid appears only with the prefix, so the first case passes 0. 4294967295 is the largest
// 32-bit unsigned value, and -7 shows that a negative number keeps its sign.
INSTANTIATE_TEST_SUITE_P(Names, MutexName,
                         ::testing::Values(NameCase{"DRUX", false, 0, 1, "_ZKVMutexMonitor_DRUX_1"},
                                           NameCase{"DRUX", true, 1234, 0, "P1234_ZKVMutexMonitor_DRUX_0"},
                                           NameCase{"DRUX", true, 4294967295UL, 12345678,
                                                    "P4294967295_ZKVMutexMonitor_DRUX_12345678"},
                                           NameCase{"", false, 0, -7, "_ZKVMutexMonitor__-7"}));

TEST(MutexName, DoesNotGroupDigitsWhateverTheGlobalLocale) {
    const std::locale saved = std::locale::global(std::locale("C.UTF-8"));
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '.'; }
        // Groups of three: a stream using this locale would print 1234567 as 1.234.567 and 1000 as
        // 1.000, so either number would reveal grouping.
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale owns the facet and deletes it with the last locale that refers to it, so nothing
    // here does.
    std::locale::global(std::locale(std::locale::classic(), new Grouping));
    EXPECT_EQ(buildMutexName("DRUX", true, 1234567, 1000), "P1234567_ZKVMutexMonitor_DRUX_1000");
    // The global locale is shared by the whole process, so leaving it changed would reach later
    // tests. EXPECT_EQ does not return on a mismatch, so this line still runs.
    std::locale::global(saved);
}

TEST(MutexName, OfTheCarParkFollowsItsCounterWithoutRaisingIt) {
    MonitorBlock block = initialMonitorBlock;
    atomicStore(block.nameCounter, 3);
    EXPECT_EQ(monitorMutexName(block), "_ZKVMutexMonitor_DRUX_3");
    EXPECT_EQ(atomicLoad(block.nameCounter), 3);
}

}  // namespace
}  // namespace drux
