// The player's body movement in rooms built in code, with scripted controls and a fixed frame
// time: walking into a wall and sliding along it, the jump's apex, the step up, crouching under
// a low opening and swimming.
#include <filesystem>

#include "host/host_registry.h"
#include "tests/db/world2_env.h"
#include "util/src/res.h"
#include "win/src/player.h"

namespace
{
PlayerControl g_in[PLAYER_CONTROLS];

class PlayerMoveTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        dir = std::filesystem::path(::testing::TempDir()) / ("pmove_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Player_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        PlayerLink link{};
        link.readControls = [](PlayerControl c[PLAYER_CONTROLS]) { memcpy(c, g_in, sizeof g_in); };
        Player_SetLink(&link);
        memset(g_in, 0, sizeof g_in);
        record = Main_StartPlayer("none.itm", 'U');
        ASSERT_NE(record, nullptr);
        params = ts->HandleAlloc(sizeof(PhysicsParams));
        auto* p = static_cast<PhysicsParams*>(ts->HandleLock(params));
        *p = PhysicsParams{60, 0, 60, 30, 0, 30, 20, 30, 3, 10, 200, 120, 360, 180, 100, 0.25f};
        ts->HandleUnlock(params);
        record->airPhysics = record->waterPhysics = reinterpret_cast<uintptr_t>(params);
        Actor_SetFrameTime(0.05f);
    }
    void TearDown() override
    {
        Player_DetachActor(record);
        record->airPhysics = record->waterPhysics = 0;
        Player_Free(record);
        ts->HandleFree(params);
        Player_SetLink(nullptr);
        Player_SysShutdown();
        Player_SysTerminate();
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        WorldEnv::TearDown();
    }
    Actor* Spawn(Sector* s, float x, float z, Angle yaw = 0)
    {
        Actor* a = MakeActor(s, x, s->floorY, z, 1.5f, 6.0f);
        a->yaw = yaw;
        EXPECT_EQ(Player_AttachActor(record, a), 0);
        return a;
    }
    void Frames(Actor* a, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            Player_ProcessFrame(a);
            for (PlayerControl& c : g_in) c.flags &= ~PLAYER_CTL_STARTED;
        }
    }
    RoomBuilder b{4};
    PlayerRecord* record = nullptr;
    MHANDLE params = nullptr;
    std::filesystem::path dir;
};

TEST_F(PlayerMoveTest, WalkingStopsAtAWallAndSlidesAlongIt)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    g_in[0].value = 5120; // forward, along +z at yaw 0
    Frames(a, 60);
    EXPECT_NEAR(a->z, 18.5f, 0.2f); // the radius from the wall
    EXPECT_NEAR(a->x, 10.0f, 0.01f);
    EXPECT_EQ(a->sector, b.Room(0));
    EXPECT_LE(record->headWaveOffset, 0.0f);
    EXPECT_GE(record->headWaveOffset, -0.35f);
    // Facing the wall at 45 degrees, the body slides along it toward +x.
    a->yaw = 2048;
    Frames(a, 30);
    EXPECT_GT(a->x, 12.0f);
    EXPECT_NEAR(a->z, 18.5f, 0.2f);
}

TEST_F(PlayerMoveTest, AJumpReachesItsApex)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    Frames(a, 5); // settle the eye height
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    const float j = 45.0f; // (1.5 x 30 - 30) x 1 + 30
    ASSERT_TRUE(record->stateFlags & PLAYER_JUMPING);
    EXPECT_FLOAT_EQ(record->jumpApex, j * j / 120.0f + a->y);
    float top = a->y;
    for (int i = 0; i < 60; ++i)
    {
        Frames(a, 1);
        top = std::max(top, a->y);
    }
    EXPECT_NEAR(top, record->jumpApex, 1.5f);
    EXPECT_FLOAT_EQ(a->y, 0.0f); // landed
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_GROUND);
}

TEST_F(PlayerMoveTest, TheStepIsClimbedAndTheLowOpeningNeedsACrouch)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.AddBox(0, 20, 20, 40, 2, 40); // a step of 2 (the step height is 3)
    b.AddBox(-20, 0, 0, 20, 0, 4);  // a crawl space 4 high
    b.Join(0, 1, 1, 3);
    b.Join(0, 0, 2, 2);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    g_in[0].value = 5120;
    Frames(a, 40);
    EXPECT_EQ(a->sector, b.Room(1));
    EXPECT_FLOAT_EQ(a->y, 2.0f);
    // Into the crawl space (-x at yaw 12288): standing it blocks, crouched it lets the body in.
    Actor_SetPosition(a, 5, 0, 10, b.Room(0));
    a->yaw = 12288;
    Frames(a, 40);
    EXPECT_EQ(a->sector, b.Room(0));
    g_in[11].value = 5120;
    Frames(a, 60);
    EXPECT_EQ(a->sector, b.Room(2));
    EXPECT_LE(a->y + a->height, 4.0f);
    EXPECT_TRUE(record->stateFlags & PLAYER_ANIM_CROUCH_WALK);
    EXPECT_FALSE(record->stateFlags & (PLAYER_ANIM_STAND | PLAYER_ANIM_WALK | PLAYER_ANIM_RUN));
    // Running crouched gives the crouched run.
    g_in[23] = {150, PLAYER_CTL_DEVICE};
    Frames(a, 1);
    EXPECT_TRUE(record->stateFlags & PLAYER_ANIM_CROUCH_RUN);
    EXPECT_FALSE(record->stateFlags & PLAYER_ANIM_CROUCH_WALK);
}

TEST_F(PlayerMoveTest, SwimmingInThePool)
{
    b.AddBox(0, 0, 20, 40, -20, 0);
    b.Finish();
    Load(b);
    Sector* pool = b.Room(0);
    pool->flags |= PHYSICS_SECTOR_WATER;
    pool->gravity = -2.0f;
    Actor* a = Spawn(pool, 10, 5);
    Actor_SetPosition(a, 10, -10, 5, pool);
    g_in[0].value = 5120;
    Frames(a, 20);
    EXPECT_TRUE(record->stateFlags & PLAYER_HEAD_UNDER);
    EXPECT_NEAR(record->underwaterTime, 1.0f, 0.01f);
    EXPECT_GT(a->z, 10.0f);
    EXPECT_GT(a->y, -20.0f); // level swimming rises a little against the pool's weak pull
    // A kick with the jump key while sinking.
    g_in[0].value = 0;
    Actor_SetPosition(a, 10, -15, 10, pool);
    a->velY = -3.0f;
    g_in[10].value = 5120;
    Frames(a, 1);
    EXPECT_GT(a->velY, 0.0f);
}

TEST_F(PlayerMoveTest, ARisingFloorCarriesThePlayerAndRunningTiresIt)
{
    b.AddBox(0, 0, 20, 20, 0, 60);
    b.Finish();
    Load(b);
    Sector* lift = b.Room(0);
    Actor* a = Spawn(lift, 10, 10);
    Frames(a, 5);
    for (int i = 0; i < 40; ++i)
    {
        lift->floorY += 0.25f; // the lift moves up to the ledge at 10
        Frames(a, 1);
    }
    EXPECT_FLOAT_EQ(a->y, 10.0f);
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_GROUND);
    // Forward at full speed costs E_MOVE (-4) per second against E_REST (+4): no change; a jump
    // costs E_JUMP (-5) x its strength.
    record->stamina = 80.0f;
    g_in[0].value = 5120;
    Frames(a, 20);
    EXPECT_NEAR(record->stamina, 80.0f, 0.01f);
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_NEAR(record->stamina, 80.0f - 5.0f * 1.5f, 0.01f);
}

TEST_F(PlayerMoveTest, TheHeadWaveFollowsTheStride)
{
    b.AddBox(0, 0, 200, 200, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 100, 10);
    g_in[0].value = 5120;
    float lowest = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        Frames(a, 1);
        lowest = std::min(lowest, record->headWaveOffset);
    }
    EXPECT_LT(lowest, -0.1f);  // the eye dips between steps
    EXPECT_GE(lowest, -0.35f); // at most 0.35 at full speed
    Player_SetHeadWave(0);     // off: the offset keeps its last value
    const float kept = record->headWaveOffset;
    Frames(a, 5);
    EXPECT_FLOAT_EQ(record->headWaveOffset, kept);
}
} // namespace
