// parkstatus: the car park at a glance, live. It reads the shared block and the activity record
// from outside, through the platform's observer (drux_observer.h): it never loads the monitor
// library, so it never counts as a load, never prompts, never initialises, never keeps a car
// park alive and never takes the monitor mutex. It reads the fields without the mutex while cars
// move, so a picture may be one step behind the cars; the counts and the strip of the last
// minutes come from the library itself, so nothing between two looks is missed. The same program
// on every platform: what differs is below the observer and in the terminal (terminal.h).
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board.h"
#include "drux_console.h"
#include "drux_observer.h"
#include "journal_follower.h"
#include "terminal.h"
#include "timeline.h"

namespace {

using namespace drux;

// The usage, with what differs by platform from the terminal's side (terminal.h).
std::string usage() {
    return std::string(
               "Usage: parkstatus [--once [--json] | --json | --stop | --help | --version]\n"
               "       parkstatus --journal [--once] [--json]\n"
               "       parkstatus --timeline FILE\n"
               "\n"
               "Shows this user's DRUX car park as it runs: its ten spaces (# taken, . free), biler /\n"
               "pladser, the full and empty flags, whether the cars have started and how many car\n"
               "processes are past their own start prompt, how many cars went in and out and how often a\n"
               "car had to wait, the count over the last three minutes, and one line per car process:\n"
               "its process id, program, what it is doing and how many cars it has moved. ") +
           std::string(board::usageWhatItShows) + "\n" + std::string(board::usageLiveBoard) +
           "  --once       one plain snapshot (no terminal control codes), then exit\n"
           "  --json       one snapshot as a JSON object, for scripts (--once --json is the same)\n"
           "  --stop       request a stop, as DRUX_Monitor_StopMonitor does: every waiting car gives\n"
           "               up within one poll interval; the stop lasts as long as the car park\n"
           "  --journal    follow the car park's journal, like tail -f: every trace line of every car\n"
           "               process, in one order, from the last ten on, one line each: its number,\n"
           "               the time since the car park started (ms), the process id, the program\n"
           "               and the line's text; \"N lines lost\" where lines could not be read\n"
           "               whole. The car processes keep their lines there only while a reader\n"
           "               is there. With --once: what the journal holds, then exit; with --json:\n"
           "               one JSON object per line (seq, time, pid, program, text)\n"
           "  --timeline FILE  draw what the journal holds as an SVG picture into FILE (- for\n"
           "               standard output): a lane per car process, the time each held the\n"
           "               monitor mutex as a bar, its waits (full, empty) hatched, its cars as\n"
           "               marks, and the count of cars across the top with the capacity\n"
           "  -h, --help   this text\n"
           "  --version    the version\n"
           "\n"
           "parkstatus only looks: it does not count as a car process, and the car park still ends\n"
           "with its last car process. It reads the fields without the monitor mutex, so a picture\n"
           "may be one step behind the cars.\n"
           "\n"
           "Exit status: 0 when a car park was shown (or stopped) or the live board was quit; 1 when\n"
           "there is no car park, or only one of another build's layout (for --once, --json and\n"
           "--stop); 2 for a wrong option, or when the\n"
           "output cannot be written (a reader that has gone, as in parkstatus | head -1, ends it\n"
           "without a word); 3 when the car park cannot be read (the output says why).\n";
}

enum Status { shown = 0, noCarPark = 1, usageOrOutput = 2, cannotRead = 3 };

// Standard output failing (a full disk, /dev/full) is reported, and is exit status 2; a reader
// that has gone (a pager quit, head has its lines) is the end of the output, not an error.
int outputFailed(const std::string& why) {
    if (!why.empty()) writeError("parkstatus: cannot write to standard output: " + why + "\n");
    return usageOrOutput;
}

int usageError(const std::string& what) {
    writeError("parkstatus: " + what + "\nTry 'parkstatus --help' for more information.\n");
    return usageOrOutput;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

int statusOf(const board::Snapshot& snapshot) {
    if (snapshot.carPark()) return shown;
    // A car park of another build is none that this build can show, as a car process of this
    // build finds it none to join.
    const auto kind = snapshot.found.kind;
    return kind == observer::CarParkFinding::none || kind == observer::CarParkFinding::otherLayout ? noCarPark
                                                                                                   : cannotRead;
}

bool readable(const observer::CarParkSight& sight) {
    return sight.finding == observer::CarParkFinding::carPark && sight.journal != nullptr;
}

// The journal's latest steps for the live board's pane, followed from the look's car park on.
class JournalPane {
public:
    void follow(const observer::CarParkSight& sight) {
        if (!readable(sight)) return;
        if (sight.journal != following_) {
            following_ = sight.journal;
            follower_ = board::JournalFollower();
            follower_.startAtLatest(*following_, latest);
            steps_.clear();
        }
        for (board::JournalStep& step :
             follower_.take(*following_, board::JournalClock::now(), observer::journalClocksNow())) {
            if (step.line() || step.lost > 0) steps_.push_back(std::move(step));
        }
        if (steps_.size() > latest) steps_.erase(steps_.begin(), steps_.end() - latest);
    }
    const std::vector<board::JournalStep>& steps() const { return steps_; }

private:
    static constexpr std::size_t latest = 200;  // more than a screen's height
    board::JournalFollower follower_;
    const CarParkJournal* following_ = nullptr;
    std::vector<board::JournalStep> steps_;
};

// The terminal comes back as it was before anything is said on standard error. While the journal's
// pane is shown (j) the board is a reader of the journal, and gives that up when it ends.
int live() {
    std::string why;  // empty: the reader has gone
    bool quit = false;
    std::optional<JournalPane> pane;
    {
        board::Terminal terminal;
        for (;;) {
            const observer::CarParkSight sight = observer::lookAtCarPark();
            board::Snapshot snapshot = board::take(sight);
            if (pane) {
                pane->follow(sight);
                snapshot.journal = pane->steps();
            }
            if (!terminal.show(board::render(snapshot, terminal.screen()))) {
                why = board::outputFailure();
                break;
            }
            const auto event = terminal.wait(100);
            quit = event == board::Terminal::Event::quit;
            if (quit || event == board::Terminal::Event::outputGone) break;
            if (event == board::Terminal::Event::journalKey) {
                pane = pane ? std::nullopt : std::optional<JournalPane>(JournalPane());
                observer::readJournal(pane.has_value());
            }
        }
    }
    observer::readJournal(false);
    return quit ? shown : outputFailed(why);
}

int once(bool json) {
    const board::Snapshot snapshot = board::take();
    board::Screen screen;
    screen.width = board::terminalSize().width;
    screen.utf8 = board::outputTakesUtf8();
    if (!board::writeOutput(json ? board::renderJson(snapshot) : joined(board::render(snapshot, screen)))) {
        return outputFailed(board::outputFailure());
    }
    return statusOf(snapshot);
}

// The stop lands in the car park that the look found, or in none: a car park that started since
// in its place is another, which nobody has asked to stop.
int stop() {
    const observer::CarParkSight sight = observer::lookAtCarPark();
    const board::Snapshot snapshot = board::take(sight);
    std::string answer;
    int status = statusOf(snapshot);
    if (!snapshot.carPark()) {
        answer = joined(board::render(snapshot, {}));
    } else if (sight.readOnly) {
        answer = "Cannot request a stop: " + sight.object + " has " + sight.access + " and may only be read; " +
                 sight.remedy + ".\n";
        status = cannotRead;
    } else {
        switch (observer::requestStop()) {
        case observer::StopRequest::made:
            answer = "Stop requested: waiting cars give up within one poll interval.\n";
            break;
        case observer::StopRequest::carParkEnded:
            answer =
                "No stop requested: the car park looked at has ended since (a car park started after it is "
                "another; parkstatus --stop again stops that one).\n";
            status = noCarPark;
            break;
        case observer::StopRequest::cannot:
            answer = "Cannot request a stop in " + sight.object + ".\n";
            status = cannotRead;
            break;
        }
    }
    if (!board::writeOutput(answer)) return outputFailed(board::outputFailure());
    return status;
}

// The journal's steps said as --journal says them: its lines, and where lines were lost.
std::string journalLines(const std::vector<board::JournalStep>& steps, bool json, bool utf8) {
    std::string text;
    for (const board::JournalStep& step : steps) {
        if (step.lost > 0) {
            text += json ? board::lostJson(step.lost) : board::lostText(step.lost) + "\n";
        } else if (step.line()) {
            text += json ? board::journalJson(step) : board::journalText(step, utf8) + "\n";
        }
    }
    return text;
}

// What the ring of the car park that the look found holds now: from its oldest entry of this car
// park to the last one drawn, each waited for as the follower waits (a writer that died in one
// costs a quarter of a second).
std::vector<board::JournalStep> ringNow(const CarParkJournal& journal) {
    using namespace std::chrono_literals;
    board::JournalFollower follower;
    follower.startAtOldest(journal);
    const std::uint32_t mark = board::JournalFollower::drawnSoFar(journal);
    std::vector<board::JournalStep> steps;
    while (!follower.takeUpTo(journal, mark, board::JournalClock::now(), observer::journalClocksNow(), steps)) {
        std::this_thread::sleep_for(5ms);
    }
    return steps;
}

// Where no car park's journal is to be read: what is there instead, as --once says it.
int noJournal(const observer::CarParkSight& sight, bool json) {
    const board::Snapshot snapshot = board::take(sight);
    return board::writeOutput(json ? board::renderJson(snapshot) : joined(board::render(snapshot, {})))
               ? statusOf(snapshot)
               : outputFailed(board::outputFailure());
}

// The journal, once: what the ring holds. It reads without being a reader of the journal: the
// cars go on as they are.
int journalOnce(bool json) {
    const observer::CarParkSight sight = observer::lookAtCarPark();
    if (!readable(sight)) return noJournal(sight, json);
    return board::writeOutput(journalLines(ringNow(*sight.journal), json, board::outputTakesUtf8()))
               ? shown
               : outputFailed(board::outputFailure());
}

// The journal, followed: a reader of it from the first look that finds a car park to the end, so
// that the car processes keep their lines in it meanwhile. A car park that ends is waited for
// again; a new one is read from its start.
int followJournal(bool json) {
    using namespace std::chrono_literals;
    board::answerQuitRequests();
    observer::readJournal(true);
    board::JournalFollower follower;
    const CarParkJournal* following = nullptr;
    int status = shown;
    const bool utf8 = board::outputTakesUtf8();
    while (!board::quitAsked()) {
        const observer::CarParkSight sight = observer::lookAtCarPark();
        if (readable(sight)) {
            if (sight.journal != following) {
                following = sight.journal;
                follower = board::JournalFollower();
                follower.startAtLatest(*following, 10);
            }
            const std::string text = journalLines(
                follower.take(*following, board::JournalClock::now(), observer::journalClocksNow()), json, utf8);
            if (!text.empty() && !board::writeOutput(text)) {
                status = outputFailed(board::outputFailure());
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    observer::readJournal(false);
    board::endAsAsked();
    return status;
}

// The journal's span as a picture, into the file (or, for "-", onto standard output).
int timeline(const std::string& file) {
    const observer::CarParkSight sight = observer::lookAtCarPark();
    if (!readable(sight)) return noJournal(sight, false);
    const std::string svg = board::renderTimeline(ringNow(*sight.journal), sight.block->pladser);
    if (file == "-") return board::writeOutput(svg) ? shown : outputFailed(board::outputFailure());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << svg;
    out.close();
    if (!out) {
        writeError("parkstatus: cannot write the timeline to " + file + "\n");
        return usageOrOutput;
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    board::answerOutputFailures();
    bool onceWanted = false, json = false, stopWanted = false, journalWanted = false;
    std::string timelineFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            return board::writeOutput(usage()) ? shown : outputFailed(board::outputFailure());
        } else if (option == "--version") {
            return board::writeOutput("parkstatus (DRUX car park) " DRUX_VERSION "\n")
                       ? shown
                       : outputFailed(board::outputFailure());
        } else if (option == "--once") {
            onceWanted = true;
        } else if (option == "--json") {
            json = true;
        } else if (option == "--stop") {
            stopWanted = true;
        } else if (option == "--journal") {
            journalWanted = true;
        } else if (option == "--timeline") {
            if (i + 1 >= argc) return usageError("--timeline needs a file (- for standard output)");
            timelineFile = argv[++i];
        } else {
            return usageError("unknown option '" + option + "'");
        }
    }
    if (stopWanted && (onceWanted || json || journalWanted)) return usageError("--stop goes with no other option");
    if (!timelineFile.empty() && (onceWanted || json || stopWanted || journalWanted)) {
        return usageError("--timeline goes with no other option");
    }
    if (!timelineFile.empty()) return timeline(timelineFile);
    if (journalWanted) return onceWanted ? journalOnce(json) : followJournal(json);
    if (stopWanted) return stop();
    if (onceWanted || json) return once(json);
    return live();
}
