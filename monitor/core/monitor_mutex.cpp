#include "monitor_mutex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "car_park.h"
#include "console_text.h"

namespace drux {

MonitorBlock* monitorBlock = nullptr;
platform::NamedMutex* monitorMutex = nullptr;
char mutexName[mutexNameSize] = {};

namespace {

// The name goes into the fixed buffer whole or not at all: a name that does not fit is a name
// no process could agree on.
bool storeMutexName(const std::string& name) {
    if (name.size() >= mutexNameSize) return false;
    std::memcpy(mutexName, name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter) {
    const std::int32_t number = withCounter != 0 ? atomicFetchAdd(monitorBlock->nameCounter, 1) + 1 : 0;
    const std::string name = buildMutexName(base, noProcessPrefix == 0, platform::currentProcessId(), number);

    TraceLine created;
    created << "CreateMutex '" << name << "'\n";
    created.write();

    platform::MutexCreation result = platform::MutexCreation::failed;
    if (storeMutexName(name)) {
        result = platform::createNamedMutex(mutexName, &sharedBlockOf(*monitorBlock), monitorMutex);
    } else {
        writeError("drux_monitor: the mutex name is longer than " + std::to_string(mutexNameSize - 1) + " bytes\n");
    }
    if (result == platform::MutexCreation::failed) {
        TraceLine failed;
        failed << "Error ved create mutex '" << name << "'\n";
        failed.write();
        std::exit(1);
    }
    if (result == platform::MutexCreation::alreadyExisted) {
        TraceLine remark;
        remark << "Remark: Mutex fantes i forvejen '" << name << "'\n";
        remark.write();
    }
}

void InitMonitor(std::int32_t capacity) {
    CreateMonitorMutex(libraryMutexBase.data(), 1, 1);
    MonitorBlock& block = *monitorBlock;
    atomicStore(block.biler, 0);
    atomicStore(block.pladser, capacity);
    atomicStore(block.fuld, 0);
    atomicStore(block.tomt, 1);
    atomicStore(block.stopRequested, 0);
    atomicStore(block.pollIntervalMs, pollIntervalMs);
}

void joinTheMonitorMutex() {
    std::string name;
    monitorMutex = joinMonitorMutex(*monitorBlock, name);
    if (monitorMutex == nullptr || !storeMutexName(name)) {
        writeError("drux_monitor: cannot open the monitor mutex '" + name + "'\n");
        std::exit(1);
    }
}

void takeMonitorMutex() {
    switch (platform::waitForMutex(monitorMutex)) {
    case platform::MutexWait::acquired: return;
    case platform::MutexWait::ownerDied:
        // The holder may have died in the middle of a move; the car operations store in an
        // order that leaves no waiter stranded, but the count and its flags may still disagree.
        restoreInvariant(*monitorBlock);
        writeError("drux_monitor: a process ended while holding the monitor mutex; car park state mended\n");
        return;
    case platform::MutexWait::failed:
        writeError(
            "drux_monitor: waiting for the monitor mutex failed; ending rather than change the car park unguarded\n");
        std::exit(1);
    }
}

void releaseMonitorMutex() { platform::releaseMutex(monitorMutex); }

}  // namespace drux
