// Shots in the demo level through the shell itself, on the fake clock: a hit-scan against the
// hall's enemy arrives as one Shot message a frame and its logic takes it; bullets leave holes
// and puffs on the walls; dynamite flies, bounces and explodes after its fuse; a knife lies down
// as a pickup that is taken again; a flying projectile saved and restored flies on along the
// same path; effects are made in their sectors and not saved; the ammunition generator puts its
// rounds back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <array>
#include <cmath>
#include <strings.h>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "host/host_registry.h"
#include "platform/src/platform_settings.h"
#include "shell_demo_fixture.h"
#include "test_paths.h"
#include "util/src/graph.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/task.h"
#include "win/src/content/atx.h"
#include "win/src/frontend/iface.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/weapon.h"
#include "util/src/shellstate.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/logic.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/shell/rcp.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/shell/wiring.h"
#include "contracts/bytes.h"

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

class ShotDemoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("shot-demo");
        ASSERT_NO_FATAL_FAILURE(shelldemo::StartProgram(dir));
        Weapon_RegisterHandlers();
        Shot_RegisterDispatchers();
        FX_RegisterLogics();
        // The game clock stands still unless the test moves it.
        Services_PauseClock(1);
        now = 100000;
        Services_SetClock(now);

        StartNewGame();
    }
    // A single-player game of the level, as "-level" starts one.
    void StartNewGame()
    {
        Main_ResetGameSession();
        Main_NetSessionStart();
        Server_Activate("LOCAL");
        ASSERT_EQ(Main_BeginGame(nullptr), 0);
        snprintf(LevelName, sizeof(LevelName), "demo.lvt");
        ASSERT_EQ(Main_StartLevel("demo", 1), 0);
        GameType = 3;
        Main_SetScenario(5);
        GameState = 1;
        for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
        ASSERT_NE(Player(), nullptr);
        ASSERT_NE(Player()->actor, nullptr);
    }
    void TearDown() override
    {
        Main_CloseGame();
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static PlayerRecord* Player() { return static_cast<PlayerRecord*>(LocalPlayer); }
    // One pass of the core loop, with the clock 33 ms on.
    void Pass()
    {
        Tick();
        main_CorePass();
    }
    void Tick(uint32_t ms = 33)
    {
        now += ms;
        Services_SetClock(now);
        Actor_SetFrameTime(float(ms) / 1000.0f); // as the shell's frame sets it
        Task_Process();
    }
    static Sector* ById(uint32_t id)
    {
        const SectorArray a = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
        return Sector_FindById(&a, id);
    }
    static void Touch(Actor* a) { CmmEng_CallFunc(a->logicFunc, 4, a, 116, 0, Player()); }
    static int32_t Count(const char* name)
    {
        const int s = Player_FindItem(Player(), name);
        return s ? Player_GetItemCount(Player(), s) : -1;
    }
    // The game's slot save, with a small thumbnail as the front end hands one over.
    std::string SaveSlot(uint32_t slot)
    {
        char path[MAIN_NAME_FIELD];
        Main_MakeSlotName(slot, path, sizeof(path));
        GraphBitmap thumb{};
        EXPECT_EQ(Graph_CreateBitmap(4, 3, &thumb), 0);
        for (int i = 0; i < 12; ++i) static_cast<uint8_t*>(thumb.pixels)[i] = uint8_t(i * 7);
        EXPECT_EQ(Main_SaveGame(path, "demo save", &thumb), 0);
        return path;
    }
    // The game's names use the game's separator; the host maps it.
    static Bytes Load(std::string path)
    {
        for (char& c : path)
            if (c == '\\') c = '/';
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // What left for the network: the Shot messages and Explosions posted, still sent on.
    struct Sent
    {
        std::vector<uint32_t> shotTargets;
        int explosions = 0;
    };
    static Sent& sent()
    {
        static Sent s;
        return s;
    }
    static ShotLinks& original()
    {
        static ShotLinks links{};
        return links;
    }
    void Count()
    {
        sent() = Sent{};
        original() = *Shot_GetLinks();
        Shot_GetLinks()->PostShot = [](uint32_t target, uint32_t source, const ShotInfo* shot)
        {
            sent().shotTargets.push_back(target);
            original().PostShot(target, source, shot);
        };
        Shot_GetLinks()->PostExplosion = [](const char* name, Sector* sector, const float p[3])
        {
            ++sent().explosions;
            original().PostExplosion(name, sector, p);
        };
    }
    // The player standing at a spot of a sector, facing `yaw`.
    Actor* Stand(uint32_t sector, float x, float z, Angle yaw)
    {
        Actor* a = Player()->actor;
        Actor_SetPosition(a, x, ById(sector)->floorY, z, ById(sector));
        a->lastFloor = ById(sector)->floorY;
        a->yaw = yaw;
        a->velX = a->velY = a->velZ = 0.0f;
        return a;
    }
    // A shot from the player's eyes.
    static ShotInfo From(Actor* a, int32_t kind, float damage, Angle pitch = 0)
    {
        ShotInfo s{};
        s.kind = kind;
        s.damage = damage;
        s.mass = 1.0f;
        s.rate = 2.0f;
        s.reach = 200.0f;
        s.x = a->x;
        s.y = a->y + 5.0f;
        s.z = a->z;
        s.yaw = a->yaw;
        s.pitch = pitch;
        s.sector = a->sector;
        s.shooter = a;
        return s;
    }
    static int CountFX(uint32_t sectorId = 0)
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            n += (a->logicClass & LOGIC_FX) && (!sectorId || a->sector->levelId == sectorId);
        return n;
    }
    static Actor* ByLogic(const char* logic)
    {
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            if (strcmp(a->logicFunc, logic) == 0) return a;
        return nullptr;
    }

    fs::path dir;
    uint32_t now = 0;
};

TEST_F(ShotDemoTest, TwoHitScansOnTheHallsEnemyArriveAsOneShotMessageAndItsLogicTakesIt)
{
    Count();
    Actor* enemy = Actor_FindByAcadId(6);
    ASSERT_NE(enemy, nullptr);
    auto* record = reinterpret_cast<LogicRecord*>(enemy->logicData);
    ASSERT_NE(record, nullptr);
    Actor* player = Stand(3, 20, 50, 0); // south of the enemy, facing it
    const int32_t hits = LevelStats[1];
    const uint32_t before = record->evalTimer;
    ShotInfo a = From(player, SHOT_HITSCAN, 1.0f), b = From(player, SHOT_HITSCAN, 1.0f);
    EXPECT_EQ(Shot_Fire(&a, nullptr, 1), 1);
    EXPECT_EQ(Shot_Fire(&b, nullptr, 1), 1);
    Pass();
    ASSERT_EQ(sent().shotTargets.size(), 1u) << "one message for the frame's two hits";
    EXPECT_EQ(sent().shotTargets[0], enemy->nid);
    EXPECT_EQ(LevelStats[1], hits + 1);
    for (int i = 0; i < 3; ++i) Pass();
    // The enemy's logic read the Shot from the player: it looks again two seconds later.
    EXPECT_NE(record->evalTimer, before);
    EXPECT_GT(record->evalTimer, Logic_GetClock());
}

TEST_F(ShotDemoTest, ABulletIntoTheHallsWallLeavesAHoleAndAPuff)
{
    Actor* player = Stand(3, 10, 50, 12288); // facing the west wall
    const int before = CountFX(3);
    ShotInfo s = From(player, SHOT_BULLET, 1.0f);
    s.effects = 1;
    EXPECT_EQ(Shot_Fire(&s, nullptr, 1), 1);
    Actor* hole = FX_GetBulletHole(0);
    ASSERT_NE(hole, nullptr);
    EXPECT_EQ(hole->sector->levelId, 3u);
    EXPECT_NEAR(hole->x, 0.07f, 0.01f);
    EXPECT_EQ(CountFX(3) - before, 2) << "the hole and one puff";
}

TEST_F(ShotDemoTest, ThrownDynamiteBouncesOffFloorAndWallAndExplodesAfterItsFuse)
{
    Count();
    Actor* player = Stand(3, 30, 64, 4096); // ten units from the east wall, facing it
    player->pitch = 0;
    ShotInfo s = From(player, SHOT_EXPLODING, 0.0f);
    s.rate = 25.0f;
    s.projectile = Shot_GetProjectile("ptnt");
    ASSERT_NE(s.projectile, nullptr);
    Actor* stick = nullptr;
    ASSERT_EQ(Shot_Fire(&s, &stick, 1), 0);
    ASSERT_NE(stick, nullptr);
    Shot_ThrowHeld(stick, player, 1.0f);
    Stand(1, 20, 10, 0); // the thrower goes back to the start room, out of the blast
    bool wall = false;
    float lastVx = stick->velX;
    ProjectileRecord* r = Shot_FindRecord(stick);
    for (int i = 0; i < 60 && ByLogic("shot_ExpProjectileDispatch"); ++i)
    {
        Pass();
        if (!ByLogic("shot_ExpProjectileDispatch")) break;
        if (lastVx > 0.0f && stick->velX < 0.0f) wall = true;
        lastVx = stick->velX;
    }
    ASSERT_NE(ByLogic("shot_ExpProjectileDispatch"), nullptr) << "the fuse burns three seconds";
    EXPECT_EQ(r->bounced, 1) << "off the floor";
    EXPECT_TRUE(wall) << "off the east wall";
    EXPECT_EQ(sent().explosions, 0);
    Actor* enemy = Actor_FindByAcadId(6);
    const float dx = enemy->x - stick->x, dz = enemy->z - stick->z;
    const bool inReach = std::sqrt(dx * dx + dz * dz) < 20.0f;
    for (int i = 0; i < 40 && sent().explosions == 0; ++i) Pass();
    EXPECT_EQ(sent().explosions, 1);
    EXPECT_EQ(ByLogic("shot_ExpProjectileDispatch"), nullptr);
    int toEnemy = 0, toPlayer = 0;
    for (uint32_t t : sent().shotTargets)
    {
        toEnemy += t == enemy->nid;
        toPlayer += t == Player()->actor->nid;
    }
    EXPECT_EQ(toEnemy, inReach ? 1 : 0);
    EXPECT_EQ(toPlayer, 0) << "behind the door, out of sight and reach";
}

TEST_F(ShotDemoTest, AThrownKnifeLiesDownAsAKnifeThatIsTakenAgain)
{
    Actor* player = Stand(3, 20, 50, 8192); // facing south, the door's wall close by
    ShotInfo s = From(player, SHOT_PROJECTILE, 1.0f);
    s.rate = 12.0f;
    s.projectile = Shot_GetProjectile("pknife");
    Actor* knife = nullptr;
    ASSERT_EQ(Shot_Fire(&s, &knife, 1), 1);
    ASSERT_NE(knife, nullptr);
    Shot_ThrowHeld(knife, player, 0.5f);
    Stand(3, 35, 80, 0);
    // The knife is the one projectile that ticks (the crate of dynamite lies still).
    auto flying = []()
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            n += strcmp(a->logicFunc, "shot_ProjectileDispatch") == 0 && (a->flags & ACTOR_MASTER);
        return n;
    };
    for (int i = 0; i < 200 && flying() > 0; ++i) Pass();
    EXPECT_EQ(flying(), 0);
    Actor* lying = nullptr;
    for (Actor* a = Actor_First(); a; a = a->worldNext)
    {
        char name[32] = {};
        if (a->repResource) Res_GetName(a->repResource, name, sizeof name);
        if (strcasecmp(name, "gknife.nwx") == 0) lying = a;
    }
    ASSERT_NE(lying, nullptr) << "the knife's dead item lies where it stopped";
    EXPECT_STREQ(lying->logicFunc, "Inv_GroundObject");
    Touch(lying);
    EXPECT_EQ(Count("iknife"), 1);
}

TEST_F(ShotDemoTest, AProjectileSavedInFlightIsRestoredFlyingOnTheSamePath)
{
    Actor* player = Stand(3, 10, 50, 0);
    ShotInfo s = From(player, SHOT_EXPLODING, 0.0f);
    s.rate = 20.0f;
    s.projectile = Shot_GetProjectile("ptnt");
    Actor* stick = nullptr;
    Shot_Fire(&s, &stick, 1);
    ASSERT_NE(stick, nullptr);
    player->pitch = 1000;
    Shot_ThrowHeld(stick, player, 1.0f);
    Stand(1, 20, 10, 0);
    for (int i = 0; i < 4; ++i) Pass();
    const std::string slot = SaveSlot(1);
    std::vector<std::array<float, 3>> path;
    for (int i = 0; i < 8; ++i)
    {
        Pass();
        Actor* a = ByLogic("shot_ExpProjectileDispatch");
        ASSERT_NE(a, nullptr);
        path.push_back({a->x, a->y, a->z});
    }
    // The clock runs on from here: the restored world's next frame is as long as any.
    Main_UnloadLevel();
    ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
    main_CorePass();
    Actor* back = ByLogic("shot_ExpProjectileDispatch");
    ASSERT_NE(back, nullptr) << "the stick comes back with its logic";
    ProjectileRecord* r = Shot_FindRecord(back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, SHOT_EXPLODING);
    EXPECT_EQ(r->held, 0);
    EXPECT_STREQ(r->definition->name, "ptnt.itm");
    EXPECT_EQ(r->shot.shooter, Player()->actor) << "its thrower found again";
    for (int i = 0; i < 8; ++i)
    {
        Pass();
        Actor* a = ByLogic("shot_ExpProjectileDispatch");
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->x, path[size_t(i)][0], 0.01f) << i;
        EXPECT_NEAR(a->y, path[size_t(i)][1], 0.01f) << i;
        EXPECT_NEAR(a->z, path[size_t(i)][2], 0.01f) << i;
    }
}

TEST_F(ShotDemoTest, BloodAndSplashesAreMadeInTheirSectorsAndNeverSaved)
{
    Actor* player = Stand(3, 20, 50, 0);
    ShotInfo s = From(player, SHOT_BULLET, 1.0f);
    Shot_Fire(&s, nullptr, 1);
    Pass();
    int blood = 0;
    for (Actor* a = Actor_First(); a; a = a->worldNext)
        if (strcmp(a->logicFunc, "fx_BloodLogic") == 0)
        {
            ++blood;
            EXPECT_EQ(a->sector->levelId, 3u) << "in the enemy's sector";
        }
    EXPECT_EQ(blood, 1);
    // Down into the courtyard's pool: the water's surface splashes.
    Actor* wet = Stand(8, 110, 86, 0);
    ShotInfo down = From(wet, SHOT_BULLET, 1.0f, 14336); // 45 degrees down
    down.effects = 1;
    Shot_Fire(&down, nullptr, 1);
    EXPECT_GE(CountFX(8), 1);
    EXPECT_EQ(FX_GetBulletHole(0), nullptr) << "water takes no mark";
    ASSERT_GT(CountFX(), 0);
    const std::string slot = SaveSlot(1);
    Main_UnloadLevel();
    ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
    main_CorePass();
    EXPECT_EQ(CountFX(), 0);
}

TEST_F(ShotDemoTest, TheGeneratorPutsTheStartRoomsAmmunitionBackAfterItIsTaken)
{
    ASSERT_EQ(Gen_Count(), 2);
    Generator* g = Gen_At(0);
    ASSERT_EQ(g->alive, 1) << "made at the level's start";
    Actor* made =
        reinterpret_cast<Actor*>(static_cast<GenGeneratee*>(List_First(g->generatees))->handle);
    ASSERT_NE(made, nullptr);
    EXPECT_FLOAT_EQ(made->x, 8.0f);
    Touch(made);
    EXPECT_EQ(Count("iammo"), 10);
    EXPECT_EQ(g->alive, 0);
    for (int i = 0; i < 55; ++i) Pass(); // under two seconds
    EXPECT_EQ(g->alive, 0);
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_EQ(g->alive, 1) << "two seconds after the pickup";
    EXPECT_EQ(g->generated, 2);
    for (int i = 0; i < 100; ++i) Pass();
    EXPECT_EQ(g->alive, 1) << "no more than its limit";
}
} // namespace
