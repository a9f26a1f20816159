// The loader of the four picture resources made from PCX files: wall, floor and overlay
// textures ('TXTM'), palettes ('PCXP'), colour maps ('CMPF') and plain pictures ('PBMP'), and
// the two built-in resources that exist without a file (the 'DMPF' depth map and the
// "sysdef.pcx" texture). Pictures are outside input: every size is checked before it is used.
#pragma once
#include <cstdint>

#include "drivers/common/driver_abi.h"
#include "util/src/bytes.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr uint32_t TEXTURE_TYPE_TXTM = FourCC_Code("TXTM");
constexpr uint32_t TEXTURE_TYPE_CMPF = FourCC_Code("CMPF");
constexpr uint32_t TEXTURE_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t TEXTURE_TYPE_PBMP = FourCC_Code("PBMP");
constexpr uint32_t TEXTURE_TYPE_DMPF = FourCC_Code("DMPF");

constexpr uint8_t TEXTURE_WIDTH_POW2 = 2;
constexpr uint8_t TEXTURE_HEIGHT_POW2 = 4;
constexpr uint8_t TEXTURE_TRANSPARENT = 8;

// The drawers address at most a 128 x 128 block (overlays; floors and ceilings 64 x 64): a
// texture's pixel block always holds at least this many bytes, a smaller picture repeated.
constexpr uint32_t TEXTURE_MIN_BLOCK = 128 * 128;
// The level copies 4 tables of 32 x 256 bytes out of a colour map: its block holds at least
// that much, missing rows filled with the identity row.
constexpr uint32_t TEXTURE_COLORMAP_BYTES = 256 * 128;
constexpr uint32_t TEXTURE_PALETTE_BYTES = 1024;
constexpr uint32_t TEXTURE_DEPTHMAP_BYTES = 128;

// A wall, floor, ceiling or overlay texture: columns of `height` bytes, bottom row first.
struct Texture
{
    MHANDLE pixels;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    int32_t size;
    int32_t heightShift;
    void* card; // the 3D card's copy, made on first use; null until then
    uint8_t flags;
    uint8_t spare[2];
    uint8_t scaleShift;
};

// What the textures need of the 3D card's module: releasing a texture's card copy.
struct TextureLinks
{
    void (*freeCardTexture)(MHANDLE texture); // clears the record's card word
};
TextureLinks* Texture_GetLinks(void);

// The services the loader works through (the shell binds the game's table at start-up).
void Texture_BindServices(SystemServices* services);
// Registers the loader for 'TXTM', 'CMPF', 'PCXP' and 'PBMP'.
void Texture_RegisterTypes(void);

int32_t Texture_ResHandler(ResRequest* request);
MHANDLE Texture_CreateDefaultDepthMap(const char* name);
// On a column-wise bitmap (width = column length, height = column count, pixels locked): the
// last column with an opaque pixel and the lowest in-column position opaque in some column up
// to it.
void Texture_GetOpaqueExtent(const GraphBitmap* bitmap, int32_t* first, int32_t* last,
                             int fromStart);
MHANDLE SysDef_CreateDefaultTexture(void);
