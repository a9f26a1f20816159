// What the shot, projectile, generator and effect targets share: one room as the loaded level,
// the world database and actors open, the item, costume and sound layers, and the Shot, FX and
// Gen modules started with a level open. Item files of an input are read from the target's
// scratch folder.
#pragma once
#include <cstring>
#include <string>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/physics.h"
#include "eng/src/db/planes.h"
#include "util/src/fileutil.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "fuzz_support.h"
#include "host/host_clock.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/shot.h"

namespace shotfuzz
{
struct Room
{
    Sector sector;
    SectorVertex vertices[4];
    SectorVertex view[4];
    Wall walls[4];
};
inline Room* room = nullptr;

inline Sector* Sectors(int32_t* count)
{
    *count = 1;
    return &room->sector;
}

inline SystemServices* Start()
{
    SystemServices* s = Fuzz_ServicesWithHeap(8192);
    Fuzz_StartModules(s, {FUZZ_MODULE(Memory), FUZZ_MODULE(FileUtil), FUZZ_MODULE(Res)});
    Res_InstallFileServices(s);
    Fuzz_StartModules(s, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                          FUZZ_MODULE(Task), FuzzModule{Drivers_SysInitialize, nullptr},
                          FUZZ_MODULE(Sound), FUZZ_MODULE(Slope), FUZZ_MODULE(DB),
                          FUZZ_MODULE(Collide), FUZZ_MODULE(Physics), FUZZ_MODULE(Item),
                          FUZZ_MODULE(Wax), FuzzModule{Obj3DO_SysInitialize, nullptr},
                          FUZZ_MODULE(Inv), FUZZ_MODULE(Shot), FUZZ_MODULE(FX), FUZZ_MODULE(Gen)});
    Item_RegisterType();
    Wax_RegisterType();
    Obj3DO_RegisterType();
    Math_InitTables();
    res_FileOpen(Fuzz_ScratchDir().c_str());
    room = new Room();
    Sector& r = room->sector;
    Sector_Init(&r);
    r.index = 0;
    r.ceilingY = 20.0f;
    const SectorVertex corners[4] = {{0, 0}, {0, 40}, {40, 40}, {40, 0}};
    memcpy(room->vertices, corners, sizeof corners);
    r.paVertices = room->vertices;
    r.paViewVertices = room->view;
    r.numVertices = 4;
    r.paWalls = room->walls;
    r.numWalls = 4;
    for (int w = 0; w < 4; w++)
    {
        Wall_Init(&room->walls[w]);
        room->walls[w].index = w;
        room->walls[w].pSector = &r;
        room->walls[w].pV1 = &room->vertices[w];
        room->walls[w].pV2 = &room->vertices[(w + 1) % 4];
    }
    static DbLevelLink link{};
    link.sectors = Sectors;
    DB_SetLevelLink(&link);
    DB_SysOpen();
    Actor_SysOpen();
    Shot_RegisterDispatchers();
    FX_RegisterLogics();
    Shot_SysOpen();
    FX_SysOpen();
    Gen_SysOpen();
    return s;
}

// An input written as a file of the scratch folder, which the resource search then sees.
inline void WriteItem(const char* name, const uint8_t* data, size_t size)
{
    Fuzz_WriteFile(name, data, size);
    res_FileClose(Fuzz_ScratchDir().c_str());
    res_FileOpen(Fuzz_ScratchDir().c_str());
}

// The level's gameplay lists emptied and opened again, and cached item files dropped, so that
// every input starts alike.
inline void Reset()
{
    Gen_SysClose();
    FX_SysClose();
    Shot_SysClose();
    Actor_SysClose();
    Res_PurgeAll();
    Actor_SysOpen();
    Shot_SysOpen();
    FX_SysOpen();
    Gen_SysOpen();
}
} // namespace shotfuzz
