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


int IFace_HostGame(const char*) { return 0; }
int IFace_JoinGame(const char*, const char*) { return 0; }
int IFace_StartFromLobby(void) { return 0; }

void IFace_PostSessionDescription(void) {}

// The in-game multiplayer dialogs (their tables and procedures): the player setup lists the
// players and the messages, shows the character and starts play on either button; the chat
// line ends on Enter or Esc without sending.
namespace
{
DialogControl standin_setupControls[] = {
    {DIALOG_TEXT_LOG, 1, 181, 49, 154, 336, 164, 27, 190, 378, nullptr},
    {DIALOG_TEXT_LOG, 2, 181, 441, 153, 160, 163, 427, 188, 186, nullptr},
    {DIALOG_TEXT, 9, 398, 214, 22, 360, 396, 209, 29, 370, nullptr},
    {DIALOG_BUTTON, 5, 437, 354, 22, 130, 433, 349, 29, 140, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
DialogControl standin_tauntControls[] = {
    {DIALOG_EDIT_LINE, 3, 225, 0, 25, 640, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
} // namespace
DialogControl* IFace_PlayerSetupControls(void) { return standin_setupControls; }
DialogControl* IFace_TauntControls(void) { return standin_tauntControls; }
intptr_t IFace_PlayerSetupDlgProc(DialogState* dialog, int message, intptr_t a, intptr_t)
{
    if (message == DialogNote_Create) IFDialog_SendMessage(dialog, 5, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&7404"), 0);
    if (message == DialogNote_Command && (a == 5 || a == DialogId_Cancel)) { dialog->result = a == 5 ? 1 : 0; dialog->running = 0; }
    return 0;
}
intptr_t IFace_TauntDlgProc(DialogState* dialog, int message, intptr_t, intptr_t)
{
    if (message == DialogNote_Command) dialog->running = 0;
    return 0;
}

void IFace_CloseAllDialogs(void) {}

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
