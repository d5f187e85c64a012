// The car park as the Linux tools see it from outside: the board, the tests, the benchmark and,
// through the board, the scripts. Nothing here counts as a user of the car park: it never keeps
// one alive and never resets one.
#pragma once

#include "../core/activity.h"
#include "../core/monitor_block.h"

namespace drux::os {

// Whether any process has the car park's block attached right now: the one answer to "is a car
// park in use" for every tool.
bool carParkInUse();

// The car park's block and activity record, mapped for reading (and for a stop request) once
// and kept; false when there is no car park to read. The memory stays valid across car-park
// lifetimes: a new one is reset in place.
struct CarParkView {
    MonitorBlock* block = nullptr;
    CarParkActivity* activity = nullptr;
};
bool observeCarPark(CarParkView& view);

// Whether process slot i has a live owner (after observeCarPark()).
bool slotInUse(int slot);

// How many processes have the car park attached now, slot or no slot, as the kernel's list of
// locks says; -1 when that list cannot be read.
int carParkUsers();

}  // namespace drux::os
