// One car in and out through the installed library: the load, the key (none: end of input)
// and both operations.
#include <drux_monitor.h>

int main() {
    DRUX_Monitor_BilKoererInd();
    DRUX_Monitor_BilKoererUd();
    return 0;
}
