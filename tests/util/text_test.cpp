#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/text.h"

namespace
{
namespace fs = std::filesystem;

struct Glyph
{
    // The meaning of yo depends on the format: MakeNfnt stores it relative to the baseline,
    // negative upwards, while a 'SPIT' glyph counts it down from the top of its cell. MakeSpit
    // does not write advance, as that format has no field for it.
    int w, h, xo, yo, advance;
    std::vector<uint8_t> pixels; // w x h
};

// An 'NFNT' file: every code first..last maps to the record of the same position.
std::string MakeNfnt(int first, const std::vector<Glyph>& glyphs, int lineHeight = 8,
                     int ascent = 7)
{
    const int n = int(glyphs.size());
    std::vector<uint8_t> pixels;
    // A 32-byte header, then for each glyph a 2-byte index entry and a 16-byte record; the pixels
    // follow at the end.
    std::string out(32 + 18 * size_t(n), '\0');
    auto* d = reinterpret_cast<uint8_t*>(out.data());
    Bytes_PutU32(d + 8, uint32_t(lineHeight));
    Bytes_PutU32(d + 12, uint32_t(ascent));
    Bytes_PutU32(d + 24, uint32_t(first));
    Bytes_PutU32(d + 28, uint32_t(first + n - 1));
    for (int i = 0; i < n; ++i)
    {
        Bytes_PutU16(d + 32 + 2 * i, uint16_t(i));
        // The records start after the whole index table: with two glyphs at 32 + 4 = 36.
        uint8_t* r = d + 32 + 2 * n + 16 * i;
        // Offsets count from the start of the pixel area, so the second 2 x 3 glyph gets 6.
        Bytes_PutU32(r, uint32_t(pixels.size()));
        r[4] = uint8_t(glyphs[size_t(i)].advance);
        r[5] = uint8_t(glyphs[size_t(i)].xo);
        r[6] = uint8_t(glyphs[size_t(i)].yo);
        Bytes_PutU32(r + 8, uint32_t(glyphs[size_t(i)].w));
        Bytes_PutU32(r + 12, uint32_t(glyphs[size_t(i)].h));
        pixels.insert(pixels.end(), glyphs[size_t(i)].pixels.begin(),
                      glyphs[size_t(i)].pixels.end());
    }
    // The pixel total is known only after the loop, and it has to be written before the append,
    // which may move the buffer that d points into.
    Bytes_PutU32(d + 4, uint32_t(pixels.size()));
    out.append(pixels.begin(), pixels.end());
    return out;
}

// The test font: codes 65 ('A') and 66 ('B'), 2 x 3 glyphs of pixel values 1 and 255.
std::string TestNfnt()
{
    // The offsets differ on purpose: 'A' covers rows -3 to -1 and 'B' rows -2 to 0 around the
    // baseline, so the font's top comes from one glyph and its bottom from the other.
    return MakeNfnt(
        65, {{2, 3, 0, -3, 3, {255, 1, 0, 255, 255, 0}}, {2, 3, 1, -2, 4, {1, 1, 1, 1, 1, 1}}});
}

// A 'SPIT' file of `bits` bits per pixel with one glyph per code (codes with no pixels get 0).
std::string MakeSpit(int bits, int cell, const std::vector<Glyph>& glyphs)
{
    // A 25-byte header and a 4-byte offset for each glyph; the glyphs are appended behind them.
    std::string out(25 + 4 * glyphs.size(), '\0');
    for (int i = 0; i < 15; ++i) out[size_t(6 + i)] = char(100 + i); // code k -> 99 + k
    out[21] = char(bits);
    out[22] = char(cell);
    Bytes_PutU16(&out[23], uint16_t(glyphs.size()));
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const Glyph& g = glyphs[i];
        if (g.w == 0) continue;
        // Offsets count from byte 21, the depth byte. With two table entries the first stored
        // glyph starts at 33 and its offset is 12.
        Bytes_PutU32(&out[25 + 4 * i], uint32_t(out.size() - 21));
        out += char(g.w);
        out += char(g.h);
        out += char(g.xo);
        out += char(g.yo);
        // Rounded down plus one, so there is a spare byte when the bits fill whole bytes: 64 x 64
        // at 4 bits gives 2049, not 2048.
        std::vector<uint8_t> packed(size_t(g.w * g.h * bits / 8 + 1), 0);
        for (size_t k = 0; k < g.pixels.size(); ++k)
            for (int b = 0; b < bits; ++b)
                if (g.pixels[k] & (1 << (bits - 1 - b)))
                {
                    // Codes are packed without gaps, highest bit first, and may cross a byte: at 3
                    // bits the third pixel takes bits 6 to 8.
                    const size_t bit = k * size_t(bits) + size_t(b);
                    packed[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                }
        out.append(packed.begin(), packed.end());
    }
    return out;
}

class TextTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ModuleDesc d{};
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        // Fonts, the built-in one included, live behind memory handles, so the handle heap is
        // enabled before Text starts.
        ts.EnableHandleHeap(512);
        ASSERT_EQ(Graph_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Graph_SysStartup(), 0);
        ASSERT_EQ(Text_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Text_SysStartup(), 0);
        ts.ClearLog();
    }
    // Gives the test a zeroed w x h bitmap of bpp bytes per pixel and a context with default
    // settings. The bitmap is set again each time because resizing pixels can move its storage.
    GraphBitmap& Make(int w, int h, int bpp = 1)
    {
        pixels.assign(size_t(w * h * bpp), 0);
        bitmap = GraphBitmap{pixels.data(), w, h, bpp};
        clip = GraphRect{0, 0, w, h};
        // The context refers to clip rather than copying it: tests change clip after this call and
        // expect measuring and drawing to follow.
        Text_InitContext(&ctx, &bitmap, &clip);
        return bitmap;
    }
    // Rows as characters: '.' for 0, otherwise the value's own letter code from a table.
    std::vector<std::string> Picture()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < bitmap.height; ++y)
        {
            std::string row;
            for (int x = 0; x < bitmap.width; ++x)
            {
                // Reads one byte per pixel, so it suits only bitmaps made with bpp 1; the 16-bit
                // test looks at the pixels directly.
                const uint8_t v = pixels[size_t(y * bitmap.width + x)];
                row += v == 0 ? '.' : v == 255 ? '#' : v == 1 ? '1' : v == 7 ? 'b' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // A refused file fails the test without stopping it, so callers check the handle before use
    // where that matters. The caller frees the font.
    MHANDLE Load(const std::string& bytes, bool spit = false)
    {
        MHANDLE h = nullptr;
        EXPECT_EQ(Text_ReadFont(reinterpret_cast<const uint8_t*>(bytes.data()),
                                uint32_t(bytes.size()), spit, &h),
                  TEXT_LOAD_DONE);
        return h;
    }
    NfntFont* Lock(MHANDLE h) { return static_cast<NfntFont*>(ts->HandleLock(h)); }

    TestServices ts;
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
    GraphRect clip{};
    TextContext ctx{};
};

TEST_F(TextTest, LifecycleSaveBlockAndRestore)
{
    // SetUp has already started the module; it is taken down here so that the calls below begin
    // from the uninitialized state.
    Text_SysShutdown();
    Text_SysTerminate();
    ts.ClearLog();
    ModuleDesc d{};
    EXPECT_EQ(Text_SysStartup(), 1);
    ASSERT_EQ(Text_SysInitialize(ts, &d), 0);
    EXPECT_EQ(d.Save, Text_SysSave);
    EXPECT_EQ(d.Restore, Text_SysRestore);
    EXPECT_EQ(d.Pause, nullptr);
    EXPECT_EQ(Text_SysInitialize(ts, &d), 1);
    ASSERT_EQ(Text_SysStartup(), 0);
    EXPECT_EQ(Text_SysStartup(), 1);
    // Static, as is the read position below, because the callbacks are lambdas without captures
    // and can reach only static locals.
    static std::vector<uint8_t> block;
    block.clear();
    ASSERT_EQ(Text_SysSave(
                  [](const void* p, uint32_t n)
                  {
                      block.insert(block.end(), static_cast<const uint8_t*>(p),
                                   static_cast<const uint8_t*>(p) + n);
                      return 0;
                  }),
              0);
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(memcmp(block.data(), "TxtB\1\0\0\0\0\0\0\0", 12), 0);
    static size_t at;
    at = 0;
    auto reader = [](void* p, uint32_t n)
    {
        memcpy(p, block.data() + at, n);
        at += n;
        return 0;
    };
    EXPECT_EQ(Text_SysRestore(reader), 0);
    // Byte 4 is the low byte of the version, so the block now claims version 2 and must be
    // refused.
    block[4] = 2;
    at = 0;
    EXPECT_EQ(Text_SysRestore(reader), 1);
    Text_SysShutdown();
    // The second shutdown still writes its status line, and it alone adds the error about a
    // stopped module.
    Text_SysShutdown();
    Text_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Startup: Text System (Fail)\n"
              "Initialize: Text System (Success)\nInitialize: Text System (Fail)\n"
              "Startup: Text System (Success)\nStartup: Text System (Fail)\n"
              "Saving: Text System(Success)\nRestoring: Text System (Success)\n"
              "Restoring: Text System (Fail)\nShutdown: Text System.\nShutdown: Text System.\n"
              "Terminate: Text System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Text_SysStartup: Attempt to Start uninitialized Text system\n"
              "Text_SysInitialize: Attempt to reinitialize Text system\n"
              "Text_SysStartup: Attempt to restart Text system\n"
              "Text_SysShutdown: Attempt to shutdown stopped Text module\n");
}

TEST_F(TextTest, SystemFontAndContextDefaults)
{
    Make(16, 8);
    ASSERT_NE(Text_GetSystemFont(), nullptr);
    EXPECT_EQ(ctx.font, Text_GetSystemFont());
    EXPECT_EQ(ctx.penX, 0);
    // Equal to the font's ascent, which puts the top of the first line on row 0.
    EXPECT_EQ(ctx.penY, 5);
    EXPECT_EQ(ctx.colour, 255u);
    // Scales are 16.16 fixed point, so this is 1.0.
    EXPECT_EQ(ctx.xScale, 0x10000);
    EXPECT_EQ(Text_GetCharWidth(&ctx, 127), 4);
    EXPECT_EQ(Text_GetCharWidth(&ctx, 'A'), 4);
    // Codes outside the font's range have no glyph and measure 0.
    EXPECT_EQ(Text_GetCharWidth(&ctx, 128), 0);
    NfntFont* f = Lock(Text_GetSystemFont());
    EXPECT_EQ(f->lineHeight, 6);
    EXPECT_EQ(f->ascent, 5);
    EXPECT_EQ(f->first, 0);
    EXPECT_EQ(f->last, 127);
    EXPECT_EQ(f->top, -5);
    EXPECT_EQ(f->bottom, 1);
    ts->HandleUnlock(Text_GetSystemFont());
    // The system font is never freed, neither directly nor by the resource manager.
    Text_FreeFont(Text_GetSystemFont());
    ResRequest free{RES_OP_FREE, "X", FourCC_Code("NFNT"), (ResHandle)Text_GetSystemFont(), 0};
    // The handler answers the request as served, yet the font stays usable, as the width check
    // after it shows.
    EXPECT_EQ(Text_FontHandler(&free), 1);
    EXPECT_EQ(Text_GetCharWidth(&ctx, 127), 4);

    // The built-in font's set pixels have the value 255, which the context replaces with its
    // colour, here 7.
    ctx.colour = 7;
    Text_DrawString(&ctx, Lock(ctx.font), "0");
    EXPECT_EQ(Picture(),
              (std::vector<std::string>{"bbb.............", "b.b.............", "b.b.............",
                                        "b.b.............", "bbb.............", "................",
                                        "................", "................"}));
    EXPECT_EQ(ctx.penX, 4);
}

TEST_F(TextTest, LayoutMeasuresLinesAsTheyBreak)
{
    Make(640, 100);
    struct Case
    {
        const char* text;
        uint32_t flags;
        int32_t clipWidth, width, lines;
    };
    // Each character is 4 wide. "abc def" needs 28, so at 20 it breaks at the blank and the blank
    // is left out of the width. A CR LF pair is one break, but LF CR is two. In the last case 254
    // itself has no width, and 'a' plus 'b' need 8 against 7. Its literal is split because the 'b'
    // would otherwise be read as a digit of the hex escape.
    const Case cases[] = {
        {"", 0, 640, 0, 1},
        {"abc", 0, 640, 12, 1},
        {"abc  ", 0, 640, 20, 1},             // trailing blanks counted once
        {"abcdefghij", TEXT_WRAP, 20, 40, 1}, // no blank: one line even wrapped
        {"abc def", TEXT_WRAP, 20, 12, 2},
        {"abc def", 0, 20, 28, 1},
        {"ab\r\ncd", 0, 640, 8, 2},
        {"ab\n\rcd", 0, 640, 8, 3},
        {"ab\n", 0, 640, 8, 2},
        {"abcdefghij\nx", TEXT_WRAP, 20, 40, 2}, // too wide for an empty line: stays
        {"ab    ", TEXT_WRAP, 16, 24, 1},
        {"a\xFE"
         "b",
         TEXT_WRAP, 7, 4, 2}, // 254 is a blank too
    };
    for (const Case& c : cases)
    {
        clip.width = c.clipWidth;
        ctx.flags = c.flags;
        EXPECT_EQ(Text_GetStringWidth(&ctx, c.text), c.width) << c.text;
        EXPECT_EQ(Text_GetStringHeight(&ctx, c.text), c.lines * 6) << c.text;
    }
    // Twice the height: two lines of 6 become 24. The width scale below is 1.5, so 4 becomes 6.
    ctx.flags = 0;
    ctx.yScale = 0x20000;
    EXPECT_EQ(Text_GetStringHeight(&ctx, "a\nb"), 24);
    ctx.xScale = 0x18000;
    EXPECT_EQ(Text_GetCharWidth(&ctx, 'a'), 6);
}

TEST_F(TextTest, DrawingWrapsAlignsAndMovesThePen)
{
    Make(24, 14);
    // The wrap width comes from the clip, not from the wider bitmap: all five characters need 20,
    // so the line breaks at the blank.
    clip.width = 16;
    ctx.flags = TEXT_WRAP;
    Text_DrawString(&ctx, Lock(ctx.font), "-- --");
    EXPECT_EQ(Picture(),
              (std::vector<std::string>{"........................", "........................",
                                        "###.###.................", "........................",
                                        "........................", "........................",
                                        "........................", "........................",
                                        "###.###.................", "........................",
                                        "........................", "........................",
                                        "........................", "........................"}));
    // The second line starts at the second word, from the pen's old x.
    EXPECT_EQ(ctx.penY, 11);
    EXPECT_EQ(ctx.penX, 8);

    Make(24, 8);
    // Right-aligned text ends at the pen: 8 pixels of text start at 12, and the pen comes back to
    // 20.
    ctx.penX = 20;
    ctx.flags = TEXT_RIGHT;
    Text_DrawString(&ctx, Lock(ctx.font), "--");
    EXPECT_EQ(ctx.penX, 20);
    EXPECT_EQ(Picture()[2], "............###.###.....");
    Make(24, 8);
    // Centred text puts half its width on each side: it starts at 12 - 4 = 8 and leaves the pen at
    // its right end, 16.
    ctx.penX = 12;
    ctx.flags = TEXT_CENTRE;
    Text_DrawString(&ctx, Lock(ctx.font), "--");
    EXPECT_EQ(ctx.penX, 16);
    EXPECT_EQ(Picture()[2], "........###.###.........");

    // Scaled text moves the pen by scaled amounts but draws no glyph.
    Make(24, 8);
    ctx.yScale = 0x20000;
    Text_DrawString(&ctx, Lock(ctx.font), "--\n-");
    EXPECT_EQ(ctx.penY, 5 + 12);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 24 * 8);
}

TEST_F(TextTest, BoxesOpaqueCharsAndColourMaps)
{
    Make(10, 8);
    // The box is filled first and the glyph drawn over it. It is 4 wide, the text's advance, and 6
    // high, starting at the baseline less the ascent: 5 - 5 = row 0.
    ctx.flags = TEXT_BOX;
    ctx.background = 1;
    Text_DrawString(&ctx, Lock(ctx.font), "-");
    EXPECT_EQ(Picture(),
              (std::vector<std::string>{"1111......", "1111......", "###1......", "1111......",
                                        "1111......", "1111......", "..........", ".........."}));
    // Drawing must leave the caller's flags as they were.
    EXPECT_EQ(ctx.flags, uint32_t(TEXT_BOX));
    // A single character with the box flag is drawn opaque over its cell.
    Make(10, 8);
    ctx.flags = TEXT_BOX;
    ctx.background = 1;
    // The cell then covers rows 1 to 6, and the dot lies just above the baseline on row 5.
    ctx.penY = 6;
    Text_DrawChar(&ctx, '.');
    EXPECT_EQ(Picture(),
              (std::vector<std::string>{"..........", "1111......", "1111......", "1111......",
                                        "1111......", "1#11......", "1111......", ".........."}));
    // A context's own map takes glyph values where it says.
    Make(10, 8);
    // Glyph value 255 goes to 7 here, although the context's colour is still 255: the map wins
    // over the colour.
    uint8_t map[256] = {};
    map[255] = 7;
    ctx.colourMap = map;
    Text_DrawChar(&ctx, '.');
    EXPECT_EQ(Picture()[4], ".b........");
}

TEST_F(TextTest, ClippedGlyphsAre8BitOnlyAnd16BitInsideOnly)
{
    // The glyph's right edge lies on the clip's: drawn pixel by pixel in 8 bits.
    Make(8, 8);
    clip = {0, 0, 3, 8};
    Text_DrawChar(&ctx, '-');
    EXPECT_EQ(Picture()[2], "###.....");
    Make(8, 8);
    // Only columns 1 and 2 of the three-pixel dash are inside, but the pen still moves by the full
    // advance of 4.
    clip = {1, 0, 2, 8};
    Text_DrawChar(&ctx, '-');
    EXPECT_EQ(Picture()[2], ".##.....");
    EXPECT_EQ(ctx.penX, 4);

    Make(8, 8, 2);
    auto* p16 = reinterpret_cast<uint16_t*>(pixels.data());
    // With two bytes per pixel the same touching edge drops the whole glyph instead of cutting it,
    // so every byte stays 0.
    clip = {0, 0, 3, 8};
    Text_DrawChar(&ctx, '-');
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 8 * 8 * 2);
    clip = {0, 0, 8, 8};
    ctx.penX = 0;
    // Palette entries hold red in the low byte and blue in the third. In 5-6-5 pixels blue becomes
    // 0x001F and red 0xF800.
    const uint32_t entries[2] = {0x0000FF, 0xFF0000}; // 254 red, 255 blue
    Display_SetPaletteRange(entries, 254, 2);
    Text_DrawChar(&ctx, '-');
    // Row 2 of an 8-pixel-wide bitmap starts at element 16: three dash pixels, then an untouched
    // one.
    EXPECT_EQ(std::vector<uint16_t>(p16 + 16, p16 + 20),
              (std::vector<uint16_t>{0x001F, 0x001F, 0x001F, 0}));
    ctx.colour = 254;
    ctx.penX = 2;
    Text_DrawChar(&ctx, '-');
    EXPECT_EQ(p16[2 * 8 + 3], 0xF800);
    EXPECT_EQ(ctx.penX, 6);

    // A clip that reaches past the bitmap never takes drawing outside it.
    Make(4, 4);
    // The clip covers the bitmap and far more, while the text starts near the corner of a 4 x 4
    // bitmap and runs past its right edge. The pixel storage is exactly 16 bytes, so drawing has
    // to stop at the bitmap's own edges too.
    GraphRect big{-50, -50, 500, 500};
    ctx.clip = &big;
    ctx.penX = 2;
    ctx.penY = 3;
    Text_DrawString(&ctx, Lock(ctx.font), "#####");
    EXPECT_GT(std::count(pixels.begin(), pixels.end(), 255), 0);
}

TEST_F(TextTest, PrintfCutsAtItsBufferAndNeedsAFont)
{
    Make(64, 8);
    EXPECT_EQ(Text_Printf(&ctx, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(ctx.penX, 16);
    const std::string huge(5000, 'w');
    // The result counts the characters kept, with one place in the buffer left for the terminator.
    EXPECT_EQ(Text_Printf(&ctx, "%s", huge.c_str()), TEXT_PRINTF_BUFFER - 1);
    EXPECT_EQ(Text_PrintfCopy(&ctx, nullptr), 0);
    Make(64, 8);
    EXPECT_EQ(Text_PrintfAt(Text_GetSystemFont(), &bitmap, &clip, 0, 5, 1, 0, 0, "%s", "-"), 1);
    EXPECT_EQ(Picture()[2].substr(0, 4), "111.");

    // Without a font the module takes its fatal stop, which the test services turn into an
    // exception. The try block is written out because the message and file are checked too.
    ctx.font = nullptr;
    try
    {
        Text_GetCharWidth(&ctx, 'a');
        FAIL() << "no fatal stop";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "hFont");
        EXPECT_EQ(e.file, "util\\src\\text");
    }
    EXPECT_THROW(Text_Printf(&ctx, "x"), TestFatalError);
    EXPECT_THROW(Text_GetStringHeight(&ctx, "x"), TestFatalError);
}

TEST_F(TextTest, NfntFontLoadsAndDraws)
{
    MHANDLE h = Load(TestNfnt());
    ASSERT_NE(h, nullptr);
    NfntFont* f = Lock(h);
    EXPECT_EQ(f->self, h);
    EXPECT_EQ(f->lineHeight, 8);
    EXPECT_EQ(f->first, 65);
    EXPECT_EQ(f->last, 66);
    // The highest and lowest extents over all glyphs: 'A' begins 3 rows above the baseline, and
    // 'B' ends at -2 + 3 = 1.
    EXPECT_EQ(f->top, -3);
    EXPECT_EQ(f->bottom, 1);
    EXPECT_EQ(Text_GetGlyph(f, 66)->xOffset, 1);
    EXPECT_EQ(Text_GetGlyph(f, 64), nullptr);
    ts->HandleUnlock(h);
    Make(8, 6);
    ctx.font = h;
    ctx.penY = 3;
    // 'C' is outside the font, so it draws nothing and adds no advance: the pen ends at 3 + 4 = 7.
    // 'B' starts at column 4, its x offset of 1 added to the pen at 3.
    Text_DrawString(&ctx, Lock(h), "ABC");
    EXPECT_EQ(Picture(), (std::vector<std::string>{"#1......", ".#..11..", "#...11..", "....11..",
                                                   "........", "........"}));
    EXPECT_EQ(ctx.penX, 7);
    Text_FreeFont(h);
}

TEST_F(TextTest, HostileNfntFilesAreRefused)
{
    const std::string good = TestNfnt();
    // Changes one 32-bit field in a copy of a valid file, so each case has a single reason to be
    // refused.
    auto with = [&](size_t at, uint32_t value)
    {
        std::string s = good;
        Bytes_PutU32(&s[at], value);
        return s;
    };
    const size_t records = 32 + 2 * 2;
    std::string badIndex = good;
    // Sends 'B' to record 2, while only records 0 and 1 exist.
    Bytes_PutU16(&badIndex[34], 2);
    // The pixel area holds 12 bytes. A record offset of 7 plus the 6 pixels of the first glyph
    // ends at 13, just one byte past it.
    const std::string cases[] = {
        good.substr(0, 31),
        with(24, 70),                   // first > last
        with(28, 0x7FFFFFFF),           // a huge code range
        with(24, 0xFFFFFFF0),           // a negative first code
        with(4, 0xFFFFFFF0),            // pixel size beyond the file
        with(records + 0, 7),           // pixel offset past P
        with(records + 8, 0x40000000),  // width x height past P
        with(records + 12, 0xFFFFFFFF), // height overflowing
        with(8, 0x80000000),            // absurd line height
        badIndex,                       // index entry above N
    };
    for (const std::string& s : cases)
    {
        // Not null at first, so the check after the call proves that a refusal clears the handle.
        MHANDLE h = reinterpret_cast<MHANDLE>(1);
        EXPECT_EQ(Text_ReadFont(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()),
                                false, &h),
                  TEXT_LOAD_BAD_FONT);
        EXPECT_EQ(h, nullptr);
    }
    // Tries each shorter length down to an empty file. Any failure code will do here, since the
    // cut can fall in any part.
    for (size_t n = 0; n < good.size(); ++n)
    {
        MHANDLE h = nullptr;
        EXPECT_NE(
            Text_ReadFont(reinterpret_cast<const uint8_t*>(good.data()), uint32_t(n), false, &h),
            TEXT_LOAD_DONE)
            << n;
    }
}

TEST_F(TextTest, SpitFontsUnpackEveryDepth)
{
    for (int bits = 1; bits <= 4; ++bits)
    {
        // The highest code at this depth: 1, 3, 7 or 15.
        const uint8_t top = uint8_t((1 << bits) - 1);
        const std::string file =
            MakeSpit(bits, 6, {{0, 0, 0, 0, 0, {}}, {3, 2, 1, 2, 0, {0, 1, top, top, 0, 1}}});
        MHANDLE h = Load(file, true);
        ASSERT_NE(h, nullptr) << bits;
        NfntFont* f = Lock(h);
        // The file stores only the cell size 6, and the loader has to derive the line height and
        // ascent from it.
        EXPECT_EQ(f->lineHeight, 7);
        EXPECT_EQ(f->ascent, 4);
        EXPECT_EQ(f->kept[0], 2);
        EXPECT_EQ(f->kept[1], 1);
        EXPECT_EQ(f->last, 1);
        // An entry with offset 0 keeps its code but has no pixels, so later codes do not shift.
        EXPECT_EQ(Text_GetGlyph(f, 0)->width, 0);
        const NfntGlyph* g = Text_GetGlyph(f, 1);
        EXPECT_EQ(g->width, 3);
        EXPECT_EQ(g->advance, 4);
        // Stored from the cell's top, held from the baseline: row 2 less the ascent 4 is -2.
        EXPECT_EQ(g->yOffset, 2 - 4);
        // Two offsets add up: the pixel area from the start of the font block, and the glyph
        // within that area.
        const uint8_t* px = reinterpret_cast<const uint8_t*>(f) + f->pixelOffset + g->pixelOffset;
        // Code 1 loads as 255 at every depth, although the file's table says 100; higher codes
        // take the table's value, such as 3 giving 102. At one bit the top code is 1 itself.
        const uint8_t mapped = bits == 1 ? 255 : uint8_t(99 + top);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 6),
                  (std::vector<uint8_t>{0, 255, mapped, mapped, 0, 255}))
            << bits;
        ts->HandleUnlock(h);
        Text_FreeFont(h);
    }
}

TEST_F(TextTest, HostileSpitFilesAreRefused)
{
    const std::string good = MakeSpit(2, 6, {{2, 2, 0, 0, 0, {1, 2, 3, 0}}});
    auto with = [&](size_t at, uint8_t value)
    {
        std::string s = good;
        s[at] = char(value);
        return s;
    };
    std::string farOffset = good;
    // Adding the 21 bytes that offsets count from would wrap round to 5 in 32 bits and look like a
    // position inside the file.
    Bytes_PutU32(&farOffset[25], 0xFFFFFFF0);
    // A 64 x 64 glyph at 4 bits needs 2049 packed bytes: more than one glyph may have.
    std::vector<uint8_t> big(64 * 64, 1);
    const std::string huge = MakeSpit(4, 64, {{64, 64, 0, 0, 0, big}});
    // In order: a header one byte short, depths below and above the range 1 to 4, no glyphs at
    // all, and nine glyphs whose offset table needs 36 bytes in a 35-byte file.
    const std::string cases[] = {good.substr(0, 24), with(21, 0), with(21, 5), with(23, 0),
                                 with(23, 9),        farOffset,   huge};
    for (const std::string& s : cases)
    {
        MHANDLE h = nullptr;
        EXPECT_EQ(
            Text_ReadFont(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()), true, &h),
            TEXT_LOAD_BAD_FONT);
    }
    // Stops before the length that lacks only the last byte: four 2-bit pixels fill one byte
    // exactly, so the final byte is MakeSpit's spare and the glyph is complete without it.
    for (size_t n = 0; n + 1 < good.size(); ++n)
    {
        MHANDLE h = nullptr;
        EXPECT_EQ(
            Text_ReadFont(reinterpret_cast<const uint8_t*>(good.data()), uint32_t(n), true, &h),
            TEXT_LOAD_BAD_FONT)
            << n;
    }
}

TEST_F(TextTest, ResourceManagerLoadsSizesAndFreesFonts)
{
    ModuleDesc d{};
    ASSERT_EQ(Res_SysInitialize(ts, &d), 0);
    ASSERT_EQ(Res_SysStartup(), 0);
    Res_InstallFileServices(ts);
    // Types are registered at start-up, so start the module again over the started manager.
    Text_SysShutdown();
    Text_SysTerminate();
    ASSERT_EQ(Text_SysInitialize(ts, &d), 0);
    ASSERT_EQ(Text_SysStartup(), 0);
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/texttestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    auto write = [&](const char* name, const std::string& bytes)
    { std::ofstream(dir / name, std::ios::binary) << bytes; };
    write("TEST.FNT", TestNfnt());
    write("TEST.SPT", MakeSpit(1, 6, {{2, 1, 0, 0, 0, {1, 0}}}));
    // Ends 4 bytes into the first glyph record, so the header is whole but the records are not.
    write("BAD.FNT", TestNfnt().substr(0, 40));
    ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);

    ResHandle nfnt = Res_Alloc(FourCC_Code("NFNT"), "TEST.FNT");
    ASSERT_NE(nfnt, 0u);
    ResHandle spit = Res_Alloc(FourCC_Code("SPIT"), "TEST.SPT");
    ASSERT_NE(spit, 0u);
    EXPECT_EQ(Res_Alloc(FourCC_Code("NFNT"), "BAD.FNT"), 0u);
    EXPECT_EQ(Res_Alloc(FourCC_Code("NFNT"), "NONE.FNT"), 0u);
    uint32_t z1, z2, count = 0, bytes = 0;
    Res_GetTypeStats(FourCC_Code("NFNT"), &z1, &z2, &count, &bytes);
    // The two failed loads leave no entry behind, and the 'SPIT' font is not counted under this
    // type.
    EXPECT_EQ(count, 1u);
    // The resource handle is the font's memory handle under another type, which also lets the
    // context use it directly below.
    EXPECT_EQ(bytes, Memory_GetHandleSize(reinterpret_cast<MHANDLE>(nfnt)));
    Make(8, 8);
    ctx.font = reinterpret_cast<MHANDLE>(nfnt);
    EXPECT_EQ(Text_GetCharWidth(&ctx, 'B'), 4);

    // An operation the font handler does not serve is answered with 0.
    ResRequest other{RES_OP_PAGEOUT, "TEST.FNT", FourCC_Code("NFNT"), nfnt, 0};
    EXPECT_EQ(Text_FontHandler(&other), 0);
    EXPECT_EQ(Res_Free(nfnt), 1);
    Res_PurgeAll();
    Res_SysShutdown();
    Res_SysTerminate();
    fs::remove_all(dir);
}

TEST_F(TextTest, GlyphSheetsPackRowsAndHalveTheirHeight)
{
    // 40 glyphs of 30 x 20: eight to a row, so five rows of 20 use 100 of 256 rows -> 128.
    std::vector<Glyph> glyphs(40, Glyph{30, 20, 0, -20, 30, std::vector<uint8_t>(600, 9)});
    // The fifth row starts at row 80 and still has room across, but 80 + 200 is more than 256.
    glyphs[39].h = 200; // and the last one starts a second sheet
    // The pixel data has to grow with the height, since a record may not reach past the stored
    // pixels.
    glyphs[39].pixels.assign(30 * 200, 9);
    MHANDLE h = Load(MakeNfnt(0, glyphs));
    NfntFont* f = Lock(h);
    ASSERT_EQ(Text_BuildGlyphSheets(f), 0);
    ASSERT_EQ(f->sheetCount, 2u);
    EXPECT_EQ(f->sheets[0]->width, 256);
    EXPECT_EQ(f->sheets[0]->height, 128);
    // 200 rows do not fit in 128, so this sheet keeps its full height.
    EXPECT_EQ(f->sheets[1]->height, 256);
    const TextGlyphTexture& t9 = f->glyphTextures[9]; // second row, second glyph
    EXPECT_EQ(t9.sheet, f->sheets[0]);
    EXPECT_FLOAT_EQ(t9.left, 30.0f / 256);
    // Vertical coordinates are fractions of the halved height, 128, not of the 256 rows the sheet
    // was packed in.
    EXPECT_FLOAT_EQ(t9.top, 20.0f / 128);
    EXPECT_FLOAT_EQ(t9.bottom, 40.0f / 128);
    // The glyph's first pixel at row 20, column 30; each texel row is 256 bytes.
    EXPECT_EQ(f->sheets[0]->texels[20 * 256 + 30], 9);
    EXPECT_EQ(f->glyphTextures[39].sheet, f->sheets[1]);
    EXPECT_FLOAT_EQ(f->glyphTextures[39].bottom, 200.0f / 256);
    ts->HandleUnlock(h);
    Text_FreeFont(h);

    // Drawing on the 3D path builds them on first use; the 2D bitmap is left alone.
    Make(64, 32);
    ctx.flags = TEXT_3D;
    ctx.penY = 10;
    Text_DrawChar(&ctx, 'A');
    f = Lock(ctx.font);
    EXPECT_NE(f->sheets, nullptr);
    EXPECT_EQ(f->sheets[0]->height, 16); // two rows of 64 glyphs
    ts->HandleUnlock(ctx.font);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 64 * 32);
}
} // namespace
