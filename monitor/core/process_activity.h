// This process's part in the car park's activity (car_park_activity.h): its slot, and the
// counts that the car operations keep. Nothing here allocates, takes a lock or writes a line;
// where the process has no record (the platform could not give it one) every call does nothing.
#pragma once

#include <cstdint>

#include "car_park_activity.h"

namespace drux {

// Takes this process's slot, if there is one free, when the library is loaded.
void joinActivity(ProcessState initialState);
// And lets go of it when the library is unloaded (the platform frees the slot itself).
void leaveActivity();
// This process is a copy of a car process: a slot of its own, in the state that its parent's
// slot showed, and its own count of cars from 0. The parent's slot stays the parent's.
void joinActivityAsACopy();
void noteState(ProcessState state);

// By the holder of the monitor mutex, as it writes the line that each counts.
void noteCarIn(std::int32_t biler);
void noteCarOut(std::int32_t biler);
void noteEntryWaits();
void noteExitWaits();

}  // namespace drux
