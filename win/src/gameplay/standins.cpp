// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE_LEVEL)

// ---- no projectiles or weapons exist: nothing fires, reloads or sways ----

void Shot_UpdateAll(void) {}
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

// ---- no effect shows and no effect sound plays ----

void FX_SpawnSmallSplash(Sector*, const float*, int) {}
void FX_PlayPullSound(Actor*) {}
void FX_StopPullSound(Actor*) {}
void FX_UpdateRailSound(Actor*, float, float, const float*) {}
void FX_RailSounds(PlayerRecord*, int) {}
void FX_SpawnBlood(Actor*, const float*) {}
void FX_Bubbles(Actor*, int, float) {}
void FX_ReleaseBubbles(Sector*, const float*, int) {}
void FX_TrainEffect(Actor*) {}
void FX_Debris(Actor*) {}
void FX_Spawn(uint16_t, Sector*, const float*, uint16_t) {}
void FX_Explosion(const char*, Sector*, const float*) {}

// ---- no generator exists: none is started or found ----

void Gen_StartAll(void) {}
void* Gen_FindByAcadId(uint32_t) { return nullptr; }
uint32_t Gen_GetId(void*) { return 0; }
void* Gen_FindById(uint32_t) { return nullptr; }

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
