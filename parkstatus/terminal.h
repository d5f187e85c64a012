// The live board's terminal: which kind of output it writes to and how large it is, the keys it
// reads, and the signals that a terminal program answers (quit, suspend and continue, resize).
// The picture itself is drawn elsewhere, without a terminal (board.h); this only puts it on one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board.h"

namespace drux::board {

// The size of the terminal on standard output (80 by 24 where it does not say); 0 by 0 when
// standard output is not a terminal.
Screen terminalSize();

class Terminal {
public:
    // Looks at standard output and TERM: a terminal that takes control codes gets a screen of
    // its own, redrawn in place; a pipe, a file, TERM=dumb or no TERM get plain pictures, one
    // after the other, without a single control code. Keys are read where standard input and
    // output are both a terminal. Handles the signals from here on, until the end of the process.
    Terminal();
    ~Terminal();  // gives the terminal back as it was
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The screen that pictures are drawn for now.
    Screen screen() const { return screen_; }

    // Puts the picture on the terminal when it differs from the last one (or the screen has been
    // redrawn meanwhile). False when the output cannot be written (errno says why).
    bool show(const std::vector<std::string>& lines);

    enum class Event {
        timeout,     // nothing happened: time for the next picture
        quit,        // q, Ctrl+C, SIGTERM or a hung-up terminal: end with status 0
        outputGone,  // nobody reads the output any more: end with status 2
    };
    // Waits up to that long for a key, a signal or the reader's going; answers Ctrl+Z (the
    // terminal given back, the process stopped, the screen taken again at fg), a resize and
    // Ctrl+\ (the terminal given back, then the process quits by that signal) on the way.
    Event wait(int milliseconds);

private:
    void take();
    void giveBack();
    void measure();

    bool fullScreen_ = false;
    bool keys_ = false;         // its keys are the board's while it is taken
    bool readingKeys_ = false;  // and they have not ended
    bool taken_ = false;
    Screen screen_;
    std::string shown_;  // the last picture put on the terminal; empty: draw the next one anyway
};

}  // namespace drux::board
