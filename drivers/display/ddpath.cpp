/*
 * Runs a full-screen display through DirectDraw-style host calls, with its state in the ddp_
 * variables. DDPath_Start needs a main window from the services and collects the devices and the
 * primary's modes; DDPath_SetMode then picks one of those modes and has ddp_MakeSurfaces build the
 * surfaces, which a frame locks, unlocks and flips. DDPath_Pause drops the surfaces but keeps the
 * DirectDraw object, and DDPath_Resume builds them again through the same function. Lost surfaces
 * are handled in ddp_Retry, while errors that leave no usable screen end the process in ddp_Fatal.
 */
#include "drivers/display/ddpath.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/common/drvutil.h"
#include "host/host_cursor.h"
#include "host/host_ddraw.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_window.h"

namespace
{
DriverServices ddp_services = DrvUtil_DefaultServices();
// ddp_primary, ddp_objectDevice and the driverData of the modes point into this array, so its
// entries must stay where they are.
DDPathDevice ddp_devices[DDPATH_DEVICES];
int ddp_deviceCount = 0;
DDPathDevice* ddp_primary = nullptr;
int ddp_modeCount = 0;
// A copy of the primary's list. ddp_current and ddp_pauseMode point into it, so it must not be
// refilled while a mode is set or paused.
DisplayMode ddp_modes[DDPATH_MODES];

HostDD* ddp_object = nullptr;
// The device ddp_object was created for; DDPath_SetMode compares against it to decide whether the
// object can be kept.
DDPathDevice* ddp_objectDevice = nullptr;
HostDDSurface* ddp_front = nullptr;
// Attached to the front surface and owned by it, so it is only forgotten, not released by itself.
HostDDSurface* ddp_back = nullptr;
// Both descriptions are filled when the surfaces are made and refreshed by a lock; their pixel
// pointers hold only while that lock lasts.
HostDDSurfaceDesc ddp_frontDesc{};
HostDDSurfaceDesc ddp_backDesc{};
HostDDPalette* ddp_palette = nullptr;
HostDDColor ddp_colors[256];
DisplayMode* ddp_current = nullptr;
bool ddp_frontLocked = false, ddp_backLocked = false;
bool ddp_paused = false, ddp_allocated = false, ddp_started = false;
bool ddp_windowed = false;
// Whether the primary really was created with the 3D flag, not whether the caller asked for it.
bool ddp_3D = false;
const DisplayMode* ddp_pauseMode = nullptr;
DDPathDevice* ddp_pauseDevice = nullptr;
bool ddp_pause3D = false;

HostWindow* ddp_Window()
{
    return reinterpret_cast<HostWindow*>(ddp_services.mainWindow);
}

// The cursor shows while its display count is 0 or more, so one call may not be enough: from a
// count of 1 it takes two calls to reach -1.
void ddp_HideCursor()
{
    while (Host_CursorCount() >= 0) Host_ShowCursor(false);
}

void ddp_ReleaseSurfaces();
void ddp_ReleaseObject();

// A failure the back end cannot live with: the box, then the end of the process.
[[noreturn]] void ddp_Fatal(const char* format, int32_t code)
{
    // The format must take the code as %x first and the description as %s second; the text is cut
    // at 300 characters.
    const char* description = Host_DDErrorText(code);
    char text[301];
    snprintf(text, sizeof(text), format, unsigned(code), description ? description : "");
    // The screen is given back before the box opens, as a box could not be seen under an exclusive
    // mode. Neither release function calls ddp_Fatal, so this cannot recurse.
    ddp_ReleaseSurfaces();
    ddp_ReleaseObject();
    HostWindow* window = ddp_Window();
    if (window) Host_ShowWindow(window, false);
    Host_MessageBox("ZAVDDRAW.DLL", text, HostBoxButtons::Ok);
    if (window) Host_ShowWindow(window, true);
    Host_ExitNow(1);
}

// A surface call, tried again while its surfaces were lost and the primary restores; at most
// DDPATH_LOST_RETRIES times, so a surface that is lost at once after every restore ends it.
template <typename F> int32_t ddp_Retry(F call)
{
    // Nine calls at most: the first and eight repeats. An error other than a lost surface goes
    // straight back to the caller, who decides whether it is fatal.
    int32_t r = call();
    for (int tries = 0; r == HOST_DD_ERR_SURFACELOST && tries < DDPATH_LOST_RETRIES; ++tries)
    {
        // Restoring the primary of a flipping chain restores its attached back surface too. If
        // that fails, r still says the surface is lost.
        if (!ddp_front || Host_DDRestore(ddp_front) != HOST_DD_OK) break;
        r = call();
    }
    return r;
}

// Enumeration callback that adds the usable modes to the device given as context. True asks for
// the next mode; false stops once the table is full.
bool ddp_EachMode(const HostDDSurfaceDesc* mode, void* context)
{
    DDPathDevice* device = static_cast<DDPathDevice*>(context);
    if (device->modeCount >= DDPATH_MODES) return false;
    const uint32_t needed = HOST_DD_DESC_WIDTH | HOST_DD_DESC_HEIGHT | HOST_DD_DESC_PIXELFORMAT;
    // Fields without their valid bit hold nothing to rely on, so such a mode is passed over.
    if ((mode->valid & needed) != needed) return true;
    const int32_t w = mode->width, h = mode->height;
    // Accepts 320x200 and exact 4:3 sizes up to 800 wide: 640x480 passes because 640 * 3 / 4 is
    // 480, while 640x400 and 1024x768 are dropped.
    const bool size = (w == 320 && h == 200) || h == w * 3 / 4;
    if (!size || w > 800) return true;
    DisplayMode& m = device->modes[device->modeCount++];
    m = DisplayMode{};
    m.width = w;
    m.height = h;
    m.bitsPerPixel = mode->bitCount;
    m.flags =
        ((mode->valid & HOST_DD_DESC_CAPS) && (mode->caps & HOST_DD_MODECAPS_PALETTE)) ? 8 : 0;
    // Lets a mode lead back to its device, also from the copy in ddp_modes.
    m.driverData = reinterpret_cast<uintptr_t>(device);
    return true;
}

// For teardown: a failed unlock is ignored and the flags are cleared regardless, because the
// surfaces are about to go.
void ddp_UnlockBoth()
{
    if (ddp_frontLocked && ddp_front) ddp_Retry([] { return Host_DDUnlock(ddp_front); });
    if (ddp_backLocked && ddp_back) ddp_Retry([] { return Host_DDUnlock(ddp_back); });
    ddp_frontLocked = ddp_backLocked = false;
}

// Unlocking comes first, while the handles are still there. ddp_current is cleared as well, so a
// caller that needs the mode afterwards has to save it before.
void ddp_ReleaseSurfaces()
{
    ddp_UnlockBoth();
    ddp_back = nullptr;
    Host_DDReleaseSurface(ddp_front);
    ddp_front = nullptr;
    Host_DDReleasePalette(ddp_palette);
    ddp_palette = nullptr;
    ddp_current = nullptr;
}

// The desktop mode and the normal cooperative level are restored through the object, so both must
// precede its release. Surfaces made from it have to be released earlier.
void ddp_ReleaseObject()
{
    if (!ddp_object) return;
    Host_DDRestoreDisplayMode(ddp_object);
    Host_DDSetCooperativeLevel(ddp_object, ddp_Window(), 0);
    Host_DDRelease(ddp_object);
    ddp_object = nullptr;
    ddp_objectDevice = nullptr;
}

// Spins until the front surface reports no pending blit; an error other than "still drawing" also
// ends the wait.
void ddp_WaitBlits()
{
    while (ddp_front &&
           ddp_Retry([] { return Host_DDGetBltStatus(ddp_front); }) == HOST_DD_ERR_STILLDRAWING)
    {
    }
}

// The level both DDPath_SetMode and DDPath_Resume ask for; level 0 gives the screen back.
constexpr uint32_t DDP_EXCLUSIVE =
    HOST_DD_EXCLUSIVE | HOST_DD_FULLSCREEN | HOST_DD_ALLOWREBOOT | HOST_DD_ALLOWMODEX;

// The surfaces and palette of the mode: steps 4 to 8 of a mode set.
int ddp_MakeSurfaces(DisplayMode* mode, DDPathDevice* device, bool want3D)
{
    // Needs a live ddp_object and the old surfaces already released, because their handles are
    // overwritten here. The return value is 0 in every case, since the errors not handled here end
    // in ddp_Fatal.
    int32_t r = Host_DDSetDisplayMode(ddp_object, mode->width, mode->height, mode->bitsPerPixel);
    ddp_windowed = false;
    if (r != HOST_DD_OK)
    {
        // The screen cannot be taken: the game goes on in a window of the mode's size.
        ddp_services.LogWarning("DirectDraw: display mode %dx%dx%d refused (%x), using a window\n",
                                mode->width, mode->height, mode->bitsPerPixel, unsigned(r));
        // Exclusive use is dropped before the window is set up. Only when the window fails too is
        // there nothing left to show the game in.
        Host_DDSetCooperativeLevel(ddp_object, ddp_Window(), 0);
        r = Host_DDUseWindow(ddp_object, mode->width, mode->height, mode->bitsPerPixel);
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while setting display mode\n%s", r);
        ddp_windowed = true;
    }
    ddp_current = mode;
    uint32_t caps = HOST_DD_SURF_PRIMARY | HOST_DD_SURF_FLIP | HOST_DD_SURF_COMPLEX;
    // The 3D flag needs both a capable device and a caller who wants it.
    const bool with3D = device->threeD && want3D;
    r = Host_DDCreatePrimary(ddp_object, caps | (with3D ? HOST_DD_SURF_3DDEVICE : 0), 1,
                             &ddp_front);
    ddp_3D = with3D;
    // A primary that cannot be made for 3D is tried once more as a plain one, and ddp_3D records
    // the outcome.
    if (r != HOST_DD_OK && with3D)
    {
        r = Host_DDCreatePrimary(ddp_object, caps, 1, &ddp_front);
        ddp_3D = false;
    }
    if (r != HOST_DD_OK) ddp_Fatal("Error %x while creating primary surface\n%s", r);
    r = Host_DDGetSurfaceDesc(ddp_front, &ddp_frontDesc);
    if (r != HOST_DD_OK) ddp_Fatal("Error %x while getting front buffer attributes\n%s", r);
    r = Host_DDGetAttachedBack(ddp_front, &ddp_back);
    if (r != HOST_DD_OK) ddp_Fatal("Error %x while getting back buffer\n%s", r);
    r = Host_DDGetSurfaceDesc(ddp_back, &ddp_backDesc);
    if (r != HOST_DD_OK) ddp_Fatal("Error %x while getting back buffer attributes\n%s", r);
    // Only an 8-bit indexed back buffer gets a palette; otherwise ddp_palette stays null and
    // DDPath_SetPaletteRange just stores colours.
    if (ddp_backDesc.paletteIndexed8)
    {
        // Starts all black and wipes the colours stored so far, so the game has to send its
        // palette again after a mode set or a resume.
        for (HostDDColor& c : ddp_colors) c = HostDDColor{0, 0, 0, 1};
        r = Host_DDCreatePalette(ddp_object, ddp_colors, &ddp_palette);
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while creating palette\n%s", r);
        r = ddp_Retry([] { return Host_DDAttachPalette(ddp_front, ddp_palette); });
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while setting the palette\n%s", r);
    }
    // Needed here for the resume path, which does not hide the cursor itself.
    ddp_HideCursor();
    return 0;
}
} // namespace

void DDPath_Reset(const DriverServices* services)
{
    ddp_services = services ? *services : DrvUtil_DefaultServices();
    memset(ddp_devices, 0, sizeof(ddp_devices));
    ddp_deviceCount = 0;
    ddp_primary = nullptr;
    ddp_modeCount = 0;
    ddp_object = nullptr;
    ddp_objectDevice = nullptr;
    ddp_front = ddp_back = nullptr;
    ddp_palette = nullptr;
    ddp_current = nullptr;
    ddp_frontLocked = ddp_backLocked = false;
    ddp_paused = ddp_allocated = ddp_started = ddp_windowed = ddp_3D = false;
    ddp_pauseMode = nullptr;
    ddp_pauseDevice = nullptr;
}

// Swaps the services and leaves devices, modes and surfaces alone; null keeps the present block.
void DDPath_SetServices(const DriverServices* services)
{
    if (services) ddp_services = *services;
}

int DDPath_Start()
{
    // A repeated call answers from the first enumeration without asking the host again.
    if (ddp_started) return ddp_primary ? 0 : 1;
    // Leaves ddp_started false, so a later call can still enumerate once there is a window.
    if (!ddp_Window()) return 1;
    ddp_started = true;
    const int count = Host_DDDeviceCount();
    for (int i = 0; i < count && ddp_deviceCount < DDPATH_DEVICES; ++i)
    {
        HostDDDeviceDesc desc;
        if (!Host_DDGetDevice(i, &desc)) continue;
        // Filled in place but counted only at the end of the loop body, so a device that fails on
        // the way is overwritten by the next one.
        DDPathDevice& d = ddp_devices[ddp_deviceCount];
        d = DDPathDevice{};
        d.hasGuid = desc.hasGuid;
        // DirectDraw lists the primary display without a GUID, and creating an object with a null
        // GUID selects it.
        d.primary = !desc.hasGuid;
        memcpy(d.guid, desc.guid, 16);
        snprintf(d.description, sizeof(d.description), "%s", desc.description);
        snprintf(d.name, sizeof(d.name), "%s", desc.name);
        HostDD* object = nullptr;
        // A temporary object, just for reading capabilities and modes; it is released before the
        // next device is looked at.
        if (Host_DDCreate(d.hasGuid ? d.guid : nullptr, &object) != HOST_DD_OK) continue;
        uint32_t hardware = 0, emulation = 0;
        if (Host_DDGetCaps(object, &hardware, &emulation) != HOST_DD_OK)
        {
            Host_DDRelease(object);
            continue;
        }
        // Only hardware 3D counts; what is emulated is ignored.
        d.threeD = (hardware & HOST_DD_CAPS_3D) != 0;
        const int32_t r = Host_DDEnumModes(object, ddp_EachMode, &d);
        Host_DDRelease(object);
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while determining video modes\n%s", r);
        ++ddp_deviceCount;
    }
    // The first primary wins. Other devices remain in the table, but their modes do not enter
    // ddp_modes.
    for (int i = 0; i < ddp_deviceCount && !ddp_primary; ++i)
        if (ddp_devices[i].primary) ddp_primary = &ddp_devices[i];
    if (!ddp_primary) return 1;
    ddp_modeCount = ddp_primary->modeCount;
    memcpy(ddp_modes, ddp_primary->modes, sizeof(ddp_modes));
    return 0;
}

DDPathDevice* DDPath_Primary()
{
    return ddp_primary;
}
int DDPath_ModeCount()
{
    return ddp_modeCount;
}
DisplayMode* DDPath_Modes()
{
    return ddp_modes;
}
// Stays true during a pause; DDPath_Release clears it.
bool DDPath_IsAllocated()
{
    return ddp_allocated;
}
bool DDPath_IsWindowed()
{
    return ddp_windowed;
}
bool DDPath_IsPaused()
{
    return ddp_paused;
}
// Null while no surfaces exist, which includes a pause.
DisplayMode* DDPath_Current()
{
    return ddp_current;
}
// Unlike the current mode, this survives a pause, because the object is kept.
DDPathDevice* DDPath_CurrentDevice()
{
    return ddp_objectDevice;
}

int DDPath_SetMode(const DisplayMode* request, DDPathDevice* device, bool want3D)
{
    if (!ddp_Window() || !request) return 1;
    if (!device) device = ddp_primary;
    if (!device) return 1;
    // Looks for the smallest mode of the same depth that covers the request: 500x350 with 512x384
    // and 640x480 listed gives 512x384. The present mode has not been touched yet, so finding none
    // leaves it running.
    DisplayMode* best = nullptr;
    for (int i = 0; i < ddp_modeCount; ++i)
    {
        DisplayMode& m = ddp_modes[i];
        // Compared as unsigned, so a negative size turns into a huge one and matches nothing.
        if (m.bitsPerPixel != request->bitsPerPixel ||
            uint32_t(m.width) < uint32_t(request->width) ||
            uint32_t(m.height) < uint32_t(request->height))
            continue;
        // Narrower wins first, then lower: 320x200 is preferred to 320x240 if both are large
        // enough.
        if (!best || m.width < best->width || (m.width == best->width && m.height < best->height))
            best = &m;
    }
    if (!best) return 1;

    ddp_HideCursor();
    // Surfaces go even when the device stays the same, as their size belongs to the old mode. best
    // points into ddp_modes and is unaffected.
    ddp_ReleaseSurfaces();
    if (device != ddp_objectDevice)
    {
        ddp_ReleaseObject();
        Host_RaiseWindow(ddp_Window());
        int32_t r = Host_DDCreate(device->hasGuid ? device->guid : nullptr, &ddp_object);
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while creating DirectDraw object\n%s", r);
        ddp_objectDevice = device;
        r = Host_DDSetCooperativeLevel(ddp_object, ddp_Window(), DDP_EXCLUSIVE);
        if (r != HOST_DD_OK) ddp_Fatal("Error %x while setting exclusive mode\n%s", r);
    }
    ddp_MakeSurfaces(best, device, want3D);
    // New surfaces hold whatever was in video memory, so both are cleared before the game draws.
    DDPath_Blank(1, 1);
    ddp_allocated = true;
    return 0;
}

int DDPath_Release()
{
    // A paused mode is taken back first, so the screen can be blanked and released in the ordinary
    // way.
    if (ddp_paused) DDPath_Resume();
    // Unlocked before blanking, which would otherwise log an error about a locked surface.
    ddp_UnlockBoth();
    if (ddp_front) DDPath_Blank(1, 1);
    ddp_ReleaseSurfaces();
    ddp_ReleaseObject();
    ddp_allocated = false;
    ddp_windowed = false;
    return 0;
}

// Buffer 1 is the front and 0 the back. Locks are not counted: locking a buffer already held just
// describes it again, and a single unlock ends it.
int DDPath_Lock(int which, DisplayBufferDesc* desc)
{
    HostDDSurface* surface = which == 1 ? ddp_front : which == 0 ? ddp_back : nullptr;
    if (!surface || !desc) return 1;
    bool& locked = which == 1 ? ddp_frontLocked : ddp_backLocked;
    HostDDSurfaceDesc& d = which == 1 ? ddp_frontDesc : ddp_backDesc;
    if (!locked)
    {
        const int32_t r = ddp_Retry([&] { return Host_DDLock(surface, &d); });
        if (r != HOST_DD_OK)
            ddp_Fatal(which == 1 ? "Error %x while locking front buffer\n%s"
                                 : "Error %x while locking back buffer\n%s",
                      r);
        locked = true;
    }
    // At least 1, so that a depth under 8 bits does not divide by zero below.
    const int bytes = d.bitCount / 8 > 0 ? d.bitCount / 8 : 1;
    desc->pixels = d.pixels;
    // The row pitch in pixels, which may exceed the visible width: a pitch of 1024 bytes at one
    // byte per pixel gives 1024 for a 640-pixel screen. Rows must be stepped by this value.
    desc->width = d.pitch / bytes;
    desc->height = d.height;
    desc->bytesPerPixel = bytes;
    desc->x = 0;
    desc->y = 0;
    desc->visibleWidth = d.width;
    desc->visibleHeight = d.height;
    return 0;
}

// Unlocking a buffer that is not held, or an unknown one, leaves the surfaces alone and still
// returns 0.
int DDPath_Unlock(int which, DisplayBufferDesc* desc)
{
    HostDDSurface* surface = which == 1 ? ddp_front : which == 0 ? ddp_back : nullptr;
    bool* locked = which == 1 ? &ddp_frontLocked : which == 0 ? &ddp_backLocked : nullptr;
    if (surface && locked && *locked)
    {
        const int32_t r = ddp_Retry([&] { return Host_DDUnlock(surface); });
        if (r != HOST_DD_OK)
            ddp_Fatal(which == 1 ? "Error %x while unlocking front buffer\n%s"
                                 : "Error %x while unlocking back buffer\n%s",
                      r);
        *locked = false;
    }
    // Replaces the pointer with a marker, since the surface memory may move or vanish once
    // unlocked.
    if (desc) desc->pixels = reinterpret_cast<void*>(DISPLAY_UNLOCKED_PIXELS);
    return 0;
}

// The two handles keep their roles; the memory behind them is exchanged, so a pixel pointer from
// before the flip must not be reused.
int DDPath_Flip()
{
    // A failed flip is lived with: the next frame flips again.
    if (ddp_front) ddp_Retry([] { return Host_DDFlip(ddp_front); });
    return 0;
}

int DDPath_SetPaletteRange(const uint32_t* entries, int first, int count)
{
    // A range past the 256 entries is refused; the game always sends 0 .. 255.
    if (!entries || first < 0 || count < 0 || first > 256 || count > 256 - first) return 1;
    // entries[0] belongs to index first, not to index 0: with first 10 and count 2, entries 0 and
    // 1 land in colours 10 and 11.
    for (int i = 0; i < count; ++i)
    {
        const uint32_t e = entries[i];
        // The low byte comes first: 0x00332211 is stored as 0x11, 0x22, 0x33.
        ddp_colors[first + i] = HostDDColor{uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16), 0};
    }
    if (!ddp_palette) return 0;
    if (ddp_frontLocked || ddp_backLocked)
        ddp_services.LogError(
            "DirectDraw error: Calling SetPaletteRange while surfaces are locked!\n");
    // All 256 colours are sent whatever the range, so ddp_colors has to hold the complete palette.
    const int32_t r = Host_DDSetPaletteEntries(ddp_palette, 0, 256, ddp_colors);
    if (r != HOST_DD_OK) ddp_Fatal("Error %x while changing the palette\n%s", r);
    return 0;
}

int DDPath_Blank(int front, int back)
{
    if (!ddp_front || !ddp_back || !ddp_current) return 1;
    const int32_t w = ddp_current->width, h = ddp_current->height;
    if (front)
    {
        // A Mode X front buffer cannot be filled directly, so the back one is cleared and flipped
        // forward. That brings the old picture to the back, which the back flag then clears.
        if (ddp_frontDesc.caps & HOST_DD_SURF_MODEX)
        {
            if (ddp_backLocked)
                ddp_services.LogError(
                    "DirectDraw error: BlankBuffers called on locked front surface!");
            ddp_Retry([&] { return Host_DDFill(ddp_back, 0, 0, w, h, 0); });
            ddp_Retry([] { return Host_DDFlip(ddp_front); });
        }
        else
        {
            if (ddp_frontLocked)
                ddp_services.LogError(
                    "DirectDraw error: BlankBuffers called on locked front surface!");
            ddp_Retry([&] { return Host_DDFill(ddp_front, 0, 0, w, h, 0); });
        }
    }
    if (back)
    {
        if (ddp_backLocked)
            ddp_services.LogError("DirectDraw error: BlankBuffers called on locked front surface!");
        ddp_Retry([&] { return Host_DDFill(ddp_back, 0, 0, w, h, 0); });
    }
    // The fills may still be running in the hardware; waiting keeps the caller from drawing into
    // them.
    ddp_WaitBlits();
    return 0;
}

// Returns 1 on both paths, so the result says nothing; DDPath_IsPaused tells whether it worked.
int DDPath_Pause()
{
    if (!ddp_object || ddp_paused) return 1;
    // Saved before ddp_ReleaseSurfaces, which clears ddp_current. ddp_3D is saved as it turned
    // out, so a mode that fell back to plain surfaces does not try 3D again on resume.
    ddp_pauseMode = ddp_current;
    ddp_pauseDevice = ddp_objectDevice;
    ddp_pause3D = ddp_3D;
    ddp_ReleaseSurfaces();
    Host_DDRestoreDisplayMode(ddp_object);
    Host_DDSetCooperativeLevel(ddp_object, ddp_Window(), 0);
    ddp_paused = true;
    return 1;
}

int DDPath_Resume()
{
    if (!ddp_paused || !ddp_object) return 1;
    Host_RaiseWindow(ddp_Window());
    // A refusal leaves ddp_paused set, so a later call can try again. The result is 1 either way.
    if (Host_DDSetCooperativeLevel(ddp_object, ddp_Window(), DDP_EXCLUSIVE) != HOST_DD_OK) return 1;
    ddp_paused = false;
    if (ddp_pauseMode && ddp_pauseDevice)
    {
        // Dropping const is harmless: the pointer came from ddp_current, which points into the
        // writable ddp_modes.
        DisplayMode* mode = const_cast<DisplayMode*>(ddp_pauseMode);
        ddp_MakeSurfaces(mode, ddp_pauseDevice, ddp_pause3D);
        DDPath_Blank(1, 1);
    }
    return 1;
}
