// How processes join the car park: the first load of a lifetime initialises it and waits for
// the start key, later loads wait for that key, and a lifetime ends with its last process.
#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "start_up.h"

namespace drux::test {
namespace {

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
                         ::testing::ValuesIn(endingsOfThisBuild(
                             {{"OrderlyExit", 0}, {"Kill9", SIGKILL}, {"Interrupt", SIGINT}, {"Terminate", SIGTERM}})),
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

// A first load that ends at its prompt would otherwise leave every later load waiting, with
// nothing on its screen, for as long as the car park lives.
class FirstLoadLost : public CarParkTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(FirstLoadLost, ExactlyOneWaiterTakesTheInitialisationOver) {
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

// A first load interrupted at its prompt is the Linux run's alone: on Windows the first load's
// prompt runs inside DllMain, and the thread that Ctrl+C starts waits for the loader lock that
// DllMain holds, so Ctrl+C takes effect only after the key.
std::vector<Ending> firstLoadEndings() {
    std::vector<Ending> endings =
        endingsOfThisBuild({{"Kill9", SIGKILL}, {"Interrupted", SIGINT}, {"ConsoleClosed", SIGHUP}});
    if (target().windows) std::erase_if(endings, [](const Ending& e) { return e.signalNumber == SIGINT; });
    return endings;
}

INSTANTIATE_TEST_SUITE_P(Endings, FirstLoadLost, ::testing::ValuesIn(firstLoadEndings()), caseName);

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
