// The shell's state that lower layers read: the level summary's totals and rating, and the
// view-box table's count and scaling.
#include <gtest/gtest.h>

#include <cstring>

#include "util/src/shellstate.h"

namespace
{
TEST(Rating, FromTheFifteenCounters)
{
    struct Case
    {
        int index;
        int32_t value;
        int32_t rating;
    } cases[] = {{-1, 0, 0}, {14, 1000, 1000}, {4, 1, -5}, {12, 1, 100}, {2, 3, 75}};
    for (const Case& c : cases)
    {
        int32_t s[MAIN_STATS] = {};
        if (c.index >= 0) s[c.index] = c.value;
        EXPECT_EQ(Shell_ComputeRating(s), c.rating) << c.index;
    }
    memset(LevelStats, 0, sizeof(LevelStats));
    memset(GameStats, 0, sizeof(GameStats));
    LevelStats[0] = 2;
    LevelStats[14] = 500;
    Shell_AccumulateLevelStats();
    Shell_AccumulateLevelStats();
    EXPECT_EQ(GameStats[0], 4);
    EXPECT_EQ(GameStats[14], 1000);
}
// Entries before the terminating zero-width one, entry 0 counted; a rectangle moves by its old
// size and takes the entry's fractions, rounded; a size without an entry leaves it.
TEST(ViewBoxes, CountAndScaledRectangles)
{
    EXPECT_EQ(Main_GetViewBoxCount(), 17);
    int32_t x = 10, y = 20, w = 320, h = 200;
    Main_ScaleViewBox(2, &x, &y, &w, &h);
    EXPECT_EQ(x, 10 + 80);
    EXPECT_EQ(y, 20 + 50);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 83); // 200 x 0.4166667, rounded
    for (int32_t size : {99, MAIN_VIEWBOX_ENTRIES, -1})
    {
        x = 1, y = 2, w = 3, h = 4;
        Main_ScaleViewBox(size, &x, &y, &w, &h);
        EXPECT_EQ(x + y + w + h, 10) << size;
    }
}
} // namespace
