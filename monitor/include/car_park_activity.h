// What the car park has done and what each of its processes is doing, for a board to show:
// counts kept by the car operations themselves (so that nothing between two looks is missed),
// the count over the last minutes, and a slot per car process. It shares the block's lifetime,
// but is not part of it: the nine fields stay as they are, where they are. Linux keeps it beside
// the block; Windows in a mapping of its own, which a board opens without loading the library
// (win32/shared_object.h).
//
// Every field is written by the process it belongs to (or, for the history and the counts of
// the processes without a slot, by the holder of the monitor mutex) with one atomic 32-bit
// store, and read by the board without any lock: a picture may be one step behind, never torn
// within a field. Nothing orders these stores against others (the board does not need it, and
// the car operations must stay cheap), so they are relaxed.
#pragma once

#include <atomic>
#include <cstddef>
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
inline constexpr std::size_t cacheLine = 64;

// What the board counts: one of each per line of the traces that it counts.
struct ActivityCounts {
    std::int32_t carsIn;      // "Bil koert ind nu" lines
    std::int32_t carsOut;     // "Bil koert ud nu" lines
    std::int32_t entryWaits;  // "P-hus fuld indkørsel venter" lines
    std::int32_t exitWaits;   // "P-hus tomt udkørsel venter" lines
};

// A car process's slot: a cache line of its own, written by its owner alone, so that a car
// moves no line between CPUs for the board (the board only reads, now and then).
//
// THE COUNTS OF A SLOT, AND WHY THE BOARD'S TOTALS ARE EXACT (BUT FOR ONE CASE)
//
// A slot's counts are those of every process that has owned the slot in this car park's life,
// not of its owner alone: an owner adds to them (under the monitor mutex, with one store per
// count), and nobody ever sets them back until the car park itself is reset. A process that
// ends, kill -9 included, leaves its counts where they are, and the next owner of the slot
// adds to them. The board's totals are the sum over every slot, owned or free, and the counts
// of the processes that had no slot. Nothing is ever moved from one place to another, so no
// picture can see a car twice (counted in a slot and again in a total it was moved to) or not
// at all (moved out of the slot, not yet into the total); a picture is at most a step behind.
// The one car that the totals can miss for good is that of a holder killed after storing the
// block's count and before counting the car here: the car is in biler, not in the totals, one
// car per such kill. No repair can tell that car from none, so it stays so.
// The process's own count, carsMoved, is set to 0 when the process takes the slot.
struct alignas(cacheLine) ProcessSlot {
    std::int32_t pid;        // 0 while the slot is being taken
    std::int32_t state;      // a ProcessState
    std::int32_t carsMoved;  // cars this process let in or out
    std::int32_t reserved;
    ActivityCounts counts;          // this slot's owners', in this car park's life (above)
    char program[programNameSize];  // written once, before pid
};
static_assert(sizeof(ProcessSlot) == cacheLine);

// One second in which the count moved: the count before its first move, and its lowest and
// highest value in that second. A second with no move has no entry of its own; the count then
// stood where it stood before the next second that has one (or stands now). An entry is
// written only when one of its values changes, so that cars that keep within a second's low
// and high only read it, and its cache line stays where every CPU has it.
struct CountSecond {
    std::int32_t second;  // historyClockSeconds() (drux_observer.h) at its moves; 0: never used
    std::int32_t before;
    std::int32_t low;
    std::int32_t high;
};

struct CarParkActivity {
    // The counts of the cars of processes without a slot (more than processSlotCount at once),
    // added to by each of them under the monitor mutex.
    alignas(cacheLine) ActivityCounts withoutSlot;
    alignas(cacheLine) CountSecond history[historySeconds];  // by second, modulo historySeconds
    ProcessSlot slots[processSlotCount];
};

// The board's totals: every slot's counts, its owner alive or not, and those without a slot.
inline ActivityCounts totalCounts(const CarParkActivity& activity) {
    ActivityCounts total{};
    const auto add = [&](const ActivityCounts& counts) {
        total.carsIn += recordLoad(counts.carsIn);
        total.carsOut += recordLoad(counts.carsOut);
        total.entryWaits += recordLoad(counts.entryWaits);
        total.exitWaits += recordLoad(counts.exitWaits);
    };
    add(activity.withoutSlot);
    for (const ProcessSlot& slot : activity.slots) add(slot.counts);
    return total;
}

// A car park's activity before anything happened in it.
void resetActivity(CarParkActivity& activity);

}  // namespace drux
