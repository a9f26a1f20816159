// Stand-ins of the level content's modules that are not written yet, under their owners' names.
// Each is small and honest; when an owner is written its group goes from here.
#pragma once
#include <cstdint>

#include "util/src/module.h"
#include "util/src/sysserv.h"

struct Level;

// ---- the level's team colours: red team, blue team and cheater colour values; none yet ----
void Level_GetColorValues(uint32_t values[3]);
struct WaxCell;

// ---- the loaded level's cue sounds: none are loaded yet ----
struct DigiSound;
DigiSound* Level_GetCueSound(uint32_t cue);

// ---- Texture3D (3D-card textures): none are made ----
MODULE_STANDIN_DECLARE(Texture3D)
// The 3D card's colour tables from the level's palette.
void Texture3D_SetPalette(Level* level);
// A costume cell's card texture slot word; sets the cell's two texture extents.
uint32_t Texture3D_GetCelTexture(WaxCell* cell);
// Releases the card copy of a texture or a costume cell (their handles) and clears its word.
void Texture3D_FreeTexture(MHANDLE texture);
void Texture3D_FreeCelTexture(MHANDLE cell);
