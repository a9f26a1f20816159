// The Text module: bitmap fonts ('NFNT' with 8-bit glyph pixels, 'SPIT' with packed 1- to 4-bit
// glyphs, and a built-in font that exists before any resource can be read), string layout
// (alignment, word wrap, line breaks) and glyph drawing into 8- and 16-bit bitmaps.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

// One glyph of a font block. Offsets are widened to 32 bits in memory; the files keep 8 bits.
struct NfntGlyph
{
    uint32_t pixelOffset; // from the start of the font's pixels
    int32_t advance;
    int32_t xOffset; // from the pen
    int32_t yOffset; // from the baseline, negative upwards
    uint32_t reserved;
    const uint8_t* pixels; // refreshed from the offset each time the glyph is drawn
    int32_t width;
    int32_t height;
    int32_t one;
};

// Where a glyph sits on a 3D glyph sheet: u and v across the sheet, 0..1.
struct TextGlyphSheet;
struct TextGlyphTexture
{
    float left, top, right, bottom;
    TextGlyphSheet* sheet;
};

struct TextGlyphSheet
{
    uint8_t* texels;
    int32_t width; // 256
    int32_t height;
    int32_t bytesPerTexel; // 1
    void* cardTexture;     // made by texture management on the sheet's first use
};

// The head of a font block; the index table, the glyph records and the pixels follow it.
struct NfntFont
{
    MHANDLE self;
    int32_t lineHeight;
    int32_t ascent; // rows from the top of a line to its baseline
    int32_t kept[2];
    int32_t top;    // smallest glyph y offset (0 or negative)
    int32_t bottom; // largest glyph y offset plus height (0 or positive)
    int32_t first;
    int32_t last;
    uint32_t indexOffset; // from the start of the block
    uint32_t glyphOffset;
    uint32_t pixelOffset;
    TextGlyphSheet** sheets; // 0 until the font is first drawn on a 3D card
    uint32_t sheetCount;
    uint32_t sheetCapacity;
    TextGlyphTexture* glyphTextures; // one per character, 0 until then
};

enum TextFlags : uint32_t
{
    TEXT_CENTRE = 0x01,
    TEXT_RIGHT = 0x02, // end at the pen
    TEXT_WRAP = 0x04,  // wrap words at the clip edge
    TEXT_BOX = 0x08,   // background box behind each line
    TEXT_3D = 0x10     // draw through the 3D batch
};

struct TextContext
{
    GraphBitmap* bitmap; // or a locked DisplayBufferDesc
    const GraphRect* clip;
    MHANDLE font;
    int32_t penX;
    int32_t penY; // baseline of the current line
    uint32_t colour;
    uint32_t background;
    int32_t xScale; // 16.16
    int32_t yScale;
    uint32_t flags;
    uint8_t* colourMap; // 256 entries, or 0 for the module's table
};

// The card textures of glyph sheets belong to the level content's texture management, above
// this layer: made on a sheet's first 3D glyph (its slot word, 0 when none could be made) and
// given back when the font is freed.
struct TextLinks
{
    uint32_t (*GetFontTexture)(TextGlyphSheet* sheet);
    void (*FreeFontTexture)(TextGlyphSheet* sheet);
};
TextLinks* Text_GetLinks(void);

// Text_LoadFontFile results.
enum TextLoadResult : int
{
    TEXT_LOAD_DONE = 0,
    TEXT_LOAD_NO_MEMORY = 1,
    TEXT_LOAD_NO_FILE = 2,
    TEXT_LOAD_BAD_FONT = 3
};

constexpr int TEXT_PRINTF_BUFFER = 1004;

int Text_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Text_SysTerminate(void);
int Text_SysStartup(void);
void Text_SysShutdown(void);
int Text_SysSave(SysWriteFunc write);
int Text_SysRestore(SysReadFunc read);

MHANDLE Text_GetSystemFont(void);
int32_t Text_FontHandler(ResRequest* request);
int Text_LoadFontFile(const char* name, MHANDLE* font);
// Reads a font from bytes in memory; `spit` chooses the packed format. Same results.
int Text_ReadFont(const uint8_t* data, uint32_t size, bool spit, MHANDLE* font);
void Text_FreeFont(MHANDLE font);

void Text_InitContext(TextContext* context, GraphBitmap* bitmap, const GraphRect* clip);
int32_t Text_GetCharWidth(TextContext* context, int character);
int32_t Text_GetStringWidth(TextContext* context, const char* string);
int32_t Text_GetStringHeight(TextContext* context, const char* string);
void Text_DrawString(TextContext* context, NfntFont* font, const char* string);
void Text_DrawChar(TextContext* context, int character);
void Text_PutChar(TextContext* context, int character);
int Text_Printf(TextContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int Text_PrintfCopy(TextContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int Text_PrintfAt(MHANDLE font, GraphBitmap* bitmap, const GraphRect* clip, int32_t x, int32_t y,
                  uint32_t colour, uint32_t background, uint32_t flags, const char* format, ...)
    __attribute__((format(printf, 9, 10)));

// The glyph record of a character, or 0 when the font has none (for drawing and tests).
const NfntGlyph* Text_GetGlyph(const NfntFont* font, int character);
// Lays the font's glyphs out on 3D glyph sheets, once; 0 = done, 1 = no memory.
int Text_BuildGlyphSheets(NfntFont* font);
