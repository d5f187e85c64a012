#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace drux::board {
namespace {

// What the signal handlers leave for the loop; the loop does the work, outside any handler.
volatile sig_atomic_t quitWanted = 0;     // SIGINT, SIGTERM, SIGHUP
volatile sig_atomic_t quitBySignal = 0;   // SIGQUIT: give the terminal back, then quit by it
volatile sig_atomic_t suspendWanted = 0;  // SIGTSTP
volatile sig_atomic_t continued = 0;      // SIGCONT: whoever stopped us, the screen is ours again
volatile sig_atomic_t resized = 0;        // SIGWINCH

void onSignal(int number) {
    switch (number) {
    case SIGQUIT: quitBySignal = 1; break;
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

// Writes all of it, going on after a short write and after a signal that asks nothing of the
// loop; false when the write fails or the loop has a signal to answer first.
bool writeOut(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR && !pending()) continue;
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

// The terminal's codes, the only ones the board writes: the alternate screen and the cursor.
constexpr std::string_view takeScreenCodes = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view giveScreenBackCodes = "\x1b[?25h\x1b[?1049l";

}  // namespace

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
    fullScreen_ = terminal && termTakesControlCodes();
    keys_ = terminal && isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &keysAsTheyWere) == 0;
    readingKeys_ = keys_;
    screen_.utf8 = platform::consoleWantsUtf8();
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
    if (fullScreen_) writeOut(takeScreenCodes);
    taken_ = true;
    shown_.clear();
}

void Terminal::giveBack() {
    if (!taken_) return;
    taken_ = false;
    if (fullScreen_) writeOut(giveScreenBackCodes);
    if (keys_) tcsetattr(STDIN_FILENO, TCSANOW, &keysAsTheyWere);
}

// A terminal's own size; plain pictures into a pipe or a file are as wide as their text. Plain
// pictures on a terminal follow each other: only a screen of its own has a height.
void Terminal::measure() {
    const Screen size = terminalSize();
    screen_.width = size.width;
    screen_.height = fullScreen_ ? size.height : 0;
}

bool Terminal::show(const std::vector<std::string>& lines) {
    std::string frame;
    for (const std::string& line : lines) frame += line + "\n";
    if (frame == shown_) return true;
    std::string text;
    if (fullScreen_) {
        // Each line on its own row, the row cleared first: a line as wide as the screen leaves
        // the cursor on its last column, where a clear would take the line's last character.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K" + lines[i];
        }
        if (static_cast<int>(lines.size()) < screen_.height) {
            text += "\x1b[" + std::to_string(lines.size() + 1) + ";1H\x1b[J";  // and nothing left below
        }
    } else {
        text = frame + "\n";  // a blank line between two pictures
    }
    if (!writeOut(text)) {
        // Half a picture on the screen: the next one is drawn whole.
        shown_.clear();
        return errno == EINTR;
    }
    shown_ = frame;
    return true;
}

Terminal::Event Terminal::wait(int milliseconds) {
    if (quitWanted != 0) return Event::quit;
    if (quitBySignal != 0) {
        giveBack();
        byDefault(SIGQUIT);
        raise(SIGQUIT);
    }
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
    // gone as a hang-up: both end the board now, not at its next change.
    pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {readingKeys_ ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(watched, 2, milliseconds) <= 0) return Event::timeout;
    if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) return Event::outputGone;
    if ((watched[1].revents & POLLIN) != 0) {
        char keys[64];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n > 0 && (std::memchr(keys, 'q', static_cast<std::size_t>(n)) != nullptr ||
                      std::memchr(keys, 'Q', static_cast<std::size_t>(n)) != nullptr)) {
            return Event::quit;
        }
        if (n == 0) readingKeys_ = false;  // the terminal's input has ended: no more keys
    } else if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        readingKeys_ = false;
    }
    return Event::timeout;
}

}  // namespace drux::board
