// The Level module: level files (".lvt", 'LVTF') build the sectors, walls, vertices and slopes of
// the world; object files (".obt", 'OBTF') place actors, start positions and sound emitters; the
// level's item file sets its settings; the level keeps its palettes, colour maps, extra colour
// tables and point sounds. The data of an 'LVTF' resource is the `Level` record, a handle block.
#pragma once
#include <cstdint>

#include "db/src/db.h"
#include "db/src/sector.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"
#include "util/src/tokenize.h"

struct Actor;
struct DigiSound;
struct SymbolTable;
struct Wall;

constexpr uint32_t LEVEL_TYPE_LVTF = 0x4C565446;  // 'LVTF'
constexpr uint32_t LEVEL_TYPE_OBTF = 0x4F425446;  // 'OBTF'
constexpr uint32_t LEVEL_PARSER_LVT = 0x2E4C5654; // ".LVT"
constexpr uint32_t LEVEL_PARSER_OBT = 0x2E4F4254; // ".OBT"
constexpr int LEVEL_NAME_FIELD = 33;              // 32 characters and the terminator
constexpr int LEVEL_SHADES = 16;

enum LevelTextureKind : uint16_t
{
    LEVEL_TEXTURE_PLAIN = 1,
    LEVEL_TEXTURE_ANIMATED = 2,
};

struct LevelTexture
{
    uint16_t useCount;
    uint16_t usage; // surfaces that show it (developer mode)
    uint16_t kind;
    ResHandle handle; // a 'TXTM' texture or an 'ATXF' script
};

struct LevelShade
{
    uint32_t colour; // red bits 0-7, green 8-15, blue 16-23
    int32_t percent;
    int32_t kind; // 1 G, 2 T, 3 L; 0 no entry
};

struct LevelPtSound
{
    DigiSound* sound;
    uintptr_t instance; // SoundHandle while it plays, 0 when silent
    float layer;
    float x, y, z;
    uint32_t owner;
};

struct Level
{
    char name[LEVEL_NAME_FIELD];
    char music[LEVEL_NAME_FIELD];
    char (*paletteNames)[LEVEL_NAME_FIELD];
    char (*cmapNames)[LEVEL_NAME_FIELD];
    uint8_t paletteCount;
    uint8_t cmapCount;
    int32_t versionMajor;
    int32_t versionMinor;
    uint32_t levelChecksum;
    uint32_t dataChecksum;
    uint32_t objectChecksum;
    ResHandle itemBlock;
    ResHandle musicScript;
    ResHandle depthMap;
    uint8_t currentCMap;
    ResHandle colorMap;
    uint8_t currentPalette;
    ResHandle palette;
    MHANDLE extraTables[3];
    LevelShade shades[LEVEL_SHADES];
    float lightSource[4];
    float parallax[2];
    int32_t sectorCount;
    Sector* sectors;
    int32_t textureCount;
    LevelTexture* textures;
    ListId ptSounds;
    int32_t highestLayer;
    int32_t lowestLayer;
    DigiSound* blueWonSound;
    DigiSound* redWonSound;
    DigiSound* docWonSound;
    DigiSound* tagTransferSound;
    uint32_t flags;
    SymbolTable* sectorNames; // the names the level script finds sectors by
};

// A start position handed to the host side: the sector's level id, the place, the angles in
// degrees.
struct StartPosition
{
    uint32_t sectorId;
    float x, y, z;
    float pitch, yaw, roll;
};

// What the level needs of the shell, gameplay and multiplayer layers, filled by the wiring. The
// load screen's steps are the shell state's plain call (Shell_UpdateLoadScreen).
struct LevelLinks
{
    void (*addLoadProgress)(int32_t steps);
    Actor* (*createActorByName)(const char* name, Sector* sector, float x, float y, float z,
                                int kind, uint32_t objectId);
    void (*setStartPosition)(const StartPosition* start);
    void (*addStartPosition)(const StartPosition* start);
    void (*linkVisibleNodes)(void);
    Sector* (*localPlayerSector)(void);
    // The music script's place in the level's saved block (the front end's cue scripts):
    // 0 when written or read.
    int (*saveMusicScript)(SysWriteFunc write, ResHandle script);
    int (*restoreMusicScript)(SysReadFunc read, ResHandle* slot);
};
LevelLinks* Level_GetLinks(void);
// The shell's load of a level file (with its palettes) as the running level, for a restore
// that finds none loaded; 0 success. Null: such a restore reads only the block's head.
typedef int (*LevelLoadFunc)(const char* file);
void Level_SetLoadFunc(LevelLoadFunc load);

typedef void (*LevelFreeHook)(Level* level);

int Level_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Level_SysTerminate(void);
int Level_SysStartup(void);
void Level_SysShutdown(void);
int Level_SysSave(SysWriteFunc write);
int Level_SysRestore(SysReadFunc read);

// Registers the loader of 'LVTF' and 'OBTF'.
void Level_RegisterTypes(void);
int32_t Level_ResHandler(ResRequest* request);
// 0 success, 1 failure (nothing is left built).
int Level_Load(ResRequest* request);
int level_LoadObjects(ResRequest* request);
void level_LoadItemFile(const char* levelName, Level* level);
int Level_AddFreeHook(LevelFreeHook hook);
int32_t Level_ClearHiddenWallTextures(void);

int Level_ChangePalette(ResHandle level, int index, int fallback);
// The loaded level's palette `index` (no fallback), when a level is loaded.
void Level_ChangeLoadedPalette(uint32_t index);
int Level_ChangeCMap(ResHandle level, int index);
int Level_CopyCMapTables(ResHandle level);
LevelPtSound* Level_AddPtSound(Level* level, const char* name, float x, float y, float z,
                               float layer, uint8_t priority, uint32_t owner);
int Level_UpdatePtSounds(ResHandle level);
int SysDef_SetPickupSound(const char* name);
DigiSound* SysDef_GetPickupSound(void);

// The shell's entries: the current palette index, the spawn-client references of replication.
uint32_t Level_GetPalette(void* level);
uint32_t Level_DescribeSpawnClient(void* level, void* client, uint32_t reference[2]);
void* Level_FindSpawnClient(void* level, uint32_t type, const uint32_t reference[2]);

// The sector array of a level for the world database (both null/0 without a level).
SectorArray Level_GetSectorArray(ResHandle level);
// The world database's view of the loaded level: its sectors (null and 0 without a level), and
// the level content's logic owners, the walls' animated textures beside triggers and elevators
// (1 for a logic owner that has no record).
Sector* Level_GetLoadedSectors(int32_t* count);
int Level_SaveLogicOwner(uint32_t type, DbIoFunc io, DbLogic* logic);
int Level_RestoreLogicOwner(uint32_t type, DbIoFunc io, void* object);
int Level_FreeLogicOwner(uint32_t type, void* object, DbLogic* logic);
// The taunt type of the last level item file (1 mine, 2 town, 3 cliff, 0 none) and the number of
// sectors of the last level that the automap tallies (sector flag bit 25).
int32_t Level_GetTauntType(void);
int32_t Level_GetTallyCount(void);
// A name from a level or object file names a file of the data directories only: a plain file
// name, no folders, no drive, not "." or "..".
bool Level_IsPlainName(const char* name);
