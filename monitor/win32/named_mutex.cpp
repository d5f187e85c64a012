// Named mutexes on Windows: the kernel's own, which live as long as some process has a handle
// and become abandoned when their owner ends.
//
// A DEAD HOLDER, REMEMBERED BY THE BLOCK
//
// A kernel mutex is destroyed with its last handle, and with it the news that its owner died
// holding it. While the car park runs, that can happen: its holder (the first program, in its
// first car) may be the only process with a handle while a later program has the DLL loaded but
// has not yet opened the mutex. Killed there, the holder takes the mutex with it; the later
// program then makes a new, unowned one, and nobody would ever repair the flags that the dead
// holder left half stored. So the car park's block, which lives as long as any process has the
// DLL loaded, keeps one word for it (SharedBlock::monitorHeld): set by the holder right after
// every successful wait, cleared right before every release, written by nobody else. Whoever gets
// the mutex and finds the word set took it from a holder of this car park that died inside,
// whether the kernel says so (WAIT_ABANDONED) or the mutex was made anew since; and only then
// (waitForMutex says why an abandoned mutex alone is not that news).
#include <windows.h>

#include <cstdio>

#include "drux_console.h"
#include "platform.h"
#include "protocol_steps.h"
#include "test_hooks.h"

namespace drux::platform {

struct NamedMutex {
    HANDLE handle;               // never closed: the process's end closes it
    std::int32_t* holderInside;  // the car park's monitorHeld word; nullptr for a test's peer
};

namespace {

void complain(const char* name, DWORD error) {
    char line[300];
    const char* hint = error == ERROR_ACCESS_DENIED ? " (access denied: it belongs to another user or a service)"
                       : error == ERROR_INVALID_HANDLE
                           ? " (the name is taken by another kind of object than a mutex, of a program of this session)"
                           : "";
    const int n = std::snprintf(line, sizeof line, "drux_monitor: cannot create the mutex '%s': error %lu%s\n", name,
                                static_cast<unsigned long>(error), hint);
    const std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (length > 0) writeStandardError(line, length < sizeof line ? length : sizeof line - 1);  // cut to fit
}

// Exactly the name that the system prints, in the session's own namespace, where a peer of the
// session that opens or creates that name meets it. Processes of other sessions never get this
// far: shared_block.cpp refuses them.
HANDLE createSessionMutex(const char* name) { return CreateMutexA(nullptr, FALSE, name); }

std::int32_t* holderWordOf(SharedBlock* carPark) { return carPark != nullptr ? &carPark->monitorHeld : nullptr; }

// carPark: the car park that the mutex is made or joined for; nullptr for a test's peer
// (test_hooks.h), whose mutex has no word to keep.
MutexCreation createMutexFor(const char* name, SharedBlock* carPark, NamedMutex*& handle) {
    DRUX_STEP(mutexJoin);
    HANDLE created = createSessionMutex(name);
    const DWORD error = GetLastError();  // read at once: anything else may overwrite it
    if (created == nullptr) {
        complain(name, error);
        return MutexCreation::failed;
    }
    handle = new NamedMutex{created, holderWordOf(carPark)};
    return error == ERROR_ALREADY_EXISTS ? MutexCreation::alreadyExisted : MutexCreation::created;
}

// Create rather than open: should every earlier holder have ended, the name still leads all
// later processes to one and the same mutex.
NamedMutex* openMutexFor(const char* name, SharedBlock* carPark) {
    DRUX_STEP(joinOpen);
    HANDLE opened = createSessionMutex(name);
    if (opened == nullptr) {
        complain(name, GetLastError());
        return nullptr;
    }
    return new NamedMutex{opened, holderWordOf(carPark)};
}

}  // namespace

MutexCreation createNamedMutex(const char* name, SharedBlock& carPark, NamedMutex*& handle) {
    return createMutexFor(name, &carPark, handle);
}

NamedMutex* openNamedMutex(const char* name, SharedBlock& carPark) { return openMutexFor(name, &carPark); }

// The word alone says whether a holder of this car park died inside. An abandoned mutex says only
// that some holder died holding it: perhaps a holder of an earlier car park (a process that has
// unloaded the DLL keeps its handle, and with it the mutex, into the next car park), or a peer of
// the session that took the mutex by name; neither left anything of this car park half stored.
// A holder of this car park that died after its wait and before it set the word, or after it
// cleared the word and before its release, left nothing half stored either.
MutexWait waitForMutex(NamedMutex* mutex) {
    const DWORD waited = WaitForSingleObject(mutex->handle, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return MutexWait::failed;
#if defined(DRUX_SLIP_NO_HELD_WORD)
    return waited == WAIT_ABANDONED ? MutexWait::ownerDied : MutexWait::acquired;  // the slip: no word kept
#else
    if (mutex->holderInside == nullptr) {
        return waited == WAIT_ABANDONED ? MutexWait::ownerDied : MutexWait::acquired;  // a mutex of no car park
    }
    DRUX_STEP(carHeldLook);
    bool holderDiedInside = atomicLoad(*mutex->holderInside) != 0;
#    if defined(DRUX_SLIP_ABANDONED_IS_NEWS)
    holderDiedInside = holderDiedInside || waited == WAIT_ABANDONED;  // the slip: any dead holder is news
#    endif
    DRUX_STEP(carHeldSet);
    atomicStore(*mutex->holderInside, 1);
    return holderDiedInside ? MutexWait::ownerDied : MutexWait::acquired;
#endif
}

// The whole wait, its answer a MutexWait, acquired being 0.
int waitForMutexOnce(NamedMutex* mutex) { return static_cast<int>(waitForMutex(mutex)); }

MutexWait mutexWaitEnded(NamedMutex*, int answer) { return static_cast<MutexWait>(answer); }

// The handle stays open.
void forgetNamedMutex(NamedMutex* mutex) { delete mutex; }

// Windows makes no copies of a process (holdTheBlockAsACopy()).
void holdTheMutexAsACopy(NamedMutex*) {}

void releaseMutex(NamedMutex* mutex) {
#if !defined(DRUX_SLIP_NO_HELD_WORD)
    DRUX_STEP(carHeldClear);
    if (mutex->holderInside != nullptr) atomicStore(*mutex->holderInside, 0);
#endif
    DRUX_STEP(carRelease);
    ReleaseMutex(mutex->handle);
}

}  // namespace drux::platform

namespace drux::testing {

platform::MutexCreation createPeerMutex(const char* name, platform::NamedMutex*& handle) {
    return platform::createMutexFor(name, nullptr, handle);
}

platform::NamedMutex* openPeerMutex(const char* name) { return platform::openMutexFor(name, nullptr); }

}  // namespace drux::testing
