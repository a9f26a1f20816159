// The floor and ceiling polygon cache: each sector's outline (holes bridged in) cut once into
// convex pieces for the triangle path. An entry is a list of pieces, each the sector-vertex
// indices of its corners followed by 0xFFFF, the list ended by one more 0xFFFF.
#pragma once
#include <cstdint>

struct Sector;

constexpr uint16_t PLANES_PIECE_END = 0xFFFF;
constexpr int PLANES_MAX_OUTLINE = 1000;

// Cuts the sector and stores its entry. levelSectors is the level's sector count when the
// level loader calls (the cache is made with that many entries first), or 0 for a cut on
// demand, which needs the cache to exist. An outline too long for the working buffer leaves
// the entry empty with one logged line instead of ending the game.
void Planes_TriangulateSector(int32_t levelSectors, Sector* sector, int32_t index);
// Frees the sector's entry unless the sector has a closed convex outline; the entry is empty
// afterwards in both cases. Wall moves and replicated wall changes call it.
void Planes_InvalidateSector(Sector* sector);
// Frees every entry and the cache (level unload).
void Planes_FreeCache(void);
// The entry of a sector index: null when empty or out of range.
const uint16_t* Planes_GetCacheEntry(int32_t index);
// Entries the cache has room for (0 when it does not exist).
int32_t Planes_GetCacheSize(void);
