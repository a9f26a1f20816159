// The game's own loop on the demo level at 640x480, headless (SDL's dummy video driver) or, with
// a display, presented in a window: the
// whole program (start-up, the level start through the local host, the play frames with the
// simulation, the software view, the view box and the page flip through the windowed display
// driver) runs in a child process for a short and a long scripted time; the frames the longer
// run drew beyond the shorter one over the time between them give the loop's steady rate, so
// start-up and loading cancel out.
//
//   frame_bench [--benchmark_...]      (FRAME_BENCH_SECONDS: the longer run, default 12)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_file.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/wiring.h"

namespace
{
namespace fs = std::filesystem;

// Frames drawn by a run of the program closed by its script after `ms`, -1 when it failed.
long frame_RunFor(const fs::path& folder, int ms)
{
    std::ofstream(folder / "close.txt") << ms << " close\n";
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        chdir(folder.c_str());
        setenv("DUSTREL_REGISTRY", (folder / "registry.txt").c_str(), 1);
        setenv("DUSTREL_INPUT_SCRIPT", (folder / "close.txt").c_str(), 1);
        // With a display (xvfb-run, say) the frames are presented in a window.
        if (!getenv("DISPLAY"))
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("DUSTREL_HEADLESS", "1", 1);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        freopen("/dev/null", "w", stdout);
        Main_WireLinks();
        const std::string program = (folder / "duwin").string();
        const int result = Main_WinMain(program.c_str(), "-level demo.lvt");
        const long frames = result == 0 ? long(FrameCounter) : -1;
        (void)!write(fds[1], &frames, sizeof(frames));
        _exit(0);
    }
    close(fds[1]);
    long frames = -1;
    if (read(fds[0], &frames, sizeof(frames)) != long(sizeof(frames))) frames = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return frames;
}

void BM_GameLoopDemoLevel640x480(benchmark::State& state)
{
    const fs::path bin = fs::path(Host_ProgramPath()).parent_path();
    const fs::path folder = fs::temp_directory_path() / ("frame_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(bin / ".." / "demo" / "dustrel.vlt", folder / "dustrel.vlt",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(bin / ".." / "demo" / "files" / "keytable.lst", folder / "keytable.lst",
                  fs::copy_options::overwrite_existing);
    const char* env = getenv("FRAME_BENCH_SECONDS");
    const int longMs = (env && atoi(env) > 3 ? atoi(env) : 12) * 1000;
    const int shortMs = 3000;
    for (auto _ : state)
    {
        const long few = frame_RunFor(folder, shortMs);
        const long many = frame_RunFor(folder, longMs);
        if (few < 0 || many <= few)
        {
            state.SkipWithError("the game did not run its loop");
            break;
        }
        const double seconds = double(longMs - shortMs) / 1000.0;
        const double fps = double(many - few) / seconds;
        state.SetIterationTime(1.0 / fps);
        state.counters["fps"] = fps;
        state.counters["frame_ms"] = 1000.0 / fps;
        state.counters["frames"] = double(many - few);
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_GameLoopDemoLevel640x480)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
} // namespace
