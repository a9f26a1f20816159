#include "eng/src/sprite.h"

#include <algorithm>

#include "eng/src/eview.h"
#include "eng/src/rle.h"

void Sprite_DrawFrame(const WaxFrame* frame, int cellIndex, GraphBitmap* bitmap,
                      const GraphRect* clip, const GraphRect* destination, const uint8_t* remap,
                      const uint8_t* translucency, int shadowMode)
{
    SystemServices* services = View_GetServices();
    if (!frame || cellIndex < 0 || cellIndex >= int(std::min(frame->viewCount, 2u))) return;
    const WaxView& view = frame->views[cellIndex];
    if (!view.cell) return;
    const WaxCell* cell = static_cast<const WaxCell*>(services->HandleLock(view.cell));
    const int32_t cw = int32_t(cell->width), ch = int32_t(cell->height);
    if (cw > 0 && ch > 0 && cell->data)
    {
        const uint8_t* data = static_cast<const uint8_t*>(services->HandleLock(cell->data));
        const bool mirror = (view.flags & WAXVIEW_MIRRORED) != 0;
        GraphRect dest = *destination;
        if (dest.width == 0) dest.width = cw;
        if (dest.height == 0) dest.height = ch;
        const int32_t xOffset = mirror ? 1 - view.x - cw : view.x;
        dest.x += int32_t(int64_t(xOffset) * dest.width / cw);
        dest.y += int32_t(int64_t(view.y) * dest.height / ch);

        int32_t x0 = std::max(dest.x, 0), y0 = std::max(dest.y, 0);
        int32_t x1 = std::min(dest.x + dest.width, bitmap->width);
        int32_t y1 = std::min(dest.y + dest.height, bitmap->height);
        if (clip)
        {
            x0 = std::max(x0, clip->x);
            y0 = std::max(y0, clip->y);
            x1 = std::min(x1, clip->x + clip->width);
            y1 = std::min(y1, clip->y + clip->height);
        }
        const GraphRect visible{x0, y0, x1 - x0, y1 - y0};
        const RleCel rle{data, cell->dataSize, cw, ch};
        const int m = mirror ? 1 : 0;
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
        services->HandleUnlock(cell->data);
    }
    services->HandleUnlock(view.cell);
}
