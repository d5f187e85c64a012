/*
 * Chooses the build under test from DRUX_TEST_TARGET: "win32" means the Windows programs through
 * Wine, anything else or nothing the Linux ones. The choice is made on the first call of target()
 * and kept, so later changes to the environment have no effect. The messages of cannotEndBy depend
 * on that choice.
 */
#include "target.h"

#include <signal.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace drux::test {

const char* Target::cannotEndBy(int signalNumber) const {
    // On Linux the answer is nullptr for every signal. Those that get past this test and the two
    // below, SIGTERM for one, share the last message.
    if (!windows || signalNumber == 0 || signalNumber == SIGKILL || signalNumber == SIGINT) return nullptr;
    if (signalNumber == SIGQUIT) {
        return "a Windows console has no Ctrl+\\ (SIGQUIT): its nearest, Ctrl+Break, is an event Wine cannot send";
    }
    if (signalNumber == SIGHUP) {
        return "closing the console window (CTRL_CLOSE_EVENT), a hang-up's counterpart, is an event Wine cannot "
               "send; seen on Linux, reasoned for Windows";
    }
    return "a Windows console program has no such signal; its other ending, Ctrl+Break, is an event Wine cannot "
           "send; seen on Linux, reasoned for Windows";
}

const Target& target() {
    static const Target chosen = [] {
        Target t;
        t.version = DRUX_TEST_VERSION;
        t.soname = DRUX_TEST_SONAME;
        const char* which = std::getenv("DRUX_TEST_TARGET");
        if (which != nullptr && std::string_view(which) == "win32") {
            t.windows = true;
            const char* dir = std::getenv("DRUX_TEST_WINDOWS_BIN_DIR");
            // The environment goes before the path built in, here and for the Wine prefix.
            t.binDir = dir != nullptr ? dir : DRUX_TEST_WINDOWS_BIN_DIR;
            // The suite's own Wine session (its prefix and persistent server), quiet, and
            // with nothing that would try to fetch Mono or Gecko.
            const char* prefix = std::getenv("DRUX_TEST_WINE_PREFIX");
            t.launcher = {"env", std::string("WINEPREFIX=") + (prefix != nullptr ? prefix : DRUX_TEST_WINE_PREFIX),
                          "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "wine"};
            t.exeSuffix = ".exe";
            t.patience = std::chrono::milliseconds(30000);
            t.stopMargin = std::chrono::milliseconds(3000);
        } else {
            t.binDir = DRUX_TEST_BIN_DIR;
            t.libDir = DRUX_TEST_LIB_DIR;
        }
        return t;
    }();
    return chosen;
}

}  // namespace drux::test
