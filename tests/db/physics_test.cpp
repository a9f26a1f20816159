// Physics: the ".phy" loader, the motion rules, one frame of motion (falling, settling, slopes,
// jumps, water, ceilings), collision-resolved moves (sliding, steps, closed openings, rails) and
// the named logic of physics-only objects.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_paths.h"
#include "test_save_stream.h"
#include "util/src/res.h"
#include "world2_env.h"

namespace
{
namespace fs = std::filesystem;

class PhysicsTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        // Resource names are short names without folders: the files sit in the working folder.
        folder = TestFolder("phy");
        previous = fs::current_path();
        fs::current_path(folder);
        ts.ClearLog();
    }
    void TearDown() override
    {
        fs::current_path(previous);
        WorldEnv::TearDown();
    }

    std::string Write(const char* name, const std::string& text)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return name;
    }
    // Loads through the loader; the registered block's values, or false when refused.
    bool Load(const std::string& path, PhysicsParams* out)
    {
        ResRequest request{RES_OP_LOAD, path.c_str(), PHYSICS_RESOURCE_TYPE, 0, 0};
        if (physics_LoadPhysics(&request) != 1) return false;
        Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);
        const ResHandle handle = Res_GetHandle(PHYSICS_RESOURCE_TYPE, path.c_str());
        if (!handle) return false;
        auto block = reinterpret_cast<MHANDLE>(handle);
        *out = *static_cast<PhysicsParams*>(ts->HandleLock(block));
        ts->HandleUnlock(block);
        ResRequest size{RES_OP_SIZE, path.c_str(), PHYSICS_RESOURCE_TYPE, handle, 0};
        EXPECT_EQ(physics_LoadPhysics(&size), 1);
        EXPECT_EQ(size.result, PHYSICS_PARAMS_BYTES);
        return true;
    }

    // A closed box with the given floor and ceiling.
    Sector* Box(float floor = 0, float ceiling = 20)
    {
        b.AddBox(0, 0, 20, 20, floor, ceiling);
        b.Finish();
        return b.Room(0);
    }
    // Runs frames until the actor's vertical speed and height stop changing (at most n).
    void Settle(Actor* a, uint32_t flags, int n = 400)
    {
        for (int i = 0; i < n; ++i) Physics_MoveActor(a, flags, nullptr);
    }

    fs::path folder;
    fs::path previous;
    RoomBuilder b{6};
};

TEST_F(PhysicsTest, DemoFilesLoad)
{
    const fs::path data = fs::path(DUSTREL_TEST_DATA) / ".." / ".." / "data";
    for (const char* name : {"default.phy", "air.phy", "water.phy"})
    {
        fs::copy_file(data / name, folder / name);
        PhysicsParams p{};
        EXPECT_TRUE(Load(name, &p)) << name << "\n" << ts.AllLog();
        EXPECT_GT(p.maxVel, 0.0f) << name;
    }
}

TEST_F(PhysicsTest, EveryKeyFillsItsField)
{
    PhysicsParams p{};
    ASSERT_TRUE(Load(Write("all.phy", "PHYS 1.0\n"
                                      "# comment\n"
                                      "\n"
                                      "ACCEL X: 1 Y: 2 Z: 3\n"
                                      "DECEL X: 4 Y: 5 Z: 6\n"
                                      "MAX_VEL: 7\n"
                                      "JUMP_VEL: 8\n"
                                      "STEP_HEIGHT: 9\n"
                                      "STEP_SPEED: 10\n"
                                      "BODY_YAW_RATE: 11\n"
                                      "HEAD_YAW_RATE: 12\n"
                                      "HEAD_YAW_LOOK_BACK_RATE: 13\n"
                                      "HEAD_YAW_RETURN_RATE: 14\n"
                                      "PITCH_RATE: 15\n"
                                      "MAX_VEL: 7.5\n" // the last wins
                           ),
                     &p));
    const float* v = &p.accelX;
    for (int i = 0; i < 15; ++i)
        EXPECT_FLOAT_EQ(v[i], i == 6 ? 7.5f : static_cast<float>(i + 1)) << i;
    EXPECT_EQ(p.offGroundAbility, 0.0f); // absent: stays 0
}

TEST_F(PhysicsTest, UnknownLinesAreLoggedAndSkipped)
{
    PhysicsParams p{};
    ASSERT_TRUE(Load(Write("extra.phy", "PHYS 1.0\nGRAVITY WELL 3\nMAX_VEL: 2\n"), &p));
    EXPECT_FLOAT_EQ(p.maxVel, 2.0f);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("physics_LoadPhysics: Unrecognized line in .phy file <GRAVITY WELL 3>\n"),
              std::string::npos);
}

struct CorruptCase
{
    const char* name;
    const char* text;
    const char* logged; // a piece of the logged reason
};

class PhysicsCorruptTable : public PhysicsTest, public ::testing::WithParamInterface<CorruptCase>
{
};

TEST_P(PhysicsCorruptTable, IsRefusedWithAReason)
{
    const CorruptCase& c = GetParam();
    PhysicsParams p{};
    const std::string path = Write("bad.phy", c.text);
    EXPECT_FALSE(Load(path, &p));
    EXPECT_NE(ts.AllLog().find(c.logged), std::string::npos) << ts.AllLog();
    // Nothing was registered.
    Res_RegisterType(PHYSICS_RESOURCE_TYPE, [](ResRequest*) -> int32_t { return 0; });
    EXPECT_EQ(Res_GetHandle(PHYSICS_RESOURCE_TYPE, path.c_str()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicsCorruptTable,
    ::testing::Values(
        CorruptCase{"empty", "", "Expecting 'PHYS (major#).(minor#)'"},
        CorruptCase{"no_header", "MAX_VEL: 3\n", "got <MAX_VEL: 3>"},
        CorruptCase{"version_1_1", "PHYS 1.1\nMAX_VEL: 3\n",
                    "Invalid version# <1,1> supported version is: <1.0>"},
        CorruptCase{"version_2_0", "PHYS 2.0\n", "Invalid version# <2,0>"},
        CorruptCase{"accel_without_z", "PHYS 1.0\nMAX_VEL: 3\nACCEL X: 1 Y: 2\n",
                    "Unrecognized line in .phy file <ACCEL X: 1 Y: 2>"},
        CorruptCase{"not_a_number", "PHYS 1.0\nMAX_VEL: fast\n", "bad values"},
        CorruptCase{"infinite", "PHYS 1.0\nJUMP_VEL: 1e99\n", "bad values"},
        CorruptCase{"nan", "PHYS 1.0\nPITCH_RATE: nan\n", "bad values"},
        CorruptCase{"yaw_rate_3e38", "PHYS 1.0\nBODY_YAW_RATE: 3e38\n", "bad values"},
        CorruptCase{"accel_beyond_use", "PHYS 1.0\nACCEL X: 1 Y: -2e5 Z: 1\n", "bad values"},
        CorruptCase{"trailing_junk", "PHYS 1.0\nSTEP_HEIGHT: 2 meters\n", "bad values"},
        CorruptCase{"binary", "PHYS 1.0\nMAX_VEL:\x01\x02\n", "bad values"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsTest, MissingFileIsNotHandled)
{
    ResRequest request{RES_OP_LOAD, "/nonexistent/x.phy", PHYSICS_RESOURCE_TYPE, 0, 0};
    EXPECT_EQ(physics_LoadPhysics(&request), 0);
    ResRequest other{RES_OP_PAGEOUT, "x", PHYSICS_RESOURCE_TYPE, 0, 0};
    EXPECT_EQ(physics_LoadPhysics(&other), 0);
}

TEST_F(PhysicsTest, DecelerationModes)
{
    Actor_SetFrameTime(0.1f);
    const float rates[3] = {10, 10, 10};
    float v[3] = {5, -0.5f, 0.5f};
    Physics_ApplyDecel(nullptr, v, rates, 0);
    EXPECT_FLOAT_EQ(v[0], 4.0f);
    EXPECT_EQ(v[1], 0.0f); // never past zero
    EXPECT_EQ(v[2], 0.0f);
    const float base[3] = {2, 0, 0};
    float w[3] = {4, 0, 0};
    Physics_ApplyDecel(base, w, rates, 1);
    EXPECT_NEAR(w[0], 2.0f + 2.0f * std::exp(-0.4f), 1e-5);
    float tiny[3] = {0.00005f, 0, 0};
    Physics_ApplyDecel(nullptr, tiny, rates, 2);
    EXPECT_EQ(tiny[0], 0.0f);
}

TEST_F(PhysicsTest, FrictionAndBounces)
{
    Sector* s = Box();
    s->friction = 0.4f;
    EXPECT_FLOAT_EQ(Physics_GetFriction(s, 0), 0.4f);
    EXPECT_FLOAT_EQ(Physics_GetFriction(s, 1), 1.0f);
    EXPECT_FLOAT_EQ(Physics_GetFriction(s, 2), 0.0f);
    float a[3] = {10, 3, 10};
    Physics_ScaleAccel(a, s, 0);
    EXPECT_FLOAT_EQ(a[0], 4.0f);
    EXPECT_FLOAT_EQ(a[1], 3.0f);

    s->elasticity = 0.5f;
    float v[3] = {0, -10, 0};
    EXPECT_FLOAT_EQ(Physics_BounceFloor(s, v, 0), 5.0f);
    EXPECT_FLOAT_EQ(v[1], -5.0f); // damped, direction kept: the caller removes it
    float c[3] = {0, 10, 0};
    Physics_BounceCeiling(s, c, 2);
    EXPECT_FLOAT_EQ(c[1], -2.0f);

    // Into a wall at 100 units per second: damped by 0.9 and turned back by the restitution.
    Wall* east = b.WallOf(0, 2); // x = 20, direction (0, -1)
    float w[3] = {100, 0, 7};
    const float impact = Physics_WallBounce(w, east, 0.5f);
    EXPECT_FLOAT_EQ(impact, 100.0f);
    EXPECT_NEAR(w[0], -5.0f, 1e-4);
    EXPECT_NEAR(w[2], 7.0f, 1e-4);
}

TEST_F(PhysicsTest, RestingOnAFlatFloorGetsNoVerticalMotion)
{
    Sector* s = Box();
    Actor* a = MakeActor(s, 10, 0, 10, 1, 4);
    Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    EXPECT_EQ(a->y, 0.0f);
    EXPECT_EQ(a->velY, 0.0f);
    float pos[3] = {10, 0, 10};
    float vy = 0;
    EXPECT_EQ(Physics_ApplyGravity(s, pos, &vy, 0.01f, 0.0f), 0);
}

TEST_F(PhysicsTest, ADroppedActorFallsAndSettlesOnTheFloor)
{
    Sector* s = Box(2, 40);
    Actor* a = MakeActor(s, 10, 30, 10, 1, 4);
    const float dt = 0.05f;
    Actor_SetFrameTime(dt);
    Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    // One frame: v = g dt, then y += v dt.
    EXPECT_FLOAT_EQ(a->velY, -60.0f * dt);
    EXPECT_FLOAT_EQ(a->y, 30.0f - 60.0f * dt * dt);
    Settle(a, PHYSICS_GRAVITY);
    EXPECT_FLOAT_EQ(a->y, 2.0f);
    EXPECT_EQ(a->velY, 0.0f);
}

TEST_F(PhysicsTest, OnASlopedFloorItSettlesAtTheSlopesHeight)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    Slope* slope = b.SlopeFloor(0, 0, 1024); // hinged on the west wall, rising toward +x
    b.Finish();
    Sector* s = b.Room(0);
    s->flags |= PHYSICS_SECTOR_NO_SLIDE; // stays where it lands
    Actor* a = MakeActor(s, 10, 30, 10, 1, 4);
    Settle(a, PHYSICS_GRAVITY);
    EXPECT_NEAR(a->y, Slope_HeightAt(slope, a->x, a->z), 1e-4);
    EXPECT_GT(a->y, 0.5f);
    // Without the no-slide bit, on a floor with little friction, it slides down toward the
    // hinge.
    s->flags &= ~PHYSICS_SECTOR_NO_SLIDE;
    s->friction = 0.2f;
    const float x0 = a->x;
    for (int i = 0; i < 10; ++i) Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    EXPECT_LT(a->x, x0);
}

TEST_F(PhysicsTest, AJumpReachesTheApexOfItsSteps)
{
    Sector* s = Box(0, 200);
    const float dt = 0.02f;
    Actor_SetFrameTime(dt);
    Actor* a = MakeActor(s, 10, 0, 10, 1, 4);
    const float jump = 24.0f;
    a->velY = jump;
    // Each frame: v += g dt, then y += v dt; the apex is where v stops being positive.
    float y = 0, v = jump, apex = 0;
    float highest = 0;
    for (int i = 0; i < 200; ++i)
    {
        v += -60.0f * dt;
        y += v * dt;
        apex = std::max(apex, y);
        Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
        highest = std::max(highest, a->y);
    }
    EXPECT_FLOAT_EQ(highest, apex);
    EXPECT_NEAR(apex, jump * jump / 120.0f, jump * dt); // close to v^2 / 2g
    EXPECT_EQ(a->y, 0.0f);
}

TEST_F(PhysicsTest, AHeadAtTheCeilingIsPutBackBelowIt)
{
    Sector* s = Box(0, 10);
    Actor* a = MakeActor(s, 10, 5, 10, 1, 4);
    a->velY = 100;
    Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    EXPECT_FLOAT_EQ(a->y, 6.0f);
}

TEST_F(PhysicsTest, AFallIntoWaterSplashesOnce)
{
    // Room 0 above room 1 (water, bit 7), stacked through the vertical adjoin.
    b.AddBox(0, 0, 20, 20, 10, 40);
    b.AddBox(0, 0, 20, 20, 0, 10);
    b.Finish();
    Sector* air = b.Room(0);
    Sector* water = b.Room(1);
    air->pVAdjoin = water;
    water->pVAdjoin = air;
    water->flags |= PHYSICS_SECTOR_WATER;
    static int splashes = 0;
    splashes = 0;
    Physics_GetLinks()->SpawnSmallSplash = [](Sector*, const float*) { ++splashes; };
    Actor* a = MakeActor(air, 10, 20, 10, 1, 4);
    Settle(a, PHYSICS_GRAVITY, 200);
    EXPECT_EQ(splashes, 1);
    EXPECT_EQ(a->sector, water);
    // Surfacing moves it back up without a splash.
    a->y = 9.5f;
    a->velY = 40.0f;
    Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    EXPECT_EQ(a->sector, air);
    EXPECT_EQ(splashes, 1);
    *Physics_GetLinks() = PhysicsLinks{};
}

TEST_F(PhysicsTest, ABodyPushedIntoAWallAtAnAngleSlidesAlongIt)
{
    Sector* s = Box();
    Actor* a = MakeActor(s, 17, 0, 5, 1, 4);
    // Toward the east wall (x = 20) and along +z.
    float from[3] = {a->x, a->y, a->z};
    float to[3] = {a->x + 6, a->y, a->z + 4};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = s;
    move.pFrom = from;
    move.pTo = to;
    move.height = 4;
    move.radius = 1;
    move.stepHeight = 4;
    EXPECT_EQ(Physics_MoveWithCollision(a, &move), s);
    EXPECT_NEAR(a->x, 19.0f - 0.001f, 0.01f); // against the wall, pushed out to its radius
    // and moved along it by what is left of the move once the sub-steps reach the wall: the
    // seventh of fifteen sub-steps is the last before the wall.
    EXPECT_NEAR(a->z, 5.0f + 4.0f * 7.0f / 15.0f, 1e-3);
}

TEST_F(PhysicsTest, ASectorCurrentCarriesABodyOnItsFloor)
{
    Sector* s = Box();
    float current[3] = {5, 0, 0};
    s->pVelocity2 = current;
    Actor* a = MakeActor(s, 5, 0, 10, 1, 4);
    Actor_SetFrameTime(0.01f);
    for (int i = 0; i < 20; ++i) Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
    // Deceleration runs toward the current (80 units/s^2 with friction 1): 5 is reached and kept.
    EXPECT_FLOAT_EQ(a->velX, 5.0f);
    EXPECT_GT(a->x, 5.0f);
    s->pVelocity2 = nullptr;
}

TEST_F(PhysicsTest, ARailCartIsPulledUpARailSlope)
{
    b.AddBox(0, 0, 40, 20, 0, 40);
    Slope* slope = b.SlopeFloor(0, 0, 1024); // rising toward +x
    b.Finish();
    Sector* s = b.Room(0);
    s->flags |= PHYSICS_SECTOR_RAIL | PHYSICS_SECTOR_RAIL_SLOPE;
    static int pulls = 0, stops = 0;
    pulls = stops = 0;
    Physics_GetLinks()->PlayPullSound = [](Actor*) { ++pulls; };
    Physics_GetLinks()->StopPullSound = [](Actor*) { ++stops; };
    Actor* a = MakeActor(s, 10, Slope_HeightAt(slope, 10, 10), 10, 1, 2);
    a->yaw = 4096; // facing +x, up the slope
    Physics_MoveActor(a, PHYSICS_RAIL | PHYSICS_SPIN, nullptr);
    EXPECT_EQ(pulls, 1);
    EXPECT_GT(a->velX, 4.0f);                                   // kept at the climbing speed
    EXPECT_NEAR(a->y, Slope_HeightAt(slope, a->x, a->z), 1e-3); // stuck to the rail
    a->yaw = 12288;                                             // facing down the slope: no pull
    Physics_MoveActor(a, PHYSICS_RAIL | PHYSICS_SPIN, nullptr);
    EXPECT_EQ(stops, 1);
    *Physics_GetLinks() = PhysicsLinks{};
}

TEST_F(PhysicsTest, ALimitWithoutAContactLineStopsTheSlide)
{
    Sector* s = Box(0, 10);
    Actor* a = MakeActor(s, 10, 0, 10, 1, 4);
    float from[3] = {10, 0, 10};
    float to[3] = {13, 0, 12};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = s;
    move.pFrom = from;
    move.pTo = to;
    move.height = 12; // taller than the room: a limit of the start sector, no sloped ceiling
    move.radius = 1;
    move.stepHeight = 2;
    EXPECT_EQ(Physics_MoveWithCollision(a, &move), s);
    EXPECT_EQ(move.query.kind, COLLIDE_KIND_LIMITS);
    EXPECT_FLOAT_EQ(a->x, 10.0f); // not moved, and not slid along a stale line
    EXPECT_FLOAT_EQ(a->z, 10.0f);
}

TEST_F(PhysicsTest, AStepIsClimbedOnlyWithinTheStepHeight)
{
    // Room 0 (floor 0) next to room 1 whose floor is `rise` higher.
    for (float rise : {1.5f, 3.0f})
    {
        RoomBuilder r(2); // the actor is deleted before the rooms go
        r.AddBox(0, 0, 10, 10, 0, 20);
        r.AddBox(10, 0, 20, 10, rise, 20);
        r.Join(0, 2, 1, 0);
        r.Finish();
        Actor* a = MakeActor(r.Room(0), 7, 0, 5, 1, 2); // step height = its height, 2
        a->velX = 40;
        Actor_SetFrameTime(0.05f);
        for (int i = 0; i < 40; ++i)
        {
            a->velX = 40;
            Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
        }
        if (rise < 2.0f)
        {
            EXPECT_EQ(a->sector, r.Room(1)) << rise;
            EXPECT_FLOAT_EQ(a->y, rise);
        }
        else
        {
            EXPECT_EQ(a->sector, r.Room(0)) << rise;
            EXPECT_LT(a->x, 10.0f);
        }
        Actor_Delete(a);
    }
}

TEST_F(PhysicsTest, AClosedOpeningStopsAtTheWallLineUnlessItIsARail)
{
    RoomBuilder r(2);
    r.AddBox(0, 0, 10, 10, 0, 20);
    r.AddBox(10, 0, 20, 10, 0, 20);
    r.Join(0, 2, 1, 0);
    r.Finish();
    Wall* door = r.WallOf(0, 2);
    door->flags |= WALL_FLAG_CLOSED;
    float from[3] = {5, 0, 5};
    float to[3] = {15, 0, 5};
    float m[2] = {10, 0};
    EXPECT_EQ(
        physics_ResolveMove(nullptr, r.Room(0), from, to, m, nullptr, 4, 2, 0, nullptr, nullptr),
        nullptr);
    EXPECT_FLOAT_EQ(to[0], 10.0f);
    EXPECT_EQ(m[0], 0.0f);
    door->flags2 |= WALL_FLAG2_RAIL;
    float to2[3] = {15, 0, 5};
    float m2[2] = {10, 0};
    EXPECT_EQ(
        physics_ResolveMove(nullptr, r.Room(0), from, to2, m2, nullptr, 4, 2, 0, nullptr, nullptr),
        r.Room(1));
    EXPECT_FLOAT_EQ(to2[0], 15.0f);
}

TEST_F(PhysicsTest, AZeroMoveStillPushesARailCartOffARail)
{
    Sector* s = Box();
    Wall* west = b.WallOf(0, 0); // direction (0, 1)
    west->flags2 |= WALL_FLAG2_RAIL;
    Actor* a = MakeActor(s, 0.5f, 0, 10, 1, 2);
    float from[3] = {a->x, a->y, a->z};
    float to[3] = {a->x, a->y, a->z};
    float v[3] = {0, 0, 0};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = s;
    move.pFrom = from;
    move.pTo = to;
    move.pVel = v;
    move.height = 2;
    move.radius = 1;
    move.stepHeight = 2;
    move.groundMode = PHYSICS_GROUND_SLIDE;
    EXPECT_EQ(Physics_MoveWithCollision(a, &move), s);
    EXPECT_FLOAT_EQ(v[0], -5.0f * west->dirZ);
    EXPECT_FLOAT_EQ(v[2], 5.0f * west->dirX);
}

TEST_F(PhysicsTest, ARailSectorWithoutARailWallKeepsTheYaw)
{
    Sector* s = Box();
    s->flags |= PHYSICS_SECTOR_RAIL;
    Actor* a = MakeActor(s, 10, 0, 10, 1, 2);
    a->yaw = 1234;
    Physics_MoveActor(a, PHYSICS_RAIL, nullptr);
    EXPECT_EQ(a->yaw, 1234);
    // With a rail wall the yaw turns toward it, a step at a time.
    b.WallOf(0, 1)->flags2 |= WALL_FLAG2_RAIL; // north wall, direction +x: angle 4096
    Physics_MoveActor(a, PHYSICS_RAIL, nullptr);
    EXPECT_GT(a->yaw, 1234);
}

TEST_F(PhysicsTest, PathTest)
{
    RoomBuilder& r = b;
    r.AddBox(0, 0, 10, 10, 0, 20);
    r.AddBox(10, 0, 20, 10, 5, 20);
    r.Join(0, 2, 1, 0);
    r.Finish();
    Actor* a = MakeActor(r.Room(0), 5, 0, 5, 1, 4);
    const float from[3] = {5, 0, 5};
    float inside[3] = {8, 0, 6};
    EXPECT_EQ(Physics_TestPath(a, from, inside), 1);
    float beyond[3] = {15, 0, 5}; // the floor rises by 5: no step of 3 takes it
    EXPECT_EQ(Physics_TestPath(a, from, beyond), 0);
    EXPECT_FLOAT_EQ(beyond[0], 15.0f);
}

TEST_F(PhysicsTest, BallisticAimHitsTheTarget)
{
    const float from[3] = {0, 0, 0};
    const float to[3] = {30, 5, 40};
    Angle yaw, pitch, pitch2;
    ASSERT_EQ(Physics_AimBallistic(from, to, 60.0f, &yaw, &pitch, &pitch2), 1);
    EXPECT_EQ(yaw, Math_ArcTan2(30, 40));
    EXPECT_LT(static_cast<int16_t>(pitch), static_cast<int16_t>(pitch2));
    // Fly the flatter shot: it passes the target's height at its distance.
    const float p = static_cast<float>(static_cast<int16_t>(pitch)) / 16384.0f * 6.2831853f;
    const float t = 50.0f / (60.0f * std::cos(p));
    EXPECT_NEAR(60.0f * std::sin(p) * t - 30.0f * t * t, 5.0f, 0.5f);
    // Out of reach: outputs unchanged.
    const float far[3] = {1000, 0, 0};
    Angle keep = 77;
    EXPECT_EQ(Physics_AimBallistic(from, far, 10.0f, &keep, &keep, &keep), 0);
    EXPECT_EQ(keep, 77);
}

TEST_F(PhysicsTest, NamedLogicIsRegisteredAndDrivesTheObject)
{
    EXPECT_NE(CmmEng_FindSymbol("Physics_LogicNew"), nullptr);
    EXPECT_NE(CmmEng_FindSymbol("Physics_Dispatch"), nullptr);
    Sector* s = Box();
    Actor* a = MakeActor(s, 10, 5, 10, 1, 2);
    CmmWord tick[4] = {CmmEng_Word(a), 118, 0, 0};
    EXPECT_EQ(Physics_Dispatch(4, tick), 0);
    EXPECT_EQ(a->timer, 0u); // falling
    Settle(a, PHYSICS_GRAVITY);
    Physics_Dispatch(4, tick);
    EXPECT_EQ(a->timer, 1000u);

    WorldEvent on{};
    on.type = 2013;
    CmmWord net[4] = {CmmEng_Word(a), 120, CmmEng_Word(&on), 0};
    a->flags &= ~ACTOR_MASTER;
    Physics_Dispatch(4, net);
    EXPECT_TRUE(a->flags & ACTOR_MASTER);
    EXPECT_EQ(a->timer, 0u);
    WorldEvent off{};
    off.type = 2014;
    net[2] = CmmEng_Word(&off);
    Physics_Dispatch(4, net);
    EXPECT_FALSE(a->flags & ACTOR_MASTER);
    EXPECT_EQ(a->timer, 0xFFFFFFFFu);

    // Creation sets the dispatcher as the logic; without a costume loader it cannot finish.
    CmmWord create[4] = {CmmEng_Word(a), 101, 0, 0};
    EXPECT_EQ(Physics_LogicNew(4, create), 1);
    Physics_GetLinks()->LoadCostume = [](Actor*, MHANDLE) { return 0; };
    Physics_GetLinks()->ItemGetDataStr = [](MHANDLE, const char* key, char* buffer, int size)
    {
        snprintf(buffer, static_cast<size_t>(size), "%s", strcmp(key, "MASTER") == 0 ? "off" : "");
        return 0;
    };
    a->flags |= ACTOR_MASTER;
    EXPECT_EQ(Physics_LogicNew(4, create), 1); // a logic is set already: refused
    Actor_ClearLogic(a);
    EXPECT_EQ(Physics_LogicNew(4, create), 0);
    EXPECT_STREQ(a->logicFunc, "Physics_Dispatch");
    EXPECT_FALSE(a->flags & ACTOR_MASTER);
    EXPECT_EQ(a->timer, 0xFFFFFFFFu);
    *Physics_GetLinks() = PhysicsLinks{};

    // A record that is not an actor stops the program.
    uint32_t notAnActor[4] = {0, 0, 0, 0};
    CmmWord bad[2] = {CmmEng_Word(notAnActor), 118};
    EXPECT_THROW(Physics_Dispatch(2, bad), TestFatalError);
}

TEST_F(PhysicsTest, ModuleBlock)
{
    ts.ClearLog();
    TestSaveStream::Clear();
    EXPECT_EQ(Physics_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Physics System(Success)\n");
    TestSaveStream::Rewind();
    EXPECT_EQ(Physics_SysRestore(TestSaveStream::Read), 0);
}
} // namespace
