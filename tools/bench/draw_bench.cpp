// Nanoseconds per pixel of each drawer kind over a 640 x 480 buffer, next to a plain reference
// loop doing the same lookups. Run by hand on the release build:
//   build/release/bin/draw_bench
// The "ns_per_px" counter is the figure to read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "eng/src/draw.h"
#include "eng/src/rle.h"
#include "contracts/bytes.h"

namespace
{
constexpr int kW = 640, kH = 480;

struct Data
{
    std::vector<uint8_t> screen, texture, holes, shade, trans, flat;
    Data() : screen(kW * kH, 5), texture(512), holes(512), shade(256), trans(4096), flat(4096)
    {
        for (int i = 0; i < 512; ++i) texture[size_t(i)] = uint8_t(i % 5 == 0 ? 3 : 16 + i % 200);
        // A masked texture of 64-high columns drawn as a grate is: in two columns of eight
        // every texel opaque, in the others two rows of sixteen.
        for (int i = 0; i < 512; ++i)
            holes[size_t(i)] = (i / 64 < 2 || i % 16 < 2) ? texture[size_t(i)] : 0;
        for (int i = 0; i < 256; ++i) shade[size_t(i)] = uint8_t(255 - i);
        for (int i = 0; i < 4096; ++i)
        {
            trans[size_t(i)] = uint8_t(i * 7);
            flat[size_t(i)] = uint8_t(16 + i % 211);
        }
    }
};
Data& D()
{
    static Data d;
    return d;
}

void PerPixel(benchmark::State& state, double pixels)
{
    state.counters["ns_per_px"] = benchmark::Counter(
        pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Whole-screen columns through one drawer.
// `texels`: eight 64-high columns, screen column x taking column x % 8.
void Columns(benchmark::State& state, DrawFunc drawer, uint32_t mask, bool sprite,
             const uint8_t* texels = nullptr)
{
    Data& d = D();
    Draw_SelectDrawersForWidth(kW);
    DrawParams& p = DrawParam;
    for (auto _ : state)
    {
        for (int x = 0; x < kW; ++x)
        {
            p.dest = d.screen.data() + x;
            p.count = kH;
            p.pos = uint32_t(x) << 12;
            p.step = sprite ? 0x8000 : 0x9000; // sprites stay within the 512 texels
            p.mask = mask;
            p.texels = texels ? texels + (x % 8) * 64 : d.texture.data();
            p.shade = d.shade.data();
            p.trans = d.trans.data();
            drawer();
        }
        benchmark::ClobberMemory();
    }
    PerPixel(state, double(kW) * kH);
}

void BM_ShadedColumn64(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    Columns(s, DrawSlot[4], 63, false);
}
void BM_ShadedColumn512(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    Columns(s, DrawSlot[1], 511, false);
}
// The unshaded walls' columns (a frame without a colour map draws these).
void BM_PlainColumn64(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    Columns(s, DrawSlot[9], 63, false);
}
void BM_PlainColumn128(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    Columns(s, DrawSlot[8], 127, false);
}
// The masked mid walls' transparent column of a 64-high texture: the generic drawer (fixed 0)
// or the fixed-height one the walls take (fixed 1); plain or shaded.
void BM_TransparentColumn64(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    const int shaded = int(s.range(1));
    const DrawFunc generic = shaded ? DrawSlot[10] : Draw_ColumnTransparent;
    Columns(s, s.range(0) ? Draw_GetTransparentColumn(64, shaded) : generic, 63, false,
            D().holes.data());
}
void BM_SpriteColumn(benchmark::State& s)
{
    Draw_SelectDrawersForWidth(kW);
    Columns(s, DrawSlot[11], 0, true);
}
void BM_TranslucentColumn(benchmark::State& s)
{
    Columns(s, Draw_ColumnTranslucent, 511, false);
}

// The reference: the same shaded lookups in the plainest loop.
void BM_ReferenceShadedColumn(benchmark::State& state)
{
    Data& d = D();
    for (auto _ : state)
    {
        for (int x = 0; x < kW; ++x)
        {
            uint32_t pos = uint32_t(x) << 12;
            for (int y = kH - 1; y >= 0; --y)
            {
                d.screen[size_t(y * kW + x)] = d.shade[d.texture[(pos >> 16) & 63]];
                pos += 0x9000;
            }
        }
        benchmark::ClobberMemory();
    }
    PerPixel(state, double(kW) * kH);
}

void FlatSpans(benchmark::State& state, DrawFunc drawer)
{
    Data& d = D();
    Draw_SetMMX(int(state.range(0)));
    DrawParams& p = DrawParam;
    for (auto _ : state)
    {
        for (int y = 0; y < kH; ++y)
        {
            p.spanDest = d.screen.data() + y * kW;
            p.spanCount = kW;
            p.u = uint32_t(y) << 14;
            p.v = uint32_t(y) << 16;
            p.du = 0x7000;
            p.dv = 0x1200;
            p.pixels = d.flat.data();
            p.spanShade = d.shade.data();
            drawer();
        }
        benchmark::ClobberMemory();
    }
    Draw_SetMMX(1);
    PerPixel(state, double(kW) * kH);
}

void BM_FlatSpan(benchmark::State& state)
{
    FlatSpans(state, Draw_FlatSpanShaded);
}
void BM_PlainFlatSpan(benchmark::State& state)
{
    FlatSpans(state, Draw_FlatSpan);
}

void BM_ReferenceFlatSpan(benchmark::State& state)
{
    Data& d = D();
    for (auto _ : state)
    {
        for (int y = 0; y < kH; ++y)
        {
            uint32_t u = uint32_t(y) << 14, v = uint32_t(y) << 16;
            uint8_t* row = d.screen.data() + y * kW;
            for (int x = kW - 1; x >= 0; --x)
            {
                row[x] = d.shade[d.flat[((v >> 16) & 63) * 64 + ((u >> 16) & 63)]];
                u += 0x7000;
                v += 0x1200;
            }
        }
        benchmark::ClobberMemory();
    }
    PerPixel(state, double(kW) * kH);
}

void BM_SlopeSpan(benchmark::State& state)
{
    Data& d = D();
    DrawParams& p = DrawParam;
    for (auto _ : state)
    {
        for (int y = 0; y < kH; ++y)
        {
            const float r = float(y + 10);
            p.spanDest = d.screen.data() + y * kW;
            p.spanCount = kW;
            p.pixels = d.flat.data();
            p.C = 64.0f;
            p.C2 = -0.128f;
            p.Cu0 = -3.0f;
            p.Cv0 = 1.0f;
            p.U = 0.5f * r;
            p.V = r;
            p.D = r;
            p.dU = 0.02f;
            p.dV = 0.01f;
            p.dD = 0.002f;
            p.dU16 = 0.32f;
            p.dV16 = 0.16f;
            p.dD16 = 0.032f;
            Draw_SlopeSpan(nullptr);
        }
        benchmark::ClobberMemory();
    }
    PerPixel(state, double(kW) * kH);
}

void BM_RleBlit(benchmark::State& state)
{
    Data& d = D();
    // A 320 x 200 cel of runs and literals, scaled to the whole screen.
    std::vector<uint8_t> cel(200 * 4);
    for (int y = 0; y < 200; ++y)
    {
        Bytes_PutU32(cel.data() + 4 * y, uint32_t(cel.size()));
        for (int x = 0; x < 320; x += 64)
        {
            cel.push_back(uint8_t((32 - 1) << 1 | 1));
            cel.push_back(uint8_t(16 + y % 100));
            cel.push_back(uint8_t((32 - 1) << 1));
            for (int i = 0; i < 32; ++i) cel.push_back(uint8_t(i % 7 ? 20 + i : 0));
        }
    }
    const RleCel rle{cel.data(), uint32_t(cel.size()), 320, 200};
    GraphBitmap bitmap{d.screen.data(), kW, kH, 1};
    const GraphRect dest{0, 0, kW, kH};
    for (auto _ : state)
    {
        RLE_BlitTransparent(&bitmap, &dest, &dest, &rle, state.range(0) != 0);
        benchmark::ClobberMemory();
    }
    PerPixel(state, double(kW) * kH);
}
} // namespace

BENCHMARK(BM_ShadedColumn64);
BENCHMARK(BM_ShadedColumn512);
BENCHMARK(BM_PlainColumn64);
BENCHMARK(BM_PlainColumn128);
BENCHMARK(BM_ReferenceShadedColumn);
BENCHMARK(BM_FlatSpan)->Arg(1)->Arg(0)->ArgName("mmx");
BENCHMARK(BM_PlainFlatSpan)->Arg(1)->Arg(0)->ArgName("mmx");
BENCHMARK(BM_ReferenceFlatSpan);
BENCHMARK(BM_SlopeSpan);
BENCHMARK(BM_SpriteColumn);
BENCHMARK(BM_TranslucentColumn);
BENCHMARK(BM_TransparentColumn64)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"fixed", "shaded"});
BENCHMARK(BM_RleBlit)->Arg(0)->Arg(1)->ArgName("mirror");
