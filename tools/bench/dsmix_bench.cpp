// The host's buffered sound mixer: one device block (1024 frames at 44100 Hz, 23 ms of sound)
// mixed from 1 to 64 playing voices, plain and placed in 3D.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/host_dsound.h"
#include "host/host_wave.h"

namespace
{
// Every voice is a duplicate of one source buffer of 44100 bytes, one second of 16-bit mono at
// 22050 Hz; the source itself is not played. Placed voices stand in a row one unit apart on the
// first axis, so each has its own position to work out. All set-up happens before the timed loop,
// which holds only the render call.
void Mix(benchmark::State& state, bool placed)
{
    Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, true);
    HostDsDevice* device = Host_DsCreate(true);
    const HostDsFormat format{22050, 1, 16};
    HostDsBuffer* original = nullptr;
    Host_DsCreateBuffer(device, HOST_DSB_VOLUME | HOST_DSB_STATIC | (placed ? HOST_DSB_3D : 0),
                        44100, &format, &original);
    std::vector<HostDsBuffer*> voices;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        HostDsBuffer* b = nullptr;
        Host_DsDuplicate(device, original, &b);
        Host_DsSetVolume(b, -600);
        if (placed) Host_Ds3DSetPosition(b, float(i), 0, 20, false);
        Host_DsPlay(b, true);
        voices.push_back(b);
    }
    // 1024 frames of two 16-bit channels.
    std::vector<int16_t> out(2048);
    for (auto _ : state)
    {
        Host_DsRender(device, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts voice frames, so rates for different voice counts compare directly: 64 voices make
    // 65536 items per block.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 1024);
    Host_DsRelease(device);
}

void BM_MixPlain(benchmark::State& state)
{
    Mix(state, false);
}
void BM_MixPlaced(benchmark::State& state)
{
    Mix(state, true);
}
BENCHMARK(BM_MixPlain)->Arg(1)->Arg(8)->Arg(16)->Arg(64);
BENCHMARK(BM_MixPlaced)->Arg(1)->Arg(8)->Arg(16)->Arg(64);
} // namespace
