// What the tests' own programs reach of a platform beyond the seam: a test driver that has the
// library loaded reads its block where the library keeps it, and a test's peer makes or joins a
// named mutex of no car park, as a program that knows the name would. Nothing of the library or
// of the programs calls these (the include check of scripts/lint holds to that); the tests link
// them as drux_test_hooks.
#pragma once

#include <cstddef>

#include "car_park_journal.h"
#include "monitor_block.h"
#include "platform.h"

namespace drux::testing {

// The block of the car park that this process has joined by loading the library, read without
// counting once more as one of its users; nullptr when there is none to read.
MonitorBlock* observeSharedBlock();
// The journal of that car park, where the library keeps it (its record); nullptr without one.
CarParkJournal* observeJournal();

#if defined(_WIN32)
// Where the DLL's shared section starts, from the start of its image, as the image's headers say
// (those of a module mapped here, or a copy of another process's): -1 when it has none.
std::ptrdiff_t sharedSectionOffset(const unsigned char* image);
#endif

// A named mutex as the platform keeps one, but claimed for no car park: a peer that knows the
// name makes it first (the car park's first load then finds it there), or joins it to hold it.
platform::MutexCreation createPeerMutex(const char* name, platform::NamedMutex*& handle);
platform::NamedMutex* openPeerMutex(const char* name);

}  // namespace drux::testing
