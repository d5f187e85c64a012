// The operator's board: it watches the car park from outside and must never change its life. It
// tells who is in the car park and what each process is doing, and what has happened.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "block_header.h"
#include "board.h"
#include "car_park_activity.h"
#include "car_park_fixture.h"
#include "drux_observer.h"
#include "shared_object.h"

namespace drux::test {
namespace {

struct OneShot {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
    bool onError = false;  // the line is on standard error, standard output stays empty
    friend std::ostream& operator<<(std::ostream& os, const OneShot& c) { return os << c.name; }
};

class BoardWithoutCarPark : public Board, public ::testing::WithParamInterface<OneShot> {};

TEST_P(BoardWithoutCarPark, SaysSoPlainly) {
    const OneShot& c = GetParam();
    Process& p = board(c.arguments);
    EXPECT_EQ(oneShot(p), c.status);
    const auto lines = c.onError ? p.errorLines() : p.lines();
    ASSERT_FALSE(lines.empty()) << describe(p);
    EXPECT_EQ(lines[0], c.firstLine);
    if (c.onError) {
        EXPECT_TRUE(p.lines().empty()) << describe(p);
        ASSERT_EQ(lines.size(), 2U) << describe(p);
        EXPECT_EQ(lines[1], "Try 'parkstatus --help' for more information.");
    }
    EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << "terminal codes in a plain answer";
}

INSTANTIATE_TEST_SUITE_P(
    NoCarPark, BoardWithoutCarPark,
    ::testing::Values(
        OneShot{"Once", {"--once"}, 1, noCarPark}, OneShot{"Json", {"--json"}, 1, "{\"carPark\":false}"},
        OneShot{"OnceJson", {"--once", "--json"}, 1, "{\"carPark\":false}"}, OneShot{"Stop", {"--stop"}, 1, noCarPark},
        OneShot{"Help", {"--help"}, 0, "Usage: parkstatus [--once [--json] | --json | --stop | --help | --version]"},
        OneShot{"ShortHelp", {"-h"}, 0, "Usage: parkstatus [--once [--json] | --json | --stop | --help | --version]"},
        OneShot{"Version", {"--version"}, 0, "parkstatus (DRUX car park) " + target().version},
        OneShot{"UnknownOption", {"--everything"}, 2, "parkstatus: unknown option '--everything'", true},
        OneShot{"StopWithOnce", {"--stop", "--once"}, 2, "parkstatus: --stop goes with no other option", true}),
    caseName);

TEST_F(Board, OutputThatCannotBeWrittenIsAnError) {
    Process& p = board({"--help"}, {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    EXPECT_EQ(oneShot(p), 2);
    ASSERT_FALSE(p.errorLines().empty()) << describe(p);
    EXPECT_EQ(p.errorLines()[0], "parkstatus: cannot write to standard output: " + platform().diskFullWords());
}

// However late the board hears of it, the first picture after its reader has gone ends it, with
// its own exit status.
TEST_F(Board, EndsAtItsNextPictureWhenItsReaderHasGone) {
    Process& p = board({}, {"sh", "-c", "{ \"$0\" \"$@\"; echo \"board: $?\" >&2; } | head -1"});
    expectLineSoon(p, noCarPark);          // head has its line, and goes
    Process& driver = startFirstDriver();  // the car park comes, and a car: pictures to draw
    command(driver, "in");
    const auto status = p.waitForExit(patience());
    ASSERT_TRUE(status) << "the board outlived its reader" << describe(p);
    EXPECT_EQ(p.errorLines(), std::vector<std::string>{"board: 2"}) << describe(p);
}

TEST_F(Board, FollowsTheCarsWithoutCountingAsALoadOrKeepingTheCarParkAlive) {
    Process& watching = board();  // into a pipe: a plain snapshot at every change
    expectLineSoon(watching, noCarPark);

    Process& first = start("monitor_driver");
    expectLineSoon(first, "");
    const std::string waiting = "Waiting for the car park's first start key (monitor_driver, pid ";
    const auto waitingLine =
        watching.waitForLine([&](const std::string& l) { return l.rfind(waiting, 0) == 0; }, patience());
    ASSERT_TRUE(waitingLine) << describe(watching);
    first.send("x\n");
    expectNext(first, attachLine(0));
    EXPECT_EQ(*waitingLine, waiting + std::to_string(boardPid(first)) + ").");
    expectLineSoon(watching, "Started: 0 of 1 car processes past their own start prompt.");
    command(first, "in");
    expectLineSoon(watching, "DRUX car park  [#.........]  biler 1 / pladser 10");
    expectLineSoon(watching, "Started: 1 of 1 car processes past their own start prompt.");
    expectLineSoon(watching, "cars in 1   out 0   waits: entries 0, exits 0");
    EXPECT_EQ(state(first)["attachCount"], 1) << "the board counted as a load";

    // The last car process ends while the board looks on: the car park goes with it...
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));
    expectLineSoon(watching, noCarPark);
    if (!platform().windows) {
        EXPECT_FALSE(observer::carParkInUse());
    }
    // ...and the next car process starts a fresh one: no Remark, load 0, no cars, and none of the
    // last car park's in the counts, whatever the board has kept of its memory.
    Process& next = startFirstDriver();
    const auto s = state(next);
    EXPECT_EQ(s.at("biler"), 0);
    EXPECT_EQ(s.at("attachCount"), 1);
    expectLineSoon(watching, "DRUX car park  [..........]  biler 0 / pladser 10");
    expectLineSoon(watching, "cars in 0   out 0   waits: entries 0, exits 0");
}

TEST_F(Board, StopMakesAWaitingCallReturn) {
    Process& driver = startFirstDriver();
    driver.send("out\n");
    expectNext(driver, "Start paa bil koerer ud");
    expectNext(driver, emptyExitWaits);

    Process& stop = board({"--stop"});
    EXPECT_EQ(oneShot(stop), 0);
    EXPECT_EQ(stop.lines(), std::vector<std::string>{"Stop requested: waiting cars give up within one poll interval."});
    expectAnswer(driver, "done out");
    const auto s = state(driver);
    EXPECT_EQ(s.at("stopRequested"), 1);
    EXPECT_EQ(s.at("biler"), 0);

    Process& once = board({"--once"});
    EXPECT_EQ(oneShot(once), 0);
    const auto lines = once.lines();
    ASSERT_GE(lines.size(), 3U) << describe(once);
    EXPECT_EQ(lines[0], "DRUX car park  [..........]  biler 0 / pladser 10");
    EXPECT_EQ(lines[1], "fuld 0   tomt 1   loads so far 1   stop requested: yes");
    EXPECT_EQ(lines[2].rfind("Stopped: ", 0), 0U) << lines[2];
}

// With no car park running, a car process that starts would make the monitor mutex under its
// first name: the board says what takes that name, as it says it of the block's.
TEST_F(Board, SaysWhatTakesTheMonitorMutexsNameWhileNoCarParkRuns) {
    const MutexNameBlock planted = blockMutexName("_ZKVMutexMonitor_DRUX_1");
    Process& once = board({"--once"});
    EXPECT_EQ(oneShot(once), 3);
    const auto lines = once.lines();
    ASSERT_FALSE(lines.empty()) << describe(once);
    const std::string taken =
        "The car park's name is taken: " +
        (platform().windows ? std::string("_ZKVMutexMonitor_DRUX_1 belongs to a program of this session, another "
                                          "kind of object than a mutex.")
                            : planted.path + " belongs to ");
    EXPECT_EQ(lines[0].substr(0, taken.size()), taken) << describe(once);
    if (!platform().windows) {
        EXPECT_EQ(lines[0].substr(lines[0].size() - 12), ", mode 0644.") << describe(once);
    }

    unblockMutexName(planted);
    Process& after = board({"--once"});
    EXPECT_EQ(oneShot(after), 1) << describe(after);
}

// Each state a car process can be in, as the board names it, with a process held in it.
class BoardStates;
struct Held {
    const char* name;
    std::function<Process&(BoardStates&)> hold;  // brings a process into the state; returns it
    const char* state;
    friend std::ostream& operator<<(std::ostream& os, const Held& c) { return os << c.name; }
};

class BoardStates : public Board, public ::testing::WithParamInterface<Held> {
public:
    // Public, for the rows. Each driver that can answer says its id as it starts, before a row
    // holds it in a call; one at a prompt cannot (under Wine its id is its own to say).
    using CarParkTest::start;
    Process& first() { return remembered(startFirstDriver()); }
    Process& later(int loadNumber) { return remembered(startLaterDriver(loadNumber)); }
    Process& unstarted() {
        Process& p = start("monitor_driver");
        expectLineSoon(p, "");
        atThePrompt_ = &p;
        return p;
    }
    Process& waitingBehind(Process& driver, const std::string& call, const std::string& line) {
        driver.send(call + "\n");
        expectLineSoon(driver, line);
        return driver;
    }
    void stall(Process& driver, const std::string& call, const std::vector<std::string>& fit, Process& observer,
               int cars) {
        stallInside(driver, call, fit, observer, cars);
    }
    using CarParkTest::command;

protected:
    Process& remembered(Process& driver) {
        ids_[&driver] = boardPid(driver);
        return driver;
    }
    std::optional<int> idOf(Process& p) {
        if (!platform().windows) return p.pid();
        const auto known = ids_.find(&p);
        return known != ids_.end() ? std::optional<int>(known->second) : std::nullopt;
    }
    // The car park's start key: the loads held at their prompts go on, and can say their ids.
    void answerThePrompt() {
        if (atThePrompt_ == nullptr) return;
        atThePrompt_->send("x\n");
        expectNext(*atThePrompt_, attachLine(0));
    }

private:
    std::map<Process*, int> ids_;
    Process* atThePrompt_ = nullptr;
};

// The ids that the board lists in that state.
std::vector<int> inState(const std::string& json, const std::string& state) {
    std::vector<int> ids;
    const std::string key = "{\"pid\":";
    for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const int id = std::stoi(json.substr(at + key.size()));
        if (stateOf(json, id) == state) ids.push_back(id);
    }
    return ids;
}

TEST_P(BoardStates, ShowEachProcessInItsState) {
    Process& held = GetParam().hold(*this);
    const std::string wanted = GetParam().state;
    // A process tells the board what it does just after it has said so on its console, or
    // (waiting for the start key) without saying anything: the board is asked until it agrees.
    // Where the held process could not say its id (at a prompt, under Wine), the one process in
    // that state is taken, and found to be the held one once it can say it.
    const std::optional<int> id = idOf(held);
    const auto shows = [&](const std::string& snapshot) {
        const std::vector<int> ids = inState(snapshot, wanted);
        return id ? std::count(ids.begin(), ids.end(), *id) == 1 : ids.size() == 1;
    };
    const auto deadline = Clock::now() + patience();
    std::string snapshot = json();
    while (!shows(snapshot) && Clock::now() < deadline) snapshot = json();
    ASSERT_TRUE(shows(snapshot)) << (id ? "pid " + std::to_string(*id) : "its pid unknown") << " not " << wanted << ": "
                                 << snapshot;
    if (!id) {
        answerThePrompt();
        EXPECT_EQ(inState(snapshot, wanted).front(), boardPid(held)) << snapshot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, BoardStates,
    ::testing::Values(Held{"FirstLoadAtTheStartPrompt",
                           [](BoardStates& fixture) -> Process& { return fixture.unstarted(); }, "startingCarPark"},
                      Held{"LaterLoadAwaitingTheStartKey",
                           [](BoardStates& fixture) -> Process& {
                               fixture.unstarted();
                               return fixture.start("monitor_driver");
                           },
                           "awaitingStartKey"},
                      Held{"LoadedBeforeItsFirstCar",
                           [](BoardStates& fixture) -> Process& {
                               fixture.first();
                               return fixture.later(1);
                           },
                           "atOwnPrompt"},
                      Held{"Driving",
                           [](BoardStates& fixture) -> Process& {
                               Process& p = fixture.first();
                               fixture.command(p, "in");
                               return p;
                           },
                           "driving"},
                      Held{"WaitingBecauseItIsFull",
                           [](BoardStates& fixture) -> Process& {
                               Process& p = fixture.first();
                               for (int i = 0; i < 10; ++i) fixture.command(p, "in");
                               return fixture.waitingBehind(p, "in", fullEntryWaits);
                           },
                           "waitingFull"},
                      Held{"WaitingBecauseItIsEmpty",
                           [](BoardStates& fixture) -> Process& {
                               return fixture.waitingBehind(fixture.first(), "out", emptyExitWaits);
                           },
                           "waitingEmpty"},
                      Held{"WaitingForTheMutex",
                           [](BoardStates& fixture) -> Process& {
                               Process& holder = fixture.first();
                               fixture.command(holder, "hold");
                               return fixture.waitingBehind(fixture.later(1), "in", "Start paa bil koerer ind");
                           },
                           "atTheMutex"},
                      Held{"InsideTheCriticalSection",
                           [](BoardStates& fixture) -> Process& {
                               Process& observer = fixture.first();
                               Process& p = fixture.later(1);
                               fixture.stall(p, "in",
                                             {"Start paa bil koerer ind",
                                              "Start paa bil koerer ind - Critical section biler= 0 pladser 10"},
                                             observer, 1);
                               return p;
                           },
                           "inside"}),
    caseName);

TEST_F(Board, AProcessThatEndsLeavesTheListAtTheNextRedraw) {
    Process& first = startFirstDriver();
    Process& victim = startLaterDriver(1);
    Process& watching = board();
    const std::string victimRow = std::to_string(boardPid(victim)) + "  monitor_driver";
    ASSERT_TRUE(
        watching.waitForLine([&](const std::string& l) { return l.find(victimRow) != std::string::npos; }, patience()))
        << describe(watching);
    victim.signal(SIGKILL);
    ASSERT_TRUE(victim.waitForExit(patience()));
    // The next picture has one process less, and no line of the dead one.
    expectLineSoon(watching, "Started: 0 of 1 car processes past their own start prompt.");
    for (auto line = watching.nextLine(patience()); line && !line->empty(); line = watching.nextLine(patience())) {
        EXPECT_EQ(line->find(victimRow), std::string::npos) << *line;
    }
    const std::string snapshot = json();
    EXPECT_EQ(stateOf(snapshot, boardPid(first)), "atOwnPrompt");
    EXPECT_NE(snapshot.find(",\"layout\":" + std::to_string(sharedLayoutVersion) + ","), std::string::npos) << snapshot;
}

TEST_F(Board, CarProcessesBeyondTheTableAllDriveAndShowAsSoManyMore) {
    startFirstDriver();
    std::vector<Process*> later;
    for (int i = 1; i <= processSlotCount + 6; ++i) later.push_back(&startLaterDriver(i));
    // The last one has no slot of its own, and drives all the same.
    EXPECT_EQ(command(*later.back(), "in"), "driver: done in");
    // The board counts them from the car park's own objects: the machine's list of every lock
    // of every user (which another user can make as long as they like) is not read, and
    // hiding it changes nothing.
    struct Look {
        const char* how;
        std::vector<std::string> prefix;
    };
    std::vector<Look> looks{{"as the machine is", {}}};
    if (geteuid() == 0 && !platform().windows) {
        looks.push_back({"with /proc/locks hidden",
                         {"unshare", "-m", "sh", "-c", "mount --bind /dev/null /proc/locks && exec \"$0\" \"$@\""}});
    }
    for (const Look& look : looks) {
        SCOPED_TRACE(look.how);
        Process& p = board({"--json"}, look.prefix);
        EXPECT_EQ(oneShot(p), 0);
        ASSERT_FALSE(p.lines().empty()) << describe(p);
        const std::string snapshot = p.lines().front();
        EXPECT_EQ(jsonNumber(snapshot, "carProcesses"), processSlotCount + 7) << snapshot;
        EXPECT_EQ(jsonNumber(snapshot, "moreProcesses"), 7) << snapshot;
        EXPECT_EQ(jsonNumber(snapshot, "pastOwnPrompt"), 0) << "the one without a slot is not seen" << snapshot;
    }
    Process& once = board({"--once"});
    EXPECT_EQ(oneShot(once), 0);
    ASSERT_FALSE(once.lines().empty());
    EXPECT_EQ(once.lines().back(), "    and 7 more") << describe(once);

    // A slot whose owner is killed is taken again by a later load: at once on Windows, where a
    // load asks whether each entry's owner lives; on Linux when its turn comes round, within
    // as many loads as there are slots (the killed owner's pid stays in the slot).
    Process& victim = *later[9];
    const int victimId = boardPid(victim);
    victim.signal(SIGKILL);
    ASSERT_TRUE(victim.waitForExit(patience()));
    std::string snapshot = json();
    ASSERT_EQ(stateOf(snapshot, victimId), "(not listed)") << snapshot;
    ASSERT_EQ(jsonNumber(snapshot, "moreProcesses"), 7) << snapshot;
    bool taken = false;
    int loads = 0;
    while (!taken && loads < processSlotCount) {
        startLaterDriver(processSlotCount + 7 + loads);
        ++loads;
        snapshot = json();
        ASSERT_EQ(jsonNumber(snapshot, "carProcesses"), processSlotCount + 6 + loads) << snapshot;
        taken = jsonNumber(snapshot, "moreProcesses") == 6 + loads;  // every slot listed again
    }
    EXPECT_TRUE(taken) << "none of " << loads << " loads took the killed one's slot: " << snapshot;
}

// A program's name reaches the board's record cut between characters (its slot holds 15 bytes),
// and the JSON snapshot as the UTF-8 it is. On Linux the name is the one the program was started
// by; a Windows program's is its file's, so there it is a copy of the driver under that name,
// with a copy of the DLL and of the board beside it (a car park of its own), in a UTF-8 locale,
// in which Wine reads the file's name.
TEST_F(Board, CutsAProgramsNameBetweenCharacters) {
    const std::string name = "udk\xC3\xB8rsel_og_k\xC3\xB8rsel";
    std::string snapshot;
    if (platform().windows) {
        namespace fs = std::filesystem;
        const fs::path driver =
            copyOfTheDriver((fs::temp_directory_path() / ("drux-board-name-" + std::to_string(getpid()))).string());
        const fs::path named = driver.parent_path() / (name + ".exe");
        fs::rename(driver, named);
        fs::copy_file(target().program("parkstatus"), driver.parent_path() / "parkstatus.exe");
        Process& p = startPath(named.string(), {.environment = {"LC_ALL=C.UTF-8"}});
        expectCarParkPrompt(p);
        p.send("x\n");
        expectNext(p, attachLine(0));
        Process& copiedBoard = startPath((driver.parent_path() / "parkstatus.exe").string(), {.arguments = {"--json"}});
        EXPECT_EQ(oneShot(copiedBoard), 0);
        snapshot = copiedBoard.lines().empty() ? "" : copiedBoard.lines().front();
    } else {
        startFirstDriver({.prefix = {"bash", "-c", "exec -a '" + name + "' \"$0\""}});
        snapshot = json();
    }
    EXPECT_NE(snapshot.find(",\"program\":\"udk\xC3\xB8rsel_og_k\","), std::string::npos) << snapshot;
}

// A process's cars stay in the board's totals after it ends, kill -9 included, and the process
// that takes a slot of one that ended starts a count of its own and adds to the totals.
TEST_F(Board, TheTotalsKeepTheCarsOfProcessesThatEnded) {
    Process& first = startFirstDriver();
    Process& victim = startLaterDriver(1);
    ASSERT_EQ(command(victim, "drive in 4"), "driver: drove in 4");
    const int victimId = boardPid(victim);
    victim.signal(SIGKILL);
    ASSERT_TRUE(victim.waitForExit(patience()));
    std::string snapshot = json();
    EXPECT_EQ(jsonNumber(snapshot, "carsIn"), 4) << snapshot;
    EXPECT_EQ(stateOf(snapshot, victimId), "(not listed)") << snapshot;
    Process& leaver = startLaterDriver(2);
    ASSERT_EQ(command(leaver, "drive in 2"), "driver: drove in 2");
    leaver.send("exit 0\n");
    ASSERT_TRUE(leaver.waitForExit(patience()));

    // The first free slot: the victim's on Windows, which asks whether each owner lives; on
    // Linux the one given up in order (a killed owner's waits for its turn).
    Process& next = startLaterDriver(3);
    ASSERT_EQ(command(next, "drive out 3"), "driver: drove out 3");
    ASSERT_EQ(command(first, "drive in 1"), "driver: drove in 1");
    snapshot = json();
    EXPECT_EQ(jsonNumber(snapshot, "carsIn"), 7) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carsOut"), 3) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "biler"), 4) << snapshot;
    EXPECT_NE(snapshot.find("{\"pid\":" + std::to_string(boardPid(next)) + ","), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find("\"cars\":3}"), std::string::npos) << "the next owner's own count" << snapshot;
}

TEST_F(Board, CountsTheCarsAndTheWaitsAsTheTracesDo) {
    Process& entries = startFirstDriver();
    Process& exits = startLaterDriver(1);
    exits.send("out\n");  // waits at the empty car park, until the first car comes
    expectLineSoon(exits, emptyExitWaits);
    ASSERT_EQ(command(entries, "drive in 11"), "driver: drove in 11");  // 1 taken out, 10 stay
    entries.send("in\n");  // waits at the full car park, until the next car leaves
    expectLineSoon(entries, fullEntryWaits);
    ASSERT_EQ(command(exits, "out"), "driver: done out");
    expectAnswer(entries, "done in");
    // However the two interleaved, the board's counts are the traces' own.
    const auto lines = [](const Process& p, const std::string& prefix) {
        const auto all = p.lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    const std::string snapshot = json();
    EXPECT_EQ(jsonNumber(snapshot, "carsIn"), 12) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carsIn"), lines(entries, "Bil koert ind nu - der er nu ")) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "carsOut"), lines(exits, "Bil koert ud nu - der er nu ")) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "entryWaits"), lines(entries, fullEntryWaits)) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "exitWaits"), lines(exits, emptyExitWaits)) << snapshot;
    EXPECT_EQ(jsonNumber(snapshot, "biler"), 10) << snapshot;
    // The last seconds went from 0 to 10 cars, however briefly.
    EXPECT_NE(snapshot.find("[0,"), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find(",10]"), std::string::npos) << snapshot;
}

}  // namespace
}  // namespace drux::test
