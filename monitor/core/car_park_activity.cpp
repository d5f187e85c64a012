#include "car_park_activity.h"

namespace drux {

void resetActivity(CarParkActivity& activity) {
    const auto clear = [](ActivityCounts& counts) {
        for (std::int32_t* count : {&counts.carsIn, &counts.carsOut, &counts.entryWaits, &counts.exitWaits}) {
            recordStore(*count, 0);
        }
    };
    clear(activity.withoutSlot);
    for (CountSecond& second : activity.history) recordStore(second.second, 0);
    // A slot whose owner has gone is not shown, whatever it holds (the platform tells: a lock
    // byte, an owner's process); clearing the pids too leaves nothing of the last car park's
    // processes in the memory. Its counts are the last car park's, and go.
    for (ProcessSlot& slot : activity.slots) {
        recordStore(slot.pid, 0);
        clear(slot.counts);
    }
}

}  // namespace drux
