// Stand-ins of the front end's pieces that are not written yet, under their owners' names. Each
// is small and honest; when an owner is written its group goes from here.
#pragma once
#include <cstdint>

// ---- IFace's multiplayer set-up screen: the switches are kept, no screen sets them yet ----

// The seven on/off switches of the multiplayer set-up (bits 0-6).
uint32_t IFace_GetGameSwitches(void);
void IFace_SetGameSwitches(uint32_t bits);
