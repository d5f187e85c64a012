// How a load joins the car park, over the fake platform: the first load of a lifetime starts it
// and waits for the key, a later load waits for that key and joins the mutex that the first
// created, and a waiter takes the start over from a first load that died before its key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "car_park_activity.h"
#include "case_name.h"
#include "fake_platform.h"
#include "library_state.h"
#include "load.h"
#include "monitor_mutex.h"

namespace drux {
namespace {

struct Load {
    const char* name;
    // The block as this process finds it: initialising, attachCount (load numbers drawn so far)
    // and nameCounter.
    std::int32_t initialising, loadsSoFar, nameCounter;
    bool tokenFree;          // nobody holds the initialiser's token
    int keyAfterSleeps;      // the first load's key comes after this many of our sleeps; 0: never
    bool keyAsTokenClaimed;  // or just as we claim the token
    std::string output;      // standard output, whole
    std::string error;       // standard error, whole
    std::vector<std::string> mutexes;
    std::vector<int> sleeps;
    int tokenTakes, tokenReleases;
    friend std::ostream& operator<<(std::ostream& os, const Load& c) { return os << c.name; }
};

const std::string firstLoadOpening =
    "CreateMutex '_ZKVMutexMonitor_DRUX_1'\nDRUX_Monitor klargjort - tast tegn og retur for start\n\n";
std::string attached(int loadNumber) {
    return "DLL_Drux_Multiprocess DllMain called - reason=DLL_PROCESS_ATTACH (" + std::to_string(loadNumber) + ")\n";
}
const std::string takeOver =
    "drux_monitor: the process that started the car park ended before its start key; this process starts it "
    "instead\n";

class Loads : public ::testing::TestWithParam<Load> {
protected:
    void SetUp() override {
        fake::reset();
        keys_.str("x and the rest of the line\n");
        saved_ = std::cin.rdbuf(keys_.rdbuf());
    }
    void TearDown() override { std::cin.rdbuf(saved_); }

private:
    std::istringstream keys_;
    std::streambuf* saved_ = nullptr;
};

TEST_P(Loads, JoinTheCarPark) {
    const Load& c = GetParam();
    fake::Platform& p = fake::platform();
    MonitorBlock& block = p.carPark.fields;
    atomicStore(block.initialising, c.initialising);
    atomicStore(block.attachCount, c.loadsSoFar);
    atomicStore(block.nameCounter, c.nameCounter);
    p.initialiserTokenFree = c.tokenFree;
    if (c.keyAfterSleeps > 0) {
        p.onSleep = [&](MonitorBlock& b, int sleeps) {
            if (sleeps == c.keyAfterSleeps) atomicStore(b.initialising, 0);
        };
    }
    if (c.keyAsTokenClaimed) p.onClaim = [](MonitorBlock& b) { atomicStore(b.initialising, 0); };

    onProcessAttach();

    EXPECT_EQ(p.standardOutput, c.output);
    EXPECT_EQ(p.standardError, c.error);
    EXPECT_EQ(p.mutexNames, c.mutexes);
    EXPECT_EQ(p.sleeps, c.sleeps);
    EXPECT_EQ(p.tokenTakes, c.tokenTakes);
    EXPECT_EQ(p.tokenReleases, c.tokenReleases);
    EXPECT_EQ(atomicLoad(block.initialising), 0);
    EXPECT_EQ(atomicLoad(block.attachCount), c.loadsSoFar + 1) << "a load takes one number";
    EXPECT_EQ(atomicLoad(block.nameCounter), 1) << "every lifetime has the mutex of the first name";
    EXPECT_NE(monitorMutex, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Loads,
    ::testing::Values(Load{"FirstLoadStartsTheCarPark",
                           1,
                           0,
                           0,
                           true,
                           0,
                           false,
                           firstLoadOpening + attached(0),
                           "",
                           {"create _ZKVMutexMonitor_DRUX_1"},
                           {},
                           1,
                           1},
                      Load{"LaterLoadOfAStartedCarPark",
                           0,
                           2,
                           1,
                           false,
                           0,
                           false,
                           attached(2),
                           "",
                           {"open _ZKVMutexMonitor_DRUX_1"},
                           {},
                           0,
                           0},
                      Load{"LaterLoadWaitsForTheKey",
                           1,
                           1,
                           1,
                           false,
                           3,
                           false,
                           attached(1),
                           "",
                           {"open _ZKVMutexMonitor_DRUX_1"},
                           {10, 10, 10},
                           0,
                           0},
                      // The token free while the car park has not started: its first load has died. The waiter
                      // starts it as a fresh car park starts: the first mutex name again, its own load number.
                      Load{"WaiterTakesOverFromADeadFirstLoad",
                           1,
                           2,
                           1,
                           true,
                           0,
                           false,
                           firstLoadOpening + attached(2),
                           takeOver,
                           {"create _ZKVMutexMonitor_DRUX_1"},
                           {10},
                           1,
                           1},
                      // Free because the first load has just had its key: the waiter gives the token back.
                      Load{"FirstLoadFinishesAsTheWaiterClaims",
                           1,
                           1,
                           1,
                           true,
                           0,
                           true,
                           attached(1),
                           "",
                           {"open _ZKVMutexMonitor_DRUX_1"},
                           {10},
                           1,
                           1}),
    test::caseName);

// A fresh block's token cannot be held by anyone: should it be, two processes would start the
// car park at once. The load ends instead, having given the block up, before it writes anything
// to standard output and with one line on standard error. What it wrote to the fake's streams
// reaches the test as the dying process's real standard error, written as it exits.
TEST(LoadOfAFreshBlock, WhoseTokenIsHeldEndsTheProcess) {
    EXPECT_EXIT(
        {
            fake::reset();
            fake::platform().initialiserTokenFree = false;
            std::atexit([] {
                const fake::Platform& p = fake::platform();
                std::cerr << "output [" << p.standardOutput << "] error [" << p.standardError << "] block given up "
                          << p.blockDetaches << " times" << std::endl;
            });
            onProcessAttach();
        },
        ::testing::ExitedWithCode(1),
        "^output \\[\\] error \\[drux_monitor: the initialiser's token of a new car park is held by another "
        "process; ending\n\\] block given up 1 times\n$");
}

// A copy of a car process (fork without exec) holds the car park on its own behalf, and takes a
// slot of its own in the state that its parent's showed, its own count of cars from 0; the
// parent's slot stays as it was. A copy of a process that has unloaded the library is no car
// process, and does nothing.
TEST_F(Loads, ACopyOfACarProcessIsOneOfItsOwn) {
    fake::Platform& p = fake::platform();
    atomicStore(p.carPark.fields.initialising, 0);
    atomicStore(p.carPark.fields.attachCount, 1);
    atomicStore(p.carPark.fields.nameCounter, 1);
    onProcessAttach();
    ProcessSlot& parent = p.activity.slots[0];
    recordStore(parent.state, static_cast<std::int32_t>(ProcessState::waitingEmpty));
    recordStore(parent.carsMoved, 3);
    const ProcessSlot before = parent;

    p.freeSlot = 1;  // the parent holds slot 0
    onProcessCopied();
    EXPECT_EQ(p.blockCopies, 1);
    EXPECT_EQ(p.mutexCopies, 1);
    ASSERT_EQ(p.slotsClaimed, 2);
    const ProcessSlot& copy = p.activity.slots[1];
    EXPECT_EQ(copy.state, static_cast<std::int32_t>(ProcessState::waitingEmpty));
    EXPECT_EQ(copy.carsMoved, 0);
    EXPECT_NE(copy.pid, 0);
    EXPECT_EQ(parent.pid, before.pid);
    EXPECT_EQ(parent.state, before.state);
    EXPECT_EQ(parent.carsMoved, before.carsMoved);
    EXPECT_EQ(std::string(parent.program), std::string(before.program));

    monitorBlock = nullptr;  // as the unload leaves it
    onProcessCopied();
    EXPECT_EQ(p.blockCopies, 1);
    EXPECT_EQ(p.slotsClaimed, 2);
}

}  // namespace
}  // namespace drux
