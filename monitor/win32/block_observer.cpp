// Reading the car park from outside the library: the block is the shared section of the
// library loaded into this process, found through the image's section table.
#include <windows.h>

#include <cstring>

#include "platform.h"

namespace drux::platform {

MonitorBlock* observeSharedBlock() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA("drux_monitor.dll"));
    if (base == nullptr) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".Shared", IMAGE_SIZEOF_SHORT_NAME) == 0) {
            return reinterpret_cast<MonitorBlock*>(const_cast<unsigned char*>(base) + section->VirtualAddress);
        }
    }
    return nullptr;
}

}  // namespace drux::platform
