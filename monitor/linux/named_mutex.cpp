// Named mutexes on Linux: a robust, process-shared pthread mutex in a per-user shared-memory
// object named after the mutex, living as long as some process has it open.
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <string>

#include "../core/platform.h"
#include "shared_object.h"

namespace drux::platform {

struct NamedMutex {
    os::SharedObject object;  // kept open for the life of the process
    pthread_mutex_t* mutex = nullptr;
};

namespace {

// Robust: when a holder dies, the next waiter gets the mutex with EOWNERDEAD instead of
// waiting for ever.
bool initialiseInPlace(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// The mutex exists while a live process has its object open; one left over by processes that
// have all ended is stale and is made new.
NamedMutex* join(const char* name, bool& existed) {
    auto handle = std::make_unique<NamedMutex>();
    if (!os::attachSharedObject(os::objectName(std::string("mutex.") + name), sizeof(pthread_mutex_t),
                                handle->object)) {
        return nullptr;
    }
    handle->mutex = static_cast<pthread_mutex_t*>(handle->object.memory);
    existed = !handle->object.fresh;
    const bool usable = existed || initialiseInPlace(handle->mutex);
    os::releaseGate(handle->object);
    if (!usable) {
        os::closeSharedObject(handle->object);
        return nullptr;
    }
    return handle.release();  // never freed: the handle lives as long as the process
}

}  // namespace

MutexCreation createNamedMutex(const char* name, NamedMutex*& handle) {
    bool existed = false;
    NamedMutex* joined = join(name, existed);
    if (joined == nullptr) return MutexCreation::failed;
    handle = joined;
    return existed ? MutexCreation::alreadyExisted : MutexCreation::created;
}

NamedMutex* openNamedMutex(const char* name) {
    bool existed = false;
    return join(name, existed);
}

MutexWait waitForMutex(NamedMutex* mutex) {
    switch (pthread_mutex_lock(mutex->mutex)) {
    case 0: return MutexWait::acquired;
    case EOWNERDEAD:
        // We hold it now; marking it consistent keeps it usable for everybody after us.
        pthread_mutex_consistent(mutex->mutex);
        return MutexWait::ownerDied;
    default: return MutexWait::failed;
    }
}

void releaseMutex(NamedMutex* mutex) { pthread_mutex_unlock(mutex->mutex); }

}  // namespace drux::platform
