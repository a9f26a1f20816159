// Sessions between game processes: stands in for DirectPlay 3 (service providers, session
// enumeration, create and join, players and groups, plain and guaranteed sends, system
// messages, the lobby's connection settings). The TCP/IP and IPX providers run over UDP on
// this machine's addresses: the machine that creates a session keeps its player table on the
// service port, joiners reach it there and the members then send to each other directly.
//
// Results are DirectPlay's codes (HOST_DP_*). Every datagram is outside input: it is read
// whole by HostDp_Parse before anything acts on it, and only a session's members may speak
// in it.
#pragma once
#include <cstdint>

struct HostDpGuid
{
    uint8_t bytes[16];
};
bool HostDp_GuidEqual(const HostDpGuid& a, const HostDpGuid& b);

// Result codes.
constexpr uint32_t HOST_DP_OK = 0;
constexpr uint32_t HOST_DPERR_INVALIDPASSWORD = 0x8877000A;
constexpr uint32_t HOST_DPERR_BUFFERTOOSMALL = 0x8877001E;
constexpr uint32_t HOST_DPERR_CANTCREATEPLAYER = 0x8877003C;
constexpr uint32_t HOST_DPERR_CANTCREATESESSION = 0x88770046;
constexpr uint32_t HOST_DPERR_GENERIC = 0x80004005;
constexpr uint32_t HOST_DPERR_INVALIDPARAMS = 0x80070057;
constexpr uint32_t HOST_DPERR_INVALIDPLAYER = 0x88770096;
constexpr uint32_t HOST_DPERR_NOCONNECTION = 0x887700AA;
constexpr uint32_t HOST_DPERR_NOMESSAGES = 0x887700BE;
constexpr uint32_t HOST_DPERR_NOSESSIONS = 0x887700DC;
constexpr uint32_t HOST_DPERR_SENDTOOBIG = 0x887700E6;
constexpr uint32_t HOST_DPERR_TIMEOUT = 0x887700F0;
constexpr uint32_t HOST_DPERR_UNAVAILABLE = 0x887700FA;
constexpr uint32_t HOST_DPERR_NOTLOBBIED = 0x8877042E;

// Open flags, send flags, receive flags, enumeration flags.
constexpr uint32_t HOST_DPOPEN_JOIN = 1;
constexpr uint32_t HOST_DPOPEN_CREATE = 2;
constexpr uint32_t HOST_DPSEND_GUARANTEED = 2;
constexpr uint32_t HOST_DPRECEIVE_ALL = 1;
constexpr uint32_t HOST_DPRECEIVE_TOPLAYER = 2;
constexpr uint32_t HOST_DPENUMPLAYERS_REMOTE = 16;
constexpr uint32_t HOST_DPENUMPLAYERS_GROUP = 32;
constexpr uint32_t HOST_DPID_ALLPLAYERS = 0;
constexpr uint32_t HOST_DPID_SYSMSG = 0;

// System messages (sender HOST_DPID_SYSMSG): u32 type, u32 player kind, u32 id, the short name
// with its NUL (create only), little-endian.
constexpr uint32_t HOST_DPSYS_CREATEPLAYERORGROUP = 3;
constexpr uint32_t HOST_DPSYS_DESTROYPLAYERORGROUP = 5;
constexpr uint32_t HOST_DPSYS_SESSIONLOST = 0x31;
constexpr uint32_t HOST_DPPLAYERTYPE_PLAYER = 1;
constexpr uint32_t HOST_DPPLAYERTYPE_GROUP = 2;

constexpr uint32_t HOST_DP_NAME_BYTES = 256;
constexpr uint32_t HOST_DP_PASSWORD_BYTES = 64;
constexpr uint32_t HOST_DP_MAX_MESSAGE = 2048 + 16; // the largest payload of one send
constexpr uint32_t HOST_DP_MAX_PLAYERS = 64;        // players and groups of one session
constexpr uint32_t HOST_DP_MAX_QUEUED = 512;        // messages waiting for Receive per object

struct HostDpSessionDesc
{
    uint32_t flags;
    HostDpGuid instance;
    HostDpGuid application;
    uint32_t maxPlayers; // 0 no limit
    uint32_t currentPlayers;
    char name[HOST_DP_NAME_BYTES];
    // Never sent: a joiner proves it with a digest of the host's challenge.
    char password[HOST_DP_PASSWORD_BYTES];
};

// An auto-reset event a receive thread waits on.
struct HostEvent;
HostEvent* Host_EventCreate();
void Host_EventSet(HostEvent* event);
// True when set within `timeoutMs` (the wait resets it).
bool Host_EventWait(HostEvent* event, uint32_t timeoutMs);
void Host_EventClose(HostEvent* event);

// Service providers, in a fixed order; only the network ones can be created here.
struct HostDpProvider
{
    HostDpGuid guid;
    const char* description;
};
int Host_DpProviderCount();
const HostDpProvider* Host_DpProviderAt(int index); // null past the end
// Calls `each` for every provider until it returns false.
typedef bool (*HostDpProviderFunc)(const HostDpProvider* provider, void* user);
void Host_DpEnumerate(HostDpProviderFunc each, void* user);

// The UDP port sessions are created on (a setting, so that tests and separate installations
// can share one machine). 0 restores the default.
void Host_DpSetServicePort(uint16_t port);
uint16_t Host_DpServicePort();

struct HostDp; // one DirectPlay object of a provider
uint32_t Host_DpCreate(const HostDpGuid& provider, HostDp** out);
void Host_DpRelease(HostDp* dp);

// Calls `found` for each session of the application as its answer arrives, until the time
// is up or `found` returns false. Searched: this machine's addresses at the service port and,
// unless they are all loopback addresses, the broadcast address; or the address set by
// Host_DpSetSearchAddress.
typedef bool (*HostDpSessionFunc)(const HostDpSessionDesc* desc, void* user);
uint32_t Host_DpEnumSessions(HostDp* dp, const HostDpGuid& application, uint32_t timeoutMs,
                             HostDpSessionFunc found, void* user);
// An IPv4 address (network order) to search instead of the broadcast; 0 for the broadcast.
void Host_DpSetSearchAddress(HostDp* dp, uint32_t address);
uint32_t Host_DpOpen(HostDp* dp, const HostDpSessionDesc* desc, uint32_t flags);
uint32_t Host_DpClose(HostDp* dp);
uint32_t Host_DpGetSessionDesc(HostDp* dp, HostDpSessionDesc* out);

uint32_t Host_DpCreatePlayer(HostDp* dp, uint32_t* id, const char* shortName, const char* longName,
                             HostEvent* event);
uint32_t Host_DpDestroyPlayer(HostDp* dp, uint32_t id);
uint32_t Host_DpCreateGroup(HostDp* dp, uint32_t* id, const char* name);
uint32_t Host_DpAddPlayerToGroup(HostDp* dp, uint32_t group, uint32_t player);
typedef bool (*HostDpPlayerFunc)(uint32_t id, uint32_t kind, const char* shortName, void* user);
// Flags 0 every player; HOST_DPENUMPLAYERS_REMOTE players of other machines; with
// HOST_DPENUMPLAYERS_GROUP groups too.
uint32_t Host_DpEnumPlayers(HostDp* dp, uint32_t flags, HostDpPlayerFunc each, void* user);
uint32_t Host_DpEnumGroups(HostDp* dp, HostDpPlayerFunc each, void* user);
uint32_t Host_DpGetCaps(HostDp* dp, uint32_t* maxBufferSize);
// To one player or HOST_DPID_ALLPLAYERS (every player but the sender). Guaranteed sends are
// resent until the receiving machine acknowledges them.
uint32_t Host_DpSend(HostDp* dp, uint32_t from, uint32_t to, uint32_t flags, const void* data,
                     uint32_t size);
// The oldest message (HOST_DPRECEIVE_ALL) or the oldest to `*to` (HOST_DPRECEIVE_TOPLAYER).
// A buffer too small gets HOST_DPERR_BUFFERTOOSMALL and the size needed; the message stays.
uint32_t Host_DpReceive(HostDp* dp, uint32_t* from, uint32_t* to, uint32_t flags, void* buffer,
                        uint32_t* size);

// The lobby: connection settings a launching lobby (or a connect by address) left for the
// game. The launch descriptor comes from the environment variable DUSTREL_LOBBY: "create
// <session name>" or "join <IPv4 address> <session name>".
constexpr uint32_t HOST_DPLCONNECTION_CREATE = 2;
constexpr uint32_t HOST_DPLCONNECTION_JOIN = 1;
struct HostDpConnection
{
    uint32_t flags; // create or join
    HostDpGuid provider;
    uint32_t address; // IPv4, network order (join)
    HostDpSessionDesc session;
    char playerName[HOST_DP_NAME_BYTES];
};
struct HostDpLobby;
uint32_t Host_DpLobbyCreate(HostDpLobby** out);
void Host_DpLobbyRelease(HostDpLobby* lobby);
uint32_t Host_DpLobbyGetConnectionSettings(HostDpLobby* lobby, HostDpConnection* out);
uint32_t Host_DpLobbySetConnectionSettings(HostDpLobby* lobby, const HostDpConnection* settings);
// Opens the session of the settings through a new object of their provider.
uint32_t Host_DpLobbyConnect(HostDpLobby* lobby, HostDp** out);
// A dotted IPv4 text as the internet address of a connection.
uint32_t Host_DpLobbyCreateAddress(const char* text, uint32_t* address);
uint32_t Host_DpLobbySendMessage(HostDpLobby* lobby, const void* data, uint32_t size);
// Reads a launch descriptor text; false when it is not one.
bool HostDp_ParseLaunch(const char* text, HostDpConnection* out);

// Tests see every datagram the service sends (first transmissions, not resends) and may lose
// it: a tap that returns false drops it as the network would. Null removes the tap.
typedef bool (*HostDpTap)(const uint8_t* bytes, uint32_t length, void* user);
void Host_DpSetTap(HostDpTap tap, void* user);

// ---- the service's datagrams (exposed for the hostile-input tests) -------------------------

enum class HostDpKind : uint8_t
{
    Query = 'q',     // application GUID, nonce
    Answer = 'e',    // nonce, session record
    Join = 'j',      // instance GUID
    Challenge = 'c', // instance GUID, host nonce (16 bytes)
    Proof = 'k',     // instance GUID, digest (32 bytes)
    Welcome = 'w',   // instance GUID, player table
    Refuse = 'r',    // instance GUID, result code
    Ask = 'p',       // request id, kind, short name (a member asks for a player or group)
    Entry = 'n',     // request id, entry (a player or group was made)
    Remove = 'x',    // id (a member asks; the host tells every member)
    Leave = 'l',     // a member leaves
    End = 'z',       // the host closed the session
    Message = 'm',   // from, to, payload
    Ack = 'a'        // sequence
};

struct HostDpEntry
{
    uint32_t id;
    uint32_t kind; // HOST_DPPLAYERTYPE_*
    uint32_t ownerAddress;
    uint16_t ownerPort;
    char name[HOST_DP_NAME_BYTES];
};

// Every datagram: kind, u8 flags (bit 0 guaranteed), u32 sequence, then the kind's fields.
struct HostDpDatagram
{
    HostDpKind kind;
    bool guaranteed;
    uint32_t sequence;
    HostDpGuid guid;
    uint32_t nonce;
    uint8_t secret[32]; // challenge nonce (16) or proof digest (32)
    uint32_t code, request, from, to;
    HostDpSessionDesc session; // answer (name, players; no password)
    uint32_t entryCount;
    HostDpEntry entries[HOST_DP_MAX_PLAYERS];
    const uint8_t* payload;
    uint32_t payloadLength;
};
// True when the datagram is whole and well formed; `out` is filled.
bool HostDp_Parse(const uint8_t* bytes, uint32_t length, HostDpDatagram* out);
