// What the benchmark makes for the baseline workers, in a shared-memory object of their own:
// a robust process-shared mutex, and the count and flags that tell a baseline car when to
// wait, as the monitor's do.
#pragma once

#include <pthread.h>

#include <cstdint>

struct BaselineState {
    pthread_mutex_t mutex;
    std::int32_t biler, fuld, tomt, stopRequested;
};
