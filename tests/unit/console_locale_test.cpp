// Which consoles get the letter as UTF-8: the locale that the environment selects for LC_CTYPE,
// and, where that locale is not installed, what its name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "case_name.h"
#include "drux_console.h"

namespace drux {
namespace {

// One set of locale variables and the answer expected for it. The strings stand in the order POSIX
// consults them: LC_ALL first, then LC_CTYPE, then LANG.
struct Environment {
    const char* name;
    const char* lcAll;  // nullptr: unset
    const char* lcCtype;
    const char* lang;
    bool utf8;
    // GoogleTest finds this by argument lookup and prints the case's name in a failure, not the
    // struct's bytes.
    friend std::ostream& operator<<(std::ostream& os, const Environment& c) { return os << c.name; }
};

class ConsoleLocale : public ::testing::TestWithParam<Environment> {
protected:
    // Runs after a failed expectation too. It unsets the variables and does not put back earlier
    // values, so later tests in the process start without them.
    void TearDown() override {
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(variable);
    }
};

TEST_P(ConsoleLocale, DecidesTheEncodingOfTheLetter) {
    const Environment& c = GetParam();
    // Each case sets or unsets all three variables, so the locale of the shell that started the
    // tests cannot decide a result. A null must go to unsetenv, since setenv needs a string.
    const auto set = [](const char* variable, const char* value) {
        if (value != nullptr)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    };
    set("LC_ALL", c.lcAll);
    set("LC_CTYPE", c.lcCtype);
    set("LANG", c.lang);
    // The call takes no argument: the case reaches it through the environment alone, so the
    // variables must be set first. An answer kept from an earlier call would fail later cases in
    // the same process.
    EXPECT_EQ(consoleWantsUtf8(), c.utf8);
}

// The override cases pair a plain locale with a UTF-8 one of lower rank: LC_ALL "C" beside LANG
// "C.UTF-8" expects false.
INSTANTIATE_TEST_SUITE_P(Environments, ConsoleLocale,
                         ::testing::Values(Environment{"NothingSet", nullptr, nullptr, nullptr, false},
                                           Environment{"CLocale", "C", nullptr, nullptr, false},
                                           Environment{"PosixLocale", "POSIX", nullptr, nullptr, false},
                                           Environment{"Utf8Locale", "C.UTF-8", nullptr, nullptr, true},
                                           Environment{"Utf8SpelledUtf8", "C.utf8", nullptr, nullptr, true},
                                           Environment{"CtypeAlone", nullptr, "C.UTF-8", nullptr, true},
                                           Environment{"LangAlone", nullptr, nullptr, "C.UTF-8", true},
                                           Environment{"AllOverridesLang", "C", nullptr, "C.UTF-8", false},
                                           Environment{"CtypeOverridesLang", nullptr, "C", "C.UTF-8", false},
                                           Environment{"Utf8NotInstalled", "xx_YY.UTF-8", nullptr, nullptr, true},
                                           Environment{"OtherNotInstalled", "xx_YY.ISO-8859-1", nullptr, nullptr,
                                                       false},
                                           Environment{"EmptyAllFallsToLang", "", nullptr, "C.UTF-8", true}),
                         test::caseName);

}  // namespace
}  // namespace drux
