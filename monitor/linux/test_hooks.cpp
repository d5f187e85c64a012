// The tests' own reach beyond the seam on Linux (test_hooks.h). The peers' mutexes are
// named_mutex.cpp's, beside the mutexes of a car park.
#include "test_hooks.h"

#include "block_layout.h"
#include "shared_object.h"

namespace drux::testing {
namespace {

os::SharedObject ownBlock;  // mapped once, kept

}  // namespace

// A second mapping of the block's object, which takes no lock: it counts as no user.
MonitorBlock* observeSharedBlock() {
    const bool mapped =
        ownBlock.memory != nullptr || os::observeSharedObject(os::blockObjectName(), os::blockObjectSize, ownBlock);
    return mapped ? static_cast<MonitorBlock*>(ownBlock.memory) : nullptr;
}

CarParkJournal* observeJournal() { return observeSharedBlock() != nullptr ? os::journalIn(ownBlock.memory) : nullptr; }

}  // namespace drux::testing
