// The Misc module: the game utilities the gameplay modules share. It owns the per-level list of
// tracked sounds (sounds that follow an actor or sit at a point, halved out of sight, copied to
// the players within hearing in a network game, released when they finish or their actor goes)
// and the 'WAVD' loader; it also holds the player's mode switches, the display-mode switch with
// the fixed palette entries, screen clearing, the save-field routines every module uses, and
// the reader of the autoplay file.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

// Tracked-sound play flags.
constexpr uint32_t MISC_SOUND_LOOP = 0x1;
constexpr uint32_t MISC_SOUND_LOCAL = 0x4;      // no copy to other players
constexpr uint32_t MISC_SOUND_UNREGISTER = 0x8; // the registration ends with the sound
constexpr uint32_t MISC_SOUND_FULL = 0x10;      // no visibility test

constexpr float MISC_HEARING_DEFAULT = 1000.0f;
constexpr int MISC_SOUND_NAME = 100;

struct TrackedSound
{
    Actor* actor; // followed; none for a point sound or the local player's own
    SoundHandle instance;
    uint32_t flags;
};
// A tracked-sound handle is the address of its list item.
typedef uintptr_t MiscSoundHandle;

// What the module needs of higher layers and of modules not beside it, filled by the wiring.
struct MiscLinks
{
    // Network, for every gameplay module and the front end (through the plain calls below): the
    // player actor of a client slot (null when the slot has no address or no player), a client's
    // name (null when none), and a moving actor's dead-reckoning record, so other machines see
    // it move.
    Actor* (*GetClientPlayer)(uint32_t client);
    const char* (*GetClientName)(uint32_t client);
    void (*AddDeadReckoning)(Actor* actor);
    // PlaySoundActor and PlaySoundPosition messages, posted unreliably with klumps allowed.
    void (*PostSoundActor)(uint32_t destination, uint32_t origin, const char* name,
                           uint8_t priority, uint8_t volume, uint32_t flags);
    void (*PostSoundPosition)(uint32_t destination, const char* name, uint8_t priority,
                              uint8_t volume, uint32_t flags, Sector* sector, const float* point);
    // The front end's volume settings (null: the kept ones); its info line is the shell
    // state's plain call (Shell_PostInfo).
    void (*ApplyVolumes)(const int32_t* record);
    // The shell's window-ready flag and its screen-buffer descriptor (refreshed by a lock and an
    // unlock of the back buffer); its message pump is Shell_ProcessMessages.
    int (*RefreshScreenBuffer)(void);
};
MiscLinks* Misc_GetLinks(void);

int Misc_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Misc_SysTerminate(void);
int Misc_SysStartup(void);
void Misc_SysShutdown(void);
int Misc_SysSave(SysWriteFunc write);
int Misc_SysRestore(SysReadFunc read);
int Misc_SysPause(void);
void Misc_SysResume(void);
int Misc_SysOpen(void);
int Misc_SysClose(void);

// Tracked sounds.
MiscSoundHandle Misc_PlaySoundAtActor(DigiSound* sound, Actor* actor, uint8_t priority,
                                      uint8_t volume, uint32_t flags);
MiscSoundHandle Misc_PlaySoundAtPosition(DigiSound* sound, Sector* sector, const float* point,
                                         uint8_t priority, uint8_t volume, uint32_t flags);
MiscSoundHandle Misc_PlaySoundFileAtActor(const char* name, Actor* actor, uint8_t priority,
                                          uint8_t volume, uint32_t flags);
MiscSoundHandle Misc_PlaySoundFileAtPosition(const char* name, Sector* sector, const float* point,
                                             uint8_t priority, uint8_t volume, uint32_t flags);
MiscSoundHandle Misc_StartTrackedSound(DigiSound* sound, Actor* actor, Sector* sector,
                                       const float* point, uint8_t priority, uint8_t volume,
                                       uint32_t flags);
void Misc_StopSound(MiscSoundHandle handle);
void Misc_StopSoundsByName(const char* name);
SoundHandle Misc_GetSoundInstance(MiscSoundHandle handle);
// Moves a tracked sound that still plays to `point`.
void Misc_MoveSound(MiscSoundHandle handle, const float point[3]);
void Misc_UpdateSounds(void);
void Misc_SoundFinished(uintptr_t handle, int32_t kind, SoundHandle* instance);
void Misc_StopActorSounds(Actor* actor);
int32_t misc_LoadWave(ResRequest* request);
// The number of tracked sounds (tests and the debug dump).
int Misc_TrackedSoundCount(void);

// Display.
void Misc_SetDisplayMode(DisplayMode* mode);
void Misc_ResetPalette(void);
void Misc_ClearScreens(void);
void Misc_ClearBackAndFlip(void);
void Misc_ClearBack(void);

// Mode settings.
int Misc_GetTextMode(void);
int Misc_GetVoiceMode(void);
int Misc_GetSfxMode(void);
int Misc_ToggleTextMode(void);
int Misc_ToggleVoiceMode(void);
int Misc_ToggleSfxMode(void);
int Misc_GetMusicMode(void);
void Misc_SetMusicMode(int mode);
int Misc_ToggleMusicMode(void);

// Save fields: the same call writes when `io` is the module's writer and reads when it is its
// reader; each value is a 32-bit little-endian word in the file.
typedef int (*MiscSaveIO)(void* data, uint32_t bytes);
int Misc_SaveRestoreLong(MiscSaveIO io, void* value);
int Misc_SaveRestoreVector(MiscSaveIO io, void* vector);
int Misc_SaveRestoreMatrix(MiscSaveIO io, void* matrix);

// Other.
void Misc_StrUpper(char* text);
// An info-line message by its text id (nothing while the front end is not wired).
void Misc_PostInfo(int32_t id);
// The network's client table and dead reckoning: null and nothing while not wired.
Actor* Misc_GetClientPlayer(uint32_t client);
const char* Misc_GetClientName(uint32_t client);
void Misc_AddDeadReckoning(Actor* actor);
void Misc_AddOil(int32_t amount);
int Misc_LoadAutoplayFile(const char* name);

// The autoplay record (read only by tests; nothing else in the game looks at it).
constexpr uint32_t MISC_AUTO_CHEATS = 0x1;
constexpr uint32_t MISC_AUTO_CHEATS_MSG = 0x2;
constexpr uint32_t MISC_AUTO_CHEATS_ALL = 0x4;
constexpr uint32_t MISC_AUTO_TIME_LIMIT = 0x8;
constexpr uint32_t MISC_AUTO_KILL_LIMIT = 0x10;
constexpr uint32_t MISC_AUTO_FRIENDLY_FIRE = 0x20;
struct MiscAutoplay
{
    int host;
    int gameClass;
    char gameName[65];
    char levelName[133];
    char playerName[65];
    uint32_t killLimit;
    uint32_t timeLimit;
    uint32_t options;
};
const MiscAutoplay* Misc_GetAutoplay(void);
