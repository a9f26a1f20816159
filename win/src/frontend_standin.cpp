// Stand-ins for the front end until it is written (see frontend.h).
#include "win/src/frontend.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "win/src/main.h"
#include "win/src/platform.h"
#include "win/src/services.h"

namespace
{
void* frontend_border = nullptr;
void* frontend_mapBack = nullptr;
} // namespace

void IFace_RunMainMenu(void)
{
    // A menu without pictures: one frame of service, paced like a drawn menu, so the loop comes
    // back to the menu until the game is closed.
    Main_ModalService();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

int IFace_HostGame(const char*)
{
    return 0;
}

int IFace_JoinGame(const char*, const char*)
{
    return 0;
}

int IFace_StartFromLobby(void)
{
    return 0;
}

int IFace_GameMenuPopup(void)
{
    return 0;
}

void IFace_RunOptionsMenu(void) {}

int IFace_QuitPopup(void)
{
    return 0;
}

const char* IFace_LoadGameMenu(void)
{
    return nullptr;
}

int IFace_PopupMenu(const char* const* texts)
{
    if (texts && texts[0] && pServices) pServices->LogWarning("Popup: %s\n", texts[0]);
    return 0;
}

void IFace_MessagePopup(const char* text)
{
    if (text && pServices) pServices->LogWarning("Popup: %s\n", text);
}

void* IFace_OpenPlayerSetupDialog(void)
{
    return nullptr;
}

void IFace_FillPlayerList(void*) {}
void IFace_SetPlayerCharacterText(void*) {}

void* IFace_BeginCharacterPick(void)
{
    return nullptr;
}

int IFace_RunCharacterPick(void*)
{
    return 0;
}

int IFace_EndCharacterPick(void*)
{
    return CharacterId - 1; // the character already chosen
}

void IFace_LevelSummary(uint32_t, uint32_t) {}
void IFace_MultiplayerResults(void) {}

int IFace_GetInvincibility(void)
{
    char value[8] = "N";
    Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), "Cheats", "Invincibility", value,
                         sizeof(value));
    return strcmp(value, "Y") == 0 ? 1 : 0;
}

int IFDialog_Update(void*)
{
    return 0;
}

int IFDialog_Close(void*)
{
    return 0;
}

void IFDialog_Backdrop(int, int, int) {}

void Info_PostMessage(int32_t id)
{
    if (pServices) pServices->LogMessage("Message %d\n", id);
}

void Screen_SetBorder(void* picture)
{
    frontend_border = picture;
}

void Screen_Invalidate(void) {}

void Map_SetBackground(void* picture)
{
    frontend_mapBack = picture;
}

void* Map_GetBackground(void)
{
    return frontend_mapBack;
}

void Movie_Play(const char* name, uint32_t)
{
    // No movie driver exists yet, so every movie fails as a missing driver does.
    if (pServices) pServices->LogError("Movie_Play: Error playing <%s>\n", name ? name : "");
}

void Movie_PlayWithCredits(const char* name, uint32_t flags, const char*, uint32_t)
{
    Movie_Play(name, flags);
}

void Music_SysProcess(void*) {}
