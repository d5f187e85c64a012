#include "target.h"

#include <cstdlib>
#include <string>

// Built once for each run of the suite: 0 for the Linux run, 1 for the Windows run under Wine.
#ifndef DRUX_TEST_WINDOWS_RUN
#    error "build this file for one run of the suite: DRUX_TEST_WINDOWS_RUN 0 (Linux) or 1 (Windows)"
#endif

namespace drux::test {

const Target& target() {
    static const Target chosen = [] {
        Target t;
        t.version = DRUX_TEST_VERSION;
        t.soname = DRUX_TEST_SONAME;
        if constexpr (DRUX_TEST_WINDOWS_RUN != 0) {
            t.windows = true;
            const char* dir = std::getenv("DRUX_TEST_WINDOWS_BIN_DIR");
            t.binDir = dir != nullptr ? dir : DRUX_TEST_WINDOWS_BIN_DIR;
            // The suite's own Wine session (its prefix and persistent server), quiet, and
            // with nothing that would try to fetch Mono or Gecko.
            const char* prefix = std::getenv("DRUX_TEST_WINE_PREFIX");
            t.launcher = {"env", std::string("WINEPREFIX=") + (prefix != nullptr ? prefix : DRUX_TEST_WINE_PREFIX),
                          "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "wine"};
            t.exeSuffix = ".exe";
            t.patience = std::chrono::milliseconds(30000);
            t.stopMargin = std::chrono::milliseconds(3000);
            t.timingTolerance = std::chrono::milliseconds(400);
        } else {
            t.binDir = DRUX_TEST_BIN_DIR;
            t.libDir = DRUX_TEST_LIB_DIR;
        }
        return t;
    }();
    return chosen;
}

}  // namespace drux::test
