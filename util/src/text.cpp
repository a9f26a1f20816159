/*
 * Turns font files and a built-in shape table into single handle-allocated font blocks, then
 * measures and draws strings with them on 8-bit and 16-bit bitmaps or as quads on the 3D batch.
 * The readers fill a FontBuild, which text_MakeBlock packs into a block. Drawing locks the
 * context's font, lays out one line at a time, then draws glyph by glyph while moving the
 * context's pen. The services pointer, system font, colour table and 3D links are shared by the
 * whole module, so initialisation and startup must come before loading or drawing.
 */
#include "util/src/text.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/module.h"

namespace
{
constexpr uint32_t TEXT_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t TEXT_TYPE_SPIT = FourCC_Code("SPIT");
// Scale 1.0 in 16.16 fixed point.
constexpr int32_t TEXT_ONE = 0x10000;
constexpr uint32_t TEXT_MAX_FILE = 16u << 20; // far above any font; bounds the read
constexpr int32_t TEXT_MAX_SIZE = 0x7FFF;     // line heights, ascents and glyph sizes
constexpr uint32_t TEXT_MAX_CODES = 65536;    // glyph record numbers are 16-bit
constexpr uint32_t TEXT_SPIT_PACKED = 1024;   // the packed bytes one glyph may need
// Width and starting height of a glyph sheet in texels. It is also the row stride of the texels,
// even after a sheet's height has been cut.
constexpr int32_t TEXT_SHEET = 256;

ModuleLife text_life = {"Text", "Text"};
// Set by the first Text_SysInitialize; file reading, allocation and handle locking here all go
// through it.
SystemServices* PHS = nullptr;
// Built at startup and owned by the module: Text_FreeFont ignores this handle, so callers may pass
// it there like any other font.
MHANDLE text_systemFont = nullptr;
// Maps a glyph pixel value to a palette index when the context has no colour map. Entries 0 and
// 255 are rewritten for each string or character drawn; the others keep their own number.
uint8_t text_colours[256];

// ---------------------------------------------------------------------------------------------
// The built-in font: 4 x 6 cells holding 3 x 5 shapes. Each shape is five octal digits, one row
// each from the top, the high bit the left pixel; the fourth column and the sixth row stay clear.
constexpr uint16_t text_shapes[95] = {
    000000, 022202, 055000, 057575, 036236, 051245, 025253, 022000, // space ! " # $ % & '
    012221, 042224, 005250, 002720, 000024, 000700, 000002, 011244, // ( ) * + , - . /
    075557, 026227, 071747, 071717, 055711, 074717, 074757, 071111, // 0 - 7
    075757, 075717, 002020, 002024, 012421, 007070, 042124, 071202, // 8 9 : ; < = > ?
    075543, 025755, 065656, 034443, 065556, 074747, 074744, 034553, // @ A - G
    055755, 072227, 011152, 055655, 044447, 057755, 065555, 025552, // H - O
    065644, 025563, 065655, 034216, 072222, 055557, 055552, 055775, // P - W
    055255, 055222, 071247, 032223, 044211, 062226, 025000, 000007, // X Y Z [ \ ] ^ _
    042000, 003553, 046556, 003443, 013553, 002563, 012722, 003536, // ` a - g
    046555, 020222, 010116, 045655, 062227, 006775, 006555, 002552, // h - o
    006564, 003531, 005644, 003636, 027223, 005553, 005552, 005577, // p - w
    005255, 005536, 007247, 032623, 022222, 062326, 000630,         // x y z { | } ~
};

// Codes below 32 give an empty shape, so control characters still get a cell but no pixels.
constexpr uint16_t text_Shape(int code)
{
    if (code == 127) return 077777; // a solid block
    return code >= 32 && code < 127 ? text_shapes[code - 32] : 0;
}

// The table in the built-in format: count, cell height, a spare byte, 128 offsets from the start
// of the table, then each glyph's width, height, x and y offsets and its bits, rows running on.
constexpr size_t TEXT_BUILTIN_GLYPH = 4 + 3;
// 4 header bytes, 512 of offsets and 128 glyphs of 7 bytes make 1412.
constexpr size_t TEXT_BUILTIN_SIZE = 4 + 128 * 4 + 128 * TEXT_BUILTIN_GLYPH;
// Runs at compile time and writes the table that text_ReadBuiltIn parses, so the layout must
// change in both together. The x and y offset bytes stay zero from the initialiser.
constexpr std::array<uint8_t, TEXT_BUILTIN_SIZE> text_MakeBuiltIn()
{
    std::array<uint8_t, TEXT_BUILTIN_SIZE> t{};
    t[0] = 128;
    t[2] = 6;
    for (int c = 0; c < 128; ++c)
    {
        const size_t at = 4 + 128 * 4 + size_t(c) * TEXT_BUILTIN_GLYPH;
        // Offsets are stored low byte first. Glyph 65 starts at 516 + 65 * 7 = 971.
        for (int b = 0; b < 4; ++b) t[4 + size_t(c) * 4 + size_t(b)] = uint8_t(at >> (8 * b));
        t[at] = 4;
        t[at + 1] = 6;
        // For 'A', octal 025755, the rows are 2, 5, 7, 5, 5. Row 0 is shifted by 21 and row 4 by
        // 5, which leaves the fourth column and last row clear and gives the bytes 4A EA A0.
        uint32_t bits = 0; // 24 bits: six rows of four
        for (int row = 0; row < 5; ++row)
            bits |= uint32_t((text_Shape(c) >> (3 * (4 - row))) & 7) << (1 + 4 * (5 - row));
        t[at + 4] = uint8_t(bits >> 16);
        t[at + 5] = uint8_t(bits >> 8);
        t[at + 6] = uint8_t(bits);
    }
    return t;
}
constexpr std::array<uint8_t, TEXT_BUILTIN_SIZE> text_builtIn = text_MakeBuiltIn();

// ---------------------------------------------------------------------------------------------
// Reading fonts. Every reader checks each field against the bytes it has, then hands a complete
// description to one function that makes the block.
struct FontBuild
{
    // A last below first marks an empty range until a reader sets it. The index holds one glyph
    // record number for each code from first to last, and the pixels take one byte each.
    int32_t lineHeight = 0, ascent = 0, kept[2] = {0, 0}, first = 0, last = -1;
    std::vector<uint16_t> index;
    std::vector<NfntGlyph> glyphs;
    std::vector<uint8_t> pixels;
};

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16. It keeps the parts of a font
// block aligned for the structures placed there.
inline size_t text_Align(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Packs header, index, glyph records and pixels into one allocation, in that order. The header
// stores offsets from the block's start, so it holds no addresses of its own parts. The output
// handle stays null unless the whole block is made, and the caller then owns it.
int text_MakeBlock(const FontBuild& b, MHANDLE* out)
{
    *out = nullptr;
    const size_t n = b.index.size();
    const size_t indexAt = text_Align(sizeof(NfntFont));
    const size_t glyphAt = indexAt + text_Align(n * 2);
    const size_t pixelAt = glyphAt + b.glyphs.size() * sizeof(NfntGlyph);
    const size_t total = pixelAt + b.pixels.size();
    // The allocator takes a 32-bit size, so a larger total is refused here before the cast could
    // cut it short.
    if (total > 0xFFFFFFFFu) return TEXT_LOAD_NO_MEMORY;
    MHANDLE h = PHS->HandleAlloc ? PHS->HandleAlloc(uint32_t(total)) : nullptr;
    if (!h) return TEXT_LOAD_NO_MEMORY;
    auto* base = static_cast<uint8_t*>(PHS->HandleLock(h));
    auto* f = reinterpret_cast<NfntFont*>(base);
    *f = NfntFont{};
    f->self = h;
    f->lineHeight = b.lineHeight;
    f->ascent = b.ascent;
    f->kept[0] = b.kept[0];
    f->kept[1] = b.kept[1];
    f->first = b.first;
    f->last = b.last;
    f->indexOffset = uint32_t(indexAt);
    f->glyphOffset = uint32_t(glyphAt);
    f->pixelOffset = uint32_t(pixelAt);
    if (n) memcpy(base + indexAt, b.index.data(), n * 2);
    auto* glyphs = reinterpret_cast<NfntGlyph*>(base + glyphAt);
    for (size_t i = 0; i < b.glyphs.size(); ++i)
    {
        glyphs[i] = b.glyphs[i];
        // Top and bottom collect the reach of the glyphs above and below the pen's row; opaque
        // drawing fills that whole span behind each character.
        f->top = std::min(f->top, glyphs[i].yOffset);
        f->bottom = std::max(f->bottom, glyphs[i].yOffset + glyphs[i].height);
    }
    if (!b.pixels.empty()) memcpy(base + pixelAt, b.pixels.data(), b.pixels.size());
    PHS->HandleUnlock(h);
    *out = h;
    return TEXT_LOAD_DONE;
}

// Negative values pass too, down to the same magnitude, which leaves later sums of these fields
// far from 32-bit overflow.
bool text_SaneSize(int32_t v)
{
    return v >= -TEXT_MAX_SIZE && v <= TEXT_MAX_SIZE;
}

// Reads a 32-byte header, 2 index bytes per code, 16 record bytes per code and then the pixels. On
// failure the FontBuild may be partly filled, so the caller must drop it.
int text_ReadNfnt(const uint8_t* d, uint32_t size, FontBuild& b)
{
    if (size < 32) return TEXT_LOAD_BAD_FONT;
    const uint32_t p = Bytes_GetU32(d + 4);
    b.lineHeight = Bytes_GetS32(d + 8);
    b.ascent = Bytes_GetS32(d + 12);
    b.kept[0] = Bytes_GetS32(d + 16);
    b.kept[1] = Bytes_GetS32(d + 20);
    b.first = Bytes_GetS32(d + 24);
    b.last = Bytes_GetS32(d + 28);
    if (!text_SaneSize(b.lineHeight) || !text_SaneSize(b.ascent)) return TEXT_LOAD_BAD_FONT;
    // First is known to be non-negative before the subtraction, so the difference can't overflow.
    // A range of 0 to 65535 is the largest that passes.
    if (b.first < 0 || b.last < b.first || uint64_t(b.last - b.first) >= TEXT_MAX_CODES)
        return TEXT_LOAD_BAD_FONT;
    const uint64_t n = uint64_t(b.last - b.first) + 1;
    // The sum is 64-bit, so a huge pixel size can't wrap round and pass. With 96 codes and 1000
    // pixel bytes the file needs 32 + 1728 + 1000 = 2760; extra bytes at the end are ignored.
    if (32 + 18 * n + p > size) return TEXT_LOAD_BAD_FONT;
    b.index.resize(n);
    b.glyphs.resize(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        b.index[i] = Bytes_GetU16(d + 32 + 2 * i);
        // text_Glyph uses these numbers without a check of its own, so each must name an existing
        // record.
        if (b.index[i] >= n) return TEXT_LOAD_BAD_FONT;
    }
    const uint8_t* r = d + 32 + 2 * n;
    for (uint64_t i = 0; i < n; ++i, r += 16)
    {
        NfntGlyph& g = b.glyphs[i];
        g = NfntGlyph{};
        g.pixelOffset = Bytes_GetU32(r);
        // Advance and offsets are signed bytes, so a glyph may start left of the pen or above its
        // row.
        g.advance = int8_t(r[4]);
        g.xOffset = int8_t(r[5]);
        g.yOffset = int8_t(r[6]);
        g.reserved = r[7];
        const uint32_t w = Bytes_GetU32(r + 8), h = Bytes_GetU32(r + 12);
        if (w > uint32_t(TEXT_MAX_SIZE) || h > uint32_t(TEXT_MAX_SIZE)) return TEXT_LOAD_BAD_FONT;
        // Keeps each glyph's pixels inside the pixel area; the drawing loops rely on it and don't
        // check again. Glyphs may share pixels.
        if (uint64_t(g.pixelOffset) + uint64_t(w) * h > p) return TEXT_LOAD_BAD_FONT;
        g.width = int32_t(w);
        g.height = int32_t(h);
        g.one = 1;
    }
    b.pixels.assign(r, r + p);
    return TEXT_LOAD_DONE;
}

// Reads `count` codes of `bits` bits each, most significant first, from a running bit stream.
struct BitReader
{
    const uint8_t* data;
    uint32_t bit = 0;
    // Returns the next bits as a number and moves on. Read two bits at a time, the byte B4 gives
    // 2, 3, 1, 0. There is no end check: the caller must first make sure that the data holds all
    // the bits it will ask for.
    uint32_t Next(uint32_t bits)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i, ++bit)
            v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
        return v;
    }
};

// Unpacks glyphs of 1 to 4 bits per pixel to one byte per pixel, through a 16-entry colour table
// held in the file. Codes run from 0, and glyph records match them one to one.
int text_ReadSpit(const uint8_t* d, uint32_t size, FontBuild& b)
{
    if (size < 25) return TEXT_LOAD_BAD_FONT;
    uint8_t colours[16];
    colours[0] = 0;
    for (int i = 1; i < 16; ++i) colours[i] = d[6 + i - 1];
    // Value 1 overrides the file's entry with 255, the pixel value that takes the context's text
    // colour. Value 0 stays 0, which non-opaque drawing skips.
    colours[1] = 255;
    const uint32_t bits = d[21];
    const int32_t cell = d[22];
    uint32_t count = Bytes_GetU16(d + 23);
    // Strings are read as bytes, so codes past 255 could not be reached from one.
    if (count > 256) count = 256;
    // At most 4 bits gives values up to 15, which keeps every lookup inside the 16 colours.
    if (bits < 1 || bits > 4 || count == 0) return TEXT_LOAD_BAD_FONT;
    if (25 + 4 * uint64_t(count) > size) return TEXT_LOAD_BAD_FONT;
    // A cell of 12 gives a line height of 13 and an ascent of 10.
    b.lineHeight = cell + 1;
    b.ascent = cell - 2;
    b.kept[0] = 2;
    b.kept[1] = 1;
    b.first = 0;
    b.last = int32_t(count) - 1;
    b.index.resize(count);
    b.glyphs.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        b.index[i] = uint16_t(i);
        NfntGlyph& g = b.glyphs[i];
        g = NfntGlyph{};
        g.one = 1;
        // Set before the empty-glyph exit, so even a glyph without pixels has an offset within the
        // pixel area.
        g.pixelOffset = uint32_t(b.pixels.size());
        const uint32_t offset = Bytes_GetU32(d + 25 + 4 * i);
        if (offset == 0) continue; // no glyph for this code
        // Glyph offsets count from byte 21 of the file, not from its start.
        const uint64_t at = 21 + uint64_t(offset);
        if (at + 4 > size) return TEXT_LOAD_BAD_FONT;
        const uint32_t w = d[at], h = d[at + 1], xo = d[at + 2], yo = d[at + 3];
        const uint64_t codes = uint64_t(w) * h;
        // At 4 bits per pixel, 2047 pixels give 1023 + 1 = 1024 and pass, while 2048 give 1025 and
        // fail.
        if (codes * bits / 8 + 1 > TEXT_SPIT_PACKED) return TEXT_LOAD_BAD_FONT;
        // The packed size is rounded up, since a last partial byte must be present too: 9 pixels
        // at 1 bit need 2 bytes.
        if (at + 4 + (codes * bits + 7) / 8 > size) return TEXT_LOAD_BAD_FONT;
        g.width = int32_t(w);
        g.height = int32_t(h);
        g.xOffset = int32_t(xo);
        // The file counts rows from the cell's top, while glyphs are placed from the pen's row.
        // With an ascent of 10, a stored 3 becomes -7.
        g.yOffset = int32_t(yo) - b.ascent;
        g.advance = int32_t(w + xo);
        BitReader in{d + at + 4};
        for (uint64_t k = 0; k < codes; ++k) b.pixels.push_back(colours[in.Next(bits)]);
    }
    return TEXT_LOAD_DONE;
}

// Loads the compiled-in table through the same FontBuild as the file readers. An entry that
// doesn't fit the table leaves an empty glyph of zero width, so this always reports success.
int text_ReadBuiltIn(FontBuild& b)
{
    const uint8_t* d = text_builtIn.data();
    const uint32_t size = uint32_t(text_builtIn.size());
    const uint32_t count = Bytes_GetU16(d);
    b.lineHeight = 6;
    b.ascent = 5;
    b.kept[0] = 0;
    b.kept[1] = 1;
    b.first = 0;
    b.last = 127;
    b.index.resize(128);
    b.glyphs.resize(128);
    for (uint32_t i = 0; i < 128; ++i)
    {
        b.index[i] = uint16_t(i);
        NfntGlyph& g = b.glyphs[i];
        g = NfntGlyph{};
        g.one = 1;
        g.pixelOffset = uint32_t(b.pixels.size());
        if (i >= count || 4 + 4 * i + 4 > size) continue;
        const uint32_t at = Bytes_GetU32(d + 4 + 4 * i);
        if (uint64_t(at) + 4 > size) continue;
        const uint32_t w = d[at], h = d[at + 1];
        if (uint64_t(at) + 4 + (w * h + 7) / 8 > size) continue;
        g.width = int32_t(w);
        g.height = int32_t(h);
        g.xOffset = int8_t(d[at + 2]);
        // The ascent of 5 is taken off, so a cell's top row lies 5 above the pen and its clear
        // sixth row on the pen's own row.
        g.yOffset = int8_t(d[at + 3]) - 5;
        g.advance = g.width + g.xOffset;
        BitReader in{d + at + 4};
        // Set bits become 255 and take the text colour; clear bits become 0 and take the
        // background, or are skipped.
        for (uint32_t k = 0; k < w * h; ++k) b.pixels.push_back(in.Next(1) ? 255 : 0);
    }
    return TEXT_LOAD_DONE;
}

// The whole of an open file, or false when it is too large to be a font.
bool text_ReadAll(SysFile file, std::vector<uint8_t>& out)
{
    uint8_t chunk[4096];
    uint32_t got;
    while ((got = PHS->FileRead(file, chunk, sizeof(chunk))) > 0)
    {
        // Tested before the append, so the buffer never grows past the limit.
        if (out.size() + got > TEXT_MAX_FILE) return false;
        out.insert(out.end(), chunk, chunk + got);
    }
    return true;
}

// The file is closed before its bytes are judged, so no result leaves it open. An empty file comes
// back as a bad font, because it is shorter than either header.
int text_LoadFile(const char* name, bool spit, MHANDLE* font)
{
    *font = nullptr;
    SysFile file = PHS->FileOpen(name, "rb");
    if (!file) return TEXT_LOAD_NO_FILE;
    std::vector<uint8_t> data;
    const bool whole = text_ReadAll(file, data);
    PHS->FileClose(file);
    if (!whole) return TEXT_LOAD_BAD_FONT;
    return Text_ReadFont(data.data(), uint32_t(data.size()), spit, font);
}

// ---------------------------------------------------------------------------------------------
// Glyph sheets for the 3D card.
TextLinks text_links{};

// Releases what Text_BuildGlyphSheets made and clears the fields, so the sheets can be built
// again. It also cleans up a half-finished build, since sheetCount covers only complete sheets.
void text_FreeSheets(NfntFont* f)
{
    for (uint32_t i = 0; i < f->sheetCount; ++i)
    {
        // The card texture, made by texture management on the sheet's first use, goes back
        // with the texels it was made from.
        if (text_links.FreeFontTexture) text_links.FreeFontTexture(f->sheets[i]);
        PHS->Free(f->sheets[i]->texels);
        PHS->Free(f->sheets[i]);
    }
    if (f->sheets) PHS->Free(f->sheets);
    if (f->glyphTextures) PHS->Free(f->glyphTextures);
    f->sheets = nullptr;
    f->glyphTextures = nullptr;
    f->sheetCount = f->sheetCapacity = 0;
}

// Adds a cleared sheet to the font, or returns null. The count goes up only at the end, so a
// failure leaves the font's list valid for text_FreeSheets.
TextGlyphSheet* text_NewSheet(NfntFont* f)
{
    if (f->sheetCount == f->sheetCapacity)
    {
        // The pointer list grows five at a time. The result goes to a local first, so the font
        // keeps its old list if growing fails.
        const uint32_t bytes = (f->sheetCapacity + 5) * uint32_t(sizeof(TextGlyphSheet*));
        auto* grown = static_cast<TextGlyphSheet**>(f->sheets ? PHS->Realloc(f->sheets, bytes)
                                                              : PHS->Alloc(bytes));
        if (!grown) return nullptr;
        f->sheets = grown;
        f->sheetCapacity += 5;
    }
    auto* s = static_cast<TextGlyphSheet*>(PHS->Alloc(sizeof(TextGlyphSheet)));
    if (!s) return nullptr;
    s->texels = static_cast<uint8_t*>(PHS->Alloc(TEXT_SHEET * TEXT_SHEET));
    if (!s->texels)
    {
        PHS->Free(s);
        return nullptr;
    }
    // Gaps between and below the glyphs must read as 0, as unset glyph pixels do.
    memset(s->texels, 0, TEXT_SHEET * TEXT_SHEET);
    s->width = TEXT_SHEET;
    s->height = TEXT_SHEET;
    s->bytesPerTexel = 1;
    s->cardTexture = nullptr;
    f->sheets[f->sheetCount++] = s;
    return s;
}

// Halves the sheet while its glyphs use less than half of it, and turns the glyphs' texel
// corners (held in the texture records until now) into 0..1 coordinates.
void text_FinishSheet(NfntFont* f, TextGlyphSheet* s, int32_t used)
{
    while (s->height > 1 && used < s->height / 2) s->height /= 2;
    // With 60 rows used, the height goes 256, 128, 64 and stops there, and a corner at row 48
    // becomes 0.75. With exactly 64 used it stops at 128. Each sheet must be finished only once,
    // or its corners would be divided again.
    const uint32_t n = uint32_t(f->last - f->first + 1);
    for (uint32_t i = 0; i < n; ++i)
    {
        TextGlyphTexture& t = f->glyphTextures[i];
        // Skips glyphs on other sheets, those not placed yet, and those too large for any sheet,
        // whose sheet is null.
        if (t.sheet != s) continue;
        t.left /= float(s->width);
        t.right /= float(s->width);
        t.top /= float(s->height);
        t.bottom /= float(s->height);
    }
}

// ---------------------------------------------------------------------------------------------
// Layout and drawing.
inline bool text_IsBlank(uint8_t c)
{
    return c == 32 || c == 254;
}
inline bool text_IsLineEnd(uint8_t c)
{
    return c == 13 || c == 10;
}

// Multiplies by a 16.16 scale and rounds up, in 64 bits to avoid overflow. At scale 1.5, 4 becomes
// 6, and 5 becomes 8 rather than 7.5.
int32_t text_Scale(int32_t value, int32_t scale)
{
    return int32_t((int64_t(value) * scale + 0xFFFF) >> 16);
}

// Finds the glyph record through the index, or returns null outside the font's range. The result
// points into the font block, so the font must be locked while it is used.
const NfntGlyph* text_Glyph(const NfntFont* f, int c)
{
    if (c < f->first || c > f->last) return nullptr;
    auto* base = reinterpret_cast<const uint8_t*>(f);
    auto* index = reinterpret_cast<const uint16_t*>(base + f->indexOffset);
    auto* glyphs = reinterpret_cast<const NfntGlyph*>(base + f->glyphOffset);
    return &glyphs[index[c - f->first]];
}

// A code the font lacks counts as 0 wide, which matches text_DrawGlyph leaving the pen where it
// is.
int32_t text_CharWidth(const TextContext* c, const NfntFont* f, int ch)
{
    const NfntGlyph* g = text_Glyph(f, ch);
    return g ? text_Scale(g->advance, c->xScale) : 0;
}

// Layout uses the caller's clip as given, even beyond the bitmap. Without clip and bitmap the area
// is empty.
GraphRect text_Clip(const TextContext* c)
{
    const GraphBitmap* b = c->bitmap;
    GraphRect r = c->clip ? *c->clip : GraphRect{0, 0, b ? b->width : 0, b ? b->height : 0};
    return r;
}

// The clip narrowed to the bitmap, so no clip can take drawing outside its pixels.
GraphRect text_DrawClip(const TextContext* c)
{
    // The context must have a bitmap here. A clip from x -10 with width 50, on a bitmap 30 wide,
    // becomes x 0 with width 30; an area wholly outside gets zero size.
    GraphRect r = text_Clip(c);
    const GraphBitmap* b = c->bitmap;
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(r.x) + r.width, b->width));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(r.y) + r.height, b->height));
    return GraphRect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

struct TextLine
{
    // Width is in scaled pixels, count is the number of bytes to draw from the line's start, and
    // next is where the following line begins.
    int32_t width;
    int32_t count;
    const uint8_t* next; // 0 at the end of the string
};

// Measures one line without drawing or moving the pen. A word joins the committed width only once
// its end is seen, so a line can fall back to the last whole word. Callers loop on next until it
// is null; an empty string still gives one line, and a line break at the end of the text gives an
// empty line after it.
TextLine text_LayOut(const TextContext* c, const NfntFont* f, const uint8_t* p)
{
    const GraphRect clip = text_Clip(c);
    // Room to each side of the pen. Centred text grows both ways, so it gets twice the smaller
    // side: with a clip from 0 to 320 and the pen at 100, that is 200.
    const int64_t left = int64_t(c->penX) - clip.x;
    const int64_t right = int64_t(clip.x) + clip.width - c->penX;
    int64_t avail = right;
    if (c->flags & TEXT_CENTRE)
        avail = 2 * std::min(left, right);
    else if (c->flags & TEXT_RIGHT)
        avail = left;
    const bool wrap = (c->flags & TEXT_WRAP) != 0;

    const uint8_t* start = p;
    // Committed is the width of finished words with the blanks before them, blanks the run since
    // then, and word the one being read.
    int64_t committed = 0, blanks = 0, word = 0;
    const uint8_t* committedEnd = p;
    const uint8_t* wordStart = p;
    bool inWord = false;
    for (const uint8_t* q = p;; ++q)
    {
        const uint8_t ch = *q;
        // True until a first word has been committed; leading blanks don't change it.
        const bool nothingYet = committedEnd == start;
        if (ch == 0)
        {
            if (!wrap || !inWord || committed + blanks + word <= avail || nothingYet)
                return {int32_t(committed + blanks + word), int32_t(q - start), nullptr};
            // The last word moves to the next line and the blanks before it are dropped. wordStart
            // lies past this line's start here, so the caller's loop moves forward.
            return {int32_t(committed), int32_t(committedEnd - start), wordStart};
        }
        if (text_IsLineEnd(ch))
        {
            const uint8_t* next = q + 1;
            // A carriage return and line feed together end one line; the other way round they end
            // two.
            if (ch == 13 && q[1] == 10) ++next;
            // A word too wide for an empty line stays on it: moving it on would never end.
            if (!wrap || !inWord || committed + blanks + word <= avail || nothingYet)
                return {int32_t(committed + blanks + word), int32_t(q - start), next};
            return {int32_t(committed), int32_t(committedEnd - start), wordStart};
        }
        if (text_IsBlank(ch))
        {
            if (inWord)
            {
                if (wrap && committed + blanks + word > avail)
                {
                    // With 40 pixels of room and 8 per character, "ab cdef " commits 16, then
                    // finds 16 + 8 + 32 = 56 too wide. It returns width 16 and count 2, and the
                    // next line starts at 'c'.
                    if (!nothingYet)
                        return {int32_t(committed), int32_t(committedEnd - start), wordStart};
                    // The first word is too wide by itself, so it stays here and the blank after
                    // it is used up.
                    return {int32_t(blanks + word), int32_t(q - start), q + 1};
                }
                committed += blanks + word;
                committedEnd = q;
                blanks = 0;
                word = 0;
                inWord = false;
            }
            blanks += text_CharWidth(c, f, ch);
            continue;
        }
        if (!inWord)
        {
            inWord = true;
            wordStart = q;
        }
        word += text_CharWidth(c, f, ch);
    }
}

// The 16-bit colours of the palette entries in colour format 0 (red 5, green 6, blue 5), made
// again only when the palette changes.
const uint16_t* text_Palette16()
{
    static uint16_t table[256];
    static uint32_t version = 0;
    static bool made = false;
    const uint32_t now = Display_GetPaletteVersion();
    // The made flag is needed because the palette's version could itself be 0 on the first call.
    if (made && now == version) return table;
    uint32_t entries[256] = {};
    Display_GetPaletteRange(entries, 0, 256);
    for (int i = 0; i < 256; ++i)
    {
        const uint32_t e = entries[i];
        const uint32_t r = e & 0xFF, g = (e >> 8) & 0xFF, b = (e >> 16) & 0xFF;
        // The low bits of each part are dropped. The entry 00FF8040 has red 40, green 80 and blue
        // FF, and becomes 441F.
        table[i] = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
    version = now;
    made = true;
    return table;
}

// A context's own map replaces the shared table entirely, so its entries 0 and 255 then decide the
// background and text colours on bitmaps.
const uint8_t* text_Map(const TextContext* c)
{
    return c->colourMap ? c->colourMap : text_colours;
}

// The table is shared by all contexts, so it must be set again before each drawing call.
void text_SetColours(const TextContext* c)
{
    text_colours[0] = uint8_t(c->background);
    text_colours[255] = uint8_t(c->colour);
}

// A palette entry (red in the low byte) as a vertex colour (blue in the low byte), opaque.
uint32_t text_VertexColour(uint32_t index)
{
    uint32_t entry = 0;
    Display_GetPaletteRange(&entry, int(index & 0xFF), 1);
    // The entry 00FF8040 becomes FF4080FF: red and blue change places and the top byte is filled.
    return 0xFF000000u | (entry & 0xFF) << 16 | (entry & 0xFF00) | (entry >> 16 & 0xFF);
}

// Four corners and two triangles on the 3D batch, in the order every screen quad uses.
void text_Quad(float x0, float y0, float x1, float y1, uint32_t colour, uint32_t texture,
               uint32_t flags, const TextGlyphTexture* t)
{
    // Room is reserved before anything is written, and the triangles refer to vertices by the
    // index returned here. Without a glyph texture the coordinates are all 0, as for the plain
    // background box.
    const int32_t n = Display3D_Reserve(4, 2);
    const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    const float l = t ? t->left : 0, r = t ? t->right : 0, top = t ? t->top : 0,
                b = t ? t->bottom : 0;
    const float uv[4][2] = {{l, top}, {l, b}, {r, b}, {r, top}};
    for (int i = 0; i < 4; ++i)
        Display3DVertices[n + i] = Display3DVertex{
            corners[i][0], corners[i][1], 0.0f, 1.0f, colour, 0, uv[i][0], uv[i][1]};
    const uint32_t f = uint32_t(n);
    Display3DTriangles[Display3DTriangleCount++] = {{f, f + 1, f + 2}, texture, flags};
    Display3DTriangles[Display3DTriangleCount++] = {{f, f + 2, f + 3}, texture, flags};
    Display3DVertexCount += 4;
}

void text_GlyphQuad(const TextContext* c, const NfntFont* f, int ch, int32_t gx, int32_t gy,
                    int32_t w, int32_t h)
{
    if (!Display3DVertices || !Display3DTriangles || !f->glyphTextures || w <= 0 || h <= 0) return;
    // Indexed by character code rather than glyph record, the same order in which
    // Text_BuildGlyphSheets fills the array. text_DrawGlyph has already checked the code's range.
    const TextGlyphTexture& t = f->glyphTextures[ch - f->first];
    if (!t.sheet) return;
    // The texture first: making it may draw what the batch holds.
    const uint32_t texture = text_links.GetFontTexture ? text_links.GetFontTexture(t.sheet) : 0;
    if (texture == 0) return; // a glyph without its sheet on the card would be a solid block
    text_Quad(float(gx), float(gy), float(gx + w), float(gy + h), text_VertexColour(c->colour),
              texture, 0x4000, &t);
}

// A line's background box on the 3D batch, cut to the clip and the bitmap.
void text_BoxQuad(const TextContext* c, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!Display3DVertices || !Display3DTriangles) return;
    GraphRect k = text_DrawClip(c);
    // Edges are worked out in 64 bits so that a far-off pen can't overflow them. A box that misses
    // the clip adds nothing to the batch.
    const int64_t x0 = std::max<int64_t>(x, k.x), y0 = std::max<int64_t>(y, k.y);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, int64_t(k.x) + k.width);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + h, int64_t(k.y) + k.height);
    if (x0 >= x1 || y0 >= y1) return;
    text_Quad(float(x0), float(y0), float(x1), float(y1), text_VertexColour(text_Map(c)[0]), 0,
              0x4023, nullptr);
}

// Draws one character and moves the pen by its scaled advance. The pen moves even when nothing is
// drawn, as with scaled text or no bitmap, so layout and pen stay in step. The font must be
// locked.
void text_DrawGlyph(TextContext* c, NfntFont* f, int ch, bool opaque)
{
    auto* g = const_cast<NfntGlyph*>(text_Glyph(f, ch));
    if (!g) return;
    // The address is worked out again on each draw, because it depends on where the locked block
    // lies now.
    g->pixels = reinterpret_cast<const uint8_t*>(f) + f->pixelOffset + g->pixelOffset;
    const int32_t advance = text_Scale(g->advance, c->xScale);
    const bool scaled = c->xScale != TEXT_ONE || c->yScale != TEXT_ONE;
    GraphBitmap* bm = c->bitmap;
    if (scaled || !bm || !bm->pixels || g->width <= 0)
    {
        c->penX += advance;
        return;
    }
    const int32_t gx = c->penX + g->xOffset, gy = c->penY + g->yOffset;
    const int32_t w = g->width, h = g->height;
    const GraphRect k = text_DrawClip(c);
    // A glyph whose right or bottom edge just meets the clip's edge also counts as clipped. On
    // 8-bit bitmaps it then takes the loop that tests each pixel.
    const bool clipped = gx < k.x || gy < k.y || int64_t(gx) + w >= int64_t(k.x) + k.width ||
                         int64_t(gy) + h >= int64_t(k.y) + k.height;
    const uint8_t* map = text_Map(c);
    auto inside = [&](int64_t x, int64_t y)
    { return x >= k.x && y >= k.y && x < int64_t(k.x) + k.width && y < int64_t(k.y) + k.height; };

    if (c->flags & TEXT_3D)
    {
        // Glyph quads go out on the 3D batch; the sheets they sample are made here on first use.
        if (!opaque && !clipped)
        {
            // If building fails the font has no glyph textures, text_GlyphQuad draws nothing, and
            // the next glyph tries again.
            if (!f->sheets) Text_BuildGlyphSheets(f);
            text_GlyphQuad(c, f, ch, gx, gy, w, h);
        }
    }
    else if (bm->bytesPerPixel == 1 && opaque)
    {
        auto* dst = static_cast<uint8_t*>(bm->pixels);
        // The box is cut to the clip before the loops, so a glyph far wider or a font far
        // taller than the bitmap costs only the pixels it can reach.
        const int64_t y0 = std::max<int64_t>(int64_t(c->penY) + f->top, k.y);
        const int64_t y1 = std::min<int64_t>(int64_t(c->penY) + f->bottom, int64_t(k.y) + k.height);
        const int64_t x0 = std::max<int64_t>(gx, k.x);
        const int64_t x1 = std::min<int64_t>(int64_t(gx) + w, int64_t(k.x) + k.width);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x)
            {
                const int64_t row = y - gy;
                // Rows above or below the glyph's own take the background, as do its 0 pixels.
                const uint8_t v =
                    (row >= 0 && row < h) ? map[g->pixels[row * w + (x - gx)]] : map[0];
                dst[int64_t(y) * bm->width + x] = v;
            }
    }
    else if (bm->bytesPerPixel == 1)
    {
        auto* dst = static_cast<uint8_t*>(bm->pixels);
        const uint8_t* src = g->pixels;
        if (!clipped)
        {
            for (int32_t y = 0; y < h; ++y)
            {
                // The bitmap's rows are exactly its width apart, counted in pixels. The glyph was
                // found to lie inside the clip, so no test is needed per pixel.
                uint8_t* row = dst + int64_t(gy + y) * bm->width + gx;
                for (int32_t x = 0; x < w; ++x, ++src)
                    if (*src) row[x] = map[*src];
            }
        }
        else
        {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x, ++src)
                    if (*src && inside(int64_t(gx) + x, int64_t(gy) + y))
                        dst[int64_t(gy + y) * bm->width + gx + x] = map[*src];
        }
    }
    else if (bm->bytesPerPixel == 2 && !opaque && !clipped)
    {
        // The map still yields a palette index, which this table turns into the 16-bit colour.
        const uint16_t* pal = text_Palette16();
        auto* dst = static_cast<uint16_t*>(bm->pixels);
        const uint8_t* src = g->pixels;
        for (int32_t y = 0; y < h; ++y)
        {
            uint16_t* row = dst + int64_t(gy + y) * bm->width + gx;
            for (int32_t x = 0; x < w; ++x, ++src)
                if (*src) row[x] = pal[map[*src]];
        }
    }
    c->penX += advance;
}

// A context without a font is fatal. Each caller must unlock the handle again when it is done.
NfntFont* text_LockContextFont(TextContext* c)
{
    if (!c->font) PHS->Fatal("hFont", "util\\src\\text", __LINE__);
    return static_cast<NfntFont*>(PHS->HandleLock(c->font));
}

// Formats into a fixed buffer and draws the result. Returns the number of bytes drawn, not the
// full length that a cut-off string would have had; a formatting error draws an empty string and
// gives 0.
int text_VPrintf(TextContext* c, const char* format, va_list args)
{
    if (!format) return 0;
    NfntFont* f = text_LockContextFont(c);
    char buffer[TEXT_PRINTF_BUFFER];
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    if (n < 0)
        n = 0, buffer[0] = 0;
    else if (n >= TEXT_PRINTF_BUFFER)
        n = TEXT_PRINTF_BUFFER - 1; // cut off, never overflowed
    Text_DrawString(c, f, buffer);
    PHS->HandleUnlock(c->font);
    return n;
}
} // namespace

// ---------------------------------------------------------------------------------------------
int Text_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    static const ModuleDesc entries = {
        Text_SysInitialize, Text_SysTerminate, Text_SysStartup, Text_SysShutdown,
        Text_SysSave,       Text_SysRestore,   nullptr,         nullptr};
    // A repeated call while initialised leaves the first services pointer in place.
    if (text_life.initialised) return ModuleLife_Initialize(text_life, services, desc, entries);
    PHS = services;
    return ModuleLife_Initialize(text_life, services, desc, entries);
}

// Clearing the handle makes the next startup build a new system font.
void Text_SysTerminate(void)
{
    ModuleLife_Terminate(text_life);
    // The system font lives as long as the handle heap; it is never given back.
    text_systemFont = nullptr;
}

// Every path past the first check must end in ModuleLife_EndStartup, with false when the system
// font couldn't be built.
int Text_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(text_life)) return 1;
    Res_RegisterType(TEXT_TYPE_SPIT, Text_FontHandler);
    Res_RegisterType(TEXT_TYPE_NFNT, Text_FontHandler);
    for (int i = 0; i < 256; ++i) text_colours[i] = uint8_t(i);
    // Shutdown leaves the font in place, so a later startup without a terminate between uses it
    // again.
    if (!text_systemFont)
    {
        FontBuild b;
        text_ReadBuiltIn(b);
        if (text_MakeBlock(b, &text_systemFont) != TEXT_LOAD_DONE)
        {
            PHS->LogError("Text_SysStartup: Failed to initialize system font\n");
            return ModuleLife_EndStartup(text_life, false);
        }
    }
    return ModuleLife_EndStartup(text_life, true);
}

void Text_SysShutdown(void)
{
    ModuleLife_Shutdown(text_life);
}

// Fonts and colours are not saved; the block is an empty marker whose tag must match the one in
// Text_SysRestore. Returns 0 on success.
int Text_SysSave(SysWriteFunc write)
{
    PHS->LogStatus("Saving: Text System");
    const bool ok = ModuleLife_WriteEmptyBlock(write, "TxtB") == 0;
    PHS->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Text_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(text_life, read, "TxtB");
}

// Hands out the module's own table for the 3D side to fill in. While an entry is null, its call is
// skipped and glyph quads aren't drawn.
TextLinks* Text_GetLinks(void)
{
    return &text_links;
}

MHANDLE Text_GetSystemFont(void)
{
    return text_systemFont;
}

// Parses a font in memory. The block gets copies of everything, so the data may be released
// afterwards. The caller owns the new font and gives it back with Text_FreeFont; on failure the
// handle is null.
int Text_ReadFont(const uint8_t* data, uint32_t size, bool spit, MHANDLE* font)
{
    *font = nullptr;
    if (!data) return TEXT_LOAD_BAD_FONT;
    FontBuild b;
    const int read = spit ? text_ReadSpit(data, size, b) : text_ReadNfnt(data, size, b);
    if (read != TEXT_LOAD_DONE) return read;
    return text_MakeBlock(b, font);
}

int Text_LoadFontFile(const char* name, MHANDLE* font)
{
    return text_LoadFile(name, false, font);
}

// Serves load, free and size requests for both font types. Returns 1 when handled and 0 for a
// failure or an unknown request.
int32_t Text_FontHandler(ResRequest* request)
{
    switch (request->op)
    {
        case RES_OP_LOAD:
        {
            if (request->type != TEXT_TYPE_NFNT && request->type != TEXT_TYPE_SPIT) return 0;
            MHANDLE font = nullptr;
            if (text_LoadFile(request->name, request->type == TEXT_TYPE_SPIT, &font) != 0) return 0;
            const ResHandle handle = reinterpret_cast<ResHandle>(font);
            if (Res_RegisterHandle(request->type, request->name, handle) != 1)
            {
                // Without a registration nothing else would hold the handle, so the font is freed
                // here.
                Text_FreeFont(font);
                return 0;
            }
            return 1;
        }
        case RES_OP_FREE:
            Text_FreeFont(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        case RES_OP_SIZE:
            request->result = Memory_GetHandleSize(reinterpret_cast<MHANDLE>(request->handle));
            return 1;
        default:
            return 0;
    }
}

void Text_FreeFont(MHANDLE font)
{
    if (!font || font == text_systemFont) return;
    auto* f = static_cast<NfntFont*>(PHS->HandleLock(font));
    // The pointers to the sheets lie in the font block, so they must be released before the block
    // goes.
    text_FreeSheets(f);
    PHS->HandleUnlock(font);
    PHS->HandleFree(font);
}

void Text_InitContext(TextContext* context, GraphBitmap* bitmap, const GraphRect* clip)
{
    *context = TextContext{};
    // Bitmap and clip are kept as pointers, so both must outlive the context's use.
    context->bitmap = bitmap;
    context->clip = clip;
    context->font = text_systemFont;
    context->penX = 0;
    context->penY = 0;
    if (text_systemFont)
    {
        auto* f = static_cast<NfntFont*>(PHS->HandleLock(text_systemFont));
        // The pen's row is the baseline, so starting at the ascent puts the first line's top at
        // row 0. Before startup there is no system font: the pen stays at 0 and the context needs
        // a font before drawing.
        context->penY = f->ascent;
        PHS->HandleUnlock(text_systemFont);
    }
    context->colour = 255;
    context->background = 0;
    context->xScale = TEXT_ONE;
    context->yScale = TEXT_ONE;
    context->flags = 0;
    context->colourMap = nullptr;
}

const NfntGlyph* Text_GetGlyph(const NfntFont* font, int character)
{
    return font ? text_Glyph(font, character) : nullptr;
}

int32_t Text_GetCharWidth(TextContext* context, int character)
{
    NfntFont* f = text_LockContextFont(context);
    const int32_t w = text_CharWidth(context, f, character);
    PHS->HandleUnlock(context->font);
    return w;
}

// Returns the widest line, with breaks and wrapping just as drawing would place them. The
// context's pen doesn't move, and a null string counts as empty.
int32_t Text_GetStringWidth(TextContext* context, const char* string)
{
    NfntFont* f = text_LockContextFont(context);
    TextContext walk = *context;
    int32_t widest = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(string ? string : "");
    while (p)
    {
        const TextLine line = text_LayOut(&walk, f, p);
        widest = std::max(widest, line.width);
        p = line.next;
    }
    PHS->HandleUnlock(context->font);
    return widest;
}

// A null or empty string still counts as one line.
int32_t Text_GetStringHeight(TextContext* context, const char* string)
{
    NfntFont* f = text_LockContextFont(context);
    int32_t lines = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(string ? string : "");
    while (p)
    {
        p = text_LayOut(context, f, p).next;
        ++lines;
    }
    // The line height is scaled before it is multiplied, as in Text_DrawString, so the rounding
    // agrees: three lines of 5 at scale 1.5 give 24, not 23.
    const int32_t height = lines * text_Scale(f->lineHeight, context->yScale);
    PHS->HandleUnlock(context->font);
    return height;
}

// Draws line by line with a font that the caller has locked. Afterwards the pen stands behind the
// last character drawn, so a further call continues from there.
void Text_DrawString(TextContext* context, NfntFont* font, const char* string)
{
    if (!context->font) PHS->Fatal("hFont", "util\\src\\text", __LINE__);
    if (!font || !string) return;
    text_SetColours(context);
    const uint32_t flags = context->flags;
    context->flags &= ~uint32_t(TEXT_BOX); // the box is drawn per line here, not per glyph
    const uint8_t* p = reinterpret_cast<const uint8_t*>(string);
    while (p)
    {
        const TextLine line = text_LayOut(context, font, p);
        const int32_t penX = context->penX;
        int32_t x = penX;
        if (flags & TEXT_CENTRE)
            x = penX - line.width / 2;
        else if (flags & TEXT_RIGHT)
            x = penX - line.width;
        GraphBitmap* bm = context->bitmap;
        if ((flags & TEXT_BOX) && (flags & TEXT_3D) && bm)
            text_BoxQuad(context, x, context->penY - font->ascent, line.width, font->lineHeight);
        else if ((flags & TEXT_BOX) && bm && bm->pixels)
        {
            // The 2D bitmaps get their boxes here, the 3D batch its own above.
            uint32_t colour = text_Map(context)[0];
            if (bm->bytesPerPixel == 2) colour = text_Palette16()[colour];
            const GraphRect clip = text_DrawClip(context);
            // The box goes down before the glyphs, which then skip their 0 pixels and let it show
            // through.
            Graph_FillRect(bm, &clip, x, context->penY - font->ascent, line.width, font->lineHeight,
                           colour);
        }
        context->penX = x;
        for (int32_t i = 0; i < line.count; ++i) text_DrawGlyph(context, font, p[i], false);
        p = line.next;
        if (p)
        {
            // Each line is laid out from the original pen column, so it must be put back before
            // the next text_LayOut.
            context->penX = penX;
            context->penY += text_Scale(font->lineHeight, context->yScale);
        }
    }
    context->flags = flags;
}

// Draws a single glyph without alignment, wrapping or line ends, so code 10 is looked up as an
// ordinary character. With the box flag, the background is drawn together with the glyph.
void Text_DrawChar(TextContext* context, int character)
{
    NfntFont* f = text_LockContextFont(context);
    text_SetColours(context);
    text_DrawGlyph(context, f, character, (context->flags & TEXT_BOX) != 0);
    PHS->HandleUnlock(context->font);
}

void Text_PutChar(TextContext* context, int character)
{
    Text_DrawChar(context, character);
}

int Text_Printf(TextContext* context, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = text_VPrintf(context, format, args);
    va_end(args);
    return n;
}

// Takes the same path as Text_Printf and moves the context's pen in the same way.
int Text_PrintfCopy(TextContext* context, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = text_VPrintf(context, format, args);
    va_end(args);
    return n;
}

// Works on a temporary context at scale 1.0, so the final pen position is lost to the caller. The
// y given is the baseline, and a null font is fatal.
int Text_PrintfAt(MHANDLE font, GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                  uint32_t colour, uint32_t background, uint32_t flags, const char* format, ...)
{
    TextContext c{};
    c.bitmap = bitmap;
    c.clip = clip;
    c.font = font;
    c.penX = x;
    c.penY = y;
    c.colour = colour;
    c.background = background;
    c.xScale = TEXT_ONE;
    c.yScale = TEXT_ONE;
    c.flags = flags;
    va_list args;
    va_start(args, format);
    const int n = text_VPrintf(&c, format, args);
    va_end(args);
    return n;
}

// Packs the glyphs in rows from left to right onto 256 x 256 sheets. Returns 0 when the sheets
// exist or were made, and 1 when memory ran out, with nothing left allocated. The 128 built-in
// cells of 4 x 6 take two rows of 64, so their sheet is cut to a height of 16.
int Text_BuildGlyphSheets(NfntFont* f)
{
    if (f->sheets) return 0;
    const uint32_t n = uint32_t(f->last - f->first + 1);
    f->glyphTextures = static_cast<TextGlyphTexture*>(PHS->Alloc(n * sizeof(TextGlyphTexture)));
    if (!f->glyphTextures) return 1;
    // Zeroed entries have a null sheet, the mark for a glyph that has no place on any sheet.
    memset(f->glyphTextures, 0, n * sizeof(TextGlyphTexture));
    TextGlyphSheet* sheet = text_NewSheet(f);
    if (!sheet)
    {
        text_FreeSheets(f);
        return 1;
    }
    int32_t x = 0, y = 0, bottom = 0;
    auto* base = reinterpret_cast<uint8_t*>(f);
    for (uint32_t i = 0; i < n; ++i)
    {
        auto* g = const_cast<NfntGlyph*>(text_Glyph(f, f->first + int32_t(i)));
        const int32_t w = g->width, h = g->height;
        if (w > TEXT_SHEET || h > TEXT_SHEET) continue; // cannot sit on any sheet
        if (x + w > TEXT_SHEET)
        {
            x = 0;
            // A new row starts below the tallest glyph placed on this sheet so far.
            y = bottom;
        }
        if (y + h > TEXT_SHEET)
        {
            // The full sheet is finished before the next is begun, while bottom still holds its
            // used height. A fresh sheet has room for any glyph that passed the size test.
            text_FinishSheet(f, sheet, bottom);
            sheet = text_NewSheet(f);
            if (!sheet)
            {
                text_FreeSheets(f);
                return 1;
            }
            x = y = bottom = 0;
        }
        const uint8_t* src = base + f->pixelOffset + g->pixelOffset;
        for (int32_t r = 0; r < h; ++r)
            memcpy(sheet->texels + (y + r) * TEXT_SHEET + x, src + r * w, size_t(w));
        // Corners are stored in texels for now, since the sheet's final height isn't known until
        // it is finished.
        f->glyphTextures[i] = {float(x), float(y), float(x + w), float(y + h), sheet};
        x += w;
        bottom = std::max(bottom, y + h);
    }
    // The last sheet never reaches the full-sheet branch, so it is finished here.
    text_FinishSheet(f, sheet, bottom);
    return 0;
}
