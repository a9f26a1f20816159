// The world database's network side: every message for an object (or the game as a whole)
// arrives here from the router's object queue, objects unknown here are asked for, and the
// score and frag tables of a match are kept and broadcast.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"
#include "win/src/multiplayer/netmsg.h"

struct Actor;
struct Sector;
struct DigiSound;
struct WorldEvent;

constexpr uint32_t DBM_REQUEST_SLOTS = 40;
constexpr uint32_t DBM_REQUEST_HOLD_MS = 2000;
constexpr uint32_t DBM_SCORE_CLIENTS = 255;
constexpr uint32_t DBM_TEAMS = 6;
constexpr uint32_t DBM_RESULTS = 50;
constexpr uint32_t DBM_OBJECT_LIST_ENTRIES = 200;

struct DbmScore
{
    int16_t frags;
    int16_t hold; // whole seconds
};

// Clears the request, score and end-of-level state (a new game).
void Dbm_ResetNet(void);

void Dbm_ProcessRequests(void);
void Dbm_RequestObject(NetId destination, uint32_t nid);
int dbm_ThrottleObjectRequest(uint32_t nid);
void dbm_SendActorCreate(Actor* actor, NetId destination);
int Dbm_StartDelayElapsed(void);
void Dbm_PostObjectList(void);
void Dbm_PostGameConfiguration(void);
// A header-only object message of `type` to the object `nid` (its origin) from `source`.
void Dbm_PostObjectMessage(NetId nid, NetId source, uint32_t type);
// The world database's posts to the other machines.
// A world event: this machine's copy is delivered at once, the other machines get theirs
// through the router while a session is open.
void Dbm_PostAndMirrorEvent(const WorldEvent* event);
// A world event for the machine that owns its origin: delivered here when that is this one
// (or there is no session), else sent there.
void Dbm_PostEventToOwner(const WorldEvent* event);
// A shattered wall, to every other machine while a session is open.
void Dbm_PostShatterWall(int32_t sectorIndex, int32_t wallIndex);
// The freed NID's ActorDelete to every other client, from this one.
void Dbm_PostActorDelete(uint32_t nid);
// A chor set on an actor: an eye actor's player record keeps it, and every machine (this one
// too) changes the sprite when the message comes back to it.
void Dbm_PostActorChor(Actor* actor, uint32_t chor);
// An actor's new position, to every other machine; a negative sector index is none.
void Dbm_PostActorPosition(Actor* actor, float x, float y, float z, int32_t sectorIndex);
// A push (x and z) for the actor `nid` names, addressed to it as its origin too: the world
// database's network side hands a message to the object its origin names.
void Dbm_PostAddVelocity(uint32_t nid, float x, float z);
void Dbm_PostFXSpawn(uint16_t kind, Sector* sector, const float point[3], uint16_t count);
void Dbm_SendComment(const char* text, NetId destination);
// Fills `out` with a received comment as it is shown; peers' texts are never used as formats.
void Dbm_ExpandComment(const char* text, char* out, uint32_t size);
// A comment's text filled with up to five fields: only "%s" (and "%%") take part; every other
// conversion stays as written, whatever text the message table holds.
void Dbm_FillFields(const char* pattern, const char* const fields[5], char* out, uint32_t size);
void Dbm_RequestServerCreateObject(const char* name, uint16_t sector, const float point[3],
                                   uint32_t word);
ServerCriticalState* Dbm_GetCriticalCopy(void);
// The logic-permission exchange: argv[0] is the local actor, argv[1] the message, then its words.
void Dbm_AskLogicPermission(int argc, const intptr_t* argv);
void Dbm_GrantLogicPermission(int argc, intptr_t* argv);
// The inventory's side of it: this machine asks for the message on its actor; the host grants a
// client the message on the actor (its reply, 132).
void Dbm_AskPermission(Actor* actor, int32_t message);
void Dbm_GrantPermission(Actor* actor, uint32_t client, int32_t message);
// An object message (a nudge, a hit result) from an actor (null: from none) to the object
// `toNid` names.
void Dbm_PostActorObjectMessage(uint32_t type, uint32_t toNid, Actor* from);
// A request for the host's server queue, from this machine.
void Dbm_PostToServer(uint32_t message, uint32_t data1, uint32_t data2);
// One frame's merged hits on a target as a Shot message to the target's owner.
void Dbm_PostShot(uint32_t target, uint32_t source, const ShotInfo* shot);
// An explosion for every machine's effects.
void Dbm_PostExplosion(const char* name, Sector* sector, const float position[3]);
// A sound for the machines whose players hear it: at the actor the origin names there, or at
// a point (a null sector: none); posted unreliably with klumps allowed.
void Dbm_PostSoundActor(uint32_t destination, uint32_t origin, const char* name, uint8_t priority,
                        uint8_t volume, uint32_t flags);
void Dbm_PostSoundPosition(uint32_t destination, const char* name, uint8_t priority, uint8_t volume,
                           uint32_t flags, Sector* sector, const float* point);
// A new actor made here, announced to every machine.
void Dbm_AnnounceActor(Actor* actor);
// A client's use is the host's to perform: the distance travels as its float's bits.
void Dbm_PostUseObject(Actor* actor, uint32_t useId, float distance);
// A network player's body stays as a corpse the host makes.
struct PlayerRecord;
void Dbm_PostCorpse(PlayerRecord* record);
// Obituaries: to every client, or to this one only.
void Dbm_CommentAll(const char* text);
void Dbm_CommentLocal(const char* text);
// The debug dump of every client's table ("dunet.dmp").
void Dbm_DumpNetworkUsage(SysFile file, const char* levelName, const char* gameName,
                          const char* userName);

// Scores and frag tables.
void Dbm_PostFragDelta(uint32_t client, int32_t delta);
void Dbm_SortScores(void);
void Dbm_UpdateHoldTime(int resort);
void Dbm_PostFragUpdate(void);
int Dbm_GetRankedScore(int n, char* name, char* identity, uint32_t* team, int32_t* frags,
                       int32_t* hold);
void dbm_BuildScoreTable(void);
void Dbm_ClearScore(uint32_t client);
void Dbm_ClearTeamScores(void);
void Dbm_AddTeamScore(uint32_t team, int32_t delta);
DbmScore* Dbm_GetScore(uint32_t client); // null beyond the table
int16_t Dbm_GetTeamScore(uint32_t team);
uint32_t Dbm_GetScoreOrder(uint8_t* order, uint32_t room); // the count
// The status screen's score order: the clients by rank in `order` (room for 255), the rest 0.
void Dbm_GetRankingOrder(uint8_t* order);
// How many clients the status screen's score order ranks.
uint32_t Dbm_GetRankedCount(void);
// A client's frags and hold seconds, 0 and 0 beyond the table.
void Dbm_GetClientScore(uint32_t client, int32_t* score, int32_t* seconds);
int32_t Dbm_GetTeamTotal(int team);
void Dbm_SetLimits(uint32_t fragLimit, uint32_t timeLimitMinutes);
int Dbm_HasLevelEnded(void);

// What the world database's network side asks of the shell: the local player's spawn at the
// host's start, the game the host names, the game's end, and closing the open dialogs.
struct DbmNetLinks
{
    void (*SpawnPlayer)(const NetStartPosition* start);
    int (*BeginGame)(const char* recipe); // 0 on success
    void (*EndGame)(void);
    void (*CloseAllDialogs)(void);
};
DbmNetLinks* Dbm_GetNetLinks(void);
