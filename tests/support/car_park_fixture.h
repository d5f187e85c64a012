// Tests that drive real processes meeting in the one car park of this user.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "process.h"
#include "target.h"

namespace drux::test {

// The texts as the programs write them for a non-UTF-8 console: the letter is the byte 0xF8.
inline const std::string fullEntryWaits = "P-hus fuld indk\xF8rsel venter";
inline const std::string emptyExitWaits = "P-hus tomt udk\xF8rsel venter";
inline const std::string firstPrompt = "DRUX_Monitor klargjort - tast tegn og retur for start";
inline std::string attachLine(int loadNumber) {
    return "DLL_Drux_Multiprocess DllMain called - reason=DLL_PROCESS_ATTACH (" + std::to_string(loadNumber) + ")";
}
inline const std::string detachLine = "DLL_Drux_Multiprocess DllMain called - reason=PROCESS_DETACH";
inline const std::string threadAttachLine = "DLL_Drux_Multiprocess DllMain called - reason=DLL_THREAD_ATTACH";
inline const std::string threadDetachLine = "DLL_Drux_Multiprocess DllMain called - reason=THREAD_DETACH";
// For the assertions that follow a process's own steps: a thread that the runtime (or Wine)
// starts or ends in a Windows process adds a line at its own time. Linux writes none.
inline bool threadNotification(const std::string& line) { return line == threadAttachLine || line == threadDetachLine; }

// How a process is made to end, in a table of cases: by a signal, or (0) by a driver's orderly
// exit.
struct Ending {
    const char* name;
    int signalNumber;
    friend std::ostream& operator<<(std::ostream& os, const Ending& c) { return os << c.name; }
};

// The rows of a table of endings that this build's programs can be given here
// (Target::canEndBy): a table lists every ending, and each run registers those that it has.
std::vector<Ending> endingsOfThisBuild(std::vector<Ending> endings);

// A driver's "state" answer, field by field. A field that the answer lacks fails the test where
// it is read, whether by [] or by at(): read as 0, a missing field would pass every check for 0.
class DriverState : public std::map<std::string, int> {
public:
    int at(const std::string& field) const;
    int operator[](const std::string& field) const { return at(field); }
};

class CarParkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static const Target& platform() { return target(); }
    static std::chrono::milliseconds patience() { return target().patience; }

    // Starts one of the build's programs as the operator would (through the target's launcher,
    // in the C locale unless the options say otherwise). Ended at the end of the test.
    Process& start(const std::string& program, StartOptions options = {});
    // The same, for a program given by its path (a copy of the build elsewhere, say).
    Process& startPath(const std::string& path, StartOptions options = {});
    // A test driver that is the first load: checks the first-load transcript and presses the key.
    Process& startFirstDriver(StartOptions options = {});
    // A later driver: waits for its attach line with this load number.
    Process& startLaterDriver(int expectedLoadNumber, StartOptions options = {});

    // The monitor library as a program that loads it at run time names it: the Linux build's
    // library by its path, the Windows DLL by its name (found in the program's folder).
    static std::string monitorLibrary() {
        return platform().windows ? platform().libraryFileName() : target().libDir + "/" + platform().libraryFileName();
    }

    // Sends a driver command and waits for its "driver: ..." answer, which it returns.
    std::string command(Process& driver, const std::string& text);
    std::string expectAnswer(Process& driver, const std::string& answer);
    DriverState state(Process& driver);

    // A negative (a line that must not come), shown in two steps: first the process is seen in
    // the state in which it cannot go on by itself (waiting for input, with all that was sent
    // read; asleep between two looks at a flag or at the start; waiting for the mutex), then it
    // stays quiet for a short window. A Wine program shows the same states but that it waits
    // for the mutex on the wineserver, as for any request (Process::Waiting), and is slower to
    // go on once it may: its window is longer.
    void awaitWaiting(Process& process, Process::Waiting how);
    ::testing::AssertionResult staysQuiet(Process& process);
    static std::chrono::milliseconds quietWindow() { return platform().windows ? 500ms : 100ms; }

    // Lines are taken in order; this fails the test with the process's transcript if the
    // next line is not the one expected.
    void expectNext(Process& process, const std::string& line);
    void expectLineSoon(Process& process, const std::string& line);
    // The opening of a load that starts the car park: its mutex line (the CreateMutex line, or
    // the Remark line when the mutex existed), the car park's start prompt and its empty line.
    void expectCarParkPrompt(Process& process, const std::string& mutexLine = "CreateMutex '_ZKVMutexMonitor_DRUX_1'");

    // What the board says of the car park now, as JSON (parkstatus --json).
    std::string boardJson();

    // Ends every process the test started and waits until they are gone.
    void endAll();
    // Ends one process as the ending says (a driver, for an orderly exit) and waits for its end.
    void end(Process& process, const Ending& ending);

    // Makes a driver's call stall inside the monitor, holding the mutex: its output pipe is
    // shrunk to one page and filled so that exactly linesThatFit (what the call writes before it
    // changes the count) still go in, and the next line cannot. Returns once observer reports
    // carsWhileStalled, the count that the stalled call has set; the call is then blocked
    // writing its next line. resumeReading() on the driver lets it go on.
    void stallInside(Process& driver, const std::string& call, const std::vector<std::string>& linesThatFit,
                     Process& observer, int carsWhileStalled);

    // A copy of the test driver and the library in a folder of its own (made afresh, removed at
    // the end of the test), laid out as the build is, so the driver finds that library; every
    // folder of it readable by others. Returns the driver's path.
    std::string copyOfTheDriver(const std::string& folder);

    // Puts something under the monitor mutex name that the next mutex creation would use, so
    // that creating a mutex of that name fails: on Linux an object that is not this user's
    // private one, on Windows an event. Removed at the end of the test, or by unblockMutexName.
    struct MutexNameBlock {
        std::string path;           // Linux: the planted object
        Process* holder = nullptr;  // Windows: the process that keeps the event
    };
    MutexNameBlock blockMutexName(const std::string& name);
    void unblockMutexName(const MutexNameBlock& block);

private:
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<std::string> planted_;  // files to remove at the end
    std::vector<std::string> copies_;   // folders to remove at the end
};

std::string describe(const Process& process);

// The number after "name": in a JSON object, if there is one.
std::optional<long> jsonNumber(const std::string& json, const std::string& name);

// The car park at rest, as a driver's "state" reports it: a count in range and the flags
// that go with it. Returns the fields.
DriverState expectAtRest(DriverState fields);

// The first of the processes whose output has that line, or nullptr at the deadline.
Process* firstToWrite(const std::vector<Process*>& processes, const std::string& line, Clock::duration timeout);

}  // namespace drux::test
