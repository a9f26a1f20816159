// Packed cels as costume files bring them: the run-length unpacker and the scaled blitters on
// a cel whose row table, rows, size and placement all come from the input.
#include "fuzz_support.h"

#include <algorithm>
#include <vector>

#include "eng/src/draw.h"
#include "eng/src/rle.h"

namespace
{
// Input: width (u16), height (u16), destination x, y, width, height (i16 each), mirror and
// blitter (u8 each), then the cel data (row offsets and rows).
FuzzBytes Cel(uint32_t w, uint32_t h, int dx, int dy, int dw, int dh, uint32_t mirror,
              uint32_t blitter, const FuzzBytes& data)
{
    FuzzBytes b;
    Fuzz_PutU16(b, w);
    Fuzz_PutU16(b, h);
    for (int v : {dx, dy, dw, dh}) Fuzz_PutU16(b, uint32_t(v) & 0xFFFF);
    Fuzz_PutU8(b, mirror);
    Fuzz_PutU8(b, blitter);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

FuzzBytes Rows(uint32_t w, uint32_t h)
{
    FuzzBytes data;
    for (uint32_t y = 0; y < h; ++y) Fuzz_PutU32(data, 4 * h + y * (w + 1));
    for (uint32_t y = 0; y < h; ++y)
    {
        Fuzz_PutU8(data, (w - 1) << 1);
        for (uint32_t x = 0; x < w; ++x) Fuzz_PutU8(data, (x + y) % 7);
    }
    return data;
}

int16_t S16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("one-row", Cel(4, 1, 0, 0, 4, 1, 0, 0, Rows(4, 1)));
    seeds.Add("scaled-mirrored", Cel(8, 4, 3, -2, 20, 9, 1, 4, Rows(8, 4)));
    seeds.Add("run-row", Cel(128, 1, 0, 0, 64, 1, 0, 1, {4, 0, 0, 0, 0xFF, 9}));
    seeds.Add("offset-past-data", Cel(4, 2, 0, 0, 4, 2, 0, 2, {8, 0, 0, 0, 99, 0, 0, 0, 6, 1}));
    seeds.Add("cut-short", Cel(10, 3, 0, 0, 10, 3, 0, 3, {12, 0, 0, 0}));
    seeds.Add("too-wide", Cel(2000, 1, 0, 0, 40, 1, 0, 0, Rows(4, 1)));
    // Once overflowed the row position: a cel far above the bitmap, one row per pixel.
    seeds.Add("crash-far-above", Cel(160, 1, 0, -32767, 2, 1, 3, 0x80, {4, 0, 0, 0, 0xFB}));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int kW = 64, kH = 48;
    static std::vector<uint8_t> screen(kW * kH), table(4096), remap(256);
    static std::vector<uint16_t> screen16(kW * kH), palette(256);
    if (size < 14) return 0;
    const int32_t w = data[0] | (data[1] << 8), h = data[2] | (data[3] << 8);
    const GraphRect dest{S16(data + 4), S16(data + 6), S16(data + 8), S16(data + 10)};
    const int mirror = data[12] & 1, blitter = data[13] % 7;
    // The cel data in a block of its own, so any read past it is seen.
    std::vector<uint8_t> cel(data + 14, data + size);
    const RleCel rle{cel.data(), uint32_t(cel.size()), w, h};
    GraphBitmap bitmap{screen.data(), kW, kH, 1};
    GraphBitmap bitmap16{screen16.data(), kW, kH, 2};
    const GraphRect visible{std::max(dest.x, 0), std::max(dest.y, 0), dest.width, dest.height};
    switch (blitter)
    {
        case 0:
            RLE_BlitOpaque(&bitmap, &visible, &dest, &rle, mirror);
            break;
        case 1:
            RLE_BlitTransparent(&bitmap, &visible, &dest, &rle, mirror);
            break;
        case 2:
            RLE_BlitRemap(&bitmap, &visible, &dest, &rle, mirror, remap.data());
            break;
        case 3:
            RLE_BlitTranslucent(&bitmap, &visible, &dest, &rle, mirror, table.data());
            break;
        case 4:
            RLE_BlitShadow(&bitmap, &visible, &dest, &rle, mirror, table.data(), 2);
            break;
        case 5:
            RLE_BlitTranslucentRemap(&bitmap, &visible, &dest, &rle, mirror, remap.data(),
                                     table.data());
            break;
        default:
            RLE_Blit16(&bitmap16, &visible, &dest, &rle, mirror, palette.data());
            break;
    }
    // The unpacker alone over the whole input, into exactly the width asked for.
    std::vector<uint8_t> row(static_cast<size_t>(w));
    Draw_UnpackRLE(row.data(), cel.data(), w, int32_t(cel.size()));
    return 0;
}
