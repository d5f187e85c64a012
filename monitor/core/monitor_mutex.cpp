#include "monitor_mutex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "console_text.h"

namespace drux {

MonitorBlock* monitorBlock = nullptr;
platform::NamedMutex* monitorMutex = nullptr;
char mutexName[mutexNameSize] = {};

namespace {

constexpr std::string_view libraryMutexBase = "DRUX";

void writeError(std::string_view text) { platform::writeStandardError(text.data(), text.size()); }

// The name goes into the fixed buffer whole or not at all: a name that does not fit is a
// name no process could agree on.
bool storeMutexName(const std::string& name) {
    if (name.size() >= mutexNameSize) return false;
    std::memcpy(mutexName, name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

std::string buildMutexName(std::string_view base, bool withProcessPrefix, unsigned long processId,
                           std::int32_t number) {
    std::ostringstream name;
    name.imbue(std::locale::classic());  // no digit grouping, whatever the program's locale
    if (withProcessPrefix) name << 'P' << processId;
    name << "_ZKVMutexMonitor_" << base << '_' << number;
    return name.str();
}

void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter) {
    const std::int32_t number = withCounter != 0 ? fetchAdd(monitorBlock->nameCounter, 1) + 1 : 0;
    const std::string name =
        buildMutexName(base, noProcessPrefix == 0, platform::currentProcessId(), number);

    TraceLine created;
    created << "CreateMutex '" << name << "'\n";
    created.write();

    platform::MutexCreation result = platform::MutexCreation::failed;
    if (storeMutexName(name)) {
        result = platform::createNamedMutex(mutexName, monitorMutex);
    } else {
        writeError("drux_monitor: the mutex name is longer than 199 bytes\n");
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
    store(block.biler, 0);
    store(block.pladser, capacity);
    store(block.fuld, 0);
    store(block.tomt, 1);
    store(block.stopRequested, 0);
    store(block.pollIntervalMs, 10);
}

void OpenMonitorMutex() {
    const std::string name = buildMutexName(libraryMutexBase, false, 0, load(monitorBlock->nameCounter));
    if (!storeMutexName(name) || (monitorMutex = platform::openNamedMutex(mutexName)) == nullptr) {
        writeError("drux_monitor: cannot open the monitor mutex '" + name + "'\n");
        std::exit(1);
    }
}

void repairAfterDeadHolder(MonitorBlock& block) {
    const std::int32_t pladser = load(block.pladser);
    const std::int32_t biler = std::clamp(load(block.biler), 0, std::max(pladser, 0));
    const bool full = biler >= pladser;
    const bool empty = biler <= 0;
    // Flags that let waiters go first, flags that hold them back last, as in the car
    // operations: a mender killed half-way leaves no waiter held back beside a free space.
    if (!full) store(block.fuld, 0);
    if (!empty) store(block.tomt, 0);
    store(block.biler, biler);
    if (full) store(block.fuld, 1);
    if (empty) store(block.tomt, 1);
}

void takeMonitorMutex() {
    switch (platform::waitForMutex(monitorMutex)) {
    case platform::MutexWait::acquired:
        return;
    case platform::MutexWait::ownerDied:
        // The holder may have died between changing the count and setting the flag that goes
        // with it; a waiter would then spin on a flag nobody sets.
        repairAfterDeadHolder(*monitorBlock);
        writeError("drux_monitor: a process ended while holding the monitor mutex; car park state mended\n");
        return;
    case platform::MutexWait::failed:
        writeError("drux_monitor: waiting for the monitor mutex failed; ending rather than change the car park unguarded\n");
        std::exit(1);
    }
}

void releaseMonitorMutex() { platform::releaseMutex(monitorMutex); }

}  // namespace drux
