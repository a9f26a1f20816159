// The shell's display set-up over the windowed display driver of the program's folder.
#include <cstring>
#include <string>

#include "display_modules_fixture.h"
#include "host/host_gdi.h"
#include "host/host_msgbox.h"
#include "main_fixture.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "win/src/shell/main.h"

namespace
{
// Checks Main_InitDisplay with a windowed driver: the mode it picks, the size globals it fills
// from that mode, and the failures that end it. SetUp starts the supporting modules but only
// registers the display module, leaving its start to the call under test. Tests therefore set
// options, sizes or the drivers folder between SetUp and that call. TearDown frees the scope
// buffer before the modules go and nulls the global for the next test.
class MainDisplayTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        Host_SetBoxHeadless(1);
        Host_GdiReset();
        ts.EnableHandleHeap(1024);
        ASSERT_EQ(Module_SysInitialize(ts), 0);
        ASSERT_EQ(Module_SysStartup(), 0);
        // The list fixes the order in which the modules are registered and started; an id of 0
        // means a registration failed.
        for (ModuleInitFunc init : {List_SysInitialize, Kbd_SysInitialize, Platform_SysInitialize,
                                    DLL_SysInitialize, Drivers_SysInitialize})
            ASSERT_NE(RegisterTestModule(ts, init, true), 0u);
        // False leaves the display module unstarted, so a test can still make its start fail.
        ASSERT_NE(RegisterTestModule(ts, Display_SysInitialize, false), 0u);
        Main_ResetCommandLineGlobals();
        GameFlags = 0;
        ts.ClearLog();
    }
    void TearDown() override
    {
        if (ScopeBuffer) ts->Free(ScopeBuffer);
        ScopeBuffer = nullptr;
        Module_SysShutdown();
        Module_SysTerminate();
        MainStoreTest::TearDown();
    }
    TestServices ts;
};

TEST_F(MainDisplayTest, WindowedOptionOpensTheWindowedDriverInEightBits)
{
    CommandLineFlags[MAIN_OPT_W] = 1;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_EQ(Display_IsDriverOpen(), 1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Display driver: zavgdi.dll\n"), std::string::npos);
    EXPECT_EQ(WindowedFlag, 1);
    EXPECT_EQ(FullScreenFlag, 0);
    EXPECT_EQ(GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE), 0u); // no rasterizer in a window

    DisplayMode* mode = nullptr;
    ASSERT_EQ(Display_GetDisplayMode(&mode), 0);
    EXPECT_EQ(mode->width, 640);
    EXPECT_EQ(mode->height, 480);
    EXPECT_EQ(mode->bitsPerPixel, 8);
    EXPECT_EQ(DisplayWidth, 640);
    EXPECT_EQ(DisplayHeight, 480);
    const int32_t rect[4] = {0, 0, 640, 480};
    // Compares all 16 bytes at once, so both the order and the 32-bit width of the four values
    // count.
    EXPECT_EQ(memcmp(DisplayRect, rect, sizeof(rect)), 0);
    EXPECT_EQ(ScopePitch, 640);
    EXPECT_EQ(ScopeLines, 480 * 53 / 320);
    EXPECT_NE(ScopeBuffer, nullptr);
    EXPECT_EQ(Display_IsBufferLocked(DisplayBuffer_Back), 0); // locked and unlocked once
}

TEST_F(MainDisplayTest, TheSizeComesFromTheDriversBuffer)
{
    // The driver sets the smallest listed mode that holds the request.
    DisplayWidth = 600;
    DisplayHeight = 450;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_EQ(DisplayWidth, 640);
    EXPECT_EQ(DisplayHeight, 480);
    // The height in use counts, not the request: 480 gives 79 lines, where 450 would give 74.
    EXPECT_EQ(ScopeLines, 480 * 53 / 320);
}

TEST_F(MainDisplayTest, ASizeNoModeHoldsEndsTheSetUp)
{
    DisplayWidth = 4000;
    DisplayHeight = 3000;
    EXPECT_NE(Main_InitDisplay(), 0);
    // The set-up fails without leaving a scope buffer behind, so TearDown has nothing to free.
    EXPECT_EQ(ScopeBuffer, nullptr);
}

TEST_F(MainDisplayTest, ADisplayModuleThatCannotStartEndsTheSetUp)
{
    // A drivers folder without a display driver: the display layer does not start.
    Platform_SetBaseValue("Drivers Directory", dir.c_str());
    // The folder was changed after SetUp, in time because the display module starts only within
    // this call.
    EXPECT_NE(Main_InitDisplay(), 0);
    EXPECT_EQ(Display_IsDriverOpen(), 0);
}
} // namespace
