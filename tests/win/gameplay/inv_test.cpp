// Inventory objects and pickups: objects made from item files, pickup records, target names,
// taking items into the slots with their level messages, the ground forms (key, ammunition,
// health, power-ups), dropping, and the saved forms of objects and pickups.
#include "inv_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"

namespace
{
using namespace invtest;

class InvTest : public InvEnv
{
};

TEST_F(InvTest, ObjectsAreMadeFromTheirItemFiles)
{
    Item("weap.itm", "NAME WEAP\nFUNC Inv_GenericObject\nANIM nosuch.nwx\n",
         "STR ITEM_CLASS WEAPON\nINT FLAGS 65535\nINT NO_DROP 1\n");
    struct Case
    {
        const char* item;
        uint32_t cls;
        int32_t useId, count, maxCount;
        uint8_t noShow, noDrop;
        const char* ground;
        bool instance;
    };
    const Case cases[] = {
        {"ikey", FourCC_Code("KEY"), 7, 1, 1, 0, 0, "gkey", true},
        {"iammo", INV_CLASS_AMMO, 0, 0, 100, 1, 0, "", false},
        {"weap", INV_CLASS_WEAP, 0, 0, 1, 1, 1, "", false},
    };
    for (const Case& c : cases)
    {
        const int slot = Player_PickupItem(record, c.item, 0);
        ASSERT_NE(slot, 0) << c.item;
        InvItem* it = Lock(slot);
        EXPECT_EQ(it->itemClass, c.cls) << c.item;
        EXPECT_EQ(it->useId, c.useId) << c.item;
        EXPECT_EQ(it->count, c.count) << c.item;
        EXPECT_EQ(it->maxCount, c.maxCount) << c.item;
        EXPECT_EQ(it->noShow, c.noShow) << c.item;
        EXPECT_EQ(it->noDrop, c.noDrop) << c.item;
        EXPECT_STRCASEEQ(it->groundItem, c.ground) << c.item;
        EXPECT_EQ(it->instance != nullptr, c.instance) << c.item;
        Unlock(slot);
    }
    InvItem* w = Lock(Player_FindItem(record, "weap"));
    EXPECT_EQ(w->flags, -1); // read as a 16-bit signed value
    Unlock(Player_FindItem(record, "weap"));
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Player_PickupItem: Can't load item's costume <NOSUCH.nwx>.\n"),
              std::string::npos)
        << ts.Log(LogChannel::Error);
    // The key is the current item: the first shown item that is no weapon.
    EXPECT_EQ(record->currentItem, Player_FindItem(record, "IKEY"));
}

TEST_F(InvTest, NamesAreTerminatedAndComparedWithinTheirField)
{
    const std::string full(32, 'N');
    Item("nnnn.itm", "NAME " + full + "XYZ\nFUNC Inv_GenericObject\nANIM NULL\n", "INT COUNT 1\n");
    // The item file's name is cut to 32 characters, and the object's field keeps a terminator.
    MHANDLE h = Item_LoadItem("nnnn.itm");
    ASSERT_NE(h, nullptr);
    InvItem it{};
    ASSERT_EQ(Inv_InitItem(h, &it), 0);
    EXPECT_EQ(strlen(it.name), 32u);
    EXPECT_EQ(it.name[32], '\0');
    Res_Free(reinterpret_cast<ResHandle>(h));
    EXPECT_TRUE(Inv_SameName(it.name, (full + "TAIL").c_str()));
    EXPECT_FALSE(Inv_SameName(it.name, "NNN"));
    if (it.useSound) Sound_UnregisterDigi(it.useSound);
}

TEST_F(InvTest, PickupRecordsReadTheirEntries)
{
    Item("gmulti.itm", "NAME GMULTI\nFUNC Inv_GroundObject\nANIM gammo.nwx\n",
         "INT PICKUP_COUNT 3\nSTR PICKUP iammo\nINT COUNT 5\nSTR PICKUP1 ikey\nINT SLOT1 12\n"
         "INT PICKUP_MSG1 44\nSTR PICKUP2 icart\nINT COUNT2 9\nINT FLAGS 1\n");
    Item("gbad.itm", "NAME GBAD\nFUNC Inv_GroundObject\nANIM gammo.nwx\n",
         "INT PICKUP_COUNT 100000\nSTR PICKUP iammo\n");
    MHANDLE h = Item_LoadItem("gmulti.itm");
    GroundPickup* p = nullptr;
    ASSERT_EQ(Inv_MakePickup(h, nullptr, &p), 0);
    ASSERT_EQ(p->n, 3);
    EXPECT_STRCASEEQ(p->entries[0].name, "iammo");
    EXPECT_EQ(p->entries[0].count, 5);
    EXPECT_EQ(p->entries[0].message, -1); // no PICKUP_MSG: no message
    EXPECT_STRCASEEQ(p->entries[1].name, "ikey");
    EXPECT_EQ(p->entries[1].count, 1); // a count of 0 becomes 1
    EXPECT_EQ(p->entries[1].slot, 12);
    EXPECT_EQ(p->entries[1].message, 44);
    EXPECT_EQ(p->entries[2].count, 9); // "icart" is halved only at difficulty 2
    EXPECT_EQ(p->flags, 1);
    EXPECT_EQ(p->armed, 1);
    Inv_FreePickup(p);
    Difficulty = 0x200000; // level 2
    ASSERT_EQ(Inv_MakePickup(h, nullptr, &p), 0);
    EXPECT_EQ(p->entries[2].count, 4);
    Inv_FreePickup(p);
    GameType = 4; // network games keep the count
    ASSERT_EQ(Inv_MakePickup(h, nullptr, &p), 0);
    EXPECT_EQ(p->entries[2].count, 9);
    Inv_FreePickup(p);
    Res_Free(reinterpret_cast<ResHandle>(h));
    h = Item_LoadItem("gbad.itm");
    EXPECT_EQ(Inv_MakePickup(h, nullptr, &p), 1);
    EXPECT_EQ(p, nullptr);
    Res_Free(reinterpret_cast<ResHandle>(h));
}

TEST_F(InvTest, TargetNames)
{
    b.Room(0)->levelId = 0x2A;
    b.Room(1)->levelId = 0x3;
    b.WallOf(0, 1)->levelId = 5;
    Actor* thing = MakeActor(b.Room(1), 50, 0, 20, 1, 2);
    thing->acadId = 0x10;
    SectorArray level{};
    ASSERT_TRUE(DB_GetLevelSectors(&level));
    struct Case
    {
        const char* name;
        int result;
        Sector* sector;
        Wall* wall;
        Actor* actor;
    };
    const Case cases[] = {
        {"2A(#5)", 0, nullptr, b.WallOf(0, 1), nullptr},
        {"2A(5)", 0, nullptr, b.WallOf(0, 1), nullptr},
        {"2A", 0, b.Room(0), nullptr, nullptr},
        {"2A(#9)", 0, b.Room(0), nullptr, nullptr}, // no such wall: the sector alone
        {"3", 0, b.Room(1), nullptr, nullptr},
        {"!#10", 0, nullptr, nullptr, thing},
        {"SYSTEM", 1, nullptr, nullptr, nullptr},
        {"77", 1, nullptr, nullptr, nullptr},
        {"zz", 1, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        Sector* s = nullptr;
        Wall* w = nullptr;
        Actor* a = nullptr;
        EXPECT_EQ(Inv_ResolveTarget(&level, c.name, &s, &w, &a), c.result) << c.name;
        EXPECT_EQ(s, c.sector) << c.name;
        EXPECT_EQ(w, c.wall) << c.name;
        EXPECT_EQ(a, c.actor) << c.name;
    }
}

TEST_F(InvTest, TakingItemsIntoSlots)
{
    Item("msg1.itm", "NAME MSG1\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR P_MSG_TO SYSTEM\nSTR P_MSG GOTO_STOP\nINT P_DATA1 3\nINT NO_SHOW 0\n");
    Item("msg2.itm", "NAME MSG2\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR P_MSG_TO SYSTEM\nSTR P_MSG set_bits\nINT P_DATA1 2\nINT P_DATA2 8\nINT NO_SHOW 0\n");
    Item("msg3.itm", "NAME MSG3\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR P_MSG_TO SYSTEM\nSTR P_MSG JUMP\nINT NO_SHOW 0\n");
    Item("slot4.itm", "NAME SLOT4\nFUNC Inv_GenericObject\nANIM NULL\n", "INT NO_SHOW 0\n");
    Item("slot6.itm", "NAME SLOT6\nFUNC Inv_GenericObject\nANIM NULL\n", "INT SLOT 6\n");
    Item("slot30.itm", "NAME SLOT30\nFUNC Inv_GenericObject\nANIM NULL\n", "INT SLOT 30\n");
    Item("plain.itm", "NAME PLAIN\nFUNC Inv_GenericObject\nANIM NULL\n", "INT COUNT 1\n");
    const int first = Player_PickupItem(record, "msg1", 0);
    EXPECT_EQ(first, 11);
    ASSERT_EQ(rec().toHost.size(), 1u);
    EXPECT_EQ(rec().toHost[0].message, 2010u);
    EXPECT_EQ(rec().toHost[0].a, 3u);
    EXPECT_EQ(Player_PickupItem(record, "MSG1", 0), first); // held: no second message
    EXPECT_EQ(rec().toHost.size(), 1u);
    EXPECT_EQ(Player_PickupItem(record, "msg2", 0), 12);
    ASSERT_EQ(rec().toHost.size(), 2u);
    EXPECT_EQ(rec().toHost[1].message, 2015u);
    EXPECT_EQ(rec().toHost[1].a, 2u);
    EXPECT_EQ(rec().toHost[1].b, 8u);
    EXPECT_EQ(Player_PickupItem(record, "msg3", 0), 13); // taken, no message
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Player_PickupItem: invalid 'P_MSG' field in itm file for msg3.\n"),
              std::string::npos);
    EXPECT_EQ(Player_PickupItem(record, "nosuch", 0), 0);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Player_PickupItem: Can't load item <nosuch.itm>.\n"),
              std::string::npos);
    EXPECT_EQ(Player_PickupItem(record, "slot30", 0), 0); // no slot outside the table
    EXPECT_EQ(Player_PickupItem(record, "slot6", 0), 6);  // SLOT places it
    EXPECT_EQ(record->currentItem, first);
    Player_RemoveItemByName(record, "slot6");
    // Fill 14..25: an item without SLOT is refused, one with SLOT 4 still taken.
    for (int s = 14; s <= 25; ++s) record->slots[s] = record->slots[first];
    EXPECT_EQ(Player_PickupItem(record, "plain", 0), 0);
    EXPECT_EQ(Player_PickupItem(record, "slot4", 4), 4); // the pickup's entry names the slot
    for (int s = 14; s <= 25; ++s) record->slots[s] = nullptr;
    EXPECT_EQ(Player_FindItemByUseId(record, 0), 0);
    EXPECT_EQ(Player_CountItems(record), 4);
    EXPECT_EQ(Player_RemoveItemByName(record, "msg2"), 0);
    EXPECT_EQ(Player_RemoveItemByName(record, "msg2"), 1);
    EXPECT_EQ(Player_NextItemSlot(record, 0), 4);
    EXPECT_EQ(Player_NextItemSlot(record, 11), 13);
    EXPECT_EQ(Player_PrevItemSlot(record, 13), 11);
    EXPECT_EQ(Player_PrevItemSlot(record, 4), -1);
    // A dead player takes nothing.
    record->stateFlags |= PLAYER_DEAD;
    EXPECT_EQ(Player_PickupItem(record, "plain", 0), 0);
}

TEST_F(InvTest, TheKeyTheAmmunitionAndTheHealthArePickedUp)
{
    Actor* key = Ground("gkey.itm", 20, 20);
    Actor* ammo = Ground("gammo.itm", 22, 20);
    Actor* ammo2 = Ground("gammo.itm", 24, 20);
    Actor* health = Ground("ghealth.itm", 26, 20);
    ASSERT_TRUE(key && ammo && ammo2 && health);
    EXPECT_TRUE(key->logicClass & LOGIC_ITEM);
    EXPECT_FALSE(key->flags & ACTOR_LOGIC_ON); // a level's pickup never ticks
    EXPECT_TRUE(key->flags & ACTOR_AUTO_VELOCITY);
    EXPECT_EQ(key->repKind, ACTOR_REP_SPRITE);

    Touch(key);
    EXPECT_FALSE(Alive(key));
    EXPECT_EQ(Count("ikey"), 1);
    EXPECT_TRUE(Heard("pickup.wav"));
    EXPECT_EQ(LevelStats[6], 1);
    EXPECT_NE(Player_FindItemByUseId(record, 7), 0);

    Touch(ammo);
    EXPECT_EQ(Count("iammo"), 10);
    Touch(ammo2);
    EXPECT_EQ(Count("iammo"), 20);
    EXPECT_EQ(LevelStats[6], 3);
    // The demo's key and boxes of rounds post their PICKUP_MSG texts.
    EXPECT_EQ(rec().infos, (std::vector<int32_t>{303, 301, 301}));

    // Health at full stays on the ground; below it, it is taken up to the cap.
    ear.Clear();
    Touch(health);
    EXPECT_TRUE(Alive(health));
    EXPECT_TRUE(ear.Names().empty());
    record->health = 8.5f;
    Touch(health);
    EXPECT_FALSE(Alive(health));
    EXPECT_FLOAT_EQ(record->health, 10.0f);
    EXPECT_EQ(LevelStats[5], 2); // 1.5 gained, rounded
    EXPECT_TRUE(Heard("pickup.wav"));
}

TEST_F(InvTest, AFullSlotLeavesAmmunitionOnTheGroundInSinglePlay)
{
    Item("gslot.itm", "NAME GSLOT\nFUNC Inv_GroundObject\nANIM gammo.nwx\n",
         "STR PICKUP iammo\nINT COUNT 10\nINT SLOT 5\n");
    Item("gnone.itm", "NAME GNONE\nFUNC Inv_GroundObject\nANIM gammo.nwx\n", "INT FLAGS 0\n");
    ASSERT_EQ(Inv_AddItem(record, "iammo", 5, 500), 5);
    EXPECT_EQ(Count("iammo"), 100); // capped at MAX_COUNT
    Actor* a = Ground("gslot.itm", 20, 20);
    Touch(a);
    EXPECT_TRUE(Alive(a));
    EXPECT_TRUE(rec().infos.empty()); // refused: nothing posted
    GameType = 4;
    Touch(a);
    EXPECT_FALSE(Alive(a));
    Actor* none = Ground("gnone.itm", 20, 30);
    Touch(none);
    ASSERT_EQ(rec().infos.size(), 1u);
    EXPECT_EQ(rec().infos[0], 18);
}

// An animation value on a scenery object plays that entry of the game's sound list at the
// object; an empty entry, one outside the list or no object plays nothing.
TEST_F(InvTest, AnAnimationValuePlaysItsSoundListEntryAtTheObject)
{
    DigiSound* crunch = Sound_RegisterDigi("crunch.wav", FourCC_Code("WAVD"), 64);
    ASSERT_NE(crunch, nullptr);
    uintptr_t table[3] = {0, reinterpret_cast<uintptr_t>(crunch), 0};
    ListedSounds = table;
    ListedSoundCount = 3;
    Actor* object = MakeActor(b.Room(0), 20, 0, 20, 1.0f, 4.0f);
    auto animate = [&](Actor* a, int32_t entry)
    {
        CmmWord argv[4] = {CmmEng_Word(a), LOGIC_MSG_ANIM_VALUE, CmmWord(entry), 0};
        EXPECT_EQ(CmmEng_CallFuncArgv("Inv_Object", 4, argv), 0);
    };
    for (int32_t entry : {0, 2, 3, -1}) animate(object, entry);
    animate(nullptr, 1);
    EXPECT_FALSE(Heard("crunch.wav"));
    animate(object, 1);
    EXPECT_EQ(ear.Heard("crunch.wav"), 1);
    ListedSounds = nullptr;
    ListedSoundCount = 0;
}

TEST_F(InvTest, DroppingItems)
{
    Item("idrop.itm", "NAME IDROP\nFUNC Inv_GenericObject\nANIM NULL\n",
         "INT NO_DROP 1\nSTR GROUND_ITEM gkey.itm\n");
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Misc)})); // makes the ground actors
    const int keep = Player_PickupItem(record, "idrop", 0);
    EXPECT_EQ(Player_DropItem(record, record->slots[keep], 0, 0), 1);
    ASSERT_EQ(rec().infos.size(), 1u);
    EXPECT_EQ(rec().infos[0], 1098);
    EXPECT_EQ(Player_DropItem(record, record->slots[keep], 1, 0), 1);
    EXPECT_EQ(rec().infos.size(), 1u); // forced: silent, and kept
    EXPECT_EQ(Player_FindItem(record, "idrop"), keep);

    // A dropped key cannot be taken back until the player is 10.0 away.
    const int key = Player_PickupItem(record, "ikey", 0);
    Inv_SetDropMode(1);
    EXPECT_EQ(Player_DropItem(record, record->slots[key], 0, 0), 0);
    Inv_SetDropMode(0);
    EXPECT_EQ(Player_FindItem(record, "ikey"), 0);
    Actor* dropped = nullptr;
    for (Actor* x = Actor_First(); x; x = x->worldNext)
        if (strcmp(x->logicFunc, "Inv_GroundObject") == 0) dropped = x;
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->sector, b.Room(0)); // made where the player stands
    GroundPickup* p = Inv_GetPickup(dropped);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->armed, 0);
    EXPECT_EQ(p->entries[0].count, 2); // the item's COUNT added
    EXPECT_EQ(p->flags & 1, 1);        // not counted again
    EXPECT_TRUE(dropped->flags & ACTOR_LOGIC_ON);
    Touch(dropped);
    EXPECT_TRUE(Alive(dropped));
    Actor_SetPosition(player, 15, 0, 15, b.Room(0)); // 5 + 5: not yet
    CmmEng_CallFunc(dropped->logicFunc, 4, dropped, 118, dropped->logicData, 0);
    EXPECT_EQ(p->armed, 0);
    Actor_SetPosition(player, 16, 0, 15, b.Room(0));
    CmmEng_CallFunc(dropped->logicFunc, 4, dropped, 118, dropped->logicData, 0);
    EXPECT_EQ(p->armed, 1);
    EXPECT_FALSE(dropped->flags & ACTOR_LOGIC_ON);
    Touch(dropped);
    EXPECT_FALSE(Alive(dropped));
    EXPECT_EQ(Count("ikey"), 1);
}

TEST_F(InvTest, APermissionWithTooFewArgumentsIsRefused)
{
    Actor* a = Ground("gkey.itm", 20, 20);
    ASSERT_NE(a, nullptr);
    CmmWord argv[3] = {CmmEng_Word(a), 133, 0};
    EXPECT_EQ(CmmEng_CallFuncArgv("Inv_GroundObject", 3, argv), 1);
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("Inv_GroundObject: permission with 3 arguments refused\n"),
        std::string::npos);
    // A granted touch is the local player's touch on this actor; the words from the network
    // (client, message, then whatever the asker sent) are never taken as addresses.
    CmmWord granted[6] = {CmmEng_Word(a), 133, 3, 116, 0, 0x1234};
    EXPECT_EQ(CmmEng_CallFuncArgv("Inv_GroundObject", 6, granted), 0);
    EXPECT_FALSE(Alive(a));
    EXPECT_EQ(Count("ikey"), 1);
}

TEST_F(InvTest, ObjectsAndPickupsSaveAndRestoreToTheSameBytes)
{
    Player_PickupItem(record, "ikey", 0);
    const int slot = Player_FindItem(record, "ikey");
    Lock(slot)->count = 1;
    Unlock(slot);
    g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(Writer, record->slots[slot]), 0);
    const std::vector<uint8_t> first = g_bytes;
    StartReading(first.size());
    MHANDLE back = nullptr;
    ASSERT_EQ(Inv_RestoreItem(Reader, &back), 0);
    EXPECT_EQ(g_at, first.size());
    g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(Writer, back), 0);
    EXPECT_EQ(g_bytes, first);
    auto* it = static_cast<InvItem*>(ts->HandleLock(back));
    EXPECT_STREQ(it->name, "IKEY");
    EXPECT_EQ(it->useId, 7);
    EXPECT_NE(it->instance, nullptr);
    ts->HandleUnlock(back);
    Inv_FreeItem(nullptr, back);
    // Every cut stream fails cleanly.
    g_bytes = first;
    for (size_t n = 0; n < first.size(); ++n)
    {
        StartReading(n);
        MHANDLE cut = nullptr;
        EXPECT_EQ(Inv_RestoreItem(Reader, &cut), 1) << n;
        EXPECT_EQ(cut, nullptr);
    }

    Actor* ammo = Ground("gammo.itm", 20, 20);
    g_bytes.clear();
    ASSERT_EQ(Inv_SavePickup(Writer, Inv_GetPickup(ammo)), 0);
    const std::vector<uint8_t> pickup = g_bytes;
    StartReading(pickup.size());
    GroundPickup* p = nullptr;
    ASSERT_EQ(Inv_RestorePickup(Reader, &p), 0);
    g_bytes.clear();
    ASSERT_EQ(Inv_SavePickup(Writer, p), 0);
    EXPECT_EQ(g_bytes, pickup);
    EXPECT_EQ(p->armed, 1);
    Inv_FreePickup(p);
    g_bytes = pickup;
    for (size_t n = 0; n < pickup.size(); ++n)
    {
        StartReading(n);
        EXPECT_EQ(Inv_RestorePickup(Reader, &p), 1) << n;
    }
    // A hostile entry count is refused before anything is made.
    g_bytes = {0xFF, 0x7F};
    StartReading(2);
    EXPECT_EQ(Inv_RestorePickup(Reader, &p), 1);
}

// A saved object names the logic it is called through: a ground form or another module's logic
// would take the holder's actor and its data for its own, so such a record is refused; a name
// nothing answers to is kept.
TEST_F(InvTest, ARestoredObjectWhoseLogicIsNoCarriedFormIsRefused)
{
    Player_PickupItem(record, "ikey", 0);
    g_bytes.clear();
    ASSERT_EQ(Inv_SaveItem(Writer, record->slots[Player_FindItem(record, "ikey")]), 0);
    const std::vector<uint8_t> saved = g_bytes;
    const std::string carried = "Inv_GenericObject";
    std::vector<uint8_t> field{uint8_t(carried.size())};
    field.insert(field.end(), carried.begin(), carried.end());
    const auto at = std::search(saved.begin(), saved.end(), field.begin(), field.end());
    ASSERT_NE(at, saved.end());
    const struct
    {
        const char* logic;
        int result;
    } cases[] = {{"Inv_GroundObject", 1}, {"Inv_GSheriffStar", 1}, {"Inv_GSafeObject", 1},
                 {"Inv_Object", 1},       {"Inv_HealthObject", 0}, {"Wpn_NotYetMade", 0}};
    for (const auto& c : cases)
    {
        g_bytes.assign(saved.begin(), at);
        g_bytes.push_back(uint8_t(strlen(c.logic)));
        g_bytes.insert(g_bytes.end(), c.logic, c.logic + strlen(c.logic));
        g_bytes.insert(g_bytes.end(), at + std::ptrdiff_t(field.size()), saved.end());
        StartReading(g_bytes.size());
        MHANDLE back = nullptr;
        EXPECT_EQ(Inv_RestoreItem(Reader, &back), c.result) << c.logic;
        EXPECT_EQ(back != nullptr, c.result == 0) << c.logic;
        if (back) Inv_FreeItem(nullptr, back);
    }
}
TEST_F(InvTest, TheModuleBlock)
{
    static std::vector<uint8_t> bytes;
    bytes.clear();
    ASSERT_EQ(Inv_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      auto* p = static_cast<const uint8_t*>(d);
                      bytes.insert(bytes.end(), p, p + n);
                      return 0;
                  }),
              0);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'I', 'n', 'v', 'B', 1, 0, 0, 0, 1, 0, 0, 0}));
    g_bytes = bytes;
    StartReading(12);
    EXPECT_EQ(Inv_SysRestore([](void* d, uint32_t n) { return Reader(d, n); }), 0);
    g_bytes[8] = 0;
    StartReading(12);
    EXPECT_EQ(Inv_SysRestore([](void* d, uint32_t n) { return Reader(d, n); }), 1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Restoring: Inv System (Fail)\n"), std::string::npos);
    EXPECT_EQ(Inv_SysStartup(), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Inv_SysStartup: Attempt to restart Inv system\n"),
              std::string::npos);
    EXPECT_EQ(Inv_LogicName(0), std::string("Inv_GroundObject"));
    EXPECT_EQ(Inv_LogicName(17), std::string("Inv_GVanishingCream"));
}

// Infinite oil fills the local player's oil item: picked up when not held, 100 added at a time.
TEST_F(InvTest, InfiniteOilAddsToTheLocalPlayersOil)
{
    Item("ioil.itm", "NAME IOIL\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR ITEM_CLASS FUEL\nINT COUNT 1\nINT MAX_COUNT 1000\n");
    EXPECT_EQ(Count("ioil"), -1);
    EXPECT_EQ(Player_ToggleInfiniteOil(), 1);
    EXPECT_EQ(Count("ioil"), 201); // the unit picked up and twice 100
    Player_SetInfiniteOil(1);
    EXPECT_EQ(Count("ioil"), 301); // held already: only the 100 added
    Player_ResetSwitches();
}

TEST_F(InvTest, StartItemsCountTheRoundsInTheWeapons)
{
    Item("iweap.itm", "NAME IWEAP\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR ITEM_CLASS WEAPON\nINT SLOT 1\n");
    Item("cidgun.itm", "NAME CIDGUN\nFUNC NULL\nANIM NULL\n",
         "STR START_ITEM_1 iammo\nINT START_COUNT_1 20\nSTR START_ITEM_2 ikey\nINT START_WEAPON "
         "3\n");
    // The game settings' first default weapon; a plain weapon-class item loads no rounds (the
    // weapon suite counts a loaded magazine).
    static char iweap[] = "iweap";
    WeaponNames[1] = iweap;
    PlayerRecord* r = Main_StartPlayer("cidgun.itm", 'G');
    ASSERT_NE(r, nullptr);
    PlayerRecord* keep = record;
    record = r;
    Inv_AddItem(r, "iammo", 0, 6);
    EXPECT_EQ(Player_GiveStartItems(r), 3);
    EXPECT_EQ(Player_FindItem(r, "iweap"), 1);
    WeaponNames[1] = nullptr;
    EXPECT_EQ(Count("iammo"), 20); // 20 wanted, none loaded: the 6 held are replaced by 20
    EXPECT_EQ(Count("ikey"), 1);
    // Selection: weapons are no items, and the weapon's slot becomes current.
    EXPECT_EQ(Player_CountWeapons(r), 1);
    EXPECT_EQ(Player_CountItems(r), 2);
    EXPECT_EQ(Player_SelectItem(r, 1), 1);
    EXPECT_EQ(Player_SelectWeapon(r, 1), 0);
    EXPECT_EQ(r->currentWeapon, 1);
    EXPECT_EQ(Player_SelectWeapon(r, Player_FindItem(r, "ikey")), 1);
    EXPECT_EQ(Player_NextWeaponSlot(r, 0), 1);
    EXPECT_EQ(Player_NextWeaponSlot(r, 1), -1);
    EXPECT_EQ(Player_SelectWeapon(r, 0), 1);
    EXPECT_EQ(r->currentWeapon, 0);
    EXPECT_EQ(Player_PutAwayWeapon(r), 1);
    const int key = Player_FindItem(r, "ikey");
    EXPECT_EQ(Player_SelectItem(r, key), 0);
    EXPECT_EQ(r->currentItem, key);
    EXPECT_EQ(Player_DeselectItem(r), 0);
    EXPECT_EQ(Player_DeselectItem(r), 1);
    r->browseSlot = 0;
    EXPECT_EQ(Player_BrowseNext(r), 0);
    EXPECT_EQ(r->browseSlot, key);
    EXPECT_EQ(Player_BrowseNext(r), 1); // nothing further: kept
    EXPECT_EQ(r->browseSlot, key);
    EXPECT_EQ(Player_FindItemOfClass(r, INV_CLASS_WEAP, 1), 1);
    EXPECT_EQ(Player_FindItemOfClass(r, INV_CLASS_WEAP, 2), 0);
    EXPECT_EQ(Player_RemoveItemsOfClass(r, INV_CLASS_WEAP), 0);
    EXPECT_EQ(Player_CountWeapons(r), 0);
    Player_DropAllItems(r, 0);
    Player_Free(r);
    record = keep;
}

TEST_F(InvTest, TeamFlagsGoHomeOrAreTaken)
{
    Item("gredflag.itm", "NAME GREDFLAG\nFUNC Inv_GRFlagObject\nANIM gkey.nwx\n", "INT FLAGS 0\n");
    static InvCritical critical{};
    critical = InvCritical{};
    static int broadcasts = 0;
    broadcasts = 0;
    InvLink* l = Inv_GetLink();
    l->critical = [](int) { return &critical; };
    l->broadcastCritical = []() { ++broadcasts; };
    // Outside a capture-the-flag game, or when the flag is not being placed, nothing is made.
    EXPECT_EQ(Ground("gredflag.itm", 30, 30), nullptr);
    GameClass = 1;
    EXPECT_EQ(Ground("gredflag.itm", 30, 30), nullptr);
    critical.words[INV_CW_RED_FLAG] = INV_CRITICAL_PLACING;
    Actor* flag = Ground("gredflag.itm", 30, 30);
    ASSERT_NE(flag, nullptr);
    EXPECT_TRUE(flag->flags & ACTOR_CRITICAL_ITEM);
    Actor* base = MakeActor(b.Room(0), 5, 0, 35, 1, 2);
    critical.words[INV_CW_RED_FLAG] = reinterpret_cast<uintptr_t>(flag);
    critical.words[INV_CW_RED_BASE] = reinterpret_cast<uintptr_t>(base);
    // A red player touching the red flag away from its base sends it home.
    player->logicClass = LOGIC_PLAYER | LOGIC_RED_TEAM;
    Touch(flag);
    EXPECT_TRUE(Alive(flag));
    EXPECT_FLOAT_EQ(flag->x, 5.0f);
    EXPECT_FLOAT_EQ(flag->z, 35.0f);
    EXPECT_EQ(broadcasts, 1);
    // A blue player takes it.
    player->logicClass = LOGIC_PLAYER | LOGIC_BLUE_TEAM;
    Touch(flag);
    EXPECT_FALSE(Alive(flag));
    EXPECT_EQ(critical.words[INV_CW_RED_HOLDER], 1u);
    EXPECT_EQ(critical.words[INV_CW_RED_FLAG], 0u);
    EXPECT_EQ(broadcasts, 2);
}
} // namespace
