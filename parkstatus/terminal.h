// The live board's terminal: which kind of output it writes to and how large it is, the keys it
// reads, and the events that a terminal program answers (quit, and on Linux suspend and continue,
// resize). The picture itself is drawn elsewhere, without a terminal (board.h); this only puts it
// on one. Declared once; each platform's terminal.cpp (linux/, win32/) has its side of it, and
// terminal.cpp here the part that is the same on both: the frame, and the codes it is drawn with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board.h"

namespace drux::board {

// The size of the terminal on standard output (80 by 24 where it does not say); 0 by 0 when
// standard output is not a terminal.
Screen terminalSize();

// Whether standard output takes UTF-8 beyond ASCII: a terminal of a UTF-8 locale (Linux), a
// console, which is given the characters themselves (Windows). Else the pictures are ASCII.
bool outputTakesUtf8();

// The one-shot answers (a snapshot, JSON, the usage) on standard output, whole. The texts are
// UTF-8; a Windows console is given them as the characters they are. False when the output
// cannot be written.
bool writeOutput(std::string_view text);
// Why the last write to standard output failed, in the system's words; empty when its reader
// had gone (a pager quit, head has its lines), which is the end of the output and no error.
std::string outputFailure();
// From the start of the program: a write to a reader that has gone fails, and is answered, rather
// than ending the program by a signal.
void answerOutputFailures();

// For a program that writes on and on without the live board's screen (the journal, followed):
// from here on Ctrl+C, SIGTERM and a hung-up terminal (on Windows Ctrl+C, Ctrl+Break and a
// console closed) only ask it to end, which quitAsked() then says, so that it ends in order;
// then endAsAsked() ends it by the signal where the live board ends by it (a hang-up), and
// returns where the board ends with a status.
void answerQuitRequests();
bool quitAsked();
void endAsAsked();

// What the usage says that differs by platform: the end of its first paragraph (which car park
// it shows, and what it says when it cannot read it), and the paragraph of the live board.
extern const std::string_view usageWhatItShows;
extern const std::string_view usageLiveBoard;

class Terminal {
public:
    // Looks at standard output (and on Linux TERM): a terminal that takes control codes gets a
    // screen of its own, redrawn in place; a pipe, a file, or a terminal that takes none get
    // plain pictures, one after the other, without a single control code. Keys are read where
    // standard input and output are both a terminal. Answers the quit events from here on, until
    // the end of the process.
    Terminal();
    ~Terminal();  // gives the terminal back as it was
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The screen that pictures are drawn for now.
    Screen screen() const { return screen_; }

    // Puts the picture on the terminal when it differs from the last one (or the screen has been
    // redrawn meanwhile). False when the output cannot be written (outputFailure() says why).
    bool show(const std::vector<std::string>& lines);

    enum class Event {
        timeout,     // nothing happened: time for the next picture
        quit,        // q, Ctrl+C or SIGTERM: end with status 0 (a hang-up ends the board by SIGHUP)
        journalKey,  // j: show the journal's last lines, or hide them
        outputGone,  // nobody reads the output any more: end with status 2
    };
    // Waits up to that long for a key, a quit or the reader's going; answers Ctrl+Z (the
    // terminal given back, the process stopped, the screen taken again at fg), a resize and
    // Ctrl+\ (the terminal given back, then the process quits by that signal) on the way, where
    // the platform has them.
    Event wait(int milliseconds);

private:
    void take();
    void giveBack();
    void measure();
    // Writes all of it (whole); or stops for an event that the loop must answer first, the
    // picture half drawn (interrupted); or cannot (failed: outputFailure() says why).
    enum class Written { whole, interrupted, failed };
    static Written write(std::string_view bytes);

    bool fullScreen_ = false;
    bool keys_ = false;         // its keys are the board's while it is taken
    bool readingKeys_ = false;  // and they have not ended
    bool taken_ = false;
    Screen screen_;
    std::string shown_;  // the last picture put on the terminal; empty: draw the next one anyway
};

// The codes that take a screen of its own and give it back, the same on every platform (a Windows
// console with virtual-terminal processing takes them as a terminal does): the alternate screen
// and the cursor. They are not the only codes the board writes: on that screen it moves the
// cursor to each row and clears (Terminal::show, terminal.cpp), and a Windows console is first
// asked whether it takes codes at all with a colour reset that draws nothing (win32/terminal.cpp).
// Into a pipe, a file or a terminal that takes no codes, it writes none.
inline constexpr std::string_view takeScreenCodes = "\x1b[?1049h\x1b[?25l";
inline constexpr std::string_view giveScreenBackCodes = "\x1b[?25h\x1b[?1049l";

}  // namespace drux::board
