// The sector walk, the wall projection and ordering, and the software wall passes. Inside the
// software frame every float becomes an integer by truncation (cvtTrunc), saturated where the
// value is a row or an index; the projection's column rounding is int(e + 0.5) truncated.
#include "eng/src/render.h"

#include "eng/src/render_objects.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/ecvt.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/math/emath.h"
#include "eng/src/render_polycache.h"
#include "util/src/display3d.h"
#include "util/src/shellstate.h"

namespace
{
// One pool for the walls of every sector met in a frame. render_Project appends a sector's walls
// and notes their first index and count in the sector, so a sector reached through several
// openings is projected once and later visits read the same run again. The entries must therefore
// stay as written until render_FrameStart empties the pool; the ordering step works on copies.
ProjectedWall render_projected[RENDER_MAX_PROJECTED];
int32_t render_projectedCount = 0;
// The walls left after ordering, one run for each sector visit, laid end to end as the walk goes
// deeper. The count grows through the whole frame and is not taken back when a visit ends, because
// openings and render_portal keep pointers to these entries while the sectors behind are walked.
ProjectedWall render_ordered[RENDER_MAX_ORDERED];
int32_t render_orderedCount = 0;
// 1 while the eye's sector is drawn and one more for each opening passed. It picks the row set of
// the view's clip arrays at (depth - 1) x width, so each increment needs its decrement at the end
// of the visit.
int32_t render_depth = 0;
RenderFrameStats render_stats{};
int render_projectionLogged = 0;

// Visits are counted in render_visited during the walk and copied to render_visitedLast when the
// next frame starts. Readers thus get the total of the last frame closed this way, not a count
// that is still growing.
int32_t render_visitedLast = 0, render_visited = 0;

// Stage timing for the benchmark: off unless asked for, so a frame reads no clock.
bool render_timing = false;
// Sums in milliseconds that run on over frames until Render_ResetStageTimes clears them.
// Render_DrawFrame takes a copy before the walk to tell this frame's share from what was there
// already.
RenderStageTimes render_times{};
using render_Clock = std::chrono::steady_clock;
inline render_Clock::time_point render_Stamp()
{
    return render_timing ? render_Clock::now() : render_Clock::time_point{};
}
inline void render_Add(double* stage, render_Clock::time_point since)
{
    if (render_timing)
        *stage += std::chrono::duration<double, std::milli>(render_Clock::now() - since).count();
}

// The opening the walk is looking through and the smaller of its two end depths. Null and 0 in the
// eye's sector. Each descent saves both, sets its own and puts the old ones back, so walls are
// tested against the nearest opening on the path and not against one of a branch that is finished.
const ProjectedWall* render_portal = nullptr;
float render_portalNear = 0.0f;

uint32_t render_debugFlags = 0;
int32_t render_fixedLightOn = 0;
int32_t render_fixedLight = 0;
// Non-zero keeps both walks in the sector they start in: its walls still add edges and windows,
// but no window is entered.
uint32_t render_noTraversal = 0;

// Eye light (one set for the whole program).
float render_lightLevel = 0.0f;
// These choose what render_FrameStart does with a lit eye light: fading out steps the level up
// towards 0, fading in steps it down, and with both clear the flicker of Render_ViewLightUpdate
// runs. Fading out is looked at first.
int render_fadingIn = 0, render_fadingOut = 0;
uint32_t render_lastFlicker = 0;

inline SystemServices* render_Services()
{
    return View_GetServices();
}

void render_LogError(const char* text)
{
    SystemServices* s = render_Services();
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (s && s->LogError) s->LogError("%s", text);
}

// Rows and columns become integers by truncation, saturated so that a wall end next to the eye
// (huge rows) cannot wrap around.
inline int32_t render_Int(float v)
{
    return cvtTruncSat(v);
}

inline uint32_t& render_LookedThrough(Wall* w)
{
    // Holds the frame number while the sector behind this wall's opening is being walked, and 0
    // again afterwards. The walk skips a wall marked so, which stops it from entering the same
    // opening a second time from deeper down and going round for ever.
    return w->reserved[0];
}

inline float render_Height(const Sector* s, bool ceiling, float wx, float wz)
{
    // A slope is used when both the flag and the slope record are there; with either missing the
    // flat height serves. The point is in world space, which is why the projection turns clipped
    // wall ends back into world positions for sloped sectors.
    if (ceiling)
    {
        if ((s->flags & SECTOR_SLOPED_CEILING) && s->pCeilingSlope)
            return Slope_HeightAt(s->pCeilingSlope, wx, wz);
        return s->ceilingY;
    }
    if ((s->flags & SECTOR_SLOPED_FLOOR) && s->pFloorSlope)
        return Slope_HeightAt(s->pFloorSlope, wx, wz);
    return s->floorY;
}

inline bool render_Sloped(const Sector* s)
{
    // Null is accepted and counts as flat, so a wall's two neighbours can be passed without asking
    // whether they exist.
    return s && (s->flags & (SECTOR_SLOPED_CEILING | SECTOR_SLOPED_FLOOR)) != 0;
}

// On the viewer's side of the line a-b (the view-space origin and the point on one side).
inline bool render_ViewerSide(float ax, float az, float bx, float bz, float px, float pz)
{
    // The view-space origin is the eye. Results 1 and 2 both mean that the point and the eye are
    // not on opposite sides, so 0 is the one answer that fails. A point within 0.001 of the line
    // passes whichever side the eye is on: offsets of -0.0005 and 5 give 1, 0.0005 and -5 give 2.
    return Math_PointsSideOfLine(ax, az, bx, bz, px, pz, 0.0f, 0.0f) != 0;
}
} // namespace

// ---- Textures -----------------------------------------------------------------------------

// A texture slot holds the handle of the block with the texture record; the record's pixels
// are a block of their own.
int Render_LockTexture(const Texture* slot, RenderTexture* out)
{
    *out = RenderTexture{};
    // On success two blocks stay locked, the record and its pixels, until Render_UnlockTexture
    // releases them. On failure nothing stays locked and out is all zero, so callers may unlock it
    // anyway. Every early return below relies on out having been cleared first.
    SystemServices* s = render_Services();
    if (!slot || !s) return 0;
    MHANDLE record = reinterpret_cast<MHANDLE>(const_cast<Texture*>(slot));
    const Texture* texture = static_cast<const Texture*>(s->HandleLock(record));
    if (!texture) return 0;
    const uint8_t* p = nullptr;
    // The sizes and the shift are checked before the pixels are locked, since the column code
    // builds masks from width - 1 and height - 1 and shifts by heightShift. A record that fails
    // counts as having no pixels.
    if (texture->pixels && texture->width > 0 && texture->height > 0 && texture->size > 0 &&
        texture->heightShift >= 0 && texture->heightShift < 16)
        p = static_cast<const uint8_t*>(s->HandleLock(texture->pixels));
    if (!p)
    {
        // The record was locked a few steps up and has to be given back, or its lock would outlive
        // this failed call.
        s->HandleUnlock(record);
        return 0;
    }
    out->record = record;
    out->texture = texture;
    out->pixels = p;
    // The loader widens every pixel block to at least the drawers' largest addressing.
    out->bytes = std::max(uint32_t(texture->size), TEXTURE_MIN_BLOCK);
    return 1;
}

void Render_UnlockTexture(RenderTexture* locked)
{
    // Pixels are set only by a lock that succeeded, so a zeroed or failed entry passes through
    // without effect, and so does a second unlock, as the entry is cleared below. The pixels go
    // first: their handle is read from the record, which must still be locked at that moment.
    if (locked->pixels)
    {
        render_Services()->HandleUnlock(locked->texture->pixels);
        render_Services()->HandleUnlock(locked->record);
    }
    *locked = RenderTexture{};
}

// ---- Mirrored texture offsets ---------------------------------------------------------------

// Running it twice restores every offset and angle (negation is its own inverse, the angles
// wrap in 16 bits).
void Render_MirrorLevel(void)
{
    SectorArray level{};
    if (!DB_GetLevelSectors(&level)) return;
    for (int32_t i = 0; i < level.count; ++i)
    {
        Sector& s = level.sectors[i];
        for (int k = 0; k < 4; ++k)
        {
            s.offsetX[k] = -s.offsetX[k];
            s.offsetZ[k] = -s.offsetZ[k];
            // Negation wraps within 16 bits and still gives the opposite turn in the low 14: 4096
            // becomes 61440, which masks to 12288, a quarter turn the other way.
            s.texAngle[k] = Angle(-s.texAngle[k]);
        }
        for (int32_t w = 0; w < s.numWalls; ++w)
        {
            Wall& wall = s.paWalls[w];
            for (int k = 0; k < 4; ++k)
            {
                wall.offsetX[k] = -wall.offsetX[k];
                wall.offsetY[k] = -wall.offsetY[k];
            }
        }
    }
}

// ---- Texture warp ---------------------------------------------------------------------------

namespace
{
// The software walk's warped surface. It is filled again for each sector visit that shows a
// liquid, and is read by that sector's plane drawing before the walk goes on to another sector.
uint8_t render_warpTexture[64 * 64];
} // namespace

// Each row shifted sideways by a sine of its index and each column along itself by a cosine,
// both running with the clock. Rows (0 .. height - 1) and columns (0 .. width - 1) each wrap by
// their own size, so a rectangular texture is never read past its end.
void Render_WarpTexture(const uint8_t* source, int32_t width, int32_t height, uint8_t* dest,
                        float amplitude, float speed, int32_t mode)
{
    // Mode 0 is the one warp there is; with another mode, a missing buffer or an empty size the
    // destination is left as it was.
    if (mode != 0 || !source || !dest || width <= 0 || height <= 0) return;
    // Wrapping is done with & (size - 1), which is right for powers of two alone, and 4096 is the
    // length of the two shift tables below.
    if ((width & (width - 1)) || (height & (height - 1)) || width > 4096 || height > 4096) return;
    int32_t sw = 0, sh = 0;
    while ((1 << sw) < width) ++sw;
    while ((1 << sh) < height) ++sh;
    if (width == height) sh = sw;
    // With the shift at log2 of the size, one pass over the texture is a whole turn of the wave,
    // so the last row meets the first without a jump: 64 rows take 1 << (14 - 6) = 256 units each,
    // and 64 x 256 = 16384. Sizes under 64 keep the step of 64 rows, so they show a part of the
    // wave.
    sw = std::max(sw, 6);
    sh = std::max(sh, 6);
    SystemServices* s = render_Services();
    // Without a clock the phase stays 0 and the surface is bent but does not move.
    const uint32_t ticks = s && s->Now ? s->Now() : 0;
    // The product is made in double and cut down as a 64-bit integer, because ticks times speed
    // can outgrow 32 bits. Keeping 16 bits leaves the motion smooth at the wrap, as 65536 units
    // are exactly four turns.
    const int32_t phase = int32_t(int64_t(double(ticks) * double(speed)) & 0xFFFF);
    // Static because the pair takes 32 KB, which is much to put on the stack. All calls share it,
    // so two warps must not run at the same time.
    static int32_t rs[4096], cs[4096];
    // The shifts are worked out once per row and once per column, then looked up for each texel.
    // At phase 0 with amplitude 4, row 16 of 64 has angle 16 x 256 = 4096, a sine of 1, and so
    // takes its texels from four columns further on.
    for (int32_t i = 0; i < height; ++i)
        rs[i] = cvtTruncSat(Math_Sin(Angle((i << (14 - std::min(sh, 14))) + phase)) * amplitude);
    for (int32_t j = 0; j < width; ++j)
        cs[j] = cvtTruncSat(Math_Cos(Angle((j << (14 - std::min(sw, 14))) + phase)) * amplitude);
    // Column-major: texel (column j, row i) at j x height + i.
    for (int32_t j = 0; j < width; ++j)
        for (int32_t i = 0; i < height; ++i)
            dest[size_t(j) * size_t(height) + size_t(i)] =
                source[size_t((j + rs[i]) & (width - 1)) * size_t(height) +
                       size_t((cs[j] + i) & (height - 1))];
}

// ---- Switches and counters ------------------------------------------------------------------

int32_t Render_GetFixedLightMode(void)
{
    return render_fixedLightOn;
}

void Render_SetFixedLightMode(int32_t on)
{
    render_fixedLightOn = on;
}

int32_t Render_GetFixedLight(void)
{
    return render_fixedLight;
}

void Render_SetFixedLight(int32_t light)
{
    render_fixedLight = light;
}

void Render_SetAdjoinTraversal(uint32_t off)
{
    render_noTraversal = off;
}

void Render_ToggleAdjoinTraversal(void)
{
    // Every bit is flipped, so 0 becomes non-zero and stops the walk at its first sector, and a
    // second call brings the former value back.
    render_noTraversal = ~render_noTraversal;
}

namespace
{
// Triangles of the current frame on the triangle path. wall_SubmitQuad3D adds two to the wall
// count for each piece it writes; Render_DrawFrame3D sets all three to 0 before anything is drawn.
int32_t render_wallTris = 0, render_planeTris = 0, render_skyTris = 0;
} // namespace

int32_t Render_GetWallTriCount(void)
{
    return render_wallTris;
}
void Render_SetWallTriCount(int32_t count)
{
    render_wallTris = count;
}
int32_t Render_GetPlaneTriCount(void)
{
    return render_planeTris;
}
void Render_SetPlaneTriCount(int32_t count)
{
    render_planeTris = count;
}
int32_t Render_GetSkyTriCount(void)
{
    return render_skyTris;
}
void Render_SetSkyTriCount(int32_t count)
{
    render_skyTris = count;
}

void Render_SetStageTiming(int on)
{
    render_timing = on != 0;
}

void Render_GetStageTimes(RenderStageTimes* out)
{
    *out = render_times;
}

void Render_ResetStageTimes(void)
{
    render_times = RenderStageTimes{};
}

void Render_SetViewColorMap(View* view, MHANDLE colourMap, MHANDLE depthMap)
{
    view->colourMap = colourMap;
    view->depthMap = depthMap;
    // Both maps are needed together, so one missing handle marks the whole set as absent.
    view->colourMapSet = colourMap && depthMap ? 1 : 0;
}

namespace
{
// The sky is found during the walk but has to be drawn before it. render_Planes3D notes the
// texture of a sky sector here, and the next Render_DrawFrame3D draws it first and clears it, so
// the sky of a frame comes from what the frame before met.
Texture* render_skyTexture = nullptr;
} // namespace

Texture* Render_GetSkyTexture(void)
{
    return render_skyTexture;
}

void Render_SetSkyTexture(Texture* texture)
{
    render_skyTexture = texture;
}

int32_t Render_GetSectorsDrawn(void)
{
    return render_visitedLast;
}

void Render_GetStats(uint32_t* out)
{
    // The caller's array must hold nine values: four pairs of a peak and its limit, then the
    // sector count.
    int32_t windows = 0, edges = 0, wallWindows = 0, perSector = 0;
    Render_GetClipPeaks(&windows, &edges, &wallWindows, &perSector);
    out[0] = uint32_t(windows);
    out[1] = MAX_ACTIVEWINDOWS;
    out[2] = uint32_t(edges);
    out[3] = MAXWALLEDGES;
    out[4] = uint32_t(wallWindows);
    out[5] = MAXWALLWINDOWS;
    out[6] = uint32_t(perSector);
    out[7] = MAX_ADJOINING_SECTORS;
    out[8] = uint32_t(render_visitedLast);
}

const RenderFrameStats* Render_GetFrameStats(void)
{
    // The plane pixel counts live in the plane drawers and are fetched at the moment of the call.
    // The pointer returned is to the running statistics, which the next frame clears, so a caller
    // that wants to keep them copies them.
    render_stats.planePixels = Planes_PixelCount();
    render_stats.planeSlopePixels = Planes_SlopePixelCount();
    return &render_stats;
}

// ---- Projection ---------------------------------------------------------------------------

namespace
{
// Clips the view-space ends to the view cone and projects them (the wall's texel length L);
// the columns, depths, cut and slope go to out. Walls facing away are rejected when asked.
bool render_ProjectEnds(View* view, Wall* wall, float x1, float z1, float x2, float z2, float L,
                        bool backFaces, ProjectedWall* out)
{
    // A wall with one end behind the eye goes on, since the part in front may be seen; the cuts
    // below bring that end onto the edge of the view cone.
    if (z1 < 0.0f && z2 < 0.0f) return false;
    const float k = view->invTanHalfFov, invK = view->tanHalfFov;
    const float f = view->focal, c = view->centreXf;
    // Multiplying x by the inverse half-angle tangent makes the cone's sides the lines kx = z and
    // kx = -z, so each side test is a plain comparison.
    float kx1 = k * x1, kx2 = k * x2;
    // Both ends beyond the same side means nothing of the wall is in view. Ends beyond opposite
    // sides pass, because such a wall crosses the whole view.
    if (kx1 < -z1 && kx2 < -z2) return 0;
    if (kx1 > z1 && kx2 > z2) return 0;
    float dx = x2 - x1, dz = z2 - z1;
    // The cross product of the wall's direction and its start tells which face the eye sees. From
    // (-1, 2) to (1, 2) it is 2 x 2 - (-1) x 0 = 4 and the wall is kept; run the other way it is
    // -4 and the wall is dropped.
    if (backFaces && dx * z1 - x1 * dz < 0.0f) return false;
    float uCut = 0.0f;
    float dk = kx2 - kx1;
    float e;
    if (kx2 <= z2)
        e = (f / z2) * x2 + c;
    else
    {
        // The end lies past the right side, so the wall is cut where kx = z. With ends (0, 2) and
        // (4, 2) in scaled x, num is -8, div is 0 - 4 = -4 and the cut has depth t = 2.
        const float num = kx1 * z2 - kx2 * z1;
        const float div = dz - dk;
        const float t = div == 0.0f ? num : num / div;
        float g = 0.0f;
        // The fraction cut off is taken along the wall's longer direction, so the divisor is not
        // the one that may be near zero. It comes out negative here: in the example (2 - 4) / 4 =
        // -0.5, which halves the texel length.
        if (std::fabs(dx) < std::fabs(dz))
            g = (t - z2) / dz;
        else if (dx != 0.0f)
            g = (t - kx2) / dk;
        x2 = t * invK;
        z2 = t;
        kx2 = t;
        if (g != 0.0f) L = L + g * L;
        // The cut on the left works from these differences, so they must describe the wall as
        // already shortened on the right.
        dx = x2 - x1;
        dk = t - kx1;
        dz = t - z1;
        e = f * invK + c;
    }
    // The right end is exclusive: its rounded column belongs to the next wall. Two walls meeting
    // at 100.3 get last = 100 - 1 = 99 and first = 100, so they neither overlap nor leave a gap.
    const int32_t last = render_Int(e + 0.5f) - 1;
    float s;
    if (kx1 >= -z1)
        s = (f / z1) * x1 + c;
    else
    {
        // The same cut at the left side, where kx = -z. Ends (-4, 2) and (0, 2) give num = 8, div
        // = 4 and depth 2, with half of the wall cut away.
        const float num = kx2 * z1 - kx1 * z2;
        const float div = dz + dk;
        const float t = div == 0.0f ? num : num / div;
        float g = 0.0f;
        if (std::fabs(dx) < std::fabs(dz))
            g = (t - z1) / dz;
        else if (dx != 0.0f)
            g = -(kx1 + t) / dk;
        x1 = -t * invK;
        z1 = t;
        if (g != 0.0f)
        {
            // Texels lost at the start have to be remembered, because texture positions are later
            // measured from the cut end. Adding uCut back keeps the texture still on the wall
            // while the view's left side sweeps over it. A cut at the right end needs no such
            // correction.
            uCut = g * L;
            L = L - uCut;
        }
        dx = x2 - x1;
        dz = z2 - t;
        s = c - f * invK;
    }
    const int32_t first = render_Int(s + 0.5f);
    // A wall too narrow to own a column ends here, though both its ends may be in view.
    if (last < first) return false;
    out->wall = wall;
    out->firstColumn = first;
    out->lastColumn = last;
    out->z1 = z1;
    out->z2 = z2;
    out->uCut = uCut;
    out->x1 = x1;
    out->x2 = x2;
    out->curFirst = first;
    out->curLast = last;
    // The line is kept as a slope against its longer direction, so the slope stays within -1 and 1
    // and the division is by the larger difference. ColumnMap reads zMajor to know which of its
    // two forms applies, and texelsPerUnit is measured along the same direction.
    if (std::fabs(dx) <= std::fabs(dz))
    {
        out->zMajor = 1;
        out->slope = dx / dz;
        out->texelsPerUnit = L / dz;
    }
    else
    {
        out->zMajor = 0;
        out->slope = dz / dx;
        out->texelsPerUnit = L / dx;
    }
    return true;
}
} // namespace

int wall_ProjectWall(View* view, Wall* wall, ProjectedWall* out, int slopes)
{
    // Works from the view-space vertices, so render_Project must have turned the sector's vertices
    // for this frame already. World lengths become texels at 8 to the unit.
    if (!render_ProjectEnds(view, wall, wall->pViewV1->x, wall->pViewV1->z, wall->pViewV2->x,
                            wall->pViewV2->z, wall->length * 8.0f, true, out))
        return 0;
    const float x1 = out->x1, z1 = out->z1, x2 = out->x2, z2 = out->z2;
    if (slopes)
    {
        // The reverse of render_Project's turn, applied to the ends after clipping. A sloped floor
        // or ceiling has to be measured where the wall was cut, not at its vertices, or its
        // outline would lean wrongly. Without slopes these four fields are not filled, and the
        // flat heights make no use of them.
        const float C = view->cosNegYaw, S = view->sinNegYaw;
        const float ex = -view->negEyeX, ez = -view->negEyeZ;
        out->worldX1 = x1 * C - z1 * S + ex;
        out->worldZ1 = z1 * C + x1 * S + ez;
        out->worldX2 = x2 * C - z2 * S + ex;
        out->worldZ2 = z2 * C + x2 * S + ez;
    }
    return 1;
}

int wall_ProjectSectorWalls(View* view, Sector* sector, ProjectedWall* out, int capacity)
{
    int n = 0;
    for (int32_t i = 0; i < sector->numWalls; ++i)
    {
        Wall* w = &sector->paWalls[i];
        // A neighbour's slope counts as well, because the wall's upper and lower parts end at the
        // neighbour's ceiling and floor.
        const int slopes =
            render_Sloped(sector) || render_Sloped(w->pAdjoin) || render_Sloped(w->pDAdjoin);
        if (n >= capacity)
        {
            // The pool is full: the rest of this frame's walls are not projected.
            ++render_stats.projectionDropped;
            // One message a frame is enough; render_FrameStart arms it again.
            if (!render_projectionLogged)
            {
                render_projectionLogged = 1;
                render_LogError("wall_ProjectSectorWalls:  exceeded MAXWALLEDGES\n");
            }
            return n;
        }
        // A rejected wall does not advance n, so the next one is written over whatever it left in
        // the slot.
        if (wall_ProjectWall(view, w, &out[n], slopes)) ++n;
    }
    return n;
}

int wall_IsBeyondPortal(const Wall* w, const Wall* p)
{
    // In the sector the walk starts in there is no opening to look through, so every wall counts.
    if (!p) return 1;
    const float xa = p->pViewV1->x, za = p->pViewV1->z, xb = p->pViewV2->x, zb = p->pViewV2->z;
    const float x1 = w->pViewV1->x, z1 = w->pViewV1->z, x2 = w->pViewV2->x, z2 = w->pViewV2->z;
    // The sign of A tells the side of the opening's line. For an opening from (-1, 2) to (1, 2),
    // the eye at the origin gives 4 and a point at depth 3 gives -2, so negative is beyond it.
    auto A = [&](float px, float pz) { return (px - xa) * (zb - za) - (pz - za) * (xb - xa); };
    // Both ends on the eye's side, or on the line within the tolerance, means that the wall cannot
    // be seen through the opening. This also drops the wall that coincides with the opening on its
    // far side.
    if (A(x1, z1) > -0.001f && A(x2, z2) > -0.001f) return 0;
    auto B = [&](float px, float pz) { return (px - x1) * (z2 - z1) - (pz - z1) * (x2 - x1); };
    // The test turned round: when both ends of the opening lie behind the wall's own line or on
    // it, the wall stands between the eye and the opening's plane and is not part of what is seen
    // through it.
    if (B(xa, za) < 0.001f && B(xb, zb) < 0.001f) return 0;
    return 1;
}

namespace
{
struct WallEnds
{
    float x1, z1, x2, z2;
};

inline WallEnds render_Ends(const ProjectedWall& p)
{
    // The whole wall's vertices are used, not the clipped ends, so the order of two walls does not
    // depend on where the view or a split has cut them.
    return WallEnds{p.wall->pViewV1->x, p.wall->pViewV1->z, p.wall->pViewV2->x, p.wall->pViewV2->z};
}

// Is W in front of O.
bool render_InFront(const ProjectedWall& W, const ProjectedWall& O)
{
    const WallEnds w = render_Ends(W), o = render_Ends(O);
    const float wmin = std::min(w.z1, w.z2), wmax = std::max(w.z1, w.z2);
    const float omin = std::min(o.z1, o.z2), omax = std::max(o.z1, o.z2);
    // When the depth ranges do not meet, the nearer range wins and any one end of each wall is
    // enough to tell.
    if (wmax < omin || wmin > omax) return w.z1 < o.z1;
    // With overlapping depths each wall is judged against the other's line. The first pair says
    // which ends of O lie on the eye's side of W, the second which ends of W lie on the eye's side
    // of O.
    const bool o1w = render_ViewerSide(w.x1, w.z1, w.x2, w.z2, o.x1, o.z1);
    const bool o2w = render_ViewerSide(w.x1, w.z1, w.x2, w.z2, o.x2, o.z2);
    const bool w1o = render_ViewerSide(o.x1, o.z1, o.x2, o.z2, w.x1, w.z1);
    const bool w2o = render_ViewerSide(o.x1, o.z1, o.x2, o.z2, w.x2, w.z2);
    // A W that starts nearer is in front when O is wholly behind its line or W is wholly before
    // O's. A W that starts farther needs both some end of its own before O and some end of O
    // behind it.
    if (w.z1 < o.z1) return (!o1w && !o2w) || (w1o && w2o);
    return (w1o || w2o) && (!o1w || !o2w);
}

bool render_Skip(const View* view, const ProjectedWall& p, const ProjectedWall* portal)
{
    // Cheap tests come first and the opening's line test last. A wall whose opening is being
    // walked right now is left out, then walls no deeper than the opening, then walls outside the
    // window's columns.
    if (render_LookedThrough(p.wall) == uint32_t(view->frameCounter)) return true;
    if (p.z1 <= render_portalNear && p.z2 <= render_portalNear) return true;
    if (p.curFirst > RenderWindow.windowRight || p.curLast < RenderWindow.windowLeft) return true;
    if (!wall_IsBeyondPortal(p.wall, portal ? portal->wall : nullptr)) return true;
    return false;
}
} // namespace

int wall_ResolveWallList(View* view, ProjectedWall* out, const ProjectedWall* in, int count,
                         int capacity, const ProjectedWall* portal)
{
    // Each column may end up with one wall at most: the entries of out have ranges that do not
    // overlap, and every candidate either gives up its shared columns, takes them from an entry,
    // or is dropped. The list comes out in no useful order, so the callers sort it by first
    // column.
    ProjectedWall split[RENDER_MAX_SPLITS];
    int splits = 0;
    int n = 0;
    if (capacity <= 0) return 0;
    // The limit grows while the loop runs. A piece split off a wall is put at the end of split and
    // comes round later as a candidate of its own, because it may still meet other entries.
    for (int ci = 0; ci < count + splits; ++ci)
    {
        const ProjectedWall& cand = ci < count ? in[ci] : split[ci - count];
        // Pieces are not tested again; the wall they were cut from has passed.
        if (ci < count && render_Skip(view, cand, portal)) continue;
        ProjectedWall W = cand;
        W.curFirst = std::max(W.curFirst, RenderWindow.windowLeft);
        W.curLast = std::min(W.curLast, RenderWindow.windowRight);
        bool dropped = W.curFirst > W.curLast;
        for (int oi = 0; oi < n && !dropped;)
        {
            ProjectedWall& O = out[oi];
            if (!(O.curLast >= W.curFirst && O.curFirst <= W.curLast))
            {
                ++oi;
                continue;
            }
            // O lies inside W's columns. If W is in front, O vanishes; otherwise O keeps its
            // columns and W is cut around it.
            if (O.curFirst >= W.curFirst && O.curLast <= W.curLast)
            {
                if (render_InFront(W, O))
                {
                    // The last entry fills the hole, and oi stays where it is so that the moved
                    // entry is compared too.
                    out[oi] = out[--n];
                    continue;
                }
                // O leaves W visible on both sides. With W at 10..50 and O at 20..30, 31..50 is
                // queued as a piece and W goes on as 10..19. With no room for another piece, W is
                // dropped whole.
                if (O.curFirst > W.curFirst && O.curLast < W.curLast)
                {
                    if (splits >= RENDER_MAX_SPLITS)
                    {
                        dropped = true;
                        break;
                    }
                    split[splits] = W;
                    split[splits].curFirst = O.curLast + 1;
                    ++splits;
                    W.curLast = O.curFirst - 1;
                }
                else if (O.curFirst > W.curFirst)
                    W.curLast = O.curFirst - 1;
                else
                    W.curFirst = O.curLast + 1;
            }
            else if (W.curFirst >= O.curFirst && W.curLast <= O.curLast)
            {
                // W lies inside O's columns, so being behind means nothing of it is seen.
                if (!render_InFront(W, O))
                {
                    dropped = true;
                    break;
                }
                // W hides the middle of O. With O at 10..50 and W at 20..30, O is cut to 10..19
                // and 31..50 is queued, while W keeps its range. This changes an entry that is
                // already in out, which is why the last step looks for empty ones.
                if (O.curFirst < W.curFirst && O.curLast > W.curLast)
                {
                    if (splits >= RENDER_MAX_SPLITS)
                    {
                        dropped = true;
                        break;
                    }
                    split[splits] = O;
                    split[splits].curFirst = W.curLast + 1;
                    ++splits;
                    O.curLast = W.curFirst - 1;
                }
                else if (O.curFirst < W.curFirst)
                    O.curLast = W.curFirst - 1;
                else
                    O.curFirst = W.curLast + 1;
            }
            else
            {
                // The ranges overlap at one side only, so the shared columns go to one wall or the
                // other and no piece is needed.
                const WallEnds w = render_Ends(W), o = render_Ends(O);
                const float wmin = std::min(w.z1, w.z2), wmax = std::max(w.z1, w.z2);
                const float omin = std::min(o.z1, o.z2), omax = std::max(o.z1, o.z2);
                const bool overlap = omin <= wmax && wmin <= omax;
                if (O.curFirst < W.curFirst)
                {
                    // O covers W's left end.
                    bool oKeeps;
                    // With overlapping depths, O keeps the shared columns when the covered end of
                    // W is behind O's line, or when the end of O that reaches into W is on the
                    // eye's side of W. Otherwise the two ends that meet in those columns are
                    // compared by depth directly.
                    if (overlap)
                        oKeeps = !render_ViewerSide(o.x1, o.z1, o.x2, o.z2, w.x1, w.z1) ||
                                 render_ViewerSide(w.x1, w.z1, w.x2, w.z2, o.x2, o.z2);
                    else
                        oKeeps = o.z2 <= w.z1;
                    if (oKeeps)
                        W.curFirst = O.curLast + 1;
                    else
                        O.curLast = W.curFirst - 1;
                }
                else
                {
                    // O covers W's right end.
                    bool oKeeps;
                    // The mirror image for W's right end: its second vertex and O's first are the
                    // ends that share columns here.
                    if (overlap)
                        oKeeps = !render_ViewerSide(o.x1, o.z1, o.x2, o.z2, w.x2, w.z2) ||
                                 render_ViewerSide(w.x1, w.z1, w.x2, w.z2, o.x1, o.z1);
                    else
                        oKeeps = o.z1 <= w.z2;
                    if (oKeeps)
                        W.curLast = O.curFirst - 1;
                    else
                        O.curFirst = W.curLast + 1;
                }
            }
            // W may have lost its last column in this round. Marking it dropped ends the loop
            // before an empty range is compared with further entries.
            if (W.curFirst > W.curLast) dropped = true;
            ++oi;
        }
        if (!dropped && W.curFirst <= W.curLast)
        {
            out[n++] = W;
            if (n >= capacity) break;
        }
    }
    // Cuts can leave an entry empty when a later wall took its last columns.
    int kept = 0;
    // Closes the gaps in place; the entries kept stay in the order they had.
    for (int i = 0; i < n; ++i)
        if (out[i].curFirst <= out[i].curLast) out[kept++] = out[i];
    return kept;
}

int wall_ClipConvexWallList(View* view, ProjectedWall* out, const ProjectedWall* in, int count,
                            int capacity, const ProjectedWall* portal)
{
    if (count <= 0 || capacity <= 0) return 0;
    int start = 0;
    // Walls of a convex sector do not hide one another, so no comparison is needed, only the right
    // starting point in the ring. With first columns 40, 60, 5, 20 the last starts left of the
    // first, the drop from 60 to 5 is found at index 2, and the walk round gives 5, 20, 40, 60.
    // The result is therefore already in order.
    if (count > 1 && in[count - 1].curFirst < in[0].curFirst)
    {
        for (int i = count - 1; i > 0; --i)
            if (in[i].curFirst < in[i - 1].curFirst)
            {
                start = i;
                break;
            }
    }
    int n = 0;
    for (int k = 0; k < count; ++k)
    {
        // The index wraps, so the walls before the starting point follow those after it.
        const ProjectedWall& p = in[(start + k) % count];
        if (p.curLast < p.curFirst || render_Skip(view, p, portal)) continue;
        ProjectedWall W = p;
        W.curFirst = std::max(W.curFirst, RenderWindow.windowLeft);
        W.curLast = std::min(W.curLast, RenderWindow.windowRight);
        out[n++] = W;
        if (n >= capacity) break;
    }
    return n;
}

// ---- Wall passes ----------------------------------------------------------------------------

namespace
{
// List lengths taken just before a pass adds its edge and window. If a length has not grown,
// nothing was added, and the correction of the last entry must leave the previous wall's entry
// alone.
int32_t render_edgesBefore = 0, render_windowsBefore = 0;

enum PassKind
{
    // The kind settles which parts are textured, which rows bound the opening and whether a window
    // is added. A solid pass covers the full height and adds no window. An opening pass draws no
    // texture, but still writes the clip rows, the depths, the edge and the window.
    PASS_SOLID,
    PASS_UPPER,
    PASS_LOWER,
    PASS_UPPER_LOWER,
    PASS_OPENING
};

// Per-column mapping of a projected wall: depth and texel distance along the wall. The wall's
// terms are taken once (the same operations in the same order as taken per column).
struct ColumnMap
{
    const float* rays = nullptr; // the rays' z for a wall not z-major, x for a z-major one
    bool zMajor = false;
    float slope = 0, base = 0, origin = 0, texelsPerUnit = 0;
    ColumnMap() = default;
    ColumnMap(const ProjectedWall* p, const float* rayZ, const float* rayX)
        : rays(p->zMajor ? rayX : rayZ), zMajor(p->zMajor != 0), slope(p->slope),
          texelsPerUnit(p->texelsPerUnit)
    {
        if (!zMajor)
        {
            // In this form the wall is z = slope x x + base and a column's ray is z = r x x, so
            // they meet at x = base / (r - slope). A wall at depth 2 with slope 0 and a ray of 4
            // meet at x = 0.5. The other form swaps x and z.
            base = p->z1 - p->slope * p->x1;
            origin = p->x1;
        }
        else
        {
            base = p->x1 - p->slope * p->z1;
            origin = p->z1;
        }
        z1 = p->z1;
    }
    float z1 = 0;
    inline void At(int32_t x, float* depth, float* u) const
    {
        if (!zMajor)
        {
            // Taking off the origin leaves the distance from the clipped start, which serves both
            // the depth and the texel position; uCut is still to be added by the caller.
            const float xHit = base / (rays[x] - slope) - origin;
            *depth = xHit * slope + z1;
            *u = xHit * texelsPerUnit;
        }
        else
        {
            const float d = base / (rays[x] - slope);
            *depth = d;
            *u = (d - origin) * texelsPerUnit;
        }
    }
    // At for columns x .. x + n - 1, four a step: the same operations in the same order as
    // At, so the same bits, with the divisions in flight together.
    void Run(int32_t x, int32_t n, float* depth, float* u) const
    {
        int32_t i = 0;
#ifdef __SSE2__
        const __m128 b = _mm_set1_ps(base), s = _mm_set1_ps(slope), o = _mm_set1_ps(origin);
        const __m128 t = _mm_set1_ps(texelsPerUnit), z = _mm_set1_ps(z1);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 q = _mm_div_ps(b, _mm_sub_ps(_mm_loadu_ps(rays + x + i), s));
            if (!zMajor)
            {
                const __m128 xHit = _mm_sub_ps(q, o);
                _mm_storeu_ps(depth + i, _mm_add_ps(_mm_mul_ps(xHit, s), z));
                _mm_storeu_ps(u + i, _mm_mul_ps(xHit, t));
            }
            else
            {
                _mm_storeu_ps(depth + i, q);
                _mm_storeu_ps(u + i, _mm_mul_ps(_mm_sub_ps(q, o), t));
            }
        }
#endif
        // Columns left over from the steps of four, or all of them where the vector form is not
        // built in.
        for (; i < n; ++i) At(x + i, depth + i, u + i);
    }
};

// The fraction along the clipped wall that column x sees (0 at the start, 1 at the end).
inline float render_Fraction(const View* view, const ProjectedWall* p, int32_t x)
{
    const float xc = float(x) - view->centreXf;
    const float f = view->focal;
    const float den = xc * (p->z2 - p->z1) - (p->x2 - p->x1) * f;
    // A zero divisor means the column's ray runs along the wall, so there is no crossing and the
    // start is taken.
    if (den == 0.0f) return 0.0f;
    return (p->x1 * f - p->z1 * xc) / den;
}

// A row outline: value at curFirst and step per column.
struct Outline
{
    float start, end; // rows at firstColumn and lastColumn
    float value, step;
    void Set(float a, float b, const ProjectedWall* p)
    {
        // The step is found over the projected columns, while the value starts at the first column
        // still visible. Cutting a wall thus shifts where its outline begins without changing its
        // slant: rows 100 to 140 over columns 10..50 step by 1, and a wall cut to start at 30
        // begins at 120. A single column has step 0.
        start = a;
        end = b;
        step = p->lastColumn == p->firstColumn ? 0.0f
                                               : (b - a) / float(p->lastColumn - p->firstColumn);
        value = a + step * float(p->curFirst - p->firstColumn);
    }
};

struct DrawerPair
{
    DrawFunc plain, shaded;
};

inline DrawerPair render_OpaquePair(int32_t height)
{
    // Four texture heights have drawers of their own; any other height takes slots 5 and 0, the
    // pair the opaque sign uses as well. The plain one serves columns without a shade row.
    switch (height)
    {
        case 512:
            return DrawerPair{DrawSlot[6], DrawSlot[1]};
        case 256:
            return DrawerPair{DrawSlot[7], DrawSlot[2]};
        case 128:
            return DrawerPair{DrawSlot[8], DrawSlot[3]};
        case 64:
            return DrawerPair{DrawSlot[9], DrawSlot[4]};
        default:
            return DrawerPair{DrawSlot[5], DrawSlot[0]};
    }
}

// One textured part of a wall: its texture, offsets and texel heights at both ends.
struct Part
{
    RenderTexture tex;
    DrawerPair drawers;
    float uOffset, vOffset;
    // H1 and H2 come from the world heights times 8. When they differ by less than 0.0001,
    // perspectiveH is false and no fraction along the wall is needed for the height.
    float H1, H2;       // texel heights at the two ends
    float vOff1, vOff2; // slope offsets at the two ends
    bool perspectiveH;
    bool slopeOff;
    // The texture's terms every column takes, read once; fits: every column the width mask
    // can give lies inside the pixels, so no column needs the test.
    int32_t widthMask, width, heightShift;
    uint32_t heightMask;
    size_t height;
    bool fits;
};

void render_SetPart(Part* part, const Texture* texture, float uOffset, float vOffset, float top1,
                    float bottom1, float top2, float bottom2, float flatFloor, bool slopedBottom)
{
    // If the lock fails, the texture terms below are not set. Both users test tex.pixels first, so
    // the part is then skipped while its wall still writes clip rows and depths.
    Render_LockTexture(texture, &part->tex);
    if (part->tex.pixels)
    {
        const Texture* t = part->tex.texture;
        part->drawers = render_OpaquePair(t->height);
        part->width = t->width;
        part->widthMask = t->width - 1;
        part->heightShift = t->heightShift;
        part->heightMask = uint32_t(t->height - 1);
        part->height = size_t(t->height);
        // The largest column start the mask can give, plus one column's height, against the
        // block's size. A 64 x 64 texture with shift 6 reaches 63 x 64 + 64 = 4096. The sum is
        // made in 64 bits so that a large shift cannot wrap it into a small number.
        part->fits =
            t->width >= 1 && t->height >= 0 && t->heightShift >= 0 && t->heightShift < 32 &&
            (uint64_t(uint32_t(part->widthMask)) << t->heightShift) + uint64_t(t->height) <=
                part->tex.bytes;
    }
    part->uOffset = uOffset;
    part->vOffset = vOffset;
    part->H1 = (top1 - bottom1) * 8.0f;
    part->H2 = (top2 - bottom2) * 8.0f;
    part->perspectiveH = std::fabs(part->H2 - part->H1) >= 0.0001f;
    part->slopeOff = slopedBottom;
    // How far the part's lower outline lies from the sector's flat floor at each end, in texels.
    // Added to the texel position, it keeps the texture level over a slanted bottom; it is read
    // only when slopeOff is set.
    part->vOff1 = (bottom1 - flatFloor) * 8.0f;
    part->vOff2 = (bottom2 - flatFloor) * 8.0f;
}

struct ColumnState
{
    View* view;
    uint8_t* buffer;
    int32_t pitch;
    int32_t x;
    float uCut;
    const float* u;    // the block's texel positions along the wall and fractions, read by
    const float* frac; // the sign, column x at index i
    const uint8_t* shade;
};

// The sign drawn over a part's column: rare, so kept out of the column's own path.
void render_DrawSign(const ColumnState& cs, float u, float fv, int32_t vstep, float Q, int32_t top,
                     int32_t bottom, float vOff, const Wall* wall)
{
    RenderTexture st;
    // The sign is locked and released for each column it is tried on, so nothing is held between
    // columns. A texture that cannot be locked leaves the wall's own column as it is.
    if (!Render_LockTexture(wall->pOverlay, &st)) return;
    DrawParams& d = DrawParam;
    const Texture* sign = st.texture;
    const float su0 = wall->offsetX[WALL_PART_OVERLAY] * 8.0f;
    const float signW = float(sign->width);
    if (u >= su0 && u <= su0 + signW)
    {
        // Dividing texels by the texels per row gives rows, measured from the part's bottom row Q,
        // so a positive offset moves the sign down. The caller has checked that the step is not 0.
        const float signBottom = wall->offsetY[WALL_PART_OVERLAY] * 8.0f / fv + Q;
        // The sign is held within the rows of the part just drawn, so it cannot spill over an
        // opening or past the clip window.
        const int32_t sTop =
            std::max(render_Int(signBottom - float(sign->height) / fv + 1.0f + 0.5f), top);
        const int32_t sBottom = std::min(render_Int(signBottom + 0.5f), bottom);
        const int32_t sc = render_Int(u - su0);
        const size_t sStart = size_t(uint32_t(sc)) << sign->heightShift;
        // The position along the sign was a float, so the column is checked against the width and
        // the block before any pixel pointer is made from it.
        if (sBottom >= sTop && sc >= 0 && sc < sign->width &&
            sStart + size_t(sign->height) <= st.bytes)
        {
            d.dest = cs.buffer + size_t(cs.pitch) * size_t(sTop) + size_t(cs.x);
            d.count = sBottom - sTop + 1;
            d.texels = st.pixels + sStart;
            d.pos = uint32_t(cvtTruncSat(((signBottom - float(sBottom)) * fv + vOff) * 65536.0f));
            d.step = uint32_t(vstep);
            d.mask = uint32_t(sign->height - 1);
            const bool transparent = (sign->flags & 8) != 0;
            // A wall flag can ask for a sign without shading, and a column with no shade row has
            // nothing to shade with. Either way the shade pointer is cleared together with the
            // choice of drawer, as the two must agree.
            const bool unshaded = (wall->flags & RENDER_WALL_SIGN_UNSHADED) != 0 || !cs.shade;
            d.shade = unshaded ? nullptr : cs.shade;
            Draw_SetCheckTexture(st.pixels, st.bytes);
            render_stats.wallPixels += d.count;
            if (transparent)
                (unshaded ? Draw_ColumnTransparent : DrawSlot[10])();
            else
                (unshaded ? DrawSlot[5] : DrawSlot[0])();
        }
    }
    Render_UnlockTexture(&st);
}

// A part's texel height over its rows P..Q, times 65536, in the column at fraction `frac`.
inline float render_ScaledStep(const Part& part, float P, float Q, float frac)
{
    const float H = part.perspectiveH ? part.H1 + (part.H2 - part.H1) * frac : part.H1;
    // Rows P and Q are both part of the span, hence the added 1: 128 texels over rows 100 to 163
    // are 64 rows, 2 texels a row, or 131072 in 16.16.
    return H / ((Q - P) + 1.0f) * 65536.0f;
}

// Draws one part in column i of a block from the terms the block worked out for it (its
// bottom row Q as the outline gives it), and the wall's sign over it when the wall has one.
// Inline: every wall column runs it.
template <class Columns>
inline __attribute__((always_inline)) void
render_DrawPartColumn(const ColumnState& cs, const Part& part, const Columns& pc, int32_t i,
                      float Q, const Wall* wall, bool hasSign)
{
    if (!part.tex.pixels) return;
    const int32_t rows = pc.rows[i];
    // A count of 0 or less means that the clip rows leave nothing of the part in this column.
    if (rows <= 0) return;
    const int32_t top = pc.top[i];
    const int32_t vstep = pc.step[i];
    const size_t colStart = size_t(uint32_t(pc.column[i])) << part.heightShift;
    // Asked only for a part whose columns were not shown to fit beforehand; a column that would
    // read past the block is left undrawn.
    if (!part.fits && colStart + part.height > part.tex.bytes) return;
    DrawParams& d = DrawParam;
    d.dest = cs.buffer + size_t(cs.pitch) * size_t(top) + size_t(cs.x);
    d.count = rows;
    d.texels = part.tex.pixels + colStart;
    d.pos = uint32_t(pc.pos[i]);
    d.step = uint32_t(vstep);
    d.mask = part.heightMask;
    d.shade = cs.shade;
    Draw_SetCheckTexture(part.tex.pixels, part.tex.bytes);
    (cs.shade ? part.drawers.shaded : part.drawers.plain)();
    render_stats.wallPixels += rows;
    // The sign's code divides by the step, so a step of 0 must not reach it.
    if (hasSign && vstep != 0)
    {
        const float u = (cs.u[i] + cs.uCut) + part.uOffset;
        const float vOff =
            part.slopeOff ? part.vOff1 + (part.vOff2 - part.vOff1) * cs.frac[i] : 0.0f;
        const float fv = float(vstep) / 65536.0f;
        render_DrawSign(cs, u, fv, vstep, Q, top, top + rows - 1, vOff, wall);
    }
}

// The pass steps its outlines column by column; the edge it adds gets the last column's rows
// as the pass reached them, so the planes' span search agrees with the clip rows to the bit.
void render_FixEdge(WallEdge* e, float topLast, float bottomLast)
{
    e->topLast = topLast;
    e->bottomLast = bottomLast;
    // Outlines are straight, so their extreme rows are at the two ends.
    e->topMin = render_Int(std::min(e->topFirst, topLast));
    e->topMax = render_Int(std::max(e->topFirst, topLast));
    e->bottomMax = render_Int(std::max(e->bottomFirst, bottomLast));
    e->bottomMin = render_Int(std::min(e->bottomFirst, bottomLast));
}

void render_FixLastEdge(float topLast, float bottomLast, uint32_t flags)
{
    int32_t n = 0;
    WallEdge* edges = Render_GetSectorEdges(&n);
    // The edge list did not grow, so its last entry belongs to an earlier wall and must not be
    // touched.
    if (n <= 0 || n <= render_edgesBefore) return;
    WallEdge* e = &edges[n - 1];
    render_FixEdge(e, topLast, bottomLast);
    // The plane row limits the edge set, with its rows as fixed.
    ClipWindow& w = RenderWindow;
    // A wall with two openings comes through twice, with kind 4 and then 12. The height where the
    // passes meet is neither floor nor ceiling of the sector, so the first pass may move only the
    // ceiling limit and the second only the floor limit. Any other wall moves both.
    const bool twoPass = (flags & 4) != 0;
    const bool second = twoPass && (flags & 8) != 0;
    if (!twoPass || !second) w.ceilingLimit = std::max(w.ceilingLimit, e->topMax - 1);
    if (!twoPass || second)
        w.floorLimit = std::max(std::min(w.floorLimit, e->bottomMin + 1), w.top);
    if (!second) w.ceilingLimit = std::min(w.ceilingLimit, w.bottom);
}

void render_FixLastWindow(float topLast, float bottomLast)
{
    int32_t n = 0;
    WallWindowEntry* windows = Render_GetSectorWindows(&n);
    if (n > 0 && n > render_windowsBefore) render_FixEdge(windows[n - 1].edge, topLast, bottomLast);
}

// A wall's depth in one column: a strip for the sprites after the walk, and with the objects
// flag also the walk depth's column-depth row the 3D objects are tested against.
// The depths are handed over a run of columns at a time (one call, not one a column).
struct render_Depths
{
    View* view;
    Sector* own;
    int objects;
    int32_t start = 0, count = 0;
    float z[64];
    render_Depths(View* v, Sector* s, int o) : view(v), own(s), objects(o) {}
    // Whatever is still buffered goes out when the object leaves scope, so no path through its
    // user can lose columns.
    ~render_Depths() { Flush(); }
    // Columns come one after the other.
    void AddAll(const ColumnMap& map, int32_t first, int32_t last);
    void Add(int32_t x, float depth)
    {
        if (count == 0) start = x;
        z[count++] = depth;
        if (count == 64) Flush();
    }
    void Flush()
    {
        if (count == 0) return;
        Put(start, count, z);
        count = 0;
    }
    // Columns first .. first + n - 1 at once, depth[0] the first's.
    void Put(int32_t first, int32_t n, const float* depth)
    {
        wall_FillZBufferColumns(view, first, first + n - 1, depth, own);
        if (objects)
            for (int32_t i = 0; i < n; ++i)
                RenderWindow.columnDepthRow[first + i] = Render_StripDepth(depth[i]);
    }
};

// Every column's depth of a wall whose columns draw nothing.
void render_Depths::AddAll(const ColumnMap& map, int32_t first, int32_t last)
{
    // start, count and z are the same fields that Add fills, so waiting columns have to leave
    // first.
    Flush();
    float u[64];
    for (start = first; start <= last; start += 64)
    {
        count = std::min(last - start + 1, int32_t(64));
        map.Run(start, count, z, u);
        Flush();
    }
}

inline float render_Row(const View* view, float h, float z)
{
    // Heights grow upwards and rows downwards, hence the minus. With the horizon on row 100, a
    // focal length of 160 and a point 2 above the eye at depth 4, the row is 100 - 2 x 160 / 4 =
    // 20.
    return view->horizonRowf - (h - view->eyeY) * view->focal / z;
}

// What every column of a block of a wall's columns takes, worked out ahead of the columns: the
// depths and texel positions, the outlines' rows (stepped one column after the other, as the
// columns would), the fractions, the parts' scaled steps, and for each part drawn its rows,
// texture column and texel position. The block's divisions and conversions then go four columns
// a step, instead of each waiting in its column's chain before the drawer's call. The arrays
// run to a whole number of steps of four; the lanes past the block's columns hold zeros.
struct render_ColumnBlock
{
    static constexpr int32_t kSize = 64;
    int32_t start = 0, end = 0;
    // Carried from one block to the next. Starting afresh from a multiplication would round
    // differently, and the rows would then jump at block borders.
    float runT, runB, runU, runL; // the outlines' rows at the next block's first column
    bool needFrac;
    alignas(16) float depth[kSize], u[kSize], frac[kSize];
    alignas(16) float T[kSize], B[kSize], U[kSize], L[kSize];
    alignas(16) float TD[kSize];              // an upper part's top on a doubled ceiling
    alignas(16) int32_t iT[kSize], iB[kSize]; // the rows T and B truncated
    alignas(16) int32_t clipTop[kSize], clipBottom[kSize];
    // One part's columns: its first row and row count in the window, the texture column, the
    // texel position at its bottom row and the step a row (16.16).
    struct PartColumns
    {
        alignas(16) int32_t top[kSize], rows[kSize], column[kSize], pos[kSize], step[kSize];
    };
    PartColumns upper, lower; // the solid pass's mid part takes the upper's
};

// A part's columns of a block between rows P and Q: its scaled step (render_ScaledStep) and
// the terms a column's drawing takes, by the same operations in the same order, four columns a
// step.
void render_FillPartColumns(const render_ColumnBlock& b, render_ColumnBlock::PartColumns& pc,
                            const Part& part, const float* P, const float* Q, int32_t lanes,
                            float uCut, bool mirrored)
{
#ifdef __SSE2__
    // The loads and stores need 16-byte alignment and work on groups of four, so P and Q have to
    // be arrays of the block itself and lanes a multiple of four.
    const __m128 h1 = _mm_set1_ps(part.H1), dh = _mm_set1_ps(part.H2 - part.H1);
    const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(65536.0f);
    const __m128 unscale = _mm_set1_ps(1.0f / 65536.0f);
    const __m128 cut = _mm_set1_ps(uCut), uOffset = _mm_set1_ps(part.uOffset);
    const __m128 vOffset = _mm_set1_ps(part.vOffset);
    const __m128 v1 = _mm_set1_ps(part.vOff1), dv = _mm_set1_ps(part.vOff2 - part.vOff1);
    const __m128i widthMask = _mm_set1_epi32(part.widthMask);
    const __m128i width1 = _mm_set1_epi32(part.width - 1);
    for (int32_t i = 0; i < lanes; i += 4)
    {
        const __m128 p = _mm_load_ps(P + i), q = _mm_load_ps(Q + i);
        const __m128 frac = _mm_load_ps(b.frac + i);
        const __m128 H = part.perspectiveH ? _mm_add_ps(h1, _mm_mul_ps(dh, frac)) : h1;
        const __m128 scaled = _mm_mul_ps(_mm_div_ps(H, _mm_add_ps(_mm_sub_ps(q, p), one)), scale);
        const __m128i step = cvtTruncSat4(scaled);
        const __m128i iP = cvtTruncSat4(p), iQ = cvtTruncSat4(q);
        const __m128i ct = _mm_load_si128(reinterpret_cast<const __m128i*>(b.clipTop + i));
        const __m128i cb = _mm_load_si128(reinterpret_cast<const __m128i*>(b.clipBottom + i));
        // The larger of two signed integers, picked with a mask, since SSE2 has no such
        // instruction for 32 bits. The part starts at its own row or the clip row, whichever is
        // lower on the screen, and ends likewise at the higher of the two.
        const __m128i above = _mm_cmpgt_epi32(iP, ct);
        const __m128i top = _mm_or_si128(_mm_and_si128(above, iP), _mm_andnot_si128(above, ct));
        const __m128i below = _mm_cmpgt_epi32(iQ, cb);
        const __m128i bottom = _mm_or_si128(_mm_and_si128(below, cb), _mm_andnot_si128(below, iQ));
        const __m128 u = _mm_add_ps(_mm_add_ps(_mm_load_ps(b.u + i), cut), uOffset);
        // Going through 16.16 and shifting down rounds towards minus infinity, so texels left of
        // the origin wrap properly. For width 64, 70.5 gives 70 and then 6, while -0.5 gives -1
        // and then 63; plain truncation would have made that 0.
        __m128i c =
            _mm_and_si128(_mm_srai_epi32(cvtTruncSat4(_mm_mul_ps(u, scale)), 16), widthMask);
        if (mirrored) c = _mm_sub_epi32(width1, c);
        const __m128 vOff = part.slopeOff ? _mm_add_ps(v1, _mm_mul_ps(dv, frac)) : _mm_setzero_ps();
        // The texels per row are taken back from the truncated step, so the position below agrees
        // with the step the drawer will actually take.
        const __m128 fv = _mm_mul_ps(_mm_cvtepi32_ps(step), unscale);
        // The texel position at the lowest visible row. If the part ends at row 200.5 but is
        // clipped at 150, half a texel a row puts it 25.25 texels up from the part's bottom,
        // before the offsets are added.
        const __m128 pos = _mm_mul_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(fv, _mm_sub_ps(q, _mm_cvtepi32_ps(bottom))), vOffset),
                       vOff),
            scale);
        _mm_store_si128(reinterpret_cast<__m128i*>(pc.top + i), top);
        _mm_store_si128(reinterpret_cast<__m128i*>(pc.rows + i),
                        _mm_add_epi32(_mm_sub_epi32(bottom, top), _mm_set1_epi32(1)));
        _mm_store_si128(reinterpret_cast<__m128i*>(pc.column + i), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(pc.pos + i), cvtTruncSat4(pos));
        _mm_store_si128(reinterpret_cast<__m128i*>(pc.step + i), step);
    }
#else
    // The scalar form of the same steps. A change to either form has to be made in both, or builds
    // would draw walls differently.
    for (int32_t i = 0; i < lanes; ++i)
    {
        const int32_t vstep = cvtTruncSat(render_ScaledStep(part, P[i], Q[i], b.frac[i]));
        const int32_t top = std::max(cvtTruncSat(P[i]), b.clipTop[i]);
        const int32_t bottom = std::min(cvtTruncSat(Q[i]), b.clipBottom[i]);
        const float u = (b.u[i] + uCut) + part.uOffset;
        int32_t c = (cvtTruncSat(u * 65536.0f) >> 16) & part.widthMask;
        if (mirrored) c = part.width - c - 1;
        const float vOff =
            part.slopeOff ? part.vOff1 + (part.vOff2 - part.vOff1) * b.frac[i] : 0.0f;
        const float fv = float(vstep) / 65536.0f;
        pc.top[i] = top;
        pc.rows[i] = bottom - top + 1;
        pc.column[i] = c;
        pc.pos[i] = cvtTruncSat((fv * (Q[i] - float(bottom)) + part.vOffset + vOff) * 65536.0f);
        pc.step[i] = vstep;
    }
#endif
}

// One wall pass, its steps in order (render_Pass runs them): the heights at the wall's two
// ends, their rows, the whole-window shortcuts, the outlines and parts, the columns, and the
// wall's edge and its opening's window.
struct render_WallPass
{
    render_WallPass(View* v, ProjectedWall* w, int o, PassKind k)
        : view(v), p(w), objects(o), pass(k)
    {
    }
    View* view;
    ProjectedWall* p;
    int objects;
    PassKind pass;
    Wall* wall;
    Sector* own;
    uint32_t kind;
    Sector* adj;
    Sector* opening;
    const ClipWindow& win = RenderWindow;
    int32_t ymin, ymax;
    float wx1, wz1, wx2, wz2;
    // T and B bound the whole wall of this pass, U and L are the ceiling and floor of its opening,
    // each at the two clipped ends. The r fields are the rows of the same heights. The upper part
    // thus lies between T and U and the lower between L and B.
    float T1, T2, B1, B2, U1 = 0, U2 = 0, L1 = 0, L2 = 0;
    float rT1, rT2, rB1, rB2, rU1, rU2, rL1, rL2;
    bool ownSkyFloor, ownSkyCeiling;
    int32_t first, last, n;
    ColumnMap map;
    uint32_t edgeKind;
    bool writeCeiling, writeFloor;
    Outline oT, oB, oU, oL;
    bool drawUpper, drawLower, upperAbove, lowerBelow;
    // Zeroed because the end of the columns unlocks all three, whether or not the pass has used
    // them.
    Part mid{}, topP{}, botP{};
    float lastT, lastB, lastU, lastL;

    void Heights();
    void Rows();
    bool Shortcut();
    void Outlines();
    void Columns();
    template <PassKind kPass> void ColumnsOf();
    void FillBlock(render_ColumnBlock& b, int32_t x);
    void EdgeAndWindow();
};

void render_Pass(View* view, ProjectedWall* p, int objects, PassKind pass)
{
    // Each step reads what the ones before it stored, so the order is fixed. When Shortcut reports
    // the wall as done, it has added whatever edge and depths were due, and going on would add
    // them twice.
    render_WallPass w(view, p, objects, pass);
    w.Heights();
    w.Rows();
    if (w.Shortcut()) return;
    w.Outlines();
    w.Columns();
    w.EdgeAndWindow();
}

// Heights at the two ends.
void render_WallPass::Heights()
{
    wall = p->wall;
    own = wall->pSector;
    kind = wall->adjoinType;
    adj = wall->pAdjoin;
    // A wall with two openings is passed twice under altered kinds: 4 stands for the first
    // opening, 12 for the second, which leads to pDAdjoin.
    opening = kind == 12 ? wall->pDAdjoin : adj;
    // Every sprite is drawn after the walk against the strips, so walls always fill strips.
    Render_SetStripObjectsFlag(0);
    ymin = win.top, ymax = win.bottom;
    wx1 = p->worldX1, wz1 = p->worldZ1, wx2 = p->worldX2, wz2 = p->worldZ2;

    // The second pass begins where the first ended, at the floor of the first neighbour. The first
    // pass correspondingly takes that floor as its bottom, so together they cover the wall from
    // ceiling to floor.
    if (kind == 12 && adj)
    {
        T1 = render_Height(adj, false, wx1, wz1);
        T2 = render_Height(adj, false, wx2, wz2);
    }
    else
    {
        T1 = render_Height(own, true, wx1, wz1);
        T2 = render_Height(own, true, wx2, wz2);
    }
    if (kind == 4 && adj)
    {
        B1 = render_Height(adj, false, wx1, wz1);
        B2 = render_Height(adj, false, wx2, wz2);
    }
    else
    {
        B1 = render_Height(own, false, wx1, wz1);
        B2 = render_Height(own, false, wx2, wz2);
    }
    if (opening)
    {
        U1 = render_Height(opening, true, wx1, wz1);
        U2 = render_Height(opening, true, wx2, wz2);
        Sector* lowSide = kind == 4 && adj ? adj : opening;
        L1 = render_Height(lowSide, false, wx1, wz1);
        L2 = render_Height(lowSide, false, wx2, wz2);
    }
}

// The rows of the heights at the two ends.
void render_WallPass::Rows()
{
    rT1 = render_Row(view, T1, p->z1), rT2 = render_Row(view, T2, p->z2);
    rB1 = render_Row(view, B1, p->z1), rB2 = render_Row(view, B2, p->z2);
    rU1 = render_Row(view, U1, p->z1), rU2 = render_Row(view, U2, p->z2);
    rL1 = render_Row(view, L1, p->z1), rL2 = render_Row(view, L2, p->z2);
    // Joined skies.
    ownSkyFloor = (own->flags & RENDER_SKY_FLOOR) != 0;
    ownSkyCeiling = (own->flags & RENDER_SKY_CEILING) != 0;
    // Where a floor that is sky meets a neighbour without a lower part, the wall's bottom is
    // pushed to the view's last row, so the opening reaches all the way down and no border shows
    // between the skies. Passes that draw a lower part are left alone. The ceiling is treated the
    // same way.
    if ((pass == PASS_UPPER || pass == PASS_OPENING) && ownSkyFloor && opening &&
        (opening->flags & RENDER_NO_LOWER))
        rB1 = rB2 = view->bottomf;
    if ((pass == PASS_LOWER || pass == PASS_OPENING) && ownSkyCeiling && opening &&
        (opening->flags & RENDER_NO_UPPER))
        rT1 = rT2 = view->topf;
}

// Whole-window shortcuts (and no columns at all): true when the pass is done.
bool render_WallPass::Shortcut()
{
    first = p->curFirst, last = p->curLast;
    n = last - first + 1;
    if (n <= 0) return true;
    map = ColumnMap{p, view->columnRayZ, view->columnRayX};
    edgeKind = pass == PASS_SOLID ? 0 : kind;
    // The first pass of a two-opening wall owns the ceiling rows and the second the floor rows. If
    // either wrote both, the height between the openings would be taken as the sector's floor or
    // ceiling.
    writeCeiling = (kind & 8) == 0;
    writeFloor = kind != 4;

    // Rows grow downwards, so a top below the window at both ends puts the whole wall below it. No
    // column is drawn, but the planes still need an edge and rows, here just past the window, and
    // the depths are still recorded.
    if (render_Int(rT1) > ymax && render_Int(rT2) > ymax)
    {
        if (writeCeiling)
            for (int32_t x = first; x <= last; ++x) view->ceilingRows[x] = ymax;
        Render_AddWallEdge(float(ymax + 1), 0.0f, float(ymax + 1), 0.0f, first, n, edgeKind);
        render_Depths(view, own, objects).AddAll(map, first, last);
        return true;
    }
    // The opposite case, a wall whose bottom is above the window at both ends; its edge is put one
    // row above the window.
    if (render_Int(rB1) < ymin && render_Int(rB2) < ymin)
    {
        if (kind != 4)
            for (int32_t x = first; x <= last; ++x) view->floorRows[x] = ymin;
        else if (pass == PASS_OPENING && ownSkyCeiling)
            for (int32_t x = first; x <= last; ++x) view->ceilingRows[x] = ymin - 1;
        Render_AddWallEdge(float(ymin - 1), 0.0f, float(ymin - 1), 0.0f, first, n, edgeKind);
        render_Depths(view, own, objects).AddAll(map, first, last);
        return true;
    }
    return false;
}

// The outlines of the rows, and the parts the pass draws.
void render_WallPass::Outlines()
{
    oT.Set(rT1, rT2, p);
    oB.Set(rB1, rB2, p);
    oU.Set(rU1, rU2, p);
    oL.Set(rL1, rL2, p);
    // Which parts are drawn and which lie wholly outside.
    drawUpper = pass == PASS_UPPER || pass == PASS_UPPER_LOWER;
    drawLower = pass == PASS_LOWER || pass == PASS_UPPER_LOWER;
    // A part wholly outside the window is not set up, so its texture is not even locked; the
    // columns then write window limits in place of its rows.
    upperAbove = drawUpper && render_Int(rU1) < ymin && render_Int(rU2) < ymin;
    lowerBelow = drawLower && render_Int(rL1) > ymax && render_Int(rL2) > ymax;

    const float flatFloor = own->floorY;
    if (pass == PASS_SOLID)
        render_SetPart(&mid, wall->pMid, wall->offsetX[WALL_PART_MID] * 8.0f,
                       wall->offsetY[WALL_PART_MID] * 8.0f, T1, B1, T2, B2, flatFloor,
                       (own->flags & SECTOR_SLOPED_FLOOR) != 0);
    if (drawUpper && !upperAbove)
        render_SetPart(&topP, wall->pTop, wall->offsetX[WALL_PART_TOP] * 8.0f,
                       wall->offsetY[WALL_PART_TOP] * 8.0f, T1, U1, T2, U2, flatFloor,
                       opening && (opening->flags & SECTOR_SLOPED_CEILING) != 0);
    if (drawLower && !lowerBelow)
        render_SetPart(&botP, wall->pBot, wall->offsetX[WALL_PART_BOT] * 8.0f,
                       wall->offsetY[WALL_PART_BOT] * 8.0f, L1, B1, L2, B2, flatFloor,
                       (own->flags & SECTOR_SLOPED_FLOOR) != 0);
}

// The pass in every column of the wall.
void render_WallPass::Columns()
{
    // The kind becomes a template argument here, so the choice between passes is made once for the
    // wall and not again in each column.
    switch (pass)
    {
        case PASS_SOLID:
            return ColumnsOf<PASS_SOLID>();
        case PASS_UPPER:
            return ColumnsOf<PASS_UPPER>();
        case PASS_LOWER:
            return ColumnsOf<PASS_LOWER>();
        case PASS_UPPER_LOWER:
            return ColumnsOf<PASS_UPPER_LOWER>();
        case PASS_OPENING:
            return ColumnsOf<PASS_OPENING>();
    }
}

// The columns of one kind of pass: a block of columns worked out, then its columns drawn.
template <PassKind kPass> void render_WallPass::ColumnsOf()
{
    GraphBitmap* target = view->target;
    render_ColumnBlock block;
    ColumnState cs{
        view,   static_cast<uint8_t*>(target->pixels), view->width, 0, p->uCut, block.u, block.frac,
        nullptr};
    block.runT = oT.value, block.runB = oB.value, block.runU = oU.value, block.runL = oL.value;
    lastT = block.runT, lastB = block.runB, lastU = block.runU, lastL = block.runL;
    // The fraction along the wall (a division a column) only matters to parts whose texel
    // height or slope offset changes along the wall.
    auto varies = [](const Part& part) { return part.perspectiveH || part.slopeOff; };
    // The parts not set up are zero and ask for nothing, so all three can be tested whatever the
    // pass is.
    block.needFrac = varies(mid) || varies(topP) || varies(botP);
    const ShadeRows shades =
        Render_GetSectorShadeRows(view, view->colourMapPtr, view->depthMapPtr, wall->light);
    // A pass that draws neither part leaves no strips.
    const bool recordDepth = !(kPass == PASS_UPPER_LOWER && upperAbove && lowerBelow);
    render_Depths depths(view, own, objects);
    const bool hasSign = wall->pOverlay != nullptr;
    const render_ColumnBlock::PartColumns& up = block.upper;
    const render_ColumnBlock::PartColumns& low = block.lower;
    for (int32_t x0 = first; x0 <= last; x0 = block.end)
    {
        FillBlock(block, x0);
        const int32_t count = block.end - x0;
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t x = x0 + i;
            cs.x = x;
            // The shade depends on the depth, so each column takes its own row.
            cs.shade = shades.At(block.depth[i]);
            const int32_t iT = block.iT[i], iB = block.iB[i];
            if constexpr (kPass == PASS_SOLID)
            {
                // The row above the wall's top is the last one of the ceiling, and the row below
                // its bottom the first one of the floor. They are written even when the texture is
                // missing, because the planes are bounded by them.
                view->ceilingRows[x] = iT - 1;
                view->floorRows[x] = iB + 1;
                render_DrawPartColumn(cs, mid, up, i, block.B[i], wall, hasSign);
            }
            else if constexpr (kPass == PASS_UPPER)
            {
                if (upperAbove)
                {
                    if (writeCeiling || (kind == 4 && ownSkyCeiling))
                        view->ceilingRows[x] = ymin - 1;
                    if (writeFloor) view->floorRows[x] = std::min(iB, block.clipBottom[i]) + 1;
                }
                else
                {
                    if (writeCeiling) view->ceilingRows[x] = iT - 1;
                    if (writeFloor) view->floorRows[x] = iB + 1;
                    render_DrawPartColumn(cs, topP, up, i, block.U[i], wall, hasSign);
                }
            }
            else if constexpr (kPass == PASS_LOWER)
            {
                if (lowerBelow)
                {
                    if (writeFloor) view->floorRows[x] = ymax + 1;
                    if (writeCeiling) view->ceilingRows[x] = iT - 1;
                }
                else
                {
                    if (writeCeiling) view->ceilingRows[x] = iT - 1;
                    if (writeFloor) view->floorRows[x] = iB + 1;
                    render_DrawPartColumn(cs, botP, low, i, block.B[i], wall, hasSign);
                }
            }
            else if constexpr (kPass == PASS_UPPER_LOWER)
            {
                if (upperAbove)
                {
                    if (writeCeiling) view->ceilingRows[x] = ymin - 1;
                }
                else
                {
                    if (writeCeiling) view->ceilingRows[x] = iT - 1;
                    render_DrawPartColumn(cs, topP, up, i, block.U[i], wall, hasSign);
                }
                if (lowerBelow)
                {
                    if (writeFloor) view->floorRows[x] = ymax + 1;
                }
                else
                {
                    if (writeFloor) view->floorRows[x] = iB + 1;
                    render_DrawPartColumn(cs, botP, low, i, block.B[i], wall, hasSign);
                }
            }
            else
            {
                if (writeCeiling) view->ceilingRows[x] = iT - 1;
                if (writeFloor) view->floorRows[x] = iB + 1;
            }
        }
        if (recordDepth) depths.Put(x0, count, block.depth);
    }
    // Shortcut has turned away walls without columns, so at least one block was filled and the
    // last column lies in the final one. Its rows, as stepped, go to the edge and the window
    // afterwards.
    const int32_t i = last - block.start;
    lastT = block.T[i];
    lastB = block.B[i];
    lastU = block.U[i];
    lastL = block.L[i];
    Render_UnlockTexture(&mid.tex);
    Render_UnlockTexture(&topP.tex);
    Render_UnlockTexture(&botP.tex);
}

// The block of columns from x on.
void render_WallPass::FillBlock(render_ColumnBlock& b, int32_t x)
{
    b.start = x;
    const int32_t count = std::min(last - x + 1, render_ColumnBlock::kSize);
    // Rounded up to a multiple of four: 5 columns give 8 lanes. A full block has 64, so the
    // padding stays within the arrays.
    const int32_t lanes = (count + 3) & ~3;
    b.end = x + count;
    map.Run(x, count, b.depth, b.u);
    for (int32_t i = 0; i < count; ++i)
    {
        b.T[i] = b.runT;
        b.B[i] = b.runB;
        b.U[i] = b.runU;
        b.L[i] = b.runL;
        // Added up column after column on purpose, since the final sums are what the edge is
        // corrected with; base plus i times step could differ in the last bits.
        b.runT += oT.step;
        b.runB += oB.step;
        b.runU += oU.step;
        b.runL += oL.step;
    }
    for (int32_t i = 0; i < count; ++i)
        b.frac[i] = b.needFrac ? render_Fraction(view, p, x + i) : 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        // The rows still open at this depth of the walk, one pair for each screen column.
        b.clipTop[i] = win.columnTops[x + i];
        b.clipBottom[i] = win.columnBottoms[x + i];
    }
    // The lanes past the block's columns.
    for (int32_t i = count; i < lanes; ++i)
    {
        b.depth[i] = b.u[i] = b.frac[i] = 0.0f;
        b.T[i] = b.B[i] = b.U[i] = b.L[i] = 0.0f;
        b.TD[i] = 0.0f;
        b.clipTop[i] = b.clipBottom[i] = 0;
    }
    for (int32_t i = 0; i < lanes; i += 4)
    {
        cvtTruncSat4(b.T + i, b.iT + i);
        cvtTruncSat4(b.B + i, b.iB + i);
    }
    const bool uDouble = kind & 8;
    const bool mirrored = (wall->flags & RENDER_WALL_MIRRORED) != 0;
    switch (pass)
    {
        case PASS_SOLID:
            if (mid.tex.pixels)
                render_FillPartColumns(b, b.upper, mid, b.T, b.B, lanes, p->uCut, mirrored);
            break;
        case PASS_UPPER:
            if (upperAbove || !topP.tex.pixels) break;
            // In the second pass of a two-opening wall, T is the height where the first pass
            // ended, and that row belongs to the opening above. The strip therefore starts on the
            // row after it.
            for (int32_t i = 0; i < count; ++i) b.TD[i] = uDouble ? float(b.iT[i] + 1) : b.T[i];
            render_FillPartColumns(b, b.upper, topP, b.TD, b.U, lanes, p->uCut, mirrored);
            break;
        case PASS_LOWER:
            if (!lowerBelow && botP.tex.pixels)
                render_FillPartColumns(b, b.lower, botP, b.L, b.B, lanes, p->uCut, mirrored);
            break;
        case PASS_UPPER_LOWER:
            if (!upperAbove && topP.tex.pixels)
                render_FillPartColumns(b, b.upper, topP, b.T, b.U, lanes, p->uCut, mirrored);
            if (!lowerBelow && botP.tex.pixels)
                render_FillPartColumns(b, b.lower, botP, b.L, b.B, lanes, p->uCut, mirrored);
            break;
        case PASS_OPENING:
            break;
    }
}

// The wall's edge, and the window of its opening.
void render_WallPass::EdgeAndWindow()
{
    // The lengths must be read before the calls that follow, or the corrections could not tell
    // whether an entry was added.
    Render_GetSectorEdges(&render_edgesBefore);
    Render_GetSectorWindows(&render_windowsBefore);
    Render_AddWallEdge(oT.value, oT.step, oB.value, oB.step, first, n, edgeKind);
    render_FixLastEdge(lastT, lastB, edgeKind);
    // The opening.
    const bool u0 = render_Int(rU1) < ymax || render_Int(rU2) < ymax;
    const bool l0 = render_Int(rL1) > ymin || render_Int(rL2) > ymin;
    switch (pass)
    {
        case PASS_SOLID:
            break;
        case PASS_UPPER:
            // The height test at the first end keeps a closed opening from getting a window. The
            // window's top is one row under the upper part, so the sector behind does not draw
            // over the part's last row; a lower part is kept clear in the same way with minus 1.
            if (u0 && B1 < U1)
            {
                Render_AddWallWindow(p, kind, oU.value + 1.0f, oU.step, oB.value, oB.step, first,
                                     n);
                render_FixLastWindow(lastU + 1.0f, lastB);
            }
            break;
        case PASS_LOWER:
            if (l0 && L1 < T1)
            {
                Render_AddWallWindow(p, kind, oT.value, oT.step, oL.value - 1.0f, oL.step, first,
                                     n);
                render_FixLastWindow(lastT, lastL - 1.0f);
            }
            break;
        case PASS_UPPER_LOWER:
            if (l0 && u0 && L1 < U1)
            {
                Render_AddWallWindow(p, kind, oU.value + 1.0f, oU.step, oL.value - 1.0f, oL.step,
                                     first, n);
                render_FixLastWindow(lastU + 1.0f, lastL - 1.0f);
            }
            break;
        case PASS_OPENING:
            // Nothing is drawn above or below this opening, so the neighbour's own floor and
            // ceiling decide whether there is a gap to look through.
            if (opening &&
                render_Height(opening, false, wx1, wz1) < render_Height(opening, true, wx1, wz1))
            {
                Render_AddWallWindow(p, kind, oT.value, oT.step, oB.value, oB.step, first, n);
                render_FixLastWindow(lastT, lastB);
            }
            break;
    }
}
} // namespace

void wall_DrawSolid(View* view, ProjectedWall* wall, int objects)
{
    render_Pass(view, wall, objects, PASS_SOLID);
}
void wall_DrawUpper(View* view, ProjectedWall* wall, int objects)
{
    render_Pass(view, wall, objects, PASS_UPPER);
}
void wall_DrawLower(View* view, ProjectedWall* wall, int objects)
{
    render_Pass(view, wall, objects, PASS_LOWER);
}
void wall_DrawUpperLower(View* view, ProjectedWall* wall, int objects)
{
    render_Pass(view, wall, objects, PASS_UPPER_LOWER);
}
void wall_DrawOpening(View* view, ProjectedWall* wall, int objects)
{
    render_Pass(view, wall, objects, PASS_OPENING);
}

void wall_DrawMaskedMid(View* view, ProjectedWall* p, const WallEdge* edge, int)
{
    Wall* wall = p->wall;
    RenderTexture tex;
    if (!Render_LockTexture(wall->pMid, &tex)) return;
    const Texture* t = tex.texture;
    DrawFunc plain, shaded;
    // Translucency needs the shade table; without it the wall falls through to the transparent or
    // opaque drawers.
    if ((wall->flags & RENDER_WALL_TRANSLUCENT) && view->shadeTablePtr)
        plain = shaded = Draw_ColumnTranslucent;
    else if (t->flags & 8)
    {
        plain = Draw_GetTransparentColumn(t->height, 0);
        shaded = Draw_GetTransparentColumn(t->height, 1);
    }
    else
    {
        const DrawerPair pair = render_OpaquePair(t->height);
        plain = pair.plain;
        shaded = pair.shaded;
    }
    ColumnMap map{p, view->columnRayZ, view->columnRayX};
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    const int16_t* tops = RenderWindow.columnTops;
    const int16_t* bottoms = RenderWindow.columnBottoms;
    float top = edge->topFirst, bottom = edge->bottomFirst;
    // The texture is stretched over the edge's rows from the wall's stored mid height, so the step
    // below is worked out anew in each column from that column's row span.
    const float Hm = wall->midHeight * 8.0f;
    Draw_SetCheckTexture(tex.pixels, tex.bytes);
    for (int32_t x = edge->firstColumn; x <= edge->lastColumn; ++x)
    {
        // The outline is held against the clip rows of the current window; a column with nothing
        // left is passed over before its divisions are made.
        const int32_t a = std::max(render_Int(top), int32_t(tops[x]));
        const int32_t b = std::min(render_Int(bottom), int32_t(bottoms[x]));
        if (b - a + 1 >= 1)
        {
            float z, u;
            map.At(x, &z, &u);
            // The texels cut at the left side are added back, so the texture does not slide when
            // the wall leaves the view.
            u += p->uCut + wall->offsetX[WALL_PART_MID] * 8.0f;
            int32_t c = (cvtTruncSat(u * 65536.0f) >> 16) & (t->width - 1);
            if (wall->flags & RENDER_WALL_MIRRORED) c = t->width - c - 1;
            const size_t colStart = size_t(uint32_t(c)) << t->heightShift;
            const int32_t vstep = cvtTruncSat(Hm / ((bottom - top) + 1.0f) * 65536.0f);
            const float fv = float(vstep) / 65536.0f;
            const uint8_t* shade = Render_GetSectorShadeRowOffset(
                view, view->colourMapPtr, view->depthMapPtr, z, wall->light);
            if (colStart + size_t(t->height) <= tex.bytes)
            {
                DrawParams& d = DrawParam;
                d.dest = buffer + size_t(view->width) * size_t(a) + size_t(x);
                d.count = b - a + 1;
                d.texels = tex.pixels + colStart;
                d.step = uint32_t(vstep);
                d.pos = uint32_t(cvtTruncSat(
                    (fv * (bottom - float(b)) + wall->offsetY[WALL_PART_MID] * 8.0f) * 65536.0f));
                d.mask = uint32_t(t->height - 1);
                d.shade = shade;
                d.trans = view->shadeTablePtr;
                (shade ? shaded : plain)();
                render_stats.wallMaskedPixels += d.count;
            }
        }
        // Stepped for hidden columns as well, or the outline would lag behind for the rest of the
        // wall.
        top += edge->topStep;
        bottom += edge->bottomStep;
    }
    Render_UnlockTexture(&tex);
}

// ---- Walls on the triangle path -------------------------------------------------------------

namespace
{
// See-through walls wait here until the solid scene is on the card. Each entry holds its own copy
// of the projected wall and the finished quad, so it does not depend on the pools or on later
// changes to the wall.
QueuedMaskedWall render_queued[RENDER_MAX_QUEUED_MASKED];
int32_t render_queuedCount = 0;

// The size of a texture slot's record; false when there is none.
bool render_TextureSize(const Texture* slot, float* width, float* height)
{
    SystemServices* s = render_Services();
    *width = *height = 1.0f;
    if (!slot || !s) return false;
    MHANDLE record = reinterpret_cast<MHANDLE>(const_cast<Texture*>(slot));
    const Texture* t = static_cast<const Texture*>(s->HandleLock(record));
    if (!t) return false;
    const bool ok = t->width > 0 && t->height > 0;
    if (ok)
    {
        *width = float(t->width);
        *height = float(t->height);
    }
    // The size is copied out and the record released at once; 1 x 1 stays as the answer on
    // failure, so a division by it is still possible.
    s->HandleUnlock(record);
    return ok;
}

uint32_t render_CardTexture(const Texture* texture, int translucent)
{
    RenderLinks* links = Render_GetLinks();
    // 0 stands for no texture and is also the answer when the texture link is not there.
    if (!texture || !links->GetTexture) return 0;
    return links->GetTexture(texture, translucent);
}

// The quad of one part: rows and eye-relative heights of its top and bottom outlines.
WallQuad render_PartQuad(const View* view, float top1, float top2, float bottom1, float bottom2,
                         float rTop1, float rTop2, float rBottom1, float rBottom2, float reference,
                         const Texture* texture, float uOffset, float vOffset)
{
    WallQuad q{};
    q.topRowStart = rTop1;
    q.topRowEnd = rTop2;
    q.bottomRowEnd = rBottom2;
    q.bottomRowStart = rBottom1;
    // Heights are kept relative to the eye, the reference among them, so their differences stay
    // valid for the texture's vertical position.
    q.topHeightStart = top1 - view->eyeY;
    q.topHeightEnd = top2 - view->eyeY;
    q.bottomHeightEnd = bottom2 - view->eyeY;
    q.bottomHeightStart = bottom1 - view->eyeY;
    q.reference = reference - view->eyeY;
    q.texture = texture;
    render_TextureSize(texture, &q.textureWidth, &q.textureHeight);
    q.uOffset = uOffset;
    q.vOffset = vOffset;
    q.triangleFlags = 0x3323;
    q.depthBias = 0.0f;
    return q;
}

// The edge (and the opening's window) a triangle-path pass adds: the software pass's choice,
// without clip rows or depth records.
void render_Edges3D(render_WallPass& w)
{
    const ProjectedWall* p = w.p;
    w.first = p->curFirst, w.last = p->curLast;
    w.n = w.last - w.first + 1;
    // The same early outs as render_WallPass::Shortcut, in the same order, because the planes and
    // windows on this path read the same edge lists. Only the per-column work is left away.
    if (w.n <= 0) return;
    w.edgeKind = w.pass == PASS_SOLID ? 0 : w.kind;
    if (render_Int(w.rT1) > w.ymax && render_Int(w.rT2) > w.ymax)
    {
        Render_AddWallEdge(float(w.ymax + 1), 0.0f, float(w.ymax + 1), 0.0f, w.first, w.n,
                           w.edgeKind);
        return;
    }
    if (render_Int(w.rB1) < w.ymin && render_Int(w.rB2) < w.ymin)
    {
        Render_AddWallEdge(float(w.ymin - 1), 0.0f, float(w.ymin - 1), 0.0f, w.first, w.n,
                           w.edgeKind);
        return;
    }
    w.oT.Set(w.rT1, w.rT2, p);
    w.oB.Set(w.rB1, w.rB2, p);
    w.oU.Set(w.rU1, w.rU2, p);
    w.oL.Set(w.rL1, w.rL2, p);
    // The outlines at the last column as the software pass steps them.
    const float steps = float(w.n - 1);
    // EdgeAndWindow reads these four, which in the software pass come from its columns. One
    // multiplication replaces the stepping here.
    w.lastT = w.oT.value + w.oT.step * steps;
    w.lastB = w.oB.value + w.oB.step * steps;
    w.lastU = w.oU.value + w.oU.step * steps;
    w.lastL = w.oL.value + w.oL.step * steps;
    w.EdgeAndWindow();
}

// The quads of a pass, then the sign on the last one.
void render_Quads3D(render_WallPass& w)
{
    View* view = w.view;
    const ProjectedWall* p = w.p;
    Wall* wall = w.wall;
    Sector* own = w.own;
    const float flatFloor = own->floorY;
    WallQuad quads[2];
    int count = 0;
    // The upper part's texture hangs from the opening's ceiling, so it stays in place when that
    // ceiling moves. For a sloped ceiling no single height would fit, and the flat floor is taken,
    // except in a first pass of kind 4.
    auto upperReference = [&]()
    {
        Sector* ref = w.kind == 4 && w.adj ? w.adj : w.opening;
        if (w.kind != 4 && ref && (ref->flags & SECTOR_SLOPED_CEILING)) return flatFloor;
        return ref ? ref->ceilingY : flatFloor;
    };
    switch (w.pass)
    {
        case PASS_SOLID:
            quads[count++] = render_PartQuad(
                view, w.T1, w.T2, w.B1, w.B2, w.rT1, w.rT2, w.rB1, w.rB2, flatFloor, wall->pMid,
                wall->offsetX[WALL_PART_MID] * 8.0f, wall->offsetY[WALL_PART_MID] * 8.0f);
            break;
        case PASS_UPPER:
        case PASS_UPPER_LOWER:
            quads[count++] =
                render_PartQuad(view, w.T1, w.T2, w.U1, w.U2, w.rT1, w.rT2, w.rU1, w.rU2,
                                upperReference(), wall->pTop, wall->offsetX[WALL_PART_TOP] * 8.0f,
                                wall->offsetY[WALL_PART_TOP] * 8.0f);
            // A pass with both parts goes on into the lower case, which makes the lower quad the
            // last one.
            if (w.pass == PASS_UPPER) break;
            [[fallthrough]];
        case PASS_LOWER:
            quads[count++] = render_PartQuad(
                view, w.L1, w.L2, w.B1, w.B2, w.rL1, w.rL2, w.rB1, w.rB2, flatFloor, wall->pBot,
                wall->offsetX[WALL_PART_BOT] * 8.0f, wall->offsetY[WALL_PART_BOT] * 8.0f);
            break;
        case PASS_OPENING:
            return;
    }
    // Mode 1 grows each quad by a row at the top and the bottom, which covers hairline gaps
    // against the planes.
    for (int i = 0; i < count; ++i) wall_SubmitQuad3D(view, p, &quads[i], 1);
    if (count > 0 && wall->pOverlay)
    {
        ProjectedWall sign;
        // Worked on a copy, since the sign replaces most of the quad's values. With two parts the
        // sign lies on the lower one. It is sent without the extra rows.
        WallQuad q = quads[count - 1];
        if (wall_MakeSignQuad3D(view, p, &sign, &q)) wall_SubmitQuad3D(view, &sign, &q, 0);
    }
}

void render_Pass3D(View* view, ProjectedWall* p, int draw, int edges, PassKind pass)
{
    render_WallPass w(view, p, 0, pass);
    w.Heights();
    w.Rows();
    // Edges and drawing are asked for separately: a wall is sent to the card once a frame, but
    // every visit to its sector needs its edges again to find the openings.
    if (edges) render_Edges3D(w);
    if (draw) render_Quads3D(w);
}

// Linear in x between (xa, a) and (xb, b).
inline float render_Lerp(float a, float b, float x, float xa, float xb)
{
    // An interval of no width gives the first value instead of a division by zero.
    return xb == xa ? a : a + (b - a) * (x - xa) / (xb - xa);
}

// Where the line from (xa, ra) to (xb, rb) crosses row r, when strictly between xa and xb.
void render_AddCrossing(float xa, float ra, float xb, float rb, float r, float* columns, int* n)
{
    if (ra == rb) return;
    const float x = xa + (r - ra) * (xb - xa) / (rb - ra);
    // Crossings at the very ends are left out, as those columns are in the list already. The limit
    // of 6 keeps a place for the closing column in the array of eight.
    if (x > xa && x < xb && *n < 6) columns[(*n)++] = x;
}

// One edge of a quad's piece: screen column, rows, depth values, light and the coordinates.
struct QuadEdge
{
    float x, top, bottom;
    float z, w;
    int32_t light;
    float s, tTop, tBottom;
};
} // namespace

int wall_CompareSplitColumns(const void* a, const void* b)
{
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    // Compared rather than subtracted, because a difference below 1 would become 0 as an integer.
    return x < y ? -1 : x > y ? 1 : 0;
}

void wall_SubmitQuad3D(View* view, const ProjectedWall* p, const WallQuad* q, int mode)
{
    if (!Display3DVertices || !Display3DTriangles) return;
    const float d = mode == 1 ? 1.0f : mode == 2 ? -1.0f : 0.0f;
    const float H = float(view->height);
    // The right border is the far side of the last column, one more than its index, so
    // neighbouring quads share the border exactly.
    const float xa = float(p->firstColumn), xb = float(p->lastColumn + 1);
    const float topA = q->topRowStart - d, topB = q->topRowEnd - d;
    const float botB = q->bottomRowEnd + d, botA = q->bottomRowStart + d;
    float columns[8];
    int n = 0;
    columns[n++] = xa;
    if (topA != topB && xa < xb)
    {
        // edgeAt clamps rows to the screen, which puts a bend in a slanted outline where it
        // crosses row 0 or row H. A straight quad cannot follow a bend, so the wall is cut at each
        // such column, for the bottom outline too.
        if (topA < 0.0f || topA > H || topB < 0.0f || topB > H)
        {
            render_AddCrossing(xa, topA, xb, topB, 0.0f, columns, &n);
            render_AddCrossing(xa, topA, xb, topB, H, columns, &n);
        }
        if (botA < 0.0f || botA > H || botB < 0.0f || botB > H)
        {
            render_AddCrossing(xa, botA, xb, botB, 0.0f, columns, &n);
            render_AddCrossing(xa, botA, xb, botB, H, columns, &n);
        }
    }
    columns[n++] = xb;
    qsort(columns, size_t(n), sizeof(float), wall_CompareSplitColumns);
    const int pieces = n - 1;
    if (pieces <= 0) return;

    // Coordinates at the two ends.
    const ColumnMap map{p, view->columnRayZ, view->columnRayX};
    float zFirst, uFirst, zLast, uLast;
    map.At(p->firstColumn, &zFirst, &uFirst);
    map.At(p->lastColumn, &zLast, &uLast);
    const Wall* wall = p->wall;
    const float tw = q->textureWidth > 0.0f ? q->textureWidth : 1.0f;
    const float th = q->textureHeight > 0.0f ? q->textureHeight : 1.0f;
    float sa = uFirst + q->uOffset + p->uCut, sb = uLast + q->uOffset + p->uCut;
    // Mirroring runs on the texel scale and so must come before the division by the width.
    if (wall->flags & RENDER_WALL_MIRRORED)
    {
        sa = tw - sa - 1.0f;
        sb = tw - sb - 1.0f;
    }
    sa /= tw;
    sb /= tw;
    // Zero at the reference height and falling as the height grows: 8 units above it in a texture
    // 64 high give -(8 x 8) / 64 = -1.
    auto vCoord = [&](float height) { return -((height - q->reference) * 8.0f + q->vOffset) / th; };
    const float tTopA = vCoord(q->topHeightStart), tTopB = vCoord(q->topHeightEnd);
    const float tBotA = vCoord(q->bottomHeightStart), tBotB = vCoord(q->bottomHeightEnd);
    const float wA = p->z1 != 0.0f ? 1.0f / p->z1 : 0.0f;
    const float wB = p->z2 != 0.0f ? 1.0f / p->z2 : 0.0f;
    // With nearly equal depths the fraction by depth would divide by almost nothing, and the
    // screen fraction is right for such a wall anyway.
    const bool linear = std::fabs(p->z2 - p->z1) <= 0.0001f;
    const int32_t sectorLight = RenderWindow.light;

    auto edgeAt = [&](float x, bool start)
    {
        QuadEdge e{};
        e.x = x;
        // The inverse of the depth runs linearly across the screen, so it is interpolated and
        // turned back. Interpolating the depth itself would bend the texture.
        e.w = render_Lerp(wA, wB, x, xa, xb);
        const float depth = e.w != 0.0f ? 1.0f / e.w : 1.0e6f;
        // Grows with depth and stays below 1. Depth 8.9 gives 1 - 1/10 = 0.9; a bias of -1 makes
        // it about 0.889, a little nearer, which is how a sign comes out in front of its wall.
        e.z = 1.0f - 1.0f / (depth + q->depthBias + 1.1f);
        e.top = render_Lerp(topA, topB, x, xa, xb);
        e.bottom = render_Lerp(botA, botB, x, xa, xb);
        if (start)
        {
            e.s = sa, e.tTop = tTopA, e.tBottom = tBotA;
        }
        else
        {
            // How far along the wall the column really is. Between depths 2 and 6 the middle of
            // the screen span has depth 3, so the fraction is (3 - 2) / 4 = 0.25 and not one half.
            const float f = linear ? (xb == xa ? 0.0f : (x - xa) / (xb - xa))
                                   : (depth - p->z1) / (p->z2 - p->z1);
            e.s = sa + (sb - sa) * f;
            e.tTop = tTopA + (tTopB - tTopA) * f;
            e.tBottom = tBotA + (tBotB - tBotA) * f;
        }
        // Rows off the screen are clamped, and their coordinate moves along the column.
        const float span = e.bottom - e.top;
        // Without this the texture would be squeezed into the visible rows. For rows -20 to 80
        // with coordinates 0 to 1, the slope is 0.01; the top is clamped to row 0 and its
        // coordinate moves to 0.2.
        const float slope = span != 0.0f ? (e.tBottom - e.tTop) / span : 0.0f;
        const float top = std::clamp(e.top, 0.0f, H), bottom = std::clamp(e.bottom, 0.0f, H);
        const float tTop = e.tTop + (top - e.top) * slope;
        const float tBottom = e.tBottom + (bottom - e.bottom) * slope;
        e.top = top, e.bottom = bottom, e.tTop = tTop, e.tBottom = tBottom;
        e.light =
            Render_GetLightLevelOffset(view, view->depthMapPtr, depth, sectorLight, wall->light);
        return e;
    };

    // Room for every piece is asked for at once: four vertices and two triangles each. Vertices
    // are written from the index returned.
    int32_t first = Display3D_Reserve(4 * pieces, 2 * pieces);
    float ox = 0.0f, oy = 0.0f;
    View_GetScreenOffset(&ox, &oy);
    // Bit 0x800 of the flags asks for the translucent copy of the texture. Among the quads made
    // here, the queued mid walls carry it.
    const uint32_t slot = render_CardTexture(q->texture, (q->triangleFlags & 0x800) != 0);
    QuadEdge left = edgeAt(columns[0], true);
    for (int i = 0; i < pieces; ++i)
    {
        const QuadEdge right = edgeAt(columns[i + 1], false);
        auto vertex = [&](const QuadEdge& e, float row, float t)
        {
            // The light is held to one byte and repeated for the three colours under full alpha:
            // 128 gives 0xFF808080.
            const uint32_t grey = uint32_t(std::clamp(e.light, 0, 255));
            // The position down the texture goes in before the one along the wall, and turned
            // round as 1 - t.
            return Display3DVertex{e.x + ox, row + oy, e.z, e.w, grey * 0x010101u + 0xFF000000u,
                                   0,        1.0f - t, e.s};
        };
        Display3DVertices[first + 0] = vertex(left, left.top, left.tTop);
        Display3DVertices[first + 1] = vertex(right, right.top, right.tTop);
        Display3DVertices[first + 2] = vertex(right, right.bottom, right.tBottom);
        Display3DVertices[first + 3] = vertex(left, left.bottom, left.tBottom);
        const uint32_t f = uint32_t(first);
        // Two triangles share the diagonal from the upper left to the lower right corner.
        Display3DTriangles[Display3DTriangleCount++] =
            Display3DTriangle{{f, f + 1, f + 2}, slot, q->triangleFlags};
        Display3DTriangles[Display3DTriangleCount++] =
            Display3DTriangle{{f, f + 2, f + 3}, slot, q->triangleFlags};
        Display3DVertexCount += 4;
        first += 4;
        Render_SetWallTriCount(Render_GetWallTriCount() + 2);
        // The next piece starts from the very same values, so no crack can open between the two.
        left = right;
    }
}

int wall_MakeSignQuad3D(View* view, const ProjectedWall* P, ProjectedWall* out, WallQuad* Q)
{
    Wall* wall = P->wall;
    float sw = 0.0f, sh = 0.0f;
    // On entry Q is the quad of the part that carries the sign; on success it has become the
    // sign's quad and out its projected wall. A result of 0 tells the caller to send neither.
    if (!wall->pOverlay || !render_TextureSize(wall->pOverlay, &sw, &sh)) return 0;
    *out = *P;
    const float ax = wall->pViewV1->x, az = wall->pViewV1->z;
    const float bx = wall->pViewV2->x, bz = wall->pViewV2->z;
    const float Lw = wall->length * 8.0f;
    if (!(Lw > 0.0f)) return 0;
    // Where the sign begins and ends as fractions of the whole wall. On 256 texels, a sign offset
    // of 96 with a part offset of 32 starts at 0.25, and a width of 64 ends it at 0.5.
    const float f0 = (wall->offsetX[WALL_PART_OVERLAY] * 8.0f - Q->uOffset) / Lw;
    const float f1 = f0 + sw / Lw;
    const float x1 = ax + f0 * (bx - ax), z1 = az + f0 * (bz - az);
    const float x2 = ax + f1 * (bx - ax), z2 = az + f1 * (bz - az);
    ProjectedWall sign{};
    // The sign is projected as a small wall of its own, which clips it to the view cone. The
    // facing test is off, because the wall under it has been through it already.
    if (!render_ProjectEnds(view, wall, x1, z1, x2, z2, Math_Length2D(x2 - x1, z2 - z1) * 8.0f,
                            false, &sign))
        return 0;
    out->firstColumn = out->curFirst = sign.firstColumn;
    out->lastColumn = out->curLast = sign.lastColumn;
    out->z1 = sign.z1;
    out->z2 = sign.z2;
    out->uCut = 0.0f;
    out->x1 = sign.x1;
    out->x2 = sign.x2;
    // Texels go back to world units at 8 to the unit. A positive offset lowers the sign, as it
    // does in the software pass.
    const float hb = Q->reference - wall->offsetY[WALL_PART_OVERLAY] * 8.0f * 0.125f;
    const float ht = hb + sh * 0.125f;
    auto row = [&](float h, float z) { return view->horizonRowf - h * view->focal / z; };
    const float sTop1 = row(ht, out->z1), sTop2 = row(ht, out->z2);
    const float sBot1 = row(hb, out->z1), sBot2 = row(hb, out->z2);
    const float pa = float(P->firstColumn), pb = float(P->lastColumn);
    const float c1 = float(out->firstColumn), c2 = float(out->lastColumn);
    // The part's outlines at the columns where the sign starts and ends, so that the sign can be
    // held within them.
    const float pTop1 = render_Lerp(Q->topRowStart, Q->topRowEnd, c1, pa, pb);
    const float pTop2 = render_Lerp(Q->topRowStart, Q->topRowEnd, c2, pa, pb);
    const float pBot1 = render_Lerp(Q->bottomRowStart, Q->bottomRowEnd, c1, pa, pb);
    const float pBot2 = render_Lerp(Q->bottomRowStart, Q->bottomRowEnd, c2, pa, pb);
    // The sign has to reach into the part from above and from below at one end at least; otherwise
    // it lies wholly outside.
    if (!((sTop1 < pBot1 || sTop2 < pBot2) && (pTop1 < sBot1 || pTop2 < sBot2))) return 0;
    // Rows and heights are cut to the part together. If only the rows were, the texture would be
    // squeezed instead of trimmed.
    Q->topRowStart = std::max(pTop1, sTop1);
    Q->topRowEnd = std::max(pTop2, sTop2);
    Q->bottomRowStart = std::min(pBot1, sBot1);
    Q->bottomRowEnd = std::min(pBot2, sBot2);
    Q->topHeightStart = std::min(Q->topHeightStart, ht);
    Q->topHeightEnd = std::min(Q->topHeightEnd, ht);
    Q->bottomHeightStart = std::max(Q->bottomHeightStart, hb);
    Q->bottomHeightEnd = std::max(Q->bottomHeightEnd, hb);
    Q->texture = wall->pOverlay;
    Q->textureWidth = sw + 3.0f;
    Q->textureHeight = sh + 1.0f;
    Q->uOffset = 1.0f;
    Q->vOffset = wall->offsetY[WALL_PART_OVERLAY] * 8.0f;
    Q->triangleFlags = 0x3323;
    // Pulls the sign slightly towards the eye, so that it wins against the wall in the same plane.
    Q->depthBias = -1.0f;
    return 1;
}

void wall_DrawSolid3D(View* view, ProjectedWall* wall, int draw, int edges)
{
    render_Pass3D(view, wall, draw, edges, PASS_SOLID);
}
void wall_DrawUpper3D(View* view, ProjectedWall* wall, int draw, int edges)
{
    render_Pass3D(view, wall, draw, edges, PASS_UPPER);
}
void wall_DrawLower3D(View* view, ProjectedWall* wall, int draw, int edges)
{
    render_Pass3D(view, wall, draw, edges, PASS_LOWER);
}
void wall_DrawUpperLower3D(View* view, ProjectedWall* wall, int draw, int edges)
{
    render_Pass3D(view, wall, draw, edges, PASS_UPPER_LOWER);
}
void wall_DrawOpening3D(View* view, ProjectedWall* wall, int edges)
{
    render_Pass3D(view, wall, 0, edges, PASS_OPENING);
}

void wall_QueueMaskedMid3D(View* view, ProjectedWall* p)
{
    // A full queue drops the wall and reports it; the ones already queued stay.
    if (render_queuedCount >= RENDER_MAX_QUEUED_MASKED)
    {
        render_LogError("wall_QueueMaskedMid3D: masked wall queue full\n");
        return;
    }
    Wall* wall = p->wall;
    Sector* own = wall->pSector;
    Sector* adj = wall->pAdjoin;
    // What is open between two sectors lies under the lower ceiling and above the higher floor.
    // Without a neighbour the wall's own sector decides alone.
    auto height = [&](bool ceiling, float x, float z)
    {
        const float a = render_Height(own, ceiling, x, z);
        if (!adj) return a;
        const float b = render_Height(adj, ceiling, x, z);
        return ceiling ? std::min(a, b) : std::max(a, b);
    };
    const float top1 = height(true, p->worldX1, p->worldZ1);
    const float top2 = height(true, p->worldX2, p->worldZ2);
    const float bottom1 = height(false, p->worldX1, p->worldZ1);
    const float bottom2 = height(false, p->worldX2, p->worldZ2);
    QueuedMaskedWall& e = render_queued[render_queuedCount++];
    // The bottom at the wall's start serves as the reference, so the texture stands on the
    // opening's lower edge.
    e.quad =
        render_PartQuad(view, top1, top2, bottom1, bottom2, render_Row(view, top1, p->z1),
                        render_Row(view, top2, p->z2), render_Row(view, bottom1, p->z1),
                        render_Row(view, bottom2, p->z2), bottom1, wall->pMid,
                        wall->offsetX[WALL_PART_MID] * 8.0f, wall->offsetY[WALL_PART_MID] * 8.0f);
    e.quad.triangleFlags = 0x3B23;
    e.wall = *p;
}

void wall_ResetQueued3D(void)
{
    render_queuedCount = 0;
}

void wall_FlushQueued3D(View* view)
{
    // Entries go out in the order they came. The walk queues an opening's texture after everything
    // behind that opening, so farther ones are drawn before the nearer ones that cover them. Mode
    // 2 takes a row off the top and the bottom.
    for (int32_t i = 0; i < render_queuedCount; ++i)
        wall_SubmitQuad3D(view, &render_queued[i].wall, &render_queued[i].quad, 2);
    render_queuedCount = 0;
}

int wall_GetQueuedCount3D(void)
{
    return render_queuedCount;
}

// ---- Eye light ------------------------------------------------------------------------------

void Render_BuildDepthMap(uint8_t* dest)
{
    // The table is filled from its far end: entry 127 is 31, and the value falls evenly to 1 at
    // entry 0.
    for (int i = 0; i < 128; ++i)
        dest[127 - i] = uint8_t(cvtNear(std::max(0.0f, 31.0f - float(i) * 0.23622048f)));
}

namespace
{
template <class F> void render_EachView(F f)
{
    World* world = World_GetWorld();
    if (!world) return;
    // Empty places in the view list are passed over, and without a world nothing is called.
    for (int i = 0; i < world->viewCount; ++i)
        if (world->views[i]) f(world->views[i]);
}
} // namespace

void Render_ViewLightOn(void)
{
    // The level restarts at 0 and each frame's step takes it from there, so the light comes up
    // gradually.
    render_fadingIn = 1;
    render_fadingOut = 0;
    render_lightLevel = 0.0f;
    render_EachView(
        [](View* v)
        {
            v->viewLightOn = 1;
            v->viewLightOffset = 0;
        });
}

void Render_ViewLightOff(void)
{
    render_lightLevel = 0.0f;
    render_fadingIn = render_fadingOut = 0;
    render_EachView(
        [](View* v)
        {
            v->viewLightOn = 0;
            v->viewLightOffset = 0;
        });
}

void Render_ViewLightFadeOut(void)
{
    render_fadingIn = 0;
    // Sets the direction only; the level moves when the frames call the step.
    render_fadingOut = 1;
}

void Render_ViewLightFadeOutStep(void)
{
    // The level is negative while the light is on, so fading out counts up to 0 by ten times the
    // frame time. Overshooting is brought back to 0, and a level that rounds to 0 turns the light
    // off in every view.
    render_lightLevel += Actor_GetFrameTime() * 10.0f;
    if (cvtNear(render_lightLevel) > 0)
    {
        render_lightLevel = 0.0f;
        render_fadingIn = render_fadingOut = 0;
    }
    const int32_t o = cvtNear(render_lightLevel);
    render_EachView(
        [o](View* v)
        {
            v->viewLightOffset = o;
            if (o == 0) v->viewLightOn = 0;
        });
}

void Render_ViewLightFadeInStep(void)
{
    render_lightLevel -= Actor_GetFrameTime() * 10.0f;
    const int32_t o = cvtNear(render_lightLevel);
    render_EachView([o](View* v) { v->viewLightOffset = o; });
    // Past -10 the fade is over. With both flags clear, the next frame goes to the flicker
    // instead.
    if (o < -10) render_fadingIn = 0;
    render_fadingOut = 0;
}

void Render_ViewLightUpdate(void)
{
    SystemServices* s = render_Services();
    World* world = World_GetWorld();
    if (!s || !s->Now || !world || !world->views[0]) return;
    const uint32_t now = s->Now();
    const float rate = s->tickRate > 0.0f ? s->tickRate : 1000.0f;
    // Changes come at most once in 0.02 seconds whatever the frame rate. The unsigned difference
    // stays right when the tick counter wraps. A clock that gives no rate is taken as 1000 ticks a
    // second.
    if (float(now - render_lastFlicker) / rate <= 0.02f) return;
    render_lastFlicker = now;
    float v;
    // About three times in four a fresh value between 1 and 4.625 is taken; otherwise the first
    // view's present value is kept with a change of at most 0.125. Either way two numbers are
    // drawn from the generator the game shares, so another count here would shift everything drawn
    // later.
    if (Math_RandFloat(4.0f) >= 1.0f)
        v = Math_RandFloat(29.0f) * 0.125f + 1.0f;
    else
        v = std::clamp((Math_RandFloat(2.0f) - 1.0f) * 0.125f -
                           float(world->views[0]->viewLightOffset),
                       1.0f, 31.0f);
    // Stored negative, like the levels of the fades, and the same for all views.
    const int32_t o = -cvtNear(v);
    render_EachView([o](View* view) { view->viewLightOffset = o; });
    render_fadingIn = render_fadingOut = 0;
}

// ---- The walk ---------------------------------------------------------------------------------

namespace
{
void render_FrameStart(View* view)
{
    render_debugFlags = DebugFlags;
    // Raised before anything else is looked at. The marks on walls and sectors are compared with
    // this number, so the step makes all of the last frame's marks stale without touching them.
    ++view->frameCounter;
    Planes_SetSkyFrame(view);
    render_projectedCount = 0;
    render_orderedCount = 0;
    render_depth = 0;
    render_portal = nullptr;
    render_portalNear = 0.0f;
    render_projectionLogged = 0;
    render_stats = RenderFrameStats{};
    Planes_ResetPixelCount();
    Render_ResetObjects();
    Render_ResetWindows(view, view->eyeSector, 31);
    World_UpdateLightDirections(view, World_GetWorld());
    World* world = World_GetWorld();
    // The first view stands for all of them: its light switch decides whether the shared level is
    // moved.
    if (world && world->views[0] && world->views[0]->viewLightOn)
    {
        if (!render_fadingIn && !render_fadingOut)
            Render_ViewLightUpdate();
        else if (render_fadingOut)
            Render_ViewLightFadeOutStep();
        else
            Render_ViewLightFadeInStep();
    }
    render_visitedLast = render_visited;
    render_visited = 0;
}

void render_Project(View* view, Sector* s)
{
    const float c = view->cosNegYaw, sn = view->sinNegYaw;
    const float tx = view->translateX, tz = view->translateZ;
    for (int32_t i = 0; i < s->numVertices; ++i)
    {
        const SectorVertex& v = s->paVertices[i];
        // Turns the vertex by the view's yaw and adds a translation that is already in view space.
        // wall_ProjectWall undoes the same turn for sloped sectors.
        s->paViewVertices[i].x = v.z * sn + v.x * c + tx;
        s->paViewVertices[i].z = v.z * c - v.x * sn + tz;
    }
    Render_CarryActors(view, s);
    Sector* linked = s->pVAdjoin;
    // The linked sector's actors and objects are gathered with this one's, unless this sector is
    // the one marked as owning the link or is linked to itself.
    const bool withLinked = linked && linked != s && !(s->flags & RENDER_LINKED_OWN);
    if (withLinked) Render_CarryActors(view, linked);
    // Cleared first, because the flag may still be there from an earlier frame when an object
    // stood in the sector.
    s->flags2 &= ~RENDER_HAS_3D_OBJECT;
    int any3D = Render_CollectFrameObjects(view, s);
    if (withLinked) any3D |= Render_CollectFrameObjects(view, linked);
    if (any3D) s->flags2 |= RENDER_HAS_3D_OBJECT;
    // Noted before the count moves on; together with the number of walls it is how every later
    // visit this frame finds the run.
    s->walkFirstWall = uint32_t(render_projectedCount);
    const int n = wall_ProjectSectorWalls(view, s, render_projected + render_projectedCount,
                                          RENDER_MAX_PROJECTED - render_projectedCount);
    s->walkWallCount = uint32_t(n);
    render_projectedCount += n;
    s->walkWallStamp = uint32_t(view->frameCounter);
}

void render_DrawWall(View* view, ProjectedWall* p, int objects, uint32_t kind)
{
    Wall* w = p->wall;
    Sector* adj = w->pAdjoin;
    if (!adj)
    {
        wall_DrawSolid(view, p, objects);
        return;
    }
    // A neighbour can state that it has no upper or no lower part, as where skies join. The pass
    // then treats that part as open, whatever the wall's own kind asks for.
    const bool noUpper = (adj->flags & RENDER_NO_UPPER) != 0;
    const bool noLower = (adj->flags & RENDER_NO_LOWER) != 0;
    switch (kind)
    {
        case 1:
            (noUpper ? wall_DrawOpening : wall_DrawUpper)(view, p, objects);
            break;
        case 2:
            (noLower ? wall_DrawOpening : wall_DrawLower)(view, p, objects);
            break;
        case 3:
            if (!noUpper && !noLower)
                wall_DrawUpperLower(view, p, objects);
            else if (noUpper && !noLower)
                wall_DrawLower(view, p, objects);
            else if (!noUpper && noLower)
                wall_DrawUpper(view, p, objects);
            else
                wall_DrawOpening(view, p, objects);
            break;
        default:
            wall_DrawOpening(view, p, objects);
            break;
    }
}

// A wall with a second opening: the part down through the first opening, then the strip and the
// lower opening with the MID texture in the TOP slot.
void render_DrawDoubleWall(View* view, ProjectedWall* p, int objects)
{
    Wall* w = p->wall;
    const uint32_t saved = w->adjoinType;
    // The passes read the kind from the wall itself, so it is changed for the time of each call.
    // The first covers the wall down to the first neighbour's floor, with an upper part if the
    // wall had one.
    w->adjoinType = 4;
    render_DrawWall(view, p, objects, (saved & 1) ? 1u : 0u);
    w->adjoinType = 12;
    // The strip between the openings has its texture in the mid place, while the passes take an
    // upper part from the top place. Swapping lets the ordinary upper pass draw it.
    std::swap(w->pTop, w->pMid);
    std::swap(w->offsetX[WALL_PART_TOP], w->offsetX[WALL_PART_MID]);
    std::swap(w->offsetY[WALL_PART_TOP], w->offsetY[WALL_PART_MID]);
    std::swap(w->topHeight, w->midHeight);
    // The strip is always wanted, hence 1 at the least; 3 adds the part under the lower opening
    // when the wall has one.
    render_DrawWall(view, p, objects, (saved & 2) ? 3u : 1u);
    // Each pass adds an edge over the same columns, so the second one's is taken off the list
    // again, while its window stays.
    Render_DropLastWallEdge();
    std::swap(w->pTop, w->pMid);
    std::swap(w->offsetX[WALL_PART_TOP], w->offsetX[WALL_PART_MID]);
    std::swap(w->offsetY[WALL_PART_TOP], w->offsetY[WALL_PART_MID]);
    std::swap(w->topHeight, w->midHeight);
    // The wall must leave as it came, since it is level data that other visits and frames read.
    w->adjoinType = saved;
    w->flags2 |= WALL_FLAG2_CHANGED;
}
} // namespace

void Render_DrawSector(View* view, Sector* sector, const WallWindowEntry* entry, int objects)
{
    ++render_visited;
    ++render_stats.sectorsVisited;
    ++render_depth;
    render_stats.peakDepth = std::max(render_stats.peakDepth, render_depth);
    ClipWindow& win = RenderWindow;
    win.sector = sector;
    const int32_t d = render_depth;
    const size_t w = size_t(view->width);
    // The two openings of one wall share their columns, so one row of limits could not hold both.
    // The lower opening has row sets 2 and 3, everything else 0 and 1; set 4 holds the column
    // depths.
    const bool lowerEntry = entry && entry->kind == 8;
    win.columnDepthRow = view->clip[4] + size_t(d - 1) * w;
    win.columnTops = view->clip[lowerEntry ? 2 : 0] + size_t(d - 1) * w;
    win.columnBottoms = view->clip[lowerEntry ? 3 : 1] + size_t(d - 1) * w;
    const int32_t light = render_fixedLightOn ? render_fixedLight : sector->ambient;
    Render_SetWindowLight(&win, light);
    // A visit that tests objects starts from the parent's column depths, so columns it does not
    // fill still hold what was known before.
    if (d >= 2 && objects)
        memcpy(win.columnDepthRow + view->left, win.columnDepthRow - w + view->left,
               size_t(view->windowWidth) * sizeof(int16_t));
    const bool convex = (sector->flags2 & SECTOR_CONVEX) != 0 && !(render_debugFlags & 0x100);
    if (sector->walkWallStamp != uint32_t(view->frameCounter)) render_Project(view, sector);
    // Once a sector shows a 3D object, depths are also kept for everything walked from here on, as
    // the flag is handed down.
    if (sector->flags2 & RENDER_HAS_3D_OBJECT) objects = 1;
    ProjectedWall* ordered = render_ordered + render_orderedCount;
    const int room = RENDER_MAX_ORDERED - render_orderedCount;
    const ProjectedWall* in = render_projected + sector->walkFirstWall;
    const int count = int(sector->walkWallCount);
    int n = convex ? wall_ClipConvexWallList(view, ordered, in, count, room, render_portal)
                   : wall_ResolveWallList(view, ordered, in, count, room, render_portal);
    // The convex list is in column order already. The other has been cut and refilled in the order
    // its walls were met.
    if (!convex)
        std::sort(ordered, ordered + n,
                  [](const ProjectedWall& a, const ProjectedWall& b)
                  { return a.curFirst < b.curFirst; });
    render_orderedCount += n;
    render_stats.orderedWalls = render_orderedCount;
    render_stats.projectedWalls = render_projectedCount;

    Render_BeginSectorLists();
    bool twoOpenings = false;
    for (int i = 0; i < n; ++i)
    {
        ProjectedWall* p = &ordered[i];
        Wall* wall = p->wall;
        // Walls without a neighbour skip the check on openings being looked through, as that mark
        // is set only on walls the walk has entered.
        if (!wall->pAdjoin)
            wall_DrawSolid(view, p, objects);
        else if (render_LookedThrough(wall) == uint32_t(view->frameCounter))
            continue;
        else if ((wall->adjoinType & 4) && wall->pDAdjoin)
        {
            render_DrawDoubleWall(view, p, objects);
            twoOpenings = true;
        }
        else
            render_DrawWall(view, p, objects, wall->adjoinType & 3);
        wall->flags2 |= RENDER_WALL_DRAWN;
    }

    // A liquid surface (the plane shared with a linked sector, or a floor flagged so) is drawn
    // with its texture warped.
    const uint8_t* warpedCeiling = nullptr;
    const uint8_t* warpedFloor = nullptr;
    {
        const bool linked = sector->pVAdjoin != nullptr;
        // The sector marked as owning the link has the shared surface as its ceiling, the other as
        // its floor. A floor flagged for it is warped without any link.
        const bool ceiling = linked && (sector->flags & RENDER_LINKED_OWN);
        const bool floor = !ceiling && (linked || (sector->flags & RENDER_WARP_FLOOR));
        if (ceiling || floor)
        {
            RenderTexture t;
            if (Render_LockTexture(ceiling ? sector->pCeilingTexture : sector->pFloorTexture, &t))
            {
                // The warp reads a full 64 x 64 block, so a smaller one keeps its plain texture.
                if (t.bytes >= sizeof render_warpTexture)
                {
                    Render_WarpTexture(t.pixels, 64, 64, render_warpTexture, 4.0f, 4.0f, 0);
                    (ceiling ? warpedCeiling : warpedFloor) = render_warpTexture;
                }
                Render_UnlockTexture(&t);
            }
        }
    }
    int32_t edgeCount = 0;
    // The planes come after the walls, because these edges and the rows of the view bound them.
    const WallEdge* edges = Render_GetSectorEdges(&edgeCount);
    render_Clock::time_point stamp = render_Stamp();
    if (sector->flags & RENDER_SKY_CEILING)
        ((sector->flags & RENDER_SKY_HORIZON) ? Planes_DrawSkyCeilingToHorizon
                                              : Planes_DrawSkyCeiling)(view, sector);
    else if (sector->flags & SECTOR_SLOPED_CEILING)
        Planes_DrawSlopedCeiling(view, sector, edges, edgeCount, warpedCeiling);
    else
        Planes_DrawCeiling(view, sector, edges, edgeCount, warpedCeiling);
    render_Add((sector->flags & RENDER_SKY_CEILING) ? &render_times.sky : &render_times.planes,
               stamp);
    stamp = render_Stamp();
    if (sector->flags & RENDER_SKY_FLOOR)
        ((sector->flags & RENDER_SKY_HORIZON) ? Planes_DrawSkyFloorFromHorizon
                                              : Planes_DrawSkyFloor)(view, sector);
    else if (sector->flags & SECTOR_SLOPED_FLOOR)
        Planes_DrawSlopedFloor(view, sector, edges, edgeCount, warpedFloor);
    else
        Planes_DrawFloor(view, sector, edges, edgeCount, warpedFloor);
    render_Add((sector->flags & RENDER_SKY_FLOOR) ? &render_times.sky : &render_times.planes,
               stamp);

    int32_t windowCount = 0;
    WallWindowEntry* windows = Render_GetSectorWindows(&windowCount);
    // The sectors behind need row set d, so the walk ends where the sets run out, and also when no
    // further window can be active.
    if (windowCount > 0 && !render_noTraversal &&
        Render_GetActiveWindowCount() < MAX_ACTIVEWINDOWS && d < VIEW_CLIP_ROWS)
    {
        // The child's lists overwrite this sector's: keep the openings here.
        WallWindowEntry local[MAX_ADJOINING_SECTORS];
        const WallEdge* edgePtrs[MAX_ADJOINING_SECTORS];
        const int32_t m = std::min(windowCount, int32_t(MAX_ADJOINING_SECTORS));
        for (int32_t i = 0; i < m; ++i)
        {
            local[i] = windows[i];
            edgePtrs[i] = windows[i].edge;
        }
        int16_t* nextTops = view->clip[0] + size_t(d) * w;
        int16_t* nextBottoms = view->clip[1] + size_t(d) * w;
        int16_t* nextLowerTops = view->clip[2] + size_t(d) * w;
        int16_t* nextLowerBottoms = view->clip[3] + size_t(d) * w;
        // Built for all openings before the first is entered. They lie side by side in the row set
        // of the next depth; the clip rows of this depth are the limits they start from.
        Render_BuildWindowClips(view, edgePtrs, m, win.columnTops, nextTops, win.columnBottoms,
                                nextBottoms, nextLowerTops, nextLowerBottoms, twoOpenings);
        for (int32_t i = 0; i < m; ++i)
        {
            const WallWindowEntry& e = local[i];
            // An opening with no open row in any of its columns shows nothing: not entered, so
            // its pools are kept for openings that show something.
            const bool lower = e.kind == 8 && twoOpenings;
            const int16_t* tops = lower ? nextLowerTops : nextTops;
            const int16_t* bottoms = lower ? nextLowerBottoms : nextBottoms;
            bool open = false;
            const int32_t from = std::max(e.edge->firstColumn, view->left);
            const int32_t to = std::min(e.edge->lastColumn, view->right);
            for (int32_t x = from; x <= to && !open; ++x) open = tops[x] <= bottoms[x];
            if (!open) continue;
            if (!Render_AddActiveWindow(e.edge)) continue;
            Wall* wall = e.wall->wall;
            // Set before the descent and cleared after it, so the wall can be looked through again
            // from another path in the same frame.
            render_LookedThrough(wall) = uint32_t(view->frameCounter);
            const ProjectedWall* savedPortal = render_portal;
            const float savedNear = render_portalNear;
            render_portal = e.wall;
            render_portalNear = std::min(e.wall->z1, e.wall->z2);
            Sector* next = e.kind == 8 && wall->pDAdjoin ? wall->pDAdjoin : wall->pAdjoin;
            // Behind a masked wall depths are kept even when no object has asked for them yet.
            const int childObjects = objects || (wall->flags & RENDER_WALL_MASKED) ? 1 : 0;
            if (next) Render_DrawSector(view, next, &e, childObjects);
            render_portal = savedPortal;
            render_portalNear = savedNear;
            Render_PopActiveWindow();
            render_LookedThrough(wall) = 0;
            // Comes after the sector behind is finished, as the texture's holes and translucent
            // texels have to show it.
            if (wall->flags & RENDER_WALL_MASKED) wall_DrawMaskedMid(view, e.wall, e.edge, objects);
        }
    }
    if (objects)
    {
        // The walls seen here and behind are what this sector's objects are tested against;
        // the parent's objects are then tested against them too.
        const Sector* parent = win.parentSector;
        // The depths found here are handed back to the parent's row within this window, so that
        // objects in front are tested against what is seen through the opening. A parent that has
        // been completed this frame, or a sector marked to keep its row, is left out.
        if (d >= 2 && !(sector->flags2 & RENDER_KEEP_DEPTH_ROW) &&
            !(parent && parent->walkDrawStamp == uint32_t(view->frameCounter)) &&
            win.right >= win.left)
            memcpy(win.columnDepthRow - w + win.left, win.columnDepthRow + win.left,
                   size_t(win.right - win.left + 1) * sizeof(int16_t));
        const render_Clock::time_point t = render_Stamp();
        Render_DrawSectorObjects(view, sector);
        render_Add(&render_times.objects, t);
    }
    // Tells later visits of this frame that the sector has been drawn to its end.
    sector->walkDrawStamp = uint32_t(view->frameCounter);
    --render_depth;
}

void Render_DrawFrame(View* view)
{
    if (!view->eyeSector || !view->target) return;
    render_FrameStart(view);
    Render_ResetStrips(view);
    const RenderStageTimes before = render_times;
    const render_Clock::time_point start = render_Stamp();
    Render_DrawSector(view, view->eyeSector, nullptr, 0);
    const render_Clock::time_point sprites = render_Stamp();
    Render_PostWalkSprites(view);
    render_Add(&render_times.objects, sprites);
    if (render_timing)
    {
        // The walk and the walls: what the frame took beside the other stages.
        const double total =
            std::chrono::duration<double, std::milli>(render_Clock::now() - start).count();
        // The walls have no stamps of their own: their time is the frame's total less what planes,
        // sky and objects gained since the copy was taken.
        render_times.walls += total - (render_times.planes - before.planes) -
                              (render_times.sky - before.sky) -
                              (render_times.objects - before.objects);
    }
    if (render_debugFlags & 0x200)
        Render_DrawStripOverlay(view, 1, (render_debugFlags & 0x800) != 0);
    else if (render_debugFlags & 0x400)
        Render_DrawStripOverlay(view, 2, (render_debugFlags & 0x800) != 0);
}

// ---- The triangle-path walk -----------------------------------------------------------------

namespace
{
constexpr int RENDER_MAX_LINKED = 10;
// Sectors whose shared surface is drawn translucent at the end of the frame, in the order the walk
// met them.
Sector* render_linked[RENDER_MAX_LINKED];
int32_t render_linkedCount = 0;
bool render_warped = false;
const void* render_skyWorld = nullptr;
uint8_t render_warpTexture3D[64 * 64];

inline uint32_t& render_CardStamp(Wall* w)
{
    // The frame in which the wall last went to the card. It is separate from the other mark,
    // because a wall may be drawn already and still need its opening entered.
    return w->reserved[1];
}

void render_DrawWall3D(View* view, ProjectedWall* p, int draw, int edges, uint32_t kind)
{
    Sector* adj = p->wall->pAdjoin;
    if (!adj)
    {
        wall_DrawSolid3D(view, p, draw, edges);
        return;
    }
    const bool noUpper = (adj->flags & RENDER_NO_UPPER) != 0;
    const bool noLower = (adj->flags & RENDER_NO_LOWER) != 0;
    // The choices of render_DrawWall as one chain: each line asks for a part both wanted by the
    // kind and allowed by the neighbour, and what is left is an open wall, which has edges but no
    // quads.
    if (kind == 1 && !noUpper)
        wall_DrawUpper3D(view, p, draw, edges);
    else if (kind == 2 && !noLower)
        wall_DrawLower3D(view, p, draw, edges);
    else if (kind == 3 && !noUpper && !noLower)
        wall_DrawUpperLower3D(view, p, draw, edges);
    else if (kind == 3 && !noLower)
        wall_DrawLower3D(view, p, draw, edges);
    else if (kind == 3 && !noUpper)
        wall_DrawUpper3D(view, p, draw, edges);
    else
        wall_DrawOpening3D(view, p, edges);
}

// The two-opening wall as the software walk splits it, on the card.
void render_DrawDoubleWall3D(View* view, ProjectedWall* p, int draw, int edges)
{
    Wall* w = p->wall;
    const uint32_t saved = w->adjoinType;
    w->adjoinType = 4;
    render_DrawWall3D(view, p, draw, edges, (saved & 1) ? 1u : 0u);
    w->adjoinType = 12;
    std::swap(w->pTop, w->pMid);
    std::swap(w->offsetX[WALL_PART_TOP], w->offsetX[WALL_PART_MID]);
    std::swap(w->offsetY[WALL_PART_TOP], w->offsetY[WALL_PART_MID]);
    std::swap(w->topHeight, w->midHeight);
    render_DrawWall3D(view, p, draw, edges, (saved & 2) ? 3u : 1u);
    // Dropping is tied to adding: without edges the last entry on the list would be another
    // wall's.
    if (edges) Render_DropLastWallEdge();
    std::swap(w->pTop, w->pMid);
    std::swap(w->offsetX[WALL_PART_TOP], w->offsetX[WALL_PART_MID]);
    std::swap(w->offsetY[WALL_PART_TOP], w->offsetY[WALL_PART_MID]);
    std::swap(w->topHeight, w->midHeight);
    w->adjoinType = saved;
    w->flags2 |= WALL_FLAG2_CHANGED;
}

// One wall of the walk: drawn the first time the frame meets it, its edges every time.
void render_WalkWall3D(View* view, ProjectedWall* p, int edges)
{
    Wall* wall = p->wall;
    const uint32_t frame = uint32_t(view->frameCounter);
    const int draw = render_CardStamp(wall) != frame ? 1 : 0;
    // Marked before the passes run, so a second meeting in this frame adds edges alone.
    render_CardStamp(wall) = frame;
    if (!wall->pAdjoin)
        wall_DrawSolid3D(view, p, draw, edges);
    else if (render_LookedThrough(wall) == frame)
        return;
    else if ((wall->adjoinType & 4) && wall->pDAdjoin)
        render_DrawDoubleWall3D(view, p, draw, edges);
    else
        render_DrawWall3D(view, p, draw, edges, wall->adjoinType & 3);
    wall->flags2 |= RENDER_WALL_DRAWN;
}

// The liquid surface's texture warped once a frame: its card copy is made again from the
// warped texels, then its own pixels are put back.
void render_Warp3D(Texture* slot)
{
    SystemServices* s = render_Services();
    RenderLinks* links = Render_GetLinks();
    // One warp a frame is made, for the first liquid texture met; without both texture links the
    // card copy could not be renewed.
    if (render_warped || !slot || !s || !links->FreeTexture || !links->GetTexture) return;
    MHANDLE record = reinterpret_cast<MHANDLE>(slot);
    auto* t = static_cast<Texture*>(s->HandleLock(record));
    if (!t) return;
    const auto* pixels =
        t->pixels ? static_cast<const uint8_t*>(s->HandleLock(t->pixels)) : nullptr;
    if (pixels && t->width == 64 && t->height == 64 && t->size >= 64 * 64)
    {
        // A work block takes the pixels' place for a moment. It has the size the loader gives the
        // smallest pixel block, so whatever reads the texture finds as much memory as it expects.
        MHANDLE work = s->HandleAlloc(TEXTURE_MIN_BLOCK);
        if (auto* dest = work ? static_cast<uint8_t*>(s->HandleLock(work)) : nullptr)
        {
            Render_WarpTexture(pixels, 64, 64, render_warpTexture3D, 4.0f, 4.0f, 0);
            memcpy(dest, render_warpTexture3D, sizeof render_warpTexture3D);
            s->HandleUnlock(work);
            // Released and cleared here, so the common unlock at the end does not release it a
            // second time.
            s->HandleUnlock(t->pixels);
            pixels = nullptr;
            const MHANDLE own = t->pixels;
            // The card copy is made from whatever the record points to, so the handle is exchanged
            // just for the free and the new copy, then put back. The warp thus starts from the
            // untouched texels every frame and does not build up.
            t->pixels = work;
            links->FreeTexture(slot);
            links->GetTexture(slot, 0);
            t->pixels = own;
            render_warped = true;
        }
        // Freed on every path that allocated it, after the record has its own pixels again.
        if (work) s->HandleFree(work);
    }
    if (pixels) s->HandleUnlock(t->pixels);
    s->HandleUnlock(record);
}

// The planes of a sector on its first visit, the shared surface of a linked sector left for
// the overlay when the card draws translucent water.
void render_Planes3D(View* view, Sector* sector)
{
    const bool linked = sector->pVAdjoin != nullptr;
    const bool sharedCeiling = linked && (sector->flags & RENDER_LINKED_OWN);
    bool floor = !(sector->flags & RENDER_SKY_FLOOR);
    bool ceiling = !(sector->flags & RENDER_SKY_CEILING);
    // With translucent water the shared surface is left out here and the sector noted for later,
    // because what lies under the surface has to be drawn first. When the list is full, the
    // surface is drawn now with the other planes.
    if (linked && Display3D_Options.word[DISPLAY3D_OPT_TRANSLUCENT_WATER] &&
        render_linkedCount < RENDER_MAX_LINKED)
    {
        render_linked[render_linkedCount++] = sector;
        (sharedCeiling ? ceiling : floor) = false;
    }
    if (linked || (sector->flags & RENDER_WARP_FLOOR))
        render_Warp3D(sharedCeiling ? sector->pCeilingTexture : sector->pFloorTexture);
    if (sector->flags & RENDER_SKY_CEILING)
        Render_SetSkyTexture(sector->pCeilingTexture);
    else if (sector->flags & RENDER_SKY_FLOOR)
        Render_SetSkyTexture(sector->pFloorTexture);
    // The stamp is set at the end of a visit, so a sector reached again through another opening
    // does not send its planes twice.
    if (sector->walkDrawStamp != uint32_t(view->frameCounter))
        Planes_DrawSector3D(view, sector, floor ? 1 : 0, ceiling ? 1 : 0, 0);
}

// The sectors behind the openings of this one, each through its window.
void render_Openings3D(View* view, int objects)
{
    int32_t windowCount = 0;
    WallWindowEntry* windows = Render_GetSectorWindows(&windowCount);
    if (windowCount <= 0 || render_noTraversal ||
        Render_GetActiveWindowCount() >= MAX_ACTIVEWINDOWS || render_depth >= VIEW_CLIP_ROWS)
        return;
    WallWindowEntry local[MAX_ADJOINING_SECTORS];
    const int32_t m = std::min(windowCount, int32_t(MAX_ADJOINING_SECTORS));
    // The sectors behind fill the same lists, so the openings are copied out before the first
    // descent.
    for (int32_t i = 0; i < m; ++i) local[i] = windows[i];
    for (int32_t i = 0; i < m; ++i)
    {
        const WallWindowEntry& e = local[i];
        if (!Render_AddActiveWindow(e.edge)) continue;
        Wall* wall = e.wall->wall;
        render_LookedThrough(wall) = uint32_t(view->frameCounter);
        const ProjectedWall* savedPortal = render_portal;
        const float savedNear = render_portalNear;
        render_portal = e.wall;
        render_portalNear = std::min(e.wall->z1, e.wall->z2);
        Sector* next = e.kind == 8 && wall->pDAdjoin ? wall->pDAdjoin : wall->pAdjoin;
        if (next) Render_DrawSector3D(view, next, &e, objects);
        render_portal = savedPortal;
        render_portalNear = savedNear;
        Render_PopActiveWindow();
        render_LookedThrough(wall) = 0;
        // Queued on the way back, after everything behind the opening has queued its own; the
        // flush depends on this order.
        if (wall->flags & RENDER_WALL_MASKED) wall_QueueMaskedMid3D(view, e.wall);
    }
}
} // namespace

void Render_DrawSector3D(View* view, Sector* sector, const WallWindowEntry* entry, int objects)
{
    ++render_visited;
    ++render_stats.sectorsVisited;
    ++render_depth;
    render_stats.peakDepth = std::max(render_stats.peakDepth, render_depth);
    ClipWindow& win = RenderWindow;
    win.sector = sector;
    const size_t w = size_t(view->width);
    const bool lowerEntry = entry && entry->kind == 8;
    win.columnDepthRow = view->clip[4] + size_t(render_depth - 1) * w;
    win.columnTops = view->clip[lowerEntry ? 2 : 0] + size_t(render_depth - 1) * w;
    win.columnBottoms = view->clip[lowerEntry ? 3 : 1] + size_t(render_depth - 1) * w;
    Render_SetWindowLight(&win, render_fixedLightOn ? render_fixedLight : sector->ambient);
    // The stamp holds for the whole frame, so the second walk over linked sectors finds
    // projections made by the first and uses them again.
    if (sector->walkWallStamp != uint32_t(view->frameCounter)) render_Project(view, sector);
    const bool convex = (sector->flags2 & SECTOR_CONVEX) != 0 && !(render_debugFlags & 0x100);
    ProjectedWall* ordered = render_ordered + render_orderedCount;
    const int room = RENDER_MAX_ORDERED - render_orderedCount;
    ProjectedWall* in = render_projected + sector->walkFirstWall;
    const int count = int(sector->walkWallCount);
    const int n = convex ? wall_ClipConvexWallList(view, ordered, in, count, room, render_portal)
                         : wall_ResolveWallList(view, ordered, in, count, room, render_portal);
    if (!convex)
        std::sort(ordered, ordered + n,
                  [](const ProjectedWall& a, const ProjectedWall& b)
                  { return a.curFirst < b.curFirst; });
    render_orderedCount += n;
    render_stats.orderedWalls = render_orderedCount;
    render_stats.projectedWalls = render_projectedCount;
    Render_BeginSectorLists();
    for (int i = 0; i < n; ++i) render_WalkWall3D(view, &ordered[i], 1);
    // On a walk with objects, which the linked sectors get, walls that the ordering left out are
    // sent as well. They add no edges, so they open no further windows, and those drawn earlier in
    // the frame are passed over.
    if (objects)
        for (int i = 0; i < count; ++i)
            if (render_CardStamp(in[i].wall) != uint32_t(view->frameCounter))
                render_WalkWall3D(view, &in[i], 0);
    render_Planes3D(view, sector);
    // Comes last, since the visits behind reuse the edge and window lists of this sector.
    render_Openings3D(view, objects);
    sector->walkDrawStamp = uint32_t(view->frameCounter);
    --render_depth;
}

void Render_DrawFrame3D(View* view)
{
    if (!view->eyeSector) return;
    // A new level has a new sector array: the sky met in the old one is forgotten.
    const Sector* eye = view->eyeSector;
    // An index counts from the start of the sector array, so stepping back by it gives the array's
    // address, which serves to tell one level from another. Nothing is read through it.
    const void* level = eye->index >= 0 ? static_cast<const void*>(eye - eye->index) : eye;
    if (level != render_skyWorld) Render_SetSkyTexture(nullptr);
    render_skyWorld = level;
    render_warped = false;
    render_FrameStart(view);
    render_wallTris = render_planeTris = render_skyTris = 0;
    // Drawn before the walk so that all else covers it, then forgotten. The walk notes it again if
    // a sky is still in view, so it disappears one frame after the last sky sector.
    if (Texture* sky = Render_GetSkyTexture())
    {
        Planes_DrawSky3D(view, sky);
        Render_SetSkyTexture(nullptr);
    }
    wall_ResetQueued3D();
    render_linkedCount = 0;
    Render_DrawSector3D(view, view->eyeSector, nullptr, 0);
    Render_DrawObjects3D(view);
    wall_FlushQueued3D(view);
    // Each linked sector: its own walk with objects, then the surface it shares drawn over it.
    for (int32_t i = 0; i < render_linkedCount; ++i)
    {
        Sector* s = render_linked[i];
        Sector* other = s->pVAdjoin;
        wall_ResetQueued3D();
        Render_ResetObjects();
        // The walk starts afresh from the sector on the other side of the surface, with an empty
        // queue, new windows and no opening to look through. The frame number stays the same, so
        // walls and planes already on the card are not sent again.
        Render_ResetWindows(view, other, 31);
        render_depth = 0;
        render_portal = nullptr;
        Render_DrawSector3D(view, other, nullptr, 1);
        Render_DrawObjects3D(view);
        wall_FlushQueued3D(view);
        const bool ceiling = (s->flags & RENDER_LINKED_OWN) != 0;
        // The shared surface goes over the finished scene on its other side: the ceiling for the
        // sector that owns the link, the floor for the other. This is the surface render_Planes3D
        // left out.
        Planes_DrawSector3D(view, s, ceiling ? 0 : 1, ceiling ? 1 : 0, 1);
    }
}
