/*
 * Checks how the palette entries a caller requests become the palette handed to the driver.
 * Requested entries pass through gamma, brightness, tint and blend, and the result is read with
 * Display_GetDriverPalette, while Display_GetPaletteRange returns what was requested. Every test
 * but the last calls Start first; the last brings the module up and down by hand and checks return
 * codes and log texts.
 */
#include <cmath>
#include <vector>

#include "display_fixture.h"
#include "stepped_clock.h"

namespace
{
class DisplayPaletteTest : public DisplayFixture
{
};

TEST_F(DisplayPaletteTest, StartsWithAGreyRampThroughAnIdentityTable)
{
    Start();
    std::vector<uint32_t> requested(256);
    Display_GetPaletteRange(requested.data(), 0, 256);
    for (uint32_t i = 0; i < 256; ++i)
    {
        EXPECT_EQ(requested[i], Rgb(i, i, i));
        EXPECT_EQ(Display_GetDriverPalette()[i], Rgb(i, i, i));
    }
    EXPECT_EQ(Display_GetBrightness(), 255);
    EXPECT_EQ(Reg("Palette Tinting"), "Y");
    EXPECT_EQ(Reg("Gamma"), "0");
    EXPECT_EQ(Display_IsTintingEnabled(), 1);
}

TEST_F(DisplayPaletteTest, StoredSettingsAreReadAtInitialisation)
{
    // Both values must be stored before Start, because initialisation is where they are read. The
    // text "no thanks" leaves tinting off and stays in the store as it was written.
    Platform_SetBaseValue("Palette Tinting", "no thanks");
    Platform_SetBaseValue("Gamma", "-2");
    Start();
    EXPECT_EQ(Display_IsTintingEnabled(), 0);
    EXPECT_EQ(Display_GetGamma(), -2);
    EXPECT_EQ(Reg("Palette Tinting"), "no thanks");
}

TEST_F(DisplayPaletteTest, GammaAndBrightnessFollowTheCurve)
{
    Start();
    EXPECT_EQ(Display_SetGamma(2), 0);
    EXPECT_EQ(Reg("Gamma"), "2");
    // The setters answer the value that was in force before the call, so 255 here and 0 for gamma
    // above.
    EXPECT_EQ(Display_SetBrightness(200), 255);
    for (uint32_t i = 0; i < 256; ++i)
    {
        // Gamma 2 means an exponent of 1 / 0.8 = 1.25. Entry 128 gives 0.5^1.25 x 256 = 107.6,
        // then x 200 / 255 = 84.4, and the conversion cuts it to 84. The index is divided by 256,
        // not 255, so even entry 255 ends at 199 rather than 200.
        double v = std::pow(i / 256.0, 1.0 / 0.8) * 256.0 * 200 / 255.0;
        const uint32_t want = uint32_t(std::min(std::max(v, 0.0), 255.0));
        ASSERT_EQ(Display_GetDriverPalette()[i], Rgb(want, want, want)) << i;
    }
    // Out of range values change nothing and answer the value in force.
    EXPECT_EQ(Display_SetGamma(5), 2);
    EXPECT_EQ(Display_SetGamma(-5), 2);
    EXPECT_EQ(Display_SetBrightness(256), 200);
    EXPECT_EQ(Display_SetBrightness(-1), 200);
    EXPECT_EQ(Display_GetGamma(), 2);
}

TEST_F(DisplayPaletteTest, TintAndBlend)
{
    Start();
    uint32_t entries[3] = {Rgb(100, 50, 10), Rgb(255, 255, 255), Rgb(0, 0, 0)};
    Display_SetPaletteRange(entries, 0, 3);
    Display_SetTintColor(Rgb(255, 255, 255));
    EXPECT_EQ(Display_SetTintLevel(255), 0);
    // A white tint at full level: grey channels of 255 x L / 2550, L = 3r + 6g + b.
    const uint32_t l = 3 * 100 + 6 * 50 + 10;
    EXPECT_EQ(Display_GetDriverPalette()[0], Rgb(255 * l / 2550, 255 * l / 2550, 255 * l / 2550));
    // A black tint makes everything black.
    Display_SetTintColor(0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Display_GetDriverPalette()[i], 0u) << i;
    EXPECT_EQ(Display_SetTintLevel(0), 255);
    Display_SetBlendColor(Rgb(255, 0, 0));
    EXPECT_EQ(Display_SetBlendLevel(51), 0);
    // Level 51 is 51 / 255, one fifth of the way to the blend colour. Black gains a fifth of the
    // red, 51, and white loses a fifth of its green and blue, 255 - 51 = 204.
    EXPECT_EQ(Display_GetDriverPalette()[2], Rgb(51, 0, 0));
    EXPECT_EQ(Display_GetDriverPalette()[1], Rgb(255, 204, 204));
    EXPECT_EQ(Display_SetBlendLevel(300), 51); // refused
    // Unlike the tint and blend setters, this one answers the level in force after the call: 40
    // when accepted, and still 40 when -1 is refused.
    EXPECT_EQ(Display_SetOverlayLevel(40), 40);
    EXPECT_EQ(Display_SetOverlayLevel(-1), 40);
}

TEST_F(DisplayPaletteTest, TintingOffRefusesChangesButKeepsWhatIsSet)
{
    Start();
    Display_SetBlendColor(Rgb(0, 0, 255));
    Display_SetBlendLevel(255);
    Display_EnableTinting(0);
    EXPECT_EQ(Reg("Palette Tinting"), "N");
    EXPECT_EQ(Display_SetBlendLevel(0), 255);
    EXPECT_EQ(Display_SetTintLevel(100), 0);
    EXPECT_EQ(Display_SetOverlayColor(5), 0u);
    EXPECT_EQ(Display_SetOverlayColor(6), 0u);
    // Turning tinting off neither resets the blend nor rebuilds the palette without it, so entry 7
    // is still pure blue.
    EXPECT_EQ(Display_GetDriverPalette()[7], Rgb(0, 0, 255));
    Display_EnableTinting(1);
    EXPECT_EQ(Reg("Palette Tinting"), "Y");
    // The earlier call with level 0 was refused, so it is Display_EnableTinting(1) that clears the
    // level.
    EXPECT_EQ(Display_GetDriverPalette()[7], Rgb(7, 7, 7)); // blend level back to 0
}

TEST_F(DisplayPaletteTest, LocksProtectRequestedEntriesOnly)
{
    Start();
    Display_LockPaletteRange(10, 2);
    uint32_t entries[4] = {Rgb(1, 1, 1), Rgb(2, 2, 2), Rgb(3, 3, 3), Rgb(4, 4, 4)};
    const uint32_t version = Display_GetPaletteVersion();
    // Four source values are aimed at 9..12, of which 10 and 11 are locked. Skipped entries still
    // use up their source value, so entry 12 receives the fourth value and not the second. The
    // version rises by one for the call, not for each entry written.
    Display_SetPaletteRange(entries, 9, 4);
    EXPECT_EQ(Display_GetPaletteVersion(), version + 1);
    uint32_t got[4];
    Display_GetPaletteRange(got, 9, 4);
    EXPECT_EQ(got[0], Rgb(1, 1, 1));
    EXPECT_EQ(got[1], Rgb(10, 10, 10));
    EXPECT_EQ(got[2], Rgb(11, 11, 11));
    EXPECT_EQ(got[3], Rgb(4, 4, 4));
    // Locked entries still pass through the effects.
    Display_SetBlendColor(Rgb(255, 255, 255));
    Display_SetBlendLevel(255);
    EXPECT_EQ(Display_GetDriverPalette()[10], Rgb(255, 255, 255));
    uint8_t locks[256];
    Display_GetPaletteLocks(locks);
    EXPECT_EQ(locks[9] + locks[10] + locks[11] + locks[12], 2);
    Display_UnlockPaletteRange(0, 256);
    Display_SetPaletteLocks(locks);
    Display_GetPaletteLocks(locks);
    EXPECT_EQ(locks[11], 1);
    // A re-send without a source raises no version.
    Display_SetPaletteRange(nullptr, 0, 0);
    EXPECT_EQ(Display_GetPaletteVersion(), version + 1);
}

TEST_F(DisplayPaletteTest, RangesAreCutToThePalette)
{
    Start();
    std::vector<uint32_t> source(300, Rgb(9, 9, 9));
    for (int i = 0; i < 300; ++i) source[size_t(i)] = uint32_t(i + 1000);
    Display_SetPaletteRange(source.data(), 250, 50); // only 250..255 are written
    uint32_t got[256];
    Display_GetPaletteRange(got, 0, 256);
    EXPECT_EQ(got[255], 1005u);
    Display_SetPaletteRange(source.data(), -5, 10); // entries 0..4 from source 5..9
    Display_GetPaletteRange(got, 0, 256);
    EXPECT_EQ(got[0], 1005u);
    EXPECT_EQ(got[4], 1009u);
    EXPECT_EQ(got[5], Rgb(5, 5, 5));
    Display_SetPaletteRangeFrom(source.data(), 20, 100, 2);
    Display_GetPaletteRange(got, 0, 256);
    EXPECT_EQ(got[20], 1100u);
    Display_SetPaletteRange(source.data(), 256, 10);
    Display_SetPaletteRange(source.data(), 0, -10);
    Display_GetPaletteRange(got, 300, 5); // nothing copied
    // -10 plus 1000 reaches past the whole palette, so all 256 entries are locked before 250 to
    // 255 are released; 249 and 250 are the two sides of the cut.
    Display_LockPaletteRange(-10, 1000);
    Display_UnlockPaletteRange(250, 1000);
    uint8_t locks[256];
    Display_GetPaletteLocks(locks);
    EXPECT_EQ(locks[0], 1);
    EXPECT_EQ(locks[249], 1);
    EXPECT_EQ(locks[250], 0);
}

TEST_F(DisplayPaletteTest, FadesEndWhileTheGameClockIsPaused)
{
    Start();
    // The services clock never moves here; the fade reads the platform's clock.
    const SteppedHostClock clock(7);
    Display_FadeOut(700);
    EXPECT_EQ(Display_GetBrightness(), 0);
    // The fade lasts 700 on a clock stepping by 7, so it has to read the clock at least 700 / 7 =
    // 100 times before it can end.
    EXPECT_GE(clock.Readings(), 100u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Display_GetDriverPalette()[i], 0u);
    // A length of 0 goes straight to full brightness. The requested entries were kept through the
    // fade, so the grey ramp returns without being set again.
    Display_FadeIn(0);
    EXPECT_EQ(Display_GetBrightness(), 255);
    EXPECT_EQ(Display_GetDriverPalette()[200], Rgb(200, 200, 200));
}

TEST_F(DisplayPaletteTest, LifecycleTextsAndNoDriver)
{
    ModuleDesc desc{};
    EXPECT_EQ(Display_SysStartup(), 1); // no services yet: refused quietly
    ASSERT_EQ(Display_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Startup, Display_SysStartup);
    EXPECT_EQ(Display_SysInitialize(ts, &desc), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Display_SysInitialize: Attempt to reinitialize Display system");
    Display_SysShutdown();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Display_SysShutdown: Attempt to shutdown stopped Display module");
    ASSERT_EQ(Display_SysStartup(), 0);
    EXPECT_EQ(Display_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Display_SysStartup: Attempt to restart Display system");
    // Nothing is open: every forwarding call answers 1 without calling anything.
    DisplayBufferDesc d{};
    DisplayMode m{640, 480, 8, 0, nullptr, 0, {}};
    DisplayMode* out = nullptr;
    int count = 0;
    EXPECT_EQ(Display_LockBuffer(0, &d), 1);
    EXPECT_EQ(Display_UnlockBuffer(0, &d), 1);
    EXPECT_EQ(Display_Allocate(&m), 1);
    EXPECT_EQ(Display_SetDisplayMode(&m), 1);
    EXPECT_EQ(Display_GetDisplayMode(&out), 1);
    EXPECT_EQ(Display_GetDisplayModeList(&count, &out), 1);
    EXPECT_EQ(Display_PageFlip(), 1);
    EXPECT_EQ(Display_BlankBuffers(1, 1), 1);
    EXPECT_EQ(Display_DirtyRect(nullptr), 1);
    EXPECT_EQ(Display_RasterizerHook(nullptr), 1);
    EXPECT_EQ(Display_SetZeroPalette(), 1);
    // The pause calls differ from those above: they answer 0 even with nothing open.
    EXPECT_EQ(Display_SetPauseFunc(nullptr), 0);
    EXPECT_EQ(Display_GDIPause(), 0);
    EXPECT_EQ(Display_SysPause(), 0);
    EXPECT_EQ(Display_IsPaused(), 0);
    Display_SysShutdown();
    Display_SysTerminate();
    Display_SysTerminate();
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "Display_SysTerminate: Attempt to terminate non-initialized Display module");
}
} // namespace
