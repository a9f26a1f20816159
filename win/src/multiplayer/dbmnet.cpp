/*
 * Handles object-class multiplayer messages on one machine and keeps the scores.
 * Dbm_ProcessRequests drains the router's queue, and dbm_Handle passes a message to the object its
 * origin names or, when that has object number 0, to dbm_GameMessage. The posting functions build
 * the outgoing counterparts, so the two sides must change together. Frag changes go to the host,
 * which sorts them, sends the whole table back and ends the level at a limit. Dbm_ResetNet returns
 * the shared tables, clocks and counters to their starting values.
 */
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/deadreck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "platform/src/platform_timer.h"
#include "util/src/kbd.h"
#include "util/src/memory.h"
#include "util/src/sound.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/shot.h"
#include "win/src/content/trigger.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/standins.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"

namespace
{
// Callbacks that other code fills in through Dbm_GetNetLinks. An entry may be null, so it is
// tested before the call; a missing BeginGame counts as a failed start.
DbmNetLinks dbm_links{};

// One recent object request. Until the clock reaches expiry, dbm_ThrottleObjectRequest refuses
// another request for the same nid; after that the slot may be taken over by a different object.
struct RequestSlot
{
    uint32_t expiry;
    uint32_t nid;
};
RequestSlot dbm_requests[DBM_REQUEST_SLOTS];
// Effect messages counted since the last Dbm_ProcessRequests pass began; Dbm_PostFXSpawn sends
// nothing beyond the third.
uint32_t dbm_fxCount = 0;
uint32_t dbm_startHereTime = 0;
// Where the next object list resumes: -1 starts a new sweep, and any other value is the last
// object number that was listed.
int32_t dbm_listPosition = -1;
// The latest referee state received from the host. Dbm_UpdateHoldTime and dbm_Announce read this
// copy, while dbm_HostHoldStep reads the server's live state instead.
ServerCriticalState dbm_critical{};

DbmScore dbm_scores[DBM_SCORE_CLIENTS];
// Indexed by team number. Score updates carry teams 1 and 2, so the first team value in such a
// message belongs at index 1, not 0.
int16_t dbm_teamScores[DBM_TEAMS];
// Client numbers, best first, as left by dbm_RebuildOrder; entries from dbm_orderCount on are
// stale.
uint8_t dbm_order[DBM_SCORE_CLIENTS];
uint32_t dbm_orderCount = 0;
// Millisecond clock of Dbm_UpdateHoldTime. The host's dbm_HostHoldStep keeps its own reading in
// dbm_lastSecond, which is in whole seconds, so the two must not be mixed.
uint32_t dbm_lastHoldStep = 0;
uint32_t dbm_lastSecond = 0;
// False until dbm_lastSecond holds a real reading. Without it, the first step at second 500 would
// credit the holder with 500 seconds.
bool dbm_secondCounted = false;
// Set when the end of the level has been posted, so later score updates do not post it again.
bool dbm_levelEnded = false;
// Zero means no limit, here and for the time limit, which is in minutes. Dbm_ResetNet leaves both
// as they are.
uint32_t dbm_fragLimit = 0;
uint32_t dbm_timeLimit = 0;

// A row of the results table, matched to a client by player name rather than client number. Rows
// are not removed when a client leaves, so its last scores can still be ranked.
struct Result
{
    uint32_t used;
    char name[ROUTER_NAME_BYTES];
    char identity;
    uint32_t team;
    int32_t frags;
    int32_t hold;
    // Scratch mark for Dbm_GetRankedScore: nonzero takes the row out of the current selection.
    uint32_t ranked;
};
Result dbm_results[DBM_RESULTS];

uint32_t dbm_Now()
{
    return Platform_GetTime();
}
uint32_t dbm_GameType()
{
    return GameType;
}
int32_t dbm_Mode()
{
    return GameClass;
}
bool dbm_WorldLoaded()
{
    return (GameFlags & GAME_WORLD_LOADED) != 0;
}
// A negative number from the router, meaning no local client, becomes 0 here. Code that must tell
// the two apart, such as Dbm_PostEventToOwner, asks the router directly.
uint32_t dbm_Local()
{
    const int32_t local = Router_GetLocalClient();
    return local < 0 ? 0u : static_cast<uint32_t>(local);
}
// Object number 0 makes this id stand for the client itself, not for one of its objects.
NetId dbm_LocalSource()
{
    return NetId_Make(NET_CLASS_OBJECT, dbm_Local(), 0);
}
SystemServices* S()
{
    return Dbm_GetServices();
}
// Lines about a peer's message: one peer's stream of them is counted, not written out each.
void dbm_Log(const char* format, const uint8_t* m)
{
    if (S()) NetMsg_LogFromPeer(S()->LogMessage, format, m);
}

// Bit 0 of a mode's class flags marks a team game. A mode outside the table counts as no team
// game, which keeps the index within GameClassFlags.
bool dbm_TeamGame(int32_t mode)
{
    return mode >= 0 && uint32_t(mode) < MAIN_GAME_CLASSES && (GameClassFlags[mode] & 1) != 0;
}

// A client counts as live when it has a name, a player actor and an address that is not entirely
// 0xFF; one differing byte is enough. The out pointer may be null and is written only on success.
bool dbm_ClientLive(uint32_t client, RouterClient** out)
{
    RouterClient* entry = Router_GetClient(client);
    if (!entry || !entry->name[0] || !entry->playerActor) return false;
    bool known = false;
    for (uint8_t b : entry->address.bytes) known |= b != 0xFF;
    if (!known) return false;
    if (out) *out = entry;
    return true;
}

// Can return null. The create and effect handlers then drop their message, while
// dbm_OnPlaySoundPosition passes the result on as it is.
Sector* dbm_SectorAt(uint16_t index, const float p[3])
{
    return Sector_FindInLevel(index, p);
}

// For messages that name a sector by index alone, with no point to check it against. Gives null
// when no level is available or the index is past its last sector.
Sector* dbm_SectorByIndex(uint16_t index)
{
    SectorArray level{};
    if (!DB_GetLevelSectors(&level) || index >= level.count) return nullptr;
    return &level.sectors[index];
}

// ---- scores ----

int dbm_CompareNames(uint32_t a, uint32_t b)
{
    // A client without an entry compares as an empty name, so the sort never reads through a null
    // pointer.
    RouterClient* ea = Router_GetClient(a);
    RouterClient* eb = Router_GetClient(b);
    return strcmp(ea ? ea->name : "", eb ? eb->name : ""); // byte-wise, unsigned
}

// Collects the live clients in ascending number and sorts them best first. In mode 3 a longer hold
// wins, in mode 2 a shorter one; ties, and the other modes, go by frags and then by name. In mode
// 2, a hold of 4 with no frags therefore ranks above a hold of 10 with 5 frags. The sort is
// stable, so clients with equal names stay in number order and do not swap places between updates.
void dbm_RebuildOrder()
{
    dbm_orderCount = 0;
    for (uint32_t c = 0; c < DBM_SCORE_CLIENTS; c++)
        if (dbm_ClientLive(c, nullptr)) dbm_order[dbm_orderCount++] = static_cast<uint8_t>(c);
    const int32_t mode = dbm_Mode();
    std::stable_sort(dbm_order, dbm_order + dbm_orderCount,
                     [mode](uint8_t a, uint8_t b)
                     {
                         const DbmScore& sa = dbm_scores[a];
                         const DbmScore& sb = dbm_scores[b];
                         if (mode == 3 && sa.hold != sb.hold) return sa.hold > sb.hold;
                         if (mode == 2 && sa.hold != sb.hold) return sa.hold < sb.hold;
                         if (sa.frags != sb.frags) return sa.frags > sb.frags;
                         return dbm_CompareNames(a, b) < 0;
                     });
}

// Zero means that nobody holds anything, or that the mode has no single holder to time.
// dbm_AddHold ignores client 0, so callers can pass the result on without a test.
uint32_t dbm_HolderClient(const ServerCriticalState& state, int32_t mode)
{
    if (mode == 3) return static_cast<uint32_t>(state.words[SERVER_BALL_HOLDER]);
    if (mode == 2) return static_cast<uint32_t>(state.words[SERVER_IT]);
    return 0;
}

void dbm_AddHold(uint32_t client, int32_t seconds)
{
    // Client 0 stands for no holder. A gap of zero or a negative one, as after a clock that moved
    // back, adds nothing.
    if (client == 0 || client >= DBM_SCORE_CLIENTS || seconds <= 0) return;
    // Hold times saturate instead of wrapping.
    const int32_t sum = dbm_scores[client].hold + seconds;
    // With 32760 seconds stored, adding 10 gives 32767, the largest value the 16-bit field can
    // hold.
    dbm_scores[client].hold = static_cast<int16_t>(std::min<int32_t>(sum, INT16_MAX));
}

// Credits the current holder with the whole seconds since the last step. It runs after each drain
// of the queue in game type 5 and before each score update, so the times sent out are current.
void dbm_HostHoldStep()
{
    const uint32_t t = dbm_Now() / 1000;
    ServerCriticalState* live = Server_GetCritical();
    const uint32_t holder = live ? dbm_HolderClient(*live, dbm_Mode()) : 0;
    // With no holder or fewer than two players, the step only moves the baseline. Otherwise the
    // idle time would be credited to whoever picks the object up next: idle until second 100 and
    // held until 103 must give 3.
    if (!holder || !dbm_secondCounted || Router_CountPlayers() < 2)
    {
        dbm_lastSecond = t;
        dbm_secondCounted = true;
        return;
    }
    // Whole seconds since the last count, wrap-safe.
    dbm_AddHold(holder, static_cast<int32_t>(t - dbm_lastSecond));
    dbm_lastSecond = t;
}

// Applies one change, sorts, then posts. The order matters: Dbm_PostFragUpdate checks the frag
// limit by walking dbm_order, so the order has to be rebuilt first. On a machine that is not the
// host in game type 5 the post does nothing.
void dbm_ApplyFragDelta(uint32_t client, uint32_t team, int32_t delta)
{
    if (client >= DBM_SCORE_CLIENTS) return;
    dbm_scores[client].frags = static_cast<int16_t>(dbm_scores[client].frags + delta);
    // Team 0xFFFFFFFF means the player has no team. In mode 1 frags do not move the team totals;
    // those change through Dbm_AddTeamScore or a received table.
    if (team != 0xFFFFFFFFu && dbm_Mode() != 1 && team < DBM_TEAMS)
        dbm_teamScores[team] = static_cast<int16_t>(dbm_teamScores[team] + delta);
    Dbm_SortScores();
    Dbm_PostFragUpdate();
}

// Replaces the local scores with the host's table. Scores travel as unsigned 16-bit words and are
// cast back, so 0xFFFF arrives as -1. A message that fails to parse changes nothing.
void dbm_ApplyFragUpdate(const uint8_t* m, uint32_t length)
{
    uint16_t teams[DBM_TEAMS] = {};
    uint16_t pairs[DBM_SCORE_CLIENTS][2] = {};
    uint16_t teamCount = 0, clientCount = 0;
    // The NetMsg_Break functions return nonzero on failure. The team maximum is DBM_TEAMS - 1
    // because the values are stored from index 1 upwards.
    if (NetMsg_BreakDbmFragUpdate(m, length, &teamCount, teams, DBM_TEAMS - 1, &clientCount, pairs,
                                  DBM_SCORE_CLIENTS))
        return;
    for (uint32_t t = 0; t < teamCount; t++) dbm_teamScores[t + 1] = static_cast<int16_t>(teams[t]);
    for (uint32_t c = 0; c < clientCount; c++)
        dbm_scores[c] = {static_cast<int16_t>(pairs[c][0]), static_cast<int16_t>(pairs[c][1])};
    dbm_RebuildOrder();
    // The table already contains the hold times up to now, so the local clock restarts here;
    // otherwise Dbm_UpdateHoldTime would add the same seconds again.
    dbm_lastHoldStep = dbm_Now();
    dbm_BuildScoreTable();
}

// ---- comments ----

// A message-table text filled with up to five fields: only "%s" conversions (and "%%") are
// filled; any other conversion is shown as written, so no text is ever a format.
void dbm_Fill(const char* pattern, const char* const fields[5], char* out, uint32_t size)
{
    // The test n + 1 < size keeps one byte for the terminator, so size must be at least 1, which
    // the callers ensure. Given "%s got %s" and the fields A and B, the result is "A got B"; a
    // sixth "%s" would be copied as written.
    uint32_t n = 0, field = 0;
    for (const char* p = pattern; *p && n + 1 < size; ++p)
    {
        if (p[0] == '%' && p[1] == 's' && field < 5)
        {
            for (const char* f = fields[field++]; *f && n + 1 < size; ++f) out[n++] = *f;
            ++p;
        }
        else if (p[0] == '%' && p[1] == '%')
        {
            out[n++] = '%';
            ++p;
        }
        else
            out[n++] = *p;
    }
    out[n] = 0;
}

// ---- objects ----

void dbm_CallLogic(Actor* actor, uint32_t message, const void* data)
{
    // The actor needs a nonzero id, its logic switched on and a logic function name; otherwise the
    // message is dropped without a sign.
    if (actor->id && (actor->flags & ACTOR_LOGIC_ON) && actor->logicFunc[0])
        CmmEng_CallFunc(actor->logicFunc, 3, actor, message, data);
}

// Hands a permission exchange to the actor's logic. Dbm_AskLogicPermission sends nid, 132, client
// and arguments, so the logic is called with actor, 132, client and arguments; the answer comes
// back in the same layout with 133.
void dbm_Permission(Actor* actor, const uint8_t* m, uint32_t length, uint32_t type)
{
    uint32_t count = 0;
    NetId words[NETMSG_PERMISSION_MAX] = {};
    const int bad = type == NETMSG_ASK_FOR_LOGIC_PERMISSION
                        ? NetMsg_BreakDbmAskForLogicPermission(m, length, &count, words)
                        : NetMsg_BreakDbmGrantLogicPermission(m, length, &count, words);
    // At least two words are needed, because the first two arguments are always replaced below.
    if (bad || count < 2 || !actor->logicFunc[0]) return;
    CmmWord argv[NETMSG_PERMISSION_MAX];
    for (uint32_t i = 0; i < count; i++) argv[i] = static_cast<CmmWord>(words[i]);
    // The first word arrives as a net id. The logic expects a pointer, which has meaning only in
    // this process, so the local actor is put in its place.
    argv[0] = CmmEng_Word(actor);
    // The message id is this exchange's own, never the peer's choice (save and restore take
    // functions as arguments).
    argv[1] = type == NETMSG_ASK_FOR_LOGIC_PERMISSION ? 132 : 133;
    CmmEng_CallFuncWords(actor->logicFunc, static_cast<int>(count), argv, static_cast<int>(count));
}

void dbm_PlaySound(const uint8_t* m, uint32_t length, Actor* at);

// Carries out a message aimed at one actor and then, as a rule, lets the actor's logic see it too.
// A break out of the switch after a parse failure still reaches the logic; only the refusals, the
// delete and the short messages return early.
void dbm_ProcessActorRequest(Actor* actor, const uint8_t* m, uint32_t length, NetId source)
{
    // Bit 0x8000 is the force mark that dbm_Handle has already dealt with, so it is masked off
    // before types are compared.
    const uint32_t type = NetMsg_GetType(m) & 0x7FFF;
    // Moving, deleting or using through an actor is its owner's word, or the host's.
    const uint32_t sender = NetId_Client(source);
    const bool owner =
        sender == Dbm_ClientOf(actor->nid) || sender == NET_CLIENT_HOST || sender == dbm_Local();
    if (!owner && (type == NETMSG_ACTOR_SET_POS || type == NETMSG_ACTOR_DELETE ||
                   type == NETMSG_ACTOR_SET_CHOR || type == NETMSG_ACTOR_USE_OBJECT))
        return;
    switch (type)
    {
        case NETMSG_ACTOR_SET_POS:
        {
            float x, y, z;
            uint16_t sector = 0;
            if (NetMsg_BreakDbmActorSetPos(m, length, &x, &y, &z, &sector)) break;
            const float p[3] = {x, y, z};
            Sector* at = dbm_SectorAt(sector, p);
            // A position whose sector cannot be found leaves the actor where it is.
            if (at) Actor_SetPosition(actor, x, y, z, at);
            break;
        }
        case NETMSG_ACTOR_DELETE:
        {
            // Flags are dropped before the delete, while the actor still exists and can be
            // recognised as its client's current player. An older actor of the same client drops
            // nothing.
            if (dbm_GameType() == 5)
            {
                const uint32_t client = Dbm_ClientOf(actor->nid);
                RouterClient* entry = Router_GetClient(client);
                if (entry && entry->playerActor == actor) Server_DropFlags(client);
            }
            // The actor is gone after this call, so the function returns instead of going on to
            // dbm_CallLogic.
            Actor_DeleteQuiet(actor);
            return; // no network message follows
        }
        case NETMSG_OBJECT_REQUEST:
            // A peer answers only for its own actors: its word about another's is refused.
            if (Dbm_ClientOf(actor->nid) == dbm_Local() || dbm_Local() == NET_CLIENT_HOST)
                dbm_SendActorCreate(actor, source);
            break;
        case NETMSG_ACTOR_SET_CHOR:
        {
            uint16_t chor = 0;
            if (NetMsg_BreakDbmActorSetChor(m, length, &chor)) break;
            if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
                Wax_SetChor(static_cast<WaxInstance*>(actor->repInstance), chor);
            break;
        }
        case NETMSG_ASK_FOR_LOGIC_PERMISSION:
        case NETMSG_GRANT_LOGIC_PERMISSION:
            dbm_Permission(actor, m, length, type);
            break;
        case NETMSG_PLAY_SOUND_ACTOR:
            dbm_PlaySound(m, length, actor);
            break;
        case NETMSG_ACTOR_USE_OBJECT:
        {
            // The host performs a client's use; the distance travels as its float's bits.
            uint32_t useId = 0, bits = 0;
            if (dbm_Local() != NET_CLIENT_HOST ||
                NetMsg_BreakDbmActorUseObject(m, length, &useId, &bits))
                break;
            float distance = 0.0f;
            memcpy(&distance, &bits, sizeof(distance));
            // A finite value is required because the bits come from a peer and could spell NaN or
            // infinity. A distance of 64 is accepted; 0 and anything negative are not.
            if (std::isfinite(distance) && distance > 0.0f && distance <= 64.0f)
                Player_UseObject(actor, useId, distance);
            break;
        }
        default:
            break;
    }
    // A logic reads a shot or a push by the message alone: a short one is not handed on.
    if ((type == NETMSG_SHOT && length < NETMSG_SHOT_BYTES) ||
        (type == NETMSG_ADD_VELOCITY && length < NETMSG_ADD_VEL_BYTES))
        return;
    dbm_CallLogic(actor, ACTOR_MSG_NETWORK, m);
}

// Answers a request for a wall or sector. Only the client whose number is in the nid answers, so
// several machines holding the same object do not all reply.
void dbm_AnswerGeo(void* object, uint32_t tag, NetId source)
{
    if (tag == DB_TAG_WALL)
    {
        Wall* wall = static_cast<Wall*>(object);
        // The reply names a wall by sector index and wall index, so a wall without a sector cannot
        // be described.
        if (Dbm_ClientOf(wall->nid) != dbm_Local() || !wall->pSector) return;
        uint8_t* out = NetMsg_MakeDbmWallSetNID(static_cast<uint16_t>(wall->pSector->index),
                                                static_cast<uint16_t>(wall->index));
        // The nid travels as the message's source, where dbm_OnWallSetNid reads it. Origin 0 makes
        // the receiver treat this as a game message; with the nid there it would look for an
        // object it does not have yet.
        NetMsg_Address(out, wall->nid, 0);
        NetMsg_Post(source, NETMSG_FLAG_KLUMP, out);
    }
    else
    {
        Sector* sector = static_cast<Sector*>(object);
        if (Dbm_ClientOf(sector->nid) != dbm_Local()) return;
        uint8_t* out = NetMsg_MakeDbmSectorSetNID(static_cast<uint16_t>(sector->index));
        NetMsg_Address(out, sector->nid, 0);
        NetMsg_Post(source, NETMSG_FLAG_KLUMP, out);
    }
}

void dbm_ProcessGeo(void* object, uint32_t tag, const uint8_t* m, uint32_t length,
                    const NetMsgHeader& h)
{
    const uint32_t type = h.type & 0x7FFF;
    if (type == NETMSG_OBJECT_REQUEST)
    {
        dbm_AnswerGeo(object, tag, h.source);
        return;
    }
    // These types are world events. The header's ids and the message's three values are put back
    // into a WorldEvent and delivered locally, the reverse of what Dbm_PostAndMirrorEvent packs.
    if ((type >= 2004 && type <= 2018) || (type >= 2023 && type <= 2026))
    {
        // The type keeps bit 0x8000 here, unlike the local variable used for the range test.
        WorldEvent event{h.destination, h.source, h.origin, h.type & 0xFFFF, 0, 0, 0};
        if (NetMsg_BreakDbmMessage(m, length, &event.code, &event.b, &event.c)) return;
        DB_ReceiveEvent(&event);
        return;
    }
    dbm_Log("dbm_ProcessGeoRequest: Unhandled message %s\n", m);
}

// No logic at all is allowed too, for objects that need none. The name matches the one
// dbm_SendActorCreate puts on players and projectiles.
bool dbm_LogicAllowed(const char* logic)
{
    return !logic[0] || strcmp(logic, "DRECK_PEX") == 0;
}

// Copies the movement state, but not the nid or the sector; dbm_CreateNewActor sets those once the
// actor is ready to be bound.
void dbm_CopySnapshot(Actor* a, const NetActorCreate& s)
{
    a->x = s.position[0];
    a->y = s.position[1];
    a->z = s.position[2];
    a->pitch = s.angles[0];
    a->yaw = s.angles[1];
    a->roll = s.angles[2];
    a->eyePitch = s.eyePitch;
    a->eyeYaw = s.eyeYaw;
    a->eyeHeight = s.eyeHeight;
    a->velX = s.velocity[0];
    a->velY = s.velocity[1];
    a->velZ = s.velocity[2];
    a->accX = s.acceleration[0];
    a->accY = s.acceleration[1];
    a->accZ = s.acceleration[2];
    a->height = s.height;
    // The radius is stored as a positive size whatever sign it arrives with, so -2 becomes 2.
    a->radius = s.radius < 0 ? -s.radius : s.radius;
    memcpy(a->extra, s.extra, sizeof(a->extra));
    a->logicClass = s.logicClass;
    const uint32_t kept =
        ACTOR_MASTER | ACTOR_VISIBLE | ACTOR_SHADE | ACTOR_LOGIC_ON | ACTOR_LIGHTSRC;
    // The five kept flags are taken from the peer, ACTOR_PROCESSED is cleared, and the remaining
    // bits stay as they were in the new local actor. A peer therefore cannot switch on flags
    // outside the kept set.
    a->flags = (a->flags & ~(kept | ACTOR_PROCESSED)) | (s.flags & kept);
}

// A remote player's sprite or projectile's 3D object, loaded by the plain name the reader let
// through; an actor whose costume is missing here stays without one (and says so).
void dbm_LoadRepresentation(Actor* a, bool player, const char* name, int32_t chor)
{
    if (!name[0]) return;
    const uint32_t type = player ? WAX_TYPE : OBJ3DO_TYPE;
    const ResHandle res = Res_Alloc(type, name);
    void* instance = nullptr;
    if (res)
        instance = player ? static_cast<void*>(Wax_CreateInstance(res))
                          : static_cast<void*>(Obj3DO_CreateInstance(res));
    if (!instance)
    {
        // The resource is released here because no actor takes it over. On success it is stored in
        // the actor together with the instance.
        if (res) Res_Free(res);
        if (S()) S()->LogError("dbm_CreateNewActor: unable to load <%s>\n", name);
        return;
    }
    a->repResource = res;
    a->repInstance = instance;
    // A projectile is finished at this point; the logic link and the chor exist only for sprites.
    if (!player) return;
    auto* sprite = static_cast<WaxInstance*>(instance);
    Wax_SetLogic(sprite, a, "DRECK_PEX");
    if (chor != -1) Wax_SetChor(sprite, chor);
}

// Builds the local copy of a peer's actor. All refusals come first, then whatever already occupies
// the nid is removed, and only then is something new made. Items are rebuilt from their item name,
// while players and projectiles are blank actors filled from the snapshot. A parse failure, a
// critical item or an unknown sector ends it without a change.
void dbm_CreateNewActor(const uint8_t* m, uint32_t length, NetId source)
{
    NetActorCreate s{};
    char costume[64] = {}, logic[64] = {}, item[64] = {};
    if (NetMsg_BreakDbmActorCreateNew(m, length, &s, costume, logic, item, sizeof(costume))) return;
    if (s.flags & ACTOR_CRITICAL_ITEM) return;
    // Only the network logic may be named by a peer.
    if (!dbm_LogicAllowed(logic)) return;
    const uint32_t client = Dbm_ClientOf(s.nid);
    // Object number 0 and client 0 do not name a real object, so such an id could not be bound in
    // the table.
    if (Dbm_NumberOf(s.nid) == 0 || client == 0) return;
    // A peer creates only its own objects; the host speaks for everyone.
    const uint32_t sender = NetId_Client(source);
    if (sender != client && sender != NET_CLIENT_HOST && sender != dbm_Local()) return;
    Sector* sector = dbm_SectorAt(s.sector, s.position);
    if (!sector) return;
    void* old = Dbm_GetObjectByNID(s.nid);
    if (old)
    {
        // Only an actor may go: walls and sectors bound to the id stay.
        if (DB_TagOf(old) != DB_TAG_ACTOR) return;
        Actor_DeleteQuiet(static_cast<Actor*>(old));
    }
    const bool player = (s.logicClass & LOGIC_PLAYER) != 0;
    const bool projectile = (s.logicClass & LOGIC_PROJECTILE) != 0;
    if (!player && !projectile)
    {
        if (Actor* a = Misc_CreateActorFromItem(item, sector, s.position,
                                                s.representation == 2 ? 1 : 0, s.nid, 0))
        {
            a->pitch = s.angles[0];
            a->yaw = s.angles[1];
            a->roll = s.angles[2];
        }
        return;
    }
    RouterClient* entry = player ? Router_GetClient(client) : nullptr;
    if (player)
    {
        // A client has one player actor, so earlier ones go, even under another nid. The next
        // actor is fetched before the delete, since the current one may no longer be in the list
        // afterwards.
        for (Actor* p = Actor_FirstPlayer(); p;)
        {
            Actor* next = Actor_NextPlayer();
            if (p->nid && Dbm_ClientOf(p->nid) == client) Actor_DeleteQuiet(p);
            p = next;
        }
        // Cleared at once, so that a failure in Actor_New below does not leave the router entry
        // pointing at a deleted actor.
        if (entry) entry->playerActor = nullptr;
    }
    Actor* a = Actor_New();
    if (!a)
    {
        if (S()) S()->LogError("dbm_CreateNewActor: FAIL! Unable to create a new blank actor.\n");
        // Gives the object number back, since no actor was made to use it.
        Dbm_FreeObjectID(client, static_cast<int32_t>(Dbm_NumberOf(s.nid)));
        return;
    }
    dbm_CopySnapshot(a, s);
    a->repKind = player ? ACTOR_REP_SPRITE : ACTOR_REP_3DO;
    a->eyeView = nullptr;
    snprintf(a->itemName, sizeof(a->itemName), "%.*s", static_cast<int>(sizeof(a->itemName) - 1),
             item);
    if (player && entry)
    {
        entry->playerActor = a;
        entry->hasPlayer = 1;
        // From game type 4 on, the first letter of the costume name is the player's identity:
        // "red" would give 'R'. The cast to unsigned char is needed because toupper is undefined
        // for negative values.
        if (dbm_GameType() >= 4 && costume[0])
            a->playerIdentity = static_cast<char>(toupper(static_cast<unsigned char>(costume[0])));
    }
    if ((s.flags & ACTOR_LOGIC_ON) && logic[0])
    {
        Actor_SetLogic(a, logic, 0);
        DeadReck_GetInfo(a);
    }
    // The snapshot has only filled in the coordinates; this call places the actor in the sector
    // found earlier.
    Actor_SetPosition(a, a->x, a->y, a->z, sector);
    a->nid = s.nid;
    // From here on, messages that name the nid find this actor instead of causing another object
    // request.
    Dbm_SetObjectPtr(s.nid, a);
    // Players load a costume and projectiles an item name. A chor of 0xFFFF means none was given
    // and becomes -1, which leaves the sprite's own.
    dbm_LoadRepresentation(a, player, player ? costume : item, s.chor == 0xFFFF ? -1 : s.chor);
    if (player)
    {
        Actor_AddPlayer(a);
        Dbm_SortScores();
        if (S())
            S()->LogStatus("dbm_CreateNewActor: client %u's player in %s\n", unsigned(client),
                           (s.logicClass & LOGIC_IN_LOBBY) ? "the lobby" : "play");
    }
}

// Both indexes come from a message, so each is checked against the level. The out pointer is
// written only on success.
bool dbm_FindWall(uint16_t sectorIndex, uint16_t wallIndex, Wall** out)
{
    Sector* sector = dbm_SectorByIndex(sectorIndex);
    if (!sector || wallIndex >= sector->numWalls || !sector->paWalls) return false;
    *out = &sector->paWalls[wallIndex];
    return true;
}

// Brings the local view of a peer's actors in line with its list. Each number from the start of
// the list is compared with the table: a listed object that is missing is requested, and an actor
// that is not listed is deleted. With 0xFFFF, 3, 7, 0xFFFF, the actors 0 to 2, 4 to 6 and 8
// upwards go, while 3 and 7 stay or are asked for.
void dbm_ObjectListReceived(const uint8_t* m, uint32_t length, NetId source)
{
    uint16_t count = 0;
    // The buffer is static and shared by all calls, so this function must not be entered again
    // while it runs.
    static uint16_t numbers[NETMSG_OBJECT_LIST_MAX];
    if (NetMsg_BreakDbmObjectList(m, length, &count, numbers, NETMSG_OBJECT_LIST_MAX) || !count)
        return;
    const uint32_t client = NetId_Client(source);
    uint32_t i = 0;
    uint32_t n = numbers[0] == 0xFFFF ? 0 : numbers[0];
    // A leading 0xFFFF says that the sweep starts at number 0. Without it the first listed number
    // is the start, and lower numbers are left alone because an earlier part of the sweep covered
    // them.
    if (numbers[0] == 0xFFFF) i = 1;
    // A trailing 0xFFFF matches no number, so the loop runs to the end of the table and clears the
    // tail. Without it the loop stops after the last listed number, as the rest comes in a later
    // list.
    for (; i < count && n < DBM_ENTRIES; n++)
    {
        const bool listed = numbers[i] == n;
        void* object = Dbm_GetObjectPtr(client, static_cast<int32_t>(n));
        Actor* actor =
            object && DB_TagOf(object) == DB_TAG_ACTOR ? static_cast<Actor*>(object) : nullptr;
        if (!object && listed && n != 0)
            Dbm_RequestObject(source, NetId_Make(NET_CLASS_OBJECT, client, n));
        else if (actor && !listed)
            Actor_DeleteQuiet(actor);
        if (listed) ++i;
    }
}

// Compares the state before a server message with dbm_critical, so it must run after the new
// values are applied. Only a change is announced, which keeps repeated state messages quiet. In
// mode 1 only the player who took a flag is told; modes 2 and 3 also tell the others who has it.
void dbm_Announce(int32_t mode, const ServerCriticalState& before)
{
    const uint32_t local = dbm_Local();
    auto cue = [](const char* name)
    {
        DigiSound* sound = Sound_RegisterDigi(name, FourCC_Code("WAVD"), 64);
        if (sound) Misc_PlaySoundAtActor(sound, nullptr, 64, 127, MISC_SOUND_LOCAL);
    };
    auto message = [](int32_t id, const char* name)
    {
        // The name has to be pushed before the message is posted, because the message text takes
        // it as its argument.
        if (name) Info_PushArgText(name);
        Info_PostMessage(id);
    };
    auto nameOf = [](uint32_t client) -> const char*
    {
        RouterClient* entry = Router_GetClient(client);
        return entry ? entry->name : "";
    };
    const uintptr_t* now = dbm_critical.words;
    if (mode == 1)
    {
        if (now[SERVER_RED_HOLDER] != before.words[SERVER_RED_HOLDER] &&
            now[SERVER_RED_HOLDER] == local)
        {
            cue("powerup.wav");
            message(5129, nullptr);
        }
        if (now[SERVER_BLUE_HOLDER] != before.words[SERVER_BLUE_HOLDER] &&
            now[SERVER_BLUE_HOLDER] == local)
        {
            cue("powerup.wav");
            message(5130, nullptr);
        }
    }
    else if (mode == 2 && now[SERVER_IT] != before.words[SERVER_IT])
    {
        cue("powerup.wav");
        if (now[SERVER_IT] == local)
            message(809, nullptr);
        else
            message(810, nameOf(static_cast<uint32_t>(now[SERVER_IT])));
    }
    else if (mode == 3 && now[SERVER_BALL_HOLDER] != before.words[SERVER_BALL_HOLDER])
    {
        const uint32_t holder = static_cast<uint32_t>(now[SERVER_BALL_HOLDER]);
        if (holder == local)
        {
            cue("chicken2.wav");
            message(811, nullptr);
        }
        else if (holder == 0)
            message(813, nullptr);
        else
            message(812, nameOf(holder));
    }
}

// Sounds from peers play only for a local player in the game, and only here.
bool dbm_HearsSounds()
{
    Actor* player = Player_GetActor(LocalPlayer);
    return player && !(player->logicClass & LOGIC_IN_LOBBY);
}

// Serves both an actor's own sound message and the game message of the same type; for the latter,
// at is null.
void dbm_PlaySound(const uint8_t* m, uint32_t length, Actor* at)
{
    if (!dbm_HearsSounds()) return;
    char name[64] = {};
    uint8_t priority = 0, volume = 0;
    uint32_t flags = 0;
    if (NetMsg_BreakSoundPlayActor(m, length, name, sizeof(name), &priority, &volume, &flags))
        return;
    Misc_PlaySoundFileAtActor(name, at, priority, volume, flags | MISC_SOUND_LOCAL);
}

void dbm_ShowText(const char* text)
{
    // Lines from peers: tag 1, colour 14; logged too, so that what a peer said can be
    // followed in the log.
    if (S()) S()->LogMessage("Shown: %s\n", text);
    Info_PostTextStyled(text, 1, 14);
}

// The session's course (its end, the game to play, where to start) is the host's word only.
bool dbm_FromHost(const NetMsgHeader& h)
{
    return NetId_Client(h.source) == NET_CLIENT_HOST;
}

// The text is either "~" and a message number, as in the "~5126" that Dbm_PostFragUpdate sends, or
// a line to show as it is. An empty text ends no session and raises no popup, but still changes
// the game state.
void dbm_EndLevel(const uint8_t* m, uint32_t length)
{
    char text[40] = {};
    if (NetMsg_BreakDBMEndLevel(m, length, text, sizeof(text))) return;
    // Open dialogs are closed before the popup goes up, so it is not among those closed.
    if (dbm_links.CloseAllDialogs) dbm_links.CloseAllDialogs();
    int id = 0;
    char shown[80] = {};
    if (text[0] == '~' && sscanf(text + 1, "%d", &id) == 1 && id != 0)
        Info_GetText(id, shown, sizeof(shown));
    else
        snprintf(shown, sizeof(shown), "%s", text);
    // The session test stops a repeated end message from ending the session again and raising a
    // second popup.
    if (text[0] && !Router_IsSessionOver())
    {
        Router_EndSession();
        Sound_StopAll();
        // A popup needs an entry under its title to be shown: the message popup's.
        IFace_MessagePopup(shown);
    }
    Shell_SetGameState(2);
}

// Binds a net id to a wall, as the answer to an object request. The id is the header's source, and
// the body says which wall. It needs a loaded world, since indexes mean nothing without the level.
void dbm_OnWallSetNid(const uint8_t* m, uint32_t length, const NetMsgHeader& h, bool world)
{
    uint16_t si = 0, wi = 0;
    Wall* wall = nullptr;
    if (!world || NetMsg_BreakDbmWallSetNID(m, length, &si, &wi)) return;
    if (!dbm_FindWall(si, wi, &wall)) return;
    if (Dbm_NumberOf(h.source) == 0 || Dbm_ClientOf(h.source) == 0) return;
    // The low 19 bits hold the object number, in bits 0 to 10, and the client number above it:
    // client 3 and object 5 give 0x1805. Higher bits are cut off.
    wall->nid = h.source & 0x7FFFF;
    wall->flags2 |= 0x8;
    // Bound here too, so later events for it are delivered, not asked for again.
    Dbm_SetObjectPtr(wall->nid, wall);
}

// The sector counterpart of dbm_OnWallSetNid: the header's source becomes the sector's id and is
// bound in the object table.
void dbm_OnSectorSetNid(const uint8_t* m, uint32_t length, const NetMsgHeader& h, bool world)
{
    uint16_t si = 0;
    if (!world || NetMsg_BreakDbmSectorSetNID(m, length, &si)) return;
    Sector* sector = dbm_SectorByIndex(si);
    if (!sector || Dbm_NumberOf(h.source) == 0 || Dbm_ClientOf(h.source) == 0) return;
    sector->nid = h.source & 0x7FFFF;
    sector->flags2 |= 0x10;
    Dbm_SetObjectPtr(sector->nid, sector);
}

// Answers a request that names no single object: the asker gets every actor this machine owns,
// packed in one multiplex table, and then the changed architecture.
void dbm_OnObjectRequest(const uint8_t* m, uint32_t length, const NetMsgHeader& h, bool world)
{
    if (!world) return;
    const uint32_t client = NetId_Client(h.source);
    // The open table is swapped out for the duration and put back after the loop; otherwise later,
    // unrelated messages would end up in the table meant for this client.
    RouterMultiplexTable* previous = Router_GetOpenMultiplexTable();
    Router_SetOpenMultiplexTable(nullptr);
    RouterMultiplexTable* table = Router_NewMultiplexTable(client);
    Router_SetOpenMultiplexTable(table);
    for (Actor* a = Actor_First(); a;)
    {
        // Read before the actor is processed, because its logic also receives the request and may
        // remove the actor.
        Actor* next = a->worldNext;
        if (a->nid && Dbm_ClientOf(a->nid) == dbm_Local())
            dbm_ProcessActorRequest(a, m, length, h.source);
        a = next;
    }
    Router_SetOpenMultiplexTable(previous);
    if (table) Router_QueueMultiplexTable(table);
    // The asker also gets every sector and wall changed since the level was loaded.
    DeadReck_PostArchitecture(client);
}

void dbm_OnSetClientGameInfo(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    NetGameInfo info{};
    if (!dbm_FromHost(h) || NetMsg_BreakDbmSetGameInfo(m, length, &info)) return;
    // The host names a recipe: only a plain name inside the data folders.
    char name[sizeof(info.name) + 1] = {};
    memcpy(name, info.name, sizeof(info.name));
    if (!NetMsg_IsPlainName(name)) return;
    *Server_GetGameInfo() = info;
    // Runs after the game info has been stored, so the settings are in place when the game begins.
    // Zero means success; anything else, or no callback, shows the menu and ends the game.
    const bool failed = dbm_links.BeginGame ? dbm_links.BeginGame(name) != 0 : true;
    if (failed)
    {
        const char* items[] = {"&6110", "&6111", nullptr};
        IFace_PopupMenu(items);
        if (dbm_links.EndGame) dbm_links.EndGame();
    }
}

// Puts the local player at the position the host assigned. Keys held down until now are reset
// first, so they do not carry over into the new start.
void dbm_OnStartHere(const uint8_t* m, uint32_t length, const NetMsgHeader& h, int32_t state,
                     bool world)
{
    if (!world || !dbm_FromHost(h)) return;
    NetStartPosition start{};
    if (NetMsg_BreakDbmStartHere(m, length, &start)) return;
    Kbd_ResetAll();
    // A start with sector and coordinates all zero is the host's sign that it found none, so no
    // player is spawned and the game state changes instead.
    if (start.sectorId == 0 && start.x == 0 && start.y == 0 && start.z == 0)
    {
        if (S())
            S()->LogError("Dbm_ProcessRequests: Invalid start position returned from server!\n");
        PrevGameState = state;
        Shell_SetGameState(8);
        return;
    }
    if (dbm_links.SpawnPlayer) dbm_links.SpawnPlayer(&start);
    // Starts the two-second delay that Dbm_StartDelayElapsed measures.
    dbm_startHereTime = dbm_Now();
}

void dbm_OnPostFragDelta(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    uint32_t client = 0, team = 0;
    int32_t delta = 0;
    if (NetMsg_BreakDbmFragDelta(m, length, &client, &team, &delta)) return;
    // Scores are the host's to keep; a client may only report its own changes.
    if (client >= DBM_SCORE_CLIENTS || (team != 0xFFFFFFFFu && team >= DBM_TEAMS)) return;
    const uint32_t sender = NetId_Client(h.source);
    if (sender != client && sender != NET_CLIENT_HOST && sender != dbm_Local()) return;
    dbm_ApplyFragDelta(client, team, delta);
}

// The text is expanded first, so the screen line and the setup dialog show the same words even
// when the peer sent only a message number.
void dbm_OnPostComment(const uint8_t* m, uint32_t length)
{
    char text[80] = {};
    if (NetMsg_BreakDbmComment(m, length, text, sizeof(text))) return;
    char shown[100] = {};
    Dbm_ExpandComment(text, shown, sizeof(shown));
    dbm_ShowText(shown);
    // The player setup's message lines show it too while that dialog is open.
    if (void* setup = IFace_GetPlayerSetupDialog()) IFace_AddPlayerListLine(setup, shown);
    DigiSound* chat = Dbm_GetChatSound();
    if (chat) Misc_PlaySoundAtActor(chat, nullptr, 64, 127, MISC_SOUND_LOCAL);
}

void dbm_OnInstantActor(const uint8_t* m, uint32_t length, bool world)
{
    if (!world) return;
    uint16_t costume = 0, sector = 0;
    float p[3];
    if (NetMsg_BreakDbmInstantActor(m, length, &costume, &sector, p)) return;
    // The sector must be resolved before the actor is made; without one there is nowhere to put
    // it.
    Sector* at = dbm_SectorAt(sector, p);
    // A decoration sprite of one of the preloaded effect costumes; no other index makes one.
    if (!at) return;
    if (Actor* a = Misc_CreateWaxActor(Misc_GetCostume(costume), at, p)) a->logicClass |= LOGIC_FX;
}

void dbm_OnCreateCorpse(const uint8_t* m, uint32_t length, bool world)
{
    if (!world) return;
    char costume[64] = {};
    uint16_t chor = 0, sector = 0;
    float p[3];
    if (NetMsg_BreakDbmCreateCorpse(m, length, costume, sizeof(costume), &chor, &sector, p)) return;
    Sector* at = dbm_SectorAt(sector, p);
    if (at) Misc_CreateCorpse(costume, chor, at, p);
}

void dbm_OnFxSpawn(const uint8_t* m, uint32_t length, bool world)
{
    if (!world) return;
    uint16_t kind = 0, sector = 0, count = 0;
    float p[3];
    if (NetMsg_BreakDbmFXSpawn(m, length, &kind, &sector, &count, p)) return;
    Sector* at = dbm_SectorAt(sector, p);
    // Effect kinds run from 0 to 5, and other values from a peer are dropped.
    if (at && kind <= 5) FX_SpawnFromPeer(kind, at, p, count);
}

void dbm_OnExplosion(const uint8_t* m, uint32_t length, bool world)
{
    uint16_t sector = 0;
    float p[3];
    char name[64] = {};
    if (!world || NetMsg_BreakDbmExplosion(m, length, &sector, p, name, sizeof(name))) return;
    Sector* at = dbm_SectorAt(sector, p);
    if (at) Shot_PeerExplosion(name, at, p);
}

void dbm_OnPlaySoundPosition(const uint8_t* m, uint32_t length)
{
    if (!dbm_HearsSounds()) return;
    char name[64] = {};
    uint8_t priority = 0, volume = 0;
    uint32_t flags = 0;
    uint16_t sector = 0;
    float p[3];
    if (NetMsg_BreakSoundPlayPosition(m, length, name, sizeof(name), &priority, &volume, &flags,
                                      &sector, p))
        return;
    Misc_PlaySoundFileAtPosition(name, dbm_SectorAt(sector, p), p, priority, volume,
                                 flags | MISC_SOUND_LOCAL);
}

void dbm_OnStopSound(const uint8_t* m, uint32_t length)
{
    char name[64] = {};
    if (!NetMsg_BreakSoundStop(m, length, name, sizeof(name))) Misc_StopSoundsByName(name);
}

void dbm_OnShatterWall(const uint8_t* m, uint32_t length, bool world)
{
    uint16_t si = 0, wi = 0;
    Wall* wall = nullptr;
    // The order of the tests matters: the indexes are filled by the parse and used by dbm_FindWall
    // right after it.
    if (world && !NetMsg_BreakDbmShatterWall(m, length, &si, &wi) && dbm_FindWall(si, wi, &wall))
        Wall_Shatter(wall, 0);
}

void dbm_OnSetGameConfiguration(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    uint32_t bits = 0;
    if (NetId_Client(h.source) != NET_CLIENT_HOST) return;
    if (NetMsg_BreakSetGameConfig(m, length, &bits)) return;
    // A receiver takes the switches and cheat bit 0x200 only.
    IFace_SetGameSwitches(bits & 0x7Fu);
    // The sender moves cheat bit 0x200 up by eight to bit 17, so 0x20000 shifted right by eight
    // gives 0x200 again. The other cheat bits in the word are ignored.
    PlayerOptionFlags = (PlayerOptionFlags & ~0x200u) | ((bits >> 8) & 0x200u);
}

void dbm_OnServerCritical(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    if (NetId_Client(h.source) != NET_CLIENT_HOST) return; // the host referees
    // The old state has to be copied before the update overwrites it in place, or dbm_Announce
    // would find nothing changed.
    const ServerCriticalState before = dbm_critical;
    if (NetMsg_ApplyServerCritical(m, length, &dbm_critical)) return;
    dbm_Announce(dbm_Mode(), before);
}

// One game message, by its type: each type has its own handler.
void dbm_GameMessage(const uint8_t* m, uint32_t length, const NetMsgHeader& h, int32_t state)
{
    const uint32_t type = h.type & NETMSG_TYPE_MASK;
    const bool world = dbm_WorldLoaded();
    switch (type)
    {
        case NETMSG_ACTOR_CREATE_NEW:
            if (world) dbm_CreateNewActor(m, length, h.source);
            break;
        case NETMSG_WALL_SET_NID:
            dbm_OnWallSetNid(m, length, h, world);
            break;
        case NETMSG_SECTOR_SET_NID:
            dbm_OnSectorSetNid(m, length, h, world);
            break;
        case NETMSG_OBJECT_REQUEST:
            dbm_OnObjectRequest(m, length, h, world);
            break;
        case NETMSG_END_LEVEL:
            if (dbm_FromHost(h)) dbm_EndLevel(m, length);
            break;
        case NETMSG_END_GAME:
            if (!dbm_FromHost(h)) break;
            PrevGameState = state;
            Shell_SetGameState(8);
            // Written again so that PrevGameState ends up as the state from before this message,
            // whatever Shell_SetGameState stored in between.
            PrevGameState = state;
            Router_EndSession();
            break;
        case NETMSG_SET_CLIENT_GAME_INFO:
            dbm_OnSetClientGameInfo(m, length, h);
            break;
        case NETMSG_START_HERE:
            dbm_OnStartHere(m, length, h, state, world);
            break;
        case NETMSG_POST_FRAG_DELTA:
            dbm_OnPostFragDelta(m, length, h);
            break;
        case NETMSG_POST_FRAG_UPDATE:
            if (NetId_Client(h.source) != NET_CLIENT_HOST) break; // only the host's table counts
            dbm_ApplyFragUpdate(m, length);
            break;
        case NETMSG_POST_COMMENT:
            dbm_OnPostComment(m, length);
            break;
        case NETMSG_POST_CHEAT:
            // Cheats are typed on this machine only: a peer's cheat is refused.
            if (S()) S()->LogWarning("Dbm_ProcessRequests: remote cheat refused\n");
            break;
        case NETMSG_INSTANT_ACTOR:
            dbm_OnInstantActor(m, length, world);
            break;
        case NETMSG_CREATE_CORPSE:
            dbm_OnCreateCorpse(m, length, world);
            break;
        case NETMSG_FX_SPAWN:
            dbm_OnFxSpawn(m, length, world);
            break;
        case NETMSG_EXPLOSION:
            dbm_OnExplosion(m, length, world);
            break;
        case NETMSG_PLAY_SOUND_ACTOR:
            dbm_PlaySound(m, length, nullptr);
            break;
        case NETMSG_PLAY_SOUND_POSITION:
            dbm_OnPlaySoundPosition(m, length);
            break;
        case NETMSG_STOP_SOUND:
            dbm_OnStopSound(m, length);
            break;
        case NETMSG_SHATTER_WALL:
            dbm_OnShatterWall(m, length, world);
            break;
        case NETMSG_OBJECT_LIST:
            if (world) dbm_ObjectListReceived(m, length, h.source);
            break;
        case NETMSG_SET_GAME_CONFIGURATION:
            dbm_OnSetGameConfiguration(m, length, h);
            break;
        // Accepted without effect; the case keeps it from being logged as unhandled.
        case NETMSG_RESET_CTF_GAME:
            break;
        case NETMSG_SERVER_CRITICAL:
            dbm_OnServerCritical(m, length, h);
            break;
        default:
            dbm_Log("Dbm_ProcessRequests: Unhandled message %s\n", m);
            break;
    }
}

// Decides who gets a message. The header's origin names the object concerned: number 0 means the
// game itself, and otherwise the object is looked up and its tag selects the handler.
void dbm_Handle(const uint8_t* m, uint32_t length, int32_t state)
{
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    const uint32_t target = h.origin;
    if (target == 0 || Dbm_NumberOf(target) == 0)
    {
        dbm_GameMessage(m, length, h, state);
        return;
    }
    void* object =
        Dbm_GetObjectPtr(Dbm_ClientOf(target), static_cast<int32_t>(Dbm_NumberOf(target)));
    const uint32_t type = h.type & 0x7FFF;
    if (!object)
    {
        // A request for an object missing here is not answered with a request. Otherwise two
        // machines that both lack it would keep asking each other.
        if (type == NETMSG_OBJECT_REQUEST || type == NETMSG_ASK_FOR_LOGIC_PERMISSION) return;
        // The sender evidently knows the object, so it is the one asked. A message from this
        // machine is not followed up, as it could not supply the object either.
        if (NetId_Client(h.source) != dbm_Local()) Dbm_RequestObject(h.source, target & 0x7FFFF);
        return;
    }
    const uint32_t tag = DB_TagOf(object);
    if (tag == DB_TAG_ACTOR)
    {
        const bool forced = (h.type & 0x8000) != 0;
        // The force setting lasts for this one message; the previous value is restored so that it
        // does not affect the next.
        const int previous = forced ? DB_SetEventForce(1) : 0;
        dbm_ProcessActorRequest(static_cast<Actor*>(object), m, length, h.source);
        if (forced) DB_SetEventForce(previous);
    }
    else if (tag == DB_TAG_WALL || tag == DB_TAG_SECTOR)
        dbm_ProcessGeo(object, tag, m, length, h);
    else if (tag == DB_TAG_GENERATOR)
        dbm_Log("dbm_ProcessGeneratorRequest: Unhandled message %s\n", m);
    else if (S())
        S()->LogError("Dbm_ProcessRequests: Got message for invalid object class %d\n",
                      static_cast<int>(tag));
}
} // namespace

// Clears what belongs to one session: requests, clocks, scores, results and the copy of the host's
// state. The frag and time limits and the callbacks are kept.
void Dbm_ResetNet(void)
{
    memset(dbm_requests, 0, sizeof(dbm_requests));
    dbm_fxCount = 0;
    dbm_startHereTime = 0;
    dbm_listPosition = -1;
    dbm_critical = ServerCriticalState{};
    memset(dbm_scores, 0, sizeof(dbm_scores));
    memset(dbm_teamScores, 0, sizeof(dbm_teamScores));
    dbm_orderCount = 0;
    dbm_lastHoldStep = 0;
    dbm_lastSecond = 0;
    dbm_secondCounted = false;
    dbm_levelEnded = false;
    memset(dbm_results, 0, sizeof(dbm_results));
}

// Drains the whole queue in one call, then counts hold time once. Game type 5 counts from the
// server's live state and type 4 from the received copy. Each message is unlocked and freed even
// when it is too short to handle. Without system services it returns at once and leaves the queue
// alone.
void Dbm_ProcessRequests(void)
{
    if (!S()) return;
    // Gives Dbm_PostFXSpawn a fresh allowance of three, including for effects caused by the
    // messages handled below.
    dbm_fxCount = 0;
    for (;;)
    {
        MHANDLE message = Router_GetMessage(NET_CLASS_OBJECT);
        if (!message)
        {
            if (dbm_GameType() == 5) dbm_HostHoldStep();
            if (dbm_GameType() == 4) Dbm_UpdateHoldTime(1);
            return;
        }
        const uint32_t length = Router_GetMessageLength(message);
        const uint8_t* m = static_cast<const uint8_t*>(S()->HandleLock(message));
        // Read anew for each message, since the one before may have changed the game state.
        const int32_t state = GameState;
        if (m && length >= NETMSG_HEADER_BYTES) dbm_Handle(m, length, state);
        S()->HandleUnlock(message);
        Router_FreeMessage(message);
    }
}

// Returns 1 when a request must not be sent now. An object asked for recently is held back until
// its slot expires; a new one takes the first expired slot. If all slots are busy, the request
// goes out without being recorded, so a full table never blocks an object that is needed.
int dbm_ThrottleObjectRequest(uint32_t nid)
{
    if (!dbm_WorldLoaded()) return 1;
    const uint32_t now = S() ? S()->Now() : dbm_Now();
    for (RequestSlot& slot : dbm_requests)
        if (slot.nid == nid)
        {
            // The signed difference also holds when the clock wraps: with now at 5 and expiry at
            // 0xFFFFFFF0 the difference is 21, so the slot has expired.
            if (static_cast<int32_t>(now - slot.expiry) < 0) return 1;
            slot.expiry = now + DBM_REQUEST_HOLD_MS;
            return 0;
        }
    for (RequestSlot& slot : dbm_requests)
        if (static_cast<int32_t>(now - slot.expiry) >= 0)
        {
            slot = {now + DBM_REQUEST_HOLD_MS, nid};
            return 0;
        }
    return 0;
}

// Asks a client to describe an object. The nid goes out as the origin, so the receiver's
// dbm_Handle finds the object and answers with a create or a set-nid message.
void Dbm_RequestObject(NetId destination, uint32_t nid)
{
    // The throttle is tested last because it also reserves a slot; a request refused for another
    // reason must not use one up.
    if (Dbm_NumberOf(nid) == 0 || !dbm_WorldLoaded() || dbm_ThrottleObjectRequest(nid)) return;
    uint8_t* m = NetMsg_MakeDbmGeneric(NETMSG_OBJECT_REQUEST);
    NetMsg_Address(m, dbm_LocalSource(), nid);
    if (NetId_Client(destination) != dbm_Local()) NetMsg_Post(destination, 0, m);
}

// Describes one local actor to a peer; dbm_CreateNewActor is the receiving side, and the fields
// must match what it reads. Actors of other clients are not sent, nor are critical items, which
// the receiver would refuse.
void dbm_SendActorCreate(Actor* actor, NetId destination)
{
    if (!actor || Dbm_ClientOf(actor->nid) != dbm_Local() || (actor->flags & ACTOR_CRITICAL_ITEM))
        return;
    int32_t chor = -1;
    if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
        chor = Wax_GetChor(static_cast<WaxInstance*>(actor->repInstance));
    // A sprite without a chor, or an actor with no sprite, is sent as chor 0.
    if (chor == -1) chor = 0;
    const bool mover = (actor->logicClass & (LOGIC_PLAYER | LOGIC_PROJECTILE)) != 0;
    char name[64] = {};
    // Players and projectiles both go out with the local player's costume name; the receiver uses
    // it for the player and loads a projectile by its item name. With no name at all the actor is
    // not sent.
    if (mover)
        snprintf(name, sizeof(name), "%s",
                 LocalPlayer ? static_cast<const PlayerRecord*>(LocalPlayer)->costumeName : "");
    else if (actor->repResource)
        Res_GetName(reinterpret_cast<ResHandle>(actor->repResource), name, sizeof(name));
    if (!name[0]) return;
    NetActorCreate s{};
    const int32_t index = DB_GetLevelSectorIndex(actor->sector);
    // DB_GetLevelSectorIndex gives a negative number for no sector. It is replaced before the
    // cast, which would otherwise turn -1 into 65535.
    s.sector = index < 0 ? NETMSG_NO_SECTOR : static_cast<uint16_t>(index);
    s.chor = static_cast<uint16_t>(chor);
    s.nid = actor->nid;
    s.flags = actor->flags;
    s.position[0] = actor->x;
    s.position[1] = actor->y;
    s.position[2] = actor->z;
    s.angles[0] = static_cast<uint16_t>(actor->pitch);
    s.angles[1] = static_cast<uint16_t>(actor->yaw);
    s.angles[2] = static_cast<uint16_t>(actor->roll);
    s.representation = static_cast<uint16_t>(actor->repKind);
    s.eyePitch = static_cast<uint16_t>(actor->eyePitch);
    s.eyeYaw = static_cast<uint16_t>(actor->eyeYaw);
    s.eyeHeight = actor->eyeHeight;
    s.velocity[0] = actor->velX;
    s.velocity[1] = actor->velY;
    s.velocity[2] = actor->velZ;
    s.acceleration[0] = actor->accX;
    s.acceleration[1] = actor->accY;
    s.acceleration[2] = actor->accZ;
    s.height = actor->height;
    s.radius = actor->radius;
    memcpy(s.extra, actor->extra, sizeof(s.extra));
    s.logicClass = actor->logicClass;
    // Movers are given the network logic by name, so the peer's copy follows that logic instead of
    // running the actor's own.
    uint8_t* m = NetMsg_MakeDbmActorCreateNew(&s, name, mover ? "DRECK_PEX" : "", actor->itemName);
    if (!m) return;
    NetMsg_Address(m, actor->nid, 0);
    NetMsg_Post(destination, NETMSG_FLAG_KLUMP, m);
}

void Dbm_PostObjectMessage(NetId nid, NetId source, uint32_t type)
{
    uint8_t* m = NetMsg_MakeDbmGeneric(type);
    if (!m) return;
    NetMsg_Address(m, source, nid);
    NetMsg_Post(nid, NETMSG_FLAG_KLUMP, m);
}

// The event is delivered here first and then sent to the others, so it takes effect locally even
// with no open session or when the message cannot be built.
void Dbm_PostAndMirrorEvent(const WorldEvent* event)
{
    DB_ReceiveEvent(event);
    if (!Router_IsSessionOpen()) return;
    uint8_t* m = NetMsg_MakeDbmMessage(event->type, event->code, event->b, event->c);
    if (!m) return;
    NetMsg_Address(m, event->source, event->origin);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_RELIABLE, m);
}

// Sends an event only to the client that owns its origin and does not apply it here. When the
// owner is this machine, or there is no session or local client, it is delivered directly instead.
void Dbm_PostEventToOwner(const WorldEvent* event)
{
    const uint32_t owner = NetId_Client(event->origin);
    const int32_t local = Router_GetLocalClient();
    if (!Router_IsSessionOpen() || local < 0 || owner == static_cast<uint32_t>(local))
    {
        DB_ReceiveEvent(event);
        return;
    }
    uint8_t* m = NetMsg_MakeDbmMessage(event->type, event->code, event->b, event->c);
    if (!m) return;
    NetMsg_Address(m, event->source, event->origin);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, owner, 0), NETMSG_FLAG_RELIABLE, m);
}

// Tells the peers only; the wall on this machine is not touched. Negative indexes are refused
// before the cast to 16 bits would turn them into large valid-looking ones.
void Dbm_PostShatterWall(int32_t sectorIndex, int32_t wallIndex)
{
    if (!Router_IsSessionOpen() || sectorIndex < 0 || wallIndex < 0) return;
    uint8_t* m = NetMsg_MakeDbmShatterWall(static_cast<uint16_t>(sectorIndex),
                                           static_cast<uint16_t>(wallIndex));
    if (!m) return;
    NetMsg_Address(m, NetId_Make(NET_CLASS_OBJECT, Dbm_LocalClient(), 0), 0);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_RELIABLE, m);
}

void Dbm_PostActorDelete(uint32_t nid)
{
    uint8_t* m = NetMsg_MakeRouterGeneric(NETMSG_ACTOR_DELETE);
    if (!m) return;
    // Shifting the client number by 11 gives an id with object number 0: client 3 becomes 0x1800.
    // The receiver takes the client from it to decide whether the delete is allowed.
    NetMsg_Address(m, Dbm_LocalClient() << 11, nid);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_RELIABLE, m);
}

// Changes an actor's chor on all machines. The actor is both source and origin, so the receiver
// finds it by its nid and accepts the change as its owner's word.
void Dbm_PostActorChor(Actor* actor, uint32_t chor)
{
    // An eye actor's logic data is its player record.
    if (actor->eyeView && actor->logicData)
        reinterpret_cast<PlayerRecord*>(actor->logicData)->chor = static_cast<int16_t>(chor);
    uint8_t* m = NetMsg_MakeDbmActorSetChor(static_cast<uint16_t>(chor));
    if (!m) return;
    NetMsg_Address(m, actor->nid, actor->nid);
    NetMsg_PostAndMirror(NET_DEST_ALL_OBJECTS, 0, m);
}

void Dbm_PostActorPosition(Actor* actor, float x, float y, float z, int32_t sectorIndex)
{
    uint8_t* m = NetMsg_MakeDbmActorSetPos(
        x, y, z, sectorIndex < 0 ? NETMSG_NO_SECTOR : static_cast<uint16_t>(sectorIndex));
    if (!m) return;
    NetMsg_Address(m, actor->nid, actor->nid);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, 0, m);
}

// Sends a push to one object, with no vertical part. Only destination and origin are rewritten, so
// the source set when the message was made stays in the header.
void Dbm_PostAddVelocity(uint32_t nid, float x, float z)
{
    uint8_t* m = NetMsg_MakeDbmAddVel(x, 0.0f, z);
    if (!m) return;
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    h.destination = nid;
    h.origin = nid;
    NetMsg_WriteHeader(m, h);
    NetMsg_Post(nid, 0, m);
}

int Dbm_StartDelayElapsed(void)
{
    const uint32_t now = dbm_Now();
    // The delay is over after more than 2000 ms: 2000 gives 0 and 2001 gives 1. A clock lower than
    // the stored time also counts as elapsed, so a wrap cannot hold the player up.
    return now < dbm_startHereTime || now - dbm_startHereTime > 2000 ? 1 : 0;
}

// Sends the next part of the list of local actors that dbm_ObjectListReceived compares with its
// table. A sweep opens and closes with 0xFFFF, and a part that fills up leaves its place in
// dbm_listPosition for the next call.
void Dbm_PostObjectList(void)
{
    // The extra element is for the closing 0xFFFF, which may follow a list that is already full.
    uint16_t numbers[DBM_OBJECT_LIST_ENTRIES + 1];
    uint32_t count = 0;
    uint32_t n = 0;
    if (dbm_listPosition == -1)
        numbers[count++] = 0xFFFF;
    else
        n = static_cast<uint32_t>(dbm_listPosition);
    const uint32_t local = dbm_Local();
    for (; n < DBM_ENTRIES && count < DBM_OBJECT_LIST_ENTRIES; n++)
    {
        void* object = Dbm_GetObjectPtr(local, static_cast<int32_t>(n));
        if (object && DB_TagOf(object) == DB_TAG_ACTOR)
        {
            numbers[count++] = static_cast<uint16_t>(n);
            dbm_listPosition = static_cast<int32_t>(n);
        }
    }
    if (n >= DBM_ENTRIES)
    {
        dbm_listPosition = -1;
        numbers[count++] = 0xFFFF;
    }
    // A lone marker says nothing. A machine without actors still sends both markers of a full
    // sweep, so peers drop leftovers.
    if (count < 2) return;
    uint8_t* m = NetMsg_MakeDbmObjectList(static_cast<uint16_t>(count), numbers);
    if (!m) return;
    NetMsg_Address(m, dbm_LocalSource(), (local | 0x200) << 11);
    NetMsg_Post(NET_DEST_ALL_SERVERS, NETMSG_FLAG_KLUMP, m);
}

// Packs switches and cheats into one word. Cheat 0x1 moves to 0x80, 0x10 to 0x800 and 0x200 to
// 0x20000; cheat bit 0x8 is masked out, so bit 10 stays clear. A new layout must be matched in
// dbm_OnSetGameConfiguration.
void Dbm_PostGameConfiguration(void)
{
    // The option word: the seven switches of the multiplayer set-up in bits 0-6, and cheat bits
    // 0x1, 0x2, 0x4, 0x10, 0x20, 0x40 and 0x80 in bits 7-9 and 11-14, 0x200 in bit 17.
    const uint32_t cheats = PlayerOptionFlags;
    const uint32_t bits = (IFace_GetGameSwitches() & 0x7Fu) | ((cheats & 0x7u) << 7) |
                          ((cheats & 0xF0u) << 7) | ((cheats & 0x200u) << 8);
    uint8_t* m = NetMsg_MakeSetConfiguration(bits);
    NetMsg_Address(m, dbm_LocalSource(), 0);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_KLUMP, m);
}

void Dbm_PostFXSpawn(uint16_t kind, Sector* sector, const float point[3], uint16_t count)
{
    const int32_t index = DB_GetLevelSectorIndex(sector);
    uint8_t* m = NetMsg_MakeDbmFXSpawn(
        kind, index < 0 ? NETMSG_NO_SECTOR : static_cast<uint16_t>(index), count, point);
    if (++dbm_fxCount > 3 || !m) return;
    NetMsg_Address(m, dbm_LocalSource(), dbm_LocalSource());
    NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_KLUMP, m);
}

// Sends a chat line, or plays a sound when the text ends in ".wav". The file name is what follows
// the last space, colon or backslash, so "say: hello.wav" gives "hello.wav". It must be a plain
// name, and a local player must exist to play it at.
void Dbm_SendComment(const char* text, NetId destination)
{
    if (!text) return;
    const size_t n = strlen(text);
    // The length test comes first, so that text + n - 4 never points before the string.
    if (n >= 4 && strcasecmp(text + n - 4, ".wav") == 0)
    {
        const char* name = text;
        for (const char* p = text; *p; ++p)
            if (*p == ' ' || *p == ':' || *p == '\\') name = p + 1;
        Actor* player = Player_GetActor(LocalPlayer);
        if (!player || !NetMsg_IsPlainName(name)) return;
        DigiSound* sound = Sound_RegisterDigi(name, FourCC_Code("WAVD"), 64);
        if (sound) Misc_PlaySoundAtActor(sound, player, 64, 127, 8);
        return;
    }
    uint8_t* m = NetMsg_MakeDbmComment(text);
    NetMsg_Address(m, dbm_LocalSource(), destination);
    NetMsg_Post(destination, NETMSG_FLAG_RELIABLE | NETMSG_FLAG_KLUMP, m);
}

// The public way into dbm_Fill, adding the checks that one leaves out. A missing pattern or field
// list gives an empty string.
void Dbm_FillFields(const char* pattern, const char* const fields[5], char* out, uint32_t size)
{
    if (!out || size == 0) return;
    out[0] = 0;
    if (pattern && fields) dbm_Fill(pattern, fields, out, size);
}

// Turns a comment as sent into the line to show. It may be "$$", a message number and up to five
// fields, "~" and a message number, or plain text. The result is always terminated and cut to
// size.
void Dbm_ExpandComment(const char* text, char* out, uint32_t size)
{
    if (!out || !size) return;
    out[0] = 0;
    if (!text) return;
    int id = 0;
    if (text[0] == '$' && text[1] == '$' && sscanf(text + 2, "%d", &id) == 1)
    {
        char fields[5][80] = {};
        // For "$$12$$A$$B" the number is 12 and the search, starting behind the first "$$", lands
        // before A. Each round ends a field at the next "$$", giving A and then B; fields not
        // given stay empty, so their "%s" vanishes.
        const char* p = strstr(text + 2, "$$");
        for (int f = 0; f < 5 && p; f++)
        {
            const char* next = strstr(p + 2, "$$");
            const size_t len = next ? static_cast<size_t>(next - (p + 2)) : strlen(p + 2);
            snprintf(fields[f], sizeof(fields[f]), "%.*s",
                     static_cast<int>(std::min<size_t>(len, 79)), p + 2);
            p = next;
        }
        char pattern[100] = {};
        Info_GetText(id, pattern, sizeof(pattern));
        const char* const list[5] = {fields[0], fields[1], fields[2], fields[3], fields[4]};
        dbm_Fill(pattern, list, out, size);
        return;
    }
    if (text[0] == '~' && sscanf(text + 1, "%d", &id) == 1 && id != 0)
    {
        char line[80] = {};
        Info_GetText(id, line, sizeof(line));
        snprintf(out, size, "%s", line);
        return;
    }
    // Anything else is shown as written, including "~0" and a "~" with no number after it.
    snprintf(out, size, "%s", text);
}

void Dbm_RequestServerCreateObject(const char* name, uint16_t sector, const float point[3],
                                   uint32_t word)
{
    uint8_t* m = NetMsg_MakeDBMReqMakeObject(name, sector, point, word);
    if (!m) return;
    NetMsg_Address(m, dbm_LocalSource(), NET_DEST_HOST_SERVER);
    NetMsg_Post(NET_DEST_HOST_SERVER, NETMSG_FLAG_RELIABLE | NETMSG_FLAG_KLUMP, m);
}

// Asks the host to let an actor's logic go ahead. The words are nid, 132, this client and the
// remaining arguments, so two arguments become four words; that is why argc + 2 is checked against
// the limit.
void Dbm_AskLogicPermission(int argc, const CmmWord* argv)
{
    if (argc < 2 || argc + 2 > static_cast<int>(NETMSG_PERMISSION_MAX)) return;
    const Actor* actor = reinterpret_cast<const Actor*>(argv[0]);
    if (!actor) return;
    NetId words[NETMSG_PERMISSION_MAX];
    uint32_t n = 0;
    words[n++] = actor->nid;
    words[n++] = 132;
    words[n++] = dbm_Local();
    for (int i = 1; i < argc; i++) words[n++] = static_cast<NetId>(argv[i]);
    uint8_t* m = NetMsg_MakeDbmAskForLogicPermission(n, words);
    if (!m) return;
    NetMsg_Address(m, dbm_LocalSource(), actor->nid);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, NET_CLIENT_HOST, 0), NETMSG_FLAG_KLUMP, m);
}

// Sends the grant back to the client that asked, whose number is the third argument, as
// dbm_Permission passed it in. The caller's array is changed: its second element becomes 133.
void Dbm_GrantLogicPermission(int argc, CmmWord* argv)
{
    if (argc < 3 || argc > static_cast<int>(NETMSG_PERMISSION_MAX)) return;
    const Actor* actor = reinterpret_cast<const Actor*>(argv[0]);
    if (!actor) return;
    argv[1] = 133;
    NetId words[NETMSG_PERMISSION_MAX];
    // The nid replaces the actor pointer, which would mean nothing on the other machine.
    words[0] = actor->nid;
    for (int i = 1; i < argc; i++) words[i] = static_cast<NetId>(argv[i]);
    uint8_t* m = NetMsg_MakeDbmGrantLogicPermission(static_cast<uint32_t>(argc), words);
    if (!m) return;
    NetMsg_Address(m, dbm_LocalSource(), actor->nid);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, static_cast<uint32_t>(argv[2]) & 0xFF, 0),
                NETMSG_FLAG_KLUMP, m);
}

// Writes a readable report of the clients and the objects in their tables. A client without a
// table gets its number and name only. Missing names are printed as empty strings.
void Dbm_DumpNetworkUsage(SysFile file, const char* levelName, const char* gameName,
                          const char* userName)
{
    SystemServices* s = S();
    if (!s || !file) return;
    const time_t now = time(nullptr);
    char when[64] = {};
    strftime(when, sizeof(when), "%a %b %d %H:%M:%S %Y", localtime(&now));
    s->FilePrintf(file, "Dustrel Network Usage Dump:\n");
    s->FilePrintf(file, "Time: %s\n", when);
    s->FilePrintf(file, "Level:%s\n", levelName ? levelName : "");
    s->FilePrintf(file, "Game Name: %s\n", gameName ? gameName : "");
    s->FilePrintf(file, "User Name: %s\n", userName ? userName : "");
    s->FilePrintf(file, "---------------------------------\n");
    s->FilePrintf(file, "Broadcast Client Id: %d\n", 0);
    s->FilePrintf(file, "Server Client Id: %d\n", 1);
    s->FilePrintf(file, "Static Ids Client Id: %d\n", 2);
    s->FilePrintf(file, "Player Client Id Start: %d\n\n", 3);
    static const char* const labels[3] = {"- BROADCAST CLIENT", "- SERVER CLIENT",
                                          "- STATIC ID's CLIENT"};
    // Runs parallel to the words below: the flag at one index is printed as the word at the same
    // index, so both must be extended together.
    static const uint32_t bits[10] = {
        LOGIC_PLAYER,       LOGIC_PROJECTILE,    LOGIC_BADGUY,   LOGIC_CORPSE, LOGIC_ITEM,
        LOGIC_HAS_RED_FLAG, LOGIC_HAS_BLUE_FLAG, LOGIC_HAS_BALL, LOGIC_IS_IT,  LOGIC_FX};
    static const char* const words[10] = {"PLAYER ", "PROJECTILE ", "BADGUY ",    "CORPSE ",
                                          "ITEM ",   "RED_FLAG ",   "BLUE_FLAG ", "HAS_BALL ",
                                          "IS_IT ",  "FX "};
    for (uint32_t c = 0; c < NET_CLIENTS; c++)
    {
        RouterClient* entry = Router_GetClient(c);
        s->FilePrintf(file, "Client Number: %d %s", static_cast<int>(c), c < 3 ? labels[c] : "");
        s->FilePrintf(file, "Name: %s\n", entry ? entry->name : "");
        if (!Dbm_HasTable(c)) continue;
        uint32_t address = 0;
        if (entry) memcpy(&address, entry->address.bytes + 4, 4);
        s->FilePrintf(file, "Net address: %x\n", address);
        s->FilePrintf(file, "Last heard from: %d\n",
                      entry ? static_cast<int>(entry->lastHeard) : 0);
        // Number 0 is skipped because it does not name an object; the last number of the table is
        // left out as well.
        for (uint32_t n = 1; n < DBM_ENTRIES - 1; n++)
        {
            void* object = Dbm_GetObjectPtr(c, static_cast<int32_t>(n));
            if (!object) continue;
            s->FilePrintf(file, "\t%d)\t%x\n", static_cast<int>(n),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)));
            const uint32_t tag = DB_TagOf(object);
            if (tag == DB_TAG_SECTOR)
                s->FilePrintf(file, "\t\tSECTOR: %d\n", static_cast<Sector*>(object)->index);
            else if (tag == DB_TAG_WALL)
            {
                const Wall* w = static_cast<Wall*>(object);
                s->FilePrintf(file, "\t\tWALL: %d in Sector: %d\n", w->index,
                              w->pSector ? w->pSector->index : -1);
            }
            else if (tag == DB_TAG_ACTOR)
            {
                const Actor* a = static_cast<Actor*>(object);
                s->FilePrintf(file, "\t\tACTOR: %x \tLogic Class:%x\n", a->acadId, a->logicClass);
                s->FilePrintf(file, "\t\tAt X: %f\tY: %f\tZ: %f\n", a->x, a->y, a->z);
                char rep[64] = {};
                if (a->repResource)
                    Res_GetName(reinterpret_cast<ResHandle>(a->repResource), rep, sizeof(rep));
                if (rep[0])
                    s->FilePrintf(file, "\t\tActor Rep: %s\n", rep);
                else
                    s->FilePrintf(file, "\t\tActor Rep: None\n");
                s->FilePrintf(file, "\t\t");
                for (int b = 0; b < 10; b++)
                    if (a->logicClass & bits[b]) s->FilePrintf(file, "%s", words[b]);
                s->FilePrintf(file, "\n");
            }
            else if (tag == DB_TAG_ATX)
                s->FilePrintf(file, "\t\tATX:\n");
            else if (tag == DB_TAG_GENERATOR)
                s->FilePrintf(file, "\t\tGEN:\n");
            else
                s->FilePrintf(file, "\t\tUNKNOWN:\n");
        }
    }
}

ServerCriticalState* Dbm_GetCriticalCopy(void)
{
    return &dbm_critical;
}

// Reports a change of frags to the host and leaves the local scores alone; those change when the
// host's table comes back. The team is the low four bits of the player's logic class, or
// 0xFFFFFFFF outside team games.
void Dbm_PostFragDelta(uint32_t client, int32_t delta)
{
    uint32_t team = 0xFFFFFFFFu;
    RouterClient* entry = Router_GetClient(client);
    if (dbm_TeamGame(dbm_Mode()) && entry && entry->playerActor)
        team = static_cast<Actor*>(entry->playerActor)->logicClass & 0xF;
    uint8_t* m = NetMsg_MakeDbmFragDelta(client, team, delta);
    NetMsg_Address(m, dbm_LocalSource(), 0);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, NET_CLIENT_HOST, 0),
                NETMSG_FLAG_RELIABLE | NETMSG_FLAG_KLUMP, m);
}

void Dbm_SortScores(void)
{
    // In game type 4 the hold times are brought up to date first, as two modes sort by them. The
    // argument 0 skips the re-sort in there, since the next line does it.
    if (dbm_GameType() == 4) Dbm_UpdateHoldTime(0);
    dbm_RebuildOrder();
}

// Keeps a client's hold times running between the host's tables. If the copied state names no
// holder, the player actors are searched for the matching logic flag.
void Dbm_UpdateHoldTime(int resort)
{
    if (Router_CountPlayers() < 2) return;
    const uint32_t now = dbm_Now();
    if (now - dbm_lastHoldStep <= 1000) return;
    const int32_t mode = dbm_Mode();
    uint32_t holder = dbm_HolderClient(dbm_critical, mode);
    if (!holder && (mode == 2 || mode == 3))
    {
        const uint32_t flag = mode == 3 ? LOGIC_HAS_BALL : LOGIC_IS_IT;
        for (Actor* p = Actor_FirstPlayer(); p; p = Actor_NextPlayer())
            if (p->logicClass & flag)
            {
                holder = Dbm_ClientOf(p->nid);
                break;
            }
    }
    const uint32_t seconds = (now - dbm_lastHoldStep) / 1000;
    // Moves on by whole seconds only, so the remainder counts next time: 2700 ms credits 2 seconds
    // and leaves 700 ms. It also moves on without a holder, so that time is not credited to anyone
    // later.
    dbm_lastHoldStep += seconds * 1000;
    dbm_AddHold(holder, static_cast<int32_t>(seconds));
    if (resort) dbm_RebuildOrder();
}

// Sends the host's score table and then checks the limits; other machines return at once. The time
// limit is tested only here, so it takes effect at the next call after it has run out.
void Dbm_PostFragUpdate(void)
{
    if (dbm_Local() != NET_CLIENT_HOST || dbm_GameType() != 5) return;
    dbm_HostHoldStep();
    uint16_t teams[2] = {static_cast<uint16_t>(dbm_teamScores[1]),
                         static_cast<uint16_t>(dbm_teamScores[2])};
    // The highest client number plus one, because the pairs are indexed from client 0; the result
    // is capped at the table's size.
    uint32_t clients = Router_GetHighestClient() + 1;
    if (clients > DBM_SCORE_CLIENTS) clients = DBM_SCORE_CLIENTS;
    uint16_t pairs[DBM_SCORE_CLIENTS][2];
    for (uint32_t c = 0; c < clients; c++)
    {
        pairs[c][0] = static_cast<uint16_t>(dbm_scores[c].frags);
        pairs[c][1] = static_cast<uint16_t>(dbm_scores[c].hold);
    }
    uint8_t* m = NetMsg_MakeDbmFragUpdate(2, teams, static_cast<uint16_t>(clients), pairs);
    if (m)
    {
        NetMsg_Address(m, dbm_LocalSource(), 0);
        NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_KLUMP, m);
    }
    if (!dbm_levelEnded)
    {
        bool ends = false;
        if (dbm_fragLimit)
        {
            // In a team game either team total may reach the limit; otherwise any ranked client
            // may, client 0 excepted. This reads dbm_order, so the scores have to be sorted before
            // the call.
            if (dbm_TeamGame(dbm_Mode()))
                ends = dbm_teamScores[1] >= static_cast<int32_t>(dbm_fragLimit) ||
                       dbm_teamScores[2] >= static_cast<int32_t>(dbm_fragLimit);
            else
                for (uint32_t i = 0; i < dbm_orderCount; i++)
                    if (dbm_order[i] != 0 &&
                        dbm_scores[dbm_order[i]].frags >= static_cast<int32_t>(dbm_fragLimit))
                        ends = true;
        }
        const uint32_t start = Server_GetGameStartTime();
        // A start time of 0 means the clock has not begun, so no time limit applies. A limit of 10
        // minutes is 600000 ms and must be exceeded, not just reached.
        if (dbm_timeLimit && start && dbm_Now() - start > dbm_timeLimit * 60000u) ends = true;
        if (ends)
        {
            uint8_t* end = NetMsg_MakeDBMEndLevel("~5126");
            NetMsg_Address(end, dbm_LocalSource(), 0);
            NetMsg_PostAndMirror(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_KLUMP, end);
            dbm_levelEnded = true;
        }
    }
    dbm_BuildScoreTable();
}

// Copies the live clients' scores into the results table. It works only in game state 1, so the
// last scores of the game stay in the table once the state changes.
void dbm_BuildScoreTable(void)
{
    if (GameState != 1) return;
    for (uint32_t c = 0; c < DBM_SCORE_CLIENTS; c++)
    {
        RouterClient* entry = nullptr;
        if (!dbm_ClientLive(c, &entry)) continue;
        Actor* actor = static_cast<Actor*>(entry->playerActor);
        Result* found = nullptr;
        for (Result& r : dbm_results)
        {
            // Rows fill from the front and are not freed singly, so the first unused row proves
            // that the name is not in the table yet. When all rows belong to others, the client is
            // left out.
            if (!r.used)
            {
                r.used = 1;
                snprintf(r.name, sizeof(r.name), "%s", entry->name);
                found = &r;
                break;
            }
            if (strcmp(r.name, entry->name) == 0)
            {
                found = &r;
                break;
            }
        }
        if (!found) continue;
        found->identity =
            dbm_GameType() >= 4 && actor->playerIdentity ? actor->playerIdentity : 'U';
        found->team = actor->logicClass & 0xF;
        found->frags = dbm_scores[c].frags;
        found->hold = dbm_scores[c].hold;
    }
}

// Finds the nth best result by choosing the best remaining row n times, so n counts from 1. With
// frags of 5, 9 and 7, n = 2 picks 9 and then 7. Returns 0 when there are fewer rows or n is below
// 1. Output pointers may be null, but the name buffer must have ROUTER_NAME_BYTES.
int Dbm_GetRankedScore(int n, char* name, char* identity, uint32_t* team, int32_t* frags,
                       int32_t* hold)
{
    // Unused rows start out as already ranked, which keeps them out of the selection.
    for (Result& r : dbm_results) r.ranked = r.used ? 0 : 1;
    const int32_t mode = dbm_Mode();
    Result* pick = nullptr;
    for (int i = 0; i < n; i++)
    {
        Result *most = nullptr, *longest = nullptr, *shortest = nullptr;
        int32_t best = -100000, longHold = -1, shortHold = 10000000;
        for (Result& r : dbm_results)
        {
            if (r.ranked) continue;
            // The comparisons are strict, so of two equal rows the earlier one in the table ranks
            // first.
            if (r.frags > best) best = r.frags, most = &r;
            if (r.hold > longHold) longHold = r.hold, longest = &r;
            if (r.hold < shortHold) shortHold = r.hold, shortest = &r;
        }
        pick = mode == 2 ? shortest : mode == 3 ? longest : most;
        if (!pick) return 0;
        pick->ranked = 1;
    }
    if (!pick) return 0;
    if (name) snprintf(name, ROUTER_NAME_BYTES, "%s", pick->name);
    if (identity) *identity = pick->identity;
    if (team) *team = pick->team;
    if (frags) *frags = pick->frags;
    if (hold) *hold = pick->hold;
    return 1;
}

void Dbm_ClearScore(uint32_t client)
{
    if (client < DBM_SCORE_CLIENTS) dbm_scores[client] = DbmScore{};
}

void Dbm_ClearTeamScores(void)
{
    memset(dbm_teamScores, 0, sizeof(dbm_teamScores));
}

void Dbm_AddTeamScore(uint32_t team, int32_t delta)
{
    if (team < DBM_TEAMS) dbm_teamScores[team] = static_cast<int16_t>(dbm_teamScores[team] + delta);
}

// Returns a pointer into the table, so a caller can change the score directly; the order is not
// rebuilt by that. Null for a number outside the table.
DbmScore* Dbm_GetScore(uint32_t client)
{
    return client < DBM_SCORE_CLIENTS ? &dbm_scores[client] : nullptr;
}

int16_t Dbm_GetTeamScore(uint32_t team)
{
    return team < DBM_TEAMS ? dbm_teamScores[team] : 0;
}

// Writes at most room entries but returns the full count, which may be larger than room; a caller
// must not use it as the number written.
uint32_t Dbm_GetScoreOrder(uint8_t* order, uint32_t room)
{
    for (uint32_t i = 0; i < dbm_orderCount && i < room; i++) order[i] = dbm_order[i];
    return dbm_orderCount;
}

void Dbm_SetLimits(uint32_t fragLimit, uint32_t timeLimitMinutes)
{
    dbm_fragLimit = fragLimit;
    dbm_timeLimit = timeLimitMinutes;
}

int Dbm_HasLevelEnded(void)
{
    return dbm_levelEnded ? 1 : 0;
}

DbmNetLinks* Dbm_GetNetLinks(void)
{
    return &dbm_links;
}

void Dbm_AskPermission(Actor* actor, int32_t message)
{
    const CmmWord argv[2] = {CmmEng_Word(actor), message};
    Dbm_AskLogicPermission(2, argv);
}

// The 132 is a placeholder that Dbm_GrantLogicPermission replaces with 133; the client has to stay
// in third place, where that function looks for the receiver.
void Dbm_GrantPermission(Actor* actor, uint32_t client, int32_t message)
{
    CmmWord argv[4] = {CmmEng_Word(actor), 132, static_cast<CmmWord>(client), message};
    Dbm_GrantLogicPermission(4, argv);
}

void Dbm_PostActorObjectMessage(uint32_t type, uint32_t toNid, Actor* from)
{
    Dbm_PostObjectMessage(toNid, from ? from->nid : 0, type);
}

void Dbm_PostToServer(uint32_t message, uint32_t data1, uint32_t data2)
{
    uint8_t* m = NetMsg_MakeRouterMessage(message, 0, data1, data2);
    if (!m) return;
    // The same layout as the other ids with 256 added above the client number: client 3 gives 259
    // * 2048, which is 0x81800.
    NetMsg_Address(m, (256 + static_cast<uint32_t>(Router_GetLocalClient())) * 2048,
                   TRIGGER_SERVER_QUEUE);
    NetMsg_PostAndMirror(TRIGGER_SERVER_QUEUE, 0, m);
}

// Sends a hit to its target, which is both destination and origin, so the receiver passes the
// message to that actor's logic. Messages shorter than NETMSG_SHOT_BYTES are not handed on there.
void Dbm_PostShot(uint32_t target, uint32_t source, const ShotInfo* shot)
{
    NetShot n{};
    n.kind = static_cast<uint16_t>(shot->kind);
    n.damage = shot->damage;
    n.mass = shot->mass;
    n.rate = shot->rate;
    n.yaw = shot->yaw;
    n.pitch = shot->pitch;
    n.hit[0] = shot->query.hitX;
    n.hit[1] = shot->query.hitY;
    n.hit[2] = shot->query.hitZ;
    // The two hit details travel as their bit patterns.
    memcpy(&n.detail[0], &shot->query.contactA, 4);
    memcpy(&n.detail[1], &shot->query.contactY, 4);
    uint8_t* m = NetMsg_MakeDbmShot(&n);
    if (!m) return;
    NetMsg_Address(m, source, target);
    NetMsg_Post(target, 0, m);
}

// The sector must not be null, unlike in Dbm_PostSoundPosition, which sends NETMSG_NO_SECTOR in
// that case.
void Dbm_PostExplosion(const char* name, Sector* sector, const float position[3])
{
    uint8_t* m = Msg_DbmExplosion(name, static_cast<uint16_t>(sector->index), position);
    if (m) NetMsg_Post(NET_DEST_ALL_OBJECTS, NETMSG_FLAG_RELIABLE, m);
}

void Dbm_PostSoundActor(uint32_t destination, uint32_t origin, const char* name, uint8_t priority,
                        uint8_t volume, uint32_t flags)
{
    uint8_t* m = Msg_SoundPlayActor(name, priority, volume, flags);
    if (!m) return;
    NetMsg_Address(m, origin, origin);
    NetMsg_Post(destination, NETMSG_FLAG_KLUMP, m);
}

void Dbm_PostSoundPosition(uint32_t destination, const char* name, uint8_t priority, uint8_t volume,
                           uint32_t flags, Sector* sector, const float* point)
{
    uint8_t* m = NetMsg_MakeSoundPlayPosition(
        name, priority, volume, flags,
        sector ? static_cast<uint16_t>(sector->index) : NETMSG_NO_SECTOR, point);
    if (m) NetMsg_Post(destination, NETMSG_FLAG_KLUMP, m);
}

void Dbm_AnnounceActor(Actor* actor)
{
    dbm_SendActorCreate(actor, 0);
}

// Asks the host to perform a use for this actor. The float is copied bit for bit into an integer
// and back in dbm_ProcessActorRequest, where a distance above 64 is refused.
void Dbm_PostUseObject(Actor* actor, uint32_t useId, float distance)
{
    uint32_t bits = 0;
    memcpy(&bits, &distance, sizeof(bits));
    uint8_t* m = NetMsg_MakeDbmActorUseObject(useId, bits);
    if (!m) return;
    NetMsg_Address(m, actor->nid, actor->nid);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, NET_CLIENT_HOST, 0), 0, m);
}

// Asks the host's server to leave a corpse where the player is, so it has to be called while the
// record still has its actor; without one nothing is sent.
void Dbm_PostCorpse(PlayerRecord* record)
{
    Actor* actor = record->actor;
    if (!actor) return;
    const float point[3] = {actor->x, actor->y, actor->z};
    uint8_t* m = NetMsg_MakeServerReqMakeMeACorpse(
        record->costumeName, static_cast<uint16_t>(record->chors[PLAYER_CHOR_DIE]),
        actor->sector ? static_cast<uint16_t>(actor->sector->index) : NETMSG_NO_SECTOR, point);
    if (!m) return;
    const int32_t local = Router_GetLocalClient();
    NetMsg_Address(m, static_cast<uint32_t>(local < 0 ? 1 : local) << 11, actor->nid);
    NetMsg_Post(NetId_Make(NET_CLASS_SERVER, NET_CLIENT_HOST, 0), NETMSG_FLAG_RELIABLE, m);
}

void Dbm_CommentAll(const char* text)
{
    Dbm_SendComment(text, NET_DEST_ALL_OBJECTS);
}

// Addressed to this client, so the line takes the message path instead of being shown directly.
// With no local client, number 1 is used.
void Dbm_CommentLocal(const char* text)
{
    const int32_t local = Router_GetLocalClient();
    Dbm_SendComment(text, NetId_Make(NET_CLASS_OBJECT, local < 0 ? 1u : uint32_t(local), 0));
}

// Cleared first, so places beyond the ranked clients read as 0. The array needs room for
// SCREEN_SCORE_PLACES entries.
void Dbm_GetRankingOrder(uint8_t* order)
{
    memset(order, 0, SCREEN_SCORE_PLACES);
    Dbm_GetScoreOrder(order, SCREEN_SCORE_PLACES);
}

uint32_t Dbm_GetRankedCount(void)
{
    uint8_t order[SCREEN_SCORE_PLACES];
    return Dbm_GetScoreOrder(order, SCREEN_SCORE_PLACES);
}

// Both output pointers must be valid. A client outside the table reads as zero frags and zero
// seconds.
void Dbm_GetClientScore(uint32_t client, int32_t* score, int32_t* seconds)
{
    const DbmScore* s = Dbm_GetScore(client);
    *score = s ? s->frags : 0;
    *seconds = s ? s->hold : 0;
}

int32_t Dbm_GetTeamTotal(int team)
{
    return int32_t(Dbm_GetTeamScore(uint32_t(team)));
}
