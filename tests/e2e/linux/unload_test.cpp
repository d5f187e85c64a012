// Unloading the library, then an ending signal, of which the Linux build's programs have four.
#include <signal.h>
#include <sys/wait.h>

#include "unload.h"

namespace drux::test {
namespace {

// An ending signal after an unload ends the program as it would have ended without the library:
// the handler that traced the detach line was the library's code, and went with it. A load after
// an unload puts its own back, and the signal is traced again.
struct SignalAfterUnload {
    const char* name;
    int signalNumber;
    int rounds;        // loads given back before the signal
    bool loadedAgain;  // and a load after them, kept
    friend std::ostream& operator<<(std::ostream& os, const SignalAfterUnload& c) { return os << c.name; }
};

class UnloadThenSignal : public Unload, public ::testing::WithParamInterface<SignalAfterUnload> {};

TEST_P(UnloadThenSignal, EndsTheProgramByTheSignal) {
    const SignalAfterUnload& c = GetParam();
    Process& client = start(
        "load_unload", {.arguments = {monitorLibrary(), std::to_string(c.rounds), c.loadedAgain ? "keep" : "wait"}});
    for (int round = 1; round <= c.rounds + (c.loadedAgain ? 1 : 0); ++round) {
        expectNext(client, "client: loading");
        expectFirstLoadAndACar(client, round);
        if (round <= c.rounds) {
            expectNext(client, detachLine);
            ASSERT_TRUE(client.waitForLine(
                [](const std::string& line) { return line.rfind("client: unloaded", 0) == 0; }, patience()))
                << describe(client);
        }
    }
    expectNext(client, "client: waiting");
    awaitWaiting(client, Process::Waiting::forInput);
    client.signal(c.signalNumber);
    const auto status = client.waitForExit(patience());
    ASSERT_TRUE(status) << describe(client);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signalNumber)
        << "ended with status " << *status << " (signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << ")"
        << describe(client);
    EXPECT_EQ(client.lines().back(), c.loadedAgain ? detachLine : "client: waiting") << describe(client);
}

INSTANTIATE_TEST_SUITE_P(Signals, UnloadThenSignal,
                         ::testing::Values(SignalAfterUnload{"InterruptAfterOne", SIGINT, 1, false},
                                           SignalAfterUnload{"TerminateAfterOne", SIGTERM, 1, false},
                                           SignalAfterUnload{"HangUpAfterOne", SIGHUP, 1, false},
                                           SignalAfterUnload{"QuitAfterOne", SIGQUIT, 1, false},
                                           SignalAfterUnload{"InterruptAfterTwo", SIGINT, 2, false},
                                           SignalAfterUnload{"TerminateAfterTwo", SIGTERM, 2, false},
                                           SignalAfterUnload{"InterruptLoadedAgain", SIGINT, 1, true},
                                           SignalAfterUnload{"TerminateLoadedAgain", SIGTERM, 1, true},
                                           SignalAfterUnload{"HangUpLoadedAgain", SIGHUP, 1, true},
                                           SignalAfterUnload{"QuitLoadedAgain", SIGQUIT, 2, true}),
                         caseName);

}  // namespace
}  // namespace drux::test
