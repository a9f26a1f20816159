// Handle heap against the process allocator on one seeded sequence of allocations, resizes
// and frees; and the cost of a full compaction of a fragmented heap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/src/memory.h"

namespace
{
// The handle heap and malloc replay one prepared list of operations against a table of BENCH_SLOTS
// slots, so the random numbers cost nothing inside the timed loops. The compaction benchmark uses
// the same heap size but builds its own layout.
constexpr uint32_t BENCH_HEAP = 4 * 1024 * 1024;
constexpr uint32_t BENCH_SLOTS = 1024;

struct Op
{
    uint8_t kind; // 0 allocate, 1 resize, 2 free
    uint16_t slot;
    uint32_t size;
};

// The same sequence for both allocators; at most BENCH_SLOTS blocks live at a time, so the
// handle heap (4 MB, blocks up to 4 KB) never runs out.
const std::vector<Op>& Sequence()
{
    // Built on the first call and then shared. The fixed seed gives the same list in every run.
    static std::vector<Op> ops = []
    {
        std::vector<Op> v;
        std::mt19937 rng(7);
        std::vector<bool> used(BENCH_SLOTS);
        for (int i = 0; i < 200000; ++i)
        {
            uint16_t slot = uint16_t(rng() % BENCH_SLOTS);
            // Sizes run from 16 to 4095 bytes.
            uint32_t size = 16 + rng() % 4080;
            // An empty slot that is picked is always filled, and a used one is freed two times in
            // three, so in the long run about three fifths of the slots are in use. The flags in
            // `used` guarantee that a resize or free only ever meets a filled slot.
            if (!used[slot])
            {
                v.push_back({0, slot, size});
                used[slot] = true;
            }
            else if (rng() % 3 == 0)
            {
                v.push_back({1, slot, size});
            }
            else
            {
                v.push_back({2, slot, 0});
                used[slot] = false;
            }
        }
        // Empties every slot still in use, so that the list can be replayed from its start in the
        // next iteration. Without this the first allocation in a slot would overwrite a live
        // block's handle and leak the block.
        for (uint16_t s = 0; s < BENCH_SLOTS; ++s)
            if (used[s]) v.push_back({2, s, 0});
        return v;
    }();
    return ops;
}

void BM_HandleHeap(benchmark::State& state)
{
    void* block = Memory_Alloc(BENCH_HEAP);
    HandleHeap* heap = Memory_CreateHeap(block, BENCH_HEAP, BENCH_SLOTS * 2);
    Memory_SetPurgeThreshold(heap, 0);
    std::vector<MHANDLE> slots(BENCH_SLOTS);
    const auto& ops = Sequence();
    for (auto _ : state)
    {
        for (const Op& op : ops)
        {
            // A reference, because an allocation or resize has to leave its result in the slot for
            // the later operations on it.
            MHANDLE& h = slots[op.slot];
            if (op.kind == 0)
                h = Memory_AllocHandle(heap, op.size);
            else if (op.kind == 1)
                h = Memory_ReallocHandle(h, op.size);
            else
                Memory_FreeHandle(h);
            // A free leaves no new handle to check, so only allocations and resizes are tested.
            if (!h && op.kind != 2) state.SkipWithError("handle heap ran out");
        }
    }
    // One item is one operation of the list, counted the same way in BM_Malloc, so the two rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
    Memory_DestroyHeap(heap);
    Memory_Free(block);
}
BENCHMARK(BM_HandleHeap);

void BM_Malloc(benchmark::State& state)
{
    std::vector<void*> slots(BENCH_SLOTS);
    const auto& ops = Sequence();
    for (auto _ : state)
    {
        for (const Op& op : ops)
        {
            void*& p = slots[op.slot];
            if (op.kind == 0)
                p = malloc(op.size);
            else if (op.kind == 1)
                p = realloc(p, op.size);
            else
                free(p);
            // Makes the pointer count as used, so the compiler can't drop allocations whose memory
            // is never touched.
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}
BENCHMARK(BM_Malloc);

// Full compaction of a heap in which every other block of 1 KB was freed and a few are locked.
void BM_CompactHeap(benchmark::State& state)
{
    // The heap lives inside this block, so the block is freed only after the heap is destroyed.
    void* block = Memory_Alloc(BENCH_HEAP);
    HandleHeap* heap = Memory_CreateHeap(block, BENCH_HEAP, 8192);
    Memory_SetPurgeThreshold(heap, 0);
    std::vector<MHANDLE> live;
    int64_t bytesMoved = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Releases the survivors of the previous iteration, so the fill below starts from an empty
        // heap; the first time there are none.
        for (MHANDLE h : live) Memory_FreeHandle(h);
        live.clear();
        std::vector<MHANDLE> all;
        while (MHANDLE h = Memory_AllocHandle(heap, 1024)) all.push_back(h);
        // Blocks with odd indices go and those with even indices stay, which leaves holes all
        // through the heap for the compaction to close.
        for (size_t i = 0; i < all.size(); ++i)
        {
            if (i % 2)
                Memory_FreeHandle(all[i]);
            else
                live.push_back(all[i]);
        }
        // Locks survivors 0, 97, 194 and so on. The unlocking loop must use the same stride, so
        // that each lock is paired before the blocks are freed.
        for (size_t i = 0; i < live.size(); i += 97) Memory_LockHandle(live[i]);
        // An estimate taken from the number of survivors, not a measurement of what moved: 2000
        // survivors count as 2,080,000 bytes, locked ones included.
        bytesMoved += int64_t(live.size()) * 1040;
        state.ResumeTiming();
        Memory_CompactHeap(heap);
        state.PauseTiming();
        for (size_t i = 0; i < live.size(); i += 97) Memory_UnlockHandle(live[i]);
        // The clock must be running again here, because the next iteration begins by pausing it.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytesMoved);
    for (MHANDLE h : live) Memory_FreeHandle(h);
    Memory_DestroyHeap(heap);
    Memory_Free(block);
}
BENCHMARK(BM_CompactHeap);
} // namespace
