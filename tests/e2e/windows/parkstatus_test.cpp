// The board as only the Windows build has it: a slot named by its owner's process id.

#include "board.h"

namespace drux::test {
namespace {

// A slot is its owner's while a process of that id runs that was created when its entry says. A
// killed process's id that Windows gives to a later process does not keep its slot shown: staged
// here by a driver whose entry names an earlier process of its own id. Its slot is free to the
// next load, which shows in it. (A Linux slot is held by its owner's lock byte: no process id is
// asked.)
TEST_F(Board, AnEntryWhoseIdWasGivenAgainShowsItsProcessGone) {
    Process& first = startFirstDriver();
    Process& staged = startLaterDriver(1);
    const int stagedId = boardPid(staged);
    ASSERT_EQ(stateOf(json(), stagedId), "atOwnPrompt");
    ASSERT_EQ(command(staged, "reused-id"), "driver: entry names an earlier process of this id");
    std::string snapshot = json();
    EXPECT_EQ(stateOf(snapshot, stagedId), "(not listed)") << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carProcesses"), 1) << snapshot;
    EXPECT_EQ(stateOf(snapshot, boardPid(first)), "atOwnPrompt") << snapshot;

    Process& next = startLaterDriver(2);
    snapshot = json();
    EXPECT_EQ(stateOf(snapshot, boardPid(next)), "atOwnPrompt") << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carProcesses"), 2) << snapshot;
}

}  // namespace
}  // namespace drux::test
