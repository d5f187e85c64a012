// Drives real car processes (step_driver over a steps build of the library) through schedules of
// the protocol's named steps (protocol_steps.h), with kills at chosen steps, and checks the
// protocol's properties on the real car park after every step: the properties of its model
// (monitor/model/protocol.pml), asserted on the block itself.
//
// A schedule is a string of decisions: at each point where every process is at rest (stopped
// at a step, or waiting for its next command), which one goes on ("2"), or which one is killed
// there ("k2"); a forked copy of car process 0 is "0'". The same string replays the same
// schedule. The search is depth-first over schedules with a bound on preemptions (a process let
// go while the one that went last could have gone on) and on kills, or random (PCT: processes
// with random priorities, lowered at a few random points).
//
//   step_explorer --library LIB --driver DRIVER --cars SCRIPTS [options]
//
// SCRIPTS: one car process each, separated by ",": its commands in order, separated by blanks
// ("in", "out", "unload", "load", "fork", "exit", and "thread-in": an entry on a second thread
// of the process, which its exit does not wait for), e.g. "in out,out".
//   --capacity N        the car park's spaces (default 1)
//   --kills K           kills per schedule (default 1)
//   --preemptions P     preemptions per schedule (default 1)
//   --search dfs|pct    depth-first within the bounds (default), or random
//   --schedules N       at most N schedules (default: all within the bounds; pct: 200)
//   --seed S            pct's first seed (default 1)
//   --replay STRING     run that one schedule, with its steps
//   --expect PROPERTY   pass when some schedule breaks that property (a slip's build), and fail
//                       when none does
// Exit status: 0 as expected, 1 when a schedule broke a property (or --expect found none), 2
// for wrong usage or a schedule that cannot be replayed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_header.h"
#include "block_layout.h"
#include "monitor_block.h"
#include "process.h"
#include "protocol_steps.h"
#include "shared_object.h"
#include "step_controller.h"

namespace drux::steps {
namespace {

using namespace std::chrono_literals;

struct Config {
    std::string library, driver;
    std::vector<std::vector<std::string>> scripts;
    int capacity = 1;
    int kills = 1;
    int preemptions = 1;
    std::string search = "dfs";
    long schedules = -1;
    unsigned seed = 1;
    std::optional<std::string> replay;
    std::string expect;
};

enum class Kind { go, kill };
// Which process, by its label: a copy's index among the actors depends on when it came.
struct Option {
    Kind kind;
    std::string actor;
    bool operator==(const Option&) const = default;
};

// What broke, where, and the schedule's decisions up to there.
struct Failure {
    std::string property;
    std::string what;
};

// A car process, or a forked copy of one.
struct Actor {
    std::string label;  // "0", "1", "0'"
    std::vector<std::string> commands;
    std::size_t next = 0;
    std::string role;                        // of the car operation under way: "in", "out"
    std::unique_ptr<test::Process> process;  // a car process the explorer started; nullptr for a copy
    pid_t pid = 0;
    bool alive = true;
    bool killed = false;
    bool exitAsked = false;
    bool spinning = false;  // came back to the same waiting step with nothing changed
    bool copying = false;   // a copy still in its fork handler
    bool forking = false;   // told to fork: its copy has not come yet
    bool counted = false;   // holds its own car process's byte of the block (from its load gate on)
    bool initialiser = false;
    std::uint64_t initialiserOf = 0;
    Channel* steps = nullptr;
    Channel* driver = nullptr;
    Actor* owner = nullptr;  // for a thread that its car process started: that process's actor
    pid_t tid = 0;
};

// Step names by identifier, for the bookkeeping below.
// (The identifier is a name being declared, which no parentheses can enclose.)
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define DRUX_STEP_NAME(identifier, name, what) constexpr const char* identifier = name;
namespace step {
DRUX_PROTOCOL_STEPS(DRUX_STEP_NAME)
}
#undef DRUX_STEP_NAME
#define DRUX_STEP_NAME(identifier, name, what) name,
constexpr const char* allSteps[] = {DRUX_PROTOCOL_STEPS(DRUX_STEP_NAME)};
#undef DRUX_STEP_NAME

// What glibc's pthread_mutex_init leaves in the mutex's kind for a robust (16), process-shared
// (128) mutex, as the library makes it; a mutex of zero bytes has neither.
constexpr int madeMutexKind = 16 | 128;

std::string objectPrefix() { return os::objectName("").substr(1); }  // "drux_monitor.<uid>.2."

// Every object of this user's car park goes between two schedules, so that each starts as the
// first ever: a schedule replays exactly whatever ran before it. No car process runs then.
void removeObjects() {
    if (DIR* shm = opendir("/dev/shm")) {
        const std::string prefix = objectPrefix();
        while (const dirent* entry = readdir(shm)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
        }
        closedir(shm);
    }
}

// The shared objects as the explorer sees them: opened by name (no lock taken) as soon as the name
// is there, for their lock bytes; the block mapped once it has its size. Looked at after every step.
struct Sight {
    os::SharedObject blockLocks, mutexLocks;  // descriptors only
    os::SharedObject block;                   // mapped
    const SharedBlock* header() const { return static_cast<const SharedBlock*>(block.memory); }
    void open() {
        if (blockLocks.fd < 0) blockLocks.fd = shm_open(os::blockObjectName().c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (mutexLocks.fd < 0) {
            mutexLocks.fd = shm_open(os::mutexObjectName("_ZKVMutexMonitor_DRUX_1").c_str(), O_RDONLY | O_CLOEXEC, 0);
        }
        if (block.fd < 0 && blockLocks.fd >= 0)
            os::observeSharedObject(os::blockObjectName(), os::blockObjectSize, block);
    }
    void close() {
        if (block.fd >= 0) os::closeSharedObject(block);
        for (os::SharedObject* object : {&blockLocks, &mutexLocks}) {
            if (object->fd >= 0) ::close(object->fd);
            *object = {};
        }
    }
    static bool locked(const os::SharedObject& object, long byte) {
        return object.fd >= 0 && os::byteLockedByAnyone(object, byte);
    }
};

struct Point {
    std::vector<Option> options;
    std::size_t chosen = 0;  // options.size(): the schedule ends here
    std::string lastActor;   // the actor of the go before this point
};

// The default choice at a point: the one that went last goes on while it can, else the first
// that can; the schedule ends where none can.
std::size_t defaultChoice(const Point& point) {
    std::size_t chosen = point.options.size();
    for (std::size_t j = 0; j < point.options.size(); ++j) {
        if (point.options[j].kind == Kind::go && point.options[j].actor == point.lastActor) chosen = j;
    }
    for (std::size_t j = 0; j < point.options.size() && chosen == point.options.size(); ++j) {
        if (point.options[j].kind == Kind::go) chosen = j;
    }
    return chosen;
}

// Chooses at the i-th point: an index into its options, or options.size() to end the schedule.
using Chooser = std::function<std::size_t(const Point& point, std::size_t i)>;

class Schedule {
public:
    explicit Schedule(const Config& config) : config_(config) {}
    ~Schedule() { end(); }

    // Runs the schedule to its end, each choice the chooser's; a choice it cannot make (an option
    // that is not there) ends it as diverged.
    void run(const Chooser& choose);

    std::vector<Point> points;
    std::optional<Failure> failure;
    bool diverged = false;  // a prefix's decision was not there to make: not deterministic
    std::vector<std::string> trace;
    std::set<std::string> stepsReached, killSites;
    std::string decisions() const;
    std::string transcripts() const;

private:
    bool quiesce();
    bool atRest(const Actor& actor) const;
    std::vector<Option> options();
    bool enabled(const Actor& actor) const;
    Actor& actor(const std::string& label);
    void apply(const Option& option);
    void check(const std::string& after);
    void deadEnd();
    void fail(const std::string& property, const std::string& what);
    void noteDeath(Actor& actor);
    void end();
    MonitorBlock fields() const;
    std::string state() const;

    const Config& config_;
    std::unique_ptr<StepController> controller_;
    std::vector<std::unique_ptr<Actor>> actors_;
    Sight sight_;
    int inside_ = -1;  // the last taker of the monitor mutex that has not released it (dead or not)
    int holder_ = -1;  // a live holder of the monitor mutex
    std::uint64_t lifetime_ = 0;
    int net_ = 0;                                // entries less exits in this lifetime
    std::map<std::uint64_t, bool> started_;      // lifetimes whose start key was had
    std::optional<std::uint64_t> deadHolderIn_;  // the lifetime of the last holder that died holding it
    int pendingCopies_ = 0;
    int pendingThreads_ = 0;
    int killsUsed_ = 0;
    bool ended_ = false;
};

MonitorBlock Schedule::fields() const {
    MonitorBlock fields{};
    if (sight_.header() == nullptr) return fields;
    for (const BlockField& field : blockFields)
        fields.*field.member = atomicLoad(sight_.header()->fields.*field.member);
    return fields;
}

std::string Schedule::state() const {
    const MonitorBlock f = fields();
    std::ostringstream text;
    text << "initialising " << f.initialising << ", biler " << f.biler << ", pladser " << f.pladser << ", fuld "
         << f.fuld << ", tomt " << f.tomt;
    return text.str();
}

std::string Schedule::decisions() const {
    std::string text;
    for (const Point& point : points) {
        if (point.chosen >= point.options.size()) continue;
        const Option& o = point.options[point.chosen];
        if (!text.empty()) text += '.';
        text += (o.kind == Kind::kill ? "k" : "") + o.actor;
    }
    return text;
}

std::string Schedule::transcripts() const {
    std::string text;
    for (const auto& actor : actors_) {
        if (actor->process) text += actor->process->transcript();
    }
    return text;
}

void Schedule::fail(const std::string& property, const std::string& what) {
    if (!failure) failure = Failure{property, what};
}

bool Schedule::atRest(const Actor& actor) const {
    if (!actor.alive) return true;
    if (actor.steps != nullptr && !actor.steps->at.empty()) return true;
    if (actor.driver != nullptr && !actor.driver->at.empty()) return true;
    return false;
}

// A process that no controller stops blocks in the kernel only where the protocol says another
// process holds what it waits for; at rest otherwise. One that the schedule thinks free to go on,
// but that the kernel keeps waiting, is held back by something the protocol does not know of.
bool Schedule::quiesce() {
    const auto started = Clock::now();
    for (;;) {
        // Connections that came: the car processes' own, and a forked copy's.
        for (const auto& channel : controller_->channels()) {
            if (channel->pid == 0) continue;
            bool known = false;
            for (const auto& actor : actors_) {
                if (actor->pid != channel->pid) continue;
                if (channel->driver && actor->owner == nullptr) {
                    actor->driver = channel.get();
                    known = true;
                } else if (!channel->driver && channel->tid == (actor->owner != nullptr ? actor->tid : actor->pid)) {
                    actor->steps = channel.get();
                    known = true;
                }
            }
            if (!known && !channel->driver && channel->tid != channel->pid) {
                // A thread that a car process started, at its first step.
                for (const auto& owner : actors_) {
                    if (owner->owner != nullptr || owner->pid != channel->pid) continue;
                    auto thread = std::make_unique<Actor>();
                    thread->label = owner->label + "t";
                    thread->pid = owner->pid;
                    thread->tid = channel->tid;
                    thread->owner = owner.get();
                    thread->role = "in";
                    thread->steps = channel.get();
                    actors_.push_back(std::move(thread));
                    --pendingThreads_;
                    known = true;
                    break;
                }
            }
            if (!known && !channel->driver && pendingCopies_ > 0) {
                // The copy of the car process whose fork is under way.
                for (const auto& parent : actors_) {
                    if (parent->process && parent->forking) {
                        parent->forking = false;
                        auto copy = std::make_unique<Actor>();
                        copy->label = parent->label + "'";
                        copy->pid = channel->pid;
                        copy->steps = channel.get();
                        copy->copying = true;
                        actors_.push_back(std::move(copy));
                        --pendingCopies_;
                        break;
                    }
                }
            }
        }
        for (const auto& actor : actors_) {
            if (!actor->alive) continue;
            bool ended = false;
            if (actor->owner != nullptr) {
                // A thread ends with its operation (its connection closes), or with its process.
                ended = !actor->owner->alive || (actor->steps != nullptr && actor->steps->closed);
                if (ended) {
                    actor->killed = true;  // its end is its operation's, or its process's: no complaint
                    noteDeath(*actor);
                    continue;
                }
            } else if (actor->process) {
                ended = !actor->process->running();
            } else {
                std::ifstream stat("/proc/" + std::to_string(actor->pid) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const std::size_t close = text.rfind(')');
                ended = text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
            }
            if (ended) noteDeath(*actor);
        }
        bool rest = pendingCopies_ == 0 && pendingThreads_ == 0;
        for (const auto& actor : actors_) rest = rest && atRest(*actor);
        if (rest) return true;
        if (Clock::now() - started > 200ms) {
            for (const auto& actor : actors_) {
                if (atRest(*actor)) continue;
                std::ifstream file("/proc/" + std::to_string(actor->pid) + "/syscall");
                long call = -1;
                if (file >> call && (call == SYS_futex || call == SYS_fcntl)) {
                    fail("deadlock", actor->label + " is held in the kernel (" +
                                         (call == SYS_futex ? std::string("at a mutex") : "at a lock") +
                                         ") where the protocol lets it go on");
                    return false;
                }
            }
        }
        if (Clock::now() - started > 10s) {
            std::string who;
            for (const auto& actor : actors_) {
                if (atRest(*actor)) continue;
                std::ifstream file("/proc/" + std::to_string(actor->pid) + "/syscall");
                std::string call;
                std::getline(file, call);
                who += " " + actor->label + " (" + call.substr(0, call.find(' ')) + ")";
            }
            fail("deadlock", "not at rest within 10 s:" + who);
            return false;
        }
        controller_->pump(1ms);
    }
}

void Schedule::noteDeath(Actor& actor) {
    if (!actor.alive) return;
    actor.alive = false;
    const int index = static_cast<int>(&actor - actors_.front().get());
    (void)index;
    for (std::size_t i = 0; i < actors_.size(); ++i) {
        if (actors_[i].get() != &actor) continue;
        if (holder_ == static_cast<int>(i)) {
            holder_ = -1;
            deadHolderIn_ = lifetime_;
        }
    }
    actor.initialiser = false;
    if (actor.killed || actor.exitAsked) return;
    std::string how = "it ended by itself";
    if (actor.process) {
        const auto status = actor.process->waitForExit(1s);
        if (status && WIFEXITED(*status)) how = "it ended with exit status " + std::to_string(WEXITSTATUS(*status));
        if (status && WIFSIGNALED(*status)) how = "it was ended by signal " + std::to_string(WTERMSIG(*status));
        const auto errors = actor.process->errorLines();
        if (!errors.empty()) how += ": " + errors.front();
    }
    fail(how.find("signal") != std::string::npos ? "crash" : "lifetime", actor.label + ": " + how);
}

// Whether the actor, at rest, would make progress if let go: the model's guards, read from the
// real objects (a gate or the token taken by another process, a flag that holds a waiter back),
// and the monitor mutex's live holder as the schedule has seen it taken.
bool Schedule::enabled(const Actor& actor) const {
    if (!actor.alive || actor.spinning) return false;
    if (actor.driver != nullptr && (actor.driver->at == "ready")) return actor.next < actor.commands.size();
    if (actor.steps == nullptr || actor.steps->at.empty()) return false;
    const std::string& at = actor.steps->at;
    const MonitorBlock f = fields();
    if (at == step::loadGate) return !Sight::locked(sight_.blockLocks, os::gateByte);
    if (at == step::mutexGate || at == step::joinGate) return !Sight::locked(sight_.mutexLocks, os::gateByte);
    if (at == step::carTake) return holder_ < 0;
    if (at == step::inPoll) return f.fuld == 0 || f.stopRequested != 0;
    if (at == step::outPoll) return f.tomt == 0 || f.stopRequested != 0;
    // A later load's claim of the token fails while another holds it, and it looks again.
    if (at == step::awaitClaim)
        return f.initialising == 0 || !Sight::locked(sight_.blockLocks, os::initialiserTokenByte);
    return true;
}

std::vector<Option> Schedule::options() {
    std::vector<Option> found;
    for (const auto& actor : actors_) {
        if (enabled(*actor)) found.push_back({Kind::go, actor->label});
    }
    if (killsUsed_ < config_.kills) {
        for (const auto& actor : actors_) {
            if (actor->alive && actor->owner == nullptr) found.push_back({Kind::kill, actor->label});
        }
    }
    return found;
}

Actor& Schedule::actor(const std::string& label) {
    for (const auto& actor : actors_) {
        if (actor->label == label) return *actor;
    }
    throw std::logic_error("no process " + label);
}

void Schedule::apply(const Option& option) {
    Actor& actor = this->actor(option.actor);
    const int index = static_cast<int>(
        std::find_if(actors_.begin(), actors_.end(), [&](const auto& a) { return a.get() == &actor; }) -
        actors_.begin());
    if (option.kind == Kind::kill) {
        ++killsUsed_;
        const std::string site = actor.steps != nullptr && !actor.steps->at.empty()     ? actor.steps->at
                                 : actor.driver != nullptr && !actor.driver->at.empty() ? actor.driver->at
                                                                                        : "running";
        killSites.insert(site);
        trace.push_back("kill " + actor.label + " at " + site);
        actor.killed = true;
        kill(actor.pid, SIGKILL);
        // Reaped without waiting for its pipes to end: a forked copy of it still holds them.
        for (int tries = 0; actor.process && tries < 5000 && !actor.process->waitForExit(0s); ++tries) usleep(200);
        for (int tries = 0; tries < 5000 && std::ifstream("/proc/" + std::to_string(actor.pid) + "/stat").good();
             ++tries) {
            std::ifstream stat("/proc/" + std::to_string(actor.pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const std::size_t close = text.rfind(')');
            if (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0) break;
            usleep(200);
        }
        noteDeath(actor);
        for (const auto& other : actors_) other->spinning = false;
        return;
    }
    if (actor.driver != nullptr && actor.driver->at == "ready") {
        const std::string command = actor.commands[actor.next++];
        trace.push_back(actor.label + ": " + command);
        if (command == "in" || command == "out") actor.role = command;
        if (command == "fork") {
            ++pendingCopies_;
            actor.forking = true;
        }
        if (command == "exit") actor.exitAsked = true;
        if (command == "thread-in") ++pendingThreads_;
        actor.driver->at.clear();
        actor.process->send(command + "\n");
        for (const auto& other : actors_) other->spinning = false;
        return;
    }
    const std::string at = actor.steps->at;
    stepsReached.insert(at);
    trace.push_back(actor.label + " " + at + "    (" + state() + ")");
    // The schedule's own view, kept as the step is taken: who holds the monitor mutex (and who
    // last took it), whose start key was had, the count it should read.
    // (The trylock of mutexForget is granted where no live process holds the mutex.)
    if (at == step::carTake || (at == step::mutexForget && holder_ < 0)) {
        holder_ = index;
        if (at == step::carTake) inside_ = index;
    }
    if (at == step::carRelease || at == step::mutexForgotten) {
        if (holder_ == index) holder_ = -1;
        if (at == step::carRelease && inside_ == index) inside_ = -1;
    }
    if (at == step::inCount) ++net_;
    if (at == step::outCount) --net_;
    if (at == step::initKey) started_[lifetime_] = true;
    if (at == step::initUntoken) actor.initialiser = false;
    if (at == step::copySlot) {
        actor.copying = false;
        actor.counted = true;
    }
    if (at == step::loadUngate) actor.counted = true;  // its byte is claimed right after (joinActivity)
    if (at == step::unload) actor.counted = false;
    if (at == step::initKey) actor.process->send("x\n");
    const MonitorBlock before = fields();
    const bool waitingStep =
        at == step::inPoll || at == step::outPoll || at == step::awaitLook || at == step::awaitClaim;
    controller_->go(*actor.steps);
    quiesce();
    if (waitingStep && actor.alive && actor.steps != nullptr && actor.steps->at == at && fields() == before) {
        actor.spinning = true;  // the same look again, the car park unchanged: it waits
        return;
    }
    for (const auto& other : actors_) {
        if (other.get() != &actor) other->spinning = false;
    }
}

// The model's properties, on the real block.
void Schedule::check(const std::string& after) {
    sight_.open();
    if (sight_.header() == nullptr) return;
    const std::uint64_t lifetime = lifetimeOf(*sight_.header());
    if (lifetime != lifetime_) {
        lifetime_ = lifetime;
        net_ = 0;
        inside_ = -1;
    }
    const MonitorBlock f = fields();
    const bool started = f.initialising == 0 && lifetime != 0 && Sight::locked(sight_.blockLocks, os::usersByte);
    if (started) {
        if (f.biler < 0 || f.biler > f.pladser) fail("range", "the count left 0.." + std::to_string(f.pladser));
        if ((f.fuld != 0 && f.biler != f.pladser) || (f.tomt != 0 && f.biler != 0)) {
            fail("strand", "a flag holds waiters back beside a free space or a car");
        }
        if (inside_ < 0 && (f.fuld != (f.biler == f.pladser ? 1 : 0) || f.tomt != (f.biler == 0 ? 1 : 0))) {
            fail("flags", "with nobody inside, the flags disagree with the count");
        }
        if (f.biler != net_) fail("count", "the count is not entries less exits (" + std::to_string(net_) + ")");
    }
    // An actor that has come to the start's first step initialises: one at a time, and none once
    // the start key was had.
    for (const auto& actor : actors_) {
        if (!actor->alive || actor->steps == nullptr || actor->steps->at != step::initName || actor->initialiser)
            continue;
        for (const auto& other : actors_) {
            if (other->alive && other->initialiser && other->initialiserOf == lifetime) {
                fail("initialiser", actor->label + " initialises the car park beside " + other->label);
            }
        }
        if (started_[lifetime]) fail("initialiser", actor->label + " initialises a car park that has started");
        actor->initialiser = true;
        actor->initialiserOf = lifetime;
    }
    // An orderly exit gives the car park up only where no thread of the process is inside a car
    // operation: the library would be taken away from under it.
    for (const auto& actor : actors_) {
        if (!actor->alive || actor->owner == nullptr || actor->owner->steps == nullptr) continue;
        if (actor->owner->steps->at == step::unload && actor->steps != nullptr && !actor->steps->at.empty()) {
            fail("underWay", actor->owner->label + " gives the car park up while its thread " + actor->label +
                                 " is inside a car operation, at " + actor->steps->at);
        }
    }
    // A repair, only after a holder of this car park died holding the mutex.
    for (const auto& actor : actors_) {
        if (actor->alive && actor->steps != nullptr && actor->steps->at == step::repairClamp &&
            deadHolderIn_ != lifetime) {
            fail("news", actor->label + " mends the car park, but no holder of its car park died holding the mutex");
        }
    }
    // Nothing of a dead process stays, and every live one counts for itself: the car processes'
    // bytes are the live ones' (once a copy has left its fork handler).
    bool copying = false;
    int live = 0;
    for (const auto& actor : actors_) {
        copying = copying || (actor->alive && actor->copying);
        live += actor->alive && actor->counted ? 1 : 0;
    }
    std::vector<os::LockedRange> held;
    if (!copying && os::lockedRanges(sight_.blockLocks, os::firstSlotByte, os::endOfPresenceBytes - 1, held) &&
        static_cast<int>(held.size()) != live) {
        fail("gone", std::to_string(held.size()) + " car processes are counted, " + std::to_string(live) + " live");
    }
    // A car park's monitor mutex is made (robust, process-shared) by the time any car takes it:
    // its object names this car park only once it is.
    os::MutexObject mutex{};
    if (started && pread(sight_.mutexLocks.fd, &mutex, sizeof mutex, 0) == static_cast<ssize_t>(sizeof mutex) &&
        mutex.lifetime == lifetime && (mutex.mutex.__data.__kind & madeMutexKind) != madeMutexKind) {
        fail("made", "the object of this car park's monitor mutex holds a mutex that was never made");
    }
    if (failure && failure->what.find(" after ") == std::string::npos)
        failure->what += " after " + after + " (" + state() + ")";
}

// No process can go on: those that wait must wait for what may never come, not for what is there.
void Schedule::deadEnd() {
    const MonitorBlock f = fields();
    for (const auto& actor : actors_) {
        if (!actor->alive || actor->steps == nullptr || actor->steps->at.empty()) continue;
        const std::string& at = actor->steps->at;
        if (at == step::inPoll || at == step::outPoll) {
            const bool room = at == step::inPoll ? f.biler < f.pladser : f.biler > 0;
            if (room)
                fail("waiterMoves", actor->label + " waits for ever beside " +
                                        (actor->role == "in" ? "a free space" : "a car") + " (" + state() + ")");
        } else if (at == step::awaitLook || at == step::awaitClaim) {
            fail("startGoesOn", actor->label + " waits for ever for a start that nobody can give (" + state() + ")");
        } else if (at == step::loadGate || at == step::mutexGate || at == step::joinGate || at == step::carTake) {
            fail("deadlock", actor->label + " waits for ever at " + at);
        }
    }
}

void Schedule::run(const Chooser& choose) {
    removeObjects();
    controller_ = std::make_unique<StepController>();
    for (std::size_t i = 0; i < config_.scripts.size(); ++i) {
        auto actor = std::make_unique<Actor>();
        actor->label = std::to_string(i);
        actor->commands = config_.scripts[i];
        test::StartOptions options;
        options.arguments = {config_.library};
        options.groupOutlivesIt = true;  // a forked copy is still in it while its fork handler runs
        options.environment = {"DRUX_STEPS_SOCKET=" + controller_->socketPath(),
                               "DRUX_STEPS_CAPACITY=" + std::to_string(config_.capacity), "LC_ALL=C"};
        actor->process = std::make_unique<test::Process>(config_.driver, options);
        actor->pid = actor->process->pid();
        actors_.push_back(std::move(actor));
    }
    std::string lastActor;
    for (std::size_t i = 0;; ++i) {
        if (!quiesce()) break;
        check(i == 0 ? "the start" : trace.empty() ? "?" : trace.back());
        if (failure) break;
        Point point;
        point.options = options();
        point.lastActor = lastActor;
        const bool anyGo =
            std::any_of(point.options.begin(), point.options.end(), [](const Option& o) { return o.kind == Kind::go; });
        if (!anyGo) {
            deadEnd();
            if (failure) break;
        }
        const std::size_t chosen = choose(point, i);
        if (chosen > point.options.size()) {
            diverged = true;
            break;
        }
        point.chosen = chosen;
        points.push_back(point);
        if (chosen == point.options.size()) break;
        const Option option = point.options[chosen];
        if (option.kind == Kind::go) lastActor = option.actor;
        apply(option);
        if (failure) break;
    }
    end();
}

void Schedule::end() {
    if (ended_) return;
    ended_ = true;
    for (const auto& actor : actors_) {
        if (actor->alive) kill(actor->pid, SIGKILL);
    }
    for (const auto& actor : actors_) {
        if (actor->process) actor->process->waitForExit(5s);
    }
    // Copies, orphaned to the explorer (a subreaper), are reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    sight_.close();
}

// --- the search -----------------------------------------------------------------------------

struct Totals {
    long schedules = 0;
    long decisions = 0;
    std::set<std::string> steps, killSites;
};

std::string describeFailure(const Config& config, const Schedule& schedule) {
    std::ostringstream text;
    text << "FAIL " << schedule.failure->property << ": " << schedule.failure->what << "\n";
    text << "schedule: " << schedule.decisions() << "\n";
    text << "replay: step_explorer --library " << config.library << " --driver " << config.driver << " --cars \"";
    for (std::size_t i = 0; i < config.scripts.size(); ++i) {
        text << (i > 0 ? "," : "");
        for (std::size_t j = 0; j < config.scripts[i].size(); ++j) text << (j > 0 ? " " : "") << config.scripts[i][j];
    }
    text << "\" --capacity " << config.capacity << " --replay " << schedule.decisions() << "\n";
    text << "steps:\n";
    for (const std::string& line : schedule.trace) text << "  " << line << "\n";
    return text.str();
}

std::vector<Option> parseSchedule(const std::string& text) {
    std::vector<Option> options;
    std::istringstream words(text);
    for (std::string word; std::getline(words, word, '.');) {
        if (word.empty()) continue;
        Option option{Kind::go, word};
        if (word[0] == 'k') option = {Kind::kill, word.substr(1)};
        options.push_back(option);
    }
    return options;
}

int preemptionsOf(const std::vector<Point>& points, std::size_t upTo) {
    int count = 0;
    for (std::size_t i = 0; i < upTo && i < points.size(); ++i) {
        const auto& p = points[i];
        if (p.chosen >= p.options.size()) continue;
        const Option& o = p.options[p.chosen];
        if (o.kind != Kind::go || p.lastActor.empty() || o.actor == p.lastActor) continue;
        const bool lastCould = std::any_of(p.options.begin(), p.options.end(), [&](const Option& other) {
            return other.kind == Kind::go && other.actor == p.lastActor;
        });
        count += lastCould ? 1 : 0;
    }
    return count;
}

int killsOf(const std::vector<Point>& points, std::size_t upTo) {
    int count = 0;
    for (std::size_t i = 0; i < upTo && i < points.size(); ++i) {
        const auto& p = points[i];
        if (p.chosen < p.options.size() && p.options[p.chosen].kind == Kind::kill) ++count;
    }
    return count;
}

bool isPreemption(const Point& point, const Option& option) {
    if (option.kind != Kind::go || point.lastActor.empty() || option.actor == point.lastActor) return false;
    return std::any_of(point.options.begin(), point.options.end(),
                       [&](const Option& o) { return o.kind == Kind::go && o.actor == point.lastActor; });
}

// A prefix of choices, then the default.
Chooser following(const std::vector<Option>& prefix) {
    return [prefix](const Point& point, std::size_t i) {
        if (i >= prefix.size()) return defaultChoice(point);
        const auto found = std::find(point.options.begin(), point.options.end(), prefix[i]);
        return found == point.options.end() ? point.options.size() + 1
                                            : static_cast<std::size_t>(found - point.options.begin());
    };
}

class Search {
public:
    explicit Search(const Config& config) : config_(config) {}

    // Runs one schedule; false once a property is broken (or a replay diverged).
    bool runOne(const Chooser& choose, std::vector<Point>& points) {
        Schedule schedule(config_);
        schedule.run(choose);
        ++totals.schedules;
        totals.decisions += static_cast<long>(schedule.points.size());
        totals.steps.insert(schedule.stepsReached.begin(), schedule.stepsReached.end());
        totals.killSites.insert(schedule.killSites.begin(), schedule.killSites.end());
        points = schedule.points;
        if (schedule.diverged) {
            report = "a schedule that should replay did not: the same choices met other options (" +
                     schedule.decisions() + ")\n";
            diverged = true;
            return false;
        }
        if (schedule.failure) {
            failed = schedule.failure->property;
            report = describeFailure(config_, schedule);
            if (config_.expect.empty() || config_.expect != failed || config_.replay) report += schedule.transcripts();
            return false;
        }
        if (config_.replay) {
            std::ostringstream text;
            text << "schedule: " << schedule.decisions() << "\nsteps:\n";
            for (const std::string& line : schedule.trace) text << "  " << line << "\n";
            report = text.str();
        }
        return true;
    }

    // Depth-first, every schedule within the bounds (or the first config.schedules of them).
    void depthFirst() {
        struct Level {
            Point point;
            std::set<std::size_t> tried;
        };
        std::vector<Point> points;
        if (!runOne(following({}), points)) return;
        std::vector<Level> levels;
        for (const Point& p : points) levels.push_back({p, {p.chosen}});
        for (;;) {
            if (config_.schedules >= 0 && totals.schedules >= config_.schedules) return;
            bool next = false;
            for (std::size_t i = levels.size(); i-- > 0 && !next;) {
                std::vector<Point> done;
                for (const Level& level : levels) done.push_back(level.point);
                const int preemptions = preemptionsOf(done, i);
                const int kills = killsOf(done, i);
                const Point& here = levels[i].point;
                for (std::size_t j = 0; j < here.options.size() && !next; ++j) {
                    if (levels[i].tried.contains(j)) continue;
                    const Option& o = here.options[j];
                    if (preemptions + (isPreemption(here, o) ? 1 : 0) > config_.preemptions) continue;
                    if (kills + (o.kind == Kind::kill ? 1 : 0) > config_.kills) continue;
                    levels[i].tried.insert(j);
                    std::vector<Option> prefix;
                    for (std::size_t k = 0; k < i; ++k)
                        prefix.push_back(levels[k].point.options[levels[k].point.chosen]);
                    prefix.push_back(o);
                    std::vector<Point> run;
                    if (!runOne(following(prefix), run)) return;
                    levels.resize(i + 1);
                    levels[i].point.chosen = j;
                    for (std::size_t k = i + 1; k < run.size(); ++k) levels.push_back({run[k], {run[k].chosen}});
                    next = true;
                }
            }
            if (!next) return;
        }
    }

    // PCT: each car process a random priority; the highest that can go on goes; at a few random
    // points the one going has its priority lowered below all; kills at random points.
    void random() {
        const long count = config_.schedules >= 0 ? config_.schedules : 200;
        const long depth = 3;  // priority changes + 1
        for (long s = 0; s < count; ++s) {
            std::mt19937 rng(config_.seed + static_cast<unsigned>(s));
            std::map<std::string, int> priority;
            int lowest = 0;
            std::set<std::size_t> changes, killAt;
            std::uniform_int_distribution<std::size_t> at(1, 120);
            for (long c = 1; c < depth; ++c) changes.insert(at(rng));
            for (int k = 0; k < config_.kills; ++k) killAt.insert(at(rng));
            std::vector<Point> points;
            const bool ok = runOne(
                [&](const Point& point, std::size_t i) -> std::size_t {
                    for (const Option& o : point.options) {
                        if (!priority.contains(o.actor)) priority[o.actor] = 1000 + static_cast<int>(rng() % 1000);
                    }
                    if (killAt.contains(i)) {
                        std::vector<std::size_t> kills;
                        for (std::size_t j = 0; j < point.options.size(); ++j) {
                            if (point.options[j].kind == Kind::kill) kills.push_back(j);
                        }
                        if (!kills.empty()) return kills[rng() % kills.size()];
                    }
                    std::size_t best = point.options.size();
                    for (std::size_t j = 0; j < point.options.size(); ++j) {
                        if (point.options[j].kind != Kind::go) continue;
                        if (best == point.options.size() ||
                            priority[point.options[j].actor] > priority[point.options[best].actor]) {
                            best = j;
                        }
                    }
                    if (best < point.options.size() && changes.contains(i))
                        priority[point.options[best].actor] = --lowest;
                    return best;
                },
                points);
            if (!ok) return;
        }
    }

    void replay(const std::string& text) {
        std::vector<Point> points;
        runOne(following(parseSchedule(text)), points);
    }

    Totals totals;
    std::string failed;  // the property a schedule broke
    std::string report;
    bool diverged = false;

private:
    const Config& config_;
};

int usage(const std::string& why) {
    std::cerr << "step_explorer: " << why
              << "\nusage: step_explorer --library LIB --driver DRIVER --cars SCRIPTS [--capacity N] [--kills K]"
                 " [--preemptions P] [--search dfs|pct] [--schedules N] [--seed S] [--replay STRING]"
                 " [--expect PROPERTY]\n";
    return 2;
}

}  // namespace
}  // namespace drux::steps

int main(int argc, char** argv) {
    using namespace drux::steps;
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage("option " + option + " wants a value");
        const std::string value = argv[++i];
        try {
            if (option == "--library") {
                config.library = value;
            } else if (option == "--driver") {
                config.driver = value;
            } else if (option == "--cars") {
                std::istringstream cars(value);
                for (std::string car; std::getline(cars, car, ',');) {
                    std::istringstream words(car);
                    std::vector<std::string> commands;
                    for (std::string word; words >> word;) commands.push_back(word);
                    config.scripts.push_back(commands);
                }
            } else if (option == "--capacity") {
                config.capacity = std::stoi(value);
            } else if (option == "--kills") {
                config.kills = std::stoi(value);
            } else if (option == "--preemptions") {
                config.preemptions = std::stoi(value);
            } else if (option == "--search") {
                config.search = value;
            } else if (option == "--schedules") {
                config.schedules = std::stol(value);
            } else if (option == "--seed") {
                config.seed = static_cast<unsigned>(std::stoul(value));
            } else if (option == "--replay") {
                config.replay = value;
            } else if (option == "--expect") {
                config.expect = value;
            } else {
                return usage("unknown option " + option);
            }
        } catch (const std::exception&) {
            return usage("option " + option + " wants a number");
        }
    }
    if (config.library.empty() || config.driver.empty() || config.scripts.empty()) {
        return usage("--library, --driver and --cars are needed");
    }
    if (config.search != "dfs" && config.search != "pct") return usage("--search is dfs or pct");
    // Forked copies whose car process is killed become the explorer's, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto started = Clock::now();
    Search search(config);
    if (config.replay) {
        search.replay(*config.replay);
    } else if (config.search == "dfs") {
        search.depthFirst();
    } else {
        search.random();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << search.report;
    std::cout << "explored " << search.totals.schedules << " schedules (" << search.totals.decisions
              << " decisions) in " << seconds << " s; steps reached " << search.totals.steps.size() << ", kill sites "
              << search.totals.killSites.size() << ":";
    for (const std::string& site : search.totals.killSites) std::cout << " " << site;
    std::cout << "\nsteps never reached:";
    for (const char* name : allSteps) {
        if (!search.totals.steps.contains(name)) std::cout << " " << name;
    }
    std::cout << "\n";
    if (search.diverged) return 2;
    if (!config.expect.empty()) {
        if (search.failed == config.expect) {
            std::cout << "as expected, a schedule breaks " << config.expect << "\n";
            return 0;
        }
        std::cout << "FAIL: no schedule broke " << config.expect
                  << (search.failed.empty() ? "" : " (one broke " + search.failed + ")") << "\n";
        return 1;
    }
    return search.failed.empty() ? 0 : 1;
}
