// Stand-ins of the front end's modules, which are not written yet,
// under the names those modules will have, grouped by owner; the stand-ins of lower layers'
// modules are in those layers' folders (included here for the shell). Each is small and honest:
// it does what the game needs while the owner is missing (the front end's screens beyond the
// main menu and its popups show nothing; sessions cannot be set up; movies play through the
// movie driver without subtitles, keys or credits). When an owner is written, its group is
// deleted here; a group left behind clashes with the owner at link time. The front end's group
// stays in the shell's folder while it still leans on the shell's loop (the menu's frame of
// service, the movie's message pump).
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "contracts/driver_abi.h"
#include "db/src/sector.h"
#include "util/src/sysserv.h"
#include "util/src/standins.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/content/standins.h"
#include "win/src/gameplay/standins.h"

// Modules of the module tables and the per-level lists that exist only by name: their lifecycle
// entries log the usual lines and do nothing else; their per-level open and close succeed.
// clang-format off
#define STANDIN_MODULES(X) \
    X(Screen) \
    X(MuScript)
#define STANDIN_LEVEL_ENTRIES(X) \
    X(Screen) \
    X(Map) \
    X(MuScript)
// clang-format on
STANDIN_MODULES(MODULE_STANDIN_DECLARE)
STANDIN_LEVEL_ENTRIES(MODULE_STANDIN_DECLARE_LEVEL)

// ---- IFace's other screens, IFDialog, Screen, Map, Misc, MuScript and the movie player ----

int IFace_HostGame(const char* playerName);
int IFace_JoinGame(const char* hostAddress, const char* playerName);
int IFace_StartFromLobby(void);
const char* IFace_LoadGameMenu(void);
// The host tells the driver the session's new description (players, level, game).
void IFace_PostSessionDescription(void);
void* IFace_OpenPlayerSetupDialog(void);
void IFace_FillPlayerList(void* dialog);
void IFace_SetPlayerCharacterText(void* dialog);
void* IFace_BeginCharacterPick(void);
int IFace_RunCharacterPick(void* pick);
int IFace_EndCharacterPick(void* pick);
void IFace_LevelSummary(uint32_t first, uint32_t second);
void IFace_MultiplayerResults(void);

// The dialogs and fonts that driver screens use through DriverServices.
void* IFDialog_Open(void* procedure, void* controls, const char* picture, const char* palette);
int IFDialog_Update(void* dialog);
int IFDialog_Close(void* dialog);
int IFDialog_SendMessage(void* dialog, int control, int kind, const char* text, int value);
const uintptr_t* IFace_GetFontHandles(void);   // the front end's four font handles
const int32_t* IFace_GetFontLineHeights(void); // and their line heights
void IFDialog_Backdrop(int op, int first, int second);

// Applies the sound and music volume settings (a record of the volume screen, or null: the
// stored settings).
void IFace_ApplyVolumes(void* record);
void IFace_CloseAllDialogs(void);
// The seven on/off switches of the multiplayer set-up (bits 0-6).
uint32_t IFace_GetGameSwitches(void);
void IFace_SetGameSwitches(uint32_t bits);

void Screen_SetBorder(void* picture);
void* Screen_GetBorder(void);
// Marks the in-game screen for a full redraw (the frame drawer's counter, three frames).
void Screen_Invalidate(void);
// What the play frame draws around and over the view, into the locked display buffer: the
// status panel, the border outside the view rectangle (tiled from the border picture), a
// picture tiled the same way, the automap, the view weapon, crosshair, inventory, scores and
// the message lines.
void Screen_DrawStatusPanel(void);
void Screen_SetStatusMode(int32_t mode);
void Screen_DrawBorder(GraphBitmap* bitmap, const GraphRect* rect);
void Screen_TileBorder(GraphBitmap* bitmap, const GraphRect* rect, void* picture);
struct View;
void Screen_DrawMap(View* view, GraphBitmap* bitmap, const GraphRect* rect);
void Screen_DrawViewWeapon(GraphBitmap* bitmap, const GraphRect* rect);
void Screen_DrawCrosshair(GraphBitmap* bitmap, const GraphRect* rect);
void Screen_DrawInventory(GraphBitmap* bitmap, const GraphRect* rect);
void Screen_DrawScores(GraphBitmap* bitmap, const GraphRect* rect);
int32_t Screen_GetStatusMode(void);
// The status panel's redraw, and the automap while it is on the view.
void Screen_InvalidateStatus(void);
void Map_SetBackground(void* picture);
void* Map_GetBackground(void);
void Map_SetOnScreen(int mode);
int Map_IsOnScreen(void);
void Map_Close(void);
// The automap's commands and debug switches (the cheat codes use commands 14 and 15).
struct Actor;
void Map_DoCommand(View* view, void* level, Actor* actor, int command);
void Map_ToggleProbe(void);
void Map_ToggleLabels(void);

void Movie_Play(const char* name, uint32_t flags);
void Movie_PlayWithCredits(const char* name, uint32_t flags, const char* credits, uint32_t time);
// A story text scrolled over a picture until the player goes on (a recipe's TEXT entry).
void Misc_ShowTextScreen(const char* text, const char* picture);
void Music_SysProcess(void* script);

// ---- MuScript (front end): the level's music script ----
void MuScript_Start(uintptr_t script);
void MuScript_Stop(uintptr_t script);
// ---- DeadReck: its queue of the router, read and dropped while dead reckoning is missing ----
int DeadReck_ProcessRequests(void);
