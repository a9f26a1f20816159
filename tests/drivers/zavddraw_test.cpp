// The full-screen display driver over the host's flipping surfaces: the mode filter and choice,
// flips, the palette, clears, pauses, lost surfaces, the window fallback and the error box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_env.h"
#include "host/host_ddraw.h"
#include "host/host_msgbox.h"
#include "host/host_window.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/drivers.h"

namespace
{
// Created by the first test to need it and shared by the later tests of the same process.
HostWindow* dd_window = nullptr;

// SetUp finds the driver but leaves binding to each test, since some must script the devices or
// refuse modes before the driver starts. After that the tests call the driver through Entry and
// look at the host's simulated device for the effect.
class ZavDDrawTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        // Settings such as refused modes or Mode X are not undone by the tests that make them, so
        // the device is put back here.
        Host_DDReset();
        registry = TestStorePath("zavddraw");
        ASSERT_TRUE(drivers.Start(ts, registry));
        if (!dd_window) dd_window = Host_CreateWindow("ddraw", 640, 480, false);
        ASSERT_NE(dd_window, nullptr);
        Display_SetMainWindow(reinterpret_cast<DriverWindow>(dd_window));
        list = Drivers_FindIn(DUSTREL_BIN_DIR "/fullscreen/", DRIVER_CLASS_DISPLAY,
                              DriverRecord_Size(DRIVER_DISPLAY_ENTRIES), nullptr);
        ASSERT_NE(list, 0u);
        record = Drivers_FindByName(list, "zavddraw.dll");
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override
    {
        // The record belongs to the list, so it is unbound before the list is freed. The flag
        // covers a test that stopped before a successful bind.
        if (bound) Drivers_Unbind(record);
        Drivers_FreeList(list);
    }
    void Bind()
    {
        // A failed assertion leaves this helper, not the calling test.
        ASSERT_EQ(Drivers_Bind(record, DisplayDriverNames), 0);
        bound = true;
        reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(nullptr);
    }
    template <typename F> F Entry(int slot)
    {
        // F must be the function type of that slot, as the cast checks nothing, and the driver
        // must be bound before the entry is called.
        return reinterpret_cast<F>(DriverRecord_Class(record)[slot]);
    }
    int Allocate(int w, int h, int bpp = 8)
    {
        DisplayMode m{w, h, bpp, 0, nullptr, 0, {}};
        return Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&m);
    }
    DisplayMode* Current()
    {
        DisplayMode* m = nullptr;
        Entry<DisplayGetDisplayModeFunc>(DISPLAY_GETDISPLAYMODE)(&m);
        return m;
    }
    // Draws `value` at the back buffer's pixel and flips.
    void DrawAndFlip(int x, int y, uint8_t value)
    {
        DisplayBufferDesc d{};
        ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 0);
        // One byte per pixel with rows d.width apart, so this suits 8-bit modes alone. The pointer
        // is good until the unlock, which comes before the flip.
        static_cast<uint8_t*>(d.pixels)[size_t(y) * size_t(d.width) + size_t(x)] = value;
        ASSERT_EQ(Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(DisplayBuffer_Back, &d), 0);
        ASSERT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    }
    int SetPalette(uint32_t colour, int first = 0, int count = 256)
    {
        // Holds as many entries as the call claims, even for a range that is to be refused, and at
        // least one, so that data() points at an entry for a count of 0 or less.
        std::vector<uint32_t> entries(size_t(count > 0 ? count : 1), colour);
        return Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(entries.data(), first,
                                                                          count);
    }
    HostDDPicture Shown()
    {
        HostDDPicture p{};
        EXPECT_TRUE(Host_DDLastPresented(&p));
        return p;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers;
    ListId list = 0;
    DriverRecord* record = nullptr;
    bool bound = false;
};

HostDDModeScript Mode(int w, int h, int bits = 8)
{
    return HostDDModeScript{w, h, bits};
}

TEST_F(ZavDDrawTest, ListsOnlyThe320x200AndFourByThreeModesUpTo800Wide)
{
    HostDDDeviceScript other;
    // The card with a GUID comes first in the list, yet the expected modes are those of the one
    // without: its 8-bit 640 x 480 must not appear.
    other.hasGuid = true;
    other.guid[0] = 7;
    other.description = "Second card";
    other.modes = {Mode(640, 480)};
    HostDDDeviceScript primary;
    HostDDModeScript noFormat = Mode(512, 384);
    noFormat.valid &= ~HOST_DD_DESC_PIXELFORMAT;
    HostDDModeScript noPalette = Mode(400, 300);
    noPalette.palette = false;
    // Left out are 640 x 400, neither 4:3 nor 320 x 200; 1024 x 768 and 832 x 624, both 4:3 but
    // over 800 wide; and the mode whose pixel format is not marked valid.
    primary.modes = {Mode(640, 400), Mode(1024, 768), Mode(320, 200), Mode(320, 240),    noFormat,
                     noPalette,      Mode(832, 624),  Mode(800, 600), Mode(640, 480, 16)};
    Host_DDSetDevices({other, primary});
    Bind();
    int count = 0;
    DisplayMode* modes = nullptr;
    ASSERT_EQ(Entry<DisplayGetDisplayModeListFunc>(DISPLAY_GETDISPLAYMODELIST)(&count, &modes), 0);
    // Width, height, bits and flags, in the order the device lists the modes. The one without a
    // palette is kept, but with flags 0 instead of 8.
    const int expected[][4] = {
        {320, 200, 8, 8}, {320, 240, 8, 8}, {400, 300, 8, 0}, {800, 600, 8, 8}, {640, 480, 16, 8}};
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(modes[i].width, expected[i][0]) << i;
        EXPECT_EQ(modes[i].height, expected[i][1]) << i;
        EXPECT_EQ(modes[i].bitsPerPixel, expected[i][2]) << i;
        EXPECT_EQ(modes[i].flags, expected[i][3]) << i;
    }
    EXPECT_EQ(Current()->width, 640); // before Allocate
    EXPECT_EQ(Current()->bitsPerPixel, 8);
}

TEST_F(ZavDDrawTest, TheSmallestModeThatHoldsTheRequestIsChosen)
{
    HostDDDeviceScript primary;
    // Size decides, not order: for 330 x 200 the 320-wide modes are too narrow, and 400 x 300 wins
    // over 640 x 480, though that comes first here.
    primary.modes = {Mode(640, 480), Mode(320, 240), Mode(400, 300), Mode(320, 200)};
    Host_DDSetDevices({primary});
    Bind();
    struct Case
    {
        int w, h, chosenW, chosenH;
    } cases[] = {
        {320, 200, 320, 200}, {330, 200, 400, 300}, {320, 220, 320, 240}, {640, 480, 640, 480}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(Allocate(c.w, c.h), 0) << c.w;
        EXPECT_EQ(Current()->width, c.chosenW) << c.w;
        EXPECT_EQ(Current()->height, c.chosenH) << c.w;
        int32_t w, h, bits;
        Host_DDCurrentMode(&w, &h, &bits);
        EXPECT_EQ(w, c.chosenW);
        EXPECT_EQ(Host_DDCooperativeLevel() & HOST_DD_EXCLUSIVE, HOST_DD_EXCLUSIVE);
    }
    EXPECT_EQ(Allocate(1024, 768), 1);
    EXPECT_EQ(Allocate(-1, 200), 1); // unsigned: larger than every mode
}

TEST_F(ZavDDrawTest, AFlipShowsTheBackBufferThroughThePalette)
{
    Bind();
    ASSERT_EQ(Allocate(320, 200), 0);
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 0);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.bytesPerPixel, 1);
    EXPECT_EQ(d.visibleWidth, 320);
    Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(DisplayBuffer_Back, &d);
    // Unlocking overwrites the caller's pointer with a marker, so the old pixel address does not
    // stay in the descriptor.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.pixels), DISPLAY_UNLOCKED_PIXELS);
    // Red is in the low byte and blue in the third: 0x00102030 gives red 0x30, green 0x20 and blue
    // 0x10.
    ASSERT_EQ(SetPalette(0x00102030), 0);
    // Counted after SetPalette, which can present a picture itself.
    const uint32_t before = Host_DDPresentCount();
    DrawAndFlip(3, 4, 77);
    EXPECT_EQ(Host_DDPresentCount(), before + 1);
    HostDDPicture p = Shown();
    ASSERT_EQ(p.width, 320);
    EXPECT_EQ(p.pixels[size_t(4) * 320 + 3], 77);
    EXPECT_EQ(p.pixels[0], 0);
    EXPECT_EQ(p.palette[77].red, 0x30);
    EXPECT_EQ(p.palette[77].green, 0x20);
    EXPECT_EQ(p.palette[77].blue, 0x10);
    // The next flip shows the other buffer, which still holds the blank picture.
    ASSERT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    EXPECT_EQ(Shown().pixels[size_t(4) * 320 + 3], 0);
}

TEST_F(ZavDDrawTest, APaletteChangeShowsThePictureAgainAndARangePast256IsRefused)
{
    Bind();
    ASSERT_EQ(Allocate(320, 200), 0);
    DrawAndFlip(0, 0, 5);
    const uint32_t before = Host_DDPresentCount();
    ASSERT_EQ(SetPalette(0x000000FF), 0);
    EXPECT_EQ(Host_DDPresentCount(), before + 1);
    HostDDPicture p = Shown();
    EXPECT_EQ(p.pixels[0], 5);
    EXPECT_EQ(p.palette[5].red, 0xFF);
    // Part of the range, then ranges past the end.
    std::vector<uint32_t> two = {0x0000FF00, 0x0000FF00};
    // 254 + 2 = 256 just fits the palette; entry 253, outside the range, keeps the red set above.
    ASSERT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(two.data(), 254, 2), 0);
    EXPECT_EQ(Shown().palette[255].green, 0xFF);
    EXPECT_EQ(Shown().palette[253].red, 0xFF);
    const uint32_t kept = Host_DDPresentCount();
    // Each range leaves 0 to 255: 255 + 2 ends at 257, 257 entries are one too many, and -1 starts
    // too low. A refusal neither presents a picture nor changes an entry.
    EXPECT_EQ(SetPalette(0x00FFFFFF, 255, 2), 1);
    EXPECT_EQ(SetPalette(0x00FFFFFF, 0, 257), 1);
    EXPECT_EQ(SetPalette(0x00FFFFFF, -1, 2), 1);
    EXPECT_EQ(Host_DDPresentCount(), kept);
    EXPECT_EQ(Shown().palette[255].green, 0xFF);
    // Locked surfaces: the error line, and the palette still loads.
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 0);
    ASSERT_EQ(SetPalette(0x00000011), 0);
    EXPECT_EQ(Shown().palette[0].red, 0x11);
    EXPECT_NE(
        ts.AllLog().find("DirectDraw error: Calling SetPaletteRange while surfaces are locked!"),
        std::string::npos);
    Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(DisplayBuffer_Back, &d);
}

TEST_F(ZavDDrawTest, PauseGivesTheScreenUpAndResumeSetsTheModeAgainWithABlackPalette)
{
    Bind();
    ASSERT_EQ(Allocate(640, 480), 0);
    ASSERT_EQ(SetPalette(0x00FFFFFF), 0);
    // Pause and resume answer 1 when they have done their work, whereas lock, unlock and flip
    // answer 0 for success.
    EXPECT_EQ(Entry<DisplayGDIPauseFunc>(DISPLAY_GDIPAUSE)(), 1);
    EXPECT_EQ(Host_DDCooperativeLevel(), 0u);
    int32_t w, h, bits;
    Host_DDCurrentMode(&w, &h, &bits);
    EXPECT_EQ(w, 0);
    DisplayBufferDesc d{};
    EXPECT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 1);
    EXPECT_EQ(Entry<DisplayGDIResumeFunc>(DISPLAY_GDIRESUME)(), 1);
    EXPECT_NE(Host_DDCooperativeLevel() & HOST_DD_EXCLUSIVE, 0u);
    Host_DDCurrentMode(&w, &h, &bits);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    DrawAndFlip(1, 1, 9);
    HostDDPicture p = Shown();
    // Pixel (1, 1) lies at 1 * 640 + 1 = 641.
    EXPECT_EQ(p.pixels[641], 9);
    EXPECT_EQ(p.palette[9].red, 0); // black until the game sends its palette again
    ASSERT_EQ(SetPalette(0x00FFFFFF), 0);
    EXPECT_EQ(Shown().palette[9].red, 0xFF);
}

TEST_F(ZavDDrawTest, LostSurfacesAreRestoredAndTriedAgainAFewTimesOnly)
{
    Bind();
    ASSERT_EQ(Allocate(320, 200), 0);
    Host_DDLoseSurfaces(3, 0);
    DrawAndFlip(2, 2, 42);
    EXPECT_EQ(Shown().pixels[size_t(2) * 320 + 2], 42);
    // Lost again at once after every restore: the flip gives up after a bounded number of tries
    // (a failed flip is lived with).
    Host_DDLoseSurfaces(1000000, 0);
    const uint32_t calls = Host_DDSurfaceCalls();
    const uint32_t presents = Host_DDPresentCount();
    EXPECT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    // At most 17 surface calls: the first and up to eight rounds of two. Without a limit the flip
    // would not return while the surfaces keep getting lost.
    EXPECT_LE(Host_DDSurfaceCalls() - calls, 1u + 2u * 8u);
    EXPECT_EQ(Host_DDPresentCount(), presents);
    Host_DDLoseSurfaces(0, 0);
}

TEST_F(ZavDDrawTest, BlankingWaitsForTheBlitsAndClearsBothBuffers)
{
    Bind();
    ASSERT_EQ(Allocate(320, 200), 0);
    DrawAndFlip(0, 0, 1);
    // Two flips leave a non-zero pixel in both buffers, so either one left unblanked would show.
    DrawAndFlip(0, 0, 2);
    Host_DDSetBltBusy(5);
    EXPECT_EQ(Entry<DisplayBlankBuffersFunc>(DISPLAY_BLANKBUFFERS)(1, 1), 0);
    // The front is black at once; the flip below brings up the other buffer, which has to be black
    // too.
    EXPECT_EQ(Shown().pixels[0], 0);
    ASSERT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    EXPECT_EQ(Shown().pixels[0], 0);
    Host_DDSetBltBusy(0);
    // Mode X: the front is blanked by filling the back and flipping.
    Host_DDSetModeX(true);
    ASSERT_EQ(Allocate(640, 480), 0);
    DrawAndFlip(0, 0, 3);
    const uint32_t presents = Host_DDPresentCount();
    EXPECT_EQ(Entry<DisplayBlankBuffersFunc>(DISPLAY_BLANKBUFFERS)(1, 0), 0);
    EXPECT_EQ(Host_DDPresentCount(), presents + 1);
    EXPECT_EQ(Shown().pixels[0], 0);
}

TEST_F(ZavDDrawTest, ARefusedModeSwitchRunsInAWindowInstead)
{
    Host_DDRefuseModes(true);
    Bind();
    ASSERT_EQ(Allocate(640, 480), 0);
    // No exclusive level is held and the device's mode stays unset, while the driver still reports
    // 640 x 480 to its caller and takes palettes and flips as in full screen.
    EXPECT_EQ(Host_DDCooperativeLevel(), 0u);
    int32_t w, h, bits;
    Host_DDCurrentMode(&w, &h, &bits);
    EXPECT_EQ(w, 0); // the desktop keeps its mode
    EXPECT_EQ(Current()->width, 640);
    ASSERT_EQ(SetPalette(0x00FF0000), 0);
    DrawAndFlip(10, 10, 200);
    HostDDPicture p = Shown();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.pixels[size_t(10) * 640 + 10], 200);
    EXPECT_EQ(p.palette[200].blue, 0xFF);
    EXPECT_NE(ts.AllLog().find("refused"), std::string::npos);
}

TEST_F(ZavDDrawTest, AFailureItCannotLiveWithShowsTheBoxAndEndsTheProcess)
{
    Bind();
    ASSERT_EQ(Allocate(320, 200), 0);
    // The block runs in a child process, so the losses and the exit leave this one untouched. A
    // lock that cannot be recovered ends the process with code 1, where the failed flip above
    // still returned 0.
    EXPECT_EXIT(
        {
            Host_DDLoseSurfaces(1000000, 1000000);
            DisplayBufferDesc d{};
            Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d);
        },
        ::testing::ExitedWithCode(1), "");
}
} // namespace
