// The Shot module: every attack as a shot record. `Shot_Fire` carries a record out as an instant
// hit-scan test, a traced bullet with impact effects, or a projectile actor that flies, bounces,
// hurts what it touches, lies down as a pickup or explodes. Hits are never applied here: they
// are merged per target in the shot-post list and sent once a frame as Shot messages to the
// target's owner; at most one explosive projectile goes off per frame.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/sector.h"
#include "eng/src/math/emath.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct ProjectileDef;

// Shot kinds.
constexpr int32_t SHOT_HITSCAN = 0;
constexpr int32_t SHOT_BULLET = 1;
constexpr int32_t SHOT_PROJECTILE = 2;
constexpr int32_t SHOT_EXPLODING = 3;
constexpr int32_t SHOT_EXPLOSION = 4; // radius damage, made only by the detonation

constexpr int SHOT_NAME = 32;          // definition and model names, NUL included
constexpr uint32_t SHOT_NO_FUSE = ~0u; // fuse end of a projectile that never goes off
constexpr int SHOT_FRAME_IMPACTS = 5;  // bullet impacts per frame that draw effects
constexpr uint32_t SHOT_MSG_SHOT = 2001;
constexpr uint32_t SHOT_MSG_EXPLOSION = 1057;
// Sector flag bit 24: a projectile entering such a sector is gone.
constexpr uint32_t SHOT_SECTOR_SWALLOWS = 0x1000000;

// A shot record: plain values, copied freely.
struct ShotInfo
{
    int32_t kind;
    int32_t effects; // a traced bullet draws impact effects
    float damage;
    float mass;
    float rate;  // projectiles: launch speed; with mass the impulse of a hit
    float reach; // length of a hit-scan or bullet trace
    float x, y, z;
    Angle pitch, yaw;
    Sector* sector;
    Actor* shooter;
    ProjectileDef* projectile;
    CollideQuery query; // filled by the trace
};

// A projectile definition, one per projectile item name for the level.
struct ProjectileDef
{
    char name[SHOT_NAME];      // base name + ".itm": the lookup key
    char modelName[SHOT_NAME]; // ANIM
    ResHandle model;           // '3DOF'
    int16_t groundChor;
    ResHandle deadItem; // ITEM left when it comes to rest
    float radius;       // explosion radius
    float wallRadius;
    float rate;
    float mass;
    float damage; // at the centre
    float throwPitch;
    float collideRadius;
    int32_t life; // fuse, ms
    int32_t allowBounce;
    ResHandle explosion; // 'WAXF' costume; also makes the projectile explode when shot
    DigiSound* explodeSound;
    DigiSound* fuseSound;
};

// One per projectile actor, hung on it as its logic data.
struct ProjectileRecord
{
    Actor* actor;
    int32_t kind; // 2 or 3
    uint8_t held;
    uint8_t explodeNow;
    uint32_t fuseEnd; // SHOT_NO_FUSE for none
    ShotInfo shot;
    uint8_t bounced;
    uintptr_t fuseSound; // playing tracked sound, 0 none
    uintptr_t pickup;    // inventory pickup while lying on the ground, 0 none
    ProjectileDef* definition;
};

// One record of the shot-post list: the hits of a frame merged per source, target and kind.
struct ShotPost
{
    int32_t hits;
    int32_t blood;
    int32_t puffs; // negative: added for non-living targets (no ricochet sound)
    uint32_t source;
    uint32_t target;
    ShotInfo shot;
    MoveVector push;
    float bloodPoint[3];
    float puffPoint[3];
    Sector* bloodSector;
    Sector* puffSector;
};

// What the module needs of the network, filled by the wiring. Null slots: no message goes out
// and none is read.
struct ShotLinks
{
    // Shot (2001) to the target NID, origin the target, source the shooter, no flags.
    void (*PostShot)(uint32_t target, uint32_t source, const ShotInfo* shot);
    // Explosion (1057) to every machine, reliably.
    void (*PostExplosion)(const char* name, Sector* sector, const float position[3]);
    // A received Shot message read into a record (kind, damage, mass, rate, angles, hit point
    // and details) and its source NID; 0 when read.
    int (*ReadShot)(const void* message, ShotInfo* out, uint32_t* source);
};
ShotLinks* Shot_GetLinks(void);

// Module entries and the per-level open and close.
int Shot_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Shot_SysTerminate(void);
int Shot_SysStartup(void);
void Shot_SysShutdown(void);
int Shot_SysSave(SysWriteFunc write);
int Shot_SysRestore(SysReadFunc read);
int Shot_SysPause(void);
void Shot_SysResume(void);
int Shot_SysOpen(void);
int Shot_SysClose(void);

// Registers the two projectile logics by name.
void Shot_RegisterDispatchers(void);
// Per frame: one detonation, then every merged hit as one Shot message.
void Shot_Update(void);

int Shot_Fire(ShotInfo* shot, Actor** out, int first);
void Shot_ThrowHeld(Actor* projectile, Actor* holder, float strength);
ProjectileDef* Shot_GetProjectile(const char* name);
void Shot_SetFuse(Actor* projectile, uint32_t milliseconds);
void Shot_KnockbackVelocity(const ShotInfo* shot, float targetMass, float factor, float* x,
                            float* y, float* z);
void Shot_PostHit(uint32_t source, uint32_t target, const ShotInfo* shot);
void Shot_AddImpactEffects(const ShotInfo* shot, const MathSegment* segment, int count);
void Shot_ExplosionEffects(const char* name, Sector* sector, const float position[3]);
// An Explosion from another machine: shown and heard, never damaging. A name that is no plain
// base name of at most 31 characters, or a bad position, is refused and logged (1).
int Shot_PeerExplosion(const char* name, Sector* sector, const float position[3]);

// The projectile logics, {actor, message, data, extra}.
CmmWord shot_ProjectileDispatch(int argc, CmmWord* argv);
CmmWord shot_ExpProjectileDispatch(int argc, CmmWord* argv);
void shot_OnActorDeleted(Actor* actor);
void shot_ExplosionVictim(Actor* actor, ProjectileRecord* projectile);
// Every actor within the blast's radius offered once to the victim rule, the blast itself
// not colliding meanwhile (the detonation's second step).
void shot_ExplosionVictims(ProjectileRecord* projectile);

// The shot-post list as it stands (tests and the benchmark): its record count and one record.
int Shot_PostCount(void);
const ShotPost* Shot_PostAt(int index);
// The record of a projectile actor, null for none.
ProjectileRecord* Shot_FindRecord(const Actor* actor);
