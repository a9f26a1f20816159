// The Memory module: the tracked heap, item pools and movable handle heaps.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

int Memory_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Memory_SysTerminate(void);
int Memory_SysStartup(void);
void Memory_SysShutdown(void);

// Tracked heap: every block is on one live list with byte and block counts.
void* Memory_Alloc(uint32_t size);
void* Memory_Realloc(void* data, uint32_t size);
uint32_t Memory_GetSize(void* data);
void Memory_Free(void* data);
void Memory_GetMallocStats(uint32_t stats[4]); // bytes, blocks, peak bytes, peak blocks
void Memory_CheckMallocHeap(void);
void Memory_DumpMallocHeap(uint32_t unused, const char* fileName);

// Item pools: fixed-size items from chunks of the tracked heap.
struct ItemPool;
ItemPool* Memory_CreatePool(uint32_t itemSize, uint32_t itemCount, uint32_t itemGrowBy);
void Memory_DestroyPool(ItemPool* pool);
void* Memory_AllocItem(ItemPool* pool);
void Memory_FreeItem(void* data);
void Memory_CheckPool(ItemPool* pool);
void Memory_CheckAll(void);
// Items handed out, and the pool's capacity (for checks and tests).
uint32_t Memory_GetPoolItemSize(ItemPool* pool);
uint32_t Memory_GetPoolInUse(ItemPool* pool);
uint32_t Memory_GetPoolCapacity(ItemPool* pool);

// Movable handle heap over a caller's block.
struct HandleHeap;
typedef uint32_t (*HeapPurgeFunc)(uint32_t bytesWanted); // non-zero when it released anything
HandleHeap* Memory_CreateHeap(void* block, uint32_t size, uint32_t handles);
void Memory_DestroyHeap(HandleHeap* heap);
MHANDLE Memory_AllocHandle(HandleHeap* heap, uint32_t size);
MHANDLE Memory_ReallocHandle(MHANDLE handle, uint32_t size);
void Memory_FreeHandle(MHANDLE handle);
void* Memory_LockHandle(MHANDLE handle);
void Memory_UnlockHandle(MHANDLE handle);
uint32_t Memory_GetHandleSize(MHANDLE handle);
void Memory_CompactHeap(HandleHeap* heap);
void Memory_GetHeapStats(HandleHeap* heap, uintptr_t stats[11]);
uint32_t Memory_GetHeapFree(HandleHeap* heap);
void Memory_SetPurgeFunc(HandleHeap* heap, HeapPurgeFunc function);
void Memory_SetPurgeThreshold(HandleHeap* heap, uint32_t bytes);
void Memory_CheckHeap(HandleHeap* heap);
void Memory_DumpHeap(HandleHeap* heap, int skipFree, const char* fileName);
