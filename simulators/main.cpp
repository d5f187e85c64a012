// The entry and the exit program: one source, built twice.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "command_line.h"
#include "drux_monitor.h"
#include "start_prompt.h"

namespace {

struct Simulator {
    const char* startText;
    void (*moveOneCar)();
    int delayBaseMs;  // a car moves every delayBaseMs up to twice that
};

#if defined(DRUX_ENTRY_PROGRAM)
constexpr Simulator simulator{"Indk\xF8rsel Start", DRUX_Monitor_BilKoererInd, 4000};
#elif defined(DRUX_EXIT_PROGRAM)
constexpr Simulator simulator{"Udk\xF8rsel start", DRUX_Monitor_BilKoererUd, 2000};
#else
#    error "build this file as the entry program or as the exit program"
#endif

}  // namespace

// Constant-initialised: on Linux the command line is answered before any constructor runs.
// (Windows answers no option, and has no use for it.)
#if defined(DRUX_ENTRY_PROGRAM)
constinit const ProgramAbout thisProgram{
    "indkoersel", "The entry console of the DRUX car park: a car drives in every 4 to 8 seconds."};
#else
constinit const ProgramAbout thisProgram{
    "udkoersel", "The exit console of the DRUX car park: a car drives out every 2 to 4 seconds."};
#endif

// The library was loaded, and its load-time work done, before main(): the car park has started,
// or this process has waited for its start key. The command line is ignored (on Linux --help and
// --version have been answered before the library loaded, command_line.h).
int main() {
    PromptAndWait(simulator.startText);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (;;) {
        simulator.moveOneCar();  // returns when the car moved, or with no effect after a stop
        const int delayMs = simulator.delayBaseMs + std::rand() % simulator.delayBaseMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
}
