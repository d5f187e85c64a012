/*
 * Defines the process-wide pointers and name, constant-initialised before any dynamic initialiser
 * runs.
 */
#include "library_state.h"

namespace drux {

MonitorBlock* monitorBlock = nullptr;
platform::NamedMutex* monitorMutex = nullptr;
char mutexName[mutexNameSize] = {};

}  // namespace drux
