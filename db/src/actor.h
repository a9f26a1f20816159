// Actors: every thing in the world that is not architecture. The Actor module owns the records
// of the open level: a pool, one world list, the actor list of each sector, the player list,
// serial numbers and network ids, the logic named for each and called by name, the per-tick
// update, deletion, the "ActB" saved-game block and the debug dump.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "eng/src/math/emath.h"
#include "util/src/sysserv.h"

struct DeadReckInfo;
struct Sector;
struct View;

constexpr uint32_t ACTOR_TAG = 0x40000;

// Flags.
constexpr uint32_t ACTOR_MASTER = 0x1; // moved and ticked by Actor_UpdateAll
constexpr uint32_t ACTOR_MOBILE = 0x2;
constexpr uint32_t ACTOR_VISIBLE = 0x4;
constexpr uint32_t ACTOR_SHADE = 0x8;
constexpr uint32_t ACTOR_LIGHTSRC = 0x10;
constexpr uint32_t ACTOR_ISEYE = 0x20; // a player's eye: carries the player record and a view
constexpr uint32_t ACTOR_LOGIC_ON = 0x40;
constexpr uint32_t ACTOR_PROCESSED = 0x80; // logic ran this tick
constexpr uint32_t ACTOR_NO_COLLIDE = 0x100;
constexpr uint32_t ACTOR_IS_DUMMY = 0x200;
constexpr uint32_t ACTOR_AUTO_VELOCITY = 0x400; // takes its sector's floor motion
constexpr uint32_t ACTOR_CHEATER = 0x800;
constexpr uint32_t ACTOR_MAPNOSHOW = 0x2000;
constexpr uint32_t ACTOR_DEAD = 0x4000;
constexpr uint32_t ACTOR_CRITICAL_ITEM = 0x8000;
constexpr uint32_t ACTOR_FLAGS_DIRTY = 0x80000000;

// Logic class: a team number in bits 0-3, then class bits.
constexpr uint32_t LOGIC_TEAM_MASK = 0xF;
constexpr uint32_t LOGIC_RED_TEAM = 1;
constexpr uint32_t LOGIC_BLUE_TEAM = 2;
constexpr uint32_t LOGIC_GREEN_TEAM = 3;
constexpr uint32_t LOGIC_BLACK_TEAM = 4;
constexpr uint32_t LOGIC_PLAYER = 0x10;
constexpr uint32_t LOGIC_PROJECTILE = 0x20;
constexpr uint32_t LOGIC_LOGIC = 0x40;
constexpr uint32_t LOGIC_GOODGUY = 0x80;
constexpr uint32_t LOGIC_BADGUY = 0x100;
constexpr uint32_t LOGIC_SMART = 0x200;
constexpr uint32_t LOGIC_ITEM = 0x400;
constexpr uint32_t LOGIC_CORPSE = 0x800;
constexpr uint32_t LOGIC_NUDGE = 0x1000;
constexpr uint32_t LOGIC_SHOOT = 0x2000;
constexpr uint32_t LOGIC_VERMIN = 0x4000;
constexpr uint32_t LOGIC_GENERATEE = 0x8000;
constexpr uint32_t LOGIC_HAS_RED_FLAG = 0x10000;
constexpr uint32_t LOGIC_HAS_BLUE_FLAG = 0x20000;
constexpr uint32_t LOGIC_HAS_DOCUMENT = 0x40000;
constexpr uint32_t LOGIC_HAS_BALL = 0x80000;
constexpr uint32_t LOGIC_IS_IT = 0x100000;
constexpr uint32_t LOGIC_BOSS = 0x200000;
constexpr uint32_t LOGIC_EXPLODE = 0x400000;
constexpr uint32_t LOGIC_FX = 0x800000;        // not saved
constexpr uint32_t LOGIC_IN_LOBBY = 0x1000000; // logic not run
constexpr uint32_t LOGIC_CLOAKED = 0x2000000;
constexpr uint32_t LOGIC_CIVILIAN = 0x4000000;
constexpr uint32_t LOGIC_PIXEL_TEST = 0x80000000;

// Representation kinds.
constexpr uint32_t ACTOR_REP_NONE = 0;
constexpr uint32_t ACTOR_REP_SPRITE = 1; // a WaxInstance, resource type "WAXF"
constexpr uint32_t ACTOR_REP_3DO = 2;    // an Obj3DOInstance, resource type "3DOF"

// Display marks.
constexpr uint8_t ACTOR_SHOWING_TEAM = 0x1;
constexpr uint8_t ACTOR_SHOWING_CHEATER = 0x2;

// Logic messages this module sends.
constexpr uint32_t ACTOR_MSG_DELETE = 102;
constexpr uint32_t ACTOR_MSG_TICK = 118;
constexpr uint32_t ACTOR_MSG_NETWORK = 120;
constexpr uint32_t ACTOR_MSG_SAVE = 123;
constexpr uint32_t ACTOR_MSG_RESTORE = 124;
constexpr uint32_t ACTOR_MSG_DISPATCH_DELETE = 94;

constexpr int ACTOR_LOGIC_NAME = 32;
constexpr int ACTOR_ITEM_NAME = 20;

struct Actor
{
    uint32_t id;     // (own address & 0xFFFF) + 0x40000; 0 once deleted
    uint32_t number; // serial number; 0 as soon as deletion starts
    uint32_t acadId; // the object's id in the level's object file; 0 for run-time actors
    uint32_t nid;    // network object id; 0 = none
    uint32_t flags;
    Actor* worldPrev;
    Actor* worldNext;
    Actor* sectorPrev;
    Actor* sectorNext;
    float x, y, z; // y is up
    Angle pitch, yaw, roll;
    Sector* sector;
    float height;
    uint32_t extra[3]; // plain values carried through save, restore and replication
    uint8_t displayMarks;
    uint32_t colorCheckTime; // ms: next time team and cheater colours are looked at
    uint32_t repKind;
    Actor* attached;       // saved and restored as part of this one
    uintptr_t repResource; // resource handle of the costume or 3D object; 0 = none
    void* repInstance;     // the running WaxInstance or Obj3DOInstance
    float repScaleX, repScaleY;
    View* eyeView;
    Angle eyePitch, eyeYaw;
    float eyeHeight;
    uint32_t logicClass;
    float velX, velY, velZ;
    float accX, accY, accZ;
    float radius;        // negative counts as an item
    uint32_t timer;      // services-clock ticks before which the logic is not called again
    uintptr_t logicData; // the logic's data word (for an eye actor, the player record)
    char logicFunc[ACTOR_LOGIC_NAME]; // NUL padded; empty = no logic
    DeadReckInfo* deadReck;           // made on first use
    float lastFloor;                  // -2147483648.0 at creation
    char itemName[ACTOR_ITEM_NAME];   // network games
    uint32_t claimedBy;
    uint32_t claimExpiry; // platform-clock ms
    char playerIdentity;
    // View-space position, written by the engine's walk each frame (in memory only).
    float viewX, viewY, viewZ;
};

inline uint32_t Actor_IdentityOf(const Actor* actor)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(actor) & 0xFFFF) + ACTOR_TAG;
}

typedef void (*ActorDeleteFunc)(Actor* actor);

// What the Actor module needs of the modules above the world database, connected by the wiring
// point. Alone (null slots) it is a single-player game without network, views, costumes,
// player records, load screen, team colours or dead reckoning.
struct ActorLink
{
    // The level palette for the local player's new sector.
    void (*changePalette)(uint32_t palette);
    // The world's views in order (null past the last) and binding one to an eye actor.
    View* (*worldView)(int index);
    void (*setEyeActor)(View* view, Actor* actor);
    // The representation instance of a kind: freed, saved, read back for the resource.
    void (*freeInstance)(uint32_t kind, void* instance);
    int (*saveInstance)(uint32_t kind, void* instance, SysWriteFunc write);
    void* (*restoreInstance)(uint32_t kind, uintptr_t resource, Actor* owner, SysReadFunc read);
    // The colour value of a sprite instance (its user word).
    void (*setSpriteUser)(void* instance, uint32_t value);
    // Red team, blue team and cheater colour values of the loaded level.
    void (*colorValues)(uint32_t values[3]);
    int (*savePlayer)(Actor* actor, SysWriteFunc write);
    int (*restorePlayer)(Actor* actor, SysReadFunc read);
    // Load screen: text 903 and 30 more steps when a restore starts; progress every fourth.
    void (*loadBegin)(void);
    void (*loadProgress)(uint32_t count, uint32_t index);
    // ActorDelete (1023) for the freed NID to every other client, reliable.
    void (*postActorDelete)(uint32_t nid);
    // The dead-reckoning check of a local player or projectile after its tick.
    void (*checkDeadReckoning)(Actor* actor);
    // A sprite's new chor: kept in the player record of an eye actor, and ActorSetChor (1027)
    // posted to this machine and every other client, which changes the sprite.
    void (*setChor)(Actor* actor, uint32_t chor);
    // ActorSetPos (1020) with the point and the sector's index, origin the actor's NID, to
    // every other client, unreliable.
    void (*postPosition)(Actor* actor, float x, float y, float z, int32_t sectorIndex);
};
void Actor_SetLink(const ActorLink* link);
ActorLink* Actor_GetLink(void);

// Lifecycle (driven by the DB module) and the per-level entries.
int Actor_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Actor_SysTerminate(void);
int Actor_SysStartup(void);
void Actor_SysShutdown(void);
int Actor_SysSave(SysWriteFunc write);
int Actor_SysRestore(SysReadFunc read);
int Actor_SysPause(void);
void Actor_SysResume(void);
int Actor_SysOpen(void);
int Actor_SysClose(void);

// Stops the program with "Bad Actor" when the identity word does not match.
void Actor_Check(const Actor* actor);

Actor* Actor_New(void);
Actor* Actor_NewWithNID(uint32_t nid);
int Actor_Delete(Actor* actor);
int Actor_DeleteQuiet(Actor* actor);
int Actor_AddDeleteCallback(ActorDeleteFunc function);
int Actor_SetLogic(Actor* actor, const char* name, uintptr_t data);
void Actor_ClearLogic(Actor* actor);
void Actor_SetSector(Actor* actor, Sector* sector);
void Actor_SetPosition(Actor* actor, float x, float y, float z, Sector* sector);
int Actor_Claim(uint32_t client, Actor* actor);
// Only for a local actor that is no 3D object.
void Actor_SetChor(Actor* actor, uint32_t chor);
void Actor_PostPosition(Actor* actor, float x, float y, float z, Sector* sector);
// The actor's cylinder (absolute radius, its height) at the point, moving there from where it
// stands, as a body query from its sector with the given step; 1 when nothing blocks.
int Actor_CanMoveTo(Actor* actor, float x, float y, float z, float step);
void Actor_UpdateAll(void);
CmmWord Actor_Dispatch(int argc, CmmWord* argv);
void Actor_DumpAll(SysFile file);

Actor* Actor_First(void);
void Actor_AddPlayer(Actor* actor);
Actor* Actor_FirstPlayer(void);
Actor* Actor_NextPlayer(void);
Actor* Actor_FindByNumber(uint32_t number);
Actor* Actor_FindByAcadId(uint32_t acadId);
uintptr_t Actor_GetPlayerData(const Actor* actor);
int Actor_IsNotItem(const Actor* actor);
int Actor_IsItemLike(const Actor* actor);
void Actor_SetGlobalScale(float scale);
float Actor_GetGlobalScale(void);
int Actor_ToggleCloak(Actor* actor);
void actor_OnSectorDelete(Sector* sector);

// The actor frame time: seconds of the last tick, capped at 0.25, set once per tick.
float Actor_GetFrameTime(void);
void Actor_SetFrameTime(float seconds);
