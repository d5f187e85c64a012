/*
 * Follows the journal's ring by entry number: at_ names the next number to read, and takeUpTo, on
 * which take rests, moves it towards a mark, turning each number into a whole step or adding it to
 * a loss. The first take starts the follower at the oldest entry held if nothing has started it
 * yet. The functions after it turn steps and losses into text or JSON. Numbers are 32 bits and
 * wrap, so they are compared by before() or by unsigned difference, not by plain order.
 */
#include "journal_follower.h"

#include <algorithm>
#include <cstdio>

#include "screen_text.h"

namespace drux::board {
namespace {

// The const is cast away only because atomic_ref wants a mutable object; nothing is written. With
// acquire, the reads of entries that follow cannot move ahead of this load.
std::uint32_t loadNext(const CarParkJournal& journal) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(journal.header.next))
        .load(std::memory_order_acquire);
}

// Whether a number lies before another, on a counter that wraps (the journal's are 32 bits).
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) > 0; }

// Losses that touch are merged: 3 lost and then 1 more, with no whole entry between, give one step
// with lost 4.
void sayLost(std::vector<JournalStep>& steps, std::uint64_t lost) {
    if (steps.empty() || steps.back().lost == 0) steps.emplace_back();
    steps.back().lost += lost;
}

}  // namespace

std::string milliseconds(std::uint64_t nanoseconds) {
    char text[32];
    // Cuts off, does not round: 1234567890 ns gives "1234.567".
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(nanoseconds / 1000000),
                  static_cast<unsigned long long>(nanoseconds / 1000 % 1000));
    return text;
}

void JournalFollower::start(const CarParkJournal& journal, std::uint32_t back) {
    first_ = journalLoad(journal.header.first);
    const std::uint32_t next = loadNext(journal);
    const std::uint32_t drawn = before(first_, next) ? next - first_ : 0;
    // The smallest of the three keeps at_ from going before the car park's first entry or out of
    // the ring: with first 100, next 105 and back 20, drawn is 5 and reading starts at 100.
    at_ = next - std::min({drawn, back, journalEntries});
    waiting_ = false;
    started_ = true;
}

std::uint32_t JournalFollower::drawnSoFar(const CarParkJournal& journal) { return loadNext(journal); }

std::vector<JournalStep> JournalFollower::take(const CarParkJournal& journal, JournalClock::time_point now,
                                               const JournalClocks& clocks) {
    std::vector<JournalStep> steps;
    takeUpTo(journal, loadNext(journal), now, clocks, steps);
    return steps;
}

bool JournalFollower::takeUpTo(const CarParkJournal& journal, std::uint32_t mark, JournalClock::time_point now,
                               const JournalClocks& clocks, std::vector<JournalStep>& steps) {
    if (!started_) start(journal, journalEntries);
    const std::uint32_t first = journalLoad(journal.header.first);
    // lost_ is kept here, so lost() goes on counting across car parks.
    if (first != first_) {  // a new car park: from its start
        first_ = first;
        at_ = first;
        waiting_ = false;
    }
    // A mark beyond what is drawn, such as one taken from an earlier car park, would have the loop
    // wait for entries nobody has begun.
    if (before(loadNext(journal), mark)) mark = loadNext(journal);
    while (before(at_, mark)) {
        if (mark - at_ > journalEntries) {  // the ring has come round past them
            lost_ += mark - at_ - journalEntries;
            sayLost(steps, mark - at_ - journalEntries);
            at_ = mark - journalEntries;
            waiting_ = false;
        }
        JournalCopy copy;
        const JournalRead read = readJournalEntry(journal, at_, copy);
        if (read == JournalRead::notYet) {
            if (!waiting_) {
                waiting_ = true;
                missingSince_ = now;
            }
            // at_ and missingSince_ stay as they are, so the next call tries the same number with
            // its patience still running; the steps already gathered stay with the caller.
            if (now - missingSince_ < patience_) return false;
        }
        if (read == JournalRead::whole) {
            // Subtracted in 32 bits before widening, so a wrap does no harm: first_ 4294967295 and
            // at_ 1 give number 3.
            steps.push_back({static_cast<std::uint64_t>(at_ - first_) + 1,
                             journalNanoseconds(journal.header, copy.ticks, clocks), copy.pid,
                             std::string(copy.programName()), copy.kind, copy.flags, std::string(copy.line())});
        } else {
            ++lost_;
            sayLost(steps, 1);
        }
        ++at_;
        // The next missing entry gets a patience of its own.
        waiting_ = false;
    }
    return true;
}

std::string utf8OfLatin1(std::string_view latin1) {
    std::string text;
    text.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two bytes hold the eight bits: 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string journalText(const JournalStep& step, bool utf8) {
    char head[64];
    std::snprintf(head, sizeof head, "%7llu %12s %7lu  ", static_cast<unsigned long long>(step.number),
                  milliseconds(step.nanoseconds).c_str(), static_cast<unsigned long>(step.pid));
    // The line's text becomes UTF-8 before printable sees it; the program's name goes in as its
    // bytes stand.
    return head + padRight(printable(step.program, utf8), 15) + "  " + printable(utf8OfLatin1(step.text), utf8) +
           ((step.flags & journalCut) != 0 ? "..." : "");
}

std::string journalJson(const JournalStep& step) {
    // The time stands unquoted, as a JSON number; "cut" appears only when the flag is set.
    return "{\"seq\":" + std::to_string(step.number) + ",\"time\":" + milliseconds(step.nanoseconds) +
           ",\"pid\":" + std::to_string(step.pid) + ",\"program\":" + jsonString(step.program) +
           ",\"text\":" + jsonString(utf8OfLatin1(step.text)) +
           ((step.flags & journalCut) != 0 ? ",\"cut\":true" : "") + "}\n";
}

std::string lostText(std::uint64_t lost) { return std::to_string(lost) + (lost == 1 ? " line lost" : " lines lost"); }

std::string lostJson(std::uint64_t lost) { return "{\"lost\":" + std::to_string(lost) + "}\n"; }

}  // namespace drux::board
