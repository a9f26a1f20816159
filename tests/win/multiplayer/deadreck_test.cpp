// Dead reckoning: the owner's reports and when they go, the copies on the other machines, the
// host's architecture changes (recording, batching, full send, refresh) and the joiners'
// appliers, and hostile messages of both kinds refused with nothing changed.
#include <cmath>
#include <string>
#include <vector>

#include "deadreck_fixture.h"
#include "win/src/gameplay/player.h"

using namespace deadrecktest;

namespace
{
// The reports sent to every other machine, read back.
std::vector<DeadReckReport> Reports(const std::vector<Sent>& sent)
{
    // A packet can hold several messages, so ForEachMessage splits it and each piece is tried as a
    // report. A piece DeadReck_ReadReport refuses is left out without failing the test, so callers
    // must check the size of the result themselves.
    std::vector<DeadReckReport> out;
    for (const Sent& s : sent)
        DeadReckTest::ForEachMessage(s.data,
                                     [&](const uint8_t* m, uint32_t n)
                                     {
                                         DeadReckReport r{};
                                         if (DeadReck_ReadReport(m, n, &r) == 0) out.push_back(r);
                                     });
    return out;
}

const float kZero[3] = {0, 0, 0};
} // namespace

// One post makes two messages: an unreliable broadcast with time 0 and a copy in this machine's
// own queue with the real clock. The time differs because a receiver takes 0 as its own local
// clock, so clocks of two machines are not compared.
TEST_F(DeadReckTest, AReportCarriesTheActorAndItsOwnCopyTheSendingTime)
{
    Host({3});
    Actor* a = NewActor(1, 7, LOGIC_PLAYER, 10, 12);
    PlayerRecord record{};
    record.chor = 5;
    record.stateFlags = 0x2000;
    a->flags |= ACTOR_ISEYE;
    // The actor holds just the address of this stack record as an integer, so the record has to
    // outlive the post, which reads chor through it.
    a->logicData = reinterpret_cast<uintptr_t>(&record);
    a->velX = 2;
    // With a gravity of -60 and a frame of 0.033 s the report must say 1 + 1.98 = 2.98, while the
    // sideways speed goes out as it is.
    a->velY = 1;
    a->yaw = 300;
    ts.SetTime(4321);
    ASSERT_EQ(DeadReck_PostActorInfo(a), 0);
    EXPECT_EQ(DeadReck_PostActorInfo(nullptr), 1);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].broadcast);
    EXPECT_EQ(sent[0].flags & NET_SEND_RELIABLE, 0u);
    // The extra byte is the packet's kind, which stands in front of the report.
    ASSERT_EQ(sent[0].data.size(), 1u + DEADRECK_INFO_BYTES);
    const std::vector<DeadReckReport> r = Reports(sent);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].header.destination, DEADRECK_DEST_ALL);
    EXPECT_EQ(r[0].header.source, NetId_Make(NET_CLASS_DEADRECK, 1, 7));
    EXPECT_EQ(r[0].header.origin, r[0].header.source);
    EXPECT_EQ(r[0].sectorIndex, 0u);
    EXPECT_EQ(r[0].chor, 5u);
    EXPECT_EQ(r[0].position[0], 10.0f);
    EXPECT_EQ(r[0].position[2], 12.0f);
    EXPECT_EQ(r[0].angles[1], 300u);
    EXPECT_EQ(r[0].velocity[0], 2.0f);
    // Falling: the sector's gravity times the frame time comes off the vertical speed.
    EXPECT_FLOAT_EQ(r[0].velocity[1], 1.0f - (-60.0f * 0.033f));
    EXPECT_EQ(r[0].time, 0u);
    // The flags go out as the actor has them. Leaving out ACTOR_ISEYE is the receiver's work,
    // which the test of a copy's snap checks.
    EXPECT_EQ(r[0].flags, a->flags);
    EXPECT_EQ(r[0].logicClass, LOGIC_PLAYER);
    // The owner's copy went to the local queue and not to the network, so it has to be taken from
    // there.
    const std::vector<Bytes> own = Drain(NET_CLASS_DEADRECK);
    ASSERT_EQ(own.size(), 1u);
    DeadReckReport mine{};
    ASSERT_EQ(DeadReck_ReadReport(own[0].data(), uint32_t(own[0].size()), &mine), 0);
    EXPECT_EQ(mine.time, 4321u);
    // The first four bytes are the destination. The local copy is addressed to the actor's own id,
    // where the broadcast has DEADRECK_DEST_ALL.
    EXPECT_EQ(Bytes_GetU32(own[0].data()), NetId_Make(NET_CLASS_DEADRECK, 1, 7));
}

// Each case makes one change to a freshly reported actor and looks twice: 100 ms after the last
// report, when nothing may go out whatever changed, and at 160 ms, when the change alone decides.
TEST_F(DeadReckTest, TheOwnerPostsOnlyPastATolerancePastTheGap)
{
    Host({3});
    struct Case
    {
        const char* name;
        // A plain function pointer takes lambdas without captures, so the sector case reaches the
        // fixture through the static DeadReckTest::self.
        void (*change)(Actor* a);
        bool posts;
    };
    // The values stand on both sides of the default tolerances, 0.2 for a position and 910 for an
    // angle. A turn of exactly 910 stays quiet and 911 posts, so the comparison is strict, and a
    // turn backwards counts as much as one forwards.
    const Case cases[] = {
        {"still", [](Actor*) {}, false},
        {"sector", [](Actor* a) { Actor_SetSector(a, &DeadReckTest::self->sectors[2]); }, true},
        {"flags", [](Actor* a) { a->flags ^= ACTOR_VISIBLE; }, true},
        {"logic class", [](Actor* a) { a->logicClass |= LOGIC_CLOAKED; }, true},
        {"position 0.3", [](Actor* a) { a->z += 0.3f; }, true},
        {"position 0.1", [](Actor* a) { a->z += 0.1f; }, false},
        {"velocity 0.3", [](Actor* a) { a->velY = 0.3f; }, true},
        {"yaw 911", [](Actor* a) { a->yaw = static_cast<Angle>(a->yaw + 911); }, true},
        {"yaw 910", [](Actor* a) { a->yaw = static_cast<Angle>(a->yaw + 910); }, false},
        {"roll back 911", [](Actor* a) { a->roll = static_cast<Angle>(a->roll - 911); }, true},
    };
    uint32_t number = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object number for every case gives a new actor and record, so no base or posting
        // time is carried over from the case before.
        Actor* a = NewActor(1, number++, LOGIC_PLAYER, 10, 10);
        DeadReck_CheckActor(a); // no record yet: nothing
        EXPECT_TRUE(TakeSent().empty());
        DeadReck_AddActor(a);
        ts.AdvanceTime(200);
        DeadReck_CheckActor(a); // the new record's first chance
        // Handling the local copy makes the reported state the base of the next prediction.
        // Without it the later check would compare with a base that was never set by this report.
        DeadReck_ProcessRequests();
        EXPECT_EQ(Reports(TakeSent()).size(), 1u);
        c.change(a);
        ts.AdvanceTime(100);
        DeadReck_CheckActor(a); // within the gap
        EXPECT_TRUE(TakeSent().empty());
        // 100 + 60 = 160 ms since the last report, which is past the gap.
        ts.AdvanceTime(60);
        DeadReck_CheckActor(a);
        EXPECT_EQ(Reports(TakeSent()).size(), c.posts ? 1u : 0u);
        // A posting case has left another local copy in the queue. It is taken off while its actor
        // still exists, so that the next case starts with an empty queue.
        DeadReck_ProcessRequests();
        Actor_Delete(a);
    }
}

// The actor covers 0.33 units a frame, more than the 0.2 tolerance, and nearly 30 units in the 90
// frames. It stays quiet because the prediction moves along with it at the reported speed.
TEST_F(DeadReckTest, AStraightRunAtConstantSpeedIsNotReportedAgain)
{
    Host({3});
    Actor* a = NewActor(1, 4, LOGIC_PROJECTILE, 2, 20);
    DeadReck_AddActor(a);
    a->velX = 10;
    uint32_t reports = 0;
    for (int frame = 0; frame < 90; ++frame)
    {
        ts.AdvanceTime(33);
        a->x += 10 * 0.033f;
        Actor_SetPosition(a, a->x, a->y, a->z, a->sector);
        DeadReck_CheckActor(a);
        reports += uint32_t(Reports(TakeSent()).size());
        DeadReck_ProcessRequests(); // its own copy sets the base it predicts from
    }
    // The one report is the first that a new record always gets; a second would mean that the
    // prediction and the real path drifted apart.
    EXPECT_EQ(reports, 1u);
}

// A predicted place is base + velocity * seconds since baseTime, with the elapsed time held at
// zero when the clock stands before the base.
TEST_F(DeadReckTest, APredictionRunsFromTheBaseAndNeverBackwards)
{
    Actor* a = NewActor(1, 2, LOGIC_PLAYER, 0, 0);
    // No AddActor was called, so there is nothing to predict from and the call fails. GetInfo then
    // hands out a record with the default tolerances, marked to post at once.
    EXPECT_EQ(DeadReck_PredictActor(a), 1);
    DeadReckInfo* info = DeadReck_GetInfo(a);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags, DEADRECK_POST_NOW);
    EXPECT_EQ(info->positionTolerance, 0.2f);
    EXPECT_EQ(info->angleTolerance, 910);
    EXPECT_EQ(info->travelled, 0.0f);
    info->base[0] = 5;
    info->velocity[0] = 2;
    info->baseTime = 3000;
    // The clock is 1000 ms before the base time. The difference must count as zero, or the actor
    // would be predicted behind its base.
    ts.SetTime(2000);
    EXPECT_EQ(DeadReck_PredictActor(a), 0);
    EXPECT_EQ(info->predicted[0], 5.0f); // now before the base time
    // 1.5 s after the base: 5 + 2 * 1.5 = 8.
    ts.SetTime(4500);
    DeadReck_PredictActor(a);
    EXPECT_FLOAT_EQ(info->predicted[0], 8.0f);
    // Deleting the actor frees its record.
    EXPECT_NE(DeadReck_GetTravelled(a), nullptr);
    Actor_Delete(a);
    EXPECT_EQ(DeadReck_GetTravelled(nullptr), nullptr);
}

// A copy has two ways to follow its owner. A report that puts it 3 units higher moves it at once,
// while one 5 units to the side leaves it in place and lets its tick logic close the distance.
TEST_F(DeadReckTest, ACopySnapsWhenFarAndIsPulledAlongThePredictionWhenNear)
{
    Join();
    Actor* copy = NewActor(1, 9, LOGIC_PLAYER, 10, 10);
    // The ticks below call this logic function by the same name; it does the pulling.
    Actor_SetLogic(copy, "DRECK_PEX", 0);
    // Three units above: put there at once, and the flags it takes from its owner.
    const float above[3] = {10, 3, 10};
    // ACTOR_ISEYE is in the report on purpose: it belongs to the player looking out of that actor
    // on the owner's machine, and a copy taking it over would claim the view here.
    Arrive(Report(1, 9, 0, above, kZero, ACTOR_VISIBLE | ACTOR_DEAD | ACTOR_ISEYE,
                  LOGIC_PLAYER | LOGIC_CLOAKED));
    EXPECT_EQ(copy->y, 3.0f);
    EXPECT_TRUE(copy->flags & ACTOR_DEAD);
    EXPECT_TRUE(copy->flags & ACTOR_FLAGS_DIRTY);
    EXPECT_FALSE(copy->flags & ACTOR_ISEYE);
    EXPECT_TRUE(copy->logicClass & LOGIC_CLOAKED);
    EXPECT_EQ(copy->deadReck->baseTime, uint32_t(now)); // time 0: the local clock
    // Five units away on the same floor: it stays, and the ticks pull it there.
    Actor_SetPosition(copy, 10, 0, 10, &sectors[0]);
    const float near[3] = {15, 0, 10};
    const float moving[3] = {3, 0, 0};
    // The copy's own flags are sent back to it, so that the position and speed are what this
    // report changes.
    Arrive(Report(1, 9, 0, near, moving, copy->flags, LOGIC_PLAYER));
    EXPECT_EQ(copy->x, 10.0f);
    // Ten ticks of 33 ms make 0.33 s, in which the owner has moved on from 15 to 15 + 3 * 0.33 =
    // 15.99. The copy must reach that moving point and not the reported 15.
    for (int i = 0; i < 10; ++i)
    {
        ts.AdvanceTime(33);
        CmmEng_CallFunc("DRECK_PEX", 2, copy, ACTOR_MSG_TICK);
    }
    EXPECT_NEAR(copy->x, 15.0f + 3.0f * 0.33f, 0.05f);
    EXPECT_NEAR(copy->z, 10.0f, 0.01f);
}

// The pull needs a speed, a distance over the frame time, so a frame of zero length would divide
// by zero.
TEST_F(DeadReckTest, ATickOfNoTimeMovesNothingAndMakesNoNaN)
{
    Join();
    Actor* copy = NewActor(1, 9, LOGIC_PLAYER, 10, 10);
    // Two units from the copy, so there is a real distance left to close when the zero frame
    // comes.
    const float p[3] = {12, 0, 10};
    Arrive(Report(1, 9, 0, p, kZero, copy->flags, LOGIC_PLAYER));
    Actor_SetFrameTime(0.0f);
    // Any yaw but the reported 0 will do; it shows that the tick still ran and set the angles
    // although it moved nothing.
    copy->yaw = 77;
    CmmEng_CallFunc("DRECK_PEX", 2, copy, ACTOR_MSG_TICK);
    EXPECT_EQ(copy->x, 10.0f);
    EXPECT_TRUE(std::isfinite(copy->velX));
    EXPECT_EQ(copy->yaw, 0u); // the reported angles still apply
}

// A report for an object this machine does not have is answered with a request for that object,
// while a report for an actor of a class that is not dead reckoned is dropped even when it is well
// formed.
TEST_F(DeadReckTest, AReportAboutAnUnknownObjectAsksItsOwnerAndOtherClassesAreLeftAlone)
{
    Join();
    const float p[3] = {12, 0, 10};
    Arrive(Report(1, 33, 0, p, kZero, 0, LOGIC_PLAYER));
    bool asked = false;
    for (const Sent& s : TakeSent())
        ForEachMessage(s.data,
                       [&](const uint8_t* m, uint32_t)
                       {
                           // The request names the missing actor in the source field at offset 8,
                           // under the object class and not the dead reckoning class the report
                           // came with.
                           if (NetMsg_GetType(m) == NETMSG_OBJECT_REQUEST &&
                               Bytes_GetU32(m + 8) == NetId_Make(NET_CLASS_OBJECT, 1, 33))
                               asked = true;
                       });
    EXPECT_TRUE(asked);
    Actor* item = NewActor(1, 10, LOGIC_ITEM, 10, 10);
    Arrive(Report(1, 10, 0, p, kZero, ACTOR_DEAD, LOGIC_ITEM));
    EXPECT_EQ(item->x, 10.0f);
    // No record may be made for the item either, since a record would let later ticks predict it.
    EXPECT_EQ(item->deadReck, nullptr);
}

// Every message has one fault and is otherwise able to move its actor to the far corner, so a
// changed position shows which check let it through.
TEST_F(DeadReckTest, HostileReportsAreDroppedWithNothingChanged)
{
    Join();
    // The copy belongs to client 1 and the actor below to client 3. The first case aims at the
    // latter, which no other client may move.
    Actor* copy = NewActor(1, 9, LOGIC_PLAYER, 10, 10);
    Actor* mine = NewActor(3, 2, LOGIC_PLAYER, 20, 20);
    const float far[3] = {30, 0, 30};
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case
    {
        const char* name;
        Bytes message;
    };
    // NaN and infinity need a test of their own beside the range limits: a NaN compares false with
    // any bound. The 2e6 and 2e4 values are finite, so they reach the limits themselves.
    const float badP[3] = {nan, 0, 0}, hugeP[3] = {2e6f, 0, 0}, badV[3] = {0, inf, 0};
    const float fastV[3] = {0, 0, 2e4f};
    // One byte less than a whole report must be refused by length before a field is read.
    Bytes shortOne = Report(1, 9, 0, far, kZero, 0, LOGIC_PLAYER);
    shortOne.pop_back();
    const Case cases[] = {
        {"another client's actor", Report(3, 2, 0, far, kZero, 0, LOGIC_PLAYER, 0, 1)},
        {"sector past the level", Report(1, 9, 3, far, kZero, 0, LOGIC_PLAYER)},
        {"NaN position", Report(1, 9, 0, badP, kZero, 0, LOGIC_PLAYER)},
        {"outside the world", Report(1, 9, 0, hugeP, kZero, 0, LOGIC_PLAYER)},
        {"infinite speed", Report(1, 9, 0, far, badV, 0, LOGIC_PLAYER)},
        {"too fast", Report(1, 9, 0, far, fastV, 0, LOGIC_PLAYER)},
        {"short", shortOne},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so that the error found below was written for this message and
        // not for an earlier one.
        ts.ClearLog();
        NetMsg_ResetLogRepeats();
        Arrive(c.message);
        EXPECT_EQ(copy->x, 10.0f);
        // Still null: the checks come before the record is made, so a refused report leaves no
        // empty record behind.
        EXPECT_EQ(copy->deadReck, nullptr);
        EXPECT_EQ(mine->x, 20.0f);
        EXPECT_EQ(mine->deadReck, nullptr);
        EXPECT_NE(ts.Log(LogChannel::Error).find("DeadReck_ProcessRequests"), std::string::npos);
    }
}

// Messages that come between two levels must leave the queue without being applied, or changes
// meant for the old level would reach the next one by index.
TEST_F(DeadReckTest, TheQueueIsDrainedWhileNoLevelIsLoaded)
{
    Join();
    GameFlags &= ~GAME_WORLD_LOADED;
    const std::vector<uint8_t> before = Snapshot();
    Bytes light = Record(9, 2, {40});
    Queue(Packet('G', Changes(1, light)), Addr(1));
    Router_ProcessMessages();
    // Makes sure the message did get through the router to this queue; otherwise the empty queue
    // below would prove nothing.
    ASSERT_EQ(Router_GetClassCount(NET_CLASS_DEADRECK), 1u);
    EXPECT_EQ(DeadReck_ProcessRequests(), 1);
    EXPECT_EQ(Router_GetClassCount(NET_CLASS_DEADRECK), 0u);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(DeadReckTest, UnknownTypesAreLoggedAndLagMessagesIgnored)
{
    Join();
    Arrive(Msg(DEADRECK_DEST_ALL, DEADRECK_HOST_ID, DEADRECK_HOST_ID, NETMSG_QUERY_LAG_TIME));
    // A lag query is known to the module and passes without a word, where the next message, of a
    // type it does not handle, must be logged by name.
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    Arrive(Msg(DEADRECK_DEST_ALL, DEADRECK_HOST_ID, DEADRECK_HOST_ID, NETMSG_POST_COMMENT));
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("DeadReck_ProcessRequests: Unhandled message PostComment\n"),
        std::string::npos);
}

TEST_F(DeadReckTest, TheBlockIsEmptyAndOnlyItsOwnIsRestored)
{
    std::vector<uint8_t> bytes;
    // The save callback is a plain function pointer, so its lambda can capture nothing and reaches
    // the local vector through this static pointer. It is set anew on each run because the vector
    // lives on the stack.
    static std::vector<uint8_t>* out;
    out = &bytes;
    ASSERT_EQ(DeadReck_SysSave(
                  [](const void* data, uint32_t n)
                  {
                      out->insert(out->end(), static_cast<const uint8_t*>(data),
                                  static_cast<const uint8_t*>(data) + n);
                      return 0;
                  }),
              0);
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DrkB");
    static size_t at;
    at = 0;
    auto read = [](void* data, uint32_t n)
    {
        // Refuses a read beyond the saved block, so a restore that asks for more than was saved
        // fails and does not run past the vector.
        if (at + n > out->size()) return 1;
        memcpy(data, out->data() + at, n);
        at += n;
        return 0;
    };
    EXPECT_EQ(DeadReck_SysRestore(read), 0);
    // Changes the byte right after the four-letter tag. The tag still fits, so the refusal shows
    // that restoring checks more than the tag.
    bytes[4] = 2;
    // The first restore has used up the block; reading has to begin again at its start.
    at = 0;
    EXPECT_EQ(DeadReck_SysRestore(read), 1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Saving: DeadReck System \n(Success)\n"),
              std::string::npos);
}

// ---- architecture on the host ----

TEST_F(DeadReckTest, OnlyTheHostRecordsAndAloneItOnlyMarks)
{
    // With game type 4 a change leaves no mark at all. With type 5 it leaves the mark on the
    // sector, which a later full send needs, but nothing is queued until there is someone to send
    // to.
    GameType = 4;
    DBChanges_RecordFloorHeight(&sectors[0]);
    EXPECT_EQ(sectors[0].flags2 & SECTOR_HEIGHTS_CHANGED, 0u);
    GameType = 5;
    DBChanges_RecordFloorHeight(&sectors[0]); // no other client yet
    EXPECT_NE(sectors[0].flags2 & SECTOR_HEIGHTS_CHANGED, 0u);
    EXPECT_EQ(DBChanges_Count(), 0u);
    Host({3});
    DBChanges_RecordCeilingSlope(&sectors[1]); // it has only a floor slope
    EXPECT_EQ(DBChanges_Count(), 0u);
    DBChanges_RecordFloorSlope(&sectors[1]);
    ASSERT_EQ(DBChanges_Count(), 1u);
    EXPECT_EQ(DBChanges_Get(0)->kind, uint32_t(DBCHANGE_FLOOR_SLOPE));
    EXPECT_EQ(DBChanges_Get(0)->values[0], 1000u);
}

// A record for the same kind and item replaces the one in the queue, so twenty steps of 0.5 leave
// one record holding the final height of 10.
TEST_F(DeadReckTest, ALiftMovedTwentyTimesInOneBatchSendsItsLastHeight)
{
    Host({3});
    // Lets the time between two batches pass first, so that the batch below is due at once.
    ts.AdvanceTime(200);
    for (int i = 1; i <= 20; ++i)
    {
        Sector_MoveHeights(&sectors[0], 0.5f, 0.0f);
        ts.AdvanceTime(4);
    }
    ASSERT_EQ(DBChanges_Count(), 1u);
    DeadReck_ProcessRequests();
    EXPECT_EQ(DBChanges_Count(), 0u);
    std::vector<Bytes> bodies;
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(ChangeMessages(sent, &bodies), std::vector<uint32_t>{1});
    EXPECT_NE(sent[0].flags & NET_SEND_RELIABLE, 0u);
    EXPECT_EQ(Bytes_GetU32(bodies[0].data() + 4), DEADRECK_HOST_ID);
    // 16 bytes of header and 2 of record count make 18; the record is one byte of kind, two of
    // sector index and a four-byte height. The height therefore starts at 18 + 3 = 21.
    ASSERT_EQ(bodies[0].size(), 18u + 7u);
    EXPECT_EQ(bodies[0][18], DBCHANGE_FLOOR_HEIGHT);
    EXPECT_EQ(Bytes_GetF32(bodies[0].data() + 21), 10.0f);
    // Both moving: one record of both heights; neither: nothing.
    Sector_MoveHeights(&sectors[0], 1.0f, 1.0f);
    Sector_MoveHeights(&sectors[1], 0.0f, 0.0f);
    ASSERT_EQ(DBChanges_Count(), 1u);
    EXPECT_EQ(DBChanges_Get(0)->kind, uint32_t(DBCHANGE_HEIGHTS));
    // The next batch waits 100 ms.
    DeadReck_ProcessRequests();
    // The batch before went out at this same clock time, so the record has to stay queued and must
    // not be lost.
    EXPECT_EQ(DBChanges_Count(), 1u);
    ts.AdvanceTime(101);
    DeadReck_ProcessRequests();
    EXPECT_EQ(DBChanges_Count(), 0u);
}

// A wall record takes 21 bytes: kind, sector, wall and four floats. 23 of them with the 18 bytes
// in front make 501, so 60 records need three messages, with 14 left for the last.
TEST_F(DeadReckTest, SixtyWallMovesGoOutInMessagesOf23And23And14)
{
    Host({3});
    // Sixty distinct walls: the replace rule keeps one record per wall, so the test fills the
    // queue directly.
    for (uint16_t i = 0; i < 60; ++i)
    {
        const DbChange c{DBCHANGE_WALL_VERTICES, 0, i, {0, 0, 0, 0}};
        DBChanges_Queue(&c);
    }
    ASSERT_EQ(DBChanges_Count(), 60u);
    DeadReck_PostArchitecture(3); // what was queued goes to everyone first
    EXPECT_EQ(ChangeMessages(TakeSent()), (std::vector<uint32_t>{23, 23, 14}));
    // Appending after emptying reuses the items.
    const DbChange light{DBCHANGE_SECTOR_LIGHT, 2, 0, {200, 0, 0, 0}};
    DBChanges_Queue(&light);
    EXPECT_EQ(DBChanges_Count(), 1u);
    uint8_t out[8];
    uint16_t position = 0;
    // Three bytes are one too few for a light record of kind, sector and level. Nothing may be
    // written and the position must stay, since the next call has to pack this same record.
    EXPECT_EQ(deadReck_PackChanges(out, 3, &position), 0u); // does not fit
    EXPECT_EQ(deadReck_PackChanges(out, 4, &position), 4u);
    EXPECT_EQ(out[3], 200);
}

TEST_F(DeadReckTest, ALateJoinerGetsEveryChangedItemAndTheRefreshGoesInSlicesOf25)
{
    Host({3, 4});
    // Light is not part of the full send; a slope bit without a slope gives nothing.
    DBChanges_RecordSectorLight(&sectors[2]);
    // Sets the mark by hand on a sector without slopes. The full send has to look at the slope
    // itself and not just at the mark.
    sectors[0].flags2 |= SECTOR_SLOPES_CHANGED;
    Sector_MoveHeights(&sectors[1], 2.0f, 0.0f);
    DBChanges_RecordFloorSlope(&sectors[1]);
    rooms[0].walls[1].pV2->x += 1;
    DBChanges_RecordWallVertices(&rooms[0].walls[1]);
    Wall_Shatter(&rooms[0].walls[2], 0);
    DeadReck_PostArchitecture(4);
    std::vector<Bytes> bodies;
    // The four queued records are the light, the floor height, the floor slope and the vertices.
    // The shattered wall is marked for the full send but adds none. Reliable broadcasts go out
    // once per client, so the queue appears twice, for clients 3 and 4.
    const std::vector<Sent> sent = TakeSent();
    // The queue to everyone (four records), then the full send to client 4 alone.
    ASSERT_EQ(ChangeMessages(sent, &bodies), (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_EQ(Bytes_GetU32(bodies[2].data()), NetId_Make(NET_CLASS_DEADRECK, 4, 0));
    EXPECT_EQ(sent[2].address.bytes[7], 4);
    std::vector<uint8_t> kinds;
    // Records have no length field, so the walk steps by the size that belongs to the kind,
    // starting behind the header and count.
    for (size_t at = 18; at < bodies[2].size(); at += DeadReck_RecordSize(bodies[2][at]))
        kinds.push_back(bodies[2][at]);
    // Walls come before sectors. The sector whose floor alone moved is sent as a pair of heights,
    // and neither the light nor the slope mark of sector 0 shows up.
    EXPECT_EQ(kinds, (std::vector<uint8_t>{DBCHANGE_WALL_VERTICES, DBCHANGE_WALL_FLAGS,
                                           DBCHANGE_FLOOR_SLOPE, DBCHANGE_HEIGHTS}));
}

TEST_F(DeadReckTest, TheRefreshWalksSixtyItemsInThreeSlices)
{
    Host({3});
    // A level of 30 sectors of two walls each, every wall's flags changed: 60 items.
    static Sector many[30];
    // The level link below is a plain function pointer and cannot capture, so the arrays it hands
    // out have to be static.
    static Wall walls[30][2];
    static SectorVertex corners[30][2];
    for (int i = 0; i < 30; ++i)
    {
        Sector_Init(&many[i]);
        many[i].index = i;
        many[i].paWalls = walls[i];
        many[i].numWalls = 2;
        for (int w = 0; w < 2; ++w)
        {
            Wall_Init(&walls[i][w]);
            walls[i][w].index = w;
            walls[i][w].pSector = &many[i];
            walls[i][w].pV1 = &corners[i][w];
            walls[i][w].pV2 = &corners[i][1 - w];
            // The mark is set directly, so nothing is queued and what goes out comes from the
            // refresh alone.
            walls[i][w].flags2 = WALL_FLAG2_FLAGS_CHANGED;
        }
    }
    static DbLevelLink level{};
    level.sectors = [](int32_t* count) -> Sector*
    {
        *count = 30;
        return many;
    };
    DB_SetLevelLink(&level);
    auto slice = [&]()
    {
        DeadReck_RefreshArchitecture();
        std::vector<Bytes> bodies;
        ChangeMessages(TakeSent(), &bodies);
        std::vector<uint32_t> items;
        // Turns each record back into a running number, sector * 2 + wall: item 25 is wall 1 of
        // sector 12, and item 59 wall 1 of sector 29.
        for (const Bytes& b : bodies)
            for (size_t at = 18; at < b.size(); at += DeadReck_RecordSize(b[at]))
                items.push_back(Bytes_GetU16(b.data() + at + 1) * 2u +
                                Bytes_GetU16(b.data() + at + 3));
        return items;
    };
    std::vector<uint32_t> first = slice();
    ASSERT_EQ(first.size(), 25u);
    EXPECT_EQ(first.front(), 0u);
    EXPECT_EQ(DeadReck_RefreshPosition(), 25u);
    std::vector<uint32_t> second = slice();
    ASSERT_EQ(second.size(), 25u);
    EXPECT_EQ(second.front(), 25u);
    std::vector<uint32_t> third = slice();
    // The last slice stops at the end of the level with 60 - 50 = 10 items and does not fill up
    // from the start. The position goes back to 0, so the following slice begins a new round.
    ASSERT_EQ(third.size(), 10u);
    EXPECT_EQ(third.back(), 59u);
    EXPECT_EQ(DeadReck_RefreshPosition(), 0u);
    EXPECT_EQ(slice().front(), 0u);
}

// ---- architecture on a joiner ----

TEST_F(DeadReckTest, EachKindIsAppliedByIndex)
{
    Join();
    Bytes records;
    Bytes heights = Record(5, 0);
    PutF(heights, 4.0f);
    PutF(heights, 24.0f);
    // Wall 1 of sector 0 is given the ends (0, 40) and (30, 40), so its length has to be worked
    // out again as 30, and the next wall moves too because it shares the second end.
    Bytes vertices = Record(6, 0);
    PutU16(vertices, 1);
    for (float f : {0.0f, 40.0f, 30.0f, 40.0f}) PutF(vertices, f);
    // Sent by itself before the slopes: sector 1 still has just its floor slope, so of 0x80000005
    // the low bits are taken and the receiver's own top bits kept, giving 0x40000005.
    Bytes flags = Record(7, 1);
    PutU32(flags, 0x80000005u);
    // The top two bits (the slope bits) stay the receiver's: only a floor slope here.
    Arrive(Changes(1, flags));
    EXPECT_EQ(sectors[1].flags, 0x40000005u);
    Bytes light = Record(9, 2, {200});
    Bytes both = Record(2, 1);
    PutU16(both, 500);
    PutU16(both, 900);
    // Sector 2 has no walls. This record is skipped by itself, while the four others in the same
    // message still take effect.
    Bytes ceilingOnly = Record(0, 2, {0x10, 0});
    for (const Bytes* r : {&heights, &vertices, &light, &both, &ceilingOnly})
        records.insert(records.end(), r->begin(), r->end());
    Arrive(Changes(5, records));
    EXPECT_EQ(sectors[0].floorY, 4.0f);
    EXPECT_EQ(sectors[0].ceilingY, 24.0f);
    EXPECT_EQ(rooms[0].corners[2].x, 30.0f);
    EXPECT_EQ(rooms[0].walls[1].length, 30.0f);
    EXPECT_EQ(rooms[0].walls[2].pV1->x, 30.0f); // the vertex is shared
    // The light byte is read as signed: 200 - 256 = -56.
    EXPECT_EQ(sectors[2].ambient, -56);
    // Both slopes: the ceiling slope that was missing is made, hinged on the first wall.
    ASSERT_NE(sectors[1].pCeilingSlope, nullptr);
    EXPECT_EQ(sectors[1].pCeilingSlope->angle, 900u);
    EXPECT_EQ(sectors[1].pCeilingSlope->hingeWall, &rooms[1].walls[0]);
    EXPECT_EQ(sectors[1].pFloorSlope->angle, 500u);
    EXPECT_TRUE(sectors[1].flags & SECTOR_SLOPED_CEILING);
    // A slope for a sector without walls has no hinge: the record is skipped.
    EXPECT_EQ(sectors[2].pCeilingSlope, nullptr);
}

// A flags record that takes the breakable bit from a breakable wall means it was shattered. The
// other bits apply at once, but the shattering waits in a list for the flush.
TEST_F(DeadReckTest, ABreakableWallShattersAtTheNextFlushAndCoincidingVerticesMakeNoNaN)
{
    Join();
    Wall& glass = rooms[0].walls[2];
    Wall& plain = rooms[0].walls[3];
    Bytes records = Record(8, 0);
    PutU16(records, 2);
    PutU32(records, WALL_FLAG_CLOSED | 0x1);
    // The opposite direction: a record may not make a plain wall breakable, so that bit is left
    // out.
    Bytes sets = Record(8, 0);
    PutU16(sets, 3);
    PutU32(sets, WALL_FLAG_BREAKABLE | 0x2);
    records.insert(records.end(), sets.begin(), sets.end());
    // The first nine bytes are the whole record for the glass wall: three for kind and sector, two
    // for the wall, four for the flags. Sent twice in one message it must still wait in the list
    // once.
    const Bytes again(records.begin(), records.begin() + 9); // the same wall again
    records.insert(records.end(), again.begin(), again.end());
    Arrive(Changes(3, records));
    EXPECT_TRUE(glass.flags & WALL_FLAG_BREAKABLE); // until the flush
    EXPECT_TRUE(glass.flags & 0x1);
    EXPECT_FALSE(plain.flags & WALL_FLAG_BREAKABLE);
    EXPECT_EQ(DeadReck_PendingWalls(), 1u);
    DeadReck_FlushWallUpdates();
    EXPECT_FALSE(glass.flags & WALL_FLAG_BREAKABLE);
    // The record had the closed bit set, yet shattering opens the wall, so the flush has the last
    // word.
    EXPECT_FALSE(glass.flags & WALL_FLAG_CLOSED);
    EXPECT_EQ(DeadReck_PendingWalls(), 0u);

    Bytes point = Record(6, 0);
    PutU16(point, 0);
    for (float f : {5.0f, 5.0f, 5.0f, 5.0f}) PutF(point, f);
    // Two ends on one point give no direction, and dividing by the length of 0 would make NaN. The
    // old direction is kept and compared with these values.
    const float dirX = rooms[0].walls[0].dirX, dirZ = rooms[0].walls[0].dirZ;
    Arrive(Changes(1, point));
    EXPECT_EQ(rooms[0].walls[0].length, 0.0f);
    EXPECT_EQ(rooms[0].walls[0].dirX, dirX);
    EXPECT_EQ(rooms[0].walls[0].dirZ, dirZ);
}

TEST_F(DeadReckTest, HostileArchitectureMessagesChangeNothing)
{
    Join();
    Bytes light = Record(9, 2, {40});
    Bytes good = Record(4, 0);
    PutF(good, 3.0f);
    // Puts a good record in front of the bad one. As the floor must not move to 3, the whole
    // message has to be checked before its first record is applied.
    auto with = [&](const Bytes& bad)
    {
        Bytes r = good;
        r.insert(r.end(), bad.begin(), bad.end());
        return r;
    };
    Bytes nanHeight = Record(3, 0);
    PutF(nanHeight, std::nanf(""));
    Bytes infVertex = Record(6, 0);
    PutU16(infVertex, 0);
    for (float f : {0.0f, INFINITY, 1.0f, 1.0f}) PutF(infVertex, f);
    // Sector 0 has walls 0 to 3, so 4 is the first index past the end.
    Bytes farWall = Record(8, 0);
    PutU16(farWall, 4);
    PutU32(farWall, 0);
    Bytes wallOfNoWalls = Record(6, 2);
    PutU16(wallOfNoWalls, 0);
    for (int i = 0; i < 4; ++i) PutF(wallOfNoWalls, 1.0f);
    // A pair of heights with its second float missing, so the record reaches past the end of the
    // message.
    Bytes cut = Record(5, 0);
    PutF(cut, 1.0f);
    struct Case
    {
        const char* name;
        Bytes message;
        uint8_t from; // 0: put straight into the queue, past the router's checks
    };
    const Case cases[] = {
        {"from a peer", Changes(1, light, 4), 0},
        {"kind 10", Changes(2, with(Record(10, 0, {0, 0, 0, 0}))), 1},
        {"sector past the level", Changes(2, with(Record(9, 3, {1}))), 1},
        {"wall past the sector", Changes(2, with(farWall)), 1},
        {"wall of a sector without walls", Changes(2, with(wallOfNoWalls)), 1},
        {"NaN height", Changes(2, with(nanHeight)), 1},
        {"infinite vertex", Changes(2, with(infVertex)), 1},
        {"record past the body", Changes(2, with(cut)), 1},
        {"more records than the body", Changes(3, with(light)), 1},
        {"no count",
         Msg(DEADRECK_DEST_ALL, DEADRECK_HOST_ID, DEADRECK_HOST_ID,
             NETMSG_POST_ARCHITECTURE_CHANGES, {1}),
         1},
    };
    const std::vector<uint8_t> before = Snapshot();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ts.ClearLog();
        NetMsg_ResetLogRepeats();
        if (c.from)
            Arrive(c.message, c.from);
        else
        {
            // The router would stop a change message from a mere client, so this one is put behind
            // it to test the module's own check of the sender.
            Router_AddMessageToQueues(c.message.data(), uint16_t(c.message.size()));
            DeadReck_ProcessRequests();
        }
        EXPECT_EQ(Snapshot(), before);
        EXPECT_NE(ts.Log(LogChannel::Error).find("DeadReck_ProcessRequests"), std::string::npos);
    }
    // Refused wall records may not stay in the list either, or the next flush would shatter walls
    // on their word.
    EXPECT_EQ(DeadReck_PendingWalls(), 0u);
}

// The host is the source of the architecture, so even a well-formed change from client 3 must
// leave its level as it was.
TEST_F(DeadReckTest, TheHostDoesNotApplyChangesSentToIt)
{
    Host({3});
    const std::vector<uint8_t> before = Snapshot();
    Bytes light = Record(9, 2, {40});
    Arrive(Changes(1, light, 3), 3);
    EXPECT_EQ(Snapshot(), before);
}
