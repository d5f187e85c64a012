#include "shared_object.h"

// After windows.h:
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace drux::os {

void carParkObjectName(const char* what, std::uint64_t identity, char (&name)[96]) {
    std::snprintf(name, sizeof name, "Global\\DRUX_Monitor_%s_%016llx", what,
                  static_cast<unsigned long long>(identity));
}

bool takeWithoutWaiting(HANDLE mutex) {
    const DWORD result = WaitForSingleObject(mutex, 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

CarParkOwner thisProcessOwner() {
    CarParkOwner owner{};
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

bool fileIdentity(const std::wstring& path, FileIdentity& identity) {
    // No access asked for, only the file's attributes: this opens a DLL that is loaded, and one
    // that others have open for anything, and changes nothing of it.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!known) {
        SetLastError(error);
        return false;
    }
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

std::wstring moduleFileName(HMODULE module) {
    // A path may be longer than MAX_PATH; the call says so by filling the buffer to its end.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return {path.data(), length};
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::string utf8Of(std::wstring_view text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring recordName(const FileIdentity& identity) {
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\DRUX_Monitor_Activity_%08lx_%08lx%08lx",
                  static_cast<unsigned long>(identity.volume), static_cast<unsigned long>(identity.indexHigh),
                  static_cast<unsigned long>(identity.indexLow));
    return name;
}

namespace {

std::wstring journalReaderName(const std::wstring& recordName, int i) {
    return recordName + L"_Reader" + std::to_wstring(i);
}

bool journalReaderThere(const std::wstring& recordName, int i) {
    HANDLE reader = OpenMutexW(SYNCHRONIZE, FALSE, journalReaderName(recordName, i).c_str());
    if (reader == nullptr) return false;
    CloseHandle(reader);
    return true;
}

}  // namespace

bool anyJournalReader(const std::wstring& recordName) {
    for (int i = 0; i < journalReaderMutexes; ++i) {
        if (journalReaderThere(recordName, i)) return true;
    }
    return false;
}

int journalReaderCount(const std::wstring& recordName) {
    int readers = 0;
    for (int i = 0; i < journalReaderMutexes; ++i) readers += journalReaderThere(recordName, i) ? 1 : 0;
    return readers;
}

HANDLE becomeJournalReader(const std::wstring& recordName) {
    for (int i = 0; i < journalReaderMutexes; ++i) {
        HANDLE reader = CreateMutexW(nullptr, FALSE, journalReaderName(recordName, i).c_str());
        if (reader == nullptr) return nullptr;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return reader;
        CloseHandle(reader);  // another reader's
    }
    return nullptr;
}

ActivityMapping* openRecordMapping(const std::wstring& name, HANDLE& mapping) {
    mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ActivityMapping), name.c_str());
    if (mapping == nullptr) return nullptr;
    // A record that a board keeps from an earlier car park, and that another build of a DLL under
    // this file's identity made smaller, cannot be mapped at this size: none, then.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ActivityMapping));
    if (view == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        mapping = nullptr;
        SetLastError(error);
        return nullptr;
    }
    return static_cast<ActivityMapping*>(view);
}

std::uint64_t startTimeOf(HANDLE process) {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

HANDLE ownerHandle(const Presence& entry, DWORD access) {
    const std::int32_t pid =
        std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(entry.pid)).load(std::memory_order_acquire);
    if (pid == 0) return nullptr;
    const std::uint64_t started = load64(entry.started);
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | access, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return nullptr;
    // A process that has ended may still be opened while anyone holds a handle to it: it is
    // signalled then. One of that id that runs now, but was created at another time, is another.
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT || startTimeOf(process) != started) {
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

bool ownerLive(const Presence& entry) {
    HANDLE process = ownerHandle(entry);
    if (process == nullptr) return false;
    CloseHandle(process);
    return true;
}

}  // namespace drux::os
