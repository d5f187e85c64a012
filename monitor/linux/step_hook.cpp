// The named steps in the steps build of the library (protocol_steps.h): at each one the thread
// tells the controller of its schedule where it is, and waits for the word to go on. The
// controller is a test (tests/steps/), listening on the Unix socket that DRUX_STEPS_SOCKET names;
// each thread of each process talks to it over a connection of its own, made at its first step.
// A forked copy makes its own at its first step: the connection it inherited is its parent's.
//
// A step says its name, and the word to go on is one byte. The controller may instead kill the
// process while it waits here: a kill at that step. When there is no controller, or it has gone,
// a step is nothing, and the process goes on as the shipped library would.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol_steps.h"

namespace drux::steps {
namespace {

constexpr const char* stepNames[] = {
#define DRUX_STEP_NAME(identifier, name, what) name,
    DRUX_PROTOCOL_STEPS(DRUX_STEP_NAME)
#undef DRUX_STEP_NAME
};

thread_local int channel = -1;
thread_local pid_t channelOwner = 0;  // the process that made the channel (a fork copies it)
thread_local bool noController = false;

// A thread's connection ends with the thread, so that its controller sees it go: a key whose
// destructor closes it. (Not a thread_local object with a destructor: that would keep the library
// from ever being unloaded.) The key goes with the library, before its code does.
pthread_key_t threadEnd;
pthread_once_t threadEndMade = PTHREAD_ONCE_INIT;
bool threadEndKey = false;

// The value kept under the key is the thread's own channel variable: still there while the
// key's destructors run, which is before the thread's storage goes.
void closeAtThreadEnd(void* ownChannel) {
    int& fd = *static_cast<int*>(ownChannel);
    if (fd >= 0 && channelOwner == getpid()) close(fd);
    fd = -1;
}

void watchThreadEnd() {
    pthread_once(&threadEndMade, [] { threadEndKey = pthread_key_create(&threadEnd, closeAtThreadEnd) == 0; });
    if (threadEndKey) pthread_setspecific(threadEnd, &channel);
}

__attribute__((destructor)) void forgetThreadEnd() {
    if (threadEndKey) pthread_key_delete(threadEnd);
}

bool sendAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// "hello PID TID", once per connection: the controller tells its processes and threads apart by it.
int connectToController() {
    const char* path = std::getenv("DRUX_STEPS_SOCKET");
    if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    char hello[64];
    const int length = std::snprintf(hello, sizeof hello, "hello %ld %ld\n", static_cast<long>(getpid()),
                                     static_cast<long>(syscall(SYS_gettid)));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || length <= 0 ||
        !sendAll(fd, hello, static_cast<std::size_t>(length))) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool controlled() { return std::getenv("DRUX_STEPS_SOCKET") != nullptr; }

void reach(Step step) {
    if (noController) return;
    if (channel >= 0 && channelOwner != getpid()) {
        close(channel);  // the parent's connection, inherited by a fork: the parent keeps it
        channel = -1;
    }
    if (channel < 0) {
        channel = connectToController();
        channelOwner = getpid();
        if (channel < 0) {
            noController = true;
            return;
        }
        watchThreadEnd();
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s\n", stepNames[static_cast<int>(step)]);
    char go = 0;
    ssize_t got = -1;
    if (length > 0 && sendAll(channel, line, static_cast<std::size_t>(length))) {
        do {
            got = recv(channel, &go, 1, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (got != 1) {  // the controller has gone: no more steps
        close(channel);
        channel = -1;
        noController = true;
    }
}

}  // namespace drux::steps
