/* A C program built against the installed library through pkg-config: one car in and out. */
#include <drux_monitor.h>

int main(void) {
    DRUX_Monitor_BilKoererInd();
    DRUX_Monitor_BilKoererUd();
    return 0;
}
