// The movie driver's movie reader: the header's limits, each frame's length, palette and runs,
// then every frame decoded into a buffer of exactly the movie's size.
#include <vector>

#include "drivers/movie/knxfile.h"
#include "fuzz_support.h"

namespace
{
FuzzBytes Movie(uint16_t w, uint16_t h, uint16_t frames, uint8_t kind, uint32_t claimed,
                const FuzzBytes& runs)
{
    FuzzBytes m;
    Fuzz_PutText(m, "KNX1");
    Fuzz_PutU16(m, w);
    Fuzz_PutU16(m, h);
    Fuzz_PutU16(m, frames);
    Fuzz_PutU16(m, 100);
    Fuzz_PutU32(m, 0);
    for (uint16_t f = 0; f < frames; ++f)
    {
        Fuzz_PutU8(m, kind);
        Fuzz_PutU32(m, claimed ? claimed : uint32_t(runs.size() + (kind ? 768 : 0)));
        if (kind)
            for (int i = 0; i < 768; ++i) Fuzz_PutU8(m, uint8_t(i));
        m.insert(m.end(), runs.begin(), runs.end());
    }
    return m;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("two-frames", Movie(4, 2, 2, 1, 0, {8, 5}));
    seeds.Add("runs", Movie(16, 1, 1, 0, 0, {3, 1, 5, 2, 8, 3}));
    seeds.Add("short-runs", Movie(16, 1, 1, 0, 0, {3, 1}));
    seeds.Add("long-runs", Movie(2, 1, 1, 2, 0, {200, 1}));
    seeds.Add("zero-run", Movie(2, 1, 1, 0, 0, {0, 1, 2, 1}));
    seeds.Add("claims-more", Movie(2, 1, 1, 0, 0xFFFFFFF0u, {2, 1}));
    seeds.Add("too-wide", Movie(641, 1, 1, 0, 0, {255, 1}));
    seeds.Add("bad-kind", Movie(2, 1, 1, 7, 0, {2, 1}));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KnxMovie movie;
    if (Knx_Read(data, size, &movie) != 0) return 0;
    std::vector<uint8_t> pixels(size_t(movie.width) * movie.height);
    for (const KnxFrame& frame : movie.frames)
        if (!Knx_DecodeFrame(frame, movie.width, movie.height, pixels.data())) __builtin_trap();
    return 0;
}
