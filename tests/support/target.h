// Which build the suite drives: the Linux programs, or the Windows ones through Wine. Each test
// program is built for one of the two runs (tests/CMakeLists.txt), and registers only the cases
// and the rows that its run has. Every expectation that genuinely differs between the two is
// stated here and nowhere else.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace drux::test {

struct Target {
    bool windows = false;
    std::string binDir;
    std::string libDir;                 // where the Linux build puts the library (the Windows DLL is in binDir)
    std::vector<std::string> launcher;  // put before every program ("wine")
    std::string exeSuffix;
    std::chrono::milliseconds patience{10000};  // how long a step may take, starting a process included
    // What a loaded machine may add to one poll interval before a waiting call sees a stop.
    std::chrono::milliseconds stopMargin{1000};
    // How far apart the reader of two programs' output may see two moments that the programs
    // keep alike (the same delay, slept by each), on a shared and loaded machine; Wine adds its
    // own steps to every write.
    std::chrono::milliseconds timingTolerance{150};

    std::string program(const std::string& name) const { return binDir + "/" + name + exeSuffix; }
    // The project's version, and the Linux library's file name that carries its major number.
    std::string version;
    std::string soname;

    // Windows reports every thread that starts or ends in a process (the runtime's and Wine's
    // own included), one line each; Linux has no such notification.
    bool notifiesThreads() const { return windows; }

    // Linux ends a program on SIGINT, SIGTERM and SIGHUP with the library tracing its detach.
    // A Windows program ends through console events instead; Wine turns SIGINT into Ctrl+C
    // (CTRL_C_EVENT), but has nothing that stands for the others.
    bool hasSignals() const { return !windows; }
    // Whether a program of this build can be ended here as that signal ends a Linux program (0:
    // a driver's orderly exit). kill -9, and Ctrl+C through Wine, end a Windows program too; the
    // other endings are seen on Linux and reasoned for Windows, where Wine cannot send them:
    //   SIGQUIT  a Windows console has no Ctrl+\; its nearest, Ctrl+Break, is an event that Wine
    //            cannot send;
    //   SIGHUP   closing the console window (CTRL_CLOSE_EVENT), a hang-up's counterpart, is an
    //            event that Wine cannot send;
    //   SIGTERM  a Windows console program has no such signal; its other ending, Ctrl+Break, is
    //            an event that Wine cannot send.
    bool canEndBy(int signalNumber) const {
        return !windows || signalNumber == 0 || signalNumber == SIGKILL || signalNumber == SIGINT;
    }
    // How a Windows program ended by its console's default handler exits, under Wine: with
    // status 0. Linux programs end by the signal itself.
    bool endedByInterrupt(int status, int signalNumber) const {
        return windows ? WIFEXITED(status) : WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
    }
    // The library's file, as a program names it.
    std::string libraryFileName() const { return windows ? "drux_monitor.dll" : soname; }
    // How a program ends when its library cannot be found: Linux's loader exits with 127; the
    // Windows program with the status of the Windows loader's refusal, STATUS_DLL_NOT_FOUND,
    // of which Wine passes on the low byte.
    int missingLibraryStatus() const { return windows ? 0xC0000135 & 0xFF : 127; }
    // The Linux build writes the letter as UTF-8 for a UTF-8 locale; Windows writes its bytes.
    bool convertsForUtf8Locale() const { return !windows; }
    // The system's words for a write to a full device (/dev/full): Linux's strerror, Wine's
    // message for ERROR_DISK_FULL.
    std::string diskFullWords() const { return windows ? "Disk full" : "No space left on device"; }
};

// The build that this test program drives, chosen when it is built (DRUX_TEST_WINDOWS_RUN).
const Target& target();

}  // namespace drux::test
