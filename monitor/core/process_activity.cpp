#include "process_activity.h"

#include <cstring>

namespace drux {

namespace {

// The record of this process's own, which nobody reads (OwnActivity).
CarParkActivity unread{};
constexpr OwnActivity nowhere{&unread, &unread.slots[0], &unread.withoutSlot};

}  // namespace

OwnActivity ownActivity = nowhere;

void joinActivity(ProcessState initialState) {
    CarParkActivity* record = platform::carParkActivity();
    ProcessSlot* slot = record != nullptr ? platform::claimProcessSlot() : nullptr;
    ownActivity = nowhere;
    if (record == nullptr) return;
    ownActivity.record = record;
    ownActivity.counts = &record->withoutSlot;
    if (slot == nullptr) return;
    ownActivity.slot = slot;
    ownActivity.counts = &slot->counts;
    char program[programNameSize] = {};
    platform::currentProgramName(program, sizeof program);
    std::memcpy(slot->program, program, sizeof program);
    // The slot's counts stay as its earlier owners left them (car_park_activity.h); only this
    // process's own count starts at 0.
    recordStore(slot->carsMoved, 0);
    recordStore(slot->state, static_cast<std::int32_t>(initialState));
    // The slot shows once the pid is there, and everything else is in place before it (released).
    recordPublish(slot->pid, static_cast<std::int32_t>(platform::currentProcessId()));
}

void joinActivityAsACopy() {
    if (ownActivity.record == nowhere.record) return;
    const auto state = ownActivity.slot != nowhere.slot ? static_cast<ProcessState>(recordLoad(ownActivity.slot->state))
                                                        : ProcessState::driving;
    joinActivity(state);
}

void leaveActivity() { ownActivity = nowhere; }

}  // namespace drux
