// The block's shared object on Linux, byte by byte: the nine fields where every reader of the
// block looks for them and their header (block_header.h), then the activity record
// (car_park_activity.h). Its lock bytes are mapped out in shared_object.h. And the monitor
// mutex's object, whose bytes named_mutex.cpp tells.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "block_header.h"
#include "car_park_activity.h"

namespace drux::os {

// The nine fields and their header (block_header.h) have a cache line of their own.
inline constexpr std::size_t activityOffset = 64;
static_assert(sizeof(SharedBlock) <= activityOffset);
static_assert(activityOffset % alignof(CarParkActivity) == 0);  // each slot on a cache line of its own
inline constexpr std::size_t blockObjectSize = activityOffset + sizeof(CarParkActivity);

inline CarParkActivity* activityIn(void* blockMemory) {
    return reinterpret_cast<CarParkActivity*>(static_cast<char*>(blockMemory) + activityOffset);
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
