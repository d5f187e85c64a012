// Standard input and output as the system's texts need them: the texts are ISO 8859-1, the
// console may want UTF-8, and a key is read the way the operator types it. No state here: the
// library and the programs each decide the console's encoding themselves, and pass it in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace drux {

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
