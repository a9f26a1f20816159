#include "host/host_clock.h"

#include <atomic>
#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
Clock::time_point host_start = Clock::now();
// A test sets the fake clock on its own thread while driver threads read it.
std::atomic<bool> host_fake{false};
std::atomic<uint32_t> host_fakeTime{0};
} // namespace

uint32_t Host_GetTime()
{
    if (host_fake) return host_fakeTime;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - host_start);
    return static_cast<uint32_t>(ms.count());
}

void Host_ResetClock()
{
    host_start = Clock::now();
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
