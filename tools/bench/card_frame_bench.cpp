// Frames per second of the triangle path on the benchmark level at 640 x 480: the walk, the
// wall, plane, sky, sprite and 3D-object batches, the card's drawing and the swap with its
// picture, through the 3D-card driver on the host card's software backend or its OpenGL one
// (CARD_BENCH_BACKEND=gl; headless under SDL's offscreen video driver). The poses are the
// software renderer benchmark's path over the level: 400 frames east along four rows of rooms
// with a sway, 200 frames turning a circle in the courtyard. Run by hand on the release build:
//   SDL_VIDEODRIVER=offscreen CARD_BENCH_BACKEND=gl build/release/bin/card_frame_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_card.h"
#include "tools/levelshot/levelshot.h"
#include "util/src/memory.h"
#include "util/src/shellstate.h"
#include "win/src/shell/services.h"

namespace
{
int cardbench_Quiet(const char*, ...)
{
    return 0;
}

struct CardBench
{
    SystemServices table{};
    ResHandle level = 0;
    View* view = nullptr;
    bool ok = false;

    CardBench()
    {
        Services_FillTable(&table);
        table.LogStatus = table.LogMessage = table.LogWarning = table.LogDebug = cardbench_Quiet;
        const uint32_t bytes = 15 * 1024 * 1024;
        MainHandleHeap = Memory_CreateHeap(table.Alloc(bytes), bytes, 8192);
        const char* backend = getenv("CARD_BENCH_BACKEND");
        const bool gl = backend && std::string(backend) == "gl";
        if (!Host_CardSetBackend(gl ? HostCardBackendKind::OpenGL : HostCardBackendKind::Software))
            return;
        if (!levelshot::StartModules(&table, 640, 480)) return;
        const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
        const std::string bin = self.parent_path().string();
        res_FileOpen((bin + "/../demo/dustrel.vlt").c_str());
        GameFlags = 0x800; // the card's cut of sectors without a convex outline
        level = levelshot::LoadLevel(&table, "bench.lvt");
        if (!level) return;
        std::vector<uint32_t> palette(256, 0);
        levelshot::LevelPalette(&table, level, palette.data());
        if (!levelshot::StartCard(&table, bin.c_str(), "zavglide.dll", 640, 480)) return;
        levelshot::SetCardPalette(&table, level, palette.data());
        view = levelshot::MainView();
        ok = true;
    }
    ~CardBench()
    {
        // The card and its context go before the program's own teardown.
        if (ok) levelshot::StopCard();
    }
};

CardBench& bench()
{
    static CardBench b;
    return b;
}

void BM_CardFrame(benchmark::State& state)
{
    CardBench& b = bench();
    if (!b.ok)
    {
        state.SkipWithError("the 3D-card driver or the benchmark level did not start");
        return;
    }
    int frame = 0;
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        const int f = frame % 600;
        float x, z;
        uint16_t yaw;
        if (f < 400)
        {
            const int row = 1 + 4 * ((f * 4) / 400);
            const float t = float(f % 100) / 100.0f;
            x = 2.5f + t * (16.0f * 16.0f - 5.0f);
            z = float(row) * 16.0f + 8.0f;
            yaw = uint16_t((4096 + int(800.0f * std::sin(t * 12.0f))) & 0x3FFF);
        }
        else
        {
            x = z = 7 * 16.0f + 8.0f;
            yaw = uint16_t(int(float(f - 400) / 200.0f * 16384.0f) & 0x3FFF);
        }
        if (Sector* s = levelshot::SectorAt(b.level, x, 0, z))
        {
            levelshot::DrawFrame3D(b.view, s, x, Sector_FloorAt(s, x, z) + 5.0f, z, yaw, 0);
            triangles += uint64_t(Render_GetWallTriCount() + Render_GetPlaneTriCount() +
                                  Render_GetSkyTriCount());
        }
        ++frame;
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["tris/frame"] = double(triangles) / double(std::max(frame, 1));
    state.SetLabel(Host_CardGetBackend() == HostCardBackendKind::OpenGL ? "OpenGL" : "software");
}
BENCHMARK(BM_CardFrame)->Unit(benchmark::kMillisecond)->Iterations(600)->UseRealTime();
} // namespace
