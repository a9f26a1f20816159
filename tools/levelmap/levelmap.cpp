// levelmap: loads a level as the game does and prints its summary (counts, checksum, bounds)
// and a map of its sectors, as text and, when asked, as a PCX picture.
//
//   levelmap [-a ARCHIVE.vlt]... [-w COLUMNS] [-pcx OUT.pcx] LEVEL.lvt
//
// The level's textures and item file are looked up in the archives given and in the level
// file's own folder.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/content_start.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"

namespace
{
namespace fs = std::filesystem;

// Collects archives and options from the command line, starts the content modules, then has the
// resource system load the level by its bare file name. The loaded level stays locked while one
// pass over its sectors gathers totals and bounds. Those bounds set the scale of both maps, which
// sample points on a grid and look up the sector under each. The text map marks sectors with
// characters; the picture fills them with colours and then draws the walls on top.
int levelmap_Quiet(const char*, ...)
{
    return 0;
}

// The prefix is written first and no newline is added, so the line ends only where the message
// itself carries one.
int levelmap_Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("levelmap: ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
    return 0;
}

SystemServices* levelmap_Start()
{
    // Static because the address is returned and main goes on using the table after this function
    // ends.
    static SystemServices table{};
    Services_FillTable(&table);
    table.LogStatus = table.LogMessage = table.LogWarning = table.LogDebug = levelmap_Quiet;
    table.LogError = levelmap_Error;
    ContentStart_Modules(&table);
    return &table;
}

// One character per sector index.
char levelmap_Mark(int32_t index)
{
    // The 62 marks repeat: index 10 gives 'a', 36 gives 'A', and 62 gives '0' again, so sectors 0
    // and 62 look alike. The index must not be negative.
    static const char marks[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return marks[index % 62];
}

void levelmap_Line(demofmt::Picture& p, float x1, float y1, float x2, float y2, uint8_t colour)
{
    // One more than the longer side in whole pixels, so no step moves a full pixel and the line
    // has no gaps. From (0,0) to (3,1) there are 4 steps, and x runs 0, 0, 1, 2, 3. A line of no
    // length still gets one step, which keeps the division below valid.
    const int steps = int(std::max(std::fabs(x2 - x1), std::fabs(y2 - y1))) + 1;
    for (int i = 0; i <= steps; ++i)
    {
        const int x = int(x1 + (x2 - x1) * i / steps), y = int(y1 + (y2 - y1) * i / steps);
        // Pixels outside the picture are dropped one by one, so a line may run past the edges.
        if (x >= 0 && y >= 0 && x < p.width && y < p.height)
            p.pixels[size_t(y * p.width + x)] = colour;
    }
}
} // namespace

// Returns 2 for a bad command line, 1 when the level is refused or the picture cannot be written,
// and otherwise 0. An archive that does not open is only reported.
int main(int argc, char** argv)
{
    std::vector<std::string> archives;
    std::string pcx, file;
    int columns = 72;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-a" && i + 1 < argc)
            archives.push_back(argv[++i]);
        else if (a == "-pcx" && i + 1 < argc)
            pcx = argv[++i];
        else if (a == "-w" && i + 1 < argc)
            columns = std::max(8, std::min(400, atoi(argv[++i])));
        else if (file.empty() && a[0] != '-')
            file = a;
        else
        {
            fprintf(stderr,
                    "usage: levelmap [-a ARCHIVE.vlt]... [-w COLUMNS] [-pcx OUT.pcx] LEVEL.lvt\n");
            return 2;
        }
    }
    if (file.empty())
    {
        fprintf(stderr,
                "usage: levelmap [-a ARCHIVE.vlt]... [-w COLUMNS] [-pcx OUT.pcx] LEVEL.lvt\n");
        return 2;
    }
    SystemServices* s = levelmap_Start();
    for (const std::string& a : archives)
        if (!res_FileOpen(a.c_str()))
            fprintf(stderr, "levelmap: cannot open the archive %s\n", a.c_str());
    const fs::path path(file);
    // "maps/a.lvt" gives "maps/", and a bare "a.lvt" gives "./".
    const std::string folder = (path.has_parent_path() ? path.parent_path().string() : ".") + "/";
    res_FileOpen(folder.c_str());
    const std::string name = path.filename().string();
    const ResHandle h = Res_Alloc(LEVEL_TYPE_LVTF, name.c_str());
    if (!h)
    {
        fprintf(stderr, "levelmap: the level %s was refused\n", file.c_str());
        return 1;
    }
    // The sectors, walls and the array used for lookups are all reached through this pointer, so
    // the lock must last until the final read.
    const auto* level = static_cast<const Level*>(s->HandleLock(reinterpret_cast<MHANDLE>(h)));
    int walls = 0, vertices = 0, portals = 0, slopes = 0, animated = 0;
    // Starting from opposite infinities lets the first sector replace both ends; if none has
    // vertices, minX stays above maxX.
    float minX = INFINITY, maxX = -INFINITY, minZ = INFINITY, maxZ = -INFINITY;
    float low = INFINITY, high = -INFINITY;
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        const Sector& sector = level->sectors[i];
        walls += sector.numWalls;
        vertices += sector.numVertices;
        slopes += (sector.pFloorSlope ? 1 : 0) + (sector.pCeilingSlope ? 1 : 0);
        // Counts wall sides, so an opening whose two sectors each link to the other adds two.
        for (int32_t w = 0; w < sector.numWalls; ++w) portals += sector.paWalls[w].pAdjoin ? 1 : 0;
        if (sector.numVertices)
        {
            minX = std::min(minX, sector.minX);
            maxX = std::max(maxX, sector.maxX);
            minZ = std::min(minZ, sector.minZ);
            maxZ = std::max(maxZ, sector.maxZ);
        }
        low = std::min(low, sector.floorY);
        high = std::max(high, sector.ceilingY);
    }
    for (int32_t t = 0; t < level->textureCount; ++t)
        animated += level->textures[t].kind == LEVEL_TEXTURE_ANIMATED ? 1 : 0;
    printf("level      %s (version %d.%d)\n", level->name, level->versionMajor,
           level->versionMinor);
    printf("checksum   %08X\n", level->levelChecksum);
    printf("sectors    %d\nwalls      %d (%d portal sides)\nvertices   %d\nslopes     %d\n",
           level->sectorCount, walls, portals, vertices, slopes);
    printf("textures   %d (%d animated)\npalettes   %d, colour maps %d\n", level->textureCount,
           animated, level->paletteCount, level->cmapCount);
    printf("layers     %d to %d\n", level->lowestLayer, level->highestLayer);
    // Without a sector that has vertices there is no area to sample, so the bounds line, the text
    // map and the picture are all skipped.
    if (level->sectorCount && minX <= maxX)
    {
        printf("bounds     x %.2f to %.2f, z %.2f to %.2f, y %.2f to %.2f\n", double(minX),
               double(maxX), double(minZ), double(maxZ), double(low), double(high));
        const SectorArray array{level->sectors, level->sectorCount};
        // The lower limit keeps a level of no width from giving a zero step, which the row count
        // divides by.
        const float step = std::max((maxX - minX) / float(columns), 0.001f);
        // A row covers twice the depth of a column's width, since characters are taller than wide.
        // An area 72 wide and 40 deep at 72 columns has a step of 1 and 20 rows.
        const int rows = std::max(1, int((maxZ - minZ) / (step * 2.0f)));
        for (int r = 0; r < rows; ++r)
        {
            std::string line;
            // Samples the middle of each row, starting from the greatest z, so larger z is at the
            // top.
            const float z = maxZ - (r + 0.5f) * (maxZ - minZ) / float(rows);
            for (int c = 0; c < columns; ++c)
            {
                const Sector* sector = Sector_FindByPoint2D(&array, minX + (c + 0.5f) * step, z);
                line += sector ? levelmap_Mark(sector->index) : ' ';
            }
            printf("%s\n", line.c_str());
        }
        if (!pcx.empty())
        {
            // Pixels per unit, aiming at 1024 for the longer side: 256 units give 4, while 64
            // units would give 16 and are held to 8. At the lower limit of 1, a side of 4000 units
            // makes 4001 pixels.
            const float scale =
                std::max(1.0f, std::min(8.0f, 1024.0f / std::max(maxX - minX, maxZ - minZ)));
            demofmt::Picture p;
            // The extra pixel holds walls lying exactly on the far edge.
            p.width = int((maxX - minX) * scale) + 1;
            p.height = int((maxZ - minZ) * scale) + 1;
            p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
            for (int i = 0; i < 256; ++i)
            {
                // Each channel falls between 40 and 239, so no fill is as dark as the background
                // or as bright as the solid walls; index 1 becomes 137, 97, 63.
                p.palette[i * 3] = uint8_t(40 + (i * 97) % 200);
                p.palette[i * 3 + 1] = uint8_t(40 + (i * 57) % 200);
                p.palette[i * 3 + 2] = uint8_t(40 + (i * 23) % 200);
            }
            p.palette[0] = p.palette[1] = p.palette[2] = 0;
            p.palette[765] = p.palette[766] = p.palette[767] = 255;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                {
                    // Fills use 1 to 254, leaving 0 for empty space and 255 for solid walls.
                    // Sectors 0 and 254 share colour 1.
                    const Sector* sector = Sector_FindByPoint2D(&array, minX + (x + 0.5f) / scale,
                                                                maxZ - (y + 0.5f) / scale);
                    if (sector)
                        p.pixels[size_t(y * p.width + x)] = uint8_t(1 + sector->index % 254);
                }
            // Walls come after the fills, which would otherwise cover them.
            for (int32_t i = 0; i < level->sectorCount; ++i)
                for (int32_t w = 0; w < level->sectors[i].numWalls; ++w)
                {
                    const Wall& wall = level->sectors[i].paWalls[w];
                    levelmap_Line(p, (wall.pV1->x - minX) * scale, (maxZ - wall.pV1->z) * scale,
                                  (wall.pV2->x - minX) * scale, (maxZ - wall.pV2->z) * scale,
                                  wall.pAdjoin ? 254 : 255);
                }
            const demofmt::Bytes bytes = demofmt::Pcx(p);
            std::ofstream out(pcx, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // Also catches a file that did not open, as the stream stays failed through the write.
            if (!out)
            {
                fprintf(stderr, "levelmap: cannot write %s\n", pcx.c_str());
                return 1;
            }
            printf("map        %s (%d x %d)\n", pcx.c_str(), p.width, p.height);
        }
    }
    s->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    return 0;
}
