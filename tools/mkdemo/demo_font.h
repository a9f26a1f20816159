// The demo's bitmap font, drawn here: 5 x 7 glyphs of capitals, digits and punctuation (small
// letters take the capitals' shapes), written as an 'NFNT' font at any whole scale and drawn
// into pictures (the load screen's title). Header-only, free of the game's code.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstring>

#include "tools/mkdemo/demo_formats.h"

namespace demofont
{
struct Glyph
{
    char code;
    const char* rows[7]; // '#' is ink
};

// clang-format off
inline const Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'=', {"     ", "     ", "#####", "     ", "#####", "     ", "     "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
    {'_', {"     ", "     ", "     ", "     ", "     ", "     ", "#####"}},
    {'<', {"   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # "}},
    {'>', {" #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   "}},
};
// clang-format on

inline const Glyph* Find(char c)
{
    const char upper = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.code == upper) return &g;
    return nullptr;
}

// The 'NFNT' font: codes 32-126, glyphs 5 x 7 cells of `scale` pixels in colour `ink` on 0,
// advance six cells, line height nine cells, baseline under the seventh row. Text drawn in a
// colour takes ink 255; the menus' fonts take ink 8, the top of the eight shades their colour
// tables move onto the menu's text ramps.
inline demofmt::Bytes Nfnt(int scale, uint8_t ink = 255)
{
    const int first = 32, last = 126, n = last - first + 1;
    const int w = 5 * scale, h = 7 * scale;
    demofmt::Bytes out(size_t(32 + 2 * n + 16 * n), 0);
    demofmt::Bytes pixels;
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(8, uint32_t(9 * scale));
    put32(12, uint32_t(8 * scale));
    put32(24, uint32_t(first));
    put32(28, uint32_t(last));
    for (int i = 0; i < n; ++i)
    {
        out[size_t(32 + 2 * i)] = uint8_t(i);
        out[size_t(33 + 2 * i)] = uint8_t(i >> 8);
        const size_t r = size_t(32 + 2 * n + 16 * i);
        const Glyph* g = Find(char(first + i));
        put32(r, uint32_t(pixels.size()));
        out[r + 4] = uint8_t(6 * scale);
        out[r + 5] = 0;
        out[r + 6] = uint8_t(int8_t(-h));
        put32(r + 8, g ? uint32_t(w) : 0);
        put32(r + 12, g ? uint32_t(h) : 0);
        if (!g) continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(g->rows[y / scale][x / scale] == '#' ? ink : 0);
    }
    put32(4, uint32_t(pixels.size()));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Draws `text` into a picture's pixels with its top-left corner at (x, y), each cell a square of
// `scale` pixels in `colour`; what falls outside is cut.
inline void Draw(demofmt::Picture& p, int x, int y, int scale, uint8_t colour, const char* text)
{
    for (size_t i = 0; text[i]; ++i)
    {
        const Glyph* g = Find(text[i]);
        const int left = x + int(i) * 6 * scale;
        if (!g) continue;
        for (int r = 0; r < 7 * scale; ++r)
            for (int c = 0; c < 5 * scale; ++c)
            {
                const int px = left + c, py = y + r;
                if (g->rows[r / scale][c / scale] != '#' || px < 0 || py < 0 || px >= p.width ||
                    py >= p.height)
                    continue;
                p.pixels[size_t(py * p.width + px)] = colour;
            }
    }
}

inline int Width(const char* text, int scale)
{
    return int(strlen(text)) * 6 * scale - scale;
}
} // namespace demofont
