// The Wall module: one edge of a sector's polygon with its textured parts, the portal opening
// it forms with an adjoining sector (and a lower one for stacked sectors), segment crossings,
// moves and rotations for level machinery, hits, shattering and the save record of one wall.
// Walls live in their sector's wall array; the DB module drives this module's lifecycle.
#pragma once
#include <cstdint>

#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"

struct Sector;
struct SectorVertex;
struct Texture;
struct Actor;
struct DbLogic;
struct CollideQuery;
struct SectorArray;

constexpr uint32_t WALL_ID_TAG = 0x10000;

// flags
constexpr uint32_t WALL_FLAG_MID_FOLLOWS_FLOOR = 0x8;
constexpr uint32_t WALL_FLAG_OVERLAY_FOLLOWS_FLOOR = 0x10;
constexpr uint32_t WALL_FLAG_MOVABLE = 0x40;
constexpr uint32_t WALL_FLAG_CLOSED = 0x800;
constexpr uint32_t WALL_FLAG_BREAKABLE = 0x4000;
constexpr uint32_t WALL_FLAG_REPORT_SHOTS = 0x8000;
// flags2
constexpr uint32_t WALL_FLAG2_CHANGED = 0x1;
constexpr uint32_t WALL_FLAG2_VERTICES_CHANGED = 0x2;
constexpr uint32_t WALL_FLAG2_FLAGS_CHANGED = 0x4;
constexpr uint32_t WALL_FLAG2_NID_CHANGED = 0x8;
constexpr uint32_t WALL_FLAG2_ELEVATOR = 0x4000000;
constexpr uint32_t WALL_FLAG2_BREAKABLE_SET = 0x8000000;
constexpr uint32_t WALL_FLAG2_HINGE = 0x10000000;
constexpr uint32_t WALL_FLAG2_RAIL = 0x20000000;

// adjoinType bits
constexpr uint32_t WALL_ADJOIN_TOP = 0x1;
constexpr uint32_t WALL_ADJOIN_BOTTOM = 0x2;
constexpr uint32_t WALL_ADJOIN_DOUBLE = 0x4;

// Texture parts, in the order of the offset arrays.
enum WallPart
{
    WALL_PART_TOP = 0,
    WALL_PART_MID = 1,
    WALL_PART_BOT = 2,
    WALL_PART_OVERLAY = 3,
};

// World events the module posts.
constexpr uint32_t WALL_EVENT_HIT = 2006;
constexpr uint32_t WALL_EVENT_SHATTER = 2023;

struct Wall
{
    uint32_t id; // (own address & 0xFFFF) + 0x10000
    uint32_t levelId;
    uint32_t nid;
    int32_t index;
    Texture* pTop;
    Texture* pMid;
    Texture* pBot;
    Texture* pOverlay;
    float offsetX[4];
    float offsetY[4];
    float topHeight;
    float midHeight;
    float botHeight;
    float dirX;
    float dirZ;
    Angle angle;
    float length;
    int32_t light;
    Sector* pAdjoin;
    Wall* pMirror;
    Sector* pDAdjoin;
    Wall* pDMirror;
    uint32_t adjoinType;
    SectorVertex* pV1;
    SectorVertex* pV2;
    Sector* pSector;
    uint32_t flags;
    uint32_t flags2;
    uint32_t extra;
    uint32_t stamp;
    DbLogic* pLogic;
    float origX;
    float origZ;
    SectorVertex* pViewV1;
    SectorVertex* pViewV2;
    uint32_t mirrorLevelId;
    uint32_t reserved[2];
};

inline uint32_t Wall_IdentityOf(const Wall* wall)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wall) & 0xFFFF) + WALL_ID_TAG;
}

typedef void (*WallDeleteCallback)(Wall* wall);

int Wall_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Wall_SysTerminate(void);
int Wall_SysStartup(void);
void Wall_SysShutdown(void);
int Wall_SysSave(SysWriteFunc write);
int Wall_SysRestore(SysReadFunc read);
int Wall_SysPause(void);
void Wall_SysResume(void);

int Wall_AddDeleteCallback(WallDeleteCallback function);
int Wall_Init(Wall* wall);
void Wall_Free(Wall* wall);

// The saved-game record; the io callback is the writer or reader of the stream. Restore checks
// every index it reads against the loaded level and gives 1 when one does not fit.
int Wall_Save(DbIoFunc io, Sector* sector, Wall* wall);
int Wall_Restore(DbIoFunc io, Sector* sector, Wall* wall, const SectorArray* level);

void Wall_ComputeAdjoin(Wall* wall);
void Wall_ComputeTextureHeights(Wall* wall);
// A texture slot's size in texels (the slot holds the texture record's handle); 0 for an empty
// slot.
int Wall_TextureWidth(const Texture* texture);
int Wall_TextureHeight(const Texture* texture);
int Wall_SegmentCross(float x1, float x2, float z1, float z2, Wall* wall);
void Wall_GetCrossPoint(float* x, float* z);
Sector* Wall_GetSectorAtHeight(Wall* wall, float y);
int Wall_Rotate(Wall* wall, float sine, float cosine, float cx, float cz);
int Wall_Move(Wall* wall, float dx, float dz);
void Wall_Hit(Wall* wall, void* object, uint32_t code, uint32_t argument, float along,
              float height);
void wall_PostHit(Wall* wall, void* object, uint32_t code, uint32_t argument, float along,
                  float height);
int Wall_ShotCallback(Wall* wall);
void Wall_Shatter(Wall* wall, int post);
Actor* Wall_GetBlockingActor(void);
Wall* Wall_GetBlockedWall(void);
void Wall_ClearBlocked(void);
int wall_PushTest(Actor* actor, CollideQuery* query);
int wall_CrushTest(Actor* actor, CollideQuery* query);
// 1 when the wall's opening is not closed (flags bit 11 clear).
int Wall_IsOpen(Wall* wall, CollideQuery* query);
// 1 when the wall is no rail wall: the wall callback of physics' collision queries.
int Wall_IsNotRail(Wall* wall, CollideQuery* query);
