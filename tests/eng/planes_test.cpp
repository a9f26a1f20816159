/*
 * Checks how a sloped plane is built from a hinge line and an angle, then queried for heights,
 * pitches and height range, and saved and restored. The fixture brings up the services and the
 * slope system and gives every test its own new slope. Most tests place the hinge, set the angle
 * and compute the plane before asking it anything, because the queries read the coefficients
 * stored in the slope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "test_save_stream.h"
#include "test_services.h"

namespace
{
class SlopeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Math_InitTables();
        ASSERT_EQ(Slope_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Slope_SysStartup(), 0);
        slope = Slope_Create();
        ASSERT_NE(slope, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the services still exist while the slope
    // is freed.
    void TearDown() override { Slope_Free(slope); }

    // A hinge from (x1, z1) to (x2, z2) at `height`, rising at `angle`.
    void Hinge(float x1, float z1, float x2, float z2, float height, Angle angle)
    {
        Slope_SetHingePoints(slope, x1, z1, x2, z2, height);
        slope->angle = angle;
        // Goes last: it is handed only the slope, so it works from the hinge and angle already
        // stored there.
        Slope_CalcPlane(slope);
    }

    TestServices ts;
    Slope* slope = nullptr;
};
} // namespace

TEST_F(SlopeTest, CreateClearsTheRecord)
{
    EXPECT_EQ(slope->hingeWall, nullptr);
    EXPECT_EQ(slope->hingePair, 0u);
    EXPECT_EQ(slope->angle, 0);
    EXPECT_EQ(slope->c, 0.0f);
    EXPECT_EQ(slope->vOffset, 0.0f);
}

// Stays off the fixture, whose SetUp would install the services that the first check must do
// without.
TEST(SlopeCreateTest, ReportsAFailedAllocation)
{
    EXPECT_EQ(Slope_Create(), nullptr); // no services yet
    TestServices ts;
    ASSERT_EQ(Slope_SysInitialize(ts, nullptr), 0);
    ts->Alloc = [](uint32_t) -> void* { return nullptr; };
    EXPECT_EQ(Slope_Create(), nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Slope_Create: out of memory\n");
}

TEST_F(SlopeTest, FlatHingeGivesAFlatPlane)
{
    Hinge(0, 0, 10, 0, 5.0f, 0);
    EXPECT_EQ(slope->a, 0.0f);
    EXPECT_EQ(slope->b, 0.0f);
    EXPECT_EQ(slope->c, 5.0f);
    SectorVertex square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Sector sector{};
    sector.paVertices = square;
    sector.numVertices = 4;
    Slope_CalcHeightRange(slope, &sector);
    EXPECT_EQ(slope->lowest, 5.0f);
    EXPECT_EQ(slope->highest, 5.0f);
}

TEST_F(SlopeTest, FortyFiveDegreesRisesTowardsPlusZ)
{
    // An angle of 2048 is 45 degrees, so a full turn is 16384. With b = -1 and c = 0, the height
    // at z = 4 is c - b * z = 4.
    Hinge(10, 0, 0, 0, 0.0f, 2048);
    EXPECT_EQ(slope->a, 0.0f);
    EXPECT_NEAR(slope->b, -1.0f, 1e-6f);
    EXPECT_LT(slope->b, -0.99999f);
    EXPECT_EQ(slope->c, 0.0f);
    EXPECT_NEAR(Slope_HeightAt(slope, 0, 4), 4.0f, 1e-5f);
    // The pitch comes back one unit short of the 2048 set above, so a change in rounding shows up
    // here. Looking down the slope flips the sign, and looking along the hinge gives 0.
    EXPECT_EQ(Slope_GetPitch(slope, 0, 1), 2047);
    EXPECT_EQ(Slope_GetPitch(slope, 0, -1), -2047);
    EXPECT_EQ(Slope_GetPitch(slope, 1, 0), 0);
    // The texture axes: u along the hinge towards hinge 1, v up the slope.
    EXPECT_FLOAT_EQ(slope->uX, 1.0f);
    EXPECT_NEAR(slope->vY, 0.7071068f, 1e-6f);
    EXPECT_NEAR(slope->vZ, 0.7071068f, 1e-6f);
    EXPECT_EQ(slope->uOffset, 0.0f);
}

TEST_F(SlopeTest, PointHeightIsZeroOnThePlaneAndPositiveAbove)
{
    Hinge(10, 0, 0, 0, 1.0f, 1024);
    const float y = Slope_HeightAt(slope, 3.0f, 7.0f);
    EXPECT_NEAR(Slope_PointHeight(slope, 3.0f, y, 7.0f), 0.0f, 1e-5f);
    // The distance is vertical, not perpendicular to the plane: at 22.5 degrees a perpendicular
    // measure would give about 1.85 instead of 2.
    EXPECT_NEAR(Slope_PointHeight(slope, 3.0f, y + 2.0f, 7.0f), 2.0f, 1e-5f);
    // Both hinge points lie on the plane.
    EXPECT_NEAR(Slope_HeightAt(slope, 10, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(Slope_HeightAt(slope, 0, 0), 1.0f, 1e-5f);
}

TEST_F(SlopeTest, HeightRangeOverTheVertices)
{
    Hinge(10, 0, 0, 0, 0.0f, 2048);
    SectorVertex square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Sector sector{};
    sector.paVertices = square;
    sector.numVertices = 4;
    // At 45 degrees the height equals z, so the corners at z = 0 and z = 10 set the two ends of
    // the range.
    Slope_CalcHeightRange(slope, &sector);
    EXPECT_EQ(slope->lowest, 0.0f);
    EXPECT_NEAR(slope->highest, 10.0f, 1e-4f);
    sector.numVertices = 1; // a single vertex gives its height for both
    Slope_CalcHeightRange(slope, &sector);
    EXPECT_EQ(slope->lowest, slope->highest);
}

TEST_F(SlopeTest, HingeFromTheWallsVertices)
{
    SectorVertex corners[] = {{10, 0}, {0, 0}};
    Wall wall{};
    wall.pV1 = &corners[0];
    wall.pV2 = &corners[1];
    Slope_SetHingePair(slope, (3u << 16) | 1u);
    EXPECT_EQ(slope->hingePair, 0x30001u);
    Slope_SetHingeWall(slope, &wall);
    // Needs the wall set first: x and z come from its two vertices, pV1 giving hinge 1, and the
    // one height goes to both ends.
    Slope_SetHinge(slope, 2.5f);
    EXPECT_EQ(slope->hinge1X, 10.0f);
    EXPECT_EQ(slope->hinge2X, 0.0f);
    EXPECT_EQ(slope->hinge1Y, 2.5f);
    EXPECT_EQ(slope->hinge2Y, 2.5f);
}

TEST_F(SlopeTest, PlaneWordsTravelThroughTheStreamInOrder)
{
    Hinge(10, 0, 0, 0, 3.0f, 2048);
    TestSaveStream::Clear();
    // One function serves both directions; the callback passed in decides whether the words are
    // written or read.
    ASSERT_EQ(Slope_SaveRestorePlane(TestSaveStream::WriteBuffer, slope), 0);
    ASSERT_EQ(TestSaveStream::Bytes().size(), 19u * 4);
    Slope* copy = Slope_Create();
    TestSaveStream::Rewind();
    ASSERT_EQ(Slope_SaveRestorePlane(TestSaveStream::Read, copy), 0);
    EXPECT_EQ(copy->c, slope->c);
    EXPECT_EQ(copy->b, slope->b);
    EXPECT_EQ(copy->vOffset, slope->vOffset);
    EXPECT_EQ(copy->hinge1X, 10.0f);
    float first;
    memcpy(&first, TestSaveStream::Bytes().data(), 4);
    // Pins the start of the stream layout: the lowest height is the first of the 19 words.
    EXPECT_EQ(first, slope->lowest);
    EXPECT_NE(Slope_SaveRestorePlane(TestSaveStream::Read, copy), 0); // nothing left
    Slope_Free(copy);
}

TEST_F(SlopeTest, LifecycleTextsAndTheEmptySave)
{
    // Drops whatever SetUp logged, so the exact text comparisons see only the calls below.
    ts.ClearLog();
    EXPECT_EQ(Slope_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(Slope_SysRestore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Saving: Slope System (Success)\nRestoring: Slope System (Success)\n");
    // SetUp has already started the system, so this second start is refused with 1 and an error
    // line.
    EXPECT_EQ(Slope_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Slope_SysStartup: Attempt to restart Slope system\n");
}
