// Console output on Linux: straight to the file descriptors, one write(2) per text, so that
// nothing waits in a stdio buffer when the process is killed.
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../core/platform.h"

namespace drux::platform {
namespace {

void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // the reader is gone; tracing is not worth stopping a car for
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool namesUtf8(const char* text) {
    return text != nullptr && (strcasestr(text, "UTF-8") != nullptr || strcasestr(text, "UTF8") != nullptr);
}

}  // namespace

void writeStandardOutput(const char* bytes, std::size_t length) { writeAll(STDOUT_FILENO, bytes, length); }

void writeStandardError(const char* bytes, std::size_t length) { writeAll(STDERR_FILENO, bytes, length); }

// One thread here: nothing else can be writing meanwhile. The ending signals have their own
// path, which never waits (load_hooks.cpp).
void writeNotificationLine(const char* bytes, std::size_t length) { writeAll(STDOUT_FILENO, bytes, length); }

void awaitStandardInput() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    while (poll(&in, 1, -1) < 0 && errno == EINTR) {
    }
}

// Asks the locale that the environment selects, without changing the program's own locale.
bool consoleWantsUtf8() {
    if (locale_t selected = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        const bool utf8 = namesUtf8(nl_langinfo_l(CODESET, selected));
        freelocale(selected);
        return utf8;
    }
    // The named locale is not installed; the variables' own text still says what is meant.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return namesUtf8(value);
    }
    return false;
}

}  // namespace drux::platform
