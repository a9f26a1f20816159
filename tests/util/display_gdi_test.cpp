/*
 * Drives the display layer through real driver modules and judges it by the pixels read back from
 * the host's window, not by what the layer reports alone. The usual path is start, probe, open,
 * allocate a mode, set the palette, draw into a locked back buffer, unlock, flip and read the
 * window. A second group copies drivers under chosen names into a folder and tells from
 * FullScreenFlag which one was taken. The last test leaves the layer out and checks the host's
 * blits against a model picture kept beside them.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "display_fixture.h"
#include "stepped_clock.h"
#include "util/src/graph.h"
#include "util/src/pcx.h"
#include "util/src/shellstate.h"

namespace
{
namespace fs = std::filesystem;

// The display layer over the windowed display driver of the program's folder.
class DisplayGdiTest : public DisplayFixture
{
  protected:
    // Brings the layer up as far as an open driver; no mode is set yet, so tests call
    // Display_Allocate before they lock or draw. The main window is 0 here, which is why At reads
    // the window through a null pointer.
    void Open()
    {
        Start();
        ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
        Display_SetMainWindow(0);
        ASSERT_EQ(Display_OpenDriver(nullptr), 0);
        ASSERT_EQ(Display_IsDriverOpen(), 1);
    }
    void Close()
    {
        Display_SysShutdown();
        Display_SysTerminate();
    }
    // Reads the whole window again on each call, so a change that reached it without a flip shows
    // too. The result is 0xRRGGBB while Rgb packs red lowest: Rgb(255, 0, 0) is 0x0000FF in a
    // palette and 0xFF0000 here. The value for a point outside has its top byte set, so it equals
    // none of the expected colours.
    uint32_t At(int x, int y)
    {
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(Host_GdiReadWindow(nullptr, &w, &h, &pixels));
        if (x >= w || y >= h) return 0xDEADBEEF;
        return pixels[size_t(y) * size_t(w) + size_t(x)];
    }
};

TEST_F(DisplayGdiTest, FirstPictureReachesTheWindow)
{
    Open();
    EXPECT_EQ(WindowedFlag, 1);
    EXPECT_EQ(Display_RasterizerHook(nullptr), 1); // no 3D rasterizer in a window
    DisplayMode mode{640, 480, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    EXPECT_EQ(At(0, 0), 0u); // the black palette went out with the mode

    // Entries not set below stay black, so index 0 serves as the background.
    std::vector<uint32_t> palette(256, 0);
    palette[1] = Rgb(255, 0, 0);
    palette[2] = Rgb(0, 255, 0);
    palette[3] = Rgb(0, 0, 255);
    palette[4] = Rgb(255, 255, 255);
    palette[5] = Rgb(128, 64, 32);
    Display_SetPaletteRange(palette.data(), 0, 256);

    // A PCX picture made by the game and read back, to draw with the rest.
    ModuleDesc desc{};
    ASSERT_EQ(Pcx_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Graph_SysInitialize(ts, &desc), 0);
    std::vector<uint8_t> art(16 * 8, 5);
    // The top row gets index 4 and the other seven keep 5, so a picture read back upside down
    // would fail the corner checks further down.
    for (int x = 0; x < 16; ++x) art[size_t(x)] = 4;
    GraphBitmap artBitmap{art.data(), 16, 8, 1};
    // The process id keeps test runs side by side from writing the same file.
    const std::string path =
        ::testing::TempDir() + "display_art_" + std::to_string(getpid()) + ".pcx";
    SysFile f = ts->FileOpen(path.c_str(), "wb");
    ASSERT_EQ(Pcx_WriteImage(f, &artBitmap, palette.data()), 0);
    ts->FileClose(f);
    f = ts->FileOpen(path.c_str(), "rb");
    PcxImage image{};
    ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
    ts->FileClose(f);
    fs::remove(path);

    DisplayBufferDesc d{};
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Back, &d), 0);
    EXPECT_EQ(Display_IsBufferLocked(DisplayBuffer_Back), 1);
    Graph_ClearBitmap(&d, nullptr, 0);
    // Covers x 10 to 109 and y 10 to 59; the checks below take the first and last pixel inside and
    // one just past the corner.
    Graph_FillRect(&d, nullptr, 10, 10, 100, 50, 1);
    Graph_DrawBox(&d, nullptr, 200, 100, 40, 30, 2);
    Graph_DrawLine(&d, nullptr, 0, 479, 639, 479, 3);
    uint8_t small[4] = {4, 4, 4, 4};
    GraphBitmap tile{small, 2, 2, 1};
    // Two pixels wide from x 638, the tile ends exactly on the last column, 639.
    Graph_Blit(&d, nullptr, 638, 0, &tile);
    // The picture's pixels live behind a handle, so the pointer holds only between this lock and
    // the unlock after the blit; the handle is freed last.
    GraphBitmap picture{ts->HandleLock(image.pixels), image.width, image.height, 1};
    Graph_Blit(&d, nullptr, 300, 300, &picture);
    ts->HandleUnlock(image.pixels);
    ts->HandleFree(image.pixels);
    ASSERT_EQ(Display_UnlockBuffer(DisplayBuffer_Back, &d), 0);
    // Unlocking overwrites the descriptor's pointer with a marker, so drawing again needs a fresh
    // lock.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.pixels), DISPLAY_UNLOCKED_PIXELS);
    ASSERT_EQ(Display_PageFlip(), 0);

    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(109, 59), 0xFF0000u);
    EXPECT_EQ(At(110, 60), 0u);
    EXPECT_EQ(At(200, 100), 0x00FF00u);
    EXPECT_EQ(At(239, 129), 0x00FF00u);
    // Inside the box but black: Graph_DrawBox draws the outline only.
    EXPECT_EQ(At(220, 115), 0u);
    EXPECT_EQ(At(320, 479), 0x0000FFu);
    EXPECT_EQ(At(639, 1), 0xFFFFFFu);
    EXPECT_EQ(At(300, 300), 0xFFFFFFu);
    // The picture's last pixel, 300 + 16 - 1 by 300 + 8 - 1, in index 5: 128, 64, 32 is 0x804020.
    EXPECT_EQ(At(315, 307), 0x804020u);

    // A full white tint turns red into the grey of its luminance, at once on the window.
    Display_SetTintColor(Rgb(255, 255, 255));
    Display_SetTintLevel(255);
    EXPECT_EQ(At(10, 10), 0x4C4C4Cu); // 255 x (3 x 255) / 2550 = 76
    Display_SetTintLevel(0);
    // Level 0 brings back the exact red, so the tint must not have replaced the colours that were
    // set.
    EXPECT_EQ(At(10, 10), 0xFF0000u);

    const SteppedHostClock clock(5);
    Display_FadeOut(300);
    // Nothing is drawn or flipped between the two fades, so the picture's return below shows that
    // fading leaves the pixels themselves alone.
    EXPECT_EQ(At(10, 10), 0u);
    EXPECT_EQ(At(300, 300), 0u);
    Display_FadeIn(300);
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(300, 300), 0xFFFFFFu);
    Close();
}

// Holds the front buffer locked and makes calls that want it free. The log is compared as one
// string, so the order of the calls matters as much as the texts.
TEST_F(DisplayGdiTest, LockMisuseIsLoggedAndGoesOn)
{
    Open();
    DisplayMode mode{320, 200, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    DisplayBufferDesc d{};
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Front, &d), 0);
    EXPECT_EQ(Display_LockBuffer(DisplayBuffer_Front, &d), 0);
    Display_SetPaletteRange(nullptr, 0, 0);
    Display_PageFlip();
    Display_BlankBuffers(1, 0);
    // Logs twice, first under its own name and then under Display_SetZeroPalette, which shows that
    // it carries on after the first complaint.
    Display_SetDisplayMode(&mode);
    EXPECT_EQ(Display_UnlockBuffer(DisplayBuffer_Front, &d), 0);
    // The back buffer was never locked; this is logged, yet the result is still 0.
    EXPECT_EQ(Display_UnlockBuffer(DisplayBuffer_Back, &d), 0);
    // These texts carry no line end of their own.
    EXPECT_EQ(ts.Log(LogChannel::Error), "Display_LockBuffer: Front buffer already locked!!!!"
                                         "Display_SetPaletteRange: Front buffer is locked!!!!"
                                         "Display_PageFlip: Front buffer is locked!!!!"
                                         "Display_BlankBuffers: Front buffer is locked!!!!"
                                         "Display_SetDisplayMode: Front buffer is locked!!!!"
                                         "Display_SetZeroPalette: Front buffer is locked!!!!"
                                         "Display_UnlockBuffer: Back buffer not locked!!!!");
    Close();
}

TEST_F(DisplayGdiTest, DeeperModesDrawIntoTheSoftwareBuffer)
{
    Open();
    DisplayMode mode{640, 480, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    // Sets locks first, so that finding entry 0 clear after the mode change means something.
    Display_LockPaletteRange(0, 10);
    // The windowed driver has no 16-bit mode, yet the layer keeps the mode it asked for.
    DisplayMode deep{512, 384, 16, 0, nullptr, 0, {}};
    // The result is 1, but the locks below show 512 x 384 in effect.
    EXPECT_EQ(Display_SetDisplayMode(&deep), 1);
    uint8_t locks[256];
    Display_GetPaletteLocks(locks);
    EXPECT_EQ(locks[0], 0); // a mode change clears the locks
    DisplayBufferDesc back{}, front{}, own{};
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Back, &back), 0);
    // In this mode front and back are one software buffer, and both may be locked at once. It
    // holds one byte per pixel although the mode asks for 16 bits.
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Front, &front), 0);
    EXPECT_EQ(back.pixels, front.pixels);
    EXPECT_EQ(back.bytesPerPixel, 1);
    EXPECT_EQ(back.width, 512);
    EXPECT_EQ(back.height, 384);
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_DriverBack, &own), 0);
    EXPECT_NE(own.pixels, back.pixels);
    EXPECT_EQ(own.width, 640); // the driver's own 8-bit buffer
    EXPECT_EQ(Display_UnlockBuffer(DisplayBuffer_Front, &front), 0);
    // Here the pointer is not replaced by the marker, unlike the unlock in the 8-bit test.
    EXPECT_NE(reinterpret_cast<uintptr_t>(front.pixels), DISPLAY_UNLOCKED_PIXELS);
    EXPECT_EQ(Display_UnlockBuffer(DisplayBuffer_Back, &back), 0);
    // Palette changes are not sent in deep modes.
    const uint32_t presents = Host_GdiPresentCount(nullptr);
    // The present count is taken just before, so a palette sent to the window would show as a
    // higher count.
    Display_SetPaletteRange(nullptr, 0, 0);
    EXPECT_EQ(Host_GdiPresentCount(nullptr), presents);
    EXPECT_EQ(Display_SetZeroPalette(), 1);
    Close();
}

// The probe and the open choose among fixture drivers in a folder of their own.
class DisplayChoiceTest : public DisplayFixture
{
  protected:
    // The base set-up comes first because it starts the modules over the settings store that the
    // folder is then written to.
    void SetUp() override
    {
        DisplayFixture::SetUp();
        dir = fs::path(::testing::TempDir()) / ("display_choice_" + std::to_string(getpid()));
        fs::create_directories(dir);
        Platform_SetBaseValue("Drivers Directory", dir.c_str());
    }
    // Runs after a failed assertion too. The layer is shut down before the folder its drivers were
    // loaded from is removed.
    void TearDown() override
    {
        Display_SysShutdown();
        Display_SysTerminate();
        fs::remove_all(dir);
        DisplayFixture::TearDown();
    }
    // The choice goes by file name, so a fixture can stand under any name a test needs. Copying
    // onto a name already present throws.
    void Copy(const char* fixture, const char* as)
    {
        fs::copy_file(fs::path(DUSTREL_FIXTURE_DIR) / fixture, dir / as);
    }
    fs::path dir;
};

TEST_F(DisplayChoiceTest, OpenTakesTheDriverTheProbeChose)
{
    Copy("zavgdi.dll", "zavaaa.dll");    // windowed
    Copy("zavfull.dll", "zavddraw.dll"); // full screen
    Start();
    ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
    EXPECT_EQ(FullScreenFlag, 1);
    // Clears what the probe left, so the 1 checked after the open can only come from the open
    // itself.
    FullScreenFlag = 0;
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    EXPECT_EQ(FullScreenFlag, 1);
    EXPECT_EQ(Display_OpenDriver(nullptr), 1); // already open
}

TEST_F(DisplayChoiceTest, NamedDriverAndTheSetting)
{
    Copy("zavgdi.dll", "zavaaa.dll");
    Copy("zavfull.dll", "zavbbb.dll");
    Start();
    ASSERT_EQ(Display_ProbeDriver("zavbbb.dll"), 0);
    EXPECT_EQ(FullScreenFlag, 1);
    ASSERT_EQ(Display_ProbeDriver("zavaaa.dll"), 0);
    EXPECT_EQ(FullScreenFlag, 0);
    // The last probe took the windowed zavaaa.dll and left the flag at 0; the open goes by the
    // setting instead and turns it to 1.
    Platform_SetBaseValue("Display Driver", "zavbbb.dll");
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    EXPECT_EQ(FullScreenFlag, 1);
    // An open while a driver is open returns 1, so the driver must be closed before the next
    // choice.
    Display_CloseDriver();
    EXPECT_EQ(Display_IsDriverOpen(), 0);
    // Without zavddraw.dll the probe and the open take the same first driver found.
    Platform_SetBaseValue("Display Driver", "");
    ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
    const int probed = FullScreenFlag;
    // Which driver is found first is left open, so the test compares the two choices. Setting the
    // opposite value makes sure the open writes the flag.
    FullScreenFlag = 1 - probed;
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    EXPECT_EQ(FullScreenFlag, probed);
}
} // namespace

#include "host/host_window.h"
#include "util/src/shellstate.h"

namespace
{
// Uses a real host window, made 400 x 300 on purpose: the client size of 320 x 200 read later
// shows that setting the mode resized it.
TEST_F(DisplayGdiTest, PictureShowsOnTheWindowSurface)
{
#ifdef DUSTREL_HEADLESS_BUILD
    GTEST_SKIP() << "a headless build has no window surface";
#endif
    HostWindow* window = Host_CreateWindow("Dustrel", 400, 300, false);
    if (!window) GTEST_SKIP() << "no window could be made";
    Start();
    // The window is handed over before the driver is opened.
    Display_SetMainWindow(reinterpret_cast<DriverWindow>(window));
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    EXPECT_EQ(Display_GetMainWindow(), reinterpret_cast<DriverWindow>(window));
    DisplayMode mode{320, 200, 8, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    int w = 0, h = 0;
    Host_GetClientSize(window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    std::vector<uint32_t> palette(256, 0);
    palette[9] = Rgb(10, 200, 30);
    Display_SetPaletteRange(palette.data(), 0, 256);
    DisplayBufferDesc d{};
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Back, &d), 0);
    Graph_FillRect(&d, nullptr, 0, 0, 160, 200, 9);
    ASSERT_EQ(Display_UnlockBuffer(DisplayBuffer_Back, &d), 0);
    ASSERT_EQ(Display_PageFlip(), 0);
    int32_t sw = 0, sh = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Host_GdiReadWindow(window, &sw, &sh, &pixels));
    ASSERT_EQ(sw, 320);
    ASSERT_EQ(sh, 200);
    EXPECT_EQ(pixels[0], 0x0AC81Eu);
    // Bottom row, column 159, the last one filled; column 160 on the next line is the first left
    // black.
    EXPECT_EQ(pixels[size_t(199 * 320 + 159)], 0x0AC81Eu);
    EXPECT_EQ(pixels[size_t(199 * 320 + 160)], 0u);
    // The layer goes down while the window it draws to still exists.
    Display_SysShutdown();
    Display_SysTerminate();
    Host_DestroyWindow(window);
}
} // namespace

// Blits that cover only part of the client area leave the rest as the last blit left it, also
// when the window system shows the blits through pictures taken in turn.
TEST(HostGdiBlitTest, APartialBlitKeepsTheRestOfTheLastPicture)
{
    constexpr int32_t W = 64, H = 48;
    Host_GdiReset();
    Host_GdiSetFrame(0, 0, 0, 0);
    HostWindow* window = Host_CreateWindow("Dustrel", W, H, false);
    Host_GdiMoveWindow(window, 0, 0, W, H, false);
    HostGdiDC* dc = Host_GdiGetDC(window);
    ASSERT_NE(dc, nullptr);
    HostGdiColor colours[256] = {};
    // Red alone tells the 256 entries apart, and the constant blue of 7 sets even index 0 apart
    // from plain black.
    for (int i = 0; i < 256; ++i) colours[i] = HostGdiColor{uint8_t(i), uint8_t(2 * i), 7, 0};
    HostGdiPalette* palette = Host_GdiCreatePalette(colours, 256);
    Host_GdiSelectPalette(dc, palette);
    Host_GdiRealizePalette(dc);
    HostGdiBitmapInfo info{};
    info.size = 40;
    info.planes = 1;
    info.bitCount = 8;
    // The bitmap's colour table holds palette indices, not colours. Mapping i to i makes a pixel
    // byte c show palette entry c.
    for (int i = 0; i < 256; ++i) info.colors[i] = uint16_t(i);
    // The model of the client area, one index per pixel; blit updates it and shows compares it
    // with the window.
    std::vector<uint8_t> expected(size_t(W * H), 0);
    // Fills the rectangle with index c through one blit of its own size.
    auto blit = [&](int32_t x, int32_t y, int32_t w, int32_t h, uint8_t c)
    {
        std::vector<uint8_t> bits(size_t(w * h), c);
        info.width = w;
        // A negative height marks the rows as stored top to bottom.
        info.height = -h;
        // The count returned is the full h, also for blits that are partly outside.
        EXPECT_EQ(Host_GdiSetDIBitsToDevice(dc, x, y, w, h, 0, 0, 0, h, bits.data(), &info), h);
        // Clips the model to the client area: a 12 x 9 blit at -5, -3 marks only columns 0 to 6
        // and rows 0 to 5.
        for (int32_t r = std::max(y, 0); r < std::min(y + h, H); ++r)
            for (int32_t k = std::max(x, 0); k < std::min(x + w, W); ++k)
                expected[size_t(r * W + k)] = c;
    };
    auto shows = [&](const char* step)
    {
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(Host_GdiReadWindow(window, &w, &h, &pixels)) << step;
        ASSERT_EQ(w, W) << step;
        ASSERT_EQ(h, H) << step;
        // Counting the differences gives one failure per step instead of up to 3072.
        int differ = 0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const uint8_t c = expected[i];
            // Index 99 must read as 0x63C607: red 99, green 198, blue 7.
            differ += pixels[i] != ((uint32_t(c) << 16) | (uint32_t(2 * c & 0xFF) << 8) | 7u);
        }
        EXPECT_EQ(differ, 0) << step;
    };
    blit(0, 0, W, H, 1);
    shows("whole");
    blit(0, 0, W / 2, H, 2);
    shows("left half");
    blit(W / 2, 0, W / 2, H / 2, 3);
    shows("top right quarter");
    blit(0, 0, W, H, 4);
    blit(8, 8, 16, 16, 5);
    shows("a square over the whole");
    blit(40, 30, 10, 10, 6);
    shows("a second square");
    // Blits in a row, read only after the last: each partial one lands on the one before.
    for (int i = 0; i < 40; ++i)
    {
        if (i % 8 == 0) blit(0, 0, W, H, uint8_t(10 + i));
        // The remainders keep the square inside: x is at most 51 and y at most 38. Indices 60 to
        // 99 are used once each, so a lost or misplaced blit can be told from its neighbours.
        blit((i * 7) % (W - 12), (i * 5) % (H - 9), 12, 9, uint8_t(60 + i));
    }
    shows("a burst of blits");
    // Blits over the client area's edges show only their part inside it.
    blit(-5, -3, 12, 9, 120);
    blit(W - 6, H - 4, 12, 9, 121);
    // Runs past both sides and the bottom at once, filling rows 43 to 47 over the full width and
    // covering the corner blit before it.
    blit(-4, H - 5, W + 8, 9, 122);
    shows("over the edges");
    // The palette is taken out of the device context before it is deleted, and the context is
    // released before its window goes.
    Host_GdiSelectPalette(dc, nullptr);
    Host_GdiDeletePalette(palette);
    Host_GdiReleaseDC(window, dc);
    if (window) Host_DestroyWindow(window);
    Host_GdiReset();
}
