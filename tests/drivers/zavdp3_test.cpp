/*
 * Checks in three layers how game packets travel: the message format and its reassembly table as
 * plain functions, the host's session service over loopback, and the driver library called through
 * its named entries. The driver tests load and start the library afresh and keep its settings in a
 * map, while Peer joins the same session straight through the service and can therefore send raw
 * messages of the test's choice. Tap sits in the service's sending path, recording datagrams and
 * losing chosen fragments, with its state shared under tap_mutex. Where the driver hosts, its
 * player id must be known before JoinPeer can pass the join check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/bytes.h"
#include "contracts/driver_abi.h"
#include "drivers/network/dp3proto.h"
#include "host/host_dialog.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "host/host_session.h"
#include "host/host_socket.h"
#include "host/host_window.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Takes an explicit length, so zero bytes inside the text are kept and a closing NUL can be asked
// for: B("SNRaw\0", 6) gives five letters and one zero byte.
Bytes B(const char* text, size_t n)
{
    return Bytes(reinterpret_cast<const uint8_t*>(text),
                 reinterpret_cast<const uint8_t*>(text) + n);
}
// The array type carries the literal's size, so embedded zeros survive where strlen would stop at
// the first. B("R\1\0\0") has N = 5 and gives four bytes.
template <size_t N> Bytes B(const char (&text)[N])
{
    return B(text, N - 1); // without the literal's own NUL
}

// Writes a fragment without checking it, so that tests can make headers that contradict
// themselves. The layout is 'M' at 0, the player at 1, the number at 5, the total at 7, the stride
// at 9, the index at 11, the count at 12 and the payload from 13. dataLength is independent of
// total and stride: an honest second part of an 1100-byte packet with stride 1011 needs 1100 -
// 1011 = 89.
Bytes Fragment(uint32_t player, uint16_t number, uint16_t total, uint16_t stride, uint8_t index,
               uint8_t count, uint32_t dataLength, uint8_t fill = 'G')
{
    // The payload is one repeated byte. Its value matters in the first fragment, because a whole
    // packet that starts with 'S' is taken for a forged session record; the default 'G' stays
    // clear of that.
    Bytes b(13 + dataLength, fill);
    b[0] = 'M';
    Bytes_PutU32(b.data() + 1, player);
    Bytes_PutU16(b.data() + 5, number);
    Bytes_PutU16(b.data() + 7, total);
    Bytes_PutU16(b.data() + 9, stride);
    b[11] = index;
    b[12] = count;
    return b;
}

// ---- framing -------------------------------------------------------------------------------

TEST(Dp3Proto, HostileMessagesAreRefusedWithTheirReason)
{
    // Each list has one defect. This one carries the bytes of all 201 ids, so its length agrees
    // with its count and the limit of 200 is what refuses it. The other announces 2 ids and has
    // their 8 bytes plus one more.
    Bytes longList(5 + 4 * 201, 0);
    longList[0] = 'L';
    Bytes_PutU32(longList.data() + 1, 201);
    Bytes raggedList(5 + 4 * 2 + 1, 0);
    raggedList[0] = 'L';
    Bytes_PutU32(raggedList.data() + 1, 2);
    // The fragment rows are mostly consistent apart from the rule they test. With total 2048 and
    // stride 60 the count really is 35 (34 * 60 = 2040), so the limit of 32 decides; 3000 / 1011
    // does round up to 3, so the total decides; and 2048 / 1200 does round up to 2, so the stride
    // decides. Index 2 starts at 2022, where 100 bytes would end at 2122, beyond 2048. The
    // oversized row is one byte more than a reliable header of 6 with 2048 bytes of data.
    const struct
    {
        const char* name;
        Bytes bytes;
        Dp3Drop drop;
    } cases[] = {
        {"empty", {}, Dp3Drop::Empty},
        {"unknown kind", B("Xyz"), Dp3Drop::UnknownKind},
        {"description reply outside a request", B("@@@REP-DESC text"), Dp3Drop::UnknownKind},
        {"data without bytes", B("C"), Dp3Drop::Truncated},
        {"data forging a drop record", B("CSD"), Dp3Drop::ForgedRecord},
        {"data forging the end record", B("CSE"), Dp3Drop::ForgedRecord},
        {"reliable cut short", B("R\1\0\0"), Dp3Drop::Truncated},
        {"reliable without its C", B("R\1\0\0\0XG"), Dp3Drop::Truncated},
        {"reliable of sequence 0", B("R\0\0\0\0CG"), Dp3Drop::BadSequence},
        {"reliable forging a record", B("R\1\0\0\0CSE"), Dp3Drop::ForgedRecord},
        {"ack too short", B("A\1\0\0"), Dp3Drop::Truncated},
        {"ack too long", B("A\1\0\0\0\0"), Dp3Drop::Truncated},
        {"ack of sequence 0", B("A\0\0\0\0"), Dp3Drop::BadSequence},
        {"oversized", Bytes(6 + 2048 + 1, 'C'), Dp3Drop::Oversized},
        {"fragment header only", Fragment(5, 1, 2048, 1011, 0, 3, 0), Dp3Drop::Truncated},
        {"fragment index at its count", Fragment(5, 1, 2048, 1011, 3, 3, 26), Dp3Drop::BadFragment},
        {"fragment count above 32", Fragment(5, 1, 2048, 60, 0, 35, 60), Dp3Drop::BadFragment},
        {"fragment total above 2048", Fragment(5, 1, 3000, 1011, 0, 3, 1011), Dp3Drop::BadFragment},
        {"fragment total 0", Fragment(5, 1, 0, 1011, 0, 1, 1), Dp3Drop::BadFragment},
        {"fragment stride 0", Fragment(5, 1, 100, 0, 0, 1, 100), Dp3Drop::BadFragment},
        {"fragment stride above the largest", Fragment(5, 1, 2048, 1200, 0, 2, 1200),
         Dp3Drop::BadFragment},
        {"fragment count not the total's", Fragment(5, 1, 2048, 1011, 0, 2, 1011),
         Dp3Drop::BadFragment},
        {"fragment reaching past the total", Fragment(5, 1, 2048, 1011, 2, 3, 100),
         Dp3Drop::BadFragment},
        {"fragment shorter than its part", Fragment(5, 1, 2048, 1011, 0, 3, 1000),
         Dp3Drop::BadFragment},
        {"join list too short", B("L\1\0"), Dp3Drop::Truncated},
        {"join list above 200 ids", longList, Dp3Drop::BadList},
        {"join list with a ragged tail", raggedList, Dp3Drop::BadList},
        {"join answer with a tail", B("GG"), Dp3Drop::Truncated},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dp3Message m;
        EXPECT_EQ(Dp3Proto_Parse(c.bytes.data(), uint32_t(c.bytes.size()), &m), c.drop)
            << Dp3Proto_DropName(Dp3Proto_Parse(c.bytes.data(), uint32_t(c.bytes.size()), &m));
    }
}

// Builds each message with the writer and reads it with the parser, so the two must agree on the
// layout. Fragments get the same treatment in the next test, where they also pass through the
// reassembly table.
TEST(Dp3Proto, EveryKindIsReadBack)
{
    uint8_t out[2100];
    Dp3Message m;
    uint32_t n = Dp3Proto_Data(out, sizeof(out), "GAME", 4);
    ASSERT_EQ(Dp3Proto_Parse(out, n, &m), Dp3Drop::None);
    EXPECT_EQ(m.kind, Dp3Kind::Data);
    EXPECT_EQ(Bytes(m.data, m.data + m.dataLength), B("GAME"));
    n = Dp3Proto_Reliable(out, sizeof(out), 77, "K1", 2);
    // Kind 1, sequence 4, the inner 'C' 1 and the two bytes of "K1" make 8.
    ASSERT_EQ(n, 8u);
    ASSERT_EQ(Dp3Proto_Parse(out, n, &m), Dp3Drop::None);
    EXPECT_EQ(m.kind, Dp3Kind::Reliable);
    EXPECT_EQ(m.sequence, 77u);
    n = Dp3Proto_Ack(out, sizeof(out), 77);
    ASSERT_EQ(Dp3Proto_Parse(out, n, &m), Dp3Drop::None);
    EXPECT_EQ(m.kind, Dp3Kind::Ack);
    const uint32_t ids[2] = {0x1001, 0x1002};
    n = Dp3Proto_JoinList(out, sizeof(out), ids, 2);
    ASSERT_EQ(Dp3Proto_Parse(out, n, &m), Dp3Drop::None);
    EXPECT_EQ(m.kind, Dp3Kind::JoinList);
    EXPECT_EQ(m.idCount, 2u);
}

TEST(Dp3Proto, A2048BytePacketGoesAsFragmentsOf1011And1011And26)
{
    // The count is the total divided by 1011, rounded up: two full parts cover 2022 bytes, and the
    // remaining 26 need a third.
    EXPECT_EQ(Dp3Proto_FragmentCount(2048), 3);
    EXPECT_EQ(Dp3Proto_FragmentCount(1023), 2); // 1011 and 12
    EXPECT_EQ(Dp3Proto_FragmentCount(1011), 1);
    uint8_t packet[2048];
    // The pattern repeats every 11 bytes, which does not divide 1011, so parts joined at each
    // other's offsets would fail the comparison (1011 % 11 = 10, 2022 % 11 = 9). The first byte is
    // 'G', so the whole packet does not read as a session record.
    for (uint32_t i = 0; i < sizeof(packet); ++i) packet[i] = uint8_t('G' + i % 11);
    // A full part with its 13-byte header comes to exactly 1024 bytes, the size of the buffer
    // below.
    const uint32_t sizes[3] = {13 + 1011, 13 + 1011, 13 + 26};
    Dp3Reassembler table;
    Dp3Reasm_Clear(&table);
    for (uint8_t i = 0; i < 3; ++i)
    {
        uint8_t out[1024];
        const uint32_t n = Dp3Proto_Fragment(out, sizeof(out), 9, 4, packet, 2048, i);
        EXPECT_EQ(n, sizes[i]);
        EXPECT_LE(n, DP3_LARGEST);
        Dp3Message m;
        ASSERT_EQ(Dp3Proto_Parse(out, n, &m), Dp3Drop::None);
        uint8_t whole[2048];
        uint32_t length = 0;
        // The loop index doubles as the time given to the table; it only has to not go backwards
        // here. The packet is copied out and its length set on the call that adds the last missing
        // part.
        const Dp3Piece piece = Dp3Reasm_Add(&table, 9, m, i, whole, &length);
        if (i < 2)
            EXPECT_EQ(piece, Dp3Piece::Stored);
        else
        {
            ASSERT_EQ(piece, Dp3Piece::Complete);
            ASSERT_EQ(length, 2048u);
            EXPECT_EQ(memcmp(whole, packet, 2048), 0);
        }
    }
}

// Feeds fragments (sender, bytes) in order; the last result and the packets made whole.
struct Fed
{
    Dp3Piece last;
    int complete;
    Dp3Drop drop;
};
// Parses each fragment as if it had come from the given sender and hands the good ones to the
// table. A fragment the parser refuses leaves last and complete as they were, and drop holds the
// parse result of the final fragment. The table belongs to the caller, so several calls can build
// on one another.
Fed Feed(Dp3Reassembler* table, const std::vector<std::pair<uint32_t, Bytes>>& fragments)
{
    Fed f{Dp3Piece::Stored, 0, Dp3Drop::None};
    static uint32_t now = 0; // one clock across calls, so that "longest ago" means something
    for (const auto& [sender, bytes] : fragments)
    {
        Dp3Message m;
        f.drop = Dp3Proto_Parse(bytes.data(), uint32_t(bytes.size()), &m);
        if (f.drop != Dp3Drop::None) continue;
        uint8_t whole[2048];
        uint32_t length = 0;
        // The clock moves on by 10 for each fragment accepted by the parser, so no two additions
        // share a time and the choice of the oldest packet is never a tie.
        f.last = Dp3Reasm_Add(table, sender, m, now += 10, whole, &length);
        f.complete += f.last == Dp3Piece::Complete;
    }
    return f;
}

TEST(Dp3Reasm, FragmentsThatDisagreeOrNameAnotherSenderDropTheirPacket)
{
    // Each fragment here is well formed by itself, so the parser lets it through and the table has
    // to judge it. For example total 2000 with stride 1011 has 2 parts, the second of 989 bytes,
    // but the stored first part said 1100. A disagreement discards what was stored, which is why
    // the right remainder afterwards gives Stored and not Complete. Packets are told apart by
    // sender and number together, so player 6 sending number 1 does not complete player 5's packet
    // 1.
    const struct
    {
        const char* name;
        std::vector<std::pair<uint32_t, Bytes>> fragments;
        Dp3Piece last;
        int complete;
    } cases[] = {
        {"a whole packet",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)}, {5, Fragment(5, 1, 1100, 1011, 1, 2, 89)}},
         Dp3Piece::Complete,
         1},
        {"a second fragment with another total",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)}, {5, Fragment(5, 1, 2000, 1011, 1, 2, 989)}},
         Dp3Piece::Disagrees,
         0},
        {"a second fragment with another stride",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)}, {5, Fragment(5, 1, 1100, 1000, 1, 2, 100)}},
         Dp3Piece::Disagrees,
         0},
        {"the packet's rest after a disagreeing fragment starts it again",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)},
          {5, Fragment(5, 1, 2000, 1011, 1, 2, 989)},
          {5, Fragment(5, 1, 1100, 1011, 1, 2, 89)}},
         Dp3Piece::Stored,
         0},
        {"a fragment naming another sender",
         {{5, Fragment(6, 1, 1100, 1011, 0, 2, 1011)}},
         Dp3Piece::Forged,
         0},
        {"a whole packet that reads as a session record",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011, 'S')},
          {5, Fragment(5, 1, 1100, 1011, 1, 2, 89)}},
         Dp3Piece::Forged,
         0},
        {"two senders with one message number",
         {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)},
          {6, Fragment(6, 1, 1100, 1011, 1, 2, 89)},
          {5, Fragment(5, 1, 1100, 1011, 1, 2, 89)}},
         Dp3Piece::Complete,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dp3Reassembler table;
        Dp3Reasm_Clear(&table);
        const Fed f = Feed(&table, c.fragments);
        // Shows that the result came from the table and not from a refusal by the parser.
        EXPECT_EQ(f.drop, Dp3Drop::None);
        EXPECT_EQ(f.last, c.last);
        EXPECT_EQ(f.complete, c.complete);
    }
}

TEST(Dp3Reasm, ARepeatedIndexCountsOnceAndTheEleventhPacketEvictsTheOldest)
{
    Dp3Reassembler table;
    Dp3Reasm_Clear(&table);
    // The same part twice must not count as two, or a two-part packet would be declared whole with
    // its second half missing.
    Fed f = Feed(&table, {{5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)},
                          {5, Fragment(5, 1, 1100, 1011, 0, 2, 1011)}});
    EXPECT_EQ(f.last, Dp3Piece::Duplicate);
    // Ten more packets begun: the first (touched longest ago) gives way to the eleventh.
    for (uint16_t number = 2; number <= 11; ++number)
        Feed(&table, {{5, Fragment(5, number, 1100, 1011, 0, 2, 1011)}});
    // Were packet 1 still held, this second part would complete it. Numbers 2 to 11 are ten
    // packets, which fill the table and push number 1 out.
    f = Feed(&table, {{5, Fragment(5, 1, 1100, 1011, 1, 2, 89)}});
    EXPECT_EQ(f.last, Dp3Piece::Stored) << "packet 1 was evicted, its rest starts it again";
    // The newest packet has to survive both the eviction and the restart of packet 1, so its
    // remaining 89 bytes complete it.
    f = Feed(&table, {{5, Fragment(5, 11, 1100, 1011, 1, 2, 89)}});
    EXPECT_EQ(f.last, Dp3Piece::Complete);
}

TEST(Dp3Proto, ErrorTexts)
{
    // Known codes give a text, with or without the driver's prefix; a code that has no row gives a
    // null pointer, so a caller has to test the result before printing it.
    EXPECT_STREQ(DrvNet_Dp3ErrorText(0x887700BE), "ZAVDP3: There are no messages to be received.");
    EXPECT_STREQ(DrvNet_Dp3ErrorText(0), "ZAVDP3: The request completed successfully.");
    EXPECT_STREQ(DrvNet_Dp3ErrorText(10047), "The specified address family is not supported.");
    EXPECT_EQ(DrvNet_Dp3ErrorText(10013), nullptr); // the sockets driver's rows only
    EXPECT_EQ(DrvNet_Dp3ErrorText(0x12345678), nullptr);
}

// ---- the session service -------------------------------------------------------------------

uint16_t FreeUdpPort()
{
    // Binding to port 0 lets the system choose a free port, which is then read back through the
    // socket's name. The checks are EXPECT because ASSERT returns without a value and cannot be
    // used in a function that returns one.
    const HostSocket s = Host_SocketOpenUdp();
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(Host_ParseIPv4("127.0.0.1", &ip), 0);
    EXPECT_EQ(Host_SocketBind(s, ip, 0), 0);
    EXPECT_EQ(Host_SocketName(s, &ip, &port), 0);
    Host_SocketClose(s);
    return port;
}

// Sessions are created and searched for under this id. The driver's own sessions are found with it
// too, so it has to match the id the driver opens them with, or no Peer could join.
const HostDpGuid TEST_APP = {{0xBA, 0xD0, 0xDE, 0x20, 0xA4, 0xFF, 0x11, 0xCF, 0x86, 0x7C, 0x44,
                              0x45, 0x53, 0x54, 0x00, 0x00}};

// Everything the service sends while a test watches.
std::mutex tap_mutex;
// Holds a copy of each datagram given to Tap, including the ones it loses. Take tap_mutex before
// touching it or the counter below.
std::vector<Bytes> tap_seen;
// How many of the coming driver fragments are still to be lost. It counts down to 0, after which
// fragments pass again, so a later resend gets through.
int tap_loseFragments = 0;
// Returns true to let a datagram go out and false to lose it. The small 'm' at 0 is the service's
// own message kind, while the capital 'M' at 14 = 6 + 4 + 4 is the driver's fragment kind; the
// length test comes first so that byte 14 exists. Joins, acknowledgements and whole packets are
// never lost by it.
bool Tap(const uint8_t* bytes, uint32_t length, void*)
{
    std::lock_guard<std::mutex> lock(tap_mutex);
    tap_seen.emplace_back(bytes, bytes + length);
    // A message datagram: header 6, from 4, to 4, then the driver's message.
    if (tap_loseFragments > 0 && length > 14 && bytes[0] == 'm' && bytes[14] == 'M')
    {
        --tap_loseFragments;
        return false;
    }
    return true;
}

struct Found
{
    HostDpSessionDesc desc;
    bool got;
};
// Copies the description out and returns false to end the search at the first session. If nothing
// is found it is not called, and got keeps the false its caller set.
bool TakeFirst(const HostDpSessionDesc* d, void* user)
{
    auto* f = static_cast<Found*>(user);
    f->desc = *d;
    f->got = true;
    return false;
}

// A machine of the session driven by the test through the service.
struct Peer
{
    HostDp* dp = nullptr;
    HostEvent* event = nullptr;
    uint32_t id = 0;
    // The session object goes first because its player was created with the event; closing the
    // event earlier would leave the service holding a closed one. Both are tested because a failed
    // or partial Join leaves either of them null.
    ~Peer()
    {
        if (dp) Host_DpRelease(dp);
        if (event) Host_EventClose(event);
    }
    // Finds the first session of the test application, opens it with the given password and
    // creates a player tied to a new event. It returns the first error met, and whatever was made
    // until then is released by the destructor. Send and Receive need a Join that succeeded, since
    // they use dp, id and event.
    uint32_t Join(const char* password = "")
    {
        if (!dp && Host_DpCreate(Host_DpProviderAt(0)->guid, &dp) != HOST_DP_OK)
            return HOST_DPERR_GENERIC;
        Found f{{}, false};
        Host_DpEnumSessions(dp, TEST_APP, 3000, TakeFirst, &f);
        if (!f.got) return HOST_DPERR_NOSESSIONS;
        snprintf(f.desc.password, sizeof(f.desc.password), "%s", password);
        // This works because success is zero: any other value is an error and ends the join before
        // a player exists.
        if (const uint32_t r = Host_DpOpen(dp, &f.desc, HOST_DPOPEN_JOIN)) return r;
        event = Host_EventCreate();
        return Host_DpCreatePlayer(dp, &id, "Raw", "Raw", event);
    }
    // A target of 0 reaches every other player, which is how join lists are sent. Without flags
    // the message is not guaranteed.
    void Send(uint32_t to, const Bytes& b, uint32_t flags = 0)
    {
        EXPECT_EQ(Host_DpSend(dp, id, to, flags, b.data(), uint32_t(b.size())), HOST_DP_OK);
    }
    // The next message to this peer's player (system messages skipped); empty after the wait.
    Bytes Receive(uint32_t waitMs = 3000, uint32_t* from = nullptr)
    {
        // A steady clock keeps the wait right even if the system time is changed while the test
        // runs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            uint8_t buffer[HOST_DP_MAX_MESSAGE];
            uint32_t f = 0, to = id, size = sizeof(buffer);
            if (Host_DpReceive(dp, &f, &to, HOST_DPRECEIVE_TOPLAYER, buffer, &size) == HOST_DP_OK)
            {
                // Goes straight on to the next queued message; waiting on the event here would add
                // delay while more messages may already be there.
                if (f == HOST_DPID_SYSMSG) continue;
                if (from) *from = f;
                return Bytes(buffer, buffer + size);
            }
            // Waits in steps of 10 ms at most, so the deadline is looked at again soon even when
            // nothing arrives.
            Host_EventWait(event, 10);
        }
        return {};
    }
};

class HostSession : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Loopback and a port of its own keep the session apart from others on the machine or the
        // network. These settings are global to the process, hence the reset in TearDown.
        Host_SetLocalAddresses("127.0.0.1");
        Host_DpSetServicePort(FreeUdpPort());
    }
    void TearDown() override
    {
        Host_DpSetTap(nullptr, nullptr);
        Host_DpSetServicePort(0);
        Host_SetLocalAddresses(nullptr);
    }
};

TEST_F(HostSession, APasswordIsProvedByDigestAndNeverTravels)
{
    {
        std::lock_guard<std::mutex> lock(tap_mutex);
        tap_seen.clear();
    }
    Host_DpSetTap(Tap, nullptr);
    HostDp* host = nullptr;
    ASSERT_EQ(Host_DpCreate(Host_DpProviderAt(0)->guid, &host), HOST_DP_OK);
    HostDpSessionDesc desc{};
    desc.application = TEST_APP;
    snprintf(desc.name, sizeof(desc.name), "ZAV-DU-B22 Locked");
    snprintf(desc.password, sizeof(desc.password), "hunter22");
    // The host sets the password when it creates the session; the three peers below differ only in
    // what they offer. The first two are scoped so that each is released before the next tries.
    ASSERT_EQ(Host_DpOpen(host, &desc, HOST_DPOPEN_CREATE), HOST_DP_OK);
    uint32_t hostId = 0;
    ASSERT_EQ(Host_DpCreatePlayer(host, &hostId, "", "", nullptr), HOST_DP_OK);
    {
        Peer wrong;
        EXPECT_EQ(wrong.Join("hunter23"), HOST_DPERR_INVALIDPASSWORD);
    }
    {
        Peer none;
        EXPECT_EQ(none.Join(""), HOST_DPERR_INVALIDPASSWORD);
    }
    Peer right;
    EXPECT_EQ(right.Join("hunter22"), HOST_DP_OK);
    HostDpSessionDesc asked{};
    ASSERT_EQ(Host_DpGetSessionDesc(host, &asked), HOST_DP_OK);
    EXPECT_EQ(asked.password[0], 0) << "the description handed out carries no password";
    // The tap has to go before the lock is taken: releasing the host below may still send, and Tap
    // would then wait for the mutex this test holds.
    Host_DpSetTap(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(tap_mutex);
    // Shows that the tap really saw the joins; with nothing recorded, the loop below would pass
    // without proving anything.
    EXPECT_GT(tap_seen.size(), 5u);
    for (const Bytes& b : tap_seen)
    {
        const std::string text(b.begin(), b.end());
        // "hunter2" is the common start of the right password and the wrong one, so one search
        // covers both.
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << "kind " << char(b[0]);
    }
    Host_DpRelease(host);
}

TEST_F(HostSession, DatagramsThatAreNotWholeAreRefused)
{
    // A whole message: kind 'm', flags 1, sequence 5, the sender, the target 0 and the two bytes
    // "CG", 16 in all. It is accepted first, which shows that the refusals below come from their
    // defects and not from a parser that refuses everything.
    Bytes message = B("m\1\5\0\0\0\1\x10\0\0\0\0\0\0CG");
    HostDpDatagram d;
    EXPECT_TRUE(HostDp_Parse(message.data(), uint32_t(message.size()), &d));
    // The 6-byte header is followed by 16 bytes and then the count, 65 in the low byte of four,
    // one more than the 64 allowed.
    Bytes tooManyEntries = B("w\0\0\0\0\0");
    tooManyEntries.resize(6 + 16, 0);
    tooManyEntries.push_back(65);
    tooManyEntries.resize(tooManyEntries.size() + 3, 0);
    // One entry whose name "ab" runs to the end of the datagram without a NUL; a reader looking
    // for the end must stop at the datagram's length.
    Bytes unterminated = B("n\0\0\0\0\0\1\0\0\0\1\x10\0\0\1\0\0\0\0\0\0\0\0\0ab");
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only of a query", B("q\0\0\0\0\0")},
        {"unknown kind", B("?\0\0\0\0\0")},
        {"guaranteed without a sequence", B("l\1\0\0\0\0")},
        {"flags above 1", B("l\2\1\0\0\0")},
        {"a leave with a tail", B("l\0\0\0\0\0x")},
        {"a message from no player", B("m\0\0\0\0\0\0\0\0\0\0\0\0\0CG")},
        {"a welcome of more than 64 entries", tooManyEntries},
        {"an entry whose name has no end", unterminated},
        {"an answer cut in its name", B("e\0\0\0\0\0\0\0\0\0")},
        {"a message above the largest", Bytes(6 + 8 + HOST_DP_MAX_MESSAGE + 1, 'm')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(HostDp_Parse(c.bytes.data(), uint32_t(c.bytes.size()), &d));
    }
}

// ---- the driver ----------------------------------------------------------------------------

const char* const DP3_DRIVER = DUSTREL_BIN_DIR "/zavdp3.dll";

// unnumbered
TEST(ZavDp3, CarriesTheNetworkDriverStrings)
{
    HostStringTable table;
    ASSERT_EQ(Host_ReadStringTable(DP3_DRIVER, &table), HostStringsResult::Ok);
    EXPECT_EQ(table[1000], "ZAV EXTENSION DRIVER");
    EXPECT_EQ(table[1010], "ZAV NETWORK DRIVER");
    EXPECT_EQ(table[1020], "DirectPlay Three");
    EXPECT_EQ(table[1030], "Version 0.1 (10/11/96)");
    EXPECT_EQ(table[1040], "0.1");
    EXPECT_EQ(table.count(1025), 0u);
}

// Stands for the game's configuration. The driver reads and writes it through the two functions
// below, so a test can check which choices were recorded by looking in the map.
std::map<std::string, std::string> dp3_settings;
int Dp3_Log(const char*, ...)
{
    return 0;
}
// Returns 0 with the value copied, or 1 when the key is missing or the buffer has no room. A long
// value is cut to size - 1 characters and still ends in a NUL. The first two arguments are
// ignored, so keys share one space.
int Dp3_ConfigGet(int, const char*, const char* key, char* buffer, int size)
{
    auto it = dp3_settings.find(key);
    if (it == dp3_settings.end() || size <= 0) return 1;
    snprintf(buffer, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
}
// A null value is stored as an empty string, because a std::string cannot be built from a null
// pointer.
int Dp3_ConfigSet(int, const char*, const char* key, const char* value)
{
    dp3_settings[key] = value ? value : "";
    return 0;
}

// The driver loaded as the game loads it, on loopback with a port of the test's own.
class ZavDp3Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Host_SetLocalAddresses("127.0.0.1");
        setenv("DUSTREL_HEADLESS", "1", 1);
        sidePort = FreeUdpPort();
        // The settings are in place before the driver is loaded, so they are there whenever it
        // first asks for them. The whole map is replaced, which keeps a provider chosen in one
        // test from reaching the next.
        dp3_settings = {{"Port", std::to_string(FreeUdpPort())},
                        {"Side Port", std::to_string(sidePort)},
                        {"Session Search Timeout", "1"},
                        {"Provider", "TCP/IP (Internet/LAN)"}};
        std::string error;
        library = Host_LoadLibrary(DP3_DRIVER, &error);
        ASSERT_NE(library, nullptr) << error;
        services.LogError = services.LogWarning = services.LogStatus = Dp3_Log;
        services.ConfigGet = Dp3_ConfigGet;
        services.ConfigSet = Dp3_ConfigSet;
        // Initialize hands over the services block before Startup is called, and both answer 0 on
        // success. A failed ASSERT here skips the test body, but TearDown still runs, which is why
        // it tests library first.
        ASSERT_EQ(Entry<DriverInitializeFunc>("Initialize")(&services), 0);
        ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
        open = Entry<NetOpenSessionFunc>("OpenSession");
        close = Entry<NetCloseSessionFunc>("CloseSession");
        send = Entry<NetSendBufferFunc>("SendBuffer");
        get = Entry<NetGetBufferFunc>("GetBuffer");
        dropped = Entry<uint32_t (*)(void)>("Dp3Net_DroppedMessages");
    }
    void TearDown() override
    {
        Host_DpSetTap(nullptr, nullptr);
        // Goes back through the steps in reverse: session, Shutdown, Terminate, library. The entry
        // pointers lead into the library and must not be called once it is freed. Peers are locals
        // of the test bodies, so they are already released by now.
        if (library)
        {
            if (session != NET_NO_SESSION) close(session);
            Entry<DriverShutdownFunc>("Shutdown")();
            Entry<DriverTerminateFunc>("Terminate")();
            Host_FreeLibrary(library);
        }
        Host_SetLocalAddresses(nullptr);
    }
    // Looks up an entry by name and casts it to the type the caller states. The compiler cannot
    // check that type against the library, so it has to match the driver's declaration. A missing
    // entry is reported and comes back as null.
    template <typename F> F Entry(const char* name)
    {
        void* e = Host_GetLibraryEntry(library, name);
        EXPECT_NE(e, nullptr) << name;
        return reinterpret_cast<F>(e);
    }
    // Opens the session as its host, which the 1 near the end of the call asks for; joining tests
    // pass 0. Success is a null result, and otherwise the result is the error text. The second
    // name starts with a blank, so joined to the game's name it reads "ZAV-DU-B22 Loop".
    void Host()
    {
        NetAddress own{};
        ASSERT_EQ(open(&session, "ZAV-DU-B22", " Loop", "Boss", &own, 1, 0), nullptr);
        hostId = Bytes_GetU32(own.bytes);
        EXPECT_NE(hostId, 0u);
        // A player's address is the id in the first 4 of its 16 bytes, with the rest zero.
        for (int i = 4; i < 16; ++i) EXPECT_EQ(own.bytes[i], 0) << i;
    }
    // A peer that joins and passes the join check as the driver's joiners do.
    void JoinPeer(Peer& p)
    {
        // Needs Host first, for hostId. The list names the host and this one peer, so it fits the
        // first peer of a session; a second has to list three ids, as the test with two peers
        // does. The host's answer "G" is taken off the queue here, so the next message a test
        // receives is its own.
        ASSERT_EQ(p.Join(), HOST_DP_OK);
        const uint32_t ids[2] = {hostId, p.id};
        uint8_t list[16];
        const uint32_t n = Dp3Proto_JoinList(list, sizeof(list), ids, 2);
        p.Send(0, Bytes(list, list + n), HOST_DPSEND_GUARANTEED);
        EXPECT_EQ(p.Receive(), B("G"));
    }
    // Waits until GetBuffer yields a packet; empty after the time-out.
    Bytes Receive(uint32_t* from = nullptr, uint32_t waitMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            uint8_t buffer[2048];
            // The length goes in as the buffer's size and comes back as the packet's, 0 when there
            // is none, so it has to be set anew for each call.
            uint32_t length = sizeof(buffer);
            NetAddress sender{};
            EXPECT_EQ(get(session, buffer, &length, &sender), nullptr);
            if (length)
            {
                if (from) *from = Bytes_GetU32(sender.bytes);
                return Bytes(buffer, buffer + length);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    NetAddress To(uint32_t id)
    {
        NetAddress a{};
        Bytes_PutU32(a.bytes, id);
        return a;
    }

    HostLibrary* library = nullptr;
    uint16_t sidePort = 0;
    // A member, so that the block whose address Initialize receives lives until after Terminate.
    DriverServices services{};
    NetSessionHandle session = NET_NO_SESSION;
    uint32_t hostId = 0;
    // Inside the tests these names hide the system's functions of the same names. They are fetched
    // again on each SetUp, as the library is loaded anew.
    NetOpenSessionFunc open = nullptr;
    NetCloseSessionFunc close = nullptr;
    NetSendBufferFunc send = nullptr;
    NetGetBufferFunc get = nullptr;
    uint32_t (*dropped)(void) = nullptr;
};

TEST_F(ZavDp3Test, HandlesAreCheckedAndOneSessionIsOpenAtATime)
{
    Host();
    NetSessionHandle second = NET_NO_SESSION;
    NetAddress own{};
    EXPECT_STREQ(open(&second, "ZAV-DU-B22", " Two", "Boss", &own, 1, 0), "No Free Network Slots!");
    // A handle has to match exactly: the next number, 0 and a handle further off are refused
    // alike, with the open session left as it was.
    EXPECT_STREQ(close(session + 1), "Bad Handle!");
    EXPECT_STREQ(close(0), "Bad Handle!");
    uint8_t buffer[2048];
    uint32_t length = sizeof(buffer);
    EXPECT_STREQ(get(session + 0x10, buffer, &length, nullptr), "Bad Handle!");
    EXPECT_EQ(get(session, buffer, &length, nullptr), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(close(session), nullptr);
    EXPECT_STREQ(close(session), "Bad Handle!") << "a closed session's handle is stale";
    // The test has closed the session itself; without this, TearDown would close it a second time.
    session = NET_NO_SESSION;
}

TEST_F(ZavDp3Test, APeerJoinsAndItsHostileMessagesAreDroppedWhileGoodOnesArrive)
{
    Host();
    Peer p;
    JoinPeer(p);
    uint32_t from = 0;
    Bytes b = Receive(&from);
    // The record is 'S', 'N', the name and its NUL. It was queued by the join, so it has to be
    // read before the packets that follow.
    EXPECT_EQ(b, B("SNRaw\0", 6)) << "the new player's record with its short name";
    EXPECT_EQ(from, p.id);
    const uint32_t before = dropped();
    // Seven messages refused for different reasons: forged records plain and inside a reliable, an
    // unknown kind, an index equal to the count, 52 parts (2048 / 40 rounded up) over the limit of
    // 32, a fragment naming another player, and an acknowledgement of a sequence the driver did
    // not send.
    const Bytes hostile[] = {
        B("CSE"),
        B("R\1\0\0\0CSD"),
        B("Xjunk"),
        Fragment(p.id, 1, 2048, 1011, 3, 3, 26),
        Fragment(p.id, 1, 2048, 40, 0, 52, 40),
        Fragment(p.id + 1, 1, 1100, 1011, 0, 2, 1011),
        B("A\x55\0\0\0"),
    };
    for (const Bytes& h : hostile) p.Send(hostId, h);
    // Sent last, so its arrival tells that the messages before it have been dealt with and the
    // counter can be read. Being the next packet the game sees, it also shows that none of them
    // got through.
    p.Send(hostId, B("Cgood"));
    b = Receive(&from);
    EXPECT_EQ(b, B("good"));
    EXPECT_EQ(from, p.id);
    EXPECT_EQ(dropped() - before, uint32_t(sizeof(hostile) / sizeof(hostile[0])));
    // A reliable packet is acknowledged and a repeat of it removed.
    p.Send(hostId, B("R\7\0\0\0Conce"));
    // Each copy is acknowledged, since a sender repeats a packet when the acknowledgement did not
    // reach it; the game still gets the data once. The "next" packet below would be preceded by a
    // second "once" if the repeat had been kept.
    p.Send(hostId, B("R\7\0\0\0Conce"));
    EXPECT_EQ(Receive(), B("once"));
    EXPECT_EQ(p.Receive(), B("A\7\0\0\0"));
    EXPECT_EQ(p.Receive(), B("A\7\0\0\0"));
    p.Send(hostId, B("Cnext"));
    EXPECT_EQ(Receive(), B("next"));
    // The peer leaving gives the drop record from its player.
    const uint32_t gone = p.id;
    Host_DpDestroyPlayer(p.dp, p.id);
    EXPECT_EQ(Receive(&from), B("SD"));
    EXPECT_EQ(from, gone);
}

TEST_F(ZavDp3Test, LargePacketsGoInFragmentsAndSmallOnesWhole)
{
    Host();
    Peer p;
    JoinPeer(p);
    // With the 'C' in front this makes 1023 bytes, which go as one message.
    Bytes small(1022, 'G');
    ASSERT_EQ(send(session, small.data(), uint16_t(small.size()), nullptr, 0), nullptr);
    Bytes got = p.Receive();
    ASSERT_EQ(got.size(), 1023u);
    EXPECT_EQ(got[0], 'C');
    Bytes large(2048);
    // A period of 13 does not divide 1011 either (1011 % 13 = 10), so misplaced parts would not
    // match.
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t('G' + i % 13);
    ASSERT_EQ(send(session, large.data(), 2048, nullptr, 0), nullptr);
    Dp3Reassembler table;
    Dp3Reasm_Clear(&table);
    // The 13-byte header is added to parts of 1011, 1011 and 26 bytes.
    const uint32_t sizes[3] = {1024, 1024, 39};
    for (int i = 0; i < 3; ++i)
    {
        got = p.Receive();
        ASSERT_EQ(got.size(), sizes[i]) << i;
        Dp3Message m;
        ASSERT_EQ(Dp3Proto_Parse(got.data(), uint32_t(got.size()), &m), Dp3Drop::None);
        uint8_t whole[2048];
        uint32_t length = 0;
        if (Dp3Reasm_Add(&table, hostId, m, 0, whole, &length) == Dp3Piece::Complete)
        {
            EXPECT_EQ(Bytes(whole, whole + length), large);
        }
    }
}

TEST_F(ZavDp3Test, FragmentsOfAReliablePacketArriveThoughSomeAreLost)
{
    Host();
    Peer p;
    JoinPeer(p);
    Bytes large(2048, 'K');
    {
        std::lock_guard<std::mutex> lock(tap_mutex);
        tap_seen.clear();
        // Two of the three fragments are lost on their way; the count is set before the tap is
        // installed, so the first fragment already meets it.
        tap_loseFragments = 2;
    }
    Host_DpSetTap(Tap, nullptr);
    ASSERT_EQ(send(session, large.data(), 2048, nullptr, NET_SEND_RELIABLE), nullptr);
    Dp3Reassembler table;
    Dp3Reasm_Clear(&table);
    int complete = 0;
    // Fragments carry no sequence that the peer could acknowledge to the driver, so the lost ones
    // have to be repeated below the driver's own messages. Exactly three messages that complete
    // one packet show that each part arrived once, with no repeat passed on.
    for (int i = 0; i < 3; ++i)
    {
        const Bytes got = p.Receive();
        Dp3Message m;
        ASSERT_EQ(Dp3Proto_Parse(got.data(), uint32_t(got.size()), &m), Dp3Drop::None) << i;
        uint8_t whole[2048];
        uint32_t length = 0;
        complete += Dp3Reasm_Add(&table, hostId, m, 0, whole, &length) == Dp3Piece::Complete;
    }
    EXPECT_EQ(complete, 1);
    // Unreliable fragments lost stay lost.
    {
        std::lock_guard<std::mutex> lock(tap_mutex);
        tap_loseFragments = 1;
    }
    ASSERT_EQ(send(session, large.data(), 2048, nullptr, 0), nullptr);
    EXPECT_FALSE(p.Receive().empty());
    EXPECT_FALSE(p.Receive().empty());
    // Two of three parts came; the third was lost and, sent without the reliable flag, is not
    // repeated.
    EXPECT_TRUE(p.Receive(1500).empty());
}

TEST_F(ZavDp3Test, AReliablePacketToEveryPlayerIsKeptUntilEachHasAcknowledged)
{
    Host();
    Peer a, b;
    JoinPeer(a);
    {
        // The host's view counts both peers before the second check.
        Peer* q = &b;
        ASSERT_EQ(q->Join(), HOST_DP_OK);
        // The list now has to name the host and both peers, which is why JoinPeer cannot be used
        // for the second one.
        const uint32_t ids[3] = {hostId, a.id, b.id};
        uint8_t list[32];
        const uint32_t n = Dp3Proto_JoinList(list, sizeof(list), ids, 3);
        b.Send(0, Bytes(list, list + n), HOST_DPSEND_GUARANTEED);
        EXPECT_EQ(b.Receive(), B("G"));
    }
    // b's join list went to every player.
    EXPECT_EQ(a.Receive().at(0), 'L');
    ASSERT_EQ(send(session, "Kall", 4, nullptr, NET_SEND_RELIABLE), nullptr);
    const Bytes first = a.Receive();
    // The reliable header of 6 and the 4 bytes of "Kall". The sequence read from offset 1 below is
    // what an acknowledgement has to repeat.
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first[0], 'R');
    EXPECT_EQ(b.Receive(), first);
    const uint32_t sequence = Bytes_GetU32(first.data() + 1);
    uint8_t ack[5];
    Dp3Proto_Ack(ack, sizeof(ack), sequence);
    // b acknowledges for a as well: that counts for b only.
    b.Send(hostId, Bytes(ack, ack + 5));
    b.Send(hostId, Bytes(ack, ack + 5));
    // a, not having acknowledged, gets it again after the resend time; b does not.
    EXPECT_EQ(a.Receive(4000), first);
    // Looked at after a's second copy has come, so a repeat sent to everyone would have reached b
    // as well.
    EXPECT_TRUE(b.Receive(500).empty());
    a.Send(hostId, Bytes(ack, ack + 5));
    EXPECT_TRUE(a.Receive(2500).empty()) << "acknowledged: no further copy";
}

TEST_F(ZavDp3Test, ProvidersAreListedAndTheChoiceIsRecorded)
{
    auto name = Entry<NetGetTransportNameFunc>("GetTransportName");
    std::vector<std::string> names;
    // Indexes run from 0 until a null result. The first character is a mark, '*' for the chosen
    // provider and a blank for the others, and the name follows it.
    for (int i = 0; const char* n = name(i); ++i) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"*TCP/IP (Internet/LAN)", " IPX (LAN)", " Modem",
                                               " Serial"}));
    DriverServices block{};
    EXPECT_EQ(Entry<NetSetTransportNameFunc>("SetTransportName")("Modem", &block), 0);
    // Looks at bit 2 alone, leaving other flags in the block out of the check; choosing TCP/IP at
    // the end has to clear it again.
    EXPECT_EQ(block.flags & 2, 2u) << "a direct connection";
    EXPECT_EQ(dp3_settings["Provider"], "Modem");
    EXPECT_STREQ(name(2), "*Modem");
    EXPECT_STREQ(name(0), " TCP/IP (Internet/LAN)");
    // Modem sessions cannot be opened here: the provider's own text.
    NetSessionHandle h = NET_NO_SESSION;
    NetAddress own{};
    const char* text = open(&h, "ZAV-DU-B22", " Dial", "Boss", &own, 1, 0);
    ASSERT_NE(text, nullptr);
    // rfind with position 0 looks only at the start of the string, so this tests a prefix and lets
    // more text follow. The handle is a local one, so TearDown has no session to close.
    EXPECT_EQ(std::string(text).rfind("Error Opening Modem!", 0), 0u) << text;
    EXPECT_EQ(Entry<NetSetTransportNameFunc>("SetTransportName")("TCP/IP (Internet/LAN)", &block),
              0);
    EXPECT_EQ(block.flags & 2, 0u);
}

TEST_F(ZavDp3Test, ASecondMachineListsTheSessionAndReadsItsDescription)
{
    Host();
    auto post = Entry<NetPostSessionDescFunc>("PostSessionDesc");
    // The length 8 is that of the text without its NUL.
    ASSERT_EQ(post(session, "Deck one", 8), nullptr);
    // The listing and the description are read through the service as another machine would:
    // the driver's own entries search with objects of their own.
    auto list = Entry<NetListSessionsFunc>("ListSessions");
    char names[1024];
    // Starts at 7 so that the 0 expected later must have been written by the call.
    uint32_t flags = 7;
    ASSERT_EQ(list("ZAV-DU-B22", names, sizeof(names), &flags), nullptr);
    EXPECT_STREQ(names, " Loop");
    // The list is a row of strings, each with its NUL, ended by an empty one; a second zero
    // straight after the first name means one session was listed.
    EXPECT_EQ(names[strlen(names) + 1], 0);
    EXPECT_EQ(flags, 0u);
    auto desc = Entry<NetGetSessionDescFunc>("GetSessionDesc");
    char text[256];
    uint32_t length = sizeof(text);
    // The description request is answered by the receive thread of this same driver.
    EXPECT_EQ(desc("ZAV-DU-B22", " Loop", text, &length), nullptr);
    // The text is the posted description and then the game time. The seconds are left out of the
    // comparison because they run on.
    EXPECT_EQ(std::string(text).rfind("Deck one\nGame Time: 00:00:", 0), 0u) << text;
    length = sizeof(text);
    EXPECT_STREQ(desc("ZAV-DU-B22", " Gone", text, &length), "Session no longer available!");
}

uint32_t Loopback()
{
    uint32_t ip = 0;
    EXPECT_EQ(Host_ParseIPv4("127.0.0.1", &ip), 0);
    return ip;
}

// A raw UDP socket of the test's own on loopback.
struct RawSocket
{
    HostSocket s = Host_SocketOpenUdp();
    uint16_t port = 0;
    RawSocket()
    {
        uint32_t ip = 0;
        EXPECT_EQ(Host_SocketBind(s, Loopback(), 0), 0);
        EXPECT_EQ(Host_SocketName(s, &ip, &port), 0);
    }
    ~RawSocket() { Host_SocketClose(s); }
    // Empty on a time-out and on a socket error alike, so tests that expect silence and tests that
    // expect an answer can both look at the size.
    Bytes Receive(uint32_t waitMs)
    {
        if (Host_SocketWaitReadable(s, waitMs) <= 0) return {};
        uint8_t in[512];
        uint32_t ip = 0;
        uint16_t from = 0;
        const int n = Host_SocketRecvFrom(s, in, sizeof(in), &ip, &from);
        return n > 0 ? Bytes(in, in + n) : Bytes{};
    }
};

TEST_F(ZavDp3Test, TheSideChannelAnswersAQueryWhileTheGameReadsPackets)
{
    RawSocket raw;
    const uint8_t query = '#';
    // No session yet: the query is read and not answered.
    ASSERT_EQ(Host_SocketSendTo(raw.s, &query, 1, Loopback(), sidePort), 1);
    Host();
    uint8_t buffer[2048];
    uint32_t length = sizeof(buffer);
    // The side channel is served while the game reads packets, so this call takes the early query
    // off the socket. It came before there was a session and stays unanswered.
    ASSERT_EQ(get(session, buffer, &length, nullptr), nullptr);
    EXPECT_TRUE(raw.Receive(300).empty());
    ASSERT_EQ(Host_SocketSendTo(raw.s, &query, 1, Loopback(), sidePort), 1);
    const uint8_t junk[3] = {'$', 1, 2};
    ASSERT_EQ(Host_SocketSendTo(raw.s, junk, 3, Loopback(), sidePort), 3);
    Bytes reply;
    // Up to 100 rounds of 20 ms each, with GetBuffer called in each round to keep the side channel
    // going.
    for (int i = 0; i < 100 && reply.empty(); ++i)
    {
        length = sizeof(buffer);
        ASSERT_EQ(get(session, buffer, &length, nullptr), nullptr);
        reply = raw.Receive(20);
    }
    const std::string name = "ZAV-DU-B22 Loop";
    // One kind byte, 16 of instance, the 15 letters of the name and a NUL make 33.
    ASSERT_EQ(reply.size(), 1 + 16 + name.size() + 1);
    EXPECT_EQ(reply[0], '$');
    EXPECT_EQ(std::string(reply.begin() + 17, reply.end() - 1), name);
    // The instance is the session's, as a search finds it.
    Peer p;
    // This peer only searches and never joins, so it has no event and its destructor releases just
    // the session object.
    ASSERT_EQ(Host_DpCreate(Host_DpProviderAt(0)->guid, &p.dp), HOST_DP_OK);
    Found f{{}, false};
    Host_DpEnumSessions(p.dp, TEST_APP, 3000, TakeFirst, &f);
    ASSERT_TRUE(f.got);
    EXPECT_EQ(Bytes(reply.begin() + 1, reply.begin() + 17),
              Bytes(f.desc.instance.bytes, f.desc.instance.bytes + 16));
    EXPECT_TRUE(raw.Receive(200).empty()) << "one answer, and none to the '$'";
}

TEST_F(ZavDp3Test, ConnectAddressesPickTheProviderOrAskTheLobby)
{
    auto connect = Entry<NetSetConnectAddressFunc>("SetConnectAddress");
    auto name = Entry<NetGetTransportNameFunc>("GetTransportName");
    char out[120] = "";
    Host_BoxHistoryClear();
    // A writable array and not a literal, because the entry may write its answer over the
    // question, as the lobby test shows with "H".
    char ask[] = "?";
    EXPECT_EQ(connect(ask, out), 0) << "not launched by a lobby";
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_EQ(Host_BoxHistory().back().title, "ZAVDP3.DLL");
    EXPECT_EQ(Host_BoxHistory().back().text,
              "GetConnectionSettings: ZAVDP3: This application is not properly Lobbied.");
    char ipx[] = "ipx:";
    EXPECT_EQ(connect(ipx, out), 1);
    EXPECT_STREQ(name(1), "*IPX (LAN)");
    // An address picks the provider for this run only; the recorded choice is changed by
    // SetTransportName or the dialog.
    EXPECT_EQ(dp3_settings["Provider"], "TCP/IP (Internet/LAN)") << "not written";
    char other[] = "carrier:pigeon";
    EXPECT_EQ(connect(other, out), 1);
    EXPECT_STREQ(name(1), "*IPX (LAN)") << "an unknown word changes nothing";
    // Nobody answers at the address: the waiting screen stays a while, then gives up.
    Host_DlgScriptClear();
    Host_DlgScriptPush("wait 2500");
    Host_BoxHistoryClear();
    char tcp[] = "TCP:127.0.0.1";
    // The provider has already been switched to TCP/IP when the search fails, as the last check
    // shows.
    EXPECT_EQ(connect(tcp, out), 0);
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_EQ(Host_BoxHistory().back().text, "Unable to get GUID!");
    EXPECT_STREQ(name(0), "*TCP/IP (Internet/LAN)");
}

TEST_F(ZavDp3Test, HeartBeatsAreBuiltFromTheirKindAndTheGamesRecordSendsNone)
{
    auto beat = Entry<NetSendHeartBeatFunc>("SendHeartBeat");
    RawSocket raw;
    const std::string servers = "127.0.0.1:" + std::to_string(raw.port);
    uint8_t record[184] = {};
    // Each byte holds its own offset (183 still fits in a byte), so the values in a received
    // packet tell where in the record they were taken from.
    for (int i = 0; i < 184; ++i) record[i] = uint8_t(i);
    record[0] = 184; // the game's record starts with its size
    beat(0, record, sizeof(record), servers.c_str(), 0);
    EXPECT_TRUE(raw.Receive(300).empty());
    record[0] = 2;
    beat(0, record, sizeof(record), servers.c_str(), 0);
    Bytes b = raw.Receive(2000);
    ASSERT_EQ(b.size(), 170u);
    // Offsets 3, 4 and 5 come in order and then 9 down to 6, so the four bytes from 6 go out
    // reversed. From b[7] the record follows from offset 10: b[7 + 128] is 10 + 128 = 138.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 7), (Bytes{3, 4, 5, 9, 8, 7, 6}));
    EXPECT_EQ(b[7], 10);
    EXPECT_EQ(b[7 + 128], 138);
    EXPECT_EQ(b[7 + 131], 141);
    record[0] = 99;
    beat(0, record, sizeof(record), servers.c_str(), 0);
    b = raw.Receive(2000);
    // Kind 99 gets the short form of 6 bytes: offset 3, the reversed four from 6 to 9, and offset
    // 138.
    EXPECT_EQ(b, (Bytes{3, 9, 8, 7, 6, 138}));
    beat(0, record, 176, servers.c_str(), 0);
    EXPECT_TRUE(raw.Receive(300).empty()) << "a record below 177 bytes";
}

// The driver joining a session the test hosts through the service: the join check is asked,
// and the end of the session reaches the game as its record.
TEST_F(ZavDp3Test, AJoinerChecksItsPlayersAndHearsTheSessionEnd)
{
    HostDp* host = nullptr;
    ASSERT_EQ(Host_DpCreate(Host_DpProviderAt(0)->guid, &host), HOST_DP_OK);
    HostDpSessionDesc desc{};
    desc.application = TEST_APP;
    snprintf(desc.name, sizeof(desc.name), "ZAV-DU-B22 Hosted");
    ASSERT_EQ(Host_DpOpen(host, &desc, HOST_DPOPEN_CREATE), HOST_DP_OK);
    HostEvent* event = Host_EventCreate();
    uint32_t hostPlayer = 0;
    ASSERT_EQ(Host_DpCreatePlayer(host, &hostPlayer, "", "", event), HOST_DP_OK);
    NetResult result = "not run";
    NetAddress own{};
    // Joining blocks until the host has answered the join check, and this test is that host, so
    // the call needs a thread of its own. result, session and own are read only after the thread
    // has been joined.
    std::thread joiner([&]
                       { result = open(&session, "ZAV-DU-B22", " Hosted", "Guest", &own, 0, 0); });
    // The host's side of the join check: the joiner's list has both players.
    bool answered = false;
    // Other messages are passed over until the join list comes, for at most 500 rounds. The 'G'
    // goes to the player who sent the list, guaranteed, since the joiner waits for it.
    for (int i = 0; i < 500 && !answered; ++i)
    {
        uint8_t in[HOST_DP_MAX_MESSAGE];
        uint32_t from = 0, to = hostPlayer, size = sizeof(in);
        if (Host_DpReceive(host, &from, &to, HOST_DPRECEIVE_TOPLAYER, in, &size) != HOST_DP_OK)
        {
            Host_EventWait(event, 20);
            continue;
        }
        Dp3Message m;
        if (from == HOST_DPID_SYSMSG || Dp3Proto_Parse(in, size, &m) != Dp3Drop::None ||
            m.kind != Dp3Kind::JoinList)
            continue;
        EXPECT_EQ(m.idCount, 2u);
        const uint8_t good = 'G';
        Host_DpSend(host, hostPlayer, from, HOST_DPSEND_GUARANTEED, &good, 1);
        answered = true;
    }
    // Comes before the ASSERTs: a failed one returns from the test, and destroying a thread that
    // has not been joined ends the program.
    joiner.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(result, nullptr) << result;
    const uint32_t guest = Bytes_GetU32(own.bytes);
    EXPECT_NE(guest, 0u);
    // The host's group was found and data flows to the host's player.
    ASSERT_EQ(send(session, "Ghello", 6, nullptr, 0), nullptr);
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i)
    {
        uint8_t in[64];
        uint32_t from = 0, to = hostPlayer, size = sizeof(in);
        // The driver puts 'C' in front of the packet, so "Ghello" arrives as "CGhello". The sender
        // must be the guest, which leaves out system messages.
        if (Host_DpReceive(host, &from, &to, HOST_DPRECEIVE_TOPLAYER, in, &size) == HOST_DP_OK)
            got = from == guest && Bytes(in, in + size) == B("CGhello");
        else
            Host_EventWait(event, 20);
    }
    EXPECT_TRUE(got);
    Host_DpClose(host);
    // Starts at 1 to show that the end record really gives 0 as its sender, there being no player
    // it comes from.
    uint32_t from = 1;
    EXPECT_EQ(Receive(&from), B("SE"));
    EXPECT_EQ(from, 0u);
    Host_DpRelease(host);
    Host_EventClose(event);
}

TEST(HostSessionLobby, LaunchDescriptorsAreReadWhole)
{
    // The refused rows lack a name, lack an address that can be read, or start with another word.
    // The long number has 19 characters, more than the 15 a dotted IPv4 address can have.
    const struct
    {
        const char* text;
        bool ok;
        uint32_t flags;
        const char* name;
    } cases[] = {
        {"create ZAV-DU-B22 Loop", true, HOST_DPLCONNECTION_CREATE, "ZAV-DU-B22 Loop"},
        {"join 127.0.0.1 ZAV-DU-B22 Loop", true, HOST_DPLCONNECTION_JOIN, "ZAV-DU-B22 Loop"},
        {"create ", false, 0, ""},
        {"join 127.0.0.1", false, 0, ""},
        {"join not.an.address.at.all ZAV", false, 0, ""},
        {"join 1234567890123456789 ZAV", false, 0, ""},
        {"host ZAV", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        HostDpConnection out{};
        ASSERT_EQ(HostDp_ParseLaunch(c.text, &out), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(out.flags, c.flags);
        EXPECT_STREQ(out.session.name, c.name);
    }
    // A name of 300 characters is refused and not cut, since a shortened name would stand for
    // another session.
    const std::string longName = "create " + std::string(300, 'x');
    HostDpConnection out{};
    EXPECT_FALSE(HostDp_ParseLaunch(longName.c_str(), &out));
}

// Launched by a lobby that asks to host: the lobby query says so and gives the session's name,
// and the session opens under it, found by other machines.
TEST_F(ZavDp3Test, ALobbyLaunchHostsTheSessionItNames)
{
    // The fixture has already loaded the driver without the variable, so it is taken down and
    // brought up again to start with the lobby's words in the environment. TearDown runs once more
    // after the test, for the second load.
    TearDown();
    setenv("DUSTREL_LOBBY", "create ZAV-DU-B22 Lobby", 1);
    SetUp();
    auto connect = Entry<NetSetConnectAddressFunc>("SetConnectAddress");
    char ask[] = "?";
    char name[120] = "";
    ASSERT_EQ(connect(ask, name), 1);
    EXPECT_STREQ(ask, "H");
    EXPECT_STREQ(name, "ZAV-DU-B22 Lobby");
    NetAddress own{};
    ASSERT_EQ(open(&session, "ZAV-DU-B22", " Lobby", "Boss", &own, 1, 0), nullptr);
    // The session was opened without Host, so the id JoinPeer needs is set here.
    hostId = Bytes_GetU32(own.bytes);
    // Listing in lobby mode is the lobby's: one byte 1.
    auto list = Entry<NetListSessionsFunc>("ListSessions");
    char names[64] = "x";
    uint32_t flags = 0;
    EXPECT_EQ(list("ZAV-DU-B22", names, sizeof(names), &flags), nullptr);
    EXPECT_EQ(names[0], 1);
    Peer p;
    JoinPeer(p);
    HostDpSessionDesc d{};
    ASSERT_EQ(Host_DpGetSessionDesc(p.dp, &d), HOST_DP_OK);
    EXPECT_STREQ(d.name, "ZAV-DU-B22 Lobby");
    // The environment belongs to the whole process; left set, it would put the drivers of later
    // tests in lobby mode.
    unsetenv("DUSTREL_LOBBY");
}

// The provider dialog on a template of the caller's: the providers in combo box 1000, the
// current one selected; button 1 takes the choice, button 2 leaves it.
TEST_F(ZavDp3Test, TheProviderDialogListsAndStoresTheChoice)
{
    auto proc = Entry<HostDlgProc>("ConfigDlgProc");
    static const HostDlgItemTemplate items[] = {
        {HostCtlKind::ComboBox, 1000, "", 10, 10, 120, 60, 0},
        {HostCtlKind::DefButton, 1, "OK", 10, 40, 50, 14, 0},
        {HostCtlKind::Button, 2, "Cancel", 70, 40, 50, 14, 0},
    };
    static const HostDlgTemplate tmpl = {"PROVIDERS", "Providers", 140, 60, items, 3};
    HostDlgWindow dialog = Host_DlgCreate(&tmpl, nullptr, proc, 0);
    ASSERT_TRUE(Host_DlgExists(dialog));
    const HostDlgWindow combo = Host_DlgItem(dialog, 1000);
    std::vector<std::string> names;
    for (int i = 0; i < Host_DlgListCount(combo); ++i)
        names.push_back(Host_DlgListGetText(combo, i));
    EXPECT_EQ(names,
              (std::vector<std::string>{"TCP/IP (Internet/LAN)", "IPX (LAN)", "Modem", "Serial"}));
    EXPECT_EQ(Host_DlgListGetSel(combo), 0);
    Host_DlgListSetSel(combo, 3);
    // Serial was selected before the cancel, so the unchanged setting shows that selecting alone
    // stores nothing.
    Host_DlgSend(dialog, HOST_DLG_COMMAND, 2, 0);
    EXPECT_FALSE(Host_DlgExists(dialog));
    EXPECT_EQ(dp3_settings["Provider"], "TCP/IP (Internet/LAN)") << "cancelled";
    dialog = Host_DlgCreate(&tmpl, nullptr, proc, 0);
    // The second dialog is a new window, so its combo box has to be looked up again; the earlier
    // handle belonged to the closed one.
    Host_DlgListSetSel(Host_DlgItem(dialog, 1000), 3);
    Host_DlgSend(dialog, HOST_DLG_COMMAND, 1, 0);
    EXPECT_FALSE(Host_DlgExists(dialog));
    EXPECT_EQ(dp3_settings["Provider"], "Serial");
    auto name = Entry<NetGetTransportNameFunc>("GetTransportName");
    EXPECT_STREQ(name(3), "*Serial");
}
} // namespace

namespace
{
// Escape pressed while a join searches for its session ends the join with the driver's text;
// a press from before the join was read away when it started. The key is pressed over and over
// until the join returns, so the answer does not depend on when the search runs.
TEST_F(ZavDp3Test, EscapeEndsAJoinWhileItSearches)
{
    // Written by the test and read by the presser thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread presser(
        [&]
        {
            while (!done)
            {
                HostMessage m{};
                m.type = HostMsgType::KeyDown;
                m.scanCode = 1;
                Host_PostMessage(m);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    NetSessionHandle joined = NET_NO_SESSION;
    NetAddress own{};
    const char* result = open(&joined, "ZAV-DU-B22", " Nobody", "Guest", &own, 0, 0);
    // The presser is stopped and joined before the checks, so that a failed ASSERT cannot leave a
    // running thread behind, and before the queue is emptied, so that no key is posted afterwards.
    done = true;
    presser.join();
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "Escape Pressed!");
    HostMessage m{};
    // Takes the leftover key presses off the queue, which would otherwise reach whatever reads
    // messages next.
    while (Host_PeekMessage(&m))
    {
    }
}
} // namespace
