// Stand-ins of the utility library's modules not written yet (see standins.h).
#include "util/src/standins.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

MODULE_STANDIN_DEFINE(DeadReck)
MODULE_STANDIN_DEFINE_LEVEL(DeadReck)

uint32_t* DeadReck_GetInfo(void*) { return nullptr; } // no player has a dead-reckoning record
void DeadReck_PostActorInfo(void*) {}
void DeadReck_RefreshArchitecture(void) {}
void DeadReck_FlushWallUpdates(void) {} // no wall changes are replicated yet
void DeadReck_RecordWallVertices(Wall*) {}
float* DeadReck_GetTravelled(Actor*) { return nullptr; }
void DeadReck_AddActor(Actor*) {}
void DeadReck_CheckActor(Actor*) {}

// clang-format on
