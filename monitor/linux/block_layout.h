// The block's shared object on Linux, byte by byte: the nine fields where every reader of the
// block looks for them and their header (block_header.h), then the activity record
// (car_park_activity.h), then the journal (car_park_journal.h). Its lock bytes are mapped out in
// shared_object.h. And the monitor mutex's object, whose bytes named_mutex.cpp tells.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "block_header.h"
#include "car_park_activity.h"
#include "car_park_journal.h"

namespace drux::os {

// The nine fields and their header (block_header.h) have a cache line of their own.
inline constexpr std::size_t activityOffset = 64;
static_assert(sizeof(SharedBlock) <= activityOffset);
static_assert(activityOffset % alignof(CarParkActivity) == 0);  // each slot on a cache line of its own
// The journal after the record, at the next 128 bytes: its counter, and each of its entries, on
// cache lines of their own.
inline constexpr std::size_t journalOffset = (activityOffset + sizeof(CarParkActivity) + 127) / 128 * 128;
static_assert(journalOffset % alignof(CarParkJournal) == 0);
inline constexpr std::size_t blockObjectSize = journalOffset + sizeof(CarParkJournal);

inline CarParkActivity* activityIn(void* blockMemory) {
    return reinterpret_cast<CarParkActivity*>(static_cast<char*>(blockMemory) + activityOffset);
}
inline CarParkJournal* journalIn(void* blockMemory) {
    return reinterpret_cast<CarParkJournal*>(static_cast<char*>(blockMemory) + journalOffset);
}

// The monitor mutex's object (named_mutex.cpp says what each part holds and when it is written).
struct MutexObject {
    std::int32_t layoutVersion;
    std::int32_t mutexSize;
    std::uint64_t lifetime;
    pthread_mutex_t mutex;
};
static_assert(offsetof(MutexObject, lifetime) == 8 && offsetof(MutexObject, mutex) == 16);

}  // namespace drux::os
