// The player in the demo level from the archive, with its script, elevators and triggers, driven
// by scripted controls on the fake clock (33 ms a frame, the world's own update calling the
// player's logic): the spawn at the start position from the character's item file, turning and
// looking, walking and sliding along a wall, the door opened with Use on its switch, the sill's
// step, the lift to the ledge, the jump's apex, the pool and the low passage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/levelline.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "host/host_registry.h"
#include "platform/src/platform_settings.h"
#include "demo_fixture.h"
#include "sound_ear.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/logic.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"

namespace
{
// What the level and the player told the test.
struct Seen
{
    ResHandle level = 0;
    std::vector<StartPosition> starts;
    int endLevel = 0;
};
Seen seen;
// The display's overlay strength as the player last set it (an out-of-range level only reads it).
int OverlayLevel()
{
    return Display_SetOverlayLevel(-1);
}
PlayerControl g_in[PLAYER_CONTROLS];

class PlayerDemoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(8192, 8192);
        ModuleDesc d{};
        ASSERT_NO_FATAL_FAILURE(demotest::StartDemoWorld(ts, true));
        ASSERT_EQ(Item_SysInitialize(ts, &d), 0);
        Item_RegisterType();
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(Elevator), TEST_MODULE(Trigger), TEST_MODULE(Inf), TEST_MODULE(Wax)}));
        Wax_RegisterType();
        ASSERT_EQ(Logic_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Logic_SysStartup(), 0);
        ASSERT_EQ(Player_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        // The character's jump sound, which the demo archive does not hold, beside it.
        SoundEar::WriteWave((dir.path / "uljump.wav").string());
        ASSERT_NE(res_FileOpen((dir.path.string() + "/").c_str()), nullptr);
        ASSERT_TRUE(ear.Open()) << ts.AllLog();
        seen = Seen{};
        memset(g_in, 0, sizeof g_in);
        LevelLinks level = demotest::QuietLevelLinks();
        level.setStartPosition = [](const StartPosition* p) { seen.starts.push_back(*p); };
        *Level_GetLinks() = level;
        static TriggerLinks links{};
        links.requestEndLevel = []() { ++seen.endLevel; };
        Trigger_SetLinks(&links);
        DB_SetLevelLink(demotest::LevelDbLink());
        Physics_GetLinks()->FloorSpeed = Elevator_GetFloorVelocity;
        Physics_GetLinks()->CeilingSpeed = Elevator_GetCeilingVelocity;
        PlayerLink player{};
        player.readControls = [](PlayerControl c[PLAYER_CONTROLS])
        { memcpy(c, g_in, sizeof g_in); };
        Display_EnableTinting(1);
        Display_SetOverlayLevel(0);
        Player_SetLink(&player);
        Logic_SetLink(nullptr);
        ASSERT_EQ(Logic_SysOpen(), 0);
        ASSERT_NO_FATAL_FAILURE(demotest::OpenLevelWorld());
        LoadDemo();
    }
    void TearDown() override
    {
        if (local())
        {
            Player_DetachActor(local());
            Player_Free(local());
            local() = nullptr;
            LocalPlayer = nullptr;
        }
        if (seen.level) Res_Free(seen.level);
        LoadedLevel = nullptr;
        seen.level = 0;
        Logic_SysClose();
        ear.Close();
        Res_PurgeAll();
        demotest::CloseLevelWorld();
        DB_SetLevelLink(nullptr);
        *Physics_GetLinks() = PhysicsLinks{};
        Player_SetLink(nullptr);
        Player_SysShutdown();
        Player_SysTerminate();
        Logic_SetLink(nullptr);
        Logic_SysShutdown();
        Logic_SysTerminate();
        demotest::StopLevelModules();
    }
    static PlayerRecord*& local()
    {
        static PlayerRecord* record = nullptr;
        return record;
    }
    // The level, its script and its objects, as the shell loads them.
    void LoadDemo()
    {
        ASSERT_NO_FATAL_FAILURE(demotest::LoadLevelAndScript(ts, &seen.level, &array));
        ASSERT_EQ(Res_Alloc(LEVEL_TYPE_OBTF, "demo.obt"), 1u) << ts.AllLog();
        Frame(); // the world's clock starts: frames from now on last 33 ms
    }
    Sector* ById(uint32_t id) { return Sector_FindById(&array, id); }
    // The shell's spawn: the record from the character's descriptor, an actor at the start.
    Actor* Spawn()
    {
        EXPECT_EQ(seen.starts.size(), 1u);
        if (seen.starts.empty()) return nullptr;
        const StartPosition& s = seen.starts[0];
        local() = Main_StartPlayer("cidulwin.itm", 'U');
        LocalPlayer = local();
        EXPECT_NE(local(), nullptr);
        Actor* a = Actor_New();
        a->logicClass |= LOGIC_PLAYER;
        a->yaw = static_cast<Angle>(std::lround(s.yaw * 16384.0f / 360.0f));
        Actor_SetPosition(a, s.x, s.y, s.z, ById(s.sectorId));
        EXPECT_EQ(Player_AttachActor(local(), a), 0);
        return a;
    }
    // The player somewhere else of the level, standing, facing `yaw`.
    Actor* SpawnAt(uint32_t sector, float x, float z, Angle yaw)
    {
        Actor* a = Spawn();
        demotest::StandOn(a, ById(sector), x, z, yaw);
        return a;
    }
    // One frame: the clock, the elevators' tasks and the world's update, which runs the
    // player's logic by name; keys pressed this frame are held from then on.
    void Frame(int n = 1) { demotest::RunFrames(ts, g_in, n); }
    template <typename F> int FramesUntil(F done, int limit)
    {
        for (int i = 1; i <= limit; ++i)
        {
            Frame();
            if (done()) return i;
        }
        return -1;
    }
    void Press(int channel, int16_t value = 5120) { g_in[channel] = {value, PLAYER_CTL_STARTED}; }
    void Hold(int channel, int16_t value) { g_in[channel].value = value; }
    void Release(int channel) { g_in[channel] = {0, 0}; }

    TestServices ts;
    SectorArray array{};
    demotest::ScratchDir dir{"pdemo_"};
    SoundEar ear; // the sounds the player starts
};

constexpr Angle kNorth = 0, kEast = 4096, kSouth = 8192, kWest = 12288;

TEST_F(PlayerDemoTest, ThePlayerSpawnsAtTheStartFromItsCharacterFile)
{
    Actor* a = Spawn();
    ASSERT_NE(a, nullptr);
    PlayerRecord* r = local();
    EXPECT_NE(r->descriptor, nullptr);
    EXPECT_EQ(r->footVolume, 100); // the descriptor's VOL_FEET
    EXPECT_STREQ(r->descriptorName, "cidulwin.itm");
    EXPECT_STREQ(a->logicFunc, "Player_InputFunc");
    EXPECT_EQ(a->sector, ById(1));
    EXPECT_FLOAT_EQ(a->x, 20.0f);
    EXPECT_FLOAT_EQ(a->z, 10.0f);
    EXPECT_FLOAT_EQ(a->eyeHeight, 5.5f);
    // The player's "Options" were created with their defaults, and stay for the next player.
    const std::pair<const char*, const char*> options[] = {
        {"MapPreference", "mapoverlay maporiented"},
        {"AutoPitch", "TRUE"},
        {"AutoAim", "TRUE"},
        {"MovePitchReturn", "FALSE"},
        {"HeadWave", "TRUE"},
        {"Crosshair", "FALSE"}};
    for (const auto& o : options)
    {
        char value[64] = "";
        Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "Options", o.first, value,
                             sizeof value);
        EXPECT_STREQ(value, o.second) << o.first;
    }
    // The land physics of the demo: air.phy, with its jump and step.
    auto* p = static_cast<PhysicsParams*>(ts->HandleLock(reinterpret_cast<MHANDLE>(r->airPhysics)));
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->jumpVel, 15.0f);
    EXPECT_FLOAT_EQ(p->stepHeight, 2.5f);
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(r->airPhysics));
    // Standing still it stays where it is, on the floor, and stands.
    Frame(30);
    EXPECT_FLOAT_EQ(a->x, 20.0f);
    EXPECT_FLOAT_EQ(a->z, 10.0f);
    EXPECT_FLOAT_EQ(a->y, 0.0f);
    EXPECT_TRUE(r->stateFlags & PLAYER_ON_GROUND);
    EXPECT_TRUE(r->stateFlags & PLAYER_ANIM_STAND);
    EXPECT_NEAR(a->eyeHeight, 5.49f, 1e-4);
}

// A peer's creation may replace the local player's actor: the record learns of the deletion
// and never keeps the freed address.
TEST_F(PlayerDemoTest, ADeletedActorIsTakenOutOfItsRecord)
{
    Actor* a = Spawn();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Player_GetActor(local()), a);
    Actor_DeleteQuiet(a);
    EXPECT_EQ(Player_GetActor(local()), nullptr);
    Frame(3); // the world goes on without it
    Actor* again = Actor_New();
    Actor_SetPosition(again, 20, 0, 10, ById(1));
    ASSERT_EQ(Player_AttachActor(local(), again), 0);
    EXPECT_EQ(Player_GetActor(local()), again);
}

TEST_F(PlayerDemoTest, TurningAndLookingHoldThePitchAtItsLimits)
{
    Actor* a = Spawn();
    Hold(2, 5120); // Right: 200 degrees a second
    Frame(10);
    EXPECT_EQ(a->yaw, 10 * 300); // trunc(200 x 0.033 x 45.5112) a frame
    Release(2);
    Hold(3, 8192); // Look Up
    Frame(60);
    EXPECT_EQ(static_cast<int16_t>(a->pitch), PLAYER_PITCH_LIMIT);
    Hold(3, -8192); // Look Down
    Frame(90);
    EXPECT_EQ(static_cast<int16_t>(a->pitch), -PLAYER_PITCH_LIMIT);
    g_in[3] = {0, PLAYER_CTL_ABSOLUTE}; // Look Forward
    Frame(60);
    EXPECT_EQ(a->pitch, 0);
    Release(3);
    Hold(7, 16384); // Look Right
    Frame(40);
    EXPECT_EQ(static_cast<int16_t>(a->eyeYaw), 4096);
    Release(7);
    Frame(40);
    EXPECT_EQ(a->eyeYaw, 0);
    EXPECT_EQ(a->yaw, 3000); // the body did not turn with the head
}

TEST_F(PlayerDemoTest, WalkingStopsAtTheWallAndSlidesAlongIt)
{
    Actor* a = SpawnAt(1, 20, 10, kWest);
    Hold(0, 5120);
    Frame(60);
    EXPECT_NEAR(a->x, 1.5f, 0.1f); // the radius from the west wall
    EXPECT_NEAR(a->z, 10.0f, 0.01f);
    EXPECT_TRUE(local()->stateFlags & PLAYER_ANIM_WALK);
    // Facing the wall at 45 degrees, the body slides north along it.
    a->yaw = static_cast<Angle>(kWest + 2048);
    Frame(30);
    EXPECT_NEAR(a->x, 1.5f, 0.1f);
    EXPECT_GT(a->z, 12.0f);
    EXPECT_EQ(a->sector, ById(1));
}

// A stride is 15 units, the first step half a stride from standing: some 25 units of walking
// take two steps, each the start room's floor sound at the descriptor's VOL_FEET.
TEST_F(PlayerDemoTest, WalkingStepsOnTheFloorAtEachStride)
{
    Actor* a = SpawnAt(1, 35, 5, kNorth);
    Frame(); // standing
    ASSERT_NE(ById(1)->pFloorSound, nullptr);
    ear.Clear();
    Hold(0, 5120);
    Frame(36);
    EXPECT_GT(a->z, 27.5f);                            // past 22.5 units of walking
    EXPECT_LT(a->z, 38.0f);                            // short of the wall
    const std::vector<std::string> steps(ear.Names()); // only steps: the floor is level
    ASSERT_EQ(steps.size(), 2u);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        EXPECT_EQ(steps[i], ById(1)->pFloorSound->name);
        EXPECT_EQ(ear.Volumes()[i], 100);
    }
    // Standing still takes no step.
    Hold(0, 0);
    Frame(10);
    const size_t count = ear.Names().size();
    Frame(60);
    EXPECT_EQ(ear.Names().size(), count);
}

TEST_F(PlayerDemoTest, UseOnTheSwitchOpensTheDoorAndTheSillIsAStep)
{
    Actor* a = Spawn();
    Sector* door = ById(2);
    Sector* hall = ById(3);
    // Straight ahead the closed door stops the walk.
    Hold(0, 5120);
    Frame(60);
    EXPECT_NEAR(a->z, 38.5f, 0.05f);
    EXPECT_EQ(door->ceilingY, door->floorY);
    // Use on the door itself does nothing: its switch is to the right.
    Release(0);
    Press(27);
    Frame(20);
    EXPECT_EQ(door->ceilingY, door->floorY);
    Hold(1, 5120); // Strafe Right, along the wall
    FramesUntil([&] { return a->x >= 32.0f; }, 100);
    Release(1);
    Frame(10);
    ASSERT_GE(a->x, 32.0f);
    Press(27); // Use
    Frame();
    EXPECT_GT(FramesUntil([&] { return door->ceilingY == 16.0f; }, 40), 0);
    // Back in front of the door and through it: up the sill's step, down into the hall.
    Hold(1, -5120);
    FramesUntil([&] { return a->x <= 20.0f; }, 100);
    Release(1);
    Hold(0, 5120);
    float top = 0.0f, view = 0.0f;
    const int frames = FramesUntil(
        [&]
        {
            if (a->sector == door) top = std::max(top, a->y);
            if (a->sector == hall) view = std::max(view, a->y + a->eyeHeight);
            return a->sector == hall && a->z > 48.0f;
        },
        100);
    EXPECT_GT(frames, 0);
    EXPECT_FLOAT_EQ(top, 2.0f);
    // Off the sill the body drops to the hall's floor while the view stays up and eases down.
    EXPECT_GT(view, 6.5f);
    Release(0);
    Frame(30);
    EXPECT_FLOAT_EQ(a->y, 0.0f);
    EXPECT_NEAR(a->eyeHeight, 5.49f, 1e-4); // eased back after the step down
}

TEST_F(PlayerDemoTest, TheLiftCarriesThePlayerToTheLedge)
{
    Sector* lift = ById(4);
    Sector* ledge = ById(5);
    Actor* a = SpawnAt(3, 30, 59, kEast);
    // Onto the lift when it is down; it rises to the ledge's height with the player on it.
    Hold(0, 5120);
    ASSERT_GT(FramesUntil([&] { return a->sector == lift && a->x > 44.0f; }, 600), 0);
    Release(0);
    ASSERT_GT(FramesUntil([&] { return lift->floorY == 16.0f; }, 400), 0);
    Frame();
    EXPECT_FLOAT_EQ(a->y, 16.0f);
    EXPECT_TRUE(local()->stateFlags & PLAYER_ON_GROUND);
    Hold(0, 5120);
    EXPECT_GT(FramesUntil([&] { return a->sector == ledge && a->x > 54.0f; }, 60), 0);
    EXPECT_FLOAT_EQ(a->y, 16.0f);
}

TEST_F(PlayerDemoTest, AJumpReachesItsApexAndLands)
{
    Actor* a = Spawn();
    Frame(5);
    Press(10);
    Frame();
    PlayerRecord* r = local();
    ASSERT_TRUE(r->stateFlags & PLAYER_JUMPING);
    const float j = 1.5f * 15.0f; // jump strength 1.5 at the default speed, JUMP_VEL 15
    EXPECT_NEAR(r->jumpApex, j * j / 120.0f + j * 0.033f, 1e-3);
    float top = a->y;
    const int landed = FramesUntil(
        [&]
        {
            top = std::max(top, a->y);
            return (r->stateFlags & PLAYER_ON_GROUND) != 0;
        },
        100);
    EXPECT_GT(landed, 0);
    EXPECT_NEAR(top, r->jumpApex, 0.6f);
    EXPECT_FLOAT_EQ(a->y, 0.0f);
    EXPECT_EQ(ear.Heard("uljump.wav"), 1);
}

TEST_F(PlayerDemoTest, ThePlayerFallsIntoThePoolSwimsAndClimbsOut)
{
    Sector* yard = ById(7);
    Sector* water = ById(12);
    Actor* a = SpawnAt(7, 112, 78, kNorth);
    PlayerRecord* r = local();
    Hold(0, 5120);
    ASSERT_GT(FramesUntil([&] { return a->sector == water; }, 100), 0);
    Release(0);
    // Under the surface the player swims: the head is under and the time counts.
    ASSERT_GT(FramesUntil([&] { return a->y < 16.0f; }, 100), 0);
    EXPECT_TRUE(r->stateFlags & PLAYER_HEAD_UNDER);
    EXPECT_TRUE(r->stateFlags & PLAYER_FEET_WET);
    // The time under water reaches the damage code: past a drowning time of half a second the
    // body loses 0.22 a second.
    r->drownTime = 0.5f;
    Frame(30);
    EXPECT_GT(r->underwaterTime, 0.9f);
    EXPECT_LT(r->health, 10.0f);
    r->drownTime = 30.0f;
    r->health = 10.0f;
    EXPECT_GT(OverlayLevel(), 0);
    // Turned back, swimming forward along the view.
    a->yaw = kSouth;
    const float z0 = a->z;
    Hold(0, 5120);
    Frame(20);
    EXPECT_LT(a->z, z0 - 2.0f);
    EXPECT_EQ(a->sector, water);
    // Jump kicks up to the surface, and the player climbs out onto the courtyard.
    Hold(10, 5120);
    ASSERT_GT(FramesUntil([&] { return a->sector == yard; }, 300), 0);
    Release(10);
    Release(0);
    Frame(30);
    EXPECT_FLOAT_EQ(a->y, 24.0f);
    EXPECT_FALSE(r->stateFlags & PLAYER_HEAD_UNDER);
    EXPECT_EQ(OverlayLevel(), 0);
}

TEST_F(PlayerDemoTest, TheLowPassageNeedsACrouch)
{
    Sector* crawl = ById(10);
    Actor* a = SpawnAt(7, 110, 50, kSouth);
    PlayerRecord* r = local();
    Hold(0, 5120);
    Frame(40);
    EXPECT_NEAR(a->z, 45.5f, 0.1f); // standing, the four-unit opening stops the body
    Hold(11, 5120);                 // Crouch
    ASSERT_GT(FramesUntil([&] { return a->sector == crawl && a->z < 40.0f; }, 100), 0);
    EXPECT_FLOAT_EQ(a->eyeHeight, r->crouchEyeHeight);
    EXPECT_TRUE(r->stateFlags & PLAYER_ANIM_CROUCH_WALK);
    // Standing up under the low ceiling is not possible: the body stays cramped.
    Release(11);
    Release(0);
    Frame(20);
    EXPECT_LE(a->eyeHeight + r->headHeight, 4.0f);
    EXPECT_FALSE(r->stateFlags & PLAYER_ANIM_STAND);
}

TEST_F(PlayerDemoTest, UpTheRampTheViewFollowsTheSlopeToTheCourtyard)
{
    Sector* ramp = ById(6);
    Sector* yard = ById(7);
    Actor* a = SpawnAt(5, 60, 59, kEast);
    Hold(0, 5120);
    ASSERT_GT(FramesUntil([&] { return a->sector == ramp && a->x > 80.0f; }, 100), 0);
    float sn, cs;
    Math_SinCos(a->yaw, &sn, &cs);
    const int16_t slope = Slope_GetPitch(ramp->pFloorSlope, sn, cs);
    EXPECT_GT(slope, 900);                                     // 8 up over 20 across
    EXPECT_NEAR(a->y, Sector_FloorAt(ramp, a->x, a->z), 0.4f); // a frame behind the climb
    EXPECT_NEAR(static_cast<int16_t>(a->pitch), slope, 60);    // auto-pitch toward the slope
    ASSERT_GT(FramesUntil([&] { return a->sector == yard && a->x > 96.0f; }, 100), 0);
    Release(0);
    Frame(40);
    EXPECT_FLOAT_EQ(a->y, 24.0f);
    EXPECT_EQ(a->pitch, 0);
}

std::vector<uint8_t>& Stream()
{
    static std::vector<uint8_t> bytes;
    return bytes;
}
size_t g_at = 0;
int StreamWrite(void* data, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(data);
    Stream().insert(Stream().end(), p, p + n);
    return 0;
}
int StreamRead(void* data, uint32_t n)
{
    if (g_at + n > Stream().size()) return 1;
    memcpy(data, Stream().data() + g_at, n);
    g_at += n;
    return 0;
}

TEST_F(PlayerDemoTest, TheHallsEnemysLogicRecordIsSavedAndRestoredByteForByte)
{
    Actor* player = SpawnAt(3, 20, 50, kNorth);
    // The enemy of the hall from the demo's item file, at difficulty 2.
    MHANDLE item = Item_LoadItem("bgy1.itm");
    ASSERT_NE(item, nullptr);
    Actor* enemy = Actor_New();
    Actor_SetPosition(enemy, 20, 0, 72, ById(3));
    LogicRecord record{};
    ASSERT_EQ(Logic_CreateEnemy(enemy, &record, item), 0) << ts.AllLog();
    EXPECT_FLOAT_EQ(record.health, 1.5f); // HEALTH 2.0 x 0.75
    EXPECT_EQ(enemy->repKind, ACTOR_REP_SPRITE);
    // It has seen the player: the target is a link to an actor, saved by its serial number.
    record.target = player;
    Logic_PushState(&record);
    Stream().clear();
    ASSERT_EQ(Logic_SaveRecord(StreamWrite, &record), 0);
    const std::vector<uint8_t> first = Stream();
    LogicRecord back{};
    g_at = 0;
    ASSERT_EQ(Logic_RestoreRecord(StreamRead, &back), 0) << ts.AllLog();
    EXPECT_EQ(g_at, first.size());
    EXPECT_EQ(back.target, player);
    EXPECT_EQ(Logic_StackDepth(&back), 1);
    Stream().clear();
    ASSERT_EQ(Logic_SaveRecord(StreamWrite, &back), 0);
    EXPECT_EQ(Stream(), first);
    Logic_FreeRecord(&back);
    Logic_FreeRecord(&record);
    Wax_FreeInstance(static_cast<WaxInstance*>(enemy->repInstance));
    Res_Free(enemy->repResource);
    enemy->repInstance = nullptr;
    enemy->repResource = 0;
    Actor_Delete(enemy);
    Res_Free(reinterpret_cast<ResHandle>(item));
}
} // namespace
