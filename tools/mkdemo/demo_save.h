// The save and load screens' picture and the summary and results pictures. The save screen's
// palette gives its rows two colours (156 dark, 157 bright) and the slot pictures 49 greys
// (158-206, dark to light); the tests read those entries back. Header-only.
#pragma once
#include <cstdint>

#include "tools/mkdemo/demo_font.h"
#include "tools/mkdemo/demo_formats.h"

namespace demosave
{
constexpr int kRowDark = 156, kRowBright = 157, kGreyFirst = 158, kGreys = 49;

// The grey of entry `kGreyFirst + i`.
constexpr uint8_t Grey(int i)
{
    return uint8_t(i * 255 / (kGreys - 1));
}

inline void SavePalette(uint8_t* pal)
{
    const uint8_t dark[3] = {150, 120, 60}, bright[3] = {255, 236, 150};
    for (int c = 0; c < 3; ++c)
    {
        pal[kRowDark * 3 + c] = dark[c];
        pal[kRowBright * 3 + c] = bright[c];
    }
    for (int i = 0; i < kGreys; ++i)
        for (int c = 0; c < 3; ++c) pal[(kGreyFirst + i) * 3 + c] = Grey(i);
}

inline void Box(demofmt::Picture& p, int x1, int y1, int x2, int y2, uint8_t colour)
{
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (y == y1 || y == y2 || x == x1 || x == x2)
                p.pixels[size_t(y * p.width + x)] = colour;
}

// The slot list's frame on a picture that already has its ground and its palette: a frame
// round the slot picture (58, 207, 276 x 208), the nine row boxes and the back button's box.
inline void SaveMenu(demofmt::Picture& p, uint8_t frame, uint8_t rowBox)
{
    SavePalette(p.palette);
    Box(p, 54, 203, 337, 418, frame);
    Box(p, 55, 204, 336, 417, frame);
    for (int r = 0; r < 9; ++r) Box(p, 402, 41 + 40 * r, 598, 66 + 40 * r, rowBox);
    Box(p, 440, 411, 569, 432, frame);
    demofont::Draw(p, 60, 180, 2, frame, "THE PICTURE");
}

// A portrait of the summary: its name large across a ground of two colours.
inline void Portrait(demofmt::Picture& p, const char* name, uint8_t ink)
{
    demofont::Draw(p, 320 - demofont::Width(name, 6) / 2, 400, 6, ink, name);
}
} // namespace demosave
