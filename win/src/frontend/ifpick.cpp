// The character pick screen: six character tiles on one picture, the highlighted one playing
// its clip through the movie driver, driven one frame at a time by the shell's scenario loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "contracts/bytes.h"
#include "eng/src/sprite.h"
#include "platform/src/platform_settings.h"
#include "util/src/shellstate.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/movie.h"
#include "util/src/res.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/iface.h"
#include "platform/src/platform_box.h"

namespace
{
constexpr uint32_t PICK_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t PICK_TYPE_PBMP = FourCC_Code("PBMP");
// Side of a clip frame in pixels. pick_frame, Movie_Allocate and both frame descriptions use it,
// so they must change together.
constexpr int32_t CLIP = 160;
constexpr uint32_t KEY_ESCAPE = 1, KEY_ENTER = 0x1C, KEY_UP = 0x48, KEY_DOWN = 0x50;
constexpr uint32_t KEY_LEFT = 0x4B, KEY_RIGHT = 0x4D, KEY_LSHIFT = 0x2A, KEY_RSHIFT = 0x36;

// Tiles stand in reading order, three to a row, because the arrow keys move by adding to the
// position in the table. The entry with a null clip ends the table.
struct PickTile
{
    const char* clip;
    int32_t index;
    // Neighbours share their border: x = 213 lies in both tile 0 and tile 1, and pick_TileAt gives
    // it to the earlier one.
    int32_t hover[4]; // inclusive corners
    int32_t area[4];  // the clip's rectangle
};
const PickTile kTiles[] = {
    {"PKELOYSM.NUT", 0, {0, 0, 213, 240}, {34, 34, 192, 192}},
    {"PKULWISM.NUT", 1, {213, 0, 426, 240}, {240, 34, 397, 192}},
    {"PKSIXLSM.NUT", 2, {426, 0, 640, 240}, {445, 34, 603, 192}},
    {"PKOBEDSM.NUT", 3, {0, 240, 213, 480}, {34, 259, 193, 417}},
    {"PKTADVSM.NUT", 4, {213, 240, 426, 480}, {238, 260, 395, 417}},
    {"PKORLASM.NUT", 5, {426, 240, 640, 480}, {445, 259, 603, 417}},
    {nullptr, 0, {}, {}},
};

// Begin allocates and zeroes this, the shell passes it back as an opaque pointer on each frame,
// and End frees it.
struct PickState
{
    const PickTile* tiles;
    int count;
    uint32_t palette[256];
    ResHandle picture;
    MHANDLE pixels;
    GraphBitmap bitmap;
    KbdContext* keys;
    // The last four of these are reset per screen or per frame; chosen, highlighted and candidate
    // are positions in tiles, with -1 for none.
    int running, chosen, highlighted, candidate, firstFrame;
    int lastX, lastY, mouseX, mouseY;
    uint32_t buttons;
    ResHandle nameCostume;
    WaxInstance* name;
    int moviesAvailable, clipPlaying;
};

// The movie writes its pictures here and the blit reads them. It keeps the last one, so a clip
// that has ended stays visible.
uint8_t pick_frame[CLIP * CLIP];

SystemServices* S()
{
    return iface_Services();
}

void pick_ReadMouse(PickState* p)
{
    int x = 0, y = 0;
    uint32_t buttons = 0;
    IFace_GetLinks()->GetMouse(&x, &y, &buttons);
    // Clamped to the 640 by 480 picture, so a pointer outside it still counts as being over the
    // nearest edge tile.
    p->mouseX = x < 0 ? 0 : x > 639 ? 639 : x;
    p->mouseY = y < 0 ? 0 : y > 479 ? 479 : y;
    p->buttons = buttons;
}

int pick_TileAt(const PickState* p, int x, int y)
{
    for (int i = 0; i < p->count; ++i)
    {
        const int32_t* h = p->tiles[i].hover;
        if (x >= h[0] && x <= h[2] && y >= h[1] && y <= h[3]) return i;
    }
    return -1;
}

void pick_Key(PickState* p, uint32_t event)
{
    // Only the low seven bits are compared. An arrow merely proposes a candidate, which may lie
    // outside the table until the frame wraps it, and it replaces whatever the mouse proposed in
    // the same frame.
    switch (event & 0x7F)
    {
        case KEY_ESCAPE:
            p->running = 0;
            return;
        case KEY_ENTER:
            // Enter does nothing until a tile is highlighted. Escape leaves chosen at -1, which
            // End returns as no choice.
            if (p->highlighted >= 0) p->chosen = p->highlighted, p->running = 0;
            return;
        case KEY_UP:
        case KEY_DOWN:
            // With two rows of three, up and down are the same move: 1 goes to 4, and 4 goes to 7,
            // which wraps to 1.
            p->candidate = p->highlighted + 3;
            return;
        case KEY_LEFT:
            p->candidate = p->highlighted - 1;
            return;
        case KEY_RIGHT:
            p->candidate = p->highlighted + 1;
            return;
        default:
            return;
    }
}

// Needs a highlighted tile, which the caller checks. The previous clip is closed first and its
// picture wiped, so if the new file is missing or won't open the tile shows index 0 rather than
// the other character.
void pick_StartClip(PickState* p)
{
    if (p->clipPlaying) Movie_Close();
    p->clipPlaying = 0;
    memset(pick_frame, 0, sizeof(pick_frame));
    char path[512];
    if (Res_FindFilePath(p->tiles[p->highlighted].clip, path, sizeof(path)) &&
        Movie_Open(path, 0) == 0)
        p->clipPlaying = 1;
}

void pick_DrawClip(PickState* p, DisplayBufferDesc& screen, bool changed)
{
    // On the frame of a change the open movie still belongs to the tile just left, so it isn't
    // advanced; pick_StartClip replaces it after the flip.
    if (p->clipPlaying && !changed)
    {
        int32_t ready = 0, finished = 0, text = 0, kind = 0;
        const uint32_t* palette = nullptr;
        Movie_ProcessFrame(&ready, &finished, &text, &kind, &palette);
        if (finished)
        {
            Movie_Close();
            p->clipPlaying = 0;
        }
        else if (ready)
        {
            DisplayBufferDesc clip{};
            clip.pixels = pick_frame;
            clip.width = clip.height = clip.visibleWidth = clip.visibleHeight = CLIP;
            clip.bytesPerPixel = 1;
            Movie_UpdateFrame(&clip);
        }
    }
    // The frame is drawn even when the movie had no new picture, because the background has just
    // been painted over the tile.
    if (p->highlighted < 0 || !p->moviesAvailable) return;
    const int32_t* a = p->tiles[p->highlighted].area;
    const GraphBitmap frame{pick_frame, CLIP, CLIP, 1};
    // Corners become a position and a size. Tile 0 gives 192 - 34 = 158, so the 160 pixel frame is
    // trimmed to fit its opening.
    const GraphRect clip{a[0], a[1], a[2] - a[0], a[3] - a[1]};
    Graph_Blit(&screen, &clip, a[0], a[1], &frame);
}
} // namespace

void* IFace_BeginCharacterPick(void)
{
    auto* p = static_cast<PickState*>(S()->Alloc(sizeof(PickState)));
    if (!p) S()->Fatal("ami", __FILE__, __LINE__);
    // The zeroes matter: count starts from 0 below, and End tells from the null handles what was
    // never acquired.
    memset(p, 0, sizeof(PickState));
    IFace_AcquireClickSounds();
    p->tiles = kTiles;
    while (p->tiles[p->count].clip) ++p->count;
    p->running = 1;
    p->chosen = p->highlighted = p->candidate = -1;
    p->firstFrame = 1;
    if (const ResHandle pal = Res_Alloc(PICK_TYPE_PCXP, "PICKSCRN.PCX"))
    {
        // The colours are copied out so that the resource can go at once; without it the palette
        // stays all zero.
        memcpy(p->palette, S()->HandleLock(reinterpret_cast<MHANDLE>(pal)), sizeof(p->palette));
        S()->HandleUnlock(reinterpret_cast<MHANDLE>(pal));
        Res_Free(pal);
    }
    Display_UnlockPaletteRange(0, 256);
    p->picture = Res_Alloc(PICK_TYPE_PBMP, "PICKSCRN.PCX");
    if (p->picture)
    {
        auto* head =
            static_cast<GraphBitmap*>(S()->HandleLock(reinterpret_cast<MHANDLE>(p->picture)));
        // Two locks are nested here: the resource holds the header, and the header's pixels field
        // is itself a handle. Both stay locked until End, since bitmap keeps the raw pointer.
        p->pixels = static_cast<MHANDLE>(head->pixels);
        p->bitmap = GraphBitmap{S()->HandleLock(p->pixels), head->width, head->height, 1};
    }
    p->nameCostume = Res_Alloc(WAX_TYPE, "PICKNAME.NWX");
    if (p->nameCostume)
    {
        p->name = Wax_CreateInstance(p->nameCostume);
        if (p->name) Wax_SetChor(p->name, 0);
    }
    p->keys = Kbd_CreateContext();
    if (p->keys)
    {
        Kbd_SetMaskAll(p->keys, KBD_MASK_BUFFER);
        for (uint32_t mask : {KBD_MASK_STATE, KBD_MASK_STATE_OUT, BUFFER_OUT})
            Kbd_ClearMaskAll(p->keys, mask);
        // The shifts are turned on after the masks have been cleared for all keys, or the clearing
        // would undo it.
        for (uint32_t key : {KEY_LSHIFT, KEY_RSHIFT})
        {
            Kbd_MaskKeyOn(p->keys, KBD_MASK_STATE, key);
            Kbd_MaskKeyOn(p->keys, KBD_MASK_STATE_OUT, key);
        }
    }
    Platform_PauseInput();
    MovieStartupBlock block;
    Movie_FillStartupBlock(&block, 1);
    if (Movie_OpenDriver("zavkinex.dll", &block) == 0)
    {
        // On failure the driver is closed here, because End only shuts it down when
        // moviesAvailable is set. The screen then runs without clips.
        if (Movie_Allocate(204800, CLIP, CLIP) != 0)
            p->moviesAvailable = 1;
        else
            Movie_CloseDriver();
    }
    pick_ReadMouse(p);
    // The starting position counts as already seen, so nothing is highlighted until the mouse
    // moves or a key is pressed.
    p->lastX = p->mouseX;
    p->lastY = p->mouseY;
    return p;
}

int iface_CharacterPickFrame(void* pick)
{
    auto* p = static_cast<PickState*>(pick);
    pick_ReadMouse(p);
    p->candidate = p->highlighted;
    // Only a moving mouse proposes a tile; a resting one would take the highlight back from the
    // arrow keys every frame.
    if (p->mouseX != p->lastX || p->mouseY != p->lastY)
    {
        const int under = pick_TileAt(p, p->mouseX, p->mouseY);
        if (under >= 0) p->candidate = under;
    }
    if (p->keys)
        if (const uint32_t event = Kbd_GetKeyEvent(p->keys)) pick_Key(p, event);
    bool changed = false;
    if (p->running && p->candidate != p->highlighted)
    {
        // Brought back into the table by whole turns: 5 + 1 = 6 becomes 0, and 0 - 1 becomes 5.
        int c = p->candidate;
        while (c < 0) c += p->count;
        while (c >= p->count) c -= p->count;
        IFace_PlayClickSound();
        p->highlighted = c;
        if (p->name) Wax_SetChor(p->name, c);
        changed = true;
    }
    // Tested after the highlight has moved, so moving and clicking within one frame chooses the
    // tile under the pointer.
    if (p->running && (p->buttons & 1))
    {
        IFace_WaitMouseRelease();
        p->chosen = p->highlighted;
        p->running = 0;
    }
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) == 0)
    {
        if (p->bitmap.pixels) Graph_Blit(&screen, nullptr, 0, 0, &p->bitmap);
        pick_DrawClip(p, screen, changed);
        WaxFrame frame{};
        if (p->highlighted >= 0 && p->name && Wax_CalcFrame(p->name, int16_t(0), &frame) == 0)
        {
            const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
            const GraphRect at{0, 0, 0, 0};
            Sprite_DrawFrame(&frame, 0, &screen, &clip, &at, nullptr, nullptr, 0);
        }
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
    }
    IFace_DrawCursor(p->mouseX, p->mouseY, 0);
    if (p->firstFrame)
    {
        // The first picture is flipped in under a zero palette and then given its colours, so it
        // never appears in those of the previous screen.
        Display_SetZeroPalette();
        Display_PageFlip();
        Display_SetPaletteRange(p->palette, 0, 256);
        p->firstFrame = 0;
    }
    else
        Display_PageFlip();
    // Opened after the flip, so the new highlight is on screen before the file is looked for.
    if (changed && p->highlighted >= 0 && p->moviesAvailable) pick_StartClip(p);
    p->lastX = p->mouseX;
    p->lastY = p->mouseY;
    return p->running;
}

int IFace_RunCharacterPick(void* pick)
{
    return pick ? iface_CharacterPickFrame(pick) : 0;
}

// Returns the tile's position, 0 to 5, or -1 for no choice or a null pick. Things are released
// before what they depend on: the clip before the driver, the name instance before its costume.
int IFace_EndCharacterPick(void* pick)
{
    auto* p = static_cast<PickState*>(pick);
    if (!p) return -1;
    if (p->moviesAvailable)
    {
        if (p->clipPlaying) Movie_Close();
        Movie_Free();
        Movie_CloseDriver();
    }
    Platform_ResumeInput();
    if (p->keys) Kbd_DestroyContext(p->keys);
    IFace_WaitMouseRelease();
    if (p->name) Wax_FreeInstance(p->name);
    if (p->picture)
    {
        // The pixel handle came out of the picture's header, so it is unlocked before the picture
        // is unlocked and freed.
        S()->HandleUnlock(p->pixels);
        S()->HandleUnlock(reinterpret_cast<MHANDLE>(p->picture));
        Res_Free(p->picture);
    }
    if (p->nameCostume) Res_Free(p->nameCostume);
    IFace_ReleaseClickSounds();
    const int chosen = p->chosen;
    S()->Free(p);
    return chosen;
}

void IFace_ReadCharacter(void)
{
    // The character the pick screen chose last, kept in the user's setting.
    char text[16] = "2";
    const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    Platform_GetRegValue(user, "Multiplayer", "Character", text, sizeof(text));
    char* end = nullptr;
    const long n = strtol(text, &end, 10);
    // The whole text must be a number from 1 to 6. "3" gives 3, while "3x", "7" and an empty text
    // give 2; the result is written back, so a bad setting is replaced.
    CharacterId = end != text && *end == 0 && n >= 1 && n <= 6 ? int32_t(n) : 2;
    snprintf(text, sizeof(text), "%d", CharacterId);
    Platform_SetRegValue(user, "Multiplayer", "Character", text);
}
