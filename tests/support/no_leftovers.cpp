// Runs one test's command and fails the test when a process that the command started outlives
// it: the suite's processes share this user's one car park, so a car process or a board left
// running (a terminal program on a closed terminal, say) would meet the next test, and every
// run would leave more of them behind.
//   no_leftovers COMMAND [ARGUMENTS...]
// It is the command's subreaper: whatever the command starts, however deep and however it
// detaches (a double fork, setsid, a daemon such as a tmux server), becomes this process's
// child once its own parent has ended, so the processes left are exactly this one's children.
// Once the command has ended they have a few seconds to end by themselves (a tmux server that
// has been told to stop, a sanitizer's leak check); each one still running then is named, with
// its command line, and killed, and the test fails. The exit status is the command's own
// (128 + the signal's number when a signal ended it), or 1 when only leftovers were found.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// How long the processes that the command left have to end by themselves.
constexpr auto graceAfterTheCommand = 10s;

// The process's parent, from /proc/PID/stat (after the command's name, which may hold blanks
// and parentheses: the last ')' ends it); -1 when it has gone.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

std::string commandLineOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line) {
        if (c == '\0') c = ' ';
    }
    return line.empty() ? "(no command line)" : line;
}

// Its state and threads, from /proc/PID/status ("R (running), 2 threads"): a leftover that runs
// is one that spins, one that sleeps waits for something that never comes.
std::string stateOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, state, threads;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) state = line.substr(line.find_first_not_of(" \t", 6));
        if (line.rfind("Threads:", 0) == 0) threads = line.substr(line.find_first_not_of(" \t", 8));
    }
    return state + ", " + threads + (threads == "1" ? " thread" : " threads");
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        if (parentOf(static_cast<pid_t>(pid)) == parent) children.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return children;
}

// Reaps every child that has ended; false once there is no child at all.
bool anyChildLeft() {
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended > 0) continue;
        if (ended == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no_leftovers COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "no_leftovers: cannot become the command's subreaper: %s\n", std::strerror(errno));
        return 2;
    }
    pid_t command = 0;
    const int failed = posix_spawnp(&command, argv[1], nullptr, nullptr, argv + 1, environ);
    if (failed != 0) {
        std::fprintf(stderr, "no_leftovers: cannot start %s: %s\n", argv[1], std::strerror(failed));
        return 127;
    }
    int status = 0;
    while (waitpid(command, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    const auto deadline = std::chrono::steady_clock::now() + graceAfterTheCommand;
    std::set<pid_t> named;
    while (anyChildLeft()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Killed one by one: what a killed one had started comes here in its turn.
            for (const pid_t left : childrenOf(getpid())) {
                if (named.insert(left).second) {
                    std::fprintf(stderr, "FAIL: process %d outlived the test (%s), and was killed: %s\n",
                                 static_cast<int>(left), stateOf(left).c_str(), commandLineOf(left).c_str());
                }
                kill(left, SIGKILL);
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    std::fflush(stderr);
    if (exitStatus == 0 && !named.empty()) exitStatus = 1;
    return exitStatus;
}
