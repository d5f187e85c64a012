#include <windows.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "protocol_steps.h"
#include "shared_object.h"

namespace drux::platform {

unsigned long currentProcessId() { return GetProcessId(GetCurrentProcess()); }

void sleepMilliseconds(int milliseconds) {
#if defined(DRUX_STEPS)
    if (steps::controlled()) return;  // no time at all: the controller decides what happens meanwhile
#endif
    Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

// The program's file name without its folder and its ".exe", as UTF-8 (what the board shows as
// the process's program), cut between characters: a character whose bytes do not all fit is
// left out whole.
void currentProgramName(char* name, std::size_t size) {
    if (size == 0) return;
    std::wstring file = os::moduleFileName(nullptr);
    const std::size_t slash = file.find_last_of(L"\\/");
    if (slash != std::wstring::npos) file.erase(0, slash + 1);
    const std::size_t dot = file.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) file.erase(dot);
    const std::string program = os::utf8Of(file);
    std::size_t length = program.size();
    if (length >= size) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(program[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(name, program.data(), length);
    name[length] = '\0';
}

std::int32_t monotonicSeconds() { return static_cast<std::int32_t>(GetTickCount64() / 1000); }

// The performance counter, which every process of the machine shares, in nanoseconds: whole
// seconds and the rest apart, so that the product does not overflow at a high frequency.
std::uint64_t monotonicNanoseconds() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    return ticks / frequency * 1000000000U + ticks % frequency * 1000000000U / frequency;
}

// The performance counter as it is, without the division.
std::uint64_t journalTicks() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

}  // namespace drux::platform
