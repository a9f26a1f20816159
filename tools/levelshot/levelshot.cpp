// levelshot: loads a level as the game does and draws one frame of it with the software
// renderer at a pose, written as an 8-bit PCX picture with the level's first palette.
//
//   levelshot [-a ARCHIVE.vlt]... [-size WIDTHxHEIGHT] LEVEL.lvt X Y Z YAW PITCH OUT.pcx
//
// X and Z are the floor-plane position, Y the eye height; YAW and PITCH are angle units (16384
// a turn; a negative pitch looks down). The level's textures are looked up in the archives
// given and in the level file's own folder. The picture is 640x480 unless -size says otherwise.
// With -card the same pose is also drawn on the 3D card (the 3D-card display driver next to the
// tool, on the host card's software backend, or on its OpenGL one with -backend gl) and written
// beside it as OUT-card.pcx, each colour turned into the nearest palette entry.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_card.h"
#include "tools/levelshot/levelshot.h"
#include "util/src/memory.h"
#include "util/src/shellstate.h"
#include "win/src/shell/services.h"

namespace
{
namespace fs = std::filesystem;

int levelshot_Quiet(const char*, ...)
{
    return 0;
}

int levelshot_Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("levelshot: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    return 0;
}

int levelshot_Usage()
{
    fprintf(stderr, "usage: levelshot [-a ARCHIVE.vlt]... [-size WIDTHxHEIGHT] [-card [-backend "
                    "soft|gl]] LEVEL.lvt X Y Z YAW PITCH OUT.pcx\n");
    return 2;
}

// The file beside `out` that takes the card's picture: "-card" before the extension.
std::string levelshot_CardName(const std::string& out)
{
    const fs::path p(out);
    return (p.parent_path() / (p.stem().string() + "-card" + p.extension().string())).string();
}

// The palette index nearest to each colour of the card's picture (0x00RRGGBB).
void levelshot_ToIndices(const std::vector<uint32_t>& rgb, const std::vector<uint32_t>& palette,
                         std::vector<uint8_t>* out)
{
    std::vector<int> cache(1 << 16, -1);
    out->resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        const uint32_t c = rgb[i];
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        const uint32_t key = uint32_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        if (cache[key] < 0)
        {
            int best = 0, bestDistance = 1 << 30;
            for (int k = 0; k < 256; ++k)
            {
                const uint32_t e = palette[size_t(k)];
                const int dr = int(e & 0xFF) - r, dg = int((e >> 8) & 0xFF) - g,
                          db = int((e >> 16) & 0xFF) - b;
                const int d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) best = k, bestDistance = d;
            }
            cache[key] = best;
        }
        (*out)[i] = uint8_t(cache[key]);
    }
}

// The same pose on the card, written to `name`; 0, or 1 when the card or the file failed.
int levelshot_Card(SystemServices* s, const char* self, HostCardBackendKind backend,
                   ResHandle level, View* view, Sector* sector, float x, float y, float z,
                   uint16_t yaw, uint16_t pitch, const std::vector<uint32_t>& palette,
                   const std::string& name)
{
    const fs::path tool = fs::absolute(fs::path(self));
    const std::string folder = tool.has_parent_path() ? tool.parent_path().string() : ".";
    if (!Host_CardSetBackend(backend))
    {
        fprintf(stderr, "levelshot: the card has no %s backend here\n",
                backend == HostCardBackendKind::OpenGL ? "OpenGL" : "software");
        return 1;
    }
    if (!levelshot::StartCard(s, folder.c_str(), "zavglide.dll", view->width, view->height))
    {
        fprintf(stderr, "levelshot: the 3D-card driver did not open beside %s\n", folder.c_str());
        return 1;
    }
    levelshot::SetCardPalette(s, level, palette.data());
    levelshot::DrawFrame3D(view, sector, x, y, z, yaw, pitch);
    const uint32_t triangles =
        uint32_t(Render_GetWallTriCount() + Render_GetPlaneTriCount() + Render_GetSkyTriCount());
    int32_t w = 0, h = 0;
    std::vector<uint32_t> rgb;
    const bool shown = Host_CardReadPresented(&w, &h, &rgb);
    levelshot::StopCard();
    if (!shown || w != view->width || h != view->height)
    {
        fprintf(stderr, "levelshot: the card showed no picture\n");
        return 1;
    }
    std::vector<uint8_t> indices;
    levelshot_ToIndices(rgb, palette, &indices);
    GraphBitmap bitmap{indices.data(), w, h, 1};
    SysFile out = s->FileOpen(name.c_str(), "wb");
    const int failed = out ? Pcx_WriteImage(out, &bitmap, palette.data()) : 1;
    if (out) s->FileClose(out);
    if (failed)
    {
        fprintf(stderr, "levelshot: cannot write %s\n", name.c_str());
        return 1;
    }
    printf("%s: %u triangles (walls %d, planes %d, sky %d)\n", name.c_str(), triangles,
           Render_GetWallTriCount(), Render_GetPlaneTriCount(), Render_GetSkyTriCount());
    return 0;
}

bool levelshot_Number(const std::string& text, double* out)
{
    char* end = nullptr;
    *out = strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(*out);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> archives, rest;
    int width = 640, height = 480;
    bool card = false;
    HostCardBackendKind backend = HostCardBackendKind::Software;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-a" && i + 1 < argc)
            archives.push_back(argv[++i]);
        else if (a == "-card")
            card = true;
        else if (a == "-backend" && i + 1 < argc)
        {
            const std::string b = argv[++i];
            if (b != "soft" && b != "gl") return levelshot_Usage();
            backend = b == "gl" ? HostCardBackendKind::OpenGL : HostCardBackendKind::Software;
        }
        else if (a == "-size" && i + 1 < argc)
        {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 64 || height < 48 ||
                width > 1600 || height > 1200)
                return levelshot_Usage();
        }
        else
            rest.push_back(a);
    }
    double pose[5];
    if (rest.size() != 7) return levelshot_Usage();
    for (int k = 0; k < 5; ++k)
        if (!levelshot_Number(rest[size_t(k) + 1], &pose[k])) return levelshot_Usage();

    static SystemServices table{};
    Services_FillTable(&table);
    table.LogStatus = table.LogMessage = table.LogWarning = table.LogDebug = levelshot_Quiet;
    table.LogError = levelshot_Error;
    const uint32_t bytes = 15 * 1024 * 1024;
    MainHandleHeap = Memory_CreateHeap(table.Alloc(bytes), bytes, 8192);
    if (!levelshot::StartModules(&table, width, height))
    {
        fprintf(stderr, "levelshot: the engine did not start\n");
        return 1;
    }
    for (const std::string& a : archives)
        if (!res_FileOpen(a.c_str()))
            fprintf(stderr, "levelshot: cannot open the archive %s\n", a.c_str());
    const fs::path path(rest[0]);
    const std::string folder = (path.has_parent_path() ? path.parent_path().string() : ".") + "/";
    res_FileOpen(folder.c_str());
    const std::string name = path.filename().string();
    // On the card the loader cuts the sectors without a convex outline into pieces.
    if (card) GameFlags = 0x800;
    const ResHandle level = levelshot::LoadLevel(&table, name.c_str());
    if (!level)
    {
        fprintf(stderr, "levelshot: the level %s was refused\n", rest[0].c_str());
        return 1;
    }
    const float x = float(pose[0]), y = float(pose[1]), z = float(pose[2]);
    Sector* sector = levelshot::SectorAt(level, x, y, z);
    if (!sector)
    {
        fprintf(stderr, "levelshot: the point %g %g %g is in no sector of %s\n", pose[0], pose[1],
                pose[2], rest[0].c_str());
        return 1;
    }
    std::vector<uint32_t> palette(256, 0);
    if (!levelshot::LevelPalette(&table, level, palette.data()))
        fprintf(stderr, "levelshot: the level has no palette; the picture has a black one\n");
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    GraphBitmap bitmap{pixels.data(), width, height, 1};
    View* view = levelshot::MainView();
    view->target = &bitmap;
    Draw_SelectDrawers(view);
    Draw_SetCheckTarget(pixels.data(), pixels.size());
    levelshot::DrawFrame(view, &bitmap, sector, x, y, z, uint16_t(int32_t(pose[3])),
                         uint16_t(int16_t(int32_t(pose[4]))));
    SysFile out = table.FileOpen(rest[6].c_str(), "wb");
    const int failed = out ? Pcx_WriteImage(out, &bitmap, palette.data()) : 1;
    if (out) table.FileClose(out);
    if (failed)
    {
        fprintf(stderr, "levelshot: cannot write %s\n", rest[6].c_str());
        return 1;
    }
    printf("%s: sector %d, %dx%d, %d sectors visited\n", rest[6].c_str(), sector->index, width,
           height, Render_GetFrameStats()->sectorsVisited);
    int result = 0;
    if (card)
        result = levelshot_Card(&table, argv[0], backend, level, view, sector, x, y, z,
                                uint16_t(int32_t(pose[3])), uint16_t(int16_t(int32_t(pose[4]))),
                                palette, levelshot_CardName(rest[6]));
    Res_Free(level);
    levelshot::StopModules();
    return result;
}
