// One process of the benchmark. Built once linked to the monitor library (the cars go through
// the real exports) and once for each floor (floor.h), which writes the same lines with the same
// numbers, one write(2) each, takes the same mutex pairs and polls the same way, and does nothing
// else. Trace lines go to standard output (the benchmark points it at /dev/null); figures go to
// descriptor 3, and descriptor 4 says when to go.
//
//   pairs N              per "go": N entry+exit pairs, then the nanoseconds of CPU time they took
//   drive in|out|both S  on "go": calls back to back for S seconds, then the calls completed
//   handoff-enter        fills the car park; per "go": "calling", one entry, its end time
//   handoff-exit         per "go": its start time, one exit
//   count N              N entry+exit pairs at once, no figures: for an instruction count
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#if defined(DRUX_BENCH_BARE_FLOOR) || defined(DRUX_BENCH_SPLIT_FLOOR) || defined(DRUX_BENCH_BOOST_PEER)
#    define DRUX_BENCH_FLOOR
#    include <atomic>
#    include <charconv>

#    include "floor.h"
#endif
#ifdef DRUX_BENCH_BOOST_PEER
#    include <boost/interprocess/sync/named_mutex.hpp>
#endif
#ifndef DRUX_BENCH_FLOOR
#    include "drux_monitor.h"
#endif

namespace {

constexpr int reportFd = 3;
constexpr int controlFd = 4;

std::int64_t nanosecondsOf(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
std::int64_t nowNs() { return nanosecondsOf(CLOCK_MONOTONIC); }
// The time this thread itself ran, in user space and in the kernel on its behalf: on a shared
// machine a sample that another process's turn on the CPU interrupts does not count that turn.
std::int64_t ownCpuNs() { return nanosecondsOf(CLOCK_THREAD_CPUTIME_ID); }

void report(const std::string& text) {
    const std::string line = text + "\n";
    if (write(reportFd, line.data(), line.size()) < 0) std::exit(1);
}

bool awaitGo() {
    char go = 0;
    for (;;) {
        const ssize_t n = read(controlFd, &go, 1);
        if (n == 1) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

#ifdef DRUX_BENCH_FLOOR

void* mapObject(const char* variable, std::size_t size) {
    const char* name = std::getenv(variable);
    const int fd = name != nullptr ? shm_open(name, O_RDWR, 0) : -1;
    void* memory = fd >= 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "bench floor: cannot map %s (%s)\n", variable, name != nullptr ? name : "not set");
        std::exit(1);
    }
    return memory;
}

// The objects, mapped once by prepare() before the first "go": nothing is looked up again
// per car.
FloorCars* cars = nullptr;

#    ifdef DRUX_BENCH_BOOST_PEER

namespace ipc = boost::interprocess;

ipc::named_mutex* boostMutex = nullptr;

void mapObjects() {
    const char* name = std::getenv(boostMutexVariable);
    if (name == nullptr) {
        std::fprintf(stderr, "bench floor: %s is not set\n", boostMutexVariable);
        std::exit(1);
    }
    boostMutex = new ipc::named_mutex(ipc::open_or_create, name);
    cars = static_cast<FloorCars*>(mapObject(floorCarsVariable, sizeof(FloorCars)));
}
void lock() { boostMutex->lock(); }
void unlock() { boostMutex->unlock(); }

#    else

pthread_mutex_t* mutex = nullptr;

void mapObjects() {
#        ifdef DRUX_BENCH_BARE_FLOOR
    auto* bare = static_cast<BareFloor*>(mapObject(bareFloorVariable, sizeof(BareFloor)));
    mutex = &bare->mutex;
    cars = &bare->cars;
#        else
    mutex = static_cast<pthread_mutex_t*>(mapObject(floorMutexVariable, sizeof(pthread_mutex_t)));
    cars = static_cast<FloorCars*>(mapObject(floorCarsVariable, sizeof(FloorCars)));
#        endif
}
void lock() {
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}
void unlock() { pthread_mutex_unlock(mutex); }

#    endif

// With neverWaitVariable set, the floor never waits: the bare cost of the lock pairs and the
// writes, a ceiling that no polling car park can reach.
const bool neverWait = std::getenv(neverWaitVariable) != nullptr;

std::int32_t get(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void put(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

// One write(2) of a line whose bytes and length the compiler knows. Its result is not looked
// at: the monitor does not stop a car for a reader that has gone either.
template <std::size_t Size>
void writeLine(const char (&literal)[Size]) {
    (void)!write(STDOUT_FILENO, literal, Size - 1);
}

// A line with a count: from the table while the count is one the car park can hold, which
// with the car park's limits is always; beyond them (the ceiling without limits, figure 5)
// built at run time.
void writeBeyondTheTable(std::string_view head, std::int32_t n, std::string_view tail) {
    char text[128];
    std::memcpy(text, head.data(), head.size());
    char* end = std::to_chars(text + head.size(), text + head.size() + 11, n).ptr;
    std::memcpy(end, tail.data(), tail.size());
    (void)!write(STDOUT_FILENO, text, static_cast<std::size_t>(end + tail.size() - text));
}

void writeCountLine(const FloorCountLines& lines, std::int32_t n, std::string_view head, std::string_view tail) {
    if (static_cast<std::uint32_t>(n) <= static_cast<std::uint32_t>(floorPladser)) {
        const FloorLine& line = lines[static_cast<std::size_t>(n)];
        (void)!write(STDOUT_FILENO, line.text, line.size);
    } else {
        writeBeyondTheTable(head, n, tail);
    }
}

// Polls the flag as the monitor does; false when a stop ends the wait.
bool waitWhile(std::int32_t& flag) {
    while (get(flag) != 0) {
        const timespec interval{0, 10'000'000};
        nanosleep(&interval, nullptr);
        if (get(cars->stopRequested) != 0) return false;
    }
    return true;
}

// The lines, numbers, lock pairs, stores and waits of one entry and one exit of the monitor;
// nothing else.
void carIn() {
    FloorCars& c = *cars;
    writeLine("Start paa bil koerer ind\n");
    lock();
    writeCountLine(floorCriticalLines, get(c.biler),
                   "Start paa bil koerer ind - Critical section biler= ", " pladser 10\n");
    while (!neverWait && get(c.biler) >= floorPladser) {
        writeLine("P-hus fuld indk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(c.fuld)) return;
        lock();
    }
    const std::int32_t biler = get(c.biler) + 1;
    const bool nowFull = !neverWait && biler >= floorPladser;
    put(c.tomt, 0);
    put(c.biler, biler);
    if (nowFull) put(c.fuld, 1);
    writeCountLine(floorInLines, biler, "Bil koert ind nu - der er nu ", " biler\n");
    if (nowFull) writeLine("P-hus fuld\n");
    unlock();
    writeLine("Slut paa bil koerer ind\n");
}
void carOut() {
    FloorCars& c = *cars;
    writeLine("Start paa bil koerer ud\n");
    lock();
    while (!neverWait && get(c.biler) <= 0) {
        writeLine("P-hus tomt udk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(c.tomt)) return;
        lock();
    }
    const std::int32_t biler = get(c.biler) - 1;
    const bool nowEmpty = !neverWait && biler <= 0;
    put(c.fuld, 0);
    put(c.biler, biler);
    if (nowEmpty) put(c.tomt, 1);
    writeCountLine(floorOutLines, biler, "Bil koert ud nu - der er nu ", " biler\n");
    if (nowEmpty) writeLine("P-hus tomt\n");
    unlock();
    writeLine("Slut paa bil koerer ud\n");
}
void stopWaiting() { put(cars->stopRequested, 1); }
// Maps the objects before the first "go", so that no figure includes it.
void prepare() { mapObjects(); }

#else

void carIn() { DRUX_Monitor_BilKoererInd(); }
void carOut() { DRUX_Monitor_BilKoererUd(); }
void stopWaiting() { DRUX_Monitor_StopMonitor(); }
void prepare() {}  // the library did it before main

#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pairs" && argc == 3) {
        const long pairs = std::atol(argv[2]);
        prepare();
        report("ready");
        while (awaitGo()) {
            const auto start = ownCpuNs();
            for (long i = 0; i < pairs; ++i) {
                carIn();
                carOut();
            }
            report(std::to_string(ownCpuNs() - start));
        }
        return 0;
    }
    if (mode == "count" && argc == 3) {
        const long pairs = std::atol(argv[2]);
        prepare();
        for (long i = 0; i < pairs; ++i) {
            carIn();
            carOut();
        }
        return 0;
    }
    if (mode == "drive" && argc == 4) {
        const std::string direction = argv[2];
        const std::int64_t duration = static_cast<std::int64_t>(std::atof(argv[3]) * 1e9);
        prepare();
        report("ready");
        if (!awaitGo()) return 1;
        const auto end = nowNs() + duration;
        long calls = 0;
        while (nowNs() < end) {
            if (direction == "both") {
                carIn();
                carOut();
            } else {
                (direction == "in" ? carIn : carOut)();
            }
            // Only what completed in time: a call that the stop ended is no car.
            if (nowNs() <= end) calls += direction == "both" ? 2 : 1;
        }
        // Calls that wait for the other side, which has stopped, return on the stop.
        stopWaiting();
        report(std::to_string(calls));
        return 0;
    }
    if (mode == "handoff-enter") {
        prepare();
        for (int i = 0; i < 10; ++i) carIn();
        report("ready");
        while (awaitGo()) {
            report("calling");
            carIn();
            report(std::to_string(nowNs()));
        }
        return 0;
    }
    if (mode == "handoff-exit") {
        prepare();
        report("ready");
        while (awaitGo()) {
            report(std::to_string(nowNs()));
            carOut();
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s pairs N | count N | drive in|out|both SECONDS | handoff-enter | handoff-exit\n"
                 "(started by car_bench, which makes the objects it needs)\n",
                 argv[0]);
    return 2;
}
