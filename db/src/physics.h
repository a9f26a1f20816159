// The Physics module: moves actors through the sector world. It loads ".phy" definitions into
// PhysicsParams blocks, advances one actor by one frame under gravity, friction, currents,
// floors, ceilings, water surfaces and slopes, resolves horizontal moves against walls, portals
// and actors with sliding, and offers the small motion rules the player's movement combines. It
// also drives objects that only fall and slide through the named logic "Physics_Dispatch".
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/collide.h"
#include "eng/src/math/emath.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

struct Actor;
struct Sector;
struct Slope;
struct Wall;

constexpr uint32_t PHYSICS_RESOURCE_TYPE = 0x50485953; // 'PHYS'

// The sixteen values of a ".phy" file, in the file's keyword order.
struct PhysicsParams
{
    float accelX, accelY, accelZ;
    float decelX, decelY, decelZ;
    float maxVel;
    float jumpVel;
    float stepHeight;
    float stepSpeed;
    float bodyYawRate;
    float headYawRate;
    float headYawLookBackRate;
    float headYawReturnRate;
    float pitchRate;
    float offGroundAbility;
};
constexpr uint32_t PHYSICS_PARAMS_BYTES = 64;
static_assert(sizeof(PhysicsParams) == PHYSICS_PARAMS_BYTES);

// Ground modes.
enum PhysicsGround
{
    PHYSICS_GROUND_SECTOR = 0, // friction and elasticity from the sector
    PHYSICS_GROUND_FIRM = 1,   // friction factor 1, restitution 0
    PHYSICS_GROUND_SLIDE = 2,  // friction factor 0, restitution 0.2 (sliding, rails)
};

// Physics_MoveActor flags.
constexpr uint32_t PHYSICS_GRAVITY = 0x1;
constexpr uint32_t PHYSICS_RAIL = 0x2;
constexpr uint32_t PHYSICS_BOUNCE = 0x4;
constexpr uint32_t PHYSICS_SPIN = 0x8;
constexpr uint32_t PHYSICS_NO_DECEL = 0x10;

// Sector flag bits physics reads.
constexpr uint32_t PHYSICS_SECTOR_NO_SLIDE = 0x20;        // bit 5: a sloped floor does not slide
constexpr uint32_t PHYSICS_SECTOR_CURRENT_ONLY = 0x40;    // bit 6
constexpr uint32_t PHYSICS_SECTOR_WATER = 0x80;           // bit 7
constexpr uint32_t PHYSICS_SECTOR_RAIL_SLOPE = 0x8000000; // bit 27
constexpr uint32_t PHYSICS_SECTOR_RAIL = 0x10000000;      // bit 28

// Told of every wall contact (query null) and body contact (wall null).
typedef void (*PhysicsHitFunc)(Actor* actor, CollideQuery* query, Wall* wall);

struct PhysicsMove
{
    Sector* pStartSector;
    float* pFrom; // x, y, z
    float* pTo;   // x, y, z; updated
    float* pVel;  // x, y, z or null; bounces change it
    float height;
    float radius;
    float stepHeight; // -1.0: no limit
    float dropLimit;  // COLLIDE_FAR: no limit
    int32_t groundMode;
    float* pImpact;
    PhysicsHitFunc pfnHit;
    CollideQuery* pQuery;
    CollideQuery query;
    int32_t notifyTouched;
};

// Calls physics makes to level content and gameplay; the wiring fills them. Alone (null slots)
// floors and ceilings never move, no effect or sound plays, 3D objects have no rotations, the
// dead-reckoning record travels nowhere and costumes cannot be loaded.
struct PhysicsLinks
{
    float (*FloorSpeed)(Sector* sector);   // signed speed of the moving floor elevator
    float (*CeilingSpeed)(Sector* sector); // of the moving ceiling elevator
    void (*SpawnSmallSplash)(Sector* sector, const float position[3]);
    void (*PlayPullSound)(Actor* actor);
    void (*StopPullSound)(Actor* actor);
    void (*UpdateRailSound)(Actor* actor, float distance, float speed, const float position[3]);
    void (*PlayStepSound)(Sector* sector, Actor* actor, int volume);
    float* (*TravelledDistance)(Actor* actor); // the dead-reckoning record's, or null
    int (*GetObjectAngles)(void* instance, float angles[3]);
    int (*SetObjectAngles)(void* instance, const float angles[3]);
    int (*LoadCostume)(Actor* actor, MHANDLE item);                               // 0 on success
    int (*ItemGetDataStr)(MHANDLE item, const char* key, char* buffer, int size); // 0 found
};
PhysicsLinks* Physics_GetLinks(void);

int Physics_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Physics_SysTerminate(void);
int Physics_SysStartup(void);
void Physics_SysShutdown(void);
int Physics_SysSave(SysWriteFunc write);
int Physics_SysRestore(SysReadFunc read);
int Physics_SysPause(void);
void Physics_SysResume(void);

int32_t physics_LoadPhysics(ResRequest* request);

int Physics_MoveActor(Actor* actor, uint32_t flags, PhysicsHitFunc hit);
void Physics_InitMove(PhysicsMove* move);
Sector* Physics_MoveWithCollision(Actor* actor, PhysicsMove* move);
Sector* physics_TryMove(Actor* actor, PhysicsMove* move);
Sector* physics_ResolveMove(Actor* actor, Sector* sector, float* from, float* to, float* move,
                            float* velocity, float height, float step, int mode, float* impact,
                            PhysicsHitFunc hit);
void physics_ClipToWall(Wall* wall, const float* from, float* to, float* move);
int Physics_TestPath(Actor* actor, const float from[3], float to[3]);
void Physics_ApplyDecel(const float* base, float* v, const float rates[3], int mode);
int Physics_ApplyGravity(Sector* sector, float* position, float* vy, float tolerance, float floor);
void Physics_ScaleAccel(float* v, Sector* sector, int mode);
float Physics_GetFriction(Sector* sector, int mode);
void Physics_SlopeSlide(Slope* slope, float* v, float limit, int mode);
int Physics_SlopeClimb(Slope* slope, float* v, Angle yaw);
float Physics_BounceFloor(Sector* sector, float* v, int mode);
float Physics_BounceCeiling(Sector* sector, float* v, int mode);
float Physics_WallBounce(float* v, Wall* wall, float restitution);
void Physics_AlignToFloor(Actor* actor);
int Physics_OrientRep(Actor* actor, int a, int b);
int Physics_AimBallistic(const float from[3], const float to[3], float speed, Angle* yaw,
                         Angle* pitch, Angle* pitch2);
CmmWord Physics_LogicNew(int argc, CmmWord* argv);
CmmWord Physics_Dispatch(int argc, CmmWord* argv);
