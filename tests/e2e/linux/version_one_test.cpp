// The car park of version 1.0.0, under the names that it gave its objects. (A Windows car park is
// one DLL file's: two versions are two car parks.)
#include <unistd.h>

#include "other_car_park.h"

namespace drux::test {
namespace {

// A 1.0.0 car park, which had no layout version to look at, under the names it gave its objects:
// a load of this build never meets it, starts a car park of its own, and leaves it as it was.
TEST_F(OtherCarPark, OneOfVersionOneUnderItsOwnNamesIsNeverMet) {
    MonitorBlock running = initialMonitorBlock;
    running.initialising = 0;
    running.attachCount = 3;
    running.biler = 4;
    std::string content(4096, '\0');
    std::memcpy(content.data(), &running, sizeof running);
    ASSERT_NO_FATAL_FAILURE(plantAt("/dev/shm/drux_monitor." + std::to_string(geteuid()) + ".block", content));

    Process& load = start("monitor_driver");
    expectCarParkPrompt(load);  // the first load of a car park of its own
    load.send("x\n");
    expectNext(load, attachLine(0));
    EXPECT_EQ(state(load).at("biler"), 0);
    std::string now(content.size(), '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(now, content) << "a byte of the 1.0.0 car park changed";
}

}  // namespace
}  // namespace drux::test
