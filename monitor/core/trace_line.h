// The library's trace lines on standard output.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "drux_console.h"

namespace drux {

// A text of the library's own, spelled in its source. Whether it is plain ASCII, the same bytes
// in every console encoding, is worked out by the compiler when the text is built, so that
// writing it checks nothing: only a text with the letter 0xF8 in it may need converting.
class ConsoleText {
public:
    template <std::size_t Size>
    consteval ConsoleText(const char (&literal)[Size])  // a string literal, its zero left out
        : text_(literal, Size - 1), ascii_(isAscii(text_)) {}

    constexpr std::string_view text() const { return text_; }
    constexpr bool ascii() const { return ascii_; }

private:
    std::string_view text_;
    bool ascii_;
};

// Writes an ISO 8859-1 text to standard output at once and in one piece, as the console wants
// it (see drux_console.h). The console's encoding is looked up once, and only when a text first
// needs it: a program's start writes only ASCII lines of the library's.
void writeConvertedText(std::string_view latin1);
inline void writeConsoleText(std::string_view latin1, bool ascii) {
    if (ascii) {
        writeStandardOutput(latin1.data(), latin1.size());
    } else {
        writeConvertedText(latin1);
    }
}
inline void writeConsoleText(ConsoleText text) { writeConsoleText(text.text(), text.ascii()); }

// Writes a load notification's line (ASCII). It must never wait behind another thread's write
// that is stuck in a pipe nobody reads: the notifications of a process's end must let it end,
// or the monitor mutex that the stuck thread holds would never be let go. So the line is
// dropped when the platform finds the output stuck (standardOutputFree()).
void writeNotificationLine(std::string_view ascii);

// Builds one trace line in place: the car operations must not allocate. What does not fit in
// the buffer is left out. The line knows whether it is plain ASCII: the library's own texts
// and the numbers are known to be, a text made at run time (a mutex's name) is checked as it
// is added.
class TraceLine {
public:
    TraceLine& operator<<(ConsoleText text) { return append(text.text(), text.ascii()); }
    // Anything else that is a text, but not a string literal (which is a ConsoleText).
    template <typename Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>) TraceLine& operator<<(
        const Text& text) {
        const std::string_view built = text;
        return append(built, isAscii(built));
    }
    TraceLine& operator<<(std::int32_t number) {
        // All digits or none: a number cut short would read as another number.
        const auto result = std::to_chars(text_ + length_, text_ + capacity, number);
        if (result.ec == std::errc{}) length_ = static_cast<std::size_t>(result.ptr - text_);
        return *this;
    }
    void write() const { writeConsoleText(text(), ascii_); }
    std::string_view text() const { return {text_, length_}; }
    bool ascii() const { return ascii_; }

    static constexpr std::size_t capacity = 512;

private:
    TraceLine& append(std::string_view text, bool ascii) {
        // The whole text where it fits, which for every line of the library's is always: the
        // copy's length is then the text's own, known when the text is a literal.
        const std::size_t room = capacity - length_;
        if (text.size() <= room) {
            std::memcpy(text_ + length_, text.data(), text.size());
            length_ += text.size();
        } else {
            std::memcpy(text_ + length_, text.data(), room);
            length_ = capacity;
        }
        ascii_ = ascii_ && ascii;
        return *this;
    }

    char text_[capacity];
    std::size_t length_ = 0;
    bool ascii_ = true;
};

}  // namespace drux
