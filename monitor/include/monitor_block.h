// The car park's state: one block that every process which loads the library shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>

namespace drux {

// Field order and widths are fixed: observers in other processes (and other builds) read the
// block as nine signed 32-bit integers in this order.
struct MonitorBlock {
    std::int32_t initialising;    // non-zero until the first load has had its start key
    std::int32_t attachCount;     // process loads so far; never lowered
    std::int32_t nameCounter;     // last number used in a monitor mutex name
    std::int32_t pladser;         // capacity
    std::int32_t biler;           // cars inside
    std::int32_t fuld;            // set by the entry that fills the car park
    std::int32_t tomt;            // set by the exit that empties it (and by the initialiser)
    std::int32_t stopRequested;   // once set, waiting operations give up
    std::int32_t pollIntervalMs;  // sleep between two looks of a waiting operation
    bool operator==(const MonitorBlock&) const = default;
};

static_assert(sizeof(MonitorBlock) == 9 * sizeof(std::int32_t));

// The nine fields by name, in their order: the one list of them that every other is made from
// (the resets below, the board's copy and its JSON, the test driver's state). A unit test holds
// it to the declaration above, field for field.
struct BlockField {
    const char* name;
    std::int32_t MonitorBlock::*member;
};
inline constexpr BlockField blockFields[] = {
    {"initialising", &MonitorBlock::initialising},
    {"attachCount", &MonitorBlock::attachCount},
    {"nameCounter", &MonitorBlock::nameCounter},
    {"pladser", &MonitorBlock::pladser},
    {"biler", &MonitorBlock::biler},
    {"fuld", &MonitorBlock::fuld},
    {"tomt", &MonitorBlock::tomt},
    {"stopRequested", &MonitorBlock::stopRequested},
    {"pollIntervalMs", &MonitorBlock::pollIntervalMs},
};
static_assert(std::size(blockFields) * sizeof(std::int32_t) == sizeof(MonitorBlock));

// The car park's spaces, and how long a waiting operation sleeps between two looks: fixed.
inline constexpr std::int32_t carParkCapacity = 10;
inline constexpr std::int32_t pollIntervalMs = 10;

// What the block holds when the first process of a lifetime maps it.
inline constexpr MonitorBlock initialMonitorBlock{.initialising = 1,
                                                  .attachCount = 0,
                                                  .nameCounter = 0,
                                                  .pladser = carParkCapacity,
                                                  .biler = 0,
                                                  .fuld = 0,
                                                  .tomt = 0,
                                                  .stopRequested = 0,
                                                  .pollIntervalMs = pollIntervalMs};

// Other processes change the block at any time, some of them without the mutex, so every
// access is one atomic 32-bit access: nothing is torn and nothing is cached across a sleep.
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

inline std::int32_t atomicLoad(const std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field)).load();
}
inline void atomicStore(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }
inline std::int32_t atomicFetchAdd(std::int32_t& field, std::int32_t delta) {
    return std::atomic_ref<std::int32_t>(field).fetch_add(delta);
}

// Puts the fields of a new start back: everything but the two that the loads own. A load that
// takes the start over from a first load that died before its key does this, so its car park
// starts as a fresh one would (its monitor mutex has the same name), while the load numbers
// drawn so far stay drawn.
inline void resetForNewStart(MonitorBlock& block) {
    for (const BlockField& field : blockFields) {
        if (field.member == &MonitorBlock::initialising || field.member == &MonitorBlock::attachCount) continue;
        atomicStore(block.*field.member, initialMonitorBlock.*field.member);
    }
}

// Puts the initial values back, field by field, without ever leaving the memory unmapped or
// torn: readers that do not count as users (a status board) may be looking at it meanwhile.
inline void resetMonitorBlock(MonitorBlock& block) {
    for (const BlockField& field : blockFields) atomicStore(block.*field.member, initialMonitorBlock.*field.member);
}

}  // namespace drux
