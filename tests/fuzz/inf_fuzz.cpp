// The level script reader: Inf_Load over a small named level, then the elevators it made run a
// few ticks and everything is freed again.
#include <cstring>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "tools/mkdemo/demo_script.h"
#include "util/src/drivers.h"
#include "util/src/fileutil.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/trigger.h"

namespace
{
// Rooms in a row, named as the demo level's.
constexpr int kRooms = 8;
// The order matters: name i is bound to sector i, so "lift" is room 3, between "hall" and "ledge".
// The seeds refer to rooms by these names.
const char* const kNames[kRooms] = {"start", "door1",  "hall",  "lift",
                                    "ledge", "garden", "crawl", "exit"};
// One level for the whole process, reused by every input. Sectors, walls and the symbol table hold
// addresses inside it, so it must not move or be copied once inf_Start has wired it. `original`
// keeps the untouched corners from which `vertices` is restored.
struct FuzzWorld
{
    Sector sectors[kRooms];
    SectorVertex vertices[kRooms][4];
    SectorVertex original[kRooms][4];
    SectorVertex view[kRooms][4];
    Wall walls[kRooms][4];
    SymbolTable* names = nullptr;
    InfLevel level{};
};
FuzzWorld* world = nullptr;

// Puts back the heights, light, friction and corners that a script's machinery may have changed,
// so that one input's result does not depend on the one before. It leaves the wiring between rooms
// alone.
void inf_ResetWorld()
{
    for (int i = 0; i < kRooms; i++)
    {
        Sector& s = world->sectors[i];
        // Each room's floor is one unit above the last: room 3 has its floor at 3 and its ceiling
        // at 32, so neighbours always differ in height.
        s.floorY = static_cast<float>(i);
        s.ceilingY = 32.0f;
        s.ambient = 20;
        s.friction = 1.0f;
        // The corners come first, since the loop below copies each wall's origin from them and
        // Sector_UpdateWalls runs on the finished result.
        memcpy(world->vertices[i], world->original[i], sizeof(world->original[i]));
        for (int w = 0; w < 4; w++)
        {
            world->walls[i][w].origX = world->vertices[i][w].x;
            world->walls[i][w].origZ = world->vertices[i][w].z;
        }
        Sector_UpdateWalls(&s);
    }
}

// Runs once, from the static in the entry point. Modules start in the order listed, with
// Res_InstallFileServices between the first group and the rest, and the open calls come after
// every module has started. The world is built last, over the running services.
SystemServices* inf_Start()
{
    SystemServices* s = Fuzz_ServicesWithHeap(8192);
    Fuzz_StartModules(s, {FUZZ_MODULE(Memory), FUZZ_MODULE(FileUtil), FUZZ_MODULE(Res)});
    Res_InstallFileServices(s);
    Fuzz_StartModules(s, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                          FUZZ_MODULE(Task), FuzzModule{Drivers_SysInitialize, nullptr},
                          FUZZ_MODULE(Sound), FUZZ_MODULE(Slope), FUZZ_MODULE(DB),
                          FUZZ_MODULE(Elevator), FUZZ_MODULE(Trigger), FUZZ_MODULE(Inf)});
    Elevator_SysOpen();
    DB_SysOpen();
    Actor_SysOpen();
    Trigger_SysOpen();
    Math_InitTables();
    // A fixed frame time, so the ticks do not depend on the real clock and an input behaves the
    // same when replayed.
    Actor_SetFrameTime(0.05f);
    world = new FuzzWorld();
    world->names = Symbol_NewTable();
    for (int i = 0; i < kRooms; i++)
    {
        const float x = 10.0f * static_cast<float>(i);
        Sector& sec = world->sectors[i];
        Sector_Init(&sec);
        sec.index = i;
        // Each room is a 10 by 10 square, and wall w starts at corner w. Room 3 covers x from 30
        // to 40: wall 0 lies on x = 30, wall 2 on x = 40.
        const SectorVertex corners[4] = {{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}};
        memcpy(world->original[i], corners, sizeof(corners));
        sec.paVertices = world->vertices[i];
        sec.paViewVertices = world->view[i];
        sec.numVertices = 4;
        sec.paWalls = world->walls[i];
        sec.numWalls = 4;
        for (int w = 0; w < 4; w++)
        {
            Wall& wall = world->walls[i][w];
            Wall_Init(&wall);
            wall.index = w;
            // The ids run from 0x20 to 0x23 in every room, so an id picks out a wall only together
            // with its room.
            wall.levelId = static_cast<uint32_t>(0x20 + w);
            wall.pSector = &sec;
            wall.pV1 = &world->vertices[i][w];
            // The remainder closes the loop: wall 3 runs from corner 3 back to corner 0.
            wall.pV2 = &world->vertices[i][(w + 1) % 4];
            wall.pViewV1 = &world->view[i][w];
            wall.pViewV2 = &world->view[i][(w + 1) % 4];
            wall.flags |= WALL_FLAG_MOVABLE;
        }
        // The symbol's value is the sector's address itself, which is how a name in the script
        // leads to a room.
        Symbol_AddSymbol(world->names, kNames[i])->value = reinterpret_cast<SymbolValue>(&sec);
    }
    // Neighbours share their east and west walls.
    for (int i = 0; i + 1 < kRooms; i++)
    {
        // Wall 2 of room i and wall 0 of room i + 1 lie on the same line: for i = 2 both are at x
        // = 30. Each points to the other and to the room behind it. The two outer ends of the row
        // get no neighbour.
        Wall& a = world->walls[i][2];
        Wall& b = world->walls[i + 1][0];
        a.pAdjoin = &world->sectors[i + 1];
        a.pMirror = &b;
        b.pAdjoin = &world->sectors[i];
        b.pMirror = &a;
    }
    world->level.sectors = SectorArray{world->sectors, kRooms};
    world->level.names = world->names;
    // The first reset also completes the setup: until now the corners are only in `original`, and
    // the walls have no origins from them.
    inf_ResetWorld();
    return s;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("demo", std::string(demolevel::DemoScript()));
    seeds.Add("every-keyword",
              std::string("INF 1.0\nITEMS 4\nITEM: SECTOR NAME: lift\nSEQ\n"
                          "CLASS: ELEVATOR ROTATE_WALL\nSTART: 1\nSTOP: 90 hold\nSTOP: @5 1.5\n"
                          "STOP: hall TERMINATE\nSPEED: 30\nMASTER:\nANGLE: 45\nSLAVE: ledge 10\n"
                          "MESSAGE: 0 hall(#21) GOTO_STOP 1\nMESSAGE: 1 SYSTEM USER_MSG 3\n"
                          "EVENT_MASK: *\nENTITY_MASK: 16\nCENTER: 1 2\nFLAGS: 7\n"
                          "PAGE: 0 page.wav\nSOUND: 1 a.wav\nOBJECT: 5 589824 AUTO\n"
                          "OBJECT_EXCLUDE: 3 AUTO\nDIFFICULTY_LEVEL: 2097152\nADDON: 1\n"
                          "CLASS: ELEVATOR CHANGE_LIGHT\nSTOP: 10 0\nSTOP: 30 0\nSPEED: -20\n"
                          "SEQEND\nITEM: LINE NAME: hall NUM: #22\nSEQ\nCLASS: TRIGGER TOGGLE\n"
                          "CLIENT: lift 4\nCLIENT: !#1A2\nMESSAGE: SET_BITS 1 2\nEVENT: 8\n"
                          "SOUND: s.wav\nMASTER:\nCLASS: TRIGGER SINGLE\nMESSAGE: TRIGGER_MOVIE "
                          "intro\nSEQEND\nITEM: SECTOR NAME: exit\nSEQ\nCLASS: TRIGGER\n"
                          "MESSAGE: SPAWN_LEVEL sub exit(1)\nCONDITION: x\nSEQEND\n"
                          "ITEM: LEVEL NAME: x\nSEQ\nanything\nSEQEND\n"));
    seeds.Add("bad-version", std::string("INF 2.0\nINF 1.0\nITEMS 1\n"));
    // Promises three items but ends inside the first one, in the middle of a keyword.
    seeds.Add("cut", std::string("INF 1.0\nITEMS 3\nITEM: SECTOR NAME: lift\nSEQ\nCLASS: ELEV"));
    // The name starts with a digit and matches none of the rooms.
    seeds.Add("fatal-name", std::string("INF 1.0\nITEMS 1\nITEM: SECTOR NAME: 9lift\nSEQ\n"
                                        "CLASS: ELEVATOR DOOR\nSEQEND\n"));
    seeds.Add("empty", FuzzBytes{});
}

// Loads the input as a script over the shared world, runs what it made, then frees it and resets.
// The result of Inf_Load is not looked at, so a script refused halfway goes through the same
// cleanup as a good one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = inf_Start();
    const std::string path = Fuzz_WriteFile("in.inf", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rt");
    // Nothing in the world has changed yet, so leaving without a reset is fine.
    if (!f) return 0;
    Inf_Load(f, &world->level);
    s->FileClose(f);
    // The made machinery runs a little, then everything goes.
    for (int i = 0; i < 4; i++) elevator_Task(0);
    for (int i = 0; i < kRooms; i++)
    {
        Sector* sec = &world->sectors[i];
        uint32_t words[3] = {0, 0, 0};
        // Both the logic and its function may be null, as in a room the script never touched. The
        // call comes before the frees below, while the sector's machinery still exists.
        if (sec->pLogic && sec->pLogic->function)
            sec->pLogic->function(sec->pLogic->parameter, 2006, words);
        Elevator_FreeSectorElevators(sec);
        Trigger_FreeSectorTriggers(sec);
        // Triggers can hang on walls as well as on sectors, so all four walls are cleared too.
        // Anything left would still be attached when the next input loads.
        for (int w = 0; w < 4; w++) Trigger_FreeWallTriggers(&sec->paWalls[w]);
    }
    // Comes last, when no elevator is left to move a floor or wall again.
    inf_ResetWorld();
    return 0;
}
