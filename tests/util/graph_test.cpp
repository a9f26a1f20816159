/*
 * Draws into small bitmaps with the 2D routines, then checks the resulting bytes against pictures
 * and counts worked out by hand; palette colour functions are checked the same way. The fixture
 * initialises and starts the graph module on a TestServices object before each test. Make sizes
 * and clears one shared byte vector and wraps it as a bitmap, and Picture and Count read that
 * vector back, so they describe the bitmap from the latest Make. Logged errors are read from the
 * TestServices channels, while a fatal check arrives as a TestFatalError exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "test_services.h"
#include "util/src/color.h"
#include "util/src/graph.h"

namespace
{
class GraphTest : public ::testing::Test
{
  protected:
    // Initialisation comes before startup, and a failed ASSERT here keeps the test body from
    // running.
    void SetUp() override
    {
        ModuleDesc desc{};
        ASSERT_EQ(Graph_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Graph_SysStartup(), 0);
    }
    // An 8-bit bitmap of width x height over `pixels`, cleared to 0.
    GraphBitmap Make(int w, int h, int bpp = 1)
    {
        // assign may move the storage, so a bitmap from an earlier Make must not be used again;
        // the tests overwrite b with the new one.
        pixels.assign(size_t(w * h * bpp), 0);
        return GraphBitmap{pixels.data(), w, h, bpp};
    }
    // Rows of the bitmap as strings of '.' (0) and '#' (anything else).
    std::vector<std::string> Picture(const GraphBitmap& b)
    {
        std::vector<std::string> rows;
        for (int y = 0; y < b.height; ++y)
        {
            std::string row;
            // The index treats a pixel as one byte, so this holds only for bitmaps with one byte
            // per pixel.
            for (int x = 0; x < b.width; ++x) row += pixels[size_t(y * b.width + x)] ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
    // Counts bytes, not pixels: a 16-bit pixel contributes two separate bytes.
    int Count(uint8_t value)
    {
        int n = 0;
        for (uint8_t p : pixels) n += p == value;
        return n;
    }
    TestServices ts;
    std::vector<uint8_t> pixels;
};

TEST_F(GraphTest, LifecycleLogsTheUsualLines)
{
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Graph System (Success)\nStartup: Graph System (Success)\n");
    EXPECT_EQ(Graph_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Graph_SysStartup: Attempt to restart Graph system");
    // The first shutdown is the valid one and the repeat only logs an error; terminate below
    // follows the same pattern.
    Graph_SysShutdown();
    Graph_SysShutdown();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Graph_SysShutdown: Attempt to shutdown stopped Graph module");
    Graph_SysTerminate();
    Graph_SysTerminate();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Graph_SysTerminate: Attempt to terminate non-initialized Graph module");
}

struct FillCase
{
    // A case shows by its name in the test list and in failures.
    friend void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool useClip;
    // Left, top, width and height: {2, 2, 4, 4} covers 16 pixels. Used only when useClip is set.
    GraphRect clip;
    int x, y, w, h;
    int expected; // pixels filled in a 30 x 20 bitmap
};

class GraphFillTest : public GraphTest, public ::testing::WithParamInterface<FillCase>
{
};

TEST_P(GraphFillTest, FillsTheClippedArea)
{
    const FillCase& c = GetParam();
    GraphBitmap b = Make(30, 20);
    // 0x107 does not fit in one byte, so the 8-bit fill must store its low byte, 7.
    Graph_FillRect(&b, c.useClip ? &c.clip : nullptr, c.x, c.y, c.w, c.h, 0x107);
    EXPECT_EQ(Count(7), c.expected);
    EXPECT_EQ(Count(0), 600 - c.expected);
}

// Counts come from cutting the rectangle by hand: x 20 with width 30 leaves columns 20 to 29,
// times 5 rows, is 50; -5 with width 8 leaves columns 0 to 2 and height 7 leaves rows 0 and 1,
// which is 6. In the last case x + w exceeds the int range and must not wrap back into the bitmap.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphFillTest,
    ::testing::Values(FillCase{"RightEdgeCutsToTenColumns", false, {}, 20, 2, 30, 5, 50},
                      FillCase{"Inside", false, {}, 1, 1, 3, 4, 12},
                      FillCase{"LeftAndTopCut", false, {}, -5, -5, 8, 7, 6},
                      FillCase{"ZeroWidth", false, {}, 1, 1, 0, 5, 0},
                      FillCase{"NegativeHeight", false, {}, 1, 1, 5, -3, 0},
                      FillCase{"LeftOfClip", true, {10, 0, 10, 10}, 0, 0, 10, 10, 0},
                      FillCase{"ClipNarrows", true, {2, 2, 4, 4}, 0, 0, 30, 20, 16},
                      // A clip larger than the bitmap is cut to it: nothing outside is written.
                      FillCase{
                          "OversizedClip", true, {-100, -100, 1000, 1000}, -50, -50, 500, 500, 600},
                      FillCase{"HugeValuesDoNotWrap", false, {}, 0x7FFFFFF0, 0, 0x7FFFFFFF, 5, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(GraphTest, SixteenBitFillWritesTheWholeValue)
{
    GraphBitmap b = Make(4, 2, 2);
    Graph_FillRect(&b, nullptr, 1, 0, 2, 1, 0xABCD);
    // Pixels 1 and 2 of row 0 are bytes 2 to 5, low byte first.
    const uint8_t want[16] = {0, 0, 0xCD, 0xAB, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(pixels.data(), want, 16), 0);
}

TEST_F(GraphTest, BoxLinesAndOneColumnBox)
{
    GraphBitmap b = Make(6, 5);
    Graph_DrawBox(&b, nullptr, 1, 1, 4, 3, 9);
    EXPECT_EQ(Picture(b),
              (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
    b = Make(3, 3);
    // With width 1 the left and right edges are the same column.
    Graph_DrawBox(&b, nullptr, 1, 0, 1, 3, 9);
    EXPECT_EQ(Picture(b), (std::vector<std::string>{".#.", ".#.", ".#."}));
    b = Make(5, 3);
    // Start -2 with length 4 covers columns -2 to 1, so only 0 and 1 remain.
    Graph_DrawHLine(&b, nullptr, -2, 1, 4, 1);
    Graph_DrawVLine(&b, nullptr, 4, -1, 10, 1);
    Graph_DrawHLine(&b, nullptr, 0, 7, 4, 1); // its row is outside: nothing
    EXPECT_EQ(Picture(b), (std::vector<std::string>{"....#", "##..#", "....#"}));
}

TEST_F(GraphTest, LinesClipAndStepByMidpoint)
{
    GraphBitmap b = Make(10, 10);
    const GraphRect clip{0, 0, 8, 8};
    // Both ends lie outside the clip; columns 0 to 7 of row 5 remain.
    Graph_DrawLine(&b, &clip, -10, 5, 10, 5, 1);
    EXPECT_EQ(Picture(b)[5], "########..");
    EXPECT_EQ(Count(1), 8);

    b = Make(5, 3);
    // Major delta 4, minor delta 2: the error starts at 2 and drops by 2 per column, to 0 at x 1
    // and -2 at x 2, where y steps and 4 is added back. The same happens again at x 4.
    Graph_DrawLine(&b, nullptr, 0, 0, 4, 2, 1);
    // The error term starts at half the major delta and steps once it goes below 0.
    EXPECT_EQ(Picture(b), (std::vector<std::string>{"##...", "..##.", "....#"}));
    b = Make(3, 3);
    // Equal end points still draw one pixel.
    Graph_DrawLine(&b, nullptr, 2, 2, 2, 2, 1);
    Graph_DrawLine(&b, nullptr, -5, -5, -1, 9, 1); // left of the bitmap: dropped
    EXPECT_EQ(Picture(b), (std::vector<std::string>{"...", "...", "..#"}));
    b = Make(4, 4);
    Graph_DrawLine(&b, nullptr, 0, 3, 3, 0, 1);
    EXPECT_EQ(Picture(b), (std::vector<std::string>{"...#", "..#.", ".#..", "#..."}));
}

TEST_F(GraphTest, ClearWritesTheLowByteIntoEveryByte)
{
    GraphBitmap b = Make(3, 2, 2);
    // Clearing works on bytes, so a 16-bit pixel becomes 0x3434, unlike Graph_FillRect, which
    // stores both bytes of the value.
    Graph_ClearBitmap(&b, nullptr, 0x1234);
    for (uint8_t p : pixels) EXPECT_EQ(p, 0x34);
    // Cut to the 3 x 2 bitmap, this clip leaves columns 1 and 2 of row 1.
    const GraphRect clip{1, 1, 5, 5};
    b = Make(3, 2);
    Graph_ClearBitmap(&b, &clip, 2);
    EXPECT_EQ(Count(2), 2);
}

TEST_F(GraphTest, BlitsClipAndSkipTheKey)
{
    uint8_t src[9] = {1, 2, 3, 4, 0, 6, 7, 8, 9};
    const GraphBitmap source{src, 3, 3, 1};
    GraphBitmap b = Make(4, 4);
    // At x -1 the first source column is lost, and at y 2 the last source row, which leaves 2, 3
    // and 0, 6.
    Graph_Blit(&b, nullptr, -1, 2, &source);
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0, 6, 0, 0};
    EXPECT_EQ(memcmp(pixels.data(), want, 16), 0);

    b = Make(4, 4);
    Graph_FillRect(&b, nullptr, 0, 0, 4, 4, 5);
    Graph_BlitTransparent(&b, nullptr, 1, 1, &source, 0);
    EXPECT_EQ(pixels[size_t(2 * 4 + 2)], 5); // the key pixel left what was there
    EXPECT_EQ(pixels[size_t(3 * 4 + 3)], 9);

    // Wide rows take the four-at-a-time path; groups of key bytes stay untouched.
    std::vector<uint8_t> wide(16, 0);
    // Counted in fours from column 0, bytes 5 and 14 make groups two and four mixed, while groups
    // one and three are all key.
    wide[5] = 4;
    wide[14] = 3;
    const GraphBitmap wideSource{wide.data(), 16, 1, 1};
    b = Make(16, 1);
    Graph_FillRect(&b, nullptr, 0, 0, 16, 1, 1);
    Graph_BlitTransparent(&b, nullptr, 0, 0, &wideSource, 0);
    EXPECT_EQ(Count(1), 14);
    EXPECT_EQ(pixels[5], 4);
    EXPECT_EQ(pixels[14], 3);
}

TEST_F(GraphTest, CreateAndFreeBitmaps)
{
    GraphBitmap b;
    ASSERT_EQ(Graph_CreateBitmap(8, 4, &b), 0);
    EXPECT_EQ(b.bytesPerPixel, 1);
    Graph_FillRect(&b, nullptr, 0, 0, 8, 4, 3);
    Graph_FreeBitmap(&b);
    EXPECT_EQ(b.pixels, nullptr);
    // A negative width fails with 1 and leaves a null pixel pointer.
    EXPECT_EQ(Graph_CreateBitmap(-1, 4, &b), 1);
    EXPECT_EQ(b.pixels, nullptr);
}

TEST_F(GraphTest, RawCopies)
{
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[12] = {};
    // Target (1, 1), source (1, 0), size 2 x 2, rows 4 bytes apart: source bytes 1, 2, 5 and 6 go
    // to target bytes 5, 6, 9 and 10.
    Graph_CopyRect(dst, src, 1, 1, 1, 0, 2, 2, 4, 4);
    const uint8_t want[12] = {0, 0, 0, 0, 0, 2, 3, 0, 0, 6, 7, 0};
    EXPECT_EQ(memcmp(dst, want, 12), 0);
    memset(dst, 9, sizeof(dst));
    // Key 2 matches only src[1], so dst[1] keeps its 9.
    Graph_CopyRectTransparent(dst, src, 0, 0, 0, 0, 4, 2, 4, 4, 2);
    EXPECT_EQ(dst[1], 9);
    EXPECT_EQ(dst[2], 3);
    Graph_FillBytes(dst, 0xEE, 3);
    EXPECT_EQ(dst[2], 0xEE);
    EXPECT_EQ(dst[3], 4);
}

// Red goes in the low byte. Components are not masked, so each must be 0 to 255.
uint32_t Rgb(int r, int g, int b)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

TEST_F(GraphTest, NearestColourTiesGoLowAndStartZeroIsFatal)
{
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = Rgb(255, 255, 255);
    palette[3] = palette[7] = Rgb(10, 20, 30);
    // Index 0 also matches exactly but lies before the searched range, so it must not be returned.
    palette[0] = Rgb(10, 20, 30);
    EXPECT_EQ(Color_FindNearest(palette, 1, 255, Rgb(10, 20, 30)), 3);
    palette[5] = Rgb(12, 20, 30);
    // The second number is an end index, not a count: six entries from 4 would reach the exact
    // match at 7.
    EXPECT_EQ(Color_FindNearest(palette, 4, 6, Rgb(10, 20, 30)), 5);
    // An empty range gives 0, which cannot be mistaken for a match because a search may not start
    // at 0.
    EXPECT_EQ(Color_FindNearest(palette, 9, 8, Rgb(10, 20, 30)), 0);
    try
    {
        Color_FindNearest(palette, 0, 255, 0);
        FAIL() << "start 0 must stop the program";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "startIndex > 0");
        EXPECT_EQ(e.file, "util\\src\\color");
    }
}

// The squared luminance difference is added to the squared channel differences: red 100 against
// black gives 900 + 10000 = 10900.
TEST_F(GraphTest, DistanceWeighsLuminanceAndChannels)
{
    // L = (3r + 5g + 2b) / 10: red 100 gives L 30.
    EXPECT_EQ(Color_Distance(Rgb(100, 0, 0), 0), 30 * 30 + 100 * 100);
    EXPECT_EQ(Color_Distance(Rgb(1, 2, 3), Rgb(1, 2, 3)), 0);
}

TEST_F(GraphTest, PaletteHelpers)
{
    uint8_t rgb[6] = {63, 0, 32, 63, 63, 63};
    Color_GammaRange(rgb, 0, 1, 2.0);
    EXPECT_EQ(rgb[0], 63);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 16); // (32/63)^2 x 63 = 16.25
    EXPECT_EQ(rgb[3], 63); // outside the range
    for (uint32_t c : {Rgb(255, 0, 0), Rgb(0, 128, 255), Rgb(40, 40, 40), Rgb(200, 100, 50)})
    {
        // The way through HSL and back loses precision, so a channel may be off by up to 3.
        const uint32_t back = Color_HSLToRGB(Color_RGBToHSL(c));
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((back >> shift) & 0xFF), int((c >> shift) & 0xFF), 3) << std::hex << c;
    }
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = Rgb(i, i, i);
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
    // Grey level equals index in this palette, so the blend reads as an index: half of 100 plus
    // half of 200 is 150.
    Color_BlendRemap(map, palette, 100, 1, Rgb(200, 200, 200), 50);
    EXPECT_EQ(map[100], 150);
    EXPECT_EQ(map[101], 101);
}
} // namespace
