// Shot, Explosion and FXSpawn messages as they arrive from a peer: each reader of the three on
// the same bytes, and what it read handed to the gameplay side (a Shot to a lying explosive,
// an Explosion's effects, an FXSpawn's effects) in a room of the world.
#include <cmath>

#include "shot_fuzz_common.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/multiplayer/netmsg.h"

namespace
{
FuzzBytes Received(uint8_t* built)
{
    const uint32_t n = NetMsg_GetLength(built);
    return FuzzBytes(built, built + n);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    NetShot shot{3, 2.0f, 1.0f, 4.0f, 100, 200, {1, 2, 3}, {4, 5}};
    seeds.Add("shot", Received(NetMsg_MakeDbmShot(&shot)));
    const float at[3] = {20.0f, 1.0f, 20.0f};
    seeds.Add("explosion", Received(Msg_DbmExplosion("nosuch.itm", 0, at)));
    seeds.Add("explosion-path", Received(Msg_DbmExplosion("../../x/../y.itm", 0, at)));
    seeds.Add("explosion-long", Received(Msg_DbmExplosion(std::string(200, 'e').c_str(), 0, at)));
    seeds.Add("fxspawn", Received(NetMsg_MakeDbmFXSpawn(1, 0, 5, at)));
    seeds.Add("fxspawn-many", Received(NetMsg_MakeDbmFXSpawn(2, 0, 65535, at)));
    seeds.Add("fxspawn-kind", Received(NetMsg_MakeDbmFXSpawn(77, 0, 1, at)));
    const float far[3] = {1e30f, -1e30f, 3.0e38f};
    seeds.Add("fxspawn-far", Received(NetMsg_MakeDbmFXSpawn(0, 0, 3, far)));
    seeds.Add("addvel", Received(NetMsg_MakeDbmAddVel(1.0f, -2.0f, 3.0f)));
    NetShot wild{3, 2.0f, 1e30f, 1e30f, 100, 200, {1, 2, 3}, {4, 5}};
    seeds.Add("shot-wild", Received(NetMsg_MakeDbmShot(&wild)));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = shotfuzz::Start();
        // The program's own reader, as the wiring point connects it.
        Shot_GetLinks()->ReadShot = NetMsg_ReadShot;
        return t;
    }();
    (void)s;
    const uint32_t n = static_cast<uint32_t>(size);
    Sector* room = &shotfuzz::room->sector;
    // A Shot: read, and given to every projectile lying in the room.
    NetShot shot{};
    if (n >= NETMSG_SHOT_BYTES && NetMsg_BreakDbmShot(data, n, &shot) == 0)
    {
        CmmWord argv[4] = {0, LOGIC_MSG_OBJECT, CmmEng_Word(data), 0};
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            if (Shot_FindRecord(a))
            {
                argv[0] = CmmEng_Word(a);
                shot_ProjectileDispatch(3, argv);
            }
    }
    // The same bytes as the player's damage and a pushed logic read them (the dispatcher has
    // checked each message's length first).
    if (n >= NETMSG_SHOT_BYTES)
    {
        PlayerShot hit{};
        if (NetMsg_ReadPlayerShot(data, &hit) == 0 &&
            !(std::isfinite(hit.push[0]) && std::isfinite(hit.push[1]) &&
              std::isfinite(hit.push[2])))
            __builtin_trap(); // a peer's numbers never carry a non-finite push
    }
    if (n >= NETMSG_ADD_VEL_BYTES)
    {
        float push[3];
        NetMsg_ReadAddVelocity(data, push);
    }
    uint16_t sector = 0, kind = 0, count = 0;
    float p[3];
    char name[64] = {};
    if (NetMsg_BreakDbmExplosion(data, n, &sector, p, name, sizeof name) == 0 && sector == 0)
        Shot_PeerExplosion(name, room, p);
    if (NetMsg_BreakDbmFXSpawn(data, n, &kind, &sector, &count, p) == 0 && sector == 0)
        FX_SpawnFromPeer(kind, room, p, count);
    Shot_Update();
    shotfuzz::Reset();
    return 0;
}
