// The benchmark's start-up programs, one source built four times:
//   bench_start_car [hold]     starts as the entry program does (loads the monitor library, the
//                              first load or a later one, then writes its start prompt and reads
//                              the key, which /dev/null never gives), drives one car in and out,
//                              and ends; with "hold" it then stays until its standard input ends,
//                              keeping the car park alive for later loads
//   bench_start_car_installed [hold]  the same, naming the library by its name alone: it finds
//                              it only where the loader looks anyway, as the Debian package
//                              installs it
//   bench_start_baseline LINE...  writes each LINE and a line feed, one write(2) each, and ends:
//                              a trivial program that writes the same lines, a C++ program as
//                              the car programs are (libstdc++ loaded, its streams set up)
//   bench_start_baseline_c LINE...  the same without the C++ runtime: what loading it costs
#include <unistd.h>

#include <cstring>

#ifdef DRUX_BENCH_BASELINE

#    ifndef DRUX_BENCH_WITHOUT_CXX_RUNTIME
#        include <iostream>  // what every C++ console program starts with: the standard streams
#    endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        argv[i][length] = '\n';  // in place of the terminating zero: the line in one write
        if (write(STDOUT_FILENO, argv[i], length + 1) < 0) return 1;
        argv[i][length] = '\0';
    }
    return 0;
}

#else

#    include <drux_monitor.h>

#    include "start_prompt.h"

int main(int argc, char** argv) {
    PromptAndWait("Indk\xF8rsel Start");  // the entry program's own start: its text has the letter
    DRUX_Monitor_BilKoererInd();
    DRUX_Monitor_BilKoererUd();
    if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}

#endif
