// Dialogs and their controls: stands in for the Win32 dialog manager as the configuration
// program and the drivers' own configuration dialogs use it: modeless dialogs made from a
// template in dialog units, static texts, frames, push buttons, check and radio boxes, list and
// combo boxes, edit fields, sliders and icon boxes; the messages a dialog procedure receives and
// the notifications controls send; window rectangles, fonts and deferred window positions.
//
// A dialog without a parent window gets a window of its own; one with a parent window is drawn
// inside that window's client area. Every dialog is drawn with a built-in font into a picture
// kept per window (readable by tests) and shown on the SDL window where there is a display.
//
// Headless runs never wait on a dialog: Host_DlgGetMessage takes the steps of a dialog script
// (the file named by DUSTREL_DIALOG_SCRIPT, or lines a test pushes) while the program waits, and
// when no step is left it closes the topmost dialog as its window's close button would. One step
// a line, acting on the topmost dialog; '#' starts a comment:
//     click <id>              presses the control (a check box toggles, a radio button checks)
//     select <id> <text>      selects the list or combo entry with exactly this text (one blank
//                             after the id; the text may start with blanks of its own)
//     index <id> <n>          selects entry n (0 the first) of a list or combo box
//     check <id> 0|1          sets a check box without notifying
//     text <id> <text>        replaces an edit field's text
//     answer yes|no|ok|cancel the next message box's answer (host_msgbox.h)
//     wait <ms>               lets the dialogs run that long before the next step
//     dump                    prints the topmost dialog's controls on standard error
//     close                   closes the topmost dialog
// A step that cannot be carried out is reported on standard error ("dialog script: ...") and
// recorded (Host_DlgScriptFaults); the script goes on with the next.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_window.h"

// A dialog or a control: a number that names it for the life of the process (never reused);
// 0 is none.
typedef uintptr_t HostDlgWindow;

enum class HostCtlKind
{
    Dialog,
    Label,       // static text
    Frame,       // group box, black frame or bordered text
    Button,      // push button
    DefButton,   // default push button (Enter presses it)
    CheckBox,    // auto check box
    RadioButton, // auto radio button (checking one clears the others of its run)
    ListBox,
    ComboBox, // drop-down list
    Edit,
    Slider,
    IconBox
};

// Control styles.
constexpr uint32_t HOST_CTL_SORTED = 0x1;  // list and combo boxes keep their entries in order
constexpr uint32_t HOST_CTL_NOTIFY = 0x2;  // list boxes notify selection changes
constexpr uint32_t HOST_CTL_VSCROLL = 0x4; // a vertical scroll bar
constexpr uint32_t HOST_CTL_BORDER = 0x8;  // a bordered (sunken) text
constexpr uint32_t HOST_CTL_BLACK = 0x10;  // a black frame
constexpr uint32_t HOST_CTL_GROUP = 0x20;  // a group box with its title
constexpr uint32_t HOST_CTL_HIDDEN = 0x40; // starts hidden

// One control of a template, in dialog units (a quarter of the font's average character width,
// an eighth of its height).
struct HostDlgItemTemplate
{
    HostCtlKind kind;
    uint32_t id; // 0xFFFF for a control nobody addresses
    const char* text;
    int16_t x, y, width, height;
    uint32_t style;
};

struct HostDlgTemplate
{
    const char* name;
    const char* caption;
    int16_t width, height; // dialog units
    const HostDlgItemTemplate* items;
    int count;
};

// Messages to a dialog procedure.
enum HostDlgMessage : uint32_t
{
    HOST_DLG_INIT = 1, // lParam: the creation parameter; return 1
    HOST_DLG_COMMAND,  // wParam: control id | notification << 16; lParam: the control
    HOST_DLG_CLOSE,    // the window's close button; a procedure that returns 0 gets IDCANCEL
    HOST_DLG_DESTROY,  // the dialog is going away
    HOST_DLG_PAINT,    // after the toolkit drew the dialog
    HOST_DLG_IDLE      // each time the message loop finds nothing waiting
};
constexpr uint32_t HOST_IDOK = 1;
constexpr uint32_t HOST_IDCANCEL = 2;
// Notifications in the high half of a command's wParam.
constexpr uint32_t HOST_BN_CLICKED = 0;
constexpr uint32_t HOST_LBN_SELCHANGE = 1;
constexpr uint32_t HOST_CBN_SELCHANGE = 1;
constexpr uint32_t HOST_EN_CHANGE = 0x300;
constexpr uint32_t HOST_SLIDER_MOVED = 0x400;

typedef intptr_t (*HostDlgProc)(HostDlgWindow dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Creates a modeless dialog, sends HOST_DLG_INIT and shows it. `parent` null: the dialog gets a
// window of its own (titled with its caption); otherwise it is drawn at the top left of the
// parent's client area. 0 when the template is invalid or no window can be made.
HostDlgWindow Host_DlgCreate(const HostDlgTemplate* tmpl, HostWindow* parent, HostDlgProc proc,
                             intptr_t param);
// Sends HOST_DLG_DESTROY, then removes the dialog and its controls.
void Host_DlgDestroy(HostDlgWindow dialog);
bool Host_DlgExists(HostDlgWindow window);
// The dialog's own window (or the parent it is drawn in).
HostWindow* Host_DlgHostWindow(HostDlgWindow dialog);
// The dialog a window belongs to (a dialog is its own).
HostDlgWindow Host_DlgOf(HostDlgWindow window);

// Sends a message to the dialog's procedure; 0 without one.
intptr_t Host_DlgSend(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// A word the dialog's owner keeps with it.
void Host_DlgSetUserData(HostDlgWindow window, uintptr_t data);
uintptr_t Host_DlgGetUserData(HostDlgWindow window);

// Message loop. Takes the next waiting message, running a script step or (headless, script
// ended) closing the topmost dialog when none is waiting; waits at most `waitMs` for one.
// False when nothing was taken.
bool Host_DlgGetMessage(HostMessage* out, uint32_t waitMs);
// Handles a message meant for the dialog's window (mouse, keys, close, paint); false when the
// message is not the dialog's.
bool Host_DlgIsDialogMessage(HostDlgWindow dialog, const HostMessage& message);

// Controls.
HostDlgWindow Host_DlgItem(HostDlgWindow dialog, uint32_t id);
uint32_t Host_DlgItemId(HostDlgWindow control);
HostCtlKind Host_DlgKind(HostDlgWindow window);
// Texts are copied; a dialog's text is its caption.
bool Host_DlgSetText(HostDlgWindow window, const char* text);
std::string Host_DlgGetText(HostDlgWindow window);
bool Host_DlgSetItemText(HostDlgWindow dialog, uint32_t id, const char* text);
// Copies at most size - 1 characters and a zero; the length copied.
int Host_DlgGetItemText(HostDlgWindow dialog, uint32_t id, char* buffer, int size);
void Host_DlgEnable(HostDlgWindow window, bool enable);
bool Host_DlgIsEnabled(HostDlgWindow window);
void Host_DlgShow(HostDlgWindow window, bool show);
bool Host_DlgIsVisible(HostDlgWindow window);
void Host_DlgSetFocus(HostDlgWindow window);
HostDlgWindow Host_DlgGetFocus(void);

// Check and radio boxes.
void Host_DlgCheck(HostDlgWindow dialog, uint32_t id, bool checked);
bool Host_DlgIsChecked(HostDlgWindow dialog, uint32_t id);
// Checks `id` and clears every other box of first .. last.
void Host_DlgCheckRadio(HostDlgWindow dialog, uint32_t first, uint32_t last, uint32_t id);

// List and combo boxes; indices from 0, -1 for none or a failure.
int Host_DlgListAdd(HostDlgWindow control, const char* text);
int Host_DlgListCount(HostDlgWindow control);
void Host_DlgListReset(HostDlgWindow control);
bool Host_DlgListSetData(HostDlgWindow control, int index, uintptr_t data);
uintptr_t Host_DlgListGetData(HostDlgWindow control, int index); // 0 for a bad index
bool Host_DlgListSetSel(HostDlgWindow control, int index);       // -1 clears
int Host_DlgListGetSel(HostDlgWindow control);
std::string Host_DlgListGetText(HostDlgWindow control, int index);
int Host_DlgListFind(HostDlgWindow control, const char* text); // exact text, first match

// Sliders.
void Host_DlgSliderSetRange(HostDlgWindow control, int low, int high);
void Host_DlgSliderSetPos(HostDlgWindow control, int pos);
int Host_DlgSliderGetPos(HostDlgWindow control);

// Icon boxes: the id of the icon shown (0 none) and its picture (at most 256 x 256, 0x00RRGGBB
// per pixel, a set top byte transparent; copied), drawn scaled by whole steps to the box. An id
// given without a picture shows as a square of a colour of its own.
void Host_DlgSetIcon(HostDlgWindow control, uint32_t icon);
void Host_DlgSetIconPicture(HostDlgWindow control, uint32_t icon, int32_t width, int32_t height,
                            const uint32_t* pixels);
uint32_t Host_DlgGetIcon(HostDlgWindow control);

// Geometry in pixels. A window's rectangle in screen coordinates; a client rectangle starts at
// 0, 0. A dialog's children are placed in its client coordinates.
struct HostDlgRect
{
    int32_t left, top, right, bottom;
};
HostDlgWindow Host_DlgFirstChild(HostDlgWindow window);
HostDlgWindow Host_DlgNextSibling(HostDlgWindow window);
HostDlgWindow Host_DlgParent(HostDlgWindow window);
void Host_DlgGetWindowRect(HostDlgWindow window, HostDlgRect* rect);
void Host_DlgGetClientRect(HostDlgWindow window, HostDlgRect* rect);
void Host_DlgScreenToClient(HostDlgWindow window, int32_t* x, int32_t* y);
// Places a control in its dialog's client coordinates, or a dialog in its window.
void Host_DlgMove(HostDlgWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                  bool repaint);
// Dialog units to pixels (the built-in font's base units).
void Host_DlgUnitsToPixels(int32_t* x, int32_t* y);

// A batch of moves and show/hide changes carried out together by Host_DlgEndDefer; `room` is
// the number of windows it is first sized for (it grows when more come).
constexpr uint32_t HOST_DEFER_NOMOVE = 0x1;
constexpr uint32_t HOST_DEFER_NOSIZE = 0x2;
constexpr uint32_t HOST_DEFER_SHOW = 0x4;
constexpr uint32_t HOST_DEFER_HIDE = 0x8;
struct HostDlgDefer;
HostDlgDefer* Host_DlgBeginDefer(int room);
// False (and the batch dropped, as Win32 does) when the batch or window is invalid.
bool Host_DlgDefer(HostDlgDefer* batch, HostDlgWindow window, int32_t x, int32_t y, int32_t width,
                   int32_t height, uint32_t flags);
bool Host_DlgEndDefer(HostDlgDefer* batch);

// Fonts: a height and average width in pixels (negative height: the character height) and a
// weight (400 normal, 700 bold). Text metrics are those of the window's font.
struct HostDlgFontMetrics
{
    int32_t height, aveCharWidth, weight;
    uint8_t italic, underline, strikeOut, charSet, pitchAndFamily;
};
uintptr_t Host_DlgCreateFont(int32_t height, int32_t width, int32_t weight, const char* face);
void Host_DlgDeleteFont(uintptr_t font);
void Host_DlgSetFont(HostDlgWindow window, uintptr_t font, bool redraw);
uintptr_t Host_DlgGetFont(HostDlgWindow window);
void Host_DlgGetTextMetrics(HostDlgWindow window, HostDlgFontMetrics* metrics);
uint32_t Host_DlgLiveFonts(void);

// Drawing: redraws the dialog now; the picture of a window (0x00RRGGBB, rows top down).
void Host_DlgRedraw(HostDlgWindow dialog);
bool Host_DlgReadPicture(HostWindow* window, int32_t* width, int32_t* height,
                         std::vector<uint32_t>* pixels);

// Dialog script (see above).
void Host_DlgScriptPush(const char* line);
void Host_DlgScriptClear(void);
bool Host_DlgScriptLoad(const char* path);
size_t Host_DlgScriptPending(void);
const std::vector<std::string>& Host_DlgScriptFaults(void);
// What "dump" prints, for a dialog.
std::string Host_DlgDescribe(HostDlgWindow dialog);
