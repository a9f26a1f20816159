// Messages per second through the router: the single-player loopback (post to the local
// client, queue, hand out, read, free), and the receiving side of a session (klumps of small
// messages from a peer split, checked, queued and handed out), as every frame of a networked
// game does.
#include "host/host_clock.h"
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/services.h"

namespace
{
SystemServices bench_services{};
uint32_t bench_now = 1000;

void bench_Start()
{
    static bool started = false;
    if (started) return;
    started = true;
    Services_FillTable(&bench_services);
    ModuleDesc d{};
    NetMsg_SysInitialize(&bench_services, &d);
    Router_SysInitialize(&bench_services, &d);
    // The router reads the platform's clock: held still, as the benchmark wants.
    Host_UseFakeClock(true);
    Host_SetFakeTime(bench_now);
    Router_SysStartup();
    Router_StartNetwork();
}

NetAddress bench_Addr(uint8_t n)
{
    NetAddress a{};
    a.bytes[1] = 2;
    a.bytes[7] = n;
    return a;
}

uint32_t bench_Drain(uint32_t cls)
{
    uint32_t n = 0;
    MHANDLE h;
    while ((h = Router_GetMessage(cls)) != nullptr)
    {
        const uint8_t* m = static_cast<const uint8_t*>(bench_services.HandleLock(h));
        benchmark::DoNotOptimize(NetMsg_GetType(m));
        bench_services.HandleUnlock(h);
        Router_FreeMessage(h);
        ++n;
    }
    return n;
}

void BM_LocalPostAndDeliver(benchmark::State& state)
{
    bench_Start();
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            uint8_t* m = NetMsg_MakeDbmActorSetPos(1.0f * i, 2, 3, 4);
            NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, 1, 0), NETMSG_FLAG_KLUMP, m);
        }
        benchmark::DoNotOptimize(bench_Drain(NET_CLASS_OBJECT));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LocalPostAndDeliver)->Arg(1)->Arg(64)->Arg(512);

void BM_ReceiveKlumps(benchmark::State& state)
{
    bench_Start();
    const NetAddress peer = bench_Addr(3);
    router_SetClientEntry(3, &peer, "peer");
    // One klump as a peer's router packs it: 'K', then {u16 n, message} while under 512 bytes.
    std::vector<uint8_t> klump{'K'};
    uint32_t messages = 0;
    for (;;)
    {
        uint8_t m[30] = {};
        Bytes_PutU32(m, NetId_Make(NET_CLASS_OBJECT, 1, 0));
        Bytes_PutU32(m + 4, NetId_Make(NET_CLASS_OBJECT, 3, 5));
        Bytes_PutU32(m + 12, NETMSG_ACTOR_SET_POS);
        if (klump.size() + 2 + sizeof(m) >= ROUTER_KLUMP_BYTES) break;
        klump.push_back(sizeof(m));
        klump.push_back(0);
        klump.insert(klump.end(), m, m + sizeof(m));
        ++messages;
    }
    for (auto _ : state)
    {
        Router_ReceivePacket(klump.data(), static_cast<uint32_t>(klump.size()), &peer);
        benchmark::DoNotOptimize(bench_Drain(NET_CLASS_OBJECT));
    }
    state.SetItemsProcessed(state.iterations() * messages);
    state.counters["per_klump"] = messages;
}
BENCHMARK(BM_ReceiveKlumps);

void BM_BuildAndRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        const float p[3] = {1, 2, 3};
        uint8_t* m = NetMsg_MakeSoundPlayPosition("hum.wav", 1, 2, 3, 4, p);
        char name[32];
        uint8_t a = 0, b = 0;
        uint32_t f = 0;
        uint16_t s = 0;
        float q[3];
        benchmark::DoNotOptimize(NetMsg_BreakSoundPlayPosition(m, NetMsg_GetLength(m), name,
                                                               sizeof(name), &a, &b, &f, &s, q));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndRead);
} // namespace
