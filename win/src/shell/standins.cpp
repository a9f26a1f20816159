// Stand-ins for the modules not written yet (see standins.h), grouped by owner.
#include "win/src/shell/standins.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "eng/src/cel.h"
#include "util/src/display.h"
#include "util/src/module.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

// ---- modules that exist only by name ----

STANDIN_MODULES(MODULE_STANDIN_DEFINE)
STANDIN_LEVEL_ENTRIES(MODULE_STANDIN_DEFINE_LEVEL)

// ---- front end ----

namespace
{
void* frontend_border = nullptr;
void* frontend_mapBack = nullptr;
int32_t frontend_statusMode = 2;
} // namespace

int IFace_HostGame(const char*) { return 0; }
int IFace_JoinGame(const char*, const char*) { return 0; }
int IFace_StartFromLobby(void) { return 0; }
const char* IFace_LoadGameMenu(void) { return nullptr; }

void IFace_PostSessionDescription(void) {}

void* IFace_OpenPlayerSetupDialog(void) { return nullptr; }
void IFace_FillPlayerList(void*) {}
void IFace_SetPlayerCharacterText(void*) {}
void* IFace_BeginCharacterPick(void) { return nullptr; }
int IFace_RunCharacterPick(void*) { return 0; }
int IFace_EndCharacterPick(void*) { return CharacterId - 1; } // the character already chosen
void IFace_LevelSummary(uint32_t, uint32_t) {}
void IFace_MultiplayerResults(void)
{
    if (pServices) pServices->LogMessage("Multiplayer results\n");
}

// Without the dialog engine a driver screen cannot open: an open gives 0 and a step reports the
// dialog closed.
void* IFDialog_Open(void*, void*, const char*, const char*) { return nullptr; }
int IFDialog_Update(void*) { return 0; }
int IFDialog_SendMessage(void*, int, int, const char*, int) { return 0; }

// No fonts are loaded before the front end starts.
const uintptr_t* IFace_GetFontHandles(void) { return nullptr; }
const int32_t* IFace_GetFontLineHeights(void) { return nullptr; }
int IFDialog_Close(void*) { return 0; }
void IFDialog_Backdrop(int, int, int) {}

// There is no volume screen yet: the sound module reads the stored volumes when it opens.
void IFace_ApplyVolumes(void*) {}

void IFace_CloseAllDialogs(void) {}

namespace
{
uint32_t frontend_gameSwitches = 0;
} // namespace
uint32_t IFace_GetGameSwitches(void) { return frontend_gameSwitches; }
void IFace_SetGameSwitches(uint32_t bits) { frontend_gameSwitches = bits; }

void Screen_SetBorder(void* picture)
{
    frontend_border = picture;
}

void* Screen_GetBorder(void) { return frontend_border; }

void Screen_Invalidate(void)
{
    FullRedrawCount = 3;
}

void Screen_DrawStatusPanel(void) {}
void Screen_SetStatusMode(int32_t mode) { frontend_statusMode = mode; }
int32_t Screen_GetStatusMode(void) { return frontend_statusMode; }
void Screen_DrawMap(View*, GraphBitmap*, const GraphRect*) {}
void Screen_DrawViewWeapon(GraphBitmap*, const GraphRect*) {}
void Screen_DrawCrosshair(GraphBitmap*, const GraphRect*) {}
void Screen_DrawInventory(GraphBitmap*, const GraphRect*) {}
void Screen_DrawScores(GraphBitmap*, const GraphRect*) {}

// The border is the border picture repeated over the display outside the view rectangle.
void Screen_TileBorder(GraphBitmap* bitmap, const GraphRect* rect, void* picture)
{
    if (!bitmap || !rect || !picture) return;
    const GraphBitmap* tile = static_cast<const GraphBitmap*>(pServices->HandleLock(static_cast<MHANDLE>(picture)));
    const uint8_t* pixels = tile->pixels ? static_cast<const uint8_t*>(pServices->HandleLock(static_cast<MHANDLE>(tile->pixels))) : nullptr;
    auto* out = static_cast<uint8_t*>(bitmap->pixels);
    const int32_t width = bitmap->width, rows = bitmap->height;
    if (pixels && out && tile->width > 0 && tile->height > 0 && bitmap->bytesPerPixel == 1)
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const bool inside = x >= rect->x && x < rect->x + rect->width && y >= rect->y && y < rect->y + rect->height;
                if (!inside) out[size_t(y) * size_t(width) + size_t(x)] = pixels[size_t(y % tile->height) * size_t(tile->width) + size_t(x % tile->width)];
            }
    if (tile->pixels) pServices->HandleUnlock(static_cast<MHANDLE>(tile->pixels));
    pServices->HandleUnlock(static_cast<MHANDLE>(picture));
}

void Screen_DrawBorder(GraphBitmap* bitmap, const GraphRect* rect)
{
    Screen_TileBorder(bitmap, rect, frontend_border);
}

void Map_SetBackground(void* picture)
{
    frontend_mapBack = picture;
}

void* Map_GetBackground(void) { return frontend_mapBack; }

// There is no status panel or automap to draw yet: nothing to redraw, the map is never shown.
void Screen_InvalidateStatus(void) {}
void Map_SetOnScreen(int) {}
int Map_IsOnScreen(void) { return 0; }
void Map_Close(void) {}
// Without an automap there is nothing for its commands and switches to act on.
void Map_DoCommand(View*, void*, Actor*, int) {}
void Map_ToggleProbe(void) {}
void Map_ToggleLabels(void) {}

// Plays a "knx" movie through the movie driver, frame by frame into the front buffer, until
// it ends or the game is closed; subtitles, keys and credits wait for the movie player.
void Movie_Play(const char* name, uint32_t flags)
{
    const char* given = name ? name : "";
    char path[512];
    if (!Res_FindFilePath(given, path, sizeof(path))) snprintf(path, sizeof(path), "%s", given);

    MovieStartupBlock block;
    Movie_FillStartupBlock(&block, (flags & 0x40000000u) != 0);
    const char* dot = strrchr(path, '.');
    int result = 1;
    if (dot && strcasecmp(dot + 1, "knx") == 0 && Movie_OpenDriver("zavkinex.dll", &block) == 0)
    {
        result = 0;
        if (Movie_Allocate(0x100000, 640, 480) != 0)
        {
            Music_SysPause();
            uint32_t kept[256];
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
                        if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
                        {
                            Movie_UpdateFrame(&front);
                            Display_UnlockBuffer(DisplayBuffer_Front, &front);
                        }
                    }
                    Main_ProcessMessages();
                }
                Movie_Close();
            }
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


// ---- music scripts: none exist yet ----

void MuScript_Start(uintptr_t) {}
void MuScript_Stop(uintptr_t) {}

// ---- dead reckoning ----

// Without dead reckoning its queue is read and dropped, so it does not fill the router's heap.
int DeadReck_ProcessRequests(void)
{
    MHANDLE h;
    while ((h = Router_GetMessage(NET_CLASS_DEADRECK)) != nullptr) Router_FreeMessage(h);
    return 1; // not connected
}

// clang-format on
