// Walls: portal openings, part heights, segment crossings, moves, hits and overlays,
// shattering and the save record.
#include <cstring>

#include "eng/src/db/etexture.h"
#include "eng/src/db/polycache.h"
#include "util/src/shellstate.h"
#include "test_save_stream.h"
#include "world2_env.h"

namespace
{
class WallTest : public WorldEnv
{
};

// Two boxes side by side: room 0 from x 0..10, room 1 from x 10..20, joined through room 0's
// east wall (2) and room 1's west wall (0).
struct TwoRooms
{
    RoomBuilder b{3};
    TwoRooms(float floor0, float ceil0, float floor1, float ceil1)
    {
        b.AddBox(0, 0, 10, 10, floor0, ceil0);
        b.AddBox(10, 0, 20, 10, floor1, ceil1);
        b.Join(0, 2, 1, 0);
        b.Finish();
    }
    Wall* portal() { return b.WallOf(0, 2); }
};

struct AdjoinCase
{
    const char* name;
    float floor0, ceil0, floor1, ceil1;
    uint32_t expected;
};

class WallAdjoinTable : public WallTest, public ::testing::WithParamInterface<AdjoinCase>
{
};

TEST_P(WallAdjoinTable, OpeningFollowsTheHeights)
{
    const AdjoinCase& c = GetParam();
    TwoRooms rooms(c.floor0, c.ceil0, c.floor1, c.ceil1);
    Wall_ComputeAdjoin(rooms.portal());
    EXPECT_EQ(rooms.portal()->adjoinType, c.expected);
    EXPECT_TRUE(rooms.portal()->flags2 & WALL_FLAG2_CHANGED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WallAdjoinTable,
    ::testing::Values(AdjoinCase{"same_heights", 0, 10, 0, 10, 0},
                      AdjoinCase{"ceilings_within_snap", 0, 10.00005f, 0, 10, 0},
                      AdjoinCase{"own_ceiling_higher", 0, 12, 0, 10, WALL_ADJOIN_TOP},
                      AdjoinCase{"own_floor_lower", -2, 10, 0, 10, WALL_ADJOIN_BOTTOM},
                      AdjoinCase{"both_parts", -2, 12, 0, 10, WALL_ADJOIN_TOP | WALL_ADJOIN_BOTTOM},
                      AdjoinCase{"other_is_bigger", 1, 9, 0, 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WallTest, CrossingFloorsAreLoggedAndGiveNoBottomPart)
{
    RoomBuilder b(2);
    b.AddBox(0, 0, 10, 10, 0, 20);
    b.AddBox(10, 0, 20, 10, 0, 20);
    b.Join(0, 2, 1, 0);
    // Room 0's floor rises from its west wall: at the portal's two ends (z 10 and z 0) it is
    // level, so tilt room 1 along z instead, hinged on its south wall.
    b.SlopeFloor(1, 3, 1000);
    // Room 0's floor stands between room 1's two heights at the portal: higher at z 0,
    // lower at z 10.
    b.Room(0)->floorY =
        0.5f * (Sector_FloorAt(b.Room(1), 10, 0) + Sector_FloorAt(b.Room(1), 10, 10));
    ts.ClearLog();
    Wall_ComputeAdjoin(b.WallOf(0, 2));
    EXPECT_EQ(b.WallOf(0, 2)->adjoinType & WALL_ADJOIN_BOTTOM, 0u);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Wall:  invalid adjoin type on wall 2 in sector 0\n"),
              std::string::npos);
    EXPECT_NE(ts.Log(LogChannel::Error).find("       fLeft = "), std::string::npos);
}

TEST_F(WallTest, DoubleAdjoinStartsAtFour)
{
    RoomBuilder b(3);
    b.AddBox(0, 0, 10, 10, 0, 20);
    b.AddBox(10, 0, 20, 10, 10, 20); // upper
    b.AddBox(10, 0, 20, 10, 0, 8);   // lower
    b.Join(0, 2, 1, 0);
    b.JoinLower(0, 2, 2, 0);
    b.Finish();
    Wall_ComputeAdjoin(b.WallOf(0, 2));
    EXPECT_EQ(b.WallOf(0, 2)->adjoinType, WALL_ADJOIN_DOUBLE);
    Wall_ComputeTextureHeights(b.WallOf(0, 2));
    EXPECT_FLOAT_EQ(b.WallOf(0, 2)->midHeight, (10.0f - 8.0f) * 8.0f);
    // The sector beyond depends on the height.
    EXPECT_EQ(Wall_GetSectorAtHeight(b.WallOf(0, 2), 10.0f), b.Room(1));
    EXPECT_EQ(Wall_GetSectorAtHeight(b.WallOf(0, 2), 9.99f), b.Room(2));
    EXPECT_EQ(Wall_GetSectorAtHeight(b.WallOf(0, 1), 5.0f), nullptr);
}

TEST_F(WallTest, PartHeightsInTextureUnits)
{
    TwoRooms rooms(-2, 12, 0, 10);
    Wall* w = rooms.portal();
    w->pMid = reinterpret_cast<Texture*>(w); // any texture
    Wall_ComputeAdjoin(w);
    Wall_ComputeTextureHeights(w);
    EXPECT_FLOAT_EQ(w->topHeight, 16.0f);
    EXPECT_FLOAT_EQ(w->botHeight, 16.0f);
    EXPECT_FLOAT_EQ(w->midHeight, 80.0f); // adjoin's ceiling to its floor
    Wall* solid = rooms.b.WallOf(0, 0);
    Wall_ComputeTextureHeights(solid);
    EXPECT_FLOAT_EQ(solid->midHeight, 14.0f * 8.0f);
}

TEST_F(WallTest, SegmentCrossings)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 10);
    Wall* east = b.WallOf(0, 2); // x = 10, from z 10 to z 0
    EXPECT_EQ(Wall_SegmentCross(5, 15, 5, 5, east), 1);
    float x, z;
    Wall_GetCrossPoint(&x, &z);
    EXPECT_FLOAT_EQ(x, 10.0f);
    EXPECT_FLOAT_EQ(z, 5.0f);
    // Ending exactly on the wall, and touching its end point, both cross.
    EXPECT_EQ(Wall_SegmentCross(5, 10, 5, 5, east), 1);
    EXPECT_EQ(Wall_SegmentCross(5, 15, 0, 0, east), 1);
    // Parallel (even on the line) and missing segments do not.
    EXPECT_EQ(Wall_SegmentCross(10, 10, 2, 8, east), 0);
    EXPECT_EQ(Wall_SegmentCross(12, 15, 2, 8, east), 0);
    EXPECT_EQ(Wall_SegmentCross(5, 15, 11, 11, east), 0);
}

TEST_F(WallTest, RotationIsTakenFromTheLoadedPosition)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 10);
    Wall* w = b.WallOf(0, 2); // first vertex (10, 10)
    float s, c;
    Math_SinCos(1024, &s, &c);
    EXPECT_EQ(Wall_Rotate(w, s, c, 5, 5), 0);
    const SectorVertex once = *w->pV1;
    EXPECT_EQ(Wall_Rotate(w, s, c, 5, 5), 0);
    EXPECT_FLOAT_EQ(w->pV1->x, once.x);
    EXPECT_FLOAT_EQ(w->pV1->z, once.z);
    // The wall and the one before it (which ends at the moved vertex) have new directions.
    const Wall* prev = b.WallOf(0, 1);
    EXPECT_NEAR(prev->length,
                Math_Length2D(prev->pV2->x - prev->pV1->x, prev->pV2->z - prev->pV1->z), 1e-4);
    EXPECT_NEAR(w->length, Math_Length2D(w->pV2->x - w->pV1->x, w->pV2->z - w->pV1->z), 1e-4);
    EXPECT_TRUE(b.Room(0)->flags2 & 1);
}

TEST_F(WallTest, AMovedWallReportsTheActorItPushes)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 10);
    Actor* a = MakeActor(b.Room(0), 9.0f, 0.0f, 5.0f, 1.5f, 5.0f);
    Wall* east = b.WallOf(0, 2);
    Wall_ClearBlocked();
    // The east wall's first vertex swings in; the actor 1 unit from it is now within reach.
    EXPECT_EQ(Wall_Move(east, -1.0f, 0.0f), 1);
    EXPECT_EQ(Wall_GetBlockingActor(), a);
    EXPECT_EQ(Wall_GetBlockedWall(), east);
    Wall_ClearBlocked();
    EXPECT_EQ(Wall_GetBlockingActor(), nullptr);
    // A projectile never blocks.
    a->logicClass |= LOGIC_PROJECTILE;
    EXPECT_EQ(Wall_Move(east, -0.5f, 0.0f), 0);
    Actor_Delete(a); // before the rooms go
}

// A moved wall drops its sector's cached plane pieces while the 3D card draws, and only then.
TEST_F(WallTest, AMovedWallDropsItsSectorsCachedPiecesOnlyWhileTheCardDraws)
{
    RoomBuilder b(1);
    b.AddBox(0, 0, 10, 10, 0, 10);
    ASSERT_TRUE(Planes_MakeCache(ts, 1));
    auto Cache = [this]()
    {
        auto* entry = static_cast<uint16_t*>(ts->Alloc(2 * sizeof(uint16_t)));
        entry[0] = entry[1] = PLANES_PIECE_END;
        Planes_SetCacheEntry(0, entry);
    };
    const uint32_t flags = GameFlags;
    Cache();
    GameFlags &= ~(GAME_3D_WANTED | GAME_3D_ACTIVE);
    EXPECT_EQ(Wall_Move(b.WallOf(0, 2), -1.0f, 0.0f), 0);
    EXPECT_NE(Planes_GetCacheEntry(0), nullptr);
    GameFlags |= GAME_3D_WANTED | GAME_3D_ACTIVE;
    EXPECT_EQ(Wall_Move(b.WallOf(0, 2), 1.0f, 0.0f), 0);
    EXPECT_EQ(Planes_GetCacheEntry(0), nullptr);
    GameFlags = flags;
    Planes_FreeCache();
    EXPECT_EQ(Planes_GetCacheSize(), 0);
}

TEST_F(WallTest, HitsReachBothSidesAndOverlaysLimitThem)
{
    TwoRooms rooms(0, 10, 0, 10);
    Wall* w = rooms.portal();
    Wall* m = w->pMirror;
    Listen(w);
    Listen(m);
    Wall_Hit(w, nullptr, 3, 7, 0.0f, 0.0f);
    EXPECT_EQ(CountEvents(w, WALL_EVENT_HIT, 3), 1);
    EXPECT_EQ(CountEvents(m, WALL_EVENT_HIT, 6), 1);
    EXPECT_EQ(events()[0].words[2], 7u);

    // An overlay 16x16 texels (2x2 world units) at x offset 16 (2 units) and y offset 8.
    MHANDLE overlay = ts->HandleAlloc(sizeof(Texture));
    auto* record = static_cast<Texture*>(ts->HandleLock(overlay));
    *record = Texture{};
    record->width = record->height = 16;
    ts->HandleUnlock(overlay);
    Wall* solid = rooms.b.WallOf(0, 0);
    solid->pOverlay = reinterpret_cast<Texture*>(overlay); // a slot holds the record's handle
    solid->offsetX[WALL_PART_OVERLAY] = 16.0f;
    solid->offsetY[WALL_PART_OVERLAY] = 8.0f;
    Listen(solid);
    events().clear();
    // Rectangle: left 2, width 2, top = floor 0 + 2 - 1 = 1, so heights -1.5 .. 1.5 and
    // along 2.5 .. 4.5.
    wall_PostHit(solid, nullptr, 1, 0, 3.0f, 1.0f);
    wall_PostHit(solid, nullptr, 1, 0, 6.0f, 1.0f);
    wall_PostHit(solid, nullptr, 1, 0, 3.0f, 4.0f);
    wall_PostHit(solid, nullptr, 1, 0, 0.0f, 4.0f); // along 0: always posted
    EXPECT_EQ(CountEvents(solid, WALL_EVENT_HIT, 1), 2);
    solid->pOverlay = nullptr;
    ts->HandleFree(overlay);
}

TEST_F(WallTest, ShotsAtAClosedReportingWallArePosted)
{
    TwoRooms rooms(0, 10, 0, 10);
    Wall* w = rooms.portal();
    Listen(w);
    Listen(w->pMirror);
    EXPECT_EQ(Wall_ShotCallback(w), 1);
    EXPECT_TRUE(events().empty());
    w->flags |= WALL_FLAG_CLOSED | WALL_FLAG_REPORT_SHOTS;
    EXPECT_EQ(Wall_ShotCallback(w), 1);
    EXPECT_EQ(CountEvents(w, WALL_EVENT_HIT, 257), 1);
    EXPECT_EQ(CountEvents(w->pMirror, WALL_EVENT_HIT, 514), 1);
}

TEST_F(WallTest, ShatteringOpensTheWallForGood)
{
    TwoRooms rooms(0, 10, 0, 10);
    Wall* w = rooms.portal();
    Listen(w);
    Listen(w->pMirror);
    w->flags |= WALL_FLAG_CLOSED;
    Wall_Shatter(w, 0); // not breakable: nothing
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(w->flags & WALL_FLAG_CLOSED);

    w->flags |= WALL_FLAG_BREAKABLE;
    w->pMirror->flags |= WALL_FLAG_BREAKABLE | WALL_FLAG_CLOSED;
    Wall_Shatter(w, 0);
    EXPECT_EQ(CountEvents(w, WALL_EVENT_SHATTER, 8192), 1);
    EXPECT_EQ(CountEvents(w->pMirror, WALL_EVENT_SHATTER, 8192), 1);
    EXPECT_EQ(w->flags & (WALL_FLAG_CLOSED | WALL_FLAG_BREAKABLE), 0u);
    EXPECT_EQ(w->pMirror->flags & (WALL_FLAG_CLOSED | WALL_FLAG_BREAKABLE), 0u);
    EXPECT_TRUE(w->flags2 & WALL_FLAG2_FLAGS_CHANGED);
    EXPECT_EQ(DB_GetEventForce(), 0);
}

// A byte stream for the one-function save records: writes append, reads take from the front.
struct IoStream
{
    static inline std::vector<uint8_t> bytes;
    static inline size_t pos = 0;
    static inline bool reading = false;
    static int Io(void* data, uint32_t n)
    {
        auto* p = static_cast<uint8_t*>(data);
        if (!reading)
        {
            bytes.insert(bytes.end(), p, p + n);
            return 0;
        }
        if (pos + n > bytes.size()) return 1;
        memcpy(p, bytes.data() + pos, n);
        pos += n;
        return 0;
    }
};

TEST_F(WallTest, SaveRecordComesBackWholeAndBadIndicesAreRefused)
{
    TwoRooms rooms(0, 10, 0, 10);
    Wall* w = rooms.portal();
    w->offsetX[1] = 3.5f;
    w->offsetY[3] = -2.0f;
    w->extra = 0xABCD;
    w->light = -4;
    IoStream::bytes.clear();
    IoStream::reading = false;
    ASSERT_EQ(Wall_Save(IoStream::Io, rooms.b.Room(0), w), 0);
    const Wall before = *w;
    w->pMirror = nullptr;
    w->pAdjoin = nullptr;
    w->offsetX[1] = 0;
    w->extra = 0;
    SectorArray level = rooms.b.Array();
    IoStream::reading = true;
    IoStream::pos = 0;
    ASSERT_EQ(Wall_Restore(IoStream::Io, rooms.b.Room(0), w, &level), 0);
    EXPECT_EQ(IoStream::pos, IoStream::bytes.size());
    EXPECT_EQ(w->pAdjoin, before.pAdjoin);
    EXPECT_EQ(w->pMirror, before.pMirror);
    EXPECT_EQ(w->pV1, before.pV1);
    EXPECT_EQ(w->pV2, before.pV2);
    EXPECT_EQ(w->extra, 0xABCDu);
    EXPECT_EQ(w->light, -4);
    EXPECT_FLOAT_EQ(w->offsetX[1], 3.5f);
    EXPECT_FLOAT_EQ(w->offsetY[3], -2.0f);

    // An adjoin index beyond the level, and a stream cut short, are refused and change nothing.
    std::vector<uint8_t> saved = IoStream::bytes;
    const size_t adjoinAt =
        4 * 8 + 4 * 5 + 2 + 4 + 4; // offsets, heights, dir, angle, length, light
    ASSERT_EQ(saved[adjoinAt], 1);
    IoStream::bytes[adjoinAt + 1] = 9;
    IoStream::pos = 0;
    EXPECT_EQ(Wall_Restore(IoStream::Io, rooms.b.Room(0), w, &level), 1);
    EXPECT_EQ(w->pAdjoin, before.pAdjoin);
    IoStream::bytes = saved;
    IoStream::bytes.resize(saved.size() - 3);
    IoStream::pos = 0;
    EXPECT_EQ(Wall_Restore(IoStream::Io, rooms.b.Room(0), w, &level), 1);
}

// A wall's edge is the level's: a saved record that moves the wall onto other corners of its
// sector, or whose length or direction does not fit the corners it names, is refused.
TEST_F(WallTest, ARecordWhoseEdgeDoesNotFitTheLevelsWallIsRefused)
{
    TwoRooms rooms(0, 10, 0, 10);
    Wall* w = rooms.portal();
    IoStream::bytes.clear();
    IoStream::reading = false;
    ASSERT_EQ(Wall_Save(IoStream::Io, rooms.b.Room(0), w), 0);
    const std::vector<uint8_t> saved = IoStream::bytes;
    const Wall before = *w;
    SectorArray level = rooms.b.Array();
    // Offsets: 4 * 8 texture words, 3 heights, dirX at 44, dirZ 48, angle 52, length 54; the
    // corners' indices follow the references and the adjoin type, found by their values.
    const size_t dirX = 4 * 8 + 4 * 3, length = dirX + 4 + 4 + 2;
    const Sector* room = rooms.b.Room(0);
    const uint32_t i1 = uint32_t(before.pV1 - room->paVertices),
                   i2 = uint32_t(before.pV2 - room->paVertices);
    size_t v1 = length + 8;
    while (v1 + 8 <= saved.size() &&
           !(Bytes_GetU32(&saved[v1]) == i1 && Bytes_GetU32(&saved[v1 + 4]) == i2))
        ++v1;
    ASSERT_LE(v1 + 8, saved.size());
    struct Case
    {
        const char* name;
        size_t at;
        uint32_t value;
    };
    float big = 1.0e6f, nan = NAN;
    uint32_t bigBits, nanBits;
    memcpy(&bigBits, &big, 4);
    memcpy(&nanBits, &nan, 4);
    const uint32_t otherCorner = (i1 + 2) % uint32_t(room->numVertices);
    const Case cases[] = {
        {"first corner", v1, otherCorner},
        {"second corner", v1 + 4, otherCorner},
        {"length", length, bigBits},
        {"direction", dirX, nanBits},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IoStream::bytes = saved;
        Bytes_PutU32(&IoStream::bytes[c.at], c.value);
        IoStream::reading = true;
        IoStream::pos = 0;
        EXPECT_EQ(Wall_Restore(IoStream::Io, rooms.b.Room(0), w, &level), 1);
        EXPECT_EQ(w->pV1, before.pV1);
        EXPECT_EQ(w->pV2, before.pV2);
        EXPECT_EQ(w->length, before.length);
    }
    // The record as written still comes back.
    IoStream::bytes = saved;
    IoStream::pos = 0;
    EXPECT_EQ(Wall_Restore(IoStream::Io, rooms.b.Room(0), w, &level), 0);
}

TEST_F(WallTest, ModuleBlockAndFree)
{
    TestSaveStream::Clear();
    ts.ClearLog();
    EXPECT_EQ(Wall_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Wall System(Success)\n");
    EXPECT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), "WalB\1\0\0\0\0\0\0\0", 12), 0);
    TestSaveStream::Rewind();
    EXPECT_EQ(Wall_SysRestore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Lines(LogChannel::Status).back(), "Restoring: Wall System (Success)");

    static int freed = 0;
    ASSERT_EQ(Wall_AddDeleteCallback([](Wall*) { ++freed; }), 0);
    RoomBuilder b(1);
    b.AddBox(0, 0, 1, 1, 0, 1);
    Wall* w = b.WallOf(0, 0);
    Wall_Free(w);
    Wall_Free(w); // already freed: left alone
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(w->id, 0u);
}
} // namespace
