// The screenshot of the 3D display, over the fixture 3D-card driver: the 16-bit buffer written as
// bare rows of red, green and blue bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/host_gdi.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "display_modules_fixture.h"
#include "main_fixture.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "win/src/shell/main.h"
#include "win/src/shell/maindebug.h"
#include "win/src/shell/services.h"

namespace
{
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

// Needs the 3D driver fixture from the raster directory for Main_InitDisplay to come up in 3D. The
// test runs against real display modules, so SetUp and TearDown must mirror each other.
class MainDebug3DTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        Host_SetBoxHeadless(1);
        Host_GdiReset();
        ts.EnableHandleHeap(1024);
        pServices = ts.get();
        library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartDisplayModules(ts, kRasterDir));
        Main_ResetCommandLineGlobals();
        // The test expects card0.pcx, so the screenshot counter has to start from zero.
        Main_ResetDebugInfo();
        GameFlags = 0;
        Display3DFailed = 0;
        // The screenshot is written under a relative name, and the test reads it back from dir.
        Platform_SetCurrentDir(dir.c_str());
    }
    void TearDown() override
    {
        Platform_SetCurrentDir("/");
        if (ScopeBuffer) ts->Free(ScopeBuffer);
        ScopeBuffer = nullptr;
        // The modules go down while the driver library is still loaded, and pServices stays set
        // until both are gone.
        Module_SysShutdown();
        Module_SysTerminate();
        Host_FreeLibrary(library);
        pServices = nullptr;
        GameFlags = 0;
        DebugFlags = 0;
        MainStoreTest::TearDown();
    }

    TestServices ts;
    HostLibrary* library = nullptr;
};

TEST_F(MainDebug3DTest, TheCardsPictureIsWrittenAsBareRgbRows)
{
    ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
    ASSERT_EQ(GameFlags & GAME_3D_ACTIVE, GAME_3D_ACTIVE);
    DisplayBufferDesc desc{};
    ASSERT_EQ(Display_LockBuffer(DisplayBuffer_DriverBack, &desc), 0);
    ASSERT_EQ(desc.bytesPerPixel, 2);
    const int32_t w = desc.width, h = desc.height;
    auto* pixels = static_cast<uint16_t*>(desc.pixels);
    // Clearing the buffer gives the pixels not set below a known value, which the last check
    // relies on.
    for (int32_t i = 0; i < w * h; ++i) pixels[i] = 0;
    pixels[0] = 0xF800;         // red
    pixels[1] = 0x07E0;         // green
    // Index w is the start of the second row only because rows are taken to follow each other
    // without padding.
    pixels[w] = 0x001F;         // blue, second row
    pixels[w * h - 1] = 0xFFFF; // white, last pixel
    Display_UnlockBuffer(DisplayBuffer_DriverBack, &desc);

    snprintf(LevelName, sizeof(LevelName), "%s", "card.lvt");
    DebugFlags = DEBUG_SCREENSHOT;
    uint8_t unused = 0;
    GraphBitmap target{&unused, 1, 1, 1}; // the 3D picture comes from the card's buffer
    const GraphRect clip{0, 0, 1, 1};
    Main_DrawDebugInfo(&target, &clip, 1);
    EXPECT_EQ(DebugFlags, 0u);
    ASSERT_STREQ(Main_GetLastScreenshotName(), "card0.pcx");

    std::ifstream in(dir / "card0.pcx", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Three bytes a pixel and nothing more: a header or a palette would make the file longer.
    ASSERT_EQ(bytes.size(), size_t(w) * size_t(h) * 3);
    // Channels run 0 red, 1 green, 2 blue, so at(1, 1) reads byte 4. The cast matters where char
    // is signed, as 0xFF would otherwise compare as -1.
    const auto at = [&](size_t pixel, int channel)
    { return uint8_t(bytes[pixel * 3 + size_t(channel)]); };
    EXPECT_EQ(at(0, 0), 255);
    EXPECT_EQ(at(0, 1), 0);
    EXPECT_EQ(at(1, 1), 255);
    EXPECT_EQ(at(size_t(w), 2), 255);
    EXPECT_EQ(at(size_t(w), 0), 0);
    EXPECT_EQ(at(size_t(w) * size_t(h) - 1, 0), 255);
    EXPECT_EQ(at(size_t(w) * size_t(h) - 1, 1), 255);
    // Pixel 2 was only cleared, so neither neighbour's colour may spill into it.
    EXPECT_EQ(at(2, 0), 0);
}
} // namespace
