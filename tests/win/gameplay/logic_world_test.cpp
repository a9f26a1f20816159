// Logic actors in a running world database: logic names must be registered functions, and an
// enemy's logic runs again only when its wake time has come.
#include "tests/db/world2_env.h"
#include "util/src/res.h"
#include "win/src/gameplay/logic.h"

namespace
{
int g_ticks = 0;
LogicRecord g_record{};

// Counts ticks, then hands every message to Logic_Dispatch, so the wake timing under test comes
// from the real logic and not from the probe. All actors given this function would share g_record,
// so a test sets it on one actor only.
CmmWord Probe(int argc, CmmWord* argv)
{
    if (argv[1] == LOGIC_MSG_TICK) ++g_ticks;
    return Logic_Dispatch(argc, argv, &g_record);
}

class LogicWorldTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Logic_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Logic_SysStartup(), 0);
        // The level's dust costume is a resource.
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Logic_SysOpen(), 0);
        // The globals outlive the fixture, so each test has to start from a zero count and an
        // empty record.
        g_ticks = 0;
        g_record = LogicRecord{};
        b.AddBox(0, 0, 20, 20, 0, 20);
        b.Finish();
        Load(b);
    }
    void TearDown() override
    {
        // The record goes while the logic module is still open; the module then comes down in the
        // reverse order of its start, before the world beneath it.
        Logic_FreeRecord(&g_record);
        Logic_SysClose();
        Logic_SysShutdown();
        Logic_SysTerminate();
        WorldEnv::TearDown();
    }
    RoomBuilder b{1};
};

TEST_F(LogicWorldTest, AnUnregisteredLogicNameIsRefusedAndLogged)
{
    Actor* a = MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    // The name is checked when it is set: 1 means refused, with logicFunc left empty.
    EXPECT_EQ(Logic_SetActorLogic(a, "Nobody_New", 0), 1);
    EXPECT_STREQ(a->logicFunc, "");
    EXPECT_NE(ts.Log(LogChannel::Error).find("Logic: no logic function named <Nobody_New>\n"),
              std::string::npos);
    ASSERT_EQ(CmmEng_AddFunc("Probe_New", Probe, 0), 0);
    EXPECT_EQ(Logic_SetActorLogic(a, "Probe_New", 0), 0);
    EXPECT_STREQ(a->logicFunc, "Probe_New");
}

TEST_F(LogicWorldTest, AnEnemyWakesWhenItsTimeComes)
{
    ASSERT_EQ(CmmEng_AddFunc("Probe_New", Probe, 0), 0);
    Actor* a = MakeActor(b.Room(0), 5, 0, 5, 1, 4);
    a->flags |= ACTOR_MASTER;
    g_record.desc = const_cast<EnemyStatic*>(Logic_GetBuiltIn(LOGIC_STATIC_BGY));
    Logic_InitRecord(&g_record);
    g_record.actor = a;
    ASSERT_EQ(Logic_SetActorLogic(a, "Probe_New", 0), 0);
    ts.SetTime(1000);
    Actor_UpdateAll();
    ASSERT_EQ(g_ticks, 1);
    // The tick at 1000 set the timer 250 ahead, so 1100 is still too early.
    EXPECT_EQ(a->timer, 1250u); // the next evaluation
    ts.SetTime(1100);
    Actor_UpdateAll();
    EXPECT_EQ(g_ticks, 1); // asleep
    // A time equal to the timer already counts as due.
    ts.SetTime(1250);
    Actor_UpdateAll();
    EXPECT_EQ(g_ticks, 2);
}
} // namespace
