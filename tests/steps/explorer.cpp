// Drives real car processes (step_driver over a steps build of the library) through schedules of
// the protocol's named steps (protocol_steps.h), with kills at chosen steps, and checks the
// protocol's properties on the real car park after every step: the properties of its model
// (monitor/model/protocol.pml), asserted on the block itself. The Linux build's processes, or,
// with --sight, the Windows build's under Wine (explorer_platform.h says what differs).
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
//   --sight SIGHT       the Windows build: DRIVER is its step_driver.exe, LIB a steps build of its
//                       DLL, SIGHT its step_sight.exe, all run with wine in the Wine session that
//                       the environment names (WINEPREFIX)
// Exit status: 0 as expected, 1 when a schedule broke a property (or --expect found none), 2
// for wrong usage or a schedule that cannot be replayed.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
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

#include "explorer_platform.h"
#include "monitor_block.h"
#include "protocol_steps.h"

namespace drux::steps {
namespace {

using namespace std::chrono_literals;

struct Config {
    std::string library, driver, sight;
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
    Schedule(const Config& config, Platform& platform) : config_(config), platform_(platform) {}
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
    const MonitorBlock& fields() const { return seen_.fields; }
    std::string state() const;

    const Config& config_;
    Platform& platform_;
    std::unique_ptr<StepController> controller_;
    Actors actors_;
    Seen seen_;          // the car park as it was at the last rest
    bool moved_ = true;  // something went on since: the next rest looks again
    int inside_ = -1;    // the last taker of the monitor mutex that has not released it (dead or not)
    int holder_ = -1;    // a live holder of the monitor mutex
    std::uint64_t lifetime_ = 0;
    int net_ = 0;                                // entries less exits in this lifetime
    std::map<std::uint64_t, bool> started_;      // lifetimes whose start key was had
    std::optional<std::uint64_t> deadHolderIn_;  // the lifetime of the last holder that died holding it
    int pendingCopies_ = 0;
    int pendingThreads_ = 0;
    int killsUsed_ = 0;
    bool ended_ = false;
};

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
        // Connections that came: the car processes' own, their threads', and a forked copy's. A
        // driver is known by its process id, or by the name it was started with where its
        // system chose the id (Windows); a library thread by its process and thread. Of two
        // connections of one thread, the later is the one it uses (a library loaded again makes
        // its own).
        for (const auto& channel : controller_->channels()) {
            if (channel->pid == 0) continue;
            bool known = false;
            for (const auto& actor : actors_) {
                if (channel->driver) {
                    if (actor->owner != nullptr) continue;
                    if (channel->actor.empty() ? actor->pid != channel->pid : actor->label != channel->actor) continue;
                    actor->driver = channel.get();
                    actor->systemPid = channel->pid;
                    actor->mainThread = channel->mainThread;
                    known = true;
                } else if (actor->systemPid == channel->pid &&
                           channel->tid == (actor->owner != nullptr ? actor->tid : actor->mainThread)) {
                    actor->steps = channel.get();
                    known = true;
                }
            }
            if (!known && !channel->driver) {
                // A thread that a car process started, at its first step.
                for (const auto& owner : actors_) {
                    if (owner->owner != nullptr || owner->systemPid != channel->pid || owner->mainThread == 0 ||
                        owner->mainThread == channel->tid) {
                        continue;
                    }
                    auto thread = std::make_unique<Actor>();
                    thread->label = owner->label + "t";
                    thread->pid = owner->pid;
                    thread->systemPid = owner->systemPid;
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
                        copy->pid = copy->systemPid = copy->mainThread = channel->pid;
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
            if (actor->owner != nullptr) {
                // A thread ends with its operation, or with its process; on Windows an orderly
                // exit ends it first, wherever it is.
                const bool ended = !actor->owner->alive ||
                                   ((actor->at().empty() || actor->owner->exitAsked) && platform_.ended(*actor));
                if (ended) {
                    actor->killed = true;  // its end is its operation's, or its process's: no complaint
                    noteDeath(*actor);
                }
                continue;
            }
            if (actor->process ? !actor->process->running() : platform_.ended(*actor)) noteDeath(*actor);
        }
        bool rest = pendingCopies_ == 0 && pendingThreads_ == 0;
        for (const auto& actor : actors_) rest = rest && atRest(*actor);
        if (rest) {
            if (moved_) seen_ = platform_.look(actors_);
            moved_ = false;
            return true;
        }
        if (Clock::now() - started > 200ms) {
            for (const auto& actor : actors_) {
                if (atRest(*actor)) continue;
                const std::string where = platform_.heldInKernel(*actor);
                if (!where.empty()) {
                    fail("deadlock",
                         actor->label + " is held in the kernel (" + where + ") where the protocol lets it go on");
                    return false;
                }
            }
        }
        if (Clock::now() - started > 10s) {
            std::string who;
            for (const auto& actor : actors_) {
                if (!atRest(*actor)) who += " " + actor->label + " (" + platform_.doing(*actor) + ")";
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
    const MonitorBlock& f = fields();
    // (An abandoned gate is free: its holder died, and the next wait takes it.)
    if (at == step::loadGate) return !seen_.loadGateHeld;
    if (at == step::mutexGate || at == step::joinGate) return !seen_.mutexGateHeld;
    if (at == step::carTake) return holder_ < 0;
    if (at == step::inPoll) return f.fuld == 0 || f.stopRequested != 0;
    if (at == step::outPoll) return f.tomt == 0 || f.stopRequested != 0;
    // A later load's claim of the token fails while another holds it, and it looks again.
    if (at == step::awaitClaim) return f.initialising == 0 || !seen_.tokenHeld;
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
        platform_.kill(actor);
        moved_ = true;
        noteDeath(actor);
        for (const auto& other : actors_) other->stopSpinning();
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
        if (command == "unload" || command == "load") platform_.libraryChanges(actor);
        actor.driver->at.clear();
        moved_ = true;
        actor.process->send(command + "\n");
        for (const auto& other : actors_) other->stopSpinning();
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
    moved_ = true;
    controller_->go(*actor.steps);
    quiesce();
    // Back at a look it has taken since anything changed, the car park unchanged: it waits. (A
    // wait may go round more than one step: a later load's look, and its claim of a token that
    // it cannot have.)
    if (waitingStep && actor.alive && actor.steps != nullptr && fields() == before) {
        actor.waitedAt.insert(at);
        if (actor.waitedAt.contains(actor.steps->at)) {
            actor.spinning = true;
            return;
        }
    } else {
        actor.waitedAt.clear();
    }
    for (const auto& other : actors_) {
        if (other.get() != &actor) other->stopSpinning();
    }
}

// The model's properties, on the real block.
void Schedule::check(const std::string& after) {
    if (!seen_.block) return;
    const std::uint64_t lifetime = seen_.lifetime;
    if (lifetime != lifetime_) {
        lifetime_ = lifetime;
        net_ = 0;
        inside_ = -1;
    }
    const MonitorBlock& f = fields();
    const bool started = f.initialising == 0 && lifetime != 0 && seen_.used;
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
    // operation: the library would be taken away from under it. (On Windows an orderly exit ends
    // every other thread before the library hears of it, so no thread of the process is left
    // inside one by then: the property holds there whatever the library does.)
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
    // The platform's own objects: the lock bytes of the live processes and the mutex made
    // (Linux), the owner record (Windows).
    platform_.checkObjects(seen_, started, actors_,
                           [this](const std::string& property, const std::string& what) { fail(property, what); });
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
    platform_.clear();
    controller_ = std::make_unique<StepController>(platform_.transport());
    for (std::size_t i = 0; i < config_.scripts.size(); ++i) {
        auto actor = std::make_unique<Actor>();
        actor->label = std::to_string(i);
        actor->commands = config_.scripts[i];
        platform_.start(*actor, config_.library, config_.capacity, controller_->environment());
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
        if (actor->alive && actor->owner == nullptr) platform_.kill(*actor);
    }
    for (const auto& actor : actors_) {
        if (actor->process) actor->process->waitForExit(5s);
    }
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
    text << "replay: step_explorer --library " << config.library << " --driver " << config.driver
         << (config.sight.empty() ? "" : " --sight " + config.sight) << " --cars \"";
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
    Search(const Config& config, Platform& platform) : config_(config), platform_(platform) {}

    // Runs one schedule; false once a property is broken (or a replay diverged).
    bool runOne(const Chooser& choose, std::vector<Point>& points) {
        Schedule schedule(config_, platform_);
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
    Platform& platform_;
};

int usage(const std::string& why) {
    std::cerr << "step_explorer: " << why
              << "\nusage: step_explorer --library LIB --driver DRIVER --cars SCRIPTS [--capacity N] [--kills K]"
                 " [--preemptions P] [--search dfs|pct] [--schedules N] [--seed S] [--replay STRING]"
                 " [--expect PROPERTY] [--sight SIGHT]\n";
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
            } else if (option == "--sight") {
                config.sight = value;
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
    const std::unique_ptr<Platform> platform =
        config.sight.empty() ? linuxPlatform(config.driver) : winePlatform(config.driver, config.sight);
    for (const auto& script : config.scripts) {
        if (!platform->copies() && std::find(script.begin(), script.end(), "fork") != script.end())
            return usage("a Windows process makes no copies of itself: no fork");
    }
    Search search(config, *platform);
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
