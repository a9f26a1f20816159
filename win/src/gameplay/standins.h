// Stand-ins of the gameplay modules that are not written yet (the enemies' AI),
// under their owners' names, so that the modules below and beside them call them plainly and the
// wiring can point a slot at them. Each is small and honest: an enemy only runs the outer mode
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

// ---- operations the enemy kinds call, answered until the AI is written ----
// Sets a chor the sprite has and records it; 1 when it cannot (no sprite, a negative chor).
int Logic_SetChor(Actor* actor, int32_t chor, LogicRecord* record);
// Aim, actor and record yaw toward the record's target.
void Logic_FaceTarget(Actor* actor, LogicRecord* record);
Angle Logic_AngleToActor(Actor* from, Actor* to);
void Logic_SetYaw(Actor* actor, LogicRecord* record, Angle angle);
// Plays no taunt until the taunt lists are written.
void Logic_Taunt(LogicRecord* record, uint32_t kind, int force);
// Asks the host to end the level, unless the local player is dead.
void Logic_BossKilled(void);
// A point between the distances in a direction between the angles, and that direction.
void Logic_PickPointInArc(float x, float z, Angle a, Angle b, float minimum, float maximum,
                          float* outX, float* outZ, Angle* outAngle);
