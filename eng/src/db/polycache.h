// The store of the floor and ceiling polygon cache: one entry per sector index, each a list of
// convex pieces (the sector-vertex indices of a piece's corners followed by 0xFFFF, the list
// ended by one more 0xFFFF). The engine's cutter fills it; it sits with the world records so the
// walls that move a sector's outline drop its entry with a plain call.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

struct Sector;

constexpr uint16_t PLANES_PIECE_END = 0xFFFF;

// Makes the cache with `count` empty entries through `services`, which allocate and free every
// entry from then on; true when the cache exists afterwards (one made before is kept).
bool Planes_MakeCache(SystemServices* services, int32_t count);
// The services the cache was made with, null when there is none.
SystemServices* Planes_GetCacheServices(void);
// Frees the entry of a sector index and puts `entry` (allocated through the cache's services,
// or null) in its place; an index out of range frees `entry` instead.
void Planes_SetCacheEntry(int32_t index, uint16_t* entry);
// Frees the sector's entry unless the sector has a closed convex outline; the entry is empty
// afterwards in both cases. Wall moves and replicated wall changes call it.
void Planes_InvalidateSector(Sector* sector);
// Frees every entry and the cache (level unload).
void Planes_FreeCache(void);
// The entry of a sector index: null when empty or out of range.
const uint16_t* Planes_GetCacheEntry(int32_t index);
// Entries the cache has room for (0 when it does not exist).
int32_t Planes_GetCacheSize(void);
