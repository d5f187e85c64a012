// The controller of a schedule: it listens on a socket of its own, which the steps build of the
// library (monitor/linux/step_hook.cpp, monitor/win32/step_hook.cpp) and step_driver connect to,
// and knows where each of their threads stands: stopped at a named step, waiting for its driver's
// next line, or running. It lets one go on at a time, and waits until every thread has come to
// rest again. A Unix socket for Linux processes; a loopback TCP port for Windows processes under
// Wine, which reach no Unix socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace drux::steps {

using test::Clock;

// One connection: a thread of a car process, stopped at steps of the library, or a process's
// driver, which says when it waits for a line.
struct Channel {
    int fd = -1;
    bool driver = false;   // the driver's connection, else a thread's at the library's steps
    pid_t pid = 0;         // its process, as its system numbers it (a Windows process id under Wine)
    pid_t tid = 0;         // a library thread's (for a driver: 0)
    pid_t parent = 0;      // a driver's parent process (a forked copy's is its car process)
    pid_t mainThread = 0;  // a driver's thread, which loads the library (Linux: its process id)
    std::string actor;     // a driver's name for the schedule, where its process id was not chosen
    std::string at;        // what it said last: a step's name, "ready", "idle"; empty once let go
    bool closed = false;   // its process (or thread) has ended
    std::string partial;
};

enum class Transport { unixSocket, loopbackTcp };

class StepController {
public:
    explicit StepController(Transport transport);
    ~StepController();
    StepController(const StepController&) = delete;
    StepController& operator=(const StepController&) = delete;

    // Where the processes find it: "DRUX_STEPS_SOCKET=path", or "DRUX_STEPS_PORT=port".
    const std::string& environment() const { return environment_; }

    // Reads what has come (new connections, lines, ends) for at most the time given; true when
    // anything came.
    bool pump(Clock::duration timeout);

    // Every channel so far, in the order they connected. Pointers stay valid.
    const std::vector<std::unique_ptr<Channel>>& channels() const { return channels_; }
    // The library channel of that process (its main thread's: its tid is its pid), or nullptr.
    Channel* stepsOf(pid_t pid) const;
    Channel* driverOf(pid_t pid) const;

    // Lets a thread stopped at a step go on.
    void go(Channel& channel);

private:
    void accept();
    void read(Channel& channel);

    Transport transport_;
    std::string folder_, environment_;
    int listener_ = -1;
    std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace drux::steps
