/*
 * Starts real car processes, talks to them over their standard input and output, and turns what
 * they print into test failures. A test starts the first driver, which answers the first-load
 * prompt, then later drivers in order; a command goes out as a line and comes back as a "driver: "
 * line, which state() parses into fields. Processes belong to the fixture and end in TearDown,
 * before planted objects and copied folders are removed. Waits are polls or reads bounded by
 * patience(), and a fatal assertion in a helper returns from that helper only, so callers check
 * HasFatalFailure() where it matters.
 */
#include "car_park_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "drux_observer.h"
#include "shared_object.h"

namespace drux::test {

// A fatal failure here keeps GoogleTest from running the test body, while TearDown still runs.
void CarParkTest::SetUp() {
    // Every test starts a car park of its own; a demo or a stray car process left running
    // would make the first load someone else's.
    if (!target().windows) {
        ASSERT_FALSE(observer::carParkInUse())
            << "a car park is in use: end every indkoersel, udkoersel and test driver before the tests";
    }
}

void CarParkTest::TearDown() {
    // Processes go first, since they may still be using the objects and the copied program removed
    // below.
    endAll();
    for (const std::string& path : planted_) unlink(path.c_str());
    for (const std::string& folder : copies_) std::filesystem::remove_all(folder);
}

// The observer must be another driver: the stalled one is blocked in a write and could not answer
// "state".
void CarParkTest::stallInside(Process& driver, const std::string& call, const std::vector<std::string>& linesThatFit,
                              Process& observer, int carsWhileStalled) {
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    // The arithmetic below holds only if the pipe takes exactly one page, so a different size ends
    // the helper here.
    ASSERT_EQ(driver.setOutputPipeSize(page), page);
    driver.pauseReading();
    std::size_t fitting = 0;
    for (const std::string& line : linesThatFit) fitting += line.size() + 1;
    // Leaves room for just the lines that fit, plus one byte for the newline ending the filler.
    // With a 4096-byte page and "Start paa bil koerer ud" (23 characters and a newline), fitting
    // is 24 and the fill is 4071.
    driver.send("fill " + std::to_string(static_cast<std::size_t>(page) - fitting - 1) + "\n");
    driver.send(call + "\n");
    const auto deadline = Clock::now() + patience();
    while (state(observer)["biler"] != carsWhileStalled) {
        ASSERT_LT(Clock::now(), deadline) << "the stalled call never changed the count" << describe(driver);
        std::this_thread::sleep_for(5ms);
    }
}

std::string CarParkTest::copyOfTheDriver(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    // Noted before anything is created, so that TearDown removes the folder even if a copy below
    // throws.
    copies_.push_back(folder);
    const fs::path bin = target().binDir;
    const fs::path copiedBin = fs::path(folder) / "bin";
    const std::string driver = "monitor_driver" + target().exeSuffix;
    std::vector<fs::path> made{folder, copiedBin};
    fs::create_directories(copiedBin);
    fs::copy_file(bin / driver, copiedBin / driver);
    if (target().windows) {
        fs::copy_file(bin / "drux_monitor.dll", copiedBin / "drux_monitor.dll");
    } else {
        const fs::path lib = target().libDir;
        // Keeps the library in the same place relative to the driver: with bin in /b/bin and lib
        // in /b/lib, the relative path is "../lib", and a copy in /tmp/x/bin gets its library in
        // /tmp/x/lib.
        const fs::path copiedLib = (copiedBin / lib.lexically_relative(bin)).lexically_normal();
        fs::create_directories(copiedLib);
        made.push_back(copiedLib);
        // The library under every name the build gives it, its soname among them.
        for (const auto& entry : fs::directory_iterator(lib)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("libdrux_monitor.so", 0) == 0) fs::copy_file(fs::canonical(entry.path()), copiedLib / name);
        }
    }
    for (const fs::path& dir : made) {
        // Set explicitly, because the umask may have taken the access of others away when the
        // folders were created.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    return (copiedBin / driver).string();
}

// Occupies a mutex name with something unusable as that mutex. On Windows, events and mutexes
// share one namespace, so an event under the name is enough, for as long as its holder process
// lives.
CarParkTest::MutexNameBlock CarParkTest::blockMutexName(const std::string& name) {
    if (target().windows) {
        Process& holder = start("mutex_holder", {.arguments = {"--not-a-mutex", name}});
        expectNext(holder, "holder: event created");
        return {.holder = &holder};
    }
    // Readable by others: no process of ours may use it, and none may change it.
    const std::string path = os::pathOf(os::mutexObjectName(name));
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    EXPECT_GE(fd, 0) << path;
    // The mode given to open() is cut by the umask; this makes it exactly 0644.
    fchmod(fd, 0644);
    close(fd);
    // TearDown unlinks it again if the test does not; a second unlink merely fails, and its result
    // is ignored.
    planted_.push_back(path);
    return {.path = path};
}

void CarParkTest::unblockMutexName(const MutexNameBlock& block) {
    if (block.holder != nullptr) {
        block.holder->closeInput();
        ASSERT_TRUE(block.holder->waitForExit(patience())) << describe(*block.holder);
    } else {
        ASSERT_EQ(unlink(block.path.c_str()), 0) << block.path;
    }
}

void CarParkTest::endAll() { processes_.clear(); }

// Signal number 0 stands for an orderly exit by command. The process stays in processes_, so its
// output can still be read afterwards.
void CarParkTest::end(Process& process, const Ending& ending) {
    if (ending.signalNumber == 0) {
        process.send("exit 0\n");
    } else {
        process.signal(ending.signalNumber);
    }
    ASSERT_TRUE(process.waitForExit(patience())) << "the " << ending.name << " did not end it" << describe(process);
}

Process& CarParkTest::start(const std::string& program, StartOptions options) {
    return startPath(target().program(program), std::move(options));
}

Process& CarParkTest::startPath(const std::string& path, StartOptions options) {
    std::vector<std::string> prefix = options.prefix;
    // The caller's prefix comes before the launcher, so a command such as setpriv wraps the
    // launcher and the program together.
    prefix.insert(prefix.end(), target().launcher.begin(), target().launcher.end());
    options.prefix = prefix;
    options.environment.insert(options.environment.begin(), "LC_ALL=C");
    // Held by pointer, so references returned earlier stay valid when the vector grows; they end
    // with endAll().
    processes_.push_back(std::make_unique<Process>(path, options));
    return *processes_.back();
}

std::vector<Ending> endingsOfThisBuild(std::vector<Ending> endings) {
    std::erase_if(endings, [](const Ending& ending) { return !target().canEndBy(ending.signalNumber); });
    return endings;
}

std::string describe(const Process& process) {
    std::string text(1, '\n');
    text += process.transcript();
    return text;
}

// Takes the first occurrence of the quoted name directly followed by a colon. In
// {"carsIn":12,"carsOut":9}, "carsIn" gives 12, as stol stops at the comma. A missing name gives
// nullopt, but a value that is no number throws.
std::optional<long> jsonNumber(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = json.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stol(json.substr(at + key.size()));
}

std::string CarParkTest::boardJson() {
    Process& board = start("parkstatus", {.arguments = {"--json"}});
    const auto status = board.waitForExit(patience());
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(board);
    const auto lines = board.lines();
    return lines.empty() ? "" : lines.front();
}

// Checks that the flags agree with the count. With pladser 10, biler 10 needs fuld 1 and tomt 0,
// biler 0 the reverse, and 1 to 9 need both at 0.
DriverState expectAtRest(DriverState s) {
    const int pladser = s["pladser"];
    EXPECT_GE(s["biler"], 0);
    EXPECT_LE(s["biler"], pladser);
    EXPECT_EQ(s["fuld"], s["biler"] >= pladser ? 1 : 0) << "biler=" << s["biler"];
    EXPECT_EQ(s["tomt"], s["biler"] <= 0 ? 1 : 0) << "biler=" << s["biler"];
    return s;
}

// Looks at least once, even with a zero timeout. If several have the line in the same round, the
// earliest in the given vector wins, not necessarily the earliest writer.
Process* firstToWrite(const std::vector<Process*>& processes, const std::string& line, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        for (Process* p : processes) {
            const auto lines = p->lines();
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return p;
        }
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < deadline);
    return nullptr;
}

void CarParkTest::awaitWaiting(Process& process, Process::Waiting how) {
    // A Wine program waits for a mutex on the wineserver; so it does for a moment at each of its
    // requests, and its sleeps are short: it is seen in the state on two looks in a row.
    const Process::Waiting shown =
        platform().windows && how == Process::Waiting::forAMutex ? Process::Waiting::onTheWineServer : how;
    const int looksInARow = platform().windows ? 2 : 1;
    const auto deadline = Clock::now() + patience();
    for (int seen = 0;;) {
        // A process that has not yet read what it was sent does not count as waiting for input,
        // even if it still looks asleep.
        const bool inputRead = how != Process::Waiting::forInput || process.unreadInput() == 0;
        // Any look that misses resets the count: with two needed, hit, miss, hit, hit gives 1, 0,
        // 1, 2.
        seen = inputRead && process.waitingFor() == shown ? seen + 1 : 0;
        if (seen == looksInARow) return;
        ASSERT_LT(Clock::now(), deadline) << "the process never came to wait" << describe(process);
        std::this_thread::sleep_for(2ms);
    }
}

::testing::AssertionResult CarParkTest::staysQuiet(Process& process) {
    if (!process.anyLineWithin(quietWindow(), threadNotification)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a line came, which should not have" << describe(process);
}

// Strict about order: the very next line must match, whereas expectLineSoon lets other lines come
// first.
void CarParkTest::expectNext(Process& process, const std::string& line) {
    const auto got = process.nextLine(patience(), threadNotification);
    ASSERT_TRUE(got.has_value()) << "expected the line '" << line << "'" << describe(process);
    ASSERT_EQ(*got, line) << describe(process);
}

void CarParkTest::expectLineSoon(Process& process, const std::string& line) {
    ASSERT_TRUE(process.waitForLine(line, patience())) << "expected the line '" << line << "'" << describe(process);
}

void CarParkTest::expectCarParkPrompt(Process& process, const std::string& mutexLine) {
    expectNext(process, mutexLine);
    expectNext(process, firstPrompt);
    expectNext(process, "");
}

Process& CarParkTest::startFirstDriver(StartOptions options) {
    Process& driver = start("monitor_driver", std::move(options));
    expectCarParkPrompt(driver);
    // The first load stops at its prompt until it gets input, and only then prints its attach
    // line.
    driver.send("x\n");
    expectNext(driver, attachLine(0));
    return driver;
}

// Waiting for the attach line makes load numbers predictable: drivers started one after another
// get 1, 2 and so on, after the first driver's 0.
Process& CarParkTest::startLaterDriver(int expectedLoadNumber, StartOptions options) {
    Process& driver = start("monitor_driver", std::move(options));
    expectNext(driver, attachLine(expectedLoadNumber));
    return driver;
}

// For a command sent earlier without waiting. The answer is given without its "driver: " prefix,
// but the returned line includes it.
std::string CarParkTest::expectAnswer(Process& driver, const std::string& answer) {
    const auto line = driver.waitForLine([](const std::string& l) { return l.rfind("driver: ", 0) == 0; }, patience());
    EXPECT_TRUE(line.has_value()) << "no answer '" << answer << "'" << describe(driver);
    if (line) {
        EXPECT_EQ(*line, "driver: " + answer) << describe(driver);
    }
    return line.value_or("");
}

// Trace lines printed by the call itself lack the prefix and are passed over. On a timeout the
// test fails but goes on, with an empty string.
std::string CarParkTest::command(Process& driver, const std::string& text) {
    driver.send(text + "\n");
    const auto line = driver.waitForLine([](const std::string& l) { return l.rfind("driver: ", 0) == 0; }, patience());
    EXPECT_TRUE(line.has_value()) << "no answer to '" << text << "'" << describe(driver);
    return line.value_or("");
}

// Unlike operator[], which would add a missing field as 0, this throws, and it works on a const
// state.
int DriverState::at(const std::string& field) const {
    const auto found = find(field);
    if (found == end()) throw std::out_of_range("the driver's state has no field '" + field + "'");
    return found->second;
}

// Words without "=", such as the leading "driver:", are skipped. After a timeout the result has no
// fields, so reading one with [] gives 0.
DriverState CarParkTest::state(Process& driver) {
    std::istringstream words(command(driver, "state"));
    DriverState fields;
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos)
            fields.insert_or_assign(word.substr(0, equals), std::stoi(word.substr(equals + 1)));
    }
    return fields;
}

}  // namespace drux::test
