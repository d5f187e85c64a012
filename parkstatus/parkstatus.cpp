// parkstatus: the car park at a glance, live. It reads the shared block and the activity beside
// it from outside, through the platform's observer (block_observer.h): it never loads the
// monitor library, so it never counts as a load, never prompts, never initialises, never keeps a
// car park alive and never takes the monitor mutex. It reads the fields one by one while cars
// move, so a picture may be one step behind the cars; the counts and the strip of the last
// minutes come from the library itself, so nothing between two looks is missed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "block_observer.h"
#include "board.h"
#include "monitor_block.h"
#include "platform.h"
#include "terminal.h"

namespace {

using namespace drux;

constexpr std::string_view usage =
    "Usage: parkstatus [--once [--json] | --json | --stop | --help | --version]\n"
    "\n"
    "Shows this user's DRUX car park as it runs: its ten spaces (# taken, . free), biler /\n"
    "pladser, the full and empty flags, whether the cars have started and how many car\n"
    "processes are past their own start prompt, how many cars went in and out and how often a\n"
    "car had to wait, the count over the last three minutes, and one line per car process:\n"
    "its process id, program, what it is doing and how many cars it has moved. Where the car\n"
    "park cannot be read (its name taken by another user's object, an object of a mode that\n"
    "keeps this user out), it says what it found there and what puts it right.\n"
    "\n"
    "  (no option)  a live board until q or Ctrl+C: in a terminal on a screen of its own,\n"
    "               redrawn when something changes, fitted to the terminal's size (Ctrl+Z\n"
    "               gives the terminal back until fg); into a pipe or a file, or with\n"
    "               TERM=dumb or no TERM, a plain snapshot at every change, without control\n"
    "               codes. It waits for a car park when there is none yet.\n"
    "  --once       one plain snapshot (no terminal control codes), then exit\n"
    "  --json       one snapshot as a JSON object, for scripts (--once --json is the same)\n"
    "  --stop       request a stop, as DRUX_Monitor_StopMonitor does: every waiting car gives\n"
    "               up within one poll interval; the stop lasts as long as the car park\n"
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

enum Status { shown = 0, noCarPark = 1, usageOrOutput = 2, cannotRead = 3 };

// Standard output failing (a full disk, /dev/full) is reported, and is exit status 2; a reader
// that has gone (a pager quit, head has its lines) is the end of the output, not an error.
bool writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int outputFailed(int error) {
    if (error != EPIPE) std::fprintf(stderr, "parkstatus: cannot write to standard output: %s\n", std::strerror(error));
    return usageOrOutput;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "parkstatus: %s\nTry 'parkstatus --help' for more information.\n", what.c_str());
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
    return kind == platform::CarParkFinding::none || kind == platform::CarParkFinding::otherLayout ? noCarPark
                                                                                                   : cannotRead;
}

// The terminal comes back as it was before anything is said on standard error.
int live() {
    int error = 0;
    {
        board::Terminal terminal;
        for (;;) {
            if (!terminal.show(board::render(board::take(), terminal.screen()))) {
                error = errno;
                break;
            }
            const auto event = terminal.wait(100);
            if (event == board::Terminal::Event::quit) return shown;
            if (event == board::Terminal::Event::outputGone) {
                error = EPIPE;
                break;
            }
        }
    }
    return outputFailed(error);
}

int once(bool json) {
    const board::Snapshot snapshot = board::take();
    board::Screen screen;
    screen.width = board::terminalSize().width;
    screen.utf8 = platform::consoleWantsUtf8();
    if (!writeOut(json ? board::renderJson(snapshot) : joined(board::render(snapshot, screen)))) {
        return outputFailed(errno);
    }
    return statusOf(snapshot);
}

int stop() {
    const platform::CarParkSight sight = platform::lookAtCarPark();
    const board::Snapshot snapshot = board::take(sight);
    std::string answer;
    if (!snapshot.carPark()) {
        answer = joined(board::render(snapshot, {}));
    } else if (sight.readOnly) {
        answer = "Cannot request a stop: " + sight.object + " has " + sight.access + " and may only be read; " +
                 sight.remedy + ".\n";
    } else {
        // The same single store that DRUX_Monitor_StopMonitor makes, without the mutex.
        atomicStore(sight.block->stopRequested, 1);
        answer = "Stop requested: waiting cars give up within one poll interval.\n";
    }
    if (!writeOut(answer)) return outputFailed(errno);
    return snapshot.carPark() && sight.readOnly ? cannotRead : statusOf(snapshot);
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a reader that has gone fails with EPIPE, which ends the board with its own exit
    // status, rather than killing it.
    signal(SIGPIPE, SIG_IGN);
    bool onceWanted = false, json = false, stopWanted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            return writeOut(usage) ? shown : outputFailed(errno);
        } else if (option == "--version") {
            return writeOut("parkstatus (DRUX car park) " DRUX_VERSION "\n") ? shown : outputFailed(errno);
        } else if (option == "--once") {
            onceWanted = true;
        } else if (option == "--json") {
            json = true;
        } else if (option == "--stop") {
            stopWanted = true;
        } else {
            return usageError("unknown option '" + option + "'");
        }
    }
    if (stopWanted && (onceWanted || json)) return usageError("--stop goes with no other option");
    if (stopWanted) return stop();
    if (onceWanted || json) return once(json);
    return live();
}
