// The Platform module's counted timer service.
#include "platform/src/platform_timer.h"

#include "host/host_clock.h"
#include "host/host_window.h"

namespace
{
HostWindow* platform_timerWindow = nullptr;
int platform_timerCount = 0;
uint32_t platform_startTime = 0;
} // namespace

void Platform_BeginTimerService(void)
{
    // Only the first holder starts the timer. After two begins and one end the count is 1 and it
    // still runs.
    if (platform_timerCount == 0) Host_SetTimer(platform_timerWindow, PLATFORM_TIMER_SERVICE, 100);
    ++platform_timerCount;
}

void Platform_EndTimerService(void)
{
    // An unmatched end is ignored; a negative count would keep the next begin from starting the
    // timer.
    if (platform_timerCount == 0) return;
    if (--platform_timerCount == 0) Host_KillTimer(platform_timerWindow, PLATFORM_TIMER_SERVICE);
}

int Platform_GetTimerServiceCount(void)
{
    return platform_timerCount;
}

void Platform_SetTimerWindow(HostWindow* window)
{
    platform_timerWindow = window;
}

uint32_t Platform_GetTime(void)
{
    // Unsigned subtraction survives the host clock's wrap: 5 minus 0xFFFFFFFB gives 10.
    return Host_GetTime() - platform_startTime;
}

void Platform_SetStartTime(uint32_t hostTime)
{
    platform_startTime = hostTime;
}

uint32_t Platform_GetStartTime(void)
{
    return platform_startTime;
}
