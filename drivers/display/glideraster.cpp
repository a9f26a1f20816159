/*
 * Draws the game's textured triangles on a Glide-style 3D card, and keeps the driver's options
 * with their dialog. Once GlideRaster_SetBoard has reported a card and zavglide_Open has set it
 * up, GlideRaster_Hook dispatches requests by their first word. A texture takes two of them: one
 * lends out the shared staging buffer, the next downloads its filled contents into a slot of card
 * memory. Slots sit in lists by size, ordered by last use, and the batch number that rendering
 * advances keeps textures of the current batch from being replaced. The game holds only a word per
 * texture, which is zeroed when the texture loses its slot.
 */
#include "drivers/display/glideraster.h"

#include <cmath>
#include <cstring>
#include <string>

#include "drivers/common/drvutil.h"
#include "host/host_card.h"
#include "host/host_cursor.h"
#include "host/host_dialog.h"

namespace
{
// ---- Colour formats ---------------------------------------------------------------------

struct DriverFormat
{
    int kind; // 0 paletted, 1 RGB, 2 ARGB
    int bits;
    int redBits, greenBits, blueBits;
    // Position of a channel's lowest bit: with shifts 11, 5 and 0, a 565 texel is red << 11 |
    // green << 5 | blue.
    int redShift, greenShift, blueShift;
    int alphaBits, alphaShift;
};
constexpr int FORMATS = 7;
// glr_bound holds indices into this table, for example 4 for RGB 565, 3 for ARGB 1555 and 5 for
// ARGB 4444, so its order matters.
constexpr DriverFormat glr_formats[FORMATS] = {
    {0, 8, 0, 0, 0, 0, 0, 0, 0, 0},   {2, 8, 0, 0, 0, 0, 0, 0, 8, 0},
    {1, 8, 3, 3, 2, 5, 2, 0, 0, 0},   {2, 16, 5, 5, 5, 10, 5, 0, 1, 15},
    {1, 16, 5, 6, 5, 11, 5, 0, 0, 0}, {2, 16, 4, 4, 4, 8, 4, 0, 4, 12},
    {2, 16, 3, 3, 2, 5, 2, 0, 8, 8}};
// What each game format wants.
constexpr DriverFormat glr_wanted[FORMATS] = {
    {1, 16, 5, 6, 5, 11, 5, 0, 0, 0}, {1, 16, 5, 6, 5, 11, 5, 0, 0, 0},
    {1, 16, 5, 6, 5, 11, 5, 0, 0, 0}, {2, 16, 5, 5, 5, 10, 5, 0, 1, 15},
    {2, 16, 4, 4, 4, 8, 4, 0, 4, 12}, {0, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 8, 0, 0, 0, 0, 0, 0, 0, 0}};
// The same answers glr_Match gives for glr_wanted, so a colour format query before the first open
// already gets them.
int glr_bound[FORMATS] = {4, 4, 4, 3, 5, 0, 0};

// Finds the table entry nearest to a wanted format. An exact match returns at once; otherwise
// equal depth scores 1, equal depth and kind 2, and ARGB with enough alpha bits 3. For ARGB 4444,
// entry 3 scores 2 for too little alpha, entry 4 scores 1, and entry 5 matches. Ties go to the
// earlier entry, and with no equal depth the result is 0.
int glr_Match(const DriverFormat& want)
{
    int best = 0, bestScore = -1;
    for (int i = 0; i < FORMATS; ++i)
    {
        const DriverFormat& f = glr_formats[i];
        int score = 0;
        bool perfect = false;
        if (f.bits == want.bits)
        {
            score = 1;
            if (f.kind == want.kind)
            {
                const bool rgb = f.redBits == want.redBits && f.greenBits == want.greenBits &&
                                 f.blueBits == want.blueBits;
                if (f.kind == 0)
                    perfect = true;
                else if (f.kind == 1)
                    score = 2, perfect = rgb;
                else
                {
                    score = f.alphaBits >= want.alphaBits ? 3 : 2;
                    perfect = score == 3 && rgb;
                }
            }
        }
        if (perfect) return i;
        if (score > bestScore) best = i, bestScore = score;
    }
    return best;
}

HostCardFormat glr_CardFormat(const DriverFormat& f)
{
    if (f.bits == 8)
        return f.kind == 0        ? HostCardFormat::P8
               : f.alphaBits == 8 ? HostCardFormat::Alpha8
                                  : HostCardFormat::Rgb332;
    // The 16-bit formats are told apart by their alpha bits alone: 1, 0 or 4, and what remains has
    // 8.
    if (f.alphaBits == 1) return HostCardFormat::Argb1555;
    if (f.alphaBits == 0) return HostCardFormat::Rgb565;
    if (f.alphaBits == 4) return HostCardFormat::Argb4444;
    return HostCardFormat::Argb8332;
}

// ---- Texture cache ------------------------------------------------------------------------

struct PoolSlot;
// A texture on the card. It is in use exactly while slot is set; entry and slot point at each
// other, and glr_Dissociate breaks both links together.
struct TextureEntry
{
    // Base-2 logarithm of the texture's size in bytes; the slot it sits in may be of a larger
    // class.
    int sizeClass;
    HostCardTexture texture; // address, largest level, aspect, format
    int smallestLod;
    // Factors from 0..1 texture coordinates to the card's, where the longer side spans 256.
    float sScale, tScale;
    // The offset keeps 0 free to mean "none" even if card memory starts at address 0.
    uint32_t address; // card address + 1024; 0 = none
    PoolSlot* slot;
    bool chroma;
    // Points into the game's memory and is written when the texture is evicted, so it must stay
    // valid while the texture is resident.
    uint32_t* owner; // the game's slot word
};

// A fixed piece of card memory. Its address and class do not change after carving; only its place
// in the list and the texture in it do.
struct PoolSlot
{
    PoolSlot* next;
    PoolSlot* previous;
    TextureEntry* entry;
    uint32_t address; // card address + 1024
    uint32_t stamp;   // batch of last use; 0 = free
    int sizeClass;
};

constexpr int CLASSES = 18;
// A class is the base-2 logarithm of a byte size: 16x16 at 2 bytes is 512, class 9, and 256x256 is
// 131072, class 17. perMegabyte is multiplied by the card's memory, so 4 MB allow up to 8 slots of
// class 17.
struct ClassInfo
{
    int largest, aspect, perMegabyte;
};
// Classes 9 .. 17; below 9 no slots.
constexpr ClassInfo glr_classes[CLASSES] = {
    {0, 3, 0},   {0, 3, 0},   {0, 3, 0},    {0, 3, 0},   {0, 3, 0},   {0, 3, 0},
    {0, 3, 0},   {0, 3, 0},   {0, 3, 0},    {16, 3, 16}, {32, 4, 3},  {32, 3, 4},
    {64, 4, 14}, {64, 3, 15}, {128, 4, 24}, {128, 3, 2}, {256, 4, 2}, {256, 3, 2}};

struct SlotList
{
    PoolSlot* head = nullptr; // most recently used
    PoolSlot* tail = nullptr; // least recently used: the next to reuse
};

DriverServices glr_services = DrvUtil_DefaultServices();
TextureEntry glr_entries[GLIDE_TEXTURE_ENTRIES];
// The search for a free entry begins one past this, so the starting value leads to entry 0.
int glr_lastTaken = GLIDE_TEXTURE_ENTRIES - 1;
SlotList glr_lists[CLASSES];
// Owns all slots in one array; the lists only link into it, so it may go only when they are
// emptied too.
PoolSlot* glr_slots = nullptr; // carved once
int glr_slotCount = 0;
// Taken out of its list for good, so that no texture can replace the plain white one.
PoolSlot* glr_defaultSlot = nullptr;
TextureEntry glr_default{};
// The texture last added or touched; glr_Render carries its protection over into the next batch.
TextureEntry* glr_lastTouched = nullptr;
// Starts at 1 because a stamp of 0 marks a free slot.
uint32_t glr_batch = 1;
bool glr_open = false;
bool glr_board = false;
// Separate from glr_open: zavglide_Close leaves the card itself open, so a later open at the same
// resolution need not open it again.
bool glr_boardOpened = false;
int glr_boardResolution = 0;
int glr_vertexLimit = GLIDE_VERTEX_LIMIT;
bool glr_paletted = false;
// The render-state word last applied, against which glr_ApplyState looks for changes.
uint32_t glr_state = 0;
int glr_width = 0, glr_height = 0;

// Staging: one widened 256 x 256 texture of 2 bytes per texel.
uint8_t glr_staging[256 * 256 * 2];
int glr_stagedWidth = 0, glr_stagedHeight = 0, glr_stagedBytes = 0;

// A vertex prepared for the card. u and vv keep the game's coordinates, because the texture scale
// is known only once a triangle uses the vertex.
struct CardVertex
{
    HostCardVertex v;
    float u, vv;
    bool scaled;
};
CardVertex glr_vertices[GLIDE_VERTEX_LIMIT];

// Options.
struct Option
{
    // box is both the check box in the dialog and the id of its help string.
    const char* key;
    uint32_t box;
    int value;
    int defaultValue;
};
Option glr_options[8] = {{"Smooth Close", 2000, 1, 1},    {"Smooth Far", 2010, 1, 1},
                         {"Large Textures", 2020, 0, 0},  {"Large Sprites", 2030, 0, 0},
                         {"All Sprite Dirs", 2040, 0, 0}, {"Use Sprite Alpha", 2050, 1, 1},
                         {"Tinting FX", 2060, 1, 1},      {"Translucent Water", 2070, 1, 1}};
// Indices into glr_options, so both must keep the same order.
enum
{
    OPT_SMOOTH_CLOSE,
    OPT_SMOOTH_FAR,
    OPT_LARGE_TEXTURES,
    OPT_LARGE_SPRITES,
    OPT_ALL_DIRS,
    OPT_SPRITE_ALPHA,
    OPT_TINTING,
    OPT_WATER
};

// The head and tail tests make this harmless for a slot that is in no list. The cleared links
// leave it ready to be pushed again.
void glr_Unlink(PoolSlot* s)
{
    SlotList& l = glr_lists[s->sizeClass];
    if (s->previous)
        s->previous->next = s->next;
    else if (l.head == s)
        l.head = s->next;
    if (s->next)
        s->next->previous = s->previous;
    else if (l.tail == s)
        l.tail = s->previous;
    s->next = s->previous = nullptr;
}
// The slot must have been unlinked first, or its old neighbours would still point at it.
void glr_PushFront(PoolSlot* s)
{
    SlotList& l = glr_lists[s->sizeClass];
    s->previous = nullptr;
    s->next = l.head;
    if (l.head) l.head->previous = s;
    l.head = s;
    if (!l.tail) l.tail = s;
}
// Makes the slot the first candidate for reuse in its class.
void glr_PushBack(PoolSlot* s)
{
    SlotList& l = glr_lists[s->sizeClass];
    s->next = nullptr;
    s->previous = l.tail;
    if (l.tail) l.tail->next = s;
    l.tail = s;
    if (!l.head) l.head = s;
}

// The texture leaves its slot; its owner's word becomes 0.
void glr_Dissociate(TextureEntry* e)
{
    // Null is allowed because glr_AddTexture passes whatever its slot held, which may be nothing.
    if (!e) return;
    // The zero tells the game that the texture is gone and has to be added again.
    if (e->owner) *e->owner = 0;
    e->owner = nullptr;
    if (e->slot) e->slot->entry = nullptr;
    e->slot = nullptr;
    e->address = 0;
    if (glr_lastTouched == e) glr_lastTouched = nullptr;
}

bool glr_AnyList()
{
    for (const SlotList& l : glr_lists)
        if (l.head) return true;
    return false;
}

void glr_BuildPools()
{
    // Carves once; the slots then last over closes and opens until GlideRaster_FreePools or
    // GlideRaster_Reset deletes them.
    if (glr_AnyList() || glr_slots) return;
    const uint32_t low = Host_CardTexMinAddress(), high = Host_CardTexMaxAddress();
    if (high <= low) return;
    // Rounded to the nearest megabyte, so a card that reports slightly under 2 MB still counts as
    // 2.
    const uint32_t megabytes = (high - low + 0x80000) >> 20;
    uint32_t bytes[CLASSES] = {};
    int total = 0;
    for (int c = CLASSES - 1; c >= 0; --c)
    {
        if (!glr_classes[c].perMegabyte) continue;
        // The card's level number for a side length: 256 gives 0, 16 gives 4.
        int lod = 8 - int(std::log2(glr_classes[c].largest));
        bytes[c] = Host_CardTexMemRequired(lod, glr_classes[c].aspect, HostCardFormat::Rgb565);
        // An upper limit for the array. Classes that find no room take fewer, so glr_slotCount
        // cannot pass it.
        total += glr_classes[c].perMegabyte * int(megabytes);
    }
    glr_slots = new PoolSlot[size_t(total)]();
    uint32_t address = low;
    // Large classes are carved first, and the small ones share what is left.
    for (int c = CLASSES - 1; c >= 0; --c)
    {
        const uint32_t size = bytes[c];
        if (!size || !glr_classes[c].perMegabyte) continue;
        if (high - address <= 2 * size) continue; // no more than 2 slots fit
        const int count = glr_classes[c].perMegabyte * int(megabytes);
        // Stops early when the next slot would run past the end of card memory.
        for (int i = 0; i < count && address + size <= high; ++i)
        {
            PoolSlot* s = &glr_slots[glr_slotCount++];
            *s = PoolSlot{nullptr, nullptr, nullptr, address + 1024, 0, c};
            // As each new slot goes to the front, the lowest address of a class ends at the tail
            // and is used first.
            glr_PushFront(s);
            address += size;
        }
    }
}

void glr_TraceLine(const char*) {}

void glr_SetMask(bool color, bool depth)
{
    Host_CardColorMask(color);
    Host_CardDepthMask(depth);
}

// Applies the groups of a render-state word that differ from the one in force (all of them
// when `all`).
void glr_ApplyState(uint32_t flags, bool all)
{
    // Exclusive-or leaves the bits that differ: going from 0x1000 to 0x1100 leaves 0x0100, so only
    // the filter is set again.
    const uint32_t changed = all ? 0xFFFFFFFFu : flags ^ glr_state;
    if (changed & 0x0C00)
    {
        // With this flag alpha comes from the texture alone and blending is on. Otherwise texture
        // and vertex alpha are multiplied, and blending depends on the vertex alpha flag.
        if (flags & DISPLAY3D_FLAG_TEXTURE_ALPHA)
        {
            Host_CardAlphaSource(HostCardAlphaSource::Texture);
            Host_CardAlphaBlend(true);
        }
        else
        {
            Host_CardAlphaSource(HostCardAlphaSource::TextureTimesVertex);
            Host_CardAlphaBlend((flags & DISPLAY3D_FLAG_VERTEX_ALPHA) != 0);
        }
    }
    if (changed & 0x3000)
    {
        Host_CardDepthFunction((flags & DISPLAY3D_FLAG_DEPTH_TEST) != 0);
        Host_CardDepthMask((flags & DISPLAY3D_FLAG_DEPTH_WRITE) != 0);
    }
    if (changed & 0x0300)
        Host_CardFilter((flags & DISPLAY3D_FLAG_FILTER_MINIFY) != 0,
                        (flags & DISPLAY3D_FLAG_FILTER_MAGNIFY) != 0);
    if (changed & 0xC000) Host_CardClamp((flags & DISPLAY3D_FLAG_CLAMP) != 0);
    glr_state = flags;
}

// Words count from 1, so word 1 is entry 0 and 0 means no texture. The entry found may have lost
// its slot, which callers must test.
TextureEntry* glr_Entry(uint32_t word)
{
    if (word == 0 || word > GLIDE_TEXTURE_ENTRIES) return nullptr;
    return &glr_entries[word - 1];
}

// Rounds down: 256 gives 8, 300 also 8, and 1 or less gives 0.
int glr_Log2(int v)
{
    int n = 0;
    while ((1 << (n + 1)) <= v) ++n;
    return n;
}

bool glr_PowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// ---- Requests -----------------------------------------------------------------------------

int glr_ClearZBuffer()
{
    glr_TraceLine("\n[zavglide_ClearZBuffer]\n");
    if (!glr_open) return 1;
    // Masking colour off lets the clear reach only the depth buffer; both masks are on again
    // afterwards.
    glr_SetMask(false, true);
    Host_CardBufferClear(0, 0xFFFF);
    glr_SetMask(true, true);
    return 0;
}

int glr_ClearDisplay()
{
    glr_TraceLine("\n[zavglide_ClearDisplay]\n");
    if (!glr_open) return 1;
    // The reverse of the depth clear: the picture goes and the depth values stay.
    glr_SetMask(true, false);
    Host_CardBufferClear(0, 0xFFFF);
    Host_CardDepthMask(true);
    return 0;
}

int glr_AllocateTexture(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_AllocateTexture]\n");
    const uintptr_t format = r->word[1];
    Display3DTextureInfo* info = reinterpret_cast<Display3DTextureInfo*>(r->word[2]);
    if (!info || format >= FORMATS) return 1;
    // Larger than 256 or not a power of two: the slots and levels of detail hold neither.
    if (!glr_PowerOfTwo(info->width) || !glr_PowerOfTwo(info->height) || info->width > 256 ||
        info->height > 256)
    {
        // A null pointer and a zero handle keep the caller from filling or adding a texture that
        // was refused.
        info->texels = nullptr;
        r->word[3] = 0;
        return 1;
    }
    // The texel size of the format the game's format is bound to, which the game must use when it
    // fills the buffer.
    const int bytes = glr_formats[glr_bound[format]].bits / 8;
    // There is one buffer for all textures, so this one has to be filled and added before the next
    // is allocated.
    info->texels = glr_staging;
    info->bytesPerTexel = bytes;
    glr_stagedWidth = info->width;
    glr_stagedHeight = info->height;
    glr_stagedBytes = bytes;
    // Width in the upper half, height in the lower: 64x32 becomes 0x00400020.
    r->word[3] = (uintptr_t(info->width) << 16) | uintptr_t(info->height);
    return 0;
}

void glr_Widen(int* width, int* height, int bytes)
{
    // Doubles the short side until the ratio is at most 8 to 1, the most the card's aspect values
    // express. A width of 8 by 256 becomes 16, then 32. Since only the short side grows, the
    // result still fits the staging buffer.
    int w = *width, h = *height;
    while (h >= 16 * w)
    {
        // Every texel twice, rows from the last to the first, in place.
        for (int y = h - 1; y >= 0; --y)
        {
            // A target lies at or after its source, so working backwards overwrites no texel that
            // is still to be read.
            uint8_t* in = glr_staging + size_t(y) * size_t(w) * size_t(bytes);
            uint8_t* out = glr_staging + size_t(y) * size_t(w) * 2 * size_t(bytes);
            for (int x = w - 1; x >= 0; --x)
            {
                // Copied out first because source and target coincide at the first texel; two
                // bytes hold the largest format.
                uint8_t texel[2];
                memcpy(texel, in + size_t(x) * bytes, size_t(bytes));
                memcpy(out + size_t(2 * x) * bytes, texel, size_t(bytes));
                memcpy(out + size_t(2 * x + 1) * bytes, texel, size_t(bytes));
            }
        }
        w *= 2;
    }
    while (w >= 16 * h)
    {
        // Every row twice.
        const size_t row = size_t(w) * size_t(bytes);
        for (int y = h - 1; y >= 0; --y)
        {
            // memmove because source and target are the same row when y is 0.
            memmove(glr_staging + size_t(2 * y) * row, glr_staging + size_t(y) * row, row);
            memcpy(glr_staging + size_t(2 * y + 1) * row, glr_staging + size_t(2 * y) * row, row);
        }
        h *= 2;
    }
    *width = w;
    *height = h;
}

int glr_AddTexture(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_AddTexture]\n");
    const uintptr_t format = r->word[1];
    const uintptr_t handle = r->word[2];
    uint32_t* owner = reinterpret_cast<uint32_t*>(r->word[3]);
    if (!owner || format >= FORMATS) return 1;
    int w = int(handle >> 16), h = int(handle & 0xFFFF);
    // Checked again because the handle comes back from the caller and decides how much of the
    // staging buffer is read.
    if (!glr_PowerOfTwo(w) || !glr_PowerOfTwo(h) || w > 256 || h > 256) return 1;
    const int bytes = glr_formats[glr_bound[format]].bits / 8;

    int found = -1;
    for (int n = 1; n <= GLIDE_TEXTURE_ENTRIES && found < 0; ++n)
    {
        // Goes round the table once, so recently freed entries are not taken again at once. The
        // position is stored only when a slot is found as well.
        const int i = (glr_lastTaken + n) % GLIDE_TEXTURE_ENTRIES;
        if (!glr_entries[i].slot) found = i;
    }
    if (found < 0) return 1;

    // Must precede the level, aspect and class below, which describe the widened size.
    glr_Widen(&w, &h, bytes);
    const HostCardFormat cardFormat = glr_CardFormat(glr_formats[glr_bound[format]]);
    const int larger = w > h ? w : h;
    // 256 gives level 0 and a single texel level 8.
    const int lod = 8 - glr_Log2(larger);
    // 3 is square, lower values are wide and higher ones tall: 256x32 gives 3 + 5 - 8 = 0, and
    // 32x256 gives 6.
    int aspect = 3 + glr_Log2(h) - glr_Log2(w);
    aspect = aspect < 0 ? 0 : aspect > 6 ? 6 : aspect;
    // 64x64 at 2 bytes is 8192 bytes, class 13; at 1 byte it is class 12.
    const int sizeClass = glr_Log2(w * h * bytes);

    PoolSlot* slot = nullptr;
    // Takes the least recently used slot of the smallest class that has slots and is large enough.
    // Textures below class 9 thus end up in a larger slot.
    for (int c = sizeClass; c < CLASSES && !slot; ++c)
        if (glr_lists[c].tail) slot = glr_lists[c].tail;
    // If even the least recently used slot carries this batch's stamp, the rest of its list is in
    // use too. Replacing one would spoil triangles not yet drawn, so the call fails until a render
    // advances the batch.
    if (!slot || slot->stamp == glr_batch) return 1;
    glr_lastTaken = found;
    slot->stamp = glr_batch;
    glr_Unlink(slot);
    glr_PushFront(slot);
    // Evicts the former texture and zeroes its owner's word before the slot is given away.
    glr_Dissociate(slot->entry);
    TextureEntry* e = &glr_entries[found];
    *e = TextureEntry{};
    e->sizeClass = sizeClass;
    // Takes off the offset that slot addresses carry; the card needs the real address.
    e->texture = HostCardTexture{slot->address - 1024, lod, aspect, cardFormat};
    e->smallestLod = lod;
    e->address = slot->address;
    e->slot = slot;
    slot->entry = e;
    Host_CardTexDownload(e->texture, glr_staging);
    // Textures of these two game formats are drawn with the chroma key on.
    e->chroma = format == 2 || format == 6;
    // The shorter side gets its share of 256: a 256x64 texture has scales 256 and 64.
    if (w >= h)
    {
        e->sScale = 256.0f;
        e->tScale = 256.0f * float(h) / float(w);
    }
    else
    {
        e->tScale = 256.0f;
        e->sScale = 256.0f * float(w) / float(h);
    }
    e->owner = owner;
    *owner = uint32_t(found + 1);
    glr_lastTouched = e;
    glr_TraceLine("zavglide_AddTexture: Added the texture\n");
    return 0;
}

int glr_Render(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_Render]\n");
    const uint32_t count = uint32_t(r->word[1]);
    const Display3DVertex* in = reinterpret_cast<const Display3DVertex*>(r->word[2]);
    const uint32_t triangles = uint32_t(r->word[3]);
    const Display3DTriangle* tri = reinterpret_cast<const Display3DTriangle*>(r->word[4]);
    const TextureEntry* source = nullptr;
    // Refuses the batch as a whole, since glr_vertices holds no more.
    if (count > uint32_t(glr_vertexLimit))
    {
        glr_TraceLine("Out of vertex renderlist space.\n");
        return 1;
    }
    if ((count && !in) || (triangles && !tri)) return 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Display3DVertex& d = in[i];
        CardVertex& c = glr_vertices[i];
        // In single precision, adding 2 to the 19th leaves room for sixteenths only, so this snaps
        // the position to 1/16 pixel: 10.05 becomes 10.0625.
        c.v.x = (d.x + 524288.0f) - 524288.0f;
        c.v.y = (d.y + 524288.0f) - 524288.0f;
        // Stretches a depth of 0..1 to the 16-bit range.
        c.v.ooz = d.z * 65535.0f;
        c.v.oow = d.w;
        c.u = d.u;
        c.vv = d.v;
        c.v.sow = d.u;
        c.v.tow = d.v;
        // Colours arrive with alpha in the top byte, then red, green and blue.
        c.v.a = float((d.color >> 24) & 255);
        c.v.r = float((d.color >> 16) & 255);
        c.v.g = float((d.color >> 8) & 255);
        c.v.b = float(d.color & 255);
        c.scaled = false;
    }
    bool first = true;
    bool chroma = false;
    for (uint32_t t = 0; t < triangles; ++t)
    {
        const Display3DTriangle& d = tri[t];
        // Indices past the batch or a texture word that names no resident texture: skipped.
        if (d.vertex[0] >= count || d.vertex[1] >= count || d.vertex[2] >= count) continue;
        // Triangles without a texture use the white texel, so their vertex colours come through
        // unchanged.
        const TextureEntry* e = &glr_default;
        if (d.texture)
        {
            e = glr_Entry(d.texture);
            if (!e || !e->slot) continue;
        }
        // The first triangle drawn sets all groups, because the clear requests change the depth
        // mask without updating glr_state.
        glr_ApplyState(d.flags, first);
        if (first || e->chroma != chroma)
        {
            chroma = e->chroma;
            Host_CardChromaKey(chroma, 0);
        }
        // Consecutive triangles with the same texture skip the card call, so batches sorted by
        // texture draw with fewer changes.
        if (e != source)
        {
            Host_CardTextureSource(e->texture);
            source = e;
        }
        first = false;
        const HostCardVertex* v[3];
        for (int k = 0; k < 3; ++k)
        {
            CardVertex& c = glr_vertices[d.vertex[k]];
            // Scaled once, by the first triangle that uses the vertex, so triangles sharing one
            // need textures with equal scales.
            if (!c.scaled)
            {
                // The card interpolates coordinates already multiplied by oow: u 0.5 with scale
                // 256 and oow 0.25 gives 32.
                c.v.sow = e->sScale * c.u * c.v.oow;
                c.v.tow = e->tScale * c.vv * c.v.oow;
                c.scaled = true;
            }
            v[k] = &c.v;
        }
        Host_CardDrawTriangle(v[0], v[1], v[2]);
    }
    // Everything stamped so far has been drawn, so those textures may now be replaced.
    ++glr_batch;
    // The last touched texture is stamped for the new batch, so one announced just before this
    // render is not evicted before its triangles arrive.
    if (glr_lastTouched && glr_lastTouched->slot)
    {
        PoolSlot* s = glr_lastTouched->slot;
        s->stamp = glr_batch;
        glr_Unlink(s);
        glr_PushFront(s);
    }
    return 0;
}

int glr_RemoveTexture(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_RemoveTexture]\n");
    uint32_t* owner = reinterpret_cast<uint32_t*>(r->word[1]);
    if (!owner) return 0;
    TextureEntry* e = glr_Entry(*owner);
    // The word names no resident texture any more; clearing it is all that is left to do.
    if (!e || !e->slot)
    {
        *owner = 0;
        return 0;
    }
    PoolSlot* s = e->slot;
    // Marked free and moved to the tail, the slot is the next of its class to be used.
    s->stamp = 0;
    glr_Unlink(s);
    glr_PushBack(s);
    glr_Dissociate(e);
    *owner = 0;
    glr_TraceLine("Texture dissociated\n");
    return 0;
}

int glr_ColorFormat(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_GetColorFormatInfo]\n");
    const uintptr_t format = r->word[1];
    Display3DColorFormat* out = reinterpret_cast<Display3DColorFormat*>(r->word[2]);
    if (!out || format >= FORMATS) return 1;
    // Describes the format texels must be written in, which can differ from what the game asked
    // for. RGB formats report no alpha.
    const DriverFormat& f = glr_formats[glr_bound[format]];
    *out = Display3DColorFormat{uint32_t(f.redBits),   uint32_t(f.greenBits),
                                uint32_t(f.blueBits),  uint32_t(f.kind == 1 ? 0 : f.alphaBits),
                                uint32_t(f.redShift),  uint32_t(f.greenShift),
                                uint32_t(f.blueShift), uint32_t(f.kind == 1 ? 0 : f.alphaShift)};
    return 0;
}

// Marks the texture as used by the current batch, which keeps it resident until the next render. A
// word without a resident texture is ignored.
int glr_TouchTexture(RasterizerRequest* r)
{
    uint32_t* owner = reinterpret_cast<uint32_t*>(r->word[1]);
    TextureEntry* e = owner ? glr_Entry(*owner) : nullptr;
    if (!e || !e->slot) return 0;
    e->slot->stamp = glr_batch;
    glr_Unlink(e->slot);
    glr_PushFront(e->slot);
    glr_lastTouched = e;
    return 0;
}

int glr_SetPalette(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_SetPalette]\n");
    const uint32_t* colours = reinterpret_cast<const uint32_t*>(r->word[1]);
    if (!colours) return 0;
    uint32_t table[256];
    table[0] = 0; // transparent black, whatever is sent
    for (int i = 1; i < 256; ++i)
    {
        const uint32_t c = colours[i];
        // Swaps red and blue and makes the colour opaque: 0x00332211 becomes 0xFF112233.
        table[i] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    Host_CardTexPalette(table);
    return 0;
}

int glr_GetOptions(RasterizerRequest* r)
{
    glr_TraceLine("\n[zavglide_GetOptions]\n");
    // Words 1, 7, 8 and 9 carry their option inverted, the other options go out as they are. With
    // the defaults those four are 0, 1, 1 and 1.
    r->word[1] = !glr_options[OPT_SPRITE_ALPHA].value;
    r->word[2] = glr_options[OPT_SMOOTH_CLOSE].value;
    r->word[3] = glr_options[OPT_SMOOTH_FAR].value;
    r->word[4] = 1;
    r->word[5] = glr_options[OPT_WATER].value;
    r->word[6] = glr_options[OPT_TINTING].value;
    r->word[7] = !glr_options[OPT_LARGE_TEXTURES].value;
    r->word[8] = !glr_options[OPT_LARGE_SPRITES].value;
    r->word[9] = !glr_options[OPT_ALL_DIRS].value;
    r->word[10] = 0;
    r->word[11] = 1;
    r->word[12] = 1;
    return 0;
}

// Steps the display count to an exact value from either side: -1 hides the cursor, 0 shows it.
void glr_CursorTo(int count)
{
    while (Host_CursorCount() > count) Host_ShowCursor(false);
    while (Host_CursorCount() < count) Host_ShowCursor(true);
}

// 0 stands for a size with no code here, and zavglide_Open then refuses the mode.
int glr_ResolutionCode(const DisplayMode* m)
{
    if (m->width == 512 && m->height == 384) return HOST_CARD_RES_512x384;
    if (m->width == 640 && m->height == 480) return HOST_CARD_RES_640x480;
    if (m->width == 800 && m->height == 600) return HOST_CARD_RES_800x600;
    return 0;
}
} // namespace

// Clears the entries without zeroing the game's words, unlike a close. What is known about the
// opened board is kept, so the next open can still reuse or close it.
void GlideRaster_Reset(const DriverServices* services)
{
    glr_services = services ? *services : DrvUtil_DefaultServices();
    for (TextureEntry& e : glr_entries) e = TextureEntry{};
    glr_lastTaken = GLIDE_TEXTURE_ENTRIES - 1;
    for (SlotList& l : glr_lists) l = SlotList{};
    delete[] glr_slots;
    glr_slots = nullptr;
    glr_slotCount = 0;
    glr_defaultSlot = nullptr;
    glr_default = TextureEntry{};
    glr_lastTouched = nullptr;
    glr_batch = 1;
    glr_open = false;
    glr_board = false;
    glr_vertexLimit = GLIDE_VERTEX_LIMIT;
    glr_paletted = false;
    glr_state = 0;
    for (Option& o : glr_options) o.value = o.defaultValue;
}

void GlideRaster_FreePools()
{
    // Must come before the delete, because closing walks the slots to detach their textures.
    zavglide_Close();
    for (SlotList& l : glr_lists) l = SlotList{};
    delete[] glr_slots;
    glr_slots = nullptr;
    glr_slotCount = 0;
    glr_defaultSlot = nullptr;
    glr_default = TextureEntry{};
}

void GlideRaster_SetServices(const DriverServices* services)
{
    if (services) glr_services = *services;
}

void GlideRaster_SetBoard(bool present)
{
    glr_board = present;
}

void GlideRaster_ReadOptions()
{
    for (Option& o : glr_options)
    {
        // An empty buffer afterwards means the setting was not found, and the option keeps its
        // value. A leading Y or y means on, anything else off.
        char buffer[10] = "";
        glr_services.ConfigGet(DRIVER_STORE_MACHINE, "Glide", o.key, buffer, sizeof(buffer));
        if (buffer[0]) o.value = (buffer[0] == 'Y' || buffer[0] == 'y') ? 1 : 0;
    }
}

bool GlideRaster_IsOpen()
{
    return glr_open;
}

int zavglide_Open(const DisplayMode* mode)
{
    glr_CursorTo(-1);
    if (glr_open || !glr_board || !mode) return 1;
    const int code = glr_ResolutionCode(mode);
    if (!code) return 1;
    glr_TraceLine("Selecting device 0\n");
    // The board is opened once; a later open at another resolution opens it again at that one.
    if (glr_boardOpened && glr_boardResolution != code)
    {
        Host_CardClose();
        glr_boardOpened = false;
    }
    // Also asks the card itself, in case it was closed elsewhere since.
    if (!glr_boardOpened || !Host_CardIsOpen())
    {
        glr_TraceLine("Opening the device\n");
        if (!Host_CardOpen(reinterpret_cast<HostWindow*>(glr_services.mainWindow), code, 2))
        {
            glr_TraceLine("ERROR!\n");
            return 1;
        }
        glr_boardOpened = true;
        glr_boardResolution = code;
    }
    Host_CardPassthrough(true);
    Host_CardSize(&glr_width, &glr_height);
    Host_CardRenderBuffer(HostCardBuffer::Back);
    Host_CardClipWindow(0, 0, mode->width, mode->height);
    Host_CardColorMask(true);
    Host_CardDepthMask(true);
    Host_CardBufferClear(0, 0xFFFF);

    // Needs the open card, as the address range and texture sizes come from it.
    glr_BuildPools();
    // Reserved on the first open only; later opens find the slot still set aside and just download
    // the texel again.
    if (!glr_defaultSlot && glr_lists[9].tail)
    {
        glr_defaultSlot = glr_lists[9].tail;
        glr_Unlink(glr_defaultSlot);
    }
    if (glr_defaultSlot)
    {
        // The plain texture: one white texel, never replaced.
        glr_default.texture =
            HostCardTexture{glr_defaultSlot->address - 1024, 8, 3, HostCardFormat::Rgb565};
        glr_default.address = glr_defaultSlot->address;
        glr_default.slot = glr_defaultSlot;
        glr_default.sScale = glr_default.tScale = 256.0f;
        const uint16_t white = 0xFFFF;
        Host_CardTexDownload(glr_default.texture, &white);
    }
    Host_CardAlphaTest(true);
    Host_CardFilter(true, true);
    Host_CardClamp(false);
    Host_CardAlphaSource(HostCardAlphaSource::TextureTimesVertex);
    Host_CardChromaKey(false, 0);
    Host_CardDepthBuffer(true);
    // Forces all groups, so that card and glr_state agree from here on.
    glr_ApplyState(GLIDE_OPEN_STATE, true);
    glr_batch = 1;
    glr_open = true;
    glr_CursorTo(-1);
    for (int i = 0; i < FORMATS; ++i) glr_bound[i] = glr_Match(glr_wanted[i]);
    glr_vertexLimit = GLIDE_VERTEX_LIMIT;
    // Tells the game, through the open request, whether textures in game format 5 are paletted.
    glr_paletted = glr_formats[glr_bound[5]].kind == 0;
    glr_TraceLine("std3D opened.\n");
    return 0;
}

int zavglide_Close()
{
    if (!glr_open) return 1;
    // Zeroes the words of all resident textures, so the game adds them again after the next open.
    // The slots themselves remain carved.
    for (int i = 0; i < glr_slotCount; ++i)
        if (glr_slots[i].entry) glr_Dissociate(glr_slots[i].entry);
    glr_batch = 1;
    Host_CardPassthrough(false);
    glr_open = false;
    glr_CursorTo(0);
    glr_TraceLine("std3D closed.\n");
    return 0;
}

// Results are 0 for done and 1 for failed or unknown; answers go back in the other words of the
// same request.
int GlideRaster_Hook(RasterizerRequest* r)
{
    if (!r) return 0;
    switch (r->word[0])
    {
        // Accepted without work: the card is opened and closed through zavglide_Open and
        // zavglide_Close.
        case RASTERIZER_STARTUP:
        case RASTERIZER_SHUTDOWN:
        case RASTERIZER_CLOSE:
            return 0;
        case RASTERIZER_OPEN:
            // Only reports the vertex limit and palette support; the result tells whether
            // zavglide_Open has succeeded.
            r->word[1] = uintptr_t(glr_vertexLimit);
            r->word[2] = glr_paletted ? 1 : 0;
            return glr_open ? 0 : 1;
        case RASTERIZER_CLEAR_ZBUFFER:
            return glr_ClearZBuffer();
        case RASTERIZER_CLEAR_DISPLAY:
            return glr_ClearDisplay();
        case RASTERIZER_ALLOCATE_TEXTURE:
            return glr_AllocateTexture(r);
        case RASTERIZER_ADD_TEXTURE:
            return glr_AddTexture(r);
        case RASTERIZER_RENDER:
            return glr_Render(r);
        case RASTERIZER_REMOVE_TEXTURE:
            return glr_RemoveTexture(r);
        case RASTERIZER_COLOR_FORMAT:
            return glr_ColorFormat(r);
        case RASTERIZER_TOUCH_TEXTURE:
            return glr_TouchTexture(r);
        case RASTERIZER_SET_PALETTE:
            return glr_SetPalette(r);
        case RASTERIZER_OPTIONS:
            return glr_GetOptions(r);
        default:
            return 1;
    }
}

// The class of the slot, not of the texture, which may be smaller; -1 when the word names nothing
// resident.
int GlideRaster_SlotClass(uint32_t word)
{
    const TextureEntry* e = glr_Entry(word);
    return e && e->slot ? e->slot->sizeClass : -1;
}

// The real card address without the offset; 0 is also the answer for a texture that is not
// resident.
uint32_t GlideRaster_SlotAddress(uint32_t word)
{
    const TextureEntry* e = glr_Entry(word);
    return e && e->slot ? e->slot->address - 1024 : 0;
}

// ---- The options dialog -------------------------------------------------------------------

namespace
{
constexpr uint32_t GLR_HELP = 4000;
// The check box ids must equal the box values in glr_options, which is how the dialog finds its
// options.
constexpr HostDlgItemTemplate glr_configItems[] = {
    {HostCtlKind::CheckBox, 2000, "Smooth out close-up textures", 10, 10, 160, 12, 0},
    {HostCtlKind::CheckBox, 2010, "Smooth out faraway textures", 10, 24, 160, 12, 0},
    {HostCtlKind::CheckBox, 2020, "Maintain resolution of large textures", 10, 38, 160, 12, 0},
    {HostCtlKind::CheckBox, 2030, "Maintain resolution of large sprites", 10, 52, 160, 12, 0},
    {HostCtlKind::CheckBox, 2040, "Maintain all sprite directions", 10, 66, 160, 12, 0},
    {HostCtlKind::CheckBox, 2050, "Use alpha channel for sprites", 10, 80, 160, 12, 0},
    {HostCtlKind::CheckBox, 2060, "Enable tinting effects", 10, 94, 160, 12, 0},
    {HostCtlKind::CheckBox, 2070, "Enable translucent water effects", 10, 108, 160, 12, 0},
    {HostCtlKind::Frame, GLR_HELP, "", 10, 124, 160, 84, HOST_CTL_BORDER},
    {HostCtlKind::DefButton, HOST_IDOK, "Accept", 20, 216, 60, 16, 0},
    {HostCtlKind::Button, HOST_IDCANCEL, "&Cancel", 100, 216, 60, 16, 0}};
constexpr HostDlgTemplate glr_configTemplate = {
    "CONFIG",
    "",
    180,
    240,
    glr_configItems,
    int(sizeof(glr_configItems) / sizeof(glr_configItems[0]))};

void glr_ShowHelp(HostDlgWindow dialog, uint32_t id)
{
    // An id that belongs to no option leaves the help text as it is.
    for (const Option& o : glr_options)
        if (o.box == id)
        {
            // Starts empty, so a string found nowhere clears the help instead of showing stray
            // memory.
            char text[512] = "";
            DrvUtil_LoadString(DrvUtil_OwnModule(), id, text, sizeof(text));
            Host_DlgSetItemText(dialog, GLR_HELP, text);
        }
}

intptr_t glr_ConfigProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message)
    {
        case HOST_DLG_INIT:
            // Read again at each opening, so the boxes show what is stored now.
            GlideRaster_ReadOptions();
            for (const Option& o : glr_options) Host_DlgCheck(dialog, o.box, o.value != 0);
            return 1;
        case HOST_DLG_COMMAND:
        {
            const uint32_t id = uint32_t(wParam & 0xFFFF);
            if (id == HOST_IDOK)
            {
                // Options change only on Accept, in memory and in the store together; Cancel and
                // closing leave both alone.
                for (Option& o : glr_options)
                {
                    o.value = Host_DlgIsChecked(dialog, o.box) ? 1 : 0;
                    glr_services.ConfigSet(DRIVER_STORE_MACHINE, "Glide", o.key,
                                           o.value ? "Y" : "N");
                }
                Host_DlgDestroy(dialog);
            }
            else if (id == HOST_IDCANCEL)
                Host_DlgDestroy(dialog);
            else
                glr_ShowHelp(dialog, id); // the box clicked has the focus
            return 1;
        }
        case HOST_DLG_CLOSE:
            Host_DlgDestroy(dialog);
            return 1;
        default:
            return 0;
    }
}
} // namespace

// Makes the dialog modal with its own message loop, which ends once the dialog procedure has
// destroyed it. If it could not be created, the call returns 0 at once.
int GlideRaster_Configure(DriverWindow parent)
{
    HostWindow* window = reinterpret_cast<HostWindow*>(parent);
    const HostDlgWindow dialog = Host_DlgCreate(&glr_configTemplate, window, glr_ConfigProc, 0);
    while (dialog && Host_DlgExists(dialog))
    {
        HostMessage message;
        // Returns without a message after a while, so the loop can notice that the dialog is gone.
        if (!Host_DlgGetMessage(&message, 100)) continue;
        // This character is swallowed before the dialog can see it.
        if (message.type == HostMsgType::Char && message.ch == '~') continue;
        Host_DlgIsDialogMessage(dialog, message);
    }
    return 0;
}
