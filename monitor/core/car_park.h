// The car operations keep the car park's invariant: 0 <= biler <= pladser, fuld set exactly
// when an entry filled it, tomt exactly when an exit (or the initialiser) emptied it.
#pragma once

#include "monitor_block.h"

namespace drux {

// Brings biler back into 0..pladser and derives fuld and tomt from it, as they would be had the
// last entry or exit run to its end. For the holder that takes the monitor mutex over from one
// that died holding it, in the middle of a move for all it knows.
void restoreInvariant(MonitorBlock& block);

}  // namespace drux
