// Level loading: the demo level and the generated benchmark level (256 sectors) built from the
// demo archive, each run a full load (header, textures, sectors, the three passes, the settings)
// and free.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/common/content_start.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"

namespace
{
// Takes the place of all five log functions, so that messages cost no time in the measured loads.
int bench_Quiet(const char*, ...)
{
    return 0;
}

// Starts the modules and opens the archive once for both benchmarks. The result is kept, so after
// a failure every later call returns false without trying again.
bool bench_Start()
{
    // Static, so the table handed to the modules stays valid for the rest of the process.
    static SystemServices table{};
    static bool ok = []
    {
        // Filling comes first, since it would otherwise overwrite the quiet log functions; the
        // modules start only when the table is complete.
        Services_FillTable(&table);
        table.LogStatus = table.LogMessage = table.LogWarning = table.LogError = table.LogDebug =
            bench_Quiet;
        ContentStart_Modules(&table);
        // The demo archive beside the build's programs.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe");
        // Found from the program's own path, so the working directory doesn't matter: a program in
        // build/bin looks in build/demo.
        const std::string archive = (exe.parent_path() / ".." / "demo" / "dustrel.vlt").string();
        return res_FileOpen(archive.c_str()) != nullptr;
    }();
    return ok;
}

// A missing archive or a failed load marks the benchmark as skipped and returns before the counter
// is set.
void bench_Load(benchmark::State& state, const char* name)
{
    if (!bench_Start())
    {
        state.SkipWithError("the demo archive is missing");
        return;
    }
    int32_t sectors = 0;
    for (auto _ : state)
    {
        ResHandle h = Res_Alloc(LEVEL_TYPE_LVTF, name);
        if (!h)
        {
            state.SkipWithError("the level did not load");
            return;
        }
        // Read while the handle is still held, since the sectors belong to the loaded level.
        sectors = Level_GetSectorArray(h).count;
        // Has to come before the free, while the handle is valid. Every iteration must load the
        // level afresh and not find a copy kept from the one before.
        Res_SetDiscard(h, 1);
        Res_Free(h);
    }
    state.counters["sectors"] = sectors;
}

void BM_LoadDemoLevel(benchmark::State& state)
{
    bench_Load(state, "demo.lvt");
}
BENCHMARK(BM_LoadDemoLevel)->Unit(benchmark::kMicrosecond);

void BM_LoadBenchmarkLevel(benchmark::State& state)
{
    bench_Load(state, "bench.lvt");
}
BENCHMARK(BM_LoadBenchmarkLevel)->Unit(benchmark::kMicrosecond);
} // namespace
