// The car park's journal: the last journalEntries trace lines of all its processes, in one
// order, kept in shared memory for a reader outside the car park (parkstatus --journal, the
// timeline). It shares the block's lifetime and lives beside the activity record: on Linux in
// the block's object after the record, on Windows in the record's mapping (linux/block_layout.h,
// win32/block_layout.h).
//
// The lines also say when the monitor mutex was taken and released, for a timeline: the first
// line under it says that it was just taken, the last one that it is released just after it
// (and the process's next line, "Slut paa ...", follows at once after the release). Beside the
// lines the journal keeps the one step that has no line at once after it: the release of a car
// that gives the mutex up to wait, and polls before it writes again.
//
// It is an observer of the cars, never a part of them: a writer never waits for anything here
// (no lock, no loop that another process can hold up), a reader writes nothing that a writer
// reads but the one word `wanted`, and no word of it is read by the car protocol. So a full ring,
// an entry torn by a kill, or a reader killed anywhere changes no car and holds none back.
//
// THE ORDER
//
// Every entry draws its number from one counter (`next`, a fetch-and-add) and the numbers are the
// journal's order. A process draws its numbers one after the other as it writes its lines, so
// the journal keeps every process's own order; and a line written under the monitor mutex draws
// its number after the holder before it released the mutex (its numbers were drawn before its
// release, which comes before this take), so it comes after every line of that holder. The last
// line under the mutex (or the "released" step) is drawn before the mutex is let go, and the
// first line after it is had says "taken" (nothing of the process that another can see comes
// between the take and that line), so that in the journal the holds of the mutex never overlap.
//
// Each entry is drawn just before its line goes to standard output: a line whose write blocks (a
// pipe that nobody reads) is in the journal meanwhile, and a process killed in that write leaves
// a line in the journal that its output lacks. Its time is read right after the number, from the
// journal's clock (platform.h: journalTicks), which every process of the machine shares and which
// costs a car less than the system's clock: on Linux the processor's time-stamp counter, on
// Windows the performance counter. A reset stores it beside the system's clock in nanoseconds,
// and a reader turns ticks into nanoseconds by the rate of the two since then (journalNanoseconds
// below). So times follow numbers wherever the mutex orders them, and elsewhere may be a few
// microseconds out of step with them.
//
// NOBODY READING COSTS NOTHING
//
// A writer loads `wanted` once per line, a word that only readers (and a block's reset) write,
// on a cache line that no car writes, and does nothing more while it reads 0: no number drawn,
// no clock read, no store. A reader announces itself in a way that dies with it (on Linux a lock
// byte, on Windows a named mutex: linux/shared_object.h, win32/shared_object.h), then stores 1
// into `wanted`. A reader that leaves gives its announcement up, then, when it sees no other reader,
// stores 0, and then looks once more and stores 1 again if a reader came meanwhile: a reader that
// came stored its 1 after announcing itself, so either the leaver sees it at its second look, or
// the newcomer's 1 lands after the leaver's 0. A reader killed without clearing `wanted` leaves
// it at 1: the cars then write entries that nobody reads, which costs speed only, until the next
// reader leaves and clears it. A leaver (or a reset) killed between its 0 and its second look
// leaves `wanted` at 0 beside a reader that came meanwhile: so every reader there, at each of its
// looks (the board's, a tenth of a second apart; --journal's, a fiftieth), stores 1 again where
// it reads 0 (keepJournalWanted below). The lines that the cars write until that look are not in
// the journal, and no reader can count them: they drew no number. The journal's model
// (monitor/model/journal.pml) checks this order with readers and resets killed anywhere, and
// that a reader that stays finds the cars writing again.
//
// AN ENTRY, AND WHY A KILL ANYWHERE LEAVES NO TORN LINE
//
// Entry n lives at entries[n % journalEntries]: the ring. Its writer stores `claimed` = n first,
// then (after a release fence) its other words, with plain 32-bit stores, then `published` = n,
// released. A reader loads `published` (acquired), copies the entry, and after an acquire fence
// loads `claimed`: the entry is n's, whole, only when both say n and its check word agrees with
// the rest. A writer killed before `claimed` leaves the entry as the one before it (whose number
// is not n); killed after it, `claimed` and `published` disagree; a reader that copies while a
// writer of a later round of the ring stores into it reads that writer's `claimed` after the
// copy. The check word covers the one case that the two numbers cannot: a writer stopped between
// drawing n and its stores for as long as the ring takes to come round (a process preempted or
// stopped under load), whose late stores land in the entry of number n + journalEntries after
// that one's writer published it. A reader that does not find n there counts n lost, once n lies
// behind `next` for longer than a writer takes to finish an entry (parkstatus/journal_follower.h).
// The journal's model (monitor/model/journal.pml) checks this order against kills and stalls at
// every step: an entry taken whole is its writer's, and the two numbers alone suffice but for the
// late writer. No entry is numbered 0 in a new object: its ring is zeros, so entry 0's numbers
// would say 0 before its writer stored a word, and a reader that looked then would find it torn
// (the check word turns it away) and count lost a line that its writer was about to publish. So
// the reset of a new object (its `next` 0) starts the numbers at 1, and every entry of its ring
// is then awaited as not yet written until its writer publishes it.
//
// A car park's first load resets the header under the load gate, when no process of the car park
// is there to write. The numbers go on from where the last car park left them (`first` says where
// this one's begin), so that no entry of the last car park carries a number of this one, and the
// ring is never cleared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace drux {

inline constexpr std::uint32_t journalEntries = 4096;  // a power of two: the ring's place is n's low bits
inline constexpr std::size_t journalTextSize = 84;     // a line's bytes; longer ones are cut (and say so)
inline constexpr std::size_t journalProgramSize = 16;  // as a process slot holds the program's name
static_assert((journalEntries & (journalEntries - 1)) == 0);

inline std::uint32_t journalLoad(const std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_relaxed);
}
inline void journalStore(std::uint32_t& word, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_relaxed);
}

// What an entry is. The numbers are shared with every reader: append only.
enum class JournalKind : std::uint32_t {
    line = 1,           // a trace line, its text as the library spells it (ISO 8859-1)
    mutexReleased = 2,  // the monitor mutex about to be released, to wait (no text)
};
// Flags beside the kind, for a line.
inline constexpr std::uint32_t journalCut = 1U << 8;          // longer than journalTextSize, cut
inline constexpr std::uint32_t journalTaken = 1U << 9;        // the first under the mutex, just taken
inline constexpr std::uint32_t journalDeadHolder = 1U << 10;  // and taken from a holder that died
inline constexpr std::uint32_t journalReleasing = 1U << 11;   // the last under it: released just after

// One entry: 128 bytes, 32 words, each stored and loaded whole.
struct JournalEntry {
    std::uint32_t claimed;                          // word 0: n, stored first by n's writer
    std::uint32_t pid;                              // word 1: the writer's process id, as the board shows it
    std::uint32_t ticksLow;                         // words 2, 3: the journal clock's ticks since the car park started
    std::uint32_t ticksHigh;                        //
    std::uint32_t kind;                             // word 4: a JournalKind, its flags, and the text's length << 16
    std::uint32_t check;                            // word 5: journalCheck() of n and of the body's stored words
    std::uint32_t program[journalProgramSize / 4];  // words 6 to 9: the program's name, zero-padded
    std::uint32_t text[journalTextSize / 4];        // words 10 to 30: the line's bytes
    std::uint32_t published;                        // word 31: n, stored last, released
};
static_assert(sizeof(JournalEntry) == 128);

// The header: the counter on a cache line of its own (every writer stores into it), and the
// words that writers only read on another, which no car stores into.
struct alignas(128) JournalHeader {
    std::uint32_t next;  // the number that the next entry draws (fetch-and-add, by every writer)
    std::uint32_t reservedForNext[15];
    std::uint32_t wanted;                // 1 while a reader is there (above): readers and resets write it
    std::uint32_t first;                 // the first number of this car park: written by its reset
    std::uint32_t startTicksLow;         // the journal clock at the car park's start: written by its
    std::uint32_t startTicksHigh;        // reset, read by every writer
    std::uint32_t startNanosecondsLow;   // the system's clock (platform.h: monotonicNanoseconds),
    std::uint32_t startNanosecondsHigh;  // read by the reset just after it, for the readers
    std::uint32_t entries;               // journalEntries, for a reader to check
    std::uint32_t reserved[9];
};
static_assert(sizeof(JournalHeader) == 128);

struct CarParkJournal {
    JournalHeader header;
    JournalEntry entries[journalEntries];
};

inline std::uint64_t journalWords64(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

// The check word: the entry's number mixed with the words of its body that its writer stores
// (journalStoredWords: the fixed ones and those of its text), the check word itself taken as 0,
// and never 0 for an entry of zeros. A rotation and an exclusive or per word, in two lanes that
// the processor runs side by side: cheap enough for every line, and no mix of two writers' words
// is the check of either but by a 1 in 2^32 chance.
inline std::uint32_t journalCheck(std::uint32_t number, const std::uint32_t* body, std::size_t count) {
    const auto mix = [](std::uint32_t lane, std::uint32_t word) { return ((lane << 5) | (lane >> 27)) ^ word; };
    std::uint32_t even = number ^ 0x9E3779B9U;
    std::uint32_t odd = ~number;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
        even = mix(even, body[i]);
        odd = mix(odd, body[i + 1]);
    }
    if (i < count) even = mix(even, body[i]);
    return (mix(even, odd) ^ odd) | 1U;
}

// Words 1 to 30 of an entry, its body: what its writer stores between `claimed` and `published`.
inline constexpr std::size_t journalBodyWords = 30;
inline constexpr std::size_t journalKindWord = 3;   // in the body
inline constexpr std::size_t journalCheckWord = 4;  // in the body
inline constexpr std::size_t journalTextWord = 9;   // in the body: the first of the text
inline std::uint32_t* bodyOf(JournalEntry& entry) { return &entry.pid; }
inline const std::uint32_t* bodyOf(const JournalEntry& entry) { return &entry.pid; }
static_assert(offsetof(JournalEntry, published) == (1 + journalBodyWords) * 4 &&
              offsetof(JournalEntry, kind) == (1 + journalKindWord) * 4 &&
              offsetof(JournalEntry, check) == (1 + journalCheckWord) * 4 &&
              offsetof(JournalEntry, text) == (1 + journalTextWord) * 4);
// The body's words that a writer of a text of that length stores: the fixed ones, and the
// text's, the last one zero-padded. The rest of the text's room keeps what an earlier round left.
inline constexpr std::size_t journalStoredWords(std::size_t length) { return journalTextWord + (length + 3) / 4; }

// The writer's side of an entry n, as a car writes it (core/journal.cpp), in the order above:
// its body made, then `claimed`, the body's words and `published`. The text is cut to its room by
// the caller (journalCut); the program is the writer's name, zero-padded to its words.
struct JournalBody {
    std::uint32_t words[journalBodyWords];
    std::size_t stored;  // journalStoredWords() of the text
};
inline JournalBody makeJournalBody(std::uint32_t n, std::uint32_t pid, std::uint64_t ticks, JournalKind kind,
                                   std::uint32_t flags, const std::uint32_t (&program)[journalProgramSize / 4],
                                   std::string_view text) {
    JournalBody body;
    body.stored = journalStoredWords(text.size());
    std::uint32_t* words = body.words;
    words[body.stored - 1] = 0;  // the text's last word zero-padded (with no text, the program's, copied below)
    words[0] = pid;
    words[1] = static_cast<std::uint32_t>(ticks);
    words[2] = static_cast<std::uint32_t>(ticks >> 32);
    words[journalKindWord] = static_cast<std::uint32_t>(kind) | flags | static_cast<std::uint32_t>(text.size() << 16);
    words[journalCheckWord] = 0;
    std::memcpy(&words[journalCheckWord + 1], program, sizeof program);
    if (!text.empty()) std::memcpy(&words[journalTextWord], text.data(), text.size());  // an empty one may have no data
    words[journalCheckWord] = journalCheck(n, words, body.stored);
    return body;
}
inline JournalEntry& journalEntryOf(CarParkJournal& journal, std::uint32_t n) {
    return journal.entries[n & (journalEntries - 1)];
}
inline void claimJournalEntry(JournalEntry& entry, std::uint32_t n) {
    journalStore(entry.claimed, n);
    std::atomic_thread_fence(std::memory_order_release);
}
inline void storeJournalBody(JournalEntry& entry, const JournalBody& body, std::size_t words) {
    for (std::size_t i = 0; i < words && i < body.stored; ++i) journalStore(bodyOf(entry)[i], body.words[i]);
}
inline void publishJournalEntry(JournalEntry& entry, std::uint32_t n) {
    std::atomic_ref<std::uint32_t>(entry.published).store(n, std::memory_order_release);
}

// One entry as a reader copied it.
struct JournalCopy {
    std::uint32_t number = 0;
    std::uint32_t pid = 0;
    std::uint64_t ticks = 0;  // since the car park started (journalNanoseconds())
    JournalKind kind = JournalKind::line;
    std::uint32_t flags = 0;
    char program[journalProgramSize + 1] = {};
    char text[journalTextSize + 1] = {};
    std::size_t length = 0;
    std::string_view line() const { return {text, length}; }
    std::string_view programName() const { return {program, std::strlen(program)}; }
};

enum class JournalRead {
    whole,        // entry n, as its writer published it
    notYet,       // n's writer has not published it (yet: it may be under way, or dead)
    overwritten,  // the ring has come round: a later entry holds n's place
    torn,         // its words disagree: a writer died in it, or a late one wrote into it
};

// Entry n, copied whole or not at all.
inline JournalRead readJournalEntry(const CarParkJournal& journal, std::uint32_t n, JournalCopy& copy) {
    const JournalEntry& entry = journal.entries[n & (journalEntries - 1)];
    const std::uint32_t published =
        std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(entry.published)).load(std::memory_order_acquire);
    if (published != n) {
        return static_cast<std::int32_t>(published - n) > 0 ? JournalRead::overwritten : JournalRead::notYet;
    }
    std::uint32_t body[journalBodyWords];
    for (std::size_t i = 0; i < journalBodyWords; ++i) body[i] = journalLoad(bodyOf(entry)[i]);
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint32_t claimed = journalLoad(entry.claimed);
    if (claimed != n) return static_cast<std::int32_t>(claimed - n) > 0 ? JournalRead::overwritten : JournalRead::torn;
    const std::size_t length = body[journalKindWord] >> 16;
    const std::uint32_t stored = body[journalCheckWord];
    body[journalCheckWord] = 0;
    if (length > journalTextSize || journalCheck(n, body, journalStoredWords(length)) != stored) {
        return JournalRead::torn;
    }
    JournalEntry whole{};
    std::memcpy(bodyOf(whole), body, sizeof body);
    copy.number = n;
    copy.pid = whole.pid;
    copy.ticks = journalWords64(whole.ticksLow, whole.ticksHigh);
    copy.kind = static_cast<JournalKind>(whole.kind & 0xFF);
    copy.flags = whole.kind & 0xFF00;
    copy.length = length;
    std::memcpy(copy.program, whole.program, journalProgramSize);
    copy.program[journalProgramSize] = '\0';
    std::memcpy(copy.text, whole.text, length);
    copy.text[length] = '\0';
    return JournalRead::whole;
}

// A reader's side of `wanted` (above): 1 once it has announced itself; and, once it has given
// its announcement up, 1 or 0 as a reader is there or not, asked again after a 0.
inline void announceJournalReader(CarParkJournal& journal) {
    std::atomic_ref<std::uint32_t>(journal.header.wanted).store(1);
}
// A reader there, at each of its looks: `wanted` back at 1 where a leaver killed between its 0 and
// its second look left it at 0 (above).
inline void keepJournalWanted(CarParkJournal& journal) {
    std::atomic_ref<std::uint32_t> wanted(journal.header.wanted);
    if (wanted.load(std::memory_order_relaxed) == 0) wanted.store(1);
}
template <typename AnyReaderThere>
void settleJournalWanted(CarParkJournal& journal, const AnyReaderThere& anyReaderThere) {
    std::atomic_ref<std::uint32_t> wanted(journal.header.wanted);
    if (anyReaderThere()) {
        wanted.store(1);
        return;
    }
    wanted.store(0);
    if (anyReaderThere()) wanted.store(1);
}

// The journal's clock and the system's, read together.
struct JournalClocks {
    std::uint64_t ticks = 0;
    std::uint64_t nanoseconds = 0;
};

// The two clocks read together: the system's between two reads of the journal's, taken at the
// middle of them, the narrowest of a few tries. A process preempted between two reads (a loaded
// machine) would give a pair that disagrees by as long as it waited, and every time reckoned
// from the pair would be off by that share.
template <typename Ticks, typename Nanoseconds>
JournalClocks readJournalClocks(const Ticks& ticks, const Nanoseconds& nanoseconds) {
    JournalClocks best;
    std::uint64_t narrowest = ~std::uint64_t{0};
    for (int tries = 0; tries < 4; ++tries) {
        const std::uint64_t before = ticks();
        const std::uint64_t between = nanoseconds();
        const std::uint64_t after = ticks();
        if (after >= before && after - before < narrowest) {
            narrowest = after - before;
            best = {before + (after - before) / 2, between};
        }
    }
    return best;
}

// The header of a car park that starts now, at that time of the journal's clock and the
// system's (readJournalClocks()). Only while no process of the car park can write (its first
// load, under the gate). A reader may be there, or announce itself meanwhile: `wanted` is
// settled as a leaving reader settles it.
template <typename AnyReaderThere>
void resetJournal(CarParkJournal& journal, const JournalClocks& now, const AnyReaderThere& anyReaderThere) {
    JournalHeader& header = journal.header;
    std::uint32_t first = journalLoad(header.next);
    if (first == 0) {  // a new object's zeros: no entry numbered 0 (above)
        first = 1;
        journalStore(header.next, first);
    }
    journalStore(header.first, first);
    journalStore(header.startTicksLow, static_cast<std::uint32_t>(now.ticks));
    journalStore(header.startTicksHigh, static_cast<std::uint32_t>(now.ticks >> 32));
    journalStore(header.startNanosecondsLow, static_cast<std::uint32_t>(now.nanoseconds));
    journalStore(header.startNanosecondsHigh, static_cast<std::uint32_t>(now.nanoseconds >> 32));
    journalStore(header.entries, journalEntries);
    settleJournalWanted(journal, anyReaderThere);
}

// An entry's ticks since the car park started, in nanoseconds: by the rate of the two clocks from
// the start to now (a reader's look at both, readJournalClocks()). The two pairs' own spread
// makes an error of its length over the time since the start: a few nanoseconds in an entry's
// time.
inline std::uint64_t journalNanoseconds(const JournalHeader& header, std::uint64_t ticks, const JournalClocks& now) {
    const std::uint64_t startTicks =
        journalWords64(journalLoad(header.startTicksLow), journalLoad(header.startTicksHigh));
    const std::uint64_t startNanoseconds =
        journalWords64(journalLoad(header.startNanosecondsLow), journalLoad(header.startNanosecondsHigh));
    if (now.ticks <= startTicks || now.nanoseconds <= startNanoseconds) return ticks;
    const long double rate =
        static_cast<long double>(now.nanoseconds - startNanoseconds) / static_cast<long double>(now.ticks - startTicks);
    return static_cast<std::uint64_t>(static_cast<long double>(ticks) * rate);
}

}  // namespace drux
