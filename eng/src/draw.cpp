// The drawers are templates over what they do with a texel, the texture mask and the buffer
// pitch: the fixed-height and pitch builds of the slot table are instantiations of the same
// loop as the generic drawer, so they give the same pixels by construction. Each drawer copies
// the parameter block into locals first: a byte store may alias anything, and without the
// copies every store would reload the parameters.
#include "eng/src/draw.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "eng/src/ecvt.h"
#include "eng/src/eclip.h"
#include "eng/src/eview.h"

DrawParams DrawParam;
DrawFunc DrawSlot[DRAW_SLOTS];

namespace
{
SystemServices* draw_services = nullptr;
int draw_mmx = 1;

#ifdef ENGINE_DRAW_CHECKS
[[noreturn]] void draw_CheckFailed(const char* what)
{
    if (draw_services && draw_services->Fatal) draw_services->Fatal(what, "draw", 0);
    abort();
}
uint16_t* draw_counts = nullptr; // one count per target pixel, when a test asks
inline void draw_CheckDest(const uint8_t* p)
{
    const DrawParams& c = DrawParam;
    if (c.checkTarget && (p < c.checkTarget || p >= c.checkTarget + c.checkTargetBytes))
        draw_CheckFailed("drawer write outside its target");
    if (draw_counts && c.checkTarget) ++draw_counts[p - c.checkTarget];
}
inline void draw_CheckTex(const uint8_t* p)
{
    const DrawParams& c = DrawParam;
    if (c.checkTexture && (p < c.checkTexture || p >= c.checkTexture + c.checkTextureBytes))
        draw_CheckFailed("drawer read outside its texture");
}
#define DRAW_CHECK_DEST(p) draw_CheckDest(p)
#define DRAW_CHECK_TEX(p) draw_CheckTex(p)
#else
#define DRAW_CHECK_DEST(p) ((void)0)
#define DRAW_CHECK_TEX(p) ((void)0)
#endif

// What a column drawer does with a texel t over the old pixel.
enum ColumnKind
{
    COL_SHADED,             // shade[t]
    COL_PLAIN,              // t
    COL_SHADED_TRANSPARENT, // 0 left, else shade[t]
    COL_PLAIN_TRANSPARENT,  // 0 left, else t
    COL_TRANSLUCENT,        // 0 left, 1..15 through the table, else t
    COL_TRANSLUCENT_SHADED, // 0 left, 1..15 through the table, else shade[t]
    COL_GLASS1,             // 0 left, 1..15 through the table, else map 1 of the old pixel
    COL_GLASS5,             // ... else map 5 of the old pixel
};

template <int Kind>
inline void draw_Put(uint8_t* __restrict d, uint8_t t, const uint8_t* __restrict shade,
                     const uint8_t* __restrict trans)
{
    if constexpr (Kind == COL_SHADED)
        *d = shade[t];
    else if constexpr (Kind == COL_PLAIN)
        *d = t;
    else if constexpr (Kind == COL_SHADED_TRANSPARENT)
    {
        if (t) *d = shade[t];
    }
    else if constexpr (Kind == COL_PLAIN_TRANSPARENT)
    {
        if (t) *d = t;
    }
    else
    {
        if (t == 0) return;
        if (t < 16)
            *d = trans[unsigned(t) * 256 + *d];
        else if constexpr (Kind == COL_TRANSLUCENT)
            *d = t;
        else if constexpr (Kind == COL_TRANSLUCENT_SHADED)
            *d = shade[t];
        else if constexpr (Kind == COL_GLASS1)
            *d = trans[256 + *d];
        else
            *d = trans[1280 + *d];
    }
}

// kMask 0: the mask from the parameters; kPitch 0: the pitch from the parameters.
template <int Kind, uint32_t kMask, int32_t kPitch> void draw_Column()
{
    int32_t n = DrawParam.count;
    if (n <= 0) return;
    const int32_t pitch = kPitch ? kPitch : DrawParam.pitch;
    const uint32_t mask = kMask ? kMask : DrawParam.mask;
    const uint8_t* __restrict tex = DrawParam.texels;
    const uint8_t* __restrict shade = DrawParam.shade;
    const uint8_t* __restrict trans = DrawParam.trans;
    uint32_t pos = DrawParam.pos;
    const uint32_t step = DrawParam.step;
    uint8_t* __restrict d = DrawParam.dest + ptrdiff_t(n - 1) * pitch;
#ifdef __SSE2__
    // Four rows a step, each lane one row's position (the scalar loop's wrap), while the indices
    // fit the 16 bits a lane gives up. The index is the masked high half of each lane, read
    // out of it as it stands (no shift).
    if (n >= 4 && mask <= 0xFFFF)
    {
        __m128i pp =
            _mm_setr_epi32(int(pos), int(pos + step), int(pos + 2 * step), int(pos + 3 * step));
        const __m128i step4 = _mm_set1_epi32(int(4 * step));
        const __m128i lanes = _mm_set1_epi32(int(mask << 16));
        const int32_t groups = n / 4;
        for (int32_t g = 0; g < groups; ++g)
        {
            const __m128i index = _mm_and_si128(pp, lanes);
            const uint32_t i0 = uint32_t(_mm_extract_epi16(index, 1));
            const uint32_t i1 = uint32_t(_mm_extract_epi16(index, 3));
            const uint32_t i2 = uint32_t(_mm_extract_epi16(index, 5));
            const uint32_t i3 = uint32_t(_mm_extract_epi16(index, 7));
            DRAW_CHECK_TEX(tex + i0);
            DRAW_CHECK_TEX(tex + i1);
            DRAW_CHECK_TEX(tex + i2);
            DRAW_CHECK_TEX(tex + i3);
            DRAW_CHECK_DEST(d);
            DRAW_CHECK_DEST(d - pitch);
            DRAW_CHECK_DEST(d - 2 * pitch);
            DRAW_CHECK_DEST(d - 3 * pitch);
            draw_Put<Kind>(d, tex[i0], shade, trans);
            draw_Put<Kind>(d - pitch, tex[i1], shade, trans);
            draw_Put<Kind>(d - 2 * pitch, tex[i2], shade, trans);
            draw_Put<Kind>(d - 3 * pitch, tex[i3], shade, trans);
            d -= 4 * pitch;
            pp = _mm_add_epi32(pp, step4);
        }
        n -= groups * 4;
        pos += uint32_t(groups) * 4 * step;
        if (n == 0) return;
    }
#endif
    do {
        const uint32_t i = (pos >> 16) & mask;
        DRAW_CHECK_TEX(tex + i);
        DRAW_CHECK_DEST(d);
        draw_Put<Kind>(d, tex[i], shade, trans);
        d -= pitch;
        pos += step;
    } while (--n);
}

// Sprite columns: no mask; rows whose position is still negative are skipped from the bottom.
template <int Kind, int32_t kPitch> void draw_Sprite()
{
    int32_t n = DrawParam.count;
    const int32_t pitch = kPitch ? kPitch : DrawParam.pitch;
    int32_t pos = int32_t(DrawParam.pos);
    const int32_t step = int32_t(DrawParam.step);
    uint8_t* __restrict d = DrawParam.dest + ptrdiff_t(n - 1) * pitch;
    while (n > 0 && pos < 0)
    {
        --n;
        pos = int32_t(uint32_t(pos) + uint32_t(step));
        d -= pitch;
    }
    if (n <= 0) return;
    const uint8_t* __restrict tex = DrawParam.texels;
    const uint8_t* __restrict shade = DrawParam.shade;
    const uint8_t* __restrict trans = DrawParam.trans;
    uint32_t upos = uint32_t(pos);
    do {
        const uint32_t i = upos >> 16;
        DRAW_CHECK_TEX(tex + i);
        DRAW_CHECK_DEST(d);
        draw_Put<Kind>(d, tex[i], shade, trans);
        d -= pitch;
        upos += uint32_t(step);
    } while (--n);
}

// 3D-object face columns: a texel index from two positions.
enum FaceKind
{
    FACE_PLAIN,
    FACE_SHADED,
    FACE_LIT,
    FACE_LIT_TEXTURED,
    FACE_SOLID
};

template <int Kind> void draw_Face()
{
    int32_t n = DrawParam.count;
    if (n <= 0) return;
    const int32_t pitch = DrawParam.pitch;
    const uint8_t* __restrict tex = DrawParam.texels;
    const uint8_t* __restrict shade = DrawParam.shade;
    const uint8_t* __restrict lights = DrawParam.lightTable;
    const int32_t shift = DrawParam.rowShift;
    const uint8_t solid = DrawParam.solid;
    const int32_t dither = DrawParam.dither;
    uint32_t pos = DrawParam.pos, pos2 = DrawParam.pos2;
    const uint32_t step = DrawParam.step, step2 = DrawParam.step2;
    int32_t light = DrawParam.light;
    const int32_t lightStep = DrawParam.lightStep;
    int32_t phase = DrawParam.ditherPhase;
    uint8_t* __restrict d = DrawParam.dest + ptrdiff_t(n - 1) * pitch;
    do {
        DRAW_CHECK_DEST(d);
        if constexpr (Kind == FACE_SOLID)
            *d = solid;
        else
        {
            uint8_t colour = solid;
            if constexpr (Kind != FACE_LIT)
            {
                const uint32_t i = ((pos2 >> 16) << shift) + (pos >> 16);
                DRAW_CHECK_TEX(tex + i);
                colour = tex[i];
            }
            if constexpr (Kind == FACE_PLAIN)
                *d = colour;
            else if constexpr (Kind == FACE_SHADED)
                *d = shade[colour];
            else
            {
                int32_t l = light;
                if (phase && l - dither >= 0) l -= dither;
                *d = lights[(l >> 16) * 256 + colour];
            }
        }
        d -= pitch;
        pos += step;
        pos2 += step2;
        light += lightStep;
        phase = !phase; // flips a phase given as 0 or -1 as well as 0 or 1
    } while (--n);
}

// Flat spans: from the last pixel towards the first. The MMX loops keep full 16.16
// coordinates; the packed loops keep u and v as two 16-bit lanes of 6.10 fixed point that
// step independently (no carry from one lane into the other).
// u and v as two 16-bit lanes of 6.10 fixed point, from 16.16 coordinates and steps: each
// lane wraps on its own, and the index is that of a 64 x 64 texture.
struct draw_Lanes
{
    uint32_t ul, vl, dul, dvl;
    draw_Lanes(uint32_t u, uint32_t v, uint32_t du, uint32_t dv)
        : ul((u >> 6) & 0xFFFF), vl((v >> 6) & 0xFFFF), dul((du >> 6) & 0xFFFF),
          dvl((dv >> 6) & 0xFFFF)
    {
    }
    uint32_t Index() const { return ((vl >> 4) & 0xFC0) | ((ul >> 10) & 63); }
    void Step()
    {
        ul = (ul + dul) & 0xFFFF;
        vl = (vl + dvl) & 0xFFFF;
    }
};

#ifdef __SSE2__
// Flat spans four pixels a step: lane k holds the coordinates of pixel k of the group, stepped by
// four steps at a time with the scalar loop's wrap, so every index is the one the scalar loop
// computes. Full coordinates step as 32-bit lanes; packed ones (16-bit) ride in the high half of
// their lane, so the lane's own wrap is theirs. The index is built in the high half of a lane
// and read out of it as it stands. Leaves the rest (0..3 pixels) to the scalar loop, with its
// coordinates and destination advanced.
template <int Kind, bool Packed>
inline void draw_FlatGroups(uint8_t* __restrict& d, int32_t& n, uint32_t& u, uint32_t& v,
                            uint32_t du, uint32_t dv, const uint8_t* __restrict px,
                            const uint8_t* __restrict shade)
{
    if (n < 4) return;
    const int up = Packed ? 16 : 0; // where the coordinates sit in their lanes
    __m128i uu =
        _mm_slli_epi32(_mm_setr_epi32(int(u), int(u + du), int(u + 2 * du), int(u + 3 * du)), up);
    __m128i vv =
        _mm_slli_epi32(_mm_setr_epi32(int(v), int(v + dv), int(v + 2 * dv), int(v + 3 * dv)), up);
    const __m128i du4 = _mm_set1_epi32(int((4 * du) << up)),
                  dv4 = _mm_set1_epi32(int((4 * dv) << up));
    // The index's v and u bits, in the high half: 0xFC0 << 16 and 63 << 16.
    const __m128i vMask = _mm_set1_epi32(0x0FC00000), uMask = _mm_set1_epi32(0x003F0000);
    const int32_t groups = n / 4;
    for (int32_t g = 0; g < groups; ++g)
    {
        // Packed: ((vl >> 4) & 0xFC0) | ((ul >> 10) & 63); full: ((v >> 10) & 0xFC0) | ...,
        // each shifted up by 16.
        const __m128i iv =
            _mm_and_si128(Packed ? _mm_srli_epi32(vv, 4) : _mm_slli_epi32(vv, 6), vMask);
        const __m128i iu = _mm_and_si128(Packed ? _mm_srli_epi32(uu, 10) : uu, uMask);
        const __m128i index = _mm_or_si128(iv, iu);
        const uint32_t i0 = uint32_t(_mm_extract_epi16(index, 1));
        const uint32_t i1 = uint32_t(_mm_extract_epi16(index, 3));
        const uint32_t i2 = uint32_t(_mm_extract_epi16(index, 5));
        const uint32_t i3 = uint32_t(_mm_extract_epi16(index, 7));
        DRAW_CHECK_TEX(px + i0);
        DRAW_CHECK_TEX(px + i1);
        DRAW_CHECK_TEX(px + i2);
        DRAW_CHECK_TEX(px + i3);
        DRAW_CHECK_DEST(d);
        DRAW_CHECK_DEST(d - 1);
        DRAW_CHECK_DEST(d - 2);
        DRAW_CHECK_DEST(d - 3);
        draw_Put<Kind>(d, px[i0], shade, nullptr);
        draw_Put<Kind>(d - 1, px[i1], shade, nullptr);
        draw_Put<Kind>(d - 2, px[i2], shade, nullptr);
        draw_Put<Kind>(d - 3, px[i3], shade, nullptr);
        d -= 4;
        uu = _mm_add_epi32(uu, du4);
        vv = _mm_add_epi32(vv, dv4);
    }
    n -= groups * 4;
    const uint32_t wrap = Packed ? 0xFFFFu : 0xFFFFFFFFu;
    u = (u + uint32_t(groups) * 4 * du) & wrap;
    v = (v + uint32_t(groups) * 4 * dv) & wrap;
}
#endif

template <bool Shaded> void draw_Flat()
{
    constexpr int kind = Shaded ? COL_SHADED : COL_PLAIN;
    int32_t n = DrawParam.spanCount;
    if (n <= 0) return;
    const uint8_t* __restrict px = DrawParam.pixels;
    const uint8_t* __restrict shade = DrawParam.spanShade;
    uint8_t* __restrict d = DrawParam.spanDest + (n - 1);
    uint32_t u = DrawParam.u, v = DrawParam.v;
    const uint32_t du = DrawParam.du, dv = DrawParam.dv;
    if (draw_mmx)
    {
#ifdef __SSE2__
        draw_FlatGroups<kind, false>(d, n, u, v, du, dv, px, shade);
#endif
        for (int32_t k = 0; k < n; ++k)
        {
            const uint32_t i = ((v >> 10) & 0xFC0) | ((u >> 16) & 63);
            DRAW_CHECK_TEX(px + i);
            DRAW_CHECK_DEST(d);
            draw_Put<kind>(d, px[i], shade, nullptr);
            --d;
            u += du;
            v += dv;
        }
        return;
    }
    draw_Lanes lanes{u, v, du, dv};
#ifdef __SSE2__
    draw_FlatGroups<kind, true>(d, n, lanes.ul, lanes.vl, lanes.dul, lanes.dvl, px, shade);
#endif
    for (int32_t k = 0; k < n; ++k)
    {
        const uint32_t i = lanes.Index();
        DRAW_CHECK_TEX(px + i);
        DRAW_CHECK_DEST(d);
        draw_Put<kind>(d, px[i], shade, nullptr);
        --d;
        lanes.Step();
    }
}

template <bool Shaded> void draw_FaceSpanT()
{
    int32_t n = DrawParam.spanCount;
    if (n <= 0) return;
    const uint8_t* __restrict px = DrawParam.pixels;
    const uint8_t* __restrict shade = DrawParam.spanShade;
    const uint32_t lowMask = DrawParam.sizeMask & 63, highMask = DrawParam.sizeMask & ~63u;
    uint8_t* __restrict d = DrawParam.spanDest + (n - 1);
    uint32_t u = DrawParam.u, v = DrawParam.v;
    const uint32_t du = DrawParam.du, dv = DrawParam.dv;
    for (int32_t k = 0; k < n; ++k)
    {
        const uint32_t i = ((u >> 16) & lowMask) + ((v >> 10) & highMask);
        DRAW_CHECK_TEX(px + i);
        const uint8_t t = px[i];
        if (t)
        {
            DRAW_CHECK_DEST(d);
            *d = Shaded ? shade[t] : t;
        }
        --d;
        u += du;
        v += dv;
    }
}

template <bool Shaded> void draw_Overlay()
{
    int32_t n = DrawParam.spanCount;
    if (n <= 0) return;
    const uint8_t* __restrict px = DrawParam.overlayPixels;
    const uint8_t* __restrict shade = DrawParam.spanShade;
    const int64_t limit = int64_t(DrawParam.overlayWidth) << 16;
    uint8_t* __restrict d = DrawParam.spanDest + (n - 1);
    uint32_t u = DrawParam.ou, v = DrawParam.ov;
    const uint32_t du = DrawParam.odu, dv = DrawParam.odv;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t su = int32_t(u), sv = int32_t(v);
        if (su >= 0 && su < limit && sv >= 0 && sv < limit)
        {
            const uint32_t i = ((v & 0x7F0000) >> 9) + ((u & 0x7F0000) >> 16);
            DRAW_CHECK_TEX(px + i);
            const uint8_t t = px[i];
            if (t)
            {
                DRAW_CHECK_DEST(d);
                *d = Shaded ? shade[t] : t;
            }
        }
        --d;
        u += du;
        v += dv;
    }
}

// Sloped spans, left to right in runs of 16: one division per run, linear steps inside it.
// Full runs step packed 6.10 lanes; the last run (1 to 16 pixels) full 16.16 coordinates.
template <bool Shaded> void draw_Slope(View* view)
{
    DrawParams& p = DrawParam;
    int32_t n = p.spanCount;
    uint8_t* __restrict d = p.spanDest;
    const uint8_t* __restrict px = p.pixels;
    float U = p.U, V = p.V, D = p.D, invD = p.invD;
    const float C = p.C, C2 = p.C2, Cu0 = p.Cu0, Cv0 = p.Cv0;
    const float dU = p.dU, dV = p.dV;
    while (n > 0)
    {
        invD = 1.0f / D;
        const float cd = C * invD;
        const float cdd = C2 * invD * invD;
        const int32_t u0 = cvtTrunc((cd * U - Cu0) * 65536.0f);
        const int32_t v0 = cvtTrunc((cd * V - Cv0) * 65536.0f);
        const int32_t du = cvtTrunc((dU * cd + (U + dU) * cdd) * 65536.0f);
        const int32_t dv = cvtTrunc((dV * cd + (V + dV) * cdd) * 65536.0f);
        const uint8_t* shade = nullptr;
        if constexpr (Shaded)
        {
            const float distance = view->focalEighth * cd;
            shade = Render_GetSectorShadeRowFixed(view, view->colourMapPtr, view->depthMapPtr,
                                                  cvtTruncSat(distance * 65536.0f));
        }
        const bool last = n <= 16;
        const int32_t run = last ? n : 16;
        if (!last)
        {
            draw_Lanes lanes{uint32_t(u0), uint32_t(v0), uint32_t(du), uint32_t(dv)};
            for (int32_t k = 0; k < run; ++k)
            {
                const uint32_t i = lanes.Index();
                DRAW_CHECK_TEX(px + i);
                DRAW_CHECK_DEST(d);
                *d++ = shade ? shade[px[i]] : px[i];
                lanes.Step();
            }
        }
        else
        {
            uint32_t u = uint32_t(u0), v = uint32_t(v0);
            for (int32_t k = 0; k < run; ++k)
            {
                const uint32_t i = ((u & 0x3F0000) >> 16) + ((v & 0x3F0000) >> 10);
                DRAW_CHECK_TEX(px + i);
                DRAW_CHECK_DEST(d);
                *d++ = shade ? shade[px[i]] : px[i];
                u += uint32_t(du);
                v += uint32_t(dv);
            }
        }
        U += p.dU16;
        V += p.dV16;
        D += p.dD16;
        n -= run;
    }
    p.U = U;
    p.V = V;
    p.D = D;
    p.invD = invD;
}

// One pitch build of the twelve slots.
template <int32_t kPitch>
constexpr DrawFunc kBuild[DRAW_SLOTS] = {
    draw_Column<COL_SHADED, 0, kPitch>,
    draw_Column<COL_SHADED, 511, kPitch>,
    draw_Column<COL_SHADED, 255, kPitch>,
    draw_Column<COL_SHADED, 127, kPitch>,
    draw_Column<COL_SHADED, 63, kPitch>,
    draw_Column<COL_PLAIN, 0, kPitch>,
    draw_Column<COL_PLAIN, 511, kPitch>,
    draw_Column<COL_PLAIN, 255, kPitch>,
    draw_Column<COL_PLAIN, 127, kPitch>,
    draw_Column<COL_PLAIN, 63, kPitch>,
    draw_Column<COL_SHADED_TRANSPARENT, 0, kPitch>,
    draw_Sprite<COL_SHADED_TRANSPARENT, kPitch>,
};

// The transparent columns of 64-high textures (the masked mid walls'), plain and shaded.
template <int32_t kPitch>
constexpr DrawFunc kTransparent64[2] = {
    draw_Column<COL_PLAIN_TRANSPARENT, 63, kPitch>,
    draw_Column<COL_SHADED_TRANSPARENT, 63, kPitch>,
};

int32_t draw_pitchBuild = 0; // the build the slots were filled from
} // namespace

void Draw_SetServices(SystemServices* services)
{
    draw_services = services;
}

void Draw_SetMMX(int on)
{
    draw_mmx = on ? 1 : 0;
}

int Draw_GetMMX(void)
{
    return draw_mmx;
}

const DrawFunc* Draw_GetBuild(int pitchBuild)
{
    if (pitchBuild == 640) return kBuild<640>;
    if (pitchBuild == 320) return kBuild<320>;
    return kBuild<0>;
}

const DrawFunc* Draw_GetTransparentBuild(int pitchBuild)
{
    if (pitchBuild == 640) return kTransparent64<640>;
    if (pitchBuild == 320) return kTransparent64<320>;
    return kTransparent64<0>;
}

DrawFunc Draw_GetTransparentColumn(int32_t height, int shaded)
{
    if (height == 64) return Draw_GetTransparentBuild(draw_pitchBuild)[shaded ? 1 : 0];
    return shaded ? DrawSlot[10] : Draw_ColumnTransparent;
}

void Draw_SelectDrawersForWidth(int32_t width)
{
    draw_pitchBuild = width == 640 || width == 320 ? width : 0;
    const DrawFunc* build = Draw_GetBuild(draw_pitchBuild);
    for (int i = 0; i < DRAW_SLOTS; ++i) DrawSlot[i] = build[i];
    DrawParam.pitch = width;
}

void Draw_SelectDrawers(View* view)
{
    Draw_SelectDrawersForWidth(view->width);
}

int Draw_SetWriteCounts(uint16_t* counts)
{
#ifdef ENGINE_DRAW_CHECKS
    draw_counts = counts;
    return 1;
#else
    (void)counts;
    return 0;
#endif
}

void Draw_SetCheckTarget(const void* base, size_t bytes)
{
#ifdef ENGINE_DRAW_CHECKS
    DrawParam.checkTarget = static_cast<const uint8_t*>(base);
    DrawParam.checkTargetBytes = bytes;
#else
    (void)base;
    (void)bytes;
#endif
}

void Draw_ColumnTransparent(void)
{
    draw_Column<COL_PLAIN_TRANSPARENT, 0, 0>();
}
void Draw_ColumnShadedMasked(void)
{
    draw_Column<COL_SHADED, 0, 0>();
}
void Draw_ColumnMasked(void)
{
    draw_Column<COL_PLAIN, 0, 0>();
}
void Draw_ColumnTranslucent(void)
{
    draw_Column<COL_TRANSLUCENT, 0, 0>();
}
void Draw_SpriteColumn(void)
{
    draw_Sprite<COL_PLAIN_TRANSPARENT, 0>();
}
void Draw_SpriteColumnTranslucent(void)
{
    draw_Sprite<COL_TRANSLUCENT, 0>();
}
void Draw_SpriteColumnTranslucentShaded(void)
{
    draw_Sprite<COL_TRANSLUCENT_SHADED, 0>();
}
void Draw_SpriteColumnGlass1(void)
{
    draw_Sprite<COL_GLASS1, 0>();
}
void Draw_SpriteColumnGlass5(void)
{
    draw_Sprite<COL_GLASS5, 0>();
}
void Draw_FaceColumn(void)
{
    draw_Face<FACE_PLAIN>();
}
void Draw_FaceColumnShaded(void)
{
    draw_Face<FACE_SHADED>();
}
void Draw_FaceColumnLit(void)
{
    draw_Face<FACE_LIT>();
}
void Draw_FaceColumnLitTextured(void)
{
    draw_Face<FACE_LIT_TEXTURED>();
}
void Draw_FaceColumnSolid(void)
{
    draw_Face<FACE_SOLID>();
}
void Draw_FaceSpan(void)
{
    draw_FaceSpanT<false>();
}
void Draw_FaceSpanShaded(void)
{
    draw_FaceSpanT<true>();
}
void Draw_FlatSpan(void)
{
    draw_Flat<false>();
}
void Draw_FlatSpanShaded(void)
{
    draw_Flat<true>();
}
void Draw_OverlaySpan(void)
{
    draw_Overlay<false>();
}
void Draw_OverlaySpanShaded(void)
{
    draw_Overlay<true>();
}
void Draw_SlopeSpan(View* view)
{
    draw_Slope<false>(view);
}
void Draw_SlopeSpanShaded(View* view)
{
    draw_Slope<true>(view);
}
