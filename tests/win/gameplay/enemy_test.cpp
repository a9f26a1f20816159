// The enemy logic types: which descriptor and bound name an item's logic type gives, the class
// each kind takes, the boss and showdown portraits, and a record saved and restored through the
// kind's own logic.
#include "local_player.h"
#include "util/src/shellstate.h"
#include "misc_actor_fixture.h"
#include "tools/mkdemo/demo_formats.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/gameplay/shot.h"

namespace
{
using actortest::MiscActorTest;

class EnemyTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        BuildRooms();
        StartLogic();
        ASSERT_EQ(Logic_SysOpen(), 0);
        ASSERT_EQ(Enemy_SysOpen(), 0);
        ShowdownId = 0;
        ts.ClearLog();
    }
    // An enemy item of the given logic type on the demo's enemy costume.
    void Item(const std::string& name, const std::string& func, const std::string& extra = "")
    {
        Write(name + ".itm",
              "ITEM 1.0\nNAME " + name + "\nFUNC " + func + "\nANIM bgy.nwx\n" + extra);
    }
    LogicRecord* RecordOf(Actor* a) { return reinterpret_cast<LogicRecord*>(a->logicData); }
};

TEST_F(EnemyTest, AnItemsLogicTypeChoosesTheDescriptorAndTheBoundName)
{
    struct Case
    {
        const char* func;
        const char* constructor;
        const char* descriptor;
    } cases[] = {
        {"BGY_New", "BGY_New", "BGYStatic"},
        {"rUdGe_nEw", "Farmer_New", "BGYStatic"},
        {"Twig_New", "Twig_New", "DrRukelStatic"},
        {"SixLanterns_New", "SixLanterns_New", "KorvadoStatic"},
        {"ShWynn_New", "ShWynn_New", "BGYStatic"},
        {"Tad_New", "Tad_New", "TadStatic"},
        {"Chicken_New", "Chicken_New", "ChickenStatic"},
        {"Hesket_New", "BGY_New", "BGYStatic"}, // registered but not in the table
        {"", "BGY_New", "BGYStatic"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.func);
        Item("probe", c.func[0] ? c.func : "NULL");
        const MHANDLE item = Item_LoadItem("probe.itm");
        ASSERT_NE(item, nullptr);
        const EnemyStatic* d = nullptr;
        const char* name = nullptr;
        Enemy_FindStatic(item, &d, &name);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(name, c.constructor);
        EXPECT_STREQ(d->name, c.descriptor);
        Res_Free(reinterpret_cast<ResHandle>(item));
        Res_PurgeAll(); // the next case's file under the same name
    }
    EXPECT_STREQ(Enemy_FindStaticByName("taDStatic")->name, "TadStatic");
    EXPECT_STREQ(Enemy_FindStaticByName("6LStatic")->name, "BGYStatic");
}

TEST_F(EnemyTest, EachKindTakesItsClassAndCount)
{
    struct Case
    {
        const char* func;
        uint32_t logicClass;
        float total;
        uint32_t showdown;
        bool boss;
    } cases[] = {
        {"BGY_New", LOGIC_LOGIC | LOGIC_BADGUY, 1.0f, 0, false},
        {"Chicken_New", LOGIC_LOGIC | LOGIC_VERMIN, 1.0f, 0, false},
        {"Marshal_New", LOGIC_LOGIC | LOGIC_GOODGUY, 1.0f, 0, false},
        {"Civilian_New", LOGIC_LOGIC | LOGIC_VERMIN | LOGIC_CIVILIAN, 1.0f, 0, false},
        {"ShOrla_New", LOGIC_LOGIC | LOGIC_BADGUY, 2.0f, 1, false},
        {"ShEbbe_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 3.0f, 4, true},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.func);
        const std::string name = "kind" + std::to_string(k++);
        Item(name, c.func);
        Actor* a = Misc_CreateActorByName(name.c_str(), Room(0), 5, 0, 5, 0, 1);
        ASSERT_NE(a, nullptr) << ts.Log(LogChannel::Error);
        EXPECT_STRCASEEQ(a->logicFunc, c.func);
        EXPECT_EQ(a->logicClass, c.logicClass);
        EXPECT_FLOAT_EQ(Logic_GetEnemyTotal(), c.total);
        EXPECT_EQ(ShowdownId, c.showdown);
        EXPECT_EQ(Enemy_GetBoss() == a, c.boss);
        ASSERT_NE(RecordOf(a), nullptr);
        EXPECT_EQ(RecordOf(a)->actor, a);
    }
}

// The BOSS key makes the first actor of an item the level's boss, unless one is set.
TEST_F(EnemyTest, TheBossKeyNamesTheLevelsBossOnce)
{
    Item("boss", "BGY_New", "DATA 1\nINT BOSS 1\n");
    Actor* first = Misc_CreateActorByName("boss", Room(0), 5, 0, 5, 0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->logicClass & LOGIC_BOSS);
    EXPECT_EQ(Enemy_GetBoss(), first);
    Item("boss2", "BGY_New", "DATA 1\nINT BOSS 1\n");
    Actor* second = Misc_CreateActorByName("boss2", Room(0), 8, 0, 5, 0, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Enemy_GetBoss(), first);
    ASSERT_EQ(Enemy_SysClose(), 0);
    EXPECT_EQ(Enemy_GetBoss(), nullptr); // the boss belongs to one level
}

TEST_F(EnemyTest, ALogicTypeNotRegisteredOrNoCostumeLeavesNoActor)
{
    Item("nobody", "Nobody_New");
    Write("nolook.itm", "ITEM 1.0\nNAME NOLOOK\nFUNC BGY_New\n");
    for (const char* name : {"nobody", "nolook"})
    {
        SCOPED_TRACE(name);
        ts.ClearLog();
        EXPECT_EQ(Misc_CreateActorByName(name, Room(0), 5, 0, 5, 0, 1), nullptr);
        EXPECT_NE(ts.Log(LogChannel::Error).find(std::string("ERROR: Actor Not Created: ") + name),
                  std::string::npos)
            << ts.AllLog();
    }
    EXPECT_EQ(CountActors(), 0);
    EXPECT_FLOAT_EQ(Logic_GetEnemyTotal(), 0.0f); // an enemy never made is never counted
}

std::vector<uint8_t> g_saved;
size_t g_read = 0;
int SaveWrite(const void* data, uint32_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    g_saved.insert(g_saved.end(), p, p + bytes);
    return 0;
}
int SaveRead(void* data, uint32_t bytes)
{
    if (g_read + bytes > g_saved.size()) return 1;
    memcpy(data, g_saved.data() + g_read, bytes);
    g_read += bytes;
    return 0;
}

TEST_F(EnemyTest, ARecordIsSavedAndRestoredThroughItsKindsLogic)
{
    Item("saved", "BGY_New", "DATA 1\nFLOAT HEALTH 6.0\n");
    Actor* a = Misc_CreateActorByName("saved", Room(1), 25, 0, 5, 0, 1);
    ASSERT_NE(a, nullptr);
    LogicRecord* r = RecordOf(a);
    r->health = 2.5f;
    r->atRest = 1;
    r->stationary = 1;
    g_saved.clear();
    g_read = 0;
    CmmWord save[4] = {reinterpret_cast<CmmWord>(a), LOGIC_MSG_SAVE,
                       static_cast<CmmWord>(a->logicData), reinterpret_cast<CmmWord>(SaveWrite)};
    ASSERT_EQ(BGY_New(4, save), 0);
    ASSERT_FALSE(g_saved.empty());
    Actor* b = Actor_New();
    Actor_SetPosition(b, 25, 0, 5, Room(1));
    ASSERT_EQ(Actor_SetLogic(b, "BGY_New", 0), 0);
    CmmWord restore[4] = {reinterpret_cast<CmmWord>(b), LOGIC_MSG_RESTORE, 0,
                          reinterpret_cast<CmmWord>(SaveRead)};
    ASSERT_EQ(BGY_New(4, restore), 0);
    LogicRecord* q = RecordOf(b);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(g_read, g_saved.size());
    EXPECT_FLOAT_EQ(q->health, 2.5f);
    EXPECT_EQ(q->atRest, 1);
    EXPECT_EQ(q->stationary, 1);
    EXPECT_EQ(q->cleanKill, 0);
    ASSERT_NE(q->desc, nullptr);
    EXPECT_EQ(q->desc, r->desc); // the level's shared copy of the item
    // Deleting an enemy frees its record and clears its logic.
    EXPECT_EQ(Actor_Delete(b), 0);
    EXPECT_EQ(Actor_Delete(a), 0);
}

// A restore that makes the descriptor again from the item (the level's copies are gone, as in a
// game loaded after a start) begins from the enemy's own kind, as its creation did: a Marshal
// keeps the Marshal's move inaccuracy and activate radius, not the default kind's.
TEST_F(EnemyTest, ARestoredEnemyKeepsItsKindsValues)
{
    Item("marsh", "Marshal_New", "DATA 1\nFLOAT HEALTH 6.0\n");
    Actor* a = Misc_CreateActorByName("marsh", Room(1), 25, 0, 5, 0, 1);
    ASSERT_NE(a, nullptr);
    const EnemyStatic made = *RecordOf(a)->desc;
    const EnemyStatic* fallback = Logic_FindBuiltIn("BGYStatic");
    ASSERT_NE(fallback, nullptr);
    // The case only shows something when the kinds differ.
    ASSERT_TRUE(made.moveInaccuracy != fallback->moveInaccuracy ||
                made.activateRadius != fallback->activateRadius);
    g_saved.clear();
    g_read = 0;
    CmmWord save[4] = {reinterpret_cast<CmmWord>(a), LOGIC_MSG_SAVE,
                       static_cast<CmmWord>(a->logicData), reinterpret_cast<CmmWord>(SaveWrite)};
    ASSERT_EQ(Marshal_New(4, save), 0);
    EXPECT_EQ(Actor_Delete(a), 0);
    // The level's copies go with the level.
    ASSERT_EQ(Logic_SysClose(), 0);
    ASSERT_EQ(Logic_SysOpen(), 0);
    Actor* b = Actor_New();
    Actor_SetPosition(b, 25, 0, 5, Room(1));
    ASSERT_EQ(Actor_SetLogic(b, "Marshal_New", 0), 0);
    CmmWord restore[4] = {reinterpret_cast<CmmWord>(b), LOGIC_MSG_RESTORE, 0,
                          reinterpret_cast<CmmWord>(SaveRead)};
    ASSERT_EQ(Marshal_New(4, restore), 0);
    LogicRecord* q = RecordOf(b);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->desc, nullptr);
    EXPECT_FLOAT_EQ(q->desc->moveInaccuracy, made.moveInaccuracy);
    EXPECT_FLOAT_EQ(q->desc->activateRadius, made.activateRadius);
    EXPECT_EQ(Actor_Delete(b), 0);
}
} // namespace

namespace
{
using actortest::endLevelRequests;
using actortest::net;

// A network message as the fixture's link reads it: its type word, its source and a push.
struct FakeMessage
{
    uint32_t type;
    uint32_t source;
    float push[3];
};
int g_shotsTaken = 0;
bool g_killingShot = false; // the next shots kill; the others do no harm

// Rooms 0 and 1 open into each other; room 2 is walled off from both.
class EnemyKindTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        b.AddBox(0, 0, 20, 20, 0, 20);
        b.AddBox(20, 0, 40, 20, 0, 20);
        b.AddBox(60, 0, 80, 20, 0, 20);
        b.Join(0, 2, 1, 0);
        b.Finish();
        Load(b);
        StartLogic();
        LogicLink* link = Logic_GetLink();
        link->messageType = [](const void* m) { return static_cast<const FakeMessage*>(m)->type; };
        link->messageSource = [](const void* m)
        { return static_cast<const FakeMessage*>(m)->source; };
        link->readAddVelocity = [](const void* m, float out[3])
        { memcpy(out, static_cast<const FakeMessage*>(m)->push, sizeof(float) * 3); };
        g_shotsTaken = 0;
        g_killingShot = false;
        *Shot_GetLinks() = ShotLinks{};
        Shot_GetLinks()->ReadShot = [](const void*, ShotInfo* out, uint32_t* source)
        {
            ++g_shotsTaken;
            *out = ShotInfo{};
            out->kind = SHOT_PROJECTILE;
            out->damage = g_killingShot ? 1e6f : 0.0f;
            if (source) *source = 0;
            return 0;
        };
        ASSERT_EQ(Logic_SysOpen(), 0);
        ASSERT_EQ(Enemy_SysOpen(), 0);
        ShowdownId = 0;
        ts.ClearLog();
    }
    void Item(const std::string& name, const std::string& func, const std::string& extra = "")
    {
        Write(name + ".itm",
              "ITEM 1.0\nNAME " + name + "\nFUNC " + func + "\nANIM bgy.nwx\n" + extra);
    }
    Actor* Make(const std::string& name, const std::string& func, int room, float x, float z)
    {
        Item(name, func);
        return Misc_CreateActorByName(name.c_str(), Room(room), x, 0, z, 0, 1);
    }
    static LogicRecord* RecordOf(Actor* a) { return reinterpret_cast<LogicRecord*>(a->logicData); }
    static CmmWord Send(Actor* a, int32_t message, const void* data = nullptr)
    {
        return CmmEng_CallFunc(a->logicFunc, 3, a, message, data);
    }
    // The local player, standing in a room.
    Actor* Player(int room, float x, float z)
    {
        Actor* p = Actor_New();
        p->logicClass = LOGIC_PLAYER;
        p->height = 6.0f;
        Actor_SetPosition(p, x, 0, z, Room(room));
        Test_SetLocalActor(p);
        return p;
    }
    // A NID the world database resolves to the actor.
    static uint32_t NidOf(Actor* a)
    {
        if (!a->nid || Dbm_GetObjectByNID(a->nid) != a) a->nid = Dbm_NewLocalNID(a);
        return a->nid;
    }
};

TEST_F(EnemyKindTest, EveryKindIsMadeFromAnItemAndTicks)
{
    struct Case
    {
        const char* func;
        const char* bound;
        uint32_t cls; // of LOGIC, BADGUY, VERMIN, GOODGUY, CIVILIAN, BOSS
        uint8_t stationary;
        bool hidden;
    } cases[] = {
        {"BGY_New", "BGY_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"Thornhat_New", "Thornhat_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"Orla_New", "Orla_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"ShWynn_New", "ShWynn_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"ShThorn_New", "ShThorn_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"ShVado_New", "ShVado_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"ShOrla_New", "ShOrla_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"Whipcord_New", "Whipcord_New", LOGIC_LOGIC | LOGIC_BADGUY, 0, false},
        {"Chicken_New", "Chicken_New", LOGIC_LOGIC | LOGIC_VERMIN, 0, false},
        {"Marshal_New", "Marshal_New", LOGIC_LOGIC | LOGIC_GOODGUY, 0, false},
        {"Civilian_New", "Civilian_New", LOGIC_LOGIC | LOGIC_VERMIN | LOGIC_CIVILIAN, 0, false},
        {"ShEbbe_New", "ShEbbe_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, false},
        {"Wildfire_New", "Wildfire_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, false},
        {"Farmer_New", "Farmer_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, false},
        {"Rudge_New", "Farmer_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, false},
        {"Twig_New", "Twig_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 1, false},
        {"Hesket_New", "BGY_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 1, false},
        {"DrRukel_New", "DrRukel_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 1, false},
        {"Tad_New", "Tad_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 1, false},
        {"Korvado_New", "Korvado_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, true},
        {"SixLanterns_New", "SixLanterns_New", LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_BOSS, 0, true},
    };
    constexpr uint32_t kClassBits =
        LOGIC_LOGIC | LOGIC_BADGUY | LOGIC_VERMIN | LOGIC_GOODGUY | LOGIC_CIVILIAN | LOGIC_BOSS;
    Player(1, 30, 10);
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.func);
        // Each kind in a level of its own: the boss and the hidden boss belong to one level.
        Enemy_SysClose();
        ASSERT_EQ(Enemy_SysOpen(), 0);
        Actor* a = Make("kind" + std::to_string(k++), c.func, 0, 5, 5);
        ASSERT_NE(a, nullptr) << ts.AllLog();
        EXPECT_STREQ(a->logicFunc, c.bound);
        EXPECT_EQ(a->logicClass & kClassBits, c.cls);
        EXPECT_EQ((c.cls & LOGIC_BOSS) != 0, Enemy_GetBoss() == a);
        LogicRecord* r = RecordOf(a);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->stationary, c.stationary);
        EXPECT_EQ((a->flags & ACTOR_VISIBLE) == 0, c.hidden);
        const uint32_t now = 2000u + 100u * uint32_t(k);
        ts.SetTime(now);
        EXPECT_EQ(Send(a, LOGIC_MSG_TICK, r), 0);
        if (c.hidden)
            EXPECT_EQ(a->timer, now + 2000); // a hidden boss looks again in two seconds
        else
            EXPECT_EQ(r->lastTick, now); // the logic layer ran the tick
    }
    // The generic object takes its costume and no record.
    Actor* g = Make("generic", "Generic_New", 0, 5, 5);
    ASSERT_NE(g, nullptr) << ts.AllLog();
    EXPECT_EQ(g->logicData, 0u);
    EXPECT_EQ(g->repKind, ACTOR_REP_SPRITE);
}

// The bosses that stand for a level take no harm from other characters' shots: the shooter is
// the message's source (the origin is the boss itself), and killing one ends the level.
TEST_F(EnemyKindTest, BossesIgnoreOtherCharactersShotsAndEndTheLevelWhenKilled)
{
    Actor* player = Player(1, 30, 10);
    const uint32_t playerNid = NidOf(player);
    Actor* npc = Make("npc", "BGY_New", 1, 35, 15);
    ASSERT_NE(npc, nullptr);
    const uint32_t npcNid = NidOf(npc);
    int k = 0;
    for (const char* func : {"Farmer_New", "Twig_New", "Tad_New"})
    {
        SCOPED_TRACE(func);
        Enemy_SysClose();
        ASSERT_EQ(Enemy_SysOpen(), 0);
        endLevelRequests = 0;
        g_shotsTaken = 0;
        g_killingShot = false;
        Actor* boss = Make("boss" + std::to_string(k++), func, 0, 5, 5);
        ASSERT_NE(boss, nullptr);
        const uint32_t bossNid = NidOf(boss);
        // Shot by another character, the origin naming the boss itself: no harm.
        FakeMessage byNpc{LOGIC_NET_SHOT, npcNid, {0, 0, 0}};
        EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &byNpc), 0);
        EXPECT_EQ(g_shotsTaken, 0);
        // Shot by the player: wounded; then killed, which asks for the end of the level.
        FakeMessage byPlayer{LOGIC_NET_SHOT, playerNid, {0, 0, 0}};
        EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &byPlayer), 0);
        EXPECT_EQ(g_shotsTaken, 1);
        EXPECT_EQ(endLevelRequests, 0);
        g_killingShot = true;
        EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &byPlayer), 0);
        EXPECT_EQ(g_shotsTaken, 2);
        EXPECT_EQ(endLevelRequests, 1);
        // A shot of no known shooter (a world object) counts as well.
        FakeMessage byNobody{LOGIC_NET_SHOT, 0x7FF, {0, 0, 0}};
        EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &byNobody), 0);
        EXPECT_EQ(g_shotsTaken, 3);
        // Other object messages: the farmer drops them, the stationary bosses pass them on.
        FakeMessage push{LOGIC_NET_ADD_VELOCITY, bossNid, {1.0f, 0.0f, 0.0f}};
        EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &push), 0);
        EXPECT_FLOAT_EQ(RecordOf(boss)->velocity[0], strcmp(func, "Farmer_New") == 0 ? 0.0f : 1.0f);
    }
    // The player's death keeps a killed boss from ending the level.
    player->flags |= ACTOR_DEAD;
    endLevelRequests = 0;
    Actor* boss = Make("lastboss", "Farmer_New", 0, 5, 5);
    ASSERT_NE(boss, nullptr);
    FakeMessage byPlayer{LOGIC_NET_SHOT, playerNid, {0, 0, 0}};
    EXPECT_EQ(Send(boss, LOGIC_MSG_OBJECT, &byPlayer), 0);
    EXPECT_EQ(endLevelRequests, 0);
}

TEST_F(EnemyKindTest, TheHiddenBossShadowsThePlayerAndShowsItselfOutOfHisSight)
{
    Actor* player = Player(1, 30, 10);
    Actor* boss = Make("korv", "Korvado_New", 1, 35, 10);
    ASSERT_NE(boss, nullptr);
    // A second one of the level leaves only its place as a spot.
    EXPECT_EQ(Make("korv2", "Korvado_New", 2, 70, 10), nullptr);
    EXPECT_EQ(Make("korv3", "SixLanterns_New", 0, 2, 2), nullptr);
    EXPECT_EQ(Logic_SpotCount(), 3);
    EXPECT_EQ(Enemy_GetBoss(), boss);
    EXPECT_FALSE(boss->flags & ACTOR_VISIBLE);
    EXPECT_TRUE(boss->flags & ACTOR_NO_COLLIDE);
    std::vector<Actor*> others;
    for (int i = 0; i < 9; ++i)
        others.push_back(Make("grunt" + std::to_string(i), "BGY_New", 0, 3.0f + float(i), 15));
    EXPECT_FLOAT_EQ(Logic_GetEnemyTotal(), 10.0f);
    LogicRecord* r = RecordOf(boss);
    const float start[3] = {boss->x, boss->y, boss->z};

    // Nobody killed: it stays where it is, hidden.
    ts.SetTime(3000);
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, r), 0);
    EXPECT_FLOAT_EQ(boss->x, start[0]);
    EXPECT_FALSE(boss->flags & ACTOR_VISIBLE);

    // More than half killed: it shadows the player, unseen, and taunts on its timer.
    for (int i = 0; i < 6; ++i) Logic_CountKill();
    ts.SetTime(4000);
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, r), 0);
    const float d = Math_ApproxDist2D(boss->x, boss->z, player->x, player->z);
    EXPECT_GE(d, 40.0f);
    EXPECT_LE(d, 160.0f);
    EXPECT_EQ(boss->sector, player->sector);
    EXPECT_FALSE(boss->flags & ACTOR_VISIBLE);
    EXPECT_GT(r->tauntTimer, 4000u);
    const float shadow[2] = {boss->x, boss->z};
    ts.SetTime(4100); // the taunt timer has not passed: it stays
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, r), 0);
    EXPECT_FLOAT_EQ(boss->x, shadow[0]);
    EXPECT_FLOAT_EQ(boss->z, shadow[1]);

    // Beyond 80 %: it shows itself at the nearest spot out of the player's sight. In room 2 the
    // player sees only that room's spot; of the two in the rooms beyond, (35, 10) is the nearer.
    for (int i = 0; i < 3; ++i) Logic_CountKill();
    Actor_SetPosition(player, 70, 0, 12, Room(2));
    ts.SetTime(9000);
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, r), 0);
    EXPECT_TRUE(boss->flags & ACTOR_VISIBLE);
    EXPECT_FALSE(boss->flags & ACTOR_NO_COLLIDE);
    EXPECT_EQ(boss->sector, Room(1));
    EXPECT_FLOAT_EQ(boss->x, 35.0f);
    EXPECT_EQ(r->target, player);
    EXPECT_EQ(r->evalTimer, 11000u);
    // Visible, it ticks through the logic layer.
    ts.SetTime(9100);
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, r), 0);
    EXPECT_EQ(r->lastTick, 9100u);
    // Dead, the end of its animation ends the level.
    endLevelRequests = 0;
    r->mode = LOGIC_MODE_DYING;
    EXPECT_EQ(Send(boss, LOGIC_MSG_ANIM_ENDED, r), 0);
    EXPECT_EQ(endLevelRequests, 1);
}

TEST_F(EnemyKindTest, WithEverySpotInThePlayersSightTheHiddenBossDoesNotMove)
{
    Actor* player = Player(0, 5, 5);
    Actor* boss = Make("korv", "Korvado_New", 0, 15, 15);
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(Make("korv2", "Korvado_New", 1, 30, 10), nullptr);
    for (int i = 0; i < 4; ++i) Logic_CountKill();
    ASSERT_GT(Logic_GetEnemyKilled(), 0.8f * Logic_GetEnemyTotal());
    const float at[3] = {boss->x, boss->y, boss->z};
    Sector* sector = boss->sector;
    ts.SetTime(5001); // sight traced through the walls (see the node tests)
    EXPECT_EQ(Send(boss, LOGIC_MSG_TICK, RecordOf(boss)), 0);
    EXPECT_FALSE(boss->flags & ACTOR_VISIBLE);
    EXPECT_EQ(boss->sector, sector);
    EXPECT_FLOAT_EQ(boss->x, at[0]);
    EXPECT_FLOAT_EQ(boss->z, at[2]);
    (void)player;
}

// The stationary shooter raises its weapon on the shot timer, fires a burst of at most three
// shots facing the target, and lowers it again.
TEST_F(EnemyKindTest, TheStationaryShooterRaisesFiresABurstAndLowers)
{
    Actor* player = Player(0, 15, 15);
    // A costume that has the kind's raise, shoot and lower chors (33-35): a chor is only set
    // where the costume has it.
    demofmt::WaxBuilder costume;
    costume.cells.push_back(demofmt::SolidCell(28, 84, 7));
    costume.frames.push_back({0, 0, {{0, 0, 0, 0}}});
    for (int i = 0; i <= 35; ++i)
    {
        demofmt::WaxChor c;
        c.values[2] = 50;
        c.list = {0, 0, 0};
        c.entries = int32_t(c.list.size());
        costume.chors.push_back(c);
    }
    const demofmt::Bytes bytes = costume.Build();
    Write("tadc.nwx", std::string(bytes.begin(), bytes.end()));
    Write("tad.itm", "ITEM 1.0\nNAME tad\nFUNC Tad_New\nANIM tadc.nwx\n");
    Actor* tad = Misc_CreateActorByName("tad", Room(0), 5, 0, 5, 0, 1);
    ASSERT_NE(tad, nullptr);
    LogicRecord* r = RecordOf(tad);
    ASSERT_NE(r->desc, nullptr);
    EXPECT_EQ(r->desc->think, Enemy_AltThink);
    EXPECT_EQ(r->desc->shootChor, 34);
    r->mode = LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE;
    r->target = player;
    r->targetVisible = 1;
    r->useFOV = 0; // it sees the player in the same room whichever way it faces
    uint32_t now = 5000;
    r->lastSeen = now; // seen just now: taking it as the target again keeps the shot timer
    ts.SetTime(now);
    Send(tad, LOGIC_MSG_TICK, r);
    EXPECT_EQ(r->mode, LOGIC_MODE_ACTIVE);
    EXPECT_EQ(r->aiState, 3u); // the shot timer had passed: raise the weapon
    EXPECT_EQ(r->currentChor, 33);
    EXPECT_GT(r->shootTimer, now);
    EXPECT_LE(r->shootTimer, now + r->desc->shootTimerTime + 1024);
    Send(tad, LOGIC_MSG_ANIM_ENDED, r);
    ts.SetTime(now += 50);
    Send(tad, LOGIC_MSG_TICK, r);
    ASSERT_EQ(r->aiState, 5u);
    EXPECT_EQ(r->currentChor, 34);
    EXPECT_EQ(tad->yaw, Logic_AngleToActor(tad, player));
    EXPECT_LE(r->stateTimer, 2u);
    int shots = 1;
    while ((r->aiState & 0xFF) == 5 && shots < 10)
    {
        Send(tad, LOGIC_MSG_ATTACK, r); // the animation's shot frame
        ts.SetTime(now += 50);
        Send(tad, LOGIC_MSG_TICK, r);
        if ((r->aiState & 0xFF) == 5) ++shots;
    }
    EXPECT_GE(shots, 1);
    EXPECT_LE(shots, 3);
    EXPECT_EQ(r->aiState, 8u);
    EXPECT_EQ(r->currentChor, 35);
    // Nothing more until the shot timer comes round again.
    Send(tad, LOGIC_MSG_TICK, r);
    EXPECT_EQ(r->aiState, 8u);
    ts.SetTime(now = r->shootTimer);
    r->lastSeen = now;
    Send(tad, LOGIC_MSG_TICK, r);
    EXPECT_EQ(r->aiState, 3u);
    // Without the target in sight the raised weapon is lowered without a shot: the player
    // steps into the room that has no opening to this one.
    Actor_SetPosition(player, 70, 0, 10, Room(2));
    r->targetVisible = 0;
    Send(tad, LOGIC_MSG_ANIM_ENDED, r);
    ts.SetTime(now += 50);
    Send(tad, LOGIC_MSG_TICK, r);
    EXPECT_EQ(r->aiState, 8u);
}
} // namespace

namespace
{
class EnemyWeaponTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        BuildRooms();
        StartLogic();
        ASSERT_EQ(Logic_SysOpen(), 0);
    }
};

// Every enemy fires with the modes of a weapon item, loaded once per run at the first level; a
// weapon item that is missing leaves the pistol's modes in its slot.
TEST_F(EnemyWeaponTest, TheFifteenSlotsHoldTheirItemsModesOrThePistols)
{
    Write("bgsgun.itm", "ITEM 1.0\nNAME BGSGUN\nFUNC NULL\nANIM NULL\nDATA 2\n"
                        "FLOAT RANGE_1 77.0\nFLOAT DAMAGE_1 3.0\n");
    Write("weapon4.itm", "ITEM 1.0\nNAME WEAPON4\nFUNC NULL\nANIM NULL\nDATA 1\n"
                         "FLOAT DAMAGE_1 9.0\n");
    ASSERT_EQ(Enemy_SysOpen(), 0);
    WeaponDescriptor pistol{};
    ASSERT_EQ(Weapon_LoadDescriptor("ipistol", 0, &pistol), 0);
    ASSERT_GT(pistol.range, 0.0f);
    EXPECT_STREQ(Enemy_WeaponSlotName(0), "ipistol");
    EXPECT_STREQ(Enemy_WeaponSlotName(14), "weapon9");
    EXPECT_EQ(Enemy_WeaponSlotName(15), nullptr);
    EXPECT_EQ(Enemy_GetWeaponSlot(-1), nullptr);
    for (int i = 0; i < ENEMY_WEAPON_SLOTS; ++i)
    {
        SCOPED_TRACE(Enemy_WeaponSlotName(i));
        const WeaponDescriptor* w = Enemy_GetWeaponSlot(i);
        ASSERT_NE(w, nullptr);
        if (i == 4)
        {
            EXPECT_FLOAT_EQ(w->range, 77.0f);
            EXPECT_FLOAT_EQ(w->damage, 3.0f);
        }
        else if (i == 9)
        {
            EXPECT_FLOAT_EQ(w->damage, 9.0f);
            EXPECT_FLOAT_EQ(w->range, 0.0f); // the item's own modes, not mixed with the pistol's
        }
        else if (i != 3) // the demo's fist is no enemy slot item: "bgfist" is missing too
        {
            EXPECT_FLOAT_EQ(w->range, pistol.range);
            EXPECT_FLOAT_EQ(w->damage, pistol.damage);
        }
    }
    struct Case
    {
        const char* key;
        int slot;
    } keys[] = {{"pistol", 0},   {"SHOTGUN", 4}, {"fist", 3},    {"weapon4", 9},
                {"Weapon9", 14}, {"bgdynam", 1}, {"bgknife", 2}, {"rocket", 0}};
    for (const Case& c : keys)
        EXPECT_EQ(Enemy_GetWeapon(c.key), Enemy_GetWeaponSlot(c.slot)) << c.key;
    // The slots live for the run: a later level does not load them again.
    Write("bgsgun.itm", "ITEM 1.0\nNAME BGSGUN\nFUNC NULL\nANIM NULL\nDATA 1\n"
                        "FLOAT RANGE_1 5.0\n");
    Res_PurgeAll();
    ASSERT_EQ(Enemy_SysClose(), 0);
    ASSERT_EQ(Enemy_SysOpen(), 0);
    EXPECT_FLOAT_EQ(Enemy_GetWeaponSlot(4)->range, 77.0f);
}

std::vector<uint8_t> g_record;
size_t g_recordAt = 0;
int RecordPut(void* data, uint32_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    g_record.insert(g_record.end(), p, p + bytes);
    return 0;
}
int RecordGet(void* data, uint32_t bytes)
{
    if (g_recordAt + bytes > g_record.size()) return 1;
    memcpy(data, g_record.data() + g_recordAt, bytes);
    g_recordAt += bytes;
    return 0;
}

// A saved text is one length byte and its characters: one longer than its field is cut to it,
// and everything after it is read on in place.
TEST_F(EnemyWeaponTest, RestoredTextsLongerThanTheirFieldsAreCut)
{
    LogicRecord r{};
    r.desc = const_cast<EnemyStatic*>(Logic_FindBuiltIn("TadStatic"));
    Logic_InitRecord(&r);
    snprintf(r.lastTaunt, sizeof r.lastTaunt, "t");
    r.confidence = 3.25f;
    g_record.clear();
    ASSERT_EQ(Logic_SaveRecord(RecordPut, &r), 0);
    // The descriptor's name and the taunt's, each made 200 characters long.
    auto lengthen = [](const std::string& text, char fill)
    {
        std::vector<uint8_t> from{uint8_t(text.size())};
        from.insert(from.end(), text.begin(), text.end());
        auto at = std::search(g_record.begin(), g_record.end(), from.begin(), from.end());
        ASSERT_NE(at, g_record.end()) << text;
        std::vector<uint8_t> to{200};
        to.insert(to.end(), 200, uint8_t(fill));
        at = g_record.erase(at, at + std::ptrdiff_t(from.size()));
        g_record.insert(at, to.begin(), to.end());
    };
    lengthen("TadStatic", 'd');
    lengthen("t", 'w');
    g_recordAt = 0;
    LogicRecord q{};
    ASSERT_EQ(Logic_RestoreRecord(RecordGet, &q), 0);
    EXPECT_EQ(g_recordAt, g_record.size());
    EXPECT_EQ(std::string(q.lastTaunt), std::string(LOGIC_NAME_FIELD - 1, 'w'));
    ASSERT_NE(q.desc, nullptr);
    EXPECT_STREQ(q.desc->name, "BGYStatic"); // a name of no item and no table
    EXPECT_FLOAT_EQ(q.confidence, 3.25f);
    Logic_FreeRecord(&q);
}
} // namespace
