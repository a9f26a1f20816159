// Shots in the demo level through the shell itself, on the fake clock: a hit-scan against the
// hall's enemy arrives as one Shot message a frame and its logic takes it; bullets leave holes
// and puffs on the walls; dynamite flies, bounces and explodes after its fuse; a knife lies down
// as a pickup that is taken again; a flying projectile saved and restored flies on along the
// same path; effects are made in their sectors and not saved; the ammunition generator puts its
// rounds back. With the player's own keys: a stick of dynamite lit, thrown at the hall's enemy
// and exploding; the rifle's scope drawn in the view; the weapon in hand on the card's batch
// where software draws it. A hit on the player pushes it back.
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
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/sprite.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "win/src/frontend/screenweapon.h"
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
#include "win/src/multiplayer/router.h"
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
        Router_NetSessionStart();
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

    // A key of the player's controls, pressed or released as the message pump hands it over.
    void Press(uint32_t key) { Kbd_ProcessScanCode(key, now); }
    void Release(uint32_t key) { Kbd_ProcessScanCode(key | 0x80, now); }
    // Frames until the weapon in hand is up (the raise takes half a second).
    bool Raise()
    {
        for (int i = 0; i < 40 && !Screen_IsWeaponRaised(); ++i) Pass();
        return Screen_IsWeaponRaised() != 0;
    }
    // The back buffer's visible pixels, after the last frame was drawn.
    static std::vector<uint8_t> Screen(int32_t* width, int32_t* height)
    {
        DisplayBufferDesc d{};
        std::vector<uint8_t> out;
        if (Display_LockBuffer(DisplayBuffer_Back, &d) != 0) return out;
        *width = d.visibleWidth;
        *height = d.visibleHeight;
        out.resize(size_t(d.visibleWidth) * size_t(d.visibleHeight));
        for (int32_t y = 0; y < d.visibleHeight; ++y)
            memcpy(out.data() + size_t(y) * size_t(d.visibleWidth),
                   static_cast<uint8_t*>(d.pixels) + size_t(y) * size_t(d.width),
                   size_t(d.visibleWidth));
        Display_UnlockBuffer(DisplayBuffer_Back, &d);
        return out;
    }
    static View* MainView() { return World_GetWorld()->views[0]; }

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

namespace
{
// A hit on the player, read on the machine that owns it, pushes the player back along the shot
// through its own movement: the shot's push over the player's mass, ten times.
// The start's two seconds without shots go by the process's own clock: they are over here.
void EndTheStartDelay()
{
    Player_GetLink()->startDelayOver = []() { return 1; };
}

TEST_F(ShotDemoTest, AShotOnThePlayerPushesItBackAlongTheShot)
{
    EndTheStartDelay();
    for (int i = 0; i < 5; ++i) Pass();
    Actor* enemy = Actor_FindByAcadId(6);
    ASSERT_NE(enemy, nullptr);
    Actor* player = Stand(3, 20, 50, 0);
    const float health = Player()->health;
    ShotInfo s = From(enemy, SHOT_HITSCAN, 0.5f);
    s.yaw = 8192; // south, at the player
    s.mass = 30.0f;
    s.rate = 10.0f;
    float want[3];
    Shot_KnockbackVelocity(&s, Player()->mass, 10.0f, &want[0], &want[1], &want[2]);
    ASSERT_LT(want[2], -1.0f);
    ASSERT_EQ(Shot_Fire(&s, nullptr, 1), 1);
    float fastest = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        Pass();
        fastest = std::min(fastest, player->velZ);
    }
    EXPECT_LT(Player()->health, health) << "the shot was applied";
    EXPECT_NEAR(fastest, want[2], 0.05f * std::fabs(want[2]));
    EXPECT_NEAR(player->velX, 0.0f, 0.01f);
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_LT(player->z, 49.0f) << "moved back, away from the shooter";
    EXPECT_NEAR(player->x, 20.0f, 0.05f);
}

// A Shot message whose mass is no number, as a peer may send one, still hurts the player but
// pushes it nowhere: its velocity and place stay numbers.
TEST_F(ShotDemoTest, AShotWhoseMassIsNoNumberHurtsThePlayerButPushesItNowhere)
{
    EndTheStartDelay();
    for (int i = 0; i < 5; ++i) Pass();
    Actor* player = Stand(3, 20, 50, 0);
    const float health = Player()->health;
    ShotInfo s{};
    s.kind = SHOT_HITSCAN;
    s.damage = 0.5f;
    s.mass = std::nanf("");
    s.rate = 10.0f;
    s.yaw = 8192;
    s.query.hitX = player->x;
    s.query.hitY = player->y + 4.0f;
    s.query.hitZ = player->z;
    Shot_GetLinks()->PostShot(player->nid, Actor_FindByAcadId(6)->nid, &s);
    for (int i = 0; i < 4; ++i) Pass();
    EXPECT_LT(Player()->health, health);
    EXPECT_TRUE(std::isfinite(player->velX) && std::isfinite(player->velY) &&
                std::isfinite(player->velZ));
    EXPECT_NEAR(player->z, 50.0f, 0.01f);
}
} // namespace

namespace
{
// Dynamite from the player's own keys: Z lights a stick in hand, Control winds up and throws it
// at the hall's enemy; it explodes when its fuse has burnt, the Explosion goes out and the
// enemy's logic reads the blast's Shot message.
TEST_F(ShotDemoTest, ALitStickOfDynamiteThrownAtTheHallsEnemyExplodesAndTheEnemyTakesTheShot)
{
    Count();
    Actor* enemy = Actor_FindByAcadId(6);
    ASSERT_NE(enemy, nullptr);
    auto* record = reinterpret_cast<LogicRecord*>(enemy->logicData);
    ASSERT_NE(record, nullptr);
    const uint32_t before = record->evalTimer;
    const int slot = Player_PickupItem(Player(), "itnt", 0);
    ASSERT_EQ(slot, 7);
    Player_SetItemCount(Player(), slot, 3);
    Stand(3, 20, 50, 0); // in the hall, facing the enemy 22 units ahead
    Press(8);            // "7"
    Pass();
    Release(8);
    ASSERT_TRUE(Raise());
    ASSERT_EQ(Player()->currentWeapon, slot);
    for (int i = 0; i < 10; ++i) Pass(); // past the start's press filter
    Press(44);                           // Z: light one in hand
    Pass();
    Release(44);
    for (int i = 0; i < 20 && !ByLogic("shot_ExpProjectileDispatch"); ++i) Pass();
    Actor* stick = ByLogic("shot_ExpProjectileDispatch");
    ASSERT_NE(stick, nullptr) << "a lit stick in hand";
    ProjectileRecord* r = Shot_FindRecord(stick);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->held, 1);
    for (int i = 0; i < 10; ++i) Pass();
    Press(29); // Control: wind up
    for (int i = 0; i < 34; ++i) Pass();
    Release(29); // and throw, at full strength after more than a second
    for (int i = 0; i < 20 && r->held; ++i) Pass();
    EXPECT_EQ(r->held, 0) << "thrown";
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_GT(stick->z, 55.0f) << "well on its way to the enemy";
    EXPECT_EQ(Count("itnt"), 2);
    EXPECT_EQ(sent().explosions, 0) << "the fuse still burns";
    Stand(1, 20, 10, 0); // the thrower steps back into the start room, out of the blast
    for (int i = 0; i < 120 && sent().explosions == 0; ++i) Pass();
    EXPECT_EQ(sent().explosions, 1);
    int toEnemy = 0;
    for (uint32_t t : sent().shotTargets) toEnemy += t == enemy->nid;
    EXPECT_EQ(toEnemy, 1) << "the enemy was within the blast";
    for (int i = 0; i < 3; ++i) Pass();
    // The enemy's logic read the Shot: it looks again two seconds later.
    EXPECT_NE(record->evalTimer, before);
}

// The rifle's scope: selecting the raised rifle again turns the scope on, and the scope view is
// drawn as a box in the middle of the view; the rest of the view stays as it was.
TEST_F(ShotDemoTest, TheRiflesScopeIsDrawnAsABoxInTheMiddleOfTheView)
{
    const int slot = Player_PickupItem(Player(), "irifle", 0);
    ASSERT_EQ(slot, 3);
    Stand(3, 20, 40, 0);
    Press(4); // "3"
    Pass();
    Release(4);
    ASSERT_TRUE(Raise());
    for (int i = 0; i < 10; ++i) Pass();
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> plain = Screen(&w, &h);
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(GameFlags & WEAPON_SCOPE_FLAG);
    Press(4); // again: the scope
    Pass();
    Release(4);
    for (int i = 0; i < 3; ++i) Pass();
    ASSERT_TRUE(Weapon_IsScoped());
    EXPECT_TRUE(GameFlags & WEAPON_SCOPE_FLAG);
    int32_t w2 = 0, h2 = 0;
    const std::vector<uint8_t> scoped = Screen(&w2, &h2);
    ASSERT_EQ(w2, w);
    ASSERT_EQ(h2, h);
    // The box: the screen's width x 53 / 320 wide, centred in the view rectangle.
    const int32_t s = w * 53 / 320;
    const int32_t cx = ViewRect[0] + ViewRect[2] / 2, cy = ViewRect[1] + ViewRect[3] / 2;
    int inside = 0, all = 0;
    for (int32_t y = cy - s / 2 + 2; y < cy + s / 2 - 2; ++y)
        for (int32_t x = cx - s / 2 + 2; x < cx + s / 2 - 2; ++x, ++all)
            inside += plain[size_t(y) * size_t(w) + size_t(x)] !=
                      scoped[size_t(y) * size_t(w) + size_t(x)];
    EXPECT_GT(inside, all / 3) << "the zoomed view fills the box";
    // Above the box the view is the same picture.
    int above = 0;
    for (int32_t y = ViewRect[1]; y < cy - s / 2 - 1; ++y)
        for (int32_t x = 0; x < w; ++x)
            above += plain[size_t(y) * size_t(w) + size_t(x)] !=
                     scoped[size_t(y) * size_t(w) + size_t(x)];
    EXPECT_EQ(above, 0);
}

// With the card's weapon option the weapon in hand becomes one textured quad of the batch, at
// the place where software draws its pixels, lit as the view lights it; without the option it
// is drawn into the display buffer as in software.
TEST_F(ShotDemoTest, OnTheCardTheWeaponInHandIsAQuadWhereSoftwareDrawsIt)
{
    Actor* pistol = Actor_FindByAcadId(12);
    ASSERT_NE(pistol, nullptr);
    Touch(pistol);
    ASSERT_EQ(Count("ipistol"), 1);
    Press(3); // "2"
    Pass();
    Release(3);
    ASSERT_TRUE(Raise());
    Pass();
    const GraphRect whole{0, 0, 640, 480};
    const GraphRect view{ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]};
    std::vector<uint8_t> pixels(640 * 480, 0);
    GraphBitmap soft{pixels.data(), 640, 480, 1};
    Screen_DrawViewWeapon(MainView(), &soft, &whole, &view);
    int32_t x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            if (pixels[size_t(y) * 640 + size_t(x)])
            {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    ASSERT_GE(x1, x0) << "software drew the weapon";

    std::vector<Display3DVertex> vertices(DISPLAY3D_MAX_VERTICES);
    std::vector<Display3DTriangle> triangles(DISPLAY3D_MAX_TRIANGLES);
    Display3DVertices = vertices.data();
    Display3DTriangles = triangles.data();
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display3DVertexLimit = DISPLAY3D_MAX_VERTICES - DISPLAY3D_LIMIT_MARGIN;
    const SpriteLinks links = *Sprite_GetLinks();
    Sprite_GetLinks()->GetCelTexture = [](WaxCell*) -> uint32_t { return 9; };
    const int32_t option = Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON];
    Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON] = 1;
    std::vector<uint8_t> untouched(640 * 480, 0);
    GraphBitmap card{untouched.data(), 640, 480, 1};
    Screen_DrawViewWeapon3D(MainView(), &card, &whole, &view);
    const int32_t quads = Display3DTriangleCount;
    const std::vector<Display3DVertex> quad(vertices.begin(), vertices.begin() + 4);
    const Display3DTriangle first = triangles[0];
    // Without the option: into the buffer, nothing queued.
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON] = 0;
    std::vector<uint8_t> buffer(640 * 480, 0);
    GraphBitmap plain{buffer.data(), 640, 480, 1};
    Screen_DrawViewWeapon3D(MainView(), &plain, &whole, &view);
    const int32_t plainQuads = Display3DTriangleCount;
    Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON] = option;
    *Sprite_GetLinks() = links;
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display3DVertices = nullptr;
    Display3DTriangles = nullptr;

    ASSERT_EQ(quads, 2);
    EXPECT_EQ(first.texture, 9u);
    EXPECT_EQ(first.flags, 0x4B23u);
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), 640 * 480)
        << "the card's quad writes no pixel";
    // The quad is the weapon's placed rectangle inside the view, and the software pixels lie
    // within it, centred as it is (the costume's gun stands in the middle of its cell).
    const float l = quad[0].x, t = quad[0].y, r = quad[2].x, b = quad[2].y;
    const GraphRect& at = Screen_GetWeaponState()->weaponView->rect;
    EXPECT_EQ(l, float(std::max(at.x, view.x)));
    EXPECT_EQ(t, float(std::max(at.y, view.y)));
    EXPECT_EQ(r, float(std::min(at.x + at.width, view.x + view.width)));
    EXPECT_EQ(b, float(std::min(at.y + at.height, view.y + view.height)));
    EXPECT_LE(l, float(x0));
    EXPECT_LE(t, float(y0));
    EXPECT_GE(r, float(x1 + 1));
    EXPECT_GE(b, float(y1 + 1));
    EXPECT_NEAR(float(x0 + x1 + 1) / 2.0f, (l + r) / 2.0f, 2.0f);
    const uint32_t light = quad[0].color & 0xFF;
    EXPECT_GT(light, 0u);
    EXPECT_EQ(quad[0].color >> 24, 255u) << "opaque";
    EXPECT_EQ(plainQuads, 0);
    EXPECT_EQ(buffer, pixels) << "without the option, the software picture";
}
} // namespace

namespace
{
// Walking over the pistol in the start room takes it: the living player's move tells the
// pickup it was run into.
TEST_F(ShotDemoTest, WalkingOverThePistolTakesIt)
{
    Stand(1, 20, 4, 0); // behind the pistol, facing it
    ASSERT_EQ(Count("ipistol"), -1);
    Press(72); // Up
    for (int i = 0; i < 30 && Count("ipistol") < 0; ++i) Pass();
    Release(72);
    EXPECT_EQ(Count("ipistol"), 1);
    EXPECT_GT(Player()->actor->z, 10.0f);
}
} // namespace
