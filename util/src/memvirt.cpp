/*
 * Hands out byte ranges of a disk file while the records that describe them stay in memory. A heap
 * divides its file between a list of allocated items and a list of free ones, whose sizes together
 * add up to the heap size. Allocation takes the smallest free range that fits, freeing joins the
 * range with its neighbours, and transfers turn an item offset into a file offset. Initialization
 * must succeed before a heap is created, because file access goes through the stored services
 * pointer.
 */
#include "util/src/memvirt.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "util/src/memory.h"
#include "util/src/module.h"

// One record type serves both lists, so an item changes state by moving between them. Size and
// offset are in bytes of the file, and size is the rounded one.
struct VirtualItem
{
    VirtualHeap* heap; // null while the item is free
    VirtualItem* pPrev;
    VirtualItem* next;
    uint32_t size;
    uint32_t offset;
};

struct VirtualHeap
{
    // Points to the heap itself while it is alive and is cleared before the memory is released, so
    // a wrong or stale pointer is likely to fail the check.
    VirtualHeap* pVHeap;
    VirtualHeap* next;
    char fileName[256];
    SysFile file;
    uint32_t totalAlloc;
    uint32_t totalItems;
    uint32_t peakAlloc;
    uint32_t peakItems;
    uint32_t vHeapSize;
    // Starting capacity of the item pool, not a limit on the number of items.
    uint32_t vHeapItems;
    // When fewer unallocated bytes than this remain after an allocation, a caller-supplied
    // outOfSpace is asked to free some.
    uint32_t threshold;
    MemVirtOutOfSpaceFunc outOfSpace;
    ItemPool* pItemPool;
    VirtualItem* allocList; // newest first
    VirtualItem* freeList;  // in order of increasing offset
};

namespace
{
SystemServices* memvirt_services = nullptr;
ModuleLife memvirt_life = {"MemVirt", "MemVirt"};
VirtualHeap* memvirt_heaps = nullptr;
VirtualHeap* memvirt_current = nullptr;

constexpr uint32_t MEMVIRT_FILL_PIECE = 16384;
constexpr uint32_t MEMVIRT_BIG = 1048576;

// Does not return to a failed check: if there is no handler, or the handler comes back, the
// program aborts.
void memvirt_Fatal(const char* text, int line)
{
    if (memvirt_services && memvirt_services->Fatal) memvirt_services->Fatal(text, __FILE__, line);
    abort();
}
#define VIRT_CHECK_TEXT(cond, text)                                                                \
    do {                                                                                           \
        if (!(cond)) memvirt_Fatal(text, __LINE__);                                                \
    } while (0)
#define VIRT_CHECK(cond) VIRT_CHECK_TEXT(cond, #cond)

// Default callback: running out of space ends the program unless the owner installs a function of
// its own.
uint32_t memvirt_OutOfSpace(uint32_t)
{
    memvirt_Fatal("Out of virtual heap space! (MemVirt.c)", __LINE__);
    return 0;
}

VirtualHeap* memvirt_Heap(VirtualHeap* heap)
{
    VirtualHeap* pVHeap = heap ? heap : memvirt_current;
    VIRT_CHECK(pVHeap);
    VIRT_CHECK(pVHeap->pVHeap == pVHeap);
    return pVHeap;
}

// The heap of an item that is handed out; a freed item has none.
VirtualHeap* memvirt_ItemHeap(VirtualItem* pItem)
{
    VIRT_CHECK(pItem);
    VirtualHeap* pVHeap = pItem->heap;
    VIRT_CHECK(pVHeap);
    VIRT_CHECK_TEXT(pVHeap->pVHeap == pVHeap, "pVHeap->pVHeap");
    return pVHeap;
}

// Works for either list, since an item without a predecessor must be the head. Clearing both links
// leaves the item ready to be inserted elsewhere.
void memvirt_Unlink(VirtualItem** head, VirtualItem* item)
{
    if (item->pPrev)
        item->pPrev->next = item->next;
    else
        *head = item->next;
    if (item->next) item->next->pPrev = item->pPrev;
    item->pPrev = item->next = nullptr;
}

// Also cleans up after a failed MemVirt_Create, so the pool may be missing. The pool goes before
// the heap record that points to it, and every item record goes with it. An open file must be
// closed by the caller first.
void memvirt_Release(VirtualHeap* pVHeap)
{
    for (VirtualHeap** link = &memvirt_heaps; *link; link = &(*link)->next)
    {
        if (*link == pVHeap)
        {
            *link = pVHeap->next;
            break;
        }
    }
    if (pVHeap->pItemPool) Memory_DestroyPool(pVHeap->pItemPool);
    pVHeap->pVHeap = nullptr;
    Memory_Free(pVHeap);
}

// The file is made once at its full size, so later writes never grow it.
bool memvirt_MakeFile(const char* name, uint32_t size)
{
    SystemServices* s = memvirt_services;
    // A file that already has the right size is kept as it is, so its old bytes remain and a new
    // heap does not always start zeroed.
    if (s->FileSize(name) == int32_t(size)) return true;
    SysFile f = s->FileOpen(name, "wb");
    if (!f) return false;
    static const uint8_t zeros[MEMVIRT_FILL_PIECE] = {};
    uint32_t written = 0;
    while (written < size)
    {
        // Writes full pieces and then the rest: 40000 bytes take 16384, 16384 and 7232. A short
        // write only advances by what was written, while a write of nothing counts as failure.
        uint32_t piece = size - written < MEMVIRT_FILL_PIECE ? size - written : MEMVIRT_FILL_PIECE;
        uint32_t n = s->FileWrite(f, zeros, piece);
        if (n == 0)
        {
            s->FileClose(f);
            return false;
        }
        written += n;
    }
    s->FileClose(f);
    return true;
}

// Clamps a transfer to the item. Refused (0): an offset past the item or a count larger than
// the whole item, which would otherwise reach into the neighbouring items.
uint32_t memvirt_Span(VirtualItem* pItem, int32_t offset, uint32_t count)
{
    VIRT_CHECK(offset >= 0);
    uint32_t at = uint32_t(offset);
    // An offset equal to the size passes this test but ends as a count of 0. For an item of 64
    // bytes, offset 48 with count 32 gives 16, and so does offset 48 with count 0.
    if (at > pItem->size || count > pItem->size) return 0;
    if (count == 0) count = pItem->size;
    if (count > pItem->size - at) count = pItem->size - at;
    return count;
}

// Replaces control bytes and 255 with dots, so a dump line stays on one line. The output needs 33
// bytes: up to 32 characters and the terminator.
void memvirt_Preview(const uint8_t* data, uint32_t size, char out[33])
{
    uint32_t n = size < 32 ? size : 32;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (data[i] < 32 || data[i] == 255) ? '.' : char(data[i]);
    out[n] = 0;
}
} // namespace

int MemVirt_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    ModuleDesc entries{};
    entries.Initialize = MemVirt_SysInitialize;
    entries.Terminate = MemVirt_SysTerminate;
    int result = ModuleLife_Initialize(memvirt_life, services, desc, entries);
    // Stored only on success, so a failed call leaves the earlier pointer in place.
    if (result == 0) memvirt_services = services;
    return result;
}

MODULE_LIFE_TERMINATE(MemVirt, memvirt_life)

VirtualHeap* MemVirt_Create(const char* fileName, uint32_t size, uint32_t maxItems)
{
    VIRT_CHECK(size > 0x00000fff && size <= 0x00ffffff);
    VIRT_CHECK(maxItems > 1);
    SystemServices* s = memvirt_services;
    auto* pVHeap = static_cast<VirtualHeap*>(Memory_Alloc(sizeof(VirtualHeap)));
    VIRT_CHECK(pVHeap);
    // Zeroing first lets the failure path tell what was never set up, and it supplies the
    // terminator for a file name cut at 255 characters.
    memset(pVHeap, 0, sizeof(VirtualHeap));
    pVHeap->pVHeap = pVHeap;
    pVHeap->next = memvirt_heaps;
    memvirt_heaps = pVHeap;
    strncpy(pVHeap->fileName, fileName, sizeof(pVHeap->fileName) - 1);
    pVHeap->vHeapSize = size;
    pVHeap->vHeapItems = maxItems;
    pVHeap->threshold = 65536;
    pVHeap->outOfSpace = memvirt_OutOfSpace;
    pVHeap->pItemPool = Memory_CreatePool(sizeof(VirtualItem), maxItems, 16);
    VIRT_CHECK(pVHeap->pItemPool);

    auto* whole = static_cast<VirtualItem*>(Memory_AllocItem(pVHeap->pItemPool));
    if (!whole || !memvirt_MakeFile(pVHeap->fileName, size) ||
        !(pVHeap->file = s->FileOpen(pVHeap->fileName, "rb+")))
    {
        memvirt_Release(pVHeap);
        return nullptr;
    }
    *whole = VirtualItem{nullptr, nullptr, nullptr, size, 0};
    // A new heap is a single free item covering the whole file; allocations are split off from it.
    pVHeap->freeList = whole;
    if (!memvirt_current) memvirt_current = pVHeap;
    return pVHeap;
}

void MemVirt_Destroy(VirtualHeap* heap)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    if (pVHeap->file) memvirt_services->FileClose(pVHeap->file);
    pVHeap->file = nullptr;
    memvirt_Release(pVHeap);
    // The old pointer is only compared here, not followed. The most recently created heap that
    // remains becomes current, or none if the list is empty.
    if (memvirt_current == pVHeap) memvirt_current = memvirt_heaps;
}

// Null changes nothing and just returns the current heap.
VirtualHeap* MemVirt_SetCurrent(VirtualHeap* heap)
{
    VirtualHeap* previous = memvirt_current;
    if (heap) memvirt_current = heap;
    return previous;
}

VirtualItem* MemVirt_Alloc(VirtualHeap* heap, uint32_t size)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    VIRT_CHECK(size > 0);
    if (size > MEMVIRT_BIG)
        memvirt_services->LogWarning("MemVirt_Alloc: attempting to alloc an item of size %ld\n",
                                     long(size));
    // Rounded in 64 bits so that a request near 4 GB cannot wrap to 0; what the whole file
    // cannot hold is refused at once.
    uint64_t rounded = (uint64_t(size) + 7u) & ~uint64_t(7u);
    // A request for 13 bytes becomes 16, so sizes handed out are multiples of 8.
    if (rounded > pVHeap->vHeapSize) return nullptr;
    uint32_t want = uint32_t(rounded);

    VirtualItem* chosen;
    for (;;)
    {
        // Best fit: with free ranges of 64 and 24 bytes, a request for 16 takes the 24. Equal
        // sizes go to the lower offset, because the list is in offset order and the comparison is
        // strict.
        uint32_t best = 0x7FFFFFFF;
        chosen = nullptr;
        for (VirtualItem* f = pVHeap->freeList; f; f = f->next)
        {
            if (f->size >= want && f->size < best)
            {
                best = f->size;
                chosen = f;
            }
        }
        if (chosen) break;
        // The callback may free items, so the free list is searched again from the start. It must
        // return 0 when it can release nothing, or this loop keeps asking.
        if (!pVHeap->outOfSpace || !pVHeap->outOfSpace(want)) return nullptr;
    }

    VirtualItem* pItem;
    if (chosen->size == want)
    {
        memvirt_Unlink(&pVHeap->freeList, chosen);
        pItem = chosen;
    }
    else
    {
        // The front of the free range is handed out and its record keeps the rest. That record's
        // offset grows but stays below the next one, so the list needs no reordering.
        pItem = static_cast<VirtualItem*>(Memory_AllocItem(pVHeap->pItemPool));
        VIRT_CHECK(pItem);
        pItem->offset = chosen->offset;
        pItem->size = want;
        chosen->offset += want;
        chosen->size -= want;
    }
    pItem->heap = pVHeap;
    pItem->pPrev = nullptr;
    pItem->next = pVHeap->allocList;
    if (pItem->next) pItem->next->pPrev = pItem;
    pVHeap->allocList = pItem;
    pVHeap->totalItems++;
    pVHeap->totalAlloc += want;
    if (pVHeap->totalItems > pVHeap->peakItems) pVHeap->peakItems = pVHeap->totalItems;
    if (pVHeap->totalAlloc > pVHeap->peakAlloc) pVHeap->peakAlloc = pVHeap->totalAlloc;

    // The reserve call lets an owner free space early. The default function can free nothing
    // and would end the program after a successful allocation, so it is not asked here.
    uint32_t left = pVHeap->vHeapSize - pVHeap->totalAlloc;
    // With the threshold at 65536 and 40000 bytes left, 25536 are requested. The result is
    // ignored, since the allocation has already succeeded. The new item is fully linked by now, so
    // the callback may safely use the heap's lists.
    if (pVHeap->outOfSpace && pVHeap->outOfSpace != memvirt_OutOfSpace && left < pVHeap->threshold)
        pVHeap->outOfSpace(pVHeap->threshold - left);
    return pItem;
}

uint32_t MemVirt_GetSize(VirtualItem* item)
{
    VirtualItem* pItem = item;
    VIRT_CHECK(pItem);
    return pItem->size;
}

void MemVirt_Free(VirtualItem* item)
{
    VirtualItem* pItem = item;
    VirtualHeap* pVHeap = memvirt_ItemHeap(pItem);
    memvirt_Unlink(&pVHeap->allocList, pItem);
    pVHeap->totalItems--;
    pVHeap->totalAlloc -= pItem->size;
    // Marks the item as free, which makes a later transfer or second free through this record fail
    // its heap check.
    pItem->heap = nullptr;

    VirtualItem* prev = nullptr;
    VirtualItem* next = pVHeap->freeList;
    while (next && next->offset < pItem->offset)
    {
        prev = next;
        next = next->next;
    }
    // Joins with the following range first. The survivor is then the record already in the list,
    // with prev still directly before it, so the next step works the same in both cases.
    if (next && pItem->offset + pItem->size == next->offset)
    {
        next->offset = pItem->offset;
        next->size += pItem->size;
        Memory_FreeItem(pItem);
        pItem = next;
    }
    else
    {
        pItem->pPrev = prev;
        pItem->next = next;
        if (prev)
            prev->next = pItem;
        else
            pVHeap->freeList = pItem;
        if (next) next->pPrev = pItem;
    }
    // Freeing 16 to 32 between free ranges 0 to 16 and 32 to 48 first gives 16 to 48, then 0 to 48
    // here. Two records go back to the pool, and no two free ranges are left touching.
    if (prev && prev->offset + prev->size == pItem->offset)
    {
        prev->size += pItem->size;
        memvirt_Unlink(&pVHeap->freeList, pItem);
        Memory_FreeItem(pItem);
    }
}

uint32_t MemVirt_Read(VirtualItem* item, void* buffer, int32_t offset, uint32_t count)
{
    VirtualItem* pItem = item;
    VirtualHeap* pVHeap = memvirt_ItemHeap(pItem);
    count = memvirt_Span(pItem, offset, count);
    if (!count) return 0;
    SystemServices* s = memvirt_services;
    // The heap's transfers share one file position, so each must seek first. A failed seek gives
    // 0, the same result as a refused range.
    if (s->FileSeek(pVHeap->file, int32_t(pItem->offset + uint32_t(offset)), 0) != 0) return 0;
    return s->FileRead(pVHeap->file, buffer, count);
}

uint32_t MemVirt_Write(VirtualItem* item, const void* buffer, int32_t offset, uint32_t count)
{
    VirtualItem* pItem = item;
    VirtualHeap* pVHeap = memvirt_ItemHeap(pItem);
    count = memvirt_Span(pItem, offset, count);
    if (!count) return 0;
    SystemServices* s = memvirt_services;
    if (s->FileSeek(pVHeap->file, int32_t(pItem->offset + uint32_t(offset)), 0) != 0) return 0;
    return s->FileWrite(pVHeap->file, buffer, count);
}

void MemVirt_GetStats(VirtualHeap* heap, uintptr_t stats[8])
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    stats[0] = pVHeap->totalAlloc;
    stats[1] = pVHeap->totalItems;
    stats[2] = pVHeap->peakAlloc;
    stats[3] = pVHeap->peakItems;
    stats[4] = pVHeap->vHeapSize;
    stats[5] = pVHeap->vHeapItems;
    stats[6] = pVHeap->threshold;
    stats[7] = reinterpret_cast<uintptr_t>(pVHeap->outOfSpace);
}

MemVirtOutOfSpaceFunc MemVirt_SetOutOfSpaceFunc(VirtualHeap* heap, MemVirtOutOfSpaceFunc function)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    MemVirtOutOfSpaceFunc old = pVHeap->outOfSpace;
    // Null restores the default, so the function returned by an earlier call can be passed back to
    // undo a change.
    pVHeap->outOfSpace = function ? function : memvirt_OutOfSpace;
    return old;
}

uint32_t MemVirt_SetThreshold(VirtualHeap* heap, uint32_t bytes)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    uint32_t old = pVHeap->threshold;
    pVHeap->threshold = bytes;
    return old;
}

void MemVirt_Check(VirtualHeap* heap)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    VIRT_CHECK(pVHeap->totalAlloc <= pVHeap->vHeapSize);
    // The item pool grows past the starting item count, so the bound is its capacity.
    VIRT_CHECK(pVHeap->totalItems <= Memory_GetPoolCapacity(pVHeap->pItemPool));
    // Runs on through both lists: after the first it must equal the allocated bytes, and after the
    // second the whole heap size, which exposes a lost or doubly counted range.
    uint64_t total = 0;
    VirtualItem* pPrev = nullptr;
    for (VirtualItem* pItem = pVHeap->allocList; pItem; pItem = pItem->next)
    {
        VIRT_CHECK(pItem->pPrev == pPrev);
        total += pItem->size;
        pPrev = pItem;
    }
    VIRT_CHECK(total == pVHeap->totalAlloc);
    pPrev = nullptr;
    for (VirtualItem* pItem = pVHeap->freeList; pItem; pItem = pItem->next)
    {
        VIRT_CHECK(pItem->pPrev == pPrev);
        if (pPrev) VIRT_CHECK(pItem->offset > pPrev->offset);
        total += pItem->size;
        pPrev = pItem;
    }
    VIRT_CHECK(total == pVHeap->vHeapSize);
}

void MemVirt_Dump(VirtualHeap* heap, int skipFree, const char* fileName)
{
    VirtualHeap* pVHeap = memvirt_Heap(heap);
    SystemServices* s = memvirt_services;
    SysFile f = s->FileOpen(fileName, "w");
    if (!f) return;
    s->FilePrintf(f, "%s", "====================\nDump of Virtual heap\n====================\n\n");
    s->FilePrintf(f, "%s",
                  "VHandle    Offset     Size      Mark      Pass        Whodunnit       Value\n");
    s->FilePrintf(f, "%s",
                  "--------  --------  --------  --------  --------  ------------------  "
                  "--------------------------------\n");
    for (VirtualItem* pItem = pVHeap->allocList; pItem; pItem = pItem->next)
    {
        uint8_t bytes[32] = {};
        // Asks for no more than the item holds, because a count above its size would be refused
        // rather than cut. If the read fails, the preview is empty.
        uint32_t n = MemVirt_Read(pItem, bytes, 0, pItem->size < 32 ? pItem->size : 32);
        char preview[33];
        memvirt_Preview(bytes, n, preview);
        s->FilePrintf(f,
                      "%016" PRIXPTR "  %08X  %8d                                         %-32s\n",
                      reinterpret_cast<uintptr_t>(pItem), pItem->offset, int(pItem->size), preview);
    }
    s->FilePrintf(f, "%s", "\n");
    if (!skipFree)
        for (VirtualItem* pItem = pVHeap->freeList; pItem; pItem = pItem->next)
            s->FilePrintf(f, "  FREE    %08X  %8d\n", pItem->offset, int(pItem->size));
    s->FilePrintf(f, "%s", "\n\n\n");
    s->FileClose(f);
}
