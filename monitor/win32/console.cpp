// Console output on Windows: straight to the standard handles, one WriteFile per text, the
// bytes as they are (the console's own code page decides how the letter 0xF8 looks).
#include <windows.h>

#include <atomic>

#include "../core/platform.h"

namespace drux::platform {
namespace {

// Writes to standard output under way in this process, in any thread. A write into a pipe
// that nobody reads stays under way for as long as the reader likes; a thread whose end was
// forced (ExitProcess ends every other thread) leaves its write counted for good.
std::atomic<int> outputWritesUnderway{0};

void writeAll(DWORD which, const char* bytes, std::size_t length) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        bytes += written;
        length -= written;
    }
}

void writeOutput(const char* bytes, std::size_t length) {
    ++outputWritesUnderway;
    writeAll(STD_OUTPUT_HANDLE, bytes, length);
    --outputWritesUnderway;
}

// How long a notification waits for another thread's write to finish before it takes the
// output for stuck. Far longer than any write to a console or a pipe that is being read takes.
constexpr DWORD stuckOutputMs = 200;

}  // namespace

void writeStandardOutput(const char* bytes, std::size_t length) { writeOutput(bytes, length); }

// Ctrl+C or closing the console starts a thread in the process whose own notification comes
// first; the default handler then ends the process, whose detach notification comes last. Were
// either to block behind a car's line stuck in a full pipe, the process would never end and
// the monitor mutex it holds would never be let go. So a notification waits a moment for the
// output, and drops its line when the output stays stuck.
void writeNotificationLine(const char* bytes, std::size_t length) {
    for (DWORD waited = 0; outputWritesUnderway.load() > 0; waited += 5) {
        if (waited >= stuckOutputMs) return;
        Sleep(5);
    }
    writeOutput(bytes, length);
}

void writeStandardError(const char* bytes, std::size_t length) { writeAll(STD_ERROR_HANDLE, bytes, length); }

// A Windows console or pipe is never opened non-blocking, so a read that fails has reached
// the end of input; a short pause keeps a caller that asks again from spinning all the same.
void awaitStandardInput() { Sleep(10); }

bool consoleWantsUtf8() { return false; }

}  // namespace drux::platform
