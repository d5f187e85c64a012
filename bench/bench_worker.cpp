// One process of the benchmark. Built twice: linked to the monitor library (the cars go
// through the real exports), and as the baseline, which makes the same system calls and
// nothing else: a lock/unlock pair of a robust process-shared mutex per call, the same line
// writes of the same lengths, and the same 10 ms polling sleeps when the car park is full or
// empty. Trace lines go to standard output (the benchmark points it
// at /dev/null); figures go to descriptor 3, and descriptor 4 says when to go.
//
//   pairs N              per "go": N entry+exit pairs, then the nanoseconds they took
//   drive in|out|both S  on "go": calls back to back for S seconds, then the calls completed
//   handoff-enter        fills the car park; per "go": "calling", one entry, its end time
//   handoff-exit         per "go": its start time, one exit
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

#ifdef DRUX_BENCH_BASELINE
#    include <pthread.h>

#    include <atomic>

#    include "baseline_state.h"
#else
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

#ifdef DRUX_BENCH_BASELINE

BaselineState& baseline() {
    static BaselineState* state = [] {
        const char* name = std::getenv("DRUX_BENCH_BASELINE_STATE");
        const int fd = name != nullptr ? shm_open(name, O_RDWR, 0) : -1;
        void* memory =
            fd >= 0 ? mmap(nullptr, sizeof(BaselineState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (memory == MAP_FAILED) {
            std::perror("baseline state");
            std::exit(1);
        }
        return static_cast<BaselineState*>(memory);
    }();
    return *state;
}

// With DRUX_BENCH_BASELINE_NO_WAITS set, the baseline never waits: the bare cost of the lock
// pairs and the writes, a ceiling that no polling car park can reach.
const bool neverWait = std::getenv("DRUX_BENCH_BASELINE_NO_WAITS") != nullptr;

std::int32_t get(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void put(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

void lock() {
    if (pthread_mutex_lock(&baseline().mutex) == EOWNERDEAD) pthread_mutex_consistent(&baseline().mutex);
}
void unlock() { pthread_mutex_unlock(&baseline().mutex); }

void writeLine(std::string_view line) {
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) std::exit(1);
}

// Polls the flag as the monitor does; false when a stop ends the wait.
bool waitWhile(std::int32_t& flag) {
    while (get(flag) != 0) {
        const timespec interval{0, 10'000'000};
        nanosleep(&interval, nullptr);
        if (get(baseline().stopRequested) != 0) return false;
    }
    return true;
}

// The same writes of the same lengths, the same lock pairs and the same waits as one entry
// and one exit of the monitor; nothing else.
void carIn() {
    BaselineState& b = baseline();
    writeLine("Start paa bil koerer ind\n");
    lock();
    writeLine("Start paa bil koerer ind - Critical section biler= 0 pladser 10\n");
    while (!neverWait && get(b.biler) >= 10) {
        writeLine("P-hus fuld indk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(b.fuld)) return;
        lock();
    }
    put(b.biler, get(b.biler) + 1);
    writeLine("Bil koert ind nu - der er nu 1 biler\n");
    if (!neverWait && get(b.biler) >= 10) {
        writeLine("P-hus fuld\n");
        put(b.fuld, 1);
    }
    put(b.tomt, 0);
    unlock();
    writeLine("Slut paa bil koerer ind\n");
}
void carOut() {
    BaselineState& b = baseline();
    writeLine("Start paa bil koerer ud\n");
    lock();
    while (!neverWait && get(b.biler) <= 0) {
        writeLine("P-hus tomt udk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(b.tomt)) return;
        lock();
    }
    put(b.biler, get(b.biler) - 1);
    writeLine("Bil koert ud nu - der er nu 0 biler\n");
    if (!neverWait && get(b.biler) <= 0) {
        writeLine("P-hus tomt\n");
        put(b.tomt, 1);
    }
    put(b.fuld, 0);
    unlock();
    writeLine("Slut paa bil koerer ud\n");
}
void stopWaiting() { put(baseline().stopRequested, 1); }

#else

void carIn() { DRUX_Monitor_BilKoererInd(); }
void carOut() { DRUX_Monitor_BilKoererUd(); }
void stopWaiting() { DRUX_Monitor_StopMonitor(); }

#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pairs" && argc == 3) {
        const long pairs = std::atol(argv[2]);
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
    if (mode == "drive" && argc == 4) {
        const std::string direction = argv[2];
        const std::int64_t duration = static_cast<std::int64_t>(std::atof(argv[3]) * 1e9);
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
        report("ready");
        while (awaitGo()) {
            report(std::to_string(nowNs()));
            carOut();
        }
        return 0;
    }
    std::fprintf(stderr, "usage: %s pairs N | drive in|out|both SECONDS | handoff-enter | handoff-exit\n", argv[0]);
    return 2;
}
