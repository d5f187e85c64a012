// What the car park's shared memory says of itself.
//
// Two builds of the library (an installed one and a newer build tree, say) may meet in one car
// park. They must not read each other's memory as their own, so the block carries, after the
// nine fields, the layout that the build which started the car park gave it. A load of another
// layout does not join: it says so and ends, and changes nothing. The board does the same.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "drux_observer.h"
#include "monitor_block.h"

namespace drux {

// Raised whenever anything shared changes: the block and what follows it, the activity record
// and the journal beside it (car_park_activity.h, car_park_journal.h), a mutex object
// (linux/named_mutex.cpp). A block of a build
// from before versions reads 0 there: those bytes were never written.
// 2: the record's counts in its process slots, a cache line each. The word at byte 60 came
//    later within 2 and raised nothing: it is only a hint, right whatever it holds, and a build
//    of 2 that never looks at it leaves it as it is (the header below says what it is).
// 3: the journal beside the record (car_park_journal.h), and its readers' lock bytes (Linux) or
//    mutexes (Windows).
inline constexpr std::int32_t sharedLayoutVersion = 3;

// The block as it is shared: the nine fields first, where every reader looks for them, then this
// header. Byte offsets are fixed: other builds read them.
struct SharedBlock {
    MonitorBlock fields;         // bytes 0 to 35
    std::int32_t layoutVersion;  // byte 36: sharedLayoutVersion of the build that started it
    std::uint64_t lifetime;      // byte 40: this lifetime's own number, drawn when the block is
                                 // found fresh; never 0. Every mutex object says whose it is.
    std::int32_t monitorHeld;    // byte 48: 1 while a car operation holds the monitor mutex, for a
                                 // platform whose mutex forgets a dead holder (win32/named_mutex.cpp)
    std::int32_t recordSlots;    // byte 52: the activity record's process slots, or 0 for none
    std::int32_t recordSeconds;  // byte 56: and the seconds of its history
    std::int32_t slotClaims;     // byte 60: on Linux, how often a load found no free slot at
                                 // once: where the next one looks (linux/shared_block.cpp)
};
static_assert(offsetof(SharedBlock, layoutVersion) == 36 && offsetof(SharedBlock, lifetime) == 40 &&
              offsetof(SharedBlock, monitorHeld) == 48 && offsetof(SharedBlock, slotClaims) == 60 &&
              sizeof(SharedBlock) == 64);

// Every platform places a SharedBlock where it places the block, so the fields lead to it.
inline SharedBlock& sharedBlockOf(MonitorBlock& block) { return reinterpret_cast<SharedBlock&>(block); }
inline const SharedBlock& sharedBlockOf(const MonitorBlock& block) {
    return reinterpret_cast<const SharedBlock&>(block);
}

inline std::uint64_t lifetimeOf(const SharedBlock& shared) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(shared.lifetime)).load();
}

// The header of a block found fresh. The version goes last, so that an observer that reads this
// build's version reads the rest of the header as it was stored before it.
inline void resetSharedHeader(SharedBlock& shared, std::uint64_t lifetime, std::int32_t recordSlots,
                              std::int32_t recordSeconds) {
    atomicStore(shared.monitorHeld, 0);
    atomicStore(shared.slotClaims, 0);
    atomicStore(shared.recordSlots, recordSlots);
    atomicStore(shared.recordSeconds, recordSeconds);
    std::atomic_ref<std::uint64_t>(shared.lifetime).store(lifetime);
    atomicStore(shared.layoutVersion, sharedLayoutVersion);
}

// Whether a block of a live car park has this build's layout, record capacities included.
bool hasOurLayout(const SharedBlock& shared, std::int32_t recordSlots, std::int32_t recordSeconds);

// What a load says when the car park running now has another layout: the observer's words
// (otherLayoutWords, drux_observer.h) as a load's message: "who: " before it, a line feed after it.
std::string otherLayoutText(const char* who, const SharedBlock& shared);

// Whose car park it is, where a car park's memory reaches further than one user's session can
// share its monitor mutex (Windows shares a DLL's section with every process that loads the
// file, while its mutex names are a session's own). The first load records itself; a load of
// another user or session does not join.
//
// It is written once, under the load gate, but a refused load may read it without the gate (a
// process that may not take the gate is still told whose car park it is), so a reader must
// never take a record half written for a whole one: `published` is stored last, and a record
// that it does not mark is nobody's yet.
struct CarParkOwner {
    std::uint32_t session;   // the session (ProcessIdToSessionId), whose Local\ names the mutex has
    char user[192];          // the user, as the platform spells it
    std::int32_t published;  // 1 once session and user are whole; 0: nobody recorded yet
};

// Records ours as the car park's owner, published last.
void publishOwner(CarParkOwner& recorded, const CarParkOwner& ours);

enum class OwnerMatch { nobodyYet, same, other };
OwnerMatch matchOwner(const CarParkOwner& recorded, const CarParkOwner& ours);

// What a load of another owner says: whose car park it is, who this process is, and what to do.
// One line, with its line feed.
std::string otherOwnerText(const char* who, const CarParkOwner& recorded, const CarParkOwner& ours);

}  // namespace drux
