/*
 * Drives the actor module through its public calls in a small world of three rooms and checks the
 * actor records, the world and sector lists, the messages sent to logics, and the save and dump
 * formats. Logics are plain functions registered by name: a recorder notes the messages it gets
 * and a second one deletes actors in the middle of the walk. Time moves only when a test sets or
 * advances the clock, so frame times, timers and expiry are exact. Callbacks report into
 * namespace-level lists, which have to be emptied before the part being measured. Tests that
 * install a local link table take it out again at their end.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_paths.h"
#include "test_save_stream.h"
#include "db/src/physics.h"
#include "util/src/shellstate.h"
#include "world_fixture.h"

namespace
{
// One message as the recorder received it. The actor pointer may outlive its actor, since message
// 102 arrives during deletion, so tests compare the address and do not read through it.
struct Call
{
    Actor* actor;
    CmmWord message;
    CmmWord argument;
};
std::vector<Call> calls;
// Answer given to ticks only; the other messages get 0, so a test that asks for removal does not
// also change the answer to the 102 that follows.
CmmWord nextResult = 0;

// Arguments are the actor, the message and an optional third word, which is recorded as 0 when
// argc is 2 or less.
CmmWord Recorder(int argc, CmmWord* argv)
{
    calls.push_back({CmmEng_Ptr<Actor>(argv[0]), argv[1], argc > 2 ? argv[2] : 0});
    return argv[1] == ACTOR_MSG_TICK ? nextResult : 0;
}

// Fixture with three rooms and the recorder registered. The call list and the tick answer are
// globals shared by the tests in one process, so each set-up resets them.
class ActorTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        BuildThreeRooms();
        calls.clear();
        nextResult = 0;
        ASSERT_EQ(CmmEng_AddFunc("Recorder", Recorder, 0), 0);
    }
    // Gives an actor with a NID and a logic whose data word is 0x55, the value that later comes
    // back as the argument of message 102 and in the dump.
    Actor* NewWithLogic(const char* logic = "Recorder")
    {
        Actor* a = Actor_NewWithNID(0);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(Actor_SetLogic(a, logic, 0x55), 0);
        return a;
    }
    // Counts by following worldNext, so it also relies on the world list ending in null.
    size_t CountActors()
    {
        size_t n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext) n++;
        return n;
    }
};
} // namespace

TEST_F(ActorTest, NewActorsTakeSerialNumbersAndTheDefaults)
{
    Actor* a = Actor_New();
    Actor* b = Actor_New();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->number, 1u);
    EXPECT_EQ(b->number, 2u);
    EXPECT_EQ(a->id, Actor_IdentityOf(a));
    // The upper 16 bits are fixed at 4; the lower 16 differ between actors and are masked off.
    EXPECT_EQ(a->id & 0xFFFF0000u, 0x40000u);
    EXPECT_EQ(a->flags,
              ACTOR_MASTER | ACTOR_MOBILE | ACTOR_VISIBLE | ACTOR_SHADE | ACTOR_FLAGS_DIRTY);
    // This is minus 2 to the power 31, which a float holds exactly, so plain equality is right.
    EXPECT_EQ(a->lastFloor, -2147483648.0f);
    EXPECT_EQ(a->repScaleX, 1.0f);
    EXPECT_EQ(Actor_First(), a);
    EXPECT_EQ(a->worldNext, b);
    EXPECT_EQ(Actor_FindByNumber(2), b);
    Actor* c = Actor_NewWithNID(0);
    EXPECT_EQ(Dbm_ClientOf(c->nid), 1u);
    EXPECT_EQ(Dbm_GetObjectByNID(c->nid), c);
}

// A second logic is refused with 1 and the first name stays. Clearing empties the name, the data
// and the flag together.
TEST_F(ActorTest, SetLogicRefusesASecondLogic)
{
    Actor* a = Actor_New();
    EXPECT_EQ(Actor_SetLogic(a, "Recorder", 7), 0);
    EXPECT_TRUE(a->flags & ACTOR_LOGIC_ON);
    EXPECT_EQ(Actor_SetLogic(a, "Other", 8), 1);
    EXPECT_STREQ(a->logicFunc, "Recorder");
    Actor_ClearLogic(a);
    EXPECT_STREQ(a->logicFunc, "");
    EXPECT_EQ(a->logicData, 0u);
    EXPECT_FALSE(a->flags & ACTOR_LOGIC_ON);
}

// The deleted actor is the head of the world list but the tail of the sector list, because b was
// placed later. One deletion thus tests unlinking at both ends.
TEST_F(ActorTest, DeleteCallsTheLogicWith102AndUnlinksEverywhere)
{
    Actor* a = NewWithLogic();
    Actor* b = Actor_New();
    Actor_SetPosition(a, 5, 0, 5, &sectors[0]);
    Actor_SetPosition(b, 6, 0, 6, &sectors[0]);
    EXPECT_EQ(sectors[0].pActors, b); // the newest is first in the sector
    // Read before the deletion, as the record may not be touched afterwards.
    const uint32_t nid = a->nid;
    EXPECT_EQ(Actor_Delete(a), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, 102);
    EXPECT_EQ(calls[0].argument, 0x55);
    EXPECT_EQ(Dbm_GetObjectByNID(nid), nullptr);
    EXPECT_EQ(sectors[0].pActors, b);
    EXPECT_EQ(b->sectorNext, nullptr);
    EXPECT_EQ(Actor_First(), b);
    EXPECT_EQ(b->worldPrev, nullptr);
    // A sector's address is not an actor, so the check must end in the fatal error, which the test
    // environment turns into an exception.
    EXPECT_THROW(Actor_Check(reinterpret_cast<Actor*>(&sectors[0])), TestFatalError);
}

// From 1000 to 1300 ms is 0.3 s, cut to 0.25. A second update at the same clock gives 0, and 100
// ms more gives 0.1, compared loosely because 0.1 has no exact float.
TEST_F(ActorTest, FrameTimeIsCappedAndAStillClockGivesZero)
{
    ts.SetTime(1300);
    Actor_UpdateAll(); // 0.3 s since start-up's 1000
    EXPECT_EQ(Actor_GetFrameTime(), 0.25f);
    Actor_UpdateAll();
    EXPECT_EQ(Actor_GetFrameTime(), 0.0f);
    ts.AdvanceTime(100);
    Actor_UpdateAll();
    EXPECT_FLOAT_EQ(Actor_GetFrameTime(), 0.1f);
}

TEST_F(ActorTest, TickResultsAndTheTimer)
{
    Actor* a = NewWithLogic();
    Actor* b = NewWithLogic();
    Actor* c = NewWithLogic();
    // The clock stands at 1000, so b is skipped in the first update while a and c tick, answer 1
    // and are deleted.
    b->timer = 5000; // not yet due
    nextResult = 1;  // every ticked actor asks to go
    Actor_UpdateAll();
    ASSERT_EQ(calls.size(), 4u); // a: 118 then 102; c: 118 then 102
    EXPECT_EQ(calls[0].actor, a);
    EXPECT_EQ(calls[0].message, 118);
    // A tick carries the current clock in milliseconds as its argument.
    EXPECT_EQ(calls[0].argument, 1000);
    EXPECT_EQ(calls[1].message, 102);
    EXPECT_EQ(calls[2].actor, c);
    EXPECT_EQ(Actor_First(), b);
    EXPECT_EQ(CountActors(), 1u);
    nextResult = 0;
    // Equal to the timer: an actor is due at its time, not only after it.
    ts.SetTime(5000);
    calls.clear();
    Actor_UpdateAll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(b->flags & ACTOR_PROCESSED);
    // The clock has not moved, yet b ticks again, and an answer of 3 is fatal.
    nextResult = 3;
    EXPECT_THROW(Actor_UpdateAll(), TestFatalError);
}

TEST_F(ActorTest, DebugFlagRunsOnlyPlayersAndProjectiles)
{
    DebugFlags = 0x80;
    Actor* enemy = NewWithLogic();
    Actor* shot = NewWithLogic();
    // The only difference between the two actors; without this bit the shot would be skipped like
    // the other one.
    shot->logicClass |= LOGIC_PROJECTILE;
    Actor_UpdateAll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].actor, shot);
    (void)enemy;
    Actor_SetLink(nullptr);
}

TEST_F(ActorTest, RemovingSectorsTakeTheirActorsButNotPlayers)
{
    Actor* thing = Actor_New();
    Actor* player = Actor_New();
    player->logicClass |= LOGIC_PLAYER;
    thing->flags &= ~ACTOR_MASTER; // the removal also reaches actors that do not tick
    Actor_SetPosition(thing, 5, 0, 5, &sectors[0]);
    Actor_SetPosition(player, 5, 0, 5, &sectors[0]);
    // Set after both actors are placed, so the removal happens in the update and not on entry.
    sectors[0].flags |= SECTOR_REMOVE_ACTORS;
    Actor_UpdateAll();
    EXPECT_EQ(Actor_First(), player);
    EXPECT_EQ(CountActors(), 1u);
}

// ---- logics that delete each other during the walk ----

namespace
{
// Each tick deletes: its successor (0), the head of the world list (1), itself and then says
// it lives (2), a new actor and itself with result 1 (3), every other actor (4, once).
CmmWord Killer(int, CmmWord* argv)
{
    Actor* self = CmmEng_Ptr<Actor>(argv[0]);
    // Deleting an actor sends its logic message 102, which lands here again in the middle of the
    // outer deletion. Without this return the nested call would start deleting more actors.
    if (argv[1] != ACTOR_MSG_TICK) return 0;
    switch (self->acadId % 5)
    {
        case 0:
            // Takes away the very actor the walk would visit next, so a successor remembered
            // before the tick would be stale.
            if (self->worldNext) Actor_Delete(self->worldNext);
            return 0;
        case 1:
            // The head may be this actor itself; it is spared, because the answer 2 is given for
            // an actor that still exists.
            if (Actor_First() != self) Actor_Delete(Actor_First());
            return 2;
        case 2:
            // The answer 0 then speaks for an actor that is already gone, so the walk may not
            // touch it after the call.
            Actor_Delete(self);
            return 0;
        case 3:
        {
            // New actors go to the end of the world list, so the list grows while it is being
            // walked.
            Actor* spawned = Actor_New();
            if (spawned)
            {
                spawned->acadId = self->acadId + 2; // deletes itself on its own tick
                Actor_SetLogic(spawned, "Killer", 0);
            }
            return 1;
        }
        default:
            for (Actor* a = Actor_First(); a;)
            {
                // Taken before the deletion, since a is gone after it. It stays valid because the
                // logic ignores message 102 and so removes nobody else.
                Actor* next = a->worldNext;
                if (a != self && a != next) Actor_Delete(a);
                a = next;
            }
            return 0;
    }
}
} // namespace

// Each round mixes the ways of deleting, and survivors stay on for the next round. What counts is
// that the walk finishes and the lists remain consistent, not who is left.
TEST_F(ActorTest, TenTicksOfLogicsDeletingEachOther)
{
    ASSERT_EQ(CmmEng_AddFunc("Killer", Killer, 0), 0);
    for (uint32_t round = 0; round < 10; round++)
    {
        for (uint32_t i = 0; i < 12; i++)
        {
            Actor* a = Actor_New();
            ASSERT_NE(a, nullptr);
            // Gives 0, 3, 2, 1 repeating in round 0 and 1, 0, 3, 2 in round 1, so the twelve
            // actors hold three of each kind and the neighbours shift from round to round.
            a->acadId = (i * 7 + round) % 4; // no sweeper at first
            Actor_SetLogic(a, "Killer", 0);
            Actor_SetPosition(a, 5, 1, 5, &sectors[0]);
        }
        Actor* sweeper = Actor_New();
        // Kind 4 deletes all the others. It is added last, behind the twelve, so they come before
        // it in the walk.
        sweeper->acadId = 4;
        Actor_SetLogic(sweeper, "Killer", 0);
        ts.AdvanceTime(20);
        Actor_UpdateAll();
        // Whatever is left is a consistent list: each link points back.
        size_t forward = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext, forward++)
        {
            Actor_Check(a);
            if (a->worldNext)
            {
                // A deletion that repaired only one direction of the list would show here.
                EXPECT_EQ(a->worldNext->worldPrev, a);
            }
        }
        size_t inSector = 0;
        for (Actor* a = sectors[0].pActors; a; a = a->sectorNext) inSector++;
        // An upper bound and not equality, as the sweeper and the spawned actors are placed in no
        // sector.
        EXPECT_LE(inSector, forward);
    }
}

// ---- sector changes post the world events ----

namespace
{
// A copy of the event, since the callback gets only a pointer, with a note of which of the two
// callbacks delivered it.
struct Posted
{
    WorldEvent event;
    bool mirrored;
};
// At namespace level because the callbacks are lambdas without captures.
std::vector<Posted> posted;
} // namespace

// Each crossing posts a pair: code 8 from the room left, then code 4 from the room entered. The
// same crossing repeated within 250 ms carries the bit 0x8000 and goes out through post instead of
// postAndMirror.
TEST_F(ActorTest, WalkingBetweenRoomsPostsEnterAndLeaveWithTheRepeatBit)
{
    posted.clear();
    DbNetLink net{};
    net.postAndMirror = [](const WorldEvent* e) { posted.push_back({*e, true}); };
    net.post = [](const WorldEvent* e) { posted.push_back({*e, false}); };
    DB_SetNetLink(&net);
    // Sectors take NIDs with their first logic.
    DbLogicFunc none = [](void*, uint32_t, uint32_t*) {};
    DB_AttachLogic(&sectors[0], nullptr, DB_LOGIC_TRIGGER, none);
    DB_AttachLogic(&sectors[1], nullptr, DB_LOGIC_TRIGGER, none);
    Actor* walker = Actor_NewWithNID(0);
    ts.SetTime(500);
    Actor_SetPosition(walker, 9, 1, 5, &sectors[0]);
    // Drops whatever the first placement at 500 ms posted, so only the four crossings are counted.
    posted.clear();
    ts.SetTime(1000);
    auto step = [&](float x)
    {
        // Searches from the current sector, so the step crosses the portal at x = 10 as a walking
        // actor would.
        Sector* next = Sector_FindNear(walker->sector, x, 1.0f, 5.0f);
        ASSERT_NE(next, nullptr);
        Actor_SetPosition(walker, x, 1.0f, 5.0f, next);
    };
    step(10.5f); // into B at 1000 ms
    ts.AdvanceTime(100);
    step(9.5f); // back into A at 1100 ms
    ts.AdvanceTime(100);
    step(10.5f); // into B again at 1200 ms: within 250 ms of the first
    ts.AdvanceTime(400);
    step(9.5f); // back at 1600 ms: new again
    // Four crossings of two events. The third repeats the first after 200 ms and is marked; the
    // fourth repeats the second after 500 ms and counts as new.
    ASSERT_EQ(posted.size(), 8u);
    struct Expect
    {
        uint32_t origin, type, code;
        bool mirrored;
    } expect[] = {
        {sectors[0].nid, 2006, 8, true},           {sectors[1].nid, 2006, 4, true},
        {sectors[1].nid, 2006, 8, true},           {sectors[0].nid, 2006, 4, true},
        {sectors[0].nid, 2006 | 0x8000, 8, false}, {sectors[1].nid, 2006 | 0x8000, 4, false},
        {sectors[1].nid, 2006, 8, true},           {sectors[0].nid, 2006, 4, true},
    };
    for (size_t i = 0; i < posted.size(); i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[i].event.origin, expect[i].origin);
        EXPECT_EQ(posted[i].event.type, expect[i].type);
        EXPECT_EQ(posted[i].event.code, expect[i].code);
        EXPECT_EQ(posted[i].event.source, walker->nid);
        EXPECT_EQ(posted[i].mirrored, expect[i].mirrored);
    }
    DB_SetNetLink(nullptr);
}

// With local client 3 the placement posts nothing, although the sector has a logic and a link is
// installed.
TEST_F(ActorTest, AJoinedClientPostsNoSectorEvents)
{
    posted.clear();
    DbNetLink net{};
    NetLocalClient = 3;
    net.postAndMirror = [](const WorldEvent* e) { posted.push_back({*e, true}); };
    DB_SetNetLink(&net);
    Dbm_AddClient(3);
    DB_AttachLogic(&sectors[0], nullptr, DB_LOGIC_TRIGGER, nullptr);
    Actor* a = Actor_NewWithNID(0);
    EXPECT_EQ(Dbm_ClientOf(a->nid), 3u);
    Actor_SetPosition(a, 5, 1, 5, &sectors[0]);
    EXPECT_TRUE(posted.empty());
    DB_SetNetLink(nullptr);
    // A global that outlives the test; others expect client 1 in the NIDs they create.
    NetLocalClient = 1;
}

// ---- the saved block ----

TEST_F(ActorTest, SaveAndRestoreGiveTheSameBytes)
{
    Actor* a = NewWithLogic();
    a->acadId = 77;
    Actor_SetPosition(a, 5.5f, 1.0f, 2.25f, &sectors[0]);
    a->yaw = 4096;
    a->velX = 3.0f;
    a->radius = 1.5f;
    a->extra[1] = 0xABCD;
    Actor* fx = Actor_New();
    fx->logicClass = LOGIC_FX; // not saved
    Actor* b = Actor_New();
    Actor_SetPosition(b, 15.0f, 9.0f, 5.0f, &sectors[1]);
    TestSaveStream::Clear();
    ASSERT_EQ(Actor_SysSave(TestSaveStream::Write), 0);
    // A copy, because the same stream is cleared and written again below.
    const std::vector<uint8_t> saved = TestSaveStream::Bytes();
    EXPECT_EQ(memcmp(saved.data(), "ActB", 4), 0);
    // Low byte of the count, which follows the tag, the version and a zero of four bytes each.
    EXPECT_EQ(saved[12], 2); // two actors, the effect left out
    calls.clear();
    TestSaveStream::Rewind();
    ASSERT_EQ(Actor_SysRestore(TestSaveStream::Read), 0);
    // The old pointer is dead after the restore, so the actor is looked up by its AcadId.
    Actor* ra = Actor_FindByAcadId(77);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->number, 1u);
    EXPECT_EQ(ra->sector, &sectors[0]);
    EXPECT_EQ(ra->x, 5.5f);
    EXPECT_STREQ(ra->logicFunc, "Recorder");
    EXPECT_NE(ra->nid, 0u);
    // Only a had a logic, so the other two actors go and come back without a message.
    ASSERT_EQ(calls.size(), 2u); // the old actor goes, the restored one hears 124
    EXPECT_EQ(calls[0].message, 102);
    EXPECT_EQ(calls[1].message, 124);
    EXPECT_EQ(calls[1].actor, ra);
    TestSaveStream::Clear();
    ASSERT_EQ(Actor_SysSave(TestSaveStream::Write), 0);
    // Saving the restored world must reproduce every byte, which covers the saved fields not
    // checked one by one above.
    EXPECT_EQ(TestSaveStream::Bytes(), saved);
    // The serial counter goes on from the saved value.
    EXPECT_EQ(Actor_New()->number, 4u);
}

TEST_F(ActorTest, RestoreRefusesABadSectorIndexAndABadTag)
{
    Actor* a = Actor_New();
    Actor_SetPosition(a, 5, 1, 5, &sectors[2]);
    TestSaveStream::Clear();
    ASSERT_EQ(Actor_SysSave(TestSaveStream::Write), 0);
    std::vector<uint8_t> saved = TestSaveStream::Bytes();
    // The sector index sits after tag, version, 0, count, Number, AcadId, Flags, X, Y, Z and
    // the three angles.
    const size_t at = 16 + 12 + 12 + 6;
    ASSERT_EQ(saved[at], 2);
    saved[at] = 3; // only three sectors are loaded
    TestSaveStream::Bytes() = saved;
    TestSaveStream::Rewind();
    EXPECT_EQ(Actor_SysRestore(TestSaveStream::Read), 1);
    // The actor present before the restore is gone as well: by the time the index is read, the old
    // world has been cleared.
    EXPECT_EQ(Actor_First(), nullptr); // nothing half-restored stays
    // The sector index is still bad in these bytes, but the tag is checked first, before any actor
    // is removed.
    saved[0] = 'X';
    TestSaveStream::Bytes() = saved;
    TestSaveStream::Rewind();
    Actor* survivor = Actor_New();
    EXPECT_EQ(Actor_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(Actor_First(), survivor); // a wrong tag changes nothing
}

// A saved number that is not finite or lies beyond any world (a sprite's scale of NaN, a
// position at 3e38) refuses the restore where it is read, and nothing half-restored stays.
TEST_F(ActorTest, RestoreRefusesNumbersOutOfRange)
{
    struct Case
    {
        const char* name;
        // A member pointer lets each case spoil one field while the rest of the record stays
        // valid.
        float Actor::*field;
        float value;
    };
    const Case cases[] = {
        {"sprite scale NaN", &Actor::repScaleX, std::nanf("")},
        {"sprite scale negative", &Actor::repScaleY, -2.0f},
        {"position 3e38", &Actor::x, 3e38f},
        {"velocity infinite", &Actor::velZ, INFINITY},
        {"radius NaN", &Actor::radius, std::nanf("")},
    };
    for (const Case& c : cases)
    {
        Actor* a = Actor_New();
        Actor_SetPosition(a, 5, 1, 5, &sectors[1]);
        a->*c.field = c.value;
        TestSaveStream::Clear();
        // Saving accepts the bad value, so the refusal has to come from the restore.
        ASSERT_EQ(Actor_SysSave(TestSaveStream::Write), 0) << c.name;
        TestSaveStream::Rewind();
        EXPECT_EQ(Actor_SysRestore(TestSaveStream::Read), 1) << c.name;
        EXPECT_EQ(Actor_First(), nullptr) << c.name;
    }
}

// ---- the dump ----

namespace
{
// Stands in for the service's print call. The handle is the FILE pointer the test gave to the
// dump, passed through untouched.
int DumpPrintf(SysFile f, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(static_cast<FILE*>(f), format, args);
    va_end(args);
    return n;
}
} // namespace

TEST_F(ActorTest, DumpWritesTheActorFormat)
{
    Actor* a = NewWithLogic();
    a->acadId = 0x12;
    Actor_SetPosition(a, 1.5f, 2.0f, -3.25f, &sectors[1]);
    // A full turn is 16384 units, so 4096 is printed as 90 degrees.
    a->yaw = 4096;
    a->logicClass = LOGIC_RED_TEAM | LOGIC_PLAYER | LOGIC_CLOAKED;
    ts->FilePrintf = DumpPrintf;
    const std::string path = (TestFolder("dump") / "duactor.dmp").string();
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    Actor_DumpAll(f);
    // Closing flushes the buffered text; reading the file earlier could find it incomplete.
    fclose(f);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    char head[600];
    // Built at run time because the address, the ID and the NID differ between runs. The object
    // number is the low 11 bits of the NID.
    snprintf(head, sizeof(head),
             "\n\n--------------------------------------------------------\n\n"
             "Actor:           %016" PRIXPTR " (ID = %08X)\n"
             "Number:          00000001\n"
             "AcadId:          00000012\n"
             "NID:             %08X (client 1, object %d)\n\n"
             "Flags:           MASTER MOBILE VISIBLE SHADE LOGIC_ON FLAGS_DIRTY\n\n",
             reinterpret_cast<uintptr_t>(a), a->id, a->nid, static_cast<int>(a->nid & 0x7FF));
    const std::string dump = text.str();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(dump.rfind(head, 0), 0u) << dump;
    EXPECT_NE(dump.find("Sector:          "), std::string::npos);
    EXPECT_NE(dump.find(" (index = 1)\n"), std::string::npos);
    EXPECT_NE(dump.find("Position:        X=   1.500  Y=   2.000  Z=  -3.250\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Pitch/Yaw/Roll:  P=   0.000  Y=  90.000  R=   0.000\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Representation:  None\nRep Scale:       1.00 x 1.00\n\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Logic Class:     RED_TEAM PLAYER CLOAKED\n\n"), std::string::npos);
    EXPECT_NE(dump.find("Logic Func:      Recorder (00000055)\n"), std::string::npos);
    EXPECT_NE(dump.find("Item Name:       None\n"), std::string::npos);
    EXPECT_NE(dump.find("Player identity: ?\n\n"), std::string::npos);
}

// ---- team colours ----

namespace
{
std::vector<std::pair<void*, uint32_t>> colours;
} // namespace

// Both players are blue, but only the one with the red flag alternates between the team value 22
// and 0; the other gets 22 at each check.
TEST_F(ActorTest, CaptureTheFlagColoursAlternateForACarrier)
{
    colours.clear();
    ActorLink link{};
    GameFlags = 0x20;
    GameClass = 1;
    link.colorValues = [](uint32_t values[3])
    {
        values[0] = 11; // red
        values[1] = 22; // blue
        values[2] = 33; // cheater
    };
    link.setSpriteUser = [](void* instance, uint32_t value) {
        colours.push_back({instance, value});
    };
    Actor_SetLink(&link);
    // Only their addresses matter, as two distinct instances.
    static int spriteA, spriteB;
    Actor* carrier = Actor_New();
    Actor* runner = Actor_New();
    for (Actor* a : {carrier, runner})
    {
        a->logicClass = LOGIC_PLAYER | LOGIC_BLUE_TEAM;
        a->repKind = ACTOR_REP_SPRITE;
    }
    carrier->repInstance = &spriteA;
    runner->repInstance = &spriteB;
    carrier->logicClass |= LOGIC_HAS_RED_FLAG;
    std::vector<uint32_t> carried, plain;
    for (int check = 0; check < 4; check++)
    {
        // Just over the 500 ms interval, so the next update looks at the colours again.
        ts.AdvanceTime(501);
        colours.clear();
        Actor_UpdateAll();
        ts.AdvanceTime(100); // within the 500 ms nothing is looked at again
        Actor_UpdateAll();
        // One entry for each player: the second update, 100 ms later, added none.
        ASSERT_EQ(colours.size(), 2u);
        // The carrier was created first and so is reported first.
        carried.push_back(colours[0].second);
        plain.push_back(colours[1].second);
    }
    EXPECT_EQ(carried, (std::vector<uint32_t>{22, 0, 22, 0}));
    EXPECT_EQ(plain, (std::vector<uint32_t>{22, 22, 22, 22}));
    Actor_SetLink(nullptr);
}

TEST_F(ActorTest, SmallOperations)
{
    Actor* a = Actor_New();
    a->radius = -2.0f;
    a->height = 4.0f;
    EXPECT_EQ(Actor_IsItemLike(a), 1);
    EXPECT_EQ(Actor_IsNotItem(a), 1);
    a->logicClass |= LOGIC_ITEM;
    EXPECT_EQ(Actor_IsNotItem(a), 0);
    Actor_SetGlobalScale(2.0f);
    // Scaling drops the sign of the radius: -2 becomes 4, while the height goes from 4 to 8.
    EXPECT_EQ(a->radius, 4.0f);
    EXPECT_EQ(a->height, 8.0f);
    EXPECT_EQ(a->repScaleX, 2.0f);
    // The scale also applies to actors created later.
    EXPECT_EQ(Actor_New()->repScaleY, 2.0f);
    // The result is the new state: 1 for cloaked, 0 for not.
    EXPECT_EQ(Actor_ToggleCloak(a), 1);
    EXPECT_EQ(Actor_ToggleCloak(a), 0);
    EXPECT_EQ(Actor_FirstPlayer(), nullptr);
    Actor_AddPlayer(a);
    EXPECT_TRUE(a->logicClass & LOGIC_GOODGUY);
    EXPECT_EQ(Actor_FirstPlayer(), a);
    // Continues from the actor returned by the call before it, so the two have to be made in this
    // order.
    EXPECT_EQ(Actor_NextPlayer(), nullptr);
    a->flags |= ACTOR_ISEYE;
    a->logicData = 99;
    EXPECT_EQ(Actor_GetPlayerData(a), 99u);
    // Outside network games a claim is always granted and nothing is stored.
    EXPECT_EQ(Actor_Claim(3, a), 0);
    EXPECT_EQ(a->claimedBy, 0u);
    // Logic message 94 to the module's own logic deletes the actor.
    CmmWord argv[2] = {reinterpret_cast<CmmWord>(a), 94};
    EXPECT_EQ(CmmEng_CallFuncArgv("Actor_Dispatch", 2, argv), 0);
    EXPECT_EQ(Actor_FirstPlayer(), nullptr);
    EXPECT_EQ(Actor_FindByNumber(1), nullptr);
}

// An answer of 0 grants the claim and 1 refuses it. The holder may claim again, and another
// claimant succeeds once 2001 ms have passed.
TEST_F(ActorTest, ClaimsInNetworkGamesExpire)
{
    GameType = 5;
    Actor* a = Actor_New();
    EXPECT_EQ(Actor_Claim(3, a), 0);
    EXPECT_EQ(Actor_Claim(4, a), 1);
    EXPECT_EQ(Actor_Claim(3, a), 0);
    ts.AdvanceTime(2001);
    EXPECT_EQ(Actor_Claim(4, a), 0);
    EXPECT_EQ(a->claimedBy, 4u);
    Actor_SetLink(nullptr);
}

TEST_F(ActorTest, FreeingASectorTakesItsActorsQuietly)
{
    Actor* a = Actor_NewWithNID(0);
    Actor* b = Actor_New();
    Actor_SetPosition(a, 21, 1, 1, &sectors[2]);
    Actor_SetPosition(b, 5, 1, 5, &sectors[0]);
    Sector_Free(&sectors[2]);
    EXPECT_EQ(Actor_First(), b);
    // A freed sector keeps its slot, with an address of 0.
    EXPECT_EQ(sectors[2].address, 0u);
}

TEST_F(ActorTest, RidersOfMovingFloorsTakeThePhysicsStep)
{
    // Initialisation has to precede start-up, and both come before the update that moves the
    // actors.
    ASSERT_EQ(Physics_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Physics_SysStartup(), 0);
    Actor* rider = Actor_New();
    Actor* flyer = Actor_New();
    Actor* stander = Actor_New();
    for (Actor* a : {rider, flyer, stander})
    {
        a->flags |= ACTOR_AUTO_VELOCITY;
        a->height = 2.0f;
        a->radius = 0.5f;
    }
    // Room for three floats of four bytes; only x is given a speed.
    sectors[0].pVelocity2 = static_cast<float*>(ts->Alloc(12));
    sectors[0].pVelocity2[0] = 4.0f;
    sectors[0].pVelocity2[1] = sectors[0].pVelocity2[2] = 0.0f;
    Actor_SetPosition(rider, 2.0f, 0.0f, 5.0f, &sectors[0]);
    Actor_SetPosition(flyer, 25.0f, 5.0f, 2.0f, &sectors[2]);
    Actor_SetPosition(stander, 22.0f, 0.0f, 2.0f, &sectors[2]);
    ts.SetTime(1000 + 100);
    Actor_UpdateAll();
    EXPECT_GT(rider->x, 2.0f);   // carried by the floor's velocity
    EXPECT_LT(flyer->y, 5.0f);   // above the floor: falls
    // Exact equality is meant: even a tiny step would change the position.
    EXPECT_EQ(stander->y, 0.0f); // on a still floor: no step
    EXPECT_EQ(stander->x, 22.0f);
}

TEST_F(ActorTest, CanMoveToAsksTheBodyQuery)
{
    Actor* a = Actor_New();
    a->radius = -0.5f; // the absolute radius counts
    a->height = 2.0f;
    Actor_SetPosition(a, 5.0f, 0.0f, 5.0f, &sectors[0]);
    EXPECT_EQ(Actor_CanMoveTo(a, 6.0f, 0.0f, 5.0f, 1.0f), 1);
    // The body would reach from -0.3 to 0.7, across the wall at x = 0.
    EXPECT_EQ(Actor_CanMoveTo(a, 0.2f, 0.0f, 5.0f, 1.0f), 0);  // into the west wall
    // It reaches to 10.3, past x = 10, but there the boundary is a portal.
    EXPECT_EQ(Actor_CanMoveTo(a, 9.8f, 0.0f, 5.0f, 1.0f), 1);  // the portal to B is open
    // Feet at 19 and a height of 2 put the head at 21.
    EXPECT_EQ(Actor_CanMoveTo(a, 5.0f, 19.0f, 5.0f, 1.0f), 0); // the head in the ceiling
}

TEST_F(ActorTest, RestoreRefusesANumberZeroAndLeavesNoSectorPointingAtIt)
{
    Actor* a = Actor_New();
    Actor_SetPosition(a, 5, 1, 5, &sectors[0]);
    TestSaveStream::Clear();
    ASSERT_EQ(Actor_SysSave(TestSaveStream::Write), 0);
    std::vector<uint8_t> saved = TestSaveStream::Bytes();
    // Byte 16 is the first after the header. Valid numbers start at 1, so 0 must be refused.
    Bytes_PutU32(&saved[16], 0); // the first record's Number
    TestSaveStream::Bytes() = saved;
    TestSaveStream::Rewind();
    EXPECT_EQ(Actor_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(Actor_First(), nullptr);
    // The world list alone would not reveal a refused actor still linked in its sector.
    EXPECT_EQ(sectors[0].pActors, nullptr);
    Actor* b = Actor_New();
    // A stale head left in the sector would now become b's neighbour.
    Actor_SetPosition(b, 5, 1, 5, &sectors[0]); // the sector's list is sound
    EXPECT_EQ(sectors[0].pActors, b);
}
