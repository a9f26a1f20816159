// Floors, ceilings and sky in software: span extraction between the sector's wall edges, flat
// and sloped span set-up, the row table of inverse distances and the sky fills. Texture
// coordinates of flat spans round to nearest; rows and columns truncate like the walls.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/src/sector.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/ecvt.h"
#include "eng/src/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"

namespace
{
float planes_skyScaleX = 1024.0f, planes_skyScaleY = 1024.0f;
float planes_skyScroll = 1.0f;
float planes_skyH = 0.0f, planes_skyV = 0.0f;

// A plane texture smaller than the drawers' 64 x 64 (or 128 x 128 for overlays) addressing is
// tiled into this block, so no drawer reads past the texture's end.
uint8_t planes_tile[128 * 128];

const uint8_t* planes_Pixels(const RenderTexture& t, uint32_t need)
{
    if (t.bytes >= need) return t.pixels;
    for (uint32_t i = 0; i < need; ++i) planes_tile[i] = t.pixels[i % t.bytes];
    return planes_tile;
}

inline float planes_InvRow(const View* view, int32_t y)
{
    const float* table = reinterpret_cast<const float*>(view->rowTable);
    const int32_t h = view->height;
    int32_t i = (y - view->horizonRow) + view->centreY + 16 * h;
    i = std::clamp(i, 0, 32 * h - 1);
    return table[i];
}

// Walks the spans of one row between the edges, calling span(first, last) for each.
template <bool Ceiling, class Span>
void planes_Row(const View* view, const WallEdge* edges, int count, int32_t y, Span&& span)
{
    const ClipWindow& win = RenderWindow;
    const int32_t* rows = Ceiling ? view->ceilingRows : view->floorRows;
    int32_t cursor = win.windowLeft;
    int k = 0;
    // The outline wholly off the row (plane shows over the edge), wholly over it, or partly.
    auto shows = [&](const WallEdge& e) { return Ceiling ? e.topMin > y : e.bottomMax < y; };
    auto covers = [&](const WallEdge& e) { return Ceiling ? e.topMax <= y : e.bottomMin >= y; };
    auto opensRight = [&](const WallEdge& e)
    { return Ceiling ? e.topStep > 0.0f : e.bottomStep < 0.0f; };
    auto closesRight = [&](const WallEdge& e)
    { return Ceiling ? e.topStep < 0.0f : e.bottomStep > 0.0f; };
    auto reaches = [&](int32_t x) { return Ceiling ? rows[x] >= y : rows[x] <= y; };
    const int32_t right = win.windowRight;
    while (k < count)
    {
        int32_t start;
        bool found = false;
        while (k < count)
        {
            const WallEdge& e = edges[k];
            if (shows(e))
            {
                start = cursor;
                cursor = e.lastColumn + 1;
                ++k;
                found = true;
                break;
            }
            if (covers(e))
            {
                cursor = e.lastColumn + 1;
                ++k;
                continue;
            }
            if (opensRight(e))
            {
                int32_t x = e.firstColumn;
                while (x <= right && x <= e.lastColumn && !reaches(x)) ++x;
                start = x;
                cursor = e.lastColumn + 1;
                ++k;
                found = true;
                break;
            }
            start = cursor;
            found = true;
            break;
        }
        if (!found) return;
        int32_t end = cursor;
        bool closed = false; // the span's end was found at an edge, not at the last one
        while (k < count)
        {
            const WallEdge& e = edges[k];
            if (shows(e))
            {
                cursor = e.lastColumn + 1;
                end = cursor;
                ++k;
                continue;
            }
            if (covers(e))
            {
                end = cursor;
                cursor = e.lastColumn + 1;
                ++k;
                closed = true;
                break;
            }
            if (closesRight(e))
            {
                int32_t x = std::max(e.firstColumn, cursor);
                while (x <= right && x <= e.lastColumn && reaches(x)) ++x;
                end = x;
                cursor = e.lastColumn + 1;
                ++k;
                closed = true;
                break;
            }
            end = cursor;
            closed = true;
            // An edge kept with no progress would loop: consume it.
            if (end <= start)
            {
                cursor = e.lastColumn + 1;
                ++k;
            }
            break;
        }
        // Out of edges while the plane still showed: it shows to the last edge's end. A span
        // closed at an edge keeps that end (it once ran on to the window's edge and drew the
        // plane over the last wall's top or bottom rows).
        if (!closed && k >= count && end < cursor) end = cursor;
        int32_t a = start, b = end - 1;
        if (b >= a)
        {
            Render_ClipSpanToWindow(&a, &b, y);
            if (b >= a) span(a, b);
        }
    }
}

struct FlatSetup
{
    float A, B, Cu, Du, Cv, Dv;
    float h;
    int shift;
};

FlatSetup planes_Flat(const View* view, float height, float offX, float offZ, Angle texAngle,
                      int shift)
{
    FlatSetup s{};
    s.h = view->eyeY - height;
    const float f = view->focal;
    const Angle phi = Angle(-(int32_t(view->yaw) + int32_t(texAngle)));
    const float ct = Math_Cos(texAngle), st = Math_Sin(texAngle);
    const float sp = Math_Sin(phi), cp = Math_Cos(phi);
    const float dx = -view->negEyeX - offX;
    const float dz = offZ - (-view->negEyeZ);
    s.A = 8.0f * (ct * dx - st * dz);
    s.B = 8.0f * (ct * dz + st * dx);
    s.Cu = -8.0f * s.h * sp;
    s.Du = 8.0f * s.h * f * sp;
    s.Cv = -8.0f * s.h * cp;
    s.Dv = 8.0f * s.h * f * cp;
    s.shift = shift;
    return s;
}

inline int32_t planes_Fixed(float v, int shift)
{
    return cvtNear(v * 65536.0f) >> shift;
}

template <bool Ceiling>
void planes_DrawFlat(View* view, Sector* sector, const WallEdge* edges, int count,
                     const uint8_t* replacement)
{
    const float height = Ceiling ? sector->ceilingY : sector->floorY;
    if (Ceiling ? !(view->eyeY <= height) : !(height <= view->eyeY)) return;
    const int plane = Ceiling ? SECTOR_PLANE_CEILING : SECTOR_PLANE_FLOOR;
    RenderTexture tex;
    const uint8_t* pixels = replacement;
    int shift = 0;
    if (!pixels)
    {
        if (!Render_LockTexture(Ceiling ? sector->pCeilingTexture : sector->pFloorTexture, &tex))
            return;
        pixels = planes_Pixels(tex, 4096);
        shift = tex.texture->scaleShift & 31;
    }
    RenderTexture ovl;
    const Texture* overlay = Ceiling ? sector->pCeilingOverlay : sector->pFloorOverlay;
    const int oplane = Ceiling ? SECTOR_PLANE_CEILING_OVERLAY : SECTOR_PLANE_FLOOR_OVERLAY;
    const uint8_t* opixels = nullptr;
    FlatSetup os{};
    if (Render_LockTexture(overlay, &ovl))
    {
        opixels = planes_Pixels(ovl, 128 * 128);
        os = planes_Flat(view, height, sector->offsetX[oplane], sector->offsetZ[oplane],
                         sector->texAngle[oplane], ovl.texture->scaleShift & 31);
    }
    const FlatSetup s = planes_Flat(view, height, sector->offsetX[plane], sector->offsetZ[plane],
                                    sector->texAngle[plane], shift);
    const bool unlit = !Ceiling && (sector->flags & RENDER_FLOOR_UNLIT);
    const uint8_t* cmap = unlit ? nullptr : view->colourMapPtr;
    const uint8_t* dmap = unlit ? nullptr : view->depthMapPtr;
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    const int32_t pitch = view->width;
    const ClipWindow& win = RenderWindow;
    const int32_t y0 = Ceiling ? win.top : win.floorLimit;
    const int32_t y1 = Ceiling ? win.ceilingLimit : win.bottom;
    DrawParams& d = DrawParam;
    Draw_SetCheckTexture(pixels, 4096);
    for (int32_t y = y0; y <= y1; ++y)
    {
        const float w = planes_InvRow(view, y);
        const uint8_t* shade = Render_GetSectorShadeRow(view, cmap, dmap, w * s.h * view->focal);
        planes_Row<Ceiling>(
            view, edges, count, y,
            [&](int32_t a, int32_t b)
            {
                const float e = float(b) - view->centreXf;
                d.spanDest = buffer + size_t(pitch) * size_t(y) + size_t(a);
                d.spanCount = b - a + 1;
                d.u = uint32_t(planes_Fixed((s.Dv - e * s.Cu) * w - s.B, s.shift));
                d.v = uint32_t(planes_Fixed((s.Cv * e + s.Du) * w - s.A, s.shift));
                d.du = uint32_t(planes_Fixed(s.Cu * w, s.shift));
                d.dv = uint32_t(planes_Fixed(-s.Cv * w, s.shift));
                d.pixels = pixels;
                d.spanShade = shade;
                if (shade)
                    Draw_FlatSpanShaded();
                else
                    Draw_FlatSpan();
                if (opixels)
                {
                    d.ou = uint32_t(planes_Fixed((os.Dv - e * os.Cu) * w - os.B, os.shift));
                    d.ov = uint32_t(planes_Fixed((os.Cv * e + os.Du) * w - os.A, os.shift));
                    d.odu = uint32_t(planes_Fixed(os.Cu * w, os.shift));
                    d.odv = uint32_t(planes_Fixed(-os.Cv * w, os.shift));
                    d.overlayPixels = opixels;
                    d.overlayWidth = ovl.texture->width;
                    Draw_SetCheckTexture(opixels, 128 * 128);
                    if (shade)
                        Draw_OverlaySpanShaded();
                    else
                        Draw_OverlaySpan();
                    Draw_SetCheckTexture(pixels, 4096);
                }
            });
    }
    Render_UnlockTexture(&ovl);
    Render_UnlockTexture(&tex);
}

template <bool Ceiling>
void planes_DrawSloped(View* view, Sector* sector, const WallEdge* edges, int count,
                       const uint8_t* replacement)
{
    const Slope* sl = Ceiling ? sector->pCeilingSlope : sector->pFloorSlope;
    if (!sl) return;
    const float ex0 = -view->negEyeX, ey0 = view->eyeY, ez0 = -view->negEyeZ;
    const float side = Slope_PointHeight(sl, ex0, ey0, ez0);
    if (Ceiling ? !(side <= 0.0f) : !(side >= 0.0f)) return;
    const int plane = Ceiling ? SECTOR_PLANE_CEILING : SECTOR_PLANE_FLOOR;
    RenderTexture tex;
    const uint8_t* pixels = replacement;
    if (!pixels)
    {
        if (!Render_LockTexture(Ceiling ? sector->pCeilingTexture : sector->pFloorTexture, &tex))
            return;
        pixels = planes_Pixels(tex, 4096);
    }
    const float s = view->sinNegYaw, c = view->cosNegYaw, f = view->focal;
    const float Uxp = sl->uZ * s + sl->uX * c, Uzp = sl->uZ * c - sl->uX * s;
    const float Vxp = sl->vZ * s + sl->vX * c, Vzp = sl->vZ * c - sl->vX * s;
    const float Nxp = c * sl->a + s * sl->b, Nzp = sl->b * c - s * sl->a;
    const float ex = sl->hinge2X - ex0, ez = sl->hinge2Z - ez0, ey = sl->hinge2Y - ey0;
    const float ox = s * ez + c * ex, oz = c * ez - s * ex;
    DrawParams& d = DrawParam;
    d.Cu0 = 8.0f * (sl->uY * ey + Uxp * ox + Uzp * oz + sector->offsetX[plane]);
    d.Cv0 = 8.0f * (sl->vY * ey + Vxp * ox + Vzp * oz + sector->offsetZ[plane]);
    d.C = 8.0f * (Nxp * ox + Nzp * oz + ey);
    d.dU = Uxp;
    d.dV = Vxp;
    d.dD = Nxp;
    d.dU16 = 16.0f * Uxp;
    d.dV16 = 16.0f * Vxp;
    d.dD16 = 16.0f * Nxp;
    d.C2 = -d.C * Nxp;
    d.runLength = 16;
    d.pixels = pixels;
    const bool shaded = view->colourMapPtr && !(!Ceiling && (sector->flags & RENDER_FLOOR_UNLIT));
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    const int32_t pitch = view->width;
    const ClipWindow& win = RenderWindow;
    const int32_t y0 = Ceiling ? win.top : win.floorLimit;
    const int32_t y1 = Ceiling ? win.ceilingLimit : win.bottom;
    Draw_SetCheckTexture(pixels, 4096);
    for (int32_t y = y0; y <= y1; ++y)
    {
        const float r = float(view->horizonRow - y);
        planes_Row<Ceiling>(view, edges, count, y,
                            [&](int32_t a, int32_t b)
                            {
                                const float e = float(a) - view->centreXf;
                                d.D = Nxp * e + Nzp * f + r;
                                d.U = Uxp * e + sl->uY * r + Uzp * f;
                                d.V = Vxp * e + sl->vY * r + Vzp * f;
                                d.spanDest = buffer + size_t(pitch) * size_t(y) + size_t(a);
                                d.spanCount = b - a + 1;
                                if (shaded)
                                    Draw_SlopeSpanShaded(view);
                                else
                                    Draw_SlopeSpan(view);
                            });
    }
    Render_UnlockTexture(&tex);
}

enum SkyKind
{
    SKY_CEILING,
    SKY_FLOOR,
    SKY_CEILING_HORIZON,
    SKY_FLOOR_HORIZON
};

void planes_DrawSky(View* view, Sector* sector, SkyKind kind)
{
    const bool ceiling = kind == SKY_CEILING || kind == SKY_CEILING_HORIZON;
    RenderTexture tex;
    if (!Render_LockTexture(ceiling ? sector->pCeilingTexture : sector->pFloorTexture, &tex))
        return;
    const Texture* t = tex.texture;
    const int plane = ceiling ? SECTOR_PLANE_CEILING : SECTOR_PLANE_FLOOR;
    const int s = t->scaleShift & 31;
    World* world = World_GetWorld();
    const View* main = world && world->views[0] ? world->views[0] : view;
    const int32_t* columns = main->skyColumns;
    const int32_t columnCount = main->width;
    const ClipWindow& win = RenderWindow;
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    DrawFunc drawer;
    switch (t->height)
    {
        case 512:
            drawer = DrawSlot[6];
            break;
        case 256:
            drawer = DrawSlot[7];
            break;
        case 128:
            drawer = DrawSlot[8];
            break;
        case 64:
            drawer = DrawSlot[9];
            break;
        default:
            drawer = DrawSlot[5];
            break;
    }
    const int32_t step = cvtNear(view->skyStep * 65536.0f) >> s;
    const int32_t hOff = cvtNear((sector->offsetX[plane] + planes_skyH) * 65536.0f);
    DrawParams& d = DrawParam;
    Draw_SetCheckTexture(tex.pixels, tex.bytes);
    for (int32_t x = win.windowLeft; x <= win.windowRight; ++x)
    {
        const int32_t T = win.columnTops[x], B = win.columnBottoms[x];
        int32_t top, bottom;
        switch (kind)
        {
            case SKY_CEILING:
                top = T;
                bottom = std::min(view->ceilingRows[x], B);
                break;
            case SKY_FLOOR:
                top = std::max(view->floorRows[x], T);
                bottom = B;
                break;
            case SKY_CEILING_HORIZON:
                top = T;
                bottom = std::min(view->horizonRow - 1, B);
                break;
            default:
                top = std::max(view->horizonRow, T);
                bottom = B;
                break;
        }
        if (bottom - top + 1 < 1) continue;
        const float tv = float(bottom - view->centreY) * view->skyStep + view->centreYf +
                         planes_skyV + sector->offsetZ[plane];
        const int32_t pos =
            int32_t((int64_t(int64_t(t->height) << s) - 1) * 65536 - cvtNear(tv * 65536.0f)) >> s;
        const int32_t sc = x < columnCount ? columns[x] : 0;
        const int32_t col = ((int32_t(uint32_t(sc) + uint32_t(hOff)) >> 16) >> s) & (t->width - 1);
        const size_t colStart = size_t(uint32_t(col)) << t->heightShift;
        if (colStart + size_t(t->height) > tex.bytes) continue;
        d.dest = buffer + size_t(view->width) * size_t(top) + size_t(x);
        d.count = bottom - top + 1;
        d.texels = tex.pixels + colStart;
        d.pos = uint32_t(pos);
        d.step = uint32_t(step);
        d.mask = uint32_t(t->height - 1);
        d.shade = nullptr;
        drawer();
    }
    Render_UnlockTexture(&tex);
}
} // namespace

void Planes_BuildRowTable(View* view)
{
    if (!view->rowTable) return;
    float* table = reinterpret_cast<float*>(view->rowTable);
    const int32_t h = view->height;
    for (int32_t r = -16 * h; r < 16 * h; ++r)
    {
        const int32_t den = r - view->centreY;
        table[16 * h + r] = den == 0 ? 1.0f : 1.0f / float(den);
    }
}

void Planes_DrawCeiling(View* view, Sector* sector, const WallEdge* edges, int count,
                        const uint8_t* pixels)
{
    planes_DrawFlat<true>(view, sector, edges, count, pixels);
}
void Planes_DrawFloor(View* view, Sector* sector, const WallEdge* edges, int count,
                      const uint8_t* pixels)
{
    planes_DrawFlat<false>(view, sector, edges, count, pixels);
}
void Planes_DrawSlopedCeiling(View* view, Sector* sector, const WallEdge* edges, int count,
                              const uint8_t* pixels)
{
    planes_DrawSloped<true>(view, sector, edges, count, pixels);
}
void Planes_DrawSlopedFloor(View* view, Sector* sector, const WallEdge* edges, int count,
                            const uint8_t* pixels)
{
    planes_DrawSloped<false>(view, sector, edges, count, pixels);
}

void Planes_SetSkyScale(float scaleX, float scaleY)
{
    planes_skyScaleX = scaleX;
    planes_skyScaleY = scaleY;
}
void Planes_SetSkyScroll(float factor)
{
    planes_skyScroll = factor;
}
float Planes_GetSkyScroll(void)
{
    return planes_skyScroll;
}

void Planes_BuildSkyColumnTable(View* view)
{
    if (!view->skyColumns) return;
    for (int32_t c = 0; c < view->width; ++c)
    {
        const double a = std::atan(double(float(c - view->centreX) / view->focal));
        const int16_t ang = int16_t(cvtTrunc(a / 6.283185307179586 * 16384.0));
        view->skyColumns[c] = cvtNear(float(ang) * 4.0f / 65536.0f * planes_skyScaleX * 65536.0f);
    }
}

void Planes_SetSkyFrame(View* view)
{
    planes_skyH = float(view->yaw) * 4.0f / 65536.0f * planes_skyScaleX;
    planes_skyV = float(100 - view->centreY) -
                  float(int16_t(view->pitch)) * 4.0f / 65536.0f * planes_skyScaleY;
}

void Planes_GetSkyFrame(float* horizontal, float* vertical)
{
    *horizontal = planes_skyH;
    *vertical = planes_skyV;
}

void Planes_DrawSkyCeiling(View* view, Sector* sector)
{
    planes_DrawSky(view, sector, SKY_CEILING);
}
void Planes_DrawSkyFloor(View* view, Sector* sector)
{
    planes_DrawSky(view, sector, SKY_FLOOR);
}
void Planes_DrawSkyCeilingToHorizon(View* view, Sector* sector)
{
    planes_DrawSky(view, sector, SKY_CEILING_HORIZON);
}
void Planes_DrawSkyFloorFromHorizon(View* view, Sector* sector)
{
    planes_DrawSky(view, sector, SKY_FLOOR_HORIZON);
}
