// The board as only the Linux build has it: a reader's going heard at once, objects in /dev/shm,
// descriptor limits, a board held under a debugger, and processes copied by fork.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "board.h"
#include "drux_observer.h"
#include "shared_object.h"

namespace drux::test {
namespace {

// A reader that takes what it wants and goes: the live board ends at once with its own exit
// status, not at its next picture, and not by SIGPIPE. (Windows tells a writer that its pipe's
// reader has gone only when it writes: Board.EndsAtItsNextPictureWhenItsReaderHasGone.)
TEST_F(Board, EndsWithStatusTwoWhenItsReaderHasGone) {
    Process& p = board({}, {"sh", "-c", "{ \"$0\" \"$@\"; echo \"board: $?\" >&2; } | head -1"});
    const auto status = p.waitForExit(patience());
    ASSERT_TRUE(status) << "the board outlived its reader" << describe(p);
    EXPECT_EQ(p.lines(), std::vector<std::string>{noCarPark}) << describe(p);
    EXPECT_EQ(p.errorLines(), std::vector<std::string>{"board: 2"}) << describe(p);
}

// Removing the objects is the way out of a planted object: a live board must follow the name
// to the car park that the next car process starts, not keep showing the one it first found. (A
// Windows car park has no objects to remove while it runs: its block is the DLL's section.)
TEST_F(Board, FollowsTheNameToANewCarParkWhenTheObjectsAreRemoved) {
    Process& old = startFirstDriver();
    Process& watching = board();
    const auto rowOf = [](const Process& p) { return std::to_string(p.pid()) + "  monitor_driver"; };
    const auto showsRow = [&](const std::string& row) {
        return watching.waitForLine([&](const std::string& l) { return l.find(row) != std::string::npos; }, patience());
    };
    ASSERT_TRUE(showsRow(rowOf(old))) << describe(watching);
    for (const std::string what : {"block", "mutex._ZKVMutexMonitor_DRUX_1"}) {
        const std::string path = "/dev/shm" + os::objectName(what);
        ASSERT_EQ(unlink(path.c_str()), 0) << path;
    }
    // The old car process keeps the car park it has; the next one starts another under the name.
    Process& next = startFirstDriver();
    ASSERT_TRUE(showsRow(rowOf(next))) << describe(watching);
    EXPECT_TRUE(old.running());
}

// Every picture is read through the one descriptor that the board keeps: with room for just
// one beyond the standard streams it goes on showing the car park, picture after picture. (What
// the test runner leaves open is closed first, so that the one is free.) Descriptor limits are
// Linux's; a Windows board keeps one handle, its record's.
TEST_F(Board, NeedsNoDescriptorPerPicture) {
    Process& driver = startFirstDriver();
    Process& watching =
        board({}, {"bash", "-c",
                   "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; "
                   "ulimit -n 4 && exec \"$0\""});
    expectLineSoon(watching, "DRUX car park  [..........]  biler 0 / pladser 10");
    for (const std::string cells : {"[#.........]  biler 1", "[##........]  biler 2", "[###.......]  biler 3"}) {
        command(driver, "in");
        expectLineSoon(watching, "DRUX car park  " + cells + " / pladser 10");
    }
    EXPECT_TRUE(watching.errorLines().empty()) << describe(watching);
}

// A stop lands in the car park that the board looked at, or in none. The board is held between
// its look and its stop, under a debugger, while that car park ends and a new one starts in the
// same memory: the new one must not be stopped, and the board says that it stopped nothing. (No
// debugger holds a Windows board here.)
TEST_F(Board, AStopLandsOnlyInTheCarParkItLookedAt) {
    Process& first = startFirstDriver();
    Process& stopper = start(
        "parkstatus", {.arguments = {"--stop"},
                       // A debugger's process is not to be checked for leaks (LeakSanitizer cannot run under one).
                       .environment = {"ASAN_OPTIONS=detect_leaks=0"},
                       .prefix = {"gdb", "-nx", "-batch", "-ex", "break drux::observer::requestStop", "-ex", "run",
                                  "-ex", "echo board: between its look and its stop\\n", "-ex", "shell read line",
                                  "-ex", "continue", "--args"}});
    ASSERT_TRUE(stopper.waitForLine("board: between its look and its stop", patience()))
        << "the board did not come to its stop (is gdb installed? apt-get install gdb)" << describe(stopper);

    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));
    Process& next = startFirstDriver();  // load number 0: a new car park
    stopper.send("\n");
    ASSERT_TRUE(stopper.waitForExit(patience())) << describe(stopper);
    EXPECT_TRUE(stopper.waitForLine(
        "No stop requested: the car park looked at has ended since (a car park started after it is another; "
        "parkstatus --stop again stops that one).",
        patience()))
        << describe(stopper);
    // The board's own exit status, as the debugger tells it: 1, no car park stopped.
    const auto ended = stopper.waitForLine(
        [](const std::string& line) { return line.rfind("[Inferior 1 (process ", 0) == 0; }, patience());
    ASSERT_TRUE(ended) << describe(stopper);
    EXPECT_NE(ended->find(" exited with code 01]"), std::string::npos) << *ended;
    EXPECT_EQ(state(next).at("stopRequested"), 0);
}

// A car process that copies itself (fork, without exec) makes two car processes, each on the board
// under its own id. When the parent dies, its line goes at the next picture, however it died; the
// copy's stays, and the copy drives on. (The copy shares the parent's descriptors: it must hold the
// car park through descriptors of its own, or it would keep the parent shown and itself hidden.)
// A Windows process is never copied.
TEST_F(Board, AForkedCopyIsACarProcessOfItsOwnAndOutlivesItsParentAlone) {
    Process& first = startFirstDriver();
    command(first, "in");
    Process& forker = start("forked_copy");
    expectNext(forker, attachLine(1));
    long parent = 0, copy = 0;
    for (int i = 0; i < 2; ++i) {
        const auto line = forker.nextLine(patience());
        ASSERT_TRUE(line) << describe(forker);
        (line->rfind("parent: ", 0) == 0 ? parent : copy) = std::stol(line->substr(line->find(' ') + 1));
    }
    ASSERT_EQ(parent, forker.pid()) << describe(forker);
    ASSERT_GT(copy, 0) << describe(forker);
    const auto listed = [](const std::string& snapshot, long pid) {
        return snapshot.find("{\"pid\":" + std::to_string(pid) + ",") != std::string::npos;
    };
    std::string snapshot = json();
    EXPECT_TRUE(listed(snapshot, parent)) << snapshot;
    EXPECT_TRUE(listed(snapshot, copy)) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carProcesses"), 3) << snapshot;

    // Killed, and not yet reaped: its descriptors are closed (its group, the copy among it, is
    // ended only when the test reaps it).
    forker.signal(SIGKILL);
    const auto deadline = Clock::now() + patience();
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(parent) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t end = text.rfind(')');
        if (end != std::string::npos && text.compare(end + 1, 3, " Z ") == 0) break;
        ASSERT_LT(Clock::now(), deadline) << "the parent did not end: " << text;
        std::this_thread::sleep_for(5ms);
    }
    forker.send("out\n");
    ASSERT_TRUE(forker.waitForLine("copy: done", patience())) << describe(forker);
    snapshot = json();
    EXPECT_FALSE(listed(snapshot, parent)) << "the dead parent is still shown: " << snapshot;
    EXPECT_TRUE(listed(snapshot, copy)) << "the copy is not shown: " << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carProcesses"), 2) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "biler"), 0) << snapshot;
}

}  // namespace
}  // namespace drux::test
