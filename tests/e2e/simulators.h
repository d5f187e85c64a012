// The entry and exit programs' fixtures, for the cases that both runs have (simulators_test.cpp)
// and for those that only the Linux run has (linux/simulators_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "car_park_fixture.h"

namespace drux::test {

class Simulators : public CarParkTest {};

// The command line: the programs take no arguments and ignore any they are given. On Linux they
// answer --help, -h and --version (linux/simulators_test.cpp); on Windows the library's load-time
// work comes before any code of the program, and no option is answered.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;  // of standard output, "%s" standing for the program's name
    std::string errorLine;  // the one line of standard error
    friend std::ostream& operator<<(std::ostream& os, const CommandLineCase& c) { return os << c.name; }
};

class CommandLine : public CarParkTest, public ::testing::WithParamInterface<CommandLineCase> {};

}  // namespace drux::test
