// The demo level from the archive with its script: loaded through the level and script resource
// types, run on the fake clock, saved mid-move and restored through the world database's block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "demo_fixture.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"

namespace
{
struct Seen
{
    int endLevel = 0;
    std::vector<std::vector<uint32_t>> server;
    ResHandle level = 0;
};
Seen seen;

std::vector<uint8_t>& Block()
{
    static std::vector<uint8_t> b;
    return b;
}
size_t blockAt = 0;
int BlockWrite(const void* d, uint32_t n)
{
    auto* p = static_cast<const uint8_t*>(d);
    Block().insert(Block().end(), p, p + n);
    return 0;
}
int BlockRead(void* d, uint32_t n)
{
    if (blockAt + n > Block().size()) return 1;
    memcpy(d, Block().data() + blockAt, n);
    blockAt += n;
    return 0;
}

class DemoScriptTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(8192, 8192);
        ModuleDesc d{};
        ASSERT_NO_FATAL_FAILURE(demotest::StartDemoWorld(ts, false));
        ASSERT_EQ(Item_SysInitialize(ts, &d), 0);
        Item_RegisterType();
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        ASSERT_TRUE(
            StartModules(ts, {TEST_MODULE(Elevator), TEST_MODULE(Trigger), TEST_MODULE(Inf)}));
        seen = Seen{};
        LevelLinks level = demotest::QuietLevelLinks();
        *Level_GetLinks() = level;
        static TriggerLinks links{};
        links.postToServer = [](uint32_t m, uint32_t a, uint32_t b) {
            seen.server.push_back({m, a, b});
        };
        links.requestEndLevel = []() { ++seen.endLevel; };
        Trigger_SetLinks(&links);
        DB_SetLevelLink(demotest::LevelDbLink());
        ASSERT_NO_FATAL_FAILURE(demotest::OpenLevelWorld());
        Actor_SetFrameTime(1.0f / 30.0f);
    }
    void TearDown() override
    {
        // The level goes first (its sectors' free hooks free the machinery), then the modules.
        if (seen.level) Res_Free(seen.level);
        LoadedLevel = nullptr;
        seen.level = 0;
        Res_PurgeAll();
        demotest::CloseLevelWorld();
        DB_SetLevelLink(nullptr);
        demotest::StopLevelModules();
    }
    // The demo level and its script, as the shell loads them.
    void LoadDemo()
    {
        ASSERT_NO_FATAL_FAILURE(demotest::LoadLevelAndScript(ts, &seen.level, &array, true));
    }
    Sector* ById(uint32_t id) { return Sector_FindById(&array, id); }
    void Tick(uint32_t ms = 33)
    {
        ts.AdvanceTime(ms);
        Task_Process();
    }
    template <typename F> int TickUntil(F done, int limit)
    {
        for (int i = 1; i <= limit; ++i)
        {
            Tick();
            if (done()) return i;
        }
        return -1;
    }

    TestServices ts;
    SectorArray array{};
};

TEST_F(DemoScriptTest, TheDemoLevelRunsItsScript)
{
    LoadDemo();
    EXPECT_NE(ts.Log(LogChannel::Status).find("Inf_Load: Loading .inf file...\n"),
              std::string::npos);
    EXPECT_EQ(Elevator_Count(), 4);
    EXPECT_EQ(Trigger_Count(), 3);
    Sector* start = ById(1);
    Sector* door = ById(2);
    Sector* lift = ById(4);
    Sector* exitRoom = ById(11);
    ASSERT_TRUE(start && door && lift && exitRoom);
    // The door is closed at creation and opens on the switch at 30 units per second, the 14
    // units from its sill to the top.
    EXPECT_EQ(door->ceilingY, door->floorY);
    DB_PostEvent(&start->paWalls[3], nullptr, MSG_TRIGGER, 16, 0, 0);
    EXPECT_NEAR(TickUntil([&] { return door->ceilingY == 16.0f; }, 100), 14, 1);
    // It waits four seconds and closes.
    Tick(3900);
    EXPECT_EQ(door->ceilingY, 16.0f);
    EXPECT_GT(TickUntil([&] { return door->ceilingY == door->floorY; }, 100), 0);
    // The lift goes up to the ledge's height and back down in 2 s each way.
    ASSERT_GT(TickUntil([&] { return lift->floorY == 16.0f; }, 400), 0);
    TickUntil([&] { return lift->floorY < 16.0f; }, 200);
    EXPECT_NEAR(TickUntil([&] { return lift->floorY == 0.0f; }, 200), 59, 2);
    // The exit room ends the level when entered.
    DB_PostEvent(exitRoom, nullptr, MSG_TRIGGER, DB_CODE_ENTER, 0, 0);
    EXPECT_EQ(seen.endLevel, 1);
}

TEST_F(DemoScriptTest, ASaveMidMoveAndARestoreContinueTheMotionWithTheSameBytes)
{
    LoadDemo();
    Sector* lift = ById(4);
    ASSERT_NE(lift, nullptr);
    TickUntil([&] { return lift->floorY > 4.0f; }, 400);
    const float height = lift->floorY;
    ASSERT_GT(height, 4.0f);
    ASSERT_LT(height, 16.0f);
    Block().clear();
    ASSERT_EQ(DB_SysSave(BlockWrite), 0);
    const std::vector<uint8_t> first = Block();
    // Time goes on; the restore brings the lift back to where it was saved.
    for (int i = 0; i < 10; ++i) Tick();
    blockAt = 0;
    ASSERT_EQ(DB_SysRestore(BlockRead), 0) << ts.AllLog();
    EXPECT_EQ(blockAt, first.size());
    EXPECT_EQ(Elevator_Count(), 4);
    EXPECT_EQ(Trigger_Count(), 3);
    Block().clear();
    ASSERT_EQ(DB_SysSave(BlockWrite), 0);
    EXPECT_EQ(Block(), first);
    // The sector heights are the sector records' (restored with them); the lift moves on.
    lift->floorY = height;
    const int ticks = TickUntil([&] { return lift->floorY == 16.0f; }, 200);
    EXPECT_NEAR(ticks, static_cast<int>((16.0f - height) / 8.0f * 30.0f), 2);
}

} // namespace
