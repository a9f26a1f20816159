// The records of the game's own dialog engine that driver libraries read and write in their
// dialog procedures: the control table, the run-time item of each control and the open
// dialog. Both sides use these by name (never by word offset), so pointer-sized fields may
// sit where 32-bit words stood on the original layout.
#pragma once
#include <cstddef>
#include <cstdint>

#include "contracts/driver_abi.h"

// Control types.
constexpr int32_t DIALOG_LIST = 1;
constexpr int32_t DIALOG_TOGGLE = 2;
constexpr int32_t DIALOG_TEXT = 3;
constexpr int32_t DIALOG_EDIT_LINE = 4;
constexpr int32_t DIALOG_BUTTON = 5;
constexpr int32_t DIALOG_EDIT_FIELD = 6;
constexpr int32_t DIALOG_TEXT2 = 7;
constexpr int32_t DIALOG_SLIDER = 8;
constexpr int32_t DIALOG_TEXT_LOG = 9;
constexpr int32_t DIALOG_BOX = 10;
constexpr int32_t DIALOG_TYPES = 11;

// What every control reports for Esc, and the id of Cancel buttons; the accepting button.
constexpr int32_t DialogId_Cancel = 65536;
constexpr int32_t DialogId_Accept = 1000;

// Messages to control procedures.
enum DialogMsg : int
{
    DialogMsg_Create = 0,
    DialogMsg_Destroy = 1,
    DialogMsg_Draw = 2,
    DialogMsg_Press = 3,
    DialogMsg_Click = 4,
    DialogMsg_Release = 5,
    DialogMsg_SetValue = 6,
    DialogMsg_GetValue = 7,
    DialogMsg_SetSelection = 8,
    DialogMsg_SetFont = 9,
    DialogMsg_TakeFocus = 11,
    DialogMsg_Key = 12,
    DialogMsg_SetStyle = 13,
    DialogMsg_SetHighlight = 14,
    DialogMsg_MouseMove = 15,
    DialogMsg_CanFocus = 16
};

// Notifications to dialog procedures.
enum DialogNote : int
{
    DialogNote_Create = 0,
    DialogNote_Destroy = 1,
    DialogNote_Changed = 3,
    DialogNote_Tab = 4,
    DialogNote_Focus = 5,
    DialogNote_Command = 6
};
constexpr uint32_t DIALOG_FROM_MOUSE = 0x80000000u; // in a command's value

struct DialogItem;
struct DialogState;
// The arguments and results carry texts and buffers too, so they are pointer-sized.
typedef intptr_t (*ControlProc)(DialogItem* item, int message, intptr_t a, intptr_t b);
typedef intptr_t (*DialogProc)(DialogState* dialog, int message, intptr_t a, intptr_t b);

// One entry of a dialog's static control table; a table ends with an entry of type 0.
struct DialogControl
{
    int32_t type;
    int32_t id;
    int32_t y, x, height, width;
    int32_t focusY, focusX, focusHeight, focusWidth;
    DialogItem* item; // filled by the engine while the dialog is open
};

// The run-time record of one control.
struct DialogItem
{
    int32_t type;
    int32_t id;
    int32_t focused;
    int32_t state; // 1 shown, 0 hidden, 2 greyed (buttons)
    uintptr_t font;
    int32_t lineHeight;
    int32_t y, x, height, width;
    int32_t focusY, focusX, focusHeight, focusWidth;
    DialogState* dialog;
    DialogProc dialogProc;
    void* data; // the control procedure's own record
};

// One open dialog.
struct DialogState
{
    DialogControl* controls;
    int32_t paletteDirty;
    int32_t running; // cleared to end the dialog
    int32_t result;
    DialogState* self;
    void* vpData; // the dialog procedure's own
    void* keyContext;
    uintptr_t pictureHeader[4];
    uintptr_t altPictureHeader[4];
    GraphBitmap pictureBitmap;
    GraphBitmap altBitmap;
    uint32_t savedPalette[256];
    uint32_t dialogPalette[256];
    uint32_t savedHighlight[8];
    uintptr_t pictureRes;
    uintptr_t altPictureRes;
    int32_t lastButtons;
    int32_t capture;
    int32_t mouseX, mouseY;
    DialogItem* savedFocusItem;
    ControlProc savedFocusProc;
    DialogProc dialogProc;
    // Kept so that a picture a nested dialog released can be loaded again by name.
    char pictureName[64];
    char altPictureName[64];
    int32_t inputPaused; // the input pause taken for the picture, undone at the end
};
