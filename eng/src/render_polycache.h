// The floor and ceiling polygon cache: each sector's outline (holes bridged in) cut once into
// convex pieces for the triangle path. The entries are kept in the store beside the world
// records (eng/src/db/polycache.h).
#pragma once
#include <cstdint>

#include "eng/src/db/polycache.h"

struct Sector;

constexpr int PLANES_MAX_OUTLINE = 1000;

// Cuts the sector and stores its entry. levelSectors is the level's sector count when the
// level loader calls (the cache is made with that many entries first), or 0 for a cut on
// demand, which needs the cache to exist. An outline too long for the working buffer leaves
// the entry empty with one logged line instead of ending the game.
void Planes_TriangulateSector(int32_t levelSectors, Sector* sector, int32_t index);
