// Messages from peers read by the host's request server and the world database's network
// side: Server_ProcessRequests (class 2) and Dbm_ProcessRequests (class 0).
// Input: byte 0 picks the queue (bit 0: request server, else objects) and the game class
// (bits 1-3); the rest is one message, header first, as the router queues it.
#include "db/src/dbm.h"
#include "fuzz_support.h"
#include "util/src/bytes.h"
#include "util/src/list.h"
#include "win/src/dbmnet.h"
#include "win/src/netmsg.h"
#include "win/src/router.h"
#include "win/src/server.h"

namespace
{
int32_t fuzz_class = 1;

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

FuzzBytes fuzz_Built(uint8_t pick, uint32_t source, uint32_t origin, const uint8_t* built)
{
    FuzzBytes body(built + 16, built + NetMsg_GetLength(built));
    return fuzz_Message(pick, source, origin, Bytes_GetU32(built + 12), body);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const uint32_t peer = 3 << 11;
    NetStartPosition start{};
    start.x = 5;
    seeds.Add("start", fuzz_Built(1, 0x100800, 0, NetMsg_MakeServerAddStartPosition(&start)));
    seeds.Add("ask-start", fuzz_Built(3, 0x101800, peer, NetMsg_MakeServerRequestStartPosition(1)));
    seeds.Add("new-it", fuzz_Built(5, 0x101800, 0, NetMsg_MakeServerRequestNewIt(3)));
    const float p[3] = {1, 2, 3};
    seeds.Add("corpse",
              fuzz_Built(1, 0x101800, 0, NetMsg_MakeServerReqMakeMeACorpse("c.wax", 1, 2, p)));
    seeds.Add("won", fuzz_Message(3, 0x101800, 0, NETMSG_REQUEST_RED_WON_LEVEL, {}));
    seeds.Add("frag-delta", fuzz_Built(0, peer, 0, NetMsg_MakeDbmFragDelta(3, 0xFFFFFFFFu, 2)));
    const uint16_t teams[2] = {1, 2};
    const uint16_t pairs[2][2] = {{1, 0}, {2, 5}};
    seeds.Add("frag-table",
              fuzz_Built(4, 1 << 11, 0, NetMsg_MakeDbmFragUpdate(2, teams, 2, pairs)));
    seeds.Add("comment", fuzz_Built(0, peer, 0, NetMsg_MakeDbmComment("$$801$$a$$b")));
    seeds.Add("end-level", fuzz_Built(0, 1 << 11, 0, NetMsg_MakeDBMEndLevel("~5126")));
    const uint16_t list[3] = {0xFFFF, 4, 0xFFFF};
    seeds.Add("object-list", fuzz_Built(0, peer, 0, NetMsg_MakeDbmObjectList(3, list)));
    seeds.Add("set-pos", fuzz_Built(0, peer | 7, peer | 7, NetMsg_MakeDbmActorSetPos(1, 2, 3, 0)));
    NetCritical critical{};
    critical.gameClass = 1;
    critical.holder[0] = 3;
    seeds.Add("critical", fuzz_Built(2, 1 << 11, 0, Msg_ServerCritical(&critical)));
    seeds.Add("event", fuzz_Built(0, peer, (1 << 11) | 1, NetMsg_MakeDbmMessage(2015, 1, 1, 16)));
    seeds.Add("short", FuzzBytes{0, 1, 2, 3});
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        ModuleDesc d{};
        List_SysInitialize(t, &d);
        List_SysStartup();
        NetMsg_SysInitialize(t, &d);
        Router_SysInitialize(t, &d);
        Router_SysStartup();
        Server_SysInitialize(t, &d);
        Server_SysStartup();
        Dbm_SysInitialize(t, nullptr);
        Dbm_SetResetHook(Dbm_ResetNet);
        Dbm_SysStartup();
        Server_GetLinks()->GameClass = []() { return fuzz_class; };
        Server_GetLinks()->WorldLoaded = []() { return 1; };
        Dbm_GetNetLinks()->GameMode = []() { return fuzz_class; };
        Dbm_GetNetLinks()->WorldLoaded = []() { return 1; };
        return t;
    }();
    if (size < 1 + NETMSG_HEADER_BYTES || size > 1 + NETMSG_MAX_BYTES) return 0;
    fuzz_class = (data[0] >> 1) & 7;
    Server_ResetGame();
    Server_SysOpen();
    Dbm_Reset();
    FuzzBytes m(data + 1, data + size);
    Bytes_PutU32(m.data(), NetId_Make((data[0] & 1) ? NET_CLASS_SERVER : NET_CLASS_OBJECT, 0, 0));
    Router_AddMessageToQueues(m.data(), static_cast<uint16_t>(m.size()));
    Server_ProcessRequests();
    Dbm_ProcessRequests();
    Router_FlushQueues();
    (void)s;
    return 0;
}
