// The game states, the scenarios and the core loop.
#pragma once
#include <cstdint>

#include "util/src/shellstate.h"
#include "win/src/shell/main_options.h"

extern int32_t ScenarioState;
extern int32_t PrevScenarioState;
extern uint32_t FrameCounter;
extern uint32_t StepRunning;
extern uint32_t LevelSummary[2];
extern uint32_t CheatCodesOption;
extern char RestoreFileName[MAIN_NAME_FIELD];
extern char AutoplayName[MAIN_NAME_FIELD]; // the "batch" file, apart from the recipe name

// The recipe the shell holds (the 'RCPB' resource handle, or null) and the local player.
extern void* LoadedRecipe;
// Frees the loaded recipe's resource (one use) and forgets it; nothing when none is loaded.
void Main_ReleaseRecipe(void);

constexpr int MAIN_STATE_STACK = 10;
struct MainStatePair
{
    int32_t gameState;
    int32_t scenario;
};
extern MainStatePair StateStack[MAIN_STATE_STACK];
extern int32_t StateStackCount;
extern uint32_t StateDeadline;

void Main_SetScenario(int32_t scenario);
// The menu's single-player game: this machine's request server runs the recipe as a host runs a
// joiner's, and the menus give way to it; 0 when set up.
int Main_StartLocalGame(const char* recipeFile, int32_t gameType);
int main_CoreLoop(void);
// One pass of the loop; 0 when the loop should end.
int main_CorePass(void);
// CharacterId from the user's setting "Multiplayer\\Character" (1..6, else 2), written back;
// the pick screen's choice is stored there, so a network game starts as the player picked.
void Main_BackgroundService(void);
void Main_ModalService(void);
int Main_StackNewGameState(int32_t gameState, int32_t scenario, uint32_t timeout, int reset);
int Main_CheckForTimeOut(uint32_t timeout);
void Main_EnterReviveState(void);
int Main_RequestPopGame(void);
void Main_EndGame(void);
int Main_BeginGame(const char* recipe);
void Main_ResetGameSession(void);
int Main_RestartLevel(void);
void Main_RestartPlayer(void);
int Main_EndLevelScreens(void);
int main_ProcessNextCommand(void);
void Main_PauseGame(void);
void Main_ResumeGame(void);
void Main_GameMenu(void);
// Every game-state global back to its start value (start-up step 7 of the services).
void Main_ResetGameGlobals(void);
