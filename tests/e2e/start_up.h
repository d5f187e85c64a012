// The start-up cases' fixture, for the cases that both runs have (start_up_test.cpp) and for the
// one that only the Windows run has (windows/start_up_test.cpp).
#pragma once

#include "car_park_fixture.h"

namespace drux::test {

class StartUp : public CarParkTest {};

}  // namespace drux::test
