// The movie driver's movie reader: the header's limits, the sound track's format and length,
// each frame's length, palette and runs, then every frame decoded into a buffer of exactly the
// movie's size and every byte of the sound track read.
#include <vector>

#include "drivers/movie/knxfile.h"
#include "fuzz_support.h"

namespace
{
// The sound track a seed movie carries. As 0 in `claimed` means the true length, a seed cannot
// claim a length of zero for samples it does have.
struct Sound
{
    uint32_t rate;
    uint16_t bits, channels;
    uint32_t claimed; // 0: the samples' own length
    FuzzBytes samples;
};

// Builds a movie whose frames are all alike. A nonzero `claimed` replaces each frame's stated
// length but not its bytes, so a seed can lie about its size. A non-null `sound` changes the tag
// and adds the track between header and frames.
FuzzBytes Movie(uint16_t w, uint16_t h, uint16_t frames, uint8_t kind, uint32_t claimed,
                const FuzzBytes& runs, const Sound* sound = nullptr)
{
    FuzzBytes m;
    Fuzz_PutText(m, sound ? "KNX2" : "KNX1");
    Fuzz_PutU16(m, w);
    Fuzz_PutU16(m, h);
    Fuzz_PutU16(m, frames);
    Fuzz_PutU16(m, 100);
    Fuzz_PutU32(m, 0);
    if (sound)
    {
        Fuzz_PutU32(m, sound->rate);
        Fuzz_PutU16(m, sound->bits);
        Fuzz_PutU16(m, sound->channels);
        Fuzz_PutU32(m, sound->claimed ? sound->claimed : uint32_t(sound->samples.size()));
        m.insert(m.end(), sound->samples.begin(), sound->samples.end());
    }
    for (uint16_t f = 0; f < frames; ++f)
    {
        Fuzz_PutU8(m, kind);
        // The length counts the palette when there is one: two bytes of runs with a nonzero kind
        // give 2 + 768 = 770.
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
    // Runs are pairs of count and value: {8, 5} fills the 4 by 2 picture's 8 pixels with 5. In the
    // next seed 3 + 5 + 8 makes exactly 16; the ones after it fall short or run over.
    seeds.Add("two-frames", Movie(4, 2, 2, 1, 0, {8, 5}));
    seeds.Add("runs", Movie(16, 1, 1, 0, 0, {3, 1, 5, 2, 8, 3}));
    seeds.Add("short-runs", Movie(16, 1, 1, 0, 0, {3, 1}));
    seeds.Add("long-runs", Movie(2, 1, 1, 2, 0, {200, 1}));
    seeds.Add("zero-run", Movie(2, 1, 1, 0, 0, {0, 1, 2, 1}));
    seeds.Add("claims-more", Movie(2, 1, 1, 0, 0xFFFFFFF0u, {2, 1}));
    seeds.Add("too-wide", Movie(641, 1, 1, 0, 0, {255, 1}));
    seeds.Add("bad-kind", Movie(2, 1, 1, 7, 0, {2, 1}));
    seeds.Add("empty", std::string());
    const FuzzBytes samples(64, 0x80);
    const Sound track{11025, 8, 1, 0, samples};
    seeds.Add("sound", Movie(4, 2, 2, 1, 0, {8, 5}, &track));
    const Sound stereo{22050, 16, 2, 0, samples};
    seeds.Add("sound-16-stereo", Movie(2, 1, 1, 0, 0, {2, 1}, &stereo));
    const Sound longer{11025, 8, 1, 0xFFFFFFF0u, samples};
    seeds.Add("sound-claims-more", Movie(2, 1, 1, 0, 0, {2, 1}, &longer));
    // 16-bit stereo takes 4 bytes per sample pair, so 6 bytes end in the middle of the second.
    const Sound odd{11025, 16, 2, 0, FuzzBytes(6, 0)};
    seeds.Add("sound-odd-length", Movie(2, 1, 1, 0, 0, {2, 1}, &odd));
    const Sound fast{400000, 8, 1, 0, samples};
    seeds.Add("sound-bad-rate", Movie(2, 1, 1, 0, 0, {2, 1}, &fast));
    FuzzBytes cut = Movie(2, 1, 1, 0, 0, {2, 1}, &track);
    // The plain header is 16 bytes and the rate takes 4 more, so the cut falls right after the
    // rate, before the bits and channels.
    cut.resize(20);
    seeds.Add("sound-cut", cut);
}

// A refused movie ends the run quietly; an accepted one has to keep its promises, so a frame that
// then fails to decode is trapped as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KnxMovie movie;
    if (Knx_Read(data, size, &movie) != 0) return 0;
    // Sized to the exact picture so that a memory checker sees a write even one byte past it. The
    // width is widened before the multiply.
    std::vector<uint8_t> pixels(size_t(movie.width) * movie.height);
    for (const KnxFrame& frame : movie.frames)
        if (!Knx_DecodeFrame(frame, movie.width, movie.height, pixels.data())) __builtin_trap();
    // Summing touches every byte that soundBytes promises, so a length beyond the data shows up as
    // a bad read. The volatile store keeps the loop from being optimised away.
    unsigned sum = 0;
    for (uint32_t i = 0; i < movie.soundBytes; ++i) sum += movie.sound[i];
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
