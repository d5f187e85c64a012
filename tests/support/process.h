// A program started for a test, with its standard streams on pipes. Output is collected by
// reader threads, so a test waits for lines with a deadline and never for a guessed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace drux::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using LineMatch = std::function<bool(const std::string&)>;

struct StartOptions {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value", added to (or replacing in) the test's own
    std::vector<std::string> prefix;       // put before the program, e.g. a launcher or setpriv
    bool closeInput = false;               // standard input at end of input from the start
    bool nonBlockingInput = false;         // standard input a pipe opened O_NONBLOCK
    bool discardOutput = false;            // standard output to /dev/null
    bool noOutput = false;                 // standard output closed: every write fails
    bool blockedErrors = false;            // standard error a full pipe that nobody reads: every write blocks
    bool groupOutlivesIt = false;          // its process group is ended with the Process, not at its own end
};

class Process {
public:
    Process(const std::string& program, const StartOptions& options);
    ~Process();  // kills what is still running and reaps it
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    void send(const std::string& text);
    void closeInput();
    // Stops reading the output pipes and closes them: the process's next write finds no reader.
    void closeOutput();
    // Stops reading standard output and returns once nothing more will be read, without
    // closing it: the pipe fills, and a write that does not fit blocks, as behind a pager that
    // stopped reading. resumeReading() takes up reading again.
    void pauseReading();
    void resumeReading();
    // Sets the capacity of the standard output pipe (the kernel rounds it up to whole pages);
    // returns the capacity it now has, or -1.
    int setOutputPipeSize(int bytes);

    // Every line of standard output is kept. Where a test does not care about some lines (a
    // Windows process's thread notifications, say), it names them as ignore: they are then
    // passed over (and taken, by the calls that take lines) as if they were not there.

    // The next line of standard output not yet taken, or nothing at the deadline or at the end.
    std::optional<std::string> nextLine(Clock::duration timeout, const LineMatch& ignore = {});
    // Skips to the first untaken line that matches and takes it.
    std::optional<std::string> waitForLine(const LineMatch& match, Clock::duration timeout);
    std::optional<std::string> waitForLine(const std::string& exact, Clock::duration timeout);
    // Whether a line arrives within the time (taking nothing).
    bool anyLineWithin(Clock::duration timeout, const LineMatch& ignore = {});

    std::vector<std::string> lines(const LineMatch& ignore = {}) const;  // the lines so far
    // When each line of standard output came, as its reader read it (one for each of lines()).
    std::vector<Clock::time_point> lineTimes() const;
    std::vector<std::string> linesFrom(std::size_t first) const;  // every line from that index on
    std::vector<std::string> errorLines() const;                  // and of standard error
    // Whether standard error has (or gets, before the deadline) a line that matches: it is read
    // apart from standard output, so a line written to it first may be read after.
    bool waitForErrorLine(const LineMatch& match, Clock::duration timeout);
    std::string output() const;      // standard output as raw bytes
    std::string transcript() const;  // both, for failure messages

    void signal(int signalNumber);
    // The wait status once the process has ended, or nothing at the deadline.
    std::optional<int> waitForExit(Clock::duration timeout);
    bool running();

    // What the process's main thread waits for right now, as the kernel tells it
    // (/proc/PID/syscall): for a test that must show that something does not happen, the state
    // in which it cannot happen by itself. A Wine program (a 32-bit process, its calls i386's)
    // shows its waits for input and its sleeps as a Linux program does, but for a mutex it waits
    // on the wineserver, as for every other kernel object and every request (onTheWineServer).
    enum class Waiting { notKnown, running, forInput, toWrite, asleep, forAMutex, onTheWineServer, forSomethingElse };
    Waiting waitingFor() const;
    // Bytes sent to its standard input that it has not read yet.
    std::size_t unreadInput() const;

private:
    struct Stream {
        std::string bytes;
        std::vector<std::string> lines;
        std::vector<Clock::time_point> times;  // of each line, as it was read
        std::string partial;
        bool ended = false;
    };
    void readInto(int fd, Stream& stream, bool pausable);
    bool takeIgnored(const LineMatch& ignore);  // under mutex_: passes over ignored lines

    std::string name_;
    pid_t pid_ = -1;
    int input_ = -1;
    int stopReading_[2] = {-1, -1};
    int outRead_ = -1;                 // the test's end of the standard output pipe
    int blockedErrorsRead_ = -1;       // the unread end of a blockedErrors pipe
    int wakeOutReader_[2] = {-1, -1};  // tells the output reader to look at paused_ again
    bool paused_ = false;              // asked for, under mutex_
    bool readerPaused_ = false;        // and done: the reader no longer reads
    std::optional<int> status_;
    bool groupOutlivesIt_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Stream out_, err_;
    std::size_t taken_ = 0;  // lines of out_ handed to the test
    std::thread outReader_, errReader_;
};

}  // namespace drux::test
