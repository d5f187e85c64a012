// Car parks and monitor mutexes of another build of the library, of another layout: never
// joined, never changed. (A Windows car park is one DLL file's: two layouts are two car parks;
// and a Windows mutex is a kernel object, with no layout.)
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "other_car_park.h"

namespace drux::test {
namespace {

class OtherLayouts : public OtherCarPark, public ::testing::WithParamInterface<OtherLayout> {};

TEST_P(OtherLayouts, AreNotJoined) {
    const OtherLayout& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(plant(c));
    const std::string& content = content_;

    Process& load = start("monitor_driver");
    const auto status = load.waitForExit(patience());
    ASSERT_TRUE(status) << describe(load);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(load);
    EXPECT_TRUE(load.lines(threadNotification).empty()) << describe(load);
    const std::string said = "drux_monitor: the car park running now was started by another build of the library (" +
                             c.theirs + "; this build's is " + std::to_string(sharedLayoutVersion) +
                             "): end that car park's programs";
    const auto errors = load.errorLines();
    ASSERT_FALSE(errors.empty()) << describe(load);
    EXPECT_EQ(errors.front().rfind(said, 0), 0U) << describe(load);

    // The board says the same, and has no car park of this build to show.
    Process& board = start("parkstatus", {.arguments = {"--once"}});
    const auto boardStatus = board.waitForExit(patience());
    ASSERT_TRUE(boardStatus && WIFEXITED(*boardStatus) && WEXITSTATUS(*boardStatus) == 1) << describe(board);
    EXPECT_NE(board.output().find("The car park running now was started by another build of the library (" + c.theirs +
                                  "; this build's is " + std::to_string(sharedLayoutVersion) +
                                  "): end that car park's programs"),
              std::string::npos)
        << describe(board);

    std::string now(content.size() + 1, '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size())) << "its size changed";
    now.resize(content.size());
    EXPECT_EQ(now, content) << "a byte of the other car park changed";
    struct stat after {};
    ASSERT_EQ(fstat(users_, &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << "its mode changed";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OtherLayouts,
    ::testing::Values(OtherLayout{"FromBeforeVersions", 0, 0, 0, "one from before layout versions"},
                      OtherLayout{"ALaterOne", sharedLayoutVersion + 1, processSlotCount, historySeconds,
                                  "layout version " + std::to_string(sharedLayoutVersion + 1)},
                      // Left read-only by a umask: not put right, as it is not joined (the
                      // case where the load must change the mode to open it at all, and puts
                      // it back, runs as another user than root, in the other users' tests).
                      OtherLayout{"ALaterOneThatAUmaskLeftReadOnly", sharedLayoutVersion + 1, processSlotCount,
                                  historySeconds, "layout version " + std::to_string(sharedLayoutVersion + 1), 0400},
                      OtherLayout{
                          "SameVersionOtherRecords", sharedLayoutVersion, processSlotCount / 2, historySeconds,
                          "layout version " + std::to_string(sharedLayoutVersion) + ", with records of another size"}),
    caseName);

// A refused load says why only once it has given up the block's gate: one whose standard error
// takes no line (a full pipe that nobody reads) holds back no other load, which is refused in
// turn, at once.
TEST_F(OtherCarPark, ARefusalThatCannotBeWrittenHoldsNoOtherLoadBack) {
    ASSERT_NO_FATAL_FAILURE(plant({"ALaterOne", sharedLayoutVersion + 1, processSlotCount, historySeconds, ""}));
    Process& stuck = start("monitor_driver", {.blockedErrors = true});
    awaitWaiting(stuck, Process::Waiting::toWrite);

    Process& next = start("monitor_driver");
    const auto status = next.waitForExit(patience());
    ASSERT_TRUE(status) << "the next load waits at the gate" << describe(next);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(next);
    EXPECT_TRUE(next.waitForErrorLine(
        [](const std::string& line) {
            return line.find("started by another build of the library") != std::string::npos;
        },
        patience()))
        << describe(next);
    EXPECT_TRUE(stuck.running()) << "the first one was not held by its standard error" << describe(stuck);
}

// A monitor mutex that a live process of another build has open: its version or the size of its
// pthread mutex (a 32-bit and a 64-bit build of one version differ in it) is not this build's.
// The first load does not take it as its own, changes nothing of it, and says so.
struct OtherMutex {
    const char* name;
    std::int32_t layoutVersion, mutexSize;
    friend std::ostream& operator<<(std::ostream& os, const OtherMutex& c) { return os << c.name; }
};

class MutexesOfAnotherBuild : public OtherCarPark, public ::testing::WithParamInterface<OtherMutex> {};

TEST_P(MutexesOfAnotherBuild, AreNotTakenOver) {
    const OtherMutex& c = GetParam();
    std::string planted(4096, '\x5A');
    const std::int32_t header[2] = {c.layoutVersion, c.mutexSize};
    std::memcpy(planted.data(), header, sizeof header);
    ASSERT_NO_FATAL_FAILURE(plantInUse("mutex._ZKVMutexMonitor_DRUX_1", std::move(planted)));
    const std::string& content = content_;

    Process& load = start("monitor_driver");
    const auto status = load.waitForExit(patience());
    ASSERT_TRUE(status) << describe(load);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(load);
    const auto lines = load.lines(threadNotification);
    ASSERT_GE(lines.size(), 2U) << describe(load);
    EXPECT_EQ(lines[1], "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'");
    bool said = false;
    for (const auto& line : load.errorLines()) {
        said = said || line.find("a process of another build of the library has it open") != std::string::npos;
    }
    EXPECT_TRUE(said) << describe(load);
    std::string now(content.size() + 1, '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size())) << "its size changed";
    now.resize(content.size());
    EXPECT_EQ(now, content) << "a byte of the other build's mutex changed";
}

INSTANTIATE_TEST_SUITE_P(Mutexes, MutexesOfAnotherBuild,
                         ::testing::Values(OtherMutex{"ALaterVersion", sharedLayoutVersion + 1,
                                                      static_cast<std::int32_t>(sizeof(pthread_mutex_t))},
                                           OtherMutex{"AMutexOfAnotherSize", sharedLayoutVersion,
                                                      static_cast<std::int32_t>(sizeof(pthread_mutex_t)) - 16}),
                         caseName);

}  // namespace
}  // namespace drux::test
