// The Logic module: what every enemy and logic-driven object shares. The messages that named
// logic functions receive, the common handler and the outer mode machine, the logic types
// registered by name, costumes and item keys (the descriptor copies of the level), the per-level
// pools and counters, and the saved forms of the module and of each logic record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/sector.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

// The argument vector of every named logic function: {actor, message, data, extra}, passed
// with an argument count of 3 or 4. Words are pointer-sized (they carry addresses).
enum LogicWord
{
    LOGIC_ARG_ACTOR = 0,
    LOGIC_ARG_MESSAGE = 1,
    LOGIC_ARG_DATA = 2,
    LOGIC_ARG_EXTRA = 3,
};

// Message numbers.
constexpr int32_t LOGIC_MSG_WEAPON_RESET = -100;
constexpr int32_t LOGIC_MSG_ATTACK = 1;
constexpr int32_t LOGIC_MSG_ANIM_VALUE = 2;
constexpr int32_t LOGIC_MSG_ANIM_EVENT = 3;
constexpr int32_t LOGIC_MSG_SCENERY4 = 4;
constexpr int32_t LOGIC_MSG_SCENERY5 = 5;
constexpr int32_t LOGIC_MSG_DELETE_REQUEST = 94;
constexpr int32_t LOGIC_MSG_ANIM_EVENT96 = 96;
constexpr int32_t LOGIC_MSG_ANIM_HELD = 97;
constexpr int32_t LOGIC_MSG_ANIM_LOOPED = 98;
constexpr int32_t LOGIC_MSG_ANIM_ENDED = 99;
constexpr int32_t LOGIC_MSG_CREATE = 101;
constexpr int32_t LOGIC_MSG_DELETE = 102;
constexpr int32_t LOGIC_MSG_TOUCHED = 103;
constexpr int32_t LOGIC_MSG_INV_REMOVED = 104;
constexpr int32_t LOGIC_MSG_INV_RESELECT = 113;
constexpr int32_t LOGIC_MSG_INV_USE = 114;
constexpr int32_t LOGIC_MSG_TOUCHED_MOVING = 116;
constexpr int32_t LOGIC_MSG_TICK = 118;
constexpr int32_t LOGIC_MSG_OBJECT = 120;
constexpr int32_t LOGIC_MSG_SAVE = 123;
constexpr int32_t LOGIC_MSG_RESTORE = 124;
constexpr int32_t LOGIC_MSG_ALERT = 125;
constexpr int32_t LOGIC_MSG_NEIGHBOUR_WOUNDED = 126;
constexpr int32_t LOGIC_MSG_NEIGHBOUR_KILLED = 127;
constexpr int32_t LOGIC_MSG_MOOD12 = 128;
constexpr int32_t LOGIC_MSG_MOOD13 = 129;
constexpr int32_t LOGIC_MSG_STARTLE = 130;
constexpr int32_t LOGIC_MSG_MOOD14 = 131;
constexpr int32_t LOGIC_MSG_PERMISSION_ASK = 132;
constexpr int32_t LOGIC_MSG_PERMISSION_GRANTED = 133;

// Object message (120) types: the type word of the carried network message.
constexpr uint32_t LOGIC_NET_SHOT = 2001;
constexpr uint32_t LOGIC_NET_ADD_VELOCITY = 2002;
constexpr uint32_t LOGIC_NET_USED = 2003;
constexpr uint32_t LOGIC_NET_KILLED_TARGET = 2019;
constexpr uint32_t LOGIC_NET_WOUNDED_TARGET = 2020;

// Events of Logic_HandleEvent.
enum LogicEvent : uint32_t
{
    LOGIC_EV_TICK = 1,
    LOGIC_EV_ARRIVED = 2,
    LOGIC_EV_NO_PROGRESS = 3,
    LOGIC_EV_ATTACKED = 4,
    LOGIC_EV_PAIN = 5,
    LOGIC_EV_DEATH = 6,
    LOGIC_EV_ANIMATION = 7,
    LOGIC_EV_KILLED_TARGET = 8,
    LOGIC_EV_WOUNDED_TARGET = 9,
    LOGIC_EV_NEIGHBOUR_WOUNDED = 10,
    LOGIC_EV_NEIGHBOUR_KILLED = 11,
    LOGIC_EV_MOOD12 = 12,
    LOGIC_EV_MOOD13 = 13,
    LOGIC_EV_MOOD14 = 14,
    LOGIC_EV_BLOCKED = 15,
};

// Mode word values; the pending bit asks for the mode on the next event.
constexpr uint32_t LOGIC_MODE_PENDING = 0x80000000u;
constexpr uint32_t LOGIC_MODE_IDLE = 1;
constexpr uint32_t LOGIC_MODE_ACTIVE = 2;
constexpr uint32_t LOGIC_MODE_HIT = 8;
constexpr uint32_t LOGIC_MODE_SHORT = 0x2000;
constexpr uint32_t LOGIC_MODE_DYING = 0x3C0;

constexpr float LOGIC_MOOD_MAX = 7.0f;
constexpr int LOGIC_STACK_LIMIT = 20;
constexpr uint32_t LOGIC_AI_PENDING7 = 0x80000007u; // the AI state that empties the stack

// The kind descriptor: built-in ones per kind, and one copy per ITEM used in the level.
constexpr int LOGIC_NAME_FIELD = 33;
struct LogicRecord;
struct EnemyStatic
{
    char name[LOGIC_NAME_FIELD]; // the ITEM's name for a copy; the built-in's name otherwise
    char weaponName[LOGIC_NAME_FIELD];
    int32_t weaponKind; // 0 fist, 1 gun
    float radius;       // 0 = from the costume
    float height;
    uint32_t losTimerTime, watchTimerTime, reaquireTimerTime;
    float minFollowDist, maxFollowDist;
    int32_t radialVariance;
    float walkSpeed, runSpeed, fovDist;
    int32_t fov;
    uint32_t shootTimerTime, tauntTimerTime;
    int32_t shootChor, walkChor, chestDieChor, hitChor, watchChor, duckChor;
    float health;
    uint32_t duckTimerTime;
    float moveInaccuracy, weaponInaccuracy, panicInaccuracy;
    char shootSound[LOGIC_NAME_FIELD];
    char dropItem[LOGIC_NAME_FIELD];
    float activateRadius;
    int32_t legDieChor, leftDieChor, rightDieChor;
    float confidence, panicRate;
    int32_t runChor, walkShootChor, runShootChor;
    int32_t aggressiveness;
    int32_t baseMode;
    int32_t shotMultiples;
    float maxStep, maxDrop, killDist, damage;
    char throwItem[LOGIC_NAME_FIELD];
    float throwMax, throwMin, throwVelocity;
    char hitSound[LOGIC_NAME_FIELD];
    char dieSound[LOGIC_NAME_FIELD];
    std::vector<std::string> tauntLists[3]; // LOS, NO_LOS, ALERT
    // The kind's own think function; null: the common one the link gives.
    uint32_t (*think)(Actor* actor, LogicRecord* record, uint32_t event);
};

enum LogicBuiltIn
{
    LOGIC_STATIC_BGY,
    LOGIC_STATIC_MARSHAL,
    LOGIC_STATIC_CIVILIAN,
    LOGIC_STATIC_KORVADO,
    LOGIC_STATIC_6L,
    LOGIC_STATIC_DRRUKEL,
    LOGIC_STATIC_TAD,
    LOGIC_STATIC_CHICKEN,
    LOGIC_STATIC_COUNT
};
// The built-in descriptors (names "BGYStatic", "MarshalStatic", ...), and the one of a name.
const EnemyStatic* Logic_GetBuiltIn(int which);
const EnemyStatic* Logic_FindBuiltIn(const char* name);

// An AI node as logic records keep it: 36 bytes when saved (kind, sector index, position, four
// words); `visible` belongs to the node module and is not saved.
struct LogicNode
{
    uint32_t kind;
    Sector* sector;
    float position[3];
    uint32_t words[4];
    uintptr_t visible;
};
struct LogicNodeEntry
{
    LogicNodeEntry* next;
    LogicNodeEntry* prev;
    LogicNode node;
};

// The per-actor state of an enemy or logic object. Kind code reaches the working words by name.
struct LogicRecord
{
    Actor* actor;
    LogicNodeEntry* nodeHead;
    LogicNodeEntry* nodeTail;
    uint8_t nodeCount;
    int8_t currentChor;
    float position[3]; // the position copy every move works on
    Sector* sector;
    Angle yaw;
    uint32_t lastTick;
    uint8_t chorFinished;
    LogicRecord* stack; // saved-state copies, top first
    uint8_t retry;
    float velocity[3];
    uint32_t baseMode;
    uint32_t mode;
    uint32_t aiState;
    uint8_t atRest, cleanKill, closeQuarters, stationary;
    uint32_t modeTimer;
    uint32_t kindWord0, kindWord1;
    uint32_t stateTimer;
    uint32_t kindWord2, kindWord3;
    uint32_t watchTimer;
    uint32_t shootTimer;
    uint32_t spareWord;
    uint32_t tauntTimer;
    EnemyStatic* desc;
    float health;
    Angle aimYaw;
    char lastTaunt[LOGIC_NAME_FIELD]; // the last taunt sound's name; empty = none
    int32_t nodeRef; // 0 none; -k the k-th own node entry; else the AI node's list index
    float confidence, panic;
    float moveDest[3];
    float moveSpeed;
    uint8_t arrived, idle, reactionRequest;
    uint32_t moveMode;
    Angle blockWallAngle;
    float stepTarget[3];
    Angle moveHeading;
    uint32_t noProgressTimer;
    uint8_t useLOS, useFOV, checkLowCover, targetVisible, targetKnown, targetLow;
    uint32_t prevSeen, lastSeen;
    Actor* target;
    float targetPos[3];
    Sector* targetSector;
    Angle targetAngle;
    uint32_t reactionWord;
    uint32_t evalTimer, seenUntil;
    Angle throwYaw, throwPitch;
    uint8_t fallSoundPlayed; // not saved
};

// What the module needs of the shots, the network and the shell above it, connected by the
// wiring point. A null slot does nothing (and yields 0).
struct LogicLink
{
    // Network: the object message's type word, its source NID and a reply to the shooter's owner.
    uint32_t (*messageType)(const void* message);
    uint32_t (*messageSource)(const void* message);
    void (*readAddVelocity)(const void* message, float out[3]);
    void (*postObjectMessage)(uint32_t type, uint32_t toNid, Actor* from);
    // The game: the showdown's level texts (the request to end the level is the triggers').
    void (*showdownTexts)(int nameIndex, int cleanKill);
};
void Logic_SetLink(const LogicLink* link);
LogicLink* Logic_GetLink(void);
// The object messages of the network side, for every gameplay module that receives or sends
// them: the type word (0 when none), the source NID (0 when none), a push's three components
// (zeros when the message is no readable push), and a message from an actor to the object
// `toNid` names (nothing while the network side is not wired).
uint32_t Logic_MessageType(const void* message);
uint32_t Logic_MessageSource(const void* message);
void Logic_ReadAddVelocity(const void* message, float out[3]);
void Logic_PostObjectMessage(uint32_t type, uint32_t toNid, Actor* from);

// Lifecycle and the per-level entries.
int Logic_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Logic_SysTerminate(void);
int Logic_SysStartup(void);
void Logic_SysShutdown(void);
int Logic_SysSave(SysWriteFunc write);
int Logic_SysRestore(SysReadFunc read);
int Logic_SysPause(void);
void Logic_SysResume(void);
int Logic_SysOpen(void);
int Logic_SysClose(void);

// The registered type names in registration order (24).
int Logic_TypeCount(void);
const char* Logic_TypeName(int index);
// Registers every type whose constructor the link gives; returns how many were registered.
int Logic_RegisterTypes(void);

uint32_t Logic_Dispatch(int argc, CmmWord* argv, LogicRecord* record);
uint32_t Logic_HandleEvent(Actor* actor, LogicRecord* record, uint32_t event);
void Logic_Broadcast(LogicRecord* record, int32_t message);

// Names an actor's logic only when a function of that name is registered: a missing one is
// logged and refused (0 set, 1 refused or the actor already has a logic).
int Logic_SetActorLogic(Actor* actor, const char* name, uintptr_t data);
int Logic_CreateEnemy(Actor* actor, LogicRecord* record, MHANDLE item);
int Logic_CreateObject(Actor* actor, LogicRecord* record, MHANDLE item);
int Logic_LoadCostume(Actor* actor, MHANDLE item);
// Reads the ITEM's keys into the record's descriptor (copy null: find or make the level's copy
// named after the ITEM). Returns whether keys were read.
int Logic_LoadItemKeys(LogicRecord* record, MHANDLE item, EnemyStatic* copy);
// The record's defaults after its keys.
void Logic_InitRecord(LogicRecord* record);
void Logic_PushState(LogicRecord* record);
void Logic_PopState(LogicRecord* record);
int Logic_StackDepth(const LogicRecord* record);
void Logic_FreeStack(LogicRecord* record);
// The stack and the own node list (the record itself is the caller's).
void Logic_FreeRecord(LogicRecord* record);

void Logic_SetAllKilled(void);
void Logic_UncountEnemy(Actor* actor);
float Logic_GetEnemyTotal(void);
float Logic_GetEnemyKilled(void);
void Logic_CountKill(void);
int Logic_CopyCount(void); // descriptor copies of the level
EnemyStatic* Logic_FindCopy(const char* name);
void Logic_AddSpot(Sector* sector, float x, float y, float z);
int Logic_SpotCount(void);
// The i-th spot in list order; 1 when there is none.
int Logic_GetSpot(int index, Sector** sector, float* x, float* y, float* z);

// The logic clock and the next wake of the tick being handled; the dispatch random word.
uint32_t Logic_GetClock(void);
uint32_t Logic_GetNextWake(void);
void Logic_LowerWake(uint32_t due);
uint32_t Logic_GetRandomWord(void);
// The clocks all enemies share: the next shot and the next taunt (saved with the module).
uint32_t Logic_GetShotClock(void);
void Logic_SetShotClock(uint32_t time);
uint32_t Logic_GetTauntClock(void);
void Logic_SetTauntClock(uint32_t time);
uint32_t Logic_GetLastAnimMessage(void);

// Stream operations, one code for both directions: io returns 0 on success.
typedef int (*LogicIoFunc)(void* data, uint32_t bytes);
int Logic_SaveRestoreLong(LogicIoFunc io, void* value);
// u8 length (at most 255, longer is cut modulo 256), then the characters; `size` bounds the
// restored text including its terminator.
int Logic_SaveRestoreString(LogicIoFunc io, char* text, uint32_t size);
// The record in its saved layout. Restore fills a fresh record; 0 on success, 1 when the stream
// failed or held values no record can have.
int Logic_SaveRecord(LogicIoFunc io, LogicRecord* record);
int Logic_RestoreRecord(LogicIoFunc io, LogicRecord* record);
