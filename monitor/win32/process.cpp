#include <windows.h>

#include "platform.h"

namespace drux::platform {

unsigned long currentProcessId() { return GetProcessId(GetCurrentProcess()); }

void sleepMilliseconds(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

// Nothing shows a Windows car process's name: there is no board.
void currentProgramName(char* name, std::size_t size) {
    if (size > 0) name[0] = '\0';
}

std::int32_t monotonicSeconds() { return static_cast<std::int32_t>(GetTickCount64() / 1000); }

}  // namespace drux::platform
