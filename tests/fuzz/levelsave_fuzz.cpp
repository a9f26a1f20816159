// The level's saved-game block: read into the loaded level, or (first byte odd) into no level,
// when the block's name has the shell load the level again; what was read is written again.
#include <unistd.h>

#include <cstring>
#include <string>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "fuzz_support.h"
#include "level_fuzz_common.h"
#include "tools/mkdemo/demo_level.h"
#include "util/src/shellstate.h"

namespace
{
ResHandle g_level = 0;
std::string g_path;
FuzzBytes g_out;

int Write(const void* data, uint32_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    g_out.insert(g_out.end(), p, p + n);
    return 0;
}

// Whatever plain name the block gives, the one test level is what loads.
int LoadLevel(const char*)
{
    ResRequest load{RES_OP_LOAD, g_path.c_str(), LEVEL_TYPE_LVTF, 0, 0};
    if (Level_ResHandler(&load) != 1) return 1;
    g_level = Res_GetHandle(LEVEL_TYPE_LVTF, g_path.c_str());
    if (g_level) Res_SetDiscard(g_level, 1);
    LoadedLevel = reinterpret_cast<void*>(g_level);
    return g_level ? 0 : 1;
}

void FreeLevel()
{
    // Freed at its last release; a purge would take the built-in texture the next load needs.
    if (g_level) Res_Free(g_level);
    g_level = 0;
    LoadedLevel = nullptr;
}

void Start()
{
    static bool started = false;
    if (started) return;
    started = true;
    LevelFuzz_Start();
    demolevel::Builder two;
    two.name = "two";
    two.Texture("wall.pcx");
    two.Add(1, "room", {{0, 0}, {0, 8}, {8, 8}, {8, 0}});
    two.Add(2, "next", {{8, 0}, {8, 8}, {16, 8}, {16, 0}});
    two.Join();
    const std::string demo = two.Write().lvt;
    Fuzz_WriteFile("two.lvt", reinterpret_cast<const uint8_t*>(demo.data()), demo.size());
    // Resource names are plain names: the level is loaded from the scratch folder by its own.
    if (chdir(Fuzz_ScratchDir().c_str()) != 0) return;
    g_path = "two.lvt";
    Level_SetLoadFunc(LoadLevel);
}

// A two-room level's block with one sector and one wall changed; `flags` are set on the first
// sector's words (a sloped floor's flag on a level without slopes, say).
FuzzBytes SavedBlock(uint32_t flags = 0)
{
    Start();
    FreeLevel();
    LoadLevel("two.lvt");
    g_out.clear();
    if (g_level)
    {
        SectorArray a = Level_GetSectorArray(g_level);
        if (a.count > 1)
        {
            a.sectors[1].ambient = 7;
            a.sectors[1].flags2 |= SECTOR_CHANGED;
            a.sectors[0].paWalls[1].light = 5;
            a.sectors[0].paWalls[1].flags2 |= WALL_FLAG2_CHANGED;
            a.sectors[0].flags |= flags;
        }
        Level_SysSave(Write);
    }
    FreeLevel();
    return g_out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const FuzzBytes block = SavedBlock();
    for (uint8_t mode : {0, 1})
    {
        FuzzBytes b{mode};
        b.insert(b.end(), block.begin(), block.end());
        seeds.Add(mode ? "into-no-level" : "into-the-level", b);
        FuzzBytes cut(b.begin(), b.begin() + b.size() / 2);
        seeds.Add(mode ? "cut-into-no-level" : "cut-into-the-level", cut);
    }
    FuzzBytes hostile{1};
    hostile.insert(hostile.end(), block.begin(), block.end());
    if (hostile.size() > 17) memcpy(hostile.data() + 14, "../", 3); // in place of "TWO"
    seeds.Add("name-to-another-folder", hostile);
    // Restored, the flag without its slope made the next save read through a missing slope.
    FuzzBytes sloped{0};
    const FuzzBytes flagged = SavedBlock(SECTOR_SLOPED_FLOOR);
    sloped.insert(sloped.end(), flagged.begin(), flagged.end());
    seeds.Add("slope-flag-without-slope", sloped);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Start();
    if (size < 1) return 0;
    FreeLevel();
    if (!(data[0] & 1)) LoadLevel("two.lvt");
    Fuzz_SetStream(data + 1, size - 1);
    if (Level_SysRestore(Fuzz_StreamRead) == 0)
    {
        g_out.clear();
        Level_SysSave(Write);
    }
    FreeLevel();
    return 0;
}
