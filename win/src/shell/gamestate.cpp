// The game-state machine and the core loop: each pass pumps the window messages, services the
// network, sounds and music, then runs one step of the current game state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/src/dbm.h"
#include "util/src/kbd.h"
#include "util/src/network.h"
#include "util/src/task.h"
#include "win/src/content/level.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/cheats.h"
#include "win/src/shell/standins.h"
#include "win/src/frontend/muscript.h"
#include "util/src/sound.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/multiplayer/heartbeat.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/misc.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/rcp.h"
#include "win/src/shell/services.h"

// Every pass of the loop runs one step chosen by GameState; in game states 0 and 1 ScenarioState
// picks the step further. main_CoreLoop sets the starting pair and repeats main_CorePass until it
// returns 0. Handlers and menus mostly just select a new pair, which a later step acts on, so the
// last selection made before that step wins. Waits for the host push the current pair on
// StateStack and fall back to it once StateDeadline has passed. A game ends through game state 8,
// whose step, Main_CloseGame, tears everything down and returns to 0-0, where the main menu opens.
int32_t ScenarioState = 0;
int32_t PrevScenarioState = 0;
uint32_t FrameCounter = 0;
// Set to 1 just before the state step and back to 0 at the head of the next pass.
// Main_BackgroundService ticks the world only while it is 1, so the service call at the head of a
// pass does not tick, but one made from inside a step can.
uint32_t StepRunning = 0;
uint32_t LevelSummary[2];
uint32_t CheatCodesOption = 1;
char RestoreFileName[MAIN_NAME_FIELD];
void* LoadedRecipe = nullptr;
// Pairs to fall back to when a wait runs out; the newest is at StateStackCount - 1.
MainStatePair StateStack[MAIN_STATE_STACK];
int32_t StateStackCount = 0;
uint32_t StateDeadline = 0;

namespace
{
constexpr uint32_t MAIN_HOST_WAIT = 5000;
void* gs_setupDialog = nullptr;
void* gs_pickScreen = nullptr;
bool gs_posted5136 = false;

bool gs_NetworkGame()
{
    return GameType == 4 || GameType == 5;
}

// The tick of a network game behind a blocking screen runs without the frame's tasks.
void gs_SimulationTick(bool withTasks)
{
    Main_TickWorld();
    if (withTasks) Main_TickTasks();
}

// The player's actor leaves the world; its record stays for the next spawn.
void gs_DeletePlayerActor()
{
    PlayerRecord* record = static_cast<PlayerRecord*>(LocalPlayer);
    if (!record) return;
    // Read before the detach, so the delete does not depend on what the detach leaves in the
    // record.
    Actor* actor = record->actor;
    Player_DetachActor(record);
    if (actor && actor->id) Actor_Delete(actor);
}

void gs_PopupPair(const char* title, const char* text)
{
    const char* texts[] = {title, text, nullptr};
    IFace_PopupMenu(texts);
}

// Result -12345 has its own pair of texts, and every other failure shares the general pair. The
// game is then marked as ended, so callers must not select another game state afterwards or the
// cleanup in Main_CloseGame would be skipped.
void gs_FailedLevelStart(int result)
{
    if (result == -12345)
        gs_PopupPair("&6140", "&6141");
    else
        gs_PopupPair("&6110", "&6111");
    Main_EndGame();
    Main_EndGame();
}

// Scenario 1 asks the pushed game, the recipe or the menu what comes next.
bool gs_Scenario(bool inGame)
{
    // A case that does not fit the current game state breaks out to the error below: scenario 0 is
    // valid only outside the game, scenario 2 only inside it.
    switch (ScenarioState)
    {
        case 0:
            if (inGame) break;
            // The menu is not opened here: main_CorePass sees the flag after the step and runs it
            // there.
            LoopFlags |= LOOP_REOPEN;
            return true;
        case 1:
            main_ProcessNextCommand();
            return true;
        case 2:
            if (!inGame) break;
            if (GameType >= 1 && GameType <= 6)
            {
                Main_DrawFrame();
                return true;
            }
            pServices->LogError("main_CoreLoop: Unknown game type %d\n", GameType);
            return false;
        case 3:
            if (!inGame) Main_UpdateLoadScreen(906, 0, 1, 0);
            // Pushes (state, 3), so the time-out sends the request again.
            if (Server_RequestGameInfo() == 0)
                Main_StackNewGameState(GameState, 4, MAIN_HOST_WAIT, 1);
            return true;
        case 4:
        {
            Main_CheckForTimeOut(MAIN_HOST_WAIT);
            if (Kbd_CheckEscape()) Main_EndGame();
            return true;
        }
        case 5:
            Main_RestoreGameDisplay();
            // Works like scenario 3: the pushed pair names scenario 5, so a time-out in scenario 6
            // leads back here and the start position is requested again.
            if (Server_RequestStartPosition(Team) == 0)
                Main_StackNewGameState(GameState, 6, MAIN_HOST_WAIT, 1);
            return true;
        case 6:
            Main_CheckForTimeOut(MAIN_HOST_WAIT);
            return true;
        case 7:
            Main_ResetDisplay();
            Main_SpawnPlayer(nullptr);
            gs_setupDialog = IFace_OpenPlayerSetupDialog();
            Main_SetScenario(8);
            return true;
        case 8:
        {
            IFace_FillPlayerList(gs_setupDialog);
            // A missing dialog counts as one closed with result 0, so a failed open ends the game
            // instead of leaving this scenario stuck.
            if (!gs_setupDialog || IFDialog_Update(static_cast<DialogState*>(gs_setupDialog)) == 0)
            {
                int result =
                    gs_setupDialog ? IFDialog_Close(static_cast<DialogState*>(gs_setupDialog)) : 0;
                gs_setupDialog = nullptr;
                if (result == 0)
                {
                    // The dialog is already closed, so scenario 2 leaves Main_CloseGame nothing to
                    // unwind.
                    Main_SetScenario(2);
                    Main_EndGame();
                }
                else
                {
                    // Result 1 lets the game class decide: with bit 2 set in its flags the team is
                    // 2, otherwise 1. The unsigned compare also sends a negative GameClass to team
                    // 1 without indexing the table. Results 2 and 3 name team 1 and team 2
                    // directly.
                    if (result == 1)
                        Team = uint32_t(GameClass) < MAIN_GAME_CLASSES &&
                                       (GameClassFlags[GameClass] & 2)
                                   ? 2
                                   : 1;
                    if (result == 2) Team = 1;
                    if (result == 3) Team = 2;
                    Main_SetScenario(6);
                    Main_ResetPlayerOptions();
                    gs_DeletePlayerActor();
                    Shell_SetGameState(0);
                    // With a level loaded, the 6 set above is replaced at once by 5, which asks
                    // the host for a start position.
                    if (LoadedLevel) Main_SetScenario(5);
                }
            }
            gs_SimulationTick(false);
            return true;
        }
        case 9:
            Main_ResetDisplay();
            gs_pickScreen = IFace_BeginCharacterPick();
            Main_SetScenario(10);
            return true;
        case 10:
            if (IFace_RunCharacterPick(gs_pickScreen) == 0)
            {
                // Nothing chosen (Esc, or a click outside the tiles) keeps the character and
                // its setting as they were.
                const int chosen = IFace_EndCharacterPick(gs_pickScreen);
                // The pick counts from 0 and CharacterId from 1, so the third tile (2) gives
                // character 3.
                if (chosen >= 0) CharacterId = chosen + 1;
                gs_pickScreen = nullptr;
                Main_RestartPlayer();
                char text[8];
                snprintf(text, sizeof(text), "%d", CharacterId);
                Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "Multiplayer",
                                     "Character", text);
                IFace_SetPlayerCharacterText(gs_setupDialog);
                Main_SetScenario(8);
            }
            gs_SimulationTick(false);
            return true;
        default:
            break;
    }
    pServices->LogError("main_CoreLoop: Unhandled scenario state %d\n", ScenarioState);
    return false;
}

// Winds the scenario back to where play began: the pick screen and the player-setup dialog
// are closed on the way. The end of a level also leaves the waits for the host (5-7).
void gs_UnwindScenario(bool levelEnd)
{
    switch (ScenarioState)
    {
        case 9:
            Main_SetScenario(8);
            break;
        case 10:
            if (gs_pickScreen) IFace_EndCharacterPick(gs_pickScreen);
            gs_pickScreen = nullptr;
            Main_SetScenario(8);
            break;
        case 8:
            if (gs_setupDialog) IFDialog_Close(static_cast<DialogState*>(gs_setupDialog));
            gs_setupDialog = nullptr;
            Main_SetScenario(2);
            break;
        case 3:
        case 4:
            Main_SetScenario(2);
            break;
        case 5:
        case 6:
        case 7:
            // Main_CloseGame passes false and needs no step back from here, because it sets
            // scenario 0 itself afterwards.
            if (levelEnd) Main_SetScenario(2);
            break;
        default:
            break;
    }
}

// Game types 1 to 3 load the whole level again. A network game keeps its level and the player's
// record: only the actor is deleted, and scenario 5 asks the host for a new start position.
bool gs_Revive()
{
    if (GameType >= 1 && GameType <= 3) return Main_RestartLevel() == 0;
    if (gs_NetworkGame())
    {
        Main_ResetPlayerOptions();
        gs_DeletePlayerActor();
        Shell_SetGameState(0);
        if (LoadedLevel) Main_SetScenario(5);
        return true;
    }
    return false;
}

// Saves the running game, then starts PushedLevelName in its place. The old level and recipe are
// released only after the save has succeeded. GAME_PUSHED is set only once the new level has
// started; from then on main_ProcessNextCommand answers the end of that level with a pop instead
// of the next story step.
bool gs_PushGame()
{
    if (GameType < 1 || GameType > 3) return false;
    if (Main_PushGame() != 0)
    {
        pServices->LogError("main_CoreLoop: Push game failed... reverting game state\n");
        // A push whose save failed has already ended the game; going back would push again.
        if (GameState != 8) Shell_SetGameState(PrevGameState);
        return true;
    }
    Main_UnloadLevel();
    Main_ReleaseRecipe();
    int result = Main_StartLevel(PushedLevelName, 1);
    if (result == 0)
    {
        snprintf(LevelName, sizeof(LevelName), "%s", PushedLevelName);
        GameFlags |= GAME_PUSHED;
        Shell_SetGameState(0);
        Main_SetScenario(5);
        return true;
    }
    if (result != -12345)
        pServices->LogError("main_CoreLoop: Start level after push game failed...\n");
    gs_FailedLevelStart(result);
    return true;
}

// The running game is closed and the session reset before the file is read, so a failed restore
// cannot return to the old game. An empty name, a file that does not open and a failed read all
// end in the same message and the end of the game.
bool gs_Restore()
{
    Main_CloseGame();
    Main_ResetGameSession();
    SysFile file = RestoreFileName[0] ? pServices->FileOpen(RestoreFileName, "rb") : nullptr;
    bool restored = false;
    if (file)
    {
        restored = Main_Restore(file, 0) == 0;
        pServices->FileClose(file);
    }
    if (!restored)
    {
        gs_PopupPair("&6112", "&6113");
        Main_EndGame();
    }
    return true;
}

// Returning false does not stop the loop; main_CorePass only logs the three state numbers.
bool gs_RunStep()
{
    switch (GameState)
    {
        case 0:
            return gs_Scenario(false);
        case 1:
            return gs_Scenario(true);
        case 2:
            return Main_EndLevelScreens() == 0;
        case 3:
            return gs_Revive();
        case 4:
            return gs_PushGame();
        case 5:
            // A pop requested while its level still runs closes that level first: the pushed
            // game's blocks rebuild the world, and the running player's power-ups must be gone.
            if (GameFlags & GAME_PUSHED) Main_UnloadLevel();
            Main_PopGame();
            return true;
        case 7:
            return gs_Restore();
        case 8:
            Main_CloseGame();
            return true;
        default:
            pServices->LogError("main_CoreLoop: Unhandled game state %d\n", GameState);
            return false;
    }
}

void gs_QuitHandling()
{
    if (gs_setupDialog) IFDialog_Close(static_cast<DialogState*>(gs_setupDialog));
    gs_setupDialog = nullptr;
    // Main_CloseGame sets GameType to 0, so when it has already run in this pass this test fails
    // and the results are not shown a second time.
    if (gs_NetworkGame() && (GameFlags & GAME_WORLD_LOADED))
    {
        Router_NetSessionStop();
        Main_ResetDisplay();
        IFace_MultiplayerResults();
    }
}
} // namespace

// Keeps one step of history: going from 2 to 8 and then to 5 leaves 8 as the previous scenario,
// and the 2 is lost.
void Main_SetScenario(int32_t scenario)
{
    PrevScenarioState = ScenarioState;
    ScenarioState = scenario;
}

// The host is asked for the game as a client would ask (the join request), and its answer
// starts the recipe; the previous scenario is left as it was.
int Main_StartLocalGame(const char* recipeFile, int32_t gameType)
{
    Server_Activate("LOCAL");
    NetGameInfo info{};
    snprintf(info.name, sizeof(info.name), "%s", recipeFile ? recipeFile : "");
    info.gameType = static_cast<uint16_t>(gameType);
    info.gameClass = 0;
    Server_SetGameInfo(&info);
    GameType = static_cast<uint32_t>(gameType);
    const int32_t previous = PrevScenarioState;
    Main_SetScenario(3);
    PrevScenarioState = previous;
    return 0;
}

void Main_ResetGameGlobals(void)
{
    GameState = PrevGameState = ScenarioState = PrevScenarioState = 0;
    GameType = 0;
    GameClass = 0;
    // The handles are dropped without being released, so a level or recipe still held must be
    // unloaded before this is called.
    LoadedLevel = nullptr;
    LoadedRecipe = nullptr;
    GameFlags |= 0x10 | 0x200;
    GameFlags &= ~(0x1u | 0x2u | 0x8u | 0x20u | 0x400u | 0x800u);
    LoopFlags &= ~(LOOP_QUIT | LOOP_REOPEN | LOOP_HOST_QUIT);
    // The mask 0x1FFFE0 covers bits 5 to 20, so the editor link's bit 0x100000 (bit 20) is cleared
    // too, while bits 2 to 4 keep their values.
    DebugFlags &= ~(0x1u | 0x2u | 0x1FFFE0u);
    Difficulty = 0x200000;
    CharacterId = 2;
    Team = 0;
    CheatCodesOption = 1;
    HeartBeatPeriod = 15;
    snprintf(LocationText, sizeof(LocationText), "Unknown");
    ExtraText[0] = 0;
    StateStackCount = 0;
    FrameCounter = 0;
    StepRunning = 0;
    gs_posted5136 = false;
}

// Pushes the current pair, then moves to the new one and sets the deadline. With reset the older
// pairs are dropped first, so the new wait has exactly one way back. A full stack returns 1 and
// leaves state, scenario and deadline as they were.
int Main_StackNewGameState(int32_t gameState, int32_t scenario, uint32_t timeout, int reset)
{
    if (reset) StateStackCount = 0;
    if (StateStackCount >= MAIN_STATE_STACK)
    {
        pServices->LogError("Main_StackNewGameState: STACK OVERFLOW\n");
        return 1;
    }
    StateStack[StateStackCount++] = {GameState, ScenarioState};
    Shell_SetGameState(gameState);
    Main_SetScenario(scenario);
    StateDeadline = pServices->Now() + timeout;
    return 0;
}

// Returns 1 while the wait goes on and 0 once it has fallen back to the pushed pair. The deadline
// is renewed at that point, so a further wait on the stack gets a full interval of its own.
int Main_CheckForTimeOut(uint32_t timeout)
{
    uint32_t now = pServices->Now();
    // The signed difference keeps working when the clock wraps: with now at 0xFFFFFF00 and a
    // deadline of 0x100 it is -512, which is still waiting. The exact moment of the deadline
    // counts as waiting too.
    if (static_cast<int32_t>(now - StateDeadline) <= 0) return 1;
    if (StateStackCount == 0)
    {
        pServices->LogError("Main_CheckForTimeOut: stack underflow!\n");
        Shell_SetGameState(0);
        Main_SetScenario(0);
        return 1;
    }
    const MainStatePair& back = StateStack[StateStackCount - 1];
    pServices->LogError("Main_CheckForTimeOut: Falling Back from state %d-%d to %d-%d\n", GameState,
                        ScenarioState, back.gameState, back.scenario);
    --StateStackCount;
    Shell_SetGameState(back.gameState);
    Main_SetScenario(back.scenario);
    StateDeadline = now + timeout;
    return 0;
}

void Main_BackgroundService(void)
{
    if (GameFlags & GAME_LOOP_RUNNING)
    {
        Router_ProcessMessages();
        DeadReck_ProcessRequests();
    }
    if (Server_IsActive())
        Server_ProcessRequests();
    else
        Server_FlushRequests();
    NetMsg_SysProcess();
    Network_UpdateStats();
    // Keeps a network world moving while a step holds up the loop. Only play and the setup and
    // pick screens tick; scenarios 3 to 7, which wait for the host or prepare the player, do not.
    if (StepRunning && (GameFlags & GAME_WORLD_LOADED) && gs_NetworkGame())
    {
        Dbm_ProcessRequests();
        bool play =
            GameState == 1 && (ScenarioState == 2 || ScenarioState == 8 || ScenarioState == 10);
        bool lobby = GameState == 0 && (ScenarioState == 8 || ScenarioState == 10);
        if (play || lobby) gs_SimulationTick(false);
    }
}

// Does the work of the head of main_CorePass for a screen that runs its own loop. Called from
// inside a step, it finds StepRunning at 1, so a network game goes on behind the screen.
void Main_ModalService(void)
{
    Main_ProcessMessages();
    Main_BackgroundService();
    Sound_Update(pServices->Now());
    if ((GameFlags & GAME_WORLD_LOADED) && LoadedLevel) Music_SysProcess(Main_LevelMusicScript());
}

int main_CorePass(void)
{
    // A pending quit stops the loop here, except in states 8 and 2: their step still has to close
    // the game or finish the level, and the second quit test below then ends the loop.
    if ((LoopFlags & LOOP_QUIT) && GameState != 8 && GameState != 2) return 0;
    StepRunning = 0;
    Main_ProcessMessages();
    Main_BackgroundService();
    Sound_Update(pServices->Now());
    if ((GameFlags & GAME_WORLD_LOADED) && LoadedLevel) Music_SysProcess(Main_LevelMusicScript());

    StepRunning = 1;
    if (!gs_RunStep())
        pServices->LogError("main_CoreLoop: Type %d, Game State %d, Scenario State %d\n", GameType,
                            GameState, ScenarioState);
    if (LoopFlags & LOOP_REOPEN)
    {
        Main_OpenArchives(0);
        if (CommandLineFlags[MAIN_OPT_BATCH])
        {
            // The autoplay file is read by the gameplay utilities, which are not written yet.
            CommandLineFlags[MAIN_OPT_BATCH] = 0;
        }
        else
        {
            Main_ResetDisplay();
            IFace_RunMainMenu();
        }
        // Cleared after the menu, so a request raised while it was open is dropped; if the menu
        // leaves the states at 0-0, scenario 0 raises it again on the next pass.
        LoopFlags &= ~LOOP_REOPEN;
    }
    if (FrameCounter > 4)
    {
        if (Display3DFailed && !gs_posted5136)
        {
            gs_posted5136 = true;
            Info_PostMessage(5136);
        }
        // Until FrameCounter passes 4 the request is not lost: the flag stays set and the menu
        // opens on a later pass.
        if (LoopFlags & LOOP_GAME_MENU)
        {
            Main_GameMenu();
            if (GameType != 4 && GameType != 5 && GameType != 6)
            {
                if (IFace_GetInvincibility())
                    PlayerOptionFlags |= 0x4;
                else
                    PlayerOptionFlags &= ~0x4u;
            }
        }
    }
    if (LoopFlags & LOOP_QUIT)
    {
        gs_QuitHandling();
        StepRunning = 0;
        return 0;
    }
    Dbm_ProcessRequests();
    Main_ProcessMessages();
    Main_HandleKeys();
    return 1;
}

int main_CoreLoop(void)
{
    GameFlags |= GAME_LOOP_RUNNING;
    StateStackCount = 0;
    GameType = 0;
    GameClass = 0;
    Shell_SetGameState(0);
    Main_SetScenario(0);
    // A recipe named on the command line is a single-player recipe game whose story starts at
    // once, instead of the main menu.
    if (CommandLineFlags[MAIN_OPT_RCP] && LoadedRecipe)
    {
        GameType = 1;
        // The first step then runs main_ProcessNextCommand. The session reset below clears
        // GAME_PUSHED, so that call goes to the recipe and not to a pop.
        Main_SetScenario(1);
        // A single player asks its own host for each level's start, as on the level road.
        Main_ResetGameSession();
        Server_Activate("LOCAL");
        Main_BeginGame(nullptr); // the story's player, placed by each of its levels
    }
    bool go = true;
    // Host comes before join and join before lobby when several are given. If the chosen one
    // fails, neither the level start nor the loop below runs.
    if (CommandLineFlags[MAIN_OPT_HOST])
        go = IFace_HostGame(PlayerName) != 0;
    else if (CommandLineFlags[MAIN_OPT_JOIN])
        go = IFace_JoinGame(HostAddress, PlayerName) != 0;
    else if (CommandLineFlags[MAIN_OPT_LOBBY])
        go = IFace_StartFromLobby() != 0;
    if (go && CommandLineFlags[MAIN_OPT_LEVEL])
    {
        Main_ResetGameSession();
        Router_NetSessionStart();
        Server_Activate("LOCAL"); // the single player asks its own host for a start
        Main_BeginGame(nullptr);
        int result = Main_StartLevel(LevelName, 1);
        if (result == 0)
        {
            CheatCodesOption = 1;
            GameType = 3;
            Main_SetScenario(5);
        }
        else
            gs_FailedLevelStart(result);
    }
    while (go && main_CorePass())
    {
    }
    StepRunning = 0;
    GameFlags &= ~GAME_LOOP_RUNNING;
    return 0;
}

void Main_EnterReviveState(void)
{
    // The local player's inventory is given back by the player module once it exists.
    Sound_StopAll();
    Shell_SetGameState(3);
}

// Only asks for the pop, which the next step carries out. Returns 1 and changes nothing when no
// game is pushed.
int Main_RequestPopGame(void)
{
    if (!(GameFlags & GAME_PUSHED)) return 1;
    Shell_SetGameState(5);
    return 0;
}

// Only marks the game as ended; the teardown happens in the next step. Selecting another game
// state before then cancels it.
void Main_EndGame(void)
{
    if (Main_LoadScreenOpen()) Main_EndLoadScreen();
    Shell_SetGameState(8);
}

// Builds the local player and, when a recipe is named, makes it the current story. A null or empty
// name keeps the recipe and scenario as they are. The old recipe and the old player record are
// each released only after their replacement exists, so a failed load returns 1 with the old one
// still in place.
int Main_BeginGame(const char* recipe)
{
    if (recipe && recipe[0])
    {
        const ResHandle loaded = Res_Alloc(RCP_RESOURCE_TYPE, recipe);
        if (!loaded) return 1;
        Main_ReleaseRecipe();
        LoadedRecipe = reinterpret_cast<void*>(loaded);
        Main_SetScenario(1);
    }
    // Indexed directly by CharacterId, so entry 0 only fills the place: id 3 gives cidlante.itm
    // and 'L'. A network game with id 2, or an id outside 1 to 6, takes cidmulwi.itm and keeps the
    // letter 'U'.
    static const struct
    {
        const char* name;
        uint8_t letter;
    } kCharacters[] = {{"cidulwin.itm", 'U'}, {"cidkorva.itm", 'K'}, {"cidulwin.itm", 'U'},
                       {"cidlante.itm", 'L'}, {"cidrukel.itm", 'R'}, {"cidtad.itm", 'T'},
                       {"cidorla.itm", 'O'}};
    const char* name = "cidulwin.itm";
    uint8_t letter = 'U';
    if (gs_NetworkGame()) IFace_ReadCharacter();
    if (gs_NetworkGame() && (CharacterId < 1 || CharacterId > 6 || CharacterId == 2))
        name = "cidmulwi.itm";
    else if (CharacterId >= 1 && CharacterId <= 6)
    {
        name = kCharacters[CharacterId].name;
        letter = kCharacters[CharacterId].letter;
    }
    PlayerRecord* record = Main_StartPlayer(name, letter);
    if (!record) return 1;
    if (LocalPlayer) Player_Free(static_cast<PlayerRecord*>(LocalPlayer));
    LocalPlayer = record;
    if (GameType == 5) Server_SetHeartBeat(1);
    return 0;
}

void Main_ResetGameSession(void)
{
    PushedLevelName[0] = 0;
    // The flags are cleared without unloading anything, which is why gs_Restore closes the game
    // before it calls this.
    GameFlags &= ~(GAME_PUSHED | GAME_WORLD_LOADED);
    memset(GameStats, 0, sizeof(GameStats));
    BadgeLevel = 1;
    Main_ResetPlayerOptions();
    PlayerOptionFlags &= ~0x200u;
    if (Rcp_GetModuleMode() == RCP_MODULE_CINEMATICS) Rcp_SetModuleMode(RCP_MODULE_ALL);
    Router_NetSessionStart();
    Cheats_ResetCapture();
}

void Main_ReleaseRecipe(void)
{
    if (!LoadedRecipe) return;
    Res_Free(reinterpret_cast<ResHandle>(LoadedRecipe));
    // Makes a second call do nothing. Main_CloseGame relies on this when a pushed level fails to
    // start, since gs_PushGame has already released the recipe.
    LoadedRecipe = nullptr;
}

int Main_RestartLevel(void)
{
    char name[MAIN_NAME_FIELD];
    snprintf(name, sizeof(name), "%s", LevelName);
    Main_UnloadLevel();
    // The level is started by its name up to the first dot: "abc.xyz" becomes "abc". The cut is
    // made in the copy, so LevelName stays whole.
    char* dot = strchr(name, '.');
    if (dot) *dot = 0;
    int result = Main_StartLevel(name, 1);
    if (result == 0)
    {
        Shell_SetGameState(0);
        Main_SetScenario(5);
        if (IFace_GetInvincibility())
            PlayerOptionFlags |= 0x4;
        else
            PlayerOptionFlags &= ~0x4u;
        return 0;
    }
    gs_FailedLevelStart(result);
    // Also 0 on failure, because the message has been shown and the end of the game is already
    // selected; gs_Revive has nothing more to report.
    return 0;
}

void Main_RestartPlayer(void)
{
    gs_DeletePlayerActor();
    if (LocalPlayer) Player_Free(static_cast<PlayerRecord*>(LocalPlayer));
    // Cleared before Main_BeginGame, which frees the record LocalPlayer points to and would
    // otherwise free this one twice.
    LocalPlayer = nullptr;
    Main_BeginGame(nullptr);
    Main_SpawnPlayer(nullptr);
}

int Main_EndLevelScreens(void)
{
    StateStackCount = 0;
    gs_UnwindScenario(true);
    bool summary = false;
    // Unloading clears the world-loaded flag, so the network test is taken first.
    bool networkResults = gs_NetworkGame() && (GameFlags & GAME_WORLD_LOADED);
    if (LoadedLevel)
    {
        const MHANDLE level = static_cast<MHANDLE>(LoadedLevel);
        // The flag is read under the lock and before the unload, because the summary is shown only
        // after the level is gone.
        summary = (static_cast<const Level*>(pServices->HandleLock(level))->flags & 1) != 0;
        pServices->HandleUnlock(level);
        Main_UnloadLevel();
    }
    if (GameType == 2 && summary)
    {
        Main_ResetDisplay();
        IFace_LevelSummary(LevelSummary[0], LevelSummary[1]);
    }
    if (networkResults)
    {
        Router_NetSessionStop();
        IFace_MultiplayerResults();
    }
    Shell_SetGameState(0);
    // A level that ended in play goes from scenario 2 to 1, so the next step asks
    // main_ProcessNextCommand what follows.
    if (ScenarioState == 2) Main_SetScenario(1);
    return 0;
}

// A pushed game comes first: it is popped before any story continues. Otherwise the loaded recipe
// takes its next step, and with neither the states return to 0-0 and the main menu.
int main_ProcessNextCommand(void)
{
    Main_UnloadLevel();
    if (GameFlags & GAME_PUSHED)
        Shell_SetGameState(5);
    else if (LoadedRecipe)
        Rcp_StepStory(static_cast<MHANDLE>(LoadedRecipe));
    else
    {
        Shell_SetGameState(0);
        Main_SetScenario(0);
    }
    return 0;
}

namespace
{
// In a network game the clock runs on: the local player's actor stops and is reported at the
// next chance, so that the others see it stop.
void gs_StopLocalActorForPeers()
{
    if (!gs_NetworkGame()) return;
    Actor* actor = Player_GetActor(LocalPlayer);
    if (!actor) return;
    actor->velX = actor->velY = actor->velZ = 0.0f;
    DeadReck_AddActor(actor);
}
} // namespace

void Main_PauseGame(void)
{
    if (!gs_NetworkGame()) Services_PauseClock(1);
    gs_StopLocalActorForPeers();
    pServices->LogStatus("Pause Game Succeded");
}

void Main_ResumeGame(void)
{
    // Must give the same answer as the test in Main_PauseGame, so GameType must not switch between
    // network and single play while the game is paused.
    if (!gs_NetworkGame()) Services_PauseClock(0);
    pServices->LogStatus("Resume Game Succeded");
}

void Main_GameMenu(void)
{
    gs_StopLocalActorForPeers();
    IFDialog_Backdrop(0, 0, 0);
    while (LoopFlags & LOOP_GAME_MENU)
    {
        // Cleared before the popup, so the loop ends after one choice unless something sets it
        // again, as a cancelled quit does to bring the menu back.
        LoopFlags &= ~LOOP_GAME_MENU;
        switch (IFace_GameMenuPopup())
        {
            case 1:
                Main_EnterReviveState();
                break;
            case 2:
                if (CommandLineFlags[MAIN_OPT_HOST] || CommandLineFlags[MAIN_OPT_JOIN] ||
                    CommandLineFlags[MAIN_OPT_LOBBY])
                    LoopFlags |= LOOP_QUIT;
                Main_EndGame();
                break;
            case 3:
                Main_ResetDisplay();
                IFace_RunOptionsMenu();
                break;
            case 4:
            {
                const auto* player = static_cast<const PlayerRecord*>(LocalPlayer);
                if ((GameFlags & GAME_NO_SAVE) || (player && (player->stateFlags & PLAYER_DEAD)))
                    break;
                Main_ResetDisplay();
                const char* description = nullptr;
                GraphBitmap picture{};
                const char* name = IFace_SaveGameMenu(&description, &picture);
                if (name) Main_SaveGame(name, description, &picture);
                break;
            }
            case 5:
            {
                if (GameFlags & GAME_NO_SAVE) break;
                Main_ResetDisplay();
                const char* name = IFace_LoadGameMenu();
                if (name)
                {
                    // The name is kept because the restore does not happen here: gs_Restore opens
                    // this file in the next step, after the menu has closed.
                    snprintf(RestoreFileName, sizeof(RestoreFileName), "%s", name);
                    Shell_SetGameState(7);
                }
                break;
            }
            case 6:
                if (IFace_QuitPopup() == -1)
                    LoopFlags |= LOOP_GAME_MENU;
                else
                    Main_EndGame();
                break;
            default:
                break;
        }
    }
    IFDialog_Backdrop(2, GameState == 8 ? 1 : 0, 0);
    if (GameState != 8)
    {
        if (ScenarioState >= 7 && ScenarioState <= 10)
            Main_ResetDisplay();
        else
            Main_RestoreGameDisplay();
    }
}

int Main_CloseGame(void)
{
    // Both facts are taken first: the unload clears the world-loaded flag and GameType is set to 0
    // below, yet the results screen at the end depends on them.
    bool network = gs_NetworkGame();
    bool world = (GameFlags & GAME_WORLD_LOADED) != 0;
    StateStackCount = 0;
    gs_UnwindScenario(false);
    Main_UnloadLevel();
    Main_ReleaseRecipe();
    if (LocalPlayer) Player_Free(static_cast<PlayerRecord*>(LocalPlayer));
    LocalPlayer = nullptr;
    if (Rcp_GetModuleMode() == RCP_MODULE_CINEMATICS) Rcp_SetModuleMode(RCP_MODULE_ALL);
    Router_NetSessionStop();
    StateStackCount = 0;
    GameType = 0;
    Shell_SetGameState(0);
    Main_SetScenario(0);
    Cheats_ResetCapture();
    if (network && world)
    {
        Main_ResetDisplay();
        GameFlags &= ~GAME_3D_ACTIVE;
        IFace_MultiplayerResults();
    }
    // Selected again after the results screen, so nothing it changed carries over into the next
    // pass.
    Shell_SetGameState(0);
    Main_SetScenario(0);
    if (CommandLineFlags[MAIN_OPT_HOST] || CommandLineFlags[MAIN_OPT_JOIN] ||
        CommandLineFlags[MAIN_OPT_LOBBY])
        LoopFlags |= LOOP_QUIT;
    return 1;
}
