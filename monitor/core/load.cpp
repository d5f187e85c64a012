#include "load.h"

#include <iostream>

#include "console_text.h"
#include "monitor_mutex.h"
#include "platform.h"

namespace drux {
namespace {

constexpr std::int32_t carParkCapacity = 10;
constexpr int startWaitPollMs = 10;

void initialiseAndAwaitStartKey() {
    InitMonitor(carParkCapacity);
    writeConsoleText("DRUX_Monitor klargjort - tast tegn og retur for start\n\n");
    // The rest of the key's line is read too, so the program's own start prompt waits for a
    // line of its own. At the end of input the car park starts all the same.
    readKey(true);
    store(monitorBlock->initialising, 0);
    platform::releaseInitialiserToken();
}

// Holds a later load back until the first load has had its start key. Should the first load
// end before that (its console closed at the prompt, say), exactly one waiter takes the
// initialisation over instead of every waiter hanging for as long as the car park lives.
void awaitFirstLoad() {
    MonitorBlock& block = *monitorBlock;
    while (load(block.initialising) != 0) {
        platform::sleepMilliseconds(startWaitPollMs);
        if (load(block.initialising) == 0 || !platform::claimAbandonedInitialiserToken()) continue;
        if (load(block.initialising) != 0) {
            constexpr std::string_view note =
                "drux_monitor: the process that started the car park ended before its start key; "
                "this process starts it instead\n";
            platform::writeStandardError(note.data(), note.size());
            initialiseAndAwaitStartKey();
            return;
        }
        platform::releaseInitialiserToken();  // the first load finished just now
    }
    OpenMonitorMutex();
}

}  // namespace

void onProcessAttach() {
    // The load runs before main() and perhaps before this library's own static objects; this
    // keeps the standard streams constructed for the start key.
    const std::ios_base::Init streams;

    MonitorBlock& block = platform::attachSharedBlock();
    monitorBlock = &block;
    const std::int32_t loadNumber = fetchAdd(block.attachCount, 1);
    // Claimed under the load gate, so no later load can look for the token before it exists.
    if (loadNumber == 0) platform::holdInitialiserToken();
    platform::releaseLoadGate();

    if (loadNumber == 0) {
        initialiseAndAwaitStartKey();
    } else {
        awaitFirstLoad();
    }

    TraceLine attached;
    attached << "DLL_Drux_Multiprocess DllMain called - reason=DLL_PROCESS_ATTACH (" << loadNumber << ")\n";
    attached.write();
}

void onNotification(int reason) {
    std::string_view text = "DllMain called - reason?";
    switch (reason) {
    case processDetach: text = "DllMain called - reason=PROCESS_DETACH"; break;
    case threadAttach: text = "DllMain called - reason=DLL_THREAD_ATTACH"; break;
    case threadDetach: text = "DllMain called - reason=THREAD_DETACH"; break;
    default: break;
    }
    TraceLine line;
    line << "DLL_Drux_Multiprocess " << text << "\n";
    const std::string_view ascii = line.text();
    platform::writeNotificationLine(ascii.data(), ascii.size());
}

}  // namespace drux
