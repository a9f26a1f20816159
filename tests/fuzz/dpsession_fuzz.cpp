// The host session service's datagrams: every received datagram read with all its checks;
// what is accepted is used whole (names terminated inside their buffers, entries, payload).
// The input is also read as a lobby's launch descriptor.
#include <cstring>
#include <string>

#include "contracts/bytes.h"
#include "fuzz_support.h"
#include "host/host_session.h"

namespace
{
// Every datagram starts with these 6 bytes: the kind letter, the guaranteed flag as 0 or 1, and
// the sequence number from offset 2.
FuzzBytes dp_Head(char kind, bool guaranteed, uint32_t sequence)
{
    FuzzBytes out{uint8_t(kind), uint8_t(guaranteed ? 1 : 0), 0, 0, 0, 0};
    Bytes_PutU32(out.data() + 2, sequence);
    return out;
}

void dp_Add(FuzzBytes& b, const void* p, size_t n)
{
    const uint8_t* u = static_cast<const uint8_t*>(p);
    b.insert(b.end(), u, u + n);
}

void dp_U32(FuzzBytes& b, uint32_t v)
{
    uint8_t w[4];
    Bytes_PutU32(w, v);
    dp_Add(b, w, 4);
}

// An entry has 14 fixed bytes and then its name with the terminator, so an empty name gives 15
// bytes and MASTER_GROUP gives 27. Nothing pads it, so the next entry starts straight after the
// terminator.
void dp_Entry(FuzzBytes& b, uint32_t id, uint32_t kind, const char* name)
{
    dp_U32(b, id);
    dp_U32(b, kind);
    dp_U32(b, 0x0100007F);
    const uint8_t port[2] = {0x10, 0x20};
    dp_Add(b, port, 2);
    dp_Add(b, name, strlen(name) + 1);
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    const uint8_t guid[16] = {0xBA, 0xD0, 0xDE, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    FuzzBytes query = dp_Head('q', false, 0);
    dp_Add(query, guid, 16);
    dp_U32(query, 77);
    seeds.Add("query", query);
    FuzzBytes answer = dp_Head('e', false, 0);
    // The answer repeats the query's 77, but ahead of the guid, where the query has it after.
    dp_U32(answer, 77);
    dp_Add(answer, guid, 16);
    dp_Add(answer, guid, 16);
    dp_U32(answer, 0x40);
    dp_U32(answer, 32);
    dp_U32(answer, 2);
    // The name has 15 characters; the length of 16 takes its terminator along.
    dp_Add(answer, "ZAV-DU-B22 Loop", 16);
    seeds.Add("answer", answer);
    FuzzBytes welcome = dp_Head('w', true, 3);
    dp_Add(welcome, guid, 16);
    // This count must match the number of dp_Entry calls that follow.
    dp_U32(welcome, 2);
    dp_Entry(welcome, 0x1001, 1, "");
    dp_Entry(welcome, 0x1002, 2, "MASTER_GROUP");
    seeds.Add("welcome", welcome);
    FuzzBytes entry = dp_Head('n', true, 4);
    dp_U32(entry, 1);
    dp_Entry(entry, 0x1003, 1, "@@@REQ-DESC");
    seeds.Add("entry", entry);
    FuzzBytes message = dp_Head('m', true, 5);
    dp_U32(message, 0x1001);
    dp_U32(message, 0);
    // Five bytes without the terminator: a payload is bounded by its length, unlike the names.
    dp_Add(message, "CGAME", 5);
    seeds.Add("message", message);
    FuzzBytes proof = dp_Head('k', false, 0);
    dp_Add(proof, guid, 16);
    FuzzBytes digest(32, 0xAB);
    proof.insert(proof.end(), digest.begin(), digest.end());
    seeds.Add("proof", proof);
    seeds.Add("ack", dp_Head('a', false, 9));
    seeds.Add("launch-join", std::string("join 127.0.0.1 ZAV-DU-B22 Loop"));
    seeds.Add("launch-create", std::string("create ZAV-DU-B22 Loop"));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HostDpDatagram d;
    // The same bytes as a lobby's launch descriptor text.
    static HostDpConnection launch;
    // The copy adds the terminator that the raw input lacks. ParseLaunch gets a C string, so it
    // sees nothing after the first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (HostDp_ParseLaunch(text.c_str(), &launch))
    {
        volatile size_t named = strlen(launch.session.name);
        (void)named;
    }
    // The static datagram may still hold the previous input's fields, so it is used only after
    // Parse accepts. The size is capped first because a plain cast to 32 bits would wrap a larger
    // one to a small number.
    if (!HostDp_Parse(data, uint32_t(size > 0xFFFFFFFF ? 0xFFFFFFFF : size), &d)) return 0;
    // strlen runs past its buffer if a name was left unterminated, which a sanitizer reports; the
    // volatile sum keeps these reads from being optimised away.
    volatile size_t used = strlen(d.session.name);
    for (uint32_t i = 0; i < d.entryCount; ++i) used = used + strlen(d.entries[i].name);
    for (uint32_t i = 0; i < d.payloadLength; ++i) used = used + d.payload[i];
    return 0;
}
