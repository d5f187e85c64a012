// A POSIX shared-memory object of this user that lives exactly as long as some process uses it:
// the car park's block, and each named mutex, is one.
//
// THE LOCK BYTES
//
// Who uses an object is told by locks on single bytes of it, taken through a process's own
// descriptor of the object. The locks guard no data (they may lie past the object's end); they
// only say who is there, and the kernel drops them however their holder ends, kill -9 included.
//
//   byte 0   the gate. Taken in write mode, waiting, by a process that attaches, and held for
//            the three steps "are there users? if not, reset the contents; join", which must
//            be one step for every other process that attaches. Its holder then waits for
//            nothing else (every further lock below is taken without waiting, and never
//            conflicts, as each paragraph says), so the gate cannot deadlock: it is given up a
//            few system calls later. The caller of attachSharedObject() still holds it, for its
//            own next steps under it (taking a load number; see shared_block.cpp), and gives it
//            up with releaseGate(). The board takes it too, waiting, for the one look and the one
//            store of a stop it is asked for (takeGate()): a block is reset for a new car park
//            only under the gate, so the car park that the board looked at can neither end and
//            make room for another in between, nor be a new one. The board waits for nothing
//            while it holds it.
//   byte 1   the users. Every user holds a read lock on it for the whole of its life. "Nobody
//            holds a read lock" means "nobody uses the object": its contents were left by
//            processes that have all ended, and the next user resets them. To find out, an
//            attacher, holding the gate, asks for a write lock without waiting: it is granted
//            exactly when there are no users, and then the object is fresh. The write lock is
//            then turned into a read lock in place, which the kernel does atomically, so there
//            is no moment without our lock in which another process could take the object for
//            fresh. When the write lock is refused there are users; the read lock is then
//            granted at once, since read locks share and the only write lock ever taken on this
//            byte is such a probe, which only the gate's holder takes, and that is us. So a
//            user's read lock never has to wait, and the probe under the gate is safe: nobody
//            can join or leave-and-reset between the probe and our join. A process copied from a
//            user (fork) takes a read lock of its own without the gate (takeOwnDescriptor()): the
//            lock it inherited stands meanwhile, so no probe can be granted in between, and the
//            object stays in use throughout.
//   byte 2   the initialiser's token, on the block's object only (shared_block.cpp). Held in
//            write mode, taken without waiting, by the process that initialises the car park,
//            until its start key. The first load takes it while it still holds the gate on a
//            fresh block: a fresh block has no users, so no live process holds its token (the
//            only holders are users), and taking it cannot fail. A later load that finds the
//            initialisation unfinished asks for it without waiting: granted means that nobody
//            initialises, so the first load has ended (or has just finished: it looks again).
//   bytes 16 on   one byte per car process, on the block's object only (block_layout.h),
//            held in write mode for the process's whole life. The first processSlotCount of
//            them (bytes 16 to 79, for 64 slots) are the process slots of the board's record:
//            byte 16 + i is held by the owner of slot i. A car process asks for bytes without
//            waiting and keeps the first it gets; two that ask for the same byte at once cannot
//            both get it, so no gate is needed, and a byte whose holder ended (kill -9 included)
//            is free again. Which bytes it asks for, a few whatever the crowd, the block's
//            memory suggests (claimProcessSlot() in shared_block.cpp): each slot's pid, which
//            reads 0 while nobody has owned the slot in this lifetime or once its owner gave it
//            up in order, and the header's slotClaims (byte 60 of the block), which each load
//            that found no such slot raises by one with an atomic add and takes for the slot to
//            try in turn and the byte past the slots to try. Any process may write either at
//            any time, and every value is harmless: a hint that names a held byte costs one
//            refused request; a slot wrongly taken for held (the pid of a killed owner) is found
//            free again when its turn comes. A kill between any two of these steps leaves a byte
//            held or not, and nothing else that anybody relies on.
//            A process that finds no slot goes on to the bytes after them, which carry no slot:
//            it runs without one, but its byte still says that it is there. So the locks on
//            these bytes are the car processes, one each, and the board counts them by asking
//            this object alone (lockedRanges()), whatever else is locked on the machine. It only
//            asks.
//   bytes 16 + 2^22 on   one byte per reader of the journal (car_park_journal.h), on the
//            block's object only, held in write mode for as long as it reads: a reader asks
//            for one byte after the other from the first, without waiting (readers are few),
//            and takes the first it gets; the board counts them as it counts the car processes.
//            Cars never look at these bytes: a reader that has taken one stores 1 into the
//            journal's `wanted`, which the cars read, and a reader that gives its byte up (or a
//            block's reset) asks whether any of them is still held before it stores 0. A reader
//            killed holding one loses it with its descriptor; `wanted` stays 1 until the next
//            reader leaves, which costs the cars the entries they write meanwhile, and nothing
//            else. The query asks, the lock waits for nothing: no deadlock.
//
// WHY OPEN-FILE-DESCRIPTION LOCKS
//
// These are Linux open-file-description locks (F_OFD_SETLK), not classic POSIX record locks
// (F_SETLK). A classic lock belongs to the process, and closing any descriptor of the file
// drops every lock that the process holds on it. The board's probe (observeSharedObject() and
// objectInUse()) opens and closes a second descriptor of the block; in a process that had also
// attached (a test driver, a program that watches its own car park), that close would drop its
// users lock, the next process to attach would find the block fresh and reset the car park
// under its live users. An open-file-description lock belongs to the descriptor that took it
// and goes only when that descriptor is closed. (flock(2) locks belong to the descriptor too,
// but cover a whole file: no gate, users and token side by side.) Hence Linux only.
//
// OBSERVERS AND LIFETIME
//
// An observer (the board, a test) opens a descriptor of its own and takes no lock at all: the
// F_OFD_GETLK query takes nothing. It never counts as a user, never keeps an object alive, and
// never resets one. An object is never unlinked: an unlink races with a process that has just
// opened it, which would then use an object nobody else can find, and the car park would be
// split in two. The next first user resets it in place, a few bytes.
//
// WHOSE OBJECTS
//
// Every object is this user's own, mode 0600, whatever the umask (shared_object.cpp says how an
// object that a umask left without its owner's bits is put right). An object under our names
// that another user owns, or that others may read or write, is refused with a line that names its
// owner and mode: it could let them read or steer the car park.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol_steps.h"

namespace drux::os {

// The lock bytes of the map above: the only place their numbers are written.
// scripts/lib/car_park.sh reads usersByte here to find who uses the car park before anything is
// built: each of these (and the parts of the names below) stays a constant of one line.
inline constexpr long gateByte = 0;
inline constexpr long usersByte = 1;
inline constexpr long initialiserTokenByte = 2;  // the block's object only
// Byte firstSlotByte + i: held in write mode by the owner of process slot i for its whole life.
inline constexpr long firstSlotByte = 16;
// Every car process holds one byte from firstSlotByte on, its slot's or one past the slots,
// below this one: a machine runs at most 2^22 processes (Linux's ceiling of pid_max), so the
// bytes never run out.
inline constexpr long endOfPresenceBytes = firstSlotByte + (1L << 22);
// Byte firstJournalReaderByte + i: held in write mode by a reader of the journal while it reads.
inline constexpr long firstJournalReaderByte = endOfPresenceBytes;
inline constexpr long endOfJournalReaderBytes = firstJournalReaderByte + 4096;  // readers at once

// The names of the objects of every build that says its layout in them (block_header.h): layout
// 2 and on. The builds before layouts had versions named their objects without this part and
// never looked at a version, so they must never meet these objects: a car park of theirs and
// one of ours run side by side. A later layout keeps these names, and its version, in the
// header, keeps it apart from this one (a load of another layout is refused).
inline constexpr std::string_view versionedNames = "2";
// The other parts of an object's name and path, "/dev/shm/drux_monitor.<uid>.2.<what>", and the
// block's <what> (read by scripts/lib/car_park.sh too).
inline constexpr std::string_view sharedMemoryFolder = "/dev/shm";
inline constexpr std::string_view objectNamePrefix = "drux_monitor";
inline constexpr std::string_view blockObjectKind = "block";

// The object's name in this user's namespace, "/drux_monitor.<uid>.2.<what>"; no other user can
// open or plant one that we would use.
std::string objectName(const std::string& what);
// The same name in another user's namespace (for tests that clean up after that user).
std::string objectNameOf(unsigned owner, const std::string& what);
inline std::string blockObjectName() { return objectName(std::string(blockObjectKind)); }
// The object that holds the named mutex of that name (named_mutex.cpp).
inline std::string mutexObjectName(const std::string& mutexName) { return objectName("mutex." + mutexName); }
// Where shm_open keeps the object of that name: the path that the system's tools know it by.
std::string pathOf(const std::string& name);
// An object's owner, mode and kind, as the refusals and the board write them: "nobody (65534)",
// "0600", "a regular file" (or "a symbolic link", "a folder", "a FIFO", "a socket", "a device");
// and the command that removes it ("rm PATH", for a folder "rm -r PATH").
std::string ownerName(uid_t owner);
std::string modeText(mode_t mode);
std::string kindOf(mode_t mode);
std::string removalOf(const std::string& path, mode_t mode);

struct SharedObject {
    int fd = -1;
    void* memory = nullptr;
    std::size_t size = 0;
    bool fresh = false;  // nobody was using it: its contents are left over and must be reset
};

enum class Opening {
    createIfMissing,  // a load that may be the first (the block; the monitor mutex it creates)
    existingOnly,     // a load that joins what another made (the monitor mutex of a later load)
};

// Asked about an object that live processes use, before this process changes anything of it
// (not even its size, and its mode only as the path had to, to open it: put back on refusal):
// whether to join it. Reads it through the descriptor and
// tells what is wrong, as a line for standard error, or nothing when it may be joined. The line
// is written once the object's gate is given up.
using AcceptInUse = std::function<std::string(int fd)>;

// Opens (creating it, mode 0600 whatever the umask, if there is none and opening allows) and
// maps the object, refuses one that is not this user's own, reserves its pages, and counts this
// process as a user. Returns holding the gate: the caller resets a fresh object and then calls
// releaseGate(). On failure gives everything up, then writes the reason to standard error, and
// returns false.
// The named steps of an attach (protocol_steps.h): its gate, and its probe and join.
struct AttachSteps {
    steps::Step gate;
    steps::Step join;
};
bool attachSharedObject(const std::string& name, std::size_t size, Opening opening, const AcceptInUse& acceptInUse,
                        const AttachSteps& steps, SharedObject& object);
void releaseGate(const SharedObject& object);
// Takes the gate, waiting (an observer, for one step that no reset may come between); false when
// the kernel refuses the lock.
bool takeGate(const SharedObject& object);

// Maps an existing object without counting as a user; false when there is none to read.
bool observeSharedObject(const std::string& name, std::size_t size, SharedObject& object);
// Whether any process counts as a user of the object right now.
bool objectInUse(const SharedObject& object);
// Whether any process holds a lock on that byte (or on any of the bytes first to last) of the
// object right now; asks, takes nothing.
bool byteLockedByAnyone(const SharedObject& object, long byte);
bool anyByteLocked(const SharedObject& object, long first, long last);
// Every lock held on the bytes first to last of the object right now, one range each, in no
// order; asks, takes nothing. The kernel tells one conflicting lock per question, so the range
// is split around each lock it tells and both sides are asked again: 2n + 1 questions for n
// locks, each answered from this object's own locks alone. Locks that overlap each other count
// as one. False when the kernel will not answer.
struct LockedRange {
    long first;
    long last;
};
bool lockedRanges(const SharedObject& object, long first, long last, std::vector<LockedRange>& found);

// Whether an object of that status may be used as one of ours: a regular file of this user
// that nobody else may read or write. Another user could have planted an object under our
// name before we ever ran; using it would let them read or steer our car park.
bool privateToThisUser(const struct stat& info);

// Unmaps and closes the object, which ends this process's use of it: every lock it took on it
// goes with the descriptor.
void closeSharedObject(SharedObject& object);

// For a process copied from a user of the object (fork without exec). The copy shares its parent's
// descriptor, and with it every lock taken through it (an open file description's locks are the
// description's, not a process's): kept so, the copy would keep the parent counted after the
// parent ended, however it ended, and be counted nowhere itself. Opens the object anew, for a
// descriptor of this process's own, joins its users there, maps it again through that
// descriptor at the same address, and closes the inherited descriptor, which leaves the inherited
// locks to the parent alone. False, with nothing changed, when the object cannot be opened anew
// (no /proc).
bool takeOwnDescriptor(SharedObject& object);
// Its two halves: the object opened anew, with the users lock taken there (the new descriptor,
// or -1); then mapped again through it and the inherited descriptor closed.
int openOwnDescriptor(const SharedObject& object);
bool adoptOwnDescriptor(SharedObject& object, int fd);

// Further one-byte locks in write mode, taken without waiting, for tokens that must die with
// their holder: true when granted.
bool tryWriteLockByte(const SharedObject& object, long byte);
void unlockByte(const SharedObject& object, long byte);

}  // namespace drux::os
