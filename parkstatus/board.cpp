/*
 * Copies a car park's counters, process slots and count history into a Snapshot, then turns that
 * Snapshot into terminal lines or one line of JSON. take() does the reading through the observer
 * and the atomic loads; render() and renderJson() work from the copy, so both can be given the
 * same Snapshot and agree. render() offers wordings from long to short and cuts text by columns,
 * where a width or height of 0 means no limit. Without a car park, take() returns early and both
 * renderers give a short answer from the carPark flag before they look at another field.
 */
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "monitor_block.h"
#include "observer.h"
#include "platform.h"

namespace drux::board {
namespace {

// The default takes the three states before a process has passed its own prompt, and also a number
// that is no listed state, since take() casts whatever the slot holds.
bool isPast(ProcessState state) {
    switch (state) {
    case ProcessState::driving:
    case ProcessState::atTheMutex:
    case ProcessState::inside:
    case ProcessState::waitingFull:
    case ProcessState::waitingEmpty: return true;
    default: return false;
    }
}

// Columns a text takes in a terminal: every byte but UTF-8's continuation bytes.
int columns(std::string_view text) {
    return static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text cut to the width, between characters.
std::string fit(std::string text, int width) {
    // A width of 0 or less means no limit, as for a plain snapshot that goes to no terminal.
    if (width <= 0 || columns(text) <= width) return text;
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are passed over, so the cut lands on the first byte of the character
        // after the last one kept. "Cafés" at width 4 is cut at the s, byte 5, and keeps both
        // bytes of the é.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == width) return text.substr(0, i);
    }
    return text;
}

// The first of the ways to say a thing that fits, else the last one cut to fit.
std::string firstThatFits(const std::vector<std::string>& ways, int width) {
    // The ways go from fullest to shortest, and there must be at least one, because the fallback
    // takes ways.back().
    for (const std::string& way : ways) {
        if (width <= 0 || columns(way) <= width) return way;
    }
    return fit(ways.back(), width);
}

std::string number(long value) { return std::to_string(value); }

std::string spaces(const Snapshot& s) {
    std::string cells = "[";
    // With 5 pladser and 2 biler this draws [##...]. The cap of 1000 cells bounds the string when
    // pladser is very large; the figures printed beside it still give the true count.
    for (int i = 0; i < s.pladser && i < 1000; ++i) cells += i < s.biler ? '#' : '.';
    return cells + "]";
}

std::string status(const Snapshot& s, int width) {
    // The pending start is tested before the stop request, and renderJson() picks its status in
    // the same order; change both together, or the board and the JSON name different states for
    // one Snapshot.
    if (s.initialising != 0) {
        std::string who;
        // The name is an extra: when no row is at the car park's start prompt, who stays empty and
        // the sentence still reads whole.
        for (const ProcessRow& p : s.processes) {
            if (p.state == ProcessState::startingCarPark) who = " (" + p.program + ", pid " + number(p.pid) + ")";
        }
        return firstThatFits({"Waiting for the car park's first start key" + who + ".",
                              "Waiting for the first start key" + who + ".", "Waiting for the start key."},
                             width);
    }
    const std::string of = number(s.pastOwnPrompt()) + " of " + number(s.carProcesses());
    if (s.stopRequested != 0) {
        return firstThatFits({"Stopped: a stop was requested; waiting cars give up (" + of + " past their prompt).",
                              "Stopped: waiting cars give up.", "Stopped."},
                             width);
    }
    return firstThatFits({"Started: " + of + " car processes past their own start prompt.",
                          "Started: " + of + " past their own prompt.", "Started: " + of + " driving."},
                         width);
}

// The count over the last minutes, a column per few seconds, each at the highest count in them.
std::string strip(const Snapshot& s, int width, bool utf8) {
    static const char* const blocks[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    static const std::string_view ascii = " .,:;-=+*#@";  // 0 to 10 cars
    const std::string label = "last 3 min ";
    const int seconds = static_cast<int>(s.highs.size());
    if (seconds == 0) return "";
    // Without a width (a plain snapshot), three seconds a column.
    const int room = width > 0 ? std::max(1, width - static_cast<int>(label.size()) - 2) : seconds / 3;
    // Rounded up, so that the columns do not outgrow the room. At width 66 the room is 66 - 11 - 2
    // = 53; 180 seconds then give (180 + 52) / 53 = 4 seconds a column, and 45 columns.
    const int perColumn = (seconds + room - 1) / std::min(room, seconds);
    std::string cells;
    // Starting at the remainder makes the last column end at the newest second with a full share
    // of seconds. What does not divide evenly is left out at the oldest end: 180 seconds at 7 a
    // column start at 5.
    for (int start = seconds % perColumn; start < seconds; start += perColumn) {
        int high = 0;
        for (int i = std::max(0, start); i < start + perColumn && i < seconds; ++i)
            high = std::max(high, s.highs[static_cast<std::size_t>(i)]);
        const double share = s.pladser > 0 ? std::clamp(static_cast<double>(high) / s.pladser, 0.0, 1.0) : 0.0;
        if (utf8) {
            // A count above zero gets at least the lowest block, so a single car in a large car
            // park is not drawn as empty: 1 of 20 rounds to 0 eighths and is raised to 1.
            cells += blocks[high > 0 ? std::max(1, static_cast<int>(share * 8 + 0.5)) : 0];
        } else {
            // The index is the share in tenths, rounded, not the count itself: 5 cars of 20 give
            // 0.25 * 10 + 0.5 = 3, the colon. The clamp above keeps it at 10 or less, the last
            // character.
            cells += ascii[static_cast<std::size_t>(share * 10 + 0.5)];
        }
    }
    return label + "|" + cells + "|";
}

// The field widths add up to 37 columns when narrow and 66 when wide. header() is spaced by hand
// to match them and render() switches at 66, so the three change together.
std::string row(int pid, std::string_view program, std::string_view state, std::string_view cars, bool narrow) {
    char line[256];
    if (narrow) {
        // A string_view need not end in a zero byte, which %s relies on; the temporary strings
        // supply it and live until snprintf returns.
        std::snprintf(line, sizeof line, "%7d %-10.10s %-13.13s%5.5s", pid, std::string(program).c_str(),
                      std::string(state).c_str(), std::string(cars).c_str());
    } else {
        std::snprintf(line, sizeof line, "%7d  %-15.15s  %-33.33s %6.6s", pid, std::string(program).c_str(),
                      std::string(state).c_str(), std::string(cars).c_str());
    }
    return line;
}

std::string header(bool narrow) {
    return narrow ? "    PID PROGRAM    STATE         CARS"
                  : "    PID  PROGRAM          STATE                               CARS";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// Counts the rows alone: a process without a slot has no state to judge by, so it can appear in
// carProcesses() but not here.
int Snapshot::pastOwnPrompt() const {
    return static_cast<int>(
        std::count_if(processes.begin(), processes.end(), [](const ProcessRow& p) { return isPast(p.state); }));
}

Snapshot take() {
    Snapshot s;
    os::CarParkView view;
    if (!os::observeCarPark(view)) return s;
    const MonitorBlock& b = *view.block;
    const CarParkActivity& a = *view.activity;
    s.carPark = true;
    // Each value is loaded by itself and no lock is taken here, so the fields may stem from
    // slightly different moments; do not count on sums between them being exact.
    s.initialising = atomicLoad(b.initialising);
    s.attachCount = atomicLoad(b.attachCount);
    s.nameCounter = atomicLoad(b.nameCounter);
    s.pladser = atomicLoad(b.pladser);
    s.biler = atomicLoad(b.biler);
    s.fuld = atomicLoad(b.fuld);
    s.tomt = atomicLoad(b.tomt);
    s.stopRequested = atomicLoad(b.stopRequested);
    s.pollIntervalMs = atomicLoad(b.pollIntervalMs);
    s.carsIn = recordLoad(a.carsIn);
    s.carsOut = recordLoad(a.carsOut);
    s.entryWaits = recordLoad(a.entryWaits);
    s.exitWaits = recordLoad(a.exitWaits);
    for (int i = 0; i < processSlotCount; ++i) {
        const ProcessSlot& slot = a.slots[i];
        // The pid is loaded first because it is what publishes a slot: a claimer sets it to 0
        // before the slot changes owner. A nonzero pid is not enough, though, since on Windows a
        // process that detaches clears its presence entry and leaves the slot's pid standing;
        // hence slotInUse().
        const int pid = recordLoadPublished(slot.pid);
        if (pid == 0 || !os::slotInUse(i)) continue;
        const std::string_view program(
            slot.program,
            static_cast<std::size_t>(std::find(slot.program, slot.program + programNameSize, '\0') - slot.program));
        s.processes.push_back(
            {pid, std::string(program), static_cast<ProcessState>(recordLoad(slot.state)), recordLoad(slot.carsMoved)});
    }
    // Slots are handed out by whichever is free, so sorting by pid gives an order that does not
    // depend on them.
    std::sort(s.processes.begin(), s.processes.end(), [](const auto& x, const auto& y) { return x.pid < y.pid; });
    s.users = os::carParkUsers();

    // Backwards from now: a second without a move of its own stood where the next second with
    // one stood before its first move, or where the count stands now.
    const std::int32_t now = platform::monotonicSeconds();
    s.lows.assign(historySeconds, 0);
    s.highs.assign(historySeconds, 0);
    // For example, with 4 cars now and the latest move two seconds ago, in an entry whose before
    // is 3: the two newest seconds get 4, that second gets its own low and high, and older ones
    // get 3 until another entry is met.
    int carried = s.biler;
    for (int back = 0; back < historySeconds; ++back) {
        const std::int32_t second = now - back;
        // The history is a ring, so an entry may still hold a second from an earlier round; the
        // comparison with second below rejects it. The unsigned cast keeps the index in range when
        // second is negative, as it is when the clock has run for less than the history's length.
        const CountSecond& entry = a.history[static_cast<unsigned>(second) % historySeconds];
        const std::size_t at = static_cast<std::size_t>(historySeconds - 1 - back);
        if (recordLoadPublished(entry.second) == second && second != 0) {
            s.lows[at] = recordLoad(entry.low);
            s.highs[at] = recordLoad(entry.high);
            carried = recordLoad(entry.before);
        } else {
            s.lows[at] = s.highs[at] = carried;
        }
    }
    return s;
}

const char* stateText(ProcessState state, bool narrow) {
    // The narrow words are at most 12 characters long and so fit row()'s narrow state column of
    // 13; a new one should stay within that.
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

// These names go into the JSON without escaping, so they must stay free of quotes, backslashes and
// control characters.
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

std::vector<std::string> render(const Snapshot& s, const Layout& layout) {
    const int w = layout.width;
    if (!s.carPark) return {fit(noCarParkText, w)};
    const std::string cells = spaces(s);
    const std::string count = "biler " + number(s.biler) + " / pladser " + number(s.pladser);
    std::vector<std::string> lines{
        firstThatFits({"DRUX car park  " + cells + "  " + count, cells + "  " + count,
                       cells + " " + number(s.biler) + "/" + number(s.pladser)},
                      w),
        firstThatFits({"fuld " + number(s.fuld) + "   tomt " + number(s.tomt) + "   loads so far " +
                           number(s.attachCount) + "   stop requested: " + (s.stopRequested != 0 ? "yes" : "no"),
                       "fuld " + number(s.fuld) + "  tomt " + number(s.tomt) + "  loads " + number(s.attachCount) +
                           "  stop: " + (s.stopRequested != 0 ? "yes" : "no")},
                      w),
        status(s, w),
        firstThatFits({"cars in " + number(s.carsIn) + "   out " + number(s.carsOut) + "   waits: entries " +
                           number(s.entryWaits) + ", exits " + number(s.exitWaits),
                       "in " + number(s.carsIn) + "  out " + number(s.carsOut) + "  waits " + number(s.entryWaits) +
                           "/" + number(s.exitWaits)},
                      w),
        fit(strip(s, w, layout.utf8), w),
        "",
    };
    const bool narrow = w > 0 && w < 66;
    lines.push_back(fit(header(narrow), w));
    // Room for the rows, and for a last line that says how many did not fit.
    const int unslotted = std::max(0, s.carProcesses() - static_cast<int>(s.processes.size()));
    std::size_t room = s.processes.size();
    if (layout.height > 0) {
        const int left = layout.height - static_cast<int>(lines.size());
        // Seven lines stand above the rows. At height 10, 3 are left: three processes fit exactly,
        // while four give up one line, showing two rows and "and 2 more". Processes without a slot
        // need that last line even when all the rows fit.
        const bool allFit = left >= static_cast<int>(s.processes.size()) + (unslotted > 0 ? 1 : 0);
        room = static_cast<std::size_t>(std::max(0, allFit ? left : left - 1));
        room = std::min(room, s.processes.size());
    }
    for (std::size_t i = 0; i < room; ++i) {
        const ProcessRow& p = s.processes[i];
        lines.push_back(fit(row(p.pid, p.program, stateText(p.state, narrow), number(p.cars), narrow), w));
    }
    // room was limited to the number of rows, so the unsigned subtraction cannot wrap.
    const int more = static_cast<int>(s.processes.size() - room) + unslotted;
    if (more > 0) lines.push_back(fit("    and " + number(more) + " more", w));
    // A window shorter than the fixed lines still overflows with no rows at all, so the bottom
    // lines are dropped and the car park's own figures at the top stay.
    if (layout.height > 0 && static_cast<int>(lines.size()) > layout.height)
        lines.resize(static_cast<std::size_t>(layout.height));
    return lines;
}

std::string renderJson(const Snapshot& s) {
    if (!s.carPark) return "{\"carPark\":false}\n";
    std::string j = "{\"carPark\":true";
    // Writes its own leading comma, so it can only follow a member that is already in the object.
    const auto field = [&](const char* name, long value) { j += std::string(",\"") + name + "\":" + number(value); };
    field("initialising", s.initialising);
    field("attachCount", s.attachCount);
    field("nameCounter", s.nameCounter);
    field("pladser", s.pladser);
    field("biler", s.biler);
    field("fuld", s.fuld);
    field("tomt", s.tomt);
    field("stopRequested", s.stopRequested);
    field("pollIntervalMs", s.pollIntervalMs);
    j += std::string(",\"status\":\"") +
         (s.initialising != 0    ? "waitingForStartKey"
          : s.stopRequested != 0 ? "stopped"
                                 : "started") +
         "\"";
    field("carProcesses", s.carProcesses());
    field("pastOwnPrompt", s.pastOwnPrompt());
    field("carsIn", s.carsIn);
    field("carsOut", s.carsOut);
    field("entryWaits", s.entryWaits);
    field("exitWaits", s.exitWaits);
    j += ",\"processes\":[";
    for (std::size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessRow& p = s.processes[i];
        j += (i > 0 ? ",{" : "{") + std::string("\"pid\":") + number(p.pid) + ",\"program\":" + jsonString(p.program) +
             ",\"state\":\"" + stateName(p.state) + "\",\"cars\":" + number(p.cars) + "}";
    }
    j += "]";
    field("moreProcesses", std::max(0, s.carProcesses() - static_cast<int>(s.processes.size())));
    j += ",\"lastSeconds\":[";
    // Pairs of low and high, oldest second first. The loop relies on lows being as long as highs,
    // which take() ensures by sizing both to historySeconds.
    for (std::size_t i = 0; i < s.highs.size(); ++i) {
        j += (i > 0 ? ",[" : "[") + number(s.lows[i]) + "," + number(s.highs[i]) + "]";
    }
    return j + "]}\n";
}

}  // namespace drux::board
