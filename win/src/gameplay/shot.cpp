// The Shot module (see shot.h): shots, projectiles, explosions and the per-frame shot posting.
#include "win/src/gameplay/shot.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "eng/src/eview.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "win/src/content/elevator.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/weapon.h"

namespace
{
// Services come from this record, so Sv() can give null; the places in this module that log or
// lock handles test for that first, apart from the lock sites that fold the test into their
// expression.
ModuleLife shot_life{"Shot", "Shot"};
// Callbacks filled in from outside through Shot_GetLinks. PostShot, PostExplosion and ReadShot are
// each tested for null before use, so without them hits are still merged and drained but go
// nowhere.
ShotLinks shot_links{};
ListId shot_defs = 0;
ListId shot_projectiles = 0;
ListId shot_posts = 0;
// The frame's records by their exact (source, target, kind), so that a hit of a crowded frame
// (an explosion among many) finds its record without walking the list; lookups with a wildcard
// walk it.
struct PostKey
{
    // Besides a real source, the index also uses 0xFFFFFFFF here as the key for "whatever source",
    // see shot_FindPost.
    uint32_t source, target;
    int32_t kind;
    bool operator==(const PostKey& o) const
    {
        return source == o.source && target == o.target && kind == o.kind;
    }
};
// Open addressing over a power-of-two table that keeps its room from frame to frame: emptying
// it moves the generation on, so a crowded frame allocates nothing once the table has grown.
class PostTable
{
  public:
    // Linear probing that ends at the first slot of an older generation. The loop has no other
    // bound, so it relies on Emplace keeping at least half of the table empty.
    ShotPost* Find(const PostKey& k) const
    {
        if (slots_.empty()) return nullptr;
        for (size_t i = Hash(k) & mask_;; i = (i + 1) & mask_)
        {
            const Slot& s = slots_[i];
            if (s.generation != generation_) return nullptr;
            if (s.key == k) return s.post;
        }
    }
    // Keeps the first record of a key, as a lookup expects.
    void Emplace(const PostKey& k, ShotPost* p)
    {
        // Load is held to one half: with 256 slots the 128th key still fits (128 * 2 = 256) and
        // the 129th doubles the table to 512. An empty table also lands here, since 2 > 0, and
        // gets its first 256 slots.
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        for (size_t i = Hash(k) & mask_;; i = (i + 1) & mask_)
        {
            Slot& s = slots_[i];
            if (s.generation != generation_)
            {
                s = Slot{k, p, generation_};
                ++used_;
                return;
            }
            if (s.key == k) return;
        }
    }
    // Slots of the old generation count as free without being touched. When the 32-bit counter
    // wraps to 0, the slots are reset by hand and counting restarts at 1, or entries left from
    // long ago could look current again.
    void Clear()
    {
        used_ = 0;
        if (++generation_ == 0)
        {
            for (Slot& s : slots_) s.generation = 0;
            generation_ = 1;
        }
    }

  private:
    struct Slot
    {
        PostKey key;
        ShotPost* post;
        // The slot is in use when this equals the table's generation_. New slots carry 0, a value
        // generation_ does not keep, so they start out empty.
        uint32_t generation;
    };
    // The table masks off the low bits, and the low bits of a product depend on nothing but the
    // low bits of its factors. Folding the high half down by 29 bits lets the whole of both ids
    // take part in the choice of slot.
    static size_t Hash(const PostKey& k)
    {
        const uint64_t h = (uint64_t(k.target) * 0x9E3779B97F4A7C15ull) ^
                           (uint64_t(k.source) * 0xC2B2AE3D27D4EB4Full) ^
                           uint64_t(uint32_t(k.kind));
        return size_t(h ^ (h >> 29));
    }
    // Moves the live entries into a table of twice the size, since their places depend on the
    // mask. The generation restarts at 1 against fresh slots marked 0. At most half of the old
    // slots were live, so the Emplace calls below cannot trigger another growth.
    void Grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{{0, 0, 0}, nullptr, 0});
        mask_ = slots_.size() - 1;
        const uint32_t live = generation_;
        generation_ = 1;
        used_ = 0;
        for (const Slot& s : old)
            if (s.generation == live) Emplace(s.key, s.post);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    uint32_t generation_ = 1;
};
// Holds raw pointers to the records in shot_posts, so it has to be cleared whenever those records
// are dropped.
PostTable& PostIndex()
{
    static PostTable index;
    return index;
}

// The projectile logic's state of the current movement step.
Actor* shot_hitActor = nullptr;
// Kept apart from the record, because the hit callback sets the record's own damage to 0 in the
// same step and the post that follows still needs the old value.
float shot_hitDamage = 0.0f;
CollideQuery shot_hitQuery{};
bool shot_stop = false;
bool shot_stopOnWall = false;
// The hit callback receives the actor but not its record, so shot_MoveProjectile leaves the record
// here for the length of one physics move. Outside such a move it is null and the callback does
// nothing.
ProjectileRecord* shot_moving = nullptr;
// Net id credited with a blast: the sender of the shot that set the projectile off, or the local
// player when a fuse ran out. shot_ExplosionVictim uses it as the source of its hits.
uint32_t shot_exploder = 0;
// Wall impacts since the last Shot_Update; above SHOT_FRAME_IMPACTS the dust, splash and noise are
// left out, while bullet holes are still made.
int shot_frameImpacts = 0;
uint32_t shot_nextRicochet = 0;

constexpr const char* SHOT_PROJECTILE_LOGIC = "shot_ProjectileDispatch";
constexpr const char* SHOT_EXP_LOGIC = "shot_ExpProjectileDispatch";
constexpr uint32_t SHOT_WALL_CODE = 256;
constexpr Angle SHOT_PUSH_RISE = 227; // about 5 degrees upward
// Angle units per degree, with 16384 units to the full turn: 60 * 45.5112 gives the 2730 of the
// pitch limit below.
constexpr float SHOT_DEG_TO_ANGLE = 45.5112f;
constexpr int16_t SHOT_THROW_PITCH_MAX = 2730; // 60 degrees
constexpr int SHOT_STAT_HITS = 1;
constexpr uint32_t SHOT_BLOCK_VERSION = 1;
constexpr uint32_t GAME_OPTION_FRIENDLY_FIRE = 0x80000000u;
constexpr uint32_t SHOT_SECTOR_NO_MARK = 0x4;        // bit 2
constexpr uint32_t SHOT_SECTOR_NO_FLOOR_MARK = 0x40; // bit 6
constexpr uint32_t SHOT_SECTOR_WATER = 0x80;         // bit 7
constexpr uint32_t SHOT_WALL_NO_HIT = 0x1;           // first flag word, bit 0
constexpr uint32_t SHOT_WALL_NO_MARK = 0x40;         // first flag word
constexpr uint32_t SHOT_WALL2_NO_MARK = 0x4000000;   // second flag word

SystemServices* Sv()
{
    return shot_life.services;
}
uint32_t Now()
{
    return Sv() ? Sv()->Now() : 0;
}

Actor* LocalActor()
{
    return LocalPlayer ? Player_GetActor(LocalPlayer) : nullptr;
}
uint32_t LocalNid()
{
    Actor* a = LocalActor();
    return a ? a->nid : 0;
}
// Counts connected clients, whereas NetworkGame looks at the game type. Announcing a new actor
// depends on this test; team rules and item claims depend on the other.
bool Networked()
{
    return NetClientCount > 1;
}
bool NetworkGame()
{
    return GameType == 4 || GameType == 5;
}

float Speed(const Actor* a)
{
    return std::sqrt(a->velX * a->velX + a->velY * a->velY + a->velZ * a->velZ);
}

// ---- definitions ------------------------------------------------------------------------------

// The lookup key of a name: its base name (no folder, no extension) with ".itm"; empty when the
// base name does not fit.
bool shot_Key(const char* name, char key[SHOT_NAME])
{
    key[0] = 0;
    if (!name) return false;
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    // The dot is searched from the base name on, so a dot in a folder name is not taken for an
    // extension. "items\Stick.wav" becomes "Stick.itm", and a name such as ".itm" has nothing
    // before the dot and is refused.
    size_t n = strlen(base);
    if (const char* dot = strrchr(base, '.')) n = static_cast<size_t>(dot - base);
    // The suffix and its terminator need n + 5 bytes, hence the refusal from n + 4 == SHOT_NAME
    // upward. The 5 in the copy below includes the terminator.
    if (n == 0 || n + 4 >= SHOT_NAME) return false;
    memcpy(key, base, n);
    memcpy(key + n, ".itm", 5);
    return true;
}

// Fills a definition that Shot_GetProjectile has just zeroed and named. When the item does not
// load it returns with the rest still zero, so users must test model, explosion and the sounds
// before using them.
void shot_LoadDefinition(ProjectileDef* d)
{
    MHANDLE item = Item_LoadItem(d->name);
    if (!item) return;
    SystemServices* sv = Sv();
    if (auto* block = sv ? static_cast<ItemBlock*>(sv->HandleLock(item)) : nullptr)
    {
        // Copies no terminator; the text ends properly because the caller zeroed the whole
        // definition beforehand.
        memcpy(d->modelName, block->animation, strnlen(block->animation, SHOT_NAME - 1));
        sv->HandleUnlock(item);
    }
    if (d->modelName[0]) d->model = Res_Alloc(OBJ3DO_TYPE, d->modelName);
    int32_t i = 0;
    if (Item_GetDataInt(item, "GROUND_CHOR", &i) == 0) d->groundChor = static_cast<int16_t>(i);
    char text[64];
    if (Item_GetDataStr(item, "DEAD_ITEM", text, sizeof text) == 0 && text[0])
    {
        char dead[SHOT_NAME];
        // DEAD_ITEM goes through the same key as projectile names, so a folder or another
        // extension in the text makes no difference.
        if (shot_Key(text, dead)) d->deadItem = Res_Alloc(ITEM_TYPE, dead);
    }
    Item_GetDataFloat(item, "RADIUS", &d->radius);
    Item_GetDataFloat(item, "WALL_RADIUS", &d->wallRadius);
    Item_GetDataFloat(item, "RATE", &d->rate);
    Item_GetDataFloat(item, "MASS", &d->mass);
    Item_GetDataFloat(item, "DAMAGE", &d->damage);
    Item_GetDataFloat(item, "THROW_PITCH", &d->throwPitch);
    Item_GetDataFloat(item, "COLLIDE_RADIUS", &d->collideRadius);
    Item_GetDataInt(item, "LIFE", &d->life);
    Item_GetDataInt(item, "ALLOW_BOUNCE", &d->allowBounce);
    // A projectile that could not explode is no explosive: a radius of 0 or less is refused.
    if (!(d->radius > 0.0f)) d->radius = 0.0f;
    // Written as a negated comparison so that a NaN fails it too. A value above 1000 is not
    // clamped but replaced by 0, which gives the actor a radius and a height of 0.
    if (!(d->collideRadius >= 0.0f) || d->collideRadius > 1000.0f) d->collideRadius = 0.0f;
    // Must come after the radius check above: with a radius of 0 the explosion stays null, and
    // shot_ObjectMessage then refuses to set the projectile off.
    if (Item_GetDataStr(item, "EXPLOSION", text, sizeof text) == 0 && text[0])
    {
        if (d->radius > 0.0f)
            d->explosion = Res_Alloc(WAX_TYPE, text);
        else if (sv)
            sv->LogError("Shot_GetProjectile: explosion radius of %s refused\n", d->name);
    }
    // Reuses text as scratch space, so each call overwrites the last value read. The file buffer
    // is 68 bytes: room for 63 characters, ".wav" and the terminator. A missing or blank field
    // gives null, meaning no sound.
    auto sound = [&](const char* key) -> DigiSound*
    {
        if (Item_GetDataStr(item, key, text, 40) != 0 || !text[0]) return nullptr;
        char file[sizeof text + 4];
        snprintf(file, sizeof file, "%s.wav", text);
        return Sound_RegisterDigi(file, ITEM_TYPE_WAVD, 1);
    };
    d->explodeSound = sound("EXPLODE_SOUND");
    d->fuseSound = sound("FUSE_SOUND");
    // The item is needed just while its fields are read; the model, explosion, dead item and
    // sounds are held by the definition under handles of their own.
    Res_Free(reinterpret_cast<ResHandle>(item));
}

// Gives back what shot_LoadDefinition took, then zeroes the record so that no freed handle is left
// in it. Live projectile records point at definitions, so this belongs to the closing of the
// level.
void shot_FreeDefinition(ProjectileDef* d)
{
    if (d->model) Res_Free(d->model);
    if (d->explosion) Res_Free(d->explosion);
    if (d->deadItem) Res_Free(d->deadItem);
    if (d->explodeSound) Sound_UnregisterDigi(d->explodeSound);
    if (d->fuseSound) Sound_UnregisterDigi(d->fuseSound);
    memset(d, 0, sizeof *d);
}

// ---- records ----------------------------------------------------------------------------------

ProjectileRecord* shot_RecordOf(const Actor* actor)
{
    if (!actor || !shot_projectiles) return nullptr;
    // logicData is a plain number whose meaning depends on the actor's logic, so the logic name is
    // compared before it is cast to a record. The record must also point back at the same actor,
    // which turns away one that has already been let go.
    if (strcmp(actor->logicFunc, SHOT_PROJECTILE_LOGIC) != 0 &&
        strcmp(actor->logicFunc, SHOT_EXP_LOGIC) != 0)
        return nullptr;
    auto* r = reinterpret_cast<ProjectileRecord*>(actor->logicData);
    return r && r->actor == actor ? r : nullptr;
}

// Releases what the record owns, the looping fuse sound and the pickup, before the list takes the
// record back. A null record is accepted, so callers may pass the result of shot_RecordOf
// unchecked.
void shot_RemoveRecord(ProjectileRecord* r)
{
    if (!r || !shot_projectiles) return;
    if (r->fuseSound) Misc_StopSound(r->fuseSound);
    r->fuseSound = 0;
    if (r->pickup) Inv_FreePickup(reinterpret_cast<GroundPickup*>(r->pickup));
    r->pickup = 0;
    r->actor = nullptr;
    List_RemoveItem(shot_projectiles, r);
}

void shot_SetLogic(Actor* actor, const char* name, ProjectileRecord* r)
{
    Actor_ClearLogic(actor);
    Actor_SetLogic(actor, name, reinterpret_cast<uintptr_t>(r));
}

// Creates the record that ties an actor to its definition. It starts as held: hidden, without
// collision and without a fuse, until Shot_ThrowHeld releases it or shot_CreateFromItem undoes
// that state. The shot is copied, so later changes to its damage touch this projectile alone. On
// null the actor is left unchanged and remains the caller's to deal with.
ProjectileRecord* shot_AttachProjectile(Actor* actor, int32_t kind, const ShotInfo* shot,
                                        ProjectileDef* d)
{
    if (!shot_projectiles) return nullptr;
    auto* r = static_cast<ProjectileRecord*>(List_AddItem(shot_projectiles));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->actor = actor;
    r->kind = kind;
    r->held = 1;
    r->fuseEnd = SHOT_NO_FUSE;
    r->shot = *shot;
    r->definition = d;
    actor->pitch = shot->pitch;
    actor->yaw = shot->yaw;
    actor->roll = 0;
    actor->height = 2.0f * d->collideRadius;
    actor->radius = d->collideRadius;
    actor->flags = (actor->flags | ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY) &
                   ~(ACTOR_VISIBLE | ACTOR_AUTO_VELOCITY);
    shot_SetLogic(actor, SHOT_PROJECTILE_LOGIC, r);
    return r;
}

void shot_SetSpin(Actor* actor, float a, float b, float c)
{
    if (actor->repKind != ACTOR_REP_3DO || !actor->repInstance) return;
    const float angles[3] = {a, b, c};
    Obj3DO_SetAngles(actor->repInstance, angles);
}
// The angles are zeroed before the checks, so the caller may ignore the result. shot_SetSpin has
// the same conditions and does nothing for an actor that failed here.
bool shot_GetSpin(Actor* actor, float angles[3])
{
    angles[0] = angles[1] = angles[2] = 0.0f;
    if (actor->repKind != ACTOR_REP_3DO || !actor->repInstance) return false;
    return Obj3DO_GetAngles(actor->repInstance, angles) == 0;
}

// ---- traces -----------------------------------------------------------------------------------

int shot_WallCallback(Wall* wall, CollideQuery*)
{
    return Wall_ShotCallback(wall);
}

// Builds two forms of the same shot: the ray from the origin to the point at its full reach, for
// the trace, and a segment whose direction is horizontal only (sine and cosine of the yaw), for
// placing blood and dust.
void shot_Segment(const ShotInfo* s, CollideRay* ray, MathSegment* seg)
{
    MoveVector end{s->x, s->y, s->z, s->reach, s->pitch, s->yaw};
    Math_MoveAlong3D(&end);
    Collide_MakeRay(ray, s->x, s->y, s->z, end.x, end.y, end.z);
    seg->x = s->x;
    seg->y = s->y;
    seg->z = s->z;
    seg->reserved = 0.0f;
    seg->length = s->reach;
    Math_SinCos(s->yaw, &seg->dirX, &seg->dirZ);
}

// Outside network games, with the friendly fire option set, or without a shooter, any target
// counts. Otherwise the team bits of shooter and target must differ.
bool shot_Counts(const ShotInfo* s, Actor* target)
{
    if (!NetworkGame() || (GameOptions & GAME_OPTION_FRIENDLY_FIRE) || !s->shooter) return true;
    return (s->shooter->logicClass & LOGIC_TEAM_MASK) != (target->logicClass & LOGIC_TEAM_MASK);
}

// The point where the segment from the origin to the wall hit meets the plane at height y.
void shot_MeetHeight(const ShotInfo* s, float y, float out[3])
{
    // Linear interpolation along the shot. From height 5 to a wall hit at -5, a floor at 0 gives t
    // = (0 - 5) / -10 = 0.5, half way. A level shot has dy 0 and would divide by zero, so it takes
    // the wall point itself.
    const float dy = s->query.hitY - s->y;
    const float t = dy != 0.0f ? (y - s->y) / dy : 1.0f;
    out[0] = s->x + (s->query.hitX - s->x) * t;
    out[1] = y;
    out[2] = s->z + (s->query.hitZ - s->z) * t;
}

// Decides from the height of the hit what the bullet really struck. Between floor and ceiling it
// is the wall; below the floor or above the ceiling the shot met that surface earlier, and the
// point is moved back along its path to there. Dust or splash and the bullet hole then share the
// point, but follow separate conditions.
void shot_BulletWall(ShotInfo* s, int first)
{
    Wall* wall = s->query.pHitWall;
    Sector* S = wall ? wall->pSector : nullptr;
    if (!S) return;
    const float h = s->query.hitY;
    const float floor = Sector_FloorAt(S, s->query.hitX, s->query.hitZ);
    const float ceiling = Sector_CeilingAt(S, s->query.hitX, s->query.hitZ);
    // A floor or ceiling in motion gets no bullet hole, whichever surface was hit.
    bool noMark = Elevator_GetFloorVelocity(S) != 0.0f || Elevator_GetCeilingVelocity(S) != 0.0f;
    bool splash = false;
    float p[3] = {s->query.hitX, h, s->query.hitZ};
    if (h >= floor && h <= ceiling)
    {
        if (!(wall->flags & SHOT_WALL_NO_HIT))
            Wall_Hit(wall, nullptr, SHOT_WALL_CODE, static_cast<uint32_t>(s->kind),
                     s->query.contactA, s->query.contactY);
        // A quarter turn (4096 of 16384) from the wall's own angle, so the point shifts 0.07 units
        // at right angles to the wall instead of lying exactly in its plane.
        Math_MovePoint2D(&p[0], &p[2], static_cast<Angle>((wall->angle + 4096) & MATH_ANGLE_MASK),
                         0.07f);
        const float* v = S->pVelocity;
        if ((wall->flags2 & SHOT_WALL2_NO_MARK) || (wall->flags & SHOT_WALL_NO_MARK) ||
            (S->flags & SHOT_SECTOR_NO_MARK) ||
            (v && (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f)))
            noMark = true;
    }
    else if (h < floor)
    {
        shot_MeetHeight(s, floor, p);
        if (S->flags & SHOT_SECTOR_NO_FLOOR_MARK) noMark = true;
        // A dry sector with a vertical neighbour is treated as having a water surface for a floor:
        // it splashes and keeps no mark.
        if (S->pVAdjoin && !(S->flags & SHOT_SECTOR_WATER))
        {
            splash = true;
            noMark = true;
        }
    }
    else
    {
        // Leaves before effects and mark, so a shot into the sky shows nothing.
        if (S->flags & SECTOR_SKY) return;
        shot_MeetHeight(s, ceiling, p);
    }
    if (s->effects)
    {
        ++shot_frameImpacts;
        if (shot_frameImpacts <= SHOT_FRAME_IMPACTS)
        {
            if (splash)
                FX_SpawnSmallSplash(S, p, first);
            else
                FX_SpawnDustNet(S, p, first ? 1 : -1);
            const uint32_t now = Now();
            // Comparing the signed difference keeps working when the millisecond counter wraps.
            // Nearby actors are alerted at most once in 300 ms, however many bullets strike.
            if (static_cast<int32_t>(now - shot_nextRicochet) > 0)
            {
                Weapon_NotifyNearbyActors(30.0f, 131);
                shot_nextRicochet = now + 300;
            }
        }
    }
    if (!noMark) FX_SpawnBulletHole(S, p);
}

// Traces an instant shot and returns 1 when it hit a wall or a target that counts. Damage is not
// applied here: the hit goes to Shot_PostHit and leaves with the next Shot_Update, merged with
// others on the same target.
int shot_Trace(ShotInfo* s, int first)
{
    CollideRay ray;
    MathSegment seg;
    shot_Segment(s, &ray, &seg);
    Collide_InitQuery(&s->query);
    s->query.pfnWall = shot_WallCallback;
    if (!s->sector) return 0;
    // The shooter's own body does not stop its shot.
    const uint32_t own = s->shooter ? s->shooter->flags : 0;
    if (s->shooter) s->shooter->flags |= ACTOR_NO_COLLIDE;
    Collide_TraceShot(&ray, s->sector, &s->query);
    // Puts back just the collision bit as it was, so other flags that changed during the trace are
    // kept.
    if (s->shooter)
        s->shooter->flags = (s->shooter->flags & ~ACTOR_NO_COLLIDE) | (own & ACTOR_NO_COLLIDE);
    if (s->query.kind == COLLIDE_KIND_ACTOR && s->query.pHitActor)
    {
        Actor* target = s->query.pHitActor;
        // A teammate still stops the shot, but takes no hit, shows no blood, and the shot reports
        // a miss.
        if (!shot_Counts(s, target)) return 0;
        Shot_PostHit(LocalNid(), target->nid, s);
        if (s->kind == SHOT_HITSCAN)
        {
            // A hitscan hit below 3 damage leaves no blood or dust, and a stronger one counts as
            // three marks. A bullet counts as one mark at any damage.
            if (s->damage >= 3.0f) Shot_AddImpactEffects(s, &seg, 3);
        }
        else
            Shot_AddImpactEffects(s, &seg, 1);
        return 1;
    }
    if (s->query.kind == COLLIDE_KIND_WALL && s->query.pHitWall)
    {
        // A hitscan shot notifies the wall at once, without the floor and ceiling test, dust or
        // bullet hole that bullets get.
        if (s->kind == SHOT_HITSCAN)
            Wall_Hit(s->query.pHitWall, nullptr, SHOT_WALL_CODE, static_cast<uint32_t>(s->kind),
                     s->query.contactA, s->query.contactY);
        else
            shot_BulletWall(s, first);
        return 1;
    }
    return 0;
}

// Creates the projectile in its held state; Shot_ThrowHeld sends it flying. The result does not
// tell success: a SHOT_PROJECTILE gives 1 and an exploding one without an actor gives 0, the same
// as one that was created. Callers have to look at *out, which is null unless an actor was made.
int shot_FireProjectile(ShotInfo* s, Actor** out)
{
    if (out) *out = nullptr;
    ProjectileDef* d = s->projectile;
    if (!d || !d->model || !s->sector) return s->kind == SHOT_PROJECTILE ? 1 : 0;
    const float origin[3] = {s->x, s->y, s->z};
    Actor* actor = Misc_Create3DActor(d->model, s->sector, origin);
    if (!actor) return s->kind == SHOT_PROJECTILE ? 1 : 0;
    actor->logicClass |= LOGIC_PROJECTILE | LOGIC_ITEM;
    if (NetworkGame())
        memcpy(actor->itemName, d->modelName, strnlen(d->modelName, ACTOR_ITEM_NAME - 1));
    ProjectileRecord* r = shot_AttachProjectile(actor, s->kind, s, d);
    if (!r)
    {
        // Without a record the actor would have no logic to move or remove it, so it goes again.
        Actor_Delete(actor);
        return s->kind == SHOT_PROJECTILE ? 1 : 0;
    }
    if (Networked() && Misc_GetActorLinks()->AnnounceActor)
        Misc_GetActorLinks()->AnnounceActor(actor);
    Misc_AddDeadReckoning(actor); // so other machines see it fly
    if (out) *out = actor;
    if (s->kind != SHOT_EXPLODING) return 1;
    // The fuse is lit when the projectile is created, not when it is thrown, so it burns down in
    // the holder's hand too.
    r->fuseEnd = Now() + static_cast<uint32_t>(d->life);
    // Swaps the plain logic set by shot_AttachProjectile for the fuse logic, on the same record.
    // The name is compared afterwards because the fuse sound should start only if the new logic
    // took hold.
    shot_SetLogic(actor, SHOT_EXP_LOGIC, r);
    if (strcmp(actor->logicFunc, SHOT_EXP_LOGIC) != 0) return 1;
    if (d->fuseSound && !r->fuseSound)
        r->fuseSound = Misc_PlaySoundAtActor(d->fuseSound, actor, 64, 64, MISC_SOUND_LOOP);
    return 0;
}

// ---- movement ---------------------------------------------------------------------------------

void shot_ProjectileHit(Actor*, CollideQuery* query, Wall* wall)
{
    // Called by the physics move for each contact. Once one contact has decided that the
    // projectile stops, later ones in the same step are ignored, so a single step cannot hurt two
    // targets.
    if (shot_stop || !shot_moving) return;
    ProjectileRecord* r = shot_moving;
    Actor* other = query && !wall && query->kind == COLLIDE_KIND_ACTOR ? query->pHitActor : nullptr;
    if (!other)
    {
        Wall* w = wall ? wall : (query ? query->pHitWall : nullptr);
        if (w)
            Wall_Hit(w, nullptr, SHOT_WALL_CODE, SHOT_PROJECTILE, wall ? 0.0f : query->contactA,
                     wall ? 0.0f : query->contactY);
        if (shot_stopOnWall) shot_stop = true;
        // Touching a wall takes the damage away for good: a projectile that bounces on can still
        // meet an actor, but its hit then carries 0 damage and shot_Tick does not post it.
        r->shot.damage = 0.0f;
        return;
    }
    const uint32_t living = LOGIC_PLAYER | LOGIC_BADGUY | LOGIC_GOODGUY | LOGIC_VERMIN;
    const uint32_t lifeless = LOGIC_ITEM | LOGIC_CORPSE | LOGIC_PROJECTILE | LOGIC_FX;
    // The target needs at least one of the living bits and none of the lifeless ones, so an enemy
    // that also carries the corpse bit is flown through without effect.
    if ((other->flags & ACTOR_NO_COLLIDE) || !(other->logicClass & living) ||
        (other->logicClass & lifeless))
        return;
    shot_hitActor = other;
    shot_hitDamage = r->shot.damage;
    shot_hitQuery = *query;
    // The first harmful hit stops the projectile. One that has lost its damage and may bounce goes
    // on past actors.
    if (r->shot.damage > 0.0f || shot_stopOnWall) shot_stop = true;
    r->shot.damage = 0.0f;
}

// One step of movement for both logics. A held projectile is merely carried along at 85 percent of
// the holder's height. A free one is moved by the physics, and its velocity before and after is
// compared to damp spin and speed, since the move itself reports no bounces.
void shot_MoveProjectile(ProjectileRecord* r, bool withHit)
{
    Actor* actor = r->actor;
    Actor* holder = r->shot.shooter;
    if (r->held)
    {
        if (holder && holder->sector)
            Actor_SetPosition(actor, holder->x, holder->y + 0.85f * holder->height, holder->z,
                              holder->sector);
        return;
    }
    const float before[3] = {actor->velX, actor->velY, actor->velZ};
    const uint32_t own = holder ? holder->flags : 0;
    // The thrower is taken out of collision for the move, or a projectile starting inside its body
    // would hit it at once. As in shot_Trace, only this one bit is put back afterwards.
    if (holder) holder->flags |= ACTOR_NO_COLLIDE;
    shot_moving = r;
    Physics_MoveActor(actor, PHYSICS_GRAVITY | PHYSICS_SPIN,
                      withHit ? shot_ProjectileHit : nullptr);
    shot_moving = nullptr;
    if (holder) holder->flags = (holder->flags & ~ACTOR_NO_COLLIDE) | (own & ACTOR_NO_COLLIDE);
    // When the vertical speed changes sign, the first and third spin angles are reversed and
    // halved while the second is kept: (40, -720, 10) becomes (-20, -720, -5).
    if ((before[1] < 0.0f) != (actor->velY < 0.0f) && before[1] != 0.0f)
    {
        float a[3];
        shot_GetSpin(actor, a);
        shot_SetSpin(actor, -a[0] * 0.5f, a[1], -a[2] * 0.5f);
        r->bounced = 1;
    }
    // Friction while there is hardly any vertical speed: 4 becomes 3, then 2.25. Repeated each
    // step, this brings a sliding projectile under the speed of 0.1 at which both logics treat it
    // as at rest. It is applied per step, not scaled by time.
    if (std::fabs(actor->velY) < 0.1f)
    {
        actor->velX *= 0.75f;
        actor->velZ *= 0.75f;
    }
    // A reversal on either horizontal axis halves the speed on both. The tests against 0 keep an
    // axis that merely started or stopped from counting as a reversal.
    if (((before[0] < 0.0f) != (actor->velX < 0.0f) && before[0] != 0.0f && actor->velX != 0.0f) ||
        ((before[2] < 0.0f) != (actor->velZ < 0.0f) && before[2] != 0.0f && actor->velZ != 0.0f))
    {
        actor->velX *= 0.5f;
        actor->velZ *= 0.5f;
    }
}

// Turns the contact noted by shot_ProjectileHit into a posted hit. It works on a copy of the
// record's shot, with the saved damage, because the record's own is already 0, and with the
// projectile's present speed as rate, so the push fits how fast it was flying.
void shot_PostFlyingHit(ProjectileRecord* r)
{
    Actor* actor = r->actor;
    ShotInfo s = r->shot;
    s.kind = SHOT_PROJECTILE;
    s.effects = 0;
    s.damage = shot_hitDamage;
    s.mass = r->shot.mass;
    s.rate = Speed(actor);
    s.pitch = actor->pitch;
    s.yaw = actor->yaw;
    s.sector = actor->sector;
    s.query = shot_hitQuery;
    Shot_PostHit(LocalNid(), shot_hitActor->nid, &s);
    if (shot_hitDamage > 2.0f)
    {
        CollideRay ray;
        MathSegment seg;
        shot_Segment(&s, &ray, &seg);
        Shot_AddImpactEffects(&s, &seg, 3);
    }
}

// ---- the projectile logics -------------------------------------------------------------------

int32_t Arg(int argc, CmmWord* argv, int i)
{
    // A missing argument reads as 0, so the dispatchers need no separate checks of argc.
    return argv && argc > i ? static_cast<int32_t>(argv[i]) : 0;
}
CmmWord ArgWord(int argc, CmmWord* argv, int i)
{
    return argv && argc > i ? argv[i] : 0;
}

// 133: the grant's two leading words dropped; the count comes from the network, so one that
// leaves no carried message is refused.
CmmWord shot_Granted(const char* name, int argc, CmmWord* argv)
{
    if (argc < 4 || !argv)
    {
        if (Sv()) Sv()->LogError("%s: permission with %d arguments refused\n", name, argc);
        return 1;
    }
    const int32_t carried = static_cast<int32_t>(argv[3]);
    if (carried != LOGIC_MSG_TOUCHED && carried != LOGIC_MSG_TOUCHED_MOVING) return 1;
    // Plays the touch that was waiting for permission again through the same logic, now with the
    // local player as the toucher. Limiting the carried message to the two touch messages keeps a
    // grant from invoking any other message.
    CmmWord touch[4] = {argv[LOGIC_ARG_ACTOR], carried, 0, CmmEng_Word(LocalPlayer)};
    return CmmEng_CallFuncArgv(name, 4, touch);
}

CmmWord shot_PermissionAsk(Actor* actor, int argc, CmmWord* argv)
{
    // Client 1 alone decides. The claim must succeed before the grant is sent, so two clients
    // asking for the same item cannot both be given it.
    if (Dbm_LocalClient() != 1 || !actor) return 1;
    const uint32_t client = static_cast<uint32_t>(ArgWord(argc, argv, LOGIC_ARG_DATA));
    const int32_t carried = Arg(argc, argv, LOGIC_ARG_EXTRA);
    if (carried != LOGIC_MSG_TOUCHED && carried != LOGIC_MSG_TOUCHED_MOVING) return 1;
    if (Actor_Claim(client, actor) != 0) return 1;
    if (Inv_GetLink()->grantPermission) Inv_GetLink()->grantPermission(actor, client, carried);
    return 0;
}

// 120: a Shot with damage sets off a projectile that can explode.
void shot_ObjectMessage(ProjectileRecord* r, CmmWord data)
{
    if (!r || !data || !shot_links.ReadShot) return;
    ShotInfo s{};
    uint32_t source = 0;
    if (shot_links.ReadShot(reinterpret_cast<const void*>(data), &s, &source) != 0) return;
    if (s.damage != 0.0f && r->definition && r->definition->explosion)
    {
        shot_exploder = source;
        // Merely marks the record. Shot_Update carries out the detonation, so no actor is deleted
        // in the middle of message handling.
        r->explodeNow = 1;
    }
}

void shot_Destroy(Actor* actor)
{
    // The record has to be looked up first: shot_RecordOf recognises it by the actor's logic name,
    // which is cleared further down.
    ProjectileRecord* r = shot_RecordOf(actor);
    shot_RemoveRecord(r);
    if (!actor || actor->id == 0) return;
    Actor_ClearLogic(actor);
    Actor_Delete(actor);
}

// The streams of a save or a restore, through the record's io form.
SysWriteFunc shot_write = nullptr;
SysReadFunc shot_read = nullptr;
// A DbIoFunc has no room for a context pointer, so the stream in use is kept in a global. Two
// saves, or two restores, must therefore not be nested.
int shot_WriteIo(void* data, uint32_t bytes)
{
    return shot_write(data, bytes);
}
int shot_ReadIo(void* data, uint32_t bytes)
{
    return shot_read(data, bytes);
}

// The field sequence and widths must match shot_Restore. The shooter is stored by actor number,
// with 0xFFFFFFFF for none, and the definition by name, since pointers mean nothing in a file.
// fuseEnd is written as an absolute clock value.
CmmWord shot_Save(ProjectileRecord* r, SysWriteFunc write)
{
    if (!r || !write) return 1;
    shot_write = write;
    DbIoFunc io = shot_WriteIo;
    uint32_t kind = static_cast<uint32_t>(r->kind);
    uint32_t shooter = r->shot.shooter ? r->shot.shooter->number : 0xFFFFFFFFu;
    uint8_t hasPickup = r->pickup ? 1 : 0;
    int e = DB_IoU32(io, &kind) | DB_IoU8(io, &r->held) | DB_IoU8(io, &r->explodeNow) |
            DB_IoU32(io, &r->fuseEnd) | DB_IoU32(io, &shooter) | DB_IoF32(io, &r->shot.damage) |
            DB_IoF32(io, &r->shot.mass) | DB_IoU8(io, &r->bounced) | DB_IoU8(io, &hasPickup);
    if (!e && hasPickup) e = Inv_SavePickup(io, reinterpret_cast<GroundPickup*>(r->pickup));
    char name[SHOT_NAME] = {};
    if (r->definition) snprintf(name, sizeof name, "%s", r->definition->name);
    if (!e) e = DB_IoString(io, name, SHOT_NAME);
    return e ? 1 : 0;
}

// Reads everything into locals and adds a record only once the data has passed, so a refused one
// leaves nothing in the list. A pickup already restored belongs to this function until the record
// takes it and is freed on the failure paths. Of the shot, just kind, shooter, damage, mass and
// projectile come back; the other fields are 0.
CmmWord shot_Restore(Actor* actor, const char* logic, SysReadFunc read)
{
    if (!actor || !read || !shot_projectiles) return 1;
    shot_read = read;
    DbIoFunc io = shot_ReadIo;
    uint32_t kind = 0, shooter = 0;
    uint8_t held = 0, now = 0, bounced = 0, hasPickup = 0;
    uint32_t fuse = 0;
    float damage = 0, mass = 0;
    int e = DB_IoU32(io, &kind) | DB_IoU8(io, &held) | DB_IoU8(io, &now) | DB_IoU32(io, &fuse) |
            DB_IoU32(io, &shooter) | DB_IoF32(io, &damage) | DB_IoF32(io, &mass) |
            DB_IoU8(io, &bounced) | DB_IoU8(io, &hasPickup);
    GroundPickup* pickup = nullptr;
    if (!e && hasPickup) e = Inv_RestorePickup(io, &pickup);
    char name[SHOT_NAME] = {};
    // The name's length byte comes from the file: one longer than the field is refused.
    uint8_t length = 0;
    if (!e) e = DB_IoU8(io, &length);
    if (!e && length >= SHOT_NAME) e = 1;
    if (!e && length) e = io(name, length);
    if (e || (kind != SHOT_PROJECTILE && kind != SHOT_EXPLODING))
    {
        if (pickup) Inv_FreePickup(pickup);
        if (Sv()) Sv()->LogError("shot_Restore: bad projectile record refused\n");
        // Clears the number so that shot_RecordOf finds null here instead of a leftover value to
        // be used as a pointer.
        actor->logicData = 0;
        return 1;
    }
    auto* r = static_cast<ProjectileRecord*>(List_AddItem(shot_projectiles));
    if (!r)
    {
        if (pickup) Inv_FreePickup(pickup);
        return 1;
    }
    memset(r, 0, sizeof *r);
    r->actor = actor;
    r->kind = static_cast<int32_t>(kind);
    r->held = held;
    r->explodeNow = now;
    r->fuseEnd = fuse;
    r->shot.kind = r->kind;
    r->shot.shooter = shooter == 0xFFFFFFFFu ? nullptr : Actor_FindByNumber(shooter);
    r->shot.damage = damage;
    r->shot.mass = mass;
    r->bounced = bounced;
    r->pickup = reinterpret_cast<uintptr_t>(pickup);
    // Looks the definition up again by name and loads it if this level has not used it yet. A
    // projectile saved without a definition has an empty name and comes back without one.
    r->definition = name[0] ? Shot_GetProjectile(name) : nullptr;
    r->shot.projectile = r->definition;
    (void)logic;
    actor->logicData = reinterpret_cast<uintptr_t>(r);
    return 0;
}

// What both logics share: 133, 102, 120, 123, 124 and 132; -1 for a message they do not share.
CmmWord shot_Common(const char* name, int argc, CmmWord* argv)
{
    Actor* actor = CmmEng_Ptr<Actor>(ArgWord(argc, argv, LOGIC_ARG_ACTOR));
    // The dispatchers take any result other than -1 as final, so the handlers called here should
    // not use -1 as a result of their own.
    switch (Arg(argc, argv, LOGIC_ARG_MESSAGE))
    {
        case LOGIC_MSG_PERMISSION_GRANTED:
            return shot_Granted(name, argc, argv);
        case LOGIC_MSG_DELETE:
            shot_Destroy(actor);
            return 0;
        case LOGIC_MSG_OBJECT:
            shot_ObjectMessage(shot_RecordOf(actor), ArgWord(argc, argv, LOGIC_ARG_DATA));
            return 0;
        case LOGIC_MSG_SAVE:
            return shot_Save(shot_RecordOf(actor),
                             reinterpret_cast<SysWriteFunc>(ArgWord(argc, argv, LOGIC_ARG_EXTRA)));
        case LOGIC_MSG_RESTORE:
            return shot_Restore(
                actor, name, reinterpret_cast<SysReadFunc>(ArgWord(argc, argv, LOGIC_ARG_EXTRA)));
        case LOGIC_MSG_PERMISSION_ASK:
            return shot_PermissionAsk(actor, argc, argv);
        default:
            return -1;
    }
}

// 101: an item actor whose FUNC is the plain projectile logic.
CmmWord shot_CreateFromItem(Actor* actor, MHANDLE item)
{
    if (!actor || !item || !shot_projectiles) return 1;
    SystemServices* sv = Sv();
    char anim[ITEM_NAME_FIELD] = {};
    char name[ITEM_NAME_FIELD] = {};
    if (auto* block = sv ? static_cast<ItemBlock*>(sv->HandleLock(item)) : nullptr)
    {
        snprintf(anim, sizeof anim, "%s", block->animation);
        snprintf(name, sizeof name, "%s", block->name);
        sv->HandleUnlock(item);
    }
    if (anim[0])
    {
        const ResHandle model = Res_Alloc(OBJ3DO_TYPE, anim);
        // The new instance is made before the old one is given up, so an actor whose model cannot
        // be loaded keeps its present look. The old instance is freed while repKind still names
        // its kind.
        if (void* instance = model ? Obj3DO_CreateInstance(model) : nullptr)
        {
            if (actor->repInstance && Actor_GetLink()->freeInstance)
                Actor_GetLink()->freeInstance(actor->repKind, actor->repInstance);
            if (actor->repResource) Res_Free(actor->repResource);
            actor->repResource = model;
            actor->repInstance = instance;
            actor->repKind = ACTOR_REP_3DO;
        }
        else if (model)
            Res_Free(model);
    }
    char projectile[64];
    // An item without a PROJECTILE field is no error: it keeps the new model and gets no record.
    if (Item_GetDataStr(item, "PROJECTILE", projectile, sizeof projectile) != 0) return 0;
    ProjectileDef* d = Shot_GetProjectile(projectile);
    if (!d) return 1;
    ShotInfo s{};
    s.kind = SHOT_PROJECTILE;
    s.projectile = d;
    actor->logicClass |= LOGIC_PROJECTILE | LOGIC_ITEM;
    // The shot is zeroed apart from kind and projectile, so this one carries no damage. Attaching
    // sets it up as held and hidden; the lines below turn it into an object lying free and visible
    // in the world.
    ProjectileRecord* r = shot_AttachProjectile(actor, SHOT_PROJECTILE, &s, d);
    if (!r) return 1;
    r->fuseEnd = SHOT_NO_FUSE;
    r->held = 0;
    r->bounced = 0;
    actor->flags = (actor->flags & ~ACTOR_NO_COLLIDE) | ACTOR_VISIBLE | ACTOR_FLAGS_DIRTY;
    if (d->deadItem)
    {
        GroundPickup* p = nullptr;
        if (Inv_MakePickup(reinterpret_cast<MHANDLE>(d->deadItem), actor, &p) == 0 && p)
        {
            r->pickup = reinterpret_cast<uintptr_t>(p);
            actor->flags |= ACTOR_LOGIC_ON;
        }
    }
    // One with nothing to leave (a crate of dynamite) lies still until it is shot: it keeps
    // its logic for messages but is not ticked, or its first tick would find it at rest and
    // remove it.
    if (!r->pickup) actor->flags &= ~ACTOR_MASTER;
    return 0;
}

// A projectile that came to rest leaves its dead item, facing its way and on the floor.
void shot_LeaveDeadItem(ProjectileRecord* r)
{
    // The dead item is made by the name inside its own item block, copied out so the handle is
    // unlocked before the actor is created. Without a definition, a dead item or a sector nothing
    // is left behind.
    ProjectileDef* d = r->definition;
    Actor* actor = r->actor;
    if (!d || !d->deadItem || !actor->sector) return;
    char name[ITEM_NAME_FIELD] = {};
    SystemServices* sv = Sv();
    if (auto* block =
            sv ? static_cast<ItemBlock*>(sv->HandleLock(reinterpret_cast<MHANDLE>(d->deadItem)))
               : nullptr)
    {
        snprintf(name, sizeof name, "%s", block->name);
        sv->HandleUnlock(reinterpret_cast<MHANDLE>(d->deadItem));
    }
    if (!name[0]) return;
    Actor* dead = Misc_CreateActorByName(name, actor->sector, actor->x, actor->y, actor->z,
                                         MISC_KIND_SPRITE, 0);
    if (!dead) return;
    dead->yaw = actor->yaw;
    Physics_AlignToFloor(dead);
}

// A result of 1 means the projectile is finished and should go; 0 keeps it.
CmmWord shot_Tick(ProjectileRecord* r)
{
    Actor* actor = r->actor;
    // A projectile that can be picked up does not move. Each tick just rearms the pickup and keeps
    // the logic switched on.
    if (r->pickup)
    {
        Inv_RearmPickup(actor, reinterpret_cast<GroundPickup*>(r->pickup));
        actor->flags |= ACTOR_LOGIC_ON;
        return 0;
    }
    // The step's shared state has to be reset before the move, or a hit from another projectile's
    // step would be posted again here. Without a definition the projectile counts as one that may
    // not bounce.
    shot_hitActor = nullptr;
    shot_stop = false;
    shot_stopOnWall = !r->definition || r->definition->allowBounce == 0;
    shot_MoveProjectile(r, true);
    if (shot_hitActor && shot_hitDamage > 0.0f) shot_PostFlyingHit(r);
    // A held projectile has no speed of its own, so it is exempt, or it would count as at rest in
    // the hand.
    if (!r->held && Speed(actor) < 0.1f)
    {
        shot_LeaveDeadItem(r);
        shot_stop = true;
    }
    if (shot_stop || (actor->sector && (actor->sector->flags & SHOT_SECTOR_SWALLOWS))) return 1;
    return 0;
}

// Runs the fuse. Until it ends the projectile flies, is carried or lies still; then it is marked
// for Shot_Update and kept alive with 0, because the detonation still needs its actor.
CmmWord shot_ExpTick(ProjectileRecord* r)
{
    Actor* actor = r->actor;
    // The signed difference stays right when the clock wraps: with an end of 5000 and a time of
    // 4990 it is -10, so the fuse still burns. SHOT_NO_FUSE is tested apart and burns without end.
    if (static_cast<int32_t>(Now() - r->fuseEnd) < 0 || r->fuseEnd == SHOT_NO_FUSE)
    {
        if (r->held || Speed(actor) >= 0.1f)
            shot_MoveProjectile(r, false);
        else
        {
            shot_SetSpin(actor, 0.0f, 0.0f, 0.0f);
            actor->flags |= ACTOR_AUTO_VELOCITY | ACTOR_FLAGS_DIRTY;
        }
        // A lit stick under water burns on silently.
        if (actor->sector && (actor->sector->flags & SHOT_SECTOR_WATER) && r->fuseSound)
        {
            Misc_StopSound(r->fuseSound);
            r->fuseSound = 0;
        }
        if (actor->sector && (actor->sector->flags & SHOT_SECTOR_SWALLOWS)) return 1;
        return 0;
    }
    shot_exploder = LocalNid();
    r->explodeNow = 1;
    return 0;
}

// ---- detonation -------------------------------------------------------------------------------

struct VictimWalk
{
    ProjectileRecord* projectile;
    Sector* own;
    // Marks where the second pass over the blast's sector begins: with actors A and B there, the
    // walk brings A, B and later A again, and from that moment on actors of this sector are
    // skipped. This needs an unchanged actor order during the walk, which holds because victims
    // are merely posted.
    Actor* firstOwn;
    bool ownDone;
};

void shot_Victim(Actor* actor, void* data)
{
    auto* w = static_cast<VictimWalk*>(data);
    // The walk begins with the blast's own sector and its sight list holds that sector again:
    // its actors come twice, in the same order, and each may be hurt only once.
    if (actor->sector == w->own)
    {
        if (!w->firstOwn)
            w->firstOwn = actor;
        else if (actor == w->firstOwn)
            w->ownDone = true;
        if (w->ownDone) return;
    }
    shot_ExplosionVictim(actor, w->projectile);
}

// The order matters: victims are searched while the projectile's actor still stands in its sector,
// effects are shown here and sent to other machines from that same position, and the actor is
// deleted last.
void shot_Detonate(ProjectileRecord* r)
{
    Actor* actor = r->actor;
    ProjectileDef* d = r->definition;
    Weapon_NotifyNearbyActors(200.0f, 130);
    shot_ExplosionVictims(r);
    if (r->held && r->shot.shooter) Weapon_OnHeldExplosion(r->shot.shooter);
    const float p[3] = {actor->x, actor->y, actor->z};
    if (d && actor->sector)
    {
        Shot_ExplosionEffects(d->name, actor->sector, p);
        if (shot_links.PostExplosion) shot_links.PostExplosion(d->name, actor->sector, p);
    }
    Actor_Delete(actor);
}

// Turns the sums gathered in a record into one message and one set of effects. Points and contacts
// become averages, while damage stays the sum: hits at x 2, 4 and 6 with 10 damage each give x 4
// and 30 damage.
void shot_Post(ShotPost* p)
{
    if (p->hits > 0)
    {
        // A single hit keeps the pitch, yaw and rate that Shot_PostHit copied. Several are
        // replaced by the direction and length of the summed push, so two pushes of 10 the same
        // way arrive as 20.
        if (p->hits > 1)
        {
            Math_VectorToPolar3D(&p->push);
            p->shot.rate = p->push.distance;
            p->shot.pitch = p->push.pitch;
            p->shot.yaw = p->push.yaw;
        }
        const float n = static_cast<float>(p->hits);
        p->shot.query.hitX /= n;
        p->shot.query.hitY /= n;
        p->shot.query.hitZ /= n;
        p->shot.query.contactA /= n;
        p->shot.query.contactY /= n;
        // A hit without a target would go to every machine: it is dropped.
        if (p->target != 0)
        {
            if (shot_links.PostShot) shot_links.PostShot(p->target, p->source, &p->shot);
            ++LevelStats[SHOT_STAT_HITS];
        }
    }
    if (p->blood > 0)
    {
        // Each point was added as many times as it counts, so dividing by the count gives the
        // weighted mean; with a count of 1 there is nothing to divide.
        if (p->blood > 1)
            for (float& v : p->bloodPoint) v /= static_cast<float>(p->blood);
        if (p->bloodSector) FX_SpawnBloodNet(p->bloodSector, p->bloodPoint, p->blood);
    }
    if (p->puffs != 0)
    {
        // The puff count is kept negative and handed on with its sign; its absolute value serves
        // for the average.
        const int n = p->puffs < 0 ? -p->puffs : p->puffs;
        if (n > 1)
            for (float& v : p->puffPoint) v /= static_cast<float>(n);
        if (p->puffSector) FX_SpawnDustNet(p->puffSector, p->puffPoint, p->puffs);
    }
}

// Finds the frame's record for a combination or creates a zeroed one. A 0 stands for any value.
// With target and kind given the index answers; otherwise the list is walked. A new record has
// mass 0, by which Shot_PostHit knows that no hit has been added yet.
ShotPost* shot_FindPost(uint32_t source, uint32_t target, int32_t kind)
{
    if (!shot_posts) return nullptr;
    auto& index = PostIndex();
    const PostKey key{source, target, kind};
    // Without a source the first record of the target and kind is wanted, whatever its source.
    const PostKey anySource{0xFFFFFFFFu, target, kind};
    if (target && kind)
    {
        if (ShotPost* found = index.Find(source ? key : anySource)) return found;
    }
    else
        for (auto* p = static_cast<ShotPost*>(List_First(shot_posts)); p;
             p = static_cast<ShotPost*>(List_Next(shot_posts)))
        {
            if ((target == 0 || p->target == target) && (source == 0 || p->source == source) &&
                (kind == 0 || p->shot.kind == kind))
                return p;
        }
    auto* p = static_cast<ShotPost*>(List_AddItem(shot_posts));
    if (!p) return nullptr;
    memset(p, 0, sizeof *p);
    p->source = source;
    p->target = target;
    p->shot.kind = kind;
    // The first record of a key is the one a walk would find.
    index.Emplace(key, p);
    if (target && kind) index.Emplace(anySource, p);
    return p;
}
} // namespace

ShotLinks* Shot_GetLinks(void)
{
    return &shot_links;
}

// ---- lifecycle --------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Shot, shot_life, Shot_SysStartup, Shot_SysShutdown, Shot_SysSave,
                      Shot_SysRestore, Shot_SysPause, Shot_SysResume)

int Shot_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(shot_life)) return 1;
    // Lets shot_OnActorDeleted release projectiles whose shooter goes away, so no record keeps a
    // pointer to a deleted actor.
    Actor_AddDeleteCallback(shot_OnActorDeleted);
    if (!shot_posts) shot_posts = List_Create(sizeof(ShotPost), 20);
    return ModuleLife_EndStartup(shot_life, shot_posts != 0);
}

void Shot_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(shot_life)) return;
    if (shot_posts) List_Destroy(shot_posts);
    shot_posts = 0;
    PostIndex().Clear();
}

int Shot_SysSave(SysWriteFunc write)
{
    if (Sv()) Sv()->LogStatus("Saving: Shot System");
    // The module's own block holds no data: projectiles are stored by shot_Save when their actors
    // receive the save message.
    const int e = ModuleLife_WriteEmptyBlock(write, "ShoB");
    if (Sv()) Sv()->LogStatus(e ? "(Fail)\n" : "(Success)\n");
    return e;
}

int Shot_SysRestore(SysReadFunc read)
{
    if (Sv()) Sv()->LogStatus("Restoring: Shot System ");
    const bool ok = ModuleLife_ReadEmptyBlock(read, "ShoB");
    if (Sv()) Sv()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Shot_SysPause(void)
{
    return 0;
}
void Shot_SysResume(void) {}

int Shot_SysOpen(void)
{
    // Without a start-up (a shell test's level list) there is no list layer.
    if (!shot_life.started) return 0;
    // Definitions and projectile records live from open to close of a level, unlike the post list,
    // which is made at start-up and kept until shutdown.
    if (!shot_defs) shot_defs = List_Create(sizeof(ProjectileDef), 2);
    if (!shot_projectiles) shot_projectiles = List_Create(sizeof(ProjectileRecord), 25);
    shot_frameImpacts = 0;
    shot_nextRicochet = 0;
    shot_exploder = 0;
    return 0;
}

int Shot_SysClose(void)
{
    if (shot_defs)
    {
        // A definition owns resources and sounds that destroying the list would not give back, so
        // they are freed one by one first. The same goes for the pickups of the projectiles below.
        for (auto* d = static_cast<ProjectileDef*>(List_First(shot_defs)); d;
             d = static_cast<ProjectileDef*>(List_Next(shot_defs)))
            shot_FreeDefinition(d);
        List_Destroy(shot_defs);
        shot_defs = 0;
    }
    if (shot_projectiles)
    {
        for (auto* r = static_cast<ProjectileRecord*>(List_First(shot_projectiles)); r;
             r = static_cast<ProjectileRecord*>(List_Next(shot_projectiles)))
        {
            if (r->pickup) Inv_FreePickup(reinterpret_cast<GroundPickup*>(r->pickup));
            r->pickup = 0;
        }
        List_Destroy(shot_projectiles);
        shot_projectiles = 0;
    }
    // Hits still waiting are dropped unsent, and the index is emptied because it points at those
    // records.
    if (shot_posts)
        while (void* p = List_First(shot_posts)) List_RemoveItem(shot_posts, p);
    PostIndex().Clear();
    return 0;
}

void Shot_RegisterDispatchers(void)
{
    // These are the names that shot_RecordOf compares with an actor's logic, so both must come
    // from the same constants.
    CmmEng_AddFunc(SHOT_PROJECTILE_LOGIC, shot_ProjectileDispatch, 0);
    CmmEng_AddFunc(SHOT_EXP_LOGIC, shot_ExpProjectileDispatch, 0);
}

// ---- the frame --------------------------------------------------------------------------------

void Shot_Update(void)
{
    shot_frameImpacts = 0;
    if (shot_projectiles)
    {
        // One detonation per call, and the walk is finished before it starts, since detonating
        // deletes an actor and may change the list. Other marked projectiles wait for later
        // frames. Doing this before the posts are sent lets the blast's hits leave in the same
        // frame.
        ProjectileRecord* due = nullptr;
        for (auto* r = static_cast<ProjectileRecord*>(List_First(shot_projectiles)); r;
             r = static_cast<ProjectileRecord*>(List_Next(shot_projectiles)))
            if (r->explodeNow && r->actor)
            {
                due = r;
                break;
            }
        if (due) shot_Detonate(due);
    }
    if (!shot_posts) return;
    PostIndex().Clear();
    while (auto* p = static_cast<ShotPost*>(List_First(shot_posts)))
    {
        shot_Post(p);
        List_RemoveItem(shot_posts, p);
    }
}

// Adds a hit to the frame's record for this source, target and kind. Positions and damage are
// summed for shot_Post to finish.
void Shot_PostHit(uint32_t source, uint32_t target, const ShotInfo* shot)
{
    // A hit without a target would merge into any record and reach every machine: dropped.
    if (!shot || target == 0) return;
    ShotPost* p = shot_FindPost(source, target, shot->kind);
    if (!p) return;
    // The first hit of a record. Mass and rate are folded into one product, 0.5 * 200 becoming
    // mass 1 and rate 100, because pushes of different masses can be added up only in that form.
    if (p->shot.mass == 0.0f)
    {
        p->shot.mass = 1.0f;
        p->shot.pitch = shot->pitch;
        p->shot.yaw = shot->yaw;
        p->shot.rate = shot->mass * shot->rate;
    }
    ++p->hits;
    p->shot.damage += shot->damage;
    p->shot.query.hitX += shot->query.hitX;
    p->shot.query.hitY += shot->query.hitY;
    p->shot.query.hitZ += shot->query.hitZ;
    p->shot.query.contactA += shot->query.contactA;
    p->shot.query.contactY += shot->query.contactY;
    // Starts at the push gathered so far and moves on by mass times rate along the shot, which is
    // a vector addition. The pitch is raised by about 5 degrees, so combined hits also lift the
    // target a little.
    MoveVector step{p->push.x,
                    p->push.y,
                    p->push.z,
                    shot->mass * shot->rate,
                    static_cast<Angle>((shot->pitch + SHOT_PUSH_RISE) & 0xFFFF),
                    shot->yaw};
    Math_MoveAlong3D(&step);
    p->push.x = step.x;
    p->push.y = step.y;
    p->push.z = step.z;
    p->push.distance = Math_Sqrt(step.x * step.x + step.y * step.y + step.z * step.z);
    p->push.pitch = step.pitch;
    p->push.yaw = step.yaw;
}

void Shot_AddImpactEffects(const ShotInfo* shot, const MathSegment* segment, int count)
{
    if (!shot || !segment) return;
    Actor* hit = shot->query.pHitActor;
    // Players show no blood or dust from here.
    if (!hit || (hit->logicClass & LOGIC_PLAYER)) return;
    const float sine = segment->dirX, cosine = segment->dirZ;
    const float a = shot->query.hitX;
    const float t = shot->query.hitZ - 0.25f;
    // For an actor the query gives the hit in the shot's own frame: hitX sideways, hitZ along the
    // shot. With yaw 0, origin (10, 20), hitX 0.5 and hitZ 8.25 the point is (10.5, 28), the 0.25
    // drawing it towards the shooter.
    const float point[3] = {shot->x + sine * t + a * cosine, shot->query.hitY,
                            shot->z + cosine * t - a * sine};
    // Source 0 joins the first record of this target and kind, normally the one the hit itself has
    // just made. If there is none, a record without hits is created, which brings effects but no
    // damage message.
    ShotPost* p = shot_FindPost(0, hit->nid, shot->kind);
    if (!p) return;
    const float n = static_cast<float>(count);
    if (hit->logicClass & (LOGIC_GOODGUY | LOGIC_BADGUY | LOGIC_VERMIN))
    {
        for (int i = 0; i < 3; ++i) p->bloodPoint[i] += point[i] * n;
        p->bloodSector = hit->sector;
        p->blood += count;
    }
    else
    {
        for (int i = 0; i < 3; ++i) p->puffPoint[i] += point[i] * n;
        p->puffSector = hit->sector;
        p->puffs -= count;
    }
}

void shot_ExplosionVictims(ProjectileRecord* r)
{
    Actor* actor = r ? r->actor : nullptr;
    ProjectileDef* d = r ? r->definition : nullptr;
    if (!actor || !d || !(d->radius > 0.0f) || !actor->sector) return;
    const uint32_t own = actor->flags;
    // The blast's own actor must not be its own victim; shot_ExplosionVictim passes over actors
    // with this flag. Afterwards only that bit is restored.
    actor->flags |= ACTOR_NO_COLLIDE;
    VictimWalk walk{r, actor->sector, nullptr, false};
    Collide_ForEachActorInRadius(actor->sector, actor->x, actor->z, d->radius, actor->y, 0,
                                 shot_Victim, &walk);
    actor->flags = (actor->flags & ~ACTOR_NO_COLLIDE) | (own & ACTOR_NO_COLLIDE);
}

// Posts the blast's effect on one actor, weakened by distance. A shooter that is not a player is
// spared by its own explosion, a player is not. Actors the blast cannot see are spared too.
void shot_ExplosionVictim(Actor* actor, ProjectileRecord* projectile)
{
    if (!actor || !projectile || !projectile->definition) return;
    ProjectileDef* d = projectile->definition;
    Actor* blast = projectile->actor;
    if (actor->flags & ACTOR_NO_COLLIDE) return;
    if (actor == projectile->shot.shooter && !(actor->logicClass & LOGIC_PLAYER)) return;
    if (!Collide_CanSee(blast, actor)) return;
    const float mx = actor->x, my = actor->y + actor->height / 2.0f, mz = actor->z;
    const float dx = mx - blast->x, dy = my - blast->y, dz = mz - blast->z;
    const float R = d->radius;
    // The fall-off uses the distance the radius test used, so nothing beyond the radius is hurt.
    const float dist = Math_ApproxDist2D(actor->x, actor->z, blast->x, blast->z);
    if (!(R > 0.0f) || dist >= R) return;
    float f = 1.0f;
    // Full strength in the inner quarter, then a squared fall-off to 0 at the edge. With a radius
    // of 20: at 5 it is 1, at 10 (10 / 15) squared or about 0.44, at 15 about 0.11.
    if (dist >= R / 4.0f)
    {
        const float q = (R - dist) / (R - R / 4.0f);
        f = q * q;
    }
    ShotInfo s{};
    s.kind = SHOT_EXPLOSION;
    s.damage = d->damage * f;
    s.mass = d->mass;
    s.rate = d->rate * f;
    // Half the height difference is used, so the push is flatter than the true line from the blast
    // to the middle of the target.
    s.pitch = Math_ArcTan2(dy / 2.0f, Math_Length2D(dx, dz));
    s.yaw = Math_ArcTan2(dx, dz);
    s.x = blast->x;
    s.y = blast->y;
    s.z = blast->z;
    s.sector = blast->sector;
    s.shooter = projectile->shot.shooter;
    s.projectile = d;
    s.query.contactA = std::fabs(actor->radius);
    s.query.contactY = actor->height / 2.0f;
    s.query.hitX = mx;
    s.query.hitY = my;
    s.query.hitZ = mz;
    Shot_PostHit(shot_exploder, actor->nid, &s);
}

// Shows and sounds the blast and lets the sectors react, but hurts no actor. It takes a name
// instead of a record because the same path serves explosions reported by other machines.
void Shot_ExplosionEffects(const char* name, Sector* sector, const float position[3])
{
    if (!sector || !position) return;
    ProjectileDef* d = Shot_GetProjectile(name);
    if (!d) return;
    const bool water = (sector->flags & SHOT_SECTOR_WATER) != 0;
    if (!water)
    {
        if (d->explosion)
            if (Actor* a = Misc_CreateWaxActor(d->explosion, sector, position))
            {
                a->logicClass |= LOGIC_FX;
                a->flags = (a->flags & ~ACTOR_SHADE) | ACTOR_FLAGS_DIRTY;
            }
    }
    else
    {
        // The bubbles spread over round(radius x 0.2) units; a smaller blast keeps them at
        // its centre (no spread to draw from).
        const int32_t n = cvtNear(d->radius * 0.2f);
        const int count = 32 + static_cast<int>(Math_Rand() & 15);
        for (int i = 0; i < count; ++i)
        {
            float p[3] = {position[0], position[1], position[2]};
            // Below 2 the remainder would be taken by un / 2 = 0. With a radius of 20, n is 4: x
            // and z shift by -2 to 1 and y by 0 or 1.
            if (n >= 2)
            {
                const uint32_t un = static_cast<uint32_t>(n);
                p[0] += static_cast<float>(static_cast<int32_t>(Math_Rand() % un) - n / 2);
                p[1] += static_cast<float>(Math_Rand() % (un / 2));
                p[2] += static_cast<float>(static_cast<int32_t>(Math_Rand() % un) - n / 2);
            }
            FX_SpawnBubble(sector, p);
        }
    }
    if (d->explodeSound) Misc_PlaySoundAtPosition(d->explodeSound, sector, position, 64, 127, 4);
    if (Actor* local = LocalActor())
    {
        const float dx = local->x - position[0], dy = local->y - position[1],
                    dz = local->z - position[2];
        // The view shakes within 10 units, in the same sector, or when the player's sector is in
        // the blast sector's sight list.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < 10.0f || local->sector == sector ||
            (local->sector && Collide_InLOSList(sector, local->sector)))
            if (Actor_GetLink()->worldView)
                for (int i = 0; View* v = Actor_GetLink()->worldView(i); ++i) v->shake += 10.0f;
    }
    // The forced event state covers both sector calls and has to be taken back afterwards. The
    // walls use a radius of their own, separate from the one that hurts actors.
    DB_SetEventForce(1);
    const float wallCentre[3] = {position[0], position[2], d->wallRadius};
    Sector_Explode(sector, wallCentre, 64);
    const float centre[3] = {position[0], position[2], d->radius};
    Sector_Explode(sector, centre, 32768);
    DB_SetEventForce(0);
    if (water && sector->pVAdjoin)
    {
        Sector* above = sector->pVAdjoin;
        const float splash[3] = {position[0], Sector_CeilingAt(sector, position[0], position[2]),
                                 position[2]};
        FX_SpawnSplash(above, splash, 1, 1.0f);
    }
}

int Shot_PeerExplosion(const char* name, Sector* sector, const float position[3])
{
    // A name from another machine reaches the resource search only as a plain base name.
    bool plain = name && name[0] && strlen(name) < SHOT_NAME;
    // Letters, digits, '_', '-' and '.' pass, so "stick.itm" is accepted while a folder separator
    // or a drive colon is not. The cast is needed because isalnum is undefined for negative char
    // values.
    for (const char* p = name; plain && *p; ++p)
        if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.'))
            plain = false;
    if (plain && (strstr(name, "..") || name[0] == '.')) plain = false;
    if (!plain || !sector || !position || !std::isfinite(position[0]) ||
        !std::isfinite(position[1]) || !std::isfinite(position[2]))
    {
        if (Sv()) Sv()->LogError("Shot: Explosion from a peer refused\n");
        return 1;
    }
    Shot_ExplosionEffects(name, sector, position);
    return 0;
}

// ---- firing -----------------------------------------------------------------------------------

int Shot_Fire(ShotInfo* shot, Actor** out, int first)
{
    if (!shot) return 0;
    // Instant kinds are settled at once by a trace; the other two create an actor. *out is written
    // just for those, so a caller firing an instant kind must not read it unless it set it
    // beforehand.
    switch (shot->kind)
    {
        case SHOT_HITSCAN:
        case SHOT_BULLET:
            return shot_Trace(shot, first);
        case SHOT_PROJECTILE:
        case SHOT_EXPLODING:
            return shot_FireProjectile(shot, out);
        default:
            return 0;
    }
}

// Releases a held projectile from the holder's position, or drops it when the strength is 0. The
// shooter stays in the record, so the thrower remains exempt from collision while it flies.
void Shot_ThrowHeld(Actor* projectile, Actor* holder, float strength)
{
    ProjectileRecord* r = shot_RecordOf(projectile);
    if (!r || !holder) return;
    projectile->flags = (projectile->flags | ACTOR_VISIBLE | ACTOR_FLAGS_DIRTY) & ~ACTOR_NO_COLLIDE;
    Angle yaw = holder->yaw;
    Actor* local = LocalActor();
    // Aim help is for the local player's plain projectiles. It works on a copy of the shot, and
    // only the corrected yaw is used.
    if (r->kind == SHOT_PROJECTILE && local && holder == local)
    {
        ShotInfo aim = r->shot;
        aim.pitch = holder->pitch;
        aim.yaw = holder->yaw;
        if (weapon_AutoAim(&aim, 0)) yaw = aim.yaw;
    }
    const float throwPitch = r->definition ? r->definition->throwPitch : 0.0f;
    // The holder's pitch is read as signed, so looking down is negative. A throw pitch of 10
    // degrees adds 455 units, and the sum is capped at 60 degrees upward.
    int32_t pitch = static_cast<int16_t>(holder->pitch) + cvtTrunc(throwPitch * SHOT_DEG_TO_ANGLE);
    int16_t signedPitch = static_cast<int16_t>(pitch);
    if (signedPitch > SHOT_THROW_PITCH_MAX) signedPitch = SHOT_THROW_PITCH_MAX;
    float speed = r->shot.rate * strength;
    // Even a weak throw leaves at 10: a rate of 40 at strength 0.1 would give 4. Strength 0 is
    // exempt, so a dropped projectile gets no push.
    if (strength > 0.0f && speed < 10.0f) speed = 10.0f;
    Actor_SetPosition(projectile, holder->x, holder->y + 0.85f * holder->height, holder->z,
                      holder->sector);
    // Starts from the holder's velocity, so a throw on the run adds to it and a drop keeps moving
    // along with the holder.
    MoveVector v{holder->velX, holder->velY, holder->velZ, speed, static_cast<Angle>(signedPitch),
                 yaw};
    Math_MoveAlong3D(&v);
    projectile->velX = v.x;
    projectile->velY = v.y;
    projectile->velZ = v.z;
    projectile->yaw = yaw;
    projectile->pitch = static_cast<Angle>(signedPitch);
    shot_SetSpin(projectile, Math_RandFloat(180.0f * strength) - 90.0f * strength,
                 -720.0f * strength, Math_RandFloat(45.0f * strength) - 22.5f * strength);
    r->held = 0;
}

// Returns the level's cached definition, loading it on first use. Null means an unusable name or
// no open level; a definition whose item did not load is still returned. Records keep the pointer,
// which lasts until Shot_SysClose.
ProjectileDef* Shot_GetProjectile(const char* name)
{
    char key[SHOT_NAME];
    if (!shot_Key(name, key) || !shot_defs) return nullptr;
    for (auto* d = static_cast<ProjectileDef*>(List_First(shot_defs)); d;
         d = static_cast<ProjectileDef*>(List_Next(shot_defs)))
        if (strcasecmp(d->name, key) == 0) return d; // files are found without regard to case
    auto* d = static_cast<ProjectileDef*>(List_AddItem(shot_defs));
    if (!d) return nullptr;
    memset(d, 0, sizeof *d);
    // The name is kept even when the item does not load, so the failure is remembered once.
    memcpy(d->name, key, sizeof key);
    shot_LoadDefinition(d);
    return d;
}

void Shot_SetFuse(Actor* projectile, uint32_t milliseconds)
{
    if (ProjectileRecord* r = shot_RecordOf(projectile)) r->fuseEnd = Now() + milliseconds;
}

// Converts a hit into a velocity for its target: mass 1, rate 100, target mass 50 and factor 1
// give a speed of 2, split along yaw and pitch. The outputs may be null, and without a shot or a
// usable mass they are set to 0.
void Shot_KnockbackVelocity(const ShotInfo* shot, float targetMass, float factor, float* x,
                            float* y, float* z)
{
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    // A massless target is not pushed (it would divide by zero).
    if (shot && targetMass != 0.0f && std::isfinite(targetMass))
    {
        const float v = shot->mass * shot->rate / targetMass * factor;
        float sy, cy, sp, cp;
        Math_SinCos(shot->yaw, &sy, &cy);
        Math_SinCos(shot->pitch, &sp, &cp);
        vx = sy * cp * v;
        vy = sp * v;
        vz = cy * cp * v;
    }
    if (x) *x = vx;
    if (y) *y = vy;
    if (z) *z = vz;
}

CmmWord shot_ProjectileDispatch(int argc, CmmWord* argv)
{
    const CmmWord common = shot_Common(SHOT_PROJECTILE_LOGIC, argc, argv);
    if (common != -1) return common;
    Actor* actor = CmmEng_Ptr<Actor>(ArgWord(argc, argv, LOGIC_ARG_ACTOR));
    switch (Arg(argc, argv, LOGIC_ARG_MESSAGE))
    {
        case LOGIC_MSG_CREATE:
            return shot_CreateFromItem(actor,
                                       CmmEng_Ptr<void*>(ArgWord(argc, argv, LOGIC_ARG_DATA)));
        case LOGIC_MSG_TOUCHED:
        case LOGIC_MSG_TOUCHED_MOVING:
        {
            ProjectileRecord* r = shot_RecordOf(actor);
            if (!r || !r->pickup) return 0;
            // On client 1 of a network game the item must be claimed before it is handed out, in
            // step with shot_PermissionAsk, so it does not go to two players.
            if (Dbm_LocalClient() == 1 && NetworkGame() && Actor_Claim(1, actor) != 0) return 0;
            auto* toucher = CmmEng_Ptr<PlayerRecord>(ArgWord(argc, argv, LOGIC_ARG_EXTRA));
            // Once the pickup has been given, the delete message runs shot_Destroy, which frees
            // the record and the actor; neither may be used after this call.
            if (Inv_GivePickup(toucher, reinterpret_cast<GroundPickup*>(r->pickup), 1))
                CmmEng_CallFunc(SHOT_PROJECTILE_LOGIC, 2, actor, LOGIC_MSG_DELETE);
            return 0;
        }
        case LOGIC_MSG_TICK:
        {
            ProjectileRecord* r = shot_RecordOf(actor);
            return r ? shot_Tick(r) : 1;
        }
        default:
            return 1;
    }
}

CmmWord shot_ExpProjectileDispatch(int argc, CmmWord* argv)
{
    const CmmWord common = shot_Common(SHOT_EXP_LOGIC, argc, argv);
    if (common != -1) return common;
    Actor* actor = CmmEng_Ptr<Actor>(ArgWord(argc, argv, LOGIC_ARG_ACTOR));
    if (Arg(argc, argv, LOGIC_ARG_MESSAGE) != LOGIC_MSG_TICK) return 1;
    ProjectileRecord* r = shot_RecordOf(actor);
    return r ? shot_ExpTick(r) : 1;
}

// Clears a vanishing actor out of the records that name it as shooter. Projectiles it still holds
// are dropped where it stands, so this must run while the actor's position is still valid. Beyond
// 64 held ones, the rest just lose their shooter.
void shot_OnActorDeleted(Actor* actor)
{
    if (!actor || !shot_projectiles) return;
    // Records are found by walking a copy of the cursor's results, since a drop moves the list.
    ProjectileRecord* held[64];
    int n = 0;
    for (auto* r = static_cast<ProjectileRecord*>(List_First(shot_projectiles)); r;
         r = static_cast<ProjectileRecord*>(List_Next(shot_projectiles)))
    {
        if (r->shot.shooter != actor) continue;
        if (r->held && n < 64)
            held[n++] = r;
        else
            r->shot.shooter = nullptr;
    }
    for (int i = 0; i < n; ++i)
    {
        if (held[i]->actor) Shot_ThrowHeld(held[i]->actor, actor, 0.0f);
        held[i]->shot.shooter = nullptr;
    }
}

int Shot_PostCount(void)
{
    int n = 0;
    if (!shot_posts) return 0;
    // Moves the list's own cursor, so neither this nor Shot_PostAt may be called in the middle of
    // another walk of shot_posts.
    for (void* p = List_First(shot_posts); p; p = List_Next(shot_posts)) ++n;
    return n;
}

const ShotPost* Shot_PostAt(int index)
{
    if (!shot_posts || index < 0) return nullptr;
    int n = 0;
    // The record returned lasts until the next Shot_Update, which sends and removes it.
    for (void* p = List_First(shot_posts); p; p = List_Next(shot_posts))
        if (n++ == index) return static_cast<const ShotPost*>(p);
    return nullptr;
}

ProjectileRecord* Shot_FindRecord(const Actor* actor)
{
    return shot_RecordOf(actor);
}
