// Clip windows, wall edges, wall windows, per-column clip rows, the column-strip z-buffer and
// the light model. The sector walk draws each sector inside a clip window (the part of the
// screen it is seen through); the wall passes describe what they drew as wall edges (bounds of
// the sector's planes) and wall windows (openings the walk goes on through); the light model
// turns a sector light, the distance, the eye light and the view's light add into a colour-map
// row or a 0..255 level. Every limit of the walk lives here with the message it logs.
#pragma once
#include <cstdint>

#include "eng/src/ecvt.h"
#include "util/src/sysserv.h"

struct View;
struct Sector;
struct ProjectedWall;

constexpr int MAX_ACTIVEWINDOWS = 140;
constexpr int MAXWALLEDGES = 1384;
constexpr int MAXWALLWINDOWS = 1128;
constexpr int MAX_ADJOINING_SECTORS = 60;

struct ClipWindow
{
    Sector* sector;
    Sector* parentSector;
    int16_t* columnDepthRow;
    int32_t left, right;
    int32_t top, bottom;
    int32_t innerTop, innerBottom;
    int32_t ceilingLimit;
    int32_t floorLimit;
    int32_t windowLeft, windowRight;
    int16_t* columnTops;
    int16_t* columnBottoms;
    int16_t* parentTops;
    int16_t* parentBottoms;
    int32_t light;
    int32_t minimumLight;
    int32_t lightShifted;
};

struct WallEdge
{
    int32_t reserved;
    float topFirst, topLast;
    float topStep;
    int32_t topMin, topMax;
    float bottomFirst, bottomLast;
    float bottomStep;
    int32_t bottomMax, bottomMin;
    int32_t columnCount;
    int32_t firstColumn, lastColumn;
    int32_t kind;
};

// One opening in the current sector's list: the wall and its adjoin-kind bit 8.
struct WallWindowEntry
{
    ProjectedWall* wall;
    int32_t kind;
    WallEdge* edge;
};

// The current clip window.
extern ClipWindow RenderWindow;

void Render_SetClipServices(SystemServices* services);

// Frame start: the root window over the view's window with the given sector and light, the
// counters of this frame cleared.
void Render_ResetWindows(View* view, Sector* sector, int32_t light);
// A new sector begins: its edges and openings are counted from here.
void Render_BeginSectorLists(void);
// Sets a window's light and the two values derived from it.
void Render_SetWindowLight(ClipWindow* window, int32_t light);

int Render_AddActiveWindow(const WallEdge* edge);
void Render_PopActiveWindow(void);
void Render_ApplyWindow(const WallEdge* edge);
int Render_GetActiveWindowCount(void);

// Fills an edge record from its first rows and steps (the end rows are first + step x
// (count - 1), or first itself when the step is 0).
void wall_SetEdge(WallEdge* edge, float topFirst, float topStep, float bottomFirst,
                  float bottomStep, int32_t firstColumn, int32_t columnCount);

void Render_AddWallEdge(float topFirst, float topStep, float bottomFirst, float bottomStep,
                        int32_t firstColumn, int32_t columnCount, uint32_t flags);
void Render_DropLastWallEdge(void);
// The current sector's edges, in the order added.
WallEdge* Render_GetSectorEdges(int32_t* count);

void Render_AddWallWindow(ProjectedWall* wall, uint32_t adjoinKind, float topFirst, float topStep,
                          float bottomFirst, float bottomStep, int32_t firstColumn,
                          int32_t columnCount);
// The current sector's openings.
WallWindowEntry* Render_GetSectorWindows(int32_t* count);
// Slot 0 of the wall-window pool: the full-window edge.
WallEdge* Render_GetWindowPool(void);

void Render_BuildWindowClips(View* view, const WallEdge* const* edges, int32_t count,
                             const int16_t* currentTops, int16_t* nextTops,
                             const int16_t* currentBottoms, int16_t* nextBottoms,
                             int16_t* nextLowerTops, int16_t* nextLowerBottoms, int twoOpenings);

void Render_ClipSpanToWindow(int32_t* first, int32_t* last, int32_t row);

// Peaks: active windows, wall edges, wall windows (this frame), windows per sector (ever).
void Render_GetClipPeaks(int32_t* windows, int32_t* edges, int32_t* wallWindows,
                         int32_t* perSector);

// Light model: shade rows (null = draw unshaded) and 0..255 levels.
const uint8_t* Render_GetShadeRow(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                  float distance, int32_t light);
const uint8_t* Render_GetSectorShadeRow(View* view, const uint8_t* colourMap,
                                        const uint8_t* depthMap, float distance);
const uint8_t* Render_GetSectorShadeRowOffset(View* view, const uint8_t* colourMap,
                                              const uint8_t* depthMap, float distance,
                                              int32_t extra);
const uint8_t* Render_GetSectorShadeRowFixed(View* view, const uint8_t* colourMap,
                                             const uint8_t* depthMap, int32_t distance);
int32_t Render_GetLightLevel(View* view, const uint8_t* depthMap, float distance, int32_t light);
int32_t Render_GetSurfaceLightLevel(View* view, const uint8_t* depthMap, float distance,
                                    int32_t light);
int32_t Render_GetLightLevelOffset(View* view, const uint8_t* depthMap, float distance,
                                   int32_t light, int32_t extra);
// The distance in 16.16 as the light model takes it: negative counts as 0, and a distance too
// large for 32 bits saturates.
int32_t Render_DistanceFixed(float distance);
// A sector's shade rows at one light offset, with what the light model reads of the view and
// the window taken once: the wall passes look one up in every column. At(distance) gives what
// Render_GetSectorShadeRowOffset gives for the same arguments while neither changes.
struct ShadeRows
{
    const uint8_t* colourMap; // null: every row unshaded
    const uint8_t* depthMap;  // null unless the eye light or a flash counts
    int32_t light, minimum, extra;
    int32_t eye; // the flash level plus 31, less the eye light's offset
    const uint8_t* At(float distance) const
    {
        if (!colourMap) return nullptr;
        const int32_t d = distance > 0.0f ? cvtTruncSat(distance * 65536.0f) : 0;
        int32_t v = 0;
        if (depthMap)
        {
            v = eye - depthMap[d >> 14 < 127 ? d >> 14 : 127];
            if (v < 0) v = 0;
        }
        int32_t l = (v > light ? v : light) - ((d >> 20) + (d >> 21));
        l = (l > minimum ? l : minimum) + extra;
        if (l >= 31) return nullptr;
        if (l < 1) l = 0;
        return colourMap + (31 - l) * 256;
    }
};
ShadeRows Render_GetSectorShadeRows(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                    int32_t extra);

// Column-strip z-buffer. With the objects flag set, walls write the current depth's
// column-depth row instead of strips.
void Render_ResetStrips(View* view);
void Render_SetStripObjectsFlag(int on);
void wall_FillZBuffer(View* view, int32_t x, float z, Sector* sector);
// The same for columns first..last of one wall, z[0] being the first column's depth.
void wall_FillZBufferColumns(View* view, int32_t first, int32_t last, const float* z,
                             Sector* sector);
int16_t Render_GetDeepestStrip(void);
// A wall's strip depth: 1/16 world units, saturated to 16 bits. Inline: every wall column
// takes one.
inline int16_t Render_StripDepth(float z)
{
    const int32_t d = cvtTruncSat(z * 65536.0f) >> 12;
    return int16_t(d < -32768 ? -32768 : d > 32767 ? 32767 : d);
}
