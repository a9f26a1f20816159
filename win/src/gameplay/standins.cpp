// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE_LEVEL)

// ---- no weapons exist: nothing fires, reloads, sways, aims or is heard ----

void Weapon_UpdateAll(void) {}
void Weapon_Reset(PlayerRecord*) {}
void Weapon_ResetView(void) {}
void Weapon_ReloadSlot(PlayerRecord*, int) {}
int32_t Weapon_LoadedRounds(PlayerRecord*, int, const char*) { return 0; }
void Weapon_SetSway(int, int) {}
void Weapon_Taunt(int) {}
// No scope without the weapons; and no weapon is marked as needing no ammunition yet.
int Weapon_IsScoped(void) { return 0; }
int Weapon_NeedsAmmunition(MHANDLE) { return 1; }
void Weapon_NotifyNearbyActors(float, int32_t) {}
void Weapon_OnHeldExplosion(Actor*) {}
int weapon_AutoAim(ShotInfo*, int) { return 0; }

// ---- no AI nodes ----

void Node_LinkVisible(void) {}

// ---- the enemies' AI: an enemy only runs the outer mode machine; it does not think, move, aim
// or shoot, and a shot wounds it without killing ----

uint32_t Logic_Think(Actor*, LogicRecord*, uint32_t) { return 0; }
int Logic_GravityStep(LogicRecord*) { return 0; }
uint32_t Logic_SteerStep(LogicRecord*) { return 0; }
void Logic_CommitPosition(LogicRecord*) {}
void Logic_Fire(LogicRecord*) {}
void Logic_ThrowItem(LogicRecord*) {}
int32_t Logic_ApplyShot(LogicRecord*, const void*) { return 0; }
void Logic_UpdateTarget(LogicRecord*) {}
void Logic_NoticePlayer(LogicRecord*) {}
void Logic_ResightLoss(LogicRecord*) {}
int Logic_FallDirection(LogicRecord*, Angle*) { return 0; }
void Logic_SetTarget(LogicRecord*, Actor*) {}
void Logic_ShootBack(Actor*, Actor*, const void*) {}
void Logic_CountShot(int) {}
void Logic_ShowdownTexts(int, int) {}

// clang-format on
