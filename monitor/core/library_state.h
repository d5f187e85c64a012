// The library's own state, once per process: this process's view of the car park's shared block
// and its handle to the monitor mutex. It lives in the library alone (a program that linked it
// too would have a second copy, never set), and everything above the seam that acts for this
// process reads it here.
#pragma once

#include "monitor_block.h"
#include "mutex_name.h"
#include "platform.h"

namespace drux {

// The shared block, set when the library is loaded; nullptr once it is unloaded.
extern MonitorBlock* monitorBlock;
// This process's own handle to the one monitor mutex of the car park, and the name it has.
extern platform::NamedMutex* monitorMutex;
extern char mutexName[mutexNameSize];

}  // namespace drux
