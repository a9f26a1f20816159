// Router packets as a driver hands them over: Router_ReceivePacket ('G', 'K', 'T' and the
// driver's 'S' records), then the router's own class read by Router_ProcessMessages (client
// records, multiplex packets, refusals) and every other class drained.
// Input: byte 0 picks the sender (0 the host, 1-3 the joiners 3-5, others an unknown machine);
// the rest is the packet.
#include "fuzz_support.h"
#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

namespace
{
NetAddress fuzz_Addr(uint8_t n)
{
    NetAddress a{};
    a.bytes[1] = 2;
    a.bytes[7] = n;
    return a;
}

FuzzBytes fuzz_Message(uint32_t destination, uint32_t source, uint32_t type, const FuzzBytes& body)
{
    FuzzBytes m;
    Fuzz_PutU32(m, destination);
    Fuzz_PutU32(m, source);
    Fuzz_PutU32(m, 0);
    Fuzz_PutU32(m, type);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

FuzzBytes fuzz_Packet(uint8_t from, char kind, const FuzzBytes& message)
{
    FuzzBytes p{from, static_cast<uint8_t>(kind)};
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

// The table a joiner has learnt: the host, itself (3) and two more joiners.
void fuzz_Table()
{
    const NetAddress host = fuzz_Addr(1);
    router_SetClientEntry(1, &host, "host");
    for (uint32_t c = 3; c <= 5; ++c)
    {
        const NetAddress a = fuzz_Addr(static_cast<uint8_t>(c));
        router_SetClientEntry(c, &a, "joiner");
    }
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const FuzzBytes comment{'h', 'i', 0};
    const FuzzBytes g = fuzz_Message(0x1800, 0x800, 1034, comment);
    seeds.Add("g-comment", fuzz_Packet(0, 'G', g));
    FuzzBytes k{1, 'K'};
    Fuzz_PutU16(k, static_cast<uint32_t>(g.size()));
    k.insert(k.end(), g.begin(), g.end());
    Fuzz_PutU16(k, 0);
    seeds.Add("k-one-record", k);
    FuzzBytes kLong{1, 'K'};
    Fuzz_PutU16(kLong, 60000);
    kLong.insert(kLong.end(), g.begin(), g.end());
    seeds.Add("k-overlong-length", kLong);
    FuzzBytes record;
    Fuzz_PutU32(record, 6);
    for (int i = 0; i < 16; ++i) Fuzz_PutU8(record, i == 1 ? 2 : i == 7 ? 6 : 0);
    Fuzz_PutText(record, "six");
    Fuzz_PutU8(record, 0);
    seeds.Add("client-record", fuzz_Packet(0, 'G', fuzz_Message(0x180000, 0x180800, 1015, record)));
    FuzzBytes bad = record;
    Bytes_PutU32(bad.data(), 300);
    seeds.Add("client-300", fuzz_Packet(0, 'G', fuzz_Message(0x180000, 0x180800, 1015, bad)));
    // The host's challenge to a joiner, a RejectJoin whose text starts with '?'.
    FuzzBytes challenge;
    Fuzz_PutText(challenge, "?0123456789abcdef");
    Fuzz_PutU8(challenge, 0);
    seeds.Add("challenge", fuzz_Packet(0, 'G', fuzz_Message(0x180000, 0x180800, 1019, challenge)));
    FuzzBytes multiplex;
    Fuzz_PutU32(multiplex, 0xFFFFFFFFu);
    Fuzz_PutU16(multiplex, static_cast<uint32_t>(g.size()));
    multiplex.insert(multiplex.end(), g.begin(), g.end());
    seeds.Add("multiplex-huge-count",
              fuzz_Packet(0, 'G', fuzz_Message(0x181800, 0x180800, 1016, multiplex)));
    seeds.Add("reject", fuzz_Packet(0, 'G',
                                    fuzz_Message(0x181800, 0x100800, 1019,
                                                 FuzzBytes{'~', '5', '1', '2', '7', 0})));
    seeds.Add("keep-alive", fuzz_Packet(2, 'T', fuzz_Message(0x181800, 0x182000, 0, {})));
    seeds.Add("forged-source", fuzz_Packet(3, 'G', g));
    seeds.Add("drop", FuzzBytes{2, 'S', 'D'});
    seeds.Add("short-g", FuzzBytes{0, 'G', 1, 2, 3});
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        ModuleDesc d{};
        NetMsg_SysInitialize(t, &d);
        Router_SysInitialize(t, &d);
        Router_SysStartup();
        return t;
    }();
    if (size < 1) return 0;
    // Every run starts from the same table.
    Router_StopNetwork();
    Router_StartNetwork();
    fuzz_Table();
    const uint8_t pick = data[0];
    const NetAddress from = fuzz_Addr(pick == 0   ? 1
                                      : pick <= 3 ? static_cast<uint8_t>(pick + 2)
                                                  : 99);
    Router_ReceivePacket(data + 1, static_cast<uint32_t>(size - 1), &from);
    Router_ProcessMessages();
    for (uint32_t cls = 0; cls < NET_CLASSES; ++cls)
    {
        MHANDLE h;
        while ((h = Router_GetMessage(cls)) != nullptr)
        {
            const uint32_t length = Router_GetMessageLength(h);
            const uint8_t* m = static_cast<const uint8_t*>(s->HandleLock(h));
            volatile uint32_t type = NetMsg_GetType(m) + length; // read what was queued
            (void)type;
            s->HandleUnlock(h);
            Router_FreeMessage(h);
        }
    }
    Router_FlushQueues();
    return 0;
}
