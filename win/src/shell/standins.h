// Stand-ins for the modules that are not written yet, all in this file and its source, under
// the names those modules will have, grouped by owner. Each is small and honest: it does what
// the game needs while the owner is missing (the front end's screens beyond the main menu and
// its popups show nothing; sessions cannot be set up; movies play through the movie driver
// without subtitles, keys or credits). When an owner is written, its group is
// deleted here; a group left behind clashes with the owner at link time.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "contracts/driver_abi.h"
#include "db/src/sector.h"
#include "util/src/sysserv.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"

// Modules of the module tables and the per-level lists that exist only by name: their lifecycle
// entries log the usual lines and do nothing else; their per-level open and close succeed.
// clang-format off
#define STANDIN_MODULES(X) \
    X(Shot) \
    X(Weapon) \
    X(DeadReck) \
    X(Screen) \
    X(FX) \
    X(MuScript) \
    X(Texture3D) \
    X(Gen) \
    X(Node)
#define STANDIN_LEVEL_ENTRIES(X) \
    X(Node) \
    X(FX) \
    X(Gen) \
    X(Weapon) \
    X(Shot) \
    X(Screen) \
    X(Map) \
    X(MuScript) \
    X(DeadReck)
// clang-format on
#define STANDIN_DECLARE_MODULE(name)                                                               \
    int name##_SysInitialize(SystemServices* services, ModuleDesc* desc);                          \
    void name##_SysTerminate(void);                                                                \
    int name##_SysStartup(void);                                                                   \
    void name##_SysShutdown(void);
#define STANDIN_DECLARE_LEVEL_ENTRIES(name)                                                        \
    int name##_SysOpen(void);                                                                      \
    int name##_SysClose(void);
STANDIN_MODULES(STANDIN_DECLARE_MODULE)
STANDIN_LEVEL_ENTRIES(STANDIN_DECLARE_LEVEL_ENTRIES)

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
void Map_SetBackground(void* picture);
void* Map_GetBackground(void);

void Movie_Play(const char* name, uint32_t flags);
void Movie_PlayWithCredits(const char* name, uint32_t flags, const char* credits, uint32_t time);
// A story text scrolled over a picture until the player goes on (a recipe's TEXT entry).
void Misc_ShowTextScreen(const char* text, const char* picture);
void Music_SysProcess(void* script);

// ---- Gen (gameplay): the generators started with a level ----
void Gen_StartAll(void);
// ---- MuScript (front end): the level's music script ----
void MuScript_Start(uintptr_t script);
void MuScript_Stop(uintptr_t script);
// ---- Cheats: the report of a level that differs from the host's ("checksum.err") ----
void Cheats_WriteChecksumReport(uint32_t host, uint32_t own);

// ---- Shot and Weapon (gameplay): the tick's projectiles and weapons ----
void Shot_UpdateAll(void);
void Weapon_UpdateAll(void);

// ---- Cheats (shell): the cheat-code capture ----
void Cheats_Check(void);
void Cheats_StartCapture(void);
void Cheats_ResetCapture(void);

// ---- DeadReck (multiplayer protocol) --------------------------------------------

// The AI nodes' visibility lists.
void Node_LinkVisible(void);
// The sky's scroll factor of the level's settings.
// The 3D card's colour tables from the level's palette.
void Texture3D_SetPalette(Level* level);
// A player's dead-reckoning record: the time of its last post (null when there is none).
uint32_t* DeadReck_GetInfo(void* actor);
void DeadReck_PostActorInfo(void* actor);
void DeadReck_RefreshArchitecture(void);
int DeadReck_ProcessRequests(void);
// A client's pending wall changes received from the host, applied.
void DeadReck_FlushWallUpdates(void);

// ---- Texture3D (3D-card textures, level content) ------------------------------------------

struct WaxCell;
// A costume cell's card texture slot word; sets the cell's two texture extents.
uint32_t Texture3D_GetCelTexture(WaxCell* cell);
// Releases the card copy of a texture or a costume cell (their handles) and clears its word.
void Texture3D_FreeTexture(MHANDLE texture);
void Texture3D_FreeCelTexture(MHANDLE cell);

// ---- what walls, collision and physics ask of level content (Texture, Wax, Obj3DO, Elevator),
// gameplay (FX, Misc) and dead reckoning (DeadReck) ----------

struct Actor;
struct CollideFrame;
struct Sector;
struct Texture;
struct Wall;
void FX_SpawnSmallSplash(Sector* sector, const float position[3], int local);
void FX_PlayPullSound(Actor* actor);
void FX_StopPullSound(Actor* actor);
void FX_UpdateRailSound(Actor* actor, float distance, float speed, const float position[3]);
void DeadReck_RecordWallVertices(Wall* wall);
float* DeadReck_GetTravelled(Actor* actor); // the dead-reckoning record's distance, or null
