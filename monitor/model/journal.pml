/*
 * The car park's journal (monitor/include/car_park_journal.h) as a model for Spin: its ring,
 * written by every car process without a lock and read by parkstatus, and the word `wanted`,
 * which its readers set and settle. The journal touches nothing of the car protocol (the model
 * of that is protocol.pml), but its ring is a protocol of its own between processes.
 *
 * Two parts, each checked alone (a configuration has writers or readers of `wanted`):
 *   the ring: WRITERS car processes, each writing LINES entries into a ring of RING entries,
 *     any of them killed at any step (KILLS in all) and any of them stalled for as long as it
 *     likes between two steps, as under SIGSTOP or a loaded machine, which is the case of a
 *     writer that draws its number and stores its words only once the ring has come round;
 *     and one follower (parkstatus/journal_follower.cpp) taking the entries in order;
 *   `wanted`: READERS readers, each SESSIONS times announcing itself and leaving, any of them
 *     killed at any step (READER_KILLS in all), and RESETS first loads of a car park, which
 *     settle `wanted` as a leaver does.
 *
 * One transition is one load or one store of a 32-bit word (or one fetch-and-add), the order
 * that the code's fences keep on every processor: the model is sequentially consistent, and it
 * checks the order, not the fences that keep it. Every step is named after the code's function
 * that takes it; check.sh fails when a name is none of the code's.
 *
 * Built with spin -D...: the configuration above, and at most one JRN_...: a slip the code could
 * make, which the check must catch:
 *   JRN_PUBLISH_FIRST   a writer stores `published` before its body
 *   JRN_NO_RECLAIM      the reader does not load `claimed` again after its copy
 *   JRN_NO_CHECK        the reader does not compare the check word
 *   JRN_WAIT_FOR_SLOT   a writer waits until the entry a round before its own is published
 *   JRN_JUMP_UNCOUNTED  the follower skips the entries that the ring has come round past
 *                       without counting them lost
 *   JRN_SETTLE_ONCE     a leaver looks for another reader once, before it stores 0
 *   JRN_WANTED_FIRST    a reader stores 1 into `wanted` before it announces itself
 *   JRN_FROM_ZERO       a new object's numbers start at 0, whose entry's zeros already say 0
 *   JRN_NO_KEEP         a reader there does not store 1 again at its looks where it reads 0
 */

/* ------------------------------------------------------------------------ configuration */

#ifndef RING
#define RING 2          /* the ring's entries (journalEntries) */
#endif
#ifndef WRITERS
#define WRITERS 0       /* car processes writing entries (at most 7) */
#endif
#ifndef LINES
#define LINES 2         /* entries each */
#endif
#ifndef KILLS
#define KILLS 1         /* kills of writers in all */
#endif
#ifndef FIRST
#define FIRST RING      /* where the last car park's numbers ended: 0, the first car park in a
                         * new object (its ring zeros); RING, a later one (each entry holding a
                         * whole entry of the car park before, whose numbers this one's go on
                         * from) */
#endif
/* The car park's first number (resetJournal): where the last one's ended, but 1 in a new object,
 * whose zeros would say 0 in entry 0's numbers before its writer stored a word. */
#if FIRST == 0 && !defined(JRN_FROM_ZERO)
#define START 1
#else
#define START FIRST
#endif
#ifndef READERS
#define READERS 0       /* readers of `wanted` (at most 8) */
#endif
#ifndef SESSIONS
#define SESSIONS 1      /* times each announces itself and leaves */
#endif
#ifndef READER_KILLS
#define READER_KILLS 1  /* kills of readers and resets in all */
#endif
#ifndef RESETS
#define RESETS 0        /* first loads of a car park (resetJournal) */
#endif
#ifndef STAYS
#define STAYS 0         /* 1: reader 0, after its sessions, comes once more and stays for ever,
                         * looking at the car park (as a board left running does) */
#endif
#define NUMBERS (START + WRITERS * LINES)  /* the numbers drawn, and those before them */
#if WRITERS > 0 && READERS > 0
#error "the ring and wanted are checked apart: WRITERS or READERS, not both"
#endif

/* ------------------------------------------------------------------------ the steps */

/* STEP(name, ...): one step of the code's function `name`, or a kill in its place; READ(name,
 * ...): a step of the follower, which the model does not kill. With STEP_NAMES the preprocessor
 * leaves only the names and lines (spin -DSTEP_NAMES makes no model), for check.sh to find each
 * name among the code's functions, and each kill site in pan's code. */
#ifndef STEP_NAMES
#define STEP(name, ...) if :: d_step { __VA_ARGS__ } :: KILL fi
#define READ(name, ...) d_step { __VA_ARGS__ }
#else
#define STEP(name, ...) @kill name __LINE__@
#define READ(name, ...) @read name __LINE__@
#endif

/* The line of the last kill's site: in no state, it marks each kill's transition in pan's code. */
hidden short killedAt;

/* ------------------------------------------------------------------------ properties */

/* The properties:
 *   WHOLE    an entry that the follower takes whole holds exactly the words that its number's
 *            writer stored: no torn entry, and no mix of two writers' words, is ever taken;
 *   NUMBERS  the two numbers alone (`published` and `claimed` both n) already say that, but where
 *            a writer that had claimed the entry was overtaken by the ring (one stalled between
 *            its number and its stores for a round): the one case that the check word is for;
 *   TORN     an entry is found torn only where another writer stored into it after its writer's
 *            claim, never because its own writer is under way;
 *   COUNTED  every number behind the follower was taken whole or counted lost;
 *   NO_WAIT  a writer never waits: every step of Writer can always be taken (a kill is a choice
 *            beside it, never the only one), and pan's check of end states shows it (a writer has
 *            no end label, so one blocked while the others end is an invalid end state);
 *   WANTED   a reader that is there and has stored its 1 finds `wanted` at 1 (below);
 *   SERVED   a reader that stays finds `wanted` at 1 in the end (ltl readerServed).
 * Each has its own check; with ONLY_<PROPERTY> the model checks that one alone (a slip's run
 * shows that it is this property that fails), and several ONLY_ switches check those. */
#if defined(ONLY_WHOLE) || defined(ONLY_NUMBERS) || defined(ONLY_COUNTED) || defined(ONLY_TORN) || \
    defined(ONLY_WANTED) || defined(ONLY_NO_WAIT)
#define ONLY_ONE
#endif
#if !defined(ONLY_ONE) || defined(ONLY_WHOLE)
#define CHECK_WHOLE(e) assert(e)
#else
#define CHECK_WHOLE(e) skip
#endif
#if !defined(ONLY_ONE) || defined(ONLY_NUMBERS)
#define CHECK_NUMBERS(e) assert(e)
#else
#define CHECK_NUMBERS(e) skip
#endif
#if !defined(ONLY_ONE) || defined(ONLY_COUNTED)
#define CHECK_COUNTED(e) assert(e)
#else
#define CHECK_COUNTED(e) skip
#endif
#if !defined(ONLY_ONE) || defined(ONLY_TORN)
#define CHECK_TORN(e) assert(e)
#else
#define CHECK_TORN(e) skip
#endif
#if !defined(ONLY_ONE) || defined(ONLY_WANTED)
#define CHECK_WANTED(e) assert(e)
#else
#define CHECK_WANTED(e) skip
#endif

/* ======================================================================== the ring */
#if WRITERS > 0

/* The ring's words (CarParkJournal): zeros in a new object, whose first number is 1 (START); a
 * later car park's numbers go on from where the last one's ended (FIRST). An entry's body is its words
 * 1 to 30 (storeJournalBody), here three: bodyA stands for those before the check word (pid,
 * ticks, kind), bodyB for those after it (program, text), each holding WORD(n, w), the number
 * and the writer that stored it, so that a mix of two writers' words shows. */
byte next;                                        /* header.next */
byte claimed[RING], bodyA[RING], check[RING], bodyB[RING], published[RING];
#define WORD(n, w) ((n) * 8 + (w) + 1)
#define NUMBER_OF(word) (((word) - 1) / 8)
/* The check word, taken as ideal: journalCheck(n, body) is WORD(n, w) for the body that n's writer
 * w made, and no other number and body give that value. The code's check is 32 bits, so a mix of
 * words is the check of its number by a 1 in 2^32 chance: the one case the model leaves out. */
#define CHECK_AGREES(n, a, c, b) ((c) != 0 && (a) == (c) && (b) == (c) && NUMBER_OF(c) == (n))

/* Ghosts: what the properties look at; no process of the code reads them. */
byte drawnBy[NUMBERS];      /* 1 + the writer that drew n */
byte lastClaim[RING];       /* 1 + the number of the last `claimed` stored in the entry, 0: none */
byte pendingIn[RING];       /* bit w: writer w has claimed the entry and has stores to make in it */
bit intruded[NUMBERS];      /* after n's claim, another writer stored into n's entry */
bit overtaken[NUMBERS];     /* at n's claim, another writer had claimed n's entry and had stores
                             * to make in it: a writer that the ring came round past (the late
                             * one, or n's own when it is n's that was late to claim) */
byte kills;

/* A kill: the writer stops for ever where it is; what it stored stays. */
#define KILL d_step { kills < KILLS -> kills++; killedAt = __LINE__; pendingIn[s] = pendingIn[s] & ~(1 << w) } ; goto dead

/* A store of writer w (for number n) into n's entry s: once n has claimed it, a store of another
 * number's writer after that claim intrudes on n. */
#define INTRUDE if :: lastClaim[s] != 0 && lastClaim[s] != n + 1 -> intruded[lastClaim[s] - 1] = 1 :: else fi

proctype Writer(byte w) {
    byte n, s, line;
    do
    :: line < LINES ->
        /* writeJournalEntry: the number drawn, one fetch-and-add on `next` (its load of `wanted`
         * before it reads 1: the ring's part has a reader throughout). Nothing in the writer
         * waits but for this one atomic instruction (NO_WAIT): a writer blocked anywhere else is
         * an invalid end state. */
        STEP(writeJournalEntry, n = next; next++; s = n % RING; drawnBy[n] = w + 1);
#ifdef JRN_WAIT_FOR_SLOT
        /* the slip: a writer holds off until the entry a round before its own is published */
        STEP(claimJournalEntry, (n < RING || published[s] == n - RING) -> skip);
#endif
        /* claimJournalEntry: `claimed` = n, then a release fence */
        STEP(claimJournalEntry, INTRUDE; claimed[s] = n;
             if :: (pendingIn[s] & ~(1 << w)) != 0 -> overtaken[n] = 1 :: else fi;
             lastClaim[s] = n + 1; pendingIn[s] = pendingIn[s] | (1 << w));
#ifdef JRN_PUBLISH_FIRST
        STEP(publishJournalEntry, published[s] = n);
#endif
        /* storeJournalBody: the body's words in their order, the check word among them */
        STEP(storeJournalBody, INTRUDE; bodyA[s] = WORD(n, w));
        STEP(storeJournalBody, INTRUDE; check[s] = WORD(n, w));
#ifndef JRN_PUBLISH_FIRST
        STEP(storeJournalBody, INTRUDE; bodyB[s] = WORD(n, w));
        /* publishJournalEntry: `published` = n, released */
        STEP(publishJournalEntry, INTRUDE; published[s] = n; pendingIn[s] = pendingIn[s] & ~(1 << w));
#else
        STEP(storeJournalBody, INTRUDE; bodyB[s] = WORD(n, w); pendingIn[s] = pendingIn[s] & ~(1 << w));
#endif
        line++
    :: else -> break
    od;
dead:
    skip
}

/* The follower's ghosts. */
byte lostCount;             /* lost_ */
byte takenCount;            /* the whole entries it has taken */

/* JournalFollower::takeUpTo, started at the journal's first entry (start(): at_ = next - drawn,
 * before any writer draws), and readJournalEntry for each entry. A follower is not killed: a dead
 * one reads nothing, and the writers never look at it. It may stop at any look. */
proctype Follower() {
    byte at = START, mark, s, p, a, c, b, cl;
end_follow:
    do
    :: READ(takeUpTo, mark = next);  /* loadNext() */
        do
        :: at < mark ->
            if
            :: mark - at > RING ->  /* the ring has come round past them */
#ifndef JRN_JUMP_UNCOUNTED
                d_step { lostCount = lostCount + (mark - at - RING); at = mark - RING }
#else
                at = mark - RING
#endif
            :: else
            fi;
            /* every number behind at_ is taken whole or counted lost (COUNTED) */
            CHECK_COUNTED(lostCount + takenCount == at - START);
            s = at % RING;
            /* readJournalEntry */
            READ(readJournalEntry, p = published[s]);
            if
            :: p != at ->
                if
                :: p > at -> goto lose           /* overwritten: the ring has come round */
                :: else ->                       /* notYet: waited for, while its patience lasts */
                    if
                    :: break                     /* takeUpTo returns false: a later look */
                    :: goto lose                 /* its patience has run out */
                    fi
                fi
            :: else
            fi;
            READ(readJournalEntry, a = bodyA[s]);  /* the body's words, copied in their order */
            READ(readJournalEntry, c = check[s]);
            READ(readJournalEntry, b = bodyB[s]);
#ifndef JRN_NO_RECLAIM
            READ(readJournalEntry, cl = claimed[s]);  /* after an acquire fence */
#else
            cl = at;
#endif
            if
            :: cl > at -> goto lose  /* overwritten */
            :: cl < at -> goto torn
            :: else
            fi;
            /* The two numbers say whole: the words are n's writer's, but where the ring came round
             * past a writer that had claimed this entry (NUMBERS: the one case the check word is
             * there for). */
            CHECK_NUMBERS(overtaken[at] ||
                          (a == WORD(at, drawnBy[at] - 1) && c == a && b == a));
#ifndef JRN_NO_CHECK
            if
            :: CHECK_AGREES(at, a, c, b)
            :: else -> goto torn
            fi;
#endif
            /* Taken whole: exactly the words that n's writer stored (WHOLE). */
            d_step {
                CHECK_WHOLE(drawnBy[at] != 0 && a == WORD(at, drawnBy[at] - 1) && c == a && b == a);
                takenCount++; at++
            };
            goto taken;
torn:
            /* Torn: its words disagree. Only because another writer stored into it after its
             * claim (a late one, or one of the next round), never while its own is under way
             * (TORN). */
            CHECK_TORN(intruded[at]);
lose:  /* counted lost */
            atomic { lostCount++; at++ };
taken:
            atomic { p = 0; a = 0; c = 0; b = 0; cl = 0 }
        :: else -> break
        od;
        CHECK_COUNTED(lostCount + takenCount == at - START)
    :: break
    od
}

init {
    byte w;
    atomic {
        /* the entries of the car park before, whole, by a writer that is gone */
        for (w : 0 .. FIRST - 1) {
            claimed[w % RING] = w; bodyA[w % RING] = WORD(w, WRITERS); check[w % RING] = WORD(w, WRITERS);
            bodyB[w % RING] = WORD(w, WRITERS); published[w % RING] = w
        }
        next = START;
        for (w : 0 .. WRITERS - 1) { run Writer(w) }
        run Follower()
    }
}

#endif

/* ======================================================================== `wanted` */
#if READERS > 0

/* The header's `wanted`, and what says that a reader is there: on Linux its lock byte, held in
 * write mode (firstJournalReaderByte on), on Windows its named mutex; either goes with its
 * holder's death. */
byte wanted;
bit present[READERS];

/* Ghosts. */
bit announced[READERS];  /* present, and has stored its 1 since */
byte settling;           /* leavers and resets between giving up (or starting) and their last store */
bit zeroLeft;            /* a leaver or reset killed between its 0 and its last store left `wanted` at
                          * 0; a store of 1 ends that */
bit staying;             /* reader 0 is there for ever (STAYS), and alive */
byte kills;

/* A kill: the kernel drops the lock byte (closes the mutex's handle); what the process stored stays. */
#define KILL d_step { kills < READER_KILLS -> kills++; killedAt = __LINE__; die() } ; goto dead
inline die() {
    if :: r < READERS -> present[r] = 0; announced[r] = 0 :: else fi;
    if :: busy -> settling--; busy = 0 :: else fi;
    if :: zeroed -> zeroLeft = 1 :: else fi;
    if :: r == 0 -> staying = 0 :: else fi
}

#define ANY_READER (present[0] || (READERS > 1 && present[1 % READERS]) || (READERS > 2 && present[2 % READERS]))

/* settleJournalWanted: a look, and 1 if a reader is there; else 0, and a second look that stores
 * 1 again when a reader came meanwhile. A reader that came announced itself before its 1, so
 * either the second look sees it or its 1 lands after the 0. */
inline settle() {
    STEP(settleJournalWanted, there = ANY_READER);
    if
    :: there -> STEP(settleJournalWanted, wanted = 1; zeroLeft = 0; settling--; busy = 0)
    :: else ->
#ifndef JRN_SETTLE_ONCE
        STEP(settleJournalWanted, wanted = 0; zeroed = 1);
        STEP(settleJournalWanted, there = ANY_READER);
        if
        :: there -> STEP(settleJournalWanted, wanted = 1; zeroLeft = 0; settling--; busy = 0; zeroed = 0)
        :: else -> d_step { settling--; busy = 0; zeroed = 0 }
        fi
#else
        STEP(settleJournalWanted, wanted = 0; settling--; busy = 0)
#endif
    fi;
    there = 0
}

/* A look of a reader there (lookAtCarPark, every tenth or fiftieth of a second):
 * keepJournalWanted, 1 again where it reads 0. */
#ifndef JRN_NO_KEEP
#define KEEP if :: wanted == 0 -> wanted = 1; zeroLeft = 0 :: else fi
#else
#define KEEP skip
#endif

/* A reader (block_observer.cpp: startReadingJournal, its looks and stopReadingJournal), any
 * number of times. */
proctype Reader(byte r) {
    byte session;
    bit there, busy, zeroed;
    do
    :: session < SESSIONS ->
#ifndef JRN_WANTED_FIRST
        /* startReadingJournal: the first lock byte that nobody holds (becomeJournalReader: the
         * first mutex of the names that no reader has), taken without waiting */
        STEP(startReadingJournal, present[r] = 1);
        STEP(announceJournalReader, wanted = 1; zeroLeft = 0; announced[r] = 1);
#else
        STEP(announceJournalReader, wanted = 1; zeroLeft = 0);
        STEP(startReadingJournal, present[r] = 1; announced[r] = 1);
#endif
        do
        :: STEP(keepJournalWanted, KEEP)
        :: break
        od;
        /* stopReadingJournal: the byte let go (the handle closed), then the settle */
        STEP(stopReadingJournal, present[r] = 0; announced[r] = 0; settling++; busy = 1);
        settle();
        session++
    :: else -> break
    od;
#if STAYS
    if
    :: r == 0 ->
        STEP(startReadingJournal, present[r] = 1);
        STEP(announceJournalReader, wanted = 1; zeroLeft = 0; announced[r] = 1; staying = 1);
end_stay:
        do
        :: STEP(keepJournalWanted, KEEP)
        od
    :: else
    fi;
#endif
dead:
    skip
}

/* resetJournal at a car park's first load, under the load gate: the header's other words are
 * nobody's but the reset's, and `wanted` is settled as a leaver settles it. */
proctype Reset() {
    byte r = 255;  /* no reader: a reset announces nothing */
    bit there, busy, zeroed;
    /* the header's stores (first, the clocks, entries), then the settle */
    STEP(resetJournal, settling++; busy = 1);
    settle();
dead:
    skip
}

/* WANTED, in every state: a reader that is there and has stored its 1 finds `wanted` at 1
 * whenever no leaver or reset is settling it. But for one case, which no order of the stores
 * can close: a leaver or a reset killed between its store of 0 and its last store (its second
 * look, and the 1 it would store after it) leaves `wanted` at 0 beside a reader that is there.
 * That lasts until a store of 1: the next look of a reader there (keepJournalWanted), which
 * SERVED checks, or the next reader to come or leave. */
#define ANY_ANNOUNCED (announced[0] || (READERS > 1 && announced[1 % READERS]) || (READERS > 2 && announced[2 % READERS]))
#define WANTED_OK (settling > 0 || !ANY_ANNOUNCED || wanted == 1 || zeroLeft)
active proctype Watch() {
end_watch:
    atomic { !WANTED_OK -> CHECK_WANTED(WANTED_OK) }
}

#ifdef LIVE
/* SERVED, under weak fairness: a reader that stays finds the cars writing for it in the end,
 * whatever the leavers and resets beside it did and wherever they died. */
ltl readerServed { [] (staying -> <> (wanted == 1 || !staying)) }
#endif

init {
    byte r;
    atomic {
        for (r : 0 .. READERS - 1) { run Reader(r) }
#if RESETS > 0
        for (r : 1 .. RESETS) { run Reset() }
#endif
    }
}

#endif
