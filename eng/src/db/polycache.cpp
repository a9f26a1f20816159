/*
 * Holds one owned polygon list per sector index in a single global array. Planes_MakeCache must
 * run before entries can be stored, and the services given to it also free them. Replacing,
 * invalidating or unloading releases the old list, so pointers from Planes_GetCacheEntry last only
 * until then.
 */
#include "eng/src/db/polycache.h"

#include "db/src/sector.h"

namespace
{
uint16_t** planes_cache = nullptr;
int32_t planes_cacheSize = 0;
SystemServices* planes_cacheServices = nullptr;
} // namespace

bool Planes_MakeCache(SystemServices* services, int32_t count)
{
    // An existing cache keeps its size and services, whatever the new arguments say.
    if (planes_cache) return true;
    if (!services || count <= 0) return false;
    planes_cache = static_cast<uint16_t**>(services->Alloc(uint32_t(count * sizeof(uint16_t*))));
    if (!planes_cache) return false;
    // Planes_SetCacheEntry frees whatever is not null, so the slots must start cleared.
    for (int32_t i = 0; i < count; ++i) planes_cache[i] = nullptr;
    planes_cacheSize = count;
    planes_cacheServices = services;
    return true;
}

SystemServices* Planes_GetCacheServices(void)
{
    return planes_cache ? planes_cacheServices : nullptr;
}

void Planes_SetCacheEntry(int32_t index, uint16_t* entry)
{
    if (!planes_cache || index < 0 || index >= planes_cacheSize)
    {
        if (entry && planes_cacheServices) planes_cacheServices->Free(entry);
        return;
    }
    // The old list goes first, so never pass the pointer already stored here.
    if (planes_cache[index]) planes_cacheServices->Free(planes_cache[index]);
    planes_cache[index] = entry;
}

void Planes_InvalidateSector(Sector* sector)
{
    if (!sector || !planes_cache) return;
    const int32_t index = sector->index;
    if (index < 0 || index >= planes_cacheSize) return;
    // An entry a direct cut made for a convex sector is freed too, not left behind.
    Planes_SetCacheEntry(index, nullptr);
}

void Planes_FreeCache(void)
{
    if (!planes_cache) return;
    for (int32_t i = 0; i < planes_cacheSize; ++i)
        if (planes_cache[i]) planes_cacheServices->Free(planes_cache[i]);
    planes_cacheServices->Free(planes_cache);
    planes_cache = nullptr;
    planes_cacheSize = 0;
    planes_cacheServices = nullptr;
}

const uint16_t* Planes_GetCacheEntry(int32_t index)
{
    if (!planes_cache || index < 0 || index >= planes_cacheSize) return nullptr;
    return planes_cache[index];
}

int32_t Planes_GetCacheSize(void)
{
    return planes_cacheSize;
}
