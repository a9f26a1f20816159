// The Texture3D module: the game's 8-bit palettised images as textures of the 3D card. It keeps
// the colour tables that turn palette indices into the card's seven colour formats (a plain set
// and an effect set, rebuilt from the level palette), chooses a format per kind of surface and
// makes card textures on first use for level textures, costume cells and font glyph sheets.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

struct Level;
struct WaxCell;
struct Texture;
struct TextGlyphSheet;

constexpr int TEXTURE3D_SLOTS = 7;

int Texture3D_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Texture3D_SysTerminate(void);
int Texture3D_SysStartup(void);
void Texture3D_SysShutdown(void);

// Rebuilds the colour tables from the level's palette and shades (pending while the card is
// closed).
void Texture3D_SetPalette(Level* level);
// The card texture slot word of a texture (its handle); 0 when the card has no room for it.
uint32_t Texture3D_GetTexture(MHANDLE texture, int translucent);
// Removes the card copy of a texture or a costume cell (their handles) and clears its word.
void Texture3D_FreeTexture(MHANDLE texture);
// The same for a texture record as the engine holds it (a slot holds the record's handle).
struct Texture;
uint32_t Texture3D_GetTextureOf(const Texture* texture, int translucent);
void Texture3D_FreeTextureOf(const Texture* texture);
void Texture3D_FreeCelTexture(MHANDLE cell);
// A costume cell's card texture slot word; sets the cell's two texture extents.
uint32_t Texture3D_GetCelTexture(WaxCell* cell);
uint32_t Texture3D_GetFontTexture(TextGlyphSheet* sheet);
void Texture3D_FreeFontTexture(TextGlyphSheet* sheet);

// The format (1-6) for an alpha wish, colour 0 transparent and a sprite, and its table
// (u16 entries for formats 1-4, u8 entries for 5 and 6).
int Texture3D_SelectFormat(int alpha, int transparent, int sprite, const void** table);
// Fills a 16-bit card texture (`pitch` texels a row) from a column-packed cell: visible
// columns `columns` and rows `rows` of the card; false when the cell's data is bad.
bool Texture3D_DecodeCel(const WaxCell* cell, uint16_t* texels, int32_t pitch, int32_t columns,
                         int32_t rows, const uint16_t* table);

// For tests: a table of a set (0 plain, 1 effect) and a slot; the card palette; the pending
// flag.
const void* Texture3D_GetTable(int set, int slot);
const uint32_t* Texture3D_GetCardPalette(void);
int Texture3D_IsPending(void);
