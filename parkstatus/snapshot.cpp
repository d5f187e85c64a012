// Taking the board's snapshot: one look at the car park through the platform's observer, then
// every field read once, without the monitor mutex.
#include <algorithm>
#include <string_view>

#include "board.h"
#include "drux_observer.h"
#include "monitor_block.h"

namespace drux::board {
namespace {

// Field by field, each at its own moment. A picture taken while the first load of a new
// lifetime resets the block in place may hold some fields of the old car park and some of the
// new one (the reset is made field by field, under a gate that the board does not take, as it
// must never hold a load back); the next picture is whole.
void readBlock(const MonitorBlock& b, Snapshot& s) {
    for (const BlockField& field : blockFields) s.block.*field.member = atomicLoad(b.*field.member);
}

// The counts that the car operations keep (car_park_activity.h): read here and nowhere else.
// Summed over every slot, its owner alive or not, so that a process's cars stay counted after it
// ends (car_park_activity.h says why no picture counts one twice or misses one).
void readCounts(const CarParkActivity& a, Snapshot& s) {
    const ActivityCounts counts = totalCounts(a);
    s.carsIn = counts.carsIn;
    s.carsOut = counts.carsOut;
    s.entryWaits = counts.entryWaits;
    s.exitWaits = counts.exitWaits;
}

// The slots that have a live owner, by process id.
void readProcesses(const CarParkActivity& a, Snapshot& s) {
    for (int i = 0; i < processSlotCount; ++i) {
        const ProcessSlot& slot = a.slots[i];
        const int pid = recordLoadPublished(slot.pid);
        if (pid == 0 || !observer::slotHasLiveOwner(i)) continue;
        const std::string_view program(
            slot.program,
            static_cast<std::size_t>(std::find(slot.program, slot.program + programNameSize, '\0') - slot.program));
        s.processes.push_back(
            {pid, std::string(program), static_cast<ProcessState>(recordLoad(slot.state)), recordLoad(slot.carsMoved)});
    }
    std::sort(s.processes.begin(), s.processes.end(), [](const auto& x, const auto& y) { return x.pid < y.pid; });
    s.users = observer::liveCarProcesses();
}

// Backwards from now: a second without a move of its own stood where the next second with one
// stood before its first move, or where the count stands now.
void readHistory(const CarParkActivity& a, Snapshot& s) {
    const std::int32_t now = observer::historyClockSeconds();
    s.lows.assign(historySeconds, 0);
    s.highs.assign(historySeconds, 0);
    int carried = s.block.biler;
    for (int back = 0; back < historySeconds; ++back) {
        const std::int32_t second = now - back;
        const CountSecond& entry = a.history[static_cast<unsigned>(second) % historySeconds];
        const std::size_t at = static_cast<std::size_t>(historySeconds - 1 - back);
        if (recordLoadPublished(entry.second) == second && second != 0) {
            s.lows[at] = recordLoad(entry.low);
            s.highs[at] = recordLoad(entry.high);
            carried = recordLoad(entry.before);
        } else {
            s.lows[at] = s.highs[at] = carried;
        }
    }
}

}  // namespace

int Snapshot::pastOwnPrompt() const {
    return static_cast<int>(std::count_if(processes.begin(), processes.end(), [](const ProcessRow& p) {
        switch (p.state) {
        case ProcessState::driving:
        case ProcessState::atTheMutex:
        case ProcessState::inside:
        case ProcessState::waitingFull:
        case ProcessState::waitingEmpty: return true;
        default: return false;
        }
    }));
}

Snapshot take() { return take(observer::lookAtCarPark()); }

Snapshot take(const observer::CarParkSight& sight) {
    Snapshot s;
    s.found = {sight.finding, sight.readOnly, sight.object, sight.owner,    sight.access,
               sight.reason,  sight.remedy,   sight.layout, sight.ourLayout};
    if (!s.carPark()) return s;
    readBlock(*sight.block, s);
    readCounts(*sight.activity, s);
    readProcesses(*sight.activity, s);
    readHistory(*sight.activity, s);
    s.journalReaders = sight.journalReaders;
    return s;
}

}  // namespace drux::board
