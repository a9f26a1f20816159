// Name lookup in an archive of 10,000 members: the search list's hash index (each hit also
// written into the recent-hit ring), a full load cycle that ties the record to its archive
// through the ring, linear scans of the same directory for comparison, and a walk over all
// names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "win/src/shell/services.h"

namespace
{
constexpr int MEMBERS = 10000;

struct Fixture
{
    SystemServices services{};
    std::vector<std::string> names;
    std::vector<uint32_t> hashes;
    std::string path;

    Fixture()
    {
        Services_FillTable(&services);
        ModuleDesc d{};
        Res_SysInitialize(&services, &d);
        Res_SysStartup();
        Res_InstallFileServices(&services);
        std::string table;
        for (int i = 0; i < MEMBERS; ++i)
        {
            char name[16];
            snprintf(name, sizeof(name), "M%05d.DAT", i);
            names.push_back(name);
            hashes.push_back(Res_HashName(name));
            table.append(name, strlen(name) + 1);
        }
        std::string file = "VLTN";
        auto u32 = [&file](uint32_t v)
        {
            char b[4];
            Bytes_PutU32(b, v);
            file.append(b, 4);
        };
        u32(0x10000);
        u32(MEMBERS);
        u32(static_cast<uint32_t>(table.size()));
        uint32_t data = static_cast<uint32_t>(16 + 16 * MEMBERS + table.size());
        uint32_t nameOff = 0;
        for (int i = 0; i < MEMBERS; ++i)
        {
            u32(nameOff);
            u32(data + i);
            u32(1);
            u32(0);
            nameOff += static_cast<uint32_t>(names[i].size() + 1);
        }
        file += table;
        file.append(MEMBERS, 'x');
        path = "/tmp/res_bench_" + std::to_string(getpid()) + ".vlt";
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
        res_FileOpen(path.c_str());
    }
    ~Fixture() { remove(path.c_str()); }
};

Fixture& Get()
{
    static Fixture fixture;
    return fixture;
}

std::vector<int> Order()
{
    std::vector<int> order(4096);
    std::mt19937 rng(42);
    for (int& i : order) i = static_cast<int>(rng() % MEMBERS);
    return order;
}

void BM_ArchiveLookupHashed(benchmark::State& state)
{
    Fixture& fx = Get();
    std::vector<int> order = Order();
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Res_FSize(fx.names[order[k++ & 4095]].c_str()));
}
BENCHMARK(BM_ArchiveLookupHashed);

// A whole load of a member through a registered loader: open (a ring write), register (a ring
// search that ties the record to the archive), then the last free of a discardable resource.
int32_t bench_Loader(ResRequest* r)
{
    if (r->op != RES_OP_LOAD) return r->op == RES_OP_FREE ? 1 : 0;
    SysFile f = Res_FOpen(r->name, "rb");
    if (!f) return 4;
    static uintptr_t next = 0x10000;
    Res_FClose(f);
    return Res_RegisterHandle(r->type, r->name, next++) == 1 ? 1 : 0;
}

void BM_LoadCycleThroughRing(benchmark::State& state)
{
    Fixture& fx = Get();
    static bool registered = Res_RegisterType(FourCC_Code("BNCH"), bench_Loader) == 1;
    (void)registered;
    std::vector<int> order = Order();
    size_t k = 0;
    for (auto _ : state)
    {
        ResHandle h = Res_Alloc(FourCC_Code("BNCH"), fx.names[order[k++ & 4095]].c_str());
        Res_SetDiscard(h, 1);
        Res_Free(h);
    }
}
BENCHMARK(BM_LoadCycleThroughRing);

void BM_LinearScanHashFirst(benchmark::State& state)
{
    Fixture& fx = Get();
    std::vector<int> order = Order();
    size_t k = 0;
    for (auto _ : state)
    {
        const char* want = fx.names[order[k++ & 4095]].c_str();
        uint32_t hash = Res_HashName(want);
        int found = -1;
        for (int i = 0; i < MEMBERS && found < 0; ++i)
            if (fx.hashes[i] == hash && strcasecmp(fx.names[i].c_str(), want) == 0) found = i;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LinearScanHashFirst);

void BM_LinearScanStrings(benchmark::State& state)
{
    Fixture& fx = Get();
    std::vector<int> order = Order();
    size_t k = 0;
    for (auto _ : state)
    {
        const char* want = fx.names[order[k++ & 4095]].c_str();
        int found = -1;
        for (int i = 0; i < MEMBERS && found < 0; ++i)
            if (strcasecmp(fx.names[i].c_str(), want) == 0) found = i;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LinearScanStrings);

// A walk over every member name, each checked against the names handed out before it.
void BM_WalkEveryName(benchmark::State& state)
{
    Get();
    for (auto _ : state)
    {
        ResFindWalk* walk = Res_FindOpen(0, "");
        FindRecord rec;
        int count = 0;
        while (Res_FindNext(walk, &rec)) ++count;
        Res_FindClose(walk);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * MEMBERS);
}
BENCHMARK(BM_WalkEveryName);
} // namespace
