// Too little shared memory, or none that a file may take, for a car park.
#include <sys/wait.h>
#include <unistd.h>

#include "block_layout.h"
#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

// /dev/shm is shared by every user, so another may have filled it; a file size limit may
// forbid any growth. Running short is then a plain error, never a crash. Each case runs in a
// private mount namespace with a tmpfs of its own on /dev/shm, so it meets no other car park.
struct Shortage {
    const char* name;
    int freePagesBeyondTheBlock;     // room left in /dev/shm once the block has its pages; -1: not even that
    bool noFileGrowth;               // ulimit -f 0
    std::vector<std::string> lines;  // the program's whole standard output
    const char* reason;              // what its standard error says
    friend std::ostream& operator<<(std::ostream& os, const Shortage& c) { return os << c.name; }
};

class SharedMemoryShortage : public CarParkTest, public ::testing::WithParamInterface<Shortage> {};

TEST_P(SharedMemoryShortage, EndsTheFirstLoadWithAMessageAndStatusOne) {
    if (geteuid() != 0) GTEST_SKIP() << "a private /dev/shm needs root";
    const Shortage& c = GetParam();
    const long page = sysconf(_SC_PAGESIZE);
    const long blockPages = static_cast<long>((static_cast<long>(os::blockObjectSize) + page - 1) / page);
    // A one-page filler, so that the tmpfs is never of size 0 (which would mean no limit).
    const long pages = 1 + blockPages + c.freePagesBeyondTheBlock;
    const std::string script = "mount -t tmpfs drux-test /dev/shm -o size=" + std::to_string(pages * page) +
                               " && head -c " + std::to_string(page) + " /dev/zero >/dev/shm/filler" +
                               (c.noFileGrowth ? " && ulimit -f 0" : "") + " && exec \"$0\"";
    Process& first = start("monitor_driver", {.prefix = {"unshare", "--mount", "sh", "-c", script}});
    const auto status = first.waitForExit(patience());
    ASSERT_TRUE(status) << describe(first);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status << describe(first);
    EXPECT_EQ(first.lines(threadNotification), c.lines) << describe(first);
    bool said = false;
    for (const auto& line : first.errorLines()) said = said || line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << "no '" << c.reason << "' on standard error" << describe(first);
}

INSTANTIATE_TEST_SUITE_P(Shortages, SharedMemoryShortage,
                         ::testing::Values(Shortage{"NoRoomForTheCarPark", -1, false, {}, "No space left on device"},
                                           Shortage{"RoomForTheCarParkButNotItsMutex",
                                                    0,
                                                    false,
                                                    {"CreateMutex '_ZKVMutexMonitor_DRUX_1'",
                                                     "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'"},
                                                    "No space left on device"},
                                           Shortage{"FileSizeLimitZero", 100, true, {}, "file size limit"}),
                         caseName);

}  // namespace
}  // namespace drux::test
