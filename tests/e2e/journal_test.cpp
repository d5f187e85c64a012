// The car park's journal, read by the board (parkstatus --journal) while real processes drive:
// one order that agrees with each process's own output and with the monitor mutex, and a writer
// killed in the middle of an entry leaves no torn line, only a line counted lost.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "car_park_fixture.h"
#include "timeline.h"

namespace drux::test {
namespace {

// One object of parkstatus --journal --json: a line, or the lines lost at that place.
struct Step {
    long seq = 0;
    double time = 0;
    long pid = 0;
    std::string program;
    std::string text;
    long lost = 0;
};

// A JSON string's value at the key, its escapes undone (the board's: \" \\ \uXXXX and the
// control letters), as UTF-8.
std::optional<std::string> jsonText(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    std::size_t at = json.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string text;
    for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
        if (json[at] != '\\') {
            text += json[at];
            continue;
        }
        const char escaped = json[++at];
        if (escaped != 'u') {
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            continue;
        }
        const auto code = static_cast<unsigned>(std::stoul(json.substr(at + 1, 4), nullptr, 16));
        at += 4;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {  // the board escapes only controls and the ISO 8859-1 bytes that are not UTF-8
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

Step stepOf(const std::string& json) {
    Step step;
    if (const auto lost = jsonNumber(json, "lost")) {
        step.lost = *lost;
        return step;
    }
    step.seq = jsonNumber(json, "seq").value_or(-1);
    const std::string key = "\"time\":";
    step.time = std::stod(json.substr(json.find(key) + key.size()));
    step.pid = jsonNumber(json, "pid").value_or(-1);
    step.program = jsonText(json, "program").value_or("");
    step.text = jsonText(json, "text").value_or("");
    return step;
}

std::vector<Step> stepsOf(const Process& reader) {
    std::vector<Step> steps;
    for (const std::string& line : reader.lines()) steps.push_back(stepOf(line));
    return steps;
}

// A line of a program's output (the C locale's: ISO 8859-1) as the journal's JSON gives it.
std::string utf8Of(const std::string& latin1) {
    std::string text;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The library's lines in a driver's output: not the driver's own answers, not the empty line
// after the car park's start prompt.
std::vector<std::string> libraryLines(const Process& driver) {
    std::vector<std::string> lines;
    for (const std::string& line : driver.lines()) {
        if (!line.empty() && line.rfind("driver: ", 0) != 0) lines.push_back(utf8Of(line));
    }
    return lines;
}

std::vector<std::string> linesOf(const std::vector<Step>& steps, long pid) {
    std::vector<std::string> lines;
    for (const Step& step : steps) {
        if (step.lost == 0 && step.pid == pid) lines.push_back(step.text);
    }
    return lines;
}

bool endsWith(const std::vector<std::string>& all, const std::vector<std::string>& tail) {
    return tail.size() <= all.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

class Journal : public CarParkTest {
protected:
    // parkstatus --journal with these options, once the car park counts it as its reader.
    Process& follow(std::vector<std::string> options = {"--json"}) {
        options.insert(options.begin(), "--journal");
        Process& reader = start("parkstatus", {.arguments = options});
        const auto deadline = Clock::now() + patience();
        while (jsonNumber(boardJson(), "journalReaders").value_or(0) < 1) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the car park never counted the journal's reader" << describe(reader);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return reader;
    }
    // The process id by which the journal names a driver: under Wine the Windows process's.
    long journalPid(Process& driver) {
        if (!platform().windows) return driver.pid();
        const std::string answer = command(driver, "pid");
        return answer.rfind("driver: pid ", 0) == 0 ? std::stol(answer.substr(12)) : -1;
    }
    // Waits until the reader has given every driver's last line of the library, by that driver.
    void awaitLastLines(Process& reader, const std::vector<Process*>& drivers, const std::vector<long>& pids) {
        const auto deadline = Clock::now() + patience();
        for (;;) {
            const std::vector<Step> steps = stepsOf(reader);
            bool all = true;
            for (std::size_t i = 0; i < drivers.size(); ++i) {
                const std::vector<std::string> own = libraryLines(*drivers[i]);
                const std::vector<std::string> journaled = linesOf(steps, pids[i]);
                all = all && !own.empty() && !journaled.empty() && journaled.size() <= own.size() &&
                      journaled.back() == own.back() && endsWith(own, journaled);
            }
            if (all) return;
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the journal never caught up with the drivers" << describe(reader);
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

// Two entries and two exits for some seconds, each at its own pace: the journal has every line
// of each, in that process's own order, and the cars counted in its order (the "der er nu" lines,
// written under the mutex) walk from 0 in steps of one, within the car park.
TEST_F(Journal, GivesEveryProcessesLinesInItsOwnOrderAndTheCountAsTheMutexOrderedIt) {
    Process& first = startFirstDriver();
    Process& reader = follow();
    Process& second = startLaterDriver(1);
    Process& third = startLaterDriver(2);
    Process& fourth = startLaterDriver(3);
    const std::vector<Process*> drivers{&first, &second, &third, &fourth};
    std::vector<long> pids;
    for (Process* driver : drivers) pids.push_back(journalPid(*driver));

    const int cars = platform().windows ? 60 : 150;
    first.send("pace in " + std::to_string(cars) + " 9\n");
    second.send("pace in " + std::to_string(cars) + " 13\n");
    third.send("pace out " + std::to_string(cars) + " 7\n");
    fourth.send("pace out " + std::to_string(cars) + " 11\n");
    for (Process* driver : drivers) {
        const bool in = driver == &first || driver == &second;
        const auto answer =
            driver->waitForLine("driver: paced " + std::string(in ? "in " : "out ") + std::to_string(cars), 60s);
        ASSERT_TRUE(answer) << describe(*driver);
    }
    awaitLastLines(reader, drivers, pids);

    const std::vector<Step> steps = stepsOf(reader);
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const std::vector<std::string> journaled = linesOf(steps, pids[i]);
        EXPECT_TRUE(endsWith(libraryLines(*drivers[i]), journaled))
            << "driver " << i << "'s lines in the journal are not its output's" << describe(reader);
        EXPECT_GE(journaled.size(), static_cast<std::size_t>(cars) * 3);
    }
    const std::regex count("Bil koert (ind|ud) nu - der er nu (-?[0-9]+) biler");
    int biler = 0, moves = 0;
    long lastSeq = 0;
    double lastMove = 0;
    for (const Step& step : steps) {
        ASSERT_EQ(step.lost, 0) << "a line lost from a live journal" << describe(reader);
        EXPECT_GT(step.seq, lastSeq);
        lastSeq = step.seq;
        std::smatch match;
        if (!std::regex_match(step.text, match, count)) continue;
        const int now = std::stoi(match[2]);
        EXPECT_EQ(now, biler + (match[1] == "ind" ? 1 : -1)) << "at " << step.seq << describe(reader);
        EXPECT_TRUE(now >= 0 && now <= 10) << now;
        EXPECT_GE(step.time, lastMove) << "a move timed before the one the mutex put before it";
        lastMove = step.time;
        biler = now;
        ++moves;
    }
    EXPECT_EQ(moves, 4 * cars);
    EXPECT_EQ(biler, 0);
}

// A writer killed with an entry begun (its number drawn, half its words stored): the reader
// waits for it, then says that one line was lost, where it was, and goes on; no part of it is
// ever shown, live or once.
TEST_F(Journal, AWriterKilledInTheMiddleOfAnEntryLeavesNoTornLineOnlyALostOne) {
    Process& first = startFirstDriver();
    Process& reader = follow();
    Process& second = startLaterDriver(1);
    const long pid = journalPid(first);
    EXPECT_EQ(command(first, "in"), "driver: done in");
    const std::string stalled = command(second, "journal-stall Halv linje fra en dræbt skriver");
    ASSERT_EQ(stalled.rfind("driver: stalled in journal entry ", 0), 0U) << describe(second);
    second.signal(SIGKILL);
    ASSERT_TRUE(second.waitForExit(patience())) << describe(second);
    EXPECT_EQ(command(first, "in"), "driver: done in");
    awaitLastLines(reader, {&first}, {pid});

    const std::vector<Step> steps = stepsOf(reader);
    std::vector<std::string> said;
    for (const Step& step : steps) {
        EXPECT_EQ(step.text.find("Halv"), std::string::npos) << "a torn line shown" << describe(reader);
        if (step.lost > 0) said.push_back(std::to_string(step.lost) + " lost");
        if (step.pid == pid && step.text.rfind("Start paa bil koerer ind", 0) == 0) said.push_back(step.text);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"Start paa bil koerer ind",
                                              "Start paa bil koerer ind - Critical section biler= 0 pladser 10",
                                              "1 lost", "Start paa bil koerer ind",
                                              "Start paa bil koerer ind - Critical section biler= 1 pladser 10"}))
        << describe(reader);

    // Read once, as the ring holds it: the same, in words.
    Process& once = start("parkstatus", {.arguments = {"--journal", "--once"}});
    ASSERT_TRUE(once.waitForExit(patience())) << describe(once);
    const std::vector<std::string> lines = once.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 line lost"), 1) << describe(once);
    for (const std::string& line : lines) EXPECT_EQ(line.find("Halv"), std::string::npos) << describe(once);
    const auto lost = std::find(lines.begin(), lines.end(), "1 line lost");
    ASSERT_NE(lost, lines.end());
    ASSERT_NE(lost + 1, lines.end());
    EXPECT_NE((lost + 1)->find("Start paa bil koerer ind"), std::string::npos) << describe(once);
}

// A reader that leaves and is killed between its store of 0 and its second look leaves `wanted`
// at 0 beside a reader that is there: that reader puts it back at its next look, and the cars'
// lines reach it again.
TEST_F(Journal, AReaderThereFindsTheCarsWritingAgainAfterALeaverDiedBetweenItsTwoLooks) {
    Process& driver = startFirstDriver();
    Process& reader = follow();
    const long pid = journalPid(driver);
    ASSERT_EQ(command(driver, "journal-unwant"), "driver: journal wanted 0");
    const auto deadline = Clock::now() + patience();
    std::string wanted;
    while ((wanted = command(driver, "journal-wanted")) != "driver: journal wanted 1" && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(wanted, "driver: journal wanted 1")
        << "the reader there never wanted the journal again" << describe(reader);
    EXPECT_EQ(command(driver, "in"), "driver: done in");
    awaitLastLines(reader, {&driver}, {pid});
}

// --- The timeline -----------------------------------------------------------------------------

// The elements of one class in a timeline, each as its attributes.
std::vector<std::map<std::string, std::string>> elements(const std::string& svg, const std::string& kind) {
    std::vector<std::map<std::string, std::string>> found;
    const std::regex element("<(rect|path|g) class=\"" + kind + "\"([^>]*)>");
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> attributes;
        const std::string rest = (*it)[2];
        for (auto a = std::sregex_iterator(rest.begin(), rest.end(), attribute); a != std::sregex_iterator(); ++a) {
            attributes[(*a)[1]] = (*a)[2];
        }
        found.push_back(attributes);
    }
    return found;
}

std::size_t countOf(const std::vector<std::map<std::string, std::string>>& all, long pid) {
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& e) {
        return e.contains("data-pid") && std::stol(e.at("data-pid")) == pid;
    }));
}

std::size_t linesStartingWith(const std::vector<Step>& steps, long pid, const std::string& head) {
    return static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [&](const Step& s) {
        return s.lost == 0 && s.pid == pid && s.text.rfind(head, 0) == 0;
    }));
}

// The width and height that a PNG file's header gives.
std::pair<long, long> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const auto word = [&](int at) {
        return (long{header[at]} << 24) | (long{header[at + 1]} << 16) | (long{header[at + 2]} << 8) | header[at + 3];
    };
    return {word(16), word(20)};
}

// A timeline of a short run, drawn by a real renderer: a picture of the size that its lanes take,
// and every element of it as the journal (read once, as JSON) has it: a lane per process, a bar
// per take of the mutex (none overlapping another), a hatch per wait, a mark per car, and the
// count's steps.
TEST_F(Journal, TimelineDrawnByARendererHoldsTheJournalsLanesBarsAndCount) {
    const std::string renderer = "/usr/bin/rsvg-convert";
    if (access(renderer.c_str(), X_OK) != 0) GTEST_SKIP() << "no rsvg-convert (apt-get install librsvg2-bin)";
    Process& first = startFirstDriver();
    follow();
    Process& second = startLaterDriver(1);
    Process& third = startLaterDriver(2);
    const std::vector<Process*> drivers{&first, &second, &third};
    std::vector<long> pids;
    for (Process* driver : drivers) pids.push_back(journalPid(*driver));
    // The exit first and fastest: it waits for an empty car park; the entries then fill it.
    third.send("pace out 24 1\n");
    first.send("pace in 12 4\n");
    second.send("pace in 12 2\n");
    for (Process* driver : drivers)
        ASSERT_TRUE(driver->waitForLine([](const std::string& l) { return l.rfind("driver: paced", 0) == 0; }, 60s))
            << describe(*driver);

    Process& once = start("parkstatus", {.arguments = {"--journal", "--once", "--json"}});
    ASSERT_TRUE(once.waitForExit(patience())) << describe(once);
    const std::vector<Step> steps = stepsOf(once);
    const std::string folder = std::filesystem::temp_directory_path() / ("drux_timeline." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string svgPath = folder + "/timeline.svg", pngPath = folder + "/timeline.png";
    // Into a file; under Wine onto standard output, which the test puts into the file (a Windows
    // program does not name a file by the Linux path).
    Process& drawn = start("parkstatus", {.arguments = {"--timeline", platform().windows ? "-" : svgPath}});
    const auto drew = drawn.waitForExit(patience());
    ASSERT_TRUE(drew && WIFEXITED(*drew) && WEXITSTATUS(*drew) == 0) << describe(drawn);
    if (platform().windows) std::ofstream(svgPath, std::ios::binary) << drawn.output();
    Process render(renderer, {.arguments = {"-o", pngPath, svgPath}});  // this machine's own, for either build
    const auto rendered = render.waitForExit(patience());
    ASSERT_TRUE(rendered && WIFEXITED(*rendered) && WEXITSTATUS(*rendered) == 0) << describe(render);
    std::ifstream file(svgPath);
    const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto size = pngSize(pngPath);
    std::filesystem::remove_all(folder);

    std::vector<long> journalPids;
    for (const Step& step : steps) {
        ASSERT_EQ(step.lost, 0) << describe(once);
        if (std::find(journalPids.begin(), journalPids.end(), step.pid) == journalPids.end()) {
            journalPids.push_back(step.pid);
        }
    }
    const board::TimelineSize expected = board::timelineSize(static_cast<int>(journalPids.size()));
    EXPECT_EQ(size, std::make_pair(long{expected.width}, long{expected.height})) << "the rendered picture's size";
    const auto lanes = elements(svg, "lane");
    ASSERT_EQ(lanes.size(), journalPids.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) EXPECT_EQ(std::stol(lanes[i].at("data-pid")), journalPids[i]);

    const auto held = elements(svg, "held"), full = elements(svg, "wait full"), empty = elements(svg, "wait empty");
    const auto in = elements(svg, "car in"), out = elements(svg, "car out");
    std::size_t waits = 0;
    for (const long pid : pids) {
        EXPECT_NE(svg.find(">monitor_driver " + std::to_string(pid) + "<"), std::string::npos) << "lane name";
        // A take per car, and one more after each wait.
        const std::size_t cars = linesStartingWith(steps, pid, "Start paa bil koerer ") -
                                 linesStartingWith(steps, pid, "Start paa bil koerer ind - Critical");
        const std::size_t fullWaits = linesStartingWith(steps, pid, "P-hus fuld indk");
        const std::size_t emptyWaits = linesStartingWith(steps, pid, "P-hus tomt udk");
        waits += fullWaits + emptyWaits;
        EXPECT_EQ(countOf(held, pid), cars + fullWaits + emptyWaits) << pid;
        EXPECT_EQ(countOf(full, pid), fullWaits) << pid;
        EXPECT_EQ(countOf(empty, pid), emptyWaits) << pid;
        EXPECT_EQ(countOf(in, pid), linesStartingWith(steps, pid, "Bil koert ind nu")) << pid;
        EXPECT_EQ(countOf(out, pid), linesStartingWith(steps, pid, "Bil koert ud nu")) << pid;
    }
    EXPECT_GT(waits, 0U) << "a run without a wait shows no hatch";

    // The holds in time: one after the other, never two at once, each car inside its own.
    std::vector<std::pair<double, double>> holds;
    for (const auto& bar : held) holds.emplace_back(std::stod(bar.at("data-from")), std::stod(bar.at("data-to")));
    std::sort(holds.begin(), holds.end());
    for (std::size_t i = 1; i < holds.size(); ++i) {
        EXPECT_GE(holds[i].first + 0.002, holds[i - 1].second) << "two holds of the mutex at once";
    }
    std::string counts;
    for (const Step& step : steps) {
        const auto at = step.text.find("der er nu ");
        if (at == std::string::npos) continue;
        counts += (counts.empty() ? "" : " ") + step.text.substr(at + 10, step.text.find(' ', at + 10) - at - 10);
        const bool inside = std::any_of(held.begin(), held.end(), [&](const auto& bar) {
            return std::stol(bar.at("data-pid")) == step.pid && std::stod(bar.at("data-from")) <= step.time + 0.002 &&
                   step.time <= std::stod(bar.at("data-to")) + 0.002;
        });
        EXPECT_TRUE(inside) << "a car outside every hold of its process: " << step.seq;
    }
    const auto count = elements(svg, "count");
    ASSERT_EQ(count.size(), 1U);
    EXPECT_EQ(count[0].at("data-counts"), counts);
}

}  // namespace
}  // namespace drux::test
