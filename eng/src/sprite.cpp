/*
 * Draws one cell of a costume frame, either into a bitmap through the run-length blitters or as
 * two textured triangles added to the 3D batch. Both paths lock the cell's handle, let the same
 * helper work out the full destination and its visible part, and unlock before returning. The full
 * rectangle sets the scale while the visible one only limits what is drawn, so clipping never
 * changes the picture's size. The 3D path gets its texture through a replaceable function shared
 * by the whole process.
 */
#include "eng/src/sprite.h"

#include <algorithm>

#include "eng/src/eview.h"
#include "eng/src/rle.h"
#include "util/src/display3d.h"

namespace
{
// The default returns slot word 0, so the 3D path can call through this before anything is
// connected.
SpriteLinks sprite_links{[](WaxCell*) -> uint32_t { return 0; }};

// Where a cell of the frame lands: the destination moved by the cell's scaled offsets, and the
// part of it inside the clip rectangle and the bitmap.
void sprite_Place(const WaxView& view, const WaxCell* cell, int32_t bitmapWidth,
                  int32_t bitmapHeight, const GraphRect* clip, GraphRect* dest, GraphRect* visible)
{
    const int32_t cw = int32_t(cell->width), ch = int32_t(cell->height);
    const bool mirror = (view.flags & WAXVIEW_MIRRORED) != 0;
    if (dest->width == 0) dest->width = cw;
    if (dest->height == 0) dest->height = ch;
    // Mirroring reflects the cell about its anchor column: with view.x -10 and cw 32, columns
    // -10..21 become -21..10, so the offset is 1 + 10 - 32 = -21.
    const int32_t xOffset = mirror ? 1 - view.x - cw : view.x;
    // Scales the offset like the picture: -10 at cw 32 and destination width 64 moves x by -20.
    // Callers must rule out empty cells first, since cw and ch divide here.
    dest->x += int32_t(int64_t(xOffset) * dest->width / cw);
    dest->y += int32_t(int64_t(view.y) * dest->height / ch);
    int32_t x0 = std::max(dest->x, 0), y0 = std::max(dest->y, 0);
    int32_t x1 = std::min(dest->x + dest->width, bitmapWidth);
    int32_t y1 = std::min(dest->y + dest->height, bitmapHeight);
    // A null clip leaves just the bitmap's bounds. Without overlap the resulting width or height
    // is zero or negative.
    if (clip)
    {
        x0 = std::max(x0, clip->x);
        y0 = std::max(y0, clip->y);
        x1 = std::min(x1, clip->x + clip->width);
        y1 = std::min(y1, clip->y + clip->height);
    }
    *visible = GraphRect{x0, y0, x1 - x0, y1 - y0};
}
} // namespace

SpriteLinks* Sprite_GetLinks(void)
{
    return &sprite_links;
}

void Sprite_DrawFrame(const WaxFrame* frame, int cellIndex, GraphBitmap* bitmap,
                      const GraphRect* clip, const GraphRect* destination, const uint8_t* remap,
                      const uint8_t* translucency, int shadowMode)
{
    SystemServices* services = View_GetServices();
    // Only views 0 and 1 can be drawn, even when viewCount is larger.
    if (!frame || cellIndex < 0 || cellIndex >= int(std::min(frame->viewCount, 2u))) return;
    const WaxView& view = frame->views[cellIndex];
    if (!view.cell) return;
    const WaxCell* cell = static_cast<const WaxCell*>(services->HandleLock(view.cell));
    const int32_t cw = int32_t(cell->width), ch = int32_t(cell->height);
    if (cw > 0 && ch > 0 && cell->data)
    {
        const uint8_t* data = static_cast<const uint8_t*>(services->HandleLock(cell->data));
        const bool mirror = (view.flags & WAXVIEW_MIRRORED) != 0;
        GraphRect dest = *destination, visible{};
        sprite_Place(view, cell, bitmap->width, bitmap->height, clip, &dest, &visible);
        const RleCel rle{data, cell->dataSize, cw, ch};
        const int m = mirror ? 1 : 0;
        // For 16-bit bitmaps this test comes first, so remap, translucency and shadowMode have no
        // effect there.
        if (bitmap->bytesPerPixel == 2)
            RLE_Blit16(bitmap, &visible, &dest, &rle, m);
        else if (shadowMode)
        {
            // Shadows darken through the table: without one there is nothing to draw.
            if (translucency)
                RLE_BlitShadow(bitmap, &visible, &dest, &rle, m, translucency, shadowMode);
        }
        else if (translucency && (cell->flags & CELL_TRANSLUCENT))
        {
            if (remap)
                RLE_BlitTranslucentRemap(bitmap, &visible, &dest, &rle, m, remap, translucency);
            else
                RLE_BlitTranslucent(bitmap, &visible, &dest, &rle, m, translucency);
        }
        else if (!(cell->flags & CELL_TRANSPARENT))
            RLE_BlitOpaque(bitmap, &visible, &dest, &rle, m);
        else if (remap)
            RLE_BlitRemap(bitmap, &visible, &dest, &rle, m, remap);
        else
            RLE_BlitTransparent(bitmap, &visible, &dest, &rle, m);
        // The cell must still be locked here, because the data handle is read from it.
        services->HandleUnlock(cell->data);
    }
    services->HandleUnlock(view.cell);
}

void Sprite_DrawFrame3D(const WaxFrame* frame, int cellIndex, const GraphBitmap* screen,
                        const GraphRect* clip, const GraphRect* destination, int32_t light,
                        int translucent)
{
    SystemServices* services = View_GetServices();
    if (!frame || cellIndex < 0 || cellIndex >= int(std::min(frame->viewCount, 2u))) return;
    if (!Display3DVertices || !Display3DTriangles) return;
    const WaxView& view = frame->views[cellIndex];
    if (!view.cell) return;
    WaxCell* cell = static_cast<WaxCell*>(services->HandleLock(view.cell));
    if (cell->width > 0 && cell->height > 0)
    {
        GraphRect dest = *destination, visible{};
        sprite_Place(view, cell, screen->width, screen->height, clip, &dest, &visible);
        // Cells wholly clipped away stop here, before a texture is requested or batch room taken.
        if (visible.width >= 1 && visible.height >= 1)
        {
            // Must run before textureU and textureV are read, as the call may set them.
            const uint32_t texture = sprite_links.GetCelTexture(cell);
            const float U = cell->textureU, V = cell->textureV;
            // Clipping moves each coordinate in proportion to the part cut off.
            float u0 = float(visible.x - dest.x) / float(dest.width) * U;
            float u1 = float(visible.x + visible.width - dest.x) / float(dest.width) * U;
            const float v0 = float(visible.y - dest.y) / float(dest.height) * V;
            const float v1 = float(visible.y + visible.height - dest.y) / float(dest.height) * V;
            if (view.flags & WAXVIEW_MIRRORED)
            {
                // With dest.x -16, width 64, U 1 and the left 16 pixels cut off, u runs 0.25 to 1;
                // mirrored it runs 0.75 to 0.
                u0 = U - u0;
                u1 = U - u1;
            }
            const float l = float(visible.x), r = float(visible.x + visible.width);
            const float t = float(visible.y), b = float(visible.y + visible.height);
            // The multiplication copies light into three bytes, 128 giving 0x808080; the clamp
            // keeps it out of the alpha byte.
            const uint32_t colour = uint32_t(std::clamp(light, 0, 255)) * 0x010101u |
                                    (translucent ? 48u << 24 : 255u << 24);
            // Room is reserved before the vertex pointer is formed, and the counts are raised
            // below as entries are written.
            const int32_t first = Display3D_Reserve(4, 2);
            Display3DVertex* vx = Display3DVertices + first;
            vx[0] = Display3DVertex{l, t, 0.0f, 1.0f, colour, 0, u0, v0};
            vx[1] = Display3DVertex{l, b, 0.0f, 1.0f, colour, 0, u0, v1};
            vx[2] = Display3DVertex{r, b, 0.0f, 1.0f, colour, 0, u1, v1};
            vx[3] = Display3DVertex{r, t, 0.0f, 1.0f, colour, 0, u1, v0};
            // Triangle indices count from the start of the batch: first 8 gives 8, 9, 10 and 8,
            // 10, 11, sharing the diagonal.
            const uint32_t f = uint32_t(first);
            const uint32_t flags = translucent ? 0x6B23u : 0x4B23u;
            Display3DTriangles[Display3DTriangleCount++] =
                Display3DTriangle{{f, f + 1, f + 2}, texture, flags};
            Display3DTriangles[Display3DTriangleCount++] =
                Display3DTriangle{{f, f + 2, f + 3}, texture, flags};
            Display3DVertexCount += 4;
        }
    }
    services->HandleUnlock(view.cell);
}
