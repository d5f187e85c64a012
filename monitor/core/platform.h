// The seam between the car-park logic and the operating system: what the core needs of a
// platform, and nothing else. Everything above it is the same on every platform; each platform
// folder (monitor/linux, monitor/win32) implements these functions in files of the same names:
// shared_block (the block and its start-up tokens), named_mutex, process; and load_hooks, which
// calls into load.h rather than being called. How a platform does it is said in its files.
//
// The few that every car calls are marked hot, as the car operations are (and the console's
// writeStandardOutputOnce): the compiler gives hot functions a section of their own, which the
// linker lays out in one piece, so that a car's code is a few cache lines side by side instead
// of pieces spread over the library. The kernel's part of each write(2) pushes a car's code out
// of the nearest caches, and the car fetches it again after every line it writes: the fewer
// lines that code spans, the less that costs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_header.h"
#include "car_park_activity.h"
#include "car_park_journal.h"
#include "monitor_block.h"

namespace drux::platform {

// --- The shared block (shared_block) ---------------------------------------------------

// Maps the one block that all processes of this car park share and counts this process among
// its users until it unloads the library or ends, however it ends. A block nobody was using is
// reset to its initial values first (the header of block_header.h included, with a lifetime of
// its own). Returns holding the load gate, so that the caller's next steps (taking a load
// number, claiming the initialisation) are atomic with respect to every other process that
// loads the library; releaseLoadGate() lets the next one in. Ends the process with status 1,
// having changed nothing, when the block cannot be had safely (a car park of another layout
// runs, say).
//
// A load that gives up says why only once it holds no gate (the load gate, nor a gate of any of
// the platform's own objects): a standard error that takes no line (a full pipe that nobody
// reads) then holds back this process alone, never every load of the car park waiting at the
// gate behind it. Every refusal of a load, on either platform and in the core, is written so;
// the places point here.
MonitorBlock& attachSharedBlock();
void releaseLoadGate();
// The library is unloaded: this process stops counting as a user of the block (the unload of the
// last user ends the car park's lifetime) and gives up its activity slot. Its monitor mutex
// handle stays: a process never closes it.
void detachSharedBlock();

// While the first load initialises it holds a token that dies with it. Claimed without waiting;
// true when this process holds it now, and only one claimer gets it. Who claims it:
enum class TokenClaim {
    // the first load of a fresh block, under the load gate: nobody else can hold that block's
    // token, so false means only that something is badly wrong;
    firstLoad,
    // a later load, which gets it when nobody holds it: the initialiser has ended, or has just
    // finished (the caller tells the two apart by looking at initialising again).
    laterLoad,
};
bool claimInitialiserToken(TokenClaim claim);
void releaseInitialiserToken();

// This process is a copy of one that had the library loaded (fork without exec), and goes on as a
// car process of its own: it holds the block, and its monitor mutex, on its own behalf from now
// on, and no longer through its parent's hold, so that each of the two counts for itself alone.
// A platform that does not copy processes does nothing here.
void holdTheBlockAsACopy();

// The car park's activity record (car_park_activity.h), of the block's lifetime and reset with
// it; nullptr where this process could not have it (it said why).
CarParkActivity* carParkActivity();
// Takes one of the record's process slots for this process, for as long as it lives, however
// it ends; nullptr when every slot is taken or there is no record. With a slot or without, the
// process then counts among the car park's live processes for an observer (drux_observer.h).
ProcessSlot* claimProcessSlot();
// The car park's journal (car_park_journal.h), of the block's lifetime and reset with it; nullptr
// where this process could not have it.
CarParkJournal* carParkJournal();

// --- Named mutexes (named_mutex) --------------------------------------------------------

struct NamedMutex;  // this process's handle; meaningless in any other process

enum class MutexCreation { created, alreadyExisted, failed };
enum class MutexWait { acquired = 0, ownerDied, failed };  // acquired is 0, as waitForMutexOnce says

// A monitor mutex belongs to one lifetime of one car park (carPark). Within that lifetime it is
// made once, by the load that creates it, and whoever takes it first after a holder died is told
// so (ownerDied), whichever process had it open last.

// Creates the mutex of that name, or joins it when a live process already has it (and claims it
// for carPark). On failure writes the reason to standard error and leaves handle untouched.
MutexCreation createNamedMutex(const char* name, SharedBlock& carPark, NamedMutex*& handle);
// Joins the mutex of that name that an earlier load of carPark's lifetime created; never makes
// it anew. nullptr (reason on standard error) when there is none, or it is another's.
NamedMutex* openNamedMutex(const char* name, SharedBlock& carPark);
// Waits without a time limit. ownerDied: the previous holder ended holding it; the caller now
// holds it and the data it guards may be half changed.
MutexWait waitForMutex(NamedMutex* mutex);
// The same for a car, in two parts, as its lines are written (trace_line.h says why): the
// system's wait, whose answer is returned as it is, 0 when it simply acquired the mutex, and
// what any other answer means (which may take a step more, for ownerDied). waitForMutex() is
// the two together.
[[gnu::hot]] int waitForMutexOnce(NamedMutex* mutex);
MutexWait mutexWaitEnded(NamedMutex* mutex, int answer);
[[gnu::hot]] void releaseMutex(NamedMutex* mutex);
// The library is unloaded from a process that goes on: the process keeps the mutex itself (it
// never closes it), and only the library's note of it goes, with the library.
void forgetNamedMutex(NamedMutex* mutex);
// This process is a copy of the one that opened the mutex (holdTheBlockAsACopy()).
void holdTheMutexAsACopy(NamedMutex* mutex);

// --- Process (process) -------------------------------------------------------------------

unsigned long currentProcessId();
void sleepMilliseconds(int milliseconds);
// This program's name, cut to fit and zero-terminated (the board shows it).
void currentProgramName(char* name, std::size_t size);
// A clock in whole seconds that never goes back, the same for every process of the machine.
[[gnu::hot]] std::int32_t monotonicSeconds();
// A clock in nanoseconds that never goes back, the same for every process of the machine; and
// the journal's clock (car_park_journal.h), the same for every process too, in ticks of its own,
// which a car reads once per entry while a reader is there: a cheaper read than the first.
std::uint64_t monotonicNanoseconds();
std::uint64_t journalTicks();

}  // namespace drux::platform
