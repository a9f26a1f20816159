// The shell's globals that the command line and the start-up settings choose.
#pragma once
#include <cstdint>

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
extern char TextName[MAIN_NAME_FIELD];   // the story text screen shown last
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
constexpr uint32_t LOOP_QUIT = 0x1;         // LoopFlags: leave the core loop
constexpr uint32_t GAME_HOTKEY_B = 0x1;     // GameFlags: set by Ctrl+Alt+B
constexpr uint32_t GAME_3D_WANTED = 0x800;  // GameFlags: 3D display wanted ...
constexpr uint32_t GAME_3D_ACTIVE = 0x1000; // ... and active: the 3D rasterizer is in use
extern int Display3DFailed; // 3D was wanted but could not be used; the core loop says so once
extern uint32_t GameType;   // 4 network client, 5 network host
extern int FullScreenFlag;  // set by "fs", and by binding a driver that takes the screen
extern int WindowedFlag;    // set by "w", and by binding a driver that draws into a window
extern int GameRunning;     // set while Main_RunGame runs
extern void* LoadedLevel;   // the loaded level, null when none

// Puts the globals above back to their start-up values (frees the heart-beat address text).
void Main_ResetCommandLineGlobals(void);
