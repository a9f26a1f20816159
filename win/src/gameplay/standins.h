// Stand-ins of the gameplay modules that are not written yet (AI nodes and the enemies' AI),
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

// clang-format off
#define GAMEPLAY_STANDIN_MODULES(X) X(Node)
// clang-format on
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DECLARE_LEVEL)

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
