// The shell's state that lower layers read: the level summary's totals and rating.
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
} // namespace
