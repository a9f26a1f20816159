// The world database's saved-game readers: one sector's save record (Sector_Restore) into a
// small loaded level, and the "ActB" actor block and the "Db B" logic block with the four
// module blocks before it (DB_SysRestore). The same input goes to both.
#include <cstring>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "util/src/fileutil.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/sound.h"

namespace
{
// Two square rooms side by side, the second with a sloped floor.
struct FuzzWorld
{
    Sector sectors[2];
    SectorVertex vertices[2][4];
    SectorVertex view[2][4];
    Wall walls[2][4];
    SectorArray level{sectors, 2};
};
FuzzWorld* world = nullptr;

Sector* worldSave_Sectors(int32_t* count)
{
    *count = 2;
    return world->sectors;
}

// Trigger-like owners: a record of one word.
int worldSave_SaveOwner(uint32_t, DbIoFunc io, DbLogic*)
{
    uint32_t word = 7;
    return DB_IoU32(io, &word);
}
int worldSave_RestoreOwner(uint32_t type, DbIoFunc io, void* object)
{
    uint32_t word = 0;
    if (DB_IoU32(io, &word)) return 1;
    return DB_AttachLogic(object, nullptr, type, nullptr) ? 0 : 1;
}
int worldSave_FreeOwner(uint32_t, void* object, DbLogic* logic)
{
    DB_DetachLogic(object, logic);
    return 0;
}

void worldSave_Build()
{
    world = new FuzzWorld();
    for (int i = 0; i < 2; i++)
    {
        const float x = 10.0f * static_cast<float>(i);
        Sector& s = world->sectors[i];
        Sector_Init(&s);
        s.index = i;
        s.ceilingY = 20.0f;
        SectorVertex corners[4] = {{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}};
        memcpy(world->vertices[i], corners, sizeof(corners));
        s.paVertices = world->vertices[i];
        s.paViewVertices = world->view[i];
        s.numVertices = 4;
        s.paWalls = world->walls[i];
        s.numWalls = 4;
        for (int w = 0; w < 4; w++)
        {
            Wall_Init(&world->walls[i][w]);
            world->walls[i][w].index = w;
            world->walls[i][w].pSector = &s;
            world->walls[i][w].pV1 = &world->vertices[i][w];
            world->walls[i][w].pV2 = &world->vertices[i][(w + 1) % 4];
        }
    }
    Slope* slope = Slope_Create();
    slope->sector = &world->sectors[1];
    slope->angle = 2048;
    Slope_SetHingeWall(slope, &world->walls[1][0]);
    Slope_SetHinge(slope, 0.0f);
    Slope_CalcPlane(slope);
    world->sectors[1].pFloorSlope = slope;
    world->sectors[1].flags |= SECTOR_SLOPED_FLOOR;
    world->sectors[1].flags2 |= SECTOR_SAVE_VADJOIN | SECTOR_SAVE_VELOCITY;
}

SystemServices* worldSave_Start()
{
    SystemServices* s = Fuzz_ServicesWithHeap(8192);
    // Costume and 3D-object names in actor records are loaded through the resource manager.
    Fuzz_StartModules(s, {FUZZ_MODULE(Memory), FUZZ_MODULE(FileUtil), FUZZ_MODULE(Res)});
    Res_InstallFileServices(s);
    // Floor sounds are registered by name.
    Fuzz_StartModules(s, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                          FuzzModule{Sound_SysInitialize, nullptr}, FUZZ_MODULE(Slope),
                          FUZZ_MODULE(DB)});
    DB_SysOpen();
    Actor_SysOpen();
    Math_InitTables();
    worldSave_Build();
    DbLevelLink link{};
    link.sectors = worldSave_Sectors;
    link.saveOwner = worldSave_SaveOwner;
    link.restoreOwner = worldSave_RestoreOwner;
    link.freeOwner = worldSave_FreeOwner;
    DB_SetLevelLink(&link);
    return s;
}

// Seeds are written here; the input is read through the shared stream.
std::vector<uint8_t> stream;
int worldSave_Write(const void* data, uint32_t bytes)
{
    const uint8_t* b = static_cast<const uint8_t*>(data);
    stream.insert(stream.end(), b, b + bytes);
    return 0;
}
int worldSave_WriteIo(void* data, uint32_t bytes)
{
    return worldSave_Write(data, bytes);
}

FuzzBytes worldSave_SectorRecord()
{
    stream.clear();
    Sector_Save(worldSave_WriteIo, &world->sectors[1]);
    return stream;
}

FuzzBytes worldSave_Blocks(bool withActorsAndLogics)
{
    if (withActorsAndLogics)
    {
        Actor* a = Actor_New();
        Actor_SetLogic(a, "None", 0);
        Actor_SetPosition(a, 5, 1, 5, &world->sectors[0]);
        DB_AttachLogic(&world->sectors[1], nullptr, DB_LOGIC_TRIGGER, nullptr);
        DB_AttachLogic(&world->walls[0][2], nullptr, DB_LOGIC_ATX, nullptr);
    }
    stream.clear();
    DB_SysSave(worldSave_Write);
    FuzzBytes out = stream;
    if (withActorsAndLogics)
    {
        Actor_Delete(Actor_First());
        db_FreeLogics(&world->sectors[1], 0);
        db_FreeLogics(&world->walls[0][2], 0);
    }
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    static SystemServices* s = worldSave_Start();
    (void)s;
    const FuzzBytes record = worldSave_SectorRecord();
    seeds.Add("sector-record", record);
    seeds.Add("sector-record-cut", FuzzBytes(record.begin(), record.begin() + record.size() / 2));
    const FuzzBytes empty = worldSave_Blocks(false);
    seeds.Add("blocks-empty-level", empty);
    const FuzzBytes full = worldSave_Blocks(true);
    seeds.Add("blocks-actor-and-logics", full);
    FuzzBytes badCount = full;
    // The actor count of "ActB" (after the wall and sector blocks and the block's head).
    if (badCount.size() > 24 + 16) Fuzz_PutU32(badCount, 0); // a trailing word: a longer block
    seeds.Add("blocks-trailing-word", badCount);
    // Found by fuzzing: an actor record with Number 0 (a deletion under way) left sector lists
    // pointing into the freed pool.
    FuzzBytes numberZero = full;
    for (size_t at = 0; at + 4 <= numberZero.size(); at++)
    {
        if (memcmp(&numberZero[at], "ActB", 4) == 0)
        {
            if (at + 20 <= numberZero.size()) memset(&numberZero[at + 16], 0, 4);
            break;
        }
    }
    seeds.Add("crash-number-zero", numberZero);
    // ... seen by the next restore that puts an actor into that sector (replays run in order).
    seeds.Add("crash-number-zero-then-actor", full);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = worldSave_Start();
    (void)s;
    Fuzz_SetStream(data, size);
    Sector_Restore(Fuzz_StreamRead, &world->sectors[1], &world->level);
    Fuzz_SetStream(data, size);
    DB_SysRestore(Fuzz_StreamRead);
    // Whatever came back is used: actors are walked and ticked, the level's lists delivered.
    for (Actor* a = Actor_First(); a; a = a->worldNext) Actor_Check(a);
    Actor_UpdateAll();
    uint32_t words[3] = {4, 0, 0};
    for (Sector& sector : world->sectors) DB_DeliverEvent(&sector, 2006, words, 4, 0xFFFFFFFFu);
    // Leave the next run the level it started with.
    Actor_SysClose();
    Actor_SysOpen();
    for (Sector& sector : world->sectors)
    {
        db_FreeLogics(&sector, 0);
        for (int w = 0; w < 4; w++) db_FreeLogics(&sector.paWalls[w], 0);
    }
    return 0;
}
