// The Map module: the automap, a line drawing of the walls the player has seen on one layer,
// the player as an arrow, team mates and flags in team games. Drawn over the view (overlay) or
// alone (full screen), north up (aligned) or turning with the player (oriented).
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

struct View;
struct Level;
struct Actor;

// Map flag bits kept by the player module.
constexpr uint32_t MAP_FLAG_FULLSCREEN = 0x1;
constexpr uint32_t MAP_FLAG_OVERLAY = 0x2;
constexpr uint32_t MAP_FLAG_ORIENTED = 0x4;
constexpr uint32_t MAP_FLAG_KEPT = 0x8;

// Wall and sector bits the map reads.
constexpr uint32_t MAP_WALL_NEVER = 0x20000;     // first flags word: never on the map
constexpr uint32_t MAP_WALL_NO_REVEAL = 0x40000; // first flags word: not shown by the reveal
constexpr uint32_t MAP_WALL_SEEN = 0x40000000;   // second flags word: set when drawn
constexpr uint32_t MAP_SECTOR_NEVER = 0x20000000;

// Colours (palette indices).
constexpr uint8_t MAP_COLOUR_SEEN = 15;
constexpr uint8_t MAP_COLOUR_REVEALED = 7;
constexpr uint8_t MAP_COLOUR_PLAYER = 14;
constexpr uint8_t MAP_COLOUR_RED = 4;
constexpr uint8_t MAP_COLOUR_BLUE = 9;
constexpr uint8_t MAP_COLOUR_GOOD = 12;
constexpr uint8_t MAP_COLOUR_BAD = 8;

int Map_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Map_SysTerminate(void);
int Map_SysStartup(void);
void Map_SysShutdown(void);
int Map_SysSave(SysWriteFunc write);
int Map_SysRestore(SysReadFunc read);
int Map_SysOpen(void);
int Map_SysClose(void);

void Map_SetMode(int mode);
int Map_GetMode(void);
// Switches the map off (death, a level's end).
void Map_Close(void);
void Map_Draw(View* view, Level* level, GraphBitmap* bitmap, const GraphRect* rect);
void Map_DoCommand(View* view, Level* level, Actor* actor, int command);
void Map_ClearReveal(void);
void Map_ToggleProbe(void);
void Map_ToggleLabels(void);
void Map_SetBackground(void* picture);
void* Map_GetBackground(void);

// For tests: the state the commands change.
struct MapState
{
    float zoom;
    float centreX, centreZ;
    float layer;
    int following;
    int allLayers;
    int reveal;
    int armed;
    int activeMode;
};
MapState Map_GetState(void);
