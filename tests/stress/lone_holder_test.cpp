// A holder of the monitor mutex that dies while it is the only process with the mutex open: a
// later load that has joined the car park but not yet its mutex opens the mutex only after that
// death. Whoever takes the mutex first must still learn that its holder died, and repair the
// flags that the dead holder left half stored; else a waiter beside them spins for good, its
// flag read as clear, the count never right.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "block_layout.h"
#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

class LoneHolder : public CarParkTest {
protected:
    void TearDown() override {
        if (held_.fd >= 0) os::closeSharedObject(held_);
        CarParkTest::TearDown();
    }

    // Holds every later load back after it has joined the block and before it opens the monitor
    // mutex. On Linux the car park is made to look not yet started and the start's token is taken
    // (as by a first load at its prompt), so a later load waits without taking the start over; on
    // Windows the load gate is taken, at which a later load waits with the DLL, and so the block,
    // already mapped. Returns once the later load waits there.
    void holdLaterLoadsBack(Process& first) {
        if (platform().windows) {
            const std::string lifetime = command(first, "lifetime").substr(std::string("driver: lifetime ").size());
            gate_ = &start("mutex_holder", {.arguments = {"--own", "Global\\DRUX_Monitor_LoadGate_" + lifetime}});
            expectNext(*gate_, "holder: owns");
            return;
        }
        ASSERT_TRUE(os::observeSharedObject(os::blockObjectName(), os::blockObjectSize, held_));
        ASSERT_TRUE(os::tryWriteLockByte(held_, os::initialiserTokenByte));
        atomicStore(block().initialising, 1);
    }

    // Linux: the load has taken its number. Windows: the loader has mapped the DLL, and with it
    // the shared section, before the load's own code runs and waits at the gate; Wine maps the
    // image from its file, so the process's map of memory names it.
    void awaitHeldBack(Process& later) {
        const auto deadline = Clock::now() + patience();
        while (platform().windows ? !mapsTheLibrary(later) : atomicLoad(block().attachCount) < 2) {
            ASSERT_LT(Clock::now(), deadline) << "the later load never joined the block" << describe(later);
            std::this_thread::sleep_for(5ms);
        }
    }

    static bool mapsTheLibrary(const Process& process) {
        std::ifstream maps("/proc/" + std::to_string(process.pid()) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            if (line.find("drux_monitor.dll") != std::string::npos) return true;
        }
        return false;
    }

    void letLaterLoadsGo() {
        if (platform().windows) {
            gate_->closeInput();
            ASSERT_TRUE(gate_->waitForExit(patience()));
            return;
        }
        atomicStore(block().initialising, 0);
        os::unlockByte(held_, os::initialiserTokenByte);
    }

    MonitorBlock& block() { return *static_cast<MonitorBlock*>(held_.memory); }

private:
    os::SharedObject held_;
    Process* gate_ = nullptr;
};

TEST_F(LoneHolder, TheFirstTakerAfterItsDeathRepairsTheFlags) {
    Process& first = startFirstDriver();
    holdLaterLoadsBack(first);
    Process& later = start("monitor_driver");
    awaitHeldBack(later);

    // The first program inside, alone with the mutex: as an entry into the empty car park that
    // has cleared tomt and is killed before it stores the count.
    ASSERT_EQ(command(first, "hold"), "driver: holding");
    ASSERT_EQ(command(first, "set tomt 0"), "driver: set tomt");
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));

    letLaterLoadsGo();
    expectNext(later, attachLine(1));
    later.send("out\n");
    expectNext(later, "Start paa bil koerer ud");
    expectNext(later, emptyExitWaits);
    // Waiting, it sleeps between two looks at a flag that holds it back: its waiting line does
    // not come again and again.
    awaitWaiting(later, Process::Waiting::asleep);
    EXPECT_TRUE(staysQuiet(later)) << "the waiting exit spins";
    EXPECT_TRUE(later.waitForErrorLine(
        [](const std::string& line) { return line.find("state mended") != std::string::npos; }, patience()))
        << "nobody repaired what the dead holder left" << describe(later);

    // And it moves as soon as a car comes.
    Process& entry = startLaterDriver(2);
    EXPECT_EQ(command(entry, "in"), "driver: done in");
    EXPECT_TRUE(later.waitForLine("Bil koert ud nu - der er nu 0 biler", platform().stopMargin)) << describe(later);
    expectLineSoon(later, "driver: done out");
    expectAtRest(state(entry));
}

// The news of a dead holder belongs to its own car park. A process that has unloaded the library
// keeps the monitor mutex open (a process never closes it), so a mutex whose holder died in one
// car park is the very one that the next car park's first load finds. The next car park's first
// car must not take that holder for one of its own: nothing of its car park was half stored, and
// nothing is mended or said.
TEST_F(CarParkTest, ADeadHolderOfAnEarlierCarParkIsNoNewsToTheNext) {
    Process& first = startFirstDriver();
    Process& keeper = start("load_unload", {.arguments = {monitorLibrary(), "1", "wait"}});
    ASSERT_TRUE(keeper.waitForLine("client: waiting", patience())) << describe(keeper);
    ASSERT_EQ(command(first, "hold"), "driver: holding");
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));

    // Nobody has the library loaded now: the next load starts a new car park, with the mutex
    // that the keeper still has open.
    Process& next = start("monitor_driver");
    expectNext(next, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
    expectCarParkPrompt(next, "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'");
    next.send("x\n");
    expectNext(next, attachLine(0));
    EXPECT_EQ(command(next, "in"), "driver: done in");
    expectAtRest(state(next));
    next.send("exit 0\n");
    ASSERT_TRUE(next.waitForExit(patience()));
    for (const auto& line : next.errorLines()) EXPECT_EQ(line.find("mended"), std::string::npos) << line;
}

}  // namespace
}  // namespace drux::test
