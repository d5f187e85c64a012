#include "activity_record.h"

#include <algorithm>
#include <cstring>

#include "monitor_block.h"
#include "platform.h"

namespace drux {
namespace {

CarParkActivity* activity = nullptr;  // this car park's, while the library is loaded
ProcessSlot* ownSlot = nullptr;       // this process's, when it got one

// The count moved from before to biler: the second it moved in keeps where it stood before its
// first move, and its lowest and highest value.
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
    recordStore(second.low, std::min(recordLoad(second.low), biler));
    recordStore(second.high, std::max(recordLoad(second.high), biler));
}

void noteMoved() {
    if (ownSlot != nullptr) recordStore(ownSlot->carsMoved, recordLoad(ownSlot->carsMoved) + 1);
}

}  // namespace

void joinActivity(ProcessState initialState) {
    activity = platform::carParkActivity();
    ownSlot = activity != nullptr ? platform::claimProcessSlot() : nullptr;
    if (ownSlot == nullptr) return;
    char program[programNameSize] = {};
    platform::currentProgramName(program, sizeof program);
    std::memcpy(ownSlot->program, program, sizeof program);
    recordStore(ownSlot->carsMoved, 0);
    recordStore(ownSlot->state, static_cast<std::int32_t>(initialState));
    // The slot shows once the pid is there, and everything else is in place before it (released).
    recordPublish(ownSlot->pid, static_cast<std::int32_t>(platform::currentProcessId()));
}

void leaveActivity() {
    activity = nullptr;
    ownSlot = nullptr;
}

void noteState(ProcessState state) {
    if (ownSlot != nullptr) recordStore(ownSlot->state, static_cast<std::int32_t>(state));
}

void noteCarIn(std::int32_t biler) {
    if (activity == nullptr) return;
    recordAdd(activity->carsIn, 1);
    noteCount(biler - 1, biler);
    noteMoved();
}

void noteCarOut(std::int32_t biler) {
    if (activity == nullptr) return;
    recordAdd(activity->carsOut, 1);
    noteCount(biler + 1, biler);
    noteMoved();
}

void noteEntryWaits() {
    if (activity != nullptr) recordAdd(activity->entryWaits, 1);
}

void noteExitWaits() {
    if (activity != nullptr) recordAdd(activity->exitWaits, 1);
}

}  // namespace drux
