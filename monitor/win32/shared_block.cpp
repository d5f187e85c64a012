// The shared block on Windows: the library's own data section, marked shared. Every process
// that loads the library maps the same pages; the loader fills them from the image when the
// first process loads it and drops them when the last one that has it loaded ends.
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "../core/platform.h"

namespace {

drux::MonitorBlock sharedMonitorBlock __attribute__((section(".Shared"), shared)) = drux::initialMonitorBlock;

// Named mutexes live exactly as long as some process has them open, like the section.
constexpr const char* loadGateName = "DRUX_Monitor_LoadGate";
constexpr const char* initialiserTokenName = "DRUX_Monitor_Initialiser";

HANDLE loadGate = nullptr;
HANDLE initialiserToken = nullptr;

bool takeWithoutWaiting(HANDLE mutex) {
    const DWORD result = WaitForSingleObject(mutex, 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace

namespace drux::platform {

MonitorBlock& attachSharedBlock() {
    loadGate = CreateMutexA(nullptr, FALSE, loadGateName);
    if (loadGate == nullptr) {
        constexpr std::string_view line = "drux_monitor: cannot create the load gate mutex; ending\n";
        writeStandardError(line.data(), line.size());
        std::exit(1);
    }
    WaitForSingleObject(loadGate, INFINITE);  // abandoned by a dead loader is still ours
    return sharedMonitorBlock;
}

void releaseLoadGate() { ReleaseMutex(loadGate); }

// Owned by the loading thread; when the process ends before releasing it, it is abandoned,
// which is how a waiter learns that the initialiser is gone.
void holdInitialiserToken() {
    initialiserToken = CreateMutexA(nullptr, TRUE, initialiserTokenName);
    if (initialiserToken != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) takeWithoutWaiting(initialiserToken);
}

bool claimAbandonedInitialiserToken() {
    if (initialiserToken == nullptr) initialiserToken = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, initialiserTokenName);
    return initialiserToken != nullptr && takeWithoutWaiting(initialiserToken);
}

void releaseInitialiserToken() {
    if (initialiserToken != nullptr) ReleaseMutex(initialiserToken);
}

}  // namespace drux::platform
