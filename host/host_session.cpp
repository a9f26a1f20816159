// The session service over UDP. One object per provider use: its own socket and a service
// thread that reads datagrams, keeps the session's table and resends guaranteed datagrams
// until the machine they went to acknowledges them.
#include "host/host_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "contracts/bytes.h"
#include "contracts/sha256.h"
#include "host/host_clock.h"
#include "host/host_socket.h"

// A flag and not a count: three messages queued before the owner wakes give one wake-up, so the
// owner should take messages until none is left.
struct HostEvent
{
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
};

HostEvent* Host_EventCreate()
{
    return new HostEvent;
}

void Host_EventSet(HostEvent* event)
{
    if (!event) return;
    {
        std::lock_guard<std::mutex> lock(event->m);
        event->set = true;
    }
    event->cv.notify_all();
}

bool Host_EventWait(HostEvent* event, uint32_t timeoutMs)
{
    if (!event) return false;
    std::unique_lock<std::mutex> lock(event->m);
    // A set made before the wait is not lost, since the flag is tested first. Clearing it under
    // the lock lets one waiter through for each set; the others woken by notify_all find it false
    // and go on waiting.
    const bool got =
        event->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return event->set; });
    event->set = false;
    return got;
}

// A HostDp keeps plain pointers to the events given with its players, so a player must be
// destroyed or the session closed before its event is.
void Host_EventClose(HostEvent* event)
{
    delete event;
}

bool HostDp_GuidEqual(const HostDpGuid& a, const HostDpGuid& b)
{
    return memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}

namespace
{
constexpr uint16_t DP_DEFAULT_PORT = 5312;
// One byte for the kind, one for the guaranteed flag, four for the sequence; dp_Send writes them
// last and HostDp_Parse reads them back.
constexpr uint32_t DP_HEADER = 6;
// Both the receive buffer and the largest datagram a Writer can build, so a datagram that could be
// built can also be received whole.
constexpr uint32_t DP_RECEIVE_BYTES = 8192;
constexpr uint32_t DP_RESEND_MS = 100;
// With DP_RESEND_MS this gives a silent machine about five seconds: 50 resends, 100 ms apart.
constexpr int DP_RESEND_TRIES = 50;
constexpr uint32_t DP_SEEN = 1024;
constexpr uint32_t DP_FOUND = 32;
constexpr uint32_t DP_MEMBERS = 32;
constexpr uint32_t DP_CHALLENGES = 16;
constexpr uint32_t DP_PENDING = 1024;
constexpr uint32_t DP_JOIN_MS = 5000;
constexpr uint32_t DP_JOIN_STEP_MS = 200;
constexpr uint32_t DP_ASK_MS = 5000;
constexpr uint32_t DP_LEAVE_MS = 1000;
// Ids count up from here. 0 is kept for no entry, and Reader::Entry refuses it.
constexpr uint32_t DP_FIRST_ID = 0x1001;

// Atomic because it is read and set without a lock common to all objects. A change reaches the
// next query and the next created session, not a socket already bound.
std::atomic<uint16_t> dp_port{DP_DEFAULT_PORT};
std::mutex dp_tapMutex;
HostDpTap dp_tap = nullptr;
void* dp_tapUser = nullptr;

// The providers' identifiers are this service's own: the provider's kind in the last byte.
const HostDpProvider dp_providers[] = {
    {{{'D', 'U', 'S', 'T', 'R', 'E', 'L', '-', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 1}},
     "Internet TCP/IP Connection For DirectPlay"},
    {{{'D', 'U', 'S', 'T', 'R', 'E', 'L', '-', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 2}},
     "IPX Connection For DirectPlay"},
    {{{'D', 'U', 'S', 'T', 'R', 'E', 'L', '-', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 3}},
     "Modem Connection For DirectPlay"},
    {{{'D', 'U', 'S', 'T', 'R', 'E', 'L', '-', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 4}},
     "Serial Connection For DirectPlay"},
};
constexpr int DP_PROVIDERS = sizeof(dp_providers) / sizeof(dp_providers[0]);
constexpr int DP_NETWORK_PROVIDERS = 2; // the first two run over UDP; there is no modem here

// The proof of a password: the digest of the host's nonce, the session and the password.
void dp_Proof(const uint8_t nonce[16], const HostDpGuid& instance, const char* password,
              uint8_t out[32])
{
    // Both ends call this function, so the order of the fields and the length of the password
    // agree. The nonce ties a proof to one challenge, and the password itself is not sent.
    Sha256 sha;
    sha.Add(nonce, 16);
    sha.Add(instance.bytes, 16);
    sha.Add(password, strnlen(password, HOST_DP_PASSWORD_BYTES));
    sha.Finish(out);
}

// Goes through every byte even after a difference, so the time taken does not tell how much
// matched.
bool dp_SameSecret(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t d = 0;
    for (size_t i = 0; i < n; ++i) d |= a[i] ^ b[i];
    return d == 0;
}

void dp_Random(void* out, size_t n)
{
    static std::mutex m;
    static std::random_device device;
    std::lock_guard<std::mutex> lock(m);
    uint8_t* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(device());
}

// ---- datagram building ---------------------------------------------------------------------

struct Writer
{
    uint8_t bytes[DP_RECEIVE_BYTES];
    uint32_t n = 0;
    // Once a field does not fit, ok stays false and later fields are dropped, so fields can be
    // added without tests; dp_Send sends nothing for such a Writer.
    bool ok = true;
    void Raw(const void* p, uint32_t len)
    {
        // Written as a subtraction so that a huge len cannot overflow a sum; n never exceeds the
        // size, so the difference cannot wrap.
        if (!ok || len > sizeof(bytes) - n)
        {
            ok = false;
            return;
        }
        memcpy(bytes + n, p, len);
        n += len;
    }
    void U8(uint8_t v) { Raw(&v, 1); }
    void U16(uint16_t v)
    {
        uint8_t b[2];
        Bytes_PutU16(b, v);
        Raw(b, 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4];
        Bytes_PutU32(b, v);
        Raw(b, 4);
    }
    void Text(const char* s)
    {
        // The count includes the zero, so "Bob" takes 4 bytes. The text must have its zero within
        // HOST_DP_NAME_BYTES, as the names cut by Host_DpOpen and dp_Make or checked by
        // Reader::Text do.
        Raw(s, static_cast<uint32_t>(strnlen(s, HOST_DP_NAME_BYTES - 1)) + 1);
    }
    void Entry(const HostDpEntry& e)
    {
        U32(e.id);
        U32(e.kind);
        U32(e.ownerAddress);
        U16(e.ownerPort);
        Text(e.name);
    }
};

struct Reader
{
    // Reads fields straight from the datagram, so the bytes must outlive the Reader. The first
    // read past the end clears ok for good; the numbers then come out of zeroed bytes, and the
    // caller can test ok once at the end.
    const uint8_t* p;
    uint32_t left;
    bool ok = true;
    bool Raw(void* out, uint32_t len)
    {
        if (!ok || len > left) return ok = false;
        memcpy(out, p, len);
        p += len;
        left -= len;
        return true;
    }
    uint16_t U16()
    {
        uint8_t b[2] = {};
        Raw(b, 2);
        return Bytes_GetU16(b);
    }
    uint32_t U32()
    {
        uint8_t b[4] = {};
        Raw(b, 4);
        return Bytes_GetU32(b);
    }
    // A NUL-terminated text that fits the name buffer.
    void Text(char* out)
    {
        if (!ok) return;
        // Looks for the zero in the smaller of what is left and what the name buffer holds, so a
        // text without end neither reads past the datagram nor overruns `out`.
        const uint32_t limit = left < HOST_DP_NAME_BYTES ? left : HOST_DP_NAME_BYTES;
        const void* nul = memchr(p, 0, limit);
        if (!nul)
        {
            ok = false;
            return;
        }
        const uint32_t len = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p) + 1;
        Raw(out, len);
    }
    void Entry(HostDpEntry* e)
    {
        e->id = U32();
        e->kind = U32();
        e->ownerAddress = U32();
        e->ownerPort = U16();
        Text(e->name);
        // Id 0 and unknown kinds are refused here, so no such entry from a datagram can reach the
        // table.
        if (e->id == 0 ||
            (e->kind != HOST_DPPLAYERTYPE_PLAYER && e->kind != HOST_DPPLAYERTYPE_GROUP))
            ok = false;
    }
};
} // namespace

// Fills only the fields of the kind at hand; the rest of `out` keeps what an earlier datagram
// left, and on false even those may be half filled. A message's payload points into `bytes`, so it
// must be used or copied before that buffer is filled again.
bool HostDp_Parse(const uint8_t* bytes, uint32_t length, HostDpDatagram* out)
{
    if (!bytes || length < DP_HEADER || length > DP_RECEIVE_BYTES) return false;
    Reader r{bytes + DP_HEADER, length - DP_HEADER};
    out->kind = static_cast<HostDpKind>(bytes[0]);
    if (bytes[1] > 1) return false;
    out->guaranteed = bytes[1] == 1;
    out->sequence = Bytes_GetU32(bytes + 2);
    out->payload = nullptr;
    out->payloadLength = 0;
    out->entryCount = 0;
    // dp_Send numbers guaranteed datagrams from 1 and gives the others 0, so a guaranteed 0 cannot
    // be one of its own.
    if (out->guaranteed && out->sequence == 0) return false;
    switch (out->kind)
    {
        case HostDpKind::Query:
            r.Raw(out->guid.bytes, 16);
            out->nonce = r.U32();
            break;
        case HostDpKind::Answer:
            // Cleared so that the password, which an answer does not carry, is empty in what the
            // search hands out.
            memset(&out->session, 0, sizeof(out->session));
            out->nonce = r.U32();
            r.Raw(out->session.instance.bytes, 16);
            r.Raw(out->session.application.bytes, 16);
            out->session.flags = r.U32();
            out->session.maxPlayers = r.U32();
            out->session.currentPlayers = r.U32();
            r.Text(out->session.name);
            break;
        case HostDpKind::Join:
            r.Raw(out->guid.bytes, 16);
            break;
        case HostDpKind::Challenge:
            r.Raw(out->guid.bytes, 16);
            r.Raw(out->secret, 16);
            break;
        case HostDpKind::Proof:
            r.Raw(out->guid.bytes, 16);
            r.Raw(out->secret, 32);
            break;
        case HostDpKind::Welcome:
            r.Raw(out->guid.bytes, 16);
            out->entryCount = r.U32();
            // The count comes from the datagram and is tested before it is used to index entries.
            if (out->entryCount > HOST_DP_MAX_PLAYERS) return false;
            for (uint32_t i = 0; i < out->entryCount && r.ok; ++i) r.Entry(&out->entries[i]);
            break;
        case HostDpKind::Refuse:
            r.Raw(out->guid.bytes, 16);
            out->code = r.U32();
            break;
        case HostDpKind::Ask:
            out->request = r.U32();
            out->entries[0].kind = r.U32();
            r.Text(out->entries[0].name);
            if (out->entries[0].kind != HOST_DPPLAYERTYPE_PLAYER &&
                out->entries[0].kind != HOST_DPPLAYERTYPE_GROUP)
                return false;
            break;
        case HostDpKind::Entry:
            out->request = r.U32();
            r.Entry(&out->entries[0]);
            out->entryCount = 1;
            break;
        case HostDpKind::Remove:
            out->from = r.U32();
            break;
        case HostDpKind::Leave:
        case HostDpKind::End:
        case HostDpKind::Ack:
            break;
        case HostDpKind::Message:
            out->from = r.U32();
            out->to = r.U32();
            // A message has no fixed end: what follows the two ids is the payload, which may be
            // empty. It returns here to pass by the test that nothing is left over.
            if (!r.ok || out->from == 0 || r.left > HOST_DP_MAX_MESSAGE) return false;
            out->payload = r.p;
            out->payloadLength = r.left;
            return true;
        default:
            return false;
    }
    // Fixed-size kinds end where their fields end.
    return r.ok && r.left == 0;
}

namespace
{
struct DpQueued
{
    uint32_t from, to;
    std::vector<uint8_t> data;
};

// A guaranteed datagram on its way, whole with its header, so that each resend carries the same
// sequence and the receiver can tell it for a repeat.
struct DpPending
{
    uint32_t address;
    uint16_t port;
    uint32_t sequence;
    uint32_t due;
    int tries;
    std::vector<uint8_t> bytes;
};

struct DpPeer
{
    uint32_t address;
    uint16_t port;
    bool operator==(const DpPeer&) const = default;
};

struct DpSeen
{
    DpPeer peer;
    uint32_t sequence;
};

struct DpKnown
{
    HostDpSessionDesc desc;
    DpPeer at;
};

struct DpChallenge
{
    DpPeer peer;
    uint8_t nonce[16];
};

// Closed goes to Open for a host and through Joining to Open for a member. Lost is reached from
// Open when the host ends the session or stops acknowledging; Host_DpClose leads back to Closed,
// which Host_DpOpen requires.
enum class DpState
{
    Closed,
    Joining,
    Open,
    Lost
};
} // namespace

struct HostDp
{
    HostDpGuid provider{};
    // Guards the session's state against the service thread. Recursive because Host_DpClose holds
    // it while dp_OpenSocket takes it again. Where they nest, it is taken before dp_tapMutex and
    // before an event's mutex; the opposite order could deadlock.
    std::recursive_mutex m;
    HostSocket socket = HOST_NO_SOCKET;
    std::thread thread;
    std::atomic<bool> stop{false};
    uint32_t searchAddress = 0;

    DpState state = DpState::Closed;
    bool host = false;
    HostDpSessionDesc desc{};
    // The host as this machine reaches it; 0:0 on the host itself, which is also the owner its own
    // entries carry.
    DpPeer server{};
    std::vector<HostDpEntry> table;
    std::vector<uint32_t> local;
    std::vector<std::pair<uint32_t, HostEvent*>> events;
    std::vector<DpPeer> members; // the host's joined machines
    std::deque<DpQueued> queue;
    std::vector<DpPending> pending;
    std::deque<DpSeen> seen;
    uint32_t nextSequence = 1;
    uint32_t nextId = DP_FIRST_ID;
    uint32_t nextRequest = 1;
    std::vector<std::pair<uint32_t, uint32_t>> answers; // request, id (0 refused)

    bool searching = false;
    uint32_t searchNonce = 0;
    HostDpGuid searchApplication{};
    // Kept after the search, because Host_DpOpen finds the host's address here when joining.
    std::vector<DpKnown> found;
    std::vector<DpChallenge> challenges;
    // 0 while the host has not refused; Host_DpOpen waits for this or for welcomed.
    uint32_t joinResult = 0;
    bool welcomed = false;
};

namespace
{
void dp_SendRaw(HostDp* dp, const DpPeer& to, const uint8_t* bytes, uint32_t n)
{
    if (dp->socket != HOST_NO_SOCKET) Host_SocketSendTo(dp->socket, bytes, n, to.address, to.port);
}

// Finishes the header of `w` and sends it; guaranteed ones are kept until acknowledged.
void dp_Send(HostDp* dp, const DpPeer& to, Writer& w, HostDpKind kind, bool guaranteed)
{
    if (!w.ok) return;
    w.bytes[0] = static_cast<uint8_t>(kind);
    w.bytes[1] = guaranteed ? 1 : 0;
    const uint32_t sequence = guaranteed ? dp->nextSequence++ : 0;
    Bytes_PutU32(w.bytes + 2, sequence);
    // The tap sees a datagram at its first sending and can drop it by returning false. A
    // guaranteed one is still kept in pending, so dp_Resend, which goes past the tap, sends it
    // later. The tap runs under dp_tapMutex and must not call Host_DpSetTap or send through a
    // HostDp, which would lock it again.
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(dp_tapMutex);
        if (dp_tap) lost = !dp_tap(w.bytes, w.n, dp_tapUser);
    }
    if (!lost) dp_SendRaw(dp, to, w.bytes, w.n);
    if (guaranteed && dp->pending.size() < DP_PENDING)
        dp->pending.push_back(DpPending{to.address, to.port, sequence,
                                        Host_GetTime() + DP_RESEND_MS, DP_RESEND_TRIES,
                                        std::vector<uint8_t>(w.bytes, w.bytes + w.n)});
}

// One Writer for each thread, used over and over: a second call on the same thread wipes the
// first, so a datagram must be built and sent before the next is begun. Room for the header is
// left at the front.
Writer& dp_Begin()
{
    thread_local Writer w;
    w.n = DP_HEADER;
    w.ok = true;
    return w;
}

HostDpEntry* dp_Entry(HostDp* dp, uint32_t id)
{
    for (HostDpEntry& e : dp->table)
        if (e.id == id) return &e;
    return nullptr;
}

// The machine that owns an entry; the host's own entries carry no address.
DpPeer dp_Owner(const HostDp* dp, const HostDpEntry& e)
{
    // The host sends its own entries with 0:0 in place of an address. A member reads that as the
    // address it joined; on the host, server is 0:0 too, so the result is the same there.
    if (e.ownerAddress == 0 && e.ownerPort == 0) return dp->server;
    return DpPeer{e.ownerAddress, e.ownerPort};
}

bool dp_IsLocal(const HostDp* dp, uint32_t id)
{
    return std::find(dp->local.begin(), dp->local.end(), id) != dp->local.end();
}

HostEvent* dp_EventOf(HostDp* dp, uint32_t id)
{
    for (auto& [player, event] : dp->events)
        if (player == id) return event;
    return nullptr;
}

void dp_Queue(HostDp* dp, uint32_t from, uint32_t to, const uint8_t* data, uint32_t n)
{
    if (dp->queue.size() >= HOST_DP_MAX_QUEUED) return; // bounded: the newest is lost
    // The data is copied, as it may point into the receive buffer. The event may be null when the
    // player was made without one.
    dp->queue.push_back(DpQueued{from, to, std::vector<uint8_t>(data, data + n)});
    Host_EventSet(dp_EventOf(dp, to));
}

// A system message to every local player but `except`.
void dp_System(HostDp* dp, uint32_t type, const HostDpEntry* e, uint32_t except)
{
    // Layout: type at 0, kind at 4, id at 8, name at 12. A player called "Bob" is announced in 12
    // + 3 + 1 = 16 bytes, its removal takes 12, a lost session 4. The cleared array supplies the
    // name's zero.
    uint8_t m[12 + HOST_DP_NAME_BYTES] = {};
    Bytes_PutU32(m, type);
    uint32_t n = 4;
    if (e)
    {
        Bytes_PutU32(m + 4, e->kind);
        Bytes_PutU32(m + 8, e->id);
        n = 12;
        if (type == HOST_DPSYS_CREATEPLAYERORGROUP)
        {
            const uint32_t len = static_cast<uint32_t>(strnlen(e->name, HOST_DP_NAME_BYTES - 1));
            memcpy(m + 12, e->name, len);
            n += len + 1;
        }
    }
    for (uint32_t id : dp->local)
        if (id != except) dp_Queue(dp, HOST_DPID_SYSMSG, id, m, n);
}

void dp_AddEntry(HostDp* dp, const HostDpEntry& e)
{
    // An id already in the table is only refreshed, without a second system message to the local
    // players.
    if (HostDpEntry* old = dp_Entry(dp, e.id))
    {
        *old = e;
        return;
    }
    dp->table.push_back(e);
    dp_System(dp, HOST_DPSYS_CREATEPLAYERORGROUP, &e, e.id);
}

void dp_RemoveEntry(HostDp* dp, uint32_t id)
{
    auto it = std::find_if(dp->table.begin(), dp->table.end(),
                           [&](const HostDpEntry& e) { return e.id == id; });
    if (it == dp->table.end()) return;
    // Copied before the erase because the system message needs its kind and id. The id also leaves
    // `local` first, so a removed player gets no message of its own end.
    const HostDpEntry gone = *it;
    dp->table.erase(it);
    std::erase(dp->local, id);
    dp_System(dp, HOST_DPSYS_DESTROYPLAYERORGROUP, &gone, id);
}

// The host tells every joined machine.
void dp_ToMembers(HostDp* dp, Writer& w, HostDpKind kind)
{
    // dp_Begin in the loop hands out the very Writer that `w` refers to, so its bytes are saved
    // first. Each member needs a datagram of its own, since each is numbered, kept and
    // acknowledged separately.
    const Writer copy = w;
    for (const DpPeer& p : dp->members)
    {
        Writer& each = dp_Begin();
        memcpy(each.bytes, copy.bytes, copy.n);
        each.n = copy.n;
        dp_Send(dp, p, each, kind, true);
    }
}

void dp_HostAnnounce(HostDp* dp, const HostDpEntry& e, uint32_t request)
{
    Writer& w = dp_Begin();
    w.U32(request);
    w.Entry(e);
    dp_ToMembers(dp, w, HostDpKind::Entry);
}

void dp_HostRemove(HostDp* dp, uint32_t id)
{
    dp_RemoveEntry(dp, id);
    Writer& w = dp_Begin();
    w.U32(id);
    dp_ToMembers(dp, w, HostDpKind::Remove);
}

bool dp_IsMember(const HostDp* dp, const DpPeer& p)
{
    return std::find(dp->members.begin(), dp->members.end(), p) != dp->members.end();
}

// Whether a machine may speak in the session: for the host a joined machine, for a member
// the host or the owner of an entry.
bool dp_Knows(const HostDp* dp, const DpPeer& p)
{
    if (dp->host) return dp_IsMember(dp, p);
    if (p == dp->server) return true;
    for (const HostDpEntry& e : dp->table)
        if (dp_Owner(dp, e) == p) return true;
    return false;
}

// Also remembers the datagram when it is new, so it may be asked just once for an arrival. When
// more than DP_SEEN are held, the oldest is forgotten.
bool dp_SeenBefore(HostDp* dp, const DpPeer& p, uint32_t sequence)
{
    for (const DpSeen& s : dp->seen)
        if (s.sequence == sequence && s.peer == p) return true;
    dp->seen.push_back(DpSeen{p, sequence});
    if (dp->seen.size() > DP_SEEN) dp->seen.pop_front();
    return false;
}

// Sends the whole table, count first, as HostDp_Parse reads it. It is guaranteed, because entries
// made later are told one by one and a member without this start would miss the earlier ones.
void dp_HostWelcome(HostDp* dp, const DpPeer& to)
{
    Writer& w = dp_Begin();
    w.Raw(dp->desc.instance.bytes, 16);
    w.U32(static_cast<uint32_t>(dp->table.size()));
    for (const HostDpEntry& e : dp->table) w.Entry(e);
    dp_Send(dp, to, w, HostDpKind::Welcome, true);
}

void dp_Refuse(HostDp* dp, const DpPeer& to, uint32_t code)
{
    Writer& w = dp_Begin();
    w.Raw(dp->desc.instance.bytes, 16);
    w.U32(code);
    dp_Send(dp, to, w, HostDpKind::Refuse, false);
}

uint32_t dp_PlayerCount(const HostDp* dp)
{
    uint32_t n = 0;
    for (const HostDpEntry& e : dp->table) n += e.kind == HOST_DPPLAYERTYPE_PLAYER;
    return n;
}

void dp_MemberLeaves(HostDp* dp, const DpPeer& p)
{
    // Ids are collected first, since dp_HostRemove erases from the table being walked. The machine
    // leaves `members` before that, so the removals are not sent to a machine that has gone.
    std::vector<uint32_t> gone;
    for (const HostDpEntry& e : dp->table)
        if (dp_Owner(dp, e) == p) gone.push_back(e.id);
    std::erase(dp->members, p);
    for (uint32_t id : gone) dp_HostRemove(dp, id);
}

// Only the machine a datagram went to may acknowledge it.
void dp_OnAck(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    std::erase_if(
        dp->pending, [&](const DpPending& k)
        { return k.sequence == d.sequence && k.address == from.address && k.port == from.port; });
}

// Acknowledges a guaranteed datagram, even one already seen: the first acknowledgement may
// have been lost. False when it goes no further: a session datagram from a machine not in the
// session, or one seen before.
bool dp_TakeGuaranteed(HostDp* dp, const HostDpDatagram& d, const DpPeer& from, bool sessionKind)
{
    // Tested before anything is sent or noted: a stranger's session datagram gets no
    // acknowledgement and leaves no trace in `seen`.
    if (sessionKind && !dp_Knows(dp, from)) return false;
    uint8_t ack[DP_HEADER] = {static_cast<uint8_t>(HostDpKind::Ack), 0};
    Bytes_PutU32(ack + 2, d.sequence);
    // Goes out by dp_SendRaw, with flag 0 and the sequence it answers; an acknowledgement is
    // itself neither tapped nor resent, as the sender's next resend brings a new one.
    dp_SendRaw(dp, from, ack, sizeof(ack));
    return !dp_SeenBefore(dp, from, d.sequence);
}

void dp_OnQuery(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp->host || dp->state != DpState::Open || !HostDp_GuidEqual(d.guid, dp->desc.application))
        return;
    Writer& w = dp_Begin();
    // The searcher's nonce goes back unchanged; dp_OnAnswer uses it to drop answers to an older
    // search.
    w.U32(d.nonce);
    w.Raw(dp->desc.instance.bytes, 16);
    w.Raw(dp->desc.application.bytes, 16);
    w.U32(dp->desc.flags);
    w.U32(dp->desc.maxPlayers);
    w.U32(dp_PlayerCount(dp));
    w.Text(dp->desc.name);
    dp_Send(dp, from, w, HostDpKind::Answer, false);
}

void dp_OnAnswer(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp->searching || d.nonce != dp->searchNonce ||
        !HostDp_GuidEqual(d.session.application, dp->searchApplication))
        return;
    // A session answers each repeated query, so a known instance is refreshed in place. It must
    // keep its index: Host_DpEnumSessions counts on it to tell each session once.
    for (DpKnown& k : dp->found)
        if (HostDp_GuidEqual(k.desc.instance, d.session.instance))
        {
            k = DpKnown{d.session, from};
            return;
        }
    if (dp->found.size() < DP_FOUND) dp->found.push_back(DpKnown{d.session, from});
}

void dp_OnJoin(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp->host || dp->state != DpState::Open || !HostDp_GuidEqual(d.guid, dp->desc.instance))
        return;
    // A joined machine that asks again may have missed its Welcome, so it gets another without a
    // new proof.
    if (dp_IsMember(dp, from))
    {
        dp_HostWelcome(dp, from);
        return;
    }
    // maxPlayers 0 sets no limit on the players; the number of machines is bounded by DP_MEMBERS
    // in either case.
    if (dp->members.size() >= DP_MEMBERS ||
        (dp->desc.maxPlayers && dp_PlayerCount(dp) >= dp->desc.maxPlayers))
    {
        dp_Refuse(dp, from, HOST_DPERR_INVALIDPASSWORD);
        return;
    }
    // A repeated Join gets the same nonce again, so a proof already under way stays valid. With
    // DP_CHALLENGES open, the oldest gives way to the newcomer.
    DpChallenge* c = nullptr;
    for (DpChallenge& k : dp->challenges)
        if (k.peer == from) c = &k;
    if (!c)
    {
        if (dp->challenges.size() >= DP_CHALLENGES) dp->challenges.erase(dp->challenges.begin());
        dp->challenges.push_back(DpChallenge{from, {}});
        c = &dp->challenges.back();
        dp_Random(c->nonce, sizeof(c->nonce));
    }
    Writer& w = dp_Begin();
    w.Raw(dp->desc.instance.bytes, 16);
    w.Raw(c->nonce, 16);
    dp_Send(dp, from, w, HostDpKind::Challenge, false);
}

void dp_OnProof(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp->host || dp->state != DpState::Open || !HostDp_GuidEqual(d.guid, dp->desc.instance))
        return;
    auto c = std::find_if(dp->challenges.begin(), dp->challenges.end(),
                          [&](const DpChallenge& k) { return k.peer == from; });
    if (c == dp->challenges.end()) return;
    uint8_t expected[32];
    dp_Proof(c->nonce, dp->desc.instance, dp->desc.password, expected);
    // Used up before the comparison: a wrong proof needs a new Join and a new nonce, and a second
    // copy of a right one finds no challenge and is passed over.
    dp->challenges.erase(c);
    if (!dp_SameSecret(expected, d.secret, sizeof(expected)))
    {
        dp_Refuse(dp, from, HOST_DPERR_INVALIDPASSWORD);
        return;
    }
    if (!dp_IsMember(dp, from)) dp->members.push_back(from);
    dp_HostWelcome(dp, from);
}

// Whether a handshake answer is the joined host's, for the session this machine is joining.
bool dp_FromJoinedHost(const HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    return dp->state == DpState::Joining && from == dp->server &&
           HostDp_GuidEqual(d.guid, dp->desc.instance);
}

void dp_OnChallenge(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp_FromJoinedHost(dp, d, from)) return;
    Writer& w = dp_Begin();
    w.Raw(dp->desc.instance.bytes, 16);
    uint8_t proof[32];
    // For a Challenge, `secret` holds the host's 16-byte nonce. The password is the one the caller
    // gave to Host_DpOpen.
    dp_Proof(d.secret, dp->desc.instance, dp->desc.password, proof);
    w.Raw(proof, 32);
    dp_Send(dp, from, w, HostDpKind::Proof, false);
}

void dp_OnWelcome(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp_FromJoinedHost(dp, d, from)) return;
    // The table is taken over without system messages, so a new member learns who is already there
    // from Host_DpEnumPlayers. Leaving Joining makes later copies fail dp_FromJoinedHost, and they
    // cannot overwrite newer entries.
    dp->table.assign(d.entries, d.entries + d.entryCount);
    dp->welcomed = true;
    dp->state = DpState::Open;
}

void dp_OnRefuse(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    // Code 0 is passed over because joinResult uses 0 for no refusal yet.
    if (dp_FromJoinedHost(dp, d, from) && d.code != 0) dp->joinResult = d.code;
}

void dp_OnAsk(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (!dp->host) return;
    if (dp->table.size() < HOST_DP_MAX_PLAYERS)
    {
        HostDpEntry e = d.entries[0];
        e.id = dp->nextId++;
        // The owner is the address the Ask came from, not a field of it; dp_OnRemove and
        // dp_OnMessage later compare senders with it.
        e.ownerAddress = from.address;
        e.ownerPort = from.port;
        dp_AddEntry(dp, e);
        dp_HostAnnounce(dp, e, d.request);
        return;
    }
    // Refused: the asker alone hears it, as an entry of id 0 is no entry.
    Writer& w = dp_Begin();
    w.U32(d.request);
    w.U32(0);
    dp_Send(dp, from, w, HostDpKind::Entry, true);
}

void dp_OnEntry(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (dp->host || !(from == dp->server)) return;
    if (d.entryCount == 1 && dp->answers.size() < 64)
        dp->answers.emplace_back(d.request, d.entries[0].id);
    // The host's own entries carry its address as no address.
    if (d.entryCount == 1) dp_AddEntry(dp, d.entries[0]);
}

void dp_OnRemove(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (dp->host)
    {
        // The host lets a machine remove only what it owns and then tells the members; a member
        // takes removals from the host alone.
        const HostDpEntry* e = dp_Entry(dp, d.from);
        if (e && dp_Owner(dp, *e) == from) dp_HostRemove(dp, d.from);
    }
    else if (from == dp->server)
        dp_RemoveEntry(dp, d.from);
}

void dp_OnEnd(HostDp* dp, const DpPeer& from)
{
    if (dp->host || !(from == dp->server)) return;
    // Queued before the state changes; Host_DpReceive does not test the state, so the players can
    // still read it after the session is lost.
    dp_System(dp, HOST_DPSYS_SESSIONLOST, nullptr, 0);
    dp->state = DpState::Lost;
}

void dp_OnMessage(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    // The sender must be a player of the machine it came from.
    const HostDpEntry* sender = dp_Entry(dp, d.from);
    if (!sender || !(dp_Owner(dp, *sender) == from)) return;
    if (d.to == HOST_DPID_ALLPLAYERS)
    {
        for (uint32_t id : dp->local)
            if (id != d.from) dp_Queue(dp, d.from, id, d.payload, d.payloadLength);
    }
    else if (dp_IsLocal(dp, d.to))
        dp_Queue(dp, d.from, d.to, d.payload, d.payloadLength);
}

// The handshake kinds are heard from any machine; the session kinds only in an open session
// and from a machine in it.
void dp_Dispatch(HostDp* dp, const HostDpDatagram& d, const DpPeer& from)
{
    if (d.kind == HostDpKind::Ack)
    {
        dp_OnAck(dp, d, from);
        return;
    }
    const bool sessionKind = d.kind != HostDpKind::Query && d.kind != HostDpKind::Answer &&
                             d.kind != HostDpKind::Join && d.kind != HostDpKind::Proof &&
                             d.kind != HostDpKind::Challenge && d.kind != HostDpKind::Welcome &&
                             d.kind != HostDpKind::Refuse;
    if (d.guaranteed && !dp_TakeGuaranteed(dp, d, from, sessionKind)) return;
    switch (d.kind)
    {
        case HostDpKind::Query:
            dp_OnQuery(dp, d, from);
            return;
        case HostDpKind::Answer:
            dp_OnAnswer(dp, d, from);
            return;
        case HostDpKind::Join:
            dp_OnJoin(dp, d, from);
            return;
        case HostDpKind::Proof:
            dp_OnProof(dp, d, from);
            return;
        case HostDpKind::Challenge:
            dp_OnChallenge(dp, d, from);
            return;
        case HostDpKind::Welcome:
            dp_OnWelcome(dp, d, from);
            return;
        case HostDpKind::Refuse:
            dp_OnRefuse(dp, d, from);
            return;
        default:
            break;
    }
    if (dp->state != DpState::Open || !dp_Knows(dp, from)) return;
    switch (d.kind)
    {
        case HostDpKind::Ask:
            dp_OnAsk(dp, d, from);
            return;
        case HostDpKind::Entry:
            dp_OnEntry(dp, d, from);
            return;
        case HostDpKind::Remove:
            dp_OnRemove(dp, d, from);
            return;
        case HostDpKind::Leave:
            if (dp->host) dp_MemberLeaves(dp, from);
            return;
        case HostDpKind::End:
            dp_OnEnd(dp, from);
            return;
        case HostDpKind::Message:
            dp_OnMessage(dp, d, from);
            return;
        default:
            return;
    }
}

void dp_Resend(HostDp* dp)
{
    const uint32_t now = Host_GetTime();
    for (auto k = dp->pending.begin(); k != dp->pending.end();)
    {
        // The signed difference survives the clock's wrap: now 5 and due 0xFFFFFFF0 give 21, which
        // is past due, though now is the smaller number.
        if (static_cast<int32_t>(now - k->due) < 0)
        {
            ++k;
            continue;
        }
        if (k->tries-- <= 0)
        {
            // A machine that acknowledges nothing for this long has left the session.
            const DpPeer gone{k->address, k->port};
            k = dp->pending.erase(k);
            if (dp->host && dp_IsMember(dp, gone))
            {
                std::erase_if(dp->pending, [&](const DpPending& p)
                              { return p.address == gone.address && p.port == gone.port; });
                dp_MemberLeaves(dp, gone);
                // dp_MemberLeaves sends removals and so can add to pending, which invalidates k;
                // the walk stops and the next round takes the rest.
                return;
            }
            if (!dp->host && dp->state == DpState::Open && gone == dp->server)
            {
                // The host is gone: the session is lost for this machine.
                std::erase_if(dp->pending, [&](const DpPending& p)
                              { return p.address == gone.address && p.port == gone.port; });
                dp_System(dp, HOST_DPSYS_SESSIONLOST, nullptr, 0);
                dp->state = DpState::Lost;
                return;
            }
            continue;
        }
        dp_SendRaw(dp, DpPeer{k->address, k->port}, k->bytes.data(),
                   static_cast<uint32_t>(k->bytes.size()));
        k->due = now + DP_RESEND_MS;
        ++k;
    }
}

void dp_Thread(HostDp* dp)
{
    // The parsed payload points into this buffer, so each datagram is dispatched before the next
    // is received.
    static thread_local uint8_t buffer[DP_RECEIVE_BYTES];
    static thread_local HostDpDatagram d;
    while (!dp->stop.load())
    {
        HostSocket s;
        {
            std::lock_guard<std::recursive_mutex> lock(dp->m);
            // The wait runs without the lock, so callers are not held up by it. The socket is read
            // again below, since dp_OpenSocket may have put another in its place meanwhile.
            s = dp->socket;
        }
        if (s != HOST_NO_SOCKET)
            Host_SocketWaitReadable(s, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        // At most 256 datagrams a round, so that a steady stream cannot keep dp_Resend from its
        // turn or the callers from the lock.
        for (int i = 0; i < 256 && dp->socket != HOST_NO_SOCKET; ++i)
        {
            uint32_t ip = 0;
            uint16_t port = 0;
            const int n = Host_SocketRecvFrom(dp->socket, buffer, sizeof(buffer), &ip, &port);
            if (n < 0)
            {
                // An oversized datagram is skipped and those behind it are still read; any other
                // error, as when nothing is waiting, ends the round.
                if (Host_SocketLastError() == HOST_WSAEMSGSIZE) continue;
                break;
            }
            if (HostDp_Parse(buffer, static_cast<uint32_t>(n), &d))
                dp_Dispatch(dp, d, DpPeer{ip, port});
        }
        dp_Resend(dp);
    }
}

bool dp_OpenSocket(HostDp* dp, uint16_t port)
{
    const HostSocket s = Host_SocketOpenUdp();
    if (s == HOST_NO_SOCKET) return false;
    Host_SocketSetBroadcast(s, true);
    // Bound before the old socket is touched, so on failure the object keeps the one it had.
    if (Host_SocketBind(s, 0, port) != 0)
    {
        Host_SocketClose(s);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    if (dp->socket != HOST_NO_SOCKET) Host_SocketClose(dp->socket);
    dp->socket = s;
    return true;
}

void dp_Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits (bounded) until `done` holds under the object's lock.
template <typename F> bool dp_WaitFor(HostDp* dp, uint32_t ms, F&& done)
{
    // Must be called without the lock: held by the caller, it would stay held through the sleep,
    // and the service thread could not bring about what `done` waits for. `done` is tested at
    // least once, even with ms 0.
    const uint32_t start = Host_GetTime();
    for (;;)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(dp->m);
            if (done()) return true;
        }
        if (Host_GetTime() - start >= ms) return false;
        dp_Sleep(2);
    }
}

// nextSequence must go on counting: a peer that remembers this machine's sequence 5 would take a
// new 5 for a repeat and drop it. `found` stays too, so a session can be joined from the last
// search.
void dp_ResetSession(HostDp* dp)
{
    dp->state = DpState::Closed;
    dp->host = false;
    dp->table.clear();
    dp->local.clear();
    dp->events.clear();
    dp->members.clear();
    dp->queue.clear();
    dp->challenges.clear();
    dp->answers.clear();
    dp->welcomed = false;
    dp->joinResult = 0;
}

// The remote machines of the session, each once.
std::vector<DpPeer> dp_Machines(const HostDp* dp)
{
    std::vector<DpPeer> out;
    if (dp->host)
        out = dp->members;
    else
        for (const HostDpEntry& e : dp->table)
        {
            if (dp_IsLocal(dp, e.id)) continue;
            const DpPeer p = dp_Owner(dp, e);
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        }
    return out;
}

// ---- the lobby -----------------------------------------------------------------------------

std::mutex dp_lobbyMutex;
// Set at the first Host_DpLobbyCreate, even when the launch text is refused, so the environment is
// read once and cannot replace settings made later.
bool dp_lobbyRead = false;
bool dp_haveConnection = false;
HostDpConnection dp_connection{};
} // namespace

struct HostDpLobby
{
    int unused;
};

void Host_DpSetTap(HostDpTap tap, void* user)
{
    std::lock_guard<std::mutex> lock(dp_tapMutex);
    dp_tap = tap;
    dp_tapUser = user;
}

int Host_DpProviderCount()
{
    return DP_PROVIDERS;
}

const HostDpProvider* Host_DpProviderAt(int index)
{
    return index >= 0 && index < DP_PROVIDERS ? &dp_providers[index] : nullptr;
}

void Host_DpEnumerate(HostDpProviderFunc each, void* user)
{
    for (int i = 0; each && i < DP_PROVIDERS; ++i)
        if (!each(&dp_providers[i], user)) return;
}

void Host_DpSetServicePort(uint16_t port)
{
    dp_port = port ? port : DP_DEFAULT_PORT;
}

uint16_t Host_DpServicePort()
{
    return dp_port.load();
}

uint32_t Host_DpCreate(const HostDpGuid& provider, HostDp** out)
{
    if (!out) return HOST_DPERR_INVALIDPARAMS;
    *out = nullptr;
    int found = -1;
    for (int i = 0; i < DP_PROVIDERS; ++i)
        if (HostDp_GuidEqual(dp_providers[i].guid, provider)) found = i;
    // Modem and serial are listed but cannot be opened; only the first DP_NETWORK_PROVIDERS
    // entries pass, so the table's order matters.
    if (found < 0 || found >= DP_NETWORK_PROVIDERS) return HOST_DPERR_UNAVAILABLE;
    auto* dp = new HostDp;
    dp->provider = provider;
    if (!dp_OpenSocket(dp, 0))
    {
        delete dp;
        return HOST_DPERR_NOCONNECTION;
    }
    // Started last, because dp_Thread uses the object at once. It runs until Host_DpRelease,
    // whatever sessions come and go.
    dp->thread = std::thread(dp_Thread, dp);
    *out = dp;
    return HOST_DP_OK;
}

void Host_DpRelease(HostDp* dp)
{
    if (!dp) return;
    // The order counts: Host_DpClose needs the service thread to take in acknowledgements, the
    // thread must end before its socket is closed, and the object can go only when the thread no
    // longer uses it.
    Host_DpClose(dp);
    dp->stop = true;
    if (dp->thread.joinable()) dp->thread.join();
    if (dp->socket != HOST_NO_SOCKET) Host_SocketClose(dp->socket);
    delete dp;
}

void Host_DpSetSearchAddress(HostDp* dp, uint32_t address)
{
    if (!dp) return;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    dp->searchAddress = address;
}

uint32_t Host_DpEnumSessions(HostDp* dp, const HostDpGuid& application, uint32_t timeoutMs,
                             HostDpSessionFunc found, void* user)
{
    if (!dp || !found) return HOST_DPERR_INVALIDPARAMS;
    std::vector<uint32_t> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        dp->found.clear();
        dp->searching = true;
        dp->searchApplication = application;
        dp_Random(&dp->searchNonce, sizeof(dp->searchNonce));
        if (dp->searchAddress)
            targets.push_back(dp->searchAddress);
        else
        {
            uint32_t local[8];
            const int n = Host_LocalAddresses(local, 8);
            bool network = false;
            for (int i = 0; i < n; ++i)
            {
                targets.push_back(local[i]);
                // The first number of the address is in the lowest byte, so 127 there means
                // loopback.
                network = network || (local[i] & 0xFF) != 127;
            }
            // A machine known only by its loopback addresses searches only itself.
            if (network) targets.push_back(Host_BroadcastAddress());
        }
    }
    size_t told = 0;
    bool more = true;
    const uint32_t start = Host_GetTime();
    // Puts the last query a second back, so the first goes out at once; the next follow every 500
    // ms, as queries and answers can be lost.
    uint32_t lastAsk = start - 1000;
    while (more && Host_GetTime() - start < timeoutMs)
    {
        std::vector<HostDpSessionDesc> fresh;
        {
            std::lock_guard<std::recursive_mutex> lock(dp->m);
            if (Host_GetTime() - lastAsk >= 500)
            {
                lastAsk = Host_GetTime();
                for (uint32_t t : targets)
                {
                    Writer& w = dp_Begin();
                    w.Raw(application.bytes, 16);
                    w.U32(dp->searchNonce);
                    dp_Send(dp, DpPeer{t, dp_port.load()}, w, HostDpKind::Query, false);
                }
            }
            // `told` is an index into found, which only grows during a search. The new sessions
            // are copied out so that the callback runs without the lock and may call into this
            // object.
            for (; told < dp->found.size(); ++told) fresh.push_back(dp->found[told].desc);
        }
        for (const HostDpSessionDesc& desc : fresh)
            if (more && !found(&desc, user)) more = false;
        if (more) dp_Sleep(5);
    }
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    dp->searching = false;
    return dp->found.empty() ? HOST_DPERR_NOSESSIONS : HOST_DP_OK;
}

uint32_t Host_DpOpen(HostDp* dp, const HostDpSessionDesc* desc, uint32_t flags)
{
    if (!dp || !desc) return HOST_DPERR_INVALIDPARAMS;
    {
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        if (dp->state != DpState::Closed) return HOST_DPERR_INVALIDPARAMS;
        dp_ResetSession(dp);
        dp->desc = *desc;
        // Cuts the caller's texts to fit, as Writer::Text needs a zero inside the buffer.
        dp->desc.name[HOST_DP_NAME_BYTES - 1] = 0;
        dp->desc.password[HOST_DP_PASSWORD_BYTES - 1] = 0;
    }
    if (flags == HOST_DPOPEN_CREATE)
    {
        if (!dp_OpenSocket(dp, dp_port.load())) return HOST_DPERR_CANTCREATESESSION;
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        // Each created session gets a random identifier, whatever the caller put there; joiners
        // name it in their Join and Proof.
        dp_Random(dp->desc.instance.bytes, 16);
        dp->host = true;
        dp->server = DpPeer{0, 0};
        dp->state = DpState::Open;
        return HOST_DP_OK;
    }
    if (flags != HOST_DPOPEN_JOIN) return HOST_DPERR_INVALIDPARAMS;
    {
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        const DpKnown* known = nullptr;
        for (const DpKnown& k : dp->found)
            if (HostDp_GuidEqual(k.desc.instance, desc->instance)) known = &k;
        // A join needs a search on this same object before it, for the address that answered; the
        // description itself brings none.
        if (!known) return HOST_DPERR_NOSESSIONS;
        dp->server = known->at;
        dp->state = DpState::Joining;
    }
    const uint32_t start = Host_GetTime();
    bool done = false;
    // Join, Challenge and Proof are not guaranteed. Repeating the Join every 200 ms, about 25
    // times in 5 seconds, starts the exchange again wherever it broke off.
    while (!done && Host_GetTime() - start < DP_JOIN_MS)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(dp->m);
            Writer& w = dp_Begin();
            w.Raw(dp->desc.instance.bytes, 16);
            dp_Send(dp, dp->server, w, HostDpKind::Join, false);
        }
        done = dp_WaitFor(dp, DP_JOIN_STEP_MS, [&] { return dp->welcomed || dp->joinResult; });
    }
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    // Tested again under the lock, so a Welcome that came after the last wait still counts.
    if (dp->welcomed) return HOST_DP_OK;
    const uint32_t result = dp->joinResult ? dp->joinResult : HOST_DPERR_TIMEOUT;
    dp_ResetSession(dp);
    return result;
}

uint32_t Host_DpClose(HostDp* dp)
{
    if (!dp) return HOST_DPERR_INVALIDPARAMS;
    {
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        if (dp->state == DpState::Closed) return HOST_DP_OK;
        // A lost session sends no goodbye, but must be closed too before the object can open
        // another.
        if (dp->state == DpState::Open)
        {
            Writer& w = dp_Begin();
            if (dp->host)
                dp_ToMembers(dp, w, HostDpKind::End);
            else
                dp_Send(dp, dp->server, w, HostDpKind::Leave, true);
        }
    }
    // The goodbyes are resent until acknowledged, for a while.
    dp_WaitFor(dp, DP_LEAVE_MS, [&] { return dp->pending.empty(); });
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    // What is still unacknowledged is given up, so nothing of this session is resent in the next.
    dp->pending.clear();
    const bool wasHost = dp->host;
    dp_ResetSession(dp);
    // The service port is freed for the next session.
    if (wasHost) dp_OpenSocket(dp, 0);
    return HOST_DP_OK;
}

uint32_t Host_DpGetSessionDesc(HostDp* dp, HostDpSessionDesc* out)
{
    if (!dp || !out) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    if (dp->state == DpState::Closed) return HOST_DPERR_NOCONNECTION;
    *out = dp->desc;
    // The copy goes out without the password, and currentPlayers is counted from the table, as
    // desc keeps the number it was opened with.
    memset(out->password, 0, sizeof(out->password));
    out->currentPlayers = dp_PlayerCount(dp);
    return HOST_DP_OK;
}

namespace
{
uint32_t dp_Make(HostDp* dp, uint32_t kind, uint32_t* id, const char* name, HostEvent* event)
{
    if (!dp || !id) return HOST_DPERR_INVALIDPARAMS;
    HostDpEntry e{};
    e.kind = kind;
    snprintf(e.name, sizeof(e.name), "%s", name ? name : "");
    uint32_t request = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(dp->m);
        if (dp->state != DpState::Open) return HOST_DPERR_NOCONNECTION;
        if (dp->host)
        {
            if (dp->table.size() >= HOST_DP_MAX_PLAYERS) return HOST_DPERR_CANTCREATEPLAYER;
            e.id = dp->nextId++;
            if (kind == HOST_DPPLAYERTYPE_PLAYER)
            {
                // Put in `local` and `events` first; dp_AddEntry then sends the system message to
                // the other local players and passes over this id.
                dp->local.push_back(e.id);
                if (event) dp->events.emplace_back(e.id, event);
            }
            dp_AddEntry(dp, e);
            dp_HostAnnounce(dp, e, 0);
            *id = e.id;
            return HOST_DP_OK;
        }
        request = dp->nextRequest++;
        Writer& w = dp_Begin();
        w.U32(request);
        w.U32(kind);
        w.Text(e.name);
        dp_Send(dp, dp->server, w, HostDpKind::Ask, true);
    }
    uint32_t got = 0;
    // The lock is free between tests, so the service thread can take in the host's Entry; `got` is
    // copied while dp_WaitFor holds the lock.
    const bool answered = dp_WaitFor(dp, DP_ASK_MS,
                                     [&]
                                     {
                                         for (auto& [r, i] : dp->answers)
                                             if (r == request)
                                             {
                                                 got = i;
                                                 return true;
                                             }
                                         return false;
                                     });
    if (!answered || got == 0) return HOST_DPERR_CANTCREATEPLAYER;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    std::erase_if(dp->answers, [&](const auto& a) { return a.first == request; });
    if (kind == HOST_DPPLAYERTYPE_PLAYER)
    {
        dp->local.push_back(got);
        if (event) dp->events.emplace_back(got, event);
        // The system message of its own creation went to its other local players only.
        std::erase_if(dp->queue,
                      [&](const DpQueued& q) { return q.to == got && q.from == HOST_DPID_SYSMSG; });
    }
    *id = got;
    return HOST_DP_OK;
}

struct DpListed
{
    uint32_t id, kind;
    char name[HOST_DP_NAME_BYTES];
};

// A copy of the entries asked for, so that the callbacks run without the lock.
std::vector<DpListed> dp_List(HostDp* dp, bool players, bool groups, bool remoteOnly)
{
    std::vector<DpListed> out;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    for (const HostDpEntry& e : dp->table)
    {
        const bool isGroup = e.kind == HOST_DPPLAYERTYPE_GROUP;
        if ((isGroup && !groups) || (!isGroup && !players)) continue;
        // remoteOnly leaves groups in, since `local` holds players only.
        if (remoteOnly && !isGroup && dp_IsLocal(dp, e.id)) continue;
        DpListed l{e.id, e.kind, {}};
        memcpy(l.name, e.name, sizeof(l.name));
        out.push_back(l);
    }
    return out;
}
} // namespace

uint32_t Host_DpCreatePlayer(HostDp* dp, uint32_t* id, const char* shortName, const char*,
                             HostEvent* event)
{
    return dp_Make(dp, HOST_DPPLAYERTYPE_PLAYER, id, shortName, event);
}

uint32_t Host_DpCreateGroup(HostDp* dp, uint32_t* id, const char* name)
{
    return dp_Make(dp, HOST_DPPLAYERTYPE_GROUP, id, name, nullptr);
}

uint32_t Host_DpDestroyPlayer(HostDp* dp, uint32_t id)
{
    if (!dp) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    if (!dp_IsLocal(dp, id)) return HOST_DPERR_INVALIDPLAYER;
    // Event and messages go first, so the caller may close the event once this returns.
    std::erase_if(dp->events, [&](const auto& e) { return e.first == id; });
    std::erase_if(dp->queue, [&](const DpQueued& q) { return q.to == id; });
    if (dp->host)
        dp_HostRemove(dp, id);
    else
    {
        // Removed here at once and told to the host, whose Remove to all members then finds
        // nothing left to erase on this machine.
        dp_RemoveEntry(dp, id);
        if (dp->state == DpState::Open)
        {
            Writer& w = dp_Begin();
            w.U32(id);
            dp_Send(dp, dp->server, w, HostDpKind::Remove, true);
        }
    }
    return HOST_DP_OK;
}

uint32_t Host_DpAddPlayerToGroup(HostDp* dp, uint32_t group, uint32_t player)
{
    if (!dp) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    const HostDpEntry* g = dp_Entry(dp, group);
    const HostDpEntry* p = dp_Entry(dp, player);
    if (!g || !p || g->kind != HOST_DPPLAYERTYPE_GROUP || p->kind != HOST_DPPLAYERTYPE_PLAYER)
        return HOST_DPERR_INVALIDPLAYER;
    return HOST_DP_OK;
}

uint32_t Host_DpEnumPlayers(HostDp* dp, uint32_t flags, HostDpPlayerFunc each, void* user)
{
    if (!dp || !each) return HOST_DPERR_INVALIDPARAMS;
    const bool remote = (flags & HOST_DPENUMPLAYERS_REMOTE) != 0;
    const bool groups = (flags & HOST_DPENUMPLAYERS_GROUP) != 0;
    for (const DpListed& l : dp_List(dp, true, groups, remote))
        if (!each(l.id, l.kind, l.name, user)) break;
    return HOST_DP_OK;
}

uint32_t Host_DpEnumGroups(HostDp* dp, HostDpPlayerFunc each, void* user)
{
    if (!dp || !each) return HOST_DPERR_INVALIDPARAMS;
    for (const DpListed& l : dp_List(dp, false, true, false))
        if (!each(l.id, l.kind, l.name, user)) break;
    return HOST_DP_OK;
}

uint32_t Host_DpGetCaps(HostDp* dp, uint32_t* maxBufferSize)
{
    if (!dp || !maxBufferSize) return HOST_DPERR_INVALIDPARAMS;
    *maxBufferSize = HOST_DP_MAX_MESSAGE;
    return HOST_DP_OK;
}

uint32_t Host_DpSend(HostDp* dp, uint32_t from, uint32_t to, uint32_t flags, const void* data,
                     uint32_t size)
{
    if (!dp || (!data && size)) return HOST_DPERR_INVALIDPARAMS;
    if (size > HOST_DP_MAX_MESSAGE) return HOST_DPERR_SENDTOOBIG;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    if (dp->state != DpState::Open) return HOST_DPERR_NOCONNECTION;
    // Only a player of this machine may send; a receiver would drop anything else, as the owner
    // would not match.
    if (!dp_IsLocal(dp, from)) return HOST_DPERR_INVALIDPLAYER;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const bool guaranteed = (flags & HOST_DPSEND_GUARANTEED) != 0;
    // Every peer gets a datagram built anew, because dp_Send writes sequence and flag into the
    // Writer and dp_Begin has just one for each thread.
    auto sendTo = [&](const DpPeer& p)
    {
        Writer& w = dp_Begin();
        w.U32(from);
        w.U32(to);
        w.Raw(bytes, size);
        dp_Send(dp, p, w, HostDpKind::Message, guaranteed);
    };
    if (to == HOST_DPID_ALLPLAYERS)
    {
        for (uint32_t id : std::vector<uint32_t>(dp->local))
            if (id != from) dp_Queue(dp, from, id, bytes, size);
        for (const DpPeer& p : dp_Machines(dp)) sendTo(p);
        return HOST_DP_OK;
    }
    if (dp_IsLocal(dp, to))
    {
        dp_Queue(dp, from, to, bytes, size);
        return HOST_DP_OK;
    }
    const HostDpEntry* e = dp_Entry(dp, to);
    if (!e || e->kind != HOST_DPPLAYERTYPE_PLAYER) return HOST_DPERR_INVALIDPLAYER;
    sendTo(dp_Owner(dp, *e));
    return HOST_DP_OK;
}

uint32_t Host_DpReceive(HostDp* dp, uint32_t* from, uint32_t* to, uint32_t flags, void* buffer,
                        uint32_t* size)
{
    if (!dp || !from || !to || !size) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> lock(dp->m);
    auto it = dp->queue.begin();
    // With HOST_DPRECEIVE_TOPLAYER, `to` is read as well as written: it names the player whose
    // oldest message is wanted. Without it the oldest message of all is taken.
    if (flags & HOST_DPRECEIVE_TOPLAYER)
        it = std::find_if(dp->queue.begin(), dp->queue.end(),
                          [&](const DpQueued& q) { return q.to == *to; });
    if (it == dp->queue.end()) return HOST_DPERR_NOMESSAGES;
    const uint32_t n = static_cast<uint32_t>(it->data.size());
    // The message stays queued, so the caller can come back with `size` bytes of room. An empty
    // message still needs a buffer that is not null.
    if (!buffer || *size < n)
    {
        *size = n;
        return HOST_DPERR_BUFFERTOOSMALL;
    }
    if (n) memcpy(buffer, it->data.data(), n);
    *size = n;
    *from = it->from;
    *to = it->to;
    dp->queue.erase(it);
    return HOST_DP_OK;
}

// ---- the lobby -----------------------------------------------------------------------------

bool HostDp_ParseLaunch(const char* text, HostDpConnection* out)
{
    if (!text || !out) return false;
    // Built aside and copied at the end, so `out` is untouched when the text is refused.
    HostDpConnection c{};
    c.provider = dp_providers[0].guid;
    const char* rest = nullptr;
    if (strncmp(text, "create ", 7) == 0)
    {
        c.flags = HOST_DPLCONNECTION_CREATE;
        rest = text + 7;
    }
    else if (strncmp(text, "join ", 5) == 0)
    {
        c.flags = HOST_DPLCONNECTION_JOIN;
        const char* address = text + 5;
        const char* blank = strchr(address, ' ');
        // At most 15 characters, the longest dotted address, which with the zero fill `dotted`.
        // After the blank everything is the name, further blanks included: "Alpha Base" stays
        // whole.
        if (!blank || blank - address >= 16) return false;
        char dotted[16] = {};
        memcpy(dotted, address, static_cast<size_t>(blank - address));
        if (Host_ParseIPv4(dotted, &c.address) != 0) return false;
        rest = blank + 1;
    }
    else
        return false;
    if (!*rest || strlen(rest) >= HOST_DP_NAME_BYTES) return false;
    snprintf(c.session.name, sizeof(c.session.name), "%s", rest);
    *out = c;
    return true;
}

uint32_t Host_DpLobbyCreate(HostDpLobby** out)
{
    if (!out) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(dp_lobbyMutex);
    if (!dp_lobbyRead)
    {
        dp_lobbyRead = true;
        const char* launch = getenv("DUSTREL_LOBBY");
        if (launch && HostDp_ParseLaunch(launch, &dp_connection)) dp_haveConnection = true;
    }
    *out = new HostDpLobby{0};
    return HOST_DP_OK;
}

void Host_DpLobbyRelease(HostDpLobby* lobby)
{
    delete lobby;
}

uint32_t Host_DpLobbyGetConnectionSettings(HostDpLobby* lobby, HostDpConnection* out)
{
    if (!lobby || !out) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(dp_lobbyMutex);
    if (!dp_haveConnection) return HOST_DPERR_NOTLOBBIED;
    *out = dp_connection;
    return HOST_DP_OK;
}

uint32_t Host_DpLobbySetConnectionSettings(HostDpLobby* lobby, const HostDpConnection* settings)
{
    if (!lobby || !settings) return HOST_DPERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(dp_lobbyMutex);
    dp_connection = *settings;
    dp_connection.session.name[HOST_DP_NAME_BYTES - 1] = 0;
    dp_haveConnection = true;
    return HOST_DP_OK;
}

namespace
{
struct DpLobbyFind
{
    const HostDpConnection* c;
    HostDpSessionDesc found;
    bool got;
};
} // namespace

uint32_t Host_DpLobbyConnect(HostDpLobby* lobby, HostDp** out)
{
    if (!lobby || !out) return HOST_DPERR_INVALIDPARAMS;
    *out = nullptr;
    // Taken as a copy, so the lobby's lock is not held through a search and a join that may take
    // seconds.
    HostDpConnection c;
    {
        std::lock_guard<std::mutex> lock(dp_lobbyMutex);
        if (!dp_haveConnection) return HOST_DPERR_NOTLOBBIED;
        c = dp_connection;
    }
    HostDp* dp = nullptr;
    if (uint32_t r = Host_DpCreate(c.provider, &dp)) return r;
    uint32_t r = HOST_DP_OK;
    if (c.flags == HOST_DPLCONNECTION_CREATE)
        r = Host_DpOpen(dp, &c.session, HOST_DPOPEN_CREATE);
    else
    {
        Host_DpSetSearchAddress(dp, c.address);
        DpLobbyFind find{&c, {}, false};
        Host_DpEnumSessions(
            dp, c.session.application, DP_JOIN_MS,
            [](const HostDpSessionDesc* d, void* user)
            {
                auto* f = static_cast<DpLobbyFind*>(user);
                // The instance counts as absent when its first byte is 0 and each byte equals the
                // next, which makes all 16 zero. The launch text gives no instance, so there the
                // name decides.
                const HostDpConnection& want = *f->c;
                // Without an instance the launch names the session.
                const bool byName =
                    want.session.instance.bytes[0] == 0 &&
                    !memcmp(want.session.instance.bytes, want.session.instance.bytes + 1, 15);
                if (byName ? strcmp(d->name, want.session.name) == 0
                           : HostDp_GuidEqual(d->instance, want.session.instance))
                {
                    f->found = *d;
                    f->got = true;
                    return false;
                }
                return true;
            },
            &find);
        if (!find.got)
            r = HOST_DPERR_NOSESSIONS;
        else
        {
            // An answer carries no password, so the one from the connection is put in for the
            // proof.
            memcpy(find.found.password, c.session.password, sizeof(find.found.password));
            r = Host_DpOpen(dp, &find.found, HOST_DPOPEN_JOIN);
        }
    }
    if (r != HOST_DP_OK)
    {
        // `out` was not given the object, so it is freed here; Host_DpRelease also stops its
        // thread.
        Host_DpRelease(dp);
        return r;
    }
    *out = dp;
    return HOST_DP_OK;
}

uint32_t Host_DpLobbyCreateAddress(const char* text, uint32_t* address)
{
    if (!text || !address) return HOST_DPERR_INVALIDPARAMS;
    return Host_ResolveIPv4(text, address) == 0 ? HOST_DP_OK : HOST_DPERR_INVALIDPARAMS;
}

uint32_t Host_DpLobbySendMessage(HostDpLobby* lobby, const void*, uint32_t)
{
    if (!lobby) return HOST_DPERR_INVALIDPARAMS;
    // No lobby program runs beside the game here to read it.
    std::lock_guard<std::mutex> lock(dp_lobbyMutex);
    return dp_haveConnection ? HOST_DP_OK : HOST_DPERR_NOTLOBBIED;
}
