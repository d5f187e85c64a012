// The shared block on Linux: a POSIX shared-memory object per user whose lifetime is that of its
// users (shared_object.h has the lock bytes and why each cannot deadlock), with the activity
// record beside the block (block_layout.h).
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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
ProcessSlot* ownSlot = nullptr;  // the slot this process claimed, if it got one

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
        resetJournal(*os::journalIn(blockObject.memory), readJournalClocks(journalTicks, monotonicNanoseconds), [] {
            return os::anyByteLocked(blockObject, os::firstJournalReaderByte, os::endOfJournalReaderBytes - 1);
        });
        resetSharedHeader(shared, drawLifetime(), processSlotCount, historySeconds);
    }
    return shared.fields;
}

void releaseLoadGate() { os::releaseGate(blockObject); }

// An unload gives its slot up in order: a pid of 0 tells the next load that the slot is free
// (claimProcessSlot), before the byte itself is let go with the descriptor.
void detachSharedBlock() {
    if (ownSlot != nullptr) recordStore(ownSlot->pid, 0);
    ownSlot = nullptr;
    if (blockObject.fd >= 0) os::closeSharedObject(blockObject);
}

// The same for every claimer: a write lock on the token's byte, without waiting (shared_object.h).
bool claimInitialiserToken(TokenClaim /*claim*/) { return os::tryWriteLockByte(blockObject, os::initialiserTokenByte); }

void releaseInitialiserToken() { os::unlockByte(blockObject, os::initialiserTokenByte); }

// The parent's slot byte and its users lock stay with the parent's descriptor; the copy's own
// slot is claimed on its new one (claimProcessSlot(), by the core). Where the block cannot be
// opened anew, the copy goes on through the inherited descriptor, as it did before. The parent's
// slot is not the copy's to give up.
void holdTheBlockAsACopy() {
    ownSlot = nullptr;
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

CarParkJournal* carParkJournal() { return os::journalIn(blockObject.memory); }

namespace {

enum class Try { granted, held, failed };

// One byte's lock, asked for without waiting: granted, held by another process, or no lock to
// be had at all (the process then runs uncounted).
Try tryByte(long byte) {
    if (os::tryWriteLockByte(blockObject, byte)) return Try::granted;
    return errno == EAGAIN || errno == EACCES ? Try::held : Try::failed;
}

ProcessSlot* take(int index) {
    ProcessSlot& slot = carParkActivity()->slots[index];
    recordStore(slot.pid, 0);  // not shown until its owner has filled it in
    ownSlot = &slot;
    return &slot;
}

}  // namespace

// A slot is free exactly when nobody holds its lock byte: its owner gave it up by ending, kill -9
// included. A lock is asked for without waiting, and two processes asking for the same byte at
// once cannot both get it, so no gate is needed. Which byte to ask for first is only a hint, and
// every hint may be wrong (the board's slots and lock bytes, shared_object.h, say why each cannot
// do harm); what a process holds is what the kernel granted. A load asks for a constant number of
// bytes however many car processes run (the kernel compares each request with every lock on the
// object, so a search byte by byte cost the last of N processes N requests and N^2 comparisons):
//   1. a slot whose pid reads 0: nobody has owned it in this lifetime, or its owner gave it up in
//      order (detachSharedBlock). A pid of 0 and a held byte is a slot being taken: refused, the
//      load looks on;
//   2. failing that, one slot in turn, the one that slotClaims has come round to: a slot whose
//      owner was killed keeps that owner's pid, and is found free again this way within
//      processSlotCount such loads;
//   3. failing that too, no slot: a byte past them, another for each such load. Every byte
//      refused has a live holder, so the search ends within one try more than there are car
//      processes, and in a car park that has not run through its 2^22 bytes, at the first.
ProcessSlot* claimProcessSlot() {
    CarParkActivity& record = *carParkActivity();
    for (int i = 0; i < processSlotCount; ++i) {
        if (recordLoad(record.slots[i].pid) != 0) continue;
        switch (tryByte(os::firstSlotByte + i)) {
        case Try::granted: return take(i);
        case Try::held: continue;
        case Try::failed: return nullptr;
        }
    }
    auto& claims = static_cast<SharedBlock*>(blockObject.memory)->slotClaims;
    const auto claim = static_cast<std::uint32_t>(std::atomic_ref<std::int32_t>(claims).fetch_add(1));
    const auto inTurn = static_cast<int>(claim % processSlotCount);
    switch (tryByte(os::firstSlotByte + inTurn)) {
    case Try::granted: return take(inTurn);
    case Try::held: break;
    case Try::failed: return nullptr;
    }
    constexpr long firstBeyond = os::firstSlotByte + processSlotCount;
    constexpr long beyond = os::endOfPresenceBytes - firstBeyond;
    for (long tried = 0, at = static_cast<long>(claim % beyond); tried < beyond; ++tried, at = (at + 1) % beyond) {
        if (tryByte(firstBeyond + at) != Try::held) return nullptr;  // counted without a slot, or not at all
    }
    return nullptr;
}

}  // namespace drux::platform
