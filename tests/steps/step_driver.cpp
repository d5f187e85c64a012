// A car process for the schedules of the steps build: it loads the library it is given at run
// time (so that it can also unload it and load it again), and does what each line of its
// standard input says. Before it reads a line it says "ready" to the controller of its schedule,
// over a connection of its own to the controller's socket (DRUX_STEPS_SOCKET), so that the
// controller knows it waits for its next line; a forked copy says "idle" over one of its own, once
// its fork handler is done.
//
//   step_driver LIBRARY
//
//   in | out    one car in or out
//   unload      unload the library (dlclose)
//   load        load it again (dlopen)
//   fork        copy this process (fork, without exec): the copy takes its own hold on the car
//               park (the library's fork handler) and then waits, silent, until it is killed
//   thread-in   start a thread that lets one car in and ends
//   exit        an orderly exit (status 0)
//
// The library's own lines (its trace) go to standard output too. Loading the library runs its
// load-time work: the first load of a car park reads the start key from standard input.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Operation = void (*)();

// "driver PID PARENT" once, then one word a line.
int channel = -1;

void say(const std::string& word) {
    if (channel < 0) {
        const char* path = std::getenv("DRUX_STEPS_SOCKET");
        if (path == nullptr || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return;
        channel = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path, std::strlen(path) + 1);
        if (channel < 0 || connect(channel, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::fputs("step_driver: no controller\n", stderr);
            std::_Exit(3);
        }
        const std::string hello = "driver " + std::to_string(getpid()) + " " + std::to_string(getppid()) + "\n";
        (void)!send(channel, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
    const std::string line = word + "\n";
    (void)!send(channel, line.data(), line.size(), MSG_NOSIGNAL);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: step_driver LIBRARY\n", stderr);
        return 2;
    }
    Library library;
    if (!load(argv[1], library)) {
        std::fprintf(stderr, "step_driver: cannot load %s: %s\n", argv[1], dlerror());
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
            dlclose(library.handle);
            library = {};
        } else if (command == "load" && library.handle == nullptr) {
            if (!load(argv[1], library)) return 1;
        } else if (command == "fork") {
            const pid_t copy = fork();
            if (copy < 0) return 1;
            if (copy == 0) {
                // A process group of its own: its parent's end, however it comes, is not its end.
                setpgid(0, 0);
                // Nothing to say on its parent's output, which it would keep open past its end.
                const int nothing = open("/dev/null", O_WRONLY);
                dup2(nothing, STDOUT_FILENO);
                dup2(nothing, STDERR_FILENO);
                close(nothing);
                close(channel);  // the parent's
                channel = -1;
                say("idle");
                for (;;) pause();
            }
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
