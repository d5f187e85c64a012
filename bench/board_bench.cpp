// The board's benchmark: what one picture costs (a look at the car park, its snapshot and its
// drawing for a terminal of 80 by 24), in a car park of six idle car processes, with the
// machine's locks as they are and with 20,000 more byte locks that another user holds on a file
// of its own. For comparison, what reading the machine's list of every lock (/proc/locks) costs
// in each case: the board used to read it for every picture. It needs the car park to itself,
// as the tests do.
//
//   board_bench [PICTURES]   PICTURES per case (default 2000)
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "drux_observer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int carProcesses = 6;
constexpr int foreignLocks = 20000;

// A car process that loads the library and then waits, doing nothing: the bench's worker in its
// "pairs" mode, standing before its first "go". Its start key is the end of /dev/null.
struct IdleCar {
    pid_t pid = -1;
    int control = -1;  // the worker waits on it until it is closed, then ends

    explicit IdleCar(const std::string& worker) {
        int report[2], go[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        posix_spawn_file_actions_adddup2(&actions, go[0], 4);
        std::string mode = "pairs", pairs = "1", path = worker;
        char* argv[] = {path.data(), mode.data(), pairs.data(), nullptr};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "board_bench: cannot start %s\n", worker.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(report[1]);
        close(go[0]);
        control = go[1];
        char ready[6] = {};
        if (read(report[0], ready, 5) != 5 || std::string(ready) != "ready") {
            std::fprintf(stderr, "board_bench: %s did not get ready\n", worker.c_str());
            std::exit(1);
        }
        close(report[0]);
    }
};

// Another user's locks: a child process (as nobody, when we are root) that takes one lock on
// every other byte of a file of its own, so that none merge, and holds them until told to go.
struct ForeignLocks {
    pid_t pid = -1;
    int release = -1;
    std::string who = "this user (not root: no other user to be)";

    ForeignLocks() {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) std::exit(1);
        const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
        if (nobody != nullptr) who = "another user (nobody)";
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(1);
            char path[] = "/tmp/drux_board_bench.XXXXXX";
            const int fd = mkstemp(path);
            if (fd < 0) _exit(1);
            unlink(path);
            for (int i = 0; i < foreignLocks; ++i) {
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = 2L * i;
                lock.l_len = 1;
                if (fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
            }
            if (write(ready[1], "r", 1) != 1) _exit(1);
            char end = 0;
            (void)!read(hold[0], &end, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char r = 0;
        if (read(ready[0], &r, 1) != 1) {
            std::fprintf(stderr, "board_bench: the other user could not take its locks\n");
            std::exit(1);
        }
        close(ready[0]);
    }
    ~ForeignLocks() {
        close(release);
        waitpid(pid, nullptr, 0);
    }
};

struct Figures {
    double median, p99;
};

Figures figuresOf(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    const std::size_t n = microseconds.size();
    return {microseconds[n / 2], microseconds[std::min(n - 1, n * 99 / 100)]};
}

// Times the work that many times, after a tenth as many to warm up, adding each time (in
// microseconds) to the samples.
template <typename Work>
void time(int times, Work work, std::vector<double>& samples) {
    for (int i = 0; i < times / 10; ++i) work();
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        work();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

std::size_t sink = 0;  // keeps the work from being optimised away

void picture() {
    const drux::board::Snapshot snapshot = drux::board::take();
    if (!snapshot.carPark() || snapshot.carProcesses() != carProcesses) {
        std::fprintf(stderr, "board_bench: the board sees %d car processes, not %d\n", snapshot.carProcesses(),
                     carProcesses);
        std::exit(1);
    }
    sink += drux::board::render(snapshot, {80, 24, true, true, true}).size();
}

// The locks of the whole machine, every user's: one line each.
std::size_t readProcLocks() {
    std::ifstream locks("/proc/locks");
    std::size_t lines = 0;
    for (std::string line; std::getline(locks, line);) ++lines;
    sink += lines;
    return lines;
}

void row(const char* what, const Figures& f) { std::printf("  %-44s %9.1f %9.1f\n", what, f.median, f.p99); }

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    if (drux::observer::carParkInUse()) {
        std::fprintf(stderr, "board_bench: this user's car park is in use; end its programs first\n");
        return 1;
    }
    std::string self(argv[0]);
    const std::string worker = self.substr(0, self.rfind('/') + 1) + "bench_worker";
    std::vector<IdleCar> cars;
    for (int i = 0; i < carProcesses; ++i) cars.emplace_back(worker);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (drux::board::take().carProcesses() != carProcesses) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "board_bench: the car processes did not all join the car park\n");
            return 1;
        }
        usleep(1000);
    }

    // On one core: moved between cores, a picture's time jumps between two levels, which would
    // hide what the locks do or do not add.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);

    std::printf(
        "board_bench: one picture (look, snapshot, drawing at 80x24) of a car park of %d car processes,\n"
        "%d pictures a case, in turns; microseconds\n\n",
        carProcesses, pictures);
    std::printf("  %-44s %9s %9s\n", "", "median", "p99");
    // The two cases take turns, a few rounds each, so that what else the machine does falls on
    // both. The list of locks is read apart, afterwards: reading 20,000 lines of it slows what
    // comes next on the same core for a while.
    constexpr int rounds = 5;
    const std::size_t machineLocks = readProcLocks();
    std::vector<double> alone, crowded, procAlone, procCrowded;
    std::string who;
    for (int round = 0; round < rounds; ++round) {
        time(pictures / rounds, picture, alone);
        ForeignLocks locks;
        who = locks.who;
        time(pictures / rounds, picture, crowded);
    }
    time(pictures / 10, readProcLocks, procAlone);
    {
        ForeignLocks locks;
        time(pictures / 10, readProcLocks, procCrowded);
    }
    char more[64];
    std::snprintf(more, sizeof more, "+%d locks of another user", foreignLocks);
    char line[96];
    row("a picture, the machine's locks as they are", figuresOf(alone));
    std::snprintf(line, sizeof line, "a picture, %s", more);
    row(line, figuresOf(crowded));
    std::printf("\n  for comparison, reading /proc/locks once (%zu locks on the machine before):\n", machineLocks);
    row("  the machine's locks as they are", figuresOf(procAlone));
    std::snprintf(line, sizeof line, "  %s", more);
    row(line, figuresOf(procCrowded));
    std::printf("\nThe locks were held by %s. Ratio of medians with/without: a picture %.2f, /proc/locks %.0f.\n",
                who.c_str(), figuresOf(crowded).median / figuresOf(alone).median,
                figuresOf(procCrowded).median / figuresOf(procAlone).median);
    // Each car process ends once its control pipe has no writer.
    for (IdleCar& car : cars) {
        close(car.control);
        waitpid(car.pid, nullptr, 0);
    }
    return sink == 0 ? 1 : 0;
}
