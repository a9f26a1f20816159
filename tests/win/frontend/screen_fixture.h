// The Screen module over the demo archive's costumes with a player in a small world (the
// inventory suites' set-up): the module started and its level opened at a chosen display size,
// a view whose eye is the player, and a frame bitmap to draw into.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "eng/src/eview.h"
#include "tests/win/gameplay/inv_fixture.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/frontend/screen.h"

namespace screentest
{
// The shell's display size and border counter, which the Screen module reads.
inline int32_t& Width()
{
    return DisplayWidth;
}
inline int32_t& Height()
{
    return DisplayHeight;
}
inline int32_t& BorderCounter()
{
    return FullRedrawCount;
}

class ScreenEnv : public invtest::InvEnv
{
  protected:
    void SetUp() override
    {
        invtest::InvEnv::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Graph), TEST_MODULE(Text)}));
        View_SetServices(ts);
        ModuleDesc desc{};
        ASSERT_EQ(Screen_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Screen_SysStartup(), 0);
        view.eyeActor = player;
        LocalPlayer = record;
    }
    void TearDown() override
    {
        Screen_SysClose();
        Screen_SysShutdown();
        Screen_SysTerminate();
        FreeBitmaps();
        LocalPlayer = nullptr;
        GameType = 0;
        GameFlags = 0;
        GameClass = 0;
        Width() = 640;
        Height() = 480;
        invtest::InvEnv::TearDown();
    }
    void Open(int32_t w = 640, int32_t h = 480)
    {
        Width() = w;
        Height() = h;
        ASSERT_EQ(Screen_SysOpen(), 0) << ts.AllLog();
    }
    // One frame's update on the fake clock, `ms` after the last.
    void Frame(uint32_t ms = 0)
    {
        ts.AdvanceTime(ms);
        const GraphRect screen{0, 0, Width(), Height()};
        Screen_DrawStatusPanel(&view, &screen, &screen);
    }
    // Frames of 10 ms over `ms`.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10) Frame(10);
    }
    GraphBitmap* Bitmap(uint8_t fill = 0)
    {
        bitmaps.emplace_back();
        GraphBitmap& b = bitmaps.back();
        EXPECT_EQ(Graph_CreateBitmap(Width(), Height(), &b), 0);
        memset(b.pixels, fill, size_t(Width()) * size_t(Height()));
        return &b;
    }
    void FreeBitmaps()
    {
        for (GraphBitmap& b : bitmaps) Graph_FreeBitmap(&b);
        bitmaps.clear();
    }
    static uint8_t At(const GraphBitmap* b, int x, int y)
    {
        return static_cast<const uint8_t*>(b->pixels)[size_t(y) * size_t(b->width) + size_t(x)];
    }
    StatusPanel& Panel() { return *Screen_GetStatusPanel(); }

    View view{};
    std::deque<GraphBitmap> bitmaps;
};
} // namespace screentest
