// 3D objects in the software frame: transform, light, cull, sort, clip and fill. All work goes
// through the static buffers below (sized for the model limits), so drawing allocates nothing.
#include "eng/src/render_obj3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/ecvt.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/render.h"
#include "eng/src/render_objects.h"
#include "util/src/display.h"
#include "util/src/display3d.h"

namespace
{
// View-space copies of the current model's vertices, rewritten for each object. These buffers and
// obj3d_scan are shared state, so one object must be finished before the next begins.
float obj3d_vertices[OBJ3DO_MAX_VERTICES * 3];
// Indexed like the model's polygon array. Each entry first holds a transformed point; DrawObject
// then subtracts the polygon's second corner, which leaves a direction for the polygons it
// examined.
float obj3d_normals[OBJ3DO_MAX_POLYGONS * 3];
float obj3d_vertexNormals[OBJ3DO_MAX_VERTICES * 3];
// One colour-map row per model vertex, 0 brightest and 31 darkest, written by Obj3D_LightVertices
// and copied per corner when a polygon is drawn.
float obj3d_shades[OBJ3DO_MAX_VERTICES];
// Points into the model's own polygon array, sorted far to near, so an entry's address also gives
// its index there.
Obj3DPolygon* obj3d_visible[OBJ3DO_MAX_POLYGONS];

// One polygon on its way to a rasteriser.
float obj3d_corners[OBJ3D_MAX_CLIPPED * 3];
// Filled just for the kinds that use a texture; for other kinds it still holds values of an
// earlier polygon. The same goes for the corner shades below.
float obj3d_uv[OBJ3D_MAX_CLIPPED * 2];
float obj3d_cornerShades[OBJ3D_MAX_CLIPPED];
ScreenPoint obj3d_screen[OBJ3D_MAX_CLIPPED];

// ---- Clipping ------------------------------------------------------------------------------

// A plane as a x + b y + c z >= 0 over view space.
struct ClipPlane
{
    float a, b, c, d; // a x + b y + c z + d >= 0
    // Tells the clipper which coordinate to recompute from the plane equation, so that a new
    // corner does not miss the plane by a rounding error.
    int axis;         // the coordinate besides z the plane involves: 0 x, 1 y, 2 none
};

template <int UV, int I>
int32_t obj3d_ClipAgainst(const ClipPlane& p, float* v, float* uv, float* sh, int32_t n)
{
    float ov[OBJ3D_MAX_CLIPPED * 3], ouv[OBJ3D_MAX_CLIPPED * 2], osh[OBJ3D_MAX_CLIPPED];
    int32_t m = 0;
    // The value is not a true distance, since the plane is not normalised, but its sign and the
    // ratio of two such values are what the clip needs.
    auto side = [&](int32_t i)
    { return p.a * v[3 * i] + p.b * v[3 * i + 1] + p.c * v[3 * i + 2] + p.d; };
    auto keep = [&](int32_t i)
    {
        // A full output array drops further corners instead of writing past its end.
        if (m >= OBJ3D_MAX_CLIPPED) return;
        memcpy(ov + 3 * m, v + 3 * i, 3 * sizeof(float));
        if constexpr (UV) memcpy(ouv + 2 * m, uv + 2 * i, 2 * sizeof(float));
        if constexpr (I) osh[m] = sh[i];
        ++m;
    };
    for (int32_t i = 0; i < n; ++i)
    {
        // Corner 0 is paired with corner n - 1, so the closing edge is clipped as well.
        const int32_t prev = (i + n - 1) % n;
        const float sp = side(prev), si = side(i);
        // A corner exactly on the plane counts as inside. When the two flags differ, one value is
        // negative and the other is not, so the division for t has a non-zero divisor: 3 and -1
        // give t = 3 / 4.
        const bool inPrev = sp >= 0.0f, inCur = si >= 0.0f;
        if (inPrev != inCur && m < OBJ3D_MAX_CLIPPED)
        {
            // The new corner lies exactly on the plane; the carried values follow the parameter
            // along the coordinate that changes more over the edge.
            const float t = sp / (sp - si);
            float* out = ov + 3 * m;
            for (int k = 0; k < 3; ++k)
                out[k] = v[3 * prev + k] + t * (v[3 * i + k] - v[3 * prev + k]);
            // The z plane has c = 1, so its z is -d, here 1. The side planes have d = 0, so the
            // coordinate follows from a x + c z = 0 (or b y + c z = 0).
            if (p.axis == 2)
                out[2] = -p.d;
            else
                out[p.axis] = -(p.c * out[2]) / (p.axis == 0 ? p.a : p.b);
            // Snapping the corner moved it slightly, so the parameter for texture coordinates and
            // shades is derived again from the snapped position. Measuring along the longer
            // coordinate keeps the division accurate; t remains for a zero span.
            float s = t;
            const int major = p.axis == 2 ? 2
                                          : (std::fabs(v[3 * i + p.axis] - v[3 * prev + p.axis]) >
                                                     std::fabs(v[3 * i + 2] - v[3 * prev + 2])
                                                 ? p.axis
                                                 : 2);
            const float span = v[3 * i + major] - v[3 * prev + major];
            if (span != 0.0f) s = (out[major] - v[3 * prev + major]) / span;
            if constexpr (UV)
                for (int k = 0; k < 2; ++k)
                    ouv[2 * m + k] = uv[2 * prev + k] + s * (uv[2 * i + k] - uv[2 * prev + k]);
            if constexpr (I) osh[m] = sh[prev] + s * (sh[i] - sh[prev]);
            ++m;
        }
        // The crossing was added first, so an edge entering the plane yields the new corner and
        // then the current one, and the winding is kept.
        if (inCur) keep(i);
    }
    // The caller's arrays are overwritten and may grow, so they need room for OBJ3D_MAX_CLIPPED
    // corners even when the polygon comes in with three.
    memcpy(v, ov, size_t(m) * 3 * sizeof(float));
    if constexpr (UV) memcpy(uv, ouv, size_t(m) * 2 * sizeof(float));
    if constexpr (I) memcpy(sh, osh, size_t(m) * sizeof(float));
    return m;
}

// Runs the polygon through the near plane and the four sides of the view, each pass taking the
// result of the last. A convex polygon gains at most one corner per plane, so a quad ends with
// nine at most.
template <int UV, int I> int32_t obj3d_Clip(View* view, float* v, float* uv, float* sh, int32_t n)
{
    const ClipPlane planes[5] = {
        {0, 0, 1, -1.0f, 2},            // z >= 1
        {1, 0, 1, 0, 0},                // x >= -z
        {-1, 0, 1, 0, 0},               // x <= z
        {0, 1, -view->slopeUp, 0, 1},   // y >= z s1
        {0, -1, view->slopeDown, 0, 1}, // y <= z s2
    };
    for (const ClipPlane& p : planes)
    {
        // Fewer than three corners enclose no area, so the remaining planes are skipped. Callers
        // take any result below 3 as nothing to draw.
        if (n < 3) return n;
        n = obj3d_ClipAgainst<UV, I>(p, v, uv, sh, n);
    }
    return n;
}

// ---- Light ---------------------------------------------------------------------------------

int32_t obj3d_SpotSum(const float* n)
{
    // Without a world there are no spotlights, and the sum is 0.
    World* world = World_GetWorld();
    int32_t sum = 0;
    if (!world) return 0;
    for (int32_t i = 0; i < world->spotlightCount; ++i)
    {
        const SpotLight* l = world->spotlights[i];
        if (!l) continue;
        const float d = n[0] * l->vx + n[1] * l->vy + n[2] * l->vz;
        // A light counts when the normal has a positive component along its vector. Each
        // contribution becomes an integer before it is added: intensity 0.5 with d = 0.8 gives
        // 12.4, which adds 12.
        if (d > 0.0f) sum += cvtTruncSat(l->intensity * 31.0f * d);
    }
    return sum;
}

// The polygon light of both kinds up to the floor; `texture` selects the textured column.
int32_t obj3d_PolygonLevel(View* view, const uint8_t* depthMap, const float* normal, float depth,
                           bool texture, bool* full)
{
    // Light levels run from dark at 0 to full at 31; colour-map rows run the other way, so callers
    // convert with 31 - level.
    const int32_t L = RenderWindow.light, M = RenderWindow.minimumLight;
    const int32_t q = texture ? view->lightAdd : 0;
    *full = false;
    // Spotlights are scaled by the window's light: a sum of 20 at light 16 gives 10. A result of
    // 31 or more returns at once as full, so distance does not dim it.
    int32_t I = cvtTruncSat(float(L) / 32.0f * float(obj3d_SpotSum(normal)));
    if (I >= 31)
    {
        *full = true;
        return 31;
    }
    const int32_t zi = Render_DistanceFixed(depth);
    const int32_t o = view->viewLightOffset, b = view->flashLevel;
    // Flat faces also take the depth map when the offset is below 31, whereas textured ones need
    // the view light or a flash.
    const bool cue = texture ? (view->viewLightOn || (depthMap && b))
                             : (view->viewLightOn || o < 31 || (depthMap && b));
    if (cue && depthMap)
    {
        // The index is capped at the map's entry 127 for far faces. With flash 0, a map value of
        // 10 and an offset of 5 this adds 16; a negative result is dropped, so the term can only
        // brighten.
        const int32_t e = b - depthMap[std::min(zi >> 14, 127)] - o + 31;
        if (e > 0) I += e;
    }
    // The larger of the two lights wins; they are not summed.
    int32_t level = std::max(I, L + q);
    // Distance is subtracted after the maximum so that it dims both sources. The two shifts make
    // 3z/32 of a 16.16 distance: z = 64 loses 4 + 2 = 6 levels. The minimum light is applied last,
    // so distance cannot take a face below it.
    level -= (zi >> 20) + (zi >> 21);
    return std::max(level, M);
}

// ---- Column scan ---------------------------------------------------------------------------

struct Edge
{
    // Columns left on this edge, the current one included; at 1 the next step moves on to the
    // following edge.
    int32_t remaining;
    int32_t row;
    // The unrounded row is what accumulates; the integer row is derived from it at each step, so
    // rounding does not build up along the edge.
    float exact, step;
    float z, dz;
    float u, du, v, dv;
    float s, ds;
    // Index of the corner this edge runs to, where the next edge of the chain starts.
    int32_t end;
    int done;
};

// A polygon is scanned between two chains of edges that leave the leftmost corner in opposite
// directions round the outline and meet at the rightmost one.
struct Scan
{
    // The corner, texture and shade arrays belong to the caller and must stay in place until the
    // scan ends. Null uv or shades means that nothing of that kind is interpolated.
    const ScreenPoint* p;
    const float* uv;
    const float* shades;
    int32_t n;
    // A corner index, not a coordinate.
    int32_t rightmost;
    int32_t lastColumn; // the window's last column (rows, for the row scan)
    bool rows;          // the row scan of PLANE: rows and columns exchanged
    Edge forward, backward;
};
// The single scan in progress. The edge functions work on it directly, so a second scan begun
// before the first has ended would overwrite it.
Scan obj3d_scan;

// The major coordinate is the one the scan steps along, the minor one is where the edges lie: x
// and y for columns, y and x for rows.
inline int32_t obj3d_Major(const ScreenPoint& p, bool rows)
{
    return rows ? p.y : p.x;
}
inline int32_t obj3d_Minor(const ScreenPoint& p, bool rows)
{
    return rows ? p.x : p.y;
}

// Loads e with the first edge from corner i, going round in direction dir, that covers at least
// one column. Reaching the rightmost corner ends the chain instead: e.done is set and 1 returned.
int obj3d_SetUpEdge(Edge& e, int32_t i, int dir)
{
    Scan& sc = obj3d_scan;
    // Bounds the walk; going one corner at a time meets the rightmost corner within n tries.
    for (int32_t guard = 0; guard <= sc.n; ++guard)
    {
        // Tested before an edge is taken, so a chain does not run past the rightmost corner and
        // back to the left.
        if (i == sc.rightmost)
        {
            e.done = 1;
            return 1;
        }
        // Adding n keeps the remainder non-negative when going backwards: from corner 0 of 4, (0 -
        // 1 + 4) % 4 is 3.
        const int32_t j = (i + dir + sc.n) % sc.n;
        // An edge covers its start column but not its end column, which belongs to the next edge:
        // x from 10 to 14 gives columns 10 to 13. At the window's last column no next edge would
        // draw it, so that column is added here.
        int32_t count = obj3d_Major(sc.p[j], sc.rows) - obj3d_Major(sc.p[i], sc.rows);
        if (obj3d_Major(sc.p[j], sc.rows) == sc.lastColumn) ++count;
        // Vertical edges and edges running back cover no columns. Skipping them also keeps the
        // reciprocal below from dividing by zero.
        if (count < 1)
        {
            i = j;
            continue;
        }
        const float inv = 1.0f / float(count);
        e.remaining = count;
        // Values restart from the corner itself, so errors gathered on the previous edge are not
        // carried over.
        e.row = obj3d_Minor(sc.p[i], sc.rows);
        e.exact = float(e.row);
        e.step = float(obj3d_Minor(sc.p[j], sc.rows) - e.row) * inv;
        e.z = sc.p[i].z;
        e.dz = (sc.p[j].z - sc.p[i].z) * inv;
        if (sc.uv)
        {
            e.u = sc.uv[2 * i];
            e.du = (sc.uv[2 * j] - e.u) * inv;
            e.v = sc.uv[2 * i + 1];
            e.dv = (sc.uv[2 * j + 1] - e.v) * inv;
        }
        if (sc.shades)
        {
            e.s = sc.shades[i];
            e.ds = (sc.shades[j] - e.s) * inv;
        }
        e.end = j;
        e.done = 0;
        return 0;
    }
    e.done = 1;
    return 1;
}

void obj3d_Step(Edge& e, int dir)
{
    // Set-up already stands on the edge's first column, so a count of 4 allows three steps before
    // the next edge is loaded.
    if (e.remaining > 1)
    {
        --e.remaining;
        e.exact += e.step;
        e.z += e.dz;
        e.u += e.du;
        e.v += e.dv;
        // Accumulated rounding could push the shade slightly outside 0 to 31, the range of
        // colour-map rows.
        e.s = std::clamp(e.s + e.ds, 0.0f, 31.0f);
        e.row = cvtTruncSat(e.exact + 0.5f);
        return;
    }
    obj3d_SetUpEdge(e, e.end, dir);
}

// Sets the scan up from the leftmost corner; false when the polygon draws nothing.
bool obj3d_BeginScan(const ScreenPoint* p, const float* uv, const float* shades, int32_t n,
                     bool rows, int32_t* first)
{
    const ClipWindow& w = RenderWindow;
    int32_t left = 0, right = 0;
    int32_t lo = obj3d_Minor(p[0], rows), hi = lo;
    for (int32_t i = 1; i < n; ++i)
    {
        // Strict comparisons keep the first of several corners that share the extreme column;
        // set-up then skips the vertical edge between them.
        if (obj3d_Major(p[i], rows) < obj3d_Major(p[left], rows)) left = i;
        if (obj3d_Major(p[i], rows) > obj3d_Major(p[right], rows)) right = i;
        lo = std::min(lo, obj3d_Minor(p[i], rows));
        hi = std::max(hi, obj3d_Minor(p[i], rows));
    }
    // A polygon whose corners share one column has no width to scan.
    if (obj3d_Major(p[right], rows) <= obj3d_Major(p[left], rows)) return false;
    // Rejects a polygon wholly beyond the window across the scan direction. Along the scan
    // direction the callers test each column or row themselves.
    if (rows ? (hi < w.windowLeft || lo > w.windowRight) : (lo > w.bottom || hi < w.top))
        return false;
    Scan& sc = obj3d_scan;
    sc.p = p;
    sc.uv = uv;
    sc.shades = shades;
    sc.n = n;
    sc.rightmost = right;
    sc.rows = rows;
    sc.lastColumn = rows ? w.bottom : w.right;
    sc.forward = Edge{};
    sc.backward = Edge{};
    // The scan's fields must be filled in before this, because edge set-up reads the corners, the
    // rightmost index and the last column from the shared scan.
    if (obj3d_SetUpEdge(sc.forward, left, 1) || obj3d_SetUpEdge(sc.backward, left, -1))
        return false;
    *first = obj3d_Major(p[left], rows);
    return true;
}

// Chosen as a template argument, so the per-column code has no run-time switch on the kind.
enum FillKind
{
    FILL_FLAT,
    FILL_GOURAUD,
    FILL_TEXTURE,
    FILL_GOURTEX
};

// What stays constant over one polygon. The fillers start from a zeroed state and set just the
// fields their kind reads.
struct FillState
{
    uint8_t colour;
    const uint8_t* row; // TEXTURE's colour-map row, or null
    const uint8_t* pixels;
    // A texel is addressed as (column << shift) + row, so the shift belongs to the texture's
    // height.
    int32_t width, height, shift;
};

// Rows top..bottom of column x; R and k as the drawers' start needs them.
template <int Kind>
void obj3d_Span(View* view, const FillState& f, int32_t x, int32_t top, int32_t bottom)
{
    const Edge& fw = obj3d_scan.forward;
    const Edge& bw = obj3d_scan.backward;
    // R counts the rows of the unclipped column and k the rows clipped off below: edges at rows 10
    // and 19 with bottom 15 give R = 10 and k = 4. The caller ensures forward row <= top <= bottom
    // <= backward row, so R is at least 1.
    const float R = float(bw.row - fw.row + 1);
    const float k = float(bw.row - bottom);
    DrawParams& d = DrawParam;
    // The destination is the top row, but the interpolated values below start at the bottom row
    // and their steps lead upwards.
    d.dest =
        static_cast<uint8_t*>(view->target->pixels) + size_t(view->width) * size_t(top) + size_t(x);
    d.count = bottom - top + 1;
    d.pitch = view->width;
    if constexpr (Kind == FILL_FLAT)
    {
        d.solid = f.colour;
        Draw_FaceColumnSolid();
        return;
    }
    if constexpr (Kind == FILL_GOURAUD || Kind == FILL_GOURTEX)
    {
        const float step = (fw.s - bw.s) / R;
        const float start = bw.s + k * step;
        // 16.16 fixed point, with 32768 adding a half row. Starting at k steps in gives a clipped
        // column the same shades it would have unclipped.
        d.light = cvtTruncSat(start * 65536.0f) + 32768;
        d.lightStep = cvtTruncSat(step * 65536.0f);
        // Every other row a half row darker or lighter: an ordered dither between rows.
        d.dither = 32768;
        // Gives 0 or -1, alternating with both column and row: bottom 7 gives 0 at x = 4 and -1 at
        // x = 5, so neighbouring columns dither in opposite phase.
        d.ditherPhase = ((bottom ^ x) & 1) - 1;
        d.lightTable = view->colourMapPtr;
        d.solid = f.colour;
    }
    if constexpr (Kind == FILL_TEXTURE || Kind == FILL_GOURTEX)
    {
        const float wMax = float(f.width - 1), hMax = float(f.height - 1);
        // Both ends are held inside the texture before interpolation. The start and the steps then
        // stay between them, apart from fixed-point rounding.
        const float bu = std::clamp(bw.u, 0.0f, wMax), tu = std::clamp(fw.u, 0.0f, wMax);
        const float bv = std::clamp(bw.v, 0.0f, hMax), tv = std::clamp(fw.v, 0.0f, hMax);
        const float du = (tu - bu) / R, dv = (tv - bv) / R;
        // The second position follows u, the texture column; the first follows v, the row within
        // that column.
        d.pos2 = uint32_t(cvtTruncSat((bu + k * du) * 65536.0f));
        d.step2 = uint32_t(cvtTruncSat(du * 65536.0f));
        d.pos = uint32_t(cvtTruncSat((bv + k * dv) * 65536.0f));
        d.step = uint32_t(cvtTruncSat(dv * 65536.0f));
        d.rowShift = f.shift;
        d.texels = f.pixels;
        d.shade = f.row;
    }
    if constexpr (Kind == FILL_GOURAUD)
        Draw_FaceColumnLit();
    else if constexpr (Kind == FILL_GOURTEX)
        Draw_FaceColumnLitTextured();
    else if (f.row)
        Draw_FaceColumnShaded();
    else
        Draw_FaceColumn();
}

// Draws a polygon as vertical strips between the two edge chains, clipping each strip to the
// window and to that column's open rows. The corners must wind so that the forward chain is the
// upper one.
template <int Kind>
void obj3d_ColumnScan(View* view, const ScreenPoint* p, const float* uv, const float* shades,
                      int32_t n, const FillState& f)
{
    if (n < 3 || !view->target) return;
    int32_t x = 0;
    if (!obj3d_BeginScan(p, uv, shades, n, false, &x)) return;
    const ClipWindow& w = RenderWindow;
    Scan& sc = obj3d_scan;
    for (;;)
    {
        // Columns left of the window are not drawn, yet the edges still step through them so that
        // rows, depth and texture stay in line.
        if (x >= w.left && x <= w.right)
        {
            // Visibility is decided once per column, from the mean depth of its two edges, and not
            // per pixel.
            const float mean = (sc.forward.z + sc.backward.z) * 0.5f;
            if (Render_StripDepth(mean) < w.columnDepthRow[x] && sc.forward.row <= w.bottom &&
                sc.backward.row >= w.top)
            {
                const int32_t top = std::max<int32_t>(sc.forward.row, w.columnTops[x]);
                const int32_t bottom = std::min<int32_t>(sc.backward.row, w.columnBottoms[x]);
                // Where the edges cross or the column is covered, top ends up below bottom and
                // nothing is drawn.
                if (bottom - top + 1 > 0) obj3d_Span<Kind>(view, f, x, top, bottom);
            }
        }
        Obj3D_EdgeForward(view, 0);
        Obj3D_EdgeBackward(view, 0);
        // Both chains end at the rightmost corner, so the first to finish ends the polygon.
        if (sc.forward.done || sc.backward.done) break;
        if (++x > w.right) break;
    }
}

// A locked texture's fill state; false when it cannot be drawn.
bool obj3d_Texture(const RenderTexture& t, FillState* f)
{
    // Needs a texture that is already locked; the pixel pointer kept in the state is good just
    // until the caller unlocks it.
    if (!t.pixels) return false;
    f->pixels = t.pixels;
    f->width = t.texture->width;
    f->height = t.texture->height;
    f->shift = t.texture->heightShift;
    // The drawers address (column << shift) + row: the block must hold every column.
    if (uint64_t(f->width) << f->shift > t.bytes) return false;
    Draw_SetCheckTexture(t.pixels, t.bytes);
    return true;
}
} // namespace

// Advances the upper chain of the shared scan by one column, or one row in a row scan, and returns
// 1 once the chain has ended. A scan must have been begun before.
int Obj3D_EdgeForward(View*, int32_t)
{
    obj3d_Step(obj3d_scan.forward, 1);
    return obj3d_scan.forward.done;
}

int Obj3D_EdgeBackward(View*, int32_t)
{
    obj3d_Step(obj3d_scan.backward, -1);
    return obj3d_scan.backward.done;
}

// The four clip entries differ only in which corner values they carry along. They overwrite their
// arrays, which need room for OBJ3D_MAX_CLIPPED corners, and a result below 3 means nothing is
// left.
int32_t Obj3D_ClipPolygon(View* view, float* vertices, int32_t count)
{
    return obj3d_Clip<0, 0>(view, vertices, nullptr, nullptr, count);
}

int32_t Obj3D_ClipPolygonUV(View* view, float* vertices, float* uv, int32_t count)
{
    return obj3d_Clip<1, 0>(view, vertices, uv, nullptr, count);
}

int32_t Obj3D_ClipPolygonI(View* view, float* vertices, float* shades, int32_t count)
{
    return obj3d_Clip<0, 1>(view, vertices, nullptr, shades, count);
}

int32_t Obj3D_ClipPolygonUVI(View* view, float* vertices, float* uv, float* shades, int32_t count)
{
    return obj3d_Clip<1, 1>(view, vertices, uv, shades, count);
}

int Obj3D_ComparePolygonDepth(const Obj3DPolygon* a, const Obj3DPolygon* b)
{
    return cvtTruncSat(b->depth - a->depth);
}

// The eye is the origin, so base is also the line of sight to the face. A normal (0, 0, -1) at (0,
// 0, 5) gives 5, a front face. Edge-on faces give 0 and count as front.
int Obj3D_IsBackFacing(const float* n, const float* base)
{
    return -(n[0] * base[0] + n[1] * base[1] + n[2] * base[2]) >= 0.0f ? 0 : 1;
}

// Turns each vertex's light into a colour-map row for the Gouraud kinds. Normals arrive as points
// that went through the same transform as the vertices, so subtracting the vertex yields the
// direction.
void Obj3D_LightVertices(View* view, const float* normalPoints, const float* vertices,
                         int32_t count, float* out)
{
    const int32_t L = RenderWindow.light, M = RenderWindow.minimumLight;
    for (int32_t i = 0; i < count; ++i)
    {
        // At full window light the vertices take row 0 and no spotlight or distance is considered.
        if (L >= 31)
        {
            out[i] = 0.0f;
            continue;
        }
        const float* P = vertices + 3 * i;
        const float N[3] = {normalPoints[3 * i] - P[0], normalPoints[3 * i + 1] - P[1],
                            normalPoints[3 * i + 2] - P[2]};
        int32_t I = cvtTruncSat(float(obj3d_SpotSum(N)) * float(L) / 32.0f);
        const int32_t zi = Render_DistanceFixed(P[2]);
        if (view->viewLightOn && view->depthMapPtr)
        {
            // Unlike the polygon light, this has no flash term and applies only while the view
            // light is on.
            const int32_t e =
                31 - view->depthMapPtr[std::min(zi >> 14, 127)] - view->viewLightOffset;
            if (e > 0) I += e;
        }
        // The same fall-off as the polygons and the walls: 3z/32.
        I = std::max(I, L);
        I -= (zi >> 20) + (zi >> 21);
        // The result is held to 0..31 because the shade later selects a colour-map row: level 20
        // becomes row 11.
        I = std::clamp(std::max(I, M), 0, 31);
        out[i] = float(31 - I);
    }
}

uint8_t Obj3D_ShadeFlatColour(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                              const float* normal, uint8_t colour, float depth)
{
    // At full window light, or with no map, the colour index is used as it is.
    if (RenderWindow.light >= 31 || !colourMap) return colour;
    bool full = false;
    const int32_t level = obj3d_PolygonLevel(view, depthMap, normal, depth, false, &full);
    if (full || level >= 31) return colourMap[colour];
    if (level < 0) return 0;
    // The map holds 256 entries per row, so level 20 reads row 11, which starts at entry 2816.
    return colourMap[size_t(31 - level) * 256 + colour];
}

const uint8_t* Obj3D_ShadeTextureRow(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                     const float* normal, float depth)
{
    // Null tells the texture filler to use the plain column drawer, so a fully lit texture avoids
    // the lookup.
    if (!colourMap || RenderWindow.light + view->lightAdd >= 31) return nullptr;
    bool full = false;
    const int32_t level = obj3d_PolygonLevel(view, depthMap, normal, depth, true, &full);
    if (full || level >= 31 || level < 1) return nullptr;
    return colourMap + size_t(31 - level) * 256;
}

void Obj3D_DrawPoints(View* view, const float* v, uint8_t colour, int32_t count)
{
    const ClipWindow& w = RenderWindow;
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    for (int32_t i = 0; i < count; ++i, v += 3)
    {
        // Written as a negated test so that a NaN depth is skipped too; it also keeps the
        // divisions below away from zero.
        if (!(v[2] > 1.0f)) continue;
        const int32_t x = cvtTruncSat(v[0] / v[2] * view->focal + view->centreXf + 0.5f);
        const int32_t y = cvtTruncSat(v[1] / v[2] * view->focal + view->horizonRowf + 0.5f);
        // The column range must be tested first, since x indexes the window's per-column arrays
        // here and on the next line.
        if (x < w.left || x > w.right || !(Render_StripDepth(v[2]) < w.columnDepthRow[x])) continue;
        if (y < w.top || y > w.bottom || y < w.columnTops[x] || y > w.columnBottoms[x]) continue;
        buffer[size_t(view->width) * size_t(y) + size_t(x)] = colour;
    }
}

void Obj3D_FillFlat(View* view, const ScreenPoint* p, uint8_t colour, int32_t n)
{
    FillState f{};
    f.colour = colour;
    obj3d_ColumnScan<FILL_FLAT>(view, p, nullptr, nullptr, n, f);
}

void Obj3D_FillGouraud(View* view, const ScreenPoint* p, const float* shades, uint8_t colour,
                       int32_t n)
{
    FillState f{};
    f.colour = colour;
    // Gouraud shading needs the colour map to turn a shade into a colour; without it the face is
    // filled flat.
    if (!view->colourMapPtr)
        obj3d_ColumnScan<FILL_FLAT>(view, p, nullptr, nullptr, n, f);
    else
        obj3d_ColumnScan<FILL_GOURAUD>(view, p, nullptr, shades, n, f);
}

void Obj3D_FillTexture(View* view, const ScreenPoint* p, const float* uv, int32_t n,
                       const Texture* texture, const uint8_t* row)
{
    RenderTexture t;
    // A successful lock has to reach the unlock at the end, including when obj3d_Texture refuses
    // the texture.
    if (!Render_LockTexture(texture, &t)) return;
    FillState f{};
    f.row = row;
    if (obj3d_Texture(t, &f)) obj3d_ColumnScan<FILL_TEXTURE>(view, p, uv, nullptr, n, f);
    Render_UnlockTexture(&t);
}

void Obj3D_FillGourTex(View* view, const ScreenPoint* p, const float* uv, const float* shades,
                       int32_t n, const Texture* texture)
{
    RenderTexture t;
    if (!Render_LockTexture(texture, &t)) return;
    FillState f{};
    if (obj3d_Texture(t, &f))
    {
        // Without a colour map the shades cannot be applied, so the texture is drawn unshaded.
        if (view->colourMapPtr)
            obj3d_ColumnScan<FILL_GOURTEX>(view, p, uv, shades, n, f);
        else
            obj3d_ColumnScan<FILL_TEXTURE>(view, p, uv, nullptr, n, f);
    }
    Render_UnlockTexture(&t);
}

// Fills a horizontal face in screen rows. Texture coordinates come from the world position of the
// plane and not from the model, so the pattern lines up with the sector's offsets.
void Obj3D_FillPlane(View* view, const ScreenPoint* p, int32_t n, const Texture* texture,
                     float height, float ceilingX, float ceilingZ, float floorX, float floorZ)
{
    if (n < 3 || !view->target || !view->rowTable) return;
    int32_t bottomRow = p[0].y;
    for (int32_t i = 1; i < n; ++i) bottomRow = std::max(bottomRow, p[i].y);
    int32_t y = 0;
    // The scan is begun before the texture is locked, so this early return leaves nothing to
    // unlock.
    if (!obj3d_BeginScan(p, nullptr, nullptr, n, true, &y)) return;
    RenderTexture t;
    if (!Render_LockTexture(texture, &t)) return;
    // Seen from above (the horizon above the polygon's bottom) it is a floor.
    const bool floor = view->horizonRow < bottomRow;
    const float ox = floor ? floorX : ceilingX, oz = floor ? floorZ : ceilingZ;
    const float dy = height - view->eyeY;
    // P times a row's table value is the distance of that row, as the shade lookup below uses it.
    const float P = view->focal * dy;
    const float s = view->sinNegYaw, c = view->cosNegYaw;
    // The parts of the mapping that stay the same over the face are worked out once, leaving a few
    // multiplications by the table value per row.
    const float a = c * P, b = -(s * dy), g = s * P, dd = -(dy * c);
    const float X = view->eyeX - ox, Z = oz - view->eyeZ;
    const uint32_t size = uint32_t(std::max(t.texture->size, 1));
    uint32_t mask = 1;
    while (mask < size) mask <<= 1;
    // The mask is a power of two less one: size 3000 rounds up to 4096 and gives 4095. Limiting it
    // by the byte count keeps a masked index inside the locked block.
    mask = std::min(mask, t.bytes) - 1;
    // Opaque and transparent textures alike go through the face spans, the one span drawer
    // that wraps by the texture's size; it skips texel 0.
    const ClipWindow& w = RenderWindow;
    Scan& sc = obj3d_scan;
    const float* table = reinterpret_cast<const float*>(view->rowTable);
    const int32_t h = view->height;
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    DrawParams& d = DrawParam;
    Draw_SetCheckTexture(t.pixels, t.bytes);
    for (;;)
    {
        if (y >= w.top && y <= w.bottom)
        {
            int32_t first = sc.forward.row, last = sc.backward.row;
            // In a row scan either chain may be the left one. The swap is on copies, so the edges
            // go on stepping undisturbed.
            if (first > last) std::swap(first, last);
            Render_ClipSpanToWindow(&first, &last, y);
            if (first <= last)
            {
                // The table is centred at 16 times the view height. The clamp holds the index
                // within its 32 times h entries, 0 to 6399 for a height of 200, however far the
                // horizon has moved.
                const int32_t i =
                    std::clamp((y - view->horizonRow) + view->centreY + 16 * h, 0, 32 * h - 1);
                const float r = table[i];
                // Coordinates are computed for the right end of the span. Lowering k by one adds r
                // * b to u and takes r * dd from v, so du and dv are steps to the left.
                const float k = float(last) - view->centreXf - 1.0f;
                d.spanDest = buffer + size_t(view->width) * size_t(y) + size_t(first);
                d.spanCount = last - first + 1;
                // Times 8 in unsigned arithmetic: the texel grid wraps, the product never
                // overflows a signed word.
                d.u = uint32_t(cvtTruncSat(((a - k * b) * r - Z) * 65536.0f)) * 8u;
                d.v = uint32_t(cvtTruncSat(((k * dd + g) * r - X) * 65536.0f)) * 8u;
                d.du = uint32_t(cvtTruncSat(r * b * 65536.0f)) * 8u;
                d.dv = uint32_t(cvtTruncSat(-(r * dd) * 65536.0f)) * 8u;
                d.pixels = t.pixels;
                d.sizeMask = mask;
                // All pixels of a row on a horizontal plane share one distance, so one shade row
                // serves the whole span.
                d.spanShade = Render_GetSectorShadeRow(view, view->colourMapPtr, view->depthMapPtr,
                                                       std::fabs(r * P));
                if (d.spanShade)
                    Draw_FaceSpanShaded();
                else
                    Draw_FaceSpan();
            }
        }
        Obj3D_EdgeForward(view, 0);
        Obj3D_EdgeBackward(view, 0);
        if (sc.forward.done || sc.backward.done) break;
        if (++y > w.bottom) break;
    }
    Render_UnlockTexture(&t);
}

namespace
{
// Set while the triangle path draws an object: the polygons go to the card's submitters.
bool obj3d_card = false;

// Hands over the polygon that DrawObject has just left in the static corner buffers, so those must
// not be refilled before this call. Textures are sent without a shade row.
void obj3d_Submit(View* view, int32_t kind, const Obj3DPolygon& p, int32_t n)
{
    const Texture* texture = reinterpret_cast<const Texture*>(p.texture);
    switch (kind)
    {
        case OBJ3D_FLAT:
            Obj3D_SubmitFlat(view, obj3d_screen, uint8_t(p.colour), n);
            break;
        case OBJ3D_GOURAUD:
            Obj3D_SubmitGouraud(view, obj3d_screen, obj3d_cornerShades, uint8_t(p.colour), n);
            break;
        case OBJ3D_TEXTURE:
            Obj3D_SubmitTexture(view, obj3d_screen, obj3d_uv, n, texture, nullptr);
            break;
        case OBJ3D_GOURTEX:
            Obj3D_SubmitGourTex(view, obj3d_screen, obj3d_uv, obj3d_cornerShades, n, texture);
            break;
        default:
            Obj3D_SubmitPlane(view, obj3d_screen, n, texture, 0.0f, 0.0f, 0.0f);
            break;
    }
}
} // namespace

void Obj3D_DrawObject3D(View* view, Actor* actor, Object3D* model)
{
    // The flag lets DrawObject run without a target buffer and sends its polygons to the
    // submitters. It is cleared here after the call, which covers DrawObject's early returns too.
    obj3d_card = true;
    Obj3D_DrawObject(view, actor, model);
    obj3d_card = false;
}

// Takes one object from model space to pixels or triangles: transform, vertex light, culling,
// sorting, then clipping, projecting and filling each polygon. Nothing is drawn at detail 4 and
// above; lower numbers keep more of the shading.
void Obj3D_DrawObject(View* view, Actor* actor, Object3D* m)
{
    if (!m || (!view->target && !obj3d_card) || view->objectDetail >= 4) return;
    const int32_t nv = m->vertexCount, np = m->polygonCount;
    // The counts are checked against the sizes of the static buffers before anything is written to
    // them. A model with no polygons passes, since it may consist of points.
    if (nv <= 0 || nv > OBJ3DO_MAX_VERTICES || np < 0 || np > OBJ3DO_MAX_POLYGONS || !m->vertices ||
        (np && (!m->polygons || !m->polygonNormals)))
        return;
    float orientation[9];
    auto* instance = static_cast<Obj3DOInstance*>(actor->repInstance);
    // An actor with an instance gets the new matrix stored there, where it outlives the call;
    // otherwise a local array serves.
    float* matrix = instance ? instance->orientation : orientation;
    Vec_RotationMatrix(matrix, actor->pitch, actor->yaw, actor->roll);
    const float offset[3] = {actor->x - view->eyeX, -(actor->y - view->eyeY),
                             actor->z - view->eyeZ};
    float t[3];
    Vec_RotateVector(offset, view->matrix, t);
    float R[9];
    Vec_MultiplyMatrix(view->matrix, matrix, R);
    // Model y up, view y down.
    R[3] = -R[3];
    R[4] = -R[4];
    R[5] = -R[5];
    Vec_TransformPoints(m->vertices, obj3d_vertices, nv, R, t);
    // An exact comparison, not a bit test: a model with any further flag set is drawn from its
    // polygons.
    if (m->flags == OBJ3D_FLAG_POINTS)
    {
        if (obj3d_card) return;
        Obj3D_DrawPoints(view, obj3d_vertices, np ? uint8_t(m->polygons[0].colour) : 0, nv);
        return;
    }
    // Checks the corner count and each index, since both are used to address the static buffers
    // without further tests.
    auto valid = [&](const Obj3DPolygon& p)
    {
        if (p.vertexCount < 3 || p.vertexCount > 4 || !p.indices) return false;
        for (int32_t c = 0; c < p.vertexCount; ++c)
            if (p.indices[c] >= uint32_t(nv)) return false;
        return true;
    };
    // Normals are moved as points, translation included, and become directions once a corner is
    // subtracted: point (0, 0, 9) for a corner at (0, 0, 10) gives (0, 0, -1).
    Vec_TransformPoints(m->polygonNormals, obj3d_normals, np, R, t);
    const int32_t detail = view->objectDetail;
    const bool vertexLight =
        (m->flags & OBJ3D_FLAG_VERTEX_NORMALS) && m->vertexNormals && detail < 3;
    if (vertexLight)
    {
        Vec_TransformPoints(m->vertexNormals, obj3d_vertexNormals, nv, R, t);
        Obj3D_LightVertices(view, obj3d_vertexNormals, obj3d_vertices, nv, obj3d_shades);
    }
    int32_t visible = 0;
    for (int32_t i = 0; i < np; ++i)
    {
        Obj3DPolygon& p = m->polygons[i];
        if (!valid(p)) continue;
        float* n = obj3d_normals + 3 * i;
        // The stored normal point belongs to the polygon's second corner, so that is the one to
        // subtract.
        const float* base = obj3d_vertices + 3 * p.indices[1];
        for (int k = 0; k < 3; ++k) n[k] -= base[k];
        if (Obj3D_IsBackFacing(n, base)) continue;
        float z = 0.0f;
        for (int32_t c = 0; c < p.vertexCount; ++c) z += obj3d_vertices[3 * p.indices[c] + 2];
        // The sort key is the mean z of the corners. It is written into the model, which actors
        // may share, so it holds just for the object being drawn.
        p.depth = z / float(p.vertexCount);
        obj3d_visible[visible++] = &p;
    }
    // Far to near; an insertion sort keeps polygons of equal integer depth in model order and
    // needs no memory of its own.
    for (int32_t i = 1; i < visible; ++i)
    {
        Obj3DPolygon* key = obj3d_visible[i];
        int32_t j = i - 1;
        // The strict comparison stops at ties, which is what keeps the sort stable.
        while (j >= 0 && Obj3D_ComparePolygonDepth(obj3d_visible[j], key) > 0)
        {
            obj3d_visible[j + 1] = obj3d_visible[j];
            --j;
        }
        obj3d_visible[j + 1] = key;
    }
    const uint8_t* cmap = view->colourMapSet ? view->colourMapPtr : nullptr;
    const uint8_t* dmap = view->depthMapPtr;
    for (int32_t i = 0; i < visible; ++i)
    {
        const Obj3DPolygon& p = *obj3d_visible[i];
        // The kind is lowered in steps, and the order matters. At detail 2 a GOURTEX face first
        // becomes GOURAUD, then FLAT if the model has no vertex light.
        int32_t kind = p.shading;
        if (detail == 1 && kind == OBJ3D_GOURTEX) kind = OBJ3D_GOURAUD;
        if (detail == 2 && kind == OBJ3D_TEXTURE) kind = OBJ3D_FLAT;
        if (detail == 2 && kind == OBJ3D_GOURTEX) kind = OBJ3D_GOURAUD;
        if (detail >= 3) kind = OBJ3D_FLAT;
        if ((kind == OBJ3D_TEXTURE || kind == OBJ3D_GOURTEX) && (!p.uv || !p.texture))
            kind = kind == OBJ3D_TEXTURE ? OBJ3D_FLAT : OBJ3D_GOURAUD;
        if ((kind == OBJ3D_GOURAUD || kind == OBJ3D_GOURTEX) && !vertexLight) kind = OBJ3D_FLAT;
        if (kind == OBJ3D_PLANE && !p.texture) kind = OBJ3D_FLAT;
        // After this an unknown kind is FLAT, so the default branches of the switches see PLANE
        // alone.
        if (kind < OBJ3D_FLAT || kind > OBJ3D_PLANE) kind = OBJ3D_FLAT;
        const bool uv = kind == OBJ3D_TEXTURE || kind == OBJ3D_GOURTEX;
        const bool shaded = kind == OBJ3D_GOURAUD || kind == OBJ3D_GOURTEX;
        // Reversed, so that the forward edge of a front face runs along its top on screen.
        const int32_t n0 = p.vertexCount;
        for (int32_t c = 0; c < n0; ++c)
        {
            // Texture coordinates are stored per polygon corner and shades per model vertex, hence
            // the different indexing of the two below.
            const int32_t src = n0 - 1 - c;
            memcpy(obj3d_corners + 3 * c, obj3d_vertices + 3 * p.indices[src], 3 * sizeof(float));
            if (uv)
            {
                obj3d_uv[2 * c] = p.uv[2 * src];
                obj3d_uv[2 * c + 1] = p.uv[2 * src + 1];
            }
            if (shaded) obj3d_cornerShades[c] = obj3d_shades[p.indices[src]];
        }
        int32_t n = n0;
        // The clipper is chosen to carry just the values that were filled in above, since the
        // other buffers hold stale data.
        if (uv && shaded)
            n = Obj3D_ClipPolygonUVI(view, obj3d_corners, obj3d_uv, obj3d_cornerShades, n);
        else if (uv)
            n = Obj3D_ClipPolygonUV(view, obj3d_corners, obj3d_uv, n);
        else if (shaded)
            n = Obj3D_ClipPolygonI(view, obj3d_corners, obj3d_cornerShades, n);
        else
            n = Obj3D_ClipPolygon(view, obj3d_corners, n);
        if (n < 3) continue;
        // Projection has to follow the clip, whose near plane keeps z at about 1 or more.
        Vec_ProjectPoints(view, obj3d_corners, obj3d_screen, n);
        // Corners some 1e30 away leave the clip's arithmetic without precision: a corner may
        // come out short of the near plane and project to the integer limit, and the scan would
        // walk two billion columns. A face with a corner that far off the screen is left out.
        constexpr int32_t far = 1 << 20;
        if (std::any_of(obj3d_screen, obj3d_screen + n,
                        [](const ScreenPoint& q)
                        { return q.x <= -far || q.x >= far || q.y <= -far || q.y >= far; }))
            continue;
        if (obj3d_card)
        {
            obj3d_Submit(view, kind, p, n);
            continue;
        }
        // The list is sorted, so the loop counter no longer matches the normals; the polygon's
        // address gives its index in the model.
        const float* normal = obj3d_normals + 3 * (&p - m->polygons);
        const Texture* texture = reinterpret_cast<const Texture*>(p.texture);
        switch (kind)
        {
            case OBJ3D_FLAT:
            {
                const uint8_t colour = cmap ? Obj3D_ShadeFlatColour(view, cmap, dmap, normal,
                                                                    uint8_t(p.colour), p.depth)
                                            : uint8_t(p.colour);
                Obj3D_FillFlat(view, obj3d_screen, colour, n);
                break;
            }
            case OBJ3D_GOURAUD:
                Obj3D_FillGouraud(view, obj3d_screen, obj3d_cornerShades, uint8_t(p.colour), n);
                break;
            case OBJ3D_TEXTURE:
                Obj3D_FillTexture(view, obj3d_screen, obj3d_uv, n, texture,
                                  cmap ? Obj3D_ShadeTextureRow(view, cmap, dmap, normal, p.depth)
                                       : nullptr);
                break;
            case OBJ3D_GOURTEX:
                Obj3D_FillGourTex(view, obj3d_screen, obj3d_uv, obj3d_cornerShades, n, texture);
                break;
            default:
            {
                const Sector* s = actor->sector;
                // Model y plus the actor's height, taken before rotation, so it fits a horizontal
                // face on an actor turned only in yaw.
                const float h = m->vertices[3 * p.indices[0] + 1] + actor->y;
                Obj3D_FillPlane(view, obj3d_screen, n, texture, h,
                                s ? s->offsetX[SECTOR_PLANE_CEILING] : 0.0f,
                                s ? s->offsetZ[SECTOR_PLANE_CEILING] : 0.0f,
                                s ? s->offsetX[SECTOR_PLANE_FLOOR] : 0.0f,
                                s ? s->offsetZ[SECTOR_PLANE_FLOOR] : 0.0f);
                break;
            }
        }
    }
}

// ---- The triangle path's submitters ----------------------------------------------------------

namespace
{
// The requested palette's entry of a colour index as a vertex colour (alpha 255, red in bits
// 16-23, blue in 0-7: palette entries keep red in the low byte).
uint32_t obj3d_PaletteColour(uint8_t index)
{
    uint32_t e = 0;
    Display_GetPaletteRange(&e, index, 1);
    // Swaps the red and blue bytes: the entry 0x00332211 becomes 0xFF112233.
    return 0xFF000000u | ((e & 0xFF) << 16) | (e & 0xFF00) | ((e >> 16) & 0xFF);
}

// A shade value (colour-map row, 0 brightest, 31 darkest) as an opaque grey.
uint32_t obj3d_Grey(float shade)
{
    const int32_t row = std::clamp(cvtTruncSat(shade), 0, 31);
    // Row 0 gives 255, row 11 gives 20 * 255 / 31 = 164 and row 31 gives 0. The multiplication
    // below copies the value into the three colour bytes.
    const uint32_t g = uint32_t((31 - row) * 255 / 31);
    return 0xFF000000u | g * 0x010101u;
}

// The fan of a polygon: three fresh vertices per triangle, room reserved for all of them.
template <class Fill>
void obj3d_Fan(View* view, const ScreenPoint* p, int32_t n, uint32_t slot, uint32_t flags,
               Fill fill)
{
    if (n < 3 || !Display3DVertices || !Display3DTriangles) return;
    float ox = 0.0f, oy = 0.0f;
    View_GetScreenOffset(&ox, &oy);
    const float W = float(view->width), H = float(view->height);
    // A polygon of n corners makes n - 2 triangles, so 5 corners reserve 9 vertices and 3
    // triangles. Room is taken before the loop because it writes to the arrays directly.
    int32_t v = Display3D_Reserve(3 * (n - 2), n - 2);
    for (int32_t k = 1; k + 1 < n; ++k)
    {
        // Fanning out from corner 0 relies on the polygon being convex, which clipping preserves.
        const int32_t corners[3] = {0, k, k + 1};
        for (int c = 0; c < 3; ++c)
        {
            const ScreenPoint& s = p[corners[c]];
            Display3DVertex& out = Display3DVertices[v + c];
            out = Display3DVertex{};
            // The position is clamped to the view before the screen offset is added, so a corner
            // cannot land outside the view's own rectangle.
            out.x = std::clamp(float(s.x), 0.0f, W) + ox;
            out.y = std::clamp(float(s.y), 0.0f, H) + oy;
            // Depth grows with distance towards 1: z = 1 gives about 0.52 and z = 100 about 0.99.
            // The added 1.1 keeps the divisor above zero for a corner slightly short of the near
            // plane.
            out.z = 1.0f - 1.0f / (s.z + 1.1f);
            fill(out, corners[c], s.z);
        }
        const uint32_t f = uint32_t(v);
        Display3DTriangles[Display3DTriangleCount++] =
            Display3DTriangle{{f, f + 1, f + 2}, slot, flags};
        Display3DVertexCount += 3;
        v += 3;
    }
}

// The card texture of a face and the reciprocals of its size: the model's coordinates are
// texels, a column then a row, and the card's first coordinate runs down the columns.
uint32_t obj3d_CardTexture(const Texture* texture, float* invWidth, float* invHeight)
{
    *invWidth = *invHeight = 1.0f;
    RenderTexture t;
    // Failure yields slot 0, the one the untextured submitters pass, with factors of 1 that leave
    // the coordinates unscaled.
    if (!texture || !Render_LockTexture(texture, &t)) return 0;
    *invWidth = 1.0f / float(t.texture->width);
    *invHeight = 1.0f / float(t.texture->height);
    // The lock served to read the size, and is released before the card's texture is asked for.
    Render_UnlockTexture(&t);
    RenderLinks* links = Render_GetLinks();
    return links->GetTexture ? links->GetTexture(texture, 0) : 0;
}
} // namespace

void Obj3D_SubmitFlat(View* view, const ScreenPoint* p, uint8_t colour, int32_t n)
{
    const uint32_t c = obj3d_PaletteColour(colour);
    obj3d_Fan(view, p, n, 0, 0x3323,
              [&](Display3DVertex& v, int32_t, float)
              {
                  // These values are the same at each corner, so the face is one even colour
                  // without perspective.
                  v.w = 0.0f;
                  v.color = c;
                  v.u = 0.0f;
                  v.v = 1.0f;
              });
}

void Obj3D_SubmitGouraud(View* view, const ScreenPoint* p, const float*, uint8_t colour, int32_t n)
{
    const uint32_t c = obj3d_PaletteColour(colour);
    obj3d_Fan(view, p, n, 0, 0x3B23,
              [&](Display3DVertex& v, int32_t, float z)
              {
                  // The reciprocal of the view depth, with 0 standing in where the division is
                  // impossible. Texture coordinates stay at the zero the fan gave them.
                  v.w = z != 0.0f ? 1.0f / z : 0.0f;
                  v.color = c;
              });
}

void Obj3D_SubmitTexture(View* view, const ScreenPoint* p, const float* uv, int32_t n,
                         const Texture* texture, const uint8_t*)
{
    float iw, ih;
    const uint32_t slot = obj3d_CardTexture(texture, &iw, &ih);
    obj3d_Fan(view, p, n, slot, 0x3B23,
              [&](Display3DVertex& v, int32_t i, float z)
              {
                  v.w = z != 0.0f ? 1.0f / z : 0.0f;
                  v.color = 0xFFFFFFFFu;
                  // The two coordinates change places: texel column 32, row 16 of a texture 64
                  // wide and 128 high gives u = 0.125 and v = 0.5.
                  v.u = uv[2 * i + 1] * ih;
                  v.v = uv[2 * i] * iw;
              });
}

void Obj3D_SubmitGourTex(View* view, const ScreenPoint* p, const float* uv, const float* shades,
                         int32_t n, const Texture* texture)
{
    float iw, ih;
    const uint32_t slot = obj3d_CardTexture(texture, &iw, &ih);
    obj3d_Fan(view, p, n, slot, 0x3B23,
              [&](Display3DVertex& v, int32_t i, float z)
              {
                  v.w = z != 0.0f ? 1.0f / z : 0.0f;
                  // The index is that of the polygon's corner, not of the fan's vertex, so a
                  // corner shared by several triangles gets the same grey in each.
                  v.color = obj3d_Grey(shades[i]);
                  v.u = uv[2 * i + 1] * ih;
                  v.v = uv[2 * i] * iw;
              });
}

// The card draws no PLANE polygons.
void Obj3D_SubmitPlane(View*, const ScreenPoint*, int32_t, const Texture*, float, float, float) {}
