// The Display module: stands between the game and the one display driver library that draws
// its picture. It chooses, probes and opens the driver, sets modes, hands out the front and
// back buffers between lock and unlock, forwards flips, dirty rectangles and blanking, keeps an
// 8-bit software buffer when the mode is deeper than 8 bits, and runs every screen-wide colour
// effect (locks, tint, blend, gamma, brightness, fades) on the palette it sends the driver.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

constexpr const char* DISPLAY_DEFAULT_PROBE = "zavddraw.dll";

int Display_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Display_SysTerminate(void);
int Display_SysStartup(void);
void Display_SysShutdown(void);
int Display_SysPause(void);
void Display_SysResume(void);

// Driver choice and life. A null name means: the "Display Driver" setting, else the default.
int Display_ProbeDriver(const char* name);
int Display_OpenDriver(const char* name);
void Display_CloseDriver(void);
// The file the last open or probe looked for (empty when none was named or found).
const char* Display_GetWantedDriver(void);
int Display_IsDriverOpen(void);
int Display_IsPaused(void);
void Display_SetMainWindow(DriverWindow window);
DriverWindow Display_GetMainWindow(void);

// Modes.
int Display_Allocate(DisplayMode* mode);
int Display_SetDisplayMode(DisplayMode* mode);
int Display_GetDisplayMode(DisplayMode** mode);
int Display_GetDisplayModeList(int* count, DisplayMode** list);

// Buffers (selectors DisplayBuffer_*).
int Display_LockBuffer(int selector, DisplayBufferDesc* desc);
int Display_UnlockBuffer(int selector, DisplayBufferDesc* desc);
int Display_IsBufferLocked(int selector);
int Display_DirtyRect(GraphRect* rect);
int Display_BlankBuffers(int front, int back);
int Display_PageFlip(void);
int Display_GDIPause(void);
int Display_GDIResume(void);
int Display_SetPauseFunc(DisplayPauseCallback function);
int Display_RasterizerHook(RasterizerRequest* request);

// Palette: colour entries with red in bits 0-7, green 8-15, blue 16-23.
int Display_GetPaletteRange(uint32_t* destination, int first, int count);
int Display_SetPaletteRange(const uint32_t* source, int first, int count);
int Display_SetPaletteRangeFrom(const uint32_t* source, int first, int sourceStart, int count);
uint32_t Display_GetPaletteVersion(void);
int Display_SetZeroPalette(void);
void Display_LockPaletteRange(int first, int count);
void Display_UnlockPaletteRange(int first, int count);
void Display_GetPaletteLocks(uint8_t* locks);
void Display_SetPaletteLocks(const uint8_t* locks);
int Display_SetGamma(int level);
int Display_SetBrightness(int brightness);
int Display_SetBlendLevel(int level);
uint32_t Display_SetBlendColor(uint32_t color);
int Display_SetTintLevel(int level);
uint32_t Display_SetTintColor(uint32_t color);
int Display_SetOverlayLevel(int level);
uint32_t Display_SetOverlayColor(uint32_t color);
// On a 3D card: the palette effects in force as full-screen quads of the batch, and one such
// quad (blended by its alpha).
void Display_DrawOverlays3D(void);
void Display_DrawScreenQuad3D(int red, int green, int blue, int alpha);
void Display_FadeOut(uint32_t duration);
void Display_FadeIn(uint32_t duration);
int Display_IsTintingEnabled(void);
void Display_EnableTinting(int on);
void Display_ApplyPaletteEffects(const uint32_t* source, uint32_t* destination, int count);
// The palette as last computed for the driver (after every effect).
const uint32_t* Display_GetDriverPalette(void);
int Display_GetGamma(void);
int Display_GetBrightness(void);

// What the display layer needs of the platform layer. Unconnected, the full-screen restore does
// nothing. The fades read the platform's clock, which keeps running while the game clock is
// paused.
struct DisplayLinks
{
    void (*RestoreFullScreen)(void);
};
DisplayLinks* Display_GetLinks(void);
