// 3D-card textures: colour tables from the level palette, the format choice and the lazy card
// copies of textures, costume cells and glyph sheets.
#include "win/src/content/texture3d.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/src/sector.h"
#include "eng/src/cel.h"
#include "eng/src/draw.h"
#include "eng/src/db/etexture.h"
#include "util/src/color.h"
#include "util/src/display3d.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/content/level.h"

namespace
{
// S() reads the services pointer out of this record, so the functions here test S() for null
// before they lock a handle.
ModuleLife t3d_life{"Texture3D", "Texture3D"};

// The plain set (0) and the effect set (1): u16 tables for slots 0-4, u8 for 5 and 6.
uint16_t t3d_wide[2][5][256];
// First index is the set, second is the format less five: [1][0] serves format 5, [0][1] and
// [1][1] serve format 6.
uint8_t t3d_narrow[2][2][256];
uint32_t t3d_cardPalette[256];
// Set when a rebuild is asked for while the card is closed. Only a rebuild that runs to its end,
// or a new start-up, clears it, so an attempt that gives up early is made again by the next
// texture request.
bool t3d_pending = false;

SystemServices* S()
{
    return t3d_life.services;
}

// The low byte is red and the third byte blue: entry 1, the blue of the standard sixteen colours,
// is 0xAA0000 and entry 4, the red, is 0x0000AA.
const uint32_t t3d_cga[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA, 0x0055AA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

uint32_t t3d_Rgb(uint32_t c)
{
    return c & 0xFFFFFF;
}

uint32_t t3d_WithAlpha(uint32_t rgb, uint32_t alpha)
{
    return (rgb & 0xFFFFFF) | ((alpha & 0xFF) << 24);
}

void t3d_Masks(int format, uint32_t masks[8])
{
    Display3D_GetColorMasks(masks, format);
}

// The alpha channel's mask of a format (0: none).
uint32_t t3d_AlphaMask(int format)
{
    uint32_t m[8];
    t3d_Masks(format, m);
    return m[7];
}

int t3d_Clamp100(int32_t p)
{
    return std::clamp<int32_t>(p, 0, 100);
}

// Repeats one byte in the three colour channels, so 0x40 gives 0x404040. The argument must fit in
// a byte, or it spills into the next channel.
uint32_t t3d_Grey(uint32_t g)
{
    return g | (g << 8) | (g << 16);
}

// The level's locked palette (256 entries), or null.
const uint32_t* t3d_LockPalette(const Level* level)
{
    // A caller that gets a pointer must unlock level->palette again when it is done.
    if (!level || !level->palette || !S()) return nullptr;
    return static_cast<const uint32_t*>(S()->HandleLock(reinterpret_cast<MHANDLE>(level->palette)));
}

void t3d_Shades(const Level* level, const uint32_t* palette)
{
    for (int s = 1; s < 16 && s < LEVEL_SHADES; ++s)
    {
        const LevelShade& e = level->shades[s];
        // Level files may carry any number; only a percentage means anything here.
        const int p = t3d_Clamp100(e.percent);
        if (e.kind == 1)
        {
            // Works out to 255 - 255 * p / 100 in whole numbers: 0 percent gives alpha 255, 50
            // gives 128 and 100 gives 0.
            const uint32_t a = uint32_t(((-255 * p / 100) & 255) - 1) & 255;
            t3d_wide[1][4][s] = Display3D_PackColor(t3d_WithAlpha(0, a), 4);
            // Without blending the shade becomes an opaque grey that darkens as the percentage
            // grows, from 128 at 0 percent to 28 at 100.
            const uint32_t g = uint32_t(128 - p) & 255;
            t3d_wide[0][3][s] = Display3D_PackColor(t3d_WithAlpha(t3d_Grey(g), 255), 3);
            t3d_wide[0][2][s] = Display3D_PackColor(t3d_WithAlpha(t3d_Grey(g), 255), 2);
            // The bounds 16 and 254 leave out the indices whose colours t3d_Rebuild replaces on
            // the card, since their entries in the level palette are not what the card would show.
            t3d_narrow[0][1][s] = Color_FindNearest(palette, 16, 254, t3d_Grey(g));
        }
        else if (e.kind == 2 || e.kind == 3)
        {
            const uint32_t c = t3d_Rgb(e.colour);
            // Here alpha grows with the percentage, the reverse of kind 1: 50 percent gives 127.
            t3d_wide[1][4][s] = Display3D_PackColor(t3d_WithAlpha(c, uint32_t(255 * p / 100)), 4);
            // A tint this weak is dropped where it can't be blended: 24 percent writes entry 0,
            // and 25 percent already writes the full opaque colour.
            if (p < 25)
            {
                t3d_wide[0][3][s] = t3d_wide[0][2][s] = 0;
                t3d_narrow[0][1][s] = 0;
            }
            else
            {
                t3d_wide[0][3][s] = Display3D_PackColor(t3d_WithAlpha(c, 255), 3);
                t3d_wide[0][2][s] = Display3D_PackColor(t3d_WithAlpha(c, 255), 2);
                t3d_narrow[0][1][s] = Color_FindNearest(palette, 16, 254, c);
            }
        }
    }
}

// Fills both sets with the plain colours first, then lets t3d_Shades change single entries. That
// order matters, as the loop writes all 256 entries and would wipe the shades.
void t3d_Rebuild(Level* level)
{
    if (!Display3D_IsOpen())
    {
        t3d_pending = true;
        return;
    }
    LevelLinks* links = Level_GetLinks();
    // While the local player's sector has this flag the tables stay as they are. The pending mark
    // isn't touched either, so a rebuild that was waiting goes on waiting.
    if (links->localPlayerSector)
        if (Sector* here = links->localPlayerSector(); here && (here->flags & 0x80)) return;
    const uint32_t* palette = t3d_LockPalette(level);
    if (!palette) return;
    for (int i = 0; i < 256; ++i)
    {
        uint32_t c = i < 16 ? t3d_cga[i] : i == 255 ? 0xFFFFFF : t3d_Rgb(palette[i]);
        // Lifts near-black colours so that no other index shares the pure black of index 0:
        // 0x050307 becomes 0x080808. In a channel of five bits 7 would shrink to 0, while 8 still
        // leaves 1.
        if (i != 0 && (c & 0xFF) < 8 && ((c >> 8) & 0xFF) < 8 && ((c >> 16) & 0xFF) < 8)
            c = 0x080808;
        for (int set = 0; set < 2; ++set)
        {
            for (int f = 0; f < 5; ++f)
                t3d_wide[set][f][i] = Display3D_PackColor(t3d_WithAlpha(c, 255), f);
            // The paletted formats store the index itself, because the card looks the colour up in
            // t3d_cardPalette.
            t3d_narrow[set][0][i] = t3d_narrow[set][1][i] = uint8_t(i);
        }
        t3d_cardPalette[i] = c;
    }
    // The loop packed index 0 with full alpha. A zero word takes that alpha away again, which
    // makes index 0 transparent in the two formats that may carry alpha.
    for (int set = 0; set < 2; ++set) t3d_wide[set][3][0] = t3d_wide[set][4][0] = 0;
    t3d_Shades(level, palette);
    if (Display3D_HasPaletteTextures()) Display3D_SetPalette(t3d_cardPalette);
    S()->HandleUnlock(reinterpret_cast<MHANDLE>(level->palette));
    t3d_pending = false;
}

// Called by the texture getters before they look for a card copy, so that new texels are converted
// through tables of the current level. It costs one test when nothing is pending.
void t3d_RebuildPending()
{
    if (!t3d_pending) return;
    const ResHandle h = reinterpret_cast<ResHandle>(LoadedLevel);
    if (!h || !S()) return;
    auto* level = static_cast<Level*>(S()->HandleLock(reinterpret_cast<MHANDLE>(h)));
    if (level) t3d_Rebuild(level);
    S()->HandleUnlock(reinterpret_cast<MHANDLE>(h));
}

// The largest power of two not above n: 100 gives 64 and 128 stays 128. Anything below 2 gives 1.
int32_t t3d_FloorPow2(int32_t n)
{
    int32_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
}

// The smallest power of two not below n: 100 gives 128. The limit of 1 << 30 keeps the doubling
// from overflowing.
int32_t t3d_CeilPow2(int32_t n)
{
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p *= 2;
    return p;
}

bool t3d_Paletted(int format)
{
    return format == 5 || format == 6;
}

// Adds an allocated texture, with one flush of the pending batch when the card is full.
uint32_t t3d_Add(Display3DTexture* record, int format, uintptr_t handle)
{
    // Slot 0 counts as failure even when the call reports success. If the second try fails too,
    // the slot it left is returned, and a getter that finds 0 there builds the texture anew on its
    // next call.
    if (Display3D_AddTexture(record, format, handle) != 0 || record->slot == 0)
    {
        Display3D_Render();
        Display3D_AddTexture(record, format, handle);
    }
    return record->slot;
}

// The record of an image's card word, made when missing; null when the card has no list.
Display3DTexture* t3d_Record(void** word)
{
    // The record stays in the image's own word, so later calls find the same one. A record with
    // slot 0 exists but has no texture on the card.
    if (!*word)
    {
        Display3DTexture* made = nullptr;
        if (Display3D_NewTexture(&made) != 0 || !made) return nullptr;
        *word = made;
    }
    return static_cast<Display3DTexture*>(*word);
}

void t3d_Remove(void** word)
{
    auto* record = static_cast<Display3DTexture*>(*word);
    // With the card closed the record is left alone and only the image's word is cleared.
    if (record && Display3D_IsOpen())
    {
        // Triangles already queued may name the slot: they go to the card before it is freed.
        if (record->slot != 0 && Display3DTriangleCount > 0) Display3D_Render();
        Display3D_RemoveTexture(record);
    }
    *word = nullptr;
}

// Writes texel k of a card row from a source index through the table of the format.
inline void t3d_Put(void* texels, int32_t at, int format, const void* table, uint8_t index)
{
    // `at` counts texels, not bytes, and the table's entry width must match the format: bytes for
    // 5 and 6, 16-bit words for the others. Pass a table only with the format that
    // Texture3D_SelectFormat returned beside it.
    if (t3d_Paletted(format))
        static_cast<uint8_t*>(texels)[at] = static_cast<const uint8_t*>(table)[index];
    else
        static_cast<uint16_t*>(texels)[at] = static_cast<const uint16_t*>(table)[index];
}
} // namespace

int Texture3D_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{Texture3D_SysInitialize,
                             Texture3D_SysTerminate,
                             Texture3D_SysStartup,
                             Texture3D_SysShutdown,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    return ModuleLife_Initialize(t3d_life, services, desc, entries);
}

MODULE_LIFE_TERMINATE(Texture3D, t3d_life)

int Texture3D_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(t3d_life)) return 1;
    t3d_pending = false;
    return ModuleLife_EndStartup(t3d_life, true);
}

void Texture3D_SysShutdown(void)
{
    ModuleLife_Shutdown(t3d_life);
}

void Texture3D_SetPalette(Level* level)
{
    t3d_Rebuild(level);
}

int Texture3D_SelectFormat(int alpha, int transparent, int sprite, const void** table)
{
    // Format 4 needs its option switched on as well as an alpha mask above 1. Format 3 needs only
    // a mask that isn't zero.
    const bool fourAlpha =
        Display3D_Options.word[DISPLAY3D_OPT_FORMAT4] != 0 && t3d_AlphaMask(4) > 1;
    const bool threeAlpha = t3d_AlphaMask(3) != 0;
    int format;
    const void* t;
    // Sprites use the paletted formats only when their own option allows it, while other surfaces
    // take them whenever the card has them.
    if (Display3D_HasPaletteTextures() &&
        (!sprite || Display3D_Options.word[DISPLAY3D_OPT_PALETTED_SPRITES] != 0))
    {
        // An alpha wish leaves the palette for format 4 if that one can blend. Otherwise it stays
        // in format 6 with the table whose shades were matched to the nearest palette colour.
        if (!alpha && !transparent)
            format = 5, t = t3d_narrow[1][0];
        else if (!alpha)
            format = 6, t = t3d_narrow[1][1];
        else if (fourAlpha)
            format = 4, t = t3d_wide[1][4];
        else
            format = 6, t = t3d_narrow[0][1];
    }
    else if (!alpha && !transparent)
        format = 1, t = t3d_wide[1][1];
    else if (!alpha)
        format = threeAlpha ? 3 : 2, t = threeAlpha ? t3d_wide[1][3] : t3d_wide[1][2];
    else if (fourAlpha)
        format = 4, t = t3d_wide[1][4];
    else if (threeAlpha)
        format = 3, t = t3d_wide[0][3];
    else
        format = 2, t = t3d_wide[0][2];
    if (table) *table = t;
    return format;
}

// The `translucent` wish counts only when the card copy is made. Once the record has a slot, that
// copy is returned whatever the wish, until Texture3D_FreeTexture removes it.
uint32_t Texture3D_GetTexture(MHANDLE handle, int translucent)
{
    if (!handle || !S() || !Display3D_IsOpen()) return 0;
    t3d_RebuildPending();
    auto* t = static_cast<Texture*>(S()->HandleLock(handle));
    if (!t) return 0;
    uint32_t slot = 0;
    Display3DTexture* record = t3d_Record(&t->card);
    const int32_t W = t->width, H = t->height;
    // A texture with no texels gets no card copy.
    if (record && record->slot != 0)
    {
        // Marks the copy as in use with the card module before its slot is handed out again.
        Display3D_TouchTexture(record);
        slot = record->slot;
    }
    else if (record && W > 0 && H > 0 && t->pixels && int64_t(W) * H <= t->size)
    {
        const void* table = nullptr;
        const int format =
            Texture3D_SelectFormat(translucent, (t->flags & TEXTURE_TRANSPARENT) != 0, 0, &table);
        // Texels are stored column by column, H to a column, and a card row takes one column. So
        // the card's width comes from the height and its height from the width: 100 wide and 64
        // high becomes 64 across and 64 down.
        int32_t across = t3d_FloorPow2(H), down = t3d_FloorPow2(W);
        const bool reduce = Display3D_Options.word[DISPLAY3D_OPT_REDUCE_TEXTURES] != 0;
        // With the option on, 256 is halved to 128 and sizes up to 128 stay. Sizes above 256 are
        // cut to 256 with or without it.
        across = across > 256 ? 256 : (reduce && across > 128 ? across / 2 : across);
        down = down > 256 ? 256 : (reduce && down > 128 ? down / 2 : down);
        uintptr_t cardHandle = 0;
        Display3DTextureInfo info{};
        const auto* pixels = static_cast<const uint8_t*>(S()->HandleLock(t->pixels));
        if (pixels &&
            Display3D_AllocateTexture(record, format, across, down, &cardHandle, &info) == 0 &&
            info.texels)
        {
            for (int32_t r = 0; r < down; ++r)
            {
                // Nearest-column sampling in 16.16 fixed point: with W = 100 and down = 64, row 63
                // reads column 98. As r stays below down the result stays below W, and 64-bit
                // arithmetic keeps the product from overflowing.
                const int64_t column = (int64_t(r) * (int64_t(W) << 16) / down) >> 16;
                const uint8_t* src = pixels + column * H;
                for (int32_t k = 0; k < across; ++k)
                {
                    const int64_t texel = (int64_t(k) * (int64_t(H) << 16) / across) >> 16;
                    t3d_Put(info.texels, r * across + k, format, table, src[texel]);
                }
            }
            slot = t3d_Add(record, format, cardHandle);
        }
        if (pixels) S()->HandleUnlock(t->pixels);
    }
    S()->HandleUnlock(handle);
    return slot;
}

void Texture3D_FreeTexture(MHANDLE handle)
{
    if (!handle || !S()) return;
    auto* t = static_cast<Texture*>(S()->HandleLock(handle));
    if (t) t3d_Remove(&t->card);
    S()->HandleUnlock(handle);
}

void Texture3D_FreeCelTexture(MHANDLE handle)
{
    if (!handle || !S()) return;
    auto* cell = static_cast<WaxCell*>(S()->HandleLock(handle));
    if (cell) t3d_Remove(&cell->texture3D);
    S()->HandleUnlock(handle);
}

// Lines are the packed direction: image columns when CELL_COLUMNS is set, rows otherwise. L is the
// length of a line and N the number of lines.
bool Texture3D_DecodeCel(const WaxCell* cell, uint16_t* texels, int32_t pitch, int32_t columns,
                         int32_t rows, const uint16_t* table)
{
    const bool swapped = (cell->flags & CELL_COLUMNS) != 0;
    const int32_t L = int32_t(swapped ? cell->height : cell->width);
    const int32_t N = int32_t(swapped ? cell->width : cell->height);
    if (L <= 0 || N <= 0 || L > 4096 || N > 4096 || !cell->data || !S()) return false;
    const auto* data = static_cast<const uint8_t*>(S()->HandleLock(cell->data));
    if (!data) return false;
    // The loop below reads the offset table and subtracts offsets from dataSize without further
    // tests, so it runs only when this check has passed. A failure still falls through to the
    // unlock.
    bool ok = Cel_CheckLines(data, cell->dataSize, uint32_t(N));
    std::vector<uint8_t> line(size_t(L), 0);
    for (int32_t r = 0; ok && r < rows; ++r)
    {
        const int64_t source = (int64_t(r) * (int64_t(N) << 16) / rows) >> 16;
        uint32_t offset;
        // The data starts with one 32-bit offset per line, counted from the start of the data. The
        // copy avoids a read through a pointer that may be unaligned.
        memcpy(&offset, data + 4 * source, 4);
        // The unpack stops at the data's end and at the line's length.
        Draw_UnpackRLE(line.data(), data + offset, L, int32_t(cell->dataSize - offset));
        uint16_t* row = texels + size_t(r) * size_t(pitch);
        // Walks the source, not the target. With L = 200 and 128 columns several pixels fall on
        // one texel and the last one wins. `columns` must not exceed L, or some texels would never
        // be written; the callers pass the smaller of the two.
        for (int32_t j = 0; j < L; ++j)
        {
            const int64_t at = (int64_t(j) * (int64_t(columns) << 16) / L) >> 16;
            row[at] = table[line[size_t(j)]];
        }
    }
    S()->HandleUnlock(cell->data);
    return ok;
}

uint32_t Texture3D_GetCelTexture(WaxCell* cell)
{
    if (!cell || !S() || !Display3D_IsOpen()) return 0;
    t3d_RebuildPending();
    Display3DTexture* record = t3d_Record(&cell->texture3D);
    if (!record) return 0;
    if (record->slot != 0)
    {
        Display3D_TouchTexture(record);
        return record->slot;
    }
    const bool swapped = (cell->flags & CELL_COLUMNS) != 0;
    const int32_t L = int32_t(swapped ? cell->height : cell->width);
    const int32_t N = int32_t(swapped ? cell->width : cell->height);
    if (L <= 0 || N <= 0 || L > 4096 || N > 4096) return 0;
    const void* table = nullptr;
    const int format = Texture3D_SelectFormat((cell->flags & CELL_TRANSLUCENT) != 0, 1, 1, &table);
    // Rounds up, unlike level textures, because a sprite can leave the rest of its card texture
    // empty and draw only the used part.
    int32_t across = t3d_CeilPow2(L), down = t3d_CeilPow2(N);
    if (across > 256 || down > 256)
    {
        across = std::min(across, 256);
        down = std::min(down, 256);
    }
    else if (Display3D_Options.word[DISPLAY3D_OPT_REDUCE_SPRITES] != 0)
    {
        if (across > 128) across /= 2;
        if (down > 64) down /= 2;
    }
    else
    {
        // An image filling less than five eighths of its power of two gets the smaller one.
        if (across / 8 + across / 2 > L) across /= 2;
        // For N = 70 the size 128 gives 16 + 64 = 80, which is above 70, so 64 rows are used and
        // some lines dropped. N = 80 keeps 128.
        if (down / 8 + down / 2 > N) down /= 2;
    }
    // The part of the card texture that holds the image. The decode shrinks a cell that is larger
    // than the texture but never stretches a smaller one.
    const int32_t VL = std::min(across, L), VN = std::min(down, N);
    uintptr_t cardHandle = 0;
    Display3DTextureInfo info{};
    if (Display3D_AllocateTexture(record, format, across, down, &cardHandle, &info) != 0 ||
        !info.texels)
        return 0;
    const size_t texelBytes = t3d_Paletted(format) ? 1 : 2;
    // Texels outside the used part keep this zero, the value for transparent index 0, and so do
    // all of them if the cell's data is refused by the decoder.
    memset(info.texels, 0, size_t(across) * size_t(down) * texelBytes);
    if (t3d_Paletted(format))
    {
        // Decode through a byte table: the paletted tables hold indices.
        std::vector<uint16_t> wide(size_t(across) * size_t(down), 0);
        uint16_t identity[256];
        // Widens the byte table so the 16-bit decoder can be shared. The values stay below 256, so
        // narrowing them afterwards loses nothing.
        for (int i = 0; i < 256; ++i) identity[i] = static_cast<const uint8_t*>(table)[i];
        Texture3D_DecodeCel(cell, wide.data(), across, VL, VN, identity);
        for (size_t i = 0; i < wide.size(); ++i)
            static_cast<uint8_t*>(info.texels)[i] = uint8_t(wide[i]);
    }
    else
    {
        Texture3D_DecodeCel(cell, static_cast<uint16_t*>(info.texels), across, VL, VN,
                            static_cast<const uint16_t*>(table));
    }
    // The used share of each side: 100 texels in a width of 128 give 0.78125. For a cell packed by
    // columns the card's rows are image columns, so the two extents change places. They are set
    // only here, and the early return for an existing slot relies on them still being in the cell.
    const float eu = float(VL) / float(across), ev = float(VN) / float(down);
    cell->textureU = swapped ? ev : eu;
    cell->textureV = swapped ? eu : ev;
    return t3d_Add(record, format, cardHandle);
}

uint32_t Texture3D_GetFontTexture(TextGlyphSheet* sheet)
{
    if (!sheet || !sheet->texels || !Display3D_IsOpen()) return 0;
    t3d_RebuildPending();
    Display3DTexture* record = t3d_Record(&sheet->cardTexture);
    if (!record) return 0;
    if (record->slot != 0)
    {
        Display3D_TouchTexture(record);
        return record->slot;
    }
    const int32_t W = sheet->width, H = sheet->height;
    // A glyph sheet goes to the card at its own size, without scaling or rounding, so a sheet over
    // 256 on either side gets no texture.
    if (W <= 0 || H <= 0 || W > 256 || H > 256) return 0;
    const void* table = nullptr;
    const int format = Texture3D_SelectFormat(0, 1, 0, &table);
    uintptr_t cardHandle = 0;
    Display3DTextureInfo info{};
    if (Display3D_AllocateTexture(record, format, W, H, &cardHandle, &info) != 0 || !info.texels)
        return 0;
    for (int32_t i = 0; i < W * H; ++i) t3d_Put(info.texels, i, format, table, sheet->texels[i]);
    return t3d_Add(record, format, cardHandle);
}

void Texture3D_FreeFontTexture(TextGlyphSheet* sheet)
{
    if (sheet) t3d_Remove(&sheet->cardTexture);
}

const void* Texture3D_GetTable(int set, int slot)
{
    if (set < 0 || set > 1 || slot < 0 || slot >= TEXTURE3D_SLOTS) return nullptr;
    return slot < 5 ? static_cast<const void*>(t3d_wide[set][slot]) : t3d_narrow[set][slot - 5];
}

const uint32_t* Texture3D_GetCardPalette(void)
{
    return t3d_cardPalette;
}

int Texture3D_IsPending(void)
{
    return t3d_pending ? 1 : 0;
}

uint32_t Texture3D_GetTextureOf(const Texture* texture, int translucent)
{
    // The pointer is a handle in disguise: it is cast back and locked, and must not be
    // dereferenced here.
    return Texture3D_GetTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(texture)),
                                translucent);
}

void Texture3D_FreeTextureOf(const Texture* texture)
{
    Texture3D_FreeTexture(reinterpret_cast<MHANDLE>(const_cast<Texture*>(texture)));
}
