// Collision: body queries against walls, portals and heights, rays against walls and actors
// (with the sprite pixel test), actor overlaps with contact faces, line of sight.
#include <cmath>

#include <cstring>
#include <vector>

#include "test_save_stream.h"
#include "world2_env.h"

namespace
{
class CollideTest : public WorldEnv
{
  protected:
    // Three rooms in a row along +x: 0 (x 0..10), 1 (x 10..20, floor 1), 2 (x 20..30), each
    // 10 deep along z; 0-1 and 1-2 joined.
    void BuildRow()
    {
        b.AddBox(0, 0, 10, 10, 0, 10);
        b.AddBox(10, 0, 20, 10, 1, 10);
        b.AddBox(20, 0, 30, 10, 0, 10);
        b.Join(0, 2, 1, 0);
        b.Join(1, 2, 2, 0);
        b.Finish();
    }
    CollideBody Body(Sector* s, float x, float z, float y, float radius, float height, float mx = 0,
                     float mz = 0, float step = 2.0f)
    {
        return CollideBody{x, z, radius, y, height, s, mx, mz, step, COLLIDE_FAR};
    }
    RoomBuilder b{8};
    RoomBuilder c{4}; // a second world, kept as long as the actors in it
};

TEST_F(CollideTest, InitQueryZeroesEverythingButTheDefaults)
{
    CollideQuery q;
    memset(&q, 0x5A, sizeof(q));
    Collide_InitQuery(&q);
    EXPECT_EQ(q.kind, 0);
    EXPECT_EQ(q.contactX, 0.0f);
    EXPECT_EQ(q.contactA, 0.0f);
    EXPECT_EQ(q.contactB, 0.0f);
    EXPECT_EQ(q.pfnWall, nullptr);
    EXPECT_EQ(q.flags, COLLIDE_FLAG_CLOSED_SOLID);
    EXPECT_EQ(q.canSlide, 1);
}

TEST_F(CollideTest, BodyTouchesAWallOnlyFromInside)
{
    BuildRow();
    Wall* west = b.WallOf(0, 0); // x = 0, inside toward +x
    EXPECT_EQ(collide_BodyTouchesWall(0.5f, 5.0f, 1.0f, west), 1);
    EXPECT_EQ(collide_BodyTouchesWall(1.5f, 5.0f, 1.0f, west), 0);
    EXPECT_EQ(collide_BodyTouchesWall(-0.5f, 5.0f, 1.0f, west), 0); // centre behind the wall
    EXPECT_EQ(collide_BodyTouchesWall(0.5f, 10.8f, 1.0f, west), 1); // beyond the end, in reach
    EXPECT_EQ(collide_BodyTouchesWall(0.5f, 11.5f, 1.0f, west), 0);
}

TEST_F(CollideTest, BodyStandingStillAgainstASolidWallHitsIt)
{
    BuildRow();
    CollideQuery q;
    Collide_InitQuery(&q);
    CollideBody body = Body(b.Room(0), 0.5f, 5.0f, 0.0f, 1.0f, 4.0f);
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_WALL);
    EXPECT_EQ(q.pHitWall, b.WallOf(0, 0));
    EXPECT_FLOAT_EQ(q.contactX, b.WallOf(0, 0)->dirX);
    EXPECT_FLOAT_EQ(q.contactZ, b.WallOf(0, 0)->dirZ);
    EXPECT_FLOAT_EQ(q.contactA, 0.0f);
    EXPECT_FLOAT_EQ(q.contactB, 0.0f);
    // Moving away from it is free.
    body.moveX = 1.0f;
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 0);
    // In the middle of the room nothing is touched; the heights are those of the room.
    body = Body(b.Room(0), 5.0f, 5.0f, 0.0f, 1.0f, 4.0f);
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 0);
    EXPECT_FLOAT_EQ(q.highestFloor, 0.0f);
    EXPECT_FLOAT_EQ(q.lowestCeiling, 10.0f);
    EXPECT_FLOAT_EQ(q.clearance, 10.0f);
}

TEST_F(CollideTest, PortalsPassWithinTheStepAndReportTheirWallOtherwise)
{
    BuildRow();
    CollideQuery q;
    Collide_InitQuery(&q);
    // Touching the portal into room 1, whose floor is 1 higher: within a step of 2.
    CollideBody body = Body(b.Room(0), 9.5f, 5.0f, 0.0f, 1.0f, 4.0f, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 0);
    EXPECT_FLOAT_EQ(q.highestFloor, 1.0f);
    // With a step of 0.5 the higher floor is a hit, reported on the portal wall.
    body.step = 0.5f;
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_WALL);
    EXPECT_EQ(q.pHitWall, b.WallOf(0, 2));
    EXPECT_EQ(q.pResultSector, b.Room(1));
    // Too tall for the room: the start sector's limits (no sloped ceiling: no contact line).
    body = Body(b.Room(0), 5.0f, 5.0f, 0.0f, 1.0f, 12.0f);
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_LIMITS);
    EXPECT_EQ(q.pHitWall, nullptr);
    EXPECT_EQ(q.contactX, 0.0f);
    EXPECT_EQ(q.contactZ, 0.0f);
}

TEST_F(CollideTest, ClosedOpeningsAreSolidForQueriesThatSaySo)
{
    BuildRow();
    b.WallOf(0, 2)->flags |= WALL_FLAG_CLOSED;
    CollideQuery q;
    Collide_InitQuery(&q);
    CollideBody body = Body(b.Room(0), 9.5f, 5.0f, 0.0f, 1.0f, 4.0f, 1.0f, 0.0f);
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 1);
    q.flags = 0;
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 0);
    // A mask filter on the wall callback stops at walls sharing a flag bit.
    q.pfnWall = [](Wall* wall, CollideQuery* query) { return Collide_MaskFilter(wall, query); };
    q.mask = WALL_FLAG_CLOSED;
    EXPECT_EQ(Collide_MoveQuery(&body, &q), 1);
}

TEST_F(CollideTest, RayAcrossRoomsStopsAtTheFarWall)
{
    BuildRow();
    CollideRay ray;
    Collide_MakeRay(&ray, 2, 5, 5, 40, 5, 8);
    CollideQuery q;
    Collide_InitQuery(&q);
    EXPECT_EQ(Collide_TraceShot(&ray, b.Room(0), &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_WALL);
    EXPECT_EQ(q.pHitWall, b.WallOf(2, 2)); // room 2's east wall, x = 30
    EXPECT_FLOAT_EQ(q.hitX, 30.0f);
    const float t = (30.0f - 2.0f) / 38.0f;
    EXPECT_NEAR(q.hitZ, 5.0f + 3.0f * t, 1e-4);
    EXPECT_NEAR(q.hitY, 5.0f, 1e-4);
    EXPECT_FLOAT_EQ(q.contactX, b.WallOf(2, 2)->dirX);
    // Distance along the east wall from its first vertex (30, 10).
    EXPECT_NEAR(q.contactA, 10.0f - q.hitZ, 1e-4);
    EXPECT_FLOAT_EQ(q.clearance, 9.0f); // room 1's floor is the highest met
}

TEST_F(CollideTest, RayAtThePortalFloorHeightIsStopped)
{
    BuildRow();
    CollideRay ray;
    Collide_MakeRay(&ray, 2, 1, 5, 18, 1, 5); // exactly room 1's floor
    CollideQuery q;
    Collide_InitQuery(&q);
    EXPECT_EQ(Collide_TraceShot(&ray, b.Room(0), &q), 1);
    EXPECT_EQ(q.pHitWall, b.WallOf(0, 2));
    // A wall callback answering 0 stops a ray at an open portal too.
    Collide_MakeRay(&ray, 2, 5, 5, 18, 5, 5);
    q.pfnWall = [](Wall*, CollideQuery*) { return 0; };
    EXPECT_EQ(Collide_TraceShot(&ray, b.Room(0), &q), 1);
    EXPECT_EQ(q.pHitWall, b.WallOf(0, 2));
    q.pfnWall = nullptr;
    EXPECT_EQ(Collide_TraceShot(&ray, b.Room(0), &q), 0);
    EXPECT_EQ(q.pResultSector, b.Room(1));
}

TEST_F(CollideTest, RayReportsTheNearerActorAndNeverOneBehindAWall)
{
    BuildRow();
    Actor* far = MakeActor(b.Room(1), 15, 1, 5, 1, 6);
    Actor* near = MakeActor(b.Room(1), 12, 1, 5.5f, 1, 6);
    MakeActor(b.Room(0), 5, 0, 9, 1, 6); // beside the ray
    CollideRay ray;
    Collide_MakeRay(&ray, 2, 4, 5, 28, 4, 5);
    CollideQuery q;
    Collide_InitQuery(&q);
    EXPECT_EQ(Collide_TraceShot(&ray, b.Room(0), &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_ACTOR);
    EXPECT_EQ(q.pHitActor, near);
    EXPECT_FLOAT_EQ(q.hitZ, 10.0f); // along the ray
    EXPECT_FLOAT_EQ(q.hitX, 0.0f);
    EXPECT_FLOAT_EQ(q.hitY, 4.0f);
    EXPECT_NEAR(q.contactA, 0.5f, 1e-5); // left of the ray's line by 0.5
    EXPECT_FLOAT_EQ(q.contactY, 3.0f);
    EXPECT_EQ(q.pResultSector, b.Room(1));
    (void)far;
    // Behind a closed room: a solid east wall of room 0 hides everything beyond.
    c.AddBox(0, 0, 10, 10, 0, 10);
    c.AddBox(10, 0, 20, 10, 0, 10);
    c.Finish();
    MakeActor(c.Room(1), 15, 0, 5, 1, 6);
    Collide_MakeRay(&ray, 2, 4, 5, 18, 4, 5);
    EXPECT_EQ(Collide_TraceShot(&ray, c.Room(0), &q), 1);
    EXPECT_EQ(q.kind, COLLIDE_KIND_WALL);
}

// A 4x4 sprite cel whose left half is opaque, stored raw and run-length coded.
struct CelFixture
{
    static inline MHANDLE cel = nullptr;
    static int Frame(void*, uint32_t, CollideFrame* out)
    {
        *out = CollideFrame{};
        out->celCount = 1;
        out->cels[0].cel = cel;
        // The cel spans the actor's width: offsets put column 0 at the left edge.
        out->offsetX = 1.0f;
        return 0;
    }
};

class CollidePixelTest : public CollideTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CollidePixelTest, TransparentPixelsLetTheRayPass)
{
    const bool rle = GetParam();
    BuildRow();
    SystemServices* s = ts;
    MHANDLE pixels;
    if (!rle)
    {
        pixels = s->HandleAlloc(16);
        auto* p = static_cast<uint8_t*>(s->HandleLock(pixels));
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) p[col * 4 + row] = col < 2 ? 7 : 0;
        s->HandleUnlock(pixels);
    }
    else
    {
        // Offsets of four columns, then each column: one run of four equal bytes.
        pixels = s->HandleAlloc(16 + 8);
        auto* p = static_cast<uint8_t*>(s->HandleLock(pixels));
        for (uint32_t col = 0; col < 4; ++col)
        {
            const uint32_t offset = 16 + col * 2;
            memcpy(p + col * 4, &offset, 4);
            p[offset] = (3 << 1) | 1;
            p[offset + 1] = col < 2 ? 7 : 0;
        }
        s->HandleUnlock(pixels);
    }
    MHANDLE celHandle = s->HandleAlloc(sizeof(CollideCel));
    auto* cel = static_cast<CollideCel*>(s->HandleLock(celHandle));
    *cel = CollideCel{4, 4, 0, rle ? COLLIDE_CEL_RLE : 0u, pixels};
    s->HandleUnlock(celHandle);
    CelFixture::cel = celHandle;
    Collide_GetLinks()->CalcFrame = CelFixture::Frame;

    Actor* a = MakeActor(b.Room(0), 6, 0, 5, 1, 4);
    a->repKind = ACTOR_REP_SPRITE;
    a->repInstance = a; // any instance: the frame comes from the fixture
    a->logicClass |= LOGIC_PIXEL_TEST;
    CollideRay ray;
    CollideQuery q;
    Collide_InitQuery(&q);
    // Looking along +x, the left of the sprite (lateral -0.5, column 0.5*4/2... ) is opaque.
    Collide_MakeRay(&ray, 2, 2, 5.5f, 9, 2, 5.5f);
    const int hitLeft = Collide_TestActorRay(&ray, a, &q);
    Collide_MakeRay(&ray, 2, 2, 4.5f, 9, 2, 4.5f);
    const int hitRight = Collide_TestActorRay(&ray, a, &q);
    EXPECT_NE(hitLeft, hitRight); // one half opaque, the other transparent
    // Without PIXEL_TEST the sprite is hit anywhere in its circle.
    a->logicClass &= ~LOGIC_PIXEL_TEST;
    EXPECT_EQ(Collide_TestActorRay(&ray, a, &q), 1);
    *Collide_GetLinks() = CollideLinks{};
}

INSTANTIATE_TEST_SUITE_P(Cels, CollidePixelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "rle" : "raw"; });

TEST_F(CollideTest, FindActorsCapsTheListAndNamesTheContactFace)
{
    BuildRow();
    for (int i = 0; i < 25; ++i)
        MakeActor(b.Room(0), 5.0f + 0.01f * static_cast<float>(i), 0, 5, 1, 4);
    CollideQuery q;
    Collide_InitQuery(&q);
    q.pfnActorFilter = [](Actor*, CollideQuery*) { return 2; };
    CollideHit hits[COLLIDE_MAX_ACTORS];
    CollideBody body = Body(b.Room(0), 5, 5, 0, 1, 4, 1, 1);
    EXPECT_EQ(Collide_FindActors(&q, &body, hits), COLLIDE_MAX_ACTORS);
    // Without an actor filter every actor is skipped.
    q.pfnActorFilter = nullptr;
    EXPECT_EQ(Collide_FindActors(&q, &body, hits), 0);
}

struct FaceCase
{
    const char* name;
    float bx, bz, mx, mz;
    float contactX, contactZ;
    Angle angle;
};

class CollideFaceTable : public CollideTest, public ::testing::WithParamInterface<FaceCase>
{
};

TEST_P(CollideFaceTable, ContactFace)
{
    const FaceCase& c = GetParam();
    BuildRow();
    MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    CollideQuery q;
    Collide_InitQuery(&q);
    q.pfnActorFilter = [](Actor*, CollideQuery*) { return 2; };
    CollideHit hits[COLLIDE_MAX_ACTORS];
    CollideBody body = Body(b.Room(0), c.bx, c.bz, 0, 1, 4, c.mx, c.mz);
    ASSERT_EQ(Collide_FindActors(&q, &body, hits), 1);
    EXPECT_EQ(q.contactX, c.contactX);
    EXPECT_EQ(q.contactZ, c.contactZ);
    EXPECT_EQ(q.contactAngle, c.angle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollideFaceTable,
    ::testing::Values(
        // Moving +x +z past the near corner (4, 4) on the side where cross < 0: the low z face.
        FaceCase{"low_z_face", 4.5f, 3.2f, 1, 1, 1, 0, 4096},
        FaceCase{"low_x_face", 3.2f, 4.5f, 1, 1, 0, -1, 8192},
        FaceCase{"from_high_x", 6.8f, 5.0f, -1, 0, 0, 1, 0},
        FaceCase{"standing_still", 3.2f, 5.0f, 0, 0, 0, -1, 8192}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollideTest, TouchingSpansDoNotOverlap)
{
    BuildRow();
    MakeActor(b.Room(0), 5, 2, 5, 1, 2); // spans 2..4
    CollideQuery q;
    Collide_InitQuery(&q);
    q.pfnActorFilter = [](Actor*, CollideQuery*) { return 2; };
    CollideHit hits[COLLIDE_MAX_ACTORS];
    CollideBody below = Body(b.Room(0), 5, 5, 0, 1, 2); // top exactly at the actor's base
    CollideBody above = Body(b.Room(0), 5, 5, 4, 1, 2); // base exactly at its top
    CollideBody inside = Body(b.Room(0), 5, 5, 1, 1, 2);
    EXPECT_EQ(Collide_FindActors(&q, &below, hits), 0);
    EXPECT_EQ(Collide_FindActors(&q, &above, hits), 0);
    EXPECT_EQ(Collide_FindActors(&q, &inside, hits), 1);
}

TEST_F(CollideTest, LineOfSightFollowsTheClock)
{
    BuildRow();
    // Same sector, nothing between: visible at any time.
    EXPECT_EQ(Collide_LineOfSight(b.Room(0), b.Room(0), 2, 5, 5, 8, 5, 5), 1);
    ts.SetTime(1001); // odd: the geometry is walked
    EXPECT_EQ(Collide_LineOfSight(b.Room(0), b.Room(2), 2, 5, 5, 28, 5, 5), 1);
    EXPECT_EQ(Collide_LineOfSight(b.Room(0), b.Room(2), 2, 0.5f, 5, 28, 0.5f, 5),
              0);     // below room 1's floor
    ts.SetTime(1002); // even: room 2 must be in room 0's sight list, and is
    EXPECT_EQ(Collide_InLOSList(b.Room(0), b.Room(2)), 1);
    EXPECT_EQ(Collide_LineOfSight(b.Room(0), b.Room(2), 2, 5, 5, 28, 5, 5), 1);
    // A solid wall in the way.
    c.AddBox(0, 0, 10, 10, 0, 10);
    c.AddBox(10, 0, 20, 10, 0, 10);
    c.Finish();
    ts.SetTime(1003);
    EXPECT_EQ(Collide_LineOfSight(c.Room(0), c.Room(1), 2, 5, 5, 18, 5, 5), 0);
    ts.SetTime(1004); // not in the list: refused at once
    EXPECT_EQ(Collide_LineOfSight(c.Room(0), c.Room(1), 2, 5, 5, 18, 5, 5), 0);
}

TEST_F(CollideTest, ReachableFollowsTheFloorLimits)
{
    BuildRow();
    const float from[3] = {2, 0, 5};
    const float to[3] = {28, 0, 5};
    EXPECT_EQ(Collide_FindReachable(b.Room(0), from, to, 2.0f, -2.0f), b.Room(2));
    EXPECT_EQ(Collide_FindReachable(b.Room(0), from, to, 0.5f, -2.0f), nullptr);
    const float near[3] = {8, 0, 5};
    EXPECT_EQ(Collide_FindReachable(b.Room(0), from, near, 0.0f, 0.0f), b.Room(0));
}

TEST_F(CollideTest, ActorsInRadiusVisitTheOwnSectorTwice)
{
    BuildRow();
    MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    MakeActor(b.Room(1), 12, 1, 5, 1, 4);
    MakeActor(b.Room(2), 29, 0, 5, 1, 4); // too far
    Load(b);
    static int visits = 0;
    visits = 0;
    const int count = Collide_ForEachActorInRadius(
        b.Room(0), 5, 5, 10, 0, 0, [](Actor*, void*) { ++visits; }, nullptr);
    EXPECT_GE(count, 1);
    EXPECT_EQ(visits, 3); // room 0's actor twice, room 1's once
}

TEST_F(CollideTest, CubeVisitsFilterByReachAndSight)
{
    BuildRow();
    Load(b);
    Actor* here = MakeActor(b.Room(0), 6, 0, 5, 1, 4);
    Actor* next = MakeActor(b.Room(1), 14, 1, 5, 1, 4);
    MakeActor(b.Room(2), 29, 0, 5, 1, 4); // outside the cube
    static std::vector<Actor*> seen;
    seen.clear();
    CollideQuery q;
    Collide_InitQuery(&q);
    q.pfnActorFilter = [](Actor*, CollideQuery*) { return 2; };
    q.pfnActorHit = [](Actor* a, CollideQuery*)
    {
        seen.push_back(a);
        return 2;
    };
    Collide_ForEachActorInCube(&q, b.Room(0), 10, 5, 2, 5);
    EXPECT_EQ(seen, (std::vector<Actor*>{here, next}));
    // Both are reachable through the portal, and both seen until room 1's ceiling drops.
    seen.clear();
    Collide_ForEachReachableActor(&q, b.Room(0), 10, 5, 2, 5);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(q.pfnActorHit, nullptr); // the caller's callback is back
    ts.SetTime(1001);
    seen.clear();
    Collide_ForEachVisibleActor(&q, b.Room(0), 10, 5, 2, 5);
    EXPECT_EQ(seen.size(), 2u);
    b.Room(1)->ceilingY = 1.2f; // both sight lines (to the top and the base) pass above it
    seen.clear();
    Collide_ForEachVisibleActor(&q, b.Room(0), 10, 5, 2, 5);
    EXPECT_EQ(seen, (std::vector<Actor*>{here}));
}

TEST_F(CollideTest, SightBetweenActorsAndOverlappingPlayers)
{
    BuildRow();
    Actor* a = MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    Actor* c = MakeActor(b.Room(2), 25, 0, 5, 1, 4);
    ts.SetTime(1001);
    EXPECT_EQ(Collide_CanSeeAt(a, c, 3.0f), 1);
    EXPECT_EQ(Collide_CanSee(a, c), 1);
    b.Room(1)->ceilingY = 2.5f; // the room between is too low for both sight lines
    EXPECT_EQ(Collide_CanSeeAt(a, c, 3.0f), 0);

    Actor* p1 = MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    Actor* p2 = MakeActor(b.Room(0), 6.5f, 2, 5, 1, 4);
    p1->logicClass |= LOGIC_PLAYER;
    p2->logicClass |= LOGIC_PLAYER;
    Actor_AddPlayer(p1);
    Actor_AddPlayer(p2);
    EXPECT_EQ(Collide_FindOverlappingActor(p1), p2);
    p2->logicClass |= LOGIC_IN_LOBBY;
    EXPECT_EQ(Collide_FindOverlappingActor(p1), nullptr);
}

TEST_F(CollideTest, ModuleBlock)
{
    ts.ClearLog();
    TestSaveStream::Clear();
    EXPECT_EQ(Collide_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Collide System(Success)\n");
    TestSaveStream::Rewind();
    EXPECT_EQ(Collide_SysRestore(TestSaveStream::Read), 0);
    TestSaveStream::Bytes()[0] = 'X';
    TestSaveStream::Rewind();
    EXPECT_EQ(Collide_SysRestore(TestSaveStream::Read), 1);
}
} // namespace
