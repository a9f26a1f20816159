// The Router module: the table of the clients of a networked match, hosting and joining
// sessions through the Network module, and the packet side: posting messages to the local
// queues, to one client or to everyone (alone in a 'G' packet or packed into a peer's klump),
// polling and splitting what arrives, checking who sent it, and handing it to the class
// readers. A single-player game runs through it too, on the local client alone.
//
// Everything arriving is outside input: lengths, counts, client numbers and offsets are checked
// against the packet and the tables before use, a message whose claimed source is not the
// client the transport address belongs to is dropped, and every drop is counted.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"
#include "win/src/multiplayer/netmsg.h"

constexpr uint32_t ROUTER_NAME_BYTES = 100;
constexpr uint32_t ROUTER_PACKET_BYTES = 2048;
constexpr uint32_t ROUTER_KLUMP_BYTES = 512;
constexpr uint32_t ROUTER_MULTIPLEX_BYTES = 512;
constexpr uint32_t ROUTER_MULTIPLEX_RING = 8;
constexpr uint32_t ROUTER_REJECT_BYTES = 40;
constexpr uint32_t ROUTER_HEAP_BYTES = 0x80000;
constexpr uint32_t ROUTER_HEAP_HANDLES = 0x8000;
constexpr uint32_t ROUTER_PURGE_THRESHOLD = 0x4000;
constexpr uint32_t ROUTER_NODE_BYTES = 32; // what a queue node counts for in a purge
constexpr uint32_t ROUTER_MAX_NODES = ROUTER_HEAP_HANDLES / 2;

struct RouterClient
{
    NetAddress address; // all 0xFF: the entry is empty
    uint32_t lastHeard; // ms of the platform clock
    char name[ROUTER_NAME_BYTES];
    void* playerActor;
    uint32_t hasPlayer;
};

// The klump flags.
constexpr uint8_t ROUTER_KLUMP_HEARD = 0x1; // heard in klump mode: posts with bit 30 use it
constexpr uint8_t ROUTER_KLUMP_SENDS = 0x2; // it sends klumps: no keep-alive needed

struct RouterKlumpHalf
{
    uint32_t lastFlush;
    uint16_t fill; // starts at 1: byte 0 is the 'K'
    uint8_t packet[ROUTER_KLUMP_BYTES];
};
struct RouterKlump
{
    uint8_t flags;
    RouterKlumpHalf reliable;
    RouterKlumpHalf unreliable;
};

// Why arriving packets and messages were dropped, counted.
struct RouterDropStats
{
    uint32_t shortPackets;  // too short for their kind or a header
    uint32_t badRecords;    // a klump or multiplex record beyond its packet, or too short
    uint32_t forgedSources; // the claimed source is not the sender's client
    uint32_t badClients;    // a client number out of range or not ours to set
    uint32_t notForUs;      // addressed to another client
    uint32_t refused;       // ignored class, session over, class 2 on a joiner, unknown kind
    uint32_t noMemory;      // no room to queue
};

int Router_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Router_SysTerminate(void);
int Router_SysStartup(void);
void Router_SysShutdown(void);
int Router_SysSave(SysWriteFunc write);
int Router_SysRestore(SysReadFunc read);
int Router_SysOpen(void);
int Router_SysClose(void);

int Router_StartNetwork(void);
int Router_StopNetwork(void);
// A network session's game begins afresh (scores, the request server's game, the router) and
// ends with everything it held freed and the network driver stopped.
void Router_NetSessionStart(void);
void Router_NetSessionStop(void);
// 1 when open (and, on a joiner, a client number arrived), 0 on failure.
int Router_OpenSession(int host, const char* sessionName);
// The password the user gave for the session to join (never sent: a digest travels).
void Router_SetSessionPassword(const char* password);

int Router_AddClient(const NetAddress* address, int* isNew, const char* name);
int router_SetClientEntry(uint32_t client, const NetAddress* address, const char* name);
void router_clearClientAddress(uint32_t client);
void router_clearClientByAddress(const NetAddress* address);
void Router_AnnounceSelf(void);
uint32_t Router_GetNumClients(void);
uint32_t Router_CountPlayers(void);
uint32_t Router_GetHighestClient(void);
void Router_EndSession(void);
int Router_IsSessionOver(void);
int Router_IsSessionOpen(void);
// A client's entry, or null for a number out of range.
RouterClient* Router_GetClient(uint32_t client);
// A client's player actor: the one its entry holds (null when none), and the same only while
// the entry has a player; a client number out of range has none.
struct Actor;
Actor* Router_GetClientActor(uint32_t client);
Actor* Router_GetClientPlayer(uint32_t client);
// Keeps a client's player actor in its entry (null forgets it; the entry keeps its player).
void Router_SetClientPlayer(uint32_t client, Actor* actor);
// A client's player name, null when the entry has none.
const char* Router_GetClientName(uint32_t client);
// The local client number (1 idle or host; 0 then -1 while joining).
int32_t Router_GetLocalClient(void);
const NetAddress* Router_GetOwnAddress(void);
const char* Router_GetRejectText(void);
// An actor that is deleted stops being any client's player actor.
void Router_ActorFreed(void* actor);

void Router_InitHeader(void* header);
int Router_PostMessage(NetId destination, uint32_t flagsAndType, void* message, uint16_t length);
void Router_PostMessageAndMirror(NetId destination, uint32_t flagsAndType, void* message,
                                 uint16_t length);
void Router_PostActorRequestCreate(void);
MHANDLE Router_GetMessage(uint32_t netClass);
// The length a handed-out message arrived with (its heap block may be longer); 0 for a handle
// that is not handed out.
uint32_t Router_GetMessageLength(MHANDLE message);
// Splits, checks and queues one packet as it came from the driver (what a poll does with each).
void Router_ReceivePacket(const void* packet, uint32_t length, const NetAddress* from);
void Router_FreeMessage(MHANDLE message);
int Router_AddMessageToQueues(const void* message, uint16_t length);
int Router_ProcessMessages(void);
void Router_FlushQueues(void);
void Router_PurgeSoundMessages(void);
void Router_SetClassIgnore(uint32_t netClass, int flag);
uint32_t Router_GetClassCount(uint32_t netClass);
uint32_t router_PurgeHeap(uint32_t wanted);

struct RouterMultiplexTable;
RouterMultiplexTable* Router_NewMultiplexTable(uint32_t client);
void Router_AddToMultiplexTable(RouterMultiplexTable* table, NetId destination,
                                uint32_t flagsAndType, const void* message, uint16_t length);
void Router_QueueMultiplexTable(RouterMultiplexTable* table);
// The open table: while set, posts are appended to it instead of being sent.
RouterMultiplexTable* Router_GetOpenMultiplexTable(void);
void Router_SetOpenMultiplexTable(RouterMultiplexTable* table);

void Router_SendChat(const char* text);

const RouterKlump* Router_GetKlump(uint32_t client);
const RouterDropStats* Router_GetDropStats(void);
uint32_t Router_GetDroppedCount(void);
