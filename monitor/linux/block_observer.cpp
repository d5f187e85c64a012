// Reading the car park from outside: no users lock, so an observer neither keeps a car park
// alive nor resets one. The block is reset in place, never truncated, so a mapping held across a
// reset stays valid.
//
// A look asks the name first, by its path, which needs no descriptor: the one descriptor that
// the observer keeps, of the object it found last, is reused as long as the name still leads to
// that object, and given up for the new one when it does not. Who is in the car park is asked of
// the block's own lock bytes (shared_object.h), so a look costs the same whatever other users
// lock, and the machine's list of every lock is never read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "block_layout.h"
#include "descriptor.h"
#include "drux_observer.h"
#include "mutex_name.h"
#include "platform.h"
#include "shared_object.h"

namespace drux {
namespace {

// The object the name led to at the last look, and what its lock bytes said then.
struct Watched {
    os::SharedObject object;  // fd -1: none; memory nullptr: too small to map yet
    dev_t device = 0;
    ino_t inode = 0;
    bool readOnly = false;
    mode_t mode = 0;  // as the name's status said when it was opened
    std::bitset<processSlotCount> liveSlots;
    int carProcesses = -1;
    std::uint64_t lifetime = 0;  // of the car park that the last look found
    long readerByte = -1;        // the journal reader's lock byte that this process holds on it
};
Watched watched;
bool journalWanted = false;  // readJournal()

// Whether any reader of the journal holds its byte now (shared_object.h).
bool anyJournalReader() {
    return os::anyByteLocked(watched.object, os::firstJournalReaderByte, os::endOfJournalReaderBytes - 1);
}

// The journal's rule for a reader that leaves (car_park_journal.h): its byte given up first.
void stopReadingJournal() {
    if (watched.readerByte < 0) return;
    os::unlockByte(watched.object, watched.readerByte);
    watched.readerByte = -1;
    if (watched.object.memory != nullptr) settleJournalWanted(*os::journalIn(watched.object.memory), anyJournalReader);
}

// The first reader's byte that nobody holds, then the journal's `wanted`.
void startReadingJournal() {
    for (long byte = os::firstJournalReaderByte; byte < os::endOfJournalReaderBytes; ++byte) {
        if (os::tryWriteLockByte(watched.object, byte)) {
            watched.readerByte = byte;
            announceJournalReader(*os::journalIn(watched.object.memory));
            return;
        }
        if (errno != EAGAIN && errno != EACCES) return;  // no lock to be had
    }
}

int journalReaders() {
    std::vector<os::LockedRange> held;
    if (!os::lockedRanges(watched.object, os::firstJournalReaderByte, os::endOfJournalReaderBytes - 1, held)) {
        return -1;
    }
    return static_cast<int>(held.size());
}

void forget() {
    stopReadingJournal();
    if (watched.object.memory != nullptr) munmap(watched.object.memory, watched.object.size);
    if (watched.object.fd >= 0) close(watched.object.fd);
    watched = {};
}

// Who may use it, as the board says it: its mode, and what it is when it is not a regular file.
std::string accessOf(const struct stat& info) {
    const std::string mode = "mode " + os::modeText(info.st_mode);
    return S_ISREG(info.st_mode) ? mode : os::kindOf(info.st_mode) + ", " + mode;
}

// A car process of this user puts back the owner's bits that a umask took from an object of its
// own (shared_object.cpp) when it joins the car park, whether or not others use it; so may the
// owner, at any time. (One of another build's layout is not joined, and keeps its mode.)
std::string repairRemedy(const std::string& path) {
    return "the next car process of this user puts it right, as chmod 600 " + path + " does";
}

observer::CarParkSight nameTakenSight(observer::CarParkSight sight, const struct stat& info) {
    // The sticky /dev/shm lets an object's owner (and root) remove it, and nobody else.
    const std::string who = info.st_uid == 0           ? "root"
                            : info.st_uid == geteuid() ? "this user or root"
                                                       : "its owner or root";
    sight.finding = observer::CarParkFinding::nameTaken;
    sight.owner = os::ownerName(info.st_uid);
    sight.access = accessOf(info);
    sight.remedy = who + " can remove it (" + os::removalOf(sight.object, info.st_mode) + ")";
    return sight;
}

observer::CarParkSight failedSight(observer::CarParkSight sight, int error) {
    sight.finding = observer::CarParkFinding::failed;
    sight.reason = std::strerror(error);
    return sight;
}

// A name taken by another user is looked at again and again while it stays taken; who its owner
// is, is asked once (the user database may need a descriptor and a file read of its own).
struct TakenName {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    observer::CarParkSight sight;
};
TakenName lastTaken;

observer::CarParkSight cachedNameTakenSight(const observer::CarParkSight& sight, const struct stat& info) {
    if (lastTaken.sight.finding != observer::CarParkFinding::nameTaken || lastTaken.device != info.st_dev ||
        lastTaken.inode != info.st_ino || lastTaken.owner != info.st_uid || lastTaken.mode != info.st_mode) {
        lastTaken = {info.st_dev, info.st_ino, info.st_uid, info.st_mode, nameTakenSight(sight, info)};
    }
    return lastTaken.sight;
}

// Opens the object that the name leads to now (byName, as lstat saw it) and keeps it in
// watched; otherwise says why not.
bool openWatched(const std::string& name, const struct stat& byName, observer::CarParkSight& sight) {
    bool readOnly = false;
    int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == EACCES) {
        // A mode that an earlier umask left (0400, say): what may be read is shown.
        readOnly = true;
        fd = shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    fd = os::moveAboveStandardStreams(fd);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return false;  // removed since it was asked for: no car park
        sight = failedSight(sight, error);
        if (error == EACCES) {
            sight.finding = observer::CarParkFinding::unreadable;
            sight.owner = os::ownerName(byName.st_uid);
            sight.access = accessOf(byName);
            sight.remedy = repairRemedy(sight.object);
        }
        return false;
    }
    // The name may have been given to another object between the question and the open: the
    // object opened is the one that counts.
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        sight = failedSight(sight, errno);
        close(fd);
        return false;
    }
    if (!os::privateToThisUser(opened)) {
        close(fd);
        sight = cachedNameTakenSight(sight, opened);
        return false;
    }
    watched.object.fd = fd;
    watched.device = opened.st_dev;
    watched.inode = opened.st_ino;
    watched.readOnly = readOnly;
    watched.mode = byName.st_mode;
    return true;
}

// Maps the watched object once it is large enough: one that a car process has only just
// created is still growing to its size.
bool mapWatched() {
    if (watched.object.memory != nullptr) return true;
    struct stat info {};
    if (fstat(watched.object.fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < os::blockObjectSize) {
        return false;
    }
    const int protection = watched.readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* memory = mmap(nullptr, os::blockObjectSize, protection, MAP_SHARED, watched.object.fd, 0);
    if (memory == MAP_FAILED) return false;
    watched.object.memory = memory;
    watched.object.size = os::blockObjectSize;
    return true;
}

// Who is there, from the car processes' bytes (shared_object.h): one lock each, the slots'
// among them.
bool countCarProcesses() {
    std::vector<os::LockedRange> held;
    if (!os::lockedRanges(watched.object, os::firstSlotByte, os::endOfPresenceBytes - 1, held)) return false;
    watched.liveSlots.reset();
    for (const os::LockedRange& range : held) {
        for (long byte = range.first; byte <= range.last && byte < os::firstSlotByte + processSlotCount; ++byte) {
            watched.liveSlots.set(static_cast<std::size_t>(byte - os::firstSlotByte));
        }
    }
    watched.carProcesses = static_cast<int>(held.size());
    return true;
}

// A car park in use whose header says another layout (block_header.h) is not read as ours. Read
// through the descriptor, before anything is mapped: such a block may be smaller than ours.
// While its gate is held the header may be that of a block being reset: no answer yet.
bool otherLayout(observer::CarParkSight& sight) {
    SharedBlock header{};
    if (pread(watched.object.fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        hasOurLayout(header, processSlotCount, historySeconds)) {
        return false;
    }
    if (os::byteLockedByAnyone(watched.object, os::gateByte)) return true;  // said nothing: no car park yet
    sight.finding = observer::CarParkFinding::otherLayout;
    sight.layout = atomicLoad(header.layoutVersion);
    sight.ourLayout = sharedLayoutVersion;
    return true;
}

// No car park runs. A car process that starts now would make the monitor mutex under its first
// name, and could not, should that name lead to an object that is not this user's own: said as
// it is said of the block's name. One look at the name, which needs no descriptor.
observer::CarParkSight noCarParkSight(const observer::CarParkSight& sight) {
    observer::CarParkSight mutex = sight;
    mutex.object = os::pathOf(os::mutexObjectName(firstMonitorMutexName()));
    struct stat byName {};
    if (lstat(mutex.object.c_str(), &byName) != 0 || os::privateToThisUser(byName)) return sight;
    return cachedNameTakenSight(mutex, byName);
}

}  // namespace

observer::CarParkSight observer::lookAtCarPark() {
    CarParkSight sight;
    const std::string name = os::blockObjectName();
    sight.object = os::pathOf(name);
    struct stat byName {};
    if (lstat(sight.object.c_str(), &byName) != 0) {
        const int error = errno;
        forget();
        return error == ENOENT ? noCarParkSight(sight) : failedSight(sight, error);
    }
    if (!os::privateToThisUser(byName)) {
        forget();
        return cachedNameTakenSight(sight, byName);
    }
    // A descriptor opened read-only while a umask's mode stood is opened again once the owner's
    // write bit is back: the car park is then shown, and may be stopped, as any other. Once per
    // change of mode: where something else refuses the write (a security module), it stays so.
    const bool writableAgain = watched.readOnly && byName.st_mode != watched.mode && (byName.st_mode & S_IWUSR) != 0;
    if (watched.object.fd < 0 || byName.st_dev != watched.device || byName.st_ino != watched.inode || writableAgain) {
        forget();
        if (!openWatched(name, byName, sight)) return sight;
    }
    watched.carProcesses = -1;
    watched.liveSlots.reset();
    if (!os::objectInUse(watched.object)) return noCarParkSight(sight);
    if (otherLayout(sight) || !mapWatched()) return sight;  // another layout's, or none yet
    if (!countCarProcesses()) return failedSight(sight, errno);
    sight.finding = CarParkFinding::carPark;
    const auto& shared = *static_cast<const SharedBlock*>(watched.object.memory);
    sight.layout = atomicLoad(shared.layoutVersion);
    watched.lifetime = lifetimeOf(shared);
    sight.block = static_cast<MonitorBlock*>(watched.object.memory);
    sight.activity = os::activityIn(watched.object.memory);
    sight.journal = os::journalIn(watched.object.memory);
    if (journalWanted && watched.readerByte < 0 && !watched.readOnly) {
        startReadingJournal();
    } else if (watched.readerByte >= 0) {
        // A leaver that died between its two looks may have left the cars writing nothing for us
        // (car_park_journal.h).
        keepJournalWanted(*os::journalIn(watched.object.memory));
    }
    sight.readingJournal = watched.readerByte >= 0;
    sight.journalReaders = journalReaders();
    if (watched.readOnly) {
        sight.readOnly = true;
        sight.access = accessOf(byName);
        sight.remedy = repairRemedy(sight.object);
    }
    return sight;
}

bool observer::slotHasLiveOwner(int slot) {
    return slot >= 0 && slot < processSlotCount && watched.liveSlots.test(static_cast<std::size_t>(slot));
}

int observer::liveCarProcesses() { return watched.carProcesses; }

// The block is the shared memory itself: one atomic store into it, as DRUX_Monitor_StopMonitor
// makes. Only into the car park that the last look found (it counted its processes): between
// that look and the store the car park may have ended, and a new one started in the same memory.
// Under the block's gate, under which alone a block is reset for a new car park, the car park is
// asked whether it still runs with the lifetime that the look read; the store is made only then.
observer::StopRequest observer::requestStop() {
    if (watched.carProcesses < 0 || watched.object.memory == nullptr || watched.readOnly) {
        return StopRequest::cannot;
    }
    if (!os::takeGate(watched.object)) return StopRequest::cannot;
    auto& shared = *static_cast<SharedBlock*>(watched.object.memory);
    const bool same = os::objectInUse(watched.object) && lifetimeOf(shared) == watched.lifetime;
    if (same) atomicStore(shared.fields.stopRequested, 1);
    os::releaseGate(watched.object);
    return same ? StopRequest::made : StopRequest::carParkEnded;
}

void observer::readJournal(bool wanted) {
    journalWanted = wanted;
    if (!wanted) stopReadingJournal();
}

JournalClocks observer::journalClocksNow() {
    return readJournalClocks(platform::journalTicks, platform::monotonicNanoseconds);
}

bool observer::carParkInUse() { return lookAtCarPark().finding == CarParkFinding::carPark; }

std::int32_t observer::historyClockSeconds() { return platform::monotonicSeconds(); }
}  // namespace drux
