// The keyboard input driver. The game itself turns held keys into the control record through
// its key bindings, so this driver adds nothing to the record; what it brings is the keyboard's
// configuration screen: the player's actions listed with their keys (the per-user settings
// "Keys"), an action given a new key by pressing it, the new keys stored on Done. The game
// reloads its bindings when the screen closes.
//
// The screens are the game's own dialogs (the services block's dialog slots); the key pressed
// is read from the host's keyboard state while the "press a key" screen runs, so any key of the
// key-name table can be bound, Enter, Tab and the Shift keys too.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "contracts/control_actions.h"
#include "contracts/dialog_abi.h"
#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/input/keynames.h"
#include "host/host_file.h"
#include "host/host_window.h"

namespace
{
constexpr int KB_VALUE_BYTES = 200; // as long as the game reads a "Keys" value
constexpr int KB_ITEM_BYTES = 240;
constexpr size_t KB_TABLE_LIMIT = 64 * 1024; // far more than any key table
constexpr uint32_t KB_ESC = 0x01;
constexpr uint32_t KB_WHITE = 0xFFFFFF, KB_GREY = 0x7F7F7F, KB_BLACK = 0;
// The keys that make combinations, in the order a combination names them.
constexpr uint32_t KB_MODIFIERS[] = {0x1D, 0x38, 0x2A, 0x36}; // Control, Alt, Shift, right Shift

// Control ids of the list screen and of the key screen.
constexpr int KB_ID_TITLE = 0, KB_ID_CANCEL = 1, KB_ID_DONE = 2, KB_ID_PROMPT = 3, KB_ID_LIST = 5,
              KB_ID_FRAME = 6, KB_ID_CHANGE = 7, KB_ID_KEEP = 8;

DriverServices kb_services = DrvUtil_DefaultServices();
bool kb_paused = false;

// The screen's working state: the action keys as read and as edited, the list's texts.
struct KbScreen
{
    KeyNameTable table;
    char before[CONTROL_ACTION_COUNT][KB_VALUE_BYTES];
    char keys[CONTROL_ACTION_COUNT][KB_VALUE_BYTES];
    char items[CONTROL_ACTION_COUNT][KB_ITEM_BYTES];
    const char* itemList[CONTROL_ACTION_COUNT + 1];
    int chosen;
    bool ready; // the list's first report while it is filled is not a choice
    bool accepted;
    bool changeAsked;
    bool keepAsked; // the key screen's button: no new key
    char prompt[160];
};
KbScreen kb_screen;

// clang-format off
DialogControl kb_listControls[] = {
    {DIALOG_TEXT, KB_ID_TITLE, 10, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, KB_ID_PROMPT, 110, 70, 30, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, KB_ID_FRAME, 145, 70, 272, 500, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, KB_ID_LIST, 148, 73, 266, 494, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, KB_ID_CHANGE, 432, 70, 20, 128, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, KB_ID_CANCEL, 432, 335, 20, 128, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, KB_ID_DONE, 432, 486, 20, 128, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
DialogControl kb_keyControls[] = {
    {DIALOG_TEXT, KB_ID_TITLE, 10, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, KB_ID_PROMPT, 200, 40, 30, 560, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, KB_ID_KEEP, 432, 486, 20, 128, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

intptr_t kb_Send(DialogState* st, int id, int message, intptr_t a, intptr_t b)
{
    return kb_services.DialogMessage
               ? kb_services.DialogMessage(reinterpret_cast<DriverDialog>(st), id, message, a, b)
               : 0;
}

intptr_t kb_Text(const char* text)
{
    return reinterpret_cast<intptr_t>(text);
}

// A translated string of the library, else the text given.
void kb_String(uint32_t id, const char* fallback, char* out, int size)
{
    if (!DrvUtil_LoadString(DrvUtil_OwnModule(), id, out, size))
        snprintf(out, size_t(size), "%s", fallback);
}

// The key-name table the game reads: in the game's folder (its working folder, else the
// program's), else beside this library.
bool kb_LoadTable(KeyNameTable* table)
{
    std::string folders[3] = {"./", Host_ProgramPath(),
                              DrvUtil_OwnModule() ? DrvUtil_OwnModule() : ""};
    for (std::string& path : folders)
    {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) continue;
        path = path.substr(0, slash + 1) + "keytable.lst";
        FILE* file = Host_FileOpen(path.c_str(), "rb");
        if (!file) continue;
        std::string text(KB_TABLE_LIMIT, '\0');
        const size_t got = fread(text.data(), 1, text.size(), file);
        fclose(file);
        return KeyNames_Parse(text.data(), got, table) > 0;
    }
    return false;
}

void kb_MakeItem(int action)
{
    KbScreen& w = kb_screen;
    char key[KB_VALUE_BYTES];
    memcpy(key, w.keys[action], sizeof(key));
    key[sizeof(key) - 1] = 0;
    snprintf(w.items[action], sizeof(w.items[action]), "%s:  %s", CONTROL_ACTION_NAMES[action],
             key);
}

void kb_FillCommon(DialogState* st, const char* prompt)
{
    static char title[120];
    kb_String(1100, "CONFIGURING THE KEYBOARD", title, sizeof(title));
    kb_Send(st, KB_ID_TITLE, DialogMsg_SetValue, kb_Text(title), -1);
    kb_Send(st, KB_ID_PROMPT, DialogMsg_SetValue, kb_Text(prompt), -1);
    kb_Send(st, KB_ID_PROMPT, DialogMsg_SetStyle, KB_BLACK, -1);
    if (const uintptr_t* fonts = kb_services.fontHandles)
    {
        kb_Send(st, KB_ID_TITLE, DialogMsg_SetFont, intptr_t(fonts[1]), 0);
        kb_Send(st, KB_ID_PROMPT, DialogMsg_SetFont, intptr_t(fonts[3]), 0);
    }
}

intptr_t kb_ListProc(DialogState* st, int note, intptr_t a, intptr_t b)
{
    KbScreen& w = kb_screen;
    switch (note)
    {
        case DialogNote_Create:
        {
            static char prompt[160], change[40];
            kb_String(1101, "Choose an action, then Change, then press its new key:", prompt,
                      sizeof(prompt));
            kb_String(1102, "Change", change, sizeof(change));
            kb_FillCommon(st, prompt);
            kb_Send(st, KB_ID_FRAME, DialogMsg_SetValue, KB_BLACK, KB_GREY);
            kb_Send(st, KB_ID_CHANGE, DialogMsg_SetValue, kb_Text(change), 0);
            kb_Send(st, KB_ID_CANCEL, DialogMsg_SetValue, kb_Text("&7110"), 0);
            kb_Send(st, KB_ID_DONE, DialogMsg_SetValue, kb_Text("&7109"), 0);
            kb_Send(st, KB_ID_LIST, DialogMsg_SetValue, reinterpret_cast<intptr_t>(w.itemList), 0);
            kb_Send(st, KB_ID_LIST, DialogMsg_SetSelection, w.chosen, 0);
            w.ready = true;
            break;
        }
        case DialogNote_Changed:
            if (w.ready && a == KB_ID_LIST && b >= 0 && b < CONTROL_ACTION_COUNT) w.chosen = int(b);
            break;
        case DialogNote_Focus:
            if (a == KB_ID_LIST)
            {
                kb_Send(st, KB_ID_PROMPT, DialogMsg_SetStyle, b ? KB_WHITE : KB_BLACK, -1);
                kb_Send(st, KB_ID_FRAME, DialogMsg_SetValue, KB_BLACK, b ? KB_WHITE : KB_GREY);
            }
            break;
        case DialogNote_Command:
            if (a == KB_ID_CHANGE)
            {
                // Presses up to now (the Enter or the click that chose Change) are not the new
                // key; what comes from here on is.
                for (uint32_t code = 1; code < uint32_t(KEYNAMES_CODES); ++code)
                    Host_GetKeyState(code);
                w.changeAsked = true;
            }
            else if (a == KB_ID_DONE || a == KB_ID_CANCEL || a == DialogId_Cancel)
            {
                w.accepted = a == KB_ID_DONE;
                st->running = 0;
                st->result = -1;
            }
            break;
        default:
            break;
    }
    return 0;
}

intptr_t kb_KeyProc(DialogState* st, int note, intptr_t a, intptr_t)
{
    KbScreen& w = kb_screen;
    if (note == DialogNote_Create)
    {
        static char keep[40];
        kb_String(1104, "Keep", keep, sizeof(keep));
        kb_FillCommon(st, w.prompt);
        kb_Send(st, KB_ID_KEEP, DialogMsg_SetValue, kb_Text(keep), 0);
    }
    // Only the button (by the mouse) ends it here; the keys are the waiting loop's.
    else if (note == DialogNote_Command && a == KB_ID_KEEP)
        w.keepAsked = true;
    return 0;
}

bool kb_IsModifier(uint32_t code)
{
    for (uint32_t m : KB_MODIFIERS)
        if (m == code) return true;
    return false;
}

// The name of the key pressed with the modifiers held ("Alt-Left"), or of a modifier pressed
// and let go alone; empty while no key has come.
struct KbWait
{
    uint32_t lone = 0; // a modifier pressed with no key yet
};

bool kb_Step(KbWait* wait, char* name, size_t size, bool* escape)
{
    const KeyNameTable& table = kb_screen.table;
    uint32_t state[KEYNAMES_CODES] = {};
    for (uint32_t code = 1; code < uint32_t(KEYNAMES_CODES); ++code)
        state[code] = Host_GetKeyState(code);
    for (uint32_t code = 1; code < uint32_t(KEYNAMES_CODES); ++code)
    {
        if (!(state[code] & HOST_KEY_PRESSED)) continue;
        if (code == KB_ESC)
        {
            *escape = true;
            return false;
        }
        if (kb_IsModifier(code))
        {
            if (!wait->lone && KeyNames_NameOf(&table, code)) wait->lone = code;
            continue;
        }
        const char* key = KeyNames_NameOf(&table, code);
        if (!key) continue; // a key the table does not name cannot be bound
        name[0] = 0;
        for (uint32_t m : KB_MODIFIERS)
            if ((state[m] & HOST_KEY_DOWN) && KeyNames_NameOf(&table, m))
                snprintf(name + strlen(name), size - strlen(name), "%s-",
                         KeyNames_NameOf(&table, m));
        snprintf(name + strlen(name), size - strlen(name), "%s", key);
        return true;
    }
    if (wait->lone && !(state[wait->lone] & HOST_KEY_DOWN))
    {
        snprintf(name, size, "%s", KeyNames_NameOf(&table, wait->lone));
        return true;
    }
    return false;
}

// Gives the chosen action the key pressed on the key screen; other actions give it up.
void kb_ChangeKey()
{
    KbScreen& w = kb_screen;
    const int action = w.chosen;
    char format[120];
    kb_String(1103, "Press the new key for %s (Esc keeps the old one)", format, sizeof(format));
    // The format is the library's own text; the action's name is only ever an argument.
    const char* percent = strstr(format, "%s");
    if (percent && !strchr(percent + 2, '%') && strchr(format, '%') == percent)
        snprintf(w.prompt, sizeof(w.prompt), format, CONTROL_ACTION_NAMES[action]);
    else
        snprintf(w.prompt, sizeof(w.prompt), "%s", CONTROL_ACTION_NAMES[action]);
    w.keepAsked = false;
    const DriverDialog dialog = kb_services.DialogOpen(
        reinterpret_cast<DriverDialogProc>(kb_KeyProc), kb_keyControls, "PARCH1.PCX", nullptr);
    if (!dialog) return;
    kb_services.LogStatus("Keyboard: waiting for the key of %s\n", CONTROL_ACTION_NAMES[action]);
    KbWait wait;
    char name[KB_VALUE_BYTES] = "";
    bool got = false, escape = false;
    // Looked at before every pass, so that no two presses come between two looks.
    while (!(got = kb_Step(&wait, name, sizeof(name), &escape)) && !escape && !w.keepAsked &&
           kb_services.DialogRun(dialog))
    {
    }
    kb_services.DialogClose(dialog);
    if (!got) return;
    char edited[KB_VALUE_BYTES];
    if (!KeyNames_SetFirst(w.keys[action], name, edited, sizeof(edited))) return;
    memcpy(w.keys[action], edited, sizeof(edited));
    for (int other = 0; other < CONTROL_ACTION_COUNT; ++other)
        if (other != action && KeyNames_Remove(w.keys[other], name, edited, sizeof(edited)))
        {
            memcpy(w.keys[other], edited, sizeof(edited));
            kb_MakeItem(other);
        }
    kb_MakeItem(action);
    kb_services.LogStatus("Keyboard: %s is now %s\n", CONTROL_ACTION_NAMES[action], w.keys[action]);
}

bool kb_HasDialogs()
{
    return kb_services.DialogOpen && kb_services.DialogRun && kb_services.DialogClose &&
           kb_services.DialogMessage;
}

// The list screen to its end, the key screen run over it for each Change.
void kb_RunScreen()
{
    KbScreen& w = kb_screen;
    for (;;)
    {
        w.ready = false;
        w.changeAsked = false;
        const DriverDialog dialog =
            kb_services.DialogOpen(reinterpret_cast<DriverDialogProc>(kb_ListProc), kb_listControls,
                                   "PARCH1.PCX", nullptr);
        if (!dialog) return;
        kb_services.LogStatus("Keyboard: choose an action\n");
        while (!w.changeAsked && kb_services.DialogRun(dialog))
        {
        }
        if (!w.changeAsked)
        {
            kb_services.DialogClose(dialog);
            return;
        }
        // The list screen closes while the key screen runs, so no key of it reaches the list.
        kb_services.DialogClose(dialog);
        kb_ChangeKey();
    }
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (services) kb_services = *services;
    return 0;
}

DRIVER_EXPORT void Terminate(void) {}

DRIVER_EXPORT int Startup(void*)
{
    return 0;
}

DRIVER_EXPORT void Shutdown(void) {}

DRIVER_EXPORT int Pause(void)
{
    kb_paused = true;
    return 0;
}

DRIVER_EXPORT void Resume(void)
{
    kb_paused = false;
}

// The keys are in the record already (the game's bindings put them there).
DRIVER_EXPORT int GetControllerState(void*)
{
    return 0;
}

DRIVER_EXPORT int Configure(DriverWindow)
{
    if (!kb_HasDialogs())
    {
        kb_services.LogWarning("Keyboard: the keys are set from the game's controls dialog\n");
        return 1;
    }
    KbScreen& w = kb_screen;
    w = KbScreen{};
    if (!kb_LoadTable(&w.table))
    {
        kb_services.LogError("Keyboard: no key names (keytable.lst), the keys stay as they are\n");
        return 1;
    }
    for (int action = 0; action < CONTROL_ACTION_COUNT; ++action)
    {
        if (kb_services.ConfigGet(DRIVER_STORE_USER, "Keys", CONTROL_ACTION_NAMES[action],
                                  w.before[action], KB_VALUE_BYTES) != 0)
            w.before[action][0] = 0;
        w.before[action][KB_VALUE_BYTES - 1] = 0;
        memcpy(w.keys[action], w.before[action], KB_VALUE_BYTES);
        kb_MakeItem(action);
        w.itemList[action] = w.items[action];
    }
    w.itemList[CONTROL_ACTION_COUNT] = nullptr;
    kb_RunScreen();
    if (!w.accepted) return 0;
    for (int action = 0; action < CONTROL_ACTION_COUNT; ++action)
        if (strcmp(w.keys[action], w.before[action]) != 0)
            kb_services.ConfigSet(DRIVER_STORE_USER, "Keys", CONTROL_ACTION_NAMES[action],
                                  w.keys[action]);
    return 0;
}

// The force-feedback entries: a keyboard has no forces.
DRIVER_EXPORT int IsForceDevice(void)
{
    return 0;
}
#define KB_NO_FORCE(name)                                                                          \
    DRIVER_EXPORT int name(void)                                                                   \
    {                                                                                              \
        return 0;                                                                                  \
    }
KB_NO_FORCE(ForcesOn)
KB_NO_FORCE(ForcesOff)
KB_NO_FORCE(GetForceState)
KB_NO_FORCE(GetForceStatus)
KB_NO_FORCE(GetForceError)
KB_NO_FORCE(JoltForce)
KB_NO_FORCE(ProgramForce)
KB_NO_FORCE(ClearProgramForce)
KB_NO_FORCE(VibrateX)
KB_NO_FORCE(ClearVibrateX)
KB_NO_FORCE(VibrateY)
KB_NO_FORCE(ClearVibrateY)
KB_NO_FORCE(SetBuffeting)
KB_NO_FORCE(ClearBuffeting)
KB_NO_FORCE(SetVectorForce)
KB_NO_FORCE(SetVectorForceXY)
KB_NO_FORCE(ClearVectorForce)
