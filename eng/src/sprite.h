// Sprites and cels: single cells of costume frames drawn as flat pictures into a bitmap
// (menus, the status display), scaled into a destination rectangle, mirrored by the frame
// view's flag, clipped to a clip rectangle and the bitmap.
#pragma once
#include <cstdint>

#include "drivers/common/driver_abi.h"
#include "eng/src/cel.h"

// Draws cell `cellIndex` of the frame. A destination width or height of 0 means the cell's
// own. The shadow mode (non-zero) darkens through the translucency table; otherwise a
// translucency table is used for cells with selectors, and the remap table recolours.
void Sprite_DrawFrame(const WaxFrame* frame, int cellIndex, GraphBitmap* bitmap,
                      const GraphRect* clip, const GraphRect* destination, const uint8_t* remap,
                      const uint8_t* translucency, int shadowMode);
