// Reading the car park from outside: no user lock, so an observer neither keeps a car park
// alive nor resets one. The block is reset in place, never truncated, so a mapping held across
// a reset stays valid.
#include "../core/platform.h"
#include "shared_object.h"

namespace drux::platform {

MonitorBlock* observeSharedBlock() {
    static posix::SharedObject observed;
    if (observed.memory == nullptr &&
        !posix::observeSharedObject(posix::blockObjectName(), sizeof(MonitorBlock), observed)) {
        return nullptr;
    }
    return static_cast<MonitorBlock*>(observed.memory);
}

bool carParkInUse() {
    posix::SharedObject probe;
    if (!posix::observeSharedObject(posix::blockObjectName(), sizeof(MonitorBlock), probe)) return false;
    const bool inUse = posix::objectInUse(probe);
    posix::closeSharedObject(probe);
    return inUse;
}

}  // namespace drux::platform
