// The triangle path on worlds built in code, into a batch the test reads: wall quads and their
// pieces, the masked-wall queue, floor and ceiling fans, sky strips, the 3D-object submitters
// and the room each writer reserves in the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../db/room_builder.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/eclip.h"
#include "eng/src/eskar.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/render.h"
#include "eng/src/render_obj3d.h"
#include "eng/src/render_objects.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/list.h"

namespace
{
constexpr uint32_t kSlot = 7; // the card texture every texture answers with
constexpr int32_t W = 320, H = 200;

class Render3DTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4096);
        Color_SetServices(ts);
        ModuleDesc desc{};
        ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
        Eskar_SetViewSize(W, H, 8);
        ASSERT_EQ(Eskar_SysStartup(), 0);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List), TEST_MODULE(Symbol), TEST_MODULE(Cmm),
                                      TEST_MODULE(Slope), TEST_MODULE(DB)}));
        view = World_GetWorld()->views[0];
        ASSERT_EQ(View_SetSize(view, W, H, 8), 1);
        view->target = nullptr;
        ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
        vertices.resize(DISPLAY3D_MAX_VERTICES);
        triangles.resize(DISPLAY3D_MAX_TRIANGLES);
        Display3DVertices = vertices.data();
        Display3DTriangles = triangles.data();
        Display3DVertexCount = Display3DTriangleCount = 0;
        Display3DVertexLimit = DISPLAY3D_MAX_VERTICES - DISPLAY3D_LIMIT_MARGIN;
        Display3D_SetStatsEnabled(1);
        saved = *Render_GetLinks();
        Render_GetLinks()->GetTexture = [](const Texture* t, int) { return t ? kSlot : 0u; };
        Render_GetLinks()->FreeTexture = nullptr;
    }
    void TearDown() override
    {
        *Render_GetLinks() = saved;
        Display3D_SetStatsEnabled(0);
        Display3DVertices = nullptr;
        Display3DTriangles = nullptr;
        Display3DVertexCount = Display3DTriangleCount = 0;
        Display3D_SysTerminate();
        for (MHANDLE record : textures)
        {
            ts->HandleFree(static_cast<Texture*>(ts->HandleLock(record))->pixels);
            ts->HandleUnlock(record);
            ts->HandleFree(record);
        }
        Eskar_SysShutdown();
        Eskar_SysTerminate();
    }

    Texture* MakeTexture(int32_t w, int32_t h)
    {
        MHANDLE record = ts->HandleAlloc(sizeof(Texture));
        auto* t = static_cast<Texture*>(ts->HandleLock(record));
        *t = Texture{};
        t->width = w;
        t->height = h;
        t->bytesPerPixel = 1;
        t->size = w * h;
        t->heightShift = 6;
        t->pixels = ts->HandleAlloc(TEXTURE_MIN_BLOCK);
        ts->HandleUnlock(record);
        textures.push_back(record);
        return reinterpret_cast<Texture*>(record);
    }
    void Dress(Sector* s, Texture* t)
    {
        s->pFloorTexture = s->pCeilingTexture = t;
        for (int i = 0; i < s->numWalls; ++i)
            s->paWalls[i].pTop = s->paWalls[i].pMid = s->paWalls[i].pBot = t;
    }
    void Frame(Sector* s, float x, float z, float y, uint16_t yaw, uint16_t pitch)
    {
        Display3DVertexCount = Display3DTriangleCount = 0;
        Render_SetCamera(view, x, z, y, yaw, pitch, s);
        Render_DrawFrame3D(view);
    }
    // Every queued triangle names vertices of the batch, and every vertex is finite.
    void ExpectSoundBatch()
    {
        for (int32_t i = 0; i < Display3DTriangleCount; ++i)
            for (uint32_t v : triangles[size_t(i)].vertex)
                ASSERT_LT(v, uint32_t(Display3DVertexCount)) << "triangle " << i;
        for (int32_t i = 0; i < Display3DVertexCount; ++i)
        {
            const Display3DVertex& v = vertices[size_t(i)];
            for (float f : {v.x, v.y, v.z, v.w, v.u, v.v})
                ASSERT_TRUE(std::isfinite(f)) << "vertex " << i;
        }
    }
    // A projected wall across the screen from column a to column b at depths z1 and z2.
    ProjectedWall Projected(Wall* wall, int32_t a, int32_t b, float z1, float z2)
    {
        ProjectedWall p{};
        p.wall = wall;
        p.firstColumn = p.curFirst = a;
        p.lastColumn = p.curLast = b;
        p.z1 = z1;
        p.z2 = z2;
        p.x1 = (float(a) - view->centreXf) * z1 / view->focal;
        p.x2 = (float(b) - view->centreXf) * z2 / view->focal;
        p.zMajor = p.x1 == p.x2 ? 1 : 0;
        p.slope = p.x1 == p.x2 ? 0.0f : (z2 - z1) / (p.x2 - p.x1);
        p.texelsPerUnit = 8.0f;
        return p;
    }
    WallQuad Quad(float top1, float top2, float bottom1, float bottom2)
    {
        WallQuad q{};
        q.topRowStart = top1, q.topRowEnd = top2;
        q.bottomRowStart = bottom1, q.bottomRowEnd = bottom2;
        q.topHeightStart = q.topHeightEnd = 4.0f;
        q.bottomHeightStart = q.bottomHeightEnd = -4.0f;
        q.reference = -4.0f;
        q.texture = wallTexture;
        q.textureWidth = q.textureHeight = 64.0f;
        q.triangleFlags = 0x3323;
        return q;
    }

    TestServices ts;
    View* view = nullptr;
    std::vector<Display3DVertex> vertices;
    std::vector<Display3DTriangle> triangles;
    std::vector<MHANDLE> textures;
    RenderLinks saved{};
    Texture* wallTexture = nullptr;
};

TEST_F(Render3DTest, ABoxRoomIsSentAsWallQuadsAndPlaneFans)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Room(0)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64));
    Frame(b.Room(0), 5, 2, 4, 0, 0);
    ExpectSoundBatch();
    EXPECT_GT(Render_GetWallTriCount(), 0);
    EXPECT_GT(Render_GetPlaneTriCount(), 0);
    EXPECT_EQ(Render_GetSkyTriCount(), 0);
    EXPECT_EQ(Display3DTriangleCount, Render_GetWallTriCount() + Render_GetPlaneTriCount());
    int walls = 0, planes = 0;
    for (int32_t i = 0; i < Display3DTriangleCount; ++i)
    {
        const Display3DTriangle& t = triangles[size_t(i)];
        EXPECT_EQ(t.texture, kSlot);
        walls += t.flags == 0x3323;
        planes += t.flags == 0x3B23;
    }
    EXPECT_EQ(walls, Render_GetWallTriCount());
    EXPECT_EQ(planes, Render_GetPlaneTriCount());
    // The floor passes under the eye: its near corners reach both bottom corners of the view.
    bool left = false, right = false;
    for (int32_t i = 0; i < Display3DVertexCount; ++i)
    {
        const Display3DVertex& v = vertices[size_t(i)];
        left |= v.x == 0.0f && v.y == float(H);
        right |= v.x == float(W) && v.y == float(H);
    }
    EXPECT_TRUE(left && right);
}

TEST_F(Render3DTest, AWallSeenThroughTwoWindowsIsSentOnce)
{
    // A hall with two openings into one room behind it: the room's far wall shows through both.
    RoomBuilder b(3);
    b.AddBox(0, 0, 12, 4, 0, 8);                         // hall
    b.AddRoom({{0, 4}, {0, 6}, {5, 6}, {5, 4}}, 0, 8);   // pillar-free left passage
    b.AddRoom({{5, 4}, {5, 6}, {12, 6}, {12, 4}}, 0, 8); // right passage
    b.Finish();
    Texture* t = MakeTexture(64, 64);
    for (int i = 0; i < 3; ++i) Dress(b.Room(i), t);
    Frame(b.Room(0), 6, 1, 4, 0, 0);
    ExpectSoundBatch();
    const int32_t first = Render_GetWallTriCount();
    // A second frame sends the same count: stamps are per frame.
    Frame(b.Room(0), 6, 1, 4, 0, 0);
    EXPECT_EQ(Render_GetWallTriCount(), first);
}

TEST_F(Render3DTest, AQuadInsideTheScreenIsOnePieceAndOneLeavingItIsUpToFive)
{
    wallTexture = MakeTexture(64, 64);
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    Wall* wall = b.WallOf(0, 0);
    wall->length = 10.0f;
    RenderWindow.light = 31;
    ProjectedWall p = Projected(wall, 10, 300, 10.0f, 20.0f);
    WallQuad q = Quad(50, 70, 150, 130);
    wall_SubmitQuad3D(view, &p, &q, 0);
    EXPECT_EQ(Display3DVertexCount, 4);
    EXPECT_EQ(Display3DTriangleCount, 2);
    ExpectSoundBatch();
    // The top outline rises through row 0 and the bottom one falls through row H: split at
    // both crossings, every row on the screen.
    Display3DVertexCount = Display3DTriangleCount = 0;
    q = Quad(-300, 100, 500, 100);
    wall_SubmitQuad3D(view, &p, &q, 0);
    EXPECT_EQ(Display3DTriangleCount, 6); // three pieces: xa, top at 0, bottom at H, xb
    EXPECT_EQ(Display3DVertexCount, 12);
    ExpectSoundBatch();
    for (int32_t i = 0; i < Display3DVertexCount; ++i)
    {
        EXPECT_GE(vertices[size_t(i)].y, 0.0f);
        EXPECT_LE(vertices[size_t(i)].y, float(H));
    }
    // Both outlines leaving both edges: four crossings, five pieces.
    Display3DVertexCount = Display3DTriangleCount = 0;
    q = Quad(-300, 500, 500, -300);
    wall_SubmitQuad3D(view, &p, &q, 0);
    EXPECT_EQ(Display3DTriangleCount, 10);
    ExpectSoundBatch();
}

TEST_F(Render3DTest, AWallParallelToTheScreenSpreadsItsTextureLinearly)
{
    wallTexture = MakeTexture(64, 64);
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    Wall* wall = b.WallOf(0, 0);
    ProjectedWall p = Projected(wall, 0, 99, 10.0f, 10.0f);
    p.zMajor = 1;
    p.slope = 0.0f;
    WallQuad q = Quad(50, 50, 150, 150);
    // A split at row 0 lands the piece edge a quarter of the way along.
    q.topRowStart = -50.0f, q.topRowEnd = 350.0f;
    wall_SubmitQuad3D(view, &p, &q, 0);
    ExpectSoundBatch();
    const float sa = vertices[0].v;
    const float sb = vertices[size_t(Display3DVertexCount - 3)].v;
    for (int32_t i = 0; i < Display3DVertexCount; ++i)
    {
        const float f = (vertices[size_t(i)].x - 0.0f) / 100.0f;
        EXPECT_NEAR(vertices[size_t(i)].v, sa + (sb - sa) * f, 1e-4f) << i;
    }
}

TEST_F(Render3DTest, ZeroHeightPartsAndZeroLengthWallsGiveFiniteVertices)
{
    wallTexture = MakeTexture(64, 64);
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    Wall* wall = b.WallOf(0, 0);
    ProjectedWall p = Projected(wall, 10, 10, 10.0f, 10.0f);
    WallQuad q = Quad(100, 100, 100, 100);
    q.topHeightStart = q.topHeightEnd = q.bottomHeightStart = q.bottomHeightEnd = 0.0f;
    wall_SubmitQuad3D(view, &p, &q, 1);
    ExpectSoundBatch();
    // A sign on a wall of no length is no sign.
    wall->length = 0.0f;
    wall->pOverlay = wallTexture;
    ProjectedWall sign{};
    EXPECT_EQ(wall_MakeSignQuad3D(view, &p, &sign, &q), 0);
}

TEST_F(Render3DTest, EveryMaskedWallOfALargeSceneIsKeptAndDrawnLastInsideItsOpening)
{
    wallTexture = MakeTexture(64, 64);
    RoomBuilder b(2);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.AddBox(10, 0, 20, 10, 1, 7);
    b.Join(0, 2, 1, 0);
    b.Finish();
    Render_SetCamera(view, 5, 5, 4, 0, 0, b.Room(0));
    Wall* wall = b.WallOf(0, 2);
    wall->pMid = wallTexture;
    ProjectedWall p = Projected(wall, 20, 200, 10.0f, 12.0f);
    p.worldX1 = p.worldX2 = 10.0f;
    p.worldZ1 = 0.0f, p.worldZ2 = 10.0f;
    wall_ResetQueued3D();
    for (int i = 0; i < 60; ++i) wall_QueueMaskedMid3D(view, &p);
    EXPECT_EQ(wall_GetQueuedCount3D(), 60);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    wall_FlushQueued3D(view);
    EXPECT_EQ(Display3DTriangleCount, 120);
    EXPECT_EQ(triangles[0].flags, 0x3B23u);
    EXPECT_EQ(wall_GetQueuedCount3D(), 0);
    // One row inside the opening: the top of the opening is the lower ceiling (7) and the
    // bottom the higher floor (1), each moved in by a row.
    const float top = view->horizonRowf - (7.0f - view->eyeY) * view->focal / 10.0f;
    EXPECT_NEAR(vertices[0].y, top + 1.0f, 1e-3f);
}

TEST_F(Render3DTest, AFullBatchIsDrawnBeforeAQuadAndNeverOverrun)
{
    wallTexture = MakeTexture(64, 64);
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    ProjectedWall p = Projected(b.WallOf(0, 0), 10, 300, 10.0f, 20.0f);
    WallQuad q = Quad(-300, 500, 500, -300); // five pieces: 20 vertices
    Display3DVertexLimit = 30;
    Display3DVertexCount = 12;
    Display3DTriangleCount = 4;
    for (int i = 0; i < 12; ++i) vertices[size_t(i)] = Display3DVertex{};
    for (int i = 0; i < 4; ++i) triangles[size_t(i)] = Display3DTriangle{{0, 1, 2}, 0, 0};
    Display3DStats before{};
    Display3D_GetStats(&before);
    wall_SubmitQuad3D(view, &p, &q, 0);
    Display3DStats after{};
    Display3D_GetStats(&after);
    EXPECT_EQ(after.renders, before.renders + 1);
    EXPECT_EQ(Display3DVertexCount, 20);
    EXPECT_LE(Display3DVertexCount, Display3DVertexLimit);
}

TEST_F(Render3DTest, APolygonWithMoreThanAHundredCornersLosesNoneOfThem)
{
    RoomBuilder b(1);
    std::vector<SectorVertex> corners;
    for (int i = 0; i < 150; ++i)
    {
        const float a = -float(i) * 2.0f * 3.14159265f / 150.0f;
        corners.push_back({std::cos(a) * 5.0f, 30.0f + std::sin(a) * 5.0f});
    }
    b.AddRoom(corners, 0, 8);
    b.Room(0)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64));
    Sector* s = b.Room(0);
    Render_SetCamera(view, 0, 0, 4, 0, 0, s);
    for (int i = 0; i < s->numVertices; ++i)
    {
        // Straight ahead of the eye, all of it inside the wedge.
        s->paViewVertices[i].x = s->paVertices[i].x;
        s->paViewVertices[i].z = s->paVertices[i].z;
    }
    Render_SetPlaneTriCount(0);
    RenderWindow.light = 31;
    Planes_DrawSector3D(view, s, 1, 0, 1);
    EXPECT_EQ(Render_GetPlaneTriCount(), 148);
    EXPECT_EQ(Display3DTriangleCount, 148);
    ExpectSoundBatch();
    // Behind the eye: nothing.
    for (int i = 0; i < s->numVertices; ++i) s->paViewVertices[i].z = -s->paVertices[i].z;
    Render_SetPlaneTriCount(0);
    Planes_DrawSector3D(view, s, 1, 1, 1);
    EXPECT_EQ(Render_GetPlaneTriCount(), 0);
}

TEST_F(Render3DTest, TheSkyIsNineStripsOfTwoTriangles)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Room(0)->flags |= RENDER_SKY_CEILING;
    b.Room(0)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    Texture* sky = MakeTexture(256, 128);
    Dress(b.Room(0), MakeTexture(64, 64));
    b.Room(0)->pCeilingTexture = sky;
    Frame(b.Room(0), 5, 2, 4, 0, 0);
    EXPECT_EQ(Render_GetSkyTexture(), sky);
    Frame(b.Room(0), 5, 2, 4, 0, 0); // the sky met in the last frame goes first
    EXPECT_EQ(Render_GetSkyTriCount(), 18);
    EXPECT_EQ(triangles[0].flags, 0x2323u);
    EXPECT_EQ(vertices[0].z, 0.9999f);
    // Each strip starts at the last one's truncated right edge, and the last reaches the view's
    // edge, so no column is left to the clear colour.
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(vertices[size_t(4 * i)].x, std::trunc(vertices[size_t(4 * i - 2)].x)) << i;
    EXPECT_EQ(vertices[34].x, float(view->width));
    ExpectSoundBatch();
}

// The 3D-object submitters over screen corners.
std::vector<ScreenPoint> Corners(int n, int32_t x0)
{
    std::vector<ScreenPoint> p;
    for (int i = 0; i < n; ++i)
        p.push_back({x0 + int32_t(30 * std::cos(i * 6.2831853 / n)),
                     100 + int32_t(30 * std::sin(i * 6.2831853 / n)), 10.0f});
    return p;
}

TEST_F(Render3DTest, ObjectPolygonsBecomeFansOfUnsharedVertices)
{
    const std::vector<ScreenPoint> quad = Corners(4, 100), pentagon = Corners(5, 100);
    Obj3D_SubmitFlat(view, quad.data(), 40, 4);
    EXPECT_EQ(Display3DTriangleCount, 2);
    EXPECT_EQ(Display3DVertexCount, 6);
    Obj3D_SubmitFlat(view, pentagon.data(), 40, 5);
    EXPECT_EQ(Display3DTriangleCount, 5);
    EXPECT_EQ(Display3DVertexCount, 15);
    ExpectSoundBatch();
    for (int t = 0; t < Display3DTriangleCount; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(triangles[size_t(t)].vertex[k], uint32_t(3 * t + k));
    // A corner left of the view is placed on column 0.
    std::vector<ScreenPoint> off = Corners(3, 10);
    Display3DVertexCount = Display3DTriangleCount = 0;
    Obj3D_SubmitGouraud(view, off.data(), nullptr, 40, 3);
    EXPECT_EQ(vertices[2].x, 0.0f);
    EXPECT_FLOAT_EQ(vertices[0].w, 0.1f);
    // PLANE polygons are not drawn.
    Display3DVertexCount = Display3DTriangleCount = 0;
    Obj3D_SubmitPlane(view, quad.data(), 4, nullptr, 0, 0, 0);
    EXPECT_EQ(Display3DTriangleCount, 0);
}

TEST_F(Render3DTest, APolygonReservesRoomForAllItsTrianglesBeforeWriting)
{
    // Sixteen corners give fourteen triangles, 42 vertices: more than the margin past the
    // limit, so the batch is drawn first and the polygon is never split.
    const std::vector<ScreenPoint> many = Corners(16, 150);
    Display3DVertexLimit = 60;
    Display3DVertexCount = 30;
    Display3DTriangleCount = 10;
    for (int i = 0; i < 30; ++i) vertices[size_t(i)] = Display3DVertex{};
    for (int i = 0; i < 10; ++i) triangles[size_t(i)] = Display3DTriangle{{0, 1, 2}, 0, 0};
    Display3DStats before{};
    Display3D_GetStats(&before);
    Obj3D_SubmitFlat(view, many.data(), 40, 16);
    Display3DStats after{};
    Display3D_GetStats(&after);
    EXPECT_EQ(after.renders, before.renders + 1);
    EXPECT_EQ(Display3DVertexCount, 42);
    EXPECT_EQ(Display3DTriangleCount, 14);
}

TEST_F(Render3DTest, PaletteColoursReachVertexColoursWithRedInTheThirdByte)
{
    // The palette keeps red in its low byte, a vertex in bits 16-23.
    std::vector<uint32_t> palette(256, 0);
    palette[40] = 0x00302010; // red 0x10, green 0x20, blue 0x30
    Display_SetPaletteRange(palette.data(), 0, 256);
    const std::vector<ScreenPoint> tri = Corners(3, 100);
    Obj3D_SubmitFlat(view, tri.data(), 40, 3);
    EXPECT_EQ(vertices[0].color, 0xFF102030u);
    EXPECT_EQ(triangles[0].flags, 0x3323u);
    Display3DVertexCount = Display3DTriangleCount = 0;
    std::vector<float> uv = {0, 0, 64, 0, 64, 64};
    Obj3D_SubmitTexture(view, tri.data(), uv.data(), 3, nullptr, nullptr);
    EXPECT_EQ(vertices[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(triangles[0].flags, 0x3B23u);
}
} // namespace
