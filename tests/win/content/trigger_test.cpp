// Triggers: kinds and masks, firing rules (armed, keys, client masks), kind effects, the host
// path, end of level, freeing, save records and the module's texts.
#include "elevator_fixture.h"
#include "util/src/shellstate.h"

namespace
{

// Two 10 x 10 rooms side by side, joined where they meet at x = 10, give the tests sectors and
// walls to hang triggers on. What a trigger sends is observed through Record, attached as a second
// logic to the client or to the trigger's own object.
class TriggerTest : public ElevatorEnv
{
  protected:
    void SetUp() override
    {
        ElevatorEnv::SetUp();
        b.AddBox(0, 0, 10, 10, 0, 32);
        b.AddBox(10, 0, 20, 10, 0, 32);
        b.Join(0, 2, 1, 0);
        b.Finish();
        Load(b);
        level = b.Array();
    }
    // Events about an object, as a second logic on it records them.
    static std::vector<std::vector<uint32_t>>& seen()
    {
        // The list is static because Record is a plain callback without access to the fixture. It
        // therefore outlives a test, and a test that reads it by position has to clear it first.
        static std::vector<std::vector<uint32_t>> s;
        return s;
    }
    static void Record(void* parameter, uint32_t type, uint32_t* w)
    {
        // The parameter is a small number cast to a pointer, used as a tag for the receiver. A row
        // is the tag, the message type and the three message words.
        seen().push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter) & 0xFF),
                          type, w[0], w[1], w[2]});
    }
    Sector* S(int i) { return b.Room(i); }
    Wall* W(int room, int wall) { return b.WallOf(room, wall); }
    RoomBuilder b{4};
    SectorArray level{};
};

TEST_F(TriggerTest, ASectorTriggerFiresOnEnterAndLeaveAndClientMasksChooseTheReceiver)
{
    seen().clear();
    DB_AttachLogic(S(1), reinterpret_cast<void*>(uintptr_t(1)), 9, Record);
    DB_AttachLogic(W(1, 1), reinterpret_cast<void*>(uintptr_t(2)), 9, Record);
    Trigger* t = Trigger_Create(TRIGGER_KIND_SECTOR, S(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->logic->classMask, 16u);
    EXPECT_EQ(t->logic->eventMask, 0xFFFFFFFFu);
    // The client's mask is matched against the code of the event that fired the trigger: entering
    // reaches the other room, leaving reaches the wall, and neither gets both.
    Trigger_AddClient(t, S(1), DB_CODE_ENTER);
    Trigger_AddClient(t, W(1, 1), DB_CODE_LEAVE);
    t->event = 77;
    DB_PostEvent(S(0), nullptr, MSG_TRIGGER, DB_CODE_ENTER, 0, 0);
    ASSERT_EQ(seen().size(), 1u);
    // Tag 1 is the room. It receives message 2006 with the trigger's own event, 77, as first word,
    // not the code that set the trigger off.
    EXPECT_EQ(seen()[0], (std::vector<uint32_t>{1, 2006, 77, 0, 0}));
    ts.AdvanceTime(300);
    DB_PostEvent(S(0), nullptr, MSG_TRIGGER, DB_CODE_LEAVE, 0, 0);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1][0], 2u);
    // With EVENT_MASK: 4 it fires on entering only.
    t->logic->eventMask = DB_CODE_ENTER;
    ts.AdvanceTime(300);
    DB_PostEvent(S(0), nullptr, MSG_TRIGGER, DB_CODE_LEAVE, 0, 0);
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(TriggerTest, SwitchKindsChangeTheirPictureAndArming)
{
    seen().clear();
    // The recorder sits on the switch's own wall, so it sees what the trigger sends about that
    // wall rather than to a client.
    DB_AttachLogic(W(0, 1), reinterpret_cast<void*>(uintptr_t(3)), 9, Record);
    Trigger* sw = Trigger_Create(TRIGGER_KIND_SWITCH1, W(0, 1));
    EXPECT_EQ(sw->logic->classMask, 48u);
    EXPECT_EQ(sw->logic->eventMask, 48u);
    // Code 16 is one of the two bits in the mask 48 = 32 + 16. The messages go straight to the
    // handler here, without the database's delivery.
    uint32_t use[3] = {16, 0, 0};
    Trigger_HandleMessage(sw, MSG_TRIGGER, use);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0], (std::vector<uint32_t>{3, 2026, 8192, 0, 0}));
    EXPECT_FALSE(sw->flags & TRIGGER_ARMED);
    // The first use disarmed the switch, so this one must leave no further event.
    Trigger_HandleMessage(sw, MSG_TRIGGER, use);
    EXPECT_EQ(seen().size(), 1u);
    ts.AdvanceTime(300);
    // The reset arms the switch again and sends a second event about the wall, which is why the
    // count rises to 2 without another use.
    Trigger_HandleMessage(sw, MSG_SWITCH_RESET, use);
    EXPECT_TRUE(sw->flags & TRIGGER_ARMED);
    EXPECT_EQ(seen().size(), 2u);
    Trigger* toggle = Trigger_Create(TRIGGER_KIND_TOGGLE, W(0, 3));
    Trigger_HandleMessage(toggle, MSG_TRIGGER, use);
    // A toggle stays armed after being used, unlike the switch above; the master messages are what
    // clear and set its armed bit.
    Trigger_HandleMessage(toggle, MSG_TRIGGER, use);
    EXPECT_TRUE(toggle->flags & TRIGGER_ARMED);
    Trigger_HandleMessage(toggle, MSG_MASTER_OFF, use);
    EXPECT_FALSE(toggle->flags & TRIGGER_ARMED);
    Trigger_HandleMessage(toggle, MSG_MASTER_ON, use);
    EXPECT_TRUE(toggle->flags & TRIGGER_ARMED);
    // Unknown kinds make a trigger without a logic.
    Trigger* none = Trigger_Create(0x123, W(0, 0));
    // The record is still returned, so a caller must not take a non-null trigger as proof that it
    // has a logic.
    EXPECT_EQ(none->logic, nullptr);
}

// A chain of triggers that comes back to a trigger while it fires (a trigger naming its own
// sector as client; two naming each other) is stopped there with one logged line per chain,
// and the triggers fire again at the next event.
TEST_F(TriggerTest, AChainThatComesBackToItselfIsStoppedWithOneLine)
{
    struct Case
    {
        const char* name;
        uint32_t kind;
        bool pair;
        uint32_t event; // what the triggers send, and the first event: one their masks take
        const char* code;
    };
    const Case cases[] = {
        {"a toggle naming its own sector", TRIGGER_KIND_TOGGLE, false, 16, "00000010"},
        {"a sector trigger naming its own sector", TRIGGER_KIND_SECTOR, false, 8, "00000008"},
        {"two triggers naming each other", TRIGGER_KIND_SECTOR, true, 8, "00000008"},
    };
    for (const Case& c : cases)
    {
        seen().clear();
        // This recorder counts how often messages reach the first room, which bounds the length of
        // the chain below.
        DbLogic* record = DB_AttachLogic(S(0), reinterpret_cast<void*>(uintptr_t(5)), 9, Record);
        Trigger* first = Trigger_Create(c.kind, S(0));
        ASSERT_NE(first, nullptr) << c.name;
        first->event = c.event;
        Trigger* second = nullptr;
        if (c.pair)
        {
            second = Trigger_Create(c.kind, S(1));
            second->event = c.event;
            // The event on room 0 fires the first trigger, which sends to room 1. The second
            // trigger then sends back to room 0, whose trigger logic is still handling the first
            // message, and the chain must end there.
            Trigger_AddClient(first, S(1), 0xFFFFFFFFu);
            Trigger_AddClient(second, S(0), 0xFFFFFFFFu);
        }
        else
            Trigger_AddClient(first, S(0), 0xFFFFFFFFu);
        // The second round shows that the stop is not permanent: the same triggers fire and are
        // stopped again, with one line of their own.
        for (int round = 0; round < 2; ++round)
        {
            ts.ClearLog();
            const size_t before = seen().size();
            ts.AdvanceTime(1000);
            DB_PostEvent(S(0), nullptr, MSG_TRIGGER, c.event, 0, 0);
            const size_t deliveries = seen().size() - before;
            EXPECT_GE(deliveries, 1u) << c.name;
            // The bound is loose on purpose of the case kinds: the first event and the returning
            // one may both be recorded, but a chain that kept running would exceed it.
            EXPECT_LE(deliveries, 4u) << c.name;
            const std::vector<std::string> lines = ts.Lines(LogChannel::Warning);
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0], std::string("DB_DeliverEvent: message 2006 (code ") + c.code +
                                    ") came back to a logic still handling it; the chain is "
                                    "stopped.")
                << c.name;
        }
        Trigger_Free(first);
        if (second) Trigger_Free(second);
        // Left attached, this recorder would add its own rows in the next case and spoil the
        // delivery count.
        DB_DetachLogic(S(0), record);
    }
}

// A level-changing trigger pushes the game: the shell starts the named level at its next pass
// and tells the named object when the game comes back.
TEST_F(TriggerTest, ALevelChangeNamesTheLevelAndThePlaceToReportBackTo)
{
    Trigger* t = Trigger_Create(TRIGGER_KIND_STANDARD, W(0, 0));
    // Seven bytes hold the six letters and the terminating zero.
    t->levelName = static_cast<char*>(ts->Alloc(7));
    memcpy(t->levelName, "secret", 7);
    t->levelTarget = W(0, 1);
    PushedLevelName[0] = 0;
    SpawnClient = nullptr;
    // A running state of 1 makes both effects visible: the trigger has to move it into
    // PrevGameState and set 4 in its place.
    GameState = 1;
    PrevGameState = 0;
    uint32_t words[3] = {16, 1, 0};
    Trigger_HandleMessage(t, MSG_TRIGGER, words);
    EXPECT_STREQ(PushedLevelName, "secret");
    EXPECT_EQ(SpawnClient, W(0, 1));
    EXPECT_EQ(GameState, 4);
    EXPECT_EQ(PrevGameState, 1);
    Trigger_Free(t);
    // These globals outlive the test, and SpawnClient would go on naming a wall of this test's
    // level.
    SpawnClient = nullptr;
    GameState = 0;
}

TEST_F(TriggerTest, KeysHostRequestsMovieAndEndOfLevel)
{
    Trigger* t = Trigger_Create(TRIGGER_KIND_STANDARD, W(0, 0));
    t->keyItem = 7;
    t->flags |= TRIGGER_KEY_REQUIRED | TRIGGER_KEY_CONSUMED;
    t->message = 2021;
    t->data1 = 4;
    t->flags |= TRIGGER_END_LEVEL;
    const char* movie = "intro";
    t->movieName = static_cast<char*>(ts->Alloc(6));
    memcpy(t->movieName, movie, 6);
    // A client without a target stands for the host, so its message arrives in the server list
    // instead of at an object.
    Trigger_AddClient(t, nullptr, 0xFFFFFFFFu);
    // The third word carries the item used on the trigger. Item 3 does not match key 7, so nothing
    // is sent.
    uint32_t wrong[3] = {16, 1, 3};
    Trigger_HandleMessage(t, MSG_TRIGGER, wrong);
    EXPECT_TRUE(Links().server.empty());
    uint32_t right[3] = {16, 1, 7};
    Trigger_HandleMessage(t, MSG_TRIGGER, right);
    ASSERT_EQ(Links().server.size(), 1u);
    // The host gets the trigger's message number, 2021, followed by data1. The same firing also
    // plays the movie, removes the key and ends the level.
    EXPECT_EQ(Links().server[0], (std::vector<uint32_t>{2021, 4, 0}));
    EXPECT_EQ(Links().movies, std::vector<std::string>{"intro"});
    EXPECT_EQ(Links().removed, 1);
    EXPECT_EQ(Links().endLevel, 1);
    // With the carried bit, holding the key is enough.
    t->flags |= TRIGGER_KEY_CARRIED;
    // The event now names item 0, so the firing can come only from the held list.
    Links().held = {7};
    uint32_t none[3] = {16, 1, 0};
    Trigger_HandleMessage(t, MSG_TRIGGER, none);
    EXPECT_EQ(Links().server.size(), 2u);
    // Excluded item carried: refused.
    t->excludeItem = 7;
    t->flags |= TRIGGER_EXCLUDE_CARRIED;
    Trigger_HandleMessage(t, MSG_TRIGGER, none);
    EXPECT_EQ(Links().server.size(), 2u);
}

TEST_F(TriggerTest, AShatterTriggerFiresOnTheFirstHitOnly)
{
    W(0, 1)->flags |= WALL_FLAG_BREAKABLE;
    Trigger* t = Trigger_Create(TRIGGER_KIND_SHATTER, W(0, 1));
    // 33024 is 32768 + 256, so the hit code 256 posted below passes the mask.
    EXPECT_EQ(t->logic->eventMask, 33024u);
    DB_PostEvent(W(0, 1), nullptr, MSG_TRIGGER, 256, 0, 0);
    // The first hit clears the class mask, which is what keeps later hits from reaching the
    // trigger.
    EXPECT_EQ(t->logic->classMask, 0u);
    // The sounds are counted after the first hit, so those it made itself do not matter; the
    // second hit must add none.
    const int before = static_cast<int>(Links().sounds.size());
    ts.AdvanceTime(300);
    DB_PostEvent(W(0, 1), nullptr, MSG_TRIGGER, 256, 0, 0);
    EXPECT_EQ(static_cast<int>(Links().sounds.size()), before);
}

TEST_F(TriggerTest, FreeHooksForgettingAndClose)
{
    Trigger_Create(TRIGGER_KIND_SECTOR, S(0));
    Trigger_Create(TRIGGER_KIND_SECTOR, S(0));
    Trigger* w = Trigger_Create(TRIGGER_KIND_STANDARD, W(1, 0));
    Actor* a = Actor_New();
    Trigger_AddClient(w, a, 0xFFFFFFFFu);
    Trigger_AddClient(w, S(0), 0xFFFFFFFFu);
    EXPECT_EQ(Trigger_Count(), 3);
    // Both triggers on the room go, while the wall's trigger stays and keeps the room as a client,
    // because the room itself still exists.
    Trigger_FreeSectorTriggers(S(0));
    EXPECT_EQ(Trigger_Count(), 1);
    EXPECT_EQ(S(0)->pLogic, nullptr);
    // Deleting an actor must also take it out of the client lists, or the trigger would later send
    // to a dead pointer.
    Actor_Delete(a);
    ASSERT_EQ(w->clients.size(), 1u);
    EXPECT_EQ(w->clients[0].target, S(0));
    Trigger_FreeWallTriggers(W(1, 0));
    EXPECT_EQ(Trigger_Count(), 0);
    Trigger_Create(TRIGGER_KIND_SECTOR, S(1));
    ts.ClearLog();
    // Closing frees the trigger that is left and detaches its logic from the sector, so the level
    // keeps no pointer to it.
    EXPECT_EQ(Trigger_SysClose(), 0);
    EXPECT_EQ(Trigger_Count(), 0);
    EXPECT_EQ(S(1)->pLogic, nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Close: Trigger System (Success)\n");
    EXPECT_EQ(Trigger_SysOpen(), 0);
    EXPECT_EQ(Trigger_SysOpen(), 1);
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("Trigger_SysStartup: Attempt to reopen Trigger system\n"),
        std::string::npos);
}

TEST_F(TriggerTest, SavedRecordsComeBackWithTheSameBytes)
{
    Actor* a = Actor_New();
    Trigger* t = Trigger_Create(TRIGGER_KIND_TOGGLE, W(0, 2));
    // The four clients cover the kinds of target a record can name: a sector, a wall, an actor and
    // none.
    Trigger_AddClient(t, S(1), 4);
    Trigger_AddClient(t, W(1, 3), 8);
    Trigger_AddClient(t, a, 0xFFFFFFFFu);
    Trigger_AddClient(t, nullptr, 1);
    t->keyItem = 9;
    t->sound = Sound_RegisterDigi("switch.wav", FourCC_Code("WAVD"), 12);
    t->movieName = static_cast<char*>(ts->Alloc(6));
    memcpy(t->movieName, "intro", 6);
    t->levelTarget = S(1);
    MemoryStream first;
    CurrentStream() = &first;
    ASSERT_EQ(Trigger_Save(MemoryIo, t), 0);
    // The wall must be free of the old trigger, so that the logic read back below belongs to the
    // restored one.
    Trigger_Free(t);
    first.reading = true;
    ASSERT_EQ(Trigger_RestoreTrigger(MemoryIo, W(0, 2), &level), 0);
    // The restore has to consume exactly what the save wrote; otherwise whatever follows in a
    // stream would be read from the wrong place.
    EXPECT_EQ(first.at, first.bytes.size());
    Trigger* back = static_cast<Trigger*>(W(0, 2)->pLogic->parameter);
    // The actor was kept alive, so its saved reference has to resolve to the same object.
    EXPECT_EQ(back->clients[2].target, a);
    MemoryStream second;
    CurrentStream() = &second;
    ASSERT_EQ(Trigger_Save(MemoryIo, back), 0);
    EXPECT_EQ(first.bytes, second.bytes);
    // The movie name: length 5 as a u32, 5 again as a byte, the five letters.
    const std::vector<uint8_t> intro = {5, 0, 0, 0, 5, 'i', 'n', 't', 'r', 'o'};
    EXPECT_NE(std::search(first.bytes.begin(), first.bytes.end(), intro.begin(), intro.end()),
              first.bytes.end());
    // An unknown target tag fails the restore; every cut is refused without leaving a trigger.
    const int count = Trigger_Count();
    std::vector<uint8_t> bad = first.bytes;
    bad[bad.size() - 8] = 0x99; // the tag word of the level target
    MemoryStream damaged;
    damaged.bytes = bad;
    damaged.reading = true;
    CurrentStream() = &damaged;
    EXPECT_EQ(Trigger_RestoreTrigger(MemoryIo, W(0, 2), &level), 1);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Trigger_RestoreTrigger: Unknown SpawnClient type in restore.\n"),
              std::string::npos);
    // The cuts run from an empty stream to one that lacks just the last byte, so the restore is
    // stopped at each possible position.
    for (size_t cut = 0; cut < first.bytes.size(); ++cut)
    {
        MemoryStream part;
        part.bytes.assign(first.bytes.begin(), first.bytes.begin() + cut);
        part.reading = true;
        CurrentStream() = &part;
        EXPECT_EQ(Trigger_RestoreTrigger(MemoryIo, W(0, 2), &level), 1) << cut;
    }
    EXPECT_EQ(Trigger_Count(), count);
    // A record without a kind bit.
    MemoryStream kindless;
    kindless.bytes = {1, 0, 0, 0};
    kindless.reading = true;
    CurrentStream() = &kindless;
    EXPECT_EQ(Trigger_RestoreTrigger(MemoryIo, W(0, 2), &level), 1);
}

TEST_F(TriggerTest, TheWorldDatabaseSavesAndRestoresTriggersAndElevatorsInItsBlock)
{
    Trigger* t = Trigger_Create(TRIGGER_KIND_SWITCH1, W(0, 1));
    Trigger_AddClient(t, S(1), 0xFFFFFFFFu);
    Elevator* e = Elevator_Create(S(1), ELEVATOR_DOOR);
    ASSERT_NE(e, nullptr);
    // The callbacks are lambdas without captures, so they can reach only static data; being
    // static, the block and the position are reset by hand before use.
    static std::vector<uint8_t> block;
    block.clear();
    ASSERT_EQ(DB_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      auto* p = static_cast<const uint8_t*>(d);
                      block.insert(block.end(), p, p + n);
                      return 0;
                  }),
              0);
    static size_t at;
    at = 0;
    ASSERT_EQ(DB_SysRestore(
                  [](void* d, uint32_t n)
                  {
                      // A non-zero result reports a failed read, so a restore that asks for more
                      // than was saved fails instead of reading past the block.
                      if (at + n > block.size()) return 1;
                      memcpy(d, block.data() + at, n);
                      at += n;
                      return 0;
                  }),
              0);
    // The live trigger and elevator were not freed before the restore, so a count of one each
    // shows that it replaces them instead of adding to them.
    EXPECT_EQ(Trigger_Count(), 1);
    EXPECT_EQ(Elevator_Count(), 1);
    ASSERT_NE(W(0, 1)->pLogic, nullptr);
    EXPECT_EQ(W(0, 1)->pLogic->classMask, 48u);
    ASSERT_NE(S(1)->pLogic, nullptr);
    const Elevator* back = static_cast<const Elevator*>(S(1)->pLogic->parameter);
    EXPECT_EQ(back->type, ELEVATOR_MOVE_CEILING);
    // 7216 is 4096 + 2048 + 1024 + 32 + 16; the logic's event mask has to be back along with the
    // elevator.
    EXPECT_EQ(S(1)->pLogic->eventMask, 7216u);
}

TEST_F(TriggerTest, LifecycleTexts)
{
    // The fixture has already started the module, so initializing and starting it again both
    // answer 1.
    EXPECT_EQ(Trigger_SysInitialize(ts, nullptr), 1);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Trigger_SysInitialize: Attempt to reinitialize Trigger system\n"),
              std::string::npos);
    EXPECT_EQ(Trigger_SysStartup(), 1);
    Trigger_SysShutdown();
    // The first shutdown matches the fixture's startup; this second one finds nothing started and
    // logs the error.
    Trigger_SysShutdown();
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Trigger_SysShutdown: Attempt to shutdown unstarted Trigger module\n"),
              std::string::npos);
    ts.ClearLog();
    Trigger_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status), "Terminate: Trigger System. (SUCCESS)\n");
    Trigger_SysTerminate();
    EXPECT_NE(ts.Log(LogChannel::Status).find("(FAIL)\n"), std::string::npos);
}

} // namespace

namespace
{
// Global because the callback ignores its parameter; the test sets it just before firing.
Trigger* trigger_victim = nullptr;
int trigger_kills = 0;
// A client whose message frees the trigger that sent it (an elevator's deletion, a level change).
void FreeTheSender(void*, uint32_t, uint32_t*)
{
    ++trigger_kills;
    if (trigger_victim) Trigger_Free(trigger_victim);
    // The trigger is sent to the same client twice, so without this the second call would free it
    // again.
    trigger_victim = nullptr;
}

TEST_F(TriggerTest, ATriggerFreedByItsOwnClientStopsWithoutTouchingItsRecord)
{
    struct Case
    {
        uint32_t kind;
        uint32_t flags;
    };
    // A plain trigger, and one whose kind and end-of-level steps come after the clients.
    for (const Case& c :
         {Case{TRIGGER_KIND_STANDARD, 0}, Case{TRIGGER_KIND_SWITCH1, TRIGGER_END_LEVEL}})
    {
        trigger_kills = 0;
        Links().endLevel = 0;
        DbLogic* client = DB_AttachLogic(S(1), nullptr, 9, FreeTheSender);
        Trigger* t = Trigger_Create(c.kind, W(0, 0));
        ASSERT_NE(t, nullptr);
        t->flags |= c.flags;
        Trigger_AddClient(t, S(1), 0xFFFFFFFFu);
        Trigger_AddClient(t, S(1), 0xFFFFFFFFu); // a second client after the free
        trigger_victim = t;
        uint32_t use[3] = {16, 1, 0};
        Trigger_HandleMessage(t, MSG_TRIGGER, use);
        EXPECT_EQ(trigger_kills, 2); // the clients were copied before the first went
        // The second case would end the level after its clients. The trigger is gone by then, so
        // that step must not run.
        EXPECT_EQ(Links().endLevel, 0);
        // Otherwise the next case would find two callbacks on the room and count four calls
        // instead of two.
        DB_DetachLogic(S(1), client);
    }
}
} // namespace
