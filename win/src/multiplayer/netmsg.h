// The NetMsg module: the vocabulary of game messages (network ids, classes, the 16-byte header,
// the type numbers and their names), one builder and one reader per message type, the three
// ways of sending a built message, and the scheduler of the network game's timed senders.
//
// Every message is written and read field by field, little-endian, never as a memory image.
// Builders are not re-entrant: each owns one static buffer, preceded by a u32 length word, and
// returns the message's address. Readers take the message and its length (what arrived), check
// every field against it, and give 0 when the message was read or 1 when it is refused (short,
// a count or length beyond the message, a name that is not a plain file name).
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

typedef uint32_t NetId;

constexpr uint32_t NETMSG_HEADER_BYTES = 16;
constexpr uint32_t NETMSG_MAX_BYTES = 2047; // one byte of the 2048-byte buffers is the kind
constexpr uint32_t NETMSG_FLAG_RELIABLE = 0x80000000u;
constexpr uint32_t NETMSG_FLAG_KLUMP = 0x40000000u;
constexpr uint32_t NETMSG_TYPE_MASK = 0x00FFFFFFu;

// Client numbers.
constexpr uint32_t NET_CLIENT_ALL = 0;
constexpr uint32_t NET_CLIENT_HOST = 1;
constexpr uint32_t NET_CLIENT_RESERVED = 2;
constexpr uint32_t NET_CLIENT_FIRST_JOINER = 3;
constexpr uint32_t NET_CLIENT_LAST_JOINER = 254;
constexpr uint32_t NET_CLIENTS = 256;

// Classes: the receiving queue a destination names.
constexpr uint32_t NET_CLASS_OBJECT = 0;
constexpr uint32_t NET_CLASS_TRIGGER = 1;
constexpr uint32_t NET_CLASS_SERVER = 2;
constexpr uint32_t NET_CLASS_ROUTER = 3;
constexpr uint32_t NET_CLASS_DEADRECK = 4;
constexpr uint32_t NET_CLASSES = 16;

constexpr NetId NetId_Make(uint32_t netClass, uint32_t client, uint32_t object)
{
    return ((netClass & 0xF) << 19) | ((client & 0xFF) << 11) | (object & 0x7FF);
}
constexpr uint32_t NetId_Client(NetId id)
{
    return (id >> 11) & 0xFF;
}
constexpr uint32_t NetId_Class(NetId id)
{
    return (id >> 19) & 0xF;
}
constexpr uint32_t NetId_Object(NetId id)
{
    return id & 0x7FF;
}
// Clearing the client bits makes a destination a broadcast of the same class and object.
constexpr NetId NetId_Broadcast(NetId id)
{
    return id & 0x7807FFu;
}

constexpr NetId NET_DEST_ALL_OBJECTS = 0;
constexpr NetId NET_DEST_ALL_SERVERS = 0x100000;  // a joiner's request for a client number
constexpr NetId NET_DEST_HOST_SERVER = 0x100800;  // requests to the host's server
constexpr NetId NET_DEST_ALL_ROUTERS = 0x180000;  // a client's announcement of itself
constexpr NetId NET_DEST_HOST_ROUTER = 0x180800;  // the records the host sends a joiner
constexpr NetId NET_DEST_ALL_DEADRECK = 0x200000; // dead-reckoning broadcasts

enum NetMsgType : uint32_t
{
    NETMSG_NULL = 1000,
    NETMSG_REQUEST_CLIENT_ID = 1001,
    NETMSG_FREE_CLIENT_ID,
    NETMSG_REQUEST_GAME_INFO,
    NETMSG_SET_GAME_INFO,
    NETMSG_REQUEST_RED_WON_LEVEL,
    NETMSG_REQUEST_BLUE_WON_LEVEL,
    NETMSG_REQUEST_END_LEVEL,
    NETMSG_REQUEST_END_GAME,
    NETMSG_REQUEST_START_POSITION,
    NETMSG_SET_START_POSITION,
    NETMSG_ADD_START_POSITION,
    NETMSG_REQUEST_NEW_IT,
    NETMSG_REQUEST_NEW_CHICKEN_HOLDER,
    NETMSG_MAKE_ME_A_CORPSE,
    NETMSG_SET_CLIENT_ADDRESS,
    NETMSG_MULTIPLEX_PACKET,
    NETMSG_HEALTH_PACKET,
    NETMSG_GET_CLIENT_DATA,
    NETMSG_REJECT_JOIN,
    NETMSG_ACTOR_SET_POS,
    NETMSG_ACTOR_CREATE_NEW,
    NETMSG_ACTOR_REQUEST_CREATE,
    NETMSG_ACTOR_DELETE,
    NETMSG_WALL_SET_NID,
    NETMSG_SECTOR_SET_NID,
    NETMSG_OBJECT_REQUEST,
    NETMSG_ACTOR_SET_CHOR,
    NETMSG_END_LEVEL,
    NETMSG_END_GAME,
    NETMSG_SET_CLIENT_GAME_INFO,
    NETMSG_START_HERE,
    NETMSG_POST_FRAG_DELTA,
    NETMSG_POST_FRAG_UPDATE,
    NETMSG_POST_COMMENT,
    NETMSG_POST_CHEAT,
    NETMSG_ACTOR_USE_OBJECT,
    NETMSG_INSTANT_ACTOR,
    NETMSG_FX_SPAWN,
    NETMSG_SET_NEW_IT,
    NETMSG_SET_NEW_CHICKEN_HOLDER,
    NETMSG_ASK_FOR_LOGIC_PERMISSION,
    NETMSG_GRANT_LOGIC_PERMISSION,
    NETMSG_CREATE_CORPSE,
    NETMSG_OBJECT_LIST,
    NETMSG_HAVE_SERVER_CREATE_OBJECT,
    NETMSG_QUERY_LAG_TIME,
    NETMSG_RESPONSE_LAG_TIME,
    NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO,
    NETMSG_POST_ARCHITECTURE_CHANGES,
    NETMSG_WALL_MESSAGE,
    NETMSG_SET_ATX_STATE_100,
    NETMSG_PLAY_SOUND_ACTOR,
    NETMSG_PLAY_SOUND_POSITION,
    NETMSG_STOP_SOUND,
    NETMSG_SET_GAME_CONFIGURATION,
    NETMSG_RESET_CTF_GAME,
    NETMSG_EXPLOSION,
    NETMSG_SHATTER_WALL,
    NETMSG_SERVER_CRITICAL,
    NETMSG_SHOT = 2001,
    NETMSG_ADD_VELOCITY = 2002,
};

// The header at the start of every message.
struct NetMsgHeader
{
    NetId destination;
    NetId source;
    NetId origin;
    uint32_t type;
};
void NetMsg_ReadHeader(const void* message, NetMsgHeader* header);
void NetMsg_WriteHeader(void* message, const NetMsgHeader& header);
uint32_t NetMsg_GetType(const void* message); // bits 0-23 of the type word
// Sets a built message's source and origin.
void NetMsg_Address(uint8_t* message, NetId source, NetId origin);
// A message's source NID.
uint32_t NetMsg_GetSource(const void* message);

// A built message's length, from the word in front of it.
uint32_t NetMsg_GetLength(const void* message);
// The name of a message's type; "(#%d)" in one static text for any other type.
const char* NetMsg_GetName(const void* message);
const char* NetMsg_GetTypeName(uint32_t type);

// The object header: zeroed, source = the local client's class-0 tag.
void NetMsg_StampObjectHeader(void* message);

// True when a name from a peer may name a local resource: not empty, printable, no directory
// part, no drive, no "..".
bool NetMsg_IsPlainName(const char* name);

// One line about a message a peer sent, without letting one peer grow the log: the first line
// of each (place, sender, type) is written as it is; the next ones are counted, and every
// NETMSG_REPEAT_SUMMARY-th writes the line once more with the count of those not written.
// `format` holds one "%s", the message's name.
constexpr uint32_t NETMSG_REPEAT_SUMMARY = 1024;
void NetMsg_LogFromPeer(SysLogFunc log, const char* format, const void* message);
void NetMsg_ResetLogRepeats(void);

// The join password never travels: a joiner asks the host for a challenge ("(1.1) ?"), and
// sends the tag, the challenge (16 hex digits) and a digest (32 hex digits) of the password,
// its own address and that challenge, made slow by a key derivation. Without a password the
// tag goes alone.
constexpr const char* NETMSG_VERSION_TAG = "(1.1) ";
constexpr uint32_t NETMSG_DIGEST_CHARS = 32;
constexpr uint32_t NETMSG_CHALLENGE_CHARS = 16;
constexpr char NETMSG_CHALLENGE_ASK = '?'; // after the tag: a joiner asking; first in a
                                           // RejectJoin text: the host's challenge
constexpr uint32_t NETMSG_KDF_ROUNDS = 20000;
// `challenge` is the host's (16 hex digits) or empty when none came yet.
void NetMsg_MakeJoinVersionText(const char* password, const NetAddress* address,
                                const char* challenge, char* out, uint32_t size);
// The challenge a version text names (empty when it names none) and whether its digest is the
// one of `password` (compared without regard to case) for the joiner's address; an empty
// password accepts any text with the tag.
bool NetMsg_CheckJoinVersionText(const char* text, const char* password, const NetAddress* address,
                                 char challenge[NETMSG_CHALLENGE_CHARS + 1]);
// PBKDF2 with HMAC-SHA-256 (the join digest's key derivation).
void NetMsg_Pbkdf2Sha256(const void* password, uint32_t passwordLength, const void* salt,
                         uint32_t saltLength, uint32_t rounds, uint8_t* out, uint32_t outLength);

// Records that cross the wire inside messages.
struct NetGameInfo
{
    uint32_t checksum; // does not travel
    uint32_t flags;
    uint32_t announcedChecksum;
    uint16_t gameType;
    uint16_t gameClass;
    char name[24];
};
struct NetStartPosition
{
    uint32_t sectorId;
    float x, y, z;
    float angles[3];
};
struct NetCriticalItem
{
    uint32_t nid;
    float x, y, z;
    uint16_t sector;
};
// The wire form of the team-game state: the holders and item records a class carries.
struct NetCritical
{
    uint32_t gameClass;
    uint32_t holder[2];       // C.T.F.: red, blue flag; Tag: "it"; K.F.C.: ball
    NetCriticalItem items[4]; // C.T.F.: red flag, blue flag, red base, blue base; K.F.C.: ball
};
// The fields of an actor that ActorCreateNew carries, in their order.
struct NetActorCreate
{
    uint16_t sector;
    uint16_t chor;
    uint32_t nid;
    uint32_t flags;
    float position[3];
    uint16_t angles[3];
    uint16_t representation;
    uint16_t eyePitch, eyeYaw;
    float eyeHeight;
    float velocity[3];
    float acceleration[3];
    float height;
    float radius;
    uint32_t extra[3];
    uint32_t logicClass;
};
struct NetShot
{
    uint16_t kind;
    float damage, mass, rate;
    uint16_t yaw, pitch;
    float hit[3];
    uint32_t detail[2];
};
// The status of a heartbeat report.
struct NetHeartBeat
{
    uint8_t status;
    uint32_t gameTime;
    int32_t gameClass;
    const char* gameName;
    const char* hostName;
    const char* location;
    uint8_t clients;
    uint8_t maxPlayers;
    uint32_t password;
    const char* extra;
};
constexpr uint32_t NETMSG_HEARTBEAT_BYTES = 184;
// Fills the 184-byte report (zeroed first).
void NetMsg_MakeHeartBeat(const NetHeartBeat& beat, uint8_t out[NETMSG_HEARTBEAT_BYTES]);
const char* NetMsg_GameClassName(int32_t gameClass);

// The team-game state every machine applies (the world database keeps this copy). Words 1, 3,
// 4, 6, 7 and 9 hold item actors, -1 while the host creates one, so every word is pointer-sized.
constexpr uintptr_t NETMSG_CREATING = ~uintptr_t(0);
struct ServerCriticalState
{
    uintptr_t words[12]; // 0 ball holder, 1 ball, 2 red holder, 3 red flag, 4 red base,
                         // 5 blue holder, 6 blue flag, 7 blue base, 8 document holder,
                         // 9 document, 11 "it"
};
// Reads a ServerCritical of the machine's game class into `state` and applies it to the players
// and the item actors; 1 when the message is refused.
int NetMsg_ApplyServerCritical(const void* m, uint32_t length, ServerCriticalState* state);

// ---- builders (each returns its static buffer's message) and readers ----

uint8_t* NetMsg_MakeRouterGeneric(uint32_t type);
uint8_t* NetMsg_MakeDbmGeneric(uint32_t type);
uint8_t* NetMsg_MakeDbmMessage(uint32_t type, uint32_t a, uint32_t b, uint32_t c);
uint8_t* NetMsg_MakeRouterMessage(uint32_t type, uint32_t a, uint32_t b, uint32_t c);
int NetMsg_BreakDbmMessage(const void* m, uint32_t length, uint32_t* a, uint32_t* b, uint32_t* c);

uint8_t* NetMsg_MakeServerRequestClientID(const NetAddress* address, const char* name,
                                          const char* versionText);
int NetMsg_BreakServerRequestClientID(const void* m, uint32_t length, NetAddress* address,
                                      char* name, uint32_t nameSize, char* text, uint32_t textSize);
uint8_t* NetMsg_MakeServerFreeClientID(uint32_t client);
int NetMsg_BreakServerFreeClientID(const void* m, uint32_t length, uint32_t* client);
uint8_t* NetMsg_MakeRouterSetClientAddr(uint32_t client, const NetAddress* address,
                                        const char* name);
int NetMsg_BreakRouterSetClientAddr(const void* m, uint32_t length, uint32_t* client,
                                    NetAddress* address, char* name, uint32_t nameSize);
uint8_t* NetMsg_MakeRouterRejectJoin(const char* text);
int NetMsg_BreakRouterRejectJoin(const void* m, uint32_t length, char* text, uint32_t size);

uint8_t* NetMsg_MakeServerSetGameInfo(const NetGameInfo* info);
int NetMsg_BreakServerSetGameInfo(const void* m, uint32_t length, NetGameInfo* info);
uint8_t* NetMsg_MakeDbmSetGameInfo(const NetGameInfo* info);
int NetMsg_BreakDbmSetGameInfo(const void* m, uint32_t length, NetGameInfo* info);
uint8_t* NetMsg_MakeServerRequestStartPosition(uint8_t team);
int NetMsg_BreakServerRequestStartPosition(const void* m, uint32_t length, uint8_t* team);
uint8_t* NetMsg_MakeServerSetStartPosition(const NetStartPosition* record);
uint8_t* NetMsg_MakeServerAddStartPosition(const NetStartPosition* record);
int NetMsg_BreakServerSetStartPosition(const void* m, uint32_t length, NetStartPosition* record);
uint8_t* NetMsg_MakeDbmStartHere(const NetStartPosition* record);
int NetMsg_BreakDbmStartHere(const void* m, uint32_t length, NetStartPosition* record);
uint8_t* NetMsg_MakeServerRequestNewIt(uint32_t client);
int NetMsg_BreakServerRequestNewIt(const void* m, uint32_t length, uint32_t* client);
uint8_t* NetMsg_MakeServerReqMakeMeACorpse(const char* costume, uint16_t chor, uint16_t sector,
                                           const float position[3]);
int NetMsg_BreakServerReqMakeMeACorpse(const void* m, uint32_t length, char* costume, uint32_t size,
                                       uint16_t* chor, uint16_t* sector, float position[3]);
uint8_t* NetMsg_MakeDbmCreateCorpse(const char* costume, uint16_t chor, uint16_t sector,
                                    const float position[3]);
int NetMsg_BreakDbmCreateCorpse(const void* m, uint32_t length, char* costume, uint32_t size,
                                uint16_t* chor, uint16_t* sector, float position[3]);

uint8_t* NetMsg_MakeDBMEndLevel(const char* text);
int NetMsg_BreakDBMEndLevel(const void* m, uint32_t length, char* text, uint32_t size);
uint8_t* NetMsg_MakeDbmComment(const char* text);
int NetMsg_BreakDbmComment(const void* m, uint32_t length, char* text, uint32_t size);
uint8_t* NetMsg_MakeDbmCheat(const char* text);
int NetMsg_BreakDbmCheat(const void* m, uint32_t length, char* text, uint32_t size);
uint8_t* NetMsg_MakeDbmFragDelta(uint32_t client, uint32_t team, int32_t delta);
int NetMsg_BreakDbmFragDelta(const void* m, uint32_t length, uint32_t* client, uint32_t* team,
                             int32_t* delta);
// pairs: {frags, hold seconds} per client 0 .. clientCount - 1.
uint8_t* NetMsg_MakeDbmFragUpdate(uint16_t teamCount, const uint16_t* teamScores,
                                  uint16_t clientCount, const uint16_t (*pairs)[2]);
// Fills at most teamRoom scores and clientRoom pairs; refuses counts beyond the message or the
// room.
int NetMsg_BreakDbmFragUpdate(const void* m, uint32_t length, uint16_t* teamCount,
                              uint16_t* teamScores, uint32_t teamRoom, uint16_t* clientCount,
                              uint16_t (*pairs)[2], uint32_t clientRoom);
uint8_t* NetMsg_MakeDbmSetNewIt(uint32_t client);
int NetMsg_BreakDbmSetNewIt(const void* m, uint32_t length, uint32_t* client);
uint8_t* NetMsg_MakeSetConfiguration(uint32_t bits);
int NetMsg_BreakSetGameConfig(const void* m, uint32_t length, uint32_t* bits);
uint8_t* Msg_ServerCritical(const NetCritical* state);
// The game class is the reader's own (the host announced it): the layout depends on it.
int NetMsg_BreakServerCritical(const void* m, uint32_t length, NetCritical* state);

uint8_t* NetMsg_MakeDbmActorSetPos(float x, float y, float z, uint16_t sector);
int NetMsg_BreakDbmActorSetPos(const void* m, uint32_t length, float* x, float* y, float* z,
                               uint16_t* sector);
uint8_t* NetMsg_MakeDbmActorCreateNew(const NetActorCreate* actor, const char* costume,
                                      const char* logic, const char* item);
int NetMsg_BreakDbmActorCreateNew(const void* m, uint32_t length, NetActorCreate* actor,
                                  char* costume, char* logic, char* item, uint32_t size);
uint8_t* NetMsg_MakeDbmWallSetNID(uint16_t sector, uint16_t wall);
int NetMsg_BreakDbmWallSetNID(const void* m, uint32_t length, uint16_t* sector, uint16_t* wall);
uint8_t* NetMsg_MakeDbmSectorSetNID(uint16_t sector);
int NetMsg_BreakDbmSectorSetNID(const void* m, uint32_t length, uint16_t* sector);
uint8_t* NetMsg_MakeDbmActorSetChor(uint16_t chor);
int NetMsg_BreakDbmActorSetChor(const void* m, uint32_t length, uint16_t* chor);
uint8_t* NetMsg_MakeDbmActorUseObject(uint32_t a, uint32_t b);
int NetMsg_BreakDbmActorUseObject(const void* m, uint32_t length, uint32_t* a, uint32_t* b);
uint8_t* NetMsg_MakeDbmInstantActor(uint16_t costume, uint16_t sector, const float position[3]);
int NetMsg_BreakDbmInstantActor(const void* m, uint32_t length, uint16_t* costume, uint16_t* sector,
                                float position[3]);
constexpr uint32_t NETMSG_OBJECT_LIST_MAX = (NETMSG_MAX_BYTES - 18) / 2;
uint8_t* NetMsg_MakeDbmObjectList(uint16_t count, const uint16_t* numbers);
int NetMsg_BreakDbmObjectList(const void* m, uint32_t length, uint16_t* count, uint16_t* numbers,
                              uint32_t room);
uint8_t* NetMsg_MakeDBMReqMakeObject(const char* item, uint16_t sector, const float position[3],
                                     uint32_t kind);
int NetMsg_BreakDBMReqMakeObject(const void* m, uint32_t length, char* item, uint32_t size,
                                 uint16_t* sector, float position[3], uint32_t* kind);
uint8_t* NetMsg_MakeDbmShatterWall(uint16_t sector, uint16_t wall);
int NetMsg_BreakDbmShatterWall(const void* m, uint32_t length, uint16_t* sector, uint16_t* wall);
constexpr uint32_t NETMSG_PERMISSION_MAX = 15;
uint8_t* NetMsg_MakeDbmAskForLogicPermission(uint32_t count, const NetId* nids); // null: > 15
uint8_t* NetMsg_MakeDbmGrantLogicPermission(uint32_t count, const NetId* nids);
int NetMsg_BreakDbmAskForLogicPermission(const void* m, uint32_t length, uint32_t* count,
                                         NetId nids[NETMSG_PERMISSION_MAX]);
int NetMsg_BreakDbmGrantLogicPermission(const void* m, uint32_t length, uint32_t* count,
                                        NetId nids[NETMSG_PERMISSION_MAX]);
uint8_t* NetMsg_MakeDbmShot(const NetShot* shot);
// The object messages that the actors' logics read, whole (the logics get the message only, so
// the world database's network side hands them on only when they are this long).
constexpr uint32_t NETMSG_SHOT_BYTES = 54;
constexpr uint32_t NETMSG_ADD_VEL_BYTES = 28;
int NetMsg_BreakDbmShot(const void* m, uint32_t length, NetShot* shot);
uint8_t* NetMsg_MakeDbmAddVel(float x, float y, float z);
int NetMsg_BreakDbmAddVel(const void* m, uint32_t length, float* x, float* y, float* z);
// The object messages as the logics and the player read them. A received message is a block of
// its own, without the length word in front of a built one: the world database's network side
// hands on only whole ones. A push (AddVel) read into `out`, all 0 when it is none or cannot
// be read.
void NetMsg_ReadAddVelocity(const void* m, float out[3]);
// A Shot message as a shot record and its source NID; 1 when it is none.
struct ShotInfo;
int NetMsg_ReadShot(const void* m, ShotInfo* out, uint32_t* source);
// A Shot message as the player's damage reads it: the kind, the damage, the direction and
// height of the hit, the shooter's client and the knock-back before the player's mass and
// factor; 1 when it is none.
struct PlayerShot;
int NetMsg_ReadPlayerShot(const void* m, PlayerShot* out);
uint8_t* NetMsg_MakeDbmFXSpawn(uint16_t kind, uint16_t sector, uint16_t count,
                               const float position[3]);
int NetMsg_BreakDbmFXSpawn(const void* m, uint32_t length, uint16_t* kind, uint16_t* sector,
                           uint16_t* count, float position[3]);
uint8_t* Msg_DbmExplosion(const char* name, uint16_t sector, const float position[3]);
int NetMsg_BreakDbmExplosion(const void* m, uint32_t length, uint16_t* sector, float position[3],
                             char* name, uint32_t size);
uint8_t* Msg_SoundPlayActor(const char* name, uint8_t priority, uint8_t volume, uint32_t flags);
int NetMsg_BreakSoundPlayActor(const void* m, uint32_t length, char* name, uint32_t size,
                               uint8_t* priority, uint8_t* volume, uint32_t* flags);
constexpr uint16_t NETMSG_NO_SECTOR = 0xFFFF;
uint8_t* NetMsg_MakeSoundPlayPosition(const char* name, uint8_t priority, uint8_t volume,
                                      uint32_t flags, uint16_t sector, const float position[3]);
int NetMsg_BreakSoundPlayPosition(const void* m, uint32_t length, char* name, uint32_t size,
                                  uint8_t* priority, uint8_t* volume, uint32_t* flags,
                                  uint16_t* sector, float position[3]);
uint8_t* NetMsg_MakeSoundStop(const char* name);
int NetMsg_BreakSoundStop(const void* m, uint32_t length, char* name, uint32_t size);
constexpr uint32_t NETMSG_ATX_MAX = (NETMSG_MAX_BYTES - 20) / 2;
uint8_t* NetMsg_MakeDbmSetAtxState100(uint16_t first, uint16_t count, const uint16_t* frames);
int NetMsg_BreakDbmSetAtxState100(const void* m, uint32_t length, uint16_t* first, uint16_t* count,
                                  uint16_t* frames, uint32_t room);

// ---- sending ----

// Flags: 0, NETMSG_FLAG_RELIABLE and/or NETMSG_FLAG_KLUMP. 0 when posted, 1 when not.
int NetMsg_Post(NetId destination, uint32_t flags, uint8_t* message);
void NetMsg_PostAndMirror(NetId destination, uint32_t flags, uint8_t* message);
// Sends kind + message straight to an address; the kind goes into the byte in front of the
// message (the high byte of its length word).
// `flags` are the driver's send flags (NET_SEND_RELIABLE, NET_SEND_MEMBER).
void NetMsg_SendRaw(uint8_t kind, const NetAddress* address, uint32_t flags, uint8_t* message);

// ---- module and scheduler ----

int NetMsg_SysInitialize(SystemServices* services, ModuleDesc* desc);
void NetMsg_SysTerminate(void);
int NetMsg_SysOpen(void);
int NetMsg_SysClose(void);
// In a network game, one task per third of a second: the local player's dead reckoning when it
// is due, the router's announcement, then the host's posts of the world.
void NetMsg_SysProcess(void);
