/*
 * Checks received datagrams and builds the ones to send, in the caller's buffers. WsProto_Parse
 * clears most of its result, then branches on the first byte, passing 'X' to a reader of tagged
 * texts and 'S' to a reader of session changes; text and data in the result point into the
 * received bytes, which must outlive it. Builders mirror the readers field by field, so an offset
 * or byte order changed in one must change in the other. A session datagram is built first and
 * sealed with its token last, because the reader takes the token from the end.
 */
#include "drivers/network/wsproto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_socket.h"

namespace
{
// The tags are compared and copied with explicit lengths of 8, 8 and 4, so the NUL of these
// literals does not go into a datagram.
constexpr char WS_TAG_QUERY[] = "XRQGWNSK";
constexpr char WS_TAG_LIST[] = "XESLWNSK";
constexpr char WS_TAG_DESC[] = "XESD";

// High byte first: the bytes 0x14 0xBE read as 0x14BE, which is 5310.
uint16_t ws_Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint16_t ws_Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t ws_Le32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void ws_PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void ws_PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void ws_PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t ws_Le64(const uint8_t* p)
{
    uint64_t v = 0;
    // Starts at the last byte, so p[0], shifted the least, ends up lowest.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
void ws_PutLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text that ends inside the datagram: its start, or null.
const char* ws_Text(const uint8_t* bytes, uint32_t at, uint32_t length)
{
    // A text starting right at the end is refused too, since not even its NUL would fit. The
    // search for the NUL stops at the datagram's end, so later string calls on the result stay
    // inside it.
    if (at >= length) return nullptr;
    return memchr(bytes + at, 0, length - at) ? reinterpret_cast<const char*>(bytes + at) : nullptr;
}

// Eight bytes of an address inside a datagram.
bool ws_ReadAddress(const uint8_t* p, NetAddress* out)
{
    // Family bytes 00 02 and a port other than 0 are required; the IPv4 part is taken as it comes.
    if (p[0] != 0x00 || p[1] != 0x02 || ws_Be16(p + 2) == 0) return false;
    // Only eight bytes travel. The rest must be zero because WsAddr_Equal compares the whole
    // address.
    memset(out->bytes, 0, NET_ADDRESS_BYTES);
    memcpy(out->bytes, p, 8);
    return true;
}

// The length is tested before each tag comparison, so a short datagram is not read past its end.
// The kind may already be set when a later test fails, so the result counts only after
// WsDrop::None.
WsDrop ws_ParseControl(const uint8_t* b, uint32_t n, WsDatagram* out)
{
    if (n >= 8 && memcmp(b, WS_TAG_QUERY, 8) == 0)
    {
        out->kind = WsKind::Query;
        out->text = ws_Text(b, 8, n);
        return out->text ? WsDrop::None : WsDrop::Unterminated;
    }
    if (n >= 8 && memcmp(b, WS_TAG_LIST, 8) == 0)
    {
        // Even an empty name needs 11 bytes: 8 of tag, 2 of port and the NUL.
        if (n < 11) return WsDrop::Truncated;
        out->kind = WsKind::ListReply;
        out->port = ws_Be16(b + 8);
        if (out->port == 0) return WsDrop::BadAddress;
        out->text = ws_Text(b, 10, n);
        return out->text ? WsDrop::None : WsDrop::Unterminated;
    }
    if (n >= 4 && memcmp(b, WS_TAG_DESC, 4) == 0)
    {
        if (n < 5) return WsDrop::Truncated;
        out->kind = WsKind::DescReply;
        out->text = ws_Text(b, 4, n);
        return out->text ? WsDrop::None : WsDrop::Unterminated;
    }
    return WsDrop::UnknownKind;
}

WsDrop ws_ParseSession(const uint8_t* b, uint32_t n, WsDatagram* out)
{
    if (n < 2) return WsDrop::Truncated;
    // The letter is tested before the token's length, so a two-byte datagram with an unknown
    // letter is reported as Ignored and not as Truncated.
    if (b[1] != 'A' && b[1] != 'R' && b[1] != 'L' && b[1] != 'H' && b[1] != 'Q' && b[1] != 'D')
        return WsDrop::Ignored;
    // Every session datagram ends in the token of the peer it is between.
    if (n < 2 + WS_TOKEN_BYTES) return WsDrop::Truncated;
    // From here n leaves the token out, and the lengths below count just the two letters and the
    // fields. A 20-byte 'A' datagram becomes 12: letters, version and one address.
    n -= WS_TOKEN_BYTES;
    out->token = ws_Le64(b + n);
    switch (b[1])
    {
        case 'A':
            if (n != 12) return WsDrop::Truncated;
            out->kind = WsKind::PeerAdded;
            out->version = ws_Be16(b + 2);
            out->addressCount = 1;
            return ws_ReadAddress(b + 4, &out->addresses[0]) ? WsDrop::None : WsDrop::BadAddress;
        case 'R':
            if (n != 6) return WsDrop::Truncated;
            out->kind = WsKind::PeerRemoved;
            out->version = ws_Be16(b + 2);
            out->index = ws_Be16(b + 4);
            return WsDrop::None;
        case 'L':
        {
            if (n < 4) return WsDrop::Truncated;
            const uint32_t count = (n - 4) / 8;
            // The bound keeps the loop inside the address table. With n = 28 there are 3 entries;
            // n = 30 also divides to 3 but leaves 2 bytes over and is refused.
            if ((n - 4) % 8 != 0 || count == 0 || count > WS_MAX_PEERS) return WsDrop::BadList;
            out->kind = WsKind::FullList;
            out->version = ws_Be16(b + 2);
            out->addressCount = count;
            // One bad entry rejects the whole list, though the entries before it and the count are
            // already written to the result.
            for (uint32_t i = 0; i < count; ++i)
                if (!ws_ReadAddress(b + 4 + 8 * i, &out->addresses[i])) return WsDrop::BadAddress;
            return WsDrop::None;
        }
        case 'H':
            if (n != 4) return WsDrop::Truncated;
            out->kind = WsKind::KeepAlive;
            // Low byte first, unlike the versions of the other session datagrams;
            // WsProto_KeepAlive writes it the same way.
            out->version = ws_Le16(b + 2);
            return WsDrop::None;
        case 'Q':
        case 'D':
            if (n != 2) return WsDrop::Truncated;
            out->kind = b[1] == 'Q' ? WsKind::Quit : WsKind::Dissolve;
            return WsDrop::None;
        default:
            return WsDrop::Ignored;
    }
}
} // namespace

// The kind and the address table are not cleared here, so neither may be read after a failure, and
// addresses only up to the count.
WsDrop WsProto_Parse(const uint8_t* b, uint32_t n, WsDatagram* out)
{
    out->sequence = 0;
    out->version = out->index = out->port = 0;
    out->cookie = out->token = 0;
    out->data = nullptr;
    out->dataLength = 0;
    out->text = nullptr;
    out->addressCount = 0;
    if (!b || n == 0) return WsDrop::Empty;
    if (n > WS_RECEIVE_BYTES) return WsDrop::Oversized;
    switch (b[0])
    {
        case 'X':
            return ws_ParseControl(b, n, out);
        case 'G':
        case 'R':
        {
            const uint32_t head = b[0] == 'G' ? 1 : 5;
            // A header with nothing behind it is refused, which is also what makes reading the
            // first data byte below valid.
            if (n <= head) return WsDrop::Truncated;
            out->kind = b[0] == 'G' ? WsKind::Data : WsKind::Reliable;
            if (head == 5) out->sequence = ws_Le32(b + 1);
            if (head == 5 && out->sequence == 0) return WsDrop::BadSequence;
            out->data = b + head;
            out->dataLength = n - head;
            // The game reads a packet starting with 'S' as the driver's own session record (a
            // peer gone, the session ended); the game's packets never start so, so such data can
            // only be forged.
            if (out->data[0] == 'S') return WsDrop::ForgedRecord;
            return WsDrop::None;
        }
        case 'A':
            if (n != 5) return WsDrop::Truncated;
            out->kind = WsKind::Ack;
            out->sequence = ws_Le32(b + 1);
            return out->sequence ? WsDrop::None : WsDrop::BadSequence;
        case 'N':
            if (n < 2) return WsDrop::Truncated;
            // The letter is judged first and the exact length of 10 second, so an unknown letter
            // is reported as such whatever the length.
            if (b[1] != 'D' && b[1] != 'J' && b[1] != 'C') return WsDrop::UnknownKind;
            if (n != WS_COOKIE_BYTES) return WsDrop::Truncated;
            out->kind = b[1] == 'D'   ? WsKind::DescRequest
                        : b[1] == 'J' ? WsKind::JoinRequest
                                      : WsKind::Cookie;
            out->cookie = ws_Le64(b + 2);
            return WsDrop::None;
        case 'S':
            return ws_ParseSession(b, n, out);
        default:
            return WsDrop::UnknownKind;
    }
}

const char* WsProto_DropName(WsDrop drop)
{
    switch (drop)
    {
        case WsDrop::None:
            return "none";
        case WsDrop::Empty:
            return "empty";
        case WsDrop::Oversized:
            return "oversized";
        case WsDrop::UnknownKind:
            return "unknown kind";
        case WsDrop::Ignored:
            return "ignored";
        case WsDrop::Truncated:
            return "truncated";
        case WsDrop::Unterminated:
            return "unterminated";
        case WsDrop::BadAddress:
            return "bad address";
        case WsDrop::BadList:
            return "bad list";
        case WsDrop::BadSequence:
            return "bad sequence";
        case WsDrop::ForgedRecord:
            return "forged record";
    }
    return "?";
}

NetAddress WsAddr_Make(uint32_t ipv4, uint16_t port)
{
    // Starting from zeros gives the unused tail the value WsAddr_Equal relies on.
    NetAddress a{};
    a.bytes[0] = 0x00;
    a.bytes[1] = 0x02;
    ws_PutBe16(a.bytes + 2, port);
    memcpy(a.bytes + 4, &ipv4, 4); // already in network order
    return a;
}

bool WsAddr_Split(const NetAddress& address, uint32_t* ipv4, uint16_t* port)
{
    // With another family both outputs are left untouched. Otherwise the port comes back in host
    // order and the IPv4 address stays in network order.
    if (address.bytes[0] != 0x00 || address.bytes[1] != 0x02) return false;
    *port = ws_Be16(address.bytes + 2);
    memcpy(ipv4, address.bytes + 4, 4);
    return true;
}

bool WsAddr_Equal(const NetAddress& a, const NetAddress& b)
{
    return memcmp(a.bytes, b.bytes, NET_ADDRESS_BYTES) == 0;
}

NetAddress WsAddr_Empty()
{
    NetAddress a;
    // A first byte of 0xFF cannot match an address made by WsAddr_Make, whose first byte is 0.
    memset(a.bytes, 0xFF, NET_ADDRESS_BYTES);
    return a;
}

bool WsAddr_IsEmpty(const NetAddress& address)
{
    return WsAddr_Equal(address, WsAddr_Empty());
}

uint32_t WsProto_Query(uint8_t* out, uint32_t room, const char* applicationId)
{
    // Counts the NUL as well, so copying n - 8 bytes below takes the text with its end: an id of 4
    // characters gives 13 bytes.
    const uint32_t n = 8 + static_cast<uint32_t>(strlen(applicationId)) + 1;
    if (n > room) return 0;
    memcpy(out, WS_TAG_QUERY, 8);
    memcpy(out + 8, applicationId, n - 8);
    return n;
}

uint32_t WsProto_ListReply(uint8_t* out, uint32_t room, uint16_t port, const char* fullName,
                           uint32_t idLength)
{
    const uint32_t full = static_cast<uint32_t>(strlen(fullName));
    // The size follows the full name although only the part after the id is sent. A full name of
    // 10 with an id of 4 makes 21 bytes: the name at 10 to 15, zeros from 16 to 20.
    const uint32_t n = 8 + 2 + full + 1;
    // An id longer than the name would make the copied length below wrap around.
    if (n > room || idLength > full) return 0;
    memset(out, 0, n); // what follows the name's NUL is zero, never old buffer contents
    memcpy(out, WS_TAG_LIST, 8);
    ws_PutBe16(out + 8, port);
    memcpy(out + 10, fullName + idLength, full - idLength);
    return n;
}

uint32_t WsProto_DescReply(uint8_t* out, uint32_t room, const char* text, uint32_t textLength,
                           uint32_t seconds)
{
    // Leaves out the last posted byte and then cuts at an earlier NUL, which would otherwise hide
    // the time appended after it.
    uint32_t keep = textLength ? textLength - 1 : 0;
    if (const void* nul = memchr(text, 0, keep))
        keep = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
    char time[64];
    // Hours are not limited to two digits. 3725 seconds print as 01:02:05.
    const int t = snprintf(time, sizeof(time), "\nGame Time: %02u:%02u:%02u", seconds / 3600,
                           seconds / 60 % 60, seconds % 60);
    const uint32_t n = 4 + keep + static_cast<uint32_t>(t) + 1;
    if (n > room) return 0;
    memcpy(out, WS_TAG_DESC, 4);
    memcpy(out + 4, text, keep);
    memcpy(out + 4 + keep, time, static_cast<size_t>(t) + 1);
    return n;
}

uint32_t WsProto_Data(uint8_t* out, uint32_t room, const void* data, uint32_t length)
{
    // The sum is made in 64 bits because a length of 0xFFFFFFFF plus 1 would wrap to 0 and pass
    // the test.
    if (1 + static_cast<uint64_t>(length) > room) return 0;
    out[0] = 'G';
    if (length) memcpy(out + 1, data, length);
    return 1 + length;
}

// The sequence must not be 0, which WsProto_Parse refuses. The five bytes in front are the letter
// and the sequence, low byte first.
uint32_t WsProto_Reliable(uint8_t* out, uint32_t room, uint32_t sequence, const void* data,
                          uint32_t length)
{
    if (5 + static_cast<uint64_t>(length) > room) return 0;
    out[0] = 'R';
    ws_PutLe32(out + 1, sequence);
    if (length) memcpy(out + 5, data, length);
    return 5 + length;
}

uint32_t WsProto_Ack(uint8_t* out, uint32_t room, uint32_t sequence)
{
    if (room < 5) return 0;
    out[0] = 'A';
    ws_PutLe32(out + 1, sequence);
    return 5;
}

uint32_t WsProto_Pair(uint8_t* out, uint32_t room, char kind, char letter)
{
    if (room < 2) return 0;
    out[0] = static_cast<uint8_t>(kind);
    out[1] = static_cast<uint8_t>(letter);
    return 2;
}

uint32_t WsProto_Cookie(uint8_t* out, uint32_t room, char letter, uint64_t cookie)
{
    if (room < WS_COOKIE_BYTES) return 0;
    out[0] = 'N';
    out[1] = static_cast<uint8_t>(letter);
    ws_PutLe64(out + 2, cookie);
    return WS_COOKIE_BYTES;
}

uint32_t WsProto_Seal(uint8_t* out, uint32_t room, uint32_t length, uint64_t token)
{
    // A length of 0 is what a builder returns on failure, so a builder's result can be passed
    // straight in and the failure comes out again as 0.
    if (length == 0 || length + WS_TOKEN_BYTES > room) return 0;
    ws_PutLe64(out + length, token);
    return length + WS_TOKEN_BYTES;
}

uint64_t WsProto_Hash(const uint64_t key[2], const uint8_t* data, uint32_t length)
{
    // The count must stay between 1 and 63, since a shift by 64 is undefined.
    auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
    auto round = [&]()
    {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    };
    // Rounds down to whole 8-byte words; the 0 to 7 bytes left over go into the last word.
    const uint32_t whole = length & ~7u;
    for (uint32_t i = 0; i < whole; i += 8)
    {
        const uint64_t m = ws_Le64(data + i);
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    // The last word holds the low byte of the length on top and the leftover bytes below. For 12
    // bytes, whole is 8, four bytes fill the low half and the top byte is 12.
    uint64_t last = static_cast<uint64_t>(length) << 56;
    for (uint32_t i = whole; i < length; ++i)
        last |= static_cast<uint64_t>(data[i]) << (8 * (i - whole));
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t WsProto_AddressCookie(const uint64_t key[2], const NetAddress& address, uint32_t period)
{
    // Eight address bytes and the period are hashed and nothing else, so the same key, address and
    // period give the same cookie again and it need not be stored. The address's zero tail is left
    // out.
    uint8_t data[12];
    memcpy(data, address.bytes, 8);
    ws_PutLe32(data + 8, period);
    return WsProto_Hash(key, data, sizeof(data));
}

uint32_t WsProto_PeerAdded(uint8_t* out, uint32_t room, uint16_t version, const NetAddress& address)
{
    if (room < 12) return 0;
    out[0] = 'S';
    out[1] = 'A';
    ws_PutBe16(out + 2, version);
    memcpy(out + 4, address.bytes, 8);
    return 12;
}

uint32_t WsProto_PeerRemoved(uint8_t* out, uint32_t room, uint16_t version, uint16_t index)
{
    if (room < 6) return 0;
    out[0] = 'S';
    out[1] = 'R';
    ws_PutBe16(out + 2, version);
    ws_PutBe16(out + 4, index);
    return 6;
}

uint32_t WsProto_FullList(uint8_t* out, uint32_t room, uint16_t version,
                          const NetAddress* addresses, uint32_t count)
{
    const uint32_t n = 4 + 8 * count;
    // A count large enough to make n wrap is also above WS_MAX_PEERS, so testing the count here
    // covers it.
    if (count > WS_MAX_PEERS || n > room) return 0;
    out[0] = 'S';
    out[1] = 'L';
    ws_PutBe16(out + 2, version);
    for (uint32_t i = 0; i < count; ++i) memcpy(out + 4 + 8 * i, addresses[i].bytes, 8);
    return n;
}

uint32_t WsProto_KeepAlive(uint8_t* out, uint32_t room, uint16_t version)
{
    if (room < 4) return 0;
    out[0] = 'S';
    out[1] = 'H';
    ws_PutLe16(out + 2, version);
    return 4;
}

uint16_t WsProto_NextVersion(uint16_t version)
{
    // Skips 0xFFFF, which is WS_NO_LIST. Given 0xFFFF itself, the addition wraps to 0, so a peer
    // without a list also expects 0 next.
    return version == 0xFFFE ? 0 : static_cast<uint16_t>(version + 1);
}

uint32_t WsNet_BestLocalAddress(const uint32_t* addresses, int count, uint32_t preferred)
{
    if (count <= 0) return preferred;
    if (count == 1) return addresses[0];
    // Puts the first octet into the top bits, so that counting leading zeros of a difference
    // counts shared leading address bits.
    auto host = [](uint32_t a)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    const uint32_t want = host(preferred);
    int best = -1, bestBits = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t diff = host(addresses[i]) ^ want;
        const int bits = diff == 0 ? 32 : __builtin_clz(diff);
        // Strictly greater, starting from 0: a tie keeps the earlier address, and one that shares
        // no bit is not chosen.
        if (bits > bestBits)
        {
            bestBits = bits;
            best = i;
        }
    }
    return best < 0 ? preferred : addresses[best];
}

const NetAddress* DrvNet_NextHeartBeatAddress(const char** cursor)
{
    // The returned pointer leads here and the next call overwrites it, so a caller has to finish
    // with one address before asking for another.
    static NetAddress result;
    while (cursor && *cursor)
    {
        // The cursor is moved past the item before the item is judged, so skipping a bad one still
        // makes progress.
        const char* item = *cursor;
        const char* comma = strchr(item, ',');
        const size_t len = comma ? static_cast<size_t>(comma - item) : strlen(item);
        *cursor = comma ? comma + 1 : nullptr;
        // An empty remainder ends the walk, while an empty item between two commas falls through
        // and is skipped for having no colon.
        if (len == 0 && !comma) break;
        const std::string text(item, len);
        const size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        const std::string hostPart = text.substr(0, colon);
        // Reading stops at the first character that is not a digit, so "2300 x" gives port 2300.
        const unsigned long port = strtoul(text.c_str() + colon + 1, nullptr, 10);
        uint32_t ip = 0;
        if (port == 0 || port > 0xFFFF || Host_ResolveIPv4(hostPart.c_str(), &ip) != 0) continue;
        result = WsAddr_Make(ip, static_cast<uint16_t>(port));
        return &result;
    }
    if (cursor) *cursor = nullptr;
    return nullptr;
}

namespace
{
struct WsErrorText
{
    int code;
    const char* text;
};
constexpr char WS_NO_TCP[] = "WinSock could not start because the TCP/IP protocol is not installed "
                             "on your computer.  Please consult your documentation on how to "
                             "accomplish this.";
// Searched from the top, the first entry with the code decides. The null text ends the table.
const WsErrorText ws_errors[] = {
    {10093, "A successful WSAStartup must occur before using this function."},
    {10050, "The Windows Sockets implementation has detected that the network subsystem has "
            "failed."},
    {10047, WS_NO_TCP},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10024, "No more file descriptors are available."},
    {10055, "No buffer space is available. The socket cannot be created."},
    {10043, WS_NO_TCP},
    {10041, "The specified protocol is the wrong type for this socket."},
    {10044, "The specified socket type is not supported in this address family."},
    {10013, "The requested address is a broadcast address, but the appropriate flag was not set."},
    {10004, "The (blocking) call was canceled using WSACancelBlockingCall."},
    {10014, "The buf or to parameters are not part of the user address space, or the to argument "
            "is too small (less than the size of a socket address structure)."},
    {10052, "The connection must be reset because the Windows Sockets implementation dropped it."},
    {10057, "The socket is not connected (SOCK_STREAM only)."},
    {10038, "The descriptor is not a socket."},
    {10045, "MSG_OOB was specified, but the socket is not of type SOCK_STREAM."},
    {10058, "The socket has been shut down; it is not possible to sendto on a socket after "
            "shutdown has been invoked with how set to 1 or 2."},
    {10035, "The socket is marked as nonblocking and the requested operation would block."},
    {10040, "The socket is of type SOCK_DGRAM, and the datagram is larger than the maximum "
            "supported by the Windows Sockets implementation."},
    {10053, "The virtual circuit was aborted due to timeout or other failure."},
    {10054, "The virtual circuit was reset by the remote side."},
    {10049, "The specified address is not available from the local computer."},
    {10047, "Addresses in the specified family cannot be used with this socket."},
    {10039, "A destination address is required."},
    {10051, "The network can't be reached from this host at this time."},
    {0, nullptr}};
} // namespace

const char* DrvNet_ErrorText(int code)
{
    // The loop ends on the null text and not on the code, so asking for code 0 gives null.
    for (const WsErrorText* e = ws_errors; e->text; ++e)
        if (e->code == code) return e->text;
    return nullptr;
}
