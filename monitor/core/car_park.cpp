// The car-park monitor: entries and exits change the count only under the monitor mutex; a car
// that finds the car park full (or empty) gives the mutex up and polls until the other side has
// changed the state.
#include "car_park.h"

#include <ext/atomicity.h>  // __gnu_cxx::__is_single_threaded

#include <algorithm>
#include <atomic>
#include <utility>

#include "drux_monitor.h"
#include "journal.h"
#include "monitor_mutex.h"
#include "platform.h"
#include "process_activity.h"
#include "protocol_steps.h"
#include "trace_line.h"

namespace drux {
namespace {

void trace(ConsoleText text, std::uint32_t journalFlags = 0) { writeConsoleText(text, journalFlags); }

// The lines with a count in them, each described once: built by the compiler for every count
// the car park can hold (the critical section's for the car park's own capacity), and at run
// time for any other.
constexpr auto criticalSectionLine = [](auto& line, std::int32_t biler, std::int32_t pladser) {
    line << "Start paa bil koerer ind - Critical section biler= " << biler << " pladser " << pladser << "\n";
};
constexpr auto enteredLine = [](auto& line, std::int32_t biler) {
    line << "Bil koert ind nu - der er nu " << biler << " biler\n";
};
constexpr auto leftLine = [](auto& line, std::int32_t biler) {
    line << "Bil koert ud nu - der er nu " << biler << " biler\n";
};

constexpr auto criticalSectionAtCapacity = [](auto& line, std::int32_t biler) {
    criticalSectionLine(line, biler, carParkCapacity);
};
constexpr LinesForEveryCount<carParkCapacity, decltype(criticalSectionAtCapacity)> criticalSectionLines{
    criticalSectionAtCapacity};
constexpr LinesForEveryCount<carParkCapacity, decltype(enteredLine)> enteredLines{enteredLine};
constexpr LinesForEveryCount<carParkCapacity, decltype(leftLine)> leftLines{leftLine};

void traceCriticalSection(std::int32_t biler, std::int32_t pladser, std::uint32_t journalFlags) {
    if (pladser == carParkCapacity) [[likely]] {
        criticalSectionLines.write(biler, journalFlags);
    } else {
        writeBuiltLine(journalFlags, criticalSectionLine, biler, pladser);
    }
}

// Every store of a car operation (and of the repair) to the block, which other processes read
// without the mutex, is a step of its own: the step goes with its store wherever the code puts
// the store, so that a schedule can stop or kill the car between any two of its stores in the
// order that the code has them, not only in the order that the steps were once written in.
// (tests/steps/check_step_points.sh fails on any other store to the block in this file.) The
// conditional form keeps the step where the store would be either way, as the protocol has it.
[[gnu::always_inline]] inline void storeAtStep([[maybe_unused]] steps::Step step, std::int32_t& field,
                                               std::int32_t value) {
    DRUX_STEP_OF(step);
    atomicStore(field, value);
}
[[gnu::always_inline]] inline void storeAtStepIf([[maybe_unused]] steps::Step step, bool when, std::int32_t& field,
                                                 std::int32_t value) {
    DRUX_STEP_OF(step);
    if (when) atomicStore(field, value);
}

// The monitor mutex, with what this process is doing told to the board on either side of it.
// Taken over from a holder that died in the middle of a move, the car park is repaired first:
// the count and its flags may disagree (though no waiter is stranded: DRUX_Monitor_BilKoererInd
// says why). Both sides run for every car, inside the car operation itself: a call between it
// and the mutex's system calls would cost what trace_line.h says of the lines. Returns what the
// journal says of the first line under it: that the mutex was just taken (and how), so that the
// take costs no entry of its own (car_park_journal.h).
[[gnu::always_inline]] inline std::uint32_t enterMonitor() {
    noteState(ProcessState::atTheMutex);
    std::uint32_t taken = journalTaken;
    if (takeMonitorMutex() == MutexTaken::fromADeadHolder) [[unlikely]] {
        taken |= journalDeadHolder;
#if !defined(DRUX_SLIP_NO_REPAIR)  // the slip: the car park not repaired after a dead holder
        restoreInvariant(*monitorBlock);
#endif
        writeError("drux_monitor: a process ended while holding the monitor mutex; car park state mended\n");
    }
    noteState(ProcessState::inside);
    return taken;
}

// The release is in the journal before the mutex is let go, so that no line of the next holder
// comes before it there: as the last line's journalReleasing, where the process's next line
// follows at once, else as a step of its own (a car that goes to wait).
enum class Release { saidByTheLastLine, toWait };
[[gnu::always_inline]] inline void leaveMonitor(ProcessState next, Release release) {
    if (release == Release::toWait) journalRelease();
    releaseMonitorMutex();
    noteState(next);
}

// After the stores of a car: the slip that gave the mutex up before them gives it up only once.
[[gnu::always_inline]] inline void leaveMonitorAfterTheStores(ProcessState next) {
#if defined(DRUX_SLIP_RELEASE_EARLY)
    noteState(next);
#else
    leaveMonitor(next, Release::saidByTheLastLine);
#endif
}

// Polls, without the mutex, until flag drops to 0. Returns false when a stop was requested
// meanwhile. The stop is looked at only after a sleep, so a flag that is already 0 sends the
// caller straight back to the mutex.
bool pollUntilCleared(const std::int32_t& flag, [[maybe_unused]] steps::Step look) {
    const MonitorBlock& block = *monitorBlock;
    for (;;) {
        DRUX_STEP_OF(look);
        if (atomicLoad(flag) == 0) return true;
        platform::sleepMilliseconds(atomicLoad(block.pollIntervalMs));
        if (atomicLoad(block.stopRequested) != 0) return false;
    }
}

// The test that sends a car to wait: at the limit (the slip: an entry counts the car park full
// only above it).
bool noSpace(const MonitorBlock& block) {
    DRUX_STEP(inTest);
#if defined(DRUX_SLIP_OFF_BY_ONE)
    return atomicLoad(block.biler) > atomicLoad(block.pladser);
#else
    return atomicLoad(block.biler) >= atomicLoad(block.pladser);
#endif
}
bool noCar(const MonitorBlock& block) {
    DRUX_STEP(outTest);
    return atomicLoad(block.biler) <= 0;
}

// The car operations under way in this process, and whether the library is leaving it. With
// other threads about, both are sequentially consistent, and each side writes its own before it
// reads the other's: an operation counts itself, then looks whether the library leaves; the
// library says that it leaves, then counts the operations. So either the operation sees the
// library leaving and does nothing, or the library sees the operation and leaves the car park
// be; never neither. A process of one thread (as every car program is) has nobody to race
// with: the library can leave only from that thread, so never while it is inside a car
// operation, and an operation there only looks whether the library has left, with no locked
// instruction and no count. The C++ library knows when a process has one thread (it counts its
// shared pointers so too): a thread started later makes it say otherwise before the thread
// runs, and no thread can start while the only one is inside a car operation; a process where
// it cannot tell counts.
std::atomic<int> operationsUnderWay{0};
std::atomic<bool> libraryLeaving{false};

class UnderWay {
public:
    UnderWay() : counted_(!__gnu_cxx::__is_single_threaded()) {
        if (counted_) operationsUnderWay.fetch_add(1);
        entered_ = !libraryLeaving.load(counted_ ? std::memory_order_seq_cst : std::memory_order_relaxed);
    }
    ~UnderWay() {
        if (counted_) operationsUnderWay.fetch_sub(1);
    }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
    bool entered() const { return entered_; }

private:
    bool counted_;
    bool entered_;
};

}  // namespace

bool stopCarOperationsAndFindNoneUnderWay() {
    libraryLeaving.store(true);
    return operationsUnderWay.load() == 0;
}

// Stored in the order of the car operations' stores (DRUX_Monitor_BilKoererInd says why): a
// mender killed half-way leaves no waiter stranded either.
void restoreInvariant(MonitorBlock& block) {
    const std::int32_t pladser = atomicLoad(block.pladser);
    DRUX_STEP(repairClamp);
    const std::int32_t biler = std::clamp(atomicLoad(block.biler), 0, std::max(pladser, 0));
    const bool full = biler >= pladser;
    const bool empty = biler <= 0;
    storeAtStepIf(steps::Step::repairClearFull, !full, block.fuld, 0);
    storeAtStepIf(steps::Step::repairClearEmpty, !empty, block.tomt, 0);
    storeAtStep(steps::Step::repairCount, block.biler, biler);
    storeAtStepIf(steps::Step::repairSetFull, full, block.fuld, 1);
    storeAtStepIf(steps::Step::repairSetEmpty, empty, block.tomt, 1);
}

}  // namespace drux

using namespace drux;

extern "C" [[gnu::hot]] DRUX_MONITOR_API void DRUX_Monitor_BilKoererInd(void) {
    const UnderWay operation;
    if (!operation.entered()) return;
    MonitorBlock& block = *monitorBlock;
    trace("Start paa bil koerer ind\n");
    std::uint32_t taken = enterMonitor();  // for the journal's next line (enterMonitor())
    traceCriticalSection(atomicLoad(block.biler), atomicLoad(block.pladser), std::exchange(taken, 0));
    while (noSpace(block)) {
        trace("P-hus fuld indk\xF8rsel venter\n", std::exchange(taken, 0));
        noteEntryWaits();
        leaveMonitor(ProcessState::waitingFull, Release::toWait);
        if (!pollUntilCleared(block.fuld, steps::Step::inPoll)) {  // stopped: no car, no lock held
            noteState(ProcessState::driving);
            return;
        }
        taken = enterMonitor();
    }
    const std::int32_t biler = atomicLoad(block.biler) + 1;
    const bool nowFull = biler >= atomicLoad(block.pladser);
    // Everything is stored before the first line is written: a write can block for as long as
    // the reader likes, and a holder killed there must leave a state that lets every waiter on.
    // The order matters too, for a holder killed between two stores: waiters poll the flags
    // without the mutex, so a flag that lets them go (tomt, for the exits) is cleared before
    // the count changes, and one that holds them back (fuld, for the entries) is set only
    // after. At no point can a flag hold a waiter back beside a free space (or a car); at worst
    // a waiter goes to the mutex early, takes it over from the dead holder (which restores the
    // invariant) and waits again.
#if defined(DRUX_SLIP_RELEASE_EARLY)
    releaseMonitorMutex();  // the slip: the mutex given up before the stores
#endif
#if defined(DRUX_SLIP_FLAGS_FIRST)  // the slip: the flag that holds waiters back first, the one that lets them go last
    storeAtStepIf(steps::Step::inHoldEntries, nowFull, block.fuld, 1);
    storeAtStep(steps::Step::inCount, block.biler, biler);
    storeAtStep(steps::Step::inLetExits, block.tomt, 0);
#else
    storeAtStep(steps::Step::inLetExits, block.tomt, 0);
    storeAtStep(steps::Step::inCount, block.biler, biler);
    storeAtStepIf(steps::Step::inHoldEntries, nowFull, block.fuld, 1);
#endif
    noteCarIn(biler);
    enteredLines.write(biler, taken | (nowFull ? 0 : journalReleasing));
    if (nowFull) trace("P-hus fuld\n", journalReleasing);
    leaveMonitorAfterTheStores(ProcessState::driving);
    trace("Slut paa bil koerer ind\n");
}

extern "C" [[gnu::hot]] DRUX_MONITOR_API void DRUX_Monitor_BilKoererUd(void) {
    const UnderWay operation;
    if (!operation.entered()) return;
    MonitorBlock& block = *monitorBlock;
    trace("Start paa bil koerer ud\n");
    std::uint32_t taken = enterMonitor();  // for the journal's next line (enterMonitor())
    while (noCar(block)) {
        trace("P-hus tomt udk\xF8rsel venter\n", std::exchange(taken, 0));
        noteExitWaits();
        leaveMonitor(ProcessState::waitingEmpty, Release::toWait);
        if (!pollUntilCleared(block.tomt, steps::Step::outPoll)) {  // stopped: no car, no lock held
            noteState(ProcessState::driving);
            return;
        }
        taken = enterMonitor();
    }
    const std::int32_t biler = atomicLoad(block.biler) - 1;
    const bool nowEmpty = biler <= 0;
    // In the order of an entry's stores (DRUX_Monitor_BilKoererInd says why), mirrored: fuld
    // lets the entries go and is cleared first, tomt holds the exits back and is set last.
#if defined(DRUX_SLIP_RELEASE_EARLY)
    releaseMonitorMutex();
#endif
#if defined(DRUX_SLIP_FLAGS_FIRST)
    storeAtStepIf(steps::Step::outHoldExits, nowEmpty, block.tomt, 1);
    storeAtStep(steps::Step::outCount, block.biler, biler);
    storeAtStep(steps::Step::outLetEntries, block.fuld, 0);
#else
    storeAtStep(steps::Step::outLetEntries, block.fuld, 0);
    storeAtStep(steps::Step::outCount, block.biler, biler);
    storeAtStepIf(steps::Step::outHoldExits, nowEmpty, block.tomt, 1);
#endif
    noteCarOut(biler);
    leftLines.write(biler, taken | (nowEmpty ? 0 : journalReleasing));
    if (nowEmpty) trace("P-hus tomt\n", journalReleasing);
    leaveMonitorAfterTheStores(ProcessState::driving);
    trace("Slut paa bil koerer ud\n");
}

extern "C" DRUX_MONITOR_API void DRUX_Monitor_StopMonitor(void) {
    const UnderWay operation;
    if (operation.entered()) atomicStore(monitorBlock->stopRequested, 1);
}
