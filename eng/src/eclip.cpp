/*
 * Keeps the current clip window, the lists of wall edges and adjoining openings found per sector,
 * the light arithmetic and the per-column depth strips. Render_ResetWindows must run first, since
 * it points RenderWindow at the view's column arrays and empties the lists. Per sector,
 * Render_BeginSectorLists starts fresh lists, wall edges and wall windows fill them, and
 * Render_BuildWindowClips turns openings into column bounds. Render_AddActiveWindow saves the
 * window before narrowing it to an opening, and Render_PopActiveWindow restores it. Span clipping,
 * sector shading and strip filling all read the window that is current when they are called.
 */
#include "eng/src/eclip.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "eng/src/ecvt.h"
#include "eng/src/eview.h"

ClipWindow RenderWindow;

namespace
{
SystemServices* clip_services = nullptr;

// Holds whole copies of RenderWindow. The root is never on it, so clip_depth is clip_active - 1
// and the limit on active windows also bounds this array.
ClipWindow clip_stack[MAX_ACTIVEWINDOWS];
int32_t clip_depth = 0;  // saved windows
int32_t clip_active = 1; // active windows, the root counting as one
int32_t clip_peakActive = 0;

// Edges pile up across sectors until Render_ResetWindows; clip_sectorFirstEdge marks where the
// current sector's share begins.
WallEdge clip_edges[MAXWALLEDGES];
int32_t clip_edgeCount = 0;
int32_t clip_sectorFirstEdge = 0;
int32_t clip_peakEdges = 0;

WallEdge clip_windowPool[MAXWALLWINDOWS];
int32_t clip_windowCount = 1; // slot 0 is the full-window edge
int32_t clip_peakWindows = 0;
// Restarted for each sector, unlike the pool its entries point into.
WallWindowEntry clip_sectorWindows[MAX_ADJOINING_SECTORS];
int32_t clip_sectorWindowCount = 0;
int32_t clip_peakPerSector = 0; // from program start

// When set, the strip fillers write one depth per column into the window's depth row and add no
// strips.
int clip_objectsFlag = 0;
int16_t clip_deepest = 0;

void clip_LogError(const char* text)
{
    if (clip_services && clip_services->LogError) clip_services->LogError("%s", text);
}

void clip_Narrow(const WallEdge* edge)
{
    // The outer rows (top, bottom) take the edge's widest extent and the inner rows its narrowest.
    // A row from innerTop to innerBottom is therefore open in every column of the window, which
    // lets Render_ClipSpanToWindow skip the column scan.
    ClipWindow& w = RenderWindow;
    w.top = std::max(w.top, edge->topMin);
    w.bottom = std::min(w.bottom, edge->bottomMax);
    w.innerTop = std::max(w.innerTop, edge->topMax);
    w.innerBottom = std::min(w.innerBottom, edge->bottomMin);
    w.ceilingLimit = w.top - 1;
    w.floorLimit = w.bottom + 1;
    // The columns are replaced, not intersected, so the edge must already lie within the columns
    // meant to stay visible.
    w.windowLeft = edge->firstColumn;
    w.windowRight = edge->lastColumn;
}

// Steps 1-4 of the light model: the light before the offset variants add their extra.
inline int32_t clip_Light(View* view, const uint8_t* depthMap, int32_t d, int32_t ls, int32_t m)
{
    int32_t v = 0;
    if ((view->viewLightOn || view->flashLevel) && depthMap)
    {
        // The distance is 16.16, so the shift by 14 indexes the depth map in quarter units, and
        // the last entry, 127, serves everything from 31.75 on. A negative distance would index
        // before the map; callers pass 0 or more.
        v = view->flashLevel + 31 - depthMap[std::min(d >> 14, 127)] - view->viewLightOffset;
        if (v < 0) v = 0;
    }
    // The brighter of view light and sector light loses one level per 16 units and another per 32.
    // At distance 32 that is 2 + 1 = 3 levels, so light 20 becomes 17 before the minimum applies.
    int32_t l = std::max(v, ls) - ((d >> 20) + (d >> 21));
    return std::max(l, m);
}

inline int32_t clip_Minimum(int32_t ls)
{
    // Roughly seven eighths of the light, with each shift truncating on its own: 20 gives 5 + 2 +
    // 10 = 17, and 30 gives 7 + 3 + 15 = 25.
    return (ls >> 2) + (ls >> 3) + (ls >> 1);
}

inline const uint8_t* clip_Row(const uint8_t* colourMap, int32_t l)
{
    // Null stands for full light, which needs no row. Light 30 selects row 1 and light 0 or less
    // selects row 31, so the colour map must hold 32 rows of 256 bytes.
    if (l >= 31) return nullptr;
    if (l < 1) l = 0;
    return colourMap + (31 - l) * 256;
}

inline int32_t clip_Level(int32_t l)
{
    // Spreads 0..31 over 0..255 by repeating the top bits at the bottom: 16 gives 128 | 4 = 132,
    // and 31 gives 248 | 7 = 255. The clamp catches light pushed out of range by an extra.
    return std::clamp((l * 8) | (l >> 2), 0, 255);
}
} // namespace

void Render_SetClipServices(SystemServices* services)
{
    clip_services = services;
}

void Render_SetWindowLight(ClipWindow* window, int32_t light)
{
    // The minimum comes from the bare light, without the view's lightAdd, and the sector shade
    // functions use it as stored. Setting the light field alone would leave the other two stale.
    window->light = light;
    window->minimumLight = clip_Minimum(light);
    window->lightShifted = light << 11;
}

void Render_ResetWindows(View* view, Sector* sector, int32_t light)
{
    ClipWindow& w = RenderWindow;
    // Clears every field, so the assignments below and the window light have to come after it.
    w = ClipWindow{};
    w.sector = sector;
    w.left = w.windowLeft = view->left;
    w.right = w.windowRight = view->right;
    w.top = w.innerTop = view->top;
    w.bottom = w.innerBottom = view->bottom;
    w.ceilingLimit = w.top - 1;
    w.floorLimit = w.bottom + 1;
    // A view without clip arrays leaves the column pointers at their defaults.
    if (view->clip[0])
    {
        w.columnTops = view->clip[0];
        w.columnBottoms = view->clip[1];
        w.columnDepthRow = view->clip[4];
    }
    Render_SetWindowLight(&w, light);
    clip_depth = 0;
    clip_active = 1;
    clip_peakActive = 1;
    clip_edgeCount = 0;
    clip_sectorFirstEdge = 0;
    clip_peakEdges = 0;
    // Restarts at 1 to keep slot 0 out of the wall windows' reach. The per-sector peak is
    // deliberately not among the values reset here.
    clip_windowCount = 1;
    clip_peakWindows = 0;
    clip_sectorWindowCount = 0;
}

void Render_BeginSectorLists(void)
{
    // Earlier sectors' edges and pool windows stay in place, so pointers to them hold until the
    // next Render_ResetWindows.
    clip_sectorFirstEdge = clip_edgeCount;
    clip_sectorWindowCount = 0;
}

int Render_AddActiveWindow(const WallEdge* edge)
{
    // On failure nothing is saved or narrowed. The caller must not pop after a 0, or it would
    // remove an outer window.
    if (clip_active >= MAX_ACTIVEWINDOWS)
    {
        clip_LogError("Render_AddActiveWindow:  exceeded MAX_ACTIVEWINDOWS\n");
        return 0;
    }
    clip_stack[clip_depth++] = RenderWindow;
    clip_Narrow(edge);
    // The parent fields keep the outer window's column arrays and sector reachable once the caller
    // gives the new window its own.
    RenderWindow.parentTops = RenderWindow.columnTops;
    RenderWindow.parentBottoms = RenderWindow.columnBottoms;
    RenderWindow.parentSector = RenderWindow.sector;
    // Every peak is the count before its addition (the statistics readers expect n - 1).
    clip_peakActive = std::max(clip_peakActive, clip_active);
    ++clip_active;
    return 1;
}

void Render_PopActiveWindow(void)
{
    if (clip_depth == 0) return;
    // Restores the whole record, so changes made to RenderWindow since the matching push, its
    // light included, are dropped. A pop with only the root active does nothing.
    RenderWindow = clip_stack[--clip_depth];
    --clip_active;
}

void Render_ApplyWindow(const WallEdge* edge)
{
    // Saves nothing, so the narrowing lasts until an enclosing window is popped or the windows are
    // reset.
    clip_Narrow(edge);
}

int Render_GetActiveWindowCount(void)
{
    return clip_active;
}

void wall_SetEdge(WallEdge* e, float topFirst, float topStep, float bottomFirst, float bottomStep,
                  int32_t firstColumn, int32_t columnCount)
{
    // Steps between first and last column, one fewer than the columns. With topFirst 10.5, topStep
    // 0.5 and 5 columns from 100, topLast is 12.5, topMin 10, topMax 12 and lastColumn 104. The
    // edge is straight, so its two ends give the extremes.
    const float span = float(columnCount - 1);
    e->reserved = 0;
    e->topFirst = topFirst;
    e->topStep = topStep;
    e->topLast = topStep == 0.0f ? topFirst : topFirst + topStep * span;
    // Rows: saturated here, so no bound carries the conversion's out-of-range mark onward.
    e->topMin = cvtTruncSat(std::min(e->topFirst, e->topLast));
    e->topMax = cvtTruncSat(std::max(e->topFirst, e->topLast));
    e->bottomFirst = bottomFirst;
    e->bottomStep = bottomStep;
    e->bottomLast = bottomStep == 0.0f ? bottomFirst : bottomFirst + bottomStep * span;
    e->bottomMax = cvtTruncSat(std::max(e->bottomFirst, e->bottomLast));
    e->bottomMin = cvtTruncSat(std::min(e->bottomFirst, e->bottomLast));
    e->columnCount = columnCount;
    e->firstColumn = firstColumn;
    e->lastColumn = firstColumn + columnCount - 1;
    e->kind = 0;
}

void Render_AddWallEdge(float topFirst, float topStep, float bottomFirst, float bottomStep,
                        int32_t firstColumn, int32_t columnCount, uint32_t flags)
{
    // An empty edge would get a last column before its first.
    if (columnCount <= 0) return;
    if (clip_edgeCount >= MAXWALLEDGES)
    {
        clip_LogError("Render_AddWallEdge:  exceeded MAXWALLEDGES\n");
        return;
    }
    WallEdge* e = &clip_edges[clip_edgeCount];
    wall_SetEdge(e, topFirst, topStep, bottomFirst, bottomStep, firstColumn, columnCount);
    ClipWindow& w = RenderWindow;
    // Flag 4 marks a wall added in two passes and flag 8 its second pass; 8 without 4 has no
    // effect. The first pass moves only the ceiling limit, the second only the floor limit, and a
    // single-pass wall moves both.
    const bool twoPass = (flags & 4) != 0;
    const bool second = twoPass && (flags & 8) != 0;
    // The limits move to the innermost wall rows seen so far. In a window of rows 0..199, tops of
    // 40..60 raise the ceiling limit from -1 to 59, and bottoms of 140..150 lower the floor limit
    // from 200 to 141.
    if (!twoPass || !second) w.ceilingLimit = std::max(w.ceilingLimit, e->topMax - 1);
    if (!twoPass || second)
        w.floorLimit = std::max(std::min(w.floorLimit, e->bottomMin + 1), w.top);
    if (!second) w.ceilingLimit = std::min(w.ceilingLimit, w.bottom);
    clip_peakEdges = std::max(clip_peakEdges, clip_edgeCount);
    ++clip_edgeCount;
}

void Render_DropLastWallEdge(void)
{
    // Folds the last two edges into one with the earlier tops and the later bottoms. Both must
    // cover the same columns, since the copied bottom line starts at the earlier edge's first
    // column. With fewer than two edges in this sector nothing happens, which protects the
    // previous sector's edges.
    if (clip_edgeCount - clip_sectorFirstEdge < 2) return;
    WallEdge& last = clip_edges[clip_edgeCount - 1];
    WallEdge& prev = clip_edges[clip_edgeCount - 2];
    prev.bottomFirst = last.bottomFirst;
    prev.bottomLast = last.bottomLast;
    prev.bottomStep = last.bottomStep;
    prev.bottomMax = last.bottomMax;
    prev.bottomMin = last.bottomMin;
    --clip_edgeCount;
}

WallEdge* Render_GetSectorEdges(int32_t* count)
{
    *count = clip_edgeCount - clip_sectorFirstEdge;
    // Points into the shared edge array, so edges added later to the same sector follow on
    // directly but are not in the returned count.
    return &clip_edges[clip_sectorFirstEdge];
}

void Render_AddWallWindow(ProjectedWall* wall, uint32_t adjoinKind, float topFirst, float topStep,
                          float bottomFirst, float bottomStep, int32_t firstColumn,
                          int32_t columnCount)
{
    // Both limits are tested before a slot is taken, so a refused window leaves the pool and the
    // sector list unchanged.
    if (clip_windowCount >= MAXWALLWINDOWS)
    {
        clip_LogError("Render_AddWallWindow:  exceeded MAXWALLWINDOWS\n");
        return;
    }
    if (clip_sectorWindowCount >= MAX_ADJOINING_SECTORS)
    {
        clip_LogError("Render_AddWallWindow:  exceeded MAX_ADJOINING_SECTORS\n");
        return;
    }
    clip_peakWindows = std::max(clip_peakWindows, clip_windowCount);
    clip_peakPerSector = std::max(clip_peakPerSector, clip_sectorWindowCount);
    WallEdge* e = &clip_windowPool[clip_windowCount++];
    wall_SetEdge(e, topFirst, topStep, bottomFirst, bottomStep, firstColumn, columnCount);
    // Has to follow wall_SetEdge, which zeroes the kind. The value is 8 or 0, and
    // Render_BuildWindowClips uses it to pick the lower opening.
    e->kind = int32_t(adjoinKind & 8);
    clip_sectorWindows[clip_sectorWindowCount++] = WallWindowEntry{wall, e->kind, e};
}

WallWindowEntry* Render_GetSectorWindows(int32_t* count)
{
    *count = clip_sectorWindowCount;
    // This array is reused by the next sector, so a caller that moves on to another sector before
    // finishing must copy the entries it still needs.
    return clip_sectorWindows;
}

WallEdge* Render_GetWindowPool(void)
{
    return clip_windowPool;
}

void Render_BuildWindowClips(View* view, const WallEdge* const* edges, int32_t count,
                             const int16_t* currentTops, int16_t* nextTops,
                             const int16_t* currentBottoms, int16_t* nextBottoms,
                             int16_t* nextLowerTops, int16_t* nextLowerBottoms, int twoOpenings)
{
    // Arrays are indexed by screen column, not from the view's left edge. The next arrays must not
    // overlap the current ones: memcpy forbids it, and the loop compares against the current
    // bounds while writing the next. Columns no edge covers keep their current bounds.
    const size_t first = size_t(view->left);
    const size_t n = size_t(view->right - view->left + 1);
    memcpy(nextTops + first, currentTops + first, n * sizeof(int16_t));
    memcpy(nextBottoms + first, currentBottoms + first, n * sizeof(int16_t));
    // The lower arrays are touched only with two openings; otherwise edges of kind 8 go into the
    // main arrays too.
    if (twoOpenings)
    {
        memcpy(nextLowerTops + first, currentTops + first, n * sizeof(int16_t));
        memcpy(nextLowerBottoms + first, currentBottoms + first, n * sizeof(int16_t));
    }
    for (int32_t k = 0; k < count; ++k)
    {
        const WallEdge* e = edges[k];
        const bool lower = e->kind == 8 && twoOpenings;
        int16_t* tops = lower ? nextLowerTops : nextTops;
        int16_t* bottoms = lower ? nextLowerBottoms : nextBottoms;
        const int32_t from = std::max(e->firstColumn, view->left);
        const int32_t to = std::min(e->lastColumn, view->right);
        // Moves the line on to the first visible column when the edge begins left of the view.
        float top = e->topFirst + e->topStep * float(from - e->firstColumn);
        float bottom = e->bottomFirst + e->bottomStep * float(from - e->firstColumn);
        for (int32_t x = from; x <= to; ++x)
        {
            const int32_t t = cvtTruncRun(top);
            const int32_t b = cvtTruncRun(bottom);
            // Bounds only tighten against the current window. A top below the current bottom
            // closes the column: with rows 20..100 and t = 130, the top becomes 101, past the
            // bottom, which later code reads as empty. The bottom is handled likewise, stopping at
            // the current top - 1.
            if (t > currentTops[x])
                tops[x] = int16_t(t > currentBottoms[x] ? currentBottoms[x] + 1 : t);
            if (b < currentBottoms[x])
                bottoms[x] = int16_t(b < currentTops[x] ? currentTops[x] - 1 : b);
            top += e->topStep;
            bottom += e->bottomStep;
        }
    }
}

namespace
{
// The window's columns that reach row y: a column is out when its top lies below the row
// (Top) or its bottom above it (Bottom). The scans look at eight columns a step.
template <bool Top, bool Bottom>
inline bool clip_Out(const int16_t* tops, const int16_t* bottoms, int32_t x, int32_t y)
{
    return (Top && tops[x] > y) || (Bottom && bottoms[x] < y);
}

#ifdef __SSE2__
// Two mask bits a column, set where the column is out.
template <bool Top, bool Bottom>
inline uint32_t clip_OutMask(const int16_t* tops, const int16_t* bottoms, int32_t x, __m128i row)
{
    __m128i out = _mm_setzero_si128();
    if (Top)
        out = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tops + x)), row);
    if (Bottom)
        out = _mm_or_si128(
            out,
            _mm_cmplt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottoms + x)), row));
    // Each 16-bit lane yields two equal bits, so column x + i owns bits 2i and 2i + 1. Eight
    // columns are read from x on, and the callers make sure that many remain.
    return uint32_t(_mm_movemask_epi8(out));
}
#endif

// Narrows [a, b] to its first and last columns that reach the row (a > b when none does).
template <bool Top, bool Bottom>
inline void clip_Narrow(const int16_t* tops, const int16_t* bottoms, int32_t& a, int32_t& b,
                        int32_t y)
{
#ifdef __SSE2__
    // A row outside 16 bits would wrap in the lanes and compare wrongly, so it goes to the
    // one-column loops, which compare in 32 bits.
    const bool wide = y == int16_t(y); // the lanes compare 16 bits
    const __m128i row = _mm_set1_epi16(int16_t(y));
    while (wide && a + 7 <= b)
    {
        const uint32_t in = ~clip_OutMask<Top, Bottom>(tops, bottoms, a, row) & 0xFFFF;
        if (in)
        {
            // Halving the lowest set bit gives the column: if the fourth of the eight is the first
            // to reach the row, bit 6 is lowest and a moves by 3. The plain loop below then stops
            // at once; it does real work only for the last few columns.
            a += int32_t(__builtin_ctz(in)) >> 1;
            break;
        }
        a += 8;
    }
#endif
    while (a <= b && clip_Out<Top, Bottom>(tops, bottoms, a, y)) ++a;
#ifdef __SSE2__
    while (wide && b - 7 >= a)
    {
        const uint32_t in = ~clip_OutMask<Top, Bottom>(tops, bottoms, b - 7, row) & 0xFFFF;
        if (in)
        {
            // Mirrors the left scan using the highest set bit. If index 5 is the last column that
            // reaches the row, bit 11 is highest, 11 >> 1 is 5 and b drops by 2. Only the ends
            // move; columns between them are not tested again.
            b -= 7 - ((31 - int32_t(__builtin_clz(in))) >> 1);
            break;
        }
        b -= 8;
    }
#endif
    while (b >= a && clip_Out<Top, Bottom>(tops, bottoms, b, y)) --b;
}
} // namespace

void Render_ClipSpanToWindow(int32_t* first, int32_t* last, int32_t y)
{
    // Trims the span in place for row y. A result with first greater than last means nothing is
    // visible, so callers must test for it before drawing.
    const ClipWindow& w = RenderWindow;
    int32_t a = *first, b = *last;
    if (a > w.windowRight || b < w.windowLeft)
    {
        *first = b + 1;
        return;
    }
    a = std::max(a, w.windowLeft);
    b = std::min(b, w.windowRight);
    const int16_t* tops = w.columnTops;
    const int16_t* bottoms = w.columnBottoms;
    // Tests only the bounds that can cut this row. Between the inner rows neither can, and the
    // column arrays are not read at all.
    if (y < w.innerTop && y > w.innerBottom)
        clip_Narrow<true, true>(tops, bottoms, a, b, y);
    else if (y < w.innerTop)
        clip_Narrow<true, false>(tops, bottoms, a, b, y);
    else if (y > w.innerBottom)
        clip_Narrow<false, true>(tops, bottoms, a, b, y);
    *first = a;
    *last = b;
}

void Render_GetClipPeaks(int32_t* windows, int32_t* edges, int32_t* wallWindows, int32_t* perSector)
{
    *windows = clip_peakActive;
    *edges = clip_peakEdges;
    *wallWindows = clip_peakWindows;
    *perSector = clip_peakPerSector;
}

int32_t Render_DistanceFixed(float distance)
{
    // Written as a negated test so that NaN gives 0 as well as zero and negative distances.
    // Otherwise 1.5 gives 98304, and distances too large for 16.16 saturate.
    if (!(distance > 0.0f)) return 0;
    return cvtTruncSat(distance * 65536.0f);
}

const uint8_t* Render_GetShadeRow(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                  float distance, int32_t light)
{
    const int32_t ls = light + view->lightAdd;
    // Stored even when the result is null. This function takes its own light and derives the
    // minimum from it with lightAdd included, while the sector versions use the window's stored
    // values.
    RenderWindow.lightShifted = ls << 11;
    if (!colourMap || ls >= 31) return nullptr;
    const int32_t d = Render_DistanceFixed(distance);
    return clip_Row(colourMap, clip_Light(view, depthMap, d, ls, clip_Minimum(ls)));
}

const uint8_t* Render_GetSectorShadeRow(View* view, const uint8_t* colourMap,
                                        const uint8_t* depthMap, float distance)
{
    return Render_GetSectorShadeRowOffset(view, colourMap, depthMap, distance, 0);
}

const uint8_t* Render_GetSectorShadeRowOffset(View* view, const uint8_t* colourMap,
                                              const uint8_t* depthMap, float distance,
                                              int32_t extra)
{
    const int32_t ls = RenderWindow.light + view->lightAdd;
    if (!colourMap || ls >= 31) return nullptr;
    const int32_t d = Render_DistanceFixed(distance);
    // The extra is added after the minimum, so a negative one can go below it. With light 20, no
    // view light, distance 32 and extra 2: 20 - 3 = 17, the minimum is 17, plus 2 is 19, which
    // selects row 12 at byte 3072.
    return clip_Row(colourMap,
                    clip_Light(view, depthMap, d, ls, RenderWindow.minimumLight) + extra);
}

ShadeRows Render_GetSectorShadeRows(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                    int32_t extra)
{
    // Gathers the parts of the sector light that do not depend on distance, so a caller can shade
    // many distances from one record. It is a snapshot: a change to the window's light or the
    // view's flash needs a new call.
    ShadeRows r{};
    r.light = RenderWindow.light + view->lightAdd;
    r.colourMap = r.light >= 31 ? nullptr : colourMap;
    // Null when neither view light nor flash is on, which takes the place of the test in
    // clip_Light.
    r.depthMap = (view->viewLightOn || view->flashLevel) ? depthMap : nullptr;
    r.minimum = RenderWindow.minimumLight;
    r.extra = extra;
    r.eye = view->flashLevel + 31 - view->viewLightOffset;
    return r;
}

const uint8_t* Render_GetSectorShadeRowFixed(View* view, const uint8_t* colourMap,
                                             const uint8_t* depthMap, int32_t distance)
{
    const int32_t ls = RenderWindow.light + view->lightAdd;
    if (!colourMap || ls >= 31) return nullptr;
    // The distance is already 16.16 here; clamping it keeps the depth map index from going
    // negative.
    const int32_t d = std::max(distance, 0);
    return clip_Row(colourMap, clip_Light(view, depthMap, d, ls, RenderWindow.minimumLight));
}

int32_t Render_GetLightLevel(View* view, const uint8_t* depthMap, float distance, int32_t light)
{
    const int32_t ls = light + view->lightAdd;
    // Also updates the window's shifted light, which the two variants below leave alone.
    RenderWindow.lightShifted = ls << 11;
    if (ls >= 31) return 255;
    const int32_t d = Render_DistanceFixed(distance);
    return clip_Level(clip_Light(view, depthMap, d, ls, clip_Minimum(ls)));
}

int32_t Render_GetSurfaceLightLevel(View* view, const uint8_t* depthMap, float distance,
                                    int32_t light)
{
    const int32_t ls = light + view->lightAdd;
    // Light of exactly 31 still fades here, unlike in Render_GetLightLevel. At distance 32 without
    // view light it becomes 28, giving 224 | 7 = 231 instead of 255.
    if (ls > 31) return 255;
    const int32_t d = Render_DistanceFixed(distance);
    return clip_Level(clip_Light(view, depthMap, d, ls, clip_Minimum(ls)));
}

int32_t Render_GetLightLevelOffset(View* view, const uint8_t* depthMap, float distance,
                                   int32_t light, int32_t extra)
{
    const int32_t ls = light + view->lightAdd;
    if (ls >= 31) return 255;
    const int32_t d = Render_DistanceFixed(distance);
    return clip_Level(clip_Light(view, depthMap, d, ls, clip_Minimum(ls)) + extra);
}

void Render_ResetStrips(View* view)
{
    // Only the counts are cleared. Old strip records and column depths may stay, because the count
    // decides what is valid and a column's first strip overwrites its depth.
    if (view->columnCount) memset(view->columnCount, 0, size_t(view->width));
    clip_deepest = 0;
}

void Render_SetStripObjectsFlag(int on)
{
    clip_objectsFlag = on;
}

int16_t Render_GetDeepestStrip(void)
{
    return clip_deepest;
}

void wall_FillZBuffer(View* view, int32_t x, float z, Sector* sector)
{
    // The single depth serves as a one-element array, since the column version reads z relative to
    // its first column.
    wall_FillZBufferColumns(view, x, x, &z, sector);
}

void wall_FillZBufferColumns(View* view, int32_t first, int32_t last, const float* z,
                             Sector* sector)
{
    if (clip_objectsFlag)
    {
        // Here z[0] belongs to column first, while the depth row is indexed by screen column.
        for (int32_t x = first; x <= last; ++x)
            RenderWindow.columnDepthRow[x] = Render_StripDepth(z[x - first]);
        return;
    }
    const int16_t* tops = RenderWindow.columnTops;
    const int16_t* bottoms = RenderWindow.columnBottoms;
    uint8_t* counts = view->columnCount;
    int16_t* depths = view->columnDepth;
    ZBufElement* strips = view->pColStripZBuf;
    const int32_t top = view->top, bottom = view->bottom;
    int16_t deepest = clip_deepest;
    // The strip depths of a run, four a step ahead of the records (Render_StripDepth in each).
    int16_t depth16[64];
    for (int32_t run = first; run <= last; run += 64)
    {
        const int32_t n = std::min(last - run + 1, int32_t(64));
        const float* zr = z + (run - first);
        int32_t i = 0;
#ifdef __SSE2__
        // Scaling to 16.16 and shifting by 12 leaves four fraction bits, so 1.0 becomes 16, and
        // the pack saturates at 32767. Both paths must give equal depths, or a column's depth
        // would depend on its place in the run.
        const __m128 scale = _mm_set1_ps(65536.0f);
        for (; i + 8 <= n; i += 8)
        {
            const __m128i a =
                _mm_srai_epi32(cvtTruncSat4(_mm_mul_ps(_mm_loadu_ps(zr + i), scale)), 12);
            const __m128i b =
                _mm_srai_epi32(cvtTruncSat4(_mm_mul_ps(_mm_loadu_ps(zr + i + 4), scale)), 12);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth16 + i), _mm_packs_epi32(a, b));
        }
#endif
        for (; i < n; ++i) depth16[i] = Render_StripDepth(zr[i]);
        for (int32_t x = run; x < run + n; ++x)
        {
            const int16_t d = depth16[x - run];
            const int32_t wt = tops[x];
            const int32_t wb = bottoms[x];
            // A closed column gets no strip and does not count towards the deepest depth.
            if (wt > wb) continue;
            const uint8_t k = counts[x];
            // A full column keeps the strips it has; the new one is logged and dropped, and the
            // other columns carry on.
            if (k >= VIEW_STRIPS)
            {
                if (clip_services && clip_services->LogError)
                    clip_services->LogError("wall_FillZBuffer:  out of strip space in column %d\n",
                                            x);
                continue;
            }
            // Each column owns VIEW_STRIPS consecutive records, filled in the order the strips
            // arrive.
            ZBufElement& s = strips[size_t(x) * VIEW_STRIPS + k];
            s.depth = d;
            s.sector = sector;
            s.top = int16_t(std::max(wt, top));
            s.bottom = int16_t(std::min(wb, bottom));
            // The k == 0 case replaces whatever an earlier frame left; after that the column keeps
            // its greatest depth.
            if (k == 0 || d > depths[x]) depths[x] = d;
            if (d > deepest) deepest = d;
            counts[x] = uint8_t(k + 1);
        }
    }
    clip_deepest = deepest;
}
