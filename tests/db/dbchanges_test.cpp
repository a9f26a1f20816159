// The host's queue of architecture changes: what the world's modules record after they changed
// the geometry, when a change is only marked and when it is queued, and the one item per kind
// and object that keeps the newest values.
#include <gtest/gtest.h>

#include <cstring>

#include "db/src/dbchanges.h"
#include "host_session.h"
#include "world_fixture.h"

namespace
{
class DBChangesTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        BuildThreeRooms();
    }
    static uint32_t Bits(float f)
    {
        uint32_t w;
        memcpy(&w, &f, sizeof(w));
        return w;
    }
};
} // namespace

TEST_F(DBChangesTest, TheWorldsMovesAreQueuedOnAHostWithAJoiner)
{
    HostSession host;
    Sector_MoveHeights(&sectors[0], 2.0f, 0.0f);
    Sector_MoveHeights(&sectors[0], 1.0f, 1.0f);
    Sector_MoveHeights(&sectors[0], 1.0f, 0.0f); // replaces the floor item, keeps its place
    sectors[2].ambient = 12;
    Sector_PostLightChange(&sectors[2]);
    ASSERT_EQ(DBChanges_Count(), 3u);
    const DbChange* floor = DBChanges_Get(0);
    EXPECT_EQ(floor->kind, uint32_t(DBCHANGE_FLOOR_HEIGHT));
    EXPECT_EQ(floor->sector, 0u);
    EXPECT_EQ(floor->values[0], Bits(4.0f));
    const DbChange* both = DBChanges_Get(1);
    EXPECT_EQ(both->kind, uint32_t(DBCHANGE_HEIGHTS));
    EXPECT_EQ(both->values[0], Bits(3.0f));
    EXPECT_EQ(both->values[1], Bits(21.0f));
    EXPECT_EQ(DBChanges_Get(2)->kind, uint32_t(DBCHANGE_SECTOR_LIGHT));
    EXPECT_EQ(DBChanges_Get(2)->sector, 2u);
    EXPECT_EQ(DBChanges_Get(2)->values[0], 12u);
    EXPECT_EQ(DBChanges_Get(3), nullptr);
    EXPECT_TRUE(sectors[0].flags2 & SECTOR_HEIGHTS_CHANGED);
    EXPECT_TRUE(sectors[2].flags2 & SECTOR_LIGHT_CHANGED);

    // A moved vertex ends one wall and starts the next: both go with their new corners.
    DBChanges_Clear();
    EXPECT_EQ(DBChanges_Count(), 0u);
    Wall_Move(&walls[0][1], 1.0f, 0.0f);
    ASSERT_EQ(DBChanges_Count(), 2u);
    const DbChange* moved = DBChanges_Get(0);
    EXPECT_EQ(moved->kind, uint32_t(DBCHANGE_WALL_VERTICES));
    EXPECT_EQ(moved->wall, 1u);
    EXPECT_EQ(moved->values[0], Bits(1.0f));
    EXPECT_EQ(moved->values[1], Bits(10.0f));
    EXPECT_EQ(moved->values[2], Bits(10.0f));
    EXPECT_EQ(DBChanges_Get(1)->wall, 0u);
    EXPECT_EQ(DBChanges_Get(1)->values[2], Bits(1.0f));
    EXPECT_TRUE(walls[0][0].flags2 & WALL_FLAG2_VERTICES_CHANGED);

    // Slopes: a sector records only the slopes it has.
    DBChanges_Clear();
    DBChanges_RecordCeilingSlope(&sectors[1]);
    EXPECT_EQ(DBChanges_Count(), 0u);
    DBChanges_RecordFloorSlope(&sectors[1]);
    ASSERT_EQ(DBChanges_Count(), 1u);
    EXPECT_EQ(DBChanges_Get(0)->kind, uint32_t(DBCHANGE_FLOOR_SLOPE));
    EXPECT_EQ(DBChanges_Get(0)->values[0], 2048u);
    DBChanges_RecordSlopes(&sectors[1]);
    ASSERT_EQ(DBChanges_Count(), 2u);
    EXPECT_EQ(DBChanges_Get(1)->values[0], 2048u);
    EXPECT_EQ(DBChanges_Get(1)->values[1], 0u);
}

// Only the host marks a change; it queues it only while a session with another client is open
// and a level is loaded, and only as client 1.
TEST_F(DBChangesTest, AChangeIsMarkedOnlyOnTheHostAndQueuedOnlyForAnotherClient)
{
    struct Case
    {
        const char* name;
        uint32_t type, clients;
        int32_t local;
        bool open, loaded, marked, queued;
    };
    const Case cases[] = {
        {"host with a joiner", 5, 2, 1, true, true, true, true},
        {"network client", 4, 2, 3, true, true, false, false},
        {"single player", 0, 0, 1, false, true, false, false},
        {"host alone", 5, 1, 1, true, true, true, false},
        {"no level loaded", 5, 2, 1, true, false, true, false},
        {"session closed", 5, 2, 1, false, true, true, false},
        {"not client 1", 5, 2, 3, true, true, true, false},
    };
    for (const Case& c : cases)
    {
        HostSession host(c.clients);
        GameType = c.type;
        NetLocalClient = c.local;
        NetSessionOpen = c.open;
        if (!c.loaded) GameFlags &= ~GAME_WORLD_LOADED;
        sectors[0].flags2 = 0;
        walls[0][2].flags2 = 0;
        DBChanges_RecordSectorFlags(&sectors[0]);
        DBChanges_RecordWallFlags(&walls[0][2]);
        EXPECT_EQ((sectors[0].flags2 & SECTOR_FLAGS_CHANGED) != 0, c.marked) << c.name;
        EXPECT_EQ((walls[0][2].flags2 & WALL_FLAG2_FLAGS_CHANGED) != 0, c.marked) << c.name;
        EXPECT_EQ(DBChanges_Count(), c.queued ? 2u : 0u) << c.name;
    }
}

// A sector or wall outside the loaded level is never queued, whatever it holds.
TEST_F(DBChangesTest, AnObjectOutsideTheLevelIsNotQueued)
{
    HostSession host;
    Sector stray;
    Sector_Init(&stray);
    DBChanges_RecordFloorHeight(&stray);
    DBChanges_RecordSectorLight(nullptr);
    Wall loose;
    Wall_Init(&loose);
    loose.pSector = &stray;
    loose.index = 0;
    DBChanges_RecordWallVertices(&loose);
    DBChanges_RecordWallFlags(nullptr);
    EXPECT_EQ(DBChanges_Count(), 0u);
    DBChanges_Queue(nullptr);
    EXPECT_EQ(DBChanges_Count(), 0u);
}

// The index every network message gives a sector: its place in the level's array, by address.
TEST_F(DBChangesTest, ASectorsIndexIsItsPlaceInTheLevelOrNone)
{
    EXPECT_EQ(DB_GetLevelSectorIndex(&sectors[0]), 0);
    EXPECT_EQ(DB_GetLevelSectorIndex(&sectors[2]), 2);
    Sector stray;
    Sector_Init(&stray);
    EXPECT_EQ(DB_GetLevelSectorIndex(&stray), -1);
    EXPECT_EQ(DB_GetLevelSectorIndex(nullptr), -1);
    // An address inside a record, or just past the array, is no sector of the level.
    const auto* inside =
        reinterpret_cast<const Sector*>(reinterpret_cast<const char*>(&sectors[1]) + 8);
    EXPECT_EQ(DB_GetLevelSectorIndex(inside), -1);
    EXPECT_EQ(DB_GetLevelSectorIndex(sectors.data() + sectors.size()), -1);
}
