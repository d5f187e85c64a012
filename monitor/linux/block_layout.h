// The block's shared object on Linux, byte by byte: the nine fields where every reader of the
// block looks for them and their header (block_header.h), then the activity record
// (car_park_activity.h). Its lock bytes are mapped out in shared_object.h.
#pragma once

#include <cstddef>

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

}  // namespace drux::os
