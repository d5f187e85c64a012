// Named mutexes on Linux: a robust, process-shared pthread mutex in a per-user shared-memory
// object named after the mutex (shared_object.h has its lock bytes), living as long as some
// process has it open.
//
// THE MUTEX OBJECT, byte by byte
//
//   bytes 0 to 3    the layout version of the build that made it (block_header.h)
//   bytes 4 to 7    the size of its pthread mutex, which the version alone does not fix: a
//                   32-bit and a 64-bit build of one version differ in it
//   bytes 8 to 15   the lifetime of the car park it belongs to (SharedBlock::lifetime), written
//                   after the mutex is made, or when a car park claims a mutex that a live peer
//                   had made; 0: no car park's
//   bytes 16 on     the pthread mutex
//
// ITS LIFETIME AGAINST THE BLOCK'S
//
// The object's users come and go on their own: a later load opens it only after the car park has
// started, and its holder may die while it is the only process with the object open (the first
// program inside its first car, a later program attached to the block but not yet to the mutex).
// When the holder dies the kernel marks the mutex's word "owner died"; that mark is in the
// object's memory, which outlives every descriptor, so the next process to lock it gets
// EOWNERDEAD and repairs the car park, however long nobody had the object open. What must never
// happen is that a joining load, finding nobody using the object, makes the mutex anew: that
// wipes the mark, nobody repairs the flags that the dead holder left half stored, and a waiter
// spins on them for good. So the mutex is made exactly once per lifetime of the car park, by the
// load that creates it (the one whose lifetime the object does not name yet), and a load that
// joins only ever opens it.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "block_layout.h"
#include "descriptor.h"
#include "platform.h"
#include "protocol_steps.h"
#include "shared_object.h"
#include "test_hooks.h"

namespace drux::platform {

struct NamedMutex {
    os::SharedObject object;  // kept open for the life of the process
    pthread_mutex_t* mutex = nullptr;
};

namespace {

using os::MutexObject;

std::uint64_t lifetimeOf(const SharedBlock* carPark) { return carPark != nullptr ? drux::lifetimeOf(*carPark) : 0; }

void stamp(MutexObject& object, std::uint64_t lifetime) {
    std::atomic_ref<std::uint64_t>(object.lifetime).store(lifetime);
}
std::uint64_t stampOf(const MutexObject& object) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(object.lifetime)).load();
}

std::string complaint(const std::string& name, const std::string& why) {
    return "drux_monitor: cannot use the mutex '" + name + "': " + why + "\n";
}

constexpr auto ourMutexSize = static_cast<std::int32_t>(sizeof(pthread_mutex_t));

bool madeByOurLayout(const MutexObject& object) {
    return atomicLoad(object.layoutVersion) == sharedLayoutVersion && atomicLoad(object.mutexSize) == ourMutexSize;
}

// Robust: when a holder dies, the next waiter gets the mutex with EOWNERDEAD instead of
// waiting for ever.
bool initialiseInPlace(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// Takes the owner-died mark off the mutex, if it has one: taken without waiting, it is marked
// consistent and given back. A mutex held by a live process (a peer) is left as it is; should that
// holder die, its news is for whoever takes the mutex next. Killed in between, this process holds
// the mutex and leaves the mark again: the next load that claims it takes it off as this one did.
[[maybe_unused]] void forgetADeadHolder(pthread_mutex_t* mutex) {
    DRUX_STEP(mutexForget);
    const int taken = pthread_mutex_trylock(mutex);
    if (taken != 0 && taken != EOWNERDEAD) return;
    if (taken == EOWNERDEAD) pthread_mutex_consistent(mutex);
    DRUX_STEP(mutexForgotten);
    pthread_mutex_unlock(mutex);
}

// The object's version and mutex size, read through the descriptor before anything of a live
// mutex changes; what is wrong with them, or nothing.
std::string refusalOfOtherLayout(int fd, const std::string& name) {
    std::int32_t header[2] = {0, 0};
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) header[0] = header[1] = 0;
    if (header[0] == sharedLayoutVersion && header[1] == ourMutexSize) return {};
    return complaint(name, "a process of another build of the library has it open (layout version " +
                               std::to_string(header[0]) + " with a mutex of " + std::to_string(header[1]) +
                               " bytes, this build's " + std::to_string(sharedLayoutVersion) + " with " +
                               std::to_string(ourMutexSize) + ")");
}

enum class Joining { create, open };

// Under the object's gate, so that making, claiming and joining it are one step each for every
// process that reaches it (shared_object.h, byte 0). carPark: the car park that the mutex is
// made, claimed or joined for; nullptr for a test's peer (test_hooks.h), which claims nothing.
NamedMutex* join(const char* name, SharedBlock* carPark, Joining joining, bool& existed) {
    auto handle = std::make_unique<NamedMutex>();
    const std::string objectName = os::mutexObjectName(name);
    const auto opening = joining == Joining::create ? os::Opening::createIfMissing : os::Opening::existingOnly;
    const bool creating = joining == Joining::create;
    const os::AttachSteps steps{creating ? steps::Step::mutexGate : steps::Step::joinGate,
                                creating ? steps::Step::mutexJoin : steps::Step::joinOpen};
    if (!os::attachSharedObject(
            objectName, sizeof(MutexObject), opening, [name](int fd) { return refusalOfOtherLayout(fd, name); }, steps,
            handle->object)) {
        return nullptr;
    }
    auto& object = *static_cast<MutexObject*>(handle->object.memory);
    handle->mutex = &object.mutex;
    existed = !handle->object.fresh;
    const std::uint64_t lifetime = lifetimeOf(carPark);
    std::string refusal;
    if (joining == Joining::open) {
#if defined(DRUX_SLIP_JOIN_REINIT)
        if (handle->object.fresh) initialiseInPlace(&object.mutex);  // the slip: made anew by a joining load
#endif
        // Never made anew here, however it is found: see "its lifetime against the block's".
        if (!madeByOurLayout(object) || (carPark != nullptr && stampOf(object) != lifetime)) {
            refusal = complaint(name, "it belongs to another car park than the one this process joined");
        }
    } else if (handle->object.fresh &&
               (!madeByOurLayout(object) || carPark == nullptr || stampOf(object) != lifetime)) {
        // Left over from an earlier lifetime (or another build, or never made): made for this
        // one. The stamp goes last, so an object that names this lifetime holds a made mutex.
#if defined(DRUX_SLIP_STAMP_BEFORE_INIT)
        atomicStore(object.layoutVersion, sharedLayoutVersion);  // the slip: stamped first
        atomicStore(object.mutexSize, ourMutexSize);
        DRUX_STEP(mutexStamp);
        stamp(object, lifetime);
        DRUX_STEP(mutexMake);
        if (!initialiseInPlace(&object.mutex))
            refusal = complaint(name, "cannot make a process-shared robust mutex in it");
#else
        DRUX_STEP(mutexMake);
        if (initialiseInPlace(&object.mutex)) {
            atomicStore(object.layoutVersion, sharedLayoutVersion);
            atomicStore(object.mutexSize, ourMutexSize);
            DRUX_STEP(mutexStamp);
            stamp(object, lifetime);
        } else {
            refusal = complaint(name, "cannot make a process-shared robust mutex in it");
        }
#endif
    } else if (carPark != nullptr) {
        // A live process had it open (a peer made it first, or a process of an earlier car park
        // that has unloaded the library and keeps the mutex, as a process does), or this
        // lifetime's creator made it and died before the car park started: it serves as it is,
        // for this car park. But not with an earlier holder's death on it: nobody takes the
        // monitor mutex before a car park has started, so a holder that died holding it died in
        // an earlier car park, or as a peer, and left nothing of this one half stored. Its news
        // would have this car park's first car mend what needs no mending, and say so.
#if !defined(DRUX_SLIP_KEEPS_OLD_NEWS)  // the slip: an earlier holder's death left on it
        forgetADeadHolder(&object.mutex);
#endif
#if !defined(DRUX_SLIP_STAMP_ON_INIT)  // the slip: stamped only where it was made
        DRUX_STEP(mutexStamp);
        stamp(object, lifetime);
#endif
    }
    DRUX_STEP_OF(creating ? steps::Step::mutexUngate : steps::Step::joinUngate);
#if defined(DRUX_SLIP_JOIN_KEEPS_GATE)
    if (creating) os::releaseGate(handle->object);  // the slip: a joining load keeps the gate
#else
    os::releaseGate(handle->object);
#endif
    if (!refusal.empty()) {
        os::closeSharedObject(handle->object);
        // Said with no gate held (why: platform.h, at attachSharedBlock).
        os::writeAll(STDERR_FILENO, refusal);
        return nullptr;
    }
    return handle.release();  // kept as long as the process has the library (forgetNamedMutex)
}

MutexCreation createMutexFor(const char* name, SharedBlock* carPark, NamedMutex*& handle) {
    bool existed = false;
    NamedMutex* joined = join(name, carPark, Joining::create, existed);
    if (joined == nullptr) return MutexCreation::failed;
    handle = joined;
    return existed ? MutexCreation::alreadyExisted : MutexCreation::created;
}

NamedMutex* openMutexFor(const char* name, SharedBlock* carPark) {
    bool existed = false;
    return join(name, carPark, Joining::open, existed);
}

}  // namespace

MutexCreation createNamedMutex(const char* name, SharedBlock& carPark, NamedMutex*& handle) {
    return createMutexFor(name, &carPark, handle);
}

NamedMutex* openNamedMutex(const char* name, SharedBlock& carPark) { return openMutexFor(name, &carPark); }

MutexWait waitForMutex(NamedMutex* mutex) { return mutexWaitEnded(mutex, waitForMutexOnce(mutex)); }

int waitForMutexOnce(NamedMutex* mutex) { return pthread_mutex_lock(mutex->mutex); }

MutexWait mutexWaitEnded(NamedMutex* mutex, int answer) {
    switch (answer) {
    case 0: return MutexWait::acquired;
    case EOWNERDEAD:
        // We hold it now; marking it consistent keeps it usable for everybody after us.
        pthread_mutex_consistent(mutex->mutex);
        return MutexWait::ownerDied;
    default: return MutexWait::failed;
    }
}

void releaseMutex(NamedMutex* mutex) {
    DRUX_STEP(carRelease);
    pthread_mutex_unlock(mutex->mutex);
}

// The descriptor, its users lock and the mapping stay: a SharedObject closes nothing by itself.
void forgetNamedMutex(NamedMutex* mutex) { delete mutex; }

// The pthread mutex is in the mapping, which stays; its object's users lock becomes this
// process's own (os::takeOwnDescriptor()).
void holdTheMutexAsACopy(NamedMutex* mutex) { os::takeOwnDescriptor(mutex->object); }

}  // namespace drux::platform

namespace drux::testing {

platform::MutexCreation createPeerMutex(const char* name, platform::NamedMutex*& handle) {
    return platform::createMutexFor(name, nullptr, handle);
}

platform::NamedMutex* openPeerMutex(const char* name) { return platform::openMutexFor(name, nullptr); }

}  // namespace drux::testing
