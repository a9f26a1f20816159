// The Platform module's window table and the program's instance word. Below the utility
// library, whose drivers' services hand both to the drivers; the shell's window code makes and
// destroys the windows in the table.
#pragma once
#include <cstdint>

struct HostWindow;

// Window handles are the host windows' addresses; slot 1 is the main window, 2 and 3 are
// secondary windows, slot 0 is never used.
typedef uintptr_t PlatformWindow;
constexpr int PLATFORM_WINDOW_SLOTS = 4;
extern HostWindow* PlatformWindows[PLATFORM_WINDOW_SLOTS];

PlatformWindow Platform_GetWindow(int slot);
PlatformWindow Platform_GetMainWindow(void);
uintptr_t Platform_GetInstance(void);
void Platform_SetInstance(uintptr_t instance);
