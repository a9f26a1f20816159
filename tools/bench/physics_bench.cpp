// Physics and sight in a world of 256 rooms (a 16 x 16 grid of boxes, every neighbour joined
// through a portal): one physics tick of 200 moving bodies, and a line-of-sight query from one
// corner room to the room diagonally across the grid.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "util/src/list.h"
#include "win/src/shell/services.h"

namespace
{
// The world is a square of 16 rooms a side, each 16 units wide, so it spans 256 units along x and
// z.
constexpr int BENCH_GRID = 16;
constexpr int BENCH_BODIES = 200;
constexpr float BENCH_ROOM = 16.0f;

int bench_Quiet(const char*, ...)
{
    return 0;
}

// Owns the geometry, while sectors and walls point into it with raw pointers. Each room's vertices
// and walls are separate heap arrays, so those pointers stay valid as the outer vectors grow.
struct BenchWorld
{
    std::unique_ptr<Sector[]> sectors{new Sector[BENCH_GRID * BENCH_GRID]};
    std::vector<std::unique_ptr<SectorVertex[]>> vertices;
    std::vector<std::unique_ptr<Wall[]>> walls;
    std::vector<Actor*> bodies;

    // Rooms are stored row by row, i along x and j along z: At(3, 2) is sector 35. The indices
    // aren't checked.
    Sector* At(int i, int j) { return &sectors[j * BENCH_GRID + i]; }

    // Works in passes that depend on each other: all rooms first, then the portals between them,
    // then the wall update, and last the bodies, which need finished sectors to stand in.
    void Build()
    {
        for (int j = 0; j < BENCH_GRID; ++j)
            for (int i = 0; i < BENCH_GRID; ++i)
            {
                Sector* s = At(i, j);
                Sector_Init(s);
                s->index = j * BENCH_GRID + i;
                // Floors cycle through 0, 0.5 and 1, so neighbouring rooms always differ in
                // height, by at most one unit, and bodies meet a step at every portal.
                s->floorY = static_cast<float>((i + j) % 3) * 0.5f;
                s->ceilingY = 20.0f;
                const float x0 = static_cast<float>(i) * BENCH_ROOM,
                            z0 = static_cast<float>(j) * BENCH_ROOM;
                const float x1 = x0 + BENCH_ROOM, z1 = z0 + BENCH_ROOM;
                // This order fixes which wall is which: 0 lies on the low x side, 1 on the high z
                // side, 2 on the high x side and 3 on the low z side. The joins below rely on it.
                vertices.emplace_back(new SectorVertex[4]{{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}});
                walls.emplace_back(new Wall[4]);
                s->paVertices = vertices.back().get();
                // Nothing is drawn here, so the view vertices can share the world's array.
                s->paViewVertices = s->paVertices;
                s->numVertices = s->numWalls = 4;
                s->paWalls = walls.back().get();
                s->minX = x0;
                s->maxX = x1;
                s->minZ = z0;
                s->maxZ = z1;
                for (int w = 0; w < 4; ++w)
                {
                    Wall* wall = &s->paWalls[w];
                    Wall_Init(wall);
                    wall->index = w;
                    wall->pSector = s;
                    wall->pV1 = &s->paVertices[w];
                    // The remainder closes the loop: wall 3 runs from vertex 3 back to vertex 0.
                    wall->pV2 = &s->paVertices[(w + 1) % 4];
                    wall->origX = wall->pV1->x;
                    wall->origZ = wall->pV1->z;
                    const float dx = wall->pV2->x - wall->pV1->x, dz = wall->pV2->z - wall->pV1->z;
                    wall->length = Math_Normalize2D(dx, dz, &wall->dirX, &wall->dirZ);
                    wall->angle = Math_ArcTan2(dx, dz);
                }
            }
        // Links two walls in both directions. It reads each wall's sector, so the rooms must have
        // been built already.
        auto join = [](Wall* a, Wall* b)
        {
            a->pAdjoin = b->pSector;
            a->pMirror = b;
            b->pAdjoin = a->pSector;
            b->pMirror = a;
        };
        for (int j = 0; j < BENCH_GRID; ++j)
            for (int i = 0; i < BENCH_GRID; ++i)
            {
                // Joins each room only to its next neighbour in x and z, so every shared side is
                // linked once, 480 in all. The bounds tests leave the outer edge of the grid
                // solid.
                if (i + 1 < BENCH_GRID) join(&At(i, j)->paWalls[2], &At(i + 1, j)->paWalls[0]);
                if (j + 1 < BENCH_GRID) join(&At(i, j)->paWalls[1], &At(i, j + 1)->paWalls[3]);
            }
        // Runs only when all portals are linked, so that the update sees the final neighbours.
        for (int k = 0; k < BENCH_GRID * BENCH_GRID; ++k) Sector_UpdateWalls(&sectors[k]);
        for (int n = 0; n < BENCH_BODIES; ++n)
        {
            // Both indices repeat every 16 bodies, so the bodies start in 16 rooms, 12 or 13 to a
            // room: bodies 1 and 17 both start in room (1, 7).
            const int i = n % BENCH_GRID, j = (n * 7) % BENCH_GRID;
            Sector* s = At(i, j);
            Actor* a = Actor_New();
            a->radius = 1.0f;
            a->height = 4.0f;
            // The middle of the room, three units above its floor.
            Actor_SetPosition(a, s->minX + 8.0f, s->floorY + 3.0f, s->minZ + 8.0f, s);
            // Speeds run from -30 to 30 along x and from -36 to 36 along z in steps of 6. The
            // cycles of 11 and 13 differ, so bodies sharing a room set off differently. Body 71
            // gets zero on both axes and is first set moving by the tick benchmark.
            a->velX = static_cast<float>((n % 11) - 5) * 6.0f;
            a->velZ = static_cast<float>((n % 13) - 6) * 6.0f;
            bodies.push_back(a);
        }
    }
};

// Built once and shared by both benchmarks, and it lives until the process ends. The bodies keep
// their positions and speeds from one iteration to the next.
BenchWorld& bench_World()
{
    static BenchWorld* world = []
    {
        static SystemServices services{};
        Services_FillTable(&services);
        services.LogStatus = services.LogMessage = services.LogWarning = bench_Quiet;
        services.LogError = services.LogDebug = bench_Quiet;
        // An odd game clock: line of sight walks the geometry instead of taking the sight lists'
        // shortcut.
        services.Now = []() -> uint32_t { return 1; };
        Math_InitTables();
        ModuleDesc d{};
        List_SysInitialize(&services, &d);
        List_SysStartup();
        Symbol_SysInitialize(&services, &d);
        Cmm_SysInitialize(&services, &d);
        Cmm_SysStartup();
        Slope_SysInitialize(&services, &d);
        Slope_SysStartup();
        DB_SysInitialize(&services, &d);
        DB_SysStartup();
        Collide_SysInitialize(&services, &d);
        Collide_SysStartup();
        Physics_SysInitialize(&services, &d);
        Physics_SysStartup();
        DB_SysOpen();
        Actor_SysOpen();
        Actor_SetFrameTime(1.0f / 30.0f);
        auto* w = new BenchWorld;
        // Comes after all the module starts, because building calls the math, sector, wall and
        // actor functions.
        w->Build();
        return w;
    }();
    return *world;
}

void BM_PhysicsTick200Bodies(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    for (auto _ : state)
    {
        for (Actor* a : w.bodies)
        {
            // Keep them moving: a body that has stopped against a wall is sent the other way.
            if (a->velX == 0.0f && a->velZ == 0.0f)
            {
                // The new velocity is the same for every body, whatever its earlier direction.
                // Only a body with exactly zero speed on both horizontal axes gets it; one sliding
                // along a wall is left alone.
                a->velX = 20.0f;
                a->velZ = -15.0f;
            }
            Physics_MoveActor(a, PHYSICS_GRAVITY, nullptr);
        }
    }
    // One item is one body moved for one tick.
    state.SetItemsProcessed(state.iterations() * BENCH_BODIES);
}
BENCHMARK(BM_PhysicsTick200Bodies)->Unit(benchmark::kMicrosecond);

void BM_LineOfSightAcrossTheGrid(benchmark::State& state)
{
    BenchWorld& w = bench_World();
    Sector* a = w.At(0, 0);
    Sector* b = w.At(BENCH_GRID - 1, BENCH_GRID - 1);
    // 16 * 16 - 3 = 253, a point inside the last room. The line runs from (3, 5, 2.5) to (253, 5,
    // 252.5), above every floor and below the ceilings. Its x stays half a unit ahead of its z, so
    // it misses the corners where four rooms meet: it crosses x = 16 at z = 15.5, then z = 16 at x
    // = 16.5, and so passes through 30 portals.
    const float far = BENCH_ROOM * BENCH_GRID - 3.0f;
    int seen = 0;
    for (auto _ : state) seen += Collide_LineOfSight(a, b, 3.0f, 5.0f, 2.5f, far, 5.0f, far - 0.5f);
    // Using the sum keeps the compiler from dropping the queries.
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_LineOfSightAcrossTheGrid)->Unit(benchmark::kMicrosecond);
} // namespace
