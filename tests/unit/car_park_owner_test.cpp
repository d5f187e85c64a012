// Whose car park it is: a load of another user or session does not join, and is told whose it is.
#include <gtest/gtest.h>

#include <string>

#include "block_header.h"
#include "case_name.h"

namespace drux {
namespace {

CarParkOwner owner(std::uint32_t session, const std::string& user) {
    CarParkOwner ours{};
    ours.session = session;
    user.copy(ours.user, sizeof ours.user - 1);
    CarParkOwner recorded{};
    if (!user.empty()) publishOwner(recorded, ours);
    return recorded;
}

// Read by a load that may not take the gate while the first load writes it.
CarParkOwner halfWritten(std::uint32_t session, const std::string& user) {
    CarParkOwner recorded = owner(session, user);
    recorded.published = 0;
    return recorded;
}

struct OwnerCase {
    const char* name;
    CarParkOwner recorded, ours;
    OwnerMatch match;
    friend std::ostream& operator<<(std::ostream& os, const OwnerCase& c) { return os << c.name; }
};

class Owners : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(Owners, DecideWhoJoins) { EXPECT_EQ(matchOwner(GetParam().recorded, GetParam().ours), GetParam().match); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Owners,
    ::testing::Values(
        OwnerCase{"NobodyYet", owner(0, ""), owner(1, "S-1-5-21-7-1000"), OwnerMatch::nobodyYet},
        OwnerCase{"NotYetPublished", halfWritten(2, "S-1-5-21-7-1001"), owner(1, "S-1-5-21-7-1000"),
                  OwnerMatch::nobodyYet},
        OwnerCase{"SameUserAndSession", owner(1, "S-1-5-21-7-1000"), owner(1, "S-1-5-21-7-1000"), OwnerMatch::same},
        OwnerCase{"SameUserOtherSession", owner(1, "S-1-5-21-7-1000"), owner(2, "S-1-5-21-7-1000"), OwnerMatch::other},
        OwnerCase{"OtherUserSameSession", owner(1, "S-1-5-21-7-1000"), owner(1, "S-1-5-21-7-1001"), OwnerMatch::other},
        // A user that only begins like the recorded one is another.
        OwnerCase{"UserThatIsAPrefix", owner(1, "S-1-5-21-7-1000"), owner(1, "S-1-5-21-7-100"), OwnerMatch::other}),
    test::caseName);

TEST(Owners, TheRefusalSaysWhoseCarParkItIsAndWhatToDo) {
    EXPECT_EQ(otherOwnerText("drux_monitor", owner(2, "S-1-5-21-7-1001"), owner(1, "S-1-5-21-7-1000")),
              "drux_monitor: this copy of the library runs the car park of user S-1-5-21-7-1001 in session 2, and "
              "this process (user S-1-5-21-7-1000 in session 1) cannot share its mutex: start the programs from a "
              "copy of their own in another folder, or end that car park's programs first\n");
}

}  // namespace
}  // namespace drux
