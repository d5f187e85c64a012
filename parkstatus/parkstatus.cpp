// parkstatus: the car park at a glance. It reads the shared block from outside, as an observer:
// it never loads the monitor library, so it never counts as a load, never prompts, never
// initialises, never keeps a car park alive and never takes the monitor mutex. The fields are
// read one by one while cars move, so a picture may be one step behind the cars.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor_block.h"
#include "observer.h"
#include "platform.h"

namespace {

using drux::MonitorBlock;

constexpr std::string_view usage =
    "Usage: parkstatus [--once | --stop | --help]\n"
    "\n"
    "Shows this user's DRUX car park: a bar of its spaces, biler / pladser, the full and\n"
    "empty flags, how many processes have loaded the monitor so far, whether a stop was\n"
    "requested and whether the first process still waits for its start key.\n"
    "\n"
    "  (no option)  a live board, redrawn in place a few times a second until Ctrl+C; it\n"
    "               waits for a car park when there is none yet\n"
    "  --once       one plain snapshot (no terminal control codes), then exit\n"
    "  --stop       request a stop, as DRUX_Monitor_StopMonitor does: every waiting car\n"
    "               gives up within one poll interval; the stop lasts as long as the car park\n"
    "  --help       this text\n"
    "\n"
    "parkstatus only looks: it does not count as a car process, and the car park still ends\n"
    "with its last car process. It reads the fields without the monitor mutex, so a picture\n"
    "may be one step behind the cars.\n"
    "Exit status: 0, or 1 when --stop finds no car park, 2 for a wrong option.\n";

constexpr std::string_view noCarPark = "No car park: no car process of this user is running.\n";

// One consistent-enough copy of the fields: each read is atomic, the whole is not.
struct Snapshot {
    std::int32_t initialising, attachCount, pladser, biler, fuld, tomt, stopRequested;
    bool operator==(const Snapshot&) const = default;
};

Snapshot take(MonitorBlock& block) {
    return {drux::atomicLoad(block.initialising), drux::atomicLoad(block.attachCount), drux::atomicLoad(block.pladser),
            drux::atomicLoad(block.biler),        drux::atomicLoad(block.fuld),        drux::atomicLoad(block.tomt),
            drux::atomicLoad(block.stopRequested)};
}

// The car park in use right now, or nullptr.
MonitorBlock* liveBlock() {
    if (!drux::os::carParkInUse()) return nullptr;
    return drux::platform::observeSharedBlock();
}

std::string bar(const Snapshot& s) {
    std::string text = "[";
    for (int i = 0; i < s.pladser && i < 1000; ++i) text += i < s.biler ? '#' : '.';
    return text + "]";
}

std::string render(const Snapshot& s) {
    const auto yesNo = [](std::int32_t v) { return v != 0 ? "yes" : "no"; };
    std::string text;
    text += "DRUX car park  " + bar(s) + "  biler " + std::to_string(s.biler) + " / pladser " +
            std::to_string(s.pladser) + "\n";
    text += "fuld " + std::to_string(s.fuld) + "   tomt " + std::to_string(s.tomt) + "   loads so far " +
            std::to_string(s.attachCount) + "   stop requested: " + yesNo(s.stopRequested) + "\n";
    text +=
        s.initialising != 0 ? "The first process is waiting for its start key.\n" : "Started: the cars are moving.\n";
    text += "(read without the monitor mutex: may be one step behind)\n";
    return text;
}

void writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

int live() {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    if (terminal) writeOut("\x1b[?25l");  // no cursor blinking over the bar

    std::string shown;
    while (interrupted == 0) {
        MonitorBlock* block = liveBlock();
        std::string frame = block != nullptr ? render(take(*block)) : std::string(noCarPark) + "Watching for one...\n";
        if (frame != shown) {
            // In a terminal the board is redrawn in place; into a pipe or file each change is
            // one plain snapshot after the other.
            writeOut(terminal ? "\x1b[H\x1b[2J" + frame : frame + "\n");
            shown = frame;
        }
        drux::platform::sleepMilliseconds(200);
    }
    if (terminal) writeOut("\x1b[?25h\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && option != "--once" && option != "--stop" && option != "--help")) {
        std::fprintf(stderr, "parkstatus: unknown option '%s'\n%.*s", argc > 2 ? argv[2] : argv[1],
                     static_cast<int>(usage.size()), usage.data());
        return 2;
    }
    if (option == "--help") {
        writeOut(usage);
        return 0;
    }
    if (option == "--once") {
        MonitorBlock* block = liveBlock();
        writeOut(block != nullptr ? render(take(*block)) : std::string(noCarPark));
        return 0;
    }
    if (option == "--stop") {
        MonitorBlock* block = liveBlock();
        if (block == nullptr) {
            writeOut(noCarPark);
            return 1;
        }
        // The same single store that DRUX_Monitor_StopMonitor makes, without the mutex.
        drux::atomicStore(block->stopRequested, 1);
        writeOut("Stop requested: waiting cars give up within one poll interval.\n");
        return 0;
    }
    return live();
}
