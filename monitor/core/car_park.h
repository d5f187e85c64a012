// The car operations keep the car park's invariant: 0 <= biler <= pladser, fuld set exactly
// when an entry filled it, tomt exactly when an exit (or the initialiser) emptied it.
#pragma once

#include "monitor_block.h"

namespace drux {

// Brings biler back into 0..pladser and derives fuld and tomt from it, as they would be had the
// last entry or exit run to its end. For the holder that takes the monitor mutex over from one
// that died holding it, in the middle of a move for all it knows.
void restoreInvariant(MonitorBlock& block);

// The library leaves the process (an unload, or the process's orderly end): from now on a car
// operation that starts returns at once, without effect. Returns whether none is under way in
// another thread, so that the process's part in the car park may be given up; when one is (the
// process ends while another of its threads drives), that is left to the system, and the thread
// finds the car park where it was until the process is gone.
bool stopCarOperationsAndFindNoneUnderWay();

}  // namespace drux
