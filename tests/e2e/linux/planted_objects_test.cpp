// Objects under the car park's names that are not as a car park of this user makes them: a
// Linux car park's objects are files in /dev/shm, where anyone may create one. (A Windows car
// park is the DLL's own section: there is no object to plant.)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

// Objects that another user could have planted under our names are refused, not used.
struct PlantedObject {
    const char* name;
    const char* what;  // the part of the object name after the user id
    mode_t mode;
    bool isMutex;
    bool ownedByAnother = false;  // given to the unprivileged user "nobody" (needs root)
    friend std::ostream& operator<<(std::ostream& os, const PlantedObject& c) { return os << c.name; }
};

class PlantedObjects : public CarParkTest, public ::testing::WithParamInterface<PlantedObject> {
protected:
    void TearDown() override {
        CarParkTest::TearDown();
        if (!path_.empty()) unlink(path_.c_str());
    }
    std::string path_;
};

TEST_P(PlantedObjects, AreRefusedWithExitStatusOne) {
    const PlantedObject planted = GetParam();
    path_ = "/dev/shm" + os::objectName(planted.what);
    unlink(path_.c_str());
    const passwd* nobody = getpwnam("nobody");
    if (planted.ownedByAnother && (geteuid() != 0 || nobody == nullptr)) GTEST_SKIP() << "needs root and a user nobody";
    const int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, planted.mode), 0);
    if (planted.ownedByAnother) {
        ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Its content is someone else's: refusing it must leave every byte as it was.
    const std::string content(4096, '\xA5');
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    Process& victim = start("monitor_driver");
    const auto status = victim.waitForExit(patience());
    ASSERT_TRUE(status) << describe(victim);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(victim);
    bool refused = false;
    for (const auto& line : victim.errorLines()) refused = refused || line.find("refusing") != std::string::npos;
    EXPECT_TRUE(refused) << describe(victim);
    const auto lines = victim.lines(threadNotification);
    if (planted.isMutex) {
        ASSERT_GE(lines.size(), 2U) << describe(victim);
        EXPECT_EQ(lines[0], "CreateMutex '_ZKVMutexMonitor_DRUX_1'");
        EXPECT_EQ(lines[1], "Error ved create mutex '_ZKVMutexMonitor_DRUX_1'");
    } else {
        EXPECT_TRUE(lines.empty() || lines == std::vector<std::string>{detachLine}) << describe(victim);
    }
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, planted.mode);
    EXPECT_EQ(after.st_size, 4096);
    if (planted.ownedByAnother) {
        EXPECT_EQ(after.st_uid, nobody->pw_uid);
    }
    std::string now(4096, '\0');
    const int reread = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(reread, 0);
    EXPECT_EQ(read(reread, now.data(), now.size()), 4096);
    close(reread);
    EXPECT_EQ(now, content) << "the planted object was written to";
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PlantedObjects,
    ::testing::Values(PlantedObject{"MutexReadableByOthers", "mutex._ZKVMutexMonitor_DRUX_1", 0644, true},
                      PlantedObject{"MutexWritableByGroup", "mutex._ZKVMutexMonitor_DRUX_1", 0620, true},
                      PlantedObject{"BlockReadableByOthers", "block", 0604, false},
                      PlantedObject{"MutexOwnedByAnother", "mutex._ZKVMutexMonitor_DRUX_1", 0600, true, true},
                      PlantedObject{"BlockOwnedByAnother", "block", 0600, false, true}),
    caseName);

}  // namespace
}  // namespace drux::test
