// The journal's ring as a reader takes it (car_park_journal.h, parkstatus/journal.h): an entry is
// whole or not taken, whatever a writer was doing when it died or stalled; what cannot be read is
// counted lost where it was, and only once a writer has had its time; a new car park is read from
// its start. The entries are written here with the writer's own steps, one process, no clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "car_park_journal.h"
#include "case_name.h"
#include "journal_follower.h"
#include "timeline.h"

namespace drux {
namespace {

using namespace std::chrono_literals;

const std::uint32_t program[journalProgramSize / 4] = {0x6b646e69, 0x7372656f, 0x6c65, 0};  // "indkoersel"

struct Ring {
    std::unique_ptr<CarParkJournal> journal = std::make_unique<CarParkJournal>();

    Ring() {
        resetJournal(*journal, {}, [] { return true; });
    }
    std::uint32_t draw() { return std::atomic_ref<std::uint32_t>(journal->header.next).fetch_add(1); }
    // Entry n written whole, as a car writes it.
    void write(std::uint32_t n, std::string_view text, std::uint32_t pid = 7) {
        const JournalBody body = makeJournalBody(n, pid, std::uint64_t{1000} * n, JournalKind::line, 0, program, text);
        JournalEntry& entry = journalEntryOf(*journal, n);
        claimJournalEntry(entry, n);
        storeJournalBody(entry, body, body.stored);
        publishJournalEntry(entry, n);
    }
    std::uint32_t writeNext(std::string_view text) {
        const std::uint32_t n = draw();
        write(n, text);
        return n;
    }
};

// --- One entry -------------------------------------------------------------------------------

// What a writer may leave in entry n's place, and what a reader makes of it.
struct Leftover {
    const char* name;
    std::function<void(Ring&, std::uint32_t n)> leave;
    JournalRead read;
    friend std::ostream& operator<<(std::ostream& os, const Leftover& c) { return os << c.name; }
};

class EntryLeftBy : public ::testing::TestWithParam<Leftover> {};

TEST_P(EntryLeftBy, IsTakenWholeOrNotAtAll) {
    Ring ring;
    ring.write(0, "Start paa bil koerer ind");  // n's place as the ring's last round left it
    const std::uint32_t n = journalEntries;
    GetParam().leave(ring, n);
    JournalCopy copy;
    EXPECT_EQ(readJournalEntry(*ring.journal, n, copy), GetParam().read);
    if (GetParam().read == JournalRead::whole) {
        EXPECT_EQ(copy.line(), "Bil koert ind nu - der er nu 4 biler");
        EXPECT_EQ(copy.programName(), "indkoersel");
        EXPECT_EQ(copy.pid, 7U);
        EXPECT_EQ(copy.ticks, 1000ULL * n);
    }
}

const std::string_view line = "Bil koert ind nu - der er nu 4 biler";

JournalBody bodyOfLine(std::uint32_t n) {
    return makeJournalBody(n, 7, std::uint64_t{1000} * n, JournalKind::line, 0, program, line);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, EntryLeftBy,
    ::testing::Values(
        Leftover{"AWriterThatFinished", [](Ring& r, std::uint32_t n) { r.write(n, line); }, JournalRead::whole},
        Leftover{"AWriterKilledBeforeItClaimed", [](Ring&, std::uint32_t) {}, JournalRead::notYet},
        Leftover{"AWriterKilledHalfWayThroughItsWords",
                 [](Ring& r, std::uint32_t n) {
                     JournalEntry& entry = journalEntryOf(*r.journal, n);
                     claimJournalEntry(entry, n);
                     storeJournalBody(entry, bodyOfLine(n), 12);
                 },
                 JournalRead::notYet},
        Leftover{"AWriterKilledBeforeItPublished",
                 [](Ring& r, std::uint32_t n) {
                     JournalEntry& entry = journalEntryOf(*r.journal, n);
                     claimJournalEntry(entry, n);
                     storeJournalBody(entry, bodyOfLine(n), journalBodyWords);
                 },
                 JournalRead::notYet},
        // A writer of the last round, stopped before its words, that wakes after this one published.
        Leftover{"ALateWriterOfTheLastRoundWhoseWordsLandAfterThePublish",
                 [](Ring& r, std::uint32_t n) {
                     r.write(n, line);
                     const JournalBody late = makeJournalBody(n - journalEntries, 9, 5, JournalKind::line, 0, program,
                                                              "Slut paa bil koerer ud");
                     storeJournalBody(journalEntryOf(*r.journal, n), late, 8);
                 },
                 JournalRead::torn},
        Leftover{"ALateWriterThatClaimsAfterThePublish",
                 [](Ring& r, std::uint32_t n) {
                     r.write(n, line);
                     journalStore(journalEntryOf(*r.journal, n).claimed, n - journalEntries);
                 },
                 JournalRead::torn},
        Leftover{"AWriterOfTheNextRound", [](Ring& r, std::uint32_t n) { r.write(n + journalEntries, line); },
                 JournalRead::overwritten},
        Leftover{"AWriterOfTheNextRoundThatHasOnlyClaimed",
                 [](Ring& r, std::uint32_t n) {
                     r.write(n, line);
                     claimJournalEntry(journalEntryOf(*r.journal, n), n + journalEntries);
                 },
                 JournalRead::overwritten},
        Leftover{"ALengthBeyondTheRoom",
                 [](Ring& r, std::uint32_t n) {
                     r.write(n, line);
                     JournalEntry& entry = journalEntryOf(*r.journal, n);
                     journalStore(entry.kind, (journalLoad(entry.kind) & 0xFFFF) | (200U << 16));
                 },
                 JournalRead::torn}),
    test::caseName);

// A new object's ring is zeros: its first entry, at every step of its writer, is awaited, never
// taken for torn, and whole once published.
TEST(ANewObject, AwaitsItsFirstEntryWhileItsWriterWritesIt) {
    auto zeros = std::make_unique<CarParkJournal>();
    resetJournal(*zeros, {}, [] { return true; });
    const std::uint32_t n = std::atomic_ref<std::uint32_t>(zeros->header.next).fetch_add(1);
    EXPECT_EQ(n, journalLoad(zeros->header.first));
    const JournalBody body = makeJournalBody(n, 7, 0, JournalKind::line, 0, program, line);
    JournalEntry& entry = journalEntryOf(*zeros, n);
    JournalCopy copy;
    EXPECT_EQ(readJournalEntry(*zeros, n, copy), JournalRead::notYet) << "before its claim";
    claimJournalEntry(entry, n);
    EXPECT_EQ(readJournalEntry(*zeros, n, copy), JournalRead::notYet) << "claimed";
    storeJournalBody(entry, body, body.stored / 2);
    EXPECT_EQ(readJournalEntry(*zeros, n, copy), JournalRead::notYet) << "half its words";
    storeJournalBody(entry, body, body.stored);
    EXPECT_EQ(readJournalEntry(*zeros, n, copy), JournalRead::notYet) << "all its words, not published";
    publishJournalEntry(entry, n);
    EXPECT_EQ(readJournalEntry(*zeros, n, copy), JournalRead::whole);
    EXPECT_EQ(copy.line(), line);
}

// --- The follower ----------------------------------------------------------------------------

std::vector<std::string> texts(const std::vector<board::JournalStep>& steps) {
    std::vector<std::string> out;
    for (const board::JournalStep& step : steps) {
        std::string text = std::to_string(step.lost > 0 ? step.lost : step.number);
        text += step.lost > 0 ? " lost" : " " + step.text;
        out.push_back(text);
    }
    return out;
}

const JournalClocks clocks{};  // the start's: ticks read as nanoseconds
const board::JournalClock::time_point t0{};

TEST(JournalFollower, WaitsForAnUnfinishedEntryThenCountsItLostWhereItWas) {
    Ring ring;
    ring.writeNext("a");
    const std::uint32_t stalled = ring.draw();  // its writer dies before it claims
    ring.writeNext("c");
    board::JournalFollower follower(250ms);
    follower.startAtOldest(*ring.journal);
    EXPECT_EQ(texts(follower.take(*ring.journal, t0, clocks)), (std::vector<std::string>{"1 a"}));
    EXPECT_TRUE(follower.take(*ring.journal, t0 + 249ms, clocks).empty());
    ring.write(stalled, "b");  // a writer that was only slow: in time
    EXPECT_EQ(texts(follower.take(*ring.journal, t0 + 249ms, clocks)), (std::vector<std::string>{"2 b", "3 c"}));

    ring.draw();  // this one's writer dies
    ring.writeNext("e");
    EXPECT_TRUE(follower.take(*ring.journal, t0 + 300ms, clocks).empty());
    EXPECT_EQ(texts(follower.take(*ring.journal, t0 + 550ms, clocks)), (std::vector<std::string>{"1 lost", "5 e"}));
    EXPECT_EQ(follower.lost(), 1U);
}

TEST(JournalFollower, CountsWhatTheRingOverwroteBeforeItWasRead) {
    Ring ring;
    board::JournalFollower follower;
    follower.startAtOldest(*ring.journal);
    const auto name = [](std::uint32_t i) {
        std::string text = std::to_string(i);
        return text.insert(0, 1, 'x');
    };
    for (std::uint32_t i = 0; i < journalEntries + 10; ++i) ring.writeNext(name(i));
    const std::vector<board::JournalStep> steps = follower.take(*ring.journal, t0, clocks);
    ASSERT_EQ(steps.size(), journalEntries + 1);
    EXPECT_EQ(steps.front().lost, 10U);
    EXPECT_EQ(steps[1].number, 11U);
    EXPECT_EQ(steps[1].text, "x10");
    EXPECT_EQ(steps.back().text, name(journalEntries + 9));
}

TEST(JournalFollower, ReadsANewCarParkFromItsStartAndNumbersItsEntriesFromOne) {
    Ring ring;
    ring.writeNext("old");
    board::JournalFollower follower;
    follower.startAtLatest(*ring.journal, 10);
    EXPECT_EQ(texts(follower.take(*ring.journal, t0, clocks)), (std::vector<std::string>{"1 old"}));
    ring.draw();  // a writer of the old car park that died in its entry
    resetJournal(*ring.journal, {}, [] { return true; });
    ring.writeNext("new");
    EXPECT_EQ(texts(follower.take(*ring.journal, t0 + 1s, clocks)), (std::vector<std::string>{"1 new"}));
    EXPECT_EQ(follower.lost(), 0U);
}

TEST(JournalFollower, StartsAtTheLatestOfThisCarParkAndReadsUpToAMark) {
    Ring ring;
    for (const char* text : {"a", "b", "c", "d"}) ring.writeNext(text);
    board::JournalFollower latest;
    latest.startAtLatest(*ring.journal, 2);
    EXPECT_EQ(texts(latest.take(*ring.journal, t0, clocks)), (std::vector<std::string>{"3 c", "4 d"}));

    board::JournalFollower once;
    once.startAtOldest(*ring.journal);
    const std::uint32_t mark = board::JournalFollower::drawnSoFar(*ring.journal);
    ring.writeNext("e");
    std::vector<board::JournalStep> steps;
    EXPECT_TRUE(once.takeUpTo(*ring.journal, mark, t0, clocks, steps));
    EXPECT_EQ(texts(steps), (std::vector<std::string>{"1 a", "2 b", "3 c", "4 d"}));
}

// The journal's times: ticks at the rate of the two clocks since the start.
TEST(JournalTimes, AreTicksAtTheRateOfTheTwoClocksSinceTheStart) {
    Ring ring;
    CarParkJournal& journal = *ring.journal;
    resetJournal(journal, {1000, 50}, [] { return false; });
    EXPECT_EQ(journalNanoseconds(journal.header, 300, {1000 + 3000, 50 + 1000}), 100U);  // 3 ticks a nanosecond
}

// --- Who reads ------------------------------------------------------------------------------

// A reader that leaves stores 0 only where no reader is there, and looks again after it: a reader
// that came between its two looks keeps the cars writing.
struct Readers {
    const char* name;
    std::vector<bool> answers;  // whether a reader is there, at each look in turn
    std::uint32_t wanted;
    friend std::ostream& operator<<(std::ostream& os, const Readers& c) { return os << c.name; }
};

class LeavingReader : public ::testing::TestWithParam<Readers> {};

TEST_P(LeavingReader, LeavesTheCarsWritingWhileAReaderIsThere) {
    Ring ring;
    CarParkJournal& journal = *ring.journal;
    announceJournalReader(journal);
    std::size_t look = 0;
    settleJournalWanted(journal, [&] { return GetParam().answers.at(look++); });
    EXPECT_EQ(journalLoad(journal.header.wanted), GetParam().wanted);
    EXPECT_EQ(look, GetParam().answers.size());
}

INSTANTIATE_TEST_SUITE_P(Looks, LeavingReader,
                         ::testing::Values(Readers{"AnotherStays", {true}, 1}, Readers{"NoneLeft", {false, false}, 0},
                                           Readers{"OneCameBetweenTheLooks", {false, true}, 1}),
                         test::caseName);

// --- The timeline ------------------------------------------------------------------------

// A line of process pid at that millisecond, with its journal flags.
board::JournalStep at(double ms, std::uint32_t pid, std::string text, std::uint32_t flags = 0) {
    board::JournalStep step;
    step.nanoseconds = static_cast<std::uint64_t>(ms * 1e6);
    step.pid = pid;
    step.program = pid == 1 ? "indkoersel" : "udkoersel";
    step.text = std::move(text);
    step.flags = flags;
    return step;
}
board::JournalStep releasedToWait(double ms, std::uint32_t pid) {
    board::JournalStep step = at(ms, pid, "");
    step.kind = JournalKind::mutexReleased;
    return step;
}

// Each bar of that class as "pid:from-to".
std::vector<std::string> bars(const std::string& svg, const std::string& kind) {
    std::vector<std::string> found;
    const std::regex bar("class=\"" + kind + "\" data-pid=\"([0-9]+)\" data-from=\"([0-9.]+)\" data-to=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str() + ":" + (*it)[2].str() + "-" + (*it)[3].str());
    }
    return found;
}

// The holds end where the journal says: at the line after the last one under the mutex, at a
// release to wait (whose wait runs to the next take), and, for a holder that died holding it,
// where the next process takes it.
TEST(Timeline, DrawsEachHoldAndWaitWhereTheJournalPutsThem) {
    const std::vector<board::JournalStep> steps{
        at(0, 2, "Start paa bil koerer ud"),
        at(1, 2, "P-hus tomt udk\xF8rsel venter", journalTaken),
        releasedToWait(2, 2),
        at(3, 1, "Start paa bil koerer ind"),
        at(4, 1, "Start paa bil koerer ind - Critical section biler= 0 pladser 10", journalTaken),
        at(5, 1, "Bil koert ind nu - der er nu 1 biler", journalReleasing),
        at(6, 1, "Slut paa bil koerer ind"),
        at(7, 2, "Bil koert ud nu - der er nu 0 biler", journalTaken),  // it dies holding the mutex
        at(8, 1, "Start paa bil koerer ind"),
        at(9, 1, "Start paa bil koerer ind - Critical section biler= 0 pladser 10", journalTaken | journalDeadHolder),
        at(10, 1, "Bil koert ind nu - der er nu 1 biler"),  // and this one stalls holding it
    };
    const std::string svg = board::renderTimeline(steps, 10);
    // Lane by lane, in the order that the processes first come in the journal.
    EXPECT_EQ(bars(svg, "held"),
              (std::vector<std::string>{"2:1.000-2.000", "2:7.000-9.000", "1:4.000-6.000", "1:9.000-10.000"}));
    EXPECT_EQ(bars(svg, "wait empty"), (std::vector<std::string>{"2:2.000-7.000"}));
    EXPECT_EQ(bars(svg, "atMutex"), (std::vector<std::string>{"2:0.000-1.000", "1:3.000-4.000", "1:8.000-9.000"}));
    EXPECT_NE(svg.find("data-counts=\"1 0 1\""), std::string::npos);
    EXPECT_NE(svg.find(">indkoersel 1<"), std::string::npos);
    EXPECT_NE(svg.find(">udkoersel 2<"), std::string::npos);
    const board::TimelineSize size = board::timelineSize(2);
    EXPECT_NE(svg.find("width=\"" + std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\""),
              std::string::npos);
}

}  // namespace
}  // namespace drux
