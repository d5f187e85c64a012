// The live board's terminal on Windows: a console on standard output, or a pipe or a file.
//
// A console that takes virtual-terminal sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10
// on) gets a screen of its own, drawn with the same codes as a Linux terminal; any other gets
// plain pictures, one after the other, as a pipe does. Wine's console accepts the mode but takes
// the codes for text, each byte a column (it sends them on to its terminal as they are, while
// counting and wrapping them as characters, so that a picture comes out torn): a console is asked
// whether it takes them by what a code that draws nothing does to its cursor. A console is given
// the characters themselves (WriteConsoleW), whatever its code page, so it takes every character
// of the board's UTF-8; a pipe or a file gets the bytes, ASCII unless JSON. Keys come as console
// input records, read without line editing or echo; Ctrl+C (and Ctrl+Break, and the console's
// closing) reach a handler that only asks the loop to quit, so that the console is given back
// as it was. Windows has no Ctrl+Z, Ctrl+\ or resize signal: a change of the window's size is
// seen at the next wait.
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "drux_console.h"
#include "terminal.h"

namespace drux::board {
namespace {

std::atomic<bool> quitWanted{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: quitWanted = true; return TRUE;
    default: return FALSE;
    }
}

HANDLE standardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE standardInput() { return GetStdHandle(STD_INPUT_HANDLE); }

bool isConsole(HANDLE handle, DWORD& mode) { return handle != nullptr && GetConsoleMode(handle, &mode) != 0; }

// The error of the last write to standard output that failed.
DWORD lastWriteError = ERROR_SUCCESS;

// A pipe whose reader has gone says so at the next write, in one of these.
bool readerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// The board's UTF-8 as the characters that a console is given; a byte that is not UTF-8
// becomes U+FFFD.
std::wstring utf16Of(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool writeOut(std::string_view bytes) {
    HANDLE out = standardOutput();
    DWORD mode = 0;
    if (isConsole(out, mode)) {
        const std::wstring characters = utf16Of(bytes);
        std::wstring_view left(characters);
        while (!left.empty()) {
            const DWORD piece = left.size() < 4096 ? static_cast<DWORD>(left.size()) : 4096;
            DWORD written = 0;
            if (!WriteConsoleW(out, left.data(), piece, &written, nullptr) || written == 0) {
                lastWriteError = GetLastError();
                return false;
            }
            left.remove_prefix(written);
        }
        return true;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            lastWriteError = GetLastError();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

DWORD outputModeAsItWas = 0;
DWORD inputModeAsItWas = 0;

// Whether the console on standard output takes virtual-terminal sequences: it accepts the mode,
// and a code that draws nothing (a reset of the colours, which are the console's own already)
// leaves its cursor where it was. The mode is given back as it was; take() asks for it again.
bool takesTerminalCodes() {
    HANDLE out = standardOutput();
    if (!SetConsoleMode(out, outputModeAsItWas | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
    DWORD written = 0;
    const bool asked = GetConsoleScreenBufferInfo(out, &before) &&
                       WriteConsoleW(out, L"\x1b[0m", 4, &written, nullptr) && GetConsoleScreenBufferInfo(out, &after);
    const bool moved = asked && (after.dwCursorPosition.X != before.dwCursorPosition.X ||
                                 after.dwCursorPosition.Y != before.dwCursorPosition.Y);
    if (moved) SetConsoleCursorPosition(out, before.dwCursorPosition);  // the code's cells are written over next
    SetConsoleMode(out, outputModeAsItWas);
    return asked && !moved;
}

}  // namespace

const std::string_view usageWhatItShows =
    "It shows the car\n"
    "park of the drux_monitor.dll beside it; where that cannot be read (no such file, a record\n"
    "that cannot be opened), it says what it found.\n";

const std::string_view usageLiveBoard =
    "  (no option)  a live board until q or Ctrl+C: in a console that takes terminal sequences\n"
    "               (Windows 10 on) on a screen of its own, redrawn when something changes,\n"
    "               fitted to the console's window; in one that does not (an older one,\n"
    "               Wine's), into a pipe or a file, a plain snapshot at every change, without\n"
    "               control codes. It waits for a car park when there is none yet.\n"
    "               j shows the journal's latest lines in a pane, and hides them again.\n";

// The window less its last column: a Windows console moves its cursor on to the next row as soon
// as a line fills the width (where it wraps at the end of a line, as it does by default), so a
// full line and its line feed would leave an empty row after it, and at the bottom row scroll
// the whole picture up by one. (Reasoned from the console's documented behaviour: Wine's console
// wraps only at the next character, and shows a full line either way.)
Screen terminalSize() {
    Screen screen;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(standardOutput(), &info)) return screen;
    screen.width = info.srWindow.Right - info.srWindow.Left;
    screen.height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (screen.width <= 0 || screen.height <= 0) screen.width = 79, screen.height = 24;
    return screen;
}

bool outputTakesUtf8() {
    DWORD mode = 0;
    return isConsole(standardOutput(), mode);
}

bool writeOutput(std::string_view text) { return writeOut(text); }

std::string outputFailure() { return readerGone(lastWriteError) ? "" : systemErrorText(lastWriteError); }

// Windows ends no program for writing to a pipe whose reader has gone: the write fails.
void answerOutputFailures() {}

void answerQuitRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool quitAsked() { return quitWanted; }

void endAsAsked() {}  // every quit of a console program ends it with status 0

Terminal::Terminal() {
    const bool console = isConsole(standardOutput(), outputModeAsItWas);
    fullScreen_ = console && takesTerminalCodes();
    keys_ = console && isConsole(standardInput(), inputModeAsItWas);
    readingKeys_ = keys_;
    screen_.utf8 = console;
    screen_.watching = true;
    screen_.keys = keys_;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    measure();
    take();
}

Terminal::~Terminal() { giveBack(); }

// A screen of its own, where the console takes the codes: the alternate screen (whose earlier
// contents come back when it is given back) without a cursor. Keys one at a time, unechoed, as
// input records; Ctrl+C still reaches the handler.
void Terminal::take() {
    if (keys_) SetConsoleMode(standardInput(), ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
    if (fullScreen_) {
        SetConsoleMode(standardOutput(), outputModeAsItWas | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        writeOut(takeScreenCodes);
    }
    taken_ = true;
    shown_.clear();
}

void Terminal::giveBack() {
    if (!taken_) return;
    taken_ = false;
    if (fullScreen_) {
        writeOut(giveScreenBackCodes);
        SetConsoleMode(standardOutput(), outputModeAsItWas);
    }
    if (keys_) SetConsoleMode(standardInput(), inputModeAsItWas);
}

// A console's window; plain pictures into a pipe or a file are as wide as their text. Plain
// pictures on a console follow each other: only a screen of its own has a height.
void Terminal::measure() {
    const Screen size = terminalSize();
    screen_.width = size.width;
    screen_.height = fullScreen_ ? size.height : 0;
}

// Nothing interrupts a write on Windows: a quit is answered once it is done.
Terminal::Written Terminal::write(std::string_view bytes) { return writeOut(bytes) ? Written::whole : Written::failed; }

Terminal::Event Terminal::wait(int milliseconds) {
    if (quitWanted) return Event::quit;
    const Screen size = terminalSize();
    if (size.width != screen_.width || (fullScreen_ && size.height != screen_.height)) {
        measure();
        shown_.clear();
        return Event::timeout;
    }
    if (!readingKeys_) {
        Sleep(static_cast<DWORD>(milliseconds));
        return quitWanted ? Event::quit : Event::timeout;
    }
    HANDLE in = standardInput();
    const DWORD woken = WaitForSingleObject(in, static_cast<DWORD>(milliseconds));
    if (woken == WAIT_FAILED) {
        readingKeys_ = false;  // no more keys to be had: the board goes on, until Ctrl+C
        return Event::timeout;
    }
    if (woken == WAIT_OBJECT_0) {
        INPUT_RECORD records[64];
        DWORD read = 0;
        if (!ReadConsoleInputW(in, records, 64, &read)) {
            readingKeys_ = false;
            return Event::timeout;
        }
        for (DWORD i = 0; i < read; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
                (r.Event.KeyEvent.uChar.UnicodeChar == L'q' || r.Event.KeyEvent.uChar.UnicodeChar == L'Q')) {
                return Event::quit;
            }
            if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
                (r.Event.KeyEvent.uChar.UnicodeChar == L'j' || r.Event.KeyEvent.uChar.UnicodeChar == L'J')) {
                return Event::journalKey;
            }
            if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                measure();
                shown_.clear();
            }
        }
    }
    return quitWanted ? Event::quit : Event::timeout;
}

}  // namespace drux::board
