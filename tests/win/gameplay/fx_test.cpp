// Effects: the bullet-hole ring, dust, fragments, bubbles, what a peer's FXSpawn may make, the
// marks and puffs of bullets against walls, floors and sky, and the mine car's own rail sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shot_fixture.h"

namespace
{
using shottest::ShotTest;
using shottest::wire;

// Drives the effect spawners and the bullet code in a small world, then judges them by the actors
// left behind and by the spawn messages recorded in wire.spawns. Three rooms stand in a row:
// Room(0) is closed and 20 high, Room(1) is flagged as sky, and Room(2) has its ceiling at 1.
// Holes() asks the ring slot by slot, while Puffs() walks the actor list. Effects can outlive the
// step that made them, so several checks take a count before and compare the difference.
class FXTest : public ShotTest
{
  protected:
    void SetUp() override
    {
        ShotTest::SetUp();
        b.AddBox(0, 0, 40, 40, 0, 20);
        b.AddBox(40, 0, 80, 40, 0, 20); // open to the sky
        b.AddBox(80, 0, 120, 40, 0, 1); // a low ceiling
        b.Finish();
        Load(b);
        // Set on the loaded sector, so it has to come after Load; the bullet test relies on it to
        // tell sky from a ceiling at the same height.
        Room(1)->flags |= SECTOR_SKY;
    }
    static int Holes()
    {
        int n = 0;
        for (int i = 0; i < FX_BULLET_HOLES; ++i) n += FX_GetBulletHole(i) ? 1 : 0;
        return n;
    }
    // Effect sprites other than bullet holes (puffs and splashes).
    static int Puffs()
    {
        int n = 0;
        // Holes carry ACTOR_MAPNOSHOW and are left out by it. Whatever other effect actor is alive
        // is counted, so a test that made some earlier needs the difference.
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            n += (a->logicClass & LOGIC_FX) && !(a->flags & ACTOR_MAPNOSHOW) ? 1 : 0;
        return n;
    }
    void Several() { NetClientCount = 2; }
};

TEST_F(FXTest, TheThirtyThirdBulletHoleTakesThePlaceOfTheFirst)
{
    const float at[3] = {10, 5, 39.9f};
    FX_SpawnBulletHole(Room(0), at);
    Actor* first = FX_GetBulletHole(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->y, 5.0f - 0.0625f);
    EXPECT_TRUE(first->flags & ACTOR_NO_COLLIDE);
    EXPECT_TRUE(first->flags & ACTOR_MAPNOSHOW);
    for (int i = 1; i < FX_BULLET_HOLES; ++i) FX_SpawnBulletHole(Room(0), at);
    EXPECT_EQ(Holes(), 32);
    EXPECT_EQ(CountClass(LOGIC_FX), 32);
    // Slots 0 to 31 are full, so this one wraps round to slot 0 and the total stays at 32.
    FX_SpawnBulletHole(Room(0), at);
    EXPECT_EQ(CountClass(LOGIC_FX), 32) << "the oldest hole went";
    // The old actor is gone by now, so its pointer is only compared and must not be read.
    EXPECT_NE(FX_GetBulletHole(0), first);
    // A hole deleted by anyone leaves its slot empty.
    Actor_Delete(FX_GetBulletHole(5));
    EXPECT_EQ(FX_GetBulletHole(5), nullptr);
}

TEST_F(FXTest, DustTellsThePeersItsKindAndFragmentsComeInEvenNumbers)
{
    Several();
    const float at[3] = {10, 5, 10};
    FX_SpawnDustNet(Room(0), at, 2);
    // A negative count asks for the silent kind; its size is what is sent and made, so -3 gives 3
    // puffs and the total below is 2 + 3 = 5.
    FX_SpawnDustNet(Room(0), at, -3);
    ASSERT_EQ(wire.spawns.size(), 2u);
    EXPECT_EQ(wire.spawns[0].kind, FX_KIND_DUST);
    EXPECT_EQ(wire.spawns[0].count, 2);
    EXPECT_EQ(wire.spawns[1].kind, FX_KIND_DUST_SILENT);
    EXPECT_EQ(wire.spawns[1].count, 3);
    EXPECT_EQ(Puffs(), 5);
    for (uint32_t seed = 1; seed < 9; ++seed)
    {
        Math_SetRandState(seed * 7919u);
        wire.spawns.clear();
        const int before = CountLogic("FX_ExplosionFragment");
        FX_SpawnExplosionFragments(Room(0), at);
        const int n = CountLogic("FX_ExplosionFragment") - before;
        EXPECT_TRUE(n == 2 || n == 4 || n == 6 || n == 8) << n;
        ASSERT_EQ(wire.spawns.size(), 1u);
        EXPECT_EQ(wire.spawns[0].kind, FX_KIND_FRAGMENTS);
        EXPECT_EQ(wire.spawns[0].count, n);
    }
}

TEST_F(FXTest, ABubbleUnderALowCeilingGoesOnTheTickItWouldPassIt)
{
    const float at[3] = {100, 0.8f, 10};
    FX_SpawnBubble(Room(2), at);
    ASSERT_EQ(CountLogic("fx_BubbleLogic"), 1);
    // Matches the 50 ms the clock is moved by. At 10 units a second that is 0.5 up, so 0.8 becomes
    // at least 1.3, over the ceiling at 1; in Room(0) the second bubble starts at 1.0, far below
    // 20.
    Actor_SetFrameTime(0.05f);
    ts.AdvanceTime(50);
    Actor_UpdateAll(); // rises at least 10 units a second: past the ceiling 0.2 above
    EXPECT_EQ(CountLogic("fx_BubbleLogic"), 0);
    const float low[3] = {10, 1.0f, 10};
    FX_SpawnBubble(Room(0), low);
    ts.AdvanceTime(50);
    Actor_UpdateAll();
    EXPECT_EQ(CountLogic("fx_BubbleLogic"), 1) << "under a high ceiling it rises on";
}

TEST_F(FXTest, AnFXSpawnFromAPeerIsBoundedAndAnUnknownKindIsRefused)
{
    const float at[3] = {10, 5, 10};
    struct Case
    {
        uint16_t kind, count;
        const char* logic;
        int made;
    } cases[] = {
        {FX_KIND_BLOOD, 500, "fx_BloodLogic", 16},
        {FX_KIND_BUBBLES, 3, "fx_BubbleLogic", 3},
        {FX_KIND_SPARKS, 65535, "FX_Spark", 16},
        {FX_KIND_FRAGMENTS, 17, "FX_ExplosionFragment", 16},
    };
    // Counts over 16 are cut to 16 and smaller ones pass unchanged. Each case has a logic function
    // of its own, so the actors of earlier cases don't disturb its total.
    for (const Case& c : cases)
    {
        FX_SpawnFromPeer(c.kind, Room(0), at, c.count);
        EXPECT_EQ(CountLogic(c.logic), c.made) << c.kind;
    }
    const int before = Puffs();
    FX_SpawnFromPeer(FX_KIND_DUST_SILENT, Room(0), at, 40);
    EXPECT_EQ(Puffs() - before, 16);
    ts.ClearLog();
    const int all = CountClass(LOGIC_FX);
    FX_SpawnFromPeer(6, Room(0), at, 1);
    const float nan[3] = {NAN, 0, 0};
    FX_SpawnFromPeer(FX_KIND_BLOOD, Room(0), nan, 1);
    EXPECT_EQ(CountClass(LOGIC_FX), all);
    EXPECT_NE(ts.Log(LogChannel::Error).find("FXSpawn from a peer refused"), std::string::npos);
    EXPECT_TRUE(wire.spawns.empty()) << "what a peer sent is not sent on";
}

TEST_F(FXTest, BulletsMarkWallsAndCeilingsPuffAtMostFiveTimesAFrameAndLeaveNothingInTheSky)
{
    // Into the north wall: a hole and a puff each, the first five of the frame drawn.
    for (int i = 0; i < 7; ++i)
    {
        ShotInfo s = Shot(SHOT_BULLET, 1.0f, Room(0), 5.0f + i * 4.0f, 5.0f, 10.0f, 0);
        s.effects = 1;
        EXPECT_EQ(Shot_Fire(&s, nullptr, i == 0), 1);
    }
    EXPECT_EQ(Holes(), 7);
    // The limit of five holds back the puffs only; shots six and seven still left their holes.
    EXPECT_EQ(Puffs(), 5);
    Actor* hole = FX_GetBulletHole(0);
    ASSERT_NE(hole, nullptr);
    EXPECT_NEAR(hole->z, 40.0f - 0.07f, 0.01f) << "just out of the wall's face";
    Shot_Update(); // a new frame
    // Upward past the ceiling: a mark on the ceiling indoors, nothing at all under the sky.
    ShotInfo up = Shot(SHOT_BULLET, 1.0f, Room(0), 20, 5, 30, 0);
    // Steep enough to meet the ceiling, 15 above the start, before the north wall 10 ahead.
    up.pitch = 3000;
    up.effects = 1;
    EXPECT_EQ(Shot_Fire(&up, nullptr, 1), 1);
    EXPECT_EQ(Holes(), 8);
    EXPECT_NEAR(FX_GetBulletHole(7)->y, 20.0f - 0.0625f, 0.01f);
    ShotInfo sky = Shot(SHOT_BULLET, 1.0f, Room(1), 60, 5, 30, 0);
    sky.pitch = 3000;
    sky.effects = 1;
    const int puffs = Puffs();
    // Returns 1 as for a wall, so the result doesn't tell whether a mark was left.
    EXPECT_EQ(Shot_Fire(&sky, nullptr, 1), 1);
    EXPECT_EQ(Holes(), 8);
    EXPECT_EQ(Puffs(), puffs);
}

TEST_F(FXTest, EachMineCarKeepsItsOwnRailSounds)
{
    StartLogic(); // costumes from items
    Write("minecar.itm", "ITEM 1.0\nNAME MINECAR\nFUNC FX_MineCar\nANIM crate.3do\nDATA 0\n");
    Actor* a = Misc_CreateActorByName("minecar", Room(0), 10, 0, 10, MISC_KIND_3D, 0);
    Actor* b2 = Misc_CreateActorByName("minecar", Room(0), 20, 0, 10, MISC_KIND_3D, 0);
    ASSERT_NE(a, nullptr) << ts.AllLog();
    ASSERT_NE(b2, nullptr);
    EXPECT_STREQ(a->logicFunc, "FX_MineCar");
    RailSoundSet* sa = FX_RailSoundsOf(a);
    RailSoundSet* sb = FX_RailSoundsOf(b2);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_NE(sa, sb);
    const float at[3] = {10, 0, 10};
    FX_UpdateRailSound(sa, 6.0f, 40.0f, at);
    EXPECT_FLOAT_EQ(sa->distance, 6.0f);
    EXPECT_FLOAT_EQ(sb->distance, 0.0f);
    FX_UpdateRailSound(sa, 6.0f, 40.0f, at); // past 10: the thunk, counting again from 0
    // 6 + 6 = 12 is past 10, and the 2 left over are dropped rather than carried on.
    EXPECT_FLOAT_EQ(sa->distance, 0.0f);
    // Removing one car must not replace the set of the other.
    Actor_Delete(a);
    EXPECT_EQ(FX_RailSoundsOf(b2), sb);
}
} // namespace
