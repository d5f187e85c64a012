#include "activity_mapping.h"

#include <cwchar>
#include <vector>

namespace drux::win32 {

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

std::wstring recordName(const FileIdentity& identity) {
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\DRUX_Monitor_Activity_%08lx_%08lx%08lx",
                  static_cast<unsigned long>(identity.volume), static_cast<unsigned long>(identity.indexHigh),
                  static_cast<unsigned long>(identity.indexLow));
    return name;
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

}  // namespace drux::win32
