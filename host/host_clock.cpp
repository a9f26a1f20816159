#include "host/host_clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
using Clock = std::chrono::steady_clock;
Clock::time_point host_start = Clock::now();
// A test sets the fake clock on its own thread while driver threads read it.
std::atomic<bool> host_fake{false};
std::atomic<uint32_t> host_fakeTime{0};
std::atomic<uint32_t> host_fakeStep{0};

// The frame-stepped clock: its time at the last frame and when that frame came. Driver threads
// read it while the game's thread steps it.
struct HostFrameClock
{
    std::atomic<bool> read{false};
    std::atomic<uint32_t> step{0};
    uint32_t value = 0;
    Clock::time_point lastFrame = Clock::now();
    bool framed = false;  // a frame of the game stepped it since the last present
    bool inFrame = false; // a frame of the game began and has neither presented nor stepped yet
    std::mutex lock;
};
HostFrameClock host_frameClock;

uint32_t host_Elapsed(Clock::time_point since)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    return static_cast<uint32_t>(ms.count());
}

// The setting is read at the first use and again at each reset of the clock.
void host_ReadFrameClock()
{
    if (host_frameClock.read) return;
    host_frameClock.read = true;
    host_frameClock.step = 0;
    const char* headless = getenv("DUSTREL_HEADLESS");
    const char* step = getenv("DUSTREL_FRAME_CLOCK");
    if (!headless || !*headless || !strcmp(headless, "0") || !step) return;
    char* end = nullptr;
    const long ms = strtol(step, &end, 10);
    if (end == step || *end || ms < 1 || ms > 1000) return;
    host_frameClock.step = static_cast<uint32_t>(ms);
}

// Under the lock: the frame clock's time now. From a frame's start to its picture or its step the
// game is inside its frame, whose length on the clock is the step alone: a slow frame (the first
// after a load, a loaded machine) must not let the real time in, or the frame after it runs longer.
uint32_t host_FrameClockNow()
{
    if (host_frameClock.inFrame) return host_frameClock.value;
    const uint32_t idle = host_Elapsed(host_frameClock.lastFrame);
    return host_frameClock.value +
           (idle > HOST_FRAME_CLOCK_IDLE ? idle - HOST_FRAME_CLOCK_IDLE : 0);
}
} // namespace

uint32_t Host_GetTime()
{
    if (host_fake)
    {
        const uint32_t step = host_fakeStep;
        return host_fakeTime.fetch_add(step) + step;
    }
    host_ReadFrameClock();
    if (host_frameClock.step)
    {
        std::lock_guard<std::mutex> hold(host_frameClock.lock);
        return host_FrameClockNow();
    }
    return host_Elapsed(host_start);
}

void Host_ResetClock()
{
    host_start = Clock::now();
    host_frameClock.read = false;
    std::lock_guard<std::mutex> hold(host_frameClock.lock);
    host_frameClock.value = 0;
    host_frameClock.lastFrame = host_start;
    host_frameClock.framed = false;
    host_frameClock.inFrame = false;
}

void Host_StepFrameClock()
{
    host_ReadFrameClock();
    if (!host_frameClock.step) return;
    std::lock_guard<std::mutex> hold(host_frameClock.lock);
    host_frameClock.value = host_FrameClockNow() + host_frameClock.step;
    host_frameClock.lastFrame = Clock::now();
    host_frameClock.framed = true;
    host_frameClock.inFrame = false;
}

void Host_NoteFrameStart()
{
    host_ReadFrameClock();
    if (!host_frameClock.step) return;
    std::lock_guard<std::mutex> hold(host_frameClock.lock);
    host_frameClock.value = host_FrameClockNow();
    host_frameClock.lastFrame = Clock::now();
    host_frameClock.framed = true;
    host_frameClock.inFrame = true;
}

void Host_NotePresent()
{
    host_ReadFrameClock();
    if (!host_frameClock.step) return;
    std::lock_guard<std::mutex> hold(host_frameClock.lock);
    host_frameClock.inFrame = false;
    if (host_frameClock.framed)
    {
        host_frameClock.framed = false;
        return;
    }
    host_frameClock.value = host_FrameClockNow() + host_frameClock.step;
    host_frameClock.lastFrame = Clock::now();
}

uint32_t Host_FrameClockStep()
{
    host_ReadFrameClock();
    return host_frameClock.step;
}
void Host_UseFakeClock(bool on)
{
    host_fake = on;
}
void Host_SetFakeTime(uint32_t ms)
{
    host_fakeTime = ms;
}
void Host_AdvanceFakeTime(uint32_t ms)
{
    host_fakeTime += ms;
}
void Host_SetFakeTimeStep(uint32_t ms)
{
    host_fakeStep = ms;
}
