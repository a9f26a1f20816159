// The pixel drawers against plain reference loops written from their rules, the specialised
// builds against the generic loop on random parameters, and the run-length unpacker.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "eng/src/draw.h"
#include "eng/src/eview.h"
#include "test_services.h"

namespace
{
// Drives the pixel drawers through the global DrawParam: a test sizes the pixel buffer, fills the
// parameters, calls one drawer and compares the bytes left behind. Buffer has to come before
// Column, because Column works out the destination from the current storage and width. Columns are
// drawn from the bottom row upwards and flat spans from the last pixel backwards, so the starting
// position belongs to that end. Fields that Column does not set keep their values until SetUp
// clears them for the next test. The unpacker tests stand apart and use only a source and an
// output block.
class DrawTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // DrawParam and the MMX switch are globals that outlive a test. Clearing one and setting
        // the other here keeps tests independent, for instance after the flat span test that ends
        // with the switch at 0.
        DrawParam = DrawParams{};
        Draw_SetServices(ts);
        Draw_SetMMX(1);
        // No index maps to itself, so a pixel shows whether shading was applied: texel 40 becomes
        // 215.
        for (int i = 0; i < 256; ++i) shade[i] = uint8_t(255 - i);
        // The row is the texel and the column is the pixel already there. Texel 5 over pixel 100
        // gives 100 + 35 = 135.
        for (int n = 0; n < 16; ++n)
            for (int i = 0; i < 256; ++i) trans[n * 256 + i] = uint8_t((i + n * 7) & 255);
    }
    // A buffer of width x height filled with `fill`.
    void Buffer(int width, int height, uint8_t fill = 200)
    {
        w = width;
        h = height;
        pixels.assign(size_t(w * h), fill);
        // Growing the vector can move its storage, so the permitted target is given again on every
        // call. After a change of size, the destination pointers in DrawParam must be set again
        // too.
        Draw_SetCheckTarget(pixels.data(), pixels.size());
    }
    void Column(int x, int top, int count, uint32_t pos, uint32_t step, const uint8_t* texels,
                uint32_t mask)
    {
        // The destination is the column's top pixel, while pos belongs to its bottom one. In an
        // 8-wide buffer, top 4 and x 3 give offset 35.
        DrawParam.dest = pixels.data() + top * w + x;
        DrawParam.count = count;
        DrawParam.pos = pos;
        DrawParam.step = step;
        DrawParam.mask = mask;
        DrawParam.texels = texels;
        DrawParam.shade = shade;
        DrawParam.trans = trans;
        DrawParam.pitch = w;
    }
    uint8_t At(int x, int y) const { return pixels[size_t(y * w + x)]; }

    TestServices ts;
    uint8_t shade[256];
    uint8_t trans[4096];
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
};

// Each texel holds base plus its own index, modulo 256, so a pixel's value tells which texel was
// read.
std::vector<uint8_t> Ramp(int n, int base = 0)
{
    std::vector<uint8_t> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = uint8_t(base + i);
    return t;
}

TEST_F(DrawTest, ColumnOfOneWritesOnlyTheTopPixel)
{
    Buffer(8, 8);
    const std::vector<uint8_t> tex = Ramp(64, 20);
    Column(3, 4, 1, 5 << 16, 1 << 16, tex.data(), 63);
    Draw_ColumnMasked();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, y), (x == 3 && y == 4) ? 25 : 200);
}

TEST_F(DrawTest, ColumnWritesUpwardsFromTheBottomAndCountZeroWritesNothing)
{
    Buffer(4, 10);
    const std::vector<uint8_t> tex = Ramp(16, 30);
    // Rows 2 to 6 are drawn: row 6 gets texel 0 and row 2 gets texel 4. Rows 1 and 7 are the
    // neighbours that would show a column one pixel too long.
    Column(1, 2, 5, 0, 1 << 16, tex.data(), 15);
    Draw_ColumnShadedMasked();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(At(1, 6 - k), shade[30 + k]);
    EXPECT_EQ(At(1, 1), 200);
    EXPECT_EQ(At(1, 7), 200);
    Buffer(4, 10);
    Column(1, 2, 0, 0, 1 << 16, tex.data(), 15);
    Draw_ColumnShadedMasked();
    EXPECT_EQ(pixels, std::vector<uint8_t>(40, 200));
}

TEST_F(DrawTest, Height512PositionWrapsAfter511)
{
    Buffer(1, 2);
    std::vector<uint8_t> tex(512, 1);
    tex[511] = 77;
    tex[0] = 88;
    // The position starts at 511.5 and moves by half a texel. The bottom pixel reads texel 511,
    // then 512.0 wraps under the mask to texel 0.
    Column(0, 0, 2, (511 << 16) + 0x8000, 0x8000, tex.data(), 511);
    // This overwrites an entry of the global slot table and leaves it so. Tests that read DrawSlot
    // call Draw_SelectDrawersForWidth first.
    DrawSlot[0] = Draw_GetBuild(0)[6]; // plain, height 512
    DrawSlot[0]();
    EXPECT_EQ(At(0, 1), 77);
    EXPECT_EQ(At(0, 0), 88);
}

// Every wall slot of the three pitch builds against the column rule, to the pixel, over columns
// of every height up to a screen's and steps small and large (wrapping positions included).
TEST_F(DrawTest, WallSlotsOfEveryPitchBuildFollowTheColumnRule)
{
    std::mt19937 rng(31);
    std::vector<uint8_t> tex(1024);
    for (int i = 0; i < 1024; ++i) tex[size_t(i)] = uint8_t(rng() % 5 == 0 ? 0 : rng());
    // Zero marks the slots that take their mask from DrawParam; the others have a texture height
    // built in, so they must ignore the mask passed to them.
    const uint32_t slotMasks[11] = {0, 511, 255, 127, 63, 0, 511, 255, 127, 63, 0};
    for (int build : {640, 320, 0})
    {
        const int width = build ? build : 7;
        const DrawFunc* slots = Draw_GetBuild(build);
        for (int round = 0; round < 120; ++round)
        {
            const int slot = round % 11;
            const int height = 480;
            Buffer(width, height);
            // The first 22 rounds draw heights 1 to 11 twice each, so short columns are covered
            // whatever the random numbers give. The top is then chosen so that the column ends
            // inside the buffer.
            const int count = round < 22 ? round / 2 + 1 : int(rng() % height) + 1;
            const int top = int(rng() % uint32_t(height - count + 1));
            const int x = int(rng() % uint32_t(width));
            // The mask changes after each full pass over the 11 slots, so every slot meets both
            // values. The larger one, 1023, still stays inside the 1024 texels.
            const uint32_t paramMask = (round / 11) % 2 ? 1023 : 31;
            // Every third round takes a step from the whole 32-bit range, which makes the position
            // overflow; unsigned arithmetic wraps it the same way in the reference loop. Other
            // steps stay under 4 texels.
            const uint32_t step = round % 3 ? rng() % 0x40000 : rng();
            Column(x, top, count, rng(), step, tex.data(), paramMask);
            slots[slot]();
            const uint32_t mask = slotMasks[slot] ? slotMasks[slot] : paramMask;
            // The replay reads the position after the draw, so it also relies on the drawer
            // leaving pos unchanged in DrawParam.
            uint32_t pos = DrawParam.pos;
            for (int k = count - 1; k >= 0; --k)
            {
                const uint8_t t = tex[(pos >> 16) & mask];
                // Slots 0 to 4 shade, 5 to 9 copy the texel, and slot 10 shades but leaves the
                // background where the texel is 0. In the first ten slots texel 0 is an ordinary
                // colour.
                const uint8_t want = slot < 5 ? shade[t] : slot < 10 ? t : t ? shade[t] : 200;
                ASSERT_EQ(At(x, top + k), want) << "build " << build << " slot " << slot;
                pos += step;
            }
            // A drawn pixel can happen to be 200, for example shade[55], so the column's height
            // cannot serve as the expected count. Counting the non-200 pixels in the column and in
            // the whole buffer gives equal numbers only if nothing outside the column changed.
            int written = 0;
            for (uint8_t p : pixels) written += p != 200;
            int expected = 0;
            for (int k = 0; k < count; ++k) expected += At(x, top + k) != 200;
            ASSERT_EQ(written, expected) << "a pixel off the column changed";
        }
    }
}

TEST_F(DrawTest, SpriteColumnSkipsRowsWhilePositionIsNegative)
{
    Buffer(1, 6);
    const std::vector<uint8_t> tex = Ramp(8, 40);
    // -1.5 rows with step 1: two rows skipped, the third row from the bottom shows texel 0.
    Column(0, 0, 6, uint32_t(-(3 << 15)), 1 << 16, tex.data(), 0);
    Draw_SpriteColumn();
    EXPECT_EQ(At(0, 5), 200);
    EXPECT_EQ(At(0, 4), 200);
    EXPECT_EQ(At(0, 3), 40);
    EXPECT_EQ(At(0, 0), 43);
    // Slot 12 does the same through the shade row, and leaves texel 0.
    Buffer(1, 6);
    std::vector<uint8_t> holes = Ramp(8, 40);
    holes[1] = 0;
    Column(0, 0, 6, uint32_t(-(3 << 15)), 1 << 16, holes.data(), 0);
    // Index 11 is slot 12 counted from one. Row 2 meets the hole at texel 1 and keeps its
    // background, while the position still moves on to texel 2 for row 1.
    Draw_GetBuild(0)[11]();
    EXPECT_EQ(At(0, 3), shade[40]);
    EXPECT_EQ(At(0, 2), 200);
    EXPECT_EQ(At(0, 1), shade[42]);
}

TEST_F(DrawTest, TranslucentTexelsUseTheirMapAndHighTexelsAreWritten)
{
    Buffer(1, 4, 100);
    // These values sit on both sides of the boundary: 15 is still blended through its map, 16 is
    // written as it is, and 0 leaves the pixel.
    const uint8_t tex[4] = {15, 16, 0, 3};
    Column(0, 0, 4, 0, 1 << 16, tex, 3);
    Draw_ColumnTranslucent();
    EXPECT_EQ(At(0, 3), trans[15 * 256 + 100]);
    EXPECT_EQ(At(0, 2), 16);
    EXPECT_EQ(At(0, 1), 100);
    EXPECT_EQ(At(0, 0), trans[3 * 256 + 100]);
}

TEST_F(DrawTest, SpriteTranslucentAndGlassColumns)
{
    const uint8_t tex[3] = {5, 0, 50};
    struct Case
    {
        DrawFunc drawer;
        uint8_t high; // what texel 50 gives over pixel 100
    };
    // Texel 50 lies above the blended range and tells the four drawers apart: it is written as 50,
    // shaded to 205, or replaced by the background passed through map 1 (107) or map 5 (135). The
    // low texel 5 blends to 135 in all four.
    const Case cases[] = {{Draw_SpriteColumnTranslucent, 50},
                          {Draw_SpriteColumnTranslucentShaded, shade[50]},
                          {Draw_SpriteColumnGlass1, trans[256 + 100]},
                          {Draw_SpriteColumnGlass5, trans[1280 + 100]}};
    for (const Case& c : cases)
    {
        Buffer(1, 3, 100);
        Column(0, 0, 3, 0, 1 << 16, tex, 0);
        c.drawer();
        EXPECT_EQ(At(0, 2), trans[5 * 256 + 100]);
        EXPECT_EQ(At(0, 1), 100);
        EXPECT_EQ(At(0, 0), c.high);
    }
}

TEST_F(DrawTest, FaceColumnsIndexByTwoPositionsAndLitFacesDither)
{
    Buffer(1, 4);
    const std::vector<uint8_t> tex = Ramp(64, 1); // 8 x 8, row shift 3
    // The first position picks the texel in a row and the second picks the row. The bottom pixel
    // reads (3 << 3) + 2 = 26, then both advance and the next reads 35.
    Column(0, 0, 2, 2 << 16, 1 << 16, tex.data(), 0);
    DrawParam.pos2 = 3 << 16;
    DrawParam.step2 = 1 << 16;
    DrawParam.rowShift = 3;
    Draw_FaceColumn();
    EXPECT_EQ(At(0, 1), tex[3 * 8 + 2]);
    EXPECT_EQ(At(0, 0), tex[4 * 8 + 3]);

    // Every entry of a light row holds the row's number, so the output shows directly which row
    // was used, whatever the solid colour is.
    std::vector<uint8_t> lights(32 * 256);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 256; ++c) lights[size_t(r * 256 + c)] = uint8_t(r);
    Buffer(1, 4);
    Column(0, 0, 4, 0, 0, tex.data(), 0);
    DrawParam.solid = 9;
    DrawParam.lightTable = lights.data();
    // Light 10 with dither 3 alternates between rows 7 and 10. The light step is 0, so nothing but
    // the phase can change the row.
    DrawParam.light = 10 << 16;
    DrawParam.lightStep = 0;
    DrawParam.dither = 3 << 16;
    DrawParam.ditherPhase = 1;
    Draw_FaceColumnLit();
    // The bottom row starts with the phase set: light 7, then 10, 7, 10.
    EXPECT_EQ(At(0, 3), 7);
    EXPECT_EQ(At(0, 2), 10);
    EXPECT_EQ(At(0, 1), 7);
    EXPECT_EQ(At(0, 0), 10);
    // The phases the 3D objects give, -1 and 0, flip the same way.
    for (int32_t phase : {-1, 0})
    {
        Buffer(1, 4);
        Column(0, 0, 4, 0, 0, tex.data(), 0);
        DrawParam.ditherPhase = phase;
        Draw_FaceColumnLit();
        const uint8_t first = phase ? 7 : 10, second = phase ? 10 : 7;
        EXPECT_EQ(At(0, 3), first);
        EXPECT_EQ(At(0, 2), second);
        EXPECT_EQ(At(0, 1), first);
        EXPECT_EQ(At(0, 0), second);
    }
    Buffer(1, 2);
    Column(0, 0, 2, 0, 0, tex.data(), 0);
    DrawParam.solid = 33;
    Draw_FaceColumnSolid();
    EXPECT_EQ(pixels, std::vector<uint8_t>(2, 33));
}

TEST_F(DrawTest, FlatSpanOfOnePixelWritesTheTexelAtUV)
{
    Buffer(4, 1);
    std::vector<uint8_t> tex(4096);
    for (int i = 0; i < 4096; ++i) tex[size_t(i)] = uint8_t(i * 7 + 3);
    DrawParam.spanDest = pixels.data() + 2;
    DrawParam.spanCount = 1;
    DrawParam.u = (5 << 16) + 0x8000;
    DrawParam.v = (9 << 16) + 0x4000;
    // The large steps, 16 texels each way, would show at once if the drawer advanced before
    // writing its only pixel. The expected index is 9 * 64 + 5 = 581, with the fractions dropped.
    DrawParam.du = 1 << 20;
    DrawParam.dv = 1 << 20;
    DrawParam.pixels = tex.data();
    Draw_FlatSpan();
    EXPECT_EQ(At(2, 0), tex[9 * 64 + 5]);
    EXPECT_EQ(At(1, 0), 200);
    EXPECT_EQ(At(3, 0), 200);
}

// The flat span written from its last pixel: a reference loop straight from the rule.
TEST_F(DrawTest, FlatSpansMatchTheirRuleAndThePackedLoopStaysWithinATexel)
{
    std::mt19937 rng(17);
    std::vector<uint8_t> tex(4096);
    for (int i = 0; i < 4096; ++i) tex[size_t(i)] = uint8_t(rng());
    for (int round = 0; round < 200; ++round)
    {
        Buffer(300, 1);
        const int n = int(rng() % 300) + 1;
        DrawParam.spanDest = pixels.data();
        DrawParam.spanCount = n;
        DrawParam.u = rng();
        DrawParam.v = rng();
        // Steps run from -2 to just under 2 texels. Negative ones are stored as wrapped unsigned
        // values, which add correctly modulo 2^32.
        DrawParam.du = uint32_t(int32_t(rng() % 0x40000) - 0x20000);
        DrawParam.dv = uint32_t(int32_t(rng() % 0x40000) - 0x20000);
        DrawParam.pixels = tex.data();
        DrawParam.spanShade = shade;
        const bool shaded = round & 1;
        Draw_SetMMX(1);
        shaded ? Draw_FlatSpanShaded() : Draw_FlatSpan();
        uint32_t u = DrawParam.u, v = DrawParam.v;
        int differ = 0;
        // The second draw goes over the same buffer, so the first result has to be copied before
        // the switch changes.
        std::vector<uint8_t> mmx = pixels;
        for (int k = n - 1; k >= 0; --k)
        {
            const uint8_t t = tex[((v >> 16) & 63) * 64 + ((u >> 16) & 63)];
            ASSERT_EQ(mmx[size_t(k)], shaded ? shade[t] : t) << "round " << round;
            u += DrawParam.du;
            v += DrawParam.dv;
        }
        // Switch value 0 selects the packed loop with its reduced precision, and 1 the full 16.16
        // loop that was checked to the pixel above.
        Draw_SetMMX(0);
        shaded ? Draw_FlatSpanShaded() : Draw_FlatSpan();
        // The packed loop drops 6 fraction bits per step: over 300 steps the coordinates drift
        // by less than 300 / 1024 texel, so no more than a few pixels differ.
        for (int k = 0; k < n; ++k) differ += mmx[size_t(k)] != pixels[size_t(k)];
        EXPECT_LE(differ, n / 3 + 2) << "round " << round;
    }
}

// Both loops against their own rules to the pixel, over spans of every length up to a row and
// steps of every size: the full loop keeps 16.16 coordinates, the packed loop 6.10 lanes that
// wrap on their own.
TEST_F(DrawTest, BothFlatSpanLoopsFollowTheirRulesOverLongSpans)
{
    std::mt19937 rng(29);
    std::vector<uint8_t> tex(4096);
    for (int i = 0; i < 4096; ++i) tex[size_t(i)] = uint8_t(rng());
    for (int round = 0; round < 400; ++round)
    {
        const int n = round < 16 ? round + 1 : int(rng() % 640) + 1;
        Buffer(640, 1);
        DrawParam.spanDest = pixels.data();
        DrawParam.spanCount = n;
        DrawParam.u = rng();
        DrawParam.v = rng();
        // Every third round allows steps over nearly the whole 32-bit range, so coordinates wrap
        // often. The others stay between -4 and 4 texels.
        const uint32_t range = round % 3 == 0 ? 0xFFFFFFFFu : 0x80000u;
        DrawParam.du = uint32_t(rng() % range - range / 2);
        DrawParam.dv = uint32_t(rng() % range - range / 2);
        DrawParam.pixels = tex.data();
        DrawParam.spanShade = shade;
        const bool shaded = round & 1;
        for (int mmx = 0; mmx < 2; ++mmx)
        {
            Buffer(640, 1);
            DrawParam.spanDest = pixels.data();
            Draw_SetMMX(mmx);
            shaded ? Draw_FlatSpanShaded() : Draw_FlatSpan();
            uint32_t u = DrawParam.u, v = DrawParam.v;
            // Dropping 6 low bits and keeping 16 leaves 6 whole bits and 10 fraction bits. A
            // coordinate of 5.5, 0x58000, becomes 0x1600, and shifting that right by 10 gives 5
            // again.
            uint32_t ul = (u >> 6) & 0xFFFF, vl = (v >> 6) & 0xFFFF;
            const uint32_t dul = (DrawParam.du >> 6) & 0xFFFF, dvl = (DrawParam.dv >> 6) & 0xFFFF;
            for (int k = n - 1; k >= 0; --k)
            {
                // Both forms build row * 64 + column. The row's shift is 6 less than a plain
                // extraction needs, which leaves it already multiplied by 64.
                const uint32_t i = mmx ? ((v >> 10) & 0xFC0) | ((u >> 16) & 63)
                                       : ((vl >> 4) & 0xFC0) | ((ul >> 10) & 63);
                const uint8_t t = tex[i];
                ASSERT_EQ(pixels[size_t(k)], shaded ? shade[t] : t)
                    << "round " << round << " mmx " << mmx << " pixel " << k;
                u += DrawParam.du;
                v += DrawParam.dv;
                // Each lane is cut to 16 bits by itself, so an overflow in u does not carry into
                // v.
                ul = (ul + dul) & 0xFFFF;
                vl = (vl + dvl) & 0xFFFF;
            }
            for (int k = n; k < 640; ++k) ASSERT_EQ(pixels[size_t(k)], 200) << "past the span";
        }
    }
    Draw_SetMMX(1);
}

TEST_F(DrawTest, OverlaySpanIsNotTiledAndSkipsTexelZero)
{
    Buffer(8, 1);
    // Rows are 128 texels apart even though the overlay is only 5 wide.
    std::vector<uint8_t> tex(128 * 128, 0);
    tex[2 * 128 + 3] = 44;
    tex[2 * 128 + 4] = 45;
    DrawParam.spanDest = pixels.data();
    DrawParam.spanCount = 8;
    // From the last pixel: u = 1, 2, ... 8 at v = 2, on a 5-texel-wide overlay.
    DrawParam.ou = 1 << 16;
    DrawParam.ov = 2 << 16;
    DrawParam.odu = 1 << 16;
    DrawParam.odv = 0;
    DrawParam.overlayPixels = tex.data();
    DrawParam.overlayWidth = 5;
    Draw_OverlaySpan();
    // The last pixel is at u = 1, so u = 3 and 4 land on pixels 5 and 4. Pixel 0 is at u = 8;
    // tiling by 5 would bring it back to texel 3 and write 44 there.
    const std::vector<uint8_t> want = {200, 200, 200, 200, 45, 44, 200, 200};
    EXPECT_EQ(pixels, want);
    // Negative coordinates draw nothing.
    Buffer(8, 1);
    // Over eight pixels u runs from -8 to -1, so the span ends just before the overlay begins.
    DrawParam.ou = uint32_t(-(8 << 16));
    Draw_OverlaySpanShaded();
    EXPECT_EQ(pixels, std::vector<uint8_t>(8, 200));
}

TEST_F(DrawTest, FaceSpanMasksBySizeAndSkipsZero)
{
    Buffer(4, 1);
    std::vector<uint8_t> tex(32 * 32);
    for (int i = 0; i < 1024; ++i) tex[size_t(i)] = uint8_t(i & 0xFF);
    tex[0] = 0;
    DrawParam.spanDest = pixels.data();
    DrawParam.spanCount = 2;
    DrawParam.u = 33 << 16;
    DrawParam.v = 2 << 16;
    DrawParam.du = uint32_t(-(1 << 16));
    DrawParam.dv = 0;
    DrawParam.pixels = tex.data();
    // The mask covers the whole block of 1024 texels and not one row of 32, so u = 33 stays 33
    // instead of wrapping to 1.
    DrawParam.sizeMask = 1023;
    Draw_FaceSpan();
    // The index is (u & 63 & mask) + ((v >> 10) & ~63 & mask): rows are 64 texels apart.
    EXPECT_EQ(At(1, 0), tex[33 + 128]);
    EXPECT_EQ(At(0, 0), tex[32 + 128]);
    // Texel 0 is left.
    Buffer(4, 1);
    DrawParam.u = 0;
    DrawParam.v = 0;
    DrawParam.spanCount = 1;
    Draw_FaceSpanShaded();
    EXPECT_EQ(At(0, 0), 200);
}

// Specialised builds give the same pixels as the generic loop.
TEST_F(DrawTest, EveryBuildAndFixedHeightMatchesTheGenericLoop)
{
    std::mt19937 rng(4242);
    std::vector<uint8_t> tex(512);
    for (uint8_t& t : tex) t = uint8_t(rng() % 4 == 0 ? 0 : rng());
    const uint32_t heights[4] = {512, 256, 128, 64};
    for (int pitch : {640, 320, 0})
    {
        const int width = pitch ? pitch : 333;
        const DrawFunc* build = Draw_GetBuild(pitch);
        const DrawFunc* any = Draw_GetBuild(0);
        for (int round = 0; round < 300; ++round)
        {
            const int slot = int(rng() % 12);
            // A fixed-height slot ignores this mask, but the generic loop it is compared with
            // needs the same height from it. The value 100 is not a power of two less one, so the
            // other slots are also tried with a mask that has gaps.
            const uint32_t mask = (slot >= 1 && slot <= 4)   ? heights[slot - 1] - 1
                                  : (slot >= 6 && slot <= 9) ? heights[slot - 6] - 1
                                                             : uint32_t(rng() % 2 ? 511 : 100);
            // The fixed heights are compared with slot 0 when shaded and slot 5 when plain, the
            // two that read their mask from DrawParam.
            const int generic = (slot >= 1 && slot <= 4) ? 0 : (slot >= 6 && slot <= 9) ? 5 : slot;
            const int count = int(rng() % 40);
            const int x = int(rng() % uint32_t(width));
            const uint32_t step = rng() % 0x30000;
            uint32_t pos = rng();
            // Sprite columns apply no mask, so the start is kept within 2 texels of zero, partly
            // negative to exercise the skipped rows. With at most 38 steps of under half a texel,
            // the highest position stays below 21.
            if (slot == 11) pos = uint32_t(int32_t(rng() % 0x40000) - 0x20000);
            std::vector<uint8_t> results[2];
            const DrawFunc drawers[2] = {build[slot], any[generic]};
            for (int k = 0; k < 2; ++k)
            {
                Buffer(width, 40, 9);
                Column(x, 0, count, pos, step, tex.data(), mask);
                if (slot == 11) DrawParam.step = step % 0x8000; // stays within the 512 texels
                drawers[k]();
                results[k] = pixels;
            }
            ASSERT_EQ(results[0], results[1]) << "pitch " << pitch << " slot " << slot + 1;
        }
    }
}

// The 64-high transparent columns of every pitch build give the generic transparent loops'
// pixels, and the selection hands them out for 64-high textures only.
TEST_F(DrawTest, TheFixedHeightTransparentColumnsMatchTheGenericLoops)
{
    std::mt19937 rng(4343);
    std::vector<uint8_t> tex(512);
    for (uint8_t& t : tex) t = uint8_t(rng() % 4 == 0 ? 0 : rng());
    for (int pitch : {640, 320, 0})
    {
        const int width = pitch ? pitch : 333;
        const DrawFunc* fixed = Draw_GetTransparentBuild(pitch);
        const DrawFunc generic[2] = {Draw_ColumnTransparent, Draw_GetBuild(0)[10]};
        for (int round = 0; round < 300; ++round)
        {
            const int shaded = int(rng() % 2);
            const int count = int(rng() % 40);
            const int x = int(rng() % uint32_t(width));
            const uint32_t step = rng() % 0x30000, pos = rng();
            std::vector<uint8_t> results[2];
            const DrawFunc drawers[2] = {fixed[shaded], generic[shaded]};
            for (int k = 0; k < 2; ++k)
            {
                Buffer(width, 40, 9);
                // The 512 texels serve as eight textures of 64; the last starts at 448 and ends
                // exactly at 511. The mask 63 is there for the generic loop.
                Column(x, 0, count, pos, step, tex.data() + 64 * (round % 8), 63);
                drawers[k]();
                results[k] = pixels;
            }
            ASSERT_EQ(results[0], results[1]) << "pitch " << pitch << " shaded " << shaded;
        }
    }
    Draw_SelectDrawersForWidth(640);
    EXPECT_EQ(Draw_GetTransparentColumn(64, 0), Draw_GetTransparentBuild(640)[0]);
    EXPECT_EQ(Draw_GetTransparentColumn(64, 1), Draw_GetTransparentBuild(640)[1]);
    // Other heights fall back to the generic plain loop, or to the selected build's slot 10 when
    // shaded. Width 400 has no build of its own and takes the one for pitch 0.
    EXPECT_EQ(Draw_GetTransparentColumn(128, 0), DrawFunc(Draw_ColumnTransparent));
    EXPECT_EQ(Draw_GetTransparentColumn(32, 1), DrawSlot[10]);
    Draw_SelectDrawersForWidth(400);
    EXPECT_EQ(Draw_GetTransparentColumn(64, 1), Draw_GetTransparentBuild(0)[1]);
}

TEST_F(DrawTest, SelectDrawersPicksThePitchBuild)
{
    Draw_SelectDrawersForWidth(640);
    EXPECT_EQ(DrawSlot[0], Draw_GetBuild(640)[0]);
    EXPECT_EQ(DrawParam.pitch, 640);
    Draw_SelectDrawersForWidth(320);
    EXPECT_EQ(DrawSlot[4], Draw_GetBuild(320)[4]);
    Draw_SelectDrawersForWidth(400);
    EXPECT_EQ(DrawSlot[11], Draw_GetBuild(0)[11]);
    EXPECT_EQ(DrawParam.pitch, 400);
    // If two builds shared one function, comparing them would prove nothing, so their difference
    // is checked here.
    EXPECT_NE(Draw_GetBuild(640)[0], Draw_GetBuild(0)[0]);
}

TEST_F(DrawTest, SlopeSpanRunsOf16StoreTheirStateBack)
{
    Buffer(40, 1);
    std::vector<uint8_t> tex(4096);
    for (int i = 0; i < 4096; ++i) tex[size_t(i)] = uint8_t(i & 63); // texel = u
    // A plane with D constant (no perspective): u = C*U/D - Cu0 = U.
    DrawParams& p = DrawParam;
    p.spanDest = pixels.data();
    // A length of 37 needs two full runs of 16 and a partial one of 5, which exercises the short
    // last run.
    p.spanCount = 37;
    p.pixels = tex.data();
    p.C = 1.0f;
    p.C2 = 0.0f;
    p.Cu0 = 0.0f;
    p.Cv0 = 0.0f;
    p.U = 2.0f;
    p.V = 0.0f;
    p.D = 1.0f;
    p.dU = 1.0f;
    p.dV = 0.0f;
    p.dD = 0.0f;
    // The per-run steps must be 16 times the per-pixel steps, or the runs would not join.
    p.dU16 = 16.0f;
    p.dV16 = 0.0f;
    p.dD16 = 0.0f;
    Draw_SlopeSpan(nullptr);
    for (int k = 0; k < 37; ++k) EXPECT_EQ(At(k, 0), (2 + k) & 63) << k;
    EXPECT_EQ(At(37, 0), 200);
    // The state moves on by whole runs, so the last 5 pixels count as 16: 2 + 3 * 16 = 50.
    EXPECT_EQ(p.U, 2.0f + 48.0f);
    EXPECT_EQ(p.D, 1.0f);
    EXPECT_EQ(p.invD, 1.0f);
}

// One unpacking case: n is the number of output bytes wanted, and used is the number of source
// bytes consumed, or -1 when the source ends too early. PrintTo lets a failed test show the case
// by name.
struct RleCase
{
    friend void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<uint8_t> source;
    int32_t n;
    std::vector<uint8_t> want;
    int32_t used;
};

class UnpackTest : public ::testing::TestWithParam<RleCase>
{
};

TEST_P(UnpackTest, WritesExactlyNBytesAndReadsNoFurtherThanItsSource)
{
    const RleCase& c = GetParam();
    // Four extra bytes of 0xEE follow the output, so a write past n changes one of them. They also
    // give the zero-length case something to check.
    std::vector<uint8_t> out(size_t(c.n) + 4, 0xEE);
    // A source copied to its own block, so a read past it is an overrun the sanitizer sees.
    std::vector<uint8_t> source = c.source;
    EXPECT_EQ(Draw_UnpackRLE(out.data(), source.data(), c.n, int32_t(source.size())), c.used);
    std::vector<uint8_t> want = c.want;
    want.resize(out.size(), 0xEE);
    EXPECT_EQ(out, want);
}

// In these cases an odd control byte starts a run and an even one starts literals, for (byte >> 1)
// + 1 output bytes: 0x04 brings 3 literals, 0x03 two copies and 0xFF 128. A run longer than the
// space left is cut and still succeeds. When the source runs out, the wanted bytes are zero, even
// where some literals were present.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackTest,
    ::testing::Values(RleCase{"RunCutToTheRemainder", {0x05, 0x07}, 2, {7, 7}, 2},
                      RleCase{"LiteralsAndRuns", {0x04, 1, 2, 3, 0x03, 9}, 5, {1, 2, 3, 9, 9}, 6},
                      RleCase{"LongestRun", {0xFF, 4}, 128, std::vector<uint8_t>(128, 4), 2},
                      RleCase{"SourceEndsBeforeTheRunByte", {0x03}, 3, {0, 0, 0}, -1},
                      RleCase{"SourceEndsInsideLiterals", {0x04, 1, 2}, 3, {0, 0, 0}, -1},
                      RleCase{"EmptySource", {}, 2, {0, 0}, -1},
                      RleCase{"NothingWanted", {0x05, 7}, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef ENGINE_DRAW_CHECKS
TEST_F(DrawTest, CheckedBuildStopsAWriteOutsideTheTarget)
{
    Buffer(4, 4);
    const std::vector<uint8_t> tex = Ramp(16);
    // The run would reach one row below the target.
    Column(0, 1, 4, 0, 1 << 16, tex.data(), 15);
    EXPECT_THROW(Draw_ColumnMasked(), TestFatalError);
}

TEST_F(DrawTest, CheckedBuildStopsAReadOutsideTheTexture)
{
    Buffer(4, 4);
    const std::vector<uint8_t> tex = Ramp(16);
    // Only the first 8 of 16 texels are declared readable. Positions 6 and 7 pass and the third
    // read, texel 8, must be stopped; the vector really holds it, so the test itself stays within
    // its memory.
    Draw_SetCheckTexture(tex.data(), 8);
    Column(0, 0, 4, 6 << 16, 1 << 16, tex.data(), 15);
    EXPECT_THROW(Draw_ColumnMasked(), TestFatalError);
    // SetUp does not reset the permitted texture, so it is cleared here; otherwise the limit would
    // remain for later tests.
    Draw_SetCheckTexture(nullptr, 0);
}
#endif
} // namespace
