// Stand-ins for the modules that are not written yet, all in this file and its source, under
// the names those modules will have, grouped by owner. Each is small and honest: it does what
// the game needs while the owner is missing (the menus have nothing to choose, so the player can
// only close the game; sessions cannot be set up; popups log their title line and take their
// first item; movies play through the movie driver without subtitles, keys or credits; there is
// no network protocol, no level content and no player). When an owner is written, its group is
// deleted here; a group left behind clashes with the owner at link time.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "util/src/sysserv.h"
#include "win/src/level.h"

// Modules of the module tables and the per-level lists that exist only by name: their lifecycle
// entries log the usual lines and do nothing else; their per-level open and close succeed.
// clang-format off
#define STANDIN_MODULES(X) \
    X(Info) \
    X(IFace) \
    X(Enemy) \
    X(Shot) \
    X(Inv) \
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
    X(Enemy) \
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

// ---- IFace, IFDialog, Info, Screen, Map, Misc, MuScript and the movie player (front end) ----

void IFace_RunMainMenu(void);
int IFace_HostGame(const char* playerName);
int IFace_JoinGame(const char* hostAddress, const char* playerName);
int IFace_StartFromLobby(void);
int IFace_GameMenuPopup(void);
void IFace_RunOptionsMenu(void);
int IFace_QuitPopup(void);
const char* IFace_LoadGameMenu(void);
int IFace_PopupMenu(const char* const* texts);
// The host tells the driver the session's new description (players, level, game).
void IFace_PostSessionDescription(void);
void IFace_MessagePopup(const char* text);
void* IFace_OpenPlayerSetupDialog(void);
void IFace_FillPlayerList(void* dialog);
void IFace_SetPlayerCharacterText(void* dialog);
void* IFace_BeginCharacterPick(void);
int IFace_RunCharacterPick(void* pick);
int IFace_EndCharacterPick(void* pick);
void IFace_LevelSummary(uint32_t first, uint32_t second);
void IFace_MultiplayerResults(void);
int IFace_GetInvincibility(void);

// The dialogs and fonts that driver screens use through DriverServices.
void* IFDialog_Open(void* procedure, void* controls, const char* picture, const char* palette);
int IFDialog_Update(void* dialog);
int IFDialog_Close(void* dialog);
int IFDialog_SendMessage(void* dialog, int control, int kind, const char* text, int value);
const uintptr_t* IFace_GetFontHandles(void);   // the front end's four font handles
const int32_t* IFace_GetFontLineHeights(void); // and their line heights
// Alt+P: the pause popup; 0 shows it.
int IFace_PausePopup(int resume);
void IFDialog_Backdrop(int op, int first, int second);

void Info_PostMessage(int32_t id);
// Applies the sound and music volume settings (a record of the volume screen, or null: the
// stored settings).
void IFace_ApplyVolumes(void* record);
// The text of a message-table id; 0 and an empty buffer when it is unknown.
int Info_GetText(int32_t id, char* buffer, uint32_t size);

void Screen_SetBorder(void* picture);
void Screen_Invalidate(void);
void Map_SetBackground(void* picture);
void* Map_GetBackground(void);

void Movie_Play(const char* name, uint32_t flags);
void Movie_PlayWithCredits(const char* name, uint32_t flags, const char* credits, uint32_t time);
// A story text scrolled over a picture until the player goes on (a recipe's TEXT entry).
void Misc_ShowTextScreen(const char* text, const char* picture);
void Music_SysProcess(void* script);

// ---- DeadReck (multiplayer protocol) --------------------------------------------

// The game configuration's option bits (bit 0 the first game option).
int Server_GetGameOptions(void);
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

// ---- Texture3D (3D-card textures, level content) ------------------------------------------

struct WaxCell;
// A costume cell's card texture slot word; sets the cell's two texture extents.
uint32_t Texture3D_GetCelTexture(WaxCell* cell);
// Releases the card copy of a texture or a costume cell (their handles) and clears its word.
void Texture3D_FreeTexture(MHANDLE texture);
void Texture3D_FreeCelTexture(MHANDLE cell);

// ---- Level and Player (level content, gameplay) ------------------------

// The object a trigger named as the place to report back to, as a saved game stores it: its
// type bits and a two-word reference; and the object such a reference names (null when none).
int Player_FindItem(void* player, const char* name); // the slot, 0 when not held
int Player_PickupItem(void* player, const char* name, int slot);
// An item count raised in a slot, capped at the item's maximum.
void Player_AddItemCount(void* player, int slot, int32_t amount);
// The player's item with this USE_ID (null when not held), its fail and use sounds, and the
// removal of the item in the player's current slot (keys of elevators and triggers).
void* Player_FindItemByUseId(void* player, int32_t useId);
DigiSound* Player_GetItemFailSound(void* item);
DigiSound* Player_GetItemUseSound(void* item);
void Player_RemoveCurrentItem(void* player);

// ---- what walls, collision and physics ask of level content (Texture, Wax, Obj3DO, Elevator),
// gameplay (FX, Misc), the engine (Planes) and dead reckoning (DeadReck) ----------

struct Actor;
struct CollideFrame;
struct Sector;
struct Texture;
struct Wall;
void FX_SpawnSmallSplash(Sector* sector, const float position[3], int local);
void FX_PlayPullSound(Actor* actor);
void FX_StopPullSound(Actor* actor);
void FX_UpdateRailSound(Actor* actor, float distance, float speed, const float position[3]);
void Planes_InvalidateSector(Sector* sector);
void DeadReck_RecordWallVertices(Wall* wall);
float* DeadReck_GetTravelled(Actor* actor); // the dead-reckoning record's distance, or null
void Player_RemoveItemByName(void* player, const char* name);
// ---- Render (the engine's statistics) ---------------------------------------------------

// The nine words: peak active clip windows and their limit, wall edges and theirs, wall windows
// and theirs, windows added by one sector and theirs, and the sectors visited last frame.
void Render_GetStats(uint32_t stats[9]);
// Triangles of walls, floors and ceilings, and sky sent to the 3D card in the last frame.
int32_t Render_GetWallTriCount(void);
int32_t Render_GetPlaneTriCount(void);
int32_t Render_GetSkyTriCount(void);
