/*
 * The car park's start-up, lifetime and car protocol, as a model for Spin.
 *
 * Each car process is one Car() below: it loads the library, takes the start (or waits for the
 * first load's key), joins the monitor mutex, drives its cars in or out, and then ends, stays
 * for ever, or unloads the library and loads it again. A kill (kill -9, TerminateProcess) can
 * hit it at every step, and every process can stall for any time between two steps, as under
 * SIGSTOP: the interleavings are all of them. Besides the processes, the model holds the
 * objects that outlive them: the block with its lock bytes, and the monitor mutex's own object,
 * with its users, its memory (the OWNER_DIED mark that survives its last close) and its stamp.
 *
 * One transition of the model is one indivisible step of the code: one atomic instruction, one
 * system call. Where two or more of the code's steps make one transition, the comment beside it
 * says why no other process can tell the difference. Every step carries its name from the table
 * of the protocol's named steps (monitor/core/protocol_steps.h), where the code names the same
 * point, and the comment beside it names the function it stands for: a change in one shows
 * where the other must change. README.md says what is left out, why the small configurations
 * are enough, and how check.sh runs it.
 *
 * Built with spin -D...: the configuration (NP, ENTRIES, CAP, CARS, KILLS, UNLOADS, WINDOWS),
 * LIVE for the liveness runs, and at most one MUT_... : a slip the code could make, which the
 * check must catch.
 */

/* ------------------------------------------------------------------------ configuration */

#ifndef NP
#define NP 3          /* car processes (at most 7: one bit each in a byte) */
#endif
#ifndef ENTRIES
#define ENTRIES 2     /* processes 0 .. ENTRIES-1 drive cars in (indkoersel), the rest out */
#endif
#ifndef CAP
#define CAP 1         /* pladser */
#endif
#ifndef CARS
#define CARS 1        /* cars per process */
#endif
#ifndef KILLS
#define KILLS 1       /* kills in all, each at any step of any process */
#endif
#ifndef UNLOADS
#define UNLOADS 0     /* orderly unloads in all, each followed by a new load of the library */
#endif
#ifndef FORKS
#define FORKS 0       /* copies of a car process (fork without exec) in all, each made between
                       * two cars (Linux only: Windows makes no copies of a process) */
#endif
/* WINDOWS: the Windows build's objects (DLL section, kernel mutexes) in place of the Linux ones. */

/* The slips (at most one at a time):
 *   MUT_JOIN_REINIT     a joining load initialises the mutex when it finds its object fresh
 *   MUT_NO_TAKEOVER     a later load only ever waits for the first load's key
 *   MUT_NO_RECHECK      a later load that gets the token takes over without looking again
 *   MUT_NO_REPAIR       the taker after a dead holder does not restore the invariant
 *   MUT_FLAGS_FIRST     a car stores the flag that holds waiters back before the count, and
 *                       clears the one that lets them go after it
 *   MUT_NO_GATE         a load probes and joins the block without its gate
 *   MUT_STAMP_ON_INIT   the first load stamps the mutex only when it initialises it
 *   MUT_STAMP_BEFORE_INIT the first load writes the mutex object's header (layout and stamp)
 *                       before pthread_mutex_init
 *   MUT_JOIN_KEEPS_GATE a joining load keeps the mutex object's gate
 *   MUT_OFF_BY_ONE      an entry counts the car park full only above its capacity
 *   MUT_RELEASE_EARLY   a car releases the mutex before its stores
 *   MUT_COPY_SHARES     a copy of a car process goes on through the description of the block
 *                       that it inherited, and takes no hold of its own
 *   MUT_KEEPS_OLD_NEWS  a load that claims a mutex made before its car park started leaves a
 *                       dead holder's owner-died mark on it
 *   MUT_NO_HELD_WORD    (Windows) nothing records that a holder is inside
 *   MUT_ABANDONED_IS_NEWS (Windows) an abandoned mutex is taken for a holder of this car park
 *                       that died inside, whatever the section's word says
 *   MUT_OPEN_TOKEN      (Windows) a later load only opens the token (OpenMutexA), and so finds
 *                       none when its last handle went with a dead first load
 *   MUT_PUBLISH_FIRST   (Windows) the first load marks the owner record whole before it copies
 *                       its session and user into it
 */

#define NONE 255      /* no process */
#define DEAD 254      /* a mutex whose holder died holding it: OWNER_DIED (Linux), abandoned (Windows) */
#define ME (1 << _pid)

/* What a process is doing, for the ghost counts below. */
#define NOTHING 0
#define INITIALISING 1  /* holds the initialiser's token, before its start key */
#define AWAITING 2      /* a later load waiting for the start key */
#define POLL_FULL 3     /* an entry polling fuld */
#define POLL_EMPTY 4    /* an exit polling tomt */
#define TO_POLL_FULL 5  /* about to release the mutex and poll fuld: counted from the release on */
#define TO_POLL_EMPTY 6

#ifdef MUT_OFF_BY_ONE
#define FULL (biler > CAP)
#else
#define FULL (biler >= CAP)
#endif
#define NEGATIVE(n) ((n) >= 128)  /* a byte below 0 */

/* ------------------------------------------------------------------------ shared state */

/* MonitorBlock (monitor_block.h). pladser is CAP throughout (its reset value and the
 * initialiser's agree), stopRequested and pollIntervalMs are left out (README.md), and
 * attachCount is kept as 0 or 1: a load only ever asks whether it fetched 0. */
byte initialising, attachCount, nameCounter, biler;
bit fuld, tomt;
/* Linux: the lifetime id in the block's header. Windows: the section's identity. 0: none yet. */
byte blockLife;

/* Linux: the block object's lock bytes (shared_object.h). Windows: the load gate and the
 * initialiser's token, kernel mutexes named after the identity; "users" are then the processes
 * that have the DLL's section mapped. */
byte gate = NONE;     /* byte 0: the holder of the write lock */
byte users;           /* byte 1: one bit per process holding the read lock */
byte token = NONE;    /* byte 2: the initialiser's token */

/* The monitor mutex's object. Linux: /drux_monitor.<uid>.2.mutex._ZKVMutexMonitor_DRUX_1, never
 * unlinked: its memory (mHolder, the OWNER_DIED mark included) and its stamp stay after its
 * last close. Windows: the kernel mutex of that name, destroyed with its last handle. */
bit mObj;             /* it exists */
byte mUsers;          /* Linux: processes holding its users read lock; Windows: its handles */
byte mHolder = NONE;  /* a process, NONE, or DEAD */
#ifdef WINDOWS
bit heldWord;         /* the section's monitorHeld */
bit tokObj;           /* this identity's token exists */
byte tokHandles;      /* processes with a handle to it */
/* The section's owner record (CarParkOwner): session and user, written by the first load under
 * the load gate, and `published`, stored last. Every process here is of one session and user,
 * the car park's own, so the record is nobody's, part of theirs (a copy cut short), or theirs. */
#define RECORD_EMPTY 0
#define RECORD_PART 1     /* the session and the first characters of the user, not the rest */
#define RECORD_WHOLE 2
byte ownerRecord;
bit ownerPublished;
#else
byte mGate = NONE;    /* its byte 0 */
byte mStamp;          /* its header: the lifetime it was made or last claimed for */
bit mLayout;          /* its header: the layout version and mutex size of this build; a new
                       * object is zero bytes, which names no layout and no lifetime */
bit mMade;            /* pthread_mutex_init has made its mutex (zero bytes are no robust,
                       * process-shared mutex) */
#endif

/* A copy (fork) shares its parent's open file description of the block: the descriptor and the
 * mapping it inherited keep it, and with it every lock taken through it, until the copy lets it
 * go. Bit p: a copy still refers to p's description; and p has closed its own descriptor of it
 * since (the description, and its users lock, then go with the copy's reference). */
byte inherited, orphaned;

/* Ghosts: what the properties look at; no process of the code reads them. */
byte lastLife;        /* the last lifetime id drawn */
byte kills, unloads;  /* used up, of KILLS and UNLOADS */
/* The line of the last kill's site. In no state (hidden): it marks, in pan's code, the
 * transition of each kill site, for check.sh to name it. */
hidden short killedAt;
byte net;             /* entries minus exits in this lifetime */
byte inside = NONE;   /* the last taker of the mutex, while it has not released it (dead or not) */
byte takenIn;         /* the lifetime in which the mutex was last taken */
byte deadIn;          /* the lifetime of the last holder that died holding it */
byte initLive;        /* live initialisers of this lifetime */
byte initDone;        /* the last lifetime whose start key was had */
byte awaiting, pollFull, pollEmpty;  /* processes AWAITING, POLL_FULL, POLL_EMPTY */
byte alive;           /* the processes that have started and not ended */
byte copying;         /* bit p: p's copy is still in its fork handler */
byte forks;           /* used up, of FORKS */

/* ------------------------------------------------------------------------ properties */

/* Each property has its own check; with ONLY_<PROPERTY> the model checks that one alone (a
 * slip's run shows that it is this property that fails). */
#if defined(ONLY_INITIALISER) || defined(ONLY_LIFETIME) || defined(ONLY_RANGE) || \
    defined(ONLY_COUNT) || defined(ONLY_FLAGS) || defined(ONLY_STRAND) || defined(ONLY_DEADLOCK) || \
    defined(ONLY_NEWS) || defined(ONLY_GONE) || defined(ONLY_MADE) || defined(ONLY_OWNER)
#define ONLY_ONE
#endif

/* One initialiser per lifetime: one at a time, none after the start key, a fresh block's
 * token free for it, and the mutex initialised only before anybody of this lifetime took it. */
#if !defined(ONLY_ONE) || defined(ONLY_INITIALISER)
#define CHECK_INITIALISER(e) assert(e)
#else
#define CHECK_INITIALISER(e) skip
#endif
/* No lifetime mixing: a step acts on the block, and takes the mutex, of its own lifetime only;
 * a joining load finds the mutex of its lifetime (else it would be refused). */
#if !defined(ONLY_ONE) || defined(ONLY_LIFETIME)
#define CHECK_LIFETIME(e) assert(e)
#else
#define CHECK_LIFETIME(e) skip
#endif
/* The news of a dead holder only where a holder of this lifetime died: else the first car of a
 * new car park would mend what needs no mending, and say so. */
#if !defined(ONLY_ONE) || defined(ONLY_NEWS)
#define CHECK_NEWS(e) assert(e)
#else
#define CHECK_NEWS(e) skip
#endif
/* A mutex is made before anybody takes it: a take of zero bytes would lock a mutex that is not
 * robust (a holder's death would never be told) and not shared between processes. */
#if !defined(ONLY_ONE) || defined(ONLY_MADE)
#define CHECK_MADE(e) assert(e)
#else
#define CHECK_MADE(e) skip
#endif
/* A load of the car park's own session and user is never refused as another's. */
#if !defined(ONLY_ONE) || defined(ONLY_OWNER)
#define CHECK_OWNER(e) assert(e)
#else
#define CHECK_OWNER(e) skip
#endif
#ifdef WINDOWS
#define SAME_LIFETIME CHECK_LIFETIME(blockLife == myLife)
#else
#define SAME_LIFETIME CHECK_LIFETIME(blockLife == myLife && mStamp == myLife)
#endif

/* In every state of a started car park (these look at the block only): */
#define STARTED (initialising == 0 && lastLife != 0)
/* the count within 0..capacity (a byte below 0 reads as 128 or more), */
#define RANGE_OK (biler <= CAP)
/* the count equal to entries minus exits, */
#define COUNT_OK (biler == net)
/* the flags agreeing with the count whenever no holder is inside (the last taker released it), */
#define FLAGS_OK (inside != NONE || (fuld == (biler == CAP) && tomt == (biler == 0)))
/* and, at every moment, no flag holding a waiter back beside a free space (or a car): what
 * lets waiters go is cleared before the count moves, what holds them back is set after. */
#define STRAND_OK ((!fuld || biler == CAP) && (!tomt || biler == 0))
/* A process that has ended holds nothing of the block (so neither keeps a car park alive nor
 * shows on the board, whose slot bytes go with the users lock's description), once a copy that
 * it made has left its fork handler. */
#define GONE_OK ((users & ~alive & ~copying) == 0)

/* ------------------------------------------------------------------------ kills */

/* A kill, offered beside every step: the kernel first lets go of the mutexes the process holds
 * (exit_robust_list marks a held pthread mutex OWNER_DIED; a thread's end abandons its kernel
 * mutexes), then closes its descriptors or handles (at "dying" below). */
#ifdef WINDOWS
#define LET_GO \
    if :: mHolder == _pid -> mHolder = DEAD; deadIn = myLife :: else fi; \
    if :: gate == _pid -> gate = NONE :: else fi; \
    if :: token == _pid -> token = NONE :: else fi
#else
#define LET_GO if :: mHolder == _pid -> mHolder = DEAD; deadIn = myLife :: else fi
#endif
/* KILL(name): a kill at the named step. */
#ifndef STEP_NAMES
#define KILL(name) d_step { kills < KILLS -> kills++; killedAt = __LINE__; LET_GO; forget() } ; goto dying
#else
/* check.sh's list of one build's steps: each kill site, its name and its line (spin -DSTEP_NAMES
 * makes no model) */
#define KILL(name) @kill name __LINE__@
#endif

/* A process closes its own descriptor of the block (its end, or its unload): every lock taken
 * through it goes, unless a copy of it still refers to its description (a fork). */
#if FORKS > 0
#define CLOSE_OWN_BLOCK if :: !(inherited & ME) -> users = users & ~ME :: else -> orphaned = orphaned | ME fi
#else
#define CLOSE_OWN_BLOCK users = users & ~ME
#endif

/* The steps. Each carries its name from the table of named steps (protocol_steps.h), which
 * is also the code's: STEP(name, ...) is one step of the code, or a kill instead of it; WAIT is
 * the same for a step that blocks until its guard holds (a lock taken, a flag a poll reads 0).
 * A step whose outcome decides where the process goes on is written out, its alternatives each
 * a d_step, with KILL(name) beside them. A step written without its macro has no kill beside
 * it, and is no step of the table: check.sh fails when a name is in the model and not in the
 * table or the other way round, and when one build of the model has a name at two sites. */
#define STEP(name, ...) if :: d_step { __VA_ARGS__ } :: KILL(name) fi
#define WAIT(name, ...) STEP(name, __VA_ARGS__)

/* The ghost counts forget a process that stops doing what they count. */
inline forget() {
    if
    :: doing == INITIALISING -> initLive = 0
    :: doing == AWAITING -> awaiting--
    :: doing == POLL_FULL -> pollFull--
    :: doing == POLL_EMPTY -> pollEmpty--
    :: else
    fi;
    doing = NOTHING
}

/* ------------------------------------------------------------------------ the block */

/* Linux, attachSharedBlock: resetMonitorBlock on a fresh block, and a new lifetime id. */
inline resetBlock() {
    initialising = 1; attachCount = 0; nameCounter = 0; biler = 0; fuld = 0; tomt = 0;
    lastLife++; blockLife = lastLife;
    net = 0; inside = NONE
}

/* Windows: the section as the image has it, when the first process maps it; the identity is
 * 0 until a loader draws it, and no object named after it exists yet. */
inline freshSection() {
    initialising = 1; attachCount = 0; nameCounter = 0; biler = 0; fuld = 0; tomt = 0;
    blockLife = 0;
#ifdef WINDOWS
    heldWord = 0; tokObj = 0; tokHandles = 0; ownerRecord = RECORD_EMPTY; ownerPublished = 0;
#endif
    net = 0; inside = NONE
}

/* ------------------------------------------------------------------------ the mutex */

/* pthread_mutex_init (Linux, named_mutex.cpp): wipes any lock and the OWNER_DIED mark. Only
 * ever on a mutex that nobody of this lifetime has taken. */
inline initMutex() {
    CHECK_INITIALISER(takenIn != myLife);
    mHolder = NONE;
#ifndef WINDOWS
    mMade = 1
#endif
}

/* enterMonitor (car_park.cpp): takeMonitorMutex (monitor_mutex.cpp), then, taken from a dead
 * holder, restoreInvariant before anything is read */
inline take() {
    /* waitForMutex: pthread_mutex_lock, one futex operation, EOWNERDEAD after a dead holder
     * (then pthread_mutex_consistent: a kill between the two leaves the same mark); on
     * Windows WaitForSingleObject, WAIT_ABANDONED after a dead holder, which is not yet news:
     * the section's word below says whether the holder was of this car park and inside. */
    WAIT(carTake, (mHolder == NONE || mHolder == DEAD) ->
            SAME_LIFETIME;
#ifndef WINDOWS
            CHECK_MADE(mMade);
#endif
#if defined(WINDOWS) && !defined(MUT_NO_HELD_WORD) && !defined(MUT_ABANDONED_IS_NEWS)
            ownerDied = 0;
#else
            ownerDied = (mHolder == DEAD);
#endif
            mHolder = _pid; inside = _pid; takenIn = myLife;
#if !defined(WINDOWS) || defined(MUT_NO_HELD_WORD)
            CHECK_NEWS(!ownerDied || deadIn == myLife)
#endif
        );
#if defined(WINDOWS) && !defined(MUT_NO_HELD_WORD)
    /* waitForMutex: monitorHeld read (a holder that never cleared it died inside), then set */
    STEP(carHeldLook, if :: heldWord -> ownerDied = 1 :: else fi; CHECK_NEWS(!ownerDied || deadIn == myLife));
    STEP(carHeldSet, heldWord = 1);
#endif
#ifndef MUT_NO_REPAIR
    if :: ownerDied -> restoreInvariant() :: else fi
#else
    ownerDied = 0
#endif
}

/* releaseMonitorMutex; a waiter is counted as polling from it on. */
inline release() {
#if defined(WINDOWS) && !defined(MUT_NO_HELD_WORD)
    STEP(carHeldClear, heldWord = 0);  /* releaseMutex: monitorHeld cleared right before the release */
#endif
    /* pthread_mutex_unlock (ReleaseMutex) */
    STEP(carRelease, mHolder = NONE; inside = NONE;
         if
         :: doing == TO_POLL_FULL -> doing = POLL_FULL; pollFull++
         :: doing == TO_POLL_EMPTY -> doing = POLL_EMPTY; pollEmpty++
         :: else
         fi)
}

/* restoreInvariant (car_park.cpp), one atomic store after the other */
inline restoreInvariant() {
    STEP(repairClamp, b = biler; if :: NEGATIVE(b) -> b = 0 :: b > CAP -> b = CAP :: else fi);  /* the clamp */
    STEP(repairClearFull, if :: b < CAP -> fuld = 0 :: else fi);
    STEP(repairClearEmpty, if :: b > 0 -> tomt = 0 :: else fi);
    STEP(repairCount, biler = b);
    STEP(repairSetFull, if :: b >= CAP -> fuld = 1 :: else fi);
    STEP(repairSetEmpty, if :: b == 0 -> tomt = 1 :: else fi; b = 0; ownerDied = 0)
}

/* ------------------------------------------------------------------------ the cars */

/* DRUX_Monitor_BilKoererInd (car_park.cpp); its trace lines are left out. */
inline carIn() {
    take();  /* enterMonitor */
    do  /* inTest: the loop's test */
    :: d_step { FULL -> doing = TO_POLL_FULL } ->  /* full: its waiting line */
        release();                              /* leaveMonitor(waitingFull) */
end_pollFull:
        /* pollUntilCleared(fuld): polls until fuld reads 0 (a poll that reads 1 changes nothing) */
        WAIT(inPoll, fuld == 0 -> pollFull--; doing = NOTHING);
        take()
    :: d_step { !FULL -> b = biler + 1 } -> break  /* a space: the count read for the store */
    :: KILL(inTest)
    od;
#ifdef MUT_RELEASE_EARLY
    release();
#endif
#ifdef MUT_FLAGS_FIRST
    STEP(inHoldEntries, CHECK_LIFETIME(blockLife == myLife); if :: b >= CAP -> fuld = 1 :: else fi);
    STEP(inCount, CHECK_LIFETIME(blockLife == myLife); biler = b; net++);
    STEP(inLetExits, CHECK_LIFETIME(blockLife == myLife); tomt = 0; b = 0);
#else
    STEP(inLetExits, CHECK_LIFETIME(blockLife == myLife); tomt = 0);
    STEP(inCount, CHECK_LIFETIME(blockLife == myLife); biler = b; net++);
    STEP(inHoldEntries, CHECK_LIFETIME(blockLife == myLife); if :: b >= CAP -> fuld = 1 :: else fi; b = 0);
#endif
#ifndef MUT_RELEASE_EARLY
    release()  /* leaveMonitor(driving) */
#endif
}

/* DRUX_Monitor_BilKoererUd, the mirror image */
inline carOut() {
    take();
    do  /* outTest */
    :: d_step { (biler == 0 || NEGATIVE(biler)) -> doing = TO_POLL_EMPTY } ->
        release();
end_pollEmpty:
        WAIT(outPoll, tomt == 0 -> pollEmpty--; doing = NOTHING);  /* pollUntilCleared(tomt) */
        take()
    :: d_step { (biler > 0 && !NEGATIVE(biler)) -> b = biler - 1 } -> break
    :: KILL(outTest)
    od;
#ifdef MUT_RELEASE_EARLY
    release();
#endif
#ifdef MUT_FLAGS_FIRST
    STEP(outHoldExits, CHECK_LIFETIME(blockLife == myLife); if :: b == 0 -> tomt = 1 :: else fi);
    STEP(outCount, CHECK_LIFETIME(blockLife == myLife); biler = b; net--);
    STEP(outLetEntries, CHECK_LIFETIME(blockLife == myLife); fuld = 0; b = 0);
#else
    STEP(outLetEntries, CHECK_LIFETIME(blockLife == myLife); fuld = 0);
    STEP(outCount, CHECK_LIFETIME(blockLife == myLife); biler = b; net--);
    STEP(outHoldExits, CHECK_LIFETIME(blockLife == myLife); if :: b == 0 -> tomt = 1 :: else fi; b = 0);
#endif
#ifndef MUT_RELEASE_EARLY
    release()
#endif
}

/* ------------------------------------------------------------------------ a process */

active [NP] proctype Car()
{
    byte myLife;      /* the lifetime of the block this load attached (the code reads it from
                       * the block's header where it needs it: the same while it is a user) */
    byte b;           /* a count read, for the store that follows */
    byte cars = CARS; /* cars still to drive */
    byte doing;       /* for the ghost counts */
    bit first;        /* load number 0 */
    bit fresh, ownerDied;
#ifdef WINDOWS
    bit myToken;      /* this load has a handle to the token (claimInitialiserToken) */
#endif
    alive = alive | ME;

load:  /* onProcessAttach (load.cpp), from the library's constructor (Linux) or DllMain (Windows) */
#ifdef WINDOWS
    /* The loader maps the DLL, and with it the shared section, before any code of ours runs
     * (load_hooks.cpp): one kernel step. The first mapping gives the section the image's
     * initial values: no probe, no reset. */
    STEP(loadMap, if :: users == 0 -> freshSection() :: else fi; users = users | ME);
    /* attachSharedBlock (win32/shared_block.cpp): carParkIdentity(), drawn by one
     * compare-and-swap by whichever loader comes first, read by all */
    STEP(loadIdentity, if :: blockLife == 0 -> lastLife++; blockLife = lastLife :: else fi; myLife = blockLife);
    /* The load gate: CreateMutexA, then WaitForSingleObject(INFINITE); abandoned is ours too.
     * The owner record is read with it (matchOwner): only a holder of the gate writes it. A
     * record that is published names its owner, unless it names nobody at all; one that is
     * not names nobody yet, and this load records itself (fresh, here). */
    WAIT(loadGate, gate == NONE -> gate = _pid;
         CHECK_OWNER(!ownerPublished || ownerRecord != RECORD_PART);
         fresh = (!ownerPublished || ownerRecord == RECORD_EMPTY));
    /* publishOwner: session and user copied, published stored last. The copy is many stores;
     * what a kill in the middle of it leaves is a record that names part of a user, which the
     * step between its first characters and the rest stands for. */
    if
    :: fresh ->
#ifdef MUT_PUBLISH_FIRST
        STEP(ownerPublish, ownerPublished = 1);
        STEP(ownerCopy, ownerRecord = RECORD_PART);
        STEP(ownerCopyRest, ownerRecord = RECORD_WHOLE; fresh = 0)
#else
        STEP(ownerCopy, ownerRecord = RECORD_PART);
        STEP(ownerCopyRest, ownerRecord = RECORD_WHOLE);
        STEP(ownerPublish, ownerPublished = 1; fresh = 0)
#endif
    :: else
    fi;
#else
    /* attachSharedBlock (linux/shared_block.cpp) -> attachSharedObject (shared_object.cpp).
     * shm_open(O_CREAT) is left out: the object is never unlinked, and a new one (zero bytes,
     * no users) is fresh like a stale one. Then the gate: F_OFD_SETLKW, write, byte 0. */
#ifndef MUT_NO_GATE
    WAIT(loadGate, gate == NONE -> gate = _pid);
#endif
    /* The probe (F_OFD_SETLK write on byte 1: granted iff nobody holds a read lock), then the
     * read lock in its place: two calls, one step. Only a gate holder ever takes a lock on
     * byte 1 (the probe, or a read lock), so all another process can do between the two is
     * drop its own read lock, which commutes with ours. */
    STEP(loadJoin, fresh = (users == 0); users = users | ME);
    /* attachSharedBlock: a fresh block is reset (resetMonitorBlock) and a new lifetime id is
     * stored. Nine stores, one step: the block has no other user to read them, and a loader
     * waits at the gate; killed half-way, the block is fresh again for the next load. */
    if :: fresh -> STEP(loadReset, resetBlock(); fresh = 0) :: else fi;
#endif
    /* onProcessAttach: loadNumber = fetch_add(attachCount, 1), one atomic instruction. The
     * lifetime id is read with it: nobody changes it while the gate is ours. */
    STEP(loadCount, myLife = blockLife; first = (attachCount == 0); attachCount = 1);
    /* claimInitialiserToken(firstLoad), for load number 0 (one call; on a fresh block it cannot
     * fail) */
    if
    :: first ->
#ifdef WINDOWS
        /* CreateMutexA(owned): the token of a new identity is new, and ours */
        STEP(loadToken, CHECK_INITIALISER(token == NONE); tokObj = 1; token = _pid; tokHandles = tokHandles | ME;
             myToken = 1;
             CHECK_INITIALISER(initLive == 0 && initDone != myLife); initLive = 1; doing = INITIALISING)
#else
        /* F_OFD_SETLK, write, byte 2 */
        STEP(loadToken, CHECK_INITIALISER(token == NONE); token = _pid;
             CHECK_INITIALISER(initLive == 0 && initDone != myLife); initLive = 1; doing = INITIALISING)
#endif
    :: else
    fi;
    /* releaseLoadGate */
#if defined(WINDOWS) || !defined(MUT_NO_GATE)
    STEP(loadUngate, gate = NONE; if :: !first -> awaiting++; doing = AWAITING :: else fi);
#else
    STEP(loadUngate, if :: !first -> awaiting++; doing = AWAITING :: else fi);
#endif
    if :: first -> goto initialise :: else -> goto await fi;

initialise:  /* initialiseAndAwaitStartKey (load.cpp) */
    /* InitMonitor -> CreateMonitorMutex: nameCounter + 1 by fetch_add, the name from it */
    STEP(initName, nameCounter++; CHECK_LIFETIME(nameCounter == 1));  /* always _ZKVMutexMonitor_DRUX_1 */
#ifdef WINDOWS
    /* createNamedMutex (win32/named_mutex.cpp): CreateMutexA, the existing mutex of that
     * name or a new, unowned one with no memory of any owner */
    STEP(mutexJoin, if :: !mObj -> mObj = 1; mHolder = NONE :: else fi; mUsers = mUsers | ME);
#else
    /* createNamedMutex (linux/named_mutex.cpp): shm_open(O_CREAT), its gate (F_OFD_SETLKW) */
    WAIT(mutexGate, mGate == NONE -> mGate = _pid; mObj = 1);
    /* Its probe and its users read lock (one step, as for the block). Fresh: nobody uses it and
     * its header names no mutex of this build made for this lifetime (a new object's zero
     * bytes name none), so it is made anew: the object has no other user to see it, and a
     * joining or creating load waits at the gate. */
    STEP(mutexJoin, fresh = (mUsers == 0 && (!mLayout || mStamp != myLife)); mUsers = mUsers | ME);
#ifdef MUT_STAMP_BEFORE_INIT
    /* the slip: the header (layout and stamp) stored before the mutex is made */
    if :: fresh -> STEP(mutexStamp, mLayout = 1; mStamp = myLife) :: else fi;
#endif
    if
    :: fresh ->
        /* initialiseInPlace: pthread_mutex_init, then the header's layout version and mutex size */
        STEP(mutexMake, initMutex(); mLayout = 1)
    :: else ->
#ifndef MUT_KEEPS_OLD_NEWS
        /* forgetADeadHolder, on a mutex that serves as it is: pthread_mutex_trylock (granted
         * when free or owner-died) and pthread_mutex_consistent, then, if granted,
         * pthread_mutex_unlock; a mutex held by a live process is left as it is. Killed while it
         * holds it, this load leaves the mark again. */
        STEP(mutexForget, CHECK_MADE(mMade); if :: (mHolder == NONE || mHolder == DEAD) -> mHolder = _pid :: else fi);
        STEP(mutexForgotten, if :: mHolder == _pid -> mHolder = NONE :: else fi)
#else
        skip
#endif
    fi;
    /* the stamp, one store of its header, last: a header that names this lifetime names a
     * made mutex */
#ifdef MUT_STAMP_ON_INIT
    STEP(mutexStamp, if :: fresh -> mStamp = myLife :: else fi; fresh = 0);
#else
    STEP(mutexStamp, mStamp = myLife; fresh = 0);
#endif
    STEP(mutexUngate, mGate = NONE);     /* its gate released */
#endif
    /* InitMonitor: biler 0, pladser, fuld 0, tomt 1, stopRequested 0, pollIntervalMs 10. Six
     * stores, one step: nobody reads them before initialising drops (later loads look at
     * initialising and the token only), and a takeover stores them all again. */
    STEP(initFields, biler = 0; fuld = 0; tomt = 1; net = 0);
    /* The prompt; the key comes at any time, or never. Once it has come, nothing that another
     * process could see happens before initialising is stored: the step is the key's. */
    if :: skip :: cars = 0; goto idle fi;
    STEP(initKey, initialising = 0; initDone = myLife);
    STEP(initUntoken, token = NONE; initLive = 0; doing = NOTHING);  /* releaseInitialiserToken */
    goto attached;

await:  /* awaitFirstLoad (load.cpp), its 10 ms sleeps left out */
end_await:
    do  /* awaitLook: the loop's test */
    :: d_step { initialising == 0 -> awaiting--; doing = NOTHING } -> break
    :: initialising != 0 ->  /* the sleep; then awaitClaim: */
end_claim:
        if
        :: initialising == 0  /* looked again: the first load has had its key (continue) */
#ifndef MUT_NO_TAKEOVER
#ifdef WINDOWS
#ifdef MUT_OPEN_TOKEN
        /* claimInitialiserToken(laterLoad): OpenMutexA while this load has no handle to the
         * token; none if the token went with its last handle */
        :: d_step { !myToken && tokObj -> myToken = 1; tokHandles = tokHandles | ME }
#else
        /* claimInitialiserToken(laterLoad): CreateMutexA while this load has no handle to the
         * token: the token, or a new, unowned one if it went with its last handle */
        :: d_step { !myToken -> myToken = 1; tokObj = 1; tokHandles = tokHandles | ME }
#endif
        /* WaitForSingleObject(token, 0): granted when free or abandoned */
        :: d_step { myToken && token == NONE -> token = _pid } -> goto claimed
#else
        /* claimInitialiserToken(laterLoad): F_OFD_SETLK, write, byte 2 */
        :: d_step { token == NONE -> token = _pid } -> goto claimed
#endif
#endif
        :: KILL(awaitClaim)
        fi
    :: KILL(awaitLook)
    od;
    goto join;

claimed:
    /* The takeover: initialising read again, and the block put back to its fresh state but for
     * attachCount and initialising (nameCounter 0, so the mutex's name is _1 again). One step:
     * the other later loads look at initialising and the token only, and the token is ours. */
#ifdef MUT_NO_RECHECK
    STEP(claimedLook, CHECK_INITIALISER(initLive == 0 && initDone != myLife); initLive = 1; awaiting--;
         doing = INITIALISING; nameCounter = 0; biler = 0; fuld = 0; tomt = 0; net = 0);
    goto initialise;
#else
    if
    :: d_step { initialising != 0 ->
            CHECK_INITIALISER(initLive == 0 && initDone != myLife); initLive = 1; awaiting--; doing = INITIALISING;
            nameCounter = 0; biler = 0; fuld = 0; tomt = 0; net = 0 } ->
        goto initialise
    /* it had just had its key: releaseInitialiserToken. The look and the release, one step: all
     * another process could tell between the two is that the token is held, which sends a
     * later load back to its loop as it would be sent back by initialising read as 0. */
    :: d_step { initialising == 0 -> token = NONE } -> goto await
    :: KILL(claimedLook)
    fi;
#endif

join:  /* joinMonitorMutexAsLaterLoad -> openMonitorMutexByName: the name from nameCounter (not raised) */
#ifdef WINDOWS
    /* openNamedMutex (win32/named_mutex.cpp): CreateMutexA by name, so a new, unowned mutex if
     * every earlier handle has closed */
    STEP(joinOpen, CHECK_LIFETIME(nameCounter == 1);
         if :: !mObj -> mObj = 1; mHolder = NONE :: else fi; mUsers = mUsers | ME);
#else
    /* openNamedMutex (linux/named_mutex.cpp): shm_open of the existing object (no O_CREAT),
     * its gate. The name is read with it: nobody changes nameCounter after the start key. */
    WAIT(joinGate, mGate == NONE -> mGate = _pid; CHECK_LIFETIME(nameCounter == 1 && mObj));
#ifdef MUT_JOIN_REINIT
    /* the fault: the probe, the users read lock, and pthread_mutex_init when it was fresh */
    STEP(joinOpen, fresh = (mUsers == 0); mUsers = mUsers | ME; if :: fresh -> initMutex() :: else fi; fresh = 0);
#else
    /* the probe (its answer unused), the users read lock, and the stamp, read under the gate:
     * a mutex of another lifetime would be refused (exit 1); it must never come to that */
    STEP(joinOpen, mUsers = mUsers | ME; CHECK_LIFETIME(mStamp == myLife));
#endif
#ifndef MUT_JOIN_KEEPS_GATE
    STEP(joinUngate, mGate = NONE);  /* its gate released */
#endif
#endif

attached:
    /* The attach line is written; the program's own prompt: its key at any time, or never. */
    if :: skip :: cars = 0; goto idle fi;
    do
    :: cars > 0 ->
        cars--;
        if :: _pid < ENTRIES -> carIn() :: else -> carOut() fi
    /* An unload comes between two cars: onProcessDetach gives the car park up only when no car
     * operation is under way in the process (stopCarOperationsAndFindNoneUnderWay,
     * car_park.cpp), and an operation that starts after it returns at once; a process here has
     * one thread. */
    /* (A process whose copy still refers to its description does not unload here: its reload's
     * users lock would be told apart from the old description's by nothing but its bit.) Its
     * kill is the kill at the prompt, at the same state of the model. */
#if UNLOADS > 0
    :: STEP(unload, unloads < UNLOADS && !(inherited & ME) -> unloads++;
#ifdef WINDOWS
            /* FreeLibrary: onProcessDetach -> detachSharedBlock closes the gate's and the
             * token's handles (a token whose last handle this was is gone), then the loader
             * unmaps the section; the monitor mutex's handle stays. One step: a load that maps
             * the section between the two is a later load of a started car park, which never
             * looks at the token. */
            tokHandles = tokHandles & ~ME; if :: tokHandles == 0 -> tokObj = 0 :: else fi;
            users = users & ~ME; myToken = 0;
#else
            /* dlclose: onProcessDetach -> detachSharedBlock closes the block's descriptor (its
             * users lock goes); the mutex's descriptor stays open */
            users = users & ~ME;
#endif
            myLife = 0; first = 0) ->
        goto load  /* and a new load of the library, at any time */
#endif
#if !defined(WINDOWS) && FORKS > 0
    /* fork(): a copy that shares this process's descriptors and mappings; the fork handler runs
     * in the copy (onProcessCopied) */
    :: atomic { forks < FORKS -> forks++; inherited = inherited | ME; copying = copying | ME; run Copy(_pid) }
#endif
    :: cars == 0 -> break
    :: KILL(attachKey)  /* at the program's prompt: before a car, between two, or after the last */
    od;
    /* The program stays for ever, or it ends. */
    if :: goto idle :: skip fi;
#ifdef WINDOWS
    /* ExitProcess: the handle table is closed (an object whose last handle this was is gone),
     * then the section is unmapped */
    STEP(unload, mUsers = mUsers & ~ME; if :: mUsers == 0 -> mObj = 0; mHolder = NONE :: else fi;
         tokHandles = tokHandles & ~ME; if :: tokHandles == 0 -> tokObj = 0 :: else fi);
    d_step { users = users & ~ME; myLife = 0; first = 0; myToken = 0; alive = alive & ~ME };
#else
    /* the library's destructor: onProcessDetach -> detachSharedBlock (its description stays while
     * a copy still refers to it); then exit closes the mutex's descriptor */
    STEP(unload, CLOSE_OWN_BLOCK);
    d_step { mUsers = mUsers & ~ME; myLife = 0; first = 0; alive = alive & ~ME };
#endif
    goto gone;

idle:  /* for ever at a prompt, or after its cars. A kill while it is here is the kill at the
        * step it would take next (initKey, attachKey, unload), after a stall there as long
        * as it likes: the same state of every other process, so none is offered here. */
end_idle:
    false;

dying:  /* the kernel ends a killed process */
#ifdef WINDOWS
    /* its handle table: an object whose last handle this was is destroyed */
    atomic { mUsers = mUsers & ~ME; if :: mUsers == 0 -> mObj = 0; mHolder = NONE :: else fi;
             tokHandles = tokHandles & ~ME; if :: tokHandles == 0 -> tokObj = 0 :: else fi };
    /* its address space: the section unmapped */
    d_step { users = users & ~ME; myLife = 0; b = 0; cars = 0; first = 0; fresh = 0; ownerDied = 0; myToken = 0;
             alive = alive & ~ME };
#else
    /* its descriptors, in the order of their numbers: the block's first (every lock taken
     * through it goes, unless a copy still refers to its description), then the mutex object's */
    atomic { CLOSE_OWN_BLOCK; alive = alive & ~ME;
             if :: gate == _pid -> gate = NONE :: else fi;
             if :: token == _pid -> token = NONE :: else fi };
    d_step { if :: mGate == _pid -> mGate = NONE :: else fi; mUsers = mUsers & ~ME;
             myLife = 0; b = 0; cars = 0; first = 0; fresh = 0; ownerDied = 0 };
#endif
gone:
    skip
}

#if !defined(WINDOWS) && FORKS > 0
/* A copy of car process `parent` (fork without exec), made between two of its cars: the fork
 * handler (linux/load_hooks.cpp) runs onProcessCopied (load.cpp) in it. What it goes on to do is
 * what any car process does, which the others stand for; here it takes its own hold on the car
 * park, then lives on or ends, and may be killed at every step. */
proctype Copy(byte parent)
{
    byte myLife, doing;  /* for the kill's ghosts: a copy neither holds the mutex nor waits here */
    alive = alive | ME;
    /* holdTheBlockAsACopy -> takeOwnDescriptor (shared_object.cpp): the block opened anew,
     * through /proc/self/fd, and its users read lock taken on that description, without the
     * gate: the inherited lock stands meanwhile, so no probe is granted in between. */
    STEP(copyOpen, users = users | ME);
#ifndef MUT_COPY_SHARES
    /* its mapping made again through the new descriptor over the old one, and the inherited
     * descriptor closed: two calls, one step, as nothing else refers to the copy's part of the
     * parent's description. The parent's description is left to the parent, and goes with it. */
    STEP(copyRemap, inherited = inherited & ~(1 << parent);
         if :: orphaned & (1 << parent) -> users = users & ~(1 << parent); orphaned = orphaned & ~(1 << parent)
         :: else fi);
#endif
    /* holdTheMutexAsACopy and joinActivityAsACopy: the mutex object's users lock and a slot of
     * its own, which no step of the protocol reads */
    STEP(copySlot, copying = copying & ~(1 << parent));
    /* It lives on, or ends: a kill from here on does what its end does (below). */
    if :: goto idle :: skip fi;
    goto dying;
idle:
end_idle:
    false;
dying:  /* its end, orderly or killed: its descriptors closed, the inherited one if still open */
    atomic { users = users & ~ME;
             if
             :: inherited & (1 << parent) ->
                 inherited = inherited & ~(1 << parent);
                 if
                 :: orphaned & (1 << parent) -> users = users & ~(1 << parent); orphaned = orphaned & ~(1 << parent)
                 :: else
                 fi
             :: else
             fi;
             copying = copying & ~(1 << parent); alive = alive & ~ME }
}
#endif

/* The properties of the block, looked at in every state. No deadlock is pan's own check of
 * end states: every process that cannot go on must be at an end label (a prompt or a wait
 * that may last for ever). */
active proctype Safety()
{
end:
    if
#if !defined(ONLY_ONE) || defined(ONLY_RANGE)
    :: atomic { STARTED && !RANGE_OK -> assert(RANGE_OK) }
#endif
#if !defined(ONLY_ONE) || defined(ONLY_COUNT)
    :: atomic { STARTED && !COUNT_OK -> assert(COUNT_OK) }
#endif
#if !defined(ONLY_ONE) || defined(ONLY_FLAGS)
    :: atomic { STARTED && !FLAGS_OK -> assert(FLAGS_OK) }
#endif
#if !defined(ONLY_ONE) || defined(ONLY_STRAND)
    :: atomic { STARTED && !STRAND_OK -> assert(STRAND_OK) }
#endif
#if !defined(ONLY_ONE) || defined(ONLY_GONE)
    :: atomic { !GONE_OK -> assert(GONE_OK) }
#endif
    :: false
    fi
}

#ifdef LIVE
/* A waiter beside a free space (or a car to take) does not stay there for ever. */
#define STRANDED ((pollFull > 0 && biler < CAP) || (pollEmpty > 0 && biler > 0))
ltl waiterMoves { [] <> !STRANDED }
/* A later load does not wait for ever on a first load that died before its key. */
#define START_STUCK (awaiting > 0 && initLive == 0)
ltl startGoesOn { [] <> !START_STUCK }

/* Under weak fairness a process that could be killed at every step would be killed in the
 * end; kills stop at some point instead, so a process may also live for ever. */
active proctype NoMoreKills()
{
    kills = KILLS
}
#endif
