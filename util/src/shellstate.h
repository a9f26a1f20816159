// The shell's state that the layers below it read: the game's type, class and flags, the
// difficulty, the debug and cheat flags, the game state, the local player, the settings user and
// the network options. The shell owns and writes these; they live here, below every reader, so
// the readers take them directly instead of asking the shell through a link.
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
    MAIN_OPT_EDITOR, // the level-editor link may be opened
    MAIN_OPTION_COUNT
};

// One flag per option: 0 until the option is seen. The level and movie flags are also set by
// bare ".lvt" and ".knx" words.
extern uint32_t CommandLineFlags[MAIN_OPTION_COUNT];

constexpr int MAIN_NAME_FIELD = 512;
extern char LevelName[MAIN_NAME_FIELD];
extern char UserName[80];      // the settings user; empty = "Default User"
extern char NetDriverName[50]; // upper case
extern char LocationText[31];
extern char ExtraText[31];
extern char SessionPassword[40];
extern char ServerPassword[40];
extern int32_t HeartBeatPeriod;
extern char* HeartBeatAddress; // tracked-heap block, or null
extern uint32_t HeartBeatAddressLength;
extern uint32_t Difficulty; // 0x100000, 0x200000, 0x400000 or 0x800000
extern int32_t MasterVolume;

constexpr uint32_t GAME_HOTKEY_B = 0x1; // GameFlags: set by Ctrl+Alt+B
constexpr uint32_t GAME_LOOP_RUNNING = 0x2;
constexpr uint32_t GAME_WORLD_LOADED = 0x20;
constexpr uint32_t GAME_PUSHED = 0x80;
constexpr uint32_t GAME_NO_SAVE = 0x100;
constexpr uint32_t GAME_3D_WANTED = 0x800;  // GameFlags: 3D display wanted ...
constexpr uint32_t GAME_3D_ACTIVE = 0x1000; // ... and active: the 3D rasterizer is in use
extern uint32_t GameFlags;
extern uint32_t GameType;                 // 4 network client, 5 network host
extern int32_t GameClass;                 // 0-6, as the host announces it
constexpr uint32_t MAIN_GAME_CLASSES = 7; // 0 none .. 6 Death Match
extern const uint32_t GameClassFlags[MAIN_GAME_CLASSES];
extern uint32_t PlayerOptionFlags; // the cheat bits
// The game-option word: bit 0 mirrors start option 1 (set by the front end's game setup), the
// top bit is friendly fire.
extern uint32_t GameOptions;
extern uint32_t DebugFlags;
extern int32_t GameState;
extern int32_t PrevGameState;
extern int FullScreenFlag; // set by "fs", and by binding a driver that takes the screen
extern int WindowedFlag;   // set by "w", and by binding a driver that draws into a window
extern void* LocalPlayer;  // the local player's record, null when none
// The router's session figures, kept by the router wherever they change: the local client
// number (1 alone and on the host; a joiner's own once the host gave it, -1 while the join waits
// for it), the clients known in the session, and whether a session is open.
extern int32_t NetLocalClient;
extern uint32_t NetClientCount;
extern bool NetSessionOpen;
extern void* LoadedLevel; // the loaded level, null when none
// Cleared while the display mode changes, set again once the new mode is up.
extern int32_t WindowReady;

// The level statistics (index 8: secrets found).
constexpr int MAIN_STATS = 15;
extern int32_t LevelStats[MAIN_STATS];
// The game settings' default weapons and ammunition, entries 1-9; null when the key is missing.
extern char* WeaponNames[10];
extern char* AmmoNames[10];
// The game's sound list ("sounds.lst"): registered sounds by entry, empty entries 0; a
// tracked-heap table, or null.
extern uintptr_t* ListedSounds;
extern int32_t ListedSoundCount;
// The boss showdown's id, set by the boss's logic and kept in saved games.
extern uint32_t ShowdownId;
// The showdown's result (1 a clean kill, 2 not), set by the showdown enemies, cleared at every
// level start.
extern uint32_t ShowdownResult;

// The display mode's size, the view rectangle (x, y, width, height) in it, the view box size
// (1..16), and the frames in which the border is still repainted.
extern int32_t DisplayWidth;
extern int32_t DisplayHeight;
extern int32_t ViewRect[4];
extern int32_t ViewBoxSize;
extern int32_t FullRedrawCount;
// The game settings word (0x2 gore off, 0x8 GORE_SWITCH, 0x10 GORE_DEF) and the badge rank of the
// level summary (1-4).
extern uint32_t GameSettings;
extern int32_t BadgeLevel;
// The core loop's flags: leave it, open the display again, show the in-game menu at the next
// pass; LOOP_HOST_QUIT is set with LOOP_QUIT when the end comes from outside (the window closed,
// the system asking the program to end) rather than from the game: nothing more is shown then.
constexpr uint32_t LOOP_QUIT = 0x1;
constexpr uint32_t LOOP_REOPEN = 0x2;
constexpr uint32_t LOOP_GAME_MENU = 0x4;
constexpr uint32_t LOOP_HOST_QUIT = 0x8;
extern uint32_t LoopFlags;
extern int32_t CharacterId; // 1-6
extern int32_t Team;        // 1 red, 2 blue, 3 green, 4 black; 0 none
// The game totals, beside the level's `LevelStats`.
extern int32_t GameStats[MAIN_STATS];
// The level a level-changing trigger pushes, and the wall, sector or actor it named as the
// place to report back to (null when none).
extern char PushedLevelName[MAIN_NAME_FIELD];
extern void* SpawnClient;
// Build date and time, then " -- v. " and DU.VER's first line: the window's title.
extern char VersionText[200];
// The program's full file name and its directory with a trailing separator (empty until the
// start-up records them).
extern char ProgramPath[260];
extern char ProgramDirectory[260];
// Writes the program's directory and "SAVE\" into `buffer` (cut to `size`) and creates it; 0
// (and an empty buffer) when the path does not fit.
int Platform_MakeSaveDir(char* buffer, uint32_t size);
// A saved-game slot's file in the SAVE folder ("SAVE%03u.DSG"); empty when the folder cannot be
// made.
void Main_MakeSlotName(uint32_t slot, char* buffer, uint32_t size);

// Whether the 3D rasterizer draws: wanted and active.
bool Shell_3DInUse(void);
// The services of the shell and the front end that modules of every layer below them call: the
// modal loops' background service, the window's pump, the load screen's progress and the
// message table's lines. One slot each, filled at the shell's wiring point; until then a call
// does nothing and every text is unknown. Callers use the plain functions below.
struct ShellLinks
{
    void (*ModalService)(void);
    void (*ProcessMessages)(void); // an interrupt or termination closes the menus
    void (*UpdateLoadScreen)(int32_t textId, int32_t low, int32_t high, int32_t current);
    int (*GetMessageText)(int32_t id, char* buffer, uint32_t size); // 0 and empty when unknown
    void (*PostInfo)(int32_t id);                                   // a line on the info display
};
ShellLinks* Shell_GetLinks(void);
void Shell_ModalService(void);
void Shell_ProcessMessages(void);
void Shell_UpdateLoadScreen(int32_t textId, int32_t low, int32_t high, int32_t current);
int Shell_GetMessageText(int32_t id, char* buffer, uint32_t size);
void Shell_PostInfo(int32_t id);

// A new game state; the current one becomes the previous one.
void Shell_SetGameState(int32_t state);
// The difficulty word's level: bits 20-23 are the levels 1-4; 2 for any other word.
int Shell_DifficultyLevel(void);
// The level's counters added into the game totals, and the rating of a record of counters.
void Shell_AccumulateLevelStats(void);
int32_t Shell_ComputeRating(const int32_t* stats);

// The view boxes that frame the view: entry 0 and the entry after the last have no width.
struct ViewBoxEntry
{
    float left, top, width, height; // fractions of the display
    int32_t statusMode;             // 2 with the status panel, 1 and 0 full-screen views
};
constexpr int MAIN_VIEWBOX_ENTRIES = 18;
extern const ViewBoxEntry ViewBoxTable[MAIN_VIEWBOX_ENTRIES];
// The entries before the terminating zero-width one, entry 0 counted.
int32_t Main_GetViewBoxCount(void);
// Scales the rectangle by the entry's fractions, each rounded to the nearest integer; a size
// out of range leaves it.
void Main_ScaleViewBox(int32_t size, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Stores the master volume in the user's "SOUND" settings and keeps the value read back.
int32_t Main_SetMasterVolume(int32_t volume);

// The story's module mode: every entry, cinematics only, levels only; kept in the machine
// setting "RCP" / "Module Mode".
constexpr int32_t RCP_MODULE_ALL = 0;
constexpr int32_t RCP_MODULE_CINEMATICS = 1;
constexpr int32_t RCP_MODULE_LEVELS = 2;
extern int32_t ModuleMode;
int32_t Rcp_GetModuleMode(void);
int Rcp_SetModuleMode(int32_t mode);
