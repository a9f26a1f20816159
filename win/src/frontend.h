// What the shell calls of the front end (menus, popups, dialogs, the status screen, the automap,
// message lines, movies and music scripts). Until the front end is written these are small
// stand-ins in frontend_standin.cpp: the menus have nothing to choose, so the player can only
// close the game; sessions cannot be set up; popups log their title line and take their first
// item; message lines and the results screen log that they were shown; movies play through the
// movie driver without subtitles, keys or credits.
#pragma once
#include <cstdint>

void IFace_RunMainMenu(void);
int IFace_HostGame(const char* playerName);
int IFace_JoinGame(const char* hostAddress, const char* playerName);
int IFace_StartFromLobby(void);
int IFace_GameMenuPopup(void);
void IFace_RunOptionsMenu(void);
int IFace_QuitPopup(void);
const char* IFace_LoadGameMenu(void);
int IFace_PopupMenu(const char* const* texts);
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

int IFDialog_Update(void* dialog);
int IFDialog_Close(void* dialog);
void IFDialog_Backdrop(int op, int first, int second);

void Info_PostMessage(int32_t id);

void Screen_SetBorder(void* picture);
void Screen_Invalidate(void);
void Map_SetBackground(void* picture);
void* Map_GetBackground(void);

void Movie_Play(const char* name, uint32_t flags);
void Movie_PlayWithCredits(const char* name, uint32_t flags, const char* credits, uint32_t time);
// A story text scrolled over a picture until the player goes on (a recipe's TEXT entry).
void Misc_ShowTextScreen(const char* text, const char* picture);
void Music_SysProcess(void* script);
