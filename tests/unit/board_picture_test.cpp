// The board's picture as a function of what it saw and of the screen it is drawn for: every
// wording and every width checked as text, without a terminal. Each case's screen is given as
// WIDTHxHEIGHT (0: not limited), with "utf8" where the terminal takes UTF-8 and "keys" where the
// board reads keys (a live board in a terminal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_header.h"
#include "board.h"
#include "case_name.h"
#include "screen_text.h"

namespace drux::board {
namespace {

using observer::CarParkFinding;

// The demo's car park after a while: full, entries waiting, one at the start key, two car
// processes beyond the slots, and a count that rose over the last minute.
Snapshot busy() {
    // The strange-name, starting, stopped and read-only snapshots, and the JSON tests, start from
    // this one and change a few fields. A value changed here therefore has to be changed in the
    // expected texts of all of them too.
    Snapshot s;
    // A default Snapshot draws as "No car park", so without this line none of the figures below
    // would be shown.
    s.found.kind = CarParkFinding::carPark;
    // Four processes are listed below against a total of 6, which gives "and 2 more" under the
    // table. "Started: 3 of 6" counts the two waiting for room and the one driving, but neither
    // the one awaiting the start key nor the two unlisted ones.
    s.block.attachCount = 6;
    s.block.nameCounter = 1;
    s.block.pladser = 10;
    // Equal to pladser, so the bar has all ten places filled, and it must agree with fuld = 1. The
    // fields not set here (tomt, initialising, stopRequested) keep their defaults, which the JSON
    // test expects to be 0.
    s.block.biler = 10;
    s.block.fuld = 1;
    // None of the pictures shows this value; the JSON test does look for it.
    s.block.pollIntervalMs = 10;
    // 30 in less 20 out leaves the 10 cars of biler, so the counters and the block tell the same
    // story.
    s.carsIn = 30;
    s.carsOut = 20;
    s.entryWaits = 19;
    // Each entry is pid, program name, state and cars handled, in the order of the table's
    // columns.
    s.processes = {{16307, "indkoersel", ProcessState::waitingFull, 5},
                   {16323, "indkoersel", ProcessState::waitingFull, 7},
                   {16329, "indkoersel", ProcessState::awaitingStartKey, 6},
                   {16351, "udkoersel", ProcessState::driving, 20}};
    s.users = 6;
    for (int second = 0; second < historySeconds; ++second) {
        // The division is a whole-number one, so the count goes up by one every five seconds: 0 at
        // second 124, 1 at 125, 10 from 170 on. In the pictures a strip column covers three
        // seconds and shows their highest count: seconds 123 to 125 already give the first mark,
        // and 168 to 170 the first full one.
        const int count = second < 120 ? 0 : std::min(10, (second - 120) / 5);
        // Low and high are the same for each second, so the only spread within a strip column
        // comes from the seconds it puts together.
        s.lows.push_back(count);
        s.highs.push_back(count);
    }
    return s;
}

// Programs as anyone may name them: an escape sequence that would retitle the terminal and
// erase the screen, a line feed, a name cut to its slot's 15 bytes inside an ø, wide characters,
// combining marks, and a mark that would turn the text round.
Snapshot strangeNames() {
    // Taking over busy() keeps its total of 6. With six processes listed, and all of them driving,
    // the pictures say "6 of 6" and have no "and more" line.
    Snapshot s = busy();
    // Expected on the screen: a question mark for each control character and for the override, and
    // nothing for the cut last byte. A terminal without UTF-8 gets one question mark for each
    // character, not for each byte, so the six wide characters become six marks. Cutting goes by
    // columns: the narrow table's ten hold five wide characters.
    s.processes = {
        {1, "\x1b]2;PWNED\a\x1b[2J", ProcessState::driving, 1},
        {2, "a\nb", ProcessState::driving, 1},
        {3, "indk\xC3\xB8rsel-indk\xC3", ProcessState::driving, 1},
        {4, "\xE8\xBD\xA6\xE5\x9C\xBA\xE5\x85\xA5\xE5\x8F\xA3\xE5\x8F\xB8\xE6\x9C\xBA", ProcessState::driving, 1},
        {5, "e\xCC\x81te\xCC\x81", ProcessState::driving, 1},
        // A right-to-left override, which would turn the rest of the row around on the screen.
        {6, "\xE2\x80\xAEtxt.exe", ProcessState::driving, 1}};  // NOLINT(misc-misleading-bidirectional)
    return s;
}

// The car park before its first start key: one process stands at the prompt that opens the car
// park, and another waits for it. The first one's name holds an escape sequence because a wide
// screen shows that name twice, in the headline and in the table, and both must come out cleaned.
Snapshot startingUp() {
    Snapshot s = busy();
    // With this set the headline speaks of waiting for the start key instead of counting the
    // processes that have started.
    s.block.initialising = 1;
    s.block.attachCount = 2;
    s.block.biler = 0;
    s.block.fuld = 0;
    // Empty and full change together with biler: 0 cars means tomt 1 and fuld 0.
    s.block.tomt = 1;
    s.carsIn = s.carsOut = s.entryWaits = 0;
    s.processes = {{700, "indk\xC3\xB8rsel\x1b[2J", ProcessState::startingCarPark, 0},
                   {701, "udkoersel", ProcessState::awaitingStartKey, 0}};
    s.users = 2;
    // assign() replaces the rising history that came with busy(); push_back would have added to
    // it. A history of zeros draws as a blank strip, not as a missing one.
    s.lows.assign(historySeconds, 0);
    s.highs.assign(historySeconds, 0);
    return s;
}

// Only the request differs from busy(), so the pictures show that a stop changes the "stop" entry
// and the headline and leaves the table and the strip as they were.
Snapshot stopped() {
    Snapshot s = busy();
    s.block.stopRequested = 1;
    return s;
}

// The kind stays carPark: the block can still be read, so the whole board is drawn and the notice
// is added between the headline and the counters.
Snapshot readOnly() {
    Snapshot s = busy();
    s.found.readOnly = true;
    s.found.object = "/dev/shm/drux_monitor.1000.2.block";
    s.found.access = "mode 0400";
    // The remedy is a clause that the board sets after a colon and closes with its own full stop,
    // so it begins in lower case and ends without one. The long path also tests the wrapping: at
    // 80 columns it does not fit after "chmod 600" and moves whole to the next line.
    s.found.remedy =
        "the next car process of this user puts it right, as chmod 600 /dev/shm/drux_monitor.1000.2.block does";
    return s;
}

// A snapshot of something other than a usable car park. Only the finding is filled in, each kind
// with just the details that its message needs; the block, the counters and the processes keep
// their defaults.
Snapshot found(CarParkFinding kind) {
    Snapshot s;
    s.found.kind = kind;
    s.found.object = "/dev/shm/drux_monitor.1000.2.block";
    switch (kind) {
    case CarParkFinding::nameTaken:
        // The owner is another user here, so the remedy is left to that owner or root. In the
        // unreadable case the owner is this user, and the remedy is one that a car process of this
        // user carries out.
        s.found.owner = "mallory (1001)";
        s.found.access = "mode 0666";
        s.found.remedy = "its owner or root can remove it (rm /dev/shm/drux_monitor.1000.2.block)";
        break;
    case CarParkFinding::unreadable:
        s.found.owner = "alice (1000)";
        s.found.access = "mode 0200";
        s.found.reason = "Permission denied";
        s.found.remedy =
            "the next car process of this user puts it right, as chmod 600 /dev/shm/drux_monitor.1000.2.block does";
        break;
    // No owner, access or remedy: the text is then a single line, and the JSON leaves those keys
    // out.
    case CarParkFinding::failed: s.found.reason = "Too many open files"; break;
    case CarParkFinding::otherLayout:
        // One above our own, so the two differ whatever the version is. The expected texts are
        // built from the same constant and need no change when it goes up.
        s.found.layout = sharedLayoutVersion + 1;
        s.found.ourLayout = sharedLayoutVersion;
        break;
    // The other kinds carry no details beyond the object's name.
    default: break;
    }
    return s;
}

// A picture's lines as they show, one a line: the raw text after its first line feed.
std::string lines(const char* raw) { return std::string(raw).substr(1); }

// One row of the table below: a snapshot, the screen to draw it for, and the exact text that must
// come out.
struct Picture {
    const char* name;
    Snapshot snapshot;
    Screen screen;
    std::string text;  // the lines, each ended by a line feed
    // gtest prints a parameter through this operator when a case fails; without it the message
    // would hold a dump of the object's bytes.
    friend std::ostream& operator<<(std::ostream& os, const Picture& c) { return os << c.name; }
};

// The values go in by position: width, height, UTF-8, live, keys. The last three are all bool, so
// two of them swapped would still compile. With a height of 0 nothing is padded and no table row
// is given up for space.
Screen plain(int width = 0) { return {width, 0, false, false, false}; }
// Live and reading keys, which adds "Watching for one..." when there is no car park and puts the
// quit line at the bottom. The picture is filled with blank lines up to the height: at 80x24, 12
// lines of board, 11 blank ones and the quit line.
Screen pane(int width, int height, bool utf8 = false) { return {width, height, utf8, true, true}; }

class BoardPicture : public ::testing::TestWithParam<Picture> {};

TEST_P(BoardPicture, IsDrawnAsItShould) {
    const Picture& c = GetParam();
    // Inside this test the local name hides the lines() function used for the expected texts.
    const std::vector<std::string> lines = render(c.snapshot, c.screen);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // EXPECT rather than ASSERT, so after a wrong text the checks below still run and tell whether
    // the picture also broke the screen's limits.
    EXPECT_EQ(text, c.text);
    // Whatever the case: nothing wider than the screen, nothing below it.
    for (const std::string& line : lines) {
        if (c.screen.width > 0) {
            // Measured in columns, not bytes: ø is two bytes in one column, and a wide character
            // three bytes in two columns.
            EXPECT_LE(columnsOf(line), c.screen.width) << line;
        }
        // A line feed left inside a line would look like two proper lines in the joined text, so
        // each line is searched by itself.
        EXPECT_EQ(line.find_first_of("\x1b\a\n\r"), std::string::npos) << "a control character reaches the screen";
    }
    if (c.screen.height > 0) {
        // A low screen costs table rows, never the quit line: at 39x12 three processes are shown
        // and "and 3 more" follows, where the same width without a height limit shows four and
        // "and 2 more".
        EXPECT_LE(static_cast<int>(lines.size()), c.screen.height);
    }
    // The bottom line is the screen's last.
    if (c.screen.keys && c.screen.height > 0) {
        EXPECT_EQ(lines.back(), quitText);
    }
}

// The busy car park on a plain screen wide enough for all of it.
const std::string busyUncut = lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 3 of 6 car processes past their own start prompt.
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ..,,:;;--=++**#@@@@|

    PID  PROGRAM          STATE                                  CARS
  16307  indkoersel       waiting: the car park is full             5
  16323  indkoersel       waiting: the car park is full             7
  16329  indkoersel       waiting for the car park's start key      6
  16351  udkoersel        driving (between cars)                   20
    and 2 more
)");

// Each line picks its own wording by what fits. At 45 columns the starting picture keeps the long
// "cars in 0" line, exactly 45 wide, but drops the title from the first, which would need 49. The
// strip takes what its label and bars leave, at three seconds a column: at width 39 that is 27
// columns, hence "last 81 s"; at 60 it is 47, hence "last 141 s"; from 60 columns of strip on it
// stays at 3 minutes.
const Picture pictures[] = {
    {"BusyAt80By24", busy(), pane(80, 24), lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 3 of 6 car processes past their own start prompt.
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ..,,:;;--=++**#@@@@|

    PID  PROGRAM          STATE                                  CARS
  16307  indkoersel       waiting: the car park is full             5
  16323  indkoersel       waiting: the car park is full             7
  16329  indkoersel       waiting for the car park's start key      6
  16351  udkoersel        driving (between cars)                   20
    and 2 more











q or Ctrl+C quits; j: the journal.
)")},
    {"BusyInTheDemosPane", busy(), pane(39, 12, true), lines(R"(
[##########]  biler 10 / pladser 10
fuld 1  tomt 0  loads 6  stop: no
Started: 3 of 6 past their own prompt.
in 30  out 20  waits: in 19, out 0
last 81 s |        ▁▁▂▂▂▃▃▄▄▅▆▆▆▆▇████|

    PID PROGRAM    STATE         CARS
  16307 indkoersel waits: full      5
  16323 indkoersel waits: full      7
  16329 indkoersel awaits start     6
    and 3 more
q or Ctrl+C quits; j: the journal.
)")},
    // At 100 columns nothing is cut, and 200 draw the same picture: the strip keeps its three
    // seconds a column.
    {"BusyAt100NothingCut", busy(), plain(100), busyUncut},
    {"BusyAt200TheStripKeepsItsResolution", busy(), plain(200), busyUncut},
    {"BusyAt60TheStripShowsTheLatestSeconds", busy(), plain(60), lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 3 of 6 car processes past their own start prompt.
cars in 30   out 20   waits: entries 19, exits 0
last 141 s |                            ..,,:;;--=++**#@@@@|

    PID PROGRAM    STATE         CARS
  16307 indkoersel waits: full      5
  16323 indkoersel waits: full      7
  16329 indkoersel awaits start     6
  16351 udkoersel  driving         20
    and 2 more
)")},
    {"StartingUpAt120", startingUp(), plain(120), lines(R"(
DRUX car park  [..........]  biler 0 / pladser 10
fuld 0   tomt 1   loads so far 2   stop requested: no
Waiting for the car park's first start key (indk?rsel?[2J, pid 700).
cars in 0   out 0   waits: entries 0, exits 0
last 3 min |                                                            |

    PID  PROGRAM          STATE                                  CARS
    700  indk?rsel?[2J    at the car park's start prompt            0
    701  udkoersel        waiting for the car park's start key      0
)")},
    {"StartingUpNarrow", startingUp(), plain(45), lines(R"(
[..........]  biler 0 / pladser 10
fuld 0  tomt 1  loads 2  stop: no
Waiting for the start key.
cars in 0   out 0   waits: entries 0, exits 0
last 99 s |                                 |

    PID PROGRAM    STATE         CARS
    700 indk?rsel? start prompt     0
    701 udkoersel  awaits start     0
)")},
    {"StoppedAt80", stopped(), plain(80), lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: yes
Stopped: a stop was requested; waiting cars give up (3 of 6 past their prompt).
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ..,,:;;--=++**#@@@@|

    PID  PROGRAM          STATE                                  CARS
  16307  indkoersel       waiting: the car park is full             5
  16323  indkoersel       waiting: the car park is full             7
  16329  indkoersel       waiting for the car park's start key      6
  16351  udkoersel        driving (between cars)                   20
    and 2 more
)")},
    {"StoppedNarrow", stopped(), plain(39), lines(R"(
[##########]  biler 10 / pladser 10
fuld 1  tomt 0  loads 6  stop: yes
Stopped: waiting cars give up.
in 30  out 20  waits: in 19, out 0
last 81 s |        ..,,:;;--=++**#@@@@|

    PID PROGRAM    STATE         CARS
  16307 indkoersel waits: full      5
  16323 indkoersel waits: full      7
  16329 indkoersel awaits start     6
  16351 udkoersel  driving         20
    and 2 more
)")},
    {"ReadOnlyAt80", readOnly(), plain(80), lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 3 of 6 car processes past their own start prompt.
Read only: /dev/shm/drux_monitor.1000.2.block has mode 0400: the next car
process of this user puts it right, as chmod 600
/dev/shm/drux_monitor.1000.2.block does.
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ..,,:;;--=++**#@@@@|

    PID  PROGRAM          STATE                                  CARS
  16307  indkoersel       waiting: the car park is full             5
  16323  indkoersel       waiting: the car park is full             7
  16329  indkoersel       waiting for the car park's start key      6
  16351  udkoersel        driving (between cars)                   20
    and 2 more
)")},
    {"StrangeNamesOnAUtf8Terminal", strangeNames(), {80, 0, true, false, false}, lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 6 of 6 car processes past their own start prompt.
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ▁▁▂▂▂▃▃▄▄▅▆▆▆▆▇████|

    PID  PROGRAM          STATE                                  CARS
      1  ?]2;PWNED??[2J   driving (between cars)                    1
      2  a?b              driving (between cars)                    1
      3  indkørsel-indk   driving (between cars)                    1
      4  车场入口司机     driving (between cars)                    1
      5  été              driving (between cars)                    1
      6  ?txt.exe         driving (between cars)                    1
)")},
    {"StrangeNamesOnAnAsciiTerminal", strangeNames(), plain(80), lines(R"(
DRUX car park  [##########]  biler 10 / pladser 10
fuld 1   tomt 0   loads so far 6   stop requested: no
Started: 6 of 6 car processes past their own start prompt.
cars in 30   out 20   waits: entries 19, exits 0
last 3 min |                                         ..,,:;;--=++**#@@@@|

    PID  PROGRAM          STATE                                  CARS
      1  ?]2;PWNED??[2J   driving (between cars)                    1
      2  a?b              driving (between cars)                    1
      3  indk?rsel-indk   driving (between cars)                    1
      4  ??????           driving (between cars)                    1
      5  e?te?            driving (between cars)                    1
      6  ?txt.exe         driving (between cars)                    1
)")},
    {"StrangeNamesNarrow", strangeNames(), {39, 0, true, false, false}, lines(R"(
[##########]  biler 10 / pladser 10
fuld 1  tomt 0  loads 6  stop: no
Started: 6 of 6 past their own prompt.
in 30  out 20  waits: in 19, out 0
last 81 s |        ▁▁▂▂▂▃▃▄▄▅▆▆▆▆▇████|

    PID PROGRAM    STATE         CARS
      1 ?]2;PWNED? driving          1
      2 a?b        driving          1
      3 indkørsel- driving          1
      4 车场入口司 driving          1
      5 été        driving          1
      6 ?txt.exe   driving          1
)")},
    {"NoCarParkPlain", Snapshot{}, plain(), lines(R"(
No car park: no car process of this user is running.
)")},
    {"NoCarParkLive", Snapshot{}, {0, 0, false, true, false}, lines(R"(
No car park: no car process of this user is running.
Watching for one...
)")},
    {"NoCarParkInTheDemosPane", Snapshot{}, pane(39, 8), lines(R"(
No car park: no car process of this
user is running.
Watching for one...




q or Ctrl+C quits; j: the journal.
)")},
    {"NameTakenPlain", found(CarParkFinding::nameTaken), plain(), lines(R"(
The car park's name is taken: /dev/shm/drux_monitor.1000.2.block belongs to mallory (1001), mode 0666.
No car process of this user can start until it goes: its owner or root can remove it (rm /dev/shm/drux_monitor.1000.2.block).
)")},
    {"NameTakenAt60", found(CarParkFinding::nameTaken), pane(60, 10), lines(R"(
The car park's name is taken:
/dev/shm/drux_monitor.1000.2.block belongs to mallory
(1001), mode 0666.
No car process of this user can start until it goes: its
owner or root can remove it (rm
/dev/shm/drux_monitor.1000.2.block).



q or Ctrl+C quits; j: the journal.
)")},
    {"Unreadable", found(CarParkFinding::unreadable), plain(), lines(R"(
Cannot read the car park: /dev/shm/drux_monitor.1000.2.block: Permission denied.
It is this user's own, mode 0200: the next car process of this user puts it right, as chmod 600 /dev/shm/drux_monitor.1000.2.block does.
)")},
    {"Failed", found(CarParkFinding::failed), plain(), lines(R"(
Cannot read the car park: /dev/shm/drux_monitor.1000.2.block: Too many open files.
)")},
    // In the words of a car process of this build that meets that car park.
    {"OtherLayout", found(CarParkFinding::otherLayout), plain(),
     "The car park running now was started by another build of the library (layout version " +
         std::to_string(sharedLayoutVersion + 1) + "; this build's is " + std::to_string(sharedLayoutVersion) +
         "): end that car park's programs (indkoersel, udkoersel and whatever else has that library loaded), then "
         "start again.\nIts shared block: /dev/shm/drux_monitor.1000.2.block. That build's parkstatus shows it.\n"},
    {"TooLowForAnything", busy(), pane(80, 1), lines(R"(
q or Ctrl+C quits; j: the journal.
)")},
};

// The last argument makes each case's name from its parameter. gtest accepts only letters, digits
// and underscores there, and no name twice in a suite.
INSTANTIATE_TEST_SUITE_P(Pictures, BoardPicture, ::testing::ValuesIn(pictures), test::caseName);

// A program's name in the JSON snapshot: what it is, in UTF-8, whatever bytes it holds, and
// always a string that parses.
struct JsonName {
    const char* name;
    // The name's bytes as they come from the process, not necessarily valid UTF-8.
    std::string raw;
    // The whole JSON string with its quotes, as it must stand in the output.
    std::string json;
    friend std::ostream& operator<<(std::ostream& os, const JsonName& c) { return os << c.name; }
};

class BoardJson : public ::testing::TestWithParam<JsonName> {};

TEST_P(BoardJson, WritesTheProgramAsItIs) {
    Snapshot s = busy();
    // Replaces the four processes of busy() by one, so the text searched for can only come from
    // this entry.
    s.processes = {{42, GetParam().raw, ProcessState::driving, 0}};
    const std::string json = renderJson(s);
    // The search runs from the pid to the state without a gap. The key right after the closing
    // quote shows that nothing was added to the name or lost from its end.
    EXPECT_NE(json.find("{\"pid\":42,\"program\":" + GetParam().json + ",\"state\":\"driving\""), std::string::npos)
        << json;
}

INSTANTIATE_TEST_SUITE_P(Names, BoardJson,
                         ::testing::Values(JsonName{"Ascii", "udkoersel", "\"udkoersel\""},
                                           JsonName{"Utf8AsItIs", "ind k\xC3\xB8rsel", "\"ind k\xC3\xB8rsel\""},
                                           JsonName{"Latin1ByteEscaped", "k\xF8rsel", "\"k\\u00f8rsel\""},
                                           JsonName{"CutCharacterEscaped", "indk\xC3", "\"indk\\u00c3\""},
                                           JsonName{"OverlongFormEscaped", "a\xC0\xAF", "\"a\\u00c0\\u00af\""},
                                           JsonName{"SurrogateEscaped", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
                                           JsonName{"ControlsEscaped", "\x1B]2;X\a\n\xC2\x9B",
                                                    "\"\\u001b]2;X\\u0007\\u000a\\u009b\""},
                                           JsonName{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""}),
                         test::caseName);

// What stands in the car park's place, for a script: what the board says, as facts.
TEST(BoardJsonFindings, SayWhatWasFound) {
    // Finding nothing is no problem, so there is no "problem" key. These comparisons take in the
    // whole output, with its closing line feed.
    EXPECT_EQ(renderJson(Snapshot{}), "{\"carPark\":false}\n");
    // Only details that were filled in get a key: there is an owner, an access and a remedy here,
    // but no reason.
    EXPECT_EQ(renderJson(found(CarParkFinding::nameTaken)),
              "{\"carPark\":false,\"problem\":\"nameTaken\",\"object\":\"/dev/shm/drux_monitor.1000.2.block\","
              "\"owner\":\"mallory (1001)\",\"access\":\"mode 0666\",\"remedy\":\"its owner or root can "
              "remove it (rm /dev/shm/drux_monitor.1000.2.block)\"}\n");
    EXPECT_EQ(renderJson(found(CarParkFinding::failed)),
              "{\"carPark\":false,\"problem\":\"failed\",\"object\":\"/dev/shm/drux_monitor.1000.2.block\","
              "\"reason\":\"Too many open files\"}\n");
    // Both layout versions are written as numbers, without quotes, and only for this finding does
    // the output name our own.
    EXPECT_EQ(renderJson(found(CarParkFinding::otherLayout)),
              "{\"carPark\":false,\"problem\":\"otherLayout\",\"object\":\"/dev/shm/drux_monitor.1000.2.block\","
              "\"layout\":" +
                  std::to_string(sharedLayoutVersion + 1) + ",\"ourLayout\":" + std::to_string(sharedLayoutVersion) +
                  "}\n");
    // A car park: the block's nine fields in their order, and the layout that it was found in.
    Snapshot carPark = busy();
    // busy() leaves the layout at its default; it is set here so that the number in the output is
    // a known one.
    carPark.found.layout = sharedLayoutVersion;
    const std::string carParkJson = renderJson(carPark);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // output begins with this text. What follows the status (counters, processes, history) is left
    // open.
    EXPECT_EQ(carParkJson.rfind("{\"carPark\":true,\"initialising\":0,\"attachCount\":6,\"nameCounter\":1,"
                                "\"pladser\":10,\"biler\":10,\"fuld\":1,\"tomt\":0,\"stopRequested\":0,"
                                "\"pollIntervalMs\":10,\"layout\":" +
                                    std::to_string(sharedLayoutVersion) + ",\"status\":\"started\",",
                                0),
              0U)
        << carParkJson;
    const std::string readOnlyJson = renderJson(readOnly());
    // A read-only car park is still reported as a car park, with these two keys added next to each
    // other. Where in the output they stand is not fixed here, hence find.
    EXPECT_NE(readOnlyJson.find(",\"readOnly\":true,\"access\":\"mode 0400\""), std::string::npos) << readOnlyJson;
}

}  // namespace
}  // namespace drux::board
