// Console output of the system's texts, which are written in ISO 8859-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drux {

// Writes the text to standard output at once and in one piece, so that lines from several
// processes sharing a pipe or a file never mix and none waits in a buffer when a process is
// killed. ISO 8859-1 letters go out as UTF-8 where the console wants that.
void writeConsoleText(std::string_view latin1);

// Reads the operator's key with formatted character extraction: white space (blanks, tabs,
// line ends) is skipped, so the key is the first visible character. With takeRestOfLine the
// rest of that line is read too. Returns 0 at the end of input, which is no error: the caller
// goes on. A standard input opened non-blocking reports "nothing typed yet" as a failed read;
// that is not the end of input, and the read waits for the key instead.
char readKey(bool takeRestOfLine);

// Builds one trace line in place: the car operations must not allocate.
class TraceLine {
public:
    TraceLine& operator<<(std::string_view text);
    TraceLine& operator<<(std::int32_t number);
    void write() const { writeConsoleText(text()); }
    std::string_view text() const { return {text_, length_}; }

private:
    static constexpr std::size_t capacity = 512;
    char text_[capacity];
    std::size_t length_ = 0;
};

}  // namespace drux
