// A saved game of the demo level through the shell itself: the program's own services, module
// tables and wiring started as the program starts them, the level started by the shell, a slot
// file written by the game's save, the level quit, and the file loaded through the game state
// that restores it. What was saved comes back, and saving again writes the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/physics.h"
#include "win/src/gameplay/node.h"
#include "db/src/sector.h"
#include "host/host_registry.h"
#include "platform/src/platform_settings.h"
#include "shell_demo_fixture.h"
#include "test_paths.h"
#include "util/src/graph.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/task.h"
#include "win/src/content/atx.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/muscript.h"
#include "win/src/gameplay/inv.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/logic.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/shell/rcp.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/shell/wiring.h"
#include "contracts/bytes.h"

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

class SaveDemoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("save-demo");
        ASSERT_NO_FATAL_FAILURE(shelldemo::StartProgram(dir));
        // The game clock stands still unless the test moves it.
        Services_PauseClock(1);
        now = 100000;
        Services_SetClock(now);

        StartNewGame();
    }
    // A single-player game of the level, as "-level" starts one.
    void StartNewGame()
    {
        Main_ResetGameSession();
        Router_NetSessionStart();
        Server_Activate("LOCAL");
        ASSERT_EQ(Main_BeginGame(nullptr), 0);
        snprintf(LevelName, sizeof(LevelName), "demo.lvt");
        ASSERT_EQ(Main_StartLevel("demo", 1), 0);
        GameType = 3;
        Main_SetScenario(5);
        GameState = 1;
        for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
        ASSERT_NE(Player(), nullptr);
        ASSERT_NE(Player()->actor, nullptr);
    }
    void TearDown() override
    {
        Main_CloseGame();
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static PlayerRecord* Player() { return static_cast<PlayerRecord*>(LocalPlayer); }
    // One pass of the core loop, with the clock 33 ms on.
    void Pass()
    {
        Tick();
        main_CorePass();
    }
    void Tick(uint32_t ms = 33)
    {
        now += ms;
        Services_SetClock(now);
        Actor_SetFrameTime(float(ms) / 1000.0f); // as the shell's frame sets it
        Task_Process();
    }
    static Sector* ById(uint32_t id)
    {
        const SectorArray a = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
        return Sector_FindById(&a, id);
    }
    static void Touch(Actor* a) { CmmEng_CallFunc(a->logicFunc, 4, a, 116, 0, Player()); }
    static int32_t Count(const char* name)
    {
        const int s = Player_FindItem(Player(), name);
        return s ? Player_GetItemCount(Player(), s) : -1;
    }
    // The game's slot save, with a small thumbnail as the front end hands one over.
    std::string SaveSlot(uint32_t slot)
    {
        char path[MAIN_NAME_FIELD];
        Main_MakeSlotName(slot, path, sizeof(path));
        GraphBitmap thumb{};
        EXPECT_EQ(Graph_CreateBitmap(4, 3, &thumb), 0);
        for (int i = 0; i < 12; ++i) static_cast<uint8_t*>(thumb.pixels)[i] = uint8_t(i * 7);
        EXPECT_EQ(Main_SaveGame(path, "demo save", &thumb), 0);
        return path;
    }
    // The game's names use the game's separator; the host maps it.
    static Bytes Load(std::string path)
    {
        for (char& c : path)
            if (c == '\\') c = '/';
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    uint32_t now = 0;
};

// The level's music goes on after a load from the cue it was saved at, not from its first cue.
TEST_F(SaveDemoTest, ALoadedGamesMusicGoesOnFromTheSavedCue)
{
    const ResHandle before = Main_LevelMusicScript();
    ASSERT_NE(before, 0u);
    {
        auto* script =
            static_cast<MusicScript*>(pServices->HandleLock(reinterpret_cast<MHANDLE>(before)));
        ASSERT_GE(script->cueCount, 2);
        ASSERT_EQ(script->currentCue, script->startCue);
        // The fight's cue, entered.
        script->currentCue = 1;
        script->cues[1].current = script->cues[1].first;
        pServices->HandleUnlock(reinterpret_cast<MHANDLE>(before));
    }
    const std::string slot = SaveSlot(1);
    Main_UnloadLevel();
    ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
    main_CorePass();
    ASSERT_NE(LoadedLevel, nullptr);
    const ResHandle after = Main_LevelMusicScript();
    ASSERT_NE(after, 0u);
    auto* script =
        static_cast<MusicScript*>(pServices->HandleLock(reinterpret_cast<MHANDLE>(after)));
    EXPECT_EQ(script->currentCue, 1);
    EXPECT_TRUE(script->flags & MUSCRIPT_RUNNING);
    pServices->HandleUnlock(reinterpret_cast<MHANDLE>(after));
}

TEST_F(SaveDemoTest, ASlotSaveQuitAndLoadBringBackThePlayerAndTheLevelWithTheSameBytes)
{
    Actor* player = Player()->actor;
    // Picked up: the key and a box of rounds; hurt; moved; the vault's door part-way open.
    Touch(Actor_FindByAcadId(2));
    Touch(Actor_FindByAcadId(3));
    ASSERT_EQ(Count("ikey"), 1);
    ASSERT_EQ(Count("iammo"), 10);
    Player_Damage(Player(), 2.5f, 1);
    const float health = Player()->health;
    ASSERT_LT(health, 10.0f);
    Actor_SetPosition(player, 12.0f, 0.0f, 22.0f, player->sector);
    player->yaw = 4096;
    const int keySlot = Player_FindItem(Player(), "ikey");
    Sector_PostEvent(ById(0x20), player, 32, 7);
    for (int i = 0; i < 8; ++i) Tick();
    const float opening = ById(0x20)->ceilingY;
    ASSERT_GT(opening, ById(0x20)->floorY);
    ASSERT_LT(opening, ById(0x20)->floorY + 16.0f);
    const std::string slot = SaveSlot(1);
    const Bytes saved = Load(slot);
    ASSERT_GT(saved.size(), 100u);

    // Quit the level; then load the slot through the game's restore state.
    Main_UnloadLevel();
    ASSERT_EQ(LoadedLevel, nullptr);
    ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
    main_CorePass();
    ASSERT_NE(LoadedLevel, nullptr);
    ASSERT_NE(Player(), nullptr);
    ASSERT_NE(Player()->actor, nullptr);
    player = Player()->actor;
    EXPECT_FLOAT_EQ(player->x, 12.0f);
    EXPECT_FLOAT_EQ(player->z, 22.0f);
    EXPECT_EQ(player->yaw, 4096);
    EXPECT_FLOAT_EQ(Player()->health, health);
    EXPECT_EQ(Player_CountItems(Player()), 2);
    EXPECT_EQ(Player_FindItem(Player(), "ikey"), keySlot);
    EXPECT_EQ(Count("iammo"), 10);
    EXPECT_EQ(Actor_FindByAcadId(2), nullptr); // taken before the save
    EXPECT_EQ(Actor_FindByAcadId(3), nullptr);
    EXPECT_NE(Actor_FindByAcadId(5), nullptr); // the health still lies there
    EXPECT_FLOAT_EQ(ById(0x20)->ceilingY, opening);

    // Read back and written again: the same file.
    EXPECT_EQ(Load(SaveSlot(2)), saved);

    // The game goes on: the door opens the rest of the way; a quit and a fresh start of the
    // level bring its key back.
    for (int i = 0; i < 40; ++i) Tick();
    EXPECT_FLOAT_EQ(ById(0x20)->ceilingY, ById(0x20)->floorY + 16.0f);
    Main_UnloadLevel();
    ASSERT_EQ(Main_StartLevel("demo", 1), 0);
    EXPECT_NE(Actor_FindByAcadId(2), nullptr);
}

// The level's AI nodes are not in the saved game: loading it makes them again from the level's
// objects (and nothing else), so an enemy that held a node holds it again.
TEST_F(SaveDemoTest, ALoadedGameHasTheLevelsNodesAndTheEnemyKeepsItsNode)
{
    auto nodes = []()
    {
        std::vector<std::array<float, 4>> out;
        for (AINode* n = Node_First(); n; n = Node_Next(n))
            out.push_back({float(n->type), n->x, n->z, float(n->sector ? n->sector->index : -1)});
        return out;
    };
    const auto made = nodes();
    ASSERT_EQ(made.size(), 7u);
    Actor* enemy = Actor_FindByAcadId(6);
    ASSERT_NE(enemy, nullptr);
    auto* record = reinterpret_cast<LogicRecord*>(enemy->logicData);
    ASSERT_NE(record, nullptr);
    AINode* cover = Node_Next(Node_First()); // the second cover node, by the crate of dynamite
    record->nodeRef = static_cast<int32_t>(Node_GetRef(cover));
    const std::string slot = SaveSlot(1);
    const size_t actors = []
    {
        size_t n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext) ++n;
        return n;
    }();

    Main_UnloadLevel();
    EXPECT_EQ(Node_First(), nullptr);
    ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
    main_CorePass();
    ASSERT_NE(LoadedLevel, nullptr);
    EXPECT_EQ(nodes(), made);
    size_t restored = 0;
    for (Actor* a = Actor_First(); a; a = a->worldNext) ++restored;
    EXPECT_EQ(restored, actors); // the objects made no actors of their own
    enemy = Actor_FindByAcadId(6);
    ASSERT_NE(enemy, nullptr);
    record = reinterpret_cast<LogicRecord*>(enemy->logicData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Node_FromRef(static_cast<uint32_t>(record->nodeRef)), Node_Next(Node_First()));
    EXPECT_NE(Node_First()->visible, 0u);
}

// A pushed game popped back while the level played in between has a power-up running: the pop
// closes that level first, so the restore finds no power-up of the old level, and the pushed
// game's own power-up comes back with it.
TEST_F(SaveDemoTest, APoppedGameClosesTheLevelThatRanWithAPowerUpFirst)
{
    Touch(Actor_FindByAcadId(2));
    Player_StartStarTask(); // running in the pushed game
    ASSERT_TRUE(Player()->star);
    snprintf(PushedLevelName, sizeof(PushedLevelName), "demo");
    Shell_SetGameState(4);
    main_CorePass();
    ASSERT_TRUE(GameFlags & GAME_PUSHED);
    ASSERT_NE(LoadedLevel, nullptr);
    // The level played in between: its player gets a star of its own.
    for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
    ASSERT_NE(Player()->actor, nullptr);
    Player_StartStarTask();
    ASSERT_TRUE(Player()->star);
    EXPECT_EQ(Player_FindItem(Player(), "ikey"), 0); // keys stay with the level they open

    ASSERT_EQ(Main_RequestPopGame(), 0);
    main_CorePass();
    EXPECT_FALSE(GameFlags & GAME_PUSHED);
    ASSERT_NE(LoadedLevel, nullptr);
    ASSERT_NE(Player(), nullptr);
    ASSERT_NE(Player()->actor, nullptr);
    EXPECT_NE(Player_FindItem(Player(), "ikey"), 0);
    EXPECT_TRUE(Player()->star);
    EXPECT_EQ(Actor_FindByAcadId(2), nullptr);
}

// A restore refused part way through the modules' blocks (a slot whose checksum holds but whose
// blocks end early, after the level's and the world's records came back), then a new game,
// then a good slot: the refused restore left nothing of its own behind, so the new game and the
// good slot's restore find only their own records.
// Each damaged slot runs as its own test (a restore, a new game and a good restore of the demo
// level each): cut slots with a valid checksum, then slots with one bit flipped, which the
// checksum refuses before anything is replaced.
class SaveDemoDamagedTest : public SaveDemoTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SaveDemoDamagedTest, ARefusedRestoreThenANewGameThenAGoodSlot)
{
    Actor* player = Player()->actor;
    Actor_SetPosition(player, 12.0f, 0.0f, 22.0f, player->sector);
    const std::string good = SaveSlot(1);
    const Bytes saved = Load(good);
    ASSERT_GT(saved.size(), 200u);
    const size_t body = saved.size() - 4; // without the checksum
    std::vector<Bytes> damaged;
    for (size_t cut : {body / 2, body * 3 / 4, body * 7 / 8, body - 40, body - 4})
    {
        Bytes bad(saved.begin(), saved.begin() + std::ptrdiff_t(cut));
        uint8_t seal[4];
        Bytes_PutU32(seal, Bytes_Crc32(bad.data(), bad.size()));
        bad.insert(bad.end(), seal, seal + 4);
        damaged.push_back(bad);
    }
    for (size_t at : {size_t(60), body / 2, body - 1})
    {
        Bytes bad = saved;
        bad[at] ^= 0x10;
        damaged.push_back(bad);
    }
    const int cut = GetParam();
    ASSERT_LT(size_t(cut), damaged.size());
    const Bytes& bad = damaged[size_t(cut)];
    char path[MAIN_NAME_FIELD];
    Main_MakeSlotName(2, path, sizeof(path));
    std::string real = path;
    for (char& c : real)
        if (c == '\\') c = '/';
    {
        std::ofstream out(real, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
    // The front end stopped meanwhile: the refusal's popup and the main menu the ended game goes
    // back to would wait for a player.
    IFace_SysShutdown();
    ASSERT_EQ(Main_RequestRestore(path), 0);
    main_CorePass();
    EXPECT_EQ(GameFlags & GAME_WORLD_LOADED, 0u);
    for (int i = 0; i < 3; ++i) main_CorePass(); // the game ends
    Main_CloseGame();
    ASSERT_EQ(IFace_SysStartup(), 0);

    StartNewGame();
    for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
    ASSERT_NE(Player(), nullptr);
    ASSERT_NE(Player()->actor, nullptr);
    for (int i = 0; i < 5; ++i) Pass();

    ASSERT_EQ(Main_RequestRestore(good.c_str()), 0);
    main_CorePass();
    ASSERT_NE(LoadedLevel, nullptr);
    ASSERT_NE(Player(), nullptr);
    ASSERT_NE(Player()->actor, nullptr);
    EXPECT_FLOAT_EQ(Player()->actor->x, 12.0f);
    EXPECT_FLOAT_EQ(Player()->actor->z, 22.0f);
    EXPECT_EQ(Load(SaveSlot(3)), saved);
    for (int i = 0; i < 5; ++i) Pass();
}
INSTANTIATE_TEST_SUITE_P(Slots, SaveDemoDamagedTest, ::testing::Range(0, 8));
} // namespace
