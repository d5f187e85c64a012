// The car park's memory on Windows, byte by byte: the DLL's shared data section, with the nine
// fields and their header (block_header.h) at its start, where every reader looks for them,
// then whose car park it is; and, in a file mapping of its own (shared_object.h says why), the
// activity record (car_park_activity.h) behind a header and a presence entry per car process,
// and after it the journal (car_park_journal.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_header.h"
#include "car_park_activity.h"
#include "car_park_journal.h"

namespace drux::os {

// --- The section --------------------------------------------------------------------------

struct SharedSection {
    SharedBlock shared;
    CarParkOwner owner;  // of the first load; written under the load gate, read also without it
};
static_assert(offsetof(SharedSection, shared) == 0 && offsetof(SharedSection, owner) == sizeof(SharedBlock));

// --- The activity record's mapping ------------------------------------------------------------

inline constexpr int presenceEntries = 1024;  // car processes at once that a board can count

struct RecordHeader {
    std::int32_t layoutVersion;  // byte 0: sharedLayoutVersion; 0 while the record is reset
    std::int32_t recordSlots;    // byte 4: processSlotCount
    std::int32_t recordSeconds;  // byte 8: historySeconds
    std::int32_t presenceSlots;  // byte 12: presenceEntries
    std::uint64_t lifetime;      // byte 16: the section's identity whose record this is
    std::int32_t uncounted;      // byte 24: loads of this lifetime that found no free entry
    std::int32_t reserved[9];    // bytes 28 to 63
};
static_assert(sizeof(RecordHeader) == 64 && offsetof(RecordHeader, lifetime) == 16);

// One car process: written by the load that takes it (under the load gate), and by its owner
// when it gives it back; read by every load under the gate and by boards without any lock.
struct Presence {
    std::int32_t pid;  // 0: free. Stored last, released: the rest is in place before it
    std::int32_t reserved;
    std::uint64_t started;  // the owner's creation time, as GetProcessTimes gives it
    std::uint64_t block;    // the owner's address of its block (the section's start)
    std::uint64_t reserved2;
};
static_assert(sizeof(Presence) == 32);

struct ActivityMapping {
    RecordHeader header;
    Presence presence[presenceEntries];
    CarParkActivity activity;  // each slot on a cache line of its own
    CarParkJournal journal;    // its counter, and each of its entries, on cache lines of their own
};
static_assert(offsetof(ActivityMapping, activity) % alignof(CarParkActivity) == 0);
static_assert(offsetof(ActivityMapping, journal) % 128 == 0);

// Readers of the journal at once (shared_object.h: a mutex each).
inline constexpr int journalReaderMutexes = 16;

}  // namespace drux::os
