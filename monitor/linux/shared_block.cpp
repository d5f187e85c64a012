// The shared block on Linux: a POSIX shared-memory object per user whose lifetime is that of its
// users (shared_object.h has the lock bytes and why each cannot deadlock), with the activity
// record beside the block (block_layout.h).
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "block_layout.h"
#include "descriptor.h"
#include "drux_console.h"
#include "platform.h"
#include "shared_object.h"

namespace drux::platform {
namespace {

// Kept open while the library is loaded: it holds our locks. Closing it (an unload) gives up
// every one of them at once: the users lock, the process's byte (its slot's, or one past the
// slots), the token if we still held it.
os::SharedObject blockObject;

// A lifetime's own number: never 0, and with 64 random bits no two lifetimes share one, so a
// mutex object says for certain which lifetime it belongs to.
std::uint64_t drawLifetime() {
    std::uint64_t lifetime = 0;
    if (getrandom(&lifetime, sizeof lifetime, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof lifetime)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        lifetime = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                   static_cast<std::uint64_t>(now.tv_sec);
    }
    return lifetime != 0 ? lifetime : 1;
}

// A block that live processes use: joined only if it has our layout. Read through the
// descriptor, so that nothing of theirs changes (not even the object's size) when it has not.
std::string refusalOfOtherLayout(int fd) {
    SharedBlock header{};
    if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        hasOurLayout(header, processSlotCount, historySeconds)) {
        return {};
    }
    return otherLayoutText("drux_monitor", header);
}

}  // namespace

MonitorBlock& attachSharedBlock() {
    if (!os::attachSharedObject(os::blockObjectName(), os::blockObjectSize, os::Opening::createIfMissing,
                                refusalOfOtherLayout, {steps::Step::loadGate, steps::Step::loadJoin}, blockObject)) {
        constexpr std::string_view line = "drux_monitor: the shared car park is not usable; ending\n";
        writeStandardError(line.data(), line.size());
        std::exit(1);
    }
    auto& shared = *static_cast<SharedBlock*>(blockObject.memory);
    if (blockObject.fresh) {
        DRUX_STEP(loadReset);
        resetMonitorBlock(shared.fields);
        resetActivity(*os::activityIn(blockObject.memory));
        resetSharedHeader(shared, drawLifetime(), processSlotCount, historySeconds);
    }
    return shared.fields;
}

void releaseLoadGate() { os::releaseGate(blockObject); }

void detachSharedBlock() {
    if (blockObject.fd >= 0) os::closeSharedObject(blockObject);
}

// The same for every claimer: a write lock on the token's byte, without waiting (shared_object.h).
bool claimInitialiserToken(TokenClaim /*claim*/) { return os::tryWriteLockByte(blockObject, os::initialiserTokenByte); }

void releaseInitialiserToken() { os::unlockByte(blockObject, os::initialiserTokenByte); }

// The parent's slot byte and its users lock stay with the parent's descriptor; the copy's own
// slot is claimed on its new one (claimProcessSlot(), by the core). Where the block cannot be
// opened anew, the copy goes on through the inherited descriptor, as it did before.
void holdTheBlockAsACopy() {
    DRUX_STEP(copyOpen);
    const int own = os::openOwnDescriptor(blockObject);
    if (own < 0) return;
    DRUX_STEP(copyRemap);
#if defined(DRUX_SLIP_COPY_SHARES)
    (void)own;  // the slip: the copy goes on through the description that it inherited
#else
    os::adoptOwnDescriptor(blockObject, own);
#endif
}

CarParkActivity* carParkActivity() { return os::activityIn(blockObject.memory); }

// A slot is free exactly when nobody holds its lock byte: its owner gave it up by ending, kill -9
// included. The lock is asked for without waiting, and two processes asking for the same byte
// at once cannot both get it, so no gate is needed; a process tries one byte after another.
// With every slot taken it goes on past them, to a byte that carries no slot but still counts
// it among the car park's processes (shared_object.h). Each byte refused has a live holder, so
// the search ends within one try more than there are car processes.
ProcessSlot* claimProcessSlot() {
    for (long byte = os::firstSlotByte; byte < os::endOfPresenceBytes; ++byte) {
        if (!os::tryWriteLockByte(blockObject, byte)) {
            if (errno == EAGAIN || errno == EACCES) continue;  // held by another process
            return nullptr;                                    // no lock to be had: run uncounted
        }
        if (byte >= os::firstSlotByte + processSlotCount) return nullptr;
        ProcessSlot& slot = carParkActivity()->slots[byte - os::firstSlotByte];
        recordStore(slot.pid, 0);  // not shown until its owner has filled it in
        return &slot;
    }
    return nullptr;
}

}  // namespace drux::platform
