// parkstatus: the car park at a glance, live. It reads the shared block and the activity beside
// it from outside, as an observer: it never loads the monitor library, so it never counts as a
// load, never prompts, never initialises, never keeps a car park alive and never takes the
// monitor mutex. It reads the fields one by one while cars move, so a picture may be one step
// behind the cars; the counts and the strip of the last minutes come from the library itself,
// so nothing between two looks is missed.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "descriptor.h"
#include "monitor_block.h"
#include "observer.h"
#include "platform.h"

namespace {

using namespace drux;

constexpr std::string_view usage =
    "Usage: parkstatus [--once [--json] | --json | --stop | --help | --version]\n"
    "\n"
    "Shows this user's DRUX car park as it runs: its ten spaces (# taken, . free), biler /\n"
    "pladser, the full and empty flags, whether the cars have started and how many car\n"
    "processes are past their own start prompt, how many cars went in and out and how often a\n"
    "car had to wait, the count over the last three minutes, and one line per car process:\n"
    "its process id, program, what it is doing and how many cars it has moved.\n"
    "\n"
    "  (no option)  a live board until Ctrl+C: in a terminal on a screen of its own, redrawn\n"
    "               when something changes, fitted to the terminal's size; into a pipe or a\n"
    "               file, a plain snapshot at every change. It waits for a car park when\n"
    "               there is none yet.\n"
    "  --once       one plain snapshot (no terminal control codes), then exit\n"
    "  --json       one snapshot as a JSON object, for scripts (--once --json is the same)\n"
    "  --stop       request a stop, as DRUX_Monitor_StopMonitor does: every waiting car gives\n"
    "               up within one poll interval; the stop lasts as long as the car park\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "parkstatus only looks: it does not count as a car process, and the car park still ends\n"
    "with its last car process. It reads the fields without the monitor mutex, so a picture\n"
    "may be one step behind the cars.\n"
    "\n"
    "Exit status: 0 when a car park was shown (or stopped), 1 when there is no car park (for\n"
    "--once, --json and --stop), 2 for a wrong option or when the output cannot be written.\n";

// Standard output failing (a full disk, /dev/full) is reported, and is exit status 2.
bool writeOut(std::string_view text) { return os::writeAll(STDOUT_FILENO, text); }

int outputFailed() {
    std::fprintf(stderr, "parkstatus: cannot write to standard output: %s\n", std::strerror(errno));
    return 2;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "parkstatus: %s\nTry 'parkstatus --help' for more information.\n", what.c_str());
    return 2;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t resized = 0;
void onInterrupt(int) { interrupted = 1; }
void onResize(int) { resized = 1; }

board::Layout terminalLayout() {
    board::Layout layout{80, 24, platform::consoleWantsUtf8()};
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        layout.width = size.ws_col;
        layout.height = size.ws_row;
    }
    return layout;
}

// In a terminal, the board has a screen of its own (the terminal's alternate screen, so that
// its earlier contents come back at the end) and is redrawn in place: each line cleared to its
// end, nothing below the board left over. Into a pipe or a file, each change is one plain
// snapshot after the other, a blank line between.
int live() {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    action.sa_handler = onResize;
    sigaction(SIGWINCH, &action, nullptr);
    if (terminal && !writeOut("\x1b[?1049h\x1b[?25l")) return outputFailed();

    board::Layout layout = terminal ? terminalLayout() : board::Layout{0, 0, platform::consoleWantsUtf8()};
    std::string shown;
    int status = 0;
    while (interrupted == 0) {
        if (resized != 0) {
            resized = 0;
            layout = terminalLayout();
            shown.clear();
        }
        const board::Snapshot snapshot = board::take();
        std::vector<std::string> lines = board::render(snapshot, layout);
        if (!snapshot.carPark) lines.push_back("Watching for one...");
        const std::string frame = joined(lines);
        if (frame != shown) {
            std::string text;
            if (terminal) {
                text = "\x1b[H";
                for (const std::string& line : lines) text += line + "\x1b[K\r\n";
                text.resize(text.size() - 2);  // no line feed after the last line: no scrolling
                text += "\x1b[J";
            } else {
                text = frame + "\n";
            }
            if (!writeOut(text)) {
                status = outputFailed();
                break;
            }
            shown = frame;
        }
        platform::sleepMilliseconds(100);
    }
    if (terminal) writeOut("\x1b[?25h\x1b[?1049l");
    return status;
}

int once(bool json) {
    const board::Snapshot snapshot = board::take();
    board::Layout layout{0, 0, platform::consoleWantsUtf8()};
    if (isatty(STDOUT_FILENO) != 0) layout.width = terminalLayout().width;
    if (!writeOut(json ? board::renderJson(snapshot) : joined(board::render(snapshot, layout)))) return outputFailed();
    return snapshot.carPark ? 0 : 1;
}

int stop() {
    os::CarParkView view;
    if (!os::observeCarPark(view)) {
        if (!writeOut(std::string(board::noCarParkText) + "\n")) return outputFailed();
        return 1;
    }
    // The same single store that DRUX_Monitor_StopMonitor makes, without the mutex.
    atomicStore(view.block->stopRequested, 1);
    if (!writeOut("Stop requested: waiting cars give up within one poll interval.\n")) return outputFailed();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool onceWanted = false, json = false, stopWanted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            return writeOut(usage) ? 0 : outputFailed();
        } else if (option == "--version") {
            return writeOut("parkstatus (DRUX car park) " DRUX_VERSION "\n") ? 0 : outputFailed();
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
