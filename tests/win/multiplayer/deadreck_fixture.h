// Dead reckoning over the recording network driver: a small level built in code (three sectors,
// eight walls: two square rooms, the second with a sloped floor, and a wall-less light sector),
// the world database with collision and physics, and the router as host or as joiner.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/math/emath.h"
#include "router_fixture.h"
#include "test_modules.h"
#include "util/src/list.h"
#include "util/src/shellstate.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/deadreck.h"

namespace deadrecktest
{
using namespace routertest;

// Backing storage for one room's geometry. The matching Sector holds plain pointers into it, so a
// Room must stay in place for as long as its sector is used. Neighbouring walls share a corner, so
// moving corners[1] shifts the end of wall 0 and the start of wall 1 together.
struct Room
{
    SectorVertex corners[4];
    SectorVertex view[4];
    Wall walls[4];
};

// Fixture that owns the level, so every test starts from the same geometry. Tests either feed
// packets in through Arrive and ArriveAll, or let the machine send and then examine the result
// with ChangeMessages. Host tests keep the GameType from SetUp; Join switches it for a joiner.
class DeadReckTest : public RouterTest
{
  public:
    // The level callback in SetUp captures nothing, so it finds the running fixture through this
    // pointer.
    static DeadReckTest* self;
    Sector sectors[3];
    Room rooms[2];

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RouterTest::SetUp());
        self = this;
        Math_InitTables();
        // The modules have to be running before BuildWorld, which already creates a slope.
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Symbol), TEST_MODULE(Cmm), TEST_MODULE(Slope),
                                      TEST_MODULE(DB), TEST_MODULE(Collide), TEST_MODULE(Physics),
                                      TEST_MODULE(DeadReck)}));
        DeadReck_RegisterFuncs();
        BuildWorld();
        // Static, so the link outlives SetUp; the callback reads self when called and therefore
        // returns the current test's sectors.
        static DbLevelLink level{};
        level.sectors = [](int32_t* count) -> Sector*
        {
            *count = 3;
            return self->sectors;
        };
        DB_SetLevelLink(&level);
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        ASSERT_EQ(DeadReck_SysOpen(), 0);
        Dbm_AddClient(1);
        Dbm_AddClient(3);
        GameFlags |= GAME_WORLD_LOADED;
        GameType = 5;
        Actor_SetFrameTime(0.033f);
        ts.SetTime(1000);
        // Drops whatever startup logged, so a test sees only its own entries.
        ts.ClearLog();
    }
    void TearDown() override
    {
        DeadReck_SysClose();
        // These are globals that outlive the fixture object, so they are reset by hand for the
        // next test.
        GameFlags = 0;
        GameType = 0;
        RouterTest::TearDown();
    }

    // Builds a 40 by 40 room with its floor at 0. With x0 = 100 it spans x 100 to 140 and z 0 to
    // 40, clear of room 0, which ends at x 40.
    void BuildRoom(int r, float x0, float ceiling)
    {
        Sector& s = sectors[r];
        Room& room = rooms[r];
        Sector_Init(&s);
        s.index = r;
        s.levelId = 0x100u + static_cast<uint32_t>(r);
        s.floorY = 0;
        s.ceilingY = ceiling;
        // The corner order fixes the wall numbering: wall 0 runs along x = x0 towards larger z,
        // and wall 2 comes back along x = x0 + 40.
        const SectorVertex c[4] = {{x0, 0}, {x0, 40}, {x0 + 40, 40}, {x0 + 40, 0}};
        memcpy(room.corners, c, sizeof(c));
        s.paVertices = room.corners;
        s.paViewVertices = room.view;
        s.numVertices = 4;
        s.paWalls = room.walls;
        s.numWalls = 4;
        for (int w = 0; w < 4; ++w)
        {
            Wall& wall = room.walls[w];
            Wall_Init(&wall);
            wall.index = w;
            wall.pSector = &s;
            wall.pV1 = &room.corners[w];
            // The modulo closes the loop: wall 3 runs from corner 3 back to corner 0.
            wall.pV2 = &room.corners[(w + 1) % 4];
            const float dx = wall.pV2->x - wall.pV1->x, dz = wall.pV2->z - wall.pV1->z;
            // One call gives both length and unit direction. Wall 0 has dx = 0 and dz = 40, so its
            // length is 40 and its direction (0, 1).
            wall.length = Math_Normalize2D(dx, dz, &wall.dirX, &wall.dirZ);
            wall.angle = Math_ArcTan2(dx, dz);
            wall.flags |= WALL_FLAG_CLOSED;
        }
        s.minX = x0;
        s.maxX = x0 + 40;
        s.minZ = 0;
        s.maxZ = 40;
    }

    // The level as loaded: room 0, room 1 with a floor slope hinged on its first wall, and a
    // sector without walls.
    void BuildWorld()
    {
        BuildRoom(0, 0, 20);
        BuildRoom(1, 100, 30);
        Sector& s1 = sectors[1];
        // Each call makes a new slope and overwrites the sector's pointer, so a caller that
        // rebuilds the level must free the old slope first, as BecomeJoiner does.
        Slope* slope = Slope_Create();
        ASSERT_NE(slope, nullptr);
        slope->sector = &s1;
        Slope_SetHingeWall(slope, &s1.paWalls[0]);
        slope->angle = 1000;
        Slope_SetHinge(slope, s1.floorY);
        Slope_CalcPlane(slope);
        Slope_CalcHeightRange(slope, &s1);
        s1.pFloorSlope = slope;
        s1.flags |= SECTOR_SLOPED_FLOOR;
        Sector_Init(&sectors[2]);
        sectors[2].index = 2;
        // A known starting light: the late joiner test expects to find this 20 untouched after the
        // full send.
        sectors[2].ambient = 20;
        rooms[0].walls[2].flags |= WALL_FLAG_BREAKABLE;
    }

    // An actor of `client` (object `number`) standing in room 0.
    Actor* NewActor(uint32_t client, uint32_t number, uint32_t logicClass, float x, float z)
    {
        Actor* a = Actor_New();
        EXPECT_NE(a, nullptr);
        a->logicClass = logicClass;
        a->height = 8;
        a->radius = 1.5f;
        // The id depends only on client and number, so a host run and a joiner run that pass the
        // same pair get matching ids, and reports reach the right copy.
        a->nid = NetId_Make(NET_CLASS_OBJECT, client, number);
        Dbm_SetObjectPtr(a->nid, a);
        Actor_SetPosition(a, x, 0, z, &sectors[0]);
        return a;
    }

    // This machine joins as client 3 of the host at Addr(1).
    void Join()
    {
        GameType = 4;
        probe->own = Addr(3);
        // Supplies the host's answers while Router_OpenSession is still running. The second record
        // carries this machine's own address, which makes it client 3. Clearing onModal last keeps
        // the records from being queued twice.
        onModal = [&]()
        {
            Queue(Packet('G', ClientRecord(1, Addr(1), "Boss", 1)), Addr(1));
            Queue(Packet('G', ClientRecord(3, Addr(3), "Tester", 1)), Addr(1));
            onModal = nullptr;
        };
        ASSERT_EQ(Router_OpenSession(0, " (1.1) Arena"), 1);
        ASSERT_EQ(Router_GetLocalClient(), 3);
        ClearSent();
        ts.ClearLog();
    }

    // A class-4 message from `client` as it arrives over the wire, handled.
    void Arrive(const Bytes& message, uint8_t from = 1)
    {
        // The sending address is chosen apart from the client named inside the message, so a test
        // can make the two disagree.
        Queue(Packet('G', message), Addr(from));
        Router_ProcessMessages();
        DeadReck_ProcessRequests();
    }

    // The packets the host sent, as its peers receive them, handled here.
    void ArriveAll(const std::vector<Sent>& packets)
    {
        // The whole batch is queued in sending order before one processing pass. An empty batch
        // still runs that pass.
        for (const Sent& p : packets) Queue(p.data, Addr(1));
        Router_ProcessMessages();
        DeadReck_ProcessRequests();
    }

    // Every 1049 this machine sent: the record count of each.
    static std::vector<uint32_t> ChangeMessages(const std::vector<Sent>& sent,
                                                std::vector<Bytes>* bodies = nullptr)
    {
        std::vector<uint32_t> counts;
        for (const Sent& s : sent)
            ForEachMessage(s.data,
                           [&](const uint8_t* m, uint32_t n)
                           {
                               // The count sits at offset 16 and takes two bytes, hence the
                               // minimum of 18. The length is tested first so that a short message
                               // is never read.
                               if (n < 18 || NetMsg_GetType(m) != NETMSG_POST_ARCHITECTURE_CHANGES)
                                   return;
                               counts.push_back(Bytes_GetU16(m + 16));
                               // Bodies are appended whole, header included, in step with the
                               // counts.
                               if (bodies) bodies->emplace_back(m, m + n);
                           });
        return counts;
    }

    // The messages of one packet: a 'G' holds one, a klump ('K') a run of length-prefixed ones.
    template <typename F> static void ForEachMessage(const Bytes& p, F&& f)
    {
        if (p.empty()) return;
        if (p[0] == 'G')
        {
            f(p.data() + 1, static_cast<uint32_t>(p.size() - 1));
            return;
        }
        if (p[0] != 'K') return;
        // For 'K' followed by messages of 3 and 2 bytes the packet has 10 bytes: at goes 1, 6, 10,
        // and the loop ends. A zero length or one that overruns the packet stops the walk, but
        // messages before it have already been passed on.
        for (size_t at = 1; at + 2 <= p.size();)
        {
            const uint32_t n = Bytes_GetU16(p.data() + at);
            if (n == 0 || at + 2 + n > p.size()) break;
            f(p.data() + at + 2, n);
            at += 2 + n;
        }
    }

    // A copy of every sector's and wall's record, to see that nothing changed.
    std::vector<uint8_t> Snapshot() const
    {
        // Compares raw bytes, pointers included, so two snapshots match only within one built
        // level. A slope is covered by its pointer, not its contents.
        std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(sectors),
                                 reinterpret_cast<const uint8_t*>(sectors) + sizeof(sectors));
        const auto* r = reinterpret_cast<const uint8_t*>(rooms);
        out.insert(out.end(), r, r + sizeof(rooms));
        return out;
    }
};
inline DeadReckTest* DeadReckTest::self = nullptr;

// A report as an owner writes it.
inline Bytes Report(uint32_t client, uint32_t number, uint16_t sector, const float p[3],
                    const float v[3], uint32_t flags, uint32_t logicClass, uint32_t time = 0,
                    uint32_t sourceClient = 0)
{
    DeadReckReport r{};
    // A nonzero sourceClient makes the source differ from the origin, as if another client had
    // sent the report; zero uses client for both.
    r.header.source = NetId_Make(NET_CLASS_DEADRECK, sourceClient ? sourceClient : client, number);
    r.header.origin = NetId_Make(NET_CLASS_DEADRECK, client, number);
    r.header.destination = DEADRECK_DEST_ALL;
    r.header.type = NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO;
    r.sectorIndex = sector;
    memcpy(r.position, p, sizeof(r.position));
    memcpy(r.velocity, v, sizeof(r.velocity));
    r.time = time;
    r.flags = flags;
    r.logicClass = logicClass;
    Bytes m(DEADRECK_INFO_BYTES);
    DeadReck_WriteReport(r, m.data());
    return m;
}

// A 1049 from `client` with the given record bytes and count.
inline Bytes Changes(uint16_t count, const Bytes& records, uint32_t client = 1)
{
    Bytes payload(2);
    // The count is written as given and not derived from the records, so a test can announce more
    // or fewer than follow.
    Bytes_PutU16(payload.data(), count);
    payload.insert(payload.end(), records.begin(), records.end());
    return Msg(DEADRECK_DEST_ALL, NetId_Make(NET_CLASS_DEADRECK, client, 0),
               NetId_Make(NET_CLASS_DEADRECK, client, 0), NETMSG_POST_ARCHITECTURE_CHANGES,
               payload);
}

// One packed record.
inline Bytes Record(uint8_t kind, uint16_t sector, std::initializer_list<uint8_t> rest = {})
{
    // The sector goes low byte first: 258 becomes 2, 1. Wider fields are appended afterwards with
    // PutF, PutU16 and PutU32.
    Bytes r{kind, static_cast<uint8_t>(sector & 0xFF), static_cast<uint8_t>(sector >> 8)};
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
}
inline void PutF(Bytes& b, float f)
{
    uint8_t w[4];
    Bytes_PutF32(w, f);
    b.insert(b.end(), w, w + 4);
}
inline void PutU16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v)
{
    uint8_t w[4];
    Bytes_PutU32(w, v);
    b.insert(b.end(), w, w + 4);
}
} // namespace deadrecktest
