// The explorer's platform for the Windows build under Wine (explorer_platform.h). The car
// processes are the Windows step_driver.exe, each started as `wine step_driver.exe DLL` in the
// Wine session that the environment names (WINEPREFIX, with its persistent wineserver): each is
// one Linux process, the explorer's child, and one Windows process, whose id the driver says
// over its connection. The car park is the DLL's shared section and the Wine session's kernel
// mutexes, which no Linux program sees: the sight (step_sight.exe, one for the whole
// exploration, in the same session) reads them for the explorer, and kills as Windows kills.
//
// What the sight cannot tell: where the kernel holds a Windows thread. A thread of Wine that
// waits for a mutex, for its step's answer or for its standard input waits alike, in a read of
// Wine's own, so a process that no controller stops is known to be held only when it does not
// come to rest within the explorer's deadline.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "explorer_platform.h"

namespace drux::steps {
namespace {

using namespace std::chrono_literals;

// A Linux path as the Windows processes name it: Wine's drive Z: is the root of the file system.
std::string windowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

class WinePlatform : public Platform {
public:
    WinePlatform(std::string driver, const std::string& sight) : driver_(std::move(driver)) {
        test::StartOptions options;
        options.prefix = {"wine"};
        options.environment = {"LC_ALL=C"};
        sight_ = std::make_unique<test::Process>(sight, options);
    }

    Transport transport() const override { return Transport::loopbackTcp; }
    bool copies() const override { return false; }  // Windows makes no copies of a process

    void start(Actor& actor, const std::string& library, int capacity, const std::string& controller) override {
        test::StartOptions options;
        options.prefix = {"wine"};
        options.arguments = {windowsPath(library)};
        options.environment = {controller, "DRUX_STEPS_CAPACITY=" + std::to_string(capacity),
                               "DRUX_STEPS_ACTOR=" + actor.label, "LC_ALL=C"};
        actor.process = std::make_unique<test::Process>(driver_, options);
        actor.pid = actor.process->pid();
    }

    // The last schedule's processes have all ended, in Wine's view too: a process that Wine
    // still counts would keep the section, and with it the last car park, into the next.
    void clear() override {
        const std::string request = withIds("ended", lastPids_);
        const bool any = !lastPids_.empty();
        lastPids_.clear();
        ask("forget");
        if (!any) return;
        const auto deadline = test::Clock::now() + 30s;
        while (ask(request).find(" 0") != std::string::npos) {
            if (test::Clock::now() > deadline) throw std::runtime_error("the last schedule's processes do not end");
            usleep(1000);
        }
    }

    Seen look(const Actors& actors) override {
        std::vector<pid_t> live;
        for (const auto& actor : actors) {
            if (actor->owner != nullptr || actor->systemPid == 0) continue;
            if (actor->alive) live.push_back(actor->systemPid);
            lastPid(actor->systemPid);
        }
        const std::string answer = ask(withIds("look", live));
        std::istringstream words(answer);
        std::string word;
        words >> word >> word;
        Seen seen;
        if (word == "none") return seen;
        std::map<std::string, std::string> value;
        for (std::istringstream rest(answer.substr(answer.find(' ') + 1)); rest >> word;) {
            const std::size_t equals = word.find('=');
            if (equals != std::string::npos) value[word.substr(0, equals)] = word.substr(equals + 1);
        }
        seen.block = true;
        seen.used = true;  // read out of a live process that has the section mapped
        seen.lifetime = std::stoull(value["lifetime"]);
        for (const BlockField& field : blockFields) seen.fields.*field.member = std::stoi(value[field.name]);
        seen.owner = value["owner"];
        // Held by a live thread; an abandoned mutex is free, for the next to take.
        seen.loadGateHeld = value["gate"] == "held";
        seen.tokenHeld = value["token"] == "held";
        return seen;
    }

    // TerminateProcess in the Wine session: the mutexes its threads hold are abandoned and its
    // handles closed by the time the sight answers. Then its Linux process is reaped.
    void kill(Actor& actor) override {
        if (actor.systemPid == 0 || ask(withIds("kill", {actor.systemPid})) == "not killed") {
            ::kill(actor.pid, SIGKILL);
        }
        if (actor.process) actor.process->waitForExit(30s);
    }

    // A thread's connection stays open past its end (its socket is its process's), so whether it
    // has ended is asked of Wine.
    bool ended(const Actor& actor) override {
        if (actor.owner == nullptr) return actor.process == nullptr || !actor.process->running();
        return ask(withIds("threads", {actor.tid})) == "threads 0";
    }

    std::string heldInKernel(const Actor&) override { return {}; }
    std::string doing(const Actor&) override { return "a Windows process"; }

    // The owner record that a load reads at its gate names its owner once it is published:
    // never part of a name, which would refuse every load of the car park's own user.
    void checkObjects(const Seen& seen, bool, const Actors& actors, const Fail& fail) override {
        for (const auto& actor : actors) {
            if (!actor->alive || actor->at() != "load.gate" || seen.loadGateHeld) continue;
            if (seen.owner == "other") {
                fail("owner", actor->label +
                                  " would read an owner record, published, that names another owner than "
                                  "the car park's own user");
            }
        }
    }

    // The DLL may come back at another address: the sight finds it anew.
    void libraryChanges(const Actor&) override { ask("forget"); }

private:
    static std::string withIds(std::string request, const std::vector<pid_t>& ids) {
        for (const pid_t id : ids) request.append(" ").append(std::to_string(id));
        return request;
    }

    std::string ask(const std::string& request) {
        sight_->send(request + "\n");
        const auto line = sight_->nextLine(60s);
        if (!line) throw std::runtime_error("the sight does not answer '" + request + "': " + sight_->transcript());
        // A Windows program's standard output ends its lines with "\r\n".
        return line->substr(0, line->find_last_not_of('\r') + 1);
    }

    void lastPid(pid_t pid) {
        for (const pid_t known : lastPids_) {
            if (known == pid) return;
        }
        lastPids_.push_back(pid);
    }

    std::string driver_;
    std::unique_ptr<test::Process> sight_;
    std::vector<pid_t> lastPids_;  // every Windows process of the schedule so far
};

}  // namespace

std::unique_ptr<Platform> winePlatform(const std::string& driver, const std::string& sight) {
    return std::make_unique<WinePlatform>(driver, sight);
}

}  // namespace drux::steps
