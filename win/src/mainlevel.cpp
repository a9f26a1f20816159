/*
 * Loads a level by name, tears it down again and keeps the shell responsive meanwhile.
 * Main_StartLevel opens the per-level modules, loads the level file with its palettes and, for a
 * fresh start, the objects and the script. Main_UnloadLevel undoes this and has to run before the
 * next start, because a start overwrites the stored handles without freeing them. LoadedLevel and
 * level_objects hold the resources between the two calls. Load-screen updates pump messages, which
 * is also where a caught signal turns into a quit request.
 */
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
#include "db/src/wall.h"
#include "util/src/res.h"
#include "win/src/level.h"
#include "win/src/main_settings.h"
#include "win/src/texture.h"
#include "win/src/main_startup.h"
#include "win/src/main_state.h"
#include "win/src/enemy.h"
#include "win/src/logic.h"
#include "win/src/player.h"
#include "win/src/misc.h"
#include "win/src/platform.h"
#include "win/src/services.h"
#include "win/src/netmsg.h"
#include "win/src/router.h"
#include "win/src/dbmnet.h"
#include "win/src/server.h"
#include "win/src/elevator.h"
#include "win/src/inf.h"
#include "win/src/standins.h"
#include "win/src/trigger.h"

const MainLevelFunc SysOpenList[] = {
    Misc_SysOpen,     Router_SysOpen, Server_SysOpen,   NetMsg_SysOpen,   Node_SysOpen,
    Actor_SysOpen,    FX_SysOpen,     Logic_SysOpen,    Enemy_SysOpen,    Gen_SysOpen,
    Elevator_SysOpen, Weapon_SysOpen, Shot_SysOpen,     DB_SysOpen,       Trigger_SysOpen,
    Screen_SysOpen,   Map_SysOpen,    MuScript_SysOpen, DeadReck_SysOpen, nullptr};

// The exact reverse of SysOpenList, so a module closes before those opened ahead of it. A module
// added to one list belongs at the mirrored place in the other, and the null entry must stay last
// because it ends the walk.
const MainLevelFunc SysCloseList[] = {
    DeadReck_SysClose, MuScript_SysClose, Map_SysClose,    Screen_SysClose,   Trigger_SysClose,
    DB_SysClose,       Shot_SysClose,     Weapon_SysClose, Elevator_SysClose, Gen_SysClose,
    Enemy_SysClose,    Logic_SysClose,    FX_SysClose,     Actor_SysClose,    Node_SysClose,
    NetMsg_SysClose,   Server_SysClose,   Router_SysClose, Misc_SysClose,     nullptr};

namespace
{
// Depth of nested load screens; one counts as open while this is above 0.
int level_loadNesting = 0;
int32_t level_total = 0;
int32_t level_done = 0;
int32_t level_before = 0;
bool level_open = false; // the per-level modules are open

// Written in the signal handler and polled by Main_ProcessMessages. It is not cleared again, so
// later polls repeat the quit request.
volatile std::sig_atomic_t level_signalled = 0;
bool level_handlers = false;

ResHandle level_objects = 0;

// Releases the loaded level and its object resource.
void level_Release()
{
    // Clearing the handles after the free makes a second call harmless, which matters when an
    // unload follows a failed start.
    if (level_objects) Res_Free(level_objects);
    level_objects = 0;
    if (LoadedLevel) Res_Free(reinterpret_cast<ResHandle>(LoadedLevel));
    LoadedLevel = nullptr;
}

void level_OnSignal(int)
{
    level_signalled = 1;
}
} // namespace

// The first non-zero result ends the walk and is returned, so a closer has to return 0 for the
// modules behind it to close.
int Main_RunLevelList(const MainLevelFunc* list)
{
    for (; *list; ++list)
    {
        int result = (*list)();
        if (result != 0) return result;
    }
    return 0;
}

// Returns 0 on success and 1 when the level file or, with `fresh`, the object file cannot be
// loaded. A failed start releases the resources but leaves level_open set, so Main_UnloadLevel
// still closes the modules.
int Main_StartLevel(const char* name, int fresh)
{
    FrameCounter = 0;
    LevelSummary[0] = LevelSummary[1] = 0;
    JoinAnnounced[0] = JoinAnnounced[1] = 0;
    Main_ResetPlayerOptions();
    // Clears bits 16 to 21 and keeps the rest, such as GAME_PUSHED.
    GameFlags &= ~0x3F0000u;
    Main_BeginLoadScreen(fresh ? 90 : 60);
    Main_UpdateLoadScreen(900, 0, 1, 0);
    Main_RunLevelList(SysOpenList);
    level_open = true;
    memset(LevelStats, 0, sizeof(int32_t) * 14);
    char base[MAIN_NAME_FIELD];
    // Cuts the directory and everything from the first dot: "maps/town.lvt" gives "town", from
    // which the .lvt, .obt and .inf names are built.
    const char* slash = strrchr(name, '/');
    snprintf(base, sizeof(base), "%s", slash ? slash + 1 : name);
    if (char* dot = strchr(base, '.')) *dot = 0;
    char file[MAIN_NAME_FIELD + 8];
    snprintf(file, sizeof(file), "%s.lvt", base);
    pServices->LogStatus("Loading level file <%s>\n", file);
    int result = Main_LoadLevel(file, 1);
    if (result == 0 && fresh)
    {
        snprintf(file, sizeof(file), "%s.obt", base);
        pServices->LogStatus("Loading object file <%s>\n", file);
        level_objects = Res_Alloc(LEVEL_TYPE_OBTF, file);
        if (level_objects)
            Res_SetDiscard(level_objects, 1);
        else
        {
            pServices->LogError("Main_LoadObjects: Failed to load level object data file <%s>\n",
                                file);
            result = 1;
        }
    }
    if (result == 0 && fresh)
    {
        snprintf(file, sizeof(file), "%s.inf", base);
        pServices->LogStatus("Loading inf file <%s>\n", file);
        // The script finds sectors by the level's names; the handler empties that table.
        const MHANDLE handle = reinterpret_cast<MHANDLE>(LoadedLevel);
        // The record stays locked while the script loads, because `inf` carries a pointer taken
        // from it.
        Level* record = handle ? static_cast<Level*>(pServices->HandleLock(handle)) : nullptr;
        const InfLevel inf{Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel)),
                           record ? record->sectorNames : nullptr, Main_AddLoadProgress,
                           Main_UpdateLoadScreen};
        Inf_SetLevel(&inf);
        const ResHandle script = Res_Alloc(FourCC_Code("INFF"), file);
        // `inf` is a local, so the script module must let go of it before this block ends.
        Inf_SetLevel(nullptr);
        if (record) pServices->HandleUnlock(handle);
        // A level without its script still plays, without machinery.
        if (!script)
            pServices->LogError("Main_LoadInf: Failed to load level INF file <%s>\n", file);
    }
    Main_EndLoadScreen();
    if (result == 0)
    {
        Level_CopyCMapTables(reinterpret_cast<ResHandle>(LoadedLevel));
        GameFlags |= GAME_WORLD_LOADED;
    }
    else
        level_Release();
    return result;
}

// Returns 0 on success, 1 when the resource is missing; LoadedLevel is set only on success.
int Main_LoadLevel(const char* file, int withPalettes)
{
    ResHandle level = Res_Alloc(LEVEL_TYPE_LVTF, file);
    if (!level)
    {
        pServices->LogError("Main_LoadLevel: Failed to load level file <%s>.\n", file);
        return 1;
    }
    Res_SetDiscard(level, 1);
    LoadedLevel = reinterpret_cast<void*>(level);
    if (withPalettes) Main_LoadPalettes(level);
    // What the file gave is not a change of the running game.
    SectorArray sectors = Level_GetSectorArray(level);
    // Clears the low four bits of a sector's flags2 and the low three of a wall's: 0x2F becomes
    // 0x20 in a sector and 0x28 in a wall.
    for (int32_t i = 0; i < sectors.count; ++i)
    {
        Sector& sector = sectors.sectors[i];
        sector.flags2 &= ~0xFu;
        for (int32_t w = 0; w < sector.numWalls; ++w) sector.paWalls[w].flags2 &= ~0x7u;
    }
    return 0;
}

// The result is 0 in every case, so a missing depth map is only logged and does not stop the load.
int Main_LoadPalettes(ResHandle handle)
{
    Level* level = static_cast<Level*>(pServices->HandleLock(reinterpret_cast<MHANDLE>(handle)));
    if (!level) return 0;
    for (int i = 0; i < level->paletteCount; ++i)
        Res_GetHandle(TEXTURE_TYPE_PCXP, level->paletteNames[i]);
    // Colour maps share the palettes' names, hence the second bound: with 3 colour maps and 2
    // palettes only names 0 and 1 are requested.
    for (int i = 0; i < level->cmapCount && i < level->paletteCount; ++i)
        Res_GetHandle(TEXTURE_TYPE_CMPF, level->paletteNames[i]);
    if (!level->depthMap)
    {
        // Made once: the resource stays registered under its name for every later level.
        static bool made = false;
        // `made` stays false after a failed attempt, so the next level tries again.
        if (!made) made = Texture_CreateDefaultDepthMap("defdmp.pcx") != nullptr;
        level->depthMap = made ? Res_Alloc(TEXTURE_TYPE_DMPF, "defdmp.pcx") : 0;
        if (!level->depthMap)
            pServices->LogError("Main_LoadPalettes:  Failed to create depth map \n");
    }
    pServices->HandleUnlock(reinterpret_cast<MHANDLE>(handle));
    Level_ChangePalette(handle, 0, 1);
    Level_ChangeCMap(handle, 0);
    return 0;
}

// Can be called with nothing loaded: the handles are tested before they are freed, and level_open
// keeps the closers from running twice.
void Main_UnloadLevel(void)
{
    GameFlags &= ~GAME_WORLD_LOADED;
    // The world's records go while the modules whose records hang on them are still open.
    level_Release();
    if (level_open) Main_RunLevelList(SysCloseList);
    level_open = false;
    DisplaySetting = 2;
    GameFlags &= ~GAME_3D_ACTIVE;
}

// Only the outermost call restarts the progress counts; a nested one keeps them but replaces the
// total. Pair it with Main_EndLoadScreen.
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
    // A surplus end leaves the depth at 0 instead of driving it negative.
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

// Ignores its arguments; its work is to keep messages and background service running during a long
// load.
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
        // The handlers are installed on the first pump, so a signal that arrives earlier is not
        // turned into a quit request.
        level_handlers = true;
        std::signal(SIGINT, level_OnSignal);
        std::signal(SIGTERM, level_OnSignal);
    }
    Platform_ProcessMessages();
    // The handler only records the signal; LoopFlags is changed here, in normal program flow,
    // where a read-modify-write cannot interrupt another one halfway.
    if (level_signalled) LoopFlags |= LOOP_QUIT;
}
