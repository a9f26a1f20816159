// The texture record the renderer reads: walls, floors, ceilings, overlays and skies. The
// content loaders make and fill it; the engine only reads it, so the record lives here.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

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
