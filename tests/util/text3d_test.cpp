// Text on the 3D batch over the fixture 3D-card driver: each glyph a textured quad sampling its
// sheet's card texture in the palette colour of the text, a line's box an untextured quad cut
// to the clip, clipped glyphs and glyphs without a card texture left out, and the sheets' card
// textures given back with the font.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "contracts/bytes.h"
#include "display_fixture.h"
#include "host/host_library.h"
#include "rasterizer_probe.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/text.h"

namespace
{
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

uint32_t g_texture = 7;
std::vector<TextGlyphSheet*> g_asked, g_freed;

// Codes 'A' (2 x 3, x offset 0, y offset -3, advance 3) and 'B' (2 x 3, 1, -2, advance 4);
// line height 8, ascent 7.
std::string TwoGlyphFont()
{
    std::string out(32 + 18 * 2, '\0');
    auto* d = reinterpret_cast<uint8_t*>(out.data());
    Bytes_PutU32(d + 4, 12);
    Bytes_PutU32(d + 8, 8);
    Bytes_PutU32(d + 12, 7);
    Bytes_PutU32(d + 24, 'A');
    Bytes_PutU32(d + 28, 'B');
    const int xo[2] = {0, 1}, yo[2] = {-3, -2}, advance[2] = {3, 4};
    for (int i = 0; i < 2; ++i)
    {
        Bytes_PutU16(d + 32 + 2 * i, uint16_t(i));
        uint8_t* r = d + 36 + 16 * i;
        Bytes_PutU32(r, uint32_t(6 * i));
        r[4] = uint8_t(advance[i]);
        r[5] = uint8_t(xo[i]);
        r[6] = uint8_t(int8_t(yo[i]));
        Bytes_PutU32(r + 8, 2);
        Bytes_PutU32(r + 12, 3);
    }
    out.append(std::string(12, char(255)));
    return out;
}

class Text3DTest : public DisplayFixture
{
  protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        Platform_SetBaseValue("Drivers Directory", kRasterDir.c_str());
        library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        Start();
        ASSERT_EQ(Display_OpenDriver("zav3dfix.dll"), 0);
        ModuleDesc desc{};
        ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display3D_SysStartup(), 0);
        ASSERT_EQ(Display3D_Open(), 0);
        ASSERT_EQ(Graph_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Graph_SysStartup(), 0);
        ASSERT_EQ(Text_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Text_SysStartup(), 0);
        std::vector<uint32_t> palette(256, 0);
        palette[200] = Rgb(10, 20, 30);
        palette[40] = Rgb(0xAA, 0xBB, 0xCC);
        Display_SetPaletteRange(palette.data(), 0, 256);
        g_texture = 7;
        g_asked.clear();
        g_freed.clear();
        *Text_GetLinks() = TextLinks{
            .GetFontTexture =
                [](TextGlyphSheet* sheet)
            {
                g_asked.push_back(sheet);
                return g_texture;
            },
            .FreeFontTexture = [](TextGlyphSheet* sheet) { g_freed.push_back(sheet); },
        };
        const std::string bytes = TwoGlyphFont();
        ASSERT_EQ(Text_ReadFont(reinterpret_cast<const uint8_t*>(bytes.data()),
                                uint32_t(bytes.size()), false, &font),
                  TEXT_LOAD_DONE);
        pixels.assign(64 * 32, 0);
        bitmap = GraphBitmap{pixels.data(), 64, 32, 1};
        Text_InitContext(&ctx, &bitmap, &clip);
        ctx.font = font;
        ctx.colour = 200;
        ctx.background = 40;
        ctx.flags = TEXT_3D;
        Display3DVertexCount = Display3DTriangleCount = 0;
    }
    void TearDown() override
    {
        if (font) Text_FreeFont(font);
        *Text_GetLinks() = TextLinks{};
        Text_SysShutdown();
        Display3D_Close();
        Display3D_SysShutdown();
        Display3D_SysTerminate();
        Display_SysShutdown();
        Display_SysTerminate();
        Host_FreeLibrary(library);
    }
    void Draw(int32_t x, int32_t y, const char* text)
    {
        ctx.penX = x;
        ctx.penY = y;
        auto* f = static_cast<NfntFont*>(ts->HandleLock(font));
        Text_DrawString(&ctx, f, text);
        ts->HandleUnlock(font);
    }
    // The quad at vertex n: its corners, and the two triangles after triangle t.
    void ExpectQuad(int n, int t, float x0, float y0, float x1, float y1, uint32_t colour,
                    uint32_t texture, uint32_t flags)
    {
        const float xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0};
        for (int i = 0; i < 4; ++i)
        {
            const Display3DVertex& v = Display3DVertices[n + i];
            EXPECT_EQ(v.x, xs[i]) << n + i;
            EXPECT_EQ(v.y, ys[i]) << n + i;
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(v.w, 1.0f);
            EXPECT_EQ(v.color, colour);
        }
        const uint32_t u = uint32_t(n);
        const uint32_t order[2][3] = {{u, u + 1, u + 2}, {u, u + 2, u + 3}};
        for (int k = 0; k < 2; ++k)
        {
            const Display3DTriangle& tri = Display3DTriangles[t + k];
            EXPECT_EQ(std::vector<uint32_t>(tri.vertex, tri.vertex + 3),
                      std::vector<uint32_t>(order[k], order[k] + 3));
            EXPECT_EQ(tri.texture, texture);
            EXPECT_EQ(tri.flags, flags);
        }
    }
    const TextGlyphTexture& Tex(int ch)
    {
        auto* f = static_cast<NfntFont*>(ts->HandleLock(font));
        const TextGlyphTexture& t = f->glyphTextures[ch - f->first];
        ts->HandleUnlock(font);
        return t;
    }

    HostLibrary* library = nullptr;
    MHANDLE font = nullptr;
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
    GraphRect clip{0, 0, 64, 32};
    TextContext ctx{};
};

TEST_F(Text3DTest, EachGlyphIsAQuadOfItsSheetInTheTextsPaletteColour)
{
    Draw(5, 10, "AB");
    ASSERT_EQ(Display3DVertexCount, 8);
    ASSERT_EQ(Display3DTriangleCount, 4);
    // Red in the palette's low byte, blue in the vertex colour's.
    const uint32_t colour = 0xFF0A141Eu;
    ExpectQuad(0, 0, 5, 7, 7, 10, colour, 7, 0x4000);
    ExpectQuad(4, 2, 9, 8, 11, 11, colour, 7, 0x4000);
    const TextGlyphTexture& b = Tex('B');
    EXPECT_EQ(Display3DVertices[4].u, b.left);
    EXPECT_EQ(Display3DVertices[4].v, b.top);
    EXPECT_EQ(Display3DVertices[6].u, b.right);
    EXPECT_EQ(Display3DVertices[6].v, b.bottom);
    EXPECT_LT(b.left, b.right);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 64 * 32); // nothing into the bitmap
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0], b.sheet);
    // The font's sheets give their card textures back with it.
    Text_FreeFont(font);
    font = nullptr;
    EXPECT_EQ(std::set<TextGlyphSheet*>(g_freed.begin(), g_freed.end()),
              std::set<TextGlyphSheet*>{g_asked[0]});
}

TEST_F(Text3DTest, BoxesClippedGlyphsAndGlyphsWithoutACardTexture)
{
    struct Case
    {
        const char* what;
        uint32_t flags;
        int32_t x, y;
        uint32_t texture;
        int32_t quads;
    };
    const Case cases[] = {
        {"a box under the line, then the glyphs", TEXT_3D | TEXT_BOX, 5, 10, 7, 3},
        {"right edge on the clip's edge: clipped", TEXT_3D, 62, 10, 7, 0},
        {"above the clip", TEXT_3D, 5, 2, 7, 0},
        {"no card texture", TEXT_3D, 5, 10, 0, 0},
        {"a box cut to the clip's top", TEXT_3D | TEXT_BOX, 20, 4, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Display3DVertexCount = Display3DTriangleCount = 0;
        ctx.flags = c.flags;
        g_texture = c.texture;
        Draw(c.x, c.y, c.flags & TEXT_BOX ? "AB" : "A");
        EXPECT_EQ(Display3DVertexCount, 4 * c.quads);
        EXPECT_EQ(Display3DTriangleCount, 2 * c.quads);
    }
    // The first case's box: the line's width (3 + 4) by the line height from the baseline less
    // the ascent, in the background's palette colour, untextured.
    Display3DVertexCount = Display3DTriangleCount = 0;
    ctx.flags = TEXT_3D | TEXT_BOX;
    g_texture = 7;
    Draw(5, 10, "AB");
    ExpectQuad(0, 0, 5, 3, 12, 11, 0xFFAABBCCu, 0, 0x4023);
    // Cut at the top: the baseline 4 puts the box's top at -3.
    Display3DVertexCount = Display3DTriangleCount = 0;
    Draw(20, 4, "AB");
    ExpectQuad(0, 0, 20, 0, 27, 5, 0xFFAABBCCu, 0, 0x4023);
}
} // namespace
