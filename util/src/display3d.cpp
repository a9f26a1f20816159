/*
 * Sends requests to the 3D card through one shared request record, passed to
 * Display_RasterizerHook, and owns the batch of vertices and triangles that drawing code fills.
 * Startup creates the texture list; Open then allocates the batch and asks the driver for its
 * vertex limit, colour formats and options, which reserving, packing and rendering rely on.
 * Writers call Display3D_Reserve, fill the arrays and raise the counts, and Display3D_Render sends
 * the batch and zeroes the counts. Texture records outlive a close, while the batch arrays do not.
 * The packed palette table is cached until the palette version, the format or the open changes.
 */
#include "util/src/display3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/src/display.h"
#include "util/src/list.h"
#include "util/src/module.h"

Display3DVertex* Display3DVertices = nullptr;
Display3DTriangle* Display3DTriangles = nullptr;
int32_t Display3DVertexCount = 0;
int32_t Display3DTriangleCount = 0;
int32_t Display3DVertexLimit = 0;
Display3DOptions Display3D_Options{};

namespace
{
ModuleLife d3d_life{"Display3D", "Display3D"};
bool d3d_open = false;
bool d3d_palettedTextures = false;
bool d3d_statsOn = false;
Display3DStats d3d_stats{};
ListId d3d_textures = 0;
Display3DColorFormat d3d_formats[DISPLAY3D_FORMATS]{};

// The palette table and what it was built from.
uint16_t d3d_paletteTable[256];
// The table is valid only while this is set and both the version and the format below match the
// request.
bool d3d_paletteBuilt = false;
uint32_t d3d_paletteVersion = 0;
int d3d_paletteFormat = 0;

// The one request record of the program; every request starts from clear words.
RasterizerRequest d3d_request;

// The driver answers in the same record, so a caller that needs reply words must read them from
// d3d_request before the next send clears it.
int d3d_Send(uint32_t kind, uintptr_t w1 = 0, uintptr_t w2 = 0, uintptr_t w3 = 0, uintptr_t w4 = 0)
{
    d3d_request = RasterizerRequest{};
    d3d_request.word[0] = kind;
    d3d_request.word[1] = w1;
    d3d_request.word[2] = w2;
    d3d_request.word[3] = w3;
    d3d_request.word[4] = w4;
    return Display_RasterizerHook(&d3d_request);
}

uintptr_t d3d_Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

SystemServices* d3d_Services()
{
    return d3d_life.services;
}

const Display3DColorFormat& d3d_Format(int format)
{
    SYS_ASSERT(d3d_Services(), format >= 0 && format < DISPLAY3D_FORMATS);
    return d3d_formats[format];
}

bool d3d_IsPaletted(int format)
{
    return format == 5 || format == 6;
}

// One channel's share of a texel: its top `bits` bits at `shift`. A driver's sizes are kept to
// what a 16-bit texel can hold, so no shift is ever out of range.
uint32_t d3d_Channel(uint32_t value, uint32_t bits, uint32_t shift)
{
    // Sizes above 8 count as 8, since 8 - bits would otherwise wrap around as an unsigned value.
    bits = std::min(bits, 8u);
    if (bits == 0) return 0;
    return (value >> (8 - bits)) << std::min(shift, 16u);
}

// Nulling the pointers lets the next open allocate again and makes Display3D_Render return early;
// with both already null the call is harmless.
void d3d_FreeArrays()
{
    SystemServices* s = d3d_Services();
    if (Display3DVertices) s->Free(Display3DVertices);
    if (Display3DTriangles) s->Free(Display3DTriangles);
    Display3DVertices = nullptr;
    Display3DTriangles = nullptr;
    Display3DVertexCount = 0;
    Display3DTriangleCount = 0;
}

// The pixel area of a triangle, truncated; a degenerate or absurd one counts as nothing.
uint32_t d3d_Area(const Display3DVertex& a, const Display3DVertex& b, const Display3DVertex& c)
{
    // Half the absolute cross product, so winding does not matter: corners (0,0), (10,0) and
    // (0,10) give 100 * 0.5 = 50.
    const float area =
        std::fabs(((a.y - b.y) * c.x + (c.y - a.y) * b.x + (b.y - c.y) * a.x) * 0.5f);
    // Written as a negated test so that NaN is caught too; converting NaN or a value of 2^32 or
    // more to uint32_t is undefined.
    if (!(area < 4294967296.0f)) return 0;
    return static_cast<uint32_t>(area);
}
} // namespace

MODULE_LIFE_INIT_TERM(Display3D, d3d_life, Display3D_SysStartup, Display3D_SysShutdown, nullptr,
                      nullptr, nullptr, nullptr)

int Display3D_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(d3d_life)) return 1;
    bool ok = d3d_Send(RASTERIZER_STARTUP) == 0;
    if (ok)
    {
        // Created only once the driver has accepted startup; a zero list id fails the startup and
        // makes Display3D_NewTexture return 1.
        d3d_textures = List_Create(sizeof(Display3DTexture), 200);
        ok = d3d_textures != 0;
    }
    return ModuleLife_EndStartup(d3d_life, ok);
}

void Display3D_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(d3d_life)) return;
    // The driver keeps the addresses of resident textures: it must let go of them before the
    // list that holds them goes.
    if (d3d_open) Display3D_Close();
    d3d_FreeArrays();
    List_Destroy(d3d_textures);
    d3d_textures = 0;
    d3d_Send(RASTERIZER_SHUTDOWN);
}

int Display3D_Open(void)
{
    SystemServices* s = d3d_Services();
    if (!s) return 1;
    int result = d3d_Send(RASTERIZER_OPEN);
    if (result != 0) return result;
    // Taken now because the format requests below overwrite the reply. The signed type lets a
    // negative report clamp to 0 instead of becoming a huge limit.
    const intptr_t reported = static_cast<intptr_t>(d3d_request.word[1]);
    d3d_palettedTextures = d3d_request.word[2] != 0;

    // A pair left from an earlier open is taken again rather than lost.
    if (!Display3DVertices)
        Display3DVertices = static_cast<Display3DVertex*>(
            s->Alloc(DISPLAY3D_MAX_VERTICES * uint32_t(sizeof(Display3DVertex))));
    if (!Display3DTriangles)
        Display3DTriangles = static_cast<Display3DTriangle*>(
            s->Alloc(DISPLAY3D_MAX_TRIANGLES * uint32_t(sizeof(Display3DTriangle))));
    if (!Display3DVertices || !Display3DTriangles)
    {
        // The driver is already open here, so a failed allocation closes it again and leaves no
        // half-open state.
        d3d_FreeArrays();
        d3d_Send(RASTERIZER_CLOSE);
        return 1;
    }
    Display3DVertexCount = 0;
    Display3DTriangleCount = 0;

    // A report of 2000 gives 1984 and one of 10000 gives 7500 - 16 = 7484. A report of 0 gives
    // -16, with which every reservation asks for a flush first.
    Display3DVertexLimit =
        int32_t(std::clamp<intptr_t>(reported, 0, DISPLAY3D_MAX_VERTICES)) - DISPLAY3D_LIMIT_MARGIN;
    for (int i = 0; i < DISPLAY3D_FORMATS; ++i)
    {
        // Cleared first, so a format the driver does not fill in has zero bits per channel and
        // packs every colour to 0.
        d3d_formats[i] = Display3DColorFormat{};
        d3d_Send(RASTERIZER_COLOR_FORMAT, uintptr_t(i), d3d_Address(&d3d_formats[i]));
    }
    d3d_paletteBuilt = false; // the formats may differ from the last open's
    d3d_Send(RASTERIZER_OPTIONS);
    // Word 0 of the record holds the request kind, so option i arrives in word i + 1.
    for (int i = 0; i < DISPLAY3D_OPTIONS; ++i)
        Display3D_Options.word[i] = static_cast<int32_t>(d3d_request.word[i + 1]);
    // Applied after the margin: 1984 drops to exactly 500, while a card limit already below 500
    // stays as it is.
    if (Display3D_Options.word[DISPLAY3D_OPT_FULL_LIMIT] == 0 &&
        Display3DVertexLimit >= DISPLAY3D_SMALL_LIMIT)
        Display3DVertexLimit = DISPLAY3D_SMALL_LIMIT;
    d3d_open = true;
    return 0;
}

int Display3D_Close(void)
{
    if (!d3d_open) return 0;
    // Every listed texture leaves the card; the records stay for the next open.
    for (void* t = List_First(d3d_textures); t; t = List_Next(d3d_textures))
        d3d_Send(RASTERIZER_REMOVE_TEXTURE, d3d_Address(t));
    // The arrays go at every close, so repeated close and open never lose a pair.
    d3d_FreeArrays();
    const int result = d3d_Send(RASTERIZER_CLOSE);
    d3d_open = false;
    return result;
}

int Display3D_IsOpen(void)
{
    return d3d_open ? 1 : 0;
}

int Display3D_HasPaletteTextures(void)
{
    return d3d_palettedTextures ? 1 : 0;
}

int Display3D_ClearZBuffer(void)
{
    return d3d_Send(RASTERIZER_CLEAR_ZBUFFER);
}

int Display3D_ClearDisplay(void)
{
    return d3d_Send(RASTERIZER_CLEAR_DISPLAY);
}

int Display3D_SetPalette(const uint32_t* entries)
{
    return d3d_Send(RASTERIZER_SET_PALETTE, d3d_Address(entries));
}

// The new record is all zero, and its zero slot is what lets the allocate and add calls reach the
// driver. On failure the caller gets a null pointer and 1.
int Display3D_NewTexture(Display3DTexture** texture)
{
    *texture = nullptr;
    if (!d3d_textures) return 1;
    auto* item = static_cast<Display3DTexture*>(List_AddItem(d3d_textures));
    if (!item) return 1;
    *item = Display3DTexture{};
    *texture = item;
    return 0;
}

int Display3D_AllocateTexture(Display3DTexture* texture, int format, int32_t width, int32_t height,
                              uintptr_t* handle, Display3DTextureInfo* info)
{
    SYS_ASSERT(d3d_Services(), texture && handle && info);
    // A nonzero slot counts as success without asking the driver, and handle and info are then
    // left untouched.
    if (texture->slot != 0) return 0;
    // Called only for its range check; the returned format is not needed.
    d3d_Format(format);
    if (d3d_statsOn)
    {
        ++d3d_stats.textures;
        // Paletted texels count one byte and the others two: 64 by 64 adds 4096 in format 5 but
        // 8192 in format 4.
        d3d_stats.textureBytes +=
            uint32_t(width) * uint32_t(height) * (d3d_IsPaletted(format) ? 1u : 2u);
    }
    info->width = width;
    info->height = height;
    const int result = d3d_Send(RASTERIZER_ALLOCATE_TEXTURE, uintptr_t(format), d3d_Address(info));
    *handle = d3d_request.word[3];
    return result;
}

int Display3D_AddTexture(Display3DTexture* texture, int format, uintptr_t handle)
{
    SYS_ASSERT(d3d_Services(), texture);
    if (texture->slot != 0) return 0;
    return d3d_Send(RASTERIZER_ADD_TEXTURE, uintptr_t(format), handle, d3d_Address(texture));
}

int Display3D_TouchTexture(Display3DTexture* texture)
{
    return d3d_Send(RASTERIZER_TOUCH_TEXTURE, d3d_Address(texture));
}

// The driver is told only if the slot is nonzero, but the record leaves the list in either case,
// even when the driver reports an error. The caller must drop its pointer afterwards.
int Display3D_RemoveTexture(Display3DTexture* texture)
{
    SYS_ASSERT(d3d_Services(), texture);
    const int result =
        texture->slot != 0 ? d3d_Send(RASTERIZER_REMOVE_TEXTURE, d3d_Address(texture)) : 0;
    List_RemoveItem(d3d_textures, texture);
    return result;
}

// A flush restarts vertex numbering, so indices from an earlier reservation may no longer be
// valid; the vertices a triangle uses must all be reserved together.
int32_t Display3D_Reserve(int32_t vertices, int32_t triangles)
{
    SystemServices* s = d3d_Services();
    SYS_ASSERT(s, Display3DVertices && Display3DTriangles);
    SYS_ASSERT(s, vertices >= 0 && triangles >= 0);
    // Reaching the vertex limit already flushes, while the triangle array may fill completely:
    // with a limit of 500, 490 queued plus 10 more flushes, but 2490 triangles plus 10 fit.
    if (Display3DVertexCount + vertices >= Display3DVertexLimit ||
        Display3DTriangleCount + triangles > DISPLAY3D_MAX_TRIANGLES)
        Display3D_Render();
    // Checked against the array size, not the card's limit: a request for 600 vertices passes even
    // when the limit is 500.
    SYS_ASSERT(s, Display3DVertexCount + vertices <= DISPLAY3D_MAX_VERTICES);
    SYS_ASSERT(s, Display3DTriangleCount + triangles <= DISPLAY3D_MAX_TRIANGLES);
    return Display3DVertexCount;
}

int Display3D_Render(void)
{
    // Vertices queued without triangles are not sent, and their count is kept.
    if (Display3DVertexCount == 0 || Display3DTriangleCount == 0) return 0;
    if (!Display3DVertices || !Display3DTriangles) return 0;
    SystemServices* s = d3d_Services();
    // Passing the card's limit is only logged; the batch is still sent.
    if (Display3DVertexCount > Display3DVertexLimit)
        s->LogError("Overran hardware vertex limit: %d / %d\n", Display3DVertexCount,
                    Display3DVertexLimit);
    if (Display3DVertexCount > DISPLAY3D_MAX_VERTICES)
        s->LogError("Overran vertex array: %d / %d\n", Display3DVertexCount,
                    DISPLAY3D_MAX_VERTICES);
    if (Display3DTriangleCount > DISPLAY3D_MAX_TRIANGLES)
        s->LogError("Overran triangle array: %d / %d\n", Display3DTriangleCount,
                    DISPLAY3D_MAX_TRIANGLES);
    // What is handed over never reaches past the arrays, whatever a writer did to the counts.
    const int32_t vertices = std::clamp(Display3DVertexCount, 0, DISPLAY3D_MAX_VERTICES);
    const int32_t triangles = std::clamp(Display3DTriangleCount, 0, DISPLAY3D_MAX_TRIANGLES);

    if (d3d_statsOn)
    {
        ++d3d_stats.renders;
        d3d_stats.vertices += uint32_t(vertices);
        d3d_stats.triangles += uint32_t(triangles);
        for (int32_t i = 0; i < triangles; ++i)
        {
            const Display3DTriangle& t = Display3DTriangles[i];
            // Keeps the area calculation from reading vertices beyond those being sent.
            if (t.vertex[0] >= uint32_t(vertices) || t.vertex[1] >= uint32_t(vertices) ||
                t.vertex[2] >= uint32_t(vertices))
                continue;
            d3d_stats.pixelArea +=
                d3d_Area(Display3DVertices[t.vertex[0]], Display3DVertices[t.vertex[1]],
                         Display3DVertices[t.vertex[2]]);
        }
    }

    // Filters switched off in the options are stripped here, so writers may set the flags freely.
    // With magnify off and minify on, flags 0x300 become 0x200.
    uint32_t cleared = 0;
    if (Display3D_Options.word[DISPLAY3D_OPT_FILTER_MAGNIFY] == 0)
        cleared |= DISPLAY3D_FLAG_FILTER_MAGNIFY;
    if (Display3D_Options.word[DISPLAY3D_OPT_FILTER_MINIFY] == 0)
        cleared |= DISPLAY3D_FLAG_FILTER_MINIFY;
    if (cleared)
        for (int32_t i = 0; i < triangles; ++i) Display3DTriangles[i].flags &= ~cleared;

    const int result =
        d3d_Send(RASTERIZER_RENDER, uintptr_t(vertices), d3d_Address(Display3DVertices),
                 uintptr_t(triangles), d3d_Address(Display3DTriangles));
    // Reset whatever the driver returned, so a failed batch is dropped and not sent again.
    Display3DVertexCount = 0;
    Display3DTriangleCount = 0;
    return result;
}

uint16_t Display3D_PackColor(uint32_t color, int format)
{
    const Display3DColorFormat& f = d3d_Format(format);
    // With 5, 6 and 5 bits at shifts 11, 5 and 0 and no alpha, 0x00FF8040 has red 0x40, green 0x80
    // and blue 0xFF, giving 0x4000 | 0x0400 | 0x001F = 0x441F.
    const uint32_t texel = d3d_Channel(color & 0xFF, f.redBits, f.redShift) |
                           d3d_Channel((color >> 8) & 0xFF, f.greenBits, f.greenShift) |
                           d3d_Channel((color >> 16) & 0xFF, f.blueBits, f.blueShift) |
                           d3d_Channel(color >> 24, f.alphaBits, f.alphaShift);
    return static_cast<uint16_t>(texel);
}

void Display3D_GetColorMasks(uint32_t* masks, int format)
{
    const Display3DColorFormat& f = d3d_Format(format);
    const uint32_t bits[4] = {f.redBits, f.greenBits, f.blueBits, f.alphaBits};
    const uint32_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    for (int i = 0; i < 4; ++i)
    {
        masks[2 * i] = shifts[i];
        // The mask is not shifted into place: 5 bits at shift 11 give the pair 11, 31, so a texel
        // is shifted down before masking. Shifting 1u by 32 or more would be undefined, hence the
        // guard.
        masks[2 * i + 1] = bits[i] >= 32 ? 0xFFFFFFFFu : (1u << bits[i]) - 1;
    }
}

// The result points at the one shared table, so a later call with another format or a changed
// palette overwrites what an earlier caller still holds.
const uint16_t* Display3D_GetPaletteTable(int format)
{
    d3d_Format(format);
    // Read before the entries, so a palette change after this point leaves an older version stored
    // and the next call rebuilds.
    const uint32_t version = Display_GetPaletteVersion();
    if (d3d_paletteBuilt && version == d3d_paletteVersion && format == d3d_paletteFormat)
        return d3d_paletteTable;
    uint32_t entries[256] = {};
    Display_GetPaletteRange(entries, 0, 256);
    for (int i = 0; i < 256; ++i) d3d_paletteTable[i] = Display3D_PackColor(entries[i], format);
    d3d_paletteBuilt = true;
    d3d_paletteVersion = version;
    d3d_paletteFormat = format;
    return d3d_paletteTable;
}

// Switching either way zeroes the counters, so calling this while already on discards what was
// gathered.
void Display3D_SetStatsEnabled(int on)
{
    d3d_statsOn = on != 0;
    d3d_stats = Display3DStats{};
}

// Reading also resets, so each result covers only the time since the previous read.
void Display3D_GetStats(Display3DStats* stats)
{
    *stats = d3d_stats;
    d3d_stats = Display3DStats{};
}

// Does not switch counting on; if it is on, later renders and allocations add to these figures.
// Null leaves the counters alone.
void Display3D_SetStats(const Display3DStats* stats)
{
    if (stats) d3d_stats = *stats;
}
