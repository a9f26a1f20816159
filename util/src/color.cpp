/*
 * Works on colours packed with red in the low byte, then green, then blue. The small helpers split
 * and rebuild such values, and Color_Distance builds a squared error from them that
 * Color_FindNearest minimises over a palette range. Color_BlendRemap leans on that search for each
 * map entry it changes. The gamma curve and the two HSL conversions keep no state; the one shared
 * variable is the services pointer that the search uses to report a bad start index.
 */
#include "util/src/color.h"

#include <algorithm>
#include <cmath>

namespace
{
SystemServices* color_services = nullptr;

int32_t color_R(uint32_t c)
{
    return static_cast<int32_t>(c & 0xFF);
}
int32_t color_G(uint32_t c)
{
    return static_cast<int32_t>((c >> 8) & 0xFF);
}
int32_t color_B(uint32_t c)
{
    return static_cast<int32_t>((c >> 16) & 0xFF);
}
// The weights 3, 5 and 2 sum to 10, so the result stays in 0..255: white gives 2550 / 10 = 255.
int32_t color_Luma(uint32_t c)
{
    return (3 * color_R(c) + 5 * color_G(c) + 2 * color_B(c)) / 10;
}
// Each channel is clamped before it is shifted, so an out-of-range value cannot spill into its
// neighbour. Bits 24-31 come out zero.
uint32_t color_Pack(int32_t r, int32_t g, int32_t b)
{
    return static_cast<uint32_t>(std::clamp(r, 0, 255)) |
           (static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8) |
           (static_cast<uint32_t>(std::clamp(b, 0, 255)) << 16);
}
} // namespace

void Color_SetServices(SystemServices* services)
{
    color_services = services;
}

int32_t Color_Distance(uint32_t a, uint32_t b)
{
    // Each term is at most 255 squared, so the sum is at most 260100 and fits easily in an
    // int32_t.
    const int32_t dl = color_Luma(a) - color_Luma(b);
    const int32_t dr = color_R(a) - color_R(b);
    const int32_t dg = color_G(a) - color_G(b);
    const int32_t db = color_B(a) - color_B(b);
    return dl * dl + dr * dr + dg * dg + db * db;
}

uint8_t Color_FindNearest(const uint32_t* palette, uint8_t start, uint8_t stop, uint32_t color)
{
    if (start == 0 && color_services)
        color_services->Fatal("startIndex > 0", "util\\src\\color", __LINE__);
    int32_t best = 0x7FFFFFFF;
    uint8_t result = 0;
    // The counter is an int because stop may be 255, which an 8-bit counter could never pass. An
    // exact match makes best 0 and ends the scan early.
    for (int i = start; i <= stop && best > 0; ++i)
    {
        const int32_t d = Color_Distance(color, palette[i]);
        if (d < best)
        {
            best = d;
            result = static_cast<uint8_t>(i);
        }
    }
    return result;
}

void Color_GammaRange(uint8_t* rgb6, int first, int count, double gamma)
{
    if (first < 0 || count <= 0 || first >= 256) return;
    // Trims the run to the palette's end: first 250 with count 10 leaves 6 entries.
    count = std::min(count, 256 - first);
    for (int i = first * 3; i < (first + count) * 3; ++i)
    {
        // Inputs above 63 count as 63. With gamma 0.5 a value of 16 becomes 31.7 and is stored as
        // 31.
        const double c = std::pow(std::min<int>(rgb6[i], 63) / 63.0, gamma) * 63.0;
        rgb6[i] = static_cast<uint8_t>(std::min(c, 63.0));
    }
}

void Color_BlendRemap(uint8_t* colorMap, const uint32_t* palette, int first, int count,
                      uint32_t color, int percent)
{
    if (first < 0 || count <= 0 || first >= 256) return;
    count = std::min(count, 256 - first);
    percent = std::clamp(percent, 0, 100);
    for (int i = first; i < first + count; ++i)
    {
        const uint32_t c = palette[colorMap[i]];
        // The division truncates toward zero; percent 0 gives back the old channel exactly and 100
        // the target.
        auto mix = [&](int32_t from, int32_t to) { return from + (to - from) * percent / 100; };
        const uint32_t blended =
            color_Pack(mix(color_R(c), color_R(color)), mix(color_G(c), color_G(color)),
                       mix(color_B(c), color_B(color)));
        // The map is rewritten in place, so a second call blends from the entry chosen here, not
        // from the original colour.
        colorMap[i] = Color_FindNearest(palette, 1, 255, blended);
    }
}

uint32_t Color_RGBToHSL(uint32_t color)
{
    const int32_t r = color_R(color), g = color_G(color), b = color_B(color);
    const int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const int32_t l = (hi + lo) / 2;
    int32_t s = 0, h = 0;
    const int32_t delta = hi - lo;
    if (delta != 0)
    {
        // Neither divisor can be zero: a non-zero delta means hi is above 0 and lo is below 255.
        s = l < 128 ? delta * 255 / (hi + lo) : delta * 255 / (510 - hi - lo);
        // Hue in sixths of the circle, 0..255 around it.
        int32_t sixth;
        if (hi == r)
            sixth = (g - b) * 255 / delta;
        else if (hi == g)
            sixth = 2 * 255 + (b - r) * 255 / delta;
        else
            sixth = 4 * 255 + (r - g) * 255 / delta;
        // Adding a full turn keeps the remainder positive when green is below blue. Magenta (255,
        // 0, 255) has sixth = -255, which becomes 1275 and then hue 212.
        h = ((sixth + 6 * 255) % (6 * 255)) / 6;
    }
    return static_cast<uint32_t>(s) | (static_cast<uint32_t>(l) << 8) |
           (static_cast<uint32_t>(h) << 16);
}

uint32_t Color_HSLToRGB(uint32_t hsl)
{
    const double s = (hsl & 0xFF) / 255.0, l = ((hsl >> 8) & 0xFF) / 255.0;
    const double h = ((hsl >> 16) & 0xFF) / 255.0;
    if (s == 0)
        return color_Pack(int32_t(l * 255 + 0.5), int32_t(l * 255 + 0.5), int32_t(l * 255 + 0.5));
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    auto channel = [&](double t)
    {
        // Wraps the hue offset by a third of a turn back into one turn, so hue 255 gives the same
        // red as hue 0.
        t -= std::floor(t);
        double v;
        if (t < 1.0 / 6)
            v = p + (q - p) * 6 * t;
        else if (t < 0.5)
            v = q;
        else if (t < 2.0 / 3)
            v = p + (q - p) * (2.0 / 3 - t) * 6;
        else
            v = p;
        return static_cast<int32_t>(v * 255 + 0.5);
    };
    return color_Pack(channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3));
}
