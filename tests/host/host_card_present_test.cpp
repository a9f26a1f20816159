// The card's pictures on their way to the window: the 5-6-5 widening, the stretch over a window
// of another size, and the swaps' pictures reaching the window on both backends (the OpenGL one
// shows a swap's picture once its context has drawn it, at the latest by the next swap).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_card.h"
#include "host/host_present.h"
#include "host/host_window.h"

namespace
{
uint32_t Reference565(uint16_t p)
{
    const uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    return ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

TEST(HostCardPresent, EveryFiveSixFivePixelWidensByBitReplication)
{
    std::vector<uint16_t> in(65536);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i);
    std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
    Host_PresentWiden565(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], Reference565(uint16_t(i))) << std::hex << i;
    // A count that is no multiple of eight, from an odd place, writes exactly that many.
    std::vector<uint32_t> some(16, 0xDEADBEEF);
    Host_PresentWiden565(in.data() + 0x7FF1, some.data() + 1, 13);
    for (size_t i = 0; i < some.size(); ++i)
        EXPECT_EQ(some[i], i >= 1 && i <= 13 ? Reference565(uint16_t(0x7FF1 + i - 1)) : 0xDEADBEEF)
            << i;
}

// A picture shown on a window of another size lands stretched, each window pixel the picture's
// pixel under it; on one of the picture's size, row for row (a pitch wider than the picture).
TEST(HostCardPresent, APictureIsStretchedOverAWindowOfAnotherSize)
{
    const int w = 64, h = 48, pitch = 80;
    std::vector<uint16_t> picture(size_t(pitch) * h, 0xFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture[size_t(y) * pitch + x] = uint16_t(y * 1021 + x * 37);
    for (const int size : {1, 2, 3})
    {
        const int ww = size == 1 ? w : (size == 2 ? 100 : 37),
                  wh = size == 1 ? h : (size == 2 ? 75 : 29);
        HostWindow* window = Host_CreateWindow("present", ww, wh, false);
        ASSERT_NE(window, nullptr);
        Host_PresentPicture565(window, picture.data(), w, h, pitch);
        int32_t sw = 0, sh = 0;
        std::vector<uint32_t> shown;
        ASSERT_TRUE(Host_PresentReadWindow(window, &sw, &sh, &shown));
        ASSERT_EQ(sw, ww);
        ASSERT_EQ(sh, wh);
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x)
                ASSERT_EQ(shown[size_t(y) * size_t(ww) + size_t(x)],
                          Reference565(picture[size_t(y * h / wh) * pitch + size_t(x * w / ww)]))
                    << ww << "x" << wh << " at " << x << "," << y;
        Host_DestroyWindow(window);
    }
}

uint32_t WindowCentre(HostWindow* window)
{
    int32_t w = 0, h = 0;
    std::vector<uint32_t> shown;
    EXPECT_TRUE(Host_PresentReadWindow(window, &w, &h, &shown));
    return shown.empty() ? 0xDEADu : shown[size_t(h / 2) * size_t(w) + size_t(w / 2)];
}

void SwapClear(uint32_t colour)
{
    Host_CardBufferClear(colour, 0xFFFF);
    const HostCardVertex v[3] = {{320, 0, 255, 255, 255, 255, 0, 1, 0, 0},
                                 {640, 0, 255, 255, 255, 255, 0, 1, 0, 0},
                                 {640, 200, 255, 255, 255, 255, 0, 1, 0, 0}};
    Host_CardDrawTriangle(&v[0], &v[1], &v[2]); // a white corner
    Host_CardBufferSwap();
}

// Opens the card in a 640 x 480 window on the backend the run asks for (OpenGL where
// HOST_CARD_PRESENT_BACKEND is "gl", else software), passing through, drawing into the back
// buffer without the alpha test. The window stays null where no OpenGL context opens here.
void OpenChosenCard(HostWindow** out)
{
    const char* wanted = getenv("HOST_CARD_PRESENT_BACKEND");
    const bool gl = wanted && strcmp(wanted, "gl") == 0;
    Host_CardReset();
    ASSERT_TRUE(
        Host_CardSetBackend(gl ? HostCardBackendKind::OpenGL : HostCardBackendKind::Software) ||
        gl);
    Host_CardInit();
    HostWindow* window = Host_CreateWindow("card", 640, 480, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Host_CardOpen(window, HOST_CARD_RES_640x480, 2));
    if (gl && Host_CardGetBackend() != HostCardBackendKind::OpenGL)
    {
        Host_CardReset();
        Host_DestroyWindow(window);
        return;
    }
    Host_CardPassthrough(true);
    Host_CardRenderBuffer(HostCardBuffer::Back);
    Host_CardAlphaTest(false);
    *out = window;
}

// Each swap's picture reaches the window: on the software backend at the swap, on the OpenGL
// one once drawn and at the latest by the next swap, a read of the presented picture, or the
// card leaving the window. Run on the OpenGL backend where a context opens (SDL's offscreen
// video driver); the software backend draws otherwise.
TEST(HostCardPresent, EverySwapsPictureReachesTheWindowAndNoneStaysBehind)
{
    HostWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenChosenCard(&window));
    if (!window) GTEST_SKIP() << "no OpenGL 3.3 context here";
    const bool deferred = Host_CardGetBackend() == HostCardBackendKind::OpenGL;
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int i = 0; i < 6; ++i)
    {
        SwapClear(colours[i]);
        // The window shows this swap's picture, or (while the context draws it) the one before.
        const uint32_t shown = WindowCentre(window);
        if (!deferred)
        {
            EXPECT_EQ(shown, colours[i]) << i;
            EXPECT_EQ(Host_CardBufferPending(), 0);
        }
        else if (i > 0)
        {
            EXPECT_TRUE(shown == colours[i] || shown == colours[i - 1])
                << i << " " << std::hex << shown;
        }
    }
    // Reading the presented picture brings the window up to it.
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Host_CardReadPresented(&w, &h, &pixels));
    EXPECT_EQ(pixels[size_t(240) * 640 + 320], colours[5]);
    EXPECT_EQ(pixels[size_t(10) * 640 + 600], 0xFFFFFFu); // the white corner
    EXPECT_EQ(WindowCentre(window), colours[5]);
    EXPECT_EQ(Host_CardBufferPending(), 0);
    // The card's last picture reaches the window before the card gives the window up.
    SwapClear(0x808080);
    Host_CardPassthrough(false);
    EXPECT_EQ(WindowCentre(window), Reference565(0x8410));
    EXPECT_EQ(Host_CardBufferPending(), 0);
    // The presented picture is the last swap's, in the present log's 32-bit words.
    ASSERT_TRUE(Host_CardReadPresented(&w, &h, &pixels));
    EXPECT_EQ(pixels[size_t(240) * 640 + 320], Reference565(0x8410));
    Host_CardReset();
    Host_DestroyWindow(window);
}
// The game clears the screen and may then draw strips over all of it (the sky) that write every
// pixel's colour and depth: what the strips leave out (a last column, a gap, the rest outside a
// clip window) and anything they do not write whatever was there (a depth-tested draw) must
// still meet the cleared colour and depth, not the frame before's. Each case: a green frame
// nearby in both buffers, the two clears, the strips, then a blue screen farther than the strips
// and nearer than the clear, which shows exactly where the strips did not draw.
TEST(HostCardPresent, StripsOverTheScreenAfterAClearLeaveTheClearWhereTheyDoNotDraw)
{
    HostWindow* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenChosenCard(&window));
    if (!window) GTEST_SKIP() << "no OpenGL 3.3 context here";
    auto rect = [](float x0, float x1, uint32_t rgb, float depth)
    {
        const float r = float(rgb >> 16), g = float((rgb >> 8) & 255), b = float(rgb & 255);
        const HostCardVertex v[4] = {{x0, 0, r, g, b, 255, depth, 1, 0, 0},
                                     {x1, 0, r, g, b, 255, depth, 1, 0, 0},
                                     {x1, 480, r, g, b, 255, depth, 1, 0, 0},
                                     {x0, 480, r, g, b, 255, depth, 1, 0, 0}};
        Host_CardDrawTriangle(&v[0], &v[1], &v[2]);
        Host_CardDrawTriangle(&v[0], &v[2], &v[3]);
    };
    const struct
    {
        const char* what;
        std::vector<float> edges; // strips from each even entry to the next
        bool depthTested;         // the strips test "less" instead of always passing
        int clipRight;            // the strips' clip window
        int blueFrom, blueTo;     // the columns where the blue shows, beside [gapFrom, gapTo)
        int gapFrom, gapTo;
    } cases[] = {
        {"the whole screen", {0, 320, 320, 640}, false, 640, 640, 640, 0, 0},
        {"all but the last column", {0, 71.125f, 71, 639.125f}, false, 640, 639, 640, 0, 0},
        {"a gap of one column", {0, 300, 301, 640}, false, 640, 640, 640, 300, 301},
        {"outside the clip window", {0, 640}, false, 600, 600, 640, 0, 0},
        {"strips that test depth", {0, 640}, true, 640, 640, 640, 0, 0},
    };
    for (const auto& c : cases)
    {
        for (int frame = 0; frame < 2; ++frame)
        {
            Host_CardClipWindow(0, 0, 640, 480);
            Host_CardDepthFunction(true);
            rect(0, 640, 0x00FF00, 100); // green and near, in both buffers
            Host_CardBufferSwap();
        }
        Host_CardColorMask(true);
        Host_CardDepthMask(false);
        Host_CardBufferClear(0, 0xFFFF);
        Host_CardColorMask(false);
        Host_CardDepthMask(true);
        Host_CardBufferClear(0, 0xFFFF);
        Host_CardColorMask(true);
        Host_CardClipWindow(0, 0, c.clipRight, 480);
        Host_CardDepthFunction(c.depthTested);
        for (size_t i = 0; i + 1 < c.edges.size(); i += 2)
            rect(c.edges[i], c.edges[i + 1], 0xFFFFFF, 30000);
        Host_CardClipWindow(0, 0, 640, 480);
        Host_CardDepthFunction(true);
        rect(0, 640, 0x0000FF, 40000);
        Host_CardBufferSwap();
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(Host_CardReadPresented(&w, &h, &pixels));
        ASSERT_EQ(w, 640);
        for (int y : {0, 239, 479})
            for (int x = 0; x < 640; ++x)
            {
                const bool blue =
                    (x >= c.blueFrom && x < c.blueTo) || (x >= c.gapFrom && x < c.gapTo);
                ASSERT_EQ(pixels[size_t(y) * 640 + size_t(x)], blue ? 0x0000FFu : 0xFFFFFFu)
                    << c.what << " at " << x << "," << y;
            }
    }
    Host_CardReset();
    Host_DestroyWindow(window);
}
} // namespace
