// The monitor mutex's name: how it is built, and how any process joins the car park's mutex by
// it. No state of the library's here: programs that reach the car park's mutex from outside (the
// test driver, a test's peer) use the same code as the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor_block.h"
#include "platform.h"

namespace drux {

inline constexpr std::size_t mutexNameSize = 200;  // bytes, with the terminating zero
inline constexpr std::string_view libraryMutexBase = "DRUX";

// "P<pid>" when wanted, then "_ZKVMutexMonitor_", base, "_" and number.
std::string buildMutexName(std::string_view base, bool withProcessPrefix, unsigned long processId, std::int32_t number);

// The name of the car park's monitor mutex as every process builds it: the library's base, no
// prefix, and the block's current nameCounter (which is not raised).
std::string monitorMutexName(const MonitorBlock& block);
// The name that the first load of every car park gives its monitor mutex: a fresh block's
// nameCounter is 0, and the first load raises it to 1.
std::string firstMonitorMutexName();

// Opens the monitor mutex of the car park in block by that name, as a later load does: the mutex
// that the load which started this lifetime created (never a new one). Returns nullptr (the
// reason on standard error) when it cannot; name receives the name either way.
platform::NamedMutex* openMonitorMutexByName(MonitorBlock& block, std::string& name);

}  // namespace drux
