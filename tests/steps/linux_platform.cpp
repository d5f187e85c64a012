// The explorer's platform for the Linux build (explorer_platform.h): the car processes are its
// own children, killed by SIGKILL; the car park is this user's shared objects in /dev/shm, read
// by name: the block mapped, its lock bytes and the monitor mutex object's asked of the kernel.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "block_header.h"
#include "block_layout.h"
#include "explorer_platform.h"
#include "shared_object.h"

namespace drux::steps {
namespace {

using namespace std::chrono_literals;

// What glibc's pthread_mutex_init leaves in the mutex's kind for a robust (16), process-shared
// (128) mutex, as the library makes it; a mutex of zero bytes has neither.
constexpr int madeMutexKind = 16 | 128;

std::string objectPrefix() { return os::objectName("").substr(1); }  // "drux_monitor.<uid>.2."

// Whether /proc says the process has ended (gone, or a zombie).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
}

class LinuxPlatform : public Platform {
public:
    explicit LinuxPlatform(std::string driver) : driver_(std::move(driver)) {}
    ~LinuxPlatform() override { close(); }

    Transport transport() const override { return Transport::unixSocket; }
    bool copies() const override { return true; }

    void start(Actor& actor, const std::string& library, int capacity, const std::string& controller) override {
        test::StartOptions options;
        options.arguments = {library};
        options.groupOutlivesIt = true;  // a forked copy is still in it while its fork handler runs
        options.environment = {controller, "DRUX_STEPS_CAPACITY=" + std::to_string(capacity), "LC_ALL=C"};
        actor.process = std::make_unique<test::Process>(driver_, options);
        actor.pid = actor.systemPid = actor.mainThread = actor.process->pid();
    }

    // Every object of this user's car park goes between two schedules. Copies, orphaned to the
    // explorer (a subreaper), are reaped here.
    void clear() override {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        close();
        if (DIR* shm = opendir("/dev/shm")) {
            const std::string prefix = objectPrefix();
            while (const dirent* entry = readdir(shm)) {
                if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                    unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
            }
            closedir(shm);
        }
    }

    // The shared objects are opened by name (no lock taken) as soon as the name is there, for
    // their lock bytes; the block mapped once it has its size.
    Seen look(const Actors&) override {
        if (blockLocks_.fd < 0) blockLocks_.fd = shm_open(os::blockObjectName().c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (mutexLocks_.fd < 0) {
            mutexLocks_.fd = shm_open(os::mutexObjectName("_ZKVMutexMonitor_DRUX_1").c_str(), O_RDONLY | O_CLOEXEC, 0);
        }
        if (block_.fd < 0 && blockLocks_.fd >= 0)
            os::observeSharedObject(os::blockObjectName(), os::blockObjectSize, block_);
        Seen seen;
        const auto* header = static_cast<const SharedBlock*>(block_.memory);
        seen.block = header != nullptr;
        if (header != nullptr) {
            for (const BlockField& field : blockFields)
                seen.fields.*field.member = atomicLoad(header->fields.*field.member);
            seen.lifetime = lifetimeOf(*header);
        }
        seen.used = locked(blockLocks_, os::usersByte);
        seen.loadGateHeld = locked(blockLocks_, os::gateByte);
        seen.tokenHeld = locked(blockLocks_, os::initialiserTokenByte);
        seen.mutexGateHeld = locked(mutexLocks_, os::gateByte);
        return seen;
    }

    void kill(Actor& actor) override {
        ::kill(actor.pid, SIGKILL);
        // Reaped without waiting for its pipes to end: a forked copy of it still holds them.
        for (int tries = 0; actor.process && tries < 5000 && !actor.process->waitForExit(0s); ++tries) usleep(200);
        for (int tries = 0; tries < 5000 && !processEnded(actor.pid); ++tries) usleep(200);
    }

    bool ended(const Actor& actor) override {
        // A thread ends with its operation (its connection closes), or with its process.
        if (actor.owner != nullptr) return actor.steps != nullptr && actor.steps->closed;
        return processEnded(actor.pid);
    }

    // A futex (the monitor mutex) or a lock (a lock byte), read from the system call it waits in.
    std::string heldInKernel(const Actor& actor) override {
        std::ifstream file("/proc/" + std::to_string(actor.pid) + "/syscall");
        long call = -1;
        if (!(file >> call)) return {};
        if (call == SYS_futex) return "at a mutex";
        if (call == SYS_fcntl) return "at a lock";
        return {};
    }

    std::string doing(const Actor& actor) override {
        std::ifstream file("/proc/" + std::to_string(actor.pid) + "/syscall");
        std::string call;
        std::getline(file, call);
        return call.substr(0, call.find(' '));
    }

    void checkObjects(const Seen& seen, bool started, const Actors& actors, const Fail& fail) override {
        // Nothing of a dead process stays, and every live one counts for itself: the car
        // processes' bytes are the live ones' (once a copy has left its fork handler).
        bool copying = false;
        int live = 0;
        for (const auto& actor : actors) {
            copying = copying || (actor->alive && actor->copying);
            live += actor->alive && actor->counted ? 1 : 0;
        }
        std::vector<os::LockedRange> held;
        if (!copying && os::lockedRanges(blockLocks_, os::firstSlotByte, os::endOfPresenceBytes - 1, held) &&
            static_cast<int>(held.size()) != live) {
            fail("gone", std::to_string(held.size()) + " car processes are counted, " + std::to_string(live) + " live");
        }
        // A car park's monitor mutex is made (robust, process-shared) by the time any car takes
        // it: its object names this car park only once it is.
        os::MutexObject mutex{};
        if (started && pread(mutexLocks_.fd, &mutex, sizeof mutex, 0) == static_cast<ssize_t>(sizeof mutex) &&
            mutex.lifetime == seen.lifetime && (mutex.mutex.__data.__kind & madeMutexKind) != madeMutexKind) {
            fail("made", "the object of this car park's monitor mutex holds a mutex that was never made");
        }
    }

private:
    static bool locked(const os::SharedObject& object, long byte) {
        return object.fd >= 0 && os::byteLockedByAnyone(object, byte);
    }

    void close() {
        if (block_.fd >= 0) os::closeSharedObject(block_);
        for (os::SharedObject* object : {&blockLocks_, &mutexLocks_}) {
            if (object->fd >= 0) ::close(object->fd);
            *object = {};
        }
    }

    std::string driver_;
    os::SharedObject blockLocks_, mutexLocks_;  // descriptors only
    os::SharedObject block_;                    // mapped
};

}  // namespace

std::unique_ptr<Platform> linuxPlatform(const std::string& driver) { return std::make_unique<LinuxPlatform>(driver); }

}  // namespace drux::steps
