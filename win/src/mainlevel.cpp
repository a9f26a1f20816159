#include "win/src/mainlevel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_clock.h"
#include "host/host_file.h"
#include "win/src/main.h"
#include "win/src/minimal_modules.h"
#include "win/src/platform.h"
#include "win/src/services.h"

namespace MM = MinimalModules;

const MainLevelFunc SysOpenList[] = {
    MM::Misc_SysOpen,  MM::Router_SysOpen,   MM::Server_SysOpen,   MM::NetMsg_SysOpen,
    MM::Node_SysOpen,  MM::Actor_SysOpen,    MM::FX_SysOpen,       MM::Logic_SysOpen,
    MM::Enemy_SysOpen, MM::Gen_SysOpen,      MM::Elevator_SysOpen, MM::Weapon_SysOpen,
    MM::Shot_SysOpen,  MM::DB_SysOpen,       MM::Trigger_SysOpen,  MM::Screen_SysOpen,
    MM::Map_SysOpen,   MM::MuScript_SysOpen, MM::DeadReck_SysOpen, nullptr};

const MainLevelFunc SysCloseList[] = {
    MM::DeadReck_SysClose, MM::MuScript_SysClose, MM::Map_SysClose,   MM::Screen_SysClose,
    MM::Trigger_SysClose,  MM::DB_SysClose,       MM::Shot_SysClose,  MM::Weapon_SysClose,
    MM::Elevator_SysClose, MM::Gen_SysClose,      MM::Enemy_SysClose, MM::Logic_SysClose,
    MM::FX_SysClose,       MM::Actor_SysClose,    MM::Node_SysClose,  MM::NetMsg_SysClose,
    MM::Server_SysClose,   MM::Router_SysClose,   MM::Misc_SysClose,  nullptr};

namespace
{
int level_loadNesting = 0;
int32_t level_total = 0;
int32_t level_done = 0;
int32_t level_before = 0;
bool level_open = false; // the per-level modules are open

volatile std::sig_atomic_t level_signalled = 0;
bool level_handlers = false;

void level_OnSignal(int)
{
    level_signalled = 1;
}
} // namespace

int Main_RunLevelList(const MainLevelFunc* list)
{
    for (; *list; ++list)
    {
        int result = (*list)();
        if (result != 0) return result;
    }
    return 0;
}

int Main_StartLevel(const char* name, int fresh)
{
    FrameCounter = 0;
    LevelSummary[0] = LevelSummary[1] = 0;
    JoinAnnounced[0] = JoinAnnounced[1] = 0;
    Main_ResetPlayerOptions();
    GameFlags &= ~0x3F0000u;
    Main_BeginLoadScreen(fresh ? 90 : 60);
    Main_UpdateLoadScreen(900, 0, 1, 0);
    Main_RunLevelList(SysOpenList);
    level_open = true;
    memset(LevelStats, 0, sizeof(int32_t) * 14);
    // Level files are read by the level content, which is not written yet: every level is
    // missing.
    pServices->LogStatus("Loading level file <%s.lvt>\n", name);
    pServices->LogError("Main_LoadLevel: Failed to load level file <%s>.\n", name);
    Main_EndLoadScreen();
    return 1;
}

void Main_UnloadLevel(void)
{
    GameFlags &= ~GAME_WORLD_LOADED;
    LoadedLevel = nullptr;
    if (level_open) Main_RunLevelList(SysCloseList);
    level_open = false;
    DisplaySetting = 2;
    GameFlags &= ~GAME_3D_ACTIVE;
}

void Main_BeginLoadScreen(int32_t total)
{
    if (level_loadNesting == 0)
    {
        level_done = level_before = 0;
    }
    level_total = total;
    ++level_loadNesting;
}

void Main_EndLoadScreen(void)
{
    if (level_loadNesting > 0) --level_loadNesting;
}

int Main_LoadScreenOpen(void)
{
    return level_loadNesting > 0;
}

void Main_AddLoadProgress(int32_t steps)
{
    level_before = level_done;
    level_done += steps;
}

void Main_UpdateLoadScreen(int32_t, int32_t, int32_t, int32_t)
{
    Main_ProcessMessages();
    Main_BackgroundService();
}

void Main_ProcessMessages(void)
{
    // An interrupt or termination asks the game to close as the window's close does.
    if (!level_handlers)
    {
        level_handlers = true;
        std::signal(SIGINT, level_OnSignal);
        std::signal(SIGTERM, level_OnSignal);
    }
    Platform_ProcessMessages();
    if (level_signalled) LoopFlags |= LOOP_QUIT;
}
