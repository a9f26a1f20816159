// The MuScript module: music played as a script of numbered cues (".msc" files, resource type
// 'MSCB'). A running script carries out one command at a time and moves on each time the music
// layer reports that the playing piece advanced.
#pragma once
#include <cstdint>

#include "util/src/music.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr uint32_t MUSCRIPT_TYPE = 0x4D534342; // 'MSCB'
constexpr uint32_t MUSCRIPT_RUNNING = 0x10000;
constexpr uint32_t MUSCRIPT_RESTORED = 0x40000;
constexpr uint32_t MUSCRIPT_PLAY = 1; // "CD_TRACK"
constexpr uint32_t MUSCRIPT_GOTO = 3; // "GOTO_CUE"
constexpr int MUSCRIPT_NAME = 17;     // 16 characters and the terminator
constexpr int32_t MUSCRIPT_DEFAULT_VOLUME = 26;

struct MusicCommand
{
    uint32_t kind;
    char name[MUSCRIPT_NAME]; // the piece of a play command, empty otherwise
    uint8_t number;           // the track, or the 0-based target cue; both modulo 256
    MHANDLE next;             // the next command of the cue, null after the last
};

struct MusicCue
{
    MHANDLE current; // the command being carried out; null until the cue is entered
    MHANDLE first;   // null for a cue without commands
};

struct MusicScript
{
    uint32_t flags;
    int32_t cueCount;
    int32_t startCue; // 0-based
    MusicPiece openPiece;
    int32_t currentCue;
    MusicCue cues[1]; // cueCount entries
};

int MuScript_SysInitialize(SystemServices* services, ModuleDesc* desc);
void MuScript_SysTerminate(void);
int MuScript_SysStartup(void);
void MuScript_SysShutdown(void);
int MuScript_SysSave(SysWriteFunc write);
int MuScript_SysRestore(SysReadFunc read);
int MuScript_SysOpen(void);
int MuScript_SysClose(void);

// The loader of 'MSCB'.
int32_t MuScript_LoadResource(ResRequest* request);
void MuScript_RegisterType(void);
// Reads an open script file; the script's handle, or null.
MHANDLE muScript_LoadMuScriptFile(SysFile file);

int MuScript_Start(ResHandle script);
// The level script that the last restore brought back (0 when none), handed out once.
ResHandle MuScript_TakeRestored(void);
int MuScript_Stop(ResHandle script);
// Reads every pending music message and lets the script react: the result of the last advance
// or replay (0 when a piece started or a jump was made), 1 when there was none.
int Music_SysProcess(ResHandle script);

int32_t MuScript_GetVolume(void);
void MuScript_SetVolume(int32_t volume);

// The level script's name and cue within the level's saved-game block.
int MuScript_SaveFile(SysWriteFunc write, ResHandle script);
int MuScript_RestoreFile(SysReadFunc read, ResHandle* slot);
