// What the two font targets share: the modules a font needs, and drawing every character of a
// font read, plain, scaled, wrapped and into 8- and 16-bit bitmaps, so every glyph offset and
// size the reader accepted is used.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/text.h"

inline SystemServices* FontFuzz_Services()
{
    static SystemServices* s = []
    {
        SystemServices* table = Fuzz_Services();
        ModuleDesc d{};
        Memory_SysInitialize(table, &d);
        Fuzz_ServicesWithHeap(8192);
        Graph_SysInitialize(table, &d);
        Graph_SysStartup();
        Text_SysInitialize(table, &d);
        Text_SysStartup();
        return table;
    }();
    return s;
}

inline void FontFuzz_Read(const uint8_t* data, size_t size, bool spit)
{
    SystemServices* s = FontFuzz_Services();
    MHANDLE font = nullptr;
    if (Text_ReadFont(data, uint32_t(size), spit, &font) != TEXT_LOAD_DONE || !font) return;
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    for (int bpp = 1; bpp <= 2; ++bpp)
    {
        std::vector<uint8_t> pixels(size_t(40 * 30 * bpp));
        GraphBitmap bitmap{pixels.data(), 40, 30, bpp};
        GraphRect clip{0, 0, 40, 30};
        Text_PrintfAt(font, &bitmap, &clip, 3, 12, 7, 0, 0, "%s", all.c_str());
        Text_PrintfAt(font, &bitmap, &clip, 39, 29, 7, 1, TEXT_WRAP | TEXT_BOX | TEXT_CENTRE, "%s",
                      all.c_str());
        TextContext context;
        Text_InitContext(&context, &bitmap, &clip);
        context.font = font;
        context.xScale = 3 << 15;
        context.yScale = 5 << 16;
        context.penX = -5;
        context.penY = 4;
        Text_GetStringWidth(&context, all.c_str());
        Text_GetStringHeight(&context, all.c_str());
        Text_Printf(&context, "%s\n%s", all.c_str(), all.c_str());
    }
    NfntFont* f = static_cast<NfntFont*>(s->HandleLock(font));
    Text_BuildGlyphSheets(f);
    s->HandleUnlock(font);
    Text_FreeFont(font);
}
