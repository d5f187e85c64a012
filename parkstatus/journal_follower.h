// The car park's journal as the board reads it (car_park_journal.h): its entries taken in their
// order, each whole or counted lost, and said as a line of text or of JSON. Functions of the
// journal's memory and of the time alone: no terminal, no platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "car_park_journal.h"

namespace drux::board {

using JournalClock = std::chrono::steady_clock;

// One entry, as the board keeps it.
struct JournalStep {
    std::uint64_t number = 0;       // 1 for the car park's first entry; its events count too
    std::uint64_t nanoseconds = 0;  // since the car park started
    std::uint32_t pid = 0;
    std::string program;  // as its writer's slot named it: bytes that anyone may have chosen
    JournalKind kind = JournalKind::line;
    std::uint32_t flags = 0;
    std::string text;        // a line's text as the library spells it (ISO 8859-1)
    std::uint64_t lost = 0;  // not 0: no entry, but this many lost here, between the steps around it
    bool line() const { return lost == 0 && kind == JournalKind::line; }
};

// Reads a journal from one entry on, in its order. An entry whose writer has not finished it is
// waited for while entries after it come, for up to `patience` from the first look that missed
// it: a writer takes microseconds, so one that takes longer has died in it (or was stopped), and
// the entry is counted lost. An entry that the ring overwrote before it was read, or whose words
// disagree, is counted lost at once. A new car park in the same memory (its first number is
// another) is read from its start. The journal's model (monitor/model/journal.pml) checks that
// takeUpTo takes every number whole or counts it lost.
class JournalFollower {
public:
    explicit JournalFollower(JournalClock::duration patience = std::chrono::milliseconds(250)) : patience_(patience) {}

    // From the oldest entry of this car park that the ring still holds, or from the last `back`
    // of them.
    void startAtOldest(const CarParkJournal& journal) { start(journal, journalEntries); }
    void startAtLatest(const CarParkJournal& journal, std::uint32_t back) { start(journal, back); }
    bool started() const { return started_; }

    // Every entry that has come since the last call, whole, in order, its time by the clocks
    // read now (journalNanoseconds()), and where entries were lost a step that says how many;
    // lost() counts them all.
    std::vector<JournalStep> take(const CarParkJournal& journal, JournalClock::time_point now,
                                  const JournalClocks& clocks);
    // The same, but only up to the entries drawn before the mark (drawnSoFar()); whether every
    // one of them is now taken or counted lost.
    static std::uint32_t drawnSoFar(const CarParkJournal& journal);
    bool takeUpTo(const CarParkJournal& journal, std::uint32_t mark, JournalClock::time_point now,
                  const JournalClocks& clocks, std::vector<JournalStep>& steps);
    std::uint64_t lost() const { return lost_; }

private:
    void start(const CarParkJournal& journal, std::uint32_t back);

    JournalClock::duration patience_;
    bool started_ = false;
    std::uint32_t first_ = 0;  // the car park's first number
    std::uint32_t at_ = 0;     // the next number to read
    bool waiting_ = false;     // at_ was missing at an earlier look, since missingSince_
    JournalClock::time_point missingSince_{};
    std::uint64_t lost_ = 0;
};

// A journal line as `parkstatus --journal` writes it: its number, the time since the car park
// started in milliseconds with three decimals, the process id, the program's name and the
// line's text, each text made printable as the board makes a program's name (utf8: the output
// takes UTF-8). No line feed.
std::string journalText(const JournalStep& step, bool utf8);
// The same as one JSON object (seq, time, pid, program, text), with its line feed.
std::string journalJson(const JournalStep& step);
// A journal's time, in milliseconds with three decimals ("1234.567"), as every rendering gives it.
std::string milliseconds(std::uint64_t nanoseconds);
// What is said when lines were lost: "N lines lost", as text and as JSON ({"lost":N}).
std::string lostText(std::uint64_t lost);
std::string lostJson(std::uint64_t lost);

// The library's ISO 8859-1 as UTF-8.
std::string utf8OfLatin1(std::string_view latin1);

}  // namespace drux::board
