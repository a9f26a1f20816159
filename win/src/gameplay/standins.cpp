// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/shot.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE_LEVEL)

// ---- no projectiles exist: a shot hits nothing and makes no projectile ----

void Shot_UpdateAll(void) {}
int Shot_Fire(ShotInfo* shot, Actor** out, int) { if (out) *out = nullptr; return shot && shot->kind == SHOT_PROJECTILE ? 1 : 0; }
void Shot_ThrowHeld(Actor*, Actor*, float) {}
ProjectileDef* Shot_GetProjectile(const char*) { return nullptr; }

// ---- no effect shows and no effect sound plays ----

void FX_SpawnSmallSplash(Sector*, const float*, int) {}
void FX_PlayPullSound(Actor*) {}
void FX_StopPullSound(Actor*) {}
void FX_UpdateRailSound(Actor*, float, float, const float*) {}
void FX_RailSounds(PlayerRecord*, int) {}
void FX_SpawnBlood(Actor*, const float*) {}
void FX_Bubbles(Actor*, int, float) {}
void FX_ReleaseBubbles(Sector*, const float*, int) {}
void FX_SpawnBubbles(Sector*, const float*, int) {}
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
