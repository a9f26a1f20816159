// Triangles per second of the host card's software backend at 640 x 480: textured (64 x 64,
// RGB 5-6-5), perspective-correct, depth-tested with writes, shaded, over the whole screen in
// triangles of a given size, point-sampled or bilinear. Run by hand on the release build:
//   build/release/bin/card_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/host_card.h"

namespace
{
struct Card
{
    HostCardTexture texture{0, 2, 3, HostCardFormat::Rgb565};
    Card()
    {
        Host_CardInit();
        Host_CardOpen(nullptr, HOST_CARD_RES_640x480, 2);
        std::vector<uint16_t> texels(64 * 64);
        for (int i = 0; i < 64 * 64; ++i) texels[size_t(i)] = uint16_t(i * 2654435761u >> 16);
        Host_CardTexDownload(texture, texels.data());
        Host_CardTextureSource(texture);
        Host_CardDepthBuffer(true);
        Host_CardDepthFunction(true);
        Host_CardDepthMask(true);
        Host_CardAlphaTest(true);
    }
};

Card& card()
{
    static Card c;
    return c;
}

// A screen of triangles of `side` pixels, two to a square, with depths and colours that vary.
std::vector<HostCardVertex> Mesh(int side)
{
    std::vector<HostCardVertex> v;
    for (int y = 0; y + side <= 480; y += side)
        for (int x = 0; x + side <= 640; x += side)
        {
            const float w = 1.0f / (1.0f + float((x + y) % 97) / 97.0f);
            auto at = [&](int dx, int dy)
            {
                return HostCardVertex{float(x + dx),
                                      float(y + dy),
                                      200.0f,
                                      float(100 + dx),
                                      float(150 + dy),
                                      255.0f,
                                      float((x * 7 + y * 13) % 60000),
                                      w,
                                      float(dx) * 4.0f * w,
                                      float(dy) * 4.0f * w};
            };
            const HostCardVertex a = at(0, 0), b = at(side, 0), c = at(side, side), d = at(0, side);
            v.insert(v.end(), {a, b, c, a, c, d});
        }
    return v;
}

void BM_TexturedDepthTested(benchmark::State& state)
{
    card();
    const int side = int(state.range(0));
    Host_CardFilter(state.range(1) != 0, state.range(1) != 0);
    const std::vector<HostCardVertex> v = Mesh(side);
    Host_CardResetCounters();
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        Host_CardDepthMask(true);
        Host_CardColorMask(false);
        Host_CardBufferClear(0, 0xFFFF);
        Host_CardColorMask(true);
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            Host_CardDrawTriangle(&v[i], &v[i + 1], &v[i + 2]);
        triangles += v.size() / 3;
    }
    const HostCardCounters c = Host_CardGetCounters();
    state.counters["triangles/s"] =
        benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] = benchmark::Counter(double(c.pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TexturedDepthTested)
    ->ArgsProduct({{8, 16, 32, 64}, {0, 1}})
    ->ArgNames({"side", "bilinear"})
    ->Unit(benchmark::kMillisecond);
} // namespace
