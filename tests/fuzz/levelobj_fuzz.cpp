// Object files, text or token form: placed on a small level (starts, sound emitters, actors by
// name through the level's links), then the level is freed with what was placed.
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "level_fuzz_common.h"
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
// Each input loads a fresh copy of the same two-room level, makes it the current one, and reads
// the input as an object file against it. The level's links are replaced by stubs that only record
// what they are handed, so no actors are made. The level is then released, so objects placed by
// one input do not reach the next; only levelobj_seen carries over.
ResHandle levelobj_level = 0;
// Grows with the name characters and sector ids the stubs receive. Being volatile, it also forces
// those reads to happen.
volatile uint32_t levelobj_seen = 0;

demolevel::Builder levelobj_Level()
{
    demolevel::Builder b;
    b.name = "objs";
    b.Texture("wall.pcx");
    b.Add(1, "a", {{0, 0}, {0, 8}, {8, 8}, {8, 0}});
    // Shares the side from (8, 0) to (8, 8) with the first room, walked the other way, so Join has
    // a pair of walls to connect.
    b.Add(0, "b", {{8, 0}, {8, 8}, {16, 8}, {16, 0}});
    b.Join();
    return b;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("demo", demolevel::DemoLevel().Write().obt);
    seeds.Add("bench", demolevel::BenchLevel().Write().obt);
    seeds.Add("starts",
              std::string("OBT 1.0\nLEVELNAME objs\nOBJECTS 3\n"
                          "NAME: startpos ID: 1 SECTOR: 0 X: 1 Y: 0 Z: 1 PCH: 0 YAW: 400 "
                          "ROL: -9e30 FLAGS: 16 4290772992\n"
                          "NAME: drip ID: 2 SECTOR: 1 X: 1 Y: 0 Z: 1 PCH: 0 YAW: 0 ROL: 0 "
                          "FLAGS: 1 4290772992\n"
                          "NAME: ../x ID: 3 SECTOR: 1 X: 1 Y: 0 Z: 1 PCH: 0 YAW: 0 ROL: 0 "
                          "FLAGS: 0 4290772992\n"));
    // Claims 99 objects and supplies none.
    seeds.Add("short", std::string("OBT 1.0\nOBJECTS 99\n"));
    seeds.Add("version", std::string("OBT 2.0\n"));
    FuzzBytes tokens;
    Fuzz_PutU32(tokens, 0);
    Fuzz_PutText(tokens, ".OBT");
    Fuzz_PutU32(tokens, 0);
    Fuzz_PutU8(tokens, 2);
    Fuzz_PutU32(tokens, 1);
    Fuzz_PutU32(tokens, 0);
    Fuzz_PutU32(tokens, 2);
    Fuzz_PutU8(tokens, 1);
    // The largest signed 32-bit count, with no object records behind it.
    Fuzz_PutU32(tokens, 0x7FFFFFFF);
    seeds.Add("token-huge-count", tokens);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = LevelFuzz_Start();
        LevelLinks* links = Level_GetLinks();
        // Reading the first character touches the name pointer, and the null result takes the
        // loader down its path for an actor that could not be made.
        links->createActorByName = [](const char* name, Sector*, float, float, float, int,
                                      uint32_t) -> Actor*
        {
            levelobj_seen = levelobj_seen + uint32_t(name[0]);
            return nullptr;
        };
        links->setStartPosition = [](const StartPosition* p)
        { levelobj_seen = levelobj_seen + p->sectorId; };
        // One stub serves both links, so setting a start and adding one are recorded alike.
        links->addStartPosition = links->setStartPosition;
        const std::string text = levelobj_Level().Write().lvt;
        // Written once during setup; every input loads the level again from this file.
        Fuzz_WriteFile("objs.lvt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return t;
    }();
    (void)s;
    const std::string levelPath = Fuzz_ScratchDir() + "/objs.lvt";
    ResRequest load{RES_OP_LOAD, levelPath.c_str(), LEVEL_TYPE_LVTF, 0, 0};
    if (Level_ResHandler(&load) != 1) return 0;
    levelobj_level = Res_GetHandle(LEVEL_TYPE_LVTF, levelPath.c_str());
    // Set before the object file is read, as the objects are placed on the loaded level, and
    // cleared after the release so that no stale handle stays behind.
    LoadedLevel = reinterpret_cast<void*>(levelobj_level);
    // The game's class and type vary with what earlier inputs placed.
    GameClass = int32_t(levelobj_seen % 7);
    // An odd total gives 5 and an even one 0; a total of 9 gives class 2 and type 5. An input run
    // alone starts from a total of zero, so it can take another path than it did after others.
    GameType = levelobj_seen & 1 ? 5 : 0;
    std::string path = Fuzz_WriteFile("in.obt", data, size);
    ResRequest objects{RES_OP_LOAD, path.c_str(), LEVEL_TYPE_OBTF, 0, 0};
    // The result is not looked at, because the level has to be released whether the objects were
    // accepted or refused.
    Level_ResHandler(&objects);
    Res_SetDiscard(levelobj_level, 1);
    Res_Free(levelobj_level);
    levelobj_level = 0;
    LoadedLevel = nullptr;
    Res_PurgeAll();
    return 0;
}
