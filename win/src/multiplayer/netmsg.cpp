// The NetMsg module: message vocabulary, builders and readers, sending and the scheduler.
#include "win/src/multiplayer/netmsg.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#include "contracts/bytes.h"
#include "contracts/sha256.h"
#include "platform/src/platform_timer.h"
#include "util/src/module.h"
#include "util/src/network.h"
#include "util/src/shellstate.h"
#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/math/emath.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/shot.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"

namespace
{
ModuleLife netmsg_life{"NetMsg", "NetMsg"};

// One static buffer per builder: the length word, then the message.
struct MsgBuffer
{
    // The four bytes ahead of the message hold its length, so one pointer is enough to pass a
    // built message on: NetMsg_GetLength looks just before it. NetMsg_SendRaw also borrows the
    // last of those bytes for its kind.
    alignas(4) uint8_t raw[4 + NETMSG_MAX_BYTES + 1];
    uint8_t* Message() { return raw + 4; }
};

// Closes a message: `length` counts the header too. The pointer returned is the message itself,
// not the start of the buffer, and it stays owned by the builder's static buffer.
uint8_t* netmsg_Finish(uint8_t* m, uint32_t length)
{
    Bytes_PutU32(m - 4, length);
    return m;
}

// Writes fields at increasing offsets; texts are cut so the message never passes the limit.
struct Writer
{
    // `pos` counts from the start of the message, header included, so at the end it is also the
    // length. The number writers do not test the room left: a builder's fixed fields have to fit,
    // and only Text cuts what it is given.
    uint8_t* m;
    uint32_t pos;
    void U8(uint32_t v) { m[pos++] = static_cast<uint8_t>(v); }
    void U16(uint32_t v)
    {
        Bytes_PutU16(m + pos, static_cast<uint16_t>(v));
        pos += 2;
    }
    void U32(uint32_t v)
    {
        Bytes_PutU32(m + pos, v);
        pos += 4;
    }
    void F32(float v)
    {
        Bytes_PutF32(m + pos, v);
        pos += 4;
    }
    // At most `max` characters (and the room left), then the NUL.
    void Text(const char* text, uint32_t max = NETMSG_MAX_BYTES)
    {
        const char* t = text ? text : "";
        // One byte is kept back for the NUL, so a text that fills the room ends exactly at
        // NETMSG_MAX_BYTES. The arithmetic is unsigned, so `pos` must still be below the limit
        // when a text is written.
        uint32_t room = NETMSG_MAX_BYTES - pos - 1;
        uint32_t n = static_cast<uint32_t>(strnlen(t, NETMSG_MAX_BYTES));
        if (n > max) n = max;
        if (n > room) n = room;
        memcpy(m + pos, t, n);
        pos += n;
        m[pos++] = 0;
    }
    // The overload, and with it the width on the wire, follows from the exact type of the
    // argument. A plain int would be ambiguous and not compile, so callers of netmsg_Fields cast
    // to the width they mean.
    void Put(uint8_t v) { U8(v); }
    void Put(uint16_t v) { U16(v); }
    void Put(uint32_t v) { U32(v); }
    void Put(float v) { F32(v); }
    uint8_t* Done() { return netmsg_Finish(m, pos); }
};

// Starts a message in the builder's buffer and leaves the writer just behind the header. `router`
// chooses who fills the addressing words: the router module, or NetMsg_StampObjectHeader with the
// local client as source.
Writer netmsg_Begin(MsgBuffer& buffer, uint32_t type, bool router)
{
    uint8_t* m = buffer.Message();
    if (router)
        Router_InitHeader(m);
    else
        NetMsg_StampObjectHeader(m);
    // The type goes in after the stamp, because NetMsg_StampObjectHeader clears the whole header,
    // this word included.
    Bytes_PutU32(m + 12, type);
    return Writer{m, NETMSG_HEADER_BYTES};
}

// Reads fields of a message that arrived, each checked against its length.
struct Reader
{
    // `ok` only ever goes from true to false while fields are read. After the first field that
    // does not fit, later numbers read as zero and `pos` stays put, so a reader function can take
    // all its fields in a row and test `ok` once at the end.
    const uint8_t* m;
    uint32_t length;
    uint32_t pos;
    bool ok;
    bool Need(uint32_t n)
    {
        // `pos > length` is tested first so that the unsigned subtraction cannot wrap. With length
        // 20 and pos 18, a four-byte field finds two bytes left and fails the message.
        if (!ok || pos > length || length - pos < n) ok = false;
        return ok;
    }
    uint8_t U8()
    {
        if (!Need(1)) return 0;
        return m[pos++];
    }
    uint16_t U16()
    {
        if (!Need(2)) return 0;
        uint16_t v = Bytes_GetU16(m + pos);
        pos += 2;
        return v;
    }
    uint32_t U32()
    {
        if (!Need(4)) return 0;
        uint32_t v = Bytes_GetU32(m + pos);
        pos += 4;
        return v;
    }
    float F32()
    {
        if (!Need(4)) return 0.0f;
        float v = Bytes_GetF32(m + pos);
        pos += 4;
        return v;
    }
    template <typename T> T Get()
    {
        // A type other than the three unsigned ones is read as a float. A signed integer must
        // therefore be read as uint32_t and cast afterwards, as NetMsg_BreakDbmFragDelta does.
        if constexpr (std::is_same_v<T, uint8_t>)
            return U8();
        else if constexpr (std::is_same_v<T, uint16_t>)
            return U16();
        else if constexpr (std::is_same_v<T, uint32_t>)
            return U32();
        else
            return F32();
    }
    // A text up to its NUL or the message's end, cut to the caller's buffer.
    void Text(char* out, uint32_t size)
    {
        // The caller's text becomes empty before anything is checked, so it is a valid string even
        // when the message has already failed.
        if (out && size) out[0] = 0;
        if (!ok || pos > length) return;
        // `n` is the length of the text as it arrived, found without looking past the end of the
        // message, since the sender may have left out the NUL.
        uint32_t n = 0;
        while (pos + n < length && m[pos + n] != 0) ++n;
        if (out && size)
        {
            // Cutting is no error. With size 24 and a text of 40 characters, 23 are copied and the
            // NUL takes the last place.
            uint32_t copy = n < size - 1 ? n : size - 1;
            memcpy(out, m + pos, copy);
            out[copy] = 0;
        }
        // Moves past the whole text as it arrived, not just the part copied, so the next field
        // starts in the right place. The extra byte is the NUL; when the text runs to the end of
        // the message there is none to skip.
        pos += n + (pos + n < length ? 1 : 0);
    }
};

// `fixedBytes` is the shortest length accepted, counting the header and one byte for the NUL of
// each text whose terminator is demanded. A null message or a shorter one starts out failed, so
// the reads that follow touch no memory.
Reader netmsg_Read(const void* message, uint32_t length, uint32_t fixedBytes)
{
    Reader r{static_cast<const uint8_t*>(message), length, NETMSG_HEADER_BYTES, message != nullptr};
    if (r.ok && length < fixedBytes) r.ok = false;
    return r;
}

// The convention of the Break functions: 0 when the message was read, 1 when it was refused.
int netmsg_Result(const Reader& r)
{
    return r.ok ? 0 : 1;
}

// A message of fixed fields only, written in order.
template <typename... T>
uint8_t* netmsg_Fields(MsgBuffer& buffer, uint32_t type, bool router, T... values)
{
    // The comma fold below writes the values in argument order, so the order and types in the call
    // are the layout of the message. The reader must list the same types in the same order.
    Writer w = netmsg_Begin(buffer, type, router);
    (w.Put(values), ...);
    return w.Done();
}

// Reads fixed fields in order; the caller's are set only when the whole message read well.
template <typename... T>
int netmsg_BreakFields(const void* m, uint32_t length, uint32_t fixedBytes, T*... out)
{
    Reader r = netmsg_Read(m, length, fixedBytes);
    // The braces matter: a braced list is evaluated from left to right, while the arguments of an
    // ordinary call may be evaluated in any order and would mix up the fields.
    std::tuple<T...> values{r.Get<T>()...};
    // A null pointer skips its field. After a failed read none of the caller's variables is
    // touched.
    if (r.ok) std::apply([&](const T&... v) { ((out ? (void)(*out = v) : (void)0), ...); }, values);
    return netmsg_Result(r);
}

// Indexed by type minus 1000, so the order is fixed by the message numbers: entry 48 names 1048. A
// new type goes at the end, together with the count in the assertion and the upper bound in
// NetMsg_GetTypeName.
const char* const netmsg_names[] = {
    "NULL",
    "RequestClientID",
    "FreeClientID",
    "RequestGameInfo",
    "SetGameInfo",
    "RequestRedWonLevel",
    "RequestBlueWonLevel",
    "RequestEndLevel",
    "RequestEndGame",
    "RequestStartPosition",
    "SetStartPosition",
    "AddStartPosition",
    "RequestNewIt",
    "RequestNewChickenHolder",
    "MakeMeACorpse",
    "SetClientAddress",
    "MultiplexPacket",
    "HealthPacket",
    "GetClientData",
    "RejectJoin",
    "ActorSetPos",
    "ActorCreateNew",
    "ActorRequestCreate",
    "ActorDelete",
    "WallSetNID",
    "SectorSetNID",
    "ObjectRequest",
    "ActorSetChor",
    "EndLevel",
    "EndGame",
    "SetClientGameInfo",
    "StartHere",
    "PostFragDelta",
    "PostFragUpdate",
    "PostComment",
    "PostCheat",
    "ActorUseObject",
    "InstantActor",
    "FXSpawn",
    "SetNewIt",
    "SetNewChickenHolder",
    "AskForLogicPermission",
    "GrantLogicPermission",
    "CreateCorpse",
    "ObjectList",
    "HaveServerCreateObject",
    "QueryLagTime",
    "ResponseLagTime",
    "PostNewLinearDeadReckInfo",
    "PostArchitectureChanges",
    "WallMessage",
    "SetAtxState100",
    "PlaySoundActor",
    "PlaySoundPosition",
    "StopSound",
    "SetGameConfiguration",
    "ResetCTFGame",
    "Explosion",
    "ShatterWall",
    "ServerCritical",
};
static_assert(sizeof(netmsg_names) / sizeof(netmsg_names[0]) == 60);
// Holds the text for a number without a name. It is shared, so the next unnamed type overwrites a
// text returned earlier.
char netmsg_nameText[24];

// HMAC-SHA-256 with its key's two padded blocks hashed once.
struct Hmac
{
    // Both hashes have already taken in their 64-byte pad and are then only copied. Key derivation
    // calls Of once per round, and this spares it two block hashes each time.
    Sha256 inner, outer;
    explicit Hmac(const std::string& key)
    {
        uint8_t block[64] = {};
        // A key longer than SHA-256's 64-byte block is replaced by its 32-byte hash, and a shorter
        // one is used as it is. Either way the rest of the block stays zero, as HMAC requires.
        if (key.size() > 64)
        {
            Sha256 k;
            k.Add(key.data(), key.size());
            k.Finish(block);
        }
        else
            memcpy(block, key.data(), key.size());
        uint8_t pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
        inner.Add(pad, 64);
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
        outer.Add(pad, 64);
    }
    // `out` may be the same buffer as `data`, because all of `data` has been hashed before `out`
    // is written. NetMsg_Pbkdf2Sha256 relies on this to chain its rounds in place.
    void Of(const uint8_t* data, uint32_t length, uint8_t out[32]) const
    {
        // Works on a copy, since finishing a hash uses up its state and the keyed one is needed
        // for the next call.
        Sha256 i = inner;
        i.Add(data, length);
        uint8_t digest[32];
        i.Finish(digest);
        Sha256 o = outer;
        o.Add(digest, 32);
        o.Finish(out);
    }
};

// The digest text of a password for one joiner's address and one challenge: 32 hex digits.
void netmsg_Digest(const char* password, const NetAddress* address, const char* challenge,
                   char out[33])
{
    // Lower case on both sides makes the password case-insensitive.
    std::string lower;
    for (const char* p = password ? password : ""; *p; ++p)
        lower += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    static const char tag[] = "Dustrel join (1.1)";
    // The salt is the tag without its NUL, then the address bytes if there are any, then the
    // challenge. Joiner and host each build it for themselves, so a changed tag, order or address
    // gives digests that no longer match.
    std::string salt(tag, sizeof(tag) - 1);
    if (address) salt.append(reinterpret_cast<const char*>(address->bytes), NET_ADDRESS_BYTES);
    // Stops at the fixed length or an earlier NUL. The hex digits are lowered because the checking
    // side accepts either case, and the same challenge must give the same salt.
    for (uint32_t i = 0; i < NETMSG_CHALLENGE_CHARS && challenge && challenge[i]; ++i)
        salt += static_cast<char>(tolower(static_cast<unsigned char>(challenge[i])));
    uint8_t digest[NETMSG_DIGEST_CHARS / 2];
    NetMsg_Pbkdf2Sha256(lower.data(), static_cast<uint32_t>(lower.size()), salt.data(),
                        static_cast<uint32_t>(salt.size()), NETMSG_KDF_ROUNDS, digest,
                        sizeof(digest));
    // Each call writes two digits and a NUL that the next call overwrites. The last NUL lands at
    // index 32, which is why `out` needs 33 bytes.
    for (uint32_t i = 0; i < sizeof(digest); ++i) snprintf(out + i * 2, 3, "%02x", digest[i]);
}

// Looks at exactly `n` characters and does not stop at a NUL on its own account, though a NUL is
// no hex digit and ends the test with false.
bool netmsg_IsHex(const char* text, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The field is cleared first, so no bytes of an earlier use follow the text, and null leaves it
// all zero. The last byte is never written: a 32-byte field carries at most 31 characters.
void netmsg_CopyField(char* field, uint32_t width, const char* text)
{
    memset(field, 0, width);
    if (text) strncpy(field, text, width - 1);
}

// Each builder has a buffer of its own, so building one kind of message does not disturb another
// that is still waiting to be sent. A second call of the same builder overwrites its first
// message, so post or copy a message before building the next of its kind.
MsgBuffer buf_routerGeneric, buf_dbmGeneric, buf_dbmMessage, buf_routerMessage;
MsgBuffer buf_requestClientId, buf_freeClientId, buf_setClientAddr, buf_rejectJoin;
MsgBuffer buf_setGameInfo, buf_dbmSetGameInfo, buf_requestStart, buf_setStart, buf_addStart;
MsgBuffer buf_startHere, buf_requestNewIt, buf_makeCorpse, buf_createCorpse, buf_endLevel;
MsgBuffer buf_comment, buf_cheat, buf_fragDelta, buf_fragUpdate, buf_setNewIt, buf_config;
MsgBuffer buf_critical, buf_setPos, buf_createNew, buf_wallNid, buf_sectorNid, buf_setChor;
MsgBuffer buf_useObject, buf_instant, buf_objectList, buf_reqObject, buf_shatter, buf_ask;
MsgBuffer buf_grant, buf_shot, buf_addVel, buf_fxSpawn, buf_explosion, buf_soundActor;
MsgBuffer buf_soundPosition, buf_soundStop, buf_atx;

uint8_t* netmsg_Text(MsgBuffer& buffer, uint32_t type, bool router, const char* text,
                     uint32_t max = NETMSG_MAX_BYTES)
{
    Writer w = netmsg_Begin(buffer, type, router);
    w.Text(text, max);
    return w.Done();
}

// Only the header is demanded: a message that ends right after it reads as an empty text and
// succeeds.
int netmsg_BreakText(const void* m, uint32_t length, char* text, uint32_t size)
{
    Reader r = netmsg_Read(m, length, NETMSG_HEADER_BYTES);
    r.Text(text, size);
    return netmsg_Result(r);
}

// A null position is written as three zeros, which keeps the layout the same for the reader.
void netmsg_Position(Writer& w, const float p[3])
{
    for (int i = 0; i < 3; ++i) w.F32(p ? p[i] : 0.0f);
}

void netmsg_ReadPosition(Reader& r, float p[3])
{
    for (int i = 0; i < 3; ++i) p[i] = r.F32();
}

// A name the caller will open: refused unless plain.
bool netmsg_NameOk(const char* name)
{
    return NetMsg_IsPlainName(name);
}

// The name that ends a message must be a plain name; the caller gets it only when all read well.
struct NameTail
{
    // Used in two steps. Read judges the name and can fail the message; Give runs after the caller
    // has decided about the other fields. The buffer is separate from the caller's so that a
    // refused name never reaches it.
    char text[NETMSG_MAX_BYTES + 1];
    void Read(Reader& r)
    {
        r.Text(text, sizeof(text));
        // An empty name is not plain either, so a message that ends in a NameTail must carry a
        // name.
        if (r.ok && !netmsg_NameOk(text)) r.ok = false;
    }
    void Give(const Reader& r, char* out, uint32_t size) const
    {
        if (out && size) snprintf(out, size, "%s", r.ok ? text : "");
    }
};

// Layout shared by the request for a corpse and the order to create one: chor at 16, sector at 18,
// position at 20, costume from 32.
uint8_t* netmsg_Corpse(MsgBuffer& buffer, uint32_t type, bool router, const char* costume,
                       uint16_t chor, uint16_t sector, const float position[3])
{
    Writer w = netmsg_Begin(buffer, type, router);
    w.U16(chor);
    w.U16(sector);
    netmsg_Position(w, position);
    w.Text(costume);
    return w.Done();
}

int netmsg_BreakCorpse(const void* m, uint32_t length, char* costume, uint32_t size, uint16_t* chor,
                       uint16_t* sector, float position[3])
{
    // 33 is the 16-byte header, two 16-bit fields, three floats and the NUL of the costume. The
    // numbers are stored directly in the caller's variables, even when the name is refused
    // afterwards, so they count only when the result is 0.
    Reader r = netmsg_Read(m, length, 33);
    *chor = r.U16();
    *sector = r.U16();
    netmsg_ReadPosition(r, position);
    NameTail name;
    name.Read(r);
    name.Give(r, costume, size);
    return netmsg_Result(r);
}

uint8_t* netmsg_GameInfo(MsgBuffer& buffer, uint32_t type, const NetGameInfo* info)
{
    Writer w = netmsg_Begin(buffer, type, true);
    w.U32(info ? info->flags : 0);
    w.U32(info ? info->announcedChecksum : 0);
    w.U16(info ? info->gameType : 0);
    w.U16(info ? info->gameClass : 0);
    char name[24] = {};
    // Copies 23 bytes into a zeroed array of 24, which guarantees a NUL even if the record's name
    // fills its field.
    if (info) memcpy(name, info->name, sizeof(name) - 1);
    w.Text(name, 23);
    return w.Done();
}

int netmsg_BreakGameInfo(const void* m, uint32_t length, NetGameInfo* info)
{
    // 29 is the header, two 32-bit and two 16-bit fields and the NUL of the name. A longer name is
    // cut to 23 characters, not refused.
    Reader r = netmsg_Read(m, length, 29);
    uint32_t flags = r.U32(), announced = r.U32();
    uint16_t type = r.U16(), cls = r.U16();
    char name[24];
    r.Text(name, sizeof(name));
    if (r.ok && info)
    {
        info->flags = flags;
        info->announcedChecksum = announced;
        info->gameType = type;
        info->gameClass = cls;
        memcpy(info->name, name, sizeof(name));
    }
    return netmsg_Result(r);
}

// Layout shared by three messages: the sector id, the position and three angles as floats, 44
// bytes with the header. Without a record the fields are sent as zeros.
uint8_t* netmsg_Start(MsgBuffer& buffer, uint32_t type, bool router, const NetStartPosition* p)
{
    Writer w = netmsg_Begin(buffer, type, router);
    w.U32(p ? p->sectorId : 0);
    w.F32(p ? p->x : 0);
    w.F32(p ? p->y : 0);
    w.F32(p ? p->z : 0);
    for (int i = 0; i < 3; ++i) w.F32(p ? p->angles[i] : 0);
    return w.Done();
}

int netmsg_BreakStart(const void* m, uint32_t length, NetStartPosition* p)
{
    Reader r = netmsg_Read(m, length, 44);
    NetStartPosition s{};
    s.sectorId = r.U32();
    s.x = r.F32();
    s.y = r.F32();
    s.z = r.F32();
    for (int i = 0; i < 3; ++i) s.angles[i] = r.F32();
    // The record is filled in a local first, so a short message leaves the caller's start position
    // as it was.
    if (r.ok && p) *p = s;
    return netmsg_Result(r);
}

uint8_t* netmsg_Permission(MsgBuffer& buffer, uint32_t type, uint32_t count, const NetId* nids)
{
    // Too many ids give null instead of a shortened list, so the caller has to test the result
    // before posting it.
    if (count > NETMSG_PERMISSION_MAX) return nullptr;
    Writer w = netmsg_Begin(buffer, type, false);
    w.U8(count);
    for (uint32_t i = 0; i < count; ++i) w.U32(nids ? nids[i] : 0);
    return w.Done();
}

int netmsg_BreakPermission(const void* m, uint32_t length, uint32_t* count,
                           NetId nids[NETMSG_PERMISSION_MAX])
{
    Reader r = netmsg_Read(m, length, 17);
    uint32_t n = r.U8();
    // Tested before the loop, since `nids` has room for NETMSG_PERMISSION_MAX ids and the count
    // byte can say up to 255.
    if (n > NETMSG_PERMISSION_MAX) r.ok = false;
    // Ids are stored as they are read. In a message of 25 bytes that announces three, two fit and
    // the third fails it: the count handed back is then 0, and the two ids already stored must be
    // ignored.
    for (uint32_t i = 0; r.ok && i < n; ++i) nids[i] = r.U32();
    *count = r.ok ? n : 0;
    return netmsg_Result(r);
}

// 18 bytes without padding: the id, three floats and the 16-bit sector. The lengths in
// Msg_ServerCritical and its reader are built on this size.
void netmsg_WriteItem(Writer& w, const NetCriticalItem& item)
{
    w.U32(item.nid);
    w.F32(item.x);
    w.F32(item.y);
    w.F32(item.z);
    w.U16(item.sector);
}

NetCriticalItem netmsg_ReadItem(Reader& r)
{
    NetCriticalItem item{};
    item.nid = r.U32();
    item.x = r.F32();
    item.y = r.F32();
    item.z = r.F32();
    item.sector = r.U16();
    return item;
}

struct Scheduler
{
    // Time of the last job of any kind; zero means that none has run since the module was opened.
    uint32_t lastRun;
    uint32_t due[6]; // announce, critical, object list, architecture, frag update, configuration
};
Scheduler netmsg_schedule{};
} // namespace

// ---- vocabulary ----

void NetMsg_ReadHeader(const void* message, NetMsgHeader* header)
{
    // The type word is handed over whole, so a header can be read, changed and written back
    // without losing bits. Use NetMsg_GetType for comparing.
    const uint8_t* m = static_cast<const uint8_t*>(message);
    header->destination = Bytes_GetU32(m);
    header->source = Bytes_GetU32(m + 4);
    header->origin = Bytes_GetU32(m + 8);
    header->type = Bytes_GetU32(m + 12);
}

void NetMsg_WriteHeader(void* message, const NetMsgHeader& header)
{
    uint8_t* m = static_cast<uint8_t*>(message);
    Bytes_PutU32(m, header.destination);
    Bytes_PutU32(m + 4, header.source);
    Bytes_PutU32(m + 8, header.origin);
    Bytes_PutU32(m + 12, header.type);
}

uint32_t NetMsg_GetType(const void* message)
{
    // The mask drops whatever else the word carries, so the result can be compared with the
    // NETMSG_ constants.
    return Bytes_GetU32(static_cast<const uint8_t*>(message) + 12) & NETMSG_TYPE_MASK;
}

// Needs the length word that netmsg_Finish stores ahead of a built message. For a message that
// arrived, the length comes with it as a separate argument.
uint32_t NetMsg_GetLength(const void* message)
{
    // The high bytes carry a raw send's kind.
    return Bytes_GetU32(static_cast<const uint8_t*>(message) - 4) & 0xFFFF;
}

const char* NetMsg_GetTypeName(uint32_t type)
{
    // Number 1000 is left out, so it and unknown numbers are printed as digits, for example
    // (#1060).
    if (type >= 1001 && type <= 1059) return netmsg_names[type - 1000];
    snprintf(netmsg_nameText, sizeof(netmsg_nameText), "(#%d)", static_cast<int>(type));
    return netmsg_nameText;
}

const char* NetMsg_GetName(const void* message)
{
    return NetMsg_GetTypeName(NetMsg_GetType(message));
}

// Destination, origin and type are left zero. The source is an object-class id with the local
// client and object 0, which names the machine and no particular object.
void NetMsg_StampObjectHeader(void* message)
{
    memset(message, 0, NETMSG_HEADER_BYTES);
    Bytes_PutU32(static_cast<uint8_t*>(message) + 4,
                 NetId_Make(NET_CLASS_OBJECT, static_cast<uint32_t>(Router_GetLocalClient()), 0));
}

// Spaces and single dots are allowed, while empty names, control and non-ASCII characters, path
// separators, colons and double dots are not: "a.b" passes and "a..b" fails. A name that passes
// cannot lead out of the folder it is looked up in.
bool NetMsg_IsPlainName(const char* name)
{
    if (!name || !name[0]) return false;
    for (const char* p = name; *p; ++p)
    {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == ':') return false;
    }
    return strstr(name, "..") == nullptr;
}

// PBKDF2 with HMAC-SHA-256. Each 32-byte block is the XOR of `rounds` chained HMACs, of which the
// first covers the salt and the block number. For 40 bytes, block 1 gives 32 and block 2 the first
// 8 of its own.
void NetMsg_Pbkdf2Sha256(const void* password, uint32_t passwordLength, const void* salt,
                         uint32_t saltLength, uint32_t rounds, uint8_t* out, uint32_t outLength)
{
    const Hmac hmac(std::string(static_cast<const char*>(password), passwordLength));
    std::string first(static_cast<const char*>(salt), saltLength);
    // Makes room for the block number, which is written anew behind the salt for every block and
    // starts at 1.
    first.resize(first.size() + 4);
    for (uint32_t block = 1, done = 0; done < outLength; ++block)
    {
        for (int i = 0; i < 4; ++i)
            first[saltLength + i] = static_cast<char>(block >> (24 - 8 * i)); // big-endian
        uint8_t u[32], t[32];
        hmac.Of(reinterpret_cast<const uint8_t*>(first.data()), static_cast<uint32_t>(first.size()),
                u);
        memcpy(t, u, sizeof(t));
        // Starts at 1 because the HMAC over the salt was the first round. The cost grows with
        // `rounds`, and joiner and host must use the same number.
        for (uint32_t r = 1; r < rounds; ++r)
        {
            hmac.Of(u, sizeof(u), u);
            for (int i = 0; i < 32; ++i) t[i] ^= u[i];
        }
        const uint32_t n = outLength - done < 32 ? outLength - done : 32;
        memcpy(out + done, t, n);
        done += n;
    }
}

void NetMsg_MakeJoinVersionText(const char* password, const NetAddress* address,
                                const char* challenge, char* out, uint32_t size)
{
    if (!out || !size) return;
    if (!password || !password[0])
    {
        snprintf(out, size, "%s", NETMSG_VERSION_TAG);
        return;
    }
    // A password but no usable challenge: the text asks for one instead of carrying a digest. A
    // host with a password refuses such a text in NetMsg_CheckJoinVersionText, as it is too short
    // to hold challenge and digest.
    if (!challenge || strlen(challenge) != NETMSG_CHALLENGE_CHARS)
    {
        snprintf(out, size, "%s%c", NETMSG_VERSION_TAG, NETMSG_CHALLENGE_ASK);
        return;
    }
    char digest[NETMSG_DIGEST_CHARS + 1];
    netmsg_Digest(password, address, challenge, digest);
    // The challenge travels in front of the digest, so the host can compute the digest again from
    // the text alone.
    snprintf(out, size, "%s%s%s", NETMSG_VERSION_TAG, challenge, digest);
}

bool NetMsg_CheckJoinVersionText(const char* text, const char* password, const NetAddress* address,
                                 char challenge[NETMSG_CHALLENGE_CHARS + 1])
{
    // Cleared first, so an empty result tells the caller that the text carried no well-formed
    // challenge.
    if (challenge) challenge[0] = 0;
    const size_t tag = strlen(NETMSG_VERSION_TAG);
    if (!text || strncmp(text, NETMSG_VERSION_TAG, tag) != 0) return false;
    const char* rest = text + tag;
    // What follows the tag must have exactly the length of challenge plus digest and consist of
    // hex digits; that is what allows the fixed offsets below.
    const bool named = strlen(rest) == NETMSG_CHALLENGE_CHARS + NETMSG_DIGEST_CHARS &&
                       netmsg_IsHex(rest, NETMSG_CHALLENGE_CHARS + NETMSG_DIGEST_CHARS);
    // The challenge is handed out even when the digest then proves wrong. This function only tests
    // that the digest fits the challenge in the text; whether that challenge was ever given out is
    // for the caller to decide.
    if (named && challenge)
    {
        memcpy(challenge, rest, NETMSG_CHALLENGE_CHARS);
        challenge[NETMSG_CHALLENGE_CHARS] = 0;
    }
    // Without a password, the right tag is enough, whatever follows it.
    if (!password || !password[0]) return true;
    if (!named) return false;
    // Taken from the text again, because the caller may have passed no buffer for the challenge.
    char given[NETMSG_CHALLENGE_CHARS + 1];
    memcpy(given, rest, NETMSG_CHALLENGE_CHARS);
    given[NETMSG_CHALLENGE_CHARS] = 0;
    char digest[NETMSG_DIGEST_CHARS + 1];
    netmsg_Digest(password, address, given, digest);
    // Compared without regard to case, since netmsg_Digest writes lower case and the hex test
    // above accepts both.
    return strcasecmp(rest + NETMSG_CHALLENGE_CHARS, digest) == 0;
}

const char* NetMsg_GameClassName(int32_t gameClass)
{
    switch (gameClass)
    {
        case 1:
            return "C.T.F.";
        case 2:
            return "Tag";
        case 3:
            return "K.F.C.";
        case 4:
            return "Secret Document";
        case 5:
            return "Teams";
        case 6:
            return "Death Match";
        default:
            return "Unknown";
    }
}

void NetMsg_MakeHeartBeat(const NetHeartBeat& beat, uint8_t out[NETMSG_HEARTBEAT_BYTES])
{
    // Clears the bytes that no field covers (5 to 7, 142, 143 and the last four) so that they go
    // out as zeros.
    memset(out, 0, NETMSG_HEARTBEAT_BYTES);
    Bytes_PutU16(out, NETMSG_HEARTBEAT_BYTES);
    out[2] = beat.status;
    float version = 0;
    // The version is the program's own constant: a tag it cannot read is its own fault.
    int n = sscanf(NETMSG_VERSION_TAG, "(%f)", &version);
    if (n != 1 && netmsg_life.services) netmsg_life.services->Fatal("n==1", __FILE__, __LINE__);
    // The number is split into two bytes, the whole part and the first decimal: 2.5 would be
    // stored as 2 and 5. The conversions cut off and do not round.
    const int whole = static_cast<int>(version);
    out[3] = static_cast<uint8_t>(whole);
    out[4] = static_cast<uint8_t>(static_cast<int>((version - static_cast<float>(whole)) * 10.0f));
    Bytes_PutU32(out + 8, beat.gameTime);
    netmsg_CopyField(reinterpret_cast<char*>(out + 12), 32, NetMsg_GameClassName(beat.gameClass));
    netmsg_CopyField(reinterpret_cast<char*>(out + 44), 32, beat.gameName);
    netmsg_CopyField(reinterpret_cast<char*>(out + 76), 32, beat.hostName);
    netmsg_CopyField(reinterpret_cast<char*>(out + 108), 32, beat.location);
    out[140] = beat.clients;
    out[141] = beat.maxPlayers;
    // Only whether there is a password is sent, as a 32-bit 0 or 1.
    Bytes_PutU32(out + 144, beat.password ? 1 : 0);
    netmsg_CopyField(reinterpret_cast<char*>(out + 148), 32, beat.extra);
}

// ---- generic ----

uint8_t* NetMsg_MakeRouterGeneric(uint32_t type)
{
    // A message that is all header: its type says everything, and its length is
    // NETMSG_HEADER_BYTES.
    return netmsg_Begin(buf_routerGeneric, type, true).Done();
}

uint8_t* NetMsg_MakeDbmGeneric(uint32_t type)
{
    return netmsg_Begin(buf_dbmGeneric, type, false).Done();
}

uint8_t* NetMsg_MakeDbmMessage(uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    return netmsg_Fields(buf_dbmMessage, type, false, a, b, c);
}

uint8_t* NetMsg_MakeRouterMessage(uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    return netmsg_Fields(buf_routerMessage, type, true, a, b, c);
}

int NetMsg_BreakDbmMessage(const void* m, uint32_t length, uint32_t* a, uint32_t* b, uint32_t* c)
{
    // 28 is the header and three 32-bit words. NetMsg_MakeRouterMessage lays its words out the
    // same way, so only the addressing differs.
    return netmsg_BreakFields(m, length, 28, a, b, c);
}

// ---- session and router messages ----

uint8_t* NetMsg_MakeServerRequestClientID(const NetAddress* address, const char* name,
                                          const char* versionText)
{
    Writer w = netmsg_Begin(buf_requestClientId, NETMSG_REQUEST_CLIENT_ID, true);
    // Address and name are fixed fields at 16 and 32, written past the writer, which is why `pos`
    // is then set to 52 by hand. A missing address is sent as all ones.
    if (address)
        memcpy(w.m + 16, address->bytes, NET_ADDRESS_BYTES);
    else
        memset(w.m + 16, 0xFF, NET_ADDRESS_BYTES);
    netmsg_CopyField(reinterpret_cast<char*>(w.m + 32), 20, name);
    w.pos = 52;
    w.Text(versionText);
    return w.Done();
}

int NetMsg_BreakServerRequestClientID(const void* m, uint32_t length, NetAddress* address,
                                      char* name, uint32_t nameSize, char* text, uint32_t textSize)
{
    Reader r = netmsg_Read(m, length, 53);
    // These copies bypass the reader's own checks. They rest on the 53 bytes demanded above, which
    // cover both fixed fields.
    if (r.ok)
    {
        if (address) memcpy(address->bytes, r.m + 16, NET_ADDRESS_BYTES);
        r.pos = 32;
        // One byte longer than the field, because a sender may fill all 20 characters and leave no
        // NUL.
        char field[21];
        memcpy(field, r.m + 32, 20);
        field[20] = 0;
        if (name && nameSize) snprintf(name, nameSize, "%s", field);
        r.pos = 52;
    }
    r.Text(text, textSize);
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeServerFreeClientID(uint32_t client)
{
    return netmsg_Fields(buf_freeClientId, NETMSG_FREE_CLIENT_ID, true, client);
}

int NetMsg_BreakServerFreeClientID(const void* m, uint32_t length, uint32_t* client)
{
    return netmsg_BreakFields(m, length, 20, client);
}

uint8_t* NetMsg_MakeRouterSetClientAddr(uint32_t client, const NetAddress* address,
                                        const char* name)
{
    Writer w = netmsg_Begin(buf_setClientAddr, NETMSG_SET_CLIENT_ADDRESS, true);
    w.U32(client);
    // The address lies between the client number and the name, at 20 to 35, and is copied without
    // moving the writer.
    if (address)
        memcpy(w.m + 20, address->bytes, NET_ADDRESS_BYTES);
    else
        memset(w.m + 20, 0xFF, NET_ADDRESS_BYTES);
    w.pos = 36;
    w.Text(name);
    return w.Done();
}

int NetMsg_BreakRouterSetClientAddr(const void* m, uint32_t length, uint32_t* client,
                                    NetAddress* address, char* name, uint32_t nameSize)
{
    Reader r = netmsg_Read(m, length, 37);
    uint32_t c = r.U32();
    // The 37 bytes demanded above cover the address, so it can be copied directly; the reader is
    // then moved behind it to the name.
    if (r.ok)
    {
        *client = c;
        if (address) memcpy(address->bytes, r.m + 20, NET_ADDRESS_BYTES);
        r.pos = 36;
    }
    r.Text(name, nameSize);
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeRouterRejectJoin(const char* text)
{
    return netmsg_Text(buf_rejectJoin, NETMSG_REJECT_JOIN, true, text);
}

int NetMsg_BreakRouterRejectJoin(const void* m, uint32_t length, char* text, uint32_t size)
{
    return netmsg_BreakText(m, length, text, size);
}

uint8_t* NetMsg_MakeServerSetGameInfo(const NetGameInfo* info)
{
    return netmsg_GameInfo(buf_setGameInfo, NETMSG_SET_GAME_INFO, info);
}

int NetMsg_BreakServerSetGameInfo(const void* m, uint32_t length, NetGameInfo* info)
{
    return netmsg_BreakGameInfo(m, length, info);
}

uint8_t* NetMsg_MakeDbmSetGameInfo(const NetGameInfo* info)
{
    return netmsg_GameInfo(buf_dbmSetGameInfo, NETMSG_SET_CLIENT_GAME_INFO, info);
}

int NetMsg_BreakDbmSetGameInfo(const void* m, uint32_t length, NetGameInfo* info)
{
    return netmsg_BreakGameInfo(m, length, info);
}

uint8_t* NetMsg_MakeServerRequestStartPosition(uint8_t team)
{
    // The parameter is a uint8_t, so the team takes a single byte and the message is 17 bytes
    // long.
    return netmsg_Fields(buf_requestStart, NETMSG_REQUEST_START_POSITION, true, team);
}

int NetMsg_BreakServerRequestStartPosition(const void* m, uint32_t length, uint8_t* team)
{
    return netmsg_BreakFields(m, length, 17, team);
}

uint8_t* NetMsg_MakeServerSetStartPosition(const NetStartPosition* record)
{
    return netmsg_Start(buf_setStart, NETMSG_SET_START_POSITION, true, record);
}

uint8_t* NetMsg_MakeServerAddStartPosition(const NetStartPosition* record)
{
    // Same layout as the set message, so NetMsg_BreakServerSetStartPosition reads both; only the
    // type tells them apart.
    return netmsg_Start(buf_addStart, NETMSG_ADD_START_POSITION, true, record);
}

int NetMsg_BreakServerSetStartPosition(const void* m, uint32_t length, NetStartPosition* record)
{
    return netmsg_BreakStart(m, length, record);
}

uint8_t* NetMsg_MakeDbmStartHere(const NetStartPosition* record)
{
    return netmsg_Start(buf_startHere, NETMSG_START_HERE, false, record);
}

int NetMsg_BreakDbmStartHere(const void* m, uint32_t length, NetStartPosition* record)
{
    return netmsg_BreakStart(m, length, record);
}

uint8_t* NetMsg_MakeServerRequestNewIt(uint32_t client)
{
    return netmsg_Fields(buf_requestNewIt, NETMSG_REQUEST_NEW_IT, true, client);
}

int NetMsg_BreakServerRequestNewIt(const void* m, uint32_t length, uint32_t* client)
{
    return netmsg_BreakFields(m, length, 20, client);
}

uint8_t* NetMsg_MakeServerReqMakeMeACorpse(const char* costume, uint16_t chor, uint16_t sector,
                                           const float position[3])
{
    return netmsg_Corpse(buf_makeCorpse, NETMSG_MAKE_ME_A_CORPSE, true, costume, chor, sector,
                         position);
}

int NetMsg_BreakServerReqMakeMeACorpse(const void* m, uint32_t length, char* costume, uint32_t size,
                                       uint16_t* chor, uint16_t* sector, float position[3])
{
    return netmsg_BreakCorpse(m, length, costume, size, chor, sector, position);
}

uint8_t* NetMsg_MakeDbmCreateCorpse(const char* costume, uint16_t chor, uint16_t sector,
                                    const float position[3])
{
    // `true` gives this message the router's header rather than the local client's object header,
    // although it is named among the Dbm messages.
    return netmsg_Corpse(buf_createCorpse, NETMSG_CREATE_CORPSE, true, costume, chor, sector,
                         position);
}

int NetMsg_BreakDbmCreateCorpse(const void* m, uint32_t length, char* costume, uint32_t size,
                                uint16_t* chor, uint16_t* sector, float position[3])
{
    return netmsg_BreakCorpse(m, length, costume, size, chor, sector, position);
}

// ---- game state ----

uint8_t* NetMsg_MakeDBMEndLevel(const char* text)
{
    return netmsg_Text(buf_endLevel, NETMSG_END_LEVEL, false, text);
}

int NetMsg_BreakDBMEndLevel(const void* m, uint32_t length, char* text, uint32_t size)
{
    return netmsg_BreakText(m, length, text, size);
}

uint8_t* NetMsg_MakeDbmComment(const char* text)
{
    return netmsg_Text(buf_comment, NETMSG_POST_COMMENT, false, text);
}

int NetMsg_BreakDbmComment(const void* m, uint32_t length, char* text, uint32_t size)
{
    return netmsg_BreakText(m, length, text, size);
}

uint8_t* NetMsg_MakeDbmCheat(const char* text)
{
    return netmsg_Text(buf_cheat, NETMSG_POST_CHEAT, false, text);
}

int NetMsg_BreakDbmCheat(const void* m, uint32_t length, char* text, uint32_t size)
{
    return netmsg_BreakText(m, length, text, size);
}

uint8_t* NetMsg_MakeDbmFragDelta(uint32_t client, uint32_t team, int32_t delta)
{
    // The signed change travels as its bit pattern: -1 goes out as 0xFFFFFFFF and is cast back to
    // -1 on arrival.
    return netmsg_Fields(buf_fragDelta, NETMSG_POST_FRAG_DELTA, false, client, team,
                         static_cast<uint32_t>(delta));
}

int NetMsg_BreakDbmFragDelta(const void* m, uint32_t length, uint32_t* client, uint32_t* team,
                             int32_t* delta)
{
    // Read as unsigned first, because the reader would take a signed type for a float. `delta` is
    // set only when the message was read well.
    uint32_t d = 0;
    int result = NetMsg_BreakDbmMessage(m, length, client, team, &d);
    if (result == 0) *delta = static_cast<int32_t>(d);
    return result;
}

uint8_t* NetMsg_MakeDbmFragUpdate(uint16_t teamCount, const uint16_t* teamScores,
                                  uint16_t clientCount, const uint16_t (*pairs)[2])
{
    // Counts beyond the limits are cut, and the cut counts are the ones sent, so the reader never
    // expects more entries than follow.
    if (teamCount > 8) teamCount = 8;
    if (clientCount > NET_CLIENTS) clientCount = NET_CLIENTS;
    Writer w = netmsg_Begin(buf_fragUpdate, NETMSG_POST_FRAG_UPDATE, false);
    w.U16(teamCount);
    w.U16(clientCount);
    for (uint32_t i = 0; i < teamCount; ++i) w.U16(teamScores ? teamScores[i] : 0);
    for (uint32_t i = 0; i < clientCount; ++i)
    {
        w.U16(pairs ? pairs[i][0] : 0);
        w.U16(pairs ? pairs[i][1] : 0);
    }
    return w.Done();
}

int NetMsg_BreakDbmFragUpdate(const void* m, uint32_t length, uint16_t* teamCount,
                              uint16_t* teamScores, uint32_t teamRoom, uint16_t* clientCount,
                              uint16_t (*pairs)[2], uint32_t clientRoom)
{
    Reader r = netmsg_Read(m, length, 20);
    uint16_t teams = r.U16(), clients = r.U16();
    // Both counts come from the sender and are held against the caller's arrays before anything is
    // stored in them.
    if (teams > teamRoom || clients > clientRoom || clients > NET_CLIENTS) r.ok = false;
    // Demands all entries at once, so the arrays are filled completely or not at all. Two teams
    // and three clients need 4 + 12 = 16 bytes after the first 20.
    if (r.ok && !r.Need(2u * teams + 4u * clients)) r.ok = false;
    for (uint32_t i = 0; r.ok && i < teams; ++i) teamScores[i] = r.U16();
    for (uint32_t i = 0; r.ok && i < clients; ++i)
    {
        pairs[i][0] = r.U16();
        pairs[i][1] = r.U16();
    }
    *teamCount = r.ok ? teams : 0;
    *clientCount = r.ok ? clients : 0;
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDbmSetNewIt(uint32_t client)
{
    return netmsg_Fields(buf_setNewIt, NETMSG_SET_NEW_IT, true, client);
}

int NetMsg_BreakDbmSetNewIt(const void* m, uint32_t length, uint32_t* client)
{
    return netmsg_BreakFields(m, length, 20, client);
}

uint8_t* NetMsg_MakeSetConfiguration(uint32_t bits)
{
    return netmsg_Fields(buf_config, NETMSG_SET_GAME_CONFIGURATION, true, bits);
}

int NetMsg_BreakSetGameConfig(const void* m, uint32_t length, uint32_t* bits)
{
    return netmsg_BreakFields(m, length, 20, bits);
}

uint8_t* Msg_ServerCritical(const NetCritical* state)
{
    uint8_t* m = buf_critical.Message();
    // The buffer is static and some layouts skip a word. Clearing it first makes the skipped word
    // go out as zero and not as a leftover of the previous message.
    memset(m, 0, 96);
    Writer w = netmsg_Begin(buf_critical, NETMSG_SERVER_CRITICAL, true);
    const uint32_t cls = state ? state->gameClass : 0;
    // The length depends on the game class: 24 bytes of header and holders, plus 18 for each item.
    // Class 1 carries four items and reaches 96, class 3 carries one and reaches 42, the others
    // end at 24.
    if (cls == 1)
    {
        w.U32(state->holder[0]);
        w.U32(state->holder[1]);
        for (const NetCriticalItem& item : state->items) netmsg_WriteItem(w, item);
    }
    else if (cls == 2)
    {
        w.U32(state->holder[0]);
        // Only one holder is sent, but the second holder's word is kept, so items start at 24 in
        // every class that has them.
        w.pos = 24;
    }
    else if (cls == 3)
    {
        w.U32(state->holder[0]);
        w.pos = 24;
        netmsg_WriteItem(w, state->items[0]);
    }
    else
        w.pos = 24;
    return w.Done();
}

int NetMsg_BreakServerCritical(const void* m, uint32_t length, NetCritical* state)
{
    // The message does not say which class it was built for. The caller sets `gameClass` before
    // the call, and it decides both the length demanded and the meaning of the fields.
    const uint32_t cls = state ? state->gameClass : 0;
    const uint32_t need = cls == 1 ? 96 : cls == 3 ? 42 : 24;
    Reader r = netmsg_Read(m, length, need);
    if (!r.ok || !state) return 1;
    if (cls == 1)
    {
        state->holder[0] = r.U32();
        state->holder[1] = r.U32();
        for (NetCriticalItem& item : state->items) item = netmsg_ReadItem(r);
    }
    else if (cls == 2)
        state->holder[0] = r.U32();
    else if (cls == 3)
    {
        state->holder[0] = r.U32();
        // Skips the unused word of the second holder at 20.
        r.pos = 24;
        state->items[0] = netmsg_ReadItem(r);
    }
    return netmsg_Result(r);
}

namespace
{
// Bits of an actor's logicClass. They lie above the low four, which netmsg_ApplyTeams replaces
// with the team number.
constexpr uint32_t HAS_RED_FLAG = 0x10000, HAS_BLUE_FLAG = 0x20000, HAS_BALL = 0x80000;
constexpr uint32_t IS_IT = 0x100000;

// The player list is walked with the actor module's own cursor, which nothing inside reuses.
template <typename F> void netmsg_EachPlayer(F&& f)
{
    for (Actor* a = Actor_FirstPlayer(); a; a = Actor_NextPlayer()) f(a);
}

uint32_t netmsg_ClientOf(const Actor* actor)
{
    return NetId_Client(actor->nid);
}

// A holder: its actors get the bit, every other loses it; the local player holds the inventory
// item exactly while its client is the holder.
void netmsg_ApplyHolder(uint32_t holder, uint32_t bit, const char* item)
{
    netmsg_EachPlayer(
        [&](Actor* a)
        {
            const uint32_t c = a->logicClass;
            a->logicClass = netmsg_ClientOf(a) == holder ? c | bit : c & ~bit;
        });
    auto* player = static_cast<PlayerRecord*>(LocalPlayer);
    if (!player) return;
    // Cut to eight bits so that it compares with the client number in the message.
    const uint32_t local = static_cast<uint32_t>(Router_GetLocalClient()) & 0xFF;
    // The server repeats this state every few seconds, so the item is picked up only if it is not
    // there yet. Without the test each repeat would pick it up again.
    const bool held = Player_FindItem(player, item) != 0;
    // Holder 0 stands for nobody: the local player then loses the item, whichever client this is.
    if (holder != 0 && local == holder)
    {
        if (!held) Player_PickupItem(player, item, 0);
    }
    else
        Player_RemoveItemByName(player, item);
}

// A team holder (Tag's "it", K.F.C.'s ball): its actors are team 1 with the bit, the others
// team 2 without it.
void netmsg_ApplyTeams(uint32_t holder, uint32_t bit)
{
    netmsg_EachPlayer(
        [&](Actor* a)
        {
            // The low four bits are the team and are replaced; the other bits are kept. With
            // IS_IT, a class of 0x23 becomes 0x100021 for the holder's actors and 0x22 for the
            // rest.
            const uint32_t c = a->logicClass & ~0xFu;
            a->logicClass = netmsg_ClientOf(a) == holder ? (c | 1 | bit) : ((c | 2) & ~bit);
        });
}

// Brings one item actor in line with the server's report. `word` names the slot in the shared
// state, which holds 0, the NETMSG_CREATING marker or the actor's pointer, so a value from it may
// be used as a pointer only after the marker has been ruled out.
void netmsg_ApplyItem(ServerCriticalState* s, int word, const NetCriticalItem& r, const char* name)
{
    Actor* actor =
        s->words[word] == NETMSG_CREATING ? nullptr : reinterpret_cast<Actor*>(s->words[word]);
    // Id 0 means that the item is not lying in the world now, for example because somebody carries
    // it. The slot is cleared together with the delete, so no pointer to a deleted actor stays
    // behind.
    if (r.nid == 0)
    {
        if (actor) Actor_Delete(actor);
        s->words[word] = 0;
        return;
    }
    const float position[3] = {r.x, r.y, r.z};
    Sector* sector = Sector_FindInLevel(r.sector, position);
    if (!actor)
    {
        // While the actor is being made the slot holds the marker, so code that runs inside the
        // creation and looks at it does not take it for empty. If nothing was made the slot ends
        // as 0, and the next report tries again.
        s->words[word] = NETMSG_CREATING;
        actor = Misc_CreateActorFromItem(name, sector, position, 0, r.nid, 0);
        s->words[word] = reinterpret_cast<uintptr_t>(actor);
        return;
    }
    // When the position cannot be placed in a sector, the actor stays where it is until a later
    // report.
    if (sector) Actor_SetPosition(actor, position[0], position[1], position[2], sector);
}
} // namespace

int NetMsg_ApplyServerCritical(const void* m, uint32_t length, ServerCriticalState* state)
{
    NetCritical c{};
    // The local game class decides how the message is read, so it has to be the class the server
    // built it for. A message too short for that class is refused before anything changes.
    c.gameClass = static_cast<uint32_t>(GameClass);
    if (!state || NetMsg_BreakServerCritical(m, length, &c) != 0) return 1;
    // On the host the world database's copy holds the server's own item actors.
    const bool items = GameType != 5 && (GameFlags & GAME_WORLD_LOADED);
    switch (c.gameClass)
    {
        case 1:
            // The state's slots are fixed: the first flag's holder is in word 2 with its item in 3
            // and base in 4, the second flag's holder in word 5 with 6 and 7. Holders are applied
            // on the host too, item actors only on a joined machine with a loaded world.
            state->words[2] = c.holder[0];
            netmsg_ApplyHolder(c.holder[0], HAS_RED_FLAG, "irflag");
            if (items) netmsg_ApplyItem(state, 3, c.items[0], "grflag");
            state->words[5] = c.holder[1];
            netmsg_ApplyHolder(c.holder[1], HAS_BLUE_FLAG, "ibflag");
            if (items)
            {
                netmsg_ApplyItem(state, 6, c.items[1], "gbflag");
                netmsg_ApplyItem(state, 4, c.items[2], "rfbase");
                netmsg_ApplyItem(state, 7, c.items[3], "bfbase");
            }
            break;
        case 2:
            state->words[11] = c.holder[0];
            netmsg_ApplyTeams(c.holder[0], IS_IT);
            break;
        case 3:
            state->words[0] = c.holder[0];
            netmsg_ApplyTeams(c.holder[0], HAS_BALL);
            // A bit of 0 leaves each actor's logicClass alone, as the teams call has already set
            // HAS_BALL; this call only gives the local player the ball or takes it away.
            netmsg_ApplyHolder(c.holder[0], 0, "iball");
            if (items) netmsg_ApplyItem(state, 1, c.items[0], "gball");
            break;
        default:
            break;
    }
    return 0;
}

// ---- objects ----

uint8_t* NetMsg_MakeDbmActorSetPos(float x, float y, float z, uint16_t sector)
{
    // The parameter types make the layout: three floats and a 16-bit sector, 30 bytes with the
    // header.
    return netmsg_Fields(buf_setPos, NETMSG_ACTOR_SET_POS, false, x, y, z, sector);
}

int NetMsg_BreakDbmActorSetPos(const void* m, uint32_t length, float* x, float* y, float* z,
                               uint16_t* sector)
{
    return netmsg_BreakFields(m, length, 30, x, y, z, sector);
}

uint8_t* NetMsg_MakeDbmActorCreateNew(const NetActorCreate* actor, const char* costume,
                                      const char* logic, const char* item)
{
    Writer w = netmsg_Begin(buf_createNew, NETMSG_ACTOR_CREATE_NEW, false);
    // A null actor is sent as all zeros, so the texts still start at their fixed offset.
    NetActorCreate a{};
    if (actor) a = *actor;
    w.U16(a.sector);
    w.U16(a.chor);
    w.U32(a.nid);
    w.U32(a.flags);
    for (float v : a.position) w.F32(v);
    for (uint16_t v : a.angles) w.U16(v);
    w.U16(a.representation);
    w.U16(a.eyePitch);
    w.U16(a.eyeYaw);
    w.F32(a.eyeHeight);
    for (float v : a.velocity) w.F32(v);
    for (float v : a.acceleration) w.F32(v);
    w.F32(a.height);
    w.F32(a.radius);
    for (uint32_t v : a.extra) w.U32(v);
    w.U32(a.logicClass);
    // The three texts share what is left, each cut to a third at most.
    const uint32_t third = (NETMSG_MAX_BYTES - 104) / 3 - 1;
    w.Text(costume, third);
    w.Text(logic, third);
    w.Text(item, third);
    return w.Done();
}

int NetMsg_BreakDbmActorCreateNew(const void* m, uint32_t length, NetActorCreate* actor,
                                  char* costume, char* logic, char* item, uint32_t size)
{
    // 107 is the fixed part of 104 bytes and the NULs of the three texts, each of which may be
    // empty as far as the length goes.
    Reader r = netmsg_Read(m, length, 107);
    NetActorCreate a{};
    a.sector = r.U16();
    a.chor = r.U16();
    a.nid = r.U32();
    a.flags = r.U32();
    for (float& v : a.position) v = r.F32();
    for (uint16_t& v : a.angles) v = r.U16();
    a.representation = r.U16();
    a.eyePitch = r.U16();
    a.eyeYaw = r.U16();
    a.eyeHeight = r.F32();
    for (float& v : a.velocity) v = r.F32();
    for (float& v : a.acceleration) v = r.F32();
    a.height = r.F32();
    a.radius = r.F32();
    for (uint32_t& v : a.extra) v = r.U32();
    a.logicClass = r.U32();
    // Each array can hold the longest text a message may carry, so the checks below see the names
    // before they are cut to the caller's `size`.
    char texts[3][NETMSG_MAX_BYTES + 1];
    for (auto& t : texts) r.Text(t, sizeof(t));
    // The costume and item name local resources, and the logic name is called by name: only
    // the one logic a machine of this game sends is taken.
    if (r.ok && (!netmsg_NameOk(texts[0]) || (texts[1][0] && strcmp(texts[1], "DRECK_PEX") != 0) ||
                 (texts[2][0] && !netmsg_NameOk(texts[2]))))
        r.ok = false;
    // Handed over only after the names have passed. A refused message leaves `actor` as it was and
    // gives three empty texts. The logic and item names may be empty in a good message, the
    // costume may not.
    if (r.ok && actor) *actor = a;
    char* outs[3] = {costume, logic, item};
    for (int i = 0; i < 3; ++i)
        if (outs[i] && size) snprintf(outs[i], size, "%s", r.ok ? texts[i] : "");
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDbmWallSetNID(uint16_t sector, uint16_t wall)
{
    return netmsg_Fields(buf_wallNid, NETMSG_WALL_SET_NID, false, sector, wall);
}

int NetMsg_BreakDbmWallSetNID(const void* m, uint32_t length, uint16_t* sector, uint16_t* wall)
{
    return netmsg_BreakFields(m, length, 20, sector, wall);
}

uint8_t* NetMsg_MakeDbmSectorSetNID(uint16_t sector)
{
    return netmsg_Fields(buf_sectorNid, NETMSG_SECTOR_SET_NID, false, sector);
}

int NetMsg_BreakDbmSectorSetNID(const void* m, uint32_t length, uint16_t* sector)
{
    return netmsg_BreakFields(m, length, 18, sector);
}

uint8_t* NetMsg_MakeDbmActorSetChor(uint16_t chor)
{
    return netmsg_Fields(buf_setChor, NETMSG_ACTOR_SET_CHOR, false, chor);
}

int NetMsg_BreakDbmActorSetChor(const void* m, uint32_t length, uint16_t* chor)
{
    return netmsg_BreakFields(m, length, 18, chor);
}

uint8_t* NetMsg_MakeDbmActorUseObject(uint32_t a, uint32_t b)
{
    return netmsg_Fields(buf_useObject, NETMSG_ACTOR_USE_OBJECT, false, a, b);
}

int NetMsg_BreakDbmActorUseObject(const void* m, uint32_t length, uint32_t* a, uint32_t* b)
{
    return netmsg_BreakFields(m, length, 24, a, b);
}

uint8_t* NetMsg_MakeDbmInstantActor(uint16_t costume, uint16_t sector, const float position[3])
{
    Writer w = netmsg_Begin(buf_instant, NETMSG_INSTANT_ACTOR, false);
    w.U16(costume);
    w.U16(sector);
    netmsg_Position(w, position);
    return w.Done();
}

int NetMsg_BreakDbmInstantActor(const void* m, uint32_t length, uint16_t* costume, uint16_t* sector,
                                float position[3])
{
    Reader r = netmsg_Read(m, length, 32);
    uint16_t c = r.U16(), s = r.U16();
    // Read into locals, so that a short message changes nothing of the caller's.
    float p[3];
    netmsg_ReadPosition(r, p);
    if (r.ok)
    {
        *costume = c;
        *sector = s;
        memcpy(position, p, sizeof(p));
    }
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDbmObjectList(uint16_t count, const uint16_t* numbers)
{
    // The count is cut before it is written, so it always agrees with the numbers that follow.
    if (count > NETMSG_OBJECT_LIST_MAX) count = NETMSG_OBJECT_LIST_MAX;
    Writer w = netmsg_Begin(buf_objectList, NETMSG_OBJECT_LIST, false);
    w.U16(count);
    for (uint32_t i = 0; i < count; ++i) w.U16(numbers ? numbers[i] : 0);
    return w.Done();
}

int NetMsg_BreakDbmObjectList(const void* m, uint32_t length, uint16_t* count, uint16_t* numbers,
                              uint32_t room)
{
    Reader r = netmsg_Read(m, length, 18);
    uint16_t n = r.U16();
    // Checks the caller's room and the message's length before the first number is stored. Five
    // numbers need 10 bytes: a message of 26 has only 8 left after the count and is refused whole.
    if (n > room || !r.Need(2u * n)) r.ok = false;
    for (uint32_t i = 0; r.ok && i < n; ++i) numbers[i] = r.U16();
    *count = r.ok ? n : 0;
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDBMReqMakeObject(const char* item, uint16_t sector, const float position[3],
                                     uint32_t kind)
{
    Writer w = netmsg_Begin(buf_reqObject, NETMSG_HAVE_SERVER_CREATE_OBJECT, false);
    w.U16(sector);
    netmsg_Position(w, position);
    w.U32(kind);
    // The name comes last because it is the only field of variable length; the numbers keep their
    // offsets whatever it is.
    w.Text(item);
    return w.Done();
}

int NetMsg_BreakDBMReqMakeObject(const void* m, uint32_t length, char* item, uint32_t size,
                                 uint16_t* sector, float position[3], uint32_t* kind)
{
    // 35 is the header, the sector, the position, the kind and the NUL of the name.
    Reader r = netmsg_Read(m, length, 35);
    uint16_t s = r.U16();
    float p[3];
    netmsg_ReadPosition(r, p);
    uint32_t k = r.U32();
    NameTail name;
    name.Read(r);
    if (r.ok)
    {
        *sector = s;
        memcpy(position, p, sizeof(p));
        *kind = k;
    }
    name.Give(r, item, size);
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDbmShatterWall(uint16_t sector, uint16_t wall)
{
    return netmsg_Fields(buf_shatter, NETMSG_SHATTER_WALL, false, sector, wall);
}

int NetMsg_BreakDbmShatterWall(const void* m, uint32_t length, uint16_t* sector, uint16_t* wall)
{
    return netmsg_BreakFields(m, length, 20, sector, wall);
}

uint8_t* NetMsg_MakeDbmAskForLogicPermission(uint32_t count, const NetId* nids)
{
    return netmsg_Permission(buf_ask, NETMSG_ASK_FOR_LOGIC_PERMISSION, count, nids);
}

uint8_t* NetMsg_MakeDbmGrantLogicPermission(uint32_t count, const NetId* nids)
{
    return netmsg_Permission(buf_grant, NETMSG_GRANT_LOGIC_PERMISSION, count, nids);
}

int NetMsg_BreakDbmAskForLogicPermission(const void* m, uint32_t length, uint32_t* count,
                                         NetId nids[NETMSG_PERMISSION_MAX])
{
    return netmsg_BreakPermission(m, length, count, nids);
}

int NetMsg_BreakDbmGrantLogicPermission(const void* m, uint32_t length, uint32_t* count,
                                        NetId nids[NETMSG_PERMISSION_MAX])
{
    return netmsg_BreakPermission(m, length, count, nids);
}

uint8_t* NetMsg_MakeDbmShot(const NetShot* shot)
{
    // Fields of a missing shot are sent as zeros, so the message keeps its full length, which the
    // reader demands.
    NetShot s{};
    if (shot) s = *shot;
    Writer w = netmsg_Begin(buf_shot, NETMSG_SHOT, false);
    w.U16(s.kind);
    w.F32(s.damage);
    w.F32(s.mass);
    w.F32(s.rate);
    w.U16(s.yaw);
    w.U16(s.pitch);
    netmsg_Position(w, s.hit);
    // Two 32-bit words of raw bits. NetMsg_ReadShot copies them back unchanged into the hit's
    // contact values.
    w.U32(s.detail[0]);
    w.U32(s.detail[1]);
    return w.Done();
}

int NetMsg_BreakDbmShot(const void* m, uint32_t length, NetShot* shot)
{
    Reader r = netmsg_Read(m, length, NETMSG_SHOT_BYTES);
    NetShot s{};
    s.kind = r.U16();
    s.damage = r.F32();
    s.mass = r.F32();
    s.rate = r.F32();
    s.yaw = r.U16();
    s.pitch = r.U16();
    netmsg_ReadPosition(r, s.hit);
    s.detail[0] = r.U32();
    s.detail[1] = r.U32();
    if (r.ok && shot) *shot = s;
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeDbmAddVel(float x, float y, float z)
{
    // Three floats and nothing else; the reader demands NETMSG_ADD_VEL_BYTES, the same constant
    // that NetMsg_ReadAddVelocity passes as the length.
    return netmsg_Fields(buf_addVel, NETMSG_ADD_VELOCITY, false, x, y, z);
}

int NetMsg_BreakDbmAddVel(const void* m, uint32_t length, float* x, float* y, float* z)
{
    return netmsg_BreakFields(m, length, NETMSG_ADD_VEL_BYTES, x, y, z);
}

uint8_t* NetMsg_MakeDbmFXSpawn(uint16_t kind, uint16_t sector, uint16_t count,
                               const float position[3])
{
    Writer w = netmsg_Begin(buf_fxSpawn, NETMSG_FX_SPAWN, false);
    w.U16(kind);
    w.U16(sector);
    w.U16(count);
    netmsg_Position(w, position);
    return w.Done();
}

int NetMsg_BreakDbmFXSpawn(const void* m, uint32_t length, uint16_t* kind, uint16_t* sector,
                           uint16_t* count, float position[3])
{
    // 34 is the header, three 16-bit fields and the position. No text follows, so longer messages
    // are accepted and the rest is ignored.
    Reader r = netmsg_Read(m, length, 34);
    uint16_t k = r.U16(), s = r.U16(), c = r.U16();
    float p[3];
    netmsg_ReadPosition(r, p);
    if (r.ok)
    {
        *kind = k;
        *sector = s;
        *count = c;
        memcpy(position, p, sizeof(p));
    }
    return netmsg_Result(r);
}

uint8_t* Msg_DbmExplosion(const char* name, uint16_t sector, const float position[3])
{
    // Takes the router's header. The sector and position sit at fixed offsets, and the name fills
    // what is left.
    Writer w = netmsg_Begin(buf_explosion, NETMSG_EXPLOSION, true);
    w.U16(sector);
    netmsg_Position(w, position);
    w.Text(name);
    return w.Done();
}

int NetMsg_BreakDbmExplosion(const void* m, uint32_t length, uint16_t* sector, float position[3],
                             char* name, uint32_t size)
{
    Reader r = netmsg_Read(m, length, 31);
    uint16_t s = r.U16();
    float p[3];
    netmsg_ReadPosition(r, p);
    NameTail text;
    text.Read(r);
    if (r.ok)
    {
        *sector = s;
        memcpy(position, p, sizeof(p));
    }
    text.Give(r, name, size);
    return netmsg_Result(r);
}

uint8_t* Msg_SoundPlayActor(const char* name, uint8_t priority, uint8_t volume, uint32_t flags)
{
    Writer w = netmsg_Begin(buf_soundActor, NETMSG_PLAY_SOUND_ACTOR, false);
    // Volume goes ahead of priority on the wire, the reverse of the parameters. Both are single
    // bytes, so swapping them on one side would not be noticed by any check.
    w.U8(volume);
    w.U8(priority);
    w.U32(flags);
    w.Text(name);
    return w.Done();
}

int NetMsg_BreakSoundPlayActor(const void* m, uint32_t length, char* name, uint32_t size,
                               uint8_t* priority, uint8_t* volume, uint32_t* flags)
{
    Reader r = netmsg_Read(m, length, 23);
    // Volume first, matching the builder. Separate declarators are evaluated in order, so reading
    // both in one line is well defined.
    uint8_t v = r.U8(), p = r.U8();
    uint32_t f = r.U32();
    NameTail text;
    text.Read(r);
    if (r.ok)
    {
        *volume = v;
        *priority = p;
        *flags = f;
    }
    text.Give(r, name, size);
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeSoundPlayPosition(const char* name, uint8_t priority, uint8_t volume,
                                      uint32_t flags, uint16_t sector, const float position[3])
{
    Writer w = netmsg_Begin(buf_soundPosition, NETMSG_PLAY_SOUND_POSITION, false);
    // Here the position comes before the sector, unlike in the explosion and object messages, so
    // their layouts cannot be shared. Volume again precedes priority.
    netmsg_Position(w, position);
    w.U16(sector);
    w.U8(volume);
    w.U8(priority);
    w.U32(flags);
    w.Text(name);
    return w.Done();
}

int NetMsg_BreakSoundPlayPosition(const void* m, uint32_t length, char* name, uint32_t size,
                                  uint8_t* priority, uint8_t* volume, uint32_t* flags,
                                  uint16_t* sector, float position[3])
{
    Reader r = netmsg_Read(m, length, 37);
    float p[3];
    netmsg_ReadPosition(r, p);
    uint16_t s = r.U16();
    uint8_t v = r.U8(), pr = r.U8();
    uint32_t f = r.U32();
    NameTail text;
    text.Read(r);
    if (r.ok)
    {
        memcpy(position, p, sizeof(p));
        *sector = s;
        *volume = v;
        *priority = pr;
        *flags = f;
    }
    text.Give(r, name, size);
    return netmsg_Result(r);
}

uint8_t* NetMsg_MakeSoundStop(const char* name)
{
    return netmsg_Text(buf_soundStop, NETMSG_STOP_SOUND, false, name);
}

int NetMsg_BreakSoundStop(const void* m, uint32_t length, char* name, uint32_t size)
{
    // Read at full length and judged here before the caller sees it. The builder does not check
    // its name, so one that is not plain is refused only on this side.
    char text[NETMSG_MAX_BYTES + 1];
    int result = netmsg_BreakText(m, length, text, sizeof(text));
    if (result == 0 && !netmsg_NameOk(text)) result = 1;
    if (name && size) snprintf(name, size, "%s", result == 0 ? text : "");
    return result;
}

uint8_t* NetMsg_MakeDbmSetAtxState100(uint16_t first, uint16_t count, const uint16_t* frames)
{
    // `count` is cut to the limit, while `first` is sent as given, so the frames beyond the cut
    // are simply not in this message.
    if (count > NETMSG_ATX_MAX) count = NETMSG_ATX_MAX;
    Writer w = netmsg_Begin(buf_atx, NETMSG_SET_ATX_STATE_100, true);
    w.U16(first);
    w.U16(count);
    // Without a list, each entry is sent as 1000.
    for (uint32_t i = 0; i < count; ++i) w.U16(frames ? frames[i] : 1000);
    return w.Done();
}

int NetMsg_BreakDbmSetAtxState100(const void* m, uint32_t length, uint16_t* first, uint16_t* count,
                                  uint16_t* frames, uint32_t room)
{
    Reader r = netmsg_Read(m, length, 20);
    uint16_t f = r.U16(), n = r.U16();
    // As in the object list, the room and the length are both tested before `frames` is written;
    // on refusal both numbers come back as 0.
    if (n > room || !r.Need(2u * n)) r.ok = false;
    for (uint32_t i = 0; r.ok && i < n; ++i) frames[i] = r.U16();
    *first = r.ok ? f : 0;
    *count = r.ok ? n : 0;
    return netmsg_Result(r);
}

// ---- sending ----

int NetMsg_Post(NetId destination, uint32_t flags, uint8_t* message)
{
    // `flags` are joined to the type in one argument, so they must use bits outside
    // NETMSG_TYPE_MASK. The length comes from the word ahead of the message, so only a message
    // made by a builder can be posted this way.
    return Router_PostMessage(destination, NetMsg_GetType(message) | flags, message,
                              static_cast<uint16_t>(NetMsg_GetLength(message)));
}

void NetMsg_PostAndMirror(NetId destination, uint32_t flags, uint8_t* message)
{
    Router_PostMessageAndMirror(destination, NetMsg_GetType(message) | flags, message,
                                static_cast<uint16_t>(NetMsg_GetLength(message)));
}

void NetMsg_SendRaw(uint8_t kind, const NetAddress* address, uint32_t flags, uint8_t* message)
{
    const uint32_t length = NetMsg_GetLength(message);
    message[-1] = kind; // the length word's high byte: lengths stay below 65536
    // Sending starts at the kind byte, so kind and message go out as one block without a copy: a
    // message of 62 bytes is sent as 63. The length itself is not sent, and NetMsg_GetLength still
    // works afterwards because it ignores the high bytes.
    Network_SendBuffer(message - 1, static_cast<uint16_t>(length + 1), address, flags);
}

// ---- repeated lines from peers ----

namespace
{
struct NetMsgRepeat
{
    // Compared by address, not by text: a caller gets its repeats counted only if it passes the
    // same string each time.
    const char* format;
    uint32_t source;
    uint32_t type;
    // Zero marks a free entry, which matches no message.
    uint32_t count;
    uint32_t used; // the stamp of its last use: the least recent key makes room
};
constexpr uint32_t NETMSG_REPEAT_KEYS = 32;
NetMsgRepeat netmsg_repeats[NETMSG_REPEAT_KEYS];
uint32_t netmsg_repeatStamp = 0;
} // namespace

void NetMsg_ResetLogRepeats(void)
{
    // Forgets all counts, so the next line from each peer is logged in full again.
    memset(netmsg_repeats, 0, sizeof(netmsg_repeats));
    netmsg_repeatStamp = 0;
}

// Keeps a peer that repeats the same bad message from filling the log. `format` must take exactly
// one text, the name of the message type.
void NetMsg_LogFromPeer(SysLogFunc log, const char* format, const void* message)
{
    if (!log || !format || !message) return;
    // Read from the header's source word and reduced to the client, so messages from different
    // objects of one machine count together.
    const uint32_t source = NetId_Client(Bytes_GetU32(static_cast<const uint8_t*>(message) + 4));
    const uint32_t type = NetMsg_GetType(message);
    NetMsgRepeat* entry = nullptr;
    NetMsgRepeat* oldest = &netmsg_repeats[0];
    for (NetMsgRepeat& r : netmsg_repeats)
    {
        if (r.count && r.format == format && r.source == source && r.type == type) entry = &r;
        // A free entry has stamp 0 and real stamps start at 1, so free entries are taken before
        // one in use is thrown out.
        if (r.used < oldest->used) oldest = &r;
    }
    if (!entry)
    {
        // The key that loses its place also loses its count, so if it comes back its first line is
        // logged in full again.
        entry = oldest;
        *entry = NetMsgRepeat{format, source, type, 0, 0};
    }
    entry->used = ++netmsg_repeatStamp;
    const uint32_t n = entry->count++;
    if (n == 0)
    {
        log(format, NetMsg_GetName(message));
        return;
    }
    if (n % NETMSG_REPEAT_SUMMARY != 0) return;
    // The line without its newline, then the count.
    char line[160];
    snprintf(line, sizeof(line), format, NetMsg_GetName(message));
    // The format usually ends in a newline, which would split the summary; the text is cut there,
    // and the summary adds its own.
    const size_t end = strcspn(line, "\n");
    line[end] = 0;
    log("%s (%u more like it from client %u)\n", line,
        static_cast<unsigned>(NETMSG_REPEAT_SUMMARY - 1), static_cast<unsigned>(source));
}

// ---- module and scheduler ----

MODULE_LIFE_INIT_TERM(NetMsg, netmsg_life, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)

int NetMsg_SysOpen(void)
{
    // Times left over from an earlier game would hold back or hurry the first jobs of the new one.
    netmsg_schedule = Scheduler{};
    return 0;
}

int NetMsg_SysClose(void)
{
    return 0;
}

// Runs at most one job per call, and no two within 333 ms, to spread the traffic. Jobs are tried
// in a fixed order: the local player's report, the announcement, then the host's own list. A job
// that has to wait stays due and gets its turn on a later call.
void NetMsg_SysProcess(void)
{
    const uint32_t type = GameType;
    if (type != 4 && type != 5) return;
    const uint32_t now = Platform_GetTime();
    // An unsigned difference stays right when the millisecond clock wraps around.
    if (netmsg_schedule.lastRun != 0 && now - netmsg_schedule.lastRun < 333) return;
    // The signed difference also works across a wrap: with a due time of 0xFFFFFFF0 and a clock of
    // 5, the difference is 21 and the job is due.
    auto due = [&](int i) { return static_cast<int32_t>(now - netmsg_schedule.due[i]) >= 0; };
    // Zero is reserved for "has not run", so a clock that reads exactly 0 is stored as 1.
    auto ran = [&]() { netmsg_schedule.lastRun = now ? now : 1; };

    Actor* player = Player_GetActor(LocalPlayer);
    uint32_t* posted = player ? DeadReck_GetPostTime(player) : nullptr;
    // The report goes out only if the actor has posted nothing for a second, so a player who
    // stands still is still heard from. With no actor or no record this job is passed over.
    if (posted && now - *posted > 1000)
    {
        *posted = now;
        DeadReck_PostActorInfo(player);
        ran();
        return;
    }
    if (due(0))
    {
        // Set before the call and counted from now, so a late job does not run several times to
        // catch up.
        netmsg_schedule.due[0] = now + 5000;
        Router_AnnounceSelf();
        ran();
        return;
    }
    // A joined machine (type 4) has no more to send. The host's jobs describe the loaded world, so
    // they wait until there is one.
    if (type == 4 || !(GameFlags & GAME_WORLD_LOADED)) return;
    struct Task
    {
        uint32_t period;
        void (*run)(void);
    };
    // Entry i uses `due[i + 1]`, since slot 0 belongs to the announcement. The order must match
    // the list at Scheduler, and it is also the priority when several are due at once.
    static const Task tasks[5] = {{3500, Server_PostCritical},
                                  {7500, Dbm_PostObjectList},
                                  {15000, DeadReck_RefreshArchitecture},
                                  {5000, Dbm_PostFragUpdate},
                                  {10000, Dbm_PostGameConfiguration}};
    // The first job that is due ends the call. When all five are due together they go out over
    // five runs, at least 333 ms apart.
    for (int i = 0; i < 5; ++i)
    {
        if (!due(i + 1)) continue;
        netmsg_schedule.due[i + 1] = now + tasks[i].period;
        tasks[i].run();
        ran();
        return;
    }
}

// Rewrites the sender of a finished message. Destination and type pass through the header
// unchanged, and the length word ahead of the message is not touched.
void NetMsg_Address(uint8_t* message, NetId source, NetId origin)
{
    if (!message) return;
    NetMsgHeader h{};
    NetMsg_ReadHeader(message, &h);
    h.source = source;
    h.origin = origin;
    NetMsg_WriteHeader(message, h);
}

// Gives the whole id, not just the client; NetId_Client reduces it, as NetMsg_ReadPlayerShot does.
uint32_t NetMsg_GetSource(const void* message)
{
    NetMsgHeader header{};
    NetMsg_ReadHeader(message, &header);
    return static_cast<uint32_t>(header.source);
}

void NetMsg_ReadAddVelocity(const void* m, float out[3])
{
    // No length is passed in, so the full one is assumed: the caller must hand over a message
    // whose length was checked on arrival. Null or another type gives a velocity of zero, which
    // can be added without harm.
    if (!m || NetMsg_GetType(m) != NETMSG_ADD_VELOCITY ||
        NetMsg_BreakDbmAddVel(m, NETMSG_ADD_VEL_BYTES, &out[0], &out[1], &out[2]))
        out[0] = out[1] = out[2] = 0.0f;
}

int NetMsg_ReadShot(const void* m, ShotInfo* out, uint32_t* source)
{
    // A logic is handed every network message; only a Shot (whose length the dispatcher has
    // checked) is read as one, never a shorter message read past its end.
    if (!m || NetMsg_GetType(m) != NETMSG_SHOT) return 1;
    // Unpacked in wire form first, so a refusal returns before `out` is changed.
    NetShot n{};
    if (NetMsg_BreakDbmShot(m, NETMSG_SHOT_BYTES, &n)) return 1;
    *out = ShotInfo{};
    out->kind = n.kind;
    out->damage = n.damage;
    out->mass = n.mass;
    out->rate = n.rate;
    out->yaw = n.yaw;
    out->pitch = n.pitch;
    out->query.hitX = n.hit[0];
    out->query.hitY = n.hit[1];
    out->query.hitZ = n.hit[2];
    // The two hit details travel as their bit patterns.
    memcpy(&out->query.contactA, &n.detail[0], 4);
    memcpy(&out->query.contactY, &n.detail[1], 4);
    // The sender is optional and is the whole id from the header, not a client number.
    if (source) *source = NetMsg_GetSource(m);
    return 0;
}

int NetMsg_ReadPlayerShot(const void* m, PlayerShot* out)
{
    ShotInfo info{};
    if (NetMsg_ReadShot(m, &info, nullptr)) return 1;
    *out = PlayerShot{};
    out->kind = info.kind;
    out->damage = info.damage;
    // The yaw is kept as a 16-bit angle, and the next call turns that same angle into a direction
    // of length 1 in the x and z plane.
    out->direction = static_cast<uint16_t>(info.yaw);
    out->hitY = info.query.hitY;
    Math_MovePoint2D(&out->dirX, &out->dirZ, static_cast<uint16_t>(info.yaw), 1.0f);
    out->sourceClient = NetId_Client(NetMsg_GetSource(m));
    // The push before the player's mass and factor, which the damage code applies; the line's
    // offset from the body is the shot module's, so a shot hits the middle of the body.
    ShotInfo push{};
    // Only mass, rate and angles are copied into a fresh record, so the hit position has no part
    // in the push. Both factors are passed as 1, which leaves the player's own to be applied
    // later.
    push.mass = info.mass;
    push.rate = info.rate;
    push.yaw = info.yaw;
    push.pitch = info.pitch;
    Shot_KnockbackVelocity(&push, 1.0f, 1.0f, &out->push[0], &out->push[1], &out->push[2]);
    // A peer's mass or rate that is no number pushes nobody (it would carry into the position).
    if (!std::isfinite(out->push[0]) || !std::isfinite(out->push[1]) ||
        !std::isfinite(out->push[2]))
        out->push[0] = out->push[1] = out->push[2] = 0.0f;
    return 0;
}
