/*
 * Loads, frees and sizes the picture resources of the level content, and builds a default texture
 * and a default depth map in memory. Texture_ResHandler is the entry for requests: a load opens
 * the named file and passes through Texture_LoadFile to the loader for its type, while a free goes
 * to Texture_FreeLoaded. All of it works through the one services pointer that
 * Texture_BindServices sets, so binding has to come before any load or default. What a loader
 * returns is an unlocked handle whose layout depends on its type, so it must be freed under that
 * same type.
 */
#include "win/src/content/texture.h"

#include "win/src/content/standins.h"
#include "win/src/content/texture3d.h"

#include <cstdio>
#include <cstring>

#include <vector>

#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "win/src/content/resfile.h"

namespace
{
// Shared by every function here and null until Texture_BindServices runs. The load, free and
// handler entries give up quietly on null, but the two default makers use it unchecked.
SystemServices* texture_services = nullptr;

// The pointer holds only while the handle is locked, so each use is paired with a HandleUnlock.
template <typename T> T* texture_Lock(MHANDLE handle)
{
    return static_cast<T*>(texture_services->HandleLock(handle));
}

// A new block of at least `minimum` bytes holding `bytes` bytes of `data`, repeated over the
// rest, so a reader that addresses the whole minimum sees only the picture's own bytes.
MHANDLE texture_Widened(const uint8_t* data, uint32_t bytes, uint32_t minimum)
{
    SystemServices* s = texture_services;
    const uint32_t total = bytes < minimum ? minimum : bytes;
    // `bytes` must be above zero, because the copy loop advances by it. With 100 bytes and a
    // minimum of 256 the copies start at 0, 100 and 200, and the last one is cut to 56 bytes.
    MHANDLE block = s->HandleAlloc(total);
    if (!block) return nullptr;
    uint8_t* out = texture_Lock<uint8_t>(block);
    for (uint32_t i = 0; i < total; i += bytes)
        memcpy(out + i, data, (total - i) < bytes ? (total - i) : bytes);
    s->HandleUnlock(block);
    return block;
}

// Gives 6 for 64 and 3 for 56, so the result is the base-2 logarithm only when the value is a
// power of two. The early return for zero matters: zero has no set bit to end the loop.
int32_t texture_CountTrailingZeros(int32_t value)
{
    if (value <= 0) return 0;
    int32_t n = 0;
    while (!(value & 1))
    {
        value >>= 1;
        ++n;
    }
    return n;
}

// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0, 56 & 55 is 48.
bool texture_IsPow2(int32_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Releases what the record refers to before the record itself. The card's copy goes first, while
// the record and its pixel block still exist.
void texture_FreeRecord(MHANDLE record)
{
    SystemServices* s = texture_services;
    Texture* t = texture_Lock<Texture>(record);
    if (t->card) Texture3D_FreeTexture(record);
    if (t->pixels) s->HandleFree(t->pixels);
    s->HandleUnlock(record);
    s->HandleFree(record);
}

// The texture's record from a column-wise picture: trimmed of fully transparent bottom rows
// and right columns, its pixel block widened to what the drawers address.
MHANDLE texture_LoadTexture(SysFile file, const char* name)
{
    SystemServices* s = texture_services;
    MHANDLE record = nullptr;
    Texture* t = ResFile_NewRecord<Texture>(s, &record, nullptr, name);
    if (!t) return nullptr;
    PcxImage image{};
    // Only one byte per pixel is accepted, since the trimming and copying below count pixels as
    // bytes. A failed read may still have left a pixel block, which is freed here along with the
    // record.
    if (Pcx_ReadImage(file, &image, 1) != 0 || !image.pixels || image.width <= 0 ||
        image.height <= 0 || image.bytesPerPixel != 1)
    {
        if (image.pixels) s->HandleFree(image.pixels);
        s->LogError("texture_LoadPCX: Loading texture: <%s> failed\n", name);
        s->HandleUnlock(record);
        s->HandleFree(record);
        return nullptr;
    }
    // The rotated picture: image.width is the column length, image.height the column count.
    const int32_t columnLength = image.width;
    const int32_t columns = image.height;
    const uint8_t* pixels = texture_Lock<uint8_t>(image.pixels);
    // A borrowed view for the extent scan: its pixels are a locked address, not a handle, and its
    // width is the column length.
    GraphBitmap bitmap{const_cast<uint8_t*>(pixels), columnLength, columns, 1};
    int32_t first = 0, last = 0;
    Texture_GetOpaqueExtent(&bitmap, &first, &last, 1);
    // With a column length of 64, 32 columns, first 8 and last 31, the texture becomes 32 wide and
    // 56 high, 1792 bytes. A wholly transparent picture gives first 0 and last 0, so one full
    // column remains and the size is never zero.
    const int32_t width = last + 1;
    const int32_t height = columnLength - first;
    const uint32_t size = uint32_t(width) * uint32_t(height);
    std::vector<uint8_t> kept(size);
    // Each source column starts columnLength bytes after the one before; skipping `first` bytes
    // drops the trimmed rows, and the kept columns are packed `height` bytes apart.
    for (int32_t c = 0; c < width; ++c)
        memcpy(&kept[size_t(c) * size_t(height)], pixels + size_t(c) * size_t(columnLength) + first,
               size_t(height));
    s->HandleUnlock(image.pixels);
    s->HandleFree(image.pixels);
    MHANDLE block = texture_Widened(kept.data(), size, TEXTURE_MIN_BLOCK);
    if (!block)
    {
        s->LogError("texture_LoadPCX: Loading texture: <%s> failed\n", name);
        s->HandleUnlock(record);
        s->HandleFree(record);
        return nullptr;
    }
    t->pixels = block;
    t->width = width;
    t->height = height;
    t->bytesPerPixel = 1;
    // The size counts the trimmed pixels only, not the repeated bytes that widening may have added
    // to the block.
    t->size = int32_t(size);
    // A usable shift for column addressing only when TEXTURE_HEIGHT_POW2 is also set; a height of
    // 56 stores 3 without that flag.
    t->heightShift = texture_CountTrailingZeros(height);
    // Colour 0 is the transparent one. The search runs on the trimmed pixels, so a picture whose
    // only zeros lay in the trimmed border is not flagged.
    if (memchr(kept.data(), 0, size)) t->flags |= TEXTURE_TRANSPARENT;
    if (texture_IsPow2(width)) t->flags |= TEXTURE_WIDTH_POW2;
    if (texture_IsPow2(height)) t->flags |= TEXTURE_HEIGHT_POW2;
    s->HandleUnlock(record);
    return record;
}

// Reads the palette from the file's tail, where a PCX file keeps a marker byte followed by 768
// colour bytes. The seek fails on a shorter file, which is how such a file is refused.
MHANDLE texture_LoadPalette(SysFile file, const char* name)
{
    SystemServices* s = texture_services;
    if (s->FileSeek(file, -769, SEEK_END) != 0)
    {
        s->LogError("%s refused: shorter than a palette's 769 bytes\n", name);
        return nullptr;
    }
    MHANDLE block = s->HandleAlloc(TEXTURE_PALETTE_BYTES);
    if (!block) return nullptr;
    uint32_t* palette = texture_Lock<uint32_t>(block);
    // Cleared first so that no entry is left with undefined contents.
    memset(palette, 0, TEXTURE_PALETTE_BYTES);
    const int failed = Pcx_ReadPal(file, palette);
    s->HandleUnlock(block);
    if (failed)
    {
        s->HandleFree(block);
        return nullptr;
    }
    return block;
}

// An image of unexpected dimensions is logged but still used; what decides the path is its byte
// count. The caller gets either the image's own block or a padded copy, and owns it in both cases.
MHANDLE texture_LoadColorMap(SysFile file)
{
    SystemServices* s = texture_services;
    PcxImage image{};
    if (Pcx_ReadImage(file, &image, 0) != 0 || !image.pixels) return nullptr;
    if (image.width != 256 || image.height != 128)
        s->LogError("texture_LoadCMP: width and height do not match size (%d x %d) for .cmp\n", 256,
                    128);
    const uint32_t bytes =
        uint32_t(image.width) * uint32_t(image.height) * uint32_t(image.bytesPerPixel);
    // A large enough image is handed over as it is, without a copy.
    if (bytes >= TEXTURE_COLORMAP_BYTES) return image.pixels;
    // Too small for the four tables the level copies: the missing entries map to themselves.
    MHANDLE block = s->HandleAlloc(TEXTURE_COLORMAP_BYTES);
    if (block)
    {
        uint8_t* out = texture_Lock<uint8_t>(block);
        // The identity is laid over the whole block first, then the image's bytes overwrite the
        // start. Entry 300, if the image does not reach it, holds 300 & 0xFF = 44.
        for (uint32_t i = 0; i < TEXTURE_COLORMAP_BYTES; ++i) out[i] = uint8_t(i & 0xFF);
        memcpy(out, texture_Lock<uint8_t>(image.pixels), bytes);
        s->HandleUnlock(image.pixels);
        s->HandleUnlock(block);
    }
    // Reached whether or not the new block was obtained, so the image is not leaked when memory
    // runs out and null is returned.
    s->HandleFree(image.pixels);
    return block;
}

// The returned block is a GraphBitmap whose `pixels` holds the image's handle, not an address. A
// user has to lock it, and Texture_FreeLoaded casts it back to free it.
MHANDLE texture_LoadPicture(SysFile file)
{
    SystemServices* s = texture_services;
    MHANDLE block = s->HandleAlloc(sizeof(GraphBitmap));
    if (!block) return nullptr;
    PcxImage image{};
    if (Pcx_ReadImage(file, &image, 0) != 0 || !image.pixels)
    {
        s->LogError("texture_LoadPCXImage: Loading texture failed!\n");
        s->HandleFree(block);
        return nullptr;
    }
    GraphBitmap* b = texture_Lock<GraphBitmap>(block);
    *b = GraphBitmap{image.pixels, image.width, image.height, image.bytesPerPixel};
    s->HandleUnlock(block);
    return block;
}

uint32_t texture_BlockSize(MHANDLE block)
{
    if (!block) return 0;
    return Memory_GetHandleSize(block);
}
} // namespace

// Does not close the file; that stays with the caller. An unknown type gives null, as does
// TEXTURE_TYPE_DMPF, which has no file loader.
MHANDLE Texture_LoadFile(SysFile file, uint32_t type, const char* name)
{
    if (!texture_services || !file) return nullptr;
    if (type == TEXTURE_TYPE_TXTM) return texture_LoadTexture(file, name ? name : "");
    if (type == TEXTURE_TYPE_PCXP) return texture_LoadPalette(file, name ? name : "");
    if (type == TEXTURE_TYPE_CMPF) return texture_LoadColorMap(file);
    if (type == TEXTURE_TYPE_PBMP) return texture_LoadPicture(file);
    return nullptr;
}

// Textures and pictures own a second block that must go with them; palettes, colour maps and depth
// maps are a single block and take the last branch.
void Texture_FreeLoaded(uint32_t type, MHANDLE handle)
{
    SystemServices* s = texture_services;
    if (!s || !handle) return;
    if (type == TEXTURE_TYPE_TXTM)
        texture_FreeRecord(handle);
    else if (type == TEXTURE_TYPE_PBMP)
    {
        GraphBitmap* b = texture_Lock<GraphBitmap>(handle);
        if (b->pixels) s->HandleFree(static_cast<MHANDLE>(b->pixels));
        s->HandleUnlock(handle);
        s->HandleFree(handle);
    }
    else
        s->HandleFree(handle);
}

void Texture_BindServices(SystemServices* services)
{
    texture_services = services;
}

// TEXTURE_TYPE_DMPF is left out here; Texture_CreateDefaultDepthMap registers it when it makes the
// map.
void Texture_RegisterTypes(void)
{
    for (uint32_t type :
         {TEXTURE_TYPE_TXTM, TEXTURE_TYPE_CMPF, TEXTURE_TYPE_PCXP, TEXTURE_TYPE_PBMP})
        Res_RegisterType(type, Texture_ResHandler);
}

// Finds the last column holding a non-zero pixel and the first position within the columns where
// one appears. Both stay 0 for an empty or wholly transparent bitmap. Only the first byte of each
// pixel is tested.
void Texture_GetOpaqueExtent(const GraphBitmap* bitmap, int32_t* first, int32_t* last, int)
{
    *first = 0;
    *last = 0;
    const int32_t length = bitmap->width;
    const int32_t columns = bitmap->height;
    const int32_t step = bitmap->bytesPerPixel > 0 ? bitmap->bytesPerPixel : 1;
    if (length <= 0 || columns <= 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(bitmap->pixels);
    const int64_t total = int64_t(length) * columns * step;
    int64_t lastPos = -1;
    // Scanning back from the end, the first hit lies in the last opaque column. With a length of 4
    // and one byte per pixel, a hit at 6 gives column 6 / 4 = 1.
    for (int64_t pos = total - step; pos >= 0; pos -= step)
        if (p[pos])
        {
            lastPos = pos;
            break;
        }
    if (lastPos < 0) return;
    *last = int32_t(lastPos / (int64_t(length) * step));
    // Goes position by position across the columns, so the first hit is the lowest position in any
    // of them. Columns after *last are known to be all zero and are skipped.
    for (int32_t position = 0; position < length; ++position)
        for (int32_t c = 0; c <= *last; ++c)
            if (p[(int64_t(c) * length + position) * step])
            {
                *first = position;
                return;
            }
}

// Answers 1 when the request was carried out and 0 when it was refused, whether for its type, its
// operation or a missing handle.
int32_t Texture_ResHandler(ResRequest* request)
{
    SystemServices* s = texture_services;
    if (!s || !request) return 0;
    const uint32_t type = request->type;
    if (type != TEXTURE_TYPE_TXTM && type != TEXTURE_TYPE_CMPF && type != TEXTURE_TYPE_PCXP &&
        type != TEXTURE_TYPE_PBMP && type != TEXTURE_TYPE_DMPF)
        return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            if (type == TEXTURE_TYPE_DMPF) return 0;
            // No failure format is passed, so a refused file is reported only where its loader
            // logs it.
            return ResFile_Load(s, request, "rb", nullptr,
                                [&](SysFile file)
                                { return Texture_LoadFile(file, type, request->name); });
        case RES_OP_FREE:
            if (!handle) return 0;
            Texture_FreeLoaded(type, handle);
            return 1;
        case RES_OP_SIZE:
        {
            if (!handle) return 0;
            // Counts allocated blocks, widening included, so a small texture reports more than its
            // `size` field. Textures and pictures add their pixel block to that of the record.
            uint32_t bytes = texture_BlockSize(handle);
            if (type == TEXTURE_TYPE_TXTM)
            {
                Texture* t = texture_Lock<Texture>(handle);
                bytes += texture_BlockSize(t->pixels);
                s->HandleUnlock(handle);
            }
            else if (type == TEXTURE_TYPE_PBMP)
            {
                GraphBitmap* b = texture_Lock<GraphBitmap>(handle);
                bytes += texture_BlockSize(static_cast<MHANDLE>(b->pixels));
                s->HandleUnlock(handle);
            }
            request->result = bytes;
            return 1;
        }
        default:
            return 0;
    }
}

MHANDLE Texture_CreateDefaultDepthMap(const char* name)
{
    SystemServices* s = texture_services;
    MHANDLE block = s->HandleAlloc(TEXTURE_DEPTHMAP_BYTES);
    if (!block) return nullptr;
    uint8_t* map = texture_Lock<uint8_t>(block);
    // Every distance step at full light until the renderer fills in its fall-off.
    memset(map, 0, TEXTURE_DEPTHMAP_BYTES);
    s->HandleUnlock(block);
    Res_RegisterType(TEXTURE_TYPE_DMPF, Texture_ResHandler);
    // The registry and the caller now hold the same handle; a free request through
    // Texture_ResHandler releases the block.
    Res_RegisterHandle(TEXTURE_TYPE_DMPF, name, reinterpret_cast<ResHandle>(block));
    return block;
}

MHANDLE SysDef_CreateDefaultTexture(void)
{
    SystemServices* s = texture_services;
    // A 7 x 7 square of colour 16 in a ring of colour 17, in a block of 8 x 8 (unused bytes
    // cleared), widened as every texture is.
    uint8_t square[64] = {};
    // Pixels are packed 7 to a column, so column c starts at c * 7 and the last one written is
    // byte 48; the other 15 bytes stay 0.
    for (int c = 0; c < 7; ++c)
        for (int p = 0; p < 7; ++p)
            square[c * 7 + p] = (c == 0 || c == 6 || p == 0 || p == 6) ? 17 : 16;
    MHANDLE record = s->HandleAlloc(sizeof(Texture));
    if (!record) return nullptr;
    MHANDLE block = texture_Widened(square, sizeof(square), TEXTURE_MIN_BLOCK);
    // Nothing has been registered yet, so freeing the record undoes everything.
    if (!block)
    {
        s->HandleFree(record);
        return nullptr;
    }
    Texture* t = texture_Lock<Texture>(record);
    *t = Texture{};
    t->pixels = block;
    t->width = 7;
    t->height = 7;
    t->bytesPerPixel = 1;
    t->size = 49;
    t->heightShift = 3;
    t->flags = TEXTURE_WIDTH_POW2 | TEXTURE_HEIGHT_POW2;
    s->HandleUnlock(record);
    Res_RegisterHandle(TEXTURE_TYPE_TXTM, "sysdef.pcx", reinterpret_cast<ResHandle>(record));
    return record;
}
