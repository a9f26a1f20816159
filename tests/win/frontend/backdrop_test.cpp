// The backdrop over a real display (the windowed display driver of the program's folder): it
// nests, darkens the picture onto the popup palette's first entries while active, and gives the
// game's palette back when the outermost end comes; the ops that do nothing say so.
#include <vector>

#include "test_modules.h"
#include "tests/util/display_fixture.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"

namespace
{
class BackdropTest : public DisplayFixture
{
  protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        Start();
        ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
        Display_SetMainWindow(0);
        ASSERT_EQ(Display_OpenDriver(nullptr), 0);
        DisplayMode mode{640, 480, 8, 0, nullptr, 0, {}};
        ASSERT_EQ(Display_Allocate(&mode), 0);
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(Res), TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text)}));
        ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysStartup(), 0);
        for (int i = 0; i < 256; ++i) game[i] = Rgb(uint32_t(i), uint32_t(255 - i), 40);
        Display_SetPaletteRange(game.data(), 0, 256);
        DisplayBufferDesc screen{};
        ASSERT_EQ(Display_LockBuffer(DisplayBuffer_Back, &screen), 0);
        auto* p = static_cast<uint8_t*>(screen.pixels);
        for (int y = 0; y < screen.visibleHeight; ++y)
            for (int x = 0; x < screen.visibleWidth; ++x)
                p[size_t(y) * size_t(screen.width) + size_t(x)] = uint8_t(x + y);
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
    }
    void TearDown() override
    {
        IFace_SysShutdown();
        Display_SysShutdown();
        Display_SysTerminate();
    }
    // The highest pixel value of the back buffer.
    static int Highest()
    {
        DisplayBufferDesc screen{};
        if (Display_LockBuffer(DisplayBuffer_Back, &screen) != 0) return -1;
        int high = 0;
        const auto* p = static_cast<const uint8_t*>(screen.pixels);
        for (int y = 0; y < screen.visibleHeight; ++y)
            for (int x = 0; x < screen.visibleWidth; ++x)
                high = std::max(high, int(p[size_t(y) * size_t(screen.width) + size_t(x)]));
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
        return high;
    }
    std::vector<uint32_t> game = std::vector<uint32_t>(256);
};

TEST_F(BackdropTest, BeginTwiceEndTwiceAndTheGamePaletteComesBack)
{
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 1); // nothing to redraw yet
    EXPECT_EQ(IFDialog_Backdrop(6, 0, 0), 0); // a forced end of none changes nothing
    EXPECT_EQ(IFDialog_Backdrop(2, 0, 0), 0);
    ASSERT_EQ(IFDialog_Backdrop(0, 0, 0), 0);
    EXPECT_EQ(IFDialog_Backdrop(0, 0, 0), 0);
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 0);
    EXPECT_LE(Highest(), 49); // the copy: the picture remapped onto entries 1..49
    std::vector<uint32_t> saved(256);
    EXPECT_EQ(IFDialog_Backdrop(7, 0, reinterpret_cast<intptr_t>(saved.data())), 0);
    EXPECT_EQ(saved, game);
    EXPECT_EQ(IFDialog_Backdrop(2, 0, 0), 0); // the inner end: still active
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 0);
    EXPECT_EQ(IFDialog_Backdrop(2, 0, 0), 0); // the outer one
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 1);
    std::vector<uint32_t> now(256);
    Display_GetPaletteRange(now.data(), 0, 256);
    EXPECT_EQ(now, game);
    EXPECT_EQ(IFDialog_Backdrop(8, 0, 0), 1); // no such op
    // A forced end ends however deep the nesting.
    ASSERT_EQ(IFDialog_Backdrop(0, 0, 0), 0);
    IFDialog_Backdrop(0, 0, 0);
    IFDialog_Backdrop(0, 0, 0);
    EXPECT_EQ(IFDialog_Backdrop(6, 0, 0), 0);
    EXPECT_EQ(IFDialog_Backdrop(1, 0, 0), 1);
}
} // namespace
