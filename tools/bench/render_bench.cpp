// The software renderer, render only, into a 640 x 480 8-bit buffer: a world of 256 rooms built
// in code (a 16 x 16 grid, rooms joined along every row and every fourth column, floors stepping
// by half a unit, ceilings of four heights, a 4 x 4 sky courtyard in the middle) seen along a
// fixed 600-frame camera path (a walk along the rows plus a full turn in the courtyard). Each
// iteration renders the whole path and reports frames per second and the frame-time median,
// 95th and 99th percentiles. The benchmark level of the level files (made by its builder, its
// textures from the demo archive next to bin/, or RENDER_BENCH_ARCHIVE) is rendered along the
// same kind of path. Set RENDER_BENCH_FRAMES=100 for the short mode. RENDER_BENCH_DIGEST=1 adds
// a digest of every frame's pixels (a change that must not alter the pictures keeps it; the
// hashing is in the frame times, so leave it off when timing). The frames are drawn unlit (the
// shaded drawers unused) unless RENDER_BENCH_SHADED=1 locks the view's colour and depth maps
// for each frame as the game does (the benchmark level has them, the code-built world not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "eng/src/eskar.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"
#include "host/host_gdi.h"
#include "host/host_window.h"
#include "util/src/list.h"
#include "tools/levelshot/levelshot.h"
#include "tools/mkdemo/demo_level.h"
#include "win/src/content/level.h"
#include "win/src/shell/services.h"
#include "util/src/memory.h"

namespace
{
// Allocations while a frame is drawn: the services' heap and handle heap (all the engine
// allocates from) count them while `bench_counting` is set.
bool bench_counting = false;
uint64_t bench_allocations = 0;
constexpr int GRID = 16;
constexpr float ROOM = 16.0f;

int bench_Quiet(const char*, ...)
{
    return 0;
}

SystemServices bench_services{};

struct BenchWorld
{
    std::unique_ptr<Sector[]> sectors{new Sector[GRID * GRID]};
    std::vector<std::unique_ptr<SectorVertex[]>> vertices, viewVertices;
    std::vector<std::unique_ptr<Wall[]>> walls;
    Texture wallTex{}, flatTex{}, skyTex{};
    // The texture slots hold the handles of the records' blocks, as the loader makes them.
    MHANDLE wallRec = nullptr, flatRec = nullptr, skyRec = nullptr;
    Texture* Slot(MHANDLE record) { return reinterpret_cast<Texture*>(record); }
    static MHANDLE Record(const Texture& t)
    {
        MHANDLE h = bench_services.HandleAlloc(sizeof(Texture));
        *static_cast<Texture*>(bench_services.HandleLock(h)) = t;
        bench_services.HandleUnlock(h);
        return h;
    }
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480);
    GraphBitmap bitmap{};
    View* view = nullptr;

    Sector* At(int i, int j) { return &sectors[j * GRID + i]; }

    static void MakeTexture(Texture* t, int32_t w, int32_t h, int shift, uint8_t base)
    {
        t->width = w;
        t->height = h;
        t->heightShift = shift;
        t->size = w * h;
        t->bytesPerPixel = 1;
        t->pixels = bench_services.HandleAlloc(std::max(uint32_t(w) << shift, TEXTURE_MIN_BLOCK));
        auto* p = static_cast<uint8_t*>(bench_services.HandleLock(t->pixels));
        for (int32_t c = 0; c < w; ++c)
            for (int32_t r = 0; r < h; ++r)
                p[(c << shift) + r] = uint8_t(base + ((c ^ r) * 5 + (c / 8 + r / 8) % 2 * 32) % 90);
        bench_services.HandleUnlock(t->pixels);
    }

    void Build()
    {
        MakeTexture(&wallTex, 64, 128, 7, 20);
        MakeTexture(&flatTex, 64, 64, 6, 110);
        MakeTexture(&skyTex, 256, 128, 7, 160);
        wallRec = Record(wallTex);
        flatRec = Record(flatTex);
        skyRec = Record(skyTex);
        for (int j = 0; j < GRID; ++j)
            for (int i = 0; i < GRID; ++i)
            {
                Sector* s = At(i, j);
                Sector_Init(s);
                s->index = j * GRID + i;
                s->floorY = float((i + j) % 3) * 0.5f;
                s->ceilingY = 8.0f + float((i * 7 + j) % 4);
                s->ambient = 20 + (i + j) % 12;
                const bool court = i >= 6 && i < 10 && j >= 6 && j < 10;
                if (court) s->flags |= RENDER_SKY_CEILING, s->ceilingY = 30.0f;
                const float x0 = float(i) * ROOM, z0 = float(j) * ROOM;
                const float x1 = x0 + ROOM, z1 = z0 + ROOM;
                vertices.emplace_back(new SectorVertex[4]{{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}});
                viewVertices.emplace_back(new SectorVertex[4]);
                walls.emplace_back(new Wall[4]);
                s->paVertices = vertices.back().get();
                s->paViewVertices = viewVertices.back().get();
                s->numVertices = s->numWalls = 4;
                s->paWalls = walls.back().get();
                s->minX = x0;
                s->maxX = x1;
                s->minZ = z0;
                s->maxZ = z1;
                s->flags2 |= SECTOR_CONVEX;
                s->pFloorTexture = Slot(flatRec);
                s->pCeilingTexture = court ? Slot(skyRec) : Slot(flatRec);
                for (int w = 0; w < 4; ++w)
                {
                    Wall* wall = &s->paWalls[w];
                    Wall_Init(wall);
                    wall->index = w;
                    wall->pSector = s;
                    wall->pV1 = &s->paVertices[w];
                    wall->pV2 = &s->paVertices[(w + 1) % 4];
                    wall->pViewV1 = &s->paViewVertices[w];
                    wall->pViewV2 = &s->paViewVertices[(w + 1) % 4];
                    const float dx = wall->pV2->x - wall->pV1->x, dz = wall->pV2->z - wall->pV1->z;
                    wall->length = Math_Normalize2D(dx, dz, &wall->dirX, &wall->dirZ);
                    wall->angle = Math_ArcTan2(dx, dz);
                    wall->pTop = wall->pMid = wall->pBot = Slot(wallRec);
                }
            }
        auto join = [](Wall* a, Wall* b)
        {
            a->pAdjoin = b->pSector;
            a->pMirror = b;
            b->pAdjoin = a->pSector;
            b->pMirror = a;
        };
        for (int j = 0; j < GRID; ++j)
            for (int i = 0; i < GRID; ++i)
            {
                const bool court = i >= 5 && i < 10 && j >= 5 && j < 10;
                if (i + 1 < GRID) join(&At(i, j)->paWalls[2], &At(i + 1, j)->paWalls[0]);
                if (j + 1 < GRID && (i % 4 == 0 || court))
                    join(&At(i, j)->paWalls[1], &At(i, j + 1)->paWalls[3]);
            }
        for (int k = 0; k < GRID * GRID; ++k) Sector_UpdateWalls(&sectors[k]);
    }
};

void* (*bench_alloc)(uint32_t) = nullptr;
MHANDLE (*bench_handleAlloc)(uint32_t) = nullptr;

void bench_CountAllocations(SystemServices& s)
{
    bench_alloc = s.Alloc;
    bench_handleAlloc = s.HandleAlloc;
    s.Alloc = [](uint32_t n)
    {
        bench_allocations += bench_counting;
        return bench_alloc(n);
    };
    s.HandleAlloc = [](uint32_t n)
    {
        bench_allocations += bench_counting;
        return bench_handleAlloc(n);
    };
}

// One start for both worlds: the modules of the level loader and the renderer on the services'
// handle heap.
bool bench_Start()
{
    static const bool started = []
    {
        SystemServices& s = bench_services;
        Services_FillTable(&s);
        s.LogStatus = s.LogMessage = s.LogWarning = bench_Quiet;
        s.LogError = s.LogDebug = bench_Quiet;
        s.Now = []() -> uint32_t { return 1; };
        bench_CountAllocations(s);
        const uint32_t bytes = 15 * 1024 * 1024;
        MainHandleHeap = Memory_CreateHeap(s.Alloc(bytes), bytes, 8192);
        return levelshot::StartModules(&s, 640, 480);
    }();
    return started;
}

BenchWorld& bench_World()
{
    static BenchWorld* world = []
    {
        bench_Start();
        auto* w = new BenchWorld;
        w->Build();
        w->view = levelshot::MainView();
        w->bitmap = GraphBitmap{w->pixels.data(), 640, 480, 1};
        w->view->target = &w->bitmap;
        Draw_SelectDrawers(w->view);
        return w;
    }();
    return *world;
}

// The benchmark level, written by its builder into a scratch folder and loaded as the game
// loads it; its textures come from the demo archive. Null when it cannot be loaded.
struct BenchLevel
{
    ResHandle level = 0;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480);
    GraphBitmap bitmap{};
};

BenchLevel* bench_Level()
{
    static BenchLevel* loaded = []() -> BenchLevel*
    {
        if (!bench_Start()) return nullptr;
        namespace fs = std::filesystem;
        std::string archive;
        if (const char* a = getenv("RENDER_BENCH_ARCHIVE"))
            archive = a;
        else
            archive =
                (fs::read_symlink("/proc/self/exe").parent_path() / "../demo/dustrel.vlt").string();
        if (!res_FileOpen(archive.c_str())) return nullptr;
        const fs::path dir =
            fs::temp_directory_path() / ("render_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        const demolevel::Files files = demolevel::BenchLevel().Write();
        std::ofstream(dir / "bench.lvt", std::ios::binary) << files.lvt;
        res_FileOpen((dir.string() + "/").c_str());
        auto* l = new BenchLevel;
        l->level = levelshot::LoadLevel(&bench_services, "bench.lvt");
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!l->level) return nullptr;
        l->bitmap = GraphBitmap{l->pixels.data(), 640, 480, 1};
        return l;
    }();
    return loaded;
}

struct Pose
{
    Sector* sector;
    float x, y, z;
    uint16_t yaw;
};

int bench_Frames()
{
    const char* env = getenv("RENDER_BENCH_FRAMES");
    return env ? std::max(30, atoi(env)) : 600;
}

// The fixed path through the code-built world: frames 0..399 walk along rows 1, 5, 9 and 13
// looking east, 400..599 turn a full circle in the courtyard.
std::vector<Pose> bench_WorldPath(BenchWorld& w, int frames)
{
    std::vector<Pose> path;
    const int walk = frames * 2 / 3;
    for (int frame = 0; frame < frames; ++frame)
    {
        if (frame < walk)
        {
            const int row = 1 + 4 * ((frame * 4) / walk);
            const float t = float(frame % (walk / 4)) / float(walk / 4);
            const float x = 2.0f + t * (ROOM * GRID - 4.0f);
            const float z = float(row) * ROOM + 8.0f;
            const int i = std::min(int(x / ROOM), GRID - 1);
            Sector* s = w.At(i, row);
            const uint16_t yaw = uint16_t(4096 + int(800.0f * std::sin(t * 12.0f)));
            path.push_back({s, x, s->floorY + 5.0f, z, uint16_t(yaw & 0x3FFF)});
            continue;
        }
        const float t = float(frame - walk) / float(frames - walk);
        Sector* s = w.At(7, 7);
        path.push_back({s, 7 * ROOM + 8.0f, s->floorY + 5.0f, 7 * ROOM + 8.0f,
                        uint16_t(int(t * 16384.0f) & 0x3FFF)});
    }
    return path;
}

// The benchmark level's path: frames 0..399 walk east along rows 1, 5, 9 and 13 of its rooms
// (through their walls too: the pose's sector is the one holding it) with the same sway,
// 400..599 turn a full circle in the courtyard.
std::vector<Pose> bench_LevelPath(BenchLevel* l, int frames)
{
    std::vector<Pose> path;
    const int walk = frames * 2 / 3;
    for (int f = 0; f < frames; ++f)
    {
        float x, z;
        uint16_t yaw;
        if (f < walk)
        {
            const int row = 1 + 4 * ((f * 4) / walk);
            const float t = float(f % (walk / 4)) / float(walk / 4);
            x = 2.5f + t * (ROOM * GRID - 5.0f);
            z = float(row) * ROOM + 8.0f;
            yaw = uint16_t((4096 + int(800.0f * std::sin(t * 12.0f))) & 0x3FFF);
        }
        else
        {
            x = z = 7 * ROOM + 8.0f;
            yaw = uint16_t(int(float(f - walk) / float(frames - walk) * 16384.0f) & 0x3FFF);
        }
        Sector* s = levelshot::SectorAt(l->level, x, 0, z);
        if (!s) continue;
        path.push_back({s, x, Sector_FloorAt(s, x, z) + 5.0f, z, yaw});
    }
    return path;
}

// The window and the host's GDI objects the full frame is presented through: a realised
// palette and a top-down 8-bit blit, the path the windowed display driver takes.
struct Presenter
{
    HostWindow* window = nullptr;
    HostGdiDC* dc = nullptr;
    HostGdiPalette* palette = nullptr;
    HostGdiBitmapInfo info{};
    bool Open()
    {
        if (Host_IsHeadless()) return false;
        window = Host_CreateWindow("render_bench", 640, 480, false);
        if (!window) return false;
        Host_ShowWindow(window, true);
        dc = Host_GdiGetDC(window);
        HostGdiColor colours[256];
        for (int i = 0; i < 256; ++i)
            colours[i] = HostGdiColor{uint8_t(i * 7), uint8_t(i * 3), uint8_t(i), 0};
        palette = Host_GdiCreatePalette(colours, 256);
        Host_GdiSelectPalette(dc, palette);
        Host_GdiRealizePalette(dc);
        info.size = 40;
        info.width = 640;
        info.height = -480;
        info.planes = 1;
        info.bitCount = 8;
        for (int i = 0; i < 256; ++i) info.colors[i] = uint16_t(i);
        return true;
    }
    double blit = 0.0; // ms in the blit itself, the rest of presenting is the message pump
    void Present(const uint8_t* pixels)
    {
        const auto t0 = std::chrono::steady_clock::now();
        Host_GdiSetDIBitsToDevice(dc, 0, 0, 640, 480, 0, 0, 0, 480, pixels, &info);
        blit += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
        HostMessage m;
        while (Host_PeekMessage(&m))
        {
        }
    }
    ~Presenter()
    {
        if (!window) return;
        Host_GdiSelectPalette(dc, nullptr);
        Host_GdiDeletePalette(palette);
        Host_GdiReleaseDC(window, dc);
        Host_DestroyWindow(window);
    }
};

// Renders the path once per iteration (and presents each frame when given a presenter), then
// reports the frame rate, the frame-time percentiles, the split by stage per frame and the
// allocations made while drawing.
void bench_Run(benchmark::State& state, View* view, GraphBitmap* target,
               const std::vector<Pose>& path, Presenter* presenter)
{
    view->target = target;
    std::vector<double> all;
    all.reserve(path.size() * 8);
    double present = 0.0;
    int64_t visited = 0, wallPixels = 0, planePixels = 0, maskedPixels = 0, slopePixels = 0;
    const bool digest = getenv("RENDER_BENCH_DIGEST") != nullptr;
    const bool shaded = getenv("RENDER_BENCH_SHADED") != nullptr;
    uint32_t hash = 2166136261u;
    Render_ResetStageTimes();
    Render_SetStageTiming(1);
    bench_allocations = 0;
    for (auto _ : state)
    {
        for (const Pose& p : path)
        {
            const auto t0 = std::chrono::steady_clock::now();
            bench_counting = true;
            Render_SetCamera(view, p.x, p.z, p.y, p.yaw, 0, p.sector);
            if (shaded)
            {
                levelshot::ViewTables tables(view);
                Render_DrawFrame(view);
            }
            else
                Render_DrawFrame(view);
            bench_counting = false;
            const auto t1 = std::chrono::steady_clock::now();
            if (presenter) presenter->Present(static_cast<const uint8_t*>(target->pixels));
            const auto t2 = std::chrono::steady_clock::now();
            present += std::chrono::duration<double, std::milli>(t2 - t1).count();
            all.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
            if (digest)
            {
                const auto* px = static_cast<const uint8_t*>(target->pixels);
                for (size_t i = 0, n = size_t(target->width) * size_t(target->height); i < n; ++i)
                    hash = (hash ^ px[i]) * 16777619u;
            }
            const RenderFrameStats* st = Render_GetFrameStats();
            visited += st->sectorsVisited;
            wallPixels += st->wallPixels;
            planePixels += st->planePixels;
            maskedPixels += st->wallMaskedPixels;
            slopePixels += st->planeSlopePixels;
        }
        benchmark::DoNotOptimize(target->pixels);
    }
    Render_SetStageTiming(0);
    RenderStageTimes stages{};
    Render_GetStageTimes(&stages);
    const double frames = double(all.size());
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (double t : all) sum += t;
    auto pct = [&](double q)
    { return all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
    state.counters["fps_mean"] = 1000.0 * frames / sum;
    state.counters["ms_median"] = pct(0.5);
    state.counters["ms_p95"] = pct(0.95);
    state.counters["ms_p99"] = pct(0.99);
    state.counters["ms_walls"] = stages.walls / frames;
    state.counters["ms_planes"] = stages.planes / frames;
    state.counters["ms_sky"] = stages.sky / frames;
    state.counters["ms_objects"] = stages.objects / frames;
    if (presenter) state.counters["ms_present"] = present / frames;
    if (presenter) state.counters["ms_blit"] = presenter->blit / frames;
    state.counters["frames"] = double(path.size());
    state.counters["visits_mean"] = double(visited) / frames;
    // Each stage's time over the pixels it drew, to set beside the drawers' own figures.
    state.counters["wall_px"] = double(wallPixels) / frames;
    state.counters["plane_px"] = double(planePixels) / frames;
    // The walls stage also draws the masked mid walls, and the planes' pixels include the
    // sloped spans: each counted apart, so every drawer's own figure can be weighed by its
    // pixels.
    state.counters["wall_masked_px"] = double(maskedPixels) / frames;
    state.counters["plane_slope_px"] = double(slopePixels) / frames;
    // The flat spans' loop the frames took (1: the MMX loop, 0: the packed one), whose
    // draw_bench figure is the planes' to weigh.
    state.counters["mmx"] = Draw_GetMMX();
    if (wallPixels) state.counters["walls_ns_per_px"] = stages.walls * 1e6 / double(wallPixels);
    if (planePixels) state.counters["planes_ns_per_px"] = stages.planes * 1e6 / double(planePixels);
    state.counters["allocs_per_frame"] = double(bench_allocations) / frames;
    if (digest) fprintf(stderr, "digest %08x\n", hash);
}

void BM_RenderOnly(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    bench_Run(state, w.view, &w.bitmap, bench_WorldPath(w, bench_Frames()), nullptr);
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderOnlyBenchLevel(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    BenchLevel* l = bench_Level();
    if (!l)
    {
        state.SkipWithError("the benchmark level did not load (demo archive missing?)");
        return;
    }
    bench_Run(state, w.view, &l->bitmap, bench_LevelPath(l, bench_Frames()), nullptr);
    w.view->target = &w.bitmap;
}
BENCHMARK(BM_RenderOnlyBenchLevel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The full frame: render, then present the picture in a 640 x 480 SDL window, pumping the
// window's messages every frame. Run under xvfb-run on a machine without a display; headless
// builds skip it.
void BM_RenderAndPresent(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    Presenter presenter;
    if (!presenter.Open())
    {
        state.SkipWithError("no display");
        return;
    }
    bench_Run(state, w.view, &w.bitmap, bench_WorldPath(w, bench_Frames()), &presenter);
}
BENCHMARK(BM_RenderAndPresent)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderAndPresentBenchLevel(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    BenchLevel* l = bench_Level();
    Presenter presenter;
    if (!l || !presenter.Open())
    {
        state.SkipWithError(l ? "no display" : "the benchmark level did not load");
        return;
    }
    bench_Run(state, w.view, &l->bitmap, bench_LevelPath(l, bench_Frames()), &presenter);
    w.view->target = &w.bitmap;
}
BENCHMARK(BM_RenderAndPresentBenchLevel)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
