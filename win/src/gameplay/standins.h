// Stand-ins of the gameplay modules that are not written yet (weapons, AI nodes and the
// enemies' AI), under their owners' names, so that the modules
// below and beside them call them plainly and the wiring can point a slot at them. Each is small
// and honest: no weapon fires or aims, nobody hears a noise and an enemy only runs the outer mode
// machine. When an owner is written its group goes from here; a group left behind
// clashes with the owner at link time.
#pragma once
#include <cstdint>

#include "eng/src/math/emath.h"
#include "util/src/module.h"
#include "util/src/sysserv.h"

struct Actor;
struct LogicRecord;
struct PlayerRecord;
struct Sector;
struct ShotInfo;

// clang-format off
#define GAMEPLAY_STANDIN_MODULES(X) X(Weapon) X(Node)
// clang-format on
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE_LEVEL)

// ---- Weapon: the tick's weapons; the player's weapon state ----
void Weapon_UpdateAll(void);
void Weapon_Reset(PlayerRecord* record);
void Weapon_ResetView(void);
void Weapon_ReloadSlot(PlayerRecord* record, int slot);
// The rounds loaded in a slot's weapon whose ammunition is `ammo`.
int32_t Weapon_LoadedRounds(PlayerRecord* record, int slot, const char* ammo);
void Weapon_SetSway(int x, int y);
void Weapon_Taunt(int value);
// Whether the scope view is on; whether a weapon item (its handle) uses ammunition.
int Weapon_IsScoped(void);
int Weapon_NeedsAmmunition(MHANDLE item);
// The actors near the local player hear a noise: the message goes to those within the radius.
void Weapon_NotifyNearbyActors(float radius, int32_t message);
// A projectile went off while still in its holder's hand.
void Weapon_OnHeldExplosion(Actor* holder);
// Automatic aiming of a shot record without sway; 1 when it turned the record to a target.
int weapon_AutoAim(ShotInfo* shot, int sway);

// ---- Node: the AI nodes' visibility lists ----
void Node_LinkVisible(void);

// ---- the enemies' AI: the think function, movement, targeting and attacks ----
uint32_t Logic_Think(Actor* actor, LogicRecord* record, uint32_t event);
int Logic_GravityStep(LogicRecord* record);
uint32_t Logic_SteerStep(LogicRecord* record);
void Logic_CommitPosition(LogicRecord* record);
void Logic_Fire(LogicRecord* record);
void Logic_ThrowItem(LogicRecord* record);
int32_t Logic_ApplyShot(LogicRecord* record, const void* message);
void Logic_UpdateTarget(LogicRecord* record);
void Logic_NoticePlayer(LogicRecord* record);
void Logic_ResightLoss(LogicRecord* record);
int Logic_FallDirection(LogicRecord* record, Angle* direction);
void Logic_SetTarget(LogicRecord* record, Actor* target);
void Logic_ShootBack(Actor* victim, Actor* shooter, const void* message);
void Logic_CountShot(int killed);
void Logic_ShowdownTexts(int nameIndex, int cleanKill);
