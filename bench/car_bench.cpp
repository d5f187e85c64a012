// The benchmark: what a car costs through the monitor against the bare system calls it makes,
// how many cars per second a crowd of processes moves, and how long a waiting entry takes to
// notice a freed space. It starts the worker processes itself, their trace lines to /dev/null,
// and prints a table. It needs the car park to itself: no other car process of this user.
//
//   car_bench [--quick]                    every figure but 5b
//   car_bench --start-up-installed [RUNS]  figure 5b, once scripts/bench has put the library
//                                          where the loader looks anyway
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "baseline_state.h"
#include "observer.h"

extern char** environ;

namespace {

std::string binDir;
std::string baselineStateName;

// A worker process: trace lines to /dev/null, figures on a pipe, "go" bytes on another.
class Worker {
public:
    Worker(const std::string& program, const std::vector<std::string>& arguments) {
        int report[2], control[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);  // the start key: none
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        posix_spawn_file_actions_adddup2(&actions, control[0], 4);
        std::vector<std::string> args{binDir + "/" + program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(report[1]);
        close(control[0]);
        report_ = report[0];
        control_ = control[1];
        if (line() != "ready") throw std::runtime_error(program + " did not get ready");
    }
    ~Worker() {
        close(control_);
        close(report_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    void go() {
        if (write(control_, "g", 1) != 1) throw std::runtime_error("worker gone");
    }
    std::string line() {
        std::string text;
        char c = 0;
        while (read(report_, &c, 1) == 1) {
            if (c == '\n') return text;
            text += c;
        }
        throw std::runtime_error("worker ended");
    }
    std::int64_t number() { return std::stoll(line()); }
    void pin(const cpu_set_t& cpus) { sched_setaffinity(pid_, sizeof cpus, &cpus); }

private:
    pid_t pid_ = -1;
    int report_ = -1, control_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size())));
    return values[index];
}

// The baseline's state, made here before any baseline worker starts and made afresh before
// each run: an empty car park and a robust process-shared mutex.
BaselineState* baselineState = nullptr;

void makeBaselineState() {
    baselineStateName = "/drux_bench_baseline." + std::to_string(geteuid());
    shm_unlink(baselineStateName.c_str());
    const int fd = shm_open(baselineStateName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(BaselineState)) != 0) throw std::runtime_error("baseline state object");
    void* memory = mmap(nullptr, sizeof(BaselineState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) throw std::runtime_error("baseline state mapping");
    baselineState = static_cast<BaselineState*>(memory);
    setenv("DRUX_BENCH_BASELINE_STATE", baselineStateName.c_str(), 1);
}

void resetBaselineState() {
    *baselineState = BaselineState{};
    baselineState->tomt = 1;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&baselineState->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

const char* program(bool baseline) { return baseline ? "bench_baseline_worker" : "bench_worker"; }

// 1. One entry+exit pair in one process: nanoseconds per car, median of the samples, with
// the monitor's and the baseline's samples taken in turn so that both see the same machine.
void costOfOneCar(int samples, long pairsPerSample) {
    resetBaselineState();
    Worker monitor(program(false), {"pairs", std::to_string(pairsPerSample)});
    Worker baseline(program(true), {"pairs", std::to_string(pairsPerSample)});
    // On one CPU, the same for both: a shared machine's CPUs differ from one another more
    // than the two programs do.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
    monitor.pin(one);
    baseline.pin(one);
    std::vector<double> monitorNs, baselineNs;
    for (int i = 0; i < samples; ++i) {
        for (auto [worker, into] : {std::pair{&monitor, &monitorNs}, std::pair{&baseline, &baselineNs}}) {
            worker->go();
            into->push_back(static_cast<double>(worker->number()) / static_cast<double>(2 * pairsPerSample));
        }
    }
    const double m = median(monitorNs), b = median(baselineNs);
    std::printf("1. Cost of one car (one process, entry+exit pairs; median of %d samples of %ld pairs)\n", samples,
                pairsPerSample);
    std::printf("   monitor   %8.0f ns/car\n   baseline  %8.0f ns/car\n   ratio     %8.3f   (goal <= 1.15)\n\n", m, b,
                m / b);
}

// 2. P processes calling back to back, half entries and half exits (P = 1: one process doing
// both): cars per second, one fresh car park per run.
enum class Kind { monitor, baseline, baselineNoWaits };

double carsPerSecond(Kind kind, int processes, double seconds, bool eachDrivesBoth = false) {
    resetBaselineState();
    if (kind == Kind::baselineNoWaits) {
        setenv("DRUX_BENCH_BASELINE_NO_WAITS", "1", 1);
    } else {
        unsetenv("DRUX_BENCH_BASELINE_NO_WAITS");
    }
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < processes; ++i) {
        const std::string direction = processes == 1 || eachDrivesBoth ? "both" : (i % 2 == 0 ? "in" : "out");
        workers.push_back(std::make_unique<Worker>(
            program(kind != Kind::monitor), std::vector<std::string>{"drive", direction, std::to_string(seconds)}));
    }
    for (auto& w : workers) w->go();
    std::int64_t calls = 0;
    for (auto& w : workers) calls += w->number();
    unsetenv("DRUX_BENCH_BASELINE_NO_WAITS");
    return static_cast<double>(calls) / seconds;
}

void contendedThroughput(double seconds, int rounds) {
    std::printf("2. Contended throughput (cars per second, median of %d runs of %.1f s each)\n", rounds, seconds);
    std::printf("   %3s %12s %12s %7s %16s\n", "P", "monitor", "baseline", "ratio", "lock+write only");
    for (int p : {1, 2, 4, 8, 16}) {
        std::vector<double> m, b, n;
        // Turn by turn, so that both see the same machine; the ceiling is steady, once is enough.
        for (int r = 0; r < rounds; ++r) {
            m.push_back(carsPerSecond(Kind::monitor, p, seconds));
            b.push_back(carsPerSecond(Kind::baseline, p, seconds));
        }
        n.push_back(carsPerSecond(Kind::baselineNoWaits, p, seconds));
        std::printf("   %3d %12.0f %12.0f %7.3f %16.0f\n", p, median(m), median(b), median(m) / median(b), median(n));
    }
    std::printf("   (goal: ratio >= 0.85 at every P; the last column never waits at a full or empty car park)\n\n");
}

// 4. P processes that each drive in and out back to back: at most P cars, so with P <= 10 no
// car ever waits at a full or empty car park, and the figure is what the mutex and the
// shared block cost when every process wants them at once.
void neverWaiting(double seconds, int rounds) {
    std::printf(
        "4. P processes each driving in and out, never waiting (cars per second, median of %d runs of %.1f s)\n",
        rounds, seconds);
    std::printf("   %3s %12s %12s %7s\n", "P", "monitor", "baseline", "ratio");
    for (int p : {1, 2, 4, 8}) {
        std::vector<double> m, b;
        for (int r = 0; r < rounds; ++r) {
            m.push_back(carsPerSecond(Kind::monitor, p, seconds, true));
            b.push_back(carsPerSecond(Kind::baseline, p, seconds, true));
        }
        std::printf("   %3d %12.0f %12.0f %7.3f\n", p, median(m), median(b), median(m) / median(b));
    }
    std::printf("\n");
}

// 5. Start-up: from exec to the end of a program that loads the library and drives one car in
// and out, against a trivial program that writes the same lines, one write(2) each. The first
// load makes the car park; a later load joins one that a holder keeps alive.
struct Started {
    pid_t pid = -1;
    int input = -1, output = -1;  // the pipes to its standard input and from its standard output
};

Started startProgram(const std::vector<std::string>& args, bool pipeInput, bool pipeOutput) {
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if ((pipeInput && pipe2(input, O_CLOEXEC) != 0) || (pipeOutput && pipe2(output, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> copy = args;
    copy[0] = binDir + "/" + copy[0];
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Started started;
    const int failed = posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeInput) close(input[0]);
    if (pipeOutput) close(output[1]);
    if (failed != 0) throw std::runtime_error("cannot start " + copy[0]);
    started.input = input[1];
    started.output = output[0];
    return started;
}

// Microseconds from the spawn to the end of the program, its output to /dev/null.
double runToEnd(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const Started program = startProgram(args, false, false);
    int status = 0;
    waitpid(program.pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The lines a program writes, read through a pipe up to the one that ends with `last` (or to
// the end of its output).
std::vector<std::string> linesOf(const Started& program, const std::string& last) {
    std::vector<std::string> lines;
    std::string line;
    char c = 0;
    while (read(program.output, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        if (!last.empty() && line.size() >= last.size() &&
            line.compare(line.size() - last.size(), last.size(), last) == 0) {
            break;
        }
        line.clear();
    }
    return lines;
}

std::vector<std::string> baselineArguments(const Started& car) {
    std::vector<std::string> args{"bench_start_baseline"};
    for (const auto& line : linesOf(car, "")) args.push_back(line);
    close(car.output);
    waitpid(car.pid, nullptr, 0);
    return args;
}

// The monitor's program and both baselines, run in turn; microseconds, medians.
struct StartUpFigures {
    double monitor, baseline, baselineC;
};

StartUpFigures timeStartUps(const std::string& carProgram, int runs) {
    const std::vector<std::string> car{carProgram};
    std::vector<std::string> baseline = baselineArguments(startProgram(car, false, true));
    std::vector<std::string> baselineC = baseline;
    baselineC[0] = "bench_start_baseline_c";
    std::vector<double> m, b, c;
    for (int i = 0; i < runs; ++i) {
        m.push_back(runToEnd(car));
        b.push_back(runToEnd(baseline));
        c.push_back(runToEnd(baselineC));
    }
    return {median(m), median(b), median(c)};
}

// Figure 5 for one car program: bench_start_car finds the library through its RPATH, as every
// program of the build tree does; bench_start_car_installed has none and finds it where the
// Debian package installs it, through the loader's cache.
void startUp(const std::string& carProgram, const char* title, int runs) {
    // First loads: nobody else has the car park, so each run makes it afresh.
    const StartUpFigures first = timeStartUps(carProgram, runs);
    // Later loads: a holder made the car park, got its start key and stays until its input ends.
    const Started holder = startProgram({carProgram, "hold"}, true, true);
    if (write(holder.input, "x\n", 2) != 2) throw std::runtime_error("holder gone");
    linesOf(holder, "Slut paa bil koerer ud");
    const StartUpFigures later = timeStartUps(carProgram, runs);
    close(holder.input);
    close(holder.output);
    waitpid(holder.pid, nullptr, 0);
    std::printf("%s\n   (exec to the end of one car in and out; median of %d runs each, in turn)\n", title, runs);
    std::printf("   %-11s %10s %10s %7s %12s %7s\n", "", "monitor", "baseline", "ratio", "C baseline", "ratio");
    for (const auto& [name, f] : {std::pair{"first load", first}, std::pair{"later load", later}}) {
        std::printf("   %-11s %7.0f us %7.0f us %7.3f %9.0f us %7.3f\n", name, f.monitor, f.baseline,
                    f.monitor / f.baseline, f.baselineC, f.monitor / f.baselineC);
    }
    std::printf(
        "   (goal: ratio <= 1.15 against the baseline, a C++ program that writes the same lines;\n"
        "    the C baseline writes them without loading the C++ runtime)\n\n");
}

void startUpOfTheBuildTree(int runs) {
    startUp("bench_start_car", "5. Start-up, the library found through the program's RPATH (the build tree)", runs);
}

void startUpAsInstalled(int runs) {
    try {
        runToEnd({"bench_start_car_installed"});
    } catch (const std::exception&) {
        throw std::runtime_error(
            "bench_start_car_installed does not start: the loader finds no libdrux_monitor.so.1 in the "
            "system's library folder (scripts/bench, run as root, puts this build's library there)");
    }
    startUp("bench_start_car_installed",
            "5b. Start-up, the library in the system's library folder (as the Debian package installs it)", runs);
}

// 3. A full car park, an entry waiting in it, and an exit after a random pause: the time from
// the exit's start to the waiting entry's return.
void handOffLatency(int handOffs) {
    Worker entry(program(false), {"handoff-enter"});
    Worker exit(program(false), {"handoff-exit"});
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(1000, 11000);  // a phase anywhere in the poll interval
    std::vector<double> latencyMs;
    for (int i = 0; i < handOffs; ++i) {
        entry.go();
        if (entry.line() != "calling") throw std::runtime_error("entry worker confused");
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        exit.go();
        const std::int64_t freed = exit.number();
        const std::int64_t entered = entry.number();
        latencyMs.push_back(static_cast<double>(entered - freed) / 1e6);
    }
    std::printf("3. Hand-off latency (%d hand-offs; poll interval 10 ms)\n", handOffs);
    std::printf("   p50 %6.2f ms   (goal <= 6)\n   p99 %6.2f ms   (goal <= 11)\n   max %6.2f ms\n\n",
                percentile(latencyMs, 50), percentile(latencyMs, 99), percentile(latencyMs, 100));
}

std::string machine() {
    utsname u{};
    uname(&u);
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    return cpu + ", " + std::to_string(std::thread::hardware_concurrency()) + " CPUs, " + u.sysname + " " + u.release;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::string self = argv[0];
    binDir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    if (argc > 1 && std::string(argv[1]) == "--cost") {
        makeBaselineState();
        costOfOneCar(21, 20000);
        shm_unlink(baselineStateName.c_str());
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--start-up") {
        startUpOfTheBuildTree(400);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--start-up-installed") {
        // car_bench --start-up-installed [RUNS]: figure 5b, where scripts/bench has put the library.
        try {
            startUpAsInstalled(argc > 2 ? std::atoi(argv[2]) : 400);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "car_bench: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--contended") {
        // car_bench --contended P [RUNS]: only that P, each run's figures, for a closer look.
        const int p = std::atoi(argv[2]);
        const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
        makeBaselineState();
        for (int r = 0; r < runs; ++r) {
            std::printf("P=%d monitor %.0f baseline %.0f\n", p, carsPerSecond(Kind::monitor, p, 2.0),
                        carsPerSecond(Kind::baseline, p, 2.0));
            std::fflush(stdout);
        }
        shm_unlink(baselineStateName.c_str());
        return 0;
    }
    if (drux::os::carParkInUse()) {
        std::fprintf(stderr, "car_bench: a car process of this user is running; end it first\n");
        return 1;
    }
    try {
        makeBaselineState();
        std::printf("Machine: %s\n\n", machine().c_str());
        costOfOneCar(quick ? 5 : 21, quick ? 2000 : 20000);
        contendedThroughput(quick ? 0.5 : 3.0, quick ? 1 : 5);
        handOffLatency(quick ? 100 : 1000);
        neverWaiting(quick ? 0.5 : 2.0, quick ? 1 : 5);
        startUpOfTheBuildTree(quick ? 50 : 400);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "car_bench: %s\n", e.what());
        shm_unlink(baselineStateName.c_str());
        return 1;
    }
    shm_unlink(baselineStateName.c_str());
    return 0;
}
