// The board's picture: a function of the snapshot and the screen's size, nothing else. Every
// line is fitted to the width by its columns on screen, every text that came from outside the
// board (a program's name, an owner's) made printable first.
#include <algorithm>
#include <string_view>

#include "board.h"
#include "drux_observer.h"
#include "screen_text.h"

namespace drux::board {
namespace {

using observer::CarParkFinding;

std::string number(long value) { return std::to_string(value); }

// The first of the ways to say a thing that fits, else the last one cut to fit.
std::string firstThatFits(const std::vector<std::string>& ways, int width) {
    // Tried in the order given, so callers list the fullest wording first and the shortest last.
    // The list must not be empty, since the fallback takes its last entry.
    for (const std::string& way : ways) {
        // A width of zero or less means there is no width to fit, and the fullest wording is
        // returned whole.
        if (width <= 0 || columnsOf(way) <= width) return way;
    }
    return cut(ways.back(), width);
}

// A paragraph broken between words into lines that fit the width (a word wider than the
// width is cut). Without a width, one line.
std::vector<std::string> wrapped(std::string_view text, int width) {
    // Text that already fits comes back untouched, with any run of spaces in it. The loop below is
    // for text that has to be broken.
    if (width <= 0 || columnsOf(text) <= width) return {std::string(text)};
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::string_view word = text.substr(at, space == std::string_view::npos ? text.size() - at : space - at);
        at = space == std::string_view::npos ? text.size() : space + 1;
        // The word is tried on the current line first. With width 7, "one two three" grows to "one
        // two" (7 columns), then "one two three" (13) is too wide, so "one two" is stored and
        // "three" opens the next line.
        const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (columnsOf(joined) <= width) {
            line = joined;
            continue;
        }
        // The line is empty here when the very first word is wider than the width. Without the
        // test, a blank line would come out ahead of the cut word.
        if (!line.empty()) lines.push_back(line);
        line = cut(word, width);
    }
    // The loop stores a line when the next word overflows it, so the last line is still pending
    // here and would be lost without this.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void addWrapped(std::vector<std::string>& lines, std::string_view text, int width) {
    for (std::string& line : wrapped(text, width)) lines.push_back(std::move(line));
}

// Draws one cell per space, the taken ones first: biler 3 of pladser 10 gives [###.......]. The
// bound of 1000 keeps a very large pladser from building an enormous string, and a biler above
// pladser just fills all the cells.
std::string spaces(const Snapshot& s) {
    std::string cells = "[";
    for (int i = 0; i < s.block.pladser && i < 1000; ++i) cells += i < s.block.biler ? '#' : '.';
    return cells + "]";
}

// Initialising is tested before a stop request, and a stop request before started, so a block with
// both flags set reads as waiting. renderJson picks its "status" in the same order; change the two
// together, or the board and the JSON will disagree.
std::string status(const Snapshot& s, int width, bool utf8) {
    if (s.block.initialising != 0) {
        // Stays empty when no row is at the car park's start prompt, and the sentence then simply
        // names nobody. If more than one row is in that state, the last one is named.
        std::string who;
        for (const ProcessRow& p : s.processes) {
            if (p.state == ProcessState::startingCarPark) {
                who = " (" + printable(p.program, utf8) + ", pid " + number(p.pid) + ")";
            }
        }
        return firstThatFits({"Waiting for the car park's first start key" + who + ".",
                              "Waiting for the first start key" + who + ".", "Waiting for the start key."},
                             width);
    }
    // Reads like "2 of 3": processes past their own prompt, out of all car processes.
    const std::string of = number(s.pastOwnPrompt()) + " of " + number(s.carProcesses());
    if (s.block.stopRequested != 0) {
        return firstThatFits({"Stopped: a stop was requested; waiting cars give up (" + of + " past their prompt).",
                              "Stopped: waiting cars give up.", "Stopped."},
                             width);
    }
    return firstThatFits({"Started: " + of + " car processes past their own start prompt.",
                          "Started: " + of + " past their own prompt.", "Started: " + of + " driving."},
                         width);
}

// The count over the last minutes, a column per few seconds (the same few at every width), each
// at the highest count in them. A screen too narrow for all of them shows the latest.
std::string strip(const Snapshot& s, int width, bool utf8) {
    // Nine entries, from blank to a full block in steps of an eighth, so a share of 0 to 1 times 8
    // indexes them directly.
    static const char* const blocks[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    // Eleven characters, indexed by the share times 10; the car count and the index are the same
    // when pladser is 10.
    static const std::string_view ascii = " .,:;-=+*#@";  // 0 to 10 cars
    constexpr int secondsPerColumn = 3;
    const int seconds = static_cast<int>(s.highs.size());
    // Whole columns only. With fewer seconds than one column covers there is nothing to draw, and
    // the strip is empty.
    int columns = seconds / secondsPerColumn;
    if (columns == 0) return "";
    std::string label = "last " + number(seconds / 60) + " min ";
    // The 2 is for the bars around the cells. For 180 seconds, the label "last 3 min " takes 11
    // columns, so all 60 cells need a width of 73.
    if (width > 0 && static_cast<int>(label.size()) + 2 + columns > width) {
        // The label's length depends on the number in it, so label and cells are fitted together,
        // one column fewer at a time. At width 60 with 180 seconds this stops at 47 columns: "last
        // 141 s " is 11, plus 2, plus 47 makes 60.
        for (columns = std::min(columns, width); columns > 0; --columns) {
            label = "last " + number(static_cast<long>(columns) * secondsPerColumn) + " s ";
            if (static_cast<int>(label.size()) + 2 + columns <= width) break;
        }
        if (columns == 0) return "";
    }
    std::string cells;
    // Counted back from the end, so the last column ends at the latest second. Seconds that do not
    // fill a column are dropped from the oldest end: 182 seconds start at index 2.
    for (int start = seconds - columns * secondsPerColumn; start < seconds; start += secondsPerColumn) {
        int high = 0;
        for (int i = start; i < start + secondsPerColumn; ++i)
            high = std::max(high, s.highs[static_cast<std::size_t>(i)]);
        // The clamp keeps the table indexes below in range when a count exceeds pladser, and the
        // test avoids dividing by a pladser of zero.
        const double share =
            s.block.pladser > 0 ? std::clamp(static_cast<double>(high) / s.block.pladser, 0.0, 1.0) : 0.0;
        if (utf8) {
            // Adding 0.5 rounds to the nearest eighth: 3 cars of 10 give 2.9, so block 2. Any car
            // at all gets at least the lowest block; 1 of 100 would otherwise round to 0 and look
            // like an empty car park.
            cells += blocks[high > 0 ? std::max(1, static_cast<int>(share * 8 + 0.5)) : 0];
        } else {
            cells += ascii[static_cast<std::size_t>(share * 10 + 0.5)];
        }
    }
    return label + "|" + cells + "|";
}

// The process table's columns: wide, or narrow for a small screen (the demo's pane). The state
// column is as wide as its widest text, so that no state is ever cut.
struct Columns {
    int gap, program, state, cars;
};
// Measures each state's text between the two named states, which must stay the first and last of a
// consecutive run. A state declared outside that run would not be measured, and its text could be
// wider than the column.
int stateColumns(bool narrow) {
    int widest = 0;
    for (int state = static_cast<int>(ProcessState::startingCarPark);
         state <= static_cast<int>(ProcessState::waitingEmpty); ++state) {
        widest = std::max(widest, columnsOf(stateText(static_cast<ProcessState>(state), narrow)));
    }
    return widest;
}
// The fixed numbers are the gap, the program's columns and the cars' columns. With the present
// state texts the state column comes to 36 wide and 12 narrow.
Columns columnsFor(bool narrow) {
    return narrow ? Columns{1, 10, stateColumns(true), 5} : Columns{2, 15, stateColumns(false), 6};
}
constexpr int pidColumns = 7;
// Must add up the same parts that row() lays out, since drawCarPark compares this sum with the
// screen to choose the layout. At present it is 69 columns wide and 37 narrow.
int rowColumns(const Columns& c) { return pidColumns + c.gap + c.program + c.gap + c.state + 1 + c.cars; }

// Serves the heading as well as the process rows, so both line up. Numbers are padded on the left,
// texts on the right.
std::string row(const std::string& pid, const std::string& program, const std::string& state, const std::string& cars,
                const Columns& c) {
    const std::string gap(static_cast<std::size_t>(c.gap), ' ');
    return padLeft(pid, pidColumns) + gap + padRight(program, c.program) + gap + padRight(state, c.state) + " " +
           padLeft(cars, c.cars);
}

// What stands in the car park's place, said plainly, with what puts it right.
void sayWhatWasFound(const Snapshot& s, const Screen& screen, std::vector<std::string>& lines) {
    const Finding& f = s.found;
    // Object, owner, access, reason and remedy all go through this before they reach the screen.
    const auto p = [&](const std::string& text) { return printable(text, screen.utf8); };
    const int w = screen.width;
    switch (f.kind) {
    case CarParkFinding::none:
        addWrapped(lines, noCarParkText, w);
        if (screen.watching) addWrapped(lines, "Watching for one...", w);
        return;
    case CarParkFinding::nameTaken:
        addWrapped(
            lines,
            "The car park's name is taken: " + p(f.object) + " belongs to " + p(f.owner) + ", " + p(f.access) + ".", w);
        addWrapped(lines, "No car process of this user can start until it goes: " + p(f.remedy) + ".", w);
        return;
    case CarParkFinding::unreadable:
        addWrapped(lines, "Cannot read the car park: " + p(f.object) + ": " + p(f.reason) + ".", w);
        addWrapped(lines, "It is this user's own, " + p(f.access) + ": " + p(f.remedy) + ".", w);
        return;
    case CarParkFinding::otherLayout: {
        // The words a car process of this build says when it meets that car park.
        std::string words = observer::otherLayoutWords(f.layout);
        // The words open a sentence here, so their first character is replaced by a capital T.
        words[0] = 'T';
        addWrapped(lines, words + ".", w);
        addWrapped(lines, "Its shared block: " + p(f.object) + ". That build's parkstatus shows it.", w);
        return;
    }
    case CarParkFinding::failed:
        addWrapped(lines, "Cannot read the car park: " + p(f.object) + ": " + p(f.reason) + ".", w);
        return;
    case CarParkFinding::carPark: return;
    }
}

// Expects lines to be empty on entry, because the room left for the table is worked out from their
// number. A negative room means no limit. The lines above the table are added whatever the room
// is; render() trims them if they are too many.
void drawCarPark(const Snapshot& s, const Screen& screen, int room, std::vector<std::string>& lines) {
    const int w = screen.width;
    const std::string cells = spaces(s);
    const std::string count = "biler " + number(s.block.biler) + " / pladser " + number(s.block.pladser);
    const std::string stop = s.block.stopRequested != 0 ? "yes" : "no";
    // With biler 3 of pladser 10 the three wordings take 49, 34 and 17 columns.
    lines.push_back(firstThatFits({"DRUX car park  " + cells + "  " + count, cells + "  " + count,
                                   cells + " " + number(s.block.biler) + "/" + number(s.block.pladser)},
                                  w));
    lines.push_back(firstThatFits({"fuld " + number(s.block.fuld) + "   tomt " + number(s.block.tomt) +
                                       "   loads so far " + number(s.block.attachCount) + "   stop requested: " + stop,
                                   "fuld " + number(s.block.fuld) + "  tomt " + number(s.block.tomt) + "  loads " +
                                       number(s.block.attachCount) + "  stop: " + stop},
                                  w));
    lines.push_back(status(s, w, screen.utf8));
    if (s.found.readOnly) {
        addWrapped(lines,
                   "Read only: " + printable(s.found.object, screen.utf8) + " has " +
                       printable(s.found.access, screen.utf8) + ": " + printable(s.found.remedy, screen.utf8) + ".",
                   w);
    }
    lines.push_back(firstThatFits({"cars in " + number(s.carsIn) + "   out " + number(s.carsOut) +
                                       "   waits: entries " + number(s.entryWaits) + ", exits " + number(s.exitWaits),
                                   "in " + number(s.carsIn) + "  out " + number(s.carsOut) + "  waits: in " +
                                       number(s.entryWaits) + ", out " + number(s.exitWaits),
                                   "in " + number(s.carsIn) + " out " + number(s.carsOut) + " waits: in " +
                                       number(s.entryWaits) + ", out " + number(s.exitWaits)},
                                  w));
    // Added even when the strip is empty, so the table stays at the same height on the screen.
    lines.push_back(cut(strip(s, w, screen.utf8), w));
    lines.push_back("");
    // Without a known width the wide layout is used. A screen narrower than the narrow layout gets
    // its rows cut.
    const bool narrow = w > 0 && w < rowColumns(columnsFor(false));
    const Columns c = columnsFor(narrow);
    lines.push_back(cut(row("PID", "PROGRAM", "STATE", "CARS", c), w));

    // Room for the rows, and for a last line that says how many did not fit.
    const int unslotted = std::max(0, s.carProcesses() - static_cast<int>(s.processes.size()));
    std::size_t shown = s.processes.size();
    if (room >= 0) {
        const int left = room - static_cast<int>(lines.size());
        // The last line costs a row only if something is left to count. With 12 lines left and
        // nothing unslotted, 12 processes all show; 13 give 11 rows and "and 2 more".
        const bool allFit = left >= static_cast<int>(s.processes.size()) + (unslotted > 0 ? 1 : 0);
        shown = std::min(s.processes.size(), static_cast<std::size_t>(std::max(0, allFit ? left : left - 1)));
    }
    for (std::size_t i = 0; i < shown; ++i) {
        const ProcessRow& p = s.processes[i];
        lines.push_back(cut(
            row(number(p.pid), printable(p.program, screen.utf8), stateText(p.state, narrow), number(p.cars), c), w));
    }
    const int more = static_cast<int>(s.processes.size() - shown) + unslotted;
    if (more > 0) lines.push_back(cut("    and " + number(more) + " more", w));
}

}  // namespace

// The widths of these texts set the state column through stateColumns(), so a longer wide text
// also raises the screen width below which the narrow layout is chosen.
const char* stateText(ProcessState state, bool narrow) {
    switch (state) {
    case ProcessState::startingCarPark: return narrow ? "start prompt" : "at the car park's start prompt";
    case ProcessState::awaitingStartKey: return narrow ? "awaits start" : "waiting for the car park's start key";
    case ProcessState::atOwnPrompt: return narrow ? "own prompt" : "at its own start prompt";
    case ProcessState::driving: return narrow ? "driving" : "driving (between cars)";
    case ProcessState::atTheMutex: return narrow ? "at the mutex" : "waiting for the monitor mutex";
    case ProcessState::inside: return narrow ? "inside" : "inside the critical section";
    case ProcessState::waitingFull: return narrow ? "waits: full" : "waiting: the car park is full";
    case ProcessState::waitingEmpty: return narrow ? "waits: empty" : "waiting: the car park is empty";
    default: return "?";
    }
}

// These go into the JSON as they are, without jsonString, so they must not contain anything that
// needs escaping. They do not vary with the width, unlike stateText().
const char* stateName(ProcessState state) {
    switch (state) {
    case ProcessState::startingCarPark: return "startingCarPark";
    case ProcessState::awaitingStartKey: return "awaitingStartKey";
    case ProcessState::atOwnPrompt: return "atOwnPrompt";
    case ProcessState::driving: return "driving";
    case ProcessState::atTheMutex: return "atTheMutex";
    case ProcessState::inside: return "inside";
    case ProcessState::waitingFull: return "waitingFull";
    case ProcessState::waitingEmpty: return "waitingEmpty";
    default: return "unknown";
    }
}

// The journal's pane: its latest lines under a heading, as many as the room takes (all of them
// without a height), the newest last.
std::vector<std::string> journalPane(const std::vector<JournalStep>& steps, const Screen& screen, int room) {
    std::vector<std::string> lines{"", cut("Journal, its latest lines:", screen.width)};
    if (steps.empty()) lines.push_back(cut("(nothing yet)", screen.width));
    // The 2 is the blank line and the heading above. A room of 5 therefore shows the last three
    // steps.
    const std::size_t fits = room < 0 ? steps.size() : static_cast<std::size_t>(std::max(0, room - 2));
    const std::size_t first = steps.size() > fits ? steps.size() - fits : 0;
    for (std::size_t i = first; i < steps.size(); ++i) {
        const JournalStep& step = steps[i];
        // A step that records lost lines is shown as the loss, in its place among the others.
        lines.push_back(cut(step.lost > 0 ? lostText(step.lost) : journalText(step, screen.utf8), screen.width));
    }
    // Needed for a room too small for the blank line, the heading and "(nothing yet)", which are
    // added without looking at the room.
    if (room >= 0 && static_cast<int>(lines.size()) > room) lines.resize(static_cast<std::size_t>(room));
    return lines;
}

std::vector<std::string> render(const Snapshot& s, const Screen& screen) {
    // The lines for the picture itself: the screen's, less the bottom line where there is one.
    const bool bottomLine = screen.keys;
    // From here on, -1 stands for no limit, and 0 for a real screen with no line to spare. A
    // height of 24 with the bottom line gives 23.
    const int room = screen.height > 0 ? std::max(0, screen.height - (bottomLine ? 1 : 0)) : -1;
    // The journal's pane takes a third of the room, at least what its heading and three lines need.
    const bool pane = s.journal.has_value() && s.carPark();
    // A room of 23 gives the pane 7 lines and the car park 16; a room of 9 gives the pane its
    // minimum of 5 and leaves 4.
    const int paneRoom = !pane ? 0 : room < 0 ? -1 : std::min(room, std::max(5, room / 3));
    const int carParkRoom = room < 0 ? -1 : room - std::max(paneRoom, 0);
    std::vector<std::string> lines;
    if (s.carPark()) {
        drawCarPark(s, screen, carParkRoom, lines);
    } else {
        sayWhatWasFound(s, screen, lines);
    }
    // drawCarPark fits its process rows to the room but not the lines above them, and the
    // findings' text is not fitted to the height at all, so both are trimmed here, before the pane
    // is added.
    if (carParkRoom >= 0 && static_cast<int>(lines.size()) > carParkRoom) {
        lines.resize(static_cast<std::size_t>(carParkRoom));
    }
    if (pane) {
        for (std::string& line : journalPane(*s.journal, screen, paneRoom)) lines.push_back(std::move(line));
    }
    if (bottomLine) {
        // This pads with blank lines as well as trimming, which is what puts the key line on the
        // bottom row. Without a height it follows the picture directly.
        if (room >= 0) lines.resize(static_cast<std::size_t>(room));  // down to the screen's last line
        lines.push_back(cut(pane ? quitWithJournalText : quitText, screen.width));
    }
    return lines;
}

std::string renderJson(const Snapshot& s) {
    // Each piece brings its own leading comma, so it can only follow a member already written;
    // field() below works the same way.
    const auto text = [](const char* name, const std::string& value) {
        return std::string(",\"") + name + "\":" + jsonString(value);
    };
    if (!s.carPark()) {
        if (s.found.kind == CarParkFinding::none) return "{\"carPark\":false}\n";
        const Finding& f = s.found;
        // Whatever is not one of the three named kinds is reported as "failed".
        const char* problem = f.kind == CarParkFinding::nameTaken     ? "nameTaken"
                              : f.kind == CarParkFinding::unreadable  ? "unreadable"
                              : f.kind == CarParkFinding::otherLayout ? "otherLayout"
                                                                      : "failed";
        std::string j = std::string("{\"carPark\":false,\"problem\":\"") + problem + "\"" + text("object", f.object);
        // Empty details are left out rather than written as empty strings, so a script has to
        // allow for a missing member.
        if (!f.owner.empty()) j += text("owner", f.owner);
        if (!f.access.empty()) j += text("access", f.access);
        if (!f.reason.empty()) j += text("reason", f.reason);
        if (!f.remedy.empty()) j += text("remedy", f.remedy);
        if (f.kind == CarParkFinding::otherLayout) {
            j += ",\"layout\":" + number(f.layout) + ",\"ourLayout\":" + number(f.ourLayout);
        }
        return j + "}\n";
    }
    std::string j = "{\"carPark\":true";
    const auto field = [&](const char* name, long value) { j += std::string(",\"") + name + "\":" + number(value); };
    // The names and members come from the blockFields table, so an entry added there appears in
    // the JSON without a change here.
    for (const BlockField& f : blockFields) field(f.name, s.block.*f.member);
    field("layout", s.found.layout);
    j += std::string(",\"status\":\"") +
         (s.block.initialising != 0    ? "waitingForStartKey"
          : s.block.stopRequested != 0 ? "stopped"
                                       : "started") +
         "\"";
    field("carProcesses", s.carProcesses());
    field("pastOwnPrompt", s.pastOwnPrompt());
    field("carsIn", s.carsIn);
    field("carsOut", s.carsOut);
    field("entryWaits", s.entryWaits);
    field("exitWaits", s.exitWaits);
    j += ",\"processes\":[";
    // All the rows are written, since no screen limits them. "moreProcesses" therefore counts just
    // the processes without a row, not those a small screen would hide.
    for (std::size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessRow& p = s.processes[i];
        // The program's name comes from outside and is escaped by jsonString, where the board uses
        // printable() instead.
        j += (i > 0 ? ",{" : "{") + std::string("\"pid\":") + number(p.pid) + ",\"program\":" + jsonString(p.program) +
             ",\"state\":\"" + stateName(p.state) + "\",\"cars\":" + number(p.cars) + "}";
    }
    j += "]";
    field("moreProcesses", std::max(0, s.carProcesses() - static_cast<int>(s.processes.size())));
    field("journalReaders", s.journalReaders);
    j += ",\"lastSeconds\":[";
    // One [low, high] pair per entry, in the order the strip draws them. The loop runs over highs,
    // so lows must have at least as many entries.
    for (std::size_t i = 0; i < s.highs.size(); ++i) {
        j += (i > 0 ? ",[" : "[") + number(s.lows[i]) + "," + number(s.highs[i]) + "]";
    }
    j += "]";
    // Present only when the car park may just be read; a script should take its absence as false.
    if (s.found.readOnly) j += ",\"readOnly\":true" + text("access", s.found.access) + text("remedy", s.found.remedy);
    return j + "}\n";
}

}  // namespace drux::board
