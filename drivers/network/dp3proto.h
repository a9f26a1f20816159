// The DirectPlay driver's framing inside session messages: plain, reliable, acknowledgement,
// fragment and join-check messages, and the reassembly of fragmented packets. Reading checks
// every length and field before anything is used; a message that fails goes no further.
#pragma once
#include <cstdint>

constexpr uint32_t DP3_LARGEST = 1024; // the largest message the driver sends
constexpr uint32_t DP3_FRAGMENT_HEAD =
    13; // 'M', u32 sender, u16 number, total, stride, index, count
constexpr uint32_t DP3_STRIDE = DP3_LARGEST - DP3_FRAGMENT_HEAD; // 1011
constexpr uint32_t DP3_MAX_PACKET = 2048;                        // a packet of the game
constexpr uint32_t DP3_MAX_FRAGMENTS = 32; // the received-fragment mask has 32 bits
constexpr uint32_t DP3_REASSEMBLIES = 10;
constexpr uint32_t DP3_MAX_JOIN_IDS = 200;

enum class Dp3Kind
{
    Data,     // 'C'
    Reliable, // 'R', sequence, 'C'
    Ack,      // 'A'
    Fragment, // 'M'
    JoinList, // 'L'
    JoinGood, // 'G'
    JoinBad   // 'B'
};

enum class Dp3Drop
{
    None,
    Empty,
    Oversized,    // longer than any message the driver makes
    UnknownKind,  // a first byte that means nothing
    Truncated,    // shorter than its kind needs, or longer than a fixed-size kind
    BadSequence,  // reliable sequence 0 (the counter starts at 1)
    BadFragment,  // a fragment whose numbers do not describe a packet it can be part of
    BadList,      // a join list whose count is not what follows, or above 200
    ForgedRecord, // data that would read as the driver's own session record
};

struct Dp3Message
{
    Dp3Kind kind;
    uint32_t sequence; // 'R', 'A'
    uint32_t player;   // 'M'
    uint16_t number, total, stride;
    uint8_t index, count;
    const uint8_t* data; // 'C' data, fragment data, or the list's ids
    uint32_t dataLength;
    uint32_t idCount; // 'L'
};

Dp3Drop Dp3Proto_Parse(const uint8_t* bytes, uint32_t length, Dp3Message* out);
const char* Dp3Proto_DropName(Dp3Drop drop);

// Builders: the message's length, 0 when it does not fit in `room`.
uint32_t Dp3Proto_Data(uint8_t* out, uint32_t room, const void* data, uint32_t length);
uint32_t Dp3Proto_Reliable(uint8_t* out, uint32_t room, uint32_t sequence, const void* data,
                           uint32_t length);
uint32_t Dp3Proto_Ack(uint8_t* out, uint32_t room, uint32_t sequence);
// Fragment `index` of a packet of `total` bytes.
uint32_t Dp3Proto_Fragment(uint8_t* out, uint32_t room, uint32_t player, uint16_t number,
                           const uint8_t* packet, uint16_t total, uint8_t index);
uint8_t Dp3Proto_FragmentCount(uint32_t total);
uint32_t Dp3Proto_JoinList(uint8_t* out, uint32_t room, const uint32_t* ids, uint32_t count);

// Reassembly of fragmented packets, one table per receiving thread.
struct Dp3Assembly
{
    bool used;
    uint32_t sender;
    uint16_t number;
    uint32_t last; // time of the last fragment
    uint16_t total, stride;
    uint8_t count, received;
    uint32_t mask;
    uint8_t buffer[DP3_MAX_PACKET];
};
struct Dp3Reassembler
{
    Dp3Assembly entries[DP3_REASSEMBLIES];
};

enum class Dp3Piece
{
    Stored,    // kept, the packet is not whole yet
    Complete,  // the packet is whole: copied out, the entry freed
    Duplicate, // an index already received
    Disagrees, // numbers that differ from the packet's first fragment: the packet is dropped
    Forged,    // a fragment naming another sender, or a packet that reads as a session record
};

void Dp3Reasm_Clear(Dp3Reassembler* table);
// `m` is a parsed fragment from player `sender`. On Complete, `out` (room DP3_MAX_PACKET)
// holds the packet and `*length` its length.
Dp3Piece Dp3Reasm_Add(Dp3Reassembler* table, uint32_t sender, const Dp3Message& m, uint32_t now,
                      uint8_t* out, uint32_t* length);

// The DirectPlay text of a result code (then nine Windows Sockets codes); null for an unknown.
const char* DrvNet_Dp3ErrorText(uint32_t code);
