// The shell's globals: what the command line chose and the settings the start-up reads.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/src/sysserv.h"

// The command-line options, in the order the parser matches them.
enum MainOption : int
{
    MAIN_OPT_DS,
    MAIN_OPT_DF,
    MAIN_OPT_DD,
    MAIN_OPT_MEMSAFETY,
    MAIN_OPT_W,
    MAIN_OPT_LEVEL,
    MAIN_OPT_VIDEO,
    MAIN_OPT_FILM,
    MAIN_OPT_RCP,
    MAIN_OPT_VM,
    MAIN_OPT_HELP,
    MAIN_OPT_CMM,
    MAIN_OPT_USER,
    MAIN_OPT_DEV,
    MAIN_OPT_FS,
    MAIN_OPT_NOSOUND,
    MAIN_OPT_DISEXT,
    MAIN_OPT_DIFF,
    MAIN_OPT_VOLUME,
    MAIN_OPT_TEAM,
    MAIN_OPT_SOUNDLIST,
    MAIN_OPT_SAFE,
    MAIN_OPT_TOKENIZE,
    MAIN_OPT_TRACK,
    MAIN_OPT_BATCH,
    MAIN_OPT_HOST,
    MAIN_OPT_JOIN,
    MAIN_OPT_NOCHECK,
    MAIN_OPT_NETDRIVER,
    MAIN_OPT_LOBBY,
    MAIN_OPT_SW,
    MAIN_OPT_NOCLUMP,
    MAIN_OPT_HEARTBEAT,
    MAIN_OPT_HBADDR,
    MAIN_OPT_LOCATION,
    MAIN_OPT_EXTRA,
    MAIN_OPT_PASSWORD,
    MAIN_OPTION_COUNT
};

// One flag per option: 0 until the option is seen. The level and movie flags are also set by
// bare ".lvt" and ".knx" words.
extern uint32_t CommandLineFlags[MAIN_OPTION_COUNT];

constexpr int MAIN_NAME_FIELD = 512;
extern char LogFileName[MAIN_NAME_FIELD];
extern char LevelName[MAIN_NAME_FIELD];
extern char MovieName[MAIN_NAME_FIELD];
extern char TextName[MAIN_NAME_FIELD]; // the story text screen shown last
extern char RecipeName[MAIN_NAME_FIELD]; // the recipe ("rcp"); the "batch" file is AutoplayName
extern char TokenizeName[MAIN_NAME_FIELD];
extern char UserName[80]; // the settings user; empty = "Default User"
extern char PlayerName[80];
extern char HostAddress[80];
extern char NetDriverName[50]; // upper case
extern char LocationText[31];
extern char ExtraText[31];
extern char SessionPassword[40];
extern char ServerPassword[40];
extern int32_t HeartBeatPeriod;
extern char* HeartBeatAddress; // tracked-heap block, or null
extern uint32_t HeartBeatAddressLength;
extern int32_t DisplayWidth;
extern int32_t DisplayHeight;
extern uint32_t Difficulty; // 0x100000, 0x200000, 0x400000 or 0x800000
extern int32_t Team;        // 1 red, 2 blue, 3 green, 4 black; 0 none
extern int32_t MasterVolume;

// The program's full file name and its directory with a trailing separator (empty until the
// start-up records them).
extern char ProgramPath[260];
extern char ProgramDirectory[260];

// Shell state the window and pump read and write.
constexpr uint32_t LOOP_QUIT = 0x1;        // LoopFlags: leave the core loop
constexpr uint32_t GAME_HOTKEY_B = 0x1;    // GameFlags: set by Ctrl+Alt+B
constexpr uint32_t GAME_3D_WANTED = 0x800; // GameFlags: 3D display wanted ...
constexpr uint32_t GAME_3D_ACTIVE = 0x1000; // ... and active: the 3D rasterizer is in use
extern uint32_t GameType;   // 4 network client, 5 network host
extern int FullScreenFlag;  // set by "fs", and by binding a driver that takes the screen
extern int WindowedFlag;    // set by "w", and by binding a driver that draws into a window
extern int GameRunning;     // set while Main_RunGame runs
extern void* LoadedLevel;   // the loaded level, null when none

// Puts the globals above back to their start-up values (frees the heart-beat address text).
void Main_ResetCommandLineGlobals(void);

// ---- Start-up and shut-down ----------------------------------------------------------------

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
constexpr int MAIN_GAME_MODULES = 49;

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
int Main_StartLevelSystem(ModuleInitFunc init, ModuleTableEntry* table);
uint32_t Main_OutOfMemory(uint32_t bytes);
void Main_OpenLog(int console);

// Search places in the order Main_OpenArchives leaves them, first searched first (for checks
// and the resource manager's stand-in). Returns the count; names are copied into `out`.
int Main_GetSearchOrder(char out[][64], int max);

extern char AppName[41];       // string 1000, the main window's title
extern char VersionText[200];  // build date and time, then " -- v. " and DU.VER's first line
extern int32_t PlusScanCode;   // the view-box keys
extern int32_t MinusScanCode;
extern int32_t ViewBoxSize;    // 1..16
extern uint8_t* ScopeBuffer;
extern int32_t ScopePitch;
extern int32_t ScopeLines;
extern int32_t DisplayRect[4]; // x, y, width, height of the current display area
extern int32_t DisplaySetting; // 0 none yet, 1 play display, 2 front-end display
extern int32_t Disc;           // the disc whose archives are open; -1 none

// ---- Game states and the core loop ----------------------------------------------------------

extern int32_t GameState;
extern int32_t PrevGameState;
extern int32_t ScenarioState;
extern int32_t PrevScenarioState;
extern int32_t GameClass; // 0-5, as the host announces it
extern const uint32_t GameClassFlags[6];
extern uint32_t LoopFlags;
extern uint32_t GameFlags;
extern uint32_t PlayerOptionFlags;
extern uint32_t GameSettings; // 0x2 gore off, 0x8 GORE_SWITCH, 0x10 GORE_DEF
extern int32_t CharacterId;  // 1-6
extern int32_t BadgeLevel;   // 1-4
extern uint32_t FrameCounter;
extern uint32_t StepRunning;
extern uint32_t LevelSummary[2];
extern uint32_t CheatCodesOption;
extern char PushedLevelName[MAIN_NAME_FIELD];
extern char RestoreFileName[MAIN_NAME_FIELD];
extern char AutoplayName[MAIN_NAME_FIELD]; // the "batch" file, apart from the recipe name

constexpr uint32_t LOOP_REOPEN = 0x2;
constexpr uint32_t LOOP_GAME_MENU = 0x4;

constexpr uint32_t GAME_LOOP_RUNNING = 0x2;
constexpr uint32_t GAME_WORLD_LOADED = 0x20;
constexpr uint32_t GAME_PUSHED = 0x80;
constexpr uint32_t GAME_NO_SAVE = 0x100;

// The recipe the shell holds (the 'RCPB' resource handle, or null) and the local player.
extern void* LoadedRecipe;
// Frees the loaded recipe's resource (one use) and forgets it; nothing when none is loaded.
void Main_ReleaseRecipe(void);
extern void* LocalPlayer;

constexpr int MAIN_STATE_STACK = 10;
struct MainStatePair
{
    int32_t gameState;
    int32_t scenario;
};
extern MainStatePair StateStack[MAIN_STATE_STACK];
extern int32_t StateStackCount;
extern uint32_t StateDeadline;

void Main_SetGameState(int32_t state);
void Main_SetScenario(int32_t scenario);
int main_CoreLoop(void);
// One pass of the loop; 0 when the loop should end.
int main_CorePass(void);
void Main_BackgroundService(void);
void Main_ModalService(void);
int Main_StackNewGameState(int32_t gameState, int32_t scenario, uint32_t timeout, int reset);
int Main_CheckForTimeOut(uint32_t timeout);
void Main_EnterReviveState(void);
int Main_RequestPopGame(void);
void Main_EndGame(void);
int Main_BeginGame(const char* recipe);
void Main_ResetGameSession(void);
int Main_RestartLevel(void);
void Main_RestartPlayer(void);
int Main_EndLevelScreens(void);
int main_ProcessNextCommand(void);
void Main_PauseGame(void);
void Main_ResumeGame(void);
void Main_GameMenu(void);
int Main_CheckEscape(void);
void Main_NetSessionStart(void);
void Main_NetSessionStop(void);
// Every game-state global back to its start value (start-up step 7 of the services).
void Main_ResetGameGlobals(void);

// ---- Game settings and shared shell services -------------------------------------------------

// The item keys of one opened item resource. The level content's item reader supplies them;
// until it exists the source finds no item file.
struct MainItemSource
{
    void* (*open)(const char* name);                                   // null when absent
    int (*getText)(void* item, const char* key, char* buffer, int size); // 0 when missing
    int (*getNumber)(void* item, const char* key, int32_t* value);     // 0 when missing
    int (*release)(void* item);
};
void Main_SetItemSource(const MainItemSource* source);
const MainItemSource* Main_GetItemSource(void);

constexpr int MAIN_STATS = 15;
extern int32_t LevelStats[MAIN_STATS];
extern int32_t GameStats[MAIN_STATS];
extern char* WeaponNames[10]; // entries 1-9; null when the key is missing
extern char* AmmoNames[10];
extern char DefaultPickupSound[68];
extern uintptr_t* ListedSounds; // tracked-heap table, or null
extern int32_t ListedSoundCount;
extern uint32_t JoinAnnounced[2];

struct MainStartPosition
{
    uint32_t sectorId;
    float x, y, z;
    float yaw, pitch, roll;
};

int Main_LoadGameSettings(void);
void Main_ResetPlayerOptions(void);
void Main_SpawnPlayer(const MainStartPosition* start);
void Main_AccumulateLevelStats(void);
int32_t Main_ComputeRating(const int32_t* stats);
void Main_PlayListedSound(int32_t index, void* sector, float x, float y, float z);
int Main_SerializeBool(int (*stream)(void* data, uint32_t bytes), uint32_t* flag);
int Main_SerializeU32(int (*stream)(void* data, uint32_t bytes), uint32_t* word);
// Reads "sounds.lst" (an opened text stream of the services' file slots) into ListedSounds.
void Main_ReadSoundList(void* file);
void Main_FreeSettings(void);
// Registers a listed sound file as a 'WAVD' sound with its priority and returns its handle.
// The sound registry's registration unless a test gives its own (null restores it).
typedef uintptr_t (*MainSoundRegistrar)(const char* name, int32_t priority);
void Main_SetSoundRegistrar(MainSoundRegistrar registrar);
constexpr int32_t MAIN_MAX_LISTED_SOUNDS = 65536;

// ---- Saved games -------------------------------------------------------------------------

struct GraphBitmap;

// What a saved game needs of modules that are not part of the shell: the loaded level, the
// world database's spawn-client objects and the player's items. Each entry may be null; without
// it the save treats that side as empty (no level palette, no spawn client, no items). The
// loaded recipe's record is written and read by the recipe module itself.
struct MainSaveLink
{
    // The loaded level's resource name (with its extension) into `buffer`; 0 when none.
    int (*levelResourceName)(char* buffer, uint32_t size);
    uint32_t (*levelPalette)(void);
    // Sets the level's palette number to 0xFF and switches to `palette`, so it is rebuilt.
    void (*changePalette)(uint32_t palette);
    // The spawn client's type bits (0x10000 wall, 0x20000 sector, 0x40000 actor, or whatever
    // its identity word holds) and its reference: sector and wall index, sector or actor number.
    uint32_t (*describeSpawnClient)(void* client, uint32_t reference[2]);
    // The object a stored reference names, checked against the level's tables; null when none.
    void* (*findSpawnClient)(uint32_t type, const uint32_t reference[2]);
    // World event 2006 to the restored spawn client with its first word.
    void (*postSpawnEvent)(void* client, uint32_t word);
    // Gives the player the item unless it already holds it.
    void (*giveItem)(const char* name);
};
void Main_SetSaveLink(const MainSaveLink* link);
const MainSaveLink* Main_GetSaveLink(void);

// The wall, sector or actor a level-changing trigger named as the place to report back to.
extern void* SpawnClient;
extern uint32_t LastDifficulty;
extern uint32_t ShowdownResult; // set by the showdown enemies, cleared at every level start
extern uint32_t ShowdownId;
// The level name the last level or restore was started with (cached resources follow it).
extern char PreviousLevelName[MAIN_NAME_FIELD];

constexpr uint32_t MAIN_SPAWN_WALL = 0x10000;
constexpr uint32_t MAIN_SPAWN_SECTOR = 0x20000;
constexpr uint32_t MAIN_SPAWN_ACTOR = 0x40000;
constexpr uint32_t MAIN_SAVE_BLOCK = 1024;

// Slot saves: 0 success; non-zero failure (a popup, and the file is deleted). The thumbnail,
// when given, is freed in every case.
int Main_SaveGame(const char* name, const char* description, GraphBitmap* thumbnail);
int Main_RequestRestore(const char* name);
// Game state 4: 0 success, 1 failure (a push while a pushed game exists touches no file).
int Main_PushGame(void);
// Game state 5 and game state 8; both always return 1.
int Main_PopGame(void);
int Main_CloseGame(void);
// One saved game into or out of an open file; 0 success, non-zero failure.
int Main_Save(SysFile file, const char* description, const GraphBitmap* thumbnail);
int Main_Restore(SysFile file, int noThumbnail);
// The module blocks' writer and reader: the sticky error flag, 0 while every transfer so far
// was complete.
int Main_WriteSaveData(const void* data, uint32_t bytes);
int Main_ReadSaveData(void* data, uint32_t bytes);
void main_FlushSaveBuffer(void);
uint32_t main_FillSaveBuffer(void* data, uint32_t bytes);
// The SAVE folder (created when missing) followed by `file`; "%sSAVE%03u.DSG" for slot `slot`.
void Main_MakeSavePath(const char* file, char* buffer, uint32_t size);
void Main_MakeSlotName(uint32_t slot, char* buffer, uint32_t size);
// The stream's coding switch, for tests of the coded part alone: starts a stream on `file`
// with coding on (the writer or the reader), and ends it (the writer codes its last block).
void Main_BeginSaveStream(SysFile file);
int Main_EndSaveStream(void);
