/*
 * Reads and writes 8-bit, one-plane pictures through the file and memory functions of the services
 * block. Pcx_ReadImage loads the whole file, checks the header, expands the runs into a handle
 * block and drops the file copy; Pcx_WriteImage packs a bitmap row by row and can append the
 * 256-colour palette that Pcx_ReadPal reads. The picture functions use pcx_services without
 * testing it or the life flags, so Pcx_SysInitialize must come first.
 */
#include "util/src/pcx.h"

#include <cstdio>
#include <cstring>

#include "contracts/bytes.h"

namespace
{
// Set by Pcx_SysInitialize and kept after terminate, so late calls can still log their errors;
// null means the module was never initialised.
SystemServices* pcx_services = nullptr;
bool pcx_initialised = false;
bool pcx_started = false;

// The header fields in use, already converted; this is not the layout in the file.
struct pcx_Header
{
    uint8_t manufacturer;
    uint8_t version;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    int32_t stride; // decoded values per row: the width, or the bytes per line when wider
};

// Checks the header at `p` (PCX_HEADER_BYTES readable); logs why it is refused.
bool pcx_ReadHeader(const uint8_t* p, pcx_Header* h)
{
    SystemServices* s = pcx_services;
    h->manufacturer = p[0];
    h->version = p[1];
    h->bitsPerPixel = p[3];
    h->planes = p[65];
    // The fixed first byte of a PCX file, the same value Pcx_WriteImage stores.
    if (h->manufacturer != 10)
    {
        s->LogError("pcx_ReadHeader: Header ID number not valid\n");
        return false;
    }
    if (h->version != 0 && h->version != 2 && h->version != 3 && h->version != 4 && h->version != 5)
    {
        s->LogError("pcx_ReadHeader: <%d> is not a valid pcx version number.\n", h->version);
        return false;
    }
    // Every picture is read as one byte per pixel; other layouts would be read as garbage.
    if (h->planes != 1 || h->bitsPerPixel != 8)
    {
        s->LogError("pcx_ReadHeader: <%d planes of %d bits> is not an 8-bit pcx picture.\n",
                    h->planes, h->bitsPerPixel);
        return false;
    }
    // The size fields are signed 16-bit; a negative or empty size is refused here rather
    // than handed to the handle heap.
    const int32_t xMin = Bytes_GetS16(p + 4), yMin = Bytes_GetS16(p + 6);
    // The limits are inclusive, hence the 1 added below: 0 to 639 is a width of 640.
    const int32_t xMax = Bytes_GetS16(p + 8), yMax = Bytes_GetS16(p + 10);
    h->width = xMax - xMin + 1;
    h->height = yMax - yMin + 1;
    h->bytesPerPixel = h->bitsPerPixel * h->planes / 8;
    // Many tools pad each line to an even length; a field below the width is not believed.
    const int32_t bytesPerLine = Bytes_GetU16(p + 66);
    // Decoding must step over the padding: a width of 5 with 6 bytes per line gives a stride of 6,
    // and the sixth value is thrown away.
    h->stride = bytesPerLine > h->width ? bytesPerLine : h->width;
    // The product is formed in 64 bits so that it cannot wrap round and slip under the limit.
    if (h->width <= 0 || h->height <= 0 || h->width > PCX_MAX_SIDE || h->height > PCX_MAX_SIDE ||
        h->bytesPerPixel <= 0 ||
        uint64_t(h->width) * uint64_t(h->height) * uint64_t(h->bytesPerPixel) > PCX_MAX_BYTES)
    {
        s->LogError("pcx_ReadHeader: <%d x %d x %d> is not a valid pcx picture size.\n", h->width,
                    h->height, h->bytesPerPixel);
        return false;
    }
    return true;
}

// Decodes rows of `stride` values and keeps the first `width` of each; `put(row, x, value)`
// stores one. False when the data ran out before the picture was complete.
template <typename Put>
bool pcx_Decode(const uint8_t*& in, const uint8_t* end, int32_t width, int32_t stride,
                int32_t height, Put put)
{
    // `in` is a reference and moves on with the data. Each pass of the inner loop takes at least
    // one byte, so damaged data ends the decoding and cannot hold it in the loop.
    for (int32_t row = 0; row < height; ++row)
    {
        int32_t x = 0;
        while (x < stride)
        {
            if (in >= end) return false;
            uint8_t b = *in++;
            int32_t count = 1;
            // The two top bits mark a run, the lower six its length: C5 07 gives five values of 7.
            // A length of 0 uses up both bytes and stores nothing.
            if (b >= 0xC0)
            {
                count = b & 0x3F;
                if (in >= end) return false;
                b = *in++;
            }
            // A run that reaches past the row's end is cut there.
            for (; count > 0 && x < stride; --count, ++x)
                if (x < width) put(row, x, b);
        }
    }
    return true;
}

// A short write counts as a failure.
bool pcx_Write(SysFile file, const void* data, uint32_t bytes)
{
    return pcx_services->FileWrite(file, data, bytes) == bytes;
}
} // namespace

int Pcx_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // Stored before the check so that the messages below and in the other life functions have a
    // place to go.
    pcx_services = services;
    services->LogStatus("Initialize: PCX System ");
    if (pcx_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Pcx_SysInitialize: Attempt to reinitialize PCX system\n");
        return 1;
    }
    if (desc)
        *desc = ModuleDesc{Pcx_SysInitialize, Pcx_SysTerminate, PCX_SysStartup, Pcx_SysShutDown,
                           nullptr,           nullptr,          Pcx_SysPause,   Pcx_SysResume};
    pcx_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

void Pcx_SysTerminate(void)
{
    // Null only when Pcx_SysInitialize was never called; there is then nothing to log to.
    if (!pcx_services) return;
    pcx_services->LogStatus("Terminate: PCX System.\n");
    if (!pcx_initialised)
        pcx_services->LogError("Pcx_SysTerminate: Attempt to terminate uninitialized PCX module\n");
    pcx_initialised = false;
}

int PCX_SysStartup(void)
{
    if (!pcx_services) return 1;
    pcx_services->LogStatus("Startup: PCX System ");
    if (!pcx_initialised)
    {
        pcx_services->LogStatus("(Fail)\n");
        pcx_services->LogError("PCX_SysStartup: Attempt to Startup a uninitialized module.\n");
        return 1;
    }
    // A second start is refused and leaves the module started.
    if (pcx_started)
    {
        pcx_services->LogStatus("(Fail)\n");
        pcx_services->LogError("PCX_SysStartup: Attempt to restart PCX system\n");
        return 1;
    }
    pcx_started = true;
    pcx_services->LogStatus("(Success)\n");
    return 0;
}

void Pcx_SysShutDown(void)
{
    if (!pcx_services) return;
    pcx_services->LogStatus("Shutdown: PCX System.\n");
    if (!pcx_started)
        pcx_services->LogError("Pcx_SysShutDown: Attempt to shutdown non-started pcx module\n");
    pcx_started = false;
}

int Pcx_SysPause(void)
{
    return 0;
}

void Pcx_SysResume(void) {}

// Loads the file from its beginning but sets the cursor to where the file stood on entry, so a
// picture inside a larger file can be read. On failure the buffer is left empty; on success
// Pcx_FreeWholeFile must release it.
int Pcx_ReadWholeFile(SysFile file, PcxFileBuffer* buffer)
{
    SystemServices* s = pcx_services;
    *buffer = PcxFileBuffer{};
    const int32_t position = s->FileTell(file);
    if (position < 0 || s->FileSeek(file, 0, SEEK_END) != 0) return 1;
    const int32_t size = s->FileTell(file);
    if (size < position || s->FileSeek(file, 0, SEEK_SET) != 0) return 1;
    // The extra byte keeps the request above zero for an empty file.
    uint8_t* data = static_cast<uint8_t*>(s->Alloc(static_cast<uint32_t>(size) + 1));
    if (!data) return 1;
    // A short read is accepted: `end` follows the bytes that arrived, and a cursor that would lie
    // beyond them is moved back to `end`.
    const uint32_t got = s->FileRead(file, data, static_cast<uint32_t>(size));
    *buffer =
        PcxFileBuffer{data, got, data + (uint32_t(position) < got ? position : got), data + got};
    return 0;
}

void Pcx_FreeWholeFile(PcxFileBuffer* buffer)
{
    // The buffer is emptied after the release, so a second call does nothing.
    if (buffer->data) pcx_services->Free(buffer->data);
    *buffer = PcxFileBuffer{};
}

// On success the picture's block passes to the caller, unlocked; on failure `image` is not
// written.
int Pcx_ReadImage(SysFile file, PcxImage* image, int rotate)
{
    SystemServices* s = pcx_services;
    PcxFileBuffer buffer;
    if (Pcx_ReadWholeFile(file, &buffer) != 0)
    {
        s->LogError("Pcx_ReadImage: FAIL!!!\n");
        return 1;
    }
    pcx_Header h{};
    // pcx_ReadHeader reads fixed offsets without a length check, so the full header must be there
    // first.
    bool ok = uint32_t(buffer.end - buffer.cursor) >= PCX_HEADER_BYTES;
    if (!ok) s->LogError("pcx_ReadHeader: Header ID number not valid\n");
    ok = ok && pcx_ReadHeader(buffer.cursor, &h);
    const uint8_t* in = buffer.cursor + (ok ? PCX_HEADER_BYTES : 0);
    // A run of two bytes gives at most 63 values: a size the data could never fill is a
    // damaged header, not a short picture.
    if (ok && uint64_t(h.stride) * uint64_t(h.height) > 63u * uint64_t(buffer.end - in))
    {
        s->LogError("pcx_ReadHeader: <%d x %d> is more than the picture's data holds.\n", h.width,
                    h.height);
        ok = false;
    }
    if (!ok)
    {
        s->LogError("Pcx_ReadImage: FAIL!!!\n");
        Pcx_FreeWholeFile(&buffer);
        return 1;
    }
    const uint32_t bytes = uint32_t(h.width) * uint32_t(h.height) * uint32_t(h.bytesPerPixel);
    MHANDLE block = s->HandleAlloc(bytes);
    uint8_t* pixels = block ? static_cast<uint8_t*>(s->HandleLock(block)) : nullptr;
    if (!pixels)
    {
        // The handle may exist although locking it failed; it must then be freed here.
        if (block) s->HandleFree(block);
        Pcx_FreeWholeFile(&buffer);
        return 1;
    }
    // Data that ends early still gives a picture, with the pixels not reached left at 0.
    memset(pixels, 0, bytes);
    const int32_t width = h.width, height = h.height;
    if (!rotate)
    {
        const bool complete = pcx_Decode(in, buffer.end, width, h.stride, height,
                                         [&](int32_t row, int32_t x, uint8_t v)
                                         { pixels[size_t(row) * size_t(width) + size_t(x)] = v; });
        if (!complete) s->LogWarning("Pcx_ReadImage: EOF during read!\n");
        *image = PcxImage{block, width, height, h.bytesPerPixel};
    }
    else
    {
        // A quarter turn clockwise: file row r becomes column height - 1 - r.
        pcx_Decode(in, buffer.end, width, h.stride, height,
                   [&](int32_t row, int32_t x, uint8_t v)
                   { pixels[size_t(x) * size_t(height) + size_t(height - 1 - row)] = v; });
        *image = PcxImage{block, height, width, h.bytesPerPixel};
    }
    s->HandleUnlock(block);
    Pcx_FreeWholeFile(&buffer);
    return 0;
}

// Expects the file to stand at the marker byte before the colours. Entries are stored as they are
// read, so a failure part way leaves the earlier ones changed.
int Pcx_ReadPal(SysFile file, uint32_t* palette)
{
    SystemServices* s = pcx_services;
    uint8_t marker;
    if (s->FileRead(file, &marker, 1) != 1)
    {
        s->LogError("Pcx_ReadPal: Only got %d rgb triplets on the read\n", 0);
        return 1;
    }
    for (int i = 0; i < 256; ++i)
    {
        uint8_t rgb[3];
        if (s->FileRead(file, rgb, 3) != 3)
        {
            s->LogError("Pcx_ReadPal: Only got %d rgb triplets on the read\n", i);
            return 1;
        }
        // Red ends up in the lowest byte: 10 20 30 in hex becomes 0x00302010. Pcx_WriteImage takes
        // the colours apart in the same order.
        palette[i] = uint32_t(rgb[0]) | (uint32_t(rgb[1]) << 8) | (uint32_t(rgb[2]) << 16);
        // The end of the file is an error only while triplets are still due; after the last one it
        // is expected.
        if (i < 255 && s->FileEof(file))
        {
            s->LogError("Pcx_ReadPal: Only got %d rgb triplets on the read\n", i);
            return 1;
        }
    }
    return 0;
}

int Pcx_WriteImage(SysFile file, const GraphBitmap* bitmap, const uint32_t* palette)
{
    SystemServices* s = pcx_services;
    const int32_t width = bitmap->width, height = bitmap->height;
    // The sizes must fit the header's 16-bit fields; a refused bitmap leaves the file untouched.
    if (!bitmap->pixels || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 1;
    const int32_t bpp = bitmap->bytesPerPixel > 0 ? bitmap->bytesPerPixel : 1;
    uint8_t header[PCX_HEADER_BYTES] = {};
    header[0] = 10;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    Bytes_PutU16(header + 4, 0);
    Bytes_PutU16(header + 6, 0);
    // The last column and row are stored, not the counts, to match the 1 that pcx_ReadHeader adds.
    Bytes_PutU16(header + 8, uint16_t(width - 1));
    Bytes_PutU16(header + 10, uint16_t(height - 1));
    Bytes_PutU16(header + 12, uint16_t(width - 1));
    Bytes_PutU16(header + 14, uint16_t(height - 1));
    header[65] = 1;
    Bytes_PutU16(header + 66, uint16_t(bpp * width));
    Bytes_PutU16(header + 68, 2);
    Bytes_PutU16(header + 70, uint16_t(width));
    Bytes_PutU16(header + 72, uint16_t(height));
    if (!pcx_Write(file, header, sizeof(header))) return 1;

    // The worst row has no repeats and only values from 0xC0 up, two bytes for each pixel, so a
    // row can never outgrow this.
    uint8_t* encoded = static_cast<uint8_t*>(s->Alloc(uint32_t(2 * width)));
    if (!encoded) return 1;
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y)
    {
        const uint8_t* row = static_cast<const uint8_t*>(bitmap->pixels) + size_t(y) * width;
        uint32_t n = 0;
        for (int32_t x = 0; x < width;)
        {
            const uint8_t value = row[x];
            // A run stops at 63, the most six bits hold, and at the end of the row, since the
            // decoder cuts runs there. A row of 100 equal pixels becomes runs of 63 and 37.
            int32_t run = 1;
            while (run < 63 && x + run < width && row[x + run] == value) ++run;
            // Only a single value below 0xC0 can stand alone. A single C3 must be written as C1
            // C3, or a reader would take it for a run length.
            if (run == 1 && value < 0xC0)
            {
                encoded[n++] = value;
            }
            else
            {
                encoded[n++] = uint8_t(0xC0 | run);
                encoded[n++] = value;
            }
            x += run;
        }
        ok = pcx_Write(file, encoded, n);
    }
    // Freed before the result is tested, so a failed write does not leak the row buffer.
    s->Free(encoded);
    if (!ok) return 1;
    // Without a palette the file ends after the pixel rows.
    if (palette)
    {
        uint8_t triplets[1 + 768];
        triplets[0] = PCX_PALETTE_MARKER;
        for (int i = 0; i < 256; ++i)
        {
            triplets[1 + 3 * i] = uint8_t(palette[i]);
            triplets[2 + 3 * i] = uint8_t(palette[i] >> 8);
            triplets[3 + 3 * i] = uint8_t(palette[i] >> 16);
        }
        if (!pcx_Write(file, triplets, sizeof(triplets))) return 1;
    }
    return 0;
}
