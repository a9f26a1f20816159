// The GDI stand-in: device contexts bound to a window, logical palettes that are selected and
// realised, an 8-bit device-independent bitmap blit whose colour table indexes the realised
// palette, and the window's outer and client rectangles. Stands in for the Win32 GDI and the
// window-geometry calls the windowed display driver makes.
//
// A blit converts the 8-bit picture through the palette into the window's client picture. A
// window with an SDL surface of the client's size and format gets it converted straight into
// that surface; else the client picture is kept in memory, per window (a null window included,
// so a headless run can read back what was presented), and shown stretched on the surface when
// the window has one.
#pragma once
#include <cstdint>
#include <vector>

struct HostWindow;
struct HostGdiDC;
struct HostGdiPalette;

// A palette entry as GDI keeps it.
struct HostGdiColor
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
};
constexpr uint8_t HOST_GDI_PC_RESERVED = 0x01; // the slot is animated: never shared

struct HostGdiRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The 40-byte bitmap header and the colour table of a blit with palette-index colours.
struct HostGdiBitmapInfo
{
    uint32_t size; // 40
    int32_t width;
    int32_t height;       // negative: rows stored top-down
    uint16_t planes;      // 1
    uint16_t bitCount;    // 8
    uint32_t compression; // 0: none
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
    uint16_t colors[256]; // indices into the realised palette
};

// Error codes the stand-in reports through Host_GdiGetLastError.
constexpr uint32_t HOST_GDI_ERROR_NONE = 0;
constexpr uint32_t HOST_GDI_ERROR_BAD_ARGUMENT = 87;
constexpr uint32_t HOST_GDI_ERROR_DEVICE_LOST = 1006;

HostGdiDC* Host_GdiGetDC(HostWindow* window);
void Host_GdiReleaseDC(HostWindow* window, HostGdiDC* dc);

// The system palette: a fixed table, entry i = (i, i, i), flags 0.
void Host_GdiGetSystemPaletteEntries(HostGdiDC* dc, int first, int count, HostGdiColor* out);
HostGdiPalette* Host_GdiCreatePalette(const HostGdiColor* entries, int count);
// Returns the palette selected before (null for the system palette).
HostGdiPalette* Host_GdiSelectPalette(HostGdiDC* dc, HostGdiPalette* palette);
// Makes the selected palette the one blits present through; the number of entries mapped.
int Host_GdiRealizePalette(HostGdiDC* dc);
void Host_GdiDeletePalette(HostGdiPalette* palette);

// Copies `lines` rows of a top-down 8-bit bitmap to (x, y) of the window's client area; each
// pixel p shows realised palette entry info->colors[p]. The number of lines drawn; 0 on failure
// (see Host_GdiGetLastError).
int Host_GdiSetDIBitsToDevice(HostGdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t sourceX, int32_t sourceY, int32_t startScan, int32_t lines,
                              const void* bits, const HostGdiBitmapInfo* info);
uint32_t Host_GdiGetLastError();

// Window geometry: the outer rectangle is the client area plus the window frame.
void Host_GdiGetWindowRect(HostWindow* window, HostGdiRect* rect);
void Host_GdiGetClientRect(HostWindow* window, HostGdiRect* rect); // left and top are 0
// Places the window's outer rectangle; the client area follows (and the SDL window with it).
void Host_GdiMoveWindow(HostWindow* window, int32_t x, int32_t y, int32_t width, int32_t height,
                        bool repaint);

// The picture last presented in the window's client area, 0x00RRGGBB per pixel, rows top
// down: from the SDL window surface when the window has one, else the kept picture. False when
// nothing was presented yet.
bool Host_GdiReadWindow(HostWindow* window, int32_t* width, int32_t* height,
                        std::vector<uint32_t>* pixels);
// How many blits reached the window since it was first used.
uint32_t Host_GdiPresentCount(HostWindow* window);

// Called by the host as a window goes, before its SDL window: what the window's blits hold in
// the window system is let go.
void Host_GdiWindowClosing(HostWindow* window);

// For tests: the frame thickness around every client area, blits that fail, and forgetting
// every window.
void Host_GdiSetFrame(int32_t left, int32_t top, int32_t right, int32_t bottom);
void Host_GdiFailBlits(int count, uint32_t error);
void Host_GdiReset();
