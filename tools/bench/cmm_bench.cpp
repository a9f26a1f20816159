// Calls by name through the root table of native functions, with 2,000 names registered.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "win/src/shell/services.h"

namespace
{
// Spread over 26 letters this gives 76 or 77 names a letter; under one letter, all 2,000.
constexpr int kNames = 2000;

int bench_Quiet(const char*, ...)
{
    return 0;
}

// Reads argv[1], so a caller must pass at least two arguments; 4 arguments with 118 second give
// 122.
CmmWord bench_Logic(int argc, CmmWord* argv)
{
    return argc + argv[1];
}

// Registers kNames natives, either spread over the 26 letters (as the game's names are, in
// the main) or all under one letter (the worst case: one bucket holds every name).
struct Registry
{
    std::vector<std::string> names;

    explicit Registry(bool oneLetter)
    {
        // Static, because each benchmark run builds a new Registry while the modules must start
        // only once per process.
        static SystemServices services{};
        static bool started = false;
        if (!started)
        {
            Services_FillTable(&services);
            services.LogStatus = services.LogMessage = services.LogWarning = bench_Quiet;
            services.LogError = services.LogDebug = bench_Quiet;
            Symbol_SysInitialize(&services, nullptr);
            Cmm_SysInitialize(&services, nullptr);
            Cmm_SysStartup();
            Symbol_SysStartup();
            started = true;
        }
        // Clears the names of an earlier Registry, so that runs don't add up in the shared root
        // table.
        Symbol_FreeTable(CmmEng_GetRootTable());
        for (int i = 0; i < kNames; ++i)
        {
            // The number at the end keeps names distinct even under one letter: i = 27 gives
            // Bogic_Handler27 or Logic_Handler27.
            char first = oneLetter ? 'L' : static_cast<char>('A' + i % 26);
            names.push_back(std::string(1, first) + "ogic_Handler" + std::to_string(i));
            CmmEng_AddFunc(names.back().c_str(), bench_Logic, 0);
        }
    }
};

void BM_CallFunc(benchmark::State& state)
{
    Registry registry(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& name = registry.names[i];
        // 7 shares no factor with 2,000, so every name is called once before any repeats: after
        // 1995 comes 2.
        i = (i + 7) % registry.names.size();
        benchmark::DoNotOptimize(CmmEng_CallFunc(name.c_str(), 4, 0, 118, 0, 0));
    }
    state.SetLabel(state.range(0) ? "one letter" : "26 letters");
}
BENCHMARK(BM_CallFunc)->Arg(0)->Arg(1);

void BM_CallFuncArgv(benchmark::State& state)
{
    Registry registry(state.range(0) != 0);
    // Filled once outside the timed loop; the handler only reads it.
    CmmWord argv[4] = {0, 120, 0, 0};
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& name = registry.names[i];
        i = (i + 7) % registry.names.size();
        benchmark::DoNotOptimize(CmmEng_CallFuncArgv(name.c_str(), 4, argv));
    }
    state.SetLabel(state.range(0) ? "one letter" : "26 letters");
}
BENCHMARK(BM_CallFuncArgv)->Arg(0)->Arg(1);

void BM_FindSymbolMissing(benchmark::State& state)
{
    // The spread layout has names under M too, but none matches, so this times a failed search.
    Registry registry(false);
    for (auto _ : state) benchmark::DoNotOptimize(CmmEng_FindSymbol("Missing_Name"));
}
BENCHMARK(BM_FindSymbolMissing);
} // namespace
