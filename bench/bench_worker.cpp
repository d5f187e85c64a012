// One process of the benchmark. Built once linked to the monitor library (the cars go through
// the real exports) and once for each floor (floor.h), which writes the same lines with the same
// numbers, one write(2) each, takes the same mutex pairs and polls the same way, and does nothing
// else. Trace lines go to standard output (the benchmark points it at /dev/null); figures go to
// descriptor 3, and descriptor 4 says when to go.
//
//   pairs N              per "go": N entry+exit pairs, then the nanoseconds they took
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

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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

#    ifdef DRUX_BENCH_BOOST_PEER

namespace ipc = boost::interprocess;

const char* boostMutexName() {
    const char* name = std::getenv(boostMutexVariable);
    if (name == nullptr) {
        std::fprintf(stderr, "bench floor: %s is not set\n", boostMutexVariable);
        std::exit(1);
    }
    return name;
}
ipc::named_mutex& boostMutex() {
    static ipc::named_mutex mutex(ipc::open_or_create, boostMutexName());
    return mutex;
}
FloorCars& cars() {
    static auto* state = static_cast<FloorCars*>(mapObject(floorCarsVariable, sizeof(FloorCars)));
    return *state;
}
void lock() { boostMutex().lock(); }
void unlock() { boostMutex().unlock(); }

#    else

#        ifdef DRUX_BENCH_BARE_FLOOR
BareFloor& bare() {
    static auto* floor = static_cast<BareFloor*>(mapObject(bareFloorVariable, sizeof(BareFloor)));
    return *floor;
}
pthread_mutex_t* mutex() { return &bare().mutex; }
FloorCars& cars() { return bare().cars; }
#        else
pthread_mutex_t* mutex() {
    static auto* object = static_cast<pthread_mutex_t*>(mapObject(floorMutexVariable, sizeof(pthread_mutex_t)));
    return object;
}
FloorCars& cars() {
    static auto* state = static_cast<FloorCars*>(mapObject(floorCarsVariable, sizeof(FloorCars)));
    return *state;
}
#        endif

void lock() {
    if (pthread_mutex_lock(mutex()) == EOWNERDEAD) pthread_mutex_consistent(mutex());
}
void unlock() { pthread_mutex_unlock(mutex()); }

#    endif

// With neverWaitVariable set, the floor never waits: the bare cost of the lock pairs and the
// writes, a ceiling that no polling car park can reach.
const bool neverWait = std::getenv(neverWaitVariable) != nullptr;

std::int32_t get(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void put(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

// A line as a hand-written program would build it: the texts and numbers into a buffer on the
// stack, then one write.
void append(char*& end, std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
}
void append(char*& end, std::int32_t number) { end = std::to_chars(end, end + 11, number).ptr; }

template <typename... Parts>
void writeLine(const Parts&... parts) {
    char text[128];
    char* end = text;
    (append(end, parts), ...);
    if (write(STDOUT_FILENO, text, static_cast<std::size_t>(end - text)) < 0) std::exit(1);
}

// Polls the flag as the monitor does; false when a stop ends the wait.
bool waitWhile(std::int32_t& flag) {
    while (get(flag) != 0) {
        const timespec interval{0, 10'000'000};
        nanosleep(&interval, nullptr);
        if (get(cars().stopRequested) != 0) return false;
    }
    return true;
}

constexpr std::int32_t pladser = 10;

// The lines, numbers, lock pairs, stores and waits of one entry and one exit of the monitor;
// nothing else.
void carIn() {
    FloorCars& c = cars();
    writeLine("Start paa bil koerer ind\n");
    lock();
    writeLine("Start paa bil koerer ind - Critical section biler= ", get(c.biler), " pladser ", pladser, "\n");
    while (!neverWait && get(c.biler) >= pladser) {
        writeLine("P-hus fuld indk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(c.fuld)) return;
        lock();
    }
    const std::int32_t biler = get(c.biler) + 1;
    const bool nowFull = !neverWait && biler >= pladser;
    put(c.tomt, 0);
    put(c.biler, biler);
    if (nowFull) put(c.fuld, 1);
    writeLine("Bil koert ind nu - der er nu ", biler, " biler\n");
    if (nowFull) writeLine("P-hus fuld\n");
    unlock();
    writeLine("Slut paa bil koerer ind\n");
}
void carOut() {
    FloorCars& c = cars();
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
    writeLine("Bil koert ud nu - der er nu ", biler, " biler\n");
    if (nowEmpty) writeLine("P-hus tomt\n");
    unlock();
    writeLine("Slut paa bil koerer ud\n");
}
void stopWaiting() { put(cars().stopRequested, 1); }
// Maps the objects before the first "go", so that no figure includes it.
void prepare() {
    (void)cars();
#    ifdef DRUX_BENCH_BOOST_PEER
    (void)boostMutex();
#    else
    (void)mutex();
#    endif
}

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
            const auto start = nowNs();
            for (long i = 0; i < pairs; ++i) {
                carIn();
                carOut();
            }
            report(std::to_string(nowNs() - start));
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
