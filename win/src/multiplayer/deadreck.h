// The DeadReck module: dead reckoning of the actors another machine owns, and the replicated
// architecture changes of a network game.
//
// Each machine simulates its own players and projectiles; the owner posts an actor's position,
// velocity, angles and state (PostNewLinearDeadReckInfo, 1048) whenever the copies the others
// predict would drift past the tolerances, and every receiver moves its copy each frame along
// the straight line from the last report. The changes of the world that the host records in the
// world database's queue (DBChanges) are sent every 100 ms (PostArchitectureChanges, 1049), in
// full to a machine that joins, and again in slices every 15 seconds; the joined machines apply
// them by sector and wall index.
//
// Everything a peer sends is outside input: a report is read whole and its numbers must be
// finite and inside the world, and a report about an actor of another client is dropped; an
// architecture message is checked whole (from the host, kinds 0-9, every record inside the body,
// indices inside the level, finite numbers) before anything of it is applied.
#pragma once
#include <cstdint>

#include "db/src/dbchanges.h"
#include "eng/src/math/emath.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"
#include "win/src/multiplayer/netmsg.h"

struct Actor;
struct Sector;
struct Wall;

constexpr uint32_t DEADRECK_POST_NOW = 0x1; // DeadReckInfo flags: post at the next chance
constexpr float DEADRECK_POSITION_TOLERANCE = 0.2f;
constexpr int16_t DEADRECK_ANGLE_TOLERANCE = 910;
constexpr float DEADRECK_VELOCITY_TOLERANCE = 0.2f;
constexpr uint32_t DEADRECK_POST_GAP = 150; // ms between two reports of one actor
// A copy thrown past this by one physics step is put back; a report outside it is refused.
constexpr float DEADRECK_WORLD_BOUND = 1000000.0f;
// The largest speed a report may carry on each axis, units per second.
constexpr float DEADRECK_MAX_SPEED = 10000.0f;

struct DeadReckInfo
{
    uint32_t flags;
    float positionTolerance;
    int16_t angleTolerance;
    float velocityTolerance;
    uint32_t baseTime;         // platform ms at which the base position was valid
    uint32_t lastExtrapolated; // platform ms of the last prediction step of a copy
    uint32_t lastPosted;       // platform ms of the last report posted
    uint16_t sectorIndex;
    uint32_t actorFlags;
    uint32_t logicClass;
    float base[3];
    Angle angles[3]; // pitch, yaw, roll
    float predicted[3];
    float velocity[3]; // units per second
    float travelled;   // floor distance since the last step sound, kept by physics
};

// ---- PostNewLinearDeadReckInfo (1048) ----

constexpr uint32_t DEADRECK_INFO_BYTES = 62;
constexpr NetId DEADRECK_DEST_ALL = 0x200000; // class 4, every other machine

struct DeadReckReport
{
    NetMsgHeader header;
    uint16_t sectorIndex;
    uint16_t chor;
    float position[3];
    Angle angles[3];
    float velocity[3];
    uint32_t time;
    uint32_t flags;
    uint32_t logicClass;
};
// Writes the 62 bytes of a report (header included) into `out`.
void DeadReck_WriteReport(const DeadReckReport& report, uint8_t out[DEADRECK_INFO_BYTES]);
// Reads a report from what arrived: 0 when read, 1 when refused (short, another type, a number
// that is not finite, a position outside the world or a speed beyond DEADRECK_MAX_SPEED).
int DeadReck_ReadReport(const void* message, uint32_t length, DeadReckReport* out);

// ---- PostArchitectureChanges (1049) ----

constexpr uint32_t DEADRECK_RECORD_ROOM = 494; // record bytes of one message
constexpr NetId DEADRECK_HOST_ID = 0x200800;   // class 4, client 1, object 0

// A packer writes one record into `out` with `room` bytes left: the bytes written, 0 when it
// does not fit. An applier applies one packed record and returns the bytes it consumed.
typedef uint32_t (*DeadReckPacker)(const DbChange* change, uint8_t* out, uint32_t room);
typedef uint32_t (*DeadReckApplier)(const uint8_t* record);
struct DeadReckHandlerTable
{
    DeadReckPacker pack[DBCHANGE_KINDS];
    DeadReckApplier apply[DBCHANGE_KINDS];
};
const DeadReckHandlerTable* DeadReck_GetHandlers(void);
// The packed size of a record of this kind; 0 for a kind outside 0-9.
uint32_t DeadReck_RecordSize(uint32_t kind);

// Checks a 1049 body (count and records) against the loaded sectors: 0 when every record is a
// kind 0-9, lies inside the body, names a sector (and wall) of the level and carries finite
// numbers; 1 otherwise. Nothing is changed.
int DeadReck_CheckChanges(const uint8_t* body, uint32_t length, const Sector* sectors,
                          int32_t count);

// ---- the module ----

int DeadReck_SysInitialize(SystemServices* services, ModuleDesc* desc);
void DeadReck_SysTerminate(void);
int DeadReck_SysStartup(void);
void DeadReck_SysShutdown(void);
int DeadReck_SysSave(SysWriteFunc write);
int DeadReck_SysRestore(SysReadFunc read);
int DeadReck_SysPause(void);
void DeadReck_SysResume(void);
int DeadReck_SysOpen(void);
int DeadReck_SysClose(void);

void DeadReck_AddActor(Actor* actor);
DeadReckInfo* DeadReck_GetInfo(Actor* actor);
int DeadReck_PredictActor(Actor* actor);
int DeadReck_PostActorInfo(Actor* actor);
// The owner's check after a local player's or projectile's tick: posts when a tolerance is
// exceeded, at most once per DEADRECK_POST_GAP.
void DeadReck_CheckActor(Actor* actor);
int DeadReck_ProcessRequests(void);
void DeadReck_RegisterFuncs(void);
void deadReck_ActorFreed(Actor* actor);
// The record's floor distance for the physics step's footsteps; null without a record.
float* DeadReck_GetTravelled(Actor* actor);
// The record's last-posted time, for the network scheduler's once-a-second report (made on
// first use); null only when no record can be made.
uint32_t* DeadReck_GetPostTime(Actor* actor);

uint32_t deadReck_PackChanges(uint8_t* out, uint32_t room, uint16_t* position);
// Applies a checked body (DeadReck_CheckChanges); records it cannot apply are skipped.
void deadReck_ApplyChanges(const uint8_t* body);
void DeadReck_PostArchitecture(uint32_t client);
void DeadReck_RefreshArchitecture(void);
void DeadReck_FlushWallUpdates(void);

uint32_t DeadReck_RefreshPosition(void);
uint32_t DeadReck_PendingWalls(void);
