#include "shared_object.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "descriptor.h"

namespace drux::os {

std::string pathOf(const std::string& name) { return std::string(sharedMemoryFolder) + name; }

std::string ownerName(uid_t owner) {
    const passwd* entry = getpwuid(owner);
    return entry != nullptr ? std::string(entry->pw_name) + " (" + std::to_string(owner) + ")" : std::to_string(owner);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

std::string removalOf(const std::string& path, mode_t mode) { return (S_ISDIR(mode) ? "rm -r " : "rm ") + path; }

namespace {

// The lock bytes of every object (shared_object.h); byte 2 and on are the owners' own.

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

// This process's user, asked once: every object is looked at against it, a few times each.
uid_t ourUser() {
    static const uid_t user = geteuid();
    return user;
}

std::string complaint(const std::string& name, const std::string& why) {
    return "drux_monitor: cannot use the shared object '" + name + "': " + why + "\n";
}

void complain(const std::string& name, const std::string& why) { writeAll(STDERR_FILENO, complaint(name, why)); }

// An object under our name that is not ours to use: another user's (planted before we ever ran,
// or made by a process of theirs that had our uid's name), or one of ours that is no shared
// memory object (a folder, a FIFO) or that others may read or write. Using it would let them read
// or steer our car park. Says what it is, whose, its mode, why it is refused and what to do.
void refuseForeign(const std::string& name, const struct stat& info) {
    const std::string path = pathOf(name);
    const std::string what = "it is " + kindOf(info.st_mode) + " that belongs to ";
    if (info.st_uid != ourUser()) {
        complain(name, what + "user " + ownerName(info.st_uid) + ", mode " + modeText(info.st_mode) +
                           ", not to this user; refusing it. Another user has taken this car park's name; only its "
                           "owner or root can remove it: " +
                           removalOf(path, info.st_mode));
        return;
    }
    const std::string why = S_ISREG(info.st_mode) ? "readable or writable by others"
                                                  : "not a regular file, as every object of a car park is";
    complain(name, what + "this user, " + ownerName(info.st_uid) + ", mode " + modeText(info.st_mode) + ", " + why +
                       "; refusing it. If no program of yours runs, remove it: " + removalOf(path, info.st_mode));
}

bool isOurOwn(int fd, const std::string& name, struct stat& info) {
    if (fstat(fd, &info) != 0) {
        complain(name, std::strerror(errno));
        return false;
    }
    if (!privateToThisUser(info)) {
        refuseForeign(name, info);
        return false;
    }
    return true;
}

// Gives the object up, and with its descriptor every lock taken on it, then says why (when
// there is something to say): in this order because the gate may be held (why after the gate:
// platform.h, at attachSharedBlock).
bool fail(SharedObject& object, const std::string& why = {}) {
    if (object.memory != nullptr && object.memory != MAP_FAILED) munmap(object.memory, object.size);
    if (object.fd >= 0) close(object.fd);  // also drops every lock taken on it
    object = {};
    if (!why.empty()) writeAll(STDERR_FILENO, why);
    return false;
}

int openObject(const std::string& name, int flags, mode_t mode) {
    return moveAboveStandardStreams(shm_open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

// Opens the object for reading and writing; attachSharedObject() then makes sure that it is this
// user's own at mode 0600, whatever the umask. Where it had to change the object's mode to open
// it, tells the mode it found, which attachSharedObject() puts back unless it joins the object.
//
// The umask takes bits away from the 0600 that an object is created with, never adds any: under
// umask 0277 a new object would be 0400, which no later process of ours could open for writing,
// and since objects are never removed, every later run would fail too. So a new object is set to
// 0600, and one of ours that such a umask left without its owner's bits (and nothing else: no
// bit for others) is put right by the load that joins it, whether or not other processes use it.
// Putting it right only gives back what its owner always had a right to; an object that others
// may read or write is another matter (refuseForeign). One that this process cannot open as it
// is (no owner's write or read bit) is given the owner's bits by its path first, since there is
// no descriptor to change it by, and given its mode back should it not be joined after all (a
// car park of another layout, say). A process killed in those few system calls leaves it 0600,
// which is what every load of ours would have made of it.
//
// An object that is there already (at every load but a car park's very first) is opened without
// O_CREAT: creating takes the folder's lock even when the name is taken, which costs a later
// load a good part of its open.
int openReadWrite(const std::string& name, Opening opening, std::optional<mode_t>& modeChangedFrom) {
    const int create = opening == Opening::createIfMissing ? O_CREAT : 0;
    modeChangedFrom.reset();
    int fd = openObject(name, O_RDWR, 0600);
    if (fd < 0 && errno == ENOENT && create != 0) fd = openObject(name, O_RDWR | create, 0600);
    if (fd < 0 && errno != ENOENT && errno != EACCES) {
        // The name leads to something that cannot be opened as an object (a symbolic link, which
        // is never followed; a folder; a socket): the error alone would not say what. A look at
        // what the name leads to says it, where it is not ours to use.
        const int error = errno;
        struct stat info {};
        if (lstat(pathOf(name).c_str(), &info) == 0 && !privateToThisUser(info)) {
            refuseForeign(name, info);
            errno = 0;  // said already
            return -1;
        }
        errno = error;
        return -1;
    }
    if (fd < 0 && errno == EACCES) {
        struct stat info {};
        const std::string path = pathOf(name);
        // The folder is sticky: only the object's owner (or root) can replace what the name
        // leads to between this look and the change.
        if (lstat(path.c_str(), &info) != 0) return -1;
        if (privateToThisUser(info)) {
            if (chmod(path.c_str(), 0600) == 0) {
                fd = openObject(name, O_RDWR | create, 0600);
                const int error = errno;
                if (fd >= 0) {
                    modeChangedFrom = info.st_mode & 0777;
                } else {
                    chmod(path.c_str(), info.st_mode & 0777);
                    errno = error;
                }
            }
        } else {
            refuseForeign(name, info);
            errno = 0;  // said already
            return -1;
        }
    }
    return fd;
}

// tmpfs reserves nothing for a size that ftruncate sets: the first access through the mapping
// to a page that cannot be had then kills the process with SIGBUS, long after any call could
// have said so, and /dev/shm is shared by every user, any of whom may have filled it. So every
// page is taken here, where running out is an error to report. Growing past the file size limit
// (ulimit -f) would raise SIGXFSZ rather than fail, so that limit is looked at first.
// On failure tells why in a line for standard error, written once the gate is given up.
bool reservePages(int fd, std::size_t currentSize, std::size_t size, const std::string& name, std::string& why) {
    rlimit limit{};
    if (currentSize < size && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < size) {
        why = complaint(name, "it would be larger than the file size limit (ulimit -f) allows");
        return false;
    }
    // Grows the object where it is smaller, never shrinks it: shrinking under another
    // process's mapping would make its next access fault.
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
        why = complaint(name, std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

// Appended part by part: GCC 12 takes a chain of + on a string literal for an overlapping copy
// (a false -Wrestrict).
std::string objectNameOf(unsigned owner, const std::string& what) {
    std::string name = "/";
    name.append(objectNamePrefix).append(".").append(std::to_string(owner)).append(".");
    name.append(versionedNames).append(".").append(what);
    return name;
}

std::string objectName(const std::string& what) { return objectNameOf(ourUser(), what); }

bool attachSharedObject(const std::string& name, std::size_t size, Opening opening, const AcceptInUse& acceptInUse,
                        const AttachSteps& steps, SharedObject& object) {
    object = {};
    std::optional<mode_t> modeChangedFrom;
    object.fd = openReadWrite(name, opening, modeChangedFrom);
    if (object.fd < 0) {
        if (errno != 0) complain(name, std::strerror(errno));
        return fail(object);
    }
    // Until the object is joined, a failure puts back the mode that the path had to change, then
    // gives everything up and says why (fail(): after the gate).
    const auto giveUp = [&](const std::string& why) {
        if (modeChangedFrom) fchmod(object.fd, *modeChangedFrom);
        return fail(object, why);
    };
    struct stat info {};
    if (!isOurOwn(object.fd, name, info)) return fail(object);  // not the object the path led to
    DRUX_STEP_OF(steps.gate);
#if defined(DRUX_SLIP_NO_GATE)
    const bool gated = steps.gate != steps::Step::loadGate;  // the slip: the block probed and joined ungated
#else
    const bool gated = true;
#endif
    if (gated && !setLock(object.fd, F_WRLCK, gateByte, true)) {
        return giveUp(complaint(name, std::string("cannot take its gate: ") + std::strerror(errno)));
    }
    // The probe, then the join: see "the users" in shared_object.h.
    DRUX_STEP_OF(steps.join);
    object.fresh = setLock(object.fd, F_WRLCK, usersByte, false);
    if (!setLock(object.fd, F_RDLCK, usersByte, false)) {
        return giveUp(complaint(name, std::string("cannot join its users: ") + std::strerror(errno)));
    }
    // Live users, perhaps of another build: asked before anything of theirs changes, the mode
    // that a umask left included.
    if (!object.fresh && acceptInUse) {
        const std::string refusal = acceptInUse(object.fd);
        if (!refusal.empty()) return giveUp(refusal);
    }
    // Ours to use: private and regular, a umask may only have left it without some of its
    // owner's bits.
    if ((info.st_mode & 0777) != 0600) fchmod(object.fd, 0600);
    // The pages of an object in use, of our layout and large enough, were all reserved by its
    // first user, and an object never shrinks; one found fresh (its last users may have been of
    // a build that reserved nothing) or smaller is reserved here.
    const auto currentSize = static_cast<std::size_t>(info.st_size);
    const bool reserved = !object.fresh && acceptInUse && currentSize >= size;
    std::string why;
    if (!reserved && !reservePages(object.fd, currentSize, size, name, why)) return fail(object, why);
    object.memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd, 0);
    if (object.memory == MAP_FAILED) return fail(object, complaint(name, std::strerror(errno)));
    object.size = size;
    return true;
}

void releaseGate(const SharedObject& object) { unlockByte(object, gateByte); }

bool takeGate(const SharedObject& object) { return setLock(object.fd, F_WRLCK, gateByte, true); }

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

bool byteLockedByAnyone(const SharedObject& object, long byte) { return anyByteLocked(object, byte, byte); }

bool anyByteLocked(const SharedObject& object, long first, long last) {
    // A write lock is refused by a lock of either mode, so the query finds both.
    struct flock probe = byteLock(F_WRLCK, first);
    probe.l_len = last - first + 1;
    return fcntl(object.fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool lockedRanges(const SharedObject& object, long first, long last, std::vector<LockedRange>& found) {
    std::vector<LockedRange> toAsk{{first, last}};
    while (!toAsk.empty()) {
        const LockedRange range = toAsk.back();
        toAsk.pop_back();
        struct flock probe = byteLock(F_WRLCK, range.first);
        probe.l_len = range.last - range.first + 1;
        if (fcntl(object.fd, F_OFD_GETLK, &probe) != 0) return false;
        if (probe.l_type == F_UNLCK) continue;
        // Of the lock told, the part inside the range asked about (a length of 0 runs to the end).
        const long lockFirst = std::max(range.first, static_cast<long>(probe.l_start));
        const long lockLast =
            probe.l_len == 0 ? range.last : std::min(range.last, static_cast<long>(probe.l_start + probe.l_len - 1));
        found.push_back({lockFirst, lockLast});
        if (lockFirst > range.first) toAsk.push_back({range.first, lockFirst - 1});
        if (lockLast < range.last) toAsk.push_back({lockLast + 1, range.last});
    }
    return true;
}

bool privateToThisUser(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ourUser() && (info.st_mode & 077) == 0;
}

// Through the inherited descriptor's own entry in /proc: the very object it leads to, whatever
// its name leads to now (the objects may have been removed and made anew since).
//
// The mapping must be made anew through the new descriptor too: a mapping holds the open file
// description that it was made through, and with it that description's locks, for as long as it
// lasts, so the inherited mapping alone would keep the parent's users lock and its slot byte
// after every descriptor of them is closed. Mapped over the old one, at the same address, it maps
// the same pages of the same object: every pointer into it (the block, the record, the pthread
// mutex, whose futex is keyed by the object and offset) stays as it was.
int openOwnDescriptor(const SharedObject& object) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", object.fd);
    const int fd = moveAboveStandardStreams(open(path, O_RDWR | O_CLOEXEC));
    if (fd < 0) return -1;
    struct stat inherited {};
    struct stat opened {};
    if (fstat(object.fd, &inherited) != 0 || fstat(fd, &opened) != 0 || inherited.st_dev != opened.st_dev ||
        inherited.st_ino != opened.st_ino || !setLock(fd, F_RDLCK, usersByte, false)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool adoptOwnDescriptor(SharedObject& object, int fd) {
    if (object.memory != nullptr &&
        mmap(object.memory, object.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != object.memory) {
        close(fd);
        return false;
    }
    close(object.fd);
    object.fd = fd;
    return true;
}

bool takeOwnDescriptor(SharedObject& object) {
    const int fd = openOwnDescriptor(object);
    return fd >= 0 && adoptOwnDescriptor(object, fd);
}

bool tryWriteLockByte(const SharedObject& object, long byte) { return setLock(object.fd, F_WRLCK, byte, false); }

void unlockByte(const SharedObject& object, long byte) { setLock(object.fd, F_UNLCK, byte, false); }

}  // namespace drux::os
