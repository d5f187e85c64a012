// Copies of the build in two folders, on Windows: each copy of the DLL is a car park of its own,
// with load gate, start and initialiser of its own, meeting the other only in the monitor mutex's
// name.
#include <algorithm>
#include <cctype>

#include "copies.h"

namespace drux::test {
namespace {

TEST_F(Copies, InTwoFoldersAreTwoCarParks) {
    const std::string x = copyOfTheDriver("x");
    const std::string y = copyOfTheDriver("y");
    Process& firstOfX = startPath(x);
    expectCarParkPrompt(firstOfX);

    // Y's first load has a car park of its own; it meets X only in the mutex's name.
    Process& firstOfY = startPath(y);
    expectNext(firstOfY, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
    expectCarParkPrompt(firstOfY, "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'");
    Process& laterOfY = startPath(y);
    awaitWaiting(laterOfY, Process::Waiting::asleep);
    EXPECT_TRUE(staysQuiet(laterOfY));

    // X's start key starts X's car park, and leaves Y's later load waiting for Y's key: it must
    // not take Y's start over while Y's first load is alive at its prompt.
    firstOfX.send("x\n");
    expectNext(firstOfX, attachLine(0));
    awaitWaiting(laterOfY, Process::Waiting::asleep);
    EXPECT_TRUE(staysQuiet(laterOfY)) << "Y's later load took over Y's start";

    firstOfY.send("y\n");
    expectNext(firstOfY, attachLine(0));
    expectNext(laterOfY, attachLine(1));
    // Y's two loads share one mutex: while the later one holds it, the first one's car waits.
    ASSERT_EQ(command(laterOfY, "hold"), "driver: holding");
    firstOfY.send("in\n");
    expectNext(firstOfY, "Start paa bil koerer ind");
    awaitWaiting(firstOfY, Process::Waiting::forAMutex);
    EXPECT_TRUE(staysQuiet(firstOfY)) << "a car went in while the mutex was held";
    command(laterOfY, "release");
    expectNext(firstOfY, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
    expectLineSoon(firstOfY, "driver: done in");
    // And the two car parks keep their own counts.
    EXPECT_EQ(state(laterOfY)["biler"], 1);
    EXPECT_EQ(state(firstOfX)["biler"], 0);

    // The same file under another spelling of its path (Windows paths ignore case) is the same
    // section, and so the same car park.
    std::string shouted = "Z:" + x;
    std::replace(shouted.begin(), shouted.end(), '/', '\\');
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
    Process& spelledOtherwise = startPath(shouted);
    expectNext(spelledOtherwise, attachLine(1));
    EXPECT_EQ(state(spelledOtherwise)["biler"], 0);
    command(spelledOtherwise, "in");
    EXPECT_EQ(state(firstOfX)["biler"], 1);
}

}  // namespace
}  // namespace drux::test
