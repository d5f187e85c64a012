/*
 * Listens on a non-blocking socket and keeps, for each connection, the last line it sent, so that
 * a caller can tell which threads have stopped and where. Data arrives only through pump, which
 * polls the listener and the open connections, then accepts and reads what is ready. The lookups
 * therefore know a process only once a pump has read its first line, and the effect of go shows
 * after a later pump.
 */
#include "step_controller.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace drux::steps {

StepController::StepController(Transport transport) : transport_(transport) {
    if (transport == Transport::loopbackTcp) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at 0, so the kernel picks a free one at bind; getsockname reads it back
        // for the environment string.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error(std::string("controller port: ") + std::strerror(errno));
        }
        environment_ = "DRUX_STEPS_PORT=" + std::to_string(ntohs(address.sin_port));
        return;
    }
    char folder[] = "/tmp/drux-steps.XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    folder_ = folder;
    const std::string path = folder_ + "/controller";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has a fixed length, 33 characters and its terminator, so it fits in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0) {
        throw std::runtime_error(std::string("controller socket: ") + std::strerror(errno));
    }
    environment_ = "DRUX_STEPS_SOCKET=" + path;
}

StepController::~StepController() {
    for (const auto& channel : channels_) {
        // A channel that read has closed holds -1 here, so no descriptor is closed twice.
        if (channel->fd >= 0) close(channel->fd);
    }
    if (listener_ >= 0) close(listener_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

Channel* StepController::stepsOf(pid_t pid) const {
    for (const auto& channel : channels_) {
        if (!channel->driver && channel->pid == pid && channel->tid == pid) return channel.get();
    }
    return nullptr;
}

Channel* StepController::driverOf(pid_t pid) const {
    for (const auto& channel : channels_) {
        if (channel->driver && channel->pid == pid) return channel.get();
    }
    return nullptr;
}

void StepController::go(Channel& channel) {
    // Cleared so that the step just left is not taken for a new stop; the next line read fills it
    // again.
    channel.at.clear();
    const char word = 'g';
    // MSG_NOSIGNAL keeps a peer that has died from raising SIGPIPE here. Only an interrupted send
    // is repeated.
    while (send(channel.fd, &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void StepController::accept() {
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // A step's line and its answer are a few bytes each, one after the other: each goes at once.
        const int noDelay = 1;
        if (transport_ == Transport::loopbackTcp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        auto channel = std::make_unique<Channel>();
        channel->fd = fd;
        channels_.push_back(std::move(channel));
    }
}

// The first line of a connection says whose it is: "hello PID TID" (a library thread) or
// "driver PID PARENT [THREAD ACTOR]". Every later line is where it stands.
void StepController::read(Channel& channel) {
    char buffer[512];
    for (;;) {
        const ssize_t got = recv(channel.fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            channel.closed = true;
            close(channel.fd);
            // The channel stays in the list, so pointers to it hold; pump skips it from now on.
            channel.fd = -1;
            return;
        }
        if (got < 0) return;
        channel.partial.append(buffer, static_cast<std::size_t>(got));
        // A read may end inside a line: "hello 7 7\nload.g" yields the greeting and keeps "load.g"
        // until its rest comes.
        for (std::size_t end = channel.partial.find('\n'); end != std::string::npos; end = channel.partial.find('\n')) {
            const std::string line = channel.partial.substr(0, end);
            channel.partial.erase(0, end + 1);
            // A pid of 0 marks a connection that has not yet introduced itself.
            if (channel.pid == 0) {
                std::istringstream words(line);
                std::string kind;
                long first = 0, second = 0, thread = 0;
                words >> kind >> first >> second;
                channel.driver = kind == "driver";
                channel.pid = static_cast<pid_t>(first);
                (channel.driver ? channel.parent : channel.tid) = static_cast<pid_t>(second);
                if (channel.driver) {
                    // "driver 12 7" has no further words, so the main thread is 12; "driver 40 0
                    // 44 1" gives thread 44 and actor "1".
                    channel.mainThread = words >> thread >> channel.actor ? static_cast<pid_t>(thread) : channel.pid;
                }
            } else {
                channel.at = line;
            }
        }
    }
}

bool StepController::pump(Clock::duration timeout) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    // order[i - 1] belongs to watched[i], as the listener comes first. accept may grow channels_
    // meanwhile, but these pointers stay good; new connections are read at the next pump.
    std::vector<Channel*> order;
    for (const auto& channel : channels_) {
        if (channel->fd < 0) continue;
        watched.push_back({channel->fd, POLLIN, 0});
        order.push_back(channel.get());
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // The count is in microseconds and is rounded up: 200 becomes 1 ms, not a poll that returns at
    // once, while 0 stays 0.
    const int ready = poll(watched.data(), watched.size(), static_cast<int>((milliseconds + 999) / 1000));
    if (ready <= 0) return false;
    if (watched[0].revents != 0) accept();
    for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents != 0) read(*order[i - 1]);
    }
    return true;
}

}  // namespace drux::steps
