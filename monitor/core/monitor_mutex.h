// The monitor mutex that guards every change of the car count, and the car park's start state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor_block.h"
#include "platform.h"

namespace drux {

inline constexpr std::size_t mutexNameSize = 200;  // bytes, with the terminating zero

// This process's view of the shared block, set when the library is loaded.
extern MonitorBlock* monitorBlock;
// This process's own handle to the one monitor mutex of the car park, and the name it has.
extern platform::NamedMutex* monitorMutex;
extern char mutexName[mutexNameSize];

// "P<pid>" when wanted, then "_ZKVMutexMonitor_", base, "_" and number.
std::string buildMutexName(std::string_view base, bool withProcessPrefix, unsigned long processId,
                           std::int32_t number);

// Builds the name (raising nameCounter when withCounter), traces it and creates the mutex.
// Ends the process with status 1 when it cannot be created.
void CreateMonitorMutex(const char* base, int noProcessPrefix, int withCounter);

// Creates the monitor mutex and puts the car park into its start state: empty, capacity spaces.
void InitMonitor(std::int32_t capacity);

// For every load after the first: joins the mutex that the first load created, by the name
// built from the current nameCounter (which is not raised). Ends the process on failure.
void OpenMonitorMutex();

// Waits for the monitor mutex. Taking it over from a holder that died mends the flags first.
// A wait that fails outright ends the process rather than touch the count unguarded.
void takeMonitorMutex();
void releaseMonitorMutex();

// Brings biler back into 0..pladser and derives fuld and tomt from it, as they would be had
// the last entry or exit run to its end.
void repairAfterDeadHolder(MonitorBlock& block);

}  // namespace drux
