// Animated texture scripts: the whole script loaded (textures looked up by the names it gives),
// its instructions walked, then freed.
#include "fuzz_support.h"
#include "util/src/list.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "win/src/content/atx.h"
#include "win/src/content/texture.h"

// Writes each input to a scratch file, loads it as a script, reads every opcode the script counts,
// and frees it. The modules are started once and serve all inputs, so each run has to give back
// its script and purge the resources it loaded.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("switch", std::string("ATX 1.0\nINST 4\nTEXTURE a.pcx\nSTOP\nTEXTURE b.pcx\nSTOP\n"));
    seeds.Add("loop",
              std::string("ATX 1.0\nINST 4\nRATE 4\nTEXTURE a.pcx\nSTART_SOUND 3 x\nGOTO 1\n"));
    // INST announces one instruction while more lines follow, so the announced count and the real
    // one disagree.
    seeds.Add("overflow", std::string("ATX 1.0\nINST 1\nRATE 4\nSTART_SOUND 64 x\nGOTO 1\n"
                                      "RATE 5\nTEXTURE a\n"));
    // The announced count is the largest 32-bit signed value, with a single instruction behind it.
    seeds.Add("huge", std::string("ATX 1.0\nINST 2147483647\nSTOP\n"));
    seeds.Add("version", std::string("ATX 1.1\n"));
    // Texture names that are files of the scratch folder: the picture reader runs.
    seeds.Add("crash-texture-read", std::string("ATX 1.0\nINST 2\nTEXTURE a\nTEXTURE in.atx\n"));
    seeds.Add("rate-2000000000",
              std::string("ATX 1.0\nINST 4\nTEXTURE a\nRATE 2000000000\nTEXTURE b\nGOTO 1\n"));
    seeds.Add("after-last-texture", std::string("ATX 1.0\nINST 1\nTEXTURE a\nHELLO\nINST 3\n"));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(12288);
        ModuleDesc d{};
        List_SysInitialize(t, &d);
        List_SysStartup();
        Res_SysInitialize(t, &d);
        Res_SysStartup();
        Sound_SysInitialize(t, &d);
        Sound_SysStartup();
        Pcx_SysInitialize(t, &d);
        PCX_SysStartup();
        Texture_BindServices(t);
        Texture_RegisterTypes();
        Atx_SysInitialize(t, &d);
        return t;
    }();
    std::string path = Fuzz_WriteFile("in.atx", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rb");
    if (!f) return 0;
    MHANDLE h = atx_LoadAtxFile(f, "in.atx");
    s->FileClose(f);
    // A refused script gives a null handle, which is an ordinary result here.
    if (!h) return 0;
    const auto* sc = static_cast<AtxScript*>(s->HandleLock(h));
    // The volatile sum keeps the compiler from dropping the reads, so a bad count or instruction
    // array is really touched.
    volatile uintptr_t sum = sc->defaultTexture;
    for (int16_t i = 0; i < sc->count; ++i) sum = sum + sc->instructions[i].opcode;
    s->HandleUnlock(h);
    atx_FreeScript(h);
    // Purging comes after the script is freed, so textures loaded for this input do not pile up.
    Res_PurgeAll();
    return 0;
}
