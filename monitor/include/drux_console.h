// The console as the system's programs and the monitor library write to it and read from it:
// the texts are ISO 8859-1, the console may want UTF-8, a key is read the way the operator types
// it, and every text goes out at once, in one piece. A library of its own (drux_console), which
// the monitor library, the programs and the board link alike; it keeps no state of the car
// park's. The library and the programs each decide the console's encoding themselves
// (consoleWantsUtf8), and pass it in.
//
// The part that is the same everywhere is monitor/console/console_io.cpp; the platform's writes,
// its wait for input and its encoding decision are monitor/linux/console.cpp and
// monitor/win32/console.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace drux {

// --- The platform's console (linux/console.cpp, win32/console.cpp) ----------------------

// Writes the bytes to standard output (or error) at once, in one piece where the platform
// allows it; a reader that has gone is no error.
void writeStandardOutput(const char* bytes, std::size_t length);
void writeStandardError(const char* bytes, std::size_t length);
// The same for a line of the monitor's cars, in two parts (the library's trace_line.h says why):
// one call of the system's, whose answer is returned as it is (the bytes it took; negative:
// none, it failed), and, where it took less than the whole line, the rest, as
// writeStandardOutput() would have written it. Between the two nothing may run that could
// change the system's error number. Hot, as the car operations are (platform.h).
[[gnu::hot]] std::ptrdiff_t writeStandardOutputOnce(const char* bytes, std::size_t length);
void finishStandardOutput(const char* bytes, std::size_t length, std::ptrdiff_t written);
// Whether a line may be written to standard output now without waiting behind another thread's
// write that is stuck in a pipe nobody reads (the library's load notifications ask, as a
// process's end must never wait for a reader). Each platform's console.cpp says how it tells.
bool standardOutputFree();
// Returns once standard input has something to read (or has reached its end).
void awaitStandardInput();
// Whether this console wants the texts' ISO 8859-1 letters as UTF-8. Looks it up anew on every
// call; callers keep the answer.
bool consoleWantsUtf8();
// The system's words for one of its error numbers (errno on Linux, GetLastError on Windows),
// without a line end or full stop: a reason in the middle of a sentence, as strerror's are.
std::string systemErrorText(unsigned long error);

// --- Console text (console/console_io.cpp) ------------------------------------------------

// Plain ASCII: the same bytes in ISO 8859-1 and in UTF-8.
constexpr bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every ISO 8859-1 byte is one or two bytes of UTF-8. Returns the length written to out, which
// must have room for twice the input.
std::size_t latin1ToUtf8(std::string_view latin1, char* out);

// Writes a message (ASCII) to standard error at once, in one piece.
void writeError(std::string_view ascii);

// Writes the text to standard output in one piece (a text longer than a thousand bytes in a
// few), converted to UTF-8 when utf8 says so; does not allocate. One piece per line, so that
// lines from several processes sharing a pipe or a file never mix and none waits in a buffer
// when a process is killed.
void writeForConsole(std::string_view latin1, bool utf8);

// Reads the operator's key with formatted character extraction: white space (blanks, tabs,
// line ends) is skipped, so the key is the first visible character. With takeRestOfLine the
// rest of that line is read too. Returns 0 at the end of input, which is no error: the caller
// goes on. A standard input opened non-blocking reports "nothing typed yet" as a failed read;
// that is not the end of input, and the read waits for the key instead.
char readKey(bool takeRestOfLine);

}  // namespace drux
