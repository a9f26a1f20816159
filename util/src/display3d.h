// The Display3D module: the game's side of a 3D-card display driver. The 3D engine, text and
// screen effects fill one shared batch of screen-space vertices and triangles in place; this
// module hands it to the driver's RasterizerHook, together with the rest of the conversation
// with the card: opening and closing, clears, textures, colour formats, the texture palette and
// the driver's options.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

constexpr int32_t DISPLAY3D_MAX_VERTICES = 7500;
constexpr int32_t DISPLAY3D_MAX_TRIANGLES = 2500;
constexpr int32_t DISPLAY3D_FORMATS = 7;       // colour formats 0..6; 5 and 6 are 8-bit paletted
constexpr int32_t DISPLAY3D_LIMIT_MARGIN = 16; // vertices kept between the batch and the card
constexpr int32_t DISPLAY3D_SMALL_LIMIT = 500;

// The driver's options, read at open; other modules read the words they own directly.
enum Display3DOption
{
    DISPLAY3D_OPT_PALETTED_SPRITES = 0, // sprite surfaces take the paletted formats
    DISPLAY3D_OPT_FILTER_MAGNIFY = 1,   // 0: flag 0x100 is cleared from every triangle
    DISPLAY3D_OPT_FILTER_MINIFY = 2,    // 0: flag 0x200 is cleared from every triangle
    DISPLAY3D_OPT_FORMAT4 = 3,          // format 4 may be chosen
    DISPLAY3D_OPT_TRANSLUCENT_WATER = 4,
    DISPLAY3D_OPT_PALETTE_QUADS = 5,   // palette effects drawn as screen quads
    DISPLAY3D_OPT_REDUCE_TEXTURES = 6, // reduce textures larger than 128 texels further
    DISPLAY3D_OPT_REDUCE_SPRITES = 7,  // reduce large sprite cells further
    DISPLAY3D_OPT_SPRITE_DIRECTIONS = 8,
    DISPLAY3D_OPT_FULL_LIMIT = 9,    // 0: the vertex limit is capped at 500
    DISPLAY3D_OPT_BATCH_TEXT = 10,   // messages and status displays through the batch
    DISPLAY3D_OPT_BATCH_WEAPON = 11, // the view weapon through the batch
    DISPLAY3D_OPTIONS
};

struct Display3DOptions
{
    int32_t word[DISPLAY3D_OPTIONS];
};

struct Display3DStats
{
    uint32_t renders;
    uint32_t vertices;
    uint32_t triangles;
    uint32_t pixelArea;
    uint32_t textures; // allocated
    uint32_t textureBytes;
};

// The batch, written in place by the drawing code (null while the rasterizer is closed).
extern Display3DVertex* Display3DVertices;    // DISPLAY3D_MAX_VERTICES
extern Display3DTriangle* Display3DTriangles; // DISPLAY3D_MAX_TRIANGLES
extern int32_t Display3DVertexCount;
extern int32_t Display3DTriangleCount;
extern int32_t Display3DVertexLimit; // the driver's limit, capped, less the margin
extern Display3DOptions Display3D_Options;

int Display3D_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Display3D_SysTerminate(void);
int Display3D_SysStartup(void);
void Display3D_SysShutdown(void);

int Display3D_Open(void);
int Display3D_Close(void);
int Display3D_IsOpen(void);
int Display3D_HasPaletteTextures(void);
int Display3D_ClearZBuffer(void);
int Display3D_ClearDisplay(void);
int Display3D_SetPalette(const uint32_t* entries); // 256 colour entries

// Textures. A texture record lives in the module's list from NewTexture to RemoveTexture.
int Display3D_NewTexture(Display3DTexture** texture);
int Display3D_AllocateTexture(Display3DTexture* texture, int format, int32_t width, int32_t height,
                              uintptr_t* handle, Display3DTextureInfo* info);
int Display3D_AddTexture(Display3DTexture* texture, int format, uintptr_t handle);
int Display3D_TouchTexture(Display3DTexture* texture);
int Display3D_RemoveTexture(Display3DTexture* texture);

// Room for a writer: flushes the batch first when `vertices` more would reach the vertex limit
// or `triangles` more would not fit, and stops with a fatal error when the request can never
// fit. Returns the index of the first new vertex; the writer fills the vertices and triangles
// from the current counts on and then raises the counts.
int32_t Display3D_Reserve(int32_t vertices, int32_t triangles);
// Hands the batch to the driver and empties it; 0 when nothing was queued.
int Display3D_Render(void);

// Colours in the card's formats; colour entries have red in bits 0-7, green 8-15, blue 16-23,
// alpha 24-31.
uint16_t Display3D_PackColor(uint32_t color, int format);
// Shift and mask of red, green, blue and alpha, in pairs.
void Display3D_GetColorMasks(uint32_t* masks, int format);
// The requested palette packed in a format; rebuilt only when the palette or the format changed.
const uint16_t* Display3D_GetPaletteTable(int format);

void Display3D_SetStatsEnabled(int on);
void Display3D_GetStats(Display3DStats* stats);
// Puts the frame's counters as given (a test of the overlay sets the figures it shows).
void Display3D_SetStats(const Display3DStats* stats);
