// The Platform module's focus: the keyboard goes to the display's main window. It sits in the
// utility library beside the Display module whose window it reads, so the drivers' screens give
// the focus back to the game with a plain call.
#pragma once

struct HostWindow;

// The display driver's main window, or the main window of the window table when the driver
// has none.
HostWindow* Platform_GetDisplayWindow(void);
// Gives the keyboard focus to the display's main window.
void Platform_SetFocus(void);
