// What the explorer (explorer.cpp) sees of a car park, and how it starts, kills and watches the car
// processes of a schedule: the Linux build's own objects (linux_platform.cpp), or a Windows car
// park under Wine (wine_platform.cpp), which the explorer, a Linux program either way, sees
// through a helper in the Wine session. The schedules and the protocol's properties are the
// explorer's own, the same for both.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "monitor_block.h"
#include "process.h"
#include "step_controller.h"

namespace drux::steps {

// A car process, a forked copy of one, or a thread that a car process started.
struct Actor {
    std::string label;  // "0", "1", "0'" (a copy of 0), "0t" (a thread of 0)
    std::vector<std::string> commands;
    std::size_t next = 0;
    std::string role;                        // of the car operation under way: "in", "out"
    std::unique_ptr<test::Process> process;  // a car process the explorer started; nullptr for a copy
    pid_t pid = 0;                           // its process on this machine, for the kernel
    pid_t systemPid = 0;                     // and as its own system numbers it (a Windows process id)
    pid_t mainThread = 0;                    // the thread that loads the library
    bool alive = true;
    bool killed = false;
    bool exitAsked = false;
    bool spinning = false;           // came back to a waiting step with nothing changed
    std::set<std::string> waitedAt;  // the waiting steps it took since anything changed
    bool copying = false;            // a copy still in its fork handler
    bool forking = false;            // told to fork: its copy has not come yet
    bool counted = false;            // holds its own car process's byte of the block (from its load gate on)
    bool initialiser = false;
    std::uint64_t initialiserOf = 0;
    Channel* steps = nullptr;
    Channel* driver = nullptr;
    Actor* owner = nullptr;  // for a thread that its car process started: that process's actor
    pid_t tid = 0;

    void stopSpinning() {
        spinning = false;
        waitedAt.clear();
    }
    // Stopped at a step of the library.
    const std::string& at() const {
        static const std::string nowhere;
        return steps != nullptr ? steps->at : nowhere;
    }
};

using Actors = std::vector<std::unique_ptr<Actor>>;

// The car park and its objects as the schedule saw them last, with every process at rest.
struct Seen {
    bool block = false;  // a block to read: Linux's object, or a section that a live process has mapped
    MonitorBlock fields{};
    std::uint64_t lifetime = 0;
    bool used = false;  // somebody uses the block: Linux's users byte; on Windows, as block
    bool loadGateHeld = false;
    bool tokenHeld = false;
    bool mutexGateHeld = false;  // the mutex object's gate (Linux)
    std::string owner;           // the owner record, as a load of this user reads it (Windows)
};

// A property broken: its name, and what broke it.
using Fail = std::function<void(const std::string& property, const std::string& what)>;

class Platform {
public:
    virtual ~Platform() = default;
    virtual Transport transport() const = 0;
    // Starts the driver of that actor, with the controller's environment; sets its pid.
    virtual void start(Actor& actor, const std::string& library, int capacity, const std::string& controller) = 0;
    // Before each schedule: nothing of the last one left, so that each starts as the first ever
    // did and a schedule replays exactly, whatever ran before it. No car process runs then.
    virtual void clear() = 0;
    // The car park and its objects, every process at rest.
    virtual Seen look(const Actors& actors) = 0;
    // Kills the process where it stands, and returns once it has ended.
    virtual void kill(Actor& actor) = 0;
    // Whether a copy of a car process (Linux), or a thread of one, has ended.
    virtual bool ended(const Actor& actor) = 0;
    // Where the kernel holds a process that no controller stops ("at a mutex"), where the
    // platform can tell one wait from another; empty otherwise.
    virtual std::string heldInKernel(const Actor& actor) = 0;
    // What the kernel says a process not at rest is doing, for a report.
    virtual std::string doing(const Actor& actor) = 0;
    // The properties of this platform's own objects, checked after every step.
    virtual void checkObjects(const Seen& seen, bool started, const Actors& actors, const Fail& fail) = 0;
    // The process is about to unload or load its library again.
    virtual void libraryChanges(const Actor&) {}
    // A forked copy comes to the schedule (Linux).
    virtual bool copies() const = 0;
};

std::unique_ptr<Platform> linuxPlatform(const std::string& driver);
std::unique_ptr<Platform> winePlatform(const std::string& driver, const std::string& sight);

}  // namespace drux::steps
