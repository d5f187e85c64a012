// The entry and exit programs as only the Linux build has them: a hang-up ignored from the start
// (nohup), and the options that a program answers. (A Windows program imports the library, whose
// load notification runs before any code of the program: it answers no option.)
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "shared_object.h"
#include "simulators.h"

namespace drux::test {
namespace {

TEST_F(Simulators, IgnoredSignalStaysIgnored) {
    // As under nohup: the program was started with SIGHUP ignored and keeps it so.
    startFirstDriver();
    Process& entry = start("indkoersel", {.prefix = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\""}});
    expectLineSoon(entry, " - tast et tegn og retur");
    entry.signal(SIGHUP);
    entry.send("k\n");
    expectLineSoon(entry, "Slut paa bil koerer ind");
    EXPECT_TRUE(entry.running());
}

// A program's name for "%s" in a text.
std::string named(std::string text, const std::string& program) {
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + program.size())) {
        text.replace(at, 2, program);
    }
    return text;
}

// This user's car park objects that exist now, by name.
std::vector<std::string> carParkObjects() {
    std::vector<std::string> names;
    const std::string prefix = os::objectName("").substr(1);  // "drux_monitor.<uid>.2."
    if (DIR* shm = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(shm)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.emplace_back(entry->d_name);
        }
        closedir(shm);
    }
    return names;
}

// The programs answer --help, -h and --version before the library's load-time work, which would
// join (or start) the car park and wait at its prompt.
TEST_P(CommandLine, IsAnsweredWithoutTouchingTheCarPark) {
    const CommandLineCase& c = GetParam();
    {
        // No car park is in use (the fixture has made sure): its objects may go, so that any
        // that the program made would show.
        for (const std::string& name : carParkObjects()) unlink(("/dev/shm/" + name).c_str());
    }
    for (const std::string program : {"indkoersel", "udkoersel"}) {
        // Standard input stays open and silent: a program that reached a prompt would wait.
        Process& p = start(program, {.arguments = c.arguments});
        const auto status = p.waitForExit(patience());
        ASSERT_TRUE(status) << program << " did not answer at once" << describe(p);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << "status " << *status << describe(p);
        const std::vector<std::string> lines = p.lines();
        if (c.firstLine.empty()) {
            EXPECT_TRUE(lines.empty()) << describe(p);
        } else {
            ASSERT_FALSE(lines.empty()) << describe(p);
            EXPECT_EQ(lines.front(), named(c.firstLine, program)) << describe(p);
        }
        for (const std::string& line : lines) {
            EXPECT_NE(line, firstPrompt) << describe(p);
            EXPECT_NE(line, " - tast et tegn og retur") << "the program's own prompt" << describe(p);
            EXPECT_EQ(line.find("DLL_Drux_Multiprocess"), std::string::npos) << "the library was loaded" << describe(p);
        }
        if (c.errorLine.empty()) {
            EXPECT_TRUE(p.errorLines().empty()) << describe(p);
        } else {
            EXPECT_EQ(p.errorLines(), std::vector<std::string>{named(c.errorLine, program)}) << describe(p);
        }
        EXPECT_EQ(carParkObjects(), std::vector<std::string>{}) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(CommandLineCase{"Help", {"--help"}, 0, "Usage: %s", ""},
                      CommandLineCase{"ShortHelp", {"-h"}, 0, "Usage: %s", ""},
                      CommandLineCase{"Version", {"--version"}, 0, "%s (DRUX car park) " DRUX_TEST_VERSION, ""},
                      // Of several, the first; the other arguments are ignored.
                      CommandLineCase{"HelpAndMore", {"--help", "now"}, 0, "Usage: %s", ""},
                      CommandLineCase{"HelpAfterAWord", {"start", "-h"}, 0, "Usage: %s", ""},
                      CommandLineCase{
                          "VersionThenHelp", {"--version", "--help"}, 0, "%s (DRUX car park) " DRUX_TEST_VERSION, ""}),
    caseName);

TEST_F(CommandLine, HelpListsEveryOption) {
    Process& p = start("indkoersel", {.arguments = {"--help"}});
    ASSERT_TRUE(p.waitForExit(patience())) << describe(p);
    const std::vector<std::string> lines = p.lines();
    for (const std::string option : {"  -h, --help ", "  --version "}) {
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(option, 0) == 0; }))
            << "no line for '" << option << "'" << describe(p);
    }
}

// A program asked for its help while a car park runs does not join it.
TEST_F(CommandLine, DoesNotJoinARunningCarPark) {
    Process& first = startFirstDriver();
    for (const std::string program : {"indkoersel", "udkoersel"}) {
        for (const std::string argument : {"--help", "--version", "-h"}) {
            Process& p = start(program, {.arguments = {argument}});
            ASSERT_TRUE(p.waitForExit(patience())) << describe(p);
        }
    }
    EXPECT_EQ(state(first)["attachCount"], 1) << "a program that answered its command line loaded the library";
}

}  // namespace
}  // namespace drux::test
