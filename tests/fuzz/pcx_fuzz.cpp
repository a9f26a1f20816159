// PCX pictures: the header, the run-length rows (plain and rotated), the palette after them,
// and the whole-file reader.
#include <cstdio>

#include "fuzz_support.h"
#include "util/src/pcx.h"

namespace
{
// Makes small run-length coded pictures and reads each input through the image, palette and
// whole-file readers. The header helper fills in the sides, depth, planes and line length, and the
// picture helper adds coded rows and an optional palette. The fuzz entry opens the input once and
// rewinds it before each reader, since they share one file position. Whatever a reader hands back
// is released only when it reports success.
FuzzBytes pcx_Header(int width, int height, int bits = 8, int planes = 1, int bytesPerLine = -1)
{
    FuzzBytes h(PCX_HEADER_BYTES, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = uint8_t(bits);
    h[8] = uint8_t(width - 1);
    h[9] = uint8_t((width - 1) >> 8);
    h[10] = uint8_t(height - 1);
    h[11] = uint8_t((height - 1) >> 8);
    h[65] = uint8_t(planes);
    int line = bytesPerLine < 0 ? width : bytesPerLine;
    h[66] = uint8_t(line);
    h[67] = uint8_t(line >> 8);
    return h;
}

// Rows coded with runs where bytes repeat, a palette after them when asked.
FuzzBytes pcx_Picture(int width, int height, int line, bool palette)
{
    FuzzBytes out = pcx_Header(width, height, 8, 1, line);
    for (int y = 0; y < height; ++y)
    {
        // Runs stop at the end of a line, and the bytes past the width are coded too.
        for (int x = 0; x < line;)
        {
            // The value changes every three bytes: a first row of 4 is 0, 0, 0, 37 and is coded as
            // C3 00 25.
            uint8_t value = uint8_t((x / 3 + y) * 37);
            int run = 1;
            while (x + run < line && run < 63 && uint8_t(((x + run) / 3 + y) * 37) == value) ++run;
            // The low six bits hold the count, hence the limit of 63. A single byte of 0xC0 or
            // more would read as a count, so it needs a run of one.
            if (run > 1 || value >= 0xC0) Fuzz_PutU8(out, 0xC0 | run);
            Fuzz_PutU8(out, value);
            x += run;
        }
    }
    if (palette)
    {
        Fuzz_PutU8(out, PCX_PALETTE_MARKER);
        // 256 colours of three bytes each.
        for (int i = 0; i < 768; ++i) Fuzz_PutU8(out, i * 7);
    }
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("small", pcx_Picture(4, 3, 4, true));
    // Each line has 6 bytes for 5 pixels, one of them padding.
    seeds.Add("padded-lines", pcx_Picture(5, 4, 6, true));
    seeds.Add("no-palette", pcx_Picture(16, 8, 16, false));
    seeds.Add("one-pixel", pcx_Picture(1, 1, 1, true));
    FuzzBytes cut = pcx_Picture(8, 8, 8, true);
    cut.resize(cut.size() / 2);
    seeds.Add("cut-short", cut);
    seeds.Add("three-planes", pcx_Header(4, 4, 8, 3));
    seeds.Add("four-bits", pcx_Header(4, 4, 4, 1));
    // The header promises 67,108,864 pixels and no rows follow.
    seeds.Add("huge-sides", pcx_Header(8192, 8192));
    seeds.Add("header-only", pcx_Header(2, 2));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_ServicesWithHeap(8192);
        ModuleDesc desc{};
        Pcx_SysInitialize(table, &desc);
        PCX_SysStartup();
        return table;
    }();
    std::string path = Fuzz_WriteFile("pic.pcx", data, size);
    SysFile file = s->FileOpen(path.c_str(), "rb");
    if (!file) return 0;
    // The plain pass comes first, then the rotated one on the same bytes.
    for (int rotate = 0; rotate < 2; ++rotate)
    {
        s->FileSeek(file, 0, SEEK_SET);
        PcxImage image{};
        if (Pcx_ReadImage(file, &image, rotate) == 0)
        {
            uint32_t palette[256];
            // Read only after the image was accepted; its own result is not looked at.
            Pcx_ReadPal(file, palette);
            s->HandleFree(image.pixels);
        }
    }
    s->FileSeek(file, 0, SEEK_SET);
    PcxFileBuffer whole{};
    // The buffer is released by its own function, not by the handle call used for an image.
    if (Pcx_ReadWholeFile(file, &whole) == 0) Pcx_FreeWholeFile(&whole);
    s->FileClose(file);
    return 0;
}
