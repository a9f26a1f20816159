// The sockets driver's datagrams: every received datagram read with all its checks; what is
// accepted is used whole (text, data, addresses) and, for the kinds the driver builds the same
// way, built again and read back to the same fields. Accepted datagrams then pass through the
// driver's packet queue.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivers/network/netfifo.h"
#include "drivers/network/wsproto.h"
#include "fuzz_support.h"

namespace
{
// Parses a datagram and holds the parser, the builders and the packet queue to one another. An
// accepted datagram has its text, data and addresses read through, is built again from the parsed
// fields where the kind allows, and is parsed a second time for comparison. The original bytes
// then go into the queue and must come out unchanged. A difference in any of these steps ends in
// ws_Check, which names it and aborts so that the fuzzer keeps the input.
void ws_Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "datagram read back differs: %s\n", what);
    abort();
}

// The datagram must have been accepted by WsProto_Parse. What is compared is the parsed fields,
// not the bytes, so a datagram that can be written in more than one way still passes.
void ws_RoundTrip(const WsDatagram& d)
{
    static uint8_t out[WS_BUILD_BYTES];
    static WsDatagram again;
    uint32_t n = 0;
    // Kinds without a case here, such as the query and the replies, return through the default
    // before the checks.
    switch (d.kind)
    {
        case WsKind::Data:
            n = WsProto_Data(out, sizeof(out), d.data, d.dataLength);
            break;
        case WsKind::Reliable:
            n = WsProto_Reliable(out, sizeof(out), d.sequence, d.data, d.dataLength);
            break;
        case WsKind::Ack:
            n = WsProto_Ack(out, sizeof(out), d.sequence);
            break;
        case WsKind::KeepAlive:
            // The inner call writes the message into the buffer and returns its length, which the
            // sealing call takes together with the token. Both work on the same buffer, so the
            // message must be written first, and nested arguments guarantee that.
            n = WsProto_Seal(out, sizeof(out), WsProto_KeepAlive(out, sizeof(out), d.version),
                             d.token);
            break;
        case WsKind::PeerRemoved:
            n = WsProto_Seal(out, sizeof(out),
                             WsProto_PeerRemoved(out, sizeof(out), d.version, d.index), d.token);
            break;
        case WsKind::FullList:
            n = WsProto_Seal(
                out, sizeof(out),
                WsProto_FullList(out, sizeof(out), d.version, d.addresses, d.addressCount),
                d.token);
            break;
        case WsKind::JoinRequest:
        case WsKind::DescRequest:
        case WsKind::Cookie:
            // One builder serves three kinds, told apart by the letter: J for a join request, D
            // for a description request and C for a cookie.
            n = WsProto_Cookie(out, sizeof(out),
                               d.kind == WsKind::JoinRequest   ? 'J'
                               : d.kind == WsKind::DescRequest ? 'D'
                                                               : 'C',
                               d.cookie);
            break;
        default:
            return;
    }
    // A length of zero means the builder refused fields that the parser had accepted.
    ws_Check(n > 0, "not built");
    ws_Check(WsProto_Parse(out, n, &again) == WsDrop::None, "refused");
    ws_Check(again.kind == d.kind && again.sequence == d.sequence && again.version == d.version &&
                 again.index == d.index && again.dataLength == d.dataLength &&
                 again.addressCount == d.addressCount && again.cookie == d.cookie &&
                 again.token == d.token,
             "fields");
    // The length test comes first so that memcmp is not handed the data pointer of a datagram that
    // carries none. The lengths were found equal above, so reading dataLength bytes from both is
    // in range.
    ws_Check(d.dataLength == 0 || memcmp(again.data, d.data, d.dataLength) == 0, "data");
    for (uint32_t i = 0; i < d.addressCount; ++i)
        ws_Check(WsAddr_Equal(again.addresses[i], d.addresses[i]), "address");
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. The buffer
// starts at the largest size a builder may fill and is then cut to the length the builder returns.
FuzzBytes ws_Built(uint32_t (*build)(uint8_t*, uint32_t))
{
    FuzzBytes out(WS_BUILD_BYTES);
    out.resize(build(out.data(), uint32_t(out.size())));
    return out;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("query",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Query(o, r, "DUSTREL"); }));
    seeds.Add("list-reply", ws_Built([](uint8_t* o, uint32_t r)
                                     { return WsProto_ListReply(o, r, 5310, "DUSTRELGame", 7); }));
    seeds.Add("desc-reply",
              ws_Built([](uint8_t* o, uint32_t r)
                       { return WsProto_DescReply(o, r, "Deck one\n4 players", 18, 60); }));
    seeds.Add("data",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Data(o, r, "GAME", 4); }));
    seeds.Add("reliable", ws_Built([](uint8_t* o, uint32_t r)
                                   { return WsProto_Reliable(o, r, 7, "move", 4); }));
    seeds.Add("ack", ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Ack(o, r, 7); }));
    seeds.Add("padded-query", ws_Built(
                                  [](uint8_t* o, uint32_t r)
                                  {
                                      // The zeroes go in before the query is written over their
                                      // start, and the returned length is the full padded size
                                      // instead of the query's own. The first seed has the same
                                      // query without padding.
                                      memset(o, 0, WS_QUERY_BYTES);
                                      WsProto_Query(o, r, "DUSTREL");
                                      return WS_QUERY_BYTES;
                                  }));
    seeds.Add("join",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Cookie(o, r, 'J', 0); }));
    seeds.Add("join-cookie", ws_Built([](uint8_t* o, uint32_t r)
                                      { return WsProto_Cookie(o, r, 'J', 0x1122334455667788); }));
    seeds.Add("desc-request",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Cookie(o, r, 'D', 42); }));
    // A cookie with all 64 bits set, the other end from the zero cookie of the plain join.
    seeds.Add("cookie",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Cookie(o, r, 'C', ~0ull); }));
    seeds.Add("old-join",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Pair(o, r, 'N', 'J'); }));
    seeds.Add("quit", ws_Built([](uint8_t* o, uint32_t r)
                               { return WsProto_Seal(o, r, WsProto_Pair(o, r, 'S', 'Q'), 5); }));
    seeds.Add("dissolve",
              ws_Built([](uint8_t* o, uint32_t r)
                       { return WsProto_Seal(o, r, WsProto_Pair(o, r, 'S', 'D'), 6); }));
    // The same pair as the "quit" seed but without the seal, so the two differ just in what
    // WsProto_Seal adds.
    seeds.Add("unsealed-quit",
              ws_Built([](uint8_t* o, uint32_t r) { return WsProto_Pair(o, r, 'S', 'Q'); }));
    seeds.Add("peer-added",
              ws_Built(
                  [](uint8_t* o, uint32_t r) {
                      return WsProto_Seal(
                          o, r, WsProto_PeerAdded(o, r, 3, WsAddr_Make(0x0100007F, 5311)), 7);
                  }));
    seeds.Add("peer-removed",
              ws_Built([](uint8_t* o, uint32_t r)
                       { return WsProto_Seal(o, r, WsProto_PeerRemoved(o, r, 4, 1), 8); }));
    seeds.Add("full-list", ws_Built(
                               [](uint8_t* o, uint32_t r)
                               {
                                   // Three addresses with different ports, one of them the very
                                   // low port 1, so the list is longer than a single entry and a
                                   // mix-up in order shows in the address comparison.
                                   NetAddress list[3] = {WsAddr_Make(0x0100007F, 5310),
                                                         WsAddr_Make(0x0200000A, 5311),
                                                         WsAddr_Make(0x0300000A, 1)};
                                   return WsProto_Seal(o, r,
                                                       WsProto_FullList(o, r, 0xFFFE, list, 3), 9);
                               }));
    seeds.Add("keep-alive",
              ws_Built([](uint8_t* o, uint32_t r)
                       { return WsProto_Seal(o, r, WsProto_KeepAlive(o, r, 9), 10); }));
    // Three raw bytes that no builder made.
    seeds.Add("forged", std::string("GSQ"));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static WsDatagram d;
    // The queue outlives the run. A datagram stored below is taken out again in the same run, so
    // the next input finds the queue empty.
    static PacketFifo* queue = Fifo_Create(WS_RECEIVE_BYTES, 4);
    // The length is capped before the cast. Without that a 64-bit size of 0x100000001 would be cut
    // to 1 and the parser would see a different datagram.
    WsDrop drop = WsProto_Parse(data, uint32_t(size > 0xFFFFFFFF ? 0xFFFFFFFF : size), &d);
    // Called for accepted datagrams too, so the name lookup runs for each result the parser gives.
    WsProto_DropName(drop);
    if (drop != WsDrop::None) return 0;
    // Volatile makes the compiler keep the reads, so a text without its terminator or a length
    // past the end of the data is really followed into memory.
    volatile size_t used = d.text ? strlen(d.text) : 0;
    for (uint32_t i = 0; i < d.dataLength; ++i) used = used + d.data[i];
    for (uint32_t i = 0; i < d.addressCount; ++i)
    {
        uint32_t ip;
        uint16_t port;
        WsAddr_Split(d.addresses[i], &ip, &port);
    }
    ws_RoundTrip(d);
    // The queue hands the datagram on whole, or refuses it.
    static uint8_t back[WS_RECEIVE_BYTES];
    uint32_t length = uint32_t(size);
    if (Fifo_Put(queue, data, &length) == FIFO_PUT_STORED)
    {
        // Goes in as the size of the buffer and comes back as the length of the packet, which is
        // why it is compared with size afterwards. The && order makes sure that the lengths agree
        // before the bytes are compared.
        uint32_t room = sizeof(back);
        ws_Check(Fifo_Get(queue, back, &room) == FIFO_GET_COPIED && room == size &&
                     memcmp(back, data, size) == 0,
                 "through the queue");
    }
    return 0;
}
