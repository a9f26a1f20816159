#include "win/src/mainlevel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "host/host_clock.h"
#include "host/host_file.h"
#include "win/src/main_settings.h"
#include "win/src/main_startup.h"
#include "win/src/main_state.h"
#include "win/src/misc.h"
#include "win/src/platform.h"
#include "win/src/services.h"
#include "win/src/netmsg.h"
#include "win/src/router.h"
#include "win/src/elevator.h"
#include "win/src/standins.h"
#include "win/src/trigger.h"

const MainLevelFunc SysOpenList[] = {
    Misc_SysOpen,     Router_SysOpen, Server_SysOpen,   NetMsg_SysOpen,   Node_SysOpen,
    Actor_SysOpen,    FX_SysOpen,     Logic_SysOpen,    Enemy_SysOpen,    Gen_SysOpen,
    Elevator_SysOpen, Weapon_SysOpen, Shot_SysOpen,     DB_SysOpen,       Trigger_SysOpen,
    Screen_SysOpen,   Map_SysOpen,    MuScript_SysOpen, DeadReck_SysOpen, nullptr};

const MainLevelFunc SysCloseList[] = {
    DeadReck_SysClose, MuScript_SysClose, Map_SysClose,    Screen_SysClose,   Trigger_SysClose,
    DB_SysClose,       Shot_SysClose,     Weapon_SysClose, Elevator_SysClose, Gen_SysClose,
    Enemy_SysClose,    Logic_SysClose,    FX_SysClose,     Actor_SysClose,    Node_SysClose,
    NetMsg_SysClose,   Server_SysClose,   Router_SysClose, Misc_SysClose,     nullptr};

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
