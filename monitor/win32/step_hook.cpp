// The named steps in the steps build of the DLL (protocol_steps.h): at each one the thread tells
// the controller of its schedule where it is, and waits for the word to go on, as on Linux
// (linux/step_hook.cpp), over a loopback TCP connection to the port that DRUX_STEPS_PORT names:
// a Windows process, and one under Wine, reaches no Unix socket. Each thread makes its own
// connection at its first step, and says "hello PID TID" first.
//
// A step says its name, and the word to go on is one byte. The controller may instead end the
// process while it waits here (TerminateProcess, or under Wine a kill of its process): a kill at
// that step. Without a controller a step is nothing, and the process goes on as the shipped DLL
// would.
#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "protocol_steps.h"

namespace drux::steps {
namespace {

constexpr const char* stepNames[] = {
#define DRUX_STEP_NAME(identifier, name, what) name,
    DRUX_PROTOCOL_STEPS(DRUX_STEP_NAME)
#undef DRUX_STEP_NAME
};

thread_local SOCKET channel = INVALID_SOCKET;
thread_local bool noController = false;

bool sendAll(SOCKET socket, const char* bytes, int length) {
    while (length > 0) {
        const int sent = send(socket, bytes, length, 0);
        if (sent <= 0) return false;
        bytes += sent;
        length -= sent;
    }
    return true;
}

SOCKET connectToController() {
    const char* port = std::getenv("DRUX_STEPS_PORT");
    if (port == nullptr) return INVALID_SOCKET;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char hello[64];
    const int length =
        std::snprintf(hello, sizeof hello, "hello %lu %lu\n", GetCurrentProcessId(), GetCurrentThreadId());
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || length <= 0 ||
        !sendAll(socket, hello, length)) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

}  // namespace

bool controlled() { return std::getenv("DRUX_STEPS_PORT") != nullptr; }

void reach(Step step) {
    if (noController) return;
    if (channel == INVALID_SOCKET) {
        channel = connectToController();
        if (channel == INVALID_SOCKET) {
            noController = true;
            return;
        }
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s\n", stepNames[static_cast<int>(step)]);
    char go = 0;
    if (length <= 0 || !sendAll(channel, line, length) || recv(channel, &go, 1, 0) != 1) {
        closesocket(channel);  // the controller has gone: no more steps
        channel = INVALID_SOCKET;
        noController = true;
    }
}

}  // namespace drux::steps
