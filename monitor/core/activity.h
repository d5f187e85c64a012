// What the car park has done and what each of its processes is doing, for a board to show:
// counts kept by the car operations themselves (so that nothing between two looks is missed),
// the count over the last minutes, and a slot per car process. It lives beside the block and
// shares its lifetime, but is not part of it: the nine fields stay as they are, where they are.
//
// Every field is written by the process it belongs to (or, for the counts and the history, by
// the holder of the monitor mutex) with one atomic 32-bit store, and read by the board without
// any lock: a picture may be one step behind, never torn within a field. Nothing orders these
// stores against others (the board does not need it, and the car operations must stay cheap),
// so they are relaxed.
#pragma once

#include <atomic>
#include <cstdint>

namespace drux {

inline std::int32_t recordLoad(const std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field)).load(std::memory_order_relaxed);
}
inline void recordStore(std::int32_t& field, std::int32_t value) {
    std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_relaxed);
}
inline void recordAdd(std::int32_t& field, std::int32_t delta) {
    std::atomic_ref<std::int32_t>(field).fetch_add(delta, std::memory_order_relaxed);
}
// The one exception: a field that says the rest of its entry is filled in (a slot's pid, a
// second's number) is stored last, released, and read first, acquired, so a reader that sees
// it sees the rest of the entry as it was stored before it.
inline void recordPublish(std::int32_t& field, std::int32_t value) {
    std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_release);
}
inline std::int32_t recordLoadPublished(const std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field)).load(std::memory_order_acquire);
}

// What a car process is doing. The numbers are shared with the board: append only.
enum class ProcessState : std::int32_t {
    none = 0,
    startingCarPark = 1,   // the first load, at the car park's start prompt
    awaitingStartKey = 2,  // a later load, waiting for that prompt's key
    atOwnPrompt = 3,       // loaded, no car operation yet (the program's own prompt)
    driving = 4,           // between two cars
    atTheMutex = 5,        // waiting for the monitor mutex
    inside = 6,            // holding it: in the critical section
    waitingFull = 7,       // polling, the car park full
    waitingEmpty = 8,      // polling, the car park empty
};

inline constexpr int processSlotCount = 64;  // beyond that, processes run without a slot
inline constexpr int historySeconds = 180;
inline constexpr int programNameSize = 16;

struct ProcessSlot {
    std::int32_t pid;        // 0 while the slot is being taken
    std::int32_t state;      // a ProcessState
    std::int32_t carsMoved;  // cars this process let in or out
    std::int32_t reserved;
    char program[programNameSize];  // written once, before pid
};

// One second in which the count moved: the count before its first move, and its lowest and
// highest value in that second. A second with no move has no entry of its own; the count then
// stood where it stood before the next second that has one (or stands now).
struct CountSecond {
    std::int32_t second;  // the platform's monotonic clock, in seconds; 0: never used
    std::int32_t before;
    std::int32_t low;
    std::int32_t high;
};

struct CarParkActivity {
    std::int32_t carsIn;      // "Bil koert ind nu" lines of this car park's life
    std::int32_t carsOut;     // "Bil koert ud nu" lines
    std::int32_t entryWaits;  // "P-hus fuld indkørsel venter" lines
    std::int32_t exitWaits;   // "P-hus tomt udkørsel venter" lines
    std::int32_t reserved[4];
    CountSecond history[historySeconds];  // by second, modulo historySeconds
    ProcessSlot slots[processSlotCount];
};

// A car park's activity before anything happened in it.
void resetActivity(CarParkActivity& activity);

}  // namespace drux
