// Another user's car processes on the same machine: run as root, the tests start them as the
// unprivileged user "nobody". Each user has a car park of its own, and cannot reach ours.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

namespace fs = std::filesystem;

class OtherUser : public CarParkTest {
protected:
    void SetUp() override {
        if (platform().windows) GTEST_SKIP() << "users are a Linux case";
        nobody_ = getpwnam("nobody");
        if (geteuid() != 0 || nobody_ == nullptr) GTEST_SKIP() << "needs root and a user nobody";
        CarParkTest::SetUp();
        // The build folder may be closed to other users: the driver and its library go into a
        // folder that nobody can read.
        theirDriver_ = copyOfTheDriver("/tmp/drux-other-user." + std::to_string(getpid()));
        removeTheirObjects();
    }

    void TearDown() override {
        theirs_.reset();
        if (nobody_ != nullptr) removeTheirObjects();
        CarParkTest::TearDown();
    }

    // Runs a program as nobody.
    std::unique_ptr<Process> asNobody(const std::string& program, std::vector<std::string> arguments = {}) {
        StartOptions options;
        options.prefix = {"setpriv", "--reuid=" + std::to_string(nobody_->pw_uid),
                          "--regid=" + std::to_string(nobody_->pw_gid), "--clear-groups"};
        options.arguments = std::move(arguments);
        options.environment = {"LC_ALL=C"};
        return std::make_unique<Process>(program, options);
    }

    // Their leftover objects are theirs to reset, but the tests' to remove.
    void removeTheirObjects() {
        const std::string start = os::objectNameOf(nobody_->pw_uid, "").substr(1);  // without the "/"
        for (const auto& entry : fs::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(start, 0) == 0) fs::remove(entry.path());
        }
    }

    const passwd* nobody_ = nullptr;
    std::string theirDriver_;
    std::unique_ptr<Process> theirs_;
};

TEST_F(OtherUser, GetsACarParkOfItsOwnWhileOursRuns) {
    Process& ours = startFirstDriver();
    command(ours, "in");

    theirs_ = asNobody(theirDriver_);
    // Its own first load: its own mutex, under the first name, and no Remark about ours.
    expectCarParkPrompt(*theirs_);
    theirs_->send("x\n");
    expectNext(*theirs_, attachLine(0));
    auto theirState = state(*theirs_);
    EXPECT_EQ(theirState["biler"], 0);
    EXPECT_EQ(theirState["attachCount"], 1);

    // Their cars go into their car park only.
    command(*theirs_, "in");
    command(*theirs_, "in");
    EXPECT_EQ(state(*theirs_)["biler"], 2);
    auto ourState = state(ours);
    EXPECT_EQ(ourState["biler"], 1);
    EXPECT_EQ(ourState["attachCount"], 1);
}

TEST_F(OtherUser, CannotOpenOurObjects) {
    Process& ours = startFirstDriver();
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string what : {"block", "mutex._ZKVMutexMonitor_DRUX_1"}) {
        const std::string path = "/dev/shm" + os::objectName(what);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 077, 0u) << path << " is open to others";
        // Neither to read nor to write.
        for (const std::string redirect : {"<", ">>"}) {
            auto probe = asNobody("/bin/sh", {"-c", "exec 3" + redirect + "'" + path + "'"});
            const auto status = probe->waitForExit(patience());
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
                << "nobody opened " << path << " with " << redirect;
        }
    }
    EXPECT_EQ(state(ours)["attachCount"], 1);
}

}  // namespace
}  // namespace drux::test
