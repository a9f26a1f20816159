// The full-screen display driver: exclusive 8-bit palettised modes with page flipping, over
// the host's flipping surfaces. No 3D rasterizer.
#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/display/ddpath.h"

namespace
{
// A copy of the caller's struct rather than a pointer to it, so later changes on the caller's side
// arrive only through another Initialize.
DriverServices dd_services = DrvUtil_DefaultServices();
DisplayMode dd_default{};
bool dd_initialised = false;
bool dd_allocated = false;
bool dd_paused = false, dd_gdiPaused = false;
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    // Only the first bind resets the DDPath state and the flags. A repeated call just swaps the
    // services, so an allocated mode and any pause survive it. A null pointer then changes
    // nothing, whereas on the first bind it selects the default services.
    if (!dd_initialised)
    {
        dd_initialised = true;
        dd_services = services ? *services : DrvUtil_DefaultServices();
        DDPath_Reset(&dd_services);
        dd_allocated = dd_paused = dd_gdiPaused = false;
    }
    else if (services)
    {
        dd_services = *services;
        DDPath_SetServices(&dd_services);
    }
    // Written to the caller's struct after the copy was taken, so this is how the caller learns
    // that the driver is full-screen.
    if (services) services->flags |= DRIVER_FLAG_FULLSCREEN;
    return 0;
}

DRIVER_EXPORT void Shutdown(void)
{
    DDPath_Release();
    dd_allocated = false;
}

DRIVER_EXPORT void Terminate(void)
{
    // Clearing the flag makes the next Initialize a first bind again. Binds are not counted: one
    // Terminate undoes any number of Initialize calls.
    if (dd_initialised) Shutdown();
    dd_initialised = false;
}

DRIVER_EXPORT int Startup(void*)
{
    DDPath_Start();
    return 0;
}

DRIVER_EXPORT int DLLEntryPoint(DriverInstance, int attach)
{
    if (!attach) Shutdown();
    return 1;
}

namespace
{
__attribute__((destructor)) void dd_Detach()
{
    DLLEntryPoint(0, 0);
}

// Two pause flags, as the 3D-card driver keeps them: the first pause gives the screen up, the
// last resume takes it back.
int dd_PauseWith(bool* own)
{
    // Tested before the caller's own flag is set, otherwise the first pause would never reach
    // DDPath_Pause. Example: Pause gives the screen up, GDIPause only sets its flag, Resume finds
    // dd_gdiPaused still set and does nothing, and GDIResume takes the screen back.
    if (!dd_paused && !dd_gdiPaused) DDPath_Pause();
    *own = true;
    return 1;
}
int dd_ResumeWith(bool* own)
{
    *own = false;
    if (!dd_paused && !dd_gdiPaused) DDPath_Resume();
    return 1;
}
} // namespace

DRIVER_EXPORT int Pause(void)
{
    return dd_PauseWith(&dd_paused);
}
DRIVER_EXPORT int GDIPause(void)
{
    return dd_PauseWith(&dd_gdiPaused);
}
DRIVER_EXPORT int Resume(void)
{
    return dd_ResumeWith(&dd_paused);
}
DRIVER_EXPORT int GDIResume(void)
{
    return dd_ResumeWith(&dd_gdiPaused);
}
DRIVER_EXPORT int Save(void)
{
    return 0;
}
DRIVER_EXPORT int Restore(void)
{
    return 0;
}
DRIVER_EXPORT int DirtyRect(GraphRect*)
{
    return 0;
}

DRIVER_EXPORT DriverWindow GetMainWindow(void)
{
    return dd_services.mainWindow;
}

DRIVER_EXPORT int Allocate(DisplayMode* mode)
{
    if (!mode) return 1;
    const int result = DDPath_SetMode(mode, DDPath_Primary(), false);
    // A failed mode set leaves the flag as it was. SetDisplayMode never sets it, so Free and
    // GetDisplayMode depend on a successful Allocate.
    if (result == 0) dd_allocated = true;
    return result;
}

DRIVER_EXPORT int Free(void)
{
    if (!dd_allocated) return 1;
    // Cleared whatever the release returns, so a second Free reports 1.
    dd_allocated = false;
    return DDPath_Release();
}

DRIVER_EXPORT int GetDisplayModeList(int* count, DisplayMode** list)
{
    // The list can be asked for before Startup, so the devices are looked up here on demand.
    if (!DDPath_Primary()) DDPath_Start();
    if (!DDPath_Primary() || DDPath_ModeCount() == 0)
    {
        *count = 0;
        *list = nullptr;
        return 1;
    }
    *count = DDPath_ModeCount();
    *list = DDPath_Modes();
    return 0;
}

DRIVER_EXPORT int SetDisplayMode(DisplayMode* mode)
{
    if (!mode) return 1;
    const DisplayMode* current = DDPath_Current();
    // Flags are not compared: a request differing only in them counts as the current mode and
    // succeeds without a mode set.
    if (current && current->width == mode->width && current->height == mode->height &&
        current->bitsPerPixel == mode->bitsPerPixel)
        return 0;
    // Stays on the device in use, unlike Allocate, which always takes the primary.
    DDPathDevice* device = DDPath_CurrentDevice() ? DDPath_CurrentDevice() : DDPath_Primary();
    return DDPath_SetMode(mode, device, false);
}

DRIVER_EXPORT int GetDisplayMode(DisplayMode** mode)
{
    if (dd_allocated && DDPath_Current())
        *mode = DDPath_Current();
    else
    {
        // Refilled on each such call, so edits made through the returned pointer do not last.
        dd_default = DisplayMode{640, 480, 8, 0, nullptr, 0, {}};
        *mode = &dd_default;
    }
    return 0;
}

// This and the buffer calls below check neither dd_allocated nor the pause flags; the caller gets
// DDPath's own result.
DRIVER_EXPORT int LockBuffer(int which, DisplayBufferDesc* desc)
{
    return DDPath_Lock(which, desc);
}
DRIVER_EXPORT int UnlockBuffer(int which, DisplayBufferDesc* desc)
{
    return DDPath_Unlock(which, desc);
}
DRIVER_EXPORT int PageFlip(void)
{
    return DDPath_Flip();
}
DRIVER_EXPORT int SetPaletteRange(const uint32_t* entries, int first, int count)
{
    return DDPath_SetPaletteRange(entries, first, count);
}
DRIVER_EXPORT int BlankBuffers(int front, int back)
{
    return DDPath_Blank(front, back);
}
