// The car park as a program outside it sees it (the board, and the tools that must know whether
// a car park runs). It finds the car park by the platform's names and reads it without counting
// as one of its processes, so it never keeps a car park alive and never resets one; when what it
// finds is not a car park it can read, it says what it found, in facts that the platform alone
// knows (the object, its owner, who may use it, what puts it right), for the caller to say.
//
// What the board and the benchmark link (drux_observer), declared once for every platform and
// implemented by each platform's block_observer.cpp (monitor/linux/, monitor/win32/), which says
// how it finds the car park and tells who is in it. Nothing here is a descriptor, a lock or a
// path, and nothing here loads the library.
#pragma once

#include <cstdint>
#include <string>

#include "car_park_activity.h"
#include "car_park_journal.h"
#include "monitor_block.h"

namespace drux::observer {

enum class CarParkFinding {
    carPark,      // a car park in use, to be read
    none,         // no car process of this user runs
    nameTaken,    // the name leads to an object that no car process would use: not this user's
                  // own, or open to others
    unreadable,   // this user's own object, which this process may not read
    otherLayout,  // a car park laid out otherwise than this build reads it (layout, ourLayout)
    failed,       // the look itself failed: reason says why
};

struct CarParkSight {
    CarParkFinding finding = CarParkFinding::none;

    // carPark: the car park's nine fields and its record, valid until the next look: on Linux
    // its shared memory itself, on Windows the fields as a live car process holds them at the
    // look (read from it whole, each field as it was at one moment) and the record's mapping.
    // A stop is requested through requestStop(), never through these.
    const MonitorBlock* block = nullptr;
    const CarParkActivity* activity = nullptr;
    // carPark: its journal (car_park_journal.h), which holds lines only while a reader is there
    // (readJournal()), and how many readers it had at the look (-1: cannot be told).
    const CarParkJournal* journal = nullptr;
    int journalReaders = -1;
    bool readingJournal = false;  // this process is one of them
    bool readOnly = false;        // found, but this process may only read it (access and remedy say why)

    // Whatever the finding, the object looked for, as a user would name it to the system's own
    // tools; and, where they apply, what the platform can tell of it.
    std::string object;
    std::string owner;   // nameTaken, unreadable: who owns it, by name and number
    std::string access;  // nameTaken, unreadable, readOnly: who may use it, as the platform writes it
    std::string reason;  // unreadable, failed: the system's words for the error
    std::string remedy;  // nameTaken, unreadable, readOnly: what puts it right, and who may do it
    int layout = 0;      // carPark, otherLayout: the car park's layout version,
    int ourLayout = 0;   // otherLayout: and the one that this build reads
};

// Looks at the car park that the name leads to now: when the name has come to lead to another
// object since the last look (the objects were removed, and a car process made new ones), this
// look follows it. It takes no lock and counts as nobody. A look costs the same however many
// locks, objects or processes other users have, and keeps at most one of the platform's
// handles open from one look to the next (none per look).
CarParkSight lookAtCarPark();

// After a look that found a car park: whether slot i of its record (car_park_activity.h) has a live
// owner, and how many car processes live, with a slot or without one (-1: cannot be told).
bool slotHasLiveOwner(int slot);
int liveCarProcesses();

// Makes this process a reader of the journal of the car park that each look finds, from the next
// look on (readingJournal says whether it could: not of a car park that it may only read), or
// no longer one, at once. A reader announces itself in a way that ends with it, however it ends
// (car_park_journal.h): the cars then write their lines into the journal, and stop once the last
// reader has gone.
void readJournal(bool wanted);
// The journal's clock and the system's, now, for a journal's times (journalNanoseconds()).
JournalClocks journalClocksNow();

// Requests a stop in the car park of the last look that found one, with the one store that
// DRUX_Monitor_StopMonitor makes (stopRequested set to 1, without the monitor mutex), and in no
// other: never in a car park that has started since in its place.
enum class StopRequest {
    made,
    cannot,        // the look found it readOnly, or the platform refused what the request needs
    carParkEnded,  // the car park that the look found has ended since (another may run now)
};
StopRequest requestStop();

// Whether a car park runs now: the one answer for every tool to "would a car process that
// starts now join a live car park".
bool carParkInUse();

// The clock that the record's history is kept by (CountSecond::second): whole seconds that never
// go back, the same for every process of the machine.
std::int32_t historyClockSeconds();

// What a load (or the board) says when the car park running now has another layout (theirs, or
// this build's version with records of another size): both versions and what to do, as one
// sentence that starts in lower case and has no full stop.
std::string otherLayoutWords(std::int32_t theirs);

}  // namespace drux::observer
