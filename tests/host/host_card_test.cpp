// The host card's software backend by itself: every texture format's texels, the filters and
// the wrap, exactly as host_card.h states them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_card.h"

namespace
{
class HostCardTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Host_CardReset();
        Host_CardInit();
        ASSERT_TRUE(Host_CardOpen(nullptr, HOST_CARD_RES_640x480, 2));
        Host_CardDepthBuffer(false);
        Host_CardAlphaTest(true);
        ASSERT_TRUE(Host_CardLfbBegin());
        back = Host_CardLfbPointer(HostCardBuffer::Back);
        ASSERT_NE(back, nullptr);
    }
    void TearDown() override { Host_CardReset(); }

    // A square of w x h pixels at (x, y) with the texture's s, t running over `repeats` copies.
    void Square(int x, int y, int size, float repeats, uint32_t rgba = 0xFFFFFFFF)
    {
        const float r = float((rgba >> 24) & 255), g = float((rgba >> 16) & 255),
                    b = float((rgba >> 8) & 255), a = float(rgba & 255);
        const float s = 256.0f * repeats;
        HostCardVertex v[4] = {{float(x), float(y), r, g, b, a, 0, 1, 0, 0},
                               {float(x + size), float(y), r, g, b, a, 0, 1, s, 0},
                               {float(x + size), float(y + size), r, g, b, a, 0, 1, s, s},
                               {float(x), float(y + size), r, g, b, a, 0, 1, 0, s}};
        Host_CardDrawTriangle(&v[0], &v[1], &v[2]);
        Host_CardDrawTriangle(&v[0], &v[2], &v[3]);
    }
    uint16_t At(int x, int y) const { return back[size_t(y) * HOST_CARD_PITCH + size_t(x)]; }

    uint16_t* back = nullptr;
};

TEST_F(HostCardTest, EveryFormatExpandsItsTexelsByBitReplication)
{
    uint32_t palette[256] = {};
    palette[9] = 0xFF336699;
    Host_CardTexPalette(palette);
    struct Case
    {
        const char* name;
        HostCardFormat format;
        uint16_t texel;
        uint16_t expected; // 0xDEAD: not drawn
    } cases[] = {
        {"RGB 332", HostCardFormat::Rgb332, 0xE3, 0xF81F}, // red 7, green 0, blue 3
        {"RGB 332 mid", HostCardFormat::Rgb332, 0x92, uint16_t((18 << 11) | (36 << 5) | 21)},
        {"alpha 8 is white", HostCardFormat::Alpha8, 0x80, 0xFFFF},
        {"alpha 8 of 0 fails the alpha test", HostCardFormat::Alpha8, 0x00, 0xDEAD},
        {"paletted", HostCardFormat::P8, 9,
         uint16_t(((0x33 >> 3) << 11) | ((0x66 >> 2) << 5) | (0x99 >> 3))},
        {"RGB 565", HostCardFormat::Rgb565, 0x1234, 0x1234},
        {"ARGB 1555", HostCardFormat::Argb1555, 0xFC00, 0xF800},
        {"ARGB 4444", HostCardFormat::Argb4444, 0xF00F, 0x001F},
        {"ARGB 8332", HostCardFormat::Argb8332, 0x01E0, 0xF800},
        {"ARGB 8332 alpha 0", HostCardFormat::Argb8332, 0x00FF, 0xDEAD},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::fill_n(back, HOST_CARD_PITCH * 32, uint16_t(0xDEAD));
        std::vector<uint16_t> texels(8 * 8, c.texel);
        std::vector<uint8_t> bytes(8 * 8);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(c.texel);
        const HostCardTexture t{0x1000, 5, 3, c.format};
        const bool wide = Host_CardTexelBytes(c.format) == 2;
        ASSERT_TRUE(Host_CardTexDownload(t, wide ? static_cast<const void*>(texels.data())
                                                 : static_cast<const void*>(bytes.data())));
        Host_CardTextureSource(t);
        Square(0, 0, 16, 1.0f);
        EXPECT_EQ(At(4, 4), c.expected);
        EXPECT_EQ(At(15, 15), c.expected);
        EXPECT_EQ(At(16, 4), 0xDEAD);
    }
}

TEST_F(HostCardTest, PointSamplingWrapsOrClampsAndBilinearMixesTheFourNeighbours)
{
    // A 2 x 2 texture: black, white / white, black.
    const uint16_t texels[4] = {0x0000, 0xFFFF, 0xFFFF, 0x0000};
    const HostCardTexture t{0, 7, 3, HostCardFormat::Rgb565};
    ASSERT_TRUE(Host_CardTexDownload(t, texels));
    Host_CardTextureSource(t);
    // Point sampling, two copies over 8 pixels: each texel covers 2 x 2 pixels.
    Host_CardFilter(false, false);
    Square(0, 0, 8, 2.0f);
    EXPECT_EQ(At(0, 0), 0x0000);
    EXPECT_EQ(At(2, 0), 0xFFFF);
    EXPECT_EQ(At(4, 0), 0x0000); // wrapped to the first column again
    EXPECT_EQ(At(6, 2), 0x0000);
    // Clamped, the second copy repeats the last column and row.
    Host_CardClamp(true);
    Square(0, 16, 8, 2.0f);
    EXPECT_EQ(At(6, 16), 0xFFFF);
    EXPECT_EQ(At(6, 22), 0x0000);
    Host_CardClamp(false);
    // Bilinear, magnified (8 pixels for 2 texels): the centre pixels mix the four.
    Host_CardFilter(true, true);
    Square(32, 0, 8, 1.0f);
    // Pixel (3, 3)'s centre is at texel coordinates (0.875, 0.875); less 0.5 is 0.375: weights
    // 96 of 256 towards the right and lower neighbours. Top row 255 x 96, bottom row 255 x 160,
    // mixed 160 : 96 and rounded: 120 in every channel.
    EXPECT_EQ(At(35, 3), uint16_t(((120 >> 3) << 11) | ((120 >> 2) << 5) | (120 >> 3)));
    // Minified (2 texels into 1 pixel each way), the minification filter applies: point.
    Host_CardFilter(false, true);
    Square(48, 0, 4, 4.0f);
    EXPECT_EQ(At(48, 0), 0x0000);
}

TEST_F(HostCardTest, TexturesThatDoNotFitAreRefusedAndCountersCount)
{
    const uint16_t texel = 0xFFFF;
    EXPECT_FALSE(Host_CardTexDownload(
        HostCardTexture{Host_CardTexMaxAddress(), 0, 3, HostCardFormat::Rgb565}, &texel));
    EXPECT_FALSE(Host_CardTexDownload(HostCardTexture{0, 9, 3, HostCardFormat::Rgb565}, &texel));
    EXPECT_EQ(Host_CardTexMemRequired(0, 3, HostCardFormat::Rgb565), 131072u);
    EXPECT_EQ(Host_CardTexMemRequired(4, 3, HostCardFormat::Rgb565), 512u);
    EXPECT_EQ(Host_CardTexMemRequired(8, 3, HostCardFormat::P8), 8u);
    EXPECT_EQ(Host_CardTexMaxAddress() - Host_CardTexMinAddress() + 8, 2u << 20);
    // A texture source past the memory draws nothing.
    Host_CardTextureSource(HostCardTexture{Host_CardTexMaxAddress(), 0, 3, HostCardFormat::Rgb565});
    Host_CardResetCounters();
    Square(0, 0, 8, 1.0f);
    EXPECT_EQ(Host_CardGetCounters().triangles, 2u);
    EXPECT_EQ(Host_CardGetCounters().pixels, 0u);
}
} // namespace

namespace
{
// The picture of a swap is read out of the card only when asked for, so drawing after the swap
// (into the back buffer, into the front one, or into the one buffer of a single-buffered open)
// must not change it.
TEST(HostCardPicture, ThePictureOfASwapStaysWhatWasSwappedWhateverIsDrawnAfterIt)
{
    auto presentedColour = []
    {
        int32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(Host_CardReadPresented(&w, &h, &pixels));
        EXPECT_EQ(size_t(w) * size_t(h), pixels.size());
        return pixels.empty() ? 0u : pixels[size_t(w) * 240 + 320];
    };
    for (int buffers : {2, 1})
    {
        Host_CardReset();
        Host_CardInit();
        ASSERT_TRUE(Host_CardOpen(nullptr, HOST_CARD_RES_640x480, buffers));
        Host_CardRenderBuffer(HostCardBuffer::Back);
        Host_CardBufferClear(0xFF0000, 0xFFFF);
        Host_CardBufferSwap();
        Host_CardBufferClear(0x00FF00, 0xFFFF); // the back buffer (the only one when single)
        Host_CardRenderBuffer(HostCardBuffer::Front);
        Host_CardBufferClear(0x0000FF, 0xFFFF);
        const HostCardVertex v[3] = {{0, 0, 255, 255, 255, 255, 0, 1, 0, 0},
                                     {640, 0, 255, 255, 255, 255, 0, 1, 0, 0},
                                     {0, 480, 255, 255, 255, 255, 0, 1, 0, 0}};
        Host_CardDrawTriangle(&v[0], &v[1], &v[2]);
        EXPECT_EQ(presentedColour(), 0xFF0000u) << buffers << " buffers";
        // The next swap shows what the front buffer holds by then.
        Host_CardRenderBuffer(HostCardBuffer::Back);
        Host_CardBufferClear(0x00FF00, 0xFFFF);
        Host_CardBufferSwap();
        EXPECT_EQ(presentedColour(), 0x00FF00u) << buffers;
        // A picture not read before the close is still there after it.
        Host_CardBufferClear(0x0000FF, 0xFFFF);
        Host_CardBufferSwap();
        Host_CardClose();
        EXPECT_EQ(presentedColour(), 0x0000FFu) << buffers;
    }
    Host_CardReset();
}
} // namespace
