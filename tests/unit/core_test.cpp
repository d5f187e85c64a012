// The platform-neutral core against a fake platform: the car operations' steps and waits, the
// invariant restored after a dead holder, the mutex's creation, and the console text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "car_park.h"
#include "case_name.h"
#include "drux_console.h"
#include "drux_monitor.h"
#include "fake_platform.h"
#include "journal.h"
#include "monitor_mutex.h"
#include "process_activity.h"
#include "trace_line.h"

namespace drux {
namespace {

using platform::MutexWait;

// A car park of ten spaces, initialised, with this process's handle to its mutex.
class Core : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        MonitorBlock& block = fake::platform().carPark.fields;
        atomicStore(block.initialising, 0);
        atomicStore(block.nameCounter, 1);
        atomicStore(block.tomt, 1);
        monitorBlock = &block;
        monitorMutex = platform::openNamedMutex("_ZKVMutexMonitor_DRUX_1", fake::platform().carPark);
    }
    static MonitorBlock& block() { return fake::platform().carPark.fields; }
    void cars(int biler, int fuld, int tomt) {
        atomicStore(block().biler, biler);
        atomicStore(block().fuld, fuld);
        atomicStore(block().tomt, tomt);
    }
    static const std::string& output() { return fake::platform().standardOutput; }
};

// A process that ends hands what it wrote to the fake's standard output and error to its real
// standard error, where a death test sees it.
void showFakeOutputAtExit() {
    std::atexit([] {
        for (const std::string* text : {&fake::platform().standardOutput, &fake::platform().standardError}) {
            (void)!::write(2, text->data(), text->size());
        }
    });
}

// --- The block's fields ------------------------------------------------------------------

// The one list of the fields follows the declaration: its i-th entry is the i-th 32-bit field,
// and no field is listed twice.
TEST(BlockFields, FollowTheDeclarationFieldForField) {
    MonitorBlock block{};
    const auto* start = reinterpret_cast<const char*>(&block);
    std::set<std::string> names;
    for (std::size_t i = 0; i < std::size(blockFields); ++i) {
        const auto* field = reinterpret_cast<const char*>(&(block.*blockFields[i].member));
        EXPECT_EQ(field - start, static_cast<std::ptrdiff_t>(i * sizeof(std::int32_t))) << blockFields[i].name;
        EXPECT_TRUE(names.insert(blockFields[i].name).second) << blockFields[i].name;
    }
}

// --- The invariant after a dead holder ---------------------------------------------------

struct Leftover {
    const char* name;
    int pladser, biler, fuld, tomt;  // as the dead holder left them
    int wantBiler, wantFuld, wantTomt;
    friend std::ostream& operator<<(std::ostream& os, const Leftover& c) { return os << c.name; }
};

class RestoreInvariant : public Core, public ::testing::WithParamInterface<Leftover> {};

TEST_P(RestoreInvariant, DerivesTheFlagsFromACountInRange) {
    const Leftover& c = GetParam();
    atomicStore(block().pladser, c.pladser);
    cars(c.biler, c.fuld, c.tomt);
    restoreInvariant(block());
    EXPECT_EQ(atomicLoad(block().biler), c.wantBiler);
    EXPECT_EQ(atomicLoad(block().fuld), c.wantFuld);
    EXPECT_EQ(atomicLoad(block().tomt), c.wantTomt);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, RestoreInvariant,
                         ::testing::Values(Leftover{"FilledWithoutFull", 10, 10, 0, 0, 10, 1, 0},
                                           Leftover{"EmptiedWithoutEmpty", 10, 0, 0, 0, 0, 0, 1},
                                           Leftover{"LeftOneSpaceWithFull", 10, 9, 1, 0, 9, 0, 0},
                                           Leftover{"BroughtACarWithEmpty", 10, 1, 0, 1, 1, 0, 0},
                                           Leftover{"BothFlagsBesideAFreeSpace", 10, 5, 1, 1, 5, 0, 0},
                                           Leftover{"CountAboveCapacity", 10, 12, 0, 0, 10, 1, 0},
                                           Leftover{"CountBelowZero", 10, -3, 1, 0, 0, 0, 1},
                                           Leftover{"AlreadySound", 10, 4, 0, 0, 4, 0, 0}),
                         test::caseName);

// --- Waiting ---------------------------------------------------------------------------

// An entry at a full car park, and what the other side does while it waits.
struct Wait {
    const char* name;
    bool stopBefore;          // a stop already requested when the entry starts
    int freedAfterSleeps;     // the other side frees a space after this many sleeps; 0: as soon as
                              // the entry lets the mutex go, before its first look; -1: never
    std::vector<int> sleeps;  // what the entry sleeps
    bool entered;
    friend std::ostream& operator<<(std::ostream& os, const Wait& c) { return os << c.name; }
};

class WaitingEntry : public Core, public ::testing::WithParamInterface<Wait> {};

TEST_P(WaitingEntry, LooksAtTheFlagBeforeSleepingAndAtTheStopOnlyAfter) {
    const Wait& c = GetParam();
    cars(10, 1, 0);
    if (c.stopBefore) atomicStore(block().stopRequested, 1);
    bool freed = false;
    const auto freeOne = [&](MonitorBlock& b) {  // one exit, once
        if (freed) return;
        freed = true;
        atomicStore(b.fuld, 0);
        atomicStore(b.biler, 9);
    };
    fake::Platform& p = fake::platform();
    if (c.freedAfterSleeps == 0) {
        p.onRelease = [&](MonitorBlock& b) { freeOne(b); };
    } else if (c.freedAfterSleeps > 0) {
        p.onSleep = [&](MonitorBlock& b, int sleeps) {
            if (sleeps == c.freedAfterSleeps) freeOne(b);
        };
    }
    DRUX_Monitor_BilKoererInd();

    EXPECT_EQ(p.sleeps, c.sleeps);
    EXPECT_EQ(p.held, 0) << "returned holding the mutex";
    std::string expected =
        "Start paa bil koerer ind\n"
        "Start paa bil koerer ind - Critical section biler= 10 pladser 10\n"
        "P-hus fuld indk\xF8rsel venter\n";
    if (c.entered) expected += "Bil koert ind nu - der er nu 10 biler\nP-hus fuld\nSlut paa bil koerer ind\n";
    EXPECT_EQ(output(), expected);
    // Full again once the entry took the freed space; full still when it gave up.
    EXPECT_EQ(atomicLoad(block().biler), 10);
    EXPECT_EQ(atomicLoad(block().fuld), 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitingEntry,
                         ::testing::Values(Wait{"FreedBeforeTheFirstLook", false, 0, {}, true},
                                           Wait{"FreedAfterThreeSleeps", false, 3, {10, 10, 10}, true},
                                           // Already stopped, and the flag already clear: straight back to the mutex.
                                           Wait{"StoppedButFreedBeforeTheFirstLook", true, 0, {}, true},
                                           // A stop costs one sleep, then the call returns without its car.
                                           Wait{"StoppedAndNeverFreed", true, -1, {10}, false}),
                         test::caseName);

// --- The lines with a count ------------------------------------------------------------

// An entry and an exit at every count they can start from, and at counts and capacities that
// only a staged block has: the lines that the compiler made, and those built at run time
// outside its tables, are the same text.
TEST_F(Core, CountLinesAreTheSameFromTheTablesAndBuilt) {
    struct Start {
        int pladser, biler;
    };
    std::vector<Start> starts;
    for (int biler = 0; biler <= 10; ++biler) starts.push_back({10, biler});
    for (const Start odd : {Start{3, 0}, Start{3, 2}, Start{12, 11}, Start{100, 42}}) starts.push_back(odd);
    for (const Start start : starts) {
        if (start.biler < start.pladser) {
            cars(start.biler, 0, start.biler == 0 ? 1 : 0);
            atomicStore(block().pladser, start.pladser);
            fake::platform().standardOutput.clear();
            DRUX_Monitor_BilKoererInd();
            std::string expected = "Start paa bil koerer ind\n";
            expected += "Start paa bil koerer ind - Critical section biler= " + std::to_string(start.biler);
            expected += " pladser " + std::to_string(start.pladser) + "\n";
            expected += "Bil koert ind nu - der er nu " + std::to_string(start.biler + 1) + " biler\n";
            if (start.biler + 1 == start.pladser) expected += "P-hus fuld\n";
            expected += "Slut paa bil koerer ind\n";
            EXPECT_EQ(output(), expected) << start.biler << " of " << start.pladser;
        }
        if (start.biler > 0) {
            cars(start.biler, start.biler == start.pladser ? 1 : 0, 0);
            atomicStore(block().pladser, start.pladser);
            fake::platform().standardOutput.clear();
            DRUX_Monitor_BilKoererUd();
            std::string expected = "Start paa bil koerer ud\n";
            expected += "Bil koert ud nu - der er nu " + std::to_string(start.biler - 1) + " biler\n";
            if (start.biler == 1) expected += "P-hus tomt\n";
            expected += "Slut paa bil koerer ud\n";
            EXPECT_EQ(output(), expected) << start.biler << " of " << start.pladser;
        }
    }
}

// --- What the board is told ----------------------------------------------------------------

TEST_F(Core, TheBoardFollowsTheCarsAndWhatTheProcessDoes) {
    joinActivity(ProcessState::atOwnPrompt);
    const CarParkActivity& activity = fake::platform().activity;
    const ProcessSlot& slot = activity.slots[0];
    EXPECT_EQ(slot.pid, 4321);
    EXPECT_STREQ(slot.program, "core_tests");
    EXPECT_EQ(slot.state, static_cast<int>(ProcessState::atOwnPrompt));

    // An exit at an empty car park waits (and says so), until a car comes in a second later.
    std::vector<int> statesWhileAsleep;
    fake::platform().onSleep = [&](MonitorBlock& b, int) {
        statesWhileAsleep.push_back(slot.state);
        ++fake::platform().seconds;
        atomicStore(b.tomt, 0);
        atomicStore(b.biler, 1);
    };
    DRUX_Monitor_BilKoererUd();
    EXPECT_EQ(statesWhileAsleep, std::vector<int>{static_cast<int>(ProcessState::waitingEmpty)});
    EXPECT_EQ(slot.state, static_cast<int>(ProcessState::driving));
    EXPECT_EQ(slot.counts.exitWaits, 1);
    EXPECT_EQ(slot.counts.carsOut, 1);
    EXPECT_EQ(slot.carsMoved, 1);

    // Three entries in that same second: the second's entry holds where the count stood before
    // its first move, and how low and high it went.
    for (int i = 0; i < 3; ++i) DRUX_Monitor_BilKoererInd();
    EXPECT_EQ(slot.counts.carsIn, 3);
    EXPECT_EQ(slot.carsMoved, 4);
    const CountSecond& second = activity.history[1001 % historySeconds];
    EXPECT_EQ(second.second, 1001);
    EXPECT_EQ(second.before, 1);
    EXPECT_EQ(second.low, 0);
    EXPECT_EQ(second.high, 3);
}

TEST_F(Core, WithoutASlotTheCarsStillMoveAndAreCounted) {
    fake::platform().slotFree = false;
    joinActivity(ProcessState::atOwnPrompt);
    DRUX_Monitor_BilKoererInd();
    const CarParkActivity& activity = fake::platform().activity;
    EXPECT_EQ(activity.withoutSlot.carsIn, 1);
    EXPECT_EQ(activity.slots[0].pid, 0);
    EXPECT_EQ(totalCounts(activity).carsIn, 1);
}

// A slot's next owner (the fake gives every process slot 0, as a real one that was freed by
// its owner's end) starts its own count at 0 and adds to the slot's counts: the board's totals
// keep the cars of the process that ended.
TEST_F(Core, TheTotalsKeepTheCarsOfAProcessThatEndedWhenItsSlotIsTakenAgain) {
    CarParkActivity& activity = fake::platform().activity;
    activity.withoutSlot.carsIn = 5;  // processes without a slot drove too
    joinActivity(ProcessState::atOwnPrompt);
    DRUX_Monitor_BilKoererInd();
    DRUX_Monitor_BilKoererInd();
    DRUX_Monitor_BilKoererUd();

    joinActivity(ProcessState::atOwnPrompt);  // the next owner
    EXPECT_EQ(activity.slots[0].carsMoved, 0);
    DRUX_Monitor_BilKoererUd();
    const ActivityCounts total = totalCounts(activity);
    EXPECT_EQ(total.carsIn, 7);
    EXPECT_EQ(total.carsOut, 2);
    EXPECT_EQ(activity.slots[0].carsMoved, 1);

    resetActivity(activity);  // a new car park counts from nothing
    EXPECT_EQ(totalCounts(activity).carsIn, 0);
    EXPECT_EQ(totalCounts(activity).carsOut, 0);
}

// --- What the journal is told ---------------------------------------------------------------

// The journal's entries in order: each line's text and flags, or the release before a wait.
std::vector<std::string> journalEntriesSoFar(const CarParkJournal& journal) {
    std::vector<std::string> entries;
    const std::uint32_t next = journalLoad(journal.header.next);
    for (std::uint32_t n = journalLoad(journal.header.first); n != next; ++n) {
        JournalCopy copy;
        if (readJournalEntry(journal, n, copy) != JournalRead::whole) {
            entries.push_back("(not whole)");
            continue;
        }
        EXPECT_EQ(copy.pid, 4321U);
        EXPECT_EQ(copy.programName(), "core_tests");
        if (copy.kind == JournalKind::mutexReleased) {
            entries.push_back("[released to wait]");
            continue;
        }
        std::string entry(copy.line());
        if ((copy.flags & journalTaken) != 0) entry += " [taken]";
        if ((copy.flags & journalDeadHolder) != 0) entry += " [from a dead holder]";
        if ((copy.flags & journalReleasing) != 0) entry += " [released after]";
        entries.push_back(entry);
    }
    return entries;
}

// Without a reader nothing is written; with one, every line in the order of the output, the
// first under the mutex saying that it was taken and the last that it is released after it, and
// a release of its own where the car gives the mutex up to wait.
TEST_F(Core, TheJournalHasEveryLineAndWhereTheMutexWasTakenAndReleased) {
    joinActivity(ProcessState::atOwnPrompt);
    joinJournal();
    CarParkJournal& journal = *fake::platform().journal;
    resetJournal(journal, {}, [] { return false; });
    DRUX_Monitor_BilKoererInd();
    EXPECT_EQ(journalLoad(journal.header.next), journalLoad(journal.header.first)) << "an entry without a reader";

    announceJournalReader(journal);
    fake::platform().standardOutput.clear();
    cars(0, 0, 1);
    fake::platform().onSleep = [](MonitorBlock& b, int) {
        atomicStore(b.tomt, 0);
        atomicStore(b.biler, 1);
    };
    DRUX_Monitor_BilKoererUd();
    cars(9, 0, 0);
    fake::platform().waits = {MutexWait::ownerDied};
    DRUX_Monitor_BilKoererInd();
    const std::vector<std::string> expected{
        "Start paa bil koerer ud",
        "P-hus tomt udk\xF8rsel venter [taken]",
        "[released to wait]",
        "Bil koert ud nu - der er nu 0 biler [taken]",
        "P-hus tomt [released after]",
        "Slut paa bil koerer ud",
        "Start paa bil koerer ind",
        std::string("Start paa bil koerer ind - Critical section biler= 9 pladser 10") +
            " [taken] [from a dead holder]",
        "Bil koert ind nu - der er nu 10 biler",
        "P-hus fuld [released after]",
        "Slut paa bil koerer ind",
    };
    EXPECT_EQ(journalEntriesSoFar(journal), expected);
    std::string lines;
    for (const std::string& entry : journalEntriesSoFar(journal)) {
        if (entry.front() != '[') lines += entry.substr(0, entry.find(" [")) + "\n";
    }
    EXPECT_EQ(lines, output()) << "the journal's lines are the output's, in its order";
}

// --- The monitor mutex ----------------------------------------------------------------------

TEST_F(Core, TakingOverFromADeadHolderRestoresTheInvariantBeforeTheCarMoves) {
    // The holder died having filled the car park, before it could set fuld.
    cars(10, 0, 0);
    fake::platform().waits = {MutexWait::ownerDied};
    fake::platform().onSleep = [](MonitorBlock& b, int) {
        EXPECT_EQ(atomicLoad(b.fuld), 1) << "the waiter polls a flag that nobody will clear";
        atomicStore(b.stopRequested, 1);
    };
    DRUX_Monitor_BilKoererInd();
    EXPECT_EQ(fake::platform().sleeps.size(), 1U) << "the waiter spun instead of sleeping";
    EXPECT_NE(fake::platform().standardError.find("car park state mended"), std::string::npos);
}

TEST_F(Core, AWaitForTheMutexThatFailsOutrightEndsTheProcessWithStatusOne) {
    fake::platform().waits = {MutexWait::failed};
    EXPECT_EXIT(
        {
            showFakeOutputAtExit();
            DRUX_Monitor_BilKoererUd();
        },
        ::testing::ExitedWithCode(1), "^Start paa bil koerer ud\ndrux_monitor: waiting for the monitor mutex failed");
}

struct Creation {
    const char* name;
    platform::MutexCreation result;
    std::string lines;  // after the CreateMutex line
    friend std::ostream& operator<<(std::ostream& os, const Creation& c) { return os << c.name; }
};

class CreateMutex : public Core, public ::testing::WithParamInterface<Creation> {};

TEST_P(CreateMutex, TracesWhatHappened) {
    atomicStore(block().nameCounter, 0);
    fake::platform().creation = GetParam().result;
    const std::string expected = "CreateMutex '_ZKVMutexMonitor_DRUX_1'\n" + GetParam().lines;
    if (GetParam().result == platform::MutexCreation::failed) {
        EXPECT_EXIT(
            {
                showFakeOutputAtExit();
                CreateMonitorMutex("DRUX", 1, 1);
            },
            ::testing::ExitedWithCode(1), expected);
        return;
    }
    CreateMonitorMutex("DRUX", 1, 1);
    EXPECT_EQ(output(), expected);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_DRUX_1");
}

INSTANTIATE_TEST_SUITE_P(Results, CreateMutex,
                         ::testing::Values(Creation{"Created", platform::MutexCreation::created, ""},
                                           Creation{"AlreadyExisted", platform::MutexCreation::alreadyExisted,
                                                    "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'\n"},
                                           Creation{"Failed", platform::MutexCreation::failed,
                                                    "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'\n"}),
                         test::caseName);

TEST_F(Core, CounterMakesEachCreationANewMutexAndWithoutItTheNumberIsZero) {
    atomicStore(block().nameCounter, 0);
    CreateMonitorMutex("UNITTEST", 1, 1);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_1");
    CreateMonitorMutex("UNITTEST", 1, 1);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_2");
    CreateMonitorMutex("UNITTEST", 1, 0);
    EXPECT_STREQ(mutexName, "_ZKVMutexMonitor_UNITTEST_0");
    CreateMonitorMutex("UNITTEST", 0, 0);
    EXPECT_STREQ(mutexName, "P4321_ZKVMutexMonitor_UNITTEST_0");
    EXPECT_EQ(atomicLoad(block().nameCounter), 2);
}

TEST_F(Core, NameThatDoesNotFitIsACreationFailure) {
    const std::string longBase(190, 'B');  // 190 + 19 fixed characters: over 199
    EXPECT_EXIT(
        {
            showFakeOutputAtExit();
            CreateMonitorMutex(longBase.c_str(), 1, 0);
        },
        ::testing::ExitedWithCode(1), "Error ved create mutex '_ZKVMutexMonitor_B+_0'\n.*longer than 199 bytes");
}

// --- Console text ------------------------------------------------------------------------

struct Text {
    const char* name;
    std::string latin1;
    bool utf8;
    std::string written;
    friend std::ostream& operator<<(std::ostream& os, const Text& c) { return os << c.name; }
};

class ConsoleOutput : public Core, public ::testing::WithParamInterface<Text> {};

TEST_P(ConsoleOutput, GoesOutAsTheConsoleWantsIt) {
    writeForConsole(GetParam().latin1, GetParam().utf8);
    EXPECT_EQ(output(), GetParam().written);
}

const std::string manyLetters(3000, '\xF8');
// The letter as UTF-8, 0xC3 0xB8, that many times.
std::string manyLettersInUtf8() {
    std::string text;
    for (std::size_t i = 0; i < manyLetters.size(); ++i) text += "\xC3\xB8";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleOutput,
    ::testing::Values(Text{"AsciiIsTheSameInBoth", "Start paa bil koerer ud\n", true, "Start paa bil koerer ud\n"},
                      Text{"OeAsUtf8", "udk\xF8rsel\n", true, "udk\xC3\xB8rsel\n"},
                      Text{"OeAsTheByte", "udk\xF8rsel\n", false, "udk\xF8rsel\n"},
                      Text{"TheWholeUpperHalf", "\x80\xBF\xC0\xFF", true, "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF"},
                      Text{"Empty", "", true, ""},
                      // Longer than one chunk of the conversion: split, nothing lost or doubled.
                      Text{"LongerThanAChunk", manyLetters + "x", true, manyLettersInUtf8() + "x"}),
    test::caseName);

TEST(TraceLine, KeepsWhatFitsAndNoNumberCutShort) {
    TraceLine line;
    line << std::string(TraceLine::capacity - 3, 'a');
    line << 12345;  // five digits, three places left: none of it
    EXPECT_EQ(line.text(), std::string(TraceLine::capacity - 3, 'a'));
    line << 42 << "xyz";
    EXPECT_EQ(line.text(), std::string(TraceLine::capacity - 3, 'a') + "42x");
    line << "more";
    EXPECT_EQ(line.text().size(), TraceLine::capacity);
}

// Whether a line needs converting for a UTF-8 console is known once it is built: from the
// compiler for the library's own texts, from a look at each text made at run time.
static_assert(drux::ConsoleText("Start paa bil koerer ind\n").ascii());
static_assert(!drux::ConsoleText("P-hus fuld indk\xF8rsel venter\n").ascii());

TEST(TraceLine, KnowsWhetherItIsPlainAscii) {
    struct Case {
        const char* name;
        std::function<void(TraceLine&)> build;
        bool ascii;
    };
    const Case cases[] = {
        {"LiteralsAndNumbers", [](TraceLine& l) { l << "biler= " << -3 << "\n"; }, true},
        {"LiteralWithTheLetter", [](TraceLine& l) { l << "udk\xF8rsel " << 1; }, false},
        {"RuntimeText", [](TraceLine& l) { l << std::string("navn") << "\n"; }, true},
        {"RuntimeTextWithTheLetter", [](TraceLine& l) { l << "'" << std::string("k\xF8r") << "'\n"; }, false},
        {"LetterFirstThenAscii", [](TraceLine& l) { l << std::string_view("\xF8") << "abc" << 7; }, false},
    };
    for (const Case& c : cases) {
        TraceLine line;
        c.build(line);
        EXPECT_EQ(line.ascii(), c.ascii) << c.name;
    }
}

TEST_F(Core, ANotificationLineIsDroppedWhileAnotherThreadsWriteIsStuckAndTheCarsStillTrace) {
    fake::platform().standardOutputFree = false;
    writeNotificationLine("DLL_Drux_Multiprocess DllMain called - reason=THREAD_DETACH\n");
    EXPECT_EQ(output(), "");
    DRUX_Monitor_BilKoererInd();
    EXPECT_EQ(output().rfind("Start paa bil koerer ind\n", 0), 0U) << output();
    fake::platform().standardOutputFree = true;
    writeNotificationLine("DLL_Drux_Multiprocess DllMain called - reason=THREAD_DETACH\n");
    EXPECT_NE(output().find("reason=THREAD_DETACH\n"), std::string::npos) << output();
}

TEST(TraceLine, WritesSignedNumbersWithoutPaddingOrGrouping) {
    TraceLine line;
    line << "biler= " << 0 << " " << -7 << " " << 2147483647 << " " << (-2147483647 - 1);
    EXPECT_EQ(line.text(), "biler= 0 -7 2147483647 -2147483648");
}

}  // namespace
}  // namespace drux
