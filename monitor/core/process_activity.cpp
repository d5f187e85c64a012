#include "process_activity.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace drux {
namespace {

CarParkActivity* activity = nullptr;  // this car park's, while the library is loaded
ProcessSlot* ownSlot = nullptr;       // this process's, when it got one
ActivityCounts* ownCounts = nullptr;  // where this process counts: its slot's, or those without one

// The count moved from before to biler: the second it moved in keeps where it stood before its
// first move, and its lowest and highest value. Stored only where a value changes
// (car_park_activity.h).
void noteCount(std::int32_t before, std::int32_t biler) {
    const std::int32_t now = platform::monotonicSeconds();
    CountSecond& second = activity->history[static_cast<unsigned>(now) % historySeconds];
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

// One more of a count. In a slot, its owner is the only writer; without a slot, the writers are
// the holders of the monitor mutex, one at a time. Either way a load and a store do, with no
// locked instruction.
void countOne(std::int32_t ActivityCounts::*count) {
    std::int32_t& field = ownCounts->*count;
    recordStore(field, recordLoad(field) + 1);
}

void noteMoved() {
    if (ownSlot != nullptr) recordStore(ownSlot->carsMoved, recordLoad(ownSlot->carsMoved) + 1);
}

}  // namespace

void joinActivity(ProcessState initialState) {
    activity = platform::carParkActivity();
    ownSlot = activity != nullptr ? platform::claimProcessSlot() : nullptr;
    if (activity != nullptr) ownCounts = ownSlot != nullptr ? &ownSlot->counts : &activity->withoutSlot;
    if (ownSlot == nullptr) return;
    char program[programNameSize] = {};
    platform::currentProgramName(program, sizeof program);
    std::memcpy(ownSlot->program, program, sizeof program);
    // The slot's counts stay as its earlier owners left them (car_park_activity.h); only this
    // process's own count starts at 0.
    recordStore(ownSlot->carsMoved, 0);
    recordStore(ownSlot->state, static_cast<std::int32_t>(initialState));
    // The slot shows once the pid is there, and everything else is in place before it (released).
    recordPublish(ownSlot->pid, static_cast<std::int32_t>(platform::currentProcessId()));
}

void joinActivityAsACopy() {
    if (activity == nullptr) return;
    const auto state =
        ownSlot != nullptr ? static_cast<ProcessState>(recordLoad(ownSlot->state)) : ProcessState::driving;
    joinActivity(state);
}

void leaveActivity() {
    activity = nullptr;
    ownSlot = nullptr;
    ownCounts = nullptr;
}

void noteState(ProcessState state) {
    if (ownSlot != nullptr) recordStore(ownSlot->state, static_cast<std::int32_t>(state));
}

void noteCarIn(std::int32_t biler) {
    if (activity == nullptr) return;
    countOne(&ActivityCounts::carsIn);
    noteCount(biler - 1, biler);
    noteMoved();
}

void noteCarOut(std::int32_t biler) {
    if (activity == nullptr) return;
    countOne(&ActivityCounts::carsOut);
    noteCount(biler + 1, biler);
    noteMoved();
}

void noteEntryWaits() {
    if (activity != nullptr) countOne(&ActivityCounts::entryWaits);
}

void noteExitWaits() {
    if (activity != nullptr) countOne(&ActivityCounts::exitWaits);
}

}  // namespace drux
