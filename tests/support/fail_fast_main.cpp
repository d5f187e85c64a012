// The suite's main: every test ends at its first broken expectation. The rest of a test that has
// gone wrong (a driver that hung, a line that never came) would otherwise wait out each of its
// deadlines in turn; ending it at once also ends, through its fixture, every process it started.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <exception>

namespace {

class EndTestAtFirstFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        // A failure already on its way out (in a fixture's tear-down during that unwinding, say)
        // is reported, not thrown a second time.
        if (result.failed() && std::uncaught_exceptions() == 0) throw ::testing::AssertionException(result);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A car process that the suite ends with SIGQUIT dumps core where the system keeps cores;
    // the suite's own children leave none behind (the signal still ends them the same way).
    rlimit noCores{};
    getrlimit(RLIMIT_CORE, &noCores);
    noCores.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &noCores);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndTestAtFirstFailure);
    return RUN_ALL_TESTS();
}
