// The live board's terminal on Linux: a terminal device on standard output (termios for the keys,
// the signals of a terminal program), or a pipe or a file.
#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "drux_console.h"

namespace drux::board {
namespace {

// What the signal handlers leave for the loop; the loop does the work, outside any handler.
volatile sig_atomic_t quitWanted = 0;     // SIGINT, SIGTERM
volatile sig_atomic_t quitBySignal = 0;   // SIGQUIT, SIGHUP: give the terminal back, then quit by it
volatile sig_atomic_t suspendWanted = 0;  // SIGTSTP
volatile sig_atomic_t continued = 0;      // SIGCONT: whoever stopped us, the screen is ours again
volatile sig_atomic_t resized = 0;        // SIGWINCH

void onSignal(int number) {
    switch (number) {
    case SIGQUIT:
    case SIGHUP: quitBySignal = number; break;
    case SIGTSTP: suspendWanted = 1; break;
    case SIGCONT: continued = 1; break;
    case SIGWINCH: resized = 1; break;
    default: quitWanted = 1; break;
    }
}

bool pending() { return quitWanted != 0 || quitBySignal != 0 || suspendWanted != 0; }

// Without SA_RESTART, so that a write that the terminal holds up (Ctrl+S, a pane nobody
// draws) gives way to a signal, and the loop answers it.
void handle(int number) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void byDefault(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// The error of the last write to standard output that failed.
int lastWriteError = 0;

// Writes all of it, going on after a short write and after a signal that asks nothing of the
// loop (all signals, for the one-shot answers, which handle none); false when the write fails or
// the loop has a signal to answer first.
bool writeOut(std::string_view bytes, bool answersSignals) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR && !(answersSignals && pending())) continue;
            lastWriteError = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool termTakesControlCodes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

termios keysAsTheyWere{};
bool outputIsTerminal = false;

}  // namespace

const std::string_view usageWhatItShows =
    "Where the car\n"
    "park cannot be read (its name taken by another user's object, an object of a mode that\n"
    "keeps this user out), it says what it found there and what puts it right.\n";

const std::string_view usageLiveBoard =
    "  (no option)  a live board until q or Ctrl+C: in a terminal on a screen of its own,\n"
    "               redrawn when something changes, fitted to the terminal's size (Ctrl+Z\n"
    "               gives the terminal back until fg); into a pipe or a file, or with\n"
    "               TERM=dumb or no TERM, a plain snapshot at every change, without control\n"
    "               codes. It waits for a car park when there is none yet.\n"
    "               j shows the journal's latest lines in a pane, and hides them again.\n";

bool outputTakesUtf8() { return consoleWantsUtf8(); }

bool writeOutput(std::string_view text) { return writeOut(text, false); }

std::string outputFailure() {
    return lastWriteError == EPIPE ? "" : systemErrorText(static_cast<unsigned long>(lastWriteError));
}

// A write to a reader that has gone fails with EPIPE, which ends the board with its own exit
// status, rather than killing it.
void answerOutputFailures() { signal(SIGPIPE, SIG_IGN); }

void answerQuitRequests() {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) handle(number);
}

bool quitAsked() { return quitWanted != 0 || quitBySignal != 0; }

// A hang-up ends the program by SIGHUP, as it ends the live board (Terminal::wait() says why).
void endAsAsked() {
    if (quitBySignal == 0) return;
    byDefault(quitBySignal);
    raise(quitBySignal);
}

Screen terminalSize() {
    Screen screen;
    if (isatty(STDOUT_FILENO) == 0) return screen;
    winsize size{};
    const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    screen.width = known ? size.ws_col : 80;
    screen.height = known ? size.ws_row : 24;
    return screen;
}

Terminal::Terminal() {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    outputIsTerminal = terminal;
    fullScreen_ = terminal && termTakesControlCodes();
    keys_ = terminal && isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &keysAsTheyWere) == 0;
    readingKeys_ = keys_;
    screen_.utf8 = consoleWantsUtf8();
    screen_.watching = true;
    screen_.keys = keys_;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) handle(number);
    measure();
    take();
}

Terminal::~Terminal() { giveBack(); }

// A screen of its own, where the terminal takes the codes: the alternate screen (whose earlier
// contents come back when it is given back) without a cursor. Keys one at a time, unechoed;
// Ctrl+C, Ctrl+Z and Ctrl+\ still reach the board as signals.
void Terminal::take() {
    if (keys_) {
        termios keys = keysAsTheyWere;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    if (fullScreen_) writeOut(takeScreenCodes, true);
    taken_ = true;
    shown_.clear();
}

void Terminal::giveBack() {
    if (!taken_) return;
    taken_ = false;
    if (fullScreen_) writeOut(giveScreenBackCodes, true);
    if (keys_) tcsetattr(STDIN_FILENO, TCSANOW, &keysAsTheyWere);
}

// A terminal's own size; plain pictures into a pipe or a file are as wide as their text. Plain
// pictures on a terminal follow each other: only a screen of its own has a height.
void Terminal::measure() {
    const Screen size = terminalSize();
    screen_.width = size.width;
    screen_.height = fullScreen_ ? size.height : 0;
}

Terminal::Written Terminal::write(std::string_view bytes) {
    if (writeOut(bytes, true)) return Written::whole;
    return lastWriteError == EINTR ? Written::interrupted : Written::failed;
}

Terminal::Event Terminal::wait(int milliseconds) {
    // A hang-up (the terminal closed) ends the board by SIGHUP, as it ends a terminal program that
    // takes no signal, and as Ctrl+\ ends it by SIGQUIT: whoever waits for it learns how it ended,
    // and nothing more runs at its exit. A sanitizer's leak check at exit stops every thread by
    // ptrace; the SIGCONT that a hang-up sends to a group left without its shell can cancel that
    // stop, and the check then waits for it for ever, its tracer spinning. Only a signal that the
    // board's starter blocked (its mask is inherited) comes back from raise: the board then quits.
    const auto endByTheSignal = [this] {
        const int number = quitBySignal;
        giveBack();
        byDefault(number);
        raise(number);
        return Event::quit;
    };
    if (quitWanted != 0) return Event::quit;
    if (quitBySignal != 0) return endByTheSignal();
    if (suspendWanted != 0) {
        suspendWanted = 0;
        giveBack();
        byDefault(SIGTSTP);
        raise(SIGTSTP);  // stopped here, until fg (or any SIGCONT)
        handle(SIGTSTP);
        continued = 1;
    }
    if (continued != 0) {
        // The shell may have set the terminal as it likes meanwhile: take it again, and draw.
        continued = 0;
        giveBack();
        measure();
        take();
        return Event::timeout;
    }
    if (resized != 0) {
        resized = 0;
        measure();
        shown_.clear();
        return Event::timeout;
    }
    // A pipe whose reader has gone says so as an error on its writing end, a terminal that has
    // gone as a hang-up: both end the board now, not at its next change, the hang-up by SIGHUP.
    pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {readingKeys_ ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(watched, 2, milliseconds) <= 0) return Event::timeout;
    if (outputIsTerminal && (watched[0].revents & POLLHUP) != 0) {
        quitBySignal = SIGHUP;  // the hang-up itself, whichever the board sees first
        return endByTheSignal();
    }
    if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) return Event::outputGone;
    if ((watched[1].revents & POLLIN) != 0) {
        char keys[64];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n > 0 && (std::memchr(keys, 'q', static_cast<std::size_t>(n)) != nullptr ||
                      std::memchr(keys, 'Q', static_cast<std::size_t>(n)) != nullptr)) {
            return Event::quit;
        }
        if (n > 0 && (std::memchr(keys, 'j', static_cast<std::size_t>(n)) != nullptr ||
                      std::memchr(keys, 'J', static_cast<std::size_t>(n)) != nullptr)) {
            return Event::journalKey;
        }
        // The terminal's input has ended, or fails as a hung-up terminal's does (EIO, ready
        // at every poll): no more keys, rather than a poll that returns at once for ever.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) readingKeys_ = false;
    } else if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        readingKeys_ = false;
    }
    return Event::timeout;
}

}  // namespace drux::board
