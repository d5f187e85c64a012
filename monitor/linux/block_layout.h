// The block's shared object on Linux, byte by byte: the nine fields where every reader of the
// block looks for them and their header (shared_layout.h), then the activity record (activity.h). Its lock bytes are
// mapped out in shared_object.h.
#pragma once

#include <cstddef>

#include "../core/activity.h"
#include "../core/shared_layout.h"

namespace drux::os {

// The nine fields and their header (shared_layout.h) have a cache line of their own.
inline constexpr std::size_t activityOffset = 64;
static_assert(sizeof(SharedBlock) <= activityOffset);
inline constexpr std::size_t blockObjectSize = activityOffset + sizeof(CarParkActivity);

inline constexpr long initialiserTokenByte = 2;
// Byte firstSlotByte + i: held in write mode by the owner of process slot i for its whole life.
inline constexpr long firstSlotByte = 16;
// Every car process holds one byte from firstSlotByte on, its slot's or one past the slots
// (shared_object.h), below this one: a machine runs at most 2^22 processes (Linux's ceiling
// of pid_max), so the bytes never run out.
inline constexpr long endOfPresenceBytes = firstSlotByte + (1L << 22);

inline CarParkActivity* activityIn(void* blockMemory) {
    return reinterpret_cast<CarParkActivity*>(static_cast<char*>(blockMemory) + activityOffset);
}

}  // namespace drux::os
