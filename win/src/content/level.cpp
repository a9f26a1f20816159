/*
 * Builds a level record from its text or binary level file, fills it with objects and settings,
 * and later saves, restores and frees it. A resource request reaches the loader, which reads
 * header, textures and sectors strictly in file order, then links portals and slopes in a second
 * pass and classifies shapes in a third. Objects are placed into the level that is already
 * current, so the geometry has to be loaded before them. The record lives in a handle block that
 * entry points lock while they work, and file-level variables hold the services, shell callbacks,
 * free hooks and a few per-level settings. Save and restore walk the same sectors and walls in the
 * same order, so a change to one needs the matching change in the other.
 */
#include "win/src/content/level.h"

#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"
#include "eng/src/render_polycache.h"
#include "util/src/display.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/item.h"
#include "win/src/content/texture.h"
#include "win/src/content/texture3d.h"
#include "win/src/content/trigger.h"

namespace
{
// Set by Level_SysInitialize when it succeeds. The helpers below reach memory, files and logging
// through it, so nothing here can load or free a level before then.
SystemServices* level_services = nullptr;
ModuleLife level_life{"Level", "Level"};
ListId level_hooks = 0;
// Callbacks the shell fills in through Level_GetLinks. An entry may stay null, so every call here
// tests its pointer first; a new call must do the same.
LevelLinks level_links{};
// Lets Level_SysRestore open the saved level when none is loaded. While it is null, a restore into
// a closed level reads the module's block and no sector data.
LevelLoadFunc level_load = nullptr;
// One sound registration owned by this module. SysDef_SetPickupSound swaps it and the shutdown
// gives it back, so a pointer from SysDef_GetPickupSound goes stale at either point.
DigiSound* level_pickupSound = nullptr;
// Time, in the units of Now(), before which Level_UpdatePtSounds returns without doing anything.
// Startup resets it to 0 so the first update runs at once.
uint32_t level_nextPtUpdate = 0;
// Set from the item file's TAUNT_TYPE: 1 for "mine", 2 for "town", 3 for "cliff", 0 for another
// word or a missing key.
int32_t level_tauntType = 0;
// Number of sectors with flag 0x2000000 met during the latest load. Level_Load zeroes it first, so
// counts of two levels do not add up.
int32_t level_tally = 0;

// Token ids of the level grammar (the row numbers of the level file's keywords).
enum LvtToken : int32_t
{
    // The values count up from 0 and have to equal the first column of LvtGrammar. Inserting a
    // keyword here without the matching row shifts the ids after it, and the readers would ask for
    // the wrong lines.
    LVT_LVT = 0,
    LVT_LEVELNAME,
    LVT_VERSION,
    LVT_PALETTES,
    LVT_PALETTE,
    LVT_CMAPS,
    LVT_CMAP,
    LVT_MUSIC,
    LVT_PARALLAX,
    LVT_LIGHT,
    LVT_SHADES,
    LVT_SHADE,
    LVT_TEXTURES,
    LVT_TEXTURE,
    LVT_NUMSECTORS,
    LVT_SECTOR,
    LVT_NAME,
    LVT_AMBIENT,
    // The sector's own "PALETTE %d" line, an index, as opposed to LVT_PALETTE, the header's
    // "PALETTE: %s" line that carries a file name. The CMAP pair differs in the same way.
    LVT_SPALETTE,
    LVT_SCMAP,
    LVT_FRICTION,
    LVT_GRAVITY,
    LVT_ELASTICITY,
    LVT_VELOCITY,
    LVT_VADJOIN,
    LVT_FLOORSOUND,
    LVT_FLOORY,
    LVT_CEILINGY,
    LVT_FOVERLAY,
    LVT_COVERLAY,
    LVT_FLOOROFFSETS,
    LVT_OFFSET,
    LVT_FLAGS,
    LVT_SLOPEDFLOOR,
    LVT_SLOPEDCEILING,
    LVT_LAYER,
    LVT_VERTICES,
    LVT_VERTEX,
    LVT_WALLS,
    LVT_WALL,
    LVT_END,
};

// One-letter aliases that keep the grammar rows below short enough to read as a table.
constexpr int32_t E = GRAMMAR_SYNTAX_ERROR;
constexpr int32_t N = GRAMMAR_NEXT;
constexpr int32_t K = GRAMMAR_KEYWORD;
constexpr int32_t I = GRAMMAR_ITEM;
constexpr int32_t A = GRAMMAR_ALL;

// Rows stand in the order the lines appear in a level file. Rows 0 to 39 carry the LvtToken ids,
// the jump row has -1 and names 15, the SECTOR row, so the sector lines repeat, and the end row
// has LVT_END. That makes 40 + 2 = 42 rows, the count Level_SysStartup registers.
const GrammarEntry LvtGrammar[42] = {
    {0, K, E, A, "LVT %d.%d"},
    {1, K, E, A, "LEVELNAME %s"},
    {2, K, E, A, "VERSION %d.%d"},
    {3, K, E, A, "PALETTES %d"},
    {4, I, 4, A, "PALETTE: %s"},
    {5, K, 7, A, "CMAPS %d"},
    {6, I, 6, A, "CMAP: %s"},
    {7, K, N, A, "MUSIC %s"},
    {8, K, E, A, "PARALLAX %f %f"},
    {9, K, N, A, "LIGHT SOURCE %f %f %f %f"},
    {10, K, E, A, "SHADES %d"},
    {11, I, 11, A, "SHADE: %d %d %d %d %d %c"},
    {12, K, E, A, "TEXTURES %d"},
    {13, I, 13, A, "TEXTURE: %s"},
    {14, K, E, A, "NUMSECTORS %d"},
    {15, K, 40, A, "SECTOR %x"},
    {16, K, N, 0, "NAME %s"},
    {17, K, E, A, "AMBIENT %d"},
    {18, K, N, A, "PALETTE %d"},
    {19, K, N, A, "CMAP %d"},
    {20, K, N, A, "FRICTION %f"},
    {21, K, N, A, "GRAVITY %f"},
    {22, K, N, A, "ELASTICITY %f"},
    {23, K, N, A, "VELOCITY %f %f %f"},
    {24, K, N, A, "VADJOIN %d"},
    {25, K, N, A, "FLOOR SOUND %s"},
    {26, K, E, A, "FLOOR Y %f %d %f %f %f"},
    {27, K, E, A, "CEILING Y %f %d %f %f %f"},
    {28, K, E, A, "F_OVERLAY %d %f %f %f"},
    {29, K, E, A, "C_OVERLAY %d %f %f %f"},
    {30, K, E, A, "FLOOR OFFSETS %d"},
    {31, I, 31, A, "OFFSET: %f %d %f %f FLAGS: %u %u"},
    {32, K, E, A, "FLAGS %u %u"},
    {33, K, N, A, "SLOPEDFLOOR %d %d %f"},
    {34, K, N, A, "SLOPEDCEILING %d %d %f"},
    {35, K, E, A, "LAYER %f"},
    {36, K, E, A, "VERTICES %d"},
    {37, I, 37, A, "X: %f Z: %f"},
    {38, K, E, A, "WALLS %d"},
    {39, I, 39, A,
     "WALL: %x V1: %d V2: %d MID: %d %f %f TOP: %d %f %f BOT: %d %f %f OVERLAY: %d %f %f "
     "ADJOIN: %d MIRROR: %d DADJOIN: %d DMIRROR: %d FLAGS: %u %u LIGHT: %d"},
    {-1, GRAMMAR_JUMP, 15, 0, ""},
    {40, GRAMMAR_END, 0, 0, ""},
};

// Grammar of the object file. level_LoadObjects asks for these rows by plain number, 0 to 3, so
// renumbering a row means changing those calls as well.
const GrammarEntry ObtGrammar[5] = {
    {0, K, E, A, "OBT %d.%d"},
    {1, K, E, A, "LEVELNAME %s"},
    {2, K, E, A, "OBJECTS %d"},
    {3, I, 3, A,
     "NAME: %s ID: %x SECTOR: %x X: %f Y: %f Z: %f PCH: %f YAW: %f ROL: %f FLAGS: %u %u"},
    {4, GRAMMAR_END, 0, 0, ""},
};

// Hostile files cannot make the loader ask for more than these; a real level stays far below.
constexpr int32_t LEVEL_MAX_SECTORS = 16384; // the hinge reference keeps a sector in 16 bits
// The vertex, wall and texture limits are tested before the count is multiplied by a record size,
// which keeps the 32-bit allocation sizes from wrapping.
constexpr int32_t LEVEL_MAX_VERTICES = 4096;
constexpr int32_t LEVEL_MAX_WALLS = 4096;
constexpr int32_t LEVEL_MAX_TEXTURES = 4096;
constexpr int32_t LEVEL_MAX_NAMES = 255; // the counts are bytes
// Bounds a loop and not an allocation: the OFFSET lines are read past and their values dropped.
constexpr int32_t LEVEL_MAX_OFFSETS = 65536;

// Angle units per degree, for a full turn of 16384 units: 90 degrees gives 90 * 45.5112 =
// 4096.008, cut to 4096.
constexpr float LEVEL_DEGREES = 45.5112f;
// The inverse of LEVEL_DEGREES, used to hand start positions back in degrees: 4096 units give
// about 89.9998.
constexpr double LEVEL_TO_DEGREES = 0.02197261333473958;

// Returns null until Level_SysInitialize has succeeded. Most internal callers use the result
// untested, so entry points that can run earlier have to check it themselves.
SystemServices* S()
{
    return level_services;
}

// Gives null for a zero handle and for a module without services, so callers can read null as "no
// level". A non-null result has to be matched by level_Unlock with the same handle.
Level* level_Lock(ResHandle handle)
{
    if (!handle || !level_services) return nullptr;
    return static_cast<Level*>(level_services->HandleLock(reinterpret_cast<MHANDLE>(handle)));
}

// Accepts a zero handle, but a non-zero one needs the services to be set, which holds after a
// successful level_Lock.
void level_Unlock(ResHandle handle)
{
    if (handle) level_services->HandleUnlock(reinterpret_cast<MHANDLE>(handle));
}

// The shell's running level.
ResHandle level_Current()
{
    return reinterpret_cast<ResHandle>(LoadedLevel);
}

// Moves the shell's loading bar when the shell has linked one; without the link the load goes on
// silently.
void level_Progress(int32_t steps)
{
    if (level_links.addLoadProgress) level_links.addLoadProgress(steps);
}

// Takes the total before the current count, like the shell call it wraps. The text number picks
// the stage: 901 is passed for textures, 902 for sectors and 903 for objects.
void level_Screen(int32_t text, int32_t total, int32_t current)
{
    Shell_UpdateLoadScreen(text, 0, total, current);
}

uint32_t level_GameFlags()
{
    return GameFlags;
}

// Copies at most 32 characters.
void level_CopyName(char* out, const char* in)
{
    // The test on n + 1 keeps the last byte of the field for the terminator, so a longer name is
    // cut rather than left open-ended.
    size_t n = 0;
    for (; n + 1 < LEVEL_NAME_FIELD && in[n]; ++n) out[n] = in[n];
    out[n] = 0;
}

// The base name (extension removed) with ".pcx".
void level_PcxName(char* out, const char* in)
{
    char base[256];
    snprintf(base, sizeof(base), "%s", in);
    // Cuts at the last dot alone: "a.b.pal" becomes "a.b.pcx", and a name without a dot just gains
    // the extension.
    if (char* dot = strrchr(base, '.')) *dot = 0;
    char full[300];
    snprintf(full, sizeof(full), "%s.pcx", base);
    level_CopyName(out, full);
}

// Prefers a binary sibling of the file and falls back to the text form. The name tried last is
// left in `opened`, also on failure, so log lines show which of the two was meant. The caller
// closes the returned file.
SysFile level_OpenFile(const char* name, char* opened, size_t size)
{
    char tokens[512];
    snprintf(tokens, sizeof(tokens), "%s", name);
    size_t len = strlen(tokens);
    SysFile f = nullptr;
    if (len > 0)
    {
        // The last letter is replaced by 'B', so "town.lvt" is first looked for as "town.lvB". An
        // empty name has no last letter and goes straight to the second attempt.
        tokens[len - 1] = 'B';
        snprintf(opened, size, "%s", tokens);
        f = S()->FileOpen(tokens, "rb");
    }
    if (!f)
    {
        snprintf(opened, size, "%s", name);
        f = S()->FileOpen(name, "rt");
    }
    return f;
}

// ---- the level record ----

void level_FreeTextures(Level* level)
{
    // Loading raises textureCount entry by entry, so after a load that stopped halfway this
    // releases just the entries reached. The handle test passes over an entry for which even the
    // fallbacks failed.
    if (!level->textures) return;
    for (int32_t i = 0; i < level->textureCount; ++i)
        if (level->textures[i].handle) Res_Free(level->textures[i].handle);
    S()->Free(level->textures);
    level->textures = nullptr;
    level->textureCount = 0;
}

// Also handles half-built arrays: the sector memory is zeroed when allocated, so sectors that were
// not read yet have null pointers and are stepped over. Slopes and Sector_Free come before the
// wall and vertex arrays they may refer to.
void level_FreeSectors(Level* level)
{
    if (!level->sectors) return;
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* s = &level->sectors[i];
        if (s->pFloorSlope) Slope_Free(s->pFloorSlope);
        if (s->pCeilingSlope) Slope_Free(s->pCeilingSlope);
        s->pFloorSlope = s->pCeilingSlope = nullptr;
        if (s->address) Sector_Free(s);
        if (s->paWalls) S()->Free(s->paWalls);
        if (s->paVertices) S()->Free(s->paVertices);
        if (s->paViewVertices) S()->Free(s->paViewVertices);
        if (s->pVelocity) S()->Free(s->pVelocity);
        if (s->pVelocity2) S()->Free(s->pVelocity2);
        s->paWalls = nullptr;
        s->paVertices = s->paViewVertices = nullptr;
        s->pVelocity = s->pVelocity2 = nullptr;
        s->numWalls = s->numVertices = 0;
    }
    // Portals, slopes and sector names hold plain pointers into this one array, so nothing may
    // follow them after this point.
    S()->Free(level->sectors);
    level->sectors = nullptr;
    level->sectorCount = 0;
}

// Takes the pointer by reference so the level's own field is cleared along with the registration.
// A null sound is accepted.
void level_UnregisterSound(DigiSound*& sound)
{
    if (sound) Sound_UnregisterDigi(sound);
    sound = nullptr;
}

// Releases a level in whatever state it is, whether complete or abandoned by a failed load. The
// function locks the handle itself and frees it at the end, so the caller must have dropped its
// own lock and must not use the handle again.
void level_Free(MHANDLE handle)
{
    auto* level = static_cast<Level*>(S()->HandleLock(handle));
    Planes_FreeCache();
    // The hooks run while textures, sectors and sounds still exist, so a hook can walk the level
    // and let go of what it keeps about it. Moving this below the frees would hand hooks dangling
    // pointers.
    if (level_hooks)
        for (auto* hook = static_cast<LevelFreeHook*>(List_First(level_hooks)); hook;
             hook = static_cast<LevelFreeHook*>(List_Next(level_hooks)))
            (*hook)(level);
    if (level->musicScript) Res_Free(level->musicScript);
    level_UnregisterSound(level->blueWonSound);
    level_UnregisterSound(level->redWonSound);
    level_UnregisterSound(level->docWonSound);
    level_UnregisterSound(level->tagTransferSound);
    if (level->depthMap) Res_Free(level->depthMap);
    if (level->colorMap) Res_Free(level->colorMap);
    if (level->palette) Res_Free(level->palette);
    // These are plain handle blocks made by Level_CopyCMapTables and not resources, so they go
    // back through HandleFree instead of Res_Free.
    for (MHANDLE& t : level->extraTables)
        if (t)
        {
            S()->HandleFree(t);
            t = nullptr;
        }
    if (level->cmapNames) S()->Free(level->cmapNames);
    if (level->paletteNames) S()->Free(level->paletteNames);
    level_FreeTextures(level);
    level_FreeSectors(level);
    if (level->ptSounds)
    {
        for (auto* p = static_cast<LevelPtSound*>(List_First(level->ptSounds)); p;
             p = static_cast<LevelPtSound*>(List_Next(level->ptSounds)))
        {
            // The playing instance is stopped before the registration it plays from is given up.
            if (p->instance) Sound_StopInstance(p->instance);
            if (p->sound) Sound_UnregisterDigi(p->sound);
        }
        List_Destroy(level->ptSounds);
    }
    if (level->itemBlock) Res_Free(level->itemBlock);
    if (level->sectorNames) Symbol_FreeTable(level->sectorNames);
    S()->HandleUnlock(handle);
    S()->HandleFree(handle);
}

// ---- header ----

struct LevelReader
{
    // The state handed down through the readers. The stream has one position shared by them, so
    // the order in which they are called is the order of lines in the file.
    TokenStream* stream;
    Level* level;
    const char* file; // the name opened, for the "Got <%s>" lines
    // Scratch space for string tokens, one longer than the tokenizer's limit for the terminator.
    // The next string token overwrites it, so a name that is to be kept has to be copied out
    // first.
    char text[TOKENIZE_STRING_MAX + 1];
};

// Logs the refused name and returns false. For palettes, colour maps, music and floor sounds that
// ends the load; a bad texture name is handled differently and gets the default texture.
bool level_CheckName(LevelReader& r, const char* name)
{
    if (Level_IsPlainName(name)) return true;
    S()->LogError("Level_Load: <%s> names <%s>, which is not a file of the data directories\n",
                  r.file, name);
    return false;
}

// Allocates count fixed-width names and fills them with ".pcx" versions of the names in the file.
// The count must be positive, which both callers check. The array is stored in the level right
// away, so after a false return level_Free still finds and releases it.
bool level_ReadNames(LevelReader& r, int32_t count, int32_t token, char (**names)[LEVEL_NAME_FIELD],
                     uint8_t* stored, const char* allocText, const char* expectText)
{
    // The stored count is one byte, so 255 is the largest list it can describe without wrapping to
    // 0.
    if (count > LEVEL_MAX_NAMES)
    {
        S()->LogError("level_ParseLVTHeader: <%s> lists %d names, at most %d are allowed\n", r.file,
                      count, LEVEL_MAX_NAMES);
        return false;
    }
    *names = static_cast<char(*)[LEVEL_NAME_FIELD]>(
        S()->Alloc(static_cast<uint32_t>(count) * LEVEL_NAME_FIELD));
    // The lines after this use the pointer untested, as they do after the other Fatal calls of the
    // loader: Fatal is taken not to return.
    if (!*names) S()->Fatal(allocText, "level", __LINE__);
    memset(*names, 0, static_cast<size_t>(count) * LEVEL_NAME_FIELD);
    *stored = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // A line that does not parse is logged and skipped without using a slot. With three names
        // of which the second is bad, slots 0 and 1 are filled and *stored ends at 2, so later
        // indexes shift down by one.
        if (Tokenize_GetToken(r.stream, token, r.text) != 1)
        {
            S()->LogError(expectText, r.file);
            continue;
        }
        if (!level_CheckName(r, r.text)) return false;
        level_PcxName((*names)[*stored], r.text);
        ++*stored;
    }
    return true;
}

// Reads the header lines in their fixed order. A missing LVT, LEVELNAME, PALETTES, PARALLAX or
// SHADES line fails the load, whereas VERSION, CMAPS, MUSIC and LIGHT SOURCE may be absent and
// leave their zeroed fields.
bool level_ReadHeader(LevelReader& r)
{
    Level* level = r.level;
    int32_t major = 0, minor = 0;
    if (Tokenize_GetToken(r.stream, LVT_LVT, &major, &minor) != 2)
    {
        S()->LogError("level_ParseLVTHeader: Expecting 'LEV (major#).(minor#)'\nGot <%s>\n",
                      r.file);
        return false;
    }
    // Exactly version 1.1 is accepted. The object file has its own number, 1.0.
    if (major != 1 || minor != 1)
    {
        S()->LogError(
            "level_ParseLVTHeader: Invalid version# <%d,%d> supported version is: <%d.%d>\n", major,
            minor, 1, 1);
        return false;
    }
    if (Tokenize_GetToken(r.stream, LVT_LEVELNAME, r.text) != 1)
    {
        S()->LogError("level_ParseLVTHeader: Expecting 'LEVELNAME (name)'\nGot <%s>\n", r.file);
        return false;
    }
    level_CopyName(level->name, r.text);
    // Looked at before it is taken, since the line is optional; both version fields stay 0 without
    // it.
    if (Tokenize_PeekToken(r.stream) == LVT_VERSION)
        Tokenize_GetToken(r.stream, LVT_VERSION, &level->versionMajor, &level->versionMinor);
    int32_t n = 0;
    if (Tokenize_GetToken(r.stream, LVT_PALETTES, &n) != 1)
    {
        S()->LogError("level_ParseLVTHeader: Expecting 'PALETTES #'\nGot <%s>\n", r.file);
        return false;
    }
    // Catches zero and negative counts before level_ReadNames turns the number into an unsigned
    // size.
    if (n <= 0)
    {
        S()->LogError("level_ParseLVTHeader:\tLevel requires at least 1 palette\n");
        return false;
    }
    if (!level_ReadNames(r, n, LVT_PALETTE, &level->paletteNames, &level->paletteCount,
                         "Level_Load: Palette memory allocation failure",
                         "level_ParseLVTHeader: Expecting 'PALETTE: name'\nGot <%s>\n"))
        return false;
    if (Tokenize_PeekToken(r.stream) == LVT_CMAPS)
    {
        Tokenize_GetToken(r.stream, LVT_CMAPS, &n);
        // An empty list is legal: cmapNames stays null and cmapCount 0, and Level_ChangeCMap then
        // finds no valid index.
        if (n > 0 && !level_ReadNames(r, n, LVT_CMAP, &level->cmapNames, &level->cmapCount,
                                      "Level_Load: CMap memory allocation failure",
                                      "level_ParseLVTHeader: Expecting 'CMAP: name'\nGot <%s>\n"))
            return false;
    }
    else
        S()->LogError("level_ParseLVTHeader: Expecting 'CMAPS #'\nGot <%s>\n", r.file);
    if (Tokenize_PeekToken(r.stream) == LVT_MUSIC)
    {
        Tokenize_GetToken(r.stream, LVT_MUSIC, r.text);
        if (!level_CheckName(r, r.text)) return false;
        level_CopyName(level->music, r.text);
    }
    else
        S()->LogStatus("level_ParseLVTHeader: No music file specified\n");
    if (Tokenize_GetToken(r.stream, LVT_PARALLAX, &level->parallax[0], &level->parallax[1]) != 2)
    {
        S()->LogError("level_ParseLVTHeader: Expecting 'PARALLAX (xVal) (yVal)'\nGot <%s>\n",
                      r.file);
        return false;
    }
    // Read into a local first, so a line with fewer than four numbers leaves the level's light
    // source at zero rather than half set.
    float light[4] = {0, 0, 0, 0};
    if (Tokenize_GetToken(r.stream, LVT_LIGHT, &light[0], &light[1], &light[2], &light[3]) == 4)
        memcpy(level->lightSource, light, sizeof(light));
    else
        S()->LogError("level_ParseLVTHeader: Expecting 'LIGHT SOURCE (x) (y) (z) (i)'\nGot <%s>\n",
                      r.file);
    if (Tokenize_GetToken(r.stream, LVT_SHADES, &n) != 1)
    {
        S()->LogError("level_ParseLVTHeader: Expecting 'SHADES (count)'\nGot <%s>\n", r.file);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        int32_t index = 0, red = 0, green = 0, blue = 0, percent = 0;
        char type = 0;
        if (Tokenize_GetToken(r.stream, LVT_SHADE, &index, &red, &green, &blue, &percent, &type) !=
            6)
        {
            S()->LogError("level_ParseLVTHeader: Expecting 'SHADE: (index) (r) (g) (b) (%%) "
                          "(Type)'\nGot <%s>\n",
                          r.file);
            // A malformed SHADE line ends the shade list but not the load: the shades read so far
            // are kept and the header counts as read.
            return true;
        }
        // The file's index is used directly as the slot, so this test guards the write into
        // level->shades. Slot 0 is not filled from the file, and a line out of range is skipped
        // while the rest are still read.
        if (index < 1 || index > 15)
        {
            S()->LogError("level_ParseLVTHeader: shade index %d out of range\n", index);
            continue;
        }
        LevelShade& shade = level->shades[index];
        // Packs the colour with red in the lowest byte and each part cut to 8 bits: 255, 128, 0
        // becomes 0x000080FF.
        shade.colour = (static_cast<uint32_t>(red) & 0xFF) |
                       ((static_cast<uint32_t>(green) & 0xFF) << 8) |
                       ((static_cast<uint32_t>(blue) & 0xFF) << 16);
        shade.percent = percent;
        // Folds a lower-case letter to upper case, so 'g' and 'G' mean the same. An unknown letter
        // is logged and leaves the kind as it was, while the colour and percentage above are
        // already stored.
        switch (type >= 'a' && type <= 'z' ? type - 'a' + 'A' : type)
        {
            case 'G':
                shade.kind = 1;
                break;
            case 'T':
                shade.kind = 2;
                break;
            case 'L':
                shade.kind = 3;
                break;
            default:
                S()->LogError("level_ParseLVTHeader:  invalid shade type for cIndex %i\n", index);
        }
    }
    return true;
}

// ---- textures ----

bool level_IsAnimated(const char* name)
{
    // Recognises the extension in all capitals or all small letters; a mixed "Atx" counts as a
    // plain texture.
    const char* dot = strrchr(name, '.');
    return dot && (strcmp(dot + 1, "ATX") == 0 || strcmp(dot + 1, "atx") == 0);
}

// Fills the texture table, giving each named entry some texture: the named one, else default.pcx,
// else sysdef.pcx. The load fails when the last of these is missing too, or when the count is bad.
// A line that is not a TEXTURE line ends the table early without failing.
bool level_ReadTextures(LevelReader& r)
{
    Level* level = r.level;
    int32_t n = 0;
    if (Tokenize_GetToken(r.stream, LVT_TEXTURES, &n) != 1)
    {
        S()->LogError("level_LoadTextures: Expecting 'TEXTURES (#)'\n");
        return false;
    }
    if (n < 0 || n > LEVEL_MAX_TEXTURES)
    {
        S()->LogError("level_LoadTextures: <%s> asks for %d textures, 0 to %d are allowed\n",
                      r.file, n, LEVEL_MAX_TEXTURES);
        return false;
    }
    level_Progress(30);
    level_Screen(901, n, 0);
    // Room for at least one entry is taken even for an empty table, so a null pointer can mean
    // nothing but a failed allocation.
    level->textures = static_cast<LevelTexture*>(
        S()->Alloc(static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(LevelTexture)));
    if (!level->textures)
        S()->Fatal("Level_Load: Texture array memory allocation failure", "level", __LINE__);
    memset(level->textures, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(LevelTexture));
    for (int32_t i = 0; i < n; ++i)
    {
        if (i % 4 == 0) level_Screen(901, n, i);
        if (Tokenize_GetToken(r.stream, LVT_TEXTURE, r.text) != 1)
        {
            S()->LogError("level_LoadTextures: Expecting 'TEXTURE: (txtName)'\n");
            break;
        }
        // Raised before the handle is requested, so level_FreeTextures sees this entry if the load
        // fails here. After an early end of the list the count is the number of entries read and
        // not the number announced.
        level->textureCount = i + 1;
        LevelTexture& t = level->textures[i];
        // An unacceptable name is not passed to the resource manager at all: the handle stays null
        // from the memset and the fallback below takes over.
        bool plain = Level_IsPlainName(r.text);
        if (!plain)
            S()->LogError("level_LoadTextures: <%s> is not a file of the data directories\n",
                          r.text);
        if (plain && level_IsAnimated(r.text))
        {
            t.kind = LEVEL_TEXTURE_ANIMATED;
            t.handle = Res_Alloc(ATX_TYPE, r.text);
        }
        else if (plain)
        {
            t.kind = LEVEL_TEXTURE_PLAIN;
            t.handle = Res_Alloc(TEXTURE_TYPE_TXTM, r.text);
        }
        if (t.handle) continue;
        S()->LogError("level_LoadTextures: Unable to load texture <%s> using default: <%s>\n",
                      r.text, "DEFAULT.PCX");
        // The kind is reset because the replacement is a plain texture even where the file named
        // an animated one. Left as it was, the sector and wall readers would pass this handle to
        // the animation code.
        t.kind = LEVEL_TEXTURE_PLAIN;
        t.handle = Res_Alloc(TEXTURE_TYPE_TXTM, "default.pcx");
        if (t.handle) continue;
        S()->LogError("level_LoadTextures: Unable to open texture: <%s> using system default\n",
                      r.text);
        t.handle = Res_Alloc(TEXTURE_TYPE_TXTM, "sysdef.pcx");
        if (!t.handle) return false;
    }
    return true;
}

// ---- sectors ----

constexpr int SLOT_FLOOR = 0, SLOT_CEILING = 1, SLOT_FOVERLAY = 2, SLOT_COVERLAY = 3;

// Puts a table entry on one of a sector's four surfaces. A plain texture goes straight into the
// sector's field; an animated one is attached through Atx_AddSectorAtx. A bad index is logged and
// leaves the surface untextured, without failing the load.
void level_SectorTexture(Level* level, Sector* sector, int32_t index, int slot)
{
    if (index < 0 || index >= level->textureCount)
    {
        S()->LogError("Texture # %d is not a valid index into the level texture table\n", index);
        return;
    }
    LevelTexture& t = level->textures[index];
    // Counts surfaces that refer to the entry, from sectors and walls alike. level_ThirdPass
    // copies the sum to the usage field once reading is over.
    ++t.useCount;
    if (t.kind == LEVEL_TEXTURE_ANIMATED)
    {
        Atx_AddSectorAtx(t.handle, sector, static_cast<uint32_t>(slot), 12);
        return;
    }
    Texture* handle = reinterpret_cast<Texture*>(t.handle);
    switch (slot)
    {
        case SLOT_FLOOR:
            sector->pFloorTexture = handle;
            break;
        case SLOT_CEILING:
            sector->pCeilingTexture = handle;
            break;
        case SLOT_FOVERLAY:
            sector->pFloorOverlay = handle;
            break;
        default:
            sector->pCeilingOverlay = handle;
            break;
    }
}

// The wall version of level_SectorTexture. It reports a bad index to its caller, because
// level_ReadWalls puts a substitute on the middle part when the index is bad.
bool level_WallTexture(Level* level, Wall* wall, int32_t index, int slot)
{
    if (index < 0 || index >= level->textureCount)
    {
        S()->LogError("Texture # %d is not a valid index into the level texture table\n", index);
        return false;
    }
    LevelTexture& t = level->textures[index];
    ++t.useCount;
    if (t.kind == LEVEL_TEXTURE_ANIMATED)
    {
        Atx_AddWallAtx(t.handle, wall, static_cast<uint32_t>(slot), 12);
        return true;
    }
    Texture* handle = reinterpret_cast<Texture*>(t.handle);
    switch (slot)
    {
        case WALL_PART_TOP:
            wall->pTop = handle;
            break;
        case WALL_PART_MID:
            wall->pMid = handle;
            break;
        case WALL_PART_BOT:
            wall->pBot = handle;
            break;
        default:
            wall->pOverlay = handle;
            break;
    }
    return true;
}

// Truncates toward zero: 45 degrees give 45 * 45.5112 = 2048.004, so 2048 units.
Angle level_Degrees(float degrees)
{
    return static_cast<Angle>(cvtTrunc(degrees * LEVEL_DEGREES));
}

// Reads the FLOOR Y or CEILING Y line. The slot selects both the texture field and the entry in
// the parallel offset and angle arrays, so the SLOT constants serve as array indexes too. A bad
// texture index does not make it fail.
bool level_ReadPlane(LevelReader& r, Sector* sector, int32_t token, int slot, const char* message)
{
    float height = 0, x = 0, z = 0, angle = 0;
    int32_t texture = 0;
    if (Tokenize_GetToken(r.stream, token, &height, &texture, &x, &z, &angle) != 5)
    {
        S()->LogError(message, r.file);
        return false;
    }
    if (slot == SLOT_FLOOR)
        sector->floorY = height;
    else
        sector->ceilingY = height;
    sector->offsetX[slot] = x;
    sector->offsetZ[slot] = z;
    sector->texAngle[slot] = level_Degrees(angle);
    level_SectorTexture(r.level, sector, texture, slot);
    return true;
}

// Like level_ReadPlane, but an overlay has no height and may be absent, which a negative texture
// number says.
bool level_ReadOverlay(LevelReader& r, Sector* sector, int32_t token, int slot, const char* message)
{
    float x = 0, z = 0, angle = 0;
    int32_t texture = 0;
    if (Tokenize_GetToken(r.stream, token, &texture, &x, &z, &angle) != 4)
    {
        S()->LogError(message, r.file);
        return false;
    }
    if (texture < 0) return true;
    // For an animated overlay the offsets and angle of the line are not copied into the sector.
    // The index is compared with the table size first because the kind is read straight from the
    // table.
    if (texture < r.level->textureCount &&
        r.level->textures[texture].kind == LEVEL_TEXTURE_ANIMATED)
    {
        level_SectorTexture(r.level, sector, texture, slot);
        return true;
    }
    sector->offsetX[slot] = x;
    sector->offsetZ[slot] = z;
    sector->texAngle[slot] = level_Degrees(angle);
    level_SectorTexture(r.level, sector, texture, slot);
    return true;
}

// Reads one slope line and leaves the hinge as a pair of numbers, since the hinge wall may belong
// to a sector that has not been read yet. level_Hinge turns the pair into a wall pointer in the
// second pass.
bool level_ReadSlope(LevelReader& r, Sector* sector, int32_t token, bool floor, const char* message)
{
    Slope* slope = Slope_Create();
    if (!slope) return false;
    // Hung on the sector before the line is read, so that a parse failure leaves the slope where
    // level_FreeSectors will find it.
    if (floor)
        sector->pFloorSlope = slope;
    else
        sector->pCeilingSlope = slope;
    slope->sector = sector;
    int32_t hingeSector = 0, hingeWall = 0;
    float angle = 0;
    if (Tokenize_GetToken(r.stream, token, &hingeSector, &hingeWall, &angle) != 3)
    {
        S()->LogError(message, r.file);
        return false;
    }
    // Out-of-range parts are caught in the second pass; the packing keeps them out of range.
    uint32_t s = (hingeSector < 0 || hingeSector > 0xFFFF) ? 0xFFFFu : uint32_t(hingeSector);
    uint32_t w = (hingeWall < 0 || hingeWall > 0xFFFF) ? 0xFFFFu : uint32_t(hingeWall);
    // Sector in the upper half, wall in the lower: sector 3, wall 5 packs to 0x00030005. A number
    // that does not fit becomes 0xFFFF, which lies above both the sector and the wall limit and so
    // fails the later range test.
    Slope_SetHingePair(slope, (s << 16) | w);
    // This angle is stored in Angle units as it stands in the file, with no conversion from
    // degrees, unlike the texture angles.
    slope->angle = static_cast<Angle>(cvtTrunc(angle));
    return true;
}

// Mirror wall numbers kept aside for the second pass, one record per wall. They cannot become
// pointers yet because the neighbouring sector's wall array may not exist; -1 means there is no
// link to resolve.
struct WallRead
{
    int32_t mirror;
    int32_t dmirror;
};

// Fills the sector's walls from their WALL lines. The vertices must have been read already, as
// walls point into both vertex arrays. Neighbour sectors can be pointed to even before they are
// read, since the whole sector array is allocated up front.
bool level_ReadWalls(LevelReader& r, Sector* sector, int32_t sectorIndex, WallRead* reads)
{
    Level* level = r.level;
    for (int32_t w = 0; w < sector->numWalls; ++w)
    {
        uint32_t id = 0, flags = 0, flags2 = 0;
        int32_t v1 = 0, v2 = 0, mid = 0, top = 0, bot = 0, over = 0;
        int32_t adjoin = 0, mirror = 0, dadjoin = 0, dmirror = 0, light = 0;
        float mx = 0, my = 0, tx = 0, ty = 0, bx = 0, by = 0, ox = 0, oy = 0;
        int n = Tokenize_GetToken(r.stream, LVT_WALL, &id, &v1, &v2, &mid, &mx, &my, &top, &tx, &ty,
                                  &bot, &bx, &by, &over, &ox, &oy, &adjoin, &mirror, &dadjoin,
                                  &dmirror, &flags, &flags2, &light);
        if (n != 22)
        {
            S()->LogError("level_LoadSectors: Expecting 'WALL: (#) V1: (#) V2: (#) MID: (#) (#) "
                          "(#) TOP: (#) (#) (#)");
            S()->LogError("BOT: (#) (#) (#) OVERLAY: (#) (#) (#) ADJOIN: (#) MIRROR: (#) DADJOIN: "
                          "(#) DMIRROR: (#) FLAGS: (#) (#) LIGHT: (#)'\n");
            S()->LogError("got <%s>\n", r.file);
            return false;
        }
        // Checked before the numbers become pointers into the vertex arrays; a wall with a missing
        // corner fails the whole load.
        if (v1 < 0 || v1 >= sector->numVertices || v2 < 0 || v2 >= sector->numVertices)
        {
            S()->LogError("Level_Load: <%s>: wall %d of sector %d names vertex %d or %d of %d\n",
                          level->name, w, sectorIndex, v1, v2, sector->numVertices);
            return false;
        }
        Wall* wall = &sector->paWalls[w];
        Wall_Init(wall);
        wall->levelId = id;
        wall->index = w;
        wall->pSector = sector;
        wall->flags = flags;
        wall->light = light;
        // The second flag word of the line is read but not stored. Each wall starts as changed, so
        // a saved game holds its full record.
        wall->flags2 = WALL_FLAG2_CHANGED;
        wall->pV1 = &sector->paVertices[v1];
        wall->pV2 = &sector->paVertices[v2];
        wall->pViewV1 = &sector->paViewVertices[v1];
        wall->pViewV2 = &sector->paViewVertices[v2];
        wall->origX = wall->pV1->x;
        wall->origZ = wall->pV1->z;
        reads[w].mirror = -1;
        reads[w].dmirror = -1;
        bool adjoinValid = adjoin >= 0 && adjoin < level->sectorCount;
        // -1 means no neighbour. Another number outside the sector range leaves the wall without
        // an opening, and so does a neighbour given without a mirror. reads[w].mirror is set only
        // together with pAdjoin, which the second pass relies on.
        if (adjoin != -1)
        {
            if (mirror == -1)
                S()->LogError("level_LoadSectors: ADJOINING Wall missing mirror!\n");
            else if (adjoinValid)
            {
                wall->pAdjoin = &level->sectors[adjoin];
                reads[w].mirror = mirror;
            }
        }
        bool dadjoinValid = dadjoin >= 0 && dadjoin < level->sectorCount;
        if (dadjoin != -1)
        {
            if (dmirror == -1)
                S()->LogError("level_LoadSectors: DADJOINING Wall missing dmirror!\n");
            else if (dadjoinValid)
            {
                wall->pDAdjoin = &level->sectors[dadjoin];
                reads[w].dmirror = dmirror;
            }
        }
        // A wall whose middle index is invalid borrows texture 0, provided that one is plain: an
        // animated entry's handle may not be stored in a texture field.
        if (!level_WallTexture(level, wall, mid, WALL_PART_MID) && level->textureCount > 0 &&
            level->textures[0].kind == LEVEL_TEXTURE_PLAIN)
            wall->pMid = reinterpret_cast<Texture*>(level->textures[0].handle);
        level_WallTexture(level, wall, top, WALL_PART_TOP);
        level_WallTexture(level, wall, bot, WALL_PART_BOT);
        // A negative number means no overlay and is skipped quietly; for the other three parts it
        // would be logged as a bad index.
        if (over >= 0) level_WallTexture(level, wall, over, WALL_PART_OVERLAY);
        // The offset arrays run top, middle, bottom, overlay, while the file gives the middle
        // first, hence the changed order here.
        const float offsets[4][2] = {{tx, ty}, {mx, my}, {bx, by}, {ox, oy}};
        for (int p = 0; p < 4; ++p)
        {
            // File offsets are scaled by 8 for both axes: 2.5 in the file is stored as 20.
            wall->offsetX[p] = offsets[p][0] * 8.0f;
            wall->offsetY[p] = offsets[p][1] * 8.0f;
        }
        float dx = wall->pV2->x - wall->pV1->x;
        float dz = wall->pV2->z - wall->pV1->z;
        wall->angle = Math_ArcTan2(dx, dz);
        wall->length = Math_Length2D(dx, dz);
        // Length for the unit direction. With dx = 3 and dz = 4 it is 5 and the direction is (0.6,
        // 0.8); two corners at the same spot give (0, 0) instead of a division by zero.
        float len = Math_Sqrt(dx * dx + dz * dz);
        wall->dirX = len > 0 ? dx / len : 0.0f;
        wall->dirZ = len > 0 ? dz / len : 0.0f;
    }
    return true;
}

// Reads one sector, line by line in grammar order, into its slot of the array. Each allocation is
// stored in the sector or in reads[i] as soon as it is made, so a false return needs no clean-up
// here: level_ReadSectors frees the read records and level_Free the rest.
bool level_ReadSector(LevelReader& r, int32_t i, WallRead** reads)
{
    Level* level = r.level;
    Sector* sector = &level->sectors[i];
    Sector_Init(sector);
    sector->index = i;
    uint32_t id = 0;
    if (Tokenize_GetToken(r.stream, LVT_SECTOR, &id) != 1)
    {
        S()->LogError("level_LoadSectors: Expecting 'SECTOR (#)'\nGot <%s>\n", r.file);
        return false;
    }
    sector->levelId = id;
    if (Tokenize_PeekToken(r.stream) == LVT_NAME)
    {
        r.text[0] = 0;
        Tokenize_GetToken(r.stream, LVT_NAME, r.text);
        // The symbol's value is the sector's address, which stays valid because the array is not
        // resized. An unnamed sector gets no entry.
        if (r.text[0] && level->sectorNames)
            if (SymbolEntry* e = Symbol_AddSymbol(level->sectorNames, r.text))
                e->value = reinterpret_cast<SymbolValue>(sector);
    }
    if (Tokenize_GetToken(r.stream, LVT_AMBIENT, &sector->ambient) != 1)
    {
        S()->LogError("level_LoadSectors: Expecting 'AMBIENT (#)'\nGot <%s>\n", r.file);
        return false;
    }
    sector->flags2 |= SECTOR_LIGHT_CHANGED;
    int32_t value = 0;
    // Both indexes are optional and are cut to one byte when stored.
    if (Tokenize_GetToken(r.stream, LVT_SPALETTE, &value) == 1)
        sector->palette = static_cast<uint8_t>(value);
    if (Tokenize_GetToken(r.stream, LVT_SCMAP, &value) == 1)
        sector->colorMap = static_cast<uint8_t>(value);
    // These three lines are optional, so a missing one is no error and the results go untested.
    Tokenize_GetToken(r.stream, LVT_FRICTION, &sector->friction);
    Tokenize_GetToken(r.stream, LVT_GRAVITY, &sector->gravity);
    Tokenize_GetToken(r.stream, LVT_ELASTICITY, &sector->elasticity);
    float v[3] = {0, 0, 0};
    // Storage is made just for a sector that really moves things, so a null pVelocity stands for
    // no velocity. The two arrays start out equal.
    if (Tokenize_PeekToken(r.stream) == LVT_VELOCITY &&
        Tokenize_GetToken(r.stream, LVT_VELOCITY, &v[0], &v[1], &v[2]) == 3 &&
        (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f))
    {
        sector->pVelocity = static_cast<float*>(S()->Alloc(3 * sizeof(float)));
        sector->pVelocity2 = static_cast<float*>(S()->Alloc(3 * sizeof(float)));
        if (!sector->pVelocity || !sector->pVelocity2)
            S()->Fatal("Level_Load: Sector Vel memory allocation failure", "level", __LINE__);
        memcpy(sector->pVelocity, v, sizeof(v));
        memcpy(sector->pVelocity2, v, sizeof(v));
    }
    // -1 says there is none, and a number past the last sector is dropped without a message. The
    // target may be a sector further on in the file.
    if (Tokenize_GetToken(r.stream, LVT_VADJOIN, &value) == 1 && value != -1 && value >= 0 &&
        value < level->sectorCount)
        sector->pVAdjoin = &level->sectors[value];
    if (Tokenize_PeekToken(r.stream) == LVT_FLOORSOUND)
    {
        Tokenize_GetToken(r.stream, LVT_FLOORSOUND, r.text);
        // The word NULL in the file stands for no sound. Other names are given without an
        // extension: "wind" registers "wind.wav".
        if (strcmp(r.text, "NULL") != 0)
        {
            if (!level_CheckName(r, r.text)) return false;
            char wav[300];
            snprintf(wav, sizeof(wav), "%s.wav", r.text);
            sector->pFloorSound = Sound_RegisterDigi(wav, ITEM_TYPE_WAVD, 64);
        }
    }
    if (!level_ReadPlane(r, sector, LVT_FLOORY, SLOT_FLOOR,
                         "level_LoadSectors: Expecting 'FLOOR Y (f#) (i#) (f#) (f#) (f#)'\nGot "
                         "<%s>\n") ||
        !level_ReadPlane(r, sector, LVT_CEILINGY, SLOT_CEILING,
                         "level_LoadSectors: Expecting 'CEILING TEXTURE (f#) (i#) (f#) (f#) "
                         "(f#)'\nGot <%s>\n") ||
        !level_ReadOverlay(r, sector, LVT_FOVERLAY, SLOT_FOVERLAY,
                           "level_LoadSectors: Expecting 'F_OVERLAY (i#) (f#) (f#) (f#)'\nGot "
                           "<%s>\n") ||
        !level_ReadOverlay(r, sector, LVT_COVERLAY, SLOT_COVERLAY,
                           "level_LoadSectors: Expecting 'C_OVERLAY (i#) (f#) (f#) (f#)'\nGot "
                           "<%s>\n"))
        return false;
    int32_t n = 0;
    if (Tokenize_GetToken(r.stream, LVT_FLOOROFFSETS, &n) != 1 || n < 0 || n > LEVEL_MAX_OFFSETS)
    {
        S()->LogError("level_LoadSectors: Expecting 'FLOOR OFFSETS (#)'\n");
        return false;
    }
    // The values are read into locals and dropped. The loop is still needed to move the stream
    // past the lines, or the FLAGS line after them would not be found.
    for (int32_t k = 0; k < n; ++k)
    {
        float a = 0, b = 0, c = 0;
        int32_t d = 0;
        uint32_t f1 = 0, f2 = 0;
        if (Tokenize_GetToken(r.stream, LVT_OFFSET, &a, &d, &b, &c, &f1, &f2) != 6)
        {
            S()->LogError("level_LoadSectors: Expecting 'OFFSET: (f#) (i#) (f#) (f#) FLAGS: (i#) "
                          "(i#)'\nGot <%s>\n",
                          r.file);
            return false;
        }
    }
    uint32_t flags = 0, flags2 = 0;
    if (Tokenize_GetToken(r.stream, LVT_FLAGS, &flags, &flags2) != 2)
    {
        S()->LogError("level_LoadSectors: Expecting 'FLAGS (#) (#)'\nGot <%s>\n", r.file);
        return false;
    }
    // Both words are replaced by the file's, so a bit that has to survive must be set after this
    // point, as SECTOR_CHANGED is at the end.
    sector->flags = flags;
    sector->flags2 = flags2;
    // The flag word just read decides whether a slope line is expected. From here on a set flag
    // goes with an existing slope; level_Hinge clears the two together.
    if ((flags & SECTOR_SLOPED_FLOOR) &&
        !level_ReadSlope(r, sector, LVT_SLOPEDFLOOR, true,
                         "level_LoadSectors: Expecting 'SLOPEDFLOOR (#) (#) (#)'\nGot <%s>\n"))
        return false;
    if ((flags & SECTOR_SLOPED_CEILING) &&
        !level_ReadSlope(r, sector, LVT_SLOPEDCEILING, false,
                         "level_LoadSectors: Expecting 'SLOPEDCEILING (#) (#) (#)'\nGot <%s>\n"))
        return false;
    // A value that is not finite is refused because the layer is converted to an integer just
    // below, where such a value has no defined result.
    if (Tokenize_GetToken(r.stream, LVT_LAYER, &sector->layer) != 1 ||
        !std::isfinite(sector->layer))
    {
        S()->LogError("level_LoadSectors: Expecting 'LAYER (#)'\nGot <%s>\n", r.file);
        return false;
    }
    // Widens the level's layer range, which Level_Load starts inverted at 100 and -100. Sectors on
    // layers 0 and 2 leave lowest 0 and highest 2; a fraction is cut, so 1.7 counts as 1.
    int32_t layer = cvtTrunc(sector->layer);
    if (layer > level->highestLayer) level->highestLayer = layer;
    if (layer < level->lowestLayer) level->lowestLayer = layer;
    if (Tokenize_GetToken(r.stream, LVT_VERTICES, &n) != 1)
    {
        S()->LogError("level_LoadSectors: Expecting 'VERTICES (#)'\nGot <%s>\n", r.file);
        return false;
    }
    if (n < 0 || n > LEVEL_MAX_VERTICES)
    {
        S()->LogError("Level_Load: <%s>: sector %d has %d vertices, 0 to %d are allowed\n",
                      level->name, i, n, LEVEL_MAX_VERTICES);
        return false;
    }
    // A sector without vertices still gets one zeroed element, so a null pointer means a failed
    // allocation and nothing else.
    uint32_t bytes = static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(SectorVertex);
    sector->paVertices = static_cast<SectorVertex*>(S()->Alloc(bytes));
    sector->paViewVertices = static_cast<SectorVertex*>(S()->Alloc(bytes));
    if (!sector->paVertices || !sector->paViewVertices)
        S()->Fatal("Level_Load: Sector vertex memory allocation failure", "level", __LINE__);
    memset(sector->paVertices, 0, bytes);
    memset(sector->paViewVertices, 0, bytes);
    sector->numVertices = n;
    for (int32_t k = 0; k < n; ++k)
    {
        SectorVertex& p = sector->paVertices[k];
        if (Tokenize_GetToken(r.stream, LVT_VERTEX, &p.x, &p.z) != 2)
        {
            S()->LogError("level_LoadSectors: Expecting 'X: (#) Z: (#)'\nGot <%s>\n", r.file);
            return false;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.z))
        {
            S()->LogError("Level_Load: <%s>: vertex %d of sector %d is not a number\n", level->name,
                          k, i);
            return false;
        }
        // The view copy has to start with the same coordinates, since walls keep pointers into
        // both arrays.
        sector->paViewVertices[k] = p;
        // The first vertex sets all four bounds, so what they held before does not matter; later
        // ones widen them.
        if (k == 0 || p.x < sector->minX) sector->minX = p.x;
        if (k == 0 || p.x > sector->maxX) sector->maxX = p.x;
        if (k == 0 || p.z < sector->minZ) sector->minZ = p.z;
        if (k == 0 || p.z > sector->maxZ) sector->maxZ = p.z;
    }
    if (Tokenize_GetToken(r.stream, LVT_WALLS, &n) != 1)
    {
        S()->LogError("level_LoadSectors: Expecting 'WALLS (#)'\nGot <%s>\n", r.file);
        return false;
    }
    if (n < 0 || n > LEVEL_MAX_WALLS)
    {
        S()->LogError("Level_Load: <%s>: sector %d has %d walls, 0 to %d are allowed\n",
                      level->name, i, n, LEVEL_MAX_WALLS);
        return false;
    }
    bytes = static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(Wall);
    sector->paWalls = static_cast<Wall*>(S()->Alloc(bytes));
    // Temporary records, one per wall, alive until level_ReadSectors has run the second pass.
    reads[i] =
        static_cast<WallRead*>(S()->Alloc(static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(WallRead)));
    if (!sector->paWalls || !reads[i])
        S()->Fatal("Level_Load: Wall memory allocation failure", "level", __LINE__);
    memset(sector->paWalls, 0, bytes);
    // Set once the zeroed array exists and before its lines are read, because level_ReadWalls
    // takes its loop count from here.
    sector->numWalls = n;
    if (!level_ReadWalls(r, sector, i, reads[i])) return false;
    // Comes after the walls so the elevator is made on a sector whose geometry is in place. The
    // mirror pointers are still null at this stage.
    if (flags & 0x100) Elevator_Create(sector, 6);
    // Feeds the count Level_GetTallyCount returns and marks the sector in its second flag word.
    if (flags & 0x2000000)
    {
        ++level_tally;
        sector->flags2 |= 0x10000000;
    }
    // Set after the file's flag words were stored, or it would be overwritten. It makes
    // Level_SysSave write the sector's full record.
    sector->flags2 |= SECTOR_CHANGED;
    return true;
}

// A link counts as mutual through either opening of the far wall: this wall's first adjoin may
// answer the far wall's second. The sector and the mirror have to match within the same pair.
bool level_MirrorPointsBack(const Wall* wall, const Wall* mirror)
{
    return (mirror->pAdjoin == wall->pSector && mirror->pMirror == wall) ||
           (mirror->pDAdjoin == wall->pSector && mirror->pDMirror == wall);
}

// Resolves the hinge of one sloped plane. A hinge that names no existing wall costs the sector its
// slope but does not stop the load, so the result is true in every case. A plane without a slope
// is left alone.
bool level_Hinge(Level* level, Sector* sector, int32_t i, bool floor)
{
    // A reference to the sector's own field, so that clearing it below also clears the sector's
    // pointer.
    Slope*& slope = floor ? sector->pFloorSlope : sector->pCeilingSlope;
    if (!slope) return true;
    // Takes the pair apart again: 0x00030005 gives sector 3 and wall 5. Both halves are 0 to 65535
    // and cannot be negative, so upper bounds are enough in the tests below.
    uint32_t pair = slope->hingePair;
    int32_t hs = static_cast<int32_t>(pair >> 16);
    int32_t hw = static_cast<int32_t>(pair & 0xFFFF);
    bool ok = true;
    if (hs >= level->sectorCount)
    {
        S()->LogError(floor ? "Level:  floor hinge sector number %d invalid\n"
                            : "Level:  ceiling hinge sector number %d invalid\n",
                      hs);
        ok = false;
    }
    else if (hw >= level->sectors[hs].numWalls)
    {
        S()->LogError(floor ? "Level:  floor hinge wall number %d invalid for sector number %d\n"
                            : "Level:  ceiling hinge wall number %d invalid for sector number %d\n",
                      hw, hs);
        ok = false;
    }
    if (!ok)
    {
        S()->LogError(floor ? "Level:  freeing sloped floor\n"
                            : "Level:  freeing sloped ceiling\n");
        // The flag goes together with the slope, because code that sees the flag expects the
        // pointer to be there.
        sector->flags &= floor ? ~SECTOR_SLOPED_FLOOR : ~SECTOR_SLOPED_CEILING;
        Slope_Free(slope);
        slope = nullptr;
        sector->flags2 |= SECTOR_CHANGED;
        return true;
    }
    (void)i;
    // The hinge wall may stand in another sector, but the hinge height is this sector's own floor
    // or ceiling. Wall and height are set before the plane is computed from them, and the height
    // range comes last.
    Wall* wall = &level->sectors[hs].paWalls[hw];
    Slope_SetHingeWall(slope, wall);
    Slope_SetHinge(slope, floor ? sector->floorY : sector->ceilingY);
    Slope_CalcPlane(slope);
    Slope_CalcHeightRange(slope, sector);
    wall->flags2 |= WALL_FLAG2_HINGE;
    return true;
}

// Finishes the links that needed every sector in memory, in three sweeps. Mirrors are resolved
// first, then checked, then used to spread flags. The sweeps cannot be merged: the check looks at
// the mirror's own mirror, which may lie in a later sector.
bool level_SecondPass(Level* level, WallRead** reads)
{
    level_Progress(10);
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* sector = &level->sectors[i];
        if (i % 16 == 0) level_Screen(902, level->sectorCount, i);
        for (int32_t w = 0; w < sector->numWalls; ++w)
        {
            Wall* wall = &sector->paWalls[w];
            if (wall->pAdjoin)
            {
                int32_t m = reads[i][w].mirror;
                if (m < 0 || m >= wall->pAdjoin->numWalls)
                {
                    S()->LogError("level_LoadSectors: ADJOINING Wall missing mirror!\n");
                    // Dropping the neighbour turns the wall into a solid one. If the far wall
                    // still names this one as its mirror, the check in the next sweep finds the
                    // link one-sided and fails the load.
                    wall->pAdjoin = nullptr;
                }
                else
                    wall->pMirror = &wall->pAdjoin->paWalls[m];
            }
            if (wall->pDAdjoin)
            {
                int32_t m = reads[i][w].dmirror;
                if (m < 0 || m >= wall->pDAdjoin->numWalls)
                {
                    S()->LogError("level_LoadSectors: DADJOINING Wall missing dmirror!\n");
                    wall->pDAdjoin = nullptr;
                }
                else
                    wall->pDMirror = &wall->pDAdjoin->paWalls[m];
            }
        }
    }
    // A portal whose far side does not lead back would let the walks leave the world.
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* sector = &level->sectors[i];
        for (int32_t w = 0; w < sector->numWalls; ++w)
        {
            Wall* wall = &sector->paWalls[w];
            if ((wall->pMirror && !level_MirrorPointsBack(wall, wall->pMirror)) ||
                (wall->pDMirror && !level_MirrorPointsBack(wall, wall->pDMirror)))
            {
                S()->LogError("Level_Load: <%s>: the mirror of wall %d (id %x) of sector %d does "
                              "not point back\n",
                              level->name, w, wall->levelId, i);
                return false;
            }
            // A second opening stands only beside a first: every wall pass takes the first's
            // mirror as given once a wall has an opening.
            if (wall->pDAdjoin && !wall->pAdjoin)
            {
                S()->LogError("Level_Load: <%s>: wall %d (id %x) of sector %d has a second adjoin "
                              "but no first\n",
                              level->name, w, wall->levelId, i);
                return false;
            }
        }
    }
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* sector = &level->sectors[i];
        for (int32_t w = 0; w < sector->numWalls; ++w)
        {
            Wall* wall = &sector->paWalls[w];
            // In a sector with bit 0x10000000, a wall gets the rail mark unless its own bit
            // 0x10000 is set or a sector behind one of its openings has the same bit. The edge
            // between two such sectors therefore stays unmarked.
            if (!(wall->flags & 0x10000) && (sector->flags & 0x10000000))
            {
                bool rail = (wall->pAdjoin && (wall->pAdjoin->flags & 0x10000000)) ||
                            (wall->pDAdjoin && (wall->pDAdjoin->flags & 0x10000000));
                if (!rail) wall->flags2 |= WALL_FLAG2_RAIL;
            }
            if ((sector->flags & 0x10000000) && (sector->flags & SECTOR_SLOPED_FLOOR))
            {
                sector->flags |= 0x8000000;
                sector->flags2 |= SECTOR_FLAGS_CHANGED;
            }
            if ((wall->flags & WALL_FLAG_BREAKABLE) && !(wall->flags2 & WALL_FLAG2_BREAKABLE_SET))
            {
                // Both sides of the opening are treated together and marked as set, so when the
                // loop reaches the mirror it does not create a second trigger for it. A wall
                // without a mirror is handled alone.
                Wall* walls[2] = {wall, wall->pMirror};
                for (Wall* x : walls)
                {
                    if (!x) continue;
                    x->flags |= WALL_FLAG_CLOSED | WALL_FLAG_REPORT_SHOTS;
                    Trigger_Create(0x80000000u, x);
                    x->flags2 |= WALL_FLAG2_BREAKABLE_SET;
                }
            }
            // The far side of the opening takes over these flags, so the two walls of one portal
            // agree about moving. The flags are added and existing ones stay.
            if (wall->pMirror)
            {
                wall->pMirror->flags |= wall->flags & WALL_FLAG_MOVABLE;
                wall->pMirror->flags2 |= wall->flags2 & WALL_FLAG2_ELEVATOR;
            }
        }
        // Done here because a hinge wall can belong to a sector later in the file; by now all wall
        // arrays exist.
        level_Hinge(level, sector, i, true);
        level_Hinge(level, sector, i, false);
    }
    return true;
}

// Derives what depends on finished portals and slopes: wall data, the shape class of each sector,
// cached triangles and the final texture counts. It has no failure result.
void level_ThirdPass(Level* level)
{
    level_Progress(10);
    bool card = (level_GameFlags() & 0x800) != 0;
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* sector = &level->sectors[i];
        Sector_UpdateWalls(sector);
        // A result of 2 means convex and 1 concave; another value sets neither flag. With the
        // 0x800 game flag on, whatever is not convex is split into triangles, which includes that
        // third group.
        int shape = Sector_ClassifyShape(sector);
        if (shape == 2)
            sector->flags2 |= SECTOR_CONVEX;
        else if (shape == 1)
            sector->flags2 |= SECTOR_CONCAVE;
        // The triangle path draws floors and ceilings from the polygon cache.
        if (card && !(sector->flags2 & SECTOR_CONVEX))
            Planes_TriangulateSector(level->sectorCount, sector, i);
    }
    // Waits until here because sectors and walls raise the counts throughout the reading.
    for (int32_t t = 0; t < level->textureCount; ++t)
        level->textures[t].usage = level->textures[t].useCount;
}

// Reads all sectors and runs the two later passes, stopping at the first failure. The wall read
// records are freed on success and on failure, while the sectors stay with the level either way.
bool level_ReadSectors(LevelReader& r)
{
    Level* level = r.level;
    int32_t n = 0;
    if (Tokenize_GetToken(r.stream, LVT_NUMSECTORS, &n) != 1)
    {
        S()->LogError("level_LoadSectors: Expecting 'SECTORS (#)'\n");
        return false;
    }
    if (n < 0 || n > LEVEL_MAX_SECTORS)
    {
        S()->LogError("Level_Load: <%s> has %d sectors, 0 to %d are allowed\n", level->name, n,
                      LEVEL_MAX_SECTORS);
        return false;
    }
    level_Progress(10);
    level_Screen(902, n, 0);
    uint32_t bytes = static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(Sector);
    // Allocated once at full size and not grown later: adjoins, names and slopes store addresses
    // inside it while it is being filled.
    level->sectors = static_cast<Sector*>(S()->Alloc(bytes));
    auto** reads = static_cast<WallRead**>(
        S()->Alloc(static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(WallRead*)));
    if (!level->sectors || !reads)
        S()->Fatal("Level_Load: Sector memory allocation failure", "level", __LINE__);
    memset(level->sectors, 0, bytes);
    memset(reads, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(WallRead*));
    // Set before the first sector is read, since the neighbour tests need the full count to accept
    // a link to a later sector. Unread slots are still zeroed, which lets level_FreeSectors handle
    // an early stop.
    level->sectorCount = n;
    bool ok = true;
    for (int32_t i = 0; ok && i < n; ++i)
    {
        if (i % 16 == 0) level_Screen(902, n, i);
        ok = level_ReadSector(r, i, reads);
    }
    if (ok) ok = level_SecondPass(level, reads);
    if (ok) level_ThirdPass(level);
    // The reads table was zeroed, so sectors the loop did not reach have null entries and are
    // passed over.
    for (int32_t i = 0; i < n; ++i)
        if (reads[i]) S()->Free(reads[i]);
    S()->Free(reads);
    return ok;
}

// The sounds of a level without an item file. The names repeat the fallbacks level_LoadItemFile
// uses, so a change belongs in both places.
void level_RegisterHorns(Level* level)
{
    level->redWonSound = Sound_RegisterDigi("hornblo4.wav", ITEM_TYPE_WAVD, 107);
    level->blueWonSound = Sound_RegisterDigi("hornblo1.wav", ITEM_TYPE_WAVD, 107);
}

// Registers the sound an item value names, or the fallback when the key is missing or the value is
// not a plain name. The value carries no extension and the fallback does: "horn2" becomes
// "horn2.wav". With a null fallback the result can be null, meaning no sound.
DigiSound* level_TeamSound(ResHandle item, const char* key, const char* fallback)
{
    char value[129];
    const char* name = fallback;
    // Declared outside the block because `name` may point at it when the sound is registered
    // below.
    char wav[160];
    if (Item_GetDataStr(reinterpret_cast<MHANDLE>(item), key, value, sizeof(value)) == 0 &&
        Level_IsPlainName(value))
    {
        snprintf(wav, sizeof(wav), "%s.wav", value);
        name = wav;
    }
    return name ? Sound_RegisterDigi(name, ITEM_TYPE_WAVD, 107) : nullptr;
}
} // namespace

// ---- module ----

LevelLinks* Level_GetLinks(void)
{
    // Hands out the live table and not a copy: what the shell writes through it takes effect at
    // the next call.
    return &level_links;
}

// The services pointer is kept only when the shared start-up code answers 0, so a refused
// initialization leaves the earlier value in place.
int Level_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{
        Level_SysInitialize, Level_SysTerminate, Level_SysStartup, Level_SysShutdown,
        Level_SysSave,       Level_SysRestore,   nullptr,          nullptr};
    const int result = ModuleLife_Initialize(level_life, services, desc, entries);
    if (result == 0) level_services = services;
    return result;
}

// Shuts the module down first if it is still running, so the hooks, pickup sound and parsers are
// released while the services are in use.
void Level_SysTerminate(void)
{
    if (level_life.started) Level_SysShutdown();
    ModuleLife_Terminate(level_life);
}

// Returns 1 when the module is not in a state to start. The two numbers passed with the grammars
// are their row counts and have to follow changes to the tables.
int Level_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(level_life)) return 1;
    Tokenize_RegisterParser(LEVEL_PARSER_LVT, LvtGrammar, 42);
    Tokenize_RegisterParser(LEVEL_PARSER_OBT, ObtGrammar, 5);
    // Hooks added before startup are dropped here, so modules have to call Level_AddFreeHook
    // afterwards.
    if (level_hooks) List_Destroy(level_hooks);
    level_hooks = 0;
    level_nextPtUpdate = 0;
    return ModuleLife_EndStartup(level_life, true);
}

void Level_SysShutdown(void)
{
    // Leaves at once when the module is not running, so Level_SysTerminate or a repeated call does
    // not release things twice.
    if (!ModuleLife_Shutdown(level_life)) return;
    if (level_hooks) List_Destroy(level_hooks);
    level_hooks = 0;
    if (level_pickupSound) Sound_UnregisterDigi(level_pickupSound);
    level_pickupSound = nullptr;
    Tokenize_UnregisterParser(LEVEL_PARSER_LVT);
    Tokenize_UnregisterParser(LEVEL_PARSER_OBT);
}

// Level and object files share one handler, which tells them apart by the request's type.
void Level_RegisterTypes(void)
{
    Res_RegisterType(LEVEL_TYPE_LVTF, Level_ResHandler);
    Res_RegisterType(LEVEL_TYPE_OBTF, Level_ResHandler);
}

// Creates the hook list on first use and returns 0 on success, 1 when memory runs out. Duplicates
// are not looked for, so a hook added twice runs twice per freed level. Hooks outlast a level and
// go at startup or shutdown.
int Level_AddFreeHook(LevelFreeHook hook)
{
    if (!level_hooks) level_hooks = List_Create(sizeof(LevelFreeHook), 10);
    if (!level_hooks) return 1;
    auto* slot = static_cast<LevelFreeHook*>(List_AddItem(level_hooks));
    if (!slot) return 1;
    *slot = hook;
    return 0;
}

// Accepts a bare file name and refuses whatever could lead out of the data directories: "town.pcx"
// and "a..b" pass, while "..", "sub\\town.pcx", "c:town" and an empty or null name do not.
bool Level_IsPlainName(const char* name)
{
    if (!name || !name[0]) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative, fall
    // below 0x20 and be refused as a control character.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

// Builds a level from its file and registers the handle under the requested name. It returns 0 on
// success; on failure everything made so far is freed again and 1 is returned. Objects are not
// read here but by a separate request.
int Level_Load(ResRequest* request)
{
    SystemServices* s = S();
    if (!s || !level_life.started || !request || !request->name) return 1;
    MHANDLE handle = s->HandleAlloc(sizeof(Level));
    if (!handle) return 1;
    auto* level = static_cast<Level*>(s->HandleLock(handle));
    memset(level, 0, sizeof(Level));
    level->sectorNames = Symbol_NewTable();
    // 255 means no palette or colour map chosen yet. A list holds at most 255 names, so the
    // highest real index is 254 and the first change to index 0 is not mistaken for a repeat.
    level->currentCMap = 255;
    level->currentPalette = 255;
    level->ptSounds = List_Create(sizeof(LevelPtSound), 16);
    // An inverted range, so the first sector between -100 and 100 sets both ends.
    level->highestLayer = -100;
    level->lowestLayer = 100;
    level_tally = 0;
    char opened[512];
    SysFile file = level_OpenFile(request->name, opened, sizeof(opened));
    s->LogStatus("LOADING LEVEL: %s\n", opened);
    bool ok = file != nullptr;
    LevelReader r{};
    r.level = level;
    r.file = opened;
    if (ok)
    {
        s->LogStatus("Level_Load: Loading .lvt file...\n");
        r.stream = Tokenize_BeginParsing(file, LEVEL_PARSER_LVT);
        ok = r.stream && level_ReadHeader(r) && level_ReadTextures(r) && level_ReadSectors(r);
        // Catches damage the readers did not report themselves, since several optional lines are
        // read without testing the result.
        if (ok && Tokenize_GetStatus(r.stream) != TOKENIZE_OK)
        {
            s->LogError("Level_Load: <%s> is damaged\n", opened);
            ok = false;
        }
        if (ok)
        {
            // Runs only for sound geometry, and its own failure does not matter: a level without
            // an item file keeps default sounds.
            level_LoadItemFile(request->name, level);
        }
        // Reached after a parse failure as well, and also when no stream could be made, so the
        // parser's state is released before the file is closed. It also delivers the level file's
        // checksum.
        Tokenize_EndParsing(r.stream, &level->levelChecksum);
        s->FileClose(file);
    }
    // The lock goes before the outcome is looked at because level_Free takes its own lock and then
    // frees the block.
    s->HandleUnlock(handle);
    if (!ok)
    {
        s->LogError(".lvt load FAILED!!!\n");
        level_Free(handle);
        return 1;
    }
    // Registered under the name asked for and not under the binary sibling that may have been
    // opened, so later requests for the same name find it.
    Res_RegisterHandle(LEVEL_TYPE_LVTF, request->name, reinterpret_cast<ResHandle>(handle));
    return 0;
}

// Answers 1 for a request that was dealt with and 0 for a failed or unknown one, the reverse of
// Level_Load and level_LoadObjects, whose 0 means success.
int32_t Level_ResHandler(ResRequest* request)
{
    if (!request || !level_services) return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            if (request->type == LEVEL_TYPE_LVTF) return Level_Load(request) == 0 ? 1 : 0;
            if (request->type == LEVEL_TYPE_OBTF)
            {
                if (level_LoadObjects(request) != 0) return 0;
                // Objects have no record of their own; the handle 1 merely says they are loaded.
                // The free branch therefore touches the handle for level files alone.
                Res_RegisterHandle(LEVEL_TYPE_OBTF, request->name, 1);
                return 1;
            }
            return 0;
        case RES_OP_FREE:
            if (request->type == LEVEL_TYPE_LVTF && handle) level_Free(handle);
            return 1;
        case RES_OP_SIZE:
        {
            if (request->type != LEVEL_TYPE_LVTF || !handle) return 1;
            Level* level = static_cast<Level*>(level_services->HandleLock(handle));
            // An estimate of the level's own memory. The name lists count 33 bytes per entry, the
            // width of a name field: two palettes and one colour map add 99. Textures and other
            // resources with their own handles are not included.
            uint32_t size = Memory_GetHandleSize(handle) +
                            static_cast<uint32_t>(strlen(level->name)) +
                            33u * (level->paletteCount + level->cmapCount) +
                            static_cast<uint32_t>(strlen(level->music)) +
                            static_cast<uint32_t>(level->sectorCount) * sizeof(Sector) +
                            static_cast<uint32_t>(level->textureCount) * sizeof(LevelTexture);
            for (int32_t i = 0; i < level->sectorCount; ++i)
                size += Sector_GetMemorySize(&level->sectors[i]);
            level_services->HandleUnlock(handle);
            request->result = size;
            return 1;
        }
        default:
            return 0; // a level is never paged out
    }
}

// Removes top and bottom textures from walls whose openings do not show those parts, and returns
// how many were removed. It depends on adjoinType being current, and it has no way back: the
// texture pointer is overwritten.
int32_t Level_ClearHiddenWallTextures(void)
{
    ResHandle h = level_Current();
    Level* level = level_Lock(h);
    if (!level) return 0;
    if (ResHandle d = Res_Alloc(TEXTURE_TYPE_TXTM, "default.pcx")) Res_Free(d);
    int32_t cleared = 0;
    for (int32_t i = 0; i < level->sectorCount; ++i)
        for (int32_t w = 0; w < level->sectors[i].numWalls; ++w)
        {
            Wall* wall = &level->sectors[i].paWalls[w];
            uint32_t seen = wall->adjoinType;
            // Walls with two openings are left alone, as their parts are not judged by the top and
            // bottom bits.
            if (seen & WALL_ADJOIN_DOUBLE) continue;
            if (!(seen & WALL_ADJOIN_TOP) && wall->pTop)
            {
                // Clears the wall's pointer only. The texture itself still belongs to the level's
                // table and is released with it.
                wall->pTop = nullptr;
                ++cleared;
                wall->flags2 |= WALL_FLAG2_CHANGED;
            }
            if (!(seen & WALL_ADJOIN_BOTTOM) && wall->pBot)
            {
                wall->pBot = nullptr;
                ++cleared;
                wall->flags2 |= WALL_FLAG2_CHANGED;
            }
        }
    level_Unlock(h);
    return cleared;
}

// ---- objects ----

int level_LoadObjects(ResRequest* request)
{
    SystemServices* s = S();
    if (!s || !request || !request->name) return 1;
    // Objects go into the level the shell has current, not into one named by the request, so
    // without a loaded level this fails at once.
    ResHandle h = level_Current();
    Level* level = level_Lock(h);
    if (!level) return 1;
    char opened[512];
    SysFile file = level_OpenFile(request->name, opened, sizeof(opened));
    s->LogStatus("LOADING OBJECTS: %s\n", opened);
    if (!file)
    {
        level_Unlock(h);
        return 1;
    }
    int result = 1;
    TokenStream* stream = Tokenize_BeginParsing(file, LEVEL_PARSER_OBT);
    char text[TOKENIZE_STRING_MAX + 1];
    int32_t major = 0, minor = 0, count = 0;
    // Made once, as the sector array does not move while the level stays loaded and locked.
    SectorArray array{level->sectors, level->sectorCount};
    if (!stream)
        ;
    else if (Tokenize_GetToken(stream, 0, &major, &minor) != 2)
    {
        s->LogWarning("level_LoadObjects: Expecting 'OBT (major#).(minor#)'\n");
        s->LogWarning("got <%s>\n", opened);
    }
    else if (major != 1 || minor != 0)
        s->LogWarning("level_LoadObjects: Invalid version# <%d,%d> supported version is: <%d.%d>\n",
                      major, minor, 1, 0);
    else
    {
        // The LEVELNAME line is optional and its text is not used.
        if (Tokenize_PeekToken(stream) == 1) Tokenize_SkipToken(stream);
        if (Tokenize_GetToken(stream, 2, &count) != 1 || count < 0)
        {
            s->LogWarning("Level_LoadObjects: Unrecognized line:\n");
            s->LogWarning("\t<%s>\n", opened);
        }
        else
        {
            level_Progress(30);
            level_Screen(903, count, 0);
            const uint32_t type = GameType;
            const int32_t cls = GameClass;
            const uint32_t difficulty = Difficulty;
            bool network = type == 4 || type == 5 || type == 6;
            static const uint32_t classBits[7] = {0,         0x800000,  0x1000000, 0x2000000,
                                                  0x4000000, 0x8000000, 0x400000};
            uint32_t mask = 0;
            // Builds the set of game situations an object must share. A network game with class 1
            // at difficulty 0x100000 gives 0x800000 | 0x10000000 = 0x10800000. Outside network
            // games the class adds nothing and the difficulty bit stands alone.
            if (network && cls >= 1 && cls <= 6) mask |= classBits[cls];
            if (difficulty == 0x100000) mask |= 0x10000000;
            if (difficulty == 0x200000) mask |= 0x20000000;
            if (difficulty == 0x400000) mask |= 0x40000000;
            if (difficulty == 0x800000) mask |= 0x80000000u;
            bool optionRules = network && cls >= 1 && cls <= 6;
            bool optionOn = (GameOptions & 1) != 0;
            bool started = false;
            int32_t read = 0;
            for (; read < count; ++read)
            {
                if (read % 4 == 0) level_Screen(903, count, read);
                uint32_t id = 0, sectorId = 0, flags = 0, include = 0;
                float x = 0, y = 0, z = 0, pitch = 0, yaw = 0, roll = 0;
                if (Tokenize_GetToken(stream, 3, text, &id, &sectorId, &x, &y, &z, &pitch, &yaw,
                                      &roll, &flags, &include) != 11)
                {
                    s->LogWarning("level_LoadObjects:  NAME: <name> ID: <int> X: <float> Y: "
                                  "<float> Z: <float> PCH: <float> ");
                    s->LogWarning("YAW: <float> ROL: <float> FLAGS: <INT>\n");
                    s->LogWarning("got <%s>\n", opened);
                    // An unreadable line ends the loop, but the objects placed before it stay. The
                    // difference between `read` and `count` is reported below.
                    break;
                }
                Angle angles[3] = {level_Degrees(pitch), level_Degrees(yaw), level_Degrees(roll)};
                // One shared bit is enough to keep an object: include word 0x30000000 matches mask
                // 0x10800000. Objects filtered out here are not errors and still count as read.
                if (!(include & mask)) continue;
                // In a network game with a class of 1 to 6, objects carrying this bit appear only
                // while bit 0 of GameOptions is set. Elsewhere the bit has no effect.
                if (optionRules && (include & 0x200000) && !optionOn) continue;
                // The file names sectors by their level id, not by their index in the array.
                Sector* sector = Sector_FindById(&array, sectorId);
                if (!sector)
                {
                    s->LogWarning("Level_LoadObjects: Could not find sector for object:\n");
                    s->LogWarning(">> %s\n", text);
                    continue;
                }
                if (!Level_IsPlainName(text))
                {
                    s->LogWarning("Level_LoadObjects: <%s> is not a file of the data "
                                  "directories\n",
                                  text);
                    continue;
                }
                // With bit 0 set the line describes a sound at a point and the name is that of a
                // sound file, so no actor is made. The sound takes its layer from the sector it
                // stands in.
                if (flags & 1)
                {
                    Level_AddPtSound(level, text, x, y, z, sector->layer, 64, 1);
                    continue;
                }
                int start = strcasecmp(text, "player") == 0     ? 0
                            : strcasecmp(text, "startpos") == 0 ? 1
                            : strcasecmp(text, "flagstar") == 0 ? 2
                            : strcasecmp(text, "docstart") == 0 ? 3
                            : strcasecmp(text, "ballstar") == 0 ? 4
                                                                : -1;
                if (start >= 0)
                {
                    // Each start name serves particular game classes: "player" class 0, "startpos"
                    // 2, 5 and 6, "flagstar" 1, "docstart" 4 and "ballstar" 3. Starts for other
                    // classes are skipped and do not count as found.
                    bool match = start == 0   ? cls == 0
                                 : start == 1 ? (cls == 2 || cls == 5 || cls == 6)
                                 : start == 2 ? cls == 1
                                 : start == 3 ? cls == 4
                                              : cls == 3;
                    if (!match) continue;
                    started = true;
                    if (start != 0 && sectorId == 0) continue;
                    StartPosition p{sectorId, x, y, z, 0, 0, 0};
                    float* out[3] = {&p.pitch, &p.yaw, &p.roll};
                    // Start positions are handed over in degrees, so the units are converted back.
                    // The cast to 16 bits restores the sign first: -90 degrees is -4096 units and
                    // returns as about -90 instead of a large positive angle.
                    for (int k = 0; k < 3; ++k)
                        *out[k] =
                            static_cast<float>(static_cast<int16_t>(angles[k]) * LEVEL_TO_DEGREES);
                    // The single-player start replaces a value and the others are collected, so a
                    // later "player" line wins over an earlier one.
                    if (start == 0)
                    {
                        if (level_links.setStartPosition) level_links.setStartPosition(&p);
                    }
                    else if (level_links.addStartPosition)
                        level_links.addStartPosition(&p);
                    continue;
                }
                Actor* actor = level_links.createActorByName
                                   ? level_links.createActorByName(text, sector, x, y, z,
                                                                   (flags & 8) ? 1 : 0, id)
                                   : nullptr;
                if (!actor) continue;
                if (flags & 16) actor->flags += 0x80000400u;
                // Actors keep their angles in Angle units, in contrast to the start positions
                // above.
                actor->acadId = id;
                actor->pitch = angles[0];
                actor->yaw = angles[1];
                actor->roll = angles[2];
            }
            // Called after the loop, when every actor the file yields has been created.
            if (level_links.linkVisibleNodes) level_links.linkVisibleNodes();
            level_Screen(903, count, count);
            if (read < count)
                s->LogWarning("level_LoadObjects: Load incomplete, %d objects not found \n",
                              count - read);
            // The result is success only if a start for the current class was found. Missing
            // sectors, refused names or an incomplete list are logged and do not change it.
            if (!started)
                s->LogError("level_LoadObjects: No player object found.\n");
            else
                result = 0;
        }
    }
    Tokenize_EndParsing(stream, &level->objectChecksum);
    s->FileClose(file);
    level_Unlock(h);
    return result;
}

// ---- settings ----

void level_LoadItemFile(const char* levelName, Level* level)
{
    char base[256];
    // The item file shares the level's base name: "town.lvt" leads to "town.itm".
    snprintf(base, sizeof(base), "%s", levelName);
    if (char* dot = strrchr(base, '.')) *dot = 0;
    char name[300];
    snprintf(name, sizeof(name), "%s.itm", base);
    level->itemBlock = Res_Alloc(ITEM_TYPE, name);
    // Not an error for the level: the team horns fall back to their defaults, and the data
    // checksum stays 0 from the load's memset.
    if (!level->itemBlock)
    {
        S()->LogError("level_LoadItemFile: Can't find <%s>\n", name);
        level_RegisterHorns(level);
        return;
    }
    MHANDLE item = reinterpret_cast<MHANDLE>(level->itemBlock);
    int32_t flags = 0;
    if (Item_GetDataInt(item, "FLAGS", &flags) == 0)
    {
        static const uint32_t gameBits[7] = {0x20000,  0x10000, 0x40000, 0x80000,
                                             0x100000, 0,       0x200000};
        uint32_t add = 0;
        // Translates the low seven bits of FLAGS into game flags through the table. FLAGS = 5 has
        // bits 0 and 2 set and adds 0x20000 | 0x40000 = 0x60000. Bit 5 has a zero entry because it
        // goes to the level's own flags below.
        for (int b = 0; b < 7; ++b)
            if (static_cast<uint32_t>(flags) & (1u << b)) add |= gameBits[b];
        // Added to the existing game flags; nothing here takes a bit away when another level is
        // loaded.
        GameFlags |= add;
        if (flags & 0x20) level->flags |= 1;
        if (static_cast<uint32_t>(flags) & 0x80000000u) level->flags |= 2;
    }
    char value[129];
    if (Item_GetDataStr(item, "DEFSND_PICKUP", value, sizeof(value)) == 0 &&
        Level_IsPlainName(value))
    {
        char wav[160];
        snprintf(wav, sizeof(wav), "%s.wav", value);
        SysDef_SetPickupSound(wav);
    }
    // Only the red and blue wins have fallback sounds. The other two stay null without a value,
    // which level_UnregisterSound accepts when the level is freed.
    level->redWonSound = level_TeamSound(level->itemBlock, "SND_REDWON", "hornblo4.wav");
    level->blueWonSound = level_TeamSound(level->itemBlock, "SND_BLUEWON", "hornblo1.wav");
    level->docWonSound = level_TeamSound(level->itemBlock, "SND_DOCWON", nullptr);
    level->tagTransferSound = level_TeamSound(level->itemBlock, "SND_TAGTRANS", nullptr);
    float scroll = 0;
    if (Item_GetDataFloat(item, "SKYSCROLL", &scroll) == 0) Planes_SetSkyScroll(scroll);
    int32_t taunt = 0;
    level_tauntType = 0;
    // Compared without regard to case; an unknown word gives 0, the same as a missing key.
    if (Item_GetDataStr(item, "TAUNT_TYPE", value, sizeof(value)) == 0)
        taunt = strcasecmp(value, "mine") == 0    ? 1
                : strcasecmp(value, "cliff") == 0 ? 3
                : strcasecmp(value, "town") == 0  ? 2
                                                  : 0;
    level_tauntType = taunt;
    // The checksum is copied out of the item's block, so the lock need not outlast this step.
    auto* block = static_cast<ItemBlock*>(S()->HandleLock(item));
    level->dataChecksum = block->checksum;
    S()->HandleUnlock(item);
}

// Replaces the pickup sound and returns 0 if one is set afterwards. The old registration is
// dropped first, so a name that cannot be registered leaves no sound. A null name clears it and
// returns 1.
int SysDef_SetPickupSound(const char* name)
{
    if (level_pickupSound) Sound_UnregisterDigi(level_pickupSound);
    level_pickupSound = name ? Sound_RegisterDigi(name, ITEM_TYPE_WAVD, 64) : nullptr;
    return level_pickupSound ? 0 : 1;
}

DigiSound* SysDef_GetPickupSound(void)
{
    return level_pickupSound;
}

// Makes one of the level's palettes current. It returns 0 when a palette was loaded, which
// includes the fallback, and 1 when the index was already current or nothing could be loaded.
int Level_ChangePalette(ResHandle handle, int index, int fallback)
{
    Level* level = level_Lock(handle);
    if (!level) return 1;
    if (index == level->currentPalette)
    {
        level_Unlock(handle);
        return 1;
    }
    ResHandle loaded = 0;
    if (index >= 0 && index < level->paletteCount)
        loaded = Res_Alloc(TEXTURE_TYPE_PCXP, level->paletteNames[index]);
    if (!loaded)
    {
        S()->LogError("Level_ChangePalette:  Failed to set level palette <%d>...", index);
        if (fallback)
        {
            S()->LogError("Loading dupal.pcx\n");
            loaded = Res_Alloc(TEXTURE_TYPE_PCXP, "dupal.pcx");
            if (!loaded)
                S()->LogError("Level_ChangePalette:  Failed to load default level palette "
                              "file...\n");
        }
        else
            S()->LogError("\n");
    }
    int result = 1;
    if (loaded)
    {
        // The old palette is released only after its successor has loaded, so a failure leaves the
        // previous colours usable.
        if (level->palette) Res_Free(level->palette);
        level->palette = loaded;
        result = 0;
    }
    if (level->palette)
    {
        auto* colours =
            static_cast<uint32_t*>(S()->HandleLock(reinterpret_cast<MHANDLE>(level->palette)));
        // Entries 16 to 255 are sent, 16 + 240 = 256, and the first 16 display colours are left as
        // they are. This runs even if loading failed, in which case the old palette is sent again.
        Display_SetPaletteRange(colours + 16, 16, 240);
        S()->HandleUnlock(reinterpret_cast<MHANDLE>(level->palette));
    }
    // Recorded whether or not the palette loaded, so asking for the same index again returns early
    // instead of retrying. An index of -1 is stored as 255, the value for none.
    level->currentPalette = static_cast<uint8_t>(index);
    if (level_GameFlags() & 0x800) Texture3D_SetPalette(level);
    level_Unlock(handle);
    return result;
}

// Changes the colour map and passes it to the views. As with the palette, 0 means a new map was
// loaded, and the index is recorded even after a failure.
int Level_ChangeCMap(ResHandle handle, int index)
{
    Level* level = level_Lock(handle);
    if (!level) return 1;
    if (index == level->currentCMap)
    {
        level_Unlock(handle);
        return 1;
    }
    int result = 1;
    ResHandle loaded = 0;
    // The file name is taken from the palette list, which is why the index has to be inside both
    // lists.
    if (index >= 0 && index < level->cmapCount && index < level->paletteCount)
        loaded = Res_Alloc(TEXTURE_TYPE_CMPF, level->paletteNames[index]);
    if (loaded)
    {
        if (level->colorMap) Res_Free(level->colorMap);
        level->colorMap = loaded;
        result = 0;
    }
    else
        S()->LogError("Level_ChangeCMap:  Failed to set level cmap <%d>...", index);
    // The views are refreshed with whatever map the level now holds, so after a failed load they
    // receive the earlier one again. No world or an empty view slot is passed over.
    if (level->colorMap)
        if (World* world = World_GetWorld())
            for (int32_t v = 0; v < world->viewCount; ++v)
                if (View* view = world->views[v])
                    Render_SetViewColorMap(view, reinterpret_cast<MHANDLE>(level->colorMap),
                                           reinterpret_cast<MHANDLE>(level->depthMap));
    level->currentCMap = static_cast<uint8_t>(index);
    level_Unlock(handle);
    return result;
}

// Copies three tables out of the colour map into blocks of the level's own. It does nothing
// without both a colour map and a palette, and returns 0 in either case.
int Level_CopyCMapTables(ResHandle handle)
{
    Level* level = level_Lock(handle);
    if (!level) return 0;
    if (level->colorMap && level->palette)
    {
        MHANDLE map = reinterpret_cast<MHANDLE>(level->colorMap);
        // Colour maps hold at least 256 x 128 bytes, so the three tables after the first exist.
        if (Memory_GetHandleSize(map) >= TEXTURE_COLORMAP_BYTES)
        {
            auto* bytes = static_cast<uint8_t*>(S()->HandleLock(map));
            for (int t = 0; t < 3; ++t)
            {
                // A block from an earlier call is reused and overwritten. If one cannot be
                // allocated, that table is skipped and the others are still copied.
                if (!level->extraTables[t]) level->extraTables[t] = S()->HandleAlloc(8192);
                if (!level->extraTables[t]) continue;
                void* out = S()->HandleLock(level->extraTables[t]);
                // Skips the first 8192 bytes and takes the next three runs, at offsets 8192, 16384
                // and 24576. The last ends at 32768 = 256 * 128, the smallest size let through
                // above.
                memcpy(out, bytes + 8192 * (t + 1), 8192);
                S()->HandleUnlock(level->extraTables[t]);
            }
            S()->HandleUnlock(map);
        }
    }
    level_Unlock(handle);
    return 0;
}

// Registers a sound by base name and adds it to the level's list, silent at first;
// Level_UpdatePtSounds starts it when the player is on its layer. Returns null for a missing
// level, a refused name or a full list.
LevelPtSound* Level_AddPtSound(Level* level, const char* name, float x, float y, float z,
                               float layer, uint8_t priority, uint32_t owner)
{
    if (!level || !level->ptSounds || !name) return nullptr;
    char wav[300];
    snprintf(wav, sizeof(wav), "%s.wav", name);
    DigiSound* sound =
        Level_IsPlainName(name) ? Sound_RegisterDigi(wav, ITEM_TYPE_WAVD, priority) : nullptr;
    if (!sound)
    {
        S()->LogError("Level_AddPtSound: Registering <%s> failed!\n", wav);
        return nullptr;
    }
    Sound_SetDigiPlayFlags(sound, Sound_GetDigiPlayFlags(sound) | 1);
    auto* entry = static_cast<LevelPtSound*>(List_AddItem(level->ptSounds));
    if (!entry)
    {
        // Without a list entry nobody would remember the registration, so it is given back here.
        // On success level_Free does that.
        Sound_UnregisterDigi(sound);
        return nullptr;
    }
    *entry = LevelPtSound{sound, 0, layer, x, y, z, owner};
    return entry;
}

// Starts the point sounds of the local player's layer and stops those of other layers, about twice
// a second. Calls in between return at once, so it can be called every frame.
int Level_UpdatePtSounds(ResHandle handle)
{
    if (!level_services) return 0;
    uint32_t now = S()->Now();
    if (now < level_nextPtUpdate) return 0;
    Level* level = level_Lock(handle);
    if (!level) return 0;
    // Without a link or a player sector the layer counts as 0, so the sounds of layer 0 play.
    Sector* here = level_links.localPlayerSector ? level_links.localPlayerSector() : nullptr;
    int32_t layer = here ? cvtNear(here->layer) : 0;
    for (auto* p = static_cast<LevelPtSound*>(List_First(level->ptSounds)); p;
         p = static_cast<LevelPtSound*>(List_Next(level->ptSounds)))
    {
        // The driver may have taken the voice for a more important sound, and the handle been
        // given back and handed out again: such an entry no longer plays.
        if (p->instance && Sound_GetInstDigi(p->instance) != p->sound) p->instance = 0;
        // Both sides are rounded to the nearest whole layer before comparing: 1.9 and 2.0 are the
        // same layer, which a direct comparison of the floats would deny.
        bool same = cvtNear(p->layer) == layer;
        if (same && !p->instance)
        {
            SoundHandle inst = Sound_CreateInstance(p->sound);
            if (!inst) continue;
            // Position and flags are set before the start, so the sound does not begin at the
            // wrong place.
            Sound_SetInstPosition(inst, p->x, p->y, p->z);
            Sound_SetInstPlayFlags(inst, Sound_GetInstPlayFlags(inst) | 1 | 0x10);
            // A refused start has given the handle back already: keeping it would later stop
            // whatever sound the handle was handed to next. The next update tries again.
            if (Sound_StartInstance(inst) == 0) p->instance = inst;
        }
        else if (!same && p->instance)
        {
            Sound_StopInstance(p->instance);
            p->instance = 0;
        }
    }
    level_Unlock(handle);
    // Half a second in ticks: at 60 ticks per second the next update is 30 ticks away. A rate
    // below 2 would give 0, and the minimum of 1 keeps the update from running again within the
    // same tick.
    uint32_t step = static_cast<uint32_t>(S()->tickRate * 0.5f);
    level_nextPtUpdate = now + (step ? step : 1);
    return 0;
}

// ---- the shell's entries ----

uint32_t Level_GetPalette(void* handle)
{
    // Without a level the answer is 0, the same as for palette 0; a level with no palette chosen
    // yet answers 255.
    Level* level = level_Lock(reinterpret_cast<ResHandle>(handle));
    if (!level) return 0;
    uint32_t palette = level->currentPalette;
    level_Unlock(reinterpret_cast<ResHandle>(handle));
    return palette;
}

// Turns a pointer to a wall, sector or actor into numbers that Level_FindSpawnClient can turn back
// into a pointer. The returned tag must be kept with the numbers, since it says how to read them.
// A null client gives tag 0 and zeros.
uint32_t Level_DescribeSpawnClient(void* handle, void* client, uint32_t reference[2])
{
    reference[0] = reference[1] = 0;
    if (!client) return 0;
    uint32_t type = DB_TagOf(client);
    Level* level = level_Lock(reinterpret_cast<ResHandle>(handle));
    if (type == WALL_ID_TAG)
    {
        // A wall takes two numbers, its sector's index and its own index in that sector: wall 7 of
        // sector 3 is {3, 7}. A sector or an actor uses the first alone.
        const Wall* wall = static_cast<const Wall*>(client);
        reference[0] = wall->pSector ? static_cast<uint32_t>(wall->pSector->index) : 0;
        reference[1] = static_cast<uint32_t>(wall->index);
    }
    else if (type == SECTOR_TAG)
        reference[0] = static_cast<uint32_t>(static_cast<const Sector*>(client)->index);
    else if (type == ACTOR_TAG)
        reference[0] = static_cast<const Actor*>(client)->number;
    if (level) level_Unlock(reinterpret_cast<ResHandle>(handle));
    return type;
}

// The reverse of Level_DescribeSpawnClient. Actors are looked up by number and need no level;
// sectors and walls are indexes into the loaded level. An unknown type or an index out of range
// gives null.
void* Level_FindSpawnClient(void* handle, uint32_t type, const uint32_t reference[2])
{
    if (type == ACTOR_TAG) return Actor_FindByNumber(reference[0]);
    Level* level = level_Lock(reinterpret_cast<ResHandle>(handle));
    if (!level) return nullptr;
    void* found = nullptr;
    // Compared as unsigned numbers, so one test covers the whole range and a huge reference cannot
    // turn into a negative index.
    if (reference[0] < static_cast<uint32_t>(level->sectorCount))
    {
        Sector* sector = &level->sectors[reference[0]];
        if (type == SECTOR_TAG)
            found = sector;
        else if (type == WALL_ID_TAG && reference[1] < static_cast<uint32_t>(sector->numWalls))
            found = &sector->paWalls[reference[1]];
    }
    level_Unlock(reinterpret_cast<ResHandle>(handle));
    return found;
}

int32_t Level_GetTauntType(void)
{
    return level_tauntType;
}

int32_t Level_GetTallyCount(void)
{
    return level_tally;
}

SectorArray Level_GetSectorArray(ResHandle handle)
{
    // The record is a handle block that is never moved while the level is loaded.
    Level* level = level_Lock(handle);
    // Callers get an empty array when there is no level, so a loop over the count simply does not
    // run.
    if (!level) return SectorArray{nullptr, 0};
    SectorArray a{level->sectors, level->sectorCount};
    level_Unlock(handle);
    return a;
}

// The count must point to valid storage, as it is written in every case and becomes 0 without a
// loaded level.
Sector* Level_GetLoadedSectors(int32_t* count)
{
    const SectorArray a = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
    *count = a.count;
    return a.sectors;
}

// The three logic owner functions split the work by type: animated textures are handled here and
// the rest goes to the elevator code. Here 0 is success, and an animated texture logic without its
// instance gives 1.
int Level_SaveLogicOwner(uint32_t type, DbIoFunc io, DbLogic* logic)
{
    if (type == DB_LOGIC_ATX)
        return logic && logic->parameter
                   ? Atx_SaveAtx(io, static_cast<AtxInstance*>(logic->parameter))
                   : 1;
    return Elevator_SaveLogicOwner(type, io, logic);
}

// The elevator code also gets the sector array of the level that is loaded now, so the level has
// to be open before its logic is restored.
int Level_RestoreLogicOwner(uint32_t type, DbIoFunc io, void* object)
{
    if (type == DB_LOGIC_ATX) return Atx_RestoreAtx(io, object);
    const SectorArray level = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
    return Elevator_RestoreLogicOwner(type, io, object, &level);
}

int Level_FreeLogicOwner(uint32_t type, void* object, DbLogic* logic)
{
    if (type == DB_LOGIC_ATX)
    {
        if (!logic || !logic->parameter) return 1;
        // The logic's parameter is the animation instance, so it is the parameter that gets freed
        // and not `object`.
        Atx_FreeAtx(static_cast<AtxInstance*>(logic->parameter));
        return 0;
    }
    return Elevator_FreeLogicOwner(type, object, logic);
}

// ---- saved games ----

namespace
{
// The sector and wall routines take a callback with just data and size, so the stream function of
// the running save or restore is parked here for level_WriteIo and level_ReadIo to use.
SysWriteFunc level_write = nullptr;
SysReadFunc level_read = nullptr;
// The stream functions answer 0 for a transfer that went through.
int level_WriteIo(void* data, uint32_t bytes)
{
    return level_write(data, bytes) == 0 ? 0 : 1;
}
int level_ReadIo(void* data, uint32_t bytes)
{
    return level_read(data, bytes) == 0 ? 0 : 1;
}
// These two turn the stream's 0 for success into true, so the steps below can be chained with &&
// and stop at the first failure.
bool level_Put(const void* data, uint32_t bytes)
{
    return level_write(data, bytes) == 0;
}
bool level_Get(void* data, uint32_t bytes)
{
    return level_read(data, bytes) == 0;
}
} // namespace

// Writes the module's block, the level name, then two flag words per sector and wall with a full
// record behind those marked changed, and last the music script. Level_SysRestore reads exactly
// this order. Without a loaded level only the block is written.
int Level_SysSave(SysWriteFunc write)
{
    S()->LogStatus("Saving: Level System ");
    level_write = write;
    bool ok = ModuleLife_WriteEmptyBlock(write, "LevB") == 0;
    ResHandle h = level_Current();
    Level* level = level_Lock(h);
    if (ok && level)
    {
        char name[256] = {0};
        Res_GetName(h, name, sizeof(name));
        if (char* dot = strrchr(name, '.')) *dot = 0;
        // The length is stored in one byte in front of the name, and no terminator is written. The
        // extension has been removed, and the restore adds ".lvt" again.
        uint8_t len = static_cast<uint8_t>(strlen(name) > 255 ? 255 : strlen(name));
        ok = level_Put(&len, 1) && level_Put(name, len);
        for (int32_t i = 0; ok && i < level->sectorCount; ++i)
        {
            Sector* s = &level->sectors[i];
            // The flags go out for unchanged sectors too, since the reader learns from
            // SECTOR_CHANGED in the second word whether a full record follows.
            uint32_t words[2] = {s->flags, s->flags2};
            ok = level_Put(words, sizeof(words));
            if (ok && (s->flags2 & SECTOR_CHANGED)) ok = Sector_Save(level_WriteIo, s) == 0;
            for (int32_t w = 0; ok && w < s->numWalls; ++w)
            {
                Wall* wall = &s->paWalls[w];
                uint32_t ww[2] = {wall->flags, wall->flags2};
                ok = level_Put(ww, sizeof(ww));
                if (ok && (wall->flags2 & WALL_FLAG2_CHANGED))
                    ok = Wall_Save(level_WriteIo, s, wall) == 0;
            }
        }
        // A presence byte, then the script's own record.
        const bool withScript = level->musicScript && level_links.saveMusicScript;
        uint8_t music = withScript ? 1 : 0;
        if (ok) ok = level_Put(&music, 1);
        if (ok && withScript)
            ok = level_links.saveMusicScript(level_write, level->musicScript) == 0;
    }
    if (level) level_Unlock(h);
    S()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

void Level_SetLoadFunc(LevelLoadFunc load)
{
    level_load = load;
}

// Reads back what Level_SysSave wrote, into the loaded level or into one it has the shell load
// first. The counts of sectors and walls are not in the stream, so the level must have the same
// geometry as the saved one. A failure midway leaves the parts already read in place.
int Level_SysRestore(SysReadFunc read)
{
    S()->LogStatus("Restoring: Level System ");
    level_read = read;
    bool ok = ModuleLife_ReadEmptyBlock(read, "LevB");
    ResHandle h = level_Current();
    uint8_t len = 0;
    char name[256] = {0};
    bool named = false;
    // A restore into a closed level has the shell load the saved one first.
    if (ok && !h && level_load)
    {
        // The name is needed early here to know which level to load. `named` records that it has
        // been taken from the stream, so it is not read a second time below.
        ok = named = level_Get(&len, 1) && level_Get(name, len);
        // The name comes from the file: a plain name only, so it cannot reach another folder.
        bool plain = len > 0;
        for (uint8_t i = 0; i < len; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            // Stricter than Level_IsPlainName: letters, digits, '_' and '-' alone, so not even a
            // dot passes. An empty name is refused through the starting value.
            plain = plain && (isalnum(c) || c == '_' || c == '-');
        }
        if (ok && !plain)
        {
            S()->LogError("Level_SysRestore: level name <%s> refused.\n", name);
            ok = false;
        }
        char file[264];
        // The buffer holds the longest case: 255 characters, four for the extension and the
        // terminator make 260. The name array was zeroed, so the name is terminated although the
        // stream has no terminator.
        snprintf(file, sizeof(file), "%s.lvt", name);
        if (ok && level_load(file) != 0) ok = false;
        h = ok ? level_Current() : 0;
        if (!h) ok = false;
    }
    Level* level = ok ? level_Lock(h) : nullptr;
    if (ok && level)
    {
        // With a level already open the name is read just to move past it; it is not compared with
        // the open level.
        if (!named) ok = level_Get(&len, 1) && level_Get(name, len);
        SectorArray array{level->sectors, level->sectorCount};
        for (int32_t i = 0; ok && i < level->sectorCount; ++i)
        {
            Sector* s = &level->sectors[i];
            uint32_t words[2];
            ok = level_Get(words, sizeof(words));
            if (!ok) break;
            // Stored before the test below, because the saved word and not the level's present one
            // tells whether a record follows. Using the old flags would put the reader out of step
            // with the stream.
            s->flags = words[0];
            s->flags2 = words[1];
            if (s->flags2 & SECTOR_CHANGED) ok = Sector_Restore(level_ReadIo, s, &array) == 0;
            // The words come from the file: a sloped plane's flag stands only with its slope,
            // so nothing later reaches through a slope the sector does not have.
            if ((s->flags & SECTOR_SLOPED_FLOOR) && !s->pFloorSlope)
                s->flags &= ~SECTOR_SLOPED_FLOOR;
            if ((s->flags & SECTOR_SLOPED_CEILING) && !s->pCeilingSlope)
                s->flags &= ~SECTOR_SLOPED_CEILING;
            for (int32_t w = 0; ok && w < s->numWalls; ++w)
            {
                Wall* wall = &s->paWalls[w];
                uint32_t ww[2];
                ok = level_Get(ww, sizeof(ww));
                if (!ok) break;
                // Same rule as for sectors: the saved flags come first and decide whether the
                // wall's full record is next in the stream.
                wall->flags = ww[0];
                wall->flags2 = ww[1];
                if (wall->flags2 & WALL_FLAG2_CHANGED)
                    ok = Wall_Restore(level_ReadIo, s, wall, &array) == 0;
            }
        }
        uint8_t music = 0;
        // The presence byte may be 0 or 1; another value shows that the reader is out of step with
        // the stream, and the restore fails.
        if (ok) ok = level_Get(&music, 1) && music <= 1;
        // The restored script replaces the one the level loaded with.
        if (ok && level->musicScript) Res_Free(level->musicScript);
        // Cleared at once, so that if the script's restore fails, the level does not keep a handle
        // that was just freed and level_Free does not release it again.
        if (ok) level->musicScript = 0;
        // A saved script that cannot be read because the shell linked no function for it makes the
        // restore fail, since its bytes would stay unread in the stream.
        if (ok && music == 1)
            ok = level_links.restoreMusicScript &&
                 level_links.restoreMusicScript(level_read, &level->musicScript) == 0;
    }
    if (level) level_Unlock(h);
    S()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

// The shell's short form for the running level. It asks for no fallback palette and drops the
// result, so a failure shows only in the log.
void Level_ChangeLoadedPalette(uint32_t index)
{
    Level_ChangePalette(reinterpret_cast<ResHandle>(LoadedLevel), static_cast<int>(index), 0);
}
