// The board's cases' fixture, for the cases that both runs have (parkstatus_test.cpp) and for
// those that only one run has (linux/parkstatus_test.cpp, windows/parkstatus_test.cpp).
#pragma once

#include <sys/wait.h>

#include <string>
#include <vector>

#include "car_park_fixture.h"

namespace drux::test {

inline const std::string noCarPark = "No car park: no car process of this user is running.";

// The state of one process in the board's list.
inline std::string stateOf(const std::string& json, pid_t pid) {
    const std::string key = "{\"pid\":" + std::to_string(pid) + ",";
    const auto at = json.find(key);
    if (at == std::string::npos) return "(not listed)";
    const auto state = json.find("\"state\":\"", at);
    const auto end = json.find('"', state + 9);
    return json.substr(state + 9, end - state - 9);
}

class Board : public CarParkTest {
protected:
    Process& board(std::vector<std::string> arguments = {}, std::vector<std::string> prefix = {}) {
        return start("parkstatus", {.arguments = std::move(arguments), .prefix = std::move(prefix)});
    }
    // The process id by which the board shows a driver: the Linux process's own, and under Wine
    // the Windows process's, which the driver is asked for (it must be past its prompts).
    int boardPid(Process& driver) {
        if (!platform().windows) return driver.pid();
        const std::string answer = command(driver, "pid");
        return answer.rfind("driver: pid ", 0) == 0 ? std::stoi(answer.substr(12)) : -1;
    }
    // Runs a one-shot board and returns its exit status.
    int oneShot(Process& p) {
        const auto status = p.waitForExit(patience());
        EXPECT_TRUE(status && WIFEXITED(*status)) << describe(p);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    std::string json() { return boardJson(); }
};

}  // namespace drux::test
