// Item pool against the process allocator: the same sequence of a million fixed-size
// allocations and frees, in a shuffled order, through each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/src/memory.h"

namespace
{
constexpr uint32_t BENCH_ITEMS = 1000000;
constexpr uint32_t BENCH_ITEM_SIZE = 32; // a small list item with its node header

std::vector<uint32_t> bench_MakeOrder(bool shuffled)
{
    std::vector<uint32_t> o(BENCH_ITEMS);
    for (uint32_t i = 0; i < BENCH_ITEMS; ++i) o[i] = i;
    if (shuffled) std::shuffle(o.begin(), o.end(), std::mt19937(1234));
    return o;
}

// The order of the churn and of the final frees: allocation order (arg 0) or shuffled (arg 1).
const std::vector<uint32_t>& bench_FreeOrder(bool shuffled)
{
    static const std::vector<uint32_t> orders[2] = {bench_MakeOrder(false), bench_MakeOrder(true)};
    return orders[shuffled];
}

// Allocate every item; a churn phase frees and reallocates every other slot, as lists that
// come and go do; then everything is freed.
template <typename Alloc, typename Free>
void bench_Run(benchmark::State& state, Alloc alloc, Free release)
{
    const std::vector<uint32_t>& order = bench_FreeOrder(state.range(0) != 0);
    std::vector<void*> items(BENCH_ITEMS);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < BENCH_ITEMS; ++i)
        {
            items[i] = alloc();
            memset(items[i], int(i), 8);
        }
        for (uint32_t i = 0; i < BENCH_ITEMS; i += 2)
        {
            release(items[order[i]]);
            items[order[i]] = alloc();
            memset(items[order[i]], int(i), 8);
        }
        for (uint32_t i : order) release(items[i]);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (BENCH_ITEMS + BENCH_ITEMS / 2));
}

void BM_ItemPool(benchmark::State& state)
{
    ItemPool* pool = Memory_CreatePool(BENCH_ITEM_SIZE, 4096, 4096);
    bench_Run(
        state, [pool] { return Memory_AllocItem(pool); }, [](void* p) { Memory_FreeItem(p); });
    Memory_DestroyPool(pool);
}

void BM_Malloc(benchmark::State& state)
{
    bench_Run(
        state, [] { return malloc(BENCH_ITEM_SIZE); }, [](void* p) { free(p); });
}
} // namespace

BENCHMARK(BM_ItemPool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Malloc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
