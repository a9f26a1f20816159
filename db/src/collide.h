// The Collide module: geometric questions about the world. Does an upright cylinder fit where it
// goes and what does it bump into, which wall or actor a ray meets first, which actors overlap a
// body or lie near a point, and whether two points or actors see each other. Each query is a
// CollideQuery that carries the caller's callbacks and receives the result. One query at a time,
// on the game thread.
#pragma once
#include <cstdint>

#include "eng/src/math/emath.h"
#include "util/src/sysserv.h"

struct Sector;
struct Wall;
struct Actor;
struct CollideQuery;

enum CollideKind
{
    COLLIDE_KIND_NONE = 0,
    COLLIDE_KIND_WALL = 1,
    COLLIDE_KIND_ACTOR = 2,
    COLLIDE_KIND_LIMITS = 3,
};

constexpr float COLLIDE_FAR = 2147483648.0f;
constexpr uint32_t COLLIDE_FLAG_CLOSED_SOLID = 0x1;
constexpr int COLLIDE_MAX_ACTORS = 20;

typedef int (*CollideSectorFunc)(Sector* sector, CollideQuery* query);
typedef int (*CollideWallFunc)(Wall* wall, CollideQuery* query);
typedef int (*CollideActorFunc)(Actor* actor, CollideQuery* query);
typedef int (*CollideExtraFunc)(void* object, CollideQuery* query);

struct CollideQuery
{
    int32_t kind;
    Wall* pHitWall;
    Sector* pResultSector;
    Actor* pHitActor;
    float contactX;
    float contactZ;
    float contactA;
    float contactY;
    float contactB;
    Angle contactAngle;
    float hitX;
    float hitY;
    float hitZ;
    float lowestCeiling;
    float highestFloor;
    float clearance;
    CollideSectorFunc pfnSector;
    CollideWallFunc pfnWallFilter;
    CollideActorFunc pfnActorFilter;
    CollideExtraFunc pfnExtra;
    CollideWallFunc pfnWall;
    CollideActorFunc pfnActorHit;
    Sector* pCentreSector;
    float centreX;
    float centreY;
    float centreZ;
    uint32_t mask;
    uint32_t flags;
    int32_t canSlide;
};

struct CollideBody
{
    float x;
    float z;
    float radius;
    float y; // base
    float height;
    Sector* pSector;
    float moveX; // horizontal move direction
    float moveZ;
    float step;      // how far the floor beyond a portal may rise above the base
    float dropLimit; // COLLIDE_FAR for none
};

struct CollideRay
{
    float x1, x2;
    float y1, y2;
    float z1, z2;
    float length; // horizontal
    float dirX;   // horizontal unit direction
    float dirZ;
};

// One entry of an overlap list.
struct CollideHit
{
    Actor* actor;
    int32_t kind;
};

// What the pixel test reads of a sprite's frame (the sprite module fills it).
struct CollideCelRef
{
    MHANDLE cel; // locks to a CollideCel
    float offsetX;
    float offsetY;
    uint32_t flags; // bit 8: mirrored
};
struct CollideFrame
{
    float offsetX;
    float offsetY;
    int32_t celCount;
    CollideCelRef cels[2];
};
// A cel as it lies in its locked block (the costume's cell record); pixel data is in a block of
// its own.
struct CollideCel
{
    int32_t width;
    int32_t height;
    uint32_t dataSize; // bytes of the pixel data block
    uint32_t flags;    // bit 0: run-length coded columns
    MHANDLE pixels;
};
constexpr uint32_t COLLIDE_CEL_MIRRORED = 0x100;
constexpr uint32_t COLLIDE_CEL_RLE = 0x1;

// Calls the Collide module makes to modules above the world database; the wiring fills them.
// Alone (null slots) no cheat switches collisions off and sprites have no frames, so every
// sprite is hit within its circle and height.
struct CollideLinks
{
    // The sprite instance's frame seen from `viewAngle` (0..16383 relative to its yaw); 0 on
    // success.
    int (*CalcFrame)(void* instance, uint32_t viewAngle, CollideFrame* out);
};
CollideLinks* Collide_GetLinks(void);

int Collide_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Collide_SysTerminate(void);
int Collide_SysStartup(void);
void Collide_SysShutdown(void);
int Collide_SysSave(SysWriteFunc write);
int Collide_SysRestore(SysReadFunc read);
int Collide_SysPause(void);
void Collide_SysResume(void);

void Collide_InitQuery(CollideQuery* query);
int Collide_MoveQuery(CollideBody* body, CollideQuery* query);
int Collide_TraceShot(CollideRay* ray, Sector* start, CollideQuery* query);
int Collide_TestActorRay(CollideRay* ray, Actor* actor, CollideQuery* query);
int collide_PixelTest(CollideRay* ray, float lateral, float height, Actor* actor);
int Collide_FindActors(CollideQuery* query, CollideBody* body, CollideHit* out);
Actor* Collide_FindOverlappingActor(Actor* actor);
int Collide_TestSectorActors(Wall* wall, CollideQuery* query);
int collide_TestActor(Wall* wall, Actor* actor, CollideQuery* query);
int collide_BodyTouchesWall(float x, float z, float radius, Wall* wall);
int Collide_LineOfSight(Sector* a, Sector* b, float x1, float y1, float z1, float x2, float y2,
                        float z2);
int Collide_CanSee(Actor* a, Actor* b);
int Collide_CanSeeAt(Actor* a, Actor* b, float height);
int Collide_InLOSList(Sector* a, Sector* b);
typedef void (*CollideVisitFunc)(Actor* actor, void* data);
int Collide_ForEachActorInRadius(Sector* sector, float x, float z, float radius, float y,
                                 int unused, CollideVisitFunc callback, void* data);
void Collide_ForEachActorInCube(CollideQuery* query, Sector* sector, float half, float x, float y,
                                float z);
void Collide_ForEachReachableActor(CollideQuery* query, Sector* sector, float half, float x,
                                   float y, float z);
void Collide_ForEachVisibleActor(CollideQuery* query, Sector* sector, float half, float x, float y,
                                 float z);
int Collide_MaskFilter(void* object, CollideQuery* query);
Sector* Collide_FindReachable(Sector* sector, const float from[3], const float to[3], float rise,
                              float minRise);

// The height span of an actor: from its base up by its height, or for a hanging actor (negative
// height) from its ceiling down.
void Collide_ActorSpan(Actor* actor, float* bottom, float* top);
// Convenience: a ray from one point to another with its length and direction filled in.
void Collide_MakeRay(CollideRay* ray, float x1, float y1, float z1, float x2, float y2, float z2);
