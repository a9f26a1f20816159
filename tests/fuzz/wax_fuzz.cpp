// Sprite costumes: the file loaded; when it loads, every chor started on an instance, advanced
// over a range of steps and looked at from every direction; then all of it freed.
#include "fuzz_support.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/res.h"
#include "win/src/content/wax.h"

namespace
{
// Loads a costume file and drives an instance of it through its chors. The seeds come from the
// demo's costume builder, so they have the layout the loader expects, apart from the cut and empty
// ones. In the target a loaded costume is registered as a resource, an instance is made from it
// and stepped, and the instance is freed before the purge that ends the run.
FuzzBytes wax_Bytes(const demofmt::WaxBuilder& b)
{
    FuzzBytes out;
    for (uint8_t x : b.Build()) out.push_back(x);
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    demofmt::WaxBuilder b;
    for (int i = 0; i < 3; ++i)
    {
        b.cells.push_back(demofmt::SolidCell(4, 6, uint8_t(20 + i)));
        b.frames.push_back({0, 0, {{i, -2, 0, 0}, {0, 1, 1, 0x100}}});
    }
    demofmt::WaxChor walk;
    walk.list = {0, 1, -6, 1, 0};
    walk.entries = 5;
    demofmt::WaxChor attack;
    attack.directions = 2;
    attack.entries = 7;
    // The list holds directions times entries values, here 2 x 7 = 14, one direction after the
    // other.
    attack.list = {2, -5, 2, 1, 7, -7, 0, 1, -3, 1, 9, -4, 1, 0};
    demofmt::WaxChor stop;
    stop.list = {2, -1, 0, -8, 0, -9, 1, 5};
    stop.entries = 8;
    b.chors = {walk, attack, stop};
    seeds.Add("three-chors", wax_Bytes(b));
    demofmt::WaxBuilder one;
    one.cells.push_back(demofmt::SolidCell(8, 8, 40));
    one.frames.push_back({0, 0, {{0, -4, 0, 0}}});
    demofmt::WaxChor still;
    one.chors = {still};
    seeds.Add("pickup", wax_Bytes(one));
    one.scale = 262144.0f; // reached the sprite's step before the scale was bounded
    seeds.Add("scale-262144", wax_Bytes(one));
    FuzzBytes cut = wax_Bytes(b);
    cut.resize(cut.size() / 2);
    seeds.Add("cut", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(12288);
        ModuleDesc d{};
        Res_SysInitialize(t, &d);
        Res_SysStartup();
        Wax_SysInitialize(t, &d);
        Wax_SysStartup();
        Wax_RegisterType();
        return t;
    }();
    std::string path = Fuzz_WriteFile("in.nwx", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rb");
    if (!f) return 0;
    MHANDLE h = wax_LoadCostume(f);
    s->FileClose(f);
    if (!h) return 0;
    const ResHandle costume = reinterpret_cast<ResHandle>(h);
    // The costume is handed to the resource manager here, so the code below does not free the
    // handle itself but ends with Res_PurgeAll.
    Res_RegisterHandle(WAX_TYPE, "FUZZ.NWX", costume);
    WaxInstance* inst = Wax_CreateInstance(costume);
    if (inst)
    {
        // The count is copied out while the handle is locked, so the loop does not need the
        // costume's pointer after the unlock.
        const uint32_t chors = static_cast<WaxCostume*>(s->HandleLock(h))->chorCount;
        s->HandleUnlock(h);
        // At most 64 chors are tried, which bounds the time one input can take whatever count the
        // file gives.
        for (uint32_t c = 0; c < chors && c < 64; ++c)
        {
            Wax_SetChor(inst, int32_t(c));
            // Steps 1, 8, 15, 22, 29 and 36.
            for (uint32_t step = 1; step < 40; step += 7)
            {
                wax_NextFrame(inst, step, inst->lastTick + step * 10);
                Wax_ClearEvent(inst);
                WaxFrame frame;
                // Twenty angles per step. The cast wraps those above 32767 to negative ones: 34018
                // becomes -31518, so both signs and the far ends of the range are covered.
                for (int a = -20000; a < 40000; a += 3001) Wax_CalcFrame(inst, int16_t(a), &frame);
            }
            Wax_FindChorFrame(costume, int32_t(c), 3);
        }
        float half, height;
        Wax_GetExtent(inst, &half, &height);
        Wax_FreeInstance(inst);
    }
    Res_PurgeAll();
    return 0;
}
