// The run-length blitters and 2D cels: scaling, mirroring, what each blitter does with a
// texel, the blitter choice, and hostile cel data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eng/src/cel.h"
#include "eng/src/eview.h"
#include "eng/src/rle.h"
#include "eng/src/sprite.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/display3d.h"

namespace
{
// Packs rows with literal runs only (each row split into runs of at most 128 texels).
std::vector<uint8_t> Pack(const std::vector<std::vector<uint8_t>>& rows)
{
    // The offset table comes first, four bytes a row, so the offsets stored in it count from the
    // start of the data. A one-row cel of 10 texels has its table in bytes 0 to 3 and its first
    // run at byte 4.
    std::vector<uint8_t> data(rows.size() * 4);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        // The current size is where this row's first run will go, so the entry must be written
        // before the row is appended. The data pointer is taken again for each row because growing
        // the vector can move its storage.
        Bytes_PutU32(data.data() + 4 * r, uint32_t(data.size()));
        const std::vector<uint8_t>& row = rows[r];
        for (size_t i = 0; i < row.size(); i += 128)
        {
            const size_t n = std::min<size_t>(128, row.size() - i);
            // The run header holds the length minus one above a clear low bit, the mark of a
            // literal run. Four texels give 6 and 128 give 254, the largest that fits the byte,
            // hence the split at 128.
            data.push_back(uint8_t((n - 1) << 1));
            data.insert(data.end(), row.begin() + long(i), row.begin() + long(i + n));
        }
    }
    return data;
}

// A cel whose texel at (x, y) is `texel(x, y)`.
struct Cel
{
    Cel(int w, int h, uint8_t (*texel)(int, int))
    {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < h; ++y)
        {
            rows.emplace_back();
            for (int x = 0; x < w; ++x) rows.back().push_back(texel(x, y));
        }
        data = Pack(rows);
        // The descriptor points into this object's own vector, so it is good only while the Cel
        // lives and its data is not resized.
        cel = RleCel{data.data(), uint32_t(data.size()), w, h};
    }
    std::vector<uint8_t> data;
    RleCel cel;
};

uint8_t Coded(int x, int y)
{
    // This holds for the small cels used here: the tallest, 4 x 8, ends at 16 + 3 + 112 = 131.
    // Column 0 of row 15 would reach 256 and wrap to 0, which several blitters skip.
    return uint8_t(16 + x + 16 * y); // never 0
}

class RleTest : public ::testing::Test
{
  protected:
    // Refills every pixel and rebuilds the descriptor, since assigning can move the storage. The
    // default fill of 3 differs from the texels the tests draw, so a 3 read back means the pixel
    // was left alone.
    void Bitmap(int w, int h, uint8_t fill = 3)
    {
        pixels.assign(size_t(w * h), fill);
        bitmap = GraphBitmap{pixels.data(), w, h, 1};
    }
    uint8_t At(int x, int y) const { return pixels[size_t(y * bitmap.width + x)]; }
    TestServices ts;
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
};

TEST_F(RleTest, DoubleWidthRepeatsEachTexelAndStartsAtTexelZero)
{
    Cel c(10, 1, Coded);
    Bitmap(20, 1);
    const GraphRect dest{0, 0, 20, 1};
    ASSERT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &c.cel, 0), 0);
    // Twenty pixels over ten texels is a step of half a texel: pixels 0 and 1 show texel 0, and
    // pixels 18 and 19 show texel 9.
    for (int x = 0; x < 20; ++x) EXPECT_EQ(At(x, 0), Coded(x / 2, 0)) << x;
}

TEST_F(RleTest, MirroredStartsAtTheLastColumn)
{
    Cel c(10, 1, Coded);
    Bitmap(10, 1);
    const GraphRect dest{0, 0, 10, 1};
    ASSERT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &c.cel, 1), 0);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(At(x, 0), Coded(9 - x, 0)) << x;
}

TEST_F(RleTest, VisibleRowsStartPartWayDown)
{
    Cel c(4, 8, Coded);
    Bitmap(4, 16);
    const GraphRect dest{0, 0, 4, 16};    // vertical step 0.5
    const GraphRect visible{0, 5, 4, 11}; // 5 rows in: source row 2
    ASSERT_EQ(RLE_BlitOpaque(&bitmap, &visible, &dest, &c.cel, 0), 0);
    EXPECT_EQ(At(0, 4), 3);
    // The half row must survive the skip: 5 x 0.5 = 2.5 shows row 2, then 3.0 and 3.5 both show
    // row 3. Starting from a truncated 2.0 would show row 2 twice and fail on the next line.
    EXPECT_EQ(At(0, 5), Coded(0, 2));
    EXPECT_EQ(At(0, 6), Coded(0, 3));
    EXPECT_EQ(At(0, 7), Coded(0, 3));
}

TEST_F(RleTest, EachBlitterTreatsTexelsByItsRule)
{
    // Texels 0, 5 and 40 over old pixels of 3.
    Cel c(3, 1, [](int x, int) { return uint8_t(x == 0 ? 0 : x == 1 ? 5 : 40); });
    // The blend table is 16 rows of 256. Row r, column c holds 10r + c, so a result tells which
    // entry was read: 53 is row 5 (the texel) at column 3 (the old pixel). The remap turns 5 into
    // 250 and 40 into 215.
    std::vector<uint8_t> remap(256), table(4096);
    for (int i = 0; i < 256; ++i) remap[size_t(i)] = uint8_t(255 - i);
    for (int i = 0; i < 4096; ++i) table[size_t(i)] = uint8_t(i / 256 * 10 + i % 256);
    const GraphRect dest{0, 0, 3, 1};
    struct Case
    {
        const char* name;
        // One signature carries both tables so that a single loop can drive every blitter; each
        // lambda passes on only what its blitter takes. The lambdas must stay without captures to
        // convert to this plain function pointer.
        int (*blit)(GraphBitmap*, const GraphRect*, const GraphRect*, const RleCel*,
                    const std::vector<uint8_t>&, const std::vector<uint8_t>&);
        uint8_t want[3];
    };
    // Translucent blitters blend texel 5 but write 40 directly, or remapped to 215; as a row
    // number 40 would lie beyond the 16-row table. The shadow blitter sends 40 to a row set by its
    // level: 33 is row 3 for level 1, 73 is row 7 for level 2.
    const Case cases[] = {
        {"Opaque",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>&, const std::vector<uint8_t>&)
         { return RLE_BlitOpaque(b, v, d, c, 0); },
         {0, 5, 40}},
        {"Transparent",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>&, const std::vector<uint8_t>&)
         { return RLE_BlitTransparent(b, v, d, c, 0); },
         {3, 5, 40}},
        {"Remap",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>& r, const std::vector<uint8_t>&)
         { return RLE_BlitRemap(b, v, d, c, 0, r.data()); },
         {3, 250, 215}},
        {"Translucent",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>&, const std::vector<uint8_t>& t)
         { return RLE_BlitTranslucent(b, v, d, c, 0, t.data()); },
         {3, 53, 40}},
        {"Shadow1",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>&, const std::vector<uint8_t>& t)
         { return RLE_BlitShadow(b, v, d, c, 0, t.data(), 1); },
         {3, 53, 33}},
        {"Shadow2",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>&, const std::vector<uint8_t>& t)
         { return RLE_BlitShadow(b, v, d, c, 0, t.data(), 2); },
         {3, 53, 73}},
        {"TranslucentRemap",
         [](GraphBitmap* b, const GraphRect* v, const GraphRect* d, const RleCel* c,
            const std::vector<uint8_t>& r, const std::vector<uint8_t>& t)
         { return RLE_BlitTranslucentRemap(b, v, d, c, 0, r.data(), t.data()); },
         {3, 53, 215}},
    };
    for (const Case& k : cases)
    {
        // A fresh background is needed for each case, because the blending blitters read the old
        // pixel and would otherwise mix with the previous result.
        Bitmap(3, 1);
        ASSERT_EQ(k.blit(&bitmap, &dest, &dest, &c.cel, remap, table), 0) << k.name;
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(x, 0), k.want[x]) << k.name << " " << x;
    }
    // The 16-bit blitter writes through the palette table.
    std::vector<uint16_t> wide(3, 0x1111), palette(256);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = uint16_t(0x8000 + i);
    GraphBitmap b16{wide.data(), 3, 1, 2};
    ASSERT_EQ(RLE_Blit16(&b16, &dest, &dest, &c.cel, 0, palette.data()), 0);
    EXPECT_EQ(wide[0], 0x1111);
    EXPECT_EQ(wide[1], 0x8005);
    EXPECT_EQ(wide[2], 0x8000 + 40);
}

TEST_F(RleTest, HostileCelsAreRefusedOrBoundedAndNothingIsWrittenOutsideTheBitmap)
{
    Cel good(4, 2, Coded);
    Bitmap(4, 2);
    const GraphRect dest{0, 0, 4, 2};
    // An offset past the data, an offset inside the table, a table longer than the data.
    std::vector<uint8_t> bad = good.data;
    // Bytes 4 to 7 are row 1's table entry. The data is 8 bytes of table plus two rows of 5, so an
    // offset of 18 is the first one past the end.
    Bytes_PutU32(bad.data() + 4, uint32_t(bad.size()));
    RleCel cel{bad.data(), uint32_t(bad.size()), 4, 2};
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &cel, 0), 1);
    Bytes_PutU32(bad.data() + 4, 4);
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &cel, 0), 1);
    cel.dataSize = 6;
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &cel, 0), 1);
    // Row 0 was still well formed when the bad row 1 offsets were tried, so untouched pixels show
    // that the offsets are checked before drawing begins.
    EXPECT_EQ(pixels, std::vector<uint8_t>(8, 3));
    // Too wide for the row buffer.
    RleCel wide{good.data.data(), uint32_t(good.data.size()), 1025, 2};
    // The cel's own width decides this, not the destination's, which is still 4 pixels.
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &wide, 0), 1);
    // A row whose packing ends early unpacks as far as its data goes (the rest is 0).
    std::vector<uint8_t> cut = good.data;
    // Row 1's header still promises four texels but only two remain. The opaque blitter is used
    // because it writes zeros too, so the missing texels show up as 0 over the old 3.
    cut.resize(cut.size() - 2);
    RleCel shortCel{cut.data(), uint32_t(cut.size()), 4, 2};
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &dest, &dest, &shortCel, 0), 0);
    EXPECT_EQ(At(3, 1), 0);
    // A visible rectangle past the bitmap is cut to it.
    const GraphRect huge{-5, -5, 100, 100};
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &huge, &huge, &good.cel, 0), 0);
    // Nothing to draw.
    const GraphRect empty{0, 0, 0, 2};
    // An empty visible rectangle counts as success, unlike the refused cels above, which return 1.
    EXPECT_EQ(RLE_BlitOpaque(&bitmap, &empty, &dest, &good.cel, 0), 0);
}

TEST_F(RleTest, LifecycleTextsAreTheCommonOnes)
{
    ModuleDesc desc{};
    ASSERT_EQ(RLE_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Save, RLE_SysSave);
    // The repeated call must fail without undoing the first one: the startup that follows still
    // succeeds.
    EXPECT_EQ(RLE_SysInitialize(ts, &desc), 1);
    EXPECT_EQ(RLE_SysStartup(), 0);
    EXPECT_EQ(RLE_SysStartup(), 1);
    EXPECT_EQ(RLE_SysSave(nullptr), 0);
    EXPECT_EQ(RLE_SysRestore(nullptr), 0);
    RLE_SysShutdown();
    RLE_SysTerminate();
    // The whole log is compared, so the order of the calls above matters and any extra message
    // would fail the test. A refused call writes both a Fail line here and a line in the error
    // channel.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: RLE System (Success)\nInitialize: RLE System (Fail)\n"
              "Startup: RLE System (Success)\nStartup: RLE System (Fail)\n"
              "Saving: RLE System (Success)\nRestoring: RLE System (Success)\n"
              "Shutdown: RLE System.\nTerminate: RLE System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error), "RLE_SysInitialize: Attempt to reinitialize RLE system\n"
                                         "RLE_SysStartup: Attempt to restart RLE system\n");
}

class SpriteTest : public RleTest
{
  protected:
    void SetUp() override
    {
        // The heap must exist before Make, which takes its handles from it.
        ts.EnableHandleHeap(64);
        View_SetServices(ts);
    }
    // A frame with one view of a w x h cel whose texels are `texel`, flags and offsets.
    void Make(int w, int h, uint8_t (*texel)(int, int), uint32_t cellFlags, int32_t x, int32_t y,
              uint32_t viewFlags)
    {
        // This cel is gone when Make returns, so its bytes are copied into handle memory. The
        // records link by handle, from frame to cell to data, and each block is written only
        // between its lock and unlock.
        Cel c(w, h, texel);
        data = ts->HandleAlloc(uint32_t(c.data.size()));
        memcpy(ts->HandleLock(data), c.data.data(), c.data.size());
        ts->HandleUnlock(data);
        cell = ts->HandleAlloc(sizeof(WaxCell));
        WaxCell* record = static_cast<WaxCell*>(ts->HandleLock(cell));
        *record = WaxCell{
            uint32_t(w), uint32_t(h), uint32_t(c.data.size()), cellFlags, data, nullptr, 0, 0};
        ts->HandleUnlock(cell);
        frame = WaxFrame{};
        frame.viewCount = 1;
        frame.views[0] = WaxView{cell, x, y, 0, 0, 0, 0, viewFlags};
    }
    MHANDLE data = nullptr, cell = nullptr;
    WaxFrame frame{};
};

TEST_F(SpriteTest, MirroredOffsetLandsNinePixelsLeft)
{
    Make(10, 1, Coded, 0, 0, 0, WAXVIEW_MIRRORED);
    Bitmap(40, 1);
    const GraphRect dest{20, 0, 0, 0}; // own size
    Sprite_DrawFrame(&frame, 0, &bitmap, nullptr, &dest, nullptr, nullptr, 0);
    EXPECT_EQ(At(10, 0), 3);
    // Mirroring puts the left edge at 20 - (10 - 1) = 11, so the columns run from 11 to 20 and
    // texel 0 falls on the anchor at 20.
    EXPECT_EQ(At(11, 0), Coded(9, 0));
    EXPECT_EQ(At(20, 0), Coded(0, 0));
    EXPECT_EQ(At(21, 0), 3);
}

TEST_F(SpriteTest, OffsetsScaleAndTheClipCuts)
{
    Make(4, 2, Coded, 0, 2, 1, 0);
    Bitmap(40, 10);
    // The sprite's corner is then (10 + 4, 2 + 2) = (14, 4) and it would cover columns 14 to 21
    // and rows 4 to 7. The clip ends before column 16, which leaves columns 14 and 15.
    const GraphRect dest{10, 2, 8, 4}; // twice the size: offsets become 4 and 2
    const GraphRect clip{0, 0, 16, 10};
    Sprite_DrawFrame(&frame, 0, &bitmap, &clip, &dest, nullptr, nullptr, 0);
    EXPECT_EQ(At(13, 4), 3);
    EXPECT_EQ(At(14, 4), Coded(0, 0));
    EXPECT_EQ(At(15, 7), Coded(0, 1));
    EXPECT_EQ(At(16, 4), 3); // cut by the clip rectangle
    // Entirely outside the clip: nothing drawn.
    Bitmap(40, 10);
    const GraphRect away{30, 0, 5, 5};
    Sprite_DrawFrame(&frame, 0, &bitmap, &away, &dest, nullptr, nullptr, 0);
    EXPECT_EQ(pixels, std::vector<uint8_t>(400, 3));
}

TEST_F(SpriteTest, BlitterChoiceFollowsShadowTableAndCellFlags)
{
    std::vector<uint8_t> remap(256), table(4096);
    for (int i = 0; i < 256; ++i) remap[size_t(i)] = uint8_t(255 - i);
    for (int i = 0; i < 4096; ++i) table[size_t(i)] = uint8_t(i / 256 * 10 + i % 256);
    auto texel = [](int x, int) { return uint8_t(x == 0 ? 0 : x == 1 ? 5 : 40); };
    struct Case
    {
        uint32_t flags;
        bool remap, table;
        int shadow;
        uint8_t want[3];
    };
    // The texels and tables match those of the blitter test, so the wanted pixels identify which
    // blitter was picked.
    const Case cases[] = {
        {CELL_TRANSPARENT, false, false, 1, {3, 5, 40}},   // shadow without a table
        {CELL_TRANSPARENT, false, true, 1, {3, 53, 33}},   // shadow
        {CELL_TRANSLUCENT, false, true, 0, {3, 53, 40}},   // translucent
        {CELL_TRANSLUCENT, true, true, 0, {3, 53, 215}},   // translucent remap
        {0, false, true, 0, {0, 5, 40}},                   // table without bit 5: opaque
        {CELL_TRANSPARENT, true, false, 0, {3, 250, 215}}, // remap
        {CELL_TRANSPARENT, false, false, 0, {3, 5, 40}},   // transparent
    };
    for (const Case& c : cases)
    {
        Make(3, 1, texel, c.flags, 0, 0, 0);
        Bitmap(3, 1);
        const GraphRect dest{0, 0, 0, 0};
        Sprite_DrawFrame(&frame, 0, &bitmap, nullptr, &dest, c.remap ? remap.data() : nullptr,
                         c.table ? table.data() : nullptr, c.shadow);
        // A shadow asked for without a blend table draws nothing at all, so the wanted pixels of
        // that case are not read.
        if (c.shadow && !c.table)
            EXPECT_EQ(pixels, std::vector<uint8_t>(3, 3));
        else
            for (int x = 0; x < 3; ++x) EXPECT_EQ(At(x, 0), c.want[x]) << c.flags << " " << x;
    }
    // A cell index past the frame's views draws nothing.
    Bitmap(3, 1);
    const GraphRect dest{0, 0, 0, 0};
    // Index 1 equals the view count and is the first invalid one; 5 is well past it.
    Sprite_DrawFrame(&frame, 1, &bitmap, nullptr, &dest, nullptr, nullptr, 0);
    Sprite_DrawFrame(&frame, 5, &bitmap, nullptr, &dest, nullptr, nullptr, 0);
    EXPECT_EQ(pixels, std::vector<uint8_t>(3, 3));
}
TEST_F(SpriteTest, TriangleQuadIsClippedMirroredAndLit)
{
    ModuleDesc desc{};
    ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
    std::vector<Display3DVertex> vertices(DISPLAY3D_MAX_VERTICES);
    std::vector<Display3DTriangle> triangles(DISPLAY3D_MAX_TRIANGLES);
    // The display globals borrow these local vectors, and the counts start at zero so that the
    // quad's vertices land at index 0.
    Display3DVertices = vertices.data();
    Display3DTriangles = triangles.data();
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display3DVertexLimit = DISPLAY3D_MAX_VERTICES - DISPLAY3D_LIMIT_MARGIN;
    *Sprite_GetLinks() = SpriteLinks{[](WaxCell* c) -> uint32_t
                                     {
                                         // The callback reports how much of the texture the cell
                                         // spans. Half the width over 10 texels makes each texel
                                         // 0.05 of u, and the returned 7 must reappear as the
                                         // triangles' texture.
                                         c->textureU = 0.5f;
                                         c->textureV = 1.0f;
                                         return 7;
                                     }};
    Make(10, 4, Coded, 0, 0, 0, WAXVIEW_MIRRORED);
    const GraphBitmap screen{nullptr, 640, 480, 1};
    // Mirrored at its own size: 9 left of 20, cut at the clip's left edge 15 (half of it).
    const GraphRect dest{20, 100, 0, 0};
    const GraphRect clip{16, 0, 100, 480};
    Sprite_DrawFrame3D(&frame, 0, &screen, &clip, &dest, 100, 1);
    ASSERT_EQ(Display3DVertexCount, 4);
    ASSERT_EQ(Display3DTriangleCount, 2);
    // Unclipped, the quad spans x 11 to 21, its right edge one past the last column. The clip
    // moves the left edge to 16, which cuts off 5 texels.
    EXPECT_EQ(vertices[0].x, 16.0f);
    EXPECT_EQ(vertices[2].x, 21.0f);
    EXPECT_EQ(vertices[1].y, 104.0f);
    // The light level of 100 is 0x64, repeated in the three low bytes.
    EXPECT_EQ(vertices[0].color, 0x30646464u);
    // The left edge is 5 texels into the mirrored cell: u runs from 0.5 - 0.25 down to 0.
    EXPECT_FLOAT_EQ(vertices[0].u, 0.25f);
    EXPECT_FLOAT_EQ(vertices[3].u, 0.0f);
    EXPECT_EQ(triangles[0].texture, 7u);
    EXPECT_EQ(triangles[1].flags, 0x6B23u);
    // Outside the clip: no quad.
    const GraphRect away{600, 0, 10, 10};
    Sprite_DrawFrame3D(&frame, 0, &screen, &away, &dest, 100, 0);
    // The count is still that of the first quad, so the rejected one added no vertices.
    EXPECT_EQ(Display3DVertexCount, 4);
    // The globals must let go of the vectors before these are destroyed at the end of the test.
    Display3DVertices = nullptr;
    Display3DTriangles = nullptr;
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display3D_SysTerminate();
}
} // namespace
