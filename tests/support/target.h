// Which build the suite drives: the Linux programs, or the Windows ones through Wine. Every
// expectation that genuinely differs between the two is stated here and nowhere else.
#pragma once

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
    // Why a program of this build cannot be ended here as that signal ends a Linux program, or
    // nullptr when it can (kill -9, and Ctrl+C through Wine, end a Windows program too).
    const char* cannotEndBy(int signalNumber) const;
    // How a Windows program ended by its console's default handler exits, under Wine: with
    // status 0. Linux programs end by the signal itself.
    bool endedByInterrupt(int status, int signalNumber) const {
        return windows ? WIFEXITED(status) : WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
    }
    // Windows shares a DLL's section between the processes that load that one file, so copies
    // in two folders are two car parks; on Linux the car park is the user's, whichever copy.
    bool copiesShareACarPark() const { return !windows; }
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
    // A Linux board hears of its pipe's reader going as the pipe's error, at once; Windows tells a
    // writer only when it writes, so a Windows board ends at its next picture.
    bool boardHearsOfAGoneReaderAtOnce() const { return !windows; }
};

const Target& target();

}  // namespace drux::test
