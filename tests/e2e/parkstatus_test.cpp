// The operator's board: it watches the car park from outside and must never change its life.
#include <sys/wait.h>

#include "car_park_fixture.h"
#include "observer.h"

namespace drux::test {
namespace {

const std::string noCarPark = "No car park: no car process of this user is running.";

class Board : public CarParkTest {
protected:
    void SetUp() override {
        if (platform().windows) GTEST_SKIP() << "the board is a Linux program";
        CarParkTest::SetUp();
    }
    Process& board(std::vector<std::string> arguments = {}) {
        StartOptions options;
        options.arguments = std::move(arguments);
        return start("parkstatus", options);
    }
    // Runs a one-shot board and returns its exit status.
    int oneShot(Process& p) {
        const auto status = p.waitForExit(patience());
        EXPECT_TRUE(status && WIFEXITED(*status)) << describe(p);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
};

struct OneShot {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
    friend std::ostream& operator<<(std::ostream& os, const OneShot& c) { return os << c.name; }
};

class BoardWithoutCarPark : public Board, public ::testing::WithParamInterface<OneShot> {};

TEST_P(BoardWithoutCarPark, SaysSoPlainly) {
    const OneShot& c = GetParam();
    Process& p = board(c.arguments);
    EXPECT_EQ(oneShot(p), c.status);
    const auto lines = p.lines();
    ASSERT_FALSE(lines.empty()) << describe(p);
    EXPECT_EQ(lines[0], c.firstLine);
    EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << "terminal codes in a plain answer";
}

INSTANTIATE_TEST_SUITE_P(
    NoCarPark, BoardWithoutCarPark,
    ::testing::Values(OneShot{"Once", {"--once"}, 0, noCarPark}, OneShot{"Stop", {"--stop"}, 1, noCarPark},
                      OneShot{"Help", {"--help"}, 0, "Usage: parkstatus [--once | --stop | --help]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, UnknownOptionIsRefused) {
    Process& p = board({"--everything"});
    EXPECT_EQ(oneShot(p), 2);
    EXPECT_TRUE(p.lines().empty());
    ASSERT_FALSE(p.errorLines().empty());
    EXPECT_EQ(p.errorLines()[0], "parkstatus: unknown option '--everything'");
}

TEST_F(Board, FollowsTheCarsWithoutCountingAsALoadOrKeepingTheCarParkAlive) {
    Process& watching = board();  // into a pipe: a plain snapshot at every change
    expectLineSoon(watching, noCarPark);

    Process& first = start("monitor_driver");
    expectLineSoon(first, "");
    expectLineSoon(watching, "The first process is waiting for its start key.");
    first.send("x\n");
    expectNext(first, attachLine(0));
    expectLineSoon(watching, "Started: the cars are moving.");
    command(first, "in");
    expectLineSoon(watching, "DRUX car park  [#.........]  biler 1 / pladser 10");
    EXPECT_EQ(state(first)["attachCount"], 1) << "the board counted as a load";

    // The last car process ends while the board looks on: the car park goes with it...
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(patience()));
    expectLineSoon(watching, noCarPark);
    EXPECT_FALSE(os::carParkInUse());
    // ...and the next car process starts a fresh one: no Remark, load 0, no cars.
    Process& next = startFirstDriver();
    ASSERT_FALSE(HasFatalFailure());
    const auto s = state(next);
    EXPECT_EQ(s.at("biler"), 0);
    EXPECT_EQ(s.at("attachCount"), 1);
    expectLineSoon(watching, "DRUX car park  [..........]  biler 0 / pladser 10");
}

TEST_F(Board, StopMakesAWaitingCallReturn) {
    Process& driver = startFirstDriver();
    driver.send("out\n");
    expectNext(driver, "Start paa bil koerer ud");
    expectNext(driver, emptyExitWaits);

    Process& stop = board({"--stop"});
    EXPECT_EQ(oneShot(stop), 0);
    EXPECT_EQ(stop.lines(), std::vector<std::string>{"Stop requested: waiting cars give up within one poll interval."});
    expectAnswer(driver, "done out");
    const auto s = state(driver);
    EXPECT_EQ(s.at("stopRequested"), 1);
    EXPECT_EQ(s.at("biler"), 0);

    Process& once = board({"--once"});
    EXPECT_EQ(oneShot(once), 0);
    const auto lines = once.lines();
    ASSERT_GE(lines.size(), 2u) << describe(once);
    EXPECT_EQ(lines[0], "DRUX car park  [..........]  biler 0 / pladser 10");
    EXPECT_EQ(lines[1], "fuld 0   tomt 1   loads so far 1   stop requested: yes");
}

}  // namespace
}  // namespace drux::test
