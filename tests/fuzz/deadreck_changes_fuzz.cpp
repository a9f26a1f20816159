// The replicated architecture changes a joiner receives (the body of a PostArchitectureChanges
// message: a record count and packed records): checked whole against a small level and, when
// accepted, applied and its pending walls shattered. The level is built again for every input.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "win/src/multiplayer/deadreck.h"

namespace
{
// Two square rooms (the second with a sloped floor, one breakable wall in the first) and a
// sector without walls.
struct FuzzWorld
{
    Sector sectors[3];
    SectorVertex vertices[2][4];
    SectorVertex view[2][4];
    Wall walls[2][4];
};
FuzzWorld world;

Sector* changes_Sectors(int32_t* count)
{
    *count = 3;
    return world.sectors;
}

// Brings the shared world back to the same start in place, so changes applied for one input do not
// carry over to the next.
void changes_Build()
{
    for (Sector& s : world.sectors)
    {
        // Slopes are released before Sector_Init and the new slope replace their pointers, or they
        // would leak with every input. On the first call the static world is all zero, so nothing
        // is freed.
        if (s.address && s.pFloorSlope) Slope_Free(s.pFloorSlope);
        if (s.address && s.pCeilingSlope) Slope_Free(s.pCeilingSlope);
    }
    for (int i = 0; i < 2; i++)
    {
        // The rooms span x = 0 to 10 and x = 50 to 60, so they share no wall or corner.
        const float x = 50.0f * static_cast<float>(i);
        Sector& s = world.sectors[i];
        Sector_Init(&s);
        s.index = i;
        s.ceilingY = 20.0f;
        const SectorVertex corners[4] = {{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}};
        memcpy(world.vertices[i], corners, sizeof(corners));
        s.paVertices = world.vertices[i];
        s.paViewVertices = world.view[i];
        s.numVertices = 4;
        s.paWalls = world.walls[i];
        s.numWalls = 4;
        for (int w = 0; w < 4; w++)
        {
            Wall& wall = world.walls[i][w];
            Wall_Init(&wall);
            wall.index = w;
            wall.pSector = &s;
            wall.pV1 = &world.vertices[i][w];
            // The modulo closes the room: wall 3 runs from corner 3 back to corner 0. Each side is
            // 10 long, as the stored length says.
            wall.pV2 = &world.vertices[i][(w + 1) % 4];
            wall.length = 10.0f;
        }
    }
    world.walls[0][1].flags |= WALL_FLAG_BREAKABLE;
    Slope* slope = Slope_Create();
    // If no slope can be made, the second room simply keeps a flat floor.
    if (slope)
    {
        slope->sector = &world.sectors[1];
        slope->angle = 2048;
        Slope_SetHingeWall(slope, &world.walls[1][0]);
        Slope_SetHinge(slope, 0.0f);
        // The plane is computed once the sector, angle and hinge are set.
        Slope_CalcPlane(slope);
        world.sectors[1].pFloorSlope = slope;
        world.sectors[1].flags |= SECTOR_SLOPED_FLOOR;
    }
    Sector_Init(&world.sectors[2]);
    world.sectors[2].index = 2;
}

bool changes_Start()
{
    SystemServices* s = Fuzz_ServicesWithHeap(8192);
    Fuzz_StartModules(s, {FUZZ_MODULE(Memory), FUZZ_MODULE(List), FUZZ_MODULE(Symbol),
                          FUZZ_MODULE(Cmm), FUZZ_MODULE(Slope), FUZZ_MODULE(DB),
                          FUZZ_MODULE(DeadReck)});
    Math_InitTables();
    // Static, so the link is still valid after this function returns.
    static DbLevelLink link{};
    link.sectors = changes_Sectors;
    DB_SetLevelLink(&link);
    DB_SysOpen();
    Actor_SysOpen();
    DeadReck_SysOpen();
    return true;
}

// Writes the three bytes that open each record; the caller adds the fields that belong to the
// kind.
void changes_Record(FuzzBytes& out, uint8_t kind, uint16_t sector)
{
    Fuzz_PutU8(out, kind);
    Fuzz_PutU16(out, sector);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    FuzzBytes all;
    // The count must match the records below, one for each kind from 0 to 9.
    Fuzz_PutU16(all, 10);
    changes_Record(all, 0, 1);
    Fuzz_PutU16(all, 100);
    changes_Record(all, 1, 1);
    Fuzz_PutU16(all, 200);
    changes_Record(all, 2, 0);
    Fuzz_PutU16(all, 300);
    Fuzz_PutU16(all, 400);
    changes_Record(all, 3, 0);
    Fuzz_PutF32(all, 30.0f);
    changes_Record(all, 4, 1);
    Fuzz_PutF32(all, 2.0f);
    changes_Record(all, 5, 0);
    Fuzz_PutF32(all, 1.0f);
    Fuzz_PutF32(all, 25.0f);
    changes_Record(all, 6, 0);
    Fuzz_PutU16(all, 2);
    // Read as two points, these are the ends of the first room's wall 2, (10, 10) and (10, 0),
    // with the second moved out to x = 12.
    for (float f : {10.0f, 10.0f, 12.0f, 0.0f}) Fuzz_PutF32(all, f);
    changes_Record(all, 7, 1);
    Fuzz_PutU32(all, 0xC0000003u);
    changes_Record(all, 8, 0);
    Fuzz_PutU16(all, 1);
    Fuzz_PutU32(all, 0x800);
    changes_Record(all, 9, 2);
    Fuzz_PutU8(all, 200);
    seeds.Add("every-kind", all);
    FuzzBytes slopeless;
    Fuzz_PutU16(slopeless, 1);
    changes_Record(slopeless, 2, 2);
    // One zero of 32 bits fills the two 16-bit fields of a kind 2 record.
    Fuzz_PutU32(slopeless, 0);
    seeds.Add("slopes-for-a-sector-without-walls", slopeless);
    FuzzBytes point;
    Fuzz_PutU16(point, 1);
    changes_Record(point, 6, 1);
    Fuzz_PutU16(point, 0);
    // Both points are (5, 5), which would leave a wall of no length.
    for (int i = 0; i < 4; ++i) Fuzz_PutF32(point, 5.0f);
    seeds.Add("coinciding-vertices", point);
    FuzzBytes far;
    Fuzz_PutU16(far, 1);
    changes_Record(far, 8, 0);
    // The room has walls 0 to 3.
    Fuzz_PutU16(far, 9);
    Fuzz_PutU32(far, 0);
    seeds.Add("wall-past-the-sector", far);
    FuzzBytes kind;
    Fuzz_PutU16(kind, 1);
    changes_Record(kind, 10, 0);
    seeds.Add("kind-10", kind);
    FuzzBytes many;
    // The count promises 65535 records, but the body ends after one, 6 bytes in all.
    Fuzz_PutU16(many, 0xFFFF);
    changes_Record(many, 9, 0);
    Fuzz_PutU8(many, 1);
    seeds.Add("count-past-the-body", many);
    FuzzBytes nan;
    Fuzz_PutU16(nan, 1);
    changes_Record(nan, 3, 0);
    // A NaN fails every ordered comparison, so a range check that only looks for too small or too
    // large would let it pass.
    Fuzz_PutU32(nan, 0x7FC00000u);
    seeds.Add("nan-height", nan);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = changes_Start();
    (void)started;
    changes_Build();
    // Zero means accepted. The apply step gets no size, so it depends on this check having found
    // every record complete and in range.
    if (DeadReck_CheckChanges(data, static_cast<uint32_t>(size), world.sectors, 3) == 0)
    {
        deadReck_ApplyChanges(data);
        // Shattering comes last, since applying the changes is what leaves walls pending.
        DeadReck_FlushWallUpdates();
    }
    return 0;
}
