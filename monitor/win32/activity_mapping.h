// The car park's activity record on Windows (car_park_activity.h), byte by byte, where it lives, and how
// a car process's presence in it is told live.
//
// WHY A MAPPING OF ITS OWN
//
// The block lives in the DLL's shared section, which lives exactly as long as some process has
// the DLL loaded. A board that mapped the section (as an image, it could) would keep it alive,
// and with it a car park whose every car process has ended. So the record that a board reads
// lives apart, in a file mapping backed by the paging file, which a board opens without loading
// the DLL. Every car process opens it at its load and keeps it for as long as it has the DLL
// loaded; a board's handle keeps the record alone, never the section. Once the last car
// process has ended, the section is gone and the next load starts a new car park, whatever the
// record still holds (WHOSE LIFETIME, below).
//
// ITS NAME: THE DLL FILE'S IDENTITY
//
// Windows shares a section between the processes that load one DLL file, however its path is
// spelled (another case, a short name, a hard link, a mapped drive). So the record is named after
// what all of these have in common: the file's volume serial number and file index, from
// GetFileInformationByHandle ("Local\DRUX_Monitor_Activity_<serial>_<index>"). Wine gives the
// Unix device and inode there, which hold as long as the file does. The name is in the logon
// session's own namespace: a car park is one session's (shared_block.cpp refuses a load of
// another session or user), and so is its record. A board names the record of the
// drux_monitor.dll beside itself the same way. Copies of the DLL in two folders are two files:
// two car parks, two records.
//
// WHOSE LIFETIME
//
// A board may keep a record past its car park. The header says whose lifetime it is: the
// section's identity (SharedBlock::lifetime, never 0). A load that finds the record of another
// lifetime (or a new one, all zeros) resets it under the load gate, before any other load can
// look at it; only the first load of a lifetime finds it so, as it stores its own identity
// there. Every process of the old lifetime has ended by then (a section outlives every one of
// them), so a board that looks meanwhile finds no live entry and shows no car park, until the
// new lifetime's first entry: that is stored after the reset and released, so a board that
// acquires it reads the record as reset. The reset stores 0 as the layout version first and the
// version last: a board that reads 0 there reads a record being reset.
//
// WHO IS THERE: A PRESENCE ENTRY PER CAR PROCESS
//
// A car process takes an entry at its load and gives it back (pid 0) when it unloads the DLL. It
// takes it under the load gate, so two loads never take the same one: an entry is free when its
// pid is 0 or its owner is not live, and only a load under the gate looks for one. An entry says
// who took it: the process id, which Windows gives to another process soon after one ends, and
// the process's creation time, which no later process of that id has. An entry is live while a
// process of that id runs and was created at that time, asked of the process itself
// (ownerHandle()), never of the entry alone: a process that was killed leaves its entry as it
// was, and the next load takes it as free and a board passes it over, at its next look.
//
// The first processSlotCount entries carry the record's process slots: the owner of entry i is
// the owner of slot i. A process that finds every one of them taken takes an entry beyond,
// without a slot, which still counts it. Entries beyond that, too, run out only past
// presenceEntries car processes at once; a load that finds none runs uncounted, and says so in
// the header, so that a board no longer claims to know how many there are.
//
// WHERE THE BLOCK IS
//
// An entry also says where its owner has the block: the section's address in that process,
// which need not be the same in every one. A board reads the nine fields out of a live owner
// (ReadProcessMemory) and requests a stop into it (WriteProcessMemory): exact, since that is
// the section itself, and no work at all for the cars.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "car_park_activity.h"

namespace drux::win32 {

inline constexpr int presenceEntries = 1024;  // car processes at once that a board can count

struct RecordHeader {
    std::int32_t layoutVersion;  // byte 0: sharedLayoutVersion; 0 while the record is reset
    std::int32_t recordSlots;    // byte 4: processSlotCount
    std::int32_t recordSeconds;  // byte 8: historySeconds
    std::int32_t presenceSlots;  // byte 12: presenceEntries
    std::uint64_t lifetime;      // byte 16: the section's identity whose record this is
    std::int32_t uncounted;      // byte 24: loads of this lifetime that found no free entry
    std::int32_t reserved[9];    // bytes 28 to 63
};
static_assert(sizeof(RecordHeader) == 64 && offsetof(RecordHeader, lifetime) == 16);

// One car process: written by the load that takes it (under the load gate), and by its owner
// when it gives it back; read by every load under the gate and by boards without any lock.
struct Presence {
    std::int32_t pid;  // 0: free. Stored last, released: the rest is in place before it
    std::int32_t reserved;
    std::uint64_t started;  // the owner's creation time, as GetProcessTimes gives it
    std::uint64_t block;    // the owner's address of its block (the section's start)
    std::uint64_t reserved2;
};
static_assert(sizeof(Presence) == 32);

struct ActivityMapping {
    RecordHeader header;
    Presence presence[presenceEntries];
    CarParkActivity activity;  // each slot on a cache line of its own
};
static_assert(offsetof(ActivityMapping, activity) % alignof(CarParkActivity) == 0);

// What names a DLL file, however its path is spelled.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file's identity; false when it cannot be opened (GetLastError says why).
bool fileIdentity(const std::wstring& path, FileIdentity& identity);
// The module's file: the DLL's own, or (nullptr) the program's.
std::wstring moduleFileName(HMODULE module);
// The record's name for the DLL file of that identity.
std::wstring recordName(const FileIdentity& identity);

// A process's creation time, as an entry holds it; 0 when it cannot be had.
std::uint64_t startTimeOf(HANDLE process);

// A handle to the owner of the entry, with SYNCHRONIZE, limited query and the access asked for,
// if it is live: that process id runs and was created at the entry's time. nullptr otherwise
// (free, ended, its id given to another process, or not to be opened, which no car process of
// this user and session ever is). The caller closes it.
HANDLE ownerHandle(const Presence& entry, DWORD access = 0);
bool ownerLive(const Presence& entry);

inline std::uint64_t load64(const std::uint64_t& field) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(field)).load(std::memory_order_relaxed);
}
inline void store64(std::uint64_t& field, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(field).store(value, std::memory_order_relaxed);
}

}  // namespace drux::win32
