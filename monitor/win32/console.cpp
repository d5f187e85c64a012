// Console output on Windows: straight to the standard handles, one WriteFile per text, the
// bytes as they are (the console's own code page decides how the letter 0xF8 looks).
#include <windows.h>

#include "../core/platform.h"

namespace drux::platform {
namespace {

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

}  // namespace

void writeStandardOutput(const char* bytes, std::size_t length) { writeAll(STD_OUTPUT_HANDLE, bytes, length); }

void writeStandardError(const char* bytes, std::size_t length) { writeAll(STD_ERROR_HANDLE, bytes, length); }

// A Windows console or pipe is never opened non-blocking, so a read that fails has reached the
// end of input; a short pause keeps a caller that asks again from spinning all the same.
void awaitStandardInput() { Sleep(10); }

bool consoleWantsUtf8() { return false; }

}  // namespace drux::platform
