// The monitor under load and faults: a crowd of car processes calling it back to back, processes
// killed in the middle of that, many car-park lifetimes in a row, and processes whose output
// goes away while they drive. Every process is real; every wait has a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "car_park_fixture.h"
#include "drux_observer.h"

namespace drux::test {
namespace {

constexpr int capacity = 10;
constexpr int pollIntervalMs = 10;

// The number in a line "<prefix><number><suffix>", if the line has that shape.
std::optional<int> numberIn(std::string_view line, std::string_view prefix, std::string_view suffix) {
    if (line.substr(0, prefix.size()) != prefix || line.size() < prefix.size() + suffix.size() ||
        line.substr(line.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string digits(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
    if (digits.empty() || digits.find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
}

constexpr std::string_view criticalSection = "Start paa bil koerer ind - Critical section biler= ";

// What the traces of a crowd say, summed over processes.
struct Tally {
    long entered = 0;                    // "Bil koert ind nu" lines
    long left = 0;                       // "Bil koert ud nu" lines
    long fullWaits = 0, emptyWaits = 0;  // waiting lines
    bool sawFull = false, sawFullWait = false, sawEmptyWait = false;
    std::vector<std::string> outOfRange;  // every line that reports an impossible count

    // Adds one process's lines; returns how many calls it completed.
    long add(const std::vector<std::string>& lines) {
        long completed = 0;
        for (const std::string& line : lines) {
            const auto check = [&](std::optional<int> count) {
                if (count && (*count < 0 || *count > capacity)) outOfRange.push_back(line);
            };
            if (auto n = numberIn(line, "Bil koert ind nu - der er nu ", " biler")) {
                ++entered;
                check(n);
            } else if (auto m = numberIn(line, "Bil koert ud nu - der er nu ", " biler")) {
                ++left;
                check(m);
            } else if (line.rfind(criticalSection, 0) == 0) {
                const auto cars = numberIn(line, criticalSection, " pladser 10");
                if (!cars || *cars < 0 || *cars > capacity) outOfRange.push_back(line);
            } else if (line == "Slut paa bil koerer ind" || line == "Slut paa bil koerer ud") {
                ++completed;
            } else if (line == "P-hus fuld") {
                sawFull = true;
            } else if (line == fullEntryWaits) {
                sawFullWait = true;
                ++fullWaits;
            } else if (line == emptyExitWaits) {
                sawEmptyWait = true;
                ++emptyWaits;
            }
        }
        return completed;
    }
};

class Crowd : public CarParkTest {
protected:
    static constexpr int entryDrivers = 16;
    static constexpr int exitDrivers = 16;
    static constexpr long crowdCars = 5000;  // cars moved, in and out, before the stop

    // The first load, which stays out of the crowd to request the stop and read the state,
    // then the crowd itself, each driver loaded and attached before the next starts.
    void gather() {
        controller_ = &startFirstDriver();
        for (int i = 0; i < entryDrivers + exitDrivers; ++i) {
            Process& driver = startLaterDriver(i + 1);
            (i < entryDrivers ? entries_ : exits_).push_back(&driver);
            crowd_.push_back(&driver);
            completedBy_.push_back(0);
            scanned_.push_back(0);
        }
    }

    void driveUntilStopped() {
        for (Process* p : entries_) p->send("drive in 0\n");
        for (Process* p : exits_) p->send("drive out 0\n");
    }

    // Reads what every crowd process wrote since the last look.
    void takeStock() {
        for (std::size_t i = 0; i < crowd_.size(); ++i) {
            const auto fresh = crowd_[i]->linesFrom(scanned_[i]);
            scanned_[i] += fresh.size();
            completedBy_[i] += tally_.add(fresh);
        }
    }

    // Waits (with a deadline) until each of the chosen crowd processes has completed more
    // calls than the given counts.
    bool eachCompletesMore(const std::vector<std::size_t>& who, const std::vector<long>& counts) {
        // A copy: the counts given are often completedBy_ itself, which moves on below.
        const std::vector<long> before = counts;  // NOLINT(performance-unnecessary-copy-initialization)
        const auto deadline = Clock::now() + patience() * 3;
        for (;;) {
            takeStock();
            bool all = true;
            for (std::size_t i : who) all = all && completedBy_[i] > before[i];
            if (all) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Requests the stop and checks that every crowd process still alive returns from its
    // call within one poll interval plus a margin.
    void stopAndExpectEveryCallToReturn(const std::vector<std::size_t>& alive) {
        const auto requested = Clock::now();
        EXPECT_EQ(command(*controller_, "stop"), "driver: done stop");
        Clock::duration slowest{};
        for (std::size_t i : alive) {
            const auto answer = crowd_[i]->waitForLine(
                [](const std::string& l) { return l.rfind("driver: drove ", 0) == 0; }, patience());
            ASSERT_TRUE(answer) << "a call did not return after the stop" << describe(*crowd_[i]);
            slowest = std::max(slowest, Clock::now() - requested);
        }
        const auto bound = std::chrono::milliseconds(pollIntervalMs) + platform().stopMargin;
        EXPECT_LE(slowest, bound) << "slowest return after the stop: "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
        takeStock();
    }

    DriverState expectConsistentState() { return expectAtRest(state(*controller_)); }

    std::vector<std::size_t> everyone() const {
        std::vector<std::size_t> all(crowd_.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }

    Process* controller_ = nullptr;
    std::vector<Process*> entries_, exits_, crowd_;
    std::vector<long> completedBy_;
    std::vector<std::size_t> scanned_;
    Tally tally_;
};

TEST_F(Crowd, KeepsTheCountInRangeAndLetsEveryProcessThrough) {
    gather();
    driveUntilStopped();
    // Until every process has completed a call, both limits have been met, and the crowd has
    // moved a few thousand cars.
    const auto deadline = Clock::now() + patience() * 3;
    while (!(std::all_of(completedBy_.begin(), completedBy_.end(), [](long n) { return n > 0; }) && tally_.sawFull &&
             tally_.sawFullWait && tally_.sawEmptyWait && tally_.entered + tally_.left >= crowdCars) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        takeStock();
    }
    for (std::size_t i = 0; i < crowd_.size(); ++i) {
        EXPECT_GT(completedBy_[i], 0) << "starved" << describe(*crowd_[i]);
    }
    EXPECT_TRUE(tally_.sawFull && tally_.sawFullWait && tally_.sawEmptyWait)
        << "full " << tally_.sawFull << ", full wait " << tally_.sawFullWait << ", empty wait " << tally_.sawEmptyWait;

    stopAndExpectEveryCallToReturn(everyone());

    EXPECT_TRUE(tally_.outOfRange.empty())
        << tally_.outOfRange.size() << " lines, first: " << tally_.outOfRange.front();
    const auto s = expectConsistentState();
    // No change was lost: the count is exactly what the traces add up to.
    EXPECT_EQ(s.at("biler"), tally_.entered - tally_.left) << tally_.entered << " in, " << tally_.left << " out";
    // And the board, which has the library's own counts, missed nothing either.
    const std::string board = boardJson();
    EXPECT_EQ(jsonNumber(board, "carsIn"), tally_.entered) << board;
    EXPECT_EQ(jsonNumber(board, "carsOut"), tally_.left) << board;
    EXPECT_EQ(jsonNumber(board, "entryWaits"), tally_.fullWaits) << board;
    EXPECT_EQ(jsonNumber(board, "exitWaits"), tally_.emptyWaits) << board;
    EXPECT_EQ(jsonNumber(board, "carProcesses"), entryDrivers + exitDrivers + 1) << board;
    EXPECT_EQ(jsonNumber(board, "moreProcesses"), 0) << board;
    std::cout << "crowd: " << tally_.entered << " entries and " << tally_.left << " exits\n";
}

TEST_F(Crowd, CarriesOnWhenProcessesAreKilledUnderLoadHoldersIncluded) {
    gather();
    driveUntilStopped();
    std::mt19937 random(std::random_device{}());
    std::vector<std::size_t> alive = everyone();
    ASSERT_TRUE(eachCompletesMore(alive, completedBy_));
    int deadHolders = 0;

    for (int round = 0; round < 8; ++round) {
        if (round % 2 == 0) {
            // One that certainly dies holding the mutex: it takes it by name and is killed.
            Process& holder = startLaterDriver(entryDrivers + exitDrivers + 1 + round / 2);
            const std::string answer = command(holder, "hold");
            ASSERT_EQ(answer.rfind("driver: holding", 0), 0U) << answer;
            holder.signal(SIGKILL);
            ASSERT_TRUE(holder.waitForExit(patience()));
            ++deadHolders;
        }
        // And one of the crowd, wherever it is: inside the monitor, between calls or waiting.
        // A pause of random length first, so that the kills do not fall into step with the calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 40)(random)));
        const std::size_t victim = alive[std::uniform_int_distribution<std::size_t>(0, alive.size() - 1)(random)];
        crowd_[victim]->signal(SIGKILL);
        ASSERT_TRUE(crowd_[victim]->waitForExit(patience()));
        alive.erase(std::find(alive.begin(), alive.end(), victim));
        // The rest keep completing cars: no one is left waiting for a dead process.
        ASSERT_TRUE(eachCompletesMore(alive, completedBy_)) << "the survivors stopped after round " << round;
    }

    stopAndExpectEveryCallToReturn(alive);
    EXPECT_TRUE(tally_.outOfRange.empty())
        << tally_.outOfRange.size() << " lines, first: " << tally_.outOfRange.front();
    expectConsistentState();
    // Whoever took the mutex over from a dead holder said so on its standard error (read apart
    // from standard output: it may come in a little later).
    const auto mends = [&] {
        int count = 0;
        for (Process* p : crowd_) {
            for (const auto& line : p->errorLines()) count += line.find("car park state mended") != std::string::npos;
        }
        for (const auto& line : controller_->errorLines()) {
            count += line.find("car park state mended") != std::string::npos;
        }
        return count;
    };
    const auto deadline = Clock::now() + patience();
    while (mends() < deadHolders && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(mends(), deadHolders);
}

// Ending every process of a car park, however it ends, gives the next process a new one.
TEST_F(CarParkTest, EveryLifetimeStartsFreshAfterTheLastProcessEnds) {
    const Ending endings[] = {{"Kill9", SIGKILL}, {"OrderlyExit", 0}, {"Interrupt", SIGINT}};
    for (int cycle = 0; cycle < 12; ++cycle) {
        const Ending& ending = endings[cycle % 3];
        SCOPED_TRACE("cycle " + std::to_string(cycle));

        Process& first = startFirstDriver();  // the first-load transcript: no Remark, load 0
        ASSERT_FALSE(HasFatalFailure());
        auto s = state(first);
        EXPECT_EQ(s["biler"], 0);
        EXPECT_EQ(s["attachCount"], 1);
        EXPECT_EQ(s["stopRequested"], 0);
        Process& second = startLaterDriver(1);
        ASSERT_FALSE(HasFatalFailure());
        command(first, "in");
        command(second, "in");
        command(second, "stop");  // a lifetime's stop must not outlive it either

        for (Process* p : {&first, &second}) end(*p, ending);
        ASSERT_FALSE(HasFatalFailure());
        if (!platform().windows) {
            ASSERT_FALSE(observer::carParkInUse());
        }
    }
}

// A process whose output goes away while it drives: with no standard output at all, and with
// a pipe whose reader leaves in the middle of the traffic.
struct LostOutput {
    const char* name;
    bool closedFromTheStart;
    friend std::ostream& operator<<(std::ostream& os, const LostOutput& c) { return os << c.name; }
};

class OutputGone : public CarParkTest, public ::testing::WithParamInterface<LostOutput> {};

TEST_P(OutputGone, LeavesTheOthersDrivingAndTheCountWhole) {
    Process& controller = startFirstDriver();
    Process& entries = startLaterDriver(1);
    Process& exits = startLaterDriver(2);
    StartOptions options;
    options.noOutput = GetParam().closedFromTheStart;
    Process& victim = start("monitor_driver", options);
    if (!GetParam().closedFromTheStart) expectNext(victim, attachLine(3));
    // Wait until the victim is loaded, by the count of loads it adds.
    const auto loaded = Clock::now() + patience();
    while (state(controller)["attachCount"] < 4 && Clock::now() < loaded) std::this_thread::sleep_for(10ms);

    victim.send("drive in 0\n");
    entries.send("drive in 0\n");
    exits.send("drive out 0\n");
    if (!GetParam().closedFromTheStart) {
        // Its reader leaves while it is busy; most of its writes happen inside the monitor.
        const auto drivesIn = [](const std::string& l) {
            return l.rfind("Bil koert ind nu", 0) == 0 || l == fullEntryWaits;
        };
        ASSERT_TRUE(victim.waitForLine(drivesIn, patience())) << describe(victim);
        victim.closeOutput();
    }
    // The others keep completing cars, the victim's dead or alive.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(exits.waitForLine("Slut paa bil koerer ud", patience())) << describe(exits);
        ASSERT_TRUE(entries.waitForLine("Slut paa bil koerer ind", patience())) << describe(entries);
    }
    if (!GetParam().closedFromTheStart && platform().hasSignals()) {
        // Like any program writing to a pipe nobody reads, it ends by SIGPIPE.
        const auto status = victim.waitForExit(patience());
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
    }
    command(controller, "stop");
    for (Process* p : {&entries, &exits}) {
        ASSERT_TRUE(p->waitForLine([](const std::string& l) { return l.rfind("driver: drove ", 0) == 0; }, patience()))
            << describe(*p);
    }
    victim.closeInput();  // a victim still running ends at the end of its input
    ASSERT_TRUE(victim.waitForExit(patience()));

    // The victim may have died holding the mutex after the others' last call: the next process
    // to take the mutex mends what it left. One more call, and the car park is at rest.
    command(controller, "in");
    expectAtRest(state(controller));
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputGone,
                         ::testing::Values(LostOutput{"NoStandardOutput", true}, LostOutput{"ReaderLeaves", false}),
                         caseName);

}  // namespace
}  // namespace drux::test
