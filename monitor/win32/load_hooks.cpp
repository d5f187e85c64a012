// Load notifications on Windows: the loader calls DllMain for every process load and unload of
// the library and for every thread that starts or ends in a process that has it loaded. A
// program closed or interrupted from its console ends through ExitProcess, which delivers the
// process-detach notification itself.
#include <windows.h>

#include "load.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        drux::onProcessAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        drux::onProcessDetach();
    } else {
        drux::onNotification(static_cast<drux::Notification>(reason));
    }
    return TRUE;
}
