// Shots and projectiles, explosions and the frame's shot posting, in a world of rooms over the
// demo archive's items (ptnt: radius 20, damage 5; pknife: a knife that bounces).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shot_fixture.h"
#include "util/src/shellstate.h"

namespace
{
using shottest::g_at;
using shottest::g_bytes;
using shottest::ReadBytes;
using shottest::SaveBytes;
using shottest::ShotTest;
using shottest::wire;

// The suite for tests that need just one open box. Tests that need corners, water or no geometry
// derive from ShotTest directly and build their own rooms, because Load has already run here when
// the test body starts.
class ShotRoomTest : public ShotTest
{
  protected:
    void SetUp() override
    {
        ShotTest::SetUp();
        b.AddBox(0, 0, 60, 60, 0, 40);
        b.Finish();
        Load(b);
    }
    // A lit stick of the archive's dynamite lying still at (x, z), its fuse burning.
    Actor* Dynamite(float x, float z, Actor* shooter)
    {
        // The shot's own damage is 0, so the 5.0 that the blast tests measure can only come from
        // the ptnt definition.
        ShotInfo s = Shot(SHOT_EXPLODING, 0.0f, Room(0), x, 0.0f, z, 0);
        s.projectile = Shot_GetProjectile("ptnt");
        s.shooter = shooter;
        Actor* a = nullptr;
        // For a SHOT_EXPLODING shot the return of 0 is no failure. Whether a stick was made shows
        // in the actor handed back through the second argument.
        EXPECT_EQ(Shot_Fire(&s, &a, 1), 0);
        EXPECT_NE(a, nullptr);
        // Clearing held by hand replaces Shot_ThrowHeld, which would also give the stick a speed
        // and move it off (x, z). The check for null is needed because EXPECT_NE records a failure
        // but lets the helper run on.
        if (a) Shot_FindRecord(a)->held = 0;
        return a;
    }
    // Finds the first posted message for an actor by its nid, or null when none was sent, which is
    // how the tests prove that somebody was spared. The result points into wire.shots, so use it
    // before another Shot_Update adds to that list.
    const shottest::PostedShot* To(const Actor* a)
    {
        for (const auto& p : wire.shots)
            if (p.target == a->nid) return &p;
        return nullptr;
    }
};

TEST_F(ShotRoomTest, ThreePelletsOnOneEnemyMakeOneShotMessageWithSumsAndAverages)
{
    Actor* enemy = Body(Room(0), 30, 40, LOGIC_BADGUY);
    for (int i = 0; i < 3; ++i)
    {
        // The pellets start at x 29.5, 30.0 and 30.5 and all meet the body standing at x 30, so
        // three separate hits reach one target.
        ShotInfo s = Shot(SHOT_BULLET, 1.5f, Room(0), 29.5f + 0.5f * i, 3.0f, 5.0f, 0);
        EXPECT_EQ(Shot_Fire(&s, nullptr, i == 0), 1);
    }
    // Nothing has been sent yet. Shot_Fire only gathers its hits in a record; Shot_Update turns
    // the record into a message and empties the list.
    EXPECT_EQ(Shot_PostCount(), 1);
    const ShotPost* p = Shot_PostAt(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->hits, 3);
    EXPECT_EQ(p->blood, 3);
    Shot_Update();
    EXPECT_EQ(Shot_PostCount(), 0);
    ASSERT_EQ(wire.shots.size(), 1u);
    const ShotInfo& sent = wire.shots[0].shot;
    EXPECT_EQ(wire.shots[0].target, enemy->nid);
    // The damage is summed and not averaged: three pellets of 1.5 make 4.5.
    EXPECT_FLOAT_EQ(sent.damage, 4.5f);
    // The hit heights are averaged, the impulse is the summed push's length (three of 2.0).
    EXPECT_NEAR(sent.query.hitY, 3.0f, 0.01f);
    EXPECT_NEAR(sent.rate, 6.0f, 0.01f);
    // The statistic counts messages and not pellets: 1 for the three merged hits here, 3 for the
    // three records of the next test. It is a global, so it is set back by hand.
    EXPECT_EQ(LevelStats[1], 1);
    LevelStats[1] = 0;
    // The blood of the three hits as one spawn of three drops.
    EXPECT_EQ(CountLogic("fx_BloodLogic"), 3);
}

TEST_F(ShotRoomTest, HitsMergeBySourceTargetAndKindAndAHitWithoutATargetIsDropped)
{
    ShotInfo bullet = Shot(SHOT_BULLET, 1.0f, Room(0), 0, 0, 0, 0);
    ShotInfo blow = Shot(SHOT_HITSCAN, 2.0f, Room(0), 0, 0, 0, 0);
    ShotInfo blast = Shot(SHOT_EXPLOSION, 3.0f, Room(0), 0, 0, 0, 0);
    Shot_PostHit(7, 100, &bullet);
    Shot_PostHit(7, 100, &blow);   // a blow joins the record of any kind
    Shot_PostHit(7, 100, &blast);  // another kind has its own
    Shot_PostHit(8, 100, &bullet); // another source too
    Shot_PostHit(7, 0, &bullet);   // no target: dropped, merged into nothing
    // Five posts leave three records: bullet and blow together, the blast, and the bullet of
    // source 8.
    EXPECT_EQ(Shot_PostCount(), 3);
    Shot_Update();
    ASSERT_EQ(wire.shots.size(), 3u);
    EXPECT_FLOAT_EQ(wire.shots[0].shot.damage, 3.0f);
    // A merged record keeps the kind of the hit that opened it. The kind must be checked as well
    // as the damage, since 1.0 + 2.0 of the first record equals the blast's 3.0. The messages
    // leave in the order in which their records were opened.
    EXPECT_EQ(wire.shots[0].shot.kind, SHOT_BULLET);
    EXPECT_FLOAT_EQ(wire.shots[1].shot.damage, 3.0f);
    EXPECT_EQ(wire.shots[1].shot.kind, SHOT_EXPLOSION);
    EXPECT_FLOAT_EQ(wire.shots[2].shot.damage, 1.0f);
    EXPECT_EQ(wire.shots[2].source, 8u);
    for (const auto& p : wire.shots) EXPECT_EQ(p.target, 100u);
    EXPECT_EQ(LevelStats[1], 3);
    LevelStats[1] = 0;
}

TEST_F(ShotRoomTest, WithGoreOffNoBloodAndNoSpawnMessage)
{
    Body(Room(0), 30, 40, LOGIC_BADGUY);
    GameSettings |= 0x2; // gore off
    // The client count stays 2 for both halves, so the gore bit alone accounts for the change from
    // no spawn message to one.
    NetClientCount = 2;
    ShotInfo s = Shot(SHOT_BULLET, 1.5f, Room(0), 30.0f, 3.0f, 5.0f, 0);
    Shot_Fire(&s, nullptr, 1);
    Shot_Update();
    // Only the blood is held back with gore off; the hit itself is still posted.
    EXPECT_EQ(wire.shots.size(), 1u);
    EXPECT_EQ(CountLogic("fx_BloodLogic"), 0);
    EXPECT_TRUE(wire.spawns.empty());
    GameSettings &= ~0x2u;
    Shot_Fire(&s, nullptr, 1);
    Shot_Update();
    EXPECT_EQ(CountLogic("fx_BloodLogic"), 1);
    ASSERT_EQ(wire.spawns.size(), 1u);
    EXPECT_EQ(wire.spawns[0].kind, FX_KIND_BLOOD);
}

TEST_F(ShotRoomTest, ATeamMateIsHitOnlyWithFriendlyFire)
{
    Actor* shooter = Body(Room(0), 30, 5, LOGIC_PLAYER | 1);
    Actor* mate = Body(Room(0), 30, 40, LOGIC_PLAYER | 1);
    GameType = 5;
    ShotInfo s = Shot(SHOT_HITSCAN, 1.0f, Room(0), 30.0f, 3.0f, 5.0f, 0);
    s.shooter = shooter;
    // The team check comes before posting: the shot counts as no hit at all, and no record is left
    // for Shot_Update to send.
    EXPECT_EQ(Shot_Fire(&s, nullptr, 1), 0);
    EXPECT_EQ(Shot_PostCount(), 0);
    // The same ShotInfo is fired again and only this option bit has changed, so the hit that
    // follows is due to it.
    GameOptions = 0x80000000u;
    EXPECT_EQ(Shot_Fire(&s, nullptr, 1), 1);
    Shot_Update();
    ASSERT_EQ(wire.shots.size(), 1u);
    EXPECT_EQ(wire.shots[0].target, mate->nid);
}

TEST_F(ShotRoomTest, ExplosionDamageFallsOffAndEndsAtTheRadius)
{
    Actor* player = Body(Room(0), 34, 30, LOGIC_PLAYER); // 4 away: a quarter of 20 or less
    // Up to a quarter of the radius the damage is full. Beyond that the factor is ((1 - d / 20) /
    // 0.75) squared: at 12 away 0.4 / 0.75 = 0.533, squared 0.2844. Past the radius the bracket
    // turns negative and its square would grow again, to 0.04 at 23 away, which is why the last
    // case must give nothing.
    struct Case
    {
        float x;
        float y;
        float factor; // of the damage 5.0
    } cases[] = {
        {40.0f, 0.0f, 0.4444f},  // half the radius: (2/3) squared
        {45.0f, 0.0f, 0.1111f},  // three quarters
        {42.0f, 15.0f, 0.2844f}, // above the blast the horizontal distance counts
        {50.0f, 0.0f, 0.0f},     // at the radius: nothing
        {53.0f, 0.0f, 0.0f},     // beyond it: nothing, not the growing square
    };
    std::vector<Actor*> bodies;
    for (const Case& c : cases)
    {
        Actor* a = Body(Room(0), c.x, 30, LOGIC_BADGUY);
        // The third body is lifted 15 above the floor. Its straight distance to the stick is about
        // 19.2, which would leave a factor near 0.003; the expected 0.2844 belongs to the 12 units
        // along the floor.
        a->y = c.y;
        bodies.push_back(a);
    }
    Actor* stick = Dynamite(30, 30, player);
    // Setting the flag skips the fuse: the next Shot_Update blows the stick up and removes its
    // actor.
    Shot_FindRecord(stick)->explodeNow = 1;
    Shot_Update();
    EXPECT_EQ(CountLogic("shot_ExpProjectileDispatch"), 0);
    ASSERT_EQ(wire.explosions.size(), 1u);
    EXPECT_EQ(wire.explosions[0].name, "ptnt.itm");
    const auto* own = To(player);
    ASSERT_NE(own, nullptr) << "a player is hurt by his own dynamite";
    EXPECT_FLOAT_EQ(own->shot.damage, 5.0f);
    EXPECT_EQ(own->shot.kind, SHOT_EXPLOSION);
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const auto* p = To(bodies[i]);
        // A body out of reach must get no message at all, not one with damage 0.
        if (cases[i].factor == 0.0f)
            EXPECT_EQ(p, nullptr) << i;
        else
        {
            ASSERT_NE(p, nullptr) << i;
            EXPECT_NEAR(p->shot.damage, 5.0f * cases[i].factor, 0.01f) << i;
        }
    }
}

TEST_F(ShotRoomTest, AnEnemyIsNotHurtByItsOwnDynamiteAndTwoFusesGoOffOnConsecutiveFrames)
{
    // At 2 units from the first stick the enemy stands well inside the zone of full damage, so
    // only the rule about its own dynamite can spare it. The second stick is almost 30 away and
    // cannot reach it.
    Actor* enemy = Body(Room(0), 32, 30, LOGIC_BADGUY);
    Actor* first = Dynamite(30, 30, enemy);
    Actor* second = Dynamite(10, 10, enemy);
    Shot_FindRecord(first)->explodeNow = 1;
    Shot_FindRecord(second)->explodeNow = 1;
    // One call sets off one stick, even when two are due. The other keeps its actor and its flag
    // until the next call.
    Shot_Update();
    EXPECT_EQ(wire.explosions.size(), 1u);
    EXPECT_EQ(To(enemy), nullptr);
    EXPECT_EQ(CountLogic("shot_ExpProjectileDispatch"), 1);
    Shot_Update();
    EXPECT_EQ(wire.explosions.size(), 2u);
    EXPECT_EQ(CountLogic("shot_ExpProjectileDispatch"), 0);
}

TEST_F(ShotRoomTest, ALitStickBurnsItsFuseAndExplodes)
{
    Actor* stick = Dynamite(30, 30, nullptr);
    const uint32_t life = 3000;
    // The loop takes 29 steps and stops at 2900 ms, just short of the 3000 ms fuse. The single
    // step of 200 ms after it then passes the end.
    for (uint32_t t = 0; t + 100 < life; t += 100)
    {
        ts.AdvanceTime(100);
        Actor_UpdateAll();
        Shot_Update();
    }
    EXPECT_TRUE(wire.explosions.empty());
    EXPECT_NE(Shot_FindRecord(stick), nullptr);
    EXPECT_EQ(Shot_FindRecord(stick)->explodeNow, 0);
    ts.AdvanceTime(200);
    // The actors are updated before Shot_Update. This order lets a fuse that runs out in a frame
    // be followed by its blast in that same frame, as the single pair of calls here requires.
    Actor_UpdateAll();
    Shot_Update();
    EXPECT_EQ(wire.explosions.size(), 1u);
}

TEST_F(ShotTest, AnActorAroundACornerWithinTheRadiusIsNotHurt)
{
    // An L-shaped room: the inner corner at (20, 20) stands between the arms.
    b.AddRoom({{0, 0}, {0, 40}, {20, 40}, {20, 20}, {40, 20}, {40, 0}}, 0, 40);
    b.Finish();
    Load(b);
    Actor* seen = Body(Room(0), 10, 10, LOGIC_BADGUY);   // 16.6 away, in sight
    Actor* hidden = Body(Room(0), 17, 25, LOGIC_BADGUY); // 11.3 away, behind the corner
    // From (25, 17) the straight line to the hidden body passes through (21, 21), which lies
    // outside the room beyond the corner. The hidden body is nearer than the seen one, so distance
    // cannot be what spares it.
    ShotInfo s = Shot(SHOT_EXPLODING, 0.0f, Room(0), 25, 0.0f, 17, 0);
    s.projectile = Shot_GetProjectile("ptnt");
    Actor* stick = nullptr;
    Shot_Fire(&s, &stick, 1);
    ASSERT_NE(stick, nullptr);
    Shot_FindRecord(stick)->held = 0;
    Shot_FindRecord(stick)->explodeNow = 1;
    Shot_Update();
    bool toSeen = false, toHidden = false;
    for (const auto& p : wire.shots)
    {
        toSeen |= p.target == seen->nid;
        toHidden |= p.target == hidden->nid;
    }
    EXPECT_TRUE(toSeen);
    EXPECT_FALSE(toHidden) << "no line of sight, no damage";
}

TEST_F(ShotTest, UnderWaterAnExplosionMakesBubblesAndNoSpriteWhateverItsRadius)
{
    b.AddBox(0, 0, 60, 60, 0, 40);
    b.Finish();
    Load(b);
    Room(0)->flags |= 0x80; // water
    Write("psmall.itm", "ITEM 1.0\nNAME PSMALL\nFUNC NULL\nANIM tnt.3do\nDATA 2\n"
                        "FLOAT RADIUS 2.0\nSTR EXPLOSION tntboom.nwx\n");
    for (const char* name : {"ptnt", "psmall"})
    {
        const float at[3] = {30, 10, 30};
        Shot_ExplosionEffects(name, Room(0), at);
        // The same bounds are asked for radius 20 and radius 2, so the number of bubbles must not
        // follow the radius.
        const int bubbles = CountLogic("fx_BubbleLogic");
        EXPECT_GE(bubbles, 32) << name;
        EXPECT_LE(bubbles, 47) << name;
        EXPECT_EQ(CountClass(LOGIC_FX) - bubbles, 0) << "no explosion sprite under water";
        for (Actor* a = Actor_First(); a;)
        {
            // The link is read before the actor is deleted, since it lives inside that actor. The
            // world is emptied so that the counts for the second name start from zero.
            Actor* next = a->worldNext;
            Actor_Delete(a);
            a = next;
        }
    }
}

TEST_F(ShotTest, DefinitionsAreLoadedOnceAndAMissingOrNonExplodingItemIsRemembered)
{
    Write("pzero.itm", "ITEM 1.0\nNAME PZERO\nFUNC NULL\nANIM tnt.3do\nDATA 2\n"
                       "FLOAT RADIUS 0.0\nSTR EXPLOSION tntboom.nwx\n");
    ProjectileDef* tnt = Shot_GetProjectile("ptnt.itm");
    ASSERT_NE(tnt, nullptr);
    EXPECT_EQ(Shot_GetProjectile("PTNT"), tnt) << "the base name with .itm is the key";
    EXPECT_FLOAT_EQ(tnt->radius, 20.0f);
    EXPECT_EQ(tnt->life, 3000);
    EXPECT_NE(tnt->model, 0u);
    EXPECT_NE(tnt->explosion, 0u);
    // A missing item still gives a definition, with model 0, and not null. Callers have to look at
    // the model to learn that nothing was loaded.
    ProjectileDef* missing = Shot_GetProjectile("nosuch");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->model, 0u);
    EXPECT_EQ(Shot_GetProjectile("nosuch"), missing) << "a failed load is remembered once";
    ProjectileDef* zero = Shot_GetProjectile("pzero");
    ASSERT_NE(zero, nullptr);
    // Only the explosion is refused; the definition itself is still handed out.
    EXPECT_EQ(zero->explosion, 0u) << "an explosion of radius 0 is refused";
    EXPECT_NE(ts.AllLog().find("explosion radius of pzero.itm refused"), std::string::npos);
    EXPECT_EQ(Shot_GetProjectile("a/very/long/name/that/does/not/fit/in/the/field/at/all"),
              Shot_GetProjectile("a/very/long/name/that/does/not/fit/in/the/field/at/all"));
}

TEST_F(ShotTest, KnockbackFollowsTheShotAndAMasslessTargetIsNotPushed)
{
    ShotInfo s{};
    s.mass = 2.0f;
    s.rate = 3.0f;
    s.yaw = 4096; // +x
    // The speed is shot mass x rate / target mass x factor: 2 x 3 / 2 x 1 = 3 along +x, then 2 x 3
    // / 1 x 0.5 = 3 straight up, as an angle of 4096 is a quarter turn. Mass 0 must give no push,
    // where the division would give infinity.
    struct Case
    {
        float mass, factor;
        Angle pitch;
        float x, y, z;
    } cases[] = {
        {2.0f, 1.0f, 0, 3.0f, 0.0f, 0.0f},
        {1.0f, 0.5f, 4096, 0.0f, 3.0f, 0.0f},
        {0.0f, 1.0f, 0, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        s.pitch = c.pitch;
        // The outputs start at 9, so a component that the call left unwritten would fail the
        // check.
        float x = 9, y = 9, z = 9;
        Shot_KnockbackVelocity(&s, c.mass, c.factor, &x, &y, &z);
        EXPECT_NEAR(x, c.x, 1e-4f);
        EXPECT_NEAR(y, c.y, 1e-4f);
        EXPECT_NEAR(z, c.z, 1e-4f);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
    }
}

TEST_F(ShotRoomTest, ThrowingKeepsTheMinimumSpeedAndThePitchLimitAndDroppingKeepsTheHoldersVelocity)
{
    Actor* holder = Body(Room(0), 30, 30, LOGIC_BADGUY);
    holder->velX = 1.0f;
    holder->pitch = 2000;
    ShotInfo s = Shot(SHOT_PROJECTILE, 1.0f, Room(0), 30, 4, 30, 0);
    s.rate = 4.0f; // 4 x 0.5 is below the minimum of 10
    s.projectile = Shot_GetProjectile("pknife");
    s.shooter = holder;
    Actor* knife = nullptr;
    ASSERT_EQ(Shot_Fire(&s, &knife, 1), 1);
    ASSERT_NE(knife, nullptr);
    EXPECT_TRUE(knife->flags & ACTOR_NO_COLLIDE) << "held: not colliding";
    EXPECT_FALSE(knife->flags & ACTOR_VISIBLE);
    Shot_ThrowHeld(knife, holder, 0.5f);
    EXPECT_FALSE(knife->flags & ACTOR_NO_COLLIDE);
    EXPECT_EQ(static_cast<int16_t>(knife->pitch), 2000 + 227); // five degrees more
    // The throw adds the holder's own velocity, so his 1.0 along x is taken off before the speed
    // is measured.
    const float dx = knife->velX - 1.0f;
    const float speed = std::sqrt(dx * dx + knife->velY * knife->velY + knife->velZ * knife->velZ);
    EXPECT_NEAR(speed, 10.0f, 0.01f);
    // With five degrees more this would be 2700 + 227 = 2927, beyond the limit of 2730.
    holder->pitch = 2700;
    Actor* second = nullptr;
    Shot_Fire(&s, &second, 1);
    Shot_ThrowHeld(second, holder, 1.0f);
    EXPECT_EQ(static_cast<int16_t>(second->pitch), 2730) << "limited to 60 degrees";
    Actor* dropped = nullptr;
    Shot_Fire(&s, &dropped, 1);
    // Strength 0 is a drop: neither the minimum speed of 10 nor the shot's rate applies, and only
    // the holder's velocity is left.
    Shot_ThrowHeld(dropped, holder, 0.0f);
    EXPECT_FLOAT_EQ(dropped->velX, 1.0f);
    EXPECT_FLOAT_EQ(dropped->velZ, 0.0f);
    EXPECT_FLOAT_EQ(dropped->velY, 0.0f);
}

TEST_F(ShotRoomTest, AKnifeNeverHitsItsThrowerAndHurtsOnlyWhatItMeetsBeforeAWall)
{
    Actor* thrower = Body(Room(0), 30, 10, LOGIC_BADGUY);
    Actor* target = Body(Room(0), 30, 18, LOGIC_BADGUY);
    ShotInfo s = Shot(SHOT_PROJECTILE, 3.0f, Room(0), 30, 3, 10, 0);
    s.rate = 30.0f;
    s.projectile = Shot_GetProjectile("pknife");
    s.shooter = thrower;
    Actor* knife = nullptr;
    Shot_Fire(&s, &knife, 1);
    thrower->pitch = 0;
    Shot_ThrowHeld(knife, thrower, 1.0f);
    // Stops once no actor runs shot_ProjectileDispatch, or after 20 frames, so a knife that never
    // settles cannot hang the test.
    for (int i = 0; i < 20 && CountLogic("shot_ProjectileDispatch") > 0; ++i)
    {
        ts.AdvanceTime(33);
        Actor_UpdateAll();
        Shot_Update();
    }
    // The knife starts at the thrower's own position, so a second message here would mean that it
    // had hit him on the way out.
    ASSERT_EQ(wire.shots.size(), 1u) << ts.AllLog();
    EXPECT_EQ(wire.shots[0].target, target->nid);
    EXPECT_EQ(wire.shots[0].shot.kind, SHOT_PROJECTILE);
    EXPECT_FLOAT_EQ(wire.shots[0].shot.damage, 3.0f);
}

TEST_F(ShotRoomTest, AProjectileRecordIsSavedAndItsKindAndNameAreCheckedWhenRead)
{
    Actor* stick = Dynamite(30, 30, nullptr);
    ProjectileRecord* r = Shot_FindRecord(stick);
    r->shot.damage = 2.5f;
    r->shot.mass = 1.5f;
    g_bytes.clear();
    ASSERT_EQ(CmmEng_CallFunc(stick->logicFunc, 4, stick, LOGIC_MSG_SAVE, 0, SaveBytes), 0);
    // A copy, because the restores below put their own input into g_bytes.
    const std::vector<uint8_t> saved = g_bytes;
    // kind 4, held 1, explode now 1, fuse 4, shooter 4, damage 4, mass 4, bounced 1, pickup 1,
    // then the name.
    ASSERT_EQ(saved.size(), 24u + 1 + strlen("ptnt.itm"));
    EXPECT_EQ(saved[0], 3);
    EXPECT_EQ(saved[24], strlen("ptnt.itm"));
    Actor* other = Body(Room(0), 10, 10, 0);
    auto restore = [&](const std::vector<uint8_t>& bytes)
    {
        g_bytes = bytes;
        g_at = 0;
        other->logicData = 0;
        return CmmEng_CallFunc("shot_ExpProjectileDispatch", 4, other, LOGIC_MSG_RESTORE, 0,
                               ReadBytes);
    };
    ASSERT_EQ(restore(saved), 0);
    auto* back = reinterpret_cast<ProjectileRecord*>(other->logicData);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->kind, 3);
    EXPECT_EQ(back->fuseEnd, r->fuseEnd);
    EXPECT_FLOAT_EQ(back->shot.damage, 2.5f);
    EXPECT_FLOAT_EQ(back->shot.mass, 1.5f);
    EXPECT_EQ(back->definition, r->definition);
    EXPECT_EQ(back->shot.shooter, nullptr);
    std::vector<uint8_t> badKind = saved;
    // A kind that is not known must fail and leave the actor without a record.
    badKind[0] = 5;
    EXPECT_EQ(restore(badKind), 1);
    EXPECT_EQ(other->logicData, 0u);
    std::vector<uint8_t> longName(saved.begin(), saved.begin() + 24);
    // A length byte of 40 with 40 characters behind it: the stream is complete, so the refusal is
    // for the length of the name alone.
    longName.push_back(40);
    longName.insert(longName.end(), 40, 'a');
    EXPECT_EQ(restore(longName), 1);
    // Ten bytes hold kind, held, explode now and fuse; the stream ends where the shooter should
    // begin.
    std::vector<uint8_t> cut(saved.begin(), saved.begin() + 10);
    EXPECT_EQ(restore(cut), 1);
}

TEST_F(ShotRoomTest, AGrantWithTooFewWordsIsRefused)
{
    Actor* stick = Dynamite(30, 30, nullptr);
    EXPECT_EQ(CmmEng_CallFunc("shot_ExpProjectileDispatch", 2, stick, LOGIC_MSG_PERMISSION_GRANTED),
              1);
    EXPECT_NE(ts.AllLog().find("permission with 2 arguments refused"), std::string::npos);
}

TEST_F(ShotRoomTest, AShotSetsOffAnExplosiveAndADeletedThrowerIsForgotten)
{
    Actor* thrower = Body(Room(0), 10, 10, LOGIC_BADGUY);
    Actor* stick = Dynamite(30, 30, thrower);
    ShotInfo hit = Shot(SHOT_BULLET, 0.0f, Room(0), 0, 0, 0, 0);
    CmmEng_CallFunc(stick->logicFunc, 3, stick, LOGIC_MSG_OBJECT, &hit);
    EXPECT_EQ(Shot_FindRecord(stick)->explodeNow, 0) << "no damage, no blast";
    hit.damage = 1.0f;
    CmmEng_CallFunc(stick->logicFunc, 3, stick, LOGIC_MSG_OBJECT, &hit);
    EXPECT_EQ(Shot_FindRecord(stick)->explodeNow, 1);
    // Deleting an actor must clear it from the records that name it as shooter, or a later blast
    // would work with a dead pointer.
    Actor_Delete(thrower);
    EXPECT_EQ(Shot_FindRecord(stick)->shot.shooter, nullptr);
}

TEST_F(ShotRoomTest, APeersExplosionNameMustBeAPlainShortBaseName)
{
    const float at[3] = {30, 1, 30};
    EXPECT_EQ(Shot_PeerExplosion("ptnt.itm", Room(0), at), 0);
    for (const char* bad : {"../ptnt.itm", "/etc/ptnt", "a\\b", "", "ptnt name",
                            "abcdefghijklmnopqrstuvwxyz0123456789"})
        EXPECT_EQ(Shot_PeerExplosion(bad, Room(0), at), 1) << bad;
    // A position that is not a number is refused even though the name is good.
    const float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(Shot_PeerExplosion("ptnt", Room(0), nan), 1);
    EXPECT_TRUE(wire.shots.empty()) << "a peer's explosion damages nothing here";
    EXPECT_TRUE(wire.explosions.empty());
}

TEST_F(ShotTest, TheModuleBlockIsShoBOneZero)
{
    g_bytes.clear();
    EXPECT_EQ(Shot_SysSave(SaveBytes), 0);
    EXPECT_EQ(g_bytes.size(), 12u);
    EXPECT_EQ(memcmp(g_bytes.data(), "ShoB", 4), 0);
    g_at = 0;
    EXPECT_EQ(Shot_SysRestore(ReadBytes), 0);
    // Byte 4 is the low byte of the number that follows the four-letter tag. With 2 in place of 1
    // the block must be refused.
    g_bytes[4] = 2;
    g_at = 0;
    EXPECT_EQ(Shot_SysRestore(ReadBytes), 1);
    ModuleDesc desc{};
    EXPECT_EQ(Shot_SysInitialize(ts, &desc), 1);
    EXPECT_NE(ts.AllLog().find("Shot_SysInitialize: Attempt to reinitialize Shot system"),
              std::string::npos);
}
} // namespace
