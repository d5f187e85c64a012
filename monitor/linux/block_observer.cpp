// Reading the car park from outside: no users lock, so an observer neither keeps a car park
// alive nor resets one. The block is reset in place, never truncated, so a mapping held across a
// reset stays valid.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../core/platform.h"
#include "block_layout.h"
#include "observer.h"
#include "shared_object.h"

namespace drux {
namespace {

os::SharedObject observed;  // mapped once, kept

bool observe() {
    return observed.memory != nullptr || os::observeSharedObject(os::blockObjectName(), os::blockObjectSize, observed);
}

}  // namespace

MonitorBlock* platform::observeSharedBlock() {
    return observe() ? static_cast<MonitorBlock*>(observed.memory) : nullptr;
}

bool os::carParkInUse() {
    SharedObject probe;
    if (!observeSharedObject(blockObjectName(), blockObjectSize, probe)) return false;
    const bool inUse = objectInUse(probe);
    closeSharedObject(probe);
    return inUse;
}

bool os::observeCarPark(CarParkView& view) {
    if (!carParkInUse() || !observe()) return false;
    view.block = static_cast<MonitorBlock*>(observed.memory);
    view.activity = activityIn(observed.memory);
    return true;
}

bool os::slotInUse(int slot) { return observed.fd >= 0 && byteLockedByAnyone(observed, firstSlotByte + slot); }

// Each user holds a read lock on the users byte (shared_object.h); /proc/locks lists every lock
// of the machine as "N: OFDLCK ADVISORY READ -1 MAJOR:MINOR:INODE START END", devices in hex.
int os::carParkUsers() {
    struct stat info {};
    if (observed.fd < 0 || fstat(observed.fd, &info) != 0) return -1;
    char object[64];
    std::snprintf(object, sizeof object, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    if (!locks) return -1;
    int users = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, file, start, end;
        words >> number >> kind >> advisory >> mode >> pid >> file >> start >> end;
        // "->" marks a lock that is waited for, not held.
        if (kind == "OFDLCK" && mode == "READ" && file == object && start == "1" && end == "1") ++users;
    }
    return users;
}

}  // namespace drux
