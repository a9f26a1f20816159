/*
 * Makes views, fits their per-column arrays and projection to a size, and renders a frame from the
 * eye actor into a bitmap or as triangles. A new size runs from View_SetSize through the arrays
 * and View_SetWindow to Render_SetProjection. A frame runs from View_Render or View_Render3D
 * through view_RenderEye, which sets the camera, locks the tables and calls the frame drawer.
 * View_SetServices must come first, since allocation and the view check use it. The scratch block,
 * the display size and the scope settings are shared by all views.
 */
#include "eng/src/eview.h"

#include <algorithm>
#include <cstring>

#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/math/emath.h"
#include "eng/src/eskar.h"
#include "eng/src/eworld.h"
#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/render.h"
#include "util/src/color.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"

namespace
{
SystemServices* view_services = nullptr;
int view_error = 0;
// At most one view holds this block at a time, marked by its ownsScratch; other views allocate
// their arrays separately.
uint8_t* view_scratch = nullptr;
uint32_t view_scratchSize = 0;
float view_screenX = 0, view_screenY = 0;
int32_t view_displayWidth = 640, view_displayHeight = 480;
// The screen and clip pointers are kept, not copied, so what they point to must stay alive while
// the scope is drawn.
GraphBitmap* view_scopeScreen = nullptr;
const GraphRect* view_scopeClip = nullptr;
int view_cloakBlink = 0;
int view_fullBright = 0;
int32_t view_scopeX = 0, view_scopeY = 0;

// Bytes per column of the clip arrays (five blocks of 140 16-bit rows) and of the strips.
constexpr uint32_t VIEW_CLIP_BYTES = VIEW_CLIP_BLOCKS * VIEW_CLIP_ROWS * sizeof(int16_t);
constexpr uint32_t VIEW_STRIP_BYTES = VIEW_STRIPS * sizeof(ZBufElement);

// A live view stores its own address as its id, so a null pointer, a destroyed view or a copied
// record fails the test.
#define VIEW_ASSERT(view)                                                                          \
    do {                                                                                           \
        if (!(view) || (view)->id != (ViewID)(view))                                               \
            view_services->Fatal("(pView)->id == (ViewID)pView", "eview", __LINE__);               \
    } while (0)

// Memory comes back zeroed, which View_Create relies on. A request for 0 bytes asks for 1, and a
// failed one returns null.
void* view_Alloc(uint32_t bytes)
{
    void* p = view_services->Alloc(bytes ? bytes : 1);
    if (p) memset(p, 0, bytes);
    return p;
}

void view_Free(void*& p)
{
    if (p) view_services->Free(p);
    p = nullptr;
}
// A typed pointer cannot bind to void*&, so it goes through a local and is then cleared itself.
// Clearing makes a second free harmless.
template <class T> void view_Free(T*& p)
{
    void* v = p;
    view_Free(v);
    p = nullptr;
}

void view_FreeArrays(View* v)
{
    view_Free(v->rowTable);
    view_Free(v->skyColumns);
    view_Free(v->ceilingRows);
    view_Free(v->floorRows);
    view_Free(v->columnRayZ);
    view_Free(v->columnRayX);
    // For the owner, the clip and strip pointers point inside the scratch block and must not be
    // freed one by one. Once the block is gone, the next view to allocate arrays becomes its
    // owner.
    if (v->ownsScratch)
    {
        // The clip arrays and the strips live in the scratch block: freeing it frees them.
        view_Free(view_scratch);
        view_scratchSize = 0;
        v->ownsScratch = 0;
    }
    else
    {
        for (int16_t*& block : v->clip) view_Free(block);
        view_Free(v->pColStripZBuf);
    }
    for (int16_t*& block : v->clip) block = nullptr;
    v->pColStripZBuf = nullptr;
    view_Free(v->columnDepth);
    view_Free(v->columnCount);
}

void view_AllocArrays(View* v)
{
    const uint32_t w = uint32_t(v->width), h = uint32_t(v->height);
    v->rowTable = static_cast<uint8_t*>(view_Alloc(h * 128));
    v->skyColumns = static_cast<int32_t*>(view_Alloc(w * 4));
    v->ceilingRows = static_cast<int32_t*>(view_Alloc(w * 4));
    v->floorRows = static_cast<int32_t*>(view_Alloc(w * 4));
    v->columnRayZ = static_cast<float*>(view_Alloc(w * 4));
    v->columnRayX = static_cast<float*>(view_Alloc(w * 4));
    const uint32_t blockBytes = w * VIEW_CLIP_ROWS * uint32_t(sizeof(int16_t));
    // The first view to arrive takes the scratch block. At width 640 each clip block is 640 x 140
    // x 2 = 179200 bytes, so the five fill 896000 bytes and the strips start right after them. A
    // view that finds the block taken allocates each part alone.
    if (!view_scratch)
    {
        view_scratchSize = std::max(w * (VIEW_CLIP_BYTES + VIEW_STRIP_BYTES), VIEW_SCRATCH_MIN);
        view_scratch = static_cast<uint8_t*>(view_Alloc(view_scratchSize));
        v->ownsScratch = 1;
        for (int b = 0; b < VIEW_CLIP_BLOCKS; ++b)
            v->clip[b] = reinterpret_cast<int16_t*>(view_scratch + size_t(b) * blockBytes);
        v->pColStripZBuf =
            reinterpret_cast<ZBufElement*>(view_scratch + size_t(VIEW_CLIP_BLOCKS) * blockBytes);
        if (!(uintptr_t(v->pColStripZBuf) + (w * 30 * sizeof(ZBufElement)) <=
              uintptr_t(view_scratch) + view_scratchSize))
            view_services->Fatal("(ULONG)pView->pColStripZBuf + (width * 30 * "
                                 "sizeof(ZBufElement)) <= (ULONG)pViewScratchBuffer + "
                                 "viewScratchBufferSize",
                                 "eview", __LINE__);
    }
    else
    {
        for (int16_t*& block : v->clip) block = static_cast<int16_t*>(view_Alloc(blockBytes));
        v->pColStripZBuf = static_cast<ZBufElement*>(view_Alloc(w * VIEW_STRIP_BYTES));
    }
    v->columnDepth = static_cast<int16_t*>(view_Alloc(w * 2));
    v->columnCount = static_cast<uint8_t*>(view_Alloc(w));
}

// Shade map n: entries 0..15 stay themselves, 16..255 become the palette colour nearest to
// the target that `rule` makes of each channel.
template <class Rule>
void view_BuildShade(View* view, const uint32_t* palette, int n, uint32_t colour, int percent,
                     Rule rule)
{
    VIEW_ASSERT(view);
    if (n >= VIEW_SHADE_MAPS || n < 0)
    {
        view_services->LogError(
            "View_BuildShadeTable: Attempt to build shade table past max range of %d\n",
            VIEW_SHADE_MAPS - 1);
        return;
    }
    // The table is made on the first build. Its maps start out neutral, so maps not yet built can
    // already be used.
    if (!view->shadeTable && View_AllocShadeTable(view, palette) != 0)
    {
        view_services->LogError(
            "View_BuildShadeTable: Memory allocation failed for shade map #%d\n", n);
        return;
    }
    uint8_t* table = static_cast<uint8_t*>(view_services->HandleLock(view->shadeTable));
    uint8_t* map = table + n * 256;
    for (int i = 0; i < 16; ++i) map[i] = uint8_t(i);
    for (int i = 16; i < 256; ++i)
    {
        const uint32_t c = palette[i];
        uint32_t target = 0;
        for (int ch = 0; ch < 3; ++ch)
        {
            // Channels are handled in place, 8 bits each, so their order in the colour word does
            // not matter. The rule may leave 0..255, and the clamp keeps one channel from spilling
            // into the next.
            const int cv = int((c >> (8 * ch)) & 0xFF);
            const int kv = int((colour >> (8 * ch)) & 0xFF);
            target |= uint32_t(std::clamp(rule(cv, kv, percent), 0, 255)) << (8 * ch);
        }
        map[i] = Color_FindNearest(palette, 16, 255, target);
    }
    view_services->HandleUnlock(view->shadeTable);
}
} // namespace

void View_SetServices(SystemServices* services)
{
    view_services = services;
}

SystemServices* View_GetServices(void)
{
    return view_services;
}

// Existing views are not projected again here; the new size counts from their next View_SetWindow.
void View_SetDisplaySize(int32_t width, int32_t height)
{
    view_displayWidth = width;
    view_displayHeight = height;
}

uint32_t View_GetScratchSize(void)
{
    return view_scratch ? view_scratchSize : 0;
}

// The record starts zeroed, so its depth of 0 differs from 8 and View_SetSize cannot take its
// early return. The id must be set before the first checked call, and the field of view before the
// projection divides by its tangent.
View* View_Create(int32_t width, int32_t height, int32_t depth, int16_t fieldOfView)
{
    View* view = static_cast<View*>(view_Alloc(sizeof(View)));
    view->id = ViewID(view);
    view->fieldOfView = fieldOfView;
    View_SetSize(view, width, height, depth);
    Render_InitView(view);
    Render_InitFloatModes(view);
    view->frameCounter = 1;
    return view;
}

// Destroying the scratch owner also frees the shared block; views with arrays of their own are
// unaffected.
void View_Destroy(View* view)
{
    VIEW_ASSERT(view);
    view_FreeArrays(view);
    if (view->shadeTable) view_services->HandleFree(view->shadeTable);
    view->id = 0;
    view_services->Free(view);
}

// Returns 1 when the view has the asked size. A depth other than 8 returns 0, sets the error and
// leaves the view as it was.
int View_SetSize(View* view, int32_t width, int32_t height, int32_t depth)
{
    VIEW_ASSERT(view);
    if (depth != 8)
    {
        view_error = 2;
        return 0;
    }
    // An unchanged size keeps the present window and projection; a real change resets the window
    // to the whole view.
    if (width == view->width && height == view->height && depth == view->depth) return 1;
    view_FreeArrays(view);
    view->width = width;
    view->height = height;
    view->depth = depth;
    view->bufferBytes = depth / 8 * width * height;
    view_AllocArrays(view);
    View_SetWindow(view, 0, 0, width, height);
    return 1;
}

void View_SetWindow(View* view, int32_t x, int32_t y, int32_t width, int32_t height)
{
    VIEW_ASSERT(view);
    View& v = *view;
    v.windowWidth = width;
    v.windowHeight = height;
    v.windowWidthf = float(width);
    v.windowHeightf = float(height);
    v.windowArea = width * height;
    v.left = x;
    v.top = y;
    // Right and bottom are inclusive: x = 0 with width 640 gives right = 639.
    v.right = x + width - 1;
    v.bottom = y + height - 1;
    v.leftf = float(v.left);
    v.topf = float(v.top);
    v.rightf = float(v.right);
    v.bottomf = float(v.bottom);
    v.leftQuarter = v.left / 4;
    v.fullWidth = width == v.width ? 1 : 0;
    // Pixels from the end of one window row to the start of the next in the buffer; 0 for a
    // full-width window.
    v.rowSkip = v.width - width;
    // The projection centres on the display mode's middle. A view whose buffer does not hold
    // that point (the scope view) centres on its own buffer instead, so a resize cannot move its
    // centre outside its pixels.
    int32_t areaWidth = view_displayWidth, areaHeight = view_displayHeight;
    // On a 640 x 480 display a 106-pixel scope view fails the test, as 320 >= 106, and centres on
    // 53. A 640 x 480 view keeps 320, 240.
    if (areaWidth / 2 >= v.width || areaHeight / 2 >= v.height)
    {
        areaWidth = v.width;
        areaHeight = v.height;
    }
    // Rows from the window's middle down to the projection centre: a window 400 high at y = 0 on a
    // 480 display gives 40, at y = 40 it gives 0. Render_SetCamera adds it to half the window
    // height.
    v.verticalOffset = (areaHeight - height) / 2 - y;
    Render_SetProjection(view, areaWidth / 2, areaHeight / 2, width, height);
}

void View_SetEyeActor(View* view, Actor* actor)
{
    VIEW_ASSERT(view);
    view->eyeActor = actor;
}

void Render_SetObjectDetail(View* view, int32_t level)
{
    view->objectDetail = level;
}

// Moves a point to the eye's origin and turns it by the yaw; the translation already holds the
// turned eye position. At yaw 0 the result is simply the point minus the eye. Pitch takes no part,
// because Render_SetCamera shifts the horizon row instead.
void Render_WorldToView(View* view, const float* p, float* out)
{
    const float x = p[0], y = p[1], z = p[2];
    out[0] = z * view->sinNegYaw + x * view->cosNegYaw + view->translateX;
    out[1] = y - view->eyeY;
    out[2] = z * view->cosNegYaw - x * view->sinNegYaw + view->translateZ;
}

int View_GetError(void)
{
    return view_error;
}

const char* View_GetErrorText(void)
{
    switch (view_error)
    {
        case 0:
            return "NO ERROR";
        case 1:
            return "INVALID BIT DEPTH";
        case 2:
            return "BIT DEPTH NOT SUPPORTED";
        case 3:
            return "INVALID VIEW ID";
        default:
            return "INVALID ERROR CODE";
    }
}

void View_GetScreenOffset(float* x, float* y)
{
    *x = view_screenX;
    *y = view_screenY;
}

// Map 0 turns every index into 0 and the others map each index to itself. With a table already
// present, the handle is kept but all built maps are reset.
int View_AllocShadeTable(View* view, const uint32_t*)
{
    VIEW_ASSERT(view);
    if (!view->shadeTable) view->shadeTable = view_services->HandleAlloc(VIEW_SHADE_MAPS * 256);
    if (!view->shadeTable)
    {
        view_services->LogError("View_AllocShadeTable: Memory allocation failed for shade\n");
        return 1;
    }
    uint8_t* table = static_cast<uint8_t*>(view_services->HandleLock(view->shadeTable));
    memset(table, 0, 256);
    for (int n = 1; n < VIEW_SHADE_MAPS; ++n)
        for (int i = 0; i < 256; ++i) table[n * 256 + i] = uint8_t(i);
    view_services->HandleUnlock(view->shadeTable);
    return 0;
}

// Adds a share of the colour: channel 200 with colour 100 at 50 percent gives 250, and at 80
// percent 280, clamped to 255.
void View_BuildShadeTable(View* view, const uint32_t* palette, int n, uint32_t colour, int percent)
{
    view_BuildShade(view, palette, n, colour, percent,
                    [](int c, int k, int p) { return c + k * p / 100; });
}

// Scales the palette alone and ignores the colour: channel 200 at 50 percent gives 100.
void View_BuildShadeTableScale(View* view, const uint32_t* palette, int n, uint32_t colour,
                               int percent)
{
    view_BuildShade(view, palette, n, colour, percent,
                    [](int c, int, int p) { return c * p / 100; });
}

// Moves each channel towards the colour: from 200 towards 100 at 25 percent gives 175. At 0
// percent the target is the palette colour, at 100 the given colour.
void View_BuildShadeTableBlend(View* view, const uint32_t* palette, int n, uint32_t colour,
                               int percent)
{
    view_BuildShade(view, palette, n, colour, percent,
                    [](int c, int k, int p) { return c + (k - c) * p / 100; });
}

// Reads the window fields, so View_SetWindow fills them first. The last parameter is not used.
void Render_SetProjection(View* view, int32_t cx, int32_t cy, int32_t width, int32_t)
{
    View& v = *view;
    const Angle half = Angle(uint16_t(v.fieldOfView) / 2);
    v.tanHalfFov = Math_Tan(half);
    v.invTanHalfFov = 1.0f / v.tanHalfFov;
    // The focal length is in pixels. A quarter turn over 640 columns gives 320 / tan 45 = 320; the
    // scope's 273 over 106 columns gives about 1015, so the scope shows things over three times as
    // large.
    v.focal = (float(width) / 2.0f) / v.tanHalfFov;
    v.invFocal = 1.0f / v.focal;
    v.focalEighth = v.focal / 8.0f;
    v.centreX = cx;
    v.centreY = v.horizonRow = cy;
    v.centreXf = float(cx);
    v.centreYf = v.horizonRowf = float(cy);
    // 0.003125 is 1 / 320, so a 640-wide window steps by 0.5 and a 320-wide one by 1.
    v.skyStep = 1.0f / (float(v.windowWidth) * 0.003125f);
    // Both steps are 0, so the full-window edge keeps the window's top and bottom rows across all
    // its columns.
    wall_SetEdge(Render_GetWindowPool(), v.topf, 0.0f, v.bottomf, 0.0f, v.left, v.windowWidth);
    // A view whose size was refused has no arrays, hence the null tests here and below.
    if (v.clip[0])
    {
        for (int32_t x = 0; x < v.width; ++x)
        {
            // Blocks 0 and 2 hold tops, 1 and 3 bottoms. Only their first row is set, over the
            // whole view width even when the window is narrower.
            v.clip[0][x] = v.clip[2][x] = int16_t(v.top);
            v.clip[1][x] = v.clip[3][x] = int16_t(v.bottom);
        }
    }
    if (v.columnRayZ)
    {
        for (int32_t x = 0; x < v.width; ++x)
        {
            const float dx = float(x - cx);
            // The centre column would divide by zero and takes the focal length, as if one column
            // off. With focal 320 and centre 320, column 480 gives rayZ = 2 and rayX = 0.5.
            v.columnRayZ[x] = x == cx ? v.focal : v.focal / dx;
            v.columnRayX[x] = dx / v.focal;
        }
    }
    Planes_BuildRowTable(view);
    Planes_BuildSkyColumnTable(view);
}

// Takes the eye height after x and z, unlike Vec_SetCameraPosition. The focal length and centre
// must already be set by Render_SetProjection.
void Render_SetCamera(View* view, float x, float z, float eyeY, uint16_t yaw, uint16_t pitch,
                      Sector* sector)
{
    View& v = *view;
    v.eyeSector = sector;
    Vec_SetCameraPosition(view, x, eyeY, z);
    Vec_SetCameraAngles(view, pitch, yaw, 0);
    const float s = Math_Sin(Angle(-yaw));
    const float c = Math_Cos(Angle(-yaw));
    v.sinNegYaw = s;
    v.cosNegYaw = c;
    v.sinYaw = Math_Sin(yaw);
    // The eye position turned by the negative yaw and negated, so Render_WorldToView needs no
    // subtraction for x and z.
    v.translateX = c * (-x) + s * (-z);
    v.translateZ = c * (-z) - s * (-x);
    // Pitch moves the horizon instead of turning the view: at 45 degrees with focal 320 it moves
    // 320 rows. The float row keeps the fraction that the integer row drops.
    const float t = Math_Tan(pitch) * v.focal;
    v.horizonRowf = t + v.centreYf;
    v.horizonRow = v.centreY + cvtTrunc(t);
    const float m = v.windowHeightf * 0.5f + float(v.verticalOffset);
    // Slopes of the rays at the window's lower and upper edges, positive down. For 480 rows, focal
    // 320, no offset and no pitch they are 240 / 320 = 0.75 and -241 / 320, about -0.753.
    v.slopeDown = (m - t) / v.focal;
    v.slopeUp = (-1.0f - (t + m)) / v.focal;
    Vec_IdentityMatrix(v.matrix);
    v.matrix[0] = c;
    v.matrix[8] = c;
    v.matrix[2] = -s;
    v.matrix[6] = s;
}

void Render_InitView(View* view)
{
    View& v = *view;
    // Replaces the projection View_SetWindow made during creation and centres on the view's own
    // buffer; a later View_SetWindow applies the display rule again.
    Render_SetProjection(view, v.width / 2, v.height / 2, v.width, v.height - 2);
    v.skyScaleX = 1024;
    v.skyScaleY = 1024;
    Planes_SetSkyScale(1024.0f, 1024.0f);
    Planes_BuildSkyColumnTable(view);
    Vec_IdentityMatrix(v.matrix);
    // A camera at the origin with no sector gives the matrix, slopes and horizon defined values
    // before the first frame.
    Render_SetCamera(view, 0, 0, 0, 0, 0, nullptr);
    World* world = World_GetWorld();
    World_AddSpotLight(world, Vec_CreateLight(0, 0, 1, 1.0f));
    World_AddSpotLight(world, Vec_CreateLight(0, 1, 0, 1.0f));
    World_AddSpotLight(world, Vec_CreateLight(1, 0, 0, 1.0f));
    v.colourMapSet = 0;
    v.viewLightOn = 0;
    v.viewLightOffset = 0;
    v.flashLevel = 0;
    v.colourMap = nullptr;
    v.depthMap = nullptr;
}

// The floating-point unit's modes never change here: every conversion names its rounding.
void Render_InitFloatModes(View* view)
{
    view->frameCounter = 1;
}

void View_SetScopeScreen(GraphBitmap* screen, const GraphRect* clip)
{
    view_scopeScreen = screen;
    view_scopeClip = clip;
}

void View_SetScopeFlags(int cloakBlink, int fullBright)
{
    view_cloakBlink = cloakBlink;
    view_fullBright = fullBright;
}

// The caller's block must hold n x n bytes, n being 106 for a main view 640 wide. Without a scope
// screen nothing is rendered.
void View_RenderScope(View* view, uint8_t* pixels, int32_t screenX, int32_t screenY)
{
    VIEW_ASSERT(view);
    GraphBitmap* screen = view_scopeScreen;
    if (!screen || !screen->pixels) return;
    World* world = World_GetWorld();
    const int32_t mainWidth = world->viewCount > 0 ? world->views[0]->width : view->width;
    const int32_t n = mainWidth * 53 / 320;
    // A main view narrower than the screen makes a block smaller than the box: the box shrinks
    // to the block, so neither the mask nor the copy reaches outside it.
    const int32_t s = std::min(screen->width * 53 / 320, n);
    GraphRect clip{0, 0, screen->width, screen->height};
    if (view_scopeClip)
    {
        const GraphRect& c = *view_scopeClip;
        const int32_t x0 = std::max(clip.x, c.x), y0 = std::max(clip.y, c.y);
        const int32_t x1 = std::min(clip.x + clip.width, c.x + c.width);
        const int32_t y1 = std::min(clip.y + clip.height, c.y + c.height);
        // With no overlap the width or height goes negative; the test after the render then stops
        // the copy.
        clip = GraphRect{x0, y0, x1 - x0, y1 - y0};
    }
    // At the left and top the box slides inside the clip, at the right and bottom it is cut. With
    // s = 106 on a 640 screen, screenX 20 gives bx = 0 at full width, while 620 gives bx = 567 and
    // bw = 73.
    int32_t bx = std::max(screenX - s / 2, clip.x);
    int32_t by = std::max(screenY - s / 2, clip.y);
    const int32_t bw = std::min(s, clip.x + clip.width - bx);
    const int32_t bh = std::min(s, clip.y + clip.height - by);
    GraphBitmap block{pixels, n, n, 1};
    (void)view_fullBright;
    // Rendered even when nothing will be copied, so the block is filled and the view's shake and
    // light add still decay.
    View_Render(view, &block);
    if (bw <= 0 || bh <= 0) return;
    // Takes the middle of a block larger than the box: n = 106 and s = 53 start at 26.
    const int32_t from = (n - s) / 2;
    if (view_cloakBlink)
    {
        Eskar_ApplyScopeMask(n, s, pixels);
        Graph_CopyRectTransparent(screen->pixels, pixels, bx, by, from, from, bw, bh, screen->width,
                                  n, 0);
    }
    else
    {
        Graph_CopyRect(screen->pixels, pixels, bx, by, from, from, bw, bh, screen->width, n);
    }
}

namespace
{
float (*view_headWave)(Actor* actor) = nullptr;

} // namespace

// The value read is added to the eye height in each render; null turns it off.
void View_SetHeadWaveReader(float (*reader)(Actor* actor))
{
    view_headWave = reader;
}

// Steps 4 to 7 of both renders: the eye, the shake, the camera, the frame with the level's
// tables locked, and what the frame leaves to decay.
void view_RenderEye(View* view, void (*frame)(View*))
{
    // Both callers have already tested for a null eye.
    Actor* eye = view->eyeActor;
    float x = eye->x, y = eye->y + eye->eyeHeight, z = eye->z;
    if (view_headWave) y += view_headWave(eye);
    Angle pitch = eye->pitch;
    const Angle yaw = Angle(eye->yaw + eye->eyeYaw);
    Sector* sector = eye->sector;
    if (view->shake != 0.0f)
    {
        MoveVector move{x, y, z, view->shake, pitch, yaw};
        Math_MoveAlong3D(&move);
        // The shaken eye counts only if a sector is found for it; otherwise position and sector
        // stay as they were, so the camera never gets a position without its sector.
        if (Sector* moved = Sector_FindNear(sector, move.x, move.y, move.z))
        {
            x = move.x;
            y = move.y;
            z = move.z;
            sector = moved;
        }
        // 45.5112 angle units make a degree, so a shake of 1 tips the view 5 degrees: 227 units
        // after truncation. This applies even when the move was refused.
        pitch = Angle(pitch + cvtTrunc(view->shake * 5.0f * 45.5112f));
    }
    Render_SetCamera(view, x, z, y, yaw, pitch, sector);
    // The handles are copied so that each unlock matches its lock even if the frame changes the
    // view's handles. A null handle gives a null pointer.
    MHANDLE handles[3] = {view->colourMap, view->depthMap, view->shadeTable};
    uint8_t** pointers[3] = {&view->colourMapPtr, &view->depthMapPtr, &view->shadeTablePtr};
    for (int i = 0; i < 3; ++i)
        *pointers[i] =
            handles[i] ? static_cast<uint8_t*>(view_services->HandleLock(handles[i])) : nullptr;
    frame(view);
    for (int i = 0; i < 3; ++i)
    {
        if (handles[i]) view_services->HandleUnlock(handles[i]);
        *pointers[i] = nullptr;
    }
    if (view->shake != 0.0f)
    {
        // Shake fades by 4 per unit of frame time and stops at 0: 1.0 with a frame time of 0.05
        // leaves 0.8.
        view->shake = std::max(view->shake - Actor_GetFrameTime() * 4.0f, 0.0f);
        view->flashLevel = 0;
    }
    // The light add lasts for one rendered frame; it must be set again before the next to stay in
    // force.
    if (view->lightAdd != 0) view->lightAdd = 0;
}

// The target is stored even when null or when there is no eye; in both cases nothing is drawn. The
// result is 0 in every case.
int View_Render(View* view, GraphBitmap* bitmap)
{
    VIEW_ASSERT(view);
    Draw_SelectDrawers(view);
    view->target = bitmap;
    if (!bitmap || !view->eyeActor) return 0;
    Draw_SetCheckTarget(bitmap->pixels, size_t(bitmap->width) * size_t(bitmap->height));
    view_RenderEye(view, Render_DrawFrame);
    return 0;
}

// Without an eye there is nothing to look from: the triangle path stops too.
int View_Render3D(View* view, float screenX, float screenY)
{
    VIEW_ASSERT(view);
    // The offset is shared by all views and belongs to the latest call, even one that stops for
    // want of an eye.
    view_screenX = screenX;
    view_screenY = screenY;
    if (!view->eyeActor) return 0;
    view_RenderEye(view, Render_DrawFrame3D);
    return 0;
}

void View_SetScopePosition(int32_t x, int32_t y)
{
    view_scopeX = x;
    view_scopeY = y;
}

namespace
{
// The screen rectangle the triangle path's scope box is clipped to.
GraphRect view_ScreenClip()
{
    GraphRect clip{0, 0, view_displayWidth, view_displayHeight};
    // A set clip replaces the display rectangle here, while View_RenderScope intersects its clip
    // with the screen.
    if (view_scopeClip) clip = *view_scopeClip;
    return clip;
}
} // namespace

void View_RenderScope3D(View* view, int32_t screenX, int32_t screenY)
{
    VIEW_ASSERT(view);
    const int32_t s = view_displayWidth * 53 / 320;
    const GraphRect clip = view_ScreenClip();
    const int32_t x = std::max(screenX - s / 2, clip.x);
    const int32_t y = std::max(screenY - s / 2, clip.y);
    World* world = World_GetWorld();
    // With the main view's counter at 10 the scope starts at 12, so the two differ when the scope
    // frame begins.
    if (world->viewCount > 0) view->frameCounter = world->views[0]->frameCounter + 2;
    View_Render3D(view, float(x), float(y));
}

// Draws at the position given to View_SetScopePosition, which is separate from the arguments of
// View_RenderScope3D.
void View_DrawScopeBackdrop3D(void)
{
    if (!Display3DVertices || !Display3DTriangles) return;
    const int32_t s = view_displayWidth * 53 / 320;
    const GraphRect clip = view_ScreenClip();
    const int32_t x0 = std::max(view_scopeX - s / 2, clip.x);
    const int32_t y0 = std::max(view_scopeY - s / 2, clip.y);
    // The right edge comes from the unclamped left one, so the box is cut rather than moved:
    // position 20 with s = 106 spans 0 to 73.
    const int32_t x1 = std::min(view_scopeX - s / 2 + s, clip.x + clip.width);
    const int32_t y1 = std::min(view_scopeY - s / 2 + s, clip.y + clip.height);
    const int32_t first = Display3D_Reserve(4, 2);
    const float corners[4][2] = {{float(x0), float(y0)},
                                 {float(x1), float(y0)},
                                 {float(x1), float(y1)},
                                 {float(x0), float(y1)}};
    for (int i = 0; i < 4; ++i)
        Display3DVertices[first + i] =
            Display3DVertex{corners[i][0], corners[i][1], 1.0f, 1.0f, 0x01FFFFFFu, 0, 0, 0};
    const uint32_t f = uint32_t(first);
    // The corners run clockwise from the top left, and the two triangles share the diagonal from
    // corner 0 to corner 2. Their indices are offset by first, where the reserved vertices begin.
    Display3DTriangles[Display3DTriangleCount++] = Display3DTriangle{{f, f + 1, f + 2}, 0, 0x2400};
    Display3DTriangles[Display3DTriangleCount++] = Display3DTriangle{{f, f + 2, f + 3}, 0, 0x2400};
    Display3DVertexCount += 4;
}
