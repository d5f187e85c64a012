// Named mutexes on Windows: the kernel's own, which live as long as some process has a handle
// and become abandoned when their owner ends.
#include <windows.h>

#include <cstdio>

#include "../core/platform.h"

namespace drux::platform {

struct NamedMutex {
    HANDLE handle;  // never closed: the process's end closes it
};

namespace {

void complain(const char* name, DWORD error) {
    char line[300];
    const char* hint = error == ERROR_ACCESS_DENIED ? " (access denied: it belongs to another user or a service)" : "";
    const int n = std::snprintf(line, sizeof line, "drux_monitor: cannot create the mutex '%s': error %lu%s\n", name,
                                static_cast<unsigned long>(error), hint);
    if (n > 0) writeStandardError(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Every process that shares the section must reach the same mutex, whatever its logon
// session, so it is made in the global namespace (see shared_block.cpp). The name that the
// system traces and builds stays as it is; only the kernel sees the prefix.
HANDLE createGlobalMutex(const char* name) {
    char global[sizeof "Global\\" + 200];
    std::snprintf(global, sizeof global, "Global\\%s", name);
    return CreateMutexA(nullptr, FALSE, global);
}

}  // namespace

MutexCreation createNamedMutex(const char* name, NamedMutex*& handle) {
    HANDLE created = createGlobalMutex(name);
    const DWORD error = GetLastError();  // read at once: anything else may overwrite it
    if (created == nullptr) {
        complain(name, error);
        return MutexCreation::failed;
    }
    handle = new NamedMutex{created};
    return error == ERROR_ALREADY_EXISTS ? MutexCreation::alreadyExisted : MutexCreation::created;
}

// Create rather than open: should every earlier holder have ended, the name still leads all
// later processes to one and the same mutex.
NamedMutex* openNamedMutex(const char* name) {
    HANDLE opened = createGlobalMutex(name);
    if (opened == nullptr) {
        complain(name, GetLastError());
        return nullptr;
    }
    return new NamedMutex{opened};
}

MutexWait waitForMutex(NamedMutex* mutex) {
    switch (WaitForSingleObject(mutex->handle, INFINITE)) {
    case WAIT_OBJECT_0: return MutexWait::acquired;
    case WAIT_ABANDONED: return MutexWait::ownerDied;
    default: return MutexWait::failed;
    }
}

void releaseMutex(NamedMutex* mutex) { ReleaseMutex(mutex->handle); }

}  // namespace drux::platform
