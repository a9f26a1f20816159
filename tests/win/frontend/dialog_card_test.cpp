// The dialog engine over a display: on the 3D card (the fixture card driver in 640 x 480 x 16) a
// dialog without a picture copies the area of its controls from the 8-bit picture into the
// card's 16-bit buffer through the palette, and the backdrop halves every colour of the card's
// buffer; over the windowed 8-bit display the palette fade steps towards its colour by the
// game clock and ends on it.
#include <vector>

#include "host/host_library.h"
#include "rasterizer_probe.h"
#include "test_modules.h"
#include "tests/util/display_fixture.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"

namespace
{
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

class DialogDisplayTest : public DisplayFixture
{
  protected:
    // Opens the display (the card in 16 bits, else the program's windowed driver in 8) and
    // starts the front end over it with a palette of distinct colours.
    void Open(bool card)
    {
        if (card)
        {
            Platform_SetBaseValue("Drivers Directory", kRasterDir.c_str());
            library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
            ASSERT_NE(library, nullptr);
        }
        Start();
        if (card)
            ASSERT_EQ(Display_OpenDriver("zav3dfix.dll"), 0);
        else
        {
            ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
            Display_SetMainWindow(0);
            ASSERT_EQ(Display_OpenDriver(nullptr), 0);
        }
        DisplayMode mode{640, 480, card ? 16 : 8, 0, nullptr, 0, {}};
        ASSERT_EQ(Display_Allocate(&mode), 0);
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(Res), TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text)}));
        ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysStartup(), 0);
        started = true;
        for (int i = 0; i < 256; ++i) game[size_t(i)] = Rgb(uint32_t(i), uint32_t(255 - i), 40);
        Display_SetPaletteRange(game.data(), 0, 256);
        if (card) GameFlags |= GAME_3D_WANTED | GAME_3D_ACTIVE;
    }
    void TearDown() override
    {
        GameFlags &= ~(GAME_3D_WANTED | GAME_3D_ACTIVE);
        if (started) IFace_SysShutdown();
        Display_SysShutdown();
        Display_SysTerminate();
        if (library) Host_FreeLibrary(library);
    }
    // Fills a buffer: the 8-bit picture with x + y, the card's with `card16(x, y)`.
    template <typename F> static void Fill(int selector, F value)
    {
        DisplayBufferDesc d{};
        ASSERT_EQ(Display_LockBuffer(selector, &d), 0);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
            {
                const size_t at = size_t(y) * size_t(d.width) + size_t(x);
                if (d.bytesPerPixel == 2)
                    static_cast<uint16_t*>(d.pixels)[at] = uint16_t(value(x, y));
                else
                    static_cast<uint8_t*>(d.pixels)[at] = uint8_t(value(x, y));
            }
        Display_UnlockBuffer(selector, &d);
    }
    static std::vector<uint32_t> Read(int selector, int* width)
    {
        std::vector<uint32_t> out;
        DisplayBufferDesc d{};
        if (Display_LockBuffer(selector, &d) != 0) return out;
        *width = d.width;
        for (size_t i = 0; i < size_t(d.width) * size_t(d.height); ++i)
            out.push_back(d.bytesPerPixel == 2 ? static_cast<uint16_t*>(d.pixels)[i]
                                               : static_cast<uint8_t*>(d.pixels)[i]);
        Display_UnlockBuffer(selector, &d);
        return out;
    }
    static uint16_t Rgb565(uint32_t word)
    {
        return uint16_t(((word & 0xFF) >> 3) << 11 | (((word >> 8) & 0xFF) >> 2) << 5 |
                        ((word >> 16) & 0xFF) >> 3);
    }

    HostLibrary* library = nullptr;
    bool started = false;
    std::vector<uint32_t> game = std::vector<uint32_t>(256);
};

TEST_F(DialogDisplayTest, OnTheCardADialogWithoutAPictureCopiesItsControlsAreaThroughThePalette)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    // Two boxes: the copied area is the rectangle round both, x 100..299, y 50..179.
    DialogControl controls[] = {
        {DIALOG_BOX, 1, 50, 100, 40, 60, 0, 0, 0, 0, nullptr},
        {DIALOG_BOX, 2, 150, 240, 30, 60, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(nullptr, controls, nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    IFDialog_SendMessage(st, 1, DialogMsg_SetValue, 0x0000FF, 0x00FF00);
    IFDialog_SendMessage(st, 2, DialogMsg_SetValue, 0xFF0000, 0xFFFFFF);
    Fill(DisplayBuffer_Back, [](int x, int y) { return (x + y) & 0xFF; });
    Fill(DisplayBuffer_DriverBack, [](int, int) { return 0x1234; });
    ts.ClearLog();
    IFDialog_Draw(st, 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    int w8 = 0, w16 = 0;
    const std::vector<uint32_t> picture = Read(DisplayBuffer_Back, &w8);
    const std::vector<uint32_t> card = Read(DisplayBuffer_DriverBack, &w16);
    ASSERT_EQ(w8, 640);
    ASSERT_EQ(w16, 640);
    long inside = 0, wrong = 0, outsideTouched = 0;
    bool boxDrawn = false;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            const size_t at = size_t(y) * 640 + size_t(x);
            if (x >= 100 && x < 300 && y >= 50 && y < 180)
            {
                ++inside;
                wrong += card[at] != Rgb565(game[picture[at]]);
                boxDrawn |= picture[at] != uint32_t((x + y) & 0xFF);
            }
            else
                outsideTouched += card[at] != 0x1234;
        }
    EXPECT_EQ(inside, 200 * 130);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(outsideTouched, 0);
    EXPECT_TRUE(boxDrawn); // the boxes are in the copy, not only the picture under them
    IFDialog_Close(st);
}

TEST_F(DialogDisplayTest, OnTheCardTheBackdropHalvesEveryColourAndRedrawsTheHalvedCopy)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    struct Case
    {
        uint16_t before, after;
    };
    // 5-6-5: each channel halved on its own, no bit of one running into the next.
    const Case cases[] = {{0xFFFF, 0x7BEF}, {0xF800, 0x7800}, {0x07E0, 0x03E0},
                          {0x001F, 0x000F}, {0x0821, 0x0000}, {0x1082, 0x0841}};
    constexpr int kCases = int(sizeof(cases) / sizeof(cases[0]));
    Fill(DisplayBuffer_DriverBack, [&](int x, int) { return cases[x % kCases].before; });
    ASSERT_EQ(IFDialog_Backdrop(0, 0, 0), 0);
    int width = 0;
    std::vector<uint32_t> halved = Read(DisplayBuffer_DriverBack, &width);
    ASSERT_EQ(halved.size(), size_t(640 * 480));
    for (int x = 0; x < kCases; ++x)
        for (int y : {0, 479})
            EXPECT_EQ(halved[size_t(y) * 640 + size_t(x)], cases[x].after) << x << ", " << y;
    // What the game draws meanwhile is replaced by the halved copy at each redraw.
    Fill(DisplayBuffer_DriverBack, [](int, int) { return 0xFFFF; });
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 0);
    EXPECT_EQ(Read(DisplayBuffer_DriverBack, &width), halved);
    EXPECT_EQ(IFDialog_Backdrop(2, 0, 0), 0);
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 1);
}

std::vector<std::vector<uint32_t>> g_steps;
TestServices* g_services = nullptr;

TEST_F(DialogDisplayTest, ThePaletteFadeStepsByTheGameClockAndEndsOnItsColour)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    g_services = &ts;
    // Each pass of the fade's loop: the palette it set is kept and 25 ms pass.
    Shell_GetLinks()->ProcessMessages = []()
    {
        std::vector<uint32_t> now(256);
        Display_GetPaletteRange(now.data(), 0, 256);
        g_steps.push_back(now);
        g_services->AdvanceTime(25);
    };
    LoopFlags &= ~LOOP_QUIT;
    struct Case
    {
        uint32_t colour;
        uint32_t duration;
        size_t steps;
    };
    for (const Case c : {Case{0x0000FF, 100, 4}, Case{0x000000, 60, 3}, Case{0x808080, 0, 0}})
    {
        SCOPED_TRACE(c.colour);
        Display_SetPaletteRange(game.data(), 0, 256);
        Fill(DisplayBuffer_Back, [](int x, int y) { return 1 + (x + y) % 200; });
        g_steps.clear();
        IFDialog_FadePalette(c.duration, c.colour);
        ASSERT_EQ(g_steps.size(), c.steps);
        // Every step nearer the colour than the one before, on every channel of every entry.
        auto distance = [&](const std::vector<uint32_t>& p, int entry, int shift)
        {
            const int a = int((p[size_t(entry)] >> shift) & 0xFF);
            const int b = int((c.colour >> shift) & 0xFF);
            return a > b ? a - b : b - a;
        };
        std::vector<uint32_t> previous = game;
        for (size_t k = 1; k < g_steps.size(); ++k)
        {
            for (int entry : {0, 17, 128, 255})
                for (int shift : {0, 8, 16})
                    EXPECT_LE(distance(g_steps[k], entry, shift), distance(previous, entry, shift));
            EXPECT_NE(g_steps[k], previous);
            previous = g_steps[k];
        }
        if (!g_steps.empty())
        {
            EXPECT_EQ(g_steps[0], game); // the first step is the start
        }
        std::vector<uint32_t> end(256);
        Display_GetPaletteRange(end.data(), 0, 256);
        EXPECT_EQ(end, std::vector<uint32_t>(256, c.colour));
        // A fade to black leaves black screens behind it; another colour keeps the picture.
        int width = 0;
        const std::vector<uint32_t> back = Read(DisplayBuffer_Back, &width);
        size_t lit = 0;
        for (uint32_t p : back) lit += p != 0;
        EXPECT_EQ(lit, c.colour == 0 ? 0u : back.size());
    }
}
} // namespace
