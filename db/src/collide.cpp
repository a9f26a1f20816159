/*
 * Answers the world's collision questions: whether a body fits where it wants to go, what a shot
 * strikes, which actors lie near a point, and whether one point sees another. A body query floods
 * outward through the adjoins its circle touches, using a stamp to enter each sector once, while
 * rays and sight lines walk from wall to wall in the order they are crossed. The caller's
 * CollideQuery carries optional callbacks in and the contact, limits and hit object out. Callback
 * answers steer a search, but what 0, 1 and other values mean differs from one query to another.
 * The body query and the reachable and visible searches keep their state in file-level variables,
 * so they cannot be nested within themselves.
 */
#include "db/src/collide.h"

#include "util/src/shellstate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/db/unpack.h"
#include "util/src/memory.h"
#include "util/src/module.h"

namespace
{
constexpr uint32_t COLLIDE_CHEAT_NO_ACTORS = 0x80;

ModuleLife collide_life{"Collide", "Collide"};
CollideLinks collide_links{};

// The body query in progress and what it examined last.
CollideQuery* collide_query = nullptr;
// Set only while Collide_MoveQuery runs. Each recursive visit reads these two again, so a callback
// must not start another move query: that one would leave them null for the sectors still to be
// visited.
CollideBody* collide_body = nullptr;
Wall* collide_lastWall = nullptr;
Sector* collide_lastSector = nullptr;
// The caller's hit callback while a cube visit filters through its own.
CollideActorFunc collide_savedHit = nullptr;

// Switches off actors for ray tests and Collide_FindActors only. The overlap, sector, radius and
// cube searches do not look at it.
bool collide_ActorsOff()
{
    return (PlayerOptionFlags & COLLIDE_CHEAT_NO_ACTORS) != 0; // a cheat bit
}

// The floor and ceiling a body meets in a sector, with its vertical adjoin taken into account:
// the upper of the two gives the ceiling, the lower the floor.
void collide_VerticalExtent(Sector* sector, float x, float z, float* floor, float* ceiling)
{
    // With a vertical adjoin the two sectors form one tall space. If this floor is at 0 and the
    // adjoin's at 3, the ceiling is read from the adjoin and the floor from this sector; if the
    // adjoin's floor is at -3, the roles swap.
    Sector* upper = sector;
    Sector* lower = sector;
    if (Sector* v = sector->pVAdjoin)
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
    *ceiling = (upper->flags & SECTOR_SKY) ? COLLIDE_FAR : Sector_CeilingAt(upper, x, z);
    *floor = Sector_FloorAt(lower, x, z);
}

// 1 when the visit ends with a hit.
int collide_VisitSector(Sector* sector)
{
    // Goes depth first from the body's sector into every neighbour its circle reaches through a
    // portal. The body is blocked as soon as one of these sectors cannot hold it or a solid wall
    // stands against its movement.
    CollideQuery* q = collide_query;
    CollideBody* b = collide_body;
    collide_lastSector = sector;
    bool testHeights = true;
    if (q->pfnSector)
    {
        // The sector callback answers 0 to block the body here and 1 to waive the height tests for
        // this sector; anything else leaves them on.
        const int r = q->pfnSector(sector, q);
        if (r == 0) return 1;
        if (r == 1) testHeights = false;
    }
    if (testHeights)
    {
        float floor, ceiling;
        collide_VerticalExtent(sector, b->x, b->z, &floor, &ceiling);
        // Three ways to fail: the floor is a higher step than the body can climb, a deeper drop
        // than it accepts, or the ceiling is below its head. For y 10, step 2, dropLimit 5 and
        // height 6, the floor must lie within 5 to 12 and the ceiling at 16 or more.
        if (floor > b->y + b->step || floor < b->y - b->dropLimit || ceiling < b->y + b->height)
            return 1;
        if (ceiling < q->lowestCeiling) q->lowestCeiling = ceiling;
        if (floor > q->highestFloor) q->highestFloor = floor;
        // Clearance is the tightest floor-to-ceiling gap of any single sector visited, not the
        // lowest ceiling less the highest floor. A body that has climbed a step may therefore
        // still fit by this measure.
        if (ceiling - floor < q->clearance) q->clearance = ceiling - floor;
        if (b->height > q->clearance) return 1;
    }
    const uint32_t stamp = DB_GetStamp();
    // The stamp must be set before the walls are walked: the neighbour's portal leads straight
    // back here, and without the mark the recursion would not end.
    sector->stamp = stamp;
    for (int32_t i = 0; i < sector->numWalls; ++i)
    {
        Wall* wall = &sector->paWalls[i];
        // Recorded before any test, because Collide_MoveQuery reports this wall when the visit
        // ends with a hit.
        collide_lastWall = wall;
        if (q->pfnWallFilter && q->pfnWallFilter(wall, q) == 1) continue;
        // A wall without any adjoin is solid. One marked closed is solid too, but only while the
        // query carries COLLIDE_FLAG_CLOSED_SOLID.
        const bool solid =
            (!wall->pAdjoin && !wall->pDAdjoin) ||
            ((q->flags & COLLIDE_FLAG_CLOSED_SOLID) && (wall->flags & WALL_FLAG_CLOSED));
        if (!collide_BodyTouchesWall(b->x, b->z, b->radius, wall)) continue;
        bool passable = false;
        if (q->pfnWall)
        {
            // Asked only about walls the body touches. 0 blocks at once, and 1 lets the body
            // through a solid wall; 1 has no effect on a portal, whose far side is still examined.
            const int r = q->pfnWall(wall, q);
            if (r == 0) return 1;
            if (r == 1 && solid) passable = true;
        }
        if (solid)
        {
            // A solid wall blocks movement into it or along it, not away from it. For a wall
            // direction of (1, 0) the open side is towards smaller z: moveZ 1 gives 1 and blocks,
            // moveZ -1 gives -1 and lets the body leave. A body that is not moving gives 0 and is
            // blocked.
            if (!passable && b->moveZ * wall->dirX - b->moveX * wall->dirZ >= 0.0f) return 1;
            continue;
        }
        Sector* next = wall->pAdjoin ? wall->pAdjoin : wall->pDAdjoin;
        if (next->stamp == stamp) continue; // already visited: the portal stays open
        int hit = collide_VisitSector(next);
        // Where a wall has two adjoins, either one is enough: the second is tried only when the
        // first refuses the body.
        if (hit && wall->pAdjoin && wall->pDAdjoin) hit = collide_VisitSector(wall->pDAdjoin);
        if (hit) return 1;
    }
    return 0;
}

void collide_ClearContact(CollideQuery* q)
{
    q->contactX = q->contactZ = q->contactA = q->contactY = q->contactB = 0.0f;
    q->contactAngle = 0;
}

// Height of the ray at `distance` along its horizontal length.
float collide_RayHeight(const CollideRay* ray, float distance)
{
    // Heights are interpolated over the horizontal length, so a ray from height 2 to 6 with length
    // 8 is at 4 after distance 4. A purely vertical ray has length 0 and would divide by zero; it
    // answers its starting height.
    if (ray->length == 0.0f) return ray->y1;
    return ray->y1 + (ray->y2 - ray->y1) * distance / ray->length;
}

Actor* collide_SectorActors(Sector* sector)
{
    return sector ? sector->pActors : nullptr;
}

// Appends this sector's overlapping actors to the list and returns the new count, so the caller
// can chain sectors. It stops at COLLIDE_MAX_ACTORS, which is the room the output array must have.
int collide_FindInSector(Sector* sector, CollideQuery* q, CollideBody* b, CollideHit* out,
                         int count)
{
    for (Actor* a = collide_SectorActors(sector); a && count < COLLIDE_MAX_ACTORS;
         a = a->sectorNext)
    {
        if (a->flags & ACTOR_NO_COLLIDE) continue;
        // A filter is required here: with none set, no actor is found. An answer of 1 skips the
        // actor, and any other still has to pass the overlap test.
        if (!q->pfnActorFilter || q->pfnActorFilter(a, q) == 1) continue;
        if (a->radius == 0.0f || a->height == 0.0f) continue;
        const float r = std::fabs(a->radius);
        float bottom, top;
        Collide_ActorSpan(a, &bottom, &top);
        // The overlap is between squares, not circles, and it is strict, so bodies that merely
        // touch on a side, or stand exactly on top of one another, do not meet.
        const float reach = b->radius + r;
        if (!(std::fabs(a->x - b->x) < reach && std::fabs(a->z - b->z) < reach && top > b->y &&
              b->y + b->height > bottom))
            continue;
        // The same sector can be reached through several walls of the body's sector, so an actor
        // may turn up again and must be listed once.
        bool listed = false;
        for (int i = 0; i < count; ++i) listed = listed || out[i].actor == a;
        if (listed) continue;

        float ux, uz;
        Math_Normalize2D(b->moveX, b->moveZ, &ux, &uz);
        const bool negX = b->moveX < 0.0f;
        const bool negZ = b->moveZ < 0.0f;
        // The contact is one face of the actor's square, chosen from the corner nearest the
        // oncoming body. The sign of the cross product tells on which side of that corner the path
        // passes, and the two direction signs flip the choice for each quadrant.
        const float cx = negX ? a->x + r : a->x - r;
        const float cz = negZ ? a->z + r : a->z - r;
        const float cross = (cx - b->x) * uz - (cz - b->z) * ux;
        const int odd = (cross < 0.0f ? 1 : 0) + (negX ? 1 : 0) + (negZ ? 1 : 0);
        // Odd picks a face of constant z, even one of constant x. Take a body at (7, 8.5) moving
        // equally in +x and +z, and an actor at (10, 10) with radius 1: the corner is (9, 9), the
        // cross product is positive and the count 0, so the face x = 9 is chosen.
        if (odd & 1)
        {
            if (negZ)
            {
                // Each face is given as a point and a direction, like a wall's first vertex and
                // direction, running so that the body is on the open side. The angle matches the
                // direction: 0 is +z, 4096 is +x, and a full turn is 16384.
                q->contactA = a->x + r;
                q->contactB = a->z + r;
                q->contactX = -1.0f;
                q->contactZ = 0.0f;
                q->contactAngle = 12288;
            }
            else
            {
                q->contactA = a->x - r;
                q->contactB = a->z - r;
                q->contactX = 1.0f;
                q->contactZ = 0.0f;
                q->contactAngle = 4096;
            }
        }
        else if (negX)
        {
            q->contactA = a->x + r;
            q->contactB = a->z - r;
            q->contactX = 0.0f;
            q->contactZ = 1.0f;
            q->contactAngle = 0;
        }
        else
        {
            q->contactA = a->x - r;
            q->contactB = a->z + r;
            q->contactX = 0.0f;
            q->contactZ = -1.0f;
            q->contactAngle = 8192;
        }
        // The contact is filled in before this call so that the callback can read it. An answer of
        // 1 keeps the actor off the list, but the query's contact fields then still describe that
        // actor.
        if (q->pfnActorHit && q->pfnActorHit(a, q) == 1) continue;
        q->kind = COLLIDE_KIND_ACTOR;
        q->pHitActor = a;
        out[count].actor = a;
        out[count].kind = COLLIDE_KIND_ACTOR;
        ++count;
    }
    return count;
}

// Reachable: the straight path from the centre to the actor's sector through adjoins.
int collide_ReachableHit(Actor* actor, CollideQuery* q)
{
    // Stands in for the caller's hit callback during a cube walk and passes on only actors whose
    // sector lies on the straight path from the centre. Only adjoins matter here; floor and
    // ceiling heights are not compared.
    Sector* from = q->pCentreSector;
    Sector* target = actor->sector;
    bool reached = from == target;
    if (!reached && from && target)
    {
        Sector* current = from;
        // The next-wall call takes no path of its own and continues the one begun by the
        // first-wall call, so the two must be used in this order.
        for (Wall* w = Sector_FirstWallCrossed(current, q->centreX, q->centreZ, actor->x, actor->z);
             w; w = Sector_NextWallCrossed(current))
        {
            Sector* next = w->pAdjoin ? w->pAdjoin : w->pDAdjoin;
            if (!next) break;
            current = next;
            if (current == target)
            {
                reached = true;
                break;
            }
        }
    }
    if (!reached) return 2;
    return collide_savedHit ? collide_savedHit(actor, q) : 2;
}

int collide_VisibleHit(Actor* actor, CollideQuery* q)
{
    float bottom, top;
    Collide_ActorSpan(actor, &bottom, &top);
    Sector* from = q->pCentreSector;
    const bool seen = from && actor->sector &&
                      (Collide_LineOfSight(from, actor->sector, q->centreX, q->centreY, q->centreZ,
                                           actor->x, top, actor->z) ||
                       Collide_LineOfSight(from, actor->sector, q->centreX, q->centreY, q->centreZ,
                                           actor->x, bottom, actor->z));
    if (!seen) return 2;
    return collide_savedHit ? collide_savedHit(actor, q) : 2;
}
} // namespace

// Hands out the live table, so a slot filled through the pointer takes effect at the next query.
CollideLinks* Collide_GetLinks(void)
{
    return &collide_links;
}

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(Collide, collide_life, Collide_SysStartup, Collide_SysShutdown,
                      Collide_SysSave, Collide_SysRestore, Collide_SysPause, Collide_SysResume)
MODULE_LIFE_PLAIN_STARTUP(Collide, collide_life)

int Collide_SysSave(SysWriteFunc write)
{
    // No query leaves anything to be kept, so the block is empty. Its tag must stay the same as
    // the one Collide_SysRestore asks for.
    collide_life.services->LogStatus("Saving: Collide System");
    ModuleLife_WriteEmptyBlock(write, "CldB");
    collide_life.services->LogStatus("(Success)\n");
    return 0;
}

int Collide_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(collide_life, read, "CldB");
}

int Collide_SysPause(void)
{
    return 0;
}

void Collide_SysResume(void) {}

// ---- queries ----

void Collide_InitQuery(CollideQuery* query)
{
    // Everything starts zeroed, the contact fields too, so a mover never slides along a line
    // left from some other query.
    memset(query, 0, sizeof(*query));
    // The limits start at the wrong extremes so that the first sector's real values replace them
    // in the minimum and maximum comparisons.
    query->lowestCeiling = COLLIDE_FAR;
    query->highestFloor = -COLLIDE_FAR;
    query->clearance = COLLIDE_FAR;
    query->flags = COLLIDE_FLAG_CLOSED_SOLID;
    query->canSlide = 1;
}

void Collide_ActorSpan(Actor* actor, float* bottom, float* top)
{
    // A negative height means the actor hangs from the ceiling. With the ceiling at 10 and height
    // -3 it spans 7 to 10, whatever its own y is. Without a sector its y takes the place of the
    // ceiling.
    if (actor->height < 0.0f)
    {
        const float ceiling =
            actor->sector ? Sector_CeilingAt(actor->sector, actor->x, actor->z) : actor->y;
        *top = ceiling;
        *bottom = ceiling - std::fabs(actor->height);
    }
    else
    {
        *bottom = actor->y;
        *top = actor->y + actor->height;
    }
}

void Collide_MakeRay(CollideRay* ray, float x1, float y1, float z1, float x2, float y2, float z2)
{
    ray->x1 = x1;
    ray->y1 = y1;
    ray->z1 = z1;
    ray->x2 = x2;
    ray->y2 = y2;
    ray->z2 = z2;
    // The length and direction are horizontal only. Distances along a ray are measured on the
    // floor plan throughout, and collide_RayHeight turns them back into heights.
    ray->length = Math_Normalize2D(x2 - x1, z2 - z1, &ray->dirX, &ray->dirZ);
}

int collide_BodyTouchesWall(float x, float z, float radius, Wall* wall)
{
    // Splits the offset from the wall's first vertex into a distance in front of the wall and a
    // distance along it. A centre behind the wall never touches it, so walls act from one side
    // only.
    const float ex = x - wall->pV1->x, ez = z - wall->pV1->z;
    const float perp = ex * wall->dirZ - ez * wall->dirX;
    if (perp < 0.0f || perp > radius) return 0;
    const float along = ex * wall->dirX + ez * wall->dirZ;
    if (along >= 0.0f && along <= wall->length) return 1;
    // The ends reach out by the radius as a square, not a round cap. With direction (1, 0), length
    // 10 and radius 1, a centre 0.9 in front and 10.8 along touches, although it is about 1.2 from
    // the end vertex.
    return (along >= -radius && along <= wall->length + radius) ? 1 : 0;
}

// Returns 1 when the body is blocked and 0 when it fits. Results from an earlier query are reset,
// but callbacks, flags and mask stay as the caller set them.
int Collide_MoveQuery(CollideBody* body, CollideQuery* query)
{
    query->lowestCeiling = COLLIDE_FAR;
    query->highestFloor = -COLLIDE_FAR;
    query->clearance = COLLIDE_FAR;
    query->kind = COLLIDE_KIND_NONE;
    query->pHitWall = nullptr;
    collide_ClearContact(query);
    // A new stamp makes all sectors unvisited for this query without clearing them one by one.
    DB_NextStamp();
    collide_query = query;
    collide_body = body;
    collide_lastWall = nullptr;
    collide_lastSector = nullptr;
    // A body without a sector is treated as blocked.
    const int hit = body->pSector ? collide_VisitSector(body->pSector) : 1;
    collide_query = nullptr;
    collide_body = nullptr;
    if (!hit) return 0;
    // When the heights of a wall's only adjoin refuse the body, none of that sector's walls has
    // been reached yet, so the portal leading to it is reported. A step too high thus gives a line
    // to slide along, just as a solid wall does.
    if (Wall* wall = collide_lastWall)
    {
        query->kind = COLLIDE_KIND_WALL;
        query->pHitWall = wall;
        query->pResultSector = collide_lastSector;
        query->contactX = wall->dirX;
        query->contactZ = wall->dirZ;
        query->contactAngle = wall->angle;
        query->contactA = wall->pV1->x;
        query->contactB = wall->pV1->z;
        query->contactY = wall->pSector ? wall->pSector->floorY : 0.0f;
        return 1;
    }
    // No wall was reached, so the body was stopped in its own sector, by the heights or the sector
    // callback. The contact stays zero unless a sloped ceiling supplies its hinge as the line,
    // placed at the body's position.
    query->kind = COLLIDE_KIND_LIMITS;
    query->pResultSector = body->pSector;
    query->pHitWall = nullptr;
    Sector* s = body->pSector;
    if (s && s->pCeilingSlope && s->pCeilingSlope->hingeWall)
    {
        Wall* hinge = s->pCeilingSlope->hingeWall;
        query->pHitWall = hinge;
        query->contactX = hinge->dirX;
        query->contactZ = hinge->dirZ;
        query->contactAngle = hinge->angle;
        query->contactA = body->x;
        query->contactY = body->y;
        query->contactB = body->z;
    }
    return 1;
}

int Collide_TestActorRay(CollideRay* ray, Actor* actor, CollideQuery* query)
{
    query->kind = COLLIDE_KIND_NONE;
    if ((actor->flags & ACTOR_NO_COLLIDE) || collide_ActorsOff()) return 0;
    if (query->pfnActorFilter) query->pfnActorFilter(actor, query);
    if (actor->radius == 0.0f) return 0;
    const float r = std::fabs(actor->radius);
    const float ex = actor->x - ray->x1, ez = actor->z - ray->z1;
    // Lateral is the sideways distance from the ray to the actor's axis and along is the distance
    // down the ray to it. For a ray along +z from the origin and an actor at (1, 5) they are 1 and
    // 5.
    const float lateral = ray->dirZ * ex - ray->dirX * ez;
    const float along = ray->dirX * ex + ray->dirZ * ez;
    if (std::fabs(lateral) > r || along > ray->length + r || along < -r) return 0;
    // The height is taken level with the actor's axis, not where the ray enters the circle.
    const float h = collide_RayHeight(ray, along);
    float bottom, top;
    Collide_ActorSpan(actor, &bottom, &top);
    if (h < bottom || h > top) return 0;
    if (!collide_PixelTest(ray, -lateral, h - bottom, actor)) return 0;
    if (query->pfnActorHit && query->pfnActorHit(actor, query) == 1) return 0;
    query->kind = COLLIDE_KIND_ACTOR;
    query->pHitActor = actor;
    // For an actor, hitZ is the distance along the ray, not a coordinate, and hitX is 0; contactA
    // and contactY locate the point on the actor. Collide_TraceShot compares hitZ to find the
    // nearest actor, but for walls it stores world coordinates in the same fields.
    query->hitY = h;
    query->hitZ = along;
    query->hitX = 0.0f;
    query->contactA = -lateral;
    query->contactY = h - bottom;
    return 1;
}

int collide_PixelTest(CollideRay* ray, float lateral, float height, Actor* actor)
{
    // Only sprites whose logic class asks for it are tested by pixel. Everything else counts as
    // struck once the cylinder is.
    if (actor->repKind != ACTOR_REP_SPRITE || !actor->repInstance ||
        !(actor->logicClass & LOGIC_PIXEL_TEST))
        return 1;
    if (!collide_links.CalcFrame) return 1; // no frames to read: the whole circle counts
    // The picture depends on the side it is seen from: the direction from the actor to the ray's
    // start, relative to where the actor faces.
    const Angle toRay = Math_ArcTan2(ray->x1 - actor->x, ray->z1 - actor->z);
    const uint32_t view = static_cast<uint32_t>(toRay - actor->yaw) & MATH_ANGLE_MASK;
    CollideFrame frame{};
    if (collide_links.CalcFrame(actor->repInstance, view, &frame) != 0) return 0;
    SystemServices* services = collide_life.services;
    const float radius2 = 2.0f * std::fabs(actor->radius);
    const float actorHeight = std::fabs(actor->height);
    if (radius2 == 0.0f || actorHeight == 0.0f) return 0;
    int answer = 0;
    // The count is clamped to the two cels read here. A solid pixel in either is enough for a hit.
    const int cels = frame.celCount < 0 ? 0 : (frame.celCount > 2 ? 2 : frame.celCount);
    for (int i = 0; i < cels; ++i)
    {
        const CollideCelRef& ref = frame.cels[i];
        if (!ref.cel) continue;
        auto* cel = static_cast<CollideCel*>(services->HandleLock(ref.cel));
        if (!cel) continue;
        const int32_t w = cel->width, hc = cel->height;
        // The picture's width covers the actor's full diameter. With width 64, radius 2, offsets
        // adding up to 2 and lateral 0, the column is 64 * 2 / 4 = 32.
        int32_t column =
            cvtNear(static_cast<float>(w) * (lateral + ref.offsetX + frame.offsetX) / radius2);
        const int32_t row =
            cvtNear(static_cast<float>(hc) *
                    (actorHeight - (ref.offsetY + frame.offsetY) - height) / actorHeight);
        if (w > 0 && hc > 0 && column >= 0 && column < w && row >= 0 && row < hc && cel->pixels)
        {
            // Mirroring follows the range check, so the flipped column stays within 0 to width -
            // 1.
            if (ref.flags & COLLIDE_CEL_MIRRORED) column = w - 1 - column;
            const uint32_t size = Memory_GetHandleSize(cel->pixels);
            auto* data = static_cast<const uint8_t*>(services->HandleLock(cel->pixels));
            if (data)
            {
                // Rows are counted from the top but stored from the bottom. With 100 rows, actor
                // height 5, no offsets and a hit at height 4, the row is 20 and the stored index
                // 79.
                const uint32_t wanted = static_cast<uint32_t>(hc - 1 - row);
                if (!(cel->flags & COLLIDE_CEL_RLE))
                {
                    // Plain pixels lie column by column, each as long as the cel is high. A zero
                    // byte is transparent.
                    const uint64_t at =
                        static_cast<uint64_t>(column) * static_cast<uint32_t>(hc) + wanted;
                    if (at < size && data[at] != 0) answer = 1;
                }
                else if (static_cast<uint64_t>(column) * 4 + 4 <= size)
                {
                    uint32_t offset;
                    // Packed cels begin with a table of 4-byte offsets, one per column, counted
                    // from the start of the data. The offset is checked against the handle's size
                    // before use, and the size also limits how much the unpacker may read.
                    memcpy(&offset, data + column * 4, 4);
                    uint8_t columnBytes[4096];
                    // A whole column is unpacked into a fixed buffer, so a packed cel higher than
                    // 4096 rows gives no hit.
                    if (offset < size && hc <= static_cast<int32_t>(sizeof(columnBytes)))
                    {
                        Draw_UnpackRLE(
                            columnBytes, data + offset, hc,
                            static_cast<int32_t>(std::min<uint32_t>(size - offset, INT32_MAX)));
                        if (columnBytes[wanted] != 0) answer = 1;
                    }
                }
                services->HandleUnlock(cel->pixels);
            }
        }
        services->HandleUnlock(ref.cel);
    }
    return answer;
}

// Follows the shot from sector to sector until an actor or a wall stops it or the path ends.
// Returns 1 for a hit. On a miss pResultSector is the sector where the ray ends.
int Collide_TraceShot(CollideRay* ray, Sector* start, CollideQuery* query)
{
    query->kind = COLLIDE_KIND_NONE;
    query->highestFloor = -COLLIDE_FAR;
    query->lowestCeiling = COLLIDE_FAR;
    Sector* sector = start;
    bool first = true;
    while (sector)
    {
        const float f = Sector_FloorAt(sector, ray->x1, ray->z1);
        const float c = Sector_CeilingAt(sector, ray->x1, ray->z1);
        if (f > query->highestFloor) query->highestFloor = f;
        if (c < query->lowestCeiling) query->lowestCeiling = c;

        // The nearest actor of this sector that the ray meets.
        CollideQuery best{};
        bool haveActor = false;
        for (Actor* a = collide_SectorActors(sector); a; a = a->sectorNext)
        {
            // Each actor is tested on a copy, since the test overwrites the result fields. The
            // copy brings the caller's callbacks along.
            CollideQuery test = *query;
            if (Collide_TestActorRay(ray, a, &test) && (!haveActor || test.hitZ < best.hitZ))
            {
                best = test;
                haveActor = true;
            }
        }
        auto takeActor = [&]()
        {
            query->kind = COLLIDE_KIND_ACTOR;
            query->pHitActor = best.pHitActor;
            query->hitX = best.hitX;
            query->hitY = best.hitY;
            query->hitZ = best.hitZ;
            query->contactA = best.contactA;
            query->contactY = best.contactY;
            query->pResultSector = sector;
        };

        Wall* wall = first ? Sector_FirstWallCrossed(sector, ray->x1, ray->z1, ray->x2, ray->z2)
                           : Sector_NextWallCrossed(sector);
        first = false;
        if (!wall)
        {
            if (haveActor) takeActor();
            query->pResultSector = sector;
            break;
        }
        float walkDistance, cx, cz;
        // Reads the crossing of the wall just found, so it must come before the next wall is asked
        // for.
        Sector_GetLastCrossing(&walkDistance, &cx, &cz);
        const float distance = Math_Length2D(cx - ray->x1, cz - ray->z1);
        // The nearest actor counts only if the ray meets it before leaving the sector. At equal
        // distance the wall is handled first.
        if (haveActor && distance > best.hitZ)
        {
            takeActor();
            break;
        }
        const float h = collide_RayHeight(ray, distance);
        // The shot must be strictly between floor and ceiling at the crossing point, so one that
        // exactly meets an edge hits the wall.
        auto passes = [&](Sector* s)
        { return s && h > Sector_FloorAt(s, cx, cz) && h < Sector_CeilingAt(s, cx, cz); };
        Sector* next = nullptr;
        if (wall->pDAdjoin && passes(wall->pDAdjoin))
            next = wall->pDAdjoin;
        else if (passes(wall->pAdjoin))
            next = wall->pAdjoin;
        bool stopped = next == nullptr;
        // The callback sees portals as well as blocking walls, except blocking ones with flag bit
        // 0x1. It can stop a shot by answering 0 but cannot open a wall that already blocks.
        if (query->pfnWall && !(stopped && (wall->flags & 0x1)) && query->pfnWall(wall, query) == 0)
            stopped = true;
        if (stopped)
        {
            query->kind = COLLIDE_KIND_WALL;
            query->pHitWall = wall;
            query->contactX = wall->dirX;
            query->contactZ = wall->dirZ;
            // contactA is the distance along the wall from its first vertex and contactY the
            // height, which together place the mark on the wall's face.
            query->contactA = Math_Length2D(cx - wall->pV1->x, cz - wall->pV1->z);
            query->contactY = h;
            query->hitY = h;
            query->hitX = cx;
            query->hitZ = cz;
            break;
        }
        sector = next;
    }
    // Unlike in Collide_MoveQuery, this is the lowest ceiling less the highest floor over all
    // sectors entered, and it can be negative.
    query->clearance = query->lowestCeiling - query->highestFloor;
    return query->kind != COLLIDE_KIND_NONE ? 1 : 0;
}

int Collide_FindActors(CollideQuery* query, CollideBody* body, CollideHit* out)
{
    if (collide_ActorsOff() || !body->pSector) return 0;
    Sector* sector = body->pSector;
    int count = collide_FindInSector(sector, query, body, out, 0);
    const float r2 = body->radius * body->radius;
    for (int32_t i = 0; i < sector->numWalls && count < COLLIDE_MAX_ACTORS; ++i)
    {
        Wall* wall = &sector->paWalls[i];
        if (!wall->pAdjoin && !wall->pDAdjoin) continue;
        const float ax = body->x - wall->pV1->x, az = body->z - wall->pV1->z;
        const float bx = body->x - wall->pV2->x, bz = body->z - wall->pV2->z;
        // The dot product equals the squared distance to the wall's midpoint less the square of
        // half its length. For a wall of length 8 and radius 3 the limit is 5 from the midpoint,
        // so the test is rounder and wider than a touch. Only direct neighbours are searched.
        if (ax * bx + az * bz > r2) continue;
        count = collide_FindInSector(wall->pDAdjoin ? wall->pDAdjoin : wall->pAdjoin, query, body,
                                     out, count);
    }
    return count;
}

Actor* Collide_FindOverlappingActor(Actor* actor)
{
    float bottom, top;
    Collide_ActorSpan(actor, &bottom, &top);
    const float r = std::fabs(actor->radius);
    // Only the player list is searched, and the first match in list order is returned, not the
    // nearest. Circles that just touch overlap, but heights must truly intersect.
    for (Actor* other = Actor_FirstPlayer(); other; other = Actor_NextPlayer())
    {
        if (other == actor || (other->logicClass & LOGIC_IN_LOBBY)) continue;
        float ob, ot;
        Collide_ActorSpan(other, &ob, &ot);
        if (!(ot > bottom && top > ob)) continue;
        const float reach = r + std::fabs(other->radius);
        const float dx = other->x - actor->x, dz = other->z - actor->z;
        if (dx * dx + dz * dz <= reach * reach) return other;
    }
    return nullptr;
}

int collide_TestActor(Wall* wall, Actor* actor, CollideQuery* query)
{
    bool hit = false;
    // Here a filter answer of 0 takes the actor outright, without the touch test or the hit
    // callback. Any other answer leaves the decision to those two.
    if (query->pfnActorFilter && query->pfnActorFilter(actor, query) == 0)
        hit = true;
    else if (collide_BodyTouchesWall(actor->x, actor->z, std::fabs(actor->radius), wall) &&
             !(query->pfnActorHit && query->pfnActorHit(actor, query) == 1))
        hit = true;
    if (!hit) return 0;
    query->kind = COLLIDE_KIND_ACTOR;
    query->pHitActor = actor;
    return 1;
}

int Collide_TestSectorActors(Wall* wall, CollideQuery* query)
{
    query->kind = COLLIDE_KIND_NONE;
    // Stops at the first actor of the wall's own sector that qualifies. The touch test is flat, so
    // the actor's height plays no part.
    for (Actor* a = collide_SectorActors(wall->pSector); a; a = a->sectorNext)
        if (collide_TestActor(wall, a, query)) return 1;
    return 0;
}

int Collide_LineOfSight(Sector* a, Sector* b, float x1, float y1, float z1, float x2, float y2,
                        float z2)
{
    if (!a || !b) return 0;
    // On even milliseconds the sight list cuts the search short; odd ones walk the geometry.
    if ((collide_life.services->Now() & 1) == 0 && a != b && !Collide_InLOSList(a, b)) return 0;
    const float distance = Math_ApproxDist2D(x1, z1, x2, z2);
    // Rise per unit of horizontal distance: from height 5 to 1 over distance 8 it is -0.5, so a
    // crossing at 4 is checked at height 3. Points directly above each other get slope 0.
    const float slope = distance != 0.0f ? (y2 - y1) / distance : 0.0f;
    Sector* current = a;
    Wall* wall = Sector_FirstWallCrossed(current, x1, z1, x2, z2);
    // With no wall crossed, both points must be in the same sector.
    if (!wall) return a == b ? 1 : 0;
    while (wall)
    {
        if (!wall->pAdjoin && !wall->pDAdjoin) return 0;
        float crossing, cx, cz;
        Sector_GetLastCrossing(&crossing, &cx, &cz);
        const float h = y1 + slope * crossing;
        Sector* next = Wall_GetSectorAtHeight(wall, h);
        if (!next) return 0;
        // The line must fit the openings on both sides of the wall. Unlike a shot, it may graze a
        // floor or ceiling exactly.
        if (h > Sector_CeilingAt(current, cx, cz) || h > Sector_CeilingAt(next, cx, cz) ||
            h < Sector_FloorAt(current, cx, cz) || h < Sector_FloorAt(next, cx, cz))
            return 0;
        current = next;
        wall = Sector_NextWallCrossed(current);
    }
    // Ending anywhere but in the target sector counts as not seen, even when nothing stood in the
    // way.
    return current == b ? 1 : 0;
}

int Collide_InLOSList(Sector* a, Sector* b)
{
    if (a == b) return 1;
    // The list is built for the first sector and compared by sector index.
    const int count = Sector_BuildLOS(a);
    for (int i = count - 1; i >= 0; --i)
        if (Sector_GetLOSIndex(a, i) == b->index) return 1;
    return 0;
}

int Collide_CanSee(Actor* a, Actor* b)
{
    float eye[2][3];
    Actor* actors[2] = {a, b};
    for (int i = 0; i < 2; ++i)
    {
        Actor* act = actors[i];
        if (act->height < 0.0f && act->sector)
        {
            eye[i][0] = act->x;
            eye[i][2] = act->z;
            eye[i][1] = Sector_CeilingAt(act->sector, act->x, act->z) - 1.0f;
        }
        else
        {
            // For a standing actor the sight point is random: some way below the top of its head
            // and off its axis by up to its radius. Repeated calls for a partly covered pair can
            // therefore differ. A hanging actor uses a fixed point 1 below the ceiling.
            eye[i][1] = act->y + act->height - Math_RandFloat(2.0f);
            MoveVector2D move{act->x, act->z, Math_RandFloat(std::fabs(act->radius)),
                              static_cast<Angle>(Math_Rand() & MATH_ANGLE_MASK)};
            Math_MoveAlong2D(&move);
            eye[i][0] = move.x;
            eye[i][2] = move.z;
        }
    }
    return Collide_LineOfSight(a->sector, b->sector, eye[0][0], eye[0][1], eye[0][2], eye[1][0],
                               eye[1][1], eye[1][2]);
}

int Collide_CanSeeAt(Actor* a, Actor* b, float height)
{
    // Fixed points instead of random ones: the viewer looks from the given height above its y, and
    // the target is seen 1 below its top. For a hanging viewer the height is ignored and the
    // ceiling used.
    const float ya =
        (a->height < 0.0f && a->sector) ? Sector_CeilingAt(a->sector, a->x, a->z) : a->y + height;
    const float yb = (b->height < 0.0f && b->sector) ? Sector_CeilingAt(b->sector, b->x, b->z)
                                                     : b->y + b->height - 1.0f;
    return Collide_LineOfSight(a->sector, b->sector, a->x, ya, a->z, b->x, yb, b->z);
}

int Collide_ForEachActorInRadius(Sector* sector, float x, float z, float radius, float, int,
                                 CollideVisitFunc callback, void* data)
{
    const int count = Sector_BuildLOS(sector);
    // Each visited sector's actors in order; the list begins with the sector itself, so its actors
    // come twice.
    auto walk = [&](Sector* s)
    {
        Actor* a = collide_SectorActors(s);
        while (a)
        {
            // The next actor is read before the call, so the callback may take the current one out
            // of the sector's list. It must cope with being called twice for the same actor.
            Actor* next = a->sectorNext;
            if (Math_ApproxDist2D(a->x, a->z, x, z) < radius) callback(a, data);
            a = next;
        }
    };
    walk(sector);
    for (int i = 0; i < count; ++i) walk(Sector_GetLOSSector(sector, i));
    // This is the number of sectors in the sight list, not of actors passed to the callback.
    return count;
}

namespace
{
void collide_CubeWalk(CollideQuery* q, float half, float x, float y, float z)
{
    SectorArray level{};
    DB_GetLevelSectors(&level);
    const int32_t count = level.sectors ? level.count : 0;
    Sector* sectors = level.sectors;
    for (int32_t i = 0; i < count; ++i)
    {
        Sector* s = &sectors[i];
        // A rough choice of sectors: one of the six bounds within the cube's range on its own axis
        // is enough. The actors' own positions are checked below.
        const bool near = (s->maxX >= x - half && s->maxX <= x + half) ||
                          (s->minX >= x - half && s->minX <= x + half) ||
                          (s->maxZ >= z - half && s->maxZ <= z + half) ||
                          (s->minZ >= z - half && s->minZ <= z + half) ||
                          (s->floorY >= y - half && s->floorY <= y + half) ||
                          (s->ceilingY >= y - half && s->ceilingY <= y + half);
        if (!near) continue;
        for (Actor* a = s->pActors; a;)
        {
            Actor* next = a->sectorNext;
            // The filter answers 0 to take the actor wherever it is in the sector and 1 to skip
            // it. Otherwise its position, without radius or height, must lie in the cube. No
            // filter means the cube decides.
            const int r = q->pfnActorFilter ? q->pfnActorFilter(a, q) : 2;
            if (r == 0)
            {
                if (q->pfnActorHit) q->pfnActorHit(a, q);
            }
            else if (r != 1 && a->x >= x - half && a->x <= x + half && a->y >= y - half &&
                     a->y <= y + half && a->z >= z - half && a->z <= z + half)
            {
                if (q->pfnActorHit) q->pfnActorHit(a, q);
            }
            a = next;
        }
    }
}
} // namespace

void Collide_ForEachActorInCube(CollideQuery* query, Sector*, float half, float x, float y, float z)
{
    collide_CubeWalk(query, half, x, y, z);
}

void Collide_ForEachReachableActor(CollideQuery* query, Sector* sector, float half, float x,
                                   float y, float z)
{
    query->pCentreSector = sector;
    query->centreX = x;
    query->centreY = y;
    query->centreZ = z;
    // The caller's callback is set aside and collide_ReachableHit takes its place, then it is put
    // back so the query can be used again. There is one slot for it, so the callback must not
    // start another reachable or visible search. Actors the filter takes outright must still be
    // reachable.
    collide_savedHit = query->pfnActorHit;
    query->pfnActorHit = collide_ReachableHit;
    collide_CubeWalk(query, half, x, y, z);
    query->pfnActorHit = collide_savedHit;
    collide_savedHit = nullptr;
}

void Collide_ForEachVisibleActor(CollideQuery* query, Sector* sector, float half, float x, float y,
                                 float z)
{
    query->pCentreSector = sector;
    query->centreX = x;
    query->centreY = y;
    query->centreZ = z;
    collide_savedHit = query->pfnActorHit;
    // The sight test depends on the clock's parity in Collide_LineOfSight.
    query->pfnActorHit = collide_VisibleHit;
    collide_CubeWalk(query, half, x, y, z);
    query->pfnActorHit = collide_savedHit;
    collide_savedHit = nullptr;
}

int Collide_MaskFilter(void* object, CollideQuery* query)
{
    if (!object) return 2;
    // The object must begin with its identity word, whose upper 16 bits tell walls from sectors.
    // An answer of 0 means that a masked flag is set; 2 covers every other case, a null object
    // included.
    const uint32_t tag = static_cast<uint32_t>(*static_cast<uintptr_t*>(object)) & 0xFFFF0000u;
    if (tag == WALL_ID_TAG && (static_cast<Wall*>(object)->flags & query->mask)) return 0;
    if (tag == SECTOR_TAG && (static_cast<Sector*>(object)->flags & query->mask)) return 0;
    return 2;
}

Sector* Collide_FindReachable(Sector* sector, const float from[3], const float to[3], float rise,
                              float minRise)
{
    if (!sector) return nullptr;
    // Where a wall offers more than one sector, the height midway between the two points picks the
    // one to enter.
    const float middle = (from[1] + to[1]) / 2.0f;
    Sector* current = sector;
    for (Wall* w = Sector_FirstWallCrossed(current, from[0], from[2], to[0], to[2]); w;
         w = Sector_NextWallCrossed(current))
    {
        Sector* next = Wall_GetSectorAtHeight(w, middle);
        if (!next) return nullptr;
        // Floors are compared with the starting sector, not the previous one. With rise 2, floors
        // at 0, 1.5 and 3 fail at the third, although each step is only 1.5. A drop is allowed
        // down to minRise, which is negative for that purpose.
        const float diff = next->floorY - sector->floorY;
        if (diff > rise || diff < minRise) return nullptr;
        current = next;
    }
    return current;
}
