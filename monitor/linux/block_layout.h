// The block's shared object on Linux, byte by byte: the nine fields where every reader of the
// block looks for them, then the activity record (activity.h). Its lock bytes are mapped out in
// shared_object.h.
#pragma once

#include <cstddef>

#include "../core/activity.h"
#include "../core/monitor_block.h"

namespace drux::os {

inline constexpr std::size_t activityOffset = 64;  // a cache line of its own for the nine fields
static_assert(sizeof(MonitorBlock) <= activityOffset);
inline constexpr std::size_t blockObjectSize = activityOffset + sizeof(CarParkActivity);

inline constexpr long initialiserTokenByte = 2;
// Byte firstSlotByte + i: held in write mode by the owner of process slot i for its whole life.
inline constexpr long firstSlotByte = 16;

inline CarParkActivity* activityIn(void* blockMemory) {
    return reinterpret_cast<CarParkActivity*>(static_cast<char*>(blockMemory) + activityOffset);
}

}  // namespace drux::os
