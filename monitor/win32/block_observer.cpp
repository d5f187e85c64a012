// Reading the car park from outside on Windows, without loading the DLL: a program that loaded
// it, even only mapped it, would keep its section, and so the car park, alive.
//
// A look names the record of the drux_monitor.dll beside this program, by the file's identity
// (shared_object.h), and maps it read-only; the mapping is kept from one look to the next, as
// long as the DLL file stays the same, and keeps nothing but the record alive. Its handle is kept
// with the view, the one handle kept from look to look: a view alone would keep the record but
// not its name, which goes with the last handle, and the next car park's first load would then
// make a record of its own under the name, which this board would never see. Who is there is
// asked of the processes themselves: each presence entry's owner, opened by its id and checked
// against its creation time, one open and close each, so a look costs the same whatever other
// processes run. The nine fields are read out of the first live owner's section
// (ReadProcessMemory), and a stop is written into it.
#include <windows.h>

#include <bitset>
#include <cstring>
#include <string>
#include <vector>

#include "drux_console.h"
#include "drux_observer.h"
#include "mutex_name.h"
#include "platform.h"
#include "shared_object.h"

namespace drux {
namespace {

constexpr const wchar_t* monitorLibrary = L"drux_monitor.dll";

// The record the name led to at the last look, and what its entries said then.
struct Watched {
    os::FileIdentity identity;
    std::wstring name;  // the record's
    HANDLE mapping = nullptr;
    os::ActivityMapping* record = nullptr;  // nullptr: none mapped
    bool writable = false;                  // mapped for writing too: this process may read the journal
    HANDLE readerMutex = nullptr;           // while this process reads the journal (shared_object.h)
    std::size_t size = 0;
    std::bitset<processSlotCount> liveSlots;
    int carProcesses = -1;
    std::vector<os::Presence> owners;  // the live ones, in the record's order, as the look found them
    SharedBlock block{};               // the nine fields and their header, as the first owner holds them
    bool carPark = false;              // the look found a car park to show
};
Watched watched;
bool journalWanted = false;  // readJournal()

// The journal's rule for a reader that leaves (car_park_journal.h): its mutex closed first.
void stopReadingJournal() {
    if (watched.readerMutex == nullptr) return;
    CloseHandle(watched.readerMutex);
    watched.readerMutex = nullptr;
    if (watched.record == nullptr) return;  // never: a reader's mutex is had only with a record
    settleJournalWanted(watched.record->journal, [] { return os::anyJournalReader(watched.name); });
}

void startReadingJournal() {
    watched.readerMutex = os::becomeJournalReader(watched.name);
    if (watched.readerMutex != nullptr) announceJournalReader(watched.record->journal);
}

void forget() {
    stopReadingJournal();
    if (watched.record != nullptr) UnmapViewOfFile(watched.record);
    if (watched.mapping != nullptr) CloseHandle(watched.mapping);
    watched = {};
}

// The DLL that this program's car park is the car park of: the one in its own folder.
std::wstring libraryBesideThisProgram() {
    std::wstring path = os::moduleFileName(nullptr);
    const std::size_t slash = path.find_last_of(L"\\/");
    path.erase(slash == std::wstring::npos ? 0 : slash + 1);
    return path + monitorLibrary;
}

observer::CarParkSight failedSight(observer::CarParkSight sight, DWORD error) {
    sight.finding = observer::CarParkFinding::failed;
    sight.reason = systemErrorText(error);
    return sight;
}

// Maps the record of that name whole, for reading and, where this process may, for writing the
// journal's one word that readers write (car_park_journal.h); false when there is none (or it
// cannot be had: sight says why).
bool mapRecord(const std::wstring& name, observer::CarParkSight& sight) {
    DWORD access = FILE_MAP_READ | FILE_MAP_WRITE;
    HANDLE mapping = OpenFileMappingW(access, FALSE, name.c_str());
    if (mapping == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        access = FILE_MAP_READ;
        mapping = OpenFileMappingW(access, FALSE, name.c_str());
    }
    if (mapping == nullptr) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) sight = failedSight(sight, error);  // another kind of object, say
        return false;
    }
    void* view = MapViewOfFile(mapping, access, 0, 0, 0);
    if (view == nullptr) {
        sight = failedSight(sight, GetLastError());
        CloseHandle(mapping);
        return false;
    }
    watched.mapping = mapping;
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(view, &region, sizeof region);
    watched.record = static_cast<os::ActivityMapping*>(view);
    watched.size = region.RegionSize;
    watched.writable = access != FILE_MAP_READ;
    watched.name = name;
    return true;
}

// The record's header says whose layout it has. A record being reset (version 0) is no car park
// yet; one of another build is not read as ours. A record of another build that a board of
// that build keeps past its car park still says so: this board cannot tell whether its owners
// live, as it cannot read its entries.
bool ourLayout(observer::CarParkSight& sight) {
    const os::RecordHeader& header = watched.record->header;
    const std::int32_t version = recordLoadPublished(header.layoutVersion);
    if (version == 0) return false;
    if (watched.size >= sizeof(os::ActivityMapping) && version == sharedLayoutVersion &&
        recordLoad(header.recordSlots) == processSlotCount && recordLoad(header.recordSeconds) == historySeconds &&
        recordLoad(header.presenceSlots) == os::presenceEntries) {
        return true;
    }
    sight.finding = observer::CarParkFinding::otherLayout;
    sight.layout = version;
    sight.ourLayout = sharedLayoutVersion;
    return false;
}

// Every entry whose owner is live, asked of each owner (shared_object.h).
void findOwners() {
    const os::ActivityMapping& record = *watched.record;
    for (int i = 0; i < os::presenceEntries; ++i) {
        const os::Presence& entry = record.presence[i];
        if (recordLoad(entry.pid) == 0) continue;
        os::Presence seen{};
        seen.pid = recordLoadPublished(entry.pid);
        seen.started = os::load64(entry.started);
        seen.block = os::load64(entry.block);
        if (!os::ownerLive(seen)) continue;
        watched.owners.push_back(seen);
        // A slot shows its owner only once the owner has filled it in with its own id.
        if (i < processSlotCount && recordLoadPublished(record.activity.slots[i].pid) == seen.pid) {
            watched.liveSlots.set(static_cast<std::size_t>(i));
        }
    }
    watched.carProcesses = recordLoad(record.header.uncounted) > 0 ? -1 : static_cast<int>(watched.owners.size());
}

// An address in a live owner's memory, that many bytes into its block: a number for
// ReadProcessMemory and WriteProcessMemory, never one to use in this process.
void* inOwnersBlock(const os::Presence& owner, std::size_t offset) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is another process's
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(owner.block + offset));
}

// The block and its header out of a live owner, of this record's lifetime. A copy taken in one
// piece may have a field torn where the owner stored it meanwhile, so it is taken again until
// two copies agree.
bool readBlock(const os::Presence& owner, SharedBlock& block) {
    HANDLE process = os::ownerHandle(owner, PROCESS_VM_READ);
    if (process == nullptr) return false;
    const void* address = inOwnersBlock(owner, 0);
    bool agreed = false;
    SharedBlock earlier{};
    SIZE_T read = 0;
    if (ReadProcessMemory(process, address, &earlier, sizeof earlier, &read) && read == sizeof earlier) {
        for (int tries = 0; tries < 8 && !agreed; ++tries) {
            if (!ReadProcessMemory(process, address, &block, sizeof block, &read) || read != sizeof block) break;
            agreed = std::memcmp(&block, &earlier, sizeof block) == 0;
            earlier = block;
        }
    }
    CloseHandle(process);
    return agreed && block.lifetime == os::load64(watched.record->header.lifetime);
}

// No car park runs. A car process that starts now would make the monitor mutex under its first
// name, in this session's namespace, and could not, should another kind of object (an event, a
// mapping) of a program of the session have that name: said as Linux says it of its names.
observer::CarParkSight noCarParkSight(const observer::CarParkSight& sight) {
    const std::string name = firstMonitorMutexName();
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex != nullptr) {
        CloseHandle(mutex);  // a mutex, which a car process would use (a peer's, or one kept open)
        return sight;
    }
    if (GetLastError() != ERROR_INVALID_HANDLE) return sight;  // no object of that name
    observer::CarParkSight taken = sight;
    taken.finding = observer::CarParkFinding::nameTaken;
    taken.object = name;
    taken.owner = "a program of this session";
    taken.access = "another kind of object than a mutex";
    taken.remedy = "the program that made it must close it, or end";
    return taken;
}

}  // namespace

observer::CarParkSight observer::lookAtCarPark() {
    CarParkSight sight;
    const std::wstring library = libraryBesideThisProgram();
    os::FileIdentity identity;
    if (!os::fileIdentity(library, identity)) {
        const DWORD error = GetLastError();
        forget();
        sight.object = os::utf8Of(library);
        return failedSight(sight, error);
    }
    const std::wstring name = os::recordName(identity);
    sight.object = os::utf8Of(name);
    // The file may be another by now (a new build in its place): its record is another too.
    if (watched.record == nullptr || !(identity == watched.identity)) {
        forget();
        if (!mapRecord(name, sight)) return sight.finding == CarParkFinding::none ? noCarParkSight(sight) : sight;
        watched.identity = identity;
    }
    watched.liveSlots.reset();
    watched.owners.clear();
    watched.carProcesses = -1;
    watched.carPark = false;
    if (!ourLayout(sight)) return sight;
    findOwners();
    // No live owner, or none that is still there to be read: every car process has ended, and
    // the car park with them, whatever the record still holds.
    for (const os::Presence& owner : watched.owners) {
        if (!readBlock(owner, watched.block)) continue;
        if (!hasOurLayout(watched.block, processSlotCount, historySeconds)) {
            sight.finding = CarParkFinding::otherLayout;
            sight.layout = atomicLoad(watched.block.layoutVersion);
            sight.ourLayout = sharedLayoutVersion;
            return sight;
        }
        watched.carPark = true;
        sight.finding = CarParkFinding::carPark;
        sight.layout = atomicLoad(watched.block.layoutVersion);
        sight.block = &watched.block.fields;
        sight.activity = &watched.record->activity;
        sight.journal = &watched.record->journal;
        if (journalWanted && watched.readerMutex == nullptr && watched.writable) {
            startReadingJournal();
        } else if (watched.readerMutex != nullptr) {
            // A leaver that died between its two looks may have left the cars writing nothing for
            // us (car_park_journal.h).
            keepJournalWanted(watched.record->journal);
        }
        sight.readingJournal = watched.readerMutex != nullptr;
        sight.journalReaders = os::journalReaderCount(watched.name);
        return sight;
    }
    watched.carProcesses = -1;
    return noCarParkSight(sight);
}

bool observer::slotHasLiveOwner(int slot) {
    return slot >= 0 && slot < processSlotCount && watched.liveSlots.test(static_cast<std::size_t>(slot));
}

int observer::liveCarProcesses() { return watched.carProcesses; }

// Into the section of a live owner that the last look found: the same single store of 1 that
// DRUX_Monitor_StopMonitor makes, an aligned 32-bit write, which every process sharing the
// section sees. Only into the car park of that look: the section's lifetime is read in the owner
// first, and a section of another (the owner unloaded the DLL and loaded it again, alone) is left
// alone. A section lives as long as a process has it mapped, so a live owner that keeps the DLL
// loaded keeps its car park; an owner that unloads and loads the DLL again between the read and
// the write (a program of its own that loads it at run time) is the one case that the read
// cannot rule out. Another owner is tried when the first has ended since.
observer::StopRequest observer::requestStop() {
    if (!watched.carPark) return StopRequest::cannot;
    const std::int32_t stop = 1;
    for (const os::Presence& owner : watched.owners) {
        HANDLE process = os::ownerHandle(owner, PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION);
        if (process == nullptr) continue;
        std::uint64_t lifetime = 0;
        SIZE_T read = 0;
        const bool same = ReadProcessMemory(process, inOwnersBlock(owner, offsetof(SharedBlock, lifetime)), &lifetime,
                                            sizeof lifetime, &read) &&
                          read == sizeof lifetime && lifetime == watched.block.lifetime;
        void* field = inOwnersBlock(owner, offsetof(SharedBlock, fields) + offsetof(MonitorBlock, stopRequested));
        SIZE_T written = 0;
        const bool stored =
            same && WriteProcessMemory(process, field, &stop, sizeof stop, &written) && written == sizeof stop;
        CloseHandle(process);
        if (stored) return StopRequest::made;
    }
    return StopRequest::carParkEnded;  // every owner it found has ended, and its car park with them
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
