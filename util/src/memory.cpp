#include "util/src/memory.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "util/src/module.h"

namespace
{
SystemServices* memory_services = nullptr;
ModuleLife memory_life = {"Memory", "Memory"};

// The header is four words; on 64-bit it is 32 bytes, which keeps the data 16-byte aligned.
struct MallocItem
{
    uint64_t size;
    MallocItem* next;
    MallocItem* pPrev;
    struct MallocHeap* pHeap;
};

struct MallocHeap
{
    MallocHeap* pHeap;
    uint32_t totalAlloc;
    uint32_t totalMallocs;
    uint32_t peakAlloc;
    uint32_t peakMallocs;
    MallocItem* first;
};

MallocHeap memory_mallocHeap = {&memory_mallocHeap, 0, 0, 0, 0, nullptr};
MallocHeap* const pMallocHeap = &memory_mallocHeap;

struct PoolItem
{
    PoolItem* link; // next free item while free; 0 while handed out
    ItemPool* pPool;
};

struct PoolChunk
{
    PoolChunk* next;
    ItemPool* pPool;
};
} // namespace

struct ItemPool
{
    ItemPool* pPool;
    ItemPool* nextPool;
    uint32_t itemSize;
    uint32_t totalItems;
    uint32_t peakItems;
    uint32_t poolItems;
    uint32_t growItems;
    PoolItem* freeList;
    PoolChunk* chunks;
};

namespace
{
ItemPool* memory_pools = nullptr;
bool memory_compacting = false;

// Fatal checks work before the module is initialised too: the tracked heap exists from start.
void memory_Fatal(const char* text, int line)
{
    if (memory_services && memory_services->Fatal) memory_services->Fatal(text, __FILE__, line);
    abort();
}
#define MEM_CHECK(cond)                                                                            \
    do                                                                                             \
    {                                                                                              \
        if (!(cond)) memory_Fatal(#cond, __LINE__);                                                \
    } while (0)

MallocItem* memory_Header(void* data) { return static_cast<MallocItem*>(data) - 1; }

void memory_Preview(const uint8_t* data, uint32_t size, char out[33])
{
    uint32_t n = size < 32 ? size : 32;
    for (uint32_t i = 0; i < n; ++i) out[i] = (data[i] < 32 || data[i] == 255) ? '.' : char(data[i]);
    out[n] = 0;
}

uint32_t memory_ChunkItems(PoolChunk* chunk, ItemPool* pool)
{
    uint32_t bytes = Memory_GetSize(chunk) - sizeof(PoolChunk);
    return bytes / (sizeof(PoolItem) + pool->itemSize);
}

bool memory_AddChunk(ItemPool* pool, uint32_t count)
{
    uint64_t bytes = sizeof(PoolChunk) + uint64_t(count) * (sizeof(PoolItem) + pool->itemSize);
    if (count == 0 || bytes > 0xFFFFFFFFu) return false;
    auto* chunk = static_cast<PoolChunk*>(Memory_Alloc(static_cast<uint32_t>(bytes)));
    if (!chunk) return false;
    chunk->next = pool->chunks;
    chunk->pPool = pool;
    pool->chunks = chunk;
    pool->poolItems += count;
    uint8_t* base = reinterpret_cast<uint8_t*>(chunk + 1);
    size_t stride = sizeof(PoolItem) + pool->itemSize;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* item = reinterpret_cast<PoolItem*>(base + i * stride);
        item->pPool = pool;
        item->link = (i + 1 < count) ? reinterpret_cast<PoolItem*>(base + (i + 1) * stride)
                                     : pool->freeList;
    }
    pool->freeList = reinterpret_cast<PoolItem*>(base);
    return true;
}
} // namespace

int Memory_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    memory_services = services;
    ModuleDesc entries{};
    entries.Initialize = Memory_SysInitialize;
    entries.Terminate = Memory_SysTerminate;
    entries.Startup = Memory_SysStartup;
    entries.Shutdown = Memory_SysShutdown;
    return ModuleLife_Initialize(memory_life, services, desc, entries);
}

void Memory_SysTerminate(void) { ModuleLife_Terminate(memory_life); }

int Memory_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(memory_life)) return 1;
    return ModuleLife_EndStartup(memory_life, true);
}

void Memory_SysShutdown(void) { ModuleLife_Shutdown(memory_life); }

void* Memory_Alloc(uint32_t size)
{
    MEM_CHECK(size > 0);
    if (size > 1048576 && memory_services)
        memory_services->LogWarning("Memory_Alloc: attempting to alloc a pointer of size %ld\n",
                                    long(size));
    auto* item = static_cast<MallocItem*>(malloc(sizeof(MallocItem) + size));
    if (!item) return nullptr;
    item->size = size;
    item->pHeap = pMallocHeap;
    item->pPrev = nullptr;
    item->next = pMallocHeap->first;
    if (item->next) item->next->pPrev = item;
    pMallocHeap->first = item;
    pMallocHeap->totalMallocs++;
    pMallocHeap->totalAlloc += size;
    if (pMallocHeap->totalAlloc > pMallocHeap->peakAlloc) pMallocHeap->peakAlloc = pMallocHeap->totalAlloc;
    if (pMallocHeap->totalMallocs > pMallocHeap->peakMallocs)
        pMallocHeap->peakMallocs = pMallocHeap->totalMallocs;
    return item + 1;
}

void* Memory_Realloc(void* data, uint32_t size)
{
    MEM_CHECK(data);
    MEM_CHECK(size > 0);
    MallocItem* item = memory_Header(data);
    MallocHeap* pHeap = item->pHeap;
    MEM_CHECK(pHeap->pHeap == pHeap);
    if (size > 1048576 && memory_services)
        memory_services->LogWarning("Memory_Realloc: attempting to realloc a pointer of size %ld\n",
                                    long(size));
    uint32_t oldSize = static_cast<uint32_t>(item->size);
    auto* moved = static_cast<MallocItem*>(realloc(item, sizeof(MallocItem) + size));
    if (!moved) return nullptr; // the old block stays valid and listed
    pMallocHeap->totalAlloc = pMallocHeap->totalAlloc - oldSize + size;
    if (pMallocHeap->totalAlloc > pMallocHeap->peakAlloc) pMallocHeap->peakAlloc = pMallocHeap->totalAlloc;
    moved->size = size;
    if (moved != item)
    {
        if (moved->next) moved->next->pPrev = moved;
        if (moved->pPrev)
            moved->pPrev->next = moved;
        else
            pMallocHeap->first = moved;
    }
    return moved + 1;
}

uint32_t Memory_GetSize(void* data)
{
    MEM_CHECK(data);
    MallocItem* item = memory_Header(data);
    MallocHeap* pHeap = item->pHeap;
    MEM_CHECK(pHeap->pHeap == pHeap);
    return static_cast<uint32_t>(item->size);
}

void Memory_Free(void* data)
{
    MEM_CHECK(data);
    MallocItem* item = memory_Header(data);
    MallocHeap* pHeap = item->pHeap;
    MEM_CHECK(pHeap->pHeap == pHeap);
    if (item->next) item->next->pPrev = item->pPrev;
    if (item->pPrev)
        item->pPrev->next = item->next;
    else
        pMallocHeap->first = item->next;
    pMallocHeap->totalMallocs--;
    pMallocHeap->totalAlloc -= static_cast<uint32_t>(item->size);
    item->pHeap = nullptr; // a second free of the same block fails the owner check
    free(item);
}

void Memory_GetMallocStats(uint32_t stats[4])
{
    stats[0] = pMallocHeap->totalAlloc;
    stats[1] = pMallocHeap->totalMallocs;
    stats[2] = pMallocHeap->peakAlloc;
    stats[3] = pMallocHeap->peakMallocs;
}

void Memory_CheckMallocHeap(void)
{
    uint32_t count = 0;
    uint32_t alloc = 0;
    MallocItem* pLast = nullptr;
    for (MallocItem* pMalloc = pMallocHeap->first; pMalloc; pMalloc = pMalloc->next)
    {
        MEM_CHECK(((pMalloc)->pHeap) == pMallocHeap);
        MEM_CHECK(((pMalloc)->pPrev) == pLast);
        count++;
        alloc += static_cast<uint32_t>(pMalloc->size);
        pLast = pMalloc;
    }
    MEM_CHECK(count == pMallocHeap->totalMallocs);
    MEM_CHECK(alloc == pMallocHeap->totalAlloc);
}

void Memory_DumpMallocHeap(uint32_t, const char* fileName)
{
    if (!memory_services) return;
    SysFile f = memory_services->FileOpen(fileName, "w");
    if (!f) return;
    memory_services->FilePrintf(f, "%s", "===================\nDump of Malloc heap\n===================\n\n");
    memory_services->FilePrintf(f, "%s", "Address     Size      Mark      Pass        Whodunnit       Value\n");
    memory_services->FilePrintf(f, "%s", "--------  --------  --------  --------  ------------------  --------------------------------\n");
    for (MallocItem* item = pMallocHeap->first; item; item = item->next)
    {
        char preview[33];
        memory_Preview(reinterpret_cast<uint8_t*>(item + 1), static_cast<uint32_t>(item->size), preview);
        memory_services->FilePrintf(f, "%016" PRIXPTR "  %8d                                          %-32s\n",
                                    reinterpret_cast<uintptr_t>(item + 1), int(item->size), preview);
    }
    memory_services->FilePrintf(f, "%s", "\n\n\n");
    memory_services->FileClose(f);
}

ItemPool* Memory_CreatePool(uint32_t itemSize, uint32_t itemCount, uint32_t itemGrowBy)
{
    MEM_CHECK(itemSize > 0);
    MEM_CHECK(itemGrowBy > 0);
    auto* pPool = static_cast<ItemPool*>(Memory_Alloc(sizeof(ItemPool)));
    MEM_CHECK(pPool);
    memset(pPool, 0, sizeof(ItemPool));
    pPool->pPool = pPool;
    pPool->nextPool = memory_pools;
    memory_pools = pPool;
    pPool->itemSize = (itemSize + 7u) & ~7u;
    pPool->growItems = itemGrowBy;
    if (itemCount)
    {
        memory_AddChunk(pPool, itemCount);
        MEM_CHECK(pPool->poolItems == itemCount);
    }
    return pPool;
}

void Memory_DestroyPool(ItemPool* pool)
{
    MEM_CHECK(pool);
    ItemPool* pPool = pool;
    MEM_CHECK(pPool->pPool == pPool);
    for (ItemPool** link = &memory_pools; *link; link = &(*link)->nextPool)
    {
        if (*link == pPool)
        {
            *link = pPool->nextPool;
            break;
        }
    }
    for (PoolChunk* chunk = pPool->chunks; chunk;)
    {
        PoolChunk* next = chunk->next;
        Memory_Free(chunk);
        chunk = next;
    }
    pPool->pPool = nullptr;
    Memory_Free(pPool);
}

void* Memory_AllocItem(ItemPool* pool)
{
    MEM_CHECK(pool);
    ItemPool* pPool = pool;
    MEM_CHECK(pPool->pPool == pPool);
    if (pPool->totalItems == pPool->poolItems && !memory_AddChunk(pPool, pPool->growItems))
        return nullptr;
    PoolItem* item = pPool->freeList;
    if (!item) return nullptr;
    pPool->freeList = item->link;
    item->link = nullptr;
    pPool->totalItems++;
    if (pPool->totalItems > pPool->peakItems) pPool->peakItems = pPool->totalItems;
    return item + 1;
}

void Memory_FreeItem(void* data)
{
    MEM_CHECK(data);
    PoolItem* item = static_cast<PoolItem*>(data) - 1;
    ItemPool* pPool = item->pPool;
    MEM_CHECK(pPool->pPool == pPool);
    item->link = pPool->freeList;
    pPool->freeList = item;
    pPool->totalItems--;
}

void Memory_CheckPool(ItemPool* pool)
{
    ItemPool* pPool = pool;
    MEM_CHECK(pPool);
    MEM_CHECK(pPool->pPool == pPool);
    MEM_CHECK(pPool->totalItems <= pPool->poolItems);
    MEM_CHECK(pPool->growItems > 0);
    uint32_t count = 0;
    PoolItem* lastFree = nullptr;
    for (PoolItem* pItem = pPool->freeList; pItem; pItem = pItem->link)
    {
        MEM_CHECK(((pItem)->pPool) == pPool);
        lastFree = pItem;
        if (++count > pPool->poolItems) break; // a cycle in the free list
    }
    MEM_CHECK(count == pPool->poolItems - pPool->totalItems);
    uint32_t alloced = 0;
    size_t stride = sizeof(PoolItem) + pPool->itemSize;
    for (PoolChunk* chunk = pPool->chunks; chunk; chunk = chunk->next)
    {
        uint8_t* base = reinterpret_cast<uint8_t*>(chunk + 1);
        uint32_t n = memory_ChunkItems(chunk, pPool);
        for (uint32_t i = 0; i < n; ++i)
        {
            auto* pItem = reinterpret_cast<PoolItem*>(base + i * stride);
            MEM_CHECK(((pItem)->pPool) == pPool);
            if (!pItem->link && pItem != lastFree) alloced++;
        }
    }
    MEM_CHECK(alloced == pPool->totalItems);
}

uint32_t Memory_GetPoolItemSize(ItemPool* pool) { return pool->itemSize; }
uint32_t Memory_GetPoolInUse(ItemPool* pool) { return pool->totalItems; }
uint32_t Memory_GetPoolCapacity(ItemPool* pool) { return pool->poolItems; }

void Memory_CheckAll(void)
{
    if (memory_compacting) return;
    Memory_CheckMallocHeap();
    // Handle heaps are checked here, newest first, once they exist.
    for (ItemPool* pool = memory_pools; pool; pool = pool->nextPool) Memory_CheckPool(pool);
}
