// The named steps of the start-up, lifetime and car protocol: each place in the code where a
// kill, a stall or another process's turn matters. This table is their one home: the protocol's
// model (monitor/model/protocol.pml) names its steps by the same names, and a check fails when a
// name is in one and not the other.
//
// A step is named where the process is about to take it: a process stopped at a step has not
// taken it yet, and one killed there dies before it. Between two steps a process does nothing
// that another process could see or depend on.
//
// In the library as it is shipped a step is nothing at all. The steps build of the library
// (drux_steps_library in monitor/CMakeLists.txt, for the tests of tests/steps/ that drive real
// processes through chosen schedules) stops at each one and asks the controller of its schedule
// whether to go on.
#pragma once

// Only the steps build reads the environment. (The model's check reads this file with a C
// preprocessor, which knows no C++ header: none outside the steps build.)
#if defined(DRUX_STEPS)
#    include <cstdlib>
#endif

// X(identifier, name, what the process is about to do). The platform in brackets where only one
// has the step.
#define DRUX_PROTOCOL_STEPS(X)                                                                                         \
    X(loadMap, "load.map",                                                                                             \
      "map the library and, with it, the shared section: the loader's, before any code of the library runs (Windows)") \
    X(loadIdentity, "load.identity", "read, or draw, the section's identity (Windows)")                                \
    X(loadGate, "load.gate",                                                                                           \
      "take the block's load gate, waiting while another load holds it; on Windows, read the owner record")            \
    X(loadJoin, "load.join", "ask whether anybody uses the block and join its users (Linux)")                          \
    X(loadReset, "load.reset", "reset a block that nobody used, for a new lifetime (Linux)")                           \
    X(ownerCopy, "owner.copy",                                                                                         \
      "record its session, and its user's first characters, as the car park's owner (Windows)")                        \
    X(ownerCopyRest, "owner.copyRest", "copy the rest of its user's name into the owner record (Windows)")             \
    X(ownerPublish, "owner.publish", "mark the owner record whole (Windows)")                                          \
    X(loadCount, "load.count", "take its load number")                                                                 \
    X(loadToken, "load.token", "take the initialiser's token, as load number 0")                                       \
    X(loadUngate, "load.ungate", "give the load gate up")                                                              \
    X(initName, "init.name", "raise nameCounter for the monitor mutex's name")                                         \
    X(mutexGate, "mutex.gate", "take the mutex object's gate, to create the mutex (Linux)")                            \
    X(mutexJoin, "mutex.join", "create the monitor mutex, or join it, asking whether anybody uses its object")         \
    X(mutexMake, "mutex.make",                                                                                         \
      "make the mutex anew, in an object that nobody uses and that holds no mutex of this lifetime (Linux)")           \
    X(mutexForget, "mutex.forget", "take a dead holder's mark off a mutex that serves as it is (Linux)")               \
    X(mutexForgotten, "mutex.forgotten", "give that mutex back (Linux)")                                               \
    X(mutexStamp, "mutex.stamp", "stamp the mutex object with this lifetime (Linux)")                                  \
    X(mutexUngate, "mutex.ungate", "give the mutex object's gate up (Linux)")                                          \
    X(initFields, "init.fields", "store the count, the capacity and the flags of a new car park")                      \
    X(initKey, "init.key", "read the car park's start key, then set initialising to 0: the car park has started")      \
    X(initUntoken, "init.untoken", "give the initialiser's token back")                                                \
    X(awaitLook, "await.look", "look at initialising: on to the mutex once it reads 0, else sleep")                    \
    X(awaitClaim, "await.claim",                                                                                       \
      "after the sleep, look at initialising again and, while it is not 0, try to claim the initialiser's token")      \
    X(claimedLook, "claimed.look",                                                                                     \
      "look at initialising again, holding the token: take the start over, or give the token back")                    \
    X(joinGate, "join.gate", "take the mutex object's gate, to join the mutex (Linux)")                                \
    X(joinOpen, "join.open", "open the monitor mutex of this lifetime and join its users")                             \
    X(joinUngate, "join.ungate", "give the mutex object's gate up (Linux)")                                            \
    X(attachKey, "attach.key", "at the program's own prompt: before its first car, between two, or after its last")    \
    X(carTake, "car.take", "take the monitor mutex, waiting while another holds it")                                   \
    X(carHeldLook, "car.heldLook", "look at the section's word of a holder inside (Windows)")                          \
    X(carHeldSet, "car.heldSet", "set that word (Windows)")                                                            \
    X(repairClamp, "repair.clamp", "read the count to mend, the mutex taken from a dead holder")                       \
    X(repairClearFull, "repair.clearFull", "clear fuld, below the capacity")                                           \
    X(repairClearEmpty, "repair.clearEmpty", "clear tomt, above 0")                                                    \
    X(repairCount, "repair.count", "store the count within 0 and the capacity")                                        \
    X(repairSetFull, "repair.setFull", "set fuld, at the capacity")                                                    \
    X(repairSetEmpty, "repair.setEmpty", "set tomt, at 0")                                                             \
    X(inTest, "in.test", "an entry tests the count against the capacity: drives in, or waits")                         \
    X(inPoll, "in.poll", "a waiting entry looks at fuld, after a sleep")                                               \
    X(inLetExits, "in.letExits", "an entry clears tomt, which lets the exits go")                                      \
    X(inCount, "in.count", "an entry stores the new count")                                                            \
    X(inHoldEntries, "in.holdEntries", "an entry sets fuld at the capacity, which holds the entries back")             \
    X(outTest, "out.test", "an exit tests the count against 0: drives out, or waits")                                  \
    X(outPoll, "out.poll", "a waiting exit looks at tomt, after a sleep")                                              \
    X(outLetEntries, "out.letEntries", "an exit clears fuld, which lets the entries go")                               \
    X(outCount, "out.count", "an exit stores the new count")                                                           \
    X(outHoldExits, "out.holdExits", "an exit sets tomt at 0, which holds the exits back")                             \
    X(carHeldClear, "car.heldClear", "clear the word of a holder inside (Windows)")                                    \
    X(carRelease, "car.release", "release the monitor mutex")                                                          \
    X(unload, "unload",                                                                                                \
      "give up the block: the library is unloaded, from a process that goes on or at its orderly end")                 \
    X(copyOpen, "copy.open", "a forked copy: open the block anew and join its users (Linux)")                          \
    X(copyRemap, "copy.remap", "a forked copy: map it again, and close the inherited descriptor (Linux)")              \
    X(copySlot, "copy.slot", "a forked copy: its own monitor mutex object and slot (Linux)")

namespace drux::steps {

enum class Step {
#define DRUX_STEP_IDENTIFIER(identifier, name, what) identifier,
    DRUX_PROTOCOL_STEPS(DRUX_STEP_IDENTIFIER)
#undef DRUX_STEP_IDENTIFIER
};

#if defined(DRUX_STEPS)
// Stops this thread at the step until the controller of its schedule lets it go on (or kills it
// there). Without a controller (no DRUX_STEPS_SOCKET in the environment) it returns at once.
void reach(Step step);
#    define DRUX_STEP(identifier) ::drux::steps::reach(::drux::steps::Step::identifier)
#    define DRUX_STEP_OF(step) ::drux::steps::reach(step)
// The car park's spaces, as the schedules want them (DRUX_STEPS_CAPACITY): one or two spaces
// make full and empty a car or two apart.
inline int capacity(int shipped) {
    const char* wanted = std::getenv("DRUX_STEPS_CAPACITY");
    const int spaces = wanted != nullptr ? std::atoi(wanted) : 0;
    return spaces > 0 ? spaces : shipped;
}
#    define DRUX_CAPACITY(shipped) ::drux::steps::capacity(shipped)
// Whether a controller drives this process: its sleeps are then no time at all, for the
// controller decides what happens meanwhile.
bool controlled();
#else
#    define DRUX_STEP(identifier) ((void)0)
#    define DRUX_STEP_OF(step) ((void)(step))
#    define DRUX_CAPACITY(shipped) (shipped)
#endif

}  // namespace drux::steps
