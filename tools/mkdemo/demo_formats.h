// Writers of the binary content formats, shared by the demo generator and the tests: 8-bit PCX
// pictures with their palette trailer, sprite costumes (WAXF 2.1) and 8-bit mono WAV sounds.
// Header-only and free of the game's code, so that both sides make files the same way.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace demofmt
{
typedef std::vector<uint8_t> Bytes;

inline void PutU16(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}
inline void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}
inline void PutS32(Bytes& out, int32_t v)
{
    PutU32(out, uint32_t(v));
}
inline void PutF32(Bytes& out, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    PutU32(out, u);
}
inline void PatchU32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t((v >> (8 * i)) & 0xFF);
}
inline void PutTag(Bytes& out, const char* tag)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// A picture: rows top to bottom, `width` bytes each; palette as 256 RGB triplets.
struct Picture
{
    int width = 0;
    int height = 0;
    Bytes pixels;
    uint8_t palette[768] = {};
};

inline Bytes Pcx(const Picture& p)
{
    Bytes out;
    const int pitch = (p.width + 1) & ~1;
    out.push_back(10); // maker
    out.push_back(5);  // version with a 256-colour palette
    out.push_back(1);  // run-length coded
    out.push_back(8);  // bits per pixel
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, uint32_t(p.width - 1));
    PutU16(out, uint32_t(p.height - 1));
    PutU16(out, 72);
    PutU16(out, 72);
    out.insert(out.end(), 48, 0);
    out.push_back(0);
    out.push_back(1); // planes
    PutU16(out, uint32_t(pitch));
    PutU16(out, 1);
    out.insert(out.end(), 58, 0);
    for (int y = 0; y < p.height; ++y)
    {
        Bytes row(size_t(pitch), 0);
        for (int x = 0; x < p.width; ++x) row[size_t(x)] = p.pixels[size_t(y * p.width + x)];
        for (size_t i = 0; i < row.size();)
        {
            size_t run = 1;
            while (i + run < row.size() && run < 63 && row[i + run] == row[i]) ++run;
            if (run > 1 || row[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
            out.push_back(row[i]);
            i += run;
        }
    }
    out.push_back(12);
    out.insert(out.end(), p.palette, p.palette + 768);
    return out;
}

// Packs one cell line (a column bottom pixel first, or a row) with the cell run-length code:
// control c gives (c >> 1) + 1 values, an odd c one repeated byte, an even c literal bytes.
inline Bytes CellLine(const Bytes& line)
{
    Bytes out;
    for (size_t i = 0; i < line.size();)
    {
        size_t run = 1;
        while (i + run < line.size() && run < 128 && line[i + run] == line[i]) ++run;
        if (run >= 2)
        {
            out.push_back(uint8_t(((run - 1) << 1) | 1));
            out.push_back(line[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < line.size() && lit < 128 &&
               !(i + lit + 1 < line.size() && line[i + lit] == line[i + lit + 1]))
            ++lit;
        out.push_back(uint8_t((lit - 1) << 1));
        out.insert(out.end(), line.begin() + long(i), line.begin() + long(i + lit));
        i += lit;
    }
    return out;
}

struct WaxCell
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t flags = 0x11;    // columns, transparent
    std::vector<Bytes> lines; // width columns of height bytes (bottom first), or height rows
};
struct WaxView
{
    int32_t cell = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t flags = 0;
};
struct WaxFrame
{
    int32_t x = 0;
    int32_t y = 0;
    std::vector<WaxView> views;
};
struct WaxChor
{
    int32_t values[4] = {0, 0, 10, 0}; // value 0, value 1, rate, value 3
    int32_t directions = 1;
    int32_t entries = 1;
    std::vector<int16_t> list; // directions x entries
};

// A costume file built from its parts. Sizes and offsets are computed, so a test breaks a file
// by editing the bytes afterwards.
struct WaxBuilder
{
    float scale = 1.0f;
    uint32_t spare = 0;
    std::vector<WaxCell> cells;
    std::vector<WaxFrame> frames;
    std::vector<WaxChor> chors;

    Bytes Build() const
    {
        Bytes out;
        PutTag(out, "WAXF");
        PutU32(out, 2);
        PutU32(out, 1);
        PutF32(out, scale);
        PutU32(out, spare);
        const size_t offsets = out.size();
        PutU32(out, 0);
        PutU32(out, 0);
        PutU32(out, 0);
        PatchU32(out, offsets, uint32_t(out.size()));
        PutTag(out, "CELT");
        PutU32(out, uint32_t(cells.size()));
        PutU32(out, 0);
        for (size_t i = 0; i < cells.size(); ++i)
        {
            const WaxCell& c = cells[i];
            Bytes packed;
            std::vector<uint32_t> lineOffsets;
            const uint32_t head = uint32_t(4 * c.lines.size());
            for (const Bytes& line : c.lines)
            {
                lineOffsets.push_back(head + uint32_t(packed.size()));
                Bytes p = CellLine(line);
                packed.insert(packed.end(), p.begin(), p.end());
            }
            PutU32(out, uint32_t(i));
            PutU32(out, head + uint32_t(packed.size()));
            PutS32(out, c.width);
            PutS32(out, c.height);
            PutU32(out, c.flags);
            for (uint32_t o : lineOffsets) PutU32(out, o);
            out.insert(out.end(), packed.begin(), packed.end());
        }
        PatchU32(out, offsets + 4, uint32_t(out.size()));
        PutTag(out, "FRMT");
        PutU32(out, uint32_t(frames.size()));
        PutU32(out, 0);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const WaxFrame& f = frames[i];
            PutU32(out, uint32_t(i));
            PutS32(out, f.x);
            PutS32(out, f.y);
            PutU32(out, 0);
            PutU32(out, 0);
            PutU32(out, uint32_t(f.views.size()));
            for (const WaxView& v : f.views)
            {
                PutS32(out, v.cell);
                PutS32(out, v.x);
                PutS32(out, v.y);
                PutU32(out, v.flags);
            }
        }
        PatchU32(out, offsets + 8, uint32_t(out.size()));
        PutTag(out, "CHOT");
        PutU32(out, uint32_t(chors.size()));
        PutU32(out, 0);
        for (size_t i = 0; i < chors.size(); ++i)
        {
            const WaxChor& c = chors[i];
            PutU32(out, uint32_t(i));
            PutU32(out, 0);
            for (int32_t v : c.values) PutS32(out, v);
            PutS32(out, c.directions);
            PutS32(out, c.entries);
            for (int16_t e : c.list) PutU16(out, uint16_t(e));
        }
        return out;
    }
};

// A solid cell of one colour, columns bottom first.
inline WaxCell SolidCell(int32_t width, int32_t height, uint8_t colour)
{
    WaxCell c;
    c.width = width;
    c.height = height;
    c.flags = 0x01;
    for (int32_t x = 0; x < width; ++x) c.lines.push_back(Bytes(size_t(height), colour));
    return c;
}

// 8-bit mono PCM.
inline Bytes Wav(const Bytes& samples, uint32_t rate = 11025)
{
    Bytes out;
    PutTag(out, "RIFF");
    PutU32(out, uint32_t(36 + samples.size()));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    PutU16(out, 1); // PCM
    PutU16(out, 1); // mono
    PutU32(out, rate);
    PutU32(out, rate);
    PutU16(out, 1);
    PutU16(out, 8);
    PutTag(out, "data");
    PutU32(out, uint32_t(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}
} // namespace demofmt
