// Costume cells turned into 3D-card textures: the column decoder on a cell whose sizes, flags,
// line table and packed lines all come from the input, into a card texture of the visible size.
#include "fuzz_support.h"

#include <cstring>
#include <vector>

#include "eng/src/cel.h"
#include "win/src/content/texture3d.h"

namespace
{
// Input: width and height (u16 each), flags (u8), visible columns and rows (u8 each), then
// the cell data (line offsets and packed lines).
FuzzBytes Cell(uint32_t w, uint32_t h, uint32_t flags, uint32_t columns, uint32_t rows,
               const FuzzBytes& data)
{
    FuzzBytes b;
    Fuzz_PutU16(b, w);
    Fuzz_PutU16(b, h);
    Fuzz_PutU8(b, flags);
    Fuzz_PutU8(b, columns);
    Fuzz_PutU8(b, rows);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

FuzzBytes Lines(uint32_t length, uint32_t count)
{
    FuzzBytes data;
    for (uint32_t i = 0; i < count; ++i) Fuzz_PutU32(data, 4 * count + i * 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        Fuzz_PutU8(data, ((length - 1) << 1) | 1);
        Fuzz_PutU8(data, 16 + i);
    }
    return data;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("columns", Cell(4, 8, CELL_COLUMNS, 8, 4, Lines(8, 4)));
    seeds.Add("rows", Cell(8, 4, 0, 8, 4, Lines(8, 4)));
    seeds.Add("squeezed", Cell(10, 70, CELL_COLUMNS, 64, 10, Lines(70, 10)));
    seeds.Add("run-past-line", Cell(1, 4, CELL_COLUMNS, 4, 1, {4, 0, 0, 0, 0xFF, 9}));
    seeds.Add("offset-past-data", Cell(2, 4, CELL_COLUMNS, 4, 2, {8, 0, 0, 0, 99, 0, 0, 0, 6, 1}));
    seeds.Add("table-cut", Cell(10, 3, 0, 3, 10, {12, 0, 0}));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* services = []()
    {
        SystemServices* s = Fuzz_ServicesWithHeap(4096);
        ModuleDesc desc{};
        Texture3D_SysInitialize(s, &desc);
        Texture3D_SysStartup();
        return s;
    }();
    if (size < 7) return 0;
    WaxCell cell{};
    cell.width = uint32_t(data[0] | (data[1] << 8));
    cell.height = uint32_t(data[2] | (data[3] << 8));
    cell.flags = data[4];
    const int32_t columns = data[5], rows = data[6];
    // The cell data in a block of its own, so any read past it is seen.
    const size_t bytes = size - 7;
    MHANDLE block = services->HandleAlloc(uint32_t(bytes ? bytes : 1));
    if (!block) return 0;
    if (bytes) memcpy(services->HandleLock(block), data + 7, bytes);
    if (bytes) services->HandleUnlock(block);
    cell.data = block;
    cell.dataSize = uint32_t(bytes);
    // The card texture is exactly the visible part: a write past it is seen too.
    std::vector<uint16_t> texels(size_t(columns) * size_t(rows) + 1, 0);
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint16_t(i);
    if (columns > 0 && rows > 0)
        Texture3D_DecodeCel(&cell, texels.data(), columns, columns, rows, table);
    services->HandleFree(block);
    return 0;
}
