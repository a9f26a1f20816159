/*
 * Exercises the shell's window layer: the window table, the message pump, the timer service, hot
 * keys, the mouse, minimising, boxes, fatal ends, the instance lock and the save folder. Most
 * tests queue host messages, by hand or from a script file, let Platform_ProcessMessages work
 * through them and then look at the global state they leave. The clock is set by hand in the test
 * services, which makes the length of a frame exact. Where the order of steps matters, fixture
 * drivers write their calls to the status log beside the game's pause and resume lines, and the
 * tests compare the list read back from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/host_clock.h"
#include "host/host_fatal.h"
#include "host/host_instance.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "host/host_window.h"
#include "test_paths.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "platform/src/platform_settings.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/music.h"
#include "util/src/network.h"
#include "win/src/shell/control.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"
#include "win/src/shell/wiring.h"
#include "win/src/gameplay/misc.h"
#include "util/src/shellstate.h"

namespace fs = std::filesystem;

namespace
{
// The background service's runs, counted by the network figures it updates each time.
uint32_t ServiceRuns()
{
    NetworkStats stats{};
    Network_GetStats(&stats);
    return stats.frames;
}

// Starts the list, keyboard and platform modules and wires the shell's links, but makes no window:
// a test that needs one creates it first, and a test about boxes or fatal ends can do without.
class PlatformWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("platform");
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        Host_SetBoxHeadless(1);
        ts.EnableHandleHeap(64);
        ModuleDesc desc{};
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        Kbd_SysInitialize(ts, &desc);
        Kbd_SysStartup();
        Platform_ResetKeyTable();
        ASSERT_EQ(Platform_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Platform_SysStartup(), 0);
        Main_WireLinks();
        // No display mode is set: the mouse is scaled to the shell's display size.
        DisplayWidth = 320;
        DisplayHeight = 200;
        FullRedrawCount = 0;
        // The figure is a running total, so Services subtracts this starting value to give the
        // runs of one test alone.
        service = ServiceRuns();
        // The clock stands at 1000 when a test begins, so a scripted event at 10 ms falls at 1010.
        ts.SetTime(1000);
    }
    void TearDown() override
    {
        // The environment lasts as long as the process, so a script left set here would still be
        // there for later tests.
        unsetenv("DUSTREL_INPUT_SCRIPT");
        Host_RegSetStorePath(nullptr);
        fs::remove_all(dir);
    }
    // The platform's handle is the host window's pointer held as an integer. It is looked up
    // afresh at each call, because a close brings the handle back to 0.
    HostWindow* Main() { return reinterpret_cast<HostWindow*>(Platform_GetMainWindow()); }
    // Only queues the message; nothing reacts until the test pumps. The window is read at the time
    // of posting, so it must exist by then.
    void Post(HostMsgType type, uint32_t code = 0, bool extended = false)
    {
        HostMessage m{};
        m.type = type;
        m.window = Main();
        m.scanCode = code;
        m.extended = extended;
        m.time = Host_GetTime();
        Host_PostMessage(m);
    }
    // The position is in pixels of the window's client area, before any scaling to the display
    // size, and may lie outside the window.
    void Mouse(int x, int y)
    {
        HostMessage m{};
        m.type = HostMsgType::MouseMove;
        m.window = Main();
        m.x = x;
        m.y = y;
        Host_PostMessage(m);
    }

    // The game's pause and resume as the status log shows them, in order.
    std::vector<std::string> Pauses()
    {
        std::vector<std::string> out;
        const std::string log = ts.Log(LogChannel::Status);
        // The 14 is the length of " Game Succeded" with its leading space, so 19 characters are
        // compared for Pause and 20 for Resume. The spelling has to match the logged text.
        for (size_t at = 0; at < log.size(); ++at)
            for (const char* word : {"Pause", "Resume"})
                if (log.compare(at, strlen(word) + 14, std::string(word) + " Game Succeded") == 0)
                    out.push_back(word);
        return out;
    }
    uint32_t Services() { return ServiceRuns() - service; }

    // A display driver and a music driver that write each call to the status log, opened as
    // the shell opens its drivers.
    void OpenLoggingDrivers()
    {
        ModuleDesc desc{};
        // Points the driver search at the fixture folder, so it has to be set before a driver is
        // opened.
        Platform_SetBaseValue("Drivers Directory", DUSTREL_WINDOW_FIXTURE_DIR);
        DLL_SysInitialize(ts, &desc);
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display_SysStartup(), 0);
        ASSERT_EQ(Display_OpenDriver(nullptr), 0);
        ASSERT_EQ(Music_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Music_SysStartup(), 0);
        ASSERT_EQ(Music_OpenDrivers(), 0);
        // Drops what starting and opening wrote, so Calls begins with what the test itself causes.
        ts.ClearLog();
    }
    // The drivers' calls and the game's pause and resume, in the order the status log shows
    // them (the game's lines do not all end theirs).
    std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        const std::string log = ts.Log(LogChannel::Status);
        for (size_t at = 0; at < log.size(); ++at)
        {
            if (log.compare(at, 8, "Fixture ") == 0)
            {
                // The prefix is 8 characters long and is left out along with the line end:
                // "Fixture display: Pause" becomes "display: Pause".
                const size_t end = log.find('\n', at);
                out.push_back(log.substr(at + 8, end - at - 8));
            }
            for (const char* word : {"Pause", "Resume"})
                if (log.compare(at, strlen(word) + 14, std::string(word) + " Game Succeded") == 0)
                    out.push_back(std::string(word) + " game");
        }
        return out;
    }

    TestServices ts;
    fs::path dir;
    uint32_t service = 0;
};
} // namespace

// The table hands out numbers 1 to 3, with the main window at 1. Asking for the main window again
// returns 1 and keeps the first one, a further window gets 0 when the table is full, and
// destroying one window leaves the main one alone.
TEST_F(PlatformWindowTest, MainWindowHasExactClientSizeAndTable)
{
    ASSERT_EQ(Platform_CreateMainWindow("ignored", 10, 20, 640, 480), 1);
    PlatformWindow main = Platform_GetMainWindow();
    ASSERT_NE(main, 0u);
    int w = 0, h = 0;
    Host_GetClientSize(Main(), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
#ifndef DUSTREL_HEADLESS_BUILD
    EXPECT_NE(Host_WindowNative(Main()), nullptr);
#endif
    EXPECT_EQ(Platform_CreateMainWindow("again", 0, 0, 320, 200), 1);
    EXPECT_EQ(Platform_GetMainWindow(), main);
    EXPECT_EQ(Platform_GetWindow(1), main);
    EXPECT_EQ(Platform_GetWindow(4), 0u);
    Platform_DestroyWindow(0); // ignored
    EXPECT_EQ(Platform_CreateWindow("Console", 0, 0, 100, 50), 2);
    EXPECT_EQ(Platform_CreateWindow("Other", 0, 0, 100, 50), 3);
    EXPECT_EQ(Platform_CreateWindow("Third", 0, 0, 100, 50), 0);
    Platform_DestroyWindow(2);
    EXPECT_EQ(Platform_GetWindow(2), 0u);
    EXPECT_EQ(Platform_GetMainWindow(), main);
}

// A held key is worth 5120 times the share of the frame it was down: 90 of 100 ms gives 4608 and
// 10 of 100 ms gives 512, with a minus sign for the opposite direction.
TEST_F(PlatformWindowTest, ScriptedKeysDriveTheControlRecordFrameByFrame)
{
    std::ofstream(dir / "input.txt") << "# forward, then Alt with Left\n"
                                        "10 keydown 0x48 ext\n"
                                        "210 keydown 0x38\n"
                                        "210 keydown 0x4B ext\n"
                                        "bogus line\n"
                                        "310 keyup 0x38\n"
                                        "550 close\n";
    // Set before the window is created; right after that the script's five good lines are already
    // waiting.
    setenv("DUSTREL_INPUT_SCRIPT", (dir / "input.txt").c_str(), 1);
    CommandLineFlags[MAIN_OPT_DISEXT] = 1;
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", DUSTREL_TEST_DATA "/keytable/");
    ModuleDesc desc{};
    Control_SysInitialize(ts, &desc);
    ASSERT_EQ(Control_SysStartup(), 0);
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    EXPECT_EQ(Host_PendingScriptEvents(), 5u); // the bogus line is skipped

    ControlRecord r;
    // One frame: the clock moves first, so that the pump delivers the events due by then, and the
    // record is reset before it is read, so that nothing from the last frame stays in it.
    auto frame = [&](uint32_t now)
    {
        ts.SetTime(now);
        Platform_ProcessMessages();
        Control_InitRecord(&r);
        Control_ReadControls(&r);
    };
    frame(1000); // nothing held yet
    EXPECT_EQ(r.channels[0].value, 0);
    frame(1100); // Up pressed at 1010: 90 of 100 ms
    EXPECT_EQ(r.channels[0].value, 5120 * 90 / 100);
    EXPECT_EQ(r.channels[0].flags, CONTROL_ABSOLUTE | CONTROL_STARTED);
    frame(1200); // held the whole frame
    EXPECT_EQ(r.channels[0].value, 5120);
    // The started flag belongs to the frame in which the key went down and is gone in the next,
    // though the key is still held.
    EXPECT_EQ(r.channels[0].flags, CONTROL_ABSOLUTE);
    frame(1300); // Alt+Left from 1210: strafes, does not turn
    EXPECT_EQ(r.channels[1].value, -5120 * 90 / 100);
    EXPECT_EQ(r.channels[2].value, 0);
    EXPECT_EQ(r.channels[15].value & 1, 1);
    EXPECT_EQ(r.channels[0].value, 5120);
    frame(1400); // Alt released at 1310: the combination held 10 ms still takes Left
    EXPECT_EQ(r.channels[1].value, -5120 * 10 / 100);
    EXPECT_EQ(r.channels[2].value, 0);
    EXPECT_EQ(LoopFlags & LOOP_QUIT, 0u);
    frame(1500); // Left alone turns now
    EXPECT_EQ(r.channels[2].value, -5120);
    // The strafe ended during the frame before, so this one reports the stop and no longer carries
    // the absolute flag.
    EXPECT_EQ(r.channels[1].flags, CONTROL_STOPPED);
    EXPECT_EQ(LoopFlags & LOOP_QUIT, 0u);
    // The close is scripted at 550 ms, which is 1550 on this clock: after the frame at 1500, where
    // the quit flag was still clear, and before this one.
    frame(1600); // the scripted close ends the loop
    EXPECT_EQ(LoopFlags & LOOP_QUIT, LOOP_QUIT);
    EXPECT_EQ(Platform_GetMainWindow(), 0u);
}

// Begins and ends are counted, so two begins and one end leave the service on. Once it is due,
// either the message pump or the host's timer pump runs it, and a second pump with no time gone by
// does not run it again.
TEST_F(PlatformWindowTest, TimerServiceRunsOnlyWhileCounted)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    Platform_BeginTimerService();
    Platform_BeginTimerService();
    Platform_EndTimerService();
    EXPECT_EQ(Platform_GetTimerServiceCount(), 1);
    ts.AdvanceTime(100);
    Platform_ProcessMessages();
    EXPECT_EQ(Services(), 1u);
    ts.AdvanceTime(100);
    Host_PumpTimers(); // a modal loop's pump runs it too
    EXPECT_EQ(Services(), 2u);
    Host_PumpTimers(); // not due again yet
    EXPECT_EQ(Services(), 2u);
    Platform_EndTimerService();
    Platform_EndTimerService(); // a third end does nothing
    EXPECT_EQ(Platform_GetTimerServiceCount(), 0);
    // Three times the step that made the service due before, yet the total stays at 2 because the
    // count is 0.
    ts.AdvanceTime(300);
    Platform_ProcessMessages();
    Host_PumpTimers();
    EXPECT_EQ(Services(), 2u);
}

// Both messages are queued before the single pump, so the close arrives while the game is still
// suspended by the minimise.
TEST_F(PlatformWindowTest, CloseWhileMinimisedShutsDownInOrder)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    ASSERT_NO_FATAL_FAILURE(OpenLoggingDrivers());
    GameRunning = 1;
    Post(HostMsgType::Minimise);
    Post(HostMsgType::Close);
    Platform_ProcessMessages(); // returns instead of ending the process
    EXPECT_EQ(LoopFlags & LOOP_QUIT, LOOP_QUIT);
    EXPECT_EQ(Platform_GetMainWindow(), 0u);
    // The game was paused for the minimise and resumed before the close went on, and the
    // whole screen is drawn again.
    EXPECT_EQ(Pauses(), (std::vector<std::string>{"Pause", "Resume"}));
    EXPECT_EQ(FullRedrawCount, 3);
    // The display's mode is kept and the music paused before the screen is given up and the
    // game paused; on the way back the game resumes first, the screen is taken back and
    // blanked, the music goes on, and the kept mode (which clears the palette) and then the
    // kept palette come back last.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "display: GetDisplayMode", "music: Pause", "display: GDIPause",
                           "Pause game", "Resume game", "display: GDIResume",
                           "display: BlankBuffers", "music: Resume", "display: SetDisplayMode",
                           "display: SetPaletteRange", "display: SetPaletteRange"}));
}

// With no game running there is nothing to suspend: the log shows neither pause nor resume, and
// the redraw count stays at the 0 that SetUp gave it.
TEST_F(PlatformWindowTest, MinimiseOutsideTheGameDoesNotSuspend)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    Post(HostMsgType::Minimise);
    Platform_ProcessMessages();
    EXPECT_TRUE(Pauses().empty());
    EXPECT_EQ(FullRedrawCount, 0);
}

// The keys are PC scan codes: Alt with P pauses, Alt with M switches the music except in game
// types 4 and 5, and Ctrl with Alt and B only sets a flag.
TEST_F(PlatformWindowTest, HotKeys)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    struct Case
    {
        uint32_t gameType;
        std::vector<uint32_t> keys;
        bool paused;       // the pause popup: the game paused and resumed around it
        bool musicToggled; // the music mode switched
        uint32_t gameFlags;
    } cases[] = {
        {0, {0x38, 0x19}, true, false, 0},
        {0, {0x38, 0x32}, false, true, 0},
        {5, {0x38, 0x32}, false, false, 0},
        {4, {0x38, 0x32}, false, false, 0},
        {0, {0x1D, 0x38, 0x30}, false, false, GAME_HOTKEY_B},
    };
    for (const Case& c : cases)
    {
        // One window serves all the cases, so the log and the flags are cleared to keep one case's
        // effects out of the next.
        ts.ClearLog();
        GameFlags = 0;
        GameType = c.gameType;
        // An earlier case may have switched the mode, so the test compares it with its value just
        // before the keys and not with a fixed one.
        const int music = Misc_GetMusicMode();
        // Every key goes down before the first comes up, so the last key of a combination arrives
        // while the others are held.
        for (uint32_t k : c.keys) Post(HostMsgType::KeyDown, k);
        for (uint32_t k : c.keys) Post(HostMsgType::KeyUp, k);
        Platform_ProcessMessages();
        const std::vector<std::string> pauses =
            c.paused ? std::vector<std::string>{"Pause", "Resume"} : std::vector<std::string>{};
        EXPECT_EQ(Pauses(), pauses) << c.gameType;
        EXPECT_EQ(Misc_GetMusicMode() != music, c.musicToggled) << c.gameType;
        EXPECT_EQ(GameFlags, c.gameFlags);
    }
}

// Each axis is scaled on its own and rounded down: 639 * 320 / 640 gives 319 and 479 * 200 / 480
// gives 199. A point outside on one axis gives -1 on both, as with x 640, one past the right edge,
// and a valid y of 10.
TEST_F(PlatformWindowTest, MouseScaledToTheDisplayMode)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    struct Case
    {
        int x, y;
        int wantX, wantY;
    } cases[] = {{639, 479, 319, 199},
                 {0, 0, 0, 0},
                 {320, 240, 160, 100},
                 {640, 10, -1, -1},
                 {-5, 10, -1, -1}};
    for (const Case& c : cases)
    {
        Mouse(c.x, c.y);
        Platform_ProcessMessages();
        int x = 0, y = 0;
        // Starts at a value no case expects, so a call that left it untouched would fail the check
        // for 0.
        uint32_t b = 9;
        Platform_GetMouse(&x, &y, &b);
        EXPECT_EQ(x, c.wantX) << c.x;
        EXPECT_EQ(y, c.wantY) << c.y;
        EXPECT_EQ(b, 0u);
    }
    // A click seen by the pump is reported once even after the button is up again.
    Mouse(10, 10);
    Post(HostMsgType::LButtonDown);
    Post(HostMsgType::LButtonUp);
    Post(HostMsgType::RButtonDown);
    Platform_ProcessMessages();
    int x, y;
    uint32_t b;
    Platform_GetMouse(&x, &y, &b);
    // Left is 1 and right is 4. The left click is still owed although that button is up again; the
    // right button is simply still down.
    EXPECT_EQ(b, 1u | 4u);
    Platform_GetMouse(&x, &y, &b);
    // The first read used up the left click, while the right button stays reported for as long as
    // it is held.
    EXPECT_EQ(b, 4u);
    // Losing activation puts the mouse outside the window, so the last position is not reported
    // any more.
    Post(HostMsgType::Deactivate);
    Platform_ProcessMessages();
    Platform_GetMouse(&x, &y, &b);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

// Two deactivations in a row add only one pause, so a single activation brings the count back to
// 0. Counting both would leave the input paused after the switch back.
TEST_F(PlatformWindowTest, DeactivationHoldsOneInputPause)
{
    ASSERT_EQ(Platform_CreateMainWindow("", 0, 0, 640, 480), 1);
    GameRunning = 1;
    Post(HostMsgType::Activate);
    Post(HostMsgType::Deactivate);
    Post(HostMsgType::Deactivate);
    Platform_ProcessMessages();
    EXPECT_EQ(Control_GetPauseCount(), 1);
    Post(HostMsgType::Activate);
    Platform_ProcessMessages();
    EXPECT_EQ(Control_GetPauseCount(), 0);
    // A key held across the switch is forgotten: every context is reset.
    Post(HostMsgType::KeyDown, 0x11);
    Post(HostMsgType::Deactivate);
    Platform_ProcessMessages();
    // No key-up was posted, so the 0 here comes from the deactivation alone.
    EXPECT_EQ(Kbd_GetKeyDown(nullptr, 0x11), 0u);
}

// SetUp has already initialised and started the system, so the first two calls are repeats that
// must be refused with 1. Shutdown and terminate are each called twice at the end to get the same
// kind of refusal into the log.
TEST_F(PlatformWindowTest, LifecycleAndSaveBlock)
{
    EXPECT_EQ(Platform_SysStartup(), 1);
    ModuleDesc desc{};
    EXPECT_EQ(Platform_SysInitialize(ts, &desc), 1);
    TestSaveStream::Clear();
    const std::vector<uint8_t>& saved = TestSaveStream::Bytes();
    ASSERT_EQ(Platform_SysSave(TestSaveStream::Write), 0);
    ASSERT_EQ(saved.size(), 12u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PltB");
    EXPECT_EQ(Platform_SysRestore(TestSaveStream::Read), 0);
    // Byte 4 is the first one after the four-letter tag; with a different value there the block is
    // refused with 1. The rewind lets the second restore read from the start again.
    TestSaveStream::Bytes()[4] = 2;
    TestSaveStream::Rewind();
    EXPECT_EQ(Platform_SysRestore(TestSaveStream::Read), 1);
    Platform_SysShutdown();
    Platform_SysShutdown();
    Platform_SysTerminate();
    Platform_SysTerminate();
    // The messages are spread over two channels, so both are joined and searched for each text;
    // their order is not checked.
    std::string log = ts.Log(LogChannel::Status) + ts.Log(LogChannel::Error);
    for (const char* text :
         {"Initialize: Platform System (Success)\n", "Startup: Platform System (Success)\n",
          "Platform_SysInitialize: Attempt to reinitialize Platform system\n",
          "Platform_SysStartup: Attempt to restart Platform system\n",
          "Shutdown: Platform System.\n",
          "Platform_SysShutdown: Attempt to shutdown stopped Platform module\n",
          "Terminate: Platform System.\n",
          "Platform_SysTerminate: Attempt to terminate non-initialized Platform module\n"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(PlatformWindowTest, FatalSlotPausesInputGivesScreenBackAndReports)
{
    ASSERT_NO_FATAL_FAILURE(OpenLoggingDrivers());
    SystemServices& shell = *Main_InitServices();
    // Under test the slot finishes by throwing, not by ending the process, so the checks below can
    // look at what was done before the throw.
    try
    {
        shell.Fatal("x > 0", "thing.cpp", 42);
        FAIL() << "the fatal slot returned";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "x > 0");
        EXPECT_EQ(e.file, "thing.cpp");
        EXPECT_EQ(e.line, 42);
    }
    // Nothing resumes the input after a fatal error, so the one pause is still held.
    EXPECT_EQ(Control_GetPauseCount(), 1);
    // The display driver is closed before the message, and nothing else is asked of it.
    EXPECT_EQ(Calls(), std::vector<std::string>{"display: Shutdown"});
    EXPECT_EQ(Display_IsDriverOpen(), 0);
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_NE(Host_BoxHistory().back().text.find("thing.cpp"), std::string::npos);
    // Puts the test's own service table back in the global before the test ends.
    pServices = ts.get();
}

// A box and a question give the screen back while they are up (the input too for a question)
// and take it again after.
TEST_F(PlatformWindowTest, BoxesReleaseAndRetakeTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(OpenLoggingDrivers());
    Platform_MessageBox("%s", "a notice");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"display: Pause", "display: Resume"}));
    EXPECT_EQ(Display_IsPaused(), 0);
    // Without this the notice's two calls would still be in the list compared after the question.
    ts.ClearLog();
    Host_BoxScriptPush(HostBoxAnswer::Ok);
    EXPECT_EQ(Platform_ConfirmBox("%s", "a question"), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"display: Pause", "display: Resume"}));
    // The pause taken for the question has been given back by the time the answer is returned.
    EXPECT_EQ(Control_GetPauseCount(), 0);
    EXPECT_EQ(Display_IsPaused(), 0);
}

TEST_F(PlatformWindowTest, FatalEndsTheProcessWithFailureStatus)
{
    // With the hook removed the call really ends its process, which is why it is made in a forked
    // child while the parent waits for the status.
    Host_SetFatalHook(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Platform_Fatal("boom", "a.cpp", 1);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal fails here; it has to exit by itself, and with a status other
    // than 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// A second process takes the lock and two pipes keep the steps in order: the child reports its
// result on one, then holds the lock until the parent, having been refused, writes to the other.
TEST_F(PlatformWindowTest, SingleInstanceLock)
{
    // The process id in the name keeps a test run elsewhere on the machine from holding the same
    // lock.
    std::string name = "dustrel_test_" + std::to_string(getpid());
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        char c = Host_AcquireInstanceLock(name.c_str()) == HostInstanceResult::Acquired ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        // Blocks with the lock still held until the parent has made its own attempt.
        if (read(done[0], &c, 1) != 1) _exit(1);
        // Leaves without running the exit handlers and clean-up the child inherited from the test
        // process.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(Host_AcquireInstanceLock(name.c_str()), HostInstanceResult::Running);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    // The wait has to come before the next attempt, or the child might not have let go of the lock
    // yet.
    waitpid(child, &status, 0);
    // The holder has gone: the lock is free again.
    EXPECT_EQ(Host_AcquireInstanceLock(name.c_str()), HostInstanceResult::Acquired);
    Host_ReleaseInstanceLock();
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(PlatformWindowTest, SaveDirUnderTheProgramDirectory)
{
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
    char buffer[300];
    Platform_MakeSaveDir(buffer, sizeof(buffer));
    // The returned path ends in a backslash, but the folder made on disk is plain SAVE.
    EXPECT_EQ(std::string(buffer), dir.string() + "/SAVE\\");
    EXPECT_TRUE(fs::is_directory(dir / "SAVE"));
    Platform_MakeSaveDir(buffer, sizeof(buffer)); // already there: fine
    EXPECT_EQ(Platform_MakeSaveDir(buffer, sizeof(buffer)), 1);
    uint32_t physical = 0;
    EXPECT_EQ(Platform_GetMemoryStatus(&physical, nullptr), 0);
    EXPECT_GT(physical, 0u);
}

TEST_F(PlatformWindowTest, SaveDirThatDoesNotFitIsNotMade)
{
    // Cut anywhere, the path would name a folder that is not the save folder.
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
    // The length without the ending zero, so a buffer of exactly this size is one byte too short.
    const size_t full = dir.string().size() + strlen("/SAVE\\");
    // The third size has room for the directory, the slash and the ending zero, so a cut path
    // would name the program directory itself.
    for (size_t size : {size_t(1), size_t(4), dir.string().size() + 2, full})
    {
        // Filled with a letter, so the empty string checked below must have been written by the
        // call.
        std::vector<char> buffer(size, 'x');
        EXPECT_EQ(Platform_MakeSaveDir(buffer.data(), static_cast<uint32_t>(size)), 0) << size;
        EXPECT_EQ(buffer[0], 0) << size;
    }
    // Looks for a folder of any name, since a cut path could have made one called something other
    // than SAVE.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    char fits[300];
    EXPECT_EQ(Platform_MakeSaveDir(fits, sizeof(fits)), 1);
    EXPECT_TRUE(fs::is_directory(dir / "SAVE"));
}
