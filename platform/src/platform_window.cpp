/*
 * Holds the window table and the instance word, and hands windows out as integer handles; a slot
 * that is empty or out of range gives 0.
 */
#include "platform/src/platform_window.h"

HostWindow* PlatformWindows[PLATFORM_WINDOW_SLOTS] = {};

namespace
{
uintptr_t platform_instance = 0;
} // namespace

PlatformWindow Platform_GetWindow(int slot)
{
    if (slot < 0 || slot >= PLATFORM_WINDOW_SLOTS) return 0;
    return reinterpret_cast<PlatformWindow>(PlatformWindows[slot]);
}

PlatformWindow Platform_GetMainWindow(void)
{
    return reinterpret_cast<PlatformWindow>(PlatformWindows[1]);
}

uintptr_t Platform_GetInstance(void)
{
    return platform_instance;
}

void Platform_SetInstance(uintptr_t instance)
{
    platform_instance = instance;
}
