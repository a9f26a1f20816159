// The DirectPlay driver's messages and fragment reassembly: the input is a run of messages,
// each a sender byte, a u16 length and the message. Every message is read with all its checks;
// what is accepted is built again and read back, and fragments go through one reassembly table
// in order, so that fragments of several packets and senders mix. A packet made whole must
// be exactly its total length and never read as a session record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contracts/bytes.h"
#include "drivers/network/dp3proto.h"
#include "fuzz_support.h"

namespace
{
// Names the broken rule on stderr before stopping, since the abort alone would not tell which
// check failed.
void dp3_Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "dp3 message: %s\n", what);
    abort();
}

// Only data, reliable and ack messages are built again; other kinds return early, and fragments
// are checked through the reassembly table instead. The buffers are static to keep them off the
// stack, and each call overwrites them.
void dp3_RoundTrip(const Dp3Message& m)
{
    static uint8_t out[DP3_LARGEST + DP3_MAX_PACKET];
    static Dp3Message again;
    uint32_t n = 0;
    switch (m.kind)
    {
        case Dp3Kind::Data:
            n = Dp3Proto_Data(out, sizeof(out), m.data, m.dataLength);
            break;
        case Dp3Kind::Reliable:
            n = Dp3Proto_Reliable(out, sizeof(out), m.sequence, m.data, m.dataLength);
            break;
        case Dp3Kind::Ack:
            n = Dp3Proto_Ack(out, sizeof(out), m.sequence);
            break;
        default:
            return;
    }
    dp3_Check(n > 0, "not built");
    dp3_Check(Dp3Proto_Parse(out, n, &again) == Dp3Drop::None, "refused when built again");
    dp3_Check(again.kind == m.kind && again.sequence == m.sequence &&
                  again.dataLength == m.dataLength &&
                  (m.dataLength == 0 || memcmp(again.data, m.data, m.dataLength) == 0),
              "fields differ");
}

// Makes one record of the input: sender, 16-bit length, then the message. The length field holds
// at most 65535, so n must not be larger, or the record would announce fewer bytes than it has.
FuzzBytes dp3_Message(uint8_t sender, const uint8_t* bytes, uint32_t n)
{
    FuzzBytes out(3 + size_t(n));
    out[0] = sender;
    Bytes_PutU16(out.data() + 1, uint16_t(n));
    if (n) memcpy(out.data() + 3, bytes, n);
    return out;
}

void dp3_Append(FuzzBytes& to, const FuzzBytes& more)
{
    const size_t at = to.size();
    to.resize(at + more.size());
    if (!more.empty()) memcpy(to.data() + at, more.data(), more.size());
}

// Cuts one packet of the given total into records, last fragment first when reversed. The total
// must not exceed DP3_MAX_PACKET, the size of the static buffer. The contents run through the
// letters G to M, so a rebuilt packet never begins with the S that the target forbids.
FuzzBytes dp3_Fragments(uint32_t total, uint8_t sender, bool reversed)
{
    static uint8_t packet[DP3_MAX_PACKET];
    for (uint32_t i = 0; i < total; ++i) packet[i] = uint8_t('G' + i % 7);
    FuzzBytes all;
    const uint8_t count = Dp3Proto_FragmentCount(total);
    for (uint8_t k = 0; k < count; ++k)
    {
        // With a count of 3, reversed gives the indices 2, 1, 0.
        const uint8_t i = reversed ? uint8_t(count - 1 - k) : k;
        uint8_t out[DP3_LARGEST];
        const uint32_t n =
            Dp3Proto_Fragment(out, sizeof(out), sender, 7, packet, uint16_t(total), i);
        dp3_Append(all, dp3_Message(sender, out, n));
    }
    return all;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    uint8_t out[DP3_LARGEST];
    seeds.Add("data", dp3_Message(2, out, Dp3Proto_Data(out, sizeof(out), "GAME", 4)));
    seeds.Add("reliable", dp3_Message(2, out, Dp3Proto_Reliable(out, sizeof(out), 9, "K1", 2)));
    seeds.Add("ack", dp3_Message(2, out, Dp3Proto_Ack(out, sizeof(out), 9)));
    const uint32_t ids[3] = {0x1001, 0x1002, 0x1003};
    seeds.Add("join-list", dp3_Message(3, out, Dp3Proto_JoinList(out, sizeof(out), ids, 3)));
    seeds.Add("join-good", dp3_Message(1, reinterpret_cast<const uint8_t*>("G"), 1));
    seeds.Add("fragments-2048", dp3_Fragments(2048, 4, false));
    seeds.Add("fragments-reversed", dp3_Fragments(1500, 5, true));
    // Two packets of two senders, their fragments one after the other.
    FuzzBytes mixed = dp3_Fragments(1100, 6, true);
    dp3_Append(mixed, dp3_Fragments(2048, 4, false));
    // Sender 6 comes a second time with another total, 1500 after 1100, so the table meets a new
    // packet from a sender it has already seen.
    dp3_Append(mixed, dp3_Fragments(1500, 6, false));
    seeds.Add("fragments-mixed", mixed);
    seeds.Add("forged", dp3_Message(2, reinterpret_cast<const uint8_t*>("CSE"), 3));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Dp3Reassembler table;
    static Dp3Message m;
    static uint8_t packet[DP3_MAX_PACKET];
    // The table is static and would otherwise carry half-built packets from one input into the
    // next, and a crash could then not be repeated from its input alone.
    Dp3Reasm_Clear(&table);
    uint32_t now = 0;
    size_t at = 0;
    // A record needs its three header bytes; one or two bytes left at the end are ignored.
    while (at + 3 <= size)
    {
        const uint32_t sender = data[at];
        const uint32_t n = Bytes_GetU16(data + at + 1);
        at += 3;
        // A length beyond the end is cut to what is left: 500 announced with 20 bytes remaining
        // parses 20. A length of 0 is parsed as an empty message, and the loop still moves on by
        // the header.
        const uint32_t take = n <= size - at ? n : uint32_t(size - at);
        const Dp3Drop drop = Dp3Proto_Parse(data + at, take, &m);
        Dp3Proto_DropName(drop);
        if (drop == Dp3Drop::None)
        {
            // Reads every byte the parser claims to have accepted, so a wrong length shows under a
            // sanitizer. The volatile sum keeps the compiler from dropping the reads.
            volatile uint32_t used = 0;
            for (uint32_t i = 0; i < m.dataLength; ++i) used = used + m.data[i];
            dp3_RoundTrip(m);
            if (m.kind == Dp3Kind::Data || m.kind == Dp3Kind::Reliable)
                dp3_Check(m.data[0] != 'S', "data reads as a session record");
            if (m.kind == Dp3Kind::Fragment)
            {
                uint32_t length = 0;
                // Time moves 7 per accepted fragment (7, 14, 21) and comes from no clock, so an
                // input always runs the same way.
                const Dp3Piece piece = Dp3Reasm_Add(&table, sender, m, now += 7, packet, &length);
                if (piece == Dp3Piece::Complete)
                {
                    dp3_Check(length == m.total && length <= DP3_MAX_PACKET, "whole packet size");
                    dp3_Check(packet[0] != 'S', "whole packet reads as a session record");
                }
            }
        }
        at += take;
    }
    return 0;
}
