#include "console_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>

#include "platform.h"

namespace drux {

namespace {

// Every ISO 8859-1 byte is at most two bytes of UTF-8.
constexpr std::size_t chunkInput = 1024;

std::size_t latin1ToUtf8(std::string_view in, char* out) {
    std::size_t n = 0;
    for (const char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out[n++] = c;
        } else {
            out[n++] = static_cast<char>(0xC0 | (byte >> 6));
            out[n++] = static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return n;
}

// Runs a read of standard input again for as long as it fails only because nothing can be
// read yet. The standard streams read through C's stdin, whose error flag and errno tell a
// would-block apart from the end of input. Returns the read's own answer.
template <typename Read>
bool readWaitingForInput(Read read) {
    for (;;) {
        errno = 0;
        if (read()) return true;
        if (!std::ferror(stdin) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        std::clearerr(stdin);
        std::cin.clear();
        platform::awaitStandardInput();
    }
}

}  // namespace

char readKey(bool takeRestOfLine) {
    std::cout.flush();
    char key = 0;
    const bool gotKey = readWaitingForInput([&] { return static_cast<bool>(std::cin >> key); });
    if (gotKey && takeRestOfLine) {
        readWaitingForInput([] {
            std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            return !std::cin.eof();
        });
    }
    std::cin.clear();
    return gotKey ? key : 0;
}

void writeConsoleText(std::string_view latin1) {
    static const bool utf8 = platform::consoleWantsUtf8();
    const bool ascii = std::all_of(latin1.begin(), latin1.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Most lines are plain ASCII, the same bytes in either encoding: no copy for them.
    if (!utf8 || ascii) {
        platform::writeStandardOutput(latin1.data(), latin1.size());
        return;
    }
    // Lines are far shorter than a chunk; only an unusually long text is split.
    char converted[2 * chunkInput];
    while (!latin1.empty()) {
        const std::string_view piece = latin1.substr(0, chunkInput);
        platform::writeStandardOutput(converted, latin1ToUtf8(piece, converted));
        latin1.remove_prefix(piece.size());
    }
}

TraceLine& TraceLine::operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - length_);
    std::copy_n(text.data(), n, text_ + length_);
    length_ += n;
    return *this;
}

TraceLine& TraceLine::operator<<(std::int32_t number) {
    const auto result = std::to_chars(text_ + length_, text_ + capacity, number);
    if (result.ec == std::errc{}) length_ = static_cast<std::size_t>(result.ptr - text_);
    return *this;
}

}  // namespace drux
