// Sprites and cels: single cells of costume frames drawn as flat pictures into a bitmap
// (menus, the status display), scaled into a destination rectangle, mirrored by the frame
// view's flag, clipped to a clip rectangle and the bitmap.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "eng/src/cel.h"

// Draws cell `cellIndex` of the frame. A destination width or height of 0 means the cell's
// own. The shadow mode (non-zero) darkens through the translucency table; otherwise a
// translucency table is used for cells with selectors, and the remap table recolours.
void Sprite_DrawFrame(const WaxFrame* frame, int cellIndex, GraphBitmap* bitmap,
                      const GraphRect* clip, const GraphRect* destination, const uint8_t* remap,
                      const uint8_t* translucency, int shadowMode);

// What the cel drawers need of the 3D-card textures (a module above the engine): the card
// texture slot word of a costume cell, made on first use, which also sets the cell's two
// texture extents. Unconnected, cels have no card texture (slot word 0, the plain texture).
struct SpriteLinks
{
    uint32_t (*GetCelTexture)(WaxCell* cell);
};
SpriteLinks* Sprite_GetLinks(void);

// The same cell as a quad in the 3D display's batch: `screen` gives the screen's size, `light`
// is 0..255, and `translucent` draws it with alpha 48.
void Sprite_DrawFrame3D(const WaxFrame* frame, int cellIndex, const GraphBitmap* screen,
                        const GraphRect* clip, const GraphRect* destination, int32_t light,
                        int translucent);
