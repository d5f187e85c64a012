// The one question about the car park that Linux tools outside the board still ask through the
// Linux side's headers; everything else, and this, is in block_observer.h.
#pragma once

#include "../core/block_observer.h"

namespace drux::os {

inline bool carParkInUse() { return platform::carParkInUse(); }

}  // namespace drux::os
