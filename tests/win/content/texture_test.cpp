// The picture loaders: textures (rotation, trimming, flags, widening), palettes, colour maps,
// plain pictures, the built-in depth map and default texture, and refused pictures.
#include "content_fixture.h"
#include "db/src/wall.h"

namespace
{
using contenttest::Bytes;
using contenttest::ContentTest;

// Each test writes picture bytes to a file and loads them through Res_Alloc, so the resource
// lookup is exercised along with the decoder.
class TextureTest : public ContentTest
{
  protected:
    // Loads `bytes` as a texture; the record's copy, and its pixel block's bytes.
    bool LoadTexture(const Bytes& bytes, Texture* out, std::vector<uint8_t>* pixels = nullptr)
    {
        // The file name is fixed, so a test that loads several good pictures has to drop the
        // earlier record before the next call, as SizesFlagsAndTrimsByCase does.
        Write("tex.pcx", bytes);
        ResHandle h = Res_Alloc(TEXTURE_TYPE_TXTM, "tex.pcx");
        // A refused picture returns before out is written, so the caller's record keeps what it
        // held.
        if (!h) return false;
        *out = *Lock<Texture>(h);
        if (pixels)
        {
            // The length comes from the handle, not from out->size, so the copy also covers the
            // bytes a widened block holds past the picture.
            const uint8_t* p = static_cast<uint8_t*>(ts->HandleLock(out->pixels));
            pixels->assign(p, p + Memory_GetHandleSize(out->pixels));
            ts->HandleUnlock(out->pixels);
        }
        Unlock(h);
        return true;
    }
};

TEST_F(TextureTest, OpaqueSquareKeepsItsSizeAndGetsBothPowerOfTwoFlags)
{
    Texture t{};
    std::vector<uint8_t> px;
    // The colours run from 16 to 215 and leave out 0, the transparent index, so nothing is trimmed
    // and no transparency flag is expected.
    ASSERT_TRUE(
        LoadTexture(Picture(64, 64, [](int x, int y) { return 16 + (x + 2 * y) % 200; }), &t, &px));
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 64);
    EXPECT_EQ(t.size, 4096);
    EXPECT_EQ(t.heightShift, 6);
    EXPECT_EQ(t.flags, TEXTURE_WIDTH_POW2 | TEXTURE_HEIGHT_POW2);
    EXPECT_EQ(t.bytesPerPixel, 1);
    // Column 3, position 0 is the bottom row of the picture (y = 63).
    EXPECT_EQ(px[3 * 64 + 0], 16 + (3 + 2 * 63) % 200);
    // The last position of a column is the top row, y = 0, which gives 16 + 3 = 19.
    EXPECT_EQ(px[3 * 64 + 63], 16 + 3);
    EXPECT_GE(px.size(), TEXTURE_MIN_BLOCK);
    EXPECT_EQ(px[4096 + 5], px[5]); // the widened block repeats the picture
}

TEST_F(TextureTest, TransparentBottomRowsAndRightColumnsAreCut)
{
    Texture t{};
    std::vector<uint8_t> px;
    // Rows 54 to 63 and columns 60 to 63 are wholly 0 and fall away, leaving 60 x 54. The lone 0
    // at (5, 5) lies inside the picture and must survive the trim.
    auto colour = [](int x, int y)
    { return (y >= 54 || x >= 60) ? 0 : (x == 5 && y == 5 ? 0 : 40); };
    ASSERT_TRUE(LoadTexture(Picture(64, 64, colour), &t, &px));
    EXPECT_EQ(t.width, 60);
    EXPECT_EQ(t.height, 54);
    EXPECT_EQ(t.size, 60 * 54);
    EXPECT_EQ(t.flags & TEXTURE_TRANSPARENT, TEXTURE_TRANSPARENT);
    EXPECT_EQ(t.flags & TEXTURE_WIDTH_POW2, 0);
    // The column stride is the trimmed height. Column 5 starts at 5 * 54 = 270, and row 5 is 53 -
    // 5 = 48 texels above the new bottom row, so the hole is at 318.
    EXPECT_EQ(px[5 * 54 + (53 - 5)], 0); // the hole at (5, 5) stays
    EXPECT_EQ(px[0], 40);
}

TEST_F(TextureTest, SizesFlagsAndTrimsByCase)
{
    // A fully transparent picture keeps one column and its full height, and a width of 1 counts as
    // a power of two. For 12 texels the expected shift is 2, the position of the lowest set bit of
    // binary 1100, not 3 as rounding the logarithm down would give.
    struct Case
    {
        const char* name;
        int width, height, colour;
        int wantWidth, wantHeight, wantShift, wantFlags;
    } cases[] = {
        {"48 x 64", 48, 64, 30, 48, 64, 6, TEXTURE_HEIGHT_POW2},
        {"fully transparent", 16, 8, 0, 1, 8, 3, TEXTURE_WIDTH_POW2 | TEXTURE_HEIGHT_POW2 | 8},
        {"one pixel", 1, 1, 99, 1, 1, 0, TEXTURE_WIDTH_POW2 | TEXTURE_HEIGHT_POW2},
        {"12 high", 32, 12, 50, 32, 12, 2, TEXTURE_WIDTH_POW2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one file name, so a record left from the case before could be handed
        // back instead of the new picture.
        Res_PurgeAll();
        Texture t{};
        const int colour = c.colour;
        ASSERT_TRUE(LoadTexture(Picture(c.width, c.height, [=](int, int) { return colour; }), &t));
        EXPECT_EQ(t.width, c.wantWidth);
        EXPECT_EQ(t.height, c.wantHeight);
        EXPECT_EQ(t.heightShift, c.wantShift);
        EXPECT_EQ(t.flags, c.wantFlags);
        EXPECT_EQ(Res_Free(Res_GetHandle(TEXTURE_TYPE_TXTM, "tex.pcx")), 1);
    }
}

TEST_F(TextureTest, DamagedPicturesAreRefusedWithTheirName)
{
    const Bytes good = Picture(8, 8, [](int, int) { return 20; });
    struct Case
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 128)},
        {"not a pcx", Bytes(300, 0x55)},
        {"giant size",
         [&]
         {
             Bytes b = good;
             // A PCX header keeps the right and bottom edges as 16-bit words in bytes 8 to 11. All
             // ones make both 65535, a size the few bytes of picture data cannot fill.
             b[8] = b[9] = b[10] = b[11] = 0xFF;
             return b;
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the line logged by the case before would satisfy the check.
        ts.ClearLog();
        Texture t{};
        EXPECT_FALSE(LoadTexture(c.bytes, &t));
        EXPECT_TRUE(
            Logged(LogChannel::Error, "texture_LoadPCX: Loading texture: <tex.pcx> failed\n"));
    }
    EXPECT_EQ(Res_Alloc(TEXTURE_TYPE_TXTM, "absent.pcx"), 0u);
}

TEST_F(TextureTest, PaletteComesFromTheTrailer)
{
    Write("pal.pcx", Picture(4, 4, [](int, int) { return 1; }));
    ResHandle h = Res_Alloc(TEXTURE_TYPE_PCXP, "pal.pcx");
    ASSERT_NE(h, 0u);
    const uint32_t* pal = Lock<uint32_t>(h);
    // Entry 10 packs to 0x0005F50A: 10 in the low byte, 245 in the second, 5 in the third and 0 on
    // top.
    EXPECT_EQ(pal[10], 10u | (245u << 8) | (5u << 16));
    EXPECT_EQ(pal[255], 255u | (0u << 8) | (127u << 16));
    Unlock(h);
    ResRequest size{RES_OP_SIZE, "pal.pcx", TEXTURE_TYPE_PCXP, h, 0};
    EXPECT_EQ(Texture_ResHandler(&size), 1);
    EXPECT_EQ(size.result, TEXTURE_PALETTE_BYTES);
    // Shorter than the 769-byte trailer: refused with that reason, under the file's name.
    for (size_t bytes : {size_t(0), size_t(100), size_t(768)})
    {
        // The length is part of the name, so each case loads a file of its own and the logged name
        // tells which one was refused. 768 is the edge case, one byte short of the marker byte and
        // 256 colours of three bytes.
        const std::string name = "short" + std::to_string(bytes) + ".pcx";
        Write(name.c_str(), Bytes(bytes, 1));
        ts.ClearLog();
        EXPECT_EQ(Res_Alloc(TEXTURE_TYPE_PCXP, name.c_str()), 0u) << bytes;
        EXPECT_TRUE(
            Logged(LogChannel::Error, name + " refused: shorter than a palette's 769 bytes\n"))
            << ts.AllLog();
    }
}

TEST_F(TextureTest, ColourMapsOfTheWrongSizeAreLoggedAndStillCoverTheTables)
{
    Write("cmap.pcx", Picture(256, 128, [](int x, int y) { return (x + y) & 0xFF; }));
    ResHandle h = Res_Alloc(TEXTURE_TYPE_CMPF, "cmap.pcx");
    ASSERT_NE(h, 0u);
    // Row 3, column 7 holds 3 + 7 = 10, so map rows lie in picture order, 256 bytes apart.
    EXPECT_EQ(Lock<uint8_t>(h)[3 * 256 + 7], 10);
    Unlock(h);
    EXPECT_FALSE(Logged(LogChannel::Error, "do not match"));

    Write("big.pcx", Picture(320, 200, [](int, int) { return 3; }));
    EXPECT_NE(Res_Alloc(TEXTURE_TYPE_CMPF, "big.pcx"), 0u);
    EXPECT_TRUE(Logged(LogChannel::Error, "texture_LoadCMP: width and height do not match size "
                                          "(256 x 128) for .cmp\n"));

    Write("small.pcx", Picture(16, 2, [](int, int) { return 9; }));
    ResHandle s = Res_Alloc(TEXTURE_TYPE_CMPF, "small.pcx");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(Memory_GetHandleSize(reinterpret_cast<MHANDLE>(s)), TEXTURE_COLORMAP_BYTES);
    const uint8_t* m = Lock<uint8_t>(s);
    // The 16 x 2 picture fills the first 32 bytes without gaps; its rows are not spread to the
    // map's 256-byte stride.
    EXPECT_EQ(m[31], 9);
    EXPECT_EQ(m[32768 - 1], 255); // beyond the picture: the identity row
    Unlock(s);
}

TEST_F(TextureTest, PicturesKeepTheirUnrotatedPixels)
{
    Write("menu.pcx", Picture(5, 3, [](int x, int y) { return 10 * y + x; }));
    ResHandle h = Res_Alloc(TEXTURE_TYPE_PBMP, "menu.pcx");
    ASSERT_NE(h, 0u);
    GraphBitmap* b = Lock<GraphBitmap>(h);
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 3);
    auto pixels = static_cast<MHANDLE>(b->pixels);
    // Rows run from the top with the width as stride: row 1, column 4 is byte 9 and holds 10 * 1 +
    // 4 = 14.
    EXPECT_EQ(static_cast<uint8_t*>(ts->HandleLock(pixels))[1 * 5 + 4], 14);
    ts->HandleUnlock(pixels);
    Unlock(h);
    ResRequest size{RES_OP_SIZE, "menu.pcx", TEXTURE_TYPE_PBMP, h, 0};
    EXPECT_EQ(Texture_ResHandler(&size), 1);
    // The 15 pixel bytes and the record are the least the answer may be; a larger block also
    // passes.
    EXPECT_GE(size.result, 15u + sizeof(GraphBitmap));
    Write("bad.pcx", Bytes(10, 0));
    EXPECT_EQ(Res_Alloc(TEXTURE_TYPE_PBMP, "bad.pcx"), 0u);
    EXPECT_TRUE(Logged(LogChannel::Error, "texture_LoadPCXImage: Loading texture failed!\n"));
}

TEST_F(TextureTest, BuiltInDepthMapAndDefaultTexture)
{
    MHANDLE depth = Texture_CreateDefaultDepthMap("defdmp.pcx");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(Res_GetHandle(TEXTURE_TYPE_DMPF, "defdmp.pcx"), reinterpret_cast<ResHandle>(depth));
    EXPECT_EQ(Memory_GetHandleSize(depth), TEXTURE_DEPTHMAP_BYTES);

    MHANDLE def = SysDef_CreateDefaultTexture();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(Res_GetHandle(TEXTURE_TYPE_TXTM, "sysdef.pcx"), reinterpret_cast<ResHandle>(def));
    auto* t = static_cast<Texture*>(ts->HandleLock(def));
    EXPECT_EQ(t->width, 7);
    EXPECT_EQ(t->height, 7);
    EXPECT_EQ(t->size, 49);
    // 7 is no power of two; the shift of 3 belongs to the next one up, 8, unlike the loaded
    // 12-high picture, whose shift is below its size.
    EXPECT_EQ(t->heightShift, 3);
    EXPECT_EQ(t->flags, 6);
    const uint8_t* p = static_cast<uint8_t*>(ts->HandleLock(t->pixels));
    EXPECT_EQ(p[0], 17);
    EXPECT_EQ(p[3 * 7 + 3], 16);
    EXPECT_EQ(p[6 * 7 + 3], 17);
    EXPECT_EQ(p[60], 0); // the bytes past the square are cleared
    ts->HandleUnlock(t->pixels);
    ts->HandleUnlock(def);
}

TEST_F(TextureTest, SlotSizesComeFromTheRecordTheHandleNames)
{
    Write("slot.pcx", Picture(32, 16, [](int, int) { return 70; }));
    ResHandle h = Res_Alloc(TEXTURE_TYPE_TXTM, "slot.pcx");
    ASSERT_NE(h, 0u);
    // The pointer is a handle's value in disguise and must not be dereferenced; the wall functions
    // have to find the record through it.
    const Texture* slot = reinterpret_cast<const Texture*>(h); // as sectors and walls hold it
    // The walls and sectors read the sizes that align their textures.
    ModuleDesc desc{};
    // The wall module needs its services before the size queries, and is terminated below so that
    // it does not stay initialized after the test.
    ASSERT_EQ(Wall_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(Wall_TextureWidth(slot), 32);
    EXPECT_EQ(Wall_TextureHeight(slot), 16);
    EXPECT_EQ(Wall_TextureWidth(nullptr), 0);
    EXPECT_EQ(Wall_TextureHeight(nullptr), 0);
    Wall_SysTerminate();
}

TEST_F(TextureTest, OtherOperationsAndTypesAreRefused)
{
    // The handler answers 0 both for an operation it does not serve on its own type and for a load
    // of a foreign type.
    ResRequest r{RES_OP_PAGEOUT, "x.pcx", TEXTURE_TYPE_TXTM, 0, 0};
    EXPECT_EQ(Texture_ResHandler(&r), 0);
    ResRequest other{RES_OP_LOAD, "x.pcx", FourCC_Code("WAXF"), 0, 0};
    EXPECT_EQ(Texture_ResHandler(&other), 0);
}
} // namespace
