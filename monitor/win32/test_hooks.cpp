// The tests' own reach beyond the seam on Windows (test_hooks.h). The peers' mutexes are
// named_mutex.cpp's, beside the mutexes of a car park.
#include "test_hooks.h"

#include <windows.h>

#include <cstring>

#include "block_layout.h"
#include "shared_object.h"

namespace drux::testing {

std::ptrdiff_t sharedSectionOffset(const unsigned char* image) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    // The section table follows the optional header (IMAGE_FIRST_SECTION, without its C cast).
    const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const unsigned char*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".Shared", IMAGE_SIZEOF_SHORT_NAME) == 0) {
            return static_cast<std::ptrdiff_t>(section->VirtualAddress);
        }
    }
    return -1;
}

// The DLL's shared section in this process, found by its name in the image's section table.
MonitorBlock* observeSharedBlock() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA("drux_monitor.dll"));
    if (base == nullptr) return nullptr;
    const std::ptrdiff_t offset = sharedSectionOffset(base);
    if (offset < 0) return nullptr;
    return reinterpret_cast<MonitorBlock*>(const_cast<unsigned char*>(base) + offset);
}

// The record of the DLL file that this process loaded, found as the board finds it, mapped once
// and kept.
CarParkJournal* observeJournal() {
    static os::ActivityMapping* record = []() -> os::ActivityMapping* {
        os::FileIdentity identity;
        if (!os::fileIdentity(os::moduleFileName(GetModuleHandleA("drux_monitor.dll")), identity)) return nullptr;
        HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, os::recordName(identity).c_str());
        if (mapping == nullptr) return nullptr;
        return static_cast<os::ActivityMapping*>(
            MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(os::ActivityMapping)));
    }();
    return record != nullptr ? &record->journal : nullptr;
}

}  // namespace drux::testing
