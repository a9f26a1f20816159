// Game messages as they arrive from peers: every reader of the message catalogue on the same
// bytes (the message with its header), each checking its fields against the length.
#include "fuzz_support.h"
#include "win/src/multiplayer/netmsg.h"

namespace
{
// Builds game messages as seeds and runs one input through the catalogue's readers, whatever type
// its header states. The helper here lays down a 16-byte header of four 32-bit words with the type
// last, and the seed function appends the fields of one message to it. The fuzz entry passes the
// same pointer and length to each reader in turn. The readers share output variables that are
// overwritten from call to call, and their results are ignored, so a rejected message still
// reaches the next reader.
FuzzBytes fuzz_Header(uint32_t type)
{
    FuzzBytes m;
    Fuzz_PutU32(m, 0);
    Fuzz_PutU32(m, 0x800);
    Fuzz_PutU32(m, 0);
    Fuzz_PutU32(m, type);
    return m;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    FuzzBytes list = fuzz_Header(1044);
    Fuzz_PutU16(list, 3);
    for (uint32_t n : {0xFFFFu, 4u, 9u}) Fuzz_PutU16(list, n);
    seeds.Add("object-list", list);
    FuzzBytes longList = fuzz_Header(1044);
    // The count promises 65,535 entries but the message ends right after it, at 18 bytes.
    Fuzz_PutU16(longList, 0xFFFF);
    seeds.Add("object-list-count-too-large", longList);
    FuzzBytes frags = fuzz_Header(1033);
    // Both counts come first. Two team values and two pairs then need 2 + 2 * 2 = 6 values, which
    // the loop supplies.
    Fuzz_PutU16(frags, 2);
    Fuzz_PutU16(frags, 2);
    for (int i = 0; i < 6; ++i) Fuzz_PutU16(frags, static_cast<uint32_t>(i));
    seeds.Add("frag-update", frags);
    FuzzBytes ask = fuzz_Header(1041);
    // Sixteen ids are announced and none follow, so the message is 17 bytes long.
    Fuzz_PutU8(ask, 16);
    seeds.Add("permission-count-16", ask);
    FuzzBytes sound = fuzz_Header(1052);
    Fuzz_PutU8(sound, 100);
    Fuzz_PutU8(sound, 1);
    Fuzz_PutU32(sound, 0);
    Fuzz_PutText(sound, "..\\boom.wav");
    // The terminator is written separately from the text, here and in the actor message below.
    Fuzz_PutU8(sound, 0);
    seeds.Add("sound-with-path", sound);
    FuzzBytes create = fuzz_Header(1021);
    // The fixed fields are zeros up to byte 104. Three terminated strings follow, the last one
    // empty, matching the three text buffers given to the reader.
    create.resize(104, 0);
    Fuzz_PutText(create, "a.nwx");
    Fuzz_PutU8(create, 0);
    Fuzz_PutText(create, "DRECK_PEX");
    Fuzz_PutU8(create, 0);
    Fuzz_PutU8(create, 0);
    seeds.Add("actor-create", create);
    FuzzBytes cut = create;
    // Byte 60 lies inside the fixed fields, so none of the strings is left.
    cut.resize(60);
    seeds.Add("actor-create-cut", cut);
    seeds.Add("header-only", fuzz_Header(1026));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    const void* m = data;
    uint32_t a = 0, b = 0, c = 0;
    int32_t d = 0;
    // The array sizes are the same limits that are passed to the readers below, so change both
    // together.
    uint16_t u = 0, v = 0, w = 0, list[NETMSG_OBJECT_LIST_MAX], pairs[NET_CLIENTS][2], teams[8];
    uint8_t x = 0, y = 0;
    float p[3];
    char t1[128], t2[128], t3[128];
    NetAddress address;
    NetGameInfo info{};
    NetStartPosition start{};
    NetActorCreate actor{};
    NetShot shot{};
    NetId ids[NETMSG_PERMISSION_MAX];
    NetMsg_BreakDbmMessage(m, n, &a, &b, &c);
    NetMsg_BreakServerRequestClientID(m, n, &address, t1, sizeof(t1), t2, sizeof(t2));
    NetMsg_BreakServerFreeClientID(m, n, &a);
    NetMsg_BreakRouterSetClientAddr(m, n, &a, &address, t1, sizeof(t1));
    // The limit given is 40, although t1 holds 128 bytes.
    NetMsg_BreakRouterRejectJoin(m, n, t1, 40);
    NetMsg_BreakServerSetGameInfo(m, n, &info);
    NetMsg_BreakDbmSetGameInfo(m, n, &info);
    NetMsg_BreakServerRequestStartPosition(m, n, &x);
    NetMsg_BreakServerSetStartPosition(m, n, &start);
    NetMsg_BreakDbmStartHere(m, n, &start);
    NetMsg_BreakServerRequestNewIt(m, n, &a);
    NetMsg_BreakServerReqMakeMeACorpse(m, n, t1, sizeof(t1), &u, &v, p);
    NetMsg_BreakDbmCreateCorpse(m, n, t1, sizeof(t1), &u, &v, p);
    NetMsg_BreakDBMEndLevel(m, n, t1, sizeof(t1));
    NetMsg_BreakDbmComment(m, n, t1, sizeof(t1));
    NetMsg_BreakDbmCheat(m, n, t1, sizeof(t1));
    NetMsg_BreakDbmFragDelta(m, n, &a, &b, &d);
    NetMsg_BreakDbmFragUpdate(m, n, &u, teams, 8, &v, pairs, NET_CLIENTS);
    NetMsg_BreakDbmSetNewIt(m, n, &a);
    NetMsg_BreakSetGameConfig(m, n, &a);
    // The game class is set in the structure before the call, so the same bytes are read once for
    // each class from 0 to 4.
    for (uint32_t cls = 0; cls <= 4; ++cls)
    {
        NetCritical critical{};
        critical.gameClass = cls;
        NetMsg_BreakServerCritical(m, n, &critical);
    }
    float fx = 0, fy = 0, fz = 0;
    NetMsg_BreakDbmActorSetPos(m, n, &fx, &fy, &fz, &u);
    // One size stands for all three text buffers, so they must stay equally long.
    NetMsg_BreakDbmActorCreateNew(m, n, &actor, t1, t2, t3, sizeof(t1));
    NetMsg_BreakDbmWallSetNID(m, n, &u, &v);
    NetMsg_BreakDbmSectorSetNID(m, n, &u);
    NetMsg_BreakDbmActorSetChor(m, n, &u);
    NetMsg_BreakDbmActorUseObject(m, n, &a, &b);
    NetMsg_BreakDbmInstantActor(m, n, &u, &v, p);
    NetMsg_BreakDbmObjectList(m, n, &u, list, NETMSG_OBJECT_LIST_MAX);
    NetMsg_BreakDBMReqMakeObject(m, n, t1, sizeof(t1), &u, p, &a);
    NetMsg_BreakDbmShatterWall(m, n, &u, &v);
    // No capacity is passed for ids, here or in the next call, so the array must hold
    // NETMSG_PERMISSION_MAX entries.
    NetMsg_BreakDbmAskForLogicPermission(m, n, &a, ids);
    NetMsg_BreakDbmGrantLogicPermission(m, n, &a, ids);
    NetMsg_BreakDbmShot(m, n, &shot);
    NetMsg_BreakDbmAddVel(m, n, &fx, &fy, &fz);
    NetMsg_BreakDbmFXSpawn(m, n, &u, &v, &w, p);
    NetMsg_BreakDbmExplosion(m, n, &u, p, t1, sizeof(t1));
    NetMsg_BreakSoundPlayActor(m, n, t1, sizeof(t1), &x, &y, &a);
    NetMsg_BreakSoundPlayPosition(m, n, t1, sizeof(t1), &x, &y, &a, &u, p);
    NetMsg_BreakSoundStop(m, n, t1, sizeof(t1));
    NetMsg_BreakDbmSetAtxState100(m, n, &u, &v, list, NETMSG_OBJECT_LIST_MAX);
    // This call takes no length, so the whole 16-byte header must be present first.
    if (n >= 16) NetMsg_GetName(m);
    return 0;
}
