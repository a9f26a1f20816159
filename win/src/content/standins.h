// Stand-ins of the level content's modules that are not written yet, under their owners' names.
// Each is small and honest; when an owner is written its group goes from here.
#pragma once
#include <cstdint>

#include "util/src/module.h"
#include "util/src/sysserv.h"

struct Level;

// ---- the level's team colours: red team, blue team and cheater colour values; none yet ----
void Level_GetColorValues(uint32_t values[3]);
struct WaxCell;

// ---- the loaded level's cue sounds: none are loaded yet ----
struct DigiSound;
DigiSound* Level_GetCueSound(uint32_t cue);
