/*
 * Checks table-driven trigonometry, planar geometry, a random generator, fixed-point arithmetic
 * and float-to-integer conversion against exact constants or slower reference forms written as
 * lambdas inside the tests. Angles count 16384 units to a turn, so 4096 is a quarter turn. The
 * lookup tables are global and read zero until Math_InitTables runs, so the test of that state has
 * to run before any EmathTest case builds them. The random state is global too: the test of the
 * first random values needs it untouched, and several later ones set it themselves. The exhaustive
 * comparisons use fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "eng/src/ecvt.h"
#include "eng/src/math/emath.h"

namespace
{
// GoogleTest makes a fresh fixture for each test, so the tables are rebuilt before every TEST_F
// body; the plain TEST cases get no such call.
class EmathTest : public ::testing::Test
{
  protected:
    void SetUp() override { Math_InitTables(); }
};

// Gives the exact bit pattern, so a check can tell apart values that print alike. The copy through
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
} // namespace

// Depends on definition order: once an EmathTest case has run in the same process, the tables stay
// filled and both reads give 1. Shuffling or repeating the tests therefore breaks it.
TEST(EmathTablesTest, ReadZeroBeforeTheyAreBuilt)
{
    EXPECT_EQ(Math_CosTable[0], 0.0f);
    EXPECT_EQ(Math_Sin(4096), 0.0f);
}

TEST_F(EmathTest, TablesHoldTheirCheckValues)
{
    EXPECT_EQ(Math_Sin(4096), 1.0f);
    EXPECT_EQ(Math_CosTable[0], 1.0f);
    // This is the largest float below 1, one bit pattern under 0x3F800000, because the slightly
    // short turn puts the eighth-turn entry just under a true tangent of 1.
    EXPECT_EQ(Math_TanTable[2048], 0.99999994f);
    EXPECT_EQ(Bits(Math_TanTable[2048]), 0x3F7FFFFFu);
    // A quarter turn of 6.283185 falls just short of pi/2: a tiny positive cosine, a huge tangent.
    EXPECT_GT(Math_CosTable[4096], 0.0f);
    EXPECT_LT(Math_CosTable[4096], 1e-6f);
    EXPECT_GT(Math_TanTable[4096], 1e6f);
    EXPECT_TRUE(std::isfinite(Math_TanTable[4096]));
    // The tangent repeats every half turn, so 10240 folds back to entry 2048.
    EXPECT_EQ(Math_Tan(8192 + 2048), Math_TanTable[2048]);
}

TEST_F(EmathTest, QuadrantLookupsFollowTheTable)
{
    // Angle 4096 already belongs to the second quadrant, which reads entry 8192 - 4096 negated.
    // The tiny positive entry therefore comes back as a tiny negative cosine, not as zero.
    EXPECT_EQ(Math_Cos(4096), -Math_CosTable[4096]);
    EXPECT_LT(Math_Cos(4096), 0.0f);
    EXPECT_EQ(Math_Cos(8192), -1.0f);
    // Bits above the low 14 are dropped: 0x4000 + 100 becomes 100, and 0xF000 becomes 0x3000.
    EXPECT_EQ(Math_Sin(0x4000 + 100), Math_Sin(100));
    EXPECT_EQ(Math_Sin(0xF000), Math_Sin(0x3000));
    EXPECT_EQ(Math_Sin(12288), -1.0f);
    float s, c;
    // Angle 9192 lies in the third quadrant: the sine reads entry 12288 - 9192 = 3096, the cosine
    // entry 9192 - 8192 = 1000, both negated.
    Math_SinCos(8192 + 1000, &s, &c);
    EXPECT_EQ(s, -Math_CosTable[12288 - 9192]);
    EXPECT_EQ(c, -Math_CosTable[1000]);
    Math_SinCos(16383, &s, &c);
    EXPECT_EQ(s, -Math_CosTable[4095]);
    EXPECT_EQ(c, Math_CosTable[1]);
}

// The cosine entries fall from 1 towards 0, so the search rounds up to a whole unit. For 0.5 the
// true angle is about 2730.67, giving 2731; for -0.5 the arc cosine mirrors to 8192 - 2731 = 5461,
// and the arc sine is 4096 - 2731 = 1365 below a full turn, 15019. An input of 2 stops at entry 0,
// as 1 does.
TEST_F(EmathTest, ArcSearchesStopAtTheFirstEntryNotGreater)
{
    struct Case
    {
        const char* name;
        float v;
        int32_t arcCos, arcSin;
    } cases[] = {
        {"zero", 0.0f, 4096, 0},
        {"minus zero", -0.0f, 4096, 0},
        {"one", 1.0f, 0, 4096},
        {"minus one", -1.0f, 8192, 12288},
        {"minus half", -0.5f, 8192 - 2731, 15019},
        {"beyond one", 2.0f, 0, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Math_ArcCos(c.v), c.arcCos);
        EXPECT_EQ(Math_ArcSin(c.v), c.arcSin);
    }
}

TEST_F(EmathTest, ArcTangentsTruncateAndOnlyTheTwoArgumentOneMasks)
{
    // The result is signed and truncated: a ratio one float step below 1 falls just short of 2048
    // units and gives 2047.
    EXPECT_EQ(Math_ArcTan(1.0f), 2048);
    EXPECT_EQ(Math_ArcTan(0.99999994f), 2047);
    EXPECT_EQ(Math_ArcTan(-1.0f), -2048);
    EXPECT_EQ(Math_ArcTan2(1.0f, 0.0f), 4096);   // along +x
    EXPECT_EQ(Math_ArcTan2(0.0f, 1.0f), 0);      // along +z
    EXPECT_EQ(Math_ArcTan2(-1.0f, 0.0f), 12288); // -4096 masked
    EXPECT_EQ(Math_ArcTan2(0.0f, -1.0f), 8192);
}

// The quick arc tangent gives the wide one's units everywhere: whole multiples of an eighth
// of a turn (which lie on a unit's edge), a grid of small whole numbers, tiny and huge values,
// zeros of both signs, and a spread of arbitrary floats.
TEST_F(EmathTest, TheTwoArgumentArcTangentTruncatesAsTheWideOneDoes)
{
    // The reference works in long double and narrows only before truncating. Its turns-per-radian
    // factor lies slightly above 1/(2 pi), so an exact eighth of a turn comes out just over 2048
    // and truncates to 2048 instead of slipping to 2047.
    auto wide = [](float a, float b)
    {
        const long double r = atan2l(static_cast<long double>(a), static_cast<long double>(b));
        const int32_t units = cvtTrunc(
            static_cast<double>(r * static_cast<long double>(0.15915494309644432) * 16384.0L));
        // The unsigned cast keeps the two's complement bits, so the mask wraps negative angles:
        // -4096 becomes 12288, and both -8192 and 8192 become 8192.
        return static_cast<Angle>(static_cast<uint32_t>(units) & MATH_ANGLE_MASK);
    };
    // Signed zeros choose between 0 and half a turn through the sign of the second argument. A
    // tiny negative angle has to truncate to 0; rounding down would wrap it to 16383.
    std::vector<std::pair<float, float>> cases = {
        {0.0f, 0.0f},    {-0.0f, 0.0f},    {0.0f, -0.0f},  {-0.0f, -0.0f},    {1e-38f, 1.0f},
        {-1e-38f, 1.0f}, {1e30f, -1e-30f}, {3e38f, 3e38f}, {-3e38f, -1e-45f}, {1.0f, 1e-7f}};
    for (int a = -40; a <= 40; ++a)
        for (int b = -40; b <= 40; ++b) cases.emplace_back(float(a), float(b));
    uint32_t seed = 12345;
    auto next = [&]()
    {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int i = 0; i < 200000; ++i)
    {
        // The 24 random bits fit a float exactly and give -128 up to just under 128; the factor of
        // 1 to 16 then varies the magnitude.
        const float a = (float(next() >> 8) / 65536.0f - 128.0f) * float(1 + (next() & 15));
        const float b = (float(next() >> 8) / 65536.0f - 128.0f) * float(1 + (next() & 15));
        cases.emplace_back(a, b);
    }
    // Each mismatch is counted, but just the first four are printed, which keeps a broad failure
    // readable.
    int wrong = 0;
    for (const auto& [a, b] : cases)
        if (Math_ArcTan2(a, b) != wide(a, b) && ++wrong < 5)
            ADD_FAILURE() << a << ", " << b << ": " << Math_ArcTan2(a, b) << " not " << wide(a, b);
    EXPECT_EQ(wrong, 0);
    // The truncation turns NaN into INT32_MIN, whose low 14 bits are clear, so the expected angle
    // is 0.
    EXPECT_EQ(Math_ArcTan2(NAN, 1.0f), wide(NAN, 1.0f));
}

// The sine and cosine pick their entries and signs without a branch; for every angle they are
// the entries and signs the quadrant switch gave.
TEST_F(EmathTest, SineAndCosineAreTheQuadrantSwitchsForEveryAngle)
{
    // Folds a full turn onto the quarter-wave table, with every index within 0 to 4096. For
    // example, 5096 lies in the second quadrant: its sine is entry 1000 and its cosine is entry
    // 3096 negated.
    auto switched = [](Angle angle, float* sine, float* cosine)
    {
        const uint32_t a = angle & MATH_ANGLE_MASK;
        const float* c = Math_CosTable;
        switch (a >> 12)
        {
            case 0:
                *sine = c[4096 - a];
                *cosine = c[a];
                break;
            case 1:
                *sine = c[a - 4096];
                *cosine = -c[8192 - a];
                break;
            case 2:
                *sine = -c[12288 - a];
                *cosine = -c[a - 8192];
                break;
            // After masking, the quadrant number is at most 3, so this is the last quarter, 12288
            // to 16383, and 16384 - a stays between 1 and 4096.
            default:
                *sine = -c[a - 12288];
                *cosine = c[16384 - a];
                break;
        }
    };
    int wrong = 0;
    // The counter is wider than 16 bits because a 16-bit one would wrap before exceeding 0xFFFF.
    // The range covers four full turns, so the dropped high bits are tested too.
    for (uint32_t angle = 0; angle <= 0xFFFF; ++angle)
    {
        float s = 0, c = 0, ws = 0, wc = 0;
        Math_SinCos(static_cast<Angle>(angle), &s, &c);
        switched(static_cast<Angle>(angle), &ws, &wc);
        // Comparing bytes also catches a zero of the wrong sign, which a float comparison would
        // accept.
        if ((memcmp(&s, &ws, 4) != 0 || memcmp(&c, &wc, 4) != 0) && ++wrong < 5)
            ADD_FAILURE() << angle << ": " << s << " " << c << " not " << ws << " " << wc;
    }
    EXPECT_EQ(wrong, 0);
}

// Where truncation is most fragile, next to every whole unit of every octant, the quick forms
// give what the wide arc tangent gives.
TEST_F(EmathTest, TheTwoArgumentArcTangentTruncatesAsTheWideOneNextToEveryUnit)
{
    auto wide = [](float a, float b)
    {
        const long double r = atan2l(static_cast<long double>(a), static_cast<long double>(b));
        const int32_t units = cvtTrunc(
            static_cast<double>(r * static_cast<long double>(0.15915494309644432) * 16384.0L));
        return static_cast<Angle>(static_cast<uint32_t>(units) & MATH_ANGLE_MASK);
    };
    int wrong = 0;
    for (int unit = -8192; unit <= 8192; ++unit)
        for (const double offset : {-1e-3, -1e-4, -2e-6, 0.0, 2e-6, 1e-4, 1e-3, 0.5})
        {
            // Inverts the unit conversion to aim a direction just before, on or just after a whole
            // unit.
            const double radians = (unit + offset) / (0.15915494309644432 * 16384.0);
            for (const double length : {1.0, 37.5, 3e-3})
            {
                // Rounding to float can turn the direction by up to about 0.00015 of a unit, more
                // than the smallest offsets. The expected value is therefore computed from the
                // rounded pair, not from unit.
                const float a = static_cast<float>(std::sin(radians) * length);
                const float b = static_cast<float>(std::cos(radians) * length);
                if (Math_ArcTan2(a, b) != wide(a, b) && ++wrong < 5)
                    ADD_FAILURE() << a << ", " << b << ": " << Math_ArcTan2(a, b) << " not "
                                  << wide(a, b);
            }
        }
    EXPECT_EQ(wrong, 0);
}

// Rounding to the nearest whole number, ties to even, as nearbyint rounds, up to the ends of
// the 32-bit range; beyond them and for NaN the x86 conversion's INT32_MIN.
TEST_F(EmathTest, RoundingToNearestKeepsTiesEvenAndTheRangeEnds)
{
    // 0.49999999999999994 is the double just below one half; adding 0.5 and rounding down would
    // wrongly give 1. 2147483647.5 ties to the even 2147483648, which no longer fits, while
    // -2147483648.5 ties to -2147483648, which does.
    const struct
    {
        double v;
        int32_t want;
    } cases[] = {{0.5, 0},
                 {1.5, 2},
                 {2.5, 2},
                 {-0.5, 0},
                 {-1.5, -2},
                 {-2.5, -2},
                 {0.49999999999999994, 0},
                 {2147483647.4, 2147483647},
                 {2147483647.5, INT32_MIN},
                 {-2147483648.4, INT32_MIN + 0},
                 {-2147483648.5, INT32_MIN},
                 {1e300, INT32_MIN},
                 {NAN, INT32_MIN},
                 {-0.0, 0},
                 {1234567.5, 1234568}};
    for (const auto& c : cases) EXPECT_EQ(cvtNear(c.v), c.want) << c.v;
    uint32_t seed = 99;
    for (int i = 0; i < 100000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // Stays within the 32-bit range, so the cast below is defined. When the low ten bits of
        // the seed are zero the divisor is 1 and 0.5 is added, which makes an exact tie.
        const double v = (double(seed) - 2147483648.0) / double(1 + (seed & 1023)) +
                         ((seed & 3) == 0 ? 0.5 : 0.0);
        // nearbyint follows the current rounding mode, so this comparison relies on the default of
        // nearest with ties to even.
        ASSERT_EQ(cvtNear(v), static_cast<int32_t>(std::nearbyint(v))) << v;
    }
}

TEST_F(EmathTest, AngleDiffTakesTheShortestTurnWithBothEnds)
{
    // A half turn is equally short both ways; the sign follows the plain difference, so both 8192
    // and -8192 can be returned.
    EXPECT_EQ(Math_AngleDiff(0, 8192), 8192);
    EXPECT_EQ(Math_AngleDiff(8192, 0), -8192);
    // The raw difference of 100 - 16000 = -15900 gains a full turn of 16384 and becomes 484.
    EXPECT_EQ(Math_AngleDiff(16000, 100), 484);
    EXPECT_EQ(Math_AngleDiff(100, 16000), -484);
    EXPECT_EQ(Math_AngleDiff(0xC000 | 5, 7), 2); // only the low 14 bits count
}

TEST_F(EmathTest, LengthsAndScalingHalveAndLeaveZeroAlone)
{
    EXPECT_EQ(Math_Length2D(3.0f, 4.0f), 5.0f);
    // The plain sum of squares would be about 4.0e38, above the float limit of about 3.4e38.
    // Halved sides give 1e38, whose root 1e19 is doubled back to 2e19.
    EXPECT_FLOAT_EQ(Math_Length2D(1.2e19f, 1.6e19f), 2e19f); // the unhalved squares would overflow
    // The estimate is the larger side plus half the smaller: sides 3 and 4 give 5.5 where the true
    // distance is 5.
    EXPECT_EQ(Math_ApproxDist2D(1.0f, 1.0f, 4.0f, -3.0f), 4.0f + 3.0f - 1.5f);
    float x = 0.0f, z = 0.0f;
    Math_SetLength2D(&x, &z, 10.0f);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(z, 0.0f);
    // The sevens are markers: a zero vector must still overwrite both outputs with zero.
    float ux = 7.0f, uz = 7.0f;
    EXPECT_EQ(Math_Normalize2D(0.0f, 0.0f, &ux, &uz), 0.0f);
    EXPECT_EQ(ux, 0.0f);
    EXPECT_EQ(uz, 0.0f);
    EXPECT_EQ(Math_Normalize2D(0.0f, -2.0f, &ux, &uz), 2.0f);
    EXPECT_EQ(uz, -1.0f);
    x = 3.0f;
    z = 4.0f;
    Math_SetLength2D(&x, &z, 10.0f);
    EXPECT_FLOAT_EQ(x, 6.0f);
    EXPECT_FLOAT_EQ(z, 8.0f);
    Math_ScaleLength2D(&x, &z, -0.0f, 1.0f); // a zero current length leaves it
    EXPECT_FLOAT_EQ(x, 6.0f);
    // The return value is the length after clamping: 10 is under the limit of 20 and stays, then a
    // limit of 5 halves (6, 8) to (3, 4).
    EXPECT_EQ(Math_ClampLength2D(&x, &z, 20.0f), 10.0f);
    EXPECT_EQ(Math_ClampLength2D(&x, &z, 5.0f), 5.0f);
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(z, 4.0f);
}

TEST_F(EmathTest, MovesAddDistanceAlongTheYaw)
{
    float x = 1.0f, z = 1.0f;
    // The sine of 4096 is exactly 1, so x is compared exactly; the cosine is only nearly zero, so
    // z gets a tolerance.
    Math_MovePoint2D(&x, &z, 4096, 2.0f); // along +x
    EXPECT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(z, 1.0f);
    MoveVector2D m2{0.0f, 0.0f, 5.0f, 0};
    Math_MoveAlong2D(&m2);
    EXPECT_EQ(m2.z, 5.0f);
    // A pitch of a quarter turn sends the whole distance into y and leaves just a rounding remnant
    // for z.
    MoveVector m3{0.0f, 0.0f, 0.0f, 4.0f, 4096, 0};
    Math_MoveAlong3D(&m3);
    EXPECT_EQ(m3.y, 4.0f);
    EXPECT_NEAR(m3.z, 0.0f, 1e-6f);
}

TEST_F(EmathTest, VectorToPolarHandlesVerticalAndZeroVectors)
{
    // The 77 and 1234 are markers that show which angles get written. A vertical vector has no
    // heading, so its yaw is kept while its pitch is replaced.
    MoveVector up{0.0f, 5.0f, 0.0f, 0.0f, 77, 1234};
    Math_VectorToPolar3D(&up);
    EXPECT_EQ(up.distance, 5.0f);
    EXPECT_EQ(up.pitch, 4096);
    EXPECT_EQ(up.yaw, 1234);
    MoveVector down{0.0f, -5.0f, 0.0f, 0.0f, 77, 1234};
    Math_VectorToPolar3D(&down);
    // The downward pitch is -4096 kept in 16 bits, not masked to 14 bits, which would give 0x3000.
    EXPECT_EQ(down.pitch, 0xF000);
    // With no direction at all, the old distance of 9 is cleared and both angles stay as they
    // were.
    MoveVector none{0.0f, 0.0f, 0.0f, 9.0f, 77, 1234};
    Math_VectorToPolar3D(&none);
    EXPECT_EQ(none.distance, 0.0f);
    EXPECT_EQ(none.pitch, 77);
    EXPECT_EQ(none.yaw, 1234);
    MoveVector slant{3.0f, -4.0f, 0.0f, 0.0f, 0, 0};
    Math_VectorToPolar3D(&slant);
    EXPECT_EQ(slant.distance, 5.0f);
    EXPECT_EQ(slant.yaw, 4096);
    // The pitch comes from the height over the horizontal length, -4 / 3, or about -2418 units;
    // the signed cast recovers it from the unsigned field.
    EXPECT_EQ(static_cast<int16_t>(slant.pitch), Math_ArcTan(-4.0f / 3.0f));
    EXPECT_LT(static_cast<int16_t>(slant.pitch), 0);
}

// The result is 1 when the edge lies towards +x at the point's z, 0 when the point is on the edge,
// and -1 otherwise.
TEST_F(EmathTest, EdgeCrossingCases)
{
    // On the sloping edge from (5, 0) to (6, 10), x is 5.5 at z = 5: a point at 0 gives 1, at 5.5
    // gives 0 and at 7 gives -1. Swapping the endpoints must not matter.
    struct Case
    {
        const char* name;
        float px, pz, x0, z0, x1, z1;
        int result;
    } cases[] = {
        {"on a vertex", 5, 0, 5, 0, 6, 10, 0},
        {"endpoint z, edge right", 0, 0, 5, 0, 6, 10, 1},
        {"endpoint z, edge reversed", 0, 10, 6, 10, 5, 0, 1},
        {"general, right", 0, 5, 5, 0, 6, 10, 1},
        {"general, left", 9, 5, 5, 0, 6, 10, -1},
        {"general, on it", 5.5f, 5, 5, 0, 6, 10, 0},
        {"general, outside z", 0, 11, 5, 0, 6, 10, -1},
        {"general, beyond larger x", 7, 5, 5, 0, 6, 10, -1},
        {"vertical, right", 0, 3, 2, 0, 2, 4, 1},
        {"vertical, on it", 2, 3, 2, 4, 2, 0, 0},
        {"vertical, left", 3, 3, 2, 0, 2, 4, -1},
        {"vertical, out of range", 0, 5, 2, 0, 2, 4, -1},
        {"horizontal, right", 0, 1, 2, 1, 4, 1, 1},
        {"horizontal, on it", 3, 1, 4, 1, 2, 1, 0},
        {"horizontal, left", 5, 1, 2, 1, 4, 1, -1},
        {"horizontal, other z", 0, 2, 2, 1, 4, 1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Math_EdgeCrossing(c.px, c.pz, c.x0, c.z0, c.x1, c.z1), c.result);
    }
}

TEST_F(EmathTest, SideOfLineUsesItsTolerance)
{
    // Line along +y from the origin: c(P) = Px * 1.
    EXPECT_EQ(Math_PointsSideOfLine(0, 0, 0, 1, 1, 5, 2, 5), 1);
    EXPECT_EQ(Math_PointsSideOfLine(0, 0, 0, 1, 1, 5, -2, 5), 0);
    EXPECT_EQ(Math_PointsSideOfLine(0, 0, 0, 1, -1, 5, -2, 5), 2);
    // A point 0.0005 off the line counts for either side: it joins a point on the line here and a
    // clearly negative one in the next check.
    EXPECT_EQ(Math_PointsSideOfLine(0, 0, 0, 1, -0.0005f, 5, 0.0f, 5), 1);
    EXPECT_EQ(Math_PointsSideOfLine(0, 0, 0, 1, -0.0005f, 5, -1.0f, 5), 2);
}

TEST_F(EmathTest, SegmentAgainstCircle)
{
    // The segment runs 10 units along +x, so it reaches the circle's near edge at x = 4; the one
    // of length 2 below does not.
    MathSegment toward{0, 0, 0, 0, 10.0f, 1.0f, 0.0f};
    EXPECT_EQ(Math_SegmentHitsCircle(5.0f, 0.0f, 1.0f, &toward), 1);
    EXPECT_EQ(Math_SegmentHitsCircle(5.0f, 3.0f, 1.0f, &toward), 0);   // passes beside
    EXPECT_EQ(Math_SegmentHitsCircle(200.0f, 0.0f, 1.0f, &toward), 0); // too far to test
    MathSegment shortOne{0, 0, 0, 0, 2.0f, 1.0f, 0.0f};
    EXPECT_EQ(Math_SegmentHitsCircle(5.0f, 0.0f, 1.0f, &shortOne), 0); // ends before it
}

// Needs the generator's untouched starting state, so it stands ahead of the other random tests.
// The values show the step: the state shifts right by one, and when the bit shifted out is 1,
// 0xA3000000 is XORed in, as from 0x1D08E26B to 0xAD847135.
TEST(EmathRandTest, FirstValuesFromTheInitialState)
{
    EXPECT_EQ(Math_GetRandState(), 0x742389ACu);
    EXPECT_EQ(Math_Rand(), 0x3A11C4D6u);
    EXPECT_EQ(Math_Rand(), 0x1D08E26Bu);
    EXPECT_EQ(Math_Rand(), 0xAD847135u);
    EXPECT_EQ(Math_Rand(), 0xF5C2389Au);
}

TEST(EmathRandTest, RandFloatStaysBelowItsLimit)
{
    Math_SetRandState(0x742389ACu);
    // A zero limit still uses up a step, moving the state to 0x3A11C4D6, so the next call works on
    // 0x1D08E26B.
    EXPECT_EQ(Math_RandFloat(0.0f), 0.0f);
    // 0x1D08E26B is positive but beyond 4 * 65536: the low half is scaled.
    EXPECT_EQ(Math_RandFloat(4.0f), static_cast<float>(((0xE26Bll * 262144) >> 16) / 65536.0));
    Math_SetRandState(0x20000); // the step gives 0x10000, below the limit
    EXPECT_EQ(Math_RandFloat(4.0f), 1.0f);
    for (int i = 0; i < 1000; i++)
    {
        const float r = Math_RandFloat(3.5f);
        ASSERT_GE(r, 0.0f);
        // The limit is never reached because the low half is at most 65535: for 3.5 the largest
        // scaled value is 229372 / 65536, about 3.49994.
        ASSERT_LT(r, 3.5f);
        const float s = Math_RandFloatSkip(2.0f);
        ASSERT_GE(s, 0.0f);
        ASSERT_LT(s, 2.0f);
    }
}

// The scaling picks between the state and its scaled low half without a branch; it gives what
// the branching form gave for every state class and limit, the range's ends included.
TEST(EmathRandTest, RandFloatScalesAsTheBranchingFormDid)
{
    // Takes the state after the step and works in 1/65536 units. A state already inside the range
    // is used as it is; otherwise its low 16 bits are scaled to the limit.
    auto branching = [](uint32_t state, float limit)
    {
        const int32_t s = static_cast<int32_t>(state);
        const int64_t l = cvtNear(static_cast<double>(limit) * 65536.0);
        int32_t r;
        // The sign test matters: a negative state is also below a positive limit and would
        // otherwise give a negative result.
        if (s >= 0 && s < l)
            r = s;
        else
            r = static_cast<int32_t>(
                static_cast<uint64_t>((static_cast<int64_t>(s & 0xFFFF) * l) >> 16));
        return static_cast<float>(static_cast<double>(r) * 1.52587890625e-5);
    };
    // 40000 * 65536 does not fit 32 bits, so the conversion gives INT32_MIN and the scaling runs
    // with a negative limit; -1 also gives results at or below zero.
    const float limits[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.5f, 30.0f, 16384.0f, -1.0f, 40000.0f};
    uint32_t seed = 99;
    int wrong = 0;
    for (int i = 0; i < 20000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // Every class: small positive, near a limit, large positive and negative states.
        const uint32_t states[] = {seed, seed & 0x3FFFF, seed | 0x80000000u, seed & 0xFFFF,
                                   static_cast<uint32_t>(i) << 16};
        for (const uint32_t state : states)
            for (const float limit : limits)
            {
                // The state is set twice so that Math_RandFloat takes the same step whose result
                // is handed to the reference.
                Math_SetRandState(state);
                const uint32_t next = Math_Rand();
                Math_SetRandState(state);
                if (Math_RandFloat(limit) != branching(next, limit) && ++wrong < 5)
                    ADD_FAILURE() << std::hex << next << " " << limit;
            }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(EmathRandTest, SkipTakesAtMostSevenSteps)
{
    for (int i = 0; i < 50; i++)
    {
        const uint32_t start = Math_GetRandState();
        const uint32_t got = Math_RandSkip();
        Math_SetRandState(start);
        // Skipping zero steps is allowed, so an unchanged state already counts as found before up
        // to seven steps are replayed.
        bool found = got == start;
        for (int n = 1; n <= 7 && !found; n++) found = Math_Rand() == got;
        ASSERT_TRUE(found);
        Math_SetRandState(got);
    }
}

TEST(EmathFixedTest, MultiplyAndDivide)
{
    // Values are 16.16 fixed point. A zero divisor gives the dividend shifted left by 16, the same
    // as a raw divisor of 1.
    EXPECT_EQ(Math_FixedDiv(3, 0), 0x30000);
    EXPECT_EQ(Math_FixedMul(0x10000, 0x10000), 0x10000);
    // The product is shifted down, which rounds towards minus infinity: -1 stays -1, whereas the
    // division below takes -0.5 to 0.
    EXPECT_EQ(Math_FixedMul(-1, 1), -1);
    EXPECT_EQ(Math_FixedDiv(-0x30000, 0x20000), -0x18000);
    EXPECT_EQ(Math_FixedDiv(-1, 0x20000), 0); // toward zero
    // The full product is -2^47, so it needs a 64-bit intermediate before the shift.
    EXPECT_EQ(Math_FixedMul(INT32_MIN, 0x10000), INT32_MIN);
}

TEST(EmathConvertTest, TruncateAndNearestAsTheProcessorDoes)
{
    EXPECT_EQ(cvtTrunc(-1.5f), -1);
    EXPECT_EQ(cvtTrunc(2.99f), 2);
    EXPECT_EQ(cvtNear(2.5f), 2);
    EXPECT_EQ(cvtNear(3.5f), 4);
    EXPECT_EQ(cvtNear(-2.5f), -2);
    EXPECT_EQ(cvtTrunc(NAN), INT32_MIN);
    EXPECT_EQ(cvtTrunc(3e9f), INT32_MIN);
    EXPECT_EQ(cvtNear(-3e9), INT32_MIN);
    // The largest int32_t is exact as a double; as a float it would round to 2147483648 and fall
    // out of range.
    EXPECT_EQ(cvtTrunc(2147483647.0), 2147483647);
    EXPECT_EQ(cvtTrunc(-2147483648.9), INT32_MIN);
}

// The saturating conversion takes the processor's instruction first, and the run-time rounding
// is that instruction: every float must give what the branching forms give, the range ends,
// NaN and the infinities included.
TEST(EmathConvertTest, SaturatingTruncationMatchesItsBranchesOverEveryExponent)
{
    // NaN has to be handled first, since it fails both range comparisons and would reach the cast,
    // which is undefined for it.
    auto saturated = [](float v)
    {
        if (v != v) return 0;
        // The bound is 2^31 - 128, the largest float below 2^31. That value itself already
        // saturates to INT32_MAX.
        if (v >= 2147483520.0f) return INT32_MAX;
        if (v <= -2147483648.0f) return INT32_MIN;
        return static_cast<int32_t>(v);
    };
    // A failed ASSERT leaves just this lambda, so the loops go on to the next value.
    auto check = [&](float given)
    {
        // Through memory, so no compiler folds the conversions of the constants below.
        volatile float kept = given;
        const float v = kept;
        ASSERT_EQ(cvtTruncSat(v), saturated(v)) << v;
        ASSERT_EQ(cvtNearRun(v), cvtNear(v)) << v;
        ASSERT_EQ(cvtTruncRun(v), cvtTrunc(v)) << v;
    };
    const float edges[] = {
        0.0f,           -0.0f,         0.5f,           -0.5f,         1.5f,
        -2.5f,          2147483520.0f, -2147483520.0f, 2147483648.0f, -2147483648.0f,
        -2147483904.0f, 4294967296.0f, INFINITY,       -INFINITY,     NAN,
        -NAN,           8388607.5f,    -8388608.5f,    1e-40f,        3e38f};
    for (float v : edges) check(v);
    uint32_t seed = 7;
    for (int i = 0; i < 200000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        float v;
        // Reusing the random bits as a float reaches all kinds of exponents, with subnormals,
        // infinities and NaNs among them.
        memcpy(&v, &seed, 4);
        check(v);
        // Next to the 32-bit range ends, where the forms could part.
        const float near = std::ldexp(1.0f + float(seed >> 9) / 8388608.0f, 30 + int(seed & 1));
        // The value lies in [2^30, 2^32), so the samples fall on both sides of the limit at 2^31,
        // and the negated ones do the same at -2^31.
        check(near);
        check(-near);
    }
}

// The four-lane form gives each lane what the one-value form gives, also when a single lane
// needs the slow path (its neighbours must come out right alongside it).
TEST(EmathConvertTest, FourLaneSaturatingTruncationMatchesEachLane)
{
    const float values[] = {
        0.0f,          -0.0f,          0.5f,           -2.5f,         2147483520.0f, -2147483520.0f,
        2147483648.0f, -2147483648.0f, -2147483904.0f, 4294967296.0f, INFINITY,      -INFINITY,
        NAN,           123456.75f,     -7.25f,         3e38f};
    constexpr int n = int(sizeof(values) / sizeof(values[0]));
    uint32_t seed = 11;
    for (int i = 0; i < 20000; ++i)
    {
        float in[4];
        int32_t out[4];
        for (float& v : in)
        {
            // About one lane in sixteen draws a special value, so rows mixing one such lane with
            // ordinary ones are common; the rest lie between 0 and about 714.
            seed = seed * 1664525u + 1013904223u;
            // Mostly ordinary rows and depths, now and then one of the range's ends.
            v = (seed >> 28) == 0 ? values[(seed >> 8) % n]
                                  : float(int32_t(seed >> 4) % 5000) / 7.0f;
        }
        cvtTruncSat4(in, out);
        // The one-value form serves as the reference here; the preceding test checks it against
        // its own branches.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], cvtTruncSat(in[k])) << in[k];
    }
}
