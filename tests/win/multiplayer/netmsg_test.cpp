// The NetMsg module: ids, names, the catalogue's byte layouts (golden files, both ways), hostile
// messages, the raw send, the heartbeat record and the scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "critical_sample.h"
#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

namespace
{
using Bytes = std::vector<uint8_t>;
const std::string kGolden = DUSTREL_TEST_DATA "/netmsg/";

// The builders share one buffer and the next build overwrites it, so a message that has to last is
// copied out here. Its length comes from the module, since the header has no length field.
Bytes Built(const uint8_t* m)
{
    return Bytes(m, m + NetMsg_GetLength(m));
}

// Sixteen bytes a row and a newline at the end, the same form as the golden files, so a failed
// comparison shows the differing row as text.
std::string Hex(const Bytes& b)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i)
    {
        snprintf(two, sizeof(two), "%02x", b[i]);
        out += two;
        out += (i % 16 == 15 || i + 1 == b.size()) ? "\n" : " ";
    }
    return out;
}

// Splits at white space, so rows and line ends do not matter. A file that cannot be opened gives
// an empty vector, which then fails the comparison.
Bytes ReadHex(const std::string& path)
{
    std::ifstream in(path);
    Bytes b;
    std::string word;
    while (in >> word) b.push_back(static_cast<uint8_t>(strtoul(word.c_str(), nullptr, 16)));
    return b;
}

// Addresses for different n differ in byte 7 alone; the rest is the same, with zeros where nothing
// is set, so whole addresses can be compared with memcmp.
NetAddress Addr(uint8_t n)
{
    NetAddress a{};
    a.bytes[1] = 2;
    a.bytes[7] = n;
    return a;
}

// These three values are exact in binary, so SamePos may compare with == after the trip through
// the message. Other values here should be exact too.
const float kPos[3] = {1.5f, -2.0f, 3.25f};
bool SamePos(const float p[3])
{
    return p[0] == kPos[0] && p[1] == kPos[1] && p[2] == kPos[2];
}

// Fields not set here stay zero. The nid 0x1805 is client 3, object 5, since clients count in
// steps of 0x800. The same sample serves for building and for checking, so a change here also
// changes the golden file of type 1021.
NetActorCreate SampleActor()
{
    NetActorCreate a{};
    a.sector = 7;
    a.chor = 2;
    a.nid = 0x1805;
    a.flags = 0x8001;
    a.position[0] = 1;
    a.angles[1] = 90;
    a.representation = 3;
    a.eyeHeight = 5.5f;
    a.velocity[2] = -1;
    a.height = 6;
    a.radius = 1.5f;
    a.extra[0] = 0x3F800000;
    a.logicClass = 0x10;
    return a;
}

// One message of the catalogue. The length counts the 16-byte header, and is written as a sum
// where a text ends the message: the fixed part plus the text with its NUL.
struct Golden
{
    const char* file;
    uint32_t length;
    // Returns a pointer into the shared buffer, so its bytes are good until the next build.
    std::function<uint8_t*()> build;
    std::function<bool(const Bytes&)> read; // reads the golden bytes and checks the fields
};

const NetStartPosition kStart{12, 1.5f, 2.5f, 3.5f, {90, 0, 45}};
// Fifteen ids, the most a permission message takes. The large last one shows that ids keep their
// upper bits on the way.
const NetId kNids[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x7FFFFFFF};

// Message types with the same layout share a helper lambda that ties a reader to the expected
// values; the others spell out both directions. A new type needs an entry here and a golden file
// of the same name.
std::vector<Golden> Catalogue()
{
    std::vector<Golden> g;
    auto text = [](const char* file, uint32_t length, std::function<uint8_t*()> build,
                   int (*reader)(const void*, uint32_t, char*, uint32_t), const char* want)
    {
        return Golden{file, length, build,
                      [reader, want](const Bytes& b)
                      {
                          // The text is read into a buffer larger than the samples, so these
                          // entries check the content and not the cutting, which has its own test.
                          char t[64];
                          return reader(b.data(), uint32_t(b.size()), t, sizeof(t)) == 0 &&
                                 strcmp(t, want) == 0;
                      }};
    };
    // For messages that are nothing but a header. The flag picks the builder, as the two put
    // different source tags into the header, and the type is the one thing there is to read back.
    auto header = [](const char* file, uint32_t type, bool router)
    {
        return Golden{file, 16,
                      [type, router]() {
                          return router ? NetMsg_MakeRouterGeneric(type)
                                        : NetMsg_MakeDbmGeneric(type);
                      },
                      [type](const Bytes& b) { return NetMsg_GetType(b.data()) == type; }};
    };
    // 16 bytes of header, 16 of address and a name field of 20 make the fixed 52; the version text
    // with its NUL adds 7. The name takes its full field however short it is.
    g.push_back({"1001_RequestClientID", 52 + 7,
                 []()
                 {
                     NetAddress a = Addr(5);
                     return NetMsg_MakeServerRequestClientID(&a, "Player", "(1.1) ");
                 },
                 [](const Bytes& b)
                 {
                     NetAddress a;
                     char name[32], t[32];
                     NetAddress want = Addr(5);
                     return NetMsg_BreakServerRequestClientID(b.data(), uint32_t(b.size()), &a,
                                                              name, sizeof(name), t,
                                                              sizeof(t)) == 0 &&
                            memcmp(a.bytes, want.bytes, 16) == 0 && strcmp(name, "Player") == 0 &&
                            strcmp(t, "(1.1) ") == 0;
                 }});
    g.push_back({"1002_FreeClientID", 20, []() { return NetMsg_MakeServerFreeClientID(7); },
                 [](const Bytes& b)
                 {
                     uint32_t c = 0;
                     return NetMsg_BreakServerFreeClientID(b.data(), uint32_t(b.size()), &c) == 0 &&
                            c == 7;
                 }});
    g.push_back(header("1003_RequestGameInfo", 1003, true));
    // The checksum given first, 0x1111, is not read back: the receiver finds 0 there and gets the
    // announced checksum 0xABCD in a field of its own.
    g.push_back({"1004_SetGameInfo", 28 + 6,
                 []()
                 {
                     NetGameInfo i{0x1111, 0x21, 0xABCD, 5, 1, "Arena"};
                     return NetMsg_MakeServerSetGameInfo(&i);
                 },
                 [](const Bytes& b)
                 {
                     NetGameInfo i{};
                     return NetMsg_BreakServerSetGameInfo(b.data(), uint32_t(b.size()), &i) == 0 &&
                            i.checksum == 0 && i.flags == 0x21 && i.announcedChecksum == 0xABCD &&
                            i.gameType == 5 && i.gameClass == 1 && strcmp(i.name, "Arena") == 0;
                 }});
    g.push_back(header("1005_RequestRedWonLevel", 1005, true));
    g.push_back(header("1006_RequestBlueWonLevel", 1006, true));
    g.push_back(header("1007_RequestEndLevel", 1007, true));
    // A body of a single byte, so cutting one byte off leaves a bare header, which the reader must
    // refuse.
    g.push_back(
        {"1009_RequestStartPosition", 17, []() { return NetMsg_MakeServerRequestStartPosition(2); },
         [](const Bytes& b)
         {
             uint8_t t = 0;
             return NetMsg_BreakServerRequestStartPosition(b.data(), uint32_t(b.size()), &t) == 0 &&
                    t == 2;
         }});
    // The layout is a sector id, three floats and three angles of four bytes each: 16 + 4 + 12 +
    // 12 = 44. Several types use it, so the reader is passed in.
    auto start = [](const char* file, std::function<uint8_t*()> build,
                    int (*reader)(const void*, uint32_t, NetStartPosition*))
    {
        return Golden{file, 44, build,
                      [reader](const Bytes& b)
                      {
                          NetStartPosition p{};
                          return reader(b.data(), uint32_t(b.size()), &p) == 0 &&
                                 p.sectorId == 12 && p.x == 1.5f && p.z == 3.5f &&
                                 p.angles[0] == 90 && p.angles[2] == 45;
                      }};
    };
    g.push_back(start(
        "1010_SetStartPosition", []() { return NetMsg_MakeServerSetStartPosition(&kStart); },
        NetMsg_BreakServerSetStartPosition));
    // Adding a start position has the same layout as setting one and is read by the same function.
    // The type in the header is what tells them apart.
    g.push_back(start(
        "1011_AddStartPosition", []() { return NetMsg_MakeServerAddStartPosition(&kStart); },
        NetMsg_BreakServerSetStartPosition));
    g.push_back({"1012_RequestNewIt", 20, []() { return NetMsg_MakeServerRequestNewIt(4); },
                 [](const Bytes& b)
                 {
                     uint32_t c = 0;
                     return NetMsg_BreakServerRequestNewIt(b.data(), uint32_t(b.size()), &c) == 0 &&
                            c == 4;
                 }});
    // The name stands last, after chor, sector and position, so the fixed part is 16 + 2 + 2 + 12
    // = 32 and "body.wax" with its NUL adds 9. The request and the order to create use this same
    // layout.
    auto corpse =
        [](const char* file, std::function<uint8_t*()> build,
           int (*reader)(const void*, uint32_t, char*, uint32_t, uint16_t*, uint16_t*, float*))
    {
        return Golden{
            file, 32 + 9, build,
            [reader](const Bytes& b)
            {
                char n[32];
                uint16_t chor = 0, sector = 0;
                float p[3];
                return reader(b.data(), uint32_t(b.size()), n, sizeof(n), &chor, &sector, p) == 0 &&
                       strcmp(n, "body.wax") == 0 && chor == 3 && sector == 17 && SamePos(p);
            }};
    };
    g.push_back(corpse(
        "1014_MakeMeACorpse",
        []() { return NetMsg_MakeServerReqMakeMeACorpse("body.wax", 3, 17, kPos); },
        NetMsg_BreakServerReqMakeMeACorpse));
    // The address begins after the 4-byte client id, so the name starts at 16 + 4 + 16 = 36.
    g.push_back({"1015_SetClientAddress", 36 + 4,
                 []()
                 {
                     NetAddress a = Addr(9);
                     return NetMsg_MakeRouterSetClientAddr(3, &a, "Ann");
                 },
                 [](const Bytes& b)
                 {
                     uint32_t c = 0;
                     NetAddress a;
                     char n[16];
                     NetAddress want = Addr(9);
                     return NetMsg_BreakRouterSetClientAddr(b.data(), uint32_t(b.size()), &c, &a, n,
                                                            sizeof(n)) == 0 &&
                            c == 3 && memcmp(a.bytes, want.bytes, 16) == 0 && strcmp(n, "Ann") == 0;
                 }});
    g.push_back(text(
        "1019_RejectJoin", 16 + 6, []() { return NetMsg_MakeRouterRejectJoin("&5119"); },
        NetMsg_BreakRouterRejectJoin, "&5119"));
    // The sector takes two bytes here, not the four of a start position: 16 + 12 + 2 = 30.
    g.push_back({"1020_ActorSetPos", 30,
                 []() { return NetMsg_MakeDbmActorSetPos(1.5f, -2, 3.25f, 5); },
                 [](const Bytes& b)
                 {
                     float p[3];
                     uint16_t s = 0;
                     return NetMsg_BreakDbmActorSetPos(b.data(), uint32_t(b.size()), &p[0], &p[1],
                                                       &p[2], &s) == 0 &&
                            SamePos(p) && s == 5;
                 }});
    // Three texts follow each other at the end, parted by their NULs alone: 6 bytes for "a.nwx", 1
    // for the empty one and 2 for "b". The fixed part is therefore 113 - 9 = 104.
    g.push_back({"1021_ActorCreateNew", 113,
                 []()
                 {
                     NetActorCreate a = SampleActor();
                     // The middle text, the logic name, has to be empty here, because the reader
                     // refuses a message that names a logic.
                     return NetMsg_MakeDbmActorCreateNew(&a, "a.nwx", "", "b");
                 },
                 [](const Bytes& b)
                 {
                     NetActorCreate a{};
                     char c[16], l[16], i[16];
                     const NetActorCreate w = SampleActor();
                     return NetMsg_BreakDbmActorCreateNew(b.data(), uint32_t(b.size()), &a, c, l, i,
                                                          sizeof(c)) == 0 &&
                            a.sector == w.sector && a.nid == w.nid && a.flags == w.flags &&
                            a.angles[1] == 90 && a.eyeHeight == w.eyeHeight &&
                            a.velocity[2] == -1 && a.radius == w.radius &&
                            a.extra[0] == w.extra[0] && a.logicClass == 0x10 &&
                            strcmp(c, "a.nwx") == 0 && l[0] == 0 && strcmp(i, "b") == 0;
                 }});
    g.push_back(header("1022_ActorRequestCreate", 1022, true));
    g.push_back(header("1023_ActorDelete", 1023, true));
    g.push_back({"1024_WallSetNID", 20, []() { return NetMsg_MakeDbmWallSetNID(4, 2); },
                 [](const Bytes& b)
                 {
                     uint16_t s = 0, w = 0;
                     return NetMsg_BreakDbmWallSetNID(b.data(), uint32_t(b.size()), &s, &w) == 0 &&
                            s == 4 && w == 2;
                 }});
    g.push_back({"1025_SectorSetNID", 18, []() { return NetMsg_MakeDbmSectorSetNID(4); },
                 [](const Bytes& b)
                 {
                     uint16_t s = 0;
                     return NetMsg_BreakDbmSectorSetNID(b.data(), uint32_t(b.size()), &s) == 0 &&
                            s == 4;
                 }});
    g.push_back(header("1026_ObjectRequest", 1026, false));
    g.push_back({"1027_ActorSetChor", 18, []() { return NetMsg_MakeDbmActorSetChor(6); },
                 [](const Bytes& b)
                 {
                     uint16_t c = 0;
                     return NetMsg_BreakDbmActorSetChor(b.data(), uint32_t(b.size()), &c) == 0 &&
                            c == 6;
                 }});
    g.push_back(text(
        "1028_EndLevel", 16 + 6, []() { return NetMsg_MakeDBMEndLevel("~5122"); },
        NetMsg_BreakDBMEndLevel, "~5122"));
    // The same layout as type 1004, so the sizes agree: 28 bytes before the name.
    g.push_back({"1030_SetClientGameInfo", 28 + 4,
                 []()
                 {
                     NetGameInfo i{0, 0x2, 0x55, 4, 2, "Tag"};
                     return NetMsg_MakeDbmSetGameInfo(&i);
                 },
                 [](const Bytes& b)
                 {
                     NetGameInfo i{};
                     return NetMsg_BreakDbmSetGameInfo(b.data(), uint32_t(b.size()), &i) == 0 &&
                            i.gameClass == 2 && strcmp(i.name, "Tag") == 0;
                 }});
    g.push_back(start(
        "1031_StartHere", []() { return NetMsg_MakeDbmStartHere(&kStart); },
        NetMsg_BreakDbmStartHere));
    // The change is signed, and the -1 has to come back as -1 and not as a large positive number.
    g.push_back({"1032_PostFragDelta", 28, []() { return NetMsg_MakeDbmFragDelta(3, 1, -1); },
                 [](const Bytes& b)
                 {
                     uint32_t c = 0, t = 0;
                     int32_t d = 0;
                     return NetMsg_BreakDbmFragDelta(b.data(), uint32_t(b.size()), &c, &t, &d) ==
                                0 &&
                            c == 3 && t == 1 && d == -1;
                 }});
    // Two counts of two bytes, two team scores and five pairs: 16 + 4 + 2 * 2 + 5 * 4 = 44. Both
    // counts stand before the lists, so the reader can tell where the pairs begin.
    g.push_back({"1033_PostFragUpdate", 44,
                 []()
                 {
                     const uint16_t teams[2] = {5, 7};
                     // Entries of zeros between the used ones must be sent too, since the place in
                     // the list has to stay the same: the pair at index 4 is read back from index
                     // 4.
                     const uint16_t pairs[5][2] = {{0, 0}, {3, 10}, {0, 0}, {1, 2}, {9, 0}};
                     return NetMsg_MakeDbmFragUpdate(2, teams, 5, pairs);
                 },
                 [](const Bytes& b)
                 {
                     // The pair list has room for eight though five arrive; the last arguments
                     // give the room, and the count says how many were filled.
                     uint16_t tc = 0, cc = 0, teams[2], pairs[8][2];
                     return NetMsg_BreakDbmFragUpdate(b.data(), uint32_t(b.size()), &tc, teams, 2,
                                                      &cc, pairs, 8) == 0 &&
                            tc == 2 && cc == 5 && teams[1] == 7 && pairs[1][1] == 10 &&
                            pairs[4][0] == 9;
                 }});
    g.push_back(text(
        "1034_PostComment", 16 + 6, []() { return NetMsg_MakeDbmComment("hello"); },
        NetMsg_BreakDbmComment, "hello"));
    g.push_back(text(
        "1035_PostCheat", 16 + 6, []() { return NetMsg_MakeDbmCheat("xyzzy"); },
        NetMsg_BreakDbmCheat, "xyzzy"));
    g.push_back({"1036_ActorUseObject", 24, []() { return NetMsg_MakeDbmActorUseObject(1, 2); },
                 [](const Bytes& b)
                 {
                     uint32_t x = 0, y = 0;
                     return NetMsg_BreakDbmActorUseObject(b.data(), uint32_t(b.size()), &x, &y) ==
                                0 &&
                            x == 1 && y == 2;
                 }});
    g.push_back({"1037_InstantActor", 32, []() { return NetMsg_MakeDbmInstantActor(2, 5, kPos); },
                 [](const Bytes& b)
                 {
                     uint16_t c = 0, s = 0;
                     float p[3];
                     return NetMsg_BreakDbmInstantActor(b.data(), uint32_t(b.size()), &c, &s, p) ==
                                0 &&
                            c == 2 && s == 5 && SamePos(p);
                 }});
    // Three 16-bit values before the position; distinct numbers show a swapped pair, which equal
    // ones would hide.
    g.push_back({"1038_FXSpawn", 34, []() { return NetMsg_MakeDbmFXSpawn(1, 5, 3, kPos); },
                 [](const Bytes& b)
                 {
                     uint16_t k = 0, s = 0, c = 0;
                     float p[3];
                     return NetMsg_BreakDbmFXSpawn(b.data(), uint32_t(b.size()), &k, &s, &c, p) ==
                                0 &&
                            k == 1 && s == 5 && c == 3 && SamePos(p);
                 }});
    g.push_back({"1039_SetNewIt", 20, []() { return NetMsg_MakeDbmSetNewIt(3); },
                 [](const Bytes& b)
                 {
                     uint32_t c = 0;
                     return NetMsg_BreakDbmSetNewIt(b.data(), uint32_t(b.size()), &c) == 0 &&
                            c == 3;
                 }});
    // The count is a single byte, so the ids after it are not aligned: 16 + 1 + 15 * 4 = 77.
    g.push_back({"1041_AskForLogicPermission", 77,
                 []() { return NetMsg_MakeDbmAskForLogicPermission(15, kNids); },
                 [](const Bytes& b)
                 {
                     uint32_t n = 0;
                     // These readers take no room argument, so the array must hold
                     // NETMSG_PERMISSION_MAX ids whatever the message is expected to carry.
                     NetId ids[NETMSG_PERMISSION_MAX];
                     return NetMsg_BreakDbmAskForLogicPermission(b.data(), uint32_t(b.size()), &n,
                                                                 ids) == 0 &&
                            n == 15 && ids[14] == 0x7FFFFFFF && ids[0] == 1;
                 }});
    g.push_back({"1042_GrantLogicPermission", 25,
                 []() { return NetMsg_MakeDbmGrantLogicPermission(2, kNids); },
                 [](const Bytes& b)
                 {
                     uint32_t n = 0;
                     NetId ids[NETMSG_PERMISSION_MAX];
                     return NetMsg_BreakDbmGrantLogicPermission(b.data(), uint32_t(b.size()), &n,
                                                                ids) == 0 &&
                            n == 2 && ids[1] == 2;
                 }});
    g.push_back(corpse(
        "1043_CreateCorpse", []() { return NetMsg_MakeDbmCreateCorpse("body.wax", 3, 17, kPos); },
        NetMsg_BreakDbmCreateCorpse));
    // A long list: 16 + 2 + 200 * 2 = 418 bytes. The numbers run in steps of three, so the last is
    // 199 * 3 = 597, and the first is the largest 16-bit value.
    g.push_back({"1044_ObjectList", 418,
                 []()
                 {
                     uint16_t numbers[200];
                     for (int i = 0; i < 200; ++i) numbers[i] = uint16_t(i * 3);
                     numbers[0] = 0xFFFF;
                     return NetMsg_MakeDbmObjectList(200, numbers);
                 },
                 [](const Bytes& b)
                 {
                     uint16_t n = 0, numbers[200];
                     return NetMsg_BreakDbmObjectList(b.data(), uint32_t(b.size()), &n, numbers,
                                                      200) == 0 &&
                            n == 200 && numbers[0] == 0xFFFF && numbers[199] == 597;
                 }});
    // The name comes last although it is the builder's first argument. Sector, position and the
    // last number take 2 + 12 + 4 bytes, so it begins at 34.
    g.push_back({"1045_HaveServerCreateObject", 34 + 6,
                 []() { return NetMsg_MakeDBMReqMakeObject("gball", 5, kPos, 2); },
                 [](const Bytes& b)
                 {
                     char n[16];
                     uint16_t s = 0;
                     float p[3];
                     uint32_t k = 0;
                     return NetMsg_BreakDBMReqMakeObject(b.data(), uint32_t(b.size()), n, sizeof(n),
                                                         &s, p, &k) == 0 &&
                            strcmp(n, "gball") == 0 && s == 5 && SamePos(p) && k == 2;
                 }});
    // The frames are counted by the second field: 16 + 2 + 2 + 2 * 2 = 24. A frame of 1000 does
    // not fit into one byte, so it shows that both bytes travel.
    g.push_back({"1051_SetAtxState100", 24,
                 []()
                 {
                     const uint16_t frames[2] = {1, 1000};
                     return NetMsg_MakeDbmSetAtxState100(3, 2, frames);
                 },
                 [](const Bytes& b)
                 {
                     uint16_t f = 0, n = 0, frames[4];
                     return NetMsg_BreakDbmSetAtxState100(b.data(), uint32_t(b.size()), &f, &n,
                                                          frames, 4) == 0 &&
                            f == 3 && n == 2 && frames[1] == 1000;
                 }});
    // Two single bytes and a four-byte field stand before the name: 16 + 1 + 1 + 4 = 22.
    g.push_back({"1052_PlaySoundActor", 22 + 9,
                 []() { return Msg_SoundPlayActor("boom.wav", 2, 100, 1); },
                 [](const Bytes& b)
                 {
                     char n[16];
                     uint8_t p = 0, v = 0;
                     uint32_t f = 0;
                     return NetMsg_BreakSoundPlayActor(b.data(), uint32_t(b.size()), n, sizeof(n),
                                                       &p, &v, &f) == 0 &&
                            strcmp(n, "boom.wav") == 0 && p == 2 && v == 100 && f == 1;
                 }});
    // The sound of an actor with a sector and a position added, so the name moves to 22 + 2 + 12 =
    // 36. NETMSG_NO_SECTOR has to pass the reader like any other sector, as a sound may have none.
    g.push_back(
        {"1053_PlaySoundPosition", 36 + 8,
         []() { return NetMsg_MakeSoundPlayPosition("hum.wav", 1, 50, 4, NETMSG_NO_SECTOR, kPos); },
         [](const Bytes& b)
         {
             char n[16];
             uint8_t p = 0, v = 0;
             uint32_t f = 0;
             uint16_t s = 0;
             float pos[3];
             return NetMsg_BreakSoundPlayPosition(b.data(), uint32_t(b.size()), n, sizeof(n), &p,
                                                  &v, &f, &s, pos) == 0 &&
                    strcmp(n, "hum.wav") == 0 && p == 1 && v == 50 && f == 4 &&
                    s == NETMSG_NO_SECTOR && SamePos(pos);
         }});
    g.push_back(text(
        "1054_StopSound", 16 + 8, []() { return NetMsg_MakeSoundStop("hum.wav"); },
        NetMsg_BreakSoundStop, "hum.wav"));
    // Nine bits are set, so a reader that took just one byte would lose the highest.
    g.push_back({"1055_SetGameConfiguration", 20,
                 []() { return NetMsg_MakeSetConfiguration(0x1FF); },
                 [](const Bytes& b)
                 {
                     uint32_t bits = 0;
                     return NetMsg_BreakSetGameConfig(b.data(), uint32_t(b.size()), &bits) == 0 &&
                            bits == 0x1FF;
                 }});
    // The reader hands out sector and position before the name, in the order of the message, while
    // the builder takes the name first.
    g.push_back({"1057_Explosion", 30 + 6, []() { return Msg_DbmExplosion("blast", 3, kPos); },
                 [](const Bytes& b)
                 {
                     uint16_t s = 0;
                     float p[3];
                     char n[16];
                     return NetMsg_BreakDbmExplosion(b.data(), uint32_t(b.size()), &s, p, n,
                                                     sizeof(n)) == 0 &&
                            s == 3 && SamePos(p) && strcmp(n, "blast") == 0;
                 }});
    g.push_back({"1058_ShatterWall", 20, []() { return NetMsg_MakeDbmShatterWall(3, 1); },
                 [](const Bytes& b)
                 {
                     uint16_t s = 0, w = 0;
                     return NetMsg_BreakDbmShatterWall(b.data(), uint32_t(b.size()), &s, &w) == 0 &&
                            s == 3 && w == 1;
                 }});
    // One type with three layouts. The holders bring the message to 24 bytes and each item adds
    // 18, so one item makes 42 and four make 24 + 72 = 96.
    auto critical = [](const char* file, uint32_t cls, uint32_t length)
    {
        return Golden{file, length,
                      [cls]()
                      {
                          NetCritical c = SampleCritical(cls);
                          return Msg_ServerCritical(&c);
                      },
                      [cls](const Bytes& b)
                      {
                          NetCritical c{};
                          // Has to be set before reading. The class picks the layout, and the
                          // reader takes it from the receiver's own state and not from the
                          // message.
                          c.gameClass = cls;
                          const NetCritical w = SampleCritical(cls);
                          if (NetMsg_BreakServerCritical(b.data(), uint32_t(b.size()), &c) != 0)
                              return false;
                          // The tag layout has no items, so here the holders alone are compared;
                          // the class with one item looks at the first, and the one with four at
                          // the last, which is where a wrong item size would show.
                          if (cls == 2) return c.holder[0] == 3 && c.holder[1] == 0;
                          if (cls == 3) return c.holder[0] == 3 && c.items[0].nid == w.items[0].nid;
                          return c.holder[1] == 4 && c.items[3].nid == w.items[3].nid &&
                                 c.items[3].x == 3.0f && c.items[3].sector == 3;
                      }};
    };
    g.push_back(critical("1059_ServerCritical_ctf", 1, 96));
    g.push_back(critical("1059_ServerCritical_tag", 2, 24));
    g.push_back(critical("1059_ServerCritical_kfc", 3, 42));
    g.push_back({"2001_Shot", 54,
                 []()
                 {
                     // The hit position and the two detail words come after the numbers, and the
                     // second word has all its bits set, so a reader that cut it short would be
                     // seen.
                     NetShot s{4, 10, 2, 0.5f, 100, 200, {1.5f, -2.0f, 3.25f}, {7, 0xFFFFFFFF}};
                     return NetMsg_MakeDbmShot(&s);
                 },
                 [](const Bytes& b)
                 {
                     NetShot s{};
                     return NetMsg_BreakDbmShot(b.data(), uint32_t(b.size()), &s) == 0 &&
                            s.kind == 4 && s.damage == 10 && s.rate == 0.5f && s.pitch == 200 &&
                            SamePos(s.hit) && s.detail[1] == 0xFFFFFFFF;
                 }});
    g.push_back({"2002_AddVelocity", 28, []() { return NetMsg_MakeDbmAddVel(1.5f, -2, 3.25f); },
                 [](const Bytes& b)
                 {
                     float p[3];
                     return NetMsg_BreakDbmAddVel(b.data(), uint32_t(b.size()), &p[0], &p[1],
                                                  &p[2]) == 0 &&
                            SamePos(p);
                 }});
    // The general message of three numbers, built with the type as an argument. Types above 2000
    // use it without a builder of their own.
    g.push_back({"2021_TriggerRequest", 28,
                 []() { return NetMsg_MakeRouterMessage(2021, 0, 300, 9); },
                 [](const Bytes& b)
                 {
                     // Starts at 1 where 0 is expected, so a reader that leaves its outputs alone
                     // cannot pass.
                     uint32_t x = 1, y = 0, z = 0;
                     return NetMsg_BreakDbmMessage(b.data(), uint32_t(b.size()), &x, &y, &z) == 0 &&
                            x == 0 && y == 300 && z == 9;
                 }});
    return g;
}

// Building is compared with the file, and reading starts from the file's bytes, not from what was
// just built. A fault made the same way in builder and reader would otherwise cancel out.
TEST(NetMsgTest, EveryTypeMatchesItsGoldenBytesBothWays)
{
    // With this variable set the files are written first and then compared with themselves, so
    // such a run cannot fail on the bytes. Changed files have to be read through before they are
    // kept.
    const bool write = getenv("DUSTREL_WRITE_GOLDEN") != nullptr;
    for (const Golden& c : Catalogue())
    {
        const Bytes built = Built(c.build());
        EXPECT_EQ(built.size(), c.length) << c.file;
        const std::string path = kGolden + c.file + ".hex";
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when the next lines read it.
        if (write) std::ofstream(path) << Hex(built);
        const Bytes golden = ReadHex(path);
        // Compared as text and not as bytes, so a failure prints the two dumps.
        EXPECT_EQ(Hex(built), Hex(golden)) << c.file;
        EXPECT_TRUE(c.read(golden)) << c.file;
        // Every reader of a fixed layout refuses its message cut short by one byte (a text
        // last in its message is read up to the message's end).
        Bytes cut(golden.begin(), golden.end() - (golden.size() > 16 ? 1 : 0));
        // Bare headers have no body to cut. A message ending in a zero byte is passed over: after
        // a text that byte is the NUL, without which the text can still be read.
        if (golden.size() > 16 && golden.back() != 0 &&
            std::string(c.file).find("Trigger") == std::string::npos)
        {
            EXPECT_FALSE(c.read(cut)) << c.file << " cut short";
        }
    }
}

// A header is four words: destination, a source tag at offset 4, another id at 8 and the type at
// 12. A fresh message has destination 0 until its sender fills it in.
TEST(NetMsgTest, HeadersCarryTheTagsOfTheirPosters)
{
    Bytes m = Built(NetMsg_MakeRouterGeneric(1003));
    EXPECT_EQ(Bytes_GetU32(m.data() + 4), NetId_Make(NET_CLASS_ROUTER, 1, 0)); // 0x180800
    m = Built(NetMsg_MakeDbmGeneric(1026));
    // Class 0 and client 1: the client number stands above the 11 object bits, so 1 becomes 0x800.
    EXPECT_EQ(Bytes_GetU32(m.data() + 4), 0x800u);
    EXPECT_EQ(Bytes_GetU32(m.data()), 0u);
    EXPECT_EQ(Bytes_GetU32(m.data() + 12), 1026u);
}

// An id packs the object into the low 11 bits, the client into the next 8 and the class above
// them. So {15, 3, 5} is 0x780000 + 0x1800 + 5 = 0x781805.
TEST(NetMsgTest, NetIdsComposeAndMask)
{
    struct Case
    {
        uint32_t cls, client, object;
        NetId id;
    };
    // The case of client 255 and object 2047 fills both lower fields, 0x7FFFF, and must not spill
    // over into the class.
    const Case cases[] = {
        {0, 0, 0, 0},        {2, 0, 0, 0x100000}, {2, 1, 0, 0x100800},     {3, 0, 0, 0x180000},
        {3, 1, 0, 0x180800}, {4, 0, 0, 0x200000}, {0, 255, 2047, 0x7FFFF}, {15, 3, 5, 0x781805}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(NetId_Make(c.cls, c.client, c.object), c.id);
        EXPECT_EQ(NetId_Class(c.id), c.cls);
        EXPECT_EQ(NetId_Client(c.id), c.client);
        EXPECT_EQ(NetId_Object(c.id), c.object);
    }
    // Making an id a broadcast clears the client and keeps class and object: 0x781805 loses
    // 0x1800.
    EXPECT_EQ(NetId_Broadcast(0x781805), 0x780005u);
    EXPECT_EQ(NetId_Broadcast(NET_DEST_HOST_SERVER), NET_DEST_ALL_SERVERS);
}

// The name table covers a range of types. 1000 and 1060 lie just outside its ends and 2001 far
// above, and those come back as a number in brackets and not as a read past the table.
TEST(NetMsgTest, NamesOfTypes)
{
    struct Case
    {
        uint32_t type;
        const char* name;
    };
    const Case cases[] = {{1000, "(#1000)"},         {1001, "RequestClientID"},
                          {1016, "MultiplexPacket"}, {1059, "ServerCritical"},
                          {1060, "(#1060)"},         {2001, "(#2001)"}};
    for (const Case& c : cases)
    {
        Bytes m(16);
        // The top bit is set as a posting flag would be. It has to be masked off before the table
        // is used, or the index would be far out of range.
        Bytes_PutU32(m.data() + 12, c.type | 0x80000000u); // posting flags are not the type
        EXPECT_STREQ(NetMsg_GetName(m.data()), c.name);
    }
}

// The shared buffer has two sides: a pointer from an earlier build now shows the later message,
// and whatever the caller passes, the buffer must not overflow. Texts and lists are cut to fit,
// but too many ids give null.
TEST(NetMsgTest, BuildingTwiceLeavesOnlyTheSecondAndLimitsHold)
{
    uint8_t* first = NetMsg_MakeDbmComment("one");
    uint8_t* second = NetMsg_MakeDbmComment("second");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(reinterpret_cast<char*>(second + 16), "second");
    // One more than the fifteen allowed. Callers must be ready for a null pointer here, as the
    // list is refused and not shortened.
    EXPECT_EQ(NetMsg_MakeDbmAskForLogicPermission(16, kNids), nullptr);
    // A 25-character name carries its first 19.
    NetAddress a = Addr(1);
    // The name field is 20 bytes with its NUL, so the letters A to S are left and the version text
    // behind them keeps its place.
    uint8_t* m = NetMsg_MakeServerRequestClientID(&a, "ABCDEFGHIJKLMNOPQRSTUVWXY", "(1.1) ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m + 32)), "ABCDEFGHIJKLMNOPQRS");
    // A game name longer than 23 characters is cut; no message passes 2047 bytes.
    NetGameInfo info{};
    // Fills the name to its last byte, so it has no NUL. The builder must stop at its own limit of
    // 23 characters and not search for an end.
    memset(info.name, 'n', sizeof(info.name));
    EXPECT_EQ(NetMsg_GetLength(NetMsg_MakeServerSetGameInfo(&info)), 28u + 23 + 1);
    std::string huge(5000, 'h');
    EXPECT_EQ(NetMsg_GetLength(NetMsg_MakeDbmComment(huge.c_str())), NETMSG_MAX_BYTES);
    // The list is cut at whole numbers: 18 bytes and 1014 numbers of two bytes make 2046, and the
    // one byte left up to 2047 is too small for another.
    EXPECT_EQ(NetMsg_GetLength(NetMsg_MakeDbmObjectList(2000, nullptr)), NETMSG_MAX_BYTES - 1);
}

// Most messages here are put together byte by byte, because the builders would not make them. Each
// reader has to return 1 and stay inside both the message and the caller's arrays.
TEST(NetMsgTest, HostileMessagesAreRefused)
{
    // A header with nothing but the type filled in, followed by the given body.
    auto payload = [](uint32_t type, const Bytes& body)
    {
        Bytes m(16);
        Bytes_PutU32(m.data() + 12, type);
        m.insert(m.end(), body.begin(), body.end());
        return m;
    };
    // Shared by the cases as places to write to. They are small on purpose and their sizes are
    // passed on as the room, so a count from the message cannot be what limits the writing.
    uint16_t n16 = 0, a16 = 0, list[8], pairs[4][2], scores[2];
    uint32_t n32 = 0;
    NetId ids[NETMSG_PERMISSION_MAX];
    char name[32];
    uint8_t u8a = 0, u8b = 0;
    float p[3];
    struct Case
    {
        const char* what;
        std::function<int()> read;
    };
    // Counts 65535 numbers, with one present.
    const Bytes longCount = payload(1044, {0xFF, 0xFF, 1, 0});
    // Sixteen ids are one more than the array holds, so the count itself has to be refused, apart
    // from the missing bytes.
    const Bytes manyIds = payload(1041, {16, 0, 0, 0, 0});
    // Two teams are allowed, but the client count is 0x7FFF = 32767, against four bytes of scores
    // and room for four pairs.
    const Bytes fragCounts = payload(1033, {2, 0, 0xFF, 0x7F, 0, 0, 0, 0});
    // Nine frames are announced and a single one follows.
    const Bytes atx = payload(1051, {0, 0, 9, 0, 1, 0});
    // Six bytes of fixed fields, then the name "..\x", which would lead out of the sound directory
    // if it were used as a path.
    const Bytes pathSound = payload(1052, Bytes{9, 9, 0, 0, 0, 0, '.', '.', '\\', 'x', 0});
    // Here the fixed fields take 20 bytes: the six of the actor sound, a sector and a position.
    // The forward slash has to be refused just as the backward one is.
    const Bytes slashSound = payload(1053,
                                     []
                                     {
                                         Bytes b(20, 0);
                                         const char* n = "data/boom.wav";
                                         b.insert(b.end(), n, n + strlen(n) + 1);
                                         return b;
                                     }());
    // Sector, position and number make 18 bytes. The name has no slash at all, so it is the colon
    // that must be caught.
    const Bytes driveItem = payload(1045,
                                    []
                                    {
                                        Bytes b(18, 0);
                                        const char* n = "C:ITEM";
                                        b.insert(b.end(), n, n + strlen(n) + 1);
                                        return b;
                                    }());
    // The builder does put a logic name into the message; the refusal is the reader's. A peer
    // could otherwise choose by name which function runs for the new actor.
    const Bytes logic = Built(
        []
        {
            NetActorCreate a{};
            return NetMsg_MakeDbmActorCreateNew(&a, "a.nwx", "Player_InputFunc", "");
        }());
    const Case cases[] = {
        {"object list count past the end",
         [&] {
             return NetMsg_BreakDbmObjectList(longCount.data(), uint32_t(longCount.size()), &n16,
                                              list, 8);
         }},
        {"object list beyond the room",
         [&]
         {
             // This message is correct in itself, with nine numbers that are all there. It is
             // refused because the caller has room for eight, so the room is checked as well as
             // the length.
             Bytes ok = Built(NetMsg_MakeDbmObjectList(9, nullptr));
             return NetMsg_BreakDbmObjectList(ok.data(), uint32_t(ok.size()), &n16, list, 8);
         }},
        {"sixteen permission ids",
         [&]
         {
             return NetMsg_BreakDbmAskForLogicPermission(manyIds.data(), uint32_t(manyIds.size()),
                                                         &n32, ids);
         }},
        {"frag update client count",
         [&]
         {
             return NetMsg_BreakDbmFragUpdate(fragCounts.data(), uint32_t(fragCounts.size()), &n16,
                                              scores, 2, &a16, pairs, 4);
         }},
        {"animated textures past the end",
         [&] {
             return NetMsg_BreakDbmSetAtxState100(atx.data(), uint32_t(atx.size()), &n16, &a16,
                                                  list, 8);
         }},
        {"sound name with a directory",
         [&]
         {
             return NetMsg_BreakSoundPlayActor(pathSound.data(), uint32_t(pathSound.size()), name,
                                               sizeof(name), &u8a, &u8b, &n32);
         }},
        {"sound name with a slash",
         [&]
         {
             return NetMsg_BreakSoundPlayPosition(slashSound.data(), uint32_t(slashSound.size()),
                                                  name, sizeof(name), &u8a, &u8b, &n32, &n16, p);
         }},
        {"item name with a drive",
         [&]
         {
             return NetMsg_BreakDBMReqMakeObject(driveItem.data(), uint32_t(driveItem.size()), name,
                                                 sizeof(name), &n16, p, &n32);
         }},
        {"a logic of the peer's choice",
         [&]
         {
             NetActorCreate a{};
             // One buffer serves for the three texts, which does no harm as long as the message is
             // refused.
             return NetMsg_BreakDbmActorCreateNew(logic.data(), uint32_t(logic.size()), &a, name,
                                                  name, name, sizeof(name));
         }},
        {"null message", [&] { return NetMsg_BreakDbmComment(nullptr, 40, name, sizeof(name)); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(), 1) << c.what;
    // A text without its NUL is read up to the message's end, inside the caller's buffer.
    Bytes open = payload(1034, {'a', 'b', 'c'});
    // The room of 3 counts the NUL, so "ab" is what fits. A text that is too long is cut and is no
    // error, unlike a count that is too large.
    EXPECT_EQ(NetMsg_BreakDbmComment(open.data(), uint32_t(open.size()), name, 3), 0);
    EXPECT_STREQ(name, "ab");
}

// A plain name may hold letters of either case, dots and spaces, but no slash of either kind, no
// colon and no control character, and it may be neither empty nor "..". The readers of sounds and
// items refuse names by such rules.
TEST(NetMsgTest, PlainNames)
{
    for (const char* ok : {"boom.wav", "a.nwx", "GBALL", "name with space"})
        EXPECT_TRUE(NetMsg_IsPlainName(ok)) << ok;
    for (const char* bad : {"", "..", "..\\x.wav", "a/b", "c:x", "x\ty", "dir\\f"})
        EXPECT_FALSE(NetMsg_IsPlainName(bad)) << bad;
}

// The record has fixed offsets, with text fields of 32 bytes at 12, 44, 76, 108 and 148. The
// golden file fixes the whole, and the single checks below say which field is wrong.
TEST(NetMsgTest, HeartBeatRecordIsOneHundredEightyFourBytes)
{
    NetHeartBeat beat{};
    beat.status = 2;
    beat.gameTime = 0x01020304;
    beat.gameClass = 6;
    // Longer than its field, so it must be cut to 31 characters and a NUL and may not run into the
    // host name at 76.
    beat.gameName = "A game name of forty characters, long...";
    beat.hostName = "Host";
    beat.location = "Here";
    beat.clients = 3;
    beat.maxPlayers = 8;
    beat.password = 1;
    beat.extra = "x";
    uint8_t r[NETMSG_HEARTBEAT_BYTES];
    // Filled with a value other than zero, so a byte the builder leaves unwritten shows up as ee
    // in the comparison.
    memset(r, 0xEE, sizeof(r));
    NetMsg_MakeHeartBeat(beat, r);
    const Bytes record(r, r + sizeof(r));
    const std::string path = kGolden + "heartbeat.hex";
    if (getenv("DUSTREL_WRITE_GOLDEN")) std::ofstream(path) << Hex(record);
    EXPECT_EQ(Hex(record), Hex(ReadHex(path)));
    // The record begins with its own size.
    EXPECT_EQ(Bytes_GetU16(r), 184u);
    EXPECT_EQ(r[2], 2);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(Bytes_GetU32(r + 8), 0x01020304u);
    // The class goes out as its name and not as the number 6; class 0 gives "Unknown".
    EXPECT_STREQ(reinterpret_cast<char*>(r + 12), "Death Match");
    EXPECT_EQ(strlen(reinterpret_cast<char*>(r + 44)), 31u);
    EXPECT_STREQ(reinterpret_cast<char*>(r + 76), "Host");
    EXPECT_STREQ(reinterpret_cast<char*>(r + 108), "Here");
    EXPECT_EQ(r[140], 3);
    EXPECT_EQ(r[141], 8);
    EXPECT_EQ(Bytes_GetU32(r + 144), 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(r + 148), "x");
    // The last text field ends at 148 + 32 = 180, and the four bytes left up to 184 have to be
    // written as zero.
    EXPECT_EQ(Bytes_GetU32(r + 180), 0u);
    EXPECT_STREQ(NetMsg_GameClassName(0), "Unknown");
    EXPECT_STREQ(NetMsg_GameClassName(1), "C.T.F.");
}

// The buffer keeps a free byte in front of the message, so the packet's kind can be put there and
// both sent in one piece without copying.
TEST(NetMsgTest, TheRawSendPutsTheKindInFrontOfTheMessage)
{
    uint8_t* m = NetMsg_MakeRouterRejectJoin("&5119"); // 22 bytes
    EXPECT_EQ(NetMsg_GetLength(m), 22u);
    NetAddress a = Addr(3);
    NetMsg_SendRaw('G', &a, 1, m); // no driver: the network layer sends nothing
    // Reading before the pointer is valid just for messages from the builders, as they stand
    // inside the larger buffer.
    EXPECT_EQ(m[-1], 'G');
    EXPECT_EQ(NetMsg_GetLength(m), 22u); // the length survives the kind byte
}

} // namespace

// The key derivation of the join digest against the published PBKDF2-HMAC-SHA-256 values.
TEST(NetMsgDigest, Pbkdf2MatchesItsTestVectors)
{
    // One, two and 4096 rounds: the first checks the keyed hash and the block number alone, the
    // second that the rounds are combined by exclusive or, and the last that a long run keeps its
    // state.
    const struct
    {
        const char* password;
        const char* salt;
        uint32_t rounds;
        const char* hex;
    } cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const auto& c : cases)
    {
        // 32 bytes are exactly one SHA-256 result, so a single block of the derivation is made and
        // nothing is cut off.
        uint8_t out[32];
        // Password and salt are passed with their lengths and without the NUL; counting it in
        // would give a different key.
        NetMsg_Pbkdf2Sha256(c.password, uint32_t(strlen(c.password)), c.salt,
                            uint32_t(strlen(c.salt)), c.rounds, out, sizeof(out));
        char hex[65];
        // Each step writes two digits and a NUL, and the next step overwrites that NUL. The last
        // one lands in hex[64], which is why the array has 65 places.
        for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_STREQ(hex, c.hex) << c.rounds;
    }
}
