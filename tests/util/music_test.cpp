/*
 * Runs the music module against two fixture driver libraries whose probes record the calls they
 * get and hold the answers they are to give. The fixture starts the driver modules, points the
 * drivers directory at the fixtures and starts the music module with no driver bound. A test then
 * opens the drivers, sets probe answers, calls the Music_ functions and compares return values,
 * call text and log. Much of it rests on the form of a piece handle: the driver number in the top
 * byte, the driver's own handle in the low 24 bits. The last test does without the fixture, to
 * check the lifecycle texts from the start.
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
#include "util/src/music.h"
#include "win/src/shell/platform.h"

namespace fs = std::filesystem;

namespace
{
const std::string kDir = DUSTREL_FIXTURE_DIR "/";

// The fixture directory holds two music drivers, "zavmusa.dll" (number 1) and "zavmusb.dll"
// (number 2). The test keeps each library loaded itself, so their probes outlive unbinding.
class MusicTest : public ::testing::Test
{
  protected:
    // Leaves the module started but the drivers unopened, so a test can check the behaviour
    // without drivers before it calls Music_OpenDrivers itself.
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        registry = TestStorePath("music");
        ModuleDesc desc{};
        ASSERT_TRUE(drivers.Start(ts, registry));
        Platform_SetBaseValue("Drivers Directory", DUSTREL_FIXTURE_DIR);
        for (int i = 0; i < 2; ++i)
        {
            // Index 0 is driver number 1 and index 1 is number 2, so a piece 0x02000007 belongs to
            // probe[1].
            probe[i] = LoadFixtureProbe(kDir + (i ? "zavmusb.dll" : "zavmusa.dll"), &libs[i]);
            ASSERT_NE(probe[i], nullptr);
        }
        ASSERT_EQ(Music_SysInitialize(ts, &desc), 0);
        EXPECT_EQ(desc.Save, nullptr);
        EXPECT_EQ(desc.Restore, nullptr);
        ASSERT_EQ(Music_SysStartup(), 0);
        // Drops the startup texts, so a later check for an empty error log sees what the test
        // itself caused.
        ts.ClearLog();
    }
    void TearDown() override
    {
        // The module must give its drivers back before the fixture frees its own hold on the
        // libraries; after that the probe pointers are no longer usable.
        Music_SysShutdown();
        Music_SysTerminate();
        for (DllModule m : libs) DLL_Free(m);
    }
    // Returns the call text of one driver and empties it, so two checks in a row compare separate
    // stretches of the test. Zeroing the first byte is enough, as the record is read as a C
    // string.
    std::string Calls(int i)
    {
        std::string calls = probe[i]->calls;
        probe[i]->calls[0] = 0;
        return calls;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
    DllModule libs[2] = {0, 0};
    FixtureProbe* probe[2] = {nullptr, nullptr};
};
} // namespace

TEST_F(MusicTest, OpenDriversBindsAndStartsEveryDriver)
{
    EXPECT_EQ(Music_IsOpen(), 0);
    // A non-zero mark: the 0 expected below must have been written by the startup call.
    probe[0]->startupWord = 7;
    EXPECT_EQ(Music_OpenDrivers(), 0);
    EXPECT_EQ(Music_IsOpen(), 1);
    for (FixtureProbe* p : probe)
    {
        EXPECT_EQ(p->initializeCount, 1);
        EXPECT_EQ(p->startupCount, 1);
        EXPECT_NE(p->startupArgument, nullptr);
        EXPECT_EQ(p->startupWord, 0); // the word behind the argument is 0
    }
    // Opening again binds nothing twice.
    EXPECT_EQ(Music_OpenDrivers(), 0);
    EXPECT_EQ(probe[0]->initializeCount, 1);

    Music_CloseDrivers();
    EXPECT_EQ(Music_IsOpen(), 0);
    for (FixtureProbe* p : probe)
    {
        EXPECT_EQ(p->shutdownCount, 1);
        EXPECT_EQ(p->terminateCount, 1);
    }
    Music_CloseDrivers(); // nothing bound: nothing happens
    EXPECT_EQ(probe[0]->shutdownCount, 1);
    EXPECT_TRUE(ts.Log(LogChannel::Error).empty());
}

// Drivers are asked in number order until one answers something other than MUSIC_NOT_TAKEN. The
// piece is that driver's number shifted up 24 bits, joined with the low 24 bits of its handle:
// 0x12345678 from driver 2 loses 0x12 and becomes 0x02345678.
TEST_F(MusicTest, PieceGoesToTheFirstDriverThatTakesIt)
{
    ASSERT_EQ(Music_OpenDrivers(), 0);
    struct Case
    {
        int32_t handleA, handleB;
        MusicPiece expected;
    };
    const Case cases[] = {
        {5, 9, 0x01000005},                        // the first takes it; the second is not asked
        {MUSIC_NOT_TAKEN, 9, 0x02000009},          // only the second plays it
        {MUSIC_NOT_TAKEN, 0x12345678, 0x02345678}, // the driver handle loses its top bits
        {0, 3, 0x01000000},                        // a driver handle of 0 is a piece
        {MUSIC_NOT_TAKEN, MUSIC_NOT_TAKEN, 0},
    };
    for (const Case& c : cases)
    {
        probe[0]->openHandle = c.handleA;
        probe[1]->openHandle = c.handleB;
        EXPECT_EQ(Music_OpenPiece(1, "theme", 3, 0), c.expected);
        EXPECT_EQ(Calls(0), "MusicOpen(0,1,theme,3)\n");
        // The second driver's record stays empty when the first took the piece, which shows that
        // the search stops there.
        EXPECT_EQ(Calls(1), c.handleA == MUSIC_NOT_TAKEN ? "MusicOpen(0,1,theme,3)\n" : "");
    }
    probe[0]->openHandle = 2;
    // The last argument, 0 in the table above, reaches the driver as its first: 42 leads the
    // recorded text.
    EXPECT_EQ(Music_OpenPiece(0, "tune", 0, 42), 0x01000002u);
    EXPECT_EQ(Calls(0), "MusicOpen(42,0,tune,0)\n");
    EXPECT_TRUE(ts.Log(LogChannel::Error).empty());
}

TEST_F(MusicTest, RefusedPieces)
{
    // No drivers bound: no piece, no message, no call.
    EXPECT_EQ(Music_OpenPiece(0, "theme", 1, 0), 0u);
    ASSERT_EQ(Music_OpenDrivers(), 0);
    // Values on both sides of the types 0 and 1 that the other tests open; they are refused before
    // a driver is asked.
    for (int32_t type : {2, -1})
    {
        ts.ClearLog();
        EXPECT_EQ(Music_OpenPiece(type, "theme", 1, 0), 0u);
        EXPECT_EQ(ts.Log(LogChannel::Error),
                  "Music_OpenPiece: Unsupported music type " + std::to_string(type) + "\n");
    }
    EXPECT_EQ(Calls(0), "");
}

TEST_F(MusicTest, PieceCallsReachTheirDriver)
{
    ASSERT_EQ(Music_OpenDrivers(), 0);
    const float volume = 0.5f;
    // Top byte 2 picks probe[1], and that driver sees the plain handle 7.
    const MusicPiece piece = 0x02000007;
    EXPECT_EQ(Music_PlayPiece(piece), 0);
    EXPECT_EQ(Music_StopPiece(piece), 0);
    EXPECT_EQ(Music_SetParam(piece, MUSIC_PARAM_VOLUME, 1, &volume), 0);
    EXPECT_EQ(Music_SetFadeParam(piece, 1, 2, 3), 0);
    EXPECT_EQ(Music_ClosePiece(piece), 0);
    EXPECT_EQ(Calls(1), "MusicPlay(7)\nMusicStop(7)\nMusicSetParam(7,1,1,0.5)\n"
                        "MusicSetFadeParam(7,1,2,3)\nMusicClose(7)\n");
    EXPECT_EQ(Calls(0), "");

    // A driver's non-zero answer is 1; so is a handle naming no driver.
    probe[1]->result = 4;
    EXPECT_EQ(Music_PlayPiece(piece), 1);
    // Top bytes 0, 0, 3 and 0xFF, while the bound drivers are numbers 1 and 2. The low bits do not
    // matter: 0x00000007 fails although 7 is a handle used above.
    for (MusicPiece bad : {0u, 0x00000007u, 0x03000007u, 0xFF000001u})
    {
        EXPECT_EQ(Music_PlayPiece(bad), 1) << bad;
        EXPECT_EQ(Music_StopPiece(bad), 1) << bad;
        EXPECT_EQ(Music_ClosePiece(bad), 1) << bad;
        EXPECT_EQ(Music_SetParam(bad, 1, 1, &volume), 1) << bad;
        EXPECT_EQ(Music_SetFadeParam(bad, 1, 2, 3), 1) << bad;
    }
    EXPECT_EQ(Calls(0), "");
    // The single play is the one answered with 4; the bad handles added nothing.
    EXPECT_EQ(Calls(1), "MusicPlay(7)\n");

    // Closed drivers take no calls.
    Music_CloseDrivers();
    EXPECT_EQ(Music_PlayPiece(piece), 1);
    EXPECT_EQ(Calls(1), "");
}

TEST_F(MusicTest, VolumeGoesToTheFirstDriver)
{
    // A mark that must survive the failed read: without drivers the output is left untouched.
    int32_t volume = -5;
    EXPECT_EQ(Music_GetVolume(&volume), 1);
    EXPECT_EQ(Music_SetVolume(80), 1);
    EXPECT_EQ(volume, -5);
    ASSERT_EQ(Music_OpenDrivers(), 0);
    EXPECT_EQ(Music_SetVolume(80), 0);
    EXPECT_EQ(Music_GetVolume(&volume), 0);
    EXPECT_EQ(volume, 80);
    EXPECT_EQ(Calls(0), "MusicSetVolume(80)\nMusicGetVolume()\n");
    EXPECT_EQ(Calls(1), "");
}

TEST_F(MusicTest, MessagesCarryTheirDriverNumber)
{
    MusicPiece piece = 0;
    int32_t kind = 0, extra = 0;
    EXPECT_EQ(Music_GetMessage(&piece, &kind, &extra), 1);
    ASSERT_EQ(Music_OpenDrivers(), 0);
    // With drivers bound but no message waiting, both are asked in turn and the answer is still 1.
    EXPECT_EQ(Music_GetMessage(&piece, &kind, &extra), 1);
    EXPECT_EQ(Calls(0), "MusicGetMessage(0)\n");
    EXPECT_EQ(Calls(1), "MusicGetMessage(0)\n");

    probe[1]->messageCount = 1;
    probe[1]->messages[0][0] = 0x7654321; // top bits dropped
    probe[1]->messages[0][1] = 2;
    probe[1]->messages[0][2] = 99;
    // The handle names driver 1, yet the search is not limited to it: both drivers are asked with
    // 3, its low 24 bits, and the message comes from driver 2. Its handle 0x7654321 is cut to
    // 0x654321 before the number 2 goes on top.
    piece = 0x01000003;
    EXPECT_EQ(Music_GetMessage(&piece, &kind, &extra), 0);
    EXPECT_EQ(piece, 0x02654321u);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(extra, 99);
    // Each driver is asked with the caller's own handle bits.
    EXPECT_EQ(Calls(0), "MusicGetMessage(3)\n");
    EXPECT_EQ(Calls(1), "MusicGetMessage(3)\n");

    probe[0]->messageCount = 1;
    probe[0]->messages[0][0] = 1;
    probe[0]->messages[0][1] = 4;
    // Now both drivers have a message waiting, and the lower number wins.
    probe[1]->messageCount = 1;
    EXPECT_EQ(Music_GetMessage(&piece, &kind, &extra), 0);
    EXPECT_EQ(piece, 0x01000001u);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(probe[1]->messageCount, 1); // the second is not asked
}

TEST_F(MusicTest, PauseAndResumeNest)
{
    // Without drivers the count still nests, but no driver is called.
    EXPECT_EQ(Music_SysResume(), 0);
    ASSERT_EQ(Music_OpenDrivers(), 0);
    // The two unmatched resumes leave no debt behind: the first pause below still reaches the
    // drivers.
    EXPECT_EQ(Music_SysResume(), 0); // no pause: nothing happens
    EXPECT_EQ(probe[0]->resumeCount, 0);
    // Only the outermost pair reaches the drivers: two pauses give one driver pause, the first
    // resume gives nothing and the second gives the driver resume.
    EXPECT_EQ(Music_SysPause(), 0);
    EXPECT_EQ(Music_SysPause(), 0);
    EXPECT_EQ(probe[0]->pauseCount, 1);
    EXPECT_EQ(probe[1]->pauseCount, 1);
    EXPECT_EQ(Music_SysResume(), 0);
    EXPECT_EQ(probe[0]->resumeCount, 0); // still paused
    EXPECT_EQ(Music_SysResume(), 0);
    EXPECT_EQ(probe[0]->resumeCount, 1);
    EXPECT_EQ(probe[1]->resumeCount, 1);
    EXPECT_EQ(Music_SysResume(), 0);
    EXPECT_EQ(probe[0]->resumeCount, 1);
    // The driver's own MusicPause entry is never called.
    EXPECT_EQ(Calls(0), "");
}

TEST_F(MusicTest, ShutdownAndTerminateGiveTheDriversBack)
{
    ASSERT_EQ(Music_OpenDrivers(), 0);
    Music_SysShutdown();
    // Cuts off the status lines written before the shutdown. Were the word missing, substr would
    // throw and the test would fail.
    EXPECT_EQ(ts.Log(LogChannel::Status).substr(ts.Log(LogChannel::Status).find("Shutdown")),
              "Shutdown: Music System.\n");
    EXPECT_EQ(probe[0]->shutdownCount, 1);
    EXPECT_EQ(probe[1]->terminateCount, 1);
    EXPECT_EQ(Music_IsOpen(), 0);
    ts.ClearLog();
    Music_SysShutdown();
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Music_SysShutdown: Attempt to shutdown stopped Music module\n");
    // A shut down module can start again without a new initialise.
    ASSERT_EQ(Music_SysStartup(), 0);
    ASSERT_EQ(Music_OpenDrivers(), 0);
    // The counts run on across the rebinding because the fixture kept the library loaded, so this
    // is the second initialise.
    EXPECT_EQ(probe[0]->initializeCount, 2);
    Music_SysTerminate(); // bound drivers are given back here too
    EXPECT_EQ(probe[0]->terminateCount, 2);
    EXPECT_EQ(probe[1]->terminateCount, 2);
}

TEST(MusicLifecycle, TextsAndMisuse)
{
    // Declared ahead of the driver modules that run over it, so that it is destroyed after them.
    TestServices ts;
    ts.EnableHandleHeap(64);
    ModuleDesc desc{};
    DriverModulesEnv drivers;
    ASSERT_TRUE(drivers.Start(ts, TestStorePath("musiclife")));
    // A drivers folder without a music driver.
    Platform_SetBaseValue("Drivers Directory", DriverFolder("musiclife", {}).c_str());
    EXPECT_EQ(Music_SysStartup(), 1); // uninitialised: no services to log to yet
    ts.ClearLog();
    EXPECT_EQ(Music_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(Music_SysInitialize(ts, &desc), 1);
    EXPECT_EQ(Music_SysStartup(), 0);
    EXPECT_EQ(Music_SysStartup(), 1);
    // With no music driver in the drivers directory nothing opens and nothing complains.
    EXPECT_EQ(Music_OpenDrivers(), 1);
    EXPECT_EQ(Music_OpenPiece(0, "theme", 0, 0), 0u);
    Music_SysShutdown();
    Music_SysTerminate();
    Music_SysTerminate();
    // Misuse writes a status line as well as an error, and the second terminate repeats its status
    // line. The open that found no driver adds to neither log.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Music System (Success)\n"
              "Initialize: Music System (Fail)\nStartup: Music System (Success)\n"
              "Startup: Music System (Fail)\nShutdown: Music System.\n"
              "Terminate: Music System.\nTerminate: Music System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Music_SysInitialize: Attempt to reinitialize Music system\n"
              "Music_SysStartup: Attempt to restart Music system\n"
              "Music_SysTerminate: Attempt to terminate non-initialized Music module\n");
}
