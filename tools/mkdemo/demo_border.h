// The demo's view-box border (BORDER.PCX, 64 x 64, in the level palette): steel plates of 32 x 32
// with a light top-left and a dark bottom-right edge and a rivet near each corner. Header-only,
// so the tests can tell the border's pixels from the view's.
#pragma once
#include <cstdint>

namespace demoborder
{
constexpr int kSize = 64;

// The steel ramp of the level palette (ramp 13: entries 224-239, dark to bright).
constexpr uint8_t Steel(int shade)
{
    return uint8_t(224 + (shade < 0 ? 0 : shade > 15 ? 15 : shade));
}

// The border picture's pixel at (x, y) of the tile.
constexpr uint8_t Pixel(int x, int y)
{
    const int px = x % 32, py = y % 32;
    if (px == 0 || py == 0) return Steel(10);
    if (px == 31 || py == 31) return Steel(2);
    const int rx = px < 16 ? px - 4 : px - 27, ry = py < 16 ? py - 4 : py - 27;
    if (rx * rx + ry * ry <= 2) return Steel(12);
    return Steel(5 + ((x * 7 + y * 13) % 5 == 0 ? 1 : 0));
}

// The pixel of the border tiled over the screen from its top-left corner.
constexpr uint8_t ScreenPixel(int x, int y)
{
    return Pixel(x % kSize, y % kSize);
}
} // namespace demoborder
