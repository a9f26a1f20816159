// The 3D half of the 3D-card display driver: opening the card for a 16-bit mode, the
// rasterizer requests, the texture cache (entries, size-class slots with least-recently-used
// replacement) and per-triangle render state, and the options with their dialog.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"

constexpr int GLIDE_TEXTURE_ENTRIES = 3000;
constexpr int GLIDE_VERTEX_LIMIT = 750;
constexpr uint32_t GLIDE_OPEN_STATE = 0x3363;

// Fresh tables for a new bind; the services give the settings and the main window.
void GlideRaster_Reset(const DriverServices* services);
void GlideRaster_SetServices(const DriverServices* services);
// Whether a board was found by the hardware query.
void GlideRaster_SetBoard(bool present);
void GlideRaster_ReadOptions();

// Opens the card for a 16-bit mode (512 x 384, 640 x 480 or 800 x 600): 0 = open, 1 = failed.
int zavglide_Open(const DisplayMode* mode);
// Closes it: every texture becomes non-resident. 0 = it was open.
int zavglide_Close();
bool GlideRaster_IsOpen();

// Gives the texture memory's slots up (they are carved again at the next open).
void GlideRaster_FreePools();

int GlideRaster_Hook(RasterizerRequest* request);
int GlideRaster_Configure(DriverWindow parent);

// For tests, through the driver's exports: the size class a slot word's texture occupies
// (-1 when not resident), and the card address of its slot.
int GlideRaster_SlotClass(uint32_t slotWord);
uint32_t GlideRaster_SlotAddress(uint32_t slotWord);
