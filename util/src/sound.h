// The Sound module: the registry of digital sounds, the table of play instances and the link
// to the one bound sound driver (volumes, listener, host callbacks, stream entries). Game code
// never talks to a sound driver; everything it hears goes through here. The records that
// cross into the driver are in contracts/driver_abi.h.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr int32_t SOUND_INSTANCES = 200; // handles 1-199; 0 is never handed out
constexpr uint32_t SOUND_NAME_FIELD = 13;

// Instance flags.
constexpr uint16_t SOUND_INST_USED = 0x1;
constexpr uint16_t SOUND_INST_PLAYING = 0x2;
constexpr uint16_t SOUND_INST_DELAY_ASKED = 0x4;
constexpr uint16_t SOUND_INST_START_PENDING = 0x8;
constexpr uint16_t SOUND_INST_TIMED_STOP = 0x10;
constexpr uint16_t SOUND_INST_ADJUST = 0x200; // pass every change to the driver at once

// Instance callback kinds.
constexpr int32_t SOUND_CB_FINISHED = 1; // the instance is released after the call
constexpr int32_t SOUND_CB_NOTIFY = 2;
constexpr int32_t SOUND_CB_STARTED = 3; // a delayed start has just been made

// Instance parameter codes of Sound_SetInstParam.
enum SoundParam : int32_t
{
    SOUND_PARAM_PRIORITY = 0,
    SOUND_PARAM_VOLUME = 1,
    SOUND_PARAM_PAN = 2,
    SOUND_PARAM_POSITION = 4,
    SOUND_PARAM_VELOCITY = 5,
    SOUND_PARAM_DELAY = 6,
    SOUND_PARAM_GROUP = 7,
    SOUND_PARAM_FREQUENCY = 8,
    SOUND_PARAM_STOP_AFTER = 9,
};

// Called with (callback data, kind, pointer to the handle). A kind-1 callback that sets the
// handle to 0 has released the instance itself.
typedef void (*SoundInstCallback)(uintptr_t data, int32_t kind, SoundHandle* handle);

// One registered sound; referred to by its address, which is also its id.
struct DigiSound
{
    uintptr_t id;
    uint32_t resType;
    uint32_t playFlags; // default play flags of new instances
    uint32_t lastUse;
    ResHandle dataHandle; // held while a driver holds the data
    void* data;           // locked data while a driver holds it
    SoundInstCallback callback;
    uint8_t volume;
    uint8_t priority;
    int32_t allocCount;    // driver loads not yet given back
    int32_t instanceCount; // instances referring to it
    int32_t useCount;      // registrations not yet dropped
    uint32_t fileExists;
    char name[SOUND_NAME_FIELD];
};

struct SoundInstance
{
    uint16_t flags;
    SoundInstCallback callback;
    uintptr_t callbackData;
    uint32_t startTime; // "Delay"
    uint32_t stopTime;  // "Timer"
    SoundPlayParams params;
};

// Volume groups of Sound_SetGroupVolume.
constexpr int SOUND_GROUP_EFFECTS_INDEX = 0; // "Effects Volume"
constexpr int SOUND_GROUP_TAUNTS_INDEX = 1;  // "Taunts Volume"

constexpr const char* SOUND_DEFAULT_DRIVER = "ZAVDSND.DLL";

int Sound_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Sound_SysTerminate(void);
int Sound_SysStartup(void);
void Sound_SysShutdown(void);
int Sound_SysSave(SysWriteFunc write);
int Sound_SysRestore(SysReadFunc read);
int Sound_SysPause(void);
void Sound_SysResume(void);

// Registry. A sound of 0 is tolerated everywhere.
DigiSound* Sound_RegisterDigi(const char* name, uint32_t resType, uint8_t priority);
void Sound_UnregisterDigi(DigiSound* sound);
int Sound_SetDigiPlayFlags(DigiSound* sound, uint32_t flags);
uint32_t Sound_GetDigiPlayFlags(DigiSound* sound);
int Sound_SetDigiVolume(DigiSound* sound, uint8_t volume);
uint8_t Sound_GetDigiVolume(DigiSound* sound);
uint8_t Sound_GetDigiPriority(DigiSound* sound);
// Copies the name, always terminated and cut to the buffer; 1, or 0 (empty text) for a null
// or invalid sound.
int Sound_GetDigiName(DigiSound* sound, char* buffer, uint32_t size);
int Sound_ValidateDigi(DigiSound* sound);

// Instances.
SoundHandle Sound_CreateInstance(DigiSound* sound);
int Sound_StartInstance(SoundHandle handle);
void Sound_StopInstance(SoundHandle handle);
// Gives an instance back without telling the driver (no effect on a free one).
void Sound_ReleaseInstance(SoundHandle handle);
void Sound_StopAll(void);
int Sound_SetInstParam(SoundHandle handle, int32_t code, int32_t count, const float* values);
int Sound_SetInstParamValue(SoundHandle handle, int32_t code, float value);
int Sound_SetInstPosition(SoundHandle handle, float x, float y, float z);
int Sound_SetInstVelocity(SoundHandle handle, float x, float y, float z);
int Sound_SetInstPosVel(SoundHandle handle, float x, float y, float z, float vx, float vy,
                        float vz);
int Sound_SetInstPlayFlags(SoundHandle handle, uint32_t flags);
uint32_t Sound_GetInstPlayFlags(SoundHandle handle);
int Sound_SetInstCallback(SoundHandle handle, SoundInstCallback callback, uintptr_t data);
DigiSound* Sound_GetInstDigi(SoundHandle handle);
SoundPlayParams* Sound_GetInstPlayParams(SoundHandle handle);
int Sound_GetInstStatus(SoundHandle handle);
int Sound_GetInstParam(SoundHandle handle, int32_t param, int32_t count, float* out);
// The flags word of an instance (0 for a handle outside the table).
uint16_t Sound_GetInstFlags(SoundHandle handle);
void Sound_Update(uint32_t now);
void Sound_SysProcess(void);

// Sound references inside other modules' saved-game blocks. 0 while every transfer was
// complete (and, when restoring, the reference was sound).
int Sound_SaveDigi(SysWriteFunc write, DigiSound* sound);
int Sound_RestoreDigi(SysReadFunc read, DigiSound** out);
void Sound_DumpUsage(SysFile file);

// Driver link.
int Sound_OpenDriver(const char* name);
void Sound_CloseDriver(void);
int Sound_IsDriverBound(void);
int Sound_SetMaxPlayBuffers(int32_t count);
int32_t Sound_GetMaxPlayBuffers(void);
void Sound_SetMasterVolume(int32_t volume);
int32_t Sound_GetMasterVolume(void);
int Sound_SetGroupVolume(int group, int32_t volume);
int32_t Sound_GetGroupVolume(int group);
int Sound_GetEffectsVolume(void);
int Sound_SetEffectsVolume(int32_t volume);
int Sound_GetStreamVolume(void);
int Sound_SetStreamVolume(int32_t volume);
void Sound_SetDistanceScale(float scale);
float Sound_GetDistanceScale(void);
void Sound_SetHearingDistance(float distance);
float Sound_GetHearingDistance(void);
void Sound_SetViewerPosition(float x, float y, float z, float vx, float vy, float vz,
                             float heading);
void Sound_GetStreamInterface(SoundStreamFuncs* out);

// Host callbacks handed to the driver.
void* Sound_LoadDigiData(DigiSound* sound);
int Sound_FreeDigiData(DigiSound* sound);
