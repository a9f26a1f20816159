// The save and load screens: nine slot files with a description and a small grey picture of
// the game view each, listed on "savemenu.pcx" and chosen with the mouse or the keyboard. The
// shell writes and reads the files; these screens read only their heads and pictures.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "contracts/bytes.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/shellstate.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/misc.h"
#include "platform/src/platform_box.h"

namespace
{
// The backdrop file is asked for under both types: the PBMP resource gives the picture's size and
// the handle of its pixels, the PCXP one is copied as 256 palette entries.
constexpr uint32_t SAVE_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t SAVE_TYPE_PBMP = FourCC_Code("PBMP");
constexpr uint32_t KEY_ESC = 0x01, KEY_BACKSPACE = 0x0E, KEY_TAB = 0x0F, KEY_ENTER = 0x1C,
                   KEY_UP = 0x48, KEY_DOWN = 0x50, KEY_LSHIFT = 0x2A, KEY_RSHIFT = 0x36;
// One past the last slot, so the selection runs from 0 to IFACE_SAVE_SLOTS. The slot list has its
// null end mark at this index, so slots[selected] must not be read as text before testing for it.
constexpr int SAVE_BACK = IFACE_SAVE_SLOTS; // the back button's entry
constexpr int32_t PICTURE_X = 58, PICTURE_Y = 207;
constexpr uint8_t ROW_COLOUR = 0x9C, SELECTED_COLOUR = 0x9D, EDIT_COLOUR = 0xFF;
constexpr char SAVE_PICTURE[] = "savemenu.pcx";

// Static because the menus return pointers into this path and the description below; the next
// choice overwrites both.
char save_path[512];
char save_description[IFACE_SAVE_FIELD + 1];
uint8_t save_tables[3][256]; // unselected, selected, editing

SystemServices* S()
{
    return iface_Services();
}

// Every glyph colour of a row onto one palette entry.
void save_BuildTables()
{
    const uint8_t colours[3] = {ROW_COLOUR, SELECTED_COLOUR, EDIT_COLOUR};
    for (int t = 0; t < 3; ++t)
    {
        // Entry 0 is put back after the fill, so glyph pixels of value 0 are not turned into the
        // row's colour.
        memset(save_tables[t], colours[t], 256);
        save_tables[t][0] = 0;
    }
}

// The font stays locked just long enough to read its ascent. When the lock gives nothing, 8 stands
// in, so the rows still get a baseline.
int32_t save_Ascent(MHANDLE font)
{
    const auto* f = static_cast<const NfntFont*>(S()->HandleLock(font));
    const int32_t ascent = f ? f->ascent : 8;
    S()->HandleUnlock(font);
    return ascent;
}

void save_SlotPath(int slot, char* buffer, uint32_t size)
{
    // Emptied first: if no name is written, the path reads as "", which save_ReadHead takes for a
    // missing file and the menus turn into a null result.
    buffer[0] = 0;
    Main_MakeSlotName(uint32_t(slot), buffer, size);
}

// The head of a slot file (its first 35 bytes), or false when the file is missing or short.
bool save_ReadHead(const char* path, IFaceSlotHead* head, SysFile* keep)
{
    *head = IFaceSlotHead{};
    if (!path[0]) return false;
    SysFile file = S()->FileOpen(path, "rb");
    if (!file) return false;
    uint8_t bytes[IFACE_SLOT_HEAD];
    const bool read = S()->FileRead(file, bytes, sizeof(bytes)) == sizeof(bytes);
    const bool listed = read && iface_ParseSlotHead(bytes, sizeof(bytes), head);
    // With `keep`, the file of a listed slot stays open just behind its head, where
    // iface_LoadSlotPicture reads on, and the caller has to close it. Otherwise it is closed here.
    if (listed && keep)
        *keep = file;
    else
        S()->FileClose(file);
    return listed;
}

} // namespace

// Turns a 16-bit pixel into a level from 0 to 31. `masks` holds a pair for each channel: the
// shift, then the mask that applies after shifting.
uint32_t iface_GreyLevel(uint32_t pixel, const uint32_t masks[6])
{
    uint32_t channels[3];
    for (int c = 0; c < 3; ++c)
    {
        const uint32_t mask = masks[2 * c + 1];
        const uint32_t value = (pixel >> masks[2 * c]) & mask;
        // Channels of different widths are brought to the same 0 to 31 scale: 32 under a six-bit
        // mask of 63 gives 992 / 63 = 15. An empty mask gives 0 instead of a division by zero.
        channels[c] = mask ? value * 31u / mask : 0;
    }
    // The weights add up to 256 but the divisor is 128, so the level is about twice the weighted
    // mean: 10 in all three channels gives 2624 / 128 = 20, and 16 gives 32. The limit of 31 keeps
    // the result inside the caller's table of 32 greys.
    const uint32_t level = (76 * channels[0] + 130 * channels[1] + 50 * channels[2] + 64) / 128;
    return level > 31 ? 31 : level;
}

// Fills the picture from a slot file. The stored bytes count from 0, so IFACE_THUMB_FIRST is added
// to reach the grey part of the palette; IFace_SaveGameMenu subtracts the same amount before
// handing a picture over.
void iface_LoadSlotPicture(int slot, GraphBitmap* picture)
{
    const size_t bytes = size_t(IFACE_THUMB_WIDTH) * size_t(IFACE_THUMB_HEIGHT);
    auto* pixels = static_cast<uint8_t*>(picture->pixels);
    if (!pixels) return;
    char path[512];
    save_SlotPath(slot, path, sizeof(path));
    IFaceSlotHead head;
    SysFile file = nullptr;
    bool shown = false;
    // The back button's entry has no file and fails this test, which leads to the blank picture
    // below.
    if (slot < IFACE_SAVE_SLOTS && save_ReadHead(path, &head, &file))
    {
        shown = head.pictureFits && S()->FileRead(file, pixels, uint32_t(bytes)) == bytes;
        S()->FileClose(file);
    }
    // A short read may have left part of a picture behind, so the whole area is cleared. The
    // return skips the shift, which leaves these pixels on palette entry 0.
    if (!shown)
    {
        memset(pixels, 0, bytes);
        return;
    }
    for (size_t i = 0; i < bytes; ++i) pixels[i] = uint8_t(pixels[i] + IFACE_THUMB_FIRST);
}

namespace
{

// The picture made from the backdrop's copy of the game view: nearest sampling with an integer
// accumulator in each direction, 8-bit pixels through `remap`, 16-bit ones made grey.
void save_MakePicture(GraphBitmap* picture, const uint8_t* remap, const uint32_t* savePalette)
{
    auto* out = static_cast<uint8_t*>(picture->pixels);
    const int32_t w = IFACE_THUMB_WIDTH, h = IFACE_THUMB_HEIGHT;
    GraphBitmap held{};
    IFDialog_Backdrop(5, 1, reinterpret_cast<intptr_t>(&held));
    // The view can be narrower than the bitmap that holds it: sampling stops at sourceW, while the
    // pitch further down is taken from held.width.
    const int32_t sourceW = IFDialog_BackdropWidth(), sourceH = held.height;
    if (!held.pixels || sourceW <= 0 || sourceH <= 0 || sourceW > held.width)
    {
        // With no usable view the picture gets the lowest grey, which becomes 0 when
        // IFace_SaveGameMenu subtracts IFACE_THUMB_FIRST.
        memset(out, IFACE_THUMB_FIRST, size_t(w) * size_t(h));
        return;
    }
    uint8_t grey[32];
    for (uint32_t g = 0; g < 32; ++g)
    {
        // Widens five bits to eight by repeating the top bits below: 16 becomes 128 | 4 = 132 and
        // 31 becomes 248 | 7 = 255, so the brightest level is full white. The search is limited to
        // the thumbnail's palette range.
        const uint32_t c = (g * 8) | (g / 4);
        grey[g] = Color_FindNearest(savePalette, IFACE_THUMB_FIRST, IFACE_THUMB_LAST,
                                    c | (c << 8) | (c << 16));
    }
    uint32_t masks[8] = {};
    if (held.bytesPerPixel == 2) Display3D_GetColorMasks(masks, 0);
    const size_t pitch = size_t(held.width) * size_t(held.bytesPerPixel);
    // No source row has been sampled yet, and -1 differs from sy = 0, so the first row is never
    // copied from in front of the buffer. Later rows that fall on the same source row are copied
    // from the one above.
    int32_t sy = 0, lastY = -1, accY = h;
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* row = out + size_t(y) * size_t(w);
        if (sy == lastY)
            memcpy(row, row - w, size_t(w));
        else
        {
            const uint8_t* src = static_cast<const uint8_t*>(held.pixels) + size_t(sy) * pitch;
            int32_t sx = 0, accX = w;
            for (int32_t x = 0; x < w; ++x)
            {
                if (held.bytesPerPixel == 1)
                    row[x] = remap[src[sx]];
                else
                {
                    const uint32_t p =
                        uint32_t(src[size_t(sx) * 2]) | uint32_t(src[size_t(sx) * 2 + 1]) << 8;
                    row[x] = grey[iface_GreyLevel(p, masks)];
                }
                accX -= sourceW;
                if (accX <= 0)
                {
                    // Moves on by as many source pixels as the accumulator owes and brings it back
                    // to 1..w. With w = 4 and sourceW = 10 the accumulator runs 4, 2, 4, 2 and the
                    // samples are 0, 2, 5, 7. When the source is smaller, pixels repeat: sourceW =
                    // 2 gives 0, 0, 1, 1.
                    const int32_t step = (w - accX) / w;
                    sx += step;
                    accX += step * w;
                    // The step after the last column lands on sourceW itself, 10 in the example
                    // above, so it is held at the last valid column.
                    if (sx >= sourceW) sx = sourceW - 1;
                }
            }
        }
        lastY = sy;
        accY -= sourceH;
        if (accY <= 0)
        {
            const int32_t step = (h - accY) / h;
            sy += step;
            accY += step * h;
            if (sy >= sourceH) sy = sourceH - 1;
        }
    }
}

// One showing of the save or the load screen.
struct SlotScreen
{
    bool saving = false;
    char title[44] = "", back[44] = "", empty[32] = "";
    KbdContext* keys = nullptr;
    // Built in Open and freed in Close. A slot without a readable game has an empty string here,
    // not a null pointer.
    char** slots = nullptr;
    ResHandle picture = 0;
    MHANDLE pixels = nullptr;
    // Points into the locked resource memory, so it is valid until Close unlocks `pixels` and
    // `picture`. The thumbnail is separate memory that outlives Close; the two menu functions free
    // it or pass it on.
    GraphBitmap bitmap{};
    GraphBitmap thumbnail{};
    uint32_t palette[256] = {};
    // -1 matches no entry, so the first Draw of the load screen reads a picture.
    int selected = 0, shownPicture = -1;
    // `left` ends the loop in save_Run, and `chosen` counts only together with it. Leaving without
    // a choice is a cancel.
    bool editing = false, left = false, chosen = false;
    char edit[IFACE_SAVE_FIELD + 1] = "";
    int32_t mouseX = 0, mouseY = 0, lastX = 0, lastY = 0;
    uint32_t buttons = 0;

    void Open();
    void Draw();
    void Mouse(int* pick);
    void Key(uint32_t event, int* pick);
    void Select(int pick);
    void Close();
};

void SlotScreen::Open()
{
    IFaceLinks* L = IFace_GetLinks();
    IFace_AcquireClickSounds();
    Info_GetText(saving ? 5018 : 5017, title, 41);
    Info_GetText(7110, back, 41);
    Info_GetText(5075, empty, 31);
    Platform_PauseInput();
    keys = Kbd_CreateContext();
    if (keys)
    {
        // All keys go to the buffer for typing. The state masks are then cleared and set again for
        // the two shifts alone, because Key asks whether those are held.
        Kbd_SetMaskAll(keys, KBD_MASK_BUFFER);
        for (uint32_t mask : {KBD_MASK_STATE, KBD_MASK_STATE_OUT, BUFFER_OUT})
            Kbd_ClearMaskAll(keys, mask);
        for (uint32_t key : {KEY_LSHIFT, KEY_RSHIFT})
        {
            Kbd_MaskKeyOn(keys, KBD_MASK_STATE, key);
            Kbd_MaskKeyOn(keys, KBD_MASK_STATE_OUT, key);
        }
    }
    save_BuildTables();
    S()->LogStatus(saving ? "Save screen opened\n" : "Load screen opened\n");
    picture = Res_Alloc(SAVE_TYPE_PBMP, SAVE_PICTURE);
    if (picture)
    {
        // The resource's `pixels` field holds a handle, not an address, so a second lock is
        // needed. Both locks last as long as the screen and are undone in Close.
        auto* head = static_cast<GraphBitmap*>(S()->HandleLock(reinterpret_cast<MHANDLE>(picture)));
        pixels = static_cast<MHANDLE>(head->pixels);
        bitmap = GraphBitmap{S()->HandleLock(pixels), head->width, head->height, 1};
    }
    if (const ResHandle pal = Res_Alloc(SAVE_TYPE_PCXP, SAVE_PICTURE))
    {
        memcpy(palette, S()->HandleLock(reinterpret_cast<MHANDLE>(pal)), sizeof(palette));
        S()->HandleUnlock(reinterpret_cast<MHANDLE>(pal));
        Res_Free(pal);
    }
    if (Graph_CreateBitmap(IFACE_THUMB_WIDTH, IFACE_THUMB_HEIGHT, &thumbnail) != 0)
        S()->Fatal("picture", __FILE__, __LINE__);
    // The saved picture is made once, from the game view as the backdrop kept it. `remap` takes
    // that view's own palette to the nearest thumbnail entries of this screen's palette; it serves
    // 8-bit views only.
    if (saving)
    {
        uint32_t held[256];
        IFDialog_Backdrop(7, 1, reinterpret_cast<intptr_t>(held));
        uint8_t remap[256];
        for (int i = 0; i < 256; ++i)
            remap[i] = Color_FindNearest(palette, IFACE_THUMB_FIRST, IFACE_THUMB_LAST, held[i]);
        save_MakePicture(&thumbnail, remap, palette);
    }
    Display_UnlockPaletteRange(0, 256);
    Display_SetZeroPalette();
    // The screens are cleared before the new palette is set, so the old pixels do not show up in
    // its colours.
    Misc_ClearScreens();
    Display_SetPaletteRange(palette, 0, 256);
    slots = iface_BuildGameMenu(IFACE_SAVE_SLOTS);
    // Drops keys pressed while the files were being read, which would otherwise act on the new
    // screen.
    if (keys) Kbd_FlushBuffer(keys);
    // Select has not run yet, so the text of slot 0, the first selection, is loaded here by the
    // same rule: cut to IFACE_SAVE_TEXT characters, the limit that typing keeps too.
    snprintf(edit, sizeof(edit), "%s", slots[0]);
    edit[IFACE_SAVE_TEXT] = 0;
    L->GetMouse(&mouseX, &mouseY, &buttons);
    // Starts from the present position, so a resting mouse does not count as moved and take the
    // selection from slot 0.
    lastX = mouseX;
    lastY = mouseY;
}

void SlotScreen::Draw()
{
    // A slot file is opened only when the selection changes, not on each pass. The save screen
    // keeps the picture of the current game for every row.
    if (!saving && selected != shownPicture)
    {
        iface_LoadSlotPicture(selected, &thumbnail);
        shownPicture = selected;
    }
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) == 0)
    {
        const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
        if (bitmap.pixels) Graph_Blit(&screen, &clip, 0, 0, &bitmap);
        Graph_Blit(&screen, &clip, PICTURE_X, PICTURE_Y, &thumbnail);
        TextContext text;
        Text_InitContext(&text, &screen, &clip);
        text.font = IFace_GetFont(4);
        const int32_t rowAscent = save_Ascent(text.font);
        for (int r = 0; r < IFACE_SAVE_SLOTS; ++r)
        {
            const bool on = r == selected;
            text.colourMap = save_tables[on ? (saving && editing ? 2 : 1) : 0];
            text.penX = 410;
            // Rows are 40 pixels apart, in step with iface_SlotRowAt: row 2 is hit from y = 120
            // and its text hangs from 123.
            text.penY = rowAscent + 43 + 40 * r;
            text.flags = 0;
            if (saving && on)
            {
                // The two boxes overlap, one wider and one taller by a pixel on each side, which
                // gives a field with its corners cut off.
                Graph_DrawBox(&screen, &clip, 399, 39 + 40 * r, 204, 29, 0);
                Graph_DrawBox(&screen, &clip, 400, 38 + 40 * r, 202, 31, 0);
            }
            if (saving && on && editing)
                Text_Printf(&text, "%s_", edit);
            else if (!saving && !slots[r][0])
                Text_Printf(&text, "%s", empty);
            else
                Text_Printf(&text, "%s", slots[r]);
        }
        const bool overBack = mouseX >= 440 && mouseX <= 569 && mouseY >= 411 && mouseY <= 432;
        // While a description is edited, moving the mouse no longer moves the selection, so the
        // save screen also lights the button by position.
        text.colourMap = save_tables[selected == SAVE_BACK || (saving && overBack) ? 1 : 0];
        text.penX = 504;
        text.penY = rowAscent + 409;
        text.flags = TEXT_CENTRE;
        Text_Printf(&text, "%s", back);
        text.font = IFace_GetFont(0);
        text.colourMap = IFace_GetTextTable('C');
        text.penX = 200;
        text.penY = save_Ascent(text.font) + 47;
        Text_Printf(&text, "%s", title);
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
    }
    IFace_DrawCursor(mouseX, mouseY, 0);
}

// The mouse's choice this pass (the back button, a row, or nothing); a press over the back
// button leaves, over a row it edits (saving) or chooses (loading).
void SlotScreen::Mouse(int* pick)
{
    // The last position is updated before any return, so movement during editing is used up and
    // does not count afterwards.
    const bool moved = mouseX != lastX || mouseY != lastY;
    lastX = mouseX;
    lastY = mouseY;
    // Once editing has begun only a press selects: a nudge of the mouse would otherwise make
    // Select replace the typed text with the slot's old one.
    if (!((saving && !editing && moved) || (!saving && moved) || (buttons & 1))) return;
    if (mouseX >= 440 && mouseX <= 569 && mouseY >= 411 && mouseY <= 432)
    {
        *pick = SAVE_BACK;
        if (buttons & 1) left = true;
        return;
    }
    const int row = iface_SlotRowAt(mouseX, mouseY);
    if (row < 0) return;
    *pick = row;
    if (!(buttons & 1)) return;
    if (saving)
        editing = true;
    else
    {
        left = true; // as Enter: a choice only when the slot holds a game
        chosen = slots[row][0] != 0;
    }
}

void SlotScreen::Key(uint32_t event, int* pick)
{
    uint32_t key = event & 0x7F;
    const bool shift =
        keys && (Kbd_GetKeyDown(keys, KEY_LSHIFT) || Kbd_GetKeyDown(keys, KEY_RSHIFT));
    // Comes before everything else, so no Ctrl combination can move the selection or reach the
    // description.
    if (event & KBD_MOD_CTRL)
    {
        IFace_GetLinks()->OtherKey(event); // the shell's debug keys (the screenshot)
        return;
    }
    if (key == KEY_TAB)
    {
        if (!saving) return;
        // Tab is rewritten as an arrow key, so it shares the wrap-around and the end of editing
        // below.
        key = shift ? KEY_UP : KEY_DOWN;
    }
    switch (key)
    {
        case KEY_ESC:
            left = true;
            return;
        // Loading leaves at once. Saving takes two presses on a slot: the first starts editing,
        // the second confirms, and an empty description then counts as no choice. On the back
        // button Enter leaves without one.
        case KEY_ENTER:
            if (!saving)
            {
                left = true;
                chosen = selected < IFACE_SAVE_SLOTS && slots[selected][0];
            }
            else if (!editing && selected < IFACE_SAVE_SLOTS)
                editing = true;
            else
            {
                left = true;
                chosen = selected < IFACE_SAVE_SLOTS && edit[0];
            }
            return;
        // Adding IFACE_SAVE_SLOTS is one step back modulo the number of entries, without a
        // negative value: from slot 0 it leads to the back button, from slot 1 to slot 0.
        case KEY_UP:
            *pick = (selected + IFACE_SAVE_SLOTS) % (IFACE_SAVE_SLOTS + 1);
            editing = false;
            return;
        case KEY_DOWN:
            *pick = (selected + 1) % (IFACE_SAVE_SLOTS + 1);
            editing = false;
            return;
        default:
            break;
    }
    if (!saving || selected < 0) return;
    // Any other key starts editing on the slot's present text, so typing appends to the old
    // description and Backspace shortens it.
    editing = true;
    const size_t length = strlen(edit);
    if (key == KEY_BACKSPACE)
    {
        if (length) edit[length - 1] = 0;
        return;
    }
    // Unsigned, so characters from 0x80 up pass the test against 0x20 instead of comparing as
    // negative. The whole event is translated, not just the scan code in `key`.
    const auto c = static_cast<unsigned char>(Kbd_ScanToAscii(event));
    if (c >= 0x20 && length < size_t(IFACE_SAVE_TEXT))
    {
        edit[length] = char(c);
        edit[length + 1] = 0;
    }
}

// Takes the pick of one pass, where a negative one means no change. The edit text is loaded again
// even if the row stays the same, so pressing on the row being edited restores its old
// description.
void SlotScreen::Select(int pick)
{
    if (pick < 0) return;
    if (pick != selected) IFace_PlayClickSound();
    selected = pick;
    if (pick < IFACE_SAVE_SLOTS)
    {
        snprintf(edit, sizeof(edit), "%s", slots[pick]);
        edit[IFACE_SAVE_TEXT] = 0;
    }
}

void SlotScreen::Close()
{
    if (keys) Kbd_DestroyContext(keys);
    // Waits until the button is up, so the press that ended this screen is not taken by whatever
    // follows.
    IFace_WaitMouseRelease();
    iface_FreeGameMenu(slots);
    if (picture)
    {
        // Unlocked in reverse order, the pixels before the head that names them, and only then
        // freed.
        S()->HandleUnlock(pixels);
        S()->HandleUnlock(reinterpret_cast<MHANDLE>(picture));
        Res_Free(picture);
    }
    Misc_ClearScreens();
    // The level's palette number is forgotten first, so the whole palette is sent again.
    if (LoadedLevel)
        Level_ChangePalette(reinterpret_cast<ResHandle>(LoadedLevel),
                            static_cast<int>(Level_GetPalette(LoadedLevel)), 1);
    Platform_ResumeInput();
    IFace_ReleaseClickSounds();
}

// Runs one screen to its end: true when a slot was chosen (the selection tells which).
bool save_Run(SlotScreen& run)
{
    IFaceLinks* L = IFace_GetLinks();
    run.Open();
    while (!run.left && !(LoopFlags & LOOP_QUIT))
    {
        run.Draw();
        L->GetMouse(&run.mouseX, &run.mouseY, &run.buttons);
        // `left` is still false here, so this way out is a cancel.
        if (run.buttons > 1) break; // any button but the primary alone
        int pick = -1;
        run.Mouse(&pick);
        // Takes at most one key event in a pass, and none once the mouse has ended the screen. A
        // key's pick replaces the mouse's.
        if (!run.left && run.keys)
            if (const uint32_t event = Kbd_GetKeyEvent(run.keys)) run.Key(event, &pick);
        run.Select(pick);
        Display_PageFlip();
        Shell_ProcessMessages();
        Shell_ModalService();
    }
    const bool chosen = run.left && run.chosen && !(LoopFlags & LOOP_QUIT);
    run.Close();
    return chosen;
}
} // namespace

bool iface_ParseSlotHead(const uint8_t* bytes, size_t size, IFaceSlotHead* head)
{
    *head = IFaceSlotHead{};
    // The first 12 bytes are three 32-bit values: the tag and two numbers that must be 1 and 2.
    // Any other file is not listed.
    if (!bytes || size < 12) return false;
    if (Bytes_GetU32(bytes) != FourCC_Tag("DUSB") || Bytes_GetU32(bytes + 4) != 1 ||
        Bytes_GetU32(bytes + 8) != 2)
        return false;
    if (size < 12 + IFACE_SAVE_FIELD) return false;
    for (int i = 0; i < IFACE_SAVE_FIELD; ++i)
    {
        const auto c = bytes[12 + i];
        // The description ends at the first byte below a space; the rest stays zero from the reset
        // above. Only a to z are raised to capitals, other bytes pass unchanged.
        if (c < 0x20) break;
        head->description[i] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    head->listed = true;
    // A shorter head is still listed, just without a picture. The width at byte 27 and the height
    // at 31 must equal the thumbnail's size exactly, since pictures are not scaled when loaded.
    if (size >= IFACE_SLOT_HEAD)
    {
        head->width = int32_t(Bytes_GetU32(bytes + 27));
        head->height = int32_t(Bytes_GetU32(bytes + 31));
        head->pictureFits = head->width == IFACE_THUMB_WIDTH && head->height == IFACE_THUMB_HEIGHT;
    }
    return true;
}

int iface_SlotRowAt(int32_t x, int32_t y)
{
    // Above the first row (y below 40) is no row, though (y - 40) / 40 gives 0 there.
    if (x < 400 || x > 600 || y < 40) return -1;
    // y = 125 gives 85 / 40 = 2. Below the last row the quotient reaches IFACE_SAVE_SLOTS, which
    // is no row either.
    const int row = (y - 40) / 40;
    return row < IFACE_SAVE_SLOTS ? row : -1;
}

char** iface_BuildGameMenu(int count)
{
    auto** list = static_cast<char**>(S()->Alloc(uint32_t(sizeof(char*) * size_t(count + 1))));
    if (!list) S()->Fatal("szGameMenu", __FILE__, __LINE__);
    for (int i = 0; i < count; ++i)
    {
        list[i] = static_cast<char*>(S()->Alloc(IFACE_SAVE_FIELD + 1));
        if (!list[i]) S()->Fatal("szGameMenu[p]", __FILE__, __LINE__);
        // The extra byte stays zero and ends the string even when the description fills its field.
        // A missing or foreign file leaves "", which the load screen shows as empty and refuses to
        // choose.
        memset(list[i], 0, IFACE_SAVE_FIELD + 1);
        char path[512];
        save_SlotPath(i, path, sizeof(path));
        IFaceSlotHead head;
        if (save_ReadHead(path, &head, nullptr))
            memcpy(list[i], head.description, IFACE_SAVE_FIELD);
    }
    // The end mark by which iface_FreeGameMenu finds where the strings stop, as it is given no
    // count.
    list[count] = nullptr;
    return list;
}

void iface_FreeGameMenu(char** list)
{
    if (!list) return;
    for (char** p = list; *p; ++p) S()->Free(*p);
    S()->Free(list);
}

const char* IFace_SaveGameMenu(const char** description, GraphBitmap* picture)
{
    if (!IFace_IsStarted()) return nullptr;
    SlotScreen run;
    run.saving = true;
    const bool chosen = save_Run(run);
    if (!chosen)
    {
        // Close leaves the thumbnail alone, so each way out of this function has to free it or
        // give it to the caller.
        Graph_FreeBitmap(&run.thumbnail);
        return nullptr;
    }
    auto* pixels = static_cast<uint8_t*>(run.thumbnail.pixels);
    // Back from palette entries to levels counted from 0, the form iface_LoadSlotPicture expects
    // in a file.
    for (size_t i = 0; i < size_t(IFACE_THUMB_WIDTH) * size_t(IFACE_THUMB_HEIGHT); ++i)
        pixels[i] = uint8_t(pixels[i] - IFACE_THUMB_FIRST);
    // `run` ends with this call, so the description is copied to static memory before its address
    // is given out.
    snprintf(save_description, sizeof(save_description), "%s", run.edit);
    if (description) *description = save_description;
    // The caller takes over the bitmap and its pixels; without a taker they are freed.
    if (picture)
        *picture = run.thumbnail;
    else
        Graph_FreeBitmap(&run.thumbnail);
    IFDialog_Backdrop(6, 1, 0);
    save_SlotPath(run.selected, save_path, sizeof(save_path));
    S()->LogStatus("Save game slot %d chosen\n", run.selected);
    return save_path[0] ? save_path : nullptr;
}

const char* IFace_LoadGameMenu(void)
{
    if (!IFace_IsStarted()) return nullptr;
    SlotScreen run;
    const bool chosen = save_Run(run);
    // Here the thumbnail served the display alone, so it goes whether or not a slot was chosen.
    Graph_FreeBitmap(&run.thumbnail);
    if (!chosen) return nullptr;
    IFDialog_Backdrop(6, 1, 0);
    save_SlotPath(run.selected, save_path, sizeof(save_path));
    S()->LogStatus("Load game slot %d chosen\n", run.selected);
    return save_path[0] ? save_path : nullptr;
}
