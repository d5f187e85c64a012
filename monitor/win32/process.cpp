#include <windows.h>

#include "../core/platform.h"

namespace drux::platform {

unsigned long currentProcessId() { return GetProcessId(GetCurrentProcess()); }

void sleepMilliseconds(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

}  // namespace drux::platform
