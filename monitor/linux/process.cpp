#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "../core/platform.h"

namespace drux::platform {

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

// Sleeps the whole time even when a handled signal interrupts it.
void sleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void currentProgramName(char* name, std::size_t size) {
    if (size == 0) return;
    std::strncpy(name, program_invocation_short_name, size - 1);
    name[size - 1] = '\0';
}

std::int32_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // a few milliseconds off at most: enough for seconds
    return static_cast<std::int32_t>(now.tv_sec);
}

}  // namespace drux::platform
