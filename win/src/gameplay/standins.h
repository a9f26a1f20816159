// Stand-ins of the gameplay modules that are not written yet (weapons, shots, effects,
// generators, AI nodes and the enemies' AI), under their owners' names, so that the modules
// below and beside them call them plainly and the wiring can point a slot at them. Each is small
// and honest: nothing fires, no effect shows, no generator exists and an enemy only runs the
// outer mode machine. When an owner is written its group goes from here; a group left behind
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

// clang-format off
#define GAMEPLAY_STANDIN_MODULES(X) X(Shot) X(FX) X(Gen) X(Node)
// clang-format on
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE_LEVEL)

// ---- Shot: the tick's projectiles; a shot is carried out by `Shot_Fire` (shot.h) ----
void Shot_UpdateAll(void);

// ---- FX: effects ----
void FX_SpawnSmallSplash(Sector* sector, const float position[3], int local);
void FX_PlayPullSound(Actor* actor);
void FX_StopPullSound(Actor* actor);
void FX_UpdateRailSound(Actor* actor, float distance, float speed, const float position[3]);
void FX_RailSounds(PlayerRecord* record, int on);
void FX_SpawnBlood(Actor* actor, const float point[3]);
void FX_Bubbles(Actor* actor, int count, float distance);
void FX_ReleaseBubbles(Sector* sector, const float point[3], int count);
void FX_TrainEffect(Actor* actor);
void FX_Debris(Actor* actor);
// An effect or an explosion another machine announced.
void FX_Spawn(uint16_t kind, Sector* sector, const float position[3], uint16_t count);
void FX_Explosion(const char* name, Sector* sector, const float position[3]);

// ---- Gen: the generators started with a level ----
void Gen_StartAll(void);
void* Gen_FindByAcadId(uint32_t acadId);
uint32_t Gen_GetId(void* generator);
void* Gen_FindById(uint32_t id);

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
