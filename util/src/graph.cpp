/*
 * Draws fills, outlines, lines and copies straight into the pixel memory of a GraphBitmap. The
 * clipped primitives reduce the bitmap and the optional clip rectangle to one window box, cut
 * their own shape to it, and then write pixels without further bounds tests. Rectangles and
 * straight runs end in graph_Fill, sloping lines and single points in graph_Plot, blits in byte
 * copies. The raw copy functions near the end clip nothing, so callers must pass areas that fit.
 * Only creating and freeing bitmaps needs the services held in graph_life; drawing does not.
 */
#include "util/src/graph.h"

#include <algorithm>
#include <cstring>

#include "util/src/color.h"
#include "util/src/module.h"

namespace
{
ModuleLife graph_life{"Graph", "Graph"};

// A rectangle in 64-bit arithmetic, so no coordinate or size can wrap while it is clipped.
struct graph_Box
{
    int64_t x0, y0, x1, y1; // half-open: columns x0 .. x1 - 1, rows y0 .. y1 - 1
    // Clipping may leave an end before its start, so an inverted box counts as empty too.
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// The area drawing may touch: the bitmap, narrowed by the clip rectangle when one is given.
// A clip reaching past the bitmap is cut to it, so no clip can make a primitive write outside.
graph_Box graph_Window(const GraphBitmap* bitmap, const GraphRect* clip)
{
    graph_Box box{0, 0, bitmap->width, bitmap->height};
    // A bitmap without pixels gets an empty window, which turns the clipped primitives into no-ops
    // instead of writes through null.
    if (!bitmap->pixels || bitmap->width <= 0 || bitmap->height <= 0) return {0, 0, 0, 0};
    if (clip)
    {
        box.x0 = std::max<int64_t>(box.x0, clip->x);
        box.y0 = std::max<int64_t>(box.y0, clip->y);
        // The sum is made in 64 bits before narrowing. A clip with x = -5 and width = 10 on a 320
        // wide bitmap leaves columns 0 to 4; a negative width gives an inverted, hence empty, box.
        box.x1 = std::min<int64_t>(box.x1, int64_t{clip->x} + clip->width);
        box.y1 = std::min<int64_t>(box.y1, int64_t{clip->y} + clip->height);
    }
    return box;
}

// Intersects a shape with the window. The result is not normalised: a shape wholly outside comes
// back inverted, so callers must test Empty() before using its coordinates.
graph_Box graph_Clip(const graph_Box& window, int64_t x, int64_t y, int64_t width, int64_t height)
{
    graph_Box box{x, y, x + width, y + height};
    box.x0 = std::max(box.x0, window.x0);
    box.y0 = std::max(box.y0, window.y0);
    box.x1 = std::min(box.x1, window.x1);
    box.y1 = std::min(box.y1, window.y1);
    return box;
}

// Bytes per pixel as used for all address arithmetic here; every value other than 2 is handled as
// 1.
int graph_Bpp(const GraphBitmap* bitmap)
{
    return bitmap->bytesPerPixel == 2 ? 2 : 1;
}

// Rows are packed: the pitch is exactly width times bytes per pixel, with no padding. y is 64-bit,
// so the whole product is computed in 64 bits.
uint8_t* graph_Row(const GraphBitmap* bitmap, int64_t y)
{
    return static_cast<uint8_t*>(bitmap->pixels) + y * bitmap->width * graph_Bpp(bitmap);
}

// Expects a box already cut to the window, as it checks for emptiness but not for bounds.
void graph_Fill(GraphBitmap* bitmap, const graph_Box& box, uint32_t color)
{
    if (box.Empty()) return;
    const int bpp = graph_Bpp(bitmap);
    for (int64_t y = box.y0; y < box.y1; ++y)
    {
        uint8_t* row = graph_Row(bitmap, y) + box.x0 * bpp;
        if (bpp == 1)
        {
            memset(row, static_cast<int>(color & 0xFF), static_cast<size_t>(box.x1 - box.x0));
        }
        else
        {
            const uint16_t value = static_cast<uint16_t>(color);
            // The two bytes go through memcpy because nothing here guarantees that the pixel
            // address is aligned for a 16-bit store.
            for (int64_t x = box.x0; x < box.x1; ++x, row += 2) memcpy(row, &value, 2);
        }
    }
}

// Has no bounds test; the line code may call it only for points inside the window.
void graph_Plot(GraphBitmap* bitmap, int64_t x, int64_t y, uint32_t color)
{
    uint8_t* p = graph_Row(bitmap, y) + x * graph_Bpp(bitmap);
    if (graph_Bpp(bitmap) == 1)
    {
        *p = static_cast<uint8_t>(color);
    }
    else
    {
        const uint16_t value = static_cast<uint16_t>(color);
        memcpy(p, &value, 2);
    }
}

// Moves the end (x, y) of a line onto the bound of one axis; the other coordinate follows by
// integer interpolation from the other end.
void graph_MoveEnd(int64_t& a, int64_t& b, int64_t bound, int64_t aOther, int64_t bOther)
{
    // The caller must ensure a differs from aOther, or this divides by zero. Moving the end (-4,
    // 0) of a line to (4, 8) onto bound 0 gives b = 8 + (0 - 4) * (0 - 8) / (-4 - 4) = 4, the
    // point (0, 4). b must be computed before a is overwritten.
    b = bOther + (bound - aOther) * (b - bOther) / (a - aOther);
    a = bound;
}

// Clips a line against [lo, hi] on the axis held in a0/a1; false when nothing is left.
bool graph_ClipAxis(int64_t& a0, int64_t& b0, int64_t& a1, int64_t& b1, int64_t lo, int64_t hi)
{
    // With both ends beyond the same bound the line cannot touch the range. Past this test, an end
    // outside has its partner inside or on the far side.
    if ((a0 < lo && a1 < lo) || (a0 > hi && a1 > hi)) return false;
    // Equal ends also have to leave here because graph_MoveEnd divides by their difference.
    if (a0 == a1) return true; // inside the bounds on this axis
    if (a0 < lo)
        graph_MoveEnd(a0, b0, lo, a1, b1);
    else if (a0 > hi)
        graph_MoveEnd(a0, b0, hi, a1, b1);
    // The second end is interpolated from the first one as already moved. The two still differ on
    // this axis, since this end lies outside the range and the other now lies within it.
    if (a1 < lo)
        graph_MoveEnd(a1, b1, lo, a0, b0);
    else if (a1 > hi)
        graph_MoveEnd(a1, b1, hi, a0, b0);
    return true;
}
} // namespace

int Graph_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{Graph_SysInitialize,
                             Graph_SysTerminate,
                             Graph_SysStartup,
                             Graph_SysShutdown,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    int result = ModuleLife_Initialize(graph_life, services, desc, entries);
    // The colour code gets the services only after this module has initialised successfully.
    if (result == 0) Color_SetServices(services);
    return result;
}

MODULE_LIFE_TERMINATE(Graph, graph_life)

MODULE_LIFE_PLAIN_STARTUP(Graph, graph_life)

int Graph_CreateBitmap(int32_t width, int32_t height, GraphBitmap* bitmap)
{
    *bitmap = GraphBitmap{nullptr, width, height, 1};
    SystemServices* s = graph_life.services;
    // Negative sizes become 0 before the unsigned conversion, which would otherwise turn them into
    // huge values. The 64-bit product lets the next test refuse 65536 x 65536, which would wrap to
    // 0 in 32 bits.
    const uint64_t bytes = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    // On failure the sizes stay in the bitmap but pixels is null, so drawing on it does nothing.
    if (!s || width <= 0 || height <= 0 || bytes > 0xFFFFFFFFu) return 1;
    bitmap->pixels = s->Alloc(static_cast<uint32_t>(bytes));
    return bitmap->pixels ? 0 : 1;
}

// Meant for bitmaps whose pixels came from the services heap, since that is where they are
// returned; a display buffer described by a GraphBitmap must not be passed. The struct is reset
// afterwards so that it keeps no pointer to the freed block.
void Graph_FreeBitmap(GraphBitmap* bitmap)
{
    if (bitmap->pixels && graph_life.services) graph_life.services->Free(bitmap->pixels);
    *bitmap = GraphBitmap{};
}

void Graph_FillRect(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint32_t color)
{
    graph_Fill(bitmap, graph_Clip(graph_Window(bitmap, clip), x, y, width, height), color);
}

void Graph_DrawBox(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y, int32_t width,
                   int32_t height, uint32_t color)
{
    // Without this test a size of 0 would place the far edge one pixel before the near one and
    // still draw the other pair of edges.
    if (width <= 0 || height <= 0) return;
    Graph_DrawHLine(bitmap, clip, x, y, width, color);
    // The far edges lie inside the given size: y = 10 with height 5 puts the bottom edge on row
    // 14. The corners are written twice with the same colour, which changes nothing.
    Graph_DrawHLine(bitmap, clip, x, static_cast<int32_t>(int64_t{y} + height - 1), width, color);
    Graph_DrawVLine(bitmap, clip, x, y, height, color);
    Graph_DrawVLine(bitmap, clip, static_cast<int32_t>(int64_t{x} + width - 1), y, height, color);
}

// A line is a box one pixel high, so a length of 0 or less is empty and draws nothing.
void Graph_DrawHLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                     int32_t length, uint32_t color)
{
    graph_Fill(bitmap, graph_Clip(graph_Window(bitmap, clip), x, y, length, 1), color);
}

void Graph_DrawVLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                     int32_t length, uint32_t color)
{
    graph_Fill(bitmap, graph_Clip(graph_Window(bitmap, clip), x, y, 1, length), color);
}

// Both end points belong to the line. It is clipped on x and then y, after which the steps between
// the ends stay inside the window and need no test for each pixel.
void Graph_DrawLine(GraphBitmap* bitmap, const GraphRect* clip, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, uint32_t color)
{
    const graph_Box window = graph_Window(bitmap, clip);
    if (window.Empty()) return;
    int64_t ax = x0, ay = y0, bx = x1, by = y1;
    // Line clipping uses inclusive bounds while the window is half-open, hence the - 1. An empty
    // window must be rejected first, as its bounds would be reversed.
    if (!graph_ClipAxis(ax, ay, bx, by, window.x0, window.x1 - 1)) return;
    // The same routine clips y by swapping the roles of the coordinates: x is now the one
    // interpolated.
    if (!graph_ClipAxis(ay, ax, by, bx, window.y0, window.y1 - 1)) return;
    // Interpolation may leave the other axis just outside after the second pass.
    if (ax < window.x0 || ax >= window.x1 || bx < window.x0 || bx >= window.x1) return;

    const int64_t dx = bx - ax, dy = by - ay;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    if (adx == 0 && ady == 0)
    {
        graph_Plot(bitmap, ax, ay, color);
    }
    else if (ady == 0)
    {
        // The + 1 turns the inclusive end point into the half-open bound; min and max allow either
        // drawing direction.
        graph_Fill(bitmap, {std::min(ax, bx), ay, std::max(ax, bx) + 1, ay + 1}, color);
    }
    else if (adx == 0)
    {
        graph_Fill(bitmap, {ax, std::min(ay, by), ax + 1, std::max(ay, by) + 1}, color);
    }
    else if (adx >= ady)
    {
        // Integer stepping along the longer axis. From (0, 0) to (4, 2) error starts at 2 and
        // falls by 2 a step; each time it drops below 0, y advances and 4 is added. The points are
        // (0,0), (1,0), (2,1), (3,1), (4,2), so the walk ends exactly on the clipped end.
        int64_t error = adx / 2, y = ay;
        for (int64_t x = ax;; x += sx)
        {
            graph_Plot(bitmap, x, y, color);
            // Leaving after the plot, not in the loop head, is what includes the last point.
            if (x == bx) break;
            error -= ady;
            if (error < 0)
            {
                error += adx;
                y += sy;
            }
        }
    }
    else
    {
        int64_t error = ady / 2, x = ax;
        for (int64_t y = ay;; y += sy)
        {
            graph_Plot(bitmap, x, y, color);
            if (y == by) break;
            error -= adx;
            if (error < 0)
            {
                error += ady;
                x += sx;
            }
        }
    }
}

void Graph_ClearBitmap(GraphBitmap* bitmap, const GraphRect* clip, uint32_t color)
{
    const graph_Box box = graph_Window(bitmap, clip);
    if (box.Empty()) return;
    const int bpp = graph_Bpp(bitmap);
    for (int64_t y = box.y0; y < box.y1; ++y)
        memset(graph_Row(bitmap, y) + box.x0 * bpp, static_cast<int>(color & 0xFF),
               static_cast<size_t>((box.x1 - box.x0) * bpp));
}

namespace
{
// Shared by both blits: the destination area left after clipping and the source offset the
// clip cut off at the left and top.
bool graph_BlitArea(const GraphBitmap* destination, const GraphRect* clip, int32_t x, int32_t y,
                    const GraphBitmap* source, graph_Box* box, int64_t* sx, int64_t* sy)
{
    // The outputs are usable only when this returns true. For x = -3 the clipped box starts at
    // column 0 and the source offset becomes 0 - (-3) = 3, so the three hidden source columns are
    // skipped.
    if (!source->pixels || source->width <= 0 || source->height <= 0) return false;
    *box = graph_Clip(graph_Window(destination, clip), x, y, source->width, source->height);
    if (box->Empty()) return false;
    *sx = box->x0 - x;
    *sy = box->y0 - y;
    return true;
}
} // namespace

void Graph_Blit(GraphBitmap* destination, const GraphRect* clip, int32_t x, int32_t y,
                const GraphBitmap* source)
{
    graph_Box box;
    int64_t sx, sy;
    if (!graph_BlitArea(destination, clip, x, y, source, &box, &sx, &sy)) return;
    // The destination's pixel size is applied to the source as well, so both bitmaps must have the
    // same depth.
    const int bpp = graph_Bpp(destination);
    const int64_t dPitch = int64_t{destination->width} * bpp;
    const int64_t sPitch = int64_t{source->width} * bpp;
    const int64_t rowBytes = (box.x1 - box.x0) * bpp;
    uint8_t* d = graph_Row(destination, box.y0) + box.x0 * bpp;
    const uint8_t* s = static_cast<const uint8_t*>(source->pixels) + sy * sPitch + sx * bpp;
    if (d == s) return;
    // When the copied rows span both bitmaps completely they lie back to back in memory, and one
    // move covers the whole block.
    if (rowBytes == dPitch && rowBytes == sPitch)
    {
        memmove(d, s, static_cast<size_t>(rowBytes * (box.y1 - box.y0)));
        return;
    }
    for (int64_t row = box.y0; row < box.y1; ++row, d += dPitch, s += sPitch)
        memmove(d, s, static_cast<size_t>(rowBytes));
}

void Graph_BlitTransparent(GraphBitmap* destination, const GraphRect* clip, int32_t x, int32_t y,
                           const GraphBitmap* source, uint8_t key)
{
    graph_Box box;
    int64_t sx, sy;
    if (!graph_BlitArea(destination, clip, x, y, source, &box, &sx, &sy)) return;
    // The widths are passed on as byte pitches and the key is a single byte, so both bitmaps must
    // have one byte per pixel. The callee does not clip; the area must be cut beforehand, as done
    // above.
    Graph_CopyRectTransparent(destination->pixels, source->pixels, static_cast<int32_t>(box.x0),
                              static_cast<int32_t>(box.y0), static_cast<int32_t>(sx),
                              static_cast<int32_t>(sy), static_cast<int32_t>(box.x1 - box.x0),
                              static_cast<int32_t>(box.y1 - box.y0), destination->width,
                              source->width, key);
}

void Graph_CopyRect(void* destination, const void* source, int32_t dx, int32_t dy, int32_t sx,
                    int32_t sy, int32_t width, int32_t height, int32_t destinationPitch,
                    int32_t sourcePitch)
{
    if (width <= 0 || height <= 0) return;
    // Widening dy first keeps the row offset from wrapping in 32 bits.
    uint8_t* d = static_cast<uint8_t*>(destination) + int64_t{dy} * destinationPitch + dx;
    const uint8_t* s = static_cast<const uint8_t*>(source) + int64_t{sy} * sourcePitch + sx;
    for (int32_t row = 0; row < height; ++row, d += destinationPitch, s += sourcePitch)
        memmove(d, s, static_cast<size_t>(width));
}

void Graph_CopyRectTransparent(void* destination, const void* source, int32_t dx, int32_t dy,
                               int32_t sx, int32_t sy, int32_t width, int32_t height,
                               int32_t destinationPitch, int32_t sourcePitch, uint8_t key)
{
    if (width <= 0 || height <= 0) return;
    // Repeats the key in all four bytes: 0x1F becomes 0x1F1F1F1F. As the bytes are equal, the
    // comparison works in either byte order.
    const uint32_t key4 = key * 0x01010101u;
    uint8_t* d = static_cast<uint8_t*>(destination) + int64_t{dy} * destinationPitch + dx;
    const uint8_t* s = static_cast<const uint8_t*>(source) + int64_t{sy} * sourcePitch + sx;
    for (int32_t row = 0; row < height; ++row, d += destinationPitch, s += sourcePitch)
    {
        int32_t i = 0;
        if (width >= 8)
        {
            // Groups of four key bytes are passed over whole.
            for (; i + 4 <= width; i += 4)
            {
                uint32_t group;
                memcpy(&group, s + i, 4);
                if (group == key4) continue;
                // In a mixed group each byte is tested, so key bytes leave the destination as it
                // was.
                for (int k = 0; k < 4; ++k)
                    if (s[i + k] != key) d[i + k] = s[i + k];
            }
        }
        // Finishes the bytes that fill no group, or the whole row when it is narrower than 8. A
        // width of 10 does groups at 0 and 4 and then bytes 8 and 9.
        for (; i < width; ++i)
            if (s[i] != key) d[i] = s[i];
    }
}

void Graph_FillBytes(void* address, uint8_t value, uint32_t count)
{
    memset(address, value, count);
}
