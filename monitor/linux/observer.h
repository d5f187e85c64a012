// The car park as the Linux tools see it from outside: the board, the tests, the benchmark and,
// through the board, the scripts. Nothing here counts as a user of the car park.
#pragma once

namespace drux::os {

// Whether any process has the car park's block attached right now: the one answer to "is a car
// park in use" for every tool.
bool carParkInUse();

}  // namespace drux::os
