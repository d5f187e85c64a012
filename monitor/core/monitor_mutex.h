// The monitor mutex that guards every change of the car count, as this process holds it
// (library_state.h), and the car park's start state.
#pragma once

#include <cstdint>

#include "library_state.h"
#include "protocol_steps.h"

namespace drux {

// Builds the name (raising nameCounter when withCounter), traces it and creates the mutex.
// Ends the process with status 1 when it cannot be created.
void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter);

// Creates the monitor mutex and puts the car park into its start state: empty, capacity spaces.
void InitMonitor(std::int32_t capacity);

// For every load after the first: this process's handle to the mutex that the first load
// created (openMonitorMutexByName). Ends the process on failure.
void joinMonitorMutexAsLaterLoad();

// Waits for the monitor mutex. fromADeadHolder: its last holder ended holding it, perhaps half
// way through a move, and the caller must repair the car park before it reads it. A wait that
// fails outright ends the process rather than touch the count unguarded.
enum class MutexTaken { normally, fromADeadHolder };
// What a wait that did not simply acquire the mutex means (it may end the process).
[[gnu::cold]] MutexTaken monitorMutexTakenOtherwise(int answer);
inline MutexTaken takeMonitorMutex() {
    DRUX_STEP(carTake);
    const int answer = platform::waitForMutexOnce(monitorMutex);
    if (answer == 0) [[likely]]
        return MutexTaken::normally;
    return monitorMutexTakenOtherwise(answer);
}
inline void releaseMonitorMutex() { platform::releaseMutex(monitorMutex); }

}  // namespace drux
