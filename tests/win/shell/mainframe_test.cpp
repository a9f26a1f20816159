// The frame drawer's own rules: the view-box table and its rounding, the 3D limits and the kept
// setting, the scaled status rectangles, the master volume, the entry fade on the fake clock,
// the frame-rate ring, and the load screen's nesting and progress bar.
#include <cmath>
#include <string>

#include "main_fixture.h"
#include "test_services.h"
#include "util/src/kbd.h"
#include "db/src/db.h"
#include "eng/src/db/planes.h"
#include "test_modules.h"
#include "util/src/fileutil.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "win/src/content/atx.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/wax.h"
#include "util/src/task.h"
#include "win/src/shell/main.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/wiring.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/gameplay/player.h"
#include "win/src/shell/services.h"

namespace
{
class MainFrameTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        pServices = ts;
        Main_ResetCommandLineGlobals();
        GameFlags = 0;
        DebugFlags = 0;
        ts.SetTime(1000);
    }
    void TearDown() override
    {
        while (Main_LoadScreenOpen()) Main_EndLoadScreen();
        GameFlags = 0;
        DebugFlags = 0;
        MainStoreTest::TearDown();
    }
    TestServices ts;
};

TEST_F(MainFrameTest, ViewBoxSizesGiveTheirRoundedRectangles)
{
    struct Case
    {
        int32_t size;
        int32_t rect[4];
    };
    const Case cases[] = {
        {1, {180, 135, 280, 170}}, {2, {160, 120, 320, 200}}, {9, {20, 15, 600, 410}},
        {10, {0, 80, 640, 280}},   {13, {0, 20, 640, 400}},   {14, {0, 0, 640, 440}},
        {15, {0, 0, 640, 480}},    {16, {0, 0, 640, 480}},
    };
    Main_WireLinks(); // the status screen reaches the shell's border counter
    for (const Case& c : cases)
    {
        Main_SetViewBox(c.size);
        EXPECT_EQ(ViewBoxSize, c.size);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ViewRect[i], c.rect[i]) << c.size << " " << i;
        EXPECT_EQ(Machine("View Box"), std::to_string(c.size));
        EXPECT_EQ(FullRedrawCount, 3); // the status screen was invalidated: the border follows
        FullRedrawCount = 0;
    }
    EXPECT_EQ(Main_GetViewBoxCount(), 17);
}

TEST_F(MainFrameTest, SizesWithoutAnEntryChangeNothing)
{
    Main_SetViewBox(12);
    for (int32_t size : {0, 17, 18, -1, 1000})
    {
        Main_SetViewBox(size);
        EXPECT_EQ(ViewBoxSize, 12) << size;
        EXPECT_EQ(Machine("View Box"), "12");
    }
    // Past either end the keys do nothing either: 16 + 1 and 1 - 1 have no size.
    Main_SetViewBox(16);
    Main_SetViewBox(17);
    EXPECT_EQ(ViewBoxSize, 16);
    Main_SetViewBox(1);
    Main_SetViewBox(0);
    EXPECT_EQ(ViewBoxSize, 1);
}

TEST_F(MainFrameTest, AThreeDDisplayKeepsToTheFullScreenSizes)
{
    GameFlags = GAME_3D_ACTIVE;
    Main_SetViewBox(14);
    EXPECT_EQ(ViewBoxSize, 15);
    Main_SetViewBox(3);
    EXPECT_EQ(ViewBoxSize, 15);
    Main_SetViewBox(17);
    EXPECT_EQ(ViewBoxSize, 16);
    Main_SetViewBox(15);
    EXPECT_EQ(ViewBoxSize, 15);
    Main_SetViewBox(16);
    EXPECT_EQ(ViewBoxSize, 16);
}

TEST_F(MainFrameTest, MasterVolumeIsStoredAndReadBack)
{
    EXPECT_EQ(Main_SetMasterVolume(77), 77);
    EXPECT_EQ(MasterVolume, 77);
    EXPECT_EQ(Machine("Master Volume", reinterpret_cast<uintptr_t>(UserName), "SOUND"), "77");
}

// The entry fade starts at 637, so the screen stays fully tinted for about 750 ms and then
// clears over 500 ms (0.51 levels a millisecond); the task then suspends.
TEST_F(MainFrameTest, TheEntryFadeHoldsTheTintThenClears)
{
    Main_SetFadeTask(nullptr);
    Main_StartFade();
    EXPECT_EQ(FadeLevel, 637);
    ts.AdvanceTime(740);
    EXPECT_EQ(Main_FadeTask(0), 0u);
    EXPECT_GE(FadeLevel, 255); // still all tint
    ts.AdvanceTime(260);
    EXPECT_EQ(Main_FadeTask(0), 0u);
    EXPECT_LT(FadeLevel, 255);
    EXPECT_GT(FadeLevel, 0);
    EXPECT_EQ(Main_EntryFadeDone(), 0);
    ts.AdvanceTime(300);
    EXPECT_EQ(Main_FadeTask(0), TASK_SUSPEND);
    EXPECT_LE(FadeLevel, 0);
    // A finished fade does not hold the next one back.
    Main_StartFade();
    EXPECT_EQ(FadeLevel, 637);
}

TEST_F(MainFrameTest, TheFrameRateRingHoldsTenDurations)
{
    for (int i = 0; i <= 10; ++i)
    {
        Main_MeasureFrameRate();
        ts.AdvanceTime(20);
    }
    EXPECT_DOUBLE_EQ(AverageFrameTime, 20.0);
    EXPECT_DOUBLE_EQ(FramesPerSecond, 50.0);
    ts.AdvanceTime(100); // one frame of 120 ms pushes the oldest 20 out
    Main_MeasureFrameRate();
    EXPECT_DOUBLE_EQ(AverageFrameTime, 30.0);
    EXPECT_NEAR(FramesPerSecond, 33.333, 0.001);
}

TEST_F(MainFrameTest, NestedLoadScreensReplaceTheTotalAndCloseWithTheLastEnd)
{
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
    Main_BeginLoadScreen(90);
    Main_BeginLoadScreen(60);
    int32_t total = 0;
    Main_GetLoadProgress(&total, nullptr, nullptr);
    EXPECT_EQ(total, 60);
    Main_EndLoadScreen();
    EXPECT_EQ(Main_LoadScreenOpen(), 1);
    Main_EndLoadScreen();
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
    Main_EndLoadScreen(); // one too many changes nothing
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
}

TEST_F(MainFrameTest, TheProgressBarFollowsTheSpanOfTheLastAdvance)
{
    Main_BeginLoadScreen(90);
    EXPECT_EQ(Main_LoadBarWidth(0, 1, 0), 0);  // a text change only
    EXPECT_EQ(Main_LoadBarWidth(4, 4, 2), -1); // low equal to high: the bar is not touched
    Main_AddLoadProgress(30);                  // [0, 30]
    EXPECT_EQ(Main_LoadBarWidth(0, 10, 5), 40);
    EXPECT_EQ(Main_LoadBarWidth(0, 10, 10), 80);
    Main_AddLoadProgress(30); // [30, 60]
    EXPECT_EQ(Main_LoadBarWidth(0, 10, 0), 80);
    EXPECT_EQ(Main_LoadBarWidth(0, 10, 10), 160);
    Main_AddLoadProgress(60); // past the total: held at the bar's width
    EXPECT_EQ(Main_LoadBarWidth(0, 1, 1), 240);
    int32_t before = 0;
    EXPECT_EQ(Main_GetLoadProgress(nullptr, &before, nullptr), 120);
    EXPECT_EQ(before, 60);
    Main_EndLoadScreen();
}
// Without a player's actor a frame only ticks and counts; a dead player starts the fade into
// the tint once, and the flag follows the dead bit.
TEST_F(MainFrameTest, AFrameWithoutAnActorTicksAndADeadPlayerFadesOnce)
{
    ts.EnableHandleHeap(1024);
    // What the tick runs over: textures, costumes, the world's actors, the tasks.
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List), TEST_MODULE(Res), TEST_MODULE(FileUtil),
                                  TEST_MODULE(Task), TEST_MODULE(Atx), TEST_MODULE(Wax),
                                  TEST_MODULE(Slope), TEST_MODULE(DB), TEST_MODULE(Misc)}));
    Main_SetFadeTask(nullptr);
    FrameCounter = 7;
    Main_DrawFrame();
    EXPECT_EQ(FrameCounter, 8u);
    static PlayerRecord player{};
    player.stateFlags = PLAYER_DEAD;
    LocalPlayer = &player;
    FadeLevel = 99;
    Main_DrawFrame();
    EXPECT_EQ(DeathFade, 1);
    EXPECT_EQ(FadeLevel, 0); // the fade into the tint starts from nothing
    ts.AdvanceTime(200);
    Main_FadeTask(0);
    EXPECT_EQ(FadeLevel, 102);
    Main_DrawFrame(); // already fading: not started again
    EXPECT_EQ(FadeLevel, 102);
    player.stateFlags = 0;
    Main_DrawFrame();
    EXPECT_EQ(DeathFade, 0);
    LocalPlayer = nullptr;
}

// The developer keys ("dev"): each key event toggles, sets or cycles its debug bit; without
// "dev" they do nothing.
TEST_F(MainFrameTest, DeveloperKeysSwitchTheirDebugBits)
{
    ASSERT_EQ(Kbd_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Kbd_SysStartup(), 0);
    auto press = [](std::initializer_list<uint32_t> held, uint32_t key)
    {
        for (uint32_t k : held) Kbd_ProcessScanCode(k, 1);
        Kbd_ProcessScanCode(key, 1);
        Kbd_ProcessScanCode(key | 0x80, 1);
        for (uint32_t k : held) Kbd_ProcessScanCode(k | 0x80, 1);
        Main_HandleKeys();
    };
    struct Case
    {
        std::initializer_list<uint32_t> held;
        uint32_t key;
        uint32_t after;
    };
    CommandLineFlags[MAIN_OPT_DEV] = 1;
    const Case cases[] = {
        {{29}, 59, 0x40},       // Ctrl+F1: the timing section on
        {{29}, 60, 0x41},       // Ctrl+F2: the system section
        {{29}, 65, 0x141},      // Ctrl+F7 with 0x40: convex optimisations off
        {{29}, 59, 0x101},      // Ctrl+F1 again: off
        {{29}, 65, 0x101},      // Ctrl+F7 without 0x40: nothing
        {{29}, 61, 0x1101},     // Ctrl+F3: the texture viewer
        {{29}, 62, 0x1103},     // Ctrl+F4: the network section
        {{29}, 68, 0x3103},     // Ctrl+F10: the screenshot request
        {{56, 42}, 65, 0x3303}, // Alt+left Shift+F7: none -> 0x200
        {{56, 42}, 65, 0x3503}, // -> 0x400
        {{56, 42}, 65, 0x3103}, // -> none
        {{56, 42}, 66, 0x3903}, // Alt+left Shift+F8: 0x800
        {{56}, 31, 0x3903},     // Alt+S: nothing
    };
    for (const Case& c : cases)
    {
        press(c.held, c.key);
        EXPECT_EQ(DebugFlags, c.after) << c.key;
    }
    CommandLineFlags[MAIN_OPT_DEV] = 0;
    press({29}, 60);
    EXPECT_EQ(DebugFlags, 0x3903u); // not without "dev"
    Kbd_SysShutdown();
    Kbd_SysTerminate();
}
} // namespace
