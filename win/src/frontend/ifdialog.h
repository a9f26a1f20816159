// The IFDialog module: the game's own dialogs (a picture, or the running game, under a table of
// controls that the engine draws and operates with the mouse and the keyboard), the backdrop of
// popups and the save, load and summary screens, a palette fade and single dialog pictures
// (ifdialog.cpp); the ten control types (ifdlgctl.cpp).
#pragma once
#include <cstdint>

#include "contracts/dialog_abi.h"
#include "contracts/driver_abi.h"
#include "util/src/res.h"

constexpr int IFDIALOG_MODAL_LIMIT = 12; // modal dialogs that may run inside each other

DialogState* IFDialog_Open(DialogProc dialogProc, DialogControl* controls, const char* pictureName,
                           const char* altPictureName);
int IFDialog_Update(DialogState* state);
void IFDialog_Draw(DialogState* state, int showCursor);
int IFDialog_Close(DialogState* state);
// The dialog's result, or -1 when the program's quit flag ended it, or when it was refused
// because as many modal dialogs as may nest are running already.
int IFDialog_RunModal(DialogProc dialogProc, DialogControl* controls, const char* pictureName,
                      const char* altPictureName);
intptr_t IFDialog_SendMessage(DialogState* state, int id, int message, intptr_t a, intptr_t b);
// The same for the drivers' screens, which hold a dialog as a word and its procedure and
// controls untyped.
DriverDialog IFDialog_DriverOpen(DriverDialogProc proc, DriverDialogControls controls,
                                 const char* picture, const char* palette);
int IFDialog_DriverUpdate(DriverDialog dialog);
int IFDialog_DriverClose(DriverDialog dialog);
intptr_t IFDialog_DriverMessage(DriverDialog dialog, int control, int message, intptr_t a,
                                intptr_t b);
int IFDialog_FindFocus(const DialogControl* controls, int id, int direction);
int IFDialog_Backdrop(int op, intptr_t a, intptr_t b);
// The display's visible width when the backdrop began (the held copy's width is its pitch).
int32_t IFDialog_BackdropWidth(void);
void IFDialog_FadePalette(uint32_t duration, uint32_t colour);
int IFDialog_ModalDepth(void); // modal dialogs running now

// A single picture for the summary and results screens.
struct DialogPicture
{
    ResHandle bitmapRes;
    ResHandle paletteRes;
    uintptr_t header[4]; // pixel block handle, width, height, bytes per pixel
    GraphBitmap bitmap;  // pixels only while drawing
};
DialogPicture* IFDialog_LoadPicture(const char* name);
int IFDialog_DrawPicture(GraphBitmap* bitmap, const GraphRect* clip, DialogPicture* picture);
int IFDialog_FreePicture(DialogPicture* picture);

// The engine's global keyboard focus (read by the controls and by tests).
DialogItem* IFDialog_GetFocusItem(void);
ControlProc IFDialog_GetFocusProc(void);
void IFDialog_SetHoverLock(int on);
int IFDialog_GetHoverLock(void);
// The focus moves to `item` (the old holder told it lost it), with `proc` receiving the keys.
void IFDialog_TransferFocus(DialogItem* item, ControlProc proc);
// The procedure of a control type (null for 0 and unknown types).
ControlProc IFDialog_ControlProcOf(int32_t type);

// The control procedures.
intptr_t IFDialog_ListProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_ToggleProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_TextProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_EditLineProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_ButtonProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_EditFieldProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_SliderProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_TextLogProc(DialogItem* item, int message, intptr_t a, intptr_t b);
intptr_t IFDialog_BoxProc(DialogItem* item, int message, intptr_t a, intptr_t b);

// A line of a text log: the first character is the colour code ('R', 'G', 'B', 'W').
struct TextListItem
{
    char* szText; // allocated with the services' heap
    TextListItem* next;
};

// The slider's packed range: minimum in the low 16 bits, maximum in the high 16 bits.
constexpr intptr_t IFDialog_Range(int32_t minimum, int32_t maximum)
{
    return intptr_t(uint32_t(uint16_t(int16_t(minimum))) | (uint32_t(uint16_t(maximum)) << 16));
}

// An edit control's style flag (DialogMsg_SetStyle's second argument): its text is a password,
// drawn as one '*' per character.
constexpr intptr_t IFDIALOG_EDIT_MASKED = 0x10000000;

// The edit controls' first visible character: the text is never cut to fit, the view scrolls
// so that its end (and the cursor) stays visible.
const char* IFDialog_EditVisible(const char* text, int32_t width, void* context);
