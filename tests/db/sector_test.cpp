#include <gtest/gtest.h>

#include <cstring>

#include "test_save_stream.h"
#include "world_fixture.h"

namespace
{
class SectorTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        BuildThreeRooms();
    }
};
} // namespace

TEST_F(SectorTest, InitGivesTheCreationValues)
{
    Sector s;
    memset(&s, 0x5A, sizeof(s));
    Sector_Init(&s);
    EXPECT_EQ(s.address, Sector_IdentityOf(&s));
    EXPECT_EQ(s.address & 0xFFFF0000u, 0x20000u);
    EXPECT_EQ(s.index, -1);
    EXPECT_EQ(s.levelId, 0xFFFFFFFFu);
    EXPECT_EQ(s.ambient, 31);
    EXPECT_EQ(s.friction, 1.0f);
    EXPECT_EQ(s.gravity, -60.0f);
    EXPECT_EQ(s.elasticity, 0.3f);
    EXPECT_EQ(s.flags2, 0u);
    EXPECT_EQ(s.pLogic, nullptr);
    EXPECT_EQ(s.nid, 0u);
}

// Which sector holds each point of a grid at height 4: the slope of B rises out of reach two
// units past its hinge, and C is the triangle below x + z = 30.
TEST_F(SectorTest, GridMapOfTheThreeRooms)
{
    std::string map;
    for (float z : {9.5f, 7.5f, 5.5f, 3.5f, 1.5f})
    {
        for (float x = 1.0f; x < 30.0f; x += 2.0f) map += NameAt(x, 4.0f, z);
        map += '\n';
    }
    EXPECT_EQ(map, "AAAAABB........\n"
                   "AAAAABB...C....\n"
                   "AAAAABB...CC...\n"
                   "AAAAABB...CCC..\n"
                   "AAAAABB...CCCC.\n");
    EXPECT_EQ(ts.Log(LogChannel::Warning), ""); // no point lay on a wall
    // Higher up, the whole of B holds the points.
    EXPECT_EQ(NameAt(19.0f, 9.5f, 5.0f), 'B');
    EXPECT_EQ(NameAt(19.0f, 8.5f, 5.0f), '.');
    EXPECT_EQ(NameAt(5.0f, 20.0f, 5.0f), 'A'); // at the ceiling is inside
    EXPECT_EQ(NameAt(5.0f, 20.5f, 5.0f), '.');
}

TEST_F(SectorTest, PointsOnWallsAndVerticesAreInsideWithAWarning)
{
    EXPECT_EQ(NameAt(10.0f, 1.0f, 5.0f), 'A'); // the shared wall: the earlier sector
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Sector_Which2D: Object at (10.000000,5.000000) lies on wall of Sector #256");
    ts.ClearLog();
    float area = 0;
    EXPECT_EQ(Sector_Which2D(&sectors[1], 10.0f, 0.0f, &area), 1);
    EXPECT_EQ(area, 100.0f);
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Sector_Which2D: Object at (10.000000,0.000000) lies on a vertex of Sector #257");
    ts.ClearLog();
    // On the box's edge but outside the triangle; outside the box.
    EXPECT_EQ(Sector_Which2D(&sectors[2], 29.0f, 10.0f, &area), 0);
    EXPECT_EQ(Sector_Which2D(&sectors[2], 31.0f, 5.0f, &area), 0);
    EXPECT_EQ(area, 100.0f);
    EXPECT_EQ(ts.Log(LogChannel::Warning), "");
}

TEST_F(SectorTest, RayThroughAVertexCountsByTheBoundarysTurn)
{
    // A diamond: the ray from (0, 5) passes its left vertex (5, 5), where the boundary turns
    // back, and its right vertex (15, 5), where it turns back too: outside. From (10, 5) only
    // the right vertex lies ahead, and the ray leaves the diamond there: inside.
    Build({WorldRoom{{{5, 5}, {10, 10}, {15, 5}, {10, 0}}}});
    float area;
    EXPECT_EQ(Sector_Which2D(&sectors[0], 4.0f, 5.0f, &area), 0);
    EXPECT_EQ(Sector_Which2D(&sectors[0], 10.0f, 5.0f, &area), 1);
    // A step where the boundary passes on through the vertex: (0,0)-(0,4)-(0,8) straight up.
    Build({WorldRoom{{{0, 0}, {0, 4}, {0, 8}, {8, 8}, {8, 0}}}});
    EXPECT_EQ(Sector_Which2D(&sectors[0], -1.0f, 4.0f, &area), 0);
    EXPECT_EQ(Sector_Which2D(&sectors[0], 1.0f, 4.0f, &area), 1);
}

TEST_F(SectorTest, FindNearTriesTheNeighbours)
{
    EXPECT_EQ(Sector_FindNear(&sectors[0], 15.0f, 9.0f, 5.0f), &sectors[1]);
    EXPECT_EQ(Sector_FindNear(&sectors[0], 25.0f, 1.0f, 1.0f), nullptr); // C is two away
    EXPECT_EQ(Sector_FindNear(&sectors[1], 25.0f, 1.0f, 1.0f), &sectors[2]);
    EXPECT_EQ(Sector_FindById(&level, 0x102), &sectors[2]);
    EXPECT_EQ(Sector_FindById(&level, 0x999), nullptr);
}

TEST_F(SectorTest, FindByPoint2DPrefersTheSmallerBox)
{
    Build({WorldRoom{{{0, 0}, {0, 20}, {20, 20}, {20, 0}}},
           WorldRoom{{{5, 5}, {5, 10}, {10, 10}, {10, 5}}}});
    EXPECT_EQ(Sector_FindByPoint2D(&level, 7.0f, 7.0f), &sectors[1]);
    EXPECT_EQ(Sector_FindByPoint2D(&level, 15.0f, 15.0f), &sectors[0]);
    EXPECT_EQ(Sector_FindByPoint2D(&level, 25.0f, 15.0f), nullptr);
}

TEST_F(SectorTest, SlopedFloorHeightsAndPassage)
{
    EXPECT_NEAR(Sector_FloorAt(&sectors[1], 15.0f, 5.0f), 5.0f, 1e-4f);
    EXPECT_EQ(Sector_FloorAt(&sectors[0], 5.0f, 5.0f), 0.0f);
    EXPECT_EQ(Sector_ClassifyShape(&sectors[0]), 2);
    // A step of 2 reaches x = 12 on the slope, not x = 13.
    EXPECT_EQ(sector_CanPass(&sectors[1], 11.5f, 5.0f, 0.0f, 6.0f, 2.0f), 1);
    EXPECT_EQ(sector_CanPass(&sectors[1], 13.0f, 5.0f, 0.0f, 6.0f, 2.0f), 0);
    EXPECT_EQ(sector_CanPass(&sectors[0], 5.0f, 5.0f, 0.0f, 21.0f, -1.0f), 0);
    sectors[0].flags |= SECTOR_SKY;
    EXPECT_EQ(sector_CanPass(&sectors[0], 5.0f, 5.0f, 0.0f, 21.0f, -1.0f), 1);
}

TEST_F(SectorTest, SegmentWalkCrossesThePortalsInOrder)
{
    EXPECT_EQ(Sector_FirstWallCrossed(&sectors[0], 5, 5, 5, 5), nullptr);
    Wall* first = Sector_FirstWallCrossed(&sectors[0], 5.0f, 5.0f, 25.0f, 2.0f);
    ASSERT_EQ(first, &walls[0][2]);
    float d, x, z;
    Sector_GetLastCrossing(&d, &x, &z);
    EXPECT_NEAR(x, 10.0f, 1e-4f);
    Wall* second = Sector_NextWallCrossed(first->pAdjoin);
    ASSERT_EQ(second, &walls[1][2]); // not back through the portal it came in by
    Wall* third = Sector_NextWallCrossed(second->pAdjoin);
    EXPECT_EQ(third, nullptr); // the segment ends inside C
}

TEST_F(SectorTest, LineOfSightListsReachThroughPortals)
{
    EXPECT_EQ(Sector_BuildLOS(&sectors[0]), 3);
    EXPECT_EQ(Sector_GetLOSIndex(&sectors[0], 0), 0);
    EXPECT_EQ(Sector_GetLOSSector(&sectors[0], 1), &sectors[1]);
    Build({WorldRoom{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}});
    EXPECT_EQ(Sector_BuildLOS(&sectors[0]), 1); // no portals: only itself
    EXPECT_THROW(Sector_GetLOSIndex(&sectors[0], 1), TestFatalError);
}

TEST_F(SectorTest, MovingHeightsCarriesRidersAndMarksTheChange)
{
    Actor* rider = Actor_New();
    Actor* other = Actor_New();
    rider->flags |= ACTOR_AUTO_VELOCITY;
    Actor_SetPosition(rider, 5, 0, 5, &sectors[0]);
    Actor_SetPosition(other, 6, 0, 6, &sectors[0]);
    sectors[0].flags2 = 0;
    Sector_MoveHeights(&sectors[0], 2.0f, 1.0f);
    EXPECT_EQ(rider->y, 2.0f);
    EXPECT_EQ(other->y, 0.0f);
    EXPECT_EQ(sectors[0].floorY, 2.0f);
    EXPECT_EQ(sectors[0].ceilingY, 21.0f);
    EXPECT_TRUE(sectors[0].flags2 & SECTOR_CHANGED);
}

TEST_F(SectorTest, BadIdentityIsFatal)
{
    Sector copy = sectors[0]; // its identity word names another address
    EXPECT_THROW(Sector_FindNear(&copy, 1, 1, 1), TestFatalError);
}

// ---- the save record ----

namespace
{
std::vector<uint8_t> SaveSector(Sector* s)
{
    TestSaveStream::Clear();
    EXPECT_EQ(Sector_Save(TestSaveStream::WriteBuffer, s), 0);
    return TestSaveStream::Bytes();
}
} // namespace

TEST_F(SectorTest, SaveAndRestoreGiveTheSameBytes)
{
    Sector& b = sectors[1];
    b.offsetX[SECTOR_PLANE_FLOOR] = 3.5f;
    b.offsetZ[SECTOR_PLANE_FLOOR] = -2.25f; // the z offsets travel too
    b.offsetZ[SECTOR_PLANE_CEILING_OVERLAY] = 7.0f;
    b.texAngle[1] = 4096;
    b.pVAdjoin = &sectors[2];
    b.flags2 |= SECTOR_SAVE_VADJOIN;
    Sector_BuildLOS(&b);
    const std::vector<uint8_t> saved = SaveSector(&b);

    // A fresh copy of the level gets the record back.
    Sector& target = sectors[1];
    const Slope before = *target.pFloorSlope;
    target.offsetX[0] = target.offsetZ[0] = target.offsetZ[3] = 0;
    target.texAngle[1] = 0;
    target.pVAdjoin = nullptr;
    Slope_Free(target.pFloorSlope);
    target.pFloorSlope = nullptr;
    ts->Free(target.paLOS);
    target.paLOS = nullptr;
    TestSaveStream::Rewind();
    ASSERT_EQ(Sector_Restore(TestSaveStream::Read, &target, &level), 0);
    EXPECT_EQ(TestSaveStream::Position(), saved.size());
    EXPECT_EQ(target.offsetX[0], 3.5f);
    EXPECT_EQ(target.offsetZ[0], -2.25f);
    EXPECT_EQ(target.offsetZ[3], 7.0f);
    EXPECT_EQ(target.texAngle[1], 4096);
    EXPECT_EQ(target.pVAdjoin, &sectors[2]);
    ASSERT_NE(target.pFloorSlope, nullptr);
    EXPECT_EQ(target.pFloorSlope->sector, &target);
    EXPECT_EQ(target.pFloorSlope->c, before.c);
    EXPECT_EQ(target.pFloorSlope->angle, 2048);
    ASSERT_NE(target.paLOS, nullptr);
    EXPECT_EQ(target.paLOS[0], 3);
    EXPECT_EQ(SaveSector(&target), saved);
}

TEST_F(SectorTest, RestoreRefusesIndicesBeyondTheLoadedLevel)
{
    Sector& b = sectors[1];
    b.pVAdjoin = &sectors[2];
    b.flags2 |= SECTOR_SAVE_VADJOIN;
    std::vector<uint8_t> saved = SaveSector(&b);
    // Every byte cut short fails cleanly.
    for (size_t cut = 0; cut < saved.size(); cut += 7)
    {
        TestSaveStream::Bytes().assign(saved.begin(), saved.begin() + static_cast<long>(cut));
        TestSaveStream::Rewind();
        EXPECT_NE(Sector_Restore(TestSaveStream::Read, &b, &level), 0) << "cut at " << cut;
    }
    // A vertical adjoin index past the level's three sectors.
    const SectorArray two{sectors.data(), 2};
    TestSaveStream::Bytes() = saved;
    TestSaveStream::Rewind();
    EXPECT_EQ(Sector_Restore(TestSaveStream::Read, &b, &two), 1);
}

TEST_F(SectorTest, ModuleBlockIsTheEmptySecB)
{
    TestSaveStream::Clear();
    EXPECT_EQ(Sector_SysSave(TestSaveStream::Write), 0);
    ASSERT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), "SecB", 4), 0);
    TestSaveStream::Rewind();
    EXPECT_EQ(Sector_SysRestore(TestSaveStream::Read), 0);
    TestSaveStream::Bytes()[4] = 2;
    TestSaveStream::Rewind();
    EXPECT_EQ(Sector_SysRestore(TestSaveStream::Read), 1);
}

TEST_F(SectorTest, RestoreSurvivesDamagedRecords)
{
    Sector& b = sectors[1];
    b.flags2 |= SECTOR_SAVE_VADJOIN | SECTOR_SAVE_VELOCITY;
    b.pVAdjoin = &sectors[0];
    Sector_BuildLOS(&b);
    const std::vector<uint8_t> saved = SaveSector(&b);
    for (size_t at = 0; at < saved.size(); at++)
    {
        for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)})
        {
            TestSaveStream::Bytes() = saved;
            TestSaveStream::Bytes()[at] ^= value;
            TestSaveStream::Rewind();
            Sector_Restore(TestSaveStream::Read, &b, &level); // any result, no crash or overrun
            if (b.paLOS)
            {
                EXPECT_LE(b.paLOS[0], 512);
            }
        }
    }
}
