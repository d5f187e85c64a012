/*
 * Stands in for the operating system behind the core: the platform and console functions work on
 * one Platform object in plain memory. A test calls reset(), sets the answers and hooks it wants,
 * runs core code, then reads back the counters, names and text that the calls left there. Hooks
 * run inside the call that triggers them, on the same thread, and change the shared block as
 * another process would. Nothing here blocks or sleeps.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drux_console.h"

namespace drux {
namespace fake {

namespace {
CarParkJournal journal;  // half a megabyte: not on the stack
}  // namespace

Platform& platform() {
    static Platform instance{.journal = &journal};
    return instance;
}

void reset() {
    // The journal lies outside Platform, so the assignment below would not clear it; its address
    // stays the same across resets.
    std::memset(static_cast<void*>(&journal), 0, sizeof journal);
    // Replacing the whole object also drops the last test's hooks, which may capture that test's
    // locals, and frees its mutex handles.
    platform() = Platform{.journal = &journal};
}

}  // namespace fake

namespace platform {

struct NamedMutex {
    std::string name;
};

namespace {
// The library never closes its handle (a process keeps its mutex until it ends); the fake
// keeps each one so that a test run leaks nothing.
NamedMutex* newHandle(const char* name) {
    auto handle = std::make_shared<NamedMutex>(NamedMutex{name});
    fake::platform().handles.push_back(handle);
    return handle.get();
}
}  // namespace

MonitorBlock& attachSharedBlock() { return fake::platform().carPark.fields; }
void releaseLoadGate() {}
void detachSharedBlock() { ++fake::platform().blockDetaches; }
bool claimInitialiserToken(TokenClaim claim) {
    fake::Platform& p = fake::platform();
    if (!p.initialiserTokenFree) return false;
    ++p.tokenTakes;
    // The hook runs before the claim returns, so a caller that looks at the block again once it
    // has the token sees the change.
    if (claim == TokenClaim::laterLoad && p.onClaim) p.onClaim(p.carPark.fields);
    return true;
}
void releaseInitialiserToken() { ++fake::platform().tokenReleases; }

CarParkActivity* carParkActivity() { return &fake::platform().activity; }
CarParkJournal* carParkJournal() { return fake::platform().journal; }
ProcessSlot* claimProcessSlot() {
    fake::Platform& p = fake::platform();
    if (!p.slotFree) return nullptr;
    ++p.slotsClaimed;
    // A claim does not advance freeSlot: a test that wants a second slot moves it first.
    return &p.activity.slots[p.freeSlot];
}
void holdTheBlockAsACopy() { ++fake::platform().blockCopies; }

MutexCreation createNamedMutex(const char* name, SharedBlock&, NamedMutex*& handle) {
    fake::platform().mutexNames.push_back(std::string("create ") + name);
    if (fake::platform().creation != MutexCreation::failed) handle = newHandle(name);
    return fake::platform().creation;
}

NamedMutex* openNamedMutex(const char* name, SharedBlock&) {
    fake::platform().mutexNames.push_back(std::string("open ") + name);
    return newHandle(name);
}

MutexWait waitForMutex(NamedMutex*) {
    fake::Platform& p = fake::platform();
    MutexWait result = MutexWait::acquired;
    if (!p.waits.empty()) {
        result = p.waits.front();
        p.waits.pop_front();
    }
    // A failed wait takes nothing, so it leaves both counts alone. With waits {failed}, the first
    // call leaves held at 0 and the second, finding the list empty, acquires and makes it 1.
    if (result != MutexWait::failed) {
        ++p.held;
        ++p.takes;
    }
    // A caller that spins round the mutex would otherwise hang the test rather than fail it.
    if (p.takes > 100000) {
        std::fputs("fake platform: the mutex is taken again and again without end\n", stderr);
        std::abort();
    }
    return result;
}

void forgetNamedMutex(NamedMutex*) {}
void holdTheMutexAsACopy(NamedMutex*) { ++fake::platform().mutexCopies; }

int waitForMutexOnce(NamedMutex* mutex) { return static_cast<int>(waitForMutex(mutex)); }
// Only converts the answer back: waitForMutexOnce has already used up the queued result and
// counted the take.
MutexWait mutexWaitEnded(NamedMutex*, int answer) { return static_cast<MutexWait>(answer); }
void releaseMutex(NamedMutex*) {
    fake::Platform& p = fake::platform();
    --p.held;
    // Runs after the count drops, so the hook acts while the mutex is free.
    if (p.onRelease) p.onRelease(p.carPark.fields);
}

unsigned long currentProcessId() { return 4321; }
void currentProgramName(char* name, std::size_t size) { std::snprintf(name, size, "core_tests"); }
std::int32_t monotonicSeconds() { return fake::platform().seconds; }
std::uint64_t monotonicNanoseconds() { return fake::platform().nanoseconds; }
std::uint64_t journalTicks() { return fake::platform().nanoseconds; }

void sleepMilliseconds(int milliseconds) {
    fake::Platform& p = fake::platform();
    // Recorded before the hook so that the count includes this sleep: the third call passes 3.
    p.sleeps.push_back(milliseconds);
    if (p.onSleep) p.onSleep(p.carPark.fields, static_cast<int>(p.sleeps.size()));
}

}  // namespace platform

// The console, over the same memory.
void writeStandardOutput(const char* bytes, std::size_t length) {
    fake::platform().standardOutput.append(bytes, length);
}
std::ptrdiff_t writeStandardOutputOnce(const char* bytes, std::size_t length) {
    writeStandardOutput(bytes, length);
    // Reports the full length as written, which leaves finishStandardOutput nothing to do.
    return static_cast<std::ptrdiff_t>(length);
}
void finishStandardOutput(const char*, std::size_t, std::ptrdiff_t) {}
void writeStandardError(const char* bytes, std::size_t length) { fake::platform().standardError.append(bytes, length); }
bool standardOutputFree() { return fake::platform().standardOutputFree; }
void awaitStandardInput() {}
bool consoleWantsUtf8() { return fake::platform().consoleWantsUtf8; }

}  // namespace drux
