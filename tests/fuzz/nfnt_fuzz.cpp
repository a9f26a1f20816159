// 'NFNT' fonts (8-bit glyph pixels): the header, the index, the glyph records and the pixels,
// then every character drawn.
#include "font_fuzz_common.h"

namespace
{
// Assembles small fonts glyph by glyph and hands each fuzz input to the shared font reader. The
// maker writes a 32-byte header, a 16-bit index, one 16-byte record per glyph and then the pixels
// of all glyphs in one run. The seed function varies glyph sizes, offsets and the first character,
// and also supplies a cut and an empty font.
struct NfntSeedGlyph
{
    int w, h, xo, yo, advance;
    FuzzBytes pixels; // w x h
};

FuzzBytes nfnt_Make(int first, const std::vector<NfntSeedGlyph>& glyphs, int lineHeight = 8,
                    int ascent = 7)
{
    const uint32_t n = uint32_t(glyphs.size());
    FuzzBytes pixels, out;
    for (const NfntSeedGlyph& g : glyphs)
        for (uint8_t p : g.pixels) pixels.push_back(p);
    Fuzz_PutU32(out, 0);
    Fuzz_PutU32(out, uint32_t(pixels.size()));
    Fuzz_PutU32(out, uint32_t(lineHeight));
    Fuzz_PutU32(out, uint32_t(ascent));
    Fuzz_PutU32(out, 0);
    Fuzz_PutU32(out, 0);
    Fuzz_PutU32(out, uint32_t(first));
    // The last character is inclusive: first 65 with two glyphs gives 66. An empty glyph list
    // would wrap here when first is 0.
    Fuzz_PutU32(out, uint32_t(first) + n - 1);
    // Each character maps to the glyph of the same position.
    for (uint32_t i = 0; i < n; ++i) Fuzz_PutU16(out, i);
    // Running offset of a glyph's pixels within the pixel block: two glyphs of 6 bytes start at 0
    // and 6.
    uint32_t at = 0;
    for (const NfntSeedGlyph& g : glyphs)
    {
        Fuzz_PutU32(out, at);
        Fuzz_PutU8(out, uint32_t(g.advance));
        Fuzz_PutU8(out, uint32_t(g.xo));
        // A negative offset wraps in the conversion: -3 becomes 0xFFFFFFFD, whose low byte is
        // 0xFD.
        Fuzz_PutU8(out, uint32_t(g.yo));
        Fuzz_PutU8(out, 0);
        Fuzz_PutU32(out, uint32_t(g.w));
        Fuzz_PutU32(out, uint32_t(g.h));
        at += uint32_t(g.pixels.size());
    }
    for (uint8_t p : pixels) out.push_back(p);
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const std::vector<NfntSeedGlyph> two = {{2, 3, 0, -3, 3, {255, 1, 0, 255, 255, 0}},
                                            {2, 3, 1, -2, 4, {1, 1, 1, 1, 1, 1}}};
    seeds.Add("two-glyphs", nfnt_Make(65, two));
    std::vector<NfntSeedGlyph> many;
    // The pixel count repeats the width and height formulas and must follow them. Glyph 19 is 5 by
    // 4, with 20 pixels of value 209.
    for (int i = 0; i < 20; ++i)
        many.push_back({i % 5 + 1, i % 4 + 1, i % 3 - 1, -(i % 6), i % 7 + 1,
                        FuzzBytes(size_t((i % 5 + 1) * (i % 4 + 1)), uint8_t(i * 11))});
    seeds.Add("twenty-glyphs", nfnt_Make(32, many, 9, 6));
    seeds.Add("empty-glyph", nfnt_Make(0, {{0, 0, 0, 0, 2, {}}}));
    FuzzBytes cut = nfnt_Make(65, two);
    // One byte short of the 32-byte header.
    cut.resize(31);
    seeds.Add("cut-header", cut);
    // A glyph 16,640 wide and 0 high, drawn in the opaque box: the box is cut to the clip.
    seeds.Add("wide-flat-glyph", nfnt_Make(65, {{16640, 0, 0, 0, 3, {}}}, 200, 100));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FontFuzz_Read(data, size, false);
    return 0;
}
