/*
 * Checks the records that tie handlers to sectors and walls: how they are attached and freed, how
 * masks and repeats decide what becomes of a posted event, and how the lists pass through a save
 * stream and come back. Handler copies what it receives into the shared deliveries list, which the
 * fixture empties before each test. The save tests plug owner functions in through a DbLevelLink
 * before saving, and rewind the stream before each restore. Two tests without the fixture bring
 * the modules up by hand, memory first, to check lifecycle order and object numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_save_stream.h"
#include "world_fixture.h"

namespace
{
// One call of Handler. The words are copied because the handler gets only a pointer to them, while
// the tests look at them after the call has returned.
struct Delivery
{
    void* parameter;
    uint32_t type;
    uint32_t words[3];
};
std::vector<Delivery> deliveries;
// -1 stands for "no delivery yet", so it cannot be mistaken for the 0 or 1 that the force flag
// gives.
int forceSeen = -1;

// Reads the force flag while the event is being delivered; by the time the posting call returns,
// the flag is back to 0 and a test could no longer see it.
void Handler(void* parameter, uint32_t type, uint32_t* words)
{
    deliveries.push_back({parameter, type, {words[0], words[1], words[2]}});
    forceSeen = DB_GetEventForce();
}

// Only the addresses matter: a delivery is matched to its record by comparing the parameter
// pointer.
int tagA, tagB;

class DbTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        BuildThreeRooms();
        // These globals outlive a fixture, so deliveries left from one test would upset the counts
        // of the next.
        deliveries.clear();
        forceSeen = -1;
    }
};
} // namespace

TEST_F(DbTest, AttachGivesTheObjectANidAndDetachTakesItBack)
{
    Wall* wall = &walls[0][1];
    // Cleared so that the later comparison sees just the bits that attaching sets.
    wall->flags2 = 0;
    // An actor is refused with a null result; the records in these tests sit on walls and sectors.
    EXPECT_EQ(DB_AttachLogic(Actor_New(), nullptr, DB_LOGIC_TRIGGER, Handler), nullptr);
    DbLogic* first = DB_AttachLogic(wall, &tagA, DB_LOGIC_TRIGGER, Handler);
    ASSERT_NE(first, nullptr);
    // A new record listens to everything, as both masks start with all bits set; a test has to
    // narrow them to filter.
    EXPECT_EQ(first->eventMask, 0xFFFFFFFFu);
    EXPECT_EQ(first->classMask, 0xFFFFFFFFu);
    EXPECT_NE(wall->nid, 0u);
    EXPECT_EQ(Dbm_GetObjectByNID(wall->nid), wall);
    EXPECT_EQ(wall->flags2, WALL_FLAG2_CHANGED | WALL_FLAG2_NID_CHANGED);
    DbLogic* second = DB_AttachLogic(wall, &tagB, DB_LOGIC_ELEVATOR, Handler);
    EXPECT_EQ(wall->pLogic, second); // new records go to the front
    EXPECT_EQ(second->next, first);
    const uint32_t nid = wall->nid;
    DB_DetachLogic(wall, second);
    // The NID belongs to the object, not to a record, so it stays while the first record is still
    // attached.
    EXPECT_EQ(wall->nid, nid);
    wall->flags2 = 0;
    DB_DetachLogic(wall, first);
    EXPECT_EQ(wall->nid, 0u);
    // Losing the last record sets the NID bit alone, whereas attaching also set
    // WALL_FLAG2_CHANGED.
    EXPECT_EQ(wall->flags2, WALL_FLAG2_NID_CHANGED);
    EXPECT_EQ(Dbm_GetObjectByNID(nid), nullptr);
    EXPECT_THROW(DB_DetachLogic(Actor_New(), first), TestFatalError);
}

TEST_F(DbTest, FreeLogicsKeepsTheNid)
{
    Sector* s = &sectors[0];
    DB_AttachLogic(s, nullptr, DB_LOGIC_TRIGGER, Handler);
    DB_AttachLogic(s, nullptr, DB_LOGIC_ATX, Handler);
    DB_AttachLogic(s, nullptr, DB_LOGIC_TRIGGER, Handler);
    // Takes out the records on both sides of the ATX one, so the list has to be relinked at its
    // head and at its tail.
    db_FreeLogics(s, DB_LOGIC_TRIGGER);
    ASSERT_NE(s->pLogic, nullptr);
    EXPECT_EQ(s->pLogic->type, DB_LOGIC_ATX);
    EXPECT_EQ(s->pLogic->next, nullptr);
    // Type 0 matches every type and empties the list.
    db_FreeLogics(s, 0);
    EXPECT_EQ(s->pLogic, nullptr);
    // Detaching the last record would have cleared the NID; freeing in bulk leaves it with the
    // object.
    EXPECT_NE(s->nid, 0u);
}

TEST_F(DbTest, DeliveryFollowsTheEventAndClassMasks)
{
    Sector* s = &sectors[0];
    DbLogic* any = DB_AttachLogic(s, &tagA, DB_LOGIC_TRIGGER, Handler);
    DbLogic* enters = DB_AttachLogic(s, &tagB, DB_LOGIC_TRIGGER, Handler);
    enters->eventMask = DB_CODE_ENTER;
    enters->classMask = LOGIC_PLAYER;
    // A class mask of 0 matches no sender class, so this record stays quiet although its event
    // mask is fully open.
    DbLogic* never = DB_AttachLogic(s, &tagB, DB_LOGIC_TRIGGER, Handler);
    never->classMask = 0;
    // Has no handler to call. It was attached last and so heads the list: delivery must pass over
    // it and still reach the others.
    DbLogic* silent = DB_AttachLogic(s, &tagB, DB_LOGIC_TRIGGER, nullptr);
    (void)silent;
    uint32_t words[3] = {DB_CODE_LEAVE, 0, 0};
    DB_DeliverEvent(s, 2006, words, DB_CODE_LEAVE, LOGIC_PLAYER);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].parameter, &tagA);
    deliveries.clear();
    DB_DeliverEvent(s, 2006, words, 0, LOGIC_PLAYER); // code 0 matches every mask
    // The second delivery is the enters record: code 0 gets past its event mask and the player
    // class fits its class mask.
    EXPECT_EQ(deliveries.size(), 2u);
    deliveries.clear();
    // Here the event code fits the enters record, but the sender's class does not, and both masks
    // have to match.
    DB_DeliverEvent(s, 2006, words, DB_CODE_ENTER, LOGIC_BADGUY);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].parameter, &tagA);
    (void)any;
}

TEST_F(DbTest, PostedEventsReachTheLogicsHereAndTheSenderClassFilters)
{
    // Alone, a posted event is delivered on this machine at once.
    Sector* s = &sectors[1];
    DbLogic* players = DB_AttachLogic(s, &tagA, DB_LOGIC_TRIGGER, Handler);
    players->classMask = LOGIC_PLAYER;
    Actor* player = Actor_NewWithNID(0);
    player->logicClass = LOGIC_PLAYER;
    Actor* enemy = Actor_NewWithNID(0);
    enemy->logicClass = LOGIC_BADGUY;
    DB_PostSectorEvent(s, enemy, DB_CODE_ENTER);
    EXPECT_TRUE(deliveries.empty());
    DB_PostSectorEvent(s, player, DB_CODE_ENTER);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].type, 2006u);
    EXPECT_EQ(deliveries[0].words[0], DB_CODE_ENTER);
    // The enemy posted the same code just before, yet the player's event arrives unforced: another
    // sender makes it a new event.
    EXPECT_EQ(forceSeen, 0);
    DB_PostSectorEvent(s, nullptr, DB_CODE_LEAVE); // no sender: every non-zero class mask
    ASSERT_EQ(deliveries.size(), 2u);
    // The same again within 250 ms arrives forced, the force flag set during the call only.
    ts.AdvanceTime(100);
    DB_PostSectorEvent(s, nullptr, DB_CODE_LEAVE);
    ASSERT_EQ(deliveries.size(), 3u);
    // The handler sees the plain type even for a repeat; the 0x8000 mark shows up only on events
    // handed to the net link.
    EXPECT_EQ(deliveries[2].type, 2006u);
    EXPECT_EQ(forceSeen, 1);
    EXPECT_EQ(DB_GetEventForce(), 0);
    // An object without a NID gets nothing.
    DB_PostSectorEvent(&sectors[2], nullptr, DB_CODE_ENTER);
    EXPECT_EQ(deliveries.size(), 3u);
}

namespace
{
// Filled in step with mirrored: the same index in both describes one event and the path it took.
std::vector<WorldEvent> sent;
std::vector<bool> mirrored;
} // namespace

TEST_F(DbTest, RepeatRuleOverTime)
{
    sent.clear();
    mirrored.clear();
    DbNetLink net{};
    // New events leave through this function and repeats through post, so the true and false
    // values record how each event was judged.
    net.postAndMirror = [](const WorldEvent* e)
    {
        sent.push_back(*e);
        mirrored.push_back(true);
    };
    net.post = [](const WorldEvent* e)
    {
        sent.push_back(*e);
        mirrored.push_back(false);
    };
    DB_SetNetLink(&net);
    Sector* s = &sectors[0];
    DB_AttachLogic(s, nullptr, DB_LOGIC_TRIGGER, Handler);
    DB_PostEvent(s, nullptr, 2007, 1, 2, 3); // 1000: new
    ts.AdvanceTime(200);
    DB_PostEvent(s, nullptr, 2007, 1, 2, 3); // 1200: repeat (and its time becomes 1200)
    DB_PostEvent(s, nullptr, 2007, 1, 2, 4); // another argument: new
    ts.AdvanceTime(240);
    // This is 440 ms after the first post, which would be too late; counted from the refresh at
    // 1200 it is 240 ms and inside the window.
    DB_PostEvent(s, nullptr, 2007, 1, 2, 3); // 1440: repeat of the refreshed entry
    ts.AdvanceTime(251);
    DB_PostEvent(s, nullptr, 2007, 1, 2, 3); // 1691: its entry expired: new
    DB_SetEventForce(1);
    DB_PostEvent(s, nullptr, 2007, 9, 9, 9); // forced: a repeat whatever the table says
    DB_SetEventForce(0);
    ASSERT_EQ(mirrored.size(), 6u);
    EXPECT_EQ(mirrored, (std::vector<bool>{true, false, true, false, true, false}));
    // A repeat goes out as its type with 0x8000 added: 2007 is 0x7D7, so 0x87D7 is sent.
    EXPECT_EQ(sent[1].type, 2007u | 0x8000u);
    EXPECT_EQ(sent[0].origin, s->nid);
    EXPECT_EQ(sent[0].source, 1u << 11); // no other object: the local client
    EXPECT_EQ(sent[2].c, 4u);
    // Unhooks the link before the local net goes out of scope, so later tests deliver on this
    // machine again.
    DB_SetNetLink(nullptr);
}

TEST_F(DbTest, SetAndClearBitsWorkOnTheFlags)
{
    Sector* s = &sectors[0];
    // Attached to give the sector a NID, without which the events below would not reach it. The
    // handler itself must stay uncalled, since these two types act on the object's flags.
    DB_AttachLogic(s, nullptr, DB_LOGIC_TRIGGER, Handler);
    s->flags2 = 0;
    // Type 2015 sets the bits in the last argument and 2016 clears them.
    DB_PostEvent(s, nullptr, 2015, 0, 1, 0x10);
    EXPECT_TRUE(s->flags & 0x10);
    EXPECT_TRUE(s->flags2 & SECTOR_FLAGS_CHANGED);
    DB_PostEvent(s, nullptr, 2016, 0, 1, 0x10);
    EXPECT_FALSE(s->flags & 0x10);
    EXPECT_TRUE(deliveries.empty());
}

// ---- the "Db B" block ----

namespace
{
// Owners for the block: each record is one word naming its parameter's tag.
int SaveOwner(uint32_t, DbIoFunc io, DbLogic* logic)
{
    uint32_t word = static_cast<uint32_t>(*static_cast<int*>(logic->parameter));
    return DB_IoU32(io, &word);
}
int RestoreOwner(uint32_t type, DbIoFunc io, void* object)
{
    uint32_t word = 0;
    if (DB_IoU32(io, &word)) return 1;
    // Static because the attached record keeps a pointer to its value after this function returns.
    // Masking with 15 keeps the index inside the array even when a damaged stream yields a large
    // word: 18 lands in slot 2.
    static int values[16];
    values[word & 15] = static_cast<int>(word);
    return DB_AttachLogic(object, &values[word & 15], type, Handler) ? 0 : 1;
}
int freed = 0;
// Takes the record off its object as well as counting it; the count lets a test see how many live
// records a restore replaced.
int FreeOwner(uint32_t, void* object, DbLogic* logic)
{
    freed++;
    DB_DetachLogic(object, logic);
    return 0;
}
} // namespace

TEST_F(DbTest, SaveAndRestoreKeepEveryListInItsOrderWithItsMasks)
{
    DbLevelLink link{};
    link.sectors = LevelSectors;
    link.saveOwner = SaveOwner;
    link.restoreOwner = RestoreOwner;
    link.freeOwner = FreeOwner;
    DB_SetLevelLink(&link);
    // Each value also picks the slot RestoreOwner uses, so three different numbers come back as
    // three separate parameters.
    static int one = 1, two = 2, three = 3;
    DbLogic* l1 = DB_AttachLogic(&sectors[1], &one, DB_LOGIC_TRIGGER, Handler);
    DbLogic* l2 = DB_AttachLogic(&sectors[1], &two, DB_LOGIC_ELEVATOR, Handler);
    l1->eventMask = 0x10;
    l2->classMask = 0x20;
    DbLogic* w3 = DB_AttachLogic(&walls[2][1], &three, DB_LOGIC_ATX, Handler);
    w3->eventMask = 0x300;
    // Actors travel in the same saved blocks.
    Actor* walker = Actor_New();
    Actor_SetPosition(walker, 15.0f, 9.0f, 5.0f, &sectors[1]);
    walker->acadId = 5;
    // Returns a copy of the bytes, which the final comparison needs because the second save clears
    // the stream.
    auto saveBlock = []
    {
        TestSaveStream::Clear();
        EXPECT_EQ(DB_SysSave(TestSaveStream::Write), 0);
        return TestSaveStream::Bytes();
    };
    const std::vector<uint8_t> saved = saveBlock();
    TestSaveStream::Rewind();
    ASSERT_EQ(DB_SysRestore(TestSaveStream::Read), 0);
    // Restoring hands the three live records to freeOwner, so the saved ones replace them instead
    // of joining them.
    EXPECT_EQ(freed, 3);
    // Everything written was read, so the saving and restoring sides agree on the layout to the
    // byte.
    EXPECT_EQ(TestSaveStream::Position(), saved.size());
    DbLogic* first = sectors[1].pLogic;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    // Attaching puts a record at the front, so re-attaching 2 and then 1 with nothing more would
    // give 1, 2.
    EXPECT_EQ(*static_cast<int*>(first->parameter), 2); // the saved order, not reversed
    EXPECT_EQ(first->type, DB_LOGIC_ELEVATOR);
    EXPECT_EQ(first->classMask, 0x20u);
    EXPECT_EQ(*static_cast<int*>(first->next->parameter), 1);
    EXPECT_EQ(first->next->eventMask, 0x10u);
    ASSERT_NE(walls[2][1].pLogic, nullptr);
    EXPECT_EQ(walls[2][1].pLogic->eventMask, 0x300u);
    ASSERT_NE(Actor_FindByAcadId(5), nullptr);
    EXPECT_EQ(Actor_FindByAcadId(5)->sector, &sectors[1]);
    EXPECT_EQ(saveBlock(), saved); // the same bytes again
}

TEST_F(DbTest, RestoreRefusesKeysBeyondTheLoadedLevel)
{
    DbLevelLink link{};
    link.sectors = LevelSectors;
    link.saveOwner = SaveOwner;
    link.restoreOwner = RestoreOwner;
    link.freeOwner = FreeOwner;
    DB_SetLevelLink(&link);
    static int one = 1;
    DB_AttachLogic(&walls[2][2], &one, DB_LOGIC_TRIGGER, Handler);
    TestSaveStream::Clear();
    ASSERT_EQ(DB_SysSave(TestSaveStream::Write), 0);
    std::vector<uint8_t> saved = TestSaveStream::Bytes();
    // The first key follows the four module blocks and the block's own head.
    size_t key = 0;
    while (key + 4 <= saved.size() && memcmp(&saved[key], "Db B", 4) != 0) key++;
    // Steps over the four marker bytes and eight more of the head to reach the first key.
    key += 12;
    // A key holds the sector index in its upper 16 bits and the wall index in the lower 16, here
    // walls[2][2].
    ASSERT_EQ(Bytes_GetU32(&saved[key]), (2u << 16) | 2u);
    // The first bad key names sector 3, one past the last room; the second names wall 3 of sector
    // 2, one past its last wall.
    for (uint32_t bad : {(3u << 16) | 0u, (2u << 16) | 3u})
    {
        Bytes_PutU32(&saved[key], bad);
        TestSaveStream::Bytes() = saved;
        TestSaveStream::Rewind();
        EXPECT_EQ(DB_SysRestore(TestSaveStream::Read), 1);
    }
    // Cut anywhere, the block fails cleanly.
    for (size_t cut = 0; cut < saved.size(); cut++)
    {
        TestSaveStream::Bytes().assign(saved.begin(), saved.begin() + static_cast<long>(cut));
        TestSaveStream::Rewind();
        EXPECT_EQ(DB_SysRestore(TestSaveStream::Read), 1) << cut;
    }
}

TEST_F(DbTest, UnknownLogicTypesAreLoggedAndTheirMasksStillFollow)
{
    DbLevelLink link{};
    // The owner functions stay null, so nobody claims the type when it is saved, freed or
    // restored.
    link.sectors = LevelSectors;
    DB_SetLevelLink(&link);
    DB_AttachLogic(&sectors[0], nullptr, 5, Handler);
    TestSaveStream::Clear();
    ASSERT_EQ(DB_SysSave(TestSaveStream::Write), 0);
    EXPECT_NE(ts.Log(LogChannel::Error).find("db_SaveOneLogic: Unknown logic type.\n"),
              std::string::npos);
    TestSaveStream::Rewind();
    // An unknown type is logged but does not fail the restore.
    EXPECT_EQ(DB_SysRestore(TestSaveStream::Read), 0);
    EXPECT_NE(ts.Log(LogChannel::Error).find("db_FreeOneLogic: Unknown logic type.\n"),
              std::string::npos);
    EXPECT_NE(ts.Log(LogChannel::Error).find("db_RestoreOneLogic: Unknown logic type.\n"),
              std::string::npos);
    // The old record is gone although no owner freed it, and no owner was there to make a new one.
    EXPECT_EQ(sectors[0].pLogic, nullptr);
}

TEST_F(DbTest, OpenAndCloseRefuseMisuse)
{
    // The fixture has already opened the database, and a second open without a close is refused.
    EXPECT_EQ(DB_SysOpen(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Open: Db System (FAIL)\n");
    // The counter is raised before it is returned, so the first stamp is 1 and 0 is left to mean
    // that none was given since the reset.
    EXPECT_EQ(DB_NextStamp(), 1u);
    EXPECT_EQ(DB_NextStamp(), 2u);
    EXPECT_EQ(DB_GetStamp(), 2u);
    DB_ResetStamp();
    EXPECT_EQ(DB_GetStamp(), 0u);
}

// Compares whole log texts, so a module that is missing, added or out of order fails the test.
// Memory and List are started first, and the log is then cleared so that only the lines of the
// step under test remain.
TEST(DbLifecycleTest, DrivesTheFourModulesInOrder)
{
    TestServices ts;
    ModuleDesc d{};
    ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
    ASSERT_EQ(List_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(List_SysStartup(), 0);
    ts.ClearLog();
    ModuleDesc desc{};
    ASSERT_EQ(DB_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Save, DB_SysSave);
    EXPECT_EQ(desc.Pause, DB_SysPause);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Wall System (Success)\nInitialize: Sector System (Success)\n"
              "Initialize: Actor System (Success)\nInitialize: Dbm System (Success)\n"
              "Initialize: DB System (Success)\n");
    EXPECT_EQ(DB_SysInitialize(ts, &desc), 1);
    ts.ClearLog();
    ASSERT_EQ(DB_SysStartup(), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Startup: Wall System (Success)\nStartup: Sector System (Success)\n"
              "Startup: Actor System (Success)\nStartup: Dbm System (Success)\n"
              "Startup: DB System (Success)\n");
    ts.ClearLog();
    DB_SysShutdown();
    // The four modules go down in the reverse of their startup order, with the DB system itself
    // last.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Shutdown: Dbm System.\nShutdown: Actor System.\nShutdown: Sector System.\n"
              "Shutdown: Wall System.\nShutdown: DB System.\n");
    ts.ClearLog();
    DB_SysTerminate();
    // Here the DB system comes first, and Dbm writes no line of its own.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Terminate: DB System.\nTerminate: Actor System.\nTerminate: Sector System.\n"
              "Terminate: Wall System.\n");
}

TEST(DbmTest, NumbersComeInOrderAndTheOldestFreeIsTakenAgain)
{
    TestServices ts;
    ModuleDesc d{};
    ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
    ASSERT_EQ(Dbm_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Dbm_SysStartup(), 0);
    int marker = 0;
    EXPECT_EQ(Dbm_NewObjectID(1), 1);
    EXPECT_EQ(Dbm_NewObjectID(1), 2);
    EXPECT_EQ(Dbm_NewObjectID(1), 3);
    // Starts the numbering over; otherwise the first NID below would not carry number 1.
    Dbm_Reset();
    ts.SetTime(10);
    std::vector<uint32_t> nids;
    // Uses up all the numbers, 1 to 2046. A NID is the client shifted up by 11 bits plus the
    // number, so client 1 runs from 2049 to 4094.
    for (int i = 0; i < 2046; i++) nids.push_back(Dbm_NewLocalNID(&marker));
    EXPECT_EQ(nids.front(), (1u << 11) | 1u);
    EXPECT_EQ(nids.back(), (1u << 11) | 2046u);
    ts.AdvanceTime(5);
    Dbm_FreeNID(nids[8]);                                 // number 9
    Dbm_FreeNID(nids[4]);                                 // number 5, freed at the same millisecond
    // The free times tie, so the search order decides: from 2046 it wraps round and meets 5 before
    // 9, although 9 was freed first.
    EXPECT_EQ(Dbm_NewLocalNID(&marker), (1u << 11) | 5u); // met first from last given + 1
    EXPECT_EQ(Dbm_NewLocalNID(&marker), (1u << 11) | 9u);
    EXPECT_THROW(Dbm_NewObjectID(1), TestFatalError); // every number bound
    EXPECT_EQ(Dbm_GetObjectPtr(7, 1), nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Dbm_GetObjectPtr: ClientID 7 doesn't have a valid nid list.\n");
    // Client 1 already has its list, as the numbers above came from it, so adding it again is
    // refused; 5 is new and returns 0.
    EXPECT_EQ(Dbm_AddClient(1), 1);
    EXPECT_EQ(Dbm_AddClient(5), 0);
    EXPECT_EQ(Dbm_RemoveClient(300), 1);
}

TEST_F(DbTest, RestoreSurvivesDamagedBlocks)
{
    DbLevelLink link{};
    link.sectors = LevelSectors;
    link.saveOwner = SaveOwner;
    link.restoreOwner = RestoreOwner;
    link.freeOwner = FreeOwner;
    DB_SetLevelLink(&link);
    static int one = 1;
    DB_AttachLogic(&walls[2][1], &one, DB_LOGIC_TRIGGER, Handler);
    DB_AttachLogic(&sectors[0], &one, DB_LOGIC_ELEVATOR, Handler);
    Actor* a = Actor_New();
    Actor_SetPosition(a, 5, 1, 5, &sectors[0]);
    Actor_SetLogic(a, "Nobody", 0);
    TestSaveStream::Clear();
    ASSERT_EQ(DB_SysSave(TestSaveStream::Write), 0);
    const std::vector<uint8_t> saved = TestSaveStream::Bytes();
    for (size_t at = 0; at < saved.size(); at++)
    {
        TestSaveStream::Bytes() = saved;
        // The mask is not zero, so the byte always changes. Each pass starts from the intact bytes
        // and damages a single one, but runs on the level as the previous pass left it.
        TestSaveStream::Bytes()[at] ^= 0xA5;
        TestSaveStream::Rewind();
        DB_SysRestore(TestSaveStream::Read); // any result, no crash or overrun
        // Whatever actors a damaged restore leaves in the world list must still pass their own
        // consistency check.
        for (Actor* r = Actor_First(); r; r = r->worldNext) Actor_Check(r);
    }
}

// Closing the world database takes its records off the level that stays loaded (a level kept
// for the next game, or one a refused restore brought in): the next restore walks only records
// of its own pool.
TEST_F(DbTest, AClosedDatabaseLeavesNoRecordsOnTheLevel)
{
    DbLevelLink link{};
    link.sectors = LevelSectors;
    link.saveOwner = SaveOwner;
    link.restoreOwner = RestoreOwner;
    link.freeOwner = FreeOwner;
    DB_SetLevelLink(&link);
    static int one = 1, two = 2;
    DB_AttachLogic(&sectors[1], &one, DB_LOGIC_TRIGGER, Handler);
    DB_AttachLogic(&walls[2][1], &two, DB_LOGIC_ATX, Handler);
    TestSaveStream::Clear();
    ASSERT_EQ(DB_SysSave(TestSaveStream::Write), 0);
    // Closed without the owners freeing their records, and opened again.
    link.freeOwner = nullptr;
    DB_SetLevelLink(&link);
    // With no freeOwner set, closing has to take the records off the sector and the wall by
    // itself.
    ASSERT_EQ(DB_SysClose(), 0);
    EXPECT_EQ(sectors[1].pLogic, nullptr);
    EXPECT_EQ(walls[2][1].pLogic, nullptr);
    ASSERT_EQ(DB_SysOpen(), 0);
    link.freeOwner = FreeOwner;
    DB_SetLevelLink(&link);
    TestSaveStream::Rewind();
    ASSERT_EQ(DB_SysRestore(TestSaveStream::Read), 0);
    ASSERT_NE(sectors[1].pLogic, nullptr);
    // Just the one saved record is there, with no leftover from before the close chained behind
    // it.
    EXPECT_EQ(sectors[1].pLogic->next, nullptr);
}
