// Copies of the build in two folders, as an operator may have them: the fixture of the Linux run's
// case (linux/copies_test.cpp) and of the Windows run's (windows/copies_test.cpp).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "car_park_fixture.h"

namespace drux::test {

class Copies : public CarParkTest {
protected:
    std::string copyOfTheDriver(const std::string& name) {
        namespace fs = std::filesystem;
        return CarParkTest::copyOfTheDriver(
            (fs::temp_directory_path() / ("drux-copy-" + name + "-" + std::to_string(getpid()))).string());
    }
};

}  // namespace drux::test
