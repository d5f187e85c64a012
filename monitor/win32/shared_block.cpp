// The shared block on Windows: the library's own data section, marked shared. Every process
// that loads this DLL file maps the same pages; the loader fills them from the image when the
// first process loads it and drops them when the last one that has it loaded ends.
//
// Two kernel mutexes belong to the car park beside the monitor mutex: the load gate, which
// makes "take a load number, claim the initialisation" one step, and the initialiser's token,
// which is abandoned when the initialising process ends. They must be shared by exactly the
// processes that share this section: a copy of the DLL in another folder has a section, and so
// a car park, of its own, and meeting its gate or its token would let one car park's start
// release the other's waiters. So their names carry an identity that the first loader of the
// section draws and stores in it, not anything spelled from a path.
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
// The activity record that a board reads is not in the section but in a file mapping of its
// own, named after this DLL file (activity_mapping.h says why, and how it is laid out): opened
// by every load under the gate, reset there by the first load of a lifetime, kept for as long
// as the process has the DLL loaded.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "activity_mapping.h"
#include "drux_console.h"
#include "platform.h"
#include "shared_section.h"
#include "system_text.h"

namespace {

// The header's lifetime is the section's identity: 0 until the first loader of the section draws
// it. The activity record that the header's sizes describe lives in a mapping of its own.
using drux::win32::SharedSection;

SharedSection sharedSection __attribute__((section(".Shared"), shared)) = {
    {drux::initialMonitorBlock, drux::sharedLayoutVersion, 0, 0, drux::processSlotCount, drux::historySeconds, 0},
    {0, {}, 0}};

HANDLE loadGate = nullptr;
bool holdingLoadGate = false;  // from the load's wait for the gate to releaseLoadGate()
HANDLE initialiserToken = nullptr;

// The activity record, while the library is loaded (nullptr: none to be had), and this
// process's presence entry in it (-1: none).
HANDLE recordMapping = nullptr;
drux::win32::ActivityMapping* record = nullptr;
int ownEntry = -1;

// The identity of this section's car park: drawn once, by whichever loader stores it first
// (a compare-and-swap, so two first loaders at once still agree), and kept for as long as the
// section lives. The process id sets apart the sections of live processes, the clock two that a
// reused process id drew.
std::uint64_t carParkIdentity() {
    std::atomic_ref<std::uint64_t> stored(sharedSection.shared.lifetime);
    std::uint64_t identity = stored.load();
    if (identity != 0) return identity;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::uint64_t drawn = (std::uint64_t{GetCurrentProcessId()} << 32) ^ static_cast<std::uint64_t>(now.QuadPart);
    if (drawn == 0) drawn = 1;
    stored.compare_exchange_strong(identity, drawn);  // on failure, identity holds the winner's
    return stored.load();
}

// "Global\DRUX_Monitor_<what>_<identity>": this car park's own object of that kind.
void carParkObjectName(const char* what, char (&name)[96]) {
    std::snprintf(name, sizeof name, "Global\\DRUX_Monitor_%s_%016llx", what,
                  static_cast<unsigned long long>(carParkIdentity()));
}

// This process's session and user (its SID as text).
drux::CarParkOwner thisProcessOwner() {
    drux::CarParkOwner owner{};
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) owner.session = session;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        char* text = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            std::snprintf(owner.user, sizeof owner.user, "%s", text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    if (owner.user[0] == '\0') std::snprintf(owner.user, sizeof owner.user, "(unknown)");
    return owner;
}

// The record is for the board alone: a car process that cannot have it drives all the same,
// and says that no board sees it, once the load gate is given up, since a standard error that
// takes no line must not hold every other load back at the gate.
std::string recordTrouble;

// Gives the load gate up, if this load holds it, and then says what the record's trouble was.
// Every line of a load is written after this: a standard error that takes no line holds back
// this process alone, never every load of the car park behind it.
void giveUpLoadGate() {
    if (holdingLoadGate) ReleaseMutex(loadGate);
    holdingLoadGate = false;
    if (!recordTrouble.empty()) drux::writeStandardError(recordTrouble.data(), recordTrouble.size());
    recordTrouble.clear();
}

[[noreturn]] void refuseOtherOwner(const drux::CarParkOwner& recorded) {
    const std::string line = drux::otherOwnerText("drux_monitor", recorded, thisProcessOwner());
    giveUpLoadGate();
    drux::writeStandardError(line.data(), line.size());
    std::exit(1);
}

[[noreturn]] void refuse(const char* name, DWORD error) {
    // Denied: the objects are another user's (a service's, say). The section says whose, even
    // to a process that may not take the gate under which it is written.
    if (error == ERROR_ACCESS_DENIED &&
        drux::matchOwner(sharedSection.owner, thisProcessOwner()) == drux::OwnerMatch::other) {
        refuseOtherOwner(sharedSection.owner);
    }
    char line[256];
    const char* why = error == ERROR_ACCESS_DENIED
                          ? "access denied: this copy of the library is in use by another user or a service"
                          : "cannot create it";
    const int n = std::snprintf(line, sizeof line, "drux_monitor: %s ('%s', error %lu); ending\n", why, name,
                                static_cast<unsigned long>(error));
    giveUpLoadGate();
    const std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (length > 0) drux::writeStandardError(line, length < sizeof line ? length : sizeof line - 1);  // cut to fit
    std::exit(1);
}

void runWithoutRecord(const std::wstring& name, DWORD error) {
    recordTrouble = "drux_monitor: cannot open the car park's record for parkstatus ('" + drux::win32::utf8Of(name) +
                    "': " + drux::systemErrorText(error) + "); this process drives without it, and no board shows it\n";
}

// A record that is not this lifetime's is reset, under the load gate (activity_mapping.h):
// version 0 first, so that no board reads it meanwhile, and this build's version last.
void resetRecord(drux::win32::ActivityMapping& mapping, std::uint64_t lifetime) {
    drux::win32::RecordHeader& header = mapping.header;
    drux::recordPublish(header.layoutVersion, 0);
    for (drux::win32::Presence& entry : mapping.presence) drux::recordStore(entry.pid, 0);
    drux::resetActivity(mapping.activity);
    drux::recordStore(header.recordSlots, drux::processSlotCount);
    drux::recordStore(header.recordSeconds, drux::historySeconds);
    drux::recordStore(header.presenceSlots, drux::win32::presenceEntries);
    drux::recordStore(header.uncounted, 0);
    drux::win32::store64(header.lifetime, lifetime);
    drux::recordPublish(header.layoutVersion, drux::sharedLayoutVersion);
}

// This car park's record, opened (made by the first load that finds none) under the load gate.
void openRecord() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&sharedSection), &self);
    const std::wstring file = drux::win32::moduleFileName(self);
    drux::win32::FileIdentity identity;
    if (file.empty() || !drux::win32::fileIdentity(file, identity)) {
        runWithoutRecord(file, GetLastError());
        return;
    }
    const std::wstring name = drux::win32::recordName(identity);
    recordMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(drux::win32::ActivityMapping), name.c_str());
    if (recordMapping == nullptr) {
        runWithoutRecord(name, GetLastError());
        return;
    }
    // A record that a board keeps from an earlier car park, and that another build of a DLL under
    // this file's identity made smaller, cannot be mapped at this size: none, then.
    void* view =
        MapViewOfFile(recordMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(drux::win32::ActivityMapping));
    if (view == nullptr) {
        runWithoutRecord(name, GetLastError());
        CloseHandle(recordMapping);
        recordMapping = nullptr;
        return;
    }
    record = static_cast<drux::win32::ActivityMapping*>(view);
    const std::uint64_t lifetime = carParkIdentity();
    if (drux::win32::load64(record->header.lifetime) != lifetime ||
        drux::recordLoad(record->header.layoutVersion) != drux::sharedLayoutVersion) {
        resetRecord(*record, lifetime);
    }
}

bool takeWithoutWaiting(HANDLE mutex) {
    const DWORD result = WaitForSingleObject(mutex, 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace

namespace drux::platform {

MonitorBlock& attachSharedBlock() {
    char name[96];
    carParkObjectName("LoadGate", name);
    loadGate = CreateMutexA(nullptr, FALSE, name);
    if (loadGate == nullptr) refuse(name, GetLastError());
    WaitForSingleObject(loadGate, INFINITE);  // abandoned by a dead loader is still ours
    holdingLoadGate = true;
    const CarParkOwner ours = thisProcessOwner();
    switch (matchOwner(sharedSection.owner, ours)) {
    case OwnerMatch::nobodyYet: publishOwner(sharedSection.owner, ours); break;  // the section's first load
    case OwnerMatch::same: break;
    case OwnerMatch::other: refuseOtherOwner(sharedSection.owner);
    }
    openRecord();
    return sharedSection.shared.fields;
}

void releaseLoadGate() { giveUpLoadGate(); }

// FreeLibrary of a process that goes on: the loader unmaps the section itself (and drops it with
// its last user); the car park's helper objects go with their handles. The monitor mutex's
// handle stays open, as a process never closes it. The presence entry is given back with one
// store: only its owner writes an entry that is taken, and a load takes one only when it is free.
void detachSharedBlock() {
    giveUpLoadGate();  // held only when a load gives up at its start
    if (record != nullptr) {
        if (ownEntry >= 0) recordPublish(record->presence[ownEntry].pid, 0);
        UnmapViewOfFile(record);
        CloseHandle(recordMapping);
    }
    record = nullptr;
    recordMapping = nullptr;
    ownEntry = -1;
    for (HANDLE* handle : {&loadGate, &initialiserToken}) {
        if (*handle != nullptr) CloseHandle(*handle);
        *handle = nullptr;
    }
}

// Owned by the loading thread; when the process ends before releasing it, it is abandoned,
// which is how a waiter learns that the initialiser is gone. Taken under the load gate by the
// first load of a fresh section, before any other load can look for it.
// The name is this section's lifetime's own, so the token is new, and created owned.
//
// Like every kernel mutex it is destroyed with its last handle: a first load that dies before
// any waiter has opened it takes it with it. A waiter therefore makes it (unowned) when there is
// none, never only opens it: the token that is not there is free, and the waiter that makes it
// claims the start; opening alone would find nothing, for as long as the car park lives.
bool holdInitialiserToken() {
    char name[96];
    carParkObjectName("Initialiser", name);
    initialiserToken = CreateMutexA(nullptr, TRUE, name);
    if (initialiserToken == nullptr) refuse(name, GetLastError());
    return GetLastError() != ERROR_ALREADY_EXISTS || takeWithoutWaiting(initialiserToken);
}

bool tryClaimInitialiserToken() {
    if (initialiserToken == nullptr) {
        char name[96];
        carParkObjectName("Initialiser", name);
        initialiserToken = CreateMutexA(nullptr, FALSE, name);
    }
    return initialiserToken != nullptr && takeWithoutWaiting(initialiserToken);
}

void releaseInitialiserToken() {
    if (initialiserToken != nullptr) ReleaseMutex(initialiserToken);
}

// Windows makes no copies of a process: a new process loads the DLL as its own.
void holdTheBlockAsACopy() {}

CarParkActivity* carParkActivity() { return record != nullptr ? &record->activity : nullptr; }

// The first entry that is free or whose owner is not live (activity_mapping.h), taken under the
// load gate: only a load under the gate takes an entry, so no two take the same one, and an
// owner that is not live can no longer write its own. The gate's holder waits for nothing
// further: each owner is asked without waiting (ownerLive()). A slot that an earlier owner left
// is hidden (pid 0) before the entry says whose it is, so that a board never shows the earlier
// owner's name or state as the new one's; the core fills it in and shows it (joinActivity()).
ProcessSlot* claimProcessSlot() {
    if (record == nullptr) return nullptr;
    WaitForSingleObject(loadGate, INFINITE);  // abandoned by a dead loader is still ours
    ProcessSlot* slot = nullptr;
    for (int i = 0; i < win32::presenceEntries; ++i) {
        win32::Presence& entry = record->presence[i];
        if (recordLoad(entry.pid) != 0 && win32::ownerLive(entry)) continue;
        recordStore(entry.pid, 0);
        if (i < processSlotCount) {
            slot = &record->activity.slots[i];
            recordStore(slot->pid, 0);
        }
        win32::store64(entry.started, win32::startTimeOf(GetCurrentProcess()));
        win32::store64(entry.block, reinterpret_cast<std::uintptr_t>(&sharedSection.shared));
        recordPublish(entry.pid, static_cast<std::int32_t>(GetCurrentProcessId()));
        ownEntry = i;
        break;
    }
    if (ownEntry < 0) recordAdd(record->header.uncounted, 1);  // counted nowhere: a board says so
    ReleaseMutex(loadGate);
    return slot;
}

}  // namespace drux::platform
