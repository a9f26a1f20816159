/*
 * Exercises zavgdi.dll through its bound entry table and judges it by return codes, registry
 * values, the log and the window the host layer simulates. SetUp starts the driver modules and
 * finds the driver's record; a test then writes any stored setting it needs, calls Bind, and
 * reaches the driver through Entry. Bind must come after the registry write, because the stored
 * mode is picked up at startup. Locking and blanking fail until Allocate has succeeded. The mode
 * and pixel buffer live in the driver between calls, so later expectations in a test often depend
 * on earlier calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host_dialog.h"
#include "host/host_gdi.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "win/src/shell/platform.h"

namespace
{
namespace fs = std::filesystem;

// The windowed display driver, found and bound the way the game finds and binds it.
class ZavGdiTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        registry = TestStorePath("zavgdi");
        Host_GdiReset();
        // Four unequal borders, so a mixed-up side shows in the window size: 3 + 5 adds 8 to the
        // width and 20 + 7 adds 27 to the height.
        Host_GdiSetFrame(3, 20, 5, 7);
        ASSERT_TRUE(drivers.Start(ts, registry));
        list = Drivers_FindIn(DUSTREL_BIN_DIR "/", DRIVER_CLASS_DISPLAY,
                              DriverRecord_Size(DRIVER_DISPLAY_ENTRIES), nullptr);
        ASSERT_NE(list, 0u);
        record = Drivers_FindByName(list, "zavgdi.dll");
        ASSERT_NE(record, nullptr);
    }
    // GoogleTest runs this even when an ASSERT in SetUp or in the test body failed, hence the
    // check on bound. The record was found in the list, so it is unbound before the list is freed.
    void TearDown() override
    {
        if (bound) Drivers_Unbind(record);
        Drivers_FreeList(list);
    }
    // An ASSERT here returns from Bind alone, not from the calling test. The flag is set only once
    // binding has succeeded, so a failed bind is not undone in TearDown.
    void Bind()
    {
        ASSERT_EQ(Drivers_Bind(record, DisplayDriverNames), 0);
        bound = true;
        reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(nullptr);
    }
    // The cast is unchecked: F must be the function type that belongs to the slot. Some slots of
    // this driver are null, so only call those the driver fills.
    template <typename F> F Entry(int slot)
    {
        return reinterpret_cast<F>(DriverRecord_Class(record)[slot]);
    }
    int SetMode(int w, int h, int bpp = 8)
    {
        DisplayMode m{w, h, bpp, 0, nullptr, 0, {}};
        return Entry<DisplaySetDisplayModeFunc>(DISPLAY_SETDISPLAYMODE)(&m);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The pointer
    // comes from the driver, so ask again after each mode change instead of keeping it.
    DisplayMode* Current()
    {
        DisplayMode* m = nullptr;
        EXPECT_EQ(Entry<DisplayGetDisplayModeFunc>(DISPLAY_GETDISPLAYMODE)(&m), 0);
        return m;
    }
    std::string Str(int which)
    {
        char buffer[512];
        Drivers_GetString(record, which, buffer, sizeof(buffer));
        return buffer;
    }
    // Reads back what the window shows, as 0xRRGGBB values, row by row from the top left. This is
    // the presented picture, which can differ from the driver's buffer until the next blit.
    std::vector<uint32_t> Picture(int32_t* w, int32_t* h)
    {
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(Host_GdiReadWindow(nullptr, w, h, &pixels));
        return pixels;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
    ListId list = 0;
    DriverRecord* record = nullptr;
    // True from a successful Bind until the matching unbind. A test that unbinds by itself must
    // clear it, or TearDown unbinds a second time.
    bool bound = false;
};

TEST_F(ZavGdiTest, IsFoundAsAWindowedDisplayDriver)
{
    EXPECT_EQ(Str(DRIVER_DESCRIPTION), "Window");
    EXPECT_EQ(Str(DRIVER_VERSION), "Version 1.1 (5/7/97)");
    // Set before binding, so that the check below proves the driver cleared the bit and did not
    // merely find it clear.
    Drivers_GetServices()->flags = DRIVER_FLAG_FULLSCREEN;
    Bind();
    // Initialize cleared the full-screen bit: the game runs windowed.
    EXPECT_EQ(Drivers_GetServices()->flags & DRIVER_FLAG_FULLSCREEN, 0u);
    EXPECT_EQ(DriverRecord_Class(record)[DISPLAY_RASTERIZERHOOK], nullptr);
    EXPECT_EQ(DriverRecord_Class(record)[DISPLAY_GDIPAUSE], nullptr);
    EXPECT_EQ(DriverRecord_Class(record)[DISPLAY_SETPAUSEFUNC], nullptr);
    // The record offers no configure entry, although the module does export Configure_Hold, which
    // the last test looks up by name.
    EXPECT_EQ(record->common[DRIVER_CONFIGURE], nullptr);
}

TEST_F(ZavGdiTest, ListsSixModesWithTheWarningText)
{
    Bind();
    int count = 0;
    DisplayMode* modes = nullptr;
    ASSERT_EQ(Entry<DisplayGetDisplayModeListFunc>(DISPLAY_GETDISPLAYMODELIST)(&count, &modes), 0);
    ASSERT_EQ(count, 6);
    const int sizes[6][2] = {{320, 200}, {320, 240}, {400, 300},
                             {512, 384}, {640, 480}, {800, 600}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(modes[i].width, sizes[i][0]);
        EXPECT_EQ(modes[i].height, sizes[i][1]);
        EXPECT_EQ(modes[i].bitsPerPixel, 8);
        ASSERT_NE(modes[i].note, nullptr);
        const std::string note = modes[i].note;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The last check below compares the final 13 characters, the length of "Use
        // GDI Mode?".
        EXPECT_EQ(note.rfind("Video driver is set to GDI (\"Window\") mode.\r\r", 0), 0u);
        EXPECT_NE(note.find("to this video driver unless"), std::string::npos);
        EXPECT_EQ(note.substr(note.size() - 13), "Use GDI Mode?");
    }
}

TEST_F(ZavGdiTest, StoredVideoModeIsTheSizeBeforeAllocation)
{
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "GDI", "VideoMode", "512x384");
    Bind();
    DisplayMode* m = Current();
    EXPECT_EQ(m->width, 512);
    EXPECT_EQ(m->height, 384);
    EXPECT_EQ(m->bitsPerPixel, 8);
}

TEST_F(ZavGdiTest, UnusableStoredVideoModeKeepsTheDefault)
{
    // One text without numbers, one size far too large and one with a negative width. Each round
    // binds and unbinds, so that startup reads the new text.
    for (const char* text : {"big", "100000x100000", "-5x20"})
    {
        Platform_SetRegValue(PLATFORM_REG_MACHINE, "GDI", "VideoMode", text);
        Bind();
        EXPECT_EQ(Current()->width, 640) << text;
        EXPECT_EQ(Current()->height, 480) << text;
        Drivers_Unbind(record);
        bound = false;
    }
}

// The chosen mode must be at least as wide and as high as the request: 321 x 1 skips both 320-wide
// modes and gives 400 x 300, and 1 x 201 gives 320 x 240.
TEST_F(ZavGdiTest, ModeChoiceTakesTheSmallestFittingMode)
{
    Bind();
    DisplayMode request{640, 480, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    struct Case
    {
        // The rows run in order on one driver. A refused request returns 1 and leaves the previous
        // row's mode, so -1 x 10 still expects the 320 x 240 set just before it. Reordering the
        // rows means recomputing gotW and gotH.
        int w, h, bpp, result, gotW, gotH;
    } cases[] = {{640, 400, 8, 0, 640, 480},  {1024, 768, 8, 1, 640, 480},
                 {320, 200, 16, 1, 640, 480}, {321, 1, 8, 0, 400, 300},
                 {1, 201, 8, 0, 320, 240},    {-1, 10, 8, 1, 320, 240},
                 {800, 600, 8, 0, 800, 600}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(SetMode(c.w, c.h, c.bpp), c.result) << c.w << "x" << c.h;
        EXPECT_EQ(Current()->width, c.gotW) << c.w << "x" << c.h;
        EXPECT_EQ(Current()->height, c.gotH) << c.w << "x" << c.h;
        // The client area is the mode, whatever the frame.
        HostGdiRect client, outer;
        Host_GdiGetClientRect(nullptr, &client);
        Host_GdiGetWindowRect(nullptr, &outer);
        EXPECT_EQ(client.right, c.gotW);
        EXPECT_EQ(client.bottom, c.gotH);
        EXPECT_EQ(outer.right - outer.left, c.gotW + 8);
        EXPECT_EQ(outer.bottom - outer.top, c.gotH + 27);
    }
}

TEST_F(ZavGdiTest, SameModeAgainChangesNothing)
{
    Bind();
    DisplayMode request{640, 480, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(0, &d), 0);
    void* pixels = d.pixels;
    // A marker in the buffer: a reallocation would normally move the pointer, and a clear would
    // wipe the 77. The second lock checks both.
    static_cast<uint8_t*>(pixels)[5] = 77;
    const uint32_t presents = Host_GdiPresentCount(nullptr);
    EXPECT_EQ(SetMode(640, 480), 0);
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(0, &d), 0);
    EXPECT_EQ(d.pixels, pixels);
    EXPECT_EQ(static_cast<uint8_t*>(d.pixels)[5], 77);
    EXPECT_EQ(Host_GdiPresentCount(nullptr), presents);
}

TEST_F(ZavGdiTest, LockUnlockBlankAndPalettePresentThePicture)
{
    Bind();
    DisplayMode request{320, 200, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(1, &d), 0);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.bytesPerPixel, 1);
    EXPECT_EQ(d.visibleWidth, 320);
    EXPECT_EQ(d.visibleHeight, 200);
    uint8_t* p = static_cast<uint8_t*>(d.pixels);
    // The bytes are palette indices. With the grey ramp, index 250 reads back as 0xFAFAFA and
    // index 10 as 0x0A0A0A. No flip is called, so the unlock itself must have presented them.
    p[0] = 250;
    p[1] = 10;
    ASSERT_EQ(Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(1, &d), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.pixels), DISPLAY_UNLOCKED_PIXELS);

    int32_t w, h;
    std::vector<uint32_t> pic = Picture(&w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    // Before any palette is sent the slots hold the system palette, a grey ramp.
    EXPECT_EQ(pic[0], 0xFAFAFAu);
    EXPECT_EQ(pic[1], 0x0A0A0Au);

    // Only slots 250-255 change; the blit shows the new colour at once.
    uint32_t entries[6] = {0x0000FF, 0x00FF00, 0xFF0000, 1, 2, 3};
    // Entries keep red in the low byte, while the picture has it in the high byte: 0x0000FF in
    // slot 250 reads back as 0xFF0000. Pixel 1 uses slot 10, outside the range, and stays grey.
    ASSERT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(entries, 250, 6), 0);
    pic = Picture(&w, &h);
    EXPECT_EQ(pic[0], 0xFF0000u); // red
    EXPECT_EQ(pic[1], 0x0A0A0Au);
    // A range past the end is cut at slot 255.
    std::vector<uint32_t> many(100, 0x00FF00);
    ASSERT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(many.data(), 250, 100), 0);
    // A range wholly outside 0-255 still returns 0: this one starts just past the end, and the
    // next covers only -3 and -2.
    ASSERT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(many.data(), 256, 1), 0);
    ASSERT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(many.data(), -3, 2), 0);
    EXPECT_EQ(Picture(&w, &h)[0], 0x00FF00u);

    const uint32_t presents = Host_GdiPresentCount(nullptr);
    // With both arguments zero the call returns 1. With the second one set it clears the buffer
    // that the flip below presents.
    EXPECT_EQ(Entry<DisplayBlankBuffersFunc>(DISPLAY_BLANKBUFFERS)(0, 0), 1);
    EXPECT_EQ(Entry<DisplayBlankBuffersFunc>(DISPLAY_BLANKBUFFERS)(0, 1), 0);
    EXPECT_EQ(Host_GdiPresentCount(nullptr), presents); // cleared, not shown
    EXPECT_EQ(Picture(&w, &h)[0], 0x00FF00u);
    EXPECT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    // Index 0 is black in the grey ramp. This also shows that the range at -3 was not moved up to
    // slot 0, which would now be green.
    EXPECT_EQ(Picture(&w, &h)[0], 0u);
}

TEST_F(ZavGdiTest, FailedBlitIsReportedAsAFailure)
{
    Bind();
    DisplayMode request{320, 240, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    // Emptied first, because the log is compared as a whole.
    ts.ClearLog();
    // Arms a single failure, which the flip uses up, so the later Allocate can succeed.
    Host_GdiFailBlits(1, HOST_GDI_ERROR_DEVICE_LOST);
    EXPECT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "SetDIBitsToDeviceError: 1006\n");
    // The display was given up as Free does: no buffer to lock until it is allocated again.
    DisplayBufferDesc d{};
    EXPECT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(0, &d), 1);
    EXPECT_EQ(Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(1, &d), 1);
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    EXPECT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(0, &d), 0);
}

TEST_F(ZavGdiTest, NothingToLockBeforeAllocation)
{
    Bind();
    DisplayBufferDesc d{};
    EXPECT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(0, &d), 1);
    EXPECT_EQ(Entry<DisplayBlankBuffersFunc>(DISPLAY_BLANKBUFFERS)(1, 1), 1);
    // Unlike lock and blank, a dirty rectangle, even a null one, and a Free with nothing allocated
    // both return 0.
    EXPECT_EQ(Entry<DisplayDirtyRectFunc>(DISPLAY_DIRTYRECT)(nullptr), 0);
    EXPECT_EQ(Entry<DisplayFreeFunc>(DISPLAY_FREE)(), 0);
}
} // namespace

TEST_F(ZavGdiTest, ConfigureHoldStoresTheChosenModeAndKeepsTheCountBalanced)
{
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "GDI", "VideoMode", "512x384");
    Bind();
    DisplayMode request{640, 480, 8, 0, nullptr, 0, {}};
    // The live mode differs from the stored 512 x 384, so the checks can tell the two apart.
    ASSERT_EQ(Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&request), 0);
    auto hold =
        reinterpret_cast<DriverConfigureFunc>(DLL_GetProc(record->module, "Configure_Hold"));
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(DLL_GetProc(record->module, "Configure"), nullptr);
    HostWindow* parent = Host_CreateWindow("parent", 640, 480, false);
    auto stored = []()
    {
        char text[32] = "";
        Platform_GetRegValue(PLATFORM_REG_MACHINE, "GDI", "VideoMode", text, sizeof(text));
        return std::string(text);
    };
    struct Case
    {
        std::vector<const char*> steps;
        // The stored text expected after the row. Rows build on each other: the second stores
        // 800x600, and the last two expect it unchanged after a cancel and after an unscripted
        // close.
        const char* after;
    } cases[] = {{{"click 1"}, "512x384"}, // the selection stopped on the stored mode
                 {{"select 1003 800x600", "click 1"}, "800x600"},
                 {{"select 1003 320x200", "click 2"}, "800x600"},
                 {{}, "800x600"}}; // headless, nothing scripted: closed, nothing stored
    for (const Case& c : cases)
    {
        Host_DlgScriptClear();
        for (const char* step : c.steps) Host_DlgScriptPush(step);
        // Returns 0 whether the choice was stored or dropped, so only the registry tells the
        // outcomes apart.
        EXPECT_EQ(hold(reinterpret_cast<DriverWindow>(parent)), 0);
        EXPECT_TRUE(Host_DlgScriptFaults().empty());
        EXPECT_EQ(stored(), c.after);
    }
    // The screen's fonts went with it, and the game's mode is still set.
    EXPECT_EQ(Host_DlgLiveFonts(), 0u);
    EXPECT_EQ(Current()->width, 640);
    // The game's own Terminate is the last: the driver shuts down and reports the stored size
    // (the screen's Startup read the new one).
    reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
    // If Configure_Hold had left an extra startup behind, this Terminate would not be the last and
    // the mode would still be 640 x 480.
    EXPECT_EQ(Current()->width, 800);
    EXPECT_EQ(Current()->height, 600);
    Host_DestroyWindow(parent);
}
