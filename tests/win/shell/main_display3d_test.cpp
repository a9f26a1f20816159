// The shell's display set-up over the fixture 3D-card driver: the 16-bit mode with the 3D
// rasterizer open, and the fall-back to 8 bits when the rasterizer or the mode is refused.
#include <string>

#include "host/host_gdi.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "display_modules_fixture.h"
#include "main_fixture.h"
#include "rasterizer_probe.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "win/src/shell/main.h"

namespace
{
// Runs Main_InitDisplay against a fixture rasterizer library and checks the mode, flags and module
// state it leaves behind. The fixture loads that library itself to reach its probe, through which
// a test orders a refusal before the call and reads the recorded requests after it. The game
// flags, scope buffer and modules are globals shared by the tests, so SetUp resets them and
// TearDown releases them in a fixed order.
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

class MainDisplay3DTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        Host_SetBoxHeadless(1);
        Host_GdiReset();
        ts.EnableHandleHeap(1024);
        library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        probe = reinterpret_cast<RasterizerProbeFunc>(
            Host_GetLibraryEntry(library, "TestRasterizer"))();
        // A fatal assertion inside a helper leaves only the helper; this wrapper ends SetUp as
        // well, so no test body runs on half-started modules.
        ASSERT_NO_FATAL_FAILURE(StartDisplayModules(ts, kRasterDir));
        Main_ResetCommandLineGlobals();
        GameFlags = 0;
        Display3DFailed = 0;
        // Cleared last, so the log searches in the tests see only what follows SetUp.
        ts.ClearLog();
    }
    void TearDown() override
    {
        // Freed while the modules still run, and nulled because the global outlives this test.
        if (ScopeBuffer) ts->Free(ScopeBuffer);
        ScopeBuffer = nullptr;
        Module_SysShutdown();
        Module_SysTerminate();
        // The probe pointer came from this library, so the library is released only after the
        // modules that use the rasterizer have shut down.
        Host_FreeLibrary(library);
        MainStoreTest::TearDown();
    }
    int Bits()
    {
        DisplayMode* mode = nullptr;
        // A failed query or a null mode gives -1, which matches neither 8 nor 16.
        return Display_GetDisplayMode(&mode) == 0 && mode ? mode->bitsPerPixel : -1;
    }

    TestServices ts;
    HostLibrary* library = nullptr;
    RasterizerProbe* probe = nullptr;
};

TEST_F(MainDisplay3DTest, ACardOpensTheRasterizerInSixteenBits)
{
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    // Comparing with both bits demands both; a plain non-zero test would pass with only one set.
    EXPECT_EQ(GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE), GAME_3D_WANTED | GAME_3D_ACTIVE);
    EXPECT_EQ(Bits(), 16);
    EXPECT_EQ(Display3D_IsOpen(), 1);
    EXPECT_EQ(Display3DVertexLimit, 734);
    // The recorded order matters: the rasterizer is started before it is opened.
    EXPECT_EQ(probe->kinds[0], uint32_t(RASTERIZER_STARTUP));
    EXPECT_EQ(probe->kinds[1], uint32_t(RASTERIZER_OPEN));
    // Integer division: 25440 / 320 is 79.5, so 79 lines.
    EXPECT_EQ(ScopeLines, 480 * 53 / 320);
    EXPECT_EQ(ts.Log(LogChannel::Warning).find("3D failed"), std::string::npos);
    EXPECT_EQ(Display3DFailed, 0);
}

TEST_F(MainDisplay3DTest, ARefusedOpenFallsBackToEightBits)
{
    // A non-zero result makes the probe refuse this one request, so the start succeeds and the
    // open fails.
    probe->results[RASTERIZER_OPEN] = 1;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Main_InitDisplay: 3D failed, using 8 bits\n"),
              std::string::npos);
    EXPECT_EQ(GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE), 0u);
    EXPECT_EQ(Bits(), 8);
    EXPECT_EQ(Display3D_IsOpen(), 0);
    EXPECT_EQ(Display3DFailed, 1);
    // The unused 3D module is gone, so it does not fail the start of the game modules.
    EXPECT_EQ(Module_FindByInit(Display3D_SysInitialize), 0u);
    EXPECT_EQ(Module_Startup(0), 0);
}

TEST_F(MainDisplay3DTest, ARefusedStartFallsBackToEightBits)
{
    probe->results[RASTERIZER_STARTUP] = 1;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Main_InitDisplay: 3D failed, using 8 bits\n"),
              std::string::npos);
    EXPECT_EQ(GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE), 0u);
    EXPECT_EQ(Bits(), 8);
    EXPECT_EQ(Display3D_IsOpen(), 0);
    EXPECT_EQ(Display3DFailed, 1);
    // The unused 3D module is gone, so it does not fail the start of the game modules.
    EXPECT_EQ(Module_FindByInit(Display3D_SysInitialize), 0u);
    EXPECT_EQ(Module_Startup(0), 0);
}

TEST_F(MainDisplay3DTest, TheSoftwareOptionStaysInEightBits)
{
    CommandLineFlags[MAIN_OPT_SW] = 1;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_EQ(Bits(), 8);
    // Checked again after Module_Startup, since a 3D module left registered could be started
    // there.
    EXPECT_EQ(probe->requestCount, 0); // the module is not even started
    EXPECT_EQ(Module_Startup(0), 0);
    EXPECT_EQ(probe->requestCount, 0);
}

TEST_F(MainDisplay3DTest, ARefusedDeepModeStaysInEightBits)
{
    probe->refuseDeepModes = 1;
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    EXPECT_EQ(Bits(), 8);
    EXPECT_EQ(GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE), 0u);
    // With the deep mode refused, the fall-back comes before any request reaches the rasterizer.
    EXPECT_EQ(probe->requestCount, 0);
}
} // namespace
