// The FX module: short-lived decoration actors and their logics (blood drops, bubbles, sparks,
// explosion fragments, dust puffs, splashes, bullet holes), the thrown objects' and the mine
// car's physics logics, the rail sounds of rolling things and the train sway. In a session of
// several machines most spawners also tell the peers, which make the same effect locally.
// Effects are local actors without network ids and are never saved.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/sector.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

// FXSpawn kinds.
constexpr uint16_t FX_KIND_BLOOD = 0;
constexpr uint16_t FX_KIND_BUBBLES = 1;
constexpr uint16_t FX_KIND_SPARKS = 2;
constexpr uint16_t FX_KIND_FRAGMENTS = 3;
constexpr uint16_t FX_KIND_DUST = 4;
constexpr uint16_t FX_KIND_DUST_SILENT = 5;
// The most effects one FXSpawn from a peer makes.
constexpr uint16_t FX_PEER_COUNT_MAX = 16;
constexpr int FX_BULLET_HOLES = 32;

// The sound state of a rolling object: the looping rail sound, the thunk every 10 units, the
// pull sound while it climbs.
struct RailSoundSet
{
    DigiSound* rail;
    SoundHandle railInstance;
    DigiSound* thunk;
    float distance;
    DigiSound* pull;
    SoundHandle pullInstance; // 0 while not playing
};

// What the module needs of the network and the shell, filled by the wiring. Null slots: a
// single machine with gore on.
struct FXLinks
{
    // FXSpawn (1038) to the peers.
    void (*PostSpawn)(uint16_t kind, Sector* sector, const float position[3], uint16_t count);
    // The game settings' gore-off switch.
};
FXLinks* FX_GetLinks(void);

int FX_SysInitialize(SystemServices* services, ModuleDesc* desc);
void FX_SysTerminate(void);
int FX_SysStartup(void);
void FX_SysShutdown(void);
int FX_SysSave(SysWriteFunc write);
int FX_SysRestore(SysReadFunc read);
int FX_SysPause(void);
void FX_SysResume(void);
int FX_SysOpen(void);
int FX_SysClose(void);

// Registers the effect logics by name.
void FX_RegisterLogics(void);

// Spawners.
void FX_SpawnBloodNet(Sector* sector, const float position[3], int count);
void FX_SpawnBlood(Sector* sector, const float position[3], int count);
void FX_SpawnBubbles(Sector* sector, const float position[3], int count);
void FX_SpawnBubble(Sector* sector, const float position[3]);
void FX_SpawnSparks(Sector* sector, const float position[3], int count);
void FX_SpawnSpark(Sector* sector, const float position[3]);
void FX_SpawnExplosionFragments(Sector* sector, const float position[3]);
void FX_SpawnExplosionFragment(Sector* sector, const float position[3]);
void FX_SpawnDustNet(Sector* sector, const float position[3], int count);
void FX_SpawnDust(Sector* sector, const float position[3], int count);
void FX_SpawnSmallSplash(Sector* sector, const float position[3], int withSound);
void FX_SpawnSplash(Sector* sector, const float position[3], int withSound, float scale);
void FX_SpawnBulletHole(Sector* sector, const float position[3]);
// An FXSpawn from a peer: the named spawner with the count clamped to FX_PEER_COUNT_MAX; an
// unknown kind is refused and logged.
void FX_SpawnFromPeer(uint16_t kind, Sector* sector, const float position[3], uint16_t count);

// Rail sounds.
void FX_StartRailSounds(RailSoundSet* set, Actor* actor);
void FX_AttachRailSounds(void* ignored, Actor* actor, RailSoundSet* set);
void FX_StopRailSounds(RailSoundSet* set);
void FX_UpdateRailSound(RailSoundSet* set, float distance, float speed, const float position[3]);
void FX_PlayPullSound(RailSoundSet* set, const float position[3]);
void FX_StopPullSound(RailSoundSet* set);
// The rail sounds of a rolling actor (a mine car's own, or the player's), null for none.
RailSoundSet* FX_RailSoundsOf(Actor* actor);
// The pull sound of the rail set an actor rides, started at the actor's place.
void FX_PlayActorPullSound(Actor* actor);
// The actor's rail sounds: the pull stopped, and the rail sound moved on.
void FX_StopActorPullSound(Actor* actor);
void FX_UpdateActorRailSound(Actor* actor, float distance, float speed, const float position[3]);

void FX_ApplySway(Actor* actor);

// Effect logics.
CmmWord FX_MineCar(int argc, CmmWord* argv);
CmmWord FX_Dynamite(int argc, CmmWord* argv);
CmmWord FX_Knife(int argc, CmmWord* argv);
CmmWord FX_Spark(int argc, CmmWord* argv);
CmmWord FX_ExplosionFragment(int argc, CmmWord* argv);
CmmWord fx_BubbleLogic(int argc, CmmWord* argv);
CmmWord fx_BloodLogic(int argc, CmmWord* argv);
void fx_BulletHoleDeleted(Actor* actor);
// The actor in a bullet-hole slot (tests), null when empty or outside.
Actor* FX_GetBulletHole(int slot);
