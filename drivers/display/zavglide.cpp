// The 3D-card display driver: 16-bit modes on the host's 3D card (its rasterizer through
// RasterizerHook), every other depth on the full-screen flipping surfaces.
#include <cstring>
#include <strings.h>

#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/display/ddpath.h"
#include "drivers/display/glideraster.h"
#include "host/host_card.h"
#include "host/host_window.h"

namespace
{
// The two extra places are for the fixed 16-bit modes that gl_BuildModes appends, so the array
// holds them even if the primary device fills all DDPATH_MODES entries with other depths.
constexpr int GLIDE_MODES = DDPATH_MODES + 2;
constexpr int GLIDE_DEVICES = 4;

struct GlideDevice
{
    uint32_t words[4];
    uint32_t hasDepth;
    uint32_t limit;
    uint32_t vertexLimit;
    char name[32];
    char description[128];
};

DriverServices gl_services = DrvUtil_DefaultServices();
DisplayMode gl_modes[GLIDE_MODES];
int gl_modeCount = 0;
// Borrowed pointer: it refers to gl_copy for a card mode and to the mode held by DDPath otherwise.
// Free and a failed change to another depth set it to null.
DisplayMode* gl_current = nullptr;
DisplayMode gl_copy{};    // the 16-bit mode in use
DisplayMode gl_default{}; // reported before Allocate
GlideDevice gl_devices[GLIDE_DEVICES];
int gl_deviceCount = 0;
bool gl_initialised = false, gl_started = false, gl_allocated = false;
bool gl_hardware = false;
// gl_closedForPause remembers which path gave up the screen, so that the last resume brings back
// the same one. The other two are independent reasons for being paused.
bool gl_closedForPause = false, gl_paused = false, gl_gdiPaused = false;
// Initialize leaves this flag out of its reset, so a later Startup neither picks the backend again
// nor repeats Host_CardInit.
bool gl_cardInit = false; // once per process

void gl_Trace(const char*) {}

void gl_BuildModes()
{
    gl_modeCount = 0;
    const DDPathDevice* primary = DDPath_Primary();
    // The primary device's own 16-bit modes are left out because that depth goes to the card. A
    // primary with 640x480x8, 640x480x16 and 800x600x8 gives two entries here and four in the
    // finished list.
    for (int i = 0; primary && i < primary->modeCount; ++i)
        if (primary->modes[i].bitsPerPixel != 16) gl_modes[gl_modeCount++] = primary->modes[i];
    gl_modes[gl_modeCount++] = DisplayMode{512, 384, 16, 0, nullptr, 0, {}};
    gl_modes[gl_modeCount++] = DisplayMode{640, 480, 16, 0, nullptr, 0, {}};
}

int gl_OpenCard(const DisplayMode* request)
{
    // The request is copied so that the mode outlives the caller's structure; gl_ResumeWith
    // reopens the card from this copy.
    gl_copy = *request;
    gl_current = &gl_copy;
    return zavglide_Open(&gl_copy);
}
} // namespace

DRIVER_EXPORT int Startup(void*);
DRIVER_EXPORT void Shutdown(void);

DRIVER_EXPORT int DLLEntryPoint(DriverInstance, int attach)
{
    if (!attach) Shutdown();
    return 1;
}

namespace
{
// Runs when the library is unloaded or the process ends. If Shutdown has already been called,
// gl_started is false and the second call returns at once.
__attribute__((destructor)) void gl_Detach()
{
    DLLEntryPoint(0, 0);
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    gl_Trace("\n[Initialize]\n");
    // Only the first bind, or the first after Terminate, resets the state. A later bind swaps the
    // services and leaves an open screen alone.
    if (!gl_initialised)
    {
        gl_initialised = true;
        // Fresh state on every first bind, whether or not the library was unloaded.
        gl_services = services ? *services : DrvUtil_DefaultServices();
        // Both helpers are given the driver's own copy of the services, so it has to be filled
        // before these calls.
        DDPath_Reset(&gl_services);
        GlideRaster_Reset(&gl_services);
        gl_started = gl_allocated = gl_hardware = false;
        gl_closedForPause = gl_paused = gl_gdiPaused = false;
        gl_current = nullptr;
        gl_modeCount = 0;
    }
    else if (services)
    {
        gl_services = *services;
        DDPath_SetServices(&gl_services);
        GlideRaster_SetServices(&gl_services);
    }
    // Every call says so: a probe's bind may leave the library loaded for the open's.
    if (services) services->flags |= DRIVER_FLAG_FULLSCREEN;
    gl_Trace("[Done]\n");
    return 0;
}

DRIVER_EXPORT void Terminate(void)
{
    gl_Trace("\n[Terminate]\n");
    if (gl_initialised) Shutdown();
    gl_initialised = false;
}

DRIVER_EXPORT int Startup(void*)
{
    gl_Trace("\n[Startup]\n");
    GlideRaster_ReadOptions();
    if (DDPath_Start() == 0)
    {
        gl_BuildModes();
        gl_started = true;
        if (!gl_cardInit)
        {
            // "Card Backend" = "OpenGL" draws through the machine's graphics; anything else
            // (or nothing) keeps the card's own choice.
            char backend[16] = "";
            gl_services.ConfigGet(DRIVER_STORE_MACHINE, "Glide", "Card Backend", backend,
                                  sizeof(backend));
            // The comparison ignores case, so "opengl" matches as well. The backend is set ahead
            // of Host_CardInit, which runs just once.
            if (strcasecmp(backend, "OpenGL") == 0)
                Host_CardSetBackend(HostCardBackendKind::OpenGL);
            else if (strcasecmp(backend, "Software") == 0)
                Host_CardSetBackend(HostCardBackendKind::Software);
            Host_CardInit();
            gl_cardInit = true;
        }
        HostCardBoardInfo info{};
        gl_deviceCount = Host_CardQueryHardware(&info);
        gl_hardware = gl_deviceCount > 0;
        // The table has four places, so if six boards were reported only entries 0 to 3 would be
        // filled.
        for (int i = 0; i < gl_deviceCount && i < GLIDE_DEVICES; ++i)
        {
            gl_devices[i] = GlideDevice{{1, 1, 1, 0}, 1, 2, 100000, "", ""};
            // Replaces the 100000 from the initialiser above; GLIDE_VERTEX_LIMIT is the value that
            // stays.
            gl_devices[i].vertexLimit = GLIDE_VERTEX_LIMIT;
            strcpy(gl_devices[i].name, "3Dfx Voodoo Graphics");
            strcpy(gl_devices[i].description, "3Dfx Glide Driver");
        }
        GlideRaster_SetBoard(gl_hardware);
    }
    gl_Trace("[Done]\n");
    return 0;
}

DRIVER_EXPORT void Shutdown(void)
{
    gl_Trace("\n[Shutdown]\n");
    // Terminate, the entry point and the game can each get here, so a repeated call must do
    // nothing. The pools are then freed while the card is still open.
    if (!gl_started) return;
    GlideRaster_FreePools();
    if (gl_hardware) Host_CardClose();
    DDPath_Release();
    gl_started = false;
    gl_allocated = false;
}

DRIVER_EXPORT int Pause(void);
DRIVER_EXPORT int Resume(void);

namespace
{
// The two pause flags: the screen is given up by the first and taken back by the last resume.
int gl_PauseWith(bool* own)
{
    // Only the first of the two reasons gives up the screen. After Pause and then GDIPause, Resume
    // finds gl_gdiPaused still set and does nothing; GDIResume then restores the screen.
    if (!gl_paused && !gl_gdiPaused)
    {
        if (gl_hardware && GlideRaster_IsOpen())
        {
            zavglide_Close();
            gl_closedForPause = true;
        }
        else
            DDPath_Pause();
    }
    *own = true;
    return 1;
}

int gl_ResumeWith(bool* own)
{
    *own = false;
    // The caller's own flag is already cleared, so this test sees only the other reason for
    // staying paused.
    if (gl_paused || gl_gdiPaused) return 1;
    if (gl_closedForPause)
    {
        gl_closedForPause = false;
        zavglide_Open(&gl_copy);
    }
    else
        DDPath_Resume();
    return 1;
}
} // namespace

DRIVER_EXPORT int Pause(void)
{
    return gl_PauseWith(&gl_paused);
}
DRIVER_EXPORT int GDIPause(void)
{
    return gl_PauseWith(&gl_gdiPaused);
}
DRIVER_EXPORT int Resume(void)
{
    return gl_ResumeWith(&gl_paused);
}
DRIVER_EXPORT int GDIResume(void)
{
    return gl_ResumeWith(&gl_gdiPaused);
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
    return gl_services.mainWindow;
}

DRIVER_EXPORT int Allocate(DisplayMode* mode)
{
    gl_Trace("\n[Allocate]\n");
    if (!mode) return 1;
    int result;
    // Depth alone chooses the path: 16 bits opens the card, anything else sets a mode on the
    // primary device's surfaces.
    if (mode->bitsPerPixel == 16)
        result = gl_OpenCard(mode);
    else
    {
        result = DDPath_SetMode(mode, DDPath_Primary(), false);
        if (result == 0) gl_current = DDPath_Current();
    }
    if (result == 0) gl_allocated = true;
    return result;
}

DRIVER_EXPORT int Free(void)
{
    gl_Trace("\n[Free]\n");
    if (!gl_allocated) return 1;
    int result = 0;
    // The open card, not the stored mode's depth, decides which side is released.
    if (GlideRaster_IsOpen())
        result = zavglide_Close();
    else
        result = DDPath_Release();
    gl_allocated = false;
    gl_current = nullptr;
    return result;
}

DRIVER_EXPORT int GetDisplayModeList(int* count, DisplayMode** list)
{
    gl_Trace("\n[GetDisplayModeList]\n");
    // Starts the driver on demand, so the list can be asked for before Startup. The caller
    // receives a pointer to gl_modes itself, whose contents the next successful Startup rebuilds.
    if (!DDPath_Primary()) Startup(nullptr);
    if (!DDPath_Primary() || gl_modeCount == 0)
    {
        *count = 0;
        *list = nullptr;
        return 1;
    }
    *count = gl_modeCount;
    *list = gl_modes;
    return 0;
}

DRIVER_EXPORT int SetDisplayMode(DisplayMode* mode)
{
    gl_Trace("\n[SetDisplayMode]\n");
    if (!mode) return 1;
    // Only size and depth are compared. A request for the mode already in use returns success
    // without closing or reopening anything.
    if (gl_current && gl_current->width == mode->width && gl_current->height == mode->height &&
        gl_current->bitsPerPixel == mode->bitsPerPixel)
        return 0;
    if (mode->bitsPerPixel == 16)
    {
        // The flipping surfaces are given up before the card opens; the other branch closes the
        // card before a surface mode is set. The two paths thus never hold the screen together.
        DDPath_Release();
        // Another 16-bit size: the card closes first, so the open takes the new size.
        if (GlideRaster_IsOpen()) zavglide_Close();
        return gl_OpenCard(mode);
    }
    if (GlideRaster_IsOpen()) zavglide_Close();
    // Stays on the device already in use and falls back to the primary when there is none.
    DDPathDevice* device = DDPath_CurrentDevice() ? DDPath_CurrentDevice() : DDPath_Primary();
    const int result = DDPath_SetMode(mode, device, false);
    // Null after a failure keeps the early return above from treating a repeated request as
    // already satisfied.
    gl_current = result == 0 ? DDPath_Current() : nullptr;
    return result;
}

DRIVER_EXPORT int GetDisplayMode(DisplayMode** mode)
{
    if (gl_allocated && gl_current)
        *mode = gl_current;
    else
    {
        // Filled afresh on each call because the caller gets a writable pointer to it and may have
        // changed it.
        gl_default = DisplayMode{640, 480, 8, 0, nullptr, 0, {}};
        *mode = &gl_default;
    }
    return 0;
}

DRIVER_EXPORT int LockBuffer(int which, DisplayBufferDesc* desc)
{
    gl_Trace("\n[LockBuffer]\n");
    if (!GlideRaster_IsOpen()) return DDPath_Lock(which, desc);
    // The descriptor is tested first, so a null one returns before the frame buffer access has
    // begun.
    if (!desc || !Host_CardLfbBegin()) return 1;
    // The front buffer when it is asked for; every other selector draws into the back.
    uint16_t* pixels =
        Host_CardLfbPointer(which == 1 ? HostCardBuffer::Front : HostCardBuffer::Back);
    if (!pixels)
    {
        // Ends the access begun above; the caller sees a failure and would not call UnlockBuffer.
        Host_CardLfbEnd();
        return 1;
    }
    desc->pixels = pixels;
    // Rows are HOST_CARD_PITCH apart, which need not be the mode's width. Callers step by width
    // and draw within visibleWidth.
    desc->width = HOST_CARD_PITCH;
    desc->height = gl_copy.height;
    desc->bytesPerPixel = 2;
    desc->x = 0;
    desc->y = 0;
    desc->visibleWidth = gl_copy.width;
    desc->visibleHeight = gl_copy.height;
    return 0;
}

DRIVER_EXPORT int UnlockBuffer(int which, DisplayBufferDesc* desc)
{
    gl_Trace("\n[UnlockBuffer]\n");
    if (!GlideRaster_IsOpen()) return DDPath_Unlock(which, desc);
    Host_CardLfbEnd();
    // Overwrites the old address with a marker, so the descriptor no longer points into the frame
    // buffer after the unlock.
    if (desc) desc->pixels = reinterpret_cast<void*>(DISPLAY_UNLOCKED_PIXELS);
    return 0;
}

DRIVER_EXPORT int PageFlip(void)
{
    gl_Trace("\n[PageFlip]\n");
    if (!GlideRaster_IsOpen()) return DDPath_Flip();
    Host_CardBufferSwap();
    // Waits until at most one swap is outstanding, which keeps the game from running several
    // frames ahead of the screen. With three pending, it spins until two have completed.
    while (Host_CardBufferPending() > 1)
    {
    }
    return 0;
}

DRIVER_EXPORT int SetPaletteRange(const uint32_t* entries, int first, int count)
{
    gl_Trace("\n[SetPaletteRange]\n");
    // A 16-bit mode has no palette, so the request is refused while the card is open.
    if (GlideRaster_IsOpen()) return 1;
    return DDPath_SetPaletteRange(entries, first, count);
}

DRIVER_EXPORT int BlankBuffers(int front, int back)
{
    gl_Trace("\n[BlankBuffers]\n");
    if (!GlideRaster_IsOpen()) return DDPath_Blank(front, back);
    // With depth writes off, the clears touch colour only and the depth buffer keeps its contents.
    // The mask is turned on again before returning.
    Host_CardDepthMask(false);
    if (front)
    {
        Host_CardRenderBuffer(HostCardBuffer::Front);
        Host_CardBufferClear(0, 0xFFFF);
        // Drawing goes to the back buffer by default, so the target is put back before the back
        // buffer's own clear and later drawing.
        Host_CardRenderBuffer(HostCardBuffer::Back);
    }
    if (back) Host_CardBufferClear(0, 0xFFFF);
    Host_CardDepthMask(true);
    return 1;
}

DRIVER_EXPORT int RasterizerHook(RasterizerRequest* request)
{
    return GlideRaster_Hook(request);
}

DRIVER_EXPORT int Configure(DriverWindow parent)
{
    return GlideRaster_Configure(parent);
}

// For the driver's tests: where a resident texture lives in the card's memory.
DRIVER_EXPORT int ZavGlide_SlotClass(uint32_t slotWord)
{
    return GlideRaster_SlotClass(slotWord);
}
DRIVER_EXPORT uint32_t ZavGlide_SlotAddress(uint32_t slotWord)
{
    return GlideRaster_SlotAddress(slotWord);
}
