#include "load.h"

#include <cstdlib>
#include <iostream>

#include "car_park.h"
#include "journal.h"
#include "monitor_mutex.h"
#include "platform.h"
#include "process_activity.h"
#include "protocol_steps.h"
#include "trace_line.h"

namespace drux {
namespace {

// A later load's look at initialising: fixed, not the block's poll interval.
constexpr int startWaitPollMs = 10;

void initialiseAndAwaitStartKey() {
    InitMonitor(DRUX_CAPACITY(carParkCapacity));
    writeConsoleText("DRUX_Monitor klargjort - tast tegn og retur for start\n\n");
    // The rest of the key's line is read too, so the program's own start prompt waits for a
    // line of its own. At the end of input the car park starts all the same.
    DRUX_STEP(initKey);
    readKey(true);
    atomicStore(monitorBlock->initialising, 0);
    DRUX_STEP(initUntoken);
    platform::releaseInitialiserToken();
}

// Holds a later load back until the first load has had its start key. Should the first load
// end before that (its console closed at the prompt, say), exactly one waiter takes the
// initialisation over instead of every waiter hanging for as long as the car park lives.
void awaitFirstLoad() {
    const MonitorBlock& block = *monitorBlock;
    for (;;) {
        DRUX_STEP(awaitLook);
        if (atomicLoad(block.initialising) == 0) break;
        platform::sleepMilliseconds(startWaitPollMs);
        // The token is free only when nobody initialises: the first load died, or finished
        // just now. Whoever claims it looks again, and hands it back in the second case.
        if (atomicLoad(block.initialising) == 0) continue;
#if defined(DRUX_SLIP_NO_TAKEOVER)
        continue;  // the slip: a later load only ever waits for the first load's key
#endif
        DRUX_STEP(awaitClaim);
        if (!platform::claimInitialiserToken(platform::TokenClaim::laterLoad)) continue;
        DRUX_STEP(claimedLook);
#if defined(DRUX_SLIP_NO_RECHECK)
        const bool firstLoadUnfinished = true;  // the slip: the token taken for a dead first load's, unlooked
#else
        const bool firstLoadUnfinished = atomicLoad(block.initialising) != 0;
#endif
        if (firstLoadUnfinished) {
            writeError(
                "drux_monitor: the process that started the car park ended before its start key; "
                "this process starts it instead\n");
            noteState(ProcessState::startingCarPark);
            // As a fresh car park starts, with a mutex of the same name: nobody has joined the
            // dead one's mutex (later loads join only once the car park has started), and the
            // load numbers drawn so far stay drawn.
            resetForNewStart(*monitorBlock);
            initialiseAndAwaitStartKey();
            return;
        }
        platform::releaseInitialiserToken();
    }
    joinMonitorMutexAsLaterLoad();
}

}  // namespace

void onProcessAttach() {
    // The load runs before main() and perhaps before this library's own static objects; this
    // keeps the standard streams constructed for the start key.
    const std::ios_base::Init streams;

    MonitorBlock& block = platform::attachSharedBlock();
    monitorBlock = &block;
    DRUX_STEP(loadCount);
    const std::int32_t loadNumber = atomicFetchAdd(block.attachCount, 1);
    // Claimed under the load gate, so no later load can look for the token before it exists.
    // Load number 0 means a fresh block, whose token nobody can hold: every process that held
    // one has ended. Should it be held all the same, two processes would initialise at once.
    // It says so once it has given the block up, gate and all (why after the gate: platform.h),
    // and the next load finds the block fresh.
    if (loadNumber == 0) DRUX_STEP(loadToken);
    if (loadNumber == 0 && !platform::claimInitialiserToken(platform::TokenClaim::firstLoad)) {
        platform::detachSharedBlock();
        writeError("drux_monitor: the initialiser's token of a new car park is held by another process; ending\n");
        std::exit(1);
    }
    DRUX_STEP(loadUngate);
    platform::releaseLoadGate();
    joinActivity(loadNumber == 0 ? ProcessState::startingCarPark : ProcessState::awaitingStartKey);
    joinJournal();

    if (loadNumber == 0) {
        initialiseAndAwaitStartKey();
    } else {
        awaitFirstLoad();
    }
    noteState(ProcessState::atOwnPrompt);

    TraceLine attached;
    attached << notificationPrefix << "DllMain called - reason=DLL_PROCESS_ATTACH (" << loadNumber << ")\n";
    writeNotificationLine(attached.text());
    DRUX_STEP(attachKey);
}

void onProcessDetach() {
    onNotification(Notification::processDetach);
    // Unloaded by a process that goes on (dlclose, FreeLibrary), it no longer counts as one of the
    // car park's processes. The same notification comes at an orderly exit, where another thread
    // may still be inside a car operation: then the car park is left to the process's end.
#if defined(DRUX_SLIP_DETACH_UNDER_WAY)
    stopCarOperationsAndFindNoneUnderWay();  // the slip: the car park given up under a car operation
#else
    if (!stopCarOperationsAndFindNoneUnderWay()) return;
#endif
    DRUX_STEP(unload);
    leaveActivity();
    leaveJournal();
    monitorBlock = nullptr;
    platform::detachSharedBlock();
    if (monitorMutex != nullptr) platform::forgetNamedMutex(monitorMutex);
    monitorMutex = nullptr;
}

void onProcessCopied() {
    if (monitorBlock == nullptr) return;  // unloaded: not a car process
    platform::holdTheBlockAsACopy();
    DRUX_STEP(copySlot);
    if (monitorMutex != nullptr) platform::holdTheMutexAsACopy(monitorMutex);
    joinActivityAsACopy();
    joinJournal();  // its entries name the copy
}

void onNotification(Notification notification) {
    std::string_view text = "DllMain called - reason?";
    switch (notification) {
    case Notification::processDetach: text = processDetachText; break;
    case Notification::threadAttach: text = "DllMain called - reason=DLL_THREAD_ATTACH"; break;
    case Notification::threadDetach: text = "DllMain called - reason=THREAD_DETACH"; break;
    }
    TraceLine line;
    line << notificationPrefix << text << "\n";
    writeNotificationLine(line.text());
}

}  // namespace drux
