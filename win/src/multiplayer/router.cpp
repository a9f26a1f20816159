// The Router module: client table, sessions, posting, packets, klumps, queues and chat.
#include "win/src/multiplayer/router.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contracts/bytes.h"
#include "db/src/actor.h"
#include "db/src/dbm.h"
#include "platform/src/platform_timer.h"
#include "util/src/kbd.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/network.h"
#include "platform/src/platform_box.h"
#include "platform/src/platform_settings.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/server.h"

namespace
{
// Nodes link to each other by array index, and index 0 is a real node, so the end of a list needs
// a value outside the pool instead of zero.
constexpr uint32_t NONE = 0xFFFFFFFFu;
// These pick which prev/next pair of a node a list uses. A waiting node sits in the arrival list
// and its class list together, and moves to the handed list when Router_GetMessage gives it out.
constexpr int LINK_ARRIVAL = 0, LINK_CLASS = 1, LINK_HANDED = 2;
constexpr uint32_t KLUMP_AGE = 125, KEEPALIVE_PERIOD = 15000, MULTIPLEX_PERIOD = 100;
// JOIN_WAIT runs once after the first request and once after each of the 16 reposts, so a join
// without an answer gives up after about 17 * 5000 = 85000 clock units.
constexpr uint32_t CHAT_PERIOD = 1000, JOIN_WAIT = 5000, JOIN_REPOSTS = 16;
constexpr uint32_t PLAYER_GONE_FLAG = 0x1000000;
constexpr uint32_t POLL_LIMIT = 512; // packets taken per poll, so a flood cannot hold the frame

ModuleLife router_life{"Router", "Router"};

RouterClient router_clients[NET_CLIENTS];
// Created on demand by router_EnsureKlump. A null entry is normal: klumps may be off, the
// allocation may have failed, or the client may have been cleared.
RouterKlump* router_klumps[NET_CLIENTS];
// The local client, the client count and whether a session is open are the shell state's
// NetLocalClient, NetClientCount and NetSessionOpen: the layers below read them there.
NetAddress router_own;
bool router_networkStarted = false;
bool router_sessionOver = false;
// Set by a refusal from the host, by Escape or by the last repost running out. Any of the three
// ends the wait loop in Router_OpenSession.
bool router_joinFailed = false;
bool router_isHost = false;
// Holds a default text while a join waits, and the host's text after a refusal. A leading '$'
// makes Router_OpenSession show the rest in a box instead of the popup menu.
char router_reject[ROUTER_REJECT_BYTES];
char router_password[128];
char router_challenge[NETMSG_CHALLENGE_CHARS + 1]; // the host's, while joining
char router_teamLead = '#', router_blueLetter = 'B', router_redLetter = 'R';

void* router_heapBlock = nullptr;
HandleHeap* router_heap = nullptr;
// One buffer takes packet after packet, so whatever must outlive the handling of a packet has to
// be copied out of it, as router_QueueArrived does.
uint8_t* router_receive = nullptr;
// Scratch space shared by the 'G' senders. It is filled and handed to the network within one call,
// so nothing may expect its contents to survive the next send.
uint8_t router_send[ROUTER_PACKET_BYTES];

// A pool entry for one queued message, which owns the message handle. While the entry is free,
// next[0] links the free list instead of the arrival list, so a free entry must not be in any
// queue.
struct RouterQueueNode
{
    uint32_t prev[3];
    uint32_t next[3];
    uint32_t netClass;
    MHANDLE message;
    uint32_t type;
    uint32_t bytes;
    bool used;
    bool arrived;    // from a peer, not posted here
    NetAddress from; // the transport address it came from
};
struct Ends
{
    uint32_t head = NONE;
    uint32_t tail = NONE;
};
RouterQueueNode router_nodes[ROUTER_MAX_NODES];
// Head of the chain of unused pool entries, linked through next[0]. NONE means the pool is
// exhausted, and Router_AddMessageToQueues then tries a purge.
uint32_t router_freeNode = NONE;
// The arrival list orders waiting messages of all classes by age, for flushing and purging. The
// class lists give Router_GetMessage its oldest message at once. The handed list tracks messages
// that callers still hold.
Ends router_arrival, router_classes[NET_CLASSES], router_handed;
uint32_t router_classCount[NET_CLASSES];
// Consulted for messages from peers only. What this machine posts to itself is queued even when
// the class is ignored.
uint8_t router_ignore[NET_CLASSES];

// The table owns `copy`, which becomes null once the message has been sent. A later pass over the
// same table skips such entries.
struct MultiplexEntry
{
    uint16_t length;
    uint8_t* copy; // the first entry holds the client number in `length` and no message
};
} // namespace

// Entry 0 is the client slot, so `count` starts at 1 and the messages are entries 1 to count - 1.
// `room` is the allocated capacity in entries.
struct RouterMultiplexTable
{
    uint32_t count;
    uint32_t room;
    MultiplexEntry* entries;
};

namespace
{
// Tables wait here between Router_QueueMultiplexTable and router_SendMultiplex. Equal read and
// write positions mean empty, so one slot stays unused to tell a full ring from an empty one.
RouterMultiplexTable* router_ring[ROUTER_MULTIPLEX_RING];
uint32_t router_ringRead = 0, router_ringWrite = 0;
// While this is set, Router_PostMessage stores messages in the table instead of sending them. Code
// that really needs to send must set it aside first and put it back afterwards.
RouterMultiplexTable* router_openTable = nullptr;
uint32_t router_nextMultiplex = 0, router_lastKeepAlive = 0, router_lastChat = 0;
bool router_chatted = false;
RouterDropStats router_drops{};

SystemServices* S()
{
    return router_life.services;
}

uint32_t router_Now()
{
    return Platform_GetTime();
}

bool router_KlumpsOff()
{
    return CommandLineFlags[MAIN_OPT_NOCLUMP] != 0;
}

bool router_Empty(const NetAddress& a)
{
    return Network_IsAddressEmpty(&a) != 0;
}

bool router_Same(const NetAddress& a, const NetAddress& b)
{
    return memcmp(a.bytes, b.bytes, NET_ADDRESS_BYTES) == 0;
}

// The range test comes first, so any number taken from a message can be passed in. A slot counts
// as in use exactly when its address is not empty; the name plays no part.
bool router_Known(uint32_t client)
{
    return client < NET_CLIENTS && !router_Empty(router_clients[client].address);
}

// Whether an address is a client's of the table: only then is a line written about what it sends.
bool router_KnownAddress(const NetAddress& address)
{
    for (uint32_t c = 0; c < NET_CLIENTS; ++c)
        if (router_Known(c) && router_Same(router_clients[c].address, address)) return true;
    return false;
}

// Client numbers take 8 bits in a network id. While a join is waiting NetLocalClient is -1, which
// gives 255 here.
uint32_t router_Local8()
{
    return static_cast<uint32_t>(NetLocalClient) & 0xFF;
}

void router_Drop(uint32_t& counter)
{
    ++counter;
}

// ---- queue nodes ----

void router_ResetNodes()
{
    router_freeNode = NONE;
    // Walking down from the last entry leaves entry 0 at the head of the free list. Message
    // handles are dropped without being freed, so this suits only a pool that holds none, as at
    // startup.
    for (uint32_t i = ROUTER_MAX_NODES; i-- > 0;)
    {
        router_nodes[i] = RouterQueueNode{};
        router_nodes[i].next[0] = router_freeNode;
        router_freeNode = i;
    }
    router_arrival = Ends{};
    router_handed = Ends{};
    for (Ends& e : router_classes) e = Ends{};
    memset(router_classCount, 0, sizeof(router_classCount));
}

// Adds at the tail, so lists run oldest to newest. `k` and `e` must belong together: link slot
// LINK_CLASS, for instance, goes with the Ends of the node's own class.
void router_Append(uint32_t n, int k, Ends& e)
{
    RouterQueueNode& node = router_nodes[n];
    node.prev[k] = e.tail;
    node.next[k] = NONE;
    if (e.tail != NONE)
        router_nodes[e.tail].next[k] = n;
    else
        e.head = n;
    e.tail = n;
}

// The node must be in the list `e`. When it is the first or last one, the ends of `e` are
// rewritten, so passing another list's Ends would damage both lists.
void router_Unlink(uint32_t n, int k, Ends& e)
{
    RouterQueueNode& node = router_nodes[n];
    if (node.prev[k] != NONE)
        router_nodes[node.prev[k]].next[k] = node.next[k];
    else
        e.head = node.next[k];
    if (node.next[k] != NONE)
        router_nodes[node.next[k]].prev[k] = node.prev[k];
    else
        e.tail = node.prev[k];
    node.prev[k] = node.next[k] = NONE;
}

// The node must already be out of its lists, because wiping it loses the links its neighbours
// would need. The message handle is freed here too, so no caller may keep using it.
void router_ReleaseNode(uint32_t n)
{
    RouterQueueNode& node = router_nodes[n];
    if (node.message) Memory_FreeHandle(node.message);
    node = RouterQueueNode{};
    node.next[0] = router_freeNode;
    router_freeNode = n;
}

// Frees a queued (not handed-out) node; returns the bytes it held.
uint32_t router_FreeQueued(uint32_t n)
{
    RouterQueueNode& node = router_nodes[n];
    // Read before the release wipes the node. The node overhead is counted with the message, so
    // the total that router_PurgeHeap compares with its goal includes both.
    const uint32_t bytes = node.bytes + ROUTER_NODE_BYTES;
    router_Unlink(n, LINK_ARRIVAL, router_arrival);
    router_Unlink(n, LINK_CLASS, router_classes[node.netClass]);
    if (router_classCount[node.netClass]) --router_classCount[node.netClass];
    router_ReleaseNode(n);
    return bytes;
}

// Walks the waiting messages only. A message of these types that a caller already holds stays
// valid until Router_FreeMessage.
void router_FreeQueuedTypes(const uint32_t* types, int count)
{
    for (uint32_t n = router_arrival.head; n != NONE;)
    {
        // Taken before the node can be freed: releasing it reuses next[0], the arrival link, for
        // the free list, and the walk would wander into unused entries.
        const uint32_t next = router_nodes[n].next[LINK_ARRIVAL];
        for (int i = 0; i < count; ++i)
            if (router_nodes[n].type == types[i])
            {
                router_FreeQueued(n);
                break;
            }
        n = next;
    }
}

// ---- klumps ----

void router_ResetKlump(RouterKlump* k)
{
    memset(k, 0, sizeof(*k));
    // Byte 0 of a half is kept for the 'K' mark, so records start at 1 and a fill of 1 means that
    // nothing is waiting.
    k->reliable.fill = 1;
    k->unreliable.fill = 1;
}

// Returns the existing klump untouched, with whatever it has buffered, or a fresh one. Null means
// an invalid client, klumps switched off or no memory, so callers must test the result.
RouterKlump* router_EnsureKlump(uint32_t client)
{
    if (client >= NET_CLIENTS || router_KlumpsOff()) return nullptr;
    if (!router_klumps[client])
    {
        router_klumps[client] = static_cast<RouterKlump*>(S()->Alloc(sizeof(RouterKlump)));
        if (!router_klumps[client]) return nullptr;
        router_ResetKlump(router_klumps[client]);
    }
    return router_klumps[client];
}

// Records still buffered for the client are discarded, not sent. Calling it for a client without a
// klump does nothing.
void router_FreeKlump(uint32_t client)
{
    if (client < NET_CLIENTS && router_klumps[client])
    {
        S()->Free(router_klumps[client]);
        router_klumps[client] = nullptr;
    }
}

void router_Flush(uint32_t client, RouterKlumpHalf& half, bool reliable)
{
    // An empty half returns without touching lastFlush. After a quiet spell the age is therefore
    // already over the limit, and a new message leaves on the next pass of Router_ProcessMessages
    // instead of waiting the full period.
    if (half.fill <= 1) return;
    half.packet[0] = 'K';
    Network_SendBuffer(half.packet, half.fill, &router_clients[client].address,
                       NET_SEND_MEMBER | (reliable ? NET_SEND_RELIABLE : 0));
    if (reliable)
        S()->LogDebug(
            "router_SendClientReliableKlump: sending reliable klump size %d to client %d\n",
            static_cast<int>(half.fill), static_cast<int>(client));
    memset(half.packet, 0, sizeof(half.packet));
    // Back to just past the 'K' mark. The time stamp starts a new waiting period for the records
    // added from now on.
    half.fill = 1;
    half.lastFlush = router_Now();
}

// The caller must have checked that the message fits an empty half, as router_SendToPeer does. The
// flush below can make room only up to that size.
void router_AddToKlump(uint32_t client, bool reliable, const uint8_t* message, uint16_t n)
{
    RouterKlump* k = router_EnsureKlump(client);
    if (!k) return;
    RouterKlumpHalf& half = reliable ? k->reliable : k->unreliable;
    // Flushes what is there first when the new record would reach the limit. A record is a 2-byte
    // length and the message: 30 bytes added at fill 1 put the length at 1 and 2, the message at 3
    // to 32, and leave fill at 33.
    if (half.fill + n + 2u >= ROUTER_KLUMP_BYTES) router_Flush(client, half, reliable);
    Bytes_PutU16(half.packet + half.fill, n);
    memcpy(half.packet + half.fill + 2, message, n);
    half.fill = static_cast<uint16_t>(half.fill + n + 2);
}

// One message to one peer: its klump when it listens to klumps and the message fits, else
// a 'G' packet.
void router_SendToPeer(uint32_t client, uint32_t flags, const uint8_t* message, uint16_t length)
{
    // The reliable flag picks both the klump half and the network send flag, so reliable and
    // unreliable messages do not share a packet.
    const bool reliable = (flags & NETMSG_FLAG_RELIABLE) != 0;
    RouterKlump* k = client < NET_CLIENTS ? router_klumps[client] : nullptr;
    // A message that cannot share a half with the 'K' and its length goes alone.
    const bool fits = length + 2u + 1u < ROUTER_KLUMP_BYTES;
    // ROUTER_KLUMP_HEARD is set once a 'K' or 'T' packet from this peer has come in. Until then
    // the peer is not known to take klumps, and its messages go out singly.
    if ((flags & NETMSG_FLAG_KLUMP) && k && (k->flags & ROUTER_KLUMP_HEARD) &&
        !router_KlumpsOff() && fits)
    {
        router_AddToKlump(client, reliable, message, length);
        return;
    }
    // The mark takes one byte, so the packet is one byte longer than the message.
    // router_HandlePacket reads the message back from offset 1.
    router_send[0] = 'G';
    memcpy(router_send + 1, message, length);
    Network_SendBuffer(router_send, static_cast<uint16_t>(length + 1),
                       &router_clients[client].address,
                       NET_SEND_MEMBER | (reliable ? NET_SEND_RELIABLE : 0));
}

// ---- client table ----

void router_ResetEntry(uint32_t client)
{
    RouterClient& c = router_clients[client];
    c.name[0] = 0;
    Network_SetAddressEmpty(&c.address);
    c.lastHeard = 0;
    c.playerActor = nullptr;
    c.hasPlayer = 0;
    // The client count is not adjusted here. Both callers of router_ResetAllEntries set
    // NetClientCount themselves.
    router_FreeKlump(client);
}

void router_PostSessionDescription()
{
    if (router_isHost) IFace_PostSessionDescription();
}

void router_SortScores()
{
    Dbm_SortScores();
}

void router_PostFragUpdate()
{
    Dbm_PostFragUpdate();
}

// Numbers that may stand for a machine in the table: from the host to the last joiner without the
// reserved one. Client 0, used for broadcasts, is refused unless the host's number covers it.
bool router_AssignableClient(uint32_t client)
{
    return client >= NET_CLIENT_HOST && client <= NET_CLIENT_LAST_JOINER &&
           client != NET_CLIENT_RESERVED;
}

void router_Popup(const char* title, const char* entry)
{
    // The menu takes a list of texts ended by a null pointer.
    const char* texts[3] = {title, entry, nullptr};
    IFace_PopupMenu(texts);
}

int32_t router_GameState()
{
    return GameState;
}

// The session ends for this machine: queues freed, the popup shown, the game left.
void router_SessionEnded(const char* title)
{
    // The flag lets the flush and the popup happen once, even if several end packets arrive. The
    // game state is set again each time.
    if (!router_sessionOver)
    {
        router_sessionOver = true;
        Router_FlushQueues();
        router_Popup(title, "&6121");
    }
    Shell_SetGameState(2);
}

// ---- arriving packets ----

bool router_CheckClientRecord(const uint8_t* message, uint32_t length)
{
    uint32_t client = 0;
    // Only the form and the client number are checked on arrival. The address is judged later by
    // router_AcceptClientAddress, since records queued ahead of this one may still change the
    // table.
    if (NetMsg_BreakRouterSetClientAddr(message, length, &client, nullptr, nullptr, 0) != 0)
    {
        router_Drop(router_drops.shortPackets);
        return false;
    }
    if (!router_AssignableClient(client))
    {
        router_Drop(router_drops.badClients);
        return false;
    }
    return true;
}

// Whether a SetClientAddress may change the table: a joiner believes the host about anyone and
// a peer only about itself; the host believes a joiner only about the entry it gave it.
bool router_AcceptClientAddress(const uint8_t* message, uint32_t length, const NetAddress& from)
{
    uint32_t client = 0;
    NetAddress address;
    if (NetMsg_BreakRouterSetClientAddr(message, length, &client, &address, nullptr, 0) != 0)
    {
        router_Drop(router_drops.shortPackets);
        return false;
    }
    if (!router_AssignableClient(client))
    {
        router_Drop(router_drops.badClients);
        return false;
    }
    const RouterClient& entry = router_clients[client];
    if (router_isHost)
    {
        // On the host the record must name the address the entry already has and must come from
        // that address. Such a record can refresh the name and time of an entry but cannot move it
        // or create one.
        if (router_Known(client) && router_Same(entry.address, address) &&
            router_Same(address, from))
            return true;
        router_Drop(router_drops.forgedSources);
        return false;
    }
    // Once the host's address is known, the sender must match it. Before that, the one record
    // accepted as the host's is the one in which the sender names itself as the host, which is why
    // Router_AddClient sends that record first.
    const bool fromHost = router_Known(NET_CLIENT_HOST)
                              ? router_Same(from, router_clients[NET_CLIENT_HOST].address)
                              : (client == NET_CLIENT_HOST && router_Same(address, from));
    if (fromHost) return true;
    // A peer may fill an empty slot or refresh its own, and must name the address it sends from.
    // The last condition keeps a peer from entering this machine's own address.
    if (client != NET_CLIENT_HOST && router_Same(address, from) &&
        (!router_Known(client) || router_Same(entry.address, from)) &&
        !router_Same(address, router_own))
        return true;
    router_Drop(router_drops.forgedSources);
    return false;
}

// The acceptance test of one arriving message; counts what it drops.
bool router_Accept(const uint8_t* message, uint32_t length, const NetAddress& from)
{
    if (length < NETMSG_HEADER_BYTES || length > NETMSG_MAX_BYTES)
    {
        router_Drop(router_drops.shortPackets);
        return false;
    }
    NetMsgHeader h;
    NetMsg_ReadHeader(message, &h);
    // Class, client and type are taken from the header once and steer the rest of the tests. The
    // type is masked because the same word also carries the posting flags.
    const uint32_t cls = NetId_Class(h.destination);
    const uint32_t type = h.type & NETMSG_TYPE_MASK;
    if (router_ignore[cls] || router_sessionOver)
    {
        router_Drop(router_drops.refused);
        return false;
    }
    // Nothing is relayed: a message for another client has no business here.
    const uint32_t to = NetId_Client(h.destination);
    // Client 0 is a broadcast. A machine that is still joining has no number yet, so it cannot
    // apply this test and lets other destinations through to the later ones.
    if (NetLocalClient > 0 && to != 0 && to != router_Local8())
    {
        router_Drop(router_drops.notForUs);
        return false;
    }
    // Who may change the table is decided when it is read, against the table as it is then.
    if (type == NETMSG_SET_CLIENT_ADDRESS) return router_CheckClientRecord(message, length);
    const uint32_t source = NetId_Client(h.source);
    // Messages for the server class are taken only by client 1, the number the host gives itself
    // in Router_OpenSession.
    if (cls == NET_CLASS_SERVER)
    {
        if (NetLocalClient != 1)
        {
            router_Drop(router_drops.refused);
            return false;
        }
        // A number in the source field is not enough: when that client is in the table, the packet
        // must also come from the address stored there.
        if (router_Known(source) && !router_Same(router_clients[source].address, from))
        {
            router_Drop(router_drops.forgedSources);
            return false;
        }
        // A machine with no entry has passed no password: all it may ask for is a client number.
        if (!router_Known(source) && type != NETMSG_REQUEST_CLIENT_ID)
        {
            router_Drop(router_drops.refused);
            return false;
        }
        // The server answers a join at the address the request names: it must be the sender's.
        if (type == NETMSG_REQUEST_CLIENT_ID)
        {
            NetAddress claimed;
            // Null outputs ask the parser for the address alone. The name and version text are
            // left for whoever handles the request.
            if (NetMsg_BreakServerRequestClientID(message, length, &claimed, nullptr, 0, nullptr,
                                                  0) != 0)
            {
                router_Drop(router_drops.shortPackets);
                return false;
            }
            if (!router_Same(claimed, from))
            {
                router_Drop(router_drops.forgedSources);
                return false;
            }
        }
        return true;
    }
    // A joiner is told of a refusal before it knows the host's address.
    if (type == NETMSG_REJECT_JOIN && NetLocalClient <= 0 && source == NET_CLIENT_HOST &&
        (!router_Known(NET_CLIENT_HOST) ||
         router_Same(router_clients[NET_CLIENT_HOST].address, from)))
        return true;
    // The general rule for what is left: the source must be in the table and the packet must come
    // from its address.
    if (!router_Known(source) || !router_Same(router_clients[source].address, from))
    {
        router_Drop(router_drops.forgedSources);
        return false;
    }
    return true;
}

// Called once router_Accept has passed the message. Bytes 4 to 7 hold the source id; a source
// without a table entry is ignored.
void router_Heard(const uint8_t* message)
{
    const uint32_t source = NetId_Client(Bytes_GetU32(message + 4));
    if (router_Known(source)) router_clients[source].lastHeard = router_Now();
}

const NetAddress* router_arrivedFrom = nullptr; // set while an arrived message is queued

void router_QueueArrived(const uint8_t* message, uint32_t length, const NetAddress& from)
{
    // What arrives carries no posting flags.
    uint8_t copy[ROUTER_PACKET_BYTES];
    memcpy(copy, message, length);
    // The word at offset 12 holds the type together with flags such as reliable and klump, which
    // describe the sender's posting and mean nothing once the message is in this queue.
    Bytes_PutU32(copy + 12, Bytes_GetU32(copy + 12) & NETMSG_TYPE_MASK);
    router_arrivedFrom = &from;
    Router_AddMessageToQueues(copy, static_cast<uint16_t>(length));
    // Must be cleared again: Router_AddMessageToQueues uses this pointer to tell arrived messages
    // from local ones, and the address it points to belongs to the caller.
    router_arrivedFrom = nullptr;
}

// The node of a handed-out message.
const RouterQueueNode* router_HandedNode(MHANDLE message)
{
    // A linear search over the messages that callers hold. The returned node is valid until that
    // message is freed.
    for (uint32_t n = router_handed.head; n != NONE; n = router_nodes[n].next[LINK_HANDED])
        if (router_nodes[n].message == message) return &router_nodes[n];
    return nullptr;
}

void router_DroppedPeer(const NetAddress& from)
{
    // For a joiner the loss of the host ends the session. The host itself, and a joiner losing
    // another peer, fall through and only clear that peer's entry.
    if (router_Known(NET_CLIENT_HOST) &&
        router_Same(router_clients[NET_CLIENT_HOST].address, from) && !router_isHost)
    {
        if (!router_sessionOver)
        {
            router_sessionOver = true;
            Router_FlushQueues();
            router_Popup("&6120", "&6121");
        }
        Shell_SetGameState(2);
        return;
    }
    router_clearClientByAddress(&from);
}

// The first byte picks the kind: 'K' a klump of records, 'G' a single message, 'T' a keep-alive
// and 'S' a session notice. Messages that pass router_Accept are only queued here; they are acted
// on when their class is read.
void router_HandlePacket(const uint8_t* packet, uint32_t length, const NetAddress& from)
{
    if (length < 1)
    {
        router_Drop(router_drops.shortPackets);
        return;
    }
    switch (packet[0])
    {
        case 'K':
        {
            if (router_KlumpsOff())
            {
                router_Drop(router_drops.refused);
                return;
            }
            // A stranger's klumps are refused record by record without a line each.
            if (router_KnownAddress(from))
                S()->LogDebug("Router_GetMessage: Breaking down game klump size %d\n",
                              static_cast<int>(length));
            // Nothing past ROUTER_KLUMP_BYTES is read, since the sending side does not build
            // klumps beyond that size.
            const uint32_t limit = length < ROUTER_KLUMP_BYTES ? length : ROUTER_KLUMP_BYTES;
            uint32_t pos = 1;
            // Two bytes must remain for the length field. A record of 30 bytes at position 1 has
            // its message at 3 and moves the position to 1 + 2 + 30 = 33.
            while (pos + 2 <= limit)
            {
                const uint32_t n = Bytes_GetU16(packet + pos);
                // A zero length marks the end of the records, so padding after the last one is not
                // counted as an error.
                if (n == 0) break;
                // With a wrong length the start of the next record is unknown, so the rest of the
                // klump is given up. Records before it have already been queued.
                if (n < NETMSG_HEADER_BYTES || pos + 2 + n > limit)
                {
                    router_Drop(router_drops.badRecords);
                    break;
                }
                const uint8_t* m = packet + pos + 2;
                if (router_Accept(m, n, from))
                {
                    router_Heard(m);
                    const uint32_t source = NetId_Client(Bytes_GetU32(m + 4));
                    // A klump proves both that the peer takes klumps and that it sends them. The
                    // second flag lets Router_ProcessMessages skip keep-alives to this peer.
                    if (source < NET_CLIENTS && router_klumps[source])
                        router_klumps[source]->flags |= ROUTER_KLUMP_HEARD | ROUTER_KLUMP_SENDS;
                    router_QueueArrived(m, n, from);
                }
                // A record that router_Accept refused is stepped over in the same way, so it does
                // not cost the records behind it.
                pos += 2 + n;
            }
            return;
        }
        case 'T':
        {
            if (length < 1 + NETMSG_HEADER_BYTES)
            {
                router_Drop(router_drops.shortPackets);
                return;
            }
            // The source id follows the 'T' and the 4-byte destination, hence offset 5.
            // router_SendKeepAlive writes it at the same place.
            const uint32_t source = NetId_Client(Bytes_GetU32(packet + 5));
            if (!router_Known(source) || !router_Same(router_clients[source].address, from))
            {
                router_Drop(router_drops.forgedSources);
                return;
            }
            // Only the heard flag is set. A keep-alive does not show that this peer sends klumps,
            // so keep-alives to it go on.
            if (!router_KlumpsOff() && router_klumps[source])
                router_klumps[source]->flags |= ROUTER_KLUMP_HEARD;
            return;
        }
        case 'G':
            if (length < 1 + NETMSG_HEADER_BYTES)
            {
                router_Drop(router_drops.shortPackets);
                return;
            }
            if (router_Accept(packet + 1, length - 1, from))
            {
                router_Heard(packet + 1);
                router_QueueArrived(packet + 1, length - 1, from);
            }
            return;
        case 'S':
            // 'D' reports the peer at `from` as gone, and 'E' ends the session for this machine.
            // An 'S' with any other second letter, or with none, is counted as refused.
            if (length >= 2 && packet[1] == 'D')
            {
                router_DroppedPeer(from);
                return;
            }
            if (length >= 2 && packet[1] == 'E')
            {
                router_SessionEnded("&6130");
                return;
            }
            router_Drop(router_drops.refused);
            return;
        default:
            router_Drop(router_drops.refused);
            return;
    }
}

void router_Poll()
{
    if (!NetSessionOpen || !router_receive) return;
    for (uint32_t i = 0; i < POLL_LIMIT && NetSessionOpen; ++i)
    {
        // Passed in as the room in the buffer and returned as the packet size, so it has to be set
        // again for each packet.
        uint16_t length = ROUTER_PACKET_BYTES;
        NetAddress from;
        Network_SetAddressEmpty(&from);
        if (Network_GetBuffer(router_receive, &length, &from) != 0) break;
        if (length == 0) break;
        if (length > ROUTER_PACKET_BYTES) length = ROUTER_PACKET_BYTES;
        router_HandlePacket(router_receive, length, from);
    }
}

// ---- multiplex tables ----

void router_DestroyTable(RouterMultiplexTable* t)
{
    if (!t) return;
    // Starts at 1 because entry 0 holds the client number and no message. Entries already sent
    // have a null copy and are skipped.
    for (uint32_t i = 1; i < t->count; ++i)
        if (t->entries[i].copy) S()->Free(t->entries[i].copy);
    S()->Free(t->entries);
    S()->Free(t);
}

// A posted message re-addressed inside a table: {destination in word 0, flags and type}.
void router_SendTableEntryAlone(const MultiplexEntry& e)
{
    // Both words must be read before posting, because Router_PostMessage writes the destination
    // and the type without flags into the same buffer. The caller must have set router_openTable
    // aside, or the message would go into a table again.
    const NetId destination = Bytes_GetU32(e.copy);
    const uint32_t flagsType = Bytes_GetU32(e.copy + 12);
    Router_PostMessage(destination, flagsType, e.copy, e.length);
}

// Sends at most one multiplex packet per call, built from the oldest table in the ring. Messages
// that do not fit stay in the table, and the read position stays put until the table is empty.
void router_SendMultiplex()
{
    if (router_ringRead == router_ringWrite) return;
    RouterMultiplexTable* t = router_ring[router_ringRead];
    if (!t)
    {
        router_ringRead = (router_ringRead + 1) % ROUTER_MULTIPLEX_RING;
        return;
    }
    // Posting with a table open would add the packet to that table instead of sending it, so the
    // open one is put aside until the end.
    RouterMultiplexTable* open = router_openTable;
    router_openTable = nullptr;
    uint8_t packet[ROUTER_MULTIPLEX_BYTES] = {};
    // The first 20 bytes are the message header and, at offset 16, the record count. Two messages
    // of 30 bytes move the fill from 20 to 52 and then to 84.
    uint32_t fill = 20, count = 0;
    const NetId self = NetId_Make(NET_CLASS_ROUTER, router_Local8(), 0);
    bool remaining = false;
    for (uint32_t i = 1; i < t->count; ++i)
    {
        MultiplexEntry& e = t->entries[i];
        // An earlier call has already sent this entry when the table needed more than one packet.
        if (!e.copy) continue;
        if (20u + e.length + 2u >= ROUTER_MULTIPLEX_BYTES)
        {
            // Never fits a packet: it travels on its own.
            router_SendTableEntryAlone(e);
            S()->Free(e.copy);
            e.copy = nullptr;
            continue;
        }
        // Stops at the first message that does not fit instead of looking for a smaller one, so
        // the messages packed together keep their order. The next call goes on from here.
        if (fill + e.length + 2u >= ROUTER_MULTIPLEX_BYTES)
        {
            remaining = true;
            break;
        }
        Bytes_PutU16(packet + fill, e.length);
        memcpy(packet + fill + 2, e.copy, e.length); // router_SwapMessage leaves it unchanged
        fill += e.length + 2u;
        ++count;
        S()->Free(e.copy);
        e.copy = nullptr;
    }
    // No packet is needed when the messages that were left all travelled on their own.
    if (count)
    {
        Bytes_PutU32(packet + 4, self);
        Bytes_PutU32(packet + 8, self);
        Bytes_PutU32(packet + 16, count);
        // Entry 0 carries the receiving client in its length field, as set by
        // Router_NewMultiplexTable.
        const uint32_t client = t->entries[0].length;
        Router_PostMessage(NetId_Make(NET_CLASS_ROUTER, client, 0), NETMSG_MULTIPLEX_PACKET, packet,
                           static_cast<uint16_t>(fill));
    }
    // The slot is cleared as the ring moves on, so that Router_SysShutdown does not destroy the
    // same table twice.
    if (!remaining)
    {
        router_DestroyTable(t);
        router_ring[router_ringRead] = nullptr;
        router_ringRead = (router_ringRead + 1) % ROUTER_MULTIPLEX_RING;
    }
    router_openTable = open;
}

// The records of a multiplex packet that arrived (already checked as a whole): each goes to
// this machine's own queues, when it is for us and from the packet's sender.
void router_DeliverMultiplex(const uint8_t* m, uint32_t length, const NetAddress& from)
{
    if (length < 20)
    {
        router_Drop(router_drops.shortPackets);
        return;
    }
    const uint32_t count = Bytes_GetU32(m + 16);
    const uint32_t sender = NetId_Client(Bytes_GetU32(m + 4));
    uint32_t pos = 20;
    // The count comes from the packet, so the length is checked again before each record. A count
    // that is too large ends at the bounds test and is counted as a bad record.
    for (uint32_t i = 0; i < count; ++i)
    {
        if (pos + 2 > length)
        {
            router_Drop(router_drops.badRecords);
            return;
        }
        const uint32_t n = Bytes_GetU16(m + pos);
        if (n < NETMSG_HEADER_BYTES || pos + 2 + n > length)
        {
            router_Drop(router_drops.badRecords);
            return;
        }
        const uint8_t* r = m + pos + 2;
        // Moved on before the tests below, so that `continue` goes to the next record and not to
        // the same one.
        pos += 2 + n;
        NetMsgHeader h;
        NetMsg_ReadHeader(r, &h);
        const uint32_t to = NetId_Client(h.destination);
        const uint32_t cls = NetId_Class(h.destination);
        const uint32_t type = h.type & NETMSG_TYPE_MASK;
        // The record's source must be the client that sent the whole packet: one peer cannot pass
        // on messages in the name of another.
        if ((to != 0 && to != router_Local8()) || NetId_Client(h.source) != sender)
        {
            router_Drop(router_drops.forgedSources);
            continue;
        }
        // Records do not go through router_Accept, so its class and session rules are repeated
        // here. Address records and nested multiplex packets are refused outright.
        if (router_ignore[cls] || router_sessionOver || type == NETMSG_SET_CLIENT_ADDRESS ||
            type == NETMSG_MULTIPLEX_PACKET || (cls == NET_CLASS_SERVER && NetLocalClient != 1))
        {
            router_Drop(router_drops.refused);
            continue;
        }
        router_QueueArrived(r, n, from);
    }
}

// ---- class 3 ----

void router_PostJoinRequest();

// Reads the router's own class until it is empty. Router_GetMessage polls the network each time,
// so packets that come in during the loop are handled in the same call.
void router_ProcessClass3()
{
    MHANDLE h;
    while ((h = Router_GetMessage(NET_CLASS_ROUTER)) != nullptr)
    {
        const uint32_t length = Router_GetMessageLength(h);
        const uint8_t* m = static_cast<const uint8_t*>(S()->HandleLock(h));
        const uint32_t type = NetMsg_GetType(m);
        // Gives the sender's address and whether the message arrived or was posted here. It stays
        // valid until Router_FreeMessage at the end of the turn.
        const RouterQueueNode* node = router_HandedNode(h);
        switch (type)
        {
            case NETMSG_SET_CLIENT_ADDRESS:
            {
                // Records posted on this machine skip the test. The `break` leaves only the
                // switch, so the message is still unlocked and freed below.
                if (node && node->arrived && !router_AcceptClientAddress(m, length, node->from))
                    break;
                uint32_t client = 0;
                NetAddress address;
                char name[512];
                if (NetMsg_BreakRouterSetClientAddr(m, length, &client, &address, name,
                                                    sizeof(name)) == 0 &&
                    router_AssignableClient(client))
                {
                    // This is how a joiner learns its number: the host sends a record for every
                    // table entry, and the one carrying this machine's address names it. It also
                    // ends the wait loop in Router_OpenSession. The host keeps its own number.
                    if (router_Same(address, router_own) && !router_isHost)
                        NetLocalClient = static_cast<int32_t>(client);
                    router_SetClientEntry(client, &address, name);
                }
                break;
            }
            case NETMSG_MULTIPLEX_PACKET:
                // A multiplex packet posted to this machine by itself has no foreign sender, so
                // its own address is used.
                router_DeliverMultiplex(m, length, node ? node->from : router_own);
                break;
            case NETMSG_HEALTH_PACKET:
                break;
            case NETMSG_REJECT_JOIN:
            {
                char text[ROUTER_REJECT_BYTES];
                if (NetMsg_BreakRouterRejectJoin(m, length, text, sizeof(text)) == 0 &&
                    text[0] == NETMSG_CHALLENGE_ASK)
                {
                    // The host's challenge: the join is asked again with a digest over it.
                    if (NetLocalClient <= 0 && strlen(text + 1) == NETMSG_CHALLENGE_CHARS)
                    {
                        memcpy(router_challenge, text + 1, sizeof(router_challenge));
                        router_PostJoinRequest();
                    }
                    break;
                }
                if (NetMsg_BreakRouterRejectJoin(m, length, text, sizeof(text)) == 0)
                {
                    memcpy(router_reject, text, sizeof(router_reject));
                    char* end = nullptr;
                    // "~5132" gives id 5132, and the text is looked up in the message table.
                    // Without the '~' `end` stays null, and with no digits after it `end` equals
                    // text + 1; both keep the host's text as it came.
                    const long id = text[0] == '~' ? strtol(text + 1, &end, 10) : 0;
                    if (end && end != text + 1)
                    {
                        char looked[ROUTER_REJECT_BYTES] = {};
                        Info_GetText(static_cast<int32_t>(id), looked, sizeof(looked));
                        memcpy(router_reject, looked, sizeof(router_reject));
                        router_reject[sizeof(router_reject) - 1] = 0;
                    }
                    router_joinFailed = true;
                }
                break;
            }
            default:
                NetMsg_LogFromPeer(S()->LogError, "Router_ProcessMessages: Unhandled message %s\n",
                                   m);
                break;
        }
        // The lock taken at the top of the turn is given back before the message is freed. A new
        // case must leave through `break`, since a return would skip both steps.
        S()->HandleUnlock(h);
        Router_FreeMessage(h);
    }
}

void router_SendKeepAlive(uint32_t client)
{
    // A 'T' followed by a bare header: destination, source and origin are set and the type word
    // stays zero. The receiver looks only at the source.
    uint8_t packet[1 + NETMSG_HEADER_BYTES] = {'T'};
    const NetId self = NetId_Make(NET_CLASS_ROUTER, router_Local8(), 0);
    Bytes_PutU32(packet + 1, NetId_Make(NET_CLASS_ROUTER, client, 0));
    Bytes_PutU32(packet + 5, self);
    Bytes_PutU32(packet + 9, self);
    Network_SendBuffer(packet, sizeof(packet), &router_clients[client].address, NET_SEND_MEMBER);
}

// Fills "%s" in a message-table text with a name, without treating the text as a format.
void router_FillName(const char* format, const char* name, char* out, size_t size)
{
    size_t o = 0;
    bool filled = false;
    // Keeps one byte free for the closing zero, so long results are cut. "%s left" with the name
    // Ann becomes "Ann left"; a second "%s" or a '%' inside the name is copied as plain text.
    // `size` must be at least 1.
    for (const char* p = format; *p && o + 1 < size; ++p)
    {
        if (!filled && p[0] == '%' && p[1] == 's')
        {
            for (const char* q = name; *q && o + 1 < size; ++q) out[o++] = *q;
            filled = true;
            ++p;
            continue;
        }
        out[o++] = *p;
    }
    out[o] = 0;
}

void router_SendComment(const char* line, uint32_t client)
{
    Dbm_SendComment(line, NetId_Make(NET_CLASS_OBJECT, client, 0));
}

// On entry `value` holds the default, and it stays when the setting is missing or empty. The
// result is written back, so the setting exists after the first run. Only the first character of a
// longer setting is kept.
void router_ReadChatChar(const char* name, char* value)
{
    char text[16] = {};
    if (Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, name, text, sizeof(text)) == 0 &&
        text[0])
        *value = text[0];
    const char keep[2] = {*value, 0};
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, name, keep);
}
} // namespace

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(
    Router, router_life, Router_SysStartup, Router_SysShutdown, Router_SysSave, Router_SysRestore,
    []() { return 0; }, []() {})

int Router_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(router_life)) return 1;
    memset(router_classCount, 0, sizeof(router_classCount));
    // The heap lives inside this block, so the block is allocated first and, in
    // Router_SysShutdown, freed last.
    router_heapBlock = S()->Alloc(ROUTER_HEAP_BYTES);
    if (!router_heapBlock) S()->Fatal("Router Heap Init Failure", __FILE__, __LINE__);
    router_heap = Memory_CreateHeap(router_heapBlock, ROUTER_HEAP_BYTES, ROUTER_HEAP_HANDLES);
    if (!router_heap) S()->Fatal("Router Heap Init Failure", __FILE__, __LINE__);
    // Lets the heap call router_PurgeHeap for room, which gives up waiting messages of the
    // replaceable types.
    Memory_SetPurgeFunc(router_heap, router_PurgeHeap);
    Memory_SetPurgeThreshold(router_heap, ROUTER_PURGE_THRESHOLD);
    Network_SetAddressEmpty(&router_own);
    // Together with NetLocalClient = 1 below this describes a machine on its own: one client,
    // which is number 1.
    NetClientCount = 1;
    router_ringRead = router_ringWrite = 0;
    router_ReadChatChar("Team Chat Header Char", &router_teamLead);
    router_ReadChatChar("Blue Team Chat Header Char", &router_blueLetter);
    router_ReadChatChar("Red Team Chat Header Char", &router_redLetter);
    memset(router_ignore, 0, sizeof(router_ignore));
    memset(router_clients, 0, sizeof(router_clients));
    for (uint32_t c = NET_CLIENT_FIRST_JOINER; c < NET_CLIENTS; ++c)
        Network_SetAddressEmpty(&router_clients[c].address);
    router_ResetNodes();
    router_receive = static_cast<uint8_t*>(S()->Alloc(ROUTER_PACKET_BYTES));
    router_drops = RouterDropStats{};
    NetLocalClient = 1;
    return ModuleLife_EndStartup(router_life, router_receive != nullptr);
}

// Order matters. The network stops first, then the waiting and the handed-out messages are
// released while their heap still exists, and only then do the heap and its block go.
void Router_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(router_life)) return;
    if (router_networkStarted) Router_StopNetwork();
    Router_FlushQueues();
    // Messages that callers have not given back are released as well; their handles are invalid
    // from here on.
    for (uint32_t n = router_handed.head; n != NONE;)
    {
        const uint32_t next = router_nodes[n].next[LINK_HANDED];
        router_Unlink(n, LINK_HANDED, router_handed);
        router_ReleaseNode(n);
        n = next;
    }
    for (RouterMultiplexTable*& t : router_ring)
    {
        router_DestroyTable(t);
        t = nullptr;
    }
    router_ringRead = router_ringWrite = 0;
    for (uint32_t c = 0; c < NET_CLIENTS; ++c)
    {
        router_clients[c].name[0] = 0;
        router_FreeKlump(c);
    }
    NetClientCount = 0;
    Network_SetAddressEmpty(&router_own);
    S()->Free(router_receive);
    router_receive = nullptr;
    Memory_DestroyHeap(router_heap);
    router_heap = nullptr;
    S()->Free(router_heapBlock);
    router_heapBlock = nullptr;
}

// Tables, queues and sessions are not written. Only the "RtrB" tag is passed on, and
// Router_SysRestore must use the same one.
int Router_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(router_life, write, "RtrB");
}

int Router_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(router_life, read, "RtrB");
}

int Router_SysOpen(void)
{
    return 0;
}

int Router_SysClose(void)
{
    return 0;
}

// ---- network start and stop ----

namespace
{
// Clears the entries, klumps and scores but leaves NetClientCount alone, so the caller sets the
// count to match.
void router_ResetAllEntries()
{
    for (uint32_t c = 0; c < NET_CLIENTS; ++c)
    {
        router_ResetEntry(c);
        Dbm_ClearScore(c);
    }
}
} // namespace

// Prepares the tables for a session without opening one; that is left to Router_OpenSession. It
// does nothing when already started or before Router_SysStartup, and returns 0 in those cases too.
int Router_StartNetwork(void)
{
    if (router_networkStarted || !router_life.started) return 0;
    NetClientCount = 0;
    router_ResetAllEntries();
    router_EnsureKlump(NET_CLIENT_HOST);
    router_nextMultiplex = 0;
    router_lastChat = 0;
    router_chatted = false;
    Dbm_ClearTeamScores();
    router_sessionOver = false;
    router_isHost = false;
    NetLocalClient = 1;
    router_networkStarted = true;
    return 0;
}

void Router_NetSessionStart(void)
{
    Dbm_Reset();
    Server_ResetGame();
    Router_StartNetwork();
}

// The router closes its session before the driver is stopped. The flush comes last, so messages
// that the earlier steps leave in the queues are freed as well.
void Router_NetSessionStop(void)
{
    Router_StopNetwork();
    Server_ClearGameState();
    Dbm_FreeAll();
    Network_StopDriver();
    Router_FlushQueues();
}

// Closes the driver's session if one is open and returns the router to a machine on its own.
// Waiting messages are left alone, and both callers flush the queues afterwards.
int Router_StopNetwork(void)
{
    if (!router_networkStarted) return 0;
    if (NetSessionOpen)
    {
        Network_CloseSession();
        NetSessionOpen = false;
    }
    router_ResetAllEntries();
    // The table is empty now: no count of its clients outlives it.
    NetClientCount = 0;
    Network_SetAddressEmpty(&router_own);
    router_isHost = false;
    NetLocalClient = 1;
    router_networkStarted = false;
    return 0;
}

void Router_SetSessionPassword(const char* password)
{
    // Null clears the password, and longer ones are cut to 127 characters. A password set here
    // takes precedence over SessionPassword when joining.
    snprintf(router_password, sizeof(router_password), "%s", password ? password : "");
}

namespace
{
void router_PostJoinRequest()
{
    // Router_PostMessage refuses to send while the number is -1, so a reposted request needs 0 for
    // the time it takes to post. The -1 at the end marks the join as waiting again.
    NetLocalClient = 0;
    char version[64];
    const char* password = router_password;
    if (!password[0]) password = SessionPassword;
    // The challenge is empty for the first request. When the host has answered with one,
    // router_ProcessClass3 stores it and calls this function again, and the text then covers it.
    NetMsg_MakeJoinVersionText(password, &router_own, router_challenge, version, sizeof(version));
    uint8_t* m = NetMsg_MakeServerRequestClientID(&router_own, NetworkPlayerName, version);
    Bytes_PutU32(m + 8, Bytes_GetU32(m + 4)); // origin := source
    NetMsg_Post(NET_DEST_ALL_SERVERS, 0, m);
    NetLocalClient = -1;
}
} // namespace

// Hosts or joins a session; returns 1 on success and 0 otherwise. Hosting finishes at once, while
// joining waits in a loop until the host answers, the player gives up or the reposts run out.
int Router_OpenSession(int host, const char* sessionName)
{
    // With a session already open the call only closes it and returns 0. The caller has to call
    // again to open the new one.
    if (NetSessionOpen)
    {
        // The driver's session goes too: a router that forgot it could never open another.
        Network_CloseSession();
        NetSessionOpen = false;
        return 0;
    }
    const char* given = sessionName ? sessionName : "";
    char name[NETWORK_NAME_BYTES + 8];
    const size_t tag = strlen(NETMSG_VERSION_TAG);
    // The version tag goes after the first character: "Duel" becomes "D", the tag, then "uel". An
    // empty name gets a space in front of the tag.
    if (host)
        snprintf(name, sizeof(name), "%c%s%s", given[0] ? given[0] : ' ', NETMSG_VERSION_TAG,
                 given[0] ? given + 1 : "");
    else
    {
        // When joining, a name must carry the tag right after its first character, which keeps
        // sessions with another tag out. An empty name is allowed through.
        if (given[0] &&
            (strlen(given) < tag + 1 || strncmp(given + 1, NETMSG_VERSION_TAG, tag) != 0))
            return 0;
        snprintf(name, sizeof(name), "%s", given);
    }
    if (!NetworkPlayerName[0]) snprintf(NetworkPlayerName, NETWORK_NAME_BYTES, "No Name Guy");
    if (Network_OpenSession(host, name, NetworkPlayerName, &router_own) != 0) return 0;
    Shell_UpdateLoadScreen(908, 0, 1, 0);
    NetSessionOpen = true;
    router_sessionOver = false;

    if (host)
    {
        // The host enters itself in the table directly, since no record from elsewhere will do so.
        router_isHost = true;
        RouterClient& c = router_clients[NET_CLIENT_HOST];
        c.address = router_own;
        snprintf(c.name, sizeof(c.name), "%s", NetworkPlayerName);
        c.lastHeard = router_Now();
        NetLocalClient = 1;
        NetClientCount = 1;
        Dbm_ClearScore(NET_CLIENT_HOST);
        router_PostFragUpdate();
        return 1;
    }

    router_isHost = false;
    // Kept because a failed join passes through game state 2, and the state from before the join
    // has to come back afterwards.
    const int32_t remembered = router_GameState();
    snprintf(router_reject, sizeof(router_reject), "&5128");
    router_joinFailed = false;
    router_challenge[0] = 0;
    router_PostJoinRequest();
    uint32_t deadline = router_Now() + JOIN_WAIT;
    uint32_t reposts = 0;
    // Ends when router_ProcessClass3 assigns a number, when the join fails, or when the game state
    // becomes 2, for example because the session ended meanwhile.
    while (NetLocalClient == -1 && !router_joinFailed && router_GameState() != 2)
    {
        if (Kbd_CheckEscape()) router_joinFailed = true;
        const uint32_t now = router_Now();
        router_clients[NET_CLIENT_HOST].lastHeard = now;
        // The signed difference works across the wrap of the clock: with a deadline of 0xFFFFFFF0
        // and a time of 4 it is 20, so the deadline counts as passed.
        if (static_cast<int32_t>(now - deadline) > 0)
        {
            if (reposts < JOIN_REPOSTS)
            {
                ++reposts;
                router_PostJoinRequest();
                deadline = now + JOIN_WAIT;
            }
            else
                router_joinFailed = true;
        }
        // The answer can only be seen through this call: it reads the network and handles the
        // records that set the number or the refusal.
        Router_ProcessMessages();
        Shell_ModalService();
    }

    if (router_joinFailed)
    {
        NetLocalClient = 1;
        Network_CloseSession();
        NetSessionOpen = false;
        // When the session has already been ended, its popup is up and the queues are flushed, so
        // the refusal text is not shown on top.
        if (!router_sessionOver)
        {
            router_sessionOver = true;
            Router_FlushQueues();
            if (router_reject[0] == '$')
                Platform_ConfirmBox("%s", router_reject + 1);
            else
                router_Popup(router_reject, "&6131");
        }
        Shell_SetGameState(2);
    }
    int result = NetLocalClient != -1 && !router_joinFailed ? 1 : 0;
    // State 2 means the join was abandoned, by the failure above or by the session ending. The
    // game state is put back, and the whole network session is stopped and started afresh for a
    // next attempt.
    if (router_GameState() == 2)
    {
        result = 0;
        Shell_SetGameState(remembered);
        PrevGameState = 2;
        Router_NetSessionStop();
        router_sessionOver = false;
        Router_NetSessionStart();
    }
    if (result != 1 && NetSessionOpen)
    {
        Network_CloseSession();
        NetSessionOpen = false;
    }
    if (result != 1) NetLocalClient = 1;
    return result;
}

// ---- client table ----

int Router_AddClient(const NetAddress* address, int* isNew, const char* name)
{
    if (isNew) *isNew = 0;
    if (!address || router_Empty(*address)) return -1;
    // A machine that asks again, for example because an answer was slow, gets the number it
    // already has, with isNew left at 0 and no second entry.
    for (uint32_t c = NET_CLIENT_FIRST_JOINER; c <= NET_CLIENT_LAST_JOINER; ++c)
        if (router_Same(router_clients[c].address, *address)) return static_cast<int>(c);
    uint32_t c = NET_CLIENT_FIRST_JOINER;
    while (c <= NET_CLIENT_LAST_JOINER && router_Known(c)) ++c;
    // The search above takes the lowest free joiner number; running past the last one means that
    // the table is full.
    if (c > NET_CLIENT_LAST_JOINER) return -1;

    RouterClient& e = router_clients[c];
    e.address = *address;
    e.lastHeard = router_Now();
    snprintf(e.name, sizeof(e.name), "%s", name ? name : "");
    Dbm_ClearScore(c);
    router_SortScores();
    Dbm_AddClient(c);
    // An existing klump may hold records and flags of a previous holder of this number, so it is
    // emptied. The new client has to be heard from before it is sent klumps.
    if (RouterKlump* k = router_EnsureKlump(c)) router_ResetKlump(k);
    ++NetClientCount;
    router_PostSessionDescription();
    if (isNew) *isNew = 1;

    // Sends go to the new client alone; the other clients are not told of it here.
    auto sendRecord = [&](uint32_t client, const NetAddress& a, const char* n)
    {
        uint8_t* m = NetMsg_MakeRouterSetClientAddr(client, &a, n && n[0] ? n : "???");
        Bytes_PutU32(m, NET_DEST_HOST_ROUTER);
        Bytes_PutU32(m + 8, NET_DEST_HOST_ROUTER);
        // The joiner is now a member: the driver keeps its slot.
        NetMsg_SendRaw('G', address, NET_SEND_RELIABLE | NET_SEND_MEMBER, m);
    };
    // The host's record must go first. The joiner does not know the host's address yet, and
    // router_AcceptClientAddress takes the remaining records only from that address. The loop
    // below includes the joiner's own record, which gives it its number.
    sendRecord(NET_CLIENT_HOST, router_own, router_clients[NET_CLIENT_HOST].name);
    for (uint32_t j = NET_CLIENT_FIRST_JOINER; j <= NET_CLIENT_LAST_JOINER; ++j)
        if (router_Known(j)) sendRecord(j, router_clients[j].address, router_clients[j].name);
    router_PostFragUpdate();
    return static_cast<int>(c);
}

int router_SetClientEntry(uint32_t client, const NetAddress* address, const char* name)
{
    if (!router_AssignableClient(client) || !address) return 1;
    RouterClient& e = router_clients[client];
    // Read before the address is overwritten, because it decides whether this is a new client.
    // Refreshing an entry that is in use must not raise the count.
    const bool wasEmpty = router_Empty(e.address);
    snprintf(e.name, sizeof(e.name), "%s", name ? name : "");
    e.address = *address;
    e.lastHeard = router_Now();
    if (wasEmpty)
    {
        ++NetClientCount;
        router_PostSessionDescription();
        Dbm_AddClient(client);
        if (!router_klumps[client])
            if (RouterKlump* k = router_EnsureKlump(client)) router_ResetKlump(k);
    }
    router_SortScores();
    return 0;
}

// Takes a client out of the table along with its score entry and klump. The name stays in the
// slot, which counts as free by its empty address.
void router_clearClientAddress(uint32_t client)
{
    if (client >= NET_CLIENTS) return;
    RouterClient& e = router_clients[client];
    if (router_Empty(e.address))
    {
        S()->LogError("router_clearClientAddress: client entry %d is already empty\n",
                      static_cast<int>(client));
        return;
    }
    // A departure line is written only for a client that had a player in the game, and is
    // addressed to the local client alone.
    if (e.name[0] && e.hasPlayer)
    {
        char format[128] = {};
        Info_GetText(5123, format, sizeof(format));
        char line[256];
        router_FillName(format, e.name, line, sizeof(line));
        router_SendComment(line, router_Local8());
    }
    if (NetClientCount) --NetClientCount;
    // Emptied before the calls below, so code that looks at the table from there already finds the
    // slot free.
    Network_SetAddressEmpty(&e.address);
    e.hasPlayer = 0;
    router_PostSessionDescription();
    Dbm_RemoveClient(client);
    router_FreeKlump(client);
    router_SortScores();
    if (GameType == 5) Server_ClearHolder(client);
}

void router_clearClientByAddress(const NetAddress* address)
{
    if (address)
        for (uint32_t c = NET_CLIENT_FIRST_JOINER; c <= NET_CLIENT_LAST_JOINER; ++c)
        {
            // The machine's own entry is skipped. The host's loss on a joiner is dealt with by
            // router_DroppedPeer and does not reach this loop.
            if (c == router_Local8()) continue;
            if (router_Known(c) && router_Same(router_clients[c].address, *address))
            {
                router_clearClientAddress(c);
                return;
            }
        }
    S()->LogError("router_clearClientByAddress: Unable to find a client with address!\n");
}

void Router_AnnounceSelf(void)
{
    // Needs an open session, an assigned number and a known address; without them there is nothing
    // valid to announce.
    if (!NetSessionOpen || NetLocalClient <= 0 || router_Empty(router_own)) return;
    const uint32_t local = router_Local8();
    uint8_t* m = NetMsg_MakeRouterSetClientAddr(local, &router_own, NetworkPlayerName);
    Bytes_PutU32(m + 8, NET_DEST_ALL_ROUTERS);
    NetMsg_Post(NET_DEST_ALL_ROUTERS, 0, m);
    // A broadcast is not delivered to the sender, so the own entry is written directly.
    router_SetClientEntry(local, &router_own, NetworkPlayerName);
}

uint32_t Router_GetNumClients(void)
{
    return NetClientCount;
}

uint32_t Router_CountPlayers(void)
{
    uint32_t n = 0;
    for (uint32_t c = 1; c < NET_CLIENTS; ++c)
    {
        if (c == NET_CLIENT_RESERVED || !router_Known(c) || !router_clients[c].playerActor)
            continue;
        if (!(static_cast<Actor*>(router_clients[c].playerActor)->flags & PLAYER_GONE_FLAG)) ++n;
    }
    return n;
}

uint32_t Router_GetHighestClient(void)
{
    // The result is a client number, not a count: with clients 1 and 4 in the table it is 4. An
    // empty table gives 1.
    for (uint32_t c = NET_CLIENT_LAST_JOINER + 1; c-- > 0;)
        if (router_Known(c)) return c;
    return 1;
}

// Ends the session quietly: no popup, and the driver's session stays open. Arriving messages are
// refused from now on, until a session or the network is started again.
void Router_EndSession(void)
{
    router_sessionOver = true;
    Router_FlushQueues();
}

int Router_IsSessionOver(void)
{
    return router_sessionOver ? 1 : 0;
}

int Router_IsSessionOpen(void)
{
    return NetSessionOpen ? 1 : 0;
}

// Points into the table itself, so changes through it take effect at once. A valid number gives a
// pointer even when the slot is empty; null means only that the number is out of range.
RouterClient* Router_GetClient(uint32_t client)
{
    return client < NET_CLIENTS ? &router_clients[client] : nullptr;
}

Actor* Router_GetClientActor(uint32_t client)
{
    const RouterClient* c = Router_GetClient(client);
    return c ? static_cast<Actor*>(c->playerActor) : nullptr;
}

// Unlike Router_GetClientActor this also needs hasPlayer, which router_clearClientAddress resets
// while leaving the actor pointer in place.
Actor* Router_GetClientPlayer(uint32_t client)
{
    const RouterClient* c = Router_GetClient(client);
    return c && c->hasPlayer ? static_cast<Actor*>(c->playerActor) : nullptr;
}

void Router_SetClientPlayer(uint32_t client, Actor* actor)
{
    RouterClient* c = Router_GetClient(client);
    if (!c) return;
    c->playerActor = actor;
    // Passing null takes the actor away but keeps hasPlayer, so a client whose actor is gone for
    // the moment still gets its departure line.
    if (actor) c->hasPlayer = 1;
}

const char* Router_GetClientName(uint32_t client)
{
    const RouterClient* c = Router_GetClient(client);
    return c && c->name[0] ? c->name : nullptr;
}

int32_t Router_GetLocalClient(void)
{
    return NetLocalClient;
}

const NetAddress* Router_GetOwnAddress(void)
{
    return &router_own;
}

const char* Router_GetRejectText(void)
{
    return router_reject;
}

// Must be called when an actor goes away, or the table would keep pointing at freed memory.
// Several entries may refer to the same actor, so the loop does not stop at the first.
void Router_ActorFreed(void* actor)
{
    if (!actor) return;
    for (uint32_t c = 1; c < NET_CLIENTS; ++c)
        if (router_clients[c].playerActor == actor) router_clients[c].playerActor = nullptr;
}

// ---- posting ----

void Router_InitHeader(void* header)
{
    // The buffer must have room for a full header. The destination and type stay zero until
    // Router_PostMessage fills them in.
    memset(header, 0, NETMSG_HEADER_BYTES);
    Bytes_PutU32(static_cast<uint8_t*>(header) + 4,
                 NetId_Make(NET_CLASS_ROUTER, router_Local8(), 0));
}

// Routes one message: into the open multiplex table, to the own queues, to one peer, or to all
// peers for client 0. Returns 0 when it was taken and 1 when it was refused. The destination and
// type are written into the caller's buffer.
int Router_PostMessage(NetId destination, uint32_t flagsAndType, void* message, uint16_t length)
{
    uint8_t* m = static_cast<uint8_t*>(message);
    // With a table open the message is copied for later and the result is 0 in any case. An empty
    // message is dropped silently.
    if (router_openTable)
    {
        if (length)
            Router_AddToMultiplexTable(router_openTable, destination, flagsAndType, m, length);
        return 0;
    }
    if (!m || length < NETMSG_HEADER_BYTES || length > NETMSG_MAX_BYTES) return 1;
    const uint32_t flags = flagsAndType & (NETMSG_FLAG_RELIABLE | NETMSG_FLAG_KLUMP);
    Bytes_PutU32(m, destination);
    Bytes_PutU32(m + 12, flagsAndType & NETMSG_TYPE_MASK);
    const uint32_t client = NetId_Client(destination);
    // Without an own address or while a join is waiting nothing can be sent to others. Messages to
    // this machine itself still work, with or without a session.
    const bool cannotSend = router_Empty(router_own) || NetLocalClient == -1;
    if (client != 0)
    {
        if (client == router_Local8())
        {
            Router_AddMessageToQueues(m, length);
            return 0;
        }
        if (!router_Known(client))
        {
            S()->LogError("Router_PostMessage: Invalid client id %d.\n", static_cast<int>(client));
            return 1;
        }
        if (cannotSend || !NetSessionOpen) return 1;
        router_SendToPeer(client, flags, m, length);
        return 0;
    }
    if (cannotSend || !NetSessionOpen) return 1;
    // An unreliable broadcast is one packet with no address, left to the network to spread. Klumps
    // are not used for it.
    if (!(flags & NETMSG_FLAG_RELIABLE))
    {
        router_send[0] = 'G';
        memcpy(router_send + 1, m, length);
        Network_SendBuffer(router_send, static_cast<uint16_t>(length + 1), nullptr, 0);
        return 0;
    }
    // A reliable broadcast goes to each known peer in turn, and may share a klump where the peer
    // takes them. The local client is skipped; Router_PostMessageAndMirror is there for messages
    // it needs too.
    for (uint32_t c = 1; c < NET_CLIENTS; ++c)
    {
        if (c == NET_CLIENT_RESERVED || c == router_Local8() || !router_Known(c)) continue;
        router_SendToPeer(c, flags, m, length);
    }
    return 0;
}

void Router_PostMessageAndMirror(NetId destination, uint32_t flagsAndType, void* message,
                                 uint16_t length)
{
    // The client number is bits 11 to 18 of the id, which is the mask 0x7F800. Client 3 becomes 3
    // << 11 = 0x1800, and the other bits of the destination are kept.
    const NetId local = (destination & ~0x7F800u) | (router_Local8() << 11);
    Router_PostMessage(local, flagsAndType, message, length);
    Router_PostMessage(NetId_Broadcast(destination), flagsAndType, message, length);
}

void Router_PostActorRequestCreate(void)
{
    if (!NetSessionOpen) return;
    uint8_t* m = NetMsg_MakeRouterGeneric(NETMSG_ACTOR_REQUEST_CREATE);
    // The request to this machine has origin 0, while the one to the others below carries its own
    // object id.
    Bytes_PutU32(m + 8, 0);
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, router_Local8(), 0), 0, m);
    m = NetMsg_MakeRouterGeneric(NETMSG_ACTOR_REQUEST_CREATE);
    Bytes_PutU32(m + 8, NetId_Make(NET_CLASS_OBJECT, router_Local8(), 0));
    NetMsg_Post(NET_DEST_ALL_OBJECTS, 0, m);
}

// Copies the message into the router's heap and puts it at the end of the arrival list and its
// class list. The caller keeps its buffer. The return value is 0 even on failure; a message lost
// for lack of room shows up in the noMemory counter.
int Router_AddMessageToQueues(const void* message, uint16_t length)
{
    if (!router_heap || !message || length < NETMSG_HEADER_BYTES) return 0;
    MHANDLE h = Memory_AllocHandle(router_heap, length);
    // The pool of nodes can run out before the heap does. Asking for one byte frees the oldest
    // replaceable message, if there is one, and with it a node.
    if (h && router_freeNode == NONE) router_PurgeHeap(1);
    if (!h || router_freeNode == NONE)
    {
        if (h) Memory_FreeHandle(h);
        S()->LogError("Router_AddMessageToQueues: Memory allocation failure\n");
        router_Drop(router_drops.noMemory);
        return 0;
    }
    void* copy = Memory_LockHandle(h);
    memcpy(copy, message, length);
    Memory_UnlockHandle(h);
    const uint32_t n = router_freeNode;
    // The next free entry must be read before the node is wiped, or the rest of the free list
    // would be lost.
    router_freeNode = router_nodes[n].next[0];
    RouterQueueNode& node = router_nodes[n];
    node = RouterQueueNode{};
    // A cleared node has zeros in its links, which would point at entry 0.
    for (int k = 0; k < 3; ++k) node.prev[k] = node.next[k] = NONE;
    node.used = true;
    node.message = h;
    node.bytes = length;
    node.type = NetMsg_GetType(message);
    node.netClass = NetId_Class(Bytes_GetU32(message));
    node.arrived = router_arrivedFrom != nullptr;
    node.from = router_arrivedFrom ? *router_arrivedFrom : router_own;
    router_Append(n, LINK_ARRIVAL, router_arrival);
    router_Append(n, LINK_CLASS, router_classes[node.netClass]);
    ++router_classCount[node.netClass];
    return 0;
}

// Feeds a packet in as if the poll had read it, through the same tests and queues. The packet is
// copied where needed, so the caller may reuse its buffer.
void Router_ReceivePacket(const void* packet, uint32_t length, const NetAddress* from)
{
    if (!packet || !from) return;
    router_HandlePacket(static_cast<const uint8_t*>(packet), length, *from);
}

// Returns the oldest waiting message of the class, or null. The message then belongs to the
// caller, who must hand it back with Router_FreeMessage; until then flushing and purging leave it
// alone.
MHANDLE Router_GetMessage(uint32_t netClass)
{
    if (netClass >= NET_CLASSES) return nullptr;
    router_Poll();
    const uint32_t n = router_classes[netClass].head;
    if (n == NONE) return nullptr;
    router_Unlink(n, LINK_ARRIVAL, router_arrival);
    router_Unlink(n, LINK_CLASS, router_classes[netClass]);
    if (router_classCount[netClass]) --router_classCount[netClass];
    router_Append(n, LINK_HANDED, router_handed);
    return router_nodes[n].message;
}

uint32_t Router_GetMessageLength(MHANDLE message)
{
    // Only messages that have been handed out have a length here; null or an unknown handle gives
    // 0.
    const RouterQueueNode* node = message ? router_HandedNode(message) : nullptr;
    return node ? node->bytes : 0;
}

void Router_FreeMessage(MHANDLE message)
{
    if (!message) return;
    for (uint32_t n = router_handed.head; n != NONE; n = router_nodes[n].next[LINK_HANDED])
        if (router_nodes[n].message == message)
        {
            router_Unlink(n, LINK_HANDED, router_handed);
            router_ReleaseNode(n);
            return;
        }
}

// The periodic work: one multiplex packet, klumps that have waited long enough, keep-alives, then
// the router's own messages. It has to be called regularly, because klumps that do not fill up
// leave only from here.
int Router_ProcessMessages(void)
{
    const uint32_t now = router_Now();
    // The signed difference keeps the comparison right when the clock wraps. The next time counts
    // from now, so after a long pause there is one send and not a burst to catch up.
    if (static_cast<int32_t>(now - router_nextMultiplex) >= 0)
    {
        router_nextMultiplex = now + MULTIPLEX_PERIOD;
        router_SendMultiplex();
    }
    if (!router_KlumpsOff())
    {
        for (uint32_t c = 1; c <= NET_CLIENT_LAST_JOINER; ++c)
        {
            RouterKlump* k = router_klumps[c];
            if (!k || !router_Known(c)) continue;
            // A half last flushed at 1000 goes out from 1126 on, the first time that is more than
            // 125 later. Halves without records are left alone by router_Flush.
            if (now - k->reliable.lastFlush > KLUMP_AGE) router_Flush(c, k->reliable, true);
            if (now - k->unreliable.lastFlush > KLUMP_AGE) router_Flush(c, k->unreliable, false);
        }
        if (NetSessionOpen && now - router_lastKeepAlive > KEEPALIVE_PERIOD)
        {
            router_lastKeepAlive = now;
            for (uint32_t c = 1; c < NET_CLIENTS; ++c)
            {
                if (c == NET_CLIENT_RESERVED || c == router_Local8() || !router_Known(c)) continue;
                // A peer sends klumps only after it has heard a 'K' or 'T' from this machine.
                // Receiving its klumps therefore shows that it has, and a further keep-alive would
                // tell it nothing.
                if (router_klumps[c] && (router_klumps[c]->flags & ROUTER_KLUMP_SENDS)) continue;
                router_SendKeepAlive(c);
            }
        }
    }
    router_ProcessClass3();
    return 0;
}

// Frees the waiting messages of all classes. Messages that callers hold are in the handed list and
// stay valid, so this may be called while one is being processed.
void Router_FlushQueues(void)
{
    while (router_arrival.head != NONE) router_FreeQueued(router_arrival.head);
}

void Router_PurgeSoundMessages(void)
{
    const uint32_t types[] = {NETMSG_PLAY_SOUND_ACTOR, NETMSG_PLAY_SOUND_POSITION};
    router_FreeQueuedTypes(types, 2);
}

void Router_SetClassIgnore(uint32_t netClass, int flag)
{
    // Affects what arrives from now on; messages of the class that are already waiting are still
    // handed out.
    if (netClass < NET_CLASSES) router_ignore[netClass] = flag ? 1 : 0;
}

uint32_t Router_GetClassCount(uint32_t netClass)
{
    return netClass < NET_CLASSES ? router_classCount[netClass] : 0;
}

// Frees waiting messages of the listed types, oldest first, until at least `wanted` bytes are gone
// or none are left. Returns the bytes freed, node overhead included, which may be more than asked
// or 0. Handed-out messages are not touched.
uint32_t router_PurgeHeap(uint32_t wanted)
{
    static const uint32_t replaceable[] = {1015, 1020, 1033, 1037, 1038, 1044, 1048, 1052, 1053};
    if (wanted < 1) wanted = 1;
    uint32_t freed = 0;
    for (uint32_t n = router_arrival.head; n != NONE && freed < wanted;)
    {
        const uint32_t next = router_nodes[n].next[LINK_ARRIVAL];
        for (uint32_t t : replaceable)
            if (router_nodes[n].type == t)
            {
                freed += router_FreeQueued(n);
                break;
            }
        n = next;
    }
    return freed;
}

// ---- multiplex tables ----

RouterMultiplexTable* Router_NewMultiplexTable(uint32_t client)
{
    auto* t = static_cast<RouterMultiplexTable*>(S()->Alloc(sizeof(RouterMultiplexTable)));
    if (!t) return nullptr;
    // Starting capacity in entries, one of which is the client slot, so 15 messages fit before the
    // table grows.
    t->room = 16;
    t->entries = static_cast<MultiplexEntry*>(S()->Alloc(sizeof(MultiplexEntry) * t->room));
    if (!t->entries)
    {
        S()->Free(t);
        return nullptr;
    }
    t->count = 1;
    // The caller owns the table until it passes it to Router_QueueMultiplexTable.
    t->entries[0] = MultiplexEntry{static_cast<uint16_t>(client & 0xFF), nullptr};
    return t;
}

void Router_AddToMultiplexTable(RouterMultiplexTable* table, NetId destination,
                                uint32_t flagsAndType, const void* message, uint16_t length)
{
    if (!table || !message || length < NETMSG_HEADER_BYTES || length > NETMSG_MAX_BYTES)
    {
        S()->LogError("Router_AddToMultiplexTable: Attempt to add to a non-existent list\n");
        return;
    }
    // Capacity doubles from 16 to 32 and so on. The old array is replaced only after the new one
    // was obtained, so a failure loses the new message but keeps the earlier ones.
    if (table->count == table->room)
    {
        auto* grown = static_cast<MultiplexEntry*>(
            S()->Realloc(table->entries, sizeof(MultiplexEntry) * table->room * 2));
        if (!grown)
        {
            S()->LogError("Router_AddToMultiplexTable: Attempt to add to a non-existent list\n");
            return;
        }
        table->entries = grown;
        table->room *= 2;
    }
    auto* copy = static_cast<uint8_t*>(S()->Alloc(length));
    if (!copy)
    {
        S()->LogError("Router_AddToMultiplexTable: Attempt to add to a non-existent list\n");
        return;
    }
    memcpy(copy, message, length);
    // The destination and the flags with the type go into the copy's own header, since the entry
    // has no other place for them. router_SendTableEntryAlone reads them back, and a receiver
    // strips the flags in router_QueueArrived.
    Bytes_PutU32(copy, destination);
    Bytes_PutU32(copy + 12, flagsAndType);
    table->entries[table->count++] = MultiplexEntry{length, copy};
}

// Takes over the table: the caller must not use or free it afterwards. When the ring is full it is
// already destroyed on return.
void Router_QueueMultiplexTable(RouterMultiplexTable* table)
{
    if (!table) return;
    const uint32_t next = (router_ringWrite + 1) % ROUTER_MULTIPLEX_RING;
    if (next == router_ringRead)
    {
        // The ring is full: its messages are posted at once instead of being lost.
        RouterMultiplexTable* open = router_openTable;
        // With a table still open, posting would put the messages back into a table instead of
        // sending them.
        router_openTable = nullptr;
        for (uint32_t i = 1; i < table->count; ++i)
            if (table->entries[i].copy) router_SendTableEntryAlone(table->entries[i]);
        router_openTable = open;
        router_DestroyTable(table);
        return;
    }
    router_ring[router_ringWrite] = table;
    router_ringWrite = next;
}

RouterMultiplexTable* Router_GetOpenMultiplexTable(void)
{
    return router_openTable;
}

// Starts collecting posted messages in `table`; null goes back to direct sending. The previous
// table is neither queued nor freed, so the caller has to deal with it first.
void Router_SetOpenMultiplexTable(RouterMultiplexTable* table)
{
    router_openTable = table;
}

// ---- chat ----

void Router_SendChat(const char* text)
{
    if (!text) return;
    // On the host "BOOT:name" sends an end-of-level message to each client of that name, ignoring
    // case. The name is everything after the colon, spaces included. This is not limited by the
    // chat period and is not shown as chat.
    if (router_isHost && strncasecmp(text, "BOOT:", 5) == 0)
    {
        for (uint32_t c = 1; c < NET_CLIENTS; ++c)
        {
            if (c == NET_CLIENT_RESERVED || !router_Known(c)) continue;
            if (strcasecmp(router_clients[c].name, text + 5) != 0) continue;
            uint8_t* m = NetMsg_MakeDBMEndLevel("~5132");
            NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, c, 0), 0, m);
        }
        return;
    }
    const uint32_t now = router_Now();
    // A line sent less than 1000 after the last one is dropped without notice. router_chatted lets
    // the first line through, when there is no earlier time to compare with.
    if (router_chatted && now - router_lastChat < CHAT_PERIOD) return;
    router_chatted = true;
    router_lastChat = now;

    char line[600];
    const size_t len = strlen(text);
    if (len >= 1 && text[0] == router_teamLead)
    {
        const char* message = "";
        const char* colon = nullptr;
        // Looks for a colon before the first space. "#Red:hi" gives "hi" through the colon, while
        // "#R hello" stops at the space and takes the text from the fourth character, "hello".
        for (size_t i = 2; i < len; ++i)
        {
            if (text[i] == ' ') break;
            if (text[i] == ':')
            {
                colon = text + i;
                break;
            }
        }
        if (colon)
            message = colon + 1;
        else if (len >= 3)
            message = text + 3;
        snprintf(line, sizeof(line), "%s : %s", NetworkPlayerName, message);
        const char letter =
            len >= 2 ? static_cast<char>(toupper(static_cast<unsigned char>(text[1]))) : 0;
        // The character after the lead decides alone, in upper case: red is team 1 and blue is
        // team 2. With another letter nothing is sent.
        const uint32_t team = letter == router_redLetter ? 1 : letter == router_blueLetter ? 2 : 0;
        if (!team) return;
        for (uint32_t c = 1; c < NET_CLIENTS; ++c)
        {
            if (c == NET_CLIENT_RESERVED || !router_Known(c) || !router_clients[c].playerActor)
                continue;
            // The team is the low 4 bits of the actor's logic class.
            const uint32_t t =
                static_cast<Actor*>(router_clients[c].playerActor)->logicClass & 0xFu;
            if (t == team) router_SendComment(line, c);
        }
        return;
    }
    const char* colon = strchr(text, ':');
    // A name before a colon makes the line private, provided there is no space in it: "ann:hi" is
    // private, while "look here: hi" goes to everyone. A colon at the very start does not count.
    if (colon && colon != text && memchr(text, ' ', static_cast<size_t>(colon - text)) == nullptr)
    {
        char wanted[ROUTER_NAME_BYTES];
        size_t n = static_cast<size_t>(colon - text);
        if (n >= sizeof(wanted)) n = sizeof(wanted) - 1;
        for (size_t i = 0; i < n; ++i)
            wanted[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
        wanted[n] = 0;
        snprintf(line, sizeof(line), "%s : %s", NetworkPlayerName, colon + 1);
        for (uint32_t c = 1; c < NET_CLIENTS; ++c)
        {
            if (c == NET_CLIENT_RESERVED || !router_Known(c)) continue;
            char upper[ROUTER_NAME_BYTES];
            size_t i = 0;
            for (; router_clients[c].name[i] && i + 1 < sizeof(upper); ++i)
                upper[i] = static_cast<char>(
                    toupper(static_cast<unsigned char>(router_clients[c].name[i])));
            upper[i] = 0;
            // Part of a name is enough, ignoring case, so "ann:" reaches both Ann and Joanna. With
            // no match the line goes to nobody.
            if (strstr(upper, wanted)) router_SendComment(line, c);
        }
        return;
    }
    snprintf(line, sizeof(line), "%s : %s", NetworkPlayerName, text);
    // Client 0 reaches the others but not this machine, so the player's own copy is sent
    // separately.
    router_SendComment(line, 0);
    router_SendComment(line, router_Local8());
}

const RouterKlump* Router_GetKlump(uint32_t client)
{
    // Null for a client without a klump as well as for a number out of range.
    return client < NET_CLIENTS ? router_klumps[client] : nullptr;
}

const RouterDropStats* Router_GetDropStats(void)
{
    return &router_drops;
}

uint32_t Router_GetDroppedCount(void)
{
    const RouterDropStats& d = router_drops;
    // A counter added to RouterDropStats must be added here too, or its drops will be missing from
    // the total.
    return d.shortPackets + d.badRecords + d.forgedSources + d.badClients + d.notForUs + d.refused +
           d.noMemory;
}
