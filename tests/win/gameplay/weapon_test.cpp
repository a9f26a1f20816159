// The weapon record from its item keys, its destruction and its saved form; the action state
// machine driven by fire keys and the view weapon's animation; reloads, the scope, firing
// rounds, blows, throws and the wind-up.
#include <gtest/gtest.h>

#include "weapon_fixture.h"
#include "win/src/gameplay/shot.h"

namespace
{
using weapontest::view;

// Runs without the Shot module's frame step, as withShots stays false. A fired round is therefore
// seen in the magazine and in LevelStats[0], and what it would hit plays no part.
class WeaponTest : public weapontest::WeaponEnv
{
};

TEST_F(WeaponTest, TheRecordTakesTheItemsKeysAndDefaults)
{
    // The item sets two scope keys but names no scope item, and gives PROJECTILE without a value.
    // It must still load, with the scope fields left at 0.
    Pistol("INT SCOPE_X 40\nINT SCOPE_REST_CHOR 7\nSTR PROJECTILE\n");
    const int slot = Player_PickupItem(record, "ipistol", 2);
    ASSERT_EQ(slot, 2) << ts.AllLog();
    // Rec locks the record's memory handle and Put unlocks it, so each Rec is followed by a Put
    // once the pointer is no longer needed.
    WeaponRecord* r = Rec(slot);
    EXPECT_EQ(r->item.itemClass, INV_CLASS_WEAP);
    EXPECT_STREQ(r->item.name, "IPISTOL");
    EXPECT_STREQ(r->item.logicName, "Weapon_PistolHandler");
    EXPECT_STREQ(r->handlerName, "Weapon_PistolHandler");
    EXPECT_STREQ(r->waxLogicName, "Weapon_PistolWaxLogic");
    // The loader keeps item names in capitals; the file lookup ignores case.
    EXPECT_STREQ(r->costume, "VGUN.nwx");
    EXPECT_EQ(r->ownHandle, record->slots[slot]);
    EXPECT_EQ(r->item.count, 1);
    EXPECT_EQ(r->item.maxCount, 1);
    EXPECT_EQ(r->capacity, 6);
    // Picking a weapon up does not load it. The magazine stays empty until a reload moves rounds
    // over from the ammunition item.
    EXPECT_EQ(r->magazine, 0);
    EXPECT_EQ(r->fireChor[0], 1);
    EXPECT_EQ(r->reloadChor, 3);
    EXPECT_FLOAT_EQ(r->modes[0].damage, 10.0f);
    EXPECT_FLOAT_EQ(r->modes[0].range, 100.0f);
    // The item has no keys ending in _2, so the second mode is all defaults. KICK_AMOUNT is not
    // given either, and the 0.2 below is its default.
    EXPECT_FLOAT_EQ(r->modes[1].damage, 0.0f);
    EXPECT_FLOAT_EQ(r->kickAmount, 0.2f);
    EXPECT_EQ(r->flashIntensity, 5);
    EXPECT_STREQ(r->ammo, "IAMMO");
    // Without SCOPE_ITEM the scope keys are not read.
    EXPECT_EQ(r->hasScope, 0);
    EXPECT_EQ(r->scopeX, 0);
    EXPECT_EQ(r->scopeRestChor, 0);
    EXPECT_EQ(r->noAmmo, 0);
    Put(slot);
}

TEST_F(WeaponTest, TheCharactersVariantItemAndCostumeAreReadUnderThePlainName)
{
    Pistol();
    // The player plays character 'U': "iUpistol.itm" and "vUgun.nwx".
    Weapon("iUpistol.itm", "Weapon_PistolHandler", "INT SHOT_CAPACITY 8\n");
    File("vUgun.nwx", weapontest::ViewCostume());
    const int slot = Player_PickupItem(record, "ipistol", 2);
    ASSERT_NE(slot, 0);
    WeaponRecord* r = Rec(slot);
    EXPECT_STREQ(r->item.name, "IPISTOL");
    EXPECT_EQ(r->capacity, 8);
    EXPECT_STREQ(r->costume, "VUGUN.nwx");
    Put(slot);
}

TEST_F(WeaponTest, TheKindsCreationRules)
{
    Weapon("ifist.itm", "Weapon_FistHandler", "INT REST_CHOR 0\n");
    Weapon("irifle.itm", "Weapon_RifleHandler", "FLOAT DAMAGE_1 3.0\nFLOAT DAMAGE_3 1.5\n");
    Weapon("itnt.itm", "Weapon_TNTHandler", "INT MAX_COUNT 9\n");
    // The game type has to be set before the pickups, because the rifle's damage is doubled while
    // its record is being made: 3.0 becomes 6.0 and 1.5 becomes 3.0.
    GameType = 5;
    const int fist = Player_PickupItem(record, "ifist", 1);
    const int rifle = Player_PickupItem(record, "irifle", 3);
    const int tnt = Player_PickupItem(record, "itnt", 7);
    ASSERT_TRUE(fist && rifle && tnt);
    EXPECT_EQ(Rec(fist)->noAmmo, 1);
    EXPECT_EQ(Rec(fist)->magazine, WEAPON_FIST_MAGAZINE);
    EXPECT_FLOAT_EQ(Rec(rifle)->modes[0].damage, 6.0f); // doubled in a network game
    EXPECT_FLOAT_EQ(Rec(rifle)->modes[2].damage, 3.0f);
    EXPECT_EQ(Rec(rifle)->noAmmo, 0);
    EXPECT_EQ(Rec(tnt)->noAmmo, 1);
    EXPECT_EQ(Rec(tnt)->item.maxCount, 9);
    for (int s : {fist, rifle, rifle, tnt, fist}) Put(s);
    GameType = 1;
}

// Every item a weapon handler is given: refused when a count or a value cannot work.
TEST_F(WeaponTest, ACorruptWeaponItemIsRefusedWithItsReason)
{
    const struct
    {
        const char* keys;
        const char* reason;
    } cases[] = {
        {"INT SHOT_CAPACITY -6\n", "SHOT_CAPACITY below 0"},
        {"INT SHOT_MULTIPLES 100000\n", "SHOT_MULTIPLES outside 0..64"},
        {"INT SHOT_MULTIPLES -1\n", "SHOT_MULTIPLES outside 0..64"},
        {"INT MAX_COUNT 0\n", "MAX_COUNT below 1"},
        {"FLOAT SPREAD_2 nan\n", "a firing mode's value is not a number within 1000000"},
        {"FLOAT DAMAGE_1 1e30\n", "a firing mode's value is not a number within 1000000"},
        {"FLOAT VARIANCE_3 -inf\n", "a firing mode's value is not a number within 1000000"},
        {"FLOAT KICK_AMOUNT inf\n", "KICK_AMOUNT is not a number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.keys);
        // The log is emptied for each case, so the reason that is found belongs to this item and
        // not to one before it.
        ts.ClearLog();
        Weapon("ibad.itm", "Weapon_ShotgunHandler", c.keys);
        EXPECT_EQ(Player_PickupItem(record, "ibad", 4), 0);
        // A refused item must leave its slot empty, with no half-made record in it.
        EXPECT_EQ(record->slots[4], nullptr);
        EXPECT_NE(ts.Log(LogChannel::Error).find(std::string("refused: ") + c.reason + "\n"),
                  std::string::npos)
            << ts.Log(LogChannel::Error);
    }
}

TEST_F(WeaponTest, DestroyingAWeaponGivesItsLoadedRoundsBack)
{
    Pistol();
    Weapon("ifist.itm", "Weapon_FistHandler", "STR AMMO iammo\n");
    Inv_AddItem(record, "iammo", 0, 20);
    const int slot = Player_PickupItem(record, "ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    EXPECT_EQ(Rec(slot)->magazine, 6);
    Put(slot);
    // The reload moved 6 of the 20 rounds into the magazine, which leaves 14. Removing the pistol
    // brings them back to 20.
    EXPECT_EQ(Count("iammo"), 14);
    EXPECT_EQ(Weapon_LoadedRounds(record, slot, "iammo"), 6);
    // A weapon counts its loaded rounds only under the name of its own ammunition; for another
    // item the answer is 0.
    EXPECT_EQ(Weapon_LoadedRounds(record, slot, "ikey"), 0);
    Player_RemoveItemByName(record, "ipistol");
    EXPECT_EQ(Count("iammo"), 20);
    // A weapon that needs no ammunition gives nothing back.
    Player_RemoveItemByName(record, "iammo");
    // The fist names iammo and has a filled magazine, but its noAmmo mark must stop the refund.
    // The ammunition was removed first, so a single round given back would show as something other
    // than -1, the count of an item not held.
    Player_PickupItem(record, "ifist", 1);
    Player_RemoveItemByName(record, "ifist");
    EXPECT_EQ(Count("iammo"), -1);
}

// The start items count the rounds a weapon holds, and every weapon is reloaded after them.
TEST_F(WeaponTest, StartItemsCountTheRoundsLoadedInTheWeapons)
{
    Pistol();
    Item("cidgun.itm", "NAME CIDGUN\nFUNC NULL\nANIM NULL\n",
         "STR START_ITEM_1 iammo\nINT START_COUNT_1 20\nINT START_WEAPON 3\n");
    PlayerRecord* r = Main_StartPlayer("cidgun.itm", 'G');
    ASSERT_NE(r, nullptr);
    // The fixture's helpers work on record, so the new player takes its place for this test, and
    // the old one is put back after the new one is freed.
    PlayerRecord* keep = record;
    record = r;
    LocalPlayer = r;
    ASSERT_EQ(Player_PickupItem(r, "ipistol", 1), 1);
    Inv_AddItem(r, "iammo", 0, 6);
    // Nothing loaded: the 6 held are replaced by 20, then the pistol takes its 6.
    EXPECT_EQ(Player_GiveStartItems(r), 3);
    EXPECT_EQ(Weapon_LoadedRounds(r, 1, "iammo"), 6);
    EXPECT_EQ(Count("iammo"), 14);
    // 14 held and 6 loaded make the 20 wanted: nothing changes.
    EXPECT_EQ(Player_GiveStartItems(r), 3);
    EXPECT_EQ(Count("iammo"), 14);
    EXPECT_EQ(Weapon_LoadedRounds(r, 1, "iammo"), 6);
    // The items are dropped while the player record still exists, since removing a weapon can put
    // rounds back into that same inventory.
    Player_DropAllItems(r, 0);
    Player_Free(r);
    record = keep;
    LocalPlayer = keep;
}

TEST_F(WeaponTest, ASavedWeaponComesBackInAWeaponRecordsBlockToIdenticalBytes)
{
    // The keys are picked so that a lost field shows: a negative number, chors of the second mode
    // and two sounds.
    Pistol("STR SCOPE_ITEM iscope\nINT SCOPE_X 12\nINT SCOPE_Y -3\nINT SCOPE_FIRE_CHOR_2 9\n"
           "STR FIRE_SOUND_1 pickup\nSTR RELOAD_SOUND switch\nINT AUTO_RELOAD 1\n");
    // Four rounds for a magazine of six: the partly filled magazine must come back as 4, neither
    // empty nor full.
    Inv_AddItem(record, "iammo", 0, 4);
    const int slot = Player_PickupItem(record, "ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    invtest::g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(invtest::Writer, record->slots[slot]), 0);
    const std::vector<uint8_t> first = invtest::g_bytes;
    invtest::StartReading(first.size());
    MHANDLE back = nullptr;
    ASSERT_EQ(Inv_RestoreItem(invtest::Reader, &back), 0) << ts.AllLog();
    auto* r = static_cast<WeaponRecord*>(ts->HandleLock(back));
    EXPECT_EQ(r->magazine, 4);
    EXPECT_EQ(r->scopeY, -3);
    EXPECT_EQ(r->scopeFireChor[1], 9);
    EXPECT_EQ(r->autoReload, 1);
    // The handle must be that of the newly allocated block. One taken over from the saved weapon
    // would point at another record.
    EXPECT_EQ(r->ownHandle, back);
    EXPECT_NE(r->sounds[WEAPON_SND_FIRE], nullptr);
    EXPECT_NE(r->sounds[WEAPON_SND_RELOAD], nullptr);
    EXPECT_STREQ(r->ammo, "IAMMO");
    ts->HandleUnlock(back);
    // Saving the restored weapon again and comparing all the bytes also covers the fields that are
    // not checked one by one above.
    invtest::g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(invtest::Writer, back), 0);
    EXPECT_EQ(invtest::g_bytes, first);
    Inv_FreeItem(nullptr, back);
    // A saved size other than the weapon record's is refused.
    std::vector<uint8_t> other = first;
    // Changes one bit in the low byte of the size at the head of the block, so that it no longer
    // matches a weapon record.
    other[0] ^= 0x08;
    invtest::StartReading(other, other.size());
    EXPECT_EQ(Inv_RestoreItem(invtest::Reader, &back), 1);
    EXPECT_EQ(back, nullptr);
    EXPECT_NE(ts.Log(LogChannel::Error).find("refused"), std::string::npos);
}

TEST_F(WeaponTest, RestoredStringsLongerThanTheirFieldsAreCutToTheField)
{
    Pistol();
    const int slot = Player_PickupItem(record, "ipistol", 2);
    invtest::g_bytes.clear();
    ASSERT_EQ(weapon_SaveRecord(invtest::Writer, record->slots[slot]), 0);
    std::vector<uint8_t> bytes = invtest::g_bytes;
    // The handler name first: one length byte and its characters, here 200 of them.
    const size_t kept = 1 + bytes[0];
    std::vector<uint8_t> longer{200};
    longer.insert(longer.end(), 200, 'H');
    longer.insert(longer.end(), bytes.begin() + long(kept), bytes.end());
    MHANDLE h = ts->HandleAlloc(sizeof(WeaponRecord));
    *static_cast<WeaponRecord*>(ts->HandleLock(h)) = WeaponRecord{};
    ts->HandleUnlock(h);
    invtest::StartReading(longer, longer.size());
    ASSERT_EQ(weapon_RestoreRecord(invtest::Reader, h), 0);
    auto* r = static_cast<WeaponRecord*>(ts->HandleLock(h));
    // The field keeps 31 characters and the closing zero. The costume and capacity checked next
    // prove that all 200 characters were read past; otherwise each later field would be shifted.
    EXPECT_EQ(std::string(r->handlerName), std::string(31, 'H'));
    EXPECT_STREQ(r->costume, "VGUN.nwx");
    EXPECT_EQ(r->capacity, 6);
    ts->HandleUnlock(h);
    // A cut stream fails and keeps no sound.
    invtest::StartReading(longer, 230);
    // The long name takes 201 bytes, so a limit of 230 ends the stream 29 bytes into the fields
    // after it.
    EXPECT_EQ(weapon_RestoreRecord(invtest::Reader, h), 1);
    // The record is destroyed before its memory is freed, because it may still own things that
    // only its fields lead to.
    weapon_DestroyRecord(nullptr, h);
    ts->HandleFree(h);
}

TEST_F(WeaponTest, TheModuleBlockAndLifecycleTexts)
{
    std::vector<uint8_t> out;
    // The writer is a plain function pointer, so the lambda may not capture anything. A static
    // pointer leads it to the local vector.
    static std::vector<uint8_t>* sink = nullptr;
    sink = &out;
    ASSERT_EQ(Weapon_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      auto* p = static_cast<const uint8_t*>(d);
                      sink->insert(sink->end(), p, p + n);
                      return 0;
                  }),
              0);
    // The tag WpnB, then the numbers 1 and 0, four bytes each with the low byte first.
    const std::vector<uint8_t> expected{'W', 'p', 'n', 'B', 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Saving: Weapon System(Success)\n"),
              std::string::npos);
    invtest::StartReading(out, out.size());
    EXPECT_EQ(Weapon_SysRestore(invtest::Reader), 0);
    out[4] = 2;
    invtest::StartReading(out, out.size());
    EXPECT_EQ(Weapon_SysRestore(invtest::Reader), 1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Restoring: Weapon System (Fail)\n"),
              std::string::npos);
    ModuleDesc desc{};
    EXPECT_EQ(Weapon_SysInitialize(ts, &desc), 1);
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Weapon_SysInitialize: Attempt to reinitialize Weapon system\n"),
              std::string::npos);
}

TEST_F(WeaponTest, TheEnemiesDescriptorsComeFromTheSameKeys)
{
    Weapon("ebgy.itm", "NULL", "FLOAT RANGE_2 80.0\nFLOAT DAMAGE_2 4.0\nFLOAT SPREAD_2 3.0\n");
    WeaponDescriptor d{};
    // The extension is replaced by .itm for the lookup. Mode index 1 reads the keys that end in
    // _2.
    ASSERT_EQ(Weapon_LoadDescriptor("ebgy.nwx", 1, &d), 0);
    EXPECT_FLOAT_EQ(d.range, 80.0f);
    EXPECT_FLOAT_EQ(d.damage, 4.0f);
    EXPECT_FLOAT_EQ(d.spread, 3.0f);
    // The item has no keys for the first mode, so the 80.0 left over from the call before must be
    // cleared to 0.
    EXPECT_EQ(Weapon_LoadDescriptor("ebgy", 0, &d), 0);
    EXPECT_FLOAT_EQ(d.range, 0.0f);
    // A stale range is put in first to show that a failed load also clears the descriptor, so a
    // caller who overlooks the result does not use old values.
    d.range = 5.0f;
    EXPECT_EQ(Weapon_LoadDescriptor("nosuch", 0, &d), 1);
    EXPECT_FLOAT_EQ(d.range, 0.0f);
    // The damage roll: 0.9 to 1.1 of the descriptor's.
    d.damage = 10.0f;
    d.mass = 2.0f;
    d.effectiveRange = 30.0f;
    // The roll is random, so it is repeated. The lower bound may be reached, the upper one may
    // not: 9.0 up to but not including 11.0.
    for (int i = 0; i < 50; ++i)
    {
        ShotInfo shot{};
        Weapon_InitShot(&shot, &d, SHOT_HITSCAN);
        EXPECT_GE(shot.damage, 9.0f);
        EXPECT_LT(shot.damage, 11.0f);
        EXPECT_FLOAT_EQ(shot.reach, 30.0f);
        EXPECT_FLOAT_EQ(shot.mass, 2.0f);
    }
    ShotInfo shot{};
    player->height = 6.0f;
    Weapon_InitShotFromActor(&shot, player, &d, SHOT_BULLET);
    // The shot starts at 0.92 of the actor's height: 5.52 above the feet for a height of 6.
    EXPECT_FLOAT_EQ(shot.y, player->y + 0.92f * 6.0f);
    EXPECT_EQ(shot.shooter, player);
    EXPECT_EQ(shot.sector, player->sector);
}

// ---- the state machine --------------------------------------------------------------------------

TEST_F(WeaponTest, FiringRunsTheFireChorAndTheRoundLeavesAtTheFiringFrame)
{
    Pistol();
    Inv_AddItem(record, "iammo", 0, 9);
    const int slot = Hold("ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    EXPECT_EQ(Magazine(), 6);
    EXPECT_EQ(Count("iammo"), 3);
    // Message 105 is the press of key A and 106 its release; 107 and 108 are the same for key B,
    // and 111 and 112 for reload. A press only notes a pending action, which the next
    // Weapon_Update starts.
    Key(105);
    EXPECT_EQ(Weapon_GetState()->pending, 0);
    Frame();
    EXPECT_EQ(Weapon_GetState()->current, 0);
    EXPECT_EQ(Chor(), 1);
    // The fire chor is already running but no round has left yet. Rounds are spent by the
    // costume's firing frame and not by the key.
    EXPECT_EQ(LevelStats[0], 0);
    Frames(5); // the firing frame's call comes after the first entry
    EXPECT_EQ(Magazine(), 5);
    EXPECT_EQ(LevelStats[0], 1);
    EXPECT_TRUE(Weapon_GetState()->fireFrameSeen);
    // With the key up, the action ends at the end of its cycle instead of repeating. Thirty frames
    // of 20 ms are 600 ms, longer than the cycle of 400.
    Key(106);
    Frames(30);
    EXPECT_EQ(Weapon_GetState()->current, -1);
    EXPECT_EQ(Chor(), 0);
    EXPECT_EQ(Magazine(), 5);
}

TEST_F(WeaponTest, HoldingTheKeyRepeatsAtEachCycleEndAndAnEmptyMagazineDryFires)
{
    Pistol();
    Inv_AddItem(record, "iammo", 0, 2);
    const int slot = Hold("ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    EXPECT_EQ(Magazine(), 2);
    EXPECT_EQ(Count("iammo"), -1); // the last rounds took the item
    Key(105);
    // The key stays down. The first two cycles fire the two rounds and the third finds the
    // magazine empty.
    Frames(60); // three cycles of 400 ms
    EXPECT_EQ(Magazine(), 0);
    EXPECT_GE(LevelStats[0], 2);
    // Out of rounds the next cycle shows the no-ammunition chor and fires nothing.
    EXPECT_EQ(Chor(), 2);
    const int32_t fired = LevelStats[0];
    Frames(30);
    EXPECT_EQ(LevelStats[0], fired);
    Key(106);
}

TEST_F(WeaponTest, APressWithin250MsOfTheLastIsDroppedButItsKeyIsHeld)
{
    Pistol();
    Hold("ipistol", 2);
    Frame(300);
    Key(105);
    EXPECT_EQ(Weapon_GetState()->pending, 0);
    // No frame has run, so the press has not started an action yet, and the release withdraws it.
    Key(106);
    EXPECT_EQ(Weapon_GetState()->pending, -1);
    ts.AdvanceTime(100);
    // Only 100 ms after the press of key A, so the filter drops it as an action.
    Key(107);
    EXPECT_EQ(Weapon_GetState()->pending, -1);
    EXPECT_TRUE(Weapon_GetState()->keyB);
    ts.AdvanceTime(200);
    // This is 300 ms after the last accepted press but only 200 ms after the dropped one. Its
    // success shows that a dropped press does not start the waiting time again.
    Key(107);
    EXPECT_EQ(Weapon_GetState()->pending, 1);
}

// The trigger style decides when a second press restarts the action: the Pistol right after
// the firing frame, the Shotgun only at the cycle end.
TEST_F(WeaponTest, ASecondPressRestartsAfterTheFiringFrameOrTheCycleByStyle)
{
    const struct
    {
        const char* file;
        const char* handler;
        bool earlyRestart;
    } cases[] = {{"ipistol.itm", "Weapon_PistolHandler", true},
                 {"ishotgun.itm", "Weapon_ShotgunHandler", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.handler);
        Weapon(c.file, c.handler,
               "STR AMMO iammo\nINT SHOT_CAPACITY 8\nINT SHOT_MULTIPLES 1\nINT FIRE_CHOR_1 1\n"
               "INT NO_AMMO_CHOR_1 2\nINT RELOAD_CHOR 3\nFLOAT DAMAGE_1 5.0\n");
        Inv_AddItem(record, "iammo", 0, 8);
        const int slot =
            Hold(std::string(c.file).substr(0, std::string(c.file).find('.')).c_str(), 3);
        Weapon_ReloadSlot(record, slot);
        Frame(300);
        Key(105);
        Frames(6); // past the firing frame, before the cycle ends
        EXPECT_EQ(Magazine(), 7);
        // Nineteen frames after the first press, 380 ms have gone by: enough for the filter of 250
        // ms and still inside the cycle of 400.
        Frames(13);
        Key(105);
        Frame();
        // A restart resets the flags and runs the fire chor from its start.
        EXPECT_EQ(Weapon_GetState()->fireFrameSeen, !c.earlyRestart);
        Key(106);
        Frames(40);
        // The weapon goes before its ammunition, because removing it puts its loaded rounds back.
        // In the other order, iammo would reappear and the next case would start with rounds too
        // many.
        Player_RemoveSlot(record, slot);
        Player_RemoveItemByName(record, "iammo");
        DropView();
        Weapon_ResetState();
    }
}

TEST_F(WeaponTest, KeyBDuringKeyAEndsTheFirstActionAndStartsTheOther)
{
    Pistol("INT FIRE_CHOR_2 1\nFLOAT DAMAGE_2 7.0\n");
    Inv_AddItem(record, "iammo", 0, 6);
    const int slot = Hold("ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    Frame(300);
    Key(105);
    Frames(6);
    Frames(13);
    Key(107);
    // The second action waits as pending while the first is still current; the change happens in
    // the next frame.
    EXPECT_EQ(Weapon_GetState()->pending, 1);
    Frame();
    EXPECT_EQ(Weapon_GetState()->current, 1);
    // Both keys have to be released, since a key that is still down would start its action again
    // at the end of the cycle.
    Key(106);
    Key(108);
    Frames(40);
    EXPECT_EQ(Weapon_GetState()->current, -1);
}

TEST_F(WeaponTest, AReloadStepsOneRoundACycleAndTheLastRoundOfAmmunitionEndsIt)
{
    Pistol();
    Inv_AddItem(record, "iammo", 0, 2);
    Hold("ipistol", 2);
    Frame(300);
    Key(111);
    Frame();
    EXPECT_TRUE(Weapon_IsReloading());
    EXPECT_EQ(Chor(), 3);
    // Forty frames are 800 ms, four reload cycles, though there are only two rounds. The reload
    // must therefore stop by itself with the key still down.
    Frames(40); // held: a round a cycle until the ammunition runs out
    Key(112);
    EXPECT_EQ(Magazine(), 2);
    EXPECT_EQ(Count("iammo"), -1);
    EXPECT_FALSE(Weapon_IsReloading());
    // Without ammunition, or with a full magazine, a reload does nothing.
    ts.AdvanceTime(300);
    Key(111);
    Frame();
    EXPECT_FALSE(Weapon_IsReloading());
    Key(112);
}

TEST_F(WeaponTest, AutoReloadFillsAnEmptyMagazineWhenFired)
{
    Pistol("INT AUTO_RELOAD 1\n");
    Inv_AddItem(record, "iammo", 0, 10);
    Hold("ipistol", 2);
    Frame(300);
    Key(105);
    Frame();
    EXPECT_EQ(Chor(), 1); // the fire chor, not the empty one
    Frames(6);
    // The press first moved 6 of the 10 rounds into the magazine, leaving 4, and the shot then
    // took one of the 6.
    EXPECT_EQ(Magazine(), 5);
    EXPECT_EQ(Count("iammo"), 4);
    Key(106);
}

TEST_F(WeaponTest, UnderWaterAFirearmShowsItsEmptyChorAndFiresNothing)
{
    Pistol();
    Inv_AddItem(record, "iammo", 0, 6);
    const int slot = Hold("ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    // The same room flag marks water as in the explosion tests. The magazine is full, so the empty
    // chor seen below cannot come from missing rounds.
    player->sector->flags |= 0x80;
    Frame(300);
    Key(105);
    Frame();
    EXPECT_EQ(Chor(), 2);
    Frames(6);
    EXPECT_EQ(Magazine(), 6);
    Key(106);
    player->sector->flags &= ~0x80u;
}

TEST_F(WeaponTest, TheDoubleBarrelFiresBothOnlyWithTwoRoundsAndNoPelletsStillEmpty)
{
    // SHOT_MULTIPLES 0 is within the allowed range. A shot without pellets must still use up its
    // rounds.
    Weapon("idb.itm", "Weapon_DBShotgunHandler",
           "STR AMMO iammo\nINT SHOT_CAPACITY 3\nINT SHOT_MULTIPLES 0\nINT FIRE_CHOR_1 1\n"
           "INT NO_AMMO_CHOR_1 2\nFLOAT DAMAGE_1 5.0\n");
    Inv_AddItem(record, "iammo", 0, 3);
    const int slot = Hold("idb", 3);
    Weapon_ReloadSlot(record, slot);
    Frame(300);
    Key(105);
    Frames(6);
    // Three loaded less two fired leaves 1. The next cycle has only that one to fire and must stop
    // at 0, not go below it.
    EXPECT_EQ(Magazine(), 1); // two barrels with three loaded
    Frames(20);               // the next cycle, one round left: one barrel
    EXPECT_EQ(Magazine(), 0);
    Key(106);
}

TEST_F(WeaponTest, ReselectingTogglesTheScopeOnlyWithItsItem)
{
    Pistol("STR SCOPE_ITEM iscope\nINT SCOPE_REST_CHOR 6\n");
    Hold("ipistol", 2);
    Frame(300);
    Player_SelectWeapon(record, 2); // selected again: 113
    Frame();
    // The pistol names iscope as its scope item, but the player does not hold one yet, so the
    // message changes nothing.
    EXPECT_FALSE(Weapon_IsScoped());
    Item("iscope.itm", "NAME ISCOPE\nFUNC Inv_GenericObject\nANIM NULL\n", "STR ITEM_CLASS MISC\n");
    ASSERT_NE(Player_PickupItem(record, "iscope", 0), 0);
    Player_SelectWeapon(record, 2);
    Frame();
    EXPECT_TRUE(Weapon_IsScoped());
    EXPECT_EQ(Chor(), 6);
    // The scoped state is mirrored in GameFlags, and both have to change together when the scope
    // is switched on or off.
    EXPECT_TRUE(GameFlags & WEAPON_SCOPE_FLAG);
    Player_SelectWeapon(record, 2);
    Frame();
    EXPECT_FALSE(Weapon_IsScoped());
    EXPECT_EQ(Chor(), 0);
    EXPECT_FALSE(GameFlags & WEAPON_SCOPE_FLAG);
}

TEST_F(WeaponTest, ABlowWithoutSpreadMakesItsPassesAndEnds)
{
    Weapon("ifist.itm", "Weapon_FistHandler",
           "INT FIRE_CHOR_1 1\nINT FIRE_CHOR_2 1\nFLOAT RANGE_1 8.0\nFLOAT DAMAGE_1 2.0\n");
    Hold("ifist", 1);
    Frame(300);
    Key(105);
    Frames(6);
    EXPECT_EQ(LevelStats[0], 1); // one shot record for the blow's three passes
    Key(106);
    Frames(30);
    EXPECT_EQ(Weapon_GetState()->current, -1);
    // Blows are not paid for in rounds; the fist's magazine stays at its fixed value.
    EXPECT_EQ(Magazine(), WEAPON_FIST_MAGAZINE);
}

// The throw's strength from the time the key was held; a throw that makes no projectile takes
// nothing from the count.
TEST_F(WeaponTest, TheWindUpSetsTheThrowStrengthAndAThrowOfNothingKeepsTheCount)
{
    // The strength is the held time in seconds, kept within 0.5 and 1.0: 200 ms is raised to 0.5,
    // 700 ms gives 0.7 and 3000 ms is cut to 1.0.
    const struct
    {
        uint32_t held;
        float strength;
    } cases[] = {{200, 0.5f}, {700, 0.7f}, {3000, 1.0f}};
    // No PROJECTILE key is given, so the throw runs its full course with nothing to make.
    Weapon("iknife.itm", "Weapon_KnifeHandler", "INT FIRE_CHOR_1 4\nINT MAX_COUNT 5\n");
    // Two knives are added here and Hold picks up one more, which makes the 3 that each throw must
    // leave untouched.
    Inv_AddItem(record, "iknife", 5, 2);
    Hold("iknife", 5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.held);
        Frame(300);
        Key(105);
        // A frame of 0 ms starts the wind-up without moving the clock, so the held time is exactly
        // the one in the table.
        Frame(0);
        EXPECT_EQ(Weapon_GetState()->current, WEAPON_KNIFE_WINDUP);
        ts.AdvanceTime(c.held);
        Key(106);
        // The release itself goes from the wind-up to the throw; no frame is needed in between.
        EXPECT_EQ(Weapon_GetState()->current, 0);
        EXPECT_NEAR(Weapon_GetState()->throwStrength, c.strength, 0.001f);
        Frames(30);
        EXPECT_EQ(Weapon_GetState()->current, -1);
        EXPECT_EQ(Count("iknife"), 3); // nothing was made to throw
    }
}

TEST_F(WeaponTest, AWindUpWithoutAPauseMarkerStopsAtTheChorsEnd)
{
    Weapon("itnt.itm", "Weapon_TNTHandler", "INT FIRE_CHOR_2 5\nINT MAX_COUNT 5\n");
    Hold("itnt", 7);
    Frame(300);
    Key(105);
    Frame(0);
    EXPECT_EQ(Weapon_GetState()->current, WEAPON_TNT_WINDUP);
    ts.AdvanceTime(600);
    Key(106); // must return: the chor has no marker to stop at
    // The dynamite throws with its second action, so the release leads to 1 here, where the knife
    // goes to 0.
    EXPECT_EQ(Weapon_GetState()->current, 1);
    Frames(20);
}

TEST_F(WeaponTest, AChangeOfWeaponResetsTheStateAndTheStateMachineWaitsForTheRaise)
{
    Pistol();
    Inv_AddItem(record, "iammo", 0, 6);
    const int slot = Hold("ipistol", 2);
    Weapon_ReloadSlot(record, slot);
    view().raised = false;
    Frame(300);
    Key(105);
    Frames(5);
    EXPECT_EQ(Weapon_GetState()->current, -1); // kept for when the weapon is up
    // A press made while the weapon is lowered is not lost. It waits as pending and starts in the
    // first frame after the weapon is up.
    EXPECT_EQ(Weapon_GetState()->pending, 0);
    view().raised = true;
    Frame();
    EXPECT_EQ(Weapon_GetState()->current, 0);
    Player_PutAwayWeapon(record);
    // Weapon_Update notices the change of weapon, so the running action is dropped in the frame
    // after the weapon is put away.
    Frame();
    EXPECT_EQ(Weapon_GetState()->current, -1);
    EXPECT_EQ(Weapon_GetState()->pending, -1);
}
} // namespace

// ---- with the shots behind the weapons: the demo's own weapon items ---------------------------

namespace
{
// With withShots set, each Frame also runs Shot_Update, so rounds travel the whole way from the
// key to a posted message. hits() keeps one entry for each message, not for each pellet or pass.
class WeaponShotTest : public weapontest::WeaponShotEnv
{
};
using weapontest::hits;

TEST_F(WeaponShotTest, TheDemosPistolIsPickedUpAndItsRoundHitsWithTheDamageRoll)
{
    Actor* enemy = Enemy(15.0f);
    Actor* ground = Ground("gpistol.itm", 12, 12);
    ASSERT_NE(ground, nullptr);
    // Touching the item on the ground puts a different item, ipistol, into the inventory; that is
    // the name to search for.
    Touch(ground);
    const int slot = Player_FindItem(record, "ipistol");
    ASSERT_NE(slot, 0) << ts.AllLog();
    Inv_AddItem(record, "iammo", 0, 8);
    // Hold picks the pistol up once more and fails the test if it gets no slot, so a weapon that
    // is already carried must be accepted again.
    Hold("ipistol");
    Weapon_ReloadSlot(record, slot);
    EXPECT_EQ(Magazine(), 6);
    Key(105);
    Frames(4);
    // The key is let go after four frames so that a single round leaves and the action does not
    // repeat.
    Key(106);
    EXPECT_EQ(Magazine(), 5);
    ASSERT_EQ(hits().size(), 1u) << ts.AllLog();
    EXPECT_EQ(hits()[0].target, enemy->nid);
    EXPECT_GE(hits()[0].shot.damage, 1.8f); // DAMAGE_1 2.0, rolled 0.9 to 1.1
    EXPECT_LT(hits()[0].shot.damage, 2.2f);
    EXPECT_EQ(LevelStats[0], 1);
}

TEST_F(WeaponShotTest, TheDemosShotgunsPelletsOfOneShellMergeIntoOneHit)
{
    Actor* enemy = Enemy(8.0f);
    Inv_AddItem(record, "ishells", 0, 8);
    const int slot = Hold("ishotgun");
    Weapon_ReloadSlot(record, slot);
    Key(105);
    Frames(4);
    Key(106);
    ASSERT_EQ(hits().size(), 1u) << ts.AllLog();
    EXPECT_EQ(hits()[0].target, enemy->nid);
    // Six pellets of DAMAGE_1 1.0: their damage summed.
    EXPECT_GE(hits()[0].shot.damage, 6 * 0.9f);
    EXPECT_LT(hits()[0].shot.damage, 6 * 1.1f);
    EXPECT_EQ(Magazine(), 3);
}

// A blow whose descriptor has no spread makes exactly three passes: three hits on the enemy in
// reach, merged.
TEST_F(WeaponShotTest, ABlowWithoutSpreadHitsThreeTimes)
{
    Actor* enemy = Enemy(5.0f);
    Weapon("ipunch.itm", "Weapon_FistHandler",
           "INT FIRE_CHOR_1 1\nFLOAT RANGE_1 9.0\nFLOAT EFFRANGE_1 9.0\nFLOAT DAMAGE_1 2.0\n");
    Hold("ipunch", 1);
    Key(105);
    Frames(4);
    Key(106);
    ASSERT_EQ(hits().size(), 1u) << ts.AllLog();
    EXPECT_EQ(hits()[0].target, enemy->nid);
    EXPECT_FLOAT_EQ(hits()[0].shot.damage, 3 * (hits()[0].shot.damage / 3));
    // Three passes of 2.0 give 5.4 to under 6.6 after the roll. Two passes stay below 4.4 and four
    // give at least 7.2, so the bounds allow no other number.
    EXPECT_GE(hits()[0].shot.damage, 3 * 1.8f);
    EXPECT_LT(hits()[0].shot.damage, 3 * 2.2f);
}

TEST_F(WeaponShotTest, TheKnifeIsThrownAndLiesDownAsAKnifeToTakeBack)
{
    Inv_AddItem(record, "iknife", 0, 1);
    const int slot = Hold("iknife");
    ASSERT_NE(slot, 0);
    const int32_t before = Player_GetItemCount(record, slot);
    Key(105);
    Frame(0);
    // Held for 600 ms, so the knife is thrown at 0.6 of full strength.
    ts.AdvanceTime(600);
    Key(106);
    Frames(60);
    // Unlike the throw of nothing above, this one makes a projectile, and so one knife is taken
    // from the count.
    EXPECT_EQ(Player_GetItemCount(record, slot), before - 1);
    int knives = 0;
    // Counts the actors that still have a projectile record. After 60 frames of flight the knife
    // must be there exactly once, neither gone nor doubled.
    for (Actor* a = Actor_First(); a; a = a->worldNext)
        if (a->id && Shot_FindRecord(a)) ++knives;
    EXPECT_EQ(knives, 1) << ts.AllLog();
}
} // namespace

namespace
{
// A saved weapon cut short inside its record is refused as a whole, not taken as restored.
TEST_F(WeaponTest, AWeaponItemCutInsideItsRecordIsRefused)
{
    Pistol("STR FIRE_SOUND_1 pickup\n");
    const int slot = Player_PickupItem(record, "ipistol", 2);
    invtest::g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(invtest::Writer, record->slots[slot]), 0);
    const std::vector<uint8_t> saved = invtest::g_bytes;
    // The cuts fall one, four and forty bytes before the end, so the stream runs dry at different
    // depths of the record.
    for (size_t cut : {saved.size() - 1, saved.size() - 4, saved.size() - 40})
    {
        SCOPED_TRACE(cut);
        invtest::StartReading(saved, cut);
        MHANDLE back = nullptr;
        EXPECT_EQ(Inv_RestoreItem(invtest::Reader, &back), 1);
        // The handle stays null after a failure, so the caller gets no partly filled weapon and
        // has nothing to free.
        EXPECT_EQ(back, nullptr);
    }
}
} // namespace
