// How processes join the car park: the first load of a lifetime initialises it and waits for
// the start key, later loads wait for that key, and a lifetime ends with its last process.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "block_layout.h"
#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

class StartUp : public CarParkTest {};

TEST_F(StartUp, FirstLoadWritesTheMutexLineAndThePromptThenWaitsForTheKey) {
    Process& first = start("monitor_driver");
    expectCarParkPrompt(first);
    awaitWaiting(first, Process::Waiting::forInput);
    EXPECT_TRUE(staysQuiet(first)) << "the attach line came before the key" << describe(first);

    first.send("x\n");
    expectNext(first, attachLine(0));
    if (!platform().windows) {
        EXPECT_EQ(first.output(),
                  "CreateMutex '_ZKVMutexMonitor_DRUX_1'\n"
                  "DRUX_Monitor klargjort - tast tegn og retur for start\n\n"
                  "DLL_Drux_Multiprocess DllMain called - reason=DLL_PROCESS_ATTACH (0)\n");
    }
    const auto fields = state(first);
    const std::map<std::string, int> initialised{{"initialising", 0}, {"attachCount", 1},   {"nameCounter", 1},
                                                 {"pladser", 10},     {"biler", 0},         {"fuld", 0},
                                                 {"tomt", 1},         {"stopRequested", 0}, {"pollIntervalMs", 10}};
    EXPECT_EQ(fields, initialised);
}

TEST_F(StartUp, LaterLoadIsHeldBackUntilTheFirstLoadsKey) {
    Process& first = start("monitor_driver");
    expectLineSoon(first, "");  // the empty line after the prompt: it waits for its key now

    Process& second = start("monitor_driver");
    awaitWaiting(second, Process::Waiting::asleep);  // between two looks at the start
    EXPECT_TRUE(staysQuiet(second)) << "the later load did not wait";

    first.send("x\n");
    expectNext(first, attachLine(0));
    expectNext(second, attachLine(1));
    EXPECT_EQ(second.lines(threadNotification).size(), 1U) << describe(second);
}

TEST_F(StartUp, RestOfTheKeyLineIsNotSeenByTheProgram) {
    Process& first = start("monitor_driver");
    expectCarParkPrompt(first);
    first.send("   x rest of the line\nstate\n");
    expectNext(first, attachLine(0));
    const auto answer = first.nextLine(patience(), threadNotification);
    ASSERT_TRUE(answer) << describe(first);
    EXPECT_EQ(answer->rfind("driver: state ", 0), 0U) << *answer;
}

TEST_F(StartUp, LoadNumbersAreNeverLoweredWhileTheCarParkLives) {
    Process& first = startFirstDriver();
    Process& second = startLaterDriver(1);
    first.send("exit 0\n");
    ASSERT_TRUE(first.waitForExit(patience()));
    Process& third = startLaterDriver(2);
    EXPECT_EQ(state(third)["attachCount"], 3);
    EXPECT_EQ(state(second)["initialising"], 0);
}

// However its processes end, the car park ends with them: the next process starts afresh.
class CarParkLifetime : public CarParkTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(CarParkLifetime, EndsWithItsLastProcess) {
    const Ending ending = GetParam();
    if (const char* why = platform().cannotEndBy(ending.signalNumber)) GTEST_SKIP() << why;
    Process& first = startFirstDriver();
    Process& second = startLaterDriver(1);
    command(first, "in");
    command(second, "in");
    for (Process* p : {&first, &second}) end(*p, ending);
    endAll();

    Process& next = startFirstDriver();  // the mutex line with counter 1 and no Remark
    const auto fields = state(next);
    EXPECT_EQ(fields.at("biler"), 0);
    EXPECT_EQ(fields.at("attachCount"), 1);
    for (const auto& line : next.lines(threadNotification)) EXPECT_EQ(line.find("Remark"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Endings, CarParkLifetime,
                         ::testing::Values(Ending{"OrderlyExit", 0}, Ending{"Kill9", SIGKILL},
                                           Ending{"Interrupt", SIGINT}, Ending{"Terminate", SIGTERM}),
                         caseName);

// A program that loads the library at run time and unloads it again, as the only user: each
// unload ends the car park's lifetime, so the next load is the first of a new one (load number
// 0, no cars). The monitor mutex's handle stays with the process, as a process never closes it,
// so that first load finds its mutex there already.
class Unload : public CarParkTest {
protected:
    static std::string library() {
        return platform().windows ? platform().libraryFileName() : target().libDir + "/" + platform().libraryFileName();
    }
    // One round of load_unload: the load of a new car park, its key, one car in; "client: loading"
    // taken already.
    void expectFirstLoadAndACar(Process& client, int round) {
        expectNext(client, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
        if (round > 1) expectNext(client, "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'");
        expectNext(client, firstPrompt);
        expectNext(client, "");
        client.send("x\n");
        expectNext(client, attachLine(0));
        expectNext(client, "Start paa bil koerer ind");
        expectNext(client, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
        expectNext(client, "Bil koert ind nu - der er nu 1 biler");
        expectNext(client, "Slut paa bil koerer ind");
    }
};

TEST_F(Unload, ByTheLastUserEndsTheCarPark) {
    Process& client = start("load_unload", {.arguments = {monitorLibrary(), "3"}});
    int descriptorsBefore = -1;
    for (int round = 1; round <= 3; ++round) {
        expectNext(client, "client: loading");
        expectFirstLoadAndACar(client, round);
        expectNext(client, detachLine);
        const auto unloaded = client.nextLine(patience(), threadNotification);
        ASSERT_TRUE(unloaded) << describe(client);
        if (platform().windows) continue;
        // The block goes with the unload: no mapping of it, and one descriptor more per round
        // at most, the mutex's that the process keeps.
        const std::string prefix = "client: unloaded, block mapped: no, descriptors: ";
        ASSERT_EQ(unloaded->rfind(prefix, 0), 0U) << describe(client);
        const int descriptors = std::stoi(unloaded->substr(prefix.size()));
        if (descriptorsBefore >= 0) {
            EXPECT_LE(descriptors, descriptorsBefore + 1) << describe(client);
        }
        descriptorsBefore = descriptors;
    }
    const auto status = client.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(client);
}

// An ending signal after an unload ends the program as it would have ended without the library:
// the handler that traced the detach line was the library's code, and went with it. A load after
// an unload puts its own back, and the signal is traced again.
struct SignalAfterUnload {
    const char* name;
    int signalNumber;
    int rounds;        // loads given back before the signal
    bool loadedAgain;  // and a load after them, kept
    friend std::ostream& operator<<(std::ostream& os, const SignalAfterUnload& c) { return os << c.name; }
};

class UnloadThenSignal : public Unload, public ::testing::WithParamInterface<SignalAfterUnload> {};

TEST_P(UnloadThenSignal, EndsTheProgramByTheSignal) {
    if (!platform().hasSignals()) GTEST_SKIP() << "an ending signal's handler is a Linux matter";
    const SignalAfterUnload& c = GetParam();
    Process& client = start(
        "load_unload", {.arguments = {monitorLibrary(), std::to_string(c.rounds), c.loadedAgain ? "keep" : "wait"}});
    for (int round = 1; round <= c.rounds + (c.loadedAgain ? 1 : 0); ++round) {
        expectNext(client, "client: loading");
        expectFirstLoadAndACar(client, round);
        if (round <= c.rounds) {
            expectNext(client, detachLine);
            ASSERT_TRUE(client.waitForLine(
                [](const std::string& line) { return line.rfind("client: unloaded", 0) == 0; }, patience()))
                << describe(client);
        }
    }
    expectNext(client, "client: waiting");
    awaitWaiting(client, Process::Waiting::forInput);
    client.signal(c.signalNumber);
    const auto status = client.waitForExit(patience());
    ASSERT_TRUE(status) << describe(client);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signalNumber)
        << "ended with status " << *status << " (signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << ")"
        << describe(client);
    EXPECT_EQ(client.lines().back(), c.loadedAgain ? detachLine : "client: waiting") << describe(client);
}

INSTANTIATE_TEST_SUITE_P(Signals, UnloadThenSignal,
                         ::testing::Values(SignalAfterUnload{"InterruptAfterOne", SIGINT, 1, false},
                                           SignalAfterUnload{"TerminateAfterOne", SIGTERM, 1, false},
                                           SignalAfterUnload{"HangUpAfterOne", SIGHUP, 1, false},
                                           SignalAfterUnload{"QuitAfterOne", SIGQUIT, 1, false},
                                           SignalAfterUnload{"InterruptAfterTwo", SIGINT, 2, false},
                                           SignalAfterUnload{"TerminateAfterTwo", SIGTERM, 2, false},
                                           SignalAfterUnload{"InterruptLoadedAgain", SIGINT, 1, true},
                                           SignalAfterUnload{"TerminateLoadedAgain", SIGTERM, 1, true},
                                           SignalAfterUnload{"HangUpLoadedAgain", SIGHUP, 1, true},
                                           SignalAfterUnload{"QuitLoadedAgain", SIGQUIT, 2, true}),
                         caseName);

// A program that ends (an orderly exit) while another of its threads is inside a car operation:
// the library leaves the car park to the process's end, where that thread finds it until the
// process is gone; it does not take the car park away from under it. Run a few times, since
// the end may come between two operations or in one.
TEST_F(StartUp, AnOrderlyExitLeavesAnotherThreadsCarBe) {
    for (int run = 0; run < 30; ++run) {
        Process& program = start("cars_at_exit", {.closeInput = true, .discardOutput = true});
        const auto status = program.waitForExit(patience());
        ASSERT_TRUE(status) << describe(program);
        ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "run " << run << " ended with status " << *status << describe(program);
        endAll();
    }
}

// Where the platform reports threads that start or end in a process, each adds one line.
TEST_F(StartUp, EachThreadThatStartsAndEndsAddsOneLineOfEach) {
    Process& driver = startFirstDriver();
    const std::size_t before = driver.linesFrom(0).size();
    EXPECT_EQ(command(driver, "thread"), "driver: thread joined");
    std::vector<std::string> notes = driver.linesFrom(before);
    ASSERT_FALSE(notes.empty());
    notes.pop_back();  // the answer
    const std::vector<std::string> expected = platform().notifiesThreads()
                                                  ? std::vector<std::string>{threadAttachLine, threadDetachLine}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(notes, expected) << describe(driver);
}

TEST_F(StartUp, RemarkWhenALiveProcessAlreadyHasTheMutex) {
    Process& holder = start("mutex_holder", {.arguments = {"_ZKVMutexMonitor_DRUX_1"}});
    expectNext(holder, "holder: created");

    Process& first = start("monitor_driver");
    expectNext(first, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
    expectCarParkPrompt(first, "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'");
    first.send("x\n");
    expectNext(first, attachLine(0));
    // The existing mutex serves as the monitor mutex: cars still move.
    command(first, "in");
    EXPECT_EQ(state(first)["biler"], 1);
}

// The monitor mutex is where a peer looks for it: under the name that the CreateMutex line
// prints. A peer that takes it by that name while the car park runs holds the cars back.
TEST_F(StartUp, PeerThatTakesTheMutexByItsNameHoldsTheCarsBack) {
    Process& first = startFirstDriver();
    Process& peer = start("mutex_holder", {.arguments = {"--own", "_ZKVMutexMonitor_DRUX_1"}});
    expectNext(peer, "holder: owns");
    first.send("in\n");
    expectNext(first, "Start paa bil koerer ind");
    awaitWaiting(first, Process::Waiting::forAMutex);
    EXPECT_TRUE(staysQuiet(first)) << "the car did not wait";
    peer.closeInput();  // it ends holding the mutex: the car takes it over
    expectNext(first, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
    expectLineSoon(first, "driver: done in");
}

// Windows shares a DLL's section with every process that loads the file, while the monitor
// mutex is a session's own: a load of another user or session does not join the car park. Wine
// runs every process of a prefix in one session as one user, so the record of another owner is
// staged in the section, as such a first load would have left it.
TEST_F(StartUp, AnotherOwnersCarParkIsNotJoined) {
    if (!platform().windows) GTEST_SKIP() << "a Linux car park's objects are its user's own: another has its own";
    Process& first = startFirstDriver();
    ASSERT_EQ(command(first, "owner 7 S-1-5-21-1-2-3-4242"), "driver: owner recorded");
    Process& other = start("monitor_driver");
    const auto status = other.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(other);
    const auto errors = other.errorLines();
    ASSERT_FALSE(errors.empty()) << describe(other);
    EXPECT_EQ(errors.front().rfind("drux_monitor: this copy of the library runs the car park of user "
                                   "S-1-5-21-1-2-3-4242 in session 7, and this process (user S-",
                                   0),
              0U)
        << describe(other);
    EXPECT_NE(errors.front().find("cannot share its mutex: start the programs from a copy of their own"),
              std::string::npos)
        << describe(other);
    EXPECT_TRUE(other.lines(threadNotification).empty()) << describe(other);
    EXPECT_EQ(state(first)["attachCount"], 1) << "the refused load took a load number";
}

// Objects that another user could have planted under our names are refused, not used.
struct PlantedObject {
    const char* name;
    const char* what;  // the part of the object name after the user id
    mode_t mode;
    bool isMutex;
    bool ownedByAnother = false;  // given to the unprivileged user "nobody" (needs root)
    friend std::ostream& operator<<(std::ostream& os, const PlantedObject& c) { return os << c.name; }
};

class PlantedObjects : public CarParkTest, public ::testing::WithParamInterface<PlantedObject> {
protected:
    void TearDown() override {
        CarParkTest::TearDown();
        if (!path_.empty()) unlink(path_.c_str());
    }
    std::string path_;
};

TEST_P(PlantedObjects, AreRefusedWithExitStatusOne) {
    if (platform().windows) GTEST_SKIP() << "a Windows car park is the DLL's own section: no object to plant";
    const PlantedObject planted = GetParam();
    path_ = "/dev/shm" + os::objectName(planted.what);
    unlink(path_.c_str());
    const passwd* nobody = getpwnam("nobody");
    if (planted.ownedByAnother && (geteuid() != 0 || nobody == nullptr)) GTEST_SKIP() << "needs root and a user nobody";
    const int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, planted.mode), 0);
    if (planted.ownedByAnother) {
        ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Its content is someone else's: refusing it must leave every byte as it was.
    const std::string content(4096, '\xA5');
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    Process& victim = start("monitor_driver");
    const auto status = victim.waitForExit(patience());
    ASSERT_TRUE(status) << describe(victim);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(victim);
    bool refused = false;
    for (const auto& line : victim.errorLines()) refused = refused || line.find("refusing") != std::string::npos;
    EXPECT_TRUE(refused) << describe(victim);
    const auto lines = victim.lines(threadNotification);
    if (planted.isMutex) {
        ASSERT_GE(lines.size(), 2U) << describe(victim);
        EXPECT_EQ(lines[0], "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
        EXPECT_EQ(lines[1], "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'");
    } else {
        EXPECT_TRUE(lines.empty() || lines == std::vector<std::string>{detachLine}) << describe(victim);
    }
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, planted.mode);
    EXPECT_EQ(after.st_size, 4096);
    if (planted.ownedByAnother) {
        EXPECT_EQ(after.st_uid, nobody->pw_uid);
    }
    std::string now(4096, '\0');
    const int reread = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(reread, 0);
    EXPECT_EQ(read(reread, now.data(), now.size()), 4096);
    close(reread);
    EXPECT_EQ(now, content) << "the planted object was written to";
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PlantedObjects,
    ::testing::Values(PlantedObject{"MutexReadableByOthers", "mutex._ZKVMutexMonitor_DRUX_1", 0644, true},
                      PlantedObject{"MutexWritableByGroup", "mutex._ZKVMutexMonitor_DRUX_1", 0620, true},
                      PlantedObject{"BlockReadableByOthers", "block", 0604, false},
                      PlantedObject{"MutexOwnedByAnother", "mutex._ZKVMutexMonitor_DRUX_1", 0600, true, true},
                      PlantedObject{"BlockOwnedByAnother", "block", 0600, false, true}),
    caseName);

// A car park started by another build of the library, of another layout, that runs now (the
// test holds the block as one of its users does): a load neither joins it nor changes a byte
// of it, nor its mode (a mode that a umask left is put right only on an object that is joined).
// It says which layouts meet and what to do, and ends with status 1.
struct OtherLayout {
    const char* name;
    std::int32_t layoutVersion, recordSlots, recordSeconds;
    std::string theirs;  // how the line names their layout
    mode_t mode = 0600;
    friend std::ostream& operator<<(std::ostream& os, const OtherLayout& c) { return os << c.name; }
};

class OtherCarPark : public CarParkTest {
protected:
    void TearDown() override {
        if (users_ >= 0) close(users_);
        CarParkTest::TearDown();
        if (!path_.empty()) unlink(path_.c_str());
    }
    // Makes the object of that name hold content, and holds it as one of its users does.
    void plantInUse(const std::string& what, std::string content, mode_t mode = 0600) {
        plantAt("/dev/shm" + os::objectName(what), std::move(content), mode);
    }
    void plantAt(const std::string& path, std::string content, mode_t mode = 0600) {
        unlink(path.c_str());
        path_ = path;
        content_ = std::move(content);
        users_ = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(users_, 0);
        ASSERT_EQ(write(users_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
        ASSERT_EQ(fchmod(users_, mode), 0);
        struct flock user {};
        user.l_type = F_RDLCK;
        user.l_whence = SEEK_SET;
        user.l_start = os::usersByte;
        user.l_len = 1;
        ASSERT_EQ(fcntl(users_, F_OFD_SETLK, &user), 0);
    }
    // The block, as that car park has it.
    void plant(const OtherLayout& c) {
        std::string content(2 * os::blockObjectSize, '\x5A');
        SharedBlock header{};
        header.fields = initialMonitorBlock;
        header.fields.initialising = 0;
        header.fields.attachCount = 3;
        header.layoutVersion = c.layoutVersion;
        header.recordSlots = c.recordSlots;
        header.recordSeconds = c.recordSeconds;
        std::memcpy(content.data(), &header, sizeof header);
        plantInUse("block", std::move(content), c.mode);
    }
    int users_ = -1;
    std::string content_;
    std::string path_;
};

class OtherLayouts : public OtherCarPark, public ::testing::WithParamInterface<OtherLayout> {};

TEST_P(OtherLayouts, AreNotJoined) {
    if (platform().windows) GTEST_SKIP() << "a Windows car park is one DLL file's: two layouts are two car parks";
    const OtherLayout& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(plant(c));
    const std::string& content = content_;

    Process& load = start("monitor_driver");
    const auto status = load.waitForExit(patience());
    ASSERT_TRUE(status) << describe(load);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(load);
    EXPECT_TRUE(load.lines(threadNotification).empty()) << describe(load);
    const std::string said = "drux_monitor: the car park running now was started by another build of the library (" +
                             c.theirs + "; this build's is " + std::to_string(sharedLayoutVersion) +
                             "): end that car park's programs";
    const auto errors = load.errorLines();
    ASSERT_FALSE(errors.empty()) << describe(load);
    EXPECT_EQ(errors.front().rfind(said, 0), 0U) << describe(load);

    // The board says the same, and has no car park of this build to show.
    Process& board = start("parkstatus", {.arguments = {"--once"}});
    const auto boardStatus = board.waitForExit(patience());
    ASSERT_TRUE(boardStatus && WIFEXITED(*boardStatus) && WEXITSTATUS(*boardStatus) == 1) << describe(board);
    EXPECT_NE(board.output().find("The car park running now was started by another build of the library (" + c.theirs +
                                  "; this build's is " + std::to_string(sharedLayoutVersion) +
                                  "): end that car park's programs"),
              std::string::npos)
        << describe(board);

    std::string now(content.size() + 1, '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size())) << "its size changed";
    now.resize(content.size());
    EXPECT_EQ(now, content) << "a byte of the other car park changed";
    struct stat after {};
    ASSERT_EQ(fstat(users_, &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << "its mode changed";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OtherLayouts,
    ::testing::Values(OtherLayout{"FromBeforeVersions", 0, 0, 0, "one from before layout versions"},
                      OtherLayout{"ALaterOne", sharedLayoutVersion + 1, processSlotCount, historySeconds,
                                  "layout version " + std::to_string(sharedLayoutVersion + 1)},
                      // Left read-only by a umask: not put right, as it is not joined (the
                      // case where the load must change the mode to open it at all, and puts
                      // it back, runs as another user than root, in the other users' tests).
                      OtherLayout{"ALaterOneThatAUmaskLeftReadOnly", sharedLayoutVersion + 1, processSlotCount,
                                  historySeconds, "layout version " + std::to_string(sharedLayoutVersion + 1), 0400},
                      OtherLayout{
                          "SameVersionOtherRecords", sharedLayoutVersion, processSlotCount / 2, historySeconds,
                          "layout version " + std::to_string(sharedLayoutVersion) + ", with records of another size"}),
    caseName);

}  // namespace
}  // namespace drux::test

namespace drux::test {
namespace {

// A first load that ends at its prompt would otherwise leave every later load waiting, with
// nothing on its screen, for as long as the car park lives.
class FirstLoadLost : public CarParkTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(FirstLoadLost, ExactlyOneWaiterTakesTheInitialisationOver) {
    if (const char* why = platform().cannotEndBy(GetParam().signalNumber)) GTEST_SKIP() << why;
    if (platform().windows && GetParam().signalNumber == SIGINT) {
        GTEST_SKIP() << "on Windows the first load's prompt runs inside DllMain, and the thread that Ctrl+C starts "
                        "waits for the loader lock that DllMain holds: Ctrl+C takes effect only after the key";
    }
    Process& first = start("monitor_driver");
    expectLineSoon(first, "");
    Process& waiterA = start("monitor_driver");
    Process& waiterB = start("monitor_driver");
    for (Process* waiter : {&waiterA, &waiterB}) {
        awaitWaiting(*waiter, Process::Waiting::asleep);
        EXPECT_TRUE(staysQuiet(*waiter));
    }

    first.signal(GetParam().signalNumber);
    ASSERT_TRUE(first.waitForExit(patience()));

    // One of them shows the first-load prompt, as a fresh car park's first load does (the same
    // mutex name: the dead one's mutex was nobody else's); the other keeps waiting.
    Process* successor = firstToWrite({&waiterA, &waiterB}, "CreateMutex '_ZKVMutexMonitor_DRUX_1'", patience());
    ASSERT_NE(successor, nullptr) << describe(waiterA) << describe(waiterB);
    Process* other = successor == &waiterA ? &waiterB : &waiterA;
    expectCarParkPrompt(*successor);
    awaitWaiting(*other, Process::Waiting::asleep);
    EXPECT_TRUE(staysQuiet(*other)) << "both waiters took over";

    successor->send("x\n");
    const auto successorAttach = successor->nextLine(patience(), threadNotification);
    const auto otherAttach = other->nextLine(patience(), threadNotification);
    ASSERT_TRUE(successorAttach && otherAttach) << describe(*successor) << describe(*other);
    // Each keeps the load number it drew; between them they are 1 and 2.
    EXPECT_TRUE((*successorAttach == attachLine(1) && *otherAttach == attachLine(2)) ||
                (*successorAttach == attachLine(2) && *otherAttach == attachLine(1)))
        << *successorAttach << " / " << *otherAttach;

    // One car park, one mutex: a car that one of them lets in, the other lets out.
    command(*successor, "in");
    EXPECT_EQ(command(*other, "out"), "driver: done out");
    EXPECT_EQ(state(*other)["biler"], 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, FirstLoadLost,
                         ::testing::Values(Ending{"Kill9", SIGKILL}, Ending{"Interrupted", SIGINT},
                                           Ending{"ConsoleClosed", SIGHUP}),
                         caseName);

// A first load that dies at its prompt before any later load has looked for the start's token:
// a load that comes only after that death still takes the start over. Meanwhile the car park
// lives on through a process that has the library but runs none of it, as one stopped before
// its load notification would. (On Windows the token, a kernel mutex, went with the dead first
// load's handle: a waiter that only opened it would find none, for as long as the car park lived.)
TEST_F(StartUp, ALoadThatComesAfterTheFirstLoadDiedTakesTheStartOver) {
    Process& first = start("monitor_driver");
    expectLineSoon(first, "");
    Process& keeper = start("section_keeper");
    expectNext(keeper, "keeper: keeps the car park");
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));

    Process& later = start("monitor_driver");
    expectCarParkPrompt(later);
    later.send("x\n");
    expectNext(later, attachLine(1));
    EXPECT_EQ(command(later, "in"), "driver: done in");
    EXPECT_TRUE(later.waitForErrorLine(
        [](const std::string& line) { return line.find("starts it instead") != std::string::npos; }, patience()))
        << describe(later);
}

TEST_F(StartUp, MutexThatCannotBeCreatedEndsTheFirstLoad) {
    blockMutexName("_ZKVMutexMonitor_DRUX_1");
    Process& first = start("monitor_driver");
    const auto status = first.waitForExit(patience());
    ASSERT_TRUE(status) << describe(first);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status << describe(first);
    // No prompt and no attach line: the load never completes.
    EXPECT_EQ(first.lines(threadNotification),
              (std::vector<std::string>{"CreateMutex '_ZKVMutexMonitor_DRUX_1'",
                                        "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'"}))
        << describe(first);
}

// A waiter that takes the start over and cannot create the mutex ends, as a first load would,
// and the start passes on to the next waiter: nobody is left waiting for a start that never
// comes. The waiters are held (stopped) so that each tries in turn, the name blocked for the first.
TEST_F(StartUp, InitialiserThatCannotCreateTheMutexPassesTheStartOn) {
    Process& first = start("monitor_driver");
    expectLineSoon(first, "");
    Process& waiterA = start("monitor_driver");
    Process& waiterB = start("monitor_driver");
    for (Process* waiter : {&waiterA, &waiterB}) {
        awaitWaiting(*waiter, Process::Waiting::asleep);
        EXPECT_TRUE(staysQuiet(*waiter));
    }
    waiterA.signal(SIGSTOP);
    waiterB.signal(SIGSTOP);
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));
    // The name every start uses is taken now by something that is no mutex of ours.
    const MutexNameBlock blocker = blockMutexName("_ZKVMutexMonitor_DRUX_1");

    waiterA.signal(SIGCONT);
    expectNext(waiterA, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
    expectNext(waiterA, "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'");
    const auto status = waiterA.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(waiterA);

    unblockMutexName(blocker);
    waiterB.signal(SIGCONT);
    expectCarParkPrompt(waiterB);
    waiterB.send("x\n");
    const auto attached = waiterB.nextLine(patience(), threadNotification);
    EXPECT_TRUE(attached == attachLine(1) || attached == attachLine(2)) << describe(waiterB);
    EXPECT_EQ(command(waiterB, "in"), "driver: done in");
}

}  // namespace
}  // namespace drux::test

namespace drux::test {
namespace {

// /dev/shm is shared by every user, so another may have filled it; a file size limit may
// forbid any growth. Running short is then a plain error, never a crash. Each case runs in a
// private mount namespace with a tmpfs of its own on /dev/shm, so it meets no other car park.
struct Shortage {
    const char* name;
    int freePagesBeyondTheBlock;     // room left in /dev/shm once the block has its pages; -1: not even that
    bool noFileGrowth;               // ulimit -f 0
    std::vector<std::string> lines;  // the program's whole standard output
    const char* reason;              // what its standard error says
    friend std::ostream& operator<<(std::ostream& os, const Shortage& c) { return os << c.name; }
};

class SharedMemoryShortage : public CarParkTest, public ::testing::WithParamInterface<Shortage> {};

TEST_P(SharedMemoryShortage, EndsTheFirstLoadWithAMessageAndStatusOne) {
    if (platform().windows) GTEST_SKIP() << "shared memory objects are a Linux case";
    if (geteuid() != 0) GTEST_SKIP() << "a private /dev/shm needs root";
    const Shortage& c = GetParam();
    const long page = sysconf(_SC_PAGESIZE);
    const long blockPages = static_cast<long>((static_cast<long>(os::blockObjectSize) + page - 1) / page);
    // A one-page filler, so that the tmpfs is never of size 0 (which would mean no limit).
    const long pages = 1 + blockPages + c.freePagesBeyondTheBlock;
    const std::string script = "mount -t tmpfs drux-test /dev/shm -o size=" + std::to_string(pages * page) +
                               " && head -c " + std::to_string(page) + " /dev/zero >/dev/shm/filler" +
                               (c.noFileGrowth ? " && ulimit -f 0" : "") + " && exec \"$0\"";
    Process& first = start("monitor_driver", {.prefix = {"unshare", "--mount", "sh", "-c", script}});
    const auto status = first.waitForExit(patience());
    ASSERT_TRUE(status) << describe(first);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status << describe(first);
    EXPECT_EQ(first.lines(threadNotification), c.lines) << describe(first);
    bool said = false;
    for (const auto& line : first.errorLines()) said = said || line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << "no '" << c.reason << "' on standard error" << describe(first);
}

INSTANTIATE_TEST_SUITE_P(Shortages, SharedMemoryShortage,
                         ::testing::Values(Shortage{"NoRoomForTheCarPark", -1, false, {}, "No space left on device"},
                                           Shortage{"RoomForTheCarParkButNotItsMutex",
                                                    0,
                                                    false,
                                                    {"CreateMutex '_ZKVMutexMonitor_DRUX_1'",
                                                     "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'"},
                                                    "No space left on device"},
                                           Shortage{"FileSizeLimitZero", 100, true, {}, "file size limit"}),
                         caseName);

// A 1.0.0 car park, which had no layout version to look at, under the names it gave its objects:
// a load of this build never meets it, starts a car park of its own, and leaves it as it was.
TEST_F(OtherCarPark, OneOfVersionOneUnderItsOwnNamesIsNeverMet) {
    if (platform().windows) GTEST_SKIP() << "a Windows car park is one DLL file's: two versions are two car parks";
    MonitorBlock running = initialMonitorBlock;
    running.initialising = 0;
    running.attachCount = 3;
    running.biler = 4;
    std::string content(4096, '\0');
    std::memcpy(content.data(), &running, sizeof running);
    ASSERT_NO_FATAL_FAILURE(plantAt("/dev/shm/drux_monitor." + std::to_string(geteuid()) + ".block", content));

    Process& load = start("monitor_driver");
    expectCarParkPrompt(load);  // the first load of a car park of its own
    load.send("x\n");
    expectNext(load, attachLine(0));
    EXPECT_EQ(state(load).at("biler"), 0);
    std::string now(content.size(), '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(now, content) << "a byte of the 1.0.0 car park changed";
}

// A refused load says why only once it has given up the block's gate: one whose standard error
// takes no line (a full pipe that nobody reads) holds back no other load, which is refused in
// turn, at once.
TEST_F(OtherCarPark, ARefusalThatCannotBeWrittenHoldsNoOtherLoadBack) {
    if (platform().windows) GTEST_SKIP() << "a Windows car park is one DLL file's: two layouts are two car parks";
    ASSERT_NO_FATAL_FAILURE(plant({"ALaterOne", sharedLayoutVersion + 1, processSlotCount, historySeconds, ""}));
    Process& stuck = start("monitor_driver", {.blockedErrors = true});
    awaitWaiting(stuck, Process::Waiting::toWrite);

    Process& next = start("monitor_driver");
    const auto status = next.waitForExit(patience());
    ASSERT_TRUE(status) << "the next load waits at the gate" << describe(next);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(next);
    EXPECT_TRUE(next.waitForErrorLine(
        [](const std::string& line) {
            return line.find("started by another build of the library") != std::string::npos;
        },
        patience()))
        << describe(next);
    EXPECT_TRUE(stuck.running()) << "the first one was not held by its standard error" << describe(stuck);
}

// A monitor mutex that a live process of another build has open: its version or the size of its
// pthread mutex (a 32-bit and a 64-bit build of one version differ in it) is not this build's.
// The first load does not take it as its own, changes nothing of it, and says so.
struct OtherMutex {
    const char* name;
    std::int32_t layoutVersion, mutexSize;
    friend std::ostream& operator<<(std::ostream& os, const OtherMutex& c) { return os << c.name; }
};

class MutexesOfAnotherBuild : public OtherCarPark, public ::testing::WithParamInterface<OtherMutex> {};

TEST_P(MutexesOfAnotherBuild, AreNotTakenOver) {
    if (platform().windows) GTEST_SKIP() << "a Windows mutex is a kernel object: it has no layout";
    const OtherMutex& c = GetParam();
    std::string planted(4096, '\x5A');
    const std::int32_t header[2] = {c.layoutVersion, c.mutexSize};
    std::memcpy(planted.data(), header, sizeof header);
    ASSERT_NO_FATAL_FAILURE(plantInUse("mutex._ZKVMutexMonitor_DRUX_1", std::move(planted)));
    const std::string& content = content_;

    Process& load = start("monitor_driver");
    const auto status = load.waitForExit(patience());
    ASSERT_TRUE(status) << describe(load);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(load);
    const auto lines = load.lines(threadNotification);
    ASSERT_GE(lines.size(), 2U) << describe(load);
    EXPECT_EQ(lines[1], "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'");
    bool said = false;
    for (const auto& line : load.errorLines()) {
        said = said || line.find("a process of another build of the library has it open") != std::string::npos;
    }
    EXPECT_TRUE(said) << describe(load);
    std::string now(content.size() + 1, '\0');
    EXPECT_EQ(pread(users_, now.data(), now.size(), 0), static_cast<ssize_t>(content.size())) << "its size changed";
    now.resize(content.size());
    EXPECT_EQ(now, content) << "a byte of the other build's mutex changed";
}

INSTANTIATE_TEST_SUITE_P(Mutexes, MutexesOfAnotherBuild,
                         ::testing::Values(OtherMutex{"ALaterVersion", sharedLayoutVersion + 1,
                                                      static_cast<std::int32_t>(sizeof(pthread_mutex_t))},
                                           OtherMutex{"AMutexOfAnotherSize", sharedLayoutVersion,
                                                      static_cast<std::int32_t>(sizeof(pthread_mutex_t)) - 16}),
                         caseName);

}  // namespace
}  // namespace drux::test
