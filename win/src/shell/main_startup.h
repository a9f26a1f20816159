// The shell's start-up and shut-down: the process entry, the module tables, the services
// table, the display, the archives and the log.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/src/shellstate.h"
#include "util/src/sysserv.h"

struct SystemServices;
struct ModuleDesc;
typedef int (*ModuleInitFunc)(SystemServices* services, ModuleDesc* desc);

// One module of the shell's tables: its SysInitialize and the id it was registered under.
struct ModuleTableEntry
{
    ModuleInitFunc init;
    uintptr_t id;
};
// Table A (system modules, started at once) and table B (game modules, started by the run),
// each ended by an entry with a null function.
extern ModuleTableEntry MainSystemModules[];
extern ModuleTableEntry MainGameModules[];
constexpr int MAIN_SYSTEM_MODULES = 9;
constexpr int MAIN_GAME_MODULES = 50;

// The process entry: the whole command line (the words after the program name, joined by
// spaces) and the program's full file name. Returns the process exit status: 0 after a clean
// run or when another instance already runs, non-zero when start-up failed.
int Main_WinMain(const char* programPath, const char* commandLine);
// Splits the command line at spaces and tabs (no quoting) behind argument 0. The words point
// into `storage`, which the caller keeps; at most `maxArgs` entries are filled.
int Main_SplitCommandLine(const char* programPath, const char* commandLine, char* storage,
                          uint32_t storageSize, char** argv, int maxArgs);
// Applies the registry patch list "regpatch.lst" read from `file`.
void Main_ApplyRegPatch(std::FILE* file);

int Main_Main(int argc, char** argv);
// Fills the shell's own services table (the one every module keeps), reads the start-up
// settings, starts the module registry and the memory module; returns the table.
SystemServices* Main_InitServices(void);
// Reads "View Box" with its default; a size without a view-box entry becomes 14.
int32_t Main_ReadViewBoxSetting(void);
int Main_InitDisplay(void);
// Locks and unlocks the back buffer once and takes the display size from it; 0 when no mode is
// set. The current mode's size, or the settings' size without a mode.
int Main_RefreshDisplay(void);
void Main_GetDisplaySize(int* width, int* height);
int Main_OpenArchives(int disc);
int Main_RunGame(void);
// The end credits after the core loop, unless the end came from outside or the story plays only
// its levels.
void Main_PlayEndCredits(void);
int Main_StartLevelSystem(ModuleInitFunc init, ModuleTableEntry* table);
uint32_t Main_OutOfMemory(uint32_t bytes);
void Main_OpenLog(int console);

// Longest name of a search place, a full path included.
enum
{
    MAIN_PLACE_NAME = 260
};
// Search places in the order Main_OpenArchives leaves them, first searched first (for checks
// and the resource manager's stand-in). Returns the count; names are copied into `out`.
int Main_GetSearchOrder(char out[][MAIN_PLACE_NAME], int max);

extern char AppName[41];     // string 1000, the main window's title
extern int32_t PlusScanCode; // the view-box keys
extern int32_t MinusScanCode;
extern uint8_t* ScopeBuffer;
extern int32_t ScopePitch;
extern int32_t ScopeLines;
extern int32_t DisplayRect[4]; // x, y, width, height of the current display area
extern int32_t DisplaySetting; // 0 none yet, 1 play display, 2 front-end display
extern int32_t Disc;           // the disc whose archives are open; -1 none
