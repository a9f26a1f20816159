/*
 * Raises the display driver's main window to give it the keyboard, or entry 1 of PlatformWindows
 * when there is none.
 */
#include "util/src/platform_focus.h"

#include "host/host_window.h"
#include "platform/src/platform_window.h"
#include "util/src/display.h"

HostWindow* Platform_GetDisplayWindow(void)
{
    DriverWindow w = Display_GetMainWindow();
    return w ? reinterpret_cast<HostWindow*>(w) : PlatformWindows[1];
}

void Platform_SetFocus(void)
{
    Host_RaiseWindow(Platform_GetDisplayWindow());
}
