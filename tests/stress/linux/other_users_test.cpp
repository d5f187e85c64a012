// Another user's car processes on the same machine: run as root, the tests start them as the
// unprivileged user "nobody". Each user has a car park of its own, and cannot reach ours. (Users
// are a Linux case: Wine runs every process of a prefix as one user.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "block_header.h"
#include "block_layout.h"
#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {
namespace {

namespace fs = std::filesystem;

class OtherUser : public CarParkTest {
protected:
    void SetUp() override {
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

    // Runs a program as nobody (with that umask, when one is given).
    std::unique_ptr<Process> asNobody(const std::string& program, std::vector<std::string> arguments = {},
                                      const std::string& umask = "") {
        StartOptions options;
        options.prefix = {"setpriv", "--reuid=" + std::to_string(nobody_->pw_uid),
                          "--regid=" + std::to_string(nobody_->pw_gid), "--clear-groups"};
        if (!umask.empty())
            options.prefix.insert(options.prefix.end(), {"/bin/sh", "-c", "umask " + umask + " && exec \"$0\" \"$@\""});
        options.arguments = std::move(arguments);
        options.environment = {"LC_ALL=C"};
        return std::make_unique<Process>(program, options);
    }

    std::string theirPath(const std::string& what) const {
        return "/dev/shm" + os::objectNameOf(nobody_->pw_uid, what);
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
        EXPECT_EQ(info.st_mode & 077, 0U) << path << " is open to others";
        // Neither to read nor to write.
        for (const std::string redirect : {"<", ">>"}) {
            const std::string script = std::string("exec 3").append(redirect).append("'").append(path).append("'");
            auto probe = asNobody("/bin/sh", {"-c", script});
            const auto status = probe->waitForExit(patience());
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
                << "nobody opened " << path << " with " << redirect;
        }
    }
    EXPECT_EQ(state(ours)["attachCount"], 1);
}

// A umask takes bits away from the mode that the car park's objects are made with. One without
// the owner's write bit (0277) must not leave the car park usable by its first program alone,
// nor, since the objects stay, every later run dead: the objects are the owner's, 0600,
// whatever the umask, and one that an earlier umask left without its owner's bits is put right.
struct Umask {
    const char* name;
    const char* umask;  // of both programs
    int leftOver;       // the mode the objects were left with by an earlier run; -1: no objects
    friend std::ostream& operator<<(std::ostream& os, const Umask& c) { return os << c.name; }
};

class OtherUserUmask : public OtherUser, public ::testing::WithParamInterface<Umask> {};

TEST_P(OtherUserUmask, LeavesTheCarParkUsable) {
    const Umask& c = GetParam();
    const std::vector<std::string> objects{"block", "mutex._ZKVMutexMonitor_DRUX_1"};
    if (c.leftOver >= 0) {
        for (const std::string& what : objects) {
            const std::string path = theirPath(what);
            const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            ASSERT_GE(fd, 0) << path;
            ASSERT_EQ(fchown(fd, nobody_->pw_uid, nobody_->pw_gid), 0);
            ASSERT_EQ(fchmod(fd, static_cast<mode_t>(c.leftOver)), 0);
            close(fd);
        }
    }
    theirs_ = asNobody(theirDriver_, {}, c.umask);
    expectCarParkPrompt(*theirs_);
    theirs_->send("x\n");
    expectNext(*theirs_, attachLine(0));
    // The second program is the one that could not open the objects.
    auto second = asNobody(theirDriver_, {}, c.umask);
    expectNext(*second, attachLine(1));
    EXPECT_EQ(command(*second, "in"), "driver: done in");
    EXPECT_EQ(state(*theirs_)["biler"], 1);
    for (const std::string& what : objects) {
        struct stat info {};
        ASSERT_EQ(stat(theirPath(what).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600U) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, OtherUserUmask,
                         ::testing::Values(Umask{"NewObjectsUnderUmask0277", "0277", -1},
                                           Umask{"LeftReadOnlyByAnEarlierUmask", "0022", 0400},
                                           Umask{"LeftWriteOnlyByAnEarlierUmask", "0022", 0200},
                                           Umask{"LeftWithNoBitsAtAll", "0277", 0}),
                         caseName);

// A car park of another layout, whose block a umask left read-only: a load of ours, which must
// give the owner's write bit to the block to open it at all, is refused, and puts the mode back.
TEST_F(OtherUser, RefusedForAnotherLayoutLeavesItsModeAsItWas) {
    const std::string path = theirPath("block");
    std::string content(2 * os::blockObjectSize, '\x5A');
    SharedBlock header{};
    header.fields = initialMonitorBlock;
    header.fields.initialising = 0;
    header.layoutVersion = sharedLayoutVersion + 1;
    header.recordSlots = processSlotCount;
    header.recordSeconds = historySeconds;
    std::memcpy(content.data(), &header, sizeof header);
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    struct Closed {
        int fd;
        ~Closed() { close(fd); }
    } closed{fd};
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(fchown(fd, nobody_->pw_uid, nobody_->pw_gid), 0);
    ASSERT_EQ(fchmod(fd, 0400), 0);
    struct flock user {};  // held as a user of that car park holds it
    user.l_type = F_RDLCK;
    user.l_whence = SEEK_SET;
    user.l_start = os::usersByte;
    user.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &user), 0);

    theirs_ = asNobody(theirDriver_);
    const auto status = theirs_->waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(*theirs_);
    EXPECT_TRUE(theirs_->waitForErrorLine(
        [](const std::string& l) { return l.find("started by another build of the library") != std::string::npos; },
        patience()))
        << describe(*theirs_);
    struct stat after {};
    ASSERT_EQ(fstat(fd, &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0400U) << "its mode changed";
    std::string now(content.size(), '\0');
    EXPECT_EQ(pread(fd, now.data(), now.size(), 0), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(now, content) << "a byte of the other car park changed";
}

// An object of another user under our name, which we may not even open: the refusal names it,
// its owner and its mode, and says who can remove it.
TEST_F(OtherUser, IsToldWhoseObjectTakesItsName) {
    const std::string path = theirPath("block");
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);  // root's, mode 0600: nobody cannot open it
    theirs_ = asNobody(theirDriver_);
    const auto status = theirs_->waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(*theirs_);
    const auto errors = theirs_->errorLines();
    ASSERT_FALSE(errors.empty()) << describe(*theirs_);
    EXPECT_EQ(errors.front(), "drux_monitor: cannot use the shared object '" +
                                  os::objectNameOf(nobody_->pw_uid, "block") +
                                  "': it is a regular file that belongs to user root (0), mode 0600, not to this "
                                  "user; refusing it. Another user has taken this car park's name; only its owner or "
                                  "root can remove it: rm " +
                                  path)
        << describe(*theirs_);
}

// The board as another user would run it, from the folder of the copied driver.
class OtherUsersBoard : public OtherUser {
protected:
    void SetUp() override {
        OtherUser::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        theirBoard_ = fs::path(theirDriver_).parent_path() / "parkstatus";
        fs::copy_file(target().program("parkstatus"), theirBoard_);
    }
    // A one-shot board of theirs: its exit status, and its output.
    int theirOnce(std::vector<std::string>& lines) {
        auto board = asNobody(theirBoard_, {"--once"});
        const auto status = board->waitForExit(patience());
        EXPECT_TRUE(status && WIFEXITED(*status)) << describe(*board);
        EXPECT_TRUE(board->errorLines().empty()) << describe(*board);
        lines = board->lines();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    std::string theirBlock() const { return theirPath("block"); }
    std::string theirBoard_;
};

// Their car park runs, and its block has a mode that an earlier umask left: the board says what
// it sees, never that there is no car park.
struct LeftMode {
    const char* name;
    mode_t mode;
    int status;         // of parkstatus --once
    const char* first;  // its first line starts so
    const char* says;   // and a later line says so
    friend std::ostream& operator<<(std::ostream& os, const LeftMode& c) { return os << c.name; }
};

class BoardOfAModeLeftByAUmask : public OtherUsersBoard, public ::testing::WithParamInterface<LeftMode> {};

TEST_P(BoardOfAModeLeftByAUmask, SaysWhatItSees) {
    theirs_ = asNobody(theirDriver_);
    expectCarParkPrompt(*theirs_);
    theirs_->send("x\n");
    expectNext(*theirs_, attachLine(0));
    ASSERT_EQ(chmod(theirBlock().c_str(), GetParam().mode), 0);
    std::vector<std::string> lines;
    EXPECT_EQ(theirOnce(lines), GetParam().status);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(GetParam().first, 0), 0U) << lines[0];
    const std::string text = ::testing::PrintToString(lines);
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find(theirBlock()), std::string::npos) << "the object goes unnamed: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BoardOfAModeLeftByAUmask,
    ::testing::Values(LeftMode{"ReadOnlyShowsTheCarPark", 0400, 0, "DRUX car park  [..........]", "mode 0400"},
                      LeftMode{"UnreadableSaysSo", 0000, 3, "Cannot read the car park", "Permission denied"}),
    caseName);

// The read-only block is shown as such only while it is: once a car process (or its owner) puts
// the mode right, the live board reads it as it is, and can ask for a stop, from the next
// picture on.
TEST_F(OtherUsersBoard, ShowsABlockWritableAgainOnceItsModeIsPutRight) {
    theirs_ = asNobody(theirDriver_);
    expectCarParkPrompt(*theirs_);
    theirs_->send("x\n");
    expectNext(*theirs_, attachLine(0));
    ASSERT_EQ(chmod(theirBlock().c_str(), 0400), 0);
    auto watching = asNobody(theirBoard_);
    const std::string readOnly = "Read only: " + theirBlock() + " has mode 0400";
    ASSERT_TRUE(watching->waitForLine([&](const std::string& l) { return l.rfind(readOnly, 0) == 0; }, patience()))
        << describe(*watching);
    ASSERT_EQ(chmod(theirBlock().c_str(), 0600), 0);
    command(*theirs_, "in");  // a picture drawn after the change shows the car
    expectLineSoon(*watching, "DRUX car park  [#.........]  biler 1 / pladser 10");
    for (const char* next : {"fuld 0   tomt 0", "Started: ", "cars in 1   out 0"}) {
        const auto line = watching->nextLine(patience());
        ASSERT_TRUE(line) << describe(*watching);
        EXPECT_EQ(line->rfind(next, 0), 0U) << *line << describe(*watching);
    }
}

// Another user's object under our block's name: the board says once, in its picture, whose it
// is and with which mode, and what to do; nothing floods its standard error.
TEST_F(OtherUsersBoard, SaysWhoseObjectTakesTheNameAndWhatToDo) {
    const std::string path = "/dev/shm" + os::objectName("block");
    unlink(path.c_str());  // ours, left by an earlier car park
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(fchown(fd, nobody_->pw_uid, nobody_->pw_gid), 0);
    close(fd);
    struct Removed {
        std::string path;
        ~Removed() { unlink(path.c_str()); }
    } removed{path};
    const std::string taken =
        "The car park's name is taken: " + path + " belongs to nobody (" + std::to_string(nobody_->pw_uid) + "), mode ";
    const auto says = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    Process& once = start("parkstatus", {.arguments = {"--once"}});
    const auto status = once.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status)) << describe(once);
    EXPECT_EQ(WEXITSTATUS(*status), 3) << describe(once);
    EXPECT_TRUE(says(once.lines(), taken + "0666.")) << describe(once);
    EXPECT_TRUE(says(once.lines(),
                     "No car process of this user can start until it goes: its owner or root can "
                     "remove it (rm " +
                         path + ")."))
        << describe(once);
    EXPECT_TRUE(once.errorLines().empty()) << describe(once);

    // Live, the board looks again and again: it follows the mode, and still writes nothing else.
    Process& watching = start("parkstatus");
    expectLineSoon(watching, taken + "0666.");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    expectLineSoon(watching, taken + "0600.");
    EXPECT_TRUE(watching.errorLines().empty()) << describe(watching);
    EXPECT_FALSE(says(watching.lines(), "No car park: no car process of this user is running.")) << describe(watching);
}

// Whatever takes one of the car park's names (the block's, or the monitor mutex's that every car
// park's first load makes), a car process refuses it and the board says it, alike: which name,
// what takes it, whose it is, its mode, why it is refused and what puts it right.
struct PlantedName {
    const char* name;
    const char* what;  // the object's name after "drux_monitor.<uid>.2."
    char kind;         // 'f' a regular file, 'l' a symbolic link, 'd' a folder, 'p' a FIFO
    bool nobodys;      // owned by nobody; else by this user
    mode_t mode;
    const char* kindWords;  // as the refusal and the board name it
    friend std::ostream& operator<<(std::ostream& os, const PlantedName& c) { return os << c.name; }
};

class PlantedNames : public OtherUsersBoard, public ::testing::WithParamInterface<PlantedName> {
protected:
    void TearDown() override {
        if (!path_.empty()) fs::remove_all(path_);
        OtherUsersBoard::TearDown();
    }
    std::string path_;
};

TEST_P(PlantedNames, AreRefusedAndShownAlike) {
    const PlantedName& c = GetParam();
    path_ = "/dev/shm" + os::objectName(c.what);
    fs::remove_all(path_);
    switch (c.kind) {
    case 'f': {
        const int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0) << path_;
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        close(fd);
        break;
    }
    case 'l': ASSERT_EQ(symlink("/dev/null", path_.c_str()), 0) << path_; break;
    case 'd': ASSERT_EQ(mkdir(path_.c_str(), c.mode), 0) << path_; break;
    case 'p': ASSERT_EQ(mkfifo(path_.c_str(), c.mode), 0) << path_; break;
    }
    if (c.nobodys) {
        ASSERT_EQ(lchown(path_.c_str(), nobody_->pw_uid, nobody_->pw_gid), 0);
    }
    struct stat planted {};
    ASSERT_EQ(lstat(path_.c_str(), &planted), 0);
    const std::string mode = os::modeText(planted.st_mode);
    const std::string removal = std::string(c.kind == 'd' ? "rm -r " : "rm ") + path_;
    const std::string owner = c.nobodys ? "nobody (" + std::to_string(nobody_->pw_uid) + ")" : "root (0)";

    Process& car = start("monitor_driver");
    const auto status = car.waitForExit(patience());
    ASSERT_TRUE(status && WIFEXITED(*status)) << describe(car);
    EXPECT_EQ(WEXITSTATUS(*status), 1) << describe(car);
    const std::string refusal =
        "drux_monitor: cannot use the shared object '" + os::objectName(c.what) + "': it is " + c.kindWords +
        " that belongs to " +
        (c.nobodys ? "user " + owner + ", mode " + mode +
                         ", not to this user; refusing it. Another user has taken this car park's name; only its "
                         "owner or root can remove it: " +
                         removal
                   : "this user, " + owner + ", mode " + mode +
                         ", not a regular file, as every object of a car park is; refusing it. If no program of "
                         "yours runs, remove it: " +
                         removal);
    const auto errors = car.errorLines();
    EXPECT_NE(std::find(errors.begin(), errors.end(), refusal), errors.end())
        << "expected: " << refusal << describe(car);

    Process& once = start("parkstatus", {.arguments = {"--once"}});
    const auto shown = once.waitForExit(patience());
    ASSERT_TRUE(shown && WIFEXITED(*shown)) << describe(once);
    EXPECT_EQ(WEXITSTATUS(*shown), 3) << describe(once);
    const std::string access = c.kind == 'f' ? "mode " + mode : std::string(c.kindWords) + ", mode " + mode;
    const std::vector<std::string> expected{
        "The car park's name is taken: " + path_ + " belongs to " + owner + ", " + access + ".",
        "No car process of this user can start until it goes: " +
            std::string(c.nobodys ? "its owner or root" : "root") + " can remove it (" + removal + ")."};
    const auto lines = once.lines();
    EXPECT_TRUE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) != lines.end())
        << "expected:\n"
        << expected[0] << "\n"
        << expected[1] << describe(once);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PlantedNames,
    ::testing::Values(
        PlantedName{"BlockLinkOfAnother", "block", 'l', true, 0777, "a symbolic link"},
        PlantedName{"MutexLinkOfAnother", "mutex._ZKVMutexMonitor_DRUX_1", 'l', true, 0777, "a symbolic link"},
        PlantedName{"BlockFolderOfAnother", "block", 'd', true, 0755, "a folder"},
        PlantedName{"MutexFileOfAnother", "mutex._ZKVMutexMonitor_DRUX_1", 'f', true, 0600, "a regular file"},
        PlantedName{"MutexFileOfAnotherOpenToAll", "mutex._ZKVMutexMonitor_DRUX_1", 'f', true, 0666, "a regular file"},
        PlantedName{"BlockOwnFifo", "block", 'p', false, 0600, "a FIFO"},
        PlantedName{"MutexOwnFifo", "mutex._ZKVMutexMonitor_DRUX_1", 'p', false, 0600, "a FIFO"}),
    caseName);

}  // namespace
}  // namespace drux::test
