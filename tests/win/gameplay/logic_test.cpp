// The Logic module: type names, item keys with inheritance and difficulty, the dispatch's wake
// times and mode machine, the saved-state stack, and the saved forms of records and the module.
#include <cstring>

#include "content_fixture.h"
#include "util/src/shellstate.h"
#include "tests/common/test_modules.h"
#include "util/src/list.h"
#include "win/src/content/item.h"
#include "tools/mkdemo/demo_formats.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/logic.h"

namespace
{
using contenttest::ContentTest;

// A byte stream both directions of the record code run over.
struct MemStream
{
    std::vector<uint8_t> bytes;
    // Only reads move this position. Writes append to the end and leave it alone, so a stream
    // built from saved bytes is read from its start.
    size_t at = 0;
    size_t limit = SIZE_MAX; // reads past this fail
};
// The record and module callbacks take only a pointer and a size, so the stream reaches them
// through this global. It must point at a living stream before any save or restore.
MemStream* g_stream = nullptr;
int WriteIo(void* data, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(data);
    g_stream->bytes.insert(g_stream->bytes.end(), p, p + n);
    return 0;
}
int ReadIo(void* data, uint32_t n)
{
    // A read that would cross the end or the limit copies nothing and leaves the position where it
    // was. With a limit of 40 and the position at 38, a read of 4 fails although 2 bytes are left.
    if (g_stream->at + n > g_stream->bytes.size() || g_stream->at + n > g_stream->limit) return 1;
    memcpy(data, g_stream->bytes.data() + g_stream->at, n);
    g_stream->at += n;
    return 0;
}
// Logic_SysSave hands out const data while Logic_SaveRecord does not, hence this second signature.
// Casting const away does no harm because WriteIo only reads from the pointer.
int SysWrite(const void* data, uint32_t n)
{
    return WriteIo(const_cast<void*>(data), n);
}

class LogicTest : public ContentTest
{
  protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Item_SysStartup(), 0);
        Item_RegisterType();
        // The module's start-up registers its actor-deletion call in the Actor module's list.
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List)}));
        // No link means no constructors, which is what makes Logic_RegisterTypes return 0 in the
        // type name test.
        Logic_SetLink(nullptr);
        // The level is held as one shifted bit: level 2 gives 0x80000 << 2 = 0x200000. Tests that
        // need another level set it themselves before loading an item.
        Difficulty = 0x80000u << (2);
        ASSERT_EQ(Logic_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Logic_SysStartup(), 0);
        ASSERT_EQ(Logic_SysOpen(), 0);
        actor.id = Actor_IdentityOf(&actor);
        actor.number = 7;
        // Start-up messages are dropped here, so a test that searches the log finds only what it
        // caused itself.
        ts.ClearLog();
    }
    void TearDown() override
    {
        // The record goes first, while the Logic module is still up. The modules then close in the
        // reverse order of their start.
        Logic_FreeRecord(&record);
        Logic_SysClose();
        Logic_SysShutdown();
        Logic_SysTerminate();
        Logic_SetLink(nullptr);
        ContentTest::TearDown();
    }
    MHANDLE Item(const std::string& name, const std::string& data)
    {
        int lines = 0;
        // The DATA header carries the number of key lines, counted here by newlines. Each key must
        // therefore end in \n: three keys give DATA 3, but a last key without its newline would
        // not be counted.
        for (char c : data) lines += c == '\n';
        // Every item names the costume x.nwx, which is not on disk until a test writes it.
        Write(name + ".itm", "ITEM 1.0\nNAME " + name + "\nFUNC BGY_New\nANIM x.nwx\nDATA " +
                                 std::to_string(lines) + "\n" + data);
        return Item_LoadItem((name + ".itm").c_str());
    }
    // Sends one message to the fixture's record as the dispatcher expects it: the actor, the
    // message, then its data. The count passed is 3 although the array has a fourth, zero word.
    uint32_t Send(int32_t message, CmmWord data = 0)
    {
        CmmWord argv[4] = {CmmEng_Word(&actor), message, data, 0};
        return Logic_Dispatch(3, argv, &record);
    }

    Actor actor{};
    LogicRecord record{};
};

TEST_F(LogicTest, TypeNamesInRegistrationOrder)
{
    ASSERT_EQ(Logic_TypeCount(), 24);
    EXPECT_STREQ(Logic_TypeName(0), "Twig_New");
    EXPECT_STREQ(Logic_TypeName(9), "Tad_New");
    EXPECT_STREQ(Logic_TypeName(23), "Node_New");
    EXPECT_EQ(Logic_TypeName(24), nullptr);
    // Without constructors nothing is registered, so no name reaches an absent function.
    EXPECT_EQ(Logic_RegisterTypes(), 0);
    // The lookup ignores case: the entry's own name is MarshalStatic, as the round trip test reads
    // it back.
    EXPECT_EQ(Logic_FindBuiltIn("marshalstatic")->health, 5.0f);
    EXPECT_EQ(Logic_FindBuiltIn("TadStatic")->shootChor, 34);
}

TEST_F(LogicTest, KeysAreScaledByDifficulty)
{
    struct Case
    {
        int difficulty;
        int aggressiveness;
        uint32_t shoot; // ms after scaling of SHOOT_TIMER_TIME 3.0
        float damage;
        int32_t expectAggr;
    };
    // SHOOT_TIMER_TIME 3.0 is 3000 ms before scaling, so level 3 halves it to 1500, level 4 makes
    // it 4500 and level 1 doubles it to 6000.
    const Case cases[] = {
        {3, 4, 1500, 2.8f, 4},
        {1, 5, 6000, 0.8f, 1}, // 5 x 0.3 = 1.5, truncated
        {4, 8, 4500, 4.0f, 7}, // held to the table's last column
        {7, 4, 6000, 2.5f, 3}, // unknown levels count as 2
    };
    int n = 0;
    for (const Case& c : cases)
    {
        Difficulty = 0x80000u << (c.difficulty);
        LogicRecord r{};
        // Each case needs an item name of its own. A loaded description is shared by later loads
        // of the same item, so a reused name would give back the values scaled for an earlier
        // level.
        const std::string name = "k" + std::to_string(n++);
        MHANDLE item = Item(name, "FLOAT SHOOT_TIMER_TIME 3.0\nINT AGGRESSIVENESS " +
                                      std::to_string(c.aggressiveness) + "\nFLOAT HEALTH 4.0\n");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Logic_LoadItemKeys(&r, item, nullptr), 1);
        ASSERT_NE(r.desc, nullptr);
        EXPECT_EQ(r.desc->shootTimerTime, c.shoot) << c.difficulty;
        EXPECT_FLOAT_EQ(r.desc->damage, c.damage) << c.difficulty;
        EXPECT_EQ(r.desc->aggressiveness, c.expectAggr) << c.difficulty;
    }
}

TEST_F(LogicTest, CopiesAreSharedAndInheritanceLoopsRefused)
{
    // The two parents name each other, so the child's chain runs child, base, loopy and then base
    // again, where it is refused. What was read up to that point stays: the walk speed comes from
    // base, the run speed from loopy.
    Item("base", "FLOAT WALK_SPEED 3.0\nSTR INHERIT loopy.itm\nSTR DIE_SOUND null\n");
    Item("loopy", "STR INHERIT base.itm\nFLOAT RUN_SPEED 5.0\n");
    MHANDLE item = Item("child", "STR INHERIT base.itm\nSTR BOSS yes\nFLOAT RADIUS 2.5\n"
                                 "STR WEAPON fist\nSTR LOS_TAUNTS a.wav,b.wav\n");
    // BOSS and RADIUS change the actor, not the shared description, so the record must know its
    // actor before the keys are loaded.
    record.actor = &actor;
    EXPECT_EQ(Logic_LoadItemKeys(&record, item, nullptr), 1);
    ASSERT_NE(record.desc, nullptr);
    EXPECT_FLOAT_EQ(record.desc->walkSpeed, 3.0f);
    EXPECT_FLOAT_EQ(record.desc->runSpeed, 5.0f);
    EXPECT_STREQ(record.desc->dieSound, "");
    EXPECT_EQ(record.desc->weaponKind, 0);
    ASSERT_EQ(record.desc->tauntLists[0].size(), 2u);
    EXPECT_EQ(record.desc->tauntLists[0][1], "B.WAV"); // item texts are upper case
    EXPECT_TRUE(actor.logicClass & LOGIC_BOSS);
    EXPECT_FLOAT_EQ(actor.radius, 2.5f);
    EXPECT_TRUE(Logged(LogChannel::Error, "Logic: INHERIT loop at <BASE.ITM> refused\n"));

    // A second actor of the same ITEM shares the copy; BOSS and RADIUS are not applied again.
    Actor other{};
    LogicRecord second{};
    second.actor = &other;
    EXPECT_EQ(Logic_LoadItemKeys(&second, item, nullptr), 0);
    EXPECT_EQ(second.desc, record.desc);
    EXPECT_EQ(other.logicClass & LOGIC_BOSS, 0u);
    EXPECT_EQ(other.radius, 0.0f);
    // The parents leave no copies of their own: three items were read and two records filled, yet
    // there is one description.
    EXPECT_EQ(Logic_CopyCount(), 1);
}

TEST_F(LogicTest, CreationNeedsACostume)
{
    MHANDLE item = Item("grunt", "FLOAT HEALTH 4.0\n");
    ModuleDesc desc{};
    ASSERT_EQ(Wax_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Wax_SysStartup(), 0);
    Wax_RegisterType();
    EXPECT_EQ(Logic_CreateEnemy(&actor, &record, item), 1); // its costume is not there
    EXPECT_NE(ts.Log(LogChannel::Error).find("Logic: unable to load costume: <X.NWX>\n"),
              std::string::npos);
    // The failed creation has already been counted, which is why the total is 2 after the one that
    // succeeds.
    EXPECT_EQ(Logic_GetEnemyTotal(), 1.0f);
    // The costume written: a sprite whose extent the body takes.
    demofmt::WaxBuilder wax;
    wax.cells.push_back(demofmt::SolidCell(32, 24, 7));
    wax.frames.push_back({0, 0, {{0, 0, 0, 0}}});
    demofmt::WaxChor chor;
    chor.values[2] = 50;
    chor.list = {0};
    chor.entries = 1;
    wax.chors.push_back(chor);
    Write("x.nwx", wax.Build());
    LogicRecord r{};
    Difficulty = 0x80000u << (2);
    ASSERT_EQ(Logic_CreateEnemy(&actor, &r, item), 0) << ts.AllLog();
    EXPECT_EQ(actor.repKind, ACTOR_REP_SPRITE);
    float halfWidth = 0.0f, height = 0.0f;
    Wax_GetExtent(static_cast<WaxInstance*>(actor.repInstance), &halfWidth, &height);
    EXPECT_GT(height, 0.0f);
    EXPECT_FLOAT_EQ(actor.height, height);
    EXPECT_FLOAT_EQ(actor.radius, halfWidth);
    EXPECT_EQ(actor.logicClass, LOGIC_LOGIC | LOGIC_BADGUY);
    EXPECT_FLOAT_EQ(r.health, 3.0f); // 4.0 x 0.75 at difficulty 2
    EXPECT_EQ(r.mode, LOGIC_MODE_PENDING | LOGIC_MODE_IDLE);
    EXPECT_EQ(r.reactionWord, 2000u);
    EXPECT_EQ(r.watchTimer, 300000u);
    EXPECT_EQ(Logic_GetEnemyTotal(), 2.0f);
    // The fixture's teardown frees the record but not the actor's sprite, so the test does it. The
    // instance is freed before the resource, and both fields are cleared so that nothing stale
    // stays in the actor.
    Wax_FreeInstance(static_cast<WaxInstance*>(actor.repInstance));
    Res_Free(actor.repResource);
    actor.repInstance = nullptr;
    actor.repResource = 0;
}

TEST_F(LogicTest, WakeTimesFollowTheMessages)
{
    record.desc = const_cast<EnemyStatic*>(Logic_GetBuiltIn(LOGIC_STATIC_BGY));
    Logic_InitRecord(&record);
    record.actor = &actor;
    ts.SetTime(1000);
    Send(LOGIC_MSG_TICK);
    // Idle: the next evaluation (250 ms) is the earliest timer.
    EXPECT_EQ(record.mode, LOGIC_MODE_IDLE);
    EXPECT_EQ(actor.timer, 1250u);
    EXPECT_EQ(record.lastTick, 1000u);
    // Any other message wakes the actor on the next frame.
    Send(LOGIC_MSG_MOOD14);
    EXPECT_EQ(actor.timer, 0u);
    // Startle only in idle: confidence -1, panic +4.
    record.confidence = 7.0f;
    record.panic = 0.0f;
    Send(LOGIC_MSG_STARTLE);
    EXPECT_FLOAT_EQ(record.confidence, 6.0f);
    EXPECT_FLOAT_EQ(record.panic, 4.0f);
}

TEST_F(LogicTest, PainPushesOnceAndTheStackIsBounded)
{
    record.desc = const_cast<EnemyStatic*>(Logic_GetBuiltIn(LOGIC_STATIC_BGY));
    Logic_InitRecord(&record);
    record.actor = &actor;
    record.mode = LOGIC_MODE_IDLE;
    Logic_HandleEvent(&actor, &record, LOGIC_EV_PAIN);
    EXPECT_EQ(record.mode, LOGIC_MODE_PENDING | LOGIC_MODE_HIT);
    EXPECT_EQ(Logic_StackDepth(&record), 1);
    // A second pain during the hit reaction must not save the hit state itself. One copy stays on
    // the stack, so one pop leaves the reaction.
    Logic_HandleEvent(&actor, &record, LOGIC_EV_PAIN);
    EXPECT_EQ(Logic_StackDepth(&record), 1);
    // The hit reaction ends at once (no costume: its chor is missing) and pops the copy.
    record.target = &actor;
    Logic_HandleEvent(&actor, &record, LOGIC_EV_TICK);
    EXPECT_EQ(Logic_StackDepth(&record), 0);
    EXPECT_EQ(record.mode, LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE);
    // The stack is empty at this point, so these pushes fill it exactly to the limit without a
    // reset. The next one asks for the reset through the AI state.
    for (int i = 0; i < LOGIC_STACK_LIMIT; ++i) Logic_PushState(&record);
    EXPECT_NE(record.aiState, LOGIC_AI_PENDING7);
    Logic_PushState(&record);
    EXPECT_EQ(record.aiState, LOGIC_AI_PENDING7);
    // Death is final: pain no longer changes the moods.
    Logic_HandleEvent(&actor, &record, LOGIC_EV_DEATH);
    // A known value set after the death shows whether the pain that follows still touches the
    // moods.
    record.confidence = 5.0f;
    Logic_HandleEvent(&actor, &record, LOGIC_EV_PAIN);
    EXPECT_EQ(record.mode, LOGIC_MODE_DYING);
    EXPECT_FLOAT_EQ(record.confidence, 5.0f);
    EXPECT_TRUE(actor.flags & ACTOR_NO_COLLIDE);
}

// The global still points at the local stream when this returns, so callers must set g_stream
// again before the next read or write.
std::vector<uint8_t> Save(LogicRecord* r)
{
    MemStream m;
    g_stream = &m;
    EXPECT_EQ(Logic_SaveRecord(WriteIo, r), 0);
    return m.bytes;
}

TEST_F(LogicTest, RecordRoundTripGivesIdenticalBytes)
{
    record.desc = const_cast<EnemyStatic*>(Logic_GetBuiltIn(LOGIC_STATIC_MARSHAL));
    Logic_InitRecord(&record);
    record.health = 4.5f;
    record.aimYaw = 1234;
    snprintf(record.lastTaunt, sizeof record.lastTaunt, "taunt1.wav");
    // Each copy gets a different mode, 10, 11 and 12, so the order of the restored stack can be
    // checked.
    for (int i = 0; i < 3; ++i)
    {
        record.mode = uint32_t(10 + i);
        Logic_PushState(&record);
    }
    // The live record's own node, referred to as its first entry.
    record.nodeRef = -1;
    auto* e = new LogicNodeEntry{};
    e->node.kind = 2;
    e->node.position[1] = 3.0f;
    e->node.words[3] = 9;
    // Head, tail and count are set together, since the list is linked by hand here and must
    // describe the same single entry.
    record.nodeHead = record.nodeTail = e;
    record.nodeCount = 1;
    const std::vector<uint8_t> first = Save(&record);
    LogicRecord back{};
    MemStream m{first};
    g_stream = &m;
    ASSERT_EQ(Logic_RestoreRecord(ReadIo, &back), 0);
    // The restore must use up exactly what the save wrote, with no bytes left over.
    EXPECT_EQ(m.at, first.size());
    EXPECT_EQ(Logic_StackDepth(&back), 3);
    EXPECT_EQ(back.stack->mode, 12u); // top first
    EXPECT_STREQ(back.desc->name, "MarshalStatic");
    const std::vector<uint8_t> second = Save(&back);
    // The size is asserted first because the loop below indexes the second save by the length of
    // the first.
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(second[i], first[i]) << i;
    Logic_FreeRecord(&back);

    // Every cut of the stream fails cleanly and leaves an empty record.
    for (size_t cut = 0; cut < first.size(); cut += 7)
    {
        MemStream c{first};
        c.limit = cut;
        g_stream = &c;
        LogicRecord r{};
        EXPECT_EQ(Logic_RestoreRecord(ReadIo, &r), 1) << cut;
        EXPECT_EQ(r.stack, nullptr);
        EXPECT_EQ(r.nodeHead, nullptr);
    }
}

TEST_F(LogicTest, ModuleBlockRoundTripAndRefusals)
{
    Logic_AddSpot(nullptr, 1.0f, 2.0f, 3.0f);
    MemStream m;
    g_stream = &m;
    ASSERT_EQ(Logic_SysSave(SysWrite), 0);
    ASSERT_EQ(m.bytes.size(), 48u);
    EXPECT_EQ(memcmp(m.bytes.data(), "LogB", 4), 0);
    // The block is restored into a module that was closed and opened again, not into the one that
    // wrote it.
    Logic_SysClose();
    Logic_SysOpen();
    auto reader = [](void* d, uint32_t n) { return ReadIo(d, n); };
    ASSERT_EQ(Logic_SysRestore(reader), 0);
    EXPECT_EQ(Logic_SpotCount(), 1);
    for (size_t byte : {size_t(0), size_t(4), size_t(8)})
    {
        MemStream bad{m.bytes};
        // One flipped bit is enough for a refusal. At byte 0 the tag's L, 0x4C, becomes 0x4D. Each
        // pass works on a fresh copy, so only one byte is wrong at a time.
        bad.bytes[byte] ^= 1;
        g_stream = &bad;
        EXPECT_EQ(Logic_SysRestore(reader), 1);
    }
    MemStream cut{m.bytes};
    // The cut leaves the first 40 of 48 bytes intact, so the restore starts on good data and fails
    // only near the end.
    cut.limit = 40;
    g_stream = &cut;
    EXPECT_EQ(Logic_SysRestore(reader), 1);
    // The refused restores neither added a spot nor lost the one restored before them.
    EXPECT_EQ(Logic_SpotCount(), 1);
}

} // namespace
