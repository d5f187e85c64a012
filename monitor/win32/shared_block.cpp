// The shared block on Windows: the library's own data section, marked shared. Every process
// that loads this DLL file maps the same pages; the loader fills them from the image when the
// first process loads it and drops them when the last one that has it loaded ends.
//
// Beside it, the car park's own objects (shared_object.h says what each is for and why it is
// named so): the load gate and the initialiser's token, kernel mutexes named after the identity
// that the section's first loader draws; the record of whose car park it is, which a load of
// another session or user is refused by; and the activity record that a board reads, a file
// mapping of its own, opened by every load under the gate, reset there by the first load of a
// lifetime, and kept for as long as the process has the DLL loaded.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "block_layout.h"
#include "drux_console.h"
#include "platform.h"
#include "protocol_steps.h"
#include "shared_object.h"

namespace {

// The header's lifetime is the section's identity: 0 until the first loader of the section draws
// it. The activity record that the header's sizes describe lives in a mapping of its own.
using drux::os::SharedSection;

SharedSection sharedSection __attribute__((section(".Shared"), shared)) = {
    {drux::initialMonitorBlock, drux::sharedLayoutVersion, 0, 0, drux::processSlotCount, drux::historySeconds, 0},
    {0, {}, 0}};

HANDLE loadGate = nullptr;
bool holdingLoadGate = false;  // from the load's wait for the gate to releaseLoadGate()
HANDLE initialiserToken = nullptr;

// The activity record, while the library is loaded (nullptr: none to be had), and this
// process's presence entry in it (-1: none).
HANDLE recordMapping = nullptr;
drux::os::ActivityMapping* record = nullptr;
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

// This car park's own object of that kind (shared_object.h).
void carParkObjectName(const char* what, char (&name)[96]) {
    drux::os::carParkObjectName(what, carParkIdentity(), name);
}

// The record is for the board alone: a car process that cannot have it drives all the same,
// and says that no board sees it, once the load gate is given up.
std::string recordTrouble;

// Gives the load gate up, if this load holds it, and then says what the record's trouble was.
// Every line of a load is written after this (why after the gate: platform.h, at
// attachSharedBlock).
void giveUpLoadGate() {
    if (holdingLoadGate) ReleaseMutex(loadGate);
    holdingLoadGate = false;
    if (!recordTrouble.empty()) drux::writeStandardError(recordTrouble.data(), recordTrouble.size());
    recordTrouble.clear();
}

[[noreturn]] void refuseOtherOwner(const drux::CarParkOwner& recorded) {
    const std::string line = drux::otherOwnerText("drux_monitor", recorded, drux::os::thisProcessOwner());
    giveUpLoadGate();
    drux::writeStandardError(line.data(), line.size());
    std::exit(1);
}

[[noreturn]] void refuse(const char* name, DWORD error) {
    // Denied: the objects are another user's (a service's, say). The section says whose, even
    // to a process that may not take the gate under which it is written.
    if (error == ERROR_ACCESS_DENIED &&
        drux::matchOwner(sharedSection.owner, drux::os::thisProcessOwner()) == drux::OwnerMatch::other) {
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
    recordTrouble = "drux_monitor: cannot open the car park's record for parkstatus ('" + drux::os::utf8Of(name) +
                    "': " + drux::systemErrorText(error) + "); this process drives without it, and no board shows it\n";
}

// A record that is not this lifetime's is reset, under the load gate (shared_object.h):
// version 0 first, so that no board reads it meanwhile, and this build's version last.
void resetRecord(drux::os::ActivityMapping& mapping, std::uint64_t lifetime, const std::wstring& name) {
    drux::os::RecordHeader& header = mapping.header;
    drux::recordPublish(header.layoutVersion, 0);
    for (drux::os::Presence& entry : mapping.presence) drux::recordStore(entry.pid, 0);
    drux::resetActivity(mapping.activity);
    drux::resetJournal(mapping.journal,
                       drux::readJournalClocks(drux::platform::journalTicks, drux::platform::monotonicNanoseconds),
                       [&] { return drux::os::anyJournalReader(name); });
    drux::recordStore(header.recordSlots, drux::processSlotCount);
    drux::recordStore(header.recordSeconds, drux::historySeconds);
    drux::recordStore(header.presenceSlots, drux::os::presenceEntries);
    drux::recordStore(header.uncounted, 0);
    drux::os::store64(header.lifetime, lifetime);
    drux::recordPublish(header.layoutVersion, drux::sharedLayoutVersion);
}

// This car park's record, opened (made by the first load that finds none) under the load gate.
void openRecord() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&sharedSection), &self);
    const std::wstring file = drux::os::moduleFileName(self);
    drux::os::FileIdentity identity;
    if (file.empty() || !drux::os::fileIdentity(file, identity)) {
        runWithoutRecord(file, GetLastError());
        return;
    }
    const std::wstring name = drux::os::recordName(identity);
    record = drux::os::openRecordMapping(name, recordMapping);
    if (record == nullptr) {
        runWithoutRecord(name, GetLastError());
        return;
    }
    const std::uint64_t lifetime = carParkIdentity();
    if (drux::os::load64(record->header.lifetime) != lifetime ||
        drux::recordLoad(record->header.layoutVersion) != drux::sharedLayoutVersion) {
        resetRecord(*record, lifetime, name);
    }
}

}  // namespace

namespace drux::platform {

MonitorBlock& attachSharedBlock() {
    char name[96];
    DRUX_STEP(loadIdentity);
    carParkObjectName("LoadGate", name);
    loadGate = CreateMutexA(nullptr, FALSE, name);
    if (loadGate == nullptr) refuse(name, GetLastError());
    DRUX_STEP(loadGate);
    WaitForSingleObject(loadGate, INFINITE);  // abandoned by a dead loader is still ours
    holdingLoadGate = true;
    const CarParkOwner ours = os::thisProcessOwner();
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
// first load of a fresh section (firstLoad), before any other load can look for it. The name is
// this section's lifetime's own, so the token is new, and created owned.
//
// Like every kernel mutex it is destroyed with its last handle: a first load that dies before
// any waiter has opened it takes it with it. A waiter (laterLoad) therefore makes it (unowned)
// when there is none, never only opens it: the token that is not there is free, and the waiter
// that makes it claims the start; opening alone would find nothing, for as long as the car park
// lives.
bool claimInitialiserToken(TokenClaim claim) {
    char name[96];
    if (claim == TokenClaim::firstLoad) {
        carParkObjectName("Initialiser", name);
        initialiserToken = CreateMutexA(nullptr, TRUE, name);
        if (initialiserToken == nullptr) refuse(name, GetLastError());
        return GetLastError() != ERROR_ALREADY_EXISTS || os::takeWithoutWaiting(initialiserToken);
    }
    if (initialiserToken == nullptr) {
        carParkObjectName("Initialiser", name);
#if defined(DRUX_SLIP_OPEN_TOKEN)
        initialiserToken = OpenMutexA(SYNCHRONIZE, FALSE, name);  // the slip: only opened, never made
#else
        initialiserToken = CreateMutexA(nullptr, FALSE, name);
#endif
    }
    return initialiserToken != nullptr && os::takeWithoutWaiting(initialiserToken);
}

void releaseInitialiserToken() {
    if (initialiserToken != nullptr) ReleaseMutex(initialiserToken);
}

// Windows makes no copies of a process: a new process loads the DLL as its own.
void holdTheBlockAsACopy() {}

CarParkActivity* carParkActivity() { return record != nullptr ? &record->activity : nullptr; }

CarParkJournal* carParkJournal() { return record != nullptr ? &record->journal : nullptr; }

// The first entry that is free or whose owner is not live (shared_object.h), taken under the
// load gate: only a load under the gate takes an entry, so no two take the same one, and an
// owner that is not live can no longer write its own. The gate's holder waits for nothing
// further: each owner is asked without waiting (ownerLive()). A slot that an earlier owner left
// is hidden (pid 0) before the entry says whose it is, so that a board never shows the earlier
// owner's name or state as the new one's; the core fills it in and shows it (joinActivity()).
ProcessSlot* claimProcessSlot() {
    if (record == nullptr) return nullptr;
    WaitForSingleObject(loadGate, INFINITE);  // abandoned by a dead loader is still ours
    ProcessSlot* slot = nullptr;
    for (int i = 0; i < os::presenceEntries; ++i) {
        os::Presence& entry = record->presence[i];
        if (recordLoad(entry.pid) != 0 && os::ownerLive(entry)) continue;
        recordStore(entry.pid, 0);
        if (i < processSlotCount) {
            slot = &record->activity.slots[i];
            recordStore(slot->pid, 0);
        }
        os::store64(entry.started, os::startTimeOf(GetCurrentProcess()));
        os::store64(entry.block, reinterpret_cast<std::uintptr_t>(&sharedSection.shared));
        recordPublish(entry.pid, static_cast<std::int32_t>(GetCurrentProcessId()));
        ownEntry = i;
        break;
    }
    if (ownEntry < 0) recordAdd(record->header.uncounted, 1);  // counted nowhere: a board says so
    ReleaseMutex(loadGate);
    return slot;
}

}  // namespace drux::platform
