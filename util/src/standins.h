// Stand-ins of the utility library's modules that are not written yet, under their owners'
// names. Each is small and honest; when an owner is written its group goes from here.
#pragma once
#include <cstdint>

#include "util/src/module.h"
#include "util/src/sysserv.h"

struct Actor;
struct Wall;

// ---- DeadReck (dead reckoning of remote actors): no actor has a record, nothing is posted or
// replicated ----
MODULE_STANDIN_DECLARE(DeadReck)
MODULE_STANDIN_DECLARE_LEVEL(DeadReck)
// A player's dead-reckoning record: the time of its last post (null when there is none).
uint32_t* DeadReck_GetInfo(void* actor);
void DeadReck_PostActorInfo(void* actor);
void DeadReck_RefreshArchitecture(void);
// A client's pending wall changes received from the host, applied.
void DeadReck_FlushWallUpdates(void);
void DeadReck_RecordWallVertices(Wall* wall);
float* DeadReck_GetTravelled(Actor* actor); // the dead-reckoning record's distance, or null
// A record for a player or projectile actor, and the check after its tick.
void DeadReck_AddActor(Actor* actor);
void DeadReck_CheckActor(Actor* actor);
