// The benchmark: what a car costs through the monitor against floors that do the same work and
// nothing else (floor.h), how many cars per second a crowd of processes moves, how soon a
// waiting entry notices a freed space, and how long a program takes to start. It starts the
// worker processes itself, their trace lines to /dev/null, and prints each figure with its
// median and spread. It needs the car park to itself: no other car process of this user.
// Whatever it makes in /dev/shm for the floors it removes again, however it ends short of
// kill -9 (the car park's own objects stay, as every car program leaves them).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_usage.h"
#include "drux_observer.h"
#include "floor.h"

extern char** environ;

namespace {

std::string binDir;
bool quick = false;

// --- The floors' objects -------------------------------------------------------------------

// Their names, made once; kept in fixed arrays so that the signal handler can remove them.
struct ObjectName {
    char text[64] = {};
};
ObjectName bareName, mutexName, carsName, boostName;

BareFloor* bareObject = nullptr;
pthread_mutex_t* floorMutex = nullptr;
FloorCars* floorCars = nullptr;

// Everything the benchmark makes in /dev/shm, removed: at the end, on an error, and from the
// handler of an ending signal (unlink(2) underneath, which a signal handler may call).
void removeObjects() {
    for (const ObjectName* name : {&bareName, &mutexName, &carsName}) {
        if (name->text[0] != '\0') shm_unlink(name->text);
    }
    if (boostName.text[0] != '\0') sem_unlink(boostName.text);
}

// The workers alive now, for the same handler: a worker waits for its next "go" or drives for a
// second or two, and would otherwise outlive the benchmark and keep its car park alive.
std::array<volatile sig_atomic_t, 1024> workerPids{};

void noteWorker(pid_t pid, bool alive) {
    for (auto& slot : workerPids) {
        if (alive ? slot == 0 : slot == pid) {
            slot = alive ? pid : 0;
            return;
        }
    }
}

void removeObjectsAndEnd(int signalNumber) {
    for (const auto& pid : workerPids) {
        if (pid != 0) kill(pid, SIGKILL);
    }
    removeObjects();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void* makeObject(ObjectName& name, const char* what, std::size_t size) {
    std::snprintf(name.text, sizeof name.text, "/drux_bench.%u.%s", static_cast<unsigned>(geteuid()), what);
    shm_unlink(name.text);
    const int fd = shm_open(name.text, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("floor object " + std::string(what));
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) throw std::runtime_error("floor object mapping " + std::string(what));
    return memory;
}

void makeObjects() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, removeObjectsAndEnd);
    bareObject = static_cast<BareFloor*>(makeObject(bareName, "bare", sizeof(BareFloor)));
    floorMutex = static_cast<pthread_mutex_t*>(makeObject(mutexName, "mutex", sizeof(pthread_mutex_t)));
    floorCars = static_cast<FloorCars*>(makeObject(carsName, "cars", sizeof(FloorCars)));
    // Boost's named_mutex is a POSIX named semaphore that the peer makes; only its name is here.
    std::snprintf(boostName.text, sizeof boostName.text, "/drux_bench.%u.boost", static_cast<unsigned>(geteuid()));
    setenv(bareFloorVariable, bareName.text, 1);
    setenv(floorMutexVariable, mutexName.text, 1);
    setenv(floorCarsVariable, carsName.text, 1);
    setenv(boostMutexVariable, boostName.text, 1);
}

void makeRobustMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// An empty car park and a free mutex for every floor, before each run.
void resetFloors() {
    for (FloorCars* cars : {&bareObject->cars, floorCars}) {
        *cars = FloorCars{};
        cars->tomt = 1;
    }
    makeRobustMutex(&bareObject->mutex);
    makeRobustMutex(floorMutex);
    sem_unlink(boostName.text);
}

// --- The workers ---------------------------------------------------------------------------

enum class Kind { monitor, bareFloor, splitFloor, boostPeer };
constexpr bool hasBoostPeer = DRUX_BENCH_HAS_BOOST_PEER != 0;

const char* programOf(Kind kind) {
    switch (kind) {
    case Kind::monitor: return "bench_worker";
    case Kind::bareFloor: return "bench_bare_floor";
    case Kind::splitFloor: return "bench_split_floor";
    case Kind::boostPeer: return "bench_boost_peer";
    }
    return "";
}

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::monitor: return "monitor";
    case Kind::bareFloor: return "bare floor";
    case Kind::splitFloor: return "split floor";
    case Kind::boostPeer: return "Boost";
    }
    return "";
}

// The kinds this build can measure: the Boost peer only where it was built.
std::vector<Kind> kinds() {
    std::vector<Kind> all{Kind::monitor, Kind::bareFloor, Kind::splitFloor};
    if (hasBoostPeer) all.push_back(Kind::boostPeer);
    return all;
}

void sayWhereBoostIsMissing() {
    if (!hasBoostPeer) {
        std::printf(
            "   (no Boost peer: libboost-dev was not installed when this was built; apt-get install\n"
            "    libboost-dev, then build again)\n");
    }
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// A worker process: trace lines to /dev/null, figures on a pipe, "go" bytes on another.
class Worker {
public:
    Worker(Kind kind, const std::vector<std::string>& arguments) {
        int report[2], control[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);  // the start key: none
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        posix_spawn_file_actions_adddup2(&actions, control[0], 4);
        std::vector<std::string> args{binDir + "/" + programOf(kind)};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = argvOf(args);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(report[1]);
        close(control[0]);
        report_ = report[0];
        control_ = control[1];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0]);
        }
        noteWorker(pid_, true);
        if (line() != "ready") throw std::runtime_error(args[0] + " did not get ready");
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        close(control_);
        close(report_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            noteWorker(pid_, false);
        }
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
    // Waits for the worker's end (it ends by itself after its last figure) and returns the CPU
    // time it used, user and system.
    double cpuSeconds() {
        rusage usage{};
        int status = 0;
        if (wait4(pid_, &status, 0, &usage) != pid_) throw std::runtime_error("worker lost");
        noteWorker(pid_, false);
        pid_ = -1;
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

private:
    pid_t pid_ = -1;
    int report_ = -1, control_ = -1;
};

// A reader of the car park's journal, as a person runs one in another terminal: parkstatus
// --journal, its lines to /dev/null. While it is there the cars write their lines into the
// journal (car_park_journal.h); start() returns once the car park counts it as a reader.
class JournalReader {
public:
    // On every CPU that the benchmark may use but that one (the cars'), as a reader in another
    // terminal runs beside them: on the cars' own CPU it would take their time slices.
    explicit JournalReader(int carsCpu) {
        sched_getaffinity(0, sizeof cpus_, &cpus_);
        if (CPU_COUNT(&cpus_) > 1) CPU_CLR(static_cast<std::size_t>(carsCpu), &cpus_);
    }
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;
    ~JournalReader() { stop(); }
    void start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{binDir + "/parkstatus", "--journal"};
        std::vector<char*> argv = argvOf(args);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0]);
        }
        noteWorker(pid_, true);
        sched_setaffinity(pid_, sizeof cpus_, &cpus_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (drux::observer::lookAtCarPark().journalReaders < 1) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no journal reader");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Ended as a person ends it (Ctrl+C): it gives its place up, and the cars stop writing.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        noteWorker(pid_, false);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    cpu_set_t cpus_{};
};

// --- Figures and their spread ----------------------------------------------------------------

// A series of samples: its median and quartiles (linear between the samples).
struct Spread {
    double median = 0, low = 0, high = 0;
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

Spread spreadOf(const std::vector<double>& values) {
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)};
}

// Runs' ratios, run by run: each pair of samples was taken close together in time.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1,234,567 ±1.2%": the median, and half the interquartile range as a share of it.
std::string withSpread(const std::vector<double>& values, int decimals = 0) {
    const Spread s = spreadOf(values);
    const std::string digits = fixed(s.median, decimals);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i < point && (point - i) % 3 == 0 && digits[i - 1] != '-') grouped += ',';
        grouped += digits[i];
    }
    if (values.size() < 2) return grouped;  // one sample has no spread
    char text[64];
    std::snprintf(text, sizeof text, "%s ±%.1f%%", grouped.c_str(),
                  s.median != 0 ? 50.0 * (s.high - s.low) / std::fabs(s.median) : 0.0);
    return text;
}

// Padded on the left to a width in columns: "±" is two bytes, one column.
std::string column(const std::string& text, int width) {
    const auto columns = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return std::string(static_cast<std::size_t>(std::max<long>(0, width - columns)), ' ') + text;
}
std::string column(const std::vector<double>& values, int width) { return column(withSpread(values), width); }

// "1.012 (1.005-1.020)": the median of the runs' ratios and its interquartile range.
std::string ratioText(const std::vector<double>& r) {
    const Spread s = spreadOf(r);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", s.median, s.low, s.high);
    return text;
}

// Whether a goal is met, judged on the median; a quick run judges nothing.
std::string verdict(const std::vector<double>& r, bool atMost, double goal) {
    char text[64];
    const double m = spreadOf(r).median;
    std::snprintf(text, sizeof text, "goal %s %.2f: %s", atMost ? "<=" : ">=", goal,
                  quick ? "not judged (quick)" : ((atMost ? m <= goal : m >= goal) ? "met" : "MISSED"));
    return text;
}

// Before the figure's measurement, so that a reader sees what is being measured meanwhile.
void printTitle(const std::string& title, const std::string& how) {
    std::printf("%s\n   (%s%s)\n", title.c_str(), how.c_str(), quick ? "; QUICK: few, short samples, noisy" : "");
    std::fflush(stdout);
}

// --- 1. One car, uncontended -----------------------------------------------------------------

// Entry+exit pairs in one process, every kind in turn on one CPU: nanoseconds per car. Each
// sample is taken by a process of its own, started for it and warmed up by a first run of the
// same pairs: where a process's pages happen to fall in the caches moves its figure by a percent
// or two, as much as the programs differ, and a fresh process per sample makes that part of the
// spread instead of a bias of the whole run. The kinds take their turns in an order shuffled
// anew for each round, so that none always follows the same one.
void costOfOneCar(int samples, long pairsPerSample) {
    std::vector<Kind> all = kinds();
    // On one CPU, the same for all: a shared machine's CPUs differ from one another more than
    // the programs do.
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    printTitle("1. One car in and out, uncontended: ns per car",
               "a process of its own for each sample, all pinned to CPU " + std::to_string(cpu) +
                   ", the kinds in a shuffled turn; median of " + std::to_string(samples) + " samples of " +
                   std::to_string(pairsPerSample) + " pairs after as many to warm up, ± half the interquartile range");
    std::vector<std::vector<double>> ns(all.size());
    std::vector<double> withReader;
    JournalReader reader(cpu);
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::mt19937 random(2718);
    for (int i = 0; i < samples; ++i) {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t k : order) {
            resetFloors();
            Worker worker(all[k], {"pairs", std::to_string(pairsPerSample)});
            worker.pin(one);
            worker.go();
            worker.number();
            worker.go();
            ns[k].push_back(static_cast<double>(worker.number()) / static_cast<double>(2 * pairsPerSample));
        }
        // And the monitor once more, with a reader of the journal there (once its car park runs,
        // which the worker's load starts): the cars then write every line into it too.
        Worker worker(Kind::monitor, {"pairs", std::to_string(pairsPerSample)});
        worker.pin(one);
        reader.start();
        worker.go();
        worker.number();
        worker.go();
        withReader.push_back(static_cast<double>(worker.number()) / static_cast<double>(2 * pairsPerSample));
        reader.stop();
    }
    for (std::size_t k = 0; k < all.size(); ++k)
        std::printf("   %-12s %s\n", nameOf(all[k]), column(ns[k], 16).c_str());
    std::printf("   %-12s %s   (a journal reader there: parkstatus --journal)\n", "monitor+j",
                column(withReader, 16).c_str());
    sayWhereBoostIsMissing();
    std::printf("   monitor / bare floor   %s   %s\n", ratioText(ratios(ns[0], ns[1])).c_str(),
                verdict(ratios(ns[0], ns[1]), true, 1.02).c_str());
    std::printf("   monitor / split floor  %s\n", ratioText(ratios(ns[0], ns[2])).c_str());
    std::printf("   with a journal reader / without  %s   %s\n", ratioText(ratios(withReader, ns[0])).c_str(),
                verdict(ratios(withReader, ns[0]), true, 1.10).c_str());
    std::printf("   with a journal reader / bare floor  %s\n\n", ratioText(ratios(withReader, ns[1])).c_str());
}

// --- 2. Instructions per pair ----------------------------------------------------------------

std::string valgrindPath() {
    for (const char* folder : {"/usr/bin", "/usr/local/bin"}) {
        std::string path = std::string(folder) + "/valgrind";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// User-space instructions of one worker run of `pairs` pairs, as callgrind counts them.
double instructionsOf(const std::string& valgrind, Kind kind, long pairs) {
    resetFloors();
    std::vector<std::string> args{
        valgrind, "--tool=callgrind",   "--callgrind-out-file=/dev/null", binDir + "/" + programOf(kind),
        "count",  std::to_string(pairs)};
    std::vector<char*> argv = argvOf(args);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n = 0; failed == 0 && (n = read(errors[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(errors[0]);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("callgrind of " + std::string(programOf(kind)) + " failed:\n" + text);
    }
    const std::size_t at = text.find("Collected : ");
    if (at == std::string::npos) throw std::runtime_error("callgrind gave no count:\n" + text);
    return std::strtod(text.c_str() + at + std::strlen("Collected : "), nullptr);
}

void instructionsPerPair(long pairs) {
    printTitle(
        "2. User-space instructions per entry+exit pair",
        "callgrind, a run of " + std::to_string(pairs) + " pairs less a run of none, each in a process of its own");
    const std::string valgrind = valgrindPath();
    if (valgrind.empty()) {
        std::printf("   not measured: valgrind is not installed (apt-get install valgrind)\n\n");
        return;
    }
    for (Kind kind : kinds()) {
        const double perPair =
            (instructionsOf(valgrind, kind, pairs) - instructionsOf(valgrind, kind, 0)) / static_cast<double>(pairs);
        std::printf("   %-12s %8.0f\n", nameOf(kind), perPair);
    }
    sayWhereBoostIsMissing();
    std::printf("\n");
}

// --- 3 and 5. Processes at once ----------------------------------------------------------------

struct Run {
    double carsPerSecond = 0, carsPerCpuSecond = 0;
};

// The first n CPUs that this benchmark may run on (taskset chooses them), one a worker: every
// kind's workers on the same CPUs, so that where the scheduler happens to put them (two on one
// core, or on the far side of the machine) differs from nothing but the kind.
constexpr std::size_t cpuCount = CPU_SETSIZE;

cpu_set_t firstCpus(int n) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    for (std::size_t cpu = 0; cpu < cpuCount && CPU_COUNT(&chosen) < n; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen);
    }
    return chosen;
}

std::string cpuList(const cpu_set_t& cpus) {
    std::string list;
    for (std::size_t cpu = 0; cpu < cpuCount; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    }
    return list;
}

// P processes calling back to back for a while: each driving in and out (eachDrivesBoth), or
// half entries and half exits (P = 1: one process doing both). One fresh car park per run.
// With pinned, worker i runs on the i-th CPU of firstCpus(processes) alone.
Run drive(Kind kind, int processes, double seconds, bool eachDrivesBoth, bool neverWaitAtAll = false,
          bool pinned = false) {
    resetFloors();
    if (neverWaitAtAll) setenv(neverWaitVariable, "1", 1);
    const cpu_set_t cpus = firstCpus(processes);
    std::vector<std::unique_ptr<Worker>> workers;
    std::size_t next = 0;  // the next CPU of cpus to look at
    for (int i = 0; i < processes; ++i) {
        const std::string direction = processes == 1 || eachDrivesBoth ? "both" : (i % 2 == 0 ? "in" : "out");
        workers.push_back(
            std::make_unique<Worker>(kind, std::vector<std::string>{"drive", direction, std::to_string(seconds)}));
        while (pinned && next < cpuCount && !CPU_ISSET(next, &cpus)) ++next;
        if (pinned && next < cpuCount) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(next++, &one);
            workers.back()->pin(one);
        }
    }
    unsetenv(neverWaitVariable);
    for (auto& w : workers) w->go();
    std::int64_t calls = 0;
    double cpuSeconds = 0;
    for (auto& w : workers) {
        calls += w->number();
        cpuSeconds += w->cpuSeconds();
    }
    return {static_cast<double>(calls) / seconds, cpuSeconds > 0 ? static_cast<double>(calls) / cpuSeconds : 0};
}

void neverWaiting(double seconds, int rounds) {
    printTitle("3. Never waiting: P processes each driving in and out back to back, cars per second",
               "at most P cars, so with P <= 10 nobody polls; each process pinned to a CPU of its own, CPUs " +
                   cpuList(firstCpus(8)) + "; every kind in turn, median of " + std::to_string(rounds) + " runs of " +
                   fixed(seconds, 1) + " s, ± half the interquartile range");
    const std::vector<Kind> all = kinds();
    std::printf("   %2s", "P");
    for (Kind kind : all) std::printf(" %18s", nameOf(kind));
    std::printf("\n");
    struct Row {
        int p;
        std::vector<std::vector<double>> perSecond, perCpu;
    };
    std::vector<Row> rows;
    for (int p : {1, 2, 4, 8}) {
        Row row{p, std::vector<std::vector<double>>(all.size()), std::vector<std::vector<double>>(all.size())};
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t k = 0; k < all.size(); ++k) {
                const Run run = drive(all[k], p, seconds, true, false, true);
                row.perSecond[k].push_back(run.carsPerSecond);
                row.perCpu[k].push_back(run.carsPerCpuSecond);
            }
        }
        std::printf("   %2d", p);
        for (std::size_t k = 0; k < all.size(); ++k) std::printf(" %s", column(row.perSecond[k], 18).c_str());
        std::printf("\n");
        std::fflush(stdout);
        rows.push_back(std::move(row));
    }
    sayWhereBoostIsMissing();
    std::printf("   cars per CPU second (user and system time of every process of the run):\n   %2s", "P");
    for (Kind kind : all) std::printf(" %18s", nameOf(kind));
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("   %2d", row.p);
        for (std::size_t k = 0; k < all.size(); ++k) std::printf(" %s", column(row.perCpu[k], 18).c_str());
        std::printf("\n");
    }
    std::printf("   ratios, run by run (median and interquartile range):\n");
    for (const Row& row : rows) {
        const auto split = ratios(row.perSecond[0], row.perSecond[2]);
        const auto bare = ratios(row.perSecond[0], row.perSecond[1]);
        std::printf("   P=%d  monitor / split floor %s  %s\n", row.p, ratioText(split).c_str(),
                    verdict(split, false, 0.97).c_str());
        std::printf("        monitor / bare floor  %s  %s\n", ratioText(bare).c_str(),
                    verdict(bare, false, 0.92).c_str());
        if (hasBoostPeer) {
            const auto boost = ratios(row.perCpu[0], row.perCpu[3]);
            std::printf("        per CPU second, monitor / Boost %s  %s\n", ratioText(boost).c_str(),
                        verdict(boost, false, 1.0).c_str());
        }
    }
    std::printf("\n");
}

void contendedThroughput(double seconds, int rounds) {
    printTitle("5. Contended: P processes, entries apart from exits (P = 1: one doing both), cars per second",
               "they wait at a full or an empty car park, polling every 10 ms, as the floor does; median of " +
                   std::to_string(rounds) + " runs of " + fixed(seconds, 1) + " s in turn");
    std::printf("   %3s %18s %18s %22s %18s\n", "P", "monitor", "bare floor", "ratio", "floor, no waits");
    for (int p : {1, 2, 4, 8, 16}) {
        std::vector<double> m, b;
        for (int r = 0; r < rounds; ++r) {
            m.push_back(drive(Kind::monitor, p, seconds, false).carsPerSecond);
            b.push_back(drive(Kind::bareFloor, p, seconds, false).carsPerSecond);
        }
        // The ceiling is steady: once is enough.
        const double ceiling = drive(Kind::bareFloor, p, seconds, false, true).carsPerSecond;
        const auto r = ratios(m, b);
        std::printf("   %3d %s %s %22s %s  %s\n", p, column(m, 18).c_str(), column(b, 18).c_str(), ratioText(r).c_str(),
                    column(std::vector<double>{ceiling}, 18).c_str(), verdict(r, false, 0.85).c_str());
        std::fflush(stdout);
    }
    std::printf("   (the last column: the floor's locks and writes without the car park's limits)\n\n");
}

// car_bench --contended-at P [RUNS]: each run's figures, for a closer look.
void contendedAt(int p, int runs) {
    for (int r = 0; r < runs; ++r) {
        std::printf("P=%d monitor %.0f bare floor %.0f\n", p, drive(Kind::monitor, p, 2.0, false).carsPerSecond,
                    drive(Kind::bareFloor, p, 2.0, false).carsPerSecond);
        std::fflush(stdout);
    }
}

// --- 4. Start-up -----------------------------------------------------------------------------

// From exec to the end of a program that loads the library and drives one car in and out,
// against a trivial program that writes the same lines, one write(2) each. The first load makes
// the car park; a later load joins one that a holder keeps alive.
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
    std::vector<char*> argv = argvOf(copy);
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

// Microseconds from the spawn to the end of the program, its output to /dev/null; and of them
// the CPU time that the program itself used, in user space and in the kernel. On a shared
// machine the first includes the turns of other processes on the CPU, which the second leaves
// out.
struct RunTime {
    double wallUs = 0, cpuUs = 0;
};

RunTime runToEnd(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const Started program = startProgram(args, false, false);
    int status = 0;
    rusage usage{};
    wait4(program.pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    const auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return {std::chrono::duration<double, std::micro>(end - start).count(), us(usage.ru_utime) + us(usage.ru_stime)};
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

// The monitor's program and both baselines, run in turn; microseconds, and the CPU time of the
// first two.
struct StartUpFigures {
    std::vector<double> monitor, baseline, baselineC;
    std::vector<double> monitorCpu, baselineCpu;
};

StartUpFigures timeStartUps(const std::string& carProgram, int runs) {
    const std::vector<std::string> car{carProgram};
    std::vector<std::string> baseline = baselineArguments(startProgram(car, false, true));
    std::vector<std::string> baselineC = baseline;
    baselineC[0] = "bench_start_baseline_c";
    StartUpFigures f;
    for (int i = 0; i < runs; ++i) {
        const RunTime m = runToEnd(car), b = runToEnd(baseline);
        f.monitor.push_back(m.wallUs);
        f.monitorCpu.push_back(m.cpuUs);
        f.baseline.push_back(b.wallUs);
        f.baselineCpu.push_back(b.cpuUs);
        f.baselineC.push_back(runToEnd(baselineC).wallUs);
    }
    return f;
}

// Figure 4 for one car program: bench_start_car names the library by its path relative to
// itself, as every program of the build tree does; bench_start_car_installed names it as a
// program of the Debian package does, and finds it where that package installs it, through the
// loader's cache.
void startUp(const std::string& carProgram, const std::string& title, int runs) {
    // The locale decides how the prompt's letter is written (and whether finding out costs a look
    // at the locale's files): LC_ALL, else LC_CTYPE, else LANG, as the C library takes them.
    std::string locale = "C";
    for (const char* variable : {"LANG", "LC_CTYPE", "LC_ALL"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') locale = value;
    }
    printTitle(title, "exec, the entry program's start prompt (locale " + locale +
                          "), then one car in and out, in µs; median of " + std::to_string(runs) +
                          " runs each, in turn, ± half the interquartile range");
    // First loads: nobody else has the car park, so each run makes it afresh.
    const StartUpFigures first = timeStartUps(carProgram, runs);
    // Later loads: a holder made the car park, got its start keys (the car park's and its own)
    // and stays until its input ends.
    const Started holder = startProgram({carProgram, "hold"}, true, true);
    if (write(holder.input, "x\nx\n", 4) != 4) throw std::runtime_error("holder gone");
    linesOf(holder, "Slut paa bil koerer ud");
    const StartUpFigures later = timeStartUps(carProgram, runs);
    close(holder.input);
    close(holder.output);
    waitpid(holder.pid, nullptr, 0);
    std::printf("   %-11s %16s %16s %22s %16s\n", "", "monitor", "baseline", "ratio", "C baseline");
    for (const auto& [name, f] : {std::pair{"first load", &first}, std::pair{"later load", &later}}) {
        const auto r = ratios(f->monitor, f->baseline);
        std::printf("   %-11s %s %s %22s %s  %s\n", name, column(f->monitor, 16).c_str(),
                    column(f->baseline, 16).c_str(), ratioText(r).c_str(), column(f->baselineC, 16).c_str(),
                    verdict(r, true, 1.15).c_str());
        std::printf("   %-11s %s %s %22s\n", "  CPU time", column(f->monitorCpu, 16).c_str(),
                    column(f->baselineCpu, 16).c_str(), ratioText(ratios(f->monitorCpu, f->baselineCpu)).c_str());
    }
    std::printf(
        "   (the baseline: a trivial C++ program that writes the same lines, one write(2) each; the C\n"
        "    baseline writes them without loading the C++ runtime; CPU time: the program's own, in\n"
        "    user space and in the kernel, without other processes' turns on the CPU)\n\n");
}

void startUpOfTheBuildTree(int runs) {
    startUp("bench_start_car", "4. Start-up in the build tree (the library named by its path relative to the program)",
            runs);
}

void startUpAsInstalled(int runs) {
    try {
        (void)runToEnd({"bench_start_car_installed"});
    } catch (const std::exception&) {
        throw std::runtime_error(
            "bench_start_car_installed does not start: the loader finds no libdrux_monitor.so.<major> in the "
            "system's library folder (scripts/bench, run as root, puts this build's library there)");
    }
    startUp("bench_start_car_installed",
            "4b. Start-up, the library in the system's library folder (as the Debian package installs it)", runs);
}

// --- 6. Hand-off latency -----------------------------------------------------------------------

// A full car park, an entry waiting in it, and an exit after a random pause: the time from the
// exit's start to the waiting entry's return.
void handOffLatency(int handOffs) {
    Worker entry(Kind::monitor, {"handoff-enter"});
    Worker exit(Kind::monitor, {"handoff-exit"});
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(1000, 11000);  // a phase anywhere in the poll interval
    printTitle("6. Hand-off latency", std::to_string(handOffs) + " hand-offs; poll interval 10 ms");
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
    const double p50 = quantile(latencyMs, 0.5), p99 = quantile(latencyMs, 0.99);
    std::printf("   p50 %6.2f ms   %s\n   p99 %6.2f ms   %s\n   max %6.2f ms\n\n", p50, verdict({p50}, true, 6).c_str(),
                p99, verdict({p99}, true, 11).c_str(), quantile(latencyMs, 1.0));
}

// --- 7. A crowd ------------------------------------------------------------------------------

// Car processes that have loaded the library and wait, at their own start prompt, for a key
// that does not come: each holds its part of the car park (a process slot or a byte past them)
// and does nothing else. The first started the car park and drove a car; the others joined it.
// Their input ends with the crowd, and each then drives one car and ends.
class IdleCrowd {
public:
    explicit IdleCrowd(int size) {
        members_.push_back(startProgram({"bench_start_car", "hold"}, true, true));
        if (write(members_.front().input, "x\nx\n", 4) != 4) throw std::runtime_error("the crowd's first is gone");
        linesOf(members_.front(), "Slut paa bil koerer ud");
        close(members_.front().output);
        for (int i = 1; i < size; ++i) members_.push_back(startProgram({"bench_start_car", "hold"}, true, false));
        // All of them loaded, as the car park itself tells: each counts once it holds its byte.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(drux::observer::lookAtCarPark().finding == drux::observer::CarParkFinding::carPark &&
                 drux::observer::liveCarProcesses() == size)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the crowd did not gather");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    IdleCrowd(const IdleCrowd&) = delete;
    IdleCrowd& operator=(const IdleCrowd&) = delete;
    ~IdleCrowd() {
        for (const Started& member : members_) close(member.input);
        for (const Started& member : members_) waitpid(member.pid, nullptr, 0);
    }

private:
    std::vector<Started> members_;
};

// Start-up of one more program beside an idle crowd, and cars per second of a busy one: every
// process of it driving in and out back to back, waiting at a full car park as the floor does.
void crowd(int runs, double seconds, int rounds) {
    printTitle(
        "7. A crowd: one more program's start-up beside N idle car processes, and cars per second of N busy ones",
        "start-up as figure 4's later load, median of " + std::to_string(runs) +
            " runs each, in turn, ± half the interquartile range; cars per second: median of " +
            std::to_string(rounds) + " runs of " + fixed(seconds, 1) + " s, every kind in turn");
    const std::vector<int> sizes{1, 100, 500};
    std::printf("   %5s %16s %16s %22s %16s %16s %22s\n", "N", "start-up, µs", "baseline", "ratio", "CPU µs",
                "baseline", "ratio");
    for (const int size : sizes) {
        const IdleCrowd idle(size);
        const StartUpFigures f = timeStartUps("bench_start_car", runs);
        const auto cpu = ratios(f.monitorCpu, f.baselineCpu);
        std::printf("   %5d %s %s %22s %s %s %22s  %s\n", size, column(f.monitor, 16).c_str(),
                    column(f.baseline, 16).c_str(), ratioText(ratios(f.monitor, f.baseline)).c_str(),
                    column(f.monitorCpu, 16).c_str(), column(f.baselineCpu, 16).c_str(), ratioText(cpu).c_str(),
                    verdict(cpu, true, 1.2).c_str());
        std::fflush(stdout);
    }
    std::printf("   %5s %18s %18s %18s %22s %22s\n", "N", "monitor, cars/s", "bare floor", "split floor",
                "monitor / bare", "monitor / split");
    for (const int size : sizes) {
        std::vector<double> m, b, s;
        for (int r = 0; r < rounds; ++r) {
            m.push_back(drive(Kind::monitor, size, seconds, true).carsPerSecond);
            b.push_back(drive(Kind::bareFloor, size, seconds, true).carsPerSecond);
            s.push_back(drive(Kind::splitFloor, size, seconds, true).carsPerSecond);
        }
        std::printf("   %5d %s %s %s %22s %22s\n", size, column(m, 18).c_str(), column(b, 18).c_str(),
                    column(s, 18).c_str(), ratioText(ratios(m, b)).c_str(), ratioText(ratios(m, s)).c_str());
        std::fflush(stdout);
    }
    std::printf(
        "   (idle: at their own start prompt, each holding its part of the car park; busy: each driving in\n"
        "    and out back to back, the entries waiting at a full car park; the start-up's goal is judged on\n"
        "    the CPU time, which other processes' turns on a shared machine leave out)\n\n");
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

// --- The command line --------------------------------------------------------------------------

int usageError(const std::string& why) {
    std::fprintf(stderr, "car_bench: %s\n%s", why.c_str(), usageText);
    return 2;
}

// A count from the command line: a whole number from 1 up, or nothing.
bool parseCount(const char* text, int& count) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1'000'000) return false;
    count = static_cast<int>(value);
    return true;
}

int runGuarded(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "car_bench: %s\n", e.what());
        removeObjects();
        return 1;
    }
    removeObjects();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    binDir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    const std::vector<std::string> args(argv + 1, argv + argc);

    struct Figure {
        const char* option;
        std::function<void()> run;
        bool chosen = false;
    };
    std::array<Figure, 7> figures{{
        {"--cost", [] { costOfOneCar(quick ? 5 : 41, quick ? 2000 : 20000); }},
        {"--instructions", [] { instructionsPerPair(quick ? 200 : 2000); }},
        {"--never-waiting", [] { neverWaiting(quick ? 0.3 : 1.5, quick ? 1 : 5); }},
        {"--start-up", [] { startUpOfTheBuildTree(quick ? 50 : 400); }},
        {"--contended", [] { contendedThroughput(quick ? 0.3 : 2.0, quick ? 1 : 5); }},
        {"--hand-off", [] { handOffLatency(quick ? 100 : 1000); }},
        {"--crowd", [] { crowd(quick ? 20 : 200, quick ? 0.5 : 2.0, quick ? 1 : 5); }},
    }};
    std::function<void()> single;  // --contended-at or --start-up-installed, alone
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (a == "--quick") {
            quick = true;
            continue;
        }
        auto* const figure =
            std::find_if(figures.begin(), figures.end(), [&](const Figure& f) { return a == f.option; });
        if (figure != figures.end()) {
            figure->chosen = true;
            continue;
        }
        if (a == "--contended-at" || a == "--start-up-installed") {
            int first = 0, second = a == "--contended-at" ? 5 : 400;
            const bool needsP = a == "--contended-at";
            if (needsP && (i + 1 >= args.size() || !parseCount(args[++i].c_str(), first))) {
                return usageError("--contended-at needs a number of processes");
            }
            if (i + 1 < args.size() && args[i + 1][0] != '-' && !parseCount(args[++i].c_str(), second)) {
                return usageError("not a number of runs: '" + args[i] + "'");
            }
            if (i + 1 != args.size() || single) return usageError(a + " goes alone");
            single = needsP ? std::function<void()>([first, second] { contendedAt(first, second); })
                            : std::function<void()>([second] { startUpAsInstalled(second); });
            continue;
        }
        return usageError("unknown option '" + a + "'");
    }
    if (single && (quick || std::any_of(figures.begin(), figures.end(), [](const Figure& f) { return f.chosen; }))) {
        return usageError("--contended-at and --start-up-installed go alone");
    }

    // A crowd of 500 workers holds two pipes each here.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (drux::observer::carParkInUse()) {
        std::fprintf(stderr, "car_bench: a car process of this user is running; end it first\n");
        return 1;
    }
    return runGuarded([&] {
        makeObjects();
        if (single) {
            single();
            return;
        }
        const bool all = std::none_of(figures.begin(), figures.end(), [](const Figure& f) { return f.chosen; });
        std::printf("Machine: %s\n", machine().c_str());
        if (quick) std::printf("QUICK RUN: few and short samples; every figure is noisy and no goal is judged.\n");
        std::printf("\n");
        for (Figure& figure : figures) {
            if (all || figure.chosen) {
                figure.run();
                std::fflush(stdout);
            }
        }
    });
}
