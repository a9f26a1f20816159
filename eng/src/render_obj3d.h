// 3D objects in the software frame: a polygon model placed in view space from its actor, lit,
// culled, sorted far to near, clipped to the view's frustum and filled column by column against
// the walk's column-depth row and the current clip window (PLANE polygons row by row, like the
// floors). Model y grows upwards, as the model files and the plane heights have it, while view
// y grows downwards: the transform turns model y over and hands each polygon's corners to the
// rasterisers in reverse order, so that the forward edge of a front face is its top.
#pragma once
#include <cstdint>

#include "eng/src/eworld.h"
#include "eng/src/render_model.h"

struct Actor;
struct Texture;
struct View;

// Corners of a polygon after the five frustum planes, with room to spare.
constexpr int OBJ3D_MAX_CLIPPED = 16;

// Draws one object of the current sector; nothing when the model is missing or the view's
// object detail is 4.
void Obj3D_DrawObject(View* view, Actor* actor, Object3D* model);
// The same object on the triangle path: its polygons go into the 3D display's batch.
void Obj3D_DrawObject3D(View* view, Actor* actor, Object3D* model);
// The triangle path's submitters: one fan of unshared vertices per polygon.
void Obj3D_SubmitFlat(View* view, const ScreenPoint* corners, uint8_t colour, int32_t count);
void Obj3D_SubmitGouraud(View* view, const ScreenPoint* corners, const float* shades,
                         uint8_t colour, int32_t count);
void Obj3D_SubmitTexture(View* view, const ScreenPoint* corners, const float* uv, int32_t count,
                         const Texture* texture, const uint8_t* row);
void Obj3D_SubmitGourTex(View* view, const ScreenPoint* corners, const float* uv,
                         const float* shades, int32_t count, const Texture* texture);
void Obj3D_SubmitPlane(View* view, const ScreenPoint* corners, int32_t count,
                       const Texture* texture, float height, float offsetX, float offsetZ);

// Negative when a is drawn first: the truncated depth difference, farther first.
int Obj3D_ComparePolygonDepth(const Obj3DPolygon* a, const Obj3DPolygon* b);
// Shade values (colour-map rows, 0 brightest) of count vertices from their normal points.
void Obj3D_LightVertices(View* view, const float* normalPoints, const float* vertices,
                         int32_t count, float* out);
// 1 when the face looks away from the eye (normal . -base < 0).
int Obj3D_IsBackFacing(const float* normal, const float* base);
uint8_t Obj3D_ShadeFlatColour(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                              const float* normal, uint8_t colour, float depth);
// The colour-map row of a textured face, or null to draw it unshaded.
const uint8_t* Obj3D_ShadeTextureRow(View* view, const uint8_t* colourMap, const uint8_t* depthMap,
                                     const float* normal, float depth);
void Obj3D_DrawPoints(View* view, const float* vertices, uint8_t colour, int32_t count);

// Frustum clipping in place (arrays of OBJ3D_MAX_CLIPPED corners): z >= 1, |x| <= z, and the
// view's two vertical slopes; the new corner count (below 3: nothing left).
int32_t Obj3D_ClipPolygon(View* view, float* vertices, int32_t count);
int32_t Obj3D_ClipPolygonUV(View* view, float* vertices, float* uv, int32_t count);
int32_t Obj3D_ClipPolygonI(View* view, float* vertices, float* shades, int32_t count);
int32_t Obj3D_ClipPolygonUVI(View* view, float* vertices, float* uv, float* shades, int32_t count);

// The rasterisers, over projected corners whose forward order runs along the top.
void Obj3D_FillFlat(View* view, const ScreenPoint* corners, uint8_t colour, int32_t count);
void Obj3D_FillGouraud(View* view, const ScreenPoint* corners, const float* shades, uint8_t colour,
                       int32_t count);
void Obj3D_FillTexture(View* view, const ScreenPoint* corners, const float* uv, int32_t count,
                       const Texture* texture, const uint8_t* row);
void Obj3D_FillGourTex(View* view, const ScreenPoint* corners, const float* uv, const float* shades,
                       int32_t count, const Texture* texture);
void Obj3D_FillPlane(View* view, const ScreenPoint* corners, int32_t count, const Texture* texture,
                     float height, float ceilingX, float ceilingZ, float floorX, float floorZ);
// The edge walkers of the column scan: 1 when the rightmost corner is reached.
int Obj3D_EdgeForward(View* view, int32_t start);
int Obj3D_EdgeBackward(View* view, int32_t start);
