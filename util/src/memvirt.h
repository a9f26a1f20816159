// The MemVirt module: a heap kept in a disk file. Space in the file is handed out in items and
// callers copy bytes into and out of an item at offsets; no bookkeeping is stored in the file.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

struct VirtualHeap;
struct VirtualItem;                                              // the handle of an allocation
typedef uint32_t (*MemVirtOutOfSpaceFunc)(uint32_t bytesWanted); // non-zero: try again

int MemVirt_SysInitialize(SystemServices* services, ModuleDesc* desc);
void MemVirt_SysTerminate(void);

// A heap of `size` bytes (0x1000 to 0xFFFFFF) in the named file, with room for `maxItems` items
// to start with; null when the file cannot be made or opened. The first heap becomes current.
VirtualHeap* MemVirt_Create(const char* fileName, uint32_t size, uint32_t maxItems);
// A heap argument of null means the current heap.
void MemVirt_Destroy(VirtualHeap* heap);
VirtualHeap* MemVirt_SetCurrent(VirtualHeap* heap);
VirtualItem* MemVirt_Alloc(VirtualHeap* heap, uint32_t size);
uint32_t MemVirt_GetSize(VirtualItem* item);
void MemVirt_Free(VirtualItem* item);
// Count 0 means the whole item; a count running past the item's end is cut there. An offset
// past the item, or a count larger than the item, is refused (result 0).
uint32_t MemVirt_Read(VirtualItem* item, void* buffer, int32_t offset, uint32_t count);
uint32_t MemVirt_Write(VirtualItem* item, const void* buffer, int32_t offset, uint32_t count);
// bytes, items, peak bytes, peak items, size, maxItems, threshold, out-of-space function
void MemVirt_GetStats(VirtualHeap* heap, uintptr_t stats[8]);
MemVirtOutOfSpaceFunc MemVirt_SetOutOfSpaceFunc(VirtualHeap* heap, MemVirtOutOfSpaceFunc function);
uint32_t MemVirt_SetThreshold(VirtualHeap* heap, uint32_t bytes);
void MemVirt_Check(VirtualHeap* heap);
void MemVirt_Dump(VirtualHeap* heap, int skipFree, const char* fileName);
