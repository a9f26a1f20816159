// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE)
GAMEPLAY_STANDIN_MODULES(MODULE_STANDIN_DEFINE_LEVEL)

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
