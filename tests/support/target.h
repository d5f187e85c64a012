// Which build the suite drives: the Linux programs, or the Windows ones through Wine. Every
// expectation that genuinely differs between the two is stated here and nowhere else.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace drux::test {

struct Target {
    bool windows = false;
    std::string binDir;
    std::string libDir;  // where the Linux build puts the library (the Windows DLL is in binDir)
    std::vector<std::string> launcher;  // put before every program ("wine")
    std::string exeSuffix;
    std::chrono::milliseconds patience{10000};  // how long a step may take, starting a process included
    // What a loaded machine may add to one poll interval before a waiting call sees a stop.
    std::chrono::milliseconds stopMargin{1000};

    std::string program(const std::string& name) const { return binDir + "/" + name + exeSuffix; }

    // Windows reports threads that start or end in a process (the runtime's and Wine's own
    // included), one line each; Linux has no such notification. Tests that follow a process's
    // own steps leave those lines out.
    bool isPlatformNoise(const std::string& line) const {
        return windows && (line == "DLL_Drux_Multiprocess DllMain called - reason=DLL_THREAD_ATTACH" ||
                           line == "DLL_Drux_Multiprocess DllMain called - reason=THREAD_DETACH");
    }

    // Linux ends a program on SIGINT, SIGTERM and SIGHUP with the library tracing its detach;
    // Windows programs end through console events, which tests under Wine cannot send.
    bool hasSignals() const { return !windows; }
    // Windows shares a DLL's section between the processes that load that one file, so copies
    // in two folders are two car parks; on Linux the car park is the user's, whichever copy.
    bool copiesShareACarPark() const { return !windows; }
    // The Linux build writes the letter as UTF-8 for a UTF-8 locale; Windows writes its bytes.
    bool convertsForUtf8Locale() const { return !windows; }
};

const Target& target();

}  // namespace drux::test
