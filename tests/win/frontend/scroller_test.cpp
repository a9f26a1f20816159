// The text scroller on the fake clock: lines enter at the bottom one at a time and scroll up,
// '~' lines take the second colour, a '%' is drawn as written, undrawing puts back exactly what
// lay underneath, and the text is done one window after its last line; the text screen cleans
// up its music when its font is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contracts/bytes.h"
#include "demo_fixture.h"
#include "stepped_clock.h"
#include "test_paths.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/muscript.h"
#include "win/src/frontend/scroller.h"
#include "util/src/shellstate.h"

namespace fs = std::filesystem;

namespace
{
constexpr int32_t W = 160, H = 60;

class ScrollerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4096);
        ts.SetTime(1000);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Graph), TEST_MODULE(Text)}));
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        font = Res_Alloc(FourCC_Code("NFNT"), "INFO.FNX");
        ASSERT_NE(font, 0u);
        dir = TestFolder("scroller");
        picture.assign(size_t(W) * H, 7);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(16 + i % 50);
        save.assign(picture.size(), 0);
        dest = GraphBitmap{picture.data(), W, H, 1};
        saved = GraphBitmap{save.data(), W, H, 1};
    }
    void TearDown() override
    {
        Res_Free(font);
        fs::remove_all(dir);
    }
    std::string Text(const std::string& text)
    {
        const std::string path = (dir / "text.txt").string();
        std::ofstream(path) << text;
        return path;
    }
    int Count(uint8_t colour) const
    {
        int n = 0;
        for (uint8_t p : picture) n += p == colour;
        return n;
    }

    TestServices ts;
    ResHandle font = 0;
    fs::path dir;
    std::vector<uint8_t> picture, save;
    GraphBitmap dest{}, saved{};
};

TEST_F(ScrollerTest, LinesEnterAtTheBottomAndScrollUpUntilOneWindowAfterTheLast)
{
    TextScroller* s = Misc_CreateScroller(Text("First\n~Heading\n100% sure\n").c_str(),
                                          reinterpret_cast<MHANDLE>(font), W, H, 100, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lineCount, 3);
    EXPECT_STREQ(s->lines[1], "~Heading\n"); // kept as read
    EXPECT_EQ(s->slots, H / s->lineHeight + 2);
    const std::vector<uint8_t> original = picture;
    int done = 0, drawn = 0;
    // No time gone: nothing moves, nothing is drawn.
    Misc_StepScroller(s, &dest, &saved, 0, 0, &done, &drawn);
    EXPECT_EQ(drawn, 0);
    int steps = 0, sawTilde = 0, sawLine = 0;
    int firstRow = -1;
    while (!done && steps < 1000)
    {
        ts.AdvanceTime(20); // two pixels at 100 per second
        Misc_StepScroller(s, &dest, &saved, 0, 0, &done, &drawn);
        ASSERT_EQ(drawn, 1);
        sawTilde |= Count(253) > 0;
        sawLine |= Count(255) > 0;
        // The topmost text row climbs up as the lines scroll.
        int top = -1;
        for (int32_t y = 0; y < H && top < 0; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (picture[size_t(y) * W + size_t(x)] >= 253) top = y, x = W;
        if (top >= 0 && firstRow < 0) firstRow = top;
        Misc_UndrawScroller(s, &dest, &saved, 0, 0);
        ASSERT_EQ(picture, original) << "after step " << steps;
        ++steps;
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(sawLine);
    EXPECT_TRUE(sawTilde);
    EXPECT_GT(firstRow, H / 2); // the first line showed up at the bottom
    // Done one window after the last line entered: all lines plus a window of rows scrolled.
    const int rows = steps * 2;
    EXPECT_GE(rows, (3 + s->slots - 1) * s->lineHeight);
    EXPECT_LE(rows, (3 + s->slots + 1) * s->lineHeight);
    Misc_FreeScroller(s);
}

TEST_F(ScrollerTest, SlowSpeedsStillMoveAndOnlyTextRowsAreTouched)
{
    TextScroller* s = Misc_CreateScroller(Text("A\n").c_str(), reinterpret_cast<MHANDLE>(font), W,
                                          H, 26, SCROLLER_SHADOW);
    ASSERT_NE(s, nullptr);
    int done = 0, drawn = 0, moved = 0;
    for (int i = 0; i < 100; ++i)
    {
        ts.AdvanceTime(10); // a quarter pixel each time: the time is kept until it is a pixel
        Misc_StepScroller(s, &dest, &saved, 0, 0, &done, &drawn);
        moved += drawn;
        if (drawn) Misc_UndrawScroller(s, &dest, &saved, 0, 0);
    }
    EXPECT_EQ(moved, 25);
    // Rows without text have no span, so nothing of them is saved or drawn.
    int withText = 0;
    for (int32_t r = 0; r < s->ringRect.height; ++r) withText += s->spans[r] != 0;
    EXPECT_GT(withText, 0);
    EXPECT_LE(withText, s->lineHeight);
    Misc_FreeScroller(s);
}

TEST_F(ScrollerTest, NoScrollerWithoutItsTextOrFont)
{
    EXPECT_EQ(Misc_CreateScroller((dir / "missing.txt").string().c_str(),
                                  reinterpret_cast<MHANDLE>(font), W, H, 26, 0),
              nullptr);
    EXPECT_EQ(Misc_CreateScroller(Text("x\n").c_str(), nullptr, W, H, 26, 0), nullptr);
    Misc_FreeScroller(nullptr);
}

int screenPasses = 0;
int escapeAt = 0;
TestServices* screenClock = nullptr;

// The demo's story screen over its picture: it scrolls to its end by itself, or Escape ends it.
TEST_F(ScrollerTest, TheDemoStoryScreenRunsToItsEndOrUntilEscape)
{
    ModuleDesc desc{};
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Kbd)}));
    demotest::StartTextures(ts); // the pictures' loaders
    ASSERT_EQ(MuScript_SysInitialize(ts, &desc), 0);
    MuScript_RegisterType();
    screenClock = &ts;
    // 50 ms a pass.
    Shell_GetLinks()->ProcessMessages = []()
    {
        screenClock->AdvanceTime(50);
        if (++screenPasses == escapeAt) Kbd_ProcessScanCode(1, 0);
        if (screenPasses > 5000) LoopFlags |= LOOP_QUIT; // a runaway loop ends as at a quit
    };
    struct Case
    {
        int escape;
        int least, most;
    };
    // By itself: the story's lines and most of a window at 26 pixels a second, cut by the fade.
    for (const Case& c : {Case{0, 300, 2000}, Case{20, 20, 20}})
    {
        screenPasses = 0;
        escapeAt = c.escape;
        Misc_ShowTextScreen("story1.txt", "hintro.pcx");
        EXPECT_GE(screenPasses, c.least) << c.escape;
        EXPECT_LE(screenPasses, c.most) << c.escape;
    }
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    MuScript_SysTerminate();
}

// The demo's end credits over their picture, with their music script: they scroll to their end
// by themselves (40 pixels a second, no fade), or Escape ends them at once.
TEST_F(ScrollerTest, TheDemoCreditsRunToTheirEndOrUntilEscape)
{
    ModuleDesc desc{};
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Kbd)}));
    demotest::StartTextures(ts);
    ASSERT_EQ(MuScript_SysInitialize(ts, &desc), 0);
    MuScript_RegisterType();
    screenClock = &ts;
    Shell_GetLinks()->ProcessMessages = []()
    {
        screenClock->AdvanceTime(50);
        if (++screenPasses == escapeAt) Kbd_ProcessScanCode(1, 0);
        if (screenPasses > 5000) LoopFlags |= LOOP_QUIT; // a runaway loop ends as at a quit
    };
    // The fades in and out take their time on the host's clock, 10 ms a reading.
    const SteppedHostClock clock(10);
    // The credits' text and script are the demo's.
    const ResHandle script = Res_Alloc(MUSCRIPT_TYPE, "xcredits.msc");
    ASSERT_NE(script, 0u);
    Res_Free(script);
    for (int escape : {0, 20})
    {
        screenPasses = 0;
        escapeAt = escape;
        Misc_PlayCredits();
        if (escape)
            EXPECT_EQ(screenPasses, escape);
        else
        {
            // Two pixels a pass: the text's lines and a window of rows, never the fade's cut.
            EXPECT_GE(screenPasses, 150);
            EXPECT_LE(screenPasses, 2000);
        }
    }
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    MuScript_SysTerminate();
}

TEST_F(ScrollerTest, ATextScreenWithoutItsFontStopsAndReleasesItsMusic)
{
    ModuleDesc desc{};
    ASSERT_EQ(MuScript_SysInitialize(ts, &desc), 0);
    MuScript_RegisterType();
    std::ofstream(dir / "intro.msc") << "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\nCUES: 1\n CUE 1\nBEGIN\n"
                                        " CD_TRACK theme 1\nEND\n";
    const std::string place = dir.string() + "/";
    ASSERT_NE(res_FileOpen(place.c_str()), nullptr);
    // Held here too, so the script the screen starts can be looked at afterwards.
    const ResHandle held = Res_Alloc(MUSCRIPT_TYPE, "intro.msc");
    ASSERT_NE(held, 0u);
    // Without the demo's archive there is no "text.fnx": the screen ends at once, its script
    // stopped.
    res_FileClose(demotest::ArchivePath().c_str());
    ts.ClearLog();
    Misc_ShowTextScreen(Text("x\n").c_str(), "hintro.pcx");
    auto* script = static_cast<MusicScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(held)));
    EXPECT_EQ(script->currentCue, 0); // it was started
    EXPECT_EQ(script->flags & MUSCRIPT_RUNNING, 0u);
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(held));
    Res_Free(held);
    EXPECT_EQ(ts.Log(LogChannel::Error).find("muScript"), std::string::npos);
    MuScript_SysTerminate();
}
} // namespace
