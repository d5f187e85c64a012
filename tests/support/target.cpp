#include "target.h"

#include <cstdlib>
#include <string_view>

namespace drux::test {

const Target& target() {
    static const Target chosen = [] {
        Target t;
        const char* which = std::getenv("DRUX_TEST_TARGET");
        if (which != nullptr && std::string_view(which) == "win32") {
            t.windows = true;
            const char* dir = std::getenv("DRUX_TEST_WINDOWS_BIN_DIR");
            t.binDir = dir != nullptr ? dir : DRUX_TEST_WINDOWS_BIN_DIR;
            t.launcher = {"wine"};
            t.exeSuffix = ".exe";
            t.patience = std::chrono::milliseconds(30000);
        } else {
            t.binDir = DRUX_TEST_BIN_DIR;
        }
        return t;
    }();
    return chosen;
}

}  // namespace drux::test
