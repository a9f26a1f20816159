#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "eng/src/db/planes.h"
#include "stepped_clock.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"

namespace
{
class GameStateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Main_ResetGameGlobals();
        Main_ResetCommandLineGlobals();
        LoopFlags = 0;
        GameFlags = 0;
        ts.EnableHandleHeap(256);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Res), TEST_MODULE(FileUtil)}));
        // The front end initialised, not started: a popup asked for logs its title.
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
    }
    std::string Errors() { return ts.Log(LogChannel::Error); }
    TestServices ts;
};

// The end credits follow the game's own end (the menu's quit); a closed window or a program the
// system ends shows none, nor does a story that plays only its levels.
TEST_F(GameStateTest, TheEndCreditsFollowOnlyTheGamesOwnEnd)
{
    const SteppedHostClock clock(50); // the fade takes its time
    const struct
    {
        uint32_t flags;
        int32_t mode;
        bool credits;
    } cases[] = {{LOOP_QUIT, 0, true},
                 {LOOP_QUIT, 1, true},
                 {LOOP_QUIT | LOOP_HOST_QUIT, 0, false},
                 {LOOP_QUIT, 2, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags * 10 + uint32_t(c.mode));
        LoopFlags = c.flags;
        ASSERT_EQ(Rcp_SetModuleMode(c.mode), 0);
        ts.ClearLog();
        Main_PlayEndCredits();
        // Played: the loop's quit is taken back for the credits' own loop, and they ask for
        // their music script (not in this test's data).
        EXPECT_EQ((LoopFlags & LOOP_QUIT) == 0, c.credits);
        EXPECT_EQ(ts.AllLog().find("xcredits.msc") != std::string::npos, c.credits) << ts.AllLog();
    }
    Rcp_SetModuleMode(0);
}

// The menu's single-player game: this machine's request server is active (the game's own
// request reaches it through the network queue, which the end-to-end games run), the game type
// is set, the loop goes to the game, and the previous scenario is left as it was.
TEST_F(GameStateTest, ALocalGameIsAskedOfThisMachinesHost)
{
    Main_SetScenario(7);
    Main_SetScenario(2);
    ASSERT_EQ(Main_StartLocalGame("story.rcp", 1), 0);
    EXPECT_TRUE(Server_IsActive());
    EXPECT_EQ(GameType, 1u);
    EXPECT_EQ(ScenarioState, 3);
    EXPECT_EQ(PrevScenarioState, 7);
}

TEST_F(GameStateTest, EleventhPushOverflowsAndChangesNothing)
{
    for (int i = 0; i < MAIN_STATE_STACK; ++i)
        ASSERT_EQ(Main_StackNewGameState(0, 3 + (i % 2), 5000, 0), 0);
    int32_t state = GameState, scenario = ScenarioState;
    EXPECT_EQ(Main_StackNewGameState(1, 2, 5000, 0), 1);
    EXPECT_EQ(Errors(), "Main_StackNewGameState: STACK OVERFLOW\n");
    EXPECT_EQ(GameState, state);
    EXPECT_EQ(ScenarioState, scenario);
    EXPECT_EQ(StateStackCount, MAIN_STATE_STACK);
    EXPECT_EQ(Main_StackNewGameState(1, 2, 5000, 1), 0); // reset empties it first
    EXPECT_EQ(StateStackCount, 1);
}

TEST_F(GameStateTest, TimeOutFallsBackOneStateAndArmsANewDeadline)
{
    ts.SetTime(1000);
    Main_SetScenario(5);
    Main_StackNewGameState(0, 6, 5000, 1);
    EXPECT_EQ(Main_CheckForTimeOut(5000), 1);
    ts.AdvanceTime(5000);
    EXPECT_EQ(Main_CheckForTimeOut(5000), 1); // the deadline itself has not passed
    ts.AdvanceTime(1);
    EXPECT_EQ(Main_CheckForTimeOut(5000), 0);
    EXPECT_EQ(Errors(), "Main_CheckForTimeOut: Falling Back from state 0-6 to 0-5\n");
    EXPECT_EQ(ScenarioState, 5);
    EXPECT_EQ(PrevScenarioState, 6);
    EXPECT_EQ(StateDeadline, 11001u);
}

TEST_F(GameStateTest, TimeOutWithAnEmptyStackResetsToTheStart)
{
    Shell_SetGameState(1);
    Main_SetScenario(6);
    StateDeadline = 0;
    ts.SetTime(10);
    EXPECT_EQ(Main_CheckForTimeOut(5000), 1);
    EXPECT_EQ(Errors(), "Main_CheckForTimeOut: stack underflow!\n");
    EXPECT_EQ(GameState, 0);
    EXPECT_EQ(ScenarioState, 0);
}

TEST_F(GameStateTest, UnhandledStatesAreLoggedAndTheLoopGoesOn)
{
    struct Case
    {
        int32_t state, scenario, type;
        const char* log;
    } cases[] = {
        {6, 0, 0,
         "main_CoreLoop: Unhandled game state 6\nmain_CoreLoop: Type 0, Game State 6, Scenario "
         "State 0\n"},
        {9, 1, 0,
         "main_CoreLoop: Unhandled game state 9\nmain_CoreLoop: Type 0, Game State 9, Scenario "
         "State 1\n"},
        {1, 0, 0,
         "main_CoreLoop: Unhandled scenario state 0\nmain_CoreLoop: Type 0, Game State 1, "
         "Scenario State 0\n"},
        {0, 2, 0,
         "main_CoreLoop: Unhandled scenario state 2\nmain_CoreLoop: Type 0, Game State 0, "
         "Scenario State 2\n"},
        {0, 11, 0,
         "main_CoreLoop: Unhandled scenario state 11\nmain_CoreLoop: Type 0, Game State 0, "
         "Scenario State 11\n"},
        {1, 2, 7,
         "main_CoreLoop: Unknown game type 7\nmain_CoreLoop: Type 7, Game State 1, Scenario "
         "State 2\n"},
        {3, 0, 6, "main_CoreLoop: Type 6, Game State 3, Scenario State 0\n"},
    };
    for (const Case& c : cases)
    {
        ts.ClearLog();
        GameState = c.state;
        ScenarioState = c.scenario;
        GameType = c.type;
        EXPECT_EQ(main_CorePass(), 1);
        EXPECT_EQ(Errors(), c.log);
    }
}

TEST_F(GameStateTest, QuitDuringLevelEndOrCloseRunsThatStepFirst)
{
    for (int32_t state : {2, 8})
    {
        Main_ResetGameGlobals();
        GameState = state;
        ScenarioState = 2;
        LoopFlags = LOOP_QUIT;
        EXPECT_EQ(main_CorePass(), 0);
        EXPECT_EQ(GameState, 0) << state; // the step ran: both lead back to state 0
        EXPECT_EQ(main_CorePass(), 0);
    }
    Main_ResetGameGlobals();
    GameState = 1;
    ScenarioState = 2;
    GameType = 3;
    LoopFlags = LOOP_QUIT;
    EXPECT_EQ(main_CorePass(), 0);
    EXPECT_EQ(FrameCounter, 0u); // in play the quit ends the loop before the frame
}

TEST_F(GameStateTest, ThreeDFailedMessageFollowsTheFailureOnly)
{
    // The message lines show the post: message 5136 of a one-line table.
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
    ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Info_AddTableLine("5136 0: \"no 3D\""), INFO_LINE_KEPT);
    auto posts = [&]
    {
        int n = 0;
        for (int i = 0; i < INFO_LINES; ++i) n += strcmp(Info_GetLines()[i].text, "no 3D") == 0;
        return n;
    };
    // 3D opened, then the front end took the display: nothing failed.
    Display3DFailed = 0;
    GameFlags = GAME_3D_WANTED;
    GameState = 6; // a state with nothing to do, so the pass reaches the frame checks
    FrameCounter = 5;
    main_CorePass();
    EXPECT_EQ(posts(), 0);
    // 3D was wanted and could not be used: said once.
    Display3DFailed = 1;
    GameFlags = 0;
    main_CorePass();
    main_CorePass();
    EXPECT_EQ(posts(), 1);
}

TEST_F(GameStateTest, NetworkLevelEndShowsTheResults)
{
    const MHANDLE level = ts->HandleAlloc(sizeof(Level)); // the level's flags are read
    memset(ts->HandleLock(level), 0, sizeof(Level));
    ts->HandleUnlock(level);
    for (uint32_t type : {5u, 4u, 3u})
    {
        ts.ClearLog();
        GameType = type;
        GameFlags = GAME_WORLD_LOADED;
        LoadedLevel = level;
        GameState = 2;
        ScenarioState = 2;
        EXPECT_EQ(Main_EndLevelScreens(), 0);
        EXPECT_EQ(ts.Log(LogChannel::Message).find("Multiplayer results\n") != std::string::npos,
                  type != 3)
            << type;
        EXPECT_EQ(GameFlags & GAME_WORLD_LOADED, 0u);
        EXPECT_EQ(GameState, 0);
        EXPECT_EQ(ScenarioState, 1);
    }
    LoadedLevel = nullptr;
    ts->HandleFree(level);
}

// A recipe game's level whose flags ask for it ends with the summary; other games and levels
// without the flag do not.
TEST_F(GameStateTest, ARecipeLevelWithItsFlagEndsWithTheSummary)
{
    const MHANDLE level = ts->HandleAlloc(sizeof(Level));
    struct Case
    {
        uint32_t type, flags;
        bool summary;
    };
    for (const Case& c :
         {Case{2, 1, true}, Case{2, 0, false}, Case{1, 1, false}, Case{3, 1, false}})
    {
        ts.ClearLog();
        GameType = c.type;
        GameFlags = GAME_WORLD_LOADED;
        Level* record = static_cast<Level*>(ts->HandleLock(level));
        memset(record, 0, sizeof(Level));
        record->flags = c.flags;
        ts->HandleUnlock(level);
        LoadedLevel = level;
        GameState = 2;
        ScenarioState = 2;
        EXPECT_EQ(Main_EndLevelScreens(), 0);
        EXPECT_EQ(ts.Log(LogChannel::Message).find("Level summary\n") != std::string::npos,
                  c.summary)
            << c.type << " " << c.flags;
        EXPECT_EQ(GameState, 0);
    }
    LoadedLevel = nullptr;
    ts->HandleFree(level);
}

TEST_F(GameStateTest, StartStateAsksForTheMenuThroughTheReopenFlag)
{
    EXPECT_EQ(main_CorePass(), 1);
    EXPECT_EQ(LoopFlags & LOOP_REOPEN, 0u); // set by scenario 0, handled in the same pass
    EXPECT_EQ(Disc, 0);
    EXPECT_EQ(GameState, 0);
    EXPECT_EQ(ScenarioState, 0);
}

TEST_F(GameStateTest, CommandLineLevelThatCannotLoadEndsTheGame)
{
    CommandLineFlags[MAIN_OPT_LEVEL] = 1;
    snprintf(LevelName, sizeof(LevelName), "test.lvt");
    LoopFlags = 0;
    // The level cannot load yet: the popup, the game ends, the close leads back to 0/0; a
    // scripted quit then ends the loop.
    Main_StackNewGameState(0, 0, 0, 1);
    LoopFlags = LOOP_QUIT;
    main_CoreLoop();
    EXPECT_NE(ts.Log(LogChannel::Warning).find("Popup: &6110"), std::string::npos);
    EXPECT_NE(Errors().find("Main_LoadLevel: Failed to load level file <test.lvt>.\n"),
              std::string::npos);
    EXPECT_EQ(GameState, 0);
    EXPECT_EQ(GameFlags & GAME_LOOP_RUNNING, 0u);
}

TEST_F(GameStateTest, LevelListsRunInOrderAndMatchEachOther)
{
    int open = 0, close = 0;
    while (SysOpenList[open]) ++open;
    while (SysCloseList[close]) ++close;
    EXPECT_EQ(open, MAIN_LEVEL_MODULES);
    EXPECT_EQ(close, MAIN_LEVEL_MODULES);
    EXPECT_EQ(Main_RunLevelList(SysOpenList), 0);
    EXPECT_EQ(Main_RunLevelList(SysCloseList), 0);
    static int calls = 0;
    static const MainLevelFunc stops[] = {[]() { return ++calls, 0; }, []() { return ++calls, 7; },
                                          []() { return ++calls, 0; }, nullptr};
    EXPECT_EQ(Main_RunLevelList(stops), 7);
    EXPECT_EQ(calls, 2);
}
} // namespace

// The clock of a network game runs on while paused: the local player's actor stops and is
// reported at the next chance. Alone, pausing leaves it as it is.
TEST(GameStatePauseTest, PausingANetworkGameStopsThePlayersActorForThePeers)
{
    TestServices ts;
    ts.EnableHandleHeap(256);
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List), TEST_MODULE(Symbol), TEST_MODULE(Cmm),
                                  TEST_MODULE(Slope), TEST_MODULE(DB), TEST_MODULE(DeadReck)}));
    ASSERT_EQ(DB_SysOpen(), 0);
    ASSERT_EQ(Actor_SysOpen(), 0);
    Actor* actor = Actor_New();
    ASSERT_NE(actor, nullptr);
    actor->logicClass = LOGIC_PLAYER;
    PlayerRecord record{};
    record.actor = actor;
    LocalPlayer = &record;
    for (uint32_t type : {0u, 5u})
    {
        SCOPED_TRACE(type);
        GameType = type;
        actor->velX = 5;
        Main_PauseGame();
        EXPECT_EQ(actor->velX, type == 5 ? 0.0f : 5.0f);
        EXPECT_EQ(actor->deadReck != nullptr, type == 5);
        Main_ResumeGame();
    }
    EXPECT_TRUE(actor->deadReck->flags & DEADRECK_POST_NOW);
    LocalPlayer = nullptr;
    GameType = 0;
}
