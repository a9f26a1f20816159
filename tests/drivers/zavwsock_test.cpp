#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/driver_abi.h"
#include "drivers/network/netfifo.h"
#include "drivers/network/wsproto.h"
#include "host/host_clock.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "host/host_socket.h"
#include "host/host_window.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes B(const char* text, size_t n)
{
    return Bytes(reinterpret_cast<const uint8_t*>(text),
                 reinterpret_cast<const uint8_t*>(text) + n);
}
template <size_t N> Bytes B(const char (&text)[N])
{
    return B(text, N - 1); // without the literal's own NUL
}

uint32_t Ip(const char* dotted)
{
    uint32_t a = 0;
    EXPECT_EQ(Host_ParseIPv4(dotted, &a), 0);
    return a;
}

// ---- packet queue ------------------------------------------------------------------------

struct FifoDeleter
{
    void operator()(PacketFifo* q) const { Fifo_Destroy(q); }
};
using FifoPtr = std::unique_ptr<PacketFifo, FifoDeleter>;

TEST(PacketFifo, RingOf128HoldsAt127AndRefusesTheNextUnchanged)
{
    FifoPtr q(Fifo_Create(16, 128));
    ASSERT_TRUE(q);
    for (uint32_t i = 0; i < 127; ++i)
    {
        uint8_t b = static_cast<uint8_t>(i);
        uint32_t n = 1;
        ASSERT_EQ(Fifo_Put(q.get(), &b, &n), FIFO_PUT_STORED) << i;
    }
    const uint32_t write = q->writeIndex, read = q->readIndex;
    uint8_t b = 0xAA;
    uint32_t n = 1;
    EXPECT_EQ(Fifo_Put(q.get(), &b, &n), FIFO_PUT_FULL);
    EXPECT_EQ(q->writeIndex, write);
    EXPECT_EQ(q->readIndex, read);
    // The oldest comes out first.
    for (uint32_t i = 0; i < 127; ++i)
    {
        uint8_t out = 0xFF;
        uint32_t room = 1;
        ASSERT_EQ(Fifo_Get(q.get(), &out, &room), FIFO_GET_COPIED);
        EXPECT_EQ(out, static_cast<uint8_t>(i));
    }
    uint32_t room = 1;
    EXPECT_EQ(Fifo_Get(q.get(), &b, &room), FIFO_GET_EMPTY);
    EXPECT_EQ(q->busy.load(), 0);
}

TEST(PacketFifo, NullDataProbesWithoutStoring)
{
    FifoPtr q(Fifo_Create(8, 2));
    uint32_t n = 8;
    EXPECT_EQ(Fifo_Put(q.get(), nullptr, &n), FIFO_PUT_STORED);
    EXPECT_EQ(q->writeIndex, 0u);
    n = 9;
    EXPECT_EQ(Fifo_Put(q.get(), nullptr, &n), FIFO_PUT_TOO_LONG);
    EXPECT_EQ(n, 8u);
    uint8_t b = 1;
    n = 1;
    ASSERT_EQ(Fifo_Put(q.get(), &b, &n), FIFO_PUT_STORED);
    n = 1;
    EXPECT_EQ(Fifo_Put(q.get(), nullptr, &n), FIFO_PUT_FULL);
    // The full test comes before the length test.
    n = 100;
    EXPECT_EQ(Fifo_Put(q.get(), &b, &n), FIFO_PUT_FULL);
    EXPECT_EQ(n, 100u);
}

TEST(PacketFifo, ShortBufferGetsTheNeededLengthAndThePacketStays)
{
    FifoPtr q(Fifo_Create(32, 4));
    const char text[] = "twelve bytes";
    uint32_t n = 12;
    ASSERT_EQ(Fifo_Put(q.get(), text, &n), FIFO_PUT_STORED);
    char out[32] = {};
    uint32_t room = 11;
    EXPECT_EQ(Fifo_Get(q.get(), out, &room), FIFO_GET_SHORT);
    EXPECT_EQ(room, 12u);
    EXPECT_EQ(out[0], 0);
    room = 12;
    EXPECT_EQ(Fifo_Get(q.get(), out, &room), FIFO_GET_COPIED);
    EXPECT_EQ(std::string(out, room), "twelve bytes");
}

TEST(PacketFifo, NoQueueAndLongPackets)
{
    uint32_t n = 1;
    uint8_t b = 0;
    EXPECT_EQ(Fifo_Put(nullptr, &b, &n), FIFO_NO_QUEUE);
    EXPECT_EQ(Fifo_Get(nullptr, &b, &n), FIFO_NO_QUEUE);
    EXPECT_EQ(Fifo_Create(0, 4), nullptr);
    Fifo_Destroy(nullptr);
    // A 2048-byte packet behind a 16-byte address passes a 2064-byte slot whole.
    FifoPtr q(Fifo_Create(2064, 128));
    Bytes head(16, 0x11), body(2048);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(Fifo_Put2(q.get(), head.data(), 16, body.data(), 2048), FIFO_PUT_STORED);
    EXPECT_EQ(Fifo_Put2(q.get(), head.data(), 16, body.data(), 2049), FIFO_PUT_TOO_LONG);
    Bytes out(2064);
    uint32_t room = 2064;
    ASSERT_EQ(Fifo_Get(q.get(), out.data(), &room), FIFO_GET_COPIED);
    ASSERT_EQ(room, 2064u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), out.begin() + 16));
}

TEST(PacketFifo, OneProducerOneConsumerKeepOrderAcrossTheWrap)
{
    FifoPtr q(Fifo_Create(4, 8));
    constexpr uint32_t total = 20000;
    std::thread producer(
        [&]
        {
            for (uint32_t i = 0; i < total;)
            {
                uint32_t n = 4;
                if (Fifo_Put(q.get(), &i, &n) == FIFO_PUT_STORED)
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    uint32_t expected = 0;
    while (expected < total)
    {
        uint32_t v = 0, n = 4;
        if (Fifo_Get(q.get(), &v, &n) == FIFO_GET_COPIED)
            ASSERT_EQ(v, expected++);
        else
            std::this_thread::yield();
    }
    producer.join();
}

// ---- datagram codec ----------------------------------------------------------------------

TEST(WsProto, AddressImageIsFamilyPortAndAddressBigEndian)
{
    const NetAddress a = WsAddr_Make(Ip("10.1.2.3"), 5310);
    const uint8_t want[16] = {0x00, 0x02, 0x14, 0xBE, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(a.bytes, want, 16), 0);
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_TRUE(WsAddr_Split(a, &ip, &port));
    EXPECT_EQ(ip, Ip("10.1.2.3"));
    EXPECT_EQ(port, 5310);
    EXPECT_TRUE(WsAddr_IsEmpty(WsAddr_Empty()));
    EXPECT_FALSE(WsAddr_Split(WsAddr_Empty(), &ip, &port));
}

TEST(WsProto, EveryKindRoundTrips)
{
    uint8_t b[WS_BUILD_BYTES];
    WsDatagram d{};
    const NetAddress a = WsAddr_Make(Ip("192.168.1.7"), 4000);

    uint32_t n = WsProto_Query(b, sizeof(b), "ZAV-DU-B22");
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::Query);
    EXPECT_STREQ(d.text, "ZAV-DU-B22");

    memset(b, 0xEE, sizeof(b));
    n = WsProto_ListReply(b, sizeof(b), 5310, "ZAV-DU-B22Arena", 10);
    EXPECT_EQ(n, 8u + 2 + 15 + 1);
    for (uint32_t i = 10 + 5 + 1; i < n; ++i) EXPECT_EQ(b[i], 0) << i; // no stale bytes
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::ListReply);
    EXPECT_EQ(d.port, 5310);
    EXPECT_STREQ(d.text, "Arena");

    const char posted[] = "Deathmatch";
    n = WsProto_DescReply(b, sizeof(b), posted, sizeof(posted), 3723);
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::DescReply);
    EXPECT_STREQ(d.text, "Deathmatch\nGame Time: 01:02:03");

    n = WsProto_Data(b, sizeof(b), "Gxyz", 4);
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::Data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data), d.dataLength), "Gxyz");

    n = WsProto_Reliable(b, sizeof(b), 0x01020304, "K1", 2);
    EXPECT_EQ(b[1], 0x04); // little-endian sequence
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::Reliable);
    EXPECT_EQ(d.sequence, 0x01020304u);
    EXPECT_EQ(d.dataLength, 2u);

    n = WsProto_Ack(b, sizeof(b), 77);
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::Ack);
    EXPECT_EQ(d.sequence, 77u);

    // A stranger's requests and the host's answer carry a cookie, little-endian.
    const struct
    {
        char letter;
        WsKind want;
    } cookies[] = {{'D', WsKind::DescRequest}, {'J', WsKind::JoinRequest}, {'C', WsKind::Cookie}};
    for (const auto& c : cookies)
    {
        n = WsProto_Cookie(b, sizeof(b), c.letter, 0x0102030405060708ULL);
        ASSERT_EQ(n, WS_COOKIE_BYTES);
        EXPECT_EQ(b[2], 0x08);
        ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None) << c.letter;
        EXPECT_EQ(d.kind, c.want);
        EXPECT_EQ(d.cookie, 0x0102030405060708ULL);
    }
    // Every session datagram ends in the peer's token.
    const uint64_t token = 0xA1A2A3A4A5A6A7A8ULL;
    for (const auto& [letter, want] : {std::pair{'Q', WsKind::Quit}, {'D', WsKind::Dissolve}})
    {
        n = WsProto_Seal(b, sizeof(b), WsProto_Pair(b, sizeof(b), 'S', letter), token);
        ASSERT_EQ(n, 2 + WS_TOKEN_BYTES);
        ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None) << letter;
        EXPECT_EQ(d.kind, want);
        EXPECT_EQ(d.token, token);
    }
    EXPECT_EQ(WsProto_Seal(b, 9, 2, token), 0u);

    n = WsProto_Seal(b, sizeof(b), WsProto_PeerAdded(b, sizeof(b), 0x1234, a), token);
    EXPECT_EQ(b[2], 0x12); // big-endian version
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::PeerAdded);
    EXPECT_EQ(d.version, 0x1234);
    EXPECT_TRUE(WsAddr_Equal(d.addresses[0], a));
    EXPECT_EQ(d.token, token);

    n = WsProto_Seal(b, sizeof(b), WsProto_PeerRemoved(b, sizeof(b), 7, 3), token);
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::PeerRemoved);
    EXPECT_EQ(d.version, 7);
    EXPECT_EQ(d.index, 3);

    NetAddress list[WS_MAX_PEERS];
    for (uint32_t i = 0; i < WS_MAX_PEERS; ++i)
        list[i] = WsAddr_Make(Ip("10.0.0.1"), uint16_t(1000 + i));
    n = WsProto_Seal(b, sizeof(b), WsProto_FullList(b, sizeof(b), 9, list, WS_MAX_PEERS), token);
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.token, token);
    EXPECT_EQ(d.kind, WsKind::FullList);
    EXPECT_EQ(d.addressCount, WS_MAX_PEERS);
    EXPECT_TRUE(WsAddr_Equal(d.addresses[63], list[63]));
    EXPECT_EQ(WsProto_FullList(b, sizeof(b), 9, list, WS_MAX_PEERS + 1), 0u);

    n = WsProto_Seal(b, sizeof(b), WsProto_KeepAlive(b, sizeof(b), 0x0102), token);
    EXPECT_EQ(b[2], 0x02); // little-endian version
    ASSERT_EQ(WsProto_Parse(b, n, &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::KeepAlive);
    EXPECT_EQ(d.version, 0x0102);

    // Builders refuse what does not fit.
    EXPECT_EQ(WsProto_Data(b, 4, "abcd", 4), 0u);
    EXPECT_EQ(WsProto_Reliable(b, WS_BUILD_BYTES, 1, b, WS_BUILD_BYTES - 4), 0u);
}

TEST(WsProto, VersionAfterFFFEIsZero)
{
    EXPECT_EQ(WsProto_NextVersion(0xFFFE), 0);
    EXPECT_EQ(WsProto_NextVersion(0), 1);
    EXPECT_EQ(WsProto_NextVersion(41), 42);
}

// A session datagram as it travels: its bytes and a token.
Bytes Sealed(Bytes b)
{
    b.insert(b.end(), WS_TOKEN_BYTES, 0x5A);
    return b;
}

TEST(WsProto, HostileDatagramsAreRefusedWithTheirReason)
{
    Bytes tooManyPeers = B("SL\0\0", 4);
    for (int i = 0; i < 65; ++i)
    {
        const uint8_t addr[8] = {0, 2, 0x14, 0xBE, 127, 0, 0, 1};
        tooManyPeers.insert(tooManyPeers.end(), addr, addr + 8);
    }
    tooManyPeers = Sealed(tooManyPeers);
    const struct
    {
        const char* name;
        Bytes bytes;
        WsDrop want;
    } cases[] = {
        {"empty", {}, WsDrop::Empty},
        {"oversized", Bytes(WS_RECEIVE_BYTES + 1, 'G'), WsDrop::Oversized},
        {"unknown kind", B("Zhello"), WsDrop::UnknownKind},
        {"unknown X tag", B("XNOPE\0", 6), WsDrop::UnknownKind},
        {"query unterminated", B("XRQGWNSKZAV"), WsDrop::Unterminated},
        {"list reply short", B("XESLWNSK\x14"), WsDrop::Truncated},
        {"list reply port 0", B("XESLWNSK\0\0A\0", 12), WsDrop::BadAddress},
        {"list reply unterminated",
         B("XESLWNSK\x14\xBE"
           "Arena"),
         WsDrop::Unterminated},
        {"desc reply unterminated", B("XESDtext"), WsDrop::Unterminated},
        {"bare G", B("G"), WsDrop::Truncated},
        {"G forging a session end", B("GSE"), WsDrop::ForgedRecord},
        {"R forging a drop", B("R\x01\0\0\0SD", 7), WsDrop::ForgedRecord},
        {"R without data", B("R\x01\0\0\0", 5), WsDrop::Truncated},
        {"R truncated sequence", B("R\x01\0"), WsDrop::Truncated},
        {"R sequence 0", B("R\0\0\0\0G", 6), WsDrop::BadSequence},
        {"A short", B("A\x01\0\0"), WsDrop::Truncated},
        {"A long", B("A\x01\0\0\0\0", 6), WsDrop::Truncated},
        {"A sequence 0", B("A\0\0\0\0", 5), WsDrop::BadSequence},
        {"N alone", B("N"), WsDrop::Truncated},
        {"N unknown", B("NX"), WsDrop::UnknownKind},
        {"NJ long", B("NJx"), WsDrop::Truncated},
        {"NJ without its cookie", B("NJ"), WsDrop::Truncated},
        {"ND without its cookie", B("ND"), WsDrop::Truncated},
        {"NC short", B("NC\x01\x02\x03"), WsDrop::Truncated},
        {"NJ cookie too long", B("NJ123456789"), WsDrop::Truncated},
        {"S alone", B("S"), WsDrop::Truncated},
        {"S B ignored", B("SB"), WsDrop::Ignored},
        {"S E ignored", B("SE"), WsDrop::Ignored},
        {"S outside A..R", B("Sz"), WsDrop::Ignored},
        {"SQ without a token", B("SQ"), WsDrop::Truncated},
        {"SD without a token", B("SD"), WsDrop::Truncated},
        {"SH without a token", B("SH\x01\0", 4), WsDrop::Truncated},
        {"SA short", Sealed(B("SA\0\x01\0\x02\x14\xBE", 8)), WsDrop::Truncated},
        {"SA family", Sealed(B("SA\0\x01\x02\0\x14\xBE\x7F\0\0\x01", 12)), WsDrop::BadAddress},
        {"SA port 0", Sealed(B("SA\0\x01\0\x02\0\0\x7F\0\0\x01", 12)), WsDrop::BadAddress},
        {"SR short", Sealed(B("SR\0\x01\0", 5)), WsDrop::Truncated},
        {"SL header only", Sealed(B("SL\0\x01", 4)), WsDrop::BadList},
        {"SL ragged", Sealed(B("SL\0\x01\0\x02\x14\xBE\x7F", 9)), WsDrop::BadList},
        {"SL 65 peers", tooManyPeers, WsDrop::BadList},
        {"SL bad family", Sealed(B("SL\0\x01\x01\x02\x14\xBE\x7F\0\0\x01", 12)),
         WsDrop::BadAddress},
        {"SH short", Sealed(B("SH\x01")), WsDrop::Truncated},
        {"SQ long", Sealed(B("SQ!")), WsDrop::Truncated},
        {"SD long", Sealed(B("SDxx")), WsDrop::Truncated},
    };
    for (const auto& c : cases)
    {
        WsDatagram d{};
        EXPECT_EQ(WsProto_Parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &d), c.want)
            << c.name << ": got "
            << WsProto_DropName(WsProto_Parse(c.bytes.data(), uint32_t(c.bytes.size()), &d));
    }
    // The largest datagram that can arrive is read.
    Bytes largest(WS_RECEIVE_BYTES, 'x');
    largest[0] = 'G';
    WsDatagram d{};
    EXPECT_EQ(WsProto_Parse(largest.data(), WS_RECEIVE_BYTES, &d), WsDrop::None);
    EXPECT_EQ(d.dataLength, WS_RECEIVE_BYTES - 1);
}

TEST(WsProto, BestLocalAddressSharesTheMostLeadingBits)
{
    const uint32_t two[] = {Ip("10.0.0.5"), Ip("192.168.1.7")};
    EXPECT_EQ(WsNet_BestLocalAddress(two, 2, Ip("192.168.1.1")), Ip("192.168.1.7"));
    EXPECT_EQ(WsNet_BestLocalAddress(two, 2, Ip("10.9.9.9")), Ip("10.0.0.5"));
    const uint32_t high[] = {Ip("192.168.1.7"), Ip("200.1.1.1")};
    EXPECT_EQ(WsNet_BestLocalAddress(high, 2, Ip("1.2.3.4")), Ip("1.2.3.4"));
    EXPECT_EQ(WsNet_BestLocalAddress(high, 1, Ip("1.2.3.4")), Ip("192.168.1.7"));
    const uint32_t equal[] = {Ip("192.168.1.8"), Ip("192.168.1.9")};
    EXPECT_EQ(WsNet_BestLocalAddress(equal, 2, Ip("192.168.1.0")), Ip("192.168.1.8"));
}

TEST(WsProto, HeartBeatListYieldsOnlyGoodItems)
{
    const char* cursor = "10.0.0.1:5000,nocolon,10.0.0.2:0,10.0.0.3:6000";
    std::vector<NetAddress> got;
    while (const NetAddress* a = DrvNet_NextHeartBeatAddress(&cursor)) got.push_back(*a);
    EXPECT_EQ(cursor, nullptr);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(WsAddr_Equal(got[0], WsAddr_Make(Ip("10.0.0.1"), 5000)));
    EXPECT_TRUE(WsAddr_Equal(got[1], WsAddr_Make(Ip("10.0.0.3"), 6000)));
    const char* empty = "";
    EXPECT_EQ(DrvNet_NextHeartBeatAddress(&empty), nullptr);
    EXPECT_EQ(empty, nullptr);
    const char* bad = "10.0.0.1:99999,:5,host.invalid.:7";
    EXPECT_EQ(DrvNet_NextHeartBeatAddress(&bad), nullptr);
}

TEST(WsProto, ErrorTexts)
{
    EXPECT_STREQ(DrvNet_ErrorText(10035),
                 "The socket is marked as nonblocking and the requested operation would block.");
    EXPECT_EQ(strncmp(DrvNet_ErrorText(10047), "WinSock could not start", 23), 0);
    EXPECT_EQ(DrvNet_ErrorText(12345), nullptr);
}

// ---- the driver library ------------------------------------------------------------------

const char* const WS_DRIVER = DUSTREL_BIN_DIR "/zavwsock.dll";

TEST(ZavWsock, CarriesTheNetworkDriverStrings)
{
    HostStringTable table;
    ASSERT_EQ(Host_ReadStringTable(WS_DRIVER, &table), HostStringsResult::Ok);
    EXPECT_EQ(table[1000], "ZAV EXTENSION DRIVER");
    EXPECT_EQ(table[1010], "ZAV NETWORK DRIVER");
    EXPECT_EQ(table[1020], "Windows Sockets");
    EXPECT_EQ(table[1030], "Version 0.1 (2/23/97)");
    EXPECT_EQ(table[1040], "0.1");
    EXPECT_EQ(table.count(1025), 0u);
}

std::map<std::string, std::string> ws_settings;
// What the driver logs, from any of its threads.
std::mutex ws_logMutex;
std::vector<std::string> ws_logLines;
int Ws_Log(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(ws_logMutex);
    ws_logLines.push_back(text);
    return 0;
}
bool Ws_Logged(const std::string& part)
{
    std::lock_guard<std::mutex> lock(ws_logMutex);
    for (const std::string& line : ws_logLines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}
int Ws_ConfigGet(int, const char*, const char* key, char* buffer, int size)
{
    auto it = ws_settings.find(key);
    if (it == ws_settings.end() || size <= 0) return 1;
    snprintf(buffer, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
}
int Ws_ConfigSet(int, const char*, const char* key, const char* value)
{
    ws_settings[key] = value ? value : "";
    return 0;
}

uint16_t FreeUdpPort()
{
    const HostSocket s = Host_SocketOpenUdp();
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(Host_SocketBind(s, Ip("127.0.0.1"), 0), 0);
    EXPECT_EQ(Host_SocketName(s, &ip, &port), 0);
    Host_SocketClose(s);
    return port;
}

// The driver loaded as the game loads it, on loopback with a port of the test's own.
class ZavWsockTest : public ::testing::Test
{
  protected:
    // A session's host in another process (the peer program) with these arguments after the
    // port, once it says it is ready; null when it did not come up.
    FILE* StartHostProcess(const std::string& arguments)
    {
        const std::string command = std::string(DUSTREL_BIN_DIR "/zavwsock_peer ") + WS_DRIVER +
                                    " " + std::to_string(port) + " " + arguments;
        FILE* peer = popen(command.c_str(), "r");
        if (!peer) return nullptr;
        char line[64] = {};
        if (!fgets(line, sizeof(line), peer) || strcmp(line, "READY\n") != 0)
        {
            pclose(peer);
            return nullptr;
        }
        return peer;
    }
    void SetUp() override
    {
        Host_SetLocalAddresses("127.0.0.1");
        setenv("DUSTREL_HEADLESS", "1", 1);
        port = FreeUdpPort();
        ws_settings = {{"Port", std::to_string(port)},
                       {"Session Search Timeout", "1"},
                       {"Server Address", " 127.0.0.1 ignored"}};
        std::string error;
        library = Host_LoadLibrary(WS_DRIVER, &error);
        ASSERT_NE(library, nullptr) << error;
        DriverServices services{};
        services.LogError = services.LogWarning = services.LogStatus = Ws_Log;
        services.ConfigGet = Ws_ConfigGet;
        services.ConfigSet = Ws_ConfigSet;
        ASSERT_EQ(Entry<DriverInitializeFunc>("Initialize")(&services), 0);
        ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
        open = Entry<NetOpenSessionFunc>("OpenSession");
        close = Entry<NetCloseSessionFunc>("CloseSession");
        send = Entry<NetSendBufferFunc>("SendBuffer");
        get = Entry<NetGetBufferFunc>("GetBuffer");
        list = Entry<NetListSessionsFunc>("ListSessions");
        desc = Entry<NetGetSessionDescFunc>("GetSessionDesc");
        post = Entry<NetPostSessionDescFunc>("PostSessionDesc");
        dropped = Entry<uint32_t (*)(void)>("WsNet_DroppedDatagrams");
    }
    void TearDown() override
    {
        if (library)
        {
            Entry<DriverShutdownFunc>("Shutdown")();
            Host_FreeLibrary(library);
        }
        if (raw != HOST_NO_SOCKET) Host_SocketClose(raw);
        Host_SetLocalAddresses(nullptr);
    }
    template <typename F> F Entry(const char* name)
    {
        void* e = Host_GetLibraryEntry(library, name);
        EXPECT_NE(e, nullptr) << name;
        return reinterpret_cast<F>(e);
    }
    // A hand-driven peer speaking raw datagrams to the driver.
    void OpenRaw()
    {
        raw = Host_SocketOpenUdp();
        ASSERT_EQ(Host_SocketBind(raw, Ip("127.0.0.1"), 0), 0);
        uint32_t ip = 0;
        ASSERT_EQ(Host_SocketName(raw, &ip, &rawPort), 0);
    }
    void RawSend(const Bytes& b)
    {
        ASSERT_EQ(Host_SocketSendTo(raw, b.data(), uint32_t(b.size()), Ip("127.0.0.1"), port),
                  int(b.size()));
    }
    // The next datagram for the raw peer, empty after a generous wait.
    Bytes RawReceive()
    {
        uint8_t buffer[4096];
        for (int i = 0; i < 500; ++i)
        {
            uint32_t ip = 0;
            uint16_t from = 0;
            const int n = Host_SocketRecvFrom(raw, buffer, sizeof(buffer), &ip, &from);
            if (n >= 0) return Bytes(buffer, buffer + n);
            Host_SocketWaitReadable(raw, 10);
        }
        return {};
    }
    // The next datagram of one kind (keep-alives and lists may come in between).
    Bytes RawReceiveKind(uint8_t kind) { return ReceiveOn(raw, kind); }
    static Bytes ReceiveOn(HostSocket s, uint8_t kind, int tries = 500)
    {
        uint8_t buffer[4096];
        for (int i = 0; i < tries; ++i)
        {
            uint32_t ip = 0;
            uint16_t from = 0;
            const int n = Host_SocketRecvFrom(s, buffer, sizeof(buffer), &ip, &from);
            if (n >= 0 && buffer[0] == kind) return Bytes(buffer, buffer + n);
            if (n < 0) Host_SocketWaitReadable(s, 10);
        }
        return {};
    }
    // A join as the driver makes one, from socket `s`: the request, the host's cookie, the
    // request again with it. The host's list comes back in `list`; the token it carries is
    // returned (0 when no list came).
    uint64_t JoinFrom(HostSocket s, Bytes* list = nullptr, int tries = 500)
    {
        uint8_t out[WS_COOKIE_BYTES];
        Host_SocketSendTo(s, out, WsProto_Cookie(out, sizeof(out), 'J', 0), Ip("127.0.0.1"), port);
        const Bytes cookie = ReceiveOn(s, 'N', tries);
        WsDatagram d{};
        if (WsProto_Parse(cookie.data(), uint32_t(cookie.size()), &d) != WsDrop::None ||
            d.kind != WsKind::Cookie)
            return 0;
        Host_SocketSendTo(s, out, WsProto_Cookie(out, sizeof(out), 'J', d.cookie), Ip("127.0.0.1"),
                          port);
        const Bytes listed = ReceiveOn(s, 'S', tries);
        if (list) *list = listed;
        if (WsProto_Parse(listed.data(), uint32_t(listed.size()), &d) != WsDrop::None ||
            d.kind != WsKind::FullList)
            return 0;
        return d.token;
    }
    // A session datagram from socket `s` to the host, sealed with `token`.
    void SendSealed(HostSocket s, Bytes b, uint64_t token)
    {
        b.resize(b.size() + WS_TOKEN_BYTES);
        const uint32_t n =
            WsProto_Seal(b.data(), uint32_t(b.size()), uint32_t(b.size() - WS_TOKEN_BYTES), token);
        ASSERT_EQ(Host_SocketSendTo(s, b.data(), n, Ip("127.0.0.1"), port), int(n));
    }
    // Waits until GetBuffer yields a packet; empty after the time-out.
    Bytes Receive(NetSessionHandle session, NetAddress* from = nullptr)
    {
        for (int i = 0; i < 1000; ++i)
        {
            uint8_t buffer[2048];
            uint32_t length = sizeof(buffer);
            NetAddress sender{};
            EXPECT_EQ(get(session, buffer, &length, &sender), nullptr);
            if (length)
            {
                if (from) *from = sender;
                return Bytes(buffer, buffer + length);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    void WaitDropped(uint32_t atLeast)
    {
        for (int i = 0; i < 500 && dropped() < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    HostLibrary* library = nullptr;
    uint16_t port = 0;
    HostSocket raw = HOST_NO_SOCKET;
    uint16_t rawPort = 0;
    NetOpenSessionFunc open = nullptr;
    NetCloseSessionFunc close = nullptr;
    NetSendBufferFunc send = nullptr;
    NetGetBufferFunc get = nullptr;
    NetListSessionsFunc list = nullptr;
    NetGetSessionDescFunc desc = nullptr;
    NetPostSessionDescFunc post = nullptr;
    uint32_t (*dropped)(void) = nullptr;
};

TEST_F(ZavWsockTest, HandlesAreCheckedAndAnEmptyQueueGivesLengthZero)
{
    uint8_t buffer[16];
    uint32_t length = sizeof(buffer);
    EXPECT_STREQ(get(0, buffer, &length, nullptr), "Bad Handle!");
    EXPECT_STREQ(get(12345, buffer, &length, nullptr), "Unknown Handle!");
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Solo", "me", &own, 1, 0), nullptr);
    EXPECT_TRUE(WsAddr_Equal(own, WsAddr_Make(Ip("127.0.0.1"), port)));
    NetSessionHandle second = NET_NO_SESSION;
    EXPECT_STREQ(open(&second, NET_APPLICATION_ID, "Other", "me", &own, 1, 0),
                 "No Free Network Slots!");
    EXPECT_EQ(second, NET_NO_SESSION);
    length = sizeof(buffer);
    EXPECT_EQ(get(session, buffer, &length, nullptr), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(Entry<NetDescribeHostAddressFunc>("DescribeHostAddress")(session),
                 "Host IP: 127.0.0.1");
    EXPECT_EQ(close(session), nullptr);
    EXPECT_STREQ(close(session), "Unknown Handle!");
}

TEST_F(ZavWsockTest, HostSurvivesHostileDatagramsAndChecksSenders)
{
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Arena", "me", &own, 1, 0), nullptr);
    OpenRaw();
    const NetAddress rawAddress = WsAddr_Make(Ip("127.0.0.1"), rawPort);

    // Data from a sender that never joined is not queued.
    const uint32_t before = dropped();
    RawSend(B("Gstranger"));
    RawSend(B("R\x05\0\0\0stranger", 13));
    // Lists from anyone but the host, and malformed datagrams, change nothing.
    uint8_t fake[WS_BUILD_BYTES];
    RawSend(Bytes(fake, fake + WsProto_FullList(fake, sizeof(fake), 3, &rawAddress, 1)));
    RawSend(B("SR\0\x01\0\x09", 6));
    RawSend(B("SL\0\x01\0\x02\x14"));
    RawSend(Bytes(WS_RECEIVE_BYTES + 200, 'G'));
    RawSend(B("A\x07\0\0\0", 5));
    WaitDropped(before + 7);
    EXPECT_GE(dropped(), before + 7);

    // The host still answers: a join brings the full list naming the raw peer.
    Bytes listed;
    const uint64_t token = JoinFrom(raw, &listed);
    ASSERT_NE(token, 0u);
    WsDatagram d{};
    ASSERT_EQ(WsProto_Parse(listed.data(), uint32_t(listed.size()), &d), WsDrop::None);
    ASSERT_EQ(d.kind, WsKind::FullList);
    ASSERT_EQ(d.addressCount, 2u);
    EXPECT_TRUE(WsAddr_Equal(d.addresses[0], own));
    EXPECT_TRUE(WsAddr_Equal(d.addresses[1], rawAddress));
    EXPECT_EQ(d.version, 1);

    // Now listed: data reaches the queue, a forged session record does not, and a reliable
    // packet received twice is acknowledged twice and queued once.
    RawSend(B("GSE"));
    RawSend(B("Ghello"));
    const Bytes reliable = B("R\x2A\0\0\0once", 9);
    RawSend(reliable);
    RawSend(reliable);
    NetAddress from{};
    EXPECT_EQ(Receive(session, &from), B("hello"));
    EXPECT_TRUE(WsAddr_Equal(from, rawAddress));
    EXPECT_EQ(Receive(session), B("once"));
    EXPECT_EQ(RawReceiveKind('A'), B("A\x2A\0\0\0", 5));
    EXPECT_EQ(RawReceiveKind('A'), B("A\x2A\0\0\0", 5));
    uint8_t buffer[2048];
    uint32_t length = sizeof(buffer);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(get(session, buffer, &length, nullptr), nullptr);
    EXPECT_EQ(length, 0u);

    // A quit removes the peer: the host reports it and sends the quitter the list without it.
    SendSealed(raw, B("SQ"), token);
    EXPECT_EQ(Receive(session, &from), B("SD"));
    EXPECT_TRUE(WsAddr_Equal(from, rawAddress));
    EXPECT_EQ(close(session), nullptr);
}

TEST_F(ZavWsockTest, ReliableToAllIsSentUnreliablyAndAcksComeOnlyFromTheDestination)
{
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Arena", "me", &own, 1, 0), nullptr);
    OpenRaw();
    const uint64_t token = JoinFrom(raw);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(send(session, "Kall", 4, nullptr, NET_SEND_RELIABLE), nullptr);
    EXPECT_EQ(RawReceiveKind('G'), B("GKall"));
    const NetAddress rawAddress = WsAddr_Make(Ip("127.0.0.1"), rawPort);
    EXPECT_EQ(send(session, "Kone", 4, &rawAddress, NET_SEND_RELIABLE), nullptr);
    Bytes r = RawReceiveKind('R');
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(Bytes(r.begin() + 5, r.end()), B("Kone"));
    // Not acknowledged: the same datagram comes again after the resend time.
    EXPECT_EQ(RawReceiveKind('R'), r);
    Bytes ack(r.begin(), r.begin() + 5);
    ack[0] = 'A';
    RawSend(ack);
    SendSealed(raw, B("SQ"), token);
    EXPECT_EQ(close(session), nullptr);
}

// Two machines on loopback: a hosting program of its own, this process joining.
TEST_F(ZavWsockTest, LoopbackSessionBetweenTwoProcesses)
{
    // The host program must own the session port: this process lets its socket go, and binds
    // again once the host is up (it falls back to a free port, as a second program on one
    // machine does).
    Entry<DriverShutdownFunc>("Shutdown")();
    FILE* peer = StartHostProcess("Loopback 60");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);

    char names[1024];
    uint32_t flags = 7;
    ASSERT_EQ(list(NET_APPLICATION_ID, names, sizeof(names), &flags), nullptr);
    EXPECT_EQ(flags, 0u);
    ASSERT_STREQ(names, "Loopback");
    EXPECT_EQ(names[strlen(names) + 1], 0);

    char text[1024];
    uint32_t length = sizeof(text);
    ASSERT_EQ(desc(NET_APPLICATION_ID, "Loopback", text, &length), nullptr);
    EXPECT_EQ(strncmp(text, "Loopback match\nGame Time: 00:00:", 32), 0) << text;
    EXPECT_NE(strstr(text, "\nPing: "), nullptr);
    EXPECT_EQ(length, strlen(text) + 1);
    length = sizeof(text);
    EXPECT_STREQ(desc(NET_APPLICATION_ID, "Nowhere", text, &length), "  < Session Not Found! >");

    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Loopback", "me", &own, 0, 0), nullptr);
    const NetAddress host = WsAddr_Make(Ip("127.0.0.1"), port);
    EXPECT_STREQ(Entry<NetDescribeHostAddressFunc>("DescribeHostAddress")(session),
                 "Host IP: 127.0.0.1");

    // Both ways, reliable and not: every packet to the host comes back twice.
    EXPECT_EQ(send(session, "Kfirst", 6, &host, NET_SEND_RELIABLE), nullptr);
    EXPECT_EQ(send(session, "Gsecond", 7, nullptr, 0), nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i)
    {
        NetAddress from{};
        Bytes b = Receive(session, &from);
        ASSERT_FALSE(b.empty()) << i;
        EXPECT_TRUE(WsAddr_Equal(from, host));
        got.emplace_back(b.begin(), b.end());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"echo-r:Gsecond", "echo-r:Kfirst", "echo-u:Gsecond",
                                             "echo-u:Kfirst"}));

    EXPECT_EQ(close(session), nullptr);
    std::string rest;
    while (fgets(line, sizeof(line), peer)) rest += line;
    EXPECT_EQ(rest, "DONE 0\n");
    EXPECT_EQ(pclose(peer), 0);
}
} // namespace

namespace
{
// A host in another process, played against by hand: a stranger gets back no more than it
// sends and gets nothing in; a forged quit from a peer's address leaves the peer in; and while
// one peer floods the host's queue, the other keeps at least 90% of its packets (counted by
// the host).
TEST_F(ZavWsockTest, StrangersForgedQuitsAndAFloodBetweenTwoProcesses)
{
    Entry<DriverShutdownFunc>("Shutdown")(); // the host program owns the port
    FILE* peer = StartHostProcess("Counting 60 count");
    ASSERT_NE(peer, nullptr);
    char line[128] = {};
    auto socketOn = []()
    {
        const HostSocket s = Host_SocketOpenUdp();
        EXPECT_EQ(Host_SocketBind(s, Ip("127.0.0.1"), 0), 0);
        return s;
    };
    auto to = [&](HostSocket s, const Bytes& b)
    { return Host_SocketSendTo(s, b.data(), uint32_t(b.size()), Ip("127.0.0.1"), port); };
    // Everything waiting for a socket within a short bound, in bytes.
    auto drain = [](HostSocket s)
    {
        size_t bytes = 0;
        uint8_t buffer[2048];
        for (int i = 0; i < 30; ++i)
        {
            uint32_t ip = 0;
            uint16_t from = 0;
            const int n = Host_SocketRecvFrom(s, buffer, sizeof(buffer), &ip, &from);
            if (n >= 0)
                bytes += size_t(n);
            else
                Host_SocketWaitReadable(s, 10);
        }
        return bytes;
    };

    // The stranger: the old two-byte requests get nothing; a request with no cookie gets its
    // cookie, as long as the request; data from it goes nowhere.
    const HostSocket stranger = socketOn();
    size_t sent = 0;
    for (const Bytes& b :
         {B("NJ"), B("ND"), B("NJ\0\0\0\0\0\0\0\0", 10), B("ND\0\0\0\0\0\0\0\0", 10)})
    {
        ASSERT_EQ(to(stranger, b), int(b.size()));
        sent += b.size();
    }
    EXPECT_EQ(ReceiveOn(stranger, 'N', 100).size(), WS_COOKIE_BYTES);
    EXPECT_LE(WS_COOKIE_BYTES + drain(stranger), sent);
    to(stranger, B("Gstranger"));
    to(stranger, B("R\x01\0\0\0stranger", 13));

    // Two peers join; a quit from the first's address without its token is not believed.
    const HostSocket legit = socketOn(), flooder = socketOn();
    const uint64_t legitToken = JoinFrom(legit), floodToken = JoinFrom(flooder);
    ASSERT_NE(legitToken, 0u);
    ASSERT_NE(floodToken, 0u);
    to(legit, B("SQ"));
    SendSealed(legit, B("SQ"), legitToken ^ 0x8000);
    SendSealed(legit, B("SQ"), floodToken);

    // The flood: a burst larger than the host's whole queue from one peer before each packet
    // of the other's, a hundred rounds. The pause lets the slow host take a few packets, so
    // the other's own stay within its share.
    const int rounds = 100, perRound = 150;
    for (int r = 0; r < rounds; ++r)
    {
        for (int i = 0; i < perRound; ++i) to(flooder, B("Gflood"));
        to(legit, B("Glegit"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The end goes reliably: resent, as the driver would, until the host acknowledges it (it
    // takes it once).
    const Bytes end = B("R\x07\0\0\0end", 8);
    bool acknowledged = false;
    for (int i = 0; i < 50 && !acknowledged; ++i)
    {
        to(legit, end);
        acknowledged = ReceiveOn(legit, 'A', 20) == B("A\x07\0\0\0", 5);
    }
    ASSERT_TRUE(acknowledged);
    std::string count;
    if (fgets(line, sizeof(line), peer)) count = line;
    int gotLegit = -1, gotFlood = -1, gotStranger = -1, removed = -1;
    ASSERT_EQ(sscanf(count.c_str(), "COUNT legit=%d flood=%d stranger=%d removed=%d", &gotLegit,
                     &gotFlood, &gotStranger, &removed),
              4)
        << count;
    EXPECT_GE(gotLegit * 10, rounds * 9) << count;
    EXPECT_GT(gotFlood, 0) << count;
    EXPECT_EQ(gotStranger, 0);
    EXPECT_EQ(removed, 0); // the forged quits ended nobody's session
    SendSealed(legit, B("SQ"), legitToken);
    SendSealed(flooder, B("SQ"), floodToken);
    std::string rest;
    while (fgets(line, sizeof(line), peer)) rest += line;
    EXPECT_EQ(rest, "DONE 0\n");
    EXPECT_EQ(pclose(peer), 0);
    for (HostSocket s : {stranger, legit, flooder}) Host_SocketClose(s);
}

TEST_F(ZavWsockTest, HeartBeatSendsBytesFiveTo175WithTheTimeWordBigEndian)
{
    OpenRaw();
    auto heartBeat = Entry<NetSendHeartBeatFunc>("SendHeartBeat");
    Bytes record(184);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    const std::string servers = "nocolon,127.0.0.1:" + std::to_string(rawPort);
    heartBeat(0, record.data(), 179, servers.c_str(), 0); // too short: nothing
    heartBeat(0, record.data(), 184, nullptr, 0);
    heartBeat(0, record.data(), 184, servers.c_str(), 0);
    Bytes want(record.begin() + 5, record.begin() + 176);
    std::swap(want[3], want[6]);
    std::swap(want[4], want[5]);
    EXPECT_EQ(RawReceive(), want);
}

// A program may leave (a fatal stop included) with the driver still started and a session
// open: the manager thread must not take the process down on the way out.
TEST_F(ZavWsockTest, ExitWhileStartedEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NetSessionHandle session = NET_NO_SESSION;
            NetAddress own{};
            open(&session, NET_APPLICATION_ID, "Leaving", "me", &own, 1, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Searches with "Server Address" empty (the default) go out as broadcasts. On loopback the
// broadcast is 127.255.255.255: a host bound to one unicast address would never see it.
const char* const WS_LOOPBACK_BROADCAST = "127.255.255.255";

TEST_F(ZavWsockTest, HostAnswersASearchBroadcastOnItsNetwork)
{
    ws_settings.erase("Server Address");
    DriverServices services{};
    services.ConfigGet = Ws_ConfigGet;
    services.ConfigSet = Ws_ConfigSet;
    Entry<DriverInitializeFunc>("Initialize")(&services);
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Arena", "me", &own, 1, 0), nullptr);
    // Known by the chosen local address, not by the any-address the socket is bound to.
    EXPECT_TRUE(WsAddr_Equal(own, WsAddr_Make(Ip("127.0.0.1"), port)));
    OpenRaw();
    ASSERT_EQ(Host_SocketSetBroadcast(raw, true), 0);
    uint8_t query[WS_BUILD_BYTES] = {};
    ASSERT_NE(WsProto_Query(query, sizeof(query), NET_APPLICATION_ID), 0u);
    const uint32_t n = WS_QUERY_BYTES; // padded, as searches send it
    ASSERT_EQ(Host_SocketSendTo(raw, query, n, Ip(WS_LOOPBACK_BROADCAST), port), int(n));
    const Bytes reply = RawReceiveKind('X');
    WsDatagram d{};
    ASSERT_EQ(WsProto_Parse(reply.data(), uint32_t(reply.size()), &d), WsDrop::None);
    EXPECT_EQ(d.kind, WsKind::ListReply);
    EXPECT_EQ(d.port, port);
    EXPECT_STREQ(d.text, "Arena");
    EXPECT_EQ(close(session), nullptr);
}

// The whole search with the default setting, between two processes: the broadcast is kept on
// loopback by the host layer's broadcast target.
TEST_F(ZavWsockTest, DefaultSearchFindsAHostOfAnotherProcess)
{
    Host_SetBroadcastAddress(WS_LOOPBACK_BROADCAST);
    ASSERT_EQ(Host_BroadcastAddress(), Ip(WS_LOOPBACK_BROADCAST)); // nothing leaves the machine
    Entry<DriverShutdownFunc>("Shutdown")();
    ws_settings.erase("Server Address");
    DriverServices services{};
    services.ConfigGet = Ws_ConfigGet;
    services.ConfigSet = Ws_ConfigSet;
    Entry<DriverInitializeFunc>("Initialize")(&services);
    FILE* peer = StartHostProcess("Broadcast 30");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
    char names[1024];
    uint32_t flags = 7;
    ASSERT_EQ(list(NET_APPLICATION_ID, names, sizeof(names), &flags), nullptr);
    EXPECT_STREQ(names, "Broadcast");

    // Joining it ends the peer: it leaves when this process drops out.
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    EXPECT_EQ(open(&session, NET_APPLICATION_ID, "Broadcast", "me", &own, 0, 0), nullptr);
    if (session != NET_NO_SESSION) close(session);
    std::string rest;
    while (fgets(line, sizeof(line), peer)) rest += line;
    EXPECT_EQ(rest, "DONE 0\n");
    pclose(peer);
    Host_SetBroadcastAddress(nullptr);
}

// A connect by address, as the command line's join gives it: the address alone is asked, the
// found session is named with the application id in front, and a join under the join start's
// own name goes to that host. Other texts change nothing; blanks where the address should be
// are refused.
TEST_F(ZavWsockTest, AConnectByAddressNamesTheHostsSessionAndTheJoinGoesThere)
{
    auto connect = Entry<NetSetConnectAddressFunc>("SetConnectAddress");
    Entry<DriverShutdownFunc>("Shutdown")(); // the host takes the port
    FILE* peer = StartHostProcess("Arena 30");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
    struct Case
    {
        const char* text;
        int result;
    };
    for (const Case& c :
         {Case{"TCP", 1}, Case{"IPX:127.0.0.1", 1}, Case{"TCP:", 1}, Case{"TCP: ", 0}})
    {
        char text[64], name[120] = "untouched";
        snprintf(text, sizeof(text), "%s", c.text);
        EXPECT_EQ(connect(text, name), c.result) << c.text;
        EXPECT_STREQ(name, "untouched") << c.text;
    }
    char text[64] = "tcp: 127.0.0.1";
    char name[120] = "";
    ASSERT_EQ(connect(text, name), 1);
    EXPECT_EQ(std::string(name), std::string(NET_APPLICATION_ID) + "Arena");
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    EXPECT_EQ(open(&session, NET_APPLICATION_ID, " (1.1) ", "me", &own, 0, 0), nullptr);
    if (session != NET_NO_SESSION) close(session);
    std::string rest;
    while (fgets(line, sizeof(line), peer)) rest += line;
    EXPECT_EQ(rest, "DONE 0\n");
    pclose(peer);
}

// This process joins a host that the test plays by hand, so it can send the joined driver
// lists and changes, good and bad, from the host and from a stranger.
TEST_F(ZavWsockTest, JoinedPeerBelievesOnlyTheHostAndOnlyTheNextVersion)
{
    Entry<DriverShutdownFunc>("Shutdown")();
    raw = Host_SocketOpenUdp();
    ASSERT_EQ(Host_SocketBind(raw, Ip("127.0.0.1"), port), 0);
    rawPort = port;
    ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
    const NetAddress host = WsAddr_Make(Ip("127.0.0.1"), port);
    const NetAddress other = WsAddr_Make(Ip("127.0.0.1"), 9);
    const uint64_t token = 0x0F1E2D3C4B5A6978ULL, cookie = 4242; // the defaults below
    NetAddress me{};
    std::atomic<bool> joined{false};
    std::atomic<int> cookiesSent{0};
    std::thread fakeHost(
        [&]
        {
            uint8_t buffer[2048], out[2048];
            while (!joined)
            {
                uint32_t ip = 0;
                uint16_t from = 0;
                const int n = Host_SocketRecvFrom(raw, buffer, sizeof(buffer), &ip, &from);
                if (n < 0)
                {
                    Host_SocketWaitReadable(raw, 10);
                    continue;
                }
                const NetAddress sender = WsAddr_Make(ip, from);
                if (n >= 8 && memcmp(buffer, "XRQGWNSK", 8) == 0)
                {
                    const uint32_t len =
                        WsProto_ListReply(out, sizeof(out), port, "ZAV-DU-B22Fake", 10);
                    Host_SocketSendTo(raw, out, len, ip, from);
                }
                WsDatagram d{};
                if (WsProto_Parse(buffer, uint32_t(n), &d) == WsDrop::None &&
                    d.kind == WsKind::JoinRequest)
                {
                    if (d.cookie != cookie)
                    {
                        // First the joiner shows it receives here.
                        ++cookiesSent;
                        Host_SocketSendTo(raw, out, WsProto_Cookie(out, sizeof(out), 'C', cookie),
                                          ip, from);
                        continue;
                    }
                    me = sender;
                    const NetAddress table[3] = {host, sender, other};
                    const uint32_t len =
                        WsProto_Seal(out, sizeof(out),
                                     WsProto_FullList(out, sizeof(out), 0xFFFE, table, 3), token);
                    Host_SocketSendTo(raw, out, len, ip, from);
                }
            }
        });
    char names[64];
    uint32_t flags = 0;
    ASSERT_EQ(list(NET_APPLICATION_ID, names, sizeof(names), &flags), nullptr);
    ASSERT_STREQ(names, "Fake");
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    const NetResult opened = open(&session, NET_APPLICATION_ID, "Fake", "me", &own, 0, 0);
    joined = true;
    fakeHost.join();
    ASSERT_EQ(opened, nullptr);
    EXPECT_TRUE(WsAddr_Equal(own, me));
    EXPECT_EQ(cookiesSent.load(), 1);

    auto toPeer = [&](HostSocket from, const Bytes& b)
    {
        uint32_t ip = 0;
        uint16_t p = 0;
        ASSERT_TRUE(WsAddr_Split(me, &ip, &p));
        ASSERT_EQ(Host_SocketSendTo(from, b.data(), uint32_t(b.size()), ip, p), int(b.size()));
    };
    uint8_t out[2048];
    auto build = [&](uint32_t n, uint64_t with = 0x0F1E2D3C4B5A6978ULL)
    { return Bytes(out, out + WsProto_Seal(out, sizeof(out), n, with)); };
    auto pair = [&](char letter, uint64_t with = 0x0F1E2D3C4B5A6978ULL)
    { return build(WsProto_Pair(out, sizeof(out), 'S', letter), with); };
    const NetAddress table2[2] = {host, me};
    const NetAddress newcomer = WsAddr_Make(Ip("127.0.0.1"), 10);

    // A stranger's list dropping `other` is not believed.
    const HostSocket stranger = Host_SocketOpenUdp();
    ASSERT_EQ(Host_SocketBind(stranger, Ip("127.0.0.1"), 0), 0);
    const uint32_t before = dropped();
    toPeer(stranger, build(WsProto_FullList(out, sizeof(out), 3, table2, 2)));
    toPeer(stranger, pair('D'));
    WaitDropped(before + 2);
    Host_SocketClose(stranger);
    // From the host's address without the session's token (forged): a list, a change, a
    // keep-alive and a session end change nothing.
    const uint64_t wrong = token ^ 1;
    toPeer(raw, build(WsProto_FullList(out, sizeof(out), 3, table2, 2), wrong));
    toPeer(raw, build(WsProto_PeerRemoved(out, sizeof(out), 0, 2), wrong));
    toPeer(raw, build(WsProto_KeepAlive(out, sizeof(out), 7), wrong));
    toPeer(raw, pair('D', wrong));
    toPeer(raw, B("SD"));
    WaitDropped(before + 7);
    EXPECT_EQ(send(session, "Gx", 2, nullptr, 0), nullptr); // not ended
    // From the host: a removal naming no peer and a change skipping a version do nothing.
    toPeer(raw, build(WsProto_PeerRemoved(out, sizeof(out), 0, 7)));
    toPeer(raw, build(WsProto_PeerAdded(out, sizeof(out), 1, newcomer)));
    // After 0xFFFE comes 0: the newcomer is added, then removed again at version 1.
    toPeer(raw, build(WsProto_PeerAdded(out, sizeof(out), 0, newcomer)));
    toPeer(raw, build(WsProto_PeerRemoved(out, sizeof(out), 1, 3)));
    NetAddress from{};
    EXPECT_EQ(Receive(session, &from), B("SD"));
    EXPECT_TRUE(WsAddr_Equal(from, newcomer));
    // The host dissolves the session: it ends here, and the peer says it quits.
    toPeer(raw, pair('D'));
    EXPECT_EQ(Receive(session, &from), B("SE"));
    EXPECT_TRUE(WsAddr_Equal(from, host));
    EXPECT_STREQ(send(session, "Gx", 2, nullptr, 0), "Session has ended!");
    Bytes quit;
    for (int i = 0; i < 50 && quit != pair('Q'); ++i)
        quit = RawReceive(); // keep-alives may come first
    EXPECT_EQ(quit, pair('Q'));
    // The host's list without us lets the close finish at once.
    const NetAddress alone[1] = {host};
    toPeer(raw, build(WsProto_FullList(out, sizeof(out), 2, alone, 1)));
    // Only the host's list with the token counted, so nothing else reached the queue.
    EXPECT_EQ(close(session), nullptr);
}
} // namespace

namespace
{
TEST_F(ZavWsockTest, SettingsAreReadWithDefaultsAndTheTransportIsRecorded)
{
    // Initialize writes the search count back; a count below one is taken as one.
    EXPECT_EQ(ws_settings["Session Search Timeout"], "1");
    ws_settings.erase("Session Search Timeout");
    DriverServices services{};
    services.ConfigGet = Ws_ConfigGet;
    services.ConfigSet = Ws_ConfigSet;
    Entry<DriverInitializeFunc>("Initialize")(&services);
    EXPECT_EQ(ws_settings["Session Search Timeout"], "3");
    EXPECT_EQ(Entry<DriverInitializeFunc>("Initialize")(nullptr), 0);

    auto getName = Entry<NetGetTransportNameFunc>("GetTransportName");
    auto setName = Entry<NetSetTransportNameFunc>("SetTransportName");
    EXPECT_STREQ(getName(0), "*TCP/IP (Internet/LAN)");
    EXPECT_EQ(getName(1), nullptr);
    EXPECT_EQ(setName("IPX", nullptr), 0);
    EXPECT_STREQ(getName(0), " TCP/IP (Internet/LAN)");
    EXPECT_EQ(ws_settings["Protocol"], "IPX");
    EXPECT_EQ(setName("TCP/IP (Internet/LAN)", nullptr), 0);
    EXPECT_STREQ(getName(0), "*TCP/IP (Internet/LAN)");
    EXPECT_EQ(Entry<NetSetConnectAddressFunc>("SetConnectAddress")(nullptr, nullptr), 1);
}
} // namespace

namespace
{
TEST_F(ZavWsockTest, TheSixtyFifthMachineGetsNoAnswer)
{
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Full", "me", &own, 1, 0), nullptr);
    std::vector<std::pair<HostSocket, uint64_t>> joiners;
    for (uint32_t i = 0; i < WS_MAX_PEERS; ++i)
    {
        const HostSocket s = Host_SocketOpenUdp();
        ASSERT_EQ(Host_SocketBind(s, Ip("127.0.0.1"), 0), 0);
        const uint64_t token = JoinFrom(s, nullptr, i + 1 < WS_MAX_PEERS ? 300 : 30);
        joiners.emplace_back(s, token);
        EXPECT_EQ(token != 0, i + 1 < WS_MAX_PEERS) << i;
        if (!token) continue;
        // The game takes each as a member, so its slot stays.
        uint32_t ip = 0;
        uint16_t p = 0;
        ASSERT_EQ(Host_SocketName(s, &ip, &p), 0);
        const NetAddress a = WsAddr_Make(Ip("127.0.0.1"), p);
        EXPECT_EQ(send(session, "M", 1, &a, NET_SEND_MEMBER), nullptr);
    }
    for (auto& [s, token] : joiners)
    {
        if (token) SendSealed(s, B("SQ"), token);
        Host_SocketClose(s);
    }
    EXPECT_EQ(close(session), nullptr);
}

// Slots the game has not taken as members are few: strangers that join and stay silent hold at
// most WS_MAX_WAITING of them, the oldest making room, and a newcomer still gets in.
TEST_F(ZavWsockTest, SlotsNotTakenByTheGameAreFewAndGoBack)
{
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Crowded", "me", &own, 1, 0), nullptr);
    std::vector<HostSocket> strangers;
    for (uint32_t i = 0; i < 3 * WS_MAX_PEERS; ++i)
    {
        const HostSocket s = Host_SocketOpenUdp();
        ASSERT_EQ(Host_SocketBind(s, Ip("127.0.0.1"), 0), 0);
        strangers.push_back(s);
        ASSERT_NE(JoinFrom(s), 0u) << i;
    }
    OpenRaw();
    Bytes listed;
    ASSERT_NE(JoinFrom(raw, &listed), 0u);
    WsDatagram d{};
    ASSERT_EQ(WsProto_Parse(listed.data(), uint32_t(listed.size()), &d), WsDrop::None);
    EXPECT_LE(d.addressCount, 1 + WS_MAX_WAITING); // the host and the slots waiting
    EXPECT_TRUE(
        WsAddr_Equal(d.addresses[d.addressCount - 1], WsAddr_Make(Ip("127.0.0.1"), rawPort)));
    for (HostSocket s : strangers) Host_SocketClose(s);
    EXPECT_EQ(close(session), nullptr);
}
// A send that fails on the driver's own thread is logged there: a box would stop all networking
// while it is up.
TEST_F(ZavWsockTest, ASendErrorOnTheDriversThreadIsLoggedWithoutABox)
{
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Broken", "me", &own, 1, 0), nullptr);
    Host_BoxHistoryClear();
    OpenRaw();
    const uint64_t token = JoinFrom(raw);
    ASSERT_NE(token, 0u);
    // A reliable packet from the joined peer: the driver's thread acknowledges it, and that
    // send fails.
    // Every send from the session's socket fails until the line is seen: a slow machine may
    // send a keep-alive first, which would take a single failure.
    Host_SocketFailSends(port, 1000, HOST_WSAENETUNREACH);
    uint8_t out[64];
    SendSealed(raw, Bytes(out, out + WsProto_Reliable(out, sizeof(out), 7, "K1", 2)), token);
    for (int i = 0; i < 3000 && !Ws_Logged("Send Error: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Host_SocketFailSends(0, 0, 0);
    EXPECT_TRUE(Ws_Logged("ZAVWSOCK.DLL: Send Error: "));
    EXPECT_TRUE(Host_BoxHistory().empty());
    // The network goes on: the next reliable packet is acknowledged.
    SendSealed(raw, Bytes(out, out + WsProto_Reliable(out, sizeof(out), 8, "K2", 2)), token);
    EXPECT_FALSE(RawReceiveKind('A').empty());
    Host_SocketFailSends(0, 0, 0);
    EXPECT_EQ(close(session), nullptr);
}

// On the fake clock: a slot the game has not taken as a member goes back once it has waited
// 15 s, not before.
TEST_F(ZavWsockTest, ASlotTheGameDidNotTakeGoesBackAfterFifteenSeconds)
{
    Host_UseFakeClock(true);
    Host_SetFakeTime(100000);
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    ASSERT_EQ(open(&session, NET_APPLICATION_ID, "Waiting", "me", &own, 1, 0), nullptr);
    const HostSocket stranger = Host_SocketOpenUdp();
    ASSERT_EQ(Host_SocketBind(stranger, Ip("127.0.0.1"), 0), 0);
    ASSERT_NE(JoinFrom(stranger), 0u);
    // The list a newcomer gets names the host, the slots kept and the newcomer.
    auto listed = [&]
    {
        const HostSocket s = Host_SocketOpenUdp();
        EXPECT_EQ(Host_SocketBind(s, Ip("127.0.0.1"), 0), 0);
        Bytes list;
        EXPECT_NE(JoinFrom(s, &list), 0u);
        Host_SocketClose(s);
        WsDatagram d{};
        EXPECT_EQ(WsProto_Parse(list.data(), uint32_t(list.size()), &d), WsDrop::None);
        return d.addressCount;
    };
    Host_AdvanceFakeTime(14900);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the driver's thread looks
    EXPECT_EQ(listed(), 3u);
    Host_AdvanceFakeTime(200); // the stranger has waited 15.1 s, the newcomer 0.2 s
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listed(), 3u);     // the newcomer's slot stays; the stranger's went
    Host_AdvanceFakeTime(15100); // both gone now
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listed(), 2u);
    Host_SocketClose(stranger);
    Host_UseFakeClock(false); // the session's close waits on the clock
    EXPECT_EQ(close(session), nullptr);
}
} // namespace

namespace
{
// A join the host never admits ends on Escape, pressed while the join waits (the fake host
// presses it when the first join request arrives); a press from before the join is forgotten.
TEST_F(ZavWsockTest, EscapeEndsAJoinThatIsNotAnswered)
{
    Entry<DriverShutdownFunc>("Shutdown")();
    raw = Host_SocketOpenUdp();
    ASSERT_EQ(Host_SocketBind(raw, Ip("127.0.0.1"), port), 0);
    ASSERT_EQ(Entry<DriverStartupFunc>("Startup")(nullptr), 0);
    std::atomic<bool> done{false};
    std::atomic<int> requests{0};
    std::thread fakeHost(
        [&]
        {
            uint8_t buffer[2048], out[2048];
            while (!done)
            {
                uint32_t ip = 0;
                uint16_t from = 0;
                const int n = Host_SocketRecvFrom(raw, buffer, sizeof(buffer), &ip, &from);
                if (n < 0)
                {
                    Host_SocketWaitReadable(raw, 10);
                    continue;
                }
                if (n >= 8 && memcmp(buffer, "XRQGWNSK", 8) == 0)
                {
                    const uint32_t len =
                        WsProto_ListReply(out, sizeof(out), port, "ZAV-DU-B22Fake", 10);
                    Host_SocketSendTo(raw, out, len, ip, from);
                }
                WsDatagram d{};
                if (WsProto_Parse(buffer, uint32_t(n), &d) == WsDrop::None &&
                    d.kind == WsKind::JoinRequest && requests++ == 0)
                {
                    HostMessage esc{};
                    esc.type = HostMsgType::KeyDown;
                    esc.scanCode = 1;
                    Host_PostMessage(esc);
                }
            }
        });
    char names[64];
    uint32_t flags = 0;
    ASSERT_EQ(list(NET_APPLICATION_ID, names, sizeof(names), &flags), nullptr);
    ASSERT_STREQ(names, "Fake");
    // Pressed before the join: read away when the join starts.
    HostMessage early{};
    early.type = HostMsgType::KeyDown;
    early.scanCode = 1;
    Host_PostMessage(early);
    Host_GetKeyState(1);
    NetSessionHandle session = NET_NO_SESSION;
    NetAddress own{};
    const NetResult opened = open(&session, NET_APPLICATION_ID, "Fake", "me", &own, 0, 0);
    done = true;
    fakeHost.join();
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(opened, "Escape Pressed!");
    EXPECT_GE(requests.load(), 1);
    EXPECT_LT(requests.load(), 5); // ended at the next pass, long before the join's time-out
    HostMessage m{};
    while (Host_PeekMessage(&m))
    {
    }
}
} // namespace
