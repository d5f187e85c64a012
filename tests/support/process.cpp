#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "descriptor.h"

extern char** environ;

namespace drux::test {
namespace {

// Close-on-exec keeps the test's own pipe ends out of the programs it starts: a child that
// inherited the writing end of its own input would never see end of input. The copies that adddup2
// makes on 0, 1 and 2 do not carry the flag, so those survive the exec.
void makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Keyed by the text before '=', so a later entry replaces an earlier one: "LANG=C" from the test's
// environment and "LANG=de" from overrides leave only "LANG=de". The result comes out sorted by
// name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        merged[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& text : overrides) merged[text.substr(0, text.find('='))] = text;
    std::vector<std::string> result;
    for (auto& [name, text] : merged) result.push_back(text);
    return result;
}

}  // namespace

Process::Process(const std::string& program, const StartOptions& options)
    : name_(program), groupOutlivesIt_(options.groupOutlivesIt) {
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    makePipe(stopReading_);
    makePipe(wakeOutReader_);

    std::vector<std::string> argv = options.prefix;
    argv.push_back(program);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argvPointers;
    for (auto& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> envPointers;
    for (auto& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // The program's end of the pipe; the flag belongs to the pipe end, not to the descriptor.
    if (options.nonBlockingInput) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.closeInput) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    if (options.noOutput) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (options.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    int blocked[2] = {-1, -1};
    if (options.blockedErrors) {
        // Filled while its writing end does not block, then left blocking for the program.
        makePipe(blocked);
        fcntl(blocked[1], F_SETFL, fcntl(blocked[1], F_GETFL) | O_NONBLOCK);
        const std::string filler(4096, '.');
        while (write(blocked[1], filler.data(), filler.size()) > 0) {
        }
        fcntl(blocked[1], F_SETFL, fcntl(blocked[1], F_GETFL) & ~O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&actions, blocked[1], 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that helper processes (a launcher's) go with it; default
    // signal handling, whatever the test runner has set.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed =
        posix_spawnp(&pid_, argvPointers[0], &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (blocked[1] >= 0) close(blocked[1]);
    blockedErrorsRead_ = blocked[0];
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    input_ = in[1];
    if (options.closeInput) closeInput();
    outRead_ = out[0];
    outReader_ = std::thread([this, fd = out[0]] { readInto(fd, out_, true); });
    errReader_ = std::thread([this, fd = err[0]] { readInto(fd, err_, false); });
}

Process::~Process() {
    if (!status_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitForExit(60s);
    }
    closeInput();
    // A helper it started outside its group (Wine's services do) may still hold the pipes open.
    closeOutput();
    // Both readers must be gone before the control pipes are closed, since they poll them until
    // their last round.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    for (int fd : {stopReading_[0], stopReading_[1], wakeOutReader_[0], wakeOutReader_[1]}) close(fd);
    if (blockedErrorsRead_ >= 0) close(blockedErrorsRead_);
}

void Process::readInto(int fd, Stream& stream, bool pausable) {
    char buffer[65536];
    for (;;) {
        bool paused = false;
        if (pausable) {
            std::lock_guard lock(mutex_);
            paused = readerPaused_ = paused_;
            changed_.notify_all();
        }
        // While paused the pipe itself is not polled: nothing is read from it.
        pollfd ready[3] = {{paused ? -1 : fd, POLLIN, 0},
                           {stopReading_[0], POLLIN, 0},
                           {pausable ? wakeOutReader_[0] : -1, POLLIN, 0}};
        if (poll(ready, 3, -1) < 0) continue;
        if (ready[2].revents != 0) {
            char wake[16];
            (void)!read(wakeOutReader_[0], wake, sizeof wake);
            if (ready[1].revents == 0) continue;
        }
        // Told to stop (closeOutput): the pipe loses its reader here, standard error too.
        const ssize_t n = (ready[1].revents != 0 || paused) ? 0 : read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        const Clock::time_point readAt = Clock::now();
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            if (!stream.partial.empty()) {
                stream.lines.push_back(std::move(stream.partial));
                stream.times.push_back(readAt);
            }
            stream.ended = true;
            changed_.notify_all();
            break;
        }
        stream.bytes.append(buffer, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                stream.lines.push_back(std::move(stream.partial));
                stream.times.push_back(readAt);
                stream.partial.clear();
            } else {
                stream.partial.push_back(buffer[i]);
            }
        }
        changed_.notify_all();
    }
    close(fd);
}

// Moves taken_ for good, even when the caller then gives up, and tells whether an untaken line is
// left. An empty ignore passes over nothing.
bool Process::takeIgnored(const LineMatch& ignore) {
    while (ignore && taken_ < out_.lines.size() && ignore(out_.lines[taken_])) ++taken_;
    return taken_ < out_.lines.size();
}

void Process::send(const std::string& text) {
    // A process that has ended must fail the test by what it wrote, not end the test runner
    // with SIGPIPE; the programs themselves start with the default.
    static const bool pipeSignalIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;
    if (input_ >= 0) os::writeAll(input_, text);
}

void Process::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

// The byte is never read back, so the one write stops both readers, whichever polls first. Only
// the output reader is joined here; standard error may close a moment later.
void Process::closeOutput() {
    if (stopReading_[1] >= 0) {
        (void)!write(stopReading_[1], "x", 1);
        if (outReader_.joinable()) outReader_.join();
    }
}

void Process::pauseReading() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    (void)!write(wakeOutReader_[1], "p", 1);
    // The reader may be in the middle of a read, so wait until it confirms the pause. A reader
    // that has already ended will never confirm, hence the second condition.
    changed_.wait(lock, [&] { return readerPaused_ || out_.ended; });
}

void Process::resumeReading() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    (void)!write(wakeOutReader_[1], "r", 1);
}

int Process::setOutputPipeSize(int bytes) {
    if (fcntl(outRead_, F_SETPIPE_SZ, bytes) < 0) return -1;
    return fcntl(outRead_, F_GETPIPE_SZ);
}

std::optional<std::string> Process::nextLine(Clock::duration timeout, const LineMatch& ignore) {
    std::unique_lock lock(mutex_);
    // The wait also succeeds at the end of the output, so takeIgnored is asked again: lines still
    // untaken then are handed out first, and only after them comes nothing.
    if (!changed_.wait_for(lock, timeout, [&] { return takeIgnored(ignore) || out_.ended; }) || !takeIgnored(ignore)) {
        return std::nullopt;
    }
    return out_.lines[taken_++];
}

// Lines that do not match are taken as well: with "a", "b", "c" untaken, waiting for "b" leaves
// only "c" for the next call.
std::optional<std::string> Process::waitForLine(const LineMatch& match, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (taken_ < out_.lines.size()) {
            const std::string& line = out_.lines[taken_++];
            if (match(line)) return line;
        }
        if (out_.ended) return std::nullopt;
        // A line may arrive just as the time runs out; the loop then goes round once more to look
        // at it before giving up.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && taken_ >= out_.lines.size()) {
            return std::nullopt;
        }
    }
}

// Searches from the first line each time and takes nothing, so one line can satisfy several calls.
bool Process::waitForErrorLine(const LineMatch& match, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + timeout, [&] {
        return err_.ended || std::any_of(err_.lines.begin(), err_.lines.end(), match);
    }) && std::any_of(err_.lines.begin(), err_.lines.end(), match);
}

std::optional<std::string> Process::waitForLine(const std::string& exact, Clock::duration timeout) {
    return waitForLine([&](const std::string& line) { return line == exact; }, timeout);
}

// Leaves taken_ alone, ignored lines included. The end of the output does not cut the wait short:
// false comes only at the deadline.
bool Process::anyLineWithin(Clock::duration timeout, const LineMatch& ignore) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = taken_; i < out_.lines.size(); ++i) {
            if (!ignore || !ignore(out_.lines[i])) return true;
        }
        return false;
    });
}

std::vector<std::string> Process::lines(const LineMatch& ignore) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    for (const std::string& line : out_.lines) {
        if (!ignore || !ignore(line)) kept.push_back(line);
    }
    return kept;
}

std::vector<Clock::time_point> Process::lineTimes() const {
    std::lock_guard lock(mutex_);
    return out_.times;
}

std::vector<std::string> Process::linesFrom(std::size_t first) const {
    std::lock_guard lock(mutex_);
    if (first >= out_.lines.size()) return {};
    return {out_.lines.begin() + static_cast<std::ptrdiff_t>(first), out_.lines.end()};
}

std::vector<std::string> Process::errorLines() const {
    std::lock_guard lock(mutex_);
    return err_.lines;
}

std::string Process::output() const {
    std::lock_guard lock(mutex_);
    return out_.bytes;
}

std::string Process::transcript() const {
    std::lock_guard lock(mutex_);
    std::string text = "--- " + name_ + " (pid " + std::to_string(pid_) + ") standard output:\n" + out_.bytes;
    if (!out_.partial.empty()) text += "\n";
    text += "--- standard error:\n" + err_.bytes + "---";
    return text;
}

void Process::signal(int signalNumber) {
    // Once reaped, the pid may belong to another process. Only the program itself is signalled
    // here, not its group.
    if (!status_) kill(pid_, signalNumber);
}

std::optional<int> Process::waitForExit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            if (!groupOutlivesIt_) kill(-pid_, SIGKILL);  // whatever it left behind in its group
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    // What it wrote before it ended is still in the pipes: let the readers take all of it
    // (but for a paused standard output, which stays unread until it is resumed). A helper that
    // it started outside its group can keep the pipes open after it has gone, so the wait for
    // their end is bounded even when the caller's deadline is not.
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, std::min(deadline, Clock::now() + 3s),
                        [&] { return (out_.ended || paused_) && err_.ended; });
    return status_;
}

// Goes through waitForExit, so it reaps a process that has ended and kills the rest of its group.
bool Process::running() { return !waitForExit(0s).has_value(); }

namespace {

// The numbers of the calls that tell what a process waits for, in the table of its architecture:
// this machine's own, or, for a 32-bit process (a Wine program, here), i386's.
struct WaitCalls {
    std::vector<long> read, write, poll, select, sleep, futex;
};

const WaitCalls& waitCallsOf(bool i386) {
    static const WaitCalls native{{SYS_read},
                                  {SYS_write, SYS_writev},
#ifdef SYS_poll
                                  {SYS_ppoll, SYS_poll},
#else
                                  {SYS_ppoll},
#endif
#ifdef SYS_select
                                  {SYS_pselect6, SYS_select},
#else
                                  {SYS_pselect6},
#endif
                                  {SYS_nanosleep, SYS_clock_nanosleep},
                                  {SYS_futex}};
    // arch/x86/entry/syscalls/syscall_32.tbl (asm/unistd_32.h), the 64-bit time calls included.
    static const WaitCalls compat{{3}, {4, 146}, {168, 309, 414}, {142, 308, 413}, {162, 267, 407}, {240, 422}};
    return i386 ? compat : native;
}

bool contains(const std::vector<long>& numbers, long number) {
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Whether the process's program is a 32-bit ELF one (Wine's loader for a 32-bit Windows program).
bool runs32Bit(const std::string& proc) {
    std::ifstream exe(proc + "/exe", std::ios::binary);
    char header[5] = {};
    return exe.read(header, sizeof header) &&
           std::string_view(header, 4) ==
               "\x7f"
               "ELF" &&
           header[4] == 1;
}

// Whether two of the process's descriptors are the same open file or pipe.
bool sameFile(const std::string& proc, unsigned long fd, int other) {
    struct stat a {
    }, b{};
    return stat((proc + "/fd/" + std::to_string(fd)).c_str(), &a) == 0 &&
           stat((proc + "/fd/" + std::to_string(other)).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

Process::Waiting Process::waitingFor() const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream file(proc + "/syscall");
    std::string call;
    if (!(file >> call)) return Waiting::notKnown;
    if (call == "running") return Waiting::running;
    long number = 0;
    unsigned long first = 0;
    try {
        number = std::stol(call);
        std::string argument;
        if (file >> argument) first = std::stoul(argument, nullptr, 16);
    } catch (const std::exception&) {
        return Waiting::notKnown;
    }
    const bool wine = runs32Bit(proc);
    const WaitCalls& calls = waitCallsOf(wine);
    // A key is read with read(2) of standard input (a Wine program reads a descriptor of its own
    // for the same pipe), or waited for with poll(2) when the input is non-blocking; the waits of
    // the start and of a waiting car are sleeps (Wine's Sleep is a select(2) of no descriptor);
    // the mutex, a futex. A Wine program waits for any kernel object, a mutex among them, in
    // the wineserver: a read(2) of its own pipe to the server.
    if (contains(calls.read, number)) {
        if (sameFile(proc, first, 0)) return Waiting::forInput;
        return wine ? Waiting::onTheWineServer : Waiting::forSomethingElse;
    }
    if (contains(calls.write, number)) return Waiting::toWrite;
    if (contains(calls.poll, number)) return Waiting::forInput;
    if (contains(calls.select, number)) return first == 0 ? Waiting::asleep : Waiting::forSomethingElse;
    if (contains(calls.sleep, number)) return Waiting::asleep;
    if (contains(calls.futex, number)) return Waiting::forAMutex;
    return Waiting::forSomethingElse;
}

// Linux answers FIONREAD on the writing end too, with the bytes still in the pipe. 0 is also the
// answer after closeInput.
std::size_t Process::unreadInput() const {
    int bytes = 0;
    return input_ >= 0 && ioctl(input_, FIONREAD, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
}

}  // namespace drux::test
