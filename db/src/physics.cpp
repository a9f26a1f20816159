/*
 * Moves actors through linked sectors: gravity, drag, currents and slopes shape a velocity, and
 * the body is then carried across walls and slid along what it touches. Physics_MoveActor does a
 * whole frame and hands the horizontal part to Physics_MoveWithCollision, which samples the way
 * before physics_TryMove settles and commits the position. Movement parameters are text resources
 * loaded by physics_LoadPhysics. Startup registers the names of Physics_LogicNew and
 * Physics_Dispatch, which actors use as their logic.
 */
#include "db/src/physics.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "db/src/levelline.h"

namespace
{
constexpr const char* PHYSICS_SOURCE = "c:\\proj\\db\\src\\physics";
// Angle units in one degree: a full turn is 16384 units, and 16384 / 360 is about 45.511.
constexpr float PHYSICS_DEGREE = 45.5112f;
constexpr int PHYSICS_LINE = 128; // lines up to 127 characters
constexpr int PHYSICS_PASSES = 10;
constexpr float PHYSICS_STEP_DISTANCE = 15.0f;
constexpr uint32_t PHYSICS_MSG_NEW = 101;
constexpr uint32_t PHYSICS_MSG_DELETE = 102;
constexpr uint32_t PHYSICS_MSG_TOUCHED = 116;
constexpr uint32_t PHYSICS_MSG_TICK = 118;
constexpr uint32_t PHYSICS_MSG_NETWORK = 120;
constexpr uint32_t PHYSICS_KIND_MASTER_ON = 2013;
constexpr uint32_t PHYSICS_KIND_MASTER_OFF = 2014;

ModuleLife physics_life{"Physics", "Physics"};
// Hooks that other modules fill in through Physics_GetLinks. They start out null, so each use here
// tests the pointer first, and a new use must too.
PhysicsLinks physics_links{};

SystemServices* physics_Services()
{
    return physics_life.services;
}

float physics_FrameTime()
{
    return Actor_GetFrameTime();
}

float physics_Restitution(int mode, const Sector* sector)
{
    if (mode == PHYSICS_GROUND_FIRM) return 0.0f;
    if (mode == PHYSICS_GROUND_SLIDE) return 0.2f;
    return sector ? sector->elasticity : 0.0f;
}

float physics_Length2D(float x, float z)
{
    return std::sqrt(x * x + z * z);
}

// The rail movement's wall callback: every solid wall can be passed except the rails, which stop
// the query as soon as the body touches them.
int physics_RailWall(Wall* wall, CollideQuery*)
{
    return (wall->flags2 & WALL_FLAG2_RAIL) ? 0 : 1;
}

int physics_SkipItems(Actor* actor, CollideQuery*)
{
    return Actor_IsNotItem(actor) ? 2 : 1;
}

// A negative radius is a mark and not a size: this filter sorts such actors with the items, while
// Physics_MoveActor and Physics_TestPath take the absolute value as the body's radius.
int physics_SkipItemsAndNegative(Actor* actor, CollideQuery*)
{
    if (!Actor_IsNotItem(actor) || actor->radius < 0.0f) return 1;
    return 2;
}

// The touch search finds items too: they are what a player's move runs into to take them.
int physics_SkipNegative(Actor* actor, CollideQuery*)
{
    return actor->radius < 0.0f ? 1 : 2;
}

void physics_Body(CollideBody* body, PhysicsMove* move, Sector* sector, const float* at, float dirX,
                  float dirZ, float step)
{
    body->x = at[0];
    body->z = at[2];
    body->y = at[1];
    body->radius = move->radius;
    body->height = move->height;
    body->pSector = sector;
    body->moveX = dirX;
    body->moveZ = dirZ;
    // A negative step is no limit, as for portal crossings.
    body->step = step < 0.0f ? COLLIDE_FAR : step;
    body->dropLimit = move->dropLimit;
}

// The wall callback belongs to the caller's query, so rail mode swaps it only for the length of
// this call and puts it back whatever the query answers.
int physics_BodyQuery(PhysicsMove* move, Sector* sector, const float* at, float dirX, float dirZ)
{
    CollideQuery* q = move->pQuery;
    CollideWallFunc saved = q->pfnWall;
    if (move->groundMode == PHYSICS_GROUND_SLIDE) q->pfnWall = physics_RailWall;
    CollideBody body;
    physics_Body(&body, move, sector, at, dirX, dirZ, move->stepHeight);
    const int hit = Collide_MoveQuery(&body, q);
    q->pfnWall = saved;
    return hit;
}

// Slides the move (mx, mz) along the query's contact line, pushing the body out to its radius.
void physics_Slide(const Actor* actor, const CollideQuery* q, float radius, float* mx, float* mz)
{
    // The contact is a line through (contactA, contactB) with direction (dx, dz). The move keeps
    // its part along the line; the part across is replaced by what brings the actor to radius +
    // 0.001 from it. With direction (1, 0) through the origin, an actor at z = -3, radius 2 and
    // move (4, 5), push is -0.999 and the move becomes (4, 0.999), ending at z = -2.001.
    const float dx = q->contactX, dz = q->contactZ;
    const float along = dx * *mx + dz * *mz;
    const float push =
        (radius + 0.001f) - ((actor->x - q->contactA) * dz - (actor->z - q->contactB) * dx);
    *mx = dz * push + dx * along;
    *mz = along * dz - dx * push;
}

// ---- ".phy" reading ----

// Numbers as the patterns read them, but only finite ones with nothing after the last, and no
// larger than any movement could use: a rate or speed beyond that would overflow the angles and
// positions it is turned into.
constexpr float PHYSICS_MAX_VALUE = 100000.0f;
bool physics_Finite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > PHYSICS_MAX_VALUE) return false;
    return true;
}

// A carriage return counts as blank because Level_ParseLine cuts only the newline and leaves it on
// lines of CRLF files.
bool physics_OnlySpaces(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p == '\0';
}

// One key of the file, whose values fill `count` floats from `field` on. The keys cover floats 0
// to 15 without a gap, so another key needs larger arrays in physics_Load as well.
struct PhysicsKey
{
    const char* pattern;
    const char* keyword; // the line's start that names the key
    int count;
    int field; // first float of PhysicsParams
};
constexpr PhysicsKey physics_keys[] = {
    {"ACCEL X: %f Y: %f Z: %f%n", "ACCEL", 3, 0},
    {"DECEL X: %f Y: %f Z: %f%n", "DECEL", 3, 3},
    {"MAX_VEL: %f%n", "MAX_VEL", 1, 6},
    {"JUMP_VEL: %f%n", "JUMP_VEL", 1, 7},
    {"STEP_HEIGHT: %f%n", "STEP_HEIGHT", 1, 8},
    {"STEP_SPEED: %f%n", "STEP_SPEED", 1, 9},
    {"BODY_YAW_RATE: %f%n", "BODY_YAW_RATE", 1, 10},
    {"HEAD_YAW_RATE: %f%n", "HEAD_YAW_RATE", 1, 11},
    {"HEAD_YAW_LOOK_BACK_RATE: %f%n", "HEAD_YAW_LOOK_BACK_RATE", 1, 12},
    {"HEAD_YAW_RETURN_RATE: %f%n", "HEAD_YAW_RETURN_RATE", 1, 13},
    {"PITCH_RATE: %f%n", "PITCH_RATE", 1, 14},
    {"OFF_GROUND_ABILITY: %f%n", "OFF_GROUND_ABILITY", 1, 15},
};

// 1 matched and stored, 0 no key named, -1 a key named with values that do not read.
int physics_MatchLine(const char* line, float* values)
{
    // `end` stays -1 unless the pattern matched through to its %n, which sscanf leaves out of its
    // count. "MAX_VEL: 12.5" gives got 1 and end 13, and values[6] becomes 12.5. "MAX_VEL: 12.5 x"
    // leaves " x" over, so nothing is stored and the second loop answers -1.
    for (const PhysicsKey& key : physics_keys)
    {
        float v[3] = {0, 0, 0};
        int end = -1;
        int got = 0;
        if (key.count == 3)
            got = sscanf(line, key.pattern, &v[0], &v[1], &v[2], &end);
        else
            got = sscanf(line, key.pattern, &v[0], &end);
        if (got == key.count && end >= 0 && physics_OnlySpaces(line + end) &&
            physics_Finite(v, key.count))
        {
            for (int i = 0; i < key.count; ++i) values[key.field + i] = v[i];
            return 1;
        }
    }
    // A line that starts with a key word (followed by a blank or ':') but does not read.
    for (const PhysicsKey& key : physics_keys)
    {
        // The character after the key word is tested so that a longer word with the same beginning
        // counts as unknown. An indented key is unknown too, as neither loop skips leading blanks.
        const size_t n = strlen(key.keyword);
        if (strncmp(line, key.keyword, n) == 0 &&
            (line[n] == ':' || line[n] == ' ' || line[n] == '\t' || line[n] == '\0'))
            return -1;
    }
    return 0;
}

// Loads one file into a handle of 16 floats and registers it. Until Res_RegisterHandle returns 1
// the handle still belongs to this function, so each failure path frees it and closes the file.
int32_t physics_Load(ResRequest* request)
{
    SystemServices* s = physics_Services();
    if (!request->name) return 0;
    SysFile file = s->FileOpen(request->name, "r");
    if (!file) return 0;
    MHANDLE handle = s->HandleAlloc(PHYSICS_PARAMS_BYTES);
    if (!handle)
    {
        s->FileClose(file);
        return 0;
    }
    auto* values = static_cast<float*>(s->HandleLock(handle));
    for (int i = 0; i < 16; ++i) values[i] = 0.0f;
    char line[PHYSICS_LINE] = "";
    bool ok = true;
    int major = 0, minor = 0;
    char tail = 0;
    // Two conversions are enough: %c only picks up what follows the version, so a line end or
    // trailing text does not refuse the header.
    if (!Level_ParseLine(file, line, sizeof(line), 0) ||
        sscanf(line, "PHYS %d.%d%c", &major, &minor, &tail) < 2)
    {
        s->LogWarning("physics_LoadPhysics: Expecting 'PHYS (major#).(minor#)'\n");
        s->LogWarning("got <%s>\n", line);
        ok = false;
    }
    else if (major != 1 || minor != 0)
    {
        s->LogWarning("physics_LoadPhysics: Invalid version# <%d,%d> supported version is: "
                      "<%d.%d>\n",
                      major, minor, 1, 0);
        ok = false;
    }
    // Values are taken only from a file that reads whole: a key with values that do not read
    // refuses the file instead of leaving it half applied.
    float read[16] = {};
    while (ok && Level_ParseLine(file, line, sizeof(line), 0))
    {
        // An unknown line is logged and passed over, while a known key with bad values ends the
        // loop through `ok`. A key given twice keeps the later value, and one left out stays zero.
        const int matched = physics_MatchLine(line, read);
        if (matched == 1) continue;
        s->LogError("physics_LoadPhysics: Unrecognized line in .phy file <%s>\n", line);
        if (matched < 0)
        {
            s->LogError("physics_LoadPhysics: bad values for a key, file <%s> refused\n",
                        request->name);
            ok = false;
        }
    }
    if (ok)
        for (int i = 0; i < 16; ++i) values[i] = read[i];
    s->HandleUnlock(handle);
    if (!ok)
    {
        s->HandleFree(handle);
        s->FileClose(file);
        return 0;
    }
    if (Res_RegisterHandle(request->type, request->name, reinterpret_cast<ResHandle>(handle)) != 1)
    {
        s->HandleFree(handle);
        s->FileClose(file);
        return 0;
    }
    s->FileClose(file);
    return 1;
}

// Checks the actor against its own recorded id, which catches a null word or a pointer that no
// longer leads to that actor. Callers use the result without a test and rely on Fatal here.
Actor* physics_LogicActor(CmmWord word)
{
    auto* actor = CmmEng_Ptr<Actor>(word);
    if (!actor || Actor_IdentityOf(actor) != actor->id)
        physics_Services()->Fatal("Bad Actor", PHYSICS_SOURCE, __LINE__);
    return actor;
}
} // namespace

PhysicsLinks* Physics_GetLinks(void)
{
    return &physics_links;
}

// ---- lifecycle ----

int Physics_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // The ".phy" files are read with the level files' line reader.
    Level_BindLineServices(services);
    const ModuleDesc entries{Physics_SysInitialize, Physics_SysTerminate, Physics_SysStartup,
                             Physics_SysShutdown,   Physics_SysSave,      Physics_SysRestore,
                             Physics_SysPause,      Physics_SysResume};
    return ModuleLife_Initialize(physics_life, services, desc, entries);
}
MODULE_LIFE_TERMINATE(Physics, physics_life)

int Physics_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(physics_life)) return 1;
    // A second start keeps the first registrations, which name the same functions.
    CmmEng_AddFunc("Physics_LogicNew", Physics_LogicNew, 0);
    CmmEng_AddFunc("Physics_Dispatch", Physics_Dispatch, 0);
    return ModuleLife_EndStartup(physics_life, true);
}

void Physics_SysShutdown(void)
{
    ModuleLife_Shutdown(physics_life);
}

// There is no state to keep, so an empty block is written. Its tag must stay the one
// Physics_SysRestore reads.
int Physics_SysSave(SysWriteFunc write)
{
    physics_life.services->LogStatus("Saving: Physics System");
    ModuleLife_WriteEmptyBlock(write, "PhyB");
    physics_life.services->LogStatus("(Success)\n");
    return 0;
}

int Physics_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(physics_life, read, "PhyB");
}

int Physics_SysPause(void)
{
    return 0;
}

void Physics_SysResume(void) {}

int32_t physics_LoadPhysics(ResRequest* request)
{
    SystemServices* s = physics_Services();
    switch (request->op)
    {
        case RES_OP_LOAD:
            return physics_Load(request);
        case RES_OP_FREE:
            if (request->handle) s->HandleFree(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_SIZE:
            request->result = request->handle
                                  ? Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle))
                                  : 0;
            return 1;
        default:
            return 0;
    }
}

// ---- motion rules ----

void Physics_ApplyDecel(const float* base, float* v, const float rates[3], int mode)
{
    // Works on the velocity relative to `base`, so a current draws the body to its own speed; a
    // null base means rest. Mode 0 takes off rate * dt without overshooting: v = 10, base 2, rate
    // 20 and dt 0.1 turn the difference 8 into 6, so v = 8. Mode 1 ignores the rates and lets the
    // difference decay by exp(-4 dt).
    const float dt = physics_FrameTime();
    for (int i = 0; i < 3; ++i)
    {
        const float b = base ? base[i] : 0.0f;
        float d = v[i] - b;
        if (mode == 0)
        {
            if (d > 0.0f)
                d = std::fmax(d - rates[i] * dt, 0.0f);
            else if (d < 0.0f)
                d = std::fmin(d + rates[i] * dt, 0.0f);
        }
        else if (mode == 1)
            d *= std::exp(-4.0f * dt);
        v[i] = b + d;
        // Tiny leftovers become exact zero, so that the test for movement in Physics_Dispatch can
        // see a body at rest.
        if (std::fabs(v[i]) < 0.0001f) v[i] = 0.0f;
    }
}

int Physics_ApplyGravity(Sector* sector, float* position, float* vy, float tolerance, float floor)
{
    const float g = sector->gravity;
    const float dt = physics_FrameTime();
    const bool resting = position[1] < floor || (*vy == 0.0f && position[1] - floor <= tolerance);
    if (resting && g <= 0.0f) return 0;
    *vy += g * dt;
    position[1] += *vy * dt;
    return 1;
}

// Firm ground has full grip and rail sliding none. Physics_ScaleAccel multiplies by the result
// while Physics_SlopeSlide pulls with 1 - f, so less grip means weaker steering and stronger
// sliding.
float Physics_GetFriction(Sector* sector, int mode)
{
    if (mode == PHYSICS_GROUND_FIRM) return 1.0f;
    if (mode == PHYSICS_GROUND_SLIDE) return 0.0f;
    return sector ? sector->friction : 1.0f;
}

void Physics_ScaleAccel(float* v, Sector* sector, int mode)
{
    const float f = Physics_GetFriction(sector, mode);
    v[0] *= f;
    v[2] *= f;
}

// Pulls a body down the slope once its speed reaches an allowance that shrinks with steepness.
// Physics_MoveActor passes a limit of 0, so there the pull applies at any speed. Friction 0.25,
// gravity -60, a = 0.5 and dt 0.1 add 0.75 * 30 * 0.1 = 2.25 to v[0].
void Physics_SlopeSlide(Slope* slope, float* v, float limit, int mode)
{
    if (!slope) return;
    Sector* sector = slope->sector;
    const float f = Physics_GetFriction(sector, mode);
    const int32_t angle = std::abs(static_cast<int32_t>(static_cast<int16_t>(slope->angle)));
    const int32_t degrees = angle * 360 / 16384;
    const float allowed = (1.0f - static_cast<float>(degrees) / 90.0f) * limit * f;
    if (physics_Length2D(v[0], v[2]) >= allowed)
    {
        const float g = sector ? sector->gravity : 0.0f;
        const float dt = physics_FrameTime();
        v[0] += (1.0f - f) * (-g * slope->a) * dt;
        v[2] += (1.0f - f) * (-g * slope->b) * dt;
    }
}

// Keeps a body from stalling uphill. The yaw splits the velocity into forward and sideways parts,
// and a forward part under 4 * cos(pitch) is raised to 20 * cos(pitch) while the sideways part is
// kept. On a 60 degree slope the cosine is 0.5, so a speed below 2 becomes 10. Returns 1 for a
// climb, boosted or not.
int Physics_SlopeClimb(Slope* slope, float* v, Angle yaw)
{
    if (!slope) return 0;
    float sine, cosine;
    Math_SinCos(yaw, &sine, &cosine);
    const int16_t p = Slope_GetPitch(slope, sine, cosine);
    if (p <= 0) return 0;
    const float cp = Math_Cos(static_cast<Angle>(p));
    float forward = v[0] * sine + v[2] * cosine;
    const float side = v[0] * cosine - v[2] * sine;
    if (forward < 4.0f * cp)
    {
        forward = 20.0f * cp;
        v[0] = forward * sine + side * cosine;
        v[2] = forward * cosine - side * sine;
    }
    return 1;
}

namespace
{
float physics_Bounce(Sector* sector, float* v, int mode, bool ceiling)
{
    const float k = physics_Restitution(mode, sector);
    float h = 0.0f;
    if (ceiling ? physics_links.CeilingSpeed : physics_links.FloorSpeed)
        h = ceiling ? physics_links.CeilingSpeed(sector) : physics_links.FloorSpeed(sector);
    Slope* slope = ceiling ? sector->pCeilingSlope : sector->pFloorSlope;
    if (!slope)
    {
        if (ceiling)
            v[1] = h - (v[1] - h) * k;
        else
            v[1] = h + (v[1] - h) * k;
        return std::fabs(v[1] - h);
    }
    // The plane's normal is (a, 1, b) scaled to length 1. It points up from a floor and is turned
    // round for a ceiling, so in both cases it points into the room.
    const float a = slope->a, b = slope->b;
    const float len = std::sqrt(a * a + b * b + 1.0f);
    float nx = a / len, ny = 1.0f / len, nz = b / len;
    if (ceiling)
    {
        nx = -nx;
        ny = -ny;
        nz = -nz;
    }
    // The plane moves only vertically, so h is taken off v[1] alone. Removing (1 + k) * d leaves
    // -k * d along the normal: d = -10 and k = 0.2 give 2, and motion along the slope is
    // untouched.
    const float d = v[0] * nx + (v[1] - h) * ny + v[2] * nz;
    // The reflection about the plane, against its vertical motion.
    v[0] -= (1.0f + k) * d * nx;
    v[1] -= (1.0f + k) * d * ny;
    v[2] -= (1.0f + k) * d * nz;
    return std::fabs(d);
}
} // namespace

float Physics_BounceFloor(Sector* sector, float* v, int mode)
{
    return physics_Bounce(sector, v, mode, false);
}

float Physics_BounceCeiling(Sector* sector, float* v, int mode)
{
    return physics_Bounce(sector, v, mode, true);
}

// Splits the horizontal velocity into parts along and across the wall and changes only the second.
// The damping e grows from 0 at 30 to 0.9 at 60: at 45 it is 0.45, and restitution 0.2 turns the
// part into 0.55 * 45 * -0.2 = -4.95. Returns the speed across the wall before the bounce.
float Physics_WallBounce(float* v, Wall* wall, float restitution)
{
    const float dx = wall->dirX, dz = wall->dirZ;
    const float along = v[0] * dx + v[2] * dz;
    float into = v[2] * dx - v[0] * dz;
    const float impact = std::fabs(into);
    float e;
    if (into < 30.0f)
        e = 0.0f;
    else if (into <= 60.0f)
        e = (into - 30.0f) * 0.03f;
    else
        e = 0.9f;
    into = (1.0f - e) * into * (-restitution);
    v[0] = dx * along - dz * into;
    v[2] = into * dx + dz * along;
    return impact;
}

// Does nothing while the actor is above its floor, so actor->y must already hold the new height.
// Roll is the slope's pitch seen a quarter turn, 4096 units, away from the yaw.
void Physics_AlignToFloor(Actor* actor)
{
    Sector* sector = actor->sector;
    if (!sector) return;
    if (actor->y > Sector_FloorAt(sector, actor->x, actor->z)) return;
    Angle pitch = 0, roll = 0;
    if (Slope* slope = sector->pFloorSlope)
    {
        float s, c;
        Math_SinCos(actor->yaw, &s, &c);
        pitch = static_cast<Angle>(Slope_GetPitch(slope, s, c));
        Math_SinCos(static_cast<Angle>(actor->yaw - 4096), &s, &c);
        roll = static_cast<Angle>(Slope_GetPitch(slope, s, c));
    }
    actor->pitch = pitch;
    actor->roll = roll;
    if (actor->repKind == ACTOR_REP_3DO && actor->repInstance && physics_links.GetObjectAngles &&
        physics_links.SetObjectAngles)
    {
        // Entries 1 and 2 are the pitch and roll rates that Physics_MoveActor applies. Clearing
        // them ends the tumbling on the floor while the yaw spin goes on.
        float angles[3];
        physics_links.GetObjectAngles(actor->repInstance, angles);
        angles[1] = angles[2] = 0.0f;
        physics_links.SetObjectAngles(actor->repInstance, angles);
    }
}

int Physics_OrientRep(Actor*, int, int)
{
    return 0;
}

// Solves for the two launch pitches that reach `to`, under a fixed gravity of 60 and not a
// sector's. Without a real root it returns 0 and leaves the outputs alone. A level target 30 away
// at speed 60 gives a = 7.5, root 25.98 and tangents 0.268 and 3.732, which are 15 and 75 degrees.
int Physics_AimBallistic(const float from[3], const float to[3], float speed, Angle* yaw,
                         Angle* pitch, Angle* pitch2)
{
    const float dx = to[0] - from[0], dz = to[2] - from[2];
    const float h = to[1] - from[1];
    const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dz) * dz);
    const double s2 = static_cast<double>(speed) * speed;
    if (60.0 * h > s2 || s2 == 0.0) return 0;
    double low, high; // tangents of the two pitches
    if (d == 0.0)
    {
        // With no horizontal distance the quadratic would divide by zero, so a huge tangent stands
        // for a right angle.
        low = high = h >= 0.0f ? 1e30 : -1e30;
    }
    else
    {
        // h = d*u - (30 d^2 / s^2)(1 + u^2), u = tan(pitch)
        const double a = 30.0 * d * d / s2;
        const double disc = d * d - 4.0 * a * (h + a);
        if (disc < 0.0) return 0;
        const double root = std::sqrt(disc);
        low = (d - root) / (2.0 * a);
        high = (d + root) / (2.0 * a);
    }
    auto toAngle = [](double u)
    {
        const double sine = u / std::sqrt(1.0 + u * u);
        return static_cast<Angle>(Math_ArcSin(static_cast<float>(sine)) & MATH_ANGLE_MASK);
    };
    *yaw = Math_ArcTan2(dx, dz);
    *pitch = toAngle(low);
    *pitch2 = toAngle(high);
    return 1;
}

// ---- moves ----

void Physics_InitMove(PhysicsMove* move)
{
    // Call this before filling in fields, since it wipes the whole struct. pQuery then points into
    // the struct itself, so a copied PhysicsMove would still use the query of the original.
    memset(move, 0, sizeof(*move));
    move->dropLimit = COLLIDE_FAR;
    move->pQuery = &move->query;
    Collide_InitQuery(&move->query);
}

void physics_ClipToWall(Wall* wall, const float* from, float* to, float* move)
{
    float distance, cx, cz;
    // The crossing is the one left by the last step of the sector's wall walk, so this must run
    // before the walk goes on.
    Sector_GetLastCrossing(&distance, &cx, &cz);
    (void)wall;
    to[0] = cx;
    to[2] = cz;
    move[0] = cx - from[0];
    move[1] = cz - from[2];
}

// Walks the line from `from` to `to` wall by wall and returns the sector it ends in, or null when
// blocked. A block zeroes `move` and bounces the velocity, if one is given. The body's radius
// plays no part here; the collision queries see to that.
Sector* physics_ResolveMove(Actor* actor, Sector* sector, float* from, float* to, float* move,
                            float* velocity, float height, float step, int mode, float* impact,
                            PhysicsHitFunc hit)
{
    if (!sector) return nullptr;
    Sector* current = sector;
    bool passed = false;
    auto bounce = [&](Wall* wall)
    {
        if (velocity)
        {
            const float speed =
                Physics_WallBounce(velocity, wall, physics_Restitution(mode, current));
            if (impact) *impact += speed;
        }
    };
    for (Wall* wall = Sector_FirstWallCrossed(current, from[0], from[2], to[0], to[2]); wall;
         wall = Sector_NextWallCrossed(current))
    {
        // Firm mode ignores the closed flag altogether, and sector mode ignores it on rail walls.
        // The wall must still have an adjoining sector the body can enter.
        const bool closed = (wall->flags & WALL_FLAG_CLOSED) && mode != PHYSICS_GROUND_FIRM &&
                            !(mode == PHYSICS_GROUND_SECTOR && (wall->flags2 & WALL_FLAG2_RAIL));
        if (closed)
        {
            physics_ClipToWall(wall, from, to, move);
            if (hit) hit(actor, nullptr, wall);
            // If the line already went through an opening, the sector reached so far is a valid
            // place: `to` was clipped to the crossing and the shortened move stands without a
            // bounce. A closed first wall uses up the whole move.
            if (!passed)
            {
                bounce(wall);
                move[0] = move[1] = 0.0f;
                return nullptr;
            }
            return current;
        }
        Wall_Hit(wall, actor, 1, 0, 0.0f, 0.0f);
        Sector* next = nullptr;
        if (wall->pDAdjoin &&
            sector_CanPass(wall->pDAdjoin, to[0], to[2], to[1], to[1] + height, step))
            next = wall->pDAdjoin;
        else if (wall->pAdjoin &&
                 sector_CanPass(wall->pAdjoin, to[0], to[2], to[1], to[1] + height, step))
            next = wall->pAdjoin;
        if (!next)
        {
            bounce(wall);
            if (hit) hit(actor, nullptr, wall);
            move[0] = move[1] = 0.0f;
            return nullptr;
        }
        passed = true;
        current = next;
    }
    return current;
}

// Each pass finds the sector, looks for other actors and then tests the walls; a contact bends the
// move, and the next pass starts from `from` again. Only a pass that touches nothing writes
// actor->x and actor->z, so a returned sector does not prove that the actor moved. The pass limit
// ends the search for a wedged body.
Sector* physics_TryMove(Actor* actor, PhysicsMove* move)
{
    float* from = move->pFrom;
    float* to = move->pTo;
    CollideQuery* q = move->pQuery;
    float m[2] = {to[0] - from[0], to[2] - from[2]};
    Sector* result = move->pStartSector;
    for (int pass = 0; pass < PHYSICS_PASSES; ++pass)
    {
        if (m[0] == 0.0f && m[1] == 0.0f) break;
        to[0] = from[0] + m[0];
        to[2] = from[2] + m[1];
        Sector* reached =
            physics_ResolveMove(actor, move->pStartSector, from, to, m, move->pVel, move->height,
                                move->stepHeight, move->groundMode, move->pImpact, move->pfnHit);
        result = reached;
        if (!reached) continue; // the move was zeroed: the loop ends with no sector

        CollideHit found[COLLIDE_MAX_ACTORS];
        CollideBody body;
        // The moving actor keeps out of its own overlap search.
        const uint32_t ownFlags = actor->flags;
        CollideActorFunc savedFilter = q->pfnActorFilter;
        q->pfnActorFilter = physics_SkipItemsAndNegative;
        actor->flags |= ACTOR_NO_COLLIDE;
        // A player also tells the actors it brushes against, items included, within 1 unit beyond
        // its radius. This runs in each pass that reaches a sector, so one move may tell an actor
        // more than once.
        if (move->notifyTouched && (actor->logicClass & LOGIC_PLAYER))
        {
            physics_Body(&body, move, reached, to, m[0], m[1], move->stepHeight);
            body.radius += 1.0f;
            q->pfnActorFilter = physics_SkipNegative;
            const int touched = Collide_FindActors(q, &body, found);
            q->pfnActorFilter = physics_SkipItemsAndNegative;
            for (int i = 0; i < touched; ++i)
            {
                Actor* other = found[i].actor;
                if (other->logicFunc[0])
                    CmmEng_CallFunc(other->logicFunc, 4, other, PHYSICS_MSG_TOUCHED, 0,
                                    actor->logicData);
            }
        }
        physics_Body(&body, move, reached, to, m[0], m[1], move->stepHeight);
        const int count = Collide_FindActors(q, &body, found);
        // Only the no-collide bit is taken back from ownFlags, because the logic called above may
        // have changed other flags.
        actor->flags =
            (actor->flags & ~ACTOR_NO_COLLIDE) | (ownFlags & ACTOR_NO_COLLIDE) | ACTOR_FLAGS_DIRTY;
        q->pfnActorFilter = savedFilter;
        if (count == 0)
        {
            if (!physics_BodyQuery(move, reached, to, m[0], m[1]))
            {
                actor->x = to[0];
                actor->z = to[2];
                if (reached != actor->sector) Actor_SetSector(actor, reached);
                return reached;
            }
            // A contact that cannot be slid along ends the move with the actor's x and z
            // unchanged.
            if (q->canSlide == 0) return reached;
            if (q->kind == COLLIDE_KIND_WALL || q->kind == COLLIDE_KIND_LIMITS)
            {
                physics_Slide(actor, q, move->radius, &m[0], &m[1]);
                if (q->kind == COLLIDE_KIND_WALL && move->pVel && q->pHitWall)
                {
                    const float speed = Physics_WallBounce(
                        move->pVel, q->pHitWall, physics_Restitution(move->groundMode, reached));
                    if (move->pImpact) *move->pImpact += speed;
                }
                if (move->pfnHit) move->pfnHit(actor, q, nullptr);
            }
            else
                m[0] = m[1] = 0.0f;
        }
        else
        {
            physics_Slide(actor, q, move->radius, &m[0], &m[1]);
            if (move->pfnHit) move->pfnHit(actor, q, nullptr);
        }
    }
    return result;
}

// Samples the way so that a fast body does not jump over a thin obstacle. Contact found on the way
// leaves `to` at the last sample of that stretch, and physics_TryMove starts from there and
// slides. `to` is rewritten meanwhile, so the caller's target is not kept.
Sector* Physics_MoveWithCollision(Actor* actor, PhysicsMove* move)
{
    if (!move->pStartSector) return nullptr;
    float* from = move->pFrom;
    float* to = move->pTo;
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    CollideQuery* q = move->pQuery;
    if (dx == 0.0f && dz == 0.0f)
    {
        if (physics_BodyQuery(move, move->pStartSector, to, 0.0f, 0.0f) &&
            q->kind == COLLIDE_KIND_WALL && move->pVel && q->pHitWall)
        {
            move->pVel[0] += -5.0f * q->pHitWall->dirZ;
            move->pVel[2] += 5.0f * q->pHitWall->dirX;
        }
        return move->pStartSector;
    }
    int n = 1;
    if (move->radius != 0.0f)
    {
        // Samples lie at most about half a radius apart until the cap is reached: a move of 6 with
        // radius 2 gives k = 3, n = 7 and steps of 0.86. The cap bounds the work at 2049 samples.
        const int32_t k = cvtNear(physics_Length2D(dx, dz) / move->radius);
        n = 2 * (k < 0 ? 0 : (k > 1024 ? 1024 : k)) + 1;
    }
    float saved[3] = {0, 0, 0};
    if (move->pVel) memcpy(saved, move->pVel, sizeof(saved));
    bool anyHit = false;
    for (int i = 1; i <= n; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        to[0] = from[0] + dx * t;
        to[1] = from[1] + dy * t;
        to[2] = from[2] + dz * t;
        float m[2] = {to[0] - from[0], to[2] - from[2]};
        Sector* reached =
            physics_ResolveMove(actor, move->pStartSector, from, to, m, move->pVel, move->height,
                                move->stepHeight, move->groundMode, nullptr, nullptr);
        // A sample may have bounced the velocity off a wall. It is put back so that only
        // physics_TryMove has a lasting effect on it.
        if (move->pVel) memcpy(move->pVel, saved, sizeof(saved));
        if (n == 1) break;
        auto stepBack = [&]()
        {
            to[0] -= dx / static_cast<float>(n);
            to[1] -= dy / static_cast<float>(n);
            to[2] -= dz / static_cast<float>(n);
        };
        if (reached)
        {
            const bool hitNow = physics_BodyQuery(move, reached, to, dx, dz) != 0;
            // Contact may go on over several samples. Once the body comes free again, one step
            // back returns to the last place that touched.
            if (!hitNow && anyHit)
            {
                stepBack();
                break;
            }
            anyHit = anyHit || hitNow;
        }
        else
        {
            if (anyHit) stepBack();
            break;
        }
    }
    return physics_TryMove(actor, move);
}

// Tells whether the straight way is free for the actor's body, without sliding or moving the
// actor. Samples lie about a radius apart: 10 units with radius 2 give k = 5 and six samples, the
// last at the target. A zero radius tests the target alone.
int Physics_TestPath(Actor* actor, const float from[3], float to[3])
{
    if (!actor->sector) return 0;
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    if (dx == 0.0f && dz == 0.0f) return 1;
    const float radius = std::fabs(actor->radius);
    int32_t k = radius != 0.0f ? cvtNear(physics_Length2D(dx, dz) / radius) : 0;
    k = k < 0 ? 0 : (k > 4096 ? 4096 : k);
    const float kept[3] = {to[0], to[1], to[2]};
    int result = 1;
    for (int32_t i = 1; i <= k + 1; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(k + 1);
        float walkFrom[3] = {from[0], from[1], from[2]};
        float target[3] = {from[0] + dx * t, from[1] + dy * t, from[2] + dz * t};
        float m[2] = {target[0] - from[0], target[2] - from[2]};
        Sector* reached =
            physics_ResolveMove(actor, actor->sector, walkFrom, target, m, nullptr, actor->height,
                                3.0f, PHYSICS_GROUND_SECTOR, nullptr, nullptr);
        if (!reached)
        {
            result = 0;
            break;
        }
        CollideQuery q;
        Collide_InitQuery(&q);
        CollideBody body{target[0],
                         target[2],
                         radius,
                         target[1],
                         actor->height,
                         reached,
                         target[0] - actor->x,
                         target[2] - actor->z,
                         2.0f,
                         COLLIDE_FAR};
        if (Collide_MoveQuery(&body, &q))
        {
            result = 0;
            break;
        }
    }
    to[0] = kept[0];
    to[1] = kept[1];
    to[2] = kept[2];
    return result;
}

// Works on the copies p and v; physics_TryMove commits x and z, while height and velocity are
// written back near the end. The order matters: vertical motion and velocity changes come before
// the horizontal move, and turning comes last because it needs the new height. The result is 0 in
// each case, so hits are learned only through `hit`.
int Physics_MoveActor(Actor* actor, uint32_t flags, PhysicsHitFunc hit)
{
    Sector* S = actor->sector;
    if (!S) return 0;
    const float dt = physics_FrameTime();
    float p[3] = {actor->x, actor->y, actor->z};
    float v[3] = {actor->velX, actor->velY, actor->velZ};
    const float old[3] = {p[0], p[1], p[2]};
    const float H = actor->height;
    const bool railSounds =
        (flags & (PHYSICS_RAIL | PHYSICS_SPIN)) == (PHYSICS_RAIL | PHYSICS_SPIN);
    const int m =
        ((flags & PHYSICS_RAIL) && (S->flags & PHYSICS_SECTOR_RAIL)) ? PHYSICS_GROUND_SLIDE : 0;

    // Which sectors give the floor and the ceiling, and where the water surface lies.
    Sector* V = S->pVAdjoin;
    const bool water = (S->flags & PHYSICS_SECTOR_WATER) != 0;
    Sector* floorSector = S;
    Sector* ceilingSector = S;
    bool inWater = water;
    float surface = 0.0f;
    // Decides which sector gives the floor and which the ceiling. From a dry S, pVAdjoin lies
    // below the surface and gives the floor; from a water S it lies above and gives the ceiling.
    // Water without one has its surface at its own ceiling.
    if (V && !water)
    {
        floorSector = V;
        surface = Sector_FloorAt(S, p[0], p[2]);
    }
    else if (V)
    {
        ceilingSector = V;
        surface = Sector_CeilingAt(S, p[0], p[2]);
    }
    else if (water)
        surface = Sector_CeilingAt(S, p[0], p[2]);
    const bool hasSurface = V || water;

    float rates[3] = {0, 0, 0};
    if (!(flags & PHYSICS_NO_DECEL))
    {
        if (inWater)
        {
            rates[0] = 20.0f;
            rates[1] = 120.0f;
            rates[2] = 20.0f;
        }
        else
        {
            // The horizontal rates scale with friction: 0.5 gives 40 each, and rail sliding, with
            // 0, has no horizontal braking.
            const float f = Physics_GetFriction(floorSector, m);
            rates[0] = 80.0f * f;
            rates[1] = 120.0f;
            rates[2] = 80.0f * f;
        }
    }

    float floorY = Sector_FloorAt(floorSector, p[0], p[2]);
    const float ceilY = Sector_CeilingAt(ceilingSector, p[0], p[2]);
    const float floorSpeed = physics_links.FloorSpeed ? physics_links.FloorSpeed(floorSector) : 0;
    // On a floor that stands still, the highest floor of the last move wins if it is higher, which
    // holds the body up on a ledge it still overlaps. A moving floor has to be followed, so the
    // remembered height is not used there.
    if (floorSpeed == 0.0f && actor->lastFloor >= floorY) floorY = actor->lastFloor;

    if (flags & PHYSICS_GRAVITY)
    {
        const float g = S->gravity;
        // Downward gravity is left out for a body on the floor that is not rising, so it gathers
        // no fall speed while it stands.
        if ((g < 0.0f && (p[1] > floorY || v[1] > 0.0f)) || (g > 0.0f && p[1] < ceilY))
        {
            v[1] += g * dt;
            p[1] += v[1] * dt;
        }
    }

    if ((flags & PHYSICS_RAIL) && (S->flags & PHYSICS_SECTOR_RAIL_SLOPE) && p[1] <= floorY)
    {
        if (flags & PHYSICS_SPIN)
        {
            const int climbing = Physics_SlopeClimb(S->pFloorSlope, v, actor->yaw);
            if (climbing && physics_links.PlayPullSound)
                physics_links.PlayPullSound(actor);
            else if (!climbing && physics_links.StopPullSound)
                physics_links.StopPullSound(actor);
        }
    }
    else if (railSounds && physics_links.StopPullSound)
        physics_links.StopPullSound(actor);

    // Braking needs ground under the body or a current in the sector; otherwise a flying body
    // keeps its velocity. The current is the base that Physics_ApplyDecel pulls towards.
    if (p[1] <= floorY || (S->pVelocity2 && !(S->flags & PHYSICS_SECTOR_CURRENT_ONLY)))
        Physics_ApplyDecel(S->pVelocity2, v, rates, inWater ? 1 : 0);

    // The ceiling comes before the floor, so in a gap lower than the body the floor decides the
    // final p[1].
    if (!(ceilingSector->flags & SECTOR_SKY) && ceilY < p[1] + H)
    {
        Physics_BounceCeiling(ceilingSector, v, (flags & PHYSICS_RAIL) ? PHYSICS_GROUND_SLIDE : 0);
        p[1] = ceilY - H;
    }
    if (p[1] < floorY)
    {
        if (flags & PHYSICS_BOUNCE) Physics_BounceFloor(floorSector, v, m);
        if (v[1] > 0.0f) v[1] = 0.0f;
        p[1] = floorY;
    }
    if (p[1] <= floorY && floorSector->pFloorSlope &&
        !(floorSector->flags & PHYSICS_SECTOR_NO_SLIDE))
        Physics_SlopeSlide(floorSector->pFloorSlope, v, 0.0f, m);

    p[0] += v[0] * dt;
    p[2] += v[2] * dt;
    float from[3] = {old[0], old[1], old[2]};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = S;
    move.pFrom = from;
    move.pTo = p;
    move.pVel = v;
    move.height = H;
    move.stepHeight = H;
    move.radius = std::fabs(actor->radius);
    move.groundMode = m;
    move.pfnHit = hit;
    move.query.pfnActorFilter = physics_SkipItems;
    Sector* reached = Physics_MoveWithCollision(actor, &move);
    actor->lastFloor = move.query.highestFloor;

    if (hasSurface && reached)
    {
        // A body exactly at the surface is put just below it, since both comparisons that follow
        // are strict and would otherwise pass it by.
        if (p[1] == surface) p[1] -= 0.001f;
        if (!inWater && p[1] < surface)
        {
            const float splash[3] = {actor->x, surface, actor->z};
            if (physics_links.SpawnSmallSplash) physics_links.SpawnSmallSplash(floorSector, splash);
            Actor_SetSector(actor, floorSector);
        }
        else if (inWater && p[1] > surface)
            Actor_SetSector(actor, ceilingSector);
    }
    if (m == PHYSICS_GROUND_SLIDE && reached) p[1] = Sector_FloorAt(reached, actor->x, actor->z);

    if (physics_links.TravelledDistance && p[1] <= floorY)
    {
        // Ground distance adds up until it passes 15, then one step sound is played and the excess
        // is kept: 14 plus 2 gives a sound and leaves 1.
        if (float* travelled = physics_links.TravelledDistance(actor))
        {
            *travelled += physics_Length2D(v[0], v[2]) * dt;
            if (*travelled > PHYSICS_STEP_DISTANCE)
            {
                *travelled -= PHYSICS_STEP_DISTANCE;
                if (physics_links.PlayStepSound)
                    physics_links.PlayStepSound(floorSector, actor, 25);
            }
        }
    }

    actor->y = p[1];
    actor->velX = v[0];
    actor->velY = v[1];
    actor->velZ = v[2];

    if (m == PHYSICS_GROUND_SLIDE)
    {
        // A rail sector without a rail wall leaves the yaw alone.
        if (Wall* rail = Sector_FindFlaggedWall(floorSector))
        {
            Angle target = rail->angle;
            int16_t diff = Math_AngleDiff(actor->yaw, target);
            // A rail can be followed both ways, so the yaw turns to the nearer direction. Yaw 100
            // and rail angle 8000 differ by 7900, more than a quarter turn, so the target becomes
            // 8000 + 8192 = 16192 and the difference -292.
            if (std::abs(static_cast<int32_t>(diff)) >= 4096)
            {
                target = static_cast<Angle>((target + 8192) & MATH_ANGLE_MASK);
                diff = Math_AngleDiff(actor->yaw, target);
            }
            // At most 220 degrees per second: dt 0.05 allows about 500 units. A smaller difference
            // snaps to the target, so the yaw does not swing around it.
            const int32_t step = cvtTrunc(dt * 220.0f * PHYSICS_DEGREE);
            if (std::abs(static_cast<int32_t>(diff)) <= step)
                actor->yaw = target;
            else
                actor->yaw =
                    static_cast<Angle>((actor->yaw + (diff > 0 ? step : -step)) & MATH_ANGLE_MASK);
        }
    }

    if (flags & PHYSICS_SPIN)
    {
        // Aligning comes first because it clears the pitch and roll rates read next. A bouncing
        // object skips it and keeps tumbling.
        if (!(flags & PHYSICS_BOUNCE)) Physics_AlignToFloor(actor);
        float angles[3] = {0, 0, 0};
        if (actor->repKind == ACTOR_REP_3DO && actor->repInstance && physics_links.GetObjectAngles)
            physics_links.GetObjectAngles(actor->repInstance, angles);
        Angle* targets[3] = {&actor->yaw, &actor->pitch, &actor->roll};
        for (int i = 0; i < 3; ++i)
            if (angles[i] != 0.0f)
                *targets[i] = static_cast<Angle>(
                    (*targets[i] + cvtTrunc(dt * angles[i] * PHYSICS_DEGREE)) & MATH_ANGLE_MASK);
    }
    if (railSounds && physics_links.UpdateRailSound)
    {
        const float speed = physics_Length2D(v[0], v[2]);
        physics_links.UpdateRailSound(actor, dt * speed, speed, p);
    }
    return 0;
}

// ---- the named logic of physics-only objects ----

CmmWord Physics_LogicNew(int argc, CmmWord* argv)
{
    // The optional third word has two meanings: the item handle for the new message and the memory
    // to free for the delete message. A result of 1 reports failure, also when the LoadCostume
    // hook is not set.
    if (argc < 2) return 1;
    Actor* actor = physics_LogicActor(argv[0]);
    const uint32_t message = static_cast<uint32_t>(argv[1]);
    void* data = argc > 2 ? CmmEng_Ptr<void>(argv[2]) : nullptr;
    MHANDLE item = static_cast<MHANDLE>(data);
    if (message == PHYSICS_MSG_NEW)
    {
        if (Actor_SetLogic(actor, "Physics_Dispatch", actor->logicData) != 0) return 1;
        if (!physics_links.LoadCostume || physics_links.LoadCostume(actor, item) != 0) return 1;
        char master[16] = "";
        // Only an OFF entry, in upper or lower case, takes the master flag away; a missing hook or
        // entry leaves it as it was.
        if (physics_links.ItemGetDataStr &&
            physics_links.ItemGetDataStr(item, "MASTER", master, sizeof(master)) == 0 &&
            strcasecmp(master, "OFF") == 0)
        {
            actor->flags = (actor->flags & ~ACTOR_MASTER) | ACTOR_FLAGS_DIRTY;
            actor->timer = static_cast<uint32_t>(-1);
        }
        return 0;
    }
    if (message == PHYSICS_MSG_DELETE)
    {
        if (data) physics_Services()->Free(data);
        actor->logicData = 0;
    }
    return 0;
}

CmmWord Physics_Dispatch(int argc, CmmWord* argv)
{
    if (argc < 2) return 0;
    Actor* actor = physics_LogicActor(argv[0]);
    const uint32_t message = static_cast<uint32_t>(argv[1]);
    if (message == PHYSICS_MSG_TICK)
    {
        // Gravity is the only flag, so braking, floors and walls still apply, but there is no
        // bounce, rail handling or spin. The timer is 0 while the object moves and 1000 once it
        // rests.
        Physics_MoveActor(actor, PHYSICS_GRAVITY, nullptr);
        const bool moving = actor->velX != 0.0f || actor->velY != 0.0f || actor->velZ != 0.0f;
        actor->timer = moving ? 0 : 1000;
        return 0;
    }
    if (message == PHYSICS_MSG_NETWORK)
    {
        const auto* event = argc > 2 ? CmmEng_Ptr<const WorldEvent>(argv[2]) : nullptr;
        // The forced bit is masked off so that a forced event counts like a plain one. A missing
        // event gives kind 0, which only sets the timer by the master flag.
        const uint32_t kind = event ? (event->type & ~DB_EVENT_FORCED) : 0;
        if (kind == PHYSICS_KIND_MASTER_ON)
        {
            actor->flags |= ACTOR_MASTER | ACTOR_FLAGS_DIRTY;
            actor->timer = 0;
        }
        else if (kind == PHYSICS_KIND_MASTER_OFF)
        {
            actor->flags = (actor->flags & ~ACTOR_MASTER) | ACTOR_FLAGS_DIRTY;
            actor->timer = static_cast<uint32_t>(-1);
        }
        else
            actor->timer = (actor->flags & ACTOR_MASTER) ? 1000 : static_cast<uint32_t>(-1);
        return 0;
    }
    actor->timer = 1000;
    return 0;
}
