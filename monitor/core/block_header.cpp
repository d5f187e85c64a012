#include "block_header.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "protocol_steps.h"

namespace drux {

bool hasOurLayout(const SharedBlock& shared, std::int32_t recordSlots, std::int32_t recordSeconds) {
    return atomicLoad(shared.layoutVersion) == sharedLayoutVersion && atomicLoad(shared.recordSlots) == recordSlots &&
           atomicLoad(shared.recordSeconds) == recordSeconds;
}

std::string otherLayoutText(const char* who, const SharedBlock& shared) {
    return std::string(who) + ": " + observer::otherLayoutWords(atomicLoad(shared.layoutVersion)) + "\n";
}

std::string observer::otherLayoutWords(std::int32_t theirs) {
    std::string text = "the car park running now was started by another build of the library (";
    if (theirs == 0) {
        text += "one from before layout versions";
    } else {
        text += "layout version " + std::to_string(theirs);
        if (theirs == sharedLayoutVersion) text += ", with records of another size";
    }
    text += "; this build's is " + std::to_string(sharedLayoutVersion) +
            "): end that car park's programs (indkoersel, udkoersel and whatever else has that library loaded), "
            "then start again";
    return text;
}

namespace {

std::string_view userOf(const CarParkOwner& owner) {
    return {owner.user,
            static_cast<std::size_t>(std::find(owner.user, owner.user + sizeof owner.user, '\0') - owner.user)};
}

std::string describe(const CarParkOwner& owner) {
    return "user " + std::string(userOf(owner)) + " in session " + std::to_string(owner.session);
}

}  // namespace

// In the order that keeps a record cut short by a kill from being taken for an owner's: the
// session and the user's name, then, last, the word that says the record is whole. (The name is
// copied in two parts, with a step between, so that a schedule can cut the copy in its middle.)
void publishOwner(CarParkOwner& recorded, const CarParkOwner& ours) {
#if defined(DRUX_SLIP_PUBLISH_FIRST)
    atomicStore(recorded.published, 1);  // the slip: marked whole first
#endif
    DRUX_STEP(ownerCopy);
    recorded.session = ours.session;
    recorded.user[0] = ours.user[0];
    DRUX_STEP(ownerCopyRest);
    std::copy(std::begin(ours.user) + 1, std::end(ours.user), std::begin(recorded.user) + 1);
#if !defined(DRUX_SLIP_PUBLISH_FIRST)
    DRUX_STEP(ownerPublish);
    atomicStore(recorded.published, 1);
#else
    DRUX_STEP(ownerPublish);
#endif
}

OwnerMatch matchOwner(const CarParkOwner& recorded, const CarParkOwner& ours) {
    if (atomicLoad(recorded.published) == 0 || userOf(recorded).empty()) return OwnerMatch::nobodyYet;
    return recorded.session == ours.session && userOf(recorded) == userOf(ours) ? OwnerMatch::same : OwnerMatch::other;
}

std::string otherOwnerText(const char* who, const CarParkOwner& recorded, const CarParkOwner& ours) {
    return std::string(who) + ": this copy of the library runs the car park of " + describe(recorded) +
           ", and this process (" + describe(ours) +
           ") cannot share its mutex: start the programs from a copy of their own in another folder, or end that "
           "car park's programs first\n";
}

}  // namespace drux
