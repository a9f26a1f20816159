// Clip windows, wall edges and windows, the next depth's column rows, span clipping, the light
// model and the column-strip z-buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "eng/src/eclip.h"
#include "eng/src/eview.h"
#include "test_services.h"

namespace
{
class ClipTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Render_SetClipServices(ts);
        view = View{};
        view.width = kWidth;
        view.height = 100;
        view.left = 0;
        view.right = kWidth - 1;
        view.top = 0;
        view.bottom = 99;
        tops.assign(kWidth, 0);
        bottoms.assign(kWidth, 99);
        depthRow.assign(kWidth, 0);
        strips.assign(size_t(kWidth) * VIEW_STRIPS, ZBufElement{});
        counts.assign(kWidth, 0);
        columnDepth.assign(kWidth, 0);
        view.pColStripZBuf = strips.data();
        view.columnCount = counts.data();
        view.columnDepth = columnDepth.data();
        Render_ResetWindows(&view, nullptr, 20);
        RenderWindow.columnTops = tops.data();
        RenderWindow.columnBottoms = bottoms.data();
        RenderWindow.columnDepthRow = depthRow.data();
    }
    static constexpr int kWidth = 16;
    TestServices ts;
    View view;
    std::vector<int16_t> tops, bottoms, depthRow, columnDepth;
    std::vector<ZBufElement> strips;
    std::vector<uint8_t> counts;
};

TEST_F(ClipTest, PushNarrowsAndPopRestores)
{
    WallEdge e;
    wall_SetEdge(&e, 10.5f, 1.0f, 80.25f, -1.0f, 3, 6);
    EXPECT_EQ(e.topLast, 15.5f);
    EXPECT_EQ(e.topMin, 10);
    EXPECT_EQ(e.topMax, 15);
    EXPECT_EQ(e.bottomMax, 80);
    EXPECT_EQ(e.bottomMin, 75);
    EXPECT_EQ(e.lastColumn, 8);
    ASSERT_EQ(Render_AddActiveWindow(&e), 1);
    EXPECT_EQ(RenderWindow.top, 10);
    EXPECT_EQ(RenderWindow.bottom, 80);
    EXPECT_EQ(RenderWindow.innerTop, 15);
    EXPECT_EQ(RenderWindow.innerBottom, 75);
    EXPECT_EQ(RenderWindow.ceilingLimit, 9);
    EXPECT_EQ(RenderWindow.floorLimit, 81);
    EXPECT_EQ(RenderWindow.windowLeft, 3);
    EXPECT_EQ(RenderWindow.windowRight, 8);
    EXPECT_EQ(RenderWindow.parentTops, tops.data());
    EXPECT_EQ(Render_GetActiveWindowCount(), 2);
    Render_PopActiveWindow();
    EXPECT_EQ(RenderWindow.top, 0);
    EXPECT_EQ(RenderWindow.windowRight, kWidth - 1);
    Render_PopActiveWindow(); // nothing saved: nothing happens
    EXPECT_EQ(Render_GetActiveWindowCount(), 1);
}

TEST_F(ClipTest, The140thWindowIsRefusedAndLogged)
{
    WallEdge e;
    wall_SetEdge(&e, 0, 0, 99, 0, 0, kWidth);
    for (int i = 1; i < MAX_ACTIVEWINDOWS; ++i) ASSERT_EQ(Render_AddActiveWindow(&e), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    EXPECT_EQ(Render_AddActiveWindow(&e), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Render_AddActiveWindow:  exceeded MAX_ACTIVEWINDOWS\n");
}

TEST_F(ClipTest, WallEdgesBoundThePlanesByTheirFlags)
{
    struct Case
    {
        uint32_t flags;
        int32_t ceiling, floor;
    };
    // Edge rows 20..30 on top, 60..70 at the bottom.
    for (const Case& c : {Case{0, 29, 61}, Case{4, 29, 100}, Case{12, -1, 61}})
    {
        Render_ResetWindows(&view, nullptr, 20);
        Render_BeginSectorLists();
        Render_AddWallEdge(20.0f, 1.0f, 70.0f, -1.0f, 0, 11, c.flags);
        EXPECT_EQ(RenderWindow.ceilingLimit, c.ceiling) << c.flags;
        EXPECT_EQ(RenderWindow.floorLimit, c.floor) << c.flags;
    }
    int32_t count = 0;
    Render_GetSectorEdges(&count);
    EXPECT_EQ(count, 1);
    Render_AddWallEdge(0, 0, 0, 0, 0, 0, 0); // no columns: nothing added
    Render_GetSectorEdges(&count);
    EXPECT_EQ(count, 1);
}

TEST_F(ClipTest, EdgeAndWindowPoolsLogTheirLimits)
{
    for (int i = 0; i < MAXWALLEDGES; ++i) Render_AddWallEdge(0, 0, 99, 0, 0, 1, 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    Render_AddWallEdge(0, 0, 99, 0, 0, 1, 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Render_AddWallEdge:  exceeded MAXWALLEDGES\n");
    ts.ClearLog();
    // Sixty openings per sector; the next sector may add again.
    for (int i = 0; i < MAX_ADJOINING_SECTORS; ++i)
        Render_AddWallWindow(nullptr, 0, 0, 0, 99, 0, 0, 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    Render_AddWallWindow(nullptr, 0, 0, 0, 99, 0, 0, 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Render_AddWallWindow:  exceeded MAX_ADJOINING_SECTORS\n");
    Render_BeginSectorLists();
    Render_AddWallWindow(nullptr, 8 | 4, 0, 0, 99, 0, 0, 1);
    int32_t n = 0;
    WallWindowEntry* w = Render_GetSectorWindows(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(w[0].kind, 8);
    EXPECT_EQ(w[0].edge->kind, 8);
    ts.ClearLog();
    // Slot 0 is the full-window edge: 1127 more fill the pool.
    for (int i = 62; i < MAXWALLWINDOWS; ++i)
    {
        if (i % 50 == 0) Render_BeginSectorLists();
        Render_AddWallWindow(nullptr, 0, 0, 0, 99, 0, 0, 1);
    }
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    Render_BeginSectorLists();
    Render_AddWallWindow(nullptr, 0, 0, 0, 99, 0, 0, 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Render_AddWallWindow:  exceeded MAXWALLWINDOWS\n");
}

TEST_F(ClipTest, DroppingTheLastEdgeMergesItsBottomIntoThePrevious)
{
    Render_BeginSectorLists();
    Render_AddWallEdge(10, 0, 50, 0, 0, 4, 0);
    Render_AddWallEdge(12, 0, 70, 1, 4, 4, 0);
    Render_DropLastWallEdge();
    int32_t n = 0;
    WallEdge* e = Render_GetSectorEdges(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e[0].topFirst, 10);
    EXPECT_EQ(e[0].bottomFirst, 70);
    EXPECT_EQ(e[0].bottomMax, 73);
}

TEST_F(ClipTest, WindowClipsCloseColumnsTheOpeningMisses)
{
    std::vector<int16_t> curTops(kWidth, 10), curBottoms(kWidth, 50);
    std::vector<int16_t> nextTops(kWidth, -7), nextBottoms(kWidth, -7);
    std::vector<int16_t> lowTops(kWidth, -7), lowBottoms(kWidth, -7);
    WallEdge upper, lower;
    // Top rows 5 (above the current top) rising to 60 (below the current bottom).
    wall_SetEdge(&upper, 5.0f, 11.0f, 40.0f, 0.0f, 2, 6);
    wall_SetEdge(&lower, 20.0f, 0.0f, 8.0f, 0.0f, 10, 2);
    lower.kind = 8;
    const WallEdge* edges[2] = {&upper, &lower};
    Render_BuildWindowClips(&view, edges, 2, curTops.data(), nextTops.data(), curBottoms.data(),
                            nextBottoms.data(), lowTops.data(), lowBottoms.data(), 1);
    EXPECT_EQ(nextTops[0], 10);    // untouched columns are copied
    EXPECT_EQ(nextTops[2], 10);    // 5 is above the current top
    EXPECT_EQ(nextTops[3], 16);    // 16
    EXPECT_EQ(nextTops[6], 49);    // 49
    EXPECT_EQ(nextTops[7], 51);    // 60 is below the current bottom: the column closes
    EXPECT_EQ(nextBottoms[3], 40); // 40 is above the current bottom
    EXPECT_EQ(lowTops[10], 20);
    EXPECT_EQ(lowBottoms[10], 9); // 8 is above the current top: closed
    EXPECT_EQ(nextTops[10], 10);  // the lower opening leaves the plain rows alone
    EXPECT_EQ(lowTops[0], 10);
}

TEST_F(ClipTest, SpansAreTrimmedToOpenColumns)
{
    for (int x = 0; x < kWidth; ++x)
    {
        tops[size_t(x)] = int16_t(x < 4 ? 30 : 5);
        bottoms[size_t(x)] = int16_t(x > 11 ? 20 : 90);
    }
    RenderWindow.windowLeft = 1;
    RenderWindow.windowRight = 14;
    RenderWindow.innerTop = 30;
    RenderWindow.innerBottom = 20;
    struct Case
    {
        int32_t first, last, row, wantFirst, wantLast;
    };
    const Case cases[] = {
        {0, 15, 10, 4, 14},   // above innerTop only: the tops are tested
        {0, 15, 25, 4, 11},   // above innerTop and below innerBottom: both
        {0, 15, 95, 15, 14},  // below innerBottom only: every bottom is above the row
        {15, 20, 10, 21, 20}, // right of the window: empty
        {0, 0, 10, 1, 0},     // left of it: empty
    };
    for (const Case& c : cases)
    {
        int32_t a = c.first, b = c.last;
        Render_ClipSpanToWindow(&a, &b, c.row);
        EXPECT_EQ(a, c.wantFirst) << c.row;
        EXPECT_EQ(b, c.wantLast) << c.row;
    }
    // A window whose inner rows hold the row leaves the span as clamped.
    RenderWindow.innerTop = 0;
    RenderWindow.innerBottom = 99;
    int32_t a = 0, b = 15;
    Render_ClipSpanToWindow(&a, &b, 10);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 14);
}

// Windows of every shape over 200 columns: the span keeps its first and last columns that
// reach the row, as a column-by-column search finds them.
TEST_F(ClipTest, SpansAreTrimmedAsAColumnByColumnSearchTrimsThem)
{
    constexpr int kWide = 200;
    std::vector<int16_t> wideTops(kWide), wideBottoms(kWide);
    RenderWindow.columnTops = wideTops.data();
    RenderWindow.columnBottoms = wideBottoms.data();
    RenderWindow.windowLeft = 3;
    RenderWindow.windowRight = kWide - 4;
    RenderWindow.innerTop = 40;
    RenderWindow.innerBottom = 60;
    uint32_t seed = 5;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 40; ++round)
    {
        for (int x = 0; x < kWide; ++x)
        {
            // Runs of open and closed columns, with ragged tops and bottoms.
            const bool closed = (next() >> 28) < 3;
            wideTops[size_t(x)] = int16_t(closed ? 99 : next() % 50);
            wideBottoms[size_t(x)] = int16_t(closed ? 0 : 50 + next() % 50);
        }
        for (int y = 0; y < 100; y += 3)
        {
            const int32_t first = int32_t(next() % kWide), last = int32_t(next() % kWide);
            const ClipWindow& w = RenderWindow;
            auto reaches = [&](int32_t x)
            {
                return (y >= w.innerTop || wideTops[size_t(x)] <= y) &&
                       (y <= w.innerBottom || wideBottoms[size_t(x)] >= y);
            };
            int32_t wantA = std::max(first, w.windowLeft), wantB = std::min(last, w.windowRight);
            if (first > w.windowRight || last < w.windowLeft)
                wantA = last + 1, wantB = last;
            else
            {
                while (wantA <= wantB && !reaches(wantA)) ++wantA;
                while (wantB >= wantA && !reaches(wantB)) --wantB;
            }
            int32_t a = first, b = last;
            Render_ClipSpanToWindow(&a, &b, y);
            ASSERT_EQ(a, wantA) << round << " " << y << " " << first << " " << last;
            ASSERT_EQ(b, wantB) << round << " " << y << " " << first << " " << last;
        }
    }
}

struct LightCase
{
    const char* name;
    int32_t light, lightAdd, eyeOn, offset, flash;
    float distance;
    int32_t wantRow; // -1: unshaded
    int32_t wantLevel;
};
void PrintTo(const LightCase& c, std::ostream* os)
{
    *os << c.name;
}

class LightTest : public ClipTest, public ::testing::WithParamInterface<LightCase>
{
};

TEST_P(LightTest, RowAndLevelFollowTheShifts)
{
    const LightCase& c = GetParam();
    std::vector<uint8_t> colourMap(32 * 256), depthMap(128);
    for (int i = 0; i < 128; ++i) depthMap[size_t(i)] = uint8_t(1 + i / 4);
    view.lightAdd = c.lightAdd;
    view.viewLightOn = c.eyeOn;
    view.viewLightOffset = c.offset;
    view.flashLevel = c.flash;
    const uint8_t* row =
        Render_GetShadeRow(&view, colourMap.data(), depthMap.data(), c.distance, c.light);
    if (c.wantRow < 0)
        EXPECT_EQ(row, nullptr);
    else
        EXPECT_EQ(row, colourMap.data() + c.wantRow * 256);
    EXPECT_EQ(RenderWindow.lightShifted, (c.light + c.lightAdd) << 11);
    EXPECT_EQ(Render_GetLightLevel(&view, depthMap.data(), c.distance, c.light), c.wantLevel);
    // The window variants with the same light in the window give the same row.
    Render_SetWindowLight(&RenderWindow, c.light);
    EXPECT_EQ(Render_GetSectorShadeRow(&view, colourMap.data(), depthMap.data(), c.distance), row);
    EXPECT_EQ(Render_GetSectorShadeRowFixed(&view, colourMap.data(), depthMap.data(),
                                            Render_DistanceFixed(c.distance)),
              row);
    // The rows taken once for a wall pass, at every light offset the walls use.
    for (int32_t extra : {0, 3, -40, 40})
        EXPECT_EQ(Render_GetSectorShadeRows(&view, colourMap.data(), depthMap.data(), extra)
                      .At(c.distance),
                  Render_GetSectorShadeRowOffset(&view, colourMap.data(), depthMap.data(),
                                                 c.distance, extra))
            << extra;
    EXPECT_EQ(Render_GetSectorShadeRows(&view, nullptr, depthMap.data(), 0).At(c.distance),
              nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LightTest,
    ::testing::Values(
        // M = 5 + 2 + 10 = 17; fall-off 4 + 2 = 6; max(14, 17) = 17: row 14.
        LightCase{"Light20At64", 20, 0, 0, 0, 0, 64.0f, 14, 17 * 8 | 4},
        LightCase{"Light31IsUnshaded", 31, 0, 0, 0, 0, 5000.0f, -1, 255},
        LightCase{"LightAddReaches31", 29, 2, 0, 0, 0, 1.0f, -1, 255},
        // The eye light at distance 0 with depth-map entry 1: V = 31 - 1 = 30.
        LightCase{"EyeLightAtTheEye", 0, 0, 1, 0, 0, 0.0f, 1, 30 * 8 | 7},
        LightCase{"EyeLightDimmedByOffset", 0, 0, 1, 10, 0, 0.0f, 11, 20 * 8 | 5},
        LightCase{"FlashWithoutEyeLight", 0, 0, 0, 0, 2, 0.0f, -1, 255},
        // The minimum (light >> 2) + (light >> 3) + (light >> 1) holds however far.
        LightCase{"DarkFarAway", 4, 0, 0, 0, 0, 1000.0f, 28, 24},
        LightCase{"NegativeDistanceCountsAsZero", 16, 0, 0, 0, 0, -50.0f, 15, 16 * 8 | 4},
        // Beyond 32768 units the 16.16 distance saturates instead of turning negative.
        LightCase{"HugeDistanceSaturates", 30, 0, 1, 0, 0, 1e9f, 6, 25 * 8 | 6},
        LightCase{"NaNDistanceCountsAsZero", 16, 0, 0, 0, 0, __builtin_nanf(""), 15, 16 * 8 | 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipTest, SurfaceLevelComputesOnAt31AndOffsetsAddTheirExtra)
{
    std::vector<uint8_t> depthMap(128, 1);
    EXPECT_EQ(Render_GetLightLevel(&view, depthMap.data(), 3000.0f, 31), 255);
    EXPECT_LT(Render_GetSurfaceLightLevel(&view, depthMap.data(), 3000.0f, 31), 255);
    EXPECT_EQ(Render_GetSurfaceLightLevel(&view, depthMap.data(), 3000.0f, 32), 255);
    EXPECT_EQ(Render_GetLightLevelOffset(&view, depthMap.data(), 64.0f, 20, 3), 20 * 8 | 5);
    std::vector<uint8_t> colourMap(32 * 256);
    Render_SetWindowLight(&RenderWindow, 20);
    EXPECT_EQ(Render_GetSectorShadeRowOffset(&view, colourMap.data(), depthMap.data(), 64.0f, 3),
              colourMap.data() + 11 * 256);
    EXPECT_EQ(Render_GetSectorShadeRow(&view, nullptr, depthMap.data(), 64.0f), nullptr);
}

TEST_F(ClipTest, StripsRecordOpenColumnsUpTo30)
{
    Render_ResetStrips(&view);
    tops[5] = 40;
    bottoms[5] = 30; // closed
    wall_FillZBuffer(&view, 5, 10.0f, nullptr);
    EXPECT_EQ(counts[5], 0);
    tops[2] = -5; // above the view window: clamped
    wall_FillZBuffer(&view, 2, 10.0f, nullptr);
    ASSERT_EQ(counts[2], 1);
    EXPECT_EQ(strips[2 * VIEW_STRIPS].depth, 160); // 10 units in 1/16
    EXPECT_EQ(strips[2 * VIEW_STRIPS].top, 0);
    EXPECT_EQ(strips[2 * VIEW_STRIPS].bottom, 99);
    EXPECT_EQ(columnDepth[2], 160);
    wall_FillZBuffer(&view, 2, 5.0f, nullptr);
    EXPECT_EQ(columnDepth[2], 160); // the largest stays
    EXPECT_EQ(Render_GetDeepestStrip(), 160);
    for (int i = 2; i < VIEW_STRIPS; ++i) wall_FillZBuffer(&view, 2, 1.0f, nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    wall_FillZBuffer(&view, 2, 1.0f, nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Error), "wall_FillZBuffer:  out of strip space in column 2\n");
    EXPECT_EQ(counts[2], VIEW_STRIPS);
    // A new frame: the first strip sets the column depth even when smaller.
    Render_ResetStrips(&view);
    wall_FillZBuffer(&view, 2, 2.0f, nullptr);
    EXPECT_EQ(columnDepth[2], 32);
}

TEST_F(ClipTest, ObjectsFlagWritesTheDepthRowOnly)
{
    Render_ResetStrips(&view);
    Render_SetStripObjectsFlag(1);
    wall_FillZBuffer(&view, 7, 3.0f, nullptr);
    Render_SetStripObjectsFlag(0);
    EXPECT_EQ(depthRow[7], 48);
    EXPECT_EQ(counts[7], 0);
}

TEST(StripDepthTest, SaturatesToSixteenBits)
{
    EXPECT_EQ(Render_StripDepth(1.0f), 16);
    EXPECT_EQ(Render_StripDepth(2047.9f), 32766);
    EXPECT_EQ(Render_StripDepth(4096.0f), 32767);
    EXPECT_EQ(Render_StripDepth(1e12f), 32767);
    EXPECT_EQ(Render_StripDepth(-1e12f), -32768);
}
} // namespace

// An edge's row bounds are saturated where they are made: a top or bottom beyond the integer
// range keeps its side instead of turning into the far negative mark.
TEST(WallEdgeTest, RowBoundsBeyondTheIntegerRangeKeepTheirSide)
{
    WallEdge e{};
    wall_SetEdge(&e, 1.0e20f, 0.0f, -1.0e20f, 0.0f, 0, 4);
    EXPECT_EQ(e.topMin, INT32_MAX);
    EXPECT_EQ(e.topMax, INT32_MAX);
    EXPECT_EQ(e.bottomMin, INT32_MIN);
    EXPECT_EQ(e.bottomMax, INT32_MIN);
    wall_SetEdge(&e, NAN, 0.0f, 10.5f, 1.0f, 0, 4);
    EXPECT_EQ(e.topMin, 0);
    EXPECT_EQ(e.bottomMin, 10);
    EXPECT_EQ(e.bottomMax, 13);
}
