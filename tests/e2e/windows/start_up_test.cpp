// Start-up as only the Windows build has it: a car park is a DLL file's section, which a load of
// another user or session can reach. (A Linux car park's objects are its user's own: another user
// has a car park of their own.)
#include <sys/wait.h>

#include "start_up.h"

namespace drux::test {
namespace {

// Windows shares a DLL's section with every process that loads the file, while the monitor
// mutex is a session's own: a load of another user or session does not join the car park. Wine
// runs every process of a prefix in one session as one user, so the record of another owner is
// staged in the section, as such a first load would have left it.
TEST_F(StartUp, AnotherOwnersCarParkIsNotJoined) {
    Process& first = startFirstDriver();
    ASSERT_EQ(command(first, "owner 7 S-1-5-21-1-2-3-4242"), "driver: owner recorded");
    Process& other = start("monitor_driver");
    const auto status = other.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(other);
    const auto errors = other.errorLines();
    ASSERT_FALSE(errors.empty()) << describe(other);
    EXPECT_EQ(errors.front().rfind("drux_monitor: this copy of the library runs the car park of user "
                                   "S-1-5-21-1-2-3-4242 in session 7, and this process (user S-",
                                   0),
              0U)
        << describe(other);
    EXPECT_NE(errors.front().find("cannot share its mutex: start the programs from a copy of their own"),
              std::string::npos)
        << describe(other);
    EXPECT_TRUE(other.lines(threadNotification).empty()) << describe(other);
    EXPECT_EQ(state(first)["attachCount"], 1) << "the refused load took a load number";
}

}  // namespace
}  // namespace drux::test
