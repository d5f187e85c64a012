// The DLL's shared data section, byte by byte: the block and its header (shared_layout.h) where
// every reader looks for them, at the section's start, then whose car park it is.
#pragma once

#include <cstddef>

#include "shared_layout.h"

namespace drux::win32 {

struct SharedSection {
    SharedBlock shared;
    CarParkOwner owner;  // of the first load; written under the load gate, read also without it
};
static_assert(offsetof(SharedSection, shared) == 0 && offsetof(SharedSection, owner) == sizeof(SharedBlock));

}  // namespace drux::win32
