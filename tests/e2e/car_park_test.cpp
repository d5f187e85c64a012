// The monitor's operations between processes: the count, the full and empty waits, the flags,
// the stop request and a holder that dies.
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "car_park_fixture.h"

namespace drux::test {
namespace {

class CarPark : public CarParkTest {
protected:
    // One entry that needs no wait, as the driver's console shows it.
    void expectEntry(Process& driver, int carsBefore) {
        driver.send("in\n");
        expectNext(driver, "Start paa bil koerer ind");
        expectNext(driver,
                   "Start paa bil koerer ind - Critical section biler= " + std::to_string(carsBefore) + " pladser 10");
        expectNext(driver, "Bil koert ind nu - der er nu " + std::to_string(carsBefore + 1) + " biler");
        if (carsBefore + 1 == 10) expectNext(driver, "P-hus fuld");
        expectNext(driver, "Slut paa bil koerer ind");
        expectNext(driver, "driver: done in");
    }
    void expectExit(Process& driver, int carsBefore) {
        driver.send("out\n");
        expectNext(driver, "Start paa bil koerer ud");
        expectNext(driver, "Bil koert ud nu - der er nu " + std::to_string(carsBefore - 1) + " biler");
        if (carsBefore - 1 == 0) expectNext(driver, "P-hus tomt");
        expectNext(driver, "Slut paa bil koerer ud");
        expectNext(driver, "driver: done out");
    }
};

// A car at a limit, an entry into the full car park or an exit from the empty one, waits for the
// other kind of car, and moves once it has come.
struct CarAtALimit {
    const char* name;
    const char* call;  // of the waiting car: "in" or "out"
    int carsBefore;    // the car park as the waiting car comes: 10 or 0
    const char* flag;  // the flag that holds it back: fuld or tomt
    std::vector<std::string> linesUntilItWaits;
    std::vector<std::string> linesOnceItMoves;  // once the other car has come, before "driver: done"
    std::map<std::string, int> after;           // the car park once it has moved
    friend std::ostream& operator<<(std::ostream& os, const CarAtALimit& c) { return os << c.name; }
};

class AtALimit : public CarPark, public ::testing::WithParamInterface<CarAtALimit> {};

TEST_P(AtALimit, ACarWaitsForTheOtherKind) {
    const CarAtALimit& c = GetParam();
    const bool entering = std::string(c.call) == "in";
    Process& waiter = startFirstDriver();
    Process& other = startLaterDriver(1);
    for (int cars = 0; cars < c.carsBefore; ++cars) expectEntry(waiter, cars);
    EXPECT_EQ(state(waiter)[c.flag], 1);

    waiter.send(std::string(c.call) + "\n");
    for (const std::string& line : c.linesUntilItWaits) expectNext(waiter, line);
    awaitWaiting(waiter, Process::Waiting::asleep);  // between two looks at its flag
    EXPECT_TRUE(staysQuiet(waiter)) << "the car did not wait";

    if (entering) {
        expectExit(other, c.carsBefore);
    } else {
        expectEntry(other, c.carsBefore);
    }
    // Back at the mutex it re-tests the count: no second "Critical section" line.
    for (const std::string& line : c.linesOnceItMoves) expectNext(waiter, line);
    expectNext(waiter, std::string("driver: done ") + c.call);
    const auto fields = state(other);
    for (const auto& [field, value] : c.after) EXPECT_EQ(fields.at(field), value) << field;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AtALimit,
    ::testing::Values(CarAtALimit{"TenthEntryFillsItAndTheEleventhWaitsForAnExit",
                                  "in",
                                  10,
                                  "fuld",
                                  {"Start paa bil koerer ind",
                                   "Start paa bil koerer ind - Critical section biler= 10 pladser 10", fullEntryWaits},
                                  {"Bil koert ind nu - der er nu 10 biler", "P-hus fuld", "Slut paa bil koerer ind"},
                                  {{"biler", 10}, {"fuld", 1}}},
                      CarAtALimit{"ExitFromAnEmptyCarParkWaitsForAnEntry",
                                  "out",
                                  0,
                                  "tomt",
                                  {"Start paa bil koerer ud", emptyExitWaits},
                                  {"Bil koert ud nu - der er nu 0 biler", "P-hus tomt", "Slut paa bil koerer ud"},
                                  {{"biler", 0}, {"tomt", 1}, {"fuld", 0}}}),
    caseName);

TEST_F(CarPark, EveryExitClearsFullAndEveryEntryClearsEmpty) {
    Process& driver = startFirstDriver();
    for (int cars = 0; cars < 3; ++cars) expectEntry(driver, cars);
    EXPECT_EQ(state(driver)["tomt"], 0);

    // Away from the limits too: the flags follow the last move, not the count.
    command(driver, "set fuld 1");
    expectExit(driver, 3);
    EXPECT_EQ(state(driver)["fuld"], 0);
    command(driver, "set tomt 1");
    expectEntry(driver, 2);
    EXPECT_EQ(state(driver)["tomt"], 0);
}

TEST_F(CarPark, StopMakesAWaitingCallReturnWithoutEffect) {
    Process& waiting = startFirstDriver();
    Process& stopper = startLaterDriver(1);
    waiting.send("out\n");
    expectNext(waiting, "Start paa bil koerer ud");
    expectNext(waiting, emptyExitWaits);

    const auto stoppedAt = Clock::now();
    command(stopper, "stop");
    expectNext(waiting, "driver: done out");  // nothing in between: no car left, no end line
    const auto took = Clock::now() - stoppedAt;
    // One poll interval of 10 ms, plus a start-up-free margin for a loaded machine.
    EXPECT_LT(took, platform().windows ? 5000ms : 1000ms);
    EXPECT_EQ(state(stopper)["biler"], 0);

    // The stop stays; moves that need no wait still go through.
    expectEntry(stopper, 0);
    EXPECT_EQ(state(stopper)["stopRequested"], 1);
}

TEST_F(CarPark, HolderThatDiesHoldingTheMutexDoesNotBlockTheOthers) {
    Process& driver = startFirstDriver();
    Process& holder = startLaterDriver(1);
    EXPECT_EQ(command(holder, "hold"), "driver: holding");

    driver.send("in\n");
    expectNext(driver, "Start paa bil koerer ind");
    awaitWaiting(driver, Process::Waiting::forAMutex);
    EXPECT_TRUE(staysQuiet(driver)) << "the entry did not wait for the mutex";

    holder.signal(SIGKILL);
    expectNext(driver, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
    expectNext(driver, "Bil koert ind nu - der er nu 1 biler");
    expectNext(driver, "Slut paa bil koerer ind");
    expectNext(driver, "driver: done in");
}

// A holder killed half-way through a move leaves the count at a limit with its flag unset.
// The next caller at that limit would find the flag already clear, go straight back to the
// mutex, find the count unchanged, and spin writing its waiting line without ever sleeping
// or seeing a stop. Taking the mutex over from a dead holder mends the flags first.
struct HalfDoneMove {
    const char* name;
    int cars;
    const char* flag;  // left at 0 by the dead holder
    const char* call;
    const std::string* waitingLine;
    friend std::ostream& operator<<(std::ostream& os, const HalfDoneMove& c) { return os << c.name; }
};

class DeadHolder : public CarParkTest, public ::testing::WithParamInterface<HalfDoneMove> {};

TEST_P(DeadHolder, LeavesNoWaiterSpinning) {
    const HalfDoneMove move = GetParam();
    Process& caller = startFirstDriver();
    Process& holder = startLaterDriver(1);
    Process& stopper = startLaterDriver(2);
    ASSERT_EQ(command(holder, "hold"), "driver: holding");
    command(holder, "set biler " + std::to_string(move.cars));
    command(holder, std::string("set ") + move.flag + " 0");
    command(holder, std::string("set ") + (std::string(move.flag) == "fuld" ? "tomt" : "fuld") + " 0");
    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.waitForExit(patience()));

    // The fault as the dead holder left it.
    auto fields = state(stopper);
    EXPECT_EQ(fields.at("biler"), move.cars);
    EXPECT_EQ(fields.at(move.flag), 0);

    caller.send(std::string(move.call) + "\n");
    ASSERT_TRUE(caller.waitForLine(*move.waitingLine, patience())) << describe(caller);
    // A spinning waiter writes its waiting line thousands of times a second.
    EXPECT_FALSE(caller.waitForLine(*move.waitingLine, 300ms)) << "the waiter spins" << describe(caller);
    fields = state(stopper);
    EXPECT_EQ(fields.at("biler"), move.cars);
    EXPECT_EQ(fields.at(move.flag), 1);

    command(stopper, "stop");
    expectLineSoon(caller, std::string("driver: done ") + move.call);
}

INSTANTIATE_TEST_SUITE_P(Moves, DeadHolder,
                         ::testing::Values(HalfDoneMove{"EntryThatFilledIt", 10, "fuld", "in", &fullEntryWaits},
                                           HalfDoneMove{"ExitThatEmptiedIt", 0, "tomt", "out", &emptyExitWaits}),
                         caseName);

}  // namespace
}  // namespace drux::test
