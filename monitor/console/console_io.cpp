// Console text, the same on every platform (drux_console.h).
#include "drux_console.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>

namespace drux {
namespace {

// Lines are far shorter than a chunk; only an unusually long text is split.
constexpr std::size_t chunkInput = 1024;

// Runs a read of standard input again for as long as it fails only because nothing can be read
// yet. The standard streams read through C's stdin, whose error flag and errno tell a
// would-block apart from the end of input. Returns the read's own answer.
template <typename Read>
bool readWaitingForInput(Read read) {
    for (;;) {
        errno = 0;
        if (read()) return true;
        if (!std::ferror(stdin) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        std::clearerr(stdin);
        std::cin.clear();
        awaitStandardInput();
    }
}

}  // namespace

void writeError(std::string_view ascii) { writeStandardError(ascii.data(), ascii.size()); }

std::size_t latin1ToUtf8(std::string_view latin1, char* out) {
    std::size_t n = 0;
    for (const char c : latin1) {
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

void writeForConsole(std::string_view latin1, bool utf8) {
    // Most lines are plain ASCII, the same bytes in either encoding: no copy for them.
    if (!utf8 || isAscii(latin1)) {
        writeStandardOutput(latin1.data(), latin1.size());
        return;
    }
    char converted[2 * chunkInput];
    while (!latin1.empty()) {
        const std::string_view piece = latin1.substr(0, chunkInput);
        writeStandardOutput(converted, latin1ToUtf8(piece, converted));
        latin1.remove_prefix(piece.size());
    }
}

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

}  // namespace drux
