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
    const int n = std::snprintf(line, sizeof line, "drux_monitor: cannot create the mutex '%s': error %lu\n", name,
                                static_cast<unsigned long>(error));
    if (n > 0) writeStandardError(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

}  // namespace

MutexCreation createNamedMutex(const char* name, NamedMutex*& handle) {
    HANDLE created = CreateMutexA(nullptr, FALSE, name);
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
    HANDLE opened = CreateMutexA(nullptr, FALSE, name);
    if (opened == nullptr) {
        complain(name, GetLastError());
        return nullptr;
    }
    return new NamedMutex{opened};
}

MutexWait waitForMutex(NamedMutex* mutex) {
    switch (WaitForSingleObject(mutex->handle, INFINITE)) {
    case WAIT_OBJECT_0:
        return MutexWait::acquired;
    case WAIT_ABANDONED:
        return MutexWait::ownerDied;
    default:
        return MutexWait::failed;
    }
}

void releaseMutex(NamedMutex* mutex) { ReleaseMutex(mutex->handle); }

}  // namespace drux::platform
