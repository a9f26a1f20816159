// 'SPIT' fonts (packed 1- to 4-bit glyphs): the colour table, the offsets, each glyph's cell
// and its packed bits, then every character drawn.
#include "font_fuzz_common.h"

namespace
{
struct SpitSeedGlyph
{
    // A width of 0 marks a character without a glyph: its offset stays 0 and no cell is written.
    int w, h, xo, yo;
    FuzzBytes pixels; // w x h values below 1 << bits
};

// Writes 6 zero bytes, 15 colours, the bit depth at byte 21, the cell at 22, the glyph count at 23
// and the offset table from 25, then the glyph cells.
FuzzBytes spit_Make(int bits, int cell, const std::vector<SpitSeedGlyph>& glyphs)
{
    FuzzBytes out(6, 0);
    for (int i = 0; i < 15; ++i) out.push_back(uint8_t(100 + i));
    out.push_back(uint8_t(bits));
    out.push_back(uint8_t(cell));
    Fuzz_PutU16(out, uint32_t(glyphs.size()));
    const size_t offsets = out.size();
    out.resize(offsets + 4 * glyphs.size(), 0);
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const SpitSeedGlyph& g = glyphs[i];
        if (g.w == 0) continue;
        // Offsets count from byte 21, the bit depth. With three glyphs the table ends at 37, so
        // the first cell is stored as 16.
        uint32_t at = uint32_t(out.size() - 21);
        for (int b = 0; b < 4; ++b) out[offsets + 4 * i + size_t(b)] = uint8_t(at >> (8 * b));
        out.push_back(uint8_t(g.w));
        out.push_back(uint8_t(g.h));
        out.push_back(uint8_t(g.xo));
        out.push_back(uint8_t(g.yo));
        // The extra byte holds a partly filled last one: 3 x 2 pixels at 1 bit give 6 / 8 + 1 = 1
        // byte.
        FuzzBytes packed(size_t(g.w * g.h * bits / 8 + 1), 0);
        for (size_t k = 0; k < g.pixels.size(); ++k)
            for (int b = 0; b < bits; ++b)
                if (g.pixels[k] & (1 << (bits - 1 - b)))
                {
                    // Bits run on across bytes, highest first: at 3 bits, pixel 2 takes bits 6 to
                    // 8 and so spans two bytes.
                    const size_t bit = k * size_t(bits) + size_t(b);
                    packed[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                }
        for (uint8_t p : packed) out.push_back(p);
    }
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    for (int bits = 1; bits <= 4; ++bits)
    {
        // The highest value the depth can hold: 1, 3, 7 or 15.
        const uint8_t top = uint8_t((1 << bits) - 1);
        seeds.Add("bits" + std::to_string(bits),
                  spit_Make(bits, 6,
                            {{0, 0, 0, 0, {}},
                             {3, 2, 1, 2, {0, 1, top, top, 0, 1}},
                             {4, 5, 0, 0, FuzzBytes(20, uint8_t(bits > 1 ? 2 : 1))}}));
    }
    FuzzBytes cut = spit_Make(2, 6, {{2, 2, 0, 0, {1, 2, 3, 0}}});
    // One byte short of the 25-byte header, so the file ends in the middle of the glyph count.
    cut.resize(24);
    seeds.Add("cut-header", cut);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FontFuzz_Read(data, size, true);
    return 0;
}
