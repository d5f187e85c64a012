/*
 * Compares a shared block's layout version and record sizes with this build's, and words the
 * message for a block that differs.
 */
#include "shared_layout.h"

namespace drux {

// All three must agree: an equal version with other record sizes is still a mismatch.
bool hasOurLayout(const SharedBlock& shared, std::int32_t recordSlots, std::int32_t recordSeconds) {
    return atomicLoad(shared.layoutVersion) == sharedLayoutVersion && atomicLoad(shared.recordSlots) == recordSlots &&
           atomicLoad(shared.recordSeconds) == recordSeconds;
}

std::string otherLayoutText(const char* who, const SharedBlock& shared) {
    const std::int32_t theirs = atomicLoad(shared.layoutVersion);
    std::string text = std::string(who) + ": the car park running now was started by another build of the library (";
    if (theirs == 0) {
        text += "one from before layout versions";
    } else {
        text += "layout version " + std::to_string(theirs);
        // With equal versions only the record sizes can differ, so this relies on hasOurLayout()
        // having returned false.
        if (theirs == sharedLayoutVersion) text += ", with records of another size";
    }
    text += "; this build's is " + std::to_string(sharedLayoutVersion) +
            "): end that car park's programs (indkoersel, udkoersel and whatever else has that library loaded), "
            "then start again\n";
    return text;
}

}  // namespace drux
