// The DBChanges module: the host's queue of architecture changes in a network game.
//
// On the host every change of a sector's slopes, heights, flags or light and of a wall's vertices
// or flags is marked in the record's `flags2` (so a machine that joins later gets it) and, while
// another client is in the session, queued by sector and wall index: one item per kind and
// object, the newest values replacing the older. Dead reckoning packs and sends the queue and
// empties it; the world's modules record after they changed the geometry.
#pragma once
#include <cstdint>

struct Sector;
struct Wall;

constexpr uint32_t DBCHANGE_KINDS = 10;

enum DbChangeKind
{
    DBCHANGE_CEILING_SLOPE = 0,
    DBCHANGE_FLOOR_SLOPE = 1,
    DBCHANGE_SLOPES = 2,
    DBCHANGE_CEILING_HEIGHT = 3,
    DBCHANGE_FLOOR_HEIGHT = 4,
    DBCHANGE_HEIGHTS = 5,
    DBCHANGE_WALL_VERTICES = 6,
    DBCHANGE_SECTOR_FLAGS = 7,
    DBCHANGE_WALL_FLAGS = 8,
    DBCHANGE_SECTOR_LIGHT = 9,
};

// One queued change: slope angles and flags as words, heights and vertices as their floats'
// bits.
struct DbChange
{
    uint32_t kind;
    uint16_t sector;
    uint16_t wall;
    uint32_t values[4];
};

// Recorders, called after the geometry changed.
void DBChanges_RecordCeilingSlope(Sector* sector);
void DBChanges_RecordFloorSlope(Sector* sector);
void DBChanges_RecordSlopes(Sector* sector);
void DBChanges_RecordCeilingHeight(Sector* sector);
void DBChanges_RecordFloorHeight(Sector* sector);
void DBChanges_RecordHeights(Sector* sector);
void DBChanges_RecordWallVertices(Wall* wall);
void DBChanges_RecordSectorFlags(Sector* sector);
void DBChanges_RecordWallFlags(Wall* wall);
void DBChanges_RecordSectorLight(Sector* sector);

// Queues a change on the host of an open session (replacing the queued one of the same kind and
// object); elsewhere nothing is queued.
void DBChanges_Queue(const DbChange* change);
// What is queued, in order; null past the end.
uint32_t DBChanges_Count(void);
const DbChange* DBChanges_Get(uint32_t position);
// Empties the queue (its items are kept for reuse); Release frees them too.
void DBChanges_Clear(void);
void DBChanges_Release(void);
