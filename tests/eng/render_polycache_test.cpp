// The floor and ceiling polygon cache: each outline is cut into convex pieces that cover it
// exactly (the pieces' areas sum to the outline's, holes taken out), collinear corners go,
// solid pillars are left out, and a too-long outline empties the entry with a logged line.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../db/room_builder.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/eview.h"
#include "eng/src/render_polycache.h"
#include "test_services.h"

namespace
{
// Each test builds rooms with RoomBuilder, has Planes_TriangulateSector cut an outline into the
// cache entry of a given index, and reads that entry back with Planes_GetCacheEntry. Pieces
// decodes the entry into lists of vertex indices, which Area and Convex resolve against the same
// sector's vertices, so results are judged by geometry and not by one particular cut. The cache is
// global to the process: TearDown frees it while the services are still set, so no test starts
// with another's entries.
class PolygonCacheTest : public ::testing::Test
{
  protected:
    void SetUp() override { View_SetServices(ts); }
    void TearDown() override
    {
        Planes_FreeCache();
        View_SetServices(nullptr);
    }

    // The entry's pieces as lists of vertex indices.
    static std::vector<std::vector<uint16_t>> Pieces(const uint16_t* e)
    {
        // An entry is a run of index lists, each closed by PLANES_PIECE_END, with one more marker
        // closing the whole: 0 1 2 3 END END is one four-cornered piece. A null entry gives no
        // pieces.
        std::vector<std::vector<uint16_t>> out;
        while (e && *e != PLANES_PIECE_END)
        {
            out.emplace_back();
            while (*e != PLANES_PIECE_END) out.back().push_back(*e++);
            ++e;
        }
        return out;
    }
    static float Area(const Sector* s, const std::vector<uint16_t>& p)
    {
        // Shoelace sum over the closed outline. The 10 x 10 square sums to -200 in the corner
        // order used here; dropping the sign and halving gives 100 for either winding.
        float a = 0.0f;
        for (size_t i = 0; i < p.size(); ++i)
        {
            const SectorVertex& u = s->paVertices[p[i]];
            const SectorVertex& v = s->paVertices[p[(i + 1) % p.size()]];
            a += u.x * v.z - v.x * u.z;
        }
        return std::fabs(a) / 2.0f;
    }
    static bool Convex(const Sector* s, const std::vector<uint16_t>& p)
    {
        int sign = 0;
        for (size_t i = 0; i < p.size(); ++i)
        {
            const SectorVertex& a = s->paVertices[p[i]];
            const SectorVertex& b = s->paVertices[p[(i + 1) % p.size()]];
            const SectorVertex& c = s->paVertices[p[(i + 2) % p.size()]];
            const float cr = (b.x - a.x) * (c.z - b.z) - (b.z - a.z) * (c.x - b.x);
            // Turns within 1e-4 of straight count as neither side, so a collinear corner cannot
            // make a piece fail; only a left and a right turn together do.
            const int sg = cr > 1e-4f ? 1 : cr < -1e-4f ? -1 : 0;
            if (sg && sign && sg != sign) return false;
            if (sg) sign = sg;
        }
        return true;
    }
    // Rejoins a room's chain into two: walls `a` and `b` end at the given corners.
    static void Close(Sector* s, int wall, int corner)
    {
        Wall* w = &s->paWalls[wall];
        w->pV2 = &s->paVertices[corner];
        // Length, direction and angle derive from the two ends, so they are recomputed once the
        // end has moved.
        const float dx = w->pV2->x - w->pV1->x, dz = w->pV2->z - w->pV1->z;
        w->length = Math_Normalize2D(dx, dz, &w->dirX, &w->dirZ);
        w->angle = Math_ArcTan2(dx, dz);
    }

    TestServices ts;
};

TEST_F(PolygonCacheTest, ClosedOutlinesAreCutIntoConvexPiecesCoveringThem)
{
    struct Case
    {
        const char* name;
        std::vector<SectorVertex> corners;
        uint32_t shape;
        size_t pieces;
        // The L is 10 x 20 plus 10 x 10, 300; the U is 20 x 20 less its 10 x 15 notch, 250.
        float area;
    } cases[] = {
        {"square", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, SECTOR_CONVEX, 1, 100},
        {"collinear", {{0, 0}, {0, 5}, {0, 10}, {10, 10}, {10, 0}}, SECTOR_CONCAVE, 1, 100},
        {"L", {{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}, SECTOR_CONCAVE, 2, 300},
        {"U",
         {{0, 0}, {0, 20}, {5, 20}, {5, 5}, {15, 5}, {15, 20}, {20, 20}, {20, 0}},
         SECTOR_CONCAVE,
         3,
         250},
    };
    RoomBuilder b(8);
    for (const Case& c : cases)
    {
        const int r = b.AddRoom(c.corners, 0, 8);
        b.Room(r)->flags2 |= c.shape;
    }
    b.Finish();
    for (int i = 0; i < 4; ++i)
    {
        const Case& c = cases[i];
        // The first argument is the number of entries the cache is to have, as the size check at
        // the end confirms.
        Planes_TriangulateSector(4, b.Room(i), i);
        const auto pieces = Pieces(Planes_GetCacheEntry(i));
        EXPECT_EQ(pieces.size(), c.pieces) << c.name;
        float area = 0.0f;
        for (const auto& p : pieces)
        {
            EXPECT_GE(p.size(), 3u) << c.name;
            EXPECT_TRUE(Convex(b.Room(i), p)) << c.name;
            area += Area(b.Room(i), p);
        }
        EXPECT_NEAR(area, c.area, 1e-3) << c.name;
        if (std::string(c.name) == "collinear")
        {
            // The corner (0,5) lies on the edge from (0,0) to (0,10) and must be dropped, leaving
            // four of five.
            EXPECT_EQ(pieces[0].size(), 4u);
        }
    }
    EXPECT_EQ(Planes_GetCacheSize(), 4);
}

// A room with a second chain inside: solid (a pillar) it is left out, adjoined (a raised
// platform) it is bridged in and cut around.
TEST_F(PolygonCacheTest, APillarIsLeftOutAndAPlatformIsCutAround)
{
    RoomBuilder b(4);
    for (int k = 0; k < 2; ++k)
    {
        const int r =
            b.AddRoom({{0, 0}, {0, 10}, {20, 10}, {20, 0}, {8, 4}, {12, 4}, {12, 6}, {8, 6}}, 0, 8);
        Close(b.Room(r), 3, 0);
        Close(b.Room(r), 7, 4);
    }
    const int platform = b.AddBox(8, 4, 12, 6, 1, 8);
    b.Finish();
    // Only room 1's inner walls get an adjoin; this is the sole difference between the two
    // otherwise equal rooms.
    for (int w = 4; w < 8; ++w) b.Room(1)->paWalls[w].pAdjoin = b.Room(platform);
    Planes_TriangulateSector(3, b.Room(0), 0);
    Planes_TriangulateSector(3, b.Room(1), 1);
    const auto pillar = Pieces(Planes_GetCacheEntry(0));
    ASSERT_EQ(pillar.size(), 1u);
    // The full 20 x 10: the pillar's 4 x 2 ring is ignored, not subtracted.
    EXPECT_NEAR(Area(b.Room(0), pillar[0]), 200.0f, 1e-3);
    const auto around = Pieces(Planes_GetCacheEntry(1));
    // No single convex piece can surround a hole.
    EXPECT_GE(around.size(), 2u);
    float area = 0.0f;
    for (const auto& p : around)
    {
        EXPECT_TRUE(Convex(b.Room(1), p));
        area += Area(b.Room(1), p);
    }
    EXPECT_NEAR(area, 200.0f - 8.0f, 1e-3);
}

TEST_F(PolygonCacheTest, ATooLongOutlineEmptiesTheEntryWithOneLine)
{
    std::vector<SectorVertex> ring;
    for (int i = 0; i < 1200; ++i)
    {
        // The negative angle gives the ring the same winding as the other rooms' corner lists.
        const float a = -6.2831853f * float(i) / 1200.0f;
        ring.push_back({100.0f * std::cos(a), 100.0f * std::sin(a)});
    }
    RoomBuilder b(2);
    b.AddRoom(ring, 0, 8);
    b.Room(0)->flags2 |= SECTOR_CONCAVE;
    b.Finish();
    ts.ClearLog();
    Planes_TriangulateSector(1, b.Room(0), 0);
    EXPECT_EQ(Planes_GetCacheEntry(0), nullptr);
    EXPECT_NE(ts.AllLog().find("Planes_TriangulateSector: sector 0 has more corners than the "
                               "cache takes (numVerts<1000)\n"),
              std::string::npos);
}

TEST_F(PolygonCacheTest, InvalidatingEmptiesTheEntryAndACutOnDemandRefillsIt)
{
    RoomBuilder b(2);
    b.AddRoom({{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}, 0, 8);
    b.AddBox(20, 0, 30, 10, 0, 8);
    b.Room(0)->flags2 |= SECTOR_CONCAVE;
    b.Room(1)->flags2 |= SECTOR_CONVEX;
    b.Finish();
    // No cache yet: a cut on demand has nowhere to go.
    Planes_TriangulateSector(0, b.Room(0), 0);
    EXPECT_EQ(Planes_GetCacheEntry(0), nullptr);
    Planes_TriangulateSector(2, b.Room(0), 0);
    ASSERT_NE(Planes_GetCacheEntry(0), nullptr);
    Planes_InvalidateSector(b.Room(0));
    EXPECT_EQ(Planes_GetCacheEntry(0), nullptr);
    // The same call that had no effect before now fills the entry, because the cache exists.
    Planes_TriangulateSector(0, b.Room(0), 0);
    EXPECT_NE(Planes_GetCacheEntry(0), nullptr);
    // Room 1 was never cut here, so this invalidates an entry that is already empty.
    Planes_InvalidateSector(b.Room(1));
    EXPECT_EQ(Planes_GetCacheEntry(1), nullptr);
    // TearDown frees the cache again, so freeing twice has to be harmless.
    Planes_FreeCache();
    EXPECT_EQ(Planes_GetCacheSize(), 0);
    EXPECT_EQ(Planes_GetCacheEntry(0), nullptr);
}
} // namespace
