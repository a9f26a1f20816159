// The enemy logic types: which descriptor and bound name an item's logic type gives, the class
// each kind takes, the boss and showdown portraits, and a record saved and restored through the
// kind's own logic.
#include "util/src/shellstate.h"
#include "misc_actor_fixture.h"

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
