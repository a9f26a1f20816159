// The update traffic of dead reckoning: eight players moving through a hall the size of the
// demo level's (two 120 x 120 rooms side by side), each walking at the demo's walking speed,
// turning, stopping and starting again at pseudo-random moments, for 60 s of game at 30 frames a
// second, with the owner's post rule (150 ms gap, the tolerances) and the scheduler's
// once-a-second report. The door and the lift of the demo move as its script moves them (a
// 4-unit-per-second door and a 16-unit lift, each a second of motion every 5 s), batched every
// 100 ms with the replace rule. Counters: report bytes per second per player (each report is one
// 63-byte packet: the kind byte and 62 bytes), and architecture bytes per second to each client.
//
// Without a session the sender's own copy does not come back through the router, so the
// benchmark does what handling that copy does: the record takes what was sent.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/math/emath.h"
#include "host/host_clock.h"
#include "util/src/list.h"
#include "util/src/shellstate.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/services.h"

namespace
{
constexpr int BENCH_PLAYERS = 8;
constexpr float BENCH_WALK = 21.0f; // units per second
constexpr uint32_t BENCH_FRAME_MS = 33;
constexpr int BENCH_SECONDS = 60;

int bench_Quiet(const char*, ...)
{
    return 0;
}

SystemServices bench_services{};
Sector bench_sectors[2];
SectorVertex bench_corners[2][4];
Wall bench_walls[2][4];

void bench_Start()
{
    static bool started = false;
    if (started) return;
    started = true;
    Services_FillTable(&bench_services);
    bench_services.LogStatus = bench_services.LogMessage = bench_services.LogWarning = bench_Quiet;
    bench_services.LogError = bench_services.LogDebug = bench_Quiet;
    Host_UseFakeClock(true);
    Host_SetFakeTime(1000);
    Math_InitTables();
    ModuleDesc d{};
    List_SysInitialize(&bench_services, &d);
    List_SysStartup();
    Symbol_SysInitialize(&bench_services, &d);
    Cmm_SysInitialize(&bench_services, &d);
    Cmm_SysStartup();
    Slope_SysInitialize(&bench_services, &d);
    Slope_SysStartup();
    DB_SysInitialize(&bench_services, &d);
    DB_SysStartup();
    DeadReck_SysInitialize(&bench_services, &d);
    DeadReck_SysStartup();
    NetMsg_SysInitialize(&bench_services, &d);
    Router_SysInitialize(&bench_services, &d);
    Router_SysStartup();
    Router_StartNetwork();
    for (int r = 0; r < 2; ++r)
    {
        Sector& s = bench_sectors[r];
        Sector_Init(&s);
        s.index = r;
        s.ceilingY = 24;
        const float x0 = 120.0f * static_cast<float>(r);
        const SectorVertex c[4] = {{x0, 0}, {x0, 120}, {x0 + 120, 120}, {x0 + 120, 0}};
        memcpy(bench_corners[r], c, sizeof(c));
        s.paVertices = bench_corners[r];
        s.numVertices = s.numWalls = 4;
        s.paWalls = bench_walls[r];
        for (int w = 0; w < 4; ++w)
        {
            Wall_Init(&bench_walls[r][w]);
            bench_walls[r][w].index = w;
            bench_walls[r][w].pSector = &s;
        }
    }
    static DbLevelLink level{};
    level.sectors = [](int32_t* count) -> Sector*
    {
        *count = 2;
        return bench_sectors;
    };
    DB_SetLevelLink(&level);
    DB_SysOpen();
    Actor_SysOpen();
    GameType = 5;
    GameFlags |= GAME_WORLD_LOADED;
    Actor_SetFrameTime(0.033f);
}

struct Walker
{
    Actor* actor;
    float heading; // radians
    bool walking;
    uint32_t nextChange; // ms
};

uint32_t bench_Random(uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// What handling the sender's own copy does to its record.
void bench_TakeOwnCopy(Actor* a, uint32_t now)
{
    DeadReckInfo* info = a->deadReck;
    info->base[0] = a->x;
    info->base[1] = a->y;
    info->base[2] = a->z;
    info->velocity[0] = a->velX;
    info->velocity[1] = a->velY;
    info->velocity[2] = a->velZ;
    info->angles[0] = a->pitch;
    info->angles[1] = a->yaw;
    info->angles[2] = a->roll;
    info->actorFlags = a->flags;
    info->logicClass = a->logicClass;
    info->sectorIndex = static_cast<uint16_t>(a->sector ? a->sector->index : 0);
    info->baseTime = now;
}

void bench_Step(Walker& w, uint32_t now, uint32_t& seed)
{
    Actor* a = w.actor;
    if (now >= w.nextChange)
    {
        w.walking = bench_Random(seed) % 5 != 0; // now and then it stops
        w.heading += static_cast<float>(bench_Random(seed) % 1000) * 0.0025f - 1.25f;
        w.nextChange = now + 500 + bench_Random(seed) % 1500;
    }
    const float speed = w.walking ? BENCH_WALK : 0.0f;
    a->velX = speed * std::cos(w.heading);
    a->velZ = speed * std::sin(w.heading);
    float x = a->x + a->velX * 0.033f, z = a->z + a->velZ * 0.033f;
    // The hall's walls turn it back.
    if (x < 2 || x > 238 || z < 2 || z > 118)
    {
        w.heading += 3.14159265f;
        x = a->x;
        z = a->z;
    }
    a->yaw = static_cast<Angle>(static_cast<int>(w.heading * 16384.0f / 6.2831853f) & 16383);
    Actor_SetPosition(a, x, 0, z, &bench_sectors[x < 120 ? 0 : 1]);
}

// Records of one 100 ms batch: the changed (kind, sector) pairs, each once.
uint32_t bench_BatchBytes(bool door, bool lift)
{
    uint32_t records = 0;
    if (door) records += DeadReck_RecordSize(DBCHANGE_CEILING_HEIGHT);
    if (lift) records += DeadReck_RecordSize(DBCHANGE_FLOOR_HEIGHT);
    // A message: the kind byte of its packet, the header, the count and the records.
    return records ? 1 + NETMSG_HEADER_BYTES + 2 + records : 0;
}

void BM_UpdateTrafficOfEightPlayers(benchmark::State& state)
{
    bench_Start();
    double reportBytes = 0, architectureBytes = 0, reports = 0;
    for (auto _ : state)
    {
        uint32_t seed = 12345;
        std::vector<Walker> walkers;
        for (int i = 0; i < BENCH_PLAYERS; ++i)
        {
            Actor* a = Actor_New();
            a->logicClass = LOGIC_PLAYER;
            a->nid = static_cast<uint32_t>(0x800 + i + 1);
            Actor_SetPosition(a, 20.0f + 25.0f * static_cast<float>(i), 0, 60, &bench_sectors[0]);
            DeadReck_AddActor(a);
            walkers.push_back({a, 0.7f * static_cast<float>(i), true, 0});
        }
        uint32_t now = 1000;
        Host_SetFakeTime(now);
        std::vector<uint32_t> posted(BENCH_PLAYERS, 0);
        std::vector<uint32_t> scheduler(BENCH_PLAYERS, 0); // each machine runs its own
        bool doorMoved = false, liftMoved = false;
        uint32_t nextBatch = now;
        uint64_t sent = 0, sentArchitecture = 0;
        for (uint32_t t = 0; t < BENCH_SECONDS * 1000; t += BENCH_FRAME_MS)
        {
            now += BENCH_FRAME_MS;
            Host_SetFakeTime(now);
            for (int i = 0; i < BENCH_PLAYERS; ++i)
            {
                Walker& w = walkers[i];
                bench_Step(w, now, seed);
                DeadReck_CheckActor(w.actor);
                // The scheduler: at most one job every 333 ms, the player's report first.
                if (now - scheduler[i] >= 333 && now - w.actor->deadReck->lastPosted > 1000)
                {
                    w.actor->deadReck->lastPosted = now;
                    scheduler[i] = now;
                }
                if (w.actor->deadReck->lastPosted != posted[i])
                {
                    posted[i] = w.actor->deadReck->lastPosted;
                    bench_TakeOwnCopy(w.actor, now);
                    sent += 1 + DEADRECK_INFO_BYTES;
                    reports += 1;
                }
            }
            // The own copies queued here are what bench_TakeOwnCopy stands for.
            MHANDLE h;
            while ((h = Router_GetMessage(NET_CLASS_DEADRECK)) != nullptr) Router_FreeMessage(h);
            const uint32_t cycle = t % 5000;
            doorMoved |= cycle < 1000;
            liftMoved |= cycle >= 2500 && cycle < 3500;
            if (now >= nextBatch)
            {
                sentArchitecture += bench_BatchBytes(doorMoved, liftMoved);
                doorMoved = liftMoved = false;
                nextBatch = now + 100;
            }
        }
        for (Walker& w : walkers) Actor_Delete(w.actor);
        reportBytes += static_cast<double>(sent);
        architectureBytes += static_cast<double>(sentArchitecture);
    }
    const double seconds = static_cast<double>(state.iterations()) * BENCH_SECONDS;
    state.counters["report_B_per_s_per_player"] = reportBytes / seconds / BENCH_PLAYERS;
    state.counters["reports_per_s_per_player"] = reports / seconds / BENCH_PLAYERS;
    state.counters["architecture_B_per_s_per_client"] = architectureBytes / seconds;
}
BENCHMARK(BM_UpdateTrafficOfEightPlayers)->Unit(benchmark::kMillisecond);
} // namespace
