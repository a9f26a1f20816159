// The test card: every drawer slot at several heights, the named column drawers, flat, overlay
// and sloped spans, and scaled, mirrored, translucent and shadowed run-length cels, drawn into
// an 8-bit buffer at 640 x 480, 320 x 200 and an odd pitch, against small golden pictures
// written by the game's own PCX writer. UPDATE_GOLDENS=1 writes the goldens afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "eng/src/rle.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/pcx.h"

namespace fs = std::filesystem;

namespace
{
// Checks the software drawers by painting one picture from made-up textures and comparing it byte
// for byte. Textures computes its pictures, tables and packed cel from plain formulas, so a card
// depends on no art files. DrawCard fills the shared DrawParam fields before each column or span
// call, and fields it does not set again keep their last value, so the order of its sections
// matters. One test sends the buffer through the PCX writer and reader against a golden file; the
// other compares two buffers drawn with different slot builds.
struct Textures
{
    std::vector<uint8_t> column, holes, shade, trans, flat, overlay, face, lights;
    std::vector<uint8_t> cel;
    RleCel rle{};
    std::vector<uint32_t> palette;

    Textures()
    {
        column.resize(512);
        holes.resize(512);
        for (int i = 0; i < 512; ++i)
        {
            // Values run from 16 to 247, so this texture has no zero texel and none below 16.
            // Texel 33 gives 16 + 165 + 8 = 189.
            column[size_t(i)] = uint8_t(16 + (i * 5) % 224 + ((i / 32) & 1) * 8);
            // The zero test comes first: texel 38 meets both conditions (38 % 7 = 3, 38 % 11 = 5)
            // and becomes 0. The second case gives values 1 to 15, the range that the shade rows
            // leave alone.
            holes[size_t(i)] = (i % 7 == 3)    ? 0
                               : (i % 11 == 5) ? uint8_t(1 + i % 15)
                                               : column[size_t(i)];
        }
        shade.resize(32 * 256);
        // Row 0 changes nothing and later rows pull colours towards 16, while indexes below 16
        // stay as they are. Index 200 becomes 16 + 184 * 16 / 32 = 108 in row 16 and 21 in row 31.
        for (int r = 0; r < 32; ++r)
            for (int i = 0; i < 256; ++i)
                shade[size_t(r * 256 + i)] = uint8_t(i < 16 ? i : 16 + (i - 16) * (32 - r) / 32);
        trans.resize(16 * 256);
        // Sixteen tables of 256 entries, each shifted 11 further than the last and wrapped into
        // 16..255: in table 1, index 240 gives 16 + 251 % 240 = 27.
        for (int n = 0; n < 16; ++n)
            for (int i = 0; i < 256; ++i)
                trans[size_t(n * 256 + i)] = uint8_t(16 + (i + n * 11) % 240);
        flat.resize(64 * 64);
        // Checks of 8 x 8 texels. One colour varies only with u (40 to 103) and the other only
        // with v (180 to 211), so a swapped or shifted axis shows in the picture.
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u)
                flat[size_t(v * 64 + u)] =
                    uint8_t((((u / 8) + (v / 8)) & 1) ? 40 + u : 180 + v / 2);
        overlay.assign(128 * 128, 0);
        // A disc of radius 30 around (40, 40), off the centre so that mirrored or swapped
        // coordinates give another picture. Everything outside it stays 0.
        for (int v = 0; v < 128; ++v)
            for (int u = 0; u < 128; ++u)
                if ((u - 40) * (u - 40) + (v - 40) * (v - 40) < 900)
                    overlay[size_t(v * 128 + u)] = uint8_t(100 + u % 20);
        face.resize(64 * 64);
        for (int i = 0; i < 4096; ++i)
            face[size_t(i)] = uint8_t(i % 61 == 0 ? 0 : 16 + (i * 13) % 200);
        lights = shade;
        // A 24 x 16 cel with transparent texels, selectors and a diagonal.
        std::vector<std::vector<uint8_t>> rows(16);
        // The first match wins, so (0, 0) is 250 although its sum also divides by 5. At x = 4, y =
        // 5 the sum 9 gives the selector 4.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                rows[size_t(y)].push_back(uint8_t(x == y             ? 250
                                                  : (x + y) % 5 == 0 ? 0
                                                  : (x + y) % 9 == 0 ? 4
                                                                     : 60 + x * 4));
        // The cel opens with sixteen 4-byte line offsets, filled in as the lines are appended.
        cel.assign(16 * 4, 0);
        for (int y = 0; y < 16; ++y)
        {
            Bytes_PutU32(cel.data() + 4 * y, uint32_t(cel.size()));
            // A run of the first texel, then literals.
            cel.push_back(uint8_t(((2 - 1) << 1) | 1));
            cel.push_back(rows[size_t(y)][0]);
            // The low bit marks a run and the bits above it hold the length less one. The run
            // covers 2 texels and this literal block 22, together the width of 24; column 1
            // therefore repeats column 0 and its own value is not stored.
            cel.push_back(uint8_t((22 - 1) << 1));
            cel.insert(cel.end(), rows[size_t(y)].begin() + 2, rows[size_t(y)].end());
        }
        // The cel points into the vector's storage, so the vector must not grow after this, and a
        // copy of Textures would still point at the original's bytes.
        rle = RleCel{cel.data(), uint32_t(cel.size()), 24, 16};
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[size_t(i)] = uint32_t((i * 3) & 255) | (uint32_t((i * 7) & 255) << 8) |
                                 (uint32_t(255 - i) << 16);
    }
};

// `anyBuild` fills the slots with the generic build whatever the width.
void DrawCard(std::vector<uint8_t>& pixels, int w, int h, const Textures& t, bool anyBuild = false)
{
    pixels.assign(size_t(w) * size_t(h), 8);
    // The buffer is registered after assign, which may move its storage.
    Draw_SetCheckTarget(pixels.data(), pixels.size());
    Draw_SetMMX(1);
    // The choice by width has to come before the loop below, which would otherwise have its
    // generic slots replaced.
    Draw_SelectDrawersForWidth(w);
    if (anyBuild)
        for (int i = 0; i < DRAW_SLOTS; ++i) DrawSlot[i] = Draw_GetBuild(0)[i];
    DrawParams& p = DrawParam;

    // Columns in bands: the twelve slots, then the named column drawers.
    const DrawFunc named[] = {Draw_ColumnTransparent,
                              Draw_ColumnShadedMasked,
                              Draw_ColumnMasked,
                              Draw_ColumnTranslucent,
                              Draw_SpriteColumn,
                              Draw_SpriteColumnTranslucent,
                              Draw_SpriteColumnTranslucentShaded,
                              Draw_SpriteColumnGlass1,
                              Draw_SpriteColumnGlass5,
                              Draw_FaceColumn,
                              Draw_FaceColumnShaded,
                              Draw_FaceColumnLit,
                              Draw_FaceColumnLitTextured,
                              Draw_FaceColumnSolid};
    // With twelve slots and fourteen named drawers there are 26 bands, each about 24 pixels wide
    // at 640 and 12 at 320.
    const int bands = DRAW_SLOTS + int(sizeof(named) / sizeof(named[0]));
    const int columnRows = h * 3 / 5;
    const uint32_t masks[12] = {511, 511, 255, 127, 63, 255, 511, 255, 127, 63, 511, 0};
    for (int x = 0; x < w; ++x)
    {
        const int band = std::min(x * bands / w, bands - 1);
        const int k = x % 3; // three heights per band
        // The heights are a third, two thirds and all of the column area, lined up at the bottom.
        // At h = 480 that is 96, 192 and 288 rows, starting at rows 192, 96 and 0.
        const int count = columnRows * (k + 1) / 3;
        const int top = columnRows - count;
        p.dest = pixels.data() + size_t(top) * size_t(w) + size_t(x);
        p.count = count;
        p.pitch = w;
        p.shade = t.shade.data() + 256 * size_t(x % 32);
        p.trans = t.trans.data();
        // Steps run from half a texel to 2.5 texels per row in 16.16, so columns are both
        // stretched and squeezed.
        p.step = uint32_t(0x8000 + (x % 17) * 0x2000);
        p.pos = uint32_t(x) * 0x13579u;
        p.mask = band < DRAW_SLOTS ? masks[band] : 511;
        p.texels =
            (band == 10 || band == 11 || band >= DRAW_SLOTS) ? t.holes.data() : t.column.data();
        Draw_SetCheckTexture(p.texels, 512);
        if (band == 11 || (band >= DRAW_SLOTS + 4 && band <= DRAW_SLOTS + 8))
        {
            // Sprite columns: no wrap, a position that starts below the texture.
            p.pos = uint32_t(-int32_t((x % 5) << 16));
            // 480 texels are spread over the column, so the position stays below the 512 texels of
            // the texture without a wrap mask. A count of 96 steps 5 texels per row.
            p.step = uint32_t(count > 0 ? (480 << 16) / count : 0);
        }
        if (band >= DRAW_SLOTS + 9)
        {
            // Face columns keep one texture column and walk down the rows with pos2, so step is 0
            // and rowShift is 6 for rows of 64 texels. Covering 63 rows in count steps keeps pos2
            // short of row 63.
            p.texels = t.face.data();
            Draw_SetCheckTexture(p.texels, t.face.size());
            p.pos = uint32_t(x % 64) << 16;
            p.step = 0;
            p.pos2 = 0;
            p.step2 = uint32_t(63 << 16) / uint32_t(std::max(count, 1));
            p.rowShift = 6;
            p.solid = uint8_t(30 + x % 50);
            p.lightTable = t.lights.data();
            p.light = (x % 32) << 16;
            // The light goes from x % 32 towards 31 without passing it, which keeps it within the
            // 32 tables. From 7 over 96 rows it gains a quarter of a level per row.
            p.lightStep = count ? int32_t((31 - x % 32) << 16) / count : 0;
            p.dither = 1 << 16;
            p.ditherPhase = x & 1;
            p.pos2 = 0;
        }
        if (band < DRAW_SLOTS)
            DrawSlot[band]();
        else
            named[band - DRAW_SLOTS]();
    }
    // The spans read other pictures than the column texture registered last, so that registration
    // is dropped first.
    Draw_SetCheckTexture(nullptr, 0);

    // Flat spans with overlays, then sloped spans.
    const int spanTop = columnRows;
    const int spanRows = h - columnRows;
    for (int y = spanTop; y < h; ++y)
    {
        const int row = y - spanTop;
        p.spanDest = pixels.data() + size_t(y) * size_t(w);
        p.spanShade = t.shade.data() + 256 * size_t(row % 32);
        if (row < spanRows / 2)
        {
            p.spanCount = w * 2 / 3;
            p.pixels = t.flat.data();
            p.u = uint32_t(row) << 15;
            p.v = uint32_t(row) << 16;
            p.du = uint32_t(0x6000 + row * 0x300);
            // The negative step is stored as a wrapped unsigned value. On row 0, v starts at 0 and
            // at once goes below it, so the wrap round the 64-row picture is drawn too.
            p.dv = uint32_t(int32_t(-0x1800));
            (row & 1) ? Draw_FlatSpanShaded() : Draw_FlatSpan();
            p.ou = 0;
            p.ov = uint32_t(row) << 17;
            p.odu = 0x18000;
            p.odv = 0x800;
            // The overlay goes to the same spanDest as the flat span and must follow it, or the
            // flat pixels would cover it.
            p.overlayPixels = t.overlay.data();
            p.overlayWidth = 128;
            (row & 1) ? Draw_OverlaySpanShaded() : Draw_OverlaySpan();
        }
        else
        {
            // A plane seen at an angle: D grows along the row.
            const float r = float(row - spanRows / 2 + 4);
            // Three pixels fewer leave a remainder after whole blocks of 16 at each card size: at
            // 640, 423 is 26 blocks and 7 pixels.
            p.spanCount = w * 2 / 3 - 3;
            p.pixels = t.flat.data();
            p.C = 64.0f;
            p.C2 = -64.0f * 0.002f;
            p.Cu0 = -3.0f;
            p.Cv0 = 1.0f;
            p.U = 0.5f * r;
            p.V = r;
            // D starts at 4 or more and dD is positive, so D cannot reach zero along the row.
            p.D = r;
            p.dU = 0.02f;
            p.dV = 0.01f;
            p.dD = 0.002f;
            // The 16-pixel steps must stay 16 times the single ones, so a change to dU, dV or dD
            // has to come before these lines.
            p.dU16 = 16.0f * p.dU;
            p.dV16 = 16.0f * p.dV;
            p.dD16 = 16.0f * p.dD;
            Draw_SlopeSpan(nullptr);
        }
    }

    // Cels in the right third: opaque scaled and mirrored, transparent, translucent, shadow 1
    // and 2, remapped.
    GraphBitmap bitmap{pixels.data(), w, h, 1};
    // The cels start 2 pixels right of the flat spans. At 640 x 480 cx is 428, cw 210 and ch 46,
    // and four cels with 2-row gaps end 2 rows above the bottom.
    const int cx = w * 2 / 3 + 2, cw = w - cx - 2, ch = std::max(spanRows / 4 - 2, 2);
    std::vector<uint8_t> remap(256);
    for (int i = 0; i < 256; ++i) remap[size_t(i)] = uint8_t(255 - i);
    for (int i = 0; i < 4; ++i)
    {
        const GraphRect dest{cx, spanTop + i * (ch + 2), cw, ch};
        // Taking cw - cw / 2 keeps the right edge shared with dest when cw is odd: at 333 the half
        // starts at 277, is 54 wide and ends at 331, as dest does.
        const GraphRect half{cx + cw / 2, dest.y, cw - cw / 2, ch};
        switch (i)
        {
            case 0:
                RLE_BlitOpaque(&bitmap, &half, &dest, &t.rle, 1);
                RLE_BlitTransparent(&bitmap, &dest, &dest, &t.rle, 0);
                break;
            case 1:
                RLE_BlitTranslucent(&bitmap, &dest, &dest, &t.rle, 1, t.trans.data());
                break;
            case 2:
                RLE_BlitShadow(&bitmap, &dest, &dest, &t.rle, 0, t.trans.data(), 1);
                RLE_BlitShadow(&bitmap, &half, &dest, &t.rle, 0, t.trans.data(), 2);
                break;
            default:
                RLE_BlitRemap(&bitmap, &dest, &dest, &t.rle, 1, remap.data());
                RLE_BlitTranslucentRemap(&bitmap, &half, &dest, &t.rle, 0, remap.data(),
                                         t.trans.data());
                break;
        }
    }
}

struct CardSize
{
    int width, height;
};
// GoogleTest finds this by argument type and prints a size as 640x480 in its messages instead of
// raw bytes.
void PrintTo(const CardSize& c, std::ostream* os)
{
    *os << c.width << "x" << c.height;
}

class TestCardTest : public ::testing::TestWithParam<CardSize>
{
  protected:
    void SetUp() override
    {
        // The picture that Pcx_ReadImage returns is a handle, so the handle heap has to be there
        // before the test body runs.
        ts.EnableHandleHeap(2048);
        ModuleDesc desc{};
        ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
        Draw_SetServices(ts);
    }
    void TearDown() override { Pcx_SysTerminate(); }
    TestServices ts;
};

TEST_P(TestCardTest, MatchesItsGoldenPicture)
{
    const CardSize size = GetParam();
    const Textures t;
    std::vector<uint8_t> pixels;
    DrawCard(pixels, size.width, size.height, t);
    const std::string name =
        "testcard_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".pcx";
    const std::string golden = std::string(DUSTREL_TEST_DATA) + "/eng/" + name;
    const fs::path out = fs::path(::testing::TempDir()) / name;
    GraphBitmap bitmap{pixels.data(), size.width, size.height, 1};
    // The drawn picture is written before any comparison, so a failing run leaves it in the temp
    // folder to look at.
    SysFile f = ts->FileOpen(out.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Pcx_WriteImage(f, &bitmap, t.palette.data()), 0);
    ts->FileClose(f);
    // The copy comes before the golden is read, so an updating run still compares the buffer with
    // what the PCX writer and reader made of it.
    if (getenv("UPDATE_GOLDENS"))
    {
        fs::create_directories(fs::path(golden).parent_path());
        fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
    }
    f = ts->FileOpen(golden.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "no golden " << golden << " (UPDATE_GOLDENS=1 writes it)";
    PcxImage image{};
    ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
    ts->FileClose(f);
    // The loop below indexes the golden by the drawn buffer's size, so both dimensions must match
    // first. It also takes the rows as packed without padding, even at width 333.
    ASSERT_EQ(image.width, size.width);
    ASSERT_EQ(image.height, size.height);
    const uint8_t* want = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
    size_t differ = 0, first = pixels.size();
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != want[i])
        {
            if (!differ) first = i;
            ++differ;
        }
    ts->HandleUnlock(image.pixels);
    ts->HandleFree(image.pixels);
    // The first index is turned back into column and row: 1290 at width 640 is (10, 2).
    EXPECT_EQ(differ, 0u) << differ << " pixels differ, the first at ("
                          << first % size_t(size.width) << ", " << first / size_t(size.width)
                          << "); the picture drawn is " << out.string();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TestCardTest,
    ::testing::Values(CardSize{640, 480}, CardSize{320, 200}, CardSize{333, 211}),
    [](const auto& info)
    { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

// The pitch builds give the 320 and 640 cards the same pixels as the "any" build.
TEST(TestCardBuildsTest, PitchBuildsMatchTheAnyBuild)
{
    const Textures t;
    for (int w : {640, 320})
    {
        // DrawSlot is shared, but each DrawCard call selects its slots again, so the generic slots
        // left by the second card do not reach the next width.
        std::vector<uint8_t> a, b;
        DrawCard(a, w, 200, t);
        DrawCard(b, w, 200, t, true);
        EXPECT_EQ(a, b) << w;
    }
}
} // namespace
