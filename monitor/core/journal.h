// This process's part in the car park's journal (car_park_journal.h): the entries it writes, one
// per trace line and per release of the monitor mutex to wait, while a reader is there. Nothing
// here waits, allocates or takes a lock, so it may run in a signal handler and in any thread;
// while nobody reads, a line costs one load of a word that no car stores into.
#pragma once

#include <cstdint>
#include <string_view>

#include "car_park_journal.h"

namespace drux {

// The journal of the car park that this process has joined; nullptr when it has none. And the
// word that says whether a reader is there: that journal's `wanted`, or, without one, a word of
// this process's that is always 0, so that a line costs one load of a pointer and one of a word.
extern CarParkJournal* joinedJournal;
extern const std::uint32_t* journalWantedWord;

// At the library's load (and in a copy of a car process, which is a process of its own), once
// the process's activity slot is taken; and at its unload.
void joinJournal();
void leaveJournal();

// Writes one entry; only where a reader is there (journalWanted()).
void writeJournalEntry(JournalKind kind, std::uint32_t flags, std::string_view text);

inline bool journalWanted() { return journalLoad(*journalWantedWord) != 0; }

// A trace line as the library spells it, its line feeds at the end left out; with journalTaken
// (and journalDeadHolder) when it is the first since the monitor mutex was taken, and with
// journalReleasing when the mutex is released after it and the process's next line follows.
inline void journalLine(std::string_view latin1, std::uint32_t flags = 0) {
    if (journalWanted()) writeJournalEntry(JournalKind::line, flags, latin1);
}
// The step that has no line at once after it: the monitor mutex about to be released, to wait.
inline void journalRelease() {
    if (journalWanted()) writeJournalEntry(JournalKind::mutexReleased, 0, {});
}

}  // namespace drux
