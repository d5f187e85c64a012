/*
 * Writes out whole texts and renumbers low descriptors, leaving errno from a failed call for the
 * caller.
 */
#include "descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace drux::os {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int moveAboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // Takes the lowest free number from 3 up; on failure the original is closed all the same.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // close may overwrite the errno that openWatched reads after a failed move.
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

}  // namespace drux::os
