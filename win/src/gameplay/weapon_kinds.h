// What the weapon code's three sources share: the kinds' table, the state machine's steps and
// the firing frame of each kind. Internal to the Weapon module.
#pragma once
#include <cstdint>

#include "win/src/gameplay/weapon.h"

enum WeaponKindIndex
{
    WEAPON_FIST,
    WEAPON_PISTOL,
    WEAPON_RIFLE,
    WEAPON_SHOTGUN,
    WEAPON_DBSHOTGUN,
    WEAPON_SAWED,
    WEAPON_GATLING,
    WEAPON_TNT,
    WEAPON_KNIFE,
};

struct WeaponKind
{
    const char* handler;
    const char* waxLogic;
    uint32_t style; // trigger style
    uint32_t caps;  // capability mask
    WeaponKeyMap keys;
};

// The module's services (the inventory's while the module is not initialised).
SystemServices* weapon_Services(void);
WeaponState& weapon_State(void);
const WeaponKind& weapon_Kind(int kind);
WeaponRecord* weapon_Lock(MHANDLE record);
void weapon_Unlock(MHANDLE record);
PlayerRecord* weapon_Player(void);
WaxInstance* weapon_ViewWax(void);
void weapon_Kick(int x, int y);
bool weapon_UnderWater(void);
void weapon_PlayAtPlayer(DigiSound* sound);
// Puts the view weapon at rest (its saved third-person chor back); the action becomes idle.
void weapon_Rest(WeaponRecord* record);
void weapon_Step(MHANDLE item);
void weapon_ReloadStep(WeaponRecord* record);
// The state machine back to idle, a held projectile let go where it is.
void weapon_ResetMachine(void);
// Fills a descriptor from the keys of mode n (1..3); missing keys leave it as it is.
void weapon_ReadDescriptor(MHANDLE item, int n, WeaponDescriptor* out);

// The kinds' own parts (weapon_fire.cpp).
void weapon_CreationRules(int kind, MHANDLE record);
void weapon_FiringFrame(int kind, WeaponRecord* record, MHANDLE handle);
// The TNT and the knife at a cycle end; false when the common rule applies.
bool weapon_KindCycleEnd(int kind, MHANDLE handle);
// Before the key-A release: a wind-up becomes the throw. After a start: the wind-up begins.
void weapon_BeforeRelease(int kind);
void weapon_AfterStart(int kind, int32_t action);
void weapon_DropHeld(void);
void weapon_MuzzleBubbles(WeaponRecord* record, int count);
