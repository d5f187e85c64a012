// Load notifications on Windows: the loader calls DllMain for every process load and unload of
// the library and for every thread that starts or ends in a process that has it loaded. A
// program closed or interrupted from its console ends through ExitProcess, which delivers the
// process-detach notification itself.
#include <windows.h>

#include "load.h"
#include "protocol_steps.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DRUX_STEP(loadMap);  // the loader has mapped the DLL, and with it the shared section
        drux::onProcessAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        drux::onProcessDetach();
    } else {
        drux::onNotification(static_cast<drux::Notification>(reason));
    }
    return TRUE;
}
