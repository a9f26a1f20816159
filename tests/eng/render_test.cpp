// The software renderer on worlds built in code: every pixel of the view window is drawn and
// nothing outside it, turning by whole circles changes nothing, frames leave no state behind,
// wall rows match the projection, and the projected-wall pool has a limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "../db/room_builder.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "util/src/list.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/eskar.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/render.h"
#include "eng/src/render_model.h"
#include "eng/src/render_obj3d.h"
#include "eng/src/render_objects.h"
#include "host/host_cpu.h"
#include "render_coverage.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/color.h"
#include "util/src/pcx.h"
#include "util/src/shellstate.h"

namespace
{
constexpr uint8_t kSentinel = 0;

class RenderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The flat spans' loop follows the processor: every picture here is drawn by the packed
        // loop unless a test takes another identity.
        Host_SetCpuIdentity(kIdentities[0].vendor, kIdentities[0].mmx);
        ts.EnableHandleHeap(4096);
        Color_SetServices(ts);
        ModuleDesc desc{};
        ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
        Eskar_SetViewSize(320, 200, 8);
        ASSERT_EQ(Eskar_SysStartup(), 0);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List), TEST_MODULE(Symbol), TEST_MODULE(Cmm),
                                      TEST_MODULE(Slope), TEST_MODULE(DB)}));
        view = World_GetWorld()->views[0];
        ASSERT_EQ(View_SetSize(view, 320, 200, 8), 1);
        pixels.assign(320 * 200, kSentinel);
        bitmap = GraphBitmap{pixels.data(), 320, 200, 1};
        view->target = &bitmap;
        Draw_SelectDrawers(view);
        Draw_SetCheckTarget(pixels.data(), pixels.size());
    }
    void TearDown() override
    {
        for (MHANDLE record : textures)
        {
            ts->HandleFree(static_cast<Texture*>(ts->HandleLock(record))->pixels);
            ts->HandleUnlock(record);
            ts->HandleFree(record);
        }
        Eskar_SysShutdown();
        Eskar_SysTerminate();
        Host_SetCpuIdentity(nullptr, 0);
    }

    // The processor identities the engine tells apart: the flat spans' packed 6.10 loop, and
    // the MMX loop of a GenuineIntel processor, which keeps the fraction bits the packed one
    // drops. A golden of the MMX loop has its own file only where its pixels differ.
    struct CpuIdentity
    {
        const char* vendor;
        int mmx;
        const char* suffix;
    };
    static constexpr CpuIdentity kIdentities[] = {{"AuthenticAMD", 1, ""},
                                                  {"GenuineIntel", 1, "_mmx"}};

    void TakeIdentity(const CpuIdentity& identity)
    {
        Host_SetCpuIdentity(identity.vendor, identity.mmx);
        World_DetectMMX();
        ASSERT_EQ(Draw_GetMMX(), *identity.suffix ? 1 : 0) << identity.vendor;
    }

    // The pixels of the window that differ from a PCX picture's, the first at `first`; -1 when
    // the picture cannot be read or has another size.
    long DifferFrom(const std::string& path, size_t* first)
    {
        SysFile f = ts->FileOpen(path.c_str(), "rb");
        if (!f) return -1;
        PcxImage image{};
        const int read = Pcx_ReadImage(f, &image, 0);
        ts->FileClose(f);
        if (read != 0) return -1;
        long differ = -1;
        if (image.width == 320 && image.height == 200)
        {
            const uint8_t* want = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
            differ = 0;
            for (size_t i = 0; i < pixels.size(); ++i)
                if (pixels[i] != want[i] && !differ++) *first = i;
            ts->HandleUnlock(image.pixels);
        }
        ts->HandleFree(image.pixels);
        return differ;
    }

    // Writes the window as `<name><suffix>.pcx` into the test's folder and compares it with
    // the golden of that name, or with the one of `<name>.pcx` when the identity has none of its
    // own. UPDATE_GOLDENS=1 writes the goldens afresh: the first identity's always, another's
    // only where it differs from the first's (and removes it where it no longer does).
    void ExpectGolden(const std::string& name, const CpuIdentity& identity, const uint32_t* palette)
    {
        const std::string folder = std::string(DUSTREL_TEST_DATA) + "/eng/";
        const std::string base = folder + name + ".pcx";
        const std::string own = folder + name + identity.suffix + ".pcx";
        const std::string out = ::testing::TempDir() + name + identity.suffix + ".pcx";
        GraphBitmap bm{pixels.data(), 320, 200, 1};
        SysFile f = ts->FileOpen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(Pcx_WriteImage(f, &bm, palette), 0);
        ts->FileClose(f);
        size_t first = 0;
        if (getenv("UPDATE_GOLDENS"))
        {
            namespace fs = std::filesystem;
            if (own == base || DifferFrom(base, &first) != 0)
                fs::copy_file(out, own, fs::copy_options::overwrite_existing);
            else
                fs::remove(own);
        }
        const std::string golden = std::filesystem::exists(own) ? own : base;
        const long differ = DifferFrom(golden, &first);
        ASSERT_GE(differ, 0) << "no golden " << golden << " (UPDATE_GOLDENS=1 writes it)";
        EXPECT_EQ(differ, 0) << name << " (" << identity.vendor << "): " << differ
                             << " pixels differ from " << golden << ", the first at ("
                             << first % 320 << ", " << first / 320 << "); drawn: " << out;
    }

    // A texture whose texels are never the sentinel: texel = base + (column x 3 + row) % 64.
    // Like the loader's, the slot value is the handle of the block with the record.
    Texture* MakeTexture(int32_t w, int32_t h, uint8_t base)
    {
        MHANDLE record = ts->HandleAlloc(sizeof(Texture));
        auto* t = static_cast<Texture*>(ts->HandleLock(record));
        *t = Texture{};
        t->width = w;
        t->height = h;
        t->bytesPerPixel = 1;
        t->size = w * h;
        int shift = 0;
        while ((1 << shift) < h) ++shift;
        t->heightShift = shift;
        t->pixels = ts->HandleAlloc(std::max(uint32_t(w) << shift, TEXTURE_MIN_BLOCK));
        auto* p = static_cast<uint8_t*>(ts->HandleLock(t->pixels));
        for (int32_t c = 0; c < w; ++c)
            for (int32_t r = 0; r < h; ++r) p[(c << shift) + r] = uint8_t(base + (c * 3 + r) % 64);
        ts->HandleUnlock(t->pixels);
        ts->HandleUnlock(record);
        textures.push_back(record);
        return reinterpret_cast<Texture*>(record);
    }

    void Dress(Sector* s, Texture* wall, Texture* flat)
    {
        s->pFloorTexture = flat;
        s->pCeilingTexture = flat;
        for (int i = 0; i < s->numWalls; ++i)
        {
            s->paWalls[i].pTop = s->paWalls[i].pMid = s->paWalls[i].pBot = wall;
            s->paWalls[i].light = 0;
        }
    }

    // Four rooms: a hall, a raised and lower room east of it (steps both ways), a sky courtyard
    // north of it, and a room with a sloped floor east of the raised one.
    void BuildLevel(RoomBuilder& b)
    {
        b.AddBox(0, 0, 10, 10, 0, 8);
        b.AddBox(10, 0, 20, 10, 1, 6);
        b.AddBox(0, 10, 10, 20, -1, 10);
        b.AddBox(20, 0, 30, 10, 1, 9);
        b.Join(0, 2, 1, 0);
        b.Join(0, 1, 2, 3);
        b.Join(1, 2, 3, 0);
        b.SlopeFloor(3, 0, Angle(600));
        b.Room(2)->flags |= RENDER_SKY_CEILING;
        for (int i = 0; i < b.Count(); ++i) b.Room(i)->flags2 |= SECTOR_CONVEX;
        b.Finish();
        Texture* wall = MakeTexture(64, 64, 100);
        Texture* flat = MakeTexture(64, 64, 40);
        Texture* sky = MakeTexture(256, 128, 170);
        for (int i = 0; i < b.Count(); ++i) Dress(b.Room(i), wall, flat);
        b.Room(2)->pCeilingTexture = sky;
    }

    void Render(Sector* s, float x, float z, float y, uint16_t yaw, uint16_t pitch)
    {
        std::fill(pixels.begin(), pixels.end(), kSentinel);
        Render_SetCamera(view, x, z, y, yaw, pitch, s);
        Render_DrawFrame(view);
    }

    int CountSentinelsInWindow() const
    {
        return rendercheck::HolesInWindow(view, pixels, 320, kSentinel);
    }

    TestServices ts;
    View* view = nullptr;
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
    std::vector<MHANDLE> textures;
};

TEST_F(RenderTest, EveryPixelOfTheWindowIsDrawnFromRandomPoses)
{
    RoomBuilder b(8);
    BuildLevel(b);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int rooms[] = {0, 1, 2, 3};
    int failures = 0;
    for (int i = 0; i < 1000 && failures < 5; ++i)
    {
        const int r = rooms[i % 4];
        Sector* s = b.Room(r);
        const float x = s->minX + 0.3f + unit(rng) * (s->maxX - s->minX - 0.6f);
        const float z = s->minZ + 0.3f + unit(rng) * (s->maxZ - s->minZ - 0.6f);
        const float floor = Sector_FloorAt(s, x, z);
        const float y = floor + 0.3f + unit(rng) * (s->ceilingY - floor - 0.6f);
        const uint16_t yaw = uint16_t(rng() & 0x3FFF);
        const uint16_t pitch = uint16_t(int16_t(int(unit(rng) * 1200.0f) - 600));
        Render(s, x, z, y, yaw, pitch);
        const int holes = CountSentinelsInWindow();
        if (holes && getenv("RENDER_DEBUG"))
        {
            const RenderFrameStats* st = Render_GetFrameStats();
            printf("visited %d projected %d ordered %d depth %d\n", st->sectorsVisited,
                   st->projectedWalls, st->orderedWalls, st->peakDepth);
            for (int yy = 0; yy < 200; yy += 10)
            {
                for (int xx = 0; xx < 320; xx += 5)
                    putchar(pixels[size_t(yy) * 320 + size_t(xx)] ? '#' : '.');
                putchar('\n');
            }
        }
        if (holes)
        {
            ++failures;
            ADD_FAILURE() << "room " << r << " pose " << x << "," << y << "," << z << " yaw " << yaw
                          << " pitch " << int16_t(pitch) << ": " << holes << " holes";
        }
    }
}

// Rooms that are not convex take the overlap resolution: an L-shaped room and a room with a
// pillar in its middle, joined, seen from random poses.
TEST_F(RenderTest, NonConvexRoomsAreCoveredFromRandomPoses)
{
    RoomBuilder b(4);
    b.AddRoom({{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}, 0, 6);
    const int hall = b.AddRoom(
        {{20, 0}, {20, 10}, {40, 10}, {40, 0}, {28, 4}, {32, 4}, {32, 6}, {28, 6}}, 0.5f, 7);
    Sector* h = b.Room(hall);
    // Two chains: the outer four walls close on corner 0, the pillar's on corner 4.
    auto close = [&](int wall, int corner)
    {
        Wall* w = &h->paWalls[wall];
        w->pV2 = &h->paVertices[corner];
        w->pViewV2 = &h->paViewVertices[corner];
        const float dx = w->pV2->x - w->pV1->x, dz = w->pV2->z - w->pV1->z;
        w->length = Math_Normalize2D(dx, dz, &w->dirX, &w->dirZ);
        w->angle = Math_ArcTan2(dx, dz);
    };
    close(3, 0);
    close(7, 4);
    b.Join(0, 4, hall, 0);
    b.Finish();
    Texture* wall = MakeTexture(64, 64, 100);
    Texture* flat = MakeTexture(64, 64, 40);
    Dress(b.Room(0), wall, flat);
    Dress(h, wall, flat);
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int failures = 0;
    for (int i = 0; i < 1000 && failures < 5; ++i)
    {
        float x, z;
        Sector* s;
        do {
            x = 0.3f + unit(rng) * 39.4f;
            z = 0.3f + unit(rng) * 19.4f;
            s = x < 20.0f ? b.Room(0) : h;
        } while ((x > 9.7f && x < 20.0f && z > 9.7f) ||
                 (x > 27.7f && x < 32.3f && z > 3.7f && z < 6.3f) || (x >= 20.0f && z > 9.7f) ||
                 (x > 19.7f && x < 20.3f));
        const float floor = s->floorY;
        const float y = floor + 0.3f + unit(rng) * (s->ceilingY - floor - 0.6f);
        Render(s, x, z, y, uint16_t(rng() & 0x3FFF),
               uint16_t(int16_t(int(unit(rng) * 800.0f) - 400)));
        const int holes = CountSentinelsInWindow();
        if (holes)
        {
            ++failures;
            ADD_FAILURE() << "pose " << x << "," << y << "," << z << " yaw " << view->yaw << ": "
                          << holes << " holes";
            if (getenv("RENDER_DEBUG"))
                for (int32_t yy = 0; yy < 200; ++yy)
                    for (int32_t xx = 0; xx < 320; ++xx)
                        if (pixels[size_t(yy) * 320 + size_t(xx)] == kSentinel)
                            printf(
                                "hole %d,%d ceil %d floor %d | left %d %d right %d %d\n", xx, yy,
                                view->ceilingRows[xx], view->floorRows[xx],
                                pixels[size_t(yy) * 320 + size_t(xx) - 1], view->floorRows[xx - 1],
                                pixels[size_t(yy) * 320 + size_t(xx) + 1], view->floorRows[xx + 1]);
        }
    }
}

TEST_F(RenderTest, ASmallerWindowIsFilledAndNothingOutsideItChanges)
{
    RoomBuilder b(8);
    BuildLevel(b);
    View_SetWindow(view, 20, 10, 280, 170);
    std::mt19937 rng(99);
    for (int i = 0; i < 100; ++i)
    {
        Render(b.Room(0), 5.0f, 5.0f, 4.0f, uint16_t(rng() & 0x3FFF), 0);
        EXPECT_EQ(CountSentinelsInWindow(), 0);
        ASSERT_EQ(rendercheck::ChangedOutsideWindow(view, pixels, 320, kSentinel), 0)
            << "pose " << i;
    }
}

// In one closed room every pixel of the window is a wall's or a plane's, each drawn once: the
// frame's pixel counts add up to the window (the benchmark divides each stage's time by them).
TEST_F(RenderTest, TheFrameCountsTheWallAndPlanePixelsItDraws)
{
    RoomBuilder b(8);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Room(0)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    const int64_t area = int64_t(view->right - view->left + 1) * (view->bottom - view->top + 1);
    for (uint16_t yaw : {uint16_t(0), uint16_t(2000), uint16_t(7000), uint16_t(12288)})
        for (uint16_t pitch : {uint16_t(0), uint16_t(300), uint16_t(0xFE00)})
        {
            Render(b.Room(0), 5.0f, 4.0f, 3.0f, yaw, pitch);
            const RenderFrameStats* st = Render_GetFrameStats();
            EXPECT_EQ(CountSentinelsInWindow(), 0);
            // Level, the eye sees both; pitched far, a wall may fill the window.
            if (pitch == 0)
            {
                EXPECT_GT(st->wallPixels, 0);
                EXPECT_GT(st->planePixels, 0);
            }
            EXPECT_EQ(st->wallPixels + st->planePixels, area)
                << "yaw " << yaw << " pitch " << pitch;
        }
}

// The sloped spans and the masked mid walls are counted apart (the benchmark weighs each drawer
// by its pixels): with no colour map a pixel is its texel, so each texture's value range in
// the picture counts the pixels its drawer wrote. A sloped room seen through an open portal,
// then the same portal masked by an opaque mid texture.
TEST_F(RenderTest, TheFrameCountsItsSlopedSpansAndMaskedWallsApart)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.AddBox(10, 0, 20, 10, 0, 8);
    b.Join(0, 2, 1, 0);
    b.SlopeFloor(1, 0, Angle(600));
    for (int i = 0; i < b.Count(); ++i) b.Room(i)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    // Value ranges: walls and flat planes 1..64, the ramp 65..128, the masked mid 129..192.
    Texture* plain = MakeTexture(64, 64, 1);
    for (int i = 0; i < b.Count(); ++i) Dress(b.Room(i), plain, plain);
    b.Room(1)->pFloorTexture = MakeTexture(64, 64, 65);
    Wall* portal = &b.Room(0)->paWalls[2];
    portal->pMid = MakeTexture(64, 64, 129);
    const int64_t area = int64_t(view->right - view->left + 1) * (view->bottom - view->top + 1);
    auto inRange = [&](int lo, int hi)
    {
        return int64_t(std::count_if(pixels.begin(), pixels.end(),
                                     [&](uint8_t p) { return p >= lo && p <= hi; }));
    };
    for (const bool masked : {false, true})
    {
        portal->flags =
            masked ? (portal->flags | RENDER_WALL_MASKED) : (portal->flags & ~RENDER_WALL_MASKED);
        for (uint16_t yaw : {uint16_t(3500), uint16_t(4096), uint16_t(4700)})
        {
            Render(b.Room(0), 2.0f, 5.0f, 4.0f, yaw, 0);
            const RenderFrameStats* st = Render_GetFrameStats();
            EXPECT_EQ(CountSentinelsInWindow(), 0);
            EXPECT_EQ(st->wallPixels + st->planePixels, area) << "yaw " << yaw;
            if (!masked)
            {
                EXPECT_GT(st->planeSlopePixels, 0);
                EXPECT_EQ(st->planeSlopePixels, inRange(65, 128)) << "yaw " << yaw;
                EXPECT_EQ(st->wallMaskedPixels, 0);
            }
            else
            {
                // The ramp is drawn, then hidden by the mid texture over the whole opening.
                EXPECT_GT(st->planeSlopePixels, 0);
                EXPECT_EQ(inRange(65, 128), 0);
                EXPECT_GT(st->wallMaskedPixels, 0);
                EXPECT_EQ(st->wallMaskedPixels, inRange(129, 192)) << "yaw " << yaw;
            }
        }
    }
}

TEST_F(RenderTest, TurningByWholeCirclesGivesTheSameImage)
{
    RoomBuilder b(8);
    BuildLevel(b);
    for (uint16_t a : {uint16_t(0), uint16_t(1000), uint16_t(5000), uint16_t(12000)})
    {
        Render(b.Room(0), 3.0f, 4.0f, 5.0f, a, 0);
        const std::vector<uint8_t> first = pixels;
        Render(b.Room(0), 3.0f, 4.0f, 5.0f, uint16_t(a | 0xC000), 0);
        EXPECT_EQ(pixels, first) << "yaw " << a;
        Render(b.Room(0), 3.0f, 4.0f, 5.0f, uint16_t(a + 16384), 0);
        EXPECT_EQ(pixels, first) << "yaw " << a;
    }
}

TEST_F(RenderTest, RenderingAnotherPoseInBetweenChangesNothing)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Render(b.Room(0), 2.0f, 2.0f, 4.0f, 2000, 0);
    const std::vector<uint8_t> a = pixels;
    Render(b.Room(1), 15.0f, 5.0f, 3.0f, 9000, 200);
    EXPECT_NE(pixels, a);
    Render(b.Room(0), 2.0f, 2.0f, 4.0f, 2000, 0);
    EXPECT_EQ(pixels, a);
}

// Facing the west wall of the hall head-on from x = 6: depth 6, the wall's top row in the
// centre column follows the projection; above it the ceiling, below it wall texels.
TEST_F(RenderTest, TheWallTopRowInTheCentreColumnFollowsTheProjection)
{
    RoomBuilder b(8);
    BuildLevel(b);
    // Yaw 12288 looks along -x (west).
    Render(b.Room(0), 9.0f, 5.0f, 4.0f, 12288, 0);
    const int32_t cx = view->centreX;
    const float z = 9.0f;
    const int32_t top = cvtTrunc(view->horizonRowf - (8.0f - 4.0f) * view->focal / z);
    const int32_t bottom = cvtTrunc(view->horizonRowf - (0.0f - 4.0f) * view->focal / z);
    auto at = [&](int32_t y) { return pixels[size_t(y) * 320 + size_t(cx)]; };
    // Wall texels lie in 100..163, flat texels in 40..103: rows just inside are wall.
    for (int32_t y = top + 1; y < bottom; ++y) EXPECT_GE(at(y), 100) << "row " << y;
    EXPECT_LT(at(top - 2), 104);
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, 199);
}

TEST_F(RenderTest, AFullProjectedPoolStopsAddingWallsWithOneLine)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Render_SetCamera(view, 5.0f, 5.0f, 4.0f, 0, 0, b.Room(0));
    Sector* s = b.Room(0);
    for (int i = 0; i < s->numVertices; ++i) s->paViewVertices[i] = s->paVertices[i];
    // Carry the corners into view space as the walk does.
    for (int i = 0; i < s->numVertices; ++i)
    {
        const SectorVertex v = s->paVertices[i];
        s->paViewVertices[i].x = v.z * view->sinNegYaw + v.x * view->cosNegYaw + view->translateX;
        s->paViewVertices[i].z = v.z * view->cosNegYaw - v.x * view->sinNegYaw + view->translateZ;
    }
    ProjectedWall out[4];
    ts.ClearLog();
    EXPECT_EQ(wall_ProjectSectorWalls(view, s, out, 0), 0);
    EXPECT_EQ(wall_ProjectSectorWalls(view, s, out, 0), 0);
    const std::string& log = ts.AllLog();
    const std::string line = "wall_ProjectSectorWalls:  exceeded MAXWALLEDGES\n";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
    EXPECT_GE(wall_ProjectSectorWalls(view, s, out, 4), 1);
}

TEST_F(RenderTest, ProjectionRejectsBehindBackFacingAndClipsAtTheCone)
{
    Render_SetCamera(view, 0, 0, 0, 0, 0, nullptr);
    SectorVertex v[2];
    Wall w{};
    w.pViewV1 = &v[0];
    w.pViewV2 = &v[1];
    w.length = 10.0f;
    ProjectedWall p{};
    struct Case
    {
        float x1, z1, x2, z2;
        int visible;
    } cases[] = {
        {-5, -1, 5, -1, 0}, // behind
        {5, 10, -5, 10, 0}, // facing away
        {-5, 10, 5, 10, 1}, // in front
        {-50, 1, 5, 10, 1}, // start left of the cone: clipped
    };
    for (const Case& c : cases)
    {
        v[0] = {c.x1, c.z1};
        v[1] = {c.x2, c.z2};
        EXPECT_EQ(wall_ProjectWall(view, &w, &p, 0), c.visible) << c.x1 << "," << c.z1;
    }
    EXPECT_GT(p.uCut, 0.0f);
    EXPECT_EQ(p.firstColumn, 0);
}

TEST_F(RenderTest, TheSkyMovesOneTexelPerSixteenAngleUnits)
{
    Render_SetCamera(view, 0, 0, 0, 0, 0, nullptr);
    Planes_SetSkyFrame(view);
    float h0, v0, h1, v1;
    Planes_GetSkyFrame(&h0, &v0);
    view->yaw = 16;
    Planes_SetSkyFrame(view);
    Planes_GetSkyFrame(&h1, &v1);
    EXPECT_FLOAT_EQ(h1 - h0, 1.0f);
    view->yaw = 0;
}

TEST_F(RenderTest, TheDepthMapRunsFromOneToThirtyOne)
{
    uint8_t map[128];
    Render_BuildDepthMap(map);
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[127], 31);
    for (int i = 1; i < 128; ++i) EXPECT_GE(map[i], map[i - 1]);
}
} // namespace

namespace
{
// A sprite of one cell: 8 x 16 texels of colour 9, run-length packed columns.
struct TestSprite
{
    MHANDLE cellHandle = nullptr;
    MHANDLE data = nullptr;
    WaxFrame frame{};
};

TestSprite* g_sprite = nullptr;

int TestCalcFrame(void*, int16_t, WaxFrame* out)
{
    *out = g_sprite->frame;
    return 1;
}

class WorldSpriteTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        const uint32_t w = 8, h = 16;
        std::vector<uint8_t> bytes(w * 4);
        for (uint32_t c = 0; c < w; ++c)
        {
            const uint32_t off = uint32_t(bytes.size());
            memcpy(&bytes[c * 4], &off, 4);
            bytes.push_back(uint8_t(((h - 1) << 1) | 1));
            bytes.push_back(9);
        }
        sprite.data = ts->HandleAlloc(uint32_t(bytes.size()));
        memcpy(ts->HandleLock(sprite.data), bytes.data(), bytes.size());
        ts->HandleUnlock(sprite.data);
        sprite.cellHandle = ts->HandleAlloc(sizeof(WaxCell));
        auto* cell = static_cast<WaxCell*>(ts->HandleLock(sprite.cellHandle));
        *cell = WaxCell{w, h, uint32_t(bytes.size()), CELL_COLUMNS, sprite.data, nullptr, 0, 0};
        ts->HandleUnlock(sprite.cellHandle);
        sprite.frame.viewCount = 1;
        sprite.frame.views[0] = WaxView{sprite.cellHandle, 0, 0, 0.5f, 0.0f, 1.0f, 2.0f, 0};
        g_sprite = &sprite;
        Render_GetLinks()->CalcFrame = TestCalcFrame;
    }
    void TearDown() override
    {
        Render_GetLinks()->CalcFrame = nullptr;
        ts->HandleFree(sprite.cellHandle);
        ts->HandleFree(sprite.data);
        RenderTest::TearDown();
    }
    void Place(Actor* a, Sector* s, float x, float y, float z)
    {
        *a = Actor{};
        a->flags = ACTOR_VISIBLE;
        a->repKind = 1;
        a->repInstance = &sprite;
        a->repScaleX = a->repScaleY = 1.0f;
        a->height = 2.0f;
        a->sector = s;
        a->x = x;
        a->y = y;
        a->z = z;
        a->sectorNext = s->pActors;
        s->pActors = a;
    }
    int CountColour(uint8_t c) const { return int(std::count(pixels.begin(), pixels.end(), c)); }
    TestSprite sprite;
};

TEST_F(WorldSpriteTest, ASpriteInFrontOfEverythingDrawsItsWholeRectangle)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Actor a;
    Place(&a, b.Room(0), 5.0f, 0.0f, 5.0f);
    // Looking west along -x from x = 9: the sprite stands at depth 4.
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    const float s = view->focal / 4.0f;
    const int32_t width = cvtTrunc((1.0f * s) + 0.5f);
    const int32_t height = cvtTrunc(2.0f * s + 0.5f);
    EXPECT_NEAR(CountColour(9), (width + 1) * (height + 1), (width + height) * 2);
    EXPECT_GT(CountColour(9), 0);
    b.Room(0)->pActors = nullptr;
}

TEST_F(WorldSpriteTest, ASpriteBehindAWallOrTheEyeIsNotDrawn)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Actor behindWall, behindEye;
    // West of the hall's west wall, though listed in the hall.
    Place(&behindWall, b.Room(0), -3.0f, 0.0f, 5.0f);
    Place(&behindEye, b.Room(0), 9.5f, 0.0f, 5.0f);
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    EXPECT_EQ(CountColour(9), 0);
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// A colour map whose row r turns every texel into r + 1: the picture shows the light row.
TEST_F(RenderTest, TheLightRowOfAWallAtDistance64WithLight20Is14)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 130, 20, 0, 8);
    b.Finish();
    Texture* wall = MakeTexture(64, 64, 100);
    Texture* flat = MakeTexture(64, 64, 40);
    Dress(b.Room(0), wall, flat);
    b.Room(0)->ambient = 20;
    std::vector<uint8_t> rows(32 * 256);
    for (int r = 0; r < 32; ++r)
        std::fill(rows.begin() + r * 256, rows.begin() + r * 256 + 256, uint8_t(r + 1));
    view->colourMapPtr = rows.data();
    view->depthMapPtr = nullptr;
    Render(b.Room(0), 64.0f, 10.0f, 4.0f, 12288, 0);
    // Light 20 less the fall-off 6 is 14, held at the sector's minimum 17: colour-map row 14.
    EXPECT_EQ(pixels[size_t(view->centreY) * 320 + size_t(view->centreX)], 14 + 1);
    b.Room(0)->ambient = 31;
    Render(b.Room(0), 64.0f, 10.0f, 4.0f, 12288, 0);
    EXPECT_GE(pixels[size_t(view->centreY) * 320 + size_t(view->centreX)], 100); // unshaded
    view->colourMapPtr = nullptr;
}
} // namespace

namespace
{
struct GoldenPose
{
    const char* name;
    int room;
    float x, z, y;
    uint16_t yaw, pitch;
};

// A few poses of the code-built level against pictures written once by the game's own PCX
// writer and looked at: the hall towards the steps, the sky courtyard, the ramp room; drawn under
// each processor identity, so both flat-span loops are seen whatever the machine.
// UPDATE_GOLDENS=1 writes them afresh.
TEST_F(RenderTest, PosesMatchTheirGoldenPictures)
{
    RoomBuilder b(8);
    BuildLevel(b);
    ModuleDesc desc{};
    ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] =
            uint32_t((i * 7) & 255) << 16 | uint32_t((i * 3) & 255) << 8 | uint32_t(i & 255);
    const GoldenPose poses[] = {
        {"render_hall", 0, 3.0f, 5.0f, 4.0f, 4096, 0},
        {"render_court", 2, 5.0f, 12.0f, 2.0f, 1500, uint16_t(-300)},
        {"render_ramp", 3, 22.0f, 5.0f, 4.0f, 4096, 100},
    };
    for (const CpuIdentity& identity : kIdentities)
    {
        TakeIdentity(identity);
        for (const GoldenPose& p : poses)
        {
            Render(b.Room(p.room), p.x, p.z, p.y, p.yaw, p.pitch);
            ExpectGolden(p.name, identity, palette.data());
        }
    }
    Pcx_SysTerminate();
}
} // namespace

namespace
{
// A u-coded wall texture (texel = 16 + column) seen head-on at depth 9: in every column of the
// centre row the texel is the closed-form u = 8 x (distance along the wall) within one texel.
TEST_F(RenderTest, WallTexelColumnsFollowTheClosedFormU)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    MHANDLE record = ts->HandleAlloc(sizeof(Texture));
    auto* t = static_cast<Texture*>(ts->HandleLock(record));
    *t = Texture{};
    t->width = 64;
    t->height = 64;
    t->bytesPerPixel = 1;
    t->size = 4096;
    t->heightShift = 6;
    t->pixels = ts->HandleAlloc(TEXTURE_MIN_BLOCK);
    auto* p = static_cast<uint8_t*>(ts->HandleLock(t->pixels));
    for (int c = 0; c < 64; ++c) memset(p + c * 64, 16 + c, 64);
    ts->HandleUnlock(t->pixels);
    ts->HandleUnlock(record);
    textures.push_back(record);
    Dress(b.Room(0), reinterpret_cast<Texture*>(record), MakeTexture(64, 64, 100));
    Render(b.Room(0), 9.0f, 5.0f, 4.0f, 12288, 0);
    const int32_t row = view->centreY;
    // The wall runs from z = 0 to z = 10; which screen side is its start follows from the
    // left-most column.
    auto expected = [&](int32_t x, float side)
    {
        const double along = 5.0 + side * double(x - view->centreX) / double(view->focal) * 9.0;
        return 16 + (int(std::floor(along * 8.0)) & 63);
    };
    const int32_t probe = view->centreX + 30;
    const int first = pixels[size_t(row) * 320 + size_t(probe)];
    const float side = std::abs(first - expected(probe, 1.0f)) <= 1 ? 1.0f : -1.0f;
    int bad = 0, checked = 0;
    for (int32_t x = 0; x < 320; ++x)
    {
        // Only the columns whose ray meets this wall away from its ends.
        const double along = 5.0 + side * double(x - view->centreX) / double(view->focal) * 9.0;
        if (along < 0.2 || along > 9.8) continue;
        ++checked;
        const int got = pixels[size_t(row) * 320 + size_t(x)];
        const int want = expected(x, side);
        // A column whose u sits on a wrap (63 -> 0) may show either neighbour.
        const int d = std::abs(got - want);
        if (d > 1 && d < 63) ++bad;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(checked, 150);
}
} // namespace

namespace
{
// The statistics words: the limits in words 2, 4, 6 and 8; a peak is the count before its last
// addition; one sector drawn alone shows one active window and no openings.
TEST_F(RenderTest, TheStatisticsGiveThePeaksBeforeTheLastAdditionAndTheLimits)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Render_SetAdjoinTraversal(1);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 0, 0);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 0, 0);
    uint32_t st[RENDER_STATS_WORDS];
    Render_GetStats(st);
    EXPECT_EQ(st[0], 1u);
    EXPECT_EQ(st[1], 140u);
    EXPECT_EQ(st[3], 1384u);
    EXPECT_EQ(st[5], 1128u);
    EXPECT_EQ(st[7], 60u);
    EXPECT_EQ(st[8], 1u);
    EXPECT_EQ(Render_GetSectorsDrawn(), 1);
    // Facing east from the hall's middle: the walls in view each add one edge.
    int32_t edges = 0;
    Render_GetSectorEdges(&edges);
    EXPECT_EQ(st[2], uint32_t(edges - 1));
    // Toggling twice restores the walk through the openings.
    Render_SetAdjoinTraversal(0);
    Render_ToggleAdjoinTraversal();
    Render_ToggleAdjoinTraversal();
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 0, 0);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 0, 0);
    Render_GetStats(st);
    EXPECT_GT(st[8], 1u);
    EXPECT_GE(st[0], 1u);
    EXPECT_GE(st[4], 1u);
}

TEST_F(RenderTest, FixedLightModeGivesEverySectorTheFixedLight)
{
    RoomBuilder b(8);
    BuildLevel(b);
    EXPECT_EQ(Render_GetFixedLightMode(), 0);
    EXPECT_EQ(Render_GetFixedLight(), 0);
    std::vector<uint8_t> rows(32 * 256);
    for (int r = 0; r < 32; ++r)
        std::fill(rows.begin() + r * 256, rows.begin() + r * 256 + 256, uint8_t(r + 1));
    view->colourMapPtr = rows.data();
    view->depthMapPtr = nullptr;
    for (int i = 0; i < b.Count(); ++i) b.Room(i)->ambient = 10;
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 1000, 0);
    const std::vector<uint8_t> dim = pixels;
    for (int i = 0; i < b.Count(); ++i) b.Room(i)->ambient = 31;
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 1000, 0);
    const std::vector<uint8_t> bright = pixels;
    Render_SetFixedLightMode(1);
    Render_SetFixedLight(10);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 1000, 0);
    EXPECT_EQ(pixels, dim);
    EXPECT_NE(dim, bright);
    Render_SetFixedLightMode(0);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 1000, 0);
    EXPECT_EQ(pixels, bright);
    view->colourMapPtr = nullptr;
}
} // namespace

namespace
{
// A cube model built in code as the model loader builds one: eight corners, six quads whose
// normals point outwards, y up, standing on its base; every face has texture coordinates over
// the whole texture.
struct TestCube
{
    std::vector<float> vertices, polygonNormals, vertexNormals;
    std::vector<uint32_t> indices;
    std::vector<float> uv;
    std::vector<Obj3DPolygon> polygons;
    MHANDLE handle = nullptr;
};

// With the sprite fixture, so sprites and cubes can share a room.
class ObjectRenderTest : public WorldSpriteTest
{
  protected:
    void TearDown() override
    {
        for (auto& c : cubes) ts->HandleFree(c->handle);
        WorldSpriteTest::TearDown();
    }

    // A cube of side 2h standing on y = 0, every face of the given kind, colour and texture.
    TestCube* MakeCube(float h, int32_t shading, uint8_t colour, Texture* texture)
    {
        auto c = std::make_unique<TestCube>();
        const float s = 2.0f * h;
        c->vertices = {-h, 0, -h, h, 0, -h, h, s, -h, -h, s, -h,
                       -h, 0, h,  h, 0, h,  h, s, h,  -h, s, h};
        c->indices = {0, 1, 2, 3, 5, 4, 7, 6, 4, 0, 3, 7, 1, 5, 6, 2, 3, 2, 6, 7, 4, 5, 1, 0};
        const int32_t tw = texture ? TextureOf(texture)->width : 1;
        const int32_t th = texture ? TextureOf(texture)->height : 1;
        for (int f = 0; f < 6; ++f)
            for (float q : {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f})
                c->uv.push_back(q * float((c->uv.size() % 2) ? th : tw));
        c->polygons.resize(6);
        c->polygonNormals.resize(18);
        for (int f = 0; f < 6; ++f)
        {
            Obj3DPolygon& p = c->polygons[size_t(f)];
            p = Obj3DPolygon{};
            p.number = f;
            p.shading = shading;
            p.colour = colour;
            p.texture = reinterpret_cast<ResHandle>(texture);
            p.vertexCount = 4;
            p.indices = &c->indices[size_t(f) * 4];
            p.uv = &c->uv[size_t(f) * 8];
            const float* a = &c->vertices[3 * p.indices[0]];
            const float* b = &c->vertices[3 * p.indices[1]];
            const float* d = &c->vertices[3 * p.indices[2]];
            const float u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
            const float v[3] = {d[0] - b[0], d[1] - b[1], d[2] - b[2]};
            float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                          u[0] * v[1] - u[1] * v[0]};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k) c->polygonNormals[size_t(f) * 3 + k] = b[k] + n[k] / len;
        }
        c->handle = ts->HandleAlloc(sizeof(Object3D));
        auto* m = static_cast<Object3D*>(ts->HandleLock(c->handle));
        *m = Object3D{};
        m->id = c->handle;
        m->vertexCount = 8;
        m->vertices = c->vertices.data();
        m->polygonCount = 6;
        m->polygons = c->polygons.data();
        m->polygonNormals = c->polygonNormals.data();
        m->flags = OBJ3D_FLAG_INIT;
        if (shading == OBJ3D_GOURAUD || shading == OBJ3D_GOURTEX)
        {
            // Each corner's normal points away from the cube's middle.
            for (int v = 0; v < 8; ++v)
            {
                const float* p = &c->vertices[size_t(v) * 3];
                const float d[3] = {p[0], p[1] - h, p[2]};
                const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (int k = 0; k < 3; ++k) c->vertexNormals.push_back(p[k] + d[k] / len);
            }
            m->vertexNormals = c->vertexNormals.data();
            m->flags |= OBJ3D_FLAG_VERTEX_NORMALS;
        }
        m->radius = std::sqrt(3.0f) * s;
        ts->HandleUnlock(c->handle);
        cubes.push_back(std::move(c));
        return cubes.back().get();
    }

    const Texture* TextureOf(Texture* slot)
    {
        const Texture* t =
            static_cast<const Texture*>(ts->HandleLock(reinterpret_cast<MHANDLE>(slot)));
        ts->HandleUnlock(reinterpret_cast<MHANDLE>(slot));
        return t;
    }

    void PlaceCube(Actor* a, TestCube* cube, Sector* s, float x, float z)
    {
        *a = Actor{};
        a->flags = ACTOR_VISIBLE;
        a->repKind = 2;
        a->repResource = reinterpret_cast<uintptr_t>(cube->handle);
        a->sector = s;
        a->x = x;
        a->y = s->floorY;
        a->z = z;
        a->sectorNext = s->pActors;
        s->pActors = a;
    }

    // The bounding box of the pixels of one colour; false when there are none.
    bool Box(uint8_t colour, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) const
    {
        *x0 = *y0 = 1 << 20;
        *x1 = *y1 = -1;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x)
                if (pixels[size_t(y) * 320 + size_t(x)] == colour)
                {
                    *x0 = std::min(*x0, x);
                    *x1 = std::max(*x1, x);
                    *y0 = std::min(*y0, y);
                    *y1 = std::max(*y1, y);
                }
        return *x1 >= 0;
    }

    std::vector<std::unique_ptr<TestCube>> cubes;
};

// A flat cube in front of the eye covers exactly its projected outline: columns from its near
// face's edges, rows from its far top edge (seen from above) to its near bottom edge.
TEST_F(ObjectRenderTest, AFlatCubeCoversItsProjectedOutline)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 10, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    TestCube* cube = MakeCube(1.0f, OBJ3D_FLAT, 250, nullptr);
    Actor a;
    PlaceCube(&a, cube, b.Room(0), 10.0f, 5.0f);
    // Yaw 4096 looks along +x: the near face at depth 7, the far one at 9.
    Render(b.Room(0), 2.0f, 5.0f, 4.0f, 4096, 0);
    int32_t x0, y0, x1, y1;
    ASSERT_TRUE(Box(250, &x0, &y0, &x1, &y1));
    const float f = view->focal, cx = view->centreXf, hy = view->horizonRowf;
    EXPECT_NEAR(x0, cx - f / 7.0f, 1.5);
    EXPECT_NEAR(x1, cx + f / 7.0f, 1.5);
    EXPECT_NEAR(y0, hy + f * (4.0f - 2.0f) / 9.0f, 1.5);
    EXPECT_NEAR(y1, hy + f * 4.0f / 7.0f, 1.5);
    // Every pixel inside the near face's outline is the cube's.
    for (int32_t y = int32_t(hy + f * 2.0f / 7.0f) + 2; y < y1 - 1; ++y)
        for (int32_t x = x0 + 2; x < x1 - 1; ++x)
            ASSERT_EQ(pixels[size_t(y) * 320 + size_t(x)], 250) << x << "," << y;
    // The cube stands on the floor: nothing of it lies below its base row.
    EXPECT_LT(y1, 199);
    b.Room(0)->pActors = nullptr;
}

// Half of the cube stands behind a solid wall of the room the eye is in, half behind an
// opening: it shows in the opening's columns only.
TEST_F(ObjectRenderTest, ACubeIsHiddenColumnByColumnBehindAWall)
{
    RoomBuilder b(2);
    const int ra = b.AddRoom({{0, 0}, {0, 10}, {10, 10}, {10, 5}, {10, 0}}, 0, 8);
    const int rb = b.AddRoom({{10, 0}, {10, 5}, {10, 10}, {20, 10}, {20, 0}}, 0, 8);
    b.Join(ra, 3, rb, 0);
    b.Finish();
    Texture* wall = MakeTexture(64, 64, 100);
    Texture* flat = MakeTexture(64, 64, 40);
    Dress(b.Room(ra), wall, flat);
    Dress(b.Room(rb), wall, flat);
    TestCube* cube = MakeCube(1.5f, OBJ3D_FLAT, 250, nullptr);
    Actor a;
    PlaceCube(&a, cube, b.Room(rb), 15.0f, 5.0f);
    // Looking along +x from z = 5: the opening (z below 5) lies right of the centre column.
    Render(b.Room(ra), 2.0f, 5.0f, 4.0f, 4096, 0);
    int32_t x0, y0, x1, y1;
    ASSERT_TRUE(Box(250, &x0, &y0, &x1, &y1));
    EXPECT_GE(x0, view->centreX - 1);
    EXPECT_NEAR(x1, view->centreXf + view->focal * 1.5f / 11.5f, 1.5);
    // In plain view, from inside the second room, both halves show.
    Render(b.Room(rb), 11.0f, 5.0f, 4.0f, 4096, 0);
    ASSERT_TRUE(Box(250, &x0, &y0, &x1, &y1));
    EXPECT_LT(x0, view->centreX - 10);
    b.Room(rb)->pActors = nullptr;
}

// A face seen head-on shows its texture affinely: a texture coding u and v in its texel
// (16 x u + v) reads back the closed-form u and v at every pixel inside the face, and never a
// texel beyond the last (the checked drawers stop on any read outside the texture).
TEST_F(ObjectRenderTest, ATexturedFaceShowsTheClosedFormUAndV)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 10, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    MHANDLE record = ts->HandleAlloc(sizeof(Texture));
    auto* t = static_cast<Texture*>(ts->HandleLock(record));
    *t = Texture{};
    t->width = 16;
    t->height = 16;
    t->bytesPerPixel = 1;
    t->size = 256;
    t->heightShift = 4;
    t->pixels = ts->HandleAlloc(TEXTURE_MIN_BLOCK);
    auto* px = static_cast<uint8_t*>(ts->HandleLock(t->pixels));
    for (int u = 0; u < 16; ++u)
        for (int v = 0; v < 16; ++v) px[(u << 4) + v] = uint8_t(16 * u + v);
    ts->HandleUnlock(t->pixels);
    ts->HandleUnlock(record);
    textures.push_back(record);
    TestCube* cube = MakeCube(2.0f, OBJ3D_TEXTURE, 250, reinterpret_cast<Texture*>(record));
    Actor a;
    PlaceCube(&a, cube, b.Room(0), 12.0f, 5.0f);
    // The near face (x = 10, depth 8) head-on, the eye level with the cube's middle.
    Render(b.Room(0), 2.0f, 5.0f, 2.0f, 4096, 0);
    const float f = view->focal, cx = view->centreXf, hy = view->horizonRowf;
    // The corners as the projection places them (a truncating conversion of k x + 0.5).
    auto at = [](float c, float d) { return c + float(cvtTrunc(d + 0.5f)); };
    const float left = at(cx, -2.0f * f / 8.0f), right = at(cx, 2.0f * f / 8.0f);
    const float top = at(hy, -2.0f * f / 8.0f), bottom = at(hy, 2.0f * f / 8.0f);
    int checked = 0;
    for (int32_t y = int32_t(top) + 2; y < int32_t(bottom) - 1; ++y)
        for (int32_t x = int32_t(left) + 2; x < int32_t(right) - 1; ++x)
        {
            const uint8_t texel = pixels[size_t(y) * 320 + size_t(x)];
            // The edges' u runs 0..16 over the face, cut to the last texel per column; each
            // column's v runs from 0 at the bottom to 16 cut to 15 at the top.
            const float u = std::min((float(x) - left) / (right - left) * 16.0f, 15.0f);
            const float v = (bottom - float(y)) / (bottom - top + 1.0f) * 15.0f;
            ASSERT_NEAR(texel >> 4, u, 1.01) << x << "," << y;
            ASSERT_NEAR(texel & 15, v, 1.01) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 500);
    b.Room(0)->pActors = nullptr;
}

// The coverage invariant with cubes in every room: the window is still covered, nothing
// outside it is written, and each cube shows in the frames that see it.
TEST_F(ObjectRenderTest, TheCoverageInvariantHoldsWithCubesInTheRooms)
{
    RoomBuilder b(8);
    BuildLevel(b);
    View_SetWindow(view, 20, 10, 280, 170);
    Texture* crate = MakeTexture(64, 64, 170);
    TestCube* cubes3[3] = {MakeCube(1.0f, OBJ3D_TEXTURE, 250, crate),
                           MakeCube(0.5f, OBJ3D_FLAT, 251, nullptr),
                           MakeCube(1.5f, OBJ3D_TEXTURE, 250, crate)};
    Actor actors[4];
    PlaceCube(&actors[0], cubes3[0], b.Room(0), 5.0f, 5.0f);
    PlaceCube(&actors[1], cubes3[1], b.Room(1), 15.0f, 5.0f);
    PlaceCube(&actors[2], cubes3[2], b.Room(2), 5.0f, 15.0f);
    PlaceCube(&actors[3], cubes3[1], b.Room(3), 25.0f, 2.0f);
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int seen = 0;
    for (int i = 0; i < 300; ++i)
    {
        Sector* s = b.Room(i % 4);
        float x, z;
        do {
            x = s->minX + 0.3f + unit(rng) * (s->maxX - s->minX - 0.6f);
            z = s->minZ + 0.3f + unit(rng) * (s->maxZ - s->minZ - 0.6f);
        } while (std::fabs(x - 5.0f) < 2.5f && std::fabs(z - 5.0f) < 2.5f);
        const float floor = Sector_FloorAt(s, x, z);
        const float y = floor + 0.3f + unit(rng) * (s->ceilingY - floor - 0.6f);
        Render(s, x, z, y, uint16_t(rng() & 0x3FFF), uint16_t(int16_t(int(unit(rng) * 800) - 400)));
        ASSERT_EQ(CountSentinelsInWindow(), 0) << "pose " << i;
        ASSERT_EQ(rendercheck::ChangedOutsideWindow(view, pixels, 320, kSentinel), 0)
            << "pose " << i;
        seen += std::count(pixels.begin(), pixels.end(), uint8_t(251)) > 0;
    }
    EXPECT_GT(seen, 10);
    for (int i = 0; i < 4; ++i) b.Room(i)->pActors = nullptr;
}

// Culling and the detail levels: a cube seen face-on draws one face; detail 4 draws nothing;
// at detail 2 a textured face is drawn flat in its colour.
TEST_F(ObjectRenderTest, DetailLevelsDemoteAndHideTheFaces)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 10, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    TestCube* cube = MakeCube(1.0f, OBJ3D_TEXTURE, 250, MakeTexture(64, 64, 180));
    Actor a;
    PlaceCube(&a, cube, b.Room(0), 10.0f, 5.0f);
    struct Case
    {
        int32_t detail;
        bool flat;
        bool drawn;
    } cases[] = {{0, false, true}, {2, true, true}, {3, true, true}, {4, false, false}};
    for (const Case& c : cases)
    {
        Render_SetObjectDetail(view, c.detail);
        Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
        const auto flat = std::count(pixels.begin(), pixels.end(), uint8_t(250));
        EXPECT_EQ(flat > 0, c.flat) << "detail " << c.detail;
        Render_SetObjectDetail(view, 0);
        Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
        const std::vector<uint8_t> full = pixels;
        b.Room(0)->pActors = nullptr;
        Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
        EXPECT_NE(full, pixels);
        Render_SetObjectDetail(view, c.detail);
        b.Room(0)->pActors = &a;
        Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
        const std::vector<uint8_t> withCube = pixels;
        b.Room(0)->pActors = nullptr;
        Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
        EXPECT_EQ(withCube != pixels, c.drawn) << "detail " << c.detail;
        b.Room(0)->pActors = &a;
    }
    Render_SetObjectDetail(view, 0);
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// The warp: rows shift by a sine of their index and columns by a cosine, with the clock; each
// axis wraps by its own size, so a 128 x 64 texture (given exactly its bytes) is never read
// past its end; other modes leave the destination alone.
TEST_F(RenderTest, TheWarpShiftsRowsAndColumnsByTheClockAndWrapsEachAxisByItsSize)
{
    struct Case
    {
        int32_t width, height;
        float amplitude;
        uint32_t ms;
    } cases[] = {{64, 64, 4.0f, 0},
                 {64, 64, 4.0f, 1234},
                 {128, 64, 4.0f, 77},
                 {64, 128, 7.0f, 5000},
                 {64, 64, 0.0f, 999}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> src(size_t(c.width * c.height)), dst(src.size(), 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13 + 5);
        ts.SetTime(c.ms);
        Render_WarpTexture(src.data(), c.width, c.height, dst.data(), c.amplitude, 4.0f, 0);
        int sw = 6, sh = 6;
        while ((1 << sw) < c.width) ++sw;
        while ((1 << sh) < c.height) ++sh;
        const int32_t phase = int32_t((int64_t(c.ms) * 4) & 0xFFFF);
        size_t wrong = 0;
        for (int32_t j = 0; j < c.width; ++j)
            for (int32_t i = 0; i < c.height; ++i)
            {
                const int32_t rs =
                    cvtTrunc(Math_Sin(Angle((i << (14 - sh)) + phase)) * c.amplitude);
                const int32_t cs =
                    cvtTrunc(Math_Cos(Angle((j << (14 - sw)) + phase)) * c.amplitude);
                const size_t from = size_t((j + rs) & (c.width - 1)) * size_t(c.height) +
                                    size_t((cs + i) & (c.height - 1));
                wrong += dst[size_t(j * c.height + i)] != src[from];
            }
        EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " at " << c.ms;
        if (c.amplitude == 0.0f)
        {
            EXPECT_EQ(dst, src);
        }
        std::vector<uint8_t> untouched(src.size(), 0xEE);
        Render_WarpTexture(src.data(), c.width, c.height, untouched.data(), 4.0f, 4.0f, 1);
        EXPECT_EQ(untouched, std::vector<uint8_t>(src.size(), 0xEE));
    }
}
} // namespace

namespace
{
// A floor flagged as liquid moves with the clock; a plain floor does not.
TEST_F(RenderTest, ALiquidFloorIsDrawnWarpedWithTheClock)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 20, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    for (uint32_t flag : {0u, RENDER_WARP_FLOOR})
    {
        b.Room(0)->flags = flag;
        ts.SetTime(0);
        Render(b.Room(0), 10.0f, 10.0f, 4.0f, 1000, uint16_t(-300));
        const std::vector<uint8_t> first = pixels;
        ts.SetTime(700);
        Render(b.Room(0), 10.0f, 10.0f, 4.0f, 1000, uint16_t(-300));
        EXPECT_EQ(pixels != first, flag != 0) << "flags " << flag;
        EXPECT_EQ(CountSentinelsInWindow(), 0);
    }
}
} // namespace

namespace
{
// The strip overlay: mode 1 shows the nearest strip of each column in colour 1 and the next in
// colour 15 (farthest first with flag 0x800), and clears every strip's rows afterwards.
TEST_F(RenderTest, TheStripOverlayShowsEachColumnsStripsInOrder)
{
    RoomBuilder b(8);
    BuildLevel(b);
    auto count = [&](uint8_t c)
    {
        int n = 0;
        for (int32_t y = view->top; y <= view->bottom; ++y)
            for (int32_t x = view->left; x <= view->right; ++x)
                n += pixels[size_t(y) * 320 + size_t(x)] == c;
        return n;
    };
    const int area = view->windowWidth * view->windowHeight;
    DebugFlags = 0x200;
    Render_SetAdjoinTraversal(1);
    Render(b.Room(0), 5.0f, 5.0f, 4.0f, 1000, 0);
    EXPECT_EQ(count(1), area);
    Render_SetAdjoinTraversal(0);
    // Two rooms only, the second raised, looking east into it: at most two strips a column.
    RoomBuilder two(2);
    two.AddBox(0, 0, 10, 10, 0, 8);
    two.AddBox(10, 0, 20, 10, 1, 6);
    two.Join(0, 2, 1, 0);
    two.Finish();
    for (int i = 0; i < 2; ++i)
        Dress(two.Room(i), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    Render(two.Room(0), 5.0f, 5.0f, 4.0f, 4096, 0);
    const int nearFirst = count(15);
    EXPECT_GT(nearFirst, 0);
    EXPECT_EQ(count(1) + count(15) + count(4), area);
    DebugFlags = 0x200 | 0x800;
    Render(two.Room(0), 5.0f, 5.0f, 4.0f, 4096, 0);
    EXPECT_GT(count(15), nearFirst);
    for (int32_t x = view->left; x <= view->right; ++x)
        for (int k = 0; k < view->columnCount[x]; ++k)
        {
            const ZBufElement& e = view->pColStripZBuf[size_t(x) * VIEW_STRIPS + size_t(k)];
            ASSERT_EQ(e.top, 0);
            ASSERT_EQ(e.bottom, 0);
        }
    DebugFlags = 0;
}
} // namespace

namespace
{
RoomBuilder* g_mirrorLevel = nullptr;

// Mirroring negates every sector and wall texture offset and every plane texture angle of the
// loaded level; a second run restores them.
TEST_F(RenderTest, MirroringTheLevelTwiceRestoresEveryTextureOffset)
{
    RoomBuilder b(8);
    BuildLevel(b);
    g_mirrorLevel = &b;
    DbLevelLink link{};
    link.sectors = [](int32_t* count) -> Sector*
    {
        *count = g_mirrorLevel->Count();
        return g_mirrorLevel->Room(0);
    };
    DB_SetLevelLink(&link);
    for (int i = 0; i < b.Count(); ++i)
    {
        Sector* s = b.Room(i);
        for (int k = 0; k < 4; ++k)
        {
            s->offsetX[k] = float(i + k) + 0.5f;
            s->offsetZ[k] = -float(k) - 1.25f;
            s->texAngle[k] = Angle(100 * (k + 1));
        }
        for (int w = 0; w < s->numWalls; ++w)
            for (int k = 0; k < 4; ++k)
            {
                s->paWalls[w].offsetX[k] = float(w * 4 + k);
                s->paWalls[w].offsetY[k] = -float(k) * 0.5f;
            }
    }
    Render_MirrorLevel();
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(b.Room(1)->offsetX[k], -(float(1 + k) + 0.5f));
        EXPECT_EQ(b.Room(1)->offsetZ[k], float(k) + 1.25f);
        EXPECT_EQ(b.Room(1)->texAngle[k], Angle(-100 * (k + 1)));
        EXPECT_EQ(b.Room(2)->paWalls[3].offsetX[k], -float(12 + k));
    }
    Render_MirrorLevel();
    for (int i = 0; i < b.Count(); ++i)
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(b.Room(i)->offsetX[k], float(i + k) + 0.5f);
            EXPECT_EQ(b.Room(i)->offsetZ[k], -float(k) - 1.25f);
            EXPECT_EQ(b.Room(i)->texAngle[k], Angle(100 * (k + 1)));
            for (int w = 0; w < b.Room(i)->numWalls; ++w)
            {
                EXPECT_EQ(b.Room(i)->paWalls[w].offsetX[k], float(w * 4 + k));
                EXPECT_EQ(b.Room(i)->paWalls[w].offsetY[k], -float(k) * 0.5f);
            }
        }
    DB_SetLevelLink(nullptr);
    // No level loaded: nothing happens.
    Render_MirrorLevel();
}
} // namespace

namespace
{
// The vertex light falls off by 3z/32, as the polygons and the walls do: light 20 with no
// spotlight facing the vertex gives row 12 at depth 16 and is held at the minimum 17 (row 14)
// at depth 64; a depth beyond any integer saturates to the minimum; light 31 is row 0.
TEST_F(RenderTest, VertexLightFallsOffByThreeThirtySecondsOfTheDepth)
{
    Render_SetWindowLight(&RenderWindow, 20);
    view->viewLightOn = 0;
    struct Case
    {
        float z;
        float shade;
    } cases[] = {{0.0f, 11.0f}, {16.0f, 12.0f}, {64.0f, 14.0f}, {1e12f, 14.0f}, {-5.0f, 11.0f}};
    for (const Case& c : cases)
    {
        // The normal points away from every light of the world.
        const float vertex[3] = {0.0f, 0.0f, c.z};
        const float normal[3] = {-1.0f, -1.0f, c.z - 1.0f};
        float shade = -1.0f;
        Obj3D_LightVertices(view, normal, vertex, 1, &shade);
        EXPECT_EQ(shade, c.shade) << "depth " << c.z;
    }
    Render_SetWindowLight(&RenderWindow, 31);
    const float vertex[3] = {0.0f, 0.0f, 64.0f}, normal[3] = {0.0f, 0.0f, 63.0f};
    float shade = -1.0f;
    Obj3D_LightVertices(view, normal, vertex, 1, &shade);
    EXPECT_EQ(shade, 0.0f);
}
} // namespace

namespace
{
// Polygon light: full bright keeps a flat face's colour and draws textures unshaded; light 20
// at depth 64 with no spotlight facing the face is held at the minimum 17, colour-map row 14.
TEST_F(RenderTest, PolygonLightGivesTheRowOfTheSectorLightLessTheFallOff)
{
    std::vector<uint8_t> rows(32 * 256);
    for (int r = 0; r < 32; ++r)
        std::fill(rows.begin() + r * 256, rows.begin() + r * 256 + 256, uint8_t(r + 1));
    const float away[3] = {-0.57735f, -0.57735f, -0.57735f};
    view->viewLightOn = 0;
    view->lightAdd = 0;
    Render_SetWindowLight(&RenderWindow, 31);
    EXPECT_EQ(Obj3D_ShadeFlatColour(view, rows.data(), nullptr, away, 77, 64.0f), 77);
    EXPECT_EQ(Obj3D_ShadeTextureRow(view, rows.data(), nullptr, away, 64.0f), nullptr);
    Render_SetWindowLight(&RenderWindow, 20);
    EXPECT_EQ(Obj3D_ShadeFlatColour(view, rows.data(), nullptr, away, 77, 64.0f), 14 + 1);
    EXPECT_EQ(Obj3D_ShadeTextureRow(view, rows.data(), nullptr, away, 64.0f),
              rows.data() + 14 * 256);
    // Near the eye: 20 less nothing, row 11; far beyond any integer: the minimum.
    EXPECT_EQ(Obj3D_ShadeFlatColour(view, rows.data(), nullptr, away, 77, 1.0f), 11 + 1);
    EXPECT_EQ(Obj3D_ShadeFlatColour(view, rows.data(), nullptr, away, 77, 1e12f), 14 + 1);
    Render_SetWindowLight(&RenderWindow, 31);
}
} // namespace

namespace
{
// The sloped floor's texture follows the slope record: at each probed pixel of a ramp the
// texel is the closed-form 8 x ((P - hinge 2) . U - x offset) across and 8 x ((P - hinge 2) . V
// - z offset) up the slope, P the ray's point on the plane, within one texel (mod 64): the
// sector's plane offsets move the texture's origin, as on flat floors.
TEST_F(RenderTest, ARampsTexelsFollowItsSlopeAxesAndTheSectorOffsets)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 30, 30, 0, 20);
    Slope* sl = b.SlopeFloor(0, 3, Angle(900));
    b.Finish();
    Texture* wall = MakeTexture(64, 64, 100);
    Dress(b.Room(0), wall, wall);
    b.Room(0)->offsetX[SECTOR_PLANE_FLOOR] = 1.25f;
    b.Room(0)->offsetZ[SECTOR_PLANE_FLOOR] = -2.5f;
    // Two probe textures: texel = 16 + the index's low six bits, or 16 + its high six bits.
    Texture* probe[2];
    for (int k = 0; k < 2; ++k)
    {
        probe[k] = MakeTexture(64, 64, 100);
        MHANDLE record = reinterpret_cast<MHANDLE>(probe[k]);
        auto* t = static_cast<Texture*>(ts->HandleLock(record));
        auto* px = static_cast<uint8_t*>(ts->HandleLock(t->pixels));
        for (int i = 0; i < 4096; ++i) px[i] = uint8_t(16 + (k == 0 ? (i & 63) : (i >> 6)));
        ts->HandleUnlock(t->pixels);
        ts->HandleUnlock(record);
    }
    const float ex = 15.0f, ey = 12.0f, ez = 27.0f;
    const uint16_t yaw = 8192, pitch = uint16_t(-1500); // looking along -z, down
    int checked = 0;
    for (int k = 0; k < 2; ++k)
    {
        b.Room(0)->pFloorTexture = probe[k];
        Render(b.Room(0), ex, ez, ey, yaw, pitch);
        for (int32_t y = 120; y < 200; y += 9)
            for (int32_t x = 20; x < 300; x += 23)
            {
                const float e = float(x) - view->centreXf, r = view->horizonRowf - float(y);
                const float f = view->focal, s = view->sinNegYaw, c = view->cosNegYaw;
                const float dx = e * c - f * s, dy = r, dz = e * s + f * c;
                const float t =
                    (sl->c - sl->a * ex - sl->b * ez - ey) / (dy + sl->a * dx + sl->b * dz);
                if (!(t > 0.0f)) continue;
                const float px = ex + t * dx, py = ey + t * dy, pz = ez + t * dz;
                if (px < 0.5f || px > 29.5f || pz < 0.5f || pz > 29.5f) continue;
                const float qx = px - sl->hinge2X, qy = py - sl->hinge2Y, qz = pz - sl->hinge2Z;
                const float u = 8.0f * (qx * sl->uX + qy * sl->uY + qz * sl->uZ - 1.25f);
                const float v = 8.0f * (qx * sl->vX + qy * sl->vY + qz * sl->vZ + 2.5f);
                const int want = int(std::floor(k == 0 ? u : v)) & 63;
                const int got = pixels[size_t(y) * 320 + size_t(x)] - 16;
                ASSERT_TRUE(got >= 0 && got < 64) << x << "," << y << ": not the floor";
                const int diff = std::abs(want - got);
                EXPECT_LE(std::min(diff, 64 - diff), 1)
                    << (k == 0 ? "u" : "v") << " at " << x << "," << y << ": " << got << " not "
                    << want;
                ++checked;
            }
    }
    EXPECT_GT(checked, 60);
}
} // namespace

namespace
{
// In a sector with a 3D object its sprites are drawn during the walk with it, far to near: a
// sprite behind the cube is hidden where the cube is, one in front of it covers it.
TEST_F(ObjectRenderTest, SpritesAndCubesOfASectorAreDrawnFarToNear)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 10, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    TestCube* cube = MakeCube(1.5f, OBJ3D_FLAT, 250, nullptr);
    Actor c, s;
    PlaceCube(&c, cube, b.Room(0), 10.0f, 5.0f);
    auto inCube = [&](uint8_t colour)
    {
        int32_t x0, y0, x1, y1, inside = 0, outside = 0;
        Box(250, &x0, &y0, &x1, &y1);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x)
                if (pixels[size_t(y) * 320 + size_t(x)] == colour)
                    ++((x > x0 && x < x1 && y > y0 && y < y1) ? inside : outside);
        return std::make_pair(inside, outside);
    };
    // Behind and half beside it: the sprite (colour 9) shows beside the cube, never over it.
    Place(&s, b.Room(0), 14.0f, 0.0f, 2.5f);
    Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
    auto behind = inCube(9);
    EXPECT_EQ(behind.first, 0);
    EXPECT_GT(behind.second, 0);
    int32_t count = 0;
    Render_GetInWalkSprites(&count);
    EXPECT_EQ(count, 1);
    // In front: it covers part of the cube.
    b.Room(0)->pActors = nullptr;
    PlaceCube(&c, cube, b.Room(0), 10.0f, 5.0f);
    Place(&s, b.Room(0), 6.0f, 0.0f, 5.0f);
    Render(b.Room(0), 2.0f, 5.0f, 1.0f, 4096, 0);
    EXPECT_GT(inCube(9).first, 0);
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// Gouraud faces shade through the colour map per pixel with an ordered dither (textured ones
// too), and a PLANE top
// face shows its texture like a floor: both stay inside the cube's outline and read only their
// tables and textures (the checked drawers stop on any other read).
TEST_F(ObjectRenderTest, GouraudAndPlaneFacesDrawInsideTheCube)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 20, 10, 0, 8);
    b.Finish();
    Dress(b.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    b.Room(0)->ambient = 20;
    std::vector<uint8_t> rows(32 * 256);
    for (int r = 0; r < 32; ++r)
        std::fill(rows.begin() + r * 256, rows.begin() + r * 256 + 256, uint8_t(200 + r));
    view->colourMapPtr = rows.data();
    view->colourMapSet = 1;
    TestCube* cube = MakeCube(1.5f, OBJ3D_GOURAUD, 50, MakeTexture(64, 64, 20));
    Actor a;
    PlaceCube(&a, cube, b.Room(0), 10.0f, 5.0f);
    Render(b.Room(0), 2.0f, 5.0f, 1.5f, 4096, 0);
    // The near face's middle: every pixel a colour-map row, neighbours dithered apart.
    const int32_t cx = view->centreX, cy = int32_t(view->horizonRowf);
    std::set<uint8_t> seen;
    for (int32_t y = cy - 8; y <= cy + 8; ++y)
        for (int32_t x = cx - 8; x <= cx + 8; ++x)
        {
            const uint8_t p = pixels[size_t(y) * 320 + size_t(x)];
            ASSERT_GE(p, 200);
            ASSERT_LT(p, 232);
            seen.insert(p);
        }
    EXPECT_GE(seen.size(), 2u);
    // Shaded and textured: the same rows over the texels.
    for (auto& p : cube->polygons) p.shading = OBJ3D_GOURTEX;
    Render(b.Room(0), 2.0f, 5.0f, 1.5f, 4096, 0);
    for (int32_t x = cx - 8; x <= cx + 8; ++x)
    {
        const uint8_t p = pixels[size_t(cy) * 320 + size_t(x)];
        ASSERT_GE(p, 200);
        ASSERT_LT(p, 232);
    }
    for (auto& p : cube->polygons) p.shading = OBJ3D_GOURAUD;
    // The top face as a plane, seen from above: texels of its texture (20..83, light 20 rows
    // aside) where the top of the cube is, and the walls' and floor's own texels elsewhere.
    cube->polygons[4].shading = OBJ3D_PLANE;
    view->colourMapPtr = nullptr;
    view->colourMapSet = 0;
    Render(b.Room(0), 2.0f, 5.0f, 6.0f, 4096, uint16_t(-800));
    int top = 0;
    for (uint8_t p : pixels) top += p >= 20 && p < 40;
    EXPECT_GT(top, 100);
    EXPECT_EQ(CountSentinelsInWindow(), 0);
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// One picture of objects against a golden written once by the game's PCX writer and looked at:
// a textured crate, a flat cube half behind a wall's edge and a Gouraud cube in the hall, under
// each processor identity. UPDATE_GOLDENS=1 writes it afresh.
TEST_F(ObjectRenderTest, CubesMatchTheirGoldenPicture)
{
    RoomBuilder b(8);
    BuildLevel(b);
    ModuleDesc desc{};
    ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] =
            uint32_t((i * 7) & 255) << 16 | uint32_t((i * 3) & 255) << 8 | uint32_t(i & 255);
    std::vector<uint8_t> rows(32 * 256);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 256; ++c) rows[size_t(r * 256 + c)] = uint8_t(c > 16 ? c - r / 2 : c);
    TestCube* crate = MakeCube(1.0f, OBJ3D_TEXTURE, 250, MakeTexture(32, 32, 180));
    TestCube* flat = MakeCube(1.0f, OBJ3D_FLAT, 90, nullptr);
    TestCube* soft = MakeCube(0.75f, OBJ3D_GOURAUD, 140, nullptr);
    Actor a[3];
    PlaceCube(&a[0], crate, b.Room(0), 6.0f, 6.5f);
    PlaceCube(&a[1], flat, b.Room(1), 13.0f, 8.5f);
    PlaceCube(&a[2], soft, b.Room(0), 8.5f, 3.0f);
    a[0].yaw = 1200;
    a[2].yaw = 700;
    for (const CpuIdentity& identity : kIdentities)
    {
        TakeIdentity(identity);
        view->colourMapPtr = rows.data();
        view->colourMapSet = 1;
        Render(b.Room(0), 1.5f, 5.0f, 4.5f, 4096 - 300, uint16_t(-250));
        view->colourMapPtr = nullptr;
        view->colourMapSet = 0;
        ExpectGolden("render_cubes", identity, palette.data());
    }
    for (int i = 0; i < b.Count(); ++i) b.Room(i)->pActors = nullptr;
    Pcx_SysTerminate();
}
} // namespace

namespace
{
// The frame's object list: a sprite at depth 1.0 is listed and at 0.999 not; a cube of radius 2
// centred at depth 1.5 straddles the eye plane and is listed, one outside the wedge is not; a
// sector lists at most 128 actors and a frame at most 256.
TEST_F(ObjectRenderTest, TheObjectListKeepsItsTestsAndLimits)
{
    RoomBuilder b(4);
    for (int i = 0; i < 3; ++i) b.AddBox(float(i) * 10.0f, 0, float(i + 1) * 10.0f, 10, 0, 8);
    b.Finish();
    Render_SetCamera(view, 0, 0, 0, 0, 0, b.Room(0));
    TestCube* cube = MakeCube(2.0f / std::sqrt(3.0f) / 2.0f, OBJ3D_FLAT, 250, nullptr);
    {
        auto* m = static_cast<Object3D*>(ts->HandleLock(cube->handle));
        m->radius = 2.0f;
        ts->HandleUnlock(cube->handle);
    }
    struct Case
    {
        int kind;
        float x, z;
        bool listed;
    } cases[] = {{1, 0.0f, 1.0f, true},   {1, 0.0f, 0.999f, false}, {2, 0.0f, 1.5f, true},
                 {2, 40.0f, 3.0f, false}, {2, 0.0f, -1.5f, false},  {2, -3.0f, 5.0f, true}};
    for (const Case& c : cases)
    {
        Actor a;
        if (c.kind == 1)
            Place(&a, b.Room(0), c.x, 0.0f, c.z);
        else
            PlaceCube(&a, cube, b.Room(0), c.x, c.z);
        Render_ResetObjects();
        Render_CarryActors(view, b.Room(0));
        EXPECT_EQ(Render_CollectSectorObjects(view, b.Room(0), 0, 0), c.listed ? 1 : 0)
            << c.kind << " at " << c.x << "," << c.z;
        b.Room(0)->pActors = nullptr;
    }
    std::vector<Actor> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        Place(&many[i], b.Room(int(i % 3)), float(i % 3) * 10.0f + 5.0f, 0.0f, 5.0f);
    Render_ResetObjects();
    for (int r = 0; r < 3; ++r)
    {
        Render_CarryActors(view, b.Room(r));
        Render_CollectFrameObjects(view, b.Room(r));
    }
    int32_t count = 0;
    Render_GetObjects(&count);
    EXPECT_EQ(count, 256); // 100 a sector: 100, 100, then 56 more
    Render_ResetObjects();
    std::vector<Actor> crowd(130);
    b.Room(0)->pActors = nullptr;
    for (Actor& a : crowd) Place(&a, b.Room(0), 5.0f, 0.0f, 5.0f);
    Render_CarryActors(view, b.Room(0));
    EXPECT_EQ(Render_CollectSectorObjects(view, b.Room(0), 0, 0), 128);
    for (int r = 0; r < 3; ++r) b.Room(r)->pActors = nullptr;
}

// The last frame's object list outlives the frame (the automatic aim reads it in the next
// tick): an actor deleted since is taken out, the others keep their order.
TEST_F(ObjectRenderTest, AnActorForgottenLeavesTheLastFramesObjectList)
{
    RoomBuilder b(4);
    b.AddBox(0, 0, 10, 10, 0, 8);
    b.Finish();
    Render_SetCamera(view, 0, 0, 0, 0, 0, b.Room(0));
    Actor a[3];
    for (int i = 0; i < 3; ++i) Place(&a[i], b.Room(0), float(i) * 2.0f + 3.0f, 0.0f, 5.0f);
    Render_ResetObjects();
    Render_CarryActors(view, b.Room(0));
    Render_CollectFrameObjects(view, b.Room(0));
    int32_t count = 0;
    const RenderObject* objects = Render_GetObjects(&count);
    ASSERT_EQ(count, 3);
    Actor* first = objects[0].actor;
    const Actor* second = objects[1].actor;
    const Actor* third = objects[2].actor;
    Render_ForgetActor(first);
    objects = Render_GetObjects(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(objects[0].actor, second);
    EXPECT_EQ(objects[1].actor, third);
    Render_ForgetActor(first); // one no longer listed changes nothing
    Render_GetObjects(&count);
    EXPECT_EQ(count, 2);
    Render_ForgetActor(const_cast<Actor*>(second));
    objects = Render_GetObjects(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(objects[0].actor, third);
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// With a shade table, a glass (cloaked) actor's sprite goes through the translucency maps: its
// selector texels 1..15 take the map's value over what lay behind; a plain actor's do not.
TEST_F(WorldSpriteTest, AGlassSpriteIsDrawnThroughTheShadeTable)
{
    RoomBuilder b(8);
    BuildLevel(b);
    std::vector<uint8_t> table(16 * 256);
    for (int m = 0; m < 16; ++m)
        std::fill(table.begin() + m * 256, table.begin() + m * 256 + 256, uint8_t(230 + m));
    view->shadeTablePtr = table.data();
    Actor a;
    Place(&a, b.Room(0), 5.0f, 0.0f, 5.0f);
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    const int plain = CountColour(9);
    EXPECT_GT(plain, 0);
    EXPECT_EQ(CountColour(239), 0);
    a.logicClass |= LOGIC_CLOAKED;
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    EXPECT_EQ(CountColour(9), 0);
    EXPECT_EQ(CountColour(239), plain); // map 9 over whatever lay behind
    view->shadeTablePtr = nullptr;
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// A sprite in a sector stacked with another is cut at its sector's floor and ceiling as seen at
// its place: half sunk below the floor, only the half above shows.
TEST_F(WorldSpriteTest, ASpriteInAStackedSectorIsCutAtItsFloor)
{
    RoomBuilder b(8);
    BuildLevel(b);
    Actor a;
    Place(&a, b.Room(0), 5.0f, -1.0f, 5.0f);
    auto lowest = [&]()
    {
        int32_t row = -1;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 320; ++x)
                if (pixels[size_t(y) * 320 + size_t(x)] == 9) row = y;
        return row;
    };
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    const int32_t whole = lowest();
    const int32_t floorRow =
        cvtTrunc(view->horizonRowf - (0.0f - 1.0f) * view->focal / 4.0f + 0.5f);
    EXPECT_GT(whole, floorRow + 5);
    b.Room(0)->pVAdjoin = b.Room(3);
    Render(b.Room(0), 9.0f, 5.0f, 1.0f, 12288, 0);
    const int32_t cut = lowest();
    EXPECT_GE(cut, 0);
    EXPECT_LE(cut, floorRow);
    EXPECT_GE(cut, floorRow - 1);
    b.Room(0)->pVAdjoin = nullptr;
    b.Room(0)->pActors = nullptr;
}
} // namespace

namespace
{
// The counting form of the coverage invariant (checked builds): in a closed room every pixel
// of the view window is written exactly once by its walls, floor and ceiling; in the joined
// rooms every pixel at least once and all but a few exactly once.
TEST_F(RenderTest, EveryWindowPixelIsWrittenExactlyOnceInAClosedRoom)
{
    std::vector<uint16_t> counts(pixels.size());
    if (!Draw_SetWriteCounts(counts.data())) GTEST_SKIP() << "a build without drawer checks";
    RoomBuilder single(2);
    single.AddBox(0, 0, 20, 20, 0, 6);
    single.Room(0)->flags2 |= SECTOR_CONVEX;
    single.Finish();
    Dress(single.Room(0), MakeTexture(64, 64, 100), MakeTexture(64, 64, 40));
    RoomBuilder b(8);
    BuildLevel(b);
    std::mt19937 rng(555);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int failures = 0;
    for (int i = 0; i < 400 && failures < 5; ++i)
    {
        const bool closed = i < 200;
        Sector* s = closed ? single.Room(0) : b.Room(i % 4);
        const float x = s->minX + 0.3f + unit(rng) * (s->maxX - s->minX - 0.6f);
        const float z = s->minZ + 0.3f + unit(rng) * (s->maxZ - s->minZ - 0.6f);
        const float floor = Sector_FloorAt(s, x, z);
        const float y = floor + 0.3f + unit(rng) * (s->ceilingY - floor - 0.6f);
        std::fill(counts.begin(), counts.end(), uint16_t(0));
        Render(s, x, z, y, uint16_t(rng() & 0x3FFF),
               uint16_t(int16_t(int(unit(rng) * 1200) - 600)));
        int unwritten = 0, twice = 0;
        for (int32_t yy = view->top; yy <= view->bottom; ++yy)
            for (int32_t xx = view->left; xx <= view->right; ++xx)
            {
                const uint16_t n = counts[size_t(yy) * 320 + size_t(xx)];
                unwritten += n == 0;
                twice += n > 1;
            }
        // Joined rooms still write a few pixels of the window's top row twice (up to five seen).
        const int allowed = closed ? 0 : view->windowWidth * view->windowHeight / 1000;
        if (unwritten || twice > allowed)
        {
            ++failures;
            ADD_FAILURE() << (closed ? "closed room" : "joined rooms") << " pose " << i << ": "
                          << unwritten << " pixels never written, " << twice << " more than once";
        }
    }
    Draw_SetWriteCounts(nullptr);
}
} // namespace

namespace
{
// A corridor of 150 rooms seen along its length: the walk goes 140 deep (the root window and
// 139 openings) and stops there without a limit message (only the strips, 30 a column, run out
// and say so).
TEST_F(RenderTest, ALongCorridorEndsAtTheDepthLimitWithoutALimitMessage)
{
    RoomBuilder b(150);
    for (int i = 0; i < 150; ++i) b.AddBox(float(i), 0, float(i + 1), 4, 0, 4);
    for (int i = 0; i + 1 < 150; ++i) b.Join(i, 2, i + 1, 0);
    for (int i = 0; i < 150; ++i) b.Room(i)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    Texture* wall = MakeTexture(64, 64, 100);
    Texture* flat = MakeTexture(64, 64, 40);
    for (int i = 0; i < 150; ++i) Dress(b.Room(i), wall, flat);
    ts.ClearLog();
    Render(b.Room(0), 0.5f, 2.0f, 2.0f, 4096, 0);
    EXPECT_EQ(Render_GetFrameStats()->peakDepth, VIEW_CLIP_ROWS);
    EXPECT_EQ(ts.Log(LogChannel::Error).find("exceeded"), std::string::npos);
    EXPECT_NE(ts.Log(LogChannel::Error).find("out of strip space"), std::string::npos);
    // The deepest room's opening is not entered: its few far pixels stay undrawn.
    EXPECT_LT(CountSentinelsInWindow(), 100);
}
} // namespace
