// The library's trace lines on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drux {

// Writes an ISO 8859-1 text to standard output at once and in one piece, as the console wants
// it (see console_io.h). The console's encoding is looked up once, and only when a text first
// needs it: a program's start writes only ASCII lines of the library's.
void writeConsoleText(std::string_view latin1);

// Writes a message (ASCII) to standard error at once, in one piece.
void writeError(std::string_view ascii);

// Writes a load notification's line (ASCII). It must never wait behind another thread's write
// that is stuck in a pipe nobody reads: the notifications of a process's end must let it end,
// or the monitor mutex that the stuck thread holds would never be let go. So it waits a moment
// for other writes under way, and drops the line if the output stays stuck. (On Linux there
// is one thread and no wait; its ending signals have their own path, in load_hooks.cpp.)
void writeNotificationLine(std::string_view ascii);

// Builds one trace line in place: the car operations must not allocate. What does not fit in
// the buffer is left out.
class TraceLine {
public:
    TraceLine& operator<<(std::string_view text);
    TraceLine& operator<<(std::int32_t number);
    void write() const { writeConsoleText(text()); }
    std::string_view text() const { return {text_, length_}; }

    static constexpr std::size_t capacity = 512;

private:
    char text_[capacity];
    std::size_t length_ = 0;
};

}  // namespace drux
