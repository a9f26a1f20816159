// The software renderer: the sector walk from the eye's sector through the portals, the wall
// projection and ordering, the wall column passes, floors, ceilings and sky. One frame draws
// every visible sector once per window it is seen through, walls first, then its planes, then
// the sectors behind its openings.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

struct View;
struct Sector;
struct Wall;
struct Texture;
struct WallEdge;
struct WallWindowEntry;

// One wall of the current sector as seen this frame.
struct ProjectedWall
{
    Wall* wall;
    int32_t firstColumn, lastColumn;
    float z1, z2;
    float uCut;
    float x1, x2;
    int32_t curFirst, curLast;
    int32_t zMajor;
    float slope;
    float texelsPerUnit;
    float worldX1, worldZ1;
    float worldX2, worldZ2;
};

constexpr int RENDER_MAX_PROJECTED = 1384; // projected walls of the sectors visited in a frame
constexpr int RENDER_MAX_ORDERED = 1384;   // ordered, window-clipped walls of a frame
constexpr int RENDER_MAX_SPLITS = 40;

// Sector flag bits the renderer reads.
constexpr uint32_t RENDER_SKY_CEILING = 0x1;
constexpr uint32_t RENDER_SKY_FLOOR = 0x2;
constexpr uint32_t RENDER_NO_UPPER = 0x4; // walls adjoining this sector have no upper part
constexpr uint32_t RENDER_NO_LOWER = 0x8; // ... no lower part
constexpr uint32_t RENDER_SKY_HORIZON = 0x10;
// The linked sector shares this sector's ceiling (else its floor); its actors are not this
// sector's.
constexpr uint32_t RENDER_LINKED_OWN = 0x80;
constexpr uint32_t RENDER_WARP_FLOOR = 0x800; // the floor is a warped liquid surface
// Second flag word.
constexpr uint32_t RENDER_HAS_3D_OBJECT = 0x800000;    // bit 23: an actor listed is a 3D object
constexpr uint32_t RENDER_KEEP_DEPTH_ROW = 0x80000000; // bit 31: the depth row is not passed up
constexpr uint32_t RENDER_FLOOR_UNLIT = 0x4000000;
// Wall flag bits.
constexpr uint32_t RENDER_WALL_MASKED = 0x1;
constexpr uint32_t RENDER_WALL_SIGN_UNSHADED = 0x2;
constexpr uint32_t RENDER_WALL_MIRRORED = 0x4;
constexpr uint32_t RENDER_WALL_TRANSLUCENT = 0x20;
constexpr uint32_t RENDER_WALL_DRAWN = 0x40000000; // flags2: drawn in this frame

// The frame drivers.
void Render_DrawFrame(View* view);
void Render_DrawFrame3D(View* view);
void Render_DrawSector(View* view, Sector* sector, const WallWindowEntry* entry, int objects);

// Projection and wall lists.
int wall_ProjectWall(View* view, Wall* wall, ProjectedWall* out, int slopes);
// Projects the sector's visible walls into out (at most capacity records); the count written.
int wall_ProjectSectorWalls(View* view, Sector* sector, ProjectedWall* out, int capacity);
int wall_IsBeyondPortal(const Wall* wall, const Wall* portal);
int wall_ResolveWallList(View* view, ProjectedWall* out, const ProjectedWall* in, int count,
                         int capacity, const ProjectedWall* portal);
int wall_ClipConvexWallList(View* view, ProjectedWall* out, const ProjectedWall* in, int count,
                            int capacity, const ProjectedWall* portal);

// The software wall passes.
void wall_DrawSolid(View* view, ProjectedWall* wall, int objects);
void wall_DrawUpper(View* view, ProjectedWall* wall, int objects);
void wall_DrawLower(View* view, ProjectedWall* wall, int objects);
void wall_DrawUpperLower(View* view, ProjectedWall* wall, int objects);
void wall_DrawOpening(View* view, ProjectedWall* wall, int objects);
void wall_DrawMaskedMid(View* view, ProjectedWall* wall, const WallEdge* window, int objects);

// The triangle path's walls: one quad per wall part, written into the 3D display's batch.
struct WallQuad
{
    float topRowStart, topRowEnd, bottomRowEnd, bottomRowStart;
    float topHeightStart, topHeightEnd, bottomHeightEnd, bottomHeightStart; // eye-relative
    float reference;        // eye-relative height the vertical texture coordinate is measured from
    const Texture* texture; // the texture's handle (pointer-sized), null for none
    float textureWidth, textureHeight;
    float uOffset, vOffset;
    uint32_t triangleFlags;
    float depthBias;
};
struct QueuedMaskedWall
{
    WallQuad quad;
    ProjectedWall wall;
};
// Masked walls a frame can queue: every ordered wall at most once, so none is ever dropped.
constexpr int RENDER_MAX_QUEUED_MASKED = RENDER_MAX_ORDERED;

void wall_DrawSolid3D(View* view, ProjectedWall* wall, int draw, int edges);
void wall_DrawUpper3D(View* view, ProjectedWall* wall, int draw, int edges);
void wall_DrawLower3D(View* view, ProjectedWall* wall, int draw, int edges);
void wall_DrawUpperLower3D(View* view, ProjectedWall* wall, int draw, int edges);
void wall_DrawOpening3D(View* view, ProjectedWall* wall, int edges);
void wall_QueueMaskedMid3D(View* view, ProjectedWall* wall);
void wall_ResetQueued3D(void);
void wall_FlushQueued3D(View* view);
int wall_GetQueuedCount3D(void);
// Mode 0 keeps the outlines, 1 grows them by a row at top and bottom, 2 shrinks them by one.
void wall_SubmitQuad3D(View* view, const ProjectedWall* wall, const WallQuad* quad, int mode);
int wall_MakeSignQuad3D(View* view, const ProjectedWall* part, ProjectedWall* out, WallQuad* quad);
int wall_CompareSplitColumns(const void* a, const void* b);
void Render_DrawSector3D(View* view, Sector* sector, const WallWindowEntry* entry, int objects);

// The liquid-surface warp of a power-of-two texture (column-major, width x height texels) into
// dest; modes other than 0 do nothing.
void Render_WarpTexture(const uint8_t* source, int32_t width, int32_t height, uint8_t* dest,
                        float amplitude, float speed, int32_t mode);

// Eye light and its depth map.
void Render_BuildDepthMap(uint8_t* dest);
void Render_ViewLightOn(void);
void Render_ViewLightOff(void);
void Render_ViewLightFadeOut(void);
void Render_ViewLightFadeInStep(void);
void Render_ViewLightFadeOutStep(void);
void Render_ViewLightUpdate(void);

// Render switches and counters.
// 0x100: no convex fast path; 0x200 and 0x400: the strip overlay in mode 1 or 2; 0x800: its
// strips farthest first.
int32_t Render_GetFixedLightMode(void);
void Render_SetFixedLightMode(int32_t on); // non-zero: every sector takes the fixed light
int32_t Render_GetFixedLight(void);
void Render_SetFixedLight(int32_t light);
void Render_SetAdjoinTraversal(uint32_t off); // non-zero: only the eye sector is drawn
void Render_ToggleAdjoinTraversal(void);      // inverts every bit of the switch
// Negates every texture offset and texture angle of the loaded level's sectors and walls (the
// cheat's mirror); a second run undoes it.
void Render_MirrorLevel(void);
// Triangles (walls, skies) and polygons (planes) the triangle path sent this frame.
int32_t Render_GetWallTriCount(void);
void Render_SetWallTriCount(int32_t count);
int32_t Render_GetPlaneTriCount(void);
void Render_SetPlaneTriCount(int32_t count);
int32_t Render_GetSkyTriCount(void);
void Render_SetSkyTriCount(int32_t count);
// Milliseconds the software frames spent per stage since the last reset, while timing is on
// (the benchmark's split): the walk with projection and walls, floors and ceilings, sky, and
// objects (3D objects in the walk, sprites after it).
struct RenderStageTimes
{
    double walls, planes, sky, objects;
};
void Render_SetStageTiming(int on);
void Render_GetStageTimes(RenderStageTimes* out);
void Render_ResetStageTimes(void);
// The view's colour map and depth map handles; the colour-map flag is set when both exist.
void Render_SetViewColorMap(View* view, MHANDLE colourMap, MHANDLE depthMap);
// The texture of the last sky the triangle path met (kept until the level changes).
Texture* Render_GetSkyTexture(void);
void Render_SetSkyTexture(Texture* texture);
// Sectors visited in the previous frame.
int32_t Render_GetSectorsDrawn(void);
// Nine words: peak active clip windows, 140, peak wall edges, 1384, peak wall windows, 1128,
// peak wall windows of one sector, 60, sectors visited in the previous frame. A peak is the
// count before the last addition.
constexpr int RENDER_STATS_WORDS = 9;
void Render_GetStats(uint32_t* out);
struct RenderFrameStats
{
    int32_t sectorsVisited;
    int32_t projectedWalls;
    int32_t orderedWalls;
    int32_t peakDepth;
    int32_t projectionDropped; // walls the projected pool had no room for
    int64_t wallPixels;        // pixels the wall columns and their signs drew
    int64_t planePixels;       // pixels the flat and sloped floor and ceiling spans drew
    int64_t wallMaskedPixels;  // rows the masked mid walls ran over, holes too (not in wallPixels)
    int64_t planeSlopePixels;  // of planePixels, those the sloped spans drew
};
const RenderFrameStats* Render_GetFrameStats(void);

// Floors and ceilings (software spans).
void Planes_BuildRowTable(View* view);
// Pixels the spans drew since the count was last reset (the frame's statistics read it).
int64_t Planes_PixelCount(void);
// Of those, the pixels the sloped spans drew.
int64_t Planes_SlopePixelCount(void);
void Planes_ResetPixelCount(void);
void Planes_DrawCeiling(View* view, Sector* sector, const WallEdge* edges, int count,
                        const uint8_t* pixels);
void Planes_DrawFloor(View* view, Sector* sector, const WallEdge* edges, int count,
                      const uint8_t* pixels);
void Planes_DrawSlopedCeiling(View* view, Sector* sector, const WallEdge* edges, int count,
                              const uint8_t* pixels);
void Planes_DrawSlopedFloor(View* view, Sector* sector, const WallEdge* edges, int count,
                            const uint8_t* pixels);

// Sky.
void Planes_SetSkyScale(float scaleX, float scaleY);
void Planes_SetSkyScroll(float factor);
float Planes_GetSkyScroll(void);
void Planes_BuildSkyColumnTable(View* view);
void Planes_SetSkyFrame(View* view);
void Planes_DrawSkyCeiling(View* view, Sector* sector);
void Planes_DrawSkyFloor(View* view, Sector* sector);
void Planes_DrawSkyCeilingToHorizon(View* view, Sector* sector);
void Planes_DrawSkyFloorFromHorizon(View* view, Sector* sector);
// The frame's horizontal and vertical sky offsets.
void Planes_GetSkyFrame(float* horizontal, float* vertical);
// The triangle path's planes and sky: a sector's floor and ceiling polygons (alreadyExpanded
// for the overlay surfaces of linked sectors) and the sky strips across the view.
void Planes_DrawSector3D(View* view, Sector* sector, int drawFloor, int drawCeiling,
                         int alreadyExpanded);
void Planes_DrawSky3D(View* view, Texture* texture);

// A locked texture for one pass: its record and pixels (null when the texture is missing or
// cannot be drawn). A texture slot of a wall or sector holds the handle of the record's block.
struct RenderTexture
{
    // Starts empty, so unlocking one that was never locked does nothing.
    void** record = nullptr; // the slot's handle
    const Texture* texture = nullptr;
    const uint8_t* pixels = nullptr;
    uint32_t bytes = 0;
};
int Render_LockTexture(const Texture* texture, RenderTexture* out);
void Render_UnlockTexture(RenderTexture* locked);
