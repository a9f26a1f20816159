// The windowed display driver: 8-bit palettised modes only, one frame buffer in memory, copied
// into the game's main window by a bitmap blit whose colour table indexes the realised
// palette. No 3D rasterizer and no screen hand-over.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "host/host_dialog.h"
#include "host/host_gdi.h"
#include "host/host_msgbox.h"

namespace
{
constexpr int GDI_MODES = 6;
DisplayMode gdi_modes[GDI_MODES] = {
    {320, 200, 8, 0, nullptr, 0, {}}, {320, 240, 8, 0, nullptr, 0, {}},
    {400, 300, 8, 0, nullptr, 0, {}}, {512, 384, 8, 0, nullptr, 0, {}},
    {640, 480, 8, 0, nullptr, 0, {}}, {800, 600, 8, 0, nullptr, 0, {}}};

char* gdi_warning = nullptr;        // every mode's note
DisplayMode* gdi_current = nullptr; // null until a mode is set
DisplayMode gdi_default{};          // what GetDisplayMode reports before Allocate
int32_t gdi_defaultWidth = 640;
int32_t gdi_defaultHeight = 480;
uint8_t* gdi_buffer = nullptr;
HostGdiBitmapInfo gdi_info{};
HostGdiColor gdi_palette[256];
HostGdiPalette* gdi_selected = nullptr; // the logical palette selected into the DC
HostGdiDC* gdi_dc = nullptr;
DriverServices gdi_services = DrvUtil_DefaultServices();
bool gdi_allocated = false;
int gdi_initCount = 0;

HostWindow* gdi_Window()
{
    return reinterpret_cast<HostWindow*>(gdi_services.mainWindow);
}

void gdi_BuildWarning()
{
    DrvUtilModule module = DrvUtil_OwnModule();
    char first[400] = {}, second[400] = {};
    DrvUtil_LoadString(module, 1792, first, sizeof(first));
    DrvUtil_LoadString(module, 1793, second, sizeof(second));
    free(gdi_warning);
    if (first[0])
    {
        gdi_warning = static_cast<char*>(malloc(strlen(first) + strlen(second) + 1));
        if (gdi_warning) sprintf(gdi_warning, "%s%s", first, second);
        return;
    }
    char* a = DrvUtil_LoadStringDup(module, 2000);
    char* b = DrvUtil_LoadStringDup(module, 2010);
    const size_t n = (a ? strlen(a) : 0) + (b ? strlen(b) : 0) + 1;
    gdi_warning = static_cast<char*>(malloc(n));
    if (gdi_warning) snprintf(gdi_warning, n, "%s%s", a ? a : "", b ? b : "");
    free(a);
    free(b);
}

// Gives the buffer and the device context up. The mode goes with them, so the next Allocate
// sets it up again even when it asks for the same mode.
void gdi_ReleaseDisplay()
{
    free(gdi_buffer);
    gdi_buffer = nullptr;
    gdi_current = nullptr;
    if (gdi_dc)
    {
        Host_GdiSelectPalette(gdi_dc, nullptr);
        Host_GdiReleaseDC(gdi_Window(), gdi_dc);
    }
    gdi_dc = nullptr;
    Host_GdiDeletePalette(gdi_selected);
    gdi_selected = nullptr;
}

// Copies the whole buffer to the window's client area. The lines drawn, or 0 when nothing
// could be drawn; `failed` tells a refused blit from having nothing to draw. A null main window
// is the headless window whose picture the host keeps in memory.
int gdi_Blit(bool* failed)
{
    *failed = false;
    if (!gdi_buffer || !gdi_dc || !gdi_current) return 0;
    const int lines =
        Host_GdiSetDIBitsToDevice(gdi_dc, 0, 0, gdi_current->width, gdi_current->height, 0, 0, 0,
                                  gdi_current->height, gdi_buffer, &gdi_info);
    *failed = lines == 0;
    return lines;
}

// A refused blit gives the display up (as Free does) and tells the user and the game.
int gdi_Present()
{
    bool failed;
    gdi_Blit(&failed);
    if (!failed) return 0;
    char text[64];
    snprintf(text, sizeof(text), "SetDIBitsToDeviceError: %lu",
             static_cast<unsigned long>(Host_GdiGetLastError()));
    gdi_ReleaseDisplay();
    gdi_services.LogError("%s\n", text);
    Host_MessageBox("ZAVGDI.DLL", text, HostBoxButtons::Ok);
    return 1;
}

void gdi_SetNotes()
{
    for (DisplayMode& m : gdi_modes) m.note = gdi_warning;
}
} // namespace

DRIVER_EXPORT int BlankBuffers(int front, int back);
DRIVER_EXPORT int Initialize(DriverServices* services);
DRIVER_EXPORT void Terminate(void);
DRIVER_EXPORT int Startup(void*);
DRIVER_EXPORT int Free(void);
DRIVER_EXPORT void Shutdown(void);

DRIVER_EXPORT int DLLEntryPoint(DriverInstance, int attach)
{
    if (attach)
    {
        gdi_BuildWarning();
    }
    else
    {
        free(gdi_warning);
        gdi_warning = nullptr;
    }
    return 1;
}

namespace
{
__attribute__((constructor)) void gdi_Attach()
{
    DLLEntryPoint(0, 1);
}
__attribute__((destructor)) void gdi_Detach()
{
    gdi_ReleaseDisplay();
    DLLEntryPoint(0, 0);
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (gdi_initCount++ == 0)
    {
        // Start from nothing on every first bind, whether or not the library was unloaded.
        gdi_current = nullptr;
        gdi_defaultWidth = 640;
        gdi_defaultHeight = 480;
        gdi_allocated = false;
    }
    if (services)
    {
        services->flags &= ~uintptr_t(DRIVER_FLAG_FULLSCREEN);
        gdi_services = *services;
    }
    gdi_SetNotes();
    return 0;
}

DRIVER_EXPORT void Terminate(void)
{
    if (gdi_initCount > 0 && --gdi_initCount == 0) Shutdown();
}

DRIVER_EXPORT int Startup(void*)
{
    char text[101] = "";
    gdi_services.ConfigGet(DRIVER_STORE_MACHINE, "GDI", "VideoMode", text, 100);
    int width = 0, height = 0;
    // A stored size beyond every listed mode is not taken: the game would size its views to it.
    if (sscanf(text, "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
        width <= gdi_modes[GDI_MODES - 1].width && height <= gdi_modes[GDI_MODES - 1].height)
    {
        gdi_defaultWidth = width;
        gdi_defaultHeight = height;
    }
    return 0;
}

DRIVER_EXPORT void Shutdown(void)
{
    Free();
}

DRIVER_EXPORT int Pause(void)
{
    return 0;
}
DRIVER_EXPORT int Resume(void)
{
    return 0;
}
DRIVER_EXPORT int Save(void)
{
    return 0;
}
DRIVER_EXPORT int Restore(void)
{
    return 0;
}

DRIVER_EXPORT DriverWindow GetMainWindow(void)
{
    return gdi_services.mainWindow;
}

DRIVER_EXPORT int GetDisplayModeList(int* count, DisplayMode** list)
{
    *count = GDI_MODES;
    *list = gdi_modes;
    return 0;
}

DRIVER_EXPORT int SetDisplayMode(DisplayMode* request)
{
    if (gdi_current && gdi_current->width == request->width &&
        gdi_current->height == request->height &&
        gdi_current->bitsPerPixel == request->bitsPerPixel && gdi_current->flags == request->flags)
        return 0;
    DisplayMode* best = nullptr;
    for (DisplayMode& m : gdi_modes)
    {
        if (m.bitsPerPixel != request->bitsPerPixel ||
            uint32_t(m.width) < uint32_t(request->width) ||
            uint32_t(m.height) < uint32_t(request->height))
            continue;
        if (!best || m.width < best->width || (m.width == best->width && m.height < best->height))
            best = &m;
    }
    if (!best) return 1;
    gdi_current = best;

    // The client area becomes exactly the mode, whatever the frame around it.
    HostWindow* window = gdi_Window();
    HostGdiRect outer, client;
    Host_GdiGetWindowRect(window, &outer);
    Host_GdiGetClientRect(window, &client);
    Host_GdiMoveWindow(window, outer.left, outer.top,
                       best->width + (outer.right - outer.left) - (client.right - client.left),
                       best->height + (outer.bottom - outer.top) - (client.bottom - client.top),
                       true);

    gdi_info = HostGdiBitmapInfo{};
    gdi_info.size = 40;
    gdi_info.width = best->width;
    gdi_info.height = -best->height;
    gdi_info.planes = 1;
    gdi_info.bitCount = 8;
    for (int i = 0; i < 256; ++i) gdi_info.colors[i] = static_cast<uint16_t>(i);

    free(gdi_buffer);
    Host_GdiGetSystemPaletteEntries(gdi_dc, 0, 256, gdi_palette);
    gdi_buffer = static_cast<uint8_t*>(malloc(size_t(best->width) * size_t(best->height)));
    BlankBuffers(1, 1);
    return 0;
}

DRIVER_EXPORT int Allocate(DisplayMode* mode)
{
    gdi_allocated = true;
    if (!gdi_dc) gdi_dc = Host_GdiGetDC(gdi_Window());
    return SetDisplayMode(mode);
}

DRIVER_EXPORT int Free(void)
{
    gdi_ReleaseDisplay();
    gdi_allocated = false;
    return 0;
}

DRIVER_EXPORT int GetDisplayMode(DisplayMode** mode)
{
    if (gdi_allocated && gdi_current)
    {
        *mode = gdi_current;
    }
    else
    {
        gdi_default = DisplayMode{gdi_defaultWidth, gdi_defaultHeight, 8, 0, nullptr, 0, {}};
        *mode = &gdi_default;
    }
    return 0;
}

DRIVER_EXPORT int LockBuffer(int, DisplayBufferDesc* desc)
{
    if (!gdi_buffer || !gdi_current) return 1;
    desc->pixels = gdi_buffer;
    desc->width = gdi_current->width;
    desc->height = gdi_current->height;
    desc->bytesPerPixel = 1;
    desc->x = 0;
    desc->y = 0;
    desc->visibleWidth = gdi_current->width;
    desc->visibleHeight = gdi_current->height;
    return 0;
}

DRIVER_EXPORT int UnlockBuffer(int which, DisplayBufferDesc* desc)
{
    if (!gdi_buffer) return 1;
    const int result = which == DisplayBuffer_Front ? gdi_Present() : 0;
    if (desc) desc->pixels = reinterpret_cast<void*>(DISPLAY_UNLOCKED_PIXELS);
    return result;
}

DRIVER_EXPORT int DirtyRect(GraphRect*)
{
    return 0;
}

DRIVER_EXPORT int PageFlip(void)
{
    return gdi_Present();
}

DRIVER_EXPORT int SetPaletteRange(const uint32_t* entries, int first, int count)
{
    // The range is cut to the 256 slots; the game always sends all of them.
    if (entries && first >= 0 && first < 256 && count > 0)
    {
        if (count > 256 - first) count = 256 - first;
        for (int i = 0; i < count; ++i)
        {
            const uint32_t e = entries[i];
            gdi_palette[first + i] = HostGdiColor{uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16),
                                                  gdi_palette[first + i].flags};
        }
    }
    if (!gdi_dc) return 0;
    HostGdiColor logical[256];
    for (int i = 0; i < 256; ++i)
    {
        logical[i] = gdi_palette[i];
        logical[i].flags = HOST_GDI_PC_RESERVED;
    }
    HostGdiPalette* palette = Host_GdiCreatePalette(logical, 256);
    HostGdiPalette* previous = Host_GdiSelectPalette(gdi_dc, palette);
    Host_GdiRealizePalette(gdi_dc);
    Host_GdiDeletePalette(previous);
    gdi_selected = palette;
    bool failed;
    gdi_Blit(&failed);
    return 0;
}

DRIVER_EXPORT int BlankBuffers(int front, int back)
{
    if (!gdi_buffer || (!front && !back) || !gdi_current) return 1;
    memset(gdi_buffer, 0, size_t(gdi_current->width) * size_t(gdi_current->height));
    if (front)
    {
        bool failed;
        gdi_Blit(&failed);
    }
    return 0;
}

DRIVER_EXPORT intptr_t WndNothingProc(DriverWindow, uint32_t, uintptr_t, intptr_t)
{
    // The host's windows handle their own default behaviour; nothing is left to pass on.
    return 0;
}

// ---- The configuration dialog ---------------------------------------------------------------

namespace
{
constexpr uint32_t GDI_MODE_COMBO = 1003;
constexpr HostDlgItemTemplate gdi_configItems[] = {
    {HostCtlKind::Frame, 0xFFFF, "Available Video Modes", 40, 40, 240, 120, HOST_CTL_GROUP},
    {HostCtlKind::ComboBox, GDI_MODE_COMBO, "", 60, 70, 200, 80, 0},
    {HostCtlKind::DefButton, HOST_IDOK, "Accept", 60, 190, 80, 20, 0},
    {HostCtlKind::Button, HOST_IDCANCEL, "Cancel", 180, 190, 80, 20, 0}};
constexpr HostDlgTemplate gdi_configTemplate = {
    "CONFIG",
    "",
    320,
    240,
    gdi_configItems,
    int(sizeof(gdi_configItems) / sizeof(gdi_configItems[0]))};
HostWindow* gdi_configParent = nullptr;

void gdi_ConfigInit(HostDlgWindow dialog)
{
    char stored[101] = "";
    gdi_services.ConfigGet(DRIVER_STORE_MACHINE, "GDI", "VideoMode", stored, 100);
    Startup(nullptr);
    int count = 0;
    DisplayMode* modes = nullptr;
    GetDisplayModeList(&count, &modes);
    const HostDlgWindow combo = Host_DlgItem(dialog, GDI_MODE_COMBO);
    bool found = false;
    for (int i = 0; i < count; ++i)
    {
        if (modes[i].bitsPerPixel != 8) continue;
        char text[32];
        snprintf(text, sizeof(text), "%dx%d", modes[i].width, modes[i].height);
        const int index = Host_DlgListAdd(combo, text);
        // The selection follows the lines until one is the stored mode.
        if (!found) Host_DlgListSetSel(combo, index);
        if (strcmp(text, stored) == 0) found = true;
    }
    int width = 0, height = 0;
    Host_GetClientSize(gdi_configParent, &width, &height);
    Host_DlgSetUserData(dialog, DrvUtil_ScaleDialog(dialog, 0, 0, width, height));
}

intptr_t gdi_ConfigProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message)
    {
        case HOST_DLG_INIT:
            gdi_ConfigInit(dialog);
            return 1;
        case HOST_DLG_COMMAND:
            if ((wParam & 0xFFFF) == HOST_IDOK)
            {
                const HostDlgWindow combo = Host_DlgItem(dialog, GDI_MODE_COMBO);
                const std::string text = Host_DlgListGetText(combo, Host_DlgListGetSel(combo));
                gdi_services.ConfigSet(DRIVER_STORE_MACHINE, "GDI", "VideoMode", text.c_str());
                Host_DlgDestroy(dialog);
            }
            else if ((wParam & 0xFFFF) == HOST_IDCANCEL)
                Host_DlgDestroy(dialog);
            return 1;
        case HOST_DLG_CLOSE:
            Host_DlgDestroy(dialog);
            return 1;
        case HOST_DLG_DESTROY:
            Host_DlgDeleteFont(Host_DlgGetUserData(dialog));
            return 1;
        default:
            return 0;
    }
}
} // namespace

// The driver's own screen: the windowed modes to choose from, stored as "GDI" "VideoMode". Not
// exported as Configure, so neither the game nor the configuration program offers it.
DRIVER_EXPORT int Configure_Hold(DriverWindow parent)
{
    gdi_configParent = reinterpret_cast<HostWindow*>(parent);
    Initialize(nullptr);
    const HostDlgWindow dialog =
        Host_DlgCreate(&gdi_configTemplate, gdi_configParent, gdi_ConfigProc, 0);
    while (Host_DlgExists(dialog))
    {
        HostMessage message;
        if (Host_DlgGetMessage(&message, 100)) Host_DlgIsDialogMessage(dialog, message);
    }
    // The screen's Initialize is matched, so the driver can still shut down at the last
    // Terminate.
    Terminate();
    return 0;
}
