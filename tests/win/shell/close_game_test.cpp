// Closing a game stops the network side, the driver included.
#include <gtest/gtest.h>

#include "driver_env.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/fileutil.h"
#include "util/src/network.h"
#include "util/src/res.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"

namespace
{
class CloseGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        ASSERT_TRUE(drivers.Start(ts, TestStorePath("closegame")));
        // The folder is set before the modules start and ends in a slash; the test then names its
        // driver by file name alone.
        Platform_SetBaseValue("Drivers Directory", DUSTREL_NET_FIXTURE_DIR "/");
        ASSERT_TRUE(
            StartModules(ts, {TEST_MODULE(Res), TEST_MODULE(FileUtil), TEST_MODULE(Network)}));
        Main_ResetGameGlobals();
    }
    uintptr_t BoundDriver()
    {
        // Zeroed first, so that a field the call leaves alone reads as 0, the value that stands
        // for no driver.
        NetworkStats stats{};
        Network_GetStats(&stats);
        return stats.boundDriver;
    }
    TestServices ts;
    DriverModulesEnv drivers;
};

TEST_F(CloseGameTest, ClosingAGameStopsTheNetworkDriver)
{
    ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
    // The driver and GameType are both non-zero before the game is closed, so the zeros afterwards
    // come from Main_CloseGame and not from SetUp.
    ASSERT_NE(BoundDriver(), 0u);
    GameType = 4;
    EXPECT_EQ(Main_CloseGame(), 1);
    EXPECT_EQ(BoundDriver(), 0u);
    EXPECT_EQ(GameType, 0u);
}
} // namespace
