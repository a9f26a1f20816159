// Stand-ins for the modules not written yet (see standins.h), grouped by owner.
#include "win/src/shell/standins.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "eng/src/cel.h"
#include "eng/src/eview.h"
#include "win/src/frontend/map.h"
#include "win/src/gameplay/player.h"
#include "util/src/display.h"
#include "util/src/module.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

#include "win/src/shell/main_options.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/mainframe.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/screenweapon.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

// ---- modules that exist only by name ----

STANDIN_MODULES(MODULE_STANDIN_DEFINE)
STANDIN_LEVEL_ENTRIES(MODULE_STANDIN_DEFINE_LEVEL)

// ---- front end ----


const char* IFace_LoadGameMenu(void) { return nullptr; }

// The taunt key: stored taunt -n sent as a chat line, or the chat line opened at the bottom of
// the screen (n: the taunt it edits, 0 for a chat message).
void IFace_Taunt(int n)
{
    IFaceNetLinks* N = IFace_GetNetLinks();
    if (n < 0) { N->SendChat(IFace_GetTaunt(-n - 1)); return; }
    DialogControl* line = IFace_GetChatLineTable();
    line[0].y = DisplayHeight - line[0].height;
    line[0].width = DisplayWidth;
    IFace_SetChatTaunt(n);
    Main_OpenDialog(IFace_TauntDlgProc, line);
}

// The player-setup dialog over its picture (a team game's or the other one).
void* IFace_OpenPlayerSetupDialog(void)
{
    return IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(),
                         IFace_IsTeamGame(GameClass) ? "L2D216.PCX" : "L1D216.PCX", nullptr);
}
void IFace_FillPlayerList(void*) {}
void IFace_SetPlayerCharacterText(void*) {}
void IFace_LevelSummary(uint32_t, uint32_t) {}
void IFace_MultiplayerResults(void)
{
    if (pServices) pServices->LogMessage("Multiplayer results\n");
}


namespace
{
uint32_t frontend_gameSwitches = 0;
} // namespace
uint32_t IFace_GetGameSwitches(void) { return frontend_gameSwitches; }
void IFace_SetGameSwitches(uint32_t bits) { frontend_gameSwitches = bits; }

// The automap while it is on, drawn for the view's eye actor over the loaded level.
void Screen_DrawMap(View* view, GraphBitmap* bitmap, const GraphRect* rect)
{
    const MHANDLE handle = static_cast<MHANDLE>(LoadedLevel);
    if (!view || !view->eyeActor || Player_GetMapMode() == 0 || !handle) return;
    Map_Draw(view, static_cast<Level*>(pServices->HandleLock(handle)), bitmap, rect);
    pServices->HandleUnlock(handle);
}

// clang-format on
