// The volume record reaches the sound system: the master volume to the shell, the effects and
// taunts groups and the stream scaled by the master volume (the recording sound driver of the
// fixtures is bound, so the groups are really set).
#include <gtest/gtest.h>

#include "driver_env.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/wav.h"
#include "win/src/frontend/iface.h"
#include "win/src/shell/platform.h"

namespace
{
class VolumesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        ModuleDesc desc{};
        ASSERT_TRUE(drivers.Start(ts, TestStorePath("volumes")));
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Wav_SysInitialize(ts, &desc), 0);
        Platform_SetBaseValue("Drivers Directory", DUSTREL_SOUND_FIXTURE_DIR);
        ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Sound_OpenDriver(nullptr), 0);
    }
    void TearDown() override
    {
        Sound_CloseDriver();
        Sound_SysShutdown();
    }
    TestServices ts;
    DriverModulesEnv drivers;
};

TEST_F(VolumesTest, TheRecordIsAppliedScaledByTheMasterVolume)
{
    struct Case
    {
        int32_t record[IFACE_VOLUMES]; // master, effects, taunts, cut-scene, music
        int32_t effects, taunts;
    };
    const Case cases[] = {
        {{127, 127, 64, 50, 30}, 127, 64},
        {{100, 127, 64, 50, 30}, 100, 50}, // integer divisions
        {{0, 127, 127, 127, 127}, 0, 0},   // master 0 silences everything
    };
    for (const Case& c : cases)
    {
        IFace_ApplyVolumes(c.record);
        EXPECT_EQ(MasterVolume, c.record[0]);
        EXPECT_EQ(Sound_GetGroupVolume(0), c.effects) << c.record[0];
        EXPECT_EQ(Sound_GetGroupVolume(1), c.taunts) << c.record[0];
    }
    // No record: the module's own, with the master volume the shell keeps.
    const int32_t own[IFACE_VOLUMES] = {127, 58, 20, 127, 28};
    IFace_SetVolumes(own);
    MasterVolume = 64;
    IFace_ApplyVolumes(nullptr);
    EXPECT_EQ(MasterVolume, 64);
    EXPECT_EQ(Sound_GetGroupVolume(0), 58 * 64 / 127);
    EXPECT_EQ(Sound_GetGroupVolume(1), 20 * 64 / 127);
}
} // namespace
