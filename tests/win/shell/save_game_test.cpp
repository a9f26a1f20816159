#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contracts/driver_abi.h"
#include "db/src/db.h"
#include "demo_fixture.h"
#include "host/host_registry.h"
#include "local_player.h"
#include "test_paths.h"
#include "test_modules.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/muscript.h"
#include "win/src/gameplay/inv.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"

int FileUtil_SysInitialize(SystemServices* services, ModuleDesc* desc);
int FileUtil_SysStartup(void);

namespace
{
typedef std::vector<uint8_t> Bytes;

// A module with a block of its own; its restore brings the level back, as the level's block does.
ResHandle test_level = 0;
uint32_t test_word = 0;
bool test_restoreLevel = true;
int TestSave(SysWriteFunc write)
{
    uint8_t block[8];
    Bytes_PutU32(block, FourCC_Tag("TstB"));
    Bytes_PutU32(block + 4, test_word);
    return write(block, 8);
}
int TestRestore(SysReadFunc read)
{
    uint8_t block[8];
    int failed = read(block, 8);
    if (failed || Bytes_GetU32(block) != FourCC_Tag("TstB")) return 1;
    test_word = Bytes_GetU32(block + 4);
    if (test_restoreLevel) LoadedLevel = reinterpret_cast<void*>(test_level);
    return 0;
}

// The world events reaching a wall's logic: the code word of each event 2006.
std::vector<uint32_t> test_events;
void RecordEvent(void*, uint32_t type, uint32_t* words)
{
    if (type == 2006) test_events.push_back(words[0]);
}

// Saved games of the demo level: the level loaded as the shell loads it, with its sectors' world
// objects, the player's inventory and the music scripts.
class SaveGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("save");
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
        Main_ResetGameGlobals();
        LoopFlags = 0;
        GameFlags = 0;
        ts.EnableHandleHeap(2048, 4096);
        ASSERT_NO_FATAL_FAILURE(demotest::StartDemoWorld(ts, false));
        ASSERT_NO_FATAL_FAILURE(demotest::StartCostumes(ts));
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(FileUtil), TEST_MODULE(MuScript)}));
        ASSERT_EQ(Inv_SysInitialize(ts, nullptr), 0);
        MuScript_RegisterType();
        ASSERT_EQ(DB_SysOpen(), 0);
        test_level = Res_Alloc(LEVEL_TYPE_LVTF, "demo.lvt");
        ASSERT_NE(test_level, 0u) << ts.AllLog();
        Res_SetDiscard(test_level, 1);
        sectors = Level_GetSectorArray(test_level);
        ASSERT_GT(sectors.count, 1);
        ASSERT_GT(sectors.sectors[1].numWalls, 2);
        // The level shows its first palette.
        Level_ChangePalette(test_level, 0, 0);
        ASSERT_EQ(Module_SysInitialize(ts), 0);
        // The front end initialised, not started: a popup asked for logs its title.
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        ModuleDesc test{};
        test.Save = TestSave;
        test.Restore = TestRestore;
        ASSERT_NE(Module_Register(&test), 0u);
        snprintf(LevelName, sizeof(LevelName), "deck1");
        LoadedLevel = reinterpret_cast<void*>(test_level);
        SpawnClient = nullptr;
        test_restoreLevel = true;
        test_events.clear();
        ts.ClearLog();
    }
    void TearDown() override
    {
        Test_SetLocalActor(nullptr);
        LoadedLevel = nullptr;
        if (test_level) Res_Free(test_level);
        test_level = 0;
        Res_PurgeAll();
        DB_SysClose();
        demotest::StopLevelModules();
        std::filesystem::remove_all(dir);
    }
    // A wall of the level and a sector, as spawn clients.
    Wall* SomeWall() { return &sectors.sectors[1].paWalls[2]; }
    Sector* SomeSector() { return &sectors.sectors[1]; }
    // The badge items handed to the local player since the log was last cleared.
    std::vector<std::string> Given() { return Test_GivenItems(ts); }
    // The loaded level's music script: its handle and whether it runs.
    ResHandle LevelMusic(bool* running)
    {
        auto* level = static_cast<Level*>(ts->HandleLock(reinterpret_cast<MHANDLE>(test_level)));
        const ResHandle script = level ? level->musicScript : 0;
        ts->HandleUnlock(reinterpret_cast<MHANDLE>(test_level));
        *running = false;
        if (script)
        {
            auto* record =
                static_cast<MusicScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(script)));
            *running = record && (record->flags & MUSCRIPT_RUNNING);
            ts->HandleUnlock(reinterpret_cast<MHANDLE>(script));
        }
        return script;
    }
    std::string File(const char* name) { return (dir / name).string(); }
    Bytes Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Store(const std::string& path, const Bytes& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    int SaveTo(const std::string& path, const char* description, const GraphBitmap* thumb)
    {
        SysFile file = ts->FileOpen(path.c_str(), "wb");
        int result = Main_Save(file, description, thumb);
        ts->FileClose(file);
        return result;
    }
    int RestoreFrom(const std::string& path, int noThumbnail)
    {
        SysFile file = ts->FileOpen(path.c_str(), "rb");
        if (!file) return -1;
        int result = Main_Restore(file, noThumbnail);
        ts->FileClose(file);
        return result;
    }
    std::string Status() { return ts.Log(LogChannel::Status); }
    TestServices ts;
    std::filesystem::path dir;
    SectorArray sectors{};
    Actor actor{};
};

uint32_t U32(const Bytes& b, size_t at)
{
    return Bytes_GetU32(b.data() + at);
}

TEST_F(SaveGameTest, SlotHeadStandsFieldByField)
{
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    GraphBitmap thumb{pixels, 3, 2, 1};
    Disc = 2;
    LastDifficulty = 0x100000;
    Difficulty = 0x400000;
    BadgeLevel = 3;
    GameType = 2;
    GameState = 1;
    ScenarioState = 2;
    ts.SetTime(777);
    Level_ChangePalette(test_level, 0x34, 0); // the number is kept though no such palette loads
    const char* longText = "A description longer than fifteen";
    for (const char* text : {"Hello", longText})
    {
        ASSERT_EQ(SaveTo(File("slot.dsg"), text, &thumb), 0);
        Bytes b = Load(File("slot.dsg"));
        ASSERT_GT(b.size(), 100u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "DUSB");
        EXPECT_EQ(U32(b, 4), 1u);
        EXPECT_EQ(U32(b, 8), 2u);
        std::string desc(b.begin() + 12, b.begin() + 27);
        EXPECT_EQ(desc, text == longText ? std::string(longText, 15)
                                         : std::string("Hello\0\0\0\0\0\0\0\0\0\0", 15));
        EXPECT_EQ(U32(b, 27), 3u);
        EXPECT_EQ(U32(b, 31), 2u);
        EXPECT_EQ(Bytes(b.begin() + 35, b.begin() + 41), Bytes(pixels, pixels + 6));
        size_t at = 41;
        EXPECT_EQ(U32(b, at), 2u); // disc
        EXPECT_EQ(b[at + 4], 4);   // the level resource's base name, cut at its extension
        EXPECT_EQ(std::string(b.begin() + at + 5, b.begin() + at + 9), "DEMO");
        at += 9;
        const uint32_t globals[10] = {0x100000, 0x400000, 3, 0, 0, 2, 1, 0, 2, 0};
        for (uint32_t g : globals)
        {
            EXPECT_EQ(U32(b, at), g) << at;
            at += 4;
        }
        EXPECT_EQ(U32(b, at), 777u);      // the clock
        EXPECT_EQ(U32(b, at + 4), 0x34u); // palette number, a byte
        at += 8;
        EXPECT_EQ(b[at], 5);
        at += 6;
        EXPECT_EQ(b[at], 0);     // no pushed game
        EXPECT_EQ(b[at + 1], 0); // no recipe
    }
    EXPECT_NE(Status().find("Save Game Succeded:"), std::string::npos);
}

TEST_F(SaveGameTest, SaveAndRestoreCarryTheGameThroughTheModules)
{
    uint8_t pixels[4] = {9, 9, 9, 9};
    GraphBitmap thumb{pixels, 2, 2, 1};
    Difficulty = 0x800000;
    GameType = 1;
    GameState = 1;
    ScenarioState = 2;
    for (int i = 0; i < MAIN_STATS; ++i)
    {
        GameStats[i] = 100 + i;
        LevelStats[i] = i;
    }
    test_word = 0xCAFE;
    ts.SetTime(5000);
    ASSERT_EQ(SaveTo(File("slot.dsg"), "x", &thumb), 0);

    Difficulty = 0x100000;
    GameType = 0;
    GameState = 7;
    test_word = 0;
    LoadedLevel = nullptr;
    Level_ChangePalette(test_level, 0x34, 0);
    memset(GameStats, 0, sizeof(GameStats));
    memset(LevelStats, 0, sizeof(LevelStats));
    ts.SetTime(90000);
    ts.ClearLog();
    EXPECT_EQ(RestoreFrom(File("slot.dsg"), 0), 0);
    EXPECT_EQ(Difficulty, 0x800000u);
    EXPECT_EQ(GameType, 1u);
    EXPECT_EQ(GameState, 1);
    EXPECT_EQ(test_word, 0xCAFEu);
    EXPECT_EQ(ts->Now(), 5000u); // the clock goes on from the saved time
    EXPECT_EQ(GameStats[14], 114);
    EXPECT_EQ(LevelStats[3], 3);
    EXPECT_EQ(Level_GetPalette(LoadedLevel), 0u); // the level's palette as it was saved
    EXPECT_NE(GameFlags & GAME_WORLD_LOADED, 0u);
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
    EXPECT_NE(Status().find("(Success)\n"), std::string::npos);
    EXPECT_NE(Status().find("Restore/Pop Game Succeded:"), std::string::npos);
}

TEST_F(SaveGameTest, RestoreWithoutALevelFailsCleanly)
{
    ASSERT_EQ(SaveTo(File("push.psh"), "dustrel.psh", nullptr), 0);
    test_restoreLevel = false;
    LoadedLevel = nullptr;
    ts.ClearLog();
    EXPECT_EQ(RestoreFrom(File("push.psh"), 1), 1);
    EXPECT_NE(Status().find("Restore/Pop Game Failed:"), std::string::npos);
    EXPECT_EQ(GameFlags & GAME_WORLD_LOADED, 0u);
    EXPECT_EQ(Main_LoadScreenOpen(), 0);
    ts.AdvanceTime(10);
    uint32_t now = ts->Now();
    ts.AdvanceTime(10);
    EXPECT_EQ(ts->Now(), now + 10); // the clock runs again
}

TEST_F(SaveGameTest, PushedGameCarriesTheSpawnClientAndNoSlotFields)
{
    // The spawn client is stored by its sector and wall numbers and found again in the level.
    for (void* client : {static_cast<void*>(SomeWall()), static_cast<void*>(SomeSector())})
    {
        SpawnClient = client;
        ASSERT_EQ(SaveTo(File("push.psh"), "dustrel.psh", nullptr), 0);
        Bytes b = Load(File("push.psh"));
        EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(Disc)); // the disc follows the revision
        EXPECT_EQ(b[16], 4);
        SpawnClient = nullptr;
        EXPECT_EQ(RestoreFrom(File("push.psh"), 1), 0);
        EXPECT_EQ(SpawnClient, client);
    }

    // An unknown type is written as 0, so the stream stays aligned.
    const uint32_t other[4] = {0x80000, 0, 0, 0};
    SpawnClient = const_cast<uint32_t*>(other);
    ts.ClearLog();
    ASSERT_EQ(SaveTo(File("push.psh"), "dustrel.psh", nullptr), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Main_Save: Unknown spawnclient type in save.\n");
    EXPECT_EQ(RestoreFrom(File("push.psh"), 1), 0);
    EXPECT_EQ(SpawnClient, nullptr);
}

// A well-formed slot file built by hand up to the pushed-game flag.
Bytes SlotHead(uint32_t magic, uint32_t version, uint32_t revision, uint32_t w, uint32_t h,
               const std::string& base)
{
    Bytes b(12);
    Bytes_PutU32(b.data(), magic);
    Bytes_PutU32(b.data() + 4, version);
    Bytes_PutU32(b.data() + 8, revision);
    b.resize(b.size() + 15);
    auto put = [&](uint32_t v)
    {
        b.resize(b.size() + 4);
        Bytes_PutU32(b.data() + b.size() - 4, v);
    };
    put(w);
    put(h);
    b.resize(b.size() + (w * h < 64 ? w * h : 0));
    put(0);
    b.push_back(static_cast<uint8_t>(base.size()));
    b.insert(b.end(), base.begin(), base.end());
    for (int i = 0; i < 12; ++i) put(0x99);
    b.push_back(1);
    b.push_back('z');
    return b;
}

// A file as the saver ends it: its bytes, then their CRC-32.
Bytes Sealed(Bytes b)
{
    uint8_t seal[4];
    Bytes_PutU32(seal, Bytes_Crc32(b.data(), b.size()));
    b.insert(b.end(), seal, seal + 4);
    return b;
}

TEST_F(SaveGameTest, CorruptSlotFilesFailWithoutTouchingTheGame)
{
    const uint32_t tag = FourCC_Tag("DUSB");
    Bytes good = SlotHead(tag, 1, 2, 2, 2, "deck1");
    Bytes pushedTooLong = good;
    pushedTooLong.push_back(1);
    pushedTooLong.insert(pushedTooLong.end(), {0xFF, 0xFF, 0xFF, 0x7F});
    struct Case
    {
        const char* name;
        Bytes file;
        bool headFail;
    };
    const Case cases[] = {
        {"bad magic", SlotHead(FourCC_Tag("DUSX"), 1, 2, 2, 2, "deck1"), true},
        {"bad version", SlotHead(tag, 2, 2, 2, 2, "deck1"), true},
        {"bad revision", SlotHead(tag, 1, 3, 2, 2, "deck1"), true},
        {"thumbnail past the end", SlotHead(tag, 1, 2, 0x10000, 0x10000, "deck1"), true},
        {"truncated head", Bytes(good.begin(), good.begin() + 50), true},
        {"empty", {}, true},
        {"archive name with a path", SlotHead(tag, 1, 2, 2, 2, "..\\x"), true},
        {"pushed game past the end", pushedTooLong, false},
        {"module blocks missing", good, false},
    };
    for (const Case& c : cases)
    {
        Main_ResetGameGlobals();
        GameType = 3;
        Difficulty = 0x200000;
        GameFlags = 0;
        Store(File("bad.dsg"), Sealed(c.file));
        ts.ClearLog();
        EXPECT_EQ(RestoreFrom(File("bad.dsg"), 0), 1) << c.name;
        EXPECT_EQ(Status().find("(Fail)\n") != std::string::npos, c.headFail) << c.name;
        EXPECT_NE(Status().find("Restore/Pop Game Failed:"), std::string::npos) << c.name;
        if (c.headFail)
        {
            EXPECT_EQ(GameType, 3u) << c.name;
            EXPECT_EQ(Difficulty, 0x200000u) << c.name;
        }
        EXPECT_EQ(GameFlags & (GAME_PUSHED | GAME_WORLD_LOADED), 0u) << c.name;
        EXPECT_EQ(Main_LoadScreenOpen(), 0) << c.name;
    }
}

TEST_F(SaveGameTest, SlotSaveEmbedsThePushedGameAndItsRestoreBringsItBack)
{
    std::string pushed = (dir / "SAVE" / "dustrel.psh").string();
    ASSERT_EQ(Main_PushGame(), 0);
    Bytes original = Load(pushed);
    ASSERT_FALSE(original.empty());
    GameFlags |= GAME_PUSHED;
    uint8_t pixels[1] = {0};
    GraphBitmap thumb{pixels, 1, 1, 1};
    ASSERT_EQ(SaveTo(File("slot.dsg"), "with push", &thumb), 0);
    std::filesystem::remove(pushed);
    GameFlags = 0;
    EXPECT_EQ(RestoreFrom(File("slot.dsg"), 0), 0);
    EXPECT_NE(GameFlags & GAME_PUSHED, 0u);
    EXPECT_EQ(Load(pushed), original);

    // A pushed-game file that vanished is stored as size 0 and does not come back as a push.
    std::filesystem::remove(pushed);
    ASSERT_EQ(SaveTo(File("slot.dsg"), "lost push", &thumb), 0);
    GameFlags = 0;
    EXPECT_EQ(RestoreFrom(File("slot.dsg"), 0), 0);
    EXPECT_EQ(GameFlags & GAME_PUSHED, 0u);
}

TEST_F(SaveGameTest, PushRefusedWhilePushedAndPopAppliesBadges)
{
    GameFlags |= GAME_PUSHED;
    EXPECT_EQ(Main_PushGame(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "SAVE" / "dustrel.psh"));
    GameFlags = 0;

    struct Case
    {
        uint32_t showdown;
        int32_t bonus;
        std::vector<uint32_t> events;
        std::vector<std::string> items;
        int32_t badge;
    };
    const Case cases[] = {
        {0, 9300, {0x10000}, {"idep"}, 2},
        {1, 12400, {0x20000}, {"idep", "isher"}, 3},
        {2, 15500, {0x40000}, {"idep", "isher", "imarsh"}, 4},
        {7, 100, {}, {}, 1},
    };
    // The spawn client's logic hears the showdown's event. The badges go to the local player's
    // inventory; their items are not in the archive, so each badge handed over shows as the
    // inventory's failure to load it.
    ASSERT_NE(DB_AttachLogic(SomeWall(), nullptr, 0, RecordEvent), nullptr);
    Test_SetLocalActor(&actor);
    for (const Case& c : cases)
    {
        GameFlags = 0;
        SpawnClient = SomeWall();
        BadgeLevel = 1;
        memset(GameStats, 0, sizeof(GameStats));
        ASSERT_EQ(Main_PushGame(), 0);
        GameFlags |= GAME_PUSHED;
        GameStats[14] = c.bonus; // the totals the pushed game will not bring back
        ShowdownResult = c.showdown;
        test_events.clear();
        ts.ClearLog();
        EXPECT_EQ(Main_PopGame(), 1);
        EXPECT_EQ(GameState, 1);
        EXPECT_EQ(GameFlags & GAME_PUSHED, 0u);
        EXPECT_EQ(test_events, c.events) << c.showdown;
        EXPECT_EQ(Given(), c.items) << c.showdown;
        EXPECT_EQ(BadgeLevel, c.badge) << c.showdown;
    }
}

TEST_F(SaveGameTest, FailedSavesAndPopsEndCleanly)
{
    uint8_t* pixels = static_cast<uint8_t*>(ts->Alloc(4));
    GraphBitmap thumb{pixels, 2, 2, 1};
    std::string bad = (dir / "missing" / "SAVE001.DSG").string();
    EXPECT_EQ(Main_SaveGame(bad.c_str(), "x", &thumb), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Main_SaveGame: Unable to create save game file " + bad + "!");
    EXPECT_EQ(thumb.pixels, nullptr); // freed in every case

    // A module that cannot write: the file is deleted and the popup shown.
    test_restoreLevel = true;
    ModuleDesc failing{};
    failing.Save = [](SysWriteFunc) { return 1; };
    ModuleId id = Module_Register(&failing);
    char slot[MAIN_NAME_FIELD];
    Main_MakeSlotName(4, slot, sizeof(slot));
    EXPECT_EQ(std::string(slot), dir.string() + "/SAVE\\SAVE004.DSG");
    EXPECT_NE(Main_SaveGame(slot, "x", nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "SAVE" / "SAVE004.DSG"));
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Popup: &6150"), std::string::npos);
    EXPECT_NE(Status().find("Save Game Failed:"), std::string::npos);
    Module_Unregister(id);

    // A pop without its file ends the game.
    GameFlags = GAME_PUSHED;
    ts.ClearLog();
    EXPECT_EQ(Main_PopGame(), 1);
    EXPECT_EQ(GameState, 8);
    EXPECT_EQ(GameFlags & GAME_PUSHED, 0u);
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Popup: &6112"), std::string::npos);
}

TEST_F(SaveGameTest, CoreLoopRestoresAndReverts)
{
    // State 7 with a file that is not a saved game: the popup and the game ends, then closes.
    Store(File("junk.dsg"), {1, 2, 3});
    EXPECT_EQ(Main_RequestRestore(File("junk.dsg").c_str()), 0);
    EXPECT_EQ(GameState, 7);
    EXPECT_EQ(main_CorePass(), 1);
    EXPECT_EQ(GameState, 8);
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Popup: &6112"), std::string::npos);
    EXPECT_EQ(main_CorePass(), 1);
    EXPECT_EQ(GameState, 0);
    EXPECT_EQ(ScenarioState, 0);

    // State 4 while a pushed game exists: logged and back to the state before.
    GameType = 1;
    GameFlags |= GAME_PUSHED;
    Shell_SetGameState(1);
    Main_SetScenario(2);
    Shell_SetGameState(4);
    ts.ClearLog();
    main_CorePass();
    EXPECT_NE(
        ts.Log(LogChannel::Error).find("main_CoreLoop: Push game failed... reverting game state\n"),
        std::string::npos);
    EXPECT_EQ(GameState, 1);
}

// The recipe module's story steps reach the shell through these; they only record what ran.
std::vector<std::string> story_calls;
const RcpShellCalls kStoryShell = {
    [](int) { return 1; },
    [](const char* name, int)
    {
        story_calls.push_back(std::string("level ") + name);
        return 0;
    },
    []() {},
    []() { story_calls.push_back("end"); },
    [](const char* const*) { return 0; },
    [](const char* name, uint32_t)
    {
        story_calls.push_back(std::string("movie ") + name);
        return 0;
    },
    [](const char*, uint32_t, const char*, uint32_t) { return 0; },
    [](const char*, const char*) {},
};

// Saved games with a recipe loaded through the real recipe module.
class SaveRecipeTest : public SaveGameTest
{
  protected:
    void SetUp() override
    {
        SaveGameTest::SetUp();
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        ModuleDesc desc{};
        Res_InstallFileServices(ts);
        ASSERT_EQ(Rcp_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_RegisterType(RCP_RESOURCE_TYPE, Rcp_ResourceHandler), 1);
        Rcp_SetShellCalls(&kStoryShell);
        Rcp_SetModuleMode(RCP_MODULE_ALL);
        story_calls.clear();
        std::ofstream(dir / "three.rcp")
            << "RCP 1.0\nNAME: Three\nSTORY:\nBEGIN\n LEVEL: a 1\n LEVEL: b 3\n MOVIE: c\nEND\n";
        place = dir.string() + "/";
        res_FileOpen(place.c_str());
    }
    // The game closed as the shell closes it, but with the level left to the test: the test's
    // module block brings it back on a restore.
    int CloseGame()
    {
        LoadedLevel = nullptr;
        return Main_CloseGame();
    }
    void TearDown() override
    {
        Main_ReleaseRecipe();
        res_FileClose(place.c_str());
        Rcp_SetShellCalls(nullptr);
        Host_RegSetStorePath(nullptr);
        SaveGameTest::TearDown();
    }
    MHANDLE LoadRecipe()
    {
        return reinterpret_cast<MHANDLE>(Res_Alloc(RCP_RESOURCE_TYPE, "three.rcp"));
    }
    std::string Name(void* recipe)
    {
        char name[256];
        return Res_GetName(reinterpret_cast<ResHandle>(recipe), name, sizeof(name));
    }
    // The name of the recipe's current story entry, or "" when none.
    std::string Current(void* recipe)
    {
        MHANDLE h = static_cast<MHANDLE>(recipe);
        MHANDLE entry = static_cast<RecipeRecord*>(ts->HandleLock(h))->current;
        std::string name =
            entry ? StoryEntry_Name(static_cast<StoryEntry*>(ts->HandleLock(entry))) : "";
        if (entry) ts->HandleUnlock(entry);
        ts->HandleUnlock(h);
        return name;
    }
    std::string place;
};

TEST_F(SaveRecipeTest, SlotSaveCarriesTheRecipeAndItsStoryPosition)
{
    uint8_t pixels[1] = {7};
    GraphBitmap thumb{pixels, 1, 1, 1};
    LoadedRecipe = LoadRecipe();
    ASSERT_NE(LoadedRecipe, nullptr);
    MHANDLE recipe = static_cast<MHANDLE>(LoadedRecipe);
    Rcp_StepStory(recipe);
    Rcp_StepStory(recipe);
    ASSERT_EQ(Current(recipe), "b");
    ASSERT_EQ(Rcp_GetCurrentDisc(), 3);
    ASSERT_EQ(SaveTo(File("slot.dsg"), "r", &thumb), 0);

    // The record stands right after the pushed-game byte: flag, disc, name, position. The story
    // steps named the level "b".
    ASSERT_STREQ(LevelName, "b");
    Bytes b = Load(File("slot.dsg"));
    std::string name = Name(recipe);
    size_t at = 12 + 15 + 8 + 1 + 4 + 1 + 4 + 10 * 4 + 4 + 4 + 1 + 1 + 1; // base name "DEMO"
    ASSERT_GT(b.size(), at + 10 + name.size());
    EXPECT_EQ(b[at], 1);
    EXPECT_EQ(U32(b, at + 1), 3u);
    EXPECT_EQ(b[at + 5], name.size());
    EXPECT_EQ(std::string(b.begin() + long(at) + 6, b.begin() + long(at + 6 + name.size())), name);
    EXPECT_EQ(U32(b, at + 6 + name.size()), 2u);

    // The game closes (freeing the recipe); the restore loads it again at the same entry.
    CloseGame();
    EXPECT_EQ(LoadedRecipe, nullptr);
    EXPECT_EQ(Name(recipe), ""); // the resource is gone
    story_calls.clear();
    ts.ClearLog();
    ASSERT_EQ(RestoreFrom(File("slot.dsg"), 0), 0);
    ASSERT_NE(LoadedRecipe, nullptr);
    EXPECT_EQ(Name(LoadedRecipe), name);
    EXPECT_EQ(Current(LoadedRecipe), "b");
    EXPECT_EQ(Rcp_GetCurrentDisc(), 3);
    EXPECT_NE(Status().find("Restoring: Rcp file " + name), std::string::npos);
    // The story goes on with the entry after the saved one.
    Rcp_StepStory(static_cast<MHANDLE>(LoadedRecipe));
    EXPECT_EQ(story_calls, std::vector<std::string>{"movie c"});
}

TEST_F(SaveRecipeTest, PushedGameBringsTheRecipeBackOnPop)
{
    LoadedRecipe = LoadRecipe();
    Rcp_StepStory(static_cast<MHANDLE>(LoadedRecipe));
    ASSERT_EQ(SaveTo(File("push.psh"), "dustrel.psh", nullptr), 0);
    Main_ReleaseRecipe();
    ASSERT_EQ(RestoreFrom(File("push.psh"), 1), 0);
    ASSERT_NE(LoadedRecipe, nullptr);
    EXPECT_EQ(Current(LoadedRecipe), "a");
    EXPECT_EQ(Rcp_GetCurrentDisc(), 1);
}

TEST_F(SaveRecipeTest, ClosingTheGameFreesTheRecipeAndEndsCinematicsMode)
{
    HandleHeap* heap = ts.EnableHandleHeap(256);
    uint32_t free = Memory_GetHeapFree(heap);
    LoadedRecipe = LoadRecipe();
    ASSERT_NE(LoadedRecipe, nullptr);
    EXPECT_LT(Memory_GetHeapFree(heap), free);
    Rcp_SetModuleMode(RCP_MODULE_CINEMATICS);
    EXPECT_EQ(CloseGame(), 1);
    EXPECT_EQ(LoadedRecipe, nullptr);
    EXPECT_EQ(Memory_GetHeapFree(heap), free); // the record and every story entry
    EXPECT_EQ(Rcp_GetModuleMode(), RCP_MODULE_ALL);

    // A closed game without a recipe leaves the levels-only mode as it is.
    Rcp_SetModuleMode(RCP_MODULE_LEVELS);
    CloseGame();
    EXPECT_EQ(Rcp_GetModuleMode(), RCP_MODULE_LEVELS);
}

TEST_F(SaveRecipeTest, SessionResetEndsCinematicsModeOnly)
{
    Rcp_SetModuleMode(RCP_MODULE_CINEMATICS);
    Main_ResetGameSession();
    EXPECT_EQ(Rcp_GetModuleMode(), RCP_MODULE_ALL);
    Rcp_SetModuleMode(RCP_MODULE_LEVELS);
    Main_ResetGameSession();
    EXPECT_EQ(Rcp_GetModuleMode(), RCP_MODULE_LEVELS);
}

TEST_F(SaveRecipeTest, SaveWithoutARecipeRestoresWithoutOne)
{
    ASSERT_EQ(SaveTo(File("none.psh"), "dustrel.psh", nullptr), 0);
    LoadedRecipe = LoadRecipe();
    MHANDLE before = static_cast<MHANDLE>(LoadedRecipe);
    ASSERT_EQ(RestoreFrom(File("none.psh"), 1), 0);
    EXPECT_EQ(LoadedRecipe, nullptr); // the game that ran before does not keep its recipe
    EXPECT_EQ(Name(before), "");
}

TEST_F(SaveRecipeTest, BrokenRecipeRecordsFailCleanly)
{
    LoadedRecipe = LoadRecipe();
    ASSERT_EQ(SaveTo(File("good.psh"), "dustrel.psh", nullptr), 0);
    Main_ReleaseRecipe();
    Bytes b = Load(File("good.psh"));
    size_t flag = 12 + 4 + 1 + 4 + 10 * 4 + 4 + 4 + 1 + 5; // base name "DEMO", level "deck1"
    ASSERT_EQ(b[flag], 1);

    // Cut inside the recipe's name.
    // Each damaged copy carries a checksum that holds, so the reader behind it is what refuses.
    Store(File("cut.psh"), Sealed(Bytes(b.begin(), b.begin() + long(flag) + 8)));
    EXPECT_EQ(RestoreFrom(File("cut.psh"), 1), 1);
    EXPECT_EQ(LoadedRecipe, nullptr);
    EXPECT_EQ(Main_LoadScreenOpen(), 0);

    // A flag that is neither 0 nor 1.
    Bytes odd = b;
    odd[flag] = 2;
    Store(File("odd.psh"), Sealed(Bytes(odd.begin(), odd.end() - 4)));
    EXPECT_EQ(RestoreFrom(File("odd.psh"), 1), 1);
    EXPECT_EQ(LoadedRecipe, nullptr);

    // A name that no recipe has: the game goes on without one.
    Bytes other = b;
    other[flag + 6] = 'x';
    Store(File("other.psh"), Sealed(Bytes(other.begin(), other.end() - 4)));
    EXPECT_EQ(RestoreFrom(File("other.psh"), 1), 0);
    EXPECT_EQ(LoadedRecipe, nullptr);
}
} // namespace

namespace
{
// A disk with room for a number of bytes more, and a close that can fail, as a full disk gives
// them: the writes are the services table's, so the saver cannot tell them from real ones.
uint32_t fake_room = 0;
bool fake_closeFails = false;
uint32_t (*fake_write)(SysFile, const void*, uint32_t) = nullptr;
int (*fake_close)(SysFile) = nullptr;
uint32_t FakeWrite(SysFile file, const void* data, uint32_t bytes)
{
    uint32_t take = bytes < fake_room ? bytes : fake_room;
    fake_room -= take;
    return take ? fake_write(file, data, take) : 0;
}
int FakeClose(SysFile file)
{
    int result = fake_close(file);
    return fake_closeFails ? 1 : result;
}
} // namespace

// A slot save or a push that fails at any point (a write cut short after N bytes, or the close)
// reports the failure and leaves the earlier good file byte for byte, with no file of its own
// left beside it.
TEST_F(SaveGameTest, ASaveThatFailsPartWayKeepsTheEarlierGoodFile)
{
    char slot[MAIN_NAME_FIELD];
    Main_MakeSlotName(3, slot, sizeof(slot));
    struct Saver
    {
        const char* name;
        std::string path;
        std::function<int()> save;
    };
    const Saver savers[] = {
        {"slot", (dir / "SAVE" / "SAVE003.DSG").string(),
         [&]
         {
             GraphBitmap thumb{static_cast<uint8_t*>(ts->Alloc(4)), 2, 2, 1};
             return Main_SaveGame(slot, "slot", &thumb);
         }},
        {"push", (dir / "SAVE" / "dustrel.psh").string(),
         []
         {
             GameFlags &= ~GAME_PUSHED;
             return Main_PushGame();
         }},
    };
    for (const Saver& saver : savers)
    {
        test_word = 1;
        ASSERT_EQ(saver.save(), 0) << saver.name;
        const Bytes good = Load(saver.path);
        const uint32_t size = static_cast<uint32_t>(good.size());
        ASSERT_GT(size, 60u) << saver.name;
        struct Case
        {
            const char* name;
            uint32_t room;
            bool closeFails;
        };
        const Case cases[] = {
            {"no room at all", 0, false},
            {"cut in the head", 20, false},
            {"cut in the modules' blocks", size - 30, false},
            {"all but the checksum", size - 4, false},
            {"all but the last byte", size - 1, false},
            {"the close fails", size, true},
        };
        fake_write = ts->FileWrite;
        fake_close = ts->FileClose;
        for (const Case& c : cases)
        {
            test_word = 2;
            fake_room = c.room;
            fake_closeFails = c.closeFails;
            ts->FileWrite = FakeWrite;
            ts->FileClose = FakeClose;
            ts.ClearLog();
            int result = saver.save();
            ts->FileWrite = fake_write;
            ts->FileClose = fake_close;
            EXPECT_EQ(result, 1) << saver.name << ": " << c.name;
            EXPECT_EQ(Load(saver.path), good) << saver.name << ": " << c.name;
            EXPECT_FALSE(std::filesystem::exists(saver.path + ".tmp"))
                << saver.name << ": " << c.name;
            EXPECT_NE(Status().find("Save Game Failed:"), std::string::npos)
                << saver.name << ": " << c.name;
            EXPECT_EQ(Status().find("Save Game Succeded:"), std::string::npos)
                << saver.name << ": " << c.name;
            EXPECT_NE(ts.Log(LogChannel::Warning).find("Popup: &6150"), std::string::npos)
                << saver.name << ": " << c.name;
        }
    }
    // The slot kept is the good one, and it still loads.
    test_word = 0;
    EXPECT_EQ(RestoreFrom(savers[0].path, 0), 0);
    EXPECT_EQ(test_word, 1u);
}

// Any changed byte of a saved game (the head, the thumbnail, the coded blocks, the checksum
// itself) is found by the checksum: the file is refused with a message of its own and the
// running game stays as it was.
TEST_F(SaveGameTest, ADamagedSaveIsRefusedWithAMessage)
{
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    GraphBitmap thumb{pixels, 3, 2, 1};
    test_word = 0x750;
    GameType = 2;
    ASSERT_EQ(SaveTo(File("slot.dsg"), "x", &thumb), 0);
    const Bytes good = Load(File("slot.dsg"));
    ASSERT_GT(good.size(), 100u);
    struct Case
    {
        const char* name;
        size_t at;
        uint8_t flip;
    };
    const Case cases[] = {
        {"head", 5, 0x01},
        {"thumbnail", 36, 0x10},
        {"coded blocks", good.size() - 40, 0x04},
        {"last coded byte", good.size() - 5, 0x80},
        {"checksum", good.size() - 1, 0x01},
    };
    for (const Case& c : cases)
    {
        Bytes bad = good;
        bad[c.at] ^= c.flip;
        Store(File("bad.dsg"), bad);
        test_word = 0;
        GameType = 3;
        ts.ClearLog();
        EXPECT_EQ(RestoreFrom(File("bad.dsg"), 0), 1) << c.name;
        EXPECT_EQ(ts.Log(LogChannel::Error),
                  "Main_Restore: Saved game refused: it is damaged (its checksum does not "
                  "match).\n")
            << c.name;
        EXPECT_NE(Status().find("Restore/Pop Game Failed:"), std::string::npos) << c.name;
        EXPECT_EQ(test_word, 0u) << c.name;
        EXPECT_EQ(GameType, 3u) << c.name;
        EXPECT_EQ(Main_LoadScreenOpen(), 0) << c.name;
    }
    ts.ClearLog();
    EXPECT_EQ(RestoreFrom(File("slot.dsg"), 0), 0);
    EXPECT_EQ(test_word, 0x750u);
    EXPECT_EQ(GameType, 2u);
}

namespace
{
// The last steps of a restore run on every road: the play display comes back, then the level's
// music and the fade-in start.
TEST_F(SaveGameTest, EveryRestoreEndsWithThePlayDisplayTheMusicAndTheFade)
{
    uint8_t pixels[4] = {9, 9, 9, 9};
    GraphBitmap thumb{pixels, 2, 2, 1};
    GameType = 1;
    ASSERT_EQ(SaveTo(File("slot.dsg"), "x", &thumb), 0);
    Bytes bad = Load(File("slot.dsg"));
    bad[0] ^= 0xFF; // not a saved game at all
    Store(File("bad.dsg"), bad);
    struct Case
    {
        const char* file;
        int result;
    };
    for (const Case& c : {Case{"slot.dsg", 0}, Case{"bad.dsg", 1}})
    {
        SCOPED_TRACE(c.file);
        bool running = false;
        if (const ResHandle script = LevelMusic(&running)) MuScript_Stop(script);
        DisplaySetting = 2;
        FadeLevel = 0;
        Main_SetFadeTask(nullptr); // no fade running
        EXPECT_EQ(RestoreFrom(File(c.file), 0), c.result);
        EXPECT_EQ(DisplaySetting, 1);
        EXPECT_NE(LevelMusic(&running), 0u); // the level's own music script
        EXPECT_TRUE(running);
        EXPECT_EQ(FadeLevel, 637); // the fade-in from the tint has begun
    }
}
} // namespace
