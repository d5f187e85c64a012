// A platform for the core's unit tests: the seam's functions over plain memory, with every
// effect recorded and every answer chosen by the test. One process, one thread, no system.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_header.h"
#include "monitor_block.h"
#include "platform.h"

namespace drux::fake {

struct Platform {
    // The shared block, as attachSharedBlock() gives it, with its header, and how often this
    // process gave it up (detachSharedBlock).
    SharedBlock carPark{initialMonitorBlock, sharedLayoutVersion, 1, 0, 0, 0, 0};
    int blockDetaches = 0;

    std::string standardOutput, standardError;  // every byte written to each

    // Named mutexes: what creating one reports, and what each wait reports (front first;
    // acquired when the list is empty). Every name created ("create NAME") or opened ("open
    // NAME"), and the lock's traffic.
    platform::MutexCreation creation = platform::MutexCreation::created;
    std::deque<platform::MutexWait> waits;
    std::vector<std::string> mutexNames;
    std::vector<std::shared_ptr<platform::NamedMutex>> handles;  // every handle given out, freed at reset
    int held = 0;                                                // takes minus releases
    int takes = 0;
    bool consoleWantsUtf8 = false;
    bool standardOutputFree = true;  // false: another thread's write is stuck
    // The other processes, acting while this one has given the mutex up or sleeps.
    std::function<void(MonitorBlock&)> onRelease;
    std::function<void(MonitorBlock&, int sleepsSoFar)> onSleep;
    std::vector<int> sleeps;  // each sleep's length, in milliseconds

    // The initialiser's token: whether nobody holds it, what happens as a waiter claims it (the
    // first load finishing just then, say), and how often this process took and gave it back.
    bool initialiserTokenFree = true;
    std::function<void(MonitorBlock&)> onClaim;
    int tokenTakes = 0, tokenReleases = 0;

    // The board's record: a claim takes slot freeSlot (none when slotFree is false), as the
    // first free one, and is counted.
    CarParkActivity activity{};
    bool slotFree = true;
    int freeSlot = 0;
    int slotsClaimed = 0;
    // How often this process was told that it is a copy of a car process (fork): for its block,
    // for its monitor mutex.
    int blockCopies = 0, mutexCopies = 0;
    std::int32_t seconds = 1000;  // the monotonic clock; tests move it on
    // The journal, in one place for every test (the core keeps a pointer to it) and cleared for
    // each; and the clock its entries are timed by.
    CarParkJournal* journal = nullptr;
    std::uint64_t nanoseconds = 5000;
};

// The one fake platform, made new for each test.
Platform& platform();
void reset();

}  // namespace drux::fake
