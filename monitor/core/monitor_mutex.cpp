/*
 * Gives this process its hold on the monitor mutex and sets the car park's starting values. The
 * first load builds a numbered name, creates the mutex and then fills the block; later loads
 * rebuild that name from the shared counter and open the same mutex. Both paths leave the name in
 * mutexName and the handle in monitorMutex, which the waits then use. A process that cannot get or
 * wait for the mutex exits with status 1.
 */
#include "monitor_mutex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol_steps.h"
#include "trace_line.h"

namespace drux {
namespace {

// The name goes into the fixed buffer whole or not at all: a name that does not fit is a name
// no process could agree on.
bool storeMutexName(const std::string& name) {
    // The terminating zero needs a byte too: with mutexNameSize 200, a name of 199 bytes fits and
    // one of 200 is refused.
    if (name.size() >= mutexNameSize) return false;
    std::memcpy(mutexName, name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter) {
    DRUX_STEP(initName);
    // The added 1 gives the raised value: a counter at 0 yields number 1, and so
    // "_ZKVMutexMonitor_DRUX_1" for the library's base. Later loads read the counter without
    // raising it and arrive at the same name.
    const std::int32_t number = withCounter != 0 ? atomicFetchAdd(monitorBlock->nameCounter, 1) + 1 : 0;
    const std::string name = buildMutexName(base, noProcessPrefix == 0, platform::currentProcessId(), number);

    TraceLine created;
    created << "CreateMutex '" << name << "'\n";
    created.write();

    // Starting from failed sends a name that is too long down the same exit as a refused creation.
    platform::MutexCreation result = platform::MutexCreation::failed;
    if (storeMutexName(name)) {
        result = platform::createNamedMutex(mutexName, sharedBlockOf(*monitorBlock), monitorMutex);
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
    // No process prefix: a process id in the name would keep other processes from building the
    // same one.
    CreateMonitorMutex(libraryMutexBase.data(), 1, 1);
    MonitorBlock& block = *monitorBlock;
    DRUX_STEP(initFields);
    atomicStore(block.biler, 0);
    atomicStore(block.pladser, capacity);
    atomicStore(block.fuld, 0);
    atomicStore(block.tomt, 1);
    atomicStore(block.stopRequested, 0);
    atomicStore(block.pollIntervalMs, pollIntervalMs);
}

void joinMonitorMutexAsLaterLoad() {
    std::string name;
    monitorMutex = openMonitorMutexByName(*monitorBlock, name);
    // The name is filled in even when opening fails, so the message can show it.
    if (monitorMutex == nullptr || !storeMutexName(name)) {
        writeError("drux_monitor: cannot open the monitor mutex '" + name + "'\n");
        std::exit(1);
    }
}

MutexTaken monitorMutexTakenOtherwise(int answer) {
    switch (platform::mutexWaitEnded(monitorMutex, answer)) {
    case platform::MutexWait::acquired: break;
    // This process now holds the mutex, so the caller must still release it after the repair.
    case platform::MutexWait::ownerDied: return MutexTaken::fromADeadHolder;
    case platform::MutexWait::failed:
        writeError(
            "drux_monitor: waiting for the monitor mutex failed; ending rather than change the car park unguarded\n");
        std::exit(1);
    }
    return MutexTaken::normally;
}

}  // namespace drux
