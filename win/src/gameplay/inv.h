// The Inv module: the objects a player carries (InvItem, a movable block held by handle in the
// player's slots and made from an ITEM file by its logic), the pickup records that ground actors
// hand to the player, their saved forms, and the named logic functions of carried and ground
// objects.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct PlayerRecord;
struct WaxInstance;

// Names hold 32 characters and are always terminated.
constexpr int INV_NAME_FIELD = 33;
constexpr int INV_PICKUP_NAME = 34;
constexpr int INV_MAX_PICKUPS = 64; // PICKUP_COUNT beyond this is damage

constexpr uint32_t INV_CLASS_WEAP = 0x57454150; // "WEAP"
constexpr uint32_t INV_CLASS_AMMO = 0x414D4D4F;
constexpr uint32_t INV_CLASS_HEAL = 0x4845414C;
constexpr uint32_t INV_CLASS_FUEL = 0x4655454C;
constexpr uint32_t INV_CLASS_ARMR = 0x41524D52;
constexpr uint32_t INV_CLASS_DOCU = 0x444F4355;
constexpr uint32_t INV_CLASS_BALL = 0x42414C4C;
constexpr uint32_t INV_CLASS_FLAG = 0x464C4147;
constexpr uint32_t INV_CLASS_GBAR = 0x47424152;
constexpr uint32_t INV_CLASS_GSAK = 0x4753414B;

struct InvItem
{
    uint32_t itemClass; // first four characters of ITEM_CLASS, the first in the high byte
    char name[INV_NAME_FIELD];
    char groundItem[INV_NAME_FIELD];
    char logicName[INV_NAME_FIELD];
    uint8_t noShow;
    uint8_t noDrop;
    ResHandle costume;
    WaxInstance* instance;
    DigiSound* useSound;
    DigiSound* failSound;
    int32_t flags;
    int32_t count;
    int32_t maxCount;
    int32_t useId;
    DigiSound* useSound2; // health objects: SOUND_0
};

struct InvPickupEntry
{
    char name[INV_PICKUP_NAME];
    int16_t count;
    int16_t message; // -1 none
    int16_t slot;
};

// A ground actor's pickup record (its logic data): a fixed block sized for its entries.
struct GroundPickup
{
    float x, y, z;
    DigiSound* sound;
    int16_t n;
    int16_t flags; // bit 0: not counted in the pickup statistics
    uint8_t armed; // 0: dropped by the local player and not yet walked away from
    InvPickupEntry entries[1];
};

// The instant ground object's record (health taken at once).
struct InstantPickup
{
    DigiSound* sound;
    uint8_t amount;
    int32_t message;
};

// What the module needs of the shell, the front end and the network, filled by the wiring; null
// slots do nothing (a single-player game on the host).
struct InvLink
{
    void (*postInfo)(int32_t id, int32_t argument, int hasArgument);
    // Network: claims, permission to the host and its grant, the critical state, wins.
    void (*askPermission)(Actor* actor, int32_t message);                    // to the host
    void (*grantPermission)(Actor* actor, uint32_t client, int32_t message); // to the client
    void (*broadcastCritical)(void);
    void (*requestWin)(int team);
    // The team-game state: the host's own copy (0) or the copy every machine received (1).
    struct InvCritical* (*critical)(int received);
};
void Inv_SetLink(const InvLink* link);
InvLink* Inv_GetLink(void);

// The team-game state, in the network's layout of words: holders are client numbers (0 none),
// items and bases actors; INV_CRITICAL_PLACING in an item's word of the received copy marks an
// item the host is creating.
enum InvCriticalWord
{
    INV_CW_BALL_HOLDER = 0,
    INV_CW_BALL = 1,
    INV_CW_RED_HOLDER = 2,
    INV_CW_RED_FLAG = 3,
    INV_CW_RED_BASE = 4,
    INV_CW_BLUE_HOLDER = 5,
    INV_CW_BLUE_FLAG = 6,
    INV_CW_BLUE_BASE = 7,
    INV_CW_DOC_HOLDER = 8,
    INV_CW_DOC = 9,
    INV_CW_SAFE = 10,
    INV_CRITICAL_WORDS = 12
};
constexpr uintptr_t INV_CRITICAL_PLACING = ~uintptr_t(0);
struct InvCritical
{
    uintptr_t words[INV_CRITICAL_WORDS];
};

int Inv_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Inv_SysTerminate(void);
int Inv_SysStartup(void);
void Inv_SysShutdown(void);
int Inv_SysSave(SysWriteFunc write);
int Inv_SysRestore(SysReadFunc read);
SystemServices* Inv_GetServices(void);
// A sound at an actor (none: without position) through the link's player, else the Misc module.
void Inv_PlaySound(DigiSound* sound, Actor* actor, uint8_t priority, uint8_t volume,
                   uint32_t flags);

// Objects.
int Inv_InitItem(MHANDLE item, InvItem* record);
int Inv_AddItem(PlayerRecord* player, const char* name, int slot, int32_t count);
int Inv_FreeItem(Actor* actor, MHANDLE object);
int Inv_SaveItem(DbIoFunc io, MHANDLE object);
int Inv_RestoreItem(DbIoFunc io, MHANDLE* out);
// The four-character class code of an ITEM_CLASS text.
uint32_t Inv_ClassCode(const char* text);
// Names compared within their field, without regard to case.
int Inv_SameName(const char* a, const char* b);

// Ground actors and pickups.
int Inv_LoadGroundCostume(Actor* actor, MHANDLE item);
int Inv_MakePickup(MHANDLE item, Actor* actor, GroundPickup** out);
int Inv_GivePickup(PlayerRecord* player, GroundPickup* pickup, int flag);
void Inv_FreePickup(GroundPickup* pickup);
// The pickup record of a ground actor whose logic keeps one (null otherwise).
GroundPickup* Inv_GetPickup(Actor* actor);
int Inv_SavePickup(DbIoFunc io, GroundPickup* pickup);
int Inv_RestorePickup(DbIoFunc io, GroundPickup** out);
void Inv_RearmPickup(Actor* actor, GroundPickup* pickup);
void Inv_SetDropMode(int on);
int Inv_GetDropMode(void);
// A pickup message's target: "SYSTEM" gives none, "!#<hex>" an actor by its object id,
// "<hex sector>(#<hex wall>)" or "<hex sector>(<decimal wall>)" a wall, "<hex sector>" a
// sector; 0 when something was found.
int Inv_ResolveTarget(const SectorArray* level, const char* name, Sector** sector, Wall** wall,
                      Actor** actor);

// The logic functions by name (script registry), in registration order.
int Inv_RegisterLogics(void);
const char* Inv_LogicName(int index);
// Whether a logic name is one of the carried-object forms (not a ground form).
int Inv_IsCarriedLogic(const char* name);
constexpr int INV_LOGICS = 18;
