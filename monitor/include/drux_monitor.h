// The car-park monitor: one car park shared by every process that loads this library.
//
// Loading the library is its set-up: the first process of a car-park lifetime creates the
// monitor mutex, empties the car park and waits for the operator's start key; every later
// process waits for that key before its own main() runs. After that a program calls the
// operations below from one thread, each of which traces its steps on standard output.
#ifndef DRUX_MONITOR_H
#define DRUX_MONITOR_H

#if defined(_WIN32)
#    if defined(DRUX_MONITOR_BUILDING)
#        define DRUX_MONITOR_API __declspec(dllexport)
#    else
#        define DRUX_MONITOR_API __declspec(dllimport)
#    endif
#else
#    define DRUX_MONITOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Every declaration below that starts with DRUX_MONITOR_API is exported, and nothing else: the
// build reads this header for the list (the Linux version script, the test of what each build
// exports). A new operation is declared here and defined in monitor/core/car_park.cpp, and gets
// a man page.

// One car drives in. Waits, by polling, while the car park is full; returns once the car is
// inside, or without effect when a stop was requested while it waited.
DRUX_MONITOR_API void DRUX_Monitor_BilKoererInd(void);

// One car drives out. Waits, by polling, while the car park is empty; returns once the car is
// outside, or without effect when a stop was requested while it waited.
DRUX_MONITOR_API void DRUX_Monitor_BilKoererUd(void);

// Asks every waiting operation, in every process, to give up. Returns at once; the request
// stays for the rest of the car park's lifetime.
DRUX_MONITOR_API void DRUX_Monitor_StopMonitor(void);

#ifdef __cplusplus
}
#endif

#endif
