// 3D-card textures over the fixture 3D-card driver: the colour tables from a level palette and
// its shades, the format choice, card sizes of textures and cells, the cell decoder's bounds,
// and what a free does to triangles still queued.
#include <cstring>
#include <vector>

#include "../../util/display_fixture.h"
#include "eng/src/cel.h"
#include "eng/src/db/etexture.h"
#include "host/host_library.h"
#include "rasterizer_probe.h"
#include "util/src/display3d.h"
#include "win/src/content/level.h"
#include "win/src/content/texture3d.h"

namespace
{
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

class Texture3DTest : public DisplayFixture
{
  protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        Platform_SetBaseValue("Drivers Directory", kRasterDir.c_str());
        library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        probe = reinterpret_cast<RasterizerProbeFunc>(
            Host_GetLibraryEntry(library, "TestRasterizer"))();
        Start();
        ASSERT_EQ(Display_OpenDriver("zav3dfix.dll"), 0);
        ModuleDesc desc{};
        ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display3D_SysStartup(), 0);
        ASSERT_EQ(Texture3D_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Texture3D_SysStartup(), 0);
        palette.assign(256, 0);
        for (int i = 0; i < 256; ++i) palette[size_t(i)] = Rgb(uint32_t(i), 255 - uint32_t(i), 128);
        palette[40] = Rgb(3, 5, 7);
        *Level_GetLinks() = LevelLinks{};
    }
    void TearDown() override
    {
        for (MHANDLE h : handles) ts->HandleFree(h);
        if (level.palette) ts->HandleFree(reinterpret_cast<MHANDLE>(level.palette));
        Texture3D_SysShutdown();
        Texture3D_SysTerminate();
        Display3D_Close();
        Display3D_SysShutdown();
        Display3D_SysTerminate();
        Display_SysShutdown();
        Display_SysTerminate();
        Host_FreeLibrary(library);
        DisplayFixture::TearDown();
    }
    // Opens the card with its reductions off (a test turns one on where it means to).
    void Open()
    {
        probe->options[DISPLAY3D_OPT_REDUCE_TEXTURES] = 0;
        probe->options[DISPLAY3D_OPT_REDUCE_SPRITES] = 0;
        ASSERT_EQ(Display3D_Open(), 0);
        MHANDLE p = ts->HandleAlloc(256 * 4);
        memcpy(ts->HandleLock(p), palette.data(), 256 * 4);
        ts->HandleUnlock(p);
        level.palette = reinterpret_cast<ResHandle>(p);
        Texture3D_SetPalette(&level);
    }
    uint16_t Wide(int set, int slot, int i)
    {
        return static_cast<const uint16_t*>(Texture3D_GetTable(set, slot))[i];
    }
    // A texture record of w columns of h texels, every texel `texel`.
    MHANDLE MakeTexture(int32_t w, int32_t h, uint8_t texel)
    {
        MHANDLE record = ts->HandleAlloc(sizeof(Texture));
        auto* t = static_cast<Texture*>(ts->HandleLock(record));
        *t = Texture{};
        t->width = w;
        t->height = h;
        t->bytesPerPixel = 1;
        t->size = w * h;
        t->pixels = ts->HandleAlloc(uint32_t(std::max(w * h, 1)));
        memset(ts->HandleLock(t->pixels), texel, size_t(std::max(w * h, 1)));
        ts->HandleUnlock(t->pixels);
        handles.push_back(t->pixels);
        ts->HandleUnlock(record);
        handles.push_back(record);
        return record;
    }
    // The card size the last added texture was allocated with (the fixture's handle).
    std::pair<int, int> LastCardSize() const
    {
        const uintptr_t h = probe->lastOf[RASTERIZER_ADD_TEXTURE].word[2];
        return {int(h >> 16), int(h & 0xFFFF)};
    }

    HostLibrary* library = nullptr;
    RasterizerProbe* probe = nullptr;
    std::vector<uint32_t> palette;
    Level level{};
    std::vector<MHANDLE> handles;
};

TEST_F(Texture3DTest, ThePaletteMakesTheStandardColoursAndNoBlackButIndexZero)
{
    Open();
    const uint32_t* card = Texture3D_GetCardPalette();
    EXPECT_EQ(card[0], 0u);
    EXPECT_EQ(card[4], Rgb(170, 0, 0));  // red
    EXPECT_EQ(card[6], Rgb(170, 85, 0)); // brown
    EXPECT_EQ(card[15], Rgb(255, 255, 255));
    EXPECT_EQ(card[40], Rgb(8, 8, 8));
    EXPECT_EQ(card[100], palette[100]);
    EXPECT_EQ(card[255], Rgb(255, 255, 255));
    // The card takes paletted textures: it got the palette.
    EXPECT_EQ(probe->palette[40], Rgb(8, 8, 8));
    // Index 0 is transparent in the tables with alpha, opaque elsewhere.
    EXPECT_EQ(Wide(0, 3, 0), 0);
    EXPECT_EQ(Wide(1, 4, 0), 0);
    EXPECT_EQ(Wide(0, 1, 100), Display3D_PackColor(palette[100] | 0xFF000000u, 1));
    EXPECT_EQ(static_cast<const uint8_t*>(Texture3D_GetTable(1, 6))[77], 77);
}

TEST_F(Texture3DTest, ClosedCardOnlyMarksThePaletteAsPending)
{
    MHANDLE p = ts->HandleAlloc(256 * 4);
    memcpy(ts->HandleLock(p), palette.data(), 256 * 4);
    ts->HandleUnlock(p);
    level.palette = reinterpret_cast<ResHandle>(p);
    const uint32_t before = Texture3D_GetCardPalette()[100];
    Texture3D_SetPalette(&level);
    EXPECT_EQ(Texture3D_IsPending(), 1);
    EXPECT_EQ(Texture3D_GetCardPalette()[100], before);
}

TEST_F(Texture3DTest, ShadesOfTheLevelAreClampedAndMakeLowPercentagesTransparent)
{
    // Kind 2 at 20 percent: fully transparent in the opaque tables. A percentage far outside
    // 0..100 (from a level file) is taken as 100.
    level.shades[3] = LevelShade{Rgb(200, 10, 10), 20, 2};
    level.shades[5] = LevelShade{Rgb(10, 200, 10), 100000, 2};
    level.shades[7] = LevelShade{0, -50, 1};
    Open();
    EXPECT_EQ(Wide(0, 3, 3), 0);
    EXPECT_EQ(Wide(0, 2, 3), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(Texture3D_GetTable(0, 6))[3], 0);
    EXPECT_EQ(Wide(1, 4, 5), Display3D_PackColor(Rgb(10, 200, 10) | 0xFF000000u, 4));
    EXPECT_EQ(Wide(0, 3, 5), Display3D_PackColor(Rgb(10, 200, 10) | 0xFF000000u, 3));
    // Kind 1 at -50 is taken as 0 percent: grey 128, the effect entry fully opaque black.
    EXPECT_EQ(Wide(0, 3, 7), Display3D_PackColor(Rgb(128, 128, 128) | 0xFF000000u, 3));
    EXPECT_EQ(Wide(1, 4, 7), Display3D_PackColor(0xFF000000u, 4));
}

TEST_F(Texture3DTest, TheFormatFollowsTheCardAndTheWishes)
{
    Open();
    struct Case
    {
        uintptr_t paletted;
        int alpha, transparent, sprite, format;
    };
    // The fixture's format 3 has one alpha bit and format 4 four, option words all 1.
    const Case cases[] = {
        {1, 0, 0, 0, 5}, {1, 0, 1, 0, 6}, {1, 1, 0, 0, 4}, {1, 0, 1, 1, 6},
        {0, 0, 0, 0, 1}, {0, 0, 1, 0, 3}, {0, 1, 1, 0, 4},
    };
    for (const Case& c : cases)
    {
        Display3D_Close();
        probe->palettedTextures = c.paletted;
        ASSERT_EQ(Display3D_Open(), 0);
        EXPECT_EQ(Texture3D_SelectFormat(c.alpha, c.transparent, c.sprite, nullptr), c.format)
            << c.paletted << c.alpha << c.transparent << c.sprite;
    }
    Display3D_Options.word[DISPLAY3D_OPT_FORMAT4] = 0;
    EXPECT_EQ(Texture3D_SelectFormat(1, 0, 0, nullptr), 3);
}

TEST_F(Texture3DTest, CardSizesArePowersOfTwoWithinTheLimits)
{
    Open();
    MHANDLE wall = MakeTexture(320, 200, 50);
    EXPECT_NE(Texture3D_GetTexture(wall, 0), 0u);
    EXPECT_EQ(LastCardSize(), std::make_pair(128, 256)); // across from 200, down from 320
    Texture3D_FreeTexture(wall);
    Display3D_Options.word[DISPLAY3D_OPT_REDUCE_TEXTURES] = 1;
    EXPECT_NE(Texture3D_GetTexture(wall, 0), 0u);
    EXPECT_EQ(LastCardSize(), std::make_pair(128, 128));
    // A second request of a resident texture makes nothing new.
    const int adds = probe->requestCount;
    EXPECT_NE(Texture3D_GetTexture(wall, 0), 0u);
    EXPECT_EQ(probe->kinds[adds], uint32_t(RASTERIZER_TOUCH_TEXTURE));
}

TEST_F(Texture3DTest, ATextureWithoutTexelsGetsNoSlot)
{
    Open();
    for (auto [w, h] : {std::pair{0, 64}, std::pair{64, 0}, std::pair{-4, 64}})
    {
        MHANDLE empty = MakeTexture(w, h, 9);
        probe->requestCount = 0;
        EXPECT_EQ(Texture3D_GetTexture(empty, 0), 0u) << w << "x" << h;
        for (int i = 0; i < probe->requestCount; ++i)
            EXPECT_NE(probe->kinds[i], uint32_t(RASTERIZER_ALLOCATE_TEXTURE));
        Texture3D_FreeTexture(empty);
    }
}

TEST_F(Texture3DTest, AFullCardIsRetriedOnceAfterTheBatchIsDrawn)
{
    Open();
    MHANDLE wall = MakeTexture(64, 64, 50);
    probe->resultOfAddOnce = 1;
    EXPECT_NE(Texture3D_GetTexture(wall, 0), 0u);
    probe->results[RASTERIZER_ADD_TEXTURE] = 1;
    MHANDLE other = MakeTexture(64, 64, 51);
    EXPECT_EQ(Texture3D_GetTexture(other, 0), 0u);
    probe->results[RASTERIZER_ADD_TEXTURE] = 0;
    Texture3D_FreeTexture(other);
}

// A cell of `columns` lines of `length` texels, each line one run of `texel`.
struct TestCell
{
    std::vector<uint8_t> data;
    WaxCell cell{};
};

TestCell MakeCell(TestServices& ts, uint32_t length, uint32_t columns, uint8_t texel,
                  std::vector<MHANDLE>* handles)
{
    TestCell c;
    c.data.resize(4 * columns);
    for (uint32_t i = 0; i < columns; ++i)
    {
        const uint32_t offset = uint32_t(c.data.size());
        memcpy(&c.data[4 * i], &offset, 4);
        for (uint32_t left = length; left > 0;)
        {
            const uint32_t run = std::min(left, 128u);
            c.data.push_back(uint8_t(((run - 1) << 1) | 1));
            c.data.push_back(texel);
            left -= run;
        }
    }
    MHANDLE h = ts->HandleAlloc(uint32_t(c.data.size()));
    memcpy(ts->HandleLock(h), c.data.data(), c.data.size());
    ts->HandleUnlock(h);
    handles->push_back(h);
    c.cell.width = columns;
    c.cell.height = length;
    c.cell.dataSize = uint32_t(c.data.size());
    c.cell.flags = CELL_COLUMNS | CELL_TRANSPARENT;
    c.cell.data = h;
    return c;
}

TEST_F(Texture3DTest, ACellColumnOfSeventyTexelsIsSqueezedIntoSixtyFour)
{
    Open();
    TestCell c = MakeCell(ts, 70, 10, 33, &handles);
    EXPECT_NE(Texture3D_GetCelTexture(&c.cell), 0u);
    EXPECT_EQ(LastCardSize(), std::make_pair(64, 16));
    // The extents: across 64 of 64 (down the picture), down 10 of 16 (across it).
    EXPECT_FLOAT_EQ(c.cell.textureV, 1.0f);
    EXPECT_FLOAT_EQ(c.cell.textureU, 10.0f / 16.0f);
}

TEST_F(Texture3DTest, CellDecodingStaysInsideTheCellsDataAndItsLine)
{
    Open();
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint16_t(1000 + i);
    TestCell c = MakeCell(ts, 8, 4, 7, &handles);
    std::vector<uint16_t> texels(8 * 4 + 8, 0xBEEF);
    ASSERT_TRUE(Texture3D_DecodeCel(&c.cell, texels.data(), 8, 8, 4, table));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(texels[size_t(i)], 1007) << i;
    for (int i = 32; i < 40; ++i) EXPECT_EQ(texels[size_t(i)], 0xBEEF) << i;

    // A run longer than the line, and a line table pointing past the data: nothing is written
    // past the line, and the bad table is refused.
    std::vector<uint8_t> bad = {8, 0, 0, 0, 0xFF, 9};
    MHANDLE h = ts->HandleAlloc(uint32_t(bad.size()));
    memcpy(ts->HandleLock(h), bad.data(), bad.size());
    ts->HandleUnlock(h);
    handles.push_back(h);
    WaxCell one{};
    one.width = 1;
    one.height = 4;
    one.dataSize = uint32_t(bad.size());
    one.flags = CELL_COLUMNS;
    one.data = h;
    std::fill(texels.begin(), texels.end(), 0xBEEF);
    EXPECT_FALSE(Texture3D_DecodeCel(&one, texels.data(), 4, 4, 1, table));
    bad[0] = 4;
    memcpy(ts->HandleLock(h), bad.data(), bad.size());
    ts->HandleUnlock(h);
    EXPECT_TRUE(Texture3D_DecodeCel(&one, texels.data(), 4, 4, 1, table));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[size_t(i)], 1009);
    EXPECT_EQ(texels[4], 0xBEEF);
    one.dataSize = 3; // shorter than its line table
    EXPECT_FALSE(Texture3D_DecodeCel(&one, texels.data(), 4, 4, 1, table));
}

TEST_F(Texture3DTest, FreeingATextureDrawsTheTrianglesThatStillNameIt)
{
    Open();
    MHANDLE wall = MakeTexture(64, 64, 50);
    const uint32_t slot = Texture3D_GetTexture(wall, 0);
    ASSERT_NE(slot, 0u);
    const int32_t first = Display3D_Reserve(3, 1);
    for (int i = 0; i < 3; ++i) Display3DVertices[first + i] = Display3DVertex{};
    Display3DTriangles[Display3DTriangleCount++] = {{0, 1, 2}, slot, 0x3323};
    Display3DVertexCount += 3;
    const int batches = probe->batches;
    Texture3D_FreeTexture(wall);
    EXPECT_EQ(probe->batches, batches + 1);
    EXPECT_EQ(probe->triangles[0].texture, slot);
    EXPECT_EQ(Display3DTriangleCount, 0);
    EXPECT_EQ(probe->removedCount, 1);
}
} // namespace
