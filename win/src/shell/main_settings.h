// The game settings read from the items file, the statistics, the listed sounds and the
// player's start.
#pragma once
#include <cstdint>

#include "util/src/shellstate.h"
#include "win/src/multiplayer/netmsg.h"

extern char DefaultPickupSound[68];
extern uint32_t JoinAnnounced[2];

int Main_LoadGameSettings(void);
void Main_ResetPlayerOptions(void);
// The local player's actor, at the host's start position (its angles in degrees: yaw, pitch,
// roll), or, with none, at the level's first sector.
void Main_SpawnPlayer(const NetStartPosition* start);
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
