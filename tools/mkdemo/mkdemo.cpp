// mkdemo: makes the demo's binary pictures and copies its text files into one folder.
//
//   mkdemo OUTPUT_FOLDER DATA_FOLDER
//
// The pictures are 8-bit run-length coded PCX files with a 256-colour palette at their end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Picture
{
    int width;
    int height;
    std::vector<uint8_t> pixels;
    uint8_t palette[768];
};

void mkdemo_U16(std::vector<uint8_t>& out, int value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

std::vector<uint8_t> mkdemo_Pcx(const Picture& p)
{
    std::vector<uint8_t> out;
    int pitch = (p.width + 1) & ~1;
    out.push_back(10); // maker
    out.push_back(5);  // version with a 256-colour palette
    out.push_back(1);  // run-length coded
    out.push_back(8);  // bits per pixel
    mkdemo_U16(out, 0);
    mkdemo_U16(out, 0);
    mkdemo_U16(out, p.width - 1);
    mkdemo_U16(out, p.height - 1);
    mkdemo_U16(out, 72);
    mkdemo_U16(out, 72);
    out.insert(out.end(), 48, 0);
    out.push_back(0);
    out.push_back(1); // planes
    mkdemo_U16(out, pitch);
    mkdemo_U16(out, 1);
    out.insert(out.end(), 58, 0);
    for (int y = 0; y < p.height; ++y)
    {
        std::vector<uint8_t> row(static_cast<size_t>(pitch), 0);
        for (int x = 0; x < p.width; ++x) row[x] = p.pixels[static_cast<size_t>(y * p.width + x)];
        for (size_t i = 0; i < row.size();)
        {
            size_t run = 1;
            while (i + run < row.size() && run < 63 && row[i + run] == row[i]) ++run;
            if (run > 1 || row[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(row[i]);
            i += run;
        }
    }
    out.push_back(12);
    out.insert(out.end(), p.palette, p.palette + 768);
    return out;
}

// Grey ramp with the fixed entries: 0 black, 1-15 the sixteen-colour set, 255 white.
void mkdemo_SystemPalette(uint8_t* pal)
{
    static const uint8_t fixed[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 256; ++i)
    {
        uint8_t g = static_cast<uint8_t>(i);
        pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = g;
    }
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) pal[i * 3 + c] = fixed[i][c];
    pal[255 * 3] = pal[255 * 3 + 1] = pal[255 * 3 + 2] = 255;
}

bool mkdemo_Write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Picture mkdemo_Make(int size, uint8_t (*shade)(int x, int y))
{
    Picture p{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size)), {}};
    mkdemo_SystemPalette(p.palette);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) p.pixels[static_cast<size_t>(y * size + x)] = shade(x, y);
    return p;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: mkdemo OUTPUT_FOLDER DATA_FOLDER\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::path data = argv[2];
    std::error_code ec;
    fs::create_directories(out, ec);
    bool ok = true;
    ok &= mkdemo_Write(
        out / "syspal.pcx",
        mkdemo_Pcx(mkdemo_Make(16, [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); })));
    ok &= mkdemo_Write(out / "BORDER.PCX",
                       mkdemo_Pcx(mkdemo_Make(64, [](int x, int y)
                                              { return static_cast<uint8_t>(64 + (x + y)); })));
    ok &= mkdemo_Write(
        out / "MAPBACK.PCX",
        mkdemo_Pcx(
            mkdemo_Make(64, [](int x, int y)
                        { return static_cast<uint8_t>((x % 16 == 0 || y % 16 == 0) ? 48 : 20); })));
    for (const char* name : {"keytable.lst", "DU.VER", "default.phy", "air.phy", "water.phy"})
    {
        fs::copy_file(data / name, out / name, fs::copy_options::overwrite_existing, ec);
        if (ec)
        {
            fprintf(stderr, "mkdemo: cannot copy %s: %s\n", name, ec.message().c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
