// The shell on the demo level for the tests of what is typed in play: the program's own
// services, module tables and wiring, the level started as "-level" starts it, the keys pressed
// as the message pump presses them and the frames run by the core loop.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "db/src/actor.h"
#include "db/src/physics.h"
#include "host/host_registry.h"
#include "platform/src/platform_settings.h"
#include "test_paths.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/task.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/muscript.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/cheats.h"
#include "win/src/shell/editor.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"
#include "win/src/shell/wiring.h"
#include "contracts/bytes.h"

namespace shelldemo
{
namespace fs = std::filesystem;

// The program's start in `dir`, a test folder given the demo archive: its services, both module
// tables, the resource types and the logic types, as the program starts them.
inline void StartProgram(const fs::path& dir)
{
    const fs::path demo = fs::path(DUSTREL_BIN_DIR) / ".." / "demo";
    // copy_file throws when its target exists, so `dir` must be a fresh folder for each start.
    fs::copy_file(demo / "dustrel.vlt", dir / "dustrel.vlt");
    fs::copy_file(demo / "files" / "keytable.lst", dir / "keytable.lst");
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. The working directory changes for the whole process.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Host_RegSetStorePath((dir / "registry.txt").c_str());
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
    // SDL looks at these variables when its video and audio start, so they are set before the
    // display is brought up. The dummy drivers need no screen or sound card.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("DUSTREL_HEADLESS", "1", 1);

    Main_WireLinks();
    Main_InitServices();
    Platform_SetBaseValue("Drivers Directory", DUSTREL_BIN_DIR);
    ASSERT_EQ(Module_SysStartup(), 0);
    // Both tables end at an entry with a null init. Each module fills in its own description, and
    // the id from its registration is kept in the entry, because the startup below goes by that
    // id.
    for (ModuleTableEntry* table : {MainSystemModules, MainGameModules})
        for (ModuleTableEntry* e = table; e->init; ++e)
        {
            ModuleDesc desc;
            Module_ClearDesc(&desc);
            ASSERT_EQ(e->init(pServices, &desc), 0);
            e->id = Module_Register(&desc);
        }
    // Runs only once both tables are registered, so a system module starts with every module
    // already known.
    for (ModuleTableEntry* e = MainSystemModules; e->init; ++e) ASSERT_EQ(Module_Startup(e->id), 0);
    CommandLineFlags[MAIN_OPT_NOSOUND] = 1;
    ASSERT_EQ(Main_InitDisplay(), 0);
    // The file services and type handlers are in place before the archives are opened, so
    // resources loaded from them find their handlers.
    Res_InstallFileServices(pServices);
    Texture_BindServices(pServices);
    Texture_RegisterTypes();
    Res_RegisterType(RCP_RESOURCE_TYPE, Rcp_ResourceHandler);
    Atx_RegisterType();
    Level_RegisterTypes();
    Wax_RegisterType();
    Item_RegisterType();
    Obj3DO_RegisterType();
    ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
    Res_RegisterType(FourCC_Code("WAVD"), misc_LoadWave);
    Res_RegisterType(PHYSICS_RESOURCE_TYPE, physics_LoadPhysics);
    // Nonzero means success here, unlike the neighbouring calls that return 0.
    ASSERT_NE(Main_OpenArchives(0), 0);
    ASSERT_EQ(Module_Startup(0), 0);
    Logic_RegisterTypes();
    MuScript_RegisterType();
}

// Gives each test the demo level already running with a live player. The clock moves only by the
// steps the fixture makes, so game time does not depend on the speed of the machine.
class ShellDemoTest : public ::testing::Test
{
  protected:
    // A derived fixture can put another name here in its constructor, before SetUp() uses it.
    const char* folder = "shell-demo";
    void SetUp() override
    {
        dir = TestFolder(folder);
        snprintf(ProgramPath, sizeof(ProgramPath), "%s/duwin", dir.c_str());
        ASSERT_NO_FATAL_FAILURE(StartProgram(dir));
        Info_ReadTable("LOCAL.MSG");
        // While paused, the clock takes nothing from real time and holds whatever
        // Services_SetClock gives it.
        Services_PauseClock(1);
        now = 100000;
        Services_SetClock(now);

        Main_ResetGameSession();
        Router_NetSessionStart();
        Server_Activate("LOCAL");
        ASSERT_EQ(Main_BeginGame(nullptr), 0);
        snprintf(LevelName, sizeof(LevelName), "demo.lvt");
        ASSERT_EQ(Main_StartLevel("demo", 1), 0);
        GameType = 3;
        Main_SetScenario(5);
        GameState = 1;
        // The player's actor may need some frames to appear. It gets at most 20, which is 660 ms
        // of game time, and the checks below stop the test if it is still missing.
        for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
        ASSERT_NE(Player(), nullptr);
        ASSERT_NE(Player()->actor, nullptr);
        // What the main menu's new game does.
        IFace_SetStartOption(2, 1);
    }
    void TearDown() override
    {
        // TearDown() also runs when SetUp() stopped at a failed ASSERT. The game is closed while
        // its folder still exists.
        Main_CloseGame();
        IFace_SetStartOption(2, 0);
        IFace_SetStartOption(4, 0);
        Host_RegSetStorePath(nullptr);
        // With an error code remove_all does not throw, so a leftover file cannot fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static PlayerRecord* Player() { return static_cast<PlayerRecord*>(LocalPlayer); }
    void Pass()
    {
        // The clock step in milliseconds and the frame time in seconds describe the same frame, 33
        // ms and 0.033 s. Change them together, or timers and movement disagree.
        now += 33;
        Services_SetClock(now);
        Actor_SetFrameTime(0.033f);
        main_CorePass();
    }
    // A key pressed and released as the message pump hands them over, with a frame after it.
    void Key(uint32_t key)
    {
        Kbd_ProcessScanCode(key, now);
        // A release is the key's code with 0x80 set, so 24 becomes 152. Its time lies 5 ms after
        // the press, still ahead of the clock value of the frame that follows.
        Kbd_ProcessScanCode(key | 0x80, now + 5);
        Pass();
    }
    // The cheat-entry keys O and L, then the code.
    void Type(const char* code)
    {
        Key(24);
        Key(38);
        // Each key costs one frame, so a code of five letters takes seven frames with O and L, or
        // 231 ms.
        for (const char* c = code; *c; ++c) Key(Kbd_AsciiToScan(*c));
    }
    static bool Shown(const std::string& text)
    {
        // A line must match as a whole; part of a message does not count.
        const InfoLine* lines = Info_GetLines();
        for (int i = 0; i < INFO_LINES; ++i)
            if (text == lines[i].text) return true;
        return false;
    }
    static bool ShownMessage(int32_t id)
    {
        char text[INFO_LINE_TEXT] = "";
        // An id whose text cannot be fetched counts as not shown, rather than matching a blank
        // line with the empty buffer.
        return Info_GetText(id, text, sizeof(text)) && Shown(text);
    }
    static void ClearLines()
    {
        for (int i = 0; i < 12; ++i) Info_PostText("", 0); // scrolls the old lines out
        // Blanking the lines in place keeps an older message from satisfying Shown(). Afterwards
        // Shown("") is true.
        auto* lines = const_cast<InfoLine*>(Info_GetLines());
        for (int i = 0; i < INFO_LINES; ++i) lines[i].text[0] = 0;
    }
    static std::string Read(const fs::path& path)
    {
        // A file that cannot be opened gives an empty string, the same as an empty file.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Text(int code)
    {
        char buffer[CHEATS_TYPED_MAX + 1];
        return Cheats_CodeText(code, buffer, sizeof(buffer)) ? buffer : "";
    }

    fs::path dir;
    uint32_t now = 0;
};

} // namespace shelldemo
