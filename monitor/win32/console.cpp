// Console output on Windows: straight to the standard handles, one write per text. Into a pipe
// or a file the bytes go as they are, the letter ø as the byte 0xF8. A console reads bytes in its
// own code page, in which 0xF8 is mostly another letter (° in 850 and 437): it is given the text
// as the characters it is instead, each ISO 8859-1 byte being the Unicode character of that
// number, so that it shows "Indkørsel" whatever its code page.
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "drux_console.h"

namespace drux {
namespace {

// Writes to standard output under way in this process, in any thread. A write into a pipe that
// nobody reads stays under way for as long as the reader likes; a thread whose end was forced
// (ExitProcess ends every other thread first, perhaps in the middle of a write) leaves its write
// counted for good. standardOutputFree() waits a moment for them, and says no when they stay.
std::atomic<int> writesUnderway{0};

// How long a notification waits for another thread's write before it takes the output for
// stuck: far longer than a write to a console or to a pipe that is being read takes.
constexpr int stuckOutputMs = 200;
constexpr int stuckOutputPollMs = 5;

// Texts are lines, far shorter than a chunk; a longer one goes in a few pieces.
constexpr std::size_t chunk = 1024;

// Whether a standard handle is a console, asked of the system once per handle. Asking
// (GetConsoleMode) is a round trip to Wine's server, or into the console's host on Windows,
// and cost a car under Wine more than the mutex's two round trips together, a line at a time;
// a handle's kind never changes while the handle lives. Each stream remembers the last handle
// it found to be a console and the last it found not to be, each in one word, so that threads
// that write at once only ever read a fact about a handle value. A program that points a
// standard handle at another object (SetStdHandle) hands over another value, which is asked
// about afresh. Only a handle that is closed and whose value the system then gives to an
// object of the other kind could be taken for what it was: a console write that fails sends
// the stream back to asking; a pipe write to a console still writes, in the console's code page.
struct HandleKinds {
    std::atomic<HANDLE> console{nullptr};
    std::atomic<HANDLE> notConsole{nullptr};
};
HandleKinds outputKinds, errorKinds;

bool isConsole(HANDLE handle, HandleKinds& kinds) {
    if (handle == kinds.console.load(std::memory_order_relaxed)) return true;
    if (handle == kinds.notConsole.load(std::memory_order_relaxed)) return false;
    DWORD mode = 0;
    const bool console = GetConsoleMode(handle, &mode) != 0;
    (console ? kinds.console : kinds.notConsole).store(handle, std::memory_order_relaxed);
    return console;
}

// False when the console refused the first piece, before anything was written (the handle is
// no console after all); a refusal later gives the rest up, as every failed write does.
bool writeToConsole(HANDLE console, const char* bytes, std::size_t length) {
    wchar_t characters[chunk];
    for (bool first = true; length > 0; first = false) {
        const std::size_t piece = length < chunk ? length : chunk;
        for (std::size_t i = 0; i < piece; ++i) characters[i] = static_cast<unsigned char>(bytes[i]);
        DWORD written = 0;
        if (!WriteConsoleW(console, characters, static_cast<DWORD>(piece), &written, nullptr)) return !first;
        bytes += piece;
        length -= piece;
    }
    return true;
}

void writeAll(DWORD which, const char* bytes, std::size_t length) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    HandleKinds& kinds = which == STD_OUTPUT_HANDLE ? outputKinds : errorKinds;
    if (isConsole(out, kinds)) {
        if (writeToConsole(out, bytes, length)) return;
        kinds.console.store(nullptr, std::memory_order_relaxed);  // refused: asked again
        if (isConsole(out, kinds)) return;
    }
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        bytes += written;
        length -= written;
    }
}

}  // namespace

void writeStandardOutput(const char* bytes, std::size_t length) {
    ++writesUnderway;
    writeAll(STD_OUTPUT_HANDLE, bytes, length);
    --writesUnderway;
}

// Every write goes through the loop above, console or pipe: the line is always written whole.
std::ptrdiff_t writeStandardOutputOnce(const char* bytes, std::size_t length) {
    writeStandardOutput(bytes, length);
    return static_cast<std::ptrdiff_t>(length);
}

void finishStandardOutput(const char*, std::size_t, std::ptrdiff_t) {}

bool standardOutputFree() {
    for (int waited = 0; writesUnderway.load() > 0; waited += stuckOutputPollMs) {
        if (waited >= stuckOutputMs) return false;
        Sleep(stuckOutputPollMs);
    }
    return true;
}

void writeStandardError(const char* bytes, std::size_t length) { writeAll(STD_ERROR_HANDLE, bytes, length); }

// A Windows console or pipe is never opened non-blocking, so a read that fails has reached the
// end of input; a short pause keeps a caller that asks again from spinning all the same.
void awaitStandardInput() { Sleep(10); }

// The texts stay ISO 8859-1 on Windows: a console is given characters (above), a pipe the bytes.
bool consoleWantsUtf8() { return false; }

std::string systemErrorText(unsigned long error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && std::string_view("\r\n .").find(words.back()) != std::string_view::npos) words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

}  // namespace drux
