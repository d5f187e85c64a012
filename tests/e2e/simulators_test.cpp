// The entry and exit programs, started as an operator starts them.
#include <signal.h>
#include <sys/wait.h>

#include "car_park_fixture.h"

namespace drux::test {
namespace {

class Simulators : public CarParkTest {};

TEST_F(Simulators, EntryProgramAsSecondLoadShowsItsPromptThenItsFirstCar) {
    Process& first = startFirstDriver();
    Process& entry = start("indkoersel");
    expectNext(entry, attachLine(1));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    EXPECT_FALSE(entry.anyLineWithin(500ms, threadNotification))
        << "the program did not wait for its key" << describe(entry);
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

TEST_F(Simulators, FirstLoadAnswersTwoPromptsEachOnItsOwnLine) {
    Process& exit = start("udkoersel");
    expectCarParkPrompt(exit);
    exit.send("a and more\n");
    expectNext(exit, attachLine(0));
    expectNext(exit, "Udk\xF8rsel start");
    expectNext(exit, " - tast et tegn og retur");
    EXPECT_FALSE(exit.anyLineWithin(500ms, threadNotification))
        << "the rest of the first line answered the second prompt" << describe(exit);
    exit.send("b\n");
    expectNext(exit, "Start paa bil koerer ud");
    expectNext(exit, emptyExitWaits);
}

TEST_F(Simulators, EnterAloneDoesNotStartTheProgram) {
    startFirstDriver();
    Process& entry = start("indkoersel");
    expectLineSoon(entry, " - tast et tegn og retur");
    entry.send("\n\n   \n\t\n");
    EXPECT_FALSE(entry.anyLineWithin(700ms, threadNotification))
        << "blank lines started the program" << describe(entry);
    entry.send("   k\n");
    expectNext(entry, "Start paa bil koerer ind");
}

TEST_F(Simulators, EndOfInputAtBothPromptsStartsTheLoop) {
    Process& entry = start("indkoersel", {.closeInput = true});
    expectCarParkPrompt(entry);
    expectNext(entry, attachLine(0));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    expectNext(entry, "Start paa bil koerer ind");
    expectLineSoon(entry, "Slut paa bil koerer ind");
}

// A standard input opened non-blocking that nobody has written to yet has nothing to read:
// that is not the end of input, and each prompt still waits for its key.
TEST_F(Simulators, NonBlockingInputStillWaitsForEachKey) {
    Process& entry = start("indkoersel", {.nonBlockingInput = true});
    expectCarParkPrompt(entry);
    EXPECT_FALSE(entry.anyLineWithin(700ms, threadNotification))
        << "the car park started without its key" << describe(entry);
    entry.send("x\n");
    expectNext(entry, attachLine(0));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    EXPECT_FALSE(entry.anyLineWithin(700ms, threadNotification))
        << "the program started without its key" << describe(entry);
    entry.send("k\n");
    expectNext(entry, "Start paa bil koerer ind");
}

// And its real end still lets both prompts go on.
TEST_F(Simulators, NonBlockingInputAtItsEndStartsTheLoop) {
    Process& entry = start("indkoersel", {.nonBlockingInput = true});
    expectLineSoon(entry, "");
    entry.closeInput();
    expectNext(entry, attachLine(0));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    expectNext(entry, "Start paa bil koerer ind");
}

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

    // Cars enter in both entry consoles and leave in the exit console.
    const auto moved = [](const char* prefix) {
        return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
    };
    const auto slow = patience() + 20s;  // a car moves every 2 to 8 seconds
    ASSERT_TRUE(exit.waitForLine(moved("Bil koert ud nu - der er nu "), slow)) << describe(exit);
    for (Process* p : {&firstEntry, &secondEntry}) {
        ASSERT_TRUE(p->waitForLine(moved("Bil koert ind nu - der er nu "), slow)) << describe(*p);
    }
    for (Process* p : {&firstEntry, &secondEntry, &exit}) {
        for (const auto& line : p->lines(threadNotification)) {
            if (line.rfind("Bil koert", 0) != 0) continue;
            const int cars = std::stoi(line.substr(line.find("der er nu ") + 10));
            EXPECT_TRUE(cars >= 0 && cars <= 10) << line;
        }
    }
}

// The detach line as the process ends, whether it is interrupted or exits in order.
struct EndingSignal {
    const char* name;
    int signalNumber;
    friend std::ostream& operator<<(std::ostream& os, const EndingSignal& c) { return os << c.name; }
};

class Detach : public CarParkTest, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(Detach, IsTheLastLineOfAnInterruptedProgram) {
    if (const char* why = platform().cannotEndBy(GetParam().signalNumber)) GTEST_SKIP() << why;
    startFirstDriver();
    Process& entry = start("indkoersel");
    expectLineSoon(entry, " - tast et tegn og retur");
    entry.send("k\n");
    expectLineSoon(entry, "Slut paa bil koerer ind");
    entry.signal(GetParam().signalNumber);
    const auto status = entry.waitForExit(patience());
    ASSERT_TRUE(status);
    // Ended as it would have been without the library: on Linux by the signal itself.
    EXPECT_TRUE(platform().endedByInterrupt(*status, GetParam().signalNumber)) << "status " << *status;
    EXPECT_EQ(entry.lines(threadNotification).back(), detachLine) << describe(entry);
}

INSTANTIATE_TEST_SUITE_P(Signals, Detach,
                         ::testing::Values(EndingSignal{"Interrupt", SIGINT}, EndingSignal{"Terminate", SIGTERM},
                                           EndingSignal{"HangUp", SIGHUP}, EndingSignal{"Quit", SIGQUIT}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Simulators, DetachIsTheLastLineOfAnOrderlyExit) {
    Process& driver = startFirstDriver();
    driver.send("exit 0\n");
    const auto status = driver.waitForExit(patience());
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(driver.lines(threadNotification).back(), detachLine) << describe(driver);
}

TEST_F(Simulators, IgnoredSignalStaysIgnored) {
    if (!platform().hasSignals()) GTEST_SKIP() << "a hang-up ignored from the start (nohup) is a Linux matter";
    // As under nohup: the program was started with SIGHUP ignored and keeps it so.
    startFirstDriver();
    Process& entry = start("indkoersel", {.prefix = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\""}});
    expectLineSoon(entry, " - tast et tegn og retur");
    entry.signal(SIGHUP);
    entry.send("k\n");
    expectLineSoon(entry, "Slut paa bil koerer ind");
    EXPECT_TRUE(entry.running());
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
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace drux::test

namespace drux::test {
namespace {

// Whatever an operator's terminal (or a script) sends at the two prompts: white space is no
// key, any other byte is, and a key's line is used up whole however long it is.
enum class Reached { libraryPrompt, programPrompt, cars };

struct KeyInput {
    const char* name;
    std::string input;
    Reached reached;
    friend std::ostream& operator<<(std::ostream& os, const KeyInput& c) { return os << c.name; }
};

class BadKeyInput : public CarParkTest, public ::testing::WithParamInterface<KeyInput> {};

TEST_P(BadKeyInput, StartsTheProgramOnlyOnRealKeys) {
    const KeyInput& c = GetParam();
    Process& entry = start("indkoersel");
    expectCarParkPrompt(entry);
    entry.send(c.input);

    if (c.reached == Reached::libraryPrompt) {
        EXPECT_FALSE(entry.anyLineWithin(700ms, threadNotification))
            << "that was taken for the start key" << describe(entry);
        entry.send("k\n");
    }
    expectNext(entry, attachLine(0));
    expectNext(entry, "Indk\xF8rsel Start");
    expectNext(entry, " - tast et tegn og retur");
    if (c.reached != Reached::cars) {
        EXPECT_FALSE(entry.anyLineWithin(700ms, threadNotification))
            << "the program's prompt did not wait" << describe(entry);
        entry.send("k\n");
    }
    expectNext(entry, "Start paa bil koerer ind");
    expectNext(entry, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
    expectNext(entry, "Bil koert ind nu - der er nu 1 biler");
}

const std::string megabyteLine = "x" + std::string(1 << 20, 'y') + "\n";

INSTANTIATE_TEST_SUITE_P(Keys, BadKeyInput,
                         ::testing::Values(KeyInput{"OnlyWhiteSpace", "  \t\n\n \r\n", Reached::libraryPrompt},
                                           KeyInput{"NulByte", std::string("\0\n", 2), Reached::programPrompt},
                                           KeyInput{"BytesAbove127", "\xF8\xFF\n", Reached::programPrompt},
                                           KeyInput{"NulThenHighByte", std::string("\0\n\xFF\n", 4), Reached::cars},
                                           KeyInput{"MegabyteLine", megabyteLine, Reached::programPrompt},
                                           KeyInput{"MegabyteLineThenKey", megabyteLine + "z\n", Reached::cars}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace drux::test
