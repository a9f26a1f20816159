// Picture resources: the first byte picks the kind (texture, palette, colour map, picture), the
// rest is the PCX file; what loads is read through to its last pixel and freed.
#include "fuzz_support.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/pcx.h"
#include "win/src/content/texture.h"

namespace
{
FuzzBytes texture_Seed(uint8_t kind, int w, int h, int colour)
{
    demofmt::Picture p;
    p.width = w;
    p.height = h;
    // Every seventh pixel, starting with the first, is 0 and the rest are the given colour; colour
    // 0 therefore makes the whole picture 0.
    for (int i = 0; i < w * h; ++i) p.pixels.push_back(uint8_t((i % 7) ? colour : 0));
    FuzzBytes out{kind};
    for (uint8_t b : demofmt::Pcx(p)) out.push_back(b);
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("texture", texture_Seed(0, 16, 8, 40));
    seeds.Add("transparent", texture_Seed(0, 8, 8, 0));
    seeds.Add("palette", texture_Seed(1, 4, 4, 9));
    seeds.Add("colourmap-small", texture_Seed(2, 16, 2, 5));
    seeds.Add("picture", texture_Seed(3, 5, 3, 77));
    FuzzBytes cut = texture_Seed(0, 16, 16, 3);
    // Leaves the kind byte and 139 bytes of file: the 128-byte PCX header and 11 bytes of what
    // follows it.
    cut.resize(140);
    seeds.Add("cut", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        ModuleDesc d{};
        Pcx_SysInitialize(t, &d);
        PCX_SysStartup();
        Texture_BindServices(t);
        return t;
    }();
    // Without a first byte there is no kind to pick; a single byte is enough and gives an empty
    // file.
    if (size == 0) return 0;
    static const uint32_t types[4] = {TEXTURE_TYPE_TXTM, TEXTURE_TYPE_PCXP, TEXTURE_TYPE_CMPF,
                                      TEXTURE_TYPE_PBMP};
    // The mask maps every byte value to one of the four kinds, so 0xFF picks the last, the
    // picture.
    const uint32_t type = types[data[0] & 3];
    std::string path = Fuzz_WriteFile("in.pcx", data + 1, size - 1);
    SysFile f = s->FileOpen(path.c_str(), "rb");
    if (!f) return 0;
    MHANDLE h = Texture_LoadFile(f, type, "in.pcx");
    // Closed before the handle is checked, so a failed load leaves no file open.
    s->FileClose(f);
    if (!h) return 0;
    // Volatile keeps the compiler from dropping the reads, which matter only for the memory they
    // touch.
    volatile uint32_t sum = 0;
    if (type == TEXTURE_TYPE_TXTM)
    {
        // A texture is two blocks, the record and the pixels its handle names; both stay locked
        // while read and are unlocked in reverse order.
        const auto* t = static_cast<Texture*>(s->HandleLock(h));
        const auto* p = static_cast<uint8_t*>(s->HandleLock(t->pixels));
        // What the drawers address: the whole texture and a 128 x 128 block.
        const uint32_t reach =
            uint32_t(t->size) > TEXTURE_MIN_BLOCK ? uint32_t(t->size) : TEXTURE_MIN_BLOCK;
        // A texture smaller than TEXTURE_MIN_BLOCK is still read for the full block, so its pixel
        // memory must be at least that long.
        for (uint32_t i = 0; i < reach; ++i) sum = sum + p[i];
        s->HandleUnlock(t->pixels);
        s->HandleUnlock(h);
    }
    else if (type == TEXTURE_TYPE_CMPF)
    {
        // Here the handle is the table itself, and its length is fixed whatever the size of the
        // picture, as with the 16 x 2 seed.
        const auto* p = static_cast<uint8_t*>(s->HandleLock(h));
        for (uint32_t i = 0; i < TEXTURE_COLORMAP_BYTES; ++i) sum = sum + p[i];
        s->HandleUnlock(h);
    }
    // Palettes and pictures come straight here after loading. The type goes with the handle
    // because what the handle holds differs by kind.
    Texture_FreeLoaded(type, h);
    return 0;
}
