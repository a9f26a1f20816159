// The shot module's frame: one frame's shot posting with 64 hits merged over 16 targets, and an
// explosion among 200 actors (the victim walk with its sight tests and fall-off, then the
// posting of every merged hit), in one 100 x 100 room.
#include <benchmark/benchmark.h>

#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/math/emath.h"
#include "util/src/list.h"
#include "win/src/gameplay/shot.h"
#include "win/src/shell/services.h"

namespace
{
// Both benchmarks share one room, built on first use by bench_Room and kept for the whole process,
// so setup stays outside the timed loops. Each iteration hands hits to the shot module, directly
// through Shot_PostHit or by way of shot_ExplosionVictims, then calls Shot_Update to finish the
// frame. The PostShot link is replaced by a counter in the room, which runs on across iterations
// and benchmarks and only keeps a result observable.
int bench_Quiet(const char*, ...)
{
    return 0;
}

// The sector points at the vertices and walls held here, and the walls point back at the sector,
// so the struct must stay at one address once bench_Room has filled it.
struct BenchRoom
{
    Sector sector;
    SectorVertex vertices[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    Wall walls[4];
    std::vector<Actor*> actors;
    Actor* blast = nullptr;
    ProjectileDef definition{};
    ProjectileRecord record{};
    int posted = 0;
};
BenchRoom* bench_room = nullptr;

BenchRoom& bench_Room()
{
    if (bench_room) return *bench_room;
    static SystemServices services{};
    Services_FillTable(&services);
    services.LogStatus = services.LogMessage = services.LogWarning = bench_Quiet;
    services.LogError = services.LogDebug = bench_Quiet;
    // Time stands still at 2, so every iteration runs at the same moment.
    services.Now = []() -> uint32_t { return 2; };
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
    DB_SysOpen();
    Actor_SysOpen();
    Shot_SysInitialize(&services, &d);
    Shot_SysStartup();
    Shot_SysOpen();
    auto* r = new BenchRoom;
    Sector* s = &r->sector;
    Sector_Init(s);
    s->index = 0;
    s->ceilingY = 40.0f;
    s->paVertices = s->paViewVertices = r->vertices;
    s->numVertices = s->numWalls = 4;
    s->paWalls = r->walls;
    s->minX = s->minZ = 0.0f;
    s->maxX = s->maxZ = 100.0f;
    for (int w = 0; w < 4; ++w)
    {
        Wall* wall = &r->walls[w];
        Wall_Init(wall);
        wall->index = w;
        wall->pSector = s;
        wall->pV1 = &r->vertices[w];
        // The modulo closes the loop: wall 3 runs from vertex 3 at (100, 0) back to vertex 0.
        wall->pV2 = &r->vertices[(w + 1) % 4];
        const float dx = wall->pV2->x - wall->pV1->x, dz = wall->pV2->z - wall->pV1->z;
        wall->length = Math_Normalize2D(dx, dz, &wall->dirX, &wall->dirZ);
        wall->angle = Math_ArcTan2(dx, dz);
    }
    Sector_UpdateWalls(s);
    for (int n = 0; n < 200; ++n)
    {
        Actor* a = Actor_NewWithNID(0);
        a->radius = 1.5f;
        a->height = 6.0f;
        a->logicClass = LOGIC_BADGUY;
        // Fifteen actors to a row, 4 units apart. Actor 112 (column 7, row 7) stands at (48, 48),
        // about 2.8 from the blast at (50, 50), which is more than their radii of 1.5 and 0.5
        // together. Actor 0 at (20, 20) is about 42 away, beyond the explosion radius of 30.
        Actor_SetPosition(a, 20.0f + float(n % 15) * 4.0f, 0.0f, 20.0f + float(n / 15) * 4.0f, s);
        r->actors.push_back(a);
    }
    r->blast = Actor_New();
    r->blast->radius = 0.5f;
    r->blast->height = 1.0f;
    Actor_SetPosition(r->blast, 50.0f, 0.0f, 50.0f, s);
    r->definition.radius = 30.0f;
    r->definition.damage = 5.0f;
    r->definition.mass = 2.0f;
    r->definition.rate = 10.0f;
    r->record.actor = r->blast;
    r->record.kind = SHOT_EXPLODING;
    r->record.definition = &r->definition;
    // The lambda captures nothing and goes through the global bench_room, which is set only on the
    // next line, so no shot may be posted before then.
    Shot_GetLinks()->PostShot = [](uint32_t, uint32_t, const ShotInfo*) { ++bench_room->posted; };
    bench_room = r;
    return *r;
}

void BM_PostSixtyFourHitsOverSixteenTargets(benchmark::State& state)
{
    BenchRoom& r = bench_Room();
    ShotInfo shot{};
    shot.kind = SHOT_BULLET;
    shot.damage = 1.0f;
    shot.mass = 1.0f;
    shot.rate = 2.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < 64; ++i)
        {
            shot.yaw = static_cast<Angle>(i * 97);
            shot.query.hitY = float(i % 6);
            // Each target takes 4 of the 64 hits: target 0 gets i = 0, 16, 32 and 48, with yaws 0,
            // 1552, 3104 and 4656 and heights 0, 4, 2 and 0.
            Shot_PostHit(7, r.actors[size_t(i % 16)]->nid, &shot);
        }
        Shot_Update();
    }
    benchmark::DoNotOptimize(r.posted);
}
BENCHMARK(BM_PostSixtyFourHitsOverSixteenTargets)->Unit(benchmark::kMicrosecond);

void BM_ExplosionAmongTwoHundredActors(benchmark::State& state)
{
    BenchRoom& r = bench_Room();
    for (auto _ : state)
    {
        shot_ExplosionVictims(&r.record);
        Shot_Update();
    }
    benchmark::DoNotOptimize(r.posted);
}
BENCHMARK(BM_ExplosionAmongTwoHundredActors)->Unit(benchmark::kMicrosecond);
} // namespace
