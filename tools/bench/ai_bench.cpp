// One tick of 100 awake enemies on the benchmark level: each one's sight test of the player
// (evaluated every tick, the worst case), its AI state step with the decision table, and the
// steering and collision move of its position copy. The enemies stand in rooms all over the
// level and hunt one player in a corner room. Run by hand on the release build:
//   build/release/bin/ai_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/src/collide.h"
#include "db/src/physics.h"
#include "tools/levelshot/levelshot.h"
#include "util/src/memory.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/gameplay/player.h"
#include "win/src/shell/services.h"

namespace
{
constexpr int kEnemies = 100;
uint32_t aibench_now = 10000;
Actor* aibench_player = nullptr;

int aibench_Quiet(const char*, ...)
{
    return 0;
}

struct AiBench
{
    SystemServices table{};
    ResHandle level = 0;
    EnemyStatic desc{};
    std::vector<LogicRecord> records;
    bool ok = false;

    AiBench()
    {
        Services_FillTable(&table);
        table.LogStatus = table.LogMessage = table.LogWarning = table.LogDebug = aibench_Quiet;
        table.Now = []() { return aibench_now; };
        const uint32_t bytes = 15 * 1024 * 1024;
        MainHandleHeap = Memory_CreateHeap(table.Alloc(bytes), bytes, 8192);
        if (!levelshot::StartModules(&table, 320, 200)) return;
        ModuleDesc d{};
        if (Collide_SysInitialize(&table, &d) != 0 || Collide_SysStartup() != 0) return;
        if (Physics_SysInitialize(&table, &d) != 0 || Physics_SysStartup() != 0) return;
        // The logic's steps are plain calls; its link only reaches the network and the shell.
        LogicLink link{};
        Logic_SetLink(&link);
        if (Logic_SysInitialize(&table, &d) != 0 || Logic_SysStartup() != 0) return;
        const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
        res_FileOpen((self.parent_path().string() + "/../demo/dustrel.vlt").c_str());
        level = levelshot::LoadLevel(&table, "bench.lvt");
        if (!level || Logic_SysOpen() != 0) return;
        Actor_SetFrameTime(0.033f);
        aibench_player = Place(1, 1);
        if (!aibench_player) return;
        aibench_player->logicClass = LOGIC_PLAYER;
        aibench_player->height = 6.5f;
        static PlayerRecord local{};
        local.actor = aibench_player;
        LocalPlayer = &local;
        // The kind without costume chors: every chor change is refused at once.
        desc = *Logic_GetBuiltIn(LOGIC_STATIC_BGY);
        desc.shootChor = desc.walkChor = desc.runChor = desc.watchChor = desc.duckChor = -1;
        desc.walkShootChor = desc.runShootChor = -1;
        records.resize(kEnemies);
        for (int k = 0; k < kEnemies; ++k)
        {
            Actor* a = Place((k * 7 + 3) % 16, (k * 11 + 5) % 16);
            if (!a) return;
            a->logicClass = LOGIC_LOGIC | LOGIC_BADGUY;
            a->height = 6.0f;
            a->radius = 1.0f;
            a->yaw = static_cast<Angle>((k * 1733) & 0x3FFF);
            LogicRecord& r = records[size_t(k)];
            r.desc = &desc;
            Logic_InitRecord(&r);
            r.actor = a;
            r.mode = LOGIC_MODE_ACTIVE;
            r.aiState = LOGIC_AI_PENDING7;
            r.target = aibench_player;
            r.confidence = float(k % 8);
        }
        ok = true;
    }
    Actor* Place(int i, int j)
    {
        const float x = float(i) * 16.0f + 8.0f, z = float(j) * 16.0f + 8.0f;
        Sector* s = levelshot::SectorAt(level, x, 0, z);
        if (!s) return nullptr;
        Actor* a = Actor_New();
        if (a) Actor_SetPosition(a, x, s->floorY, z, s);
        return a;
    }
    void Tick()
    {
        aibench_now += 33;
        for (LogicRecord& r : records)
        {
            r.evalTimer = 0; // a sight test every tick
            CmmWord argv[4] = {CmmEng_Word(r.actor), LOGIC_MSG_TICK, aibench_now, 0};
            Logic_Dispatch(3, argv, &r);
        }
    }
};

AiBench& bench()
{
    static AiBench b;
    return b;
}

void BM_AiTick(benchmark::State& state)
{
    AiBench& b = bench();
    if (!b.ok)
    {
        state.SkipWithError("the benchmark level or the modules did not start");
        return;
    }
    for (int i = 0; i < 30; ++i) b.Tick(); // past the first choices
    for (auto _ : state) b.Tick();
    int moving = 0;
    for (const LogicRecord& r : b.records) moving += r.idle ? 0 : 1;
    state.counters["enemies"] = kEnemies;
    state.counters["moving"] = moving;
}
BENCHMARK(BM_AiTick)->Unit(benchmark::kMicrosecond);
} // namespace
