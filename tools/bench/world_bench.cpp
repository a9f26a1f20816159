// The world database's hot paths: which sector holds a point (a level of 10 x 10 square rooms,
// points spread over it, each found by the first-in-array search and by the search that starts
// at the sector it was last in), and one tick of 1,000 actors whose logic only answers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "win/src/shell/services.h"

namespace
{
// Times point searches and actor ticks on one shared level, built once by the World constructor
// after it has started the modules it needs. The rooms are joined by portals, which give the
// walking search neighbours to step into. Sample points come from a fixed seed, so the point
// search and the actor placement see the same positions on every run. Actors are created and
// deleted by the tick benchmark itself, while the level stays for the whole process.
constexpr int kSide = 10; // rooms per row and column
constexpr float kRoom = 16.0f;

int bench_Quiet(const char*, ...)
{
    return 0;
}

// Answers 0 to every call, so a tick measures the cost of reaching the logic and not of any work
// in it.
CmmWord bench_Logic(int, CmmWord*)
{
    return 0;
}

// Sectors, walls and the level array hold raw pointers into these vectors, so none of them may
// grow or be reassigned after construction.
struct World
{
    std::vector<Sector> sectors;
    std::vector<std::vector<SectorVertex>> vertices;
    std::vector<std::vector<Wall>> walls;
    SectorArray level{};

    World()
    {
        static SystemServices services{};
        Services_FillTable(&services);
        services.LogStatus = services.LogMessage = services.LogWarning = bench_Quiet;
        services.LogError = services.LogDebug = bench_Quiet;
        Math_InitTables();
        ModuleDesc d{};
        Memory_SysInitialize(&services, &d);
        Memory_SysStartup();
        List_SysInitialize(&services, nullptr);
        List_SysStartup();
        Symbol_SysInitialize(&services, nullptr);
        Cmm_SysInitialize(&services, nullptr);
        Cmm_SysStartup();
        Symbol_SysStartup();
        DB_SysInitialize(&services, nullptr);
        DB_SysStartup();
        DB_SysOpen();
        Actor_SysOpen();
        // Actor_SetLogic later refers to the function by this name, so the two strings must match.
        CmmEng_AddFunc("Bench_Logic", bench_Logic, 0);

        const int n = kSide * kSide;
        // All three outer vectors get their full size before any address is taken; growing them
        // inside the loop would leave earlier pointers dangling.
        sectors.resize(n);
        vertices.resize(n);
        walls.resize(n);
        for (int i = 0; i < n; i++)
        {
            // Rooms are numbered along x first: room 37 is column 7, row 3, with its corner at x =
            // 112, z = 48.
            const float x = static_cast<float>(i % kSide) * kRoom;
            const float z = static_cast<float>(i / kSide) * kRoom;
            Sector& s = sectors[i];
            Sector_Init(&s);
            s.index = i;
            s.ceilingY = 20.0f;
            // This order fixes the wall numbers that the portal links rely on: 0 is west, 1 north,
            // 2 east and 3 south.
            vertices[i] = {{x, z}, {x, z + kRoom}, {x + kRoom, z + kRoom}, {x + kRoom, z}};
            walls[i].resize(4);
            s.paVertices = vertices[i].data();
            s.numVertices = 4;
            s.paWalls = walls[i].data();
            s.numWalls = 4;
            for (int w = 0; w < 4; w++)
            {
                Wall& wall = walls[i][w];
                Wall_Init(&wall);
                wall.pSector = &s;
                wall.pV1 = &vertices[i][w];
                wall.pV2 = &vertices[i][(w + 1) % 4];
            }
        }
        // Portals to the east and north neighbours.
        for (int i = 0; i < n; i++)
        {
            // Linking only east and north sets each shared wall once, since Link writes both
            // sides. Room 37 joins 38 and 47; room 9 ends its row and gets no east portal.
            if (i % kSide + 1 < kSide) Link(i, 2, i + 1, 0);
            if (i / kSide + 1 < kSide) Link(i, 1, i + kSide, 3);
        }
        level = SectorArray{sectors.data(), n};
    }

    // Joins wall wa of room a to wall wb of room b in both directions, each wall naming the sector
    // beyond it and its twin there.
    void Link(int a, int wa, int b, int wb)
    {
        walls[a][wa].pAdjoin = &sectors[b];
        walls[a][wa].pMirror = &walls[b][wb];
        walls[b][wb].pAdjoin = &sectors[a];
        walls[b][wb].pMirror = &walls[a][wa];
    }
};

World& bench_World()
{
    static World world;
    return world;
}

std::vector<SectorVertex> bench_Points()
{
    std::mt19937 random(42);
    // The half-unit margin keeps points off the level's outer walls, between 0.5 and 159.5.
    std::uniform_real_distribution<float> along(0.5f, kSide * kRoom - 0.5f);
    std::vector<SectorVertex> points(4096);
    for (SectorVertex& p : points) p = {along(random), along(random)};
    return points;
}

void BM_FindByPoint(benchmark::State& state)
{
    World& world = bench_World();
    const std::vector<SectorVertex> points = bench_Points();
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index at 4096, the number of points, without a division in the timed
        // loop.
        const SectorVertex& p = points[i++ & 4095];
        benchmark::DoNotOptimize(Sector_FindByPoint(&world.level, p.x, 1.0f, p.z));
    }
}
BENCHMARK(BM_FindByPoint);

// A walker that moves a little each time, found from the sector it was in.
void BM_FindNearWalking(benchmark::State& state)
{
    World& world = bench_World();
    Sector* at = &world.sectors[0];
    float x = 1.0f, z = 1.0f, dx = 0.37f, dz = 0.23f;
    for (auto _ : state)
    {
        x += dx;
        z += dz;
        // Only the direction flips, not the position. A step can pass 159.5 by at most 0.37, so
        // the walker stays inside the 160-unit level and the next step takes it back.
        if (x < 0.5f || x > kSide * kRoom - 0.5f) dx = -dx;
        if (z < 0.5f || z > kSide * kRoom - 0.5f) dz = -dz;
        Sector* next = Sector_FindNear(at, x, 1.0f, z);
        // When the search from the last sector finds nothing, the whole level is searched; if that
        // fails too, the old sector is kept, so at is never null.
        if (!next) next = Sector_FindByPoint(&world.level, x, 1.0f, z);
        if (next) at = next;
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_FindNearWalking);

// The library may call this function several times while it settles on an iteration count, and
// each call adds its own 1,000 actors. The deletion at the end keeps a later call from ticking
// 2,000.
void BM_TickThousandActors(benchmark::State& state)
{
    World& world = bench_World();
    const std::vector<SectorVertex> points = bench_Points();
    for (int i = 0; i < 1000; i++)
    {
        Actor* a = Actor_New();
        Actor_SetLogic(a, "Bench_Logic", 0);
        const SectorVertex& p = points[i];
        Actor_SetPosition(a, p.x, 1.0f, p.z, Sector_FindByPoint(&world.level, p.x, 1.0f, p.z));
    }
    uint32_t clock = 0;
    for (auto _ : state)
    {
        // The clock moves on by 16 before each update, so no two ticks in a row see the same time.
        Services_SetClock(clock += 16);
        Actor_UpdateAll();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    while (Actor_First()) Actor_Delete(Actor_First());
}
BENCHMARK(BM_TickThousandActors);
} // namespace
