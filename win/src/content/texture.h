// The loader of the four picture resources made from PCX files: wall, floor and overlay
// textures ('TXTM'), palettes ('PCXP'), colour maps ('CMPF') and plain pictures ('PBMP'), and
// the two built-in resources that exist without a file (the 'DMPF' depth map and the
// "sysdef.pcx" texture). Pictures are outside input: every size is checked before it is used.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "eng/src/db/etexture.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr uint32_t TEXTURE_TYPE_TXTM = FourCC_Code("TXTM");
constexpr uint32_t TEXTURE_TYPE_CMPF = FourCC_Code("CMPF");
constexpr uint32_t TEXTURE_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t TEXTURE_TYPE_PBMP = FourCC_Code("PBMP");
constexpr uint32_t TEXTURE_TYPE_DMPF = FourCC_Code("DMPF");

// The record and its flags are the drawers' (eng/src/etexture.h).

// The level copies 4 tables of 32 x 256 bytes out of a colour map: its block holds at least
// that much, missing rows filled with the identity row.
constexpr uint32_t TEXTURE_COLORMAP_BYTES = 256 * 128;
constexpr uint32_t TEXTURE_PALETTE_BYTES = 1024;
constexpr uint32_t TEXTURE_DEPTHMAP_BYTES = 128;

// The services the loader works through (the shell binds the game's table at start-up).
void Texture_BindServices(SystemServices* services);
// Registers the loader for 'TXTM', 'CMPF', 'PCXP' and 'PBMP'.
void Texture_RegisterTypes(void);

int32_t Texture_ResHandler(ResRequest* request);
// The loads and frees of the handler on an open file, without the resource manager: the
// block of a 'TXTM', 'CMPF', 'PCXP' or 'PBMP' resource, or null (logged) when refused.
MHANDLE Texture_LoadFile(SysFile file, uint32_t type, const char* name);
void Texture_FreeLoaded(uint32_t type, MHANDLE handle);
MHANDLE Texture_CreateDefaultDepthMap(const char* name);
// On a column-wise bitmap (width = column length, height = column count, pixels locked): the
// last column with an opaque pixel and the lowest in-column position opaque in some column up
// to it.
void Texture_GetOpaqueExtent(const GraphBitmap* bitmap, int32_t* first, int32_t* last,
                             int fromStart);
MHANDLE SysDef_CreateDefaultTexture(void);
