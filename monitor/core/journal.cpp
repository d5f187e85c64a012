#include "journal.h"

#include <atomic>
#include <cstring>

#include "platform.h"

namespace drux {

CarParkJournal* joinedJournal = nullptr;

namespace {

const std::uint32_t noReaderEver = 0;

// This process as its entries name it: set at the join, read by every writer (a signal handler's
// and another thread's included), which is why each is a word written before the journal is.
std::uint32_t ownPid = 0;
std::uint32_t ownProgram[journalProgramSize / 4] = {};

}  // namespace

const std::uint32_t* journalWantedWord = &noReaderEver;

void joinJournal() {
    leaveJournal();
    CarParkJournal* journal = platform::carParkJournal();
    if (journal == nullptr) return;
    ownPid = static_cast<std::uint32_t>(platform::currentProcessId());
    char program[journalProgramSize] = {};
    platform::currentProgramName(program, sizeof program);
    std::memcpy(ownProgram, program, sizeof ownProgram);
    joinedJournal = journal;
    journalWantedWord = &journal->header.wanted;
}

void leaveJournal() {
    journalWantedWord = &noReaderEver;
    joinedJournal = nullptr;
}

// The order of the stores is the entry's protocol (car_park_journal.h): the number drawn, then
// `claimed`, a release fence, the body with its check, and `published` last, released. A kill
// between any two of them leaves an entry that no reader takes for whole (the journal's model,
// monitor/model/journal.pml, checks this order, its steps named after these functions).
void writeJournalEntry(JournalKind kind, std::uint32_t flags, std::string_view text) {
    CarParkJournal* journal = joinedJournal;
    if (journal == nullptr) return;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() > journalTextSize) {
        text = text.substr(0, journalTextSize);
        flags |= journalCut;
    }
    JournalHeader& header = journal->header;
    const std::uint32_t n = std::atomic_ref<std::uint32_t>(header.next).fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t now = platform::journalTicks();
    const std::uint64_t started = journalWords64(journalLoad(header.startTicksLow), journalLoad(header.startTicksHigh));
    const std::uint64_t since = now > started ? now - started : 0;

    const JournalBody body = makeJournalBody(n, ownPid, since, kind, flags, ownProgram, text);
    JournalEntry& entry = journalEntryOf(*journal, n);
    claimJournalEntry(entry, n);
    storeJournalBody(entry, body, body.stored);
    publishJournalEntry(entry, n);
}

}  // namespace drux
