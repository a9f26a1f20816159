/*
 * Runs the driver layer against real fixture libraries: scanning a folder into a list of records,
 * binding a record to its library, and handing the driver a block of services. A scan fills in
 * only a record's strings; Drivers_Bind then loads the library, resolves its entries and exchanges
 * window flags with it, and Drivers_Unbind or Drivers_FreeList undoes the binding. ConfigTest adds
 * driver choice by category and description on top of the same modules. Window flags, user name
 * and box history are shared by the whole process, so tests set or clear what they depend on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture_probe.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_services.h"
#include "util/src/config.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "win/src/shell/platform.h"
#include "util/src/shellstate.h"

namespace fs = std::filesystem;

namespace
{
const std::string kDir = DUSTREL_FIXTURE_DIR "/";

class DriversTest : public ::testing::Test
{
  protected:
    // The order matters: the handle heap is there before the modules start over the services, and
    // the log is cleared last so that the tests see only lines from their own calls. The box
    // history is shared by the process and is emptied so that failures can be counted.
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        // Tests run in parallel processes: each gets its own settings store.
        registry = TestStorePath("drivers");
        Host_BoxHistoryClear();
        ASSERT_TRUE(drivers.Start(ts, registry));
        ts.ClearLog();
    }

    std::string Str(DriverRecord* r, int which)
    {
        char buffer[512];
        Drivers_GetString(r, which, buffer, sizeof(buffer));
        return buffer;
    }
    // Asks the bound fixture for its record of what it was given. An unbound record has module 0,
    // for which DLL_GetProc finds nothing, so the result is null before a bind and after an
    // unbind. A driver without a TestProbe export gives null as well.
    FixtureProbe* Probe(DriverRecord* r)
    {
        auto probe = reinterpret_cast<FixtureProbeFunc>(DLL_GetProc(r->module, "TestProbe"));
        return probe ? probe() : nullptr;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
};

struct Expected
{
    const char* file;
    const char* description;
    const char* version;
    const char* number;
};
} // namespace

TEST_F(DriversTest, ScanListsEachClassInNameOrder)
{
    struct ClassCase
    {
        const char* driverClass;
        std::vector<Expected> drivers;
    };
    // Within a class the records come sorted by file name, so zavfull.dll precedes zavgdi.dll. The
    // second movie driver is left out here because its version text is cut, and is checked on its
    // own below.
    const ClassCase cases[] = {
        {DRIVER_CLASS_DISPLAY,
         {{"zavfull.dll", "Full Screen (fixture)", "Version 1.1 (fixture)", "1.1"},
          {"zavgdi.dll", "Windowed (fixture)", "Version 1.0 (fixture)", "1.0"}}},
        {DRIVER_CLASS_SOUND,
         {{"zavran.dll", "Records Its Load", "Version 2.1 (fixture)", "2.1"},
          {"zavwave.dll", "Wave Output", "Version 2.0 (fixture)", "2.0"}}},
        {DRIVER_CLASS_NETWORK,
         {{"zavloop.dll", "Endless Transports", "Version 3.1 (fixture)", "3.1"},
          {"zavwsock.dll", "UDP Sockets", "Version 3.0 (fixture)", "3.0"}}},
        {DRIVER_CLASS_MUSIC,
         {{"zavmusa.dll", "Music A", "Version 4.0 (fixture)", "4.0"},
          {"zavmusb.dll", "Music B", "Version 4.1 (fixture)", "4.1"}}},
        {DRIVER_CLASS_MOVIE,
         {{"zavdep.dll", "Dependent Movie Player", "Version 5.1 (fixture)", "5.1"}}},
        {DRIVER_CLASS_INPUT,
         {{"zavinput.dll", "Joystick; Gamepad", "Version 6.0 (fixture)", "6.0"}}},
        // Class names are compared exactly: the lower-case class is a class of its own.
        {"zav display driver",
         {{"zavcase.dll", "Lower Case Class", "Version 1.0 (fixture)", "1.0"}}},
    };
    for (const ClassCase& c : cases)
    {
        // DriverRecord_Size(0) makes records without room for class entries, which is enough for
        // reading strings; the null last argument applies no name filter.
        ListId list = Drivers_FindIn(kDir.c_str(), c.driverClass, DriverRecord_Size(0), nullptr);
        ASSERT_NE(list, 0u) << c.driverClass;
        uint32_t n = 0;
        for (const Expected& e : c.drivers)
        {
            DriverRecord* r = Drivers_GetNth(list, n++);
            ASSERT_NE(r, nullptr) << e.file;
            // The movie player's long version text is the one cut to its buffer (tested below).
            EXPECT_EQ(Str(r, DRIVER_PATH), kDir + e.file);
            EXPECT_EQ(Str(r, DRIVER_MARKER_TEXT), DRIVER_MARKER);
            EXPECT_EQ(Str(r, DRIVER_CLASS_TEXT), c.driverClass);
            EXPECT_EQ(Str(r, DRIVER_DESCRIPTION), e.description);
            EXPECT_EQ(Str(r, DRIVER_VERSION), e.version);
            EXPECT_EQ(Str(r, DRIVER_VERSION_NUMBER), e.number);
            EXPECT_EQ(r->offsets[DRIVER_PATH], 0u);
            EXPECT_EQ(r->module, 0u);
            for (DriverEntry entry : r->common) EXPECT_EQ(entry, nullptr);
        }
        if (strcmp(c.driverClass, DRIVER_CLASS_MOVIE) == 0)
        {
            DriverRecord* movie = Drivers_GetNth(list, n++);
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(Str(movie, DRIVER_DESCRIPTION), "Movie Player");
            EXPECT_EQ(Str(movie, DRIVER_VERSION).size(), DRIVER_STRING_BYTES - 1);
        }
        EXPECT_EQ(Drivers_GetNth(list, n), nullptr) << c.driverClass;
        Drivers_FreeList(list);
    }
    // The folder also holds libraries that are junk, truncated or without a table; passing over
    // them is not reported as an error.
    EXPECT_TRUE(ts.Log(LogChannel::Error).empty());
}

TEST_F(DriversTest, RefusedFilesAndEmptyResults)
{
    // The wrong marker, an unknown class, no table, junk and a truncated library are never
    // accepted for a class of the game.
    EXPECT_EQ(Drivers_FindIn(kDir.c_str(), "ZAV PRINTER DRIVER", DriverRecord_Size(0), "BADMK"),
              0u);
    EXPECT_EQ(Drivers_FindIn(kDir.c_str(), "ZAV NOTHING DRIVER", DriverRecord_Size(0), nullptr),
              0u);
    // An empty folder and a missing one both give list 0 instead of an empty list, so callers have
    // one case to test.
    fs::path empty = fs::path(::testing::TempDir()) / "no_drivers";
    fs::create_directories(empty);
    EXPECT_EQ(Drivers_FindIn((empty.string() + "/").c_str(), DRIVER_CLASS_DISPLAY,
                             DriverRecord_Size(0), nullptr),
              0u);
    EXPECT_EQ(
        Drivers_FindIn("/nonexistent/dir/", DRIVER_CLASS_DISPLAY, DriverRecord_Size(0), nullptr),
        0u);
    // The upper-case filter picks by file name.
    ListId gdi = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_DISPLAY, DriverRecord_Size(0), "GDI");
    ASSERT_NE(gdi, 0u);
    EXPECT_EQ(Str(Drivers_GetNth(gdi, 0), DRIVER_PATH), kDir + "zavgdi.dll");
    EXPECT_EQ(Drivers_GetNth(gdi, 1), nullptr);
    // The lookup takes the bare file name in either case and returns the list's own record, not a
    // copy.
    EXPECT_EQ(Drivers_FindByName(gdi, "ZAVGDI.DLL"), Drivers_GetNth(gdi, 0));
    EXPECT_EQ(Drivers_FindByName(gdi, "zavfull.dll"), nullptr);
    Drivers_FreeList(gdi);
}

TEST_F(DriversTest, ScanningNeverRunsLibraryCode)
{
    const std::string marker = ::testing::TempDir() + "fixture_ran_" + std::to_string(getpid());
    fs::remove(marker);
    // The fixture zavran.dll leaves a file at this path once its code runs. A leftover is removed
    // first, since the test reads meaning from the file being absent.
    setenv("DUSTREL_FIXTURE_RAN", marker.c_str(), 1);
    ListId list = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_SOUND, DriverRecord_Size(0), "RAN");
    ASSERT_NE(list, 0u);
    DriverRecord* r = Drivers_GetNth(list, 0);
    EXPECT_EQ(Str(r, DRIVER_DESCRIPTION), "Records Its Load");
    ListId all = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_DISPLAY, DriverRecord_Size(0), nullptr);
    Drivers_FreeList(all);
    EXPECT_FALSE(fs::exists(marker));
    // Binding does run it: the marker shows the fixture would have been seen.
    ASSERT_EQ(Drivers_Bind(r, nullptr), 0);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(Probe(r)->constructorRan, 1);
    Drivers_FreeList(list);
    unsetenv("DUSTREL_FIXTURE_RAN");
}

TEST_F(DriversTest, BindResolvesByNameAndHandsOverTheServices)
{
    // The record is made with room for DRIVER_INPUT_SLOTS class entries because the bind below
    // resolves the names in InputDriverNames into it.
    ListId list = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_INPUT,
                                 DriverRecord_Size(DRIVER_INPUT_SLOTS), nullptr);
    ASSERT_NE(list, 0u);
    DriverRecord* r = Drivers_GetNth(list, 0);
    // The flags are read by the bind and passed to the driver, which is why flagsSeen below is
    // DRIVER_FLAG_FULLSCREEN.
    FullScreenFlag = 1;
    WindowedFlag = 0;
    ASSERT_EQ(Drivers_Bind(r, InputDriverNames), 0);
    EXPECT_NE(r->module, 0u);
    // The second line comes from the driver itself and lands in the services' status log, so the
    // services had reached the driver by the time it initialised.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Drivers_Bind: loading " + kDir + "zavinput.dll\nFixture driver initialised (1)\n");

    // True where the fixture exports the name at the same index of DriverCommonExports. A missing
    // export leaves its slot null and does not fail the bind, so a slot has to be checked before
    // it is called.
    const bool exported[DRIVER_COMMON_SLOTS] = {true, false, true,  true,  true,
                                                true, true,  false, false, true};
    for (int i = 0; i < DRIVER_COMMON_SLOTS; ++i)
        EXPECT_EQ(r->common[i] != nullptr, exported[i]) << DriverCommonExports[i];
    DriverEntry* cls = DriverRecord_Class(r);
    EXPECT_NE(cls[0], nullptr);
    EXPECT_EQ(cls[0], cls[1]); // the doubled name fills both slots
    EXPECT_EQ(cls[0], DLL_GetProc(r->module, "GetControllerState"));
    EXPECT_EQ(cls[2], nullptr);
    EXPECT_EQ(cls[3], DLL_GetProc(r->module, "ForcesOn"));
    for (uint32_t i = 4; i < DRIVER_INPUT_ENTRIES; ++i) EXPECT_EQ(cls[i], nullptr) << i;

    FixtureProbe* p = Probe(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->initializeCount, 1);
    EXPECT_EQ(p->flagsSeen, DRIVER_FLAG_FULLSCREEN);
    DriverServices* s = Drivers_GetServices();
    EXPECT_EQ(p->seen.LogError, Drivers_LogError);
    EXPECT_EQ(p->seen.LogWarning, Drivers_LogWarning);
    EXPECT_EQ(p->seen.LogStatus, Drivers_LogStatus);
    EXPECT_EQ(p->seen.ConfigGet, Drivers_ConfigGet);
    EXPECT_EQ(p->seen.ConfigSet, Drivers_ConfigSet);
    EXPECT_EQ(p->seen.HostPause, Drivers_HostPause);
    EXPECT_EQ(p->seen.HostResume, Drivers_HostResume);
    EXPECT_EQ(p->seen.DialogRun, Drivers_RunDialog);
    EXPECT_EQ(p->seen.masterVolume, s->masterVolume);
    EXPECT_EQ(p->seen.masterVolume, &MasterVolume); // the game's own, by address
    EXPECT_NE(p->seen.DialogOpen, nullptr);
    // The input fixture leaves the flags alone: full screen stays.
    EXPECT_EQ(FullScreenFlag, 1);
    EXPECT_EQ(WindowedFlag, 0);

    Drivers_Unbind(r);
    EXPECT_EQ(r->module, 0u);
    for (DriverEntry e : r->common) EXPECT_EQ(e, nullptr);
    // Bound again after an unbind.
    ASSERT_EQ(Drivers_Bind(r, InputDriverNames), 0);
    Drivers_FreeList(list); // unbinds what is still bound
}

// Links connected after start-up reach the next bind: the block is filled again each time.
TEST_F(DriversTest, EveryBindRefillsTheServicesFromTheLinks)
{
    ListId list = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_INPUT,
                                 DriverRecord_Size(DRIVER_INPUT_SLOTS), nullptr);
    DriverRecord* r = Drivers_GetNth(list, 0);
    ASSERT_NE(r, nullptr);
    // Static, so the lambda can return it without a capture and the address stays valid after the
    // call.
    static const uintptr_t fonts[4] = {1, 2, 3, 4};
    DriversLinks* links = Drivers_GetLinks();
    links->FontHandles = []() { return fonts; };
    Platform_SetInstance(0x5150);
    ASSERT_EQ(Drivers_Bind(r, InputDriverNames), 0);
    EXPECT_EQ(Probe(r)->seen.fontHandles, fonts);
    EXPECT_EQ(Probe(r)->seen.instance, 0x5150u);
    Platform_SetInstance(0);
    Drivers_FreeList(list);
}

TEST_F(DriversTest, OutFlagsSetTheWindowStyle)
{
    ListId list = Drivers_FindIn(kDir.c_str(), DRIVER_CLASS_DISPLAY,
                                 DriverRecord_Size(DRIVER_DISPLAY_ENTRIES), nullptr);
    DriverRecord* full = Drivers_GetNth(list, 0);
    DriverRecord* gdi = Drivers_GetNth(list, 1);
    FullScreenFlag = 1;
    WindowedFlag = 0;
    EXPECT_EQ(Drivers_GetImmediateMinimize(), 0);
    ASSERT_EQ(Drivers_Bind(gdi, DisplayDriverNames), 0); // answers 0x4
    // The driver saw the flags as they stood before the bind, full screen; its answer of 0x4 then
    // turned the style to windowed and set the minimise flag.
    EXPECT_EQ(Probe(gdi)->flagsSeen, DRIVER_FLAG_FULLSCREEN);
    EXPECT_EQ(FullScreenFlag, 0);
    EXPECT_EQ(WindowedFlag, 1);
    EXPECT_EQ(Drivers_GetImmediateMinimize(), 1);
    EXPECT_NE(DriverRecord_Class(gdi)[2], nullptr); // GetMainWindow
    EXPECT_EQ(DriverRecord_Class(gdi)[0], nullptr); // GDIPause
    Drivers_Unbind(gdi);
    EXPECT_EQ(Probe(gdi), nullptr);

    ASSERT_EQ(Drivers_Bind(full, DisplayDriverNames), 0); // answers 0x1
    // The previous bind left FullScreenFlag at 0, so this driver is told nothing of full screen,
    // and its answer of 0x1 turns it back on.
    EXPECT_EQ(Probe(full)->flagsSeen, 0u);
    EXPECT_EQ(FullScreenFlag, 1);
    EXPECT_EQ(WindowedFlag, 0);
    EXPECT_EQ(Drivers_GetImmediateMinimize(), 1); // sticky
    Drivers_FreeList(list);
}

TEST_F(DriversTest, FailedBindClearsEverySlot)
{
    // A private copy of the fixture that can be deleted between scan and bind. The list still
    // holds the record, so the bind is what fails.
    fs::path dir = fs::path(::testing::TempDir()) / ("vanishing_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(kDir + "zavinput.dll", dir / "zavinput.dll",
                  fs::copy_options::overwrite_existing);
    ListId list = Drivers_FindIn((dir.string() + "/").c_str(), DRIVER_CLASS_INPUT,
                                 DriverRecord_Size(DRIVER_INPUT_SLOTS), nullptr);
    ASSERT_NE(list, 0u);
    DriverRecord* r = Drivers_GetNth(list, 0);
    fs::remove(dir / "zavinput.dll");
    r->common[0] = reinterpret_cast<DriverEntry>(&Drivers_GetNth); // stale values to clear
    // Slot 19 lies beyond the entries this driver fills, so the clearing has to cover the whole
    // class table and not just the names that resolve. The planted address only marks the slot as
    // used.
    DriverRecord_Class(r)[19] = r->common[0];
    EXPECT_EQ(Drivers_Bind(r, InputDriverNames), 1);
    EXPECT_EQ(r->module, 0u);
    for (DriverEntry e : r->common) EXPECT_EQ(e, nullptr);
    for (uint32_t i = 0; i < DRIVER_INPUT_ENTRIES; ++i)
        EXPECT_EQ(DriverRecord_Class(r)[i], nullptr);
    ASSERT_EQ(Host_BoxHistory().size(), 1u);
    EXPECT_EQ(Host_BoxHistory()[0].text, "Unable to load " + dir.string() + "/zavinput.dll!");
    Drivers_FreeList(list);
}

TEST_F(DriversTest, LoadTakesOnlyPlainNamesFromTheDriversDirectory)
{
    // Backslash, drive colon, slash, dot-dot and the empty name: each is refused with answer 0 and
    // one error line quoting the name as it was given.
    const char* refused[] = {"..\\zavgdi.dll",  "c:zavgdi.dll", "sub\\zavgdi.dll",
                             "/tmp/zavgdi.dll", "..",           ""};
    for (const char* name : refused)
    {
        ts.ClearLog();
        EXPECT_EQ(Drivers_Load(name, DRIVER_CLASS_DISPLAY, DriverRecord_Size(0)), 0u) << name;
        EXPECT_EQ(ts.Log(LogChannel::Error),
                  std::string("Drivers_Load: refusing driver name \"") + name +
                      "\": only a file of the drivers directory may be named\n");
    }
    // With the setting, a bare name is looked up in that directory, in any case.
    Platform_SetBaseValue("Drivers Directory", DUSTREL_FIXTURE_DIR);
    ListId list = Drivers_Load("ZAVGDI.DLL", DRIVER_CLASS_DISPLAY, DriverRecord_Size(0));
    ASSERT_NE(list, 0u);
    EXPECT_EQ(Str(Drivers_GetNth(list, 0), DRIVER_DESCRIPTION), "Windowed (fixture)");
    Drivers_FreeList(list);
    EXPECT_EQ(Drivers_Load("zavgdi.dll", DRIVER_CLASS_SOUND, DriverRecord_Size(0)), 0u);
    // The directory walk uses the same setting.
    ListId music = Drivers_Find(DRIVER_CLASS_MUSIC, DriverRecord_Size(0));
    ASSERT_NE(music, 0u);
    EXPECT_NE(Drivers_GetNth(music, 1), nullptr);
    Drivers_FreeList(music);

    // A setting that names no directory is refused: the program's own directory is used.
    ts.ClearLog();
    Platform_SetBaseValue("Drivers Directory", "/nonexistent/drivers");
    char dir[512];
    Drivers_GetDirectory(dir, sizeof(dir));
    EXPECT_EQ(std::string(dir), std::string(DUSTREL_BIN_DIR) + "/");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Drivers: \"Drivers Directory\" /nonexistent/drivers is not a directory\n");
    // Without a usable setting a bare name is taken from the working directory.
    std::string cwd = fs::current_path();
    fs::current_path(DUSTREL_FIXTURE_DIR);
    list = Drivers_Load("zavwave.dll", DRIVER_CLASS_SOUND, DriverRecord_Size(0));
    // Put back at once, before the assertion that could end the test early with the process still
    // in the fixture folder.
    fs::current_path(cwd);
    ASSERT_NE(list, 0u);
    Drivers_FreeList(list);
}

TEST_F(DriversTest, ServicesLogCutAndSettings)
{
    std::string longText(400, 'x');
    EXPECT_EQ(Drivers_LogError("%s", longText.c_str()), 0);
    // The 400 characters are cut to 299, which together with a terminator make 300 bytes.
    EXPECT_EQ(ts.Log(LogChannel::Error), std::string(299, 'x'));
    Drivers_LogWarning("w %d\n", 7);
    Drivers_LogStatus("s\n");
    EXPECT_EQ(ts.Log(LogChannel::Warning), "w 7\n");
    EXPECT_EQ(ts.Log(LogChannel::Status), "s\n");

    char buffer[100];
    // Stores 0 to 3 exist; a number on either side is refused with 1 for reading and writing
    // alike.
    for (int store : {-1, 4, 99})
    {
        EXPECT_EQ(Drivers_ConfigGet(store, "GDI", "VideoMode", buffer, 100), 1);
        EXPECT_EQ(Drivers_ConfigSet(store, "GDI", "VideoMode", "1"), 1);
    }
    EXPECT_NE(Drivers_ConfigGet(1, "GDI", "VideoMode", buffer, 100), 0);
    EXPECT_EQ(Drivers_ConfigSet(1, "GDI", "VideoMode", "640x480x8"), 0);
    EXPECT_EQ(Drivers_ConfigGet(1, "GDI", "VideoMode", buffer, 100), 0);
    EXPECT_STREQ(buffer, "640x480x8");
    // Store 1 is the machine-wide part: the value written through the driver service is read back
    // through the platform's own call.
    EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "GDI", "VideoMode", buffer, 100), 0);
    // Stores 0 and 2 are the same key while the user is the default one; 3 is apart.
    EXPECT_EQ(Drivers_ConfigSet(0, "Sound", "Mixer", "A"), 0);
    EXPECT_EQ(Drivers_ConfigGet(2, "Sound", "Mixer", buffer, 100), 0);
    EXPECT_STREQ(buffer, "A");
    EXPECT_NE(Drivers_ConfigGet(3, "Sound", "Mixer", buffer, 100), 0);
    // The user's store follows the shell's user as it is now.
    snprintf(UserName, sizeof(UserName), "%s", "Ann");
    // Store 0 now means Ann's settings, while store 2 remains the default user's, where "Mixer" is
    // still "A".
    EXPECT_EQ(Drivers_ConfigSet(0, "Sound", "Mixer", "B"), 0);
    EXPECT_EQ(Drivers_ConfigGet(2, "Sound", "Mixer", buffer, 100), 0);
    EXPECT_STREQ(buffer, "A");
    snprintf(UserName, sizeof(UserName), "%s", "Bob");
    // Bob has written nothing, and neither Ann's value nor the default user's is offered in its
    // place.
    EXPECT_NE(Drivers_ConfigGet(0, "Sound", "Mixer", buffer, 100), 0);
    snprintf(UserName, sizeof(UserName), "%s", "Ann");
    EXPECT_EQ(Drivers_ConfigGet(0, "Sound", "Mixer", buffer, 100), 0);
    EXPECT_STREQ(buffer, "B");
    UserName[0] = 0;
}

TEST_F(DriversTest, LifecycleTexts)
{
    ModuleDesc desc{};
    EXPECT_EQ(Drivers_SysInitialize(ts, &desc), 1);
    Drivers_SysTerminate();
    Drivers_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Drivers System (Fail)\nTerminate: Drivers System.\n"
              "Terminate: Drivers System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Drivers_SysInitialize: Attempt to reinitialize Drivers system\n"
              "Drivers_SysTerminate: Attempt to terminate non-initialized Drivers module\n");
}

// Driver choice by category, over the fixture folder.
class ConfigTest : public DriversTest
{
  protected:
    // Config starts after the driver modules it draws on. The setting points its searches at the
    // fixture folder, and the log is cleared once more so that lines from this set-up do not mix
    // with those a test checks.
    void SetUp() override
    {
        DriversTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Config_SysInitialize(ts, &desc), 0);
        Platform_SetBaseValue("Drivers Directory", DUSTREL_FIXTURE_DIR);
        ts.ClearLog();
    }
    // The lists are arrays of C strings ended by a null pointer, and a null list gives an empty
    // vector. The strings are copied; the list stays the caller's to free with
    // Config_FreeStringList.
    std::vector<std::string> Strings(char** list)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; list && list[i]; ++i) out.emplace_back(list[i]);
        return out;
    }
};

TEST_F(ConfigTest, ListsCategoriesAndDescriptions)
{
    char** list = Config_GetDriverList(nullptr);
    EXPECT_EQ(Strings(list),
              (std::vector<std::string>{"Network", "Music", "Controls", "Video Playback"}));
    Config_FreeStringList(list);
    list = Config_GetDriverList("Music");
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"Music A", "Music B"}));
    Config_FreeStringList(list);
    // Category names are compared exactly, case included, whereas descriptions below match in any
    // case.
    EXPECT_EQ(Config_GetDriverList("network"), nullptr);
    EXPECT_EQ(Config_GetDriverList("Printers"), nullptr);
    Config_FreeStringList(nullptr);

    EXPECT_EQ(Config_HasDriver("Music", "music b"), 1);
    // With a leading ~ the question becomes whether the category has a driver other than those in
    // the text. For "~Music A" that is Music B, so 1; a text naming both leaves none, so 0.
    EXPECT_EQ(Config_HasDriver("Music", "~Music A and Music B"), 0);
    EXPECT_EQ(Config_HasDriver("Music", "~Music A"), 1);
    EXPECT_EQ(Config_HasDriver("Controls", "Keyboard"), 0);
    EXPECT_EQ(Config_HasDriver("music", "Music A"), 0);
}

TEST_F(ConfigTest, TransportsAreListedWithoutMarksAndCutAtCapacity)
{
    int selected = -1;
    int hasConfigure = -1;
    char** list = Config_GetNetTransports("udp sockets", &selected, &hasConfigure);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(hasConfigure, 1);
    Config_FreeStringList(list);

    list = Config_GetNetTransports("Endless Transports", &selected, &hasConfigure);
    std::vector<std::string> names = Strings(list);
    // This driver does not run out of transports, so the list stops at its capacity. One slot is
    // kept for the null that ends the list.
    ASSERT_EQ(names.size(), CONFIG_LIST_ENTRIES - 1);
    EXPECT_EQ(names[30], "T30");
    Config_FreeStringList(list);
    EXPECT_EQ(Config_GetNetTransports("~UDP Sockets", &selected, &hasConfigure), nullptr);
    EXPECT_EQ(hasConfigure, 0);

    Config_SetNetTransport("UDP Sockets", "B"); // binds, sets, unbinds without trouble
    EXPECT_TRUE(Host_BoxHistory().empty());
}

TEST_F(ConfigTest, ConfigureKeepsTheWindowFlags)
{
    // Binding lets a driver rewrite these flags, as OutFlagsSetTheWindowStyle shows, so
    // configuring one has to leave them as they were.
    FullScreenFlag = 1;
    WindowedFlag = 0;
    Config_ConfigureDriver("Network", "UDP Sockets");
    EXPECT_EQ(FullScreenFlag, 1);
    EXPECT_EQ(WindowedFlag, 0);
    EXPECT_NE(ts.Log(LogChannel::Status).find("zavwsock.dll"), std::string::npos);
    Config_ConfigureDriver("Network", "Nothing Like It"); // nothing happens
}

TEST_F(ConfigTest, SaveBlock)
{
    // Static so that the two callbacks need no captures. The variables keep their contents if the
    // test is repeated in one process, hence the reset.
    static std::vector<uint8_t> stream;
    static size_t at;
    stream.clear();
    at = 0;
    auto write = [](const void* d, uint32_t n)
    {
        stream.insert(stream.end(), static_cast<const uint8_t*>(d),
                      static_cast<const uint8_t*>(d) + n);
        return 0;
    };
    auto read = [](void* d, uint32_t n)
    {
        // Refuses a read past the end with 1; 0 means success for both callbacks.
        if (at + n > stream.size()) return 1;
        memcpy(d, &stream[at], n);
        at += n;
        return 0;
    };
    EXPECT_EQ(Config_SysSave(write), 0);
    EXPECT_EQ(stream, (std::vector<uint8_t>{'C', 'F', 'G', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Config_SysRestore(read), 0);
    // Byte 4 is 1 in a saved block; with 2 in its place the restore is refused. The read position
    // goes back to 0 so that the block is read from its beginning again.
    stream[4] = 2;
    at = 0;
    EXPECT_EQ(Config_SysRestore(read), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Saving: Config System (Success)\nRestoring: Config System (Success)\n"
              "Restoring: Config System (Fail)\n");
}

TEST_F(DriversTest, LoadTakesAFullPathIntoTheDriversDirectory)
{
    // As the configuration program stores it: the full path, upper-cased.
    Platform_SetBaseValue("Drivers Directory", DUSTREL_FIXTURE_DIR);
    std::string full = std::string(DUSTREL_FIXTURE_DIR) + "/zavgdi.dll";
    // toupper needs the value of an unsigned char; a negative char would be undefined. The folder
    // part is upper-cased too, so the comparison with the drivers directory must ignore case as
    // well.
    for (char& c : full) c = char(toupper(static_cast<unsigned char>(c)));
    ListId list = Drivers_Load(full.c_str(), DRIVER_CLASS_DISPLAY, DriverRecord_Size(0));
    ASSERT_NE(list, 0u);
    EXPECT_EQ(Str(Drivers_GetNth(list, 0), DRIVER_DESCRIPTION), "Windowed (fixture)");
    Drivers_FreeList(list);
    // A path into another folder, or one that climbs out and back, is still refused.
    const std::string refused[] = {std::string(DUSTREL_BIN_DIR) + "/zavgdi.dll",
                                   std::string(DUSTREL_FIXTURE_DIR) + "/../drivers/zavgdi.dll"};
    // Both names end in zavgdi.dll, which the drivers directory does hold, so it is the folder
    // part that gets them refused.
    for (const std::string& name : refused)
        EXPECT_EQ(Drivers_Load(name.c_str(), DRIVER_CLASS_DISPLAY, DriverRecord_Size(0)), 0u)
            << name;
}
