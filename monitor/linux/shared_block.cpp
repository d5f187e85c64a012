// The shared block on Linux: a POSIX shared-memory object per user whose lifetime is that of its
// users (shared_object.h has the lock bytes and why each cannot deadlock).
#include <cstdlib>
#include <string_view>

#include "../core/platform.h"
#include "shared_object.h"

namespace drux::platform {
namespace {

// Byte 2 of the block's object: held by the process that initialises the car park.
constexpr long initialiserTokenByte = 2;

os::SharedObject blockObject;  // kept open for the life of the process: it holds our users lock

}  // namespace

MonitorBlock& attachSharedBlock() {
    if (!os::attachSharedObject(os::blockObjectName(), sizeof(MonitorBlock), blockObject)) {
        constexpr std::string_view line = "drux_monitor: the shared car park is not usable; ending\n";
        writeStandardError(line.data(), line.size());
        std::exit(1);
    }
    auto& block = *static_cast<MonitorBlock*>(blockObject.memory);
    if (blockObject.fresh) resetMonitorBlock(block);
    return block;
}

void releaseLoadGate() { os::releaseGate(blockObject); }

bool holdInitialiserToken() { return os::tryWriteLockByte(blockObject, initialiserTokenByte); }

bool tryClaimInitialiserToken() { return os::tryWriteLockByte(blockObject, initialiserTokenByte); }

void releaseInitialiserToken() { os::unlockByte(blockObject, initialiserTokenByte); }

}  // namespace drux::platform
