// A POSIX shared-memory object that lives exactly as long as some process uses it.
//
// Byte 1 of the object carries one read lock per user (Linux open-file-description locks on
// the user's own descriptor). The kernel drops such a lock when the process ends, kill -9
// included, so "nobody holds a read lock on byte 1" means "nobody uses the object": the next
// user resets it in place. Byte 0 is a gate that makes "look for users, reset, join" one step.
// The object is never unlinked: an unlink races with a process that has just opened it and
// would split the car park in two.
#pragma once

#include <cstddef>
#include <string>

namespace drux::posix {

// The object's name in this user's namespace; no other user can open or plant it.
std::string objectName(const std::string& what);
inline std::string blockObjectName() { return objectName("block"); }

struct SharedObject {
    int fd = -1;
    void* memory = nullptr;
    std::size_t size = 0;
    bool fresh = false;  // nobody was using it: its contents are left over and must be reset
};

// Opens (creating it, mode 0600, if there is none) and maps the object, refuses one that is
// not this user's own, and counts this process as a user. Returns holding the gate: the
// caller resets a fresh object and then calls releaseGate(). On failure writes the reason to
// standard error and returns false.
bool attachSharedObject(const std::string& name, std::size_t size, SharedObject& object);
void releaseGate(const SharedObject& object);

// Maps an existing object without counting as a user; false when there is none to read.
bool observeSharedObject(const std::string& name, std::size_t size, SharedObject& object);
// Whether any process counts as a user of the object right now.
bool objectInUse(const SharedObject& object);

// Unmaps and closes the object, which ends this process's use of it.
void closeSharedObject(SharedObject& object);

// Further one-byte locks on the object, for tokens that must die with their holder.
bool tryWriteLockByte(const SharedObject& object, long byte);
void unlockByte(const SharedObject& object, long byte);

}  // namespace drux::posix
