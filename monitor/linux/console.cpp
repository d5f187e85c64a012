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
#include "descriptor.h"

namespace drux::platform {
namespace {

bool namesUtf8(const char* text) {
    return text != nullptr && (strcasestr(text, "UTF-8") != nullptr || strcasestr(text, "UTF8") != nullptr);
}

}  // namespace

// A reader that has gone is no reason to stop a car: the write's failure is not looked at.
void writeStandardOutput(const char* bytes, std::size_t length) { os::writeAll(STDOUT_FILENO, {bytes, length}); }

void writeStandardError(const char* bytes, std::size_t length) { os::writeAll(STDERR_FILENO, {bytes, length}); }

bool standardOutputFree() { return true; }  // nothing counted: see platform.h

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
