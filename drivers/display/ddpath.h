// The full-screen 8-bit back end over the host's flipping surfaces: device and mode
// enumeration, exclusive display modes with a front and a back surface, the hardware palette,
// locks, flips, clears, and giving the screen up and taking it back around pauses. Built into
// every display driver that uses it (the 3D-card driver for its 8-bit modes, and the
// full-screen driver), each with state of its own.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"

constexpr int DDPATH_DEVICES = 4;
constexpr int DDPATH_MODES = 64;
// How often one call is tried again after its surfaces were lost and restored.
constexpr int DDPATH_LOST_RETRIES = 8;

struct DDPathDevice
{
    uint8_t guid[16];
    bool primary;
    bool threeD;
    bool hasGuid;
    char description[128];
    char name[64];
    int modeCount;
    DisplayMode modes[DDPATH_MODES];
};

// Forgets everything (each bind starts fresh); the services give the main window and the
// error log.
void DDPath_Reset(const DriverServices* services);
void DDPath_SetServices(const DriverServices* services);

// Enumerates the devices once (only when the main window exists). 0 = a primary device was
// found, 1 = none.
int DDPath_Start();
DDPathDevice* DDPath_Primary();
// The primary device's modes, unfiltered by depth: the list this back end chooses from.
int DDPath_ModeCount();
DisplayMode* DDPath_Modes();

// 0 = set (possibly in a window, when the screen could not be taken), 1 = no main window or no
// listed mode fits.
int DDPath_SetMode(const DisplayMode* request, DDPathDevice* device, bool want3D);
int DDPath_Release();
bool DDPath_IsAllocated();
// The screen could not be taken: the mode is shown in a window.
bool DDPath_IsWindowed();
DisplayMode* DDPath_Current();
DDPathDevice* DDPath_CurrentDevice();

int DDPath_Lock(int which, DisplayBufferDesc* desc);
int DDPath_Unlock(int which, DisplayBufferDesc* desc);
int DDPath_Flip();
int DDPath_SetPaletteRange(const uint32_t* entries, int first, int count);
int DDPath_Blank(int front, int back);
int DDPath_Pause();
int DDPath_Resume();
bool DDPath_IsPaused();
