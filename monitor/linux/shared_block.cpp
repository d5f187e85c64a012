// The shared block on Linux: a POSIX shared-memory object per user whose lifetime is that of its
// users (shared_object.h has the lock bytes and why each cannot deadlock), with the activity
// record beside the block (block_layout.h).
#include <cstdlib>
#include <string_view>

#include "../core/platform.h"
#include "block_layout.h"
#include "shared_object.h"

namespace drux::platform {
namespace {

os::SharedObject blockObject;  // kept open for the life of the process: it holds our locks

}  // namespace

MonitorBlock& attachSharedBlock() {
    if (!os::attachSharedObject(os::blockObjectName(), os::blockObjectSize, blockObject)) {
        constexpr std::string_view line = "drux_monitor: the shared car park is not usable; ending\n";
        writeStandardError(line.data(), line.size());
        std::exit(1);
    }
    auto& block = *static_cast<MonitorBlock*>(blockObject.memory);
    if (blockObject.fresh) {
        resetMonitorBlock(block);
        resetActivity(*os::activityIn(blockObject.memory));
    }
    return block;
}

void releaseLoadGate() { os::releaseGate(blockObject); }

bool holdInitialiserToken() { return os::tryWriteLockByte(blockObject, os::initialiserTokenByte); }

bool tryClaimInitialiserToken() { return os::tryWriteLockByte(blockObject, os::initialiserTokenByte); }

void releaseInitialiserToken() { os::unlockByte(blockObject, os::initialiserTokenByte); }

CarParkActivity* carParkActivity() { return os::activityIn(blockObject.memory); }

// A slot is free exactly when nobody holds its lock byte: its owner gave it up by ending, kill -9
// included. The lock is asked for without waiting, and two processes asking for the same byte
// at once cannot both get it, so no gate is needed; a process tries one slot after another.
ProcessSlot* claimProcessSlot() {
    for (int i = 0; i < processSlotCount; ++i) {
        if (!os::tryWriteLockByte(blockObject, os::firstSlotByte + i)) continue;
        ProcessSlot& slot = carParkActivity()->slots[i];
        recordStore(slot.pid, 0);  // not shown until its owner has filled it in
        return &slot;
    }
    return nullptr;
}

}  // namespace drux::platform
