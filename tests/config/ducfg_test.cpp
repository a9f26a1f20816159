/*
 * Tests the driver configuration program by scripting its dialog without a display and then
 * reading back lists, controls, message boxes and stored values. Most dialog tests fill a folder
 * with project or fixture drivers, name it in the settings through Prepare, and then either run
 * the program to its end or open the dialog and hold it. Prepare has to come first, because
 * discovery scans the folder the settings name. Two tests start the built program as a separate
 * process instead, passing the settings store and the script in environment variables and judging
 * it by the files it leaves.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>

#include "config/cfg.h"
#include "driver_env.h"
#include "drivers/common/drvutil.h"
#include "host/host_dialog.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "host/host_window.h"
#include "test_paths.h"
#include "tests/config/fixtures/cfgfixture.h"

namespace fs = std::filesystem;

namespace
{
// Each prefix ends in a slash, so a file name can be appended directly.
const std::string kBin = DUSTREL_BIN_DIR "/";
const std::string kFix = DUSTREL_FIXTURE_DIR "/";
const std::string kCfg = DUSTREL_CFG_FIXTURE_DIR "/";

std::string Upper(std::string s)
{
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A machine value as the program stores it, "<none>" when missing.
std::string Value(const char* section, const char* value)
{
    char buffer[512] = "";
    return Cfg_ReadValue(nullptr, section, value, buffer, sizeof(buffer)) == 0 ? buffer : "<none>";
}

// The program's settings area, with the drivers folder it scans.
void Prepare(const std::string& folder)
{
    // The empty command line puts the product word back to its default after a test that used /R:.
    // The paths are built from that word, so both calls must precede the write, which goes below
    // the machine key.
    Cfg_ReadCommandLine("");
    Cfg_BuildPaths();
    Cfg_WriteValue(nullptr, nullptr, "Drivers Directory", folder.c_str());
}

// Runs the program over the steps; headless, it closes once they are done.
void RunProgram(std::initializer_list<const char*> steps, const char* commandLine = "")
{
    // Steps left over from an earlier test would otherwise run first.
    Host_DlgScriptClear();
    for (const char* s : steps) Host_DlgScriptPush(s);
    EXPECT_EQ(Cfg_WinMain(commandLine), 1);
    EXPECT_TRUE(Host_DlgScriptFaults().empty())
        << (Host_DlgScriptFaults().empty() ? "" : Host_DlgScriptFaults().front());
}

// Creates the dialog without running a message loop, so a test can inspect it between steps.
// Whoever calls this pumps the messages and destroys the dialog. The bold font is made first
// because the modes list is expected to carry it once the dialog is up.
HostDlgWindow Open()
{
    Host_DlgScriptClear();
    Cfg_CreateBoldFont();
    return Host_DlgCreate(Cfg_DialogTemplate(), nullptr, ConfigDlgProc, 0);
}

// Texts come in list order, so a comparison checks the sorting too. A count of zero or below gives
// an empty vector.
std::vector<std::string> Entries(HostDlgWindow dialog, uint32_t id)
{
    std::vector<std::string> out;
    const HostDlgWindow list = Host_DlgItem(dialog, id);
    for (int i = 0; i < Host_DlgListCount(list); ++i) out.push_back(Host_DlgListGetText(list, i));
    return out;
}

// Gives an empty string when nothing is selected, which the mode tests use to check for no
// selection.
std::string Selected(HostDlgWindow dialog, uint32_t id)
{
    const HostDlgWindow list = Host_DlgItem(dialog, id);
    return Host_DlgListGetText(list, Host_DlgListGetSel(list));
}

// The probe of a fixture driver, which stays loaded while the test holds it.
CfgFixtureProbe* Probe(const std::string& path, HostLibrary** keep)
{
    *keep = Host_LoadLibrary(path.c_str(), nullptr);
    // On failure *keep is null and there is nothing to free. Otherwise the caller must pass *keep
    // to Host_FreeLibrary, even if the entry is not found and the result is null.
    if (!*keep) return nullptr;
    auto get =
        reinterpret_cast<CfgFixtureProbeFunc>(Host_GetLibraryEntry(*keep, "CfgFixtureProbe_Get"));
    return get ? get() : nullptr;
}
} // namespace

// Each line is read afresh: "sound" after "/R:Test" is back at the default product, and "DISPLAY"
// after "sound" is back at page 0. The product name runs from /R: to the end of the line, spaces
// included, and is put in upper case, so "sound /r:Other Game" gives OTHER GAME with page 1. Case
// does not matter in the page words either, and "sound" wins over "display" when both are given.
TEST(DucfgTest, CommandLineChoosesProductAndStartPage)
{
    struct Case
    {
        const char* line;
        const char* product;
        int page;
    } cases[] = {{"", "Dustrel", 0},
                 {"/R:Test", "TEST", 0},
                 {"sound", "Dustrel", 1},
                 {"DISPLAY", "Dustrel", 0},
                 {"display sound", "Dustrel", 1},
                 {"sound /r:Other Game", "OTHER GAME", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        Cfg_ReadCommandLine(c.line);
        Cfg_BuildPaths();
        EXPECT_STREQ(Cfg_ProductWord(), c.product);
        EXPECT_EQ(Cfg_StartPage(), c.page);
        EXPECT_EQ(std::string(Cfg_MachineKey()),
                  std::string("Software\\Tolvane\\") + c.product + "\\v1.0");
        EXPECT_EQ(std::string(Cfg_UserRoot()),
                  std::string("Software\\Tolvane\\") + c.product + "\\Users");
    }
}

TEST(DucfgTest, ProductWordAndKeyPathsAreBounded)
{
    // The word is cut to its buffer, leaving one byte for the terminator.
    const std::string line = "/R:" + std::string(5000, 'x');
    Cfg_ReadCommandLine(line.c_str());
    Cfg_BuildPaths();
    EXPECT_EQ(strlen(Cfg_ProductWord()), CFG_PRODUCT_BYTES - 1);
    EXPECT_LT(strlen(Cfg_MachineKey()), CFG_PATH_BYTES);
    const std::string machine = Cfg_MachineKey();
    // The last five characters are the whole version suffix. Finding them intact shows that the
    // long name did not push the end of the path out of its buffer.
    EXPECT_EQ(machine.substr(machine.size() - 5), "\\v1.0");
    // The store still works under the long name.
    EXPECT_EQ(Cfg_WriteValue(nullptr, nullptr, "Display Width", "1"), 0);
    EXPECT_EQ(Value(nullptr, "Display Width"), "1");
}

TEST(DucfgTest, SettingsAndTheDriversStores)
{
    Cfg_ReadCommandLine("/R:Unit");
    Cfg_BuildPaths();
    // The buffer starts out holding the caller's default. A failed read returns 1 and must leave
    // that text untouched, which is how callers get their defaults.
    char buffer[32] = "default";
    EXPECT_EQ(Cfg_ReadValue(nullptr, "GDI", "VideoMode", buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "default");
    EXPECT_EQ(Cfg_WriteValue(nullptr, "GDI", "VideoMode", "800x600"), 0);
    EXPECT_EQ(Cfg_ReadValue(nullptr, "GDI", "VideoMode", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "800x600");
    // An empty section writes to the key itself; an empty user name is "Default User".
    EXPECT_EQ(Cfg_WriteValue("", "", "Name", "me"), 0);
    // Reads back by the explicit user name and a null section what was written with both empty, so
    // null and empty sections mean the same key.
    EXPECT_EQ(Cfg_ReadValue("Default User", nullptr, "Name", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "me");
    // A value that does not fit leaves the default.
    char small[4] = "ab";
    // "800x600" needs 8 bytes with its terminator and the buffer has 4. The read fails as a whole
    // and does not store a shortened text.
    EXPECT_EQ(Cfg_ReadValue(nullptr, "GDI", "VideoMode", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "ab");

    // Drivers: stores 0 and 2 are "Default User", 1 the machine key, others fail.
    EXPECT_EQ(Cfg_HostConfigSet(0, "Sect", "A", "zero"), 0);
    EXPECT_EQ(Cfg_HostConfigGet(2, "Sect", "A", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "zero");
    // Store 1 is the machine key, so the value a driver sets there is visible to the program's own
    // reads with a null user.
    EXPECT_EQ(Cfg_HostConfigSet(1, "Sect", "B", "one"), 0);
    EXPECT_EQ(Value("Sect", "B"), "one");
    EXPECT_EQ(Cfg_HostConfigSet(3, "Sect", "C", "x"), 1);
    EXPECT_EQ(Cfg_HostConfigGet(3, "Sect", "B", buffer, sizeof(buffer)), 1);
    EXPECT_EQ(Cfg_HostConfigGet(-1, "Sect", "B", buffer, sizeof(buffer)), 1);
    // No text deletes the section's key with its values.
    EXPECT_EQ(Cfg_WriteValue(nullptr, "Sect", "B", nullptr), 0);
    // The first delete removed the key, so the second finds nothing and returns 1.
    EXPECT_EQ(Cfg_WriteValue(nullptr, "Sect", "B", nullptr), 1);
    EXPECT_EQ(Value("Sect", "B"), "<none>");
    EXPECT_EQ(Cfg_NoLog1("%s", "x") + Cfg_NoLog2("y") + Cfg_NoLog3("z"), 0);
}

TEST(DucfgTest, OpeningWritesBackTheValuesInUseAndCancelAddsNoDriver)
{
    const std::string folder = DriverFolder(
        "cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}, {kBin + "zavwave.dll", "zavwave.dll"}});
    Prepare(folder);
    // Control 2 cancels. Music and display size are written back as soon as the dialog opens, so
    // their defaults are stored even now, while the driver values wait for OK and stay missing.
    RunProgram({"click 2"});
    EXPECT_EQ(Value("MUSIC", "Active"), "Y");
    EXPECT_EQ(Value(nullptr, "Display Width"), "640");
    EXPECT_EQ(Value(nullptr, "Display Height"), "480");
    EXPECT_EQ(Value(nullptr, "Display Driver"), "<none>");
    EXPECT_EQ(Value(nullptr, "Sound Driver"), "<none>");
    // A stored value is written back as it stands, whatever it holds.
    Cfg_WriteValue(nullptr, "MUSIC", "Active", "no");
    Cfg_WriteValue(nullptr, nullptr, "Display Width", "junk");
    // Closing the window must leave the stored texts alone too. "junk" is no number, yet it is
    // written back unchanged and not replaced by 640.
    RunProgram({"close"});
    EXPECT_EQ(Value("MUSIC", "Active"), "no");
    EXPECT_EQ(Value(nullptr, "Display Width"), "junk");
}

TEST(DucfgTest, DiscoveryListsTheDriversOfEachClassOnly)
{
    // Seven files give one entry in each list. The sockets driver is a valid driver but belongs to
    // the network class, so neither list shows it, and the last four files must be passed over.
    const std::string folder =
        DriverFolder("cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"},
                             {kBin + "zavwave.dll", "zavwave.dll"},
                             {kBin + "zavwsock.dll", "zavwsock.dll"},
                             {kFix + "zavbadmk.dll", "zavbadmk.dll"}, // a library that is no driver
                             {kFix + "zavnostr.dll", "zavnostr.dll"}, // a library without strings
                             {kFix + "zavjunk.dll", "zavjunk.dll"},   // a file that is no library
                             {kFix + "zavtrunc.dll", "zavtrunc.dll"}}); // a library cut short
    Prepare(folder);
    const HostDlgWindow dialog = Open();
    ASSERT_TRUE(Host_DlgExists(dialog));
    // The entries show the name each driver gives itself, not its file name.
    EXPECT_EQ(Entries(dialog, CFG_DISPLAY_LIST), std::vector<std::string>{"Window"});
    EXPECT_EQ(Entries(dialog, CFG_SOUND_LIST), std::vector<std::string>{"Multimedia Sound"});
    const HostDlgWindow display = Host_DlgItem(dialog, CFG_DISPLAY_LIST);
    // The item data is an integer holding a pointer to the driver's full path in upper case. Later
    // steps load the driver by this path, not by the visible text.
    EXPECT_STREQ(reinterpret_cast<const char*>(Host_DlgListGetData(display, 0)),
                 Upper(folder + "zavgdi.dll").c_str());
    // The mode list has the bold font.
    HostDlgFontMetrics metrics;
    Host_DlgGetTextMetrics(Host_DlgItem(dialog, CFG_MODES_LIST), &metrics);
    EXPECT_NE(Host_DlgGetFont(Host_DlgItem(dialog, CFG_MODES_LIST)), 0u);
    EXPECT_EQ(metrics.weight, 700);
    // The windowed driver has no Configure entry (its screen is Configure_Hold).
    EXPECT_FALSE(Host_DlgIsEnabled(Host_DlgItem(dialog, CFG_DISPLAY_ADVANCED)));
    char text[400];
    Host_DlgGetItemText(dialog, CFG_DISPLAY_DESC, text, sizeof(text));
    EXPECT_EQ(std::string(text), "Version 1.1 (5/7/97)\r\rThis driver will run the game within a "
                                 "window.  Mouse control of gameplay will not be available in "
                                 "this mode.");
    // Unusable files are skipped silently during discovery. A message box is raised when a listed
    // driver fails to load.
    EXPECT_TRUE(Host_BoxHistory().empty());
    Host_DlgDestroy(dialog);
}

TEST(DucfgTest, StoredNameIsFoundInsideThePathElseTheFirstEntry)
{
    const std::string folder = DriverFolder(
        "cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}, {kCfg + "zavcfg2d.dll", "zavcfg2d.dll"}});
    Prepare(folder);
    HostDlgWindow dialog = Open();
    // No setting: "ZAVDDRAW.DLL" is not there, so the first of the sorted list.
    EXPECT_EQ(Entries(dialog, CFG_DISPLAY_LIST),
              (std::vector<std::string>{"Card 2D (fixture)", "Window"}));
    // Sorting puts "Card 2D (fixture)" before "Window", so it is the entry chosen when no stored
    // name matches.
    EXPECT_EQ(Selected(dialog, CFG_DISPLAY_LIST), "Card 2D (fixture)");
    // This fixture has a configuration screen, unlike the windowed driver, so its button is
    // available.
    EXPECT_TRUE(Host_DlgIsEnabled(Host_DlgItem(dialog, CFG_DISPLAY_ADVANCED)));
    Host_DlgDestroy(dialog);
    // The stored text is a bare name in lower case, while the list holds full paths in upper case.
    // It still matches, because it is looked for inside the path without regard to case.
    Cfg_WriteValue(nullptr, nullptr, "Display Driver", "zavgdi.dll");
    dialog = Open();
    EXPECT_EQ(Selected(dialog, CFG_DISPLAY_LIST), "Window");
    Host_DlgDestroy(dialog);
}

TEST(DucfgTest, TheModeNearestTheStoredSizeIsSelected)
{
    const std::string folder = DriverFolder("cfg", {{kCfg + "zavcfg2d.dll", "zavcfg2d.dll"}});
    // For 700 x 500 the smaller mode is 60 and 20 away and the larger 100 and 100, so 640 x 480
    // wins. For 720 x 540 both are 80 and 60 away, and the earlier entry is kept, so a later mode
    // has to be strictly nearer to replace it.
    struct Case
    {
        const char* width;
        const char* height;
        const char* selected;
    } cases[] = {{"800", "600", " 800 x  600"},
                 {"700", "500", " 640 x  480"},
                 {"720", "540", " 640 x  480"}, // equally near: the first listed
                 // Every mode farther than 10000 away: none is selected.
                 {"4000000000", "9", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        Prepare(folder);
        Cfg_WriteValue(nullptr, nullptr, "Display Width", c.width);
        Cfg_WriteValue(nullptr, nullptr, "Display Height", c.height);
        const HostDlgWindow dialog = Open();
        // Both numbers are padded to four places, which explains the leading space. Script steps
        // and comparisons must repeat the spaces exactly.
        EXPECT_EQ(Entries(dialog, CFG_MODES_LIST),
                  (std::vector<std::string>{" 640 x  480", " 800 x  600", "1024 x  768"}));
        EXPECT_EQ(Selected(dialog, CFG_MODES_LIST), c.selected);
        Host_DlgDestroy(dialog);
    }
}

TEST(DucfgTest, A3DDriverListsItsSixteenBitModesAndTheTableHoldsForty)
{
    const std::string folder = DriverFolder("cfg", {{kCfg + "zavcfg3d.dll", "zavcfg3d.dll"},
                                                    {kCfg + "zavcfgmany.dll", "zavcfgmany.dll"}});
    Prepare(folder);
    // A name without its extension is enough, since it is only searched for inside the path.
    Cfg_WriteValue(nullptr, nullptr, "Display Driver", "ZAVCFG3D");
    HostDlgWindow dialog = Open();
    // The list holds the 16-bit modes of the 3D driver; modes of other depths are left out.
    EXPECT_EQ(Entries(dialog, CFG_MODES_LIST),
              (std::vector<std::string>{" 512 x  384", " 640 x  480"}));
    EXPECT_FALSE(Host_DlgIsEnabled(Host_DlgItem(dialog, CFG_DISPLAY_ADVANCED)));
    Host_DlgDestroy(dialog);
    Cfg_WriteValue(nullptr, nullptr, "Display Driver", "ZAVCFGMANY");
    dialog = Open();
    EXPECT_EQ(Host_DlgListCount(Host_DlgItem(dialog, CFG_MODES_LIST)), CFG_MODES);
    // The fixture's widths rise by 16 from 320, so with 40 places the last one holds 320 + 16 * 39
    // = 944. This shows that the table keeps the first modes in order and drops the excess without
    // overwriting its last place.
    EXPECT_EQ(Cfg_ModeTable()[CFG_MODES - 1].width, 320u + 16u * (CFG_MODES - 1));
    Host_DlgDestroy(dialog);
}

TEST(DucfgTest, ANoticeAsksBeforeSavingAndNoKeepsTheDialogOpen)
{
    const std::string folder = DriverFolder("cfg", {{kCfg + "zavcfg2d.dll", "zavcfg2d.dll"}});
    Prepare(folder);
    const HostDlgWindow dialog = Open();
    // The script picks the larger mode, moves to the sound page and presses OK. Being on the sound
    // page matters, as the refusal must visibly bring the display page back. The answer is queued
    // ahead of the click on 1 because the question opens while that click is being handled.
    Host_DlgScriptPush("select 2050  800 x  600");
    Host_DlgScriptPush("click 1010");
    Host_DlgScriptPush("answer no");
    Host_DlgScriptPush("click 1");
    HostMessage m;
    while (Host_DlgScriptPending() > 0) Host_DlgGetMessage(&m, 0);
    // The loop above pumps messages by hand until the script is used up, so the dialog can still
    // be examined here.
    ASSERT_TRUE(Host_DlgExists(dialog));
    ASSERT_EQ(Host_BoxHistory().size(), 1u);
    EXPECT_EQ(Host_BoxHistory()[0].title, "Dustrel Config");
    EXPECT_EQ(Host_BoxHistory()[0].text, "Use the large mode?");
    EXPECT_EQ(Host_BoxHistory()[0].buttons, HostBoxButtons::YesNo);
    // Back on the display page; nothing more was written.
    EXPECT_TRUE(Host_DlgIsChecked(dialog, CFG_RADIO_DISPLAY));
    EXPECT_FALSE(Host_DlgIsChecked(dialog, CFG_RADIO_SOUND));
    EXPECT_TRUE(Host_DlgIsVisible(Host_DlgItem(dialog, CFG_MODES_LIST)));
    EXPECT_FALSE(Host_DlgIsVisible(Host_DlgItem(dialog, CFG_SOUND_LIST)));
    // 640 was written when the dialog opened. The selected 800 must not have reached the store
    // after the refusal.
    EXPECT_EQ(Value(nullptr, "Display Width"), "640");
    EXPECT_EQ(Value(nullptr, "Display Driver"), "<none>");
    // Yes saves the mode and ends the dialog.
    Host_DlgScriptPush("answer yes");
    // The earlier selection is still in place, so pressing OK again asks the same question and
    // needs no new select step.
    Host_DlgScriptPush("click 1");
    while (Host_DlgScriptPending() > 0) Host_DlgGetMessage(&m, 0);
    EXPECT_FALSE(Host_DlgExists(dialog));
    EXPECT_EQ(Value(nullptr, "Display Width"), "800");
    EXPECT_EQ(Value(nullptr, "Display Height"), "600");
    // The full path in upper case is saved, not the bare file name.
    EXPECT_EQ(Value(nullptr, "Display Driver"), Upper(folder + "zavcfg2d.dll"));
}

TEST(DucfgTest, AdvancedRunsTheDriversScreenWithTheReducedServices)
{
    const std::string folder = DriverFolder("cfg", {{kCfg + "zavcfg2d.dll", "zavcfg2d.dll"}});
    HostLibrary* keep = nullptr;
    // The test takes its own hold on the library before the program runs. The program's loading
    // and freeing then leave the counters in place, to be read after the dialog has gone.
    CfgFixtureProbe* probe = Probe(folder + "zavcfg2d.dll", &keep);
    ASSERT_NE(probe, nullptr);
    Prepare(folder);
    // The steps open the driver's screen with Advanced, accept it with 1, and then cancel the main
    // dialog with 2.
    RunProgram({"click 2030", "click 1", "click 2"});
    EXPECT_EQ(probe->configureCount, 1);
    // Listing the modes at start and the screen each balance Initialize with Terminate.
    EXPECT_EQ(probe->initializeCount, 2);
    EXPECT_EQ(probe->terminateCount, 2);
    EXPECT_EQ(probe->pressed, 1);
    // The driver stored this through the services it was given. It persists although the main
    // dialog was cancelled, because a driver's screen saves its own settings at once.
    EXPECT_EQ(Value("FIXTURE", "Pressed"), "1");
    EXPECT_NE(probe->configureParent, 0u);
    // The window handed over in the services is the same one the driver gets as the parent of its
    // screen.
    EXPECT_EQ(probe->seen.mainWindow, probe->configureParent);
    EXPECT_EQ(probe->seen.flags, 0u);
    EXPECT_EQ(probe->seen.LogError, &Cfg_NoLog1);
    EXPECT_EQ(probe->seen.LogWarning, &Cfg_NoLog2);
    EXPECT_EQ(probe->seen.LogStatus, &Cfg_NoLog3);
    EXPECT_EQ(probe->seen.ConfigGet, &Cfg_HostConfigGet);
    EXPECT_EQ(probe->seen.ConfigSet, &Cfg_HostConfigSet);
    // These slots are left empty here, so a driver must not call or read through them from its
    // configuration screen.
    EXPECT_EQ(probe->seen.HostPause, nullptr);
    EXPECT_EQ(probe->seen.instance, 0u);
    EXPECT_EQ(probe->seen.DialogOpen, nullptr);
    EXPECT_EQ(probe->seen.fontLineHeights, nullptr);
    // The probe lies inside the library, so this must follow the last look at it.
    Host_FreeLibrary(keep);
}

TEST(DucfgTest, ADriverThatCannotBeLoadedIsReported)
{
    const std::string folder = DriverFolder(
        "cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}, {kCfg + "zavcfg2d.dll", "zavcfg2d.dll"}});
    Prepare(folder);
    // The dialog starts on the windowed driver, so the other one is already listed but not
    // selected when its file is deleted. The failure then comes from the selection and not from
    // discovery.
    Cfg_WriteValue(nullptr, nullptr, "Display Driver", "ZAVGDI");
    const HostDlgWindow dialog = Open();
    fs::remove(folder + "zavcfg2d.dll");
    Host_DlgScriptPush("select 2010 Card 2D (fixture)");
    HostMessage m;
    // One call is enough to carry out the single queued step.
    Host_DlgGetMessage(&m, 0);
    ASSERT_EQ(Host_BoxHistory().size(), 1u);
    EXPECT_EQ(Host_BoxHistory()[0].title, "CFG_DLG");
    EXPECT_EQ(Host_BoxHistory()[0].text,
              "Unable to load DLL " + Upper(folder + "zavcfg2d.dll") + "!");
    // The modes and the button of the previous driver must not remain when the new one fails to
    // load.
    EXPECT_EQ(Host_DlgListCount(Host_DlgItem(dialog, CFG_MODES_LIST)), 0);
    EXPECT_FALSE(Host_DlgIsEnabled(Host_DlgItem(dialog, CFG_DISPLAY_ADVANCED)));
    char text[64];
    Host_DlgGetItemText(dialog, CFG_DISPLAY_DESC, text, sizeof(text));
    // The version and the description are both empty, which leaves just the two separators between
    // them.
    EXPECT_STREQ(text, "\r\r");
    Host_DlgDestroy(dialog);
}

TEST(DucfgTest, ErrorBoxTextIsBounded)
{
    Cfg_ErrorBox("%s", std::string(1000, 'e').c_str());
    ASSERT_EQ(Host_BoxHistory().size(), 1u);
    // The 1000 characters are cut to 300 in the box.
    EXPECT_EQ(Host_BoxHistory()[0].text.size(), 300u);
    EXPECT_EQ(Host_BoxHistory()[0].buttons, HostBoxButtons::Ok);
    char text[] = "zavGDI.dll";
    Cfg_UpperCase(text);
    EXPECT_STREQ(text, "ZAVGDI.DLL");
    // Null is accepted and does nothing; the test passes by returning from the call.
    Cfg_UpperCase(nullptr);
}

// The program itself, headless, over a folder of the project's drivers, a library that is no
// driver and a file that is no library: choosing and pressing OK leaves exactly the chosen
// values in the settings file.
TEST(DucfgTest, TheProgramWritesTheChoicesOverTheProjectsDrivers)
{
    const fs::path run = TestFolder("ducfg_run");
    // The program and its host library are copied in beside the drivers. No drivers directory is
    // stored for this run, so the program falls back to scanning its own folder.
    for (const char* f :
         {"ducfg", "libdustrel_host.so", "zavgdi.dll", "zavwave.dll", "zavwsock.dll"})
        fs::copy_file(kBin + f, run / f);
    fs::copy_file(kFix + "zavbadmk.dll", run / "zavother.dll");
    fs::copy_file(kFix + "zavjunk.dll", run / "notalib.dll");
    const fs::path script = run / "steps.txt";
    // The click on 3050 switches the music off, which the check for "N" relies on. "dump" comes
    // before OK because it prints the controls as they stand, and OK ends the dialog.
    std::ofstream(script) << "# choose the windowed driver at 800 x 600 and the wave driver\n"
                             "select 2010 Window\n"
                             "select 2050  800 x  600\n"
                             "click 1010\n"
                             "select 3010 Multimedia Sound\n"
                             "click 3050\n"
                             "dump\n"
                             "answer yes\n"
                             "click 1\n";
    const fs::path store = run / "registry.txt";
    const fs::path err = run / "stderr.txt";
    // The dummy SDL drivers remove the need for a screen or sound device. The time limit turns a
    // dialog that never closes into a non-zero exit, so the test fails and does not hang.
    const std::string command = "cd '" + run.string() + "' && DUSTREL_REGISTRY='" + store.string() +
                                "' DUSTREL_DIALOG_SCRIPT='" + script.string() +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DUSTREL_HEADLESS=1 "
                                "timeout 60 ./ducfg 2>'" +
                                err.string() + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::stringstream log;
    log << std::ifstream(err).rdbuf();
    // A step that could not be carried out is reported under this heading, so its absence shows
    // the whole script took effect.
    EXPECT_EQ(log.str().find("dialog script:"), std::string::npos) << log.str();
    // The star marks the selected entry of a list.
    EXPECT_NE(log.str().find("[dialog]   * \"Multimedia Sound\""), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("[dialog]   * \" 800 x  600\""), std::string::npos) << log.str();

    // This process now reads the file the program wrote. The setting is global, so it is put back
    // with null once the values have been read.
    Host_RegSetStorePath(store.c_str());
    HostRegKey* key = nullptr;
    ASSERT_EQ(Host_RegCreateKey(HostRegRoot::LocalMachine, "Software\\Tolvane\\Dustrel\\v1.0",
                                nullptr, &key),
              0);
    std::vector<std::pair<std::string, std::string>> values;
    std::string name;
    // Enumeration keeps the stored order and the comparison is exact, so an extra, missing or
    // reordered value fails the test.
    for (uint32_t i = 0; Host_RegEnumValue(key, i, &name); ++i)
    {
        char buffer[512] = "";
        Host_RegQueryValue(key, name.c_str(), buffer, sizeof(buffer));
        values.emplace_back(name, buffer);
    }
    Host_RegCloseKey(key);
    const std::string dir = Upper(run.string() + "/");
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                          {"Display Width", "800"},
                          {"Display Height", "600"},
                          {"Display Driver", dir + "ZAVGDI.DLL"},
                          {"Sound Driver", dir + "ZAVWAVE.DLL"}}));
    ASSERT_EQ(Host_RegCreateKey(HostRegRoot::LocalMachine,
                                "Software\\Tolvane\\Dustrel\\v1.0\\MUSIC", nullptr, &key),
              0);
    char music[8] = "";
    EXPECT_EQ(Host_RegQueryValue(key, "Active", music, sizeof(music)), 0);
    EXPECT_STREQ(music, "N");
    Host_RegCloseKey(key);
    Host_RegSetStorePath(nullptr);

    // The game's next start takes both drivers from those settings.
    fs::copy_file(kBin + "duwin", run / "duwin");
    // The game starts at its main menu, whose picture and texts come from the demo archive.
    fs::copy_file(kBin + "../demo/dustrel.vlt", run / "dustrel.vlt");
    std::ofstream(run / "close.txt") << "2000 close\n";
    // The game gets the same store and runs in the same folder, where it also writes the du.out
    // log read below. The input script closes it, and its console output is thrown away.
    const std::string game = "cd '" + run.string() + "' && DUSTREL_REGISTRY='" + store.string() +
                             "' DUSTREL_INPUT_SCRIPT='" + (run / "close.txt").string() +
                             "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DUSTREL_HEADLESS=1 "
                             "timeout 60 ./duwin -df >/dev/null 2>&1";
    ASSERT_EQ(system(game.c_str()), 0);
    std::stringstream out;
    out << std::ifstream(run / "du.out").rdbuf();
    // The game must report that the choice came from the settings and then load both drivers by
    // name, without refusing either.
    EXPECT_NE(out.str().find("Display driver: (from the settings)"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Drivers_Bind: loading ZAVGDI.DLL"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Drivers_Bind: loading ZAVWAVE.DLL"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("refusing driver name"), std::string::npos) << out.str();
}

TEST(DucfgTest, TranslatedTextsAndNoForeignCaptionFormat)
{
    const std::string folder = DriverFolder("cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}});
    Prepare(folder);
    // The translation library is found by its bare name in the working directory.
    const fs::path cwd = fs::current_path();
    // The working directory matters only while the library is being loaded, so it is changed
    // around a single call. The loaded text itself is not used: the call exists to make the
    // library load now. The dialog then takes its texts from it, although the directory has been
    // restored.
    fs::current_path(kCfg + "trans");
    char primed[64];
    DrvUtil_LoadString(DrvUtil_OwnModule(), 1280, primed, sizeof(primed));
    fs::current_path(cwd);
    const HostDlgWindow dialog = Open();
    EXPECT_EQ(Host_DlgGetText(dialog), "Treiber einstellen");
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_RADIO_DISPLAY)), "Anzeige");
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_MUSIC_ACTIVE)), "CD-Musik an");
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_DISPLAY_ADVANCED)), "Erweitert");
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_CANCEL)), "Abbrechen");
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_OK)), "Gut");
    // Controls the table leaves out keep their own texts.
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, CFG_DISPLAY_DESC_LABEL)),
              "Display Driver Description");
    // A caption format with more than one text, or anything but texts, is not used.
    EXPECT_STREQ(Cfg_CaptionFormat(), "Configuring %s");
    Host_DlgDestroy(dialog);
}

TEST(DucfgTest, OverlongAndJunkSettingsKeepTheDefaults)
{
    const std::string folder = DriverFolder("cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}});
    Prepare(folder);
    // Far longer than a path buffer, so the stored driver cannot be read and the first listed
    // driver is selected.
    const std::string longPath(1000, 'Z');
    Cfg_WriteValue(nullptr, nullptr, "Display Driver", longPath.c_str());
    Cfg_WriteValue(nullptr, nullptr, "Display Width", "-12abc");
    Cfg_WriteValue(nullptr, nullptr, "Display Height", std::string(500, '9').c_str());
    Cfg_WriteValue(nullptr, "MUSIC", "Active", "");
    HostDlgWindow dialog = Open();
    EXPECT_EQ(Entries(dialog, CFG_DISPLAY_LIST), std::vector<std::string>{"Window"});
    EXPECT_EQ(Selected(dialog, CFG_DISPLAY_LIST), "Window");
    // An empty value does not count as "Y", so the box is clear even though a missing value would
    // have set it.
    EXPECT_FALSE(Host_DlgIsChecked(dialog, CFG_MUSIC_ACTIVE));
    Host_DlgDestroy(dialog);
    // A drivers directory too long for its buffer is not used: the program's folder is.
    Cfg_WriteValue(nullptr, nullptr, "Drivers Directory", (folder + std::string(200, 'x')).c_str());
    dialog = Open();
    // This checks that the list control is there, not what it holds, as the contents depend on
    // which drivers lie in the program's folder.
    EXPECT_NE(Host_DlgListCount(Host_DlgItem(dialog, CFG_DISPLAY_LIST)), -1);
    Host_DlgDestroy(dialog);
}

// "Advanced" on the DirectSound driver opens its screen; its speaker test is heard moving from
// the left speaker to the right (SDL's disk audio driver writes what the device mixed), and Ok
// stores the screen's choices.
TEST(DucfgTest, TheDirectSoundScreensSpeakerTestPlaysLeftToRight)
{
    const std::string folder = DriverFolder(
        "cfg", {{kBin + "zavgdi.dll", "zavgdi.dll"}, {kBin + "zavdsnd.dll", "zavdsnd.dll"}});
    const fs::path audio = fs::path(folder) / "audio.raw";
    // Both variables must be set before the driver opens the sound device, which is when SDL looks
    // at them.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    Prepare(folder);
    // The driver's screen is opened with 3020, two of its lists are set by position, and 1017
    // starts the speaker test. The wait lets the sound play before 1 accepts the screen. The final
    // 2 cancels the main dialog, yet the values below are stored, since the screen saves them
    // itself.
    RunProgram({"click 1010", "select 3010 DirectSound", "click 3020", "index 1015 2",
                "index 1014 0", "click 1017", "wait 2700", "click 1", "click 2"});
    unsetenv("SDL_DISKAUDIOFILE");
    // Set back to the dummy driver and not removed, so later tests do not open a real device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(Value("DirectSound", "Mixing Buffers"), "16");
    EXPECT_EQ(Value("DirectSound", "Movie Sound Quality"), "1");

    std::ifstream f(audio, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Stereo 16-bit frames; the frames that carry the test sound, in order.
    std::vector<std::pair<int, int>> loud;
    // A frame is two bytes for the left channel and two for the right. The condition i + 3 < size
    // leaves out an incomplete frame at the end.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    {
        int16_t l, r;
        memcpy(&l, &bytes[i], 2);
        memcpy(&r, &bytes[i + 2], 2);
        // A frame counts when either side exceeds 2000, which drops silence and faint noise around
        // the test sound. Signs are removed, because positive and negative samples would cancel
        // out in the sums.
        if (std::abs(l) > 2000 || std::abs(r) > 2000) loud.emplace_back(std::abs(l), std::abs(r));
    }
    ASSERT_GT(loud.size(), 44100u); // more than a second of it
    // Adds up the absolute samples of one side over the frames from `from` up to but not including
    // `to`.
    auto energy = [&](size_t from, size_t to, bool right)
    {
        double e = 0;
        for (size_t i = from; i < to; ++i) e += right ? loud[i].second : loud[i].first;
        return e;
    };
    // The first and last fifths are compared. With 50000 loud frames these are frames 0 to 9999
    // and 40000 to 49999, which leaves out the middle, where the sound crosses over.
    const size_t n = loud.size(), fifth = n / 5;
    // Requiring twice the other side leaves room for some sound in both speakers, while equal
    // channels or swapped sides still fail.
    EXPECT_GT(energy(0, fifth, false), 2 * energy(0, fifth, true));
    EXPECT_GT(energy(n - fifth, n, true), 2 * energy(n - fifth, n, false));
}

TEST(DucfgTest, TheThreeDCardAndFullScreenDriversAreListedWithTheirModes)
{
    const fs::path run = TestFolder("ducfg_display");
    for (const char* f : {"ducfg", "libdustrel_host.so", "zavglide.dll"})
        fs::copy_file(kBin + f, run / f);
    // This driver is built into a subfolder but has to lie beside the program to be discovered.
    fs::copy_file(kBin + "fullscreen/zavddraw.dll", run / "zavddraw.dll");
    const fs::path script = run / "steps.txt";
    // Each driver's modes, then the 3D-card driver's own screen: one option changed, accepted.
    std::ofstream(script) << "select 2010 3Dfx Glide\n"
                             "dump\n"
                             "select 2010 Full Screen\n"
                             "dump\n"
                             "select 2010 3Dfx Glide\n"
                             "click 2030\n"
                             "click 2020\n"
                             "dump\n"
                             "click 1\n"
                             "click 2\n";
    const fs::path store = run / "registry.txt";
    const fs::path err = run / "stderr.txt";
    const std::string command = "cd '" + run.string() + "' && DUSTREL_REGISTRY='" + store.string() +
                                "' DUSTREL_DIALOG_SCRIPT='" + script.string() +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DUSTREL_HEADLESS=1 "
                                "timeout 60 ./ducfg 2>'" +
                                err.string() + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::stringstream log;
    log << std::ifstream(err).rdbuf();
    const std::string text = log.str();
    EXPECT_EQ(text.find("dialog script:"), std::string::npos) << text;
    // The lines of a list as the dump prints them, from the n-th dump of the modes list on.
    auto modes = [&](int dump)
    {
        size_t at = 0;
        // Each search begins one character past the previous hit, so dump 0 finds the first modes
        // list and dump 1 the second.
        for (int i = 0; i <= dump; ++i) at = text.find("[dialog] 2050 list", at + 1);
        std::vector<std::string> out;
        if (at == std::string::npos) return out;
        std::istringstream lines(text.substr(at));
        std::string line;
        std::getline(lines, line);
        // The list ends at the first line that is not indented like an entry. Fourteen characters
        // precede the text, up to and including the opening quote, and one closing quote follows.
        // An entry of 26 characters therefore yields 26 - 15 = 11, the length of " 512 x  384".
        while (std::getline(lines, line) && line.rfind("[dialog]   ", 0) == 0)
            out.push_back(line.substr(14, line.size() - 15));
        return out;
    };
    // The two drivers report different sets, so the list must have been refilled when the
    // selection changed.
    EXPECT_EQ(modes(0), (std::vector<std::string>{" 512 x  384", " 640 x  480"}));
    EXPECT_EQ(modes(1), (std::vector<std::string>{" 320 x  200", " 320 x  240", " 400 x  300",
                                                  " 512 x  384", " 640 x  480", " 800 x  600"}));
    // This comes from the third dump, taken while the driver's own screen was open and after 2020
    // had been clicked.
    EXPECT_NE(text.find("[dialog] 2020 checkbox checked \"Maintain resolution of large textures\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[dialog] 4000 frame \"Keeps wall, ceiling, floor, and sky textures"),
              std::string::npos);

    Host_RegSetStorePath(store.c_str());
    HostRegKey* key = nullptr;
    ASSERT_EQ(Host_RegCreateKey(HostRegRoot::LocalMachine,
                                "Software\\Tolvane\\Dustrel\\v1.0\\Glide", nullptr, &key),
              0);
    char value[8] = "";
    EXPECT_EQ(Host_RegQueryValue(key, "Large Textures", value, sizeof(value)), 0);
    // The changed option is stored by accepting the driver's screen, although the main dialog is
    // then cancelled.
    EXPECT_STREQ(value, "Y");
    EXPECT_EQ(Host_RegQueryValue(key, "Smooth Close", value, sizeof(value)), 0);
    // The script never touched this option, yet accepting the screen stores it too.
    EXPECT_STREQ(value, "Y");
    Host_RegCloseKey(key);
    Host_RegSetStorePath(nullptr);
}

// The network drivers are found by their class like the others, and the DirectPlay driver
// lists its providers, the stored one marked as the current.
TEST(DucfgTest, TheDirectPlayDriverIsListedWithItsProviders)
{
    const std::string folder = DriverFolder("cfgnet", {{kBin + "zavwsock.dll", "zavwsock.dll"},
                                                       {kBin + "zavdp3.dll", "zavdp3.dll"},
                                                       {kBin + "zavwave.dll", "zavwave.dll"}});
    Prepare(folder);
    // Stored before the transports are listed, so the driver can mark this provider as the current
    // one.
    Cfg_WriteValue(nullptr, "DirectPlay 3", "Provider", "IPX (LAN)");
    // The test brings its own small dialog with two list boxes. The first sorts its entries, while
    // the second keeps the order in which they are added, so the driver's own order can be
    // checked.
    static const HostDlgItemTemplate items[] = {
        {HostCtlKind::ListBox, 100, "", 0, 0, 100, 60, HOST_CTL_SORTED},
        {HostCtlKind::ListBox, 101, "", 0, 60, 100, 60, 0},
    };
    static const HostDlgTemplate tmpl = {"NETLIST", "Network", 120, 140, items, 2};
    const HostDlgWindow dialog = Host_DlgCreate(&tmpl, nullptr, nullptr, 0);
    ASSERT_TRUE(Host_DlgExists(dialog));
    const HostDlgWindow drivers = Host_DlgItem(dialog, 100);
    // The last argument plays the part of the stored name: it is looked for inside the paths and
    // selects the matching entry.
    Cfg_FindDrivers(drivers, DRIVER_CLASS_NETWORK, "ZAVDP3");
    // The wave driver lies in the same folder but is of another class, so it is not listed.
    EXPECT_EQ(Entries(dialog, 100),
              (std::vector<std::string>{"DirectPlay Three", "Windows Sockets"}));
    EXPECT_EQ(Selected(dialog, 100), "DirectPlay Three");
    const char* path =
        reinterpret_cast<const char*>(Host_DlgListGetData(drivers, Host_DlgListGetSel(drivers)));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), Upper(folder + "zavdp3.dll"));
    const HostDlgWindow transports = Host_DlgItem(dialog, 101);
    // The result is the number of transports, and the list is filled in the driver's order.
    EXPECT_EQ(Cfg_ListTransports(transports, path), 4);
    EXPECT_EQ(Entries(dialog, 101),
              (std::vector<std::string>{"TCP/IP (Internet/LAN)", "IPX (LAN)", "Modem", "Serial"}));
    EXPECT_EQ(Selected(dialog, 101), "IPX (LAN)");
    // The sockets driver has its one transport.
    const std::string sockets = Upper(folder + "zavwsock.dll");
    // A second call replaces the earlier entries, so four become one.
    EXPECT_EQ(Cfg_ListTransports(transports, sockets.c_str()), 1);
    EXPECT_EQ(Entries(dialog, 101), std::vector<std::string>{"TCP/IP (Internet/LAN)"});
    // A driver that cannot be loaded gives -1, which keeps failure apart from a count of zero.
    EXPECT_EQ(Cfg_ListTransports(transports, (folder + "nothere.dll").c_str()), -1);
    // The path copies belong to whoever holds the list.
    for (int i = 0; i < Host_DlgListCount(drivers); ++i)
        free(reinterpret_cast<char*>(Host_DlgListGetData(drivers, i)));
    // The path copies are freed before this, because they are reached through the list's item
    // data, which goes with the dialog.
    Host_DlgDestroy(dialog);
}
