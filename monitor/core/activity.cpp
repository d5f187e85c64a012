#include "activity.h"

#include "monitor_block.h"

namespace drux {

void resetActivity(CarParkActivity& activity) {
    for (std::int32_t* count : {&activity.carsIn, &activity.carsOut, &activity.entryWaits, &activity.exitWaits}) {
        recordStore(*count, 0);
    }
    for (CountSecond& second : activity.history) recordStore(second.second, 0);
    // A slot whose owner has gone is not shown, whatever it holds (its lock tells); clearing
    // the pids too leaves nothing of the last car park's processes in the memory.
    for (ProcessSlot& slot : activity.slots) recordStore(slot.pid, 0);
}

}  // namespace drux
