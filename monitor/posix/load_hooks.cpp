// Load notifications on Linux. The dynamic loader runs the library's constructor before the
// program's main() and its destructor at an orderly exit. Linux reports no thread starts or
// ends to a library, so those notifications have no lines here.
#include <signal.h>
#include <unistd.h>

#include "../core/load.h"

namespace {

// The programs end by being interrupted or closed; the ending signal still gets its line.
// Only async-signal-safe calls here: the line is a constant and goes out with write(2).
void traceDetachAndEnd(int signalNumber) {
    (void)!write(STDOUT_FILENO, drux::processDetachLine.data(), drux::processDetachLine.size());
    // SA_RESETHAND has put the default back; raised while blocked, the signal ends the process
    // as soon as this handler returns, with the status it would have had anyway.
    raise(signalNumber);
}

void traceDetachOnEndingSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        // A signal the program was started with ignored (nohup) or has taken over stays its own.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction ours {};
        ours.sa_handler = traceDetachAndEnd;
        ours.sa_flags = SA_RESETHAND;
        sigemptyset(&ours.sa_mask);
        sigaction(signalNumber, &ours, nullptr);
    }
}

__attribute__((constructor)) void drux_monitor_process_attach() {
    traceDetachOnEndingSignals();
    drux::onProcessAttach();
}

__attribute__((destructor)) void drux_monitor_process_detach() { drux::onNotification(drux::processDetach); }

}  // namespace
