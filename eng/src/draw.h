// The pixel drawers: the renderer's inner loops. Column drawers write one buffer column upwards
// from its bottom pixel, span drawers one buffer row; both read the one module-wide parameter
// block, which the caller fills before each call. Colours go through 256-byte shade rows.
//
// With ENGINE_DRAW_CHECKS defined (the sanitizer build) every drawer checks each write against
// the target set with Draw_SetCheckTarget and each texel read against the texture set with
// Draw_SetCheckTexture, and stops through the services' fatal slot when one falls outside.
#pragma once
#include <cstddef>
#include <cstdint>

#include "eng/src/db/unpack.h"
#include "util/src/sysserv.h"

struct View;

struct DrawParams
{
    // Column group.
    uint8_t* dest;         // top pixel of the run
    int32_t count;         // rows
    uint32_t pos;          // 16.16 texel position at the bottom pixel
    uint32_t step;         // 16.16 per row upwards
    uint32_t mask;         // texture height - 1
    const uint8_t* texels; // the column's first texel
    const uint8_t* shade;  // 256-byte colour-map row
    const uint8_t* trans;  // the view's shade table: 16 maps of 256 bytes
    int32_t pitch;         // bytes per buffer row

    // Second axis, for 3D-object faces.
    uint32_t pos2;
    uint32_t step2;
    int32_t rowShift;
    uint8_t solid;
    int32_t light; // 16.16
    int32_t lightStep;
    int32_t dither;
    int32_t ditherPhase;
    const uint8_t* lightTable; // the view's colour map

    // Span group.
    uint8_t* spanDest; // first pixel of the span
    int32_t spanCount;
    uint32_t u, v, du, dv; // 16.16
    const uint8_t* pixels;
    uint32_t sizeMask; // pixel count - 1
    const uint8_t* spanShade;

    // Overlay group.
    uint32_t ou, ov, odu, odv;
    const uint8_t* overlayPixels;
    int32_t overlayWidth;

    // Sloped group: numerators and denominator at the span start, their steps per pixel and
    // per run, and the plane constants.
    float U, V, D, invD;
    float dU, dV, dD;
    float dU16, dV16, dD16;
    int32_t runLength;
    float C, C2, Cu0, Cv0;

#ifdef ENGINE_DRAW_CHECKS
    const uint8_t* checkTarget;
    size_t checkTargetBytes;
    const uint8_t* checkTexture;
    size_t checkTextureBytes;
#endif
};

extern DrawParams DrawParam;

typedef void (*DrawFunc)(void);

constexpr int DRAW_SLOTS = 12;
// Slot 1 .. 12 of the table are DrawSlot[0] .. DrawSlot[11].
extern DrawFunc DrawSlot[DRAW_SLOTS];

// The services whose fatal slot the checked build reports through (null: abort).
void Draw_SetServices(SystemServices* services);
// The span drawers' MMX inner loops (full 16.16 pairs) or the packed 10-bit loops.
void Draw_SetMMX(int on);
int Draw_GetMMX(void);

// Fills the twelve slots for the view's width (640, 320 or any) and sets the pitch.
void Draw_SelectDrawers(View* view);
void Draw_SelectDrawersForWidth(int32_t width);
// The slot table of one pitch build, for tests: 640, 320, or 0 for "any".
const DrawFunc* Draw_GetBuild(int pitchBuild);
// The transparent column (0 left) for a texture `height` rows high, plain or shaded: a
// fixed-height drawer of the selected pitch build for 64 rows, else the generic ones
// (Draw_ColumnTransparent, slot 11).
DrawFunc Draw_GetTransparentColumn(int32_t height, int shaded);
// The fixed-height transparent drawers of one pitch build, for tests: plain, then shaded.
const DrawFunc* Draw_GetTransparentBuild(int pitchBuild);

// The checked build's limits (no effect otherwise).
void Draw_SetCheckTarget(const void* base, size_t bytes);
// Checked builds only: every write into the check target adds one to its pixel's count in
// `counts` (null stops counting); 0 in a build without the checks.
int Draw_SetWriteCounts(uint16_t* counts);
// Inline: the walls and planes set it for every column and span.
inline void Draw_SetCheckTexture(const void* base, size_t bytes)
{
#ifdef ENGINE_DRAW_CHECKS
    DrawParam.checkTexture = static_cast<const uint8_t*>(base);
    DrawParam.checkTextureBytes = bytes;
#else
    (void)base;
    (void)bytes;
#endif
}

// Named column drawers.
void Draw_ColumnTransparent(void);
void Draw_ColumnShadedMasked(void);
void Draw_ColumnMasked(void);
void Draw_ColumnTranslucent(void);
void Draw_SpriteColumn(void);
void Draw_SpriteColumnTranslucent(void);
void Draw_SpriteColumnTranslucentShaded(void);
void Draw_SpriteColumnGlass1(void);
void Draw_SpriteColumnGlass5(void);
void Draw_FaceColumn(void);
void Draw_FaceColumnShaded(void);
void Draw_FaceColumnLit(void);
void Draw_FaceColumnLitTextured(void);
void Draw_FaceColumnSolid(void);

// Span drawers.
void Draw_FaceSpan(void);
void Draw_FaceSpanShaded(void);
void Draw_FlatSpan(void);
void Draw_FlatSpanShaded(void);
void Draw_OverlaySpan(void);
void Draw_OverlaySpanShaded(void);
// Sloped spans: the shaded build fetches one shade row per 16-pixel run from the view.
void Draw_SlopeSpan(View* view);
void Draw_SlopeSpanShaded(View* view);
