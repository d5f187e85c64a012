// The explorer's eyes in a Windows car park (tests/steps/explorer.cpp, under Wine): what the
// explorer, a Linux program, cannot see from outside the Wine session. It answers one line for
// each line of its standard input, and keeps nothing open between two: a handle to a mutex or
// to the DLL would keep the very objects alive whose lifetime the schedules check, so it loads
// no DLL and closes every handle before it answers.
//
//   look PID...    the car park as the first of these processes that has drux_monitor.dll
//                  loaded holds it: its section's fields, header and owner record, read out of
//                  its memory, and the state of the car park's kernel mutexes (the load gate,
//                  the initialiser's token, the monitor mutex of the section's name counter):
//                  "section none", or "section lifetime=L initialising=... owner=nobody|same|other
//                  gate=S token=S mutex=S", each S one of none (no such object), free, held,
//                  abandoned (free, its holder having ended holding it)
//   threads TID... whether each thread still runs: "threads 1 0 ..."
//   kill PID       TerminateProcess, and once the process has ended, "killed" ("gone" when there
//                  was no such process)
//   ended PID...   whether each process has ended: "ended 1 0 ..."
//   forget         that any process has the DLL where it had it: "forgotten" (a process that
//                  unloads the DLL and loads it again may have it elsewhere)
//
// Run in the Wine session of the car processes, as one of this user's processes in their session:
// it opens their objects by the names they do, and reads their memory.
#include <windows.h>
// After windows.h:
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "block_header.h"
#include "block_layout.h"
#include "mutex_name.h"
#include "shared_object.h"
#include "test_hooks.h"

namespace {

using drux::os::SharedSection;

// What NtQueryMutant tells of a mutex (MUTANT_BASIC_INFORMATION): its count is 1 when it is free,
// at most 0 while a thread holds it; abandoned while nobody has taken it since its holder ended.
struct MutantInformation {
    LONG currentCount;
    BOOLEAN ownedByCaller;
    BOOLEAN abandoned;
};
using QueryMutant = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr DWORD mutantQueryState = 0x0001;  // MUTANT_QUERY_STATE: to ask, never to take

QueryMutant queryMutant() {
    static const auto query = reinterpret_cast<QueryMutant>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryMutant")));
    return query;
}

// A mutex's state, asked without taking it: a wait would take it, and take the news of an
// abandoned one with it.
std::string mutexState(const char* name) {
    HANDLE mutex = OpenMutexA(mutantQueryState, FALSE, name);
    if (mutex == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND ? "none" : "unknown";
    MutantInformation information{};
    ULONG length = 0;
    const bool known =
        queryMutant() != nullptr && queryMutant()(mutex, 0, &information, sizeof information, &length) == 0;
    CloseHandle(mutex);
    if (!known) return "unknown";
    if (information.currentCount <= 0) return "held";
    return information.abandoned ? "abandoned" : "free";
}

// Where each process has the section, as found last: asking a process for its modules is most
// of a look's time. Forgotten whenever a process may have the DLL at another address since.
std::map<DWORD, const unsigned char*> sectionAt;

// Where that process has the DLL's section; nullptr when it has no drux_monitor.dll loaded.
const unsigned char* findSection(HANDLE process) {
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed)) return nullptr;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        char name[MAX_PATH] = "";
        if (GetModuleBaseNameA(process, modules[i], name, sizeof name) == 0 ||
            lstrcmpiA(name, "drux_monitor.dll") != 0) {
            continue;
        }
        static unsigned char headers[4096];
        SIZE_T read = 0;
        const auto* base = reinterpret_cast<const unsigned char*>(modules[i]);
        if (!ReadProcessMemory(process, base, headers, sizeof headers, &read) || read != sizeof headers) return nullptr;
        const std::ptrdiff_t offset = drux::testing::sharedSectionOffset(headers);
        return offset < 0 ? nullptr : base + offset;
    }
    return nullptr;
}

// The car park's section as that process has it mapped; false when it has none (or cannot be
// read).
bool readSection(DWORD pid, SharedSection& section) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return false;
    SIZE_T read = 0;
    auto known = sectionAt.find(pid);
    bool found = known != sectionAt.end() &&
                 ReadProcessMemory(process, known->second, &section, sizeof section, &read) && read == sizeof section;
    if (!found) {
        sectionAt.erase(pid);
        const unsigned char* at = findSection(process);
        found =
            at != nullptr && ReadProcessMemory(process, at, &section, sizeof section, &read) && read == sizeof section;
        if (found) sectionAt[pid] = at;
    }
    CloseHandle(process);
    return found;
}

const char* ownerWord(drux::OwnerMatch match) {
    switch (match) {
    case drux::OwnerMatch::nobodyYet: return "nobody";
    case drux::OwnerMatch::same: return "same";
    case drux::OwnerMatch::other: return "other";
    }
    return "?";
}

std::string look(std::istringstream& pids) {
    SharedSection section{};
    bool found = false;
    for (DWORD pid = 0; !found && pids >> pid;) found = readSection(pid, section);
    if (!found) return "section none";
    const drux::SharedBlock& shared = section.shared;
    std::ostringstream text;
    text << "section lifetime=" << shared.lifetime;
    for (const drux::BlockField& field : drux::blockFields)
        text << " " << field.name << "=" << shared.fields.*field.member;
    static const drux::CarParkOwner ours = drux::os::thisProcessOwner();
    text << " monitorHeld=" << shared.monitorHeld << " owner=" << ownerWord(drux::matchOwner(section.owner, ours));
    if (shared.lifetime != 0) {
        char name[96];
        drux::os::carParkObjectName("LoadGate", shared.lifetime, name);
        text << " gate=" << mutexState(name);
        drux::os::carParkObjectName("Initialiser", shared.lifetime, name);
        text << " token=" << mutexState(name);
    } else {
        text << " gate=none token=none";  // named after an identity that nobody has drawn yet
    }
    text << " mutex=" << mutexState(drux::monitorMutexName(shared.fields).c_str());
    return text.str();
}

bool threadEnded(DWORD tid) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, tid);
    if (thread == nullptr) return true;
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

bool processEnded(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// TerminateProcess, as Windows kills: every thread ends where it is, the mutexes it holds are
// abandoned, and its handles close, before the process counts as ended.
std::string terminate(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return "gone";
    TerminateProcess(process, 1);
    const bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? "killed" : "not killed";
}

}  // namespace

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string request;
        words >> request;
        std::string answer;
        if (request == "look") {
            answer = look(words);
        } else if (request == "threads" || request == "ended") {
            answer = request;
            for (DWORD id = 0; words >> id;) {
                const bool ended = request == "ended" ? processEnded(id) : threadEnded(id);
                answer += request == "ended" ? (ended ? " 1" : " 0") : (ended ? " 0" : " 1");
            }
        } else if (request == "forget") {
            sectionAt.clear();
            answer = "forgotten";
        } else if (request == "kill") {
            DWORD pid = 0;
            words >> pid;
            answer = terminate(pid);
        } else {
            answer = "unknown request";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
