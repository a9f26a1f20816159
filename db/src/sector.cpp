/*
 * Finds which sector holds a point, walks a segment from wall to wall and through portals, builds
 * the list of sectors in sight, moves floors, walls and wall textures, and reads and writes a
 * sector's save record. Point searches rest on one even-odd polygon test joined with the floor and
 * ceiling heights. A segment walk starts with Sector_FirstWallCrossed, which fills file-wide
 * variables and takes a new stamp, and goes on with Sector_NextWallCrossed, so two walks cannot be
 * interleaved. The sight list comes from such walks and stays in the sector, where Sector_Explode
 * and the save record use it.
 */
#include "db/src/sector.h"

#include <cmath>

#include "db/src/actor.h"
#include "db/src/dbchanges.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/sound.h"

namespace
{
constexpr const char* SECTOR_SOURCE = "c:\\proj\\db\\src\\sector";
// Caps both the list that is built and the count accepted from a saved record.
constexpr int SECTOR_VISIT_MAX = 512;
// 2 to the power 31, used as "no limit yet" for distances and areas and as the height of an open
// sky.
constexpr float SECTOR_FAR = 2147483648.0f;

ModuleLife sector_life = {"Sector", "Sector"};
ListId sector_deleteCallbacks = 0;

// The segment walk's state, shared by all walks.
float sector_x1, sector_z1, sector_x2, sector_z2;
float sector_lastDistance = -SECTOR_FAR;
float sector_bestDistance = SECTOR_FAR;
float sector_bestX, sector_bestZ;

// The visit list of a line-of-sight build.
int16_t sector_visit[SECTOR_VISIT_MAX];
int16_t sector_visitCount = 0;

SystemServices* sector_Services()
{
    return sector_life.services;
}

void sector_Mark(Sector* sector)
{
    sector->flags2 |= SECTOR_CHANGED;
}

// Compares the raw sign bit: 1.0 is 0x3F800000 and passes, -1.0 is 0xBF800000 and does not.
// Negative zero is exactly 0x80000000 and so counts as positive.
bool sector_IsPositive(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return bits <= 0x80000000u;
}
} // namespace

// Stops the program when the pointer is null or the stored identity does not fit it. Sector_Init
// stores that identity and Sector_Free zeroes it, so a sector must be initialised before, and not
// used after, the functions that call this.
void Sector_Check(const Sector* sector)
{
    if (!sector || Sector_IdentityOf(sector) != sector->address)
        sector_Services()->Fatal("(((INT)(pSector) & 0xffff) + 0x00020000) == ((pSector)->address)",
                                 SECTOR_SOURCE, __LINE__);
}

MODULE_LIFE_INIT_TERM(Sector, sector_life, Sector_SysStartup, Sector_SysShutdown, Sector_SysSave,
                      Sector_SysRestore, Sector_SysPause, Sector_SysResume)

int Sector_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(sector_life)) return 1;
    return ModuleLife_EndStartup(sector_life, true);
}

// The list id is cleared after the list is destroyed, so that a later Sector_AddDeleteCallback
// creates a new list instead of using a dead id.
void Sector_SysShutdown(void)
{
    ModuleLife_Shutdown(sector_life);
    if (sector_deleteCallbacks) List_Destroy(sector_deleteCallbacks);
    sector_deleteCallbacks = 0;
}

// The module section carries no sector data; the sectors themselves go through Sector_Save and
// Sector_Restore. Both directions must use the same tag.
int Sector_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(sector_life, write, "SecB");
}

int Sector_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(sector_life, read, "SecB");
}

int Sector_SysPause(void)
{
    return 0;
}

void Sector_SysResume(void) {}

// Creates the list on first use and returns 1 if the list or its item cannot be had. Duplicates
// are not looked for: a function added twice is called twice for each freed sector.
int Sector_AddDeleteCallback(SectorDeleteFunc function)
{
    if (!sector_deleteCallbacks) sector_deleteCallbacks = List_Create(sizeof(SectorDeleteFunc), 10);
    if (!sector_deleteCallbacks) return 1;
    SectorDeleteFunc* item = static_cast<SectorDeleteFunc*>(List_AddItem(sector_deleteCallbacks));
    if (!item) return 1;
    *item = function;
    return 0;
}

void Sector_Init(Sector* sector)
{
    *sector = Sector{};
    // Must follow the reset above, which clears the field.
    sector->address = Sector_IdentityOf(sector);
    sector->index = -1;
    sector->levelId = 0xFFFFFFFFu;
    sector->ambient = 31;
    sector->friction = 1.0f;
    sector->gravity = -60.0f;
    sector->elasticity = 0.3f;
    sector->flags2 = 0;
}

// Does nothing for null or for a sector already freed, since the identity is zeroed last. The
// walls go first, then the callbacks run, then the sector's own blocks are released; a callback
// therefore still sees the velocities, sight list and sound, but walls that Wall_Free has already
// handled.
void Sector_Free(Sector* sector)
{
    if (!sector || sector->address == 0) return;
    Sector_Check(sector);
    for (int32_t i = 0; i < sector->numWalls; i++) Wall_Free(&sector->paWalls[i]);
    if (sector_deleteCallbacks)
    {
        for (SectorDeleteFunc* f =
                 static_cast<SectorDeleteFunc*>(List_First(sector_deleteCallbacks));
             f; f = static_cast<SectorDeleteFunc*>(List_Next(sector_deleteCallbacks)))
            (*f)(sector);
    }
    SystemServices* services = sector_Services();
    if (sector->pVelocity) services->Free(sector->pVelocity);
    if (sector->pVelocity2) services->Free(sector->pVelocity2);
    if (sector->paLOS) services->Free(sector->paLOS);
    sector->pVelocity = sector->pVelocity2 = nullptr;
    sector->paLOS = nullptr;
    if (sector->pFloorSound) Sound_UnregisterDigi(sector->pFloorSound);
    sector->pFloorSound = nullptr;
    sector->address = 0;
}

// The vertices count twice because a sector has a world-space and a view-space array of the same
// length. The sight list and the velocity vectors are left out of the sum.
uint32_t Sector_GetMemorySize(const Sector* sector)
{
    uint32_t bytes = 2u * static_cast<uint32_t>(sector->numVertices) * sizeof(SectorVertex);
    if (sector->pCeilingSlope) bytes += sizeof(Slope);
    if (sector->pFloorSlope) bytes += sizeof(Slope);
    bytes += static_cast<uint32_t>(sector->numWalls) * sizeof(Wall);
    return bytes;
}

// The slope is used only when both the flag and the slope block are present; otherwise the flat
// height answers, so a flag without its slope does no harm here.
float Sector_FloorAt(const Sector* sector, float x, float z)
{
    if ((sector->flags & SECTOR_SLOPED_FLOOR) && sector->pFloorSlope)
        return Slope_HeightAt(sector->pFloorSlope, x, z);
    return sector->floorY;
}

float Sector_CeilingAt(const Sector* sector, float x, float z)
{
    if ((sector->flags & SECTOR_SLOPED_CEILING) && sector->pCeilingSlope)
        return Slope_HeightAt(sector->pCeilingSlope, x, z);
    return sector->ceilingY;
}

// Looks at each wall's first corner only, which is enough where the walls form closed loops, as
// each corner then starts some wall. The result is minimum x, minimum z, width and depth, and four
// zeros for a sector without walls.
void sector_GetBounds(const Sector* sector, float box[4])
{
    float minX = 0, minZ = 0, maxX = 0, maxZ = 0;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        const SectorVertex* v = sector->paWalls[i].pV1;
        if (i == 0 || v->x < minX) minX = v->x;
        if (i == 0 || v->x > maxX) maxX = v->x;
        if (i == 0 || v->z < minZ) minZ = v->z;
        if (i == 0 || v->z > maxZ) maxZ = v->z;
    }
    box[0] = minX;
    box[1] = minZ;
    box[2] = maxX - minX;
    box[3] = maxZ - minZ;
}

// Counts the walls that a ray from the point towards larger x crosses; an odd count means inside.
// A point on a wall or vertex counts as inside and is logged. The area handed back is that of the
// bounding box, not of the polygon, and is set even when the answer is 0.
int Sector_Which2D(const Sector* sector, float x, float z, float* area)
{
    float box[4];
    sector_GetBounds(sector, box);
    *area = box[2] * box[3];
    // The box test spares the wall loop for points that are clearly outside.
    if (x < box[0] || x > box[0] + box[2] || z < box[1] || z > box[1] + box[3]) return 0;
    const int32_t n = sector->numWalls;
    if (n == 0) return 0;
    const Wall* walls = sector->paWalls;
    // The z direction of the previous wall that is not horizontal; before the first wall, that
    // of the last.
    float keptDz = walls[n - 1].pV2->z - walls[n - 1].pV1->z;
    int crossings = 0;
    for (int32_t i = 0; i < n; i++)
    {
        const float x1 = walls[i].pV1->x, z1 = walls[i].pV1->z;
        const float x2 = walls[i].pV2->x, z2 = walls[i].pV2->z;
        const float dz = z2 - z1;
        // A horizontal wall runs along the ray and has no crossing of its own, so it is only
        // checked for holding the point. Leaving by continue keeps the direction from before it,
        // which the next vertex test needs.
        if (dz == 0.0f)
        {
            if (Math_EdgeCrossing(x, z, x1, z1, x2, z2) == 0)
            {
                sector_Services()->LogWarning(
                    "Sector_Which2D: Object at (%f,%f) lies on wall of Sector #%d", x, z,
                    static_cast<int>(sector->levelId));
                return 1;
            }
            continue;
        }
        // The ray's height meets the start vertex of this wall. It counts once if the outline goes
        // on in the same z direction and not at all if it turns back. With the point at (0,5),
        // walls (4,0)-(4,5)-(4,10) give dz 5 and 5, one crossing; walls (3,0)-(4,5)-(5,0) give 5
        // and -5, none.
        if (z == z1)
        {
            if (x == x1)
            {
                sector_Services()->LogWarning(
                    "Sector_Which2D: Object at (%f,%f) lies on a vertex of Sector #%d", x, z,
                    static_cast<int>(sector->levelId));
                return 1;
            }
            if (x1 > x && (keptDz == 0.0f || sector_IsPositive(dz) == sector_IsPositive(keptDz)))
                crossings++;
        }
        else if (z != z2)
        {
            const int r = Math_EdgeCrossing(x, z, x1, z1, x2, z2);
            if (r == 0)
            {
                sector_Services()->LogWarning(
                    "Sector_Which2D: Object at (%f,%f) lies on wall of Sector #%d", x, z,
                    static_cast<int>(sector->levelId));
                return 1;
            }
            if (r == 1) crossings++;
        }
        keptDz = dz;
    }
    return crossings & 1;
}

// Both heights are inclusive, so a point exactly on the floor or ceiling is held. The height test
// comes first because it is far cheaper than the polygon test.
int Sector_Holds(const Sector* sector, float x, float y, float z)
{
    if (Sector_CeilingAt(sector, x, z) < y || Sector_FloorAt(sector, x, z) > y) return 0;
    float area;
    return Sector_Which2D(sector, x, z, &area);
}

Sector* Sector_FindById(const SectorArray* level, uint32_t levelId)
{
    for (int32_t i = 0; level && i < level->count; i++)
        if (level->sectors[i].levelId == levelId) return &level->sectors[i];
    return nullptr;
}

// A valid index is taken at its word, without testing whether the position lies in that sector.
// The position is searched only when the index is beyond the level's count, as 65535 is for a
// level of 200 sectors. The result points into the level's own array, not into the local
// descriptor.
Sector* Sector_FindInLevel(uint16_t index, const float position[3])
{
    SectorArray level{};
    if (!position || !DB_GetLevelSectors(&level)) return nullptr;
    if (index < level.count) return &level.sectors[index];
    return Sector_FindByPoint(&level, position[0], position[1], position[2]);
}

// Takes the first match in array order, so where sectors overlap or share a boundary the lower
// index wins.
Sector* Sector_FindByPoint(const SectorArray* level, float x, float y, float z)
{
    for (int32_t i = 0; level && i < level->count; i++)
        if (Sector_Holds(&level->sectors[i], x, y, z)) return &level->sectors[i];
    return nullptr;
}

// Looks no further than one portal away, and at a wall's second adjoin before its first. Null
// therefore means "not here or next door", not "outside the level".
Sector* Sector_FindNear(Sector* sector, float x, float y, float z)
{
    Sector_Check(sector);
    if (Sector_Holds(sector, x, y, z)) return sector;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        const Wall* w = &sector->paWalls[i];
        if (w->pDAdjoin && Sector_Holds(w->pDAdjoin, x, y, z)) return w->pDAdjoin;
        if (w->pAdjoin && Sector_Holds(w->pAdjoin, x, y, z)) return w->pAdjoin;
    }
    return nullptr;
}

// Heights play no part. Where several sectors hold the point, the one with the smallest bounding
// box wins, so a small sector inside a large one is found; of equal boxes the first is kept.
Sector* Sector_FindByPoint2D(const SectorArray* level, float x, float z)
{
    Sector* best = nullptr;
    float bestArea = SECTOR_FAR;
    for (int32_t i = 0; level && i < level->count; i++)
    {
        float area;
        if (Sector_Which2D(&level->sectors[i], x, z, &area) && area < bestArea)
        {
            bestArea = area;
            best = &level->sectors[i];
        }
    }
    return best;
}

// Returns 0 if the walls do not form one closed chain in array order, 1 if some corner turns the
// other way, else 2. A full turn is 16384 units, so a turn above 8192 is really a backward one:
// from angle 2000 to 1000 gives -1000 & 0x3FFF = 15384, hence 1. The loop runs on after finding 1,
// since a later break in the chain still has to give 0.
int Sector_ClassifyShape(const Sector* sector)
{
    int result = 2;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        const Wall* w = &sector->paWalls[i];
        const Wall* next = &sector->paWalls[(i + 1) % sector->numWalls];
        if (next->pV1 != w->pV2) return 0;
        const uint32_t turn = (static_cast<uint32_t>(next->angle) - w->angle) & 0x3FFF;
        if (result == 2 && turn >= 8193) result = 1;
    }
    return result;
}

Wall* Sector_FindFlaggedWall(const Sector* sector)
{
    for (int32_t i = 0; i < sector->numWalls; i++)
        if (sector->paWalls[i].flags2 & WALL_FLAG2_RAIL) return &sector->paWalls[i];
    return nullptr;
}

// Starts a walk along a segment. The new stamp makes the walls count as unvisited without clearing
// them one by one; taking another stamp during the walk would undo that. A segment of no length
// returns null before any state is touched, so the previous walk's values remain.
Wall* Sector_FirstWallCrossed(Sector* sector, float x1, float z1, float x2, float z2)
{
    if (x1 == x2 && z1 == z2) return nullptr;
    DB_NextStamp();
    sector_x1 = x1;
    sector_z1 = z1;
    sector_x2 = x2;
    sector_z2 = z2;
    // Below zero, so that a crossing at distance 0 can still be accepted.
    sector_lastDistance = -SECTOR_FAR;
    return Sector_NextWallCrossed(sector);
}

// Returns the nearest crossing that lies strictly beyond the last one, or null. The sector passed
// may differ from the previous call's: the segment, stamp and distance are shared, so a caller
// follows the same line through a portal by passing the neighbour.
Wall* Sector_NextWallCrossed(Sector* sector)
{
    const uint32_t stamp = DB_GetStamp();
    float best = SECTOR_FAR;
    Wall* found = nullptr;
    float foundX = 0, foundZ = 0;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (w->stamp == stamp) continue;
        if (!Wall_SegmentCross(sector_x1, sector_x2, sector_z1, sector_z2, w)) continue;
        float px, pz;
        Wall_GetCrossPoint(&px, &pz);
        // A segment that starts on a wall counts as crossing it only when it leaves towards one
        // side. For a wall pointing along +x the expression becomes minus the segment's z change,
        // so heading to +z is accepted, while heading to -z or along the wall is not.
        if (px == sector_x1 && pz == sector_z1 &&
            !((sector_x2 - sector_x1) * w->dirZ - (sector_z2 - sector_z1) * w->dirX < 0.0f))
            continue;
        const float d = Math_ApproxDist2D(sector_x1, sector_z1, px, pz);
        // Both comparisons are strict: of two walls met at the same distance, such as at a corner,
        // the first in the array is reported and the other is passed over.
        if (d < best && d > sector_lastDistance)
        {
            best = d;
            found = w;
            foundX = px;
            foundZ = pz;
        }
    }
    if (!found) return nullptr;
    found->stamp = stamp;
    // A portal has a wall on each side and may have two partners, each with up to two of its own.
    // Stamping them too keeps the walk from crossing the same portal back once it continues in the
    // neighbour.
    if (Wall* m = found->pMirror)
    {
        m->stamp = stamp;
        if (m->pMirror) m->pMirror->stamp = stamp;
        if (m->pDMirror) m->pDMirror->stamp = stamp;
    }
    if (Wall* d = found->pDMirror)
    {
        d->stamp = stamp;
        if (d->pMirror) d->pMirror->stamp = stamp;
        if (d->pDMirror) d->pDMirror->stamp = stamp;
    }
    sector_lastDistance = best;
    sector_bestDistance = best;
    sector_bestX = foundX;
    sector_bestZ = foundZ;
    return found;
}

// Gives the last crossing that was found. A walk that finds nothing leaves these values alone, so
// they belong to the current walk only if the preceding call returned a wall.
void Sector_GetLastCrossing(float* distance, float* x, float* z)
{
    *distance = sector_bestDistance;
    *x = sector_bestX;
    *z = sector_bestZ;
}

// Tells whether a body reaching from bottom to top fits at this point. A sector and its vertical
// adjoin form one space: the ceiling of the higher and the floor of the lower. With bottom 0 and
// step 2, a floor at 3 refuses and a floor at 1 goes on to the ceiling test. Only a rise is
// limited, a drop is not, and a step of -1.0 lifts the limit.
int sector_CanPass(const Sector* sector, float x, float z, float bottom, float top, float step)
{
    const Sector* upper = sector;
    const Sector* lower = sector;
    if (const Sector* v = sector->pVAdjoin)
    {
        if (v->floorY > sector->floorY)
        {
            upper = v;
            lower = sector;
        }
        else
        {
            upper = sector;
            lower = v;
        }
    }
    const float ceiling = (upper->flags & SECTOR_SKY) ? SECTOR_FAR : Sector_CeilingAt(upper, x, z);
    const float floor = Sector_FloorAt(lower, x, z);
    if (step != -1.0f && floor - bottom > step) return 0;
    return ceiling >= top ? 1 : 0;
}

void Sector_UpdateWalls(Sector* sector)
{
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (w->pAdjoin)
        {
            Wall_ComputeAdjoin(w);
            // The wall on the far side belongs to the neighbour, but its opening also depends on
            // this sector's heights, so it is recomputed as well.
            if (w->pMirror)
            {
                Wall_ComputeAdjoin(w->pMirror);
                Wall_ComputeTextureHeights(w->pMirror);
            }
        }
        Wall_ComputeTextureHeights(w);
    }
}

// Shifts both heights by the given amounts; actors with the automatic velocity flag are carried
// along with the floor, others keep their height. At most one change record is made: a floor
// change of 2 with a ceiling change of 0 records the floor alone. With both at 0 the sector is
// still marked and its walls are recomputed, but nothing is recorded.
void Sector_MoveHeights(Sector* sector, float floorDelta, float ceilingDelta)
{
    Sector_Check(sector);
    for (Actor* a = sector->pActors; a; a = a->sectorNext)
        if (a->flags & ACTOR_AUTO_VELOCITY) a->y += floorDelta;
    sector->ceilingY += ceilingDelta;
    sector->floorY += floorDelta;
    sector_Mark(sector);
    // Has to come after the new heights are stored, because the wall values are derived from them.
    Sector_UpdateWalls(sector);
    if (floorDelta != 0.0f && ceilingDelta != 0.0f)
        DBChanges_RecordHeights(sector);
    else if (floorDelta != 0.0f)
        DBChanges_RecordFloorHeight(sector);
    else if (ceilingDelta != 0.0f)
        DBChanges_RecordCeilingHeight(sector);
}

// Only records the change; the caller sets the light value itself beforehand.
void Sector_PostLightChange(Sector* sector)
{
    Sector_Check(sector);
    DBChanges_RecordSectorLight(sector);
}

namespace
{
// Shifts the textures that are tied to the floor. On a portal wall the part standing on the floor
// is the bottom one, on a solid wall the middle one. The overlay has a flag of its own and can
// move without them. The wall is marked only when something moved.
void sector_AdjustOne(Wall* wall, float d)
{
    if (wall->flags & WALL_FLAG_MID_FOLLOWS_FLOOR)
    {
        if (wall->pAdjoin)
            wall->offsetY[WALL_PART_BOT] += d;
        else
            wall->offsetY[WALL_PART_MID] += d;
        wall->flags2 |= WALL_FLAG2_CHANGED;
    }
    if (wall->flags & WALL_FLAG_OVERLAY_FOLLOWS_FLOOR)
    {
        wall->offsetY[WALL_PART_OVERLAY] += d;
        wall->flags2 |= WALL_FLAG2_CHANGED;
    }
}
} // namespace

Wall* wall_AdjustTexture(Wall* wall, float delta)
{
    // Texture offsets count 8 to the world unit, so a delta of 0.5 shifts by 4.
    sector_AdjustOne(wall, delta * 8.0f);
    return wall;
}

void Sector_AdjustWallTextures(Sector* sector, float delta)
{
    for (int32_t i = 0; i < sector->numWalls; i++)
        sector_AdjustOne(&sector->paWalls[i], delta * 8.0f);
}

// Applies the shift with the opposite sign to the walls on the far side of the portals. Each
// partner's own flags decide whether it moves.
void Sector_AdjustMirrorTextures(Sector* sector, float delta)
{
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (w->pMirror) sector_AdjustOne(w->pMirror, -delta * 8.0f);
        if (w->pDMirror) sector_AdjustOne(w->pDMirror, -delta * 8.0f);
    }
}

// Turns the movable walls about (cx, cz) and returns 1 if any was blocked. The partners turn with
// their wall whatever their own flags say, so both sides of a portal stay together. A blocked wall
// does not end the loop; the remaining ones are still tried.
int Sector_RotateWalls(Sector* sector, Angle angle, float cx, float cz)
{
    // Forgets the actor that blocked an earlier move; otherwise the test at the end would report
    // it again.
    Wall_ClearBlocked();
    float s, c;
    Math_SinCos(angle, &s, &c);
    int blocked = 0;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (!(w->flags & WALL_FLAG_MOVABLE)) continue;
        blocked |= Wall_Rotate(w, s, c, cx, cz);
        if (w->pMirror) blocked |= Wall_Rotate(w->pMirror, s, c, cx, cz);
        if (w->pDMirror) blocked |= Wall_Rotate(w->pDMirror, s, c, cx, cz);
    }
    return Wall_GetBlockingActor() || blocked ? 1 : 0;
}

// Moves by the fraction t of (dx, dz): t 0.5 and dx 4 make a step of 2. Unlike in the rotation, a
// partner moves only if it carries the movable flag itself.
int Sector_MoveWalls(Sector* sector, float t, float dx, float dz)
{
    Wall_ClearBlocked();
    int blocked = 0;
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (!(w->flags & WALL_FLAG_MOVABLE)) continue;
        blocked |= Wall_Move(w, t * dx, t * dz);
        if (w->pMirror && (w->pMirror->flags & WALL_FLAG_MOVABLE))
            blocked |= Wall_Move(w->pMirror, t * dx, t * dz);
        if (w->pDMirror && (w->pDMirror->flags & WALL_FLAG_MOVABLE))
            blocked |= Wall_Move(w->pDMirror, t * dx, t * dz);
    }
    return Wall_GetBlockingActor() || blocked ? 1 : 0;
}

void Sector_PostEvent(Sector* sector, void* object, uint32_t code, uint32_t argument)
{
    DB_PostEvent(sector, object, DB_EVENT_MESSAGE, code, DB_GetObjectNID(object), argument);
}

// ---- line-of-sight lists ----

namespace
{
// 1 when the index is (now) on the list and the walk may go on.
int sector_AddToVisit(int16_t index)
{
    // Tested before the search, so a full list stops the walk even for an index it already holds.
    // The call that fills the last place also returns 0.
    if (sector_visitCount >= SECTOR_VISIT_MAX) return 0;
    for (int i = 0; i < sector_visitCount; i++)
        if (sector_visit[i] == index) return 1;
    sector_visit[sector_visitCount++] = index;
    return sector_visitCount < SECTOR_VISIT_MAX ? 1 : 0;
}

// Follows the stored ray from `sector` onwards; 0 when the list is full.
int sector_FollowRay(Sector* sector)
{
    Sector* current = sector;
    // Ends at a solid wall or at the segment's end. It cannot run forever, because each crossing
    // stamps its wall and must lie beyond the one before.
    for (;;)
    {
        Wall* next = Sector_NextWallCrossed(current);
        if (!next || !next->pAdjoin) return 1;
        if (!sector_AddToVisit(static_cast<int16_t>(next->pAdjoin->index))) return 0;
        current = next->pAdjoin;
        if (next->pDAdjoin)
        {
            if (!sector_AddToVisit(static_cast<int16_t>(next->pDAdjoin->index))) return 0;
            // The second adjoin is followed with the same stored segment, stamp and distance. The
            // loop here then continues beyond whatever the nested call crossed.
            if (!sector_FollowRay(next->pDAdjoin)) return 0;
        }
    }
}
} // namespace

// Continues a walk that Sector_FirstWallCrossed has already started; called without one, it would
// follow the previous segment.
int sector_VisitLOS(Sector* sector)
{
    if (!sector_AddToVisit(static_cast<int16_t>(sector->index))) return 0;
    return sector_FollowRay(sector);
}

// Finds the sectors visible from this one by casting a fan of rays through each portal, and
// returns their number. An existing list is returned as it is, so later changes to the walls do
// not alter it. A full list ends the search but is still stored; a failed allocation returns 0 and
// leaves the next call to try again.
int16_t Sector_BuildLOS(Sector* sector)
{
    Sector_Check(sector);
    if (sector->paLOS) return sector->paLOS[0];
    sector_visitCount = 0;
    sector_AddToVisit(static_cast<int16_t>(sector->index));
    bool full = false;
    for (int32_t i = 0; i < sector->numWalls && !full; i++)
    {
        Wall* w = &sector->paWalls[i];
        Sector* portals[2] = {w->pAdjoin, w->pDAdjoin};
        for (Sector* portal : portals)
        {
            if (!portal || full) continue;
            // Starts near the wall's middle. The 45 units, about one degree, tilt the way there so
            // that the point lies just off the wall's line instead of on it.
            MoveVector2D start{w->pV1->x, w->pV1->z, w->length / 2.0f,
                               static_cast<Angle>(w->angle - 45)};
            Math_MoveAlong2D(&start);
            for (int ray = 1; ray <= 36 && !full; ray++)
            {
                // Each ray is 100 units long and turns 227 units, about five degrees, further than
                // the last. The final one is at 36 * 227 = 8172, just short of the half turn of
                // 8192, so the fan covers one side of the wall.
                MoveVector2D end{start.x, start.z, 100.0f,
                                 static_cast<Angle>(w->angle - 227 * ray)};
                Math_MoveAlong2D(&end);
                if (!sector_AddToVisit(static_cast<int16_t>(portal->index)))
                {
                    full = true;
                    break;
                }
                Wall* first = Sector_FirstWallCrossed(portal, start.x, start.z, end.x, end.z);
                if (!first) continue;
                // A solid wall ends the ray within the portal's sector. Otherwise the walk goes on
                // behind it, using the state the call above has set.
                if (first->pAdjoin)
                {
                    if (!sector_VisitLOS(first->pAdjoin)) full = true;
                }
                if (!full && first->pDAdjoin)
                {
                    if (!sector_VisitLOS(first->pDAdjoin)) full = true;
                }
            }
        }
    }
    if (sector_visitCount == 0) return 0;
    // Two bytes for each index and two for the leading count: three sectors take 8 bytes.
    int16_t* list = static_cast<int16_t*>(
        sector_Services()->Alloc(static_cast<uint32_t>(sector_visitCount) * 2 + 2));
    if (!list) return 0;
    list[0] = sector_visitCount;
    for (int i = 0; i < sector_visitCount; i++) list[i + 1] = sector_visit[i];
    sector->paLOS = list;
    sector_Mark(sector);
    return list[0];
}

// Entry 0 is the sector itself, as the builder adds it first. The list must have been built or
// restored before, and asking beyond its count is fatal.
int16_t Sector_GetLOSIndex(Sector* sector, int i)
{
    if (!sector->paLOS) sector_Services()->Fatal("((pSector)->paLOS)", SECTOR_SOURCE, __LINE__);
    if (!(i < (sector->paLOS ? *(sector->paLOS) : 0)))
        sector_Services()->Fatal("i < ((pSector)->paLOS ? *((pSector)->paLOS) : 0)", SECTOR_SOURCE,
                                 __LINE__);
    return sector->paLOS[i + 1];
}

// The list stores indices, which are looked up in the loaded level at each call; the result is
// null if no level is loaded or the index does not fit it.
Sector* Sector_GetLOSSector(Sector* sector, int i)
{
    const int16_t index = Sector_GetLOSIndex(sector, i);
    SectorArray level{};
    if (!DB_GetLevelSectors(&level) || index < 0 || index >= level.count) return nullptr;
    return &level.sectors[index];
}

// The centre holds x, z and the radius, not a height. A sector in sight is hit if the mean
// distance of its vertices is below the radius: distances 4, 6, 8 and 10 average 7, so radius 8
// hits and radius 7 does not. A large sector can thus escape a blast inside it, and its walls are
// then not tested either.
void Sector_Explode(Sector* sector, const float centre[3], uint32_t code)
{
    const int16_t count = Sector_BuildLOS(sector);
    for (int i = 0; i < count; i++)
    {
        Sector* s = Sector_GetLOSSector(sector, i);
        if (!s || s->numVertices <= 0) continue;
        float sum = 0.0f;
        for (int32_t v = 0; v < s->numVertices; v++)
            sum += Math_ApproxDist2D(centre[0], centre[1], s->paVertices[v].x, s->paVertices[v].z);
        if (!(sum / static_cast<float>(s->numVertices) < centre[2])) continue;
        DB_PostSectorEvent(s, nullptr, code);
        for (int32_t w = 0; w < s->numWalls; w++)
        {
            Wall* wall = &s->paWalls[w];
            const float d1 = Math_ApproxDist2D(centre[0], centre[1], wall->pV1->x, wall->pV1->z);
            const float d2 = Math_ApproxDist2D(centre[0], centre[1], wall->pV2->x, wall->pV2->z);
            // A wall is judged by the mean distance of its two ends, not by its nearest point.
            if ((d1 + d2) / 2.0f < centre[2]) Wall_Hit(wall, nullptr, code, 0, 0.0f, 0.0f);
        }
    }
}

// ---- the save record ----

namespace
{
// The sound reference's writer and reader, over the record's one-function stream.
DbIoFunc sector_io = nullptr;
int sector_WriteIo(const void* data, uint32_t bytes)
{
    return sector_io(const_cast<void*>(data), bytes);
}
int sector_ReadIo(void* data, uint32_t bytes)
{
    return sector_io(data, bytes);
}

// Passes three floats through the stream. When restoring, a missing vector is allocated first,
// since the values are read straight into it.
int sector_IoVector(DbIoFunc io, float** vector, bool restoring)
{
    if (restoring && !*vector)
    {
        *vector = static_cast<float*>(sector_Services()->Alloc(12));
        if (!*vector) return 1;
        (*vector)[0] = (*vector)[1] = (*vector)[2] = 0.0f;
    }
    int error = 0;
    float none[3] = {0.0f, 0.0f, 0.0f}; // a flag without its vector writes zeros
    float* values = *vector ? *vector : none;
    for (int i = 0; i < 3; i++) error |= DB_IoF32(io, &values[i]);
    return error;
}

int sector_IoSlope(DbIoFunc io, Sector* sector, Slope** slope, bool restoring)
{
    if (!restoring && !*slope) return 1; // a flag without its slope: nothing to write from
    if (restoring && !*slope)
    {
        *slope = Slope_Create();
        // A new slope needs its owner set; one that is already there is kept and only refilled.
        if (!*slope) return 1;
        (*slope)->sector = sector;
    }
    int error = DB_IoU16(io, &(*slope)->angle);
    return error | Slope_SaveRestorePlane(io, *slope);
}

// A number from a saved sector that no world holds would be converted out of range later.
bool sector_Usable(float v)
{
    return std::isfinite(v) && std::fabs(v) <= 1.0e6f;
}

// The record's head: ids, light, corners, bounds, friction and gravity.
int sector_IoHead(DbIoFunc io, Sector* sector, bool restoring)
{
    int error = 0;
    error |= DB_IoU32(io, &sector->levelId);
    error |= DB_IoF32(io, &sector->layer);
    error |= DB_IoU8(io, &sector->palette);
    error |= DB_IoU8(io, &sector->colorMap);
    error |= DB_IoI32(io, &sector->ambient);
    for (int32_t i = 0; i < sector->numVertices; i++)
    {
        error |= DB_IoF32(io, &sector->paVertices[i].x);
        error |= DB_IoF32(io, &sector->paVertices[i].z);
    }
    error |= DB_IoF32(io, &sector->minX);
    error |= DB_IoF32(io, &sector->maxX);
    error |= DB_IoF32(io, &sector->minZ);
    error |= DB_IoF32(io, &sector->maxZ);
    error |= DB_IoF32(io, &sector->friction);
    error |= DB_IoF32(io, &sector->gravity);
    // Leaves before the range test, which would otherwise judge values that were never read.
    if (error) return 1;
    // Corners and bounds come from the file: none may be beyond any world, or the walks and the
    // renderer would convert them out of range.
    if (restoring)
    {
        bool fits = sector_Usable(sector->layer) && sector_Usable(sector->minX) &&
                    sector_Usable(sector->maxX) && sector_Usable(sector->minZ) &&
                    sector_Usable(sector->maxZ) && sector_Usable(sector->friction) &&
                    sector_Usable(sector->gravity);
        for (int32_t i = 0; fits && i < sector->numVertices; i++)
            fits = sector_Usable(sector->paVertices[i].x) && sector_Usable(sector->paVertices[i].z);
        if (!fits) return 1;
    }
    return 0;
}

// Velocities, elasticity and the floor's sound.
int sector_IoMotion(DbIoFunc io, Sector* sector, bool restoring)
{
    int error = 0;
    // The flag bits are not part of this record. They must already be the same as when saving, or
    // the reader would expect other fields than were written and lose its place.
    if (sector->flags2 & SECTOR_SAVE_VELOCITY)
        error |= sector_IoVector(io, &sector->pVelocity, restoring);
    if (sector->flags2 & SECTOR_SAVE_VELOCITY2)
        error |= sector_IoVector(io, &sector->pVelocity2, restoring);
    error |= DB_IoF32(io, &sector->elasticity);
    // The sound functions call back without passing a stream, so it is left here for the two small
    // wrappers and must be set before either is used.
    sector_io = io;
    if (restoring)
    {
        // The old sound is released first, because restoring overwrites the only pointer to it
        // here.
        if (sector->pFloorSound) Sound_UnregisterDigi(sector->pFloorSound);
        error |= Sound_RestoreDigi(sector_ReadIo, &sector->pFloorSound);
    }
    else
        error |= Sound_SaveDigi(sector_WriteIo, sector->pFloorSound);
    return error;
}

// The planes: texture offsets and angles, heights and slopes. A fault of the parts before them
// (`error`) is answered once the heights are read.
int sector_IoPlanes(DbIoFunc io, Sector* sector, bool restoring, int error)
{
    // Each plane texture's x and z offsets and its angle (the z offsets, too, are kept whole).
    for (int p = 0; p < 4; p++)
    {
        error |= DB_IoF32(io, &sector->offsetX[p]);
        error |= DB_IoF32(io, &sector->offsetZ[p]);
        error |= DB_IoU16(io, &sector->texAngle[p]);
    }
    error |= DB_IoF32(io, &sector->ceilingY);
    error |= DB_IoF32(io, &sector->floorY);
    if (error) return 1;
    // The heights are tested before the slopes are read, so a refused record allocates none.
    if (restoring && !(sector_Usable(sector->ceilingY) && sector_Usable(sector->floorY))) return 1;
    if (sector->flags & SECTOR_SLOPED_CEILING)
        error |= sector_IoSlope(io, sector, &sector->pCeilingSlope, restoring);
    if (sector->flags & SECTOR_SLOPED_FLOOR)
        error |= sector_IoSlope(io, sector, &sector->pFloorSlope, restoring);
    return error ? 1 : 0;
}

// The vertical adjoin and the sight list, as indices of the loaded level's sectors.
int sector_IoLinks(DbIoFunc io, Sector* sector, const SectorArray* level)
{
    const bool restoring = level != nullptr;
    if (sector->flags2 & SECTOR_SAVE_VADJOIN)
    {
        // A pointer means nothing in a later run, so the sector's index is stored in its place and
        // turned back into a pointer after a range check.
        int32_t index = sector->pVAdjoin ? sector->pVAdjoin->index : -1;
        if (DB_IoI32(io, &index)) return 1;
        if (restoring)
        {
            if (index < 0 || index >= level->count) return 1;
            sector->pVAdjoin = &level->sectors[index];
        }
    }
    uint16_t losCount = sector->paLOS ? static_cast<uint16_t>(sector->paLOS[0]) : 0;
    if (DB_IoU16(io, &losCount)) return 1;
    if (restoring)
    {
        // The count comes from the file and sets the size of the allocation, so it is limited
        // first. The old list is then dropped even if the new one is empty.
        if (losCount > SECTOR_VISIT_MAX) return 1;
        if (sector->paLOS) sector_Services()->Free(sector->paLOS);
        sector->paLOS = nullptr;
        if (losCount)
        {
            sector->paLOS = static_cast<int16_t*>(sector_Services()->Alloc(losCount * 2u + 2u));
            if (!sector->paLOS) return 1;
            sector->paLOS[0] = static_cast<int16_t>(losCount);
        }
    }
    for (uint16_t i = 0; i < losCount; i++)
    {
        uint16_t entry = static_cast<uint16_t>(sector->paLOS[i + 1]);
        if (DB_IoU16(io, &entry)) return 1;
        // Checked as a signed number: 0xFFFF is -1 and is refused, so later lookups get only
        // indices within this level.
        if (restoring &&
            (static_cast<int16_t>(entry) < 0 || static_cast<int16_t>(entry) >= level->count))
            return 1;
        sector->paLOS[i + 1] = static_cast<int16_t>(entry);
    }
    return 0;
}

// The view-space vertices; a count other than the loaded level's is refused.
int sector_IoView(DbIoFunc io, Sector* sector)
{
    int32_t count = sector->numVertices;
    if (DB_IoI32(io, &count)) return 1;
    if (count != sector->numVertices) return 1;
    int error = 0;
    for (int32_t i = 0; i < count; i++)
    {
        error |= DB_IoF32(io, &sector->paViewVertices[i].x);
        error |= DB_IoF32(io, &sector->paViewVertices[i].z);
    }
    return error;
}

// The record, both ways. `level` is the loaded level when restoring.
int sector_SaveRestore(DbIoFunc io, Sector* sector, const SectorArray* level)
{
    const bool restoring = level != nullptr;
    if (sector_IoHead(io, sector, restoring)) return 1;
    const int motion = sector_IoMotion(io, sector, restoring);
    if (sector_IoPlanes(io, sector, restoring, motion)) return 1;
    if (sector_IoLinks(io, sector, level)) return 1;
    const int error = sector_IoView(io, sector);
    if (restoring) sector_Mark(sector);
    return error ? 1 : 0;
}
} // namespace

int Sector_Save(DbIoFunc io, Sector* sector)
{
    Sector_Check(sector);
    return sector_SaveRestore(io, sector, nullptr);
}

int Sector_Restore(DbIoFunc io, Sector* sector, const SectorArray* level)
{
    Sector_Check(sector);
    // Without a level the shared routine would take the call for a save, so null is refused here.
    if (!level) return 1;
    return sector_SaveRestore(io, sector, level);
}

// Shifts the textures of those wall parts whose scroll flag is set and keeps each offset within
// one texture size either way. With width 64, 63 plus 3 gives 66 and wraps to 2, while exactly 64
// stays. One size at most is taken off per call, so this holds for steps no larger than the
// texture.
void Sector_ScrollWallTextures(Sector* sector, float dx, float dy)
{
    constexpr uint32_t SCROLL_BITS = 0x780; // bits 7 to 10: top, middle, bottom, overlay
    for (int32_t i = 0; i < sector->numWalls; i++)
    {
        Wall* w = &sector->paWalls[i];
        if (!(w->flags & SCROLL_BITS)) continue;
        Texture* textures[4] = {w->pTop, w->pMid, w->pBot, w->pOverlay};
        for (int part = 0; part < 4; part++)
        {
            // The flag bits run in the same order as the texture array and the offsets: part 0
            // tests 0x80, part 3 tests 0x400.
            if (!(w->flags & (0x80u << part))) continue;
            w->offsetX[part] += dx;
            w->offsetY[part] += dy;
            const float width = static_cast<float>(Wall_TextureWidth(textures[part]));
            const float height = static_cast<float>(Wall_TextureHeight(textures[part]));
            if (w->offsetX[part] > width)
                w->offsetX[part] -= width;
            else if (w->offsetX[part] < -width)
                w->offsetX[part] += width;
            if (w->offsetY[part] > height)
                w->offsetY[part] -= height;
            else if (w->offsetY[part] < -height)
                w->offsetY[part] += height;
        }
        w->flags2 |= WALL_FLAG2_CHANGED;
    }
}
