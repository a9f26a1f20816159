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
#include "eng/src/emath.h"
#include "eng/src/planes.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "win/src/atx.h"
#include "win/src/elevator.h"
#include "win/src/inf.h"
#include "win/src/item.h"
#include "win/src/level.h"
#include "win/src/texture.h"
#include "win/src/trigger.h"

namespace
{
// What the level and its script asked of the shell. The links are plain function pointers whose
// lambdas capture nothing, so they reach this record through a global; its level is also the
// answer to which level is current.
struct Seen
{
    int endLevel = 0;
    std::vector<std::vector<uint32_t>> server;
    ResHandle level = 0;
};
Seen seen;

// The saved world as bytes in memory: BlockWrite appends to it, and BlockRead takes from it at
// blockAt. A test clears it before a save.
std::vector<uint8_t>& Block()
{
    static std::vector<uint8_t> b;
    return b;
}
// Set to 0 before a restore. Afterwards it tells how many bytes the restore used.
size_t blockAt = 0;
int BlockWrite(const void* d, uint32_t n)
{
    auto* p = static_cast<const uint8_t*>(d);
    Block().insert(Block().end(), p, p + n);
    return 0;
}
int BlockRead(void* d, uint32_t n)
{
    // A read past the end fails whole: nothing is copied and blockAt stays where it was, so a
    // restore that asks for too much gets an error and not stale bytes.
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
        // Ticks are milliseconds, which makes the 33 of Tick about a thirtieth of a second.
        ts->tickRate = 1000.0f;
        ts.SetTime(1000);
        Math_InitTables();
        ModuleDesc d{};
        // Memory and lists start first, then the script, task and world modules, and the resource
        // system before the types that register with it.
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Memory_SysStartup(), 0);
        ASSERT_EQ(List_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(List_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysStartup(), 0);
        ASSERT_EQ(Task_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Task_SysStartup(), 0);
        ASSERT_EQ(Slope_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Slope_SysStartup(), 0);
        ASSERT_EQ(DB_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(DB_SysStartup(), 0);
        ASSERT_EQ(Res_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Pcx_SysInitialize(ts, &d), 0);
        ASSERT_EQ(PCX_SysStartup(), 0);
        // The file services have to be in place before the archive is opened below.
        Res_InstallFileServices(ts);
        // The demo archive is found relative to the program's directory and must have been built
        // already; the failure message shows the path that was tried.
        const std::string archive = std::string(DUSTREL_BIN_DIR) + "/../demo/dustrel.vlt";
        ASSERT_NE(res_FileOpen(archive.c_str()), nullptr) << archive;
        Texture_BindServices(ts);
        Texture_RegisterTypes();
        ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
        ASSERT_EQ(Tokenize_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Item_SysInitialize(ts, &d), 0);
        Item_RegisterType();
        ASSERT_EQ(Atx_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Atx_SysStartup(), 0);
        Atx_RegisterType();
        ASSERT_EQ(Drivers_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Sound_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Level_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Level_SysStartup(), 0);
        Level_RegisterTypes();
        ASSERT_EQ(Elevator_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Elevator_SysStartup(), 0);
        ASSERT_EQ(Trigger_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Trigger_SysStartup(), 0);
        ASSERT_EQ(Inf_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Inf_SysStartup(), 0);
        // The record is a global, so counts and the level handle of an earlier test are wiped
        // here.
        seen = Seen{};
        *Level_GetLinks() = LevelLinks{
            .gameFlags = []() { return 0u; },
            .addGameFlags = [](uint32_t) {},
            .addLoadProgress = [](int32_t) {},
            .updateLoadScreen = [](int32_t, int32_t, int32_t, int32_t) {},
            .currentLevel = []() { return seen.level; },
            .networkGameType = []() { return 0u; },
            .gameClass = []() { return 0; },
            .difficulty = []() { return 0x200000u; },
            .gameOptions = []() { return 0; },
            .createActorByName = [](const char*, Sector*, float, float, float, int,
                                    uint32_t) -> Actor* { return nullptr; },
            .setStartPosition = [](const StartPosition*) {},
            .addStartPosition = [](const StartPosition*) {},
            .linkVisibleNodes = []() {},
            .createElevator = [](Sector* s, int preset) -> void*
            { return Elevator_Create(s, preset); },
            .createTrigger = [](uint32_t kind, void* object) -> void*
            { return Trigger_Create(kind, object); },
            .setSkyScroll = [](float) {},
            .setTexture3DPalette = [](Level*) {},
            .localPlayerSector = []() -> Sector* { return nullptr; },
        };
        // Static, so the address handed over stays valid after SetUp returns. The same goes for
        // the world database's link below.
        static TriggerLinks links{};
        links.postToServer = [](uint32_t m, uint32_t a, uint32_t b) {
            seen.server.push_back({m, a, b});
        };
        links.requestEndLevel = []() { ++seen.endLevel; };
        Trigger_SetLinks(&links);
        static const DbLevelLink db{
            .sectors = [](int32_t* count) -> Sector*
            {
                // The level is looked up when the database asks, not when the link is set, so the
                // link can be installed before LoadDemo has loaded anything.
                const SectorArray a = Level_GetSectorArray(seen.level);
                *count = a.count;
                return a.sectors;
            },
            // As the shell's: the walls' animated textures beside triggers and elevators.
            .saveOwner =
                [](uint32_t type, DbIoFunc io, DbLogic* logic)
            {
                if (type == DB_LOGIC_ATX)
                    return Atx_SaveAtx(io, static_cast<AtxInstance*>(logic->parameter));
                return Elevator_SaveLogicOwner(type, io, logic);
            },
            .restoreOwner =
                [](uint32_t type, DbIoFunc io, void* object)
            {
                if (type == DB_LOGIC_ATX) return Atx_RestoreAtx(io, object);
                // The sector array is passed along so that a restored elevator or trigger can be
                // tied to the sectors of the loaded level.
                const SectorArray a = Level_GetSectorArray(seen.level);
                return Elevator_RestoreLogicOwner(type, io, object, &a);
            },
            .freeOwner =
                [](uint32_t type, void* object, DbLogic* logic)
            {
                // An animated texture is freed through the logic's parameter, the same pointer
                // saveOwner writes from. Other owner types go to the elevator code.
                if (type == DB_LOGIC_ATX)
                {
                    Atx_FreeAtx(static_cast<AtxInstance*>(logic->parameter));
                    return 0;
                }
                return Elevator_FreeLogicOwner(type, object, logic);
            },
        };
        DB_SetLevelLink(&db);
        ASSERT_EQ(Elevator_SysOpen(), 0);
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        ASSERT_EQ(Trigger_SysOpen(), 0);
        // Elevators, triggers and actors see a frame of 1/30 second, in step with the 33 ms of one
        // Tick.
        Actor_SetFrameTime(1.0f / 30.0f);
    }
    void TearDown() override
    {
        // The level goes first (its sectors' free hooks free the machinery), then the modules.
        if (seen.level) Res_Free(seen.level);
        // The handle is dead after the free, and the links would go on handing it out as the
        // current level.
        seen.level = 0;
        Res_PurgeAll();
        // The modules close in the reverse of the order in which SetUp opened them. The level link
        // is taken away only after the database has closed.
        Trigger_SysClose();
        Actor_SysClose();
        DB_SysClose();
        Elevator_SysClose();
        DB_SetLevelLink(nullptr);
        Level_SysShutdown();
        Sound_SysShutdown();
        Atx_SysShutdown();
    }
    // The demo level and its script, as the shell loads them.
    void LoadDemo()
    {
        seen.level = Res_Alloc(LEVEL_TYPE_LVTF, "demo.lvt");
        ASSERT_NE(seen.level, 0u) << ts.AllLog();
        Res_SetDiscard(seen.level, 1);
        array = Level_GetSectorArray(seen.level);
        // The record stays locked until the script is loaded, because inf points at the sector
        // names inside it.
        Level* record = static_cast<Level*>(ts->HandleLock(reinterpret_cast<MHANDLE>(seen.level)));
        const InfLevel inf{array, record->sectorNames, nullptr, nullptr};
        // inf is a local, so the script module is given it just for the load and set back to null
        // before this function returns.
        Inf_SetLevel(&inf);
        ts.ClearLog();
        const ResHandle script = Res_Alloc(FourCC_Code("INFF"), "demo.inf");
        Inf_SetLevel(nullptr);
        ts->HandleUnlock(reinterpret_cast<MHANDLE>(seen.level));
        // A loaded script answers with 1, not with a handle to keep, which is why TearDown frees
        // only the level.
        ASSERT_EQ(script, 1u) << ts.AllLog();
    }
    Sector* ById(uint32_t id) { return Sector_FindById(&array, id); }
    // The clock moves before the tasks run, so they see the new time. A larger ms is one long
    // step, not several frames.
    void Tick(uint32_t ms = 33)
    {
        ts.AdvanceTime(ms);
        Task_Process();
    }
    // Counts ticks until the condition holds, or gives -1 at the limit. The condition is tested
    // after each tick, so one that holds already still costs a tick and returns 1.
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
    // 14 units at 30 a second take 14 / 30 of a second, which is 14 ticks of a thirtieth.
    EXPECT_NEAR(TickUntil([&] { return door->ceilingY == 16.0f; }, 100), 14, 1);
    // It waits four seconds and closes.
    Tick(3900);
    // 3.9 seconds pass in one step, just short of the four the door waits, so it must still be
    // fully open.
    EXPECT_EQ(door->ceilingY, 16.0f);
    EXPECT_GT(TickUntil([&] { return door->ceilingY == door->floorY; }, 100), 0);
    // The lift goes up to the ledge's height and back down in 2 s each way.
    ASSERT_GT(TickUntil([&] { return lift->floorY == 16.0f; }, 400), 0);
    // Waits for the lift to leave the ledge, so the count below starts with the motion and leaves
    // out the pause at the top.
    TickUntil([&] { return lift->floorY < 16.0f; }, 200);
    // 16 units in 2 seconds are 60 ticks, and the wait above has already used the first of them.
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
    // Stops the lift between its two ends, so the save holds a motion in progress. The two checks
    // below make sure it is really under way.
    TickUntil([&] { return lift->floorY > 4.0f; }, 400);
    const float height = lift->floorY;
    ASSERT_GT(height, 4.0f);
    ASSERT_LT(height, 16.0f);
    Block().clear();
    ASSERT_EQ(DB_SysSave(BlockWrite), 0);
    // A copy, because the block is cleared and written again for the second save.
    const std::vector<uint8_t> first = Block();
    // Time goes on; the restore brings the lift back to where it was saved.
    for (int i = 0; i < 10; ++i) Tick();
    blockAt = 0;
    ASSERT_EQ(DB_SysRestore(BlockRead), 0) << ts.AllLog();
    // The restore used exactly the bytes that were saved, so reading and writing agree on the
    // length of each record.
    EXPECT_EQ(blockAt, first.size());
    // The restored elevators and triggers replace those that were running; added to them, the
    // counts would double.
    EXPECT_EQ(Elevator_Count(), 4);
    EXPECT_EQ(Trigger_Count(), 3);
    Block().clear();
    ASSERT_EQ(DB_SysSave(BlockWrite), 0);
    // Saving the restored world at once gives the same bytes, which shows that nothing in the
    // block was lost or changed on the way through.
    EXPECT_EQ(Block(), first);
    // The sector heights are the sector records' (restored with them); the lift moves on.
    lift->floorY = height;
    const int ticks = TickUntil([&] { return lift->floorY == 16.0f; }, 200);
    // The lift makes 8 units a second at 30 ticks a second. From a height of 4.4, for example,
    // 11.6 / 8 * 30 = 43.5, cut to 43 ticks; the tolerance of 2 covers the rounding.
    EXPECT_NEAR(ticks, static_cast<int>((16.0f - height) / 8.0f * 30.0f), 2);
}

} // namespace
