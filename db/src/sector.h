// Sectors: the rooms of the world. The level loader allocates the array of records, sets each up
// with Sector_Init, fills it and frees it with Sector_Free; this module owns the layout and rules
// and the spatial services built on it (which sector holds a point, segment walks across walls,
// line-of-sight lists, moving floors, ceilings and walls, the save record of one sector).
#pragma once
#include <cstdint>

#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "util/src/sysserv.h"

struct Actor;
struct DbLogic;
struct DigiSound;
struct Level;
struct Slope;
struct Texture;
struct Wall;

constexpr uint32_t SECTOR_TAG = 0x20000;

// Bits of `flags` this subsystem reads.
constexpr uint32_t SECTOR_SKY = 0x1;                   // open sky: the ceiling is infinitely high
constexpr uint32_t SECTOR_AUTO_VEL_BELOW = 0x40;       // the floor motion takes only actors on it
constexpr uint32_t SECTOR_REMOVE_ACTORS = 0x1000000;   // bit 24: actors in it are removed
constexpr uint32_t SECTOR_SLOPED_FLOOR = 0x40000000;   // bit 30
constexpr uint32_t SECTOR_SLOPED_CEILING = 0x80000000; // bit 31
// Bits of `flags2`.
constexpr uint32_t SECTOR_CHANGED = 0x1;              // bit 0: changed since the level was loaded
constexpr uint32_t SECTOR_SLOPES_CHANGED = 0x2;       // bit 1: on the host, for late joiners
constexpr uint32_t SECTOR_HEIGHTS_CHANGED = 0x4;      // bit 2
constexpr uint32_t SECTOR_FLAGS_CHANGED = 0x8;        // bit 3
constexpr uint32_t SECTOR_NID_CHANGED = 0x10;         // bit 4
constexpr uint32_t SECTOR_LIGHT_CHANGED = 0x20;       // bit 5
constexpr uint32_t SECTOR_SAVE_VADJOIN = 0x1000000;   // bit 24
constexpr uint32_t SECTOR_SAVE_VELOCITY = 0x2000000;  // bit 25
constexpr uint32_t SECTOR_SAVE_VELOCITY2 = 0x4000000; // bit 26
constexpr uint32_t SECTOR_CONCAVE = 0x20000000;       // bit 29: closed chain, concave
constexpr uint32_t SECTOR_CONVEX = 0x40000000;        // bit 30: closed chain, convex

// One (x, z) corner of a sector; walls point at their two corners in the vertex arrays.
struct SectorVertex
{
    float x;
    float z;
};

// The four plane textures, in the order of offsetX, offsetZ and texAngle.
enum SectorPlane
{
    SECTOR_PLANE_FLOOR = 0,
    SECTOR_PLANE_CEILING = 1,
    SECTOR_PLANE_FLOOR_OVERLAY = 2,
    SECTOR_PLANE_CEILING_OVERLAY = 3
};

struct Sector
{
    uint32_t address; // (own address & 0xFFFF) + 0x20000
    int32_t index;    // in the level's sector array; -1 at creation
    uint32_t levelId; // the sector's number in the level file; -1 at creation
    float layer;
    uint32_t nid; // network object id, 0 until the first logic is attached
    uint8_t palette;
    uint8_t colorMap;
    int32_t ambient; // light level, 31 at creation
    SectorVertex* paVertices;
    float minX, maxX, minZ, maxZ;
    float friction;
    float gravity;     // units per second squared, y up
    float* pVelocity;  // null, or x, y, z the level gives the sector
    float* pVelocity2; // null, or x, y, z in effect (what physics applies)
    float elasticity;
    Actor* pActors; // first actor standing in the sector
    DigiSound* pFloorSound;
    Texture* pFloorTexture;
    Texture* pCeilingTexture;
    Texture* pFloorOverlay;
    Texture* pCeilingOverlay;
    float offsetX[4];
    float offsetZ[4];
    Angle texAngle[4];
    float ceilingY;
    float floorY;
    Slope* pCeilingSlope;
    Slope* pFloorSlope;
    Sector* pVAdjoin; // the sector stacked vertically with this one (the linked sector)
    uint32_t reserved;
    DbLogic* pLogic;
    int16_t* paLOS; // null, or an i16 count and that many i16 sector indices
    int32_t numVertices;
    SectorVertex* paViewVertices; // view-space corners, filled by the engine
    int32_t numWalls;
    Wall* paWalls; // in chain order
    // Four words the engine's sector walk owns: the frame stamp of the projected walls, the
    // first index and the count of those walls in the frame pool, the frame stamp of the last
    // draw.
    uint32_t walkWallStamp;
    uint32_t walkFirstWall;
    uint32_t stamp; // traversal stamp of collision and segment walks
    uint32_t walkWallCount;
    uint32_t walkDrawStamp;
    uint32_t flags;
    uint32_t flags2;
};

// The identity word a sector at this address carries.
inline uint32_t Sector_IdentityOf(const Sector* sector)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sector) & 0xFFFF) + SECTOR_TAG;
}

// What the sector module needs of the loaded level: its sector array.
struct SectorArray
{
    Sector* sectors;
    int32_t count;
};

typedef void (*SectorDeleteFunc)(Sector* sector);

int Sector_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Sector_SysTerminate(void);
int Sector_SysStartup(void);
void Sector_SysShutdown(void);
int Sector_SysSave(SysWriteFunc write);
int Sector_SysRestore(SysReadFunc read);
int Sector_SysPause(void);
void Sector_SysResume(void);

// Stops the program through the fatal slot when the record's identity word is wrong.
void Sector_Check(const Sector* sector);

int Sector_AddDeleteCallback(SectorDeleteFunc function);
void Sector_Init(Sector* sector);
void Sector_Free(Sector* sector);
uint32_t Sector_GetMemorySize(const Sector* sector);

// Floor and ceiling heights at (x, z): flat, or the plane by flags bits 30 and 31.
float Sector_FloorAt(const Sector* sector, float x, float z);
float Sector_CeilingAt(const Sector* sector, float x, float z);

// Point in sector by the crossing rule; writes the bounding-box area first.
int Sector_Which2D(const Sector* sector, float x, float z, float* area);
// Whether the sector holds (x, y, z): between its floor and ceiling there and inside in plane.
int Sector_Holds(const Sector* sector, float x, float y, float z);
Sector* Sector_FindById(const SectorArray* level, uint32_t levelId);
Sector* Sector_FindByPoint(const SectorArray* level, float x, float y, float z);
Sector* Sector_FindNear(Sector* sector, float x, float y, float z);
Sector* Sector_FindByPoint2D(const SectorArray* level, float x, float z);
// A sector of the loaded level by its index, or by the position when the index names none (as
// peers name them); null while no level is loaded.
Sector* Sector_FindInLevel(uint16_t index, const float position[3]);
// Minimum x and z, width and depth of the box of the walls' first vertices.
void sector_GetBounds(const Sector* sector, float box[4]);
int Sector_ClassifyShape(const Sector* sector);
Wall* Sector_FindFlaggedWall(const Sector* sector);

// The walk of a 2D segment across walls.
Wall* Sector_FirstWallCrossed(Sector* sector, float x1, float z1, float x2, float z2);
Wall* Sector_NextWallCrossed(Sector* sector);
void Sector_GetLastCrossing(float* distance, float* x, float* z);

int sector_CanPass(const Sector* sector, float x, float z, float bottom, float top, float step);

// The sector save record of a saved game; `level` is the loaded level's array, against which
// every index read is checked. Both return 0, or 1 when a transfer failed or the record does
// not fit the loaded level.
int Sector_Save(DbIoFunc io, Sector* sector);
int Sector_Restore(DbIoFunc io, Sector* sector, const SectorArray* level);

void Sector_PostEvent(Sector* sector, void* object, uint32_t code, uint32_t argument);

// Portal openings and part heights of the walls and their mirrors.
void Sector_UpdateWalls(Sector* sector);
// Records a change of `ambient` for the network.
void Sector_PostLightChange(Sector* sector);
void Sector_MoveHeights(Sector* sector, float floorDelta, float ceilingDelta);
void Sector_AdjustWallTextures(Sector* sector, float delta);
void Sector_AdjustMirrorTextures(Sector* sector, float delta);
Wall* wall_AdjustTexture(Wall* wall, float delta);
// 1 when an actor blocked the move.
int Sector_RotateWalls(Sector* sector, Angle angle, float cx, float cz);
int Sector_MoveWalls(Sector* sector, float fraction, float dx, float dz);
void Sector_ScrollWallTextures(Sector* sector, float dx, float dy);

// Line-of-sight lists: built on the first call and kept.
int16_t Sector_BuildLOS(Sector* sector);
// The i-th entry, as an index or as the sector of the loaded level (DB_GetLevelSectors).
int16_t Sector_GetLOSIndex(Sector* sector, int i);
Sector* Sector_GetLOSSector(Sector* sector, int i);
int sector_VisitLOS(Sector* sector);
// An explosion at centre (x, z, radius) with the event code.
void Sector_Explode(Sector* sector, const float centre[3], uint32_t code);
