// Stand-ins for the modules that are not written yet, all in this file and its source, under
// the names those modules will have, grouped by owner. Each is small and honest: it does what
// the game needs while the owner is missing (the menus have nothing to choose, so the player can
// only close the game; sessions cannot be set up; popups log their title line and take their
// first item; movies play through the movie driver without subtitles, keys or credits; there is
// no network protocol, no level content and no player). When an owner is written, its group is
// deleted here; a group left behind clashes with the owner at link time.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// Modules of the module tables and the per-level lists that exist only by name: their lifecycle
// entries log the usual lines and do nothing else; their per-level open and close succeed.
// clang-format off
#define STANDIN_MODULES(X) \
    X(Wax) \
    X(Obj3DO) \
    X(Info) \
    X(Player) \
    X(Eskar) \
    X(Item) \
    X(Physics) \
    X(Collide) \
    X(IFace) \
    X(Enemy) \
    X(Shot) \
    X(Inf) \
    X(Inv) \
    X(Weapon) \
    X(DeadReck) \
    X(Screen) \
    X(Server) \
    X(Slope) \
    X(Misc) \
    X(FX) \
    X(MuScript) \
    X(Texture3D) \
    X(Level) \
    X(Gen) \
    X(DB) \
    X(Elevator) \
    X(Trigger) \
    X(Atx) \
    X(Logic) \
    X(Node)
#define STANDIN_LEVEL_ENTRIES(X) \
    X(Misc) \
    X(Server) \
    X(Node) \
    X(Actor) \
    X(FX) \
    X(Logic) \
    X(Enemy) \
    X(Gen) \
    X(Elevator) \
    X(Weapon) \
    X(Shot) \
    X(DB) \
    X(Trigger) \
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
// Alt+T, Alt+V and Alt+M: flip a mode setting; the new state.
int Misc_ToggleTextMode(void);
int Misc_ToggleVoiceMode(void);
int Misc_ToggleMusicMode(void);
void Music_SysProcess(void* script);

// ---- Server and DeadReck (multiplayer protocol) --------------------------------------------

int Server_IsActive(void);
// The team-game state names no holder any more for a client that left.
void Server_ClearHolder(uint32_t client);
// The periodic broadcast of the team-game state.
void Server_PostCritical(void);
// The host's game settings a heartbeat report carries.
uint32_t Server_GetGameStartTime(void);
const char* Server_GetGameName(void);
uint32_t Server_GetMaxPlayers(void);
// A player's dead-reckoning record: the time of its last post (null when there is none).
uint32_t* DeadReck_GetInfo(void* actor);
void DeadReck_PostActorInfo(void* actor);
void DeadReck_RefreshArchitecture(void);
void Server_ProcessRequests(void);
void Server_FlushRequests(void);
void Server_ResetGame(void);
void Server_ClearGameState(void);
int Server_RequestGameInfo(void);          // 0 when the request was sent
int Server_RequestStartPosition(int team); // 0 when sent
int DeadReck_ProcessRequests(void);

// ---- Dbm (network object database) -----------------------------------------------------------

// The world database's side of the client table and scores, and its timed broadcasts.
void Dbm_PostFragUpdate(void);
void Dbm_SortScores(void);
void Dbm_AddClient(uint32_t client);
void Dbm_RemoveClient(uint32_t client);
void Dbm_ClearScore(uint32_t client);
void Dbm_ClearTeamScores(void);
// A comment line (chat, server texts) as a PostComment to a destination.
void Dbm_SendComment(const char* text, uint32_t destination);
void Dbm_PostObjectList(void);
void Dbm_PostGameConfiguration(void);
// An actor's flags and its team (the low four bits of its logic class).
uint32_t Actor_GetFlags(void* actor);
uint32_t Actor_GetTeam(void* actor);
// The player list, an actor's network id and logic class, moving and deleting actors, and the
// level's sectors by index.
void* Actor_FirstPlayer(void);
void* Actor_NextPlayer(void* actor);
uint32_t Actor_GetNid(void* actor);
uint32_t Actor_GetLogicClass(void* actor);
void Actor_SetLogicClass(void* actor, uint32_t logicClass);
void Actor_SetPosition(void* actor, void* sector, const float position[3]);
void Actor_Delete(void* actor);
void* DB_GetSectorByIndex(uint32_t index);
void Dbm_ProcessRequests(void);
void Dbm_Reset(void);
void Dbm_FreeAll(void);

// ---- Level, Item, Player and DB (level content, gameplay, world database) ------------------

// The loaded level's palette number, and the switch to another one (force: always re-send).
uint32_t Level_GetPalette(void* level);
void Level_ChangePalette(void* level, uint32_t palette, int force);
// The object a trigger named as the place to report back to, as a saved game stores it: its
// type bits and a two-word reference; and the object such a reference names (null when none).
uint32_t Level_DescribeSpawnClient(void* level, void* client, uint32_t reference[2]);
void* Level_FindSpawnClient(void* level, uint32_t type, const uint32_t reference[2]);
int DB_PostEvent(void* target, void* source, uint32_t event, uint32_t a, uint32_t b, uint32_t c);
// Item files: opened by name, keys read by name (0 when found, 1 when not).
void* Item_LoadItem(const char* name);
int Item_GetDataStr(void* item, const char* key, char* buffer, int size);
int Item_GetDataInt(void* item, const char* key, int32_t* value);
int Player_FindItem(void* player, const char* name); // the slot, 0 when not held
int Player_PickupItem(void* player, const char* name, int slot);
void Player_RemoveItemByName(void* player, const char* name);
// An item's actor made at a place, with a given network id.
void* Misc_CreateActorFromItem(const char* item, void* sector, const float position[3],
                               uint32_t kind, uint32_t nid, uint32_t flags);
