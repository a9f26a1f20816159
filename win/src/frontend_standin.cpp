// Stand-ins for the front end until it is written (see frontend.h).
#include "win/src/frontend.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/src/display.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/res.h"

#include "win/src/main.h"
#include "win/src/mainlevel.h"
#include "win/src/platform.h"
#include "win/src/services.h"

namespace
{
// Answers the front end's calls with fixed results, so that the game loop can run without menus:
// dialogs and popups return 0 or null at once, and some texts go to the services log. The only
// state kept between calls is two opaque picture pointers, set by their setters. Movie playback
// does real work: it finds the file, opens the driver, pauses the music, keeps the palette, runs
// the frame loop and then undoes those steps.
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

// Only the first text is logged. A null table, a null first entry or absent services skip the log,
// and the answer is 0 either way.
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
    // One less than the stored number: a CharacterId of 3 is reported as 2.
    return CharacterId - 1; // the character already chosen
}

void IFace_LevelSummary(uint32_t, uint32_t) {}
void IFace_MultiplayerResults(void)
{
    if (pServices) pServices->LogMessage("Multiplayer results\n");
}

int IFace_GetInvincibility(void)
{
    // The default stands if the registry read leaves the buffer alone. The comparison is exact, so
    // "y" or "Yes" counts as off.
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

// Plays a "knx" movie through the movie driver, frame by frame into the front buffer, until
// it ends or the game is closed; subtitles, keys and credits wait for the movie player.
void Movie_Play(const char* name, uint32_t flags)
{
    const char* given = name ? name : "";
    char path[512];
    // A name the resource search does not find is tried as a path as it stands, cut to 511
    // characters.
    if (!Res_FindFilePath(given, path, sizeof(path))) snprintf(path, sizeof(path), "%s", given);

    MovieStartupBlock block;
    Movie_FillStartupBlock(&block, (flags & 0x40000000u) != 0);
    const char* dot = strrchr(path, '.');
    // Starts as a failure, so that a name without the "knx" extension, or a driver that does not
    // open, reaches the error log at the end.
    int result = 1;
    if (dot && strcasecmp(dot + 1, "knx") == 0 && Movie_OpenDriver("zavkinex.dll", &block) == 0)
    {
        result = 0;
        if (Movie_Allocate(0x100000, 640, 480) != 0)
        {
            Music_SysPause();
            uint32_t kept[256];
            // The movie overwrites all 256 colours, so the present ones are kept here and put back
            // after the loop.
            Display_GetPaletteRange(kept, 0, 256);
            Display_BlankBuffers(1, 1);
            Main_ProcessMessages();
            result = Movie_Open(path, flags);
            if (result == 0)
            {
                int32_t ready = 0, finished = 0, counter = 0, change = 0;
                const uint32_t* palette = nullptr;
                while (!finished && !(LoopFlags & LOOP_QUIT))
                {
                    if (Movie_ProcessFrame(&ready, &finished, &counter, &change, &palette) != 0)
                        break;
                    // The pass that reports the end draws nothing, even if it also reports a
                    // frame.
                    if (ready && !finished)
                    {
                        if (change == 2)
                        {
                            Display_BlankBuffers(0, 1);
                            Display_PageFlip();
                        }
                        if (change != 0 && palette) Display_SetPaletteRange(palette, 0, 256);
                        GraphBitmap frame{};
                        Movie_GetFrameBitmap(&frame);
                        DisplayBufferDesc front{};
                        // A failed lock loses only this frame's drawing; playback goes on with the
                        // next pass.
                        if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
                        {
                            Movie_UpdateFrame(&front);
                            Display_UnlockBuffer(DisplayBuffer_Front, &front);
                        }
                    }
                    // Runs on every completed pass, with or without a new frame, so window
                    // messages are still handled during a long movie.
                    Main_ProcessMessages();
                }
                Movie_Close();
            }
            // The buffers are blanked before the old colours return, so the last frame is not left
            // to be shown in the wrong palette.
            Display_BlankBuffers(1, 1);
            Display_SetPaletteRange(kept, 0, 256);
            Movie_Free();
            Music_SysResume();
        }
        Movie_CloseDriver();
    }
    if (result != 0 && pServices) pServices->LogError("Movie_Play: Error playing <%s>\n", given);
}

void Movie_PlayWithCredits(const char* name, uint32_t flags, const char*, uint32_t)
{
    Movie_Play(name, flags);
}

// The text scroller comes with the front end; until then the screen is passed at once.
void Misc_ShowTextScreen(const char*, const char*) {}

void Music_SysProcess(void*) {}
