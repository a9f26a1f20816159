// The Enemy module: the logic types that turn an item into an enemy, a lawman, a civilian or an
// animal. Each constructor, registered by name, creates, destroys, saves and restores its
// actor's logic record through the common handler and passes every other message to the logic
// layer's dispatch; the item's logic type chooses the descriptor and the name the actor is bound
// to. It also keeps the level's boss actor (and the hidden boss's placement), the showdown id and
// the enemies' weapon slots.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "util/src/sysserv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/weapon.h"

int Enemy_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Enemy_SysTerminate(void);
int Enemy_SysStartup(void);
void Enemy_SysShutdown(void);
int Enemy_SysSave(SysWriteFunc write);
int Enemy_SysRestore(SysReadFunc read);
int Enemy_SysPause(void);
void Enemy_SysResume(void);
int Enemy_SysOpen(void);
int Enemy_SysClose(void);

// Create (101, data = the item), destroy (102), save (123) and restore (124, extra = the io).
CmmWord Enemy_Dispatch(int argc, CmmWord* argv);
// The constructor name an item's FUNC binds to and its descriptor (BGY_New and BGYStatic for
// any name not in the table).
void Enemy_FindStatic(MHANDLE item, const EnemyStatic** descriptor, const char** constructor);
const EnemyStatic* Enemy_FindStaticByName(const char* name);
Actor* Enemy_GetBoss(void);
void Enemy_SetBoss(Actor* actor); // only while none is set

// The stationary shooter's think function: raise, fire a burst, lower, on the shot timer.
uint32_t Enemy_AltThink(Actor* actor, LogicRecord* record, uint32_t event);

// The enemies' firing modes, one per weapon item, loaded once per run at the first level.
constexpr int ENEMY_WEAPON_SLOTS = 15;
const char* Enemy_WeaponSlotName(int slot);
const WeaponDescriptor* Enemy_GetWeaponSlot(int slot);
// The slot a WEAPON key names ("pistol", "shotgun", "fist", "weapon0".."weapon9"), or a slot's
// own item name ("bgdynam", "bgknife"); the pistol's for any other.
const WeaponDescriptor* Enemy_GetWeapon(const char* name);

// The constructors.
CmmWord BGY_New(int argc, CmmWord* argv);
CmmWord Twig_New(int argc, CmmWord* argv);
CmmWord Tad_New(int argc, CmmWord* argv);
CmmWord Farmer_New(int argc, CmmWord* argv);
CmmWord Korvado_New(int argc, CmmWord* argv);
CmmWord Chicken_New(int argc, CmmWord* argv);
CmmWord Marshal_New(int argc, CmmWord* argv);
CmmWord Civilian_New(int argc, CmmWord* argv);
CmmWord ShEbbe_New(int argc, CmmWord* argv);
CmmWord Generic_New(int argc, CmmWord* argv);
// The constructor registered under a logic type name; null for a name that is no enemy kind.
CmmFunc Enemy_Constructor(const char* name);
