// The sockets driver's datagrams: building each kind and reading a received one. Reading
// checks every length, kind and address before anything is used; a datagram that fails is
// reported with the reason and goes no further.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"

constexpr uint16_t WS_DEFAULT_PORT = 5310;
constexpr uint32_t WS_BUILD_BYTES = 2048;   // datagrams are built in this much
constexpr uint32_t WS_RECEIVE_BYTES = 1100; // and read into this much; longer ones are lost
constexpr uint32_t WS_MAX_PEERS = 64;
constexpr uint32_t WS_MAX_WAITING = 8; // joined slots the game has not taken as members yet
constexpr uint32_t WS_NAME_BYTES = 48; // a found session's name, NUL included
constexpr uint16_t WS_NO_LIST = 0xFFFF;
// A search pads its query to this length: a host answers a query no shorter than its reply,
// so no one gets more back than it sent.
constexpr uint32_t WS_QUERY_BYTES = 256;
constexpr uint32_t WS_COOKIE_BYTES = 10; // 'N','C' / 'N','J' / 'N','D' and a 64-bit cookie
constexpr uint32_t WS_TOKEN_BYTES = 8;   // the session token that ends every 'S' datagram

enum class WsKind
{
    Query,       // "XRQGWNSK" application id
    ListReply,   // "XESLWNSK" port, name
    DescReply,   // "XESD" text
    Data,        // 'G'
    Reliable,    // 'R'
    Ack,         // 'A'
    DescRequest, // 'N','D' cookie
    JoinRequest, // 'N','J' cookie
    Cookie,      // 'N','C' cookie: the host's answer to a stranger
    PeerAdded,   // 'S','A'
    PeerRemoved, // 'S','R'
    FullList,    // 'S','L'
    KeepAlive,   // 'S','H'
    Quit,        // 'S','Q'
    Dissolve     // 'S','D'
};

enum class WsDrop
{
    None,
    Empty,
    Oversized,    // longer than the receive buffer
    UnknownKind,  // a first byte (or 'X' tag, 'N' letter) that means nothing
    Ignored,      // an 'S' letter that does not act
    Truncated,    // shorter than its kind needs (or longer than a fixed-size kind)
    Unterminated, // a text without its NUL inside the datagram
    BadAddress,   // an address whose family is not 2 or whose port is 0
    BadList,      // a full list with no entry, more than the table holds, or a ragged tail
    BadSequence,  // reliable sequence 0 (the counter starts at 1)
    ForgedRecord  // data that would read as the driver's own session record
};

struct WsDatagram
{
    WsKind kind;
    uint32_t sequence; // 'R', 'A'
    uint16_t version;  // 'S','A' 'S','R' 'S','L' 'S','H'
    uint16_t index;    // 'S','R'
    uint16_t port;     // list reply
    uint64_t cookie;   // 'N' kinds
    uint64_t token;    // 'S' kinds: the peer's session token
    const uint8_t* data;
    uint32_t dataLength;
    const char* text; // terminated inside the datagram
    uint32_t addressCount;
    NetAddress addresses[WS_MAX_PEERS];
};

WsDrop WsProto_Parse(const uint8_t* bytes, uint32_t length, WsDatagram* out);
const char* WsProto_DropName(WsDrop drop);

// NetAddress of the sockets driver: family 2 big-endian, port big-endian, IPv4, eight zeros.
NetAddress WsAddr_Make(uint32_t ipv4, uint16_t port); // ipv4 in network order, port host order
bool WsAddr_Split(const NetAddress& address, uint32_t* ipv4, uint16_t* port);
bool WsAddr_Equal(const NetAddress& a, const NetAddress& b);
bool WsAddr_IsEmpty(const NetAddress& address); // sixteen 0xFF
NetAddress WsAddr_Empty();

// Builders: the datagram's length, 0 when it does not fit in `room`.
uint32_t WsProto_Query(uint8_t* out, uint32_t room, const char* applicationId);
// The reply is 8 + 2 + strlen(fullName) + 1 bytes; the bytes after the name's NUL are zero.
uint32_t WsProto_ListReply(uint8_t* out, uint32_t room, uint16_t port, const char* fullName,
                           uint32_t idLength);
// "XESD", the posted text without its last byte, the game time, NUL.
uint32_t WsProto_DescReply(uint8_t* out, uint32_t room, const char* text, uint32_t textLength,
                           uint32_t seconds);
uint32_t WsProto_Data(uint8_t* out, uint32_t room, const void* data, uint32_t length);
uint32_t WsProto_Reliable(uint8_t* out, uint32_t room, uint32_t sequence, const void* data,
                          uint32_t length);
uint32_t WsProto_Ack(uint8_t* out, uint32_t room, uint32_t sequence);
uint32_t WsProto_Pair(uint8_t* out, uint32_t room, char kind, char letter); // S,Q S,D (sealed)
// 'N' and a letter (J, D or C) with a cookie: 10 bytes.
uint32_t WsProto_Cookie(uint8_t* out, uint32_t room, char letter, uint64_t cookie);
// Appends the session token to an 'S' datagram of `length` bytes: the new length, 0 when it
// does not fit.
uint32_t WsProto_Seal(uint8_t* out, uint32_t room, uint32_t length, uint64_t token);
uint32_t WsProto_PeerAdded(uint8_t* out, uint32_t room, uint16_t version,
                           const NetAddress& address);
uint32_t WsProto_PeerRemoved(uint8_t* out, uint32_t room, uint16_t version, uint16_t index);
uint32_t WsProto_FullList(uint8_t* out, uint32_t room, uint16_t version,
                          const NetAddress* addresses, uint32_t count);
uint32_t WsProto_KeepAlive(uint8_t* out, uint32_t room, uint16_t version);

// SipHash-2-4 of `length` bytes under a 128-bit key: the host's cookies and tokens.
uint64_t WsProto_Hash(const uint64_t key[2], const uint8_t* data, uint32_t length);
// The cookie of an address for one period of the host's secret.
uint64_t WsProto_AddressCookie(const uint64_t key[2], const NetAddress& address, uint32_t period);

// The version a peer at `version` expects next (after 0xFFFE comes 0).
uint16_t WsProto_NextVersion(uint16_t version);

// The local address sharing the most leading bits with `preferred` (both network order); the
// first of equals wins; `preferred` itself when none shares the first bit. One address is
// taken as it is.
uint32_t WsNet_BestLocalAddress(const uint32_t* addresses, int count, uint32_t preferred);

// The next "host:port" item of a comma-separated list; the cursor moves on (null at the end).
// Items without ':', with a host that does not resolve or with port 0 are skipped. Null when
// the list has no good item left.
const NetAddress* DrvNet_NextHeartBeatAddress(const char** cursor);

// The Windows Sockets text of an error code; null for an unknown one.
const char* DrvNet_ErrorText(int code);
