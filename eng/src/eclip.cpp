#include "eng/src/eclip.h"

#include <algorithm>
#include <cstring>

#include "eng/src/ecvt.h"
#include "eng/src/eview.h"

ClipWindow RenderWindow;

namespace
{
SystemServices* clip_services = nullptr;

ClipWindow clip_stack[MAX_ACTIVEWINDOWS];
int32_t clip_depth = 0;  // saved windows
int32_t clip_active = 1; // active windows, the root counting as one
int32_t clip_peakActive = 0;

WallEdge clip_edges[MAXWALLEDGES];
int32_t clip_edgeCount = 0;
int32_t clip_sectorFirstEdge = 0;
int32_t clip_peakEdges = 0;

WallEdge clip_windowPool[MAXWALLWINDOWS];
int32_t clip_windowCount = 1; // slot 0 is the full-window edge
int32_t clip_peakWindows = 0;
WallWindowEntry clip_sectorWindows[MAX_ADJOINING_SECTORS];
int32_t clip_sectorWindowCount = 0;
int32_t clip_peakPerSector = 0; // from program start

int clip_objectsFlag = 0;
int16_t clip_deepest = 0;

void clip_LogError(const char* text)
{
    if (clip_services && clip_services->LogError) clip_services->LogError("%s", text);
}

void clip_Narrow(const WallEdge* edge)
{
    ClipWindow& w = RenderWindow;
    w.top = std::max(w.top, edge->topMin);
    w.bottom = std::min(w.bottom, edge->bottomMax);
    w.innerTop = std::max(w.innerTop, edge->topMax);
    w.innerBottom = std::min(w.innerBottom, edge->bottomMin);
    w.ceilingLimit = w.top - 1;
    w.floorLimit = w.bottom + 1;
    w.windowLeft = edge->firstColumn;
    w.windowRight = edge->lastColumn;
}

// Steps 1-4 of the light model: the light before the offset variants add their extra.
inline int32_t clip_Light(View* view, const uint8_t* depthMap, int32_t d, int32_t ls, int32_t m)
{
    int32_t v = 0;
    if ((view->viewLightOn || view->flashLevel) && depthMap)
    {
        v = view->flashLevel + 31 - depthMap[std::min(d >> 14, 127)] - view->viewLightOffset;
        if (v < 0) v = 0;
    }
    int32_t l = std::max(v, ls) - ((d >> 20) + (d >> 21));
    return std::max(l, m);
}

inline int32_t clip_Minimum(int32_t ls)
{
    return (ls >> 2) + (ls >> 3) + (ls >> 1);
}

inline const uint8_t* clip_Row(const uint8_t* colourMap, int32_t l)
{
    if (l >= 31) return nullptr;
    if (l < 1) l = 0;
    return colourMap + (31 - l) * 256;
}

inline int32_t clip_Level(int32_t l)
{
    return std::clamp((l * 8) | (l >> 2), 0, 255);
}
} // namespace

void Render_SetClipServices(SystemServices* services)
{
    clip_services = services;
}

void Render_SetWindowLight(ClipWindow* window, int32_t light)
{
    window->light = light;
    window->minimumLight = clip_Minimum(light);
    window->lightShifted = light << 11;
}

void Render_ResetWindows(View* view, Sector* sector, int32_t light)
{
    ClipWindow& w = RenderWindow;
    w = ClipWindow{};
    w.sector = sector;
    w.left = w.windowLeft = view->left;
    w.right = w.windowRight = view->right;
    w.top = w.innerTop = view->top;
    w.bottom = w.innerBottom = view->bottom;
    w.ceilingLimit = w.top - 1;
    w.floorLimit = w.bottom + 1;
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
    clip_windowCount = 1;
    clip_peakWindows = 0;
    clip_sectorWindowCount = 0;
}

void Render_BeginSectorLists(void)
{
    clip_sectorFirstEdge = clip_edgeCount;
    clip_sectorWindowCount = 0;
}

int Render_AddActiveWindow(const WallEdge* edge)
{
    if (clip_active >= MAX_ACTIVEWINDOWS)
    {
        clip_LogError("Render_AddActiveWindow:  exceeded MAX_ACTIVEWINDOWS\n");
        return 0;
    }
    clip_stack[clip_depth++] = RenderWindow;
    clip_Narrow(edge);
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
    RenderWindow = clip_stack[--clip_depth];
    --clip_active;
}

void Render_ApplyWindow(const WallEdge* edge)
{
    clip_Narrow(edge);
}

int Render_GetActiveWindowCount(void)
{
    return clip_active;
}

void wall_SetEdge(WallEdge* e, float topFirst, float topStep, float bottomFirst, float bottomStep,
                  int32_t firstColumn, int32_t columnCount)
{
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
    if (columnCount <= 0) return;
    if (clip_edgeCount >= MAXWALLEDGES)
    {
        clip_LogError("Render_AddWallEdge:  exceeded MAXWALLEDGES\n");
        return;
    }
    WallEdge* e = &clip_edges[clip_edgeCount];
    wall_SetEdge(e, topFirst, topStep, bottomFirst, bottomStep, firstColumn, columnCount);
    ClipWindow& w = RenderWindow;
    const bool twoPass = (flags & 4) != 0;
    const bool second = twoPass && (flags & 8) != 0;
    if (!twoPass || !second) w.ceilingLimit = std::max(w.ceilingLimit, e->topMax - 1);
    if (!twoPass || second)
        w.floorLimit = std::max(std::min(w.floorLimit, e->bottomMin + 1), w.top);
    if (!second) w.ceilingLimit = std::min(w.ceilingLimit, w.bottom);
    clip_peakEdges = std::max(clip_peakEdges, clip_edgeCount);
    ++clip_edgeCount;
}

void Render_DropLastWallEdge(void)
{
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
    return &clip_edges[clip_sectorFirstEdge];
}

void Render_AddWallWindow(ProjectedWall* wall, uint32_t adjoinKind, float topFirst, float topStep,
                          float bottomFirst, float bottomStep, int32_t firstColumn,
                          int32_t columnCount)
{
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
    e->kind = int32_t(adjoinKind & 8);
    clip_sectorWindows[clip_sectorWindowCount++] = WallWindowEntry{wall, e->kind, e};
}

WallWindowEntry* Render_GetSectorWindows(int32_t* count)
{
    *count = clip_sectorWindowCount;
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
    const size_t first = size_t(view->left);
    const size_t n = size_t(view->right - view->left + 1);
    memcpy(nextTops + first, currentTops + first, n * sizeof(int16_t));
    memcpy(nextBottoms + first, currentBottoms + first, n * sizeof(int16_t));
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
        float top = e->topFirst + e->topStep * float(from - e->firstColumn);
        float bottom = e->bottomFirst + e->bottomStep * float(from - e->firstColumn);
        for (int32_t x = from; x <= to; ++x)
        {
            const int32_t t = cvtTrunc(top);
            const int32_t b = cvtTrunc(bottom);
            if (t > currentTops[x])
                tops[x] = int16_t(t > currentBottoms[x] ? currentBottoms[x] + 1 : t);
            if (b < currentBottoms[x])
                bottoms[x] = int16_t(b < currentTops[x] ? currentTops[x] - 1 : b);
            top += e->topStep;
            bottom += e->bottomStep;
        }
    }
}

void Render_ClipSpanToWindow(int32_t* first, int32_t* last, int32_t y)
{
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
    if (y < w.innerTop && y > w.innerBottom)
    {
        while (a <= b && (tops[a] > y || bottoms[a] < y)) ++a;
        while (b >= a && (tops[b] > y || bottoms[b] < y)) --b;
    }
    else if (y < w.innerTop)
    {
        while (a <= b && tops[a] > y) ++a;
        while (b >= a && tops[b] > y) --b;
    }
    else if (y > w.innerBottom)
    {
        while (a <= b && bottoms[a] < y) ++a;
        while (b >= a && bottoms[b] < y) --b;
    }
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
    if (!(distance > 0.0f)) return 0;
    return cvtTruncSat(distance * 65536.0f);
}

const uint8_t* Render_GetShadeRow(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                  float distance, int32_t light)
{
    const int32_t ls = light + view->lightAdd;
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
    return clip_Row(colourMap,
                    clip_Light(view, depthMap, d, ls, RenderWindow.minimumLight) + extra);
}

const uint8_t* Render_GetSectorShadeRowFixed(View* view, const uint8_t* colourMap,
                                             const uint8_t* depthMap, int32_t distance)
{
    const int32_t ls = RenderWindow.light + view->lightAdd;
    if (!colourMap || ls >= 31) return nullptr;
    const int32_t d = std::max(distance, 0);
    return clip_Row(colourMap, clip_Light(view, depthMap, d, ls, RenderWindow.minimumLight));
}

int32_t Render_GetLightLevel(View* view, const uint8_t* depthMap, float distance, int32_t light)
{
    const int32_t ls = light + view->lightAdd;
    RenderWindow.lightShifted = ls << 11;
    if (ls >= 31) return 255;
    const int32_t d = Render_DistanceFixed(distance);
    return clip_Level(clip_Light(view, depthMap, d, ls, clip_Minimum(ls)));
}

int32_t Render_GetSurfaceLightLevel(View* view, const uint8_t* depthMap, float distance,
                                    int32_t light)
{
    const int32_t ls = light + view->lightAdd;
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
    const int16_t d = Render_StripDepth(z);
    if (clip_objectsFlag)
    {
        RenderWindow.columnDepthRow[x] = d;
        return;
    }
    const int32_t wt = RenderWindow.columnTops[x];
    const int32_t wb = RenderWindow.columnBottoms[x];
    if (wt > wb) return;
    uint8_t& n = view->columnCount[x];
    if (n >= VIEW_STRIPS)
    {
        if (clip_services && clip_services->LogError)
            clip_services->LogError("wall_FillZBuffer:  out of strip space in column %d\n", x);
        return;
    }
    ZBufElement& s = view->pColStripZBuf[size_t(x) * VIEW_STRIPS + n];
    s.depth = d;
    s.sector = sector;
    s.top = int16_t(std::max(wt, view->top));
    s.bottom = int16_t(std::min(wb, view->bottom));
    if (n == 0 || d > view->columnDepth[x]) view->columnDepth[x] = d;
    if (d > clip_deepest) clip_deepest = d;
    ++n;
}
