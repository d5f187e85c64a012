// The car park's own objects on Windows, beside the DLL's shared section (whose bytes, and the
// activity record's, block_layout.h maps out): the load gate and the initialiser's token, whose
// car park it is, and the activity record's mapping, with how a car process's presence in it is
// told live. shared_block.cpp uses them to attach a process to the car park; the board's
// observer (block_observer.cpp) to read the record.
//
// THE LOAD GATE AND THE INITIALISER'S TOKEN
//
// Two kernel mutexes belong to the car park beside the monitor mutex: the load gate, which
// makes "take a load number, claim the initialisation" one step, and the initialiser's token,
// which is abandoned when the initialising process ends. They must be shared by exactly the
// processes that share the section: a copy of the DLL in another folder has a section, and so
// a car park, of its own, and meeting its gate or its token would let one car park's start
// release the other's waiters. So their names carry an identity that the first loader of the
// section draws and stores in it (carParkObjectName()), not anything spelled from a path.
//
// WHOSE CAR PARK
//
// Named objects live in the session's own namespace (Local\) unless their name says Global\, while
// a section is shared by every process that loads the file, whatever its session or user. The
// monitor mutex has the name that the system prints, in the session's own namespace, where a
// peer of the session finds it; so processes of two sessions (or two users) would meet in the
// block but not in its mutex. The first load therefore records its session and user beside the
// block, under the gate, and a load of another session or user does not join: it says whose car
// park it is, and ends, changing nothing. The gate and the token are the car park's own helpers,
// named in the global namespace, so that such a load meets them and is told; a process that may
// not even open them (another user's, a service's) is refused in the same words.
//
// THE ACTIVITY RECORD: WHY A MAPPING OF ITS OWN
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
// session's own namespace: a car park is one session's (WHOSE CAR PARK, above), and so is its
// record. A board names the record of the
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
// READERS OF THE JOURNAL: A MUTEX EACH
//
// The journal (car_park_journal.h) lives in the record, after the activity. Its cars write into it
// only while a reader is there, which a reader says by a kernel object that dies with it: a mutex
// named after the record, "<record's name>_Reader<i>" for i from 0 to journalReaderMutexes - 1, of
// which a reader makes the first that no other reader has (CreateMutex that finds none already
// there: the kernel makes one of a name only once) and keeps its handle while it reads. Nobody
// ever waits for these mutexes: they are there or not, and a name is free again once the last
// handle to its mutex is closed, however its holder ended. Whether any reader is there is asked by
// opening each name in turn (OpenMutex finds only a mutex that a handle keeps); the board counts
// them so. A reader that has made one stores 1 into the journal's `wanted`; one that closes its
// handle (and the first load of a car park, which resets the record) asks whether a reader is
// still there before it stores 0. A reader killed leaves `wanted` at 1 until the next reader
// leaves, which costs the cars their entries and nothing else.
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
#include <string_view>

#include "block_header.h"
#include "block_layout.h"

namespace drux::os {

// --- The load gate and the initialiser's token ------------------------------------------------

// "Global\DRUX_Monitor_<what>_<identity>": the car park's own object of that kind, for the
// section of that identity.
void carParkObjectName(const char* what, std::uint64_t identity, char (&name)[96]);

// Takes a kernel mutex if nobody holds it (or its holder ended holding it): whether it is ours now.
bool takeWithoutWaiting(HANDLE mutex);

// --- Whose car park ------------------------------------------------------------------------------

// This process's session and user (its SID as text), as the section records its first load's.
CarParkOwner thisProcessOwner();

// --- The activity record's mapping --------------------------------------------------------------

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
// A name of the system's (a file's, an object's: UTF-16) as the UTF-8 that the car park's texts
// for the board and its messages are.
std::string utf8Of(std::wstring_view text);
// The record's name for the DLL file of that identity.
std::wstring recordName(const FileIdentity& identity);
// Opens the record of that name (made when there is none), mapped whole for reading and writing;
// nullptr when it cannot be had (GetLastError says why), with mapping then closed.
ActivityMapping* openRecordMapping(const std::wstring& name, HANDLE& mapping);

// The journal's readers (READERS OF THE JOURNAL, above), by the record's name: whether any is
// there now, how many, and the mutex that makes this process one (nullptr: every name taken, or
// no mutex to be had). Closing that handle ends this process's reading.
bool anyJournalReader(const std::wstring& recordName);
int journalReaderCount(const std::wstring& recordName);
HANDLE becomeJournalReader(const std::wstring& recordName);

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

}  // namespace drux::os
