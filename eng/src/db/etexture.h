// The record of a wall, floor, ceiling or overlay texture, as the texture loader builds it and
// the drawers read it. The pixels are stored column by column, `height` bytes each, the
// picture's bottom row first; the block always holds at least 128 x 128 bytes (the picture
// repeated), the most any drawer addresses. Sector and wall texture slots hold the record's
// handle (the MHANDLE of its block). The record sits in the world database's layer, whose walls
// and sectors align their textures by its size.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr uint8_t TEXTURE_WIDTH_POW2 = 2;  // the width is a power of two
constexpr uint8_t TEXTURE_HEIGHT_POW2 = 4; // the height is a power of two
constexpr uint8_t TEXTURE_TRANSPARENT = 8; // at least one pixel is colour 0
constexpr uint32_t TEXTURE_MIN_BLOCK = 128 * 128;

struct Texture
{
    MHANDLE pixels;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    int32_t size; // width x height x bytes per pixel
    int32_t heightShift;
    void* card; // the 3D card's copy, made on first use; null until then
    uint8_t flags;
    uint8_t spare[2];
    uint8_t scaleShift; // applied by the floor, ceiling and sky drawers; 0 from every loader
};
