// Saved games: slot saves, push and pop, closing a game and the save stream.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"
#include "win/src/shell/main_options.h"

struct GraphBitmap;

extern uint32_t LastDifficulty;
// ShowdownResult is the shell's state (util/src/shellstate.h).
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
// The SAVE folder (created when missing) followed by `file`; a slot's file is the shell state's
// Main_MakeSlotName.
void Main_MakeSavePath(const char* file, char* buffer, uint32_t size);
// The stream's coding switch, for tests of the coded part alone: starts a stream on `file`
// with coding on (the writer or the reader), and ends it (the writer codes its last block).
void Main_BeginSaveStream(SysFile file);
int Main_EndSaveStream(void);
