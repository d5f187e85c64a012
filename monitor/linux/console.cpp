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

#include "descriptor.h"
#include "drux_console.h"

namespace drux {
namespace {

bool namesUtf8(const char* text) {
    return text != nullptr && (strcasestr(text, "UTF-8") != nullptr || strcasestr(text, "UTF8") != nullptr);
}

// The name of the locale that the environment selects for LC_CTYPE, as the C library finds it:
// LC_ALL, else LC_CTYPE, else LANG, the first that is set and not empty; nullptr for none, which
// is the C locale.
const char* selectedLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

}  // namespace

// A reader that has gone is no reason to stop a car: the write's failure is not looked at.
void writeStandardOutput(const char* bytes, std::size_t length) { os::writeAll(STDOUT_FILENO, {bytes, length}); }

void writeStandardError(const char* bytes, std::size_t length) { os::writeAll(STDERR_FILENO, {bytes, length}); }

// Nothing but the jump to write(2), which then returns straight to the car.
std::ptrdiff_t writeStandardOutputOnce(const char* bytes, std::size_t length) {
    return write(STDOUT_FILENO, bytes, length);
}

// Only a write that took part of the line (a signal in the middle of a long one) or was
// interrupted before it took anything goes on; any other failure is let be, as above.
void finishStandardOutput(const char* bytes, std::size_t length, std::ptrdiff_t written) {
    if (written > 0) {
        writeStandardOutput(bytes + written, length - static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
        writeStandardOutput(bytes, length);
    }
}

// Nothing is counted here, so the answer is always yes: the ending signals write their line on
// a path of their own that never waits (load_hooks.cpp), and an orderly exit's line could wait
// only behind a stuck write of another thread of a program that drives cars from several
// threads, which neither car program does.
bool standardOutputFree() { return true; }

void awaitStandardInput() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    while (poll(&in, 1, -1) < 0 && errno == EINTR) {
    }
}

// The console wants UTF-8 when the locale that the environment selects for LC_CTYPE uses it.
// Where the locale's name settles that, no locale is loaded (loading one opens and maps its
// files, a good part of a program's start): the C and POSIX locales are ASCII, and a name that
// says UTF-8 means it, installed or not. Any other name (en_US, de_DE@euro, da_DK.ISO-8859-1)
// does not say for certain, and the locale itself is asked, without changing the program's own
// locale; one that is not installed is not UTF-8.
bool consoleWantsUtf8() {
    const char* name = selectedLocaleName();
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return false;
    if (namesUtf8(name)) return true;
    locale_t selected = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (selected == static_cast<locale_t>(nullptr)) return false;
    const bool utf8 = namesUtf8(nl_langinfo_l(CODESET, selected));
    freelocale(selected);
    return utf8;
}

std::string systemErrorText(unsigned long error) { return std::strerror(static_cast<int>(error)); }

}  // namespace drux
