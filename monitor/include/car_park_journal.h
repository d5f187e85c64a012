// The car park's journal: the last journalEntries trace lines of all its processes, in one
// order, kept in shared memory for a reader outside the car park (parkstatus --journal, the
// timeline). Beside the lines it keeps the two steps that have none and that a timeline needs:
// the monitor mutex taken and released. It shares the block's lifetime and lives beside the
// activity record: on Linux in the block's object after the record, on Windows in the record's
// mapping (linux/block_layout.h, win32/block_layout.h).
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
// release, which comes before this take), so it comes after every line of that holder. The
// "released" entry is drawn before the mutex is let go and the "taken" entry after it is had, so
// that in the journal the holds of the mutex never overlap.
//
// Each entry is drawn just before its line goes to standard output: a line whose write blocks (a
// pipe that nobody reads) is in the journal meanwhile, and a process killed in that write leaves
// a line in the journal that its output lacks. Its time is read from a clock that every process
// of the machine shares, right after the number: so times follow numbers wherever the mutex
// orders them, and elsewhere may be a few microseconds out of step with them.
//
// NOBODY READING COSTS NOTHING
//
// A writer loads `wanted` once per line, a word that only readers (and a block's reset) write,
// on a cache line that no car writes, and does nothing more while it reads 0: no number drawn,
// no clock read, no store. A reader announces itself in a way that dies with it (on Linux a lock
// byte, on Windows a presence entry with its process's creation time), then stores 1 into
// `wanted`. A reader that leaves gives its announcement up, then, when it sees no other reader,
// stores 0, and then looks once more and stores 1 again if a reader came meanwhile: a reader that
// came stored its 1 after announcing itself, so either the leaver sees it at its second look, or
// the newcomer's 1 lands after the leaver's 0. A reader killed without clearing `wanted` leaves
// it at 1: the cars then write entries that nobody reads, which costs speed only, until the next
// reader leaves and clears it.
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
// behind `next` for longer than a writer takes to finish an entry (journal.h in parkstatus).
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
    mutexTaken = 2,     // the monitor mutex taken (no text)
    mutexReleased = 3,  // about to be released (no text)
};
// Flags beside the kind.
inline constexpr std::uint32_t journalCut = 1u << 8;         // line: longer than journalTextSize, cut
inline constexpr std::uint32_t journalDeadHolder = 1u << 9;  // mutexTaken: from a holder that died

// One entry: 128 bytes, 32 words, each stored and loaded whole.
struct JournalEntry {
    std::uint32_t claimed;  // word 0: n, stored first by n's writer
    std::uint32_t pid;      // word 1: the writer's process id, as the board shows it
    std::uint32_t timeLow;  // words 2, 3: nanoseconds since the car park started
    std::uint32_t timeHigh;
    std::uint32_t kind;                             // word 4: a JournalKind, its flags, and the text's length << 16
    std::uint32_t check;                            // word 5: journalCheck() of n and of words 1 to 4 and 6 to 30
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
    std::uint32_t wanted;       // 1 while a reader is there (above); written by readers and resets
    std::uint32_t first;        // the first number of this car park: written by its reset
    std::uint32_t startedLow;   // the shared clock (platform.h: monotonicNanoseconds) at the
    std::uint32_t startedHigh;  // car park's start: written by its reset, read by every writer
    std::uint32_t entries;      // journalEntries, for a reader to check
    std::uint32_t reserved[11];
};
static_assert(sizeof(JournalHeader) == 128);

struct CarParkJournal {
    JournalHeader header;
    JournalEntry entries[journalEntries];
};

inline std::uint64_t journalWords64(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

// The check word: the entry's number mixed with the words of its body that its writer stores
// (journalStoredWords: the fixed ones and those of its text), the check word itself taken as 0,
// and never 0 for an entry of zeros. A rotation and an exclusive or per word: cheap enough for
// every line, and no mix of two writers' words is the check of either but by a 1 in 2^32 chance.
inline std::uint32_t journalCheck(std::uint32_t number, const std::uint32_t* body, std::size_t count) {
    std::uint32_t check = number ^ 0x9E3779B9u;
    for (std::size_t i = 0; i < count; ++i) check = ((check << 5) | (check >> 27)) ^ body[i];
    return check | 1u;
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

// One entry as a reader copied it.
struct JournalCopy {
    std::uint32_t number = 0;
    std::uint32_t pid = 0;
    std::uint64_t nanoseconds = 0;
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
    copy.nanoseconds = journalWords64(whole.timeLow, whole.timeHigh);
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

// The header of a car park that starts now, at that time of the shared clock. Only while no
// process of the car park can write (its first load, under the gate). A reader may be there,
// or announce itself meanwhile: `wanted` is settled as a leaving reader settles it.
template <typename AnyReaderThere>
void resetJournal(CarParkJournal& journal, std::uint64_t now, const AnyReaderThere& anyReaderThere) {
    JournalHeader& header = journal.header;
    journalStore(header.first, journalLoad(header.next));
    journalStore(header.startedLow, static_cast<std::uint32_t>(now));
    journalStore(header.startedHigh, static_cast<std::uint32_t>(now >> 32));
    journalStore(header.entries, journalEntries);
    settleJournalWanted(journal, anyReaderThere);
}

}  // namespace drux
