/*
 * Draws run-length packed cels into a bitmap, scaled and optionally mirrored. The public blits
 * share one template that clips, steps through the cel in 16.16 fixed point and unpacks one source
 * row at a time; they differ in the small function that combines a texel with the destination
 * pixel. Row offsets are checked before any pixel is written, so a cel refused there leaves the
 * bitmap untouched. A blit returns 0 when it drew or had nothing to draw, and 1 when it refused.
 */
#include "eng/src/rle.h"

#include <algorithm>
#include <cstring>

#include "eng/src/cel.h"
#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "contracts/bytes.h"
#include "util/src/display3d.h"
#include "util/src/module.h"

namespace
{
ModuleLife rle_life{"RLE", "RLE"};

// The scaled blit: Op(destination pixel, texel) does what the blitter does with one texel.
template <class Pixel, class Op>
int rle_Blit(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
             const RleCel* cel, int mirror, Op op)
{
    if (visible->width <= 0 || visible->height <= 0 || cel->width <= 0 || cel->height <= 0)
        return 0;
    // A zero dest size would divide by zero in the steps below.
    if (dest->width <= 0 || dest->height <= 0 || !bitmap->pixels) return 0;
    // The row buffer below holds RLE_MAX_WIDTH texels, so a wider cel is refused before unpacking.
    if (cel->width > RLE_MAX_WIDTH) return 1;
    if (!Cel_CheckLines(cel->data, cel->dataSize, uint32_t(cel->height))) return 1;
    // Never outside the bitmap, whatever the caller computed.
    const int32_t x0 = std::max(visible->x, 0), y0 = std::max(visible->y, 0);
    const int32_t x1 = std::min(visible->x + visible->width, bitmap->width);
    const int32_t y1 = std::min(visible->y + visible->height, bitmap->height);
    if (x1 <= x0 || y1 <= y0) return 0;

    int32_t hstep = cvtNear(float(cel->width) / float(dest->width) * 65536.0f);
    const int32_t vstep = cvtNear(float(cel->height) / float(dest->height) * 65536.0f);
    // Columns are sampled at pixel centres, hence the added half. With 4 columns over 8 pixels
    // hstep is 32768, the first position is 16384, and the columns read are 0, 0, 1, 1, 2, 2, 3,
    // 3.
    const int32_t centre = int32_t(int64_t(x0 - dest->x) * 65536 + 32768);
    int32_t xstart;
    if (mirror)
    {
        hstep = -hstep;
        // The -1 maps column c to width - 1 - c even on an exact column boundary: 4 columns over 2
        // pixels read 1, 3 plain and 2, 0 mirrored.
        xstart = int32_t(uint32_t(Math_FixedMul(centre, hstep)) + (uint32_t(cel->width) << 16) - 1);
    }
    else
    {
        xstart = Math_FixedMul(centre, hstep);
    }
    // 64 bits: a cel placed far above the bitmap steps past the 32-bit range before its rows
    // are clamped.
    int64_t rowPos = int64_t(y0 - dest->y) * vstep;

    uint8_t row[RLE_MAX_WIDTH];
    int32_t unpacked = -1;
    const int32_t lastColumn = cel->width - 1, lastRow = cel->height - 1;
    Pixel* line = static_cast<Pixel*>(bitmap->pixels) + size_t(bitmap->width) * size_t(y0);
    for (int32_t y = y0; y < y1; ++y, line += bitmap->width)
    {
        // Rows get no half-pixel offset, unlike columns: 4 rows over 2 lines read rows 0 and 2.
        const int32_t sourceRow = int32_t(std::clamp<int64_t>(rowPos >> 16, 0, lastRow));
        rowPos += vstep;
        // When enlarging, neighbouring lines share a source row and it is unpacked once; the
        // initial -1 matches no row, so the first line always unpacks.
        if (sourceRow != unpacked)
        {
            const uint32_t offset = Bytes_GetU32(cel->data + 4 * size_t(sourceRow));
            // Cel_CheckLines has shown that offset is below dataSize, so the remaining length is
            // at least 1.
            Draw_UnpackRLE(row, cel->data + offset, cel->width, int32_t(cel->dataSize - offset));
            unpacked = sourceRow;
        }
        Pixel* d = line + x0;
        int32_t xpos = xstart;
        for (int32_t x = x0; x < x1; ++x, ++d)
        {
            const int32_t i = std::clamp(xpos >> 16, 0, lastColumn);
            xpos = int32_t(uint32_t(xpos) + uint32_t(hstep));
            op(d, row[i]);
        }
    }
    return 0;
}
} // namespace

// The data begins with one 32-bit offset per line, counted from its start. Each must point past
// that table and inside the data: 3 lines in 40 bytes allow offsets 12 to 39. The packed content
// itself is not examined.
bool Cel_CheckLines(const uint8_t* data, uint32_t dataSize, uint32_t lines)
{
    // Widened to 64 bits so that a huge line count cannot wrap and pass.
    if (!data || uint64_t(lines) * 4 > dataSize) return false;
    for (uint32_t i = 0; i < lines; ++i)
    {
        const uint32_t offset = Bytes_GetU32(data + 4 * size_t(i));
        if (offset < lines * 4 || offset >= dataSize) return false;
    }
    return true;
}

int RLE_BlitOpaque(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                   const RleCel* cel, int mirror)
{
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [](uint8_t* d, uint8_t t) { *d = t; });
}

int RLE_BlitTransparent(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                        const RleCel* cel, int mirror)
{
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [](uint8_t* d, uint8_t t)
                             {
                                 if (t) *d = t;
                             });
}

int RLE_BlitRemap(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                  const RleCel* cel, int mirror, const uint8_t* remap)
{
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [remap](uint8_t* d, uint8_t t)
                             {
                                 // Transparency is decided before remapping, so a texel that remap
                                 // turns into 0 is still written.
                                 if (t) *d = remap[t];
                             });
}

// The table is read as 256-byte rows, picked by texels 1 to 15 and indexed by the pixel already
// there: texel 5 over pixel 10 reads entry 1290.
int RLE_BlitTranslucent(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                        const RleCel* cel, int mirror, const uint8_t* table)
{
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [table](uint8_t* d, uint8_t t)
                             {
                                 if (t == 0) return;
                                 *d = t < 16 ? table[t * 256 + *d] : t;
                             });
}

int RLE_BlitShadow(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                   const RleCel* cel, int mirror, const uint8_t* table, int mode)
{
    // Starts of table rows 3 and 7. Texels from 16 up all use this one row, whatever their own
    // value.
    const int dark = mode == 1 ? 768 : 1792;
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [table, dark](uint8_t* d, uint8_t t)
                             {
                                 if (t == 0) return;
                                 *d = t < 16 ? table[t * 256 + *d] : table[dark + *d];
                             });
}

// Texels below 16 pick their table row unmapped; only those from 16 up go through remap.
int RLE_BlitTranslucentRemap(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
                             const RleCel* cel, int mirror, const uint8_t* remap,
                             const uint8_t* table)
{
    return rle_Blit<uint8_t>(bitmap, visible, dest, cel, mirror,
                             [remap, table](uint8_t* d, uint8_t t)
                             {
                                 if (t == 0) return;
                                 *d = t < 16 ? table[t * 256 + *d] : remap[t];
                             });
}

int RLE_Blit16(GraphBitmap* bitmap, const GraphRect* visible, const GraphRect* dest,
               const RleCel* cel, int mirror, const uint16_t* palette16)
{
    const uint16_t* palette = palette16 ? palette16 : Display3D_GetPaletteTable(0);
    // Tested before clipping, so a missing palette gives 1 even for an empty rectangle.
    if (!palette) return 1;
    return rle_Blit<uint16_t>(bitmap, visible, dest, cel, mirror,
                              [palette](uint16_t* d, uint8_t t)
                              {
                                  if (t) *d = palette[t];
                              });
}

MODULE_LIFE_INIT_TERM(RLE, rle_life, RLE_SysStartup, RLE_SysShutdown, RLE_SysSave, RLE_SysRestore,
                      RLE_SysPause, RLE_SysResume)
MODULE_LIFE_PLAIN_STARTUP(RLE, rle_life)

int RLE_SysSave(SysWriteFunc)
{
    // Nothing is passed to the write function; services must already be set.
    rle_life.services->LogStatus("Saving: RLE System (Success)\n");
    return 0;
}

int RLE_SysRestore(SysReadFunc)
{
    rle_life.services->LogStatus("Restoring: RLE System (Success)\n");
    return 0;
}

int RLE_SysPause(void)
{
    return 0;
}

void RLE_SysResume(void) {}
