// Messages from peers read by the host's request server and the world database's network
// side: Server_ProcessRequests (class 2) and Dbm_ProcessRequests (class 0), in a loaded world of
// two rooms with one remote player actor (client 3, number 5) that messages may address.
// Input: byte 0 picks the queue (bit 0: request server, else objects) and the game class
// (bits 1-3); the rest is one message, header first, as the router queues it.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "fuzz_support.h"
#include "contracts/bytes.h"
#include "util/src/fileutil.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"

namespace
{

// The remote player every run starts with.
constexpr uint32_t kActorNid = (3 << 11) | 5;
// Remade for every input and valid only between Actor_NewWithNID and Actor_SysClose in the entry
// point, which then sets it back to null.
Actor* fuzz_actor = nullptr;

// The sectors and walls point into the arrays beside them, so this block must stay at one address
// once fuzz_BuildRooms has filled it.
struct FuzzRooms
{
    Sector sectors[2];
    SectorVertex vertices[2][4];
    SectorVertex view[2][4];
    Wall walls[2][4];
};
// Set once during the one-time start and kept for the whole process, as the database's level link
// and every run's actor refer to it.
FuzzRooms* rooms = nullptr;

// The callback behind DbLevelLink: the database gets both the sector array and its length here, so
// the count must match FuzzRooms::sectors.
Sector* fuzz_Sectors(int32_t* count)
{
    *count = 2;
    return rooms->sectors;
}

// Two 10x10 rooms side by side, joined by a portal, each 20 high.
void fuzz_BuildRooms()
{
    rooms = new FuzzRooms();
    for (int i = 0; i < 2; i++)
    {
        // Room 0 spans x 0 to 10 and room 1 spans x 10 to 20; both span 0 to 10 on the other axis.
        const float x = 10.0f * static_cast<float>(i);
        Sector& s = rooms->sectors[i];
        Sector_Init(&s);
        s.index = i;
        s.ceilingY = 20.0f;
        // The corner order fixes the wall numbers, since wall w runs from corner w to the next
        // one: 0 is west, 2 is east. The portal links below rely on it.
        const SectorVertex corners[4] = {{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}};
        memcpy(rooms->vertices[i], corners, sizeof(corners));
        s.paVertices = rooms->vertices[i];
        s.paViewVertices = rooms->view[i];
        s.numVertices = 4;
        s.paWalls = rooms->walls[i];
        s.numWalls = 4;
        for (int w = 0; w < 4; w++)
        {
            Wall& wall = rooms->walls[i][w];
            Wall_Init(&wall);
            wall.index = w;
            wall.pSector = &s;
            wall.pV1 = &rooms->vertices[i][w];
            // The modulo closes the loop: wall 3 runs from corner 3 back to corner 0.
            wall.pV2 = &rooms->vertices[i][(w + 1) % 4];
        }
        // Comes after the loop because all four walls need their end points and sector first.
        Sector_UpdateWalls(&s);
    }
    // The first room's east wall (10,10)-(10,0) and the second's west wall (10,0)-(10,10).
    rooms->walls[0][2].pAdjoin = &rooms->sectors[1];
    // A portal takes both links on both sides: pAdjoin names the sector behind the wall, pMirror
    // the wall seen from there. The rooms keep separate vertices, so only these pointers join
    // them.
    rooms->walls[0][2].pMirror = &rooms->walls[1][0];
    rooms->walls[1][0].pAdjoin = &rooms->sectors[0];
    rooms->walls[1][0].pMirror = &rooms->walls[0][2];
}

// Lays out one input: the pick byte, then a 16-byte header of four words, then the body. The first
// word stays 0 because the entry point overwrites it with the address of the picked queue.
FuzzBytes fuzz_Message(uint8_t pick, uint32_t source, uint32_t origin, uint32_t type,
                       const FuzzBytes& body)
{
    FuzzBytes m{pick};
    Fuzz_PutU32(m, 0);
    Fuzz_PutU32(m, source);
    Fuzz_PutU32(m, origin);
    Fuzz_PutU32(m, type);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Reuses a message from the game's own makers but swaps in the sender and origin a seed wants.
// Only the type at byte 12 and the body from byte 16 survive; the length counts the header too, so
// it marks the body's end from the start of the message.
FuzzBytes fuzz_Built(uint8_t pick, uint32_t source, uint32_t origin, const uint8_t* built)
{
    FuzzBytes body(built + 16, built + NetMsg_GetLength(built));
    return fuzz_Message(pick, source, origin, Bytes_GetU32(built + 12), body);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The client number sits above the low 11 bits, so this is 0x1800, and peer | 5 is 0x1805, the
    // same value as kActorNid.
    const uint32_t peer = 3 << 11;
    NetStartPosition start{};
    start.x = 5;
    seeds.Add("start", fuzz_Built(1, 0x100800, 0, NetMsg_MakeServerAddStartPosition(&start)));
    // Pick 3 is binary 011: bit 0 selects the request server and the bits above it give game class
    // 1.
    seeds.Add("ask-start", fuzz_Built(3, 0x101800, peer, NetMsg_MakeServerRequestStartPosition(1)));
    seeds.Add("new-it", fuzz_Built(5, 0x101800, 0, NetMsg_MakeServerRequestNewIt(3)));
    // Joins: the ask for a challenge and a digest over one.
    NetAddress joiner{};
    joiner.bytes[1] = 2;
    joiner.bytes[7] = 9;
    seeds.Add("join-ask", fuzz_Built(0, 0x100000, 0,
                                     NetMsg_MakeServerRequestClientID(&joiner, "Zed", "(1.1) ?")));
    seeds.Add(
        "join-digest",
        fuzz_Built(0, 0x100000, 0,
                   NetMsg_MakeServerRequestClientID(
                       &joiner, "Zed", "(1.1) 0123456789abcdef0123456789abcdef0123456789abcdef")));
    const float p[3] = {1, 2, 3};
    seeds.Add("corpse",
              fuzz_Built(1, 0x101800, 0, NetMsg_MakeServerReqMakeMeACorpse("c.wax", 1, 2, p)));
    seeds.Add("won", fuzz_Message(3, 0x101800, 0, NETMSG_REQUEST_RED_WON_LEVEL, {}));
    seeds.Add("frag-delta", fuzz_Built(0, peer, 0, NetMsg_MakeDbmFragDelta(3, 0xFFFFFFFFu, 2)));
    const uint16_t teams[2] = {1, 2};
    const uint16_t pairs[2][2] = {{1, 0}, {2, 5}};
    // Pick 4 has bit 0 clear, so this goes to the object queue, with game class 2.
    seeds.Add("frag-table",
              fuzz_Built(4, 1 << 11, 0, NetMsg_MakeDbmFragUpdate(2, teams, 2, pairs)));
    seeds.Add("comment", fuzz_Built(0, peer, 0, NetMsg_MakeDbmComment("$$801$$a$$b")));
    seeds.Add("end-level", fuzz_Built(0, 1 << 11, 0, NetMsg_MakeDBMEndLevel("~5126")));
    const uint16_t list[3] = {0xFFFF, 4, 0xFFFF};
    seeds.Add("object-list", fuzz_Built(0, peer, 0, NetMsg_MakeDbmObjectList(3, list)));
    seeds.Add("set-pos", fuzz_Built(0, peer | 7, peer | 7, NetMsg_MakeDbmActorSetPos(1, 2, 3, 0)));
    NetCritical critical{};
    // Matches the game class that pick 2 sets for the run, 2 >> 1 = 1.
    critical.gameClass = 1;
    critical.holder[0] = 3;
    seeds.Add("critical", fuzz_Built(2, 1 << 11, 0, Msg_ServerCritical(&critical)));
    seeds.Add("event", fuzz_Built(0, peer, (1 << 11) | 1, NetMsg_MakeDbmMessage(2015, 1, 1, 16)));
    // Messages to the remote player and the world it stands in.
    float range = 5.0f;
    uint32_t bits = 0;
    // The message carries the float as a raw 32-bit word, so its bits are copied, not its value:
    // 5.0f becomes 0x40A00000.
    memcpy(&bits, &range, sizeof(bits));
    seeds.Add("use-object",
              fuzz_Built(0, peer | 5, kActorNid, NetMsg_MakeDbmActorUseObject(16, bits)));
    range = 1e30f;
    memcpy(&bits, &range, sizeof(bits));
    seeds.Add("use-object-far",
              fuzz_Built(0, peer | 5, kActorNid, NetMsg_MakeDbmActorUseObject(16, bits)));
    // The sender is client 4, while the addressed actor carries client 3's number.
    seeds.Add("use-object-not-owner",
              fuzz_Built(0, (4 << 11) | 1, kActorNid, NetMsg_MakeDbmActorUseObject(16, 0)));
    seeds.Add("actor-sound",
              fuzz_Built(0, peer | 5, kActorNid, Msg_SoundPlayActor("step.wav", 32, 100, 0)));
    seeds.Add("actor-sound-path",
              fuzz_Built(0, peer | 5, kActorNid, Msg_SoundPlayActor("../x.wav", 32, 100, 0)));
    seeds.Add("actor-move",
              fuzz_Built(0, peer | 5, kActorNid, NetMsg_MakeDbmActorSetPos(15, 0, 5, 1)));
    // The position lies far outside both rooms, which together cover only x 0 to 20.
    seeds.Add("actor-move-outside",
              fuzz_Built(0, peer | 5, kActorNid, NetMsg_MakeDbmActorSetPos(1e9f, 0, -1e9f, 9)));
    const float at[3] = {5, 0, 5};
    seeds.Add("instant-actor", fuzz_Built(0, 1 << 11, 0, NetMsg_MakeDbmInstantActor(1, 0, at)));
    seeds.Add("instant-actor-bad",
              fuzz_Built(0, 1 << 11, 0, NetMsg_MakeDbmInstantActor(0xFFFF, 0xFFFF, at)));
    NetActorCreate player{};
    player.sector = 1;
    player.chor = 2;
    // Client 6 is one of the two clients the entry point adds before each message, so its objects
    // have a table to go into.
    player.nid = (6 << 11) | 9;
    player.flags = ACTOR_VISIBLE | ACTOR_LOGIC_ON;
    player.position[0] = 15;
    player.position[2] = 5;
    player.height = 6;
    player.radius = -2;
    player.logicClass = LOGIC_PLAYER;
    seeds.Add("create-player",
              fuzz_Built(0, 6 << 11, 0,
                         NetMsg_MakeDbmActorCreateNew(&player, "ulwin.nwx", "DRECK_PEX", "")));
    // The copies keep the player's sector and position, x 15 in the second room, and change only
    // what sets each kind apart.
    NetActorCreate shot = player;
    shot.nid = (6 << 11) | 10;
    shot.logicClass = LOGIC_PROJECTILE;
    shot.flags = ACTOR_VISIBLE;
    seeds.Add(
        "create-projectile",
        fuzz_Built(0, 6 << 11, 0, NetMsg_MakeDbmActorCreateNew(&shot, "bolt.nwx", "", "bolt.3do")));
    NetActorCreate crate = player;
    crate.nid = (6 << 11) | 11;
    crate.logicClass = 0;
    crate.representation = 2;
    seeds.Add(
        "create-item",
        fuzz_Built(0, 6 << 11, 0, NetMsg_MakeDbmActorCreateNew(&crate, "crate.nwx", "", "crate")));
    NetActorCreate over = player;
    // This number already belongs to the actor each run starts with, so the create message meets a
    // live object.
    over.nid = kActorNid;
    seeds.Add("create-over-actor",
              fuzz_Built(0, 3 << 11, 0,
                         NetMsg_MakeDbmActorCreateNew(&over, "korva.nwx", "DRECK_PEX", "")));
    // Shorter than a pick byte and a header, so the size check turns it away before any queue sees
    // it.
    seeds.Add("short", FuzzBytes{0, 1, 2, 3});
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once, on the first input; what must be fresh for each input is reset further down
    // instead.
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        Fuzz_StartModules(t, {FUZZ_MODULE(List), FuzzModule{NetMsg_SysInitialize, nullptr},
                              FUZZ_MODULE(Router), FUZZ_MODULE(Server)});
        Dbm_SysInitialize(t, nullptr);
        Dbm_SetResetHook(Dbm_ResetNet);
        Dbm_SysStartup();
        GameFlags |= GAME_WORLD_LOADED;
        // The world the messages reach: resources (costumes are loaded by name), scripts,
        // sounds, the world database with its actors, and two rooms as the level.
        Fuzz_StartModules(t, {FUZZ_MODULE(Memory), FUZZ_MODULE(FileUtil), FUZZ_MODULE(Res)});
        Res_InstallFileServices(t);
        Fuzz_StartModules(t, {FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                              FuzzModule{Sound_SysInitialize, nullptr}, FUZZ_MODULE(Slope),
                              FUZZ_MODULE(DB)});
        DB_SysOpen();
        Math_InitTables();
        fuzz_BuildRooms();
        // Static, so the address given to DB_SetLevelLink stays valid after this lambda returns.
        static DbLevelLink link{};
        link.sectors = fuzz_Sectors;
        DB_SetLevelLink(&link);
        return t;
    }();
    // The lower bound also guards the code below: data[0] must exist, and the message must have
    // room for the word written into its front.
    if (size < 1 + NETMSG_HEADER_BYTES || size > 1 + NETMSG_MAX_BYTES) return 0;
    // For a first byte of 5 (binary 101), bit 0 picks the request server and 5 >> 1 gives game
    // class 2.
    GameClass = (data[0] >> 1) & 7;
    Server_ResetGame();
    Server_SysOpen();
    Dbm_Reset();
    // Clients 3 and 6 have joined: their objects have tables.
    Dbm_AddClient(3);
    // Must follow Dbm_Reset, which would otherwise act on the clients just added.
    Dbm_AddClient(6);
    Actor_SysOpen();
    // May give null; the run then goes on without a remote actor or a local player.
    fuzz_actor = Actor_NewWithNID(kActorNid);
    if (fuzz_actor)
    {
        fuzz_actor->logicClass = LOGIC_PLAYER;
        fuzz_actor->height = 6.0f;
        fuzz_actor->radius = 2.0f;
        fuzz_actor->yaw = 4096; // facing the portal to the second room
        // The middle of the first room, within the 10 by 10 floor that the sector pointer names.
        Actor_SetPosition(fuzz_actor, 5.0f, 0.0f, 5.0f, &rooms->sectors[0]);
        Actor_AddPlayer(fuzz_actor);
    }
    // The local player plays the actor, so the peers' sounds and texts reach it.
    static PlayerRecord local{};
    local.actor = fuzz_actor;
    LocalPlayer = fuzz_actor ? &local : nullptr;
    // The copy drops the pick byte, so the message starts at its header.
    FuzzBytes m(data + 1, data + size);
    // Replaces the input's first four bytes with the destination, so the router files the message
    // by the pick bit, whatever the input held there.
    Bytes_PutU32(m.data(), NetId_Make((data[0] & 1) ? NET_CLASS_SERVER : NET_CLASS_OBJECT, 0, 0));
    Router_AddMessageToQueues(m.data(), static_cast<uint16_t>(m.size()));
    // Both readers run whichever queue was picked; the flush after them drops what is left, so
    // nothing carries over to the next input.
    Server_ProcessRequests();
    Dbm_ProcessRequests();
    Router_FlushQueues();
    // Every actor made goes, with what it loaded, so runs do not pile up.
    Actor_SysClose();
    // Actor_SysClose has ended the actor, so both pointers to it are cleared before the next
    // input.
    fuzz_actor = nullptr;
    LocalPlayer = nullptr;
    Res_PurgeAll();
    (void)s;
    return 0;
}
