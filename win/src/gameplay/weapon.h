// The Weapon module: the local player's weapons as inventory items with their own handlers. Each
// weapon item carries a WeaponRecord built from its ITEM keys; one action state machine drives
// the current weapon through the view weapon's animation (fire, reload, scope, wind-up), and the
// firing-mode descriptors serve the enemies' shots as well.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"
#include "win/src/gameplay/inv.h"

struct PlayerRecord;
struct ProjectileDef;
struct ShotInfo;
struct WaxInstance;

constexpr int WEAPON_NAME_FIELD = 32; // strings keep 31 characters and the terminator
constexpr int WEAPON_MODES = 3;
constexpr int WEAPON_SOUNDS = 11;
constexpr int WEAPON_KINDS = 9;
constexpr int32_t WEAPON_FIST_MAGAZINE = 2147483647;
constexpr int32_t WEAPON_MAX_MULTIPLES = 64; // pellets per round a weapon item may ask for

// Cheat bits of the shell's option word the weapons read.
constexpr uint32_t WEAPON_CHEAT_UNLIMITED_AMMO = 0x08;
constexpr uint32_t WEAPON_CHEAT_AUTO_RELOAD = 0x40;
// Game-flag bit of the scope view.
constexpr uint32_t WEAPON_SCOPE_FLAG = 0x8;

// Actions of the state machine.
enum WeaponAction : int32_t
{
    WEAPON_IDLE = -1,
    WEAPON_MODE_A = 0,
    WEAPON_MODE_B = 1,
    WEAPON_MODE_C = 2,
    WEAPON_RELOAD = 3,
    WEAPON_KNIFE_WINDUP = 4,
    WEAPON_TNT_WINDUP = 5,
    WEAPON_SCOPE = 6,
};

// Handler messages this module sends its own handlers.
constexpr int32_t WEAPON_MSG_RESET = -100;
constexpr int32_t WEAPON_MSG_START = -99;
constexpr int32_t WEAPON_MSG_REPEAT = -98;
constexpr int32_t WEAPON_MSG_END = -97;
constexpr int32_t WEAPON_MSG_SCOPE = -96;

// One firing mode's ballistics.
struct WeaponDescriptor
{
    float range;
    float effectiveRange;
    float spread;   // degrees, half-width
    float variance; // degrees, half-width, before the steadiness term
    float rate;
    float mass;
    float damage;
};

// Sound slots of the record, in saved order.
enum WeaponSound
{
    WEAPON_SND_FIRE = 0,   // 0..2
    WEAPON_SND_EMPTY = 3,  // 3..5
    WEAPON_SND_ACTION = 6, // 6..8
    WEAPON_SND_RELOAD = 9,
    WEAPON_SND_EXTRA = 10,
};

// The record a weapon item owns; the inventory fields come first so that inventory code treats
// a weapon as any other item.
struct WeaponRecord
{
    InvItem item;
    char handlerName[WEAPON_NAME_FIELD];
    char costume[WEAPON_NAME_FIELD];
    char waxLogicName[WEAPON_NAME_FIELD];
    MHANDLE ownHandle;
    char scopeItem[WEAPON_NAME_FIELD];
    uint8_t hasScope;
    int32_t scopeX, scopeY;
    int16_t restChor;
    int16_t fireChor[WEAPON_MODES];
    int16_t emptyChor[WEAPON_MODES];
    int16_t reloadChor;
    int16_t extraChor;
    int16_t scopeRestChor;
    int16_t scopeFireChor[WEAPON_MODES];
    int16_t scopeEmptyChor[WEAPON_MODES];
    DigiSound* sounds[WEAPON_SOUNDS];
    WeaponDescriptor modes[WEAPON_MODES];
    int32_t flashIntensity;
    float kickAmount;
    uint8_t noAmmo;
    uint8_t autoReload;
    int32_t magazine;
    int32_t capacity;
    int32_t multiples;
    char projectile[WEAPON_NAME_FIELD];
    char ammo[WEAPON_NAME_FIELD];
};

// Per kind: the action each of the three fire keys starts (-1 none).
struct WeaponKeyMap
{
    int32_t keyA, keyB, keyC;
};

// The module's state for the local player's current weapon.
struct WeaponState
{
    int32_t current; // WeaponAction
    int32_t pending;
    bool finish;
    bool stop;
    bool fireFrameSeen;
    bool cycleDone;
    uint32_t triggerStyle; // bit 0: repeat after the firing frame; bit 1: after the cycle
    bool scoped;
    int32_t savedPlayerChor;
    uint32_t windupStart;
    float throwStrength;
    uint32_t lastPress;
    bool keyA, keyB, keyC, reloadKey;
    Actor* heldProjectile;
    MHANDLE lastWeapon;
    uint32_t nextNoiseTime;
};

// What the module needs of the front end above it (the weapon in hand), filled by the wiring.
// Unconnected, there is no view weapon: no action starts.
struct WeaponLink
{
    int (*isWeaponRaised)(void);
    WaxInstance* (*getWeaponWax)(void);
    void (*startWeaponKick)(int x, int y);
};
void Weapon_SetLink(const WeaponLink* link);
WeaponLink* Weapon_GetLink(void);

int Weapon_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Weapon_SysTerminate(void);
int Weapon_SysStartup(void);
void Weapon_SysShutdown(void);
int Weapon_SysSave(SysWriteFunc write);
int Weapon_SysRestore(SysReadFunc read);
int Weapon_SysOpen(void);
int Weapon_SysClose(void);

// The nine handlers and the nine view-weapon logics by name; 0 when all were registered.
int Weapon_RegisterHandlers(void);
// Per frame, after the shots.
void Weapon_Update(void);
void Weapon_ResetState(void);
int Weapon_IsReloading(void);
int Weapon_IsScoped(void);
// Whether a weapon item (its handle) uses ammunition: the fist, the dynamite and the knife do not.
int Weapon_NeedsAmmunition(MHANDLE item);
// Fills the magazine from the ammunition item (`sound`: play the reload sound).
void Weapon_Reload(WeaponRecord* record, int sound);
// The firing mode `index` (0..2) of an item's keys; 1 when the item cannot be loaded.
int Weapon_LoadDescriptor(const char* itemName, int index, WeaponDescriptor* out);
void Weapon_InitShot(ShotInfo* shot, const WeaponDescriptor* descriptor, int32_t kind);
void Weapon_InitShotFromActor(ShotInfo* shot, Actor* actor, const WeaponDescriptor* descriptor,
                              int32_t kind);
void Weapon_OnHeldExplosion(Actor* actor);
void Weapon_NotifyNearbyActors(float radius, int32_t message);
// Automatic aiming of a local player's shot record (with the sway: the weapon's kick follows
// the correction); 1 when it turned the record toward a target.
int weapon_AutoAim(ShotInfo* shot, int sway);

// The player code's uses through its link tables: a reset by record, reloading a slot's weapon,
// the rounds loaded in a slot's weapon fed by `ammo`.
void Weapon_ResetFor(PlayerRecord* record);
void Weapon_ReloadSlot(PlayerRecord* record, int slot);
int32_t Weapon_LoadedRounds(PlayerRecord* record, int slot, const char* ammo);

// The block a restored item of this logic needs: the weapon record's size for a weapon
// handler, 0 for any other logic.
uint32_t Weapon_RecordSize(const char* logicName);
// The state as it stands (tests and the front end).
const WeaponState* Weapon_GetState(void);
const WeaponKeyMap* Weapon_GetKeyMap(int kind);

// The handlers, {player record, message, item handle, extra}, and the view-weapon logics,
// {record handle, event}.
CmmWord Weapon_FistHandler(int argc, CmmWord* argv);
CmmWord Weapon_PistolHandler(int argc, CmmWord* argv);
CmmWord Weapon_RifleHandler(int argc, CmmWord* argv);
CmmWord Weapon_ShotgunHandler(int argc, CmmWord* argv);
CmmWord Weapon_DBShotgunHandler(int argc, CmmWord* argv);
CmmWord Weapon_SawedShotgunHandler(int argc, CmmWord* argv);
CmmWord Weapon_GatlingHandler(int argc, CmmWord* argv);
CmmWord Weapon_TNTHandler(int argc, CmmWord* argv);
CmmWord Weapon_KnifeHandler(int argc, CmmWord* argv);
CmmWord Weapon_FistWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_PistolWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_RifleWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_ShotgunWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_DBShotgunWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_SawedShotgunWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_GatlingWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_TNTWaxLogic(int argc, CmmWord* argv);
CmmWord Weapon_KnifeWaxLogic(int argc, CmmWord* argv);

// The record's creation from an item (message 101), its destruction (102) and its saved form
// (123, 124); internal to the weapon code, named for the tests.
MHANDLE weapon_CreateRecord(MHANDLE item, PlayerRecord* player, const char* waxLogic,
                            const char* handler);
void weapon_DestroyRecord(PlayerRecord* player, MHANDLE record);
int weapon_SaveRecord(DbIoFunc io, MHANDLE record);
int weapon_RestoreRecord(DbIoFunc io, MHANDLE record);
