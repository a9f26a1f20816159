// levelshot: loads a level as the game does and draws one frame of it with the software
// renderer at a pose, written as an 8-bit PCX picture with the level's first palette.
//
//   levelshot [-a ARCHIVE.vlt]... [-size WIDTHxHEIGHT] LEVEL.lvt X Y Z YAW PITCH OUT.pcx
//
// X and Z are the floor-plane position, Y the eye height; YAW and PITCH are angle units (16384
// a turn; a negative pitch looks down). The level's textures are looked up in the archives
// given and in the level file's own folder. The picture is 640x480 unless -size says otherwise.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/levelshot/levelshot.h"
#include "util/src/memory.h"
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
    fprintf(stderr, "usage: levelshot [-a ARCHIVE.vlt]... [-size WIDTHxHEIGHT] LEVEL.lvt X Y Z "
                    "YAW PITCH OUT.pcx\n");
    return 2;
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
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-a" && i + 1 < argc)
            archives.push_back(argv[++i]);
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
    Res_Free(level);
    levelshot::StopModules();
    return 0;
}
