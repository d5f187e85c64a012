// A car process whose standard output stops being read while it is inside the monitor: its
// next trace line blocks there, with the monitor mutex held and the count already changed, as
// behind a pager that stopped reading or a stopped consumer. However that process then ends,
// the car waiting beside it must move, and the stalled process itself must end at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

#include "car_park_fixture.h"

namespace drux::test {
namespace {

struct Stall {
    const char* name;
    const char* stalledCall;
    // What the stalled call writes before it changes the count: these lines still fit into
    // its pipe, the next one does not.
    std::vector<std::string> linesThatFit;
    int carsBefore;        // the car park as the stall begins
    int carsWhileStalled;  // and once the stalled call has changed the count
    const char* waitingCall;
    const std::string* waitingLine;
    std::string waiterMoves;  // the line of the waiting car once it moves
    friend std::ostream& operator<<(std::ostream& os, const Stall& c) { return os << c.name; }
};

class StalledHolder : public CarParkTest, public ::testing::WithParamInterface<std::tuple<Stall, Ending>> {};

TEST_P(StalledHolder, EndsAtOnceAndTheWaitingCarMoves) {
    const auto& [stall, ending] = GetParam();
    Process& controller = startFirstDriver();
    Process& waiter = startLaterDriver(1);
    Process& stalled = startLaterDriver(2);
    for (int car = 0; car < stall.carsBefore; ++car) ASSERT_EQ(command(waiter, "in"), "driver: done in");
    waiter.send(std::string(stall.waitingCall) + "\n");
    ASSERT_TRUE(waiter.waitForLine(*stall.waitingLine, patience())) << describe(waiter);

    stallInside(stalled, stall.stalledCall, stall.linesThatFit, controller, stall.carsWhileStalled);
    // While it is stalled, holding the mutex, the waiting car cannot move: the stall is real.
    // The waiter has seen its flag cleared, and waits at the mutex.
    awaitWaiting(waiter, Process::Waiting::forAMutex);
    EXPECT_TRUE(staysQuiet(waiter)) << "the stalled call did not hold the mutex";

    const auto endedAt = Clock::now();
    stalled.signal(ending.signalNumber);
    const auto status = stalled.waitForExit(patience());
    ASSERT_TRUE(status) << "the " << ending.name << " did not end the stalled process";
    if (ending.signalNumber != SIGKILL) {
        EXPECT_TRUE(platform().endedByInterrupt(*status, ending.signalNumber)) << "status " << *status;
    }
    std::cout << ending.name << " ended the stalled process in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - endedAt).count() << " ms\n";

    // The car beside the free space (or beside the car to take out) moves.
    expectLineSoon(waiter, stall.waiterMoves);
    expectLineSoon(waiter, std::string("driver: done ") + stall.waitingCall);
    expectAtRest(state(controller));

    // Nothing torn went into the full pipe: its output ends with the last line that fitted.
    stalled.resumeReading();
    ASSERT_TRUE(stalled.waitForExit(patience()));  // and now what is left in its pipe, to its end
    const std::string tail = stall.linesThatFit.back() + "\n";
    const std::string output = stalled.output();
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << describe(stalled);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StalledHolder,
    ::testing::Combine(::testing::Values(Stall{"ExitBesideAWaitingEntry",
                                               "out",
                                               {"Start paa bil koerer ud"},
                                               10,
                                               9,
                                               "in",
                                               &fullEntryWaits,
                                               "Bil koert ind nu - der er nu 10 biler"},
                                         Stall{"EntryBesideAWaitingExit",
                                               "in",
                                               {"Start paa bil koerer ind",
                                                "Start paa bil koerer ind - Critical section biler= 0 pladser 10"},
                                               0,
                                               1,
                                               "out",
                                               &emptyExitWaits,
                                               "Bil koert ud nu - der er nu 0 biler"}),
                       ::testing::ValuesIn(endingsOfThisBuild({{"Kill9", SIGKILL},
                                                               {"Terminate", SIGTERM},
                                                               {"Interrupt", SIGINT},
                                                               {"HangUp", SIGHUP},
                                                               {"Quit", SIGQUIT}}))),
    [](const auto& row) { return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name; });

}  // namespace
}  // namespace drux::test
