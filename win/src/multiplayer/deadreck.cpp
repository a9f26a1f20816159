// Dead reckoning of actors and the replicated architecture changes (see deadreck.h).
#include "win/src/multiplayer/deadreck.h"

#include <cmath>
#include <cstring>

#include "cmm/src/cmmeng.h"
#include "contracts/bytes.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/render_polycache.h"
#include "platform/src/platform_timer.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "win/src/content/atx.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/router.h"

namespace
{
// Keeps remote actors moving between network reports and carries the host's changes to the level's
// geometry to the clients. The owner's machine extrapolates what the others see and posts a report
// when its actor strays too far from that; it posts the same report to itself, so sender and
// receivers predict from the same base. Received reports are stored in the actor's DeadReckInfo,
// and the tick handler then pulls the copy towards the predicted point. Geometry changes go from
// the DBChanges queue into packed records, which a client checks as a whole before applying the
// first one. Walls broken by such a record wait in a list until DeadReck_FlushWallUpdates.
ModuleLife deadreck_life{"DeadReck", "DeadReck"};

// The time from which the host may send its queued geometry changes again; each send moves it 100
// ms past the current time.
uint32_t deadreck_nextSend = 0;
// The number of the changed item at which the next refresh slice starts; 0 begins a new round over
// the level.
uint32_t deadreck_refresh = 0;
// Wall pointers into the loaded level, waiting to be shattered. The list exists between
// DeadReck_SysOpen and DeadReck_SysClose and is 0 otherwise.
ListId deadreck_pendingWalls = 0;

// The flag bits a copy takes from its owner's report: VISIBLE, SHADE, LIGHTSRC, NO_COLLIDE,
// CHEATER and DEAD.
constexpr uint32_t DEADRECK_COPIED_FLAGS = 0x491C;
// A report further than these from the copy puts it there at once.
constexpr float DEADRECK_SNAP_HEIGHT = 2.5f;
// A squared horizontal distance, compared with dx*dx + dz*dz to spare the square root: 100 means
// 10 units.
constexpr float DEADRECK_SNAP_SQUARED = 100.0f;
constexpr uint32_t DEADRECK_REFRESH_SLICE = 25;
constexpr uint32_t PLAYER_STATE_FALLING_REPORT = 0x2000;

SystemServices* S()
{
    return deadreck_life.services;
}

bool deadReck_NetworkGame()
{
    return GameType == 4 || GameType == 5;
}

bool deadReck_LevelLoaded()
{
    return (GameFlags & GAME_WORLD_LOADED) != 0;
}

// A negative client number from the router counts as client 0, so the result can go straight into
// NetId_Make.
uint32_t deadReck_Local()
{
    const int32_t local = Router_GetLocalClient();
    return local < 0 ? 0u : static_cast<uint32_t>(local);
}

// Only players and projectiles are dead-reckoned.
bool deadReck_NotReckoned(const Actor* actor)
{
    return (actor->logicClass & (LOGIC_PLAYER | LOGIC_PROJECTILE)) == 0;
}

bool deadReck_LevelSectors(SectorArray* out)
{
    return DB_GetLevelSectors(out) && out->sectors && out->count > 0;
}

// ---- the record ----

DeadReckInfo* deadReck_Create(Actor* actor)
{
    if (!S()) return nullptr;
    auto* info = static_cast<DeadReckInfo*>(S()->Alloc(sizeof(DeadReckInfo)));
    if (!info) return nullptr;
    *info = DeadReckInfo{};
    // The flag makes the first deadReck_MustPost answer yes whatever the tolerances say, so a new
    // actor is reported without having to move first.
    info->flags = DEADRECK_POST_NOW;
    info->positionTolerance = DEADRECK_POSITION_TOLERANCE;
    info->angleTolerance = DEADRECK_ANGLE_TOLERANCE;
    info->velocityTolerance = DEADRECK_VELOCITY_TOLERANCE;
    info->lastExtrapolated = Platform_GetTime();
    // Until a report arrives the prediction rests on where the actor stands now, so a fresh record
    // does not pull it towards the world's origin.
    info->base[0] = info->predicted[0] = actor->x;
    info->base[1] = info->predicted[1] = actor->y;
    info->base[2] = info->predicted[2] = actor->z;
    actor->deadReck = info;
    return info;
}

// Straight-line extrapolation from the last report: base x 10 with velocity 4 gives 11 when 250 ms
// have passed. Gravity and turning take no part.
void deadReck_Predict(DeadReckInfo* info, uint32_t now)
{
    float t = 0.0f;
    // A base time later than `now` counts as no time passed. The unsigned difference would
    // otherwise wrap: 990 - 1000 is over four billion ms and would throw the point far out of the
    // level.
    if (now >= info->baseTime) t = static_cast<float>(now - info->baseTime) * 0.001f;
    if (!(t > 0.0f)) t = 0.0f;
    for (int i = 0; i < 3; ++i) info->predicted[i] = info->base[i] + info->velocity[i] * t;
}

// The largest difference on a single axis, not the distance: (1, 0, 0) against (0, 2, 3) gives 3.
float deadReck_MaxDiff(const float a[3], const float b[3])
{
    float most = 0.0f;
    for (int i = 0; i < 3; ++i) most = std::fmax(most, std::fabs(a[i] - b[i]));
    return most;
}

// Compares the actor with what the other machines are assumed to show. info->predicted must be
// fresh, which is why DeadReck_CheckActor predicts first.
bool deadReck_MustPost(DeadReckInfo* info, const Actor* actor)
{
    if (info->flags & DEADRECK_POST_NOW)
    {
        // The request is used up by this call, so ask only when a yes is followed by a post.
        info->flags &= ~DEADRECK_POST_NOW;
        return true;
    }
    // These have no tolerance: a new sector or one changed flag bit is worth a report even if the
    // actor stands still.
    if (static_cast<int32_t>(info->sectorIndex) != DB_GetLevelSectorIndex(actor->sector) ||
        info->actorFlags != actor->flags || info->logicClass != actor->logicClass)
        return true;
    const float position[3] = {actor->x, actor->y, actor->z};
    const float velocity[3] = {actor->velX, actor->velY, actor->velZ};
    if (deadReck_MaxDiff(info->predicted, position) > info->positionTolerance) return true;
    if (deadReck_MaxDiff(info->velocity, velocity) > info->velocityTolerance) return true;
    const Angle angles[3] = {actor->pitch, actor->yaw, actor->roll};
    for (int i = 0; i < 3; ++i)
        if (std::abs(static_cast<int>(Math_AngleDiff(info->angles[i], angles[i]))) >
            info->angleTolerance)
            return true;
    return false;
}

PlayerRecord* deadReck_PlayerOf(const Actor* actor)
{
    // logicData is read as a player record for eye actors alone; for other actors it may point to
    // something else, so the flag has to be tested before the cast.
    if (!(actor->flags & ACTOR_ISEYE) || !actor->logicData) return nullptr;
    return reinterpret_cast<PlayerRecord*>(actor->logicData);
}

uint16_t deadReck_ChorOf(const Actor* actor)
{
    // The player record takes precedence over the sprite, so a player's chor is reported even when
    // the actor has no sprite instance.
    if (const PlayerRecord* p = deadReck_PlayerOf(actor)) return static_cast<uint16_t>(p->chor);
    if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
    {
        const int32_t chor = Wax_GetChor(static_cast<WaxInstance*>(actor->repInstance));
        // The report's field is unsigned, so a negative chor is sent as 0 instead of turning into
        // a large number.
        return chor < 0 ? 0 : static_cast<uint16_t>(chor);
    }
    return 0;
}

bool deadReck_Finite(const float* v, int n, float bound)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > bound) return false;
    return true;
}
} // namespace

// ---- the report ----

void DeadReck_WriteReport(const DeadReckReport& r, uint8_t out[DEADRECK_INFO_BYTES])
{
    NetMsg_WriteHeader(out, r.header);
    Bytes_PutU16(out + 16, r.sectorIndex);
    Bytes_PutU16(out + 18, r.chor);
    // The three arrays are filled side by side but lie one after another: positions at 20 to 31,
    // angles at 32 to 37, velocities at 38 to 49. For i = 1 the writes go to 24, 34 and 42.
    // DeadReck_ReadReport uses the same offsets, so the two must change together.
    for (int i = 0; i < 3; ++i)
    {
        Bytes_PutF32(out + 20 + 4 * i, r.position[i]);
        Bytes_PutU16(out + 32 + 2 * i, r.angles[i]);
        Bytes_PutF32(out + 38 + 4 * i, r.velocity[i]);
    }
    Bytes_PutU32(out + 50, r.time);
    Bytes_PutU32(out + 54, r.flags);
    Bytes_PutU32(out + 58, r.logicClass);
}

// Returns 0 for a good report and 1 for a refused one. `out` is written after the last check, so a
// refused message leaves it as it was; a null `out` just checks the message. Bytes beyond the
// report's size are ignored.
int DeadReck_ReadReport(const void* message, uint32_t length, DeadReckReport* out)
{
    if (!message || length < DEADRECK_INFO_BYTES) return 1;
    const auto* m = static_cast<const uint8_t*>(message);
    DeadReckReport r{};
    NetMsg_ReadHeader(m, &r.header);
    // The mask strips the flag bits, so a report posted with delivery flags is still recognised.
    if ((r.header.type & NETMSG_TYPE_MASK) != NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO) return 1;
    r.sectorIndex = Bytes_GetU16(m + 16);
    r.chor = Bytes_GetU16(m + 18);
    for (int i = 0; i < 3; ++i)
    {
        r.position[i] = Bytes_GetF32(m + 20 + 4 * i);
        r.angles[i] = Bytes_GetU16(m + 32 + 2 * i);
        r.velocity[i] = Bytes_GetF32(m + 38 + 4 * i);
    }
    r.time = Bytes_GetU32(m + 50);
    r.flags = Bytes_GetU32(m + 54);
    r.logicClass = Bytes_GetU32(m + 58);
    // A NaN or an infinity accepted here would end up in the base position and spread to the actor
    // through every later prediction.
    if (!deadReck_Finite(r.position, 3, DEADRECK_WORLD_BOUND) ||
        !deadReck_Finite(r.velocity, 3, DEADRECK_MAX_SPEED))
        return 1;
    if (out) *out = r;
    return 0;
}

// ---- the record's operations ----

DeadReckInfo* DeadReck_GetInfo(Actor* actor)
{
    // Makes the record on first use, so null means either no actor or a failed allocation. The
    // record belongs to the actor and goes away with it in deadReck_ActorFreed.
    if (!actor) return nullptr;
    return actor->deadReck ? actor->deadReck : deadReck_Create(actor);
}

// Enters a player or projectile into dead reckoning. An actor that already has a record keeps it
// and is simply due for another report.
void DeadReck_AddActor(Actor* actor)
{
    if (!actor || deadReck_NotReckoned(actor)) return;
    DeadReckInfo* info = DeadReck_GetInfo(actor);
    if (info) info->flags |= DEADRECK_POST_NOW;
}

int DeadReck_PredictActor(Actor* actor)
{
    if (!actor || !actor->deadReck) return 1;
    deadReck_Predict(actor->deadReck, Platform_GetTime());
    return 0;
}

// Points into the record, so it must not be kept past the actor's deletion. Unlike
// DeadReck_GetPostTime it does not create a missing record and returns null then.
float* DeadReck_GetTravelled(Actor* actor)
{
    return actor && actor->deadReck ? &actor->deadReck->travelled : nullptr;
}

uint32_t* DeadReck_GetPostTime(Actor* actor)
{
    DeadReckInfo* info = DeadReck_GetInfo(actor);
    return info ? &info->lastPosted : nullptr;
}

// Registered as the actor delete callback at startup. The pointer is cleared after the free, so a
// second call for the same actor does nothing.
void deadReck_ActorFreed(Actor* actor)
{
    if (!actor || !actor->deadReck) return;
    if (S()) S()->Free(actor->deadReck);
    actor->deadReck = nullptr;
}

// Posts the actor's state twice: to the other machines without a time, and to this machine with
// one. The caller decides whether a report is due; outside a network game nothing is sent and the
// result is still 0.
int DeadReck_PostActorInfo(Actor* actor)
{
    if (!actor) return 1;
    if (!deadReck_NetworkGame()) return 0;
    const uint32_t local = deadReck_Local();
    DeadReckReport r{};
    // Source and origin carry the same client number because a receiver drops reports whose source
    // and origin belong to different clients.
    r.header.source = r.header.origin =
        NetId_Make(NET_CLASS_DEADRECK, local, NetId_Object(actor->nid));
    r.header.type = NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO;
    const int32_t sector = DB_GetLevelSectorIndex(actor->sector);
    r.sectorIndex = sector < 0 ? 0 : static_cast<uint16_t>(sector);
    r.chor = deadReck_ChorOf(actor);
    r.position[0] = actor->x;
    r.position[1] = actor->y;
    r.position[2] = actor->z;
    r.angles[0] = actor->pitch;
    r.angles[1] = actor->yaw;
    r.angles[2] = actor->roll;
    r.velocity[0] = actor->velX;
    r.velocity[1] = actor->velY;
    r.velocity[2] = actor->velZ;
    const PlayerRecord* player = deadReck_PlayerOf(actor);
    // For a player with this state bit, one frame's gravity is taken off the reported vertical
    // speed. The actor's own velY stays untouched.
    if (player && (player->stateFlags & PLAYER_STATE_FALLING_REPORT) && actor->sector)
        r.velocity[1] -= actor->sector->gravity * Actor_GetFrameTime();
    r.flags = actor->flags;
    r.logicClass = actor->logicClass;
    uint8_t m[DEADRECK_INFO_BYTES];
    DeadReck_WriteReport(r, m);
    Router_PostMessage(DEADRECK_DEST_ALL, NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO, m, sizeof(m));
    // The sender's own copy: it predicts from exactly what it sent.
    r.time = Platform_GetTime();
    DeadReck_WriteReport(r, m);
    Router_PostMessage(r.header.source, NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO, m, sizeof(m));
    return 0;
}

// The owner's check for one actor. Actors without a record are passed over, so DeadReck_AddActor
// has to come first.
void DeadReck_CheckActor(Actor* actor)
{
    if (!actor || !deadReck_NetworkGame() || !actor->deadReck) return;
    DeadReckInfo* info = actor->deadReck;
    const uint32_t now = Platform_GetTime();
    deadReck_Predict(info, now);
    // The gap is tested before deadReck_MustPost, which would clear DEADRECK_POST_NOW; a request
    // made during the gap thus survives until the gap is over. The unsigned subtraction also holds
    // when the clock wraps round.
    if (now - info->lastPosted < DEADRECK_POST_GAP) return;
    if (!deadReck_MustPost(info, actor)) return;
    info->lastPosted = now;
    DeadReck_PostActorInfo(actor);
}

// ---- receiving reports ----

namespace
{
void deadReck_LogPeer(const char* format, const void* message)
{
    if (S()) NetMsg_LogFromPeer(S()->LogError, format, message);
}

// Resolves the origin to a local actor, or returns null when the report cannot be used. An unknown
// object is asked for from its owner, and this report is given up; a later one will find the actor
// once it exists.
Actor* deadReck_FindActor(const DeadReckReport& r, const void* message)
{
    const uint32_t client = NetId_Client(r.header.origin);
    const uint32_t number = NetId_Object(r.header.origin);
    // A machine reports only its own actors.
    if (NetId_Client(r.header.source) != client)
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: %s about another client's actor dropped\n",
                         message);
        return nullptr;
    }
    void* object = Dbm_GetObjectPtr(client, static_cast<int32_t>(number));
    if (!object)
    {
        // This machine's own unknown object is not requested: it is the owner, so there is nobody
        // else to ask.
        if (client != deadReck_Local())
            Dbm_RequestObject(NetId_Make(NET_CLASS_OBJECT, client, 0),
                              NetId_Make(NET_CLASS_OBJECT, client, number));
        return nullptr;
    }
    Actor* actor = static_cast<Actor*>(object);
    // The number may name an object of another kind, so the tag is tested before the nid is read
    // through the Actor pointer.
    if (DB_TagOf(object) != DB_TAG_ACTOR || Dbm_ClientOf(actor->nid) != client)
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: %s names no actor of its sender\n", message);
        return nullptr;
    }
    return actor;
}

// Small errors are left for deadReck_Pex to smooth out; the copy jumps only when it is far off or
// when Physics_TestPath gives 0 for the way there. With dx 6 and dz 8 the sum is exactly 100 and
// the copy stays; with dx 7 and dz 8 it is 113 and the copy is moved.
void deadReck_MoveCopy(Actor* actor, const DeadReckReport& r, Sector* sector)
{
    const float dy = actor->y - r.position[1];
    const float dx = actor->x - r.position[0];
    const float dz = actor->z - r.position[2];
    // Physics_TestPath takes its target as writable, so it gets a copy; the jump below uses the
    // reported position itself.
    float to[3] = {r.position[0], r.position[1], r.position[2]};
    const float from[3] = {actor->x, actor->y, actor->z};
    if (std::fabs(dy) > DEADRECK_SNAP_HEIGHT || dx * dx + dz * dz > DEADRECK_SNAP_SQUARED ||
        Physics_TestPath(actor, from, to) == 0)
        Actor_SetPosition(actor, r.position[0], r.position[1], r.position[2], sector);
}

void deadReck_UpdateCopy(Actor* actor, const DeadReckReport& r, Sector* sector)
{
    // Only the vertical speed is taken over. velX and velZ are worked out anew each tick by
    // deadReck_Pex from the distance still to cover.
    actor->velY = r.velocity[1];
    actor->pitch = r.angles[0];
    actor->yaw = r.angles[1];
    actor->roll = r.angles[2];
    // Bits outside the mask keep their local values, so an owner's report cannot change flags that
    // this machine manages for its copy.
    actor->flags = (actor->flags & ~DEADRECK_COPIED_FLAGS) | (r.flags & DEADRECK_COPIED_FLAGS) |
                   ACTOR_FLAGS_DIRTY;
    actor->logicClass = (actor->logicClass & ~LOGIC_CLOAKED) | (r.logicClass & LOGIC_CLOAKED);
    if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
    {
        auto* sprite = static_cast<WaxInstance*>(actor->repInstance);
        if (Wax_GetChor(sprite) != static_cast<int32_t>(r.chor)) Wax_SetChor(sprite, r.chor);
    }
    deadReck_MoveCopy(actor, r, sector);
}

// Everything that can refuse the message comes before the first write to the record, so a dropped
// report leaves the actor's prediction as it was.
void deadReck_HandleReport(const uint8_t* m, uint32_t length)
{
    DeadReckReport r{};
    if (DeadReck_ReadReport(m, length, &r))
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: malformed %s dropped\n", m);
        return;
    }
    SectorArray level{};
    if (!deadReck_LevelSectors(&level) || r.sectorIndex >= level.count)
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: %s names no sector of the level\n", m);
        return;
    }
    Actor* actor = deadReck_FindActor(r, m);
    if (!actor || deadReck_NotReckoned(actor)) return;
    DeadReckInfo* info = DeadReck_GetInfo(actor);
    if (!info) return;
    info->sectorIndex = r.sectorIndex;
    memcpy(info->base, r.position, sizeof(info->base));
    memcpy(info->velocity, r.velocity, sizeof(info->velocity));
    memcpy(info->angles, r.angles, sizeof(info->angles));
    info->actorFlags = r.flags;
    info->logicClass = r.logicClass;
    // A machine's report to itself refreshes the record that DeadReck_CheckActor compares against,
    // but must not move the live actor back to where it was when the report was posted.
    if (NetId_Client(r.header.source) != deadReck_Local())
        deadReck_UpdateCopy(actor, r, &level.sectors[r.sectorIndex]);
    // Machines do not share a clock, so reports from others carry 0 and count from their arrival
    // here; the sender's own copy brings the local time.
    info->baseTime = r.time != 0 ? r.time : Platform_GetTime();
}

void deadReck_HandleChanges(const uint8_t* m, uint32_t length);

void deadReck_Handle(const uint8_t* m, uint32_t length)
{
    // The type may be read only once a whole header is there. deadReck_HandleChanges also relies
    // on this when it subtracts the header size from the length.
    if (length < NETMSG_HEADER_BYTES) return;
    switch (NetMsg_GetType(m))
    {
        // These types are accepted and ignored without a log entry, unlike the unknown ones below.
        case NETMSG_QUERY_LAG_TIME:
        case NETMSG_RESPONSE_LAG_TIME:
        case NETMSG_WALL_MESSAGE:
            break;
        case NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO:
            deadReck_HandleReport(m, length);
            break;
        case NETMSG_POST_ARCHITECTURE_CHANGES:
            deadReck_HandleChanges(m, length);
            break;
        case NETMSG_SET_ATX_STATE_100:
            Atx_SetFramesFromMessage(m, length);
            break;
        default:
            deadReck_LogPeer("DeadReck_ProcessRequests: Unhandled message %s\n", m);
            break;
    }
}

// Every message of the class-4 queue, each handled (or only dropped) and freed.
void deadReck_Drain(bool handle)
{
    MHANDLE h;
    while ((h = Router_GetMessage(NET_CLASS_DEADRECK)) != nullptr)
    {
        if (handle && S())
        {
            const uint32_t length = Router_GetMessageLength(h);
            const auto* m = static_cast<const uint8_t*>(S()->HandleLock(h));
            if (m) deadReck_Handle(m, length);
            S()->HandleUnlock(h);
        }
        // Freed on every path, including a failed lock, so a message cannot stay behind and fill
        // the queue.
        Router_FreeMessage(h);
    }
}

void deadReck_SendQueue(NetId destination);
} // namespace

// Run regularly: sends the host's queued geometry changes, then handles what has arrived. Returns
// 1 when no session is open or no level is loaded; the waiting messages are then lost.
int DeadReck_ProcessRequests(void)
{
    if (!Router_IsSessionOpen() || !deadReck_LevelLoaded())
    {
        // Nothing can be applied now: the queue is emptied so it does not fill the router.
        deadReck_Drain(false);
        return 1;
    }
    const uint32_t now = Platform_GetTime();
    // The signed difference keeps the order right when the clock wraps. With nextSend at 1100 and
    // now at 1050 it is -50, so the changes stay queued and go out together later.
    if (Router_GetLocalClient() == static_cast<int32_t>(NET_CLIENT_HOST) && DBChanges_Count() > 0 &&
        static_cast<int32_t>(now - deadreck_nextSend) > 0)
    {
        deadreck_nextSend = now + 100;
        deadReck_SendQueue(DEADRECK_DEST_ALL);
    }
    deadReck_Drain(true);
    return 0;
}

// ---- the copies' logic ----

namespace
{
// The tick handler of dead-reckoned copies: argv[0] is the actor, argv[1] the message, and
// anything but a tick is ignored. It moves the actor through the physics instead of placing it, so
// a copy does not simply skip over what lies between.
CmmWord deadReck_Pex(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv || argv[1] != static_cast<CmmWord>(ACTOR_MSG_TICK)) return 0;
    Actor* actor = CmmEng_Ptr<Actor>(argv[0]);
    if (!actor || !deadReck_LevelLoaded() || (actor->logicClass & LOGIC_IN_LOBBY)) return 0;
    DeadReckInfo* info = actor->deadReck;
    if (!info) return 0;
    const uint32_t now = Platform_GetTime();
    deadReck_Predict(info, now);
    info->lastExtrapolated = now;
    const float frame = std::fmin(Actor_GetFrameTime(), 0.25f);
    // No time passed this tick: nothing moves, and the pull is not divided by zero.
    if (frame > 0.0f)
    {
        // The speed that would cover the remaining distance in one frame: from x 10 to a predicted
        // 10.5 in 0.05 s gives velX 10. The height is not pulled this way; it follows the reported
        // velY.
        actor->velX = (info->predicted[0] - actor->x) / frame;
        actor->velZ = (info->predicted[2] - actor->z) / frame;
        const float x = actor->x, y = actor->y, z = actor->z;
        Sector* sector = actor->sector;
        Physics_MoveActor(actor, 0x11, nullptr);
        // Written as a negated <= so that NaN, which fails every comparison, also counts as out of
        // bounds. The actor then goes back to the position and sector it had before the move.
        if (!(std::fabs(actor->x) <= DEADRECK_WORLD_BOUND) ||
            !(std::fabs(actor->z) <= DEADRECK_WORLD_BOUND) || !std::isfinite(actor->y))
            Actor_SetPosition(actor, x, y, z, sector);
    }
    // Angles are not extrapolated; the copy keeps the last reported ones until the next report.
    actor->pitch = info->angles[0];
    actor->yaw = info->angles[1];
    actor->roll = info->angles[2];
    return 0;
}
} // namespace

void DeadReck_RegisterFuncs(void)
{
    CmmEng_AddFunc("DRECK_PEX", deadReck_Pex, 0);
}

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(DeadReck, deadreck_life, DeadReck_SysStartup, DeadReck_SysShutdown,
                      DeadReck_SysSave, DeadReck_SysRestore, DeadReck_SysPause, DeadReck_SysResume)

int DeadReck_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(deadreck_life)) return 1;
    // Without this callback the records would outlive their actors, since nothing else in the
    // module frees them.
    Actor_AddDeleteCallback(deadReck_ActorFreed);
    return ModuleLife_EndStartup(deadreck_life, true);
}

void DeadReck_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(deadreck_life)) return;
    // Reached only when the module was really running, so a repeated shutdown does not release the
    // change queue twice.
    DBChanges_Release();
}

int DeadReck_SysSave(SysWriteFunc write)
{
    S()->LogStatus("Saving: DeadReck System \n");
    // The block is empty: records, pending walls and the refresh position are not saved.
    // DeadReck_SysRestore must read the same tag to keep its place in the file.
    const int failed = ModuleLife_WriteEmptyBlock(write, "DrkB");
    S()->LogStatus(failed ? "(Fail)\n" : "(Success)\n");
    return failed;
}

int DeadReck_SysRestore(SysReadFunc read)
{
    S()->LogStatus("Restoring: DeadReck System \n");
    const bool ok = ModuleLife_ReadEmptyBlock(read, "DrkB");
    S()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int DeadReck_SysPause(void)
{
    return 0;
}

void DeadReck_SysResume(void) {}

int DeadReck_SysOpen(void)
{
    deadreck_refresh = 0;
    // The wall list needs the running module (and the List module it starts after).
    if (!deadreck_life.started) return 0;
    // Opening again without a close in between drops the old list, whose pointers belong to the
    // previous level.
    if (deadreck_pendingWalls) List_Destroy(deadreck_pendingWalls);
    deadreck_pendingWalls = List_Create(sizeof(Wall*), 5);
    return 0;
}

int DeadReck_SysClose(void)
{
    // Walls still waiting are dropped without being shattered; their pointers mean nothing once
    // the level is gone.
    if (deadreck_pendingWalls) List_Destroy(deadreck_pendingWalls);
    deadreck_pendingWalls = 0;
    return 0;
}

// ---- architecture: packing ----

namespace
{
// Writes the three bytes that begin each record, the kind and the sector index. Fields follow
// without padding, so they sit at odd offsets and go through the Bytes_ helpers.
uint32_t deadReck_Head(const DbChange* c, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(c->kind);
    Bytes_PutU16(out + 1, c->sector);
    return 3;
}

uint32_t deadReck_PackSlope(const DbChange* c, uint8_t* out, uint32_t room)
{
    // The rule for all the pack functions: a record that does not fit writes nothing and returns
    // 0, which tells deadReck_PackChanges to end the message here.
    if (room < 5) return 0;
    deadReck_Head(c, out);
    Bytes_PutU16(out + 3, static_cast<uint16_t>(c->values[0]));
    return 5;
}

uint32_t deadReck_PackSlopes(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 7) return 0;
    deadReck_Head(c, out);
    // The floor's angle comes first and the ceiling's second, as deadReck_ApplySlopes reads them.
    Bytes_PutU16(out + 3, static_cast<uint16_t>(c->values[0]));
    Bytes_PutU16(out + 5, static_cast<uint16_t>(c->values[1]));
    return 7;
}

// Kinds 3, 4 and 7: one 32-bit word.
uint32_t deadReck_PackWord(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 7) return 0;
    deadReck_Head(c, out);
    Bytes_PutU32(out + 3, c->values[0]);
    return 7;
}

uint32_t deadReck_PackHeights(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 11) return 0;
    deadReck_Head(c, out);
    Bytes_PutU32(out + 3, c->values[0]);
    Bytes_PutU32(out + 7, c->values[1]);
    return 11;
}

uint32_t deadReck_PackVertices(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 21) return 0;
    deadReck_Head(c, out);
    Bytes_PutU16(out + 3, c->wall);
    // The words are the bits of four floats, in the order x and z of the first vertex, then x and
    // z of the second.
    for (int i = 0; i < 4; ++i) Bytes_PutU32(out + 5 + 4 * i, c->values[i]);
    return 21;
}

uint32_t deadReck_PackWallFlags(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 9) return 0;
    deadReck_Head(c, out);
    Bytes_PutU16(out + 3, c->wall);
    Bytes_PutU32(out + 5, c->values[0]);
    return 9;
}

uint32_t deadReck_PackLight(const DbChange* c, uint8_t* out, uint32_t room)
{
    if (room < 4) return 0;
    deadReck_Head(c, out);
    out[3] = static_cast<uint8_t>(c->values[0] & 0xFF);
    return 4;
}

// Record sizes by kind, head included: a wall's vertices take 3 + 2 + 16 = 21. Each must equal
// what the kind's pack and apply functions return, or the reader loses its place at the next
// record.
constexpr uint32_t kRecordSizes[DBCHANGE_KINDS] = {5, 5, 7, 7, 7, 11, 21, 7, 9, 4};

// ---- architecture: applying ----

// The sector and wall a checked record names.
SectorArray deadreck_level{};

// No bounds are tested here: the record must have passed deadReck_CheckRecord, and deadreck_level
// must have been filled by deadReck_ApplyChanges.
Sector* deadReck_RecordSector(const uint8_t* record)
{
    return &deadreck_level.sectors[Bytes_GetU16(record + 1)];
}

Wall* deadReck_RecordWall(const uint8_t* record)
{
    return &deadReck_RecordSector(record)->paWalls[Bytes_GetU16(record + 3)];
}

// A slope of the sector set to `angle` at its flat height; one is made when the sector has
// none, hinged on its first wall.
bool deadReck_SetSlope(Sector* s, bool ceiling, Angle angle)
{
    // A reference to the sector's own pointer, so a slope created below is stored in the sector at
    // once.
    Slope*& slope = ceiling ? s->pCeilingSlope : s->pFloorSlope;
    if (!slope)
    {
        if (s->numWalls < 1 || !s->paWalls) return false;
        slope = Slope_Create();
        if (!slope) return false;
        slope->sector = s;
        Slope_SetHingeWall(slope, &s->paWalls[0]);
        s->flags |= ceiling ? SECTOR_SLOPED_CEILING : SECTOR_SLOPED_FLOOR;
        s->flags2 |= SECTOR_CHANGED | SECTOR_FLAGS_CHANGED;
    }
    slope->angle = angle;
    s->flags2 |= SECTOR_CHANGED;
    // The plane is calculated after the angle and the hinge are set, and the height range after
    // the plane.
    Slope_SetHinge(slope, ceiling ? s->ceilingY : s->floorY);
    Slope_CalcPlane(slope);
    Slope_CalcHeightRange(slope, s);
    return true;
}

uint32_t deadReck_ApplyCeilingSlope(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    if (deadReck_SetSlope(s, true, Bytes_GetU16(r + 3))) Sector_UpdateWalls(s);
    // The size is returned even when no slope could be made, so the walk over the records still
    // reaches the next one.
    return 5;
}

uint32_t deadReck_ApplyFloorSlope(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    if (deadReck_SetSlope(s, false, Bytes_GetU16(r + 3))) Sector_UpdateWalls(s);
    return 5;
}

uint32_t deadReck_ApplySlopes(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    // Both slopes are set before the walls are updated, so the walls are worked out once and from
    // the final shape.
    const bool ceiling = deadReck_SetSlope(s, true, Bytes_GetU16(r + 5));
    const bool floor = deadReck_SetSlope(s, false, Bytes_GetU16(r + 3));
    if (ceiling || floor) Sector_UpdateWalls(s);
    return 7;
}

uint32_t deadReck_ApplyCeilingHeight(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    s->ceilingY = Bytes_GetF32(r + 3);
    s->flags2 |= SECTOR_CHANGED;
    Sector_UpdateWalls(s);
    return 7;
}

uint32_t deadReck_ApplyFloorHeight(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    s->floorY = Bytes_GetF32(r + 3);
    s->flags2 |= SECTOR_CHANGED;
    Sector_UpdateWalls(s);
    return 7;
}

uint32_t deadReck_ApplyHeights(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    s->floorY = Bytes_GetF32(r + 3);
    s->ceilingY = Bytes_GetF32(r + 7);
    s->flags2 |= SECTOR_CHANGED;
    Sector_UpdateWalls(s);
    return 11;
}

uint32_t deadReck_ApplyVertices(const uint8_t* r)
{
    Wall* w = deadReck_RecordWall(r);
    w->pV1->x = Bytes_GetF32(r + 5);
    w->pV1->z = Bytes_GetF32(r + 9);
    w->pV2->x = Bytes_GetF32(r + 13);
    w->pV2->z = Bytes_GetF32(r + 17);
    const float dx = w->pV2->x - w->pV1->x, dz = w->pV2->z - w->pV1->z;
    float ux = 0.0f, uz = 0.0f;
    // Length and direction are derived from the moved vertices: dx 3 and dz 4 give length 5 and
    // direction (0.6, 0.8).
    w->length = Math_Normalize2D(dx, dz, &ux, &uz);
    // Coinciding vertices keep the wall's direction: a zero length has none.
    if (w->length > 0.0f)
    {
        w->dirX = ux;
        w->dirZ = uz;
        w->angle = Math_ArcTan2(dx, dz);
    }
    w->flags2 |= WALL_FLAG2_CHANGED;
    if (GameFlags & GAME_3D_WANTED) Planes_InvalidateSector(w->pSector);
    Sector_UpdateWalls(w->pSector);
    return 21;
}

uint32_t deadReck_ApplySectorFlags(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    // The top two bits stay local and the other thirty come from the host: 0xC0000001 received
    // over a local 0x80000010 gives 0x80000001.
    s->flags = (Bytes_GetU32(r + 3) & 0x3FFFFFFFu) | (s->flags & 0xC0000000u);
    s->flags2 |= SECTOR_FLAGS_CHANGED;
    Sector_UpdateWalls(s);
    return 7;
}

// Puts off the shattering until DeadReck_FlushWallUpdates, so walls are not broken in the middle
// of applying a message. Without a list the wall is shattered at once.
void deadReck_AddPendingWall(Wall* w)
{
    if (!deadreck_pendingWalls)
    {
        Wall_Shatter(w, 0);
        return;
    }
    // Each wall is listed once. The host resends changed flags, and such a repeat before the flush
    // would otherwise shatter the wall twice.
    for (auto* p = static_cast<Wall**>(List_First(deadreck_pendingWalls)); p;
         p = static_cast<Wall**>(List_Next(deadreck_pendingWalls)))
        if (*p == w) return;
    if (auto* slot = static_cast<Wall**>(List_AddItem(deadreck_pendingWalls))) *slot = w;
}

uint32_t deadReck_ApplyWallFlags(const uint8_t* r)
{
    Wall* w = deadReck_RecordWall(r);
    const uint32_t value = Bytes_GetU32(r + 5);
    // A wall breakable here but no longer on the host has been broken there. The test must come
    // before the flags are overwritten.
    if ((w->flags & WALL_FLAG_BREAKABLE) && !(value & WALL_FLAG_BREAKABLE))
        deadReck_AddPendingWall(w);
    // The breakable bit keeps its local value, so the record alone neither breaks nor restores the
    // wall; that is left to Wall_Shatter.
    w->flags = (value & ~WALL_FLAG_BREAKABLE) | (w->flags & WALL_FLAG_BREAKABLE);
    w->flags2 |= WALL_FLAG2_FLAGS_CHANGED;
    Sector_UpdateWalls(w->pSector);
    return 9;
}

uint32_t deadReck_ApplyLight(const uint8_t* r)
{
    Sector* s = deadReck_RecordSector(r);
    // The byte is signed again on arrival: 0xF0 becomes -16.
    s->ambient = static_cast<int8_t>(r[3]);
    s->flags2 |= SECTOR_CHANGED;
    return 4;
}

// Both rows are indexed by the change's kind, in the same order as kRecordSizes. A new kind needs
// an entry at the same place in all three.
const DeadReckHandlerTable kHandlers = {
    {deadReck_PackSlope, deadReck_PackSlope, deadReck_PackSlopes, deadReck_PackWord,
     deadReck_PackWord, deadReck_PackHeights, deadReck_PackVertices, deadReck_PackWord,
     deadReck_PackWallFlags, deadReck_PackLight},
    {deadReck_ApplyCeilingSlope, deadReck_ApplyFloorSlope, deadReck_ApplySlopes,
     deadReck_ApplyCeilingHeight, deadReck_ApplyFloorHeight, deadReck_ApplyHeights,
     deadReck_ApplyVertices, deadReck_ApplySectorFlags, deadReck_ApplyWallFlags,
     deadReck_ApplyLight},
};

bool deadReck_FiniteAt(const uint8_t* p, int words)
{
    for (int i = 0; i < words; ++i)
        if (!std::isfinite(Bytes_GetF32(p + 4 * i))) return false;
    return true;
}

// One record at `r` with `left` bytes of the body: its size, 0 when it is refused.
uint32_t deadReck_CheckRecord(const uint8_t* r, uint32_t left, const Sector* sectors, int32_t count)
{
    const uint32_t kind = r[0];
    // The order of the tests matters: the kind must be known before the size is looked up, and the
    // size must fit before the fields are read.
    if (kind >= DBCHANGE_KINDS) return 0;
    const uint32_t size = kRecordSizes[kind];
    if (size > left) return 0;
    const uint16_t sector = Bytes_GetU16(r + 1);
    if (sector >= count) return 0;
    // Only these two kinds carry a wall index at offset 3; the others have values there. The
    // pointers tested below are followed by the apply functions without another look.
    if (kind == DBCHANGE_WALL_VERTICES || kind == DBCHANGE_WALL_FLAGS)
    {
        const Sector& s = sectors[sector];
        const uint16_t wall = Bytes_GetU16(r + 3);
        if (!s.paWalls || wall >= s.numWalls) return 0;
        const Wall& w = s.paWalls[wall];
        if (!w.pSector || (kind == DBCHANGE_WALL_VERTICES && (!w.pV1 || !w.pV2))) return 0;
    }
    // Heights and vertices are the fields read as floats, so they alone need this test. Any bit
    // pattern is acceptable as an angle, a flag word or a light.
    if (kind == DBCHANGE_CEILING_HEIGHT || kind == DBCHANGE_FLOOR_HEIGHT)
        return deadReck_FiniteAt(r + 3, 1) ? size : 0;
    if (kind == DBCHANGE_HEIGHTS) return deadReck_FiniteAt(r + 3, 2) ? size : 0;
    if (kind == DBCHANGE_WALL_VERTICES) return deadReck_FiniteAt(r + 5, 4) ? size : 0;
    return size;
}
} // namespace

const DeadReckHandlerTable* DeadReck_GetHandlers(void)
{
    return &kHandlers;
}

uint32_t DeadReck_RecordSize(uint32_t kind)
{
    return kind < DBCHANGE_KINDS ? kRecordSizes[kind] : 0;
}

int DeadReck_CheckChanges(const uint8_t* body, uint32_t length, const Sector* sectors,
                          int32_t count)
{
    // Returns 0 when all the records are good, 1 otherwise, and changes nothing. Two records, a
    // light and a pair of heights, move `at` from 2 to 6 to 17. Bytes after the last record are
    // not looked at, and a count of 0 passes.
    if (!body || length < 2 || !sectors || count <= 0) return 1;
    const uint32_t records = Bytes_GetU16(body);
    uint32_t at = 2;
    for (uint32_t i = 0; i < records; ++i)
    {
        // Keeps the kind byte of the next record from being read past the end when the count
        // promises more records than the body holds.
        if (at >= length) return 1;
        const uint32_t size = deadReck_CheckRecord(body + at, length - at, sectors, count);
        if (size == 0) return 1;
        at += size;
    }
    return 0;
}

void deadReck_ApplyChanges(const uint8_t* body)
{
    if (!DB_GetLevelSectors(&deadreck_level) || !deadreck_level.sectors) return;
    const uint32_t records = Bytes_GetU16(body);
    const uint8_t* r = body + 2;
    // The kind indexes the table unchecked and each function returns how far to advance, so the
    // body must have passed DeadReck_CheckChanges against this same level.
    for (uint32_t i = 0; i < records; ++i) r += kHandlers.apply[r[0]](r);
}

namespace
{
void deadReck_HandleChanges(const uint8_t* m, uint32_t length)
{
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    SectorArray level{};
    // Only the host changes the architecture, and only a message that is whole is applied.
    if (NetId_Client(h.source) != NET_CLIENT_HOST || deadReck_Local() == NET_CLIENT_HOST)
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: %s not from the host dropped\n", m);
        return;
    }
    if (!deadReck_LevelSectors(&level) ||
        DeadReck_CheckChanges(m + NETMSG_HEADER_BYTES, length - NETMSG_HEADER_BYTES, level.sectors,
                              level.count))
    {
        deadReck_LogPeer("DeadReck_ProcessRequests: malformed %s dropped\n", m);
        return;
    }
    deadReck_ApplyChanges(m + NETMSG_HEADER_BYTES);
}
} // namespace

// ---- architecture: sending the queue ----

uint32_t deadReck_PackChanges(uint8_t* out, uint32_t room, uint16_t* position)
{
    uint32_t used = 0;
    while (*position < DBChanges_Count())
    {
        const DbChange* item = DBChanges_Get(*position);
        if (!item) break;
        if (item->kind < DBCHANGE_KINDS)
        {
            const uint32_t n = kHandlers.pack[item->kind](item, out + used, room - used);
            // The change that did not fit keeps its position, so the next message starts with it
            // and the order is preserved.
            if (n == 0) break;
            used += n;
        }
        ++*position;
    }
    return used;
}

namespace
{
// Every queued change in messages of at most DEADRECK_RECORD_ROOM record bytes, reliable, to
// `destination`; then the queue is empty.
void deadReck_SendQueue(NetId destination)
{
    uint16_t position = 0;
    while (position < DBChanges_Count())
    {
        uint8_t m[NETMSG_HEADER_BYTES + 2 + DEADRECK_RECORD_ROOM];
        Router_InitHeader(m);
        // Both the origin and the source name the host; clients test the source before they accept
        // the changes.
        Bytes_PutU32(m + 4, DEADRECK_HOST_ID);
        Bytes_PutU32(m + 8, DEADRECK_HOST_ID);
        const uint16_t first = position;
        const uint32_t used = deadReck_PackChanges(m + 18, DEADRECK_RECORD_ROOM, &position);
        if (position == first) break; // nothing fits: never spin
        // The count lies between the 16-byte header and the records, which is why packing starts
        // at 18. It is filled in last because it is known only after packing.
        Bytes_PutU16(m + 16, static_cast<uint16_t>(position - first));
        Router_PostMessage(destination, NETMSG_FLAG_RELIABLE | NETMSG_POST_ARCHITECTURE_CHANGES, m,
                           static_cast<uint16_t>(18 + used));
    }
    DBChanges_Clear();
}

} // namespace

// ---- architecture: full send and refresh ----

namespace
{
// The changed items of the level in order (sector slopes, heights, flags, then per wall its
// flags and vertices): `take` is called with each and its number; it returns false to stop.
template <typename F> void deadReck_WalkChanged(const SectorArray& level, F&& take)
{
    // Numbers the changed items, not the sectors or walls, so a refresh can carry on from a plain
    // count. Recording is handed over as a callable, so an item that is passed over adds nothing
    // to the queue.
    uint32_t n = 0;
    for (int32_t i = 0; i < level.count; ++i)
    {
        Sector* s = &level.sectors[i];
        if ((s->flags2 & SECTOR_SLOPES_CHANGED) && (s->pFloorSlope || s->pCeilingSlope))
        {
            // A sector with just one slope records that one alone, so the receiver is not made to
            // create the other.
            const auto slope = !s->pCeilingSlope ? DBChanges_RecordFloorSlope
                               : !s->pFloorSlope ? DBChanges_RecordCeilingSlope
                                                 : DBChanges_RecordSlopes;
            if (!take(n++, [&] { slope(s); })) return;
        }
        if ((s->flags2 & SECTOR_HEIGHTS_CHANGED) && !take(n++, [&] { DBChanges_RecordHeights(s); }))
            return;
        if ((s->flags2 & SECTOR_FLAGS_CHANGED) &&
            !take(n++, [&] { DBChanges_RecordSectorFlags(s); }))
            return;
        for (int32_t w = 0; s->paWalls && w < s->numWalls; ++w)
        {
            Wall* wall = &s->paWalls[w];
            if ((wall->flags2 & WALL_FLAG2_FLAGS_CHANGED) &&
                !take(n++, [&] { DBChanges_RecordWallFlags(wall); }))
                return;
            if ((wall->flags2 & WALL_FLAG2_VERTICES_CHANGED) &&
                !take(n++, [&] { DBChanges_RecordWallVertices(wall); }))
                return;
        }
    }
}

bool deadReck_ArchitectureReady(SectorArray* level)
{
    return deadReck_LevelLoaded() && deadReck_LevelSectors(level);
}
} // namespace

void DeadReck_PostArchitecture(uint32_t client)
{
    SectorArray level{};
    if (!deadReck_ArchitectureReady(&level)) return;
    // Changes already waiting are meant for everyone, so they go out before the queue is reused
    // for one client's full copy; sending empties the queue, and the others would miss them.
    deadReck_SendQueue(DEADRECK_DEST_ALL);
    deadReck_WalkChanged(level,
                         [](uint32_t, auto record)
                         {
                             record();
                             return true;
                         });
    deadReck_SendQueue(NetId_Make(NET_CLASS_DEADRECK, client, 0));
}

void DeadReck_RefreshArchitecture(void)
{
    SectorArray level{};
    if (!deadReck_ArchitectureReady(&level)) return;
    // Sends at most 25 changed items per call, to repair clients step by step. With 60 changed
    // items the calls send 0 to 24, 25 to 49 and 50 to 59; the last takes 10, fewer than a full
    // slice, so the position returns to 0.
    uint32_t taken = 0;
    deadReck_WalkChanged(level,
                         [&](uint32_t n, auto record)
                         {
                             // Items before the start are counted but not recorded. The numbers
                             // shift when the set of changed items does, so an item may then be
                             // sent twice or wait for the next round.
                             if (n < deadreck_refresh) return true;
                             record();
                             return ++taken < DEADRECK_REFRESH_SLICE;
                         });
    deadReck_SendQueue(DEADRECK_DEST_ALL);
    deadreck_refresh = taken == DEADRECK_REFRESH_SLICE ? deadreck_refresh + taken : 0;
}

void DeadReck_FlushWallUpdates(void)
{
    if (!deadreck_pendingWalls) return;
    while (auto* p = static_cast<Wall**>(List_First(deadreck_pendingWalls)))
    {
        // The wall is copied out because `p` points into the list item removed next. Removing it
        // before the shattering means that each pass shortens the list and the loop ends.
        Wall* wall = *p;
        List_RemoveItem(deadreck_pendingWalls, p);
        Wall_Shatter(wall, 0);
    }
}

uint32_t DeadReck_RefreshPosition(void)
{
    return deadreck_refresh;
}

uint32_t DeadReck_PendingWalls(void)
{
    uint32_t n = 0;
    if (!deadreck_pendingWalls) return 0;
    // The walk's position is kept in the list itself, so this must not be called from within
    // another walk over the same list.
    for (void* p = List_First(deadreck_pendingWalls); p; p = List_Next(deadreck_pendingWalls)) ++n;
    return n;
}
