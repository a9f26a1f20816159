/*
 * Checks that the movie layer binds a driver library by name, forwards calls to it and gives it
 * back on close or shutdown. Fixture drivers record what reaches them in a probe, which the tests
 * read beside the layer's own return values. SetUp builds a private driver directory, starts the
 * supporting modules and loads the probes before starting the movie layer; TearDown undoes this in
 * the opposite direction. Further tests cover the startup block, with and without a sound driver,
 * and the log texts for repeated lifecycle calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fixture_probe.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/movie.h"
#include "util/src/sound.h"
#include "win/src/shell/platform.h"

namespace fs = std::filesystem;

namespace
{
const std::string kFixtures = DUSTREL_FIXTURE_DIR "/";

// A drivers directory of its own: the movie player "zavkinex.dll" and the dependent movie
// driver "zavdep.dll", which sorts first and has no Shutdown entry.
class MovieTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        registry = TestStorePath("movie");
        // Each pair is a source file and its name in the new folder, so zavmovie.dll is found as
        // zavkinex.dll. File names are later appended to dir directly, so it has to end with a
        // separator.
        dir = DriverFolder("movie", {{kFixtures + "zavmovie.dll", "zavkinex.dll"},
                                     {kFixtures + "zavdep.dll", "zavdep.dll"},
                                     {kFixtures + "libfixturedep.so", "libfixturedep.so"}});
        ModuleDesc desc{};
        ASSERT_TRUE(drivers.Start(ts, registry));
        // Points driver lookup at the private folder, and must be set before a test opens a
        // driver.
        Platform_SetBaseValue("Drivers Directory", dir.c_str());
        const char* names[2] = {"zavkinex.dll", "zavdep.dll"};
        for (int i = 0; i < 2; ++i)
        {
            // The test keeps its own handle to each library until TearDown, because the probes are
            // still read after the movie layer has closed its driver.
            probe[i] = LoadFixtureProbe(dir + names[i], &libs[i]);
            ASSERT_NE(probe[i], nullptr);
        }
        ASSERT_EQ(Movie_SysInitialize(ts, &desc), 0);
        // The movie layer offers no save or restore entry, so it takes no part in saved state.
        EXPECT_EQ(desc.Save, nullptr);
        EXPECT_EQ(desc.Restore, nullptr);
        ASSERT_EQ(Movie_SysStartup(), 0);
        ts.ClearLog();
    }
    void TearDown() override
    {
        // Comes before the libraries are freed and the folder removed, so a driver still bound is
        // released while its code is loaded. Tests that already shut the layer down merely cause a
        // logged misuse here.
        Movie_SysShutdown();
        Movie_SysTerminate();
        for (DllModule m : libs) DLL_Free(m);
        fs::remove_all(dir);
    }
    // Reads and empties the record: the text is copied first, then its first character is zeroed.
    // Each call therefore returns only what was recorded since the last one.
    std::string Calls(int i)
    {
        std::string calls = probe[i]->calls;
        probe[i]->calls[0] = 0;
        return calls;
    }
    // Every forwarding entry once, with the results in the order called.
    std::string CallEveryEntry()
    {
        // Seeded with -1 and not checked afterwards; only the return codes go into the string.
        int32_t ready = -1, finished = -1, counter = -1, change = -1;
        const uint32_t* palette = nullptr;
        GraphBitmap bitmap{};
        DisplayBufferDesc buffer{};
        std::string results;
        results += std::to_string(Movie_Allocate(0x100000, 640, 480));
        results += std::to_string(Movie_Open("intro.knx", 1));
        results +=
            std::to_string(Movie_ProcessFrame(&ready, &finished, &counter, &change, &palette));
        results += std::to_string(Movie_GetFrameBitmap(&bitmap));
        results += std::to_string(Movie_UpdateFrame(&buffer));
        results += std::to_string(Movie_UpdateFrame(nullptr));
        results += std::to_string(Movie_Close());
        // Returns nothing to record, so ten calls give nine digits: Allocate, Open, ProcessFrame,
        // GetFrameBitmap, UpdateFrame twice, Close, pause and resume.
        Movie_Free();
        results += std::to_string(Movie_SysPause());
        results += std::to_string(Movie_SysResume());
        return results;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
    std::string dir;
    DllModule libs[2] = {0, 0};
    // Not deleted by the fixture; only the library handles above are released.
    FixtureProbe* probe[2] = {nullptr, nullptr};
};
} // namespace

TEST_F(MovieTest, NothingBoundCallsNothing)
{
    EXPECT_EQ(Movie_IsDriverOpen(), 0);
    // Allocate says "not ready"; everything else fails.
    EXPECT_EQ(CallEveryEntry(), "011111111");
    // Closing with nothing bound counts as success, unlike the forwarding calls.
    EXPECT_EQ(Movie_CloseDriver(), 0);
    EXPECT_EQ(Calls(0), "");
    EXPECT_EQ(Calls(1), "");
    // Loading the libraries for their probes must not run a driver's Initialize; only binding
    // does.
    EXPECT_EQ(probe[0]->initializeCount + probe[1]->initializeCount, 0);
}

TEST_F(MovieTest, NamedDriverGetsTheBlockAndTheCalls)
{
    MovieStartupBlock block;
    Movie_FillStartupBlock(&block, 0);
    // The file is named in lower case, so this also shows that the name match ignores case.
    ASSERT_EQ(Movie_OpenDriver("ZAVKINEX.DLL", &block), 0);
    EXPECT_EQ(Movie_IsDriverOpen(), 1);
    EXPECT_EQ(probe[0]->initializeCount, 1);
    EXPECT_EQ(probe[0]->startupCount, 1);
    // The driver receives the caller's own block, not a copy, and the probe's snapshot below
    // confirms the contents it saw at startup.
    EXPECT_EQ(probe[0]->startupArgument, &block);
    EXPECT_EQ(memcmp(&probe[0]->startupBlock, &block, sizeof(block)), 0);

    // Allocate reports 1 for ready while the other entries report 0 for success, so the unbound
    // "011111111" turns into "100000000".
    probe[0]->allocateResult = 1;
    probe[0]->framesLeft = 2;
    EXPECT_EQ(CallEveryEntry(), "100000000");
    // 0x100000 arrives as 1048576, and the null buffer is passed on instead of being filtered out.
    // Pause and resume leave no text here and are checked through their counters.
    EXPECT_EQ(Calls(0), "Allocate(1048576,640,480)\nOpen(intro.knx,1)\nProcessFrame()\n"
                        "GetFrameBitmap()\nUpdateFrame(buffer)\nUpdateFrame(none)\nClose()\n"
                        "Free()\n");
    EXPECT_EQ(probe[0]->pauseCount, 1);
    EXPECT_EQ(probe[0]->resumeCount, 1);
    // The driver's own results come back.
    probe[0]->result = 3;
    // The top bit survives as 2147483648, so the flags pass through as an unsigned value.
    EXPECT_EQ(Movie_Open("intro.knx", 0x80000000u), 3);
    EXPECT_EQ(Calls(0), "Open(intro.knx,2147483648)\n");

    EXPECT_EQ(Movie_CloseDriver(), 0);
    EXPECT_EQ(probe[0]->shutdownCount, 1);
    EXPECT_EQ(probe[0]->terminateCount, 1);
    EXPECT_EQ(Movie_IsDriverOpen(), 0);
    // After closing, Open falls back to the unbound result 1, and the empty records below show
    // that it no longer reaches the library.
    EXPECT_EQ(Movie_Open("intro.knx", 1), 1);
    EXPECT_EQ(Calls(0), "");
    EXPECT_EQ(Calls(1), "");
}

TEST_F(MovieTest, WithoutThatNameNoDriverIsBound)
{
    // Another library that carries the movie class is never run in its place.
    MovieStartupBlock block{};
    // The cast is required: a bare nullptr beside string literals would give the braced list no
    // common element type to deduce.
    for (const char* name : {static_cast<const char*>(nullptr), "", "zavnone.dll"})
    {
        EXPECT_EQ(Movie_OpenDriver(name, &block), 1) << (name ? name : "(null)");
        EXPECT_EQ(Movie_IsDriverOpen(), 0);
        EXPECT_EQ(Movie_Open("a.knx", 1), 1);
    }
    EXPECT_EQ(Calls(1), "");
    // This driver sorts first in the folder, so a fallback to the first match would show up here.
    EXPECT_EQ(probe[1]->initializeCount, 0);
    EXPECT_EQ(probe[0]->initializeCount, 0);
}

TEST_F(MovieTest, OpeningAgainGivesTheFirstDriverBack)
{
    MovieStartupBlock block{};
    ASSERT_EQ(Movie_OpenDriver("zavkinex.dll", &block), 0);
    // No close is needed in between: binding the second driver shuts down and terminates the
    // first.
    ASSERT_EQ(Movie_OpenDriver("zavdep.dll", &block), 0);
    EXPECT_EQ(probe[0]->shutdownCount, 1);
    EXPECT_EQ(probe[0]->terminateCount, 1);
    EXPECT_EQ(probe[1]->startupCount, 1);
    // Shut-down gives the bound driver back.
    Movie_SysShutdown();
    // This driver has no Shutdown entry, so Terminate is what proves it was released.
    EXPECT_EQ(probe[1]->terminateCount, 1);
    EXPECT_EQ(Movie_IsDriverOpen(), 0);
}

TEST_F(MovieTest, NoMovieDriverFails)
{
    // The layer must be stopped first, since a second startup while running is refused. It then
    // starts successfully with no movie driver in the folder; only opening one fails.
    Movie_SysShutdown();
    fs::remove(dir + "zavkinex.dll");
    fs::remove(dir + "zavdep.dll");
    ASSERT_EQ(Movie_SysStartup(), 0);
    MovieStartupBlock block{};
    EXPECT_EQ(Movie_OpenDriver("zavkinex.dll", &block), 1);
    EXPECT_EQ(Movie_OpenDriver(nullptr, &block), 1);
    EXPECT_EQ(Movie_IsDriverOpen(), 0);
    EXPECT_EQ(Movie_Open("intro.knx", 1), 1);
}

TEST_F(MovieTest, StartupBlockHoldsStreamsThenAllocateAndFree)
{
    MovieStartupBlock block;
    // Fills the block with a nonzero pattern, so the null stream entries found below must have
    // been written by the fill call.
    memset(&block, 0xAB, sizeof(block));
    // Without a bound sound driver there are no stream entries.
    Movie_FillStartupBlock(&block, 0);
    for (DriverEntry e : block.stream) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(block.Alloc, ts->Alloc);
    EXPECT_EQ(block.Free, ts->Free);

    // With the recording sound driver bound, the block holds its six stream entries in order.
    ModuleDesc desc{};
    ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Sound_SysStartup(), 0);
    Platform_SetBaseValue("Drivers Directory", DUSTREL_SOUND_FIXTURE_DIR);
    Platform_SetBaseValue("Sound Driver", "zavdsnd.dll");
    // No name is passed, so the driver comes from the two base values set just above.
    ASSERT_EQ(Sound_OpenDriver(nullptr), 0);
    // A second handle to the same library, used to look up the expected addresses. They can match
    // only because both loads refer to one loaded image.
    const DllModule sound = DLL_Load(DUSTREL_SOUND_FIXTURE_DIR "/zavdsnd.dll");
    ASSERT_NE(sound, 0u);
    const char* names[MOVIE_STREAM_ENTRIES] = {"StartStream",  "StopStream",    "PauseStream",
                                               "ResumeStream", "ProcessStream", "GetStreamTime"};
    Movie_FillStartupBlock(&block, 0);
    for (int i = 0; i < MOVIE_STREAM_ENTRIES; ++i)
    {
        EXPECT_NE(block.stream[i], nullptr) << names[i];
        // Both sides are cast to void* so that function pointers of different types can be
        // compared by address.
        EXPECT_EQ(reinterpret_cast<void*>(block.stream[i]),
                  reinterpret_cast<void*>(DLL_GetProc(sound, names[i])))
            << names[i];
    }
    // A silent movie gets six nulls whatever the sound layer has.
    Movie_FillStartupBlock(&block, 1);
    for (DriverEntry e : block.stream) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(block.Alloc, ts->Alloc);
    DLL_Free(sound);
    Sound_CloseDriver();
    Sound_SysShutdown();
    Sound_SysTerminate();
}

TEST(MovieLifecycle, TextsAndMisuse)
{
    TestServices ts;
    ts.EnableHandleHeap(64);
    ModuleDesc desc{};
    // Without the fixture, the modules beneath the movie layer are brought up by hand. Their log
    // lines are cleared before the checks.
    List_SysInitialize(ts, &desc);
    List_SysStartup();
    DLL_SysInitialize(ts, &desc);
    Drivers_SysInitialize(ts, &desc);
    ts.ClearLog();
    EXPECT_EQ(Movie_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(Movie_SysInitialize(ts, &desc), 1);
    EXPECT_EQ(Movie_SysStartup(), 0);
    EXPECT_EQ(Movie_SysStartup(), 1);
    Movie_SysShutdown();
    Movie_SysShutdown();
    Movie_SysTerminate();
    Movie_SysTerminate();
    // Refused calls are logged too. Initialize and Startup say Success or Fail, but Shutdown and
    // Terminate print the same line either way, so only the error channel tells a refused one
    // apart.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Movie System (Success)\nInitialize: Movie System (Fail)\n"
              "Startup: Movie System (Success)\nStartup: Movie System (Fail)\n"
              "Shutdown: Movie System.\nShutdown: Movie System.\n"
              "Terminate: Movie System.\nTerminate: Movie System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Movie_SysInitialize: Attempt to reinitialize Movie system\n"
              "Movie_SysStartup: Attempt to restart Movie system\n"
              "Movie_SysShutdown: Attempt to shutdown stopped Movie module\n"
              "Movie_SysTerminate: Attempt to terminate non-initialized Movie module\n");
}
