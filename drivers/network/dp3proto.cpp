/*
 * Parses received session messages into checked Dp3Message values and builds the same messages for
 * sending, each told apart by its first letter. Parsing copies nothing: `data` points into the
 * received bytes. A parsed fragment goes on to Dp3Reasm_Add, which gathers pieces in a table entry
 * until the packet is whole. Reassembly relies on the bounds the parser has checked and does not
 * repeat them, so a fragment may be added only after parsing gave None. The end of the code turns
 * result codes into text.
 */
#include "drivers/network/dp3proto.h"

#include <cstring>

#include "contracts/bytes.h"

namespace
{
// A 'C' message of a whole game packet is the largest a peer may send in one piece.
constexpr uint32_t DP3_LONGEST_MESSAGE = 6 + DP3_MAX_PACKET;

// Finishes both 'C' and 'R' messages once their heads are stripped. At least one data byte is
// required, which also makes reading data[0] valid. `out->data` stays usable only as long as the
// caller's receive buffer does.
Dp3Drop dp3_Data(const uint8_t* data, uint32_t length, Dp3Message* out)
{
    if (length == 0) return Dp3Drop::Truncated;
    // The driver's own records start with 'S'; a peer's packet that does would end or drop
    // sessions on this machine.
    if (data[0] == 'S') return Dp3Drop::ForgedRecord;
    out->data = data;
    out->dataLength = length;
    return Dp3Drop::None;
}
} // namespace

// Fills `out` while it checks, so after a drop it may hold the kind and some fields of the refused
// message; only None means that all of it was checked. Empty and Oversized return before `out` is
// touched.
Dp3Drop Dp3Proto_Parse(const uint8_t* bytes, uint32_t length, Dp3Message* out)
{
    if (!bytes || length == 0) return Dp3Drop::Empty;
    if (length > DP3_LONGEST_MESSAGE) return Dp3Drop::Oversized;
    *out = Dp3Message{};
    switch (bytes[0])
    {
        case 'C':
            out->kind = Dp3Kind::Data;
            return dp3_Data(bytes + 1, length - 1, out);
        case 'R':
            out->kind = Dp3Kind::Reliable;
            // The length is tested first because bytes[5] exists only from six bytes up. The head
            // is the letter, four bytes of sequence and an inner 'C', after which the data is
            // judged like that of a plain message.
            if (length < 6 || bytes[5] != 'C') return Dp3Drop::Truncated;
            out->sequence = Bytes_GetU32(bytes + 1);
            if (out->sequence == 0) return Dp3Drop::BadSequence;
            return dp3_Data(bytes + 6, length - 6, out);
        case 'A':
            out->kind = Dp3Kind::Ack;
            // An acknowledgement has a fixed size, so extra bytes are refused as well as missing
            // ones.
            if (length != 5) return Dp3Drop::Truncated;
            out->sequence = Bytes_GetU32(bytes + 1);
            return out->sequence == 0 ? Dp3Drop::BadSequence : Dp3Drop::None;
        case 'M':
        {
            out->kind = Dp3Kind::Fragment;
            // A fragment must carry at least one byte after its 13-byte head. Its data is not
            // tested for a leading 'S' here, because only piece 0 holds the packet's first byte;
            // Dp3Reasm_Add tests the joined packet.
            if (length <= DP3_FRAGMENT_HEAD) return Dp3Drop::Truncated;
            out->player = Bytes_GetU32(bytes + 1);
            out->number = Bytes_GetU16(bytes + 5);
            out->total = Bytes_GetU16(bytes + 7);
            out->stride = Bytes_GetU16(bytes + 9);
            out->index = bytes[11];
            out->count = bytes[12];
            out->data = bytes + DP3_FRAGMENT_HEAD;
            out->dataLength = length - DP3_FRAGMENT_HEAD;
            const uint32_t total = out->total, stride = out->stride;
            // Every number must describe one packet of at most 2048 bytes in at most 32 pieces
            // of one stride, and this piece must be exactly its part of it.
            if (total == 0 || total > DP3_MAX_PACKET || stride == 0 || stride > DP3_STRIDE ||
                out->count == 0 || out->count > DP3_MAX_FRAGMENTS || out->index >= out->count ||
                out->count != (total + stride - 1) / stride)
                return Dp3Drop::BadFragment;
            // The count test above guarantees that index * stride is below the total, so the
            // subtraction cannot wrap. With total 2048 and stride 1011 the count is (2048 + 1010)
            // / 1011 = 3: pieces 0 and 1 must hold 1011 bytes each, and piece 2, starting at 2022,
            // exactly 26.
            const uint32_t at = uint32_t(out->index) * stride;
            const uint32_t expected = total - at < stride ? total - at : stride;
            if (out->dataLength != expected) return Dp3Drop::BadFragment;
            return Dp3Drop::None;
        }
        case 'L':
            out->kind = Dp3Kind::JoinList;
            if (length < 5) return Dp3Drop::Truncated;
            out->idCount = Bytes_GetU32(bytes + 1);
            // Testing the limit first keeps 4 * idCount from overflowing. The longest list of 200
            // ids is 805 bytes.
            if (out->idCount > DP3_MAX_JOIN_IDS || length != 5 + 4 * out->idCount)
                return Dp3Drop::BadList;
            // The ids stay in message form, four bytes each, and may not be aligned for direct
            // uint32_t reads.
            out->data = bytes + 5;
            out->dataLength = length - 5;
            return Dp3Drop::None;
        case 'G':
        case 'B':
            out->kind = bytes[0] == 'G' ? Dp3Kind::JoinGood : Dp3Kind::JoinBad;
            return length == 1 ? Dp3Drop::None : Dp3Drop::Truncated;
        default:
            return Dp3Drop::UnknownKind;
    }
}

// The switch has no default, so a compiler can warn when a new Dp3Drop value lacks a name; "?"
// answers values outside the enumeration.
const char* Dp3Proto_DropName(Dp3Drop drop)
{
    switch (drop)
    {
        case Dp3Drop::None:
            return "none";
        case Dp3Drop::Empty:
            return "empty";
        case Dp3Drop::Oversized:
            return "oversized";
        case Dp3Drop::UnknownKind:
            return "unknown kind";
        case Dp3Drop::Truncated:
            return "truncated";
        case Dp3Drop::BadSequence:
            return "bad sequence";
        case Dp3Drop::BadFragment:
            return "bad fragment";
        case Dp3Drop::BadList:
            return "bad list";
        case Dp3Drop::ForgedRecord:
            return "forged record";
    }
    return "?";
}

uint32_t Dp3Proto_Data(uint8_t* out, uint32_t room, const void* data, uint32_t length)
{
    if (length + 1 > room) return 0;
    out[0] = 'C';
    // With a zero length memcpy is skipped, so `data` may then be null.
    if (length) memcpy(out + 1, data, length);
    return length + 1;
}

// Wraps a plain message behind its sequence number. Sequence 0 is not refused here, but the parser
// drops it, so callers have to number from 1.
uint32_t Dp3Proto_Reliable(uint8_t* out, uint32_t room, uint32_t sequence, const void* data,
                           uint32_t length)
{
    if (length + 6 > room) return 0;
    out[0] = 'R';
    Bytes_PutU32(out + 1, sequence);
    out[5] = 'C';
    if (length) memcpy(out + 6, data, length);
    return length + 6;
}

uint32_t Dp3Proto_Ack(uint8_t* out, uint32_t room, uint32_t sequence)
{
    if (room < 5) return 0;
    out[0] = 'A';
    Bytes_PutU32(out + 1, sequence);
    return 5;
}

// Division rounded up: 1011 bytes need one piece, 1012 need two, 2048 need three, and 0 gives
// none.
uint8_t Dp3Proto_FragmentCount(uint32_t total)
{
    return static_cast<uint8_t>((total + DP3_STRIDE - 1) / DP3_STRIDE);
}

// Builds one piece per call. To send a packet, the caller runs `index` from 0 to the fragment
// count less one with the same player, number and total, since the receiver joins pieces by those
// values.
uint32_t Dp3Proto_Fragment(uint8_t* out, uint32_t room, uint32_t player, uint16_t number,
                           const uint8_t* packet, uint16_t total, uint8_t index)
{
    const uint8_t count = Dp3Proto_FragmentCount(total);
    // This also covers an empty packet, whose count is 0, and keeps `at` below the total for the
    // subtraction that follows.
    if (index >= count) return 0;
    const uint32_t at = uint32_t(index) * DP3_STRIDE;
    const uint32_t n = total - at < DP3_STRIDE ? total - at : DP3_STRIDE;
    // A full piece is 13 + 1011 = 1024 bytes, exactly DP3_LARGEST.
    if (DP3_FRAGMENT_HEAD + n > room) return 0;
    out[0] = 'M';
    Bytes_PutU32(out + 1, player);
    Bytes_PutU16(out + 5, number);
    Bytes_PutU16(out + 7, total);
    Bytes_PutU16(out + 9, static_cast<uint16_t>(DP3_STRIDE));
    out[11] = index;
    out[12] = count;
    memcpy(out + DP3_FRAGMENT_HEAD, packet + at, n);
    return DP3_FRAGMENT_HEAD + n;
}

uint32_t Dp3Proto_JoinList(uint8_t* out, uint32_t room, const uint32_t* ids, uint32_t count)
{
    // The count is limited before it is multiplied, so the size cannot overflow.
    if (count > DP3_MAX_JOIN_IDS || 5 + 4 * count > room) return 0;
    out[0] = 'L';
    Bytes_PutU32(out + 1, count);
    for (uint32_t i = 0; i < count; ++i) Bytes_PutU32(out + 5 + 4 * i, ids[i]);
    return 5 + 4 * count;
}

// Lowering the flags is enough: Dp3Reasm_Add sets the other bookkeeping fields anew when it takes
// an entry, and old buffer bytes are overwritten before a packet completes.
void Dp3Reasm_Clear(Dp3Reassembler* table)
{
    for (Dp3Assembly& e : table->entries) e.used = false;
}

// Finds or opens the entry for this sender and packet number, stores the piece at its offset, and
// hands the packet out when the last missing piece arrives. Pieces may come in any order. `out`
// and `length` are written only on Complete.
Dp3Piece Dp3Reasm_Add(Dp3Reassembler* table, uint32_t sender, const Dp3Message& m, uint32_t now,
                      uint8_t* out, uint32_t* length)
{
    if (m.player != sender) return Dp3Piece::Forged;
    Dp3Assembly* e = nullptr;
    // At most one entry can match, because a new one is opened only when this search finds none.
    for (Dp3Assembly& a : table->entries)
        if (a.used && a.sender == sender && a.number == m.number) e = &a;
    if (!e)
    {
        for (Dp3Assembly& a : table->entries)
            if (!e && !a.used) e = &a;
        if (!e)
        {
            // Every entry busy: the one touched longest ago gives way.
            e = &table->entries[0];
            // The signed difference orders times correctly across a wrap of the 32-bit clock:
            // 0xFFFFFFF0 against 0x10 gives -32, so the first counts as older. The evicted
            // packet's pieces are lost.
            for (Dp3Assembly& a : table->entries)
                if (static_cast<int32_t>(a.last - e->last) < 0) e = &a;
        }
        // The piece that arrives first, whatever its index, fixes the total, stride and count that
        // later pieces must repeat.
        e->used = true;
        e->sender = sender;
        e->number = m.number;
        e->total = m.total;
        e->stride = m.stride;
        e->count = m.count;
        e->received = 0;
        e->mask = 0;
    }
    else if (e->total != m.total || e->stride != m.stride || e->count != m.count)
    {
        // Pieces already stored go with the entry; a later fragment with the same number starts a
        // new one.
        e->used = false;
        return Dp3Piece::Disagrees;
    }
    // Set before the duplicate test, so even a repeated piece keeps its entry from being the
    // oldest.
    e->last = now;
    // The parser keeps the index below a count of at most 32, so the shift stays within the mask.
    const uint32_t bit = 1u << m.index;
    if (e->mask & bit) return Dp3Piece::Duplicate;
    // Parsing has bound the piece inside the total; the entry agrees with it.
    memcpy(e->buffer + uint32_t(m.index) * e->stride, m.data, m.dataLength);
    e->mask |= bit;
    // Duplicates have already returned, so `received` counts distinct indexes and reaching `count`
    // means no gap is left. Three pieces arriving as 2, 0, 1 take the mask through 4, 5 and 7.
    if (++e->received < e->count) return Dp3Piece::Stored;
    // The entry is freed whether the packet is accepted or refused below; its buffer stays intact
    // for the copy.
    e->used = false;
    if (e->buffer[0] == 'S') return Dp3Piece::Forged;
    memcpy(out, e->buffer, e->total);
    *length = e->total;
    return Dp3Piece::Complete;
}

namespace
{
struct Dp3ErrorRow
{
    uint32_t code;
    const char* text;
};
// The null text ends the table, not the code 0, which is also the code of the first row.
const Dp3ErrorRow dp3_errors[] = {
    {0, "ZAVDP3: The request completed successfully."},
    {0x8877000A, "ZAVDP3: The session is full or an incorrect password was supplied."},
    {0x88770014, "ZAVDP3: The requested operation cannot be performed because there are existing "
                 "active players."},
    {0x88770005, "ZAVDP3: This object is already initialized."},
    {0x887703FC, "ZAVDP3: The application has not been started yet"},
    {0x887703E8, "ZAVDP3: The data buffer is too large to store."},
    {0x8877001E, "ZAVDP3: The supplied buffer is not large enough to contain the requested data."},
    {0x8877010E, "ZAVDP3: The DirectPlay message queue is full."},
    {0x88770028, "ZAVDP3: The player cannot be added to the session."},
    {0x88770032, "ZAVDP3: A new group cannot be created."},
    {0x8877003C, "ZAVDP3: A new player cannot be created."},
    {0x887703F2, "ZAVDP3: Can't launch the application."},
    {0x88770046, "ZAVDP3: A new session cannot be created."},
    {0x88770050, "ZAVDP3: The capabilities of the DirectPlay object have not been determined yet. "
                 "This error will occur if the DirectPlay object is implemented on a connectivity "
                 "solution that requires polling to determine available bandwidth and latency."},
    {0x8877005A, "ZAVDP3: An exception occurred when processing the request."},
    {0x80004005, "ZAVDP3: An undefined error condition occurred."},
    {0x88770078, "ZAVDP3: The flags passed to this function are invalid."},
    {0x88770406, "ZAVDP3: The interface parameter is invalid."},
    {0x88770082, "ZAVDP3: The DirectPlay object pointer is invalid."},
    {0x80070057, "ZAVDP3: One or more of the parameters passed to the function are invalid."},
    {0x88770096, "ZAVDP3: The player ID is not recognized as a valid player ID for this game "
                 "session."},
    {0x887700A0, "ZAVDP3: The communication link underneath DirectPlay is not capable of this "
                 "function."},
    {0x887700AA, "ZAVDP3: No communication link was established."},
    {0x887700BE, "ZAVDP3: There are no messages to be received."},
    {0x887700C8, "ZAVDP3: No name server (host) could be found or created. A host must exist in "
                 "order to create a player."},
    {0x887700D2, "ZAVDP3: There are no active players in the session."},
    {0x887700DC, "ZAVDP3: There are no existing sessions for this game."},
    {0x8007000E, "ZAVDP3: There is insufficient memory to perform the requested operation."},
    {0x8877012C, "ZAVDP3: A player has lost the connection to the session."},
    {0x887700E6, "ZAVDP3: The message buffer passed to the IDirectPlay2::Send method is larger "
                 "than allowed."},
    {0x887700F0, "ZAVDP3: The operation could not be completed in the specified time."},
    {0x887700FA, "ZAVDP3: The requested service provider or session is not available."},
    {0x8877041A, "ZAVDP3: An unknown application was specified."},
    {0x80004001, "ZAVDP3: The function is not available in this implementation."},
    {0x88770118, "ZAVDP3: The user canceled the connection process."},
    {0x8877042E, "ZAVDP3: This application is not properly Lobbied."},
    {10093, "A successful WSAStartup must occur before using this function."},
    {10050, "The Windows Sockets implementation has detected that the network subsystem has "
            "failed."},
    {10047, "The specified address family is not supported."},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10024, "No more file descriptors are available."},
    {10055, "No buffer space is available. The socket cannot be created."},
    {10043, "The specified protocol is not supported."},
    {10041, "The specified protocol is the wrong type for this socket."},
    {10044, "The specified socket type is not supported in this address family."},
    {0, nullptr},
};
} // namespace

// Walks the table in order and returns the first match, so code 0 gives the success text. The
// strings are constants that the caller must not free.
const char* DrvNet_Dp3ErrorText(uint32_t code)
{
    for (const Dp3ErrorRow* r = dp3_errors; r->text; ++r)
        if (r->code == code) return r->text;
    return nullptr;
}
