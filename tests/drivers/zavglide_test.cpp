// The 3D-card display driver, found and bound the way the game binds it, over the host's
// software card: its modes, the frame buffer, the rasterizer's pixels, the texture cache and
// the pauses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_env.h"
#include "host/host_card.h"
#include "host/host_cursor.h"
#include "host/host_ddraw.h"
#include "host/host_library.h"
#include "host/host_window.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/display.h"
#include "util/src/drivers.h"
#include "win/src/shell/platform.h"

namespace
{
HostWindow* glide_window = nullptr;

class ZavGlideTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        Host_CardReset();
        Host_DDReset();
        registry = TestStorePath("zavglide");
        ASSERT_TRUE(drivers.Start(ts, registry));
        if (!glide_window) glide_window = Host_CreateWindow("glide", 640, 480, false);
        ASSERT_NE(glide_window, nullptr);
        Display_SetMainWindow(reinterpret_cast<DriverWindow>(glide_window));
        list = Drivers_FindIn(DUSTREL_BIN_DIR "/", DRIVER_CLASS_DISPLAY,
                              DriverRecord_Size(DRIVER_DISPLAY_ENTRIES), nullptr);
        ASSERT_NE(list, 0u);
        record = Drivers_FindByName(list, "zavglide.dll");
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override
    {
        if (bound) Drivers_Unbind(record);
        Drivers_FreeList(list);
    }
    void Bind()
    {
        ASSERT_EQ(Drivers_Bind(record, DisplayDriverNames), 0);
        bound = true;
        reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(nullptr);
    }
    template <typename F> F Entry(int slot)
    {
        return reinterpret_cast<F>(DriverRecord_Class(record)[slot]);
    }
    template <typename F> F Export(const char* name)
    {
        return reinterpret_cast<F>(DLL_GetProc(record->module, name));
    }
    int Allocate(int w, int h, int bpp)
    {
        DisplayMode m{w, h, bpp, 0, nullptr, 0, {}};
        return Entry<DisplayAllocateFunc>(DISPLAY_ALLOCATE)(&m);
    }
    int SetMode(int w, int h, int bpp)
    {
        DisplayMode m{w, h, bpp, 0, nullptr, 0, {}};
        return Entry<DisplaySetDisplayModeFunc>(DISPLAY_SETDISPLAYMODE)(&m);
    }
    int Hook(RasterizerRequest* r)
    {
        return Entry<DisplayRasterizerHookFunc>(DISPLAY_RASTERIZERHOOK)(r);
    }
    int Request(uint32_t kind, uintptr_t w1 = 0, uintptr_t w2 = 0, uintptr_t w3 = 0,
                uintptr_t w4 = 0)
    {
        last = RasterizerRequest{};
        last.word[0] = kind;
        last.word[1] = w1;
        last.word[2] = w2;
        last.word[3] = w3;
        last.word[4] = w4;
        return Hook(&last);
    }
    // Opens 640 x 480 x 16 and the rasterizer; the picture starts black with depth 0xFFFF.
    void Open3D()
    {
        Bind();
        ASSERT_EQ(Allocate(640, 480, 16), 0);
        ASSERT_EQ(Request(RASTERIZER_OPEN), 0);
        ASSERT_EQ(Request(RASTERIZER_CLEAR_DISPLAY), 0);
        ASSERT_EQ(Request(RASTERIZER_CLEAR_ZBUFFER), 0);
    }
    // A texture of one texel value in every texel, added under `slot`.
    int AddTexture(int format, int w, int h, uint16_t texel, Display3DTexture* slot)
    {
        Display3DTextureInfo info{nullptr, w, h, 0};
        if (Request(RASTERIZER_ALLOCATE_TEXTURE, uintptr_t(format), uintptr_t(&info)) != 0)
            return -1;
        const uintptr_t handle = last.word[3];
        for (int i = 0; i < w * h; ++i)
        {
            if (info.bytesPerTexel == 1)
                static_cast<uint8_t*>(info.texels)[i] = uint8_t(texel);
            else
                memcpy(static_cast<uint8_t*>(info.texels) + 2 * i, &texel, 2);
        }
        return Request(RASTERIZER_ADD_TEXTURE, uintptr_t(format), handle, uintptr_t(slot));
    }
    int Render(std::vector<Display3DVertex>& v, std::vector<Display3DTriangle>& t)
    {
        return Request(RASTERIZER_RENDER, v.size(), uintptr_t(v.data()), t.size(),
                       uintptr_t(t.data()));
    }
    // A rectangle as two triangles with the whole texture across it.
    void Quad(std::vector<Display3DVertex>* v, std::vector<Display3DTriangle>* t, float x0,
              float y0, float x1, float y1, float z, uint32_t color, uint32_t texture,
              uint32_t flags)
    {
        const uint32_t base = uint32_t(v->size());
        v->push_back({x0, y0, z, 1.0f, color, 0, 0.0f, 0.0f});
        v->push_back({x1, y0, z, 1.0f, color, 0, 1.0f, 0.0f});
        v->push_back({x1, y1, z, 1.0f, color, 0, 1.0f, 1.0f});
        v->push_back({x0, y1, z, 1.0f, color, 0, 0.0f, 1.0f});
        t->push_back({{base, base + 1, base + 2}, texture, flags});
        t->push_back({{base, base + 2, base + 3}, texture, flags});
    }
    // The back buffer's pixel through the frame-buffer lock.
    uint16_t Pixel(int x, int y, int which = DisplayBuffer_Back)
    {
        DisplayBufferDesc d{};
        EXPECT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(which, &d), 0);
        const uint16_t p =
            static_cast<uint16_t*>(d.pixels)[size_t(y) * size_t(d.width) + size_t(x)];
        Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(which, &d);
        return p;
    }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers;
    ListId list = 0;
    DriverRecord* record = nullptr;
    bool bound = false;
    RasterizerRequest last{};
    // The game's texture records: they outlive the driver's last close, which clears them.
    Display3DTexture slots[16] = {};
};

constexpr uint32_t POINT_REPLACE = 0; // point sampling, no blending, depth always, no writes

TEST_F(ZavGlideTest, IsAThreeDCardDriverThatTakesTheScreenAtEveryInitialize)
{
    char text[200];
    Drivers_GetString(record, DRIVER_DESCRIPTION, text, sizeof(text));
    EXPECT_STREQ(text, "3Dfx Glide");
    Drivers_GetString(record, DRIVER_VERSION, text, sizeof(text));
    EXPECT_STREQ(text, "Version 1.1 (5/15/97)");
    for (int bind = 0; bind < 2; ++bind)
    {
        Bind();
        EXPECT_NE(Drivers_GetServices()->flags & DRIVER_FLAG_FULLSCREEN, 0u) << bind;
        EXPECT_NE(DriverRecord_Class(record)[DISPLAY_RASTERIZERHOOK], nullptr);
        EXPECT_NE(record->common[DRIVER_CONFIGURE], nullptr);
        EXPECT_EQ(DriverRecord_Class(record)[DISPLAY_SETPAUSEFUNC], nullptr);
        Drivers_Unbind(record);
        bound = false;
    }
}

TEST_F(ZavGlideTest, ModeListKeepsTheEightBitModesAndEndsWithTheCardModes)
{
    Bind();
    int count = 0;
    DisplayMode* modes = nullptr;
    ASSERT_EQ(Entry<DisplayGetDisplayModeListFunc>(DISPLAY_GETDISPLAYMODELIST)(&count, &modes), 0);
    // The host's default display: 640 x 400 and 1024 x 768 are filtered, its 640 x 480 x 16 is
    // dropped for the card's.
    const int expected[][3] = {{320, 200, 8}, {320, 240, 8}, {400, 300, 8},  {512, 384, 8},
                               {640, 480, 8}, {800, 600, 8}, {512, 384, 16}, {640, 480, 16}};
    ASSERT_EQ(count, 8);
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(modes[i].width, expected[i][0]) << i;
        EXPECT_EQ(modes[i].height, expected[i][1]) << i;
        EXPECT_EQ(modes[i].bitsPerPixel, expected[i][2]) << i;
        EXPECT_EQ(modes[i].flags, expected[i][2] == 8 ? 8 : 0) << i;
        EXPECT_EQ(modes[i].driverData != 0, expected[i][2] == 8) << i;
    }
    DisplayMode* current = nullptr;
    Entry<DisplayGetDisplayModeFunc>(DISPLAY_GETDISPLAYMODE)(&current);
    EXPECT_EQ(current->width, 640);
    EXPECT_EQ(current->height, 480);
    EXPECT_EQ(current->bitsPerPixel, 8);
}

TEST_F(ZavGlideTest, FrameBufferLockHasAPitchOf1024AndShowsExactlyOnTheSwap)
{
    Bind();
    ASSERT_EQ(Allocate(512, 384, 16), 0);
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 0);
    EXPECT_EQ(d.width, 1024);
    EXPECT_EQ(d.height, 384);
    EXPECT_EQ(d.bytesPerPixel, 2);
    EXPECT_EQ(d.visibleWidth, 512);
    EXPECT_EQ(d.visibleHeight, 384);
    uint16_t* p = static_cast<uint16_t*>(d.pixels);
    p[0] = 0xF800;                // red
    p[1] = 0x07E0;                // green
    p[1024 * 383 + 511] = 0x001F; // blue, the last visible pixel
    p[1024 * 10 + 20] = 0x8410;   // a grey
    ASSERT_EQ(Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(DisplayBuffer_Back, &d), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.pixels), DISPLAY_UNLOCKED_PIXELS);
    ASSERT_EQ(Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)(), 0);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(Host_CardReadPresented(&w, &h, &shown));
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 384);
    EXPECT_EQ(shown[0], 0xFF0000u);
    EXPECT_EQ(shown[1], 0x00FF00u);
    EXPECT_EQ(shown[size_t(383) * 512 + 511], 0x0000FFu);
    EXPECT_EQ(shown[size_t(10) * 512 + 20], 0x848284u);
    EXPECT_EQ(shown[2], 0u);
    // Locking the front buffer gives the front buffer: the picture just shown.
    EXPECT_EQ(Pixel(0, 0, DisplayBuffer_Front), 0xF800);
    EXPECT_EQ(Pixel(0, 0, DisplayBuffer_Back), 0x0000);
    // No display palette in 16 bits.
    const uint32_t entries[256] = {};
    EXPECT_EQ(Entry<DisplaySetPaletteRangeFunc>(DISPLAY_SETPALETTERANGE)(entries, 0, 256), 1);
}

TEST_F(ZavGlideTest, ASecondModeAtAnotherSizeReopensTheCardAtThatSize)
{
    Bind();
    ASSERT_EQ(Allocate(512, 384, 16), 0);
    int w = 0, h = 0;
    Host_CardSize(&w, &h);
    EXPECT_EQ(w, 512);
    ASSERT_EQ(SetMode(640, 480, 16), 0);
    Host_CardSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(SetMode(640, 480, 16), 0); // the same mode: nothing happens
    // Closed and opened again at the first size: the board follows.
    ASSERT_EQ(Entry<DisplayFreeFunc>(DISPLAY_FREE)(), 0);
    ASSERT_EQ(Allocate(512, 384, 16), 0);
    Host_CardSize(&w, &h);
    EXPECT_EQ(w, 512);
    Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)();
    std::vector<uint32_t> shown;
    int32_t sw = 0, sh = 0;
    ASSERT_TRUE(Host_CardReadPresented(&sw, &sh, &shown));
    EXPECT_EQ(sw, 512);
    EXPECT_EQ(sh, 384);
    // A size the card has no code for, and a card that is not there, are refused.
    ASSERT_EQ(Entry<DisplayFreeFunc>(DISPLAY_FREE)(), 0);
    EXPECT_EQ(Allocate(320, 240, 16), 1);
}

TEST_F(ZavGlideTest, NoBoardMeansNoSixteenBitModeOpens)
{
    Host_CardSetBoards(0, 0);
    Bind();
    EXPECT_EQ(Allocate(640, 480, 16), 1);
    EXPECT_EQ(Request(RASTERIZER_OPEN), 1);
    EXPECT_EQ(Request(RASTERIZER_CLEAR_ZBUFFER), 1);
}

TEST_F(ZavGlideTest, EightBitModesGoToTheFlippingSurfaces)
{
    Bind();
    ASSERT_EQ(Allocate(640, 480, 8), 0);
    int32_t w, h, bits;
    Host_DDCurrentMode(&w, &h, &bits);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(Request(RASTERIZER_OPEN), 1);
    DisplayBufferDesc d{};
    ASSERT_EQ(Entry<DisplayLockBufferFunc>(DISPLAY_LOCKBUFFER)(DisplayBuffer_Back, &d), 0);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.bytesPerPixel, 1);
    static_cast<uint8_t*>(d.pixels)[5] = 9;
    Entry<DisplayUnlockBufferFunc>(DISPLAY_UNLOCKBUFFER)(DisplayBuffer_Back, &d);
    Entry<DisplayPageFlipFunc>(DISPLAY_PAGEFLIP)();
    HostDDPicture shown;
    ASSERT_TRUE(Host_DDLastPresented(&shown));
    EXPECT_EQ(shown.pixels[5], 9);
    // Into 16 bits and back: the surfaces give way to the card and return.
    ASSERT_EQ(SetMode(640, 480, 16), 0);
    EXPECT_EQ(Request(RASTERIZER_OPEN), 0);
    ASSERT_EQ(SetMode(320, 200, 8), 0);
    EXPECT_EQ(Request(RASTERIZER_OPEN), 1);
    Host_DDCurrentMode(&w, &h, &bits);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
}

TEST_F(ZavGlideTest, BothPausesNestAndOnlyTheLastResumeReopensTheCard)
{
    Open3D();
    Display3DTexture& texture = slots[0];
    ASSERT_EQ(AddTexture(1, 8, 8, 0xFFFF, &texture), 0);
    EXPECT_NE(texture.slot, 0u);
    EXPECT_EQ(Host_CursorCount(), -1);
    EXPECT_EQ(Entry<DisplayGDIPauseFunc>(DISPLAY_GDIPAUSE)(), 1);
    EXPECT_EQ(texture.slot, 0u); // the close made every texture non-resident
    EXPECT_EQ(Host_CursorCount(), 0);
    reinterpret_cast<DriverPauseFunc>(record->common[DRIVER_PAUSE])();
    reinterpret_cast<DriverResumeFunc>(record->common[DRIVER_RESUME])();
    EXPECT_EQ(Request(RASTERIZER_OPEN), 1); // still paused by the first
    EXPECT_EQ(Entry<DisplayGDIResumeFunc>(DISPLAY_GDIRESUME)(), 1);
    EXPECT_EQ(Request(RASTERIZER_OPEN), 0);
    EXPECT_EQ(Host_CursorCount(), -1);
}

TEST_F(ZavGlideTest, OpenReportsTheLimitAndTheFormatsBindAsTheDesignSays)
{
    Open3D();
    EXPECT_EQ(last.word[1], 0u); // the clear's request, not the open's
    Request(RASTERIZER_OPEN);
    EXPECT_EQ(last.word[1], 750u);
    EXPECT_EQ(last.word[2], 1u);
    struct Case
    {
        int format;
        Display3DColorFormat expected;
    } cases[] = {{0, {5, 6, 5, 0, 11, 5, 0, 0}}, {1, {5, 6, 5, 0, 11, 5, 0, 0}},
                 {2, {5, 6, 5, 0, 11, 5, 0, 0}}, {3, {5, 5, 5, 1, 10, 5, 0, 15}},
                 {4, {4, 4, 4, 4, 8, 4, 0, 12}}, {5, {0, 0, 0, 0, 0, 0, 0, 0}},
                 {6, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases)
    {
        Display3DColorFormat f{};
        ASSERT_EQ(Request(RASTERIZER_COLOR_FORMAT, uintptr_t(c.format), uintptr_t(&f)), 0);
        EXPECT_EQ(memcmp(&f, &c.expected, sizeof(f)), 0) << "format " << c.format;
    }
    EXPECT_EQ(Request(99), 1);
    // Options: the defaults, and the settings the dialog stores.
    Request(RASTERIZER_OPTIONS);
    const uintptr_t defaults[12] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(last.word[i + 1], defaults[i]) << i + 1;
}

TEST_F(ZavGlideTest, StoredOptionsReachTheGame)
{
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "Glide", "Use Sprite Alpha", "n");
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "Glide", "Large Textures", "Yes");
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "Glide", "Translucent Water", "N");
    Open3D();
    Request(RASTERIZER_OPTIONS);
    EXPECT_EQ(last.word[1], 1u);
    EXPECT_EQ(last.word[5], 0u);
    EXPECT_EQ(last.word[7], 0u);
}

// A texture of one texel value over a 16 x 16 square, and the pixel it draws, per game format.
TEST_F(ZavGlideTest, TexturedTrianglesGiveExactPixelsInEveryFormat)
{
    Open3D();
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = uint32_t(i) | (uint32_t(255 - i) << 8) | (0x40u << 16);
    ASSERT_EQ(Request(RASTERIZER_SET_PALETTE, uintptr_t(palette)), 0);
    struct Case
    {
        const char* name;
        int format;
        uint16_t texel;
        uint32_t vertexColor;
        uint16_t expected; // 0x0841 marks "not drawn": the background stays
    } cases[] = {
        {"565 white", 0, 0xFFFF, 0xFFFFFFFF, 0xFFFF},
        {"565 texel x vertex colour", 1, 0xF800, 0xFF808080, 0x8000},
        {"565 chroma-keyed: a black texel is not drawn", 2, 0x0000, 0xFFFFFFFF, 0x0841},
        {"565 chroma-keyed: others are", 2, 0x001F, 0xFFFFFFFF, 0x001F},
        {"1555 opaque", 3, 0x801F, 0xFFFFFFFF, 0x001F},
        {"1555 transparent fails the alpha test", 3, 0x7C00, 0xFFFFFFFF, 0x0841},
        {"4444", 4, 0xF0F0, 0xFFFFFFFF, 0x07E0},
        {"4444 alpha 0", 4, 0x0FFF, 0xFFFFFFFF, 0x0841},
        {"paletted", 5, 200, 0xFFFFFFFF,
         uint16_t(((200 >> 3) << 11) | ((55 >> 2) << 5) | (0x40 >> 3))},
        {"paletted entry 0 is transparent", 5, 0, 0xFFFFFFFF, 0x0841},
        {"paletted chroma-keyed", 6, 3, 0xFFFFFFFF, uint16_t(((252 >> 2) << 5) | (0x40 >> 3))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Display3DTexture& slot = slots[0];
        ASSERT_EQ(AddTexture(c.format, 8, 8, c.texel, &slot), 0);
        // A dark background the drawn pixels replace.
        std::vector<Display3DVertex> v;
        std::vector<Display3DTriangle> t;
        Quad(&v, &t, 0, 0, 64, 64, 0.5f, 0xFF080808, 0, POINT_REPLACE);
        Quad(&v, &t, 16, 16, 32, 32, 0.5f, c.vertexColor, slot.slot, POINT_REPLACE);
        ASSERT_EQ(Render(v, t), 0);
        EXPECT_EQ(Pixel(20, 20), c.expected);
        EXPECT_EQ(Pixel(31, 31), c.expected);
        EXPECT_EQ(Pixel(32, 20), 0x0841); // right of the square
        EXPECT_EQ(Pixel(15, 20), 0x0841);
        Request(RASTERIZER_REMOVE_TEXTURE, uintptr_t(&slot));
        EXPECT_EQ(slot.slot, 0u);
    }
}

TEST_F(ZavGlideTest, ATriangleCoversExactlyThePixelsWhoseCentresAreInside)
{
    Open3D();
    std::vector<Display3DVertex> v = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                                      {4, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                                      {0, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0}};
    std::vector<Display3DTriangle> t = {{{0, 1, 2}, 0, POINT_REPLACE}};
    ASSERT_EQ(Render(v, t), 0);
    std::string rows;
    for (int y = 0; y < 5; ++y)
    {
        for (int x = 0; x < 5; ++x) rows += Pixel(x, y) ? '#' : '.';
        rows += '\n';
    }
    // The slanted edge passes through the centres of (0,3), (1,2), (2,1), (3,0): a right edge
    // keeps none of them.
    EXPECT_EQ(rows, "###..\n##...\n#....\n.....\n.....\n");
    // The other winding covers the same pixels.
    Request(RASTERIZER_CLEAR_DISPLAY);
    t[0] = {{0, 2, 1}, 0, POINT_REPLACE};
    ASSERT_EQ(Render(v, t), 0);
    EXPECT_EQ(Pixel(2, 0), 0xFFFF);
    EXPECT_EQ(Pixel(3, 0), 0);
    EXPECT_EQ(Pixel(0, 2), 0xFFFF);
}

TEST_F(ZavGlideTest, DepthTestedTrianglesKeepTheNearerWhateverTheOrder)
{
    Open3D();
    const uint32_t depth = DISPLAY3D_FLAG_DEPTH_TEST | DISPLAY3D_FLAG_DEPTH_WRITE;
    for (int order = 0; order < 2; ++order)
    {
        SCOPED_TRACE(order);
        Request(RASTERIZER_CLEAR_DISPLAY);
        Request(RASTERIZER_CLEAR_ZBUFFER);
        std::vector<Display3DVertex> v;
        std::vector<Display3DTriangle> t;
        if (order == 0)
        {
            Quad(&v, &t, 0, 0, 32, 32, 0.75f, 0xFFFF0000, 0, depth); // far red
            Quad(&v, &t, 8, 8, 40, 40, 0.25f, 0xFF0000FF, 0, depth); // near blue
        }
        else
        {
            Quad(&v, &t, 8, 8, 40, 40, 0.25f, 0xFF0000FF, 0, depth);
            Quad(&v, &t, 0, 0, 32, 32, 0.75f, 0xFFFF0000, 0, depth);
        }
        ASSERT_EQ(Render(v, t), 0);
        EXPECT_EQ(Pixel(4, 4), 0xF800);   // red alone
        EXPECT_EQ(Pixel(16, 16), 0x001F); // both: the nearer blue
        EXPECT_EQ(Pixel(36, 36), 0x001F); // blue alone
    }
    // A triangle behind the stored depth with writes off leaves nothing, and "always" draws.
    std::vector<Display3DVertex> v;
    std::vector<Display3DTriangle> t;
    Quad(&v, &t, 0, 0, 64, 64, 0.9f, 0xFF00FF00, 0, DISPLAY3D_FLAG_DEPTH_TEST);
    ASSERT_EQ(Render(v, t), 0);
    EXPECT_EQ(Pixel(16, 16), 0x001F);
    EXPECT_EQ(Pixel(50, 50), 0x07E0);
    v.clear();
    t.clear();
    Quad(&v, &t, 0, 0, 64, 64, 0.9f, 0xFFFFFFFF, 0, POINT_REPLACE);
    ASSERT_EQ(Render(v, t), 0);
    EXPECT_EQ(Pixel(16, 16), 0xFFFF);
}

TEST_F(ZavGlideTest, BlendingMixesBySourceAlpha)
{
    Open3D();
    Display3DTexture& half = slots[0];
    ASSERT_EQ(AddTexture(4, 8, 8, 0x8FFF, &half), 0); // white, alpha 0x88
    struct Case
    {
        const char* name;
        uint32_t texture;
        uint32_t color;
        uint32_t flags;
        uint16_t expected;
    } cases[] = {
        // Vertex alpha 128 over red: red 127, green 128.
        {"vertex alpha", 0, 0x8000FF00, DISPLAY3D_FLAG_VERTEX_ALPHA, 0x7C00},
        // Texture alpha 0x88 = 136 alone, the vertex alpha ignored: red 119, green 136.
        {"texture alpha", half.slot, 0x1000FF00, DISPLAY3D_FLAG_TEXTURE_ALPHA,
         uint16_t(((119 >> 3) << 11) | ((136 >> 2) << 5))},
        // Texture x vertex alpha: 136 x 128 / 255 = 68: red 187, green 68.
        {"texture x vertex alpha", half.slot, 0x8000FF00, DISPLAY3D_FLAG_VERTEX_ALPHA,
         uint16_t(((187 >> 3) << 11) | ((68 >> 2) << 5))},
        {"no blending replaces", 0, 0x8000FF00, 0, 0x07E0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Display3DVertex> v;
        std::vector<Display3DTriangle> t;
        Quad(&v, &t, 0, 0, 32, 32, 0.5f, 0xFFFF0000, 0, POINT_REPLACE);
        Quad(&v, &t, 0, 0, 32, 32, 0.5f, c.color, c.texture, c.flags);
        ASSERT_EQ(Render(v, t), 0);
        EXPECT_EQ(Pixel(10, 10), c.expected);
    }
}

TEST_F(ZavGlideTest, StateIsSetOnlyForTheGroupsThatChange)
{
    Open3D();
    Display3DTexture &a = slots[0], &b = slots[1];
    ASSERT_EQ(AddTexture(0, 8, 8, 0xFFFF, &a), 0);
    ASSERT_EQ(AddTexture(2, 8, 8, 0xFFFF, &b), 0);
    std::vector<Display3DVertex> v;
    std::vector<Display3DTriangle> t;
    const uint32_t f = DISPLAY3D_FLAG_DEPTH_TEST | DISPLAY3D_FLAG_FILTER_MAGNIFY;
    Quad(&v, &t, 0, 0, 8, 8, 0.5f, 0xFFFFFFFF, a.slot, f); // two triangles, same state
    Quad(&v, &t, 0, 0, 8, 8, 0.5f, 0xFFFFFFFF, b.slot, f | DISPLAY3D_FLAG_CLAMP);
    Host_CardResetCounters();
    ASSERT_EQ(Render(v, t), 0);
    const HostCardCounters c = Host_CardGetCounters();
    EXPECT_EQ(c.triangles, 4u);
    EXPECT_EQ(c.blendChanges, 2u); // the first triangle: source and blending
    EXPECT_EQ(c.depthChanges, 2u); // the first triangle: function and writes
    EXPECT_EQ(c.filterChanges, 1u);
    EXPECT_EQ(c.clampChanges, 2u); // the first, then the clamped pair
    EXPECT_EQ(c.textureSources, 2u);
    EXPECT_EQ(c.chromaChanges, 2u); // the first, then texture b's chroma key
}

TEST_F(ZavGlideTest, BadTrianglesAreSkippedAndTooManyVerticesDrawNothing)
{
    Open3D();
    std::vector<Display3DVertex> v;
    std::vector<Display3DTriangle> t;
    Quad(&v, &t, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF, 0, POINT_REPLACE);
    t[0].vertex[2] = 4;                         // past the four vertices
    t[1].texture = 3001;                        // past the entries
    t.push_back({{0, 1, 2}, 5, POINT_REPLACE}); // an entry that holds no texture
    Host_CardResetCounters();
    ASSERT_EQ(Render(v, t), 0);
    EXPECT_EQ(Host_CardGetCounters().triangles, 0u);
    EXPECT_EQ(Pixel(2, 2), 0);
    std::vector<Display3DVertex> many(751, v[0]);
    std::vector<Display3DTriangle> one = {{{0, 1, 2}, 0, POINT_REPLACE}};
    EXPECT_EQ(Render(many, one), 1);
    EXPECT_EQ(Host_CardGetCounters().triangles, 0u);
}

TEST_F(ZavGlideTest, StagedTexturesLargerThan256OrNotAPowerOfTwoAreRefused)
{
    Open3D();
    const int sizes[][2] = {{512, 8}, {8, 512}, {48, 16}, {16, 0}, {-8, 8}};
    for (const auto& s : sizes)
    {
        Display3DTextureInfo info{nullptr, s[0], s[1], 0};
        EXPECT_EQ(Request(RASTERIZER_ALLOCATE_TEXTURE, 0, uintptr_t(&info)), 1) << s[0];
        EXPECT_EQ(info.texels, nullptr);
        Display3DTexture& slot = slots[0];
        const uintptr_t handle =
            (uintptr_t(uint32_t(s[0]) & 0xFFFF) << 16) | uint32_t(s[1] & 0xFFFF);
        EXPECT_EQ(Request(RASTERIZER_ADD_TEXTURE, 0, handle, uintptr_t(&slot)), 1);
        EXPECT_EQ(slot.slot, 0u);
    }
}

TEST_F(ZavGlideTest, SizeClassesAndWideningFollowTheTable)
{
    Open3D();
    auto classOf = Export<int (*)(uint32_t)>("ZavGlide_SlotClass");
    ASSERT_NE(classOf, nullptr);
    struct Case
    {
        int format, width, height, sizeClass;
    } cases[] = {{0, 64, 64, 13},   {0, 4, 4, 9},    {0, 256, 256, 17},
                 {0, 128, 256, 16}, {0, 256, 8, 14}, // widened to 256 x 32
                 {0, 8, 128, 12},                    // widened to 16 x 128
                 {5, 64, 64, 12},   {5, 16, 16, 9}};
    int n = 0;
    for (const Case& c : cases)
    {
        Display3DTexture& slot = slots[n++];
        ASSERT_EQ(AddTexture(c.format, c.width, c.height, 0x1234, &slot), 0) << c.width;
        EXPECT_EQ(classOf(slot.slot), c.sizeClass) << c.width << "x" << c.height;
    }
}

TEST_F(ZavGlideTest, TheLeastRecentlyUsedSlotIsReusedButNeverOneOfThisBatch)
{
    Open3D();
    auto addressOf = Export<uint32_t (*)(uint32_t)>("ZavGlide_SlotAddress");
    std::vector<Display3DVertex> none;
    std::vector<Display3DTriangle> noTriangles;
    // 2 MB of texture memory: four 256 x 256 slots, each added in a batch of its own.
    Display3DTexture* t = slots;
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(AddTexture(0, 256, 256, uint16_t(i), &t[i]), 0) << i;
        ASSERT_EQ(Render(none, noTriangles), 0);
    }
    const uint32_t addressOfB = addressOf(t[1].slot), addressOfC = addressOf(t[2].slot);
    // Touching the first makes the second the least recently used.
    ASSERT_EQ(Request(RASTERIZER_TOUCH_TEXTURE, uintptr_t(&t[0])), 0);
    ASSERT_EQ(Render(none, noTriangles), 0);
    ASSERT_EQ(AddTexture(0, 256, 256, 4, &t[4]), 0);
    EXPECT_EQ(t[1].slot, 0u);
    EXPECT_NE(t[0].slot, 0u);
    EXPECT_EQ(addressOf(t[4].slot), addressOfB);
    ASSERT_EQ(Render(none, noTriangles), 0);
    ASSERT_EQ(AddTexture(0, 256, 256, 5, &t[5]), 0);
    EXPECT_EQ(t[2].slot, 0u);
    EXPECT_EQ(addressOf(t[5].slot), addressOfC);
    // Every slot used in this batch: the add fails and evicts nothing.
    for (Display3DTexture* used : {&t[0], &t[3], &t[4], &t[5]})
        Request(RASTERIZER_TOUCH_TEXTURE, uintptr_t(used));
    Display3DTexture& late = slots[6];
    EXPECT_EQ(AddTexture(0, 256, 256, 6, &late), 1);
    EXPECT_EQ(late.slot, 0u);
    for (Display3DTexture* used : {&t[0], &t[3], &t[4], &t[5]}) EXPECT_NE(used->slot, 0u);
    // A removed texture's slot is the next to be reused.
    ASSERT_EQ(Render(none, noTriangles), 0);
    const uint32_t addressOfD = addressOf(t[3].slot);
    Request(RASTERIZER_REMOVE_TEXTURE, uintptr_t(&t[3]));
    ASSERT_EQ(AddTexture(0, 256, 256, 7, &late), 0);
    EXPECT_EQ(addressOf(late.slot), addressOfD);
}

TEST_F(ZavGlideTest, TextureEntriesAreTakenInRotation)
{
    Open3D();
    std::vector<Display3DVertex> none;
    std::vector<Display3DTriangle> noTriangles;
    Display3DTexture& slot = slots[0];
    for (uint32_t i = 1; i <= 3001; ++i)
    {
        ASSERT_EQ(AddTexture(0, 4, 4, 0xFFFF, &slot), 0) << i;
        EXPECT_EQ(slot.slot, i == 3001 ? 1u : i);
        if (slot.slot != (i == 3001 ? 1u : i)) break;
        Render(none, noTriangles);
        slot.slot = 0; // the game's own word moves on; the driver's entry stays resident
    }
}
} // namespace

namespace
{
TEST_F(ZavGlideTest, AVertexSharedByTwoTexturesIsScaledByTheFirstThatUsesIt)
{
    Open3D();
    Display3DTexture &square = slots[0], &wide = slots[1];
    ASSERT_EQ(AddTexture(0, 8, 8, 0xFFFF, &square), 0);
    // 8 x 2: its t runs over 64 where the square's runs over 256. Row 0 red, row 1 blue.
    Display3DTextureInfo info{nullptr, 8, 2, 0};
    ASSERT_EQ(Request(RASTERIZER_ALLOCATE_TEXTURE, 0, uintptr_t(&info)), 0);
    const uintptr_t handle = last.word[3];
    uint16_t* texels = static_cast<uint16_t*>(info.texels);
    for (int i = 0; i < 16; ++i) texels[i] = i < 8 ? 0xF800 : 0x001F;
    ASSERT_EQ(Request(RASTERIZER_ADD_TEXTURE, 0, handle, uintptr_t(&wide)), 0);
    std::vector<Display3DVertex> v = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                                      {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 1, 0},
                                      {8, 8, 0.5f, 1, 0xFFFFFFFF, 0, 1, 1},
                                      {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1}};
    std::vector<Display3DTriangle> t = {{{0, 1, 2}, square.slot, POINT_REPLACE},
                                        {{0, 2, 3}, wide.slot, POINT_REPLACE}};
    ASSERT_EQ(Render(v, t), 0);
    // At (0.5, 7.5) the second triangle's t is 256 x 1/16 (vertex 2, scaled for the square)
    // + 64 x 7/8 (vertex 3, scaled for the wide one) = 72: texel row 2.25, wrapped to row 0.
    // Scaled for the wide texture alone it would be 60: row 1, blue.
    EXPECT_EQ(Pixel(0, 7), 0xF800);
    // Drawn alone, the wide texture's vertices are all its own: blue there.
    t = {{{0, 2, 3}, wide.slot, POINT_REPLACE}};
    ASSERT_EQ(Render(v, t), 0);
    EXPECT_EQ(Pixel(0, 7), 0x001F);
}
} // namespace
