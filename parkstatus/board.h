// What the board shows: a snapshot of the car park taken from outside (or of what stands in its
// place), and its renderings as text for a screen of a given size and as JSON. The renderings
// are functions of the snapshot and the screen alone: no terminal, no platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "car_park_activity.h"
#include "drux_observer.h"
#include "journal_follower.h"
#include "monitor_block.h"

namespace drux::board {

struct ProcessRow {
    int pid = 0;
    std::string program;  // as its slot holds it: bytes that anyone may have chosen
    ProcessState state = ProcessState::none;
    int cars = 0;
    bool operator==(const ProcessRow&) const = default;
};

// What the look found, in the observer's facts (drux_observer.h), kept for the picture.
struct Finding {
    observer::CarParkFinding kind = observer::CarParkFinding::none;
    bool readOnly = false;
    std::string object, owner, access, reason, remedy;
    int layout = 0, ourLayout = 0;  // the car park's layout version (carPark, otherLayout), and ours
    bool operator==(const Finding&) const = default;
};

struct Snapshot {
    Finding found;         // unless found.kind is carPark, nothing below is set
    MonitorBlock block{};  // its nine fields, as read (all 0 when there is no car park)
    std::int32_t carsIn = 0, carsOut = 0, entryWaits = 0, exitWaits = 0;
    std::vector<ProcessRow> processes;  // those with a slot, by process id
    int users = -1;                     // every live car process, slot or not; -1: unknown
    int journalReaders = -1;            // readers of the car park's journal; -1: unknown
    // Second by second over the last historySeconds, oldest first: the lowest and highest count.
    std::vector<int> lows, highs;
    // The journal's latest steps (its lines, and where lines were lost), oldest first, where the
    // live board shows its pane (the j key); nothing when it does not.
    std::optional<std::vector<JournalStep>> journal;
    bool operator==(const Snapshot&) const = default;

    bool carPark() const { return found.kind == observer::CarParkFinding::carPark; }
    // Car processes past their own start prompt (driving, waiting or in the monitor).
    int pastOwnPrompt() const;
    // Car processes in all: users where known, else those with a slot.
    int carProcesses() const { return users >= 0 ? users : static_cast<int>(processes.size()); }
};

// The car park now, read without the monitor mutex, field by field: it may be a step behind.
Snapshot take();
// The same, from a look just taken.
Snapshot take(const observer::CarParkSight& sight);

struct Screen {
    int width = 0;          // columns; 0: as wide as the text wants
    int height = 0;         // lines; 0: as many as it needs
    bool utf8 = false;      // the terminal takes UTF-8 (else ASCII alone reaches it)
    bool watching = false;  // a live board, which goes on looking
    bool keys = false;      // it reads keys: the bottom line says how to quit
};

// The board as lines of text, none wider than the screen, at most its height; with keys and a
// height, the last line is the screen's bottom line.
std::vector<std::string> render(const Snapshot& snapshot, const Screen& screen);
// The same facts for a script: one JSON object and a line feed.
std::string renderJson(const Snapshot& snapshot);

// What the board calls each state, in a wide and in a narrow column.
const char* stateText(ProcessState state, bool narrow);
const char* stateName(ProcessState state);  // for JSON

inline constexpr const char* noCarParkText = "No car park: no car process of this user is running.";
inline constexpr const char* quitText = "q or Ctrl+C quits; j: the journal.";
inline constexpr const char* quitWithJournalText = "q or Ctrl+C quits; j: no journal.";

}  // namespace drux::board
