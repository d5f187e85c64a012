// On Windows the loader would run the monitor library's load notification (DllMain) before any
// code of the program, so the answer to --help would come after the library had joined (or
// started) the car park. So the programs delay-load the library: nothing of it runs until the
// program has answered its command line and loads it here, as its next step, before its own
// start prompt. The library's start prompt, its load line and its thread lines then come as
// they would have; only the moment of the load has moved, from the process's start to the
// first step of main().
//
// Two limits of the GNU linker shape this. It leaves the image's delay-import directory empty,
// so __HrLoadAllImportsForDll finds nothing to load: the library is loaded by its name here,
// with the search a load at the program's start would have made (the program's folder first),
// and each operation is bound at its first call, to the library already loaded. And on i686 a
// call through a dllimport declaration skips the delay-load thunk and jumps to address 0
// (binutils bug 14339): the programs see the header's declarations without dllimport
// (DRUX_MONITOR_DELAY_LOADED, simulators/CMakeLists.txt).
#include <windows.h>
// windows.h first: the delay-load helper's header uses its types.
#include <delayimp.h>

#include <string_view>

#include "command_line.h"
#include "console_io.h"
#include "platform.h"

namespace {

constexpr const char* monitorLibrary = "drux_monitor.dll";
// The status with which Windows refuses to start a program whose DLL it cannot find
// (STATUS_DLL_NOT_FOUND): the program ends so too when it cannot load the library itself.
constexpr UINT dllNotFound = 0xC0000135;

// Also the delay-load helper's failure hook, for an operation that the library lacks (a library
// of another version): a message and the loader's status instead of the helper's unhandled
// exception.
FARPROC WINAPI cannotLoadTheMonitor(unsigned note, PDelayLoadInfo /*info*/) {
    drux::writeError(thisProgram.name);
    drux::writeError(note == dliFailLoadLib ? ": cannot load " : ": cannot find an operation of ");
    drux::writeError(monitorLibrary);
    drux::writeError(" (it belongs in the program's folder)\n");
    ExitProcess(dllNotFound);
}

}  // namespace

void answerCommandLineThenLoadTheMonitor(int argc, char** argv) {
    answerCommandLine(argc, argv);
    __pfnDliFailureHook2 = cannotLoadTheMonitor;
    // Runs the library's load notification: the first load's start prompt, or the wait for it.
    if (LoadLibraryA(monitorLibrary) == nullptr) cannotLoadTheMonitor(dliFailLoadLib, nullptr);
}
