// Copies of the build in two folders, on Linux: every copy meets in the user's one car park.
#include "copies.h"

namespace drux::test {
namespace {

TEST_F(Copies, InTwoFoldersAreOneCarPark) {
    const std::string x = copyOfTheDriver("x");
    const std::string y = copyOfTheDriver("y");
    Process& firstOfX = startPath(x);
    expectCarParkPrompt(firstOfX);

    Process& fromY = startPath(y);
    awaitWaiting(fromY, Process::Waiting::asleep);
    EXPECT_TRUE(staysQuiet(fromY)) << "the copy did not wait for the first load's key";
    firstOfX.send("x\n");
    expectNext(firstOfX, attachLine(0));
    expectNext(fromY, attachLine(1));
    command(fromY, "in");
    EXPECT_EQ(state(firstOfX)["biler"], 1);
}

}  // namespace
}  // namespace drux::test
