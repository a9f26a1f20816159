// Level start, load and unload: the per-level open and close lists, the level file with its
// palettes and shade tables, its objects and script, the music script, and the load screen with
// its progress bar.
#pragma once
#include <cstdint>

#include "util/src/res.h"

typedef int (*MainLevelFunc)(void);
// The per-level open functions in order, and the close functions in the reverse order, each
// list ended by null.
extern const MainLevelFunc SysOpenList[];
extern const MainLevelFunc SysCloseList[];
constexpr int MAIN_LEVEL_MODULES = 19;
// Runs a list until a function returns non-zero; returns that result, 0 when all succeeded.
int Main_RunLevelList(const MainLevelFunc* list);

// 0 success, 1 the level or its object file could not be loaded, -12345 the host's level differs.
int Main_StartLevel(const char* name, int fresh);
void Main_UnloadLevel(void);
// Starts the loaded level's music script when the level names one (made on first use).
void Main_StartLevelMusic(void);
// The level-file part of a start: loads `file` ('LVTF') as the loaded level, with its palettes
// when asked; 0, or 1 when it cannot be loaded.
int Main_LoadLevel(const char* file, int withPalettes);
// The level of a saved game being restored, with its AI nodes made again from its objects (the
// game's actors come from the save; the nodes are not saved).
int Main_LoadSavedLevel(const char* file);
// The loaded level's music script, 0 when there is no level or it names none.
ResHandle Main_LevelMusicScript(void);
void Main_SetLevelMusicScript(ResHandle script); // after a restore brought its own back
// Preloads the level's palettes and colour maps, makes its depth map and sets palette 0 and
// colour map 0.
int Main_LoadPalettes(uintptr_t level);
// Sends the loaded level's palette again in full (after a display-mode change).
void Main_ResendLevelPalette(void);
// Builds shade slots 1-15 of every view from the level's shade entries; 1 without a colour map.
int Main_BuildLevelShadeTables(uintptr_t level);
// Loads the level script `file` ('INFF') for the loaded level; 0 (a missing script is logged).
int Main_LoadInf(const char* file);
// The "track" option's file name while a level runs (empty otherwise).
extern char TrackingFileName[512];

void Main_BeginLoadScreen(int32_t total);
void Main_EndLoadScreen(void);
int Main_LoadScreenOpen(void);
void Main_AddLoadProgress(int32_t steps);
void Main_UpdateLoadScreen(int32_t textId, int32_t low, int32_t high, int32_t current);
// The actors' part of a level load: its share of the bar and its line (903), then each actor.
void Main_BeginActorLoad(void);
void Main_ActorLoadProgress(uint32_t count, uint32_t index);
void main_DrawLoadScreen(void);
// The drawing part of an update: the text and the bar (and the whole screen again after an
// invalidation), without the services the update runs first.
void main_DrawLoadProgress(int32_t textId, int32_t low, int32_t high, int32_t current);
// The text colour and the rectangles of the text and the bar (x, y, width, height each).
uint32_t Main_GetLoadScreenLayout(int32_t text[4], int32_t bar[4]);
// The progress bar's width for an update of [low, high] at `current` (-1: the bar is not
// touched), from the steps done, the steps before the last advance and the total.
int32_t Main_LoadBarWidth(int32_t low, int32_t high, int32_t current);
// The steps done; the total, the steps before the last advance and the bar width drawn last
// (-1 none) through the pointers given.
int32_t Main_GetLoadProgress(int32_t* total, int32_t* before, int32_t* barWidth);

// Pumps the window messages; an interrupt or termination signal closes the game as the
// window's close does.
void Main_ProcessMessages(void);
