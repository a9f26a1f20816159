// The settings dialogs: controls (view size, brightness, the input drivers' screens and the way
// into the other two), volumes (heard while they change) and game options; and the volume
// record's application to the shell, the sound groups, the stream and the music.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/src/platform_settings.h"
#include "util/src/config.h"
#include "util/src/display.h"
#include "util/src/music.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"

namespace
{
constexpr uint32_t WHITE = 0xFFFFFF, BLACK = 0, KNOB = 0x5C9ACE;
constexpr intptr_t STYLE_LEFT_CENTRED = 0x40000000; // left-aligned, centred vertically
// A label: its message, a space and a level. Sized for the longest message text the table
// holds and a number, so a long message is cut rather than written past the buffer.
constexpr size_t LABEL_BYTES = 256 + 16;

// The message part is written once and `end` remembered, so a new level overwrites just the old
// one.
struct Label
{
    char text[LABEL_BYTES];
    size_t end; // behind the message and its space
};

void set_LabelBase(Label& l, int32_t message)
{
    char m[256];
    // A missing message leaves a label of one space, and the level still has its place behind it.
    if (!Info_GetText(message, m, sizeof(m))) m[0] = 0;
    snprintf(l.text, sizeof(l.text), "%s ", m);
    l.end = strlen(l.text);
}

void set_LabelLevel(Label& l, const char* level)
{
    // Writes from `end` on and may use only what is left of the buffer. With "Volume " in front,
    // `end` is 7 and a level of "50" makes "Volume 50".
    snprintf(l.text + l.end, sizeof(l.text) - l.end, "%s", level);
}

// Walks the table to the entry of type 0 that ends it, so each table needs that last line. An
// unknown id gives null, and callers test for that.
DialogItem* set_Item(DialogState* st, int id)
{
    for (DialogControl* c = st->controls; c->type; ++c)
        if (c->id == id) return c->item;
    return nullptr;
}

// A text's scheme, or a button's value, stays as it is.
void set_Text(DialogState* st, int id, const char* text)
{
    const DialogItem* item = set_Item(st, id);
    const bool button = item && (item->type == DIALOG_BUTTON || item->type == DIALOG_TOGGLE);
    // SetValue carries a button's text and its value in one message, so the present value is read
    // first and sent back with the new text.
    const intptr_t keep = button ? IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0) : -1;
    IFDialog_SendMessage(st, id, DialogMsg_SetValue, reinterpret_cast<intptr_t>(text), keep);
}

void set_Colour(DialogState* st, int id, intptr_t colour, intptr_t flags = -1)
{
    IFDialog_SendMessage(st, id, DialogMsg_SetStyle, colour, flags);
}

void set_Fonts(DialogState* st)
{
    const intptr_t title = reinterpret_cast<intptr_t>(IFace_GetFont(0));
    const intptr_t other = reinterpret_cast<intptr_t>(IFace_GetFont(4));
    // Id 0 is the title in all three tables and gets the title font; all other controls share the
    // second one.
    for (DialogControl* c = st->controls; c->type; ++c)
        IFDialog_SendMessage(st, c->id, DialogMsg_SetFont, c->id == 0 ? title : other, 0);
}

// Clearing `running` also makes the dialog procedures ignore slider reports that still arrive.
void set_End(DialogState* st)
{
    st->running = 0;
    st->result = -1;
}

// Sets the item's state to 0. Controls without an item are passed over, so this may be called for
// an id that has none.
void set_Hide(DialogState* st, int id)
{
    for (DialogControl* c = st->controls; c->type; ++c)
        if (c->id == id && c->item) c->item->state = 0;
}

// ---- the controls dialog -------------------------------------------------------------------

struct ControlsData
{
    // Gamma and view size as they were when the dialog opened. Both take effect while the sliders
    // move, so these are what Cancel goes back to.
    int32_t gamma;
    int32_t viewBox;
    Label brightness;
};

// clang-format off
DialogControl set_controlsTable[] = {
    {DIALOG_BOX, 12, 200, 514, 64, 86, 197, 510, 70, 96, nullptr},
    {DIALOG_BOX, 13, 201, 515, 63, 85, 197, 510, 70, 96, nullptr},
    {DIALOG_TEXT, 0, 20, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 11, 217, 40, 30, 180, 0, 0, 0, 0, nullptr},
    {DIALOG_SLIDER, 10, 217, 220, 30, 280, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 4, 300, 72, 23, 207, 297, 67, 27, 217, nullptr},
    {DIALOG_BUTTON, 5, 333, 72, 23, 207, 330, 67, 26, 217, nullptr},
    {DIALOG_BUTTON, 6, 300, 362, 23, 207, 297, 357, 26, 217, nullptr},
    {DIALOG_BUTTON, 7, 333, 362, 23, 207, 330, 357, 26, 217, nullptr},
    {DIALOG_TEXT, 15, 378, 72, 30, 180, 0, 0, 0, 0, nullptr},
    {DIALOG_SLIDER, 14, 378, 252, 30, 322, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 8, 430, 37, 23, 124, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 9, 430, 182, 23, 124, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Cancel, 430, 327, 23, 124, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Accept, 430, 472, 23, 124, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// Each text is followed by its slider. The ids appear again in kVolumeSliders and kVolumeLabels,
// so a changed id must be changed there as well.
DialogControl set_volumesTable[] = {
    {DIALOG_TEXT, 0, 20, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 1, 174, 42, 30, 176, 174, 42, 30, 176, nullptr},
    {DIALOG_SLIDER, 3, 174, 241, 30, 357, 174, 241, 30, 357, nullptr},
    {DIALOG_TEXT, 18, 233, 42, 30, 176, 233, 42, 30, 176, nullptr},
    {DIALOG_SLIDER, 17, 233, 241, 30, 357, 233, 241, 30, 357, nullptr},
    {DIALOG_TEXT, 20, 279, 42, 30, 176, 279, 42, 30, 176, nullptr},
    {DIALOG_SLIDER, 19, 279, 241, 30, 357, 279, 241, 30, 357, nullptr},
    {DIALOG_TEXT, 22, 325, 42, 30, 176, 325, 42, 30, 176, nullptr},
    {DIALOG_SLIDER, 21, 325, 241, 30, 357, 325, 241, 30, 357, nullptr},
    {DIALOG_TEXT, 24, 369, 42, 30, 176, 369, 42, 30, 176, nullptr},
    {DIALOG_SLIDER, 23, 369, 241, 30, 357, 369, 241, 30, 357, nullptr},
    {DIALOG_BUTTON, DialogId_Cancel, 426, 320, 21, 130, 421, 314, 30, 140, nullptr},
    {DIALOG_BUTTON, DialogId_Accept, 426, 476, 21, 130, 421, 470, 30, 140, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// Each check button is followed by its text, whose id is one higher. The pairs stand in the same
// order as in kOptionPairs, which also decides the message each text shows.
DialogControl set_optionsTable[] = {
    {DIALOG_TEXT, 0, 20, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 25, 177, 64, 21, 45, 192, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 26, 175, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 27, 177, 347, 21, 45, 192, 343, 28, 55, nullptr},
    {DIALOG_TEXT, 28, 175, 408, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 29, 210, 64, 21, 45, 226, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 30, 208, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 31, 210, 347, 21, 45, 226, 343, 28, 55, nullptr},
    {DIALOG_TEXT, 32, 208, 408, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 33, 243, 64, 21, 45, 259, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 34, 241, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 35, 243, 347, 21, 45, 259, 343, 28, 55, nullptr},
    {DIALOG_TEXT, 36, 241, 408, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 39, 277, 64, 21, 45, 292, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 40, 275, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 41, 277, 347, 21, 45, 292, 343, 28, 55, nullptr},
    {DIALOG_TEXT, 42, 275, 408, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 37, 310, 64, 21, 45, 326, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 38, 308, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 43, 310, 347, 21, 45, 326, 343, 28, 55, nullptr},
    {DIALOG_TEXT, 44, 308, 408, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 45, 343, 64, 21, 45, 359, 59, 28, 55, nullptr},
    {DIALOG_TEXT, 46, 341, 122, 23, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Cancel, 437, 322, 21, 130, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Accept, 437, 476, 21, 130, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

void set_ControlsCreate(DialogState* st)
{
    auto* d = static_cast<ControlsData*>(iface_Services()->Alloc(sizeof(ControlsData)));
    // Without memory the dialog stays unprepared and vpData unset; the handlers below test for
    // that before they use the data.
    if (!d) return;
    st->vpData = d;
    // Called for its result: the gamma in force, which sets the slider and is what Cancel puts
    // back.
    d->gamma = Display_SetGamma(-1000);
    set_LabelBase(d->brightness, 5108);
    d->viewBox = ViewBoxSize;
    set_Fonts(st);
    set_Text(st, 0, "&7500");
    for (int id : {4, 5, 6, 7})
    {
        char text[16];
        // Ids 4 to 7 give "&7501" to "&7504".
        snprintf(text, sizeof(text), "&%d", 7497 + id);
        set_Text(st, id, text);
    }
    set_Text(st, 8, "&7507");
    set_Text(st, 9, "&7506");
    set_Text(st, DialogId_Cancel, "&7110");
    set_Text(st, DialogId_Accept, "&7109");
    // The view size controls serve the mode without 3D. Otherwise the label, the slider and both
    // preview boxes are hidden.
    if (!(GameFlags & GAME_3D_WANTED))
    {
        set_Text(st, 11, "&7505");
        set_Colour(st, 11, WHITE, STYLE_LEFT_CENTRED);
        // The slider counts from 0 and view sizes from 1, so the value is one less than the size;
        // set_ControlsChanged adds the one again.
        IFDialog_SendMessage(st, 10, DialogMsg_SetValue,
                             IFDialog_Range(0, Main_GetViewBoxCount() - 2), d->viewBox - 1);
        IFDialog_SendMessage(st, 12, DialogMsg_SetValue, BLACK, BLACK);
        IFDialog_SendMessage(st, 13, DialogMsg_SetValue, KNOB, KNOB);
    }
    else
        for (int id : {10, 11, 12, 13}) set_Hide(st, id);
    set_LabelLevel(d->brightness, "");
    set_Text(st, 15, d->brightness.text);
    IFDialog_SendMessage(st, 14, DialogMsg_SetValue, IFDialog_Range(-4, 4), d->gamma);
    set_Colour(st, 15, BLACK, STYLE_LEFT_CENTRED);
    static const char* const kDrivers[] = {"Joystick", "Mouse", "Keyboard",
                                           "~JoystickMouseKeyboard"};
    // The names stand in the order of button ids 4 to 7, and set_ControlsCommand indexes an equal
    // list by id - 4, so both must keep this order. A button without a driver gets state 2, not
    // the 0 that set_Hide uses.
    for (int i = 0; i < 4; ++i)
        if (!Config_HasDriver("Controls", kDrivers[i]))
            if (DialogItem* item = set_Item(st, 4 + i)) item->state = 2;
}

// Applies a slider's new value at once, so the effect is seen while the dialog is open; Cancel
// undoes it from the remembered values.
void set_ControlsChanged(DialogState* st, intptr_t id, intptr_t value)
{
    auto* d = static_cast<ControlsData*>(st->vpData);
    IFaceLinks* L = IFace_GetLinks();
    if (id == 10)
    {
        // Slider positions start at 0, sizes at 1: position 3 is view size 4.
        const int32_t box = int32_t(value) + 1;
        L->SetViewBox(box);
        DialogItem* inner = set_Item(st, 13);
        for (DialogControl* c = st->controls; inner && c->type; ++c)
            if (c->id == 13)
            {
                // Scaled from the table's own numbers each time, not from the item's present ones,
                // so repeated moves do not add up.
                int32_t x = c->x, y = c->y, w = c->width, h = c->height;
                Main_ScaleViewBox(box, &x, &y, &w, &h);
                inner->x = x;
                inner->y = y;
                inner->width = w;
                inner->height = h;
            }
    }
    else if (id == 14 && d)
    {
        char level[16];
        snprintf(level, sizeof(level), "%d", int(value));
        set_LabelLevel(d->brightness, level);
        set_Text(st, 15, d->brightness.text);
        Display_SetGamma(int(value));
    }
}

void set_ControlsCommand(DialogState* st, intptr_t id)
{
    static const char* const kDrivers[] = {"Joystick", "Mouse", "Keyboard",
                                           "~JoystickMouseKeyboard"};
    auto* d = static_cast<ControlsData*>(st->vpData);
    IFaceLinks* L = IFace_GetLinks();
    if (id >= 4 && id <= 7)
    {
        Config_ConfigureDriver("Controls", kDrivers[id - 4]);
        // The driver's own screen has been shown in between, so the dialog's palette is marked for
        // renewal.
        st->paletteDirty = 1;
    }
    else if (id == 8)
        IFDialog_RunModal(IFace_VolumesDlgProc, set_volumesTable, "VOLUMES.PCX", nullptr);
    else if (id == 9)
        IFDialog_RunModal(IFace_GameOptionsDlgProc, set_optionsTable, "nc2.PCX", nullptr);
    else if (id == DialogId_Accept)
    {
        char text[16];
        // The size is already in force, so accepting just stores it. The gamma is left as the
        // slider set it and is not written here.
        snprintf(text, sizeof(text), "%d", ViewBoxSize);
        Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", text);
        set_End(st);
    }
    else if (id == DialogId_Cancel)
    {
        // Cancel undoes the view size as well: the remembered box is applied again, which
        // puts back the view rectangle and the stored "View Box".
        if (d)
        {
            // The view is rebuilt only when its slider was available and the size really changed;
            // the plain assignment below covers the other cases.
            if (!(GameFlags & GAME_3D_WANTED) && ViewBoxSize != d->viewBox)
                L->SetViewBox(d->viewBox);
            ViewBoxSize = d->viewBox;
            Display_SetGamma(d->gamma);
        }
        set_End(st);
    }
}

// Labels of sliders and check boxes turn white while their control has the focus.
void set_FocusLabel(DialogState* st, const int (*pairs)[2], int count, intptr_t id, intptr_t on)
{
    // `pairs` lists a control and its label. Ids that are not in it, such as the plain buttons,
    // change nothing.
    for (int i = 0; i < count; ++i)
        if (pairs[i][0] == id) set_Colour(st, pairs[i][1], on ? WHITE : BLACK);
}

// ---- the volumes dialog --------------------------------------------------------------------

struct VolumesData
{
    int32_t work[IFACE_VOLUMES]; // master, effects, taunts, cut-scene, music
    // Kept apart from work[4], so moving the music slider changes nothing audible before the
    // dialog is accepted, while the other four are heard at once.
    int32_t music;
    // The text shown in place of a number when a slider stands at 0.
    char off[20];
    Label labels[5];
};

constexpr int kVolumeSliders[5] = {3, 17, 19, 21, 23};
constexpr int kVolumeLabels[5] = {1, 18, 20, 22, 24};
// The sliders' order differs from the record's: the second slider, 17, sets field 3, while 19 and
// 21 set fields 1 and 2. The music slider, 23, has no entry, so loops over this table stop at 4.
constexpr int kVolumeFields[4] = {0, 3, 1, 2}; // sliders 3, 17, 19, 21 into the record
constexpr int kVolumePairs[5][2] = {{3, 1}, {17, 18}, {19, 20}, {21, 22}, {23, 24}};

// Modes 0 and 1 are music off and on, and the slider can switch between them. In any other mode
// the music controls are hidden and the settings left alone.
bool set_MusicAvailable(int mode)
{
    return mode == 0 || mode == 1;
}

void set_VolumesCreate(DialogState* st)
{
    auto* d = static_cast<VolumesData*>(iface_Services()->Alloc(sizeof(VolumesData)));
    if (!d) return;
    st->vpData = d;
    memcpy(d->work, IFace_GetVolumes(), sizeof(d->work));
    // The shell holds the current master volume, so it replaces the one in the copied record.
    d->work[0] = MasterVolume;
    d->music = d->work[4];
    if (!Info_GetText(5115, d->off, sizeof(d->off))) d->off[0] = 0;
    for (int i = 0; i < 5; ++i) set_LabelBase(d->labels[i], 5109 + i);
    set_Fonts(st);
    set_Text(st, 0, "&7600");
    set_Text(st, DialogId_Cancel, "&7602");
    set_Text(st, DialogId_Accept, "&7601");
    for (int i = 0; i < 5; ++i)
    {
        set_Text(st, kVolumeLabels[i], d->labels[i].text);
        set_Colour(st, kVolumeLabels[i], BLACK, STYLE_LEFT_CENTRED);
    }
    for (int i = 0; i < 4; ++i)
        IFDialog_SendMessage(st, kVolumeSliders[i], DialogMsg_SetValue, IFDialog_Range(0, 127),
                             d->work[kVolumeFields[i]]);
    const int mode = Misc_GetMusicMode();
    // With music off the slider starts at 0, whatever volume the record holds.
    if (set_MusicAvailable(mode))
        IFDialog_SendMessage(st, 23, DialogMsg_SetValue, IFDialog_Range(0, 127),
                             mode == 1 ? d->music : 0);
    else
    {
        set_Hide(st, 23);
        set_Hide(st, 24);
    }
}

// Shows the new level in the label and, for the first four sliders, applies the working copy. The
// module's own record stays as it was.
void set_VolumesChanged(DialogState* st, intptr_t id, intptr_t value)
{
    auto* d = static_cast<VolumesData*>(st->vpData);
    if (!d) return;
    for (int i = 0; i < 5; ++i)
    {
        if (kVolumeSliders[i] != id) continue;
        char level[24];
        // Zero has its own text; other values are shown as a percentage rounded down: 64 gives
        // 6400 / 127 = 50 and 127 gives 100.
        if (value == 0)
            snprintf(level, sizeof(level), "%s", d->off);
        else
            snprintf(level, sizeof(level), "%u", unsigned(value * 100 / 127));
        set_LabelLevel(d->labels[i], level);
        set_Text(st, kVolumeLabels[i], d->labels[i].text);
        if (i < 4)
        {
            d->work[kVolumeFields[i]] = int32_t(value);
            // Passing the working copy applies it without storing it as the module's record.
            IFace_ApplyVolumes(d->work);
        }
        else if (set_MusicAvailable(Misc_GetMusicMode()))
            d->music = int32_t(value);
    }
}

void set_VolumesAccept(DialogState* st)
{
    auto* d = static_cast<VolumesData*>(st->vpData);
    if (d)
    {
        int32_t record[IFACE_VOLUMES];
        memcpy(record, d->work, sizeof(record));
        // The stored music volume is the starting point and is replaced further down only if music
        // is available and its slider is not at 0.
        record[4] = IFace_GetVolumes()[4];
        Main_SetMasterVolume(record[0]);
        const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
        const char* const keys[3] = {"Unscaled FX Volume", "Unscaled Taunts Volume",
                                     "Unscaled Cutscene Volume"};
        for (int i = 0; i < 3; ++i)
        {
            char text[16];
            // The raw slider values are stored, not scaled by the master volume; the scaling is
            // done anew in IFace_ApplyVolumes.
            snprintf(text, sizeof(text), "%d", record[1 + i]);
            Platform_SetRegValue(user, "SOUND", keys[i], text);
        }
        if (set_MusicAvailable(Misc_GetMusicMode()))
        {
            // A volume of 0 switches the music off instead of being stored, so the last audible
            // volume survives in the record and the registry.
            if (d->music != 0)
            {
                record[4] = d->music;
                char text[16];
                snprintf(text, sizeof(text), "%d", d->music);
                Platform_SetRegValue(user, "SOUND", "Unscaled Music Volume", text);
                Misc_SetMusicMode(1);
            }
            else
                Misc_SetMusicMode(0);
        }
        // The record must be stored first, because applying with null reads it back. The music
        // mode is settled before that as well, since it decides whether the music gets a volume.
        IFace_SetVolumes(record);
        IFace_ApplyVolumes(nullptr);
    }
    set_End(st);
}

// ---- the game options dialog ---------------------------------------------------------------

constexpr int kOptionPairs[11][2] = {{25, 26}, {27, 28}, {29, 30}, {31, 32}, {33, 34}, {35, 36},
                                     {39, 40}, {41, 42}, {37, 38}, {43, 44}, {45, 46}};

// A check button's value is 1 for on and 2 for off. The null text goes with it because SetValue
// carries both.
void set_Check(DialogState* st, int id, bool on)
{
    IFDialog_SendMessage(st, id, DialogMsg_SetValue, 0, on ? 1 : 2);
}

bool set_Checked(DialogState* st, int id)
{
    return IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0) == 1;
}

// Shows the present settings. Nothing is kept aside: the buttons hold the new state until
// set_OptionsAccept reads them, so Cancel has nothing to undo.
void set_OptionsCreate(DialogState* st)
{
    set_Fonts(st);
    set_Text(st, 0, "&7500");
    set_Text(st, DialogId_Cancel, "&7602");
    set_Text(st, DialogId_Accept, "&7601");
    for (int i = 0; i < 11; ++i)
    {
        char text[16];
        // Messages follow the position in kOptionPairs, not the id: button 39 is seventh and gets
        // 7706, button 37 is ninth and gets 7708.
        snprintf(text, sizeof(text), "&%d", 7700 + i);
        set_Text(st, kOptionPairs[i][1], text);
        set_Colour(st, kOptionPairs[i][1], -1, STYLE_LEFT_CENTRED);
    }
    set_Check(st, 43, Display_IsTintingEnabled() != 0);
    set_Check(st, 25, Player_GetHeadWave() != 0);
    set_Check(st, 27, IFace_GetInvincibility() != 0);
    set_Check(st, 29, Player_GetAutoAim() != 0);
    set_Check(st, 31, Player_GetAutoPitch() != 0);
    set_Check(st, 39, Player_GetCrosshair() != 0);
    set_Check(st, 41, Player_GetMovePitchReturn() != 0);
    set_Check(st, 37, Rcp_GetModuleMode() == 2);
    const int map = Player_GetMapPreference();
    // Two checks share one number: 3 sets both, 5 only the first, 2 only the second, and other
    // values neither. set_OptionsAccept builds the number back the same way.
    set_Check(st, 33, map == 3 || map == 5);
    set_Check(st, 35, map == 2 || map == 3);
    const uint32_t options = GameSettings;
    // The bit works the other way round: the button is on while 0x2 is clear.
    set_Check(st, 45, !(options & 0x2));
    if (!(options & 0x8))
    {
        set_Hide(st, 45);
        set_Hide(st, 46);
    }
}

void set_OptionsAccept(DialogState* st)
{
    uint32_t options = GameSettings;
    // Button 45 is hidden while bit 0x8 is clear, so its value is then neither read nor stored.
    if (options & 0x8)
    {
        options = set_Checked(st, 45) ? options & ~0x2u : options | 0x2u;
        GameSettings = options;
        Platform_SetBaseValue("Internal Backswitching", !(options & 0x2) ? "46" : "61");
    }
    const bool a = set_Checked(st, 33), b = set_Checked(st, 35);
    // Both on gives 3, the first alone 5, the second alone 2 and neither 4, the reverse of the
    // tests in set_OptionsCreate.
    Player_SetMapPreference(a && b ? 3 : a ? 5 : b ? 2 : 4);
    Player_SetCrosshair(set_Checked(st, 39));
    Rcp_SetModuleMode(set_Checked(st, 37) ? 2 : 0);
    Display_EnableTinting(set_Checked(st, 43));
    Player_SetAutoPitch(set_Checked(st, 31));
    Player_SetHeadWave(set_Checked(st, 25));
    Player_SetMovePitchReturn(set_Checked(st, 41));
    Player_SetAutoAim(set_Checked(st, 29));
    const bool invincible = set_Checked(st, 27);
    // In game types 4 and 5 the player's running flags stay as they are. The preference itself is
    // stored in every type, just below.
    if (GameType != 4 && GameType != 5)
    {
        if (invincible)
            PlayerOptionFlags |= 0x4;
        else
            PlayerOptionFlags &= ~0x4u;
    }
    IFace_SetInvincibility(invincible);
    set_End(st);
}

void set_FreeData(DialogState* st)
{
    if (st->vpData) iface_Services()->Free(st->vpData);
    // Cleared after freeing, so a handler called later finds no data instead of a stale pointer.
    st->vpData = nullptr;
}
} // namespace

// Receives the dialog's notes. `a` is the control's id; `b` is the slider's value for Changed and
// whether the focus arrived for Focus.
intptr_t IFace_ControlsDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    static const int kPairs[2][2] = {{10, 11}, {14, 15}};
    switch (message)
    {
        case DialogNote_Create:
            set_ControlsCreate(st);
            break;
        case DialogNote_Destroy:
            set_FreeData(st);
            break;
        case DialogNote_Changed:
            // A slider reports its value after every key, Esc too: once the dialog has ended
            // (Cancel has put things back) that report changes nothing.
            if (st->running) set_ControlsChanged(st, a, b);
            break;
        case DialogNote_Focus:
            set_FocusLabel(st, kPairs, 2, a, b);
            break;
        case DialogNote_Command:
            set_ControlsCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t IFace_VolumesDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    switch (message)
    {
        case DialogNote_Create:
            set_VolumesCreate(st);
            break;
        case DialogNote_Destroy:
            set_FreeData(st);
            break;
        case DialogNote_Changed:
            // The same guard as in the controls dialog: a late slider report would apply the
            // working copy again after Cancel.
            if (st->running) set_VolumesChanged(st, a, b);
            break;
        case DialogNote_Focus:
            set_FocusLabel(st, kVolumePairs, 5, a, b);
            break;
        case DialogNote_Command:
            if (a == DialogId_Accept) set_VolumesAccept(st);
            if (a == DialogId_Cancel)
            {
                // The sliders never touched the module's record, so applying it again replaces the
                // effects, taunt and cut-scene levels that were being tried out.
                IFace_ApplyVolumes(nullptr);
                set_End(st);
            }
            break;
        default:
            break;
    }
    return 0;
}

// Has no Destroy or Changed case because this dialog allocates no data and reads its check buttons
// only on Accept.
intptr_t IFace_GameOptionsDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    switch (message)
    {
        case DialogNote_Create:
            set_OptionsCreate(st);
            break;
        case DialogNote_Focus:
            set_FocusLabel(st, kOptionPairs, 11, a, b);
            break;
        case DialogNote_Command:
            if (a == DialogId_Accept) set_OptionsAccept(st);
            if (a == DialogId_Cancel) set_End(st);
            break;
        default:
            break;
    }
    return 0;
}

// The entry to all the settings: the volumes and game options dialogs are opened from this one by
// buttons 8 and 9.
int IFace_RunControlsDialog(void)
{
    return IFDialog_RunModal(IFace_ControlsDlgProc, set_controlsTable, "NC1.PCX", nullptr);
}

// A given record is applied but not stored, which lets the volumes dialog try out levels. Null
// applies the stored record, after bringing its master volume up to date.
void IFace_ApplyVolumes(const int32_t* record)
{
    int32_t own[IFACE_VOLUMES];
    if (!record)
    {
        // The module's record, with the master volume as the shell keeps it now.
        memcpy(own, IFace_GetVolumes(), sizeof(own));
        own[0] = MasterVolume;
        IFace_SetVolumes(own);
    }
    const int32_t* v = record ? record : own;
    // The scaling uses the value that Main_SetMasterVolume returns, not the one passed in.
    const int32_t master = Main_SetMasterVolume(v[0]);
    // Multiplied before dividing, so small values are not lost: 100 with a master of 64 gives 6400
    // / 127 = 50, while a master of 127 leaves it at 100.
    Sound_SetStreamVolume(v[3] * master / 127);
    Sound_SetGroupVolume(0, v[1] * master / 127);
    Sound_SetGroupVolume(1, v[2] * master / 127);
    // Outside mode 1 the music is set to 0 and its stored volume left untouched.
    Music_SetVolume(Misc_GetMusicMode() == 1 ? v[4] * master / 127 : 0);
}
