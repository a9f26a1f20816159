// The host's queue of architecture changes (see dbchanges.h).
#include "db/src/dbchanges.h"

#include <cstddef>
#include <cstring>

#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "util/src/shellstate.h"

namespace
{
// Items are never removed: `inUse` of `allocated` hold queued changes.
ListId dbChanges_queue = 0;
// The queue is the first `dbChanges_inUse` items; those after it, up to `dbChanges_allocated`,
// hold stale changes waiting to be overwritten.
uint32_t dbChanges_inUse = 0;
uint32_t dbChanges_allocated = 0;

constexpr uint32_t DBCHANGES_HOST_GAME = 5;

DbChange* dbChanges_Item(uint32_t position)
{
    return dbChanges_queue ? static_cast<DbChange*>(List_GetNth(dbChanges_queue, position))
                           : nullptr;
}

bool dbChanges_Ready()
{
    if (!dbChanges_queue) dbChanges_queue = List_Create(sizeof(DbChange), 5);
    return dbChanges_queue != 0;
}

// Fills an item left over from before a clear if there is one, and grows the list only when all
// are taken. After three changes and a clear, inUse is 0 and allocated 3, so the next three
// changes reuse items 0 to 2 and the fourth adds one. If no item can be had, the change is dropped
// and the counts stay as they were.
void dbChanges_Append(const DbChange* change)
{
    if (!dbChanges_Ready()) return;
    DbChange* item = nullptr;
    if (dbChanges_inUse < dbChanges_allocated)
        item = dbChanges_Item(dbChanges_inUse);
    else if ((item = static_cast<DbChange*>(List_AddItem(dbChanges_queue))) != nullptr)
        ++dbChanges_allocated;
    if (!item) return;
    *item = *change;
    ++dbChanges_inUse;
}

bool dbChanges_LevelLoaded()
{
    return (GameFlags & GAME_WORLD_LOADED) != 0;
}

// Copies the bits without converting the number, so 1.0f becomes 0x3F800000 and fractions survive
// in the integer `values`.
uint32_t dbChanges_Word(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof(w));
    return w;
}

// The change bit on the host, and whether the change goes on the queue: only while another
// client can receive it.
bool dbChanges_MayRecord(uint32_t* bits, uint32_t bit)
{
    // The bit is set before the client count is looked at, so a host playing alone still marks its
    // changes for a later joiner though nothing is queued.
    if (GameType != DBCHANGES_HOST_GAME) return false;
    *bits |= bit;
    return NetClientCount > 1 && dbChanges_LevelLoaded();
}

void dbChanges_RecordSector(Sector* s, uint32_t kind, uint32_t bit)
{
    if (!s || !dbChanges_MayRecord(&s->flags2, bit)) return;
    // A sector without the slope has no angle to send; its change bit has already been set by now.
    if (kind == DBCHANGE_CEILING_SLOPE && !s->pCeilingSlope) return;
    if (kind == DBCHANGE_FLOOR_SLOPE && !s->pFloorSlope) return;
    const int32_t index = DB_GetLevelSectorIndex(s);
    // A sector outside the loaded level has no index another machine could use. The test must come
    // before the cast, which would turn -1 into 65535.
    if (index < 0) return;
    DbChange c{kind, static_cast<uint16_t>(index), 0, {0, 0, 0, 0}};
    switch (kind)
    {
        case DBCHANGE_CEILING_SLOPE:
            // The angle is taken as signed 16 bits and widened with its sign: -16 is stored as
            // 0xFFFFFFF0.
            c.values[0] = static_cast<uint32_t>(static_cast<int16_t>(s->pCeilingSlope->angle));
            break;
        case DBCHANGE_FLOOR_SLOPE:
            c.values[0] = static_cast<uint32_t>(static_cast<int16_t>(s->pFloorSlope->angle));
            break;
        case DBCHANGE_SLOPES:
            // Floor goes first, ceiling second, and a missing slope is stored as 0, so unlike the
            // single-slope kinds this one is queued even when the sector has neither.
            c.values[0] = s->pFloorSlope ? s->pFloorSlope->angle : 0;
            c.values[1] = s->pCeilingSlope ? s->pCeilingSlope->angle : 0;
            break;
        case DBCHANGE_CEILING_HEIGHT:
            c.values[0] = dbChanges_Word(s->ceilingY);
            break;
        case DBCHANGE_FLOOR_HEIGHT:
            c.values[0] = dbChanges_Word(s->floorY);
            break;
        case DBCHANGE_HEIGHTS:
            // Same order as for both slopes: floor in word 0, ceiling in word 1.
            c.values[0] = dbChanges_Word(s->floorY);
            c.values[1] = dbChanges_Word(s->ceilingY);
            break;
        case DBCHANGE_SECTOR_FLAGS:
            c.values[0] = s->flags;
            break;
        // Sector light is the one kind left here, since the wall kinds go through
        // `dbChanges_RecordWall`.
        default:
            c.values[0] = static_cast<uint32_t>(s->ambient);
            break;
    }
    DBChanges_Queue(&c);
}

void dbChanges_RecordWall(Wall* w, uint32_t kind, uint32_t bit)
{
    if (!w || !dbChanges_MayRecord(&w->flags2, bit)) return;
    const int32_t index = DB_GetLevelSectorIndex(w->pSector);
    if (index < 0 || w->index < 0) return;
    DbChange c{kind, static_cast<uint16_t>(index), static_cast<uint16_t>(w->index), {0, 0, 0, 0}};
    if (kind == DBCHANGE_WALL_VERTICES)
    {
        if (!w->pV1 || !w->pV2) return;
        // Words 0 and 1 are x and z of the first vertex, 2 and 3 those of the second.
        c.values[0] = dbChanges_Word(w->pV1->x);
        c.values[1] = dbChanges_Word(w->pV1->z);
        c.values[2] = dbChanges_Word(w->pV2->x);
        c.values[3] = dbChanges_Word(w->pV2->z);
    }
    else
        c.values[0] = w->flags;
    DBChanges_Queue(&c);
}
} // namespace

void DBChanges_Queue(const DbChange* change)
{
    if (!change || !NetSessionOpen || NetLocalClient != static_cast<int32_t>(DBM_CLIENT_SERVER))
        return;
    for (uint32_t i = 0; i < dbChanges_inUse; ++i)
    {
        DbChange* item = dbChanges_Item(i);
        // Sector changes carry wall 0, the same as changes of a sector's first wall; comparing the
        // kind as well keeps the two apart.
        if (item && item->kind == change->kind && item->sector == change->sector &&
            item->wall == change->wall)
        {
            *item = *change;
            return;
        }
    }
    dbChanges_Append(change);
}

void DBChanges_RecordCeilingSlope(Sector* sector)
{
    // The three slope recorders share one bit in `flags2`: the bit tells only that slopes changed,
    // the queued kind tells which.
    dbChanges_RecordSector(sector, DBCHANGE_CEILING_SLOPE, SECTOR_SLOPES_CHANGED);
}

void DBChanges_RecordFloorSlope(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_FLOOR_SLOPE, SECTOR_SLOPES_CHANGED);
}

void DBChanges_RecordSlopes(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_SLOPES, SECTOR_SLOPES_CHANGED);
}

void DBChanges_RecordCeilingHeight(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_CEILING_HEIGHT, SECTOR_HEIGHTS_CHANGED);
}

void DBChanges_RecordFloorHeight(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_FLOOR_HEIGHT, SECTOR_HEIGHTS_CHANGED);
}

void DBChanges_RecordHeights(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_HEIGHTS, SECTOR_HEIGHTS_CHANGED);
}

void DBChanges_RecordSectorFlags(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_SECTOR_FLAGS, SECTOR_FLAGS_CHANGED);
}

void DBChanges_RecordSectorLight(Sector* sector)
{
    dbChanges_RecordSector(sector, DBCHANGE_SECTOR_LIGHT, SECTOR_LIGHT_CHANGED);
}

void DBChanges_RecordWallVertices(Wall* wall)
{
    dbChanges_RecordWall(wall, DBCHANGE_WALL_VERTICES, WALL_FLAG2_VERTICES_CHANGED);
}

void DBChanges_RecordWallFlags(Wall* wall)
{
    dbChanges_RecordWall(wall, DBCHANGE_WALL_FLAGS, WALL_FLAG2_FLAGS_CHANGED);
}

uint32_t DBChanges_Count(void)
{
    return dbChanges_inUse;
}

const DbChange* DBChanges_Get(uint32_t position)
{
    // Checked against the items in use, not those allocated, so leftovers from before a clear are
    // never handed out.
    return position < dbChanges_inUse ? dbChanges_Item(position) : nullptr;
}

void DBChanges_Clear(void)
{
    dbChanges_inUse = 0;
}

void DBChanges_Release(void)
{
    // Both counts must fall to 0 along with the list: the next append creates a new, empty list,
    // and an old allocated count would send it looking for items that are not there.
    if (dbChanges_queue) List_Destroy(dbChanges_queue);
    dbChanges_queue = 0;
    dbChanges_inUse = dbChanges_allocated = 0;
}
