// Unloading the library: the last user's unload ends the car park.
#include <sys/wait.h>

#include "unload.h"

namespace drux::test {
namespace {

TEST_F(Unload, ByTheLastUserEndsTheCarPark) {
    Process& client = start("load_unload", {.arguments = {monitorLibrary(), "3"}});
    int descriptorsBefore = -1;
    for (int round = 1; round <= 3; ++round) {
        expectNext(client, "client: loading");
        expectFirstLoadAndACar(client, round);
        expectNext(client, detachLine);
        const auto unloaded = client.nextLine(patience(), threadNotification);
        ASSERT_TRUE(unloaded) << describe(client);
        if (platform().windows) continue;
        // The block goes with the unload: no mapping of it, and one descriptor more per round
        // at most, the mutex's that the process keeps.
        const std::string prefix = "client: unloaded, block mapped: no, descriptors: ";
        ASSERT_EQ(unloaded->rfind(prefix, 0), 0U) << describe(client);
        const int descriptors = std::stoi(unloaded->substr(prefix.size()));
        if (descriptorsBefore >= 0) {
            EXPECT_LE(descriptors, descriptorsBefore + 1) << describe(client);
        }
        descriptorsBefore = descriptors;
    }
    const auto status = client.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(client);
}

}  // namespace
}  // namespace drux::test
