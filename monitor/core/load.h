// What the library does when the platform tells it that it was loaded into or unloaded from a
// process, or that a thread started or ended there.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace drux {

// The notifications other than a process load, by the platform's codes. A code the platform
// has that is not here gets the line for an unknown reason.
enum class Notification : int {
    processDetach = 0,
    threadAttach = 2,
    threadDetach = 3,
};

// Joins the car park; the first load of a car-park lifetime initialises it and waits for the
// start key, every later load waits until that has happened. Returns when this process may run
// car operations.
void onProcessAttach();

// The library is unloaded from a process, which may go on without it: traces the detach line and
// gives up the process's part in the car park (its monitor mutex handle stays).
void onProcessDetach();

// This process is a copy of one that had the library loaded (fork without exec), and goes on
// with it: it becomes a car process of its own, with its own hold on the car park and its own
// slot on the board, so that the parent's end, however it comes, leaves the parent's part behind
// and the copy's in place. Nothing is written.
void onProcessCopied();

// Traces a notification other than a process load.
void onNotification(Notification notification);

// Every notification's line: this prefix, the reason's text, a line feed.
inline constexpr char notificationPrefix[] = "DLL_Drux_Multiprocess ";
inline constexpr char processDetachText[] = "DllMain called - reason=PROCESS_DETACH";

// A notification's whole line, spelled at compile time from the same two parts.
template <std::size_t PrefixSize, std::size_t TextSize>
constexpr std::array<char, PrefixSize + TextSize - 1> notificationLine(const char (&prefix)[PrefixSize],
                                                                       const char (&text)[TextSize]) {
    std::array<char, PrefixSize + TextSize - 1> line{};
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < PrefixSize; ++i) line[n++] = prefix[i];
    for (std::size_t i = 0; i + 1 < TextSize; ++i) line[n++] = text[i];
    line[n] = '\n';
    return line;
}

// The detach line ready to go, for the platform's signal path, which may not build text.
inline constexpr auto processDetachLine = notificationLine(notificationPrefix, processDetachText);

}  // namespace drux
