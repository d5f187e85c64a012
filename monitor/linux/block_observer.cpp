// Reading the car park from outside: no users lock, so an observer neither keeps a car park
// alive nor resets one. The block is reset in place, never truncated, so a mapping held across a
// reset stays valid.
#include "../core/platform.h"
#include "observer.h"
#include "shared_object.h"

namespace drux {

MonitorBlock* platform::observeSharedBlock() {
    static os::SharedObject observed;
    if (observed.memory == nullptr && !os::observeSharedObject(os::blockObjectName(), sizeof(MonitorBlock), observed)) {
        return nullptr;
    }
    return static_cast<MonitorBlock*>(observed.memory);
}

bool os::carParkInUse() {
    SharedObject probe;
    if (!observeSharedObject(blockObjectName(), sizeof(MonitorBlock), probe)) return false;
    const bool inUse = objectInUse(probe);
    closeSharedObject(probe);
    return inUse;
}

}  // namespace drux
