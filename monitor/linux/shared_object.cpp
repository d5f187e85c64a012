#include "shared_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "descriptor.h"

namespace drux::os {
namespace {

// The lock bytes of every object (shared_object.h); byte 2 and on are the owners' own.
constexpr long gateByte = 0;
constexpr long usersByte = 1;

struct flock byteLock(short type, long byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0;  // required for open-file-description locks
    return lock;
}

bool setLock(int fd, short type, long byte, bool wait) {
    struct flock lock = byteLock(type, byte);
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void complain(const std::string& name, const std::string& why) {
    writeAll(STDERR_FILENO, "drux_monitor: cannot use the shared object '" + name + "': " + why + "\n");
}

// Another user could have planted an object under our name before we ever ran; using it would
// let them read or steer our car park.
bool isOurOwn(int fd, const std::string& name, struct stat& info) {
    if (fstat(fd, &info) != 0) {
        complain(name, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        char why[128];
        std::snprintf(why, sizeof why, "it is not a private object of this user (owner %u, mode %03o); refusing it",
                      static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 0777));
        complain(name, why);
        return false;
    }
    return true;
}

bool fail(SharedObject& object) {
    if (object.memory != nullptr && object.memory != MAP_FAILED) munmap(object.memory, object.size);
    if (object.fd >= 0) close(object.fd);  // also drops every lock taken on it
    object = {};
    return false;
}

int openObject(const std::string& name, int flags, mode_t mode) {
    return moveAboveStandardStreams(shm_open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

// tmpfs reserves nothing for a size that ftruncate sets: the first access through the mapping
// to a page that cannot be had then kills the process with SIGBUS, long after any call could
// have said so, and /dev/shm is shared by every user, any of whom may have filled it. So every
// page is taken here, where running out is an error to report. Growing past the file size limit
// (ulimit -f) would raise SIGXFSZ rather than fail, so that limit is looked at first.
bool reservePages(int fd, std::size_t currentSize, std::size_t size, const std::string& name) {
    rlimit limit{};
    if (currentSize < size && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < size) {
        complain(name, "it would be larger than the file size limit (ulimit -f) allows");
        return false;
    }
    // Grows the object where it is smaller, never shrinks it: shrinking under another
    // process's mapping would make its next access fault.
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
        complain(name, std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

std::string objectNameOf(unsigned owner, const std::string& what) {
    return "/drux_monitor." + std::to_string(owner) + "." + what;
}

std::string objectName(const std::string& what) { return objectNameOf(geteuid(), what); }

bool attachSharedObject(const std::string& name, std::size_t size, SharedObject& object) {
    object = {};
    object.fd = openObject(name, O_RDWR | O_CREAT, 0600);
    if (object.fd < 0) {
        complain(name, std::strerror(errno));
        return fail(object);
    }
    struct stat info {};
    if (!isOurOwn(object.fd, name, info)) return fail(object);
    if (!setLock(object.fd, F_WRLCK, gateByte, true)) {
        complain(name, std::string("cannot take its gate: ") + std::strerror(errno));
        return fail(object);
    }
    // The probe, then the join: see "the users" in shared_object.h.
    object.fresh = setLock(object.fd, F_WRLCK, usersByte, false);
    if (!setLock(object.fd, F_RDLCK, usersByte, false)) {
        complain(name, std::string("cannot join its users: ") + std::strerror(errno));
        return fail(object);
    }
    if (!reservePages(object.fd, static_cast<std::size_t>(info.st_size), size, name)) return fail(object);
    object.memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd, 0);
    if (object.memory == MAP_FAILED) {
        complain(name, std::strerror(errno));
        return fail(object);
    }
    object.size = size;
    return true;
}

void releaseGate(const SharedObject& object) { unlockByte(object, gateByte); }

bool observeSharedObject(const std::string& name, std::size_t size, SharedObject& object) {
    object = {};
    object.fd = openObject(name, O_RDWR, 0);
    if (object.fd < 0) return fail(object);
    struct stat info {};
    if (!isOurOwn(object.fd, name, info) || static_cast<std::size_t>(info.st_size) < size) return fail(object);
    object.memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd, 0);
    if (object.memory == MAP_FAILED) return fail(object);
    object.size = size;
    return true;
}

void closeSharedObject(SharedObject& object) {
    if (object.memory != nullptr) munmap(object.memory, object.size);
    close(object.fd);
    object = {};
}

bool objectInUse(const SharedObject& object) { return byteLockedByAnyone(object, usersByte); }

bool byteLockedByAnyone(const SharedObject& object, long byte) {
    // A write lock is refused by a lock of either mode, so the query finds both.
    struct flock probe = byteLock(F_WRLCK, byte);
    return fcntl(object.fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool tryWriteLockByte(const SharedObject& object, long byte) { return setLock(object.fd, F_WRLCK, byte, false); }

void unlockByte(const SharedObject& object, long byte) { setLock(object.fd, F_UNLCK, byte, false); }

}  // namespace drux::os
