// The debug overlay drawn over the play picture, the one-shot screenshot and the crash dump.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "contracts/driver_abi.h"

// DebugFlags bits the overlay reads. 0x10 and 0x80 keep the overlay awake without a section of
// their own; 0x100 to 0x800 are the engine's switches, shown by the timing section.
constexpr uint32_t DEBUG_SHOW_SYSTEM = 0x1;
constexpr uint32_t DEBUG_SHOW_NETWORK = 0x2;
constexpr uint32_t DEBUG_SHOW_HARDWARE = 0x4;
constexpr uint32_t DEBUG_SHOW_BACKGROUND = 0x20;
constexpr uint32_t DEBUG_SHOW_TIMING = 0x40;
constexpr uint32_t DEBUG_NO_CONVEX = 0x100;
constexpr uint32_t DEBUG_ZBUFFER_STRIPS = 0x200;
constexpr uint32_t DEBUG_ZBUFFER_Z = 0x400;
constexpr uint32_t DEBUG_ZBUFFER_FTOB = 0x800;
constexpr uint32_t DEBUG_SHOW_TEXTURES = 0x1000;
constexpr uint32_t DEBUG_SCREENSHOT = 0x2000;
constexpr uint32_t DEBUG_OVERLAY_BITS = 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0x1000;
// PlayerOptionFlags bits of the overlay.
constexpr uint32_t OPTION_SHOW_LEVEL_STATS = 0x20;
constexpr uint32_t OPTION_SHOW_PLAYERS = 0x80;
constexpr uint32_t OPTION_OVERLAY_BITS = OPTION_SHOW_LEVEL_STATS | OPTION_SHOW_PLAYERS;

constexpr int32_t MAIN_DEBUG_LINE_STEP = 10;
constexpr uint32_t MAIN_DEBUG_HEADER_COLOUR = 4;
constexpr uint32_t MAIN_DEBUG_VALUE_COLOUR = 15;

// The frame drawer's frames per second (0 until it measures them), its own.
extern double FramesPerSecond;
// The level texture the viewer shows; the developer keys step it.
extern int32_t DebugTextureIndex;

// One piece of overlay text at its pen position. A following piece goes on where the previous
// one's pen stopped, but not left of x.
enum MainDebugKind : int
{
    MAIN_DEBUG_TEXT = 0,
    MAIN_DEBUG_FOLLOW = 1,
    MAIN_DEBUG_TEXTURE = 2, // the texture viewer's line: its picture goes under it first
};
struct MainDebugLine
{
    int32_t x;
    int32_t y; // baseline
    uint32_t colour;
    MainDebugKind kind;
    std::string text;
};

// The overlay's lines of this frame for the set bits, in drawing order, placed for a font of
// this ascent and line height. Refreshes the kept memory figures when due and takes this
// frame's 3D-card counters.
void Main_BuildDebugLines(std::vector<MainDebugLine>* lines, int32_t ascent, int32_t lineHeight);
// Draws the sections whose bits are set onto `target` (style non-zero: through the 3D batch),
// then takes the screenshot when one is asked for.
void Main_DrawDebugInfo(GraphBitmap* target, const GraphRect* clip, int style);
// The viewer's texture one step back (-1) or on (+1), wrapping over the level's table.
void Main_StepDebugTexture(int delta);

// "<level name><counter>.pcx" from the first 5 characters of the level name, keeping only
// letters, digits and '_' (the name comes from recipes and the network).
void Main_MakeScreenshotName(const char* levelName, int32_t counter, char* out, uint32_t size);
// A 5-6-5 pixel as red, green and blue of 8 bits, each widened by repeating its top bits.
void Main_WidenRgb565(uint16_t pixel, uint8_t rgb[3]);
// Writes the screenshot of `target` now and clears the request bit; 0 when written.
int Main_TakeScreenshot(const GraphBitmap* target);
// A key the menus do not use, with its modifier bits: Ctrl+F10 with "-dev" takes the screenshot
// of what the menu shows.
void Main_MenuKey(uint32_t event);
// The last screenshot's file name ("" before the first), and the number the next one gets.
const char* Main_GetLastScreenshotName(void);
int32_t Main_GetScreenshotCounter(void);

// Writes "dustrel.dmp" with the shell's state; nothing when it cannot be created.
void Main_WriteCrashDump(void);

// Forgets the kept figures and the counter (a fresh run).
void Main_ResetDebugInfo(void);
