/*
 * Plays key presses with time stamps into the keyboard module and checks the channel values and
 * flags that the control module makes of them. The fixture initialises the modules but leaves the
 * start of Control to each test, which can first change the key table or the stored settings.
 * Frame then moves the clock, clears the record and reads the controls; how long a key was held is
 * measured between successive frames, so tests begin with a frame that merely sets the starting
 * time. Other tests cover key table files, binding texts, key watches and input drivers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "test_paths.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "contracts/driver_abi.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "win/src/shell/control.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"

namespace fs = std::filesystem;

namespace
{
// Key codes of the fixture table.
constexpr uint32_t kUp = 72, kLeft = 75, kRight = 77, kAlt = 56, kH = 35, kJ = 36, kX = 45;
constexpr uint32_t kCaps = 58, kShift = 42, kPageUp = 73;

class ControlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("control");
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        Host_SetBoxHeadless(1);
        Host_BoxHistoryClear();
        ts.EnableHandleHeap(64);
        ModuleDesc desc{};
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        Kbd_SysInitialize(ts, &desc);
        Kbd_SysStartup();
        CommandLineFlags[MAIN_OPT_DISEXT] = 1;
        UseKeyTable(DUSTREL_TEST_DATA "/keytable/");
        Control_SysInitialize(ts, &desc);
    }
    void TearDown() override
    {
        // The host lets go of the store file before its folder is deleted.
        Host_RegSetStorePath(nullptr);
        fs::remove_all(dir);
    }
    void UseKeyTable(const std::string& directory)
    {
        // A path too long for ProgramDirectory is cut, not overrun. Callers pass the folder with
        // its closing slash.
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", directory.c_str());
    }
    // A key table of our own in the temporary folder.
    void WriteKeyTable(const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the module opens the file.
        std::ofstream(dir / "keytable.lst") << text;
        UseKeyTable(dir.string() + "/");
    }
    // Clears the startup messages from the log. A failed assertion here leaves this helper only,
    // not the test that called it.
    void Start()
    {
        ASSERT_EQ(Control_SysStartup(), 0);
        ts.ClearLog();
    }
    void Press(uint32_t key, uint32_t time) { Kbd_ProcessScanCode(key, time); }
    // A release is the same code with bit 0x80 set: Up is 72, so its release is 200.
    void Release(uint32_t key, uint32_t time) { Kbd_ProcessScanCode(key | 0x80, time); }
    // One frame at game time `now`, on a freshly prepared record.
    const ControlRecord& Frame(uint32_t now)
    {
        // The clock moves before the read, because the frame runs from the previous read to this
        // time.
        ts.SetTime(now);
        Control_InitRecord(&record);
        Control_ReadControls(&record);
        return record;
    }
    int16_t Value(int channel) const { return record.channels[channel].value; }
    uint16_t Flags(int channel) const { return record.channels[channel].flags; }
    std::string Setting(const char* name)
    {
        char buffer[512] = "";
        Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), "Keys", name, buffer,
                             sizeof(buffer));
        return buffer;
    }

    TestServices ts;
    fs::path dir;
    ControlRecord record{};
};
} // namespace

TEST_F(ControlTest, RecordLayoutAndInit)
{
    ControlRecord r;
    // Filled with a pattern first, so that a byte the initialisation leaves untouched shows up as
    // 0xAB.
    memset(&r, 0xAB, sizeof(r));
    Control_InitRecord(&r);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 4);
    for (int i = 3; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // After 8 bytes of header each channel takes 4, a 16-bit value and then its flags. Channel 5
    // has them at 28 and 30, and 30 channels end at 8 + 4 * 30 = 128, the bound of the loop above.
    EXPECT_EQ(offsetof(ControlRecord, channels[5].value), 8u + 4 * 5);
    EXPECT_EQ(offsetof(ControlRecord, channels[5].flags), 10u + 4 * 5);
    EXPECT_EQ(Control_GetStaticRecord()->channelCount, 30);
}

TEST_F(ControlTest, LifecycleTextsAndSaveBlock)
{
    // Started directly, since Start would clear the startup text looked for below. Later calls are
    // doubled because the second one must log its complaint.
    ASSERT_EQ(Control_SysStartup(), 0);
    EXPECT_EQ(Control_SysStartup(), 1);
    TestSaveStream::Clear();
    const std::vector<uint8_t>& saved = TestSaveStream::Bytes();
    ASSERT_EQ(Control_SysSave(TestSaveStream::Write), 0);
    ASSERT_EQ(saved.size(), 12u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "CtrB");
    EXPECT_EQ(saved[4], 1);
    EXPECT_EQ(saved[8], 0);
    Control_SysShutdown();
    Control_SysShutdown();
    Control_SysTerminate();
    Control_SysTerminate();
    std::string log = ts.Log(LogChannel::Status) + ts.Log(LogChannel::Error);
    for (const char* text :
         {"Initialize: Control System (Success)\n", "Startup: Control System (Success)\n",
          "Control_SysStartup: Attempt to restart Control system\n", "Shutdown: Control System.\n",
          "Control_SysShutdown: Attempt to shutdown stopped Control module\n",
          "Terminate: Control System.\n",
          "Control_SysTerminate: Attempt to terminate non-initialized Control module\n"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(ControlTest, HeldFractionScalesMovement)
{
    Start();
    // Full movement is 5120, scaled by the part of the 100 ms frame the key was down. A press at
    // 975 leaves 25 ms, a quarter, so 1280; a press at 950 leaves half, 2560.
    struct Case
    {
        uint32_t press;
        int16_t expected;
    } cases[] = {{900, 5120}, {975, 1280}, {950, 2560}};
    uint32_t base = 0;
    for (const Case& c : cases)
    {
        // Each case is its own frame of 100 ms, the key pressed at the given offset.
        Frame(base + 900);
        Release(kUp, base + 900);
        Press(kUp, base + c.press);
        Frame(base + 1000);
        EXPECT_EQ(Value(0), c.expected) << c.press;
        EXPECT_TRUE(Flags(0) & CONTROL_ABSOLUTE);
        Release(kUp, base + 1000);
        base += 10000;
    }
}

// A binding uses up the keys it matches, and those with more keys are tried first. Were Left on
// its own tried before Alt-Left, the player would turn instead of strafing.
TEST_F(ControlTest, AltTurnStrafesInsteadOfTurning)
{
    Start();
    Frame(1000);
    Press(kAlt, 1000);
    Press(kLeft, 1000);
    Frame(1100);
    EXPECT_EQ(Value(1), -5120); // strafe left, the two-key binding first
    EXPECT_TRUE(Flags(1) & CONTROL_STARTED);
    EXPECT_EQ(Value(2), 0); // Left was used up: no turn
    EXPECT_EQ(Flags(2), 0);
    EXPECT_EQ(Value(15) & 1, 1); // Alt alone still sets Strafe On
    Release(kAlt, 1100);
    Frame(1200);
    EXPECT_EQ(Value(1), 0);
    EXPECT_TRUE(Flags(1) & CONTROL_STOPPED);
    EXPECT_LT(Value(2), 0); // Left alone turns now
    EXPECT_FALSE(Flags(2) & CONTROL_ABSOLUTE);
}

TEST_F(ControlTest, TurnRampsWithHoldAge)
{
    Start();
    Frame(1000);
    Press(kRight, 950); // hold age at mid-frame: 1050 - 950 = 100 of 200
    Frame(1100);
    // The ramp works on 5120: 100 of 200 ms gives half. The key was already down when the frame
    // began, so nothing else reduces the value.
    EXPECT_EQ(Value(2), 2560);
    EXPECT_EQ(Value(5), 2560);
    Frame(1300); // a long frame later the ramp is full
    // The middle of this frame is 1200, which is 250 ms after the press. That is past the 200 ms
    // of the ramp, so the value stays at its full 5120.
    EXPECT_EQ(Value(2), 5120);
    Press(kPageUp, 1300);
    Frame(1400); // pitch: pressed at the frame start, age 50 of 200
    // The full pitch rate is 8192, and 512 of 2048 is the same quarter as 50 of 200 ms, so the
    // result is 2048.
    EXPECT_EQ(Value(3), 8192 * 512 / 2048);
}

TEST_F(ControlTest, SpeedKeysScaleChannel23InListOrder)
{
    Start();
    EXPECT_EQ(Frame(1000).channels[23].value, 100);
    EXPECT_TRUE(Flags(23) & CONTROL_BASE_SPEED);
    Press(kCaps, 1000);
    Press(kShift, 1000);
    Frame(1100);
    // Both keys scale the same channel, one after the other, and nearly cancel out: 99, not 100.
    EXPECT_EQ(Value(23), 99);
}

// Frame hands over a cleared record each time, so the start and stop flags must come from what the
// module itself remembers of the previous frame.
TEST_F(ControlTest, StartAndStopFlagsAcrossFrames)
{
    Start();
    Frame(1000);
    Press(kUp, 1000);
    Frame(1100); // frame n: set
    EXPECT_EQ(Flags(0), CONTROL_ABSOLUTE | CONTROL_STARTED);
    Frame(1200); // still set: no start flag
    EXPECT_EQ(Flags(0), CONTROL_ABSOLUTE);
    Release(kUp, 1200);
    Frame(1300); // n+1: not set
    EXPECT_EQ(Flags(0), CONTROL_STOPPED);
    Press(kUp, 1300);
    Frame(1400); // n+2: set again
    EXPECT_EQ(Flags(0), CONTROL_ABSOLUTE | CONTROL_STARTED);
}

// The player's read hands over the same frame's channels, value and flags.
TEST_F(ControlTest, ThePlayerReadsTheFramesChannels)
{
    Start();
    Frame(1000);
    Press(kUp, 1000);
    // The clock is set by hand here. Frame would read the controls itself, and the player's read
    // would then no longer see CONTROL_STARTED.
    ts.SetTime(1100);
    PlayerControl controls[PLAYER_CONTROLS];
    memset(controls, 0x5A, sizeof controls);
    Control_ReadPlayerControls(controls);
    EXPECT_EQ(controls[0].flags, CONTROL_ABSOLUTE | CONTROL_STARTED);
    EXPECT_NE(controls[0].value, 0);
    EXPECT_EQ(controls[23].value, 100); // the speed channel at its full scale
    for (int i = 1; i < PLAYER_CONTROLS; ++i)
    {
        if (i == 23) continue;
        EXPECT_EQ(controls[i].value, 0) << i;
        EXPECT_EQ(controls[i].flags, 0) << i;
    }
}

TEST_F(ControlTest, DefaultKeysNoLongerShareH)
{
    Start();
    // The index is a place in the default key table, not a channel: entry 23 holds J, which drives
    // channel 17, and entry 39 holds H, which drives channel 21.
    EXPECT_STREQ(ControlDefaultKeys[23], "J");
    EXPECT_STREQ(ControlDefaultKeys[39], "H");
    Frame(1000);
    Press(kH, 1000);
    Frame(1100);
    EXPECT_EQ(Value(21), 1); // Hud Toggle
    EXPECT_EQ(Value(17), 0);
    Release(kH, 1100);
    Press(kJ, 1100);
    Frame(1200);
    EXPECT_EQ(Value(17), 1); // Fire (Other)
    EXPECT_EQ(Value(21), 0);
}

TEST_F(ControlTest, KeyNamesIgnoreCase)
{
    Start();
    EXPECT_EQ(Control_FindKey("x"), kX); // the table spells it "X"
    EXPECT_EQ(Control_FindKey("caps lock"), kCaps);
    EXPECT_EQ(Control_FindKey("Nope"), CONTROL_NO_KEY);
    Frame(1000);
    Press(kX, 1000);
    Frame(1100);
    EXPECT_EQ(Value(10), 5120); // Jump
}

TEST_F(ControlTest, SettingsWrittenBackAndTooLongValueReplaced)
{
    std::string tooLong(200, 'A');
    // Both values are stored before Start, because startup reads the settings and writes them
    // back. The 200 letters are replaced by the default, while the short "Up" is kept.
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "Keys", "Jump", tooLong.c_str());
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "Keys", "Use", "Up");
    Start();
    EXPECT_EQ(Setting("Jump"), "x;E");
    EXPECT_EQ(Setting("Move Forward"), "Up;W");
    // This is the 200 ms over which turning ramps up.
    EXPECT_EQ(Setting("Yaw Accel MSecs"), "200");
    EXPECT_EQ(Setting("Use"), "Up");
    // Two bindings now share Up; "Move Forward" comes first in the list and takes it.
    Frame(1000);
    Press(kUp, 1000);
    Frame(1100);
    EXPECT_EQ(Value(0), 5120);
    EXPECT_EQ(Value(27), 0);
}

TEST_F(ControlTest, BindingsSortedMostKeysFirstAndUnknownReportedOnce)
{
    Start();
    ListId list = List_Create(sizeof(KeyBinding), 8);
    Control_ParseBinding(list, 5, "Up;Alt-Shift-Left;;Nowhere;Alt-Elsewhere;");
    Control_ParseBinding(list, 6, "");
    Control_ParseBinding(list, 7, "1-2-3-4-5-6-7-8-9-0-Q"); // eleven keys: refused
    std::vector<uint32_t> counts;
    for (void* p = List_First(list); p; p = List_Next(list))
        counts.push_back(static_cast<KeyBinding*>(p)->count);
    // Semicolons separate bindings and dashes join the keys of one. Parsing keeps the order of the
    // text and does not sort. Empty parts add nothing, but a key without a scan code still counts,
    // so "Nowhere" gives 1 and "Alt-Elsewhere" gives 2.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 3, 1, 2}));
    auto* second = static_cast<KeyBinding*>(List_GetNth(list, 1));
    EXPECT_EQ(second->keys[0], kAlt);
    EXPECT_EQ(second->keys[2], kLeft);
    const auto& boxes = Host_BoxHistory();
    // "Elsewhere" is unknown too, but a box is shown for the first unknown key only.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to find scan code for key Nowhere!");
    List_Destroy(list);

    // The module's own list is sorted: counts never rise along it.
    uint32_t last = 10;
    for (void* p = List_First(Control_GetBindings()); p; p = List_Next(Control_GetBindings()))
    {
        EXPECT_LE(static_cast<KeyBinding*>(p)->count, last);
        last = static_cast<KeyBinding*>(p)->count;
    }
}

TEST_F(ControlTest, KeyTableReadersSurviveBadFiles)
{
    std::string manyLines;
    for (int i = 0; i < 250; ++i)
        manyLines += "K" + std::to_string(i) + ", " + std::to_string(i) + "\n";
    struct Case
    {
        const char* what;
        std::string text;
        uint32_t count;
        const char* warning;
    } cases[] = {
        {"plain", "Up, 72\r\nDown,80\n\nLeft , 75\n", 3, ""},
        {"more than 200", manyLines, 200,
         "Control_LoadKeyTable: keytable.lst has more than 200 keys\n"},
        {"name of 79", "Up, 72\n" + std::string(79, 'N') + ", 5\nDown, 80\n", 3, ""},
        {"name of 80", "Up, 72\n" + std::string(80, 'N') + ", 5\nDown, 80\n", 1,
         "Control_LoadKeyTable: line 2 of keytable.lst is too long\n"},
        {"long name", "Up, 72\n" + std::string(100, 'N') + ", 5\nDown, 80\n", 1,
         "Control_LoadKeyTable: line 2 of keytable.lst is too long\n"},
        {"long indented name", "  " + std::string(108, 'N') + ",5\n", 0,
         "Control_LoadKeyTable: line 1 of keytable.lst is too long\n"},
        {"long line", "Up, 72\n" + std::string(5000, ' ') + "\nDown, 80\n", 1,
         "Control_LoadKeyTable: line 2 of keytable.lst is too long\n"},
        {"code too big", "Up, 72\nDown, 99999999999\nLeft, 75\n", 1, ""},
        {"no code", "Up, 72\nDown,\nLeft, 75\n", 1, ""},
        {"negative", "Up, -72\n", 0, ""},
        {"binary", std::string("\x01\xff\x00\x7f,,,", 8), 0, ""},
    };
    Start();
    for (const Case& c : cases)
    {
        WriteKeyTable(c.text);
        ts.ClearLog();
        Control_LoadKeyTable();
        // Loading again replaces the names of the previous case, so the counts do not add up.
        EXPECT_EQ(Control_GetKeyNameCount(), c.count) << c.what;
        EXPECT_EQ(ts.Log(LogChannel::Warning), c.warning) << c.what;
    }
    WriteKeyTable(std::string(40, 'L') + ", 9\n");
    Control_LoadKeyTable();
    EXPECT_EQ(Control_FindKey(std::string(27, 'L').c_str()), 9u); // cut to 27 characters
    // The name is cut when it is stored but the searched word is not, so all 40 letters find
    // nothing.
    EXPECT_EQ(Control_FindKey(std::string(40, 'L').c_str()), CONTROL_NO_KEY);
}

TEST_F(ControlTest, MissingKeyTableShowsBoxAndBindsNothing)
{
    UseKeyTable(dir.string() + "/nothing/");
    Start();
    EXPECT_EQ(Control_GetKeyNameCount(), 0u);
    const auto& boxes = Host_BoxHistory();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Unable to open keytable.lst!");
    EXPECT_EQ(boxes[1].text, "Unable to find scan code for key Up!");
    // One box for the file and one for the first unknown key, although no key name can be found at
    // all.
    EXPECT_EQ(boxes.size(), 2u);
    Frame(1000);
    Press(kUp, 1000);
    Frame(1100);
    EXPECT_EQ(Value(0), 0);
}

TEST_F(ControlTest, KeyWatchesTakePresses)
{
    uint32_t flags = 7;
    // The list ends at the 0. Code 300 lies beyond the 256 entries of the press table and must be
    // passed over, so that the 9 behind it is still seen.
    const uint32_t keys[] = {3, 300, 9, 0};
    ControlKeyWatch watch{nullptr, &flags, keys};
    Control_AddKeyWatch(&watch);
    Control_AddKeyWatch(&watch); // listed once
    uint32_t press[256] = {};
    Control_PollKeyWatches(press);
    // No watched key is down, and the old 7 is overwritten, not added to.
    EXPECT_EQ(flags, 0u);
    press[9] = 1;
    press[4] = 1;
    Control_PollKeyWatches(press);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(press[9], 0u);
    EXPECT_EQ(press[4], 1u);
    // The watch and its flags are locals, so the module must drop them before the test returns.
    Control_RemoveKeyWatch(&watch);
    press[3] = 1;
    Control_PollKeyWatches(press);
    EXPECT_EQ(flags, 1u); // no longer polled
}

namespace
{
// Driver entries are plain function pointers that cannot carry test state, so the calls are
// counted in globals, which start at zero.
int g_pauses, g_resumes, g_states;
int FakePause()
{
    return ++g_pauses, 0;
}
void FakeResume()
{
    ++g_resumes;
}
int FakeState(ControlRecord* r)
{
    ++g_states;
    r->channels[0].value = 77; // a driver adds its own input after the keys
    return 0;
}
} // namespace

TEST_F(ControlTest, InputPauseNestsAndDriversSeeTheRecord)
{
    Start();
    ListId drivers = List_Create(DriverRecord_Size(DRIVER_INPUT_SLOTS), 4);
    auto* bound = static_cast<DriverRecord*>(List_AddItem(drivers));
    auto* unbound = static_cast<DriverRecord*>(List_AddItem(drivers));
    memset(bound, 0, DriverRecord_Size(DRIVER_INPUT_SLOTS));
    memset(unbound, 0, DriverRecord_Size(DRIVER_INPUT_SLOTS));
    // Both records get the same entries and differ in module alone. Counts of 1 instead of 2 below
    // therefore show that the unbound one was passed over.
    for (DriverRecord* r : {bound, unbound})
    {
        r->common[DRIVER_PAUSE] = reinterpret_cast<DriverEntry>(FakePause);
        r->common[DRIVER_RESUME] = reinterpret_cast<DriverEntry>(FakeResume);
        DriverRecord_Class(r)[0] = reinterpret_cast<DriverEntry>(FakeState);
    }
    bound->module = 1; // only a loaded library is called
    Control_SetInputDrivers(drivers);

    // Pauses are counted: the first of the two reaches the driver, and the driver resumes when the
    // second resume brings the count back to 0.
    Control_SysPause();
    Control_SysPause();
    EXPECT_EQ(g_pauses, 1);
    Control_SysResume();
    EXPECT_EQ(g_resumes, 0);
    Control_SysResume();
    EXPECT_EQ(g_resumes, 1);
    Control_SysResume(); // unpaired: nothing
    EXPECT_EQ(Control_GetPauseCount(), 0);
    EXPECT_EQ(g_resumes, 1);

    Frame(1000);
    EXPECT_EQ(g_states, 1);
    EXPECT_EQ(Value(0), 77);
    // Detached before the list is destroyed, so that the module keeps no id of a list that is
    // gone.
    Control_SetInputDrivers(0);
    List_Destroy(drivers);
}
