// Start-up, the main dialog and the settings of the drivers-configuration program.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "drivers/common/drvutil.h"
#include "host/host_file.h"
#include "host/host_gdi.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_registry.h"
#include "host/host_window.h"

namespace
{
constexpr const char* CFG_KEY_CLASS = "dupreferences";
// Used for an empty user name, and for the two user stores that drivers can address.
constexpr const char* CFG_DEFAULT_USER = "Default User";

char cfg_product[CFG_PRODUCT_BYTES] = "Dustrel";
// An index into cfg_pages: 0 is the display page, 1 the sound page.
int cfg_startPage = 0;
// The root leaves room for the longest key built on it.
char cfg_root[CFG_PATH_BYTES - 8];
// The root holds at most 251 characters, and the longest suffix, "\Users", adds 6, so with the
// terminator 258 of the 260 bytes are used.
char cfg_machine[CFG_PATH_BYTES];
char cfg_users[CFG_PATH_BYTES];
// The chosen mode's size: read from the settings by cfg_Init, changed when a mode is picked, used
// to preselect the nearest mode of a driver, and written back by cfg_Ok.
uint32_t cfg_width = 640;
uint32_t cfg_height = 480;
// Items of the mode list carry pointers into this array, so a record must stay in place as long as
// the list shows it.
CfgMode cfg_modes[CFG_MODES];
// Created by Cfg_WinMain and kept hidden except while a driver's own screen runs. It can be null,
// so its users test it first.
HostWindow* cfg_hostWindow = nullptr;
uintptr_t cfg_boldFont = 0;
// Used as a printf format by Cfg_RunDriverScreen with one text argument, which is why cfg_Init
// checks what it loads.
char cfg_captionFormat[200] = "Configuring %s";
std::string cfg_folder;

// The dialog, 320 x 211 dialog units. Page controls start where Cfg_ShowPage puts them.
constexpr HostDlgItemTemplate cfg_items[] = {
    {HostCtlKind::RadioButton, CFG_RADIO_DISPLAY, "Display Configuration", 7, 6, 120, 10, 0},
    {HostCtlKind::RadioButton, CFG_RADIO_SOUND, "Sound Configuration", 165, 6, 120, 10, 0},
    {HostCtlKind::Label, CFG_DISPLAY_LABEL, "Display Driver", 7, 22, 150, 8, 0},
    {HostCtlKind::ListBox, CFG_DISPLAY_LIST, "", 7, 32, 150, 62, HOST_CTL_SORTED | HOST_CTL_NOTIFY},
    {HostCtlKind::Label, CFG_MODES_LABEL, "Available Modes", 165, 22, 148, 8, 0},
    {HostCtlKind::ListBox, CFG_MODES_LIST, "", 165, 32, 148, 62,
     HOST_CTL_SORTED | HOST_CTL_NOTIFY | HOST_CTL_VSCROLL},
    {HostCtlKind::Label, CFG_DISPLAY_DESC_LABEL, "Display Driver Description", 7, 100, 200, 8, 0},
    {HostCtlKind::Frame, CFG_DISPLAY_DESC, "", 7, 110, 306, 72, HOST_CTL_BORDER},
    {HostCtlKind::Button, CFG_DISPLAY_ADVANCED, "Advanced", 7, 188, 60, 16, 0},
    {HostCtlKind::Label, CFG_SOUND_LABEL, "Sound Driver", 7, 22, 150, 8, 0},
    {HostCtlKind::ListBox, CFG_SOUND_LIST, "", 7, 32, 150, 62,
     HOST_CTL_SORTED | HOST_CTL_NOTIFY | HOST_CTL_VSCROLL},
    {HostCtlKind::Label, CFG_MUSIC_LABEL, "Music Driver", 165, 22, 148, 8, 0},
    {HostCtlKind::Frame, CFG_MUSIC_FRAME, "", 165, 32, 148, 62, HOST_CTL_BLACK},
    {HostCtlKind::CheckBox, CFG_MUSIC_ACTIVE, "CD Music Active", 172, 40, 130, 10, 0},
    {HostCtlKind::Label, CFG_SOUND_DESC_LABEL, "Sound Driver Description", 7, 100, 200, 8, 0},
    {HostCtlKind::Frame, CFG_SOUND_DESC, "", 7, 110, 306, 72, HOST_CTL_BORDER},
    {HostCtlKind::Button, CFG_SOUND_ADVANCED, "Advanced", 7, 188, 60, 16, 0},
    {HostCtlKind::Button, CFG_CANCEL, "CANCEL", 196, 188, 55, 16, 0},
    {HostCtlKind::DefButton, CFG_OK, "OK", 258, 188, 55, 16, 0},
};
constexpr HostDlgTemplate cfg_template = {
    "DU_CONFIG", "Dustrel Drivers Configuration",
    320,         211,
    cfg_items,   int(sizeof(cfg_items) / sizeof(cfg_items[0]))};

// The page radios, OK and CANCEL appear in neither page's array, so Cfg_ShowPage never hides them.
constexpr uint32_t cfg_displayControls[] = {
    CFG_DISPLAY_LABEL, CFG_DISPLAY_LIST,       CFG_DISPLAY_ADVANCED, CFG_MODES_LABEL,
    CFG_MODES_LIST,    CFG_DISPLAY_DESC_LABEL, CFG_DISPLAY_DESC};
constexpr uint32_t cfg_soundControls[] = {CFG_SOUND_LABEL,      CFG_SOUND_LIST,  CFG_SOUND_ADVANCED,
                                          CFG_MUSIC_LABEL,      CFG_MUSIC_FRAME, CFG_MUSIC_ACTIVE,
                                          CFG_SOUND_DESC_LABEL, CFG_SOUND_DESC};
// The counts are written by hand and must follow the arrays above: a control added there without
// raising its count would stay visible on both pages.
constexpr CfgPage cfg_pages[2] = {
    {cfg_displayControls, 7, "Display", DRIVER_CLASS_DISPLAY, "Display Driver"},
    {cfg_soundControls, 8, "Sound", DRIVER_CLASS_SOUND, "Sound Driver"}};

// Pairs a control with the number of its text; the zero pair ends the table, which is passed on
// without a length.
constexpr DrvUtilDialogText cfg_texts[] = {{CFG_RADIO_DISPLAY, 1281},
                                           {CFG_RADIO_SOUND, 1282},
                                           {CFG_DISPLAY_LABEL, 1283},
                                           {CFG_MODES_LABEL, 1284},
                                           {CFG_DISPLAY_ADVANCED, 131},
                                           {CFG_SOUND_LABEL, 1285},
                                           {CFG_MUSIC_LABEL, 1286},
                                           {CFG_MUSIC_ACTIVE, 1287},
                                           {CFG_SOUND_ADVANCED, 131},
                                           {CFG_CANCEL, 130},
                                           {CFG_OK, 132},
                                           {0, 0}};

// Copies `text` into a buffer of `size` bytes, cut to fit.
void cfg_Copy(char* out, size_t size, const char* text)
{
    // The result is terminated even when the text is cut, and a null text gives an empty one.
    snprintf(out, size, "%s", text ? text : "");
}

// The key path of a read or write: machine key or user key, then the section.
bool cfg_KeyPath(const char* user, const char* section, std::string* path)
{
    // With the section "MUSIC", a null user gives the machine key plus "\MUSIC"; an empty user
    // gives the users key plus "\Default User\MUSIC".
    if (!user)
        *path = cfg_machine;
    else
        *path = std::string(cfg_users) + "\\" + (*user ? user : CFG_DEFAULT_USER);
    if (section && *section) *path += std::string("\\") + section;
    // Paths of 1040 characters or more are refused, and the callers then return 1 without touching
    // the registry.
    return path->size() < 4 * CFG_PATH_BYTES;
}

DrvUtilModule cfg_Module()
{
    return DrvUtil_OwnModule();
}

// Reads the leading decimal digits: "640" gives 640, "abc" gives 0, and "5000000000" is held at
// 4294967295 rather than wrapping round.
uint32_t cfg_Number(const char* text)
{
    char* end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (end == text) return 0;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

HostDlgWindow cfg_Item(HostDlgWindow dialog, uint32_t id)
{
    return Host_DlgItem(dialog, id);
}

// The display "Advanced" button follows whether the chosen display driver has a screen.
void cfg_ListSelectedModes(HostDlgWindow dialog)
{
    const HostDlgWindow list = cfg_Item(dialog, CFG_DISPLAY_LIST);
    const int sel = Host_DlgListGetSel(list);
    // Without a selection the path is null; Cfg_ListModes then only empties the mode list and
    // returns 0, which turns the button off.
    const char* path =
        sel >= 0 ? reinterpret_cast<const char*>(Host_DlgListGetData(list, sel)) : nullptr;
    const int configure =
        Cfg_ListModes(cfg_Item(dialog, CFG_MODES_LIST), path, cfg_width, cfg_height);
    Host_DlgEnable(cfg_Item(dialog, CFG_DISPLAY_ADVANCED), configure != 0);
}

void cfg_DescribeSelectedSound(HostDlgWindow dialog)
{
    const HostDlgWindow list = cfg_Item(dialog, CFG_SOUND_LIST);
    const int sel = Host_DlgListGetSel(list);
    if (sel < 0)
    {
        Host_DlgEnable(cfg_Item(dialog, CFG_SOUND_ADVANCED), false);
        return;
    }
    const char* path = reinterpret_cast<const char*>(Host_DlgListGetData(list, sel));
    // The result says whether the library has a "Configure" entry. A library that cannot be loaded
    // gives 0, so its button is off as well.
    Host_DlgEnable(cfg_Item(dialog, CFG_SOUND_ADVANCED), Cfg_DescribeSoundDriver(dialog, path));
}

// Frees the path copies the driver lists carry.
void cfg_FreeListData(HostDlgWindow list)
{
    for (int i = 0; i < Host_DlgListCount(list); ++i)
    {
        free(reinterpret_cast<char*>(Host_DlgListGetData(list, i)));
        // Cleared so that no item keeps a pointer to freed memory, and a repeated call would only
        // free null.
        Host_DlgListSetData(list, i, 0);
    }
}

// The radio buttons are set here too, because this page change comes from cfg_Ok and not from a
// click on them.
void cfg_ShowDisplayPage(HostDlgWindow dialog)
{
    Cfg_ShowPage(dialog, cfg_pages, 0, 2);
    Host_DlgCheckRadio(dialog, CFG_RADIO_DISPLAY, CFG_RADIO_SOUND, CFG_RADIO_DISPLAY);
}

// The order matters: the paths must exist before the first setting is read, the size must be known
// before modes are listed, and the driver lists must be filled before their selected entries are
// described.
void cfg_Init(HostDlgWindow dialog)
{
    const DrvUtilModule module = cfg_Module();
    DrvUtil_LoadString(module, 1289, cfg_captionFormat, sizeof(cfg_captionFormat));
    // A format from outside must hold exactly one text conversion and nothing else.
    {
        // "Setup of %s" passes, while "%d", "%s and %s" and "100%" fall back to the built-in text.
        // Testing for the 's' first also keeps p + 2 within the string.
        const char* p = strchr(cfg_captionFormat, '%');
        const bool one = p && p[1] == 's' && !strchr(p + 2, '%');
        if (!one) cfg_Copy(cfg_captionFormat, sizeof(cfg_captionFormat), "Configuring %s");
    }
    char caption[200];
    // The template's caption stays when no text can be loaded.
    if (DrvUtil_LoadString(module, 1280, caption, sizeof(caption)))
        Host_DlgSetText(dialog, caption);
    DrvUtil_SetDialogTexts(dialog, module, cfg_texts);
    // Uses the product word that Cfg_ReadCommandLine stored before the dialog was created.
    Cfg_BuildPaths();
    Host_DlgSetFont(cfg_Item(dialog, CFG_MODES_LIST), cfg_boldFont, false);

    // Each setting follows this pattern: the buffer starts with the default, a failed read leaves
    // it there, and writing it back makes sure that the setting exists afterwards.
    char music[8] = "Y";
    Cfg_ReadValue(nullptr, "MUSIC", "Active", music, sizeof(music));
    Cfg_WriteValue(nullptr, "MUSIC", "Active", music);
    // Only the first letter counts, in either case, so "y" and "Yes" both mean on.
    Host_DlgCheck(dialog, CFG_MUSIC_ACTIVE, toupper(static_cast<unsigned char>(music[0])) == 'Y');

    char width[32] = "640", height[32] = "480";
    Cfg_ReadValue(nullptr, nullptr, "Display Width", width, sizeof(width));
    Cfg_WriteValue(nullptr, nullptr, "Display Width", width);
    Cfg_ReadValue(nullptr, nullptr, "Display Height", height, sizeof(height));
    Cfg_WriteValue(nullptr, nullptr, "Display Height", height);
    // Text without a number gives 0, and the preselection then falls on the smallest mode: from 0
    // x 0, 320 x 200 is 520 away and 640 x 480 is 1120 away.
    cfg_width = cfg_Number(width);
    cfg_height = cfg_Number(height);

    char display[CFG_PATH_BYTES] = "ZAVDDRAW.DLL";
    Cfg_ReadValue(nullptr, nullptr, "Display Driver", display, sizeof(display));
    // Cfg_FindDrivers looks for this text inside upper-case paths, so it must be upper case too. A
    // bare file name and a full path can both match.
    Cfg_UpperCase(display);
    Cfg_FindDrivers(cfg_Item(dialog, CFG_DISPLAY_LIST), DRIVER_CLASS_DISPLAY, display);
    char sound[CFG_PATH_BYTES] = "ZAVDSND.DLL";
    Cfg_ReadValue(nullptr, nullptr, "Sound Driver", sound, sizeof(sound));
    Cfg_UpperCase(sound);
    Cfg_FindDrivers(cfg_Item(dialog, CFG_SOUND_LIST), DRIVER_CLASS_SOUND, sound);

    // The lists already have their selection from Cfg_FindDrivers; these calls bring the modes,
    // descriptions and "Advanced" buttons into line with it.
    cfg_ListSelectedModes(dialog);
    cfg_DescribeSelectedSound(dialog);

    Cfg_ShowPage(dialog, cfg_pages, cfg_startPage, 2);
    Host_DlgCheckRadio(dialog, CFG_RADIO_DISPLAY, CFG_RADIO_SOUND,
                       cfg_startPage == 0 ? CFG_RADIO_DISPLAY : CFG_RADIO_SOUND);
}

// Stores the full upper-case path that Cfg_FindDrivers attached to the selected entry. With
// nothing selected the old setting stays.
void cfg_WriteSelected(HostDlgWindow dialog, uint32_t listId, const char* value)
{
    const HostDlgWindow list = cfg_Item(dialog, listId);
    const int sel = Host_DlgListGetSel(list);
    if (sel < 0) return;
    const char* path = reinterpret_cast<const char*>(Host_DlgListGetData(list, sel));
    if (path) Cfg_WriteValue(nullptr, nullptr, value, path);
}

void cfg_Ok(HostDlgWindow dialog)
{
    Cfg_WriteValue(nullptr, "MUSIC", "Active",
                   Host_DlgIsChecked(dialog, CFG_MUSIC_ACTIVE) ? "Y" : "N");
    const HostDlgWindow modes = cfg_Item(dialog, CFG_MODES_LIST);
    const int sel = Host_DlgListGetSel(modes);
    if (sel >= 0)
    {
        const CfgMode* mode = reinterpret_cast<const CfgMode*>(Host_DlgListGetData(modes, sel));
        if (mode)
        {
            // A mode with a notice has to be confirmed. On "No" the size and the drivers are not
            // written, and the dialog stays open on the display page for another choice.
            if (mode->notice && Host_MessageBox("Dustrel Config", mode->notice,
                                                HostBoxButtons::YesNo) == HostBoxAnswer::No)
            {
                cfg_ShowDisplayPage(dialog);
                return;
            }
            // Taken from the selected entry once more, since a mode preselected by Cfg_ListModes
            // has not set the size. If no mode is selected, the size already held is written.
            cfg_width = mode->width;
            cfg_height = mode->height;
        }
    }
    // The largest 32-bit number has 10 digits, so 16 bytes are enough.
    char text[16];
    snprintf(text, sizeof(text), "%u", cfg_width);
    Cfg_WriteValue(nullptr, nullptr, "Display Width", text);
    snprintf(text, sizeof(text), "%u", cfg_height);
    Cfg_WriteValue(nullptr, nullptr, "Display Height", text);
    cfg_WriteSelected(dialog, CFG_DISPLAY_LIST, "Display Driver");
    cfg_WriteSelected(dialog, CFG_SOUND_LIST, "Sound Driver");
    // Comes last because destroying the dialog frees the paths that cfg_WriteSelected reads from
    // the lists.
    Host_DlgDestroy(dialog);
}

void cfg_Command(HostDlgWindow dialog, uint32_t id, uint32_t notification)
{
    switch (id)
    {
        case CFG_RADIO_DISPLAY:
            Cfg_ShowPage(dialog, cfg_pages, 0, 2);
            break;
        case CFG_RADIO_SOUND:
            Cfg_ShowPage(dialog, cfg_pages, 1, 2);
            break;
        case CFG_DISPLAY_LIST:
            // Loading a driver and listing its modes is work for a changed selection only; other
            // notifications of the list are ignored.
            if (notification == HOST_LBN_SELCHANGE) cfg_ListSelectedModes(dialog);
            break;
        case CFG_MODES_LIST:
            if (notification == HOST_LBN_SELCHANGE)
            {
                const HostDlgWindow modes = cfg_Item(dialog, CFG_MODES_LIST);
                const CfgMode* mode = reinterpret_cast<const CfgMode*>(
                    Host_DlgListGetData(modes, Host_DlgListGetSel(modes)));
                if (mode)
                {
                    // Remembered at once, so that choosing another display driver preselects the
                    // mode nearest to this one.
                    cfg_width = mode->width;
                    cfg_height = mode->height;
                }
            }
            break;
        case CFG_SOUND_LIST:
            if (notification == HOST_LBN_SELCHANGE) cfg_DescribeSelectedSound(dialog);
            break;
        case CFG_DISPLAY_ADVANCED:
            Cfg_RunDriverScreen(dialog, cfg_Item(dialog, CFG_DISPLAY_LIST));
            break;
        case CFG_SOUND_ADVANCED:
            Cfg_RunDriverScreen(dialog, cfg_Item(dialog, CFG_SOUND_LIST));
            break;
        case CFG_OK:
            cfg_Ok(dialog);
            break;
        case CFG_CANCEL:
        {
            // Cancelling posts a close message to the dialog's window instead of destroying the
            // dialog inside its own command, and none of the choices are written.
            HostMessage close{};
            close.type = HostMsgType::Close;
            close.window = Host_DlgHostWindow(dialog);
            Host_PostMessage(close);
            break;
        }
        default:
            break;
    }
}
} // namespace

// Returns 1 for the messages handled here and 0 for the rest.
intptr_t ConfigDlgProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message)
    {
        case HOST_DLG_INIT:
            cfg_Init(dialog);
            return 1;
        case HOST_DLG_COMMAND:
            // The low 16 bits hold the control and the bits above them the notification:
            // 0x000107DA is notification 1 from control 2010, the display list.
            cfg_Command(dialog, uint32_t(wParam & 0xFFFF), uint32_t(wParam >> 16));
            return 1;
        case HOST_DLG_CLOSE:
            Host_DlgDestroy(dialog);
            return 1;
        case HOST_DLG_DESTROY:
            // The path copies have to be freed while the lists can still be asked for them. The
            // mode list is left out because its items point into cfg_modes, whose notices
            // Cfg_ClearModes frees.
            cfg_FreeListData(cfg_Item(dialog, CFG_DISPLAY_LIST));
            cfg_FreeListData(cfg_Item(dialog, CFG_SOUND_LIST));
            Cfg_ClearModes();
            return 1;
        default:
            return 0;
    }
}

void Cfg_ReadCommandLine(const char* commandLine)
{
    // Both results go back to their defaults first, so a second call takes nothing over from an
    // earlier command line.
    cfg_Copy(cfg_product, sizeof(cfg_product), "Dustrel");
    cfg_startPage = 0;
    std::string line = commandLine ? commandLine : "";
    // Makes the options match in either case; the product word comes out in upper case as a
    // result.
    for (char& c : line) c = char(toupper(static_cast<unsigned char>(c)));
    // Everything behind "/R:" up to the end of the line becomes the product word, so other words
    // belong in front: "sound /r:abc" gives the sound page and "ABC".
    const size_t r = line.find("/R:");
    // The product word names a registry area: it is cut to its buffer.
    if (r != std::string::npos) cfg_Copy(cfg_product, sizeof(cfg_product), line.c_str() + r + 3);
    if (line.find("DISPLAY") != std::string::npos) cfg_startPage = 0;
    // Tested last, so the sound page wins when both words appear.
    if (line.find("SOUND") != std::string::npos) cfg_startPage = 1;
}

// Must run again whenever the product word changes, since the machine and users keys are built
// from it only here.
void Cfg_BuildPaths(void)
{
    snprintf(cfg_root, sizeof(cfg_root), "%s%s", "Software\\Tolvane\\", cfg_product);
    snprintf(cfg_machine, sizeof(cfg_machine), "%s\\v1.0", cfg_root);
    snprintf(cfg_users, sizeof(cfg_users), "%s\\Users", cfg_root);
}

int Cfg_ReadValue(const char* user, const char* section, const char* value, char* buffer, int size)
{
    if (!value || !buffer || size <= 0) return 1;
    std::string path;
    if (!cfg_KeyPath(user, section, &path)) return 1;
    HostRegKey* key = nullptr;
    // User keys lie under the machine root as well; the user name changes only the path, not the
    // root.
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path.c_str(), CFG_KEY_CLASS, &key) != 0)
        return 1;
    // Any failure of the query is reported as 1, whatever its own code was.
    const int result = Host_RegQueryValue(key, value, buffer, uint32_t(size));
    Host_RegCloseKey(key);
    return result == 0 ? 0 : 1;
}

int Cfg_WriteValue(const char* user, const char* section, const char* value, const char* text)
{
    std::string path;
    if (!cfg_KeyPath(user, section, &path)) return 1;
    // Tested before the value name because a deletion takes the whole key and does not use that
    // name.
    if (!text) return Host_RegDeleteKey(HostRegRoot::LocalMachine, path.c_str());
    if (!value) return 1;
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path.c_str(), CFG_KEY_CLASS, &key) != 0)
        return 1;
    const int result = Host_RegSetValue(key, value, text);
    Host_RegCloseKey(key);
    return result == 0 ? 0 : 1;
}

int Cfg_HostConfigGet(int which, const char* section, const char* value, char* buffer, int size)
{
    // Both user stores lead to the same key, so what a driver writes to one it reads back from the
    // other.
    if (which == DRIVER_STORE_USER || which == DRIVER_STORE_DEFAULT_USER)
        return Cfg_ReadValue(CFG_DEFAULT_USER, section, value, buffer, size);
    if (which == DRIVER_STORE_MACHINE) return Cfg_ReadValue(nullptr, section, value, buffer, size);
    return 1;
}

int Cfg_HostConfigSet(int which, const char* section, const char* value, const char* text)
{
    if (which == DRIVER_STORE_USER || which == DRIVER_STORE_DEFAULT_USER)
        return Cfg_WriteValue(CFG_DEFAULT_USER, section, value, text);
    if (which == DRIVER_STORE_MACHINE) return Cfg_WriteValue(nullptr, section, value, text);
    return 1;
}

// Drivers log through the services block, so they are given functions that can be called and drop
// the message, instead of null pointers.
int Cfg_NoLog1(const char*, ...)
{
    return 0;
}
int Cfg_NoLog2(const char*, ...)
{
    return 0;
}
int Cfg_NoLog3(const char*, ...)
{
    return 0;
}

void Cfg_ShowPage(HostDlgWindow dialog, const CfgPage* pages, int page, int pageCount)
{
    HostDlgDefer* batch = Host_DlgBeginDefer(100);
    // The batch is tested in both loops: once a control cannot be added it becomes null, and
    // nothing more is queued.
    for (int p = 0; p < pageCount && batch; ++p)
        for (int i = 0; i < pages[p].count && batch; ++i)
        {
            const HostDlgWindow control = Host_DlgItem(dialog, pages[p].controls[i]);
            if (!control) continue;
            // The zero position and size are ignored because of the two "no" flags; only
            // visibility changes.
            if (!Host_DlgDefer(batch, control, 0, 0, 0, 0,
                               HOST_DEFER_NOMOVE | HOST_DEFER_NOSIZE |
                                   (p == page ? HOST_DEFER_SHOW : HOST_DEFER_HIDE)))
                batch = nullptr;
        }
    Host_DlgEndDefer(batch);
}

void Cfg_SizeClientArea(HostWindow* window, int width, int height)
{
    if (!window) return;
    HostGdiRect outer, client;
    Host_GdiGetWindowRect(window, &outer);
    Host_GdiGetClientRect(window, &client);
    // The frame is what the window has beyond its client area. A window of 316 x 239 with a client
    // area of 300 x 200 has a frame of 16 x 39, so asking for 640 x 480 sizes it to 656 x 519.
    const int32_t frameW = (outer.right - outer.left) - (client.right - client.left);
    const int32_t frameH = (outer.bottom - outer.top) - (client.bottom - client.top);
    Host_GdiMoveWindow(window, outer.left, outer.top, width + frameW, height + frameH, true);
}

void Cfg_ErrorBox(const char* format, ...)
{
    // Room for 300 characters and the terminator; vsnprintf cuts longer text.
    char text[301];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Host_MessageBox("CFG_DLG", text, HostBoxButtons::Ok);
}

void Cfg_UpperCase(char* text)
{
    if (!text) return;
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 127 may have.
    for (; *text; ++text) *text = char(toupper(static_cast<unsigned char>(*text)));
}

DriverServices Cfg_Services(DriverWindow window)
{
    // The braces zero the whole block, so services not set below reach the driver as null.
    DriverServices block{};
    block.mainWindow = window;
    block.flags = 0;
    block.LogError = Cfg_NoLog1;
    block.LogWarning = Cfg_NoLog2;
    block.LogStatus = Cfg_NoLog3;
    block.ConfigGet = Cfg_HostConfigGet;
    block.ConfigSet = Cfg_HostConfigSet;
    return block;
}

HostWindow* Cfg_HostWindow(void)
{
    return cfg_hostWindow;
}
const char* Cfg_MachineKey(void)
{
    return cfg_machine;
}
const char* Cfg_UserRoot(void)
{
    return cfg_users;
}
const char* Cfg_ProductWord(void)
{
    return cfg_product;
}
int Cfg_StartPage(void)
{
    return cfg_startPage;
}
uint32_t Cfg_Width(void)
{
    return cfg_width;
}
uint32_t Cfg_Height(void)
{
    return cfg_height;
}
// Changes only the size held in memory; the settings follow when cfg_Ok writes them.
void Cfg_SetSize(uint32_t width, uint32_t height)
{
    cfg_width = width;
    cfg_height = height;
}
// The caller fills the records itself and must stop at CFG_MODES.
CfgMode* Cfg_ModeTable(void)
{
    return cfg_modes;
}
void Cfg_ClearModes(void)
{
    for (CfgMode& m : cfg_modes)
    {
        free(m.notice);
        // The null notice keeps the next clearing from freeing the same text twice. List items
        // still pointing here would now see a size of 0 x 0.
        m = CfgMode{0, 0, nullptr};
    }
}
const char* Cfg_CaptionFormat(void)
{
    return cfg_captionFormat;
}
const HostDlgTemplate* Cfg_DialogTemplate(void)
{
    return &cfg_template;
}

const char* Cfg_ProgramFolder(void)
{
    // Worked out on first use and kept, so the returned pointer stays valid for later callers.
    if (cfg_folder.empty())
    {
        const std::string program = Host_ProgramPath();
        // Either separator counts, and it is kept so that a file name can be appended directly:
        // "C:\Game\setup.exe" gives "C:\Game\". A path without one gives an empty folder.
        const size_t cut = program.find_last_of("/\\");
        cfg_folder = cut == std::string::npos ? std::string() : program.substr(0, cut + 1);
    }
    return cfg_folder.c_str();
}

void Cfg_CreateBoldFont(void)
{
    // A font that already exists is kept, so repeated calls do not leak one.
    if (!cfg_boldFont) cfg_boldFont = Host_DlgCreateFont(-12, 0, 700, nullptr);
}

int Cfg_WinMain(const char* commandLine)
{
    // Tells Glide to leave out its splash screen; it is set before any driver library is loaded.
    Host_SetEnvironmentVariable("FX_GLIDE_NO_SPLASH", "1");
    Host_SetWorkingDirectory(Cfg_ProgramFolder());
    // Has to come before the dialog is created, because cfg_Init uses the product word and the
    // start page.
    Cfg_ReadCommandLine(commandLine);

    char title[200] = "Driver Configuration";
    // The title is set again on failure, so it does not depend on what a failed load leaves in the
    // buffer.
    if (!DrvUtil_LoadString(cfg_Module(), 1288, title, sizeof(title)))
        cfg_Copy(title, sizeof(title), "Driver Configuration");
    cfg_hostWindow = Host_CreateWindow(title, 640, 480, false);
    if (cfg_hostWindow) Host_ShowWindow(cfg_hostWindow, false);
    // Made before the dialog, since cfg_Init gives this font to the mode list.
    Cfg_CreateBoldFont();

    const HostDlgWindow dialog = Host_DlgCreate(&cfg_template, nullptr, ConfigDlgProc, 0);
    // Waits for messages instead of polling: nothing here needs to run between them.
    while (Host_DlgExists(dialog))
    {
        HostMessage message;
        // A wait that ends without a message goes back to the loop condition, so the end of the
        // dialog is noticed even when nothing more arrives.
        if (!Host_DlgGetMessage(&message, 100)) continue;
        if (Host_DlgIsDialogMessage(dialog, message)) continue;
        // The host window passes everything to the default handling, which here is nothing.
    }

    // Deleted only after the loop has ended, because the mode list uses the font as long as the
    // dialog exists.
    Host_DlgDeleteFont(cfg_boldFont);
    cfg_boldFont = 0;
    if (cfg_hostWindow) Host_DestroyWindow(cfg_hostWindow);
    // Cleared so that Cfg_HostWindow does not hand out a destroyed window.
    cfg_hostWindow = nullptr;
    return 1;
}
