/* A C program built against the installed library through pkg-config: one car in and out,
 * with lines of its own before, between and after. Its standard output goes line by line, as
 * drux_monitor(3) says a caller does, so that its lines and the library's traces (written at
 * once, past stdio) keep their order. */
#include <drux_monitor.h>
#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    puts("consumer: before the cars");
    DRUX_Monitor_BilKoererInd();
    puts("consumer: between the cars");
    DRUX_Monitor_BilKoererUd();
    puts("consumer: after the cars");
    return 0;
}
