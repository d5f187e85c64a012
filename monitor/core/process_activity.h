// This process's part in the car park's activity (car_park_activity.h): its slot, and the
// counts that the car operations keep. Nothing here allocates, takes a lock or writes a line.
// The notes of a car are a few loads and stores each, inline in the car operations, with nothing
// to ask first: a car takes them with the monitor mutex held.
#pragma once

#include <algorithm>
#include <cstdint>

#include "car_park_activity.h"
#include "platform.h"

namespace drux {

// Takes this process's slot, if there is one free, when the library is loaded.
void joinActivity(ProcessState initialState);
// And lets go of it when the library is unloaded (the platform frees the slot itself).
void leaveActivity();
// This process is a copy of a car process: a slot of its own, in the state that its parent's
// slot showed, and its own count of cars from 0. The parent's slot stays the parent's.
void joinActivityAsACopy();

// Where this process notes what it does, set by joinActivity() and put back by leaveActivity().
// Never null: what this process has not got (a record, where the platform could not give it
// one; a slot, where every slot was taken) is a part of a record of its own, which nobody reads.
struct OwnActivity {
    CarParkActivity* record;  // this car park's, while the library is loaded
    ProcessSlot* slot;        // this process's
    ActivityCounts* counts;   // where this process counts: its slot's, or those without one
};
extern OwnActivity ownActivity;

inline void noteState(ProcessState state) { recordStore(ownActivity.slot->state, static_cast<std::int32_t>(state)); }

namespace activity_notes {

// One more of a count. In a slot, its owner is the only writer; without a slot, the writers are
// the holders of the monitor mutex, one at a time. Either way a load and a store do, with no
// locked instruction.
inline void countOne(std::int32_t& count) { recordStore(count, recordLoad(count) + 1); }

// The count moved from before to biler: the second it moved in keeps where it stood before its
// first move, and its lowest and highest value. Stored only where a value changes
// (car_park_activity.h).
inline void noteCount(CarParkActivity& record, std::int32_t before, std::int32_t biler) {
    const std::int32_t now = platform::monotonicSeconds();
    CountSecond& second = record.history[static_cast<std::uint32_t>(now) % historySeconds];
    if (recordLoad(second.second) != now) {
        recordStore(second.before, before);
        recordStore(second.low, std::min(before, biler));
        recordStore(second.high, std::max(before, biler));
        // Last, and released: a reader takes the entry for this second only with these values.
        recordPublish(second.second, now);
        return;
    }
    if (biler < recordLoad(second.low)) recordStore(second.low, biler);
    if (biler > recordLoad(second.high)) recordStore(second.high, biler);
}

inline void noteMove(std::int32_t ActivityCounts::*line, std::int32_t before, std::int32_t biler) {
    countOne(ownActivity.counts->*line);
    noteCount(*ownActivity.record, before, biler);
    countOne(ownActivity.slot->carsMoved);
}

}  // namespace activity_notes

// By the holder of the monitor mutex, as it writes the line that each counts.
inline void noteCarIn(std::int32_t biler) { activity_notes::noteMove(&ActivityCounts::carsIn, biler - 1, biler); }
inline void noteCarOut(std::int32_t biler) { activity_notes::noteMove(&ActivityCounts::carsOut, biler + 1, biler); }
inline void noteEntryWaits() { activity_notes::countOne(ownActivity.counts->entryWaits); }
inline void noteExitWaits() { activity_notes::countOne(ownActivity.counts->exitWaits); }

}  // namespace drux
