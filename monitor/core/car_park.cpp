// The car-park monitor: entries and exits change the count only under the monitor mutex; a
// car that finds the car park full (or empty) gives the mutex up and polls until the other
// side has changed the state.
#include "drux_monitor.h"

#include "console_text.h"
#include "monitor_mutex.h"
#include "platform.h"

namespace drux {
namespace {

void trace(std::string_view text) { writeConsoleText(text); }

// Polls, without the mutex, until flag drops to 0. Returns false when a stop was requested
// meanwhile. The stop is looked at only after a sleep, so a flag that is already 0 sends the
// caller straight back to the mutex.
bool pollUntilCleared(std::int32_t& flag) {
    MonitorBlock& block = *monitorBlock;
    while (load(flag) != 0) {
        platform::sleepMilliseconds(load(block.pollIntervalMs));
        if (load(block.stopRequested) != 0) return false;
    }
    return true;
}

}  // namespace
}  // namespace drux

using namespace drux;

extern "C" DRUX_MONITOR_API void DRUX_Monitor_BilKoererInd(void) {
    MonitorBlock& block = *monitorBlock;
    trace("Start paa bil koerer ind\n");
    takeMonitorMutex();
    TraceLine critical;
    critical << "Start paa bil koerer ind - Critical section biler= " << load(block.biler) << " pladser "
             << load(block.pladser) << "\n";
    critical.write();
    while (load(block.biler) >= load(block.pladser)) {
        trace("P-hus fuld indk\xF8rsel venter\n");
        releaseMonitorMutex();
        if (!pollUntilCleared(block.fuld)) return;  // stopped: no car, no lock held
        takeMonitorMutex();
    }
    const std::int32_t biler = load(block.biler) + 1;
    const bool nowFull = biler >= load(block.pladser);
    // Everything is stored before the first line is written: a write can block for as long as
    // the reader likes, and a holder killed there must leave a state that lets every waiter
    // on. The order matters too, for a holder killed between two stores: waiters poll the
    // flags without the mutex, so a flag that lets them go (tomt for the exits) is cleared
    // before the count changes, and one that holds them back (fuld for the entries) is set
    // only after. At no point can a flag hold a waiter back beside a free space (or a car);
    // at worst a waiter goes to the mutex early, takes it over from the dead holder (which
    // mends the flags) and waits again.
    store(block.tomt, 0);
    store(block.biler, biler);
    if (nowFull) store(block.fuld, 1);
    TraceLine entered;
    entered << "Bil koert ind nu - der er nu " << biler << " biler\n";
    entered.write();
    if (nowFull) trace("P-hus fuld\n");
    releaseMonitorMutex();
    trace("Slut paa bil koerer ind\n");
}

extern "C" DRUX_MONITOR_API void DRUX_Monitor_BilKoererUd(void) {
    MonitorBlock& block = *monitorBlock;
    trace("Start paa bil koerer ud\n");
    takeMonitorMutex();
    while (load(block.biler) <= 0) {
        trace("P-hus tomt udk\xF8rsel venter\n");
        releaseMonitorMutex();
        if (!pollUntilCleared(block.tomt)) return;  // stopped: no car, no lock held
        takeMonitorMutex();
    }
    const std::int32_t biler = load(block.biler) - 1;
    const bool nowEmpty = biler <= 0;
    // As for an entry, mirrored: fuld lets the entries go and is cleared first, tomt holds
    // the exits back and is set last, and all of it before the first line.
    store(block.fuld, 0);
    store(block.biler, biler);
    if (nowEmpty) store(block.tomt, 1);
    TraceLine left;
    left << "Bil koert ud nu - der er nu " << biler << " biler\n";
    left.write();
    if (nowEmpty) trace("P-hus tomt\n");
    releaseMonitorMutex();
    trace("Slut paa bil koerer ud\n");
}

extern "C" DRUX_MONITOR_API void DRUX_Monitor_StopMonitor(void) { store(monitorBlock->stopRequested, 1); }
