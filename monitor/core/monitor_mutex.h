// The monitor mutex that guards every change of the car count, and the car park's start state.
// This is the library's own state: it lives in the library alone, once per process.
#pragma once

#include <cstdint>

#include "monitor_block.h"
#include "mutex_name.h"
#include "platform.h"

namespace drux {

// This process's view of the shared block, set when the library is loaded.
extern MonitorBlock* monitorBlock;
// This process's own handle to the one monitor mutex of the car park, and the name it has.
extern platform::NamedMutex* monitorMutex;
extern char mutexName[mutexNameSize];

// Builds the name (raising nameCounter when withCounter), traces it and creates the mutex.
// Ends the process with status 1 when it cannot be created.
void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter);

// Creates the monitor mutex and puts the car park into its start state: empty, capacity spaces.
void InitMonitor(std::int32_t capacity);

// For every load after the first: joins the mutex that the first load created, by the name
// built from the current nameCounter (which is not raised). Ends the process on failure.
void joinTheMonitorMutex();

// Waits for the monitor mutex. Taking it over from a holder that died restores the car park's
// invariant first. A wait that fails outright ends the process rather than touch the count
// unguarded.
void takeMonitorMutex();
void releaseMonitorMutex();

}  // namespace drux
