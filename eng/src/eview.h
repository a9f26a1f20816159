// Views: everything the renderer needs to draw the world from one eye into one 8-bit buffer
// (size, window, projection, camera, eye light, the level's colour map, depth map and shade
// table, and every per-row and per-column work array of the wall and plane passes), plus the
// shade-table builders and the view module's error texts.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

struct Actor;
struct Sector;
struct View;

typedef uintptr_t ViewID; // the record's own address

// One strip of the column-strip z-buffer.
struct ZBufElement
{
    int16_t depth; // 1/16 world units, saturated to 16 bits
    Sector* sector;
    int16_t top;
    int16_t bottom;
};

constexpr int VIEW_CLIP_ROWS = 140; // depths of the sector walk
constexpr int VIEW_CLIP_BLOCKS = 5; // tops, bottoms, lower tops, lower bottoms, depths
constexpr int VIEW_STRIPS = 30;     // strips per column
constexpr uint32_t VIEW_SCRATCH_MIN = 1048576;
constexpr int VIEW_SHADE_MAPS = 16;

struct View
{
    ViewID id;
    GraphBitmap* target;
    int32_t width, height;
    int32_t depth;
    int32_t bufferBytes;
    float eyeX, eyeY, eyeZ;
    uint16_t pitch, yaw, roll;
    float sinNegYaw, sinYaw, cosNegYaw;
    float translateX, translateZ;
    float slopeUp, slopeDown;
    Sector* eyeSector;
    int16_t fieldOfView;
    float invTanHalfFov, tanHalfFov;
    float focal, invFocal;
    int32_t centreX;
    int32_t horizonRow;
    float centreXf, horizonRowf;
    int32_t centreY;
    float centreYf;
    float matrix[9];
    float negEyeX, negEyeY, negEyeZ;
    float skyStep;
    int32_t frameCounter;
    int32_t windowWidth, windowHeight;
    float windowWidthf, windowHeightf;
    int32_t windowArea;
    int32_t verticalOffset;
    int32_t left, top, right, bottom;
    float leftf, topf, rightf, bottomf;
    int32_t leftQuarter;
    int32_t rowSkip;
    int32_t fullWidth;
    int32_t colourMapSet;
    int32_t viewLightOn;
    int32_t viewLightOffset;
    int32_t flashLevel;
    int32_t lightAdd;
    float shake;
    int32_t objectDetail;
    MHANDLE colourMap;
    MHANDLE depthMap;
    MHANDLE shadeTable;
    uint8_t* colourMapPtr;
    uint8_t* depthMapPtr;
    uint8_t* shadeTablePtr;
    uint8_t* rowTable;
    int32_t* skyColumns;
    int32_t* ceilingRows;
    int32_t* floorRows;
    float* columnRayZ;
    float* columnRayX;
    int16_t* clip[VIEW_CLIP_BLOCKS]; // each VIEW_CLIP_ROWS x width entries
    ZBufElement* pColStripZBuf;
    int16_t* columnDepth;
    uint8_t* columnCount;
    Actor* eyeActor;
    float focalEighth;
    // Not in the frame's working set: whether this view's clip arrays and strips live in the
    // shared scratch block, and the sky scale the render set-up stores.
    int32_t ownsScratch;
    int32_t skyScaleX, skyScaleY;
};

// Engine state the views share, set by the engine module.
void View_SetServices(SystemServices* services);
SystemServices* View_GetServices(void);
// The display mode size (the shell's), which centres the projection of a resized view.
void View_SetDisplaySize(int32_t width, int32_t height);

View* View_Create(int32_t width, int32_t height, int32_t depth, int16_t fieldOfView);
void View_Destroy(View* view);
int View_SetSize(View* view, int32_t width, int32_t height, int32_t depth);
void View_SetWindow(View* view, int32_t x, int32_t y, int32_t width, int32_t height);
void View_SetEyeActor(View* view, Actor* actor);
void Render_SetObjectDetail(View* view, int32_t level);
void Render_WorldToView(View* view, const float* world, float* out);
int View_Render(View* view, GraphBitmap* bitmap);
const char* View_GetErrorText(void);
int View_GetError(void);
void View_GetScreenOffset(float* x, float* y);
// The triangle path: the frame goes into the 3D display's batch; (screenX, screenY) is where
// the view's picture lies on the screen.
int View_Render3D(View* view, float screenX, float screenY);
void View_RenderScope3D(View* view, int32_t screenX, int32_t screenY);
// The quad behind the scope box, centred on the scope position the status panel keeps.
void View_DrawScopeBackdrop3D(void);
void View_SetScopePosition(int32_t x, int32_t y);
// The scope box in software: renders the scope view into its n x n pixel block and copies the
// centred s x s part to the screen at (screenX, screenY), clipped to the screen rectangle.
void View_RenderScope(View* view, uint8_t* pixels, int32_t screenX, int32_t screenY);

int View_AllocShadeTable(View* view, const uint32_t* palette);
void View_BuildShadeTable(View* view, const uint32_t* palette, int n, uint32_t colour, int percent);
void View_BuildShadeTableScale(View* view, const uint32_t* palette, int n, uint32_t colour,
                               int percent);
void View_BuildShadeTableBlend(View* view, const uint32_t* palette, int n, uint32_t colour,
                               int percent);

// The shared scratch block (its size; 0 when none).
uint32_t View_GetScratchSize(void);

// Render set-up of a view that the frame set-up owns and view creation runs.
void Render_InitView(View* view);
void Render_SetProjection(View* view, int32_t centreX, int32_t centreY, int32_t width,
                          int32_t height);
void Render_SetCamera(View* view, float x, float z, float eyeY, uint16_t yaw, uint16_t pitch,
                      Sector* sector);
void Render_InitFloatModes(View* view);

// The screen the scope box goes to and its clip rectangle (null: the whole bitmap), and the
// local player's cloak blink and full-bright switch, which the shell sets before the scope.
void View_SetScopeScreen(GraphBitmap* screen, const GraphRect* clip);
void View_SetScopeFlags(int cloakBlink, int fullBright);

// The player module's head-wave offset of the eye actor (null: none).
void View_SetHeadWaveReader(float (*reader)(Actor* actor));
