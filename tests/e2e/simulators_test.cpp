// The entry and exit programs, started as an operator starts them.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shared_object.h"
#include "simulators.h"

namespace drux::test {
namespace {

TEST_F(Simulators, EntryProgramAsSecondLoadShowsItsPromptThenItsFirstCar) {
    Process& first = startFirstDriver();
    Process& entry = start("indkoersel");
    expectNext(entry, attachLine(1));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    awaitWaiting(entry, Process::Waiting::forInput);
    EXPECT_TRUE(staysQuiet(entry)) << "the program did not wait for its key";
    entry.send("k\n");
    expectNext(entry, "Start paa bil koerer ind");
    expectNext(entry, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
    expectNext(entry, "Bil koert ind nu - der er nu 1 biler");
    expectNext(entry, "Slut paa bil koerer ind");
    if (!platform().windows) {
        EXPECT_EQ(entry.output(),
                  "DLL_Drux_Multiprocess DllMain called - reason=DLL_PROCESS_ATTACH (1)\n"
                  "Indk\xF8rsel Start\n - tast et tegn og retur\n"
                  "Start paa bil koerer ind\n"
                  "Start paa bil koerer ind - Critical section biler= 0 pladser 10\n"
                  "Bil koert ind nu - der er nu 1 biler\n"
                  "Slut paa bil koerer ind\n");
    }
    EXPECT_EQ(state(first)["biler"], 1);
}

// Standard input at its end, or non-blocking: only a real end of input lets a prompt go on
// without a key. A non-blocking input that nobody has written to yet has nothing to read: that
// is no end, and each prompt still waits for its key.
enum class Input { endedFromTheStart, keysTyped, endedAtTheFirstPrompt };

struct InputMode {
    const char* name;
    bool nonBlocking;
    Input input;
    friend std::ostream& operator<<(std::ostream& os, const InputMode& c) { return os << c.name; }
};

class InputModes : public CarParkTest, public ::testing::WithParamInterface<InputMode> {};

TEST_P(InputModes, OnlyTheEndOfInputGoesOnWithoutAKey) {
    const InputMode& c = GetParam();
    Process& entry =
        start("indkoersel", {.closeInput = c.input == Input::endedFromTheStart, .nonBlockingInput = c.nonBlocking});
    expectCarParkPrompt(entry);
    const auto atPrompt = [&](const char* key, const char* why) {
        if (c.input != Input::keysTyped) return;
        awaitWaiting(entry, Process::Waiting::forInput);
        EXPECT_TRUE(staysQuiet(entry)) << why;
        entry.send(key);
    };
    atPrompt("x\n", "the car park started without its key");
    if (c.input == Input::endedAtTheFirstPrompt) entry.closeInput();
    expectNext(entry, attachLine(0));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    atPrompt("k\n", "the program started without its key");
    expectNext(entry, "Start paa bil koerer ind");
    expectLineSoon(entry, "Slut paa bil koerer ind");
}

INSTANTIATE_TEST_SUITE_P(Modes, InputModes,
                         ::testing::Values(InputMode{"EndedFromTheStart", false, Input::endedFromTheStart},
                                           InputMode{"NonBlockingWaitsForEachKey", true, Input::keysTyped},
                                           InputMode{"NonBlockingEndedAtTheFirstPrompt", true,
                                                     Input::endedAtTheFirstPrompt}),
                         caseName);

TEST_F(Simulators, EntriesAndAnExitShareOneCarPark) {
    Process& firstEntry = start("indkoersel");
    expectLineSoon(firstEntry, "");
    firstEntry.send("x\n");
    expectLineSoon(firstEntry, " - tast et tegn og retur");
    Process& secondEntry = start("indkoersel");
    Process& exit = start("udkoersel");
    expectLineSoon(secondEntry, " - tast et tegn og retur");
    expectLineSoon(exit, " - tast et tegn og retur");
    for (Process* p : {&firstEntry, &secondEntry, &exit}) p->send("k\n");

    // Cars enter in both entry consoles and leave in the exit console: the first two of each,
    // every one of them with a count in range.
    constexpr std::size_t carsEach = 2;
    const auto slow = patience() + 20s;  // a car moves every 2 to 8 seconds
    const std::vector<std::pair<Process*, std::string>> consoles{{&firstEntry, "Bil koert ind nu - der er nu "},
                                                                 {&secondEntry, "Bil koert ind nu - der er nu "},
                                                                 {&exit, "Bil koert ud nu - der er nu "}};
    for (const auto& consoleAndMove : consoles) {
        Process* const console = consoleAndMove.first;
        const std::string& moved = consoleAndMove.second;
        const auto isMove = [&](const std::string& line) { return line.rfind(moved, 0) == 0; };
        for (std::size_t car = 1; car <= carsEach; ++car) {
            ASSERT_TRUE(console->waitForLine(isMove, slow)) << "no car " << car << describe(*console);
        }
        std::vector<std::string> moves = console->lines(threadNotification);
        std::erase_if(moves, [&](const std::string& line) { return !isMove(line); });
        moves.resize(carsEach);
        for (const std::string& line : moves) {
            const int cars = std::stoi(line.substr(moved.size()));
            EXPECT_TRUE(cars >= 0 && cars <= 10) << line;
        }
    }
}

// A car's delay is the C library's rand() after srand(time(nullptr)) at the program's start key:
// an entry's car drives in every 4 to 8 seconds. Two entries whose keys come in the same second
// draw the same delays: the intervals between their cars are alike, each within that range, as
// their output's timing shows. Three cars each, two intervals.
TEST_F(Simulators, TwoEntriesStartedInOneSecondDrawTheSameDelays) {
    startFirstDriver();
    Process& one = start("indkoersel");
    Process& other = start("indkoersel");
    for (Process* entry : {&one, &other}) {
        expectLineSoon(*entry, " - tast et tegn og retur");
        awaitWaiting(*entry, Process::Waiting::forInput);
    }
    // Both keys just after the seeding clock (the system's, in seconds) has begun a second, so
    // that each program reads its key in that second even on a loaded machine.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) + 20ms);
    one.send("k\n");
    other.send("k\n");

    const std::string carStarts = "Start paa bil koerer ind";
    constexpr int cars = 3;
    const auto intervalsOf = [&](Process& entry) {
        for (int car = 1; car <= cars; ++car) {
            EXPECT_TRUE(entry.waitForLine(carStarts, patience() + 8s)) << "no car " << car << describe(entry);
        }
        const std::vector<std::string> lines = entry.lines();
        const std::vector<Clock::time_point> times = entry.lineTimes();
        std::vector<Clock::time_point> starts;
        for (std::size_t i = 0; i < lines.size() && starts.size() < cars; ++i) {
            if (lines[i] == carStarts) starts.push_back(times[i]);
        }
        std::vector<long> intervals;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            intervals.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[i - 1]).count());
        }
        return intervals;
    };
    const std::vector<long> ofOne = intervalsOf(one);
    const std::vector<long> ofOther = intervalsOf(other);
    ASSERT_EQ(ofOne.size(), static_cast<std::size_t>(cars - 1));
    ASSERT_EQ(ofOther.size(), ofOne.size());
    const long tolerance = platform().timingTolerance.count();
    for (std::size_t i = 0; i < ofOne.size(); ++i) {
        for (const long interval : {ofOne[i], ofOther[i]}) {
            EXPECT_GE(interval, 4000 - tolerance) << "interval " << i + 1 << ": " << interval << " ms";
            EXPECT_LT(interval, 8000 + tolerance) << "interval " << i + 1 << ": " << interval << " ms";
        }
        EXPECT_LE(std::abs(ofOne[i] - ofOther[i]), tolerance)
            << "interval " << i + 1 << ": " << ofOne[i] << " ms and " << ofOther[i] << " ms" << describe(one)
            << describe(other);
    }
}

// The detach line as the process ends, whether it is interrupted or exits in order: an entry
// program after its first car, ended by a signal, or the test driver's orderly exit (the car
// park's own programs have none).
class Detach : public CarParkTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(Detach, IsTheLastLineAsTheProgramEnds) {
    const Ending& ending = GetParam();
    Process* ended = &startFirstDriver();
    if (ending.signalNumber != 0) {
        Process& entry = start("indkoersel");
        expectLineSoon(entry, " - tast et tegn og retur");
        entry.send("k\n");
        expectLineSoon(entry, "Slut paa bil koerer ind");
        ended = &entry;
    }
    Process& program = *ended;
    end(program, ending);
    const auto status = program.waitForExit(patience());
    ASSERT_TRUE(status);
    if (ending.signalNumber == 0) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    } else {
        // Ended as it would have been without the library: on Linux by the signal itself.
        EXPECT_TRUE(platform().endedByInterrupt(*status, ending.signalNumber)) << "status " << *status;
    }
    EXPECT_EQ(program.lines(threadNotification).back(), detachLine) << describe(program);
    if (platform().notifiesThreads() && ending.signalNumber == SIGINT) {
        // The library is loaded by the program itself there, as its first step, and still sees
        // the thread that the console starts for Ctrl+C, which ends the process.
        const std::vector<std::string> lines = program.lines();
        ASSERT_GE(lines.size(), 2U) << describe(program);
        EXPECT_EQ(lines[lines.size() - 2], threadAttachLine) << describe(program);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Detach,
    ::testing::ValuesIn(endingsOfThisBuild(
        {{"OrderlyExit", 0}, {"Interrupt", SIGINT}, {"Terminate", SIGTERM}, {"HangUp", SIGHUP}, {"Quit", SIGQUIT}})),
    caseName);

// Any other argument, on either build (and on Windows every argument), changes nothing: the
// program runs as it runs without one, line for line, each time as the second process of a car
// park of its own, its standard input at its end.
TEST_F(CommandLine, AnyOtherArgumentIsIgnored) {
    std::vector<std::vector<std::string>> ignored{
        {"start"}, {""}, {"--verbose"}, {std::string(300, 'a')}, {"start", "now"}};
    if (platform().windows) ignored.insert(ignored.end(), {{"--help"}, {"-h"}, {"--version"}});
    const auto firstLines = [&](const std::string& program, const std::vector<std::string>& arguments) {
        startFirstDriver();
        Process& p = start(program, {.arguments = arguments, .closeInput = true});
        const bool carDone =
            p.waitForLine(program == "indkoersel" ? "Slut paa bil koerer ind" : emptyExitWaits, patience()).has_value();
        std::vector<std::string> lines = p.lines(threadNotification);
        EXPECT_TRUE(carDone) << describe(p);
        EXPECT_TRUE(p.errorLines().empty()) << describe(p);
        endAll();
        return lines;
    };
    for (const std::string program : {"indkoersel", "udkoersel"}) {
        const std::vector<std::string> without = firstLines(program, {});
        ASSERT_FALSE(HasFailure());
        ASSERT_GE(without.size(), 4U);
        for (const auto& arguments : ignored) {
            EXPECT_EQ(firstLines(program, arguments), without)
                << program << " with " << arguments.size() << " argument(s), the first '"
                << arguments.front().substr(0, 20) << "'";
        }
    }
}

// Without its library beside it (nor anywhere the loader looks), a program does not start: the
// platform's loader refuses it, with the loader's own status, and the program writes nothing of
// its own (Linux's loader names the library; Wine, quiet, says nothing).
TEST_F(CommandLine, WithoutItsLibraryTheProgramDoesNotStart) {
    namespace fs = std::filesystem;
    const fs::path alone = fs::temp_directory_path() / ("drux-alone." + std::to_string(getpid()));
    fs::remove_all(alone);
    fs::create_directories(alone);
    const std::string program = "indkoersel" + platform().exeSuffix;
    fs::copy_file(fs::path(platform().binDir) / program, alone / program);
    Process& p = startPath((alone / program).string());
    const auto status = p.waitForExit(patience());
    fs::remove_all(alone);
    ASSERT_TRUE(status) << describe(p);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == platform().missingLibraryStatus())
        << "status " << *status << describe(p);
    EXPECT_TRUE(p.lines().empty()) << describe(p);
    const std::vector<std::string> errors = p.errorLines();
    for (const std::string& line : errors) EXPECT_NE(line.rfind("indkoersel", 0), 0U) << line;
    if (!platform().windows) {
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& l) {
            return l.find(platform().libraryFileName()) != std::string::npos;
        })) << describe(p);
    }
}

// The one letter outside ASCII, as the console's encoding wants it.
struct Encoding {
    const char* name;
    const char* locale;
    std::string letter;  // how "ø" must arrive
    friend std::ostream& operator<<(std::ostream& os, const Encoding& c) { return os << c.name; }
};

class ConsoleEncoding : public CarParkTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(ConsoleEncoding, TheLetterOeArrivesAsTheConsoleWantsIt) {
    const Encoding encoding = GetParam();
    const std::string letter = platform().convertsForUtf8Locale() ? encoding.letter : "\xF8";
    Process& exit = start("udkoersel", {.environment = {std::string("LC_ALL=") + encoding.locale}});
    expectLineSoon(exit, "");
    exit.send("x\n");
    expectLineSoon(exit, "Udk" + letter + "rsel start");
    exit.send("k\n");
    expectLineSoon(exit, "P-hus tomt udk" + letter + "rsel venter");
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleEncoding,
                         ::testing::Values(Encoding{"CLocale", "C", "\xF8"}, Encoding{"PosixLocale", "POSIX", "\xF8"},
                                           Encoding{"Utf8Locale", "C.UTF-8", "\xC3\xB8"},
                                           Encoding{"Utf8LocaleNotInstalled", "xx_YY.UTF-8", "\xC3\xB8"}),
                         caseName);

}  // namespace
}  // namespace drux::test

namespace drux::test {
namespace {

// Whatever an operator's terminal (or a script) sends at the two prompts: white space is no
// key, any other byte is, and a key's line is used up whole however long it is, so that the rest
// of the car park's key line is no key for the program's prompt.
enum class Reached { libraryPrompt, programPrompt, cars };

// A console program as its first car shows it: its prompt's text, and its first car's lines.
struct Console {
    const char* program;
    const char* startText;
    std::vector<std::string> firstCar;
};
const Console entryConsole{
    "indkoersel",
    "Indk\xF8rsel Start",
    {"Start paa bil koerer ind", "Start paa bil koerer ind - Critical section biler= 0 pladser 10",
     "Bil koert ind nu - der er nu 1 biler"}};
const Console exitConsole{"udkoersel", "Udk\xF8rsel start", {"Start paa bil koerer ud", emptyExitWaits}};

struct KeyInput {
    const char* name;
    std::string input;  // sent at the car park's start prompt
    Reached reached;
    const Console* console = &entryConsole;
    std::string atTheProgramsPrompt;  // sent once the program's own prompt shows
    std::string programsKey = "k\n";  // sent where the program's prompt still waits
    friend std::ostream& operator<<(std::ostream& os, const KeyInput& c) { return os << c.name; }
};

class BadKeyInput : public CarParkTest, public ::testing::WithParamInterface<KeyInput> {};

TEST_P(BadKeyInput, StartsTheProgramOnlyOnRealKeys) {
    const KeyInput& c = GetParam();
    Process& console = start(c.console->program);
    expectCarParkPrompt(console);
    console.send(c.input);

    if (c.reached == Reached::libraryPrompt) {
        awaitWaiting(console, Process::Waiting::forInput);
        EXPECT_TRUE(staysQuiet(console)) << "that was taken for the start key";
        console.send("k\n");
    }
    expectNext(console, attachLine(0));
    expectNext(console, c.console->startText);
    expectNext(console, " - tast et tegn og retur");
    console.send(c.atTheProgramsPrompt);
    if (c.reached != Reached::cars) {
        awaitWaiting(console, Process::Waiting::forInput);
        EXPECT_TRUE(staysQuiet(console)) << "the program's prompt took that for its key";
        console.send(c.programsKey);
    }
    for (const std::string& line : c.console->firstCar) expectNext(console, line);
}

const std::string megabyteLine = "x" + std::string(1 << 20, 'y') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, BadKeyInput,
    ::testing::Values(KeyInput{"OnlyWhiteSpace", "  \t\n\n \r\n", Reached::libraryPrompt},
                      KeyInput{"NulByte", std::string("\0\n", 2), Reached::programPrompt},
                      KeyInput{"BytesAbove127", "\xF8\xFF\n", Reached::programPrompt},
                      KeyInput{"NulThenHighByte", std::string("\0\n\xFF\n", 4), Reached::cars},
                      KeyInput{"MegabyteLine", megabyteLine, Reached::programPrompt},
                      KeyInput{"MegabyteLineThenKey", megabyteLine + "z\n", Reached::cars},
                      // Blanks before the key, and the rest of its line, which the program does not see.
                      KeyInput{"RestOfTheKeyLine", "   x rest of the line\n", Reached::programPrompt},
                      // The same for the exit program: each prompt is answered on a line of its own.
                      KeyInput{"RestOfTheKeyLineAtTheExit", "a and more\n", Reached::programPrompt, &exitConsole, "",
                               "b\n"},
                      // Enter alone, however often, starts no program; a key after blanks does.
                      KeyInput{"EnterAloneAtTheProgramsPrompt", "x\n", Reached::programPrompt, &entryConsole,
                               "\n\n   \n\t\n", "   k\n"}),
    caseName);

}  // namespace
}  // namespace drux::test
