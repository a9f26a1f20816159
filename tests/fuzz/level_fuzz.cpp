// Level files, text or token form: the whole level built (sectors, walls, portals, slopes, and
// the floor polygon cache of the triangle path), its records and cache entries walked, then freed.
#include <cmath>
#include <vector>

#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/eview.h"
#include "eng/src/db/planes.h"
#include "eng/src/render_polycache.h"
#include "fuzz_support.h"
#include "level_fuzz_common.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "tools/mkdemo/demo_level.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/content/texture.h"

namespace
{
// Seeds come from the demo level builder, from demo text damaged in one place, or from token
// records laid out by hand. level_Edit changes only the first match and returns the text as it was
// when nothing matches, so that seed would then equal the demo. Each input goes to a scratch file,
// is loaded through the resource handler, found again by type and path, read under a lock, then
// unlocked and released. The modules are started on the first input and stay up for the later
// ones.
std::string level_Edit(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A token record: id, argument count, the arguments as they are stored.
void level_Record(FuzzBytes& b, uint32_t id, std::initializer_list<uint32_t> words,
                  const char* text = nullptr)
{
    Fuzz_PutU32(b, id);
    // The text counts as one argument whatever its length: {} with "tok" gives a count of 1 and
    // nine bytes in all, four of id, one of count, and four of text with its ending zero.
    Fuzz_PutU8(b, uint32_t(words.size()) + (text ? 1 : 0));
    if (text)
    {
        Fuzz_PutText(b, text);
        // Fuzz_PutText writes no terminator, so the zero that ends the argument is added here.
        Fuzz_PutU8(b, 0);
    }
    for (uint32_t w : words) Fuzz_PutU32(b, w);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const std::string demo = demolevel::DemoLevel().Write().lvt;
    seeds.Add("demo", demo);
    demolevel::Builder one;
    one.name = "one";
    one.Texture("wall.pcx");
    demolevel::Sector& room = one.Add(1, "room", {{0, 0}, {0, 8}, {8, 8}, {8, 0}});
    room.slopedFloor = true;
    room.floorSlope = 900;
    one.Join();
    seeds.Add("one-room-sloped", one.Write().lvt);
    // Outlines for the polygon cache: concave, a hole bridged in, collinear runs, many corners.
    demolevel::Builder ell;
    ell.name = "ell";
    ell.Texture("wall.pcx");
    // The corner at (4, 4) turns inward, which makes this outline the smallest kind that is not
    // convex.
    ell.Add(1, "ell", {{0, 0}, {0, 8}, {4, 8}, {4, 4}, {8, 4}, {8, 0}});
    seeds.Add("concave-ell", ell.Write().lvt);
    demolevel::Builder holed;
    holed.name = "holed";
    holed.Texture("wall.pcx");
    demolevel::Sector& court = holed.Add(1, "court", {{0, 0}, {0, 12}, {12, 12}, {12, 0}});
    // The pillar's outline, walked the other way, as the court's second contour.
    const std::pair<float, float> pillar[4] = {{4, 4}, {8, 4}, {8, 8}, {4, 8}};
    for (int i = 0; i < 4; ++i)
    {
        court.vertices.push_back(pillar[i]);
        // Indices 0 to 3 are the court's own corners, so the pillar's start at 4. The modulo
        // closes the loop: the walls run 4-5, 5-6, 6-7 and, for i = 3, 7-4.
        demolevel::Wall w{4 + i, 4 + (i + 1) % 4};
        court.walls.push_back(w);
    }
    // The same square as a sector of its own, in the opposite order, so each shared side is walked
    // one way by the court and the other way by the pillar: (4, 4) to (8, 4) there, (8, 4) to (4,
    // 4) here.
    holed.Add(2, "pillar", {{4, 4}, {4, 8}, {8, 8}, {8, 4}});
    holed.Join();
    seeds.Add("court-with-pillar", holed.Write().lvt);
    demolevel::Builder runs;
    runs.name = "runs";
    runs.Texture("wall.pcx");
    // (0, 2), (0, 4) and (3, 0) lie in the middle of straight sides, while (3, 3) turns inward.
    runs.Add(1, "runs", {{0, 0}, {0, 2}, {0, 4}, {0, 6}, {3, 6}, {3, 3}, {6, 3}, {6, 0}, {3, 0}});
    seeds.Add("collinear-runs", runs.Write().lvt);
    demolevel::Builder star;
    star.name = "star";
    star.Texture("wall.pcx");
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < 48; ++i)
    {
        // Even points lie at radius 10 and odd ones at 4, giving 24 spikes with an inward corner
        // between neighbours. The angle is negative so that the outline runs clockwise like the
        // rooms above.
        const float r = (i % 2) ? 4.0f : 10.0f, a = -6.2831853f * float(i) / 48.0f;
        points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    star.Add(1, "star", points);
    seeds.Add("star-48", star.Write().lvt);
    seeds.Add("cut-short", demo.substr(0, demo.size() / 3));
    seeds.Add("mirror-not-back", level_Edit(demo, "ADJOIN: 0 MIRROR: 2", "ADJOIN: 0 MIRROR: 1"));
    // A wall's only opening given as its second: the wall pass once stopped the game on it.
    seeds.Add("second-adjoin-without-first",
              level_Edit(demo, "ADJOIN: 1 MIRROR: 3 DADJOIN: -1 DMIRROR: -1",
                         "ADJOIN: -1 MIRROR: -1 DADJOIN: 1 DMIRROR: 3"));
    seeds.Add("second-adjoin-alone",
              level_Edit(demo, "ADJOIN: -1 MIRROR: -1 DADJOIN: -1 DMIRROR: -1",
                         "ADJOIN: -1 MIRROR: -1 DADJOIN: 1 DMIRROR: 0"));
    seeds.Add("mirror-outside", level_Edit(demo, "ADJOIN: 0 MIRROR: 2", "ADJOIN: 0 MIRROR: 99"));
    // Only the count is raised, to the largest signed 32-bit value; the sector records after it
    // remain the demo's.
    seeds.Add("huge-sectors", level_Edit(demo, "NUMSECTORS 11", "NUMSECTORS 2147483647"));
    seeds.Add("vertex-index", level_Edit(demo, "V1: 0 V2: 1", "V1: 0 V2: 77"));
    seeds.Add("hinge-outside", level_Edit(demo, "SLOPEDFLOOR 5 0", "SLOPEDFLOOR 5 65535"));
    seeds.Add("name-outside", level_Edit(demo, "PALETTE: demo.pcx", "PALETTE: ../../x"));
    FuzzBytes tokens;
    Fuzz_PutU32(tokens, 0);
    Fuzz_PutText(tokens, ".LVT");
    level_Record(tokens, 0, {1, 1});
    level_Record(tokens, 1, {}, "tok");
    level_Record(tokens, 3, {1});
    level_Record(tokens, 4, {}, "a.pcx");
    level_Record(tokens, 8, {0x43800000u, 0x43800000u});
    level_Record(tokens, 10, {0});
    level_Record(tokens, 12, {0});
    level_Record(tokens, 14, {0});
    seeds.Add("token-form", tokens);
    FuzzBytes badRecord = tokens;
    // The last record is nine bytes long, so dropping three leaves its id, its count of 1 and a
    // single byte of the four-byte argument.
    badRecord.resize(badRecord.size() - 3);
    seeds.Add("token-cut", badRecord);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = LevelFuzz_Start();
        // The triangle path: the loader cuts every sector that is not convex into the cache.
        View_SetServices(t);
        GameFlags = 0x800;
        return t;
    }();
    // The loader takes a path, not memory. The string must stay alive to the end of the call,
    // since the requests below keep pointers into it.
    std::string path = Fuzz_WriteFile("in.lvt", data, size);
    ResRequest load{RES_OP_LOAD, path.c_str(), LEVEL_TYPE_LVTF, 0, 0};
    // Refusing a damaged file is an ordinary result, so the input simply ends here.
    if (Level_ResHandler(&load) != 1) return 0;
    ResHandle h = Res_GetHandle(LEVEL_TYPE_LVTF, path.c_str());
    if (!h) return 0;
    // The level and the pointers reached through it are used only between this lock and the
    // matching unlock.
    const auto* level = static_cast<const Level*>(s->HandleLock(reinterpret_cast<MHANDLE>(h)));
    // Volatile keeps the compiler from dropping the reads, whose sum nobody uses; a bad pointer
    // then shows up as a bad access.
    volatile float sum = 0;
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        const Sector& sector = level->sectors[i];
        sum = sum + Sector_FloorAt(&sector, sector.minX, sector.minZ);
        for (int32_t w = 0; w < sector.numWalls; ++w)
        {
            const Wall& wall = sector.paWalls[w];
            // Both vertex pointers are followed without a test, so a level the loader accepts must
            // have them set on every wall. A mirror may be null.
            sum = sum + wall.pV1->x + wall.pV2->z;
            if (wall.pMirror) sum = sum + wall.pMirror->pV1->x;
        }
        // With E as the mark, the list a b c E d e f E E goes on past index 3, because c stands
        // before it, and stops at index 8, where two marks meet. An empty list stops at index 0. A
        // sector without an entry gives null and is passed over.
        if (const uint16_t* entry = Planes_GetCacheEntry(i))
            // Pieces end with one mark each, the list with a second (or with one when empty).
            for (int32_t k = 0;
                 entry[k] != PLANES_PIECE_END || (k > 0 && entry[k - 1] != PLANES_PIECE_END); ++k)
                if (entry[k] != PLANES_PIECE_END) sum = sum + sector.paVertices[entry[k]].x;
    }
    s->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    ResRequest free{RES_OP_FREE, path.c_str(), LEVEL_TYPE_LVTF, h, 0};
    // Set before the release, so that giving up the last hold frees the level instead of keeping
    // it loaded.
    Res_SetDiscard(h, 1);
    Res_Free(h);
    (void)free;
    Res_PurgeAll();
    return 0;
}
