// The floors' shared objects, which car_bench makes before any floor worker starts and makes
// afresh before each run. A floor does a car's work and nothing else: the same mutex pairs,
// the same tests and stores of a count and two flags, the same lines written with one write(2)
// each, the same 10 ms polling sleeps. Every line's bytes are known when the floor is built
// (the lines with a count come from a table of every count the car park can hold), so that a
// car costs the floor no copying, no formatting and no length to work out: what is left is
// what no implementation can leave out.
//
//   bare floor    one robust process-shared pthread mutex and the cars in one small object:
//                 one page, the mutex and the count in one or two cache lines
//   split floor   the same mutex in an object of its own and the cars in another, two pages,
//                 as the monitor has them (its mutex is named and made apart from its block)
//   Boost peer    Boost.Interprocess's named_mutex (a POSIX named semaphore, not robust) and
//                 the cars in an object of their own
#pragma once

#include <pthread.h>

#include <cstdint>

#include "floor_car.h"

struct BareFloor {
    pthread_mutex_t mutex;
    FloorCars cars;
};

// The environment variables that give a floor worker its objects' names.
inline constexpr const char* bareFloorVariable = "DRUX_BENCH_BARE_FLOOR";      // a BareFloor
inline constexpr const char* floorMutexVariable = "DRUX_BENCH_FLOOR_MUTEX";    // a pthread_mutex_t
inline constexpr const char* floorCarsVariable = "DRUX_BENCH_FLOOR_CARS";      // FloorCars
inline constexpr const char* boostMutexVariable = "DRUX_BENCH_BOOST_MUTEX";    // named_mutex's name
inline constexpr const char* neverWaitVariable = "DRUX_BENCH_FLOOR_NO_WAITS";  // set: never wait
