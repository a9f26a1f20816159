// Stand-ins of the front end's modules that are not written yet, under their owners' names:
// the in-game multiplayer dialogs' tables and procedures. The player setup lists the players
// and the messages, shows the character and starts play with its one button; the chat line
// ends on Enter or Esc without sending. Deleted when the dialogs are written.
#include "contracts/dialog_abi.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"

// Stand-ins are kept short: clang-format leaves them so.
// clang-format off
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

// clang-format on
