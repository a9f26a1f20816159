// Views: sizes and the shared scratch block, windows and projection, the camera, the shade
// tables built from a generated palette, and the scope box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/eskar.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "test_services.h"
#include "util/src/color.h"
#include "util/src/display3d.h"

namespace
{
// Exercises the views on a started engine: main and scope are borrowed from the World's table, the
// tests resize, aim or render them and read the changed fields back. SetUp enables the handle heap
// first, since the shade tables are kept in handle memory. The derived fixtures build on the same
// start-up: one adds a screen bitmap and a coloured block for the scope box, the other vertex and
// triangle arrays for the 3D path. Scope flags, frame time and the 3D arrays are global, so they
// are put back after use.
class ViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        Color_SetServices(ts);
        ModuleDesc desc{};
        ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
        Eskar_SetViewSize(640, 480, 8);
        ASSERT_EQ(Eskar_SysStartup(), 0);
        world = World_GetWorld();
        main = world->views[0];
        scope = world->views[1];
    }
    void TearDown() override
    {
        Eskar_SysShutdown();
        Eskar_SysTerminate();
    }
    TestServices ts;
    World* world = nullptr;
    View* main = nullptr;
    View* scope = nullptr;
};

uint32_t ScratchFor(int32_t width)
{
    // Each column needs five clip blocks of 140 two-byte values, 1400 bytes, plus 30 strip
    // elements, and a total under 1 MB is raised to 1048576. At width 640 the clip blocks take
    // 896000 bytes and the strips carry the sum over 1 MB; at 320 the minimum applies.
    return std::max(uint32_t(width) * (5 * 140 * 2 + 30 * uint32_t(sizeof(ZBufElement))), 1048576u);
}

TEST_F(ViewTest, DepthOtherThan8IsRefusedAndTheSameSizeKeepsTheArrays)
{
    EXPECT_STREQ(View_GetErrorText(), "NO ERROR");
    EXPECT_EQ(View_SetSize(main, 640, 480, 16), 0);
    EXPECT_STREQ(View_GetErrorText(), "BIT DEPTH NOT SUPPORTED");
    EXPECT_EQ(main->width, 640);
    int16_t* clip = main->clip[0];
    EXPECT_EQ(View_SetSize(main, 640, 480, 8), 1);
    EXPECT_EQ(main->clip[0], clip);
}

TEST_F(ViewTest, TheMainViewHoldsTheScratchBlock)
{
    EXPECT_EQ(View_GetScratchSize(), ScratchFor(640));
    EXPECT_GT(ScratchFor(640), 1048576u);
    // The clip blocks and strips lie inside it, the strips after the five blocks.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(main->pColStripZBuf) -
                  reinterpret_cast<uint8_t*>(main->clip[0]),
              5 * 640 * 140 * 2);
    ASSERT_EQ(View_SetSize(main, 320, 200, 8), 1);
    // The resize freed the block; the view takes a new one of at least 1 MB.
    EXPECT_EQ(View_GetScratchSize(), 1048576u);
    EXPECT_EQ(ScratchFor(320), 1048576u);
    // The scope view has arrays of its own.
    EXPECT_NE(scope->clip[0], nullptr);
    EXPECT_NE(scope->pColStripZBuf, nullptr);
}

TEST_F(ViewTest, WindowNarrowerThanTheBuffer)
{
    // The window spans columns 40 to 40 + 560 - 1 = 599 and rows 20 to 20 + 400 - 1 = 419. The row
    // skip is the buffer width less the window width, 640 - 560 = 80, and the left edge divided by
    // 4 gives 10.
    View_SetWindow(main, 40, 20, 560, 400);
    EXPECT_EQ(main->fullWidth, 0);
    EXPECT_EQ(main->rowSkip, 80);
    EXPECT_EQ(main->right, 599);
    EXPECT_EQ(main->bottom, 419);
    EXPECT_EQ(main->leftQuarter, 10);
    EXPECT_EQ(main->verticalOffset, (480 - 400) / 2 - 20);
    EXPECT_EQ(main->centreX, 320);
    EXPECT_EQ(main->clip[0][100], 20);
    EXPECT_EQ(main->clip[1][100], 419);
    EXPECT_NEAR(main->focal, 280.0f, 0.01f);
    EXPECT_EQ(main->columnRayZ[320], main->focal);
    // Column 600 lies 280 to the right of the centre 320. The focal length at 90 degrees is half
    // the window's width, also 280, so the ray's slope there is close to 1.
    EXPECT_FLOAT_EQ(main->columnRayX[600], 280.0f / main->focal);
    View_SetWindow(main, 0, 0, 640, 480);
    EXPECT_EQ(main->fullWidth, 1);
}

TEST_F(ViewTest, TheScopeViewKeepsItsOwnCentreAfterAResize)
{
    EXPECT_EQ(scope->centreX, 53);
    View_SetWindow(scope, 0, 0, 106, 106);
    EXPECT_EQ(scope->centreX, 53);
    EXPECT_EQ(scope->centreY, 53);
    EXPECT_EQ(scope->verticalOffset, 0);
    ASSERT_EQ(View_SetSize(scope, 53, 53, 8), 1);
    EXPECT_EQ(scope->centreX, 26);
}

TEST_F(ViewTest, CameraAndWorldToView)
{
    // The position is passed as x, z, height: the eye stands at x 10, z 20 and height 5. The point
    // (20, 7, 20) below is therefore 10 ahead, 2 higher and not off to either side.
    Render_SetCamera(main, 10.0f, 20.0f, 5.0f, 4096, 0, nullptr);
    // Yaw 4096 looks along +x: a point 10 units further along x lies straight ahead.
    const float p[3] = {20.0f, 7.0f, 20.0f};
    float v[3];
    Render_WorldToView(main, p, v);
    EXPECT_NEAR(v[0], 0.0f, 1e-4f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_NEAR(v[2], 10.0f, 1e-4f);
    EXPECT_EQ(main->horizonRow, main->centreY);
    EXPECT_EQ(main->matrix[4], 1.0f);
    Render_SetCamera(main, 0, 0, 0, 0, 1024, nullptr);
    // Pitch moves the horizon row. 1024 is 22.5 degrees, whose tangent 0.4142 times a focal length
    // of 320 is about 132.5; the float field keeps the fraction, the integer one adds 132.
    const float t = Math_Tan(1024) * main->focal;
    EXPECT_EQ(main->horizonRowf, t + main->centreYf);
    EXPECT_EQ(main->horizonRow, main->centreY + int32_t(t));
}

// A point whose projection is beyond the integer range comes out on its own side of the screen,
// saturated far outside it, and the centre's offset is added without overflow.
TEST_F(ViewTest, AProjectionBeyondTheIntegerRangeSaturatesOnItsOwnSide)
{
    // With a negative row, adding the offset to a value clamped at the lowest int32 would wrap
    // round to the far side.
    main->horizonRow = -40; // looking far down
    struct Case
    {
        float x, y, z;
        int32_t sx, sy; // -1, 0, 1: far left or top, on the screen, far right or bottom
    };
    // The fifth case has ordinary coordinates and overflows only through the division by a tiny z.
    // NaN has no side of its own and is expected at the right and bottom.
    const Case cases[] = {
        {1.0e30f, 0.0f, 1.0f, 1, 0},   {-1.0e30f, 0.0f, 1.0f, -1, 0}, {0.0f, 1.0e30f, 1.0f, 0, 1},
        {0.0f, -1.0e30f, 1.0f, 0, -1}, {1.0f, 1.0f, 1.0e-30f, 1, 1},  {NAN, NAN, 1.0f, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.z);
        const float in[3] = {c.x, c.y, c.z};
        for (int nearest : {0, 1})
        {
            ScreenPoint out{};
            Vec_ProjectPoints(main, in, &out, 1, nearest);
            const auto side = [](int32_t v, int32_t centre) {
                return v - centre >= VEC_SCREEN_LIMIT    ? 1
                       : v - centre <= -VEC_SCREEN_LIMIT ? -1
                                                         : 0;
            };
            EXPECT_EQ(side(out.x, main->centreX), c.sx);
            EXPECT_EQ(side(out.y, main->horizonRow), c.sy);
        }
    }
}

TEST_F(ViewTest, ShakeTiltsThePitchFiveDegreesPerUnit)
{
    std::vector<uint8_t> pixels(640 * 480);
    GraphBitmap bitmap{pixels.data(), 640, 480, 1};
    Actor eye{};
    Sector room;
    Sector_Init(&room); // no walls: the shaken eye finds no sector and stays put
    eye.sector = &room;
    eye.y = 1.0f;
    View_SetEyeActor(main, &eye);
    main->shake = 2.0f;
    main->flashLevel = 4;
    main->lightAdd = 3;
    Actor_SetFrameTime(0.1f);
    EXPECT_EQ(View_Render(main, &bitmap), 0);
    // Two units are 10 degrees: 10 * 16384 / 360 = 455.1, cut to 455.
    EXPECT_EQ(main->pitch, 455);
    EXPECT_EQ(main->eyeY, 1.0f);
    EXPECT_FLOAT_EQ(main->shake, 1.6f);
    EXPECT_EQ(main->flashLevel, 0);
    EXPECT_EQ(main->lightAdd, 0);
    EXPECT_EQ(main->eyeSector, &room);
    Actor_SetFrameTime(0.0f);
    // No bitmap: nothing happens.
    main->lightAdd = 3;
    // A normal frame and this call both return 0, so the untouched lightAdd is what shows that
    // nothing was done.
    EXPECT_EQ(View_Render(main, nullptr), 0);
    EXPECT_EQ(main->lightAdd, 3);
}

TEST_F(ViewTest, ABadViewIdIsFatal)
{
    View fake{};
    try
    {
        View_SetWindow(&fake, 0, 0, 1, 1);
        ADD_FAILURE();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "(pView)->id == (ViewID)pView");
        EXPECT_EQ(e.file, "eview");
    }
}

// A palette made in code: a grey ramp and colour ramps, red in bits 0-7.
std::vector<uint32_t> Palette()
{
    std::vector<uint32_t> p(256);
    for (int i = 0; i < 256; ++i)
    {
        // Blue is the index itself, so no two entries are equal. 37 and 91 are odd, so red and
        // green each take 256 different values; entry 16 is red 80, green 176, blue 16.
        const uint32_t r = uint32_t(i * 37 % 256), g = uint32_t(i * 91 % 256), b = uint32_t(i);
        p[size_t(i)] = r | (g << 8) | (b << 16);
    }
    return p;
}

TEST_F(ViewTest, ShadeTablesMatchTheirFormulas)
{
    const std::vector<uint32_t> pal = Palette();
    ASSERT_EQ(View_AllocShadeTable(main, pal.data()), 0);
    auto table = [&]() { return static_cast<uint8_t*>(ts->HandleLock(main->shadeTable)); };
    uint8_t* t = table();
    // The table holds 256 bytes per map, indexed by map * 256 + colour. Map 0 sends each colour to
    // index 0 and map 7 leaves it as it is.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[7 * 256 + i], i);
    ts->HandleUnlock(main->shadeTable);

    const uint32_t colour = 200 | (10u << 8) | (90u << 16);
    struct Case
    {
        int n;
        void (*build)(View*, const uint32_t*, int, uint32_t, int);
        int (*rule)(int c, int k, int p);
    };
    // Worked for entry 16 at 60 %: adding gives red 80 + 200 * 60 / 100 = 200, scaling gives 80 *
    // 60 / 100 = 48 and ignores the colour, blending gives 80 + 120 * 60 / 100 = 152. Green blends
    // downwards, 176 + (10 - 176) * 60 / 100, where -99.6 is cut toward zero, giving 77.
    const Case cases[] = {
        {2, View_BuildShadeTable, [](int c, int k, int p) { return c + k * p / 100; }},
        {3, View_BuildShadeTableScale, [](int c, int, int p) { return c * p / 100; }},
        {4, View_BuildShadeTableBlend, [](int c, int k, int p) { return c + (k - c) * p / 100; }},
    };
    for (const Case& c : cases)
    {
        c.build(main, pal.data(), c.n, colour, 60);
        t = table();
        // Entries 0 to 15 are kept out of the shading: they map to themselves and are not offered
        // as a nearest match.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(t[c.n * 256 + i], i);
        for (int i = 16; i < 256; ++i)
        {
            uint32_t target = 0;
            for (int ch = 0; ch < 3; ++ch)
            {
                const int v = c.rule(int(pal[size_t(i)] >> (8 * ch) & 255),
                                     int(colour >> (8 * ch) & 255), 60);
                target |= uint32_t(std::clamp(v, 0, 255)) << (8 * ch);
            }
            // The nearest of entries 16..255, found by a plain search here.
            int best = 16;
            // The strict comparison keeps the lowest index on a tie, and the built table must
            // settle ties the same way.
            for (int e = 16; e < 256; ++e)
                if (Color_Distance(pal[size_t(e)], target) <
                    Color_Distance(pal[size_t(best)], target))
                    best = e;
            ASSERT_EQ(t[c.n * 256 + i], best) << "map " << c.n << " entry " << i;
        }
        ts->HandleUnlock(main->shadeTable);
    }
    ts.ClearLog();
    View_BuildShadeTable(main, pal.data(), 16, colour, 50);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "View_BuildShadeTable: Attempt to build shade table past max range of 15\n");
}

// Draws a block of colour 7 on a screen of zeros, so that the drawn area can be found by colour.
// The bitmap keeps the address of the vector's data: screenPixels may be refilled at the same size
// but must not grow.
class ScopeTest : public ViewTest
{
  protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        screenPixels.assign(640 * 480, 0);
        screen = GraphBitmap{screenPixels.data(), 640, 480, 1};
        View_SetScopeScreen(&screen, nullptr);
        block.assign(106 * 106, 7);
    }
    // The box drawn: where the screen holds the block's colour.
    GraphRect Box()
    {
        int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (screenPixels[size_t(y * 640 + x)] == 7)
                {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        return GraphRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    std::vector<uint8_t> screenPixels, block;
    GraphBitmap screen{};
};

TEST_F(ScopeTest, BoxIsMovedAtTheTopLeftAndCutAtTheBottomRight)
{
    // The box is centred on the point: 0 - 53 would put its corner at -53, so it is moved to 0 and
    // keeps its full size.
    View_RenderScope(scope, block.data(), 0, 0);
    GraphRect b = Box();
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(b.width, 106);
    EXPECT_EQ(b.height, 106);
    screenPixels.assign(640 * 480, 0);
    // At the other end the corner 639 - 53 = 586 stands and the box is cut to 640 - 586 = 54
    // columns; the rows give 426 and 54 likewise.
    View_RenderScope(scope, block.data(), 639, 479);
    b = Box();
    EXPECT_EQ(b.x, 586);
    EXPECT_EQ(b.y, 426);
    EXPECT_EQ(b.width, 54);
    EXPECT_EQ(b.height, 54);
}

TEST_F(ScopeTest, CloakBlinkMasksTheCircle)
{
    View_SetScopeFlags(1, 0);
    View_RenderScope(scope, block.data(), 320, 240);
    View_SetScopeFlags(0, 0);
    // The box corner lies outside the circle: left transparent; the centre is drawn.
    EXPECT_EQ(screenPixels[size_t((240 - 53) * 640 + 320 - 53)], 0);
    EXPECT_EQ(screenPixels[size_t(240 * 640 + 320)], 7);
}

TEST_F(ScopeTest, AMainViewNarrowerThanTheScreenShrinksTheBox)
{
    ASSERT_EQ(View_SetSize(main, 320, 240, 8), 1);
    // The scope's side follows the main view, 320 / 6 = 53, although the screen is still 640 wide.
    // The block is only 53 x 53, and reading it as 106 x 106 would run past its end.
    std::vector<uint8_t> small(53 * 53, 7);
    View_SetScopeFlags(1, 0);
    View_RenderScope(scope, small.data(), 320, 240);
    View_SetScopeFlags(0, 0);
    const GraphRect b = Box();
    EXPECT_LE(b.width, 53);
    EXPECT_LE(b.height, 53);
}
// Hands the 3D display two arrays owned by the fixture. TearDown clears the global pointers to
// them, because the vectors are destroyed right after it.
class Scope3DTest : public ViewTest
{
  protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
        vertices.resize(DISPLAY3D_MAX_VERTICES);
        triangles.resize(DISPLAY3D_MAX_TRIANGLES);
        Display3DVertices = vertices.data();
        Display3DTriangles = triangles.data();
        Display3DVertexCount = Display3DTriangleCount = 0;
        Display3DVertexLimit = DISPLAY3D_MAX_VERTICES - DISPLAY3D_LIMIT_MARGIN;
    }
    void TearDown() override
    {
        Display3DVertices = nullptr;
        Display3DTriangles = nullptr;
        Display3DVertexCount = Display3DTriangleCount = 0;
        Display3D_SysTerminate();
        ViewTest::TearDown();
    }
    std::vector<Display3DVertex> vertices;
    std::vector<Display3DTriangle> triangles;
};

TEST_F(Scope3DTest, BackdropQueuesOneClippedQuad)
{
    View_SetScopePosition(639, 479);
    View_DrawScopeBackdrop3D();
    ASSERT_EQ(Display3DVertexCount, 4);
    ASSERT_EQ(Display3DTriangleCount, 2);
    EXPECT_EQ(vertices[0].x, 586.0f);
    EXPECT_EQ(vertices[0].y, 426.0f);
    EXPECT_EQ(vertices[2].x, 640.0f);
    EXPECT_EQ(vertices[2].y, 480.0f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(vertices[size_t(i)].z, 1.0f);
        EXPECT_EQ(vertices[size_t(i)].color, 0x01FFFFFFu);
    }
    EXPECT_EQ(triangles[0].vertex[2], 2u);
    EXPECT_EQ(triangles[1].vertex[2], 3u);
    EXPECT_EQ(triangles[0].texture, 0u);
    EXPECT_EQ(triangles[1].flags, 0x2400u);
}

TEST_F(Scope3DTest, ScopeFrameCounterStaysTwoAheadAndTheOffsetIsStored)
{
    main->frameCounter = 40;
    View_RenderScope3D(scope, 10, 300);
    EXPECT_EQ(scope->frameCounter, 42);
    float x = -1, y = -1;
    View_GetScreenOffset(&x, &y);
    EXPECT_EQ(x, 0.0f); // 10 - 53, raised to the screen's edge
    EXPECT_EQ(y, 247.0f);
    // With an eye, the triangle-path frame runs (and counts).
    Actor eye{};
    Sector room;
    Sector_Init(&room);
    eye.sector = &room;
    View_SetEyeActor(main, &eye);
    EXPECT_EQ(View_Render3D(main, 5.0f, 6.0f), 0);
    // 40 + 1: the scope call above left the main view's counter alone.
    EXPECT_EQ(main->frameCounter, 41);
    EXPECT_EQ(main->eyeSector, &room);
}
} // namespace
