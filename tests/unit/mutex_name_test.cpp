// Building the monitor mutex's name, and the counter that makes each created mutex a new one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "monitor_mutex.h"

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

INSTANTIATE_TEST_SUITE_P(
    Names, MutexName,
    ::testing::Values(NameCase{"DRUX", false, 0, 1, "_ZKVMutexMonitor_DRUX_1"},
                      NameCase{"DRUX", true, 1234, 0, "P1234_ZKVMutexMonitor_DRUX_0"},
                      NameCase{"DRUX", true, 4294967295UL, 12345678, "P4294967295_ZKVMutexMonitor_DRUX_12345678"},
                      NameCase{"", false, 0, -7, "_ZKVMutexMonitor__-7"}));

TEST(MutexName, DoesNotGroupDigitsWhateverTheGlobalLocale) {
    const std::locale saved = std::locale::global(std::locale("C.UTF-8"));
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale::global(std::locale(std::locale::classic(), new Grouping));
    EXPECT_EQ(buildMutexName("DRUX", true, 1234567, 1000), "P1234567_ZKVMutexMonitor_DRUX_1000");
    std::locale::global(saved);
}

// Runs against a block of its own, with the real platform mutexes under a base of its own.
class CreateMonitorMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetMonitorBlock(block_);
        monitorBlock = &block_;
    }
    void TearDown() override {
        monitorBlock = nullptr;
        // The mutex objects these tests made are theirs alone: leave nothing behind in /dev/shm.
        const std::string ours = "drux_monitor." + std::to_string(geteuid()) + ".mutex._ZKVMutexMonitor_UNITTEST_";
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(ours, 0) == 0) std::filesystem::remove(entry.path());
        }
    }
    MonitorBlock block_{};
};

TEST_F(CreateMonitorMutexTest, CounterMakesEachCallANewMutex) {
    CreateMonitorMutex("UNITTEST", 1, 1);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_1");
    platform::NamedMutex* firstMutex = monitorMutex;
    CreateMonitorMutex("UNITTEST", 1, 1);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_2");
    EXPECT_NE(monitorMutex, firstMutex);
    EXPECT_EQ(load(block_.nameCounter), 2);
}

TEST_F(CreateMonitorMutexTest, WithoutCounterTheNumberIsZeroAndTheCounterStays) {
    CreateMonitorMutex("UNITTEST", 1, 0);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_0");
    EXPECT_EQ(load(block_.nameCounter), 0);
}

TEST_F(CreateMonitorMutexTest, NameThatDoesNotFitIsACreationFailure) {
    const std::string longBase(190, 'B');  // 190 + 19 fixed characters: over 199
    EXPECT_EXIT(CreateMonitorMutex(longBase.c_str(), 1, 0), ::testing::ExitedWithCode(1),
                "longer than 199 bytes");
}

}  // namespace
}  // namespace drux
