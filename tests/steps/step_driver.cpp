// A car process for the schedules of the steps build: it loads the library it is given at run
// time (so that it can also unload it and load it again), and does what each line of its
// standard input says. Before it reads a line it says "ready" to the controller of its schedule,
// over a connection of its own, so that the controller knows it waits for its next line; a
// forked copy says "idle" over one of its own, once its fork handler is done.
//
//   step_driver LIBRARY
//
//   in | out    one car in or out
//   unload      unload the library (dlclose, FreeLibrary)
//   load        load it again (dlopen, LoadLibrary)
//   fork        (Linux) copy this process (fork, without exec): the copy takes its own hold on
//               the car park (the library's fork handler) and then waits, silent, until it is
//               killed
//   thread-in   start a thread that lets one car in and ends
//   exit        an orderly exit (status 0)
//
// Linux: the controller's Unix socket, DRUX_STEPS_SOCKET; the first line "driver PID PARENT".
// Windows (under Wine): the controller's loopback TCP port, DRUX_STEPS_PORT, as the DLL's steps
// have it (a Windows process reaches no Unix socket); the first line "driver PID 0 THREAD ACTOR",
// with the main thread's id and the controller's name for this process (DRUX_STEPS_ACTOR), said
// before the DLL is loaded: its load's steps come from this process's id, which the controller
// did not choose, and from this thread.
//
// The library's own lines (its trace) go to standard output too. Loading the library runs its
// load-time work: the first load of a car park reads the start key from standard input.
#if defined(_WIN32)
#    include <winsock2.h>
// winsock2.h before windows.h
#    include <windows.h>
#else
#    include <dlfcn.h>
#    include <fcntl.h>
#    include <sys/socket.h>
#    include <sys/un.h>
#    include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Operation = void (*)();

bool sendAll(const std::string& text);

#if defined(_WIN32)

SOCKET channel = INVALID_SOCKET;

bool sendAll(const std::string& text) {
    const char* bytes = text.data();
    int length = static_cast<int>(text.size());
    while (length > 0) {
        const int sent = send(channel, bytes, length, 0);
        if (sent <= 0) return false;
        bytes += sent;
        length -= sent;
    }
    return true;
}

bool connectToController() {
    const char* port = std::getenv("DRUX_STEPS_PORT");
    const char* actor = std::getenv("DRUX_STEPS_ACTOR");
    WSADATA data;
    if (port == nullptr || actor == nullptr || WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    channel = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (channel == INVALID_SOCKET) return false;
    // Each line goes at once: the controller answers every one before the next comes.
    const BOOL noDelay = TRUE;
    setsockopt(channel, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(channel, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    return sendAll("driver " + std::to_string(GetCurrentProcessId()) + " 0 " + std::to_string(GetCurrentThreadId()) +
                   " " + actor + "\n");
}

struct Library {
    HMODULE handle = nullptr;
    Operation carIn = nullptr;
    Operation carOut = nullptr;
};

// GetProcAddress gives every export as a FARPROC, to be cast to what it is.
template <typename Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool load(const char* path, Library& library) {
    library.handle = LoadLibraryA(path);
    if (library.handle == nullptr) return false;
    library.carIn = exported<Operation>(library.handle, "DRUX_Monitor_BilKoererInd");
    library.carOut = exported<Operation>(library.handle, "DRUX_Monitor_BilKoererUd");
    return library.carIn != nullptr && library.carOut != nullptr;
}

void unload(Library& library) {
    FreeLibrary(library.handle);
    library = {};
}

std::string loadError() { return "error " + std::to_string(GetLastError()); }

#else

int channel = -1;

bool sendAll(const std::string& text) {
    return send(channel, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool connectToController() {
    const char* path = std::getenv("DRUX_STEPS_SOCKET");
    if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return false;
    channel = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    if (channel < 0 || connect(channel, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    return sendAll("driver " + std::to_string(getpid()) + " " + std::to_string(getppid()) + "\n");
}

struct Library {
    void* handle = nullptr;
    Operation carIn = nullptr;
    Operation carOut = nullptr;
};

bool load(const char* path, Library& library) {
    library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) return false;
    library.carIn = reinterpret_cast<Operation>(dlsym(library.handle, "DRUX_Monitor_BilKoererInd"));
    library.carOut = reinterpret_cast<Operation>(dlsym(library.handle, "DRUX_Monitor_BilKoererUd"));
    return library.carIn != nullptr && library.carOut != nullptr;
}

void unload(Library& library) {
    dlclose(library.handle);
    library = {};
}

std::string loadError() { return dlerror(); }

// Copies this process: the copy waits, silent, for its end.
bool copyThisProcess() {
    const pid_t copy = ::fork();
    if (copy < 0) return false;
    if (copy > 0) return true;
    // A process group of its own: its parent's end, however it comes, is not its end.
    setpgid(0, 0);
    // Nothing to say on its parent's output, which it would keep open past its end.
    const int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, STDOUT_FILENO);
    dup2(nothing, STDERR_FILENO);
    close(nothing);
    close(channel);  // the parent's
    if (!connectToController()) std::_Exit(3);
    sendAll("idle\n");
    for (;;) pause();
}

#endif

// One word a line, over the connection made at the start.
void say(const std::string& word) { sendAll(word + "\n"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: step_driver LIBRARY\n", stderr);
        return 2;
    }
    if (!connectToController()) {
        std::fputs("step_driver: no controller\n", stderr);
        return 3;
    }
    Library library;
    if (!load(argv[1], library)) {
        std::fprintf(stderr, "step_driver: cannot load %s: %s\n", argv[1], loadError().c_str());
        return 1;
    }
    for (;;) {
        say("ready");
        std::string command;
        if (!std::getline(std::cin, command)) return 0;
        if (command == "in" && library.handle != nullptr) {
            library.carIn();
        } else if (command == "out" && library.handle != nullptr) {
            library.carOut();
        } else if (command == "unload" && library.handle != nullptr) {
            unload(library);
        } else if (command == "load" && library.handle == nullptr) {
            if (!load(argv[1], library)) return 1;
#if !defined(_WIN32)
        } else if (command == "fork") {
            if (!copyThisProcess()) return 1;
#endif
        } else if (command == "thread-in" && library.handle != nullptr) {
            std::thread(library.carIn).detach();
        } else if (command == "exit") {
            std::exit(0);
        } else {
            std::fprintf(stderr, "step_driver: cannot '%s' now\n", command.c_str());
            return 2;
        }
    }
}
