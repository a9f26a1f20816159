// The load screen on the windowed display driver: the demo's picture fills the screen with the
// box around the progress bar, and the bar grows in the text colour over the picture as progress
// is reported.
#include <cstring>
#include <string>
#include <vector>

#include "display_modules_fixture.h"
#include "host/host_gdi.h"
#include "host/host_msgbox.h"
#include "main_fixture.h"
#include "test_services.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/info.h"
#include "win/src/shell/main.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"

namespace
{
class LoadScreenTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        Host_SetBoxHeadless(1);
        Host_GdiReset();
        ts.EnableHandleHeap(8192);
        pServices = ts;
        Color_SetServices(ts);
        ASSERT_EQ(Module_SysInitialize(ts), 0);
        ASSERT_EQ(Module_SysStartup(), 0);
        for (ModuleInitFunc init :
             {List_SysInitialize, Res_SysInitialize, Kbd_SysInitialize, Platform_SysInitialize,
              Text_SysInitialize, DLL_SysInitialize, Drivers_SysInitialize, Pcx_SysInitialize})
            ASSERT_NE(RegisterTestModule(ts, init, true), 0u);
        ASSERT_NE(RegisterTestModule(ts, Display_SysInitialize, false), 0u);
        Main_ResetCommandLineGlobals();
        GameFlags = 0;
        CommandLineFlags[MAIN_OPT_W] = 1;
        ASSERT_EQ(Main_InitDisplay(), 0) << ts.AllLog();
        Res_InstallFileServices(ts);
        Texture_BindServices(ts);
        Texture_RegisterTypes();
        const std::string archive = std::string(DUSTREL_BIN_DIR) + "/../demo/dustrel.vlt";
        ASSERT_NE(res_FileOpen(archive.c_str()), nullptr);
    }
    void TearDown() override
    {
        while (Main_LoadScreenOpen()) Main_EndLoadScreen();
        if (ScopeBuffer) ts->Free(ScopeBuffer);
        ScopeBuffer = nullptr;
        Module_SysShutdown();
        Module_SysTerminate();
        MainStoreTest::TearDown();
    }
    // The back buffer's pixels now.
    std::vector<uint8_t> Screen()
    {
        DisplayBufferDesc d{};
        EXPECT_EQ(Display_LockBuffer(DisplayBuffer_Back, &d), 0);
        std::vector<uint8_t> out(size_t(d.width) * size_t(d.height));
        memcpy(out.data(), d.pixels, out.size());
        Display_UnlockBuffer(DisplayBuffer_Back, &d);
        return out;
    }
    // The demo's load-screen picture, as the game loads it.
    std::vector<uint8_t> Picture()
    {
        const ResHandle h = Res_Alloc(TEXTURE_TYPE_PBMP, "mm220.pcx");
        EXPECT_NE(h, 0u);
        const auto* b =
            static_cast<const GraphBitmap*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
        const MHANDLE pixels = static_cast<MHANDLE>(b->pixels);
        std::vector<uint8_t> out(size_t(b->width) * size_t(b->height));
        memcpy(out.data(), ts->HandleLock(pixels), out.size());
        ts->HandleUnlock(pixels);
        ts->HandleUnlock(reinterpret_cast<MHANDLE>(h));
        Res_Free(h);
        return out;
    }
    TestServices ts;
};

TEST_F(LoadScreenTest, ThePictureTheBoxAndTheGrowingBarAreDrawn)
{
    const std::vector<uint8_t> picture = Picture();
    ASSERT_EQ(picture.size(), 640u * 480u);
    Main_BeginLoadScreen(90);
    ASSERT_EQ(Main_LoadScreenOpen(), 1);
    int32_t text[4], bar[4];
    const uint32_t colour = Main_GetLoadScreenLayout(text, bar);
    EXPECT_EQ(text[0], 40);
    EXPECT_EQ(text[1], 420);
    EXPECT_EQ(text[2], 320);
    EXPECT_EQ(bar[0], 80);
    EXPECT_EQ(bar[1], 420 + text[3] + 5); // a font line and five pixels below the text
    EXPECT_EQ(bar[2], 240);
    EXPECT_EQ(bar[3], 5);
    EXPECT_GT(text[3], 6); // the demo font's line, not the system font's
    EXPECT_NE(colour, 0u);

    std::vector<uint8_t> s = Screen();
    auto at = [&](const std::vector<uint8_t>& p, int x, int y) { return p[size_t(y) * 640 + x]; };
    for (int y : {0, 100, 300, 479})
        for (int x : {0, 320, 639}) EXPECT_EQ(at(s, x, y), at(picture, x, y)) << x << "," << y;
    // The box two pixels outside the bar, in colour 0.
    EXPECT_EQ(at(s, bar[0] - 2, bar[1] - 2), 0);
    EXPECT_EQ(at(s, bar[0] + bar[2] + 1, bar[1] + bar[3] + 1), 0);

    Main_AddLoadProgress(45);            // [0, 45] of 90
    main_DrawLoadProgress(0, 0, 10, 10); // the end of that span: half the bar
    s = Screen();
    for (int y = bar[1]; y < bar[1] + bar[3]; ++y)
    {
        EXPECT_EQ(at(s, bar[0], y), colour);
        EXPECT_EQ(at(s, bar[0] + 119, y), colour);
        EXPECT_EQ(at(s, bar[0] + 120, y), at(picture, bar[0] + 120, y));
    }
    int32_t drawn = 0;
    Main_GetLoadProgress(nullptr, nullptr, &drawn);
    EXPECT_EQ(drawn, 120);

    Main_EndLoadScreen();
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
}
// The text line shows the message table's text of the step (the demo's table, read from the
// archive), centred in its box over the picture.
TEST_F(LoadScreenTest, TheTextLineShowsTheMessageTablesText)
{
    ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
    ASSERT_GT(Info_ReadTable("LOCAL.MSG"), 50);
    const std::vector<uint8_t> picture = Picture();
    Main_BeginLoadScreen(90);
    int32_t text[4], bar[4];
    Main_GetLoadScreenLayout(text, bar);
    auto changed = [&](const std::vector<uint8_t>& s)
    {
        int n = 0;
        for (int y = text[1]; y < text[1] + text[3]; ++y)
            for (int x = text[0]; x < text[0] + text[2]; ++x)
                n += s[size_t(y) * 640 + size_t(x)] != picture[size_t(y) * 640 + size_t(x)];
        return n;
    };
    EXPECT_EQ(changed(Screen()), 0); // no text yet
    main_DrawLoadProgress(900, 0, 1, 0);
    const int drawn = changed(Screen());
    EXPECT_GT(drawn, 100); // "Loading the level..."
    main_DrawLoadProgress(906, 0, 1, 0);
    EXPECT_GT(changed(Screen()), 100);
    EXPECT_NE(changed(Screen()), drawn); // another text
    Main_EndLoadScreen();
    Info_ClearTable();
    Info_SysTerminate();
}
} // namespace
