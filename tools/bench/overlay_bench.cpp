// Microseconds the debug overlay adds to a frame at 640 x 480: each section alone and all of
// them, drawn with the system font. Run by hand on the release build:
//   build/release/bin/overlay_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/text.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/maindebug.h"
#include "win/src/shell/services.h"
#include "win/src/shell/wiring.h"

namespace
{
// One size serves for the pixel buffer, the bitmap and the clip rectangle; they must agree, or
// drawing could run past the buffer.
constexpr int kW = 640, kH = 480;

// Holds what the drawing needs for the whole run: the service table the modules are given and the
// 8-bit screen, one byte per pixel.
struct Setup
{
    SystemServices services{};
    std::vector<uint8_t> screen = std::vector<uint8_t>(kW * kH, 7);
    // The order matters: the table is filled before any module receives it, and memory and the
    // main heap are ready before the graphics and text modules start.
    Setup()
    {
        Services_FillTable(&services);
        Memory_SysInitialize(&services, nullptr);
        Main_CreateMainHeap(MAIN_HEAP_MIN_KB);
        Graph_SysInitialize(&services, nullptr);
        Graph_SysStartup();
        Text_SysInitialize(&services, nullptr);
        Text_SysStartup();
        Main_WireLinks();
    }
};
Setup& S()
{
    // Created on the first call, so the start-up runs once, outside the timed loops, and is shared
    // by every section.
    static Setup s;
    return s;
}

// The sections are chosen through two global flag words, set before the loop. The screen isn't
// cleared between iterations, so each overlay is drawn over the last and the time covers the
// overlay alone.
void Overlay(benchmark::State& state, uint32_t debugBits, uint32_t optionBits)
{
    Setup& s = S();
    GraphBitmap target{s.screen.data(), kW, kH, 1};
    const GraphRect clip{0, 0, kW, kH};
    DebugFlags = debugBits;
    PlayerOptionFlags = optionBits;
    for (auto _ : state)
    {
        Main_DrawDebugInfo(&target, &clip, 0);
        benchmark::DoNotOptimize(s.screen.data());
    }
    // The flags are global, so they are cleared to keep one section from showing up in another's
    // run.
    DebugFlags = 0;
    PlayerOptionFlags = 0;
}

BENCHMARK_CAPTURE(Overlay, System, DEBUG_SHOW_SYSTEM, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Overlay, Network, DEBUG_SHOW_NETWORK, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Overlay, Hardware, DEBUG_SHOW_HARDWARE, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Overlay, Timing, DEBUG_SHOW_TIMING, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Overlay, LevelStats, 0, OPTION_SHOW_LEVEL_STATS)->Unit(benchmark::kMicrosecond);
// Both flag words at once, because the level statistics are switched on by an option bit and the
// other sections by debug bits.
BENCHMARK_CAPTURE(Overlay, All, DEBUG_OVERLAY_BITS, OPTION_OVERLAY_BITS)
    ->Unit(benchmark::kMicrosecond);
// The cost of the call with no section chosen, the base to subtract from the figures above.
BENCHMARK_CAPTURE(Overlay, None, 0, 0)->Unit(benchmark::kMicrosecond);
} // namespace
