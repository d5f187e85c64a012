// The shared block on Linux: a POSIX shared-memory object per user whose lifetime is that of
// its users (see shared_object.h).
#include <cstdlib>
#include <string_view>

#include "../core/platform.h"
#include "shared_object.h"

namespace drux::platform {
namespace {

// Byte 2 of the block's object: held by the process that initialises the car park.
constexpr long initialiserTokenByte = 2;

posix::SharedObject blockObject;  // kept open for the life of the process: it is our user lock

const std::string& blockName() {
    static const std::string name = posix::blockObjectName();
    return name;
}

}  // namespace

MonitorBlock& attachSharedBlock() {
    if (!posix::attachSharedObject(blockName(), sizeof(MonitorBlock), blockObject)) {
        constexpr std::string_view line = "drux_monitor: the shared car park is not usable; ending\n";
        writeStandardError(line.data(), line.size());
        std::exit(1);
    }
    auto& block = *static_cast<MonitorBlock*>(blockObject.memory);
    if (blockObject.fresh) resetMonitorBlock(block);
    return block;
}

void releaseLoadGate() { posix::releaseGate(blockObject); }

void holdInitialiserToken() { posix::tryWriteLockByte(blockObject, initialiserTokenByte); }

bool claimAbandonedInitialiserToken() { return posix::tryWriteLockByte(blockObject, initialiserTokenByte); }

void releaseInitialiserToken() { posix::unlockByte(blockObject, initialiserTokenByte); }

}  // namespace drux::platform
