// The sockets network driver: a UDP protocol of its own between one host and up to 63 joined
// peers. A manager thread owns the socket: it reads every datagram, answers control requests,
// keeps the host's peer list, resends reliable packets and sends keep-alives. Received packets
// reach the game thread only through the session's packet queue.
//
// Every datagram is outside input: it is read by WsProto_Parse, and what it asks for is done
// only when its sender may ask it (lists only from the host, data only from listed peers,
// acknowledgements only from the peer a packet went to). Anything else is dropped and counted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <cctype>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "contracts/dialog_abi.h"
#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/network/netdriver.h"
#include "drivers/network/netfifo.h"
#include "drivers/network/wsproto.h"
#include "host/host_clock.h"
#include "host/host_msgbox.h"
#include "host/host_socket.h"
#include "host/host_window.h"

namespace
{
constexpr uint32_t WS_FIFO_SLOTS = 128;
constexpr uint32_t WS_FIFO_SLOT_BYTES = NET_ADDRESS_BYTES + 2048;
constexpr uint32_t WS_DESC_BYTES = 1028;
constexpr uint32_t WS_FOUND_MAX = 16;
constexpr uint32_t WS_RECENT_PAIRS = 1024;
constexpr uint32_t WS_BOOK_ENTRIES = 10;
constexpr uint32_t WS_BOOK_BYTES = 120;
constexpr uint32_t WS_RESEND_MS = 2000;
constexpr int WS_RESEND_TRIES = 4;
constexpr uint32_t WS_KEEPALIVE_MS = 4000;
constexpr uint32_t WS_TIMEOUT_MS = 150000;
constexpr uint32_t WS_LEAVE_STEP_MS = 500;
constexpr uint32_t WS_LEAVE_MS = 5000;
constexpr uint32_t WS_JOIN_MS = 10000;
constexpr uint32_t WS_KEY_ESCAPE = 0x01; // set-1 scan code
constexpr uint32_t WS_WAIT_STEP_MS = 10;
constexpr size_t WS_CONNECT_NAME_BYTES = 120; // what the game's command-line join passes
constexpr uint32_t WS_ANY_ADDRESS = 0;
// A cookie holds for its period and the next one.
constexpr uint32_t WS_COOKIE_MS = 30000;
// A slot the game has not taken as a member within this time is given back, and no more than
// WS_MAX_WAITING slots wait for that at once (a newer join pushes out the oldest waiting).
constexpr uint32_t WS_ADMIT_MS = 15000;
// The packets one sender may have waiting in the queue, at least.
constexpr uint32_t WS_FAIR_MIN = 8;

const char WS_LIBRARY[] = "ZAVWSOCK.DLL";
const char WS_BAD_HANDLE[] = "Bad Handle!";
const char WS_UNKNOWN_HANDLE[] = "Unknown Handle!";
const char WS_ENDED[] = "Session has ended!";
const char WS_NO_SLOTS[] = "No Free Network Slots!";
const char WS_THREAD_FAILURE[] = "Network Thread Failure!";
const char WS_CANCELED[] = ")- Canceled -(";
const char WS_ESCAPE[] = "Escape Pressed!";
const char WS_SESSION_NOT_FOUND[] = "  < Session Not Found! >";
const char WS_NOT_FOUND[] = "  < Not Found! >";
const char WS_TRANSPORT[] = "TCP/IP (Internet/LAN)";

struct WsNetSession
{
    WsNetSession* self;
    uint32_t startTime;
    bool openForQueries;
    uint32_t ownIndex;
    bool member;
    uint32_t peerCount;
    uint16_t listVersion;
    NetAddress peers[WS_MAX_PEERS];
    uint8_t change[64];
    uint16_t changeLength;
    bool ended;
    uint32_t heard[WS_MAX_PEERS];
    // The host's own: each peer's session token, and whether the game took it as a member
    // (else when it joined).
    uint64_t tokens[WS_MAX_PEERS];
    bool admitted[WS_MAX_PEERS];
    uint32_t joined[WS_MAX_PEERS];
    // A joining peer's: its token from the host's first list, and the host's cookie.
    uint64_t token;
    uint64_t cookie;
    bool cookieNew;
    uint32_t lastKeepAlive;
    NetAddress own;
    bool host;
    const char* result;
    char* fullName;
    const char* name;
    bool open;
    uint8_t* desc;
    PacketFifo* fifo;
    // Work the manager does on its next pass.
    bool keepAliveDue;
    bool quitDue;
};

struct WsKept
{
    NetAddress destination;
    uint32_t sequence;
    uint32_t due;
    int tries;
    std::vector<uint8_t> datagram;
};

struct WsFound
{
    NetAddress address;
    char name[WS_NAME_BYTES];
};

DriverServices ws_services = DrvUtil_DefaultServices();
std::recursive_mutex ws_tableMutex; // the session table, the found list, the description wait
WsNetSession* ws_table = nullptr;
std::mutex ws_keptMutex;
// Not a static object: the manager thread may still use it while the program's statics go,
// until the library's unload stops the thread and frees it.
std::vector<WsKept>& ws_kept = *new std::vector<WsKept>;
// Not a static object either, for the same reason.
std::deque<NetRecent<NetAddress>>& ws_recent = *new std::deque<NetRecent<NetAddress>>;
WsFound ws_found[WS_FOUND_MAX];
uint32_t ws_foundCount = 0;
// The host that a connect by address found: a join whose name no search listed goes to it.
NetAddress ws_connectHost;
bool ws_haveConnectHost = false;
uint32_t ws_queryAddress = HOST_INADDR_BROADCAST;
char ws_book[WS_BOOK_ENTRIES][WS_BOOK_BYTES];
NetAddress ws_ownAddress;
std::atomic<uint32_t> ws_sequence{0};
int ws_searchTimeout = 3;
uint32_t ws_preferred = 0;
bool ws_showServerScreen = false;
bool ws_serverAccepted = false;
int ws_startCount = 0;
uint16_t ws_port = WS_DEFAULT_PORT;

HostSocket ws_socket = HOST_NO_SOCKET;
// A pointer, not a static thread object: one still running when the statics are destroyed
// would end the process, and the thread stops only at the library's unload.
std::thread* ws_thread = nullptr;
std::atomic<std::thread::id> ws_managerId{};
std::atomic<bool> ws_stop{false};
std::atomic<int> ws_socketState{0}; // 0 opening, 1 open, 2 failed, 3 thread ended

// The description request in flight (table mutex).
bool ws_descWaiting = false;
NetAddress ws_descFrom;
bool ws_descGot = false;
char ws_descText[WS_BUILD_BYTES];
uint32_t ws_descTime = 0;

std::atomic<uint32_t> ws_dropped{0};
uint64_t ws_descCookie = 0;
bool ws_descCookieNew = false;

// The packets each sender has waiting in the session's queue (table mutex): no sender may
// hold more than its share, so one cannot crowd out the rest.
struct WsWaiting
{
    NetAddress sender;
    uint32_t count;
};
WsWaiting ws_waiting[WS_MAX_PEERS];

// The host's secret for cookies and tokens, drawn when the library loads.
uint64_t ws_secret[2] = {0, 0};
uint64_t ws_tokenCount = 0;

const char* ws_ErrorName(int code)
{
    const char* text = DrvNet_ErrorText(code);
    return text ? text : "Unknown error";
}

void ws_Drop()
{
    ws_dropped.fetch_add(1, std::memory_order_relaxed);
}

// A heard time: 0 means never, so the clock's first millisecond counts as 1.
uint32_t ws_HeardNow()
{
    const uint32_t now = Host_GetTime();
    return now ? now : 1;
}

// Time since a heard time; one stamped a moment ahead of `now` is no time at all.
uint32_t ws_Since(uint32_t now, uint32_t then)
{
    const int32_t d = static_cast<int32_t>(now - then);
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}

// Sends one datagram; a failure other than would-block is shown when `errorFormat` is given.
bool ws_SendTo(const NetAddress& to, const uint8_t* data, uint32_t length,
               const char* errorFormat = nullptr)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    if (ws_socket == HOST_NO_SOCKET || !WsAddr_Split(to, &ip, &port) || port == 0) return false;
    if (Host_SocketSendTo(ws_socket, data, length, ip, port) >= 0) return true;
    const int error = Host_SocketLastError();
    if (!errorFormat || error == HOST_WSAEWOULDBLOCK) return false;
    // A box on the manager thread would stop all networking while it is up: logged there.
    if (std::this_thread::get_id() == ws_managerId.load())
    {
        if (ws_services.LogError)
        {
            char text[256];
            snprintf(text, sizeof(text), errorFormat, ws_ErrorName(error));
            ws_services.LogError("ZAVWSOCK.DLL: %s\n", text);
        }
    }
    else
        NetDrv_Box(WS_LIBRARY, errorFormat, ws_ErrorName(error));
    return false;
}

// The query target from the "Server Address" text: leading blanks skipped, cut at the first
// blank; empty or unresolvable means broadcast.
void ws_ResolveQueryTarget()
{
    char text[WS_BOOK_BYTES] = {};
    NetDrv_Config(ws_services, 0, "WinSock\\IP", "Server Address", text, sizeof(text));
    text[sizeof(text) - 1] = 0;
    const char* start = text;
    while (*start == ' ' || *start == '\t') ++start;
    char name[WS_BOOK_BYTES] = {};
    size_t n = 0;
    while (start[n] && start[n] != ' ' && start[n] != '\t' && n + 1 < sizeof(name))
    {
        name[n] = start[n];
        ++n;
    }
    uint32_t ip = HOST_INADDR_BROADCAST;
    if (name[0] && Host_ResolveIPv4(name, &ip) != 0) ip = HOST_INADDR_BROADCAST;
    ws_queryAddress = ip;
}

// ---- sessions (table mutex held) -----------------------------------------------------------

int ws_PeerIndex(const WsNetSession* s, const NetAddress& address)
{
    for (uint32_t i = 0; i < s->peerCount; ++i)
        if (WsAddr_Equal(s->peers[i], address)) return static_cast<int>(i);
    return -1;
}

void ws_CheckMember(WsNetSession* s)
{
    const int i = ws_PeerIndex(s, s->own);
    s->member = i >= 0;
    s->ownIndex = i >= 0 ? static_cast<uint32_t>(i) : 0;
}

void ws_QueueRecord(WsNetSession* s, char letter, const NetAddress& sender)
{
    const uint8_t record[2] = {'S', static_cast<uint8_t>(letter)};
    if (Fifo_Put2(s->fifo, sender.bytes, NET_ADDRESS_BYTES, record, 2) != FIFO_PUT_STORED)
        ws_Drop();
}

void ws_DropKeptTo(const NetAddress& address)
{
    std::lock_guard<std::mutex> lock(ws_keptMutex);
    std::erase_if(ws_kept, [&](const WsKept& k) { return WsAddr_Equal(k.destination, address); });
}

// One session datagram of `n` bytes in `out`, sealed with the token of the peer it goes to.
void ws_SendSealed(const NetAddress& to, uint8_t* out, uint32_t room, uint32_t n, uint64_t token)
{
    const uint32_t sealed = WsProto_Seal(out, room, n, token);
    if (sealed) ws_SendTo(to, out, sealed);
}

void ws_SendFullList(const WsNetSession* s, const NetAddress& to, uint64_t token)
{
    uint8_t out[WS_BUILD_BYTES];
    const uint32_t n = WsProto_FullList(out, sizeof(out), s->listVersion, s->peers, s->peerCount);
    ws_SendSealed(to, out, sizeof(out), n, token);
}

// Brings peer `i` from version `from` to the host's version: the stored change when that is
// one step, else the whole list.
void ws_SendChangeOrList(const WsNetSession* s, uint32_t i, uint16_t from)
{
    if (s->changeLength && s->listVersion == WsProto_NextVersion(from))
    {
        uint8_t out[sizeof(s->change) + WS_TOKEN_BYTES];
        memcpy(out, s->change, s->changeLength);
        ws_SendSealed(s->peers[i], out, sizeof(out), s->changeLength, s->tokens[i]);
    }
    else
        ws_SendFullList(s, s->peers[i], s->tokens[i]);
}

void ws_SendChangeToAll(const WsNetSession* s, uint16_t from)
{
    for (uint32_t i = 1; i < s->peerCount; ++i) ws_SendChangeOrList(s, i, from);
}

// Takes peer `i` out of the table's arrays, the later ones moving up.
void ws_ShiftOut(WsNetSession* s, uint32_t i)
{
    for (uint32_t k = i; k + 1 < s->peerCount; ++k)
    {
        s->peers[k] = s->peers[k + 1];
        s->heard[k] = s->heard[k + 1];
        s->tokens[k] = s->tokens[k + 1];
        s->admitted[k] = s->admitted[k + 1];
        s->joined[k] = s->joined[k + 1];
    }
    --s->peerCount;
    memset(&s->peers[s->peerCount], 0, sizeof(NetAddress));
    s->heard[s->peerCount] = 0;
    s->tokens[s->peerCount] = 0;
    s->admitted[s->peerCount] = false;
    s->joined[s->peerCount] = 0;
}

uint32_t ws_Period()
{
    return Host_GetTime() / WS_COOKIE_MS;
}

// Whether a stranger's cookie is the one this host gave its address (this period or the last).
bool ws_CookieGood(const NetAddress& sender, uint64_t cookie)
{
    const uint32_t period = ws_Period();
    return cookie == WsProto_AddressCookie(ws_secret, sender, period) ||
           cookie == WsProto_AddressCookie(ws_secret, sender, period - 1);
}

// The answer to a stranger: its cookie, as long as what it sent.
void ws_SendCookie(const NetAddress& to)
{
    uint8_t out[WS_COOKIE_BYTES];
    const uint64_t cookie = WsProto_AddressCookie(ws_secret, to, ws_Period());
    ws_SendTo(to, out, WsProto_Cookie(out, sizeof(out), 'C', cookie));
}

uint64_t ws_NewToken(const NetAddress& peer)
{
    uint8_t data[16];
    memcpy(data, peer.bytes, 8);
    const uint64_t count = ++ws_tokenCount;
    memcpy(data + 8, &count, 8);
    const uint64_t key[2] = {ws_secret[1], ws_secret[0]};
    const uint64_t token = WsProto_Hash(key, data, sizeof(data));
    return token ? token : 1;
}

// The host drops peer `i` (1..count-1).
void ws_HostRemove(WsNetSession* s, uint32_t i)
{
    const NetAddress gone = s->peers[i];
    ws_ShiftOut(s, i);
    const uint16_t from = s->listVersion;
    s->listVersion = WsProto_NextVersion(from);
    s->changeLength = static_cast<uint16_t>(WsProto_PeerRemoved(
        s->change, sizeof(s->change), s->listVersion, static_cast<uint16_t>(i)));
    ws_QueueRecord(s, 'D', gone);
    ws_DropKeptTo(gone);
    ws_SendChangeToAll(s, from);
}

void ws_HostJoin(WsNetSession* s, const NetAddress& sender)
{
    const int listed = ws_PeerIndex(s, sender);
    if (listed > 0)
    {
        // A join asked again: its list was lost on the way.
        ws_SendFullList(s, sender, s->tokens[listed]);
        return;
    }
    if (listed == 0) return;
    // Slots the game has not taken yet are few: the oldest waiting makes room.
    uint32_t waiting = 0, oldest = 0;
    for (uint32_t i = 1; i < s->peerCount; ++i)
        if (!s->admitted[i])
        {
            if (waiting == 0 || static_cast<int32_t>(s->joined[i] - s->joined[oldest]) < 0)
                oldest = i;
            ++waiting;
        }
    if (waiting >= WS_MAX_WAITING) ws_HostRemove(s, oldest);
    if (s->peerCount >= WS_MAX_PEERS) return;
    const uint32_t at = s->peerCount;
    s->heard[at] = ws_HeardNow();
    s->joined[at] = s->heard[at];
    s->admitted[at] = false;
    s->tokens[at] = ws_NewToken(sender);
    s->peers[s->peerCount++] = sender;
    const uint16_t from = s->listVersion;
    s->listVersion = WsProto_NextVersion(from);
    s->changeLength = static_cast<uint16_t>(
        WsProto_PeerAdded(s->change, sizeof(s->change), s->listVersion, sender));
    ws_SendFullList(s, sender, s->tokens[at]);
    ws_SendChangeToAll(s, from);
}

// A peer applies the host's full list.
void ws_PeerApplyList(WsNetSession* s, const WsDatagram& d)
{
    if (d.version == s->listVersion) return;
    // Reported before the table changes: every old entry missing from the new list.
    for (uint32_t i = 0; i < s->peerCount; ++i)
    {
        bool kept = false;
        for (uint32_t k = 0; k < d.addressCount; ++k)
            kept = kept || WsAddr_Equal(s->peers[i], d.addresses[k]);
        if (!kept && i > 0)
        {
            ws_QueueRecord(s, 'D', s->peers[i]);
            ws_DropKeptTo(s->peers[i]);
        }
    }
    const NetAddress host = s->peers[0];
    memset(s->peers, 0, sizeof(s->peers));
    for (uint32_t k = 0; k < d.addressCount; ++k) s->peers[k] = d.addresses[k];
    // The host stays the host: a list naming another first entry is not ours to believe.
    s->peers[0] = host;
    s->peerCount = d.addressCount;
    s->listVersion = d.version;
    s->heard[0] = ws_HeardNow();
    ws_CheckMember(s);
}

void ws_PeerApplyAdd(WsNetSession* s, const WsDatagram& d)
{
    if (s->listVersion == WS_NO_LIST || d.version != WsProto_NextVersion(s->listVersion)) return;
    if (s->peerCount >= WS_MAX_PEERS || ws_PeerIndex(s, d.addresses[0]) >= 0)
    {
        ws_Drop();
        return;
    }
    s->heard[s->peerCount] = ws_HeardNow();
    s->peers[s->peerCount++] = d.addresses[0];
    s->listVersion = d.version;
    ws_CheckMember(s);
}

void ws_PeerApplyRemove(WsNetSession* s, const WsDatagram& d)
{
    if (s->listVersion == WS_NO_LIST || d.version != WsProto_NextVersion(s->listVersion)) return;
    if (d.index == 0 || d.index >= s->peerCount)
    {
        ws_Drop(); // the host is never removed, and the index must name a listed peer
        return;
    }
    const NetAddress gone = s->peers[d.index];
    ws_QueueRecord(s, 'D', gone);
    ws_DropKeptTo(gone);
    ws_ShiftOut(s, d.index);
    s->listVersion = d.version;
    ws_CheckMember(s);
}

// The recent (sequence, sender) pairs: true when the pair was seen; else it is remembered.
bool ws_SeenBefore(uint32_t sequence, const NetAddress& sender)
{
    return NetDrv_SeenBefore(ws_recent, sequence, sender, WS_RECENT_PAIRS, WsAddr_Equal);
}

void ws_FoundReply(const NetAddress& sender, const WsDatagram& d)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    WsAddr_Split(sender, &ip, &port);
    const NetAddress address = WsAddr_Make(ip, d.port);
    uint32_t at = ws_foundCount;
    for (uint32_t i = 0; i < ws_foundCount; ++i)
        if (WsAddr_Equal(ws_found[i].address, address)) at = i;
    if (at == ws_foundCount)
    {
        if (ws_foundCount >= WS_FOUND_MAX) return;
        ++ws_foundCount;
    }
    ws_found[at].address = address;
    snprintf(ws_found[at].name, sizeof(ws_found[at].name), "%s", d.text);
}

void ws_AnswerDescription(WsNetSession* s, const NetAddress& to)
{
    uint32_t lengthWord = 0;
    memcpy(&lengthWord, s->desc, 4);
    const uint32_t textLength = lengthWord > 4 ? lengthWord - 4 : 0;
    uint8_t out[WS_BUILD_BYTES];
    const uint32_t seconds = (Host_GetTime() - s->startTime) / 1000;
    const uint32_t n = WsProto_DescReply(out, sizeof(out), reinterpret_cast<char*>(s->desc + 8),
                                         textLength, seconds);
    if (n) ws_SendTo(to, out, n, "Send Error: %s");
}

// A sender's share of the queue: the slots over the number of peers that may send.
uint32_t ws_FairShare(const WsNetSession* s)
{
    const uint32_t senders = s->peerCount > 1 ? s->peerCount - 1 : 1;
    return std::max(WS_FAIR_MIN, (WS_FIFO_SLOTS - 1) / senders);
}

WsWaiting* ws_WaitingOf(const NetAddress& sender, bool make)
{
    WsWaiting* free = nullptr;
    for (WsWaiting& w : ws_waiting)
    {
        if (w.count && WsAddr_Equal(w.sender, sender)) return &w;
        if (!w.count && !free) free = &w;
    }
    if (!make || !free) return nullptr;
    free->sender = sender;
    return free;
}

// Queues a peer's packet unless it already holds its share of the queue.
void ws_QueueFair(WsNetSession* s, const NetAddress& sender, const WsDatagram& d)
{
    WsWaiting* w = ws_WaitingOf(sender, true);
    if (!w || w->count >= ws_FairShare(s))
    {
        ws_Drop();
        return;
    }
    if (Fifo_Put2(s->fifo, sender.bytes, NET_ADDRESS_BYTES, d.data, d.dataLength) !=
        FIFO_PUT_STORED)
    {
        ws_Drop(); // a full queue drops what arrives
        return;
    }
    ++w->count;
}

void ws_Dispatch(const uint8_t* bytes, uint32_t length, const NetAddress& sender)
{
    static WsDatagram d; // manager thread only; too large for every call's stack frame
    if (WsProto_Parse(bytes, length, &d) != WsDrop::None)
    {
        ws_Drop();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    WsNetSession* s = ws_table;
    switch (d.kind)
    {
        case WsKind::Query:
            if (s && s->open && s->host && s->openForQueries &&
                strncmp(s->fullName, d.text, strlen(d.text)) == 0)
            {
                uint8_t out[WS_BUILD_BYTES];
                uint32_t ip = 0;
                uint16_t port = 0;
                WsAddr_Split(s->own, &ip, &port);
                const uint32_t n = WsProto_ListReply(out, sizeof(out), port, s->fullName,
                                                     static_cast<uint32_t>(s->name - s->fullName));
                // Never more back than the query brought: searches pad their queries.
                if (n && n <= length)
                    ws_SendTo(sender, out, n);
                else
                    ws_Drop();
            }
            return;
        case WsKind::Cookie:
            // The host's answer to our join or our description request.
            if (s && !s->host && !s->member && WsAddr_Equal(sender, s->peers[0]))
            {
                s->cookie = d.cookie;
                s->cookieNew = true;
            }
            else if (ws_descWaiting && WsAddr_Equal(sender, ws_descFrom))
            {
                ws_descCookie = d.cookie;
                ws_descCookieNew = true;
            }
            else
                ws_Drop();
            return;
        case WsKind::ListReply:
            ws_FoundReply(sender, d);
            return;
        case WsKind::DescReply:
            if (ws_descWaiting && !ws_descGot && WsAddr_Equal(sender, ws_descFrom))
            {
                snprintf(ws_descText, sizeof(ws_descText), "%s", d.text);
                ws_descTime = Host_GetTime();
                ws_descGot = true;
            }
            else
                ws_Drop();
            return;
        default:
            break;
    }
    if (!s || !s->open)
    {
        ws_Drop();
        return;
    }
    if (s->ended && d.kind != WsKind::Ack && d.kind != WsKind::PeerAdded &&
        d.kind != WsKind::PeerRemoved && d.kind != WsKind::FullList &&
        d.kind != WsKind::KeepAlive && d.kind != WsKind::Quit && d.kind != WsKind::Dissolve)
        return;
    const int from = ws_PeerIndex(s, sender);
    const bool fromHost = from == 0;
    if (s->host && from > 0) s->heard[from] = ws_HeardNow();
    switch (d.kind)
    {
        case WsKind::Data:
        case WsKind::Reliable:
            // Only listed peers speak in a session; anyone else could forge packets from them.
            if (from < 0 || static_cast<uint32_t>(from) == s->ownIndex)
            {
                ws_Drop();
                return;
            }
            if (d.kind == WsKind::Reliable)
            {
                uint8_t ack[5];
                ws_SendTo(sender, ack, WsProto_Ack(ack, sizeof(ack), d.sequence), "Send Error: %s");
                if (ws_SeenBefore(d.sequence, sender)) return;
            }
            ws_QueueFair(s, sender, d);
            return;
        case WsKind::Ack:
        {
            // Only the peer a packet went to may acknowledge it.
            std::lock_guard<std::mutex> kept(ws_keptMutex);
            const size_t before = ws_kept.size();
            std::erase_if(
                ws_kept, [&](const WsKept& k)
                { return k.sequence == d.sequence && WsAddr_Equal(k.destination, sender); });
            if (ws_kept.size() == before) ws_Drop();
            return;
        }
        case WsKind::DescRequest:
        case WsKind::JoinRequest:
            if (!s->host || !s->openForQueries) return;
            // A stranger first shows that it receives at its address: until it sends back the
            // cookie it got there, it gets no more than it sent.
            if (!ws_CookieGood(sender, d.cookie))
            {
                ws_SendCookie(sender);
                return;
            }
            if (d.kind == WsKind::DescRequest)
                ws_AnswerDescription(s, sender);
            else
                ws_HostJoin(s, sender);
            return;
        case WsKind::PeerAdded:
        case WsKind::PeerRemoved:
        case WsKind::FullList:
            if (s->host || !fromHost)
            {
                ws_Drop();
                return;
            }
            // The first list from the host brings this peer's token; every later change
            // carries it.
            if (d.kind == WsKind::FullList && s->listVersion == WS_NO_LIST && !s->member)
                s->token = d.token;
            else if (d.token != s->token)
            {
                ws_Drop();
                return;
            }
            if (d.kind == WsKind::FullList) ws_PeerApplyList(s, d);
            if (d.kind == WsKind::PeerAdded) ws_PeerApplyAdd(s, d);
            if (d.kind == WsKind::PeerRemoved) ws_PeerApplyRemove(s, d);
            return;
        case WsKind::KeepAlive:
            if (s->host)
            {
                if (from > 0 && d.token != s->tokens[from])
                    ws_Drop();
                else if (from > 0 && d.version != s->listVersion)
                    ws_SendChangeOrList(s, static_cast<uint32_t>(from), d.version);
                else if (from < 0)
                    ws_Drop();
            }
            else if (fromHost && d.token != s->token)
                ws_Drop();
            else if (fromHost)
            {
                s->heard[0] = ws_HeardNow();
                if (d.version != s->listVersion) s->keepAliveDue = true;
            }
            else
                ws_Drop();
            return;
        case WsKind::Quit:
        {
            // A quit without the peer's token is forged: the peer stays.
            if (!s->host || from <= 0 || d.token != s->tokens[from])
            {
                ws_Drop();
                return;
            }
            const uint64_t token = s->tokens[from];
            ws_HostRemove(s, static_cast<uint32_t>(from));
            ws_SendFullList(s, sender, token);
            return;
        }
        case WsKind::Dissolve:
            if (s->host || !fromHost || d.token != s->token)
            {
                ws_Drop();
                return;
            }
            if (!s->ended)
            {
                ws_QueueRecord(s, 'E', s->peers[0]);
                s->ended = true;
            }
            s->quitDue = true;
            return;
        default:
            return;
    }
}

void ws_Resend(uint32_t now)
{
    std::lock_guard<std::mutex> lock(ws_keptMutex);
    NetDrv_Resend(ws_kept, now, WS_RESEND_MS,
                  [](const WsKept& k)
                  { ws_SendTo(k.destination, k.datagram.data(), uint32_t(k.datagram.size())); });
}

// One pass of the manager loop (table mutex held).
void ws_Pass()
{
    WsNetSession* s = ws_table;
    if (!s || !s->open) return;
    const uint32_t now = Host_GetTime();
    uint8_t out[16];
    if (s->ended)
    {
        if (!s->host && s->member && (s->quitDue || now - s->lastKeepAlive >= WS_LEAVE_STEP_MS))
        {
            ws_SendSealed(s->peers[0], out, sizeof(out), WsProto_Pair(out, sizeof(out), 'S', 'Q'),
                          s->token);
            s->lastKeepAlive = now;
        }
        s->quitDue = false;
        return;
    }
    ws_Resend(now);
    if (s->quitDue && !s->host)
    {
        ws_SendSealed(s->peers[0], out, sizeof(out), WsProto_Pair(out, sizeof(out), 'S', 'Q'),
                      s->token);
        s->quitDue = false;
    }
    if (s->keepAliveDue || now - s->lastKeepAlive >= WS_KEEPALIVE_MS)
    {
        if (s->host)
            for (uint32_t i = 1; i < s->peerCount; ++i)
                ws_SendSealed(s->peers[i], out, sizeof(out),
                              WsProto_KeepAlive(out, sizeof(out), s->listVersion), s->tokens[i]);
        else
            ws_SendSealed(s->peers[0], out, sizeof(out),
                          WsProto_KeepAlive(out, sizeof(out), s->listVersion), s->token);
        s->lastKeepAlive = now;
        s->keepAliveDue = false;
    }
    if (s->host)
    {
        // Silent peers time out; a slot the game never took as a member goes back soon, so
        // keep-alives alone do not hold it.
        for (uint32_t i = s->peerCount; i-- > 1;)
            if ((s->heard[i] && ws_Since(now, s->heard[i]) > WS_TIMEOUT_MS) ||
                (!s->admitted[i] && ws_Since(now, s->joined[i]) > WS_ADMIT_MS))
                ws_HostRemove(s, i);
    }
    else if (s->heard[0] && ws_Since(now, s->heard[0]) > WS_TIMEOUT_MS)
    {
        ws_QueueRecord(s, 'E', s->peers[0]);
        s->ended = true;
    }
}

bool ws_OpenSocket()
{
    ws_socket = Host_SocketOpenUdp();
    if (ws_socket == HOST_NO_SOCKET)
    {
        NetDrv_Box(WS_LIBRARY, "Socket: %s", ws_ErrorName(Host_SocketLastError()));
        return false;
    }
    Host_SocketSetBroadcast(ws_socket, true);
    char name[256] = {};
    if (Host_GetHostName(name, sizeof(name)) != 0)
    {
        NetDrv_Box(WS_LIBRARY, "Error getting host name!");
        Host_SocketClose(ws_socket);
        ws_socket = HOST_NO_SOCKET;
        return false;
    }
    uint32_t local[16];
    const int count = Host_LocalAddresses(local, 16);
    if (count <= 0)
    {
        NetDrv_Box(WS_LIBRARY, "Error getting address of local host (%s)!", name);
        Host_SocketClose(ws_socket);
        ws_socket = HOST_NO_SOCKET;
        return false;
    }
    const uint32_t chosen = WsNet_BestLocalAddress(local, count, ws_preferred);
    // Bound to every address: a socket bound to one unicast address never sees a broadcast
    // here, so no search would find it. A second program on this machine finds the port
    // taken and takes any free one.
    if (Host_SocketBind(ws_socket, WS_ANY_ADDRESS, ws_port) != 0 &&
        Host_SocketBind(ws_socket, WS_ANY_ADDRESS, 0) != 0)
    {
        NetDrv_Box(WS_LIBRARY, "Bind (2) Error: %s", ws_ErrorName(Host_SocketLastError()));
        Host_SocketClose(ws_socket);
        ws_socket = HOST_NO_SOCKET;
        return false;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    if (Host_SocketName(ws_socket, &ip, &port) != 0)
    {
        NetDrv_Box(WS_LIBRARY, "GetSockName Error: %s", ws_ErrorName(Host_SocketLastError()));
        Host_SocketClose(ws_socket);
        ws_socket = HOST_NO_SOCKET;
        return false;
    }
    // The socket names no address of its own: peers know this machine by the chosen one.
    ws_ownAddress = WsAddr_Make(chosen, port);
    return true;
}

void ws_ManagerThread()
{
    ws_managerId = std::this_thread::get_id();
    if (!ws_OpenSocket())
    {
        ws_socketState = 2;
        return;
    }
    ws_socketState = 1;
    static uint8_t buffer[WS_RECEIVE_BYTES];
    while (!ws_stop.load())
    {
        Host_SocketWaitReadable(ws_socket, 100);
        for (;;)
        {
            uint32_t ip = 0;
            uint16_t port = 0;
            const int n = Host_SocketRecvFrom(ws_socket, buffer, sizeof(buffer), &ip, &port);
            if (n < 0)
            {
                if (Host_SocketLastError() == HOST_WSAEMSGSIZE)
                {
                    ws_Drop(); // longer than the receive buffer: lost
                    continue;
                }
                break;
            }
            ws_Dispatch(buffer, static_cast<uint32_t>(n), WsAddr_Make(ip, port));
        }
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        ws_Pass();
    }
    Host_SocketClose(ws_socket);
    ws_socket = HOST_NO_SOCKET;
}

// ---- game-thread helpers -------------------------------------------------------------------

NetResult ws_Check(NetSessionHandle handle, WsNetSession** out)
{
    // Compared with the table before anything is read through it, so a stale handle is never
    // followed.
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    if (handle == 0 || handle == NET_NO_SESSION) return WS_BAD_HANDLE;
    if (!ws_table || handle != reinterpret_cast<NetSessionHandle>(ws_table))
        return WS_UNKNOWN_HANDLE;
    if (ws_table->self != ws_table) return WS_BAD_HANDLE;
    *out = ws_table;
    return nullptr;
}

void ws_FreeSession(WsNetSession* s)
{
    if (!s) return;
    s->self = nullptr;
    Fifo_Destroy(s->fifo);
    free(s->desc);
    free(s->fullName);
    delete s;
}

bool ws_Member(WsNetSession* s)
{
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    return s->member;
}

// The found session of this name.
bool ws_FindFound(const char* name, NetAddress* address)
{
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    for (uint32_t i = 0; i < ws_foundCount; ++i)
        if (strcmp(ws_found[i].name, name) == 0)
        {
            *address = ws_found[i].address;
            return true;
        }
    return false;
}

// ---- the two configuration screens (the game's own dialogs, through the services block) ----

constexpr uint32_t WS_WHITE = 0xFFFFFF, WS_GREY = 0x7F7F7F, WS_BLACK = 0;
constexpr int WS_LOCAL_LISTED = 9;

// The screen now showing: what its list holds, the edit field and whether it was accepted.
struct WsScreen
{
    bool server;
    bool ready; // set once the controls are filled (the list's first report is not a choice)
    bool accepted;
    const char* items[WS_BOOK_ENTRIES + 1];
    int count;
    char field[WS_BOOK_BYTES];
    char addresses[WS_LOCAL_LISTED][16];
    uint32_t values[WS_LOCAL_LISTED];
    int chosen;
};
WsScreen ws_screen;

// clang-format off
DialogControl ws_serverControls[] = {
    {DIALOG_TEXT, 0, 10, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 3, 125, 70, 30, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_LINE, 4, 155, 70, 20, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 6, 215, 70, 162, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 5, 218, 73, 156, 494, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 1, 432, 335, 20, 128, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 2, 432, 486, 20, 128, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
DialogControl ws_localControls[] = {
    {DIALOG_TEXT, 0, 10, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 3, 125, 70, 30, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 4, 165, 70, 212, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 5, 168, 73, 206, 494, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 1, 432, 335, 20, 128, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 2, 432, 486, 20, 128, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

// A translated string of the library (or its translation library), else the text given.
void ws_String(uint32_t id, const char* fallback, char* out, int size)
{
    if (!DrvUtil_LoadString(DrvUtil_OwnModule(), id, out, size))
        snprintf(out, size_t(size), "%s", fallback);
}

// The title, the prompt, the two buttons and the frame, as both screens have them.
void ws_FillCommon(DialogState* st, const char* prompt, int frame)
{
    static char title[120], text[120];
    ws_String(1296, "CONFIGURING WinSock", title, sizeof(title));
    snprintf(text, sizeof(text), "%s", prompt);
    NetDrv_DialogSend(ws_services, st, 0, DialogMsg_SetValue, NetDrv_Text(title), -1);
    NetDrv_DialogSend(ws_services, st, 3, DialogMsg_SetValue, NetDrv_Text(text), -1);
    NetDrv_DialogSend(ws_services, st, 3, DialogMsg_SetStyle, WS_BLACK, -1);
    if (const uintptr_t* fonts = ws_services.fontHandles)
    {
        NetDrv_DialogSend(ws_services, st, 0, DialogMsg_SetFont, intptr_t(fonts[1]), 0);
        NetDrv_DialogSend(ws_services, st, 3, DialogMsg_SetFont, intptr_t(fonts[3]), 0);
    }
    NetDrv_DialogSend(ws_services, st, frame, DialogMsg_SetValue, WS_BLACK, WS_GREY);
    NetDrv_DialogSend(ws_services, st, 1, DialogMsg_SetValue, NetDrv_Text("&7110"), 0);
    NetDrv_DialogSend(ws_services, st, 2, DialogMsg_SetValue, NetDrv_Text("&7109"), 0);
}

// Both screens: Esc and button 1 leave without storing, button 2 stores; -1 either way.
void ws_ScreenCommand(DialogState* st, intptr_t id)
{
    if (id != 1 && id != 2 && id != DialogId_Cancel) return;
    ws_screen.accepted = id == 2;
    st->running = 0;
    st->result = -1;
}

intptr_t ws_ServerScreenProc(DialogState* st, int note, intptr_t a, intptr_t b)
{
    WsScreen& w = ws_screen;
    switch (note)
    {
        case DialogNote_Create:
        {
            char prompt[120];
            ws_String(1297, "Game Server Address (Leave blank to search): ", prompt,
                      sizeof(prompt));
            ws_FillCommon(st, prompt, 6);
            NetDrv_DialogSend(ws_services, st, 4, DialogMsg_SetValue, NetDrv_Text(w.field),
                              WS_BOOK_BYTES);
            NetDrv_DialogSend(ws_services, st, 5, DialogMsg_SetValue,
                              reinterpret_cast<intptr_t>(w.items), 0);
            w.ready = true;
            break;
        }
        case DialogNote_Changed:
            // A book entry chosen goes into the edit field.
            if (w.ready && a == 5 && b >= 0 && b < w.count)
                snprintf(w.field, sizeof(w.field), "%s", w.items[b]);
            break;
        case DialogNote_Focus:
            if (a == 4)
                NetDrv_DialogSend(ws_services, st, 3, DialogMsg_SetStyle, b ? WS_WHITE : WS_BLACK,
                                  -1);
            if (a == 5)
                NetDrv_DialogSend(ws_services, st, 6, DialogMsg_SetValue, WS_BLACK,
                                  b ? WS_WHITE : WS_GREY);
            break;
        case DialogNote_Command:
            ws_ScreenCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t ws_LocalScreenProc(DialogState* st, int note, intptr_t a, intptr_t b)
{
    WsScreen& w = ws_screen;
    switch (note)
    {
        case DialogNote_Create:
        {
            char prompt[120];
            ws_String(1298, "ISP:", prompt, sizeof(prompt));
            ws_FillCommon(st, prompt, 4);
            NetDrv_DialogSend(ws_services, st, 5, DialogMsg_SetValue,
                              reinterpret_cast<intptr_t>(w.items), 0);
            NetDrv_DialogSend(ws_services, st, 5, DialogMsg_SetSelection, w.chosen, 0);
            w.ready = true;
            break;
        }
        case DialogNote_Changed:
            if (w.ready && a == 5 && b >= 0 && b < w.count) w.chosen = int(b);
            break;
        case DialogNote_Focus:
            if (a == 5)
            {
                NetDrv_DialogSend(ws_services, st, 3, DialogMsg_SetStyle, b ? WS_WHITE : WS_BLACK,
                                  -1);
                NetDrv_DialogSend(ws_services, st, 4, DialogMsg_SetValue, WS_BLACK,
                                  b ? WS_WHITE : WS_GREY);
            }
            break;
        case DialogNote_Command:
            ws_ScreenCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

bool ws_HasDialogs()
{
    return NetDrv_HasDialogs(ws_services);
}

// Runs a screen on "WINSOCK.PCX" to its end; false when it could not open.
bool ws_RunScreen(DialogProc proc, DialogControl* controls)
{
    return NetDrv_RunDialog(ws_services, proc, controls, "WINSOCK.PCX");
}

// The address moves to the top of the book (from where it stood among the first nine, else
// everything moves down and the last falls off), and the ten keys are written back.
void ws_KeepAddress(const char* address)
{
    uint32_t from = WS_BOOK_ENTRIES - 1;
    for (uint32_t i = 0; i + 1 < WS_BOOK_ENTRIES; ++i)
        if (strcmp(ws_book[i], address) == 0)
        {
            from = i;
            break;
        }
    for (uint32_t i = from; i > 0; --i) memcpy(ws_book[i], ws_book[i - 1], WS_BOOK_BYTES);
    const size_t n = strnlen(address, WS_BOOK_BYTES - 1);
    memcpy(ws_book[0], address, n);
    ws_book[0][n] = 0;
    for (uint32_t i = 0; i < WS_BOOK_ENTRIES; ++i)
    {
        char key[16];
        snprintf(key, sizeof(key), "Address #%u", i + 1);
        NetDrv_ConfigSet(ws_services, 0, "WinSock\\IP", key, ws_book[i]);
    }
}

// The screen that asks for the server address before the first search: the address book's
// entries listed, the stored address to edit. Without the game's dialogs (the configuration
// program) the stored address is used as it stands.
bool ws_ServerScreen()
{
    ws_serverAccepted = true;
    if (!ws_HasDialogs()) return true;
    WsScreen& w = ws_screen;
    w = WsScreen{};
    w.server = true;
    for (uint32_t i = 0; i < WS_BOOK_ENTRIES; ++i)
        if (ws_book[i][0]) w.items[w.count++] = ws_book[i];
    w.items[w.count] = nullptr;
    NetDrv_Config(ws_services, 0, "WinSock\\IP", "Server Address", w.field, sizeof(w.field));
    w.field[sizeof(w.field) - 1] = 0;
    if (!ws_RunScreen(ws_ServerScreenProc, ws_serverControls)) return true;
    ws_serverAccepted = w.accepted;
    if (!w.accepted) return false;
    NetDrv_ConfigSet(ws_services, 0, "WinSock\\IP", "Server Address", w.field);
    ws_ResolveQueryTarget();
    if (w.field[0]) ws_KeepAddress(w.field);
    return true;
}

// The local-address screen: up to nine of the machine's addresses, the one nearest the
// preferred address chosen; accepting stores the choice as the preferred address.
void ws_LocalScreen()
{
    WsScreen& w = ws_screen;
    w = WsScreen{};
    uint32_t local[WS_LOCAL_LISTED];
    const int count = Host_LocalAddresses(local, WS_LOCAL_LISTED);
    const uint32_t best = count > 0 ? WsNet_BestLocalAddress(local, count, ws_preferred) : 0;
    for (int i = 0; i < count && i < WS_LOCAL_LISTED; ++i)
    {
        uint8_t b[4];
        memcpy(b, &local[i], 4);
        snprintf(w.addresses[i], sizeof(w.addresses[i]), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        w.values[i] = local[i];
        w.items[w.count++] = w.addresses[i];
        if (local[i] == best) w.chosen = i;
    }
    w.items[w.count] = nullptr;
    if (!ws_RunScreen(ws_LocalScreenProc, ws_localControls) || !w.accepted || w.count == 0) return;
    ws_preferred = w.values[w.chosen];
    char text[16];
    snprintf(text, sizeof(text), "%d", static_cast<int32_t>(ws_preferred));
    NetDrv_ConfigSet(ws_services, 1, "WinSock", "Default IP Address", text);
}

void ws_StopThread()
{
    if (ws_thread)
    {
        ws_stop = true;
        if (ws_thread->joinable()) ws_thread->join();
        delete ws_thread;
        ws_thread = nullptr;
    }
    ws_stop = false;
}

__attribute__((constructor)) void ws_Attach()
{
    ws_showServerScreen = true;
    memset(&ws_ownAddress, 0xFF, sizeof(ws_ownAddress));
    std::random_device random;
    for (uint64_t& word : ws_secret)
        word = static_cast<uint64_t>(random()) << 32 | static_cast<uint64_t>(random());
}
// The library's unload (or the program's end) stops the thread: a program may leave with the
// driver started and a session open. Tied to the unload rather than an exit handler, which a
// thread sanitizer runs after the library is gone.
__attribute__((destructor)) void ws_Detach()
{
    ws_StopThread();
    ws_startCount = 0;
    delete &ws_kept;
    delete &ws_recent;
}
} // namespace

// ---- common entries ------------------------------------------------------------------------

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (!services) return 0;
    ws_services = *services;
    ws_ResolveQueryTarget();
    ws_searchTimeout = NetDrv_SearchTimeout(ws_services, "WinSock");
    char preferred[32] = "0";
    NetDrv_Config(ws_services, 1, "WinSock", "Default IP Address", preferred, sizeof(preferred));
    preferred[sizeof(preferred) - 1] = 0;
    ws_preferred = static_cast<uint32_t>(strtoll(preferred, nullptr, 10));
    // The port every session uses; a setting so that separate installations (and tests) can
    // share one machine.
    ws_port = NetDrv_ConfigPort(ws_services, "WinSock", "Port", WS_DEFAULT_PORT);
    return 0;
}

DRIVER_EXPORT void Terminate(void) {}

DRIVER_EXPORT int Startup(void*)
{
    if (ws_startCount++ == 0)
    {
        for (uint32_t i = 0; i < WS_BOOK_ENTRIES; ++i)
        {
            char key[16];
            snprintf(key, sizeof(key), "Address #%u", i + 1);
            ws_book[i][0] = 0;
            NetDrv_Config(ws_services, 0, "WinSock\\IP", key, ws_book[i], WS_BOOK_BYTES);
            ws_book[i][WS_BOOK_BYTES - 1] = 0;
        }
        ws_foundCount = 0;
        ws_haveConnectHost = false;
        ws_socketState = 0;
        ws_stop = false;
        ws_thread = new std::thread(ws_ManagerThread);
        while (ws_socketState.load() == 0) NetDrv_SleepMs(1);
    }
    {
        // The manager thread reads the recent pairs under the table mutex.
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        ws_recent.clear();
    }
    return ws_socketState.load() == 1 ? 0 : 1;
}

DRIVER_EXPORT void Shutdown(void)
{
    if (ws_startCount <= 0 || --ws_startCount > 0) return;
    ws_StopThread();
    std::lock_guard<std::mutex> lock(ws_keptMutex);
    ws_kept.clear();
}

// The local-address screen, once sockets are known to work on this machine (the
// configuration program, which has no game dialogs, gets that check alone).
DRIVER_EXPORT int Configure(DriverWindow)
{
    const HostSocket s = Host_SocketOpenUdp();
    if (s == HOST_NO_SOCKET)
    {
        NetDrv_Box(WS_LIBRARY, "Error initializing WinSock!");
        return 1;
    }
    Host_SocketClose(s);
    if (ws_HasDialogs()) ws_LocalScreen();
    return 0;
}

// Datagrams dropped since the library was loaded (for diagnostics and tests).
DRIVER_EXPORT uint32_t WsNet_DroppedDatagrams(void)
{
    return ws_dropped.load();
}

// ---- network entries -----------------------------------------------------------------------

DRIVER_EXPORT NetResult OpenSession(NetSessionHandle* handle, const char* applicationId,
                                    const char* sessionName, const char*, NetAddress* ownAddress,
                                    int host, uintptr_t)
{
    if (!handle || !applicationId || !sessionName) return WS_THREAD_FAILURE;
    if (ws_socketState.load() != 1) return WS_THREAD_FAILURE;
    NetAddress hostAddress{};
    if (!host && !ws_FindFound(sessionName, &hostAddress))
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        if (!ws_haveConnectHost) return WS_SESSION_NOT_FOUND;
        hostAddress = ws_connectHost;
    }
    Host_GetKeyState(WS_KEY_ESCAPE); // a press from before the join does not end it
    auto* s = new WsNetSession{};
    s->self = s;
    s->fifo = Fifo_Create(WS_FIFO_SLOT_BYTES, WS_FIFO_SLOTS);
    s->desc = static_cast<uint8_t*>(calloc(1, WS_DESC_BYTES));
    const size_t idLength = strlen(applicationId);
    const size_t full = idLength + strlen(sessionName) + 1;
    s->fullName = static_cast<char*>(malloc(full));
    if (!s->fifo || !s->desc || !s->fullName)
    {
        ws_FreeSession(s);
        return WS_THREAD_FAILURE;
    }
    snprintf(s->fullName, full, "%s%s", applicationId, sessionName);
    s->name = s->fullName + idLength;
    memcpy(s->desc + 4, "XESD", 4);
    s->own = ws_ownAddress;
    s->host = host != 0;
    s->startTime = Host_GetTime();
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        if (ws_table)
        {
            // One session at a time: the second is refused rather than handed out unusable.
            ws_FreeSession(s);
            return WS_NO_SLOTS;
        }
        memset(ws_waiting, 0, sizeof(ws_waiting));
        if (s->host)
        {
            s->peers[0] = s->own;
            s->peerCount = 1;
            s->listVersion = 0;
            s->member = true;
            s->ownIndex = 0;
        }
        else
        {
            s->peers[0] = hostAddress;
            s->peerCount = 1;
            s->listVersion = WS_NO_LIST;
        }
        s->open = true;
        s->lastKeepAlive = Host_GetTime();
        ws_table = s;
    }
    if (!s->host)
    {
        // Join: ask every 500 ms until the host's list names us; the host's cookie, once it
        // comes, goes back at once with the next request.
        const uint32_t start = Host_GetTime();
        uint8_t out[WS_COOKIE_BYTES];
        bool escaped = false;
        while (!ws_Member(s) && Host_GetTime() - start < WS_JOIN_MS)
        {
            if (Host_GetKeyState(WS_KEY_ESCAPE) & HOST_KEY_PRESSED)
            {
                escaped = true;
                break;
            }
            uint64_t cookie = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
                cookie = s->cookie;
                s->cookieNew = false;
            }
            ws_SendTo(hostAddress, out, WsProto_Cookie(out, sizeof(out), 'J', cookie),
                      "(RTJG) Send Error: %s");
            for (uint32_t waited = 0; waited < WS_LEAVE_STEP_MS && !ws_Member(s);
                 waited += WS_WAIT_STEP_MS)
            {
                {
                    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
                    if (s->cookieNew) break;
                }
                NetDrv_SleepMs(WS_WAIT_STEP_MS);
            }
        }
        if (!ws_Member(s))
        {
            // No answer (or Escape): the caller learns it instead of holding a session nobody
            // knows.
            std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
            ws_table = nullptr;
            ws_FreeSession(s);
            return escaped ? WS_ESCAPE : WS_THREAD_FAILURE;
        }
    }
    if (ownAddress) *ownAddress = s->own;
    *handle = reinterpret_cast<NetSessionHandle>(s);
    if (s->host)
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        s->openForQueries = true;
    }
    return nullptr;
}

DRIVER_EXPORT NetResult CloseSession(NetSessionHandle handle)
{
    WsNetSession* s = nullptr;
    if (NetResult bad = ws_Check(handle, &s)) return bad;
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        s->openForQueries = false;
    }
    const uint32_t start = Host_GetTime();
    uint8_t out[2 + WS_TOKEN_BYTES];
    while (Host_GetTime() - start < WS_LEAVE_MS)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
            if (s->host)
            {
                if (s->peerCount <= 1) break;
                for (uint32_t i = 1; i < s->peerCount; ++i)
                    ws_SendSealed(s->peers[i], out, sizeof(out),
                                  WsProto_Pair(out, sizeof(out), 'S', 'D'), s->tokens[i]);
            }
            else
            {
                if (!s->member) break;
                ws_SendSealed(s->peers[0], out, sizeof(out),
                              WsProto_Pair(out, sizeof(out), 'S', 'Q'), s->token);
            }
        }
        NetDrv_SleepMs(WS_LEAVE_STEP_MS);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        s->open = false;
        ws_table = nullptr;
        ws_FreeSession(s);
    }
    std::lock_guard<std::mutex> lock(ws_keptMutex);
    ws_kept.clear();
    return nullptr;
}

DRIVER_EXPORT NetResult SendBuffer(NetSessionHandle handle, const void* data, uint16_t length,
                                   const NetAddress* destination, uint32_t flags)
{
    WsNetSession* s = nullptr;
    if (NetResult bad = ws_Check(handle, &s)) return bad;
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    if (s->ended) return WS_ENDED;
    if (!data && length) return nullptr;
    uint8_t out[WS_BUILD_BYTES];
    if (!destination || WsAddr_IsEmpty(*destination))
    {
        // To every peer: always unreliable, reliable flag or not.
        const uint32_t n = WsProto_Data(out, sizeof(out), data, length);
        if (!n) return nullptr;
        for (uint32_t i = 0; i < s->peerCount; ++i)
            if (!s->member || i != s->ownIndex) ws_SendTo(s->peers[i], out, n);
        return nullptr;
    }
    if (flags & NET_SEND_MEMBER)
    {
        // The game took this peer as a member: its slot stays.
        const int i = s->host ? ws_PeerIndex(s, *destination) : -1;
        if (i > 0) s->admitted[i] = true;
    }
    uint32_t firstWord = 0;
    memcpy(&firstWord, destination->bytes, 4);
    if ((flags & NET_SEND_RELIABLE) && firstWord != 0)
    {
        const uint32_t sequence = ++ws_sequence;
        const uint32_t n = WsProto_Reliable(out, sizeof(out), sequence, data, length);
        if (!n) return nullptr;
        ws_SendTo(*destination, out, n);
        std::lock_guard<std::mutex> kept(ws_keptMutex);
        ws_kept.push_back(WsKept{*destination, sequence, Host_GetTime() + WS_RESEND_MS,
                                 WS_RESEND_TRIES, std::vector<uint8_t>(out, out + n)});
        return nullptr;
    }
    const uint32_t n = WsProto_Data(out, sizeof(out), data, length);
    if (n) ws_SendTo(*destination, out, n);
    return nullptr;
}

DRIVER_EXPORT NetResult GetBuffer(NetSessionHandle handle, void* buffer, uint32_t* length,
                                  NetAddress* from)
{
    WsNetSession* s = nullptr;
    if (NetResult bad = ws_Check(handle, &s)) return bad;
    if (!length) return nullptr;
    const uint32_t capacity = buffer ? *length : 0;
    *length = 0;
    uint8_t slot[WS_FIFO_SLOT_BYTES];
    uint32_t n = sizeof(slot);
    if (Fifo_Get(s->fifo, slot, &n) != FIFO_GET_COPIED || n < NET_ADDRESS_BYTES) return nullptr;
    {
        // Its sender's place in the queue is free again.
        NetAddress sender;
        memcpy(sender.bytes, slot, NET_ADDRESS_BYTES);
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        WsWaiting* w = ws_WaitingOf(sender, false);
        if (w && w->count) --w->count;
    }
    const uint32_t packet = n - NET_ADDRESS_BYTES;
    if (packet > capacity)
    {
        // Does not fit the caller's room: dropped, so it cannot block the queue for good.
        ws_Drop();
        return nullptr;
    }
    memcpy(buffer, slot + NET_ADDRESS_BYTES, packet);
    if (from) memcpy(from->bytes, slot, NET_ADDRESS_BYTES);
    *length = packet;
    return nullptr;
}

DRIVER_EXPORT NetResult ListSessions(const char* applicationId, char* buffer, uint32_t size,
                                     uint32_t* flags)
{
    if (ws_showServerScreen)
    {
        ws_showServerScreen = false;
        if (!ws_ServerScreen()) return WS_CANCELED;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        ws_foundCount = 0;
    }
    uint8_t out[WS_BUILD_BYTES] = {};
    uint32_t n = WsProto_Query(out, sizeof(out), applicationId ? applicationId : "");
    if (n && n < WS_QUERY_BYTES) n = WS_QUERY_BYTES; // zeros after the NUL
    const NetAddress target = WsAddr_Make(ws_queryAddress, ws_port);
    for (int i = 0; i < ws_searchTimeout && n; ++i)
    {
        ws_SendTo(target, out, n, "Send Error: %s");
        NetDrv_SleepMs(1000);
    }
    if (flags) *flags = 0;
    if (!buffer || size < 2)
    {
        if (buffer && size) buffer[0] = 0;
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    uint32_t at = 0;
    for (uint32_t i = 0; i < ws_foundCount; ++i)
        if (!NetDrv_AddName(buffer, size, &at, ws_found[i].name)) break;
    buffer[at] = 0;
    if (at == 0) buffer[1] = 0;
    return nullptr;
}

DRIVER_EXPORT NetResult PostSessionDesc(NetSessionHandle handle, const char* description,
                                        uint32_t length)
{
    WsNetSession* s = nullptr;
    if (NetResult bad = ws_Check(handle, &s)) return bad;
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    if (!description) length = 0;
    if (length > WS_DESC_BYTES - 8) length = WS_DESC_BYTES - 8;
    memcpy(s->desc + 8, description, length);
    const uint32_t word = length + 4;
    memcpy(s->desc, &word, 4);
    return nullptr;
}

DRIVER_EXPORT NetResult GetSessionDesc(const char*, const char* sessionName, char* buffer,
                                       uint32_t* length)
{
    NetAddress address{};
    if (!sessionName || !ws_FindFound(sessionName, &address)) return WS_SESSION_NOT_FOUND;
    const uint32_t room = length ? *length : 0;
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        ws_descWaiting = true;
        ws_descGot = false;
        ws_descFrom = address;
        ws_descCookie = 0;
        ws_descCookieNew = false;
    }
    uint8_t out[WS_COOKIE_BYTES];
    const uint32_t first = Host_GetTime();
    bool got = false;
    // The host's cookie, when it comes, goes back at once and does not use up a try.
    bool again = false;
    for (int i = 0; i < ws_searchTimeout && !got; i += again ? 0 : 1)
    {
        uint64_t cookie = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
            cookie = ws_descCookie;
            again = false;
            ws_descCookieNew = false;
        }
        ws_SendTo(address, out, WsProto_Cookie(out, sizeof(out), 'D', cookie), "Send Error: %s");
        const uint32_t sent = Host_GetTime();
        while (!got && !again && Host_GetTime() - sent < 1000)
        {
            NetDrv_SleepMs(WS_WAIT_STEP_MS);
            std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
            got = ws_descGot;
            // Only the first cookie earns a free resend: a host answering each request with a
            // cookie still runs out of tries.
            again = ws_descCookieNew && cookie == 0;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    ws_descWaiting = false;
    char text[WS_BUILD_BYTES + 64];
    if (got)
        snprintf(text, sizeof(text), "%s\nPing: %d MSecs", ws_descText,
                 static_cast<int>(ws_descTime - first));
    else
        snprintf(text, sizeof(text), "%s", WS_NOT_FOUND);
    const uint32_t len = static_cast<uint32_t>(strlen(text)) + 1;
    if (buffer && room)
    {
        const uint32_t copy = len <= room ? len : room;
        memcpy(buffer, text, copy);
        buffer[copy - 1] = 0;
        *length = copy;
    }
    else if (length)
        *length = 0;
    return nullptr;
}

DRIVER_EXPORT const char* GetTransportName(int index)
{
    static char name[64] = "*TCP/IP (Internet/LAN)";
    return index == 0 ? name : nullptr;
}

DRIVER_EXPORT int SetTransportName(const char* name, const DriverServices*)
{
    char* current = const_cast<char*>(GetTransportName(0));
    current[0] = name && strcmp(name, WS_TRANSPORT) == 0 ? '*' : ' ';
    NetDrv_ConfigSet(ws_services, 1, "Winsock", "Protocol", name ? name : "");
    return 0;
}

// A connect by address, as the command line's join gives it: "TCP:<address>" searches that
// address alone for a game of this program and writes the found session's name, the
// application id first, into the caller's buffer (the join start's 120 bytes); the next join
// goes to that host. No answer refuses the address. Any other text changes nothing.
DRIVER_EXPORT int SetConnectAddress(char* address, char* sessionName)
{
    if (!address) return 1;
    const char* colon = strchr(address, ':');
    if (!colon || colon - address != 3 || !colon[1]) return 1;
    for (int i = 0; i < 3; ++i)
        if (toupper(static_cast<unsigned char>(address[i])) != "TCP"[i]) return 1;
    if (ws_socketState.load() != 1) return 0;
    char name[WS_BOOK_BYTES] = {};
    const char* start = colon + 1;
    while (*start == ' ' || *start == '\t') ++start;
    for (size_t n = 0; start[n] && start[n] != ' ' && start[n] != '\t' && n + 1 < sizeof(name); ++n)
        name[n] = start[n];
    uint32_t ip = 0;
    if (!name[0] || Host_ResolveIPv4(name, &ip) != 0) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
        ws_foundCount = 0;
        ws_haveConnectHost = false;
    }
    uint8_t out[WS_BUILD_BYTES] = {};
    uint32_t n = WsProto_Query(out, sizeof(out), NET_APPLICATION_ID);
    if (n && n < WS_QUERY_BYTES) n = WS_QUERY_BYTES; // zeros after the NUL
    const NetAddress target = WsAddr_Make(ip, ws_port);
    // Only an answer from the address asked counts.
    auto answered = [ip]() -> int
    {
        for (uint32_t i = 0; i < ws_foundCount; ++i)
        {
            uint32_t from = 0;
            uint16_t port = 0;
            WsAddr_Split(ws_found[i].address, &from, &port);
            if (from == ip) return static_cast<int>(i);
        }
        return -1;
    };
    int found = -1;
    for (int i = 0; i < ws_searchTimeout && n && found < 0; ++i)
    {
        ws_SendTo(target, out, n, "Send Error: %s");
        for (uint32_t waited = 0; waited < 1000 && found < 0; waited += WS_WAIT_STEP_MS)
        {
            NetDrv_SleepMs(WS_WAIT_STEP_MS);
            std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
            found = answered();
        }
    }
    if (found < 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    ws_connectHost = ws_found[found].address;
    ws_haveConnectHost = true;
    if (sessionName)
        snprintf(sessionName, WS_CONNECT_NAME_BYTES, "%s%s", NET_APPLICATION_ID,
                 ws_found[found].name);
    return 1;
}

DRIVER_EXPORT const char* DescribeHostAddress(NetSessionHandle handle)
{
    WsNetSession* s = nullptr;
    if (NetResult bad = ws_Check(handle, &s)) return bad;
    static char text[64];
    std::lock_guard<std::recursive_mutex> lock(ws_tableMutex);
    const uint8_t* ip = s->peers[0].bytes + 4;
    snprintf(text, sizeof(text), "Host IP: %u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

DRIVER_EXPORT void SendHeartBeat(NetSessionHandle, const void* record, uint32_t length,
                                 const char* servers, uintptr_t)
{
    if (!record || !servers || !servers[0] || length < 180) return;
    uint8_t copy[180];
    memcpy(copy, record, sizeof(copy));
    // The time word travels big-endian.
    std::swap(copy[8], copy[11]);
    std::swap(copy[9], copy[10]);
    const char* cursor = servers;
    while (const NetAddress* to = DrvNet_NextHeartBeatAddress(&cursor))
        ws_SendTo(*to, copy + 5, 171);
}
