#include "console_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "console_io.h"
#include "platform.h"

namespace drux {
namespace {

// Writes to standard output under way in this process, in any thread. A write into a pipe that
// nobody reads stays under way for as long as the reader likes; a thread whose end was forced
// (ExitProcess ends every other thread first) leaves its write counted for good.
std::atomic<int> writesUnderway{0};

// How long a notification waits for another thread's write before it takes the output for
// stuck: far longer than a write to a console or to a pipe that is being read takes.
constexpr int stuckOutputMs = 200;
constexpr int stuckOutputPollMs = 5;

bool wantsUtf8() {
    // Threads racing through the first call still share one platform lookup.
    static const bool utf8 = platform::consoleWantsUtf8();
    return utf8;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void write(std::string_view latin1) {
    ++writesUnderway;
    writeForConsole(latin1, !isAscii(latin1) && wantsUtf8());
    --writesUnderway;
}

}  // namespace

void writeConsoleText(std::string_view latin1) { write(latin1); }

void writeError(std::string_view ascii) { platform::writeStandardError(ascii.data(), ascii.size()); }

void writeNotificationLine(std::string_view ascii) {
    for (int waited = 0; writesUnderway.load() > 0; waited += stuckOutputPollMs) {
        if (waited >= stuckOutputMs) return;
        platform::sleepMilliseconds(stuckOutputPollMs);
    }
    write(ascii);
}

TraceLine& TraceLine::operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - length_);
    std::copy_n(text.data(), n, text_ + length_);
    length_ += n;
    return *this;
}

TraceLine& TraceLine::operator<<(std::int32_t number) {
    // All digits or none: a number cut short would read as another number.
    const auto result = std::to_chars(text_ + length_, text_ + capacity, number);
    if (result.ec == std::errc{}) length_ = static_cast<std::size_t>(result.ptr - text_);
    return *this;
}

}  // namespace drux
