// The unload cases' fixture, for the cases that both runs have (unload_test.cpp) and for those
// that only the Linux run has (linux/unload_test.cpp).
#pragma once

#include "car_park_fixture.h"

namespace drux::test {

// A program that loads the library at run time and unloads it again, as the only user: each
// unload ends the car park's lifetime, so the next load is the first of a new one (load number
// 0, no cars). The monitor mutex's handle stays with the process, as a process never closes it,
// so that first load finds its mutex there already.
class Unload : public CarParkTest {
protected:
    // One round of load_unload: the load of a new car park, its key, one car in; "client: loading"
    // taken already.
    void expectFirstLoadAndACar(Process& client, int round) {
        expectNext(client, "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
        if (round > 1) expectNext(client, "Remark: Mutex fantes i forvejen '_ZKVMutexMonitor_DRUX_1'");
        expectNext(client, firstPrompt);
        expectNext(client, "");
        client.send("x\n");
        expectNext(client, attachLine(0));
        expectNext(client, "Start paa bil koerer ind");
        expectNext(client, "Start paa bil koerer ind - Critical section biler= 0 pladser 10");
        expectNext(client, "Bil koert ind nu - der er nu 1 biler");
        expectNext(client, "Slut paa bil koerer ind");
    }
};

}  // namespace drux::test
