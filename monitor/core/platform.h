// The seam between the car-park logic and the operating system. Everything above it is the
// same on every platform; each platform folder implements exactly these functions.
#pragma once

#include <cstddef>

#include "monitor_block.h"

namespace drux::platform {

// --- The shared block ------------------------------------------------------------------

// Maps the one block that all processes of this user share and counts this process among
// its users for as long as the process lives, however it ends. A block nobody was using is
// reset to its initial values first. Returns holding the load gate, so that the caller's
// next steps (taking a load number, claiming the initialisation) are atomic with respect to
// every other process that loads the library; releaseLoadGate() lets the next one in.
// Ends the process with status 1 when the block cannot be had safely.
MonitorBlock& attachSharedBlock();
void releaseLoadGate();

// The block for a reader that must not count as a user (it neither keeps a car park alive
// nor resets one), or nullptr when there is none to read. carParkInUse tells whether any
// process has the block attached right now.
MonitorBlock* observeSharedBlock();
bool carParkInUse();

// While the first load initialises it holds a token that dies with it. A later load that
// finds the initialisation unfinished and the token dead may take the initialisation over;
// only one of them gets the token.
void holdInitialiserToken();
bool claimAbandonedInitialiserToken();
void releaseInitialiserToken();

// --- Named mutexes ---------------------------------------------------------------------

struct NamedMutex;  // this process's handle; meaningless in any other process

enum class MutexCreation { created, alreadyExisted, failed };
enum class MutexWait { acquired, ownerDied, failed };

// Creates the mutex of that name, or joins it when a live process already has it.
// On failure writes the reason to standard error and leaves handle untouched.
MutexCreation createNamedMutex(const char* name, NamedMutex*& handle);
// Joins the mutex of that name; nullptr (reason on standard error) on failure.
NamedMutex* openNamedMutex(const char* name);
// Waits without a time limit. ownerDied: the previous holder ended holding it; the caller now
// holds it and the data it guards may be half changed.
MutexWait waitForMutex(NamedMutex* mutex);
void releaseMutex(NamedMutex* mutex);

// --- Process and console ---------------------------------------------------------------

unsigned long currentProcessId();
void sleepMilliseconds(int milliseconds);

// Writes the bytes to standard output at once, in one piece where the platform allows it.
void writeStandardOutput(const char* bytes, std::size_t length);
void writeStandardError(const char* bytes, std::size_t length);
// Writes a load notification's line. It must never wait behind another thread's write that is
// stuck (in a pipe nobody reads): the notifications of a process's end must let it end. Where
// other threads may be writing, the line is dropped when the output stays busy for a moment.
void writeNotificationLine(const char* bytes, std::size_t length);
// Returns once standard input has something to read (or has reached its end).
void awaitStandardInput();
// Whether this console wants the texts' ISO 8859-1 letters as UTF-8.
bool consoleWantsUtf8();

}  // namespace drux::platform
