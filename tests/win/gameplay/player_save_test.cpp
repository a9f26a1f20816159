// The player in a saved game: the module block with the power-up timers, and the record stream
// with its inventory, written and read back to the same bytes; cut and damaged streams fail
// cleanly.
#include <cmath>

#include "inv_fixture.h"
#include "win/src/gameplay/fx.h"

namespace
{
using namespace invtest;

class PlayerSaveTest : public InvEnv
{
  protected:
    std::vector<uint8_t> Save()
    {
        g_bytes.clear();
        EXPECT_EQ(Player_SavePlayer(Writer, record), 0);
        return g_bytes;
    }
    // Restores onto a new actor, as the actor module does; the restored record becomes ours.
    int Restore(const std::vector<uint8_t>& bytes, size_t limit)
    {
        StartReading(bytes, limit);
        Actor* a = MakeActor(b.Room(0), 30, 0, 30, 1.5f, 6.0f);
        a->logicClass = LOGIC_PLAYER;
        PlayerRecord* out = nullptr;
        const int r = Player_RestorePlayer(Reader, a, &out);
        record = out;
        player = a;
        return r;
    }
};

TEST_F(PlayerSaveTest, ARecordWithThreeItemsComesBackExactlyAndWritesTheSameBytes)
{
    Item("cidstart.itm", "NAME CIDSTART\nFUNC NULL\nANIM NULL\n",
         "STR START_ITEM_1 iammo\nINT START_COUNT_1 5\n");
    Player_DetachActor(record);
    Player_Free(record);
    record = Main_StartPlayer("cidstart.itm", 'S');
    ASSERT_NE(record, nullptr);
    LocalPlayer = record;
    Actor_ClearLogic(player);
    ASSERT_EQ(Player_AttachActor(record, player), 0);
    ASSERT_EQ(Count("iammo"), 5); // the descriptor's start item
    Player_PickupItem(record, "ikey", 0);
    Item("ihealth.itm", "NAME IHEALTH\nFUNC Inv_HealthObject\nANIM NULL\n",
         "STR ITEM_CLASS HEAL\nINT COUNT 3\nINT MAX_COUNT 9\nSTR SOUND_0 heal\n");
    Player_PickupItem(record, "ihealth", 0);
    Inv_AddItem(record, "iammo", 0, 15);
    record->health = 6.5f;
    record->bodyYaw = 1234;
    record->star = 1;
    record->stateFlags |= PLAYER_LAMP_LIT; // lit, but no oil is held
    const std::vector<uint8_t> first = Save();
    const int keySlot = Player_FindItem(record, "ikey");

    ASSERT_EQ(Restore(first, first.size()), 0);
    EXPECT_EQ(g_at, first.size());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(LocalPlayer, record);
    EXPECT_EQ(record->identityLetter, 'S');
    EXPECT_STREQ(record->descriptorName, "cidstart.itm");
    EXPECT_EQ(record->actor, player);
    EXPECT_FLOAT_EQ(record->health, 6.5f);
    EXPECT_EQ(record->bodyYaw, 1234);
    EXPECT_EQ(record->star, 1);
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT); // no oil: the lamp stays out
    EXPECT_EQ(Player_CountItems(record), 3); // exactly those three, no start items on top
    EXPECT_EQ(Count("iammo"), 20);
    EXPECT_EQ(Count("ihealth"), 3);
    EXPECT_EQ(Player_FindItem(record, "ikey"), keySlot);
    EXPECT_NE(Player_FindItemByUseId(record, 7), 0);
    auto* h = Lock(Player_FindItem(record, "ihealth"));
    EXPECT_NE(h->useSound2, nullptr);
    Unlock(Player_FindItem(record, "ihealth"));
    // Read back and written again: the same bytes (the lamp bit aside, which went out).
    record->stateFlags |= PLAYER_LAMP_LIT;
    EXPECT_EQ(Save(), first);
    record->stateFlags &= ~PLAYER_LAMP_LIT;
}

TEST_F(PlayerSaveTest, CutAndDamagedStreamsFailCleanly)
{
    Player_PickupItem(record, "ikey", 0);
    Inv_AddItem(record, "iammo", 0, 15);
    record->currentItem = 40; // out of the table: not written as such
    const std::vector<uint8_t> bytes = Save();
    EXPECT_EQ(record->currentItem, 0);
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7))
        EXPECT_EQ(Restore(bytes, n), 1) << n;
    EXPECT_EQ(Restore(bytes, bytes.size()), 0);
    EXPECT_EQ(Player_CountItems(record), 2);
}

// A saved number that is not finite or beyond play (a stamina of NaN) refuses the record where
// it is read, before it reaches the movement or the screen.
TEST_F(PlayerSaveTest, NumbersOutOfRangeRefuseTheRecord)
{
    struct Case
    {
        const char* name;
        float PlayerRecord::*field;
        float value;
    };
    const Case cases[] = {
        {"stamina NaN", &PlayerRecord::stamina, std::nanf("")},
        {"health infinite", &PlayerRecord::health, INFINITY},
        {"jump apex 3e38", &PlayerRecord::jumpApex, 3e38f},
        {"time under water -infinite", &PlayerRecord::underwaterTime, -INFINITY},
        {"slope climb rate NaN", &PlayerRecord::slopeClimbRate, std::nanf("")},
    };
    for (const Case& c : cases)
    {
        const float kept = record->*c.field;
        record->*c.field = c.value;
        const std::vector<uint8_t> bytes = Save();
        record->*c.field = kept;
        ts.ClearLog();
        EXPECT_EQ(Restore(bytes, bytes.size()), 1) << c.name;
        EXPECT_NE(ts.Log(LogChannel::Error)
                      .find("Player_RestorePlayer: a saved number is out of "
                            "range, record refused.\n"),
                  std::string::npos)
            << c.name;
        // Restores leave the new record as ours; a good one comes back as before.
        ASSERT_NE(record, nullptr) << c.name;
        record->*c.field = kept;
        const std::vector<uint8_t> good = Save();
        EXPECT_EQ(Restore(good, good.size()), 0) << c.name;
    }
}

TEST_F(PlayerSaveTest, ARailRideComesBackWithItsSoundsAndNoExtraBytes)
{
    const std::vector<uint8_t> plain = Save();
    record->stateFlags |= PLAYER_ON_RAIL;
    const std::vector<uint8_t> railed = Save();
    EXPECT_EQ(plain.size(), railed.size());
    ASSERT_EQ(Restore(railed, railed.size()), 0);
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_RAIL);
    // The ride's sounds start again: the rail loop and its thunk are registered.
    const auto* set = reinterpret_cast<const RailSoundSet*>(record->railSound);
    EXPECT_NE(set->rail, nullptr);
    EXPECT_NE(set->thunk, nullptr);
    FX_StopRailSounds(reinterpret_cast<RailSoundSet*>(record->railSound));
}

TEST_F(PlayerSaveTest, TheModuleBlockKeepsAStarInItsLastBlinks)
{
    Player_StartStarTask();
    ts.SetTime(31001);
    Task_Process(); // the first blink
    ts.SetTime(31802);
    Task_Process(); // the second
    ASSERT_EQ(Player_GetStarBlinks(), 4);
    g_bytes.clear();
    ASSERT_EQ(Player_SysSave(ConstWriter), 0);
    const std::vector<uint8_t> block = g_bytes;
    ASSERT_EQ(block.size(), 12u + 1 + 8 + 1 + 8);
    EXPECT_EQ(memcmp(block.data(), "PlyB\x01\0\0\0\0\0\0\0\x01", 13), 0);
    EXPECT_TRUE(ts.Log(LogChannel::Status).find("Saving: Player System(Success)\n") !=
                std::string::npos);
    Player_EndPowerUps();
    Player_SetBlinks(0, 0);
    StartReading(block, block.size());
    ASSERT_EQ(Player_SysRestore(Reader), 0);
    ASSERT_NE(Player_GetStarTask(), nullptr);
    EXPECT_EQ(Player_GetCloakTask(), nullptr);
    EXPECT_EQ(Player_GetStarBlinks(), 4);
    g_bytes.clear();
    Player_SysSave(ConstWriter);
    EXPECT_EQ(g_bytes, block);
    // The blinking goes on where it stopped: four more, then the end.
    for (uint32_t t = 32603; Player_GetStarTask() && t < 40000; t += 801)
    {
        ts.SetTime(t);
        Task_Process();
    }
    EXPECT_EQ(Player_GetStarBlinks(), 0);
    EXPECT_EQ(record->star, 0);

    // A damaged header is read to its end and reported; a cut block leaves no timers.
    std::vector<uint8_t> bad = block;
    bad[8] = 1;
    Player_EndPowerUps();
    StartReading(bad, bad.size());
    EXPECT_EQ(Player_SysRestore(Reader), 1);
    EXPECT_EQ(g_at, bad.size());
    EXPECT_TRUE(ts.Log(LogChannel::Status).find("Restoring: Player System (Fail)\n") !=
                std::string::npos);
    Player_EndPowerUps();
    for (size_t n = 0; n < block.size(); ++n)
    {
        StartReading(block, n);
        EXPECT_EQ(Player_SysRestore(Reader), 1) << n;
        EXPECT_EQ(Player_GetStarTask(), nullptr) << n;
    }
}

// A block whose writing fails says so instead of reporting success.
TEST_F(PlayerSaveTest, AFailedWriteFailsTheModuleSave)
{
    EXPECT_EQ(Player_SysSave([](const void*, uint32_t) { return 1; }), 1);
    EXPECT_TRUE(ts.Log(LogChannel::Status).find("Saving: Player System(Fail)\n") !=
                std::string::npos);
}
} // namespace
