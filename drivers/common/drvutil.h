// The helper routines every driver library links in: the do-nothing services a driver uses
// until the game hands it its DriverServices block, string lookup with a fall-back to the
// translation library, dialog texts from a table, and proportional dialog scaling.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"

// A module handle: the file of a loaded library, as Host_LibraryFileOf gives it; null for none.
typedef const char* DrvUtilModule;

// The file of the library this code was linked into.
DrvUtilModule DrvUtil_OwnModule(void);

// Stand-ins for the service slots; each returns 1 and touches nothing (so a ConfigGet through
// them leaves the caller's buffer as it was: not found).
int DrvUtil_NoLogError(const char* format, ...);
int DrvUtil_NoLogWarning(const char* format, ...);
int DrvUtil_NoLogStatus(const char* format, ...);
int DrvUtil_NoConfigGet(int store, const char* section, const char* key, char* buffer, int size);
int DrvUtil_NoConfigSet(int store, const char* section, const char* key, const char* value);
int DrvUtil_NoPause(void);
int DrvUtil_NoResume(void);
// A services block holding only the stand-ins above (slots 0, 1 and 9-16 zero).
DriverServices DrvUtil_DefaultServices(void);

// 1 = found in the module, 2 = found in the translation library "DUDTRANS.DLL" (next to the
// module, else by bare name; read as data, tried once per process), 0 = found nowhere.
int DrvUtil_LoadString(DrvUtilModule module, uint32_t id, char* buffer, int size);
// A new copy (from a 300-character buffer) that the caller frees with free(); null when
// DrvUtil_LoadString found nothing.
char* DrvUtil_LoadStringDup(DrvUtilModule module, uint32_t id);
// Forgets the translation library, so the next lookup tries again (tests).
void DrvUtil_ResetTranslation(void);

// Dialogs: the windows of a driver's own dialog, those of the host's dialog toolkit
// (host_dialog.h) unless a test installs a window tree of its own.
typedef uintptr_t DrvUtilWindow;
struct DrvUtilRect
{
    int32_t left, top, right, bottom;
};
struct DrvUtilFontMetrics
{
    int32_t height, aveCharWidth, weight;
    uint8_t italic, underline, strikeOut, charSet, pitchAndFamily;
};
struct DrvUtilDialogHost
{
    DrvUtilWindow (*FirstChild)(DrvUtilWindow dialog);
    DrvUtilWindow (*NextSibling)(DrvUtilWindow window);
    DrvUtilWindow (*Parent)(DrvUtilWindow window);
    void (*GetWindowRect)(DrvUtilWindow window, DrvUtilRect* rect); // screen
    void (*GetClientRect)(DrvUtilWindow window, DrvUtilRect* rect); // left, top 0
    void (*ScreenToClient)(DrvUtilWindow window, int32_t* x, int32_t* y);
    void (*MoveWindow)(DrvUtilWindow window, int32_t x, int32_t y, int32_t w, int32_t h,
                       int repaint);
    void (*GetTextMetrics)(DrvUtilWindow window, DrvUtilFontMetrics* metrics);
    uintptr_t (*CreateFont)(int32_t height, int32_t width, const DrvUtilFontMetrics* like,
                            const char* face);
    void (*SetFont)(DrvUtilWindow window, uintptr_t font);
    int (*SetItemText)(DrvUtilWindow dialog, uint32_t control, const char* text); // 1 = done
};
// Null returns to the host's toolkit.
void DrvUtil_SetDialogHost(const DrvUtilDialogHost* host);

// Moves every child by (dx, dy), keeping its size; 1 when done.
int DrvUtil_MoveChildren(DrvUtilWindow dialog, int32_t dx, int32_t dy);
// Fits the dialog into the outer rectangle, keeping its layout proportional; the font it made
// (the caller deletes it with the dialog), 0 without a dialog host.
uintptr_t DrvUtil_ScaleDialog(DrvUtilWindow dialog, int32_t x, int32_t y, int32_t width,
                              int32_t height);
void DrvUtil_ScaleChild(DrvUtilWindow child, const DrvUtilRect* oldClient,
                        const DrvUtilRect* target);
// {control id, string id} pairs ended by control id 0.
struct DrvUtilDialogText
{
    uint32_t control;
    uint32_t string;
};
int DrvUtil_SetDialogTexts(DrvUtilWindow dialog, DrvUtilModule module,
                           const DrvUtilDialogText* table);
