// The demo level's object file placed through actor creation: the pickups (the inventory's logic
// types), the crate and the enemy become actors with their items' logics, costumes, sizes and
// positions; the enemy's values are its item's scaled by the difficulty, and it thinks again only
// when its wake time has come.
#include "misc_actor_fixture.h"
#include "win/src/gameplay/node.h"
#include "demo_fixture.h"
#include "util/src/drivers.h"
#include "util/src/shellstate.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "util/src/task.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/shot.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/misc.h"

namespace
{
using actortest::MiscActorTest;

struct Game
{
    ResHandle level = 0;
    int starts = 0;
};
Game game;

class DemoActorsTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        game = Game{};
        ModuleDesc desc{};
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        LevelLinks level = demotest::QuietLevelLinks();
        level.createActorByName = Misc_CreateActorByName;
        level.linkVisibleNodes = Node_LinkVisible;
        level.setStartPosition = [](const StartPosition*) { ++game.starts; };
        *Level_GetLinks() = level;
        StartLogic();
        // The inventory's ground objects are its own logic types, as are the crate of
        // dynamite (a projectile lying still) and the generators.
        ASSERT_EQ(Inv_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Inv_SysStartup(), 0);
        ASSERT_EQ(Task_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Task_SysStartup(), 0);
        ASSERT_EQ(Shot_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Shot_SysStartup(), 0);
        ASSERT_EQ(Gen_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Gen_SysStartup(), 0);
        Shot_RegisterDispatchers();
        CmmEng_AddFunc("Gen_New", Gen_New, 0);
        // The demo's object file under names of its own, so that every load places anew.
        WriteArchived("demo.obt", "place.obt");
        ts.ClearLog();
    }
    void TearDown() override
    {
        StopLogic();
        Gen_SysClose();
        Shot_SysClose();
        Gen_SysShutdown();
        Gen_SysTerminate();
        Shot_SysShutdown();
        Shot_SysTerminate();
        Task_SysShutdown();
        Task_SysTerminate();
        Inv_SysShutdown();
        Inv_SysTerminate();
        if (game.level) Res_Free(game.level);
        LoadedLevel = nullptr;
        game.level = 0;
        level = SectorArray{}; // the link names no level once it is freed
        demotest::StopLevelModules();
        MiscActorTest::TearDown();
    }

    // Loads the demo level, opens the level's logic lists and places the objects.
    void Place(uint32_t word, const char* objects = "place.obt")
    {
        Difficulty = word;
        if (!game.level)
        {
            game.level = Res_Alloc(LEVEL_TYPE_LVTF, "demo.lvt");
            ASSERT_NE(game.level, 0u) << ts.AllLog();
            Res_SetDiscard(game.level, 1);
            LoadedLevel = reinterpret_cast<void*>(game.level);
            level = Level_GetSectorArray(game.level);
            static const DbLevelLink link{
                .sectors = [](int32_t* count) -> Sector*
                {
                    *count = level.count;
                    return level.sectors;
                },
                .saveOwner = nullptr,
                .restoreOwner = nullptr,
                .freeOwner = nullptr,
            };
            DB_SetLevelLink(&link);
        }
        ASSERT_EQ(Logic_SysOpen(), 0);
        ASSERT_EQ(Enemy_SysOpen(), 0);
        ASSERT_EQ(Shot_SysOpen(), 0);
        Gen_SysOpen(); // open once for the test's several placings
        ASSERT_NE(Res_Alloc(LEVEL_TYPE_OBTF, objects), 0u) << ts.AllLog();
    }
    static std::vector<Actor*> Placed()
    {
        std::vector<Actor*> all;
        for (Actor* a = Actor_First(); a; a = a->worldNext) all.push_back(a);
        return all;
    }
    static std::string CostumeOf(const Actor* a)
    {
        char name[64] = {};
        if (a->repResource) Res_GetName(a->repResource, name, sizeof name);
        return name;
    }

    static inline SectorArray level{};
};

TEST_F(DemoActorsTest, TheObjectsBecomeActorsWithTheirItemsLogicsCostumesSizesAndPlaces)
{
    Place(0x200000);
    EXPECT_EQ(game.starts, 1);
    struct Expect
    {
        const char* costume;
        uint32_t repKind;
        const char* logic;
        uint32_t sector, acadId;
        float x, y, z;
        Angle yaw;
        uint32_t logicClass;
    } expected[] = {
        {"gkey.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 1, 2, 32, 0, 30, 0, LOGIC_ITEM},
        {"gammo.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 1, 3, 8, 0, 30, 0, LOGIC_ITEM},
        {"crate.3do", ACTOR_REP_3DO, "", 1, 4, 34, 0, 6, 1365, 0}, // Generic_New: no logic
        {"ghealth.nwx", ACTOR_REP_SPRITE, "Inv_InstantGroundObject", 3, 5, 5, 0, 78, 0, LOGIC_ITEM},
        {"bgy.nwx", ACTOR_REP_SPRITE, "BGY_New", 3, 6, 20, 0, 72, 8192, LOGIC_LOGIC | LOGIC_BADGUY},
        {"gammo.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 11, 8, 110, 24, 20, 0, LOGIC_ITEM},
        {"gpistol.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 1, 12, 20, 0, 16, 0, LOGIC_ITEM},
        {"gshotgun.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 1, 13, 26, 0, 16, 0, LOGIC_ITEM},
        {"gshells.nwx", ACTOR_REP_SPRITE, "Inv_GroundObject", 1, 14, 30, 0, 18, 0, LOGIC_ITEM},
        {"crate.3do", ACTOR_REP_3DO, "shot_ProjectileDispatch", 3, 9, 34, 0, 80, 0,
         LOGIC_PROJECTILE | LOGIC_ITEM},
        // The hall's second enemy, of another kind; the AI nodes' objects leave no actor.
        {"bgy.nwx", ACTOR_REP_SPRITE, "Whipcord_New", 3, 22, 6, 0, 80, 6144,
         LOGIC_LOGIC | LOGIC_BADGUY},
    };
    const std::vector<Actor*> actors = Placed();
    ASSERT_EQ(actors.size(), std::size(expected)) << ts.Log(LogChannel::Error);
    for (size_t i = 0; i < actors.size(); ++i)
    {
        const Actor* a = actors[i];
        const Expect& e = expected[i];
        SCOPED_TRACE(std::string(e.costume) + " #" + std::to_string(i));
        EXPECT_STRCASEEQ(CostumeOf(a).c_str(), e.costume);
        EXPECT_EQ(a->repKind, e.repKind);
        EXPECT_NE(a->repInstance, nullptr);
        EXPECT_STREQ(a->logicFunc, e.logic);
        ASSERT_NE(a->sector, nullptr);
        EXPECT_EQ(a->sector->levelId, e.sector);
        EXPECT_EQ(a->acadId, e.acadId);
        EXPECT_FLOAT_EQ(a->x, e.x);
        EXPECT_FLOAT_EQ(a->z, e.z);
        EXPECT_NEAR(a->y, e.y, 0.01f);
        EXPECT_EQ(a->yaw, e.yaw);
        EXPECT_EQ(a->logicClass, e.logicClass);
        if (e.repKind == ACTOR_REP_SPRITE)
        {
            // A sprite is as high as its costume's first frame and half as wide.
            float halfWidth = 0, height = 0;
            Wax_GetExtent(static_cast<WaxInstance*>(a->repInstance), &halfWidth, &height);
            EXPECT_GT(height, 0.0f);
            EXPECT_FLOAT_EQ(a->height, height);
            EXPECT_FLOAT_EQ(a->radius, halfWidth);
        }
        else if (a->logicClass & LOGIC_PROJECTILE)
        {
            // A projectile is as wide as its definition's collision radius and twice as high.
            EXPECT_FLOAT_EQ(a->height, 4.0f);
            EXPECT_FLOAT_EQ(a->radius, 2.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ(a->height, 6.0f);
            EXPECT_FLOAT_EQ(a->radius, 3.0f);
        }
    }
    // The enemy's sprite sends its animation events to the enemy's logic; its sector can tell
    // what it sees.
    const Actor* enemy = actors[4];
    EXPECT_STREQ(static_cast<WaxInstance*>(enemy->repInstance)->logicName, "BGY_New");
    EXPECT_NE(enemy->sector->paLOS, nullptr);
    EXPECT_FLOAT_EQ(Logic_GetEnemyTotal(), 2.0f);
    // The generators' objects went once they made their generators.
    ASSERT_EQ(Gen_Count(), 2);
    EXPECT_EQ(Gen_At(0)->type, GEN_ITEM);
    EXPECT_STRCASEEQ(Gen_At(0)->generatee, "gammo");
    EXPECT_EQ(Gen_At(0)->frequency, 2000u);
    EXPECT_EQ(Gen_At(1)->type, GEN_POINT_SOUND);
    EXPECT_EQ(Gen_FindByActor(11), Gen_At(1));
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
}

// The hall and the crates have cover and walking nodes for the enemies, each linked to the
// nodes it can see once the level's objects are made.
TEST_F(DemoActorsTest, TheDemoLevelsNodesStandInTheHallAndAroundTheCrates)
{
    Place(0x200000);
    struct Expect
    {
        uint32_t type, sector;
        float x, z;
    } expected[] = {
        {NODE_TYPE_HIDE, 3, 29, 80}, {NODE_TYPE_HIDE, 3, 34, 75}, {NODE_TYPE_HIDE, 1, 34, 2},
        {NODE_TYPE_NAV, 3, 20, 48},  {NODE_TYPE_NAV, 3, 10, 58},  {NODE_TYPE_NAV, 3, 30, 60},
        {NODE_TYPE_NAV, 3, 20, 80},
    };
    std::vector<AINode*> nodes;
    for (AINode* n = Node_First(); n; n = Node_Next(n)) nodes.push_back(n);
    ASSERT_EQ(nodes.size(), std::size(expected));
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(i);
        const AINode* n = nodes[i];
        EXPECT_EQ(n->type, expected[i].type);
        ASSERT_NE(n->sector, nullptr);
        EXPECT_EQ(n->sector->levelId, expected[i].sector);
        EXPECT_FLOAT_EQ(n->x, expected[i].x);
        EXPECT_FLOAT_EQ(n->z, expected[i].z);
        EXPECT_EQ(Node_FromRef(Node_GetRef(n)), n);
        // Every node sees at least itself; the hall's nodes see one another.
        ASSERT_NE(n->visible, 0u);
        std::vector<AINode*> seen;
        for (auto* slot = static_cast<AINode**>(List_First(n->visible)); slot;
             slot = static_cast<AINode**>(List_Next(n->visible)))
            seen.push_back(*slot);
        EXPECT_NE(std::find(seen.begin(), seen.end(), n), seen.end());
        if (expected[i].sector == 3)
        {
            EXPECT_GE(seen.size(), 2u);
        }
    }
}

TEST_F(DemoActorsTest, TheEnemyTakesItsItemsValuesScaledByTheDifficulty)
{
    struct Case
    {
        uint32_t difficulty;
        float health, walk, run, confidence, damage;
        uint32_t shootTimer;
        int32_t aggressiveness;
    } cases[] = {
        // bgy1.itm: HEALTH 2.0; the rest are the common enemy's: walk 8, run 12, shooting every
        // 2000 ms, confidence 0.75, damage 1, aggressiveness 4.
        {0x100000, 2.0f, 6.4f, 9.6f, 0.225f, 0.8f, 4000, 1},
        {0x200000, 1.5f, 8.0f, 12.0f, 0.75f, 2.5f, 4000, 3},
        {0x400000, 2.0f, 9.6f, 14.4f, 1.275f, 2.8f, 1000, 4},
        {0x800000, 2.0f, 11.2f, 16.8f, 1.2f, 4.0f, 3000, 5},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.difficulty);
        const std::string name = "d" + std::to_string(k++) + ".obt";
        WriteArchived("demo.obt", name.c_str());
        Place(c.difficulty, name.c_str());
        Actor* enemy = nullptr;
        for (Actor* a : Placed())
            if (strcmp(a->logicFunc, "BGY_New") == 0) enemy = a;
        ASSERT_NE(enemy, nullptr) << ts.Log(LogChannel::Error);
        const auto* record = reinterpret_cast<const LogicRecord*>(enemy->logicData);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->desc, nullptr);
        EXPECT_STREQ(record->desc->name, "BGY1"); // the item's own copy, not the built-in
        EXPECT_EQ(record->actor, enemy);
        EXPECT_FLOAT_EQ(record->health, c.health);
        EXPECT_FLOAT_EQ(record->desc->walkSpeed, c.walk);
        EXPECT_FLOAT_EQ(record->desc->runSpeed, c.run);
        EXPECT_FLOAT_EQ(record->moveSpeed, c.run);
        EXPECT_FLOAT_EQ(record->desc->confidence, c.confidence);
        EXPECT_FLOAT_EQ(record->desc->damage, c.damage);
        EXPECT_EQ(record->desc->shootTimerTime, c.shootTimer);
        EXPECT_EQ(record->desc->aggressiveness, c.aggressiveness);
        // The item's own keys, unscaled.
        EXPECT_EQ(record->desc->shootChor, 2);
        EXPECT_EQ(record->desc->hitChor, 3);
        EXPECT_STREQ(record->desc->dropItem, "");
        // The next level starts from nothing.
        Actor_SysClose();
        Enemy_SysClose();
        Logic_SysClose();
        ASSERT_EQ(Actor_SysOpen(), 0);
    }
}

TEST_F(DemoActorsTest, TheEnemyThinksAgainOnlyWhenItsWakeTimeHasCome)
{
    Place(0x200000);
    Actor* enemy = nullptr;
    for (Actor* a : Placed())
        if (strcmp(a->logicFunc, "BGY_New") == 0) enemy = a;
    ASSERT_NE(enemy, nullptr);
    auto* record = reinterpret_cast<LogicRecord*>(enemy->logicData);
    EXPECT_EQ(enemy->timer, 0u); // due at once
    ts.SetTime(5000);
    Actor_UpdateAll();
    EXPECT_EQ(record->lastTick, 5000u);
    const uint32_t wake = enemy->timer;
    ASSERT_GT(wake, 5000u);
    EXPECT_LE(wake, 15000u);
    ts.SetTime(wake - 1);
    Actor_UpdateAll();
    EXPECT_EQ(record->lastTick, 5000u); // still asleep
    ts.SetTime(wake);
    Actor_UpdateAll();
    EXPECT_EQ(record->lastTick, wake);
    // Deleting it frees its record through its own logic (the count is of both of the hall's
    // enemies).
    EXPECT_EQ(Actor_Delete(enemy), 0);
    EXPECT_FLOAT_EQ(Logic_GetEnemyTotal(), 2.0f);
}
} // namespace

namespace
{
// The effect costumes the Misc module keeps loaded are in the demo data, and an InstantActor
// of each index is a local decoration sprite.
TEST_F(DemoActorsTest, TheMiscModuleKeepsTheEffectCostumesLoaded)
{
    ModuleDesc desc{};
    ASSERT_EQ(Misc_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Misc_SysStartup(), 0);
    Place(0x200000);
    Sector* hall = Level_GetSectorArray(game.level).sectors + 1;
    const float p[3] = {20, 0, 40};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(Misc_GetCostume(i), 0u);
        Actor* a = Misc_CreateWaxActor(Misc_GetCostume(i), hall, p);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->nid, 0u);
        EXPECT_GT(a->height, 0.0f);
        EXPECT_TRUE(a->flags & ACTOR_NO_COLLIDE);
    }
    EXPECT_EQ(Misc_GetCostume(3), 0u);
    Misc_SysShutdown();
    Misc_SysTerminate();
}
} // namespace

namespace
{
// Objects whose names lead nowhere are refused one by one with their reason, and the rest of
// the object file is placed.
TEST_F(DemoActorsTest, ObjectsThatNameNoLogicOrCostumeAreRefusedOneByOne)
{
    Write("nobody.itm", "ITEM 1.0\nNAME NOBODY\nFUNC Nobody_New\nANIM gkey.nwx\n");
    auto obj = [](const char* name, uint32_t flags)
    {
        char line[200];
        snprintf(line, sizeof line,
                 "NAME: %s ID: 9 SECTOR: 1 X: 10.0 Y: 0.0 Z: 10.0 PCH: 0.0 YAW: 0.0 ROL: 0.0 "
                 "FLAGS: %u %u\n",
                 name, flags, 0xFFC00000u);
        return std::string(line);
    };
    Write("bad.obt", "OBT 1.0\nLEVELNAME demo\nOBJECTS 6\n" + obj("player", 0) + obj("nobody", 0) +
                         obj("ghost", 0) + obj("ghost", 8) + obj("NULL", 0) + obj("gkey", 0));
    Place(0x200000, "bad.obt");
    const std::vector<Actor*> actors = Placed();
    ASSERT_EQ(actors.size(), 1u);
    EXPECT_STRCASEEQ(CostumeOf(actors[0]).c_str(), "gkey.nwx");
    const std::string errors = ts.Log(LogChannel::Error);
    for (const char* want : {"Misc_CreateActorFromItem: no logic type named <Nobody_New>\n",
                             "ERROR: Actor Not Created: nobody\n",
                             "Misc_CreateActorFromItem: unable to load costume: <ghost.nwx>\n",
                             "Misc_CreateActorFromItem: unable to load costume: <ghost.3do>\n"})
        EXPECT_NE(errors.find(want), std::string::npos) << want;
    EXPECT_EQ(errors.find("NULL"), std::string::npos);
}
} // namespace

namespace
{
std::vector<uint8_t> g_game;
size_t g_at = 0;
int GameWrite(const void* data, uint32_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    g_game.insert(g_game.end(), p, p + bytes);
    return 0;
}
int GameRead(void* data, uint32_t bytes)
{
    if (g_at + bytes > g_game.size()) return 1;
    memcpy(data, g_game.data() + g_at, bytes);
    g_at += bytes;
    return 0;
}

// A saved game's actors come back with their logics: the enemy with its record, the pickups,
// and the corpse in a slot again.
TEST_F(DemoActorsTest, SavedActorsComeBackWithTheirLogicsAndTheCorpseWithASlot)
{
    Place(0x200000);
    Sector* hall = Level_GetSectorArray(game.level).sectors + 1;
    const float p[3] = {20, 0, 40};
    Misc_CreateCorpse("bgy.nwx", 4, hall, p);
    ASSERT_NE(Misc_GetCorpse(0), nullptr);
    Actor* enemy = nullptr;
    for (Actor* a : Placed())
        if (strcmp(a->logicFunc, "BGY_New") == 0) enemy = a;
    ASSERT_NE(enemy, nullptr);
    reinterpret_cast<LogicRecord*>(enemy->logicData)->health = 0.5f;
    const size_t count = Placed().size();
    g_game.clear();
    g_at = 0;
    ASSERT_EQ(Actor_SysSave(GameWrite), 0) << ts.Log(LogChannel::Error);
    Actor_SysClose(); // every actor goes, and with it the corpse's slot
    EXPECT_EQ(Misc_GetCorpse(0), nullptr);
    ASSERT_EQ(Actor_SysOpen(), 0);
    ASSERT_EQ(Actor_SysRestore(GameRead), 0) << ts.Log(LogChannel::Error);
    EXPECT_EQ(g_at, g_game.size());
    const std::vector<Actor*> back = Placed();
    ASSERT_EQ(back.size(), count);
    int pickups = 0, corpses = 0, enemies = 0;
    for (Actor* a : back)
    {
        if (strcmp(a->logicFunc, "Inv_GroundObject") == 0 ||
            strcmp(a->logicFunc, "Inv_InstantGroundObject") == 0)
        {
            ++pickups;
            EXPECT_NE(a->logicData, 0u);
        }
        if (strcmp(a->logicFunc, MISC_CORPSE_LOGIC) == 0)
        {
            ++corpses;
            EXPECT_EQ(Misc_GetCorpse(int(a->logicData)), a);
        }
        if (strcmp(a->logicFunc, "BGY_New") == 0)
        {
            ++enemies;
            const auto* record = reinterpret_cast<const LogicRecord*>(a->logicData);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->actor, a);
            EXPECT_FLOAT_EQ(record->health, 0.5f);
            ASSERT_NE(record->desc, nullptr);
            EXPECT_STREQ(record->desc->name, "BGY1");
        }
    }
    EXPECT_EQ(pickups, 7);
    EXPECT_EQ(corpses, 1);
    EXPECT_EQ(enemies, 1);
}
} // namespace
