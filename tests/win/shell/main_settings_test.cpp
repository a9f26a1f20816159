/*
 * Checks the save-stream helpers, the sound list reader and the game settings that come from an
 * item file and the registry store. For the settings, a test fills item_keys and calls Load, which
 * writes dustrel.itm, reopens the search folder and runs Main_LoadGameSettings, so a case covers
 * the whole path from file to globals such as GameSettings and WeaponNames. The last two tests set
 * globals directly and check how player options are reset and what a spawn does without a level.
 * Because this state is global, tests set the values they depend on before each call.
 */
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "main_fixture.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "win/src/content/item.h"
#include "win/src/shell/main.h"
#include "win/src/frontend/iface.h"
#include "win/src/gameplay/player.h"
#include "win/src/shell/services.h"

namespace
{
TEST(Serialize, BoolWritesOneByteAndRestoresZeroOrOne)
{
    TestSaveStream::Clear();
    // The low byte of 0x80000000 is zero, so it writes 1 only because the whole word is tested,
    // not cut to a byte. Writing also normalises the flag in memory, as flags[2] shows.
    uint32_t flags[] = {0, 1, 0x80000000u, 7};
    for (uint32_t& f : flags) Main_SerializeBool(TestSaveStream::WriteBuffer, &f);
    EXPECT_EQ(TestSaveStream::Bytes(), (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_EQ(flags[2], 1u);
    // Reading accepts any nonzero byte as true: 0xFF gives 1. The old value of the flag does not
    // matter, so a goes from 9 to 0.
    TestSaveStream::Bytes() = {0, 1, 0xFF};
    TestSaveStream::Rewind();
    uint32_t a = 9, b = 0, c = 0;
    Main_SerializeBool(TestSaveStream::Read, &a);
    Main_SerializeBool(TestSaveStream::Read, &b);
    Main_SerializeBool(TestSaveStream::Read, &c);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 1u);
}

TEST(Serialize, U32IsLittleEndianBothWays)
{
    TestSaveStream::Clear();
    uint32_t word = 0x11223344;
    EXPECT_EQ(Main_SerializeU32(TestSaveStream::WriteBuffer, &word), 0);
    EXPECT_EQ(TestSaveStream::Bytes(), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    TestSaveStream::Rewind();
    uint32_t back = 0;
    EXPECT_EQ(Main_SerializeU32(TestSaveStream::Read, &back), 0);
    EXPECT_EQ(back, 0x11223344u);
    // The four bytes are used up, so this read fails and the failure is passed on to the caller.
    EXPECT_EQ(Main_SerializeU32(TestSaveStream::Read, &back), 1); // the stream's own result
}

std::vector<std::pair<std::string, int32_t>> sounds_registered;
// Records each registration and returns the new count, so the first sound gets id 1, the second 2
// and so on.
uintptr_t sounds_Register(const char* name, int32_t priority)
{
    sounds_registered.emplace_back(name, priority);
    return sounds_registered.size();
}

TEST(SoundList, ClassesGivePrioritiesAndIndicesOutsideTheTableAreIgnored)
{
    TestServices ts;
    Main_SetSoundRegistrar(sounds_Register);
    // Entries count from the NUM SOUNDS line on, so before.wav is passed over and hit.wav is the
    // first to be registered. A table of 3 has the indices 0 to 2, which puts 3 and -1 outside it.
    std::string text = "0 H before.wav\nNUM SOUNDS: 3\n0 H hit.wav\n1 M step.wav\n2 L far.wav\n"
                       "3 H outside.wav\n-1 H negative.wav\n2\nx y z\n1 Q " +
                       std::string(2000, 'n') + "\n";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    Main_ReadSoundList(f);
    fclose(f);
    ASSERT_EQ(ListedSoundCount, 3);
    // The class letter sets the priority: H gives 107, M gives 64 and L gives 1.
    EXPECT_EQ(sounds_registered[0], (std::pair<std::string, int32_t>{"hit.wav", 107}));
    EXPECT_EQ(sounds_registered[1], (std::pair<std::string, int32_t>{"step.wav", 64}));
    EXPECT_EQ(sounds_registered[2], (std::pair<std::string, int32_t>{"far.wav", 1}));
    // A slot keeps the id the registrar returned, not the index: slot 0 holds 1 and slot 2 holds
    // 3.
    EXPECT_EQ(ListedSounds[0], 1u);
    EXPECT_EQ(ListedSounds[2], 3u);
    Main_FreeSettings();

    // A negative or huge count makes no table, so the entry that follows it has nowhere to go.
    for (const char* bad : {"NUM SOUNDS: -4\n0 H a.wav\n", "NUM SOUNDS: 99999999\n0 H a.wav\n"})
    {
        std::string b = bad;
        FILE* g = fmemopen(b.data(), b.size(), "r");
        Main_ReadSoundList(g);
        fclose(g);
        EXPECT_EQ(ListedSounds, nullptr) << bad;
    }
    Main_SetSoundRegistrar(nullptr);
}

// The game's item file, written from a key table: the gore keys are numbers, the rest texts.
std::map<std::string, std::string> item_keys;
bool item_exists = false;

class GameSettingsTest : public MainStoreTest
{
  protected:
    void SetUp() override
    {
        MainStoreTest::SetUp();
        ts.EnableHandleHeap(256);
        ASSERT_NO_FATAL_FAILURE(demotest::StartResources(ts));
        ModuleDesc desc{};
        ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Item_SysStartup(), 0);
        // The item type must be known before the first Load, since the settings file is read as an
        // item through the resource system.
        Item_RegisterType();
        Main_ResetCommandLineGlobals();
        CommandLineFlags[MAIN_OPT_LEVEL] = 1; // no opening movies
        GameSettings = 0;
        item_keys.clear();
        item_exists = true;
    }
    void TearDown() override
    {
        Main_FreeSettings();
        MainStoreTest::TearDown();
    }
    // The settings read from the item file the key table makes (none when it does not exist).
    int Load()
    {
        const std::string folder = dir.string() + "/";
        std::filesystem::remove(dir / "dustrel.itm");
        if (item_exists)
        {
            // The DATA line carries the number of key lines that follow. A key GORE_DEF with "1"
            // becomes "INT GORE_DEF 1", and WEAPON_1 with "ipistol" becomes "STR WEAPON_1
            // ipistol".
            std::string text =
                "ITEM 1.0\nNAME dustrel\nDATA " + std::to_string(item_keys.size()) + "\n";
            for (const auto& [key, value] : item_keys)
                text += (key.rfind("GORE_", 0) == 0 ? "INT " : "STR ") + key + " " + value + "\n";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the folder is opened and listed.
            std::ofstream(dir / "dustrel.itm", std::ios::binary) << text;
        }
        // A search folder lists its files when it opens.
        res_FileClose(folder.c_str());
        if (item_exists)
        {
            EXPECT_NE(res_FileOpen(folder.c_str()), nullptr);
        }
        return Main_LoadGameSettings();
    }
    TestServices ts;
};

TEST_F(GameSettingsTest, BackswitchingDecidesGore)
{
    // A stored value wins over GORE_DEF and is left as it is: 46 keeps gore on even with a default
    // of 0, while 61 and the near miss 460 turn it off. With nothing stored, GORE_DEF decides and
    // the matching value is written: 1 stores 46 and 0 stores 61.
    struct Case
    {
        const char* goreDef;
        const char* stored; // null: not stored yet
        bool goreOff;
        const char* after;
    } cases[] = {{"0", "46", false, "46"},
                 {"1", "61", true, "61"},
                 {"1", nullptr, false, "46"},
                 {"0", nullptr, true, "61"},
                 {"1", "460", true, "460"}};
    for (const Case& c : cases)
    {
        item_keys = {{"GORE_DEF", c.goreDef}, {"GORE_SWITCH", "1"}};
        Platform_SetBaseValue("Internal Backswitching", c.stored ? c.stored : "");
        if (!c.stored)
            Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "Internal Backswitching", nullptr);
        char kill[8];
        if (!c.stored && Platform_GetBaseValue("Internal Backswitching", kill, sizeof(kill)) == 0)
        {
            // the store keeps no empty value apart from a missing one here: start again
            std::filesystem::remove(dir / "registry.txt");
        }
        // Bit 0x2 means gore is off. It starts set, so the cases that expect gore also prove that
        // loading clears it.
        GameSettings = 0x2;
        EXPECT_EQ(Load(), 1);
        EXPECT_EQ((GameSettings & 0x2) != 0, c.goreOff)
            << c.goreDef << " " << (c.stored ? c.stored : "-");
        EXPECT_EQ(GameSettings & 0x8, 0x8u);
        EXPECT_EQ(Machine("Internal Backswitching"), c.after);
    }
}

TEST_F(GameSettingsTest, WeaponTablesAndPickupSound)
{
    item_keys = {{"WEAPON_1", "ipistol"},
                 {"AMMO_1", "iclip"},
                 {"WEAPON_9", "irifle"},
                 {"DEFSND_PICKUP", "pickup"}};
    Load();
    // The number in the key is the table slot: WEAPON_9 fills WeaponNames[9], and without an
    // AMMO_9 key AmmoNames[9] stays null.
    ASSERT_NE(WeaponNames[1], nullptr);
    EXPECT_STREQ(WeaponNames[1], "IPISTOL"); // item texts read upper case
    EXPECT_STREQ(AmmoNames[1], "ICLIP");
    EXPECT_STREQ(WeaponNames[9], "IRIFLE");
    EXPECT_EQ(WeaponNames[2], nullptr);
    EXPECT_EQ(AmmoNames[9], nullptr);
    // The lower-case extension is added after the item text has been turned to upper case.
    EXPECT_STREQ(DefaultPickupSound, "PICKUP.wav");
    EXPECT_EQ(GameSettings & 0x18, 0u); // missing gore keys clear their bits
}

TEST_F(GameSettingsTest, OpeningMoviesOnlyWithoutASessionOption)
{
    item_keys = {{"PREOPEN", "pre.knx"}, {"OPEN1", "open.knx"}};
    // The movie player logs through the front end's services.
    ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
    // The fixture has set MAIN_OPT_LEVEL, so this first load tries no movie. The second one does;
    // neither movie exists, so each attempt leaves an error line, and their order shows PREOPEN
    // going before OPEN1.
    Load();
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    CommandLineFlags[MAIN_OPT_LEVEL] = 0;
    Load();
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Movie_Play: Error playing <PRE.KNX>\nMovie_Play: Error playing <OPEN.KNX>\n");
}

TEST_F(GameSettingsTest, MissingFileKeepsTheStartValues)
{
    item_exists = false;
    GameSettings = 0;
    // A missing file returns 0 where a loaded one returns 1, and the gore default is not written
    // to the store either.
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(GameSettings, 0u);
    EXPECT_EQ(WeaponNames[1], nullptr);
    EXPECT_EQ(Machine("Internal Backswitching"), "<missing>");
}

TEST_F(GameSettingsTest, ResetPlayerOptionsTakesInvincibilityInSinglePlayerOnly)
{
    static char user[1] = {0};
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(user), "Cheats", "Invincibility", "Y");
    struct Case
    {
        int32_t type;
        uint32_t expected;
    } cases[] = {{1, 0x204}, {3, 0x204}, {4, 0x200}, {0, 0x200}};
    // Of the option bits in 0x3FF, 0x200 remains for all four types, while 0x4 is present for
    // types 1 and 3 alone, with Invincibility stored as Y. DebugFlags ends the same for each type:
    // 0x4000 stays, and 0x4 is all that is left of 0x10FF.
    for (const Case& c : cases)
    {
        GameType = c.type;
        PlayerOptionFlags = 0x3FF;
        DebugFlags = 0x10FF | 0x4000;
        Main_ResetPlayerOptions();
        EXPECT_EQ(PlayerOptionFlags, c.expected) << c.type;
        EXPECT_EQ(DebugFlags, 0x4000u | 0x4u);
    }
    DebugFlags = 0;
}

TEST_F(GameSettingsTest, SpawnWithoutALevelEndsTheLevel)
{
    static PlayerRecord player{}; // no actor yet
    LocalPlayer = nullptr;
    GameState = 1;
    // Without a local player the call returns with the state unchanged. Once there is a player but
    // no loaded level, the state goes from 1 to 2, which ends the level.
    Main_SpawnPlayer(nullptr);
    EXPECT_EQ(GameState, 1);
    LocalPlayer = &player;
    LoadedLevel = nullptr;
    Main_SpawnPlayer(nullptr);
    EXPECT_EQ(GameState, 2);
    LocalPlayer = nullptr;
}
} // namespace
