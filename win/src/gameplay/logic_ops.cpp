// The enemies' shared operations: movement of the position copy, sight and targets, damage,
// firing, throwing, taunts, hiding places, corpses and the kind code's accessors (see
// logic_ops.h).
#include "win/src/gameplay/logic_ops.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "util/src/shellstate.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/content/trigger.h"

namespace
{

// Angle units per degree: a full circle is 16384, so 90 degrees is 4096 and 45 degrees is 2048.
constexpr float kDegree = 45.5112f;
constexpr int kStatKills = 2;
constexpr int kStatWounds = 10;

// The enemies' firing modes by weapon name, loaded once a level.
struct WeaponEntry
{
    char name[LOGIC_NAME_FIELD];
    WeaponDescriptor descriptor;
};
constexpr int kWeaponCache = 16;
WeaponEntry ops_weapons[kWeaponCache];
// Entries below this count are valid; logic_ForgetWeapons empties the cache by setting it to 0.
int ops_weaponCount = 0;

uint32_t Clock()
{
    return Logic_GetClock();
}

bool Due(uint32_t time)
{
    // The signed difference keeps working when the clock wraps: a time of 0xFFFFFFF0 at clock 0x10
    // is 32 units past and due. LOGIC_NEVER must be excluded first because it would otherwise
    // compare like an ordinary time.
    return time != LOGIC_NEVER && static_cast<int32_t>(Clock() - time) >= 0;
}

float FrameTime()
{
    return Actor_GetFrameTime();
}

// A random count 0 .. n (n < 0 counts as 0).
uint32_t RandUpTo(int64_t n)
{
    if (n <= 0) return 0;
    // The modulus is n + 1, so n itself can be drawn.
    return static_cast<uint32_t>(Math_Rand() % static_cast<uint64_t>(n + 1));
}

// max(0, drawn - bias + base) for the timer draws.
uint32_t Draw(uint32_t drawn, int64_t bias, int64_t base)
{
    // The upper bound keeps now + result within the range that the signed test in Due can judge.
    const int64_t v = int64_t(drawn) - bias + base;
    return v < 0 ? 0u : static_cast<uint32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

float Dist2D(float x0, float z0, float x1, float z1)
{
    return Math_ApproxDist2D(x0, z0, x1, z1);
}

Actor* LocalPlayerActor()
{
    return Player_GetActor(LocalPlayer);
}

bool PlayerDead()
{
    // With no local player the answer is false, so callers go on as if the player were alive.
    Actor* p = LocalPlayerActor();
    return p && (p->flags & ACTOR_DEAD);
}

void PlayAt(const char* name, Actor* actor, float pitch)
{
    (void)pitch; // the sound plays at its own pitch
    if (actor && name && name[0]) Misc_PlaySoundFileAtActor(name, actor, 127, 64, 0);
}

float FloorAt(Sector* s, float x, float z)
{
    return s ? Sector_FloorAt(s, x, z) : 0.0f;
}

float CeilingAt(Sector* s, float x, float z)
{
    return s ? Sector_CeilingAt(s, x, z) : 0.0f;
}

// Both actors need a sector before the collision code is asked; an actor outside the level can
// neither see nor be seen.
bool SeeAt(Actor* a, Actor* b, float height)
{
    return a && b && a->sector && b->sector && Collide_CanSeeAt(a, b, height);
}

bool See(Actor* a, Actor* b)
{
    return a && b && a->sector && b->sector && Collide_CanSee(a, b);
}

bool Reachable(LogicRecord* r, const float from[3], const float to[3], float step, float drop)
{
    // The drop limit is given as a positive size in the descriptor but handed to the search as a
    // negative height.
    return Collide_FindReachable(r->sector, from, to, step, -drop) != nullptr;
}

const WeaponDescriptor* WeaponOf(const EnemyStatic* d)
{
    // The WEAPON key's name picks the slot the kind's firing mode is read from.
    const char* name = d->weaponName;
    if (strcasecmp(name, "pistol") == 0)
        name = "ipistol";
    else if (strcasecmp(name, "shotgun") == 0)
        name = "bgsgun";
    else if (strcasecmp(name, "fist") == 0)
        name = "bgfist";
    // The lookup goes by the mapped name, so "pistol" and "ipistol" share one entry.
    for (int i = 0; i < ops_weaponCount; ++i)
        if (strcasecmp(ops_weapons[i].name, name) == 0) return &ops_weapons[i].descriptor;
    // Once all 16 entries are taken, slot 0 is overwritten for each further name. A returned
    // pointer is therefore only good until the next lookup, and logic_FireWeapon uses it within
    // the one shot.
    WeaponEntry& e = ops_weapons[ops_weaponCount < kWeaponCache ? ops_weaponCount++ : 0];
    snprintf(e.name, sizeof e.name, "%s", name);
    // A missing item leaves the zero descriptor: the kind's DAMAGE still applies.
    Weapon_LoadDescriptor(name, 0, &e.descriptor);
    return &e.descriptor;
}

} // namespace

void logic_ForgetWeapons(void)
{
    ops_weaponCount = 0;
}

// ---- accessors -----------------------------------------------------------------------------

Angle Logic_AngleToActor(const Actor* from, const Actor* to)
{
    // x comes first, so angle 0 points along +z, matching the sine for x and cosine for z in
    // logic_Steer. 0 is also the answer for a missing actor, so callers that care must test the
    // pointers.
    if (!from || !to) return 0;
    return Math_ArcTan2(to->x - from->x, to->z - from->z);
}

// Writes the record and the actor together. Setting only the actor would be undone by
// logic_CommitMove, which copies the record's yaw over it.
void Logic_SetYaw(LogicRecord* record, Angle yaw)
{
    yaw = static_cast<Angle>(yaw & MATH_ANGLE_MASK);
    record->yaw = yaw;
    if (record->actor) record->actor->yaw = yaw;
}

// aimYaw remembers where the target was at this moment; logic_FireWeapon compares it with the
// direction at the time of firing.
void Logic_FaceTarget(LogicRecord* record)
{
    if (!record->target || !record->actor) return;
    const Angle a = Logic_AngleToActor(record->actor, record->target);
    record->aimYaw = a;
    Logic_SetYaw(record, a);
}

// Asking also offers the time to the next wake, so an enemy that waits on a timer need only test
// it each tick to be woken for it.
int Logic_TimerDue(uint32_t time)
{
    if (time != LOGIC_NEVER) Logic_LowerWake(time);
    return Due(time) ? 1 : 0;
}

void Logic_SetTimer(uint32_t* timer, uint32_t time)
{
    *timer = time;
    if (time != LOGIC_NEVER) Logic_LowerWake(time);
}

void Logic_SetWord(uint32_t* word, uint32_t value)
{
    *word = value;
}

void Logic_ClearStateStack(LogicRecord* record)
{
    Logic_FreeStack(record);
}

int Logic_SetChor(LogicRecord* record, int32_t chor)
{
    // Set before the tests so that a chor that cannot start leaves the record "finished" and
    // nothing waits for it. Returns 0 when the chor runs and 1 when the number is negative, the
    // actor is no sprite, or its resource has no such chor.
    record->chorFinished = 1;
    Actor* actor = record->actor;
    if (chor < 0 || !actor || actor->repKind != ACTOR_REP_SPRITE || !actor->repInstance) return 1;
    if (actor->repResource &&
        Wax_FindChorFrame(static_cast<ResHandle>(actor->repResource), chor, 0) < 0)
        return 1;
    Actor_SetChor(actor, static_cast<uint32_t>(chor));
    record->chorFinished = 0;
    record->currentChor = static_cast<int8_t>(chor);
    return 0;
}

LogicPoint Logic_PickPointInArc(const LogicArc& q)
{
    Angle a = static_cast<Angle>(q.a & MATH_ANGLE_MASK),
          b = static_cast<Angle>(q.b & MATH_ANGLE_MASK);
    const Angle start = a < b ? a : b;
    // The direction is drawn in whole degrees upward from the smaller angle. For 1000 and 3000 the
    // spread is 2000 / 45.5112 = 43 degrees, giving 1000 to 2956.
    const int spread = std::abs(static_cast<int>(Math_AngleDiff(a, b))) / kDegree;
    const Angle angle = static_cast<Angle>((start + static_cast<int>(RandUpTo(spread) * kDegree)) &
                                           MATH_ANGLE_MASK);
    // Negative limits are allowed and put the point on the opposite side; BackOff relies on this.
    const float d = q.minimum + Math_RandFloat(q.maximum - q.minimum);
    LogicPoint p{q.x, q.z, angle};
    Math_MovePoint2D(&p.x, &p.z, angle, d);
    return p;
}

// ---- movement ------------------------------------------------------------------------------

int logic_ApplyGravity(LogicRecord* r)
{
    float* v = r->velocity;
    // Taken before the velocity changes, so the step in which a push dies out still reports
    // movement.
    const int moving = (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) ? 1 : 0;
    Actor* actor = r->actor;
    if (!r->sector || !actor) return moving;
    const float dt = FrameTime();
    const float floor = FloorAt(r->sector, r->position[0], r->position[2]);
    const float ceiling = CeilingAt(r->sector, r->position[0], r->position[2]);
    const float height = actor->height;
    float factor;
    const bool onFloor = r->position[1] <= floor;
    const bool atCeiling = ceiling <= r->position[1] + height;
    if (onFloor || atCeiling)
    {
        // A standing enemy keeps no downward speed. The speed of a landing is judged earlier, in
        // logic_Steer, in the step that reaches the floor. At a ceiling gravity still applies, so
        // the body comes off it.
        if (v[1] < 0.0f) v[1] = 0.0f;
        if (atCeiling) v[1] -= 40.0f * dt;
        factor = 4.0f * dt;
    }
    else
    {
        v[1] -= 40.0f * dt;
        factor = 0.5f * dt;
    }
    if (v[0] != 0.0f || v[2] != 0.0f)
    {
        // With a frame time of 0.1 a push keeps 0.6 of its speed on the floor and 0.95 in the air.
        // From 0.25 on, the floor would take more than all of it, so the factor stops at 0 and
        // does not reverse the push.
        const float keep = factor >= 1.0f ? 0.0f : 1.0f - factor;
        v[0] *= keep;
        v[2] *= keep;
        // Small rests are cut to exactly 0, because logic_TryMove takes any other value as a slide
        // and lifts the drop limit.
        if (std::fabs(v[0]) < 0.1f) v[0] = 0.0f;
        if (std::fabs(v[2]) < 0.1f) v[2] = 0.0f;
    }
    return moving;
}

uint32_t logic_TryMove(LogicRecord* r)
{
    Actor* actor = r->actor;
    float* p = r->position;
    float* t = r->stepTarget;
    if (!actor || !r->sector || (t[0] == p[0] && t[1] == p[1] && t[2] == p[2])) return 0;
    const EnemyStatic* d = r->desc;
    // An enemy carried by a push may go over any edge, while one walking by itself stops at
    // maxDrop.
    const bool sliding = r->velocity[0] != 0.0f || r->velocity[2] != 0.0f;
    float from[3] = {p[0], p[1], p[2]};
    float to[3] = {t[0], t[1], t[2]};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = r->sector;
    move.pFrom = from;
    move.pTo = to;
    move.height = actor->height;
    move.radius = std::fabs(actor->radius);
    move.stepHeight = d ? d->maxStep : 3.0f;
    move.dropLimit = sliding ? COLLIDE_FAR : (d ? d->maxDrop : COLLIDE_FAR);
    move.query.pfnWallFilter = [](Wall* wall, CollideQuery* q)
    { return Collide_MaskFilter(wall, q); };
    move.query.mask = r->health > 0.0f ? 0x2000u : 0u;
    // The query moves nothing: the copy is committed once, at the end of the tick.
    const float keptX = actor->x, keptZ = actor->z;
    Sector* keptSector = actor->sector;
    Sector* reached = Physics_MoveWithCollision(actor, &move);
    actor->x = keptX;
    actor->z = keptZ;
    if (actor->sector != keptSector && keptSector) Actor_SetSector(actor, keptSector);
    const int kind = move.query.kind;
    if (kind == COLLIDE_KIND_WALL || kind == COLLIDE_KIND_ACTOR || kind == COLLIDE_KIND_LIMITS ||
        !reached)
    {
        // A refused move leaves the position copy where it was and slows a run to a walk.
        // blockWallAngle changes only when a wall was hit; after bumping into an actor it still
        // holds the last wall.
        r->moveMode = LOGIC_MOVE_WALK;
        if (r->health <= 0.0f && r->velocity[1] > 0.0f) r->velocity[1] = 0.0f;
        if (move.query.pHitWall) r->blockWallAngle = move.query.pHitWall->angle;
        return LOGIC_EV_BLOCKED;
    }
    const float floor = FloorAt(reached, to[0], to[2]);
    // A place reached but too low for the body is refused as well, before the sector or position
    // is taken over.
    if (CeilingAt(reached, to[0], to[2]) - floor < actor->height) return LOGIC_EV_BLOCKED;
    r->sector = reached;
    p[0] = to[0];
    p[2] = to[2];
    // The copy stands on the highest of the wanted height, the sector floor and the surface found
    // by the move. Wanted 4, floor 5 and surface 6 give y = 6 and lastFloor = 6.
    const float collisionFloor = move.query.highestFloor;
    float y = t[1];
    if (floor > y) y = floor;
    if (collisionFloor > y) y = collisionFloor;
    p[1] = y;
    actor->lastFloor = collisionFloor > floor ? collisionFloor : floor;
    // Standing on something above the floor ends the fall here; a landing on the floor itself
    // is the steering's, which weighs how hard it was.
    if (y == collisionFloor && collisionFloor > floor) r->velocity[1] = 0.0f;
    return 0;
}

uint32_t logic_Steer(LogicRecord* r)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    if (!actor || !r->sector) return 0;
    const float dt = FrameTime();
    float step[3] = {0.0f, 0.0f, 0.0f};
    uint32_t result = 0;
    const float dx = r->moveDest[0] - r->position[0], dz = r->moveDest[2] - r->position[2];
    Angle heading = r->yaw;
    // An idle enemy takes no step of its own, but pushes and falling below still move it.
    if (!r->idle)
    {
        const uint32_t state = r->aiState & ~LOGIC_AI_PENDING;
        if (d && (r->moveMode == LOGIC_MOVE_RUN || r->moveMode == LOGIC_MOVE_WALK))
        {
            const bool run = r->moveMode == LOGIC_MOVE_RUN;
            r->moveSpeed = run ? d->runSpeed : d->walkSpeed;
            const int32_t chor = run ? d->runChor : d->walkChor;
            // In the walk-and-shoot state the chor is left alone, or the shooting form would be
            // replaced by the plain walk on the next step.
            if (state != LOGIC_AI_WALK_SHOOT && r->currentChor != chor) Logic_SetChor(r, chor);
        }
        if (dx == 0.0f && dz == 0.0f)
            result = LOGIC_EV_ARRIVED;
        else
        {
            heading = Math_ArcTan2(dx, dz);
            // The walking direction turns at most 270 degrees a second, so the path curves. At a
            // frame time of 0.1 that is 27 degrees, or 1228 units.
            const int turn = static_cast<int>(dt * 270.0f * kDegree);
            int diff = Math_AngleDiff(r->moveHeading, heading);
            if (diff > turn) diff = turn;
            if (diff < -turn) diff = -turn;
            r->moveHeading = static_cast<Angle>((r->moveHeading + diff) & MATH_ANGLE_MASK);
            step[0] = r->moveSpeed * Math_Sin(r->moveHeading) * dt;
            step[2] = r->moveSpeed * Math_Cos(r->moveHeading) * dt;
            // Each axis is cut to the distance left on it: a step of 0.8 with 0.3 to go becomes
            // 0.3. Without this the enemy would overshoot and the exact compare for arrival below
            // might never match.
            auto limit = [](float s, float remaining)
            {
                const float m = std::fabs(remaining);
                if (m == 0.0f) return 0.0f;
                return s > m ? m : (s < -m ? -m : s);
            };
            step[0] = limit(step[0], dx);
            step[2] = limit(step[2], dz);
        }
    }
    const float floor = FloorAt(r->sector, r->position[0], r->position[2]);
    const float ground = actor->lastFloor > floor ? actor->lastFloor : floor;
    // More than 1 unit above the ground the enemy's own steps shrink to an eighth. This comes
    // before the velocity is added, so a push keeps its full effect in the air.
    if (r->position[1] > ground + 1.0f)
        for (float& s : step) s *= 0.125f;
    const float* v = r->velocity;
    if (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f)
        for (int i = 0; i < 3; ++i) step[i] += v[i] * dt;
    const float planned = std::sqrt(step[0] * step[0] + step[2] * step[2]);
    if (planned != 0.0f || step[1] != 0.0f)
    {
        const float before[2] = {r->position[0], r->position[2]};
        for (int i = 0; i < 3; ++i) r->stepTarget[i] = r->position[i] + step[i];
        result = logic_TryMove(r);
        if (r->position[0] == r->moveDest[0] && r->position[2] == r->moveDest[2])
            result = LOGIC_EV_ARRIVED;
        // Progress is judged by the distance really covered: below a quarter of the plan counts as
        // stuck, for example 0.1 of a planned 0.8. Steps with vertical movement are left out, and
        // the timer allows one such report per 1000 units.
        const float mx = r->position[0] - before[0], mz = r->position[2] - before[1];
        if (Due(r->noProgressTimer) && std::sqrt(mx * mx + mz * mz) < planned * 0.25f &&
            step[1] == 0.0f)
        {
            result = LOGIC_EV_NO_PROGRESS;
            r->noProgressTimer = Clock() + 1000;
            // Stuck within 1 unit of the goal on both axes is good enough and counts as arrival.
            if (std::fabs(r->moveDest[0] - r->position[0]) < 1.0f &&
                std::fabs(r->moveDest[2] - r->position[2]) < 1.0f)
                result = LOGIC_EV_ARRIVED;
        }
    }
    if (result == LOGIC_EV_ARRIVED)
    {
        // Arrival is reported once for each destination. The flag stays set until a new
        // destination clears it, and later steps return 0.
        if (r->arrived)
            result = 0;
        else
            r->arrived = r->idle = 1;
    }
    // Ceiling and floor of where the copy now stands.
    const float ceiling = CeilingAt(r->sector, r->position[0], r->position[2]);
    if (ceiling < r->position[1] + actor->height)
    {
        r->position[1] = ceiling - actor->height;
        r->velocity[1] = 0.0f;
    }
    const float floorNow = FloorAt(r->sector, r->position[0], r->position[2]);
    if (r->position[1] < floorNow + 2.0f && r->position[1] <= floorNow)
    {
        // Touching the floor of a sector with either flag costs 1000 health. Elsewhere only a fall
        // faster than 50 hurts, by 0.02 of its speed: 100 costs 2 points.
        if (r->sector->flags & ((1u << 20) | (1u << 23)))
            r->health -= 1000.0f;
        else if (r->velocity[1] < -50.0f)
            r->health -= std::fabs(r->velocity[1]) * 0.02f;
        // The speed is kept before it is zeroed, because a landing faster than 25 also asks for a
        // reaction.
        const float landing = r->velocity[1];
        r->velocity[1] = 0.0f;
        if (r->position[1] < floorNow) r->position[1] = floorNow;
        if (landing < -25.0f) r->reactionRequest = 1;
    }
    // The body points at the destination straight away, while moveHeading, which sets the steps,
    // turns gradually.
    if (dx != 0.0f || dz != 0.0f) r->yaw = Math_ArcTan2(dx, dz);
    return result;
}

void logic_CommitMove(LogicRecord* r)
{
    Actor* a = r->actor;
    if (!a) return;
    a->yaw = r->yaw;
    // The actor is placed only when something changed. A record without a sector leaves the actor
    // in its own.
    if (a->x != r->position[0] || a->y != r->position[1] || a->z != r->position[2] ||
        a->sector != r->sector)
        Actor_SetPosition(a, r->position[0], r->position[1], r->position[2],
                          r->sector ? r->sector : a->sector);
}

// ---- targets -------------------------------------------------------------------------------

void Logic_SetTarget(LogicRecord* r, Actor* target)
{
    r->target = target;
    const uint32_t now = Clock();
    // Must come before lastSeen is updated. After more than 1500 units out of sight the next shot
    // is set 0 to 1011 units ahead, replacing whatever longer wait was running.
    if (now - r->lastSeen > 1500) r->shootTimer = now + Draw(Math_Rand() & 0x3FF, 12, 0);
    if (!target) return;
    r->targetPos[0] = target->x;
    r->targetPos[1] = target->y;
    r->targetPos[2] = target->z;
    r->targetSector = target->sector;
    // Keeps the previous sighting, so lastSeen - prevSeen is the length of the gap that
    // logic_ResightLoss turns into lost confidence.
    r->prevSeen = r->lastSeen;
    r->lastSeen = now;
    r->targetVisible = 1;
    if (r->actor) Logic_SetYaw(r, Logic_AngleToActor(r->actor, target));
}

// Returns the direction to the target when it is noticed and 0 when it is not. Range, field of
// view, target height and light each cut the distance at which it counts; a clear line of sight is
// the caller's test.
Angle logic_CanNotice(LogicRecord* r, Actor* target, Angle yaw)
{
    Actor* self = r->actor;
    const EnemyStatic* d = r->desc;
    if (!self || !target || !d) return 0;
    const float dist = Dist2D(self->x, self->z, target->x, target->z);
    // Decided before any of the sight limits, so a boss enters close quarters with a near player
    // even when it has not noticed him. Nothing in this function clears it again.
    if ((self->logicClass & LOGIC_BOSS) && (target->logicClass & LOGIC_PLAYER) &&
        dist < d->killDist)
        r->closeQuarters = 1;
    if (!(dist < d->fovDist)) return 0;
    const Angle toward = Logic_AngleToActor(self, target);
    const int off = std::abs(static_cast<int>(Math_AngleDiff(yaw, toward)));
    // A target seen in the last 10000 units is followed without regard to the field of view.
    const bool recent = Clock() - r->lastSeen <= 10000 && r->lastSeen != 0;
    if (!(off < d->fov) && !recent) return 0;
    float range = d->fovDist;
    // The range falls evenly towards the edge of the view: with fov 2048 and a target 1024 off the
    // centre, half of fovDist remains.
    if (!recent && d->fov > 0)
        range *= static_cast<float>(d->fov - off) / static_cast<float>(d->fov);
    // A height of 6.5 gives the full range and 3.25 half of it, so a low target is noticed later.
    const float t = target->height * 2.0f / 13.0f * range;
    if (!(dist < range) || !(dist < t)) return 0;
    const int light =
        (target->flags & ACTOR_LIGHTSRC) ? 31 : (target->sector ? target->sector->ambient : 31);
    // Darkness shortens the range. Light 8 gives 8 / 23 * 0.8 = 0.28, and a viewer whose sector is
    // more than 4 brighter halves that to 0.14. The floor of 0.03 leaves a very near target
    // noticeable.
    float f = static_cast<float>(light) / 23.0f;
    if (light < 10) f *= 0.8f;
    if (self->sector && self->sector->ambient - light > 4) f *= 0.5f;
    f = f < 0.03f ? 0.03f : (f > 1.0f ? 1.0f : f);
    float range2 = f * t;
    const auto* player = static_cast<const PlayerRecord*>(LocalPlayer);
    if (player && player->cloak) range2 *= 10.0f;
    if (!(dist < range2)) return 0;
    // A real direction of 0 is returned as 1, because 0 means "not noticed".
    return toward == 0 ? 1 : toward;
}

void Logic_UpdateTarget(LogicRecord* r)
{
    Actor* self = r->actor;
    if (!self) return;
    // A search runs only without a target. Bad guys and vermin look for players, everyone else for
    // bad guys, and the first one seen in list order is taken, not the nearest.
    if (!r->target)
    {
        Actor* found = nullptr;
        if (!(self->logicClass & (LOGIC_BADGUY | LOGIC_VERMIN)))
        {
            for (Actor* a = Actor_First(); a && !found; a = a->worldNext)
                if (a != self && (a->logicClass & LOGIC_BADGUY) && !(a->flags & ACTOR_NO_COLLIDE) &&
                    See(self, a))
                    found = a;
        }
        else
            for (Actor* a = Actor_FirstPlayer(); a && !found; a = Actor_NextPlayer())
                if (!(a->flags & ACTOR_NO_COLLIDE) && See(self, a)) found = a;
        r->target = found;
    }
    // Cleared before the early return, so a record without a target never keeps old sight results.
    r->targetVisible = r->targetKnown = r->targetLow = 0;
    Actor* t = r->target;
    if (!t) return;
    if ((r->aiState & ~LOGIC_AI_PENDING) == LOGIC_AI_DUCK && !(r->aiState & LOGIC_AI_PENDING))
    {
        r->targetKnown = 1;
        // While ducking, sight is taken from above the cover at height + 1, and targetLow stays
        // set as long as the line at a quarter of the height is blocked. Duck ends when that line
        // opens.
        r->targetVisible = SeeAt(self, t, self->height + 1.0f);
        r->targetLow = !SeeAt(self, t, self->height * 0.25f);
    }
    else
    {
        const Angle angle =
            r->useFOV ? logic_CanNotice(r, t, self->yaw) : Logic_AngleToActor(self, t);
        r->targetAngle = angle;
        if (angle != 0)
        {
            r->targetVisible = r->useLOS ? See(self, t) : 1;
            r->targetKnown = 1;
        }
    }
    // A sighting refreshes the stored position and times through Logic_SetTarget. Cover that
    // blocks the line at 0.3 of the height sets targetLow, which makes Tick push a duck.
    if (r->targetKnown && r->targetVisible)
    {
        Logic_SetTarget(r, t);
        r->seenUntil = Clock() + 15000;
        if (r->checkLowCover && (r->aiState & ~LOGIC_AI_PENDING) != LOGIC_AI_DUCK)
            r->targetLow = !SeeAt(self, t, self->height * 0.3f);
    }
}

void logic_NoticePlayer(LogicRecord* r, Actor* player)
{
    if (!player || !r->actor) return;
    const int level = Shell_DifficultyLevel();
    const uint32_t chance = level == 4 ? 13 : 25;
    // A random byte up to the chance gives the player away without sight: 26 of 256 cases, or 14
    // at level 4. In all other cases the actor must see the player.
    if ((Logic_GetRandomWord() & 0xFF) > chance && !See(r->actor, player)) return;
    Logic_SetTarget(r, player);
}

void logic_ResightLoss(LogicRecord* r)
{
    const uint32_t gap = r->lastSeen - r->prevSeen;
    if (gap > 3000 && r->actor)
    {
        // The longer the gap and the wider the turn needed, the bigger the loss. A gap of 6000
        // gives k = 2, and a quarter turn then costs 2 * 0.5 + 2 = 3 points, with the result held
        // in 0 to LOGIC_MOOD_MAX.
        const float k = gap < 5000 ? 1.0f : gap < 10000 ? 2.0f : gap < 20000 ? 3.0f : 4.0f;
        int turn = std::abs(static_cast<int>(Math_AngleDiff(r->actor->yaw, r->targetAngle)));
        if (turn > 8192) turn = 8192;
        float c = r->confidence - (k * static_cast<float>(turn) / 8192.0f + k);
        r->confidence = c < 0.0f ? 0.0f : (c > LOGIC_MOOD_MAX ? LOGIC_MOOD_MAX : c);
    }
    // Closes the gap, so the same absence is not charged again on the next call.
    r->prevSeen = r->lastSeen;
}

void Logic_ForgetTarget(Actor* deleted)
{
    // Clears every enemy's pointer to an actor that is going away. Actors that are neither player
    // nor logic are skipped without walking the list.
    if (!deleted || !(deleted->logicClass & (LOGIC_PLAYER | LOGIC_LOGIC))) return;
    for (Actor* a = Actor_First(); a; a = a->worldNext)
    {
        if (a == deleted || !(a->logicClass & LOGIC_LOGIC) || !(a->logicClass & LOGIC_BADGUY) ||
            !a->logicData)
            continue;
        auto* r = reinterpret_cast<LogicRecord*>(a->logicData);
        // The record must point back at its actor before it is trusted as that actor's logic
        // record.
        if (r->actor != a || r->target != deleted) continue;
        r->target = nullptr;
        r->mode = LOGIC_MODE_PENDING | LOGIC_MODE_IDLE;
        // Saved states hold their own target pointers; one left here would return with a later pop
        // and point at a deleted actor.
        for (LogicRecord* s = r->stack; s; s = s->stack)
            if (s->target == deleted) s->target = nullptr;
    }
}

// ---- damage --------------------------------------------------------------------------------

int32_t Logic_ApplyShot(LogicRecord* r, const void* message)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    ShotLinks* links = Shot_GetLinks();
    ShotInfo shot{};
    uint32_t source = 0;
    // Returns 0 when the message cannot be read or the victim survives, and otherwise the chor to
    // die with. A nonzero result from ReadShot means failure.
    if (!actor || !d || !message || !links->ReadShot || links->ReadShot(message, &shot, &source))
        return 0;
    const bool boss = (actor->logicClass & LOGIC_BOSS) != 0;
    float damage = std::isfinite(shot.damage) ? shot.damage : 0.0f;
    bool push = true;
    // Explosions do a boss a fixed 3 points before the factors below, and do not push it.
    if (shot.kind == SHOT_EXPLOSION && boss)
    {
        damage = 3.0f;
        push = false;
    }
    if (r->closeQuarters) damage *= 0.25f;
    float impulse[3] = {0.0f, 0.0f, 0.0f};
    if (push)
    {
        // The push replaces the current velocity, so hits that follow each other do not add up.
        Shot_KnockbackVelocity(&shot, 150.0f, 5.0f, &impulse[0], &impulse[1], &impulse[2]);
        for (int i = 0; i < 3; ++i) r->velocity[i] = impulse[i];
    }
    // A body without width or height is hit in its middle.
    const float halfWidth = std::fabs(actor->radius), halfHeight = actor->height * 0.5f;
    auto clamp = [](float v)
    { return !(v == v) ? 0.0f : (v < -1.5f ? -1.5f : (v > 1.5f ? 1.5f : v)); };
    // The hit point is scaled to the body: 0 is the middle and 1 the edge. At height 6 a contact
    // at 4.5 gives (4.5 - 3) / 3 = 0.5. Values past 1.5, which lie well outside the body, are held
    // there.
    const float h = halfWidth != 0.0f ? clamp(shot.query.contactA / halfWidth) : 0.0f;
    const float v =
        halfHeight != 0.0f ? clamp((shot.query.contactY - halfHeight) / halfHeight) : 0.0f;
    float factor = 1.0f;
    // Hits at the 1.5 limit count plain, the outer quarter of the width halves the damage, and the
    // middle above the legs doubles it. What remains, such as a central leg hit, stays at 1.
    if (std::fabs(h) == 1.5f || std::fabs(v) == 1.5f)
        factor = 1.0f;
    else if (std::fabs(h) >= 0.75f)
        factor = 0.5f;
    else if (std::fabs(h) < 0.5f && v > -0.5f && v < 1.5f)
        factor = 2.0f;
    if (r->currentChor == d->duckChor) factor *= 0.5f;
    // The shooter may no longer exist, and the distance bonus is then left out. The factors
    // multiply: 10 points to the middle from 5 units away make 10 * 2 * 4 = 80.
    Actor* shooter = static_cast<Actor*>(Dbm_GetObjectByNID(source));
    if (shooter && Dist2D(shooter->x, shooter->z, actor->x, actor->z) < 7.0f) factor *= 4.0f;
    if (shot.kind == SHOT_HITSCAN && boss) factor *= 100.0f;
    r->health -= damage * factor;
    if (r->health > 0.0f) return 0;
    if (boss && (shot.kind == SHOT_HITSCAN || shot.kind == SHOT_PROJECTILE)) r->cleanKill = 1;
    // A deadly hit adds the push a second time, so the body flies off at twice the speed.
    if (push)
        for (int i = 0; i < 3; ++i) r->velocity[i] += impulse[i];
    // Hits below the middle use the leg chor; a kind without one falls back to chestDieChor.
    const int32_t chor = v < 0.0f ? d->legDieChor : d->chestDieChor;
    return chor != 0 ? chor : d->chestDieChor;
}

void Logic_ShootBack(Actor* victim, Actor* shooter, const void* message)
{
    ShotLinks* links = Shot_GetLinks();
    ShotInfo shot{};
    uint32_t source = 0;
    if (!victim || !shooter || !message || !links->ReadShot ||
        links->ReadShot(message, &shot, &source))
        return;
    // Reuses the received shot with its roles swapped: the victim becomes the shooter, aiming from
    // three quarters of its height at the middle of the other. The hit is posted directly, so no
    // flight or collision is worked out and the damage is always 1.
    shot.damage = 1.0f;
    shot.yaw = Logic_AngleToActor(victim, shooter);
    shot.x = victim->x;
    shot.y = victim->y + victim->height * 0.75f;
    shot.z = victim->z;
    shot.sector = victim->sector;
    shot.shooter = victim;
    shot.query.hitX = shooter->x;
    shot.query.hitY = shooter->y + shooter->height * 0.5f;
    shot.query.hitZ = shooter->z;
    Shot_PostHit(victim->nid, shooter->nid, &shot);
}

void Logic_CountShot(int killed)
{
    ++LevelStats[killed ? kStatKills : kStatWounds];
}

// ---- attacks -------------------------------------------------------------------------------

int logic_FireWeapon(LogicRecord* r)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    if (!actor || !d) return 0;
    const uint32_t now = Clock();
    uint32_t shotClock = Logic_GetShotClock();
    // One clock spaces the shots of all enemies. A value more than 1000 ahead cannot come from the
    // 50 set below, so it is taken as already past instead of silencing everyone.
    if (static_cast<int32_t>(shotClock - now) > 1000) shotClock = now - 1;
    // A shot at 5000 sets the clock to 5050; an enemy asking at 5050 is refused and one at 5051
    // may fire.
    if (static_cast<int32_t>(now - shotClock) <= 0)
    {
        Logic_SetShotClock(shotClock);
        return 0;
    }
    Logic_SetShotClock(now + 50);
    Actor* t = r->target;
    if (!t) return 0;
    // The yaw aims at the position where the target was last seen, while the pitch uses the
    // target's present place and three-quarter height.
    Angle yaw = Math_ArcTan2(r->targetPos[0] - actor->x, r->targetPos[2] - actor->z);
    Logic_SetYaw(r, yaw);
    const float eyeSelf = actor->y + 0.75f * actor->height, eyeTarget = t->y + 0.75f * t->height;
    Angle pitch =
        Math_ArcTan2(eyeTarget - eyeSelf, Math_Length2D(t->x - actor->x, t->z - actor->z));
    const float dist = Dist2D(actor->x, actor->z, t->x, t->z);
    if ((actor->logicClass & LOGIC_BOSS) && (t->logicClass & LOGIC_PLAYER) && dist < d->killDist)
        r->closeQuarters = 1;
    // In close quarters all the errors below are skipped and the shot goes exactly where it is
    // aimed.
    if (!r->closeQuarters)
    {
        int turn = std::abs(static_cast<int>(Math_AngleDiff(r->aimYaw, yaw)));
        if (turn > 2048) turn = 2048;
        // The error grows with the angle the target has moved since aimYaw was stored, up to 45
        // degrees. A turn of 1024 with moveInaccuracy 10 gives e = 5, so the yaw shifts by up to 5
        // degrees to either side.
        const float e = static_cast<float>(turn) / kDegree / 45.0f * d->moveInaccuracy;
        yaw = static_cast<Angle>(yaw + static_cast<int>((Math_RandFloat(2.0f * e) - e) * kDegree));
        auto jitter = [](Angle a, float degrees)
        {
            const float j = Math_RandFloat(degrees) * kDegree;
            return static_cast<Angle>(a + static_cast<int>((Math_Rand() & 1) ? j : -j));
        };
        yaw = jitter(yaw, d->weaponInaccuracy);
        pitch = jitter(pitch, d->weaponInaccuracy);
        // Panic runs from 0 to 7 and is scaled to 0..1, so full panic applies all of
        // panicInaccuracy on top of the weapon's own error.
        float p = r->panic / 7.0f;
        p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
        yaw = jitter(yaw, p * d->panicInaccuracy);
        pitch = jitter(pitch, p * d->panicInaccuracy);
    }
    const WeaponDescriptor* w = WeaponOf(d);
    ShotInfo base{};
    Weapon_InitShot(&base, w, d->weaponKind);
    base.x = actor->x;
    base.y = actor->y + 0.75f * actor->height;
    base.z = actor->z;
    base.sector = actor->sector;
    base.shooter = actor;
    base.yaw = static_cast<Angle>(yaw & MATH_ANGLE_MASK);
    base.pitch = static_cast<Angle>(pitch & MATH_ANGLE_MASK);
    base.damage = r->closeQuarters ? 1000.0f : d->damage;
    // A shot without a reach takes the weapon's range, or 200 when the descriptor has none, as it
    // does for an item that was not found.
    if (base.reach <= 0.0f) base.reach = w->range > 0.0f ? w->range : 200.0f;
    const int pellets = d->shotMultiples < 1 ? 1 : (d->shotMultiples > 64 ? 64 : d->shotMultiples);
    const int spread = static_cast<int>(w->spread * kDegree);
    const uint32_t flags = actor->flags;
    for (int i = 0; i < pellets; ++i)
    {
        ShotInfo s = base;
        // The first pellet keeps the aimed direction. With a spread of 2 degrees the others shift
        // by 0..182 - 91 units on each axis.
        if (i > 0 && spread > 0)
        {
            // Pellets fan out around the aim, the spread to either side.
            s.pitch = static_cast<Angle>(
                (s.pitch + static_cast<int>(RandUpTo(2 * spread)) - spread) & MATH_ANGLE_MASK);
            s.yaw = static_cast<Angle>((s.yaw + static_cast<int>(RandUpTo(2 * spread)) - spread) &
                                       MATH_ANGLE_MASK);
        }
        // The shot starts inside the shooter, so the shooter is taken out of collision while it is
        // fired. Only this one bit is put back afterwards, which keeps any other flag that changed
        // during the call.
        actor->flags |= ACTOR_NO_COLLIDE;
        Shot_Fire(&s, nullptr, i == 0 ? 1 : 0);
        actor->flags = (actor->flags & ~ACTOR_NO_COLLIDE) | (flags & ACTOR_NO_COLLIDE);
    }
    PlayAt(d->shootSound, actor, 1.0f);
    return 1;
}

namespace
{
bool IsProjectileName(const char* name)
{
    // The two item names match in any case, but the "PROJ" part only in all capitals or all small
    // letters.
    return strcasecmp(name, "pdynam.itm") == 0 || strcasecmp(name, "pknife.itm") == 0 ||
           strstr(name, "PROJ") || strstr(name, "proj");
}
} // namespace

Actor* logic_ThrowItem(LogicRecord* r)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    if (!actor || !d || !d->throwItem[0] || !actor->sector) return nullptr;
    const char* name = d->throwItem;
    Actor* thrown = nullptr;
    float sy, cy, sp, cp;
    Math_SinCos(r->throwYaw, &sy, &cy);
    Math_SinCos(r->throwPitch, &sp, &cp);
    const float speed = d->throwVelocity;
    // Splits throwVelocity by the two stored angles: yaw 0 and pitch 0 give the whole speed along
    // +z. The angles must come from a successful logic_AimThrow.
    const float v[3] = {sy * cp * speed, sp * speed, cy * cp * speed};
    if (IsProjectileName(name))
    {
        ShotInfo s{};
        s.kind = SHOT_EXPLODING;
        if (strcasecmp(name, "pknife.itm") == 0) s.kind = SHOT_PROJECTILE;
        s.projectile = Shot_GetProjectile(name);
        // Leaves before anything is created, so a name without projectile data costs nothing.
        if (!s.projectile) return nullptr;
        s.damage = s.projectile->damage;
        s.mass = s.projectile->mass;
        s.rate = s.projectile->rate;
        s.x = actor->x;
        s.y = actor->y;
        s.z = actor->z;
        s.yaw = r->throwYaw;
        s.pitch = r->throwPitch;
        s.sector = actor->sector;
        s.shooter = actor;
        const uint32_t flags = actor->flags;
        actor->flags |= ACTOR_NO_COLLIDE;
        Shot_Fire(&s, &thrown, 1);
        actor->flags = (actor->flags & ~ACTOR_NO_COLLIDE) | (flags & ACTOR_NO_COLLIDE);
        if (thrown) Shot_ThrowHeld(thrown, actor, 1.0f);
    }
    else
    {
        const float at[3] = {actor->x, actor->y, actor->z};
        thrown = Misc_CreateActorFromItem(name, actor->sector, at, MISC_KIND_SPRITE, 0, 0);
    }
    if (!thrown) return nullptr;
    // Lifts the thrown actor to the height from which logic_AimThrow worked out the arc; a
    // different factor here would make throws miss.
    thrown->y += 0.8f * actor->height;
    if ((thrown->logicClass & LOGIC_LOGIC) && thrown->logicData)
    {
        // A logic actor's data begins with its logic record, whose own velocity it moves by.
        auto* lr = reinterpret_cast<LogicRecord*>(thrown->logicData);
        memcpy(lr->velocity, v, sizeof lr->velocity);
    }
    else if (thrown->logicClass & LOGIC_PROJECTILE)
    {
        // The fuse is the distance plus 0 to 3047, so at 40 units it lies between 40 and 3087.
        // Without a target it is left as it is.
        thrown->velX = v[0];
        thrown->velY = v[1];
        thrown->velZ = v[2];
        if (r->target)
        {
            const float dist = Dist2D(actor->x, actor->z, r->target->x, r->target->z);
            Shot_SetFuse(thrown, static_cast<uint32_t>(dist) + Draw(Math_Rand() & 0xFFF, 1048, 0));
        }
    }
    else if (!thrown->logicData && !thrown->logicFunc[0])
    {
        // A plain item has nothing to move it, so it is given the physics logic. If that name is
        // refused it gets no velocity and stays where it was created.
        if (Logic_SetActorLogic(thrown, "Physics_Dispatch", 0) == 0)
        {
            thrown->velX = v[0];
            thrown->velY = v[1];
            thrown->velZ = v[2];
        }
    }
    PlayAt(d->shootSound, thrown, 1.0f);
    return thrown;
}

int logic_AimThrow(LogicRecord* r, Angle* yaw, Angle* pitch)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    Actor* t = r->target;
    if (!actor || !d || !t || !d->throwItem[0]) return 0;
    const float from[3] = {actor->x, actor->y + 0.8f * actor->height, actor->z};
    float to[3] = {t->x, t->y + 0.25f * t->height, t->z};
    const float dist = Dist2D(from[0], from[2], to[0], to[2]);
    // The target must lie strictly between throwMin and throwMax; at either limit there is no
    // throw.
    if (!(dist > d->throwMin && dist < d->throwMax)) return 0;
    // This item is aimed at the floor 3 to 8 units from the target. Ten points are tried, and if
    // none can be reached the aim stays on the target itself.
    if (strcasecmp(d->throwItem, "pdynam.itm") == 0 && t->sector)
        for (int i = 0; i < 10; ++i)
        {
            const LogicPoint p = Logic_PickPointInArc({t->x, t->z, 0, 16338, 3.0f, 8.0f});
            const float here[3] = {t->x, t->y, t->z};
            const float there[3] = {p.x, t->y, p.z};
            Sector* s = Collide_FindReachable(t->sector, here, there, 10.0f, -10.0f);
            if (!s) continue;
            to[0] = p.x;
            to[2] = p.z;
            to[1] = Sector_FloorAt(s, p.x, p.z);
            break;
        }
    Angle a = 0, b = 0, unused = 0;
    // Without an arc at this speed the function returns 0 and leaves the caller's angles
    // untouched.
    if (!Physics_AimBallistic(from, to, d->throwVelocity, &a, &b, &unused)) return 0;
    *yaw = a;
    *pitch = b;
    return 1;
}

// ---- places --------------------------------------------------------------------------------

int logic_FindSideStep(LogicRecord* r, float minimum, float maximum)
{
    // Starts with the present position, so after a failure moveDest names no place to go.
    memcpy(r->moveDest, r->position, sizeof r->moveDest);
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    if (!r->target || !actor || !d || !r->sector) return 0;
    const Angle toward = Logic_AngleToActor(actor, r->target);
    // The half-width of the arc starts at 20 degrees and grows by 15 with each try, up to 155. The
    // straight way is preferred, and wider detours are taken only when it is closed.
    int width = 910;
    for (int i = 0; i < 10; ++i, width += 682)
    {
        LogicPoint p = Logic_PickPointInArc({actor->x, actor->z, static_cast<Angle>(toward - width),
                                             static_cast<Angle>(toward + width), minimum, maximum});
        const float from[3] = {r->position[0], r->position[1] + 3.0f, r->position[2]};
        const float to[3] = {p.x, r->position[1], p.z};
        if (!Reachable(r, from, to, d->maxStep, d->maxDrop)) continue;
        r->moveDest[0] = p.x;
        r->moveDest[1] = r->position[1];
        r->moveDest[2] = p.z;
        return 1;
    }
    return 0;
}

const LogicNode* logic_FindHideNode(LogicRecord* r)
{
    Actor* actor = r->actor;
    if (!actor || !actor->sector) return nullptr;
    // The result lives in one static node, so it holds only until the next call; Hide copies what
    // it needs at once.
    static LogicNode chosen;
    const LogicNode* choice = nullptr;
    float best = 1e30f;
    const uint32_t now = Clock();
    for (AINode* n = Node_First(); n; n = Node_Next(n))
    {
        if (n->type != 2 || !n->sector) continue;
        const float dist = Dist2D(actor->x, actor->z, n->x, n->z);
        if (dist < 1.0f || dist > 100.0f) continue;
        float since = static_cast<float>(now - n->timeStamp) / 1000.0f;
        if (n->timeStamp == 0) since = 1e6f;
        // Lower is better. Each second since the last use takes 2 off the distance, up to 60: a
        // node 40 away used 10 seconds ago scores 80, and an unused one 70 away scores 70 and
        // wins.
        const float score = dist - (since * 2.0f < 60.0f ? since * 2.0f : 60.0f) + 60.0f;
        if (!(score < best)) continue;
        best = score;
        // A place to hide must have a clear line to the enemy and none from near the top of the
        // target. Without a target the second test passes.
        const bool seesMe = Collide_LineOfSight(n->sector, actor->sector, n->x, n->y + 3.0f, n->z,
                                                actor->x, actor->y + 3.0f, actor->z) != 0;
        Actor* t = r->target;
        const bool targetSees =
            t && t->sector &&
            Collide_LineOfSight(t->sector, n->sector, t->x, t->y + t->height - 1.0f, t->z, n->x,
                                n->y + 3.0f, n->z) != 0;
        if (seesMe && !targetSees)
        {
            chosen = LogicNode{n->type, n->sector, {n->x, n->y, n->z}, {0, 0, 0, 0}, 0};
            chosen.words[0] = Node_GetRef(n);
            choice = &chosen;
        }
        else
            choice = nullptr;
    }
    return choice;
}

int logic_FindCoverSpot(LogicRecord* r, float* x, float* z)
{
    Actor* t = r->target;
    const EnemyStatic* d = r->desc;
    if (!t || !t->sector || !r->sector || !d) return 0;
    const uint32_t word = Logic_GetRandomWord();
    // The search starts a quarter turn to one side and goes round in steps of 10 degrees, 36 of
    // them making the full circle. The random side and direction keep enemies from all choosing
    // the same spot.
    int angle = r->yaw + ((word & 0x100) ? 4096 : -4096);
    const int stepBy = (word & 0x80) ? 455 : -455;
    for (int i = 0; i < 36; ++i, angle += stepBy)
    {
        const float dist = 5.0f + Math_RandFloat(20.0f);
        float px = r->position[0], pz = r->position[2];
        Math_MovePoint2D(&px, &pz, static_cast<Angle>(angle & MATH_ANGLE_MASK), dist);
        const float from[3] = {r->position[0], r->position[1], r->position[2]};
        const float to[3] = {px, r->position[1], pz};
        Sector* s = Collide_FindReachable(r->sector, from, to, d->maxStep, -d->maxDrop);
        if (!s) continue;
        const float floor = Sector_FloorAt(s, px, pz);
        // Tests the line from near the top of the target to 3 units above the floor of the spot; a
        // spot in view is passed over. x and z are written only on success.
        if (Collide_LineOfSight(t->sector, s, t->x, t->y + t->height - 1.0f, t->z, px, floor + 3.0f,
                                pz))
            continue;
        *x = px;
        *z = pz;
        return 1;
    }
    return 0;
}

Angle logic_FindFallDirection(LogicRecord* r)
{
    if (!r->sector) return 0;
    for (int i = 0; i < 8; ++i)
    {
        // Tries eight directions 45 degrees apart. The first is 45 and not 0, so a result of 0 can
        // only mean that none was found.
        const Angle a = static_cast<Angle>(45 + 2048 * i);
        float px = r->position[0], pz = r->position[2];
        Math_MovePoint2D(&px, &pz, a, 8.0f);
        const float to[3] = {px, r->position[1], pz};
        Sector* s = Collide_FindReachable(r->sector, r->position, to, 1.0f, -COLLIDE_FAR);
        // A point 8 units away will do when its floor lies less than 17 below that of the present
        // sector, which keeps the body from dropping deep.
        if (s && Sector_FloorAt(s, px, pz) > r->sector->floorY - 17.0f) return a;
    }
    return 0;
}

// ---- taunts, corpses, the end ----------------------------------------------------------------

void Logic_Taunt(LogicRecord* r, int kind, int force)
{
    Actor* actor = r->actor;
    const EnemyStatic* d = r->desc;
    Actor* p = LocalPlayerActor();
    if (!actor || !d || !p || (p->flags & ACTOR_DEAD)) return;
    if (Math_Length2D(p->x - actor->x, p->z - actor->z) > 200.0f) return;
    // A boss speaks whenever it is asked; the shared clock and the random bit hold back only the
    // others.
    if (actor->logicClass & LOGIC_BOSS) force = 1;
    const uint32_t now = Clock();
    uint32_t clock = Logic_GetTauntClock();
    // The clock is never set more than 10095 ahead, so a value over 30000 ahead is stale and is
    // treated as past.
    if (static_cast<int32_t>(clock - now) > 30000) clock = now - 1;
    const uint32_t word = Logic_GetRandomWord();
    if (!force && !((word & 0x100) && static_cast<int32_t>(now - clock) > 0))
    {
        Logic_SetTauntClock(clock);
        return;
    }
    // The next unforced taunt of any enemy is 1904 to 10095 units away. This is set before the
    // list is looked at, so an enemy with an empty list also uses up the turn.
    Logic_SetTauntClock(now + 1904 + (Math_Rand() & 0x1FFF));
    // Kind 0 leaves the choice open: the alert list is for a target seen again after more than
    // 10000 units, on a random bit. Otherwise sight decides between the first two lists.
    if (kind == 0) kind = (r->targetVisible && (word & 0x80) && now - r->prevSeen > 10000) ? 2 : 1;
    const std::vector<std::string>& list =
        d->tauntLists[kind == 2 ? 2 : (r->targetVisible ? 0 : 1)];
    if (list.empty()) return;
    size_t pick = Math_Rand() % list.size();
    // Up to four new draws avoid repeating the last sound. A list of one entry is not redrawn, or
    // the loop would be pointless.
    for (int i = 0; i < 4 && list.size() >= 2 && list[pick] == r->lastTaunt; ++i)
        pick = Math_Rand() % list.size();
    snprintf(r->lastTaunt, sizeof r->lastTaunt, "%s", list[pick].c_str());
    PlayAt(r->lastTaunt, actor, 0.9f + Math_RandFloat(0.2f));
}

void logic_BecomeCorpse(LogicRecord* r)
{
    Actor* a = r->actor;
    if (!a) return;
    const EnemyStatic* d = r->desc;
    // Both an empty name and the text "NULL" mean that nothing is dropped.
    if (d && d->dropItem[0] && strcasecmp(d->dropItem, "NULL") != 0 && a->sector)
    {
        float at[3] = {a->x + 1.5f, a->y, a->z + 1.5f};
        const float from[3] = {a->x, a->y, a->z};
        Sector* s = Collide_FindReachable(a->sector, from, at, COLLIDE_FAR, -COLLIDE_FAR);
        // The item goes a little to the side of the body; if that point cannot be reached, for
        // example behind a wall, it drops at the body's own position.
        if (!s)
        {
            memcpy(at, from, sizeof at);
            s = a->sector;
        }
        Misc_CreateActorFromItem(d->dropItem, s, at, MISC_KIND_SPRITE, 0, 0);
    }
    // The class is read before the actor is turned into a corpse, and only bad guys count as
    // kills.
    if (a->logicClass & LOGIC_BADGUY) Logic_CountKill();
    Misc_CreateCorpseFromActor(a);
}

void Logic_BossKilled(void)
{
    // A player who died before the boss did not win, so the end of the level is not requested.
    if (PlayerDead()) return;
    Trigger_RequestEndLevel();
}
