// The library's trace lines on standard output.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "drux_console.h"
#include "journal.h"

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
// it (see drux_console.h), and into the car park's journal just before, where a reader is there
// (journal.h). The console's encoding is looked up once, and only when a text first needs it: a
// program's start writes only ASCII lines of the library's.
void writeConvertedText(std::string_view latin1);

// A line that needs no converting, as the car operations write theirs: the platform's one
// system call, its answer looked at here, and the rest of the line (which a line all but never
// has) written only when the call took less. One function between this code and write(2), and
// that one only a jump to it: a return after a system call costs a car far more than its
// instructions suggest (measured: a function that called write(2) and looked at its answer
// itself, between the car and write(2), cost 3 % of a car; the same function reduced to a jump,
// nothing measurable), most likely because the kernel leaves the processor's return predictor
// with entries of its own, so that each return to a caller from before the call is mispredicted.
inline void writeUnconverted(const char* bytes, std::size_t length) {
    const std::ptrdiff_t written = writeStandardOutputOnce(bytes, length);
    if (written != static_cast<std::ptrdiff_t>(length)) [[unlikely]] {
        finishStandardOutput(bytes, length, written);
    }
}

inline void writeConsoleText(std::string_view latin1, bool ascii, std::uint32_t journalFlags = 0) {
    journalLine(latin1, journalFlags);
    if (ascii) {
        writeUnconverted(latin1.data(), latin1.size());
    } else {
        writeConvertedText(latin1);
    }
}
inline void writeConsoleText(ConsoleText text, std::uint32_t journalFlags = 0) {
    writeConsoleText(text.text(), text.ascii(), journalFlags);
}

// Writes a load notification's line (ASCII). It must never wait behind another thread's write
// that is stuck in a pipe nobody reads: the notifications of a process's end must let it end,
// or the monitor mutex that the stuck thread holds would never be let go. So the line is
// dropped when the platform finds the output stuck (standardOutputFree()), from the journal too.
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
    // journalFlags: what the journal says of the line beside it (journal.h).
    void write(std::uint32_t journalFlags = 0) const { writeConsoleText(text(), ascii_, journalFlags); }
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

// A trace line described once, as a function that puts its parts into a line (TraceLine, or
// FixedLine below) in order, with the numbers it is given: writes it built at run time, with
// what the journal says of it (journal.h). Out of the car operations' way: their lines come
// from tables (LinesForEveryCount).
template <typename Describe, typename... Numbers>
[[gnu::cold, gnu::noinline]] void writeBuiltLine(std::uint32_t journalFlags, const Describe& describe,
                                                 Numbers... numbers) {
    TraceLine line;
    describe(line, numbers...);
    line.write(journalFlags);
}

// A line built by the compiler, with the operators of TraceLine. Only plain ASCII that fits:
// anything else stops the build, since these lines are written as they are, unconverted.
class FixedLine {
public:
    static constexpr std::size_t capacity = 79;

    constexpr FixedLine& operator<<(std::string_view text) {
        if (!isAscii(text) || text.size() > capacity - size_) throw "a fixed line is plain ASCII and fits";
        for (const char c : text) text_[size_++] = c;
        return *this;
    }
    // The counts of a table: never negative.
    constexpr FixedLine& operator<<(std::int32_t number) {
        if (number < 0) throw "a fixed line's number is a count";
        char digits[10];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0) *this << std::string_view(&digits[--count], 1);
        return *this;
    }
    constexpr const char* data() const { return text_; }
    constexpr std::size_t size() const { return size_; }

private:
    char text_[capacity] = {};
    std::uint8_t size_ = 0;
};

// The line with a count in it, for every count from 0 to Highest, built by the compiler: a car
// writes its line as it writes a literal, with no copy and nothing to format. A count outside
// the table (the car park staged into an odd state, say) has its line built at run time, from
// the same description.
template <std::int32_t Highest, typename Describe>
class LinesForEveryCount {
public:
    consteval explicit LinesForEveryCount(Describe describe) : describe_(describe) {
        for (std::int32_t count = 0; count <= Highest; ++count)
            describe(lines_[static_cast<std::size_t>(count)], count);
    }
    void write(std::int32_t count, std::uint32_t journalFlags = 0) const {
        if (static_cast<std::uint32_t>(count) <= static_cast<std::uint32_t>(Highest)) [[likely]] {
            const FixedLine& line = lines_[static_cast<std::size_t>(count)];
            journalLine({line.data(), line.size()}, journalFlags);
            writeUnconverted(line.data(), line.size());
        } else {
            writeBuiltLine(journalFlags, describe_, count);
        }
    }

private:
    FixedLine lines_[static_cast<std::size_t>(Highest) + 1];
    Describe describe_;
};

}  // namespace drux
