// The car park's journal, read by the board (parkstatus --journal) while real processes drive:
// one order that agrees with each process's own output and with the monitor mutex, and a writer
// killed in the middle of an entry leaves no torn line, only a line counted lost.
#include <signal.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "car_park_fixture.h"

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

}  // namespace
}  // namespace drux::test
