// The drivers-configuration program: one modeless dialog with a display page and a sound page
// that lists the driver libraries found on disk, the chosen display driver's modes and each
// driver's description, runs a driver's own configuration screen, and writes the choices to the
// game's settings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "contracts/driver_abi.h"
#include "host/host_dialog.h"

// Control ids of the dialog "DU_CONFIG".
enum CfgControl : uint32_t
{
    CFG_OK = 1,
    CFG_CANCEL = 2,
    CFG_RADIO_DISPLAY = 1000,
    CFG_RADIO_SOUND = 1010,
    CFG_DISPLAY_LABEL = 2000,
    CFG_DISPLAY_LIST = 2010,
    CFG_DISPLAY_ADVANCED = 2030,
    CFG_MODES_LABEL = 2040,
    CFG_MODES_LIST = 2050,
    CFG_DISPLAY_DESC_LABEL = 2060,
    CFG_DISPLAY_DESC = 2070,
    CFG_SOUND_LABEL = 3000,
    CFG_SOUND_LIST = 3010,
    CFG_SOUND_ADVANCED = 3020,
    CFG_MUSIC_LABEL = 3030,
    CFG_MUSIC_FRAME = 3040,
    CFG_MUSIC_ACTIVE = 3050,
    CFG_SOUND_DESC_LABEL = 3060,
    CFG_SOUND_DESC = 3070
};

// A page of the dialog: its controls, name, driver class and setting.
struct CfgPage
{
    const uint32_t* controls;
    int count;
    const char* name;
    const char* driverClass;
    const char* value;
};

// The mode table: at most this many listed modes.
constexpr int CFG_MODES = 40;
struct CfgMode
{
    uint32_t width;
    uint32_t height;
    char* notice; // a private copy, or null
};

// The product word's room, and the registry paths built from it.
constexpr size_t CFG_PRODUCT_BYTES = 64;
constexpr size_t CFG_PATH_BYTES = 260;

// Start-up and the message loop; `commandLine` is the program's arguments as one text. 1.
int Cfg_WinMain(const char* commandLine);
intptr_t ConfigDlgProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// user null: the machine key; otherwise the user key of that name ("Default User" when empty).
// section null (or empty for writes): no subkey. 0 when read (the buffer keeps the caller's
// default otherwise).
int Cfg_ReadValue(const char* user, const char* section, const char* value, char* buffer, int size);
// text null deletes the key (with the section) and returns the deletion's result.
int Cfg_WriteValue(const char* user, const char* section, const char* value, const char* text);
// The settings callbacks handed to drivers: stores 0 and 2 the "Default User" key, 1 the
// machine key; others fail with 1.
int Cfg_HostConfigGet(int which, const char* section, const char* value, char* buffer, int size);
int Cfg_HostConfigSet(int which, const char* section, const char* value, const char* text);
int Cfg_NoLog1(const char* format, ...);
int Cfg_NoLog2(const char* format, ...);
int Cfg_NoLog3(const char* format, ...);

// Shows the controls of `page` and hides the others' in one batch.
void Cfg_ShowPage(HostDlgWindow dialog, const CfgPage* pages, int page, int pageCount);
void Cfg_SizeClientArea(HostWindow* window, int width, int height);
// At most 300 characters, captioned "CFG_DLG".
void Cfg_ErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Cfg_UpperCase(char* text);

// Driver discovery, modes and driver screens.
void Cfg_FindDrivers(HostDlgWindow list, const char* driverClass, const char* wanted);
int Cfg_ListModes(HostDlgWindow modeList, const char* path, uint32_t width, uint32_t height);
int Cfg_DescribeSoundDriver(HostDlgWindow dialog, const char* path);
// Fills a list with the transports of a network driver (its providers, each without its
// marker; the current one selected); the count, -1 when the library cannot be loaded.
int Cfg_ListTransports(HostDlgWindow list, const char* path);
// The "Advanced" command on the selected entry of a driver list.
void Cfg_RunDriverScreen(HostDlgWindow dialog, HostDlgWindow list);

// The services block a driver's Initialize gets here: the first seven words, the rest zero.
DriverServices Cfg_Services(DriverWindow window);
// The program's state, for the driver part and tests.
HostWindow* Cfg_HostWindow(void);
const char* Cfg_MachineKey(void);
const char* Cfg_UserRoot(void);
const char* Cfg_ProductWord(void);
int Cfg_StartPage(void);
uint32_t Cfg_Width(void);
uint32_t Cfg_Height(void);
void Cfg_SetSize(uint32_t width, uint32_t height);
CfgMode* Cfg_ModeTable(void);
void Cfg_ClearModes(void);
const char* Cfg_CaptionFormat(void);
// The program's folder with its trailing separator.
const char* Cfg_ProgramFolder(void);
// Reads the command line as start-up does (product word, start page) and builds the paths.
void Cfg_ReadCommandLine(const char* commandLine);
void Cfg_BuildPaths(void);
// The bold font of the mode list, made at start-up.
void Cfg_CreateBoldFont(void);
// The dialog template "DU_CONFIG".
const HostDlgTemplate* Cfg_DialogTemplate(void);
