// What the library does when the platform tells it that it was loaded into or unloaded from a
// process, or that a thread started or ended there.
#pragma once

#include <cstddef>
#include <string_view>

namespace drux {

// The platform's notification codes.
enum LoadReason : int {
    processDetach = 0,
    processAttach = 1,
    threadAttach = 2,
    threadDetach = 3,
};

// Joins the car park; the first load of a car-park lifetime initialises it and waits for the
// start key, every later load waits until that has happened. Returns when this process may
// run car operations.
void onProcessAttach();

// Traces a notification other than a process load.
void onNotification(int reason);

// The line an ending process writes, for the platform's signal path, which may not build text.
inline constexpr std::string_view processDetachLine = "DLL_Drux_Multiprocess DllMain called - reason=PROCESS_DETACH\n";

}  // namespace drux
