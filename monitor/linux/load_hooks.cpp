// Load notifications on Linux. The dynamic loader runs the library's constructor before the
// program's main() and its destructor at an orderly exit. Linux reports no thread starts or
// ends to a library, so those notifications have no lines here.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "load.h"

namespace {

// The ending signal may have interrupted a write into a pipe that nobody reads (a pager that
// stopped, a stopped consumer), perhaps inside the monitor. A handler that then blocked on its
// own line would keep the process, and the monitor mutex it may hold, alive for good. So the
// detach line goes out only if standard output takes it at once, and is dropped otherwise.
// Only async-signal-safe calls here.
void writeDetachLineIfItFits() {
    const char* line = drux::processDetachLine.data();
    const std::size_t length = drux::processDetachLine.size();
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return;
    if (S_ISSOCK(info.st_mode)) {
        (void)!send(STDOUT_FILENO, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
        (void)!write(STDOUT_FILENO, line, length);  // a file: a write never waits for a reader
        return;
    }
    // A pipe or a terminal: written through a second, non-blocking open of the same pipe or
    // terminal. Setting O_NONBLOCK on descriptor 1 itself would change it for every process
    // that shares it (the shell, the other programs of a pipeline). A pipe without a reader
    // refuses the open, so there is no SIGPIPE either; a line up to PIPE_BUF goes into a pipe
    // whole or not at all.
    const int nonBlocking = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nonBlocking >= 0) {
        (void)!write(nonBlocking, line, length);
        close(nonBlocking);
        return;
    }
    // Without /proc: write only if it has room now. Another writer of the same pipe could
    // still fill it in between; that is the one case left that can block.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        (void)!write(STDOUT_FILENO, line, length);
    }
}

// The programs end by being interrupted (Ctrl+C, or Ctrl+\ for SIGQUIT), closed or killed from
// outside; the ending signal still gets its line.
void traceDetachAndEnd(int signalNumber) {
    writeDetachLineIfItFits();
    // SA_RESETHAND has put the default back; raised while blocked, the signal ends the process
    // as soon as this handler returns, with the status it would have had anyway (for SIGQUIT,
    // a core dump where the system keeps them).
    raise(signalNumber);
}

// The ending signals that get the detach line, and what stood for each before this load put its
// handler there. The handler is code of this library: once it is unloaded (dlclose) the address
// would lead into memory that is no longer mapped, and the signal would end the program with
// SIGSEGV instead of itself. So the unload puts back what stood before, wherever the handler
// is still ours (a program that has taken a signal over since keeps its own), and the next load
// finds the default again and installs its handler anew.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction before[std::size(endingSignals)];
bool installed[std::size(endingSignals)];

void traceDetachOnEndingSignals() {
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        installed[i] = false;
        struct sigaction& current = before[i];
        if (sigaction(endingSignals[i], nullptr, &current) != 0) continue;
        // A signal the program was started with ignored (nohup) or has taken over stays its own.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction ours {};
        ours.sa_handler = traceDetachAndEnd;
        ours.sa_flags = static_cast<int>(SA_RESETHAND);  // a flag bit, 0x80000000 on Linux
        sigemptyset(&ours.sa_mask);
        installed[i] = sigaction(endingSignals[i], &ours, nullptr) == 0;
    }
}

void restoreEndingSignals() {
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (!installed[i]) continue;
        installed[i] = false;
        struct sigaction current {};
        if (sigaction(endingSignals[i], nullptr, &current) != 0) continue;
        // SA_RESETHAND has already put the default back where the signal came; a handler that
        // the program set since is its own.
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == traceDetachAndEnd) {
            sigaction(endingSignals[i], &before[i], nullptr);
        }
    }
}

// A fork without exec copies a car process, which may go on driving. (A fork followed by exec
// takes the copy's new hold away again at the exec, with the descriptors; posix_spawn, which
// system() and popen() use, runs no fork handlers at all.) The dynamic loader takes the handler
// away again when the library is unloaded.
void processCopied() { drux::onProcessCopied(); }

__attribute__((constructor)) void drux_monitor_process_attach() {
    traceDetachOnEndingSignals();
    drux::onProcessAttach();
    pthread_atfork(nullptr, nullptr, processCopied);
}

// At an orderly exit, and at the dlclose that unloads the library from a process that goes on.
__attribute__((destructor)) void drux_monitor_process_detach() {
    drux::onProcessDetach();
    restoreEndingSignals();
}

}  // namespace
