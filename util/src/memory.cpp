/*
 * Provides three allocators: tracked blocks over malloc, pools of fixed-size items, and heaps of
 * movable blocks reached through handles. Pools take their records and chunks from the tracked
 * heap; a handle heap carves blocks from memory the caller supplies, but keeps its record and
 * master pointers in the tracked heap. Each tracked block, item and handle block has a header in
 * front of its data, from which the freeing code finds the owner. Handle data must be locked while
 * its address is in use, because an allocation or a compaction may move unlocked blocks. Broken
 * invariants end the process through a fatal check, and Memory_CheckAll walks the three kinds of
 * structure to find them.
 */
#include "util/src/memory.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "contracts/bytes.h"
#include "util/src/module.h"
#include "platform/src/platform_box.h"

namespace
{
// Null until Memory_SysInitialize stores it, so logging, dumping and fatal reports test it before
// use.
SystemServices* memory_services = nullptr;
ModuleLife memory_life = {"Memory", "Memory"};

// The header is four words; on 64-bit it is 32 bytes, which keeps the data 16-byte aligned.
struct MallocItem
{
    // Bytes the caller asked for, without this header.
    uint64_t size;
    MallocItem* next;
    MallocItem* pPrev;
    // Read only after the block's address is found in the live set.
    struct MallocHeap* pHeap;
};

// Totals and peaks count the callers' bytes, not the headers. The heap points to itself through
// pHeap, which the fatal checks use as proof that a heap pointer is real.
struct MallocHeap
{
    MallocHeap* pHeap;
    uint32_t totalAlloc;
    uint32_t totalMallocs;
    uint32_t peakAlloc;
    uint32_t peakMallocs;
    // Newest block first; its pPrev is null.
    MallocItem* first;
};

// Filled by constant initialisation, so static constructors in other files can already allocate.
MallocHeap memory_mallocHeap = {&memory_mallocHeap, 0, 0, 0, 0, nullptr};
MallocHeap* const pMallocHeap = &memory_mallocHeap;

// Sits directly in front of each item's data. The link doubles as a state mark, with one
// ambiguity: the last free item has a null link too.
struct PoolItem
{
    PoolItem* link; // next free item while free; 0 while handed out
    // Written when the chunk is carved up and kept from then on, so that Memory_FreeItem needs
    // nothing but the data pointer.
    ItemPool* pPool;
};

// Heads one tracked block; the items follow it back to back, each a PoolItem header plus itemSize
// bytes. The item count is not stored but worked out by memory_ChunkItems.
struct PoolChunk
{
    PoolChunk* next;
    ItemPool* pPool;
};
} // namespace

// The rule between the counters is that the free list holds exactly poolItems - totalItems items.
// Chunks are only added during the pool's life, so poolItems never falls.
struct ItemPool
{
    // Points to the record itself while the pool lives; Memory_DestroyPool clears it.
    ItemPool* pPool;
    ItemPool* nextPool;
    // Already rounded up to a multiple of 8.
    uint32_t itemSize;
    // Items handed out at the moment.
    uint32_t totalItems;
    uint32_t peakItems;
    // Items in all chunks, free or handed out.
    uint32_t poolItems;
    // Items added in one go when the free list runs dry.
    uint32_t growItems;
    PoolItem* freeList;
    PoolChunk* chunks;
};

namespace
{
// Head of the list through nextPool, which lets Memory_CheckAll reach the pools.
ItemPool* memory_pools = nullptr;
// Set while memory_Compact moves blocks. Headers, links and master pointers disagree for a while
// then, so Memory_CheckAll returns at once.
bool memory_compacting = false;

// Fatal checks work before the module is initialised too: the tracked heap exists from start.
void memory_Fatal(const char* text, int line)
{
    // The service may return; the abort after it makes sure that this function does not. Callers
    // rely on that and go on to use the pointer they have just checked.
    if (memory_services && memory_services->Fatal) memory_services->Fatal(text, __FILE__, line);
    abort();
}
// The text of the condition becomes the message. The do-while makes the macro a single statement,
// so it can stand in an if without braces.
#define MEM_CHECK(cond)                                                                            \
    do {                                                                                           \
        if (!(cond)) memory_Fatal(#cond, __LINE__);                                                \
    } while (0)

// Only computes the address and reads nothing, so the result can be looked up in the live set
// before it is trusted.
MallocItem* memory_Header(void* data)
{
    return static_cast<MallocItem*>(data) - 1;
}

// Live tracked blocks by address, so that a block freed before (or never ours) is refused
// without reading a header that is no longer there. Never destroyed: blocks may be freed
// by exit-time code after static destruction.
std::unordered_set<const MallocItem*>& memory_LiveBlocks()
{
    // Built on first use, so an allocation made by another file's static constructor finds it
    // ready.
    static auto* live = new std::unordered_set<const MallocItem*>;
    return *live;
}

// The owner of a tracked block's header, or null when the block is not a live one.
MallocHeap* memory_Owner(const MallocItem* item)
{
    // The lookup goes by address alone, and pHeap is read only when the block is found.
    return memory_LiveBlocks().count(item) ? item->pHeap : nullptr;
}

// Makes a printable text of at most 32 characters plus the terminating zero, hence the 33 bytes of
// out. The bytes 65, 10, 66 give "A.B".
void memory_Preview(const uint8_t* data, uint32_t size, char out[33])
{
    uint32_t n = size < 32 ? size : 32;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (data[i] < 32 || data[i] == 255) ? '.' : char(data[i]);
    out[n] = 0;
}

// Recovers the item count from the chunk's tracked size. On 64-bit, 10 items of 24 bytes make a
// chunk of 16 + 10 * 40 = 416 bytes, and (416 - 16) / 40 gives 10 again.
uint32_t memory_ChunkItems(PoolChunk* chunk, ItemPool* pool)
{
    uint32_t bytes = Memory_GetSize(chunk) - sizeof(PoolChunk);
    return bytes / (sizeof(PoolItem) + pool->itemSize);
}

// Allocates one tracked block, cuts it into count items and puts them in front of the free list.
// On false the pool is unchanged: the count was 0, the size did not fit 32 bits or memory ran out.
bool memory_AddChunk(ItemPool* pool, uint32_t count)
{
    // Computed in 64 bits and compared with the limit before it is narrowed for Memory_Alloc.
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
        // Items are chained in address order, and the last one leads on to whatever was free
        // before.
        item->link =
            (i + 1 < count) ? reinterpret_cast<PoolItem*>(base + (i + 1) * stride) : pool->freeList;
    }
    pool->freeList = reinterpret_cast<PoolItem*>(base);
    return true;
}
} // namespace

// Keeps the service table first, then hands this module's four entry points to
// ModuleLife_Initialize, whose result is returned.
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

MODULE_LIFE_TERMINATE(Memory, memory_life)

int Memory_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(memory_life)) return 1;
    // Nothing needs setting up: the tracked heap is static, and pools and handle heaps are made on
    // demand. Startup therefore reports success.
    return ModuleLife_EndStartup(memory_life, true);
}

void Memory_SysShutdown(void)
{
    // Frees no block, pool or heap; whatever is still live stays allocated.
    ModuleLife_Shutdown(memory_life);
}

// Returns the address just behind the header, or null when malloc fails. The data is not cleared,
// and a size of 0 is fatal rather than null.
void* Memory_Alloc(uint32_t size)
{
    MEM_CHECK(size > 0);
    // Only a warning; the allocation goes ahead.
    if (size > 1048576 && memory_services)
        memory_services->LogWarning("Memory_Alloc: attempting to alloc a pointer of size %ld\n",
                                    long(size));
    auto* item = static_cast<MallocItem*>(malloc(sizeof(MallocItem) + size));
    if (!item) return nullptr;
    // From here on Memory_Free, Memory_Realloc and Memory_GetSize accept the block.
    memory_LiveBlocks().insert(item);
    item->size = size;
    item->pHeap = pMallocHeap;
    item->pPrev = nullptr;
    // The block goes in at the head, so no walk is needed and the list runs from newest to oldest.
    item->next = pMallocHeap->first;
    if (item->next) item->next->pPrev = item;
    pMallocHeap->first = item;
    pMallocHeap->totalMallocs++;
    pMallocHeap->totalAlloc += size;
    if (pMallocHeap->totalAlloc > pMallocHeap->peakAlloc)
        pMallocHeap->peakAlloc = pMallocHeap->totalAlloc;
    if (pMallocHeap->totalMallocs > pMallocHeap->peakMallocs)
        pMallocHeap->peakMallocs = pMallocHeap->totalMallocs;
    return item + 1;
}

// Resizes a tracked block and keeps its contents up to the smaller of the two sizes. The caller
// must go on with the returned address, since the block may have moved; on null the old address is
// still good.
void* Memory_Realloc(void* data, uint32_t size)
{
    MEM_CHECK(data);
    MEM_CHECK(size > 0);
    MallocItem* item = memory_Header(data);
    MallocHeap* pHeap = memory_Owner(item);
    if (!pHeap || pHeap->pHeap != pHeap) memory_Fatal("pHeap->pHeap == pHeap", __LINE__);
    if (size > 1048576 && memory_services)
        memory_services->LogWarning("Memory_Realloc: attempting to realloc a pointer of size %ld\n",
                                    long(size));
    // Read before realloc, after which the old header may be gone.
    uint32_t oldSize = static_cast<uint32_t>(item->size);
    auto* moved = static_cast<MallocItem*>(realloc(item, sizeof(MallocItem) + size));
    if (!moved) return nullptr; // the old block stays valid and listed
    // Done only after realloc has succeeded, so a failure leaves the totals right. With 1000 bytes
    // in total, shrinking a block from 200 to 50 gives 850.
    pMallocHeap->totalAlloc = pMallocHeap->totalAlloc - oldSize + size;
    if (pMallocHeap->totalAlloc > pMallocHeap->peakAlloc)
        pMallocHeap->peakAlloc = pMallocHeap->totalAlloc;
    moved->size = size;
    // realloc copied the header with its next and pPrev, but the neighbours, the list head and the
    // live set still hold the old address and must be redirected. A block resized in place needs
    // none of this.
    if (moved != item)
    {
        memory_LiveBlocks().erase(item);
        memory_LiveBlocks().insert(moved);
        if (moved->next) moved->next->pPrev = moved;
        if (moved->pPrev)
            moved->pPrev->next = moved;
        else
            pMallocHeap->first = moved;
    }
    return moved + 1;
}

// Gives the size last asked for, without header or rounding. memory_ChunkItems depends on this
// being exact.
uint32_t Memory_GetSize(void* data)
{
    MEM_CHECK(data);
    MallocItem* item = memory_Header(data);
    MallocHeap* pHeap = memory_Owner(item);
    if (!pHeap || pHeap->pHeap != pHeap) memory_Fatal("pHeap->pHeap == pHeap", __LINE__);
    return static_cast<uint32_t>(item->size);
}

// Unlinks the block, takes it out of the totals and gives it back to malloc. Null is fatal here,
// unlike with free.
void Memory_Free(void* data)
{
    MEM_CHECK(data);
    MallocItem* item = memory_Header(data);
    // A block freed before is no longer in the live set and so comes back without an owner, unless
    // malloc has since handed out the same address.
    MallocHeap* pHeap = memory_Owner(item);
    if (!pHeap || pHeap->pHeap != pHeap) memory_Fatal("pHeap->pHeap == pHeap", __LINE__);
    // Both neighbours are joined before the header is released; without a previous block the list
    // head moves on instead.
    if (item->next) item->next->pPrev = item->pPrev;
    if (item->pPrev)
        item->pPrev->next = item->next;
    else
        pMallocHeap->first = item->next;
    pMallocHeap->totalMallocs--;
    pMallocHeap->totalAlloc -= static_cast<uint32_t>(item->size);
    memory_LiveBlocks().erase(item);
    free(item);
}

void Memory_GetMallocStats(uint32_t stats[4])
{
    stats[0] = pMallocHeap->totalAlloc;
    stats[1] = pMallocHeap->totalMallocs;
    stats[2] = pMallocHeap->peakAlloc;
    stats[3] = pMallocHeap->peakMallocs;
}

// Walks the list and recomputes both totals. Any mismatch in owner, back link, count or bytes is
// fatal.
void Memory_CheckMallocHeap(void)
{
    uint32_t count = 0;
    uint32_t alloc = 0;
    MallocItem* pLast = nullptr;
    for (MallocItem* pMalloc = pMallocHeap->first; pMalloc; pMalloc = pMalloc->next)
    {
        MEM_CHECK(((pMalloc)->pHeap) == pMallocHeap);
        // The back link must name the block just visited; for the first block that is null.
        MEM_CHECK(((pMalloc)->pPrev) == pLast);
        count++;
        alloc += static_cast<uint32_t>(pMalloc->size);
        pLast = pMalloc;
    }
    MEM_CHECK(count == pMallocHeap->totalMallocs);
    MEM_CHECK(alloc == pMallocHeap->totalAlloc);
}

// Writes one line per tracked block, newest first. The first parameter is ignored, and without
// services or an opened file the function returns silently.
void Memory_DumpMallocHeap(uint32_t, const char* fileName)
{
    if (!memory_services) return;
    SysFile f = memory_services->FileOpen(fileName, "w");
    if (!f) return;
    memory_services->FilePrintf(
        f, "%s", "===================\nDump of Malloc heap\n===================\n\n");
    memory_services->FilePrintf(
        f, "%s", "Address     Size      Mark      Pass        Whodunnit       Value\n");
    memory_services->FilePrintf(f, "%s",
                                "--------  --------  --------  --------  ------------------  "
                                "--------------------------------\n");
    for (MallocItem* item = pMallocHeap->first; item; item = item->next)
    {
        char preview[33];
        memory_Preview(reinterpret_cast<uint8_t*>(item + 1), static_cast<uint32_t>(item->size),
                       preview);
        // The Mark, Pass and Whodunnit columns of the heading stay blank.
        memory_services->FilePrintf(
            f, "%016" PRIXPTR "  %8d                                          %-32s\n",
            reinterpret_cast<uintptr_t>(item + 1), int(item->size), preview);
    }
    memory_services->FilePrintf(f, "%s", "\n\n\n");
    memory_services->FileClose(f);
}

// Makes a pool, with a first chunk when itemCount is not 0. With 0 the pool starts empty and the
// first Memory_AllocItem adds a chunk of itemGrowBy items. Failure to get memory is fatal here,
// whereas later growth reports it as null.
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
    // A multiple of 8 keeps the next item's header aligned, since items lie back to back: 20
    // becomes (20 + 7) & ~7 = 24.
    pPool->itemSize = (itemSize + 7u) & ~7u;
    pPool->growItems = itemGrowBy;
    if (itemCount)
    {
        memory_AddChunk(pPool, itemCount);
        // Stands in for testing the result of memory_AddChunk, which raises poolItems only on
        // success.
        MEM_CHECK(pPool->poolItems == itemCount);
    }
    return pPool;
}

// Releases the chunks and the record, and with them each item, handed out or not. Item pointers
// still held by callers are dead afterwards.
void Memory_DestroyPool(ItemPool* pool)
{
    MEM_CHECK(pool);
    ItemPool* pPool = pool;
    MEM_CHECK(pPool->pPool == pPool);
    // Walks the links rather than the pools, so that the head and a pool in the middle are removed
    // the same way.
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
        // Read first, because the free releases the chunk that holds it.
        PoolChunk* next = chunk->next;
        Memory_Free(chunk);
        chunk = next;
    }
    pPool->pPool = nullptr;
    Memory_Free(pPool);
}

// Takes the head of the free list, adding a chunk first if the list is empty. Returns null when
// that growth fails; the data is not cleared.
void* Memory_AllocItem(ItemPool* pool)
{
    MEM_CHECK(pool);
    ItemPool* pPool = pool;
    MEM_CHECK(pPool->pPool == pPool);
    // Equal counters mean that no item is free.
    if (pPool->totalItems == pPool->poolItems && !memory_AddChunk(pPool, pPool->growItems))
        return nullptr;
    PoolItem* item = pPool->freeList;
    if (!item) return nullptr;
    pPool->freeList = item->link;
    // The null link marks the item as handed out, which Memory_CheckPool counts on.
    item->link = nullptr;
    pPool->totalItems++;
    if (pPool->totalItems > pPool->peakItems) pPool->peakItems = pPool->totalItems;
    return item + 1;
}

// Puts an item back on the pool named in its header. It goes to the head, so the next
// Memory_AllocItem on that pool returns this same item. The pointer must come from
// Memory_AllocItem, as the header is read without a lookup.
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

// Counts the pool in two ways, along the free list and through the chunks, and compares both with
// the counters. In a pool of 4 with 1 handed out the free list gives 3 = 4 - 1. The chunk walk
// then meets two null links, skips the one that belongs to the last free item, and counts 1.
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
        // Leaving here makes count larger than poolItems, so the check after the loop fails.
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

// Gives the rounded size: a pool made for items of 20 bytes answers 24.
uint32_t Memory_GetPoolItemSize(ItemPool* pool)
{
    return pool->itemSize;
}
uint32_t Memory_GetPoolInUse(ItemPool* pool)
{
    return pool->totalItems;
}
uint32_t Memory_GetPoolCapacity(ItemPool* pool)
{
    return pool->poolItems;
}

// ---------------------------------------------------------------------------------------------
// Movable handle heap.
//
// A block header is four 32-bit words (16 bytes), so every size and limit of the heap holds on
// 64-bit as well: word 1 is the size with the lock count (or the free mark 0xFF) in the high
// byte, word 2 the size of the block in front. An allocated block keeps its master-pointer index
// in word 3 and its heap's id in word 4; a free block keeps the offsets of its free-list
// neighbours there, plus one (0 = none). Blocks are named by their header's offset from the
// start of the heap. Data is 16-byte aligned when the caller's block and its size are.

struct HandleHeap
{
    // Points to the record itself while the heap lives, as in the other allocators.
    HandleHeap* pHeap;
    HandleHeap* nextHeap;
    // Data bytes of the allocated blocks, without headers but with rounding and any unsplit
    // remainder.
    uint32_t totalAlloc;
    uint32_t totalHandles;
    // Sum of the lock counts of the blocks, so a block locked twice counts as 2.
    uint32_t totalLock;
    uint32_t peakAlloc;
    uint32_t peakHandles;
    uint32_t peakLock;
    // The caller's whole block, headers and end marker included.
    uint32_t heapSize;
    // Number of master pointers, and so the most handles that can live at once.
    uint32_t heapHandles;
    uint32_t compactions;
    // When fewer bytes than this are left after an allocation, Memory_AllocHandle asks the purge
    // function for the difference.
    uint32_t purgeThreshold;
    // Where the search for a free master pointer starts.
    uint32_t nextMaster;
    // Called with a number of bytes wanted; a result of 0 means that it could release nothing.
    HeapPurgeFunc purge;
    // Belongs to the caller; Memory_DestroyHeap does not free it.
    uint8_t* pStart;
    uint32_t freeList; // offset of the first free block, HEAP_NONE when there is none
    // A handle is the address of one of these slots. The slot follows the block when it moves, and
    // null marks the slot as unused.
    void** pMasterPointers;
    uint32_t id; // index + 1 in the module's heap table, as kept in allocated headers
};

namespace
{
constexpr uint32_t HEAP_HEADER = 16;
// Offset 0 is a real block, the first one, so "none" needs another value.
constexpr uint32_t HEAP_NONE = 0xFFFFFFFFu;
// Shares the high byte with the lock count, which is why a block can be locked 254 times at most.
constexpr uint32_t HEAP_FREE = 0xFFu;
// Sizes have 24 bits, which is why Memory_CreateHeap refuses a heap of 0xFFFFFF bytes or more.
constexpr uint32_t HEAP_SIZE_MASK = 0x00FFFFFFu;
constexpr uint32_t HEAP_LOCK_ONE = 0x01000000u;
constexpr uint32_t HEAP_BIG = 1048576;

// Word indexes counted from 0. Words 2 and 3 have two meanings, so the free mark must be tested
// before either is read.
enum HeapWord
{
    HW_SIZELOCK = 0,
    HW_PREVSIZE = 1,
    HW_MASTER = 2, // allocated: master index
    HW_PREVFREE = 2,
    HW_HEAP = 3, // allocated: heap id
    HW_NEXTFREE = 3
};

HandleHeap* memory_heaps = nullptr;
// An id is a position here plus one. A destroyed heap leaves a null slot, which the next heap
// created may take.
std::vector<HandleHeap*> memory_heapTable;
HandleHeap memory_badHeap{}; // what an unknown heap id yields; fails the identity check

// Header words are read and written byte-wise: a caller's block of odd size puts the end
// marker at an unaligned place.
uint32_t heap_Get(const HandleHeap* h, uint32_t item, int word)
{
    // Word 3 of the block at offset 32 lies at byte 32 + 4 * 3 = 44.
    return Bytes_GetU32(h->pStart + item + 4 * word);
}
void heap_Set(HandleHeap* h, uint32_t item, int word, uint32_t v)
{
    Bytes_PutU32(h->pStart + item + 4 * word, v);
}
uint32_t heap_Size(const HandleHeap* h, uint32_t item)
{
    return heap_Get(h, item, HW_SIZELOCK) & HEAP_SIZE_MASK;
}
uint32_t heap_Mark(const HandleHeap* h, uint32_t item)
{
    return heap_Get(h, item, HW_SIZELOCK) >> 24;
}
// The end marker has size 0 and is not free, so callers can test the block behind any other
// without a special case.
bool heap_IsFree(const HandleHeap* h, uint32_t item)
{
    return heap_Size(h, item) != 0 && heap_Mark(h, item) == HEAP_FREE;
}
// A block at 0 with 64 bytes is followed by the one at 0 + 16 + 64 = 80. Must not be used on the
// end marker, which has nothing behind it.
uint32_t heap_Next(const HandleHeap* h, uint32_t item)
{
    return item + HEAP_HEADER + heap_Size(h, item);
}
// Undoes the plus one of heap_SetLink: a stored 1 is offset 0, and a stored 0 is none.
uint32_t heap_Link(const HandleHeap* h, uint32_t item, int word)
{
    uint32_t v = heap_Get(h, item, word);
    return v ? v - 1 : HEAP_NONE;
}
void heap_SetLink(HandleHeap* h, uint32_t item, int word, uint32_t target)
{
    heap_Set(h, item, word, target == HEAP_NONE ? 0 : target + 1);
}
// Changes the size and mark only. The caller must also update the previous size kept in the block
// behind.
void heap_SetFree(HandleHeap* h, uint32_t item, uint32_t size)
{
    heap_Set(h, item, HW_SIZELOCK, size | (HEAP_FREE << 24));
}
uint8_t* heap_Data(const HandleHeap* h, uint32_t item)
{
    return h->pStart + item + HEAP_HEADER;
}

// Joins the two list neighbours. The block's own header is left as it was, so its size can still
// be read afterwards.
void heap_Unlink(HandleHeap* h, uint32_t item)
{
    uint32_t prev = heap_Link(h, item, HW_PREVFREE);
    uint32_t next = heap_Link(h, item, HW_NEXTFREE);
    if (prev != HEAP_NONE)
        heap_SetLink(h, prev, HW_NEXTFREE, next);
    else
        h->freeList = next;
    if (next != HEAP_NONE) heap_SetLink(h, next, HW_PREVFREE, prev);
}

// Adds the block at the head, so the free list is in no address order.
void heap_PushFree(HandleHeap* h, uint32_t item)
{
    heap_SetLink(h, item, HW_PREVFREE, HEAP_NONE);
    heap_SetLink(h, item, HW_NEXTFREE, h->freeList);
    if (h->freeList != HEAP_NONE) heap_SetLink(h, h->freeList, HW_PREVFREE, item);
    h->freeList = item;
}

// Ids come from headers that may be damaged, so 0, an id past the table and the slot of a
// destroyed heap are all turned into memory_badHeap, and the caller's identity check fails
// cleanly.
HandleHeap* memory_HeapById(uint32_t id)
{
    if (id == 0 || id > memory_heapTable.size() || !memory_heapTable[id - 1])
        return &memory_badHeap;
    return memory_heapTable[id - 1];
}

// For checks whose message differs from the condition as written.
#define MEM_CHECK_TEXT(cond, text)                                                                 \
    do {                                                                                           \
        if (!(cond)) memory_Fatal(text, __LINE__);                                                 \
    } while (0)

// Locking the null handle is a programming error the player is told about, in the platform's
// confirmation box, before the end.
[[noreturn]] void memory_ConfirmExit(const char* text)
{
    if (memory_services) memory_services->LogError("%s\n", text);
    Platform_ConfirmBox("%s", text);
    exit(1);
}

// The heap and block of a handle. Null and freed handles are caught before any header is read,
// so a freed handle never reads memory in front of a null data address.
HandleHeap* memory_HandleHeap(MHANDLE hData, const char* freedText, uint32_t* item)
{
    MEM_CHECK(hData);
    // Memory_FreeHandle sets the slot to null, and that is how a freed handle is recognised.
    if (!*hData) memory_Fatal(freedText, __LINE__);
    const uint8_t* data = static_cast<const uint8_t*>(*hData);
    // The id is the header's last word, at data - 16 + 12, four bytes in front of the data.
    uint32_t id = Bytes_GetU32(data - HEAP_HEADER + 4 * HW_HEAP);
    HandleHeap* pHeap = memory_HeapById(id);
    MEM_CHECK(pHeap->pHeap == pHeap);
    *item = static_cast<uint32_t>(data - HEAP_HEADER - pHeap->pStart);
    return pHeap;
}

// Moves runs of unlocked blocks down into the free blocks in front of them until a free block
// of at least `want` bytes forms; returns its offset, or HEAP_NONE.
uint32_t memory_Compact(HandleHeap* pHeap, uint32_t want)
{
    if (memory_services)
        // A status line, not a dump: the heap keeps its eight digits (the low word).
        memory_services->LogStatus(
            "Compacting heap (%08X) for %d bytes....\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pHeap) & 0xFFFFFFFFu), int(want));
    memory_compacting = true;
    bool moved = false;
    uint32_t result = HEAP_NONE;
    uint32_t cur = 0;
    bool over = false;
    // Finds a free block F, slides the unlocked blocks behind it down by F's full length, and so
    // carries F up to the next free block, where the two merge. Say F is at 0 with 48 bytes, an
    // unlocked block at 64 with 32, and a free one at 112 with 80. The middle block moves to 0, F
    // lands at 48, and merging gives 48 + 80 + 16 = 144 bytes.
    while (!over)
    {
        while (heap_Size(pHeap, cur) != 0 && heap_Mark(pHeap, cur) != HEAP_FREE)
            cur = heap_Next(pHeap, cur);
        if (heap_Size(pHeap, cur) == 0) break;
        uint32_t f = cur;
        for (;;)
        {
            uint32_t n = heap_Next(pHeap, f);
            if (heap_Size(pHeap, n) == 0)
            {
                over = true;
                break;
            }
            // An address handed out by Memory_LockHandle must stay good, so the search goes on for
            // a free block behind this one.
            if (heap_Mark(pHeap, n) != 0) // locked: F stays where it is
            {
                cur = n;
                break;
            }
            uint32_t fsize = heap_Size(pHeap, f);
            // Equals n - f, the distance that each block of the run moves.
            uint32_t shift = fsize + HEAP_HEADER;
            uint32_t end = n;
            uint32_t last = 0;
            while (heap_Size(pHeap, end) != 0 && heap_Mark(pHeap, end) == 0)
            {
                last = heap_Size(pHeap, end);
                // The handles stay as they are; only the addresses in their slots follow the data.
                void*& master = pHeap->pMasterPointers[heap_Get(pHeap, end, HW_MASTER)];
                master = static_cast<uint8_t*>(master) - shift;
                end = heap_Next(pHeap, end);
            }
            // Both links must be read before the move overwrites F's header.
            uint32_t prevFree = heap_Link(pHeap, f, HW_PREVFREE);
            uint32_t nextFree = heap_Link(pHeap, f, HW_NEXTFREE);
            // The first moved block takes over F's place and therefore F's predecessor. This is
            // set before the move so that it travels along; the rest of the run keep their
            // predecessors.
            heap_Set(pHeap, n, HW_PREVSIZE, heap_Get(pHeap, f, HW_PREVSIZE));
            // Source and target overlap when the run is longer than F, so memcpy would not do.
            memmove(pHeap->pStart + f, pHeap->pStart + n, end - n);
            f += end - n;
            heap_SetFree(pHeap, f, fsize);
            heap_Set(pHeap, f, HW_PREVSIZE, last);
            heap_SetLink(pHeap, f, HW_PREVFREE, prevFree);
            heap_SetLink(pHeap, f, HW_NEXTFREE, nextFree);
            if (prevFree != HEAP_NONE)
                heap_SetLink(pHeap, prevFree, HW_NEXTFREE, f);
            else
                pHeap->freeList = f;
            if (nextFree != HEAP_NONE) heap_SetLink(pHeap, nextFree, HW_PREVFREE, f);
            moved = true;

            bool endMarker = heap_Size(pHeap, end) == 0;
            bool endFree = heap_IsFree(pHeap, end);
            if (endFree)
            {
                // Comes after F's own links are rewritten, since F may be this block's neighbour
                // in the free list and would then be changed by the unlinking.
                heap_Unlink(pHeap, end);
                fsize += heap_Size(pHeap, end) + HEAP_HEADER;
                heap_SetFree(pHeap, f, fsize);
            }
            // The block behind F, or the end marker, must know F's final size.
            heap_Set(pHeap, heap_Next(pHeap, f), HW_PREVSIZE, fsize);
            if (endMarker)
            {
                over = true;
                break;
            }
            if (!endFree) // the run stopped at a locked block
            {
                cur = end;
                break;
            }
            // Tested only after a merge, because a free block that merely moves does not grow. If
            // it is still too small, the loop carries on from the same F.
            if (fsize >= want)
            {
                result = f;
                over = true;
                break;
            }
        }
    }
    // Counts the passes that moved something, not the calls.
    if (moved) pHeap->compactions++;
    memory_compacting = false;
    return result;
}

void memory_CheckHeapRecord(HandleHeap* pHeap)
{
    MEM_CHECK(pHeap);
    MEM_CHECK(pHeap->pHeap == pHeap);
}
} // namespace

// Lays a heap over the caller's block, which must outlive it. At the start there is one free block
// and a 16-byte end marker: with 4096 bytes the free block has 4064 at offset 0, and the marker
// lies at 0 + 16 + 4064 = 4080.
HandleHeap* Memory_CreateHeap(void* block, uint32_t size, uint32_t handles)
{
    void* pHeapData = block;
    uint32_t heapHandles = handles;
    MEM_CHECK(pHeapData);
    MEM_CHECK(size >= 0x00000fff && size < 0x00ffffff);
    MEM_CHECK(heapHandles > 1);
    auto* pHeap = static_cast<HandleHeap*>(Memory_Alloc(sizeof(HandleHeap)));
    MEM_CHECK(pHeap);
    memset(pHeap, 0, sizeof(HandleHeap));
    pHeap->pHeap = pHeap;
    pHeap->nextHeap = memory_heaps;
    memory_heaps = pHeap;
    pHeap->heapSize = size;
    pHeap->heapHandles = heapHandles;
    pHeap->purgeThreshold = 65536;
    pHeap->pStart = static_cast<uint8_t*>(pHeapData);
    pHeap->freeList = 0;
    heap_SetFree(pHeap, 0, size - 2 * HEAP_HEADER);
    heap_Set(pHeap, 0, HW_PREVSIZE, 0);
    heap_SetLink(pHeap, 0, HW_PREVFREE, HEAP_NONE);
    heap_SetLink(pHeap, 0, HW_NEXTFREE, HEAP_NONE);
    uint32_t endMarker = size - HEAP_HEADER;
    // Size 0 stops the walks through the blocks.
    heap_Set(pHeap, endMarker, HW_SIZELOCK, 0);
    heap_Set(pHeap, endMarker, HW_PREVSIZE, size - 2 * HEAP_HEADER);
    heap_Set(pHeap, endMarker, 2, 0);
    heap_Set(pHeap, endMarker, 3, 0);
    // If the product does not fit 32 bits, the pointer keeps the null from the memset and the
    // check below is fatal.
    uint64_t masterBytes = uint64_t(heapHandles) * sizeof(void*);
    if (masterBytes <= 0xFFFFFFFFu)
        pHeap->pMasterPointers =
            static_cast<void**>(Memory_Alloc(static_cast<uint32_t>(masterBytes)));
    MEM_CHECK(pHeap->pMasterPointers);
    memset(pHeap->pMasterPointers, 0, masterBytes);
    // Looks for the slot of a destroyed heap before the table grows, so the ids of living heaps
    // never shift.
    auto slot = std::find(memory_heapTable.begin(), memory_heapTable.end(), nullptr);
    if (slot == memory_heapTable.end()) slot = memory_heapTable.insert(slot, nullptr);
    *slot = pHeap;
    pHeap->id = static_cast<uint32_t>(slot - memory_heapTable.begin()) + 1;
    return pHeap;
}

// Frees the record and the master pointers but not the caller's block. Handles are addresses
// within the master pointers, so those still held are dead afterwards.
void Memory_DestroyHeap(HandleHeap* heap)
{
    HandleHeap* pHeap = heap;
    memory_CheckHeapRecord(pHeap);
    for (HandleHeap** link = &memory_heaps; *link; link = &(*link)->nextHeap)
    {
        if (*link == pHeap)
        {
            *link = pHeap->nextHeap;
            break;
        }
    }
    // Headers left in the caller's block carry this id, which now leads to memory_badHeap until
    // another heap takes the slot.
    memory_heapTable[pHeap->id - 1] = nullptr;
    Memory_Free(pHeap->pMasterPointers);
    pHeap->pHeap = nullptr;
    Memory_Free(pHeap);
}

// Makes sure of a free master pointer, picks the smallest free block that fits, and failing that
// compacts and then purges until one fits or nothing more can be released. Returns null when the
// request cannot be met; size 0 is fatal. The new block is unlocked, and unlocked blocks may have
// moved by the time this returns.
MHANDLE Memory_AllocHandle(HandleHeap* heap, uint32_t size)
{
    HandleHeap* pHeap = heap;
    memory_CheckHeapRecord(pHeap);
    MEM_CHECK(size > 0);
    if (size > HEAP_BIG && memory_services)
        memory_services->LogWarning(
            "Memory_AllocHandle: attempting to alloc a handle of size %ld\n", long(size));
    // Rounded in 64 bits, so that a request near 4 GB cannot wrap to 0; what exceeds the
    // largest block the heap can ever hold is refused before anything is purged.
    uint64_t rounded = (uint64_t(size) + 15u) & ~uint64_t(15u);
    // A request for 100 has become (100 + 15) & ~15 = 112 by now.
    if (rounded > pHeap->heapSize - 2 * HEAP_HEADER) return nullptr;
    uint32_t want = static_cast<uint32_t>(rounded);

    // One byte is enough to ask for: the aim is a free slot, not space.
    while (pHeap->totalHandles >= pHeap->heapHandles && pHeap->purge)
        if (!pHeap->purge(1)) break;
    if (pHeap->totalHandles >= pHeap->heapHandles) return nullptr;

    uint32_t chosen;
    for (;;)
    {
        // Above any block size the heap can hold, so the first block that fits is taken.
        uint32_t best = 0xFFFFFF;
        uint32_t freeSum = 0;
        chosen = HEAP_NONE;
        for (uint32_t f = pHeap->freeList; f != HEAP_NONE; f = heap_Link(pHeap, f, HW_NEXTFREE))
        {
            uint32_t s = heap_Size(pHeap, f);
            // Counts data bytes only. Two free blocks of 32 add up to 64, but merge into 32 + 32 +
            // 16 = 80.
            freeSum += s;
            if (s >= want && s < best)
            {
                best = s;
                chosen = f;
            }
        }
        if (chosen != HEAP_NONE) break;
        // Merging n free blocks gains n - 1 headers, so a free sum equal to the request is
        // enough for compaction to serve it.
        if (freeSum >= want && memory_Compact(pHeap, want) != HEAP_NONE) continue;
        // Asks for the shortfall; when the free space is enough but scattered among locked
        // blocks the difference wraps (or is 0), and the purge is asked for all it can give.
        uint32_t shortfall = want - freeSum;
        // With 256 wanted and 96 free the purge is asked for 160. After a result other than 0 the
        // free list is searched afresh, as blocks may have been freed, merged or moved.
        if (!pHeap->purge || !pHeap->purge(shortfall ? shortfall : 0xFFFFFFFFu)) return nullptr;
    }
    // A purge function that allocated handles of its own may have used the last master pointer.
    if (pHeap->totalHandles >= pHeap->heapHandles) return nullptr;

    uint32_t csize = heap_Size(pHeap, chosen);
    uint32_t rest = csize - want;
    uint32_t item;
    uint32_t isize;
    // A remainder under 32 bytes would leave a header with fewer than 16 bytes of data, so the
    // whole block is handed out. With 112 free and 96 wanted, the rest is 16 and the block keeps
    // its 112.
    if (rest < 2 * HEAP_HEADER)
    {
        heap_Unlink(pHeap, chosen);
        item = chosen;
        isize = csize;
    }
    else
    {
        // The free part stays in front, so its list links and offset need no change. With 160 free
        // and 96 wanted, 48 bytes stay free and the new block starts 64 further on, ending where
        // the old one did.
        heap_SetFree(pHeap, chosen, rest - HEAP_HEADER);
        item = chosen + rest;
        isize = want;
        heap_Set(pHeap, item, HW_PREVSIZE, rest - HEAP_HEADER);
    }
    pHeap->totalHandles++;
    // Adds what the block really holds, the same figure Memory_FreeHandle later subtracts.
    pHeap->totalAlloc += isize;
    if (pHeap->totalHandles > pHeap->peakHandles) pHeap->peakHandles = pHeap->totalHandles;
    if (pHeap->totalAlloc > pHeap->peakAlloc) pHeap->peakAlloc = pHeap->totalAlloc;

    // Goes round the table from where the last search ended. It must find a null slot, because
    // totalHandles was below heapHandles just before.
    uint32_t m = pHeap->nextMaster;
    while (pHeap->pMasterPointers[m]) m = (m + 1 == pHeap->heapHandles) ? 0 : m + 1;
    pHeap->nextMaster = (m + 1 == pHeap->heapHandles) ? 0 : m + 1;
    pHeap->pMasterPointers[m] = heap_Data(pHeap, item);

    // Writes a lock count of 0 along with the size.
    heap_Set(pHeap, item, HW_SIZELOCK, isize);
    heap_Set(pHeap, item, HW_MASTER, m);
    heap_Set(pHeap, item, HW_HEAP, pHeap->id);
    heap_Set(pHeap, heap_Next(pHeap, item), HW_PREVSIZE, isize);

    uint32_t left = pHeap->heapSize - pHeap->totalAlloc;
    // Runs last, with the heap consistent again, because the purge function may call back into it.
    // With a threshold of 65536 and 50000 left it is asked for 15536.
    if (pHeap->purge && left < pHeap->purgeThreshold) pHeap->purge(pHeap->purgeThreshold - left);
    // The slot's address, which stays the same however often the block moves.
    return &pHeap->pMasterPointers[m];
}

// Allocates a new handle, copies and frees the old one, so both blocks must fit in the heap
// together. On success the old handle is dead even if the size did not change; on null it is still
// valid.
MHANDLE Memory_ReallocHandle(MHANDLE handle, uint32_t size)
{
    MHANDLE hData = handle;
    uint32_t item;
    HandleHeap* pHeap =
        memory_HandleHeap(hData, "Memory_ReallocHandle: handle already freed", &item);
    if (size > HEAP_BIG && memory_services)
        memory_services->LogWarning(
            "Memory_ReallocHandle: attempting to realloc a handle of size %ld\n", long(size));
    MHANDLE hNew = Memory_AllocHandle(pHeap, size);
    if (!hNew) return nullptr;
    // Taken only now, since the allocation may have compacted the heap and moved the old block.
    void* from = Memory_LockHandle(hData);
    void* to = Memory_LockHandle(hNew);
    // This is the rounded size, so growing a 100-byte handle copies 112 bytes. Copying the smaller
    // of the two sizes stays within both blocks.
    uint32_t oldSize = Memory_GetHandleSize(hData);
    memcpy(to, from, oldSize < size ? oldSize : size);
    Memory_UnlockHandle(hNew);
    Memory_UnlockHandle(hData);
    Memory_FreeHandle(hData);
    return hNew;
}

// Frees the block and merges it with free neighbours at once, so that two free blocks never lie
// side by side. With free blocks of 64 at 0 and 48 at 128, freeing 32 at 80 gives first 32 + 48 +
// 16 = 96, then 96 + 64 + 16 = 176 at offset 0.
void Memory_FreeHandle(MHANDLE handle)
{
    MHANDLE hData = handle;
    uint32_t item;
    HandleHeap* pHeap = memory_HandleHeap(hData, "Memory_FreeHandle: handle already freed", &item);
    uint32_t sizeLock = heap_Get(pHeap, item, HW_SIZELOCK);
    uint32_t size = sizeLock & HEAP_SIZE_MASK;
    pHeap->totalHandles--;
    pHeap->totalAlloc -= size;
    // A handle may be freed while locked; its remaining locks leave the total with it.
    pHeap->totalLock -= sizeLock >> 24;
    *hData = nullptr;

    heap_SetFree(pHeap, item, size);
    uint32_t next = heap_Next(pHeap, item);
    if (heap_IsFree(pHeap, next))
    {
        // The block behind is absorbed and must leave the free list, as its header becomes plain
        // data.
        heap_Unlink(pHeap, next);
        size += heap_Size(pHeap, next) + HEAP_HEADER;
        heap_SetFree(pHeap, item, size);
    }
    // Steps back by the previous size: a block at 160 behind one of 64 bytes gives 160 - 64 - 16 =
    // 80. The block at offset 0 has nothing in front.
    uint32_t prev = item ? item - heap_Get(pHeap, item, HW_PREVSIZE) - HEAP_HEADER : HEAP_NONE;
    if (prev != HEAP_NONE && heap_IsFree(pHeap, prev))
    {
        // The block in front is on the free list already and only grows, so no link changes.
        size += heap_Size(pHeap, prev) + HEAP_HEADER;
        heap_SetFree(pHeap, prev, size);
        item = prev;
    }
    else
    {
        heap_PushFree(pHeap, item);
    }
    heap_Set(pHeap, heap_Next(pHeap, item), HW_PREVSIZE, size);
}

// Pins the block and returns its address, which stays good until the matching unlocks bring the
// count back to 0 or the handle is freed. Locks nest.
void* Memory_LockHandle(MHANDLE handle)
{
    MHANDLE hData = handle;
    if (!hData) memory_ConfirmExit("Attempt to lock unallocated memory handle!");
    uint32_t item;
    HandleHeap* pHeap = memory_HandleHeap(hData, "Memory_LockHandle: handle already freed", &item);
    uint32_t sizeLock = heap_Get(pHeap, item, HW_SIZELOCK);
    // One more lock would make the count 255, the mark of a free block.
    MEM_CHECK_TEXT((sizeLock >> 24) != 254, "((pItem)->header.alloc.sizeLock >> 24) != 254");
    // Adds to the high byte only; the size below it is untouched.
    heap_Set(pHeap, item, HW_SIZELOCK, sizeLock + HEAP_LOCK_ONE);
    pHeap->totalLock++;
    if (pHeap->totalLock > pHeap->peakLock) pHeap->peakLock = pHeap->totalLock;
    return *hData;
}

void Memory_UnlockHandle(MHANDLE handle)
{
    MHANDLE hData = handle;
    uint32_t item;
    HandleHeap* pHeap =
        memory_HandleHeap(hData, "Memory_UnlockHandle: handle already freed", &item);
    uint32_t sizeLock = heap_Get(pHeap, item, HW_SIZELOCK);
    // Subtracting from a count of 0 would wrap the high byte to 0xFF and make a live block look
    // free.
    MEM_CHECK_TEXT((sizeLock >> 24) != 0, "((pItem)->header.alloc.sizeLock >> 24) != 0");
    heap_Set(pHeap, item, HW_SIZELOCK, sizeLock - HEAP_LOCK_ONE);
    pHeap->totalLock--;
}

// Gives what the block holds, which can exceed the request: 100 bytes answer 112, or 128 if the
// block came from a free one too small to split.
uint32_t Memory_GetHandleSize(MHANDLE handle)
{
    MHANDLE hData = handle;
    uint32_t item;
    HandleHeap* pHeap =
        memory_HandleHeap(hData, "Memory_GetHandleSize: handle already freed", &item);
    return heap_Size(pHeap, item);
}

// Addresses read earlier from unlocked handles are stale after this. No purge is asked for.
void Memory_CompactHeap(HandleHeap* heap)
{
    memory_CheckHeapRecord(heap);
    memory_Compact(heap, 0xFFFFFF); // no block reaches this, so the whole heap is compacted
}

void Memory_GetHeapStats(HandleHeap* heap, uintptr_t stats[11])
{
    HandleHeap* pHeap = heap;
    memory_CheckHeapRecord(pHeap);
    stats[0] = pHeap->totalAlloc;
    stats[1] = pHeap->totalHandles;
    stats[2] = pHeap->totalLock;
    stats[3] = pHeap->peakAlloc;
    stats[4] = pHeap->peakHandles;
    stats[5] = pHeap->peakLock;
    stats[6] = pHeap->heapSize;
    stats[7] = pHeap->heapHandles;
    stats[8] = pHeap->compactions;
    stats[9] = pHeap->purgeThreshold;
    // The one entry that is an address, which is why the array is of uintptr_t.
    stats[10] = reinterpret_cast<uintptr_t>(pHeap->purge);
}

// Still includes headers, the end marker and scattered pieces: a new heap of 4096 bytes answers
// 4096, although its largest block is 4064.
uint32_t Memory_GetHeapFree(HandleHeap* heap)
{
    memory_CheckHeapRecord(heap);
    return heap->heapSize - heap->totalAlloc;
}

// Null switches purging off; Memory_AllocHandle then fails once compaction does not help.
void Memory_SetPurgeFunc(HandleHeap* heap, HeapPurgeFunc function)
{
    memory_CheckHeapRecord(heap);
    heap->purge = function;
}

void Memory_SetPurgeThreshold(HandleHeap* heap, uint32_t bytes)
{
    memory_CheckHeapRecord(heap);
    heap->purgeThreshold = bytes;
}

// Walks the free list, then the blocks in address order, and compares both with each other and
// with the totals. Any mismatch is fatal; the heap itself is not changed.
void Memory_CheckHeap(HandleHeap* heap)
{
    HandleHeap* pHeap = heap;
    memory_CheckHeapRecord(pHeap);
    MEM_CHECK(pHeap->totalAlloc <= pHeap->heapSize);
    MEM_CHECK(pHeap->totalHandles <= pHeap->heapHandles);
    const char* inHeap = "pItem >= pStart && pItem < pEnd";
    const uint32_t pEnd = pHeap->heapSize - HEAP_HEADER; // where the end marker lies

    // The free list is walked first (bounded, so a cycle cannot hang the check) to know which
    // blocks it holds.
    static std::vector<uint32_t> listed; // kept between calls: the check runs very often
    listed.clear();
    uint32_t pPrev = HEAP_NONE;
    for (uint32_t pItem = pHeap->freeList; pItem != HEAP_NONE;
         pItem = heap_Link(pHeap, pItem, HW_NEXTFREE))
    {
        // Comes before the header at this offset is read.
        MEM_CHECK_TEXT(pItem < pEnd, inHeap);
        MEM_CHECK_TEXT(heap_Link(pHeap, pItem, HW_PREVFREE) == pPrev,
                       "((pItem)->header.free.pPrevFree) == pPrev");
        MEM_CHECK_TEXT(heap_Mark(pHeap, pItem) == HEAP_FREE,
                       "(((pItem)->header.alloc.sizeLock >> 24) == 0xff)");
        listed.push_back(pItem);
        // More entries than the heap has room for headers. The two free counts can then not agree,
        // so the last check fails.
        if (listed.size() > pHeap->heapSize / HEAP_HEADER) break;
        pPrev = pItem;
    }
    // The free list is in no address order, and the binary search below needs one.
    std::sort(listed.begin(), listed.end());

    uint32_t lockCount = 0;
    uint32_t alloc = 0;
    uint32_t count = 0;
    size_t freeCount = 0;
    bool lastFree = false;
    pPrev = HEAP_NONE;
    uint32_t pItem = 0;
    for (;;)
    {
        // Lets pEnd itself through, for the end marker; the check after the size test refuses a
        // real block there.
        MEM_CHECK_TEXT(pItem <= pEnd, inHeap);
        uint32_t sizeLock = heap_Get(pHeap, pItem, HW_SIZELOCK);
        uint32_t size = sizeLock & HEAP_SIZE_MASK;
        if (size == 0) break;
        MEM_CHECK_TEXT(pItem < pEnd, inHeap);
        if (pPrev != HEAP_NONE)
            MEM_CHECK_TEXT(pItem - heap_Get(pHeap, pItem, HW_PREVSIZE) - HEAP_HEADER == pPrev,
                           "((HeapItem *)((BYTE *)(pItem) - ((pItem)->header.alloc.prevSize) - "
                           "sizeof(HeapItem))) == pPrev");
        if ((sizeLock >> 24) == HEAP_FREE)
        {
            uint32_t prevFree = heap_Link(pHeap, pItem, HW_PREVFREE);
            uint32_t nextFree = heap_Link(pHeap, pItem, HW_NEXTFREE);
            MEM_CHECK_TEXT(prevFree == HEAP_NONE || prevFree < pEnd,
                           "!((pItem)->header.free.pPrevFree) || (((pItem)->header.free.pPrevFree) "
                           ">= pStart && ((pItem)->header.free.pPrevFree) < pEnd)");
            MEM_CHECK_TEXT(nextFree == HEAP_NONE || nextFree < pEnd,
                           "!((pItem)->header.free.pNextFree) || (((pItem)->header.free.pNextFree) "
                           ">= pStart && ((pItem)->header.free.pNextFree) < pEnd)");
            // Memory_FreeHandle and memory_Compact merge neighbours, so two free blocks in a row
            // mean damage.
            MEM_CHECK_TEXT(!lastFree, "!lastFree");
            MEM_CHECK_TEXT(std::binary_search(listed.begin(), listed.end(), pItem), "pFree");
            freeCount++;
            lastFree = true;
        }
        else
        {
            uint32_t master = heap_Get(pHeap, pItem, HW_MASTER);
            MEM_CHECK_TEXT(heap_Get(pHeap, pItem, HW_HEAP) == pHeap->id,
                           "((pItem)->header.alloc.pHeap) == pHeap");
            MEM_CHECK_TEXT(master < pHeap->heapHandles,
                           "(void *)((pItem)->header.alloc.pMaster) >= (void *)pFirstMaster && "
                           "(void *)((pItem)->header.alloc.pMaster) < (void *)pLastMaster");
            // Header and slot must name each other, otherwise compaction would move the wrong
            // address.
            MEM_CHECK_TEXT(pHeap->pMasterPointers[master] == heap_Data(pHeap, pItem),
                           "*((pItem)->header.alloc.pMaster) == pData");
            lockCount += sizeLock >> 24;
            alloc += size;
            count++;
            lastFree = false;
        }
        pPrev = pItem;
        pItem = pItem + HEAP_HEADER + size;
    }
    MEM_CHECK_TEXT(pItem == pEnd, "pItem == pEnd");
    MEM_CHECK(pHeap->totalLock == lockCount);
    MEM_CHECK(alloc == pHeap->totalAlloc);
    MEM_CHECK(count == pHeap->totalHandles);
    // Each free block met was found in the list, so equal counts also prove that the list holds
    // nothing else.
    MEM_CHECK_TEXT(freeCount == listed.size(), "!freeCount");
}

// Writes one line per block in address order; a skipFree other than 0 leaves out the free ones.
void Memory_DumpHeap(HandleHeap* heap, int skipFree, const char* fileName)
{
    if (!memory_services || !heap) return;
    SysFile f = memory_services->FileOpen(fileName, "w");
    if (!f) return;
    memory_services->FilePrintf(
        f, "%s", "===================\nDump of Handle heap\n===================\n\n");
    memory_services->FilePrintf(
        f, "%s", " Handle   Address     Size      Mark      Pass        Whodunnit       Value\n");
    memory_services->FilePrintf(f, "%s",
                                "--------  --------  --------  --------  --------  "
                                "------------------  --------------------------------\n");
    for (uint32_t item = 0; heap_Size(heap, item) != 0; item = heap_Next(heap, item))
    {
        uint8_t* data = heap_Data(heap, item);
        uint32_t size = heap_Size(heap, item);
        // Handled apart because word 2 of a free block is a list link, not an index into the
        // master pointers.
        if (heap_Mark(heap, item) == HEAP_FREE)
        {
            if (!skipFree)
                memory_services->FilePrintf(f, "  FREE    %016" PRIXPTR "  %8d\n",
                                            reinterpret_cast<uintptr_t>(data), int(size));
            continue;
        }
        char preview[33];
        memory_Preview(data, size, preview);
        void** handle = &heap->pMasterPointers[heap_Get(heap, item, HW_MASTER)];
        memory_services->FilePrintf(f,
                                    "%016" PRIXPTR "  %016" PRIXPTR
                                    "  %8d                                         %-32s\n",
                                    reinterpret_cast<uintptr_t>(handle),
                                    reinterpret_cast<uintptr_t>(data), int(size), preview);
    }
    memory_services->FilePrintf(f, "%s", "\n\n\n");
    memory_services->FileClose(f);
}

// The tracked heap comes first, since the records and chunks read by the other two checks live in
// it.
void Memory_CheckAll(void)
{
    if (memory_compacting) return;
    Memory_CheckMallocHeap();
    for (HandleHeap* heap = memory_heaps; heap; heap = heap->nextHeap) Memory_CheckHeap(heap);
    for (ItemPool* pool = memory_pools; pool; pool = pool->nextPool) Memory_CheckPool(pool);
}
