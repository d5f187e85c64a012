#include <time.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace drux::platform
