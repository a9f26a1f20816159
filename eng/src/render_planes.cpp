// Floors, ceilings and sky in software: span extraction between the sector's wall edges, flat
// and sloped span set-up, the row table of inverse distances and the sky fills. Texture
// coordinates of flat spans round to nearest; rows and columns truncate like the walls.
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "db/src/sector.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/ecvt.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "db/src/wall.h"
#include "eng/src/render.h"
#include "eng/src/render_objects.h"
#include "eng/src/render_polycache.h"
#include "util/src/display3d.h"

namespace
{
// Texels of sky per full turn, where a turn is 16384 angle units. At 1024 an eighth of a turn
// (2048 units) moves the sky by 128 texels.
float planes_skyScaleX = 1024.0f, planes_skyScaleY = 1024.0f;
float planes_skyScroll = 1.0f;
int64_t planes_pixels = 0;      // drawn by the spans since the last reset
int64_t planes_slopePixels = 0; // of those, by the sloped spans
// The sky's shift for the current view direction, in texels. Planes_SetSkyFrame writes both and
// planes_DrawSky adds them to the sector's own offsets, so they have to be set before a sky is
// drawn for a new direction.
float planes_skyH = 0.0f, planes_skyV = 0.0f;

// A plane texture smaller than the drawers' 64 x 64 (or 128 x 128 for overlays) addressing is
// tiled into this block, so no drawer reads past the texture's end.
uint8_t planes_tile[128 * 128];

// Gives a block of at least `need` bytes. A long enough texture is used in place; a shorter one is
// repeated byte after byte, so with 1024 bytes and a need of 4096 the block holds it four times.
// `need` may not exceed the 128 * 128 bytes of planes_tile.
const uint8_t* planes_Pixels(const RenderTexture& t, uint32_t need)
{
    if (t.bytes >= need) return t.pixels;
    for (uint32_t i = 0; i < need; ++i) planes_tile[i] = t.pixels[i % t.bytes];
    return planes_tile;
}

// Looks up 1 / (y - horizonRow). Planes_BuildRowTable stores 1 / (r - centreY) at index 16 * h +
// r, and here r is y - horizonRow + centreY, so centreY cancels. With a height of 200 and both
// centre and horizon at 100, row 150 reads index 3350, which holds 1/50. The clamp keeps a steep
// pitch inside the table's 32 * h entries.
inline float planes_InvRow(const View* view, int32_t y)
{
    const float* table = reinterpret_cast<const float*>(view->rowTable);
    const int32_t h = view->height;
    int32_t i = (y - view->horizonRow) + view->centreY + 16 * h;
    i = std::clamp(i, 0, 32 * h - 1);
    return table[i];
}

// The first column in [x, last] where the plane's rows reach row y (Want) or stop reaching it
// (!Want), or last + 1: a ceiling's rows reach it at or below, a floor's at or above. Eight
// columns a step, then four, then one.
template <bool Ceiling, bool Want>
inline int32_t planes_Scan(const int32_t* rows, int32_t x, int32_t last, int32_t y)
{
#ifdef __SSE2__
    // A ceiling's mask bit is set where the rows reach the row, a floor's where they do not.
    const __m128i row = _mm_set1_epi32(Ceiling ? y - 1 : y);
    // The compare is a strict "greater", so a ceiling tests against y - 1 to get "at or below y",
    // while a floor's set bit means its rows lie past y and miss it. The mask is flipped when a
    // set bit stands for the state not being looked for.
    constexpr bool setMeansWanted = Ceiling == Want;
    // Eight columns a step while they last: the two compares packed into one mask of two bits
    // a column.
    while (x + 7 <= last)
    {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + x));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + x + 4));
        uint32_t bits = uint32_t(
            _mm_movemask_epi8(_mm_packs_epi32(_mm_cmpgt_epi32(r0, row), _mm_cmpgt_epi32(r1, row))));
        if (!setMeansWanted) bits ^= 0xFFFF;
        // The pack leaves 16 bits a column and the byte mask takes two bits from them, so the bit
        // number is halved. A first hit in column 3 sets bits 6 and 7, and 6 >> 1 gives 3.
        if (bits) return x + (int32_t(__builtin_ctz(bits)) >> 1);
        x += 8;
    }
    // Here the mask has one bit a column, so the bit number is the column offset as it stands.
    while (x + 3 <= last)
    {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + x));
        uint32_t bits = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(r, row))));
        if (!setMeansWanted) bits ^= 0xF;
        if (bits) return x + int32_t(__builtin_ctz(bits));
        x += 4;
    }
#endif
    // The last columns, or the whole range without SSE2. A start already past `last` comes back
    // unchanged, which the caller then sees as an empty span.
    auto reaches = [&](int32_t c) { return Ceiling ? rows[c] >= y : rows[c] <= y; };
    while (x <= last && reaches(x) != Want) ++x;
    return x;
}

// Walks the spans of one row between the edges, calling span(first, last) for each.
template <bool Ceiling, class Span>
void planes_Row(const View* view, const WallEdge* edges, int count, int32_t y, Span&& span)
{
    const ClipWindow& win = RenderWindow;
    const int32_t* rows = Ceiling ? view->ceilingRows : view->floorRows;
    // The first column not yet settled. It moves to one past an edge's last column when that edge
    // is consumed, so the edges must come in order from left to right.
    int32_t cursor = win.windowLeft;
    int k = 0;
    // The outline wholly off the row (plane shows over the edge), wholly over it, or partly.
    auto shows = [&](const WallEdge& e) { return Ceiling ? e.topMin > y : e.bottomMax < y; };
    // The plane does not reach the row anywhere on this edge. What neither `shows` nor `covers`
    // takes crosses the row somewhere along its columns, and the slope then tells on which side
    // the plane is seen.
    auto covers = [&](const WallEdge& e) { return Ceiling ? e.topMax <= y : e.bottomMin >= y; };
    // The plane comes into the row on the way right. A ceiling line running from row 10 down to
    // row 30 leaves row 20 to the wall at first and gives it to the ceiling from the column where
    // it gets to 20.
    auto opensRight = [&](const WallEdge& e)
    { return Ceiling ? e.topStep > 0.0f : e.bottomStep < 0.0f; };
    auto closesRight = [&](const WallEdge& e)
    { return Ceiling ? e.topStep < 0.0f : e.bottomStep > 0.0f; };
    const int32_t right = win.windowRight;
    while (k < count)
    {
        int32_t start;
        bool found = false;
        // First half of a round: find where a span starts. Edges that cover the row are dropped
        // until one shows the plane wholly or in part.
        while (k < count)
        {
            const WallEdge& e = edges[k];
            if (shows(e))
            {
                // The start is the cursor and not the edge's first column, so a gap before the
                // edge belongs to the span.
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
                // The start lies inside the edge, so it is read from the per-column rows. The edge
                // is used up, and the second half goes on from the column after it.
                start = planes_Scan<Ceiling, true>(rows, e.firstColumn,
                                                   std::min(right, e.lastColumn), y);
                cursor = e.lastColumn + 1;
                ++k;
                found = true;
                break;
            }
            // The plane shows at the edge's left end and stops somewhere along it. The edge is not
            // consumed, because the second half has to find the span's end on that same edge.
            start = cursor;
            found = true;
            break;
        }
        // The edges ran out without a start, so the row is finished. `start` has no value in this
        // case and must not be read.
        if (!found) return;
        int32_t end = cursor;
        bool closed = false; // the span's end was found at an edge, not at the last one
        // Second half: carry the span over edges that show the plane until one ends it. `end` is
        // exclusive. With a showing edge over columns 0 to 9 and a covering one over 10 to 19, the
        // start is 0, the end is 10 and the span drawn is 0 to 9.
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
                // The scan begins at the later of the edge's first column and the cursor, so
                // columns already settled by an edge before it are not tested again.
                end = planes_Scan<Ceiling, false>(rows, std::max(e.firstColumn, cursor),
                                                  std::min(right, e.lastColumn), y);
                cursor = e.lastColumn + 1;
                ++k;
                closed = true;
                break;
            }
            // The edge hides the plane at its left end and opens it further right. The running
            // span stops before it, and the edge stays for the next round, where it gives the
            // start of a new span.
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
        // From an exclusive end to an inclusive last column. The window clip may shrink the span
        // to nothing, so it is tested again before the drawer is called.
        int32_t a = start, b = end - 1;
        if (b >= a)
        {
            Render_ClipSpanToWindow(&a, &b, y);
            if (b >= a) span(a, b);
        }
    }
}

// The constants of one flat plane. With e = column - centreX and w from planes_InvRow, u is (Dv -
// e * Cu) * w - B and v is (Cv * e + Du) * w - A. The letters cross over: Dv and B belong to u, Du
// and A to v.
struct FlatSetup
{
    float A, B, Cu, Du, Cv, Dv;
    float h;
    int shift;
};

// Does the work that is the same for all rows of a plane, so that a row needs just w and a few
// multiplications. The factor 8 makes 8 texels of a world unit before `shift` is applied, and the
// offsets are in world units.
FlatSetup planes_Flat(const View* view, float height, float offX, float offZ, Angle texAngle,
                      int shift)
{
    FlatSetup s{};
    // Positive for a floor below the eye and negative for a ceiling above it. w changes sign at
    // the horizon in the same way, so w * h * focal is a positive distance for both.
    s.h = view->eyeY - height;
    const float f = view->focal;
    const Angle phi = Angle(-(int32_t(view->yaw) + int32_t(texAngle)));
    const float ct = Math_Cos(texAngle), st = Math_Sin(texAngle);
    const float sp = Math_Sin(phi), cp = Math_Cos(phi);
    // The view stores the eye's x and z negated, so they are negated back here. dx runs from the
    // texture's origin to the eye and dz from the eye to the origin, as the texture's z axis is
    // turned round.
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

// Converts to 16.16 fixed point and then divides by 2^shift, so a shift of 1 stretches the texture
// to twice its size: 2.5 becomes 163840, and 81920 after the shift, which is 1.25 texels.
inline int32_t planes_Fixed(float v, int shift)
{
    return cvtNearRun(v * 65536.0f) >> shift;
}

// Locks the texture and an optional overlay, sets up both for the same height, then goes down the
// rows and hands planes_Row a drawer for its spans. Given `replacement` pixels, it reads those
// with a shift of 0 and locks no base texture; they must hold at least 4096 bytes.
template <bool Ceiling>
void planes_DrawFlat(View* view, Sector* sector, const WallEdge* edges, int count,
                     const uint8_t* replacement)
{
    const float height = Ceiling ? sector->ceilingY : sector->floorY;
    // A ceiling is seen from below and a floor from above, with an eye exactly level let through.
    // Written as a negated compare, the test also turns away a height that is not a number.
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
        // The mask keeps the shift count below 32, since a larger one is undefined for a 32-bit
        // value.
        shift = tex.texture->scaleShift & 31;
    }
    RenderTexture ovl;
    const Texture* overlay = Ceiling ? sector->pCeilingOverlay : sector->pFloorOverlay;
    const int oplane = Ceiling ? SECTOR_PLANE_CEILING_OVERLAY : SECTOR_PLANE_FLOOR_OVERLAY;
    // Stays null when the overlay cannot be locked, and the span code uses that to leave the
    // overlay out.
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
    // A ceiling fills from the window's top to its ceiling limit, a floor from its floor limit to
    // the bottom. Both ends are inclusive.
    const int32_t y0 = Ceiling ? win.top : win.floorLimit;
    const int32_t y1 = Ceiling ? win.ceilingLimit : win.bottom;
    DrawParams& d = DrawParam;
    // Tells the drawers which texels the next spans read. It must match d.pixels or
    // d.overlayPixels at the time of a draw, which is why the overlay below switches it and
    // switches it back.
    Draw_SetCheckTexture(pixels, 4096);
    const ShadeRows shades = Render_GetSectorShadeRows(view, cmap, dmap, 0);
    for (int32_t y = y0; y <= y1; ++y)
    {
        const float w = planes_InvRow(view, y);
        // A flat plane has one distance for a whole row, so one shade table serves its spans. With
        // the eye 1 above the floor, a focal of 160 and a row 40 below the horizon, the distance
        // is 160 / 40 = 4.
        const uint8_t* shade = shades.At(w * s.h * view->focal);
        planes_Row<Ceiling>(
            view, edges, count, y,
            [&](int32_t a, int32_t b)
            {
                // The texture position is worked out for the span's last column, while spanDest is
                // its first. The steps below are therefore per column to the left: u grows by Cu *
                // w when e falls by one, and v by -Cv * w. Changing one end without the signs
                // mirrors the texture.
                const float e = float(b) - view->centreXf;
                d.spanDest = buffer + size_t(pitch) * size_t(y) + size_t(a);
                d.spanCount = b - a + 1;
                planes_pixels += d.spanCount;
#ifdef __SSE2__
                // The span two rows down most often covers the same columns: ask for its
                // lines now, so they are in the cache when it draws (the picture outgrows the
                // cache it shares with the strips; two rows ahead measured better than one).
                if (y + 1 < y1)
                {
                    const uint8_t* next = d.spanDest + 2 * pitch;
                    // Steps back to the start of the 64-byte cache line, so the loop touches each
                    // line the span lies on, also when it begins in the middle of one.
                    const uint8_t* line = next - (reinterpret_cast<uintptr_t>(next) & 63);
                    for (; line < next + d.spanCount; line += 64)
                        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
                }
#endif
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
                // The overlay goes over the base texels just written, so it has to come second. It
                // shares e, w and the shade, as it lies at the same height, and differs in its
                // offsets, angle and shift.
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

// Draws a tilted plane. Its distance changes along a row, so no single inverse distance serves a
// span; instead three values that are linear on the screen (U, V and D) are set at the span's
// start and the slope drawers step them.
template <bool Ceiling>
void planes_DrawSloped(View* view, Sector* sector, const WallEdge* edges, int count,
                       const uint8_t* replacement)
{
    const Slope* sl = Ceiling ? sector->pCeilingSlope : sector->pFloorSlope;
    if (!sl) return;
    const float ex0 = -view->negEyeX, ey0 = view->eyeY, ez0 = -view->negEyeZ;
    // The sign tells the eye's side of the plane: zero or less lets a ceiling through, zero or
    // more a floor.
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
    // Turns the texture axes and the plane's normal from world into view space once, so the rows
    // below can work with plain column and row offsets.
    const float Uxp = sl->uZ * s + sl->uX * c, Uzp = sl->uZ * c - sl->uX * s;
    const float Vxp = sl->vZ * s + sl->vX * c, Vzp = sl->vZ * c - sl->vX * s;
    const float Nxp = c * sl->a + s * sl->b, Nzp = sl->b * c - s * sl->a;
    // The second hinge point relative to the eye, then turned into view space. It lies on the
    // plane and serves as the anchor of both the texture coordinates and the plane's distance.
    const float ex = sl->hinge2X - ex0, ez = sl->hinge2Z - ez0, ey = sl->hinge2Y - ey0;
    const float ox = s * ez + c * ex, oz = c * ez - s * ex;
    DrawParams& d = DrawParam;
    // These depend on the plane and the eye and not on the pixel, so they hold for the whole
    // plane. The sector's offsets are inside the factor of 8 and are thus in world units.
    d.Cu0 = 8.0f * (sl->uY * ey + Uxp * ox + Uzp * oz + sector->offsetX[plane]);
    d.Cv0 = 8.0f * (sl->vY * ey + Vxp * ox + Vzp * oz + sector->offsetZ[plane]);
    d.C = 8.0f * (Nxp * ox + Nzp * oz + ey);
    d.dU = Uxp;
    d.dV = Vxp;
    d.dD = Nxp;
    // The steps for a run of 16 columns. They and runLength must change together, or a run's end
    // would not meet the start of the next.
    d.dU16 = 16.0f * Uxp;
    d.dV16 = 16.0f * Vxp;
    d.dD16 = 16.0f * Nxp;
    d.C2 = -d.C * Nxp;
    d.runLength = 16;
    d.pixels = pixels;
    // A plane is shaded when the view has a colour map, except a floor flagged as unlit; the flag
    // has no effect on a ceiling.
    const bool shaded = view->colourMapPtr && !(!Ceiling && (sector->flags & RENDER_FLOOR_UNLIT));
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    const int32_t pitch = view->width;
    const ClipWindow& win = RenderWindow;
    const int32_t y0 = Ceiling ? win.top : win.floorLimit;
    const int32_t y1 = Ceiling ? win.ceilingLimit : win.bottom;
    Draw_SetCheckTexture(pixels, 4096);
    for (int32_t y = y0; y <= y1; ++y)
    {
        // The pixel's ray has the parts e to the right, r upwards and f forwards, so r is positive
        // above the horizon and negative below it.
        const float r = float(view->horizonRow - y);
        planes_Row<Ceiling>(view, edges, count, y,
                            [&](int32_t a, int32_t b)
                            {
                                // Measured at the span's first column, unlike in planes_DrawFlat,
                                // so dU, dV and dD are steps to the right.
                                const float e = float(a) - view->centreXf;
                                d.D = Nxp * e + Nzp * f + r;
                                d.U = Uxp * e + sl->uY * r + Uzp * f;
                                d.V = Vxp * e + sl->vY * r + Vzp * f;
                                d.spanDest = buffer + size_t(pitch) * size_t(y) + size_t(a);
                                d.spanCount = b - a + 1;
                                planes_pixels += d.spanCount;
                                planes_slopePixels += d.spanCount;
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

// Fills the sky column by column within the window. A column's texels depend on the view direction
// and the screen position and not on the sector's height, so the sky seems endlessly far away.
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
    // The column table comes from the world's first view when there is one, otherwise from the
    // view being drawn.
    const View* main = world && world->views[0] ? world->views[0] : view;
    const int32_t* columns = main->skyColumns;
    const int32_t columnCount = main->width;
    const ClipWindow& win = RenderWindow;
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    DrawFunc drawer;
    // Four texture heights have a drawer of their own; the rest go through slot 5. The position,
    // step and mask are set the same way for all of them.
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
            // The first two kinds stop at the sector's own ceiling or floor rows. The horizon
            // kinds ignore those rows: a ceiling ends on the row above the horizon and a floor
            // starts on the horizon, so the two never share a row.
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
        // The sky coordinate of the column's bottom row, in texels.
        const float tv = float(bottom - view->centreY) * view->skyStep + view->centreYf +
                         planes_skyV + sector->offsetZ[plane];
        // The coordinate is counted back from the end of the texture column. With a height of 128,
        // a shift of 0 and tv at 27, the position is 127 - 27 = 100. The product is formed in 64
        // bits because a tall, scaled texture would overflow 32.
        const int32_t pos =
            int32_t((int64_t(int64_t(t->height) << s) - 1) * 65536 - cvtNear(tv * 65536.0f)) >> s;
        // The first view may be narrower than this one, and columns past its table take an angle
        // offset of 0.
        const int32_t sc = x < columnCount ? columns[x] : 0;
        // Added as unsigned so that a wrap is well defined, then brought down to whole texels and
        // scaled. The mask wraps the column round the texture and needs a width that is a power of
        // two.
        const int32_t col = ((int32_t(uint32_t(sc) + uint32_t(hOff)) >> 16) >> s) & (t->width - 1);
        const size_t colStart = size_t(uint32_t(col)) << t->heightShift;
        // Skips a column whose texels would run past the end of the texture's data.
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

int64_t Planes_PixelCount(void)
{
    return planes_pixels;
}

int64_t Planes_SlopePixelCount(void)
{
    return planes_slopePixels;
}

void Planes_ResetPixelCount(void)
{
    planes_pixels = 0;
    planes_slopePixels = 0;
}

// Must run again when the view's height or centreY changes. A change of horizonRow needs no
// rebuild, since planes_InvRow applies it to the index. The row at centreY itself would divide by
// zero and holds 1 instead.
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

// The horizontal scale is also baked into the column table, so Planes_BuildSkyColumnTable has to
// run after a change. The vertical scale is read anew by Planes_SetSkyFrame and Planes_DrawSky3D.
void Planes_SetSkyScale(float scaleX, float scaleY)
{
    planes_skyScaleX = scaleX;
    planes_skyScaleY = scaleY;
}
// Sky repeats that Planes_DrawSky3D drifts sideways in 65536 milliseconds; 0 holds the sky still.
// The software sky does not use it.
void Planes_SetSkyScroll(float factor)
{
    planes_skyScroll = factor;
}
float Planes_GetSkyScroll(void)
{
    return planes_skyScroll;
}

// Stores each column's horizontal angle from the view's centre as 16.16 texels. A column one focal
// length right of the centre is at 45 degrees, which is 2048 units, or 128 texels at a scale of
// 1024. The table depends on width, centre, focal and scale, not on where the view looks.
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

// Turns yaw and pitch into texels: a yaw of 4096, a quarter turn, gives 256 at a scale of 1024.
// The pitch is read as a signed 16-bit value, so a pitch just below zero gives a small shift and
// not nearly a whole turn.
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

// ---- The triangle path: floor and ceiling polygons, sky strips --------------------------------

namespace
{
// Room for the longest outline and the corners added by clipping. A cut by one line adds at most
// one corner to a convex piece, and the wedge makes three cuts.
constexpr int PLANES_MAX_POINTS = PLANES_MAX_OUTLINE + 8;
constexpr float PLANES_NEAR = 0.01f;

struct PlanePoint
{
    float x, z;
};

// A projected corner of a plane polygon.
struct PlaneCorner
{
    // q is 1 / z and depth is 1 / (z + 1.1). u and v count whole texture repeats and not texels,
    // and light is a level that is clamped to 0..255 when emitted.
    float sx, sy, q, depth, u, v, light;
};

// Returns the texture's slot, or 0 without a texture, services or a connected link. The record is
// locked just long enough to read its size; the inverse sizes stay 1 when it cannot be locked or a
// side is 0, so callers can multiply by them without a test.
uint32_t planes_CardTexture(const Texture* texture, float* invWidth, float* invHeight)
{
    *invWidth = *invHeight = 1.0f;
    SystemServices* s = View_GetServices();
    if (!texture || !s) return 0;
    MHANDLE record = reinterpret_cast<MHANDLE>(const_cast<Texture*>(texture));
    if (const auto* t = static_cast<const Texture*>(s->HandleLock(record)))
    {
        if (t->width > 0) *invWidth = 1.0f / float(t->width);
        if (t->height > 0) *invHeight = 1.0f / float(t->height);
        s->HandleUnlock(record);
    }
    RenderLinks* links = Render_GetLinks();
    return links->GetTexture ? links->GetTexture(texture, 0) : 0;
}

// Clips the polygon to one side of a line through the view wedge (inside: a*x + b*z + c >= 0).
int planes_ClipSide(const PlanePoint* in, int n, PlanePoint* out, float a, float b, float c)
{
    // Walks the outline once, keeping inside corners and adding a point where a side crosses the
    // line. The size tests drop corners rather than write past the array.
    int m = 0;
    for (int i = 0; i < n && m < PLANES_MAX_POINTS - 1; ++i)
    {
        const PlanePoint& p = in[i];
        const PlanePoint& q = in[(i + 1) % n];
        const float dp = a * p.x + b * p.z + c, dq = a * q.x + b * q.z + c;
        if (dp >= 0.0f) out[m++] = p;
        if ((dp >= 0.0f) != (dq >= 0.0f) && m < PLANES_MAX_POINTS)
        {
            // The two distances have different signs here, so the divisor is not zero. With 1
            // inside and -3 outside, t is 0.25 and the new point lies a quarter of the way along.
            const float t = dp / (dp - dq);
            out[m++] = PlanePoint{p.x + (q.x - p.x) * t, p.z + (q.z - p.z) * t};
        }
    }
    return m;
}

// The view wedge: -z <= k*x <= z and z >= 0.01. Clipping side by side keeps every corner the
// wedge cuts into the polygon, so a floor passing under the eye keeps its near corners.
int planes_ClipWedge(View* view, PlanePoint* points, int n)
{
    // The three cuts pass the polygon back and forth between `points` and this buffer, so `points`
    // needs room for PLANES_MAX_POINTS too. After the third cut the result is in `work` and has to
    // be copied back.
    static PlanePoint work[PLANES_MAX_POINTS];
    const float k = view->invTanHalfFov;
    n = planes_ClipSide(points, n, work, k, 1.0f, 0.0f); // k*x >= -z
    if (n < 3) return 0;
    n = planes_ClipSide(work, n, points, -k, 1.0f, 0.0f); // k*x <= z
    if (n < 3) return 0;
    // Keeps z at 0.01 or more, so that planes_SubmitSide can divide by it.
    n = planes_ClipSide(points, n, work, 0.0f, 1.0f, -PLANES_NEAR);
    if (n < 3) return 0;
    memcpy(points, work, sizeof(PlanePoint) * size_t(n));
    return n;
}

// What the triangle path needs of one floor or ceiling. A null slope means the plane is flat at
// `height`; otherwise the heights come from the slope and `height` is not used.
struct PlaneSide
{
    bool ceiling;
    const Texture* texture;
    Slope* slope;
    float height;
    float angleSin, angleCos;
    float originX, originZ;
};

PlaneSide planes_Side(const Sector* s, bool ceiling)
{
    PlaneSide p{};
    p.ceiling = ceiling;
    const int plane = ceiling ? SECTOR_PLANE_CEILING : SECTOR_PLANE_FLOOR;
    p.texture = ceiling ? s->pCeilingTexture : s->pFloorTexture;
    const uint32_t slopedBit = ceiling ? SECTOR_SLOPED_CEILING : SECTOR_SLOPED_FLOOR;
    // The sector's flag decides, not the pointer: a slope without its flag is drawn flat.
    p.slope = (s->flags & slopedBit) ? (ceiling ? s->pCeilingSlope : s->pFloorSlope) : nullptr;
    p.height = ceiling ? s->ceilingY : s->floorY;
    Angle a = s->texAngle[plane];
    p.originX = s->offsetX[plane];
    p.originZ = s->offsetZ[plane];
    if (p.slope)
    {
        // A sloped plane takes its texture direction from the hinge wall, in place of the sector's
        // texture angle, and its origin from the second hinge point, in place of the offsets.
        a = Angle(0x6000 - (p.slope->hingeWall ? p.slope->hingeWall->angle : 0));
        float ox = p.slope->hinge2X, oz = p.slope->hinge2Z;
        if (!ceiling && (s->flags & 0x40))
        {
            ox -= s->offsetX[plane];
            oz -= s->offsetZ[plane];
        }
        p.originX = ox;
        p.originZ = oz;
    }
    Math_SinCos(a, &p.angleSin, &p.angleCos);
    return p;
}

// Emits one convex screen polygon (a clipped fan triangle) into the batch.
void planes_Emit(View* view, const PlaneCorner* c, int n, uint32_t slot, uint32_t alpha, float u0,
                 float v0)
{
    if (n < 3) return;
    float ox = 0.0f, oy = 0.0f;
    View_GetScreenOffset(&ox, &oy);
    const float W = float(view->width), H = float(view->height);
    const int32_t first = Display3D_Reserve(n, n - 2);
    for (int i = 0; i < n; ++i)
    {
        // The multiplication copies the level into the three colour bytes, so 128 becomes
        // 0x808080, and the alpha goes into the top byte.
        const uint32_t level = uint32_t(std::clamp(int32_t(c[i].light), 0, 255));
        // Positions are clamped to the view before the screen offset is added, so the polygon
        // stays inside the view's rectangle wherever that sits on the screen. The depth is turned
        // round: near is towards 0 and far towards 1.
        Display3DVertices[first + i] = Display3DVertex{std::clamp(c[i].sx, 0.0f, W) + ox,
                                                       std::clamp(c[i].sy, 0.0f, H) + oy,
                                                       std::clamp(1.0f - c[i].depth, 0.0f, 1.0f),
                                                       std::clamp(c[i].q, 0.0f, 1.0f),
                                                       level * 0x010101u | (alpha << 24),
                                                       0,
                                                       c[i].u - u0,
                                                       c[i].v - v0};
    }
    const uint32_t f = uint32_t(first);
    // A fan around the first corner: five corners give the triangles 0-1-2, 0-2-3 and 0-3-4, the n
    // - 2 that were reserved.
    for (int k = 2; k < n; ++k)
        Display3DTriangles[Display3DTriangleCount++] =
            Display3DTriangle{{f, f + uint32_t(k) - 1, f + uint32_t(k)}, slot, 0x3B23};
    Display3DVertexCount += n;
    Render_SetPlaneTriCount(Render_GetPlaneTriCount() + n - 2);
}

// Clips a screen polygon against row `limit` (keep rows >= limit when below, else <=),
// interpolating in 1/z.
int planes_ClipRow(View* view, const PlaneCorner* in, int n, PlaneCorner* out, float limit,
                   bool keepBelow, int32_t sectorLight)
{
    // `out` must have room for one corner more than a convex input has.
    int m = 0;
    for (int i = 0; i < n; ++i)
    {
        const PlaneCorner& p = in[i];
        const PlaneCorner& q = in[(i + 1) % n];
        const bool pin = keepBelow ? p.sy >= limit : p.sy <= limit;
        const bool qin = keepBelow ? q.sy >= limit : q.sy <= limit;
        if (pin) out[m++] = p;
        if (pin != qin)
        {
            // One end is inside and the other outside, so the two rows differ and the divisor is
            // not zero. The new corner then gets the limit itself as its row, free of rounding.
            const float t = (limit - p.sy) / (q.sy - p.sy);
            PlaneCorner r;
            r.sx = p.sx + (q.sx - p.sx) * t;
            r.sy = limit;
            r.q = p.q + (q.q - p.q) * t;
            // Perspective-correct: u/z, v/z and light/z run linearly on the screen; the depth is
            // taken from the distance itself, as at a corner (it does not run linearly, and a
            // corner far off the screen made the cut edge's depth much too far or too near).
            const float iq = r.q != 0.0f ? 1.0f / r.q : 0.0f;
            r.depth = r.q != 0.0f ? 1.0f / (iq + 1.1f) : p.depth + (q.depth - p.depth) * t;
            // For example, halfway between u 0 at q 1 and u 8 at q 0.5, q is 0.75 and u * q is 2,
            // so u is 2.67. A plain average would give 4 and bend the texture along the cut.
            r.u = (p.u * p.q + (q.u * q.q - p.u * p.q) * t) * iq;
            r.v = (p.v * p.q + (q.v * q.q - p.v * p.q) * t) * iq;
            // The light is looked up for the new corner's own distance and not blended from the
            // two ends.
            r.light = float(Render_GetSurfaceLightLevel(view, view->depthMapPtr, iq, sectorLight));
            out[m++] = r;
        }
    }
    return m;
}

// Projects the clipped outline onto one plane and emits it. Points are in view space with z at
// least PLANES_NEAR, and the sides were already tested for facing the eye.
void planes_SubmitSide(View* view, const Sector* sector, const PlaneSide& side,
                       const PlanePoint* points, int n, uint32_t alpha, int32_t light)
{
    float iw = 1.0f, ih = 1.0f;
    const uint32_t slot = planes_CardTexture(side.texture, &iw, &ih);
    static PlaneCorner corners[PLANES_MAX_POINTS];
    const float c = view->cosNegYaw, sn = view->sinNegYaw;
    for (int i = 0; i < n; ++i)
    {
        const float x = points[i].x, z = points[i].z;
        PlaneCorner& k = corners[i];
        k.q = 1.0f / z;
        k.sx = view->focal * k.q * x + view->centreXf;
        // Undoes the view's shift and turn to get the world position, which the slope's height and
        // the texture origin are given in.
        const float a = x - view->translateX, b = z - view->translateZ;
        const float wx = a * c - b * sn, wz = a * sn + b * c;
        const float h = side.slope ? Slope_HeightAt(side.slope, wx, wz) : side.height;
        // With the eye 5 above a floor, a focal of 160 and z at 8, the corner falls 5 * 160 / 8 =
        // 100 rows below the horizon.
        k.sy = view->horizonRowf - (h - view->eyeY) * view->focal * k.q;
        k.depth = 1.0f / (z + 1.1f);
        k.light = float(Render_GetSurfaceLightLevel(view, view->depthMapPtr, z, light));
        const float dx = wx - side.originX, dz = side.originZ - wz;
        k.u = -8.0f * (side.angleCos * dz + side.angleSin * dx) * iw;
        k.v = -8.0f * (side.angleCos * dx - side.angleSin * dz) * ih;
    }
    // Whole texture repeats are taken off, so the coordinates stay small on the card.
    const float u0 = std::round(corners[0].u), v0 = std::round(corners[0].v);
    const float H = float(view->height);
    for (int i = 1; i + 1 < n; ++i)
    {
        // A triangle grows to at most 4 corners at the top row's cut and 5 at the bottom's, so 8
        // places are enough.
        PlaneCorner tri[3] = {corners[0], corners[i], corners[i + 1]}, a[8], b[8];
        const int m = planes_ClipRow(view, tri, 3, a, 0.0f, true, light);
        const int k = planes_ClipRow(view, a, m, b, H, false, light);
        planes_Emit(view, b, k, slot, alpha, u0, v0);
    }
    (void)sector;
}

// Pushes the piece outwards unless told it already is, clips it to the wedge, then submits the
// floor and ceiling that face the eye. `points` is changed in place, so callers fill it again for
// the next piece.
void planes_DrawPolygon(View* view, Sector* sector, PlanePoint* points, int n, int drawFloor,
                        int drawCeiling, int expanded, uint32_t alpha)
{
    if (n < 3) return;
    if (!expanded)
    {
        // Pushed a hair apart from the centroid, closing seams between neighbouring pieces.
        float cx = 0.0f, cz = 0.0f;
        for (int i = 0; i < n; ++i) cx += points[i].x, cz += points[i].z;
        cx /= float(n), cz /= float(n);
        for (int i = 0; i < n; ++i)
        {
            const float dx = points[i].x - cx, dz = points[i].z - cz;
            const float len = std::sqrt(dx * dx + dz * dz);
            // A corner lying on the centroid has no direction to move in and stays where it is.
            if (len > 0.0f) points[i].x += dx / len * 0.03f, points[i].z += dz / len * 0.03f;
        }
    }
    // One clip serves both planes, since floor and ceiling share the same outline in x and z.
    n = planes_ClipWedge(view, points, n);
    if (n < 3) return;
    // The light comes from the current window, which must therefore be set up for this sector
    // before the call.
    const int32_t light = RenderWindow.light;
    const float eye = view->eyeY;
    const float ex = -view->negEyeX, ez = -view->negEyeZ;
    // Planes flagged as sky are left out here. For the rest, an eye exactly level with a plane
    // sees it edge-on and draws nothing.
    if (drawFloor && !(sector->flags & RENDER_SKY_FLOOR))
    {
        const PlaneSide side = planes_Side(sector, false);
        const bool visible =
            side.slope ? Slope_PointHeight(side.slope, ex, eye, ez) > 0.0f : side.height < eye;
        if (visible) planes_SubmitSide(view, sector, side, points, n, alpha, light);
    }
    if (drawCeiling && !(sector->flags & RENDER_SKY_CEILING))
    {
        const PlaneSide side = planes_Side(sector, true);
        const bool visible =
            side.slope ? Slope_PointHeight(side.slope, ex, eye, ez) < 0.0f : side.height > eye;
        if (visible) planes_SubmitSide(view, sector, side, points, n, alpha, light);
    }
}

// Overlay surfaces of linked sectors are see-through by their light.
uint32_t planes_Alpha(const Sector* sector, int expanded)
{
    // Pieces not marked as expanded are opaque. The others fade as the ambient rises: 20 gives an
    // alpha of 200, and 220 or more gives 0. The sector's own ambient counts when it has the flag,
    // otherwise that of the sector it is linked to.
    if (!expanded) return 255;
    if (sector->flags & RENDER_LINKED_OWN)
        return uint32_t(std::clamp(220 - sector->ambient, 0, 255));
    if (sector->pVAdjoin) return uint32_t(std::clamp(220 - sector->pVAdjoin->ambient, 0, 255));
    return 255;
}
} // namespace

// Sends a sector's outline to planes_DrawPolygon, whole if the sector is convex and otherwise in
// cached convex pieces. The points come from paViewVertices, so these must be up to date for this
// view. A sector with fewer than 3 vertices draws nothing.
void Planes_DrawSector3D(View* view, Sector* sector, int drawFloor, int drawCeiling,
                         int alreadyExpanded)
{
    if (!Display3DVertices || !sector->paViewVertices || sector->numVertices < 3) return;
    static PlanePoint points[PLANES_MAX_POINTS];
    const uint32_t alpha = planes_Alpha(sector, alreadyExpanded);
    if (sector->flags2 & SECTOR_CONVEX)
    {
        const int n = std::min(sector->numVertices, PLANES_MAX_OUTLINE);
        for (int i = 0; i < n; ++i)
            points[i] = PlanePoint{sector->paViewVertices[i].x, sector->paViewVertices[i].z};
        planes_DrawPolygon(view, sector, points, n, drawFloor, drawCeiling, alreadyExpanded, alpha);
        return;
    }
    const uint16_t* entry = Planes_GetCacheEntry(sector->index);
    // A missing cache entry is made on first use, provided the index is within the cache. If there
    // is still none afterwards, the sector is skipped.
    if (!entry && sector->index >= 0 && sector->index < Planes_GetCacheSize())
    {
        Planes_TriangulateSector(0, sector, sector->index);
        entry = Planes_GetCacheEntry(sector->index);
    }
    if (!entry) return;
    // An entry is a run of vertex numbers, each piece closed by an end mark, with one more mark
    // after the last piece. For example 0 1 2 END 0 2 3 END END is two triangles.
    while (*entry != PLANES_PIECE_END)
    {
        int n = 0;
        // Numbers beyond the sector's vertices are passed over, and so are those past the array's
        // limit, but the entry is still read up to the mark so the next piece starts in the right
        // place.
        for (; *entry != PLANES_PIECE_END; ++entry)
            if (*entry < sector->numVertices && n < PLANES_MAX_OUTLINE)
                points[n++] =
                    PlanePoint{sector->paViewVertices[*entry].x, sector->paViewVertices[*entry].z};
        ++entry;
        if (n >= 3)
            planes_DrawPolygon(view, sector, points, n, drawFloor, drawCeiling, alreadyExpanded,
                               alpha);
    }
}

// Covers the view with nine upright strips. Angles run as an arctangent across the screen while
// the card interpolates evenly, so working them out at the strip edges keeps the sky close to its
// true curve.
void Planes_DrawSky3D(View* view, Texture* texture)
{
    if (!Display3DVertices || !texture) return;
    float ox = 0.0f, oy = 0.0f;
    View_GetScreenOffset(&ox, &oy);
    const float w = float(view->width), h = float(view->height);
    float iw = 1.0f, ih = 1.0f;
    const uint32_t slot = planes_CardTexture(texture, &iw, &ih);
    World* world = World_GetWorld();
    const View* main = world && world->viewCount > 0 && world->views[0] ? world->views[0] : view;
    const float mw = float(main->width), mh = float(main->height);
    SystemServices* s = View_GetServices();
    const uint32_t ms = s && s->Now ? s->Now() : 0u;
    // Uses the low 16 bits of the clock, so the drift starts over after 65536 milliseconds. At a
    // factor of 1 it has then moved exactly one repeat and the restart cannot be seen; 32768
    // milliseconds give half a repeat.
    const float drift = float(ms & 0xFFFF) * planes_skyScroll / 65536.0f;
    const float k = 2.0f * view->invTanHalfFov / mw;
    auto vertical = [&](float rows)
    {
        const Angle a = Angle(int32_t(view->pitch) + Math_ArcTan(k * rows));
        return 1.0f + float(a) * planes_skyScaleY / 16384.0f * ih;
    };
    const float top = vertical(mh / 2.0f), bottom = vertical(mh / 2.0f - h);
    auto angleAt = [&](float x)
    { return float(view->yaw) + float(Math_ArcTan(k * (x - mw / 2.0f))); };
    const float strip = w / 9.0f;
    const uint32_t flags = (ox != 0.0f || oy != 0.0f) ? 0x3323u : 0x2323u;
    float L = 0.0f;
    for (int i = 0; i < 9; ++i)
    {
        // Each left edge is the last right edge truncated, so eight truncations would leave the
        // view's last column uncovered: the last strip ends at the view's edge.
        const float R = i == 8 ? w : L + strip;
        const float aL = angleAt(L);
        float aR = angleAt(R);
        // The right edge must not have a smaller angle than the left, or the strip would run
        // backwards through the texture. From 16380 to 20 one turn is added, which makes 16404.
        if (aR < aL) aR += std::ceil((aL - aR) / 16384.0f) * 16384.0f;
        const float hL = aL * planes_skyScaleX / 16384.0f * iw + drift;
        const float hR = aR * planes_skyScaleX / 16384.0f * iw + drift;
        const int32_t first = Display3D_Reserve(4, 2);
        const uint32_t white = 0xFFFFFFFFu;
        // The vertical coordinate goes first and the horizontal second. The depth of 0.9999 is
        // near the far end of the range planes_Emit uses, which puts the sky behind the planes.
        Display3DVertices[first + 0] = {ox + L, oy, 0.9999f, 0.0001f, white, 0, top, hL};
        Display3DVertices[first + 1] = {ox + L, oy + h, 0.9999f, 0.0001f, white, 0, bottom, hL};
        Display3DVertices[first + 2] = {ox + R, oy, 0.9999f, 0.0001f, white, 0, top, hR};
        Display3DVertices[first + 3] = {ox + R, oy + h, 0.9999f, 0.0001f, white, 0, bottom, hR};
        const uint32_t f = uint32_t(first);
        // The corners are stored as top left, bottom left, top right, bottom right, so both
        // triangles run from the top left through the bottom right.
        Display3DTriangles[Display3DTriangleCount++] = {{f, f + 2, f + 3}, slot, flags};
        Display3DTriangles[Display3DTriangleCount++] = {{f, f + 3, f + 1}, slot, flags};
        Display3DVertexCount += 4;
        Render_SetSkyTriCount(Render_GetSkyTriCount() + 2);
        // Starting on a whole column makes neighbouring strips overlap by a fraction and not leave
        // a gap: in a view 640 wide the first ends at 71.1 and the second starts at 71.
        L = float(int32_t(R));
    }
}
