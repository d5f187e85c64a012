#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#    include <x86intrin.h>
#endif

#include "platform.h"
#include "protocol_steps.h"

namespace drux::platform {

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

// Sleeps the whole time even when a handled signal interrupts it.
void sleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
#if defined(DRUX_STEPS)
    if (steps::controlled()) return;
#endif
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Cut between characters: a UTF-8 character whose bytes do not all fit is left out whole, so
// that the name stays text (a half ø would read as another character, or none).
void currentProgramName(char* name, std::size_t size) {
    if (size == 0) return;
    const char* program = program_invocation_short_name;
    std::size_t length = std::strlen(program);
    if (length >= size) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(program[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(name, program, length);
    name[length] = '\0';
}

std::int32_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // a few milliseconds off at most: enough for seconds
    return static_cast<std::int32_t>(now.tv_sec);
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // the vDSO's: no system call
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U + static_cast<std::uint64_t>(now.tv_nsec);
}

// The processor's time-stamp counter, which runs at one rate on every CPU of a machine that has
// it constant and synchronised, as the kernel's own clock takes it where it keeps time by it: a
// third of the system clock's cost here (11 ns against 29). Elsewhere, the system clock itself.
std::uint64_t journalTicks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return monotonicNanoseconds();
#endif
}

}  // namespace drux::platform
